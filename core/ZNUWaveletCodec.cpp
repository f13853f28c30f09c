// The HWL coder's streaming, multi-threaded passes. Every value is computed with the expressions of
// the plane-by-plane kernels (long double intermediates, rounded to double when stored), so the
// output is the same to the bit; only the order in which independent values are computed and the
// memory they pass through differ.
#include "core/ZNUWaveletCodec.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

namespace hwl_codec {

namespace {
std::atomic<size_t> gWorkerLimit{0};
}  // namespace

size_t WorkerCount() {
  static const size_t hardware = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return size_t(std::clamp(n, 1u, 16u));
  }();
  const size_t limit = gWorkerLimit.load(std::memory_order_relaxed);
  return limit ? std::min(limit, hardware) : hardware;
}

void SetWorkerLimit(size_t Threads) { gWorkerLimit.store(Threads, std::memory_order_relaxed); }

void ParallelBands(size_t Count, size_t MinPerBand, const std::function<void(size_t, size_t)>& Band) {
  if (Count == 0) return;
  const size_t per = std::max<size_t>(MinPerBand, 1);
  const size_t most = std::max<size_t>(1, Count / per);
  const size_t threads = std::min(WorkerCount(), most);
  if (threads <= 1) {
    Band(0, Count);
    return;
  }
  // A few bands per thread, taken in turn, so that a thread the system holds back delays little.
  const size_t bands = std::min(most, threads * 4);
  std::atomic<size_t> next{0};
  std::exception_ptr error;
  std::mutex errorLock;
  auto run = [&] {
    for (size_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      try {
        Band(Count * b / bands, Count * (b + 1) / bands);
      } catch (...) {
        std::lock_guard<std::mutex> lock(errorLock);
        if (!error) error = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  } catch (...) {
    // Fewer threads could be started: the bands are shared among those that run.
  }
  run();
  for (std::thread& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

double* TScratch::Get(size_t n) {
  if (n <= FSize) return FData;
  Release();
  // Arrays of 1 MiB and more come straight from the system (and go straight back); address
  // sanitizer builds keep them on the heap, where their bounds are checked.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kMapLarge = false;
#else
  constexpr bool kMapLarge = true;
#endif
  const size_t bytes = n * sizeof(double);
  if (kMapLarge && bytes >= (size_t(1) << 20)) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    FData = static_cast<double*>(p);
    FMapped = true;
  } else {
    FData = new double[n];
    FMapped = false;
  }
  FSize = n;
  return FData;
}

void TScratch::Release() {
  if (!FData) return;
  if (FMapped)
    munmap(FData, FSize * sizeof(double));
  else
    delete[] FData;
  FData = nullptr;
  FSize = 0;
  FMapped = false;
}

double HaarC() { return static_cast<double>(1.0L / std::sqrt(2.0L)); }

namespace {

// Rows of a pass are handed out in bands of at least this many values, so that small planes stay
// on the caller's thread.
constexpr size_t kMinValuesPerBand = 1 << 16;

size_t RowsPerBand(size_t RowLength) { return std::max<size_t>(1, kMinValuesPerBand / std::max<size_t>(RowLength, 1)); }

// The two outputs of pair k of P along one direction (inverse transform): approximation ak and
// detail dk, with the neighbouring approximations a(k-2) .. a(k+2) and details d(k-1), d(k+1). The
// first and last pairs, and every pair with a non-zero detail, are plain; a middle pair whose detail
// is exactly 0 is smoothed towards a neighbour that differs from it.
inline void PlainPair(double ak, double dk, double c, double& o0, double& o1) {
  o0 = static_cast<double>((static_cast<ext>(ak) + dk) * c);
  o1 = static_cast<double>((static_cast<ext>(ak) - dk) * c);
}

// A middle pair (1 <= k <= P - 2) whose detail is 0. akm2 is read only when k >= 2, akp2 only when
// k + 2 < P.
inline void SmoothedPair(size_t k, size_t P, double akm2, double akm1, double ak, double akp1, double akp2,
                         double dkm1, double dkp1, double c, double& o0, double& o1) {
  if (dkm1 == 0.0 && akp1 != ak && (k == P - 2 || akp1 != akp2))
    o0 = static_cast<double>((0.8L * ak + 0.2L * akm1) * c);
  else
    o0 = static_cast<double>(static_cast<ext>(ak) * c);
  if (dkp1 == 0.0 && akm1 != ak && (k == 1 || akm1 != akm2))
    o1 = static_cast<double>((0.8L * ak + 0.2L * akp1) * c);
  else
    o1 = static_cast<double>(static_cast<ext>(ak) * c);
}

// The horizontal inverse step of one row: t holds w2 approximations then w2 details (w values);
// the w outputs go to o (an odd last one is 0).
void InverseRow(const double* t, double* o, size_t w, double c) {
  const size_t P = w / 2;
  const double* a = t;
  const double* d = t + P;
  for (size_t k = 0; k < P; ++k) {
    if (k == 0 || k + 1 == P || d[k] != 0.0) {
      PlainPair(a[k], d[k], c, o[2 * k], o[2 * k + 1]);
    } else {
      SmoothedPair(k, P, k >= 2 ? a[k - 2] : 0.0, a[k - 1], a[k], a[k + 1], k + 2 < P ? a[k + 2] : 0.0, d[k - 1],
                   d[k + 1], c, o[2 * k], o[2 * k + 1]);
    }
  }
  if (w & 1) o[w - 1] = 0.0;
}

// The vertical inverse step of pair k of P for w columns: approximation rows am2 .. ap2 (am2 only
// when k >= 2, ap2 only when k + 2 < P; the neighbours only for middle pairs) and detail rows
// dm1 .. dp1, into the output rows o0 and o1.
void InversePairRows(size_t k, size_t P, size_t w, const double* am2, const double* am1, const double* a0,
                     const double* ap1, const double* ap2, const double* dm1, const double* d0, const double* dp1,
                     double* o0, double* o1, double c) {
  if (k == 0 || k + 1 == P) {
    for (size_t x = 0; x < w; ++x) PlainPair(a0[x], d0[x], c, o0[x], o1[x]);
    return;
  }
  for (size_t x = 0; x < w; ++x) {
    if (d0[x] != 0.0)
      PlainPair(a0[x], d0[x], c, o0[x], o1[x]);
    else
      SmoothedPair(k, P, am2 ? am2[x] : 0.0, am1[x], a0[x], ap1[x], ap2 ? ap2[x] : 0.0, dm1[x], dp1[x], c, o0[x],
                   o1[x]);
  }
}

// The forward row step: w samples into w2 sums then w2 differences (an odd last value becomes 0).
void ForwardRow(const double* s, double* t, size_t w, double c) {
  const size_t w2 = w / 2;
  for (size_t k = 0; k < w2; ++k) {
    const ext a = s[2 * k], b = s[2 * k + 1];
    t[k] = static_cast<double>((a + b) * c);
    t[w2 + k] = static_cast<double>((a - b) * c);
  }
  if (w & 1) t[w - 1] = 0.0;
}

// The forward column step of one pair of rows.
void ForwardColumns(const double* t0, const double* t1, double* top, double* bottom, size_t w, double c) {
  for (size_t x = 0; x < w; ++x) {
    const ext a = t0[x], b = t1[x];
    top[x] = static_cast<double>((a + b) * c);
    bottom[x] = static_cast<double>((a - b) * c);
  }
}

// Calls f(entry, x0, x1) for each band segment of row y of a w × h plane of depth d: the detail
// regions of levels FirstLevel .. d that cover the row, then the approximation region.
template <class F>
inline void ForRowBands(uint32_t w, uint32_t h, uint32_t d, uint32_t y, uint32_t FirstLevel, F f) {
  for (uint32_t l = FirstLevel; l <= d; ++l) {
    if (y >= Shr(h, l)) break;
    const uint32_t x0 = y < Shr(h, l + 1ull) ? Shr(w, l + 1ull) : 0, x1 = Shr(w, l);
    if (x0 < x1) f(l, x0, x1);
  }
  if (y < Shr(h, d + 1ull)) {
    const uint32_t x1 = Shr(w, d + 1ull);
    if (x1 > 0) f(d + 1, 0u, x1);
  }
}

inline void Fold(const double* v, size_t n, double& mn, double& mx) {
  double lo = mn, hi = mx;
  for (size_t i = 0; i < n; ++i) {
    if (v[i] < lo) lo = v[i];
    if (v[i] > hi) hi = v[i];
  }
  mn = lo;
  mx = hi;
}

inline void QuantiseRow(const double* v, int16_t* q, size_t n, double f, int32_t N) {
  for (size_t i = 0; i < n; ++i) q[i] = int16_t(QuantRound(v[i], f, N));
}

inline void ZeroNonFinite(double* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) v[i] = 0.0;
}

}  // namespace

double BandFactor(double mn, double mx, int32_t N) {
  if (mn == 0.0 && mx == 0.0) return 0.0;
  if (std::fabs(mn) <= std::fabs(mx)) return static_cast<double>(static_cast<ext>(N) / std::fabs(mx));
  return static_cast<double>(static_cast<ext>(N) / std::fabs(mn));
}

void ForwardLevels(int Planes, const double* const Src[], double* const Dst[], size_t w, size_t h, size_t Stride,
                   double* const T[], double c) {
  const size_t h2 = h / 2, n = size_t(Planes);
  // Rows into T, then column pairs of T into Dst (Src is read completely first, so it may be Dst).
  // Each pass runs over the rows of every plane at once.
  ParallelBands(n * h, RowsPerBand(w), [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h, y = i % h;
      ForwardRow(Src[p] + y * Stride, T[p] + y * w, w, c);
    }
  });
  ParallelBands(n * h2, RowsPerBand(2 * w), [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h2, k = i % h2;
      ForwardColumns(T[p] + 2 * k * w, T[p] + (2 * k + 1) * w, Dst[p] + k * Stride, Dst[p] + (h2 + k) * Stride, w, c);
    }
  });
  if (h & 1)
    for (size_t p = 0; p < n; ++p) std::fill_n(Dst[p] + (h - 1) * Stride, w, 0.0);
}

