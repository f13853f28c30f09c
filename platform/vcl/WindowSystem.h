#pragma once
// The window system under the forms. A back end gives each shown top-level form a window,
// presents the form's surface in it, and turns the window system's events into the form's
// Dispatch calls. Two back ends share this interface:
// - headless: windows are records in memory; nothing reaches a screen; tests inject input through
//   the forms' Dispatch calls and read the pixels from the surface. The default without DISPLAY.
// - X11 (through Xlib): a window per form; expose, resize, mouse, keyboard and focus events become
//   the form's Dispatch calls; the painted area is copied to the window with XPutImage. Chosen when
//   DISPLAY is set and the display opens.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/Raster.h"
#include "platform/vcl/Controls.h"

namespace vcl {

class TCustomForm;

// A form's window; its content belongs to the back end that made it.
struct TWindow {
  virtual ~TWindow() = default;
  TCustomForm* Form = nullptr;
  std::string Title;
  TRect Bounds;  // screen place and client size
  bool Visible = false;
  TCursor Cursor = crDefault;
  // The window system's own id of the window (the X11 window; 0 headless).
  uint64_t Native = 0;
  // Presentations so far (for tests of the headless back end).
  uint32_t Presented = 0;
};

class TWindowBackend {
 public:
  virtual ~TWindowBackend() = default;
  virtual const char* Name() const = 0;
  virtual bool Headless() const = 0;
  // A window for Form, placed at Bounds (screen place, client size); not yet shown.
  virtual TWindow* CreateWindow(TCustomForm* Form, const TRect& Bounds, const std::string& Title) = 0;
  virtual void DestroyWindow(TWindow* Window) = 0;
  virtual void ShowWindow(TWindow* Window, bool Visible) = 0;
  virtual void SetWindowBounds(TWindow* Window, const TRect& Bounds) = 0;
  virtual void SetWindowTitle(TWindow* Window, const std::string& Title) = 0;
  virtual void SetWindowCursor(TWindow* Window, TCursor Cursor) = 0;
  // Copies Area (client coordinates) of Surface to the window, and to its control windows where
  // they are not showing what was drawn on them directly.
  virtual void Present(TWindow* Window, const gdi::TSurface& Surface, const TRect& Area) = 0;
  // ---- Control windows (a control's own window, a child of its form's window) ----
  // A hidden window over Bounds (the form's client coordinates) of Parent, made with the visual
  // that OpenGL contexts draw on (the pixel format is chosen here: a window system fixes it when
  // the window is made). Mouse and keys pass through to Parent. nullptr when the back end has no
  // such windows (headless) or no OpenGL visual is there.
  virtual gdi::TNativeWindow* CreateControlWindow(TWindow* Parent, const TRect& Bounds) {
    (void)Parent;
    (void)Bounds;
    return nullptr;
  }
  virtual void DestroyControlWindow(gdi::TNativeWindow* Window) { (void)Window; }
  // Moves, sizes, shows or hides it.
  virtual void SetControlWindowBounds(gdi::TNativeWindow* Window, const TRect& Bounds, bool Shown) {
    (void)Window;
    (void)Bounds;
    (void)Shown;
  }
  // The monitors' rectangles (the first is the primary one).
  virtual std::vector<TRect> Monitors() = 0;
  // Pixels per inch of the screen, 0 when the back end does not know.
  virtual int32_t PixelsPerInch() = 0;
  // Delivers the events that are waiting now (nothing for the headless back end).
  virtual void ProcessEvents() {}
};

// The back end in use: chosen at the first call (X11 when DISPLAY is set and opens, else headless).
TWindowBackend* WindowBackend();
// The headless back end (always there).
TWindowBackend* HeadlessWindowBackend();
// Opens the X11 back end on Display (nullptr: DISPLAY) and makes it the one in use for forms shown
// from now on; nullptr (and the back end in use unchanged) when the display does not open. A
// second call for the same display gives the same back end.
TWindowBackend* UseX11WindowBackend(const char* Display = nullptr);
// Makes Backend the one in use for forms shown from now on (nullptr: the headless one); returns the
// one it replaces.
TWindowBackend* SetWindowBackend(TWindowBackend* Backend);
// Closes the X11 back end (its windows go: shown forms are hidden first). Library unload calls it.
void CloseX11WindowBackend();

}  // namespace vcl
