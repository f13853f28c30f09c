// The headless window back end and the choice of the back end in use.

#include "platform/vcl/WindowSystem.h"

#include <algorithm>
#include <cstdlib>

#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

// Keeps the back end in use in one pointer, gBackend, where null stands for the static headless
// object, so WindowBackend has a back end to return even when X11 cannot be opened. Its first call
// looks at DISPLAY and tries X11, unless an earlier SetWindowBackend has already settled the
// choice. The headless methods just record state in the TWindow they allocated.
class THeadlessBackend final : public TWindowBackend {
 public:
  const char* Name() const override { return "headless"; }
  bool Headless() const override { return true; }
  TWindow* CreateWindow(TCustomForm* Form, const TRect& Bounds, const std::string& Title) override {
    auto* w = new TWindow;
    w->Form = Form;
    w->Bounds = Bounds;
    w->Title = Title;
    return w;
  }
  void DestroyWindow(TWindow* Window) override { delete Window; }
  void ShowWindow(TWindow* Window, bool Visible) override { Window->Visible = Visible; }
  void SetWindowBounds(TWindow* Window, const TRect& Bounds) override { Window->Bounds = Bounds; }
  void SetWindowTitle(TWindow* Window, const std::string& Title) override { Window->Title = Title; }
  void SetWindowCursor(TWindow* Window, TCursor Cursor) override { Window->Cursor = Cursor; }
  void Present(TWindow* Window, const gdi::TSurface&, const TRect&) override { ++Window->Presented; }
  std::vector<TRect> Monitors() override { return {TRect(0, 0, 1920, 1080)}; }
  int32_t PixelsPerInch() override { return 0; }
};

THeadlessBackend gHeadless;
TWindowBackend* gBackend = nullptr;
bool gChosen = false;

}  // namespace

TWindowBackend* HeadlessWindowBackend() { return &gHeadless; }

TWindowBackend* WindowBackend() {
  if (!gChosen) {
    // Set before the attempt, so a display that does not open is not tried again by later calls.
    gChosen = true;
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') UseX11WindowBackend(display);
  }
  return gBackend != nullptr ? gBackend : &gHeadless;
}

TWindowBackend* SetWindowBackend(TWindowBackend* Backend) {
  gChosen = true;
  TWindowBackend* old = gBackend != nullptr ? gBackend : &gHeadless;
  // The headless object is stored as null, but the replaced back end is returned as an object, so
  // a caller can pass it back in later.
  gBackend = Backend == &gHeadless ? nullptr : Backend;
  return old;
}

}  // namespace vcl
