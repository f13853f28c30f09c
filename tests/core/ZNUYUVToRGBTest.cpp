// YUV layouts into frame-buffer pixels: the colour formula (exhaustively), the places of Y, U and V
// in each layout, the bounds, and agreement with ffmpeg's own converter on a test picture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/ZNUYUVToRGB.h"

namespace {

using TConvert = bool (*)(const uint8_t*, size_t, uint32_t*, int32_t, int32_t, int32_t);

// The formula as the routines must compute it: extended precision, rounded half to even, clamped.
uint32_t Reference(int Y, int U, int V) {
  auto ch = [](long double v) {
    const long double r = std::rint(v);  // the default mode: half to even
    return static_cast<uint32_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
  };
  const int D = U - 128, E = V - 128;
  const uint32_t R = ch(Y + 1.4075L * E), G = ch(Y - 0.3455L * D - 0.7169L * E), B = ch(Y + 1.779L * D);
  return 0xFF000000u | (R << 16) | (G << 8) | B;
}

// A picture as planes of full resolution (one Y, U, V per pixel), packed into a layout by
// sampling the chroma of each pixel pair (and, for 4:2:0, of the upper row of each row pair).
struct TPlanes {
  int W = 0, H = 0;
  std::vector<uint8_t> Y, U, V;
  TPlanes(int w, int h) : W(w), H(h), Y(size_t(w * h)), U(size_t(w * h)), V(size_t(w * h)) {}
  uint8_t& y(int x, int r) { return Y[size_t(r * W + x)]; }
  uint8_t& u(int x, int r) { return U[size_t(r * W + x)]; }
  uint8_t& v(int x, int r) { return V[size_t(r * W + x)]; }
};

enum class TKind { Planar420, Planar422, Semi420, Semi422, Packed };

struct TLayout {
  const char* Name;
  TConvert Convert;
  TKind Kind;
  bool VFirst;            // planar and semi-planar: V plane or V byte of each pair first
  std::array<int, 4> Group;  // packed: offsets of Y0, U, Y1, V in each group
};

const std::vector<TLayout>& Layouts() {
  static const std::vector<TLayout> layouts = {
      {"I420", I420ToRGB, TKind::Planar420, false, {}},
      {"YV12", YV12ToRGB, TKind::Planar420, true, {}},
      {"YV16", YV16ToRGB, TKind::Planar422, true, {}},
      {"NV12", NV12ToRGB, TKind::Semi420, false, {}},
      {"NV21", NV21ToRGB, TKind::Semi420, true, {}},
      {"NV16", NV16ToRGB, TKind::Semi422, false, {}},
      {"NV61", NV61ToRGB, TKind::Semi422, true, {}},
      {"YUY2", YUY2ToRGB, TKind::Packed, false, {0, 1, 2, 3}},
      {"UYVY", UYVYToRGB, TKind::Packed, false, {1, 0, 3, 2}},
      {"YVYU", YVYUToRGB, TKind::Packed, false, {0, 3, 2, 1}},
      {"VYUY", VYUYToRGB, TKind::Packed, false, {1, 2, 3, 0}},
  };
  return layouts;
}

std::vector<uint8_t> Pack(const TLayout& L, TPlanes& P) {
  const int W = P.W, H = P.H, cw = W / 2;
  std::vector<uint8_t> out;
  switch (L.Kind) {
    case TKind::Planar420:
    case TKind::Planar422: {
      const int ch = L.Kind == TKind::Planar420 ? H / 2 : H, step = L.Kind == TKind::Planar420 ? 2 : 1;
      out = P.Y;
      std::vector<uint8_t> u, v;
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          u.push_back(P.u(2 * c, r * step));
          v.push_back(P.v(2 * c, r * step));
        }
      const auto& a = L.VFirst ? v : u;
      const auto& b = L.VFirst ? u : v;
      out.insert(out.end(), a.begin(), a.end());
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case TKind::Semi420:
    case TKind::Semi422: {
      const int ch = L.Kind == TKind::Semi420 ? H / 2 : H, step = L.Kind == TKind::Semi420 ? 2 : 1;
      out = P.Y;
      for (int r = 0; r < ch; ++r)
        for (int c = 0; c < cw; ++c) {
          const uint8_t u = P.u(2 * c, r * step), v = P.v(2 * c, r * step);
          out.push_back(L.VFirst ? v : u);
          out.push_back(L.VFirst ? u : v);
        }
      break;
    }
    case TKind::Packed:
      out.resize(size_t(2 * W * H));
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < cw; ++c) {
          uint8_t* g = &out[size_t(r * 2 * W + 4 * c)];
          g[L.Group[0]] = P.y(2 * c, r);
          g[L.Group[1]] = P.u(2 * c, r);
          g[L.Group[2]] = P.y(2 * c + 1, r);
          g[L.Group[3]] = P.v(2 * c, r);
        }
      break;
  }
  return out;
}

