#include "core/ZNUYUVToRGB.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace {

// ---- The colour formula ----
//
// With Y an integer, Round(Y + c) = Y + Round(c) unless c lies half-way between two integers. For R
// (1.4075 E = 563 E / 400) and B (1.779 D = 1779 D / 1000) that never happens for |D|, |E| <= 128, so
// their offsets depend on V or U alone. For G, 0.3455 D + 0.7169 E is an exact half for a few
// (U, V) pairs; there the result depends on Y and on how the extended-precision sum comes out, so
// those pairs are marked and computed by the formula itself.

constexpr int16_t kExact = std::numeric_limits<int16_t>::min();

inline int32_t Clamp255(long double v) {
  const long double r = std::nearbyint(v);
  return r < 0 ? 0 : (r > 255 ? 255 : static_cast<int32_t>(r));
}

inline int32_t ExactG(int32_t Y, int32_t U, int32_t V) {
  return Clamp255(Y - 0.3455L * (U - 128) - 0.7169L * (V - 128));
}

struct TTables {
  int16_t R[256];
  int16_t B[256];
  int16_t G[65536];  // index U << 8 | V

  TTables() {
    for (int32_t i = 0; i < 256; ++i) {
      R[i] = static_cast<int16_t>(std::nearbyint(1.4075L * (i - 128)));
      B[i] = static_cast<int16_t>(std::nearbyint(1.779L * (i - 128)));
    }
    for (int32_t u = 0; u < 256; ++u)
      for (int32_t v = 0; v < 256; ++v) {
        const int32_t d = u - 128, e = v - 128;
        // In units of 1/10000: an exact half leaves 5000.
        const int32_t units = 3455 * d + 7169 * e;
        const bool half = ((units % 10000) + 10000) % 10000 == 5000;
        G[u << 8 | v] = half ? kExact : static_cast<int16_t>(std::nearbyint(-0.3455L * d - 0.7169L * e));
      }
  }
};

const TTables& Tables() {
  static const TTables tables;
  return tables;
}

inline uint32_t ClampByte(int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One row: pixel x takes Y from Y[x * YStep] and its chroma from sample x / 2, at U[k * CStep] and
// V[k * CStep]. The row is done in chunks: first the offsets of each pixel, then a plain loop that
// adds, clamps and packs (which the compiler turns into vector code).
void ConvertRow(const uint8_t* Y, ptrdiff_t YStep, const uint8_t* U, const uint8_t* V, ptrdiff_t CStep,
                uint32_t* Dst, int32_t Count) {
  constexpr int32_t kChunk = 256;  // even, so a chunk starts on a chroma sample
  const TTables& t = Tables();
  alignas(32) int16_t yv[kChunk], orr[kChunk], og[kChunk], ob[kChunk];
  for (int32_t x0 = 0; x0 < Count; x0 += kChunk) {
    const int32_t n = std::min(kChunk, Count - x0);
    const uint8_t* yp = Y + x0 * YStep;
    for (int32_t i = 0; i < n; ++i) yv[i] = yp[i * YStep];
    bool exact = false;
    const ptrdiff_t k0 = x0 / 2;
    for (int32_t j = 0; 2 * j < n; ++j) {
      const uint8_t u = U[(k0 + j) * CStep], v = V[(k0 + j) * CStep];
      const int16_t r = t.R[v], b = t.B[u], g = t.G[u << 8 | v];
      exact |= g == kExact;
      orr[2 * j] = orr[2 * j + 1] = r;
      ob[2 * j] = ob[2 * j + 1] = b;
      og[2 * j] = og[2 * j + 1] = g;
    }
    uint32_t* d = Dst + x0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t y = yv[i];
      d[i] = 0xFF000000u | (ClampByte(y + orr[i]) << 16) | (ClampByte(y + og[i]) << 8) | ClampByte(y + ob[i]);
    }
    if (exact) {
      for (int32_t i = 0; i < n; ++i) {
        if (og[i] != kExact) continue;
        const ptrdiff_t k = k0 + i / 2;
        const uint32_t g = static_cast<uint32_t>(ExactG(yv[i], U[k * CStep], V[k * CStep]));
        d[i] = (d[i] & 0xFFFF00FFu) | (g << 8);
      }
    }
  }
}

// Checks the sizes: the source must hold Need bytes and the destination W * H pixels.
bool Fits(size_t SrcSize, int32_t DstHigh, int32_t Width, int32_t Height, int64_t Need) {
  if (Width <= 0 || Height <= 0) return false;
  const int64_t pixels = static_cast<int64_t>(Width) * Height;
  return static_cast<int64_t>(DstHigh) + 1 >= pixels && Need >= 0 && static_cast<uint64_t>(Need) <= SrcSize;
}

enum class TPlaneOrder { UFirst, VFirst };

