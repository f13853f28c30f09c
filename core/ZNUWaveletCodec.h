#pragma once
// The HWL coder's fast paths, shared by the kernels, the image readers and TWavelet. They compute
// exactly what the plane-by-plane kernels of ZNUWaveFuncs compute (the same extended-precision
// expressions in the same order), but stream rows instead of keeping whole intermediate planes,
// and split every pass into row bands that run on several threads.
//
// Nothing here keeps a thread running: each pass starts its threads and joins them before it
// returns.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace hwl_codec {

using ext = long double;

// Runs Band(begin, end) over [0, Count) split into contiguous bands, on up to WorkerCount() threads
// (the caller's thread takes the first band). Bands hold at least MinPerBand items (one band when
// Count is smaller). Returns when every band is done; an exception thrown by a band is rethrown
// here after all threads have been joined.
void ParallelBands(size_t Count, size_t MinPerBand, const std::function<void(size_t, size_t)>& Band);
// Threads a pass may use: the machine's hardware threads, at most 16, or the limit set.
size_t WorkerCount();
// Limits the threads of every pass (0: as many as the machine has). For measurements.
void SetWorkerLimit(size_t Threads);

// The Haar constant 1 / sqrt(2), held as a double.
double HaarC();

// x shr n for any n (a shift by the full width or more gives 0).
inline uint32_t Shr(uint32_t x, uint64_t n) { return n >= 32 ? 0 : x >> n; }

// An array of doubles that is not cleared when it is made or grown: every user writes an entry
// before it reads it. It keeps its memory between uses; large arrays are mapped from the system
// directly, so that releasing one gives its memory back at once.
class TScratch {
 public:
  TScratch() = default;
  TScratch(TScratch&& o) noexcept : FData(o.FData), FSize(o.FSize), FMapped(o.FMapped) {
    o.FData = nullptr;
    o.FSize = 0;
  }
  TScratch& operator=(TScratch&& o) noexcept {
    if (this != &o) {
      Release();
      std::swap(FData, o.FData);
      std::swap(FSize, o.FSize);
      std::swap(FMapped, o.FMapped);
    }
    return *this;
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  ~TScratch() { Release(); }

  double* Get(size_t n);
  void Release();
  size_t Size() const { return FSize; }

 private:
  double* FData = nullptr;
  size_t FSize = 0;
  bool FMapped = false;
};

// Forward transform, one level, of the w × h block of Src (row length Stride) into Dst through the
// work plane T (w × h doubles). Src may be Dst.
void ForwardLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c);
// Inverse transform, one level, of the w × h block of Src into Dst through T (w × h). Src may be Dst.
void InverseLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c);
// The same for Planes planes of one size at once, each with its own work plane.
void ForwardLevels(int Planes, const double* const Src[], double* const Dst[], size_t w, size_t h, size_t Stride,
                   double* const T[], double c);
void InverseLevels(int Planes, const double* const Src[], double* const Dst[], size_t w, size_t h, size_t Stride,
                   double* const T[], double c);

// The number of levels below level 0 that the inverse of a Width × Height plane of depth Depth runs.
uint32_t InverseLevels(uint32_t Width, uint32_t Height, int64_t Depth);

// R, G, B to Y, U, V in place.
inline void ColourForward(double& r, double& g, double& b) {
  const ext R = r, G = g, B = b;
  const double y = static_cast<double>(0.3L * R + 0.59L * G + 0.11L * B);
  const double u = static_cast<double>((B - y) * 0.493L);
  const double v = static_cast<double>((R - y) * 0.877L);
  r = y;
  g = u;
  b = v;
}

// Y, U, V rows to R, G, B in place.
inline void ColourInverseRows(double* p0, double* p1, double* p2, size_t w) {
  for (size_t x = 0; x < w; ++x) {
    const ext y = p0[x], u = p1[x], v = p2[x];
    const double r = static_cast<double>(y + 1.140251L * v);
    const double b = static_cast<double>(y + 2.028398L * u);
    const double g = static_cast<double>((y - 0.3L * r - 0.11L * b) * 1.694915L);
    p0[x] = r;
    p1[x] = g;
    p2[x] = b;
  }
}

// Band scales of a quantisation table: 0 for a factor of 0, else 1 / factor.
inline double BandScale(double f) { return f == 0.0 ? 0.0 : static_cast<double>(1.0L / f); }

// The quantiser's factor of a band whose values lie in [mn, mx] (mn = 1e8, mx = -1e8 before any
// value): 0 when both are 0, else N over the larger magnitude.
double BandFactor(double mn, double mx, int32_t N);

