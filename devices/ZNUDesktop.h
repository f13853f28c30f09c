#pragma once
// Desktop capture: the worker of the camera's desktop device type. At the camera's frame rate it
// copies a part of the X screen (the display of $DISPLAY) into the frame and hands the frame to
// the camera. The part is a device (0: the whole virtual desktop; i > 0: monitor i - 1), a
// rectangle, or a window with its frame; the frame is that area scaled by the zoom percentage
// (area mean when scaled, a 1:1 copy otherwise). Screen parts outside the root window stay black.
// Brightness and contrast run unless both are 128.
//
// Also: the display modes of the primary display (XRandR screen sizes; tests install a stand-in
// with ZNSetDesktopDisplayModes so that a real display is never switched), and the list of
// viewable top-level windows with their titles.
//
// The library registers this worker for the camera's zndtDesktop device type. The DirectDraw
// path is not available: UseDirectX is accepted and the first tick clears it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUCustomBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/Types.h"

// A monitor: its number as the windowing system gives it (from 1), its bounds on the virtual
// desktop and whether it is the primary one. Monitors come from RandR 1.5, else Xinerama, else the
// root window is the one monitor.
struct TZNDesktopMonitor {
  int32_t Number = 0;
  vcl::TRect Bounds;
  bool Primary = false;
};

// The display modes of the primary display.
class IZNDesktopDisplayModes {
 public:
  virtual ~IZNDesktopDisplayModes() = default;
  virtual std::vector<TZNDesktopVideoMode> List() = 0;
  virtual TZNDesktopVideoMode Current() = 0;
  // Switches to Mode; true when the system reports success.
  virtual bool Switch(const TZNDesktopVideoMode& Mode) = 0;
};

// Installs the display modes the desktop workers use (nullptr: the X display's, through XRandR);
// returns the one it replaces.
std::shared_ptr<IZNDesktopDisplayModes> ZNSetDesktopDisplayModes(std::shared_ptr<IZNDesktopDisplayModes> Modes);

// The handles of the viewable top-level windows without an owner (WM_TRANSIENT_FOR), in stacking
// order from the bottom; empty without a display.
void GetVisibleWindowsHandles(std::vector<uintptr_t>& Handles);
// _NET_WM_NAME, else WM_NAME; empty when the window has none or does not exist.
std::string GetWindowTitleByHandle(uintptr_t Handle);

class TZNDesktop : public TZNCustomBase, public IZNCamDesktopWorker {
 public:
  TZNDesktop(bool CreateSuspended, const std::string& Name, vcl::TObject* Owner);
  ~TZNDesktop() override;

  void NextFrame() override;
  // Monitors + 1: "Desktop WxH", then "Monitor N WxH" per monitor.
  int32_t GetVideoDeviceCount() override;
  std::string GetVideoDeviceList(int32_t Index) override;
  // Ignored outside 0..count-1; otherwise stores it and recomputes the area.
  void SetVideoDeviceIndex(int32_t Index) override;
  void SetVideoDevice(int32_t Index) override;
  // The frame size follows the area and the zoom: nothing.
  void SetVideoResolution(TZNVideoResolution Value) override;
  void CreateVideoDeviceList() override;
  void FillVideoDeviceList(vcl::TStrings* List) override;

  // ---- Area ----
  void SetMode(TZNDesktopMode Mode) override;
  TZNDesktopMode GetMode();
  vcl::TRect GetRect() override;
  // Recomputes only in zndmRect.
  void SetRect(const vcl::TRect& Rect) override;
  // The area the next tick captures.
  vcl::TRect GetVideoRect() override;
  uintptr_t GetWindowHandle() override;
  // Recomputes only in zndmWindow. 0 (no main form here) and a window that does not exist
  // capture the selected device.
  void SetWindowHandle(uintptr_t Handle) override;
  // Recomputes the area.
  void Update();

  // ---- Display modes ----
  int32_t GetDesktopVideoModeCount() override;
  // -1 with no device selected, else the first mode of the primary monitor's size at depth 32.
  int32_t GetDesktopVideoModeIndex() override;
  // Mode GetDesktopVideoModeIndex, or the current settings when that is -1.
  bool GetDesktopCurrentVideoMode(TZNDesktopVideoMode& Mode) override;
  bool GetDesktopVideoMode(int32_t Index, TZNDesktopVideoMode& Mode) override;
  bool SetDesktopVideoMode(int32_t Index) override;

  // The monitors and the virtual desktop as the display gives them now.
  std::vector<TZNDesktopMonitor> Monitors();
  vcl::TRect VirtualDesktop();

  // Allow the DirectDraw path (not available on this platform).
  std::atomic<bool> UseDirectX{false};

 private:
  // The frame size for an area at the zoom: each side at most 16384.
  void FrameSize(const vcl::TRect& Area, int32_t& Width, int32_t& Height) const;
  void Capture(const vcl::TRect& Area);

  std::mutex FAreaLock;  // FMode, FSourceRect, FWindowHandle, VideoRect
  TZNDesktopMode FMode = zndmFull;
  vcl::TRect FSourceRect;
  uintptr_t FWindowHandle = 0;
  vcl::TRect VideoRect;
  bool NeedDirectX = true;
  std::vector<uint32_t> FScratch;  // the captured area before scaling
  struct TShmImage;
  std::unique_ptr<TShmImage> FShm;  // the shared-memory image of the last capture size
};
