/*
 * Draws into pixel buffers of 8, 24 or 32 bits per pixel, and holds the region arithmetic that
 * limits drawing. Primitives cut their area against the clip rectangles of a TTarget and then call
 * the row functions, which convert between TPixel and the buffer's format without any bounds check
 * of their own. Lines, polygons and round shapes are reduced to pixels or row spans for FillRect.
 * Regions are lists of rectangles that the set operations keep free of overlap. StretchCopy builds
 * one target row at a time from source rows, by nearest pixel or by area mean, and applies the
 * raster operation while writing.
 */
#include "platform/gdi/Raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gdi {

namespace {

// A TPixel holds alpha in the top byte, then red, green and blue in the lowest.
inline uint8_t ChR(TPixel p) { return static_cast<uint8_t>(p >> 16); }
inline uint8_t ChG(TPixel p) { return static_cast<uint8_t>(p >> 8); }
inline uint8_t ChB(TPixel p) { return static_cast<uint8_t>(p); }
inline uint8_t ChA(TPixel p) { return static_cast<uint8_t>(p >> 24); }

// Coverage 0 gives dst and 255 gives src exactly; the 127 rounds. Mixing 200 over 100 at 128 gives
// (25600 + 12700 + 127) / 255 = 150.
inline uint8_t Mix(uint8_t src, uint8_t dst, uint32_t cov) {
  return static_cast<uint8_t>((src * cov + dst * (255 - cov) + 127) / 255);
}

// The added 1 rounds to the nearest third: 10, 11, 11 gives 33 / 3 = 11. White gives 766 / 3 =
// 255, so the result fits a byte.
inline uint8_t GreyIndex(TPixel p) { return static_cast<uint8_t>((ChR(p) + ChG(p) + ChB(p) + 1) / 3); }

// Without a palette an 8-bit value is a grey level. PaletteColour must follow the same convention,
// or read and written pixels would disagree.
inline uint8_t PaletteIndex(const TSurface& S, TPixel p) {
  return S.Palette ? NearestPaletteIndex(S.Palette, p) : GreyIndex(p);
}

inline TPixel PaletteColour(const TSurface& S, uint8_t i) {
  // The entry's own alpha byte is overridden, so colours read from an 8-bit surface come out
  // opaque.
  return S.Palette ? (S.Palette[i] | 0xFF000000u) : MakePixel(i, i, i);
}

// Fills columns [x0, x1) of row y, unclipped.
void FillSpan(const TSurface& S, int32_t y, int32_t x0, int32_t x1, TPixel p) {
  if (x1 <= x0) return;
  uint8_t* row = S.Row(y);
  switch (S.BitsPerPixel) {
    case 32: {
      uint8_t* d = row + static_cast<ptrdiff_t>(x0) * 4;
      // The whole pixel including alpha is stored; memcpy avoids any demand on the row's
      // alignment.
      for (int32_t x = x0; x < x1; ++x, d += 4) std::memcpy(d, &p, 4);
      break;
    }
    case 24: {
      uint8_t* d = row + static_cast<ptrdiff_t>(x0) * 3;
      const uint8_t b = ChB(p), g = ChG(p), r = ChR(p);
      for (int32_t x = x0; x < x1; ++x, d += 3) {
        d[0] = b;
        d[1] = g;
        d[2] = r;
      }
      break;
    }
    case 8:
      // One palette search serves the whole span.
      std::memset(row + x0, PaletteIndex(S, p), static_cast<size_t>(x1 - x0));
      break;
    default:
      break;
  }
}

// Calls f(rect) for every clip rectangle's overlap with R.
template <typename F>
void ForClipped(const TTarget& T, const TRect& R, F&& f) {
  // f runs once per clip rectangle, so the rectangles must not overlap when f blends: a shared
  // pixel would be blended twice.
  for (const TRect& c : T.Clip) {
    TRect r;
    if (IntersectRect(r, R, c)) f(r);
  }
}

bool InClip(const TTarget& T, int32_t x, int32_t y) {
  for (const TRect& c : T.Clip)
    if (x >= c.Left && x < c.Right && y >= c.Top && y < c.Bottom) return true;
  return false;
}

// Keep this list in step with ApplyRop, whose default case would treat an unlisted code as a plain
// copy. StretchCopy asks here before it draws.
bool KnownRop(uint32_t rop) {
  switch (rop) {
    case SRCCOPY:
    case SRCPAINT:
    case SRCAND:
    case SRCINVERT:
    case NOTSRCCOPY:
    case DSTINVERT:
    case BLACKNESS:
    case WHITENESS:
      return true;
    default:
      return false;
  }
}

// SRCCOPY keeps the source's alpha, while the other known operations force it opaque, since
// combining alpha bits has no useful meaning. White SRCINVERT 0xFF00FF00 gives 0xFFFF00FF.
inline TPixel ApplyRop(uint32_t rop, TPixel src, TPixel dst) {
  const TPixel opaque = 0xFF000000u;
  switch (rop) {
    case SRCCOPY:
      return src;
    case SRCPAINT:
      return (src | dst) | opaque;
    case SRCAND:
      return (src & dst) | opaque;
    case SRCINVERT:
      return ((src ^ dst) & 0x00FFFFFFu) | opaque;
    case NOTSRCCOPY:
      return (~src & 0x00FFFFFFu) | opaque;
    case DSTINVERT:
      return (~dst & 0x00FFFFFFu) | opaque;
    case BLACKNESS:
      return opaque;
    case WHITENESS:
      return 0xFFFFFFFFu;
    default:
      return src;
  }
}

}  // namespace