void InverseLevels(int Planes, const double* const Src[], double* const Dst[], size_t w, size_t h, size_t Stride,
                   double* const T[], double c) {
  const size_t h2 = h / 2, n = size_t(Planes);
  // Vertical step into T (pair k makes rows 2k and 2k + 1; an odd last row is 0), then every row
  // of T into Dst; each over the rows of every plane at once.
  ParallelBands(n * h2, RowsPerBand(2 * w), [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h2, k = i % h2;
      auto a = [&](size_t j) { return Src[p] + j * Stride; };
      auto d = [&](size_t j) { return Src[p] + (h2 + j) * Stride; };
      const bool middle = k > 0 && k + 1 < h2;
      InversePairRows(k, h2, w, middle && k >= 2 ? a(k - 2) : nullptr, middle ? a(k - 1) : nullptr, a(k),
                      middle ? a(k + 1) : nullptr, middle && k + 2 < h2 ? a(k + 2) : nullptr,
                      middle ? d(k - 1) : nullptr, d(k), middle ? d(k + 1) : nullptr, T[p] + 2 * k * w,
                      T[p] + (2 * k + 1) * w, c);
    }
  });
  if (h & 1)
    for (size_t p = 0; p < n; ++p) std::fill_n(T[p] + (h - 1) * w, w, 0.0);
  ParallelBands(n * h, RowsPerBand(w), [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h, y = i % h;
      InverseRow(T[p] + y * w, Dst[p] + y * Stride, w, c);
    }
  });
}

void ForwardLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c) {
  ForwardLevels(1, &Src, &Dst, w, h, Stride, &T, c);
}

void InverseLevel(const double* Src, double* Dst, size_t w, size_t h, size_t Stride, double* T, double c) {
  InverseLevels(1, &Src, &Dst, w, h, Stride, &T, c);
}

uint32_t InverseLevels(uint32_t Width, uint32_t Height, int64_t Depth) {
  uint32_t levels = 0;
  size_t w = Width, h = Height;
  for (int64_t d = Depth; d > 0 && w / 2 > 0 && h / 2 > 0; --d) {
    ++levels;
    w /= 2;
    h /= 2;
  }
  return levels;
}

void InvertPlanes(int Planes, const int16_t* const Q[3], const double* const Tables[3], uint32_t Width,
                  uint32_t Height, uint32_t Depth, TWorkspace& Work, const TRowSink& Sink) {
  const size_t w = Width, h = Height, w2 = w / 2, h2 = h / 2;
  const double c = HaarC();
  const uint32_t levels = InverseLevels(Width, Height, Depth);
  double s0[3] = {}, sInner[3] = {};
  const double* inner[3] = {};
  for (int p = 0; p < Planes; ++p) {
    s0[p] = BandScale(Tables[p][0]);
    if (Depth == 0) sInner[p] = BandScale(Tables[p][1]);
  }
  // The deeper levels: the top-left w2 × h2 block of each plane holds the bands of levels 1 .. d
  // and the approximation; it is dequantised into a plane of its own and inverted there, all
  // planes side by side.
  if (Depth > 0 && levels > 0) {
    double scale[3][18];
    double* A[3] = {};
    double* T[3] = {};
    for (int p = 0; p < Planes; ++p) {
      for (uint32_t e = 0; e < Depth + 2; ++e) scale[p][e] = BandScale(Tables[p][e]);
      A[p] = Work.Inner[p].Get(w2 * h2);
      T[p] = Work.Work[p].Get(w2 * h2);
      inner[p] = A[p];
    }
    ParallelBands(size_t(Planes) * h2, RowsPerBand(w2), [&](size_t i0, size_t i1) {
      for (size_t i = i0; i < i1; ++i) {
        const size_t p = i / h2, y = i % h2;
        const int16_t* in = Q[p] + y * w;
        double* out = A[p] + y * w2;
        ForRowBands(Width, Height, Depth, uint32_t(y), 1, [&](uint32_t e, uint32_t x0, uint32_t x1) {
          const double s = scale[p][e];
          // |q| < 2^11 and s has 53 significant bits: the product is exact in the extended
          // format, so its one rounding to double gives the double product.
          for (uint32_t x = x0; x < x1; ++x) out[x] = double(in[x]) * s;
        });
      }
    });
    for (uint32_t level = levels; level >= 1; --level)
      InverseLevels(Planes, A, A, w >> level, h >> level, w2, T, c);
    // The work planes are not needed again in this decode.
    for (int p = 0; p < Planes; ++p) Work.Work[p].Release();
  }

  // Level 0, streamed: pair k of every column makes rows 2k and 2k + 1 from approximation rows
  // k - 2 .. k + 2 and detail rows k - 1 .. k + 1, which are dequantised into small rings of rows.
  auto sinkZeroRow = [&](size_t y, std::vector<double>& buf) {
    buf.assign(3 * w, 0.0);
    double* rows[3] = {buf.data(), buf.data() + w, buf.data() + 2 * w};
    if (Planes == 3) ColourInverseRows(rows[0], rows[1], rows[2], w);
    Sink(y, rows);
  };
  ParallelBands(h2, RowsPerBand(4 * w), [&](size_t k0, size_t k1) {
    constexpr int kA = 5, kD = 3;
    std::vector<double> buf(size_t(Planes) * (kA + kD + 4) * w);
    double* ring[3][kA + kD];
    double* vert[3][2];
    double* out[3][2];
    int64_t loaded[3][kA + kD];
    for (int p = 0; p < Planes; ++p) {
      double* base = buf.data() + size_t(p) * (kA + kD + 4) * w;
      for (int i = 0; i < kA + kD; ++i) {
        ring[p][i] = base + size_t(i) * w;
        loaded[p][i] = -1;
      }
      vert[p][0] = base + size_t(kA + kD) * w;
      vert[p][1] = vert[p][0] + w;
      out[p][0] = vert[p][1] + w;
      out[p][1] = out[p][0] + w;
    }
    auto approx = [&](int p, size_t j) -> const double* {
      const int slot = int(j % kA);
      double* row = ring[p][slot];
      if (loaded[p][slot] != int64_t(j)) {
        const int16_t* q = Q[p] + j * w;
        if (inner[p]) {
          std::copy_n(inner[p] + j * w2, w2, row);
        } else {
          const double s = sInner[p];
          for (size_t x = 0; x < w2; ++x) row[x] = double(q[x]) * s;
        }
        const double s = s0[p];
        for (size_t x = w2; x < w; ++x) row[x] = double(q[x]) * s;
        loaded[p][slot] = int64_t(j);
      }
      return row;
    };
    auto detail = [&](int p, size_t j) -> const double* {
      const int slot = kA + int(j % kD);
      double* row = ring[p][slot];
      if (loaded[p][slot] != int64_t(j)) {
        const int16_t* q = Q[p] + (h2 + j) * w;
        const double s = s0[p];
        for (size_t x = 0; x < w; ++x) row[x] = double(q[x]) * s;
        loaded[p][slot] = int64_t(j);
      }
      return row;
    };
    for (size_t k = k0; k < k1; ++k) {
      const bool middle = k > 0 && k + 1 < h2;
      for (int p = 0; p < Planes; ++p) {
        const double* a0 = approx(p, k);
        const double* d0 = detail(p, k);
        const double *am2 = nullptr, *am1 = nullptr, *ap1 = nullptr, *ap2 = nullptr, *dm1 = nullptr,
                     *dp1 = nullptr;
        if (middle) {
          am1 = approx(p, k - 1);
          ap1 = approx(p, k + 1);
          if (k >= 2) am2 = approx(p, k - 2);
          if (k + 2 < h2) ap2 = approx(p, k + 2);
          dm1 = detail(p, k - 1);
          dp1 = detail(p, k + 1);
        }
        InversePairRows(k, h2, w, am2, am1, a0, ap1, ap2, dm1, d0, dp1, vert[p][0], vert[p][1], c);
        InverseRow(vert[p][0], out[p][0], w, c);
        InverseRow(vert[p][1], out[p][1], w, c);
      }
      for (int r = 0; r < 2; ++r) {
        double* rows[3] = {out[0][r], Planes == 3 ? out[1][r] : nullptr, Planes == 3 ? out[2][r] : nullptr};
        if (Planes == 3) ColourInverseRows(rows[0], rows[1], rows[2], w);
        Sink(2 * k + r, rows);
      }
    }
  });
  if (h & 1) {
    std::vector<double> buf;
    sinkZeroRow(h - 1, buf);
  }
}

