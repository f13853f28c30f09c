// The wavelet transform, colour transform, quantiser and threshold of the HWL codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "core/ZNUWaveletCodec.h"
#include "tests/core/WaveletTestSupport.h"

namespace {

using Plane = std::vector<double>;
using QPlane = std::vector<int32_t>;

TEST(WaveletKernels, TwoByTwoForwardTransform) {
  Plane p = {10, 20, 30, 40};
  Plane out(4);
  WaveletGS(p.data(), out.data(), 2, 2, 2, 2, 0);
  // Rows give 21.2132, -7.0711 / 49.4975, -7.0711; columns then give 50, -10 / -20, 0.
  EXPECT_NEAR(out[0], 50.0, 1e-12);
  EXPECT_NEAR(out[1], -10.0, 1e-12);
  EXPECT_NEAR(out[2], -20.0, 1e-12);
  EXPECT_EQ(out[3], 0.0);
  // The source is untouched when the destination differs.
  EXPECT_EQ(p, (Plane{10, 20, 30, 40}));
  // In place gives the same.
  WaveletGS(p.data(), p.data(), 2, 2, 2, 2, 0);
  EXPECT_EQ(p, out);
}

TEST(WaveletKernels, OddLastColumnAndRowBecomeZero) {
  // 5 × 3: the last column and the last row are left out of the pairs.
  Plane p(15);
  for (int i = 0; i < 15; ++i) p[i] = 1 + i;
  WaveletGS(p.data(), p.data(), 5, 3, 5, 3, 0);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(p[y * 5 + 4], 0.0) << y;
  for (int x = 0; x < 5; ++x) EXPECT_EQ(p[2 * 5 + x], 0.0) << x;
  EXPECT_NE(p[0], 0.0);
}

TEST(WaveletKernels, DeeperLevelsWorkOnTheApproximationBand) {
  // A constant 8 × 8 plane of 1: each level multiplies the approximation by 2 and leaves zero
  // details, so with depth 2 only the top-left value (1 × 2³ = 8) is non-zero.
  Plane p(64, 1.0);
  WaveletGS(p.data(), p.data(), 8, 8, 8, 8, 2);
  EXPECT_NEAR(p[0], 8.0, 1e-12);
  for (int i = 1; i < 64; ++i) EXPECT_NEAR(p[i], 0.0, 1e-12) << i;
}

TEST(WaveletKernels, InverseReproducesTheInputWhenEveryDetailIsNonZero) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(0, 255);
  for (uint32_t depth : {0u, 1u, 2u}) {
    const uint32_t w = 32, h = 24;  // every level even: 32 × 24, 16 × 12, 8 × 6
    Plane src(w * h);
    for (double& v : src) v = dist(rng);
    Plane coef(w * h), back(w * h);
    WaveletGS(src.data(), coef.data(), w, h, w, h, depth);
    // Random samples give non-zero details everywhere.
    Plane work = coef;
    DeWaveletGS(work.data(), back.data(), w, h, w, h, static_cast<int32_t>(depth));
    for (uint32_t i = 0; i < w * h; ++i) EXPECT_NEAR(back[i], src[i], 1e-9) << "depth " << depth << " i " << i;
  }
}