bool TSurface::Valid() const {
  if (Bits == nullptr || Width <= 0 || Height <= 0) return false;
  if (BitsPerPixel != 8 && BitsPerPixel != 24 && BitsPerPixel != 32) return false;
  const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(Width) * (BitsPerPixel / 8);
  // A negative stride means the rows run upwards in memory, so its size counts, not its sign. A
  // 24-bit row of 5 pixels needs 15 bytes, and strides of 16 and -16 both pass.
  return Stride >= rowBytes || -Stride >= rowBytes;
}

// The caller must keep x and y within a valid surface; nothing is checked here.
TPixel ReadPixel(const TSurface& S, int32_t x, int32_t y) {
  const uint8_t* row = S.Row(y);
  switch (S.BitsPerPixel) {
    case 32: {
      TPixel p;
      std::memcpy(&p, row + static_cast<ptrdiff_t>(x) * 4, 4);
      return p;
    }
    case 24: {
      const uint8_t* s = row + static_cast<ptrdiff_t>(x) * 3;
      return MakePixel(s[2], s[1], s[0]);
    }
    case 8:
      return PaletteColour(S, row[x]);
    default:
      return 0;
  }
}

void WritePixel(const TSurface& S, int32_t x, int32_t y, TPixel P) { FillSpan(S, y, x, x + 1, P); }

// The range must lie within the row, and out must have room for count pixels.
void ReadRow(const TSurface& S, int32_t y, int32_t x, int32_t count, TPixel* out) {
  const uint8_t* row = S.Row(y);
  switch (S.BitsPerPixel) {
    case 32:
      std::memcpy(out, row + static_cast<ptrdiff_t>(x) * 4, static_cast<size_t>(count) * 4);
      break;
    case 24: {
      const uint8_t* s = row + static_cast<ptrdiff_t>(x) * 3;
      for (int32_t i = 0; i < count; ++i, s += 3) out[i] = MakePixel(s[2], s[1], s[0]);
      break;
    }
    case 8:
      for (int32_t i = 0; i < count; ++i) out[i] = PaletteColour(S, row[x + i]);
      break;
    default:
      break;
  }
}

void WriteRow(const TSurface& S, int32_t y, int32_t x, int32_t count, const TPixel* in) {
  uint8_t* row = S.Row(y);
  switch (S.BitsPerPixel) {
    case 32:
      std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, in, static_cast<size_t>(count) * 4);
      break;
    case 24: {
      uint8_t* d = row + static_cast<ptrdiff_t>(x) * 3;
      for (int32_t i = 0; i < count; ++i, d += 3) {
        d[0] = ChB(in[i]);
        d[1] = ChG(in[i]);
        d[2] = ChR(in[i]);
      }
      break;
    }
    case 8:
      // Each pixel may search the whole palette, which makes this the costly format to write.
      for (int32_t i = 0; i < count; ++i) row[x + i] = PaletteIndex(S, in[i]);
      break;
    default:
      break;
  }
}

// Reads 256 entries and ignores alpha. The largest distance, 3 * 255 * 255 = 195075, fits 32 bits.
// Of equally near entries the lowest index wins, and an exact match ends the search.
uint8_t NearestPaletteIndex(const TPixel* Palette, TPixel P) {
  int best = 0;
  int32_t bestDist = INT32_MAX;
  for (int i = 0; i < 256; ++i) {
    const TPixel q = Palette[i];
    const int32_t dr = ChR(q) - ChR(P), dg = ChG(q) - ChG(P), db = ChB(q) - ChB(P);
    const int32_t d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
      if (d == 0) break;
    }
  }
  return static_cast<uint8_t>(best);
}

// ---- Regions ----

TRect TRegion::Box() const {
  TRect box;
  for (const TRect& r : FRects) UnionRect(box, box, r);
  return box;
}

bool TRegion::Contains(int32_t x, int32_t y) const {
  for (const TRect& r : FRects)
    if (PtInRect(r, {x, y})) return true;
  return false;
}

void TRegion::Set(const TRect& R) {
  FRects.clear();
  // Empty rectangles are kept out of the list.
  if (!IsRectEmpty(R)) FRects.push_back(R);
}

void TRegion::Intersect(const TRect& R) {
  std::vector<TRect> out;
  for (const TRect& a : FRects) {
    TRect r;
    if (IntersectRect(r, a, R)) out.push_back(r);
  }
  FRects = std::move(out);
}