void CodePlanes(int Planes, const TSampleRows& Samples, uint32_t Width, uint32_t Height, uint32_t Depth,
                double Eps, const uint32_t Qb[3], int16_t* const Q[3], double* const Tables[3], TWorkspace& Work) {
  if (Width == 0 || Height == 0 || Width > 3000 || Height > 3000 || Depth > 16) return;
  for (int p = 0; p < Planes; ++p)
    if (Qb[p] > 15) return;
  const size_t w = Width, h = Height, n = w * h, h2 = h / 2;
  const double c = HaarC();
  double* C[3] = {};
  for (int p = 0; p < Planes; ++p) C[p] = Work.Coefficients[p].Get(n);

  // Level 0, streamed from the source rows: rows 2k and 2k + 1 make coefficient rows k and h2 + k.
  ParallelBands(h2, RowsPerBand(4 * w), [&](size_t k0, size_t k1) {
    std::vector<double> buf(size_t(Planes) * 4 * w);
    double* s[3][2];
    double* t[3][2];
    for (int p = 0; p < Planes; ++p) {
      s[p][0] = buf.data() + size_t(p) * 4 * w;
      s[p][1] = s[p][0] + w;
      t[p][0] = s[p][1] + w;
      t[p][1] = t[p][0] + w;
    }
    for (size_t k = k0; k < k1; ++k) {
      for (int r = 0; r < 2; ++r) {
        Samples(2 * k + r, s[0][r], Planes == 3 ? s[1][r] : nullptr, Planes == 3 ? s[2][r] : nullptr);
        if (Planes == 3)
          for (size_t x = 0; x < w; ++x) ColourForward(s[0][r][x], s[1][r][x], s[2][r][x]);
        for (int p = 0; p < Planes; ++p) ForwardRow(s[p][r], t[p][r], w, c);
      }
      for (int p = 0; p < Planes; ++p) ForwardColumns(t[p][0], t[p][1], C[p] + k * w, C[p] + (h2 + k) * w, w, c);
    }
  });
  if (h & 1)
    for (int p = 0; p < Planes; ++p) std::fill_n(C[p] + (h - 1) * w, w, 0.0);

  // The deeper levels in place on the top-left block, all planes side by side.
  if (Depth > 0 && w / 2 > 0 && h / 2 > 0) {
    double* T[3] = {};
    for (int p = 0; p < Planes; ++p) T[p] = Work.Work[p].Get((w / 2) * (h / 2));
    for (uint32_t level = 1; level <= Depth; ++level) {
      const size_t wl = w >> level, hl = h >> level;
      if (wl == 0 || hl == 0) break;
      ForwardLevels(Planes, C, C, wl, hl, w, T, c);
    }
  }

  // Threshold, then the quantiser: every band's range, then its values; each over the rows of
  // every plane at once.
  const uint32_t zeroRows = Shr(Height, Depth + 1ull), zeroFrom = Shr(Width, Depth + 1ull);
  TBandRange range[3];
  std::mutex rangeLock;
  ParallelBands(size_t(Planes) * h, RowsPerBand(w), [&](size_t i0, size_t i1) {
    TBandRange local[3];
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h, y = i % h;
      double* row = C[p] + y * w;
      if (y < zeroRows)
        for (size_t x = zeroFrom; x < w; ++x) {
          const double e = row[x];
          if (!std::isfinite(e) || (e != 0.0 && std::fabs(e) <= Eps)) row[x] = 0.0;
        }
      ZeroNonFinite(row, w);
      ForRowBands(Width, Height, Depth, uint32_t(y), 0, [&](uint32_t e, uint32_t x0, uint32_t x1) {
        Fold(row + x0, x1 - x0, local[p].mn[e], local[p].mx[e]);
      });
    }
    std::lock_guard<std::mutex> lock(rangeLock);
    for (int p = 0; p < Planes; ++p) range[p].Merge(local[p]);
  });
  double f[3][18];
  int32_t N[3];
  for (int p = 0; p < Planes; ++p) {
    const uint32_t qb = Qb[p] > 31 ? 31 : Qb[p];
    N[p] = static_cast<int32_t>((1u << qb) - 1u);
    for (uint32_t e = 0; e < Depth + 2; ++e) f[p][e] = BandFactor(range[p].mn[e], range[p].mx[e], N[p]);
  }
  ParallelBands(size_t(Planes) * h, RowsPerBand(w), [&](size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t p = i / h, y = i % h;
      ForRowBands(Width, Height, Depth, uint32_t(y), 0, [&](uint32_t e, uint32_t x0, uint32_t x1) {
        QuantiseRow(C[p] + y * w + x0, Q[p] + y * w + x0, x1 - x0, f[p][e], N[p]);
      });
    }
  });
  for (int p = 0; p < Planes; ++p)
    for (uint32_t e = 0; e < Depth + 2; ++e) Tables[p][e] = f[p][e];
}