TEST(WaveletKernels, ZeroMiddleDetailsAreSmoothed) {
  // One row of 8 values, 1 × 8 is too small in height; use 8 × 2 whose vertical step has only one
  // pair (plain), so the horizontal step shows the rule alone. Approximations 2, 4, 6, 8 (times
  // sqrt 2 after the vertical step), all details 0.
  // 1 / sqrt 2 rounded once to double (plain double arithmetic would give one unit less).
  const double c = 0x1.6a09e667f3bcdp-1;
  // Coefficients of a plane whose rows are identical: vertical detail 0, approximation a * sqrt 2.
  Plane coef(16, 0.0);
  const double a[4] = {2, 4, 6, 8};
  for (int k = 0; k < 4; ++k) coef[k] = a[k];  // row 0: approximations; rows of details stay 0
  Plane out(16);
  Plane work = coef;
  DeWaveletGS(work.data(), out.data(), 8, 2, 8, 2, 0);
  // Vertical step: T row 0 = T row 1 = a * c (detail 0, single pair, plain).
  // Horizontal step on t = a * c with P = 4 pairs: pairs 0 and 3 plain, pairs 1 and 2 smoothed.
  std::vector<double> t(4);
  for (int k = 0; k < 4; ++k) t[k] = static_cast<double>(static_cast<long double>(a[k]) * c);
  auto cc = static_cast<long double>(c);
  std::vector<double> expect(8);
  expect[0] = static_cast<double>(t[0] * cc);
  expect[1] = static_cast<double>(t[0] * cc);
  // k = 1: first output needs d0 = 0, a2 != a1, a2 != a3: smoothed towards a0.
  expect[2] = static_cast<double>((0.8L * t[1] + 0.2L * t[0]) * cc);
  // second output needs d2 = 0, a0 != a1 and k = 1: smoothed towards a2.
  expect[3] = static_cast<double>((0.8L * t[1] + 0.2L * t[2]) * cc);
  // k = 2 = P - 2: first output needs d1 = 0, a3 != a2: smoothed towards a1.
  expect[4] = static_cast<double>((0.8L * t[2] + 0.2L * t[1]) * cc);
  // second output needs d3 = 0, a1 != a2, a1 != a0: smoothed towards a3.
  expect[5] = static_cast<double>((0.8L * t[2] + 0.2L * t[3]) * cc);
  expect[6] = static_cast<double>(t[3] * cc);
  expect[7] = static_cast<double>(t[3] * cc);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(out[row * 8 + x], expect[x]) << row << "," << x;
}

TEST(WaveletKernels, SmoothingNeedsDifferingNeighbours) {
  // Equal neighbours keep the plain value a * c on both outputs of a middle pair.
  Plane coef(16, 0.0);
  const double a[4] = {5, 5, 5, 5};
  for (int k = 0; k < 4; ++k) coef[k] = a[k];
  Plane out(16);
  DeWaveletGS(coef.data(), out.data(), 8, 2, 8, 2, 0);
  const double first = out[0];
  for (int x = 0; x < 8; ++x) EXPECT_EQ(out[x], first) << x;
  // A non-zero detail in a neighbour blocks the smoothing on that side.
  Plane coef2(16, 0.0);
  const double b[4] = {2, 4, 6, 8};
  for (int k = 0; k < 4; ++k) coef2[k] = b[k];
  coef2[4] = 1.0;  // detail of pair 0 (row 0, column w2 + 0)
  Plane out2(16);
  DeWaveletGS(coef2.data(), out2.data(), 8, 2, 8, 2, 0);
  Plane coef3(16, 0.0);
  for (int k = 0; k < 4; ++k) coef3[k] = b[k];
  Plane out3(16);
  DeWaveletGS(coef3.data(), out3.data(), 8, 2, 8, 2, 0);
  // Pair 1's first output is plain now (d0 != 0), its second output still smoothed.
  EXPECT_NE(out2[2], out3[2]);
  EXPECT_EQ(out2[3], out3[3]);
}

TEST(WaveletKernels, GreyPixelThroughTheColourTransform) {
  Plane r(4, 128), g(4, 128), b(4, 128), y(4), u(4), v(4);
  WaveletRGB(r.data(), g.data(), b.data(), y.data(), u.data(), v.data(), 2, 2, 2, 2, 0);
  // Y = 128 everywhere gives the approximation 256 and zero details; U = V = 0.
  EXPECT_NEAR(y[0], 256.0, 1e-9);
  for (int i = 1; i < 4; ++i) EXPECT_NEAR(y[i], 0.0, 1e-9);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(u[i], 0.0, 1e-12);
    EXPECT_NEAR(v[i], 0.0, 1e-12);
  }
  Plane R(4), G(4), B(4);
  DeWaveletRGB(y.data(), u.data(), v.data(), R.data(), G.data(), B.data(), 2, 2, 2, 2, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(R[i], 128.0, 1e-9);
    EXPECT_NEAR(B[i], 128.0, 1e-9);
    // (128 - 38.4 - 14.08) × 1.694915 = 127.99998: the rounded inverse constants are kept.
    EXPECT_NEAR(G[i], 127.9999808, 1e-6);
  }
}