namespace {
// Appends the parts of A outside R (at most four disjoint rectangles).
void AppendDifference(std::vector<TRect>& out, const TRect& A, const TRect& R) {
  // Full-width bands are cut above and below the overlap, then side pieces at its height, so the
  // parts cannot overlap. A = (0, 0, 10, 10) and R = (3, 3, 7, 7) give (0, 0, 10, 3), (0, 7, 10,
  // 10), (0, 3, 3, 7) and (7, 3, 10, 7): 84 pixels, which is 100 - 16.
  TRect overlap;
  if (!IntersectRect(overlap, A, R)) {
    out.push_back(A);
    return;
  }
  if (overlap.Top > A.Top) out.emplace_back(A.Left, A.Top, A.Right, overlap.Top);
  if (overlap.Bottom < A.Bottom) out.emplace_back(A.Left, overlap.Bottom, A.Right, A.Bottom);
  if (overlap.Left > A.Left) out.emplace_back(A.Left, overlap.Top, overlap.Left, overlap.Bottom);
  if (overlap.Right < A.Right) out.emplace_back(overlap.Right, overlap.Top, A.Right, overlap.Bottom);
}
}  // namespace

void TRegion::Subtract(const TRect& R) {
  if (IsRectEmpty(R)) return;
  std::vector<TRect> out;
  for (const TRect& a : FRects) AppendDifference(out, a, R);
  FRects = std::move(out);
}

void TRegion::Union(const TRect& R) {
  if (IsRectEmpty(R)) return;
  // Only the parts of R not yet covered are added, which keeps the list free of overlap. Adding
  // (5, 0, 15, 10) to (0, 0, 10, 10) appends just (10, 0, 15, 10).
  std::vector<TRect> pieces{R};
  for (const TRect& a : FRects) {
    std::vector<TRect> next;
    for (const TRect& p : pieces) AppendDifference(next, p, a);
    pieces = std::move(next);
    if (pieces.empty()) return;
  }
  FRects.insert(FRects.end(), pieces.begin(), pieces.end());
}

void TRegion::Intersect(const TRegion& O) {
  std::vector<TRect> out;
  for (const TRect& a : FRects)
    for (const TRect& b : O.FRects) {
      TRect r;
      if (IntersectRect(r, a, b)) out.push_back(r);
    }
  FRects = std::move(out);
}

void TRegion::Subtract(const TRegion& O) {
  // Without this case the loop below would walk a list that the inner Subtract replaces.
  if (&O == this) {
    FRects.clear();
    return;
  }
  for (const TRect& b : O.FRects) Subtract(b);
}

void TRegion::Union(const TRegion& O) {
  if (&O == this) return;
  for (const TRect& b : O.FRects) Union(b);
}

void TRegion::Xor(const TRegion& O) {
  // The part only in O must be computed before this region changes. It shares no pixel with what
  // Subtract leaves, so both can simply be joined.
  TRegion onlyO = O;
  onlyO.Subtract(*this);
  Subtract(O);
  FRects.insert(FRects.end(), onlyO.FRects.begin(), onlyO.FRects.end());
}

void TRegion::Offset(int32_t dx, int32_t dy) {
  for (TRect& r : FRects) OffsetRect(r, dx, dy);
}

TRect TTarget::ClipBox() const {
  TRect box;
  for (const TRect& r : Clip) UnionRect(box, box, r);
  return box;
}

// ---- Primitives ----

void FillRect(const TTarget& T, const TRect& R, TPixel P) {
  // Right and Bottom are exclusive, and each clip overlap is filled row by row.
  ForClipped(T, R, [&](const TRect& r) {
    for (int32_t y = r.Top; y < r.Bottom; ++y) FillSpan(T.Surface, y, r.Left, r.Right, P);
  });
}

void SetPixel(const TTarget& T, int32_t x, int32_t y, TPixel P) {
  if (InClip(T, x, y)) FillSpan(T.Surface, y, x, x + 1, P);
}

bool GetPixel(const TTarget& T, int32_t x, int32_t y, TPixel& P) {
  // P keeps its old value when the pixel lies outside the clip.
  if (!InClip(T, x, y)) return false;
  P = ReadPixel(T.Surface, x, y);
  return true;
}

void BlendPixel(const TTarget& T, int32_t x, int32_t y, TPixel P, uint8_t Coverage) {
  if (Coverage == 0 || !InClip(T, x, y)) return;
  // Full coverage needs no read of the old pixel.
  if (Coverage == 255) {
    FillSpan(T.Surface, y, x, x + 1, P);
    return;
  }
  const TPixel d = ReadPixel(T.Surface, x, y);
  WritePixel(T.Surface, x, y,
             MakePixel(Mix(ChR(P), ChR(d), Coverage), Mix(ChG(P), ChG(d), Coverage), Mix(ChB(P), ChB(d), Coverage),
                       Mix(ChA(P), ChA(d), Coverage)));
}