TRecodeDepth0::TRecodeDepth0(int Planes, double* const S[3], uint32_t Width, uint32_t Height)
    : FPlanes(Planes), FW(Width), FH(Height), FC(HaarC()) {
  for (int p = 0; p < 3; ++p) FS[p] = p < Planes ? S[p] : nullptr;
  FActive = Width > 0 && Height > 0 && Width <= 3000 && Height <= 3000;
}

void TRecodeDepth0::Pair(size_t k) {
  if (!FActive) return;
  const size_t w = FW, w2 = w / 2;
  // Rows 2k and 2k + 1 of the samples become coefficient rows k and h2 + k, stored in place of
  // the samples (row slot 2k holds coefficient row k, slot 2k + 1 row h2 + k). Band 1 is the
  // approximation (x < w2 in rows k < h2), band 0 the rest.
  thread_local std::vector<double> buf;
  buf.resize(size_t(FPlanes) * 2 * w);
  double* row[3][2];
  for (int p = 0; p < FPlanes; ++p) {
    row[p][0] = FS[p] + 2 * k * w;
    row[p][1] = row[p][0] + w;
  }
  for (int r = 0; r < 2; ++r) {
    if (FPlanes == 3)
      for (size_t x = 0; x < w; ++x) ColourForward(row[0][r][x], row[1][r][x], row[2][r][x]);
    for (int p = 0; p < FPlanes; ++p) ForwardRow(row[p][r], buf.data() + (size_t(p) * 2 + r) * w, w, FC);
  }
  TBandRange local[3];
  for (int p = 0; p < FPlanes; ++p) {
    double* top = row[p][0];
    double* bottom = row[p][1];
    ForwardColumns(buf.data() + size_t(p) * 2 * w, buf.data() + (size_t(p) * 2 + 1) * w, top, bottom, w, FC);
    ZeroNonFinite(top, w);
    ZeroNonFinite(bottom, w);
    Fold(top, w2, local[p].mn[1], local[p].mx[1]);
    Fold(top + w2, w - w2, local[p].mn[0], local[p].mx[0]);
    Fold(bottom, w, local[p].mn[0], local[p].mx[0]);
  }
  std::lock_guard<std::mutex> lock(FLock);
  for (int p = 0; p < FPlanes; ++p) FRange[p].Merge(local[p]);
}