TEST(WaveletKernels, QuantiserFactorsAndValues) {
  // A 4 × 4 plane at depth 0: level 0's detail region is everything but the top-left 2 × 2, the
  // approximation region is that 2 × 2.
  Plane c(16, 0.0);
  c[0] = 10;
  c[1] = 20;
  c[4] = -5;
  c[5] = 40;  // approximation: max 40
  c[2] = -300;
  c[3] = 200;
  c[15] = 150;  // detail: min -300, max 200
  QPlane q(16, 99);
  double table[2] = {-1, -1};
  WaveletQuantGS(c.data(), q.data(), 4, 4, 0, 8, table);
  // f = 255 / 300 = 0.85 for the detail band; -300 quantises to -255.
  EXPECT_EQ(table[0], 0.85);
  EXPECT_EQ(q[2], -255);
  EXPECT_EQ(q[3], 170);
  // The double 0.85 is a little below 0.85: the extended product 150 × f is 127.4999999999999967
  // and rounds to 127, where a product rounded to double first (127.5) would give 128.
  EXPECT_EQ(q[15], 127);
  EXPECT_EQ(q[6], 0);
  // Approximation: f = 255 / 40.
  EXPECT_DOUBLE_EQ(table[1], 255.0 / 40.0);
  EXPECT_EQ(q[5], 255);
  EXPECT_EQ(q[0], 64);   // 63.75
  EXPECT_EQ(q[1], 128);  // 127.5 rounds to even
  EXPECT_EQ(q[4], -32);  // -31.875
}

TEST(WaveletKernels, FastQuantiserRoundingMatchesTheExtendedProduct) {
  // The double-precision shortcut of the quantiser's rounding gives the extended product's result
  // everywhere: random values and factors, products just beside half-integers (where the two
  // products round differently), exact halves, limits, and non-finite factors.
  std::mt19937_64 rng(27);
  std::uniform_real_distribution<double> value(-3000.0, 3000.0), factor(0.0, 2.0);
  const int32_t limits[] = {1, 7, 63, 255, 65535, 2147483647};
  auto check = [](double v, double f, int32_t N) {
    ASSERT_EQ(hwl_codec::QuantRound(v, f, N), hwl_codec::QuantRoundExtended(v, f, N))
        << std::hexfloat << v << " * " << f << " limit " << N;
  };
  for (int i = 0; i < 200000; ++i) {
    const int32_t N = limits[i % 6];
    const double v = value(rng), f = factor(rng);
    check(v, f, N);
    // v' such that v' * f lies a few units of the last place from a half-integer.
    const double target = std::floor(v * f) + 0.5;
    if (f != 0.0) {
      double near = target / f;
      for (int step = 0; step < 4; ++step, near = std::nextafter(near, 1e300)) check(near, f, N);
    }
  }
  for (const double v : {0.5, 1.5, 2.5, -0.5, -2.5, 254.5, 255.0, 255.5, 1e300, -1e300, 0.0, -0.0, 4.9e-324})
    for (const double f : {1.0, 0.5, 2.0, std::numeric_limits<double>::infinity(), 0.0,
                           std::numeric_limits<double>::quiet_NaN()})
      for (const int32_t N : limits) check(v, f, N);
}

TEST(WaveletKernels, QuantiserRoundsHalvesToEven) {
  // Values whose products are exact halves: f = 7 / 14 = 0.5 (qb = 3).
  // Only level 0's detail band matters here; make it hold 14, 1, 3, 5 (row 0, columns 2, 3 and
  // row 2, columns 0, 1).
  Plane p(16, 0.0);
  p[2] = 14;
  p[3] = 1;
  p[8] = 3;
  p[9] = 5;
  QPlane q(16);
  double table[2];
  WaveletQuantGS(p.data(), q.data(), 4, 4, 0, 3, table);
  EXPECT_EQ(table[0], 0.5);
  EXPECT_EQ(q[2], 7);
  EXPECT_EQ(q[3], 0);  // 0.5
  EXPECT_EQ(q[8], 2);  // 1.5
  EXPECT_EQ(q[9], 2);  // 2.5
}