// Moves the chroma planes of a planar picture behind each other in the other order.
std::vector<uint8_t> SwapPlanes(const std::vector<uint8_t>& p, size_t lumaSize, size_t planeSize) {
  std::vector<uint8_t> out(lumaSize + 2 * planeSize);
  std::copy_n(p.begin(), lumaSize, out.begin());
  std::copy_n(p.begin() + long(lumaSize + planeSize), planeSize, out.begin() + long(lumaSize));
  std::copy_n(p.begin() + long(lumaSize), planeSize, out.begin() + long(lumaSize + planeSize));
  return out;
}

// ---- Running ffmpeg ----

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool HaveFfmpeg() {
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

void Ffmpeg(const std::string& args) {
  const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Full-range YUV in both directions; nearest-sample chroma, as the routines take it.
const std::string kScaleFlags = ":flags=neighbor+accurate_rnd+bitexact";

// The test picture through ffmpeg: its pictures in every layout (ffmpeg's own formats written by
// ffmpeg, the others rearranged from those samples) and, for each, ffmpeg's conversion back to
// B, G, R, A. Four ffmpeg runs in all, made once for the suite.
class FfmpegAgreement : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  struct TPicture {
    std::vector<uint8_t> Src;  // the layout's bytes
    std::vector<uint8_t> Ref;  // ffmpeg's B, G, R, A
  };

  static std::string Size() { return std::to_string(W) + "x" + std::to_string(H); }
  static std::string At(const std::string& name) { return Quote((Dir / name).string()); }

  static void SetUpTestSuite() {
    if (!HaveFfmpeg()) return;
    std::string tmpl = (std::filesystem::temp_directory_path() / "znyuvXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
    WriteAll(Dir / "in.bgra", TestPicture());

    // ffmpeg's formats, written by ffmpeg from the picture.
    const std::vector<std::pair<std::string, std::string>> own = {
        {"I420", "yuv420p"}, {"NV12", "nv12"},       {"NV21", "nv21"},       {"YUY2", "yuyv422"},
        {"UYVY", "uyvy422"}, {"YVYU", "yvyu422"},    {"P422", "yuv422p"},
    };
    std::string encode = "-f rawvideo -pix_fmt bgra -s " + Size() + " -i " + At("in.bgra");
    for (const auto& [name, fmt] : own)
      encode += " -vf scale=out_range=full" + kScaleFlags + " -pix_fmt " + fmt + " -f rawvideo " + At(name + ".yuv");
    Ffmpeg(encode);
    for (const auto& [name, fmt] : own) Pictures[name].Src = ReadAll(Dir / (name + ".yuv"));

    // YV12 and YV16 keep the V plane before the U plane; they go to ffmpeg in AVI files tagged
    // with those FOURCCs, so that ffmpeg's own reading of the FOURCC decides the plane order.
    const size_t wh = size_t(W * H);
    Pictures["YV12"].Src = SwapPlanes(Pictures["I420"].Src, wh, wh / 4);
    Pictures["YV16"].Src = SwapPlanes(Pictures["P422"].Src, wh, wh / 2);
    WriteAll(Dir / "YV12.yuv", Pictures["YV12"].Src);
    WriteAll(Dir / "YV16.yuv", Pictures["YV16"].Src);
    Ffmpeg("-f rawvideo -pix_fmt yuv420p -s " + Size() + " -i " + At("YV12.yuv") + " -f rawvideo -pix_fmt yuv422p -s " +
           Size() + " -i " + At("YV16.yuv") + " -map 0:v -c:v rawvideo -tag:v YV12 -f avi " + At("YV12.avi") +
           " -map 1:v -c:v rawvideo -tag:v YV16 -f avi " + At("YV16.avi"));

    // Back to B, G, R, A, all in one run.
    const std::vector<std::pair<std::string, std::string>> back = {
        {"I420", "-f rawvideo -pix_fmt yuv420p -s " + Size() + " -i " + At("I420.yuv")},
        {"NV12", "-f rawvideo -pix_fmt nv12 -s " + Size() + " -i " + At("NV12.yuv")},
        {"NV21", "-f rawvideo -pix_fmt nv21 -s " + Size() + " -i " + At("NV21.yuv")},
        {"YUY2", "-f rawvideo -pix_fmt yuyv422 -s " + Size() + " -i " + At("YUY2.yuv")},
        {"UYVY", "-f rawvideo -pix_fmt uyvy422 -s " + Size() + " -i " + At("UYVY.yuv")},
        {"YVYU", "-f rawvideo -pix_fmt yvyu422 -s " + Size() + " -i " + At("YVYU.yuv")},
        {"P422", "-f rawvideo -pix_fmt yuv422p -s " + Size() + " -i " + At("P422.yuv")},
        {"YV12", "-i " + At("YV12.avi")},
        {"YV16", "-i " + At("YV16.avi")},
    };
    std::string decode, outputs;
    for (size_t i = 0; i < back.size(); ++i) {
      decode += back[i].second + " ";
      outputs += " -map " + std::to_string(i) + ":v -vf scale=in_range=full" + kScaleFlags +
                 " -pix_fmt bgra -f rawvideo " + At(back[i].first + ".bgra");
    }
    Ffmpeg(decode + outputs);
    for (const auto& [name, input] : back) Pictures[name].Ref = ReadAll(Dir / (name + ".bgra"));

    // Layouts ffmpeg does not convert: the samples of its yuv422p and uyvy422 pictures rearranged,
    // compared with its conversion of those.
    const std::vector<uint8_t>& p422 = Pictures["P422"].Src;
    std::vector<uint8_t> nv16(p422.begin(), p422.begin() + long(wh)), nv61 = nv16;
    for (size_t i = 0; i < wh / 2; ++i) {
      const uint8_t u = p422[wh + i], v = p422[wh + wh / 2 + i];
      nv16.push_back(u), nv16.push_back(v);
      nv61.push_back(v), nv61.push_back(u);
    }
    Pictures["NV16"] = {nv16, Pictures["P422"].Ref};
    Pictures["NV61"] = {nv61, Pictures["P422"].Ref};
    std::vector<uint8_t> vyuy = Pictures["UYVY"].Src;
    for (size_t g = 0; g + 3 < vyuy.size(); g += 4) std::swap(vyuy[g], vyuy[g + 2]);
    Pictures["VYUY"] = {vyuy, Pictures["UYVY"].Ref};
    // The plain planar decodes, for the V-first layouts read with their planes put back.
    Pictures["YV12/planes"] = {Pictures["YV12"].Src, Pictures["I420"].Ref};
    Pictures["YV16/planes"] = {Pictures["YV16"].Src, Pictures["P422"].Ref};
  }

  static void TearDownTestSuite() {
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
    Dir.clear();
    Pictures.clear();
  }

  void SetUp() override {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";
  }

  // The test picture (B, G, R, A): random pixels over the left half, smooth colour ramps over the
  // right half, and saturated bars along the bottom rows.
  static std::vector<uint8_t> TestPicture() {
    std::vector<uint8_t> bgra(size_t(W * H * 4));
    std::mt19937 rng(20240611);
    static const uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                       {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &bgra[size_t((y * W + x) * 4)];
        if (y >= H - 8) {
          const uint8_t* c = bars[x / 8];
          p[0] = c[0], p[1] = c[1], p[2] = c[2];
        } else if (x < W / 2) {
          p[0] = uint8_t(rng()), p[1] = uint8_t(rng()), p[2] = uint8_t(rng());
        } else {
          p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = uint8_t(255 - x * 3);
        }
        p[3] = 255;
      }
    return bgra;
  }

  static void ExpectClose(const std::string& name, TConvert convert) {
    ASSERT_TRUE(Pictures.count(name)) << name;
    const TPicture& p = Pictures[name];
    ASSERT_EQ(p.Ref.size(), size_t(W * H * 4)) << name;
    std::vector<uint32_t> dst(size_t(W * H), 0);
    ASSERT_TRUE(convert(p.Src.data(), p.Src.size(), dst.data(), W * H - 1, W, H)) << name;
    int worst = 0, wx = 0, wy = 0;
    for (int i = 0; i < W * H; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int((dst[size_t(i)] >> (8 * c)) & 0xFF) - int(p.Ref[size_t(4 * i + c)]));
        if (d > worst) worst = d, wx = i % W, wy = i / W;
      }
      ASSERT_EQ(dst[size_t(i)] >> 24, 0xFFu) << name;
    }
    EXPECT_LE(worst, 3) << name << ": largest difference at (" << wx << ", " << wy << ")";
  }

  static inline std::filesystem::path Dir;
  static inline std::map<std::string, TPicture> Pictures;
};

}  // namespace

