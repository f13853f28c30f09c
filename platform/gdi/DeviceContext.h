#pragma once
// A device context: what the GDI calls draw on. It gives the surface, where the context's (0, 0)
// lies on it, what may be drawn (device limit and clip region), and the objects selected into it that
// the calls use (stretch mode, the text font and colours). The framework's canvas is one; the calls
// take any implementation.

#include <cstdint>

#include "platform/gdi/Raster.h"
#include "platform/gdi/Text.h"
#include "platform/gdi/Types.h"

namespace gdi {

// A window of the window system that sits over a device context's area and shows what is drawn
// into it straight away, without the surface: a control's own window, which an OpenGL context
// draws on. The surface's pixels reach it only where the surface was drawn last: drawing through
// the context marks its area as the surface's (SurfaceDrawn), direct drawing marks it as the
// window's own (DirectlyDrawn), and the window system copies the surface in wherever it is not
// the window's own. Main thread only.
class TNativeWindow {
 public:
  virtual ~TNativeWindow() = default;
  // The window system's connection (an Xlib Display*) and window (an X window id).
  void* Connection = nullptr;
  uint64_t Window = 0;
  // The visual the window was made with (an X visual id), 0 when it takes its parent's.
  uint64_t VisualId = 0;
  // The window's place on the surface (device coordinates) and whether it is shown.
  TRect Bounds;
  bool Shown = false;
  // What of the window (device coordinates) was drawn directly and not drawn over on the surface
  // since.
  TRegion Direct;
  // Direct drawing may have put pixels outside what it drew too (a GL library that hands over its
  // whole buffer does): the next presentation copies the surface into all the rest of the window.
  bool Rewritten = false;

  // Area (device coordinates) was drawn on the surface.
  void SurfaceDrawn(const TRegion& Area) {
    if (!Direct.Empty()) Direct.Subtract(Area);
  }
  // Area (device coordinates) was drawn on the window directly.
  void DirectlyDrawn(const TRegion& Area) {
    TRegion a = Area;
    a.Intersect(Bounds);
    Direct.Union(a);
    Rewritten = true;
  }
};

class TDeviceContext {
 public:
  virtual ~TDeviceContext() = default;
  TDeviceContext(const TDeviceContext&) = delete;
  TDeviceContext& operator=(const TDeviceContext&) = delete;

  // ---- The device ----
  // The pixels drawing goes to (not valid when there are none).
  virtual TSurface Surface() const = 0;
  // The context's coordinates on the surface.
  virtual TPoint ToDevice(int32_t X, int32_t Y) const = 0;
  virtual TRect ToDevice(const TRect& R) const = 0;
  // The surface and the device rectangles that drawing may touch now.
  virtual TTarget Target() const = 0;
  // Copies a surface's rectangle into Dest (context coordinates) by the stretch mode and Rop; false
  // when nothing could be copied (unknown Rop, empty rectangles, no source).
  virtual bool CopyFrom(const TRect& Dest, const TSurface& Source, const TRect& SourceRect, uint32_t Rop) = 0;
  // The pixels per inch of logical sizes (the screen's).
  virtual int32_t PixelsPerInch() const = 0;

  // ---- Selected objects ----
  virtual int32_t GetStretchBltMode() const = 0;
  // Returns the previous mode.
  virtual int32_t SetStretchBltMode(int32_t Mode) = 0;
  virtual TFontSpec TextFont() const = 0;
  virtual TPixel TextColor() const = 0;
  // The colour behind text; false when text is drawn without a background.
  virtual bool TextBackground(TPixel& Colour) const = 0;

  // ---- Clipping (in the context's coordinates) ----
  virtual bool HasClipRegion() const = 0;
  virtual const TRegion& ClipRegion() const = 0;
  // Selects a copy of Region as the clip region; nullptr removes it.
  virtual void SelectClipRegion(const TRegion* Region) = 0;
  // Everything drawable now as a region (the clip region, or the surface's area without one).
  virtual TRegion DrawableRegion() const = 0;

  // ---- The window ----
  // The window that shows the context's area directly (nullptr: the surface's area shows through
  // its form's window only).
  virtual TNativeWindow* NativeWindow() const { return nullptr; }

 protected:
  TDeviceContext() = default;
};

// A device context handle; a region handle is a region object (made by CreateRectRgn, freed by
// DeleteObject).
using HDC = TDeviceContext*;
using HRGN = TRegion*;

}  // namespace gdi
