// The transform, colour transform, quantiser and threshold of the HWL codec.
//
// Every sum and product is formed in long double (the x86-64 extended format) and rounded to double
// only when it is stored, and every rounding to an integer is to nearest with halves to even.
#include "core/ZNUWaveFuncs.h"

#include "core/ZNUWaveletCodec.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

using ext = long double;

using hwl_codec::BandFactor;
using hwl_codec::ForwardLevel;
using hwl_codec::HaarC;
using hwl_codec::InverseLevel;
using hwl_codec::QuantRound;
using hwl_codec::Shr;

// Band tables have Depth + 2 entries; beyond this depth every band but level 0's is empty and no
// table of that size exists, so the quantiser and dequantiser refuse such depths.
constexpr uint32_t MaxBandDepth = 30;

inline bool Finite(double v) { return std::isfinite(v); }

bool BlockFits(uint32_t Width, uint32_t Height, uint32_t Stride, uint32_t FullHeight) {
  return Width <= Stride && Height <= FullHeight;
}

// Calls f(x, y) for every position of the detail region of level l of a w × h plane: rows
// 0 .. (h shr l) - 1; in the rows above h shr (l + 1) from column w shr (l + 1), in the others from
// column 0; up to column (w shr l) - 1.
template <class F>
void ForDetailRegion(uint32_t w, uint32_t h, uint32_t l, F f) {
  const uint32_t rows = Shr(h, l), cols = Shr(w, l);
  const uint32_t innerRows = Shr(h, l + 1ull), innerCols = Shr(w, l + 1ull);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = y < innerRows ? innerCols : 0; x < cols; ++x) f(static_cast<size_t>(y) * w + x);
}

// Calls f for every position of the approximation region x < w shr (d + 1), y < h shr (d + 1).
template <class F>
void ForApproximationRegion(uint32_t w, uint32_t h, uint32_t d, F f) {
  const uint32_t rows = Shr(h, d + 1ull), cols = Shr(w, d + 1ull);
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) f(static_cast<size_t>(y) * w + x);
}

// Calls f(region) for the detail regions of levels 0 .. d and then the approximation region, where
// region(g) runs g over the region's positions.
template <class F>
void ForEachBand(uint32_t w, uint32_t h, uint32_t d, F f) {
  for (uint32_t l = 0; l <= d; ++l)
    f(l, [&](auto g) { ForDetailRegion(w, h, l, g); });
  f(d + 1, [&](auto g) { ForApproximationRegion(w, h, d, g); });
}

}  // namespace

void WaveletGS(pfarray Source, pfarray Destination, uint32_t Width, uint32_t Height, uint32_t Stride,
               uint32_t FullHeight, uint32_t Depth) {
  if (!Source || !Destination || !BlockFits(Width, Height, Stride, FullHeight)) return;
  const double c = HaarC();
  // Every entry of the work plane that a level reads it has written first, so it needs no clearing.
  const auto work = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(Width) * Height);
  const double* src = Source;
  size_t w = Width, h = Height;
  // Level 0 on the whole block, every further level in place on the top-left quarter before it. A
  // level of width or height 0 changes nothing, so the levels stop there.
  for (uint64_t level = 0; level <= Depth && w > 0 && h > 0; ++level) {
    ForwardLevel(src, Destination, w, h, Stride, work.get(), c);
    src = Destination;
    w /= 2;
    h /= 2;
  }
}

void WaveletRGB(pfarray R, pfarray G, pfarray B, pfarray Y, pfarray U, pfarray V, uint32_t Width,
                uint32_t Height, uint32_t Stride, uint32_t FullHeight, uint32_t Depth) {
  if (!R || !G || !B || !Y || !U || !V || !BlockFits(Width, Height, Stride, FullHeight)) return;
  const size_t n = static_cast<size_t>(Stride) * FullHeight;
  for (size_t i = 0; i < n; ++i) {
    double r = R[i], g = G[i], b = B[i];
    hwl_codec::ColourForward(r, g, b);
    Y[i] = r;
    U[i] = g;
    V[i] = b;
  }
  WaveletGS(Y, Y, Width, Height, Stride, FullHeight, Depth);
  WaveletGS(U, U, Width, Height, Stride, FullHeight, Depth);
  WaveletGS(V, V, Width, Height, Stride, FullHeight, Depth);
}

void DeWaveletGS(pfarray Source, pfarray Destination, uint32_t Width, uint32_t Height, uint32_t Stride,
                 uint32_t FullHeight, int32_t Depth) {
  if (!Source || !Destination || !BlockFits(Width, Height, Stride, FullHeight)) return;
  const double c = HaarC();
  // The deepest level is inverted first, each in place in Source; the last (level 0) writes the
  // destination. Levels of width or height 0 change nothing.
  const int32_t levels = int32_t(hwl_codec::InverseLevels(Width, Height, Depth));
  const auto work = std::make_unique_for_overwrite<double[]>(static_cast<size_t>(Width) * Height);
  for (int32_t level = levels; level >= 0; --level) {
    const size_t w = static_cast<size_t>(Width) >> level, h = static_cast<size_t>(Height) >> level;
    InverseLevel(Source, level == 0 ? Destination : Source, w, h, Stride, work.get(), c);
  }
}