TEST(YUVFormula, AgreesWithTheExtendedPrecisionFormulaForEveryTriple) {
  // Every (Y, U, V) through YUY2ToRGB: group g holds Y0 = 2g mod 256, Y1 = Y0 + 1 and its (U, V).
  constexpr int W = 4096, H = 4096;  // 2^24 pixels
  std::vector<uint8_t> src(size_t(W) * H * 2);
  for (uint32_t g = 0; g < uint32_t(W) * H / 2; ++g) {
    const uint32_t t = 2 * g;
    uint8_t* p = &src[size_t(g) * 4];
    p[0] = uint8_t(t), p[1] = uint8_t(t >> 16), p[2] = uint8_t(t + 1), p[3] = uint8_t(t >> 8);
  }
  std::vector<uint32_t> dst(size_t(W) * H);
  ASSERT_TRUE(YUY2ToRGB(src.data(), src.size(), dst.data(), W * H - 1, W, H));
  // R depends on Y and V only, B on Y and U only: their references come from tables of the formula.
  std::vector<uint32_t> rb(65536 * 2);
  for (int y = 0; y < 256; ++y)
    for (int c = 0; c < 256; ++c) {
      rb[size_t(y << 8 | c)] = Reference(y, 128, c) & 0x00FF0000u;
      rb[size_t(65536 + (y << 8 | c))] = Reference(y, c, 128) & 0x000000FFu;
    }
  int64_t wrong = 0;
  for (uint32_t t = 0; t < (1u << 24); ++t) {
    const int Y = int(t & 0xFF), V = int((t >> 8) & 0xFF), U = int(t >> 16);
    // G compared as an extended value (converting extended values to integers is slow).
    const long double g = std::rint(Y - 0.3455L * (U - 128) - 0.7169L * (V - 128));
    const long double G = g < 0 ? 0 : (g > 255 ? 255 : g);
    const uint32_t rest = 0xFF000000u | rb[size_t(Y << 8 | V)] | rb[size_t(65536 + (Y << 8 | U))];
    const uint32_t px = dst[t];
    if (((px & 0xFFFF00FFu) != rest || static_cast<long double>((px >> 8) & 0xFF) != G) && ++wrong <= 5)
      ADD_FAILURE() << "Y " << Y << " U " << U << " V " << V << ": " << std::hex << px << ", G should be "
                    << std::dec << double(G);
  }
  EXPECT_EQ(wrong, 0);
}

