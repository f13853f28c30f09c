#pragma once
// The software rasteriser behind the canvas: pixel surfaces of 8, 24 and 32 bits, clip regions, and
// the primitives (spans, lines, polygons, rounded shapes, scaled copies) in device coordinates.
//
// Drawing follows the GDI rules: rectangles are half-open (right and bottom edges left out) and a
// line leaves out its end point.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/Types.h"

namespace gdi {


// A pixel as a 32-bit surface holds it: 0xAARRGGBB, so the bytes in memory are B, G, R, A.
using TPixel = uint32_t;

constexpr TPixel MakePixel(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 0xFF) {
  return (static_cast<TPixel>(A) << 24) | (static_cast<TPixel>(R) << 16) | (static_cast<TPixel>(G) << 8) | B;
}

// Rows of pixels in memory. 32-bit pixels are B, G, R, A; 24-bit pixels B, G, R; 8-bit pixels are
// indexes into a palette of 256 entries (TPixel values). Row y starts at Bits + y * Stride.
struct TSurface {
  uint8_t* Bits = nullptr;
  int32_t Width = 0;
  int32_t Height = 0;
  ptrdiff_t Stride = 0;
  int32_t BitsPerPixel = 32;
  const TPixel* Palette = nullptr;

  bool Valid() const;
  TRect Bounds() const { return {0, 0, Width, Height}; }
  uint8_t* Row(int32_t y) const { return Bits + static_cast<ptrdiff_t>(y) * Stride; }
};

// Unchecked pixel access: (x, y) must lie inside the surface.
TPixel ReadPixel(const TSurface& S, int32_t x, int32_t y);
void WritePixel(const TSurface& S, int32_t x, int32_t y, TPixel P);
// Count pixels of row y from column x, converted to or from TPixel values.
void ReadRow(const TSurface& S, int32_t y, int32_t x, int32_t count, TPixel* out);
void WriteRow(const TSurface& S, int32_t y, int32_t x, int32_t count, const TPixel* in);
// The palette entry nearest to P (by the sum of squared channel differences).
uint8_t NearestPaletteIndex(const TPixel* Palette, TPixel P);

// A region: a set of disjoint rectangles.
class TRegion {
 public:
  TRegion() = default;
  explicit TRegion(const TRect& R) { Union(R); }

  const std::vector<TRect>& Rects() const { return FRects; }
  bool Empty() const { return FRects.empty(); }
  // The smallest rectangle holding the region ((0, 0, 0, 0) when empty).
  TRect Box() const;
  bool Contains(int32_t x, int32_t y) const;
  // 0 empty, 1 one rectangle, 2 several (the GDI NULLREGION, SIMPLEREGION, COMPLEXREGION minus one).
  int Complexity() const { return FRects.empty() ? 0 : (FRects.size() == 1 ? 1 : 2); }

  void Clear() { FRects.clear(); }
  void Set(const TRect& R);
  void Intersect(const TRect& R);
  void Subtract(const TRect& R);
  void Union(const TRect& R);
  void Intersect(const TRegion& O);
  void Subtract(const TRegion& O);
  void Union(const TRegion& O);
  void Xor(const TRegion& O);
  void Offset(int32_t dx, int32_t dy);

 private:
  std::vector<TRect> FRects;
};

// Where drawing goes: a surface and the device rectangles of it that drawing may touch (disjoint,
// inside the surface). Every primitive below writes only inside Clip.
struct TTarget {
  TSurface Surface;
  std::vector<TRect> Clip;
  TRect ClipBox() const;
};

enum class TLineStyle : uint8_t { Solid, Dash, Dot, DashDot, DashDotDot };

void FillRect(const TTarget& T, const TRect& R, TPixel P);
void SetPixel(const TTarget& T, int32_t x, int32_t y, TPixel P);
// False when (x, y) lies outside the clip.
bool GetPixel(const TTarget& T, int32_t x, int32_t y, TPixel& P);
// Mixes P into the pixel with Coverage / 255 (255 writes P's colour exactly).
void BlendPixel(const TTarget& T, int32_t x, int32_t y, TPixel P, uint8_t Coverage);
// Mixes P through an 8-bit coverage mask of W x H placed with its top-left corner at (x, y).
void BlendMask(const TTarget& T, int32_t x, int32_t y, int32_t W, int32_t H, const uint8_t* Mask,
               ptrdiff_t Pitch, TPixel P);

// A line from From towards To, To itself left out. Width > 1 stamps a square of that side centred
// on every pixel; the dash styles apply to lines of width 1 (wider styled lines are solid).
void DrawLine(const TTarget& T, TPoint From, TPoint To, TPixel P, int32_t Width, TLineStyle Style);

// Fills a polygon with the alternate (even-odd) rule; a pixel is inside when its centre is.
void FillPolygon(const TTarget& T, const TPoint* Points, size_t Count, TPixel P);

// The rectangle R (half-open) with its corners rounded by ellipses of CornerW x CornerH; with the
// corner size equal to R's size it is the ellipse inscribed in R. A pixel belongs to the shape when
// its centre does; every row is one run of pixels, symmetric about the rectangle's centre.
struct TRoundRect {
  TRect R;
  int32_t CornerW = 0;
  int32_t CornerH = 0;
  // The run of row y, columns Left .. Right inclusive; false when the row holds no pixel.
  bool Span(int32_t y, int32_t& Left, int32_t& Right) const;
};

// Fills the whole shape.
void FillShape(const TTarget& T, const TRoundRect& S, TPixel P);
// The outline of the shape, Width pixels thick (inside the shape), drawn in Outline; the rest of the
// shape in Fill unless FillInside is false.
void DrawShape(const TTarget& T, const TRoundRect& S, TPixel Outline, int32_t Width, bool FillInside, TPixel Fill);

// Raster operations of the copies.
constexpr uint32_t SRCCOPY = 0x00CC0020;
constexpr uint32_t SRCPAINT = 0x00EE0086;
constexpr uint32_t SRCAND = 0x008800C6;
constexpr uint32_t SRCINVERT = 0x00660046;
constexpr uint32_t NOTSRCCOPY = 0x00330008;
constexpr uint32_t DSTINVERT = 0x00550009;
constexpr uint32_t BLACKNESS = 0x00000042;
constexpr uint32_t WHITENESS = 0x00FF0062;

enum class TStretchFilter : uint8_t {
  Nearest,  // each target pixel takes the source pixel under its centre
  Area      // each target pixel takes the mean of the source area it covers (weighted by overlap)
};

// Copies SrcRect of Src into DstRect of T, scaled when the sizes differ. Source positions outside
// Src take the nearest edge pixel. Src may be T's own surface. False for an unknown raster operation
// or empty rectangles.
bool StretchCopy(const TTarget& T, const TRect& DstRect, const TSurface& Src, const TRect& SrcRect,
                 TStretchFilter Filter, uint32_t Rop);

}  // namespace gdi