void BlendMask(const TTarget& T, int32_t x, int32_t y, int32_t W, int32_t H, const uint8_t* Mask,
               ptrdiff_t Pitch, TPixel P) {
  if (W <= 0 || H <= 0 || Mask == nullptr) return;
  // Shared by the clip rectangles to save allocations; resized to each one's width.
  std::vector<TPixel> row;
  ForClipped(T, TRect(x, y, x + W, y + H), [&](const TRect& r) {
    const int32_t n = r.Width();
    row.resize(static_cast<size_t>(n));
    for (int32_t yy = r.Top; yy < r.Bottom; ++yy) {
      // The mask is addressed from its own corner, not from the clipped one: a mask at (10, 20)
      // clipped to start at (14, 22) begins at its row 2, column 4.
      const uint8_t* m = Mask + static_cast<ptrdiff_t>(yy - y) * Pitch + (r.Left - x);
      ReadRow(T.Surface, yy, r.Left, n, row.data());
      // Rows without any coverage are not written back, which spares the conversion and leaves
      // their bytes untouched.
      bool any = false;
      for (int32_t i = 0; i < n; ++i) {
        const uint32_t cov = m[i];
        if (cov == 0) continue;
        any = true;
        const TPixel d = row[static_cast<size_t>(i)];
        row[static_cast<size_t>(i)] =
            cov == 255 ? P
                       : MakePixel(Mix(ChR(P), ChR(d), cov), Mix(ChG(P), ChG(d), cov), Mix(ChB(P), ChB(d), cov),
                                   Mix(ChA(P), ChA(d), cov));
      }
      if (any) WriteRow(T.Surface, yy, r.Left, n, row.data());
    }
  });
}