TEST(YUVLayouts, KnownColoursInEveryLayout) {
  struct Case {
    uint8_t Y, U, V;
    uint32_t Pixel;
  };
  const Case cases[] = {
      {128, 128, 128, 0xFF808080u},  // grey
      {0, 128, 255, 0xFFB30000u},    // R = Round(1.4075 * 127) = 179; G clamped from -91.05
      {255, 255, 128, 0xFFFFD3FFu},  // B clamped from 480.9; G = Round(255 - 43.88) = 211
  };
  for (const TLayout& L : Layouts())
    for (const Case& c : cases) {
      TPlanes P(4, 2);
      std::fill(P.Y.begin(), P.Y.end(), c.Y);
      std::fill(P.U.begin(), P.U.end(), c.U);
      std::fill(P.V.begin(), P.V.end(), c.V);
      const std::vector<uint8_t> src = Pack(L, P);
      std::vector<uint32_t> dst(8, 0);
      ASSERT_TRUE(L.Convert(src.data(), src.size(), dst.data(), 7, 4, 2)) << L.Name;
      for (uint32_t px : dst) EXPECT_EQ(px, c.Pixel) << L.Name << " Y " << int(c.Y);
    }
}

TEST(YUVLayouts, EachPixelTakesItsOwnSamples) {
  // Distinct values everywhere: every pixel's colour must come from its own Y and from the chroma of
  // its pixel pair (and row pair for 4:2:0).
  constexpr int W = 6, H = 4;
  for (const TLayout& L : Layouts()) {
    TPlanes P(W, H);
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) {
        P.y(x, r) = uint8_t(40 + 7 * x + 31 * r);
        P.u(x, r) = uint8_t(60 + 13 * (x / 2) + 23 * r);
        P.v(x, r) = uint8_t(200 - 11 * (x / 2) - 19 * r);
      }
    const std::vector<uint8_t> src = Pack(L, P);
    std::vector<uint32_t> dst(W * H, 0);
    ASSERT_TRUE(L.Convert(src.data(), src.size(), dst.data(), W * H - 1, W, H)) << L.Name;
    const bool rows420 = L.Kind == TKind::Planar420 || L.Kind == TKind::Semi420;
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) {
        const int cr = rows420 ? r / 2 * 2 : r, cx = x / 2 * 2;
        EXPECT_EQ(dst[size_t(r * W + x)], Reference(P.y(x, r), P.u(cx, cr), P.v(cx, cr)))
            << L.Name << " pixel (" << x << ", " << r << ")";
      }
  }
}