TEST(WaveletKernels, QuantiserEdgeCases) {
  struct TCase {
    const char* name;
    double fill;     // every value of the detail region
    uint8_t qb;
    double factor;   // expected factor
    int32_t q;       // expected quantised value
  };
  const TCase cases[] = {
      {"all zero", 0.0, 8, 0.0, 0},
      {"all equal positive", 3.5, 8, 255 / 3.5, 255},
      {"all equal negative", -2.0, 4, 15 / 2.0, -15},
  };
  for (const TCase& t : cases) {
    Plane c(16, t.fill);
    c[0] = c[1] = c[4] = c[5] = 1.0;  // approximation region
    QPlane q(16, 99);
    double table[2];
    WaveletQuantGS(c.data(), q.data(), 4, 4, 0, t.qb, table);
    EXPECT_DOUBLE_EQ(table[0], t.factor) << t.name;
    for (int i : {2, 3, 6, 7, 8, 15}) EXPECT_EQ(q[i], t.q) << t.name << " " << i;
    // Dequantising an all-zero band gives zeros (no division by zero).
    Plane back(16, 7.0);
    DeWaveletQuantGS(q.data(), back.data(), 4, 4, 0, table);
    for (int i : {2, 3, 6, 7, 8, 15})
      EXPECT_NEAR(back[i], t.fill, std::fabs(t.fill) / ((1 << t.qb) - 1) + 1e-12) << t.name << " " << i;
  }
}

TEST(WaveletKernels, QuantiserReplacesNonFiniteValues) {
  Plane c(16, 1.0);
  c[2] = std::numeric_limits<double>::quiet_NaN();
  c[3] = std::numeric_limits<double>::infinity();
  c[8] = -std::numeric_limits<double>::infinity();
  QPlane q(16);
  double table[2];
  WaveletQuantGS(c.data(), q.data(), 4, 4, 0, 8, table);
  EXPECT_EQ(c[2], 0.0);
  EXPECT_EQ(c[3], 0.0);
  EXPECT_EQ(c[8], 0.0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[7], 255);
}

TEST(WaveletKernels, QuantiserOfDenormalBandsStaysInRange) {
  // A band of denormal values overflows its factor; the values still stay within +-N.
  Plane c(16, 0.0);
  c[0] = c[1] = c[4] = c[5] = 1.0;
  c[2] = 4e-320;
  c[3] = -2e-320;
  QPlane q(16, 99);
  double table[2];
  WaveletQuantGS(c.data(), q.data(), 4, 4, 0, 8, table);
  EXPECT_EQ(q[2], 255);
  EXPECT_GE(q[3], -255);
  EXPECT_EQ(q[6], 0);
}

TEST(WaveletKernels, PlanesWiderOrTallerThan3000AreNotQuantised) {
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{3001, 10}, {10, 3001}, {0, 10}}) {
    Plane c(static_cast<size_t>(w) * h, 5.0);
    QPlane q(c.size(), 0);
    double table[2] = {-1, -1};
    WaveletQuantGS(c.data(), q.data(), w, h, 0, 8, table);
    for (int32_t v : q) ASSERT_EQ(v, 0);
    EXPECT_EQ(table[0], -1);
    EXPECT_EQ(table[1], -1);
  }
  // 3000 × 2 is quantised.
  Plane c(6000, 5.0);
  QPlane q(6000, 0);
  double table[2];
  WaveletQuantGS(c.data(), q.data(), 3000, 2, 0, 8, table);
  EXPECT_EQ(q[0], 255);
}

TEST(WaveletKernels, BandRegionsFollowTheLevels) {
  // An 8 × 8 plane at depth 1 with value = its band's number + 1: each band gets its own factor,
  // which shows which positions belong to which band.
  const uint32_t w = 8, h = 8, d = 1;
  Plane c(64);
  auto band = [&](uint32_t x, uint32_t y) -> uint32_t {
    if (x < 2 && y < 2) return 2;  // approximation (entry d + 1)
    if (x < 4 && y < 4) return 1;  // level 1 details
    return 0;                      // level 0 details
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) c[y * w + x] = band(x, y) + 1.0;
  QPlane q(64);
  double table[3];
  WaveletQuantGS(c.data(), q.data(), w, h, d, 8, table);
  EXPECT_DOUBLE_EQ(table[0], 255.0 / 1);
  EXPECT_DOUBLE_EQ(table[1], 255.0 / 2);
  EXPECT_DOUBLE_EQ(table[2], 255.0 / 3);
  for (int32_t v : q) EXPECT_EQ(v, 255);
  Plane back(64);
  DeWaveletQuantGS(q.data(), back.data(), w, h, d, table);
  for (uint32_t i = 0; i < 64; ++i) EXPECT_NEAR(back[i], c[i], 1e-12) << i;
}