void DrawLine(const TTarget& T, TPoint From, TPoint To, TPixel P, int32_t Width, TLineStyle Style) {
  // The end pixel is not part of a line, so a line from a point to itself draws nothing.
  if (From == To || T.Clip.empty()) return;
  if (Width < 1) Width = 1;
  // Dash patterns: alternating on and off lengths, starting with "on".
  static const int32_t kDash[] = {18, 6};
  static const int32_t kDot[] = {3, 3};
  static const int32_t kDashDot[] = {9, 6, 3, 6};
  static const int32_t kDashDotDot[] = {9, 3, 3, 3, 3, 3};
  const int32_t* pattern = nullptr;
  size_t patternLen = 0;
  // Patterns apply to lines one pixel wide; wider ones are drawn solid whatever their style.
  if (Width == 1) {
    switch (Style) {
      case TLineStyle::Dash: pattern = kDash; patternLen = 2; break;
      case TLineStyle::Dot: pattern = kDot; patternLen = 2; break;
      case TLineStyle::DashDot: pattern = kDashDot; patternLen = 4; break;
      case TLineStyle::DashDotDot: pattern = kDashDotDot; patternLen = 6; break;
      case TLineStyle::Solid: break;
    }
  }
  // The pen reaches lo pixels left and up and hi right and down: width 3 gives 1 and 1, width 4
  // gives 1 and 2.
  const int32_t lo = (Width - 1) / 2, hi = Width / 2;
  // Lines wholly outside the clip are skipped.
  const TRect box = T.ClipBox();
  if (static_cast<int64_t>(std::max(From.X, To.X)) + hi < box.Left ||
      static_cast<int64_t>(std::min(From.X, To.X)) - lo >= box.Right ||
      static_cast<int64_t>(std::max(From.Y, To.Y)) + hi < box.Top ||
      static_cast<int64_t>(std::min(From.Y, To.Y)) - lo >= box.Bottom)
    return;

  // A very long line is first cut to the clip box (widened by a margin), so that its walk stays
  // short; the pixels inside keep the positions of the whole line up to rounding.
  {
    const int64_t steps = std::max(std::abs(static_cast<int64_t>(To.X) - From.X),
                                   std::abs(static_cast<int64_t>(To.Y) - From.Y));
    const int64_t margin = Width + 2;
    // For a clip box of 100 by 50 and width 1, the margin is 3 and the limit 4 * (150 + 12) = 648
    // steps; shorter lines are walked whole.
    const int64_t limit = 4 * (static_cast<int64_t>(box.Width()) + box.Height() + 4 * margin);
    if (steps > limit) {
      const double x0 = From.X, y0 = From.Y, ddx = static_cast<double>(To.X) - From.X,
                   ddy = static_cast<double>(To.Y) - From.Y;
      // The part of the line still kept, as fractions of its length. Each edge call raises t0 or
      // lowers t1, and fails once nothing is left.
      double t0 = 0, t1 = 1;
      auto edge = [&](double p, double q) {  // Liang-Barsky: keep p * t <= q
        if (p == 0) return q >= 0;
        const double t = q / p;
        if (p < 0) {
          if (t > t1) return false;
          t0 = std::max(t0, t);
        } else {
          if (t < t0) return false;
          t1 = std::min(t1, t);
        }
        return true;
      };
      if (!edge(-ddx, x0 - (box.Left - margin)) || !edge(ddx, (box.Right + margin) - x0) ||
          !edge(-ddy, y0 - (box.Top - margin)) || !edge(ddy, (box.Bottom + margin) - y0))
        return;
      const TPoint a(static_cast<int32_t>(std::lround(x0 + t0 * ddx)), static_cast<int32_t>(std::lround(y0 + t0 * ddy)));
      // An uncut end uses To itself, so rounding cannot move it.
      const TPoint b = t1 >= 1 ? To
                               : TPoint(static_cast<int32_t>(std::lround(x0 + t1 * ddx)),
                                        static_cast<int32_t>(std::lround(y0 + t1 * ddy)));
      if (a == b) return;
      From = a;
      To = b;
    }
  }
  const int64_t dx = std::abs(static_cast<int64_t>(To.X) - From.X);
  const int64_t dy = -std::abs(static_cast<int64_t>(To.Y) - From.Y);
  const int32_t sx = From.X < To.X ? 1 : -1;
  const int32_t sy = From.Y < To.Y ? 1 : -1;
  // Bresenham's walk, with dy held negative. From (0, 0) to (3, 1) err starts at 3 - 1 = 2 and the
  // pixels are (0, 0), (1, 0) and (2, 1); the walk stops on reaching (3, 1) without drawing it.
  int64_t err = dx + dy;
  int32_t x = From.X, y = From.Y;
  size_t segment = 0;
  int32_t left = pattern ? pattern[0] : 0;
  while (x != To.X || y != To.Y) {
    const bool on = pattern == nullptr || (segment % 2) == 0;
    if (on) {
      if (Width == 1)
        SetPixel(T, x, y, P);
      else
        FillRect(T, TRect(x - lo, y - lo, x + hi + 1, y + hi + 1), P);
    }
    // Pattern lengths count steps of the walk, not distance. Even segments are drawn, so a pattern
    // needs an even number of entries for this to hold after wrapping round.
    if (pattern && --left == 0) {
      segment = (segment + 1) % patternLen;
      left = pattern[segment];
    }
    const int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void FillPolygon(const TTarget& T, const TPoint* Points, size_t Count, TPixel P) {
  // Fewer than three points enclose no area.
  if (Points == nullptr || Count < 3 || T.Clip.empty()) return;
  int32_t minY = Points[0].Y, maxY = Points[0].Y;
  for (size_t i = 1; i < Count; ++i) {
    minY = std::min(minY, Points[i].Y);
    maxY = std::max(maxY, Points[i].Y);
  }
  const TRect box = T.ClipBox();
  // Limiting the rows to the clip box keeps a huge polygon from costing more than its visible
  // height.
  const int32_t y0 = std::max(minY, box.Top), y1 = std::min(maxY, box.Bottom);
  std::vector<double> xs;
  for (int32_t y = y0; y < y1; ++y) {
    // Rows are sampled at their centre. As vertices have whole coordinates, none lies on a sample
    // line, so each edge is clearly crossed or not and the crossings come in pairs.
    const double yc = y + 0.5;
    xs.clear();
    for (size_t i = 0; i < Count; ++i) {
      const TPoint& a = Points[i];
      const TPoint& b = Points[(i + 1) % Count];
      if (a.Y == b.Y) continue;
      const bool crosses = (a.Y <= yc && yc < b.Y) || (b.Y <= yc && yc < a.Y);
      if (!crosses) continue;
      xs.push_back(a.X + (yc - a.Y) * (static_cast<double>(b.X) - a.X) / (static_cast<double>(b.Y) - a.Y));
    }
    std::sort(xs.begin(), xs.end());
    // Filling between successive pairs is the even-odd rule: areas enclosed twice stay empty. For
    // the triangle (0, 0), (10, 0), (0, 10), row 0 crosses at 0 and 9.5 and fills pixels 0 to 8.
    for (size_t k = 0; k + 1 < xs.size(); k += 2) {
      // Pixels whose centre lies in [xa, xb).
      const double fa = std::ceil(xs[k] - 0.5), fb = std::ceil(xs[k + 1] - 0.5);
      // Clamped before the cast, because converting a double beyond the int32 range is undefined.
      const int32_t xa = static_cast<int32_t>(std::clamp(fa, -1e9, 1e9));
      const int32_t xb = static_cast<int32_t>(std::clamp(fb, -1e9, 1e9));
      if (xb > xa) FillRect(T, TRect(xa, y, xb, y + 1), P);
    }
  }
}

bool TRoundRect::Span(int32_t y, int32_t& Left, int32_t& Right) const {
  // Left and Right are set only on success, and both are inclusive.
  if (y < R.Top || y >= R.Bottom || R.Right <= R.Left) return false;
  const int64_t W = static_cast<int64_t>(R.Right) - R.Left, H = static_cast<int64_t>(R.Bottom) - R.Top;
  // Corner sizes are full diameters, limited to the sides, so corners as large as the rectangle
  // make an ellipse.
  const double rx = std::clamp<int64_t>(CornerW, 0, W) / 2.0;
  const double ry = std::clamp<int64_t>(CornerH, 0, H) / 2.0;
  int64_t e = 0;
  if (rx > 0 && ry > 0) {
    const double py = static_cast<double>(static_cast<int64_t>(y) - R.Top) + 0.5;
    double dy = 0;
    if (py < ry)
      dy = ry - py;
    else if (py > H - ry)
      dy = py - (H - ry);
    // Rows between the corners keep inset 0. For a 10 by 10 shape with corners of 6, row 0 has dy
    // 2.5 and a half width of about 1.66, so e = ceil(0.84) = 1 and the span is 1 to 8.
    if (dy > 0) {
      const double t = dy / ry;
      const double hw = rx * std::sqrt(std::max(0.0, 1.0 - t * t));
      e = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(rx - hw - 0.5)));
    }
  }
  // Both ends come from the same inset, so every row is symmetric.
  const int64_t l = R.Left + e, r = static_cast<int64_t>(R.Right) - 1 - e;
  if (l > r) return false;
  Left = static_cast<int32_t>(l);
  Right = static_cast<int32_t>(r);
  return true;
}

