#pragma once
// TZNCamControl: a small round control, a shaded disk with four arrows and a centre button, that
// moves the pan/tilt heads of the cameras attached to it. A camera attaches itself through its
// CameraControl property; every press goes to all attached cameras. Pressing an arrow (mouse or
// arrow key) starts the move on each camera and releasing it stops it; where two arrow zones
// overlap the press is a diagonal; the centre (mouse or space bar) sends the cameras home. When a
// camera's move command finishes, a zone still held is sent again (unless the command ended while
// it was being sent, as a command that waits for its answer does). Zones in which no attached
// camera can move are neither highlighted nor pressed.
//
// A key press replaces what is pressed: every direction that leaves the pressed set is stopped
// before the new one moves, and keys other than the four arrows and the space bar leave the
// pressed set alone. Main thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZNUType.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"

class TZNCamera;

class TZNCamControl : public vcl::TCustomControl {
 public:
  // 50 x 50, tab stop, focus ring shown, default colours, brightness 100.
  explicit TZNCamControl(vcl::TComponent* AOwner);
  ~TZNCamControl() override;

  // Called by the camera's SetCameraControl. Only cameras are taken; unregistering a camera that
  // is not registered raises EAssertionFailed and leaves the list as it was.
  void RegisterCamera(vcl::TComponent* Camera);
  void UnRegisterCamera(vcl::TComponent* Camera);
  int32_t CameraCount() const { return static_cast<int32_t>(Cams.size()); }

  // The zones under (X, Y): cones of +-60 degrees around each axis, the centre disk 45 % of the
  // width across. Without Active, or when no attached camera can move in the direction they
  // give, all five are False.
  void HitTest(int32_t X, int32_t Y, bool Active, bool& Left, bool& Up, bool& Right, bool& Down, bool& Center);
  static bool GetMoveDirection(TZNCamMovementEx& Direction, bool Left, bool Up, bool Right, bool Down, bool Center);
  bool CameraCanMove(TZNCamMovementEx Direction);

  // The colour an arrow (or the centre) is filled with.
  vcl::TColor GetArrowFillColor(bool Hot, bool Down);

  void Draw(vcl::TCanvas* Canvas);
  void LockUpdates() { ++FLockCounter; }
  void UnlockUpdates(bool Repaint);
  bool IsUpdateLocked() const { return FLockCounter != 0; }
  void RepaintControl();

  bool GetShowFocus() const { return FShowFocus; }
  void SetShowFocus(bool Value);
  vcl::TColor GetBorderColor() const { return FBorderColor; }
  void SetBorderColor(vcl::TColor Value);
  vcl::TColor GetArrowLineColor() const { return FArrowLineColor; }
  void SetArrowLineColor(vcl::TColor Value);
  vcl::TColor GetArrowColor() const { return FArrowColor; }
  void SetArrowColor(vcl::TColor Value);
  vcl::TColor GetArrowColorClicked() const { return FArrowColorClicked; }
  void SetArrowColorClicked(vcl::TColor Value);
  vcl::TColor GetArrowColorHot() const { return FArrowColorHot; }
  void SetArrowColorHot(vcl::TColor Value);
  vcl::TColor GetDiskColor() const { return FDiskColor; }
  void SetDiskColor(vcl::TColor Value);
  int32_t GetDiskBrightness() const { return FDiskBrightness; }
  void SetDiskBrightness(int32_t Value);
  void SetEnabled(bool Value) override;

  // The pressed and hover state (centre, left, up, right, down), for owners and checks.
  struct TZones {
    bool Center = false, Left = false, Up = false, Right = false, Down = false;
    bool operator==(const TZones&) const = default;
  };
  TZones Pressed() const { return {isDCenter, isDLeft, isDUp, isDRight, isDDown}; }
  TZones Hover() const { return {isMCenter, isMLeft, isMUp, isMRight, isMDown}; }

  vcl::TNotifyEvent OnBeginMove;  // a stop was sent to the camera (Sender)
  TZNCamDoneEvent OnEndMove;      // a camera's move command finished

  void MouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseMove(vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int32_t X, int32_t Y) override;
  void KeyDown(uint16_t& Key, vcl::TShiftState Shift) override;
  void KeyUp(uint16_t& Key, vcl::TShiftState Shift) override;

 protected:
  void Paint() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;
  void WMSize(win::TMessage& Message) override;
  void WMGetDlgCode(win::TMessage& Message) override;
  void WMSetFocus(win::TMessage& Message) override;
  void WMKillFocus(win::TMessage& Message) override;
  void CMMouseEnter(win::TMessage& Message) override;
  void CMMouseLeave(win::TMessage& Message) override;
  void CMParentColorChanged(win::TMessage& Message) override;

 private:
  // Move on every attached camera for the pressed direction (when enabled).
  void MoveStateDownButton();
  // Stops each pressed arrow on every camera, then clears the pressed flags (home is not stopped).
  void ResetStateDownButton();
  // Stops the arrows of Old that are not in New on every camera.
  void StopLeaving(const TZones& Old, const TZones& New);
  void ResetButtonState();
  void ResetButton();
  void HookBeginControl(vcl::TObject* Sender);
  void HookDoneControl(vcl::TObject* Sender, int32_t Status);
  bool BeingDestroyed() const { return ComponentState().Contains(vcl::csDestroying); }

  int32_t FLockCounter = 0;
  bool FInMove = false;  // inside MoveStateDownButton
  bool FShowFocus = true;
  bool isDCenter = false, isMCenter = false, isInMove = false;
  bool isMLeft = false, isMRight = false, isMUp = false, isMDown = false;
  bool isDLeft = false, isDRight = false, isDUp = false, isDDown = false;
  std::vector<TZNCamera*> Cams;  // not owned; each camera detaches itself
  vcl::TColor FBorderColor = static_cast<vcl::TColor>(10314037);
  vcl::TColor FArrowLineColor = static_cast<vcl::TColor>(16777215);
  vcl::TColor FArrowColorClicked = static_cast<vcl::TColor>(955612);
  vcl::TColor FArrowColorHot = static_cast<vcl::TColor>(14526077);
  vcl::TColor FArrowColor = static_cast<vcl::TColor>(10314037);
  vcl::TColor FDiskColor = static_cast<vcl::TColor>(8355711);
  int32_t FDiskBrightness = 100;
};

// Anti-aliased primitives in the canvas's pen colour, mixed into what the canvas holds.
// A circle of radius R around (X0, Y0).
void ZNCamControlCircle(vcl::TCanvas* Canvas, int32_t X0, int32_t Y0, int32_t R);
// A line from (X1, Y1) to (X2, Y2), both ends included; horizontal and vertical lines are plain.
void ZNCamControlLine(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