// round(v × f) to nearest, halves to even, as an integer of magnitude at most N. A band's factor
// keeps every product within N already; the bound only matters for factors that overflowed
// (bands of denormal values), which would otherwise give infinities and NaNs.
inline int32_t QuantRoundExtended(double v, double f, int32_t N) {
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

// The same result, mostly without extended arithmetic: the double product h = round(v × f) lies
// within half a unit of its last place (at most 2^-22 below 2^31) of the exact product, and the
// extended product within 2^-33. Unless h is within 2^-20 of a half-integer, both therefore lie on
// the same side of it and round to the integer nearest to h; only such near-ties (and NaN) take the
// extended path.
inline int32_t QuantRound(double v, double f, int32_t N) {
  const double h = v * f;
  if (h >= N) return N;
  if (h <= -N) return -N;
  if (!(h == h)) return QuantRoundExtended(v, f, N);
  // |h| < 2^31: adding and taking away 1.5 × 2^52 rounds it to an integer.
  const double magic = 0x1.8p52;
  const double r = (h + magic) - magic;
  const double d = h - r;
  if (std::fabs(std::fabs(d) - 0.5) <= 0x1p-20) return QuantRoundExtended(v, f, N);
  return static_cast<int32_t>(r);
}

// Where the inverse's rows go: Rows(y, planes) gets row y of every plane (w samples each; after the
// colour inverse for three planes: R, G, B). It is called from several threads at once, for
// different rows.
using TRowSink = std::function<void(size_t y, const double* const* rows)>;

// Work memory of the passes, kept between frames.
struct TWorkspace {
  TScratch Inner[3];  // the dequantised and inverted deeper levels of each plane
  TScratch Work[3];   // work planes of the deeper levels
  TScratch Coefficients[3];
  TScratch Samples[3];  // the coder's sample planes (R, G, B or grey), between the steps of a decode
};

// Dequantises and inverts Planes (1 or 3) quantised planes of Width × Height coefficients with
// transform depth Depth and their tables (Depth + 2 entries); three planes then go through the
// inverse colour transform. Every row y < Height is handed to Sink once. The quantised values must
// be below 2^11 in magnitude (the readers and the quantiser make at most 255), so that the
// dequantised products are exact before their rounding to double.
void InvertPlanes(int Planes, const int16_t* const Q[3], const double* const Tables[3], uint32_t Width,
                  uint32_t Height, uint32_t Depth, TWorkspace& Work, const TRowSink& Sink);

// Codes a picture: the colour transform (three planes) or the grey samples, the forward transform
// of Depth + 1 levels, the threshold Eps, and the quantiser with the bit widths Qb into Q and the
// tables. Samples(y, r, g, b) writes row y of the source samples (Width values each; grey into
// r). Pictures wider or taller than 3000 are not quantised (Q and the tables are left as they
// are), nor are bit widths above 15, which the 16-bit planes cannot hold (no writer takes them).
using TSampleRows = std::function<void(size_t y, double* r, double* g, double* b)>;
void CodePlanes(int Planes, const TSampleRows& Samples, uint32_t Width, uint32_t Height, uint32_t Depth,
                double Eps, const uint32_t Qb[3], int16_t* const Q[3], double* const Tables[3], TWorkspace& Work);

// The value range of each band of a plane (up to 18 bands), as the quantiser gathers it.
struct TBandRange {
  double mn[18], mx[18];
  TBandRange() {
    std::fill(std::begin(mn), std::end(mn), 1e8);
    std::fill(std::begin(mx), std::end(mx), -1e8);
  }
  void Merge(const TBandRange& o) {
    for (int i = 0; i < 18; ++i) {
      if (o.mn[i] < mn[i]) mn[i] = o.mn[i];
      if (o.mx[i] > mx[i]) mx[i] = o.mx[i];
    }
  }
};

// The decoder's re-encode at depth 0, threshold 0 and 8-bit widths of the sample planes S (Width ×
// Height each; R, G, B for three planes), in place, fed pair by pair: Pair(k) once rows 2k and
// 2k + 1 of the samples are in S (from any thread, for different k), then Finish writes Q and
// the tables. Pictures wider or taller than 3000 are not quantised (not Active: Q and the tables
// are left as they are).
class TRecodeDepth0 {
 public:
  TRecodeDepth0(int Planes, double* const S[3], uint32_t Width, uint32_t Height);
  bool Active() const { return FActive; }
  void Pair(size_t k);
  void Finish(int16_t* const Q[3], double* const Tables[3]);

 private:
  int FPlanes;
  double* FS[3];
  size_t FW, FH;
  bool FActive;
  double FC;
  TBandRange FRange[3];
  std::mutex FLock;
};

// Samples in place: the coder's re-encode at depth 0, threshold 0 and 8-bit widths of the sample
// planes S (Width × Height each; R, G, B for three planes) into Q and the tables. The sample planes
// are overwritten. Pictures wider or taller than 3000 are not quantised (Q and the tables are
// left as they are).
void RecodeSamplesDepth0(int Planes, double* const S[3], uint32_t Width, uint32_t Height, int16_t* const Q[3],
                         double* const Tables[3]);

// The sample of a double: not a number or <= 0 gives 0, >= 255 gives 255, otherwise rounded to
// nearest with halves to even.
inline uint8_t SampleToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  // 0 < v < 255: adding and taking away 2^52 rounds v to an integer in the default rounding mode
  // (to nearest, halves to even), as nearbyint does.
  const double magic = 0x1p52;
  return uint8_t((v + magic) - magic);
}

}  // namespace hwl_codec