namespace {
// The rows of S that the clip can show.
void VisibleRows(const TTarget& T, const TRoundRect& S, int32_t& y0, int32_t& y1) {
  const TRect box = T.ClipBox();
  y0 = std::max(S.R.Top, box.Top);
  y1 = std::min(S.R.Bottom, box.Bottom);
}
}  // namespace

void FillShape(const TTarget& T, const TRoundRect& S, TPixel P) {
  int32_t y0, y1;
  VisibleRows(T, S, y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    int32_t l, r;
    // Span's right end is inclusive, FillRect's exclusive, hence the + 1.
    if (S.Span(y, l, r)) FillRect(T, TRect(l, y, r + 1, y + 1), P);
  }
}

void DrawShape(const TTarget& T, const TRoundRect& S, TPixel Outline, int32_t Width, bool FillInside, TPixel Fill) {
  if (Width < 1) Width = 1;
  int32_t y0, y1;
  VisibleRows(T, S, y0, y1);
  for (int32_t y = y0; y < y1; ++y) {
    int32_t l, r;
    if (!S.Span(y, l, r)) continue;
    // A pixel is inside when every pixel up to Width away along its row and its column belongs to
    // the shape; the others form the outline.
    int64_t a = static_cast<int64_t>(l) + Width, b = static_cast<int64_t>(r) - Width;
    // Each neighbouring row narrows the inner range [a, b], and a row outside the shape empties
    // it. In a 10 by 10 square with Width 1, row 0 is all outline, while row 5 keeps 1 to 8 as
    // inside and draws 0 and 9.
    for (int32_t j = -Width; j <= Width && a <= b; ++j) {
      int32_t lj, rj;
      if (j == 0) continue;
      if (!S.Span(static_cast<int32_t>(static_cast<int64_t>(y) + j), lj, rj)) {
        a = b + 1;
        break;
      }
      a = std::max<int64_t>(a, lj);
      b = std::min<int64_t>(b, rj);
    }
    if (a > b) {
      FillRect(T, TRect(l, y, r + 1, y + 1), Outline);
      continue;
    }
    FillRect(T, TRect(l, y, static_cast<int32_t>(a), y + 1), Outline);
    FillRect(T, TRect(static_cast<int32_t>(b) + 1, y, r + 1, y + 1), Outline);
    // Without FillInside the inner pixels keep what was there.
    if (FillInside) FillRect(T, TRect(static_cast<int32_t>(a), y, static_cast<int32_t>(b) + 1, y + 1), Fill);
  }
}

// ---- Scaled copies ----

namespace {

// Reads source rows, from the surface itself or from a private copy when source and target share
// memory (so a copy within one surface reads the pixels as they were before it began).
class TSourceRows {
 public:
  // Only a reference to src is kept, so the surface must outlive this object. The snapshot is
  // taken here, before the caller writes its first target row.
  TSourceRows(const TSurface& src, const TRect& area, bool snapshot) : FSrc(src), FArea(area) {
    if (snapshot) {
      FCopy.resize(static_cast<size_t>(area.Width()) * static_cast<size_t>(area.Height()));
      for (int32_t y = area.Top; y < area.Bottom; ++y)
        ReadRow(src, y, area.Left, area.Width(), &FCopy[static_cast<size_t>(y - area.Top) * area.Width()]);
    } else {
      FRow.resize(static_cast<size_t>(area.Width()));
    }
  }
  // The pixels of row y across the area (columns area.Left .. area.Right - 1).
  const TPixel* Row(int32_t y) {
    // A filled FCopy marks snapshot mode, which works because the area is never empty. Otherwise
    // the pointer refers to the single row buffer and holds only until another row is asked for.
    if (!FCopy.empty()) return &FCopy[static_cast<size_t>(y - FArea.Top) * FArea.Width()];
    // When enlarging, successive target rows often need the same source row, which is then read
    // once. INT32_MIN cannot be a real row, so the first call loads.
    if (y != FLoaded) {
      ReadRow(FSrc, y, FArea.Left, FArea.Width(), FRow.data());
      FLoaded = y;
    }
    return FRow.data();
  }