TEST(WaveletKernels, ThresholdCoversTheRowsOfTheApproximationBand) {
  // 8 × 8 at depth 1: rows 0 .. 1, columns 2 .. 7 are examined; the rows below are not.
  Plane c(64, 0.5);
  c[0] = 0.25;                                         // approximation band: kept
  c[5] = std::numeric_limits<double>::quiet_NaN();      // row 0: cleared, not counted
  c[1 * 8 + 7] = 3.0;                                  // above eps: kept
  c[1 * 8 + 6] = -0.75;                                // |v| <= eps: cleared
  c[2 * 8 + 3] = std::numeric_limits<double>::infinity();  // row 2: untouched
  const uint32_t count = WaveletZeroOutGS(c.data(), 1.0, 8, 8, 8, 1);
  // Row 0 has columns 2..7 (6 values, one NaN), row 1 columns 2..7 (one of them 3.0): 5 + 5.
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(c[0], 0.25);
  EXPECT_EQ(c[1], 0.5);
  EXPECT_EQ(c[5], 0.0);
  EXPECT_EQ(c[1 * 8 + 7], 3.0);
  EXPECT_EQ(c[1 * 8 + 6], 0.0);
  EXPECT_TRUE(std::isinf(c[2 * 8 + 3]));
  EXPECT_EQ(c[7 * 8 + 7], 0.5);
}

TEST(WaveletKernels, CountZeros) {
  QPlane q = {0, 1, 0, -3, 0, 0, 7, 0, 9};
  EXPECT_EQ(WaveletCountZerosGS(q.data(), 3, 2, 0), 4u);
  EXPECT_EQ(WaveletCountZerosGS(q.data(), 3, 3, 5), 5u);
}

TEST(WaveletKernels, SmallAndDegenerateBlocksAreSafe) {
  // Blocks below 2 × 2 and depths beyond the size change nothing out of bounds.
  for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 3}}) {
    Plane p(static_cast<size_t>(w) * h, 9.0);
    WaveletGS(p.data(), p.data(), w, h, w, h, 40);
    DeWaveletGS(p.data(), p.data(), w, h, w, h, 40);
    QPlane q(p.size());
    std::vector<double> table(HWLTableEntries + 40);
    WaveletQuantGS(p.data(), q.data(), w, h, 16, 8, table.data());
    DeWaveletQuantGS(q.data(), p.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), 16, table.data());
    WaveletZeroOutGS(p.data(), 1.0, 8, w, h, 0xFFFFFFFFu);
  }
  // A stride shorter than the width is refused.
  Plane p = {1, 2, 3, 4};
  WaveletGS(p.data(), p.data(), 2, 2, 1, 4, 0);
  EXPECT_EQ(p, (Plane{1, 2, 3, 4}));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Every intermediate plane of the whole pipeline against an exact model of extended arithmetic.



namespace {

std::string Hex(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return std::string("\"") + buf + "\"";
}

template <class T>
std::string List(const std::vector<T>& values) {
  std::ostringstream s;
  s << '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) s << ',';
    if constexpr (std::is_same_v<T, double>)
      s << Hex(values[i]);
    else
      s << values[i];
  }
  s << ']';
  return s.str();
}

struct TArithCase {
  uint32_t w, h, depth;
  double eps;
  uint8_t qb[3];
};

