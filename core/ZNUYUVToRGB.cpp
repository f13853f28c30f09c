#include "core/ZNUYUVToRGB.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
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

constexpr int32_t kChunk = 256;  // pixels per step; even, so that a chunk starts on a chroma sample

// Vectors of the compiler's vector extension (plain SIMD on every target).
using TBytes8 = uint8_t __attribute__((vector_size(8)));
using TBytes16 = uint8_t __attribute__((vector_size(16)));
using TShorts4 = int16_t __attribute__((vector_size(8)));
using TShorts8 = int16_t __attribute__((vector_size(16)));
using TUShorts8 = uint16_t __attribute__((vector_size(16)));

template <typename T>
inline T LoadVec(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Four pixels from a vector whose lanes hold their 16-bit halves, low half first.
inline void Store4(uint32_t* p, TUShorts8 v) { std::memcpy(p, &v, sizeof v); }

// Eight pixels: Y values plus the offsets of their four chroma samples, clamped, packed.
inline void Pack8(uint32_t* Out, TShorts8 Y, TShorts4 R, TShorts4 G, TShorts4 B) {
  const TShorts8 zero = {}, max = zero + 255;
  auto clamp = [&](TShorts4 o) {
    TShorts8 v = Y + __builtin_shufflevector(o, o, 0, 0, 1, 1, 2, 2, 3, 3);
    v = v < zero ? zero : v;
    return v > max ? max : v;
  };
  const TShorts8 r = clamp(R), g = clamp(G), b = clamp(B);
  // Lanes of 0..255 now: as unsigned lanes, B | G << 8 and R | 0xFF << 8 of each pixel.
  const TUShorts8 low = std::bit_cast<TUShorts8>(b) | (std::bit_cast<TUShorts8>(g) << 8);
  const TUShorts8 high = std::bit_cast<TUShorts8>(r) | static_cast<uint16_t>(0xFF00);
  Store4(Out, __builtin_shufflevector(low, high, 0, 8, 1, 9, 2, 10, 3, 11));
  Store4(Out + 4, __builtin_shufflevector(low, high, 4, 12, 5, 13, 6, 14, 7, 15));
}

// One row: pixel x takes Y from Y[YOff + x * YStep] and its chroma from sample x / 2, at
// U[k * CStep] and V[k * CStep]. Chunk by chunk: the offsets of each chroma sample (looked up), then eight pixels at
// a time in vector code, then the few pixels whose green needs the formula itself; pixels past the
// last whole group of eight are done one by one.
template <ptrdiff_t YStep, ptrdiff_t CStep, int YOff = 0>
void ConvertRow(const uint8_t* Y, const uint8_t* U, const uint8_t* V, uint32_t* Dst, int32_t Count) {
  const TTables& t = Tables();
  alignas(16) int16_t pr[kChunk / 2], pg[kChunk / 2], pb[kChunk / 2];
  for (int32_t x0 = 0; x0 < Count; x0 += kChunk) {
    const int32_t n = std::min(kChunk, Count - x0);
    const ptrdiff_t k0 = x0 / 2;
    bool exact = false;
    for (int32_t j = 0; 2 * j < n; ++j) {
      const uint8_t u = U[(k0 + j) * CStep], v = V[(k0 + j) * CStep];
      pr[j] = t.R[v];
      pb[j] = t.B[u];
      pg[j] = t.G[u << 8 | v];
      exact |= pg[j] == kExact;
    }
    const uint8_t* yp = Y + x0 * YStep;  // Y of pixel x0 + i at yp[YOff + i * YStep]
    uint32_t* d = Dst + x0;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
      TShorts8 y;
      if constexpr (YStep == 1) {
        y = __builtin_convertvector(LoadVec<TBytes8>(yp + YOff + i), TShorts8);
      } else {
        // Four whole groups: every second byte from YOff on.
        static_assert(YStep == 2);
        const TBytes16 g = LoadVec<TBytes16>(yp + 2 * i);
        y = __builtin_convertvector(__builtin_shufflevector(g, g, YOff, YOff + 2, YOff + 4, YOff + 6, YOff + 8,
                                                            YOff + 10, YOff + 12, YOff + 14),
                                    TShorts8);
      }
      Pack8(d + i, y, LoadVec<TShorts4>(pr + i / 2), LoadVec<TShorts4>(pg + i / 2), LoadVec<TShorts4>(pb + i / 2));
    }
    for (; i < n; ++i) {
      const int32_t y = yp[YOff + i * YStep], j = i / 2;
      d[i] = 0xFF000000u | (ClampByte(y + pr[j]) << 16) | (ClampByte(y + pg[j]) << 8) | ClampByte(y + pb[j]);
    }
    if (exact) {
      for (int32_t k = 0; k < n; ++k) {
        if (pg[k / 2] != kExact) continue;
        const uint32_t g =
            static_cast<uint32_t>(ExactG(yp[YOff + k * YStep], U[(k0 + k / 2) * CStep], V[(k0 + k / 2) * CStep]));
        d[k] = (d[k] & 0xFFFF00FFu) | (g << 8);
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
    ConvertRow<1, 1>(Src + static_cast<ptrdiff_t>(y) * W, up + c, vp + c, Dst + static_cast<ptrdiff_t>(y) * W, W);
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
    ConvertRow<1, 1>(Src + static_cast<ptrdiff_t>(y) * W, up + c, vp + c, Dst + static_cast<ptrdiff_t>(y) * W, W);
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
    ConvertRow<1, 2>(Src + static_cast<ptrdiff_t>(y) * W, pairs + uo, pairs + (1 - uo),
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
    uint32_t* d = Dst + static_cast<ptrdiff_t>(y) * W;
    if (YOff == 0)
      ConvertRow<2, 4, 0>(row, row + UOff, row + VOff, d, 2 * groups);
    else
      ConvertRow<2, 4, 1>(row, row + UOff, row + VOff, d, 2 * groups);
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