 private:
  const TSurface& FSrc;
  TRect FArea;
  std::vector<TPixel> FCopy;
  std::vector<TPixel> FRow;
  int32_t FLoaded = INT32_MIN;
};

bool SharesMemory(const TSurface& a, const TSurface& b) {
  // With a negative stride the last row lies lowest: stride -16 and height 4 start the range 48
  // bytes before Bits. Whole buffers are compared, not the rectangles copied, so a snapshot may be
  // taken though the areas do not touch.
  auto span = [](const TSurface& s, const uint8_t*& lo, const uint8_t*& hi) {
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(s.Width) * (s.BitsPerPixel / 8);
    const ptrdiff_t last = s.Stride * (s.Height - 1);
    lo = s.Bits + std::min<ptrdiff_t>(0, last);
    hi = s.Bits + std::max<ptrdiff_t>(0, last) + rowBytes;
  };
  const uint8_t *alo, *ahi, *blo, *bhi;
  span(a, alo, ahi);
  span(b, blo, bhi);
  return alo < bhi && blo < ahi;
}

// Weights of the source cells that one target cell covers: the target interval [i * sn, (i + 1) * sn)
// against source cell k at [k * dn, (k + 1) * dn), in units of 1 / dn source pixel.
struct TTap {
  int32_t Index;  // source position relative to the area's start
  uint64_t Weight;
};

void AreaTaps(int64_t i, int64_t sn, int64_t dn, int32_t offset, int32_t limitLo, int32_t limitHi,
              std::vector<TTap>& taps) {
  taps.clear();
  // Shrinking 5 to 2, target cell 0 covers [0, 5) and takes source cells 0, 1, 2 with weights 2,
  // 2, 1; cell 1 takes cells 2, 3, 4 with 1, 2, 2. Each set sums to sn.
  const int64_t a = i * sn, b = (i + 1) * sn;
  for (int64_t k = a / dn; k * dn < b; ++k) {
    const int64_t w = std::min(b, (k + 1) * dn) - std::max(a, k * dn);
    if (w <= 0) continue;
    // Cells outside the existing source repeat its edge pixel, so the weights keep their full sum.
    const int32_t pos = std::clamp(static_cast<int32_t>(offset + k), limitLo, limitHi);
    taps.push_back({pos, static_cast<uint64_t>(w)});
  }
}

}  // namespace

