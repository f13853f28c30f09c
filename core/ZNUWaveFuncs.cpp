// The transform, colour transform, quantiser and threshold of the HWL codec.
//
// Every sum and product is formed in long double (the x86-64 extended format) and rounded to double
// only when it is stored, and every rounding to an integer is to nearest with halves to even.
#include "core/ZNUWaveFuncs.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

namespace {

using ext = long double;

// x shr n for any n (a shift by the full width or more gives 0).
inline uint32_t Shr(uint32_t x, uint64_t n) { return n >= 32 ? 0 : x >> n; }

// Band tables have Depth + 2 entries; beyond this depth every band but level 0's is empty and no
// table of that size exists, so the quantiser and dequantiser refuse such depths.
constexpr uint32_t MaxBandDepth = 30;

// The Haar constant 1 / sqrt(2), held as a double.
inline double HaarC() { return static_cast<double>(1.0L / std::sqrt(2.0L)); }

inline bool Finite(double v) { return std::isfinite(v); }

// Forward transform of one level: the w × h block of Src (row length Stride) into Dst, through the
// caller's work plane T of at least w × h doubles. Src and Dst may be the same array: Src is read
// completely before Dst is written.
void ForwardLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c) {
  const size_t w2 = w / 2, h2 = h / 2;
  // Rows: sums to the left half, differences to the right half; an odd last column is left out of
  // the pairs and becomes 0.
  for (size_t y = 0; y < h; ++y) {
    const double* s = Src + y * Stride;
    double* t = T + y * w;
    for (size_t k = 0; k < w2; ++k) {
      const ext a = s[2 * k], b = s[2 * k + 1];
      t[k] = static_cast<double>((a + b) * c);
      t[w2 + k] = static_cast<double>((a - b) * c);
    }
    if (w & 1) t[w - 1] = 0.0;
  }
  // Columns: sums to the top half, differences to the bottom half; an odd last row becomes 0.
  for (size_t k = 0; k < h2; ++k) {
    const double* t0 = T + (2 * k) * w;
    const double* t1 = t0 + w;
    double* top = Dst + k * Stride;
    double* bottom = Dst + (h2 + k) * Stride;
    for (size_t x = 0; x < w; ++x) {
      const ext a = t0[x], b = t1[x];
      top[x] = static_cast<double>((a + b) * c);
      bottom[x] = static_cast<double>((a - b) * c);
    }
  }
  if (h & 1) {
    double* last = Dst + (h - 1) * Stride;
    for (size_t x = 0; x < w; ++x) last[x] = 0.0;
  }
}

// One pair k of P of the inverse in one direction: approximation ak and detail dk, with the
// neighbouring approximations a(k-2) .. a(k+2) and details d(k-1), d(k+1) where they exist. The
// first and last pairs, and every pair with a non-zero detail, are plain; a middle pair whose
// detail is exactly 0 is smoothed towards a neighbour that differs from it.
struct TPairInput {
  double akm2, akm1, ak, akp1, akp2;
  double dkm1, dk, dkp1;
};

inline void InversePair(size_t k, size_t P, const TPairInput& p, double c, double& o0, double& o1) {
  if (k == 0 || k + 1 == P || p.dk != 0.0) {
    o0 = static_cast<double>((static_cast<ext>(p.ak) + p.dk) * c);
    o1 = static_cast<double>((static_cast<ext>(p.ak) - p.dk) * c);
    return;
  }
  if (p.dkm1 == 0.0 && p.akp1 != p.ak && (k == P - 2 || p.akp1 != p.akp2))
    o0 = static_cast<double>((0.8L * p.ak + 0.2L * p.akm1) * c);
  else
    o0 = static_cast<double>(static_cast<ext>(p.ak) * c);
  if (p.dkp1 == 0.0 && p.akm1 != p.ak && (k == 1 || p.akm1 != p.akm2))
    o1 = static_cast<double>((0.8L * p.ak + 0.2L * p.akp1) * c);
  else
    o1 = static_cast<double>(static_cast<ext>(p.ak) * c);
}