// Planar 4:2:0 (I420, YV12).
bool Planar420(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t W, int32_t H,
               TPlaneOrder Order) {
  const int64_t wh = static_cast<int64_t>(W) * H, cw = W / 2;
  const int64_t last = (static_cast<int64_t>(H) - 1) / 2 * cw + (static_cast<int64_t>(W) - 1) / 2;
  if (!Fits(SrcSize, DstHigh, W, H, wh + wh / 4 + last + 1) || Src == nullptr || Dst == nullptr) return false;
  const uint8_t* first = Src + wh;
  const uint8_t* second = Src + wh + wh / 4;
  const uint8_t* up = Order == TPlaneOrder::UFirst ? first : second;
  const uint8_t* vp = Order == TPlaneOrder::UFirst ? second : first;
  for (int32_t y = 0; y < H; ++y) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(y / 2) * cw;
    ConvertRow(Src + static_cast<ptrdiff_t>(y) * W, 1, up + c, vp + c, 1, Dst + static_cast<ptrdiff_t>(y) * W, W);
  }
  return true;
}

// Planar 4:2:2 (YV16).
bool Planar422(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t W, int32_t H,
               TPlaneOrder Order) {
  const int64_t wh = static_cast<int64_t>(W) * H;
  const int64_t last = static_cast<int64_t>(W) * (H - 1) / 2 + (static_cast<int64_t>(W) - 1) / 2;
  if (!Fits(SrcSize, DstHigh, W, H, wh + wh / 2 + last + 1) || Src == nullptr || Dst == nullptr) return false;
  const uint8_t* first = Src + wh;
  const uint8_t* second = Src + wh + wh / 2;
  const uint8_t* up = Order == TPlaneOrder::UFirst ? first : second;
  const uint8_t* vp = Order == TPlaneOrder::UFirst ? second : first;
  for (int32_t y = 0; y < H; ++y) {
    const ptrdiff_t c = static_cast<ptrdiff_t>(static_cast<int64_t>(W) * y / 2);
    ConvertRow(Src + static_cast<ptrdiff_t>(y) * W, 1, up + c, vp + c, 1, Dst + static_cast<ptrdiff_t>(y) * W, W);
  }
  return true;
}

// Semi-planar: chroma rows of W bytes of pairs; one chroma row for two rows (4:2:0) or for each.
bool SemiPlanar(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t W, int32_t H,
                bool Vertical420, TPlaneOrder Order) {
  const int64_t wh = static_cast<int64_t>(W) * H;
  const int64_t lastRow = Vertical420 ? (static_cast<int64_t>(H) - 1) / 2 : static_cast<int64_t>(H) - 1;
  const int64_t need = wh + lastRow * W + 2 * ((static_cast<int64_t>(W) - 1) / 2) + 2;
  if (!Fits(SrcSize, DstHigh, W, H, need) || Src == nullptr || Dst == nullptr) return false;
  const int32_t uo = Order == TPlaneOrder::UFirst ? 0 : 1;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* pairs = Src + wh + static_cast<ptrdiff_t>(Vertical420 ? y / 2 : y) * W;
    ConvertRow(Src + static_cast<ptrdiff_t>(y) * W, 1, pairs + uo, pairs + (1 - uo), 2,
               Dst + static_cast<ptrdiff_t>(y) * W, W);
  }
  return true;
}

// Packed 4:2:2: the offsets of Y0, U and V inside each 4-byte group (Y1 follows Y0 by 2).
bool Packed(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t W, int32_t H, int32_t YOff,
            int32_t UOff, int32_t VOff) {
  const int64_t rowBytes = 2 * static_cast<int64_t>(W);
  const int32_t groups = W / 2;  // whole groups only
  const int64_t need = rowBytes * (H - 1) + 4 * static_cast<int64_t>(groups);
  if (!Fits(SrcSize, DstHigh, W, H, need) || Src == nullptr || Dst == nullptr) return false;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = Src + static_cast<ptrdiff_t>(y) * rowBytes;
    ConvertRow(row + YOff, 2, row + UOff, row + VOff, 4, Dst + static_cast<ptrdiff_t>(y) * W, 2 * groups);
  }
  return true;
}

}  // namespace

bool I420ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Planar420(Src, SrcSize, Dst, DstHigh, Width, Height, TPlaneOrder::UFirst);
}

bool YV12ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Planar420(Src, SrcSize, Dst, DstHigh, Width, Height, TPlaneOrder::VFirst);
}

bool YV16ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Planar422(Src, SrcSize, Dst, DstHigh, Width, Height, TPlaneOrder::VFirst);
}

bool NV12ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return SemiPlanar(Src, SrcSize, Dst, DstHigh, Width, Height, true, TPlaneOrder::UFirst);
}

bool NV21ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return SemiPlanar(Src, SrcSize, Dst, DstHigh, Width, Height, true, TPlaneOrder::VFirst);
}

bool NV16ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return SemiPlanar(Src, SrcSize, Dst, DstHigh, Width, Height, false, TPlaneOrder::UFirst);
}

bool NV61ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return SemiPlanar(Src, SrcSize, Dst, DstHigh, Width, Height, false, TPlaneOrder::VFirst);
}

bool YUY2ToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Packed(Src, SrcSize, Dst, DstHigh, Width, Height, 0, 1, 3);
}

bool UYVYToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Packed(Src, SrcSize, Dst, DstHigh, Width, Height, 1, 0, 2);
}

bool YVYUToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Packed(Src, SrcSize, Dst, DstHigh, Width, Height, 0, 3, 1);
}

bool VYUYToRGB(const uint8_t* Src, size_t SrcSize, uint32_t* Dst, int32_t DstHigh, int32_t Width, int32_t Height) {
  return Packed(Src, SrcSize, Dst, DstHigh, Width, Height, 1, 2, 0);
}
