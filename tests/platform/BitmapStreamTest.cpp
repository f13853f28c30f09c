// Bitmaps as BMP streams: round trips in every pixel format, files read and written by ffmpeg, and
// damaged headers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"

using namespace vcl;

namespace {

// A picture whose every pixel differs, drawn in any pixel format.
void Paint(TBitmap& b, TPixelFormat f, int w, int h) {
  b.SetPixelFormat(f);
  b.SetSize(w, h);
  // No channel wraps at the sizes used here: x = 7 gives red 210. Pixel (1, 1) is RGB(30, 40, 8),
  // a value the test of damaged headers relies on.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.Canvas()->SetPixels(x, y, RGB(uint8_t(30 * x), uint8_t(40 * y), uint8_t(7 * x + y)));
}

// Size and format are compared first, so the loops over a never reach outside b.
bool SamePixels(TBitmap& a, TBitmap& b) {
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (a.Canvas()->GetPixels(x, y) != b.Canvas()->GetPixels(x, y)) return false;
  return true;
}

std::vector<uint8_t> Saved(TBitmap& b) {
  TMemoryStream s;
  b.SaveToStream(&s);
  return {s.Memory(), s.Memory() + s.GetSize()};
}

void Load(TBitmap& b, const std::vector<uint8_t>& bytes) {
  TMemoryStream s;
  s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end; without the rewind the bitmap would find nothing to
  // read.
  s.SetPosition(0);
  b.LoadFromStream(&s);
}

bool HaveFfmpeg() {
  // A static local, so the shell command runs once per process however many tests ask.
  static const bool have = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return have;
}

class BitmapStreamPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skipped test leaves dir empty, which is why TearDown checks it before removing anything.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";
    std::string tmpl = (std::filesystem::temp_directory_path() / "znbmpXXXXXX").string();
    // mkdtemp replaces the X characters in place, so the path must be a writable string.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string At(const std::string& name) const { return "'" + (dir / name).string() + "'"; }
  // The -y option lets a loop overwrite its earlier output. A failed ASSERT here returns from Run
  // alone; the calling test goes on, with the failure recorded.
  void Run(const std::string& args) {
    const std::string cmd = "ffmpeg -nostdin -v error -y " + args + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  std::vector<uint8_t> Read(const std::string& name) {
    std::ifstream f(dir / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::filesystem::path dir;
};

}  // namespace

TEST(BitmapStream, RoundTripsInEveryFormat) {
  for (TPixelFormat f : {pf8bit, pf24bit, pf32bit, pfDevice}) {
    for (int w : {1, 3, 5, 8}) {  // row padding of every length
      TBitmap a, b;
      Paint(a, f, w, 3);
      const std::vector<uint8_t> bytes = Saved(a);
      Load(b, bytes);
      if (f == pfDevice) b.SetPixelFormat(pfDevice);  // written as 24 bits
      EXPECT_TRUE(SamePixels(a, b)) << int(f) << " width " << w;
      if (f == pf8bit) {
        EXPECT_EQ(a.GetPalette(), b.GetPalette());
      }
      // Saving the loaded copy must reproduce the stream byte for byte, which also covers header
      // fields and padding that the pixel comparison cannot see.
      EXPECT_EQ(Saved(b), bytes) << int(f) << " width " << w;
    }
  }
}

TEST(BitmapStream, HeaderOfA24BitFile) {
  TBitmap a;
  Paint(a, pf24bit, 3, 2);
  const std::vector<uint8_t> h = Saved(a);
  // 54 bytes of headers (14 + 40), then two rows of 3 x 3 = 9 bytes, each padded to 12: 78 in
  // total.
  ASSERT_EQ(h.size(), 54u + 2 * 12);
  EXPECT_EQ(GetLE16(&h[0]), kBmpSignature);
  EXPECT_EQ(GetLE32(&h[2]), 78u);
  EXPECT_EQ(GetLE32(&h[10]), 54u);
  EXPECT_EQ(GetLE32(&h[14]), 40u);
  EXPECT_EQ(GetLE32(&h[22]), 2u) << "rows bottom-up";
  EXPECT_EQ(GetLE16(&h[28]), 24u);
  EXPECT_EQ(GetLE32(&h[34]), 24u);
  // The first stored row is the bottom row: pixel (0, 1) is B = 1, G = 40, R = 0.
  EXPECT_EQ(h[54], 1);
  EXPECT_EQ(h[55], 40);
  EXPECT_EQ(h[56], 0);
}

TEST(BitmapStream, DamagedHeadersAreRefusedAndLeaveTheBitmap) {
  TBitmap a;
  Paint(a, pf24bit, 4, 3);
  const std::vector<uint8_t> valid = Saved(a);
  struct Case {
    const char* Name;
    size_t At;
    uint32_t Value;
    int Bytes;  // 2 or 4; 0: cut the data instead
  };
  // The offsets address the header fields: 10 data offset, 14 header size, 18 width, 22 height, 26
  // planes, 28 bits per pixel, 30 compression. The lowest height is a case of its own because its
  // negation does not fit 32 bits.
  const Case cases[] = {
      {"signature", 0, 0x3F3F, 2},
      {"huge width", 18, 1000000, 4},
      {"huge height", 22, 1000000, 4},
      {"negative width", 18, uint32_t(-4), 4},
      {"lowest height", 22, 0x80000000u, 4},
      {"more rows than data", 22, 4, 4},
      {"data offset past the end", 10, 5000, 4},
      {"data offset inside the header", 10, 10, 4},
      {"header size too small", 14, 12, 4},
      {"planes", 26, 2, 2},
      {"16 bits per pixel", 28, 16, 2},
      {"run-length compression", 30, 1, 4},
      {"bit fields on 24 bits", 30, 3, 4},
      {"short data", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = valid;
    if (c.Bytes == 2) PutLE16(&bytes[c.At], uint16_t(c.Value));
    if (c.Bytes == 4) PutLE32(&bytes[c.At], c.Value);
    // Rows of 4 pixels take 12 bytes with no padding, so the missing byte belongs to a pixel: 89
    // bytes remain of 90.
    if (c.Bytes == 0) bytes.resize(bytes.size() - 1);
    TBitmap b;
    // The target already holds a picture of another size and format, so a load that changes
    // anything before it fails shows up in the checks below.
    Paint(b, pf32bit, 2, 2);
    EXPECT_THROW(Load(b, bytes), EInvalidGraphic) << c.Name;
    EXPECT_EQ(b.GetWidth(), 2) << c.Name;
    EXPECT_EQ(b.GetPixelFormat(), pf32bit) << c.Name;
    EXPECT_EQ(b.Canvas()->GetPixels(1, 1), RGB(30, 40, 8)) << c.Name;
  }
  TBitmap b;
  // 30 bytes end inside the 40-byte info header, so the stream runs dry before any field can be
  // judged; hence the other exception type.
  EXPECT_THROW(Load(b, std::vector<uint8_t>(valid.begin(), valid.begin() + 30)), EReadError);
  // A top-down file (negative height) is an ordinary BMP.
  std::vector<uint8_t> top = valid;
  ASSERT_GE(top.size(), 54u);
  // Only the sign of the height changes. The first stored row, the bottom row y = 2 of a, now
  // becomes the top row of b.
  PutLE32(&top[22], uint32_t(-3));
  Load(b, top);
  EXPECT_EQ(b.GetHeight(), 3);
  EXPECT_EQ(b.Canvas()->GetPixels(0, 0), a.Canvas()->GetPixels(0, 2));
}

TEST_F(BitmapStreamPeer, FfmpegReadsWhatTheBitmapWrites) {
  for (TPixelFormat f : {pf8bit, pf24bit, pf32bit}) {
    TBitmap a;
    Paint(a, f, 5, 3);
    Write("a.bmp", Saved(a));
    Run("-i " + At("a.bmp") + " -f rawvideo -pix_fmt bgra " + At("a.bgra"));
    const std::vector<uint8_t> px = Read("a.bgra");
    ASSERT_EQ(px.size(), 5u * 3 * 4) << int(f);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        // Raw output has no header or padding and starts with the top row: pixel (2, 1) begins at
        // byte (5 + 2) * 4 = 28.
        const uint8_t* p = &px[size_t((y * 5 + x) * 4)];
        // The bytes are B, G, R, A, hence the reversed order; alpha is not compared. For 8 bits
        // the expected value is the palette colour the bitmap holds, not the one Paint asked for.
        EXPECT_EQ(RGB(p[2], p[1], p[0]), a.Canvas()->GetPixels(x, y)) << int(f) << " at " << x << "," << y;
      }
  }
}

TEST_F(BitmapStreamPeer, TheBitmapReadsWhatFfmpegWrites) {
  // A 7 x 5 test picture as raw B, G, R, A; ffmpeg stores it as 24-bit, 32-bit and 8-bit grey BMP.
  std::vector<uint8_t> raw;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) raw.insert(raw.end(), {uint8_t(9 * x + y), uint8_t(50 * y), uint8_t(36 * x), 255});
  Write("in.bgra", raw);
  for (const char* fmt : {"bgr24", "bgra", "gray"}) {
    // Raw input carries no header, so its format and size must be given. Width 7 also exercises
    // padding: 21 bytes become 24 at 24 bits, and 7 become 8 in grey.
    Run("-f rawvideo -pix_fmt bgra -s 7x5 -i " + At("in.bgra") + " -pix_fmt " + fmt + " " + At("out.bmp"));
    TBitmap b;
    Load(b, Read("out.bmp"));
    ASSERT_EQ(b.GetWidth(), 7) << fmt;
    ASSERT_EQ(b.GetHeight(), 5) << fmt;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        const uint8_t* p = &raw[size_t((y * 7 + x) * 4)];
        const TColor c = b.Canvas()->GetPixels(x, y);
        // The exact grey level depends on ffmpeg's conversion, so the test only asks that red and
        // blue are equal.
        if (std::string(fmt) == "gray") {
          EXPECT_EQ(GetRValue(uint32_t(c)), GetBValue(uint32_t(c))) << x << "," << y;
        } else {
          EXPECT_EQ(c, RGB(p[2], p[1], p[0])) << fmt << " at " << x << "," << y;
        }
      }
  }
}