void TRecodeDepth0::Finish(int16_t* const Q[3], double* const Tables[3]) {
  if (!FActive) return;
  const size_t w = FW, h = FH, w2 = w / 2, h2 = h / 2;
  double* const* S = FS;
  // An odd last row stays in its slot, as zeros.
  if (h & 1)
    for (int p = 0; p < FPlanes; ++p) {
      std::fill_n(S[p] + (h - 1) * w, w, 0.0);
      const double zero = 0.0;
      Fold(&zero, 1, FRange[p].mn[0], FRange[p].mx[0]);
    }
  // The quantiser at 8 bits.
  constexpr int32_t N = 255;
  double f[3][2];
  for (int p = 0; p < FPlanes; ++p)
    for (int e = 0; e < 2; ++e) f[p][e] = BandFactor(FRange[p].mn[e], FRange[p].mx[e], N);
  ParallelBands(h, RowsPerBand(w * size_t(FPlanes)), [&](size_t r0, size_t r1) {
    for (size_t r = r0; r < r1; ++r) {
      const bool paired = r < 2 * h2;
      const size_t j = !paired ? r : (r & 1) ? h2 + r / 2 : r / 2;
      for (int p = 0; p < FPlanes; ++p) {
        const double* v = S[p] + r * w;
        int16_t* q = Q[p] + j * w;
        if (j < h2) {
          QuantiseRow(v, q, w2, f[p][1], N);
          QuantiseRow(v + w2, q + w2, w - w2, f[p][0], N);
        } else {
          QuantiseRow(v, q, w, f[p][0], N);
        }
      }
    }
  });
  for (int p = 0; p < FPlanes; ++p) {
    Tables[p][0] = f[p][0];
    Tables[p][1] = f[p][1];
  }
}

void RecodeSamplesDepth0(int Planes, double* const S[3], uint32_t Width, uint32_t Height, int16_t* const Q[3],
                         double* const Tables[3]) {
  TRecodeDepth0 recode(Planes, S, Width, Height);
  if (!recode.Active()) return;
  ParallelBands(Height / 2, RowsPerBand(4 * size_t(Width)), [&](size_t k0, size_t k1) {
    for (size_t k = k0; k < k1; ++k) recode.Pair(k);
  });
  recode.Finish(Q, Tables);
}

}  // namespace hwl_codec