void DeWaveletRGB(pfarray Y, pfarray U, pfarray V, pfarray R, pfarray G, pfarray B, uint32_t Width,
                  uint32_t Height, uint32_t Stride, uint32_t FullHeight, int32_t Depth) {
  if (!R || !G || !B || !Y || !U || !V || !BlockFits(Width, Height, Stride, FullHeight)) return;
  DeWaveletGS(Y, R, Width, Height, Stride, FullHeight, Depth);
  DeWaveletGS(U, G, Width, Height, Stride, FullHeight, Depth);
  DeWaveletGS(V, B, Width, Height, Stride, FullHeight, Depth);
  // R holds Y, G holds U and B holds V now.
  const size_t n = static_cast<size_t>(Stride) * FullHeight;
  hwl_codec::ColourInverseRows(R, G, B, n);
}

void WaveletQuantGS(pfarray Coefficients, piarray Quantised, uint32_t Width, uint32_t Height, uint32_t Depth,
                    uint8_t QuantBits, pfarray Table) {
  if (!Coefficients || !Quantised || !Table || Depth > MaxBandDepth) return;
  if (Width == 0 || Height == 0 || Width > 3000 || Height > 3000) return;
  // Bit widths above 31 cannot be held by the quantised integers.
  const uint32_t qb = QuantBits > 31 ? 31 : QuantBits;
  const int32_t N = static_cast<int32_t>((1u << qb) - 1u);
  const size_t n = static_cast<size_t>(Width) * Height;
  for (size_t i = 0; i < n; ++i)
    if (!Finite(Coefficients[i])) Coefficients[i] = 0.0;
  ForEachBand(Width, Height, Depth, [&](uint32_t entry, auto region) {
    double mn = 1e8, mx = -1e8;
    region([&](size_t i) {
      const double v = Coefficients[i];
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    });
    const double f = BandFactor(mn, mx, N);
    region([&](size_t i) { Quantised[i] = QuantRound(Coefficients[i], f, N); });
    Table[entry] = f;
  });
}

void WaveletQuantRGB(pfarray Y, pfarray U, pfarray V, piarray QY, piarray QU, piarray QV, uint32_t Width,
                     uint32_t Height, uint32_t Depth, uint8_t QuantBitsY, uint8_t QuantBitsU, uint8_t QuantBitsV,
                     pfarray TableY, pfarray TableU, pfarray TableV) {
  WaveletQuantGS(Y, QY, Width, Height, Depth, QuantBitsY, TableY);
  WaveletQuantGS(U, QU, Width, Height, Depth, QuantBitsU, TableU);
  WaveletQuantGS(V, QV, Width, Height, Depth, QuantBitsV, TableV);
}

void DeWaveletQuantGS(piarray Quantised, pfarray Coefficients, int32_t Width, int32_t Height, int32_t Depth,
                      pfarray Table) {
  if (!Quantised || !Coefficients || !Table || Width <= 0 || Height <= 0 || Depth < 0 ||
      static_cast<uint32_t>(Depth) > MaxBandDepth)
    return;
  const uint32_t w = static_cast<uint32_t>(Width), h = static_cast<uint32_t>(Height);
  ForEachBand(w, h, static_cast<uint32_t>(Depth), [&](uint32_t entry, auto region) {
    const double f = Table[entry];
    const double s = hwl_codec::BandScale(f);
    region([&](size_t i) { Coefficients[i] = static_cast<double>(static_cast<ext>(Quantised[i]) * s); });
  });
}

void DeWaveletQuantRGB(piarray QY, piarray QU, piarray QV, pfarray Y, pfarray U, pfarray V, int32_t Width,
                       int32_t Height, int32_t Depth, pfarray TableY, pfarray TableU, pfarray TableV) {
  DeWaveletQuantGS(QY, Y, Width, Height, Depth, TableY);
  DeWaveletQuantGS(QU, U, Width, Height, Depth, TableU);
  DeWaveletQuantGS(QV, V, Width, Height, Depth, TableV);
}

uint32_t WaveletZeroOutGS(pfarray Coefficients, double Eps, uint8_t /*Bits*/, uint32_t Width, uint32_t Height,
                          uint32_t Depth) {
  if (!Coefficients) return 0;
  const uint32_t rows = Shr(Height, Depth + 1ull), from = Shr(Width, Depth + 1ull);
  uint32_t count = 0;
  for (uint32_t y = 0; y < rows; ++y) {
    double* row = Coefficients + static_cast<size_t>(y) * Width;
    for (uint32_t x = from; x < Width; ++x) {
      const double v = row[x];
      if (!Finite(v)) {
        row[x] = 0.0;
      } else if (v != 0.0 && std::fabs(v) <= Eps) {
        row[x] = 0.0;
        ++count;
      }
    }
  }
  return count;
}

uint32_t WaveletCountZerosGS(piarray Quantised, uint32_t Width, uint32_t Height, uint32_t /*Depth*/) {
  if (!Quantised) return 0;
  const size_t n = static_cast<size_t>(Width) * Height;
  uint32_t count = 0;
  for (size_t i = 0; i < n; ++i)
    if (Quantised[i] == 0) ++count;
  return count;
}