TEST(YUVLayouts, NV12PixelsTwoAndThreeUseTheSecondPair) {
  constexpr int W = 4, H = 2;
  std::vector<uint8_t> src(W * H * 3 / 2, 128);
  src[W * H + 2] = 255;  // second pair: U
  src[W * H + 3] = 0;    // second pair: V
  std::vector<uint32_t> dst(W * H);
  ASSERT_TRUE(NV12ToRGB(src.data(), src.size(), dst.data(), W * H - 1, W, H));
  EXPECT_EQ(dst[0], 0xFF808080u);
  EXPECT_EQ(dst[1], 0xFF808080u);
  EXPECT_EQ(dst[2], Reference(128, 255, 0));
  EXPECT_EQ(dst[3], Reference(128, 255, 0));
  EXPECT_EQ(dst[W + 2], Reference(128, 255, 0));  // the row below shares the chroma row
}

TEST(YUVLayouts, PackedOddWidthLeavesTheLastColumnAndNothingOutside) {
  constexpr int W = 5, H = 3;
  for (const TLayout& L : Layouts()) {
    if (L.Kind != TKind::Packed) continue;
    std::vector<uint8_t> src(size_t(2 * W * H));
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(17 * i + 3);
    std::vector<uint32_t> dst(W * H + 4, 0x12345678u);
    ASSERT_TRUE(L.Convert(src.data(), src.size(), dst.data(), W * H - 1, W, H)) << L.Name;
    for (int r = 0; r < H; ++r) {
      for (int k = 0; k < W / 2; ++k) {
        // The group at byte offset 4k of row r fills pixels 2k and 2k + 1 of that row.
        const uint8_t* g = &src[size_t(r * 2 * W + 4 * k)];
        EXPECT_EQ(dst[size_t(r * W + 2 * k)], Reference(g[L.Group[0]], g[L.Group[1]], g[L.Group[3]])) << L.Name;
        EXPECT_EQ(dst[size_t(r * W + 2 * k + 1)], Reference(g[L.Group[2]], g[L.Group[1]], g[L.Group[3]])) << L.Name;
      }
      EXPECT_EQ(dst[size_t(r * W + W - 1)], 0x12345678u) << L.Name << " row " << r;
    }
    for (int i = W * H; i < W * H + 4; ++i) EXPECT_EQ(dst[size_t(i)], 0x12345678u) << L.Name;
  }
}

