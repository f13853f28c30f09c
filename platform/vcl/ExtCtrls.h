#pragma once
// Timers of the main thread's loop, panels, paint boxes and images.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Controls.h"
#include "platform/win/Windows.h"

namespace vcl {

// Calls OnTimer every Interval milliseconds on the main thread, while the main thread services
// its loop (at most once per servicing however late). Runs while Enabled, Interval is not 0 and
// the library is loaded; setting Interval or Enabled restarts the count; deleting the timer
// stops it.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner = nullptr);
  ~TTimer() override;

  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  std::function<void(TObject* Sender)> OnTimer;

 protected:
  // One tick: calls OnTimer when set.
  virtual void Timer();

 private:
  void UpdateTimer();
  void WndProc(win::TMessage& Message);

  uint32_t FInterval = 1000;
  bool FEnabled = true;
  win::HWND FWindowHandle = nullptr;
};

enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };

// A container filled with Color, with a bevel and a centred caption.
class TPanel : public TCustomControl {
 public:
  explicit TPanel(TComponent* AOwner);
  TBevelCut GetBevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut GetBevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut Value);
  int32_t GetBevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(int32_t Value);
  int32_t GetBorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int32_t Value);
  bool GetShowCaption() const { return FShowCaption; }
  void SetShowCaption(bool Value);

 protected:
  void Paint() override;

 private:
  TBevelCut FBevelOuter = bvRaised;
  TBevelCut FBevelInner = bvNone;
  int32_t FBevelWidth = 1;
  int32_t FBorderWidth = 0;
  bool FShowCaption = true;
};

// An area that its OnPaint handler paints on Canvas.
class TPaintBox : public TGraphicControl {
 public:
  explicit TPaintBox(TComponent* AOwner);
  using TGraphicControl::GetCanvas;
  TNotifyEvent OnPaint;

 protected:
  void Paint() override;
};

// Shows a picture: at the top-left, centred (Center) or scaled to the control (Stretch, keeping
// the aspect with Proportional).
class TImage : public TGraphicControl {
 public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  TGraphic* GetPicture() const { return FPicture.get(); }
  // Takes the picture (nullptr: none).
  void SetPicture(std::unique_ptr<TGraphic> Value);
  bool GetStretch() const { return FStretch; }
  void SetStretch(bool Value);
  bool GetCenter() const { return FCenter; }
  void SetCenter(bool Value);
  bool GetProportional() const { return FProportional; }
  void SetProportional(bool Value);
  // Where the picture is drawn (client coordinates).
  TRect DestRect() const;

 protected:
  void Paint() override;

 private:
  std::unique_ptr<TGraphic> FPicture;
  bool FStretch = false;
  bool FCenter = false;
  bool FProportional = false;
};

}  // namespace vcl