std::string RunPipeline(const TArithCase& c, std::mt19937& rng) {
  const size_t n = size_t(c.w) * c.h;
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<int> r(n), g(n), b(n);
  // Flat areas with steps give zero details after the threshold, so the smoothing rule is used.
  for (size_t i = 0; i < n; ++i) {
    const bool flat = (i / 3) % 2 == 0;
    r[i] = flat ? 100 : byte(rng);
    g[i] = flat ? 100 : byte(rng);
    b[i] = byte(rng) / 8 * 8;
  }
  Plane R(r.begin(), r.end()), G(g.begin(), g.end()), B(b.begin(), b.end());
  Plane Y(n), U(n), V(n);
  std::ostringstream stages;
  WaveletRGB(R.data(), G.data(), B.data(), Y.data(), U.data(), V.data(), c.w, c.h, c.w, c.h, c.depth);
  stages << "\"fwdY\":" << List(Y) << ",\"fwdU\":" << List(U) << ",\"fwdV\":" << List(V);
  WaveletZeroOutGS(V.data(), c.eps, 8, c.w, c.h, c.depth);
  WaveletZeroOutGS(U.data(), c.eps, 8, c.w, c.h, c.depth);
  WaveletZeroOutGS(Y.data(), c.eps, 8, c.w, c.h, c.depth);
  stages << ",\"zeroY\":" << List(Y) << ",\"zeroU\":" << List(U) << ",\"zeroV\":" << List(V);
  QPlane qy(n), qu(n), qv(n);
  Plane ty(c.depth + 2), tu(c.depth + 2), tv(c.depth + 2);
  WaveletQuantRGB(Y.data(), U.data(), V.data(), qy.data(), qu.data(), qv.data(), c.w, c.h, c.depth, c.qb[0],
                  c.qb[1], c.qb[2], ty.data(), tu.data(), tv.data());
  stages << ",\"qY\":" << List(qy) << ",\"qU\":" << List(qu) << ",\"qV\":" << List(qv);
  stages << ",\"tableY\":" << List(ty) << ",\"tableU\":" << List(tu) << ",\"tableV\":" << List(tv);
  Plane dy(n), du(n), dv(n);
  DeWaveletQuantRGB(qy.data(), qu.data(), qv.data(), dy.data(), du.data(), dv.data(), int32_t(c.w), int32_t(c.h),
                    int32_t(c.depth), ty.data(), tu.data(), tv.data());
  stages << ",\"deqY\":" << List(dy) << ",\"deqU\":" << List(du) << ",\"deqV\":" << List(dv);
  Plane oy = dy, ou = du, ov = dv;
  Plane iy(n), iu(n), iv(n);
  DeWaveletGS(oy.data(), iy.data(), c.w, c.h, c.w, c.h, int32_t(c.depth));
  DeWaveletGS(ou.data(), iu.data(), c.w, c.h, c.w, c.h, int32_t(c.depth));
  DeWaveletGS(ov.data(), iv.data(), c.w, c.h, c.w, c.h, int32_t(c.depth));
  stages << ",\"invY\":" << List(iy) << ",\"invU\":" << List(iu) << ",\"invV\":" << List(iv);
  Plane outR(n), outG(n), outB(n);
  DeWaveletRGB(dy.data(), du.data(), dv.data(), outR.data(), outG.data(), outB.data(), c.w, c.h, c.w, c.h,
               int32_t(c.depth));
  stages << ",\"R\":" << List(outR) << ",\"G\":" << List(outG) << ",\"B\":" << List(outB);
  std::ostringstream json;
  json << "{\"w\":" << c.w << ",\"h\":" << c.h << ",\"depth\":" << c.depth << ",\"eps\":" << c.eps
       << ",\"qb\":[" << int(c.qb[0]) << ',' << int(c.qb[1]) << ',' << int(c.qb[2]) << "],\"r\":" << List(r)
       << ",\"g\":" << List(g) << ",\"b\":" << List(b) << ",\"stages\":{" << stages.str() << "}}";
  return json.str();
}

TEST(WaveletKernels, ArithmeticMatchesAnExactModelOfExtendedPrecision) {
  std::mt19937 rng(2024);
  const TArithCase cases[] = {
      {16, 8, 1, 10, {6, 8, 8}},
      {12, 12, 2, 25, {3, 4, 2}},
      {9, 7, 0, 5, {8, 8, 8}},  // odd sizes: the last column and row drop out
      {8, 4, 0, 0, {8, 1, 5}},
  };
  std::string input = "{\"cases\":[";
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (i) input += ',';
    input += RunPipeline(cases[i], rng);
  }
  input += "]}";
  const std::string out = wavelet_test::RunPython(wavelet_test::PeerScript("wavelet_arith_reference.py"), "", input);
  EXPECT_EQ(out, "OK\n");
}

}  // namespace