TEST(YUVLayouts, ShortSourcesAndDestinationsAreRefused) {
  constexpr int W = 8, H = 4;
  for (const TLayout& L : Layouts()) {
    TPlanes P(W, H);
    const std::vector<uint8_t> full = Pack(L, P);
    std::vector<uint32_t> dst(W * H, 7);
    // One byte short: nothing read past the sample, nothing written.
    std::vector<uint8_t> shortSrc(full.begin(), full.end() - 1);
    EXPECT_FALSE(L.Convert(shortSrc.data(), shortSrc.size(), dst.data(), W * H - 1, W, H)) << L.Name;
    EXPECT_FALSE(L.Convert(full.data(), full.size(), dst.data(), W * H - 2, W, H)) << L.Name;
    EXPECT_FALSE(L.Convert(full.data(), full.size(), dst.data(), W * H - 1, -W, H)) << L.Name;
    EXPECT_FALSE(L.Convert(full.data(), full.size(), dst.data(), W * H - 1, W, 0)) << L.Name;
    for (uint32_t px : dst) EXPECT_EQ(px, 7u) << L.Name;
    EXPECT_TRUE(L.Convert(full.data(), full.size(), dst.data(), W * H - 1, W, H)) << L.Name;
  }
}

// Within 3 per channel of ffmpeg's converter (the coefficients differ slightly from its BT.601
// ones), which also proves where each layout keeps Y, U and V.
TEST_F(FfmpegAgreement, PlanarLayouts) {
  ExpectClose("I420", I420ToRGB);
  ExpectClose("YV12", YV12ToRGB);
  ExpectClose("YV16", YV16ToRGB);
  ExpectClose("YV12/planes", YV12ToRGB);
  ExpectClose("YV16/planes", YV16ToRGB);
}

TEST_F(FfmpegAgreement, SemiPlanarLayouts) {
  ExpectClose("NV12", NV12ToRGB);
  ExpectClose("NV21", NV21ToRGB);
  ExpectClose("NV16", NV16ToRGB);
  ExpectClose("NV61", NV61ToRGB);
}

TEST_F(FfmpegAgreement, PackedLayouts) {
  ExpectClose("YUY2", YUY2ToRGB);
  ExpectClose("UYVY", UYVYToRGB);
  ExpectClose("YVYU", YVYUToRGB);
  ExpectClose("VYUY", VYUYToRGB);
}
