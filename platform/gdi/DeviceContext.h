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

 protected:
  TDeviceContext() = default;
};

// A device context handle; a region handle is a region object (made by CreateRectRgn, freed by
// DeleteObject).
using HDC = TDeviceContext*;
using HRGN = TRegion*;

}  // namespace gdi