bool StretchCopy(const TTarget& T, const TRect& DstRect, const TSurface& Src, const TRect& SrcRect,
                 TStretchFilter Filter, uint32_t Rop) {
  if (!KnownRop(Rop) || IsRectEmpty(DstRect) || !T.Surface.Valid()) return false;
  // Scale factors stay exact in 64-bit arithmetic for sides up to 2^24 pixels.
  constexpr int64_t kMaxSide = int64_t(1) << 24;
  // At this limit sw * sh is 2^48, and times 255 it stays below 2^56, so the area sums fit 64
  // bits.
  auto tooLarge = [&](const TRect& r) {
    return static_cast<int64_t>(r.Right) - r.Left > kMaxSide || static_cast<int64_t>(r.Bottom) - r.Top > kMaxSide;
  };
  if (tooLarge(DstRect) || tooLarge(SrcRect)) return false;
  const bool needsSource = Rop != DSTINVERT && Rop != BLACKNESS && Rop != WHITENESS;
  TRect area;  // the part of the source rectangle that exists
  if (needsSource && (IsRectEmpty(SrcRect) || !Src.Valid() || !IntersectRect(area, SrcRect, Src.Bounds())))
    return false;
  TRect visible;
  // Being wholly clipped away counts as success.
  if (!IntersectRect(visible, DstRect, T.ClipBox())) return true;
  // An unscaled copy copies only what the source holds.
  if (needsSource && SrcRect.Width() == DstRect.Width() && SrcRect.Height() == DstRect.Height()) {
    // Copying source columns -5 to 4 to target columns 100 to 109 leaves 100 to 104 alone, since
    // only 0 to 4 exist. A scaled copy repeats the edge pixels instead.
    TRect held = area;
    OffsetRect(held, DstRect.Left - SrcRect.Left, DstRect.Top - SrcRect.Top);
    if (!IntersectRect(visible, visible, held)) return true;
  }

  const int64_t dw = DstRect.Width(), dh = DstRect.Height();
  const int64_t sw = SrcRect.Width(), sh = SrcRect.Height();
  const int32_t vw = visible.Width();
  std::vector<TPixel> out(static_cast<size_t>(vw));
  std::vector<TPixel> dst(static_cast<size_t>(vw));

  // Writes the finished row in out through the clip. Operations other than SRCCOPY first read the
  // target, as their result may depend on it.
  auto emit = [&](int32_t y) {
    for (const TRect& c : T.Clip) {
      if (y < c.Top || y >= c.Bottom) continue;
      const int32_t x0 = std::max(visible.Left, c.Left), x1 = std::min(visible.Right, c.Right);
      if (x1 <= x0) continue;
      const TPixel* row = &out[static_cast<size_t>(x0 - visible.Left)];
      if (Rop == SRCCOPY) {
        WriteRow(T.Surface, y, x0, x1 - x0, row);
      } else {
        ReadRow(T.Surface, y, x0, x1 - x0, dst.data());
        for (int32_t i = 0; i < x1 - x0; ++i) dst[static_cast<size_t>(i)] = ApplyRop(Rop, row[i], dst[static_cast<size_t>(i)]);
        WriteRow(T.Surface, y, x0, x1 - x0, dst.data());
      }
    }
  };

  if (!needsSource) {
    // These operations ignore the source value, so out can stay at its initial zeros.
    for (int32_t y = visible.Top; y < visible.Bottom; ++y) emit(y);
    return true;
  }

  TSourceRows rows(Src, area, SharesMemory(Src, T.Surface));
  auto srcCoord = [](int64_t i, int64_t sn, int64_t dn, int32_t start, int32_t lo, int32_t hi) {
    // Samples at the target pixel's centre. Shrinking 10 to 5 picks 1, 3, 5, 7, 9; enlarging 2 to
    // 4 picks 0, 0, 1, 1; equal sizes give i itself.
    const int64_t s = start + ((2 * i + 1) * sn) / (2 * dn);
    return std::clamp(static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX)), lo, hi);
  };

  if (Filter == TStretchFilter::Nearest || (sw == dw && sh == dh)) {
    // The column mapping is the same for all rows, so it is worked out once, relative to the
    // area's left edge where Row's pixels begin.
    std::vector<int32_t> col(static_cast<size_t>(vw));
    for (int32_t x = 0; x < vw; ++x)
      col[static_cast<size_t>(x)] =
          srcCoord(visible.Left + x - DstRect.Left, sw, dw, SrcRect.Left, area.Left, area.Right - 1) - area.Left;
    for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
      const int32_t sy = srcCoord(y - DstRect.Top, sh, dh, SrcRect.Top, area.Top, area.Bottom - 1);
      const TPixel* src = rows.Row(sy);
      for (int32_t x = 0; x < vw; ++x) out[static_cast<size_t>(x)] = src[col[static_cast<size_t>(x)]];
      emit(y);
    }
    return true;
  }

  // Area filter: exact integer weights; every target pixel's weights sum to sw * sh.
  std::vector<std::vector<TTap>> colTaps(static_cast<size_t>(vw));
  for (int32_t x = 0; x < vw; ++x) {
    AreaTaps(visible.Left + x - DstRect.Left, sw, dw, SrcRect.Left, area.Left, area.Right - 1,
             colTaps[static_cast<size_t>(x)]);
    // Columns become relative to the area because they index Row's result; the row taps below stay
    // in surface coordinates, which Row expects.
    for (TTap& t : colTaps[static_cast<size_t>(x)]) t.Index -= area.Left;
  }
  const uint64_t total = static_cast<uint64_t>(sw) * static_cast<uint64_t>(sh);
  // Four sums per target pixel in the order blue, green, red, alpha; they must be cleared before
  // each row.
  std::vector<uint64_t> acc(static_cast<size_t>(vw) * 4);
  std::vector<TTap> rowTaps;
  for (int32_t y = visible.Top; y < visible.Bottom; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    AreaTaps(y - DstRect.Top, sh, dh, SrcRect.Top, area.Top, area.Bottom - 1, rowTaps);
    for (const TTap& rt : rowTaps) {
      const TPixel* src = rows.Row(rt.Index);
      for (int32_t x = 0; x < vw; ++x) {
        uint64_t b = 0, g = 0, r = 0, a = 0;
        for (const TTap& ct : colTaps[static_cast<size_t>(x)]) {
          const TPixel p = src[ct.Index];
          b += ct.Weight * ChB(p);
          g += ct.Weight * ChG(p);
          r += ct.Weight * ChR(p);
          a += ct.Weight * ChA(p);
        }
        uint64_t* px = &acc[static_cast<size_t>(x) * 4];
        // The columns are summed first, then scaled by the row's weight, so each source pixel
        // counts with the product of both weights.
        px[0] += rt.Weight * b;
        px[1] += rt.Weight * g;
        px[2] += rt.Weight * r;
        px[3] += rt.Weight * a;
      }
    }
    for (int32_t x = 0; x < vw; ++x) {
      const uint64_t* px = &acc[static_cast<size_t>(x) * 4];
      // Half the total is added to round to nearest: 2 by 2 pixels of 0, 0, 255, 255 shrunk to one
      // give (510 + 2) / 4 = 128.
      auto avg = [&](uint64_t v) { return static_cast<uint8_t>((v + total / 2) / total); };
      out[static_cast<size_t>(x)] = MakePixel(avg(px[2]), avg(px[1]), avg(px[0]), avg(px[3]));
    }
    emit(y);
  }
  return true;
}

}  // namespace gdi