// The pair input at position k of a line whose approximations and details are a(k) and d(k).
template <class A, class D>
inline TPairInput PairAt(size_t k, size_t P, A a, D d) {
  TPairInput p;
  p.ak = a(k);
  p.dk = d(k);
  if (k == 0 || k + 1 == P || p.dk != 0.0) return p;  // a plain pair needs nothing more
  p.akm1 = a(k - 1);
  p.akp1 = a(k + 1);
  p.dkm1 = d(k - 1);
  p.dkp1 = d(k + 1);
  p.akm2 = k >= 2 ? a(k - 2) : 0.0;
  p.akp2 = k + 2 < P ? a(k + 2) : 0.0;
  return p;
}

// Inverse of one level: the w × h block of Src into Dst through the work plane T (w × h).
void InverseLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c) {
  const size_t w2 = w / 2, h2 = h / 2;
  // Vertical step, Src to T: pair k of every column makes rows 2k and 2k + 1. The rows are walked
  // pair by pair so that memory is read along rows. An odd last row becomes 0.
  for (size_t k = 0; k < h2; ++k) {
    double* out0 = T + (2 * k) * w;
    double* out1 = out0 + w;
    for (size_t x = 0; x < w; ++x) {
      const TPairInput p = PairAt(
          k, h2, [&](size_t j) { return Src[j * Stride + x]; }, [&](size_t j) { return Src[(h2 + j) * Stride + x]; });
      InversePair(k, h2, p, c, out0[x], out1[x]);
    }
  }
  if (h & 1)
    for (size_t x = 0; x < w; ++x) T[(h - 1) * w + x] = 0.0;
  // Horizontal step, T to Dst, row by row; an odd last column becomes 0.
  for (size_t y = 0; y < h; ++y) {
    const double* t = T + y * w;
    double* o = Dst + y * Stride;
    for (size_t k = 0; k < w2; ++k) {
      const TPairInput p = PairAt(k, w2, [&](size_t j) { return t[j]; }, [&](size_t j) { return t[w2 + j]; });
      InversePair(k, w2, p, c, o[2 * k], o[2 * k + 1]);
    }
    if (w & 1) o[w - 1] = 0.0;
  }
}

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

// round(v × f) to nearest, halves to even, as an integer of magnitude at most N. A band's factor
// keeps every product within N already; the bound only matters for factors that overflowed
// (bands of denormal values), which would otherwise give infinities and NaNs.
inline int32_t QuantRound(double v, double f, int32_t N) {
  const ext p = static_cast<ext>(v) * f;
  if (!(p == p)) return 0;
  if (p >= N) return N;
  if (p <= -N) return -N;
  // |p| < 2^31 here: adding and taking away 1.5 × 2^63 leaves p rounded to an integer in the
  // extended format's 64-bit significand, to nearest with halves to even (the default rounding
  // mode, as nearbyint uses), without the cost of saving the floating-point environment.
  const ext magic = 0x1.8p63L;
  return static_cast<int32_t>((p + magic) - magic);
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
    const ext r = R[i], g = G[i], b = B[i];
    const double y = static_cast<double>(0.3L * r + 0.59L * g + 0.11L * b);
    const double u = static_cast<double>((b - y) * 0.493L);
    const double v = static_cast<double>((r - y) * 0.877L);
    Y[i] = y;
    U[i] = u;
    V[i] = v;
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
  int32_t levels = 0;
  {
    size_t w = Width, h = Height;
    for (int64_t d = Depth; d > 0 && w / 2 > 0 && h / 2 > 0; --d) {
      ++levels;
      w /= 2;
      h /= 2;
    }
  }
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
  for (size_t i = 0; i < n; ++i) {
    const ext y = R[i], u = G[i], v = B[i];
    const double r = static_cast<double>(y + 1.140251L * v);
    const double b = static_cast<double>(y + 2.028398L * u);
    const double g = static_cast<double>((y - 0.3L * r - 0.11L * b) * 1.694915L);
    R[i] = r;
    G[i] = g;
    B[i] = b;
  }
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
    double f;
    if (mn == 0.0 && mx == 0.0)
      f = 0.0;
    else if (std::fabs(mn) <= std::fabs(mx))
      f = static_cast<double>(static_cast<ext>(N) / std::fabs(mx));
    else
      f = static_cast<double>(static_cast<ext>(N) / std::fabs(mn));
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
    const double s = f == 0.0 ? 0.0 : static_cast<double>(1.0L / f);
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
