/*
 * Checks the PNG reader and writer against ffmpeg as an independent codec. Test pixels go through
 * ffmpeg into a PNG that TPngImage loads, or through TPngImage into a PNG that ffmpeg decodes, and
 * the bytes are then compared. Damaged, cut and oversized PNGs are built in memory instead and
 * must be refused with EPNGError. The ffmpeg runs pass their data through files in the fixture's
 * scratch folder, where fixed names are overwritten, so each result is read before the next run.
 */
#include "platform/vcl/PngImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ImagePeers.h"
#include "platform/vcl/Streams.h"

using namespace vcl;
using namespace imgtest;

namespace {

class PngImage : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so a missing tool shows as one clear
  // failure.
  void SetUp() override {
    ASSERT_TRUE(HaveTool("ffmpeg")) << "ffmpeg is missing (scripts/deps)";
    ASSERT_FALSE(dir.Path().empty());
  }
  // Converts raw pixels of the given ffmpeg pixel format to a PNG of another format.
  std::string MakePng(const std::vector<uint8_t>& raw, const char* inFormat, int w, int h, const char* pngFormat) {
    WriteFile(dir / "in.raw", raw);
    const std::string out = dir / (std::string(pngFormat) + ".png");
    EXPECT_EQ(Shell("ffmpeg -y -loglevel error -f rawvideo -pix_fmt " + std::string(inFormat) + " -s " +
                    std::to_string(w) + "x" + std::to_string(h) + " -i " + (dir / "in.raw") + " -frames:v 1 -pix_fmt " +
                    pngFormat + " " + out),
              0);
    return out;
  }
  TScratch dir;
};

// Gives the four channels different steps so that swapped channels or pixels show up. Values wrap
// at 256: pixel 24 is 72, 121, 231 with alpha 264 - 256 = 8.
std::vector<uint8_t> Rgba(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int i = 0; i < w * h; ++i) {
    p[size_t(i) * 4 + 0] = uint8_t(i * 3);
    p[size_t(i) * 4 + 1] = uint8_t(i * 5 + 1);
    p[size_t(i) * 4 + 2] = uint8_t(255 - i);
    p[size_t(i) * 4 + 3] = uint8_t(i * 11);
  }
  return p;
}

}  // namespace

// Loads the same 7 x 5 picture in seven PNG formats and compares each pixel with ffmpeg's own
// decoding, not with the source, because formats such as gray and pal8 don't keep the source
// colours.
TEST_F(PngImage, ReadsColourAlphaPaletteAndDeepPngs) {
  const int w = 7, h = 5;
  const std::vector<uint8_t> rgba = Rgba(w, h);
  // 16-bit channels are scaled to 8 bits; ffmpeg rounds them its own way, so those may differ by 1.
  struct Case {
    const char* Format;
    bool Alpha;
    int Tolerance;
  };
  for (const Case& c : {Case{"rgba", true, 0}, Case{"rgb24", false, 0}, Case{"rgb48be", false, 1}, Case{"gray", false, 0},
                        Case{"gray16be", false, 1}, Case{"ya8", true, 0}, Case{"pal8", false, 0}}) {
    SCOPED_TRACE(c.Format);
    const std::string file = MakePng(rgba, "rgba", w, h, c.Format);
    // What ffmpeg itself reads back from the PNG, as B, G, R, A.
    ASSERT_EQ(Shell("ffmpeg -y -loglevel error -i " + file + " -f rawvideo -pix_fmt bgra " + (dir / "ref.raw")), 0);
    const std::vector<uint8_t> ref = ReadFile(dir / "ref.raw");
    // 7 * 5 * 4 = 140 bytes; a short file would make the comparison below read past the end.
    ASSERT_EQ(ref.size(), size_t(w) * h * 4);

    TPngImage png;
    png.LoadFromFile(file);
    ASSERT_EQ(png.GetWidth(), w);
    ASSERT_EQ(png.GetHeight(), h);
    EXPECT_EQ(png.GetHasAlpha(), c.Alpha);
    TBitmap bmp;
    bmp.Assign(&png);
    ASSERT_EQ(bmp.GetPixelFormat(), c.Alpha ? pf32bit : pf24bit);
    // The reference has four bytes a pixel in either case. Blue, green and red come first in both
    // layouts, so for a 24-bit bitmap the loop just leaves out the reference's alpha byte.
    const int bpp = c.Alpha ? 4 : 3;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < bpp; ++k)
          ASSERT_NEAR(bmp.ScanLine(y)[x * bpp + k], ref[(size_t(y) * w + x) * 4 + k], c.Tolerance)
              << x << "," << y << " byte " << k;
  }
}

// Writes one picture at compression levels 0 and 9 and has ffmpeg decode both. The level may
// change the file size but not a single pixel.
TEST_F(PngImage, WritesWhatOtherReadersDecodeAtEveryLevel) {
  const TPnm picture = MakePicture(33, 17);
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(33, 17);
  // The source pixels are R, G, B and the bitmap's are B, G, R, so 2 - k turns them round: k = 0
  // takes the blue byte at offset 2. A row is 33 * 3 = 99 bytes, and going through ScanLine avoids
  // any assumption about padding between rows.
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x)
      for (int k = 0; k < 3; ++k) bmp.ScanLine(y)[x * 3 + k] = picture.Pixels[(size_t(y) * 33 + x) * 3 + 2 - k];
  int64_t sizeAt0 = 0, sizeAt9 = 0;
  for (int level : {0, 9}) {
    TPngImage png;
    png.Assign(&bmp);
    png.SetCompressionLevel(level);
    png.SaveToFile(dir / "out.png");
    ASSERT_EQ(Shell("ffmpeg -y -loglevel error -i " + (dir / "out.png") + " -f rawvideo -pix_fmt rgb24 " + (dir / "back.raw")), 0);
    EXPECT_TRUE(ReadFile(dir / "back.raw") == picture.Pixels);
    (level == 0 ? sizeAt0 : sizeAt9) = int64_t(ReadFile(dir / "out.png").size());
  }
  // Level 0 stores the data without compressing it, so the sizes must differ if the level reaches
  // zlib.
  EXPECT_GT(sizeAt0, sizeAt9);

  // A PNG read with alpha is written with it.
  TPngImage alpha;
  alpha.LoadFromFile(MakePng(Rgba(4, 3), "rgba", 4, 3, "rgba"));
  alpha.SaveToFile(dir / "again.png");
  ASSERT_EQ(Shell("ffmpeg -y -loglevel error -i " + (dir / "again.png") + " -f rawvideo -pix_fmt rgba " + (dir / "a.raw")), 0);
  EXPECT_TRUE(ReadFile(dir / "a.raw") == Rgba(4, 3));
}

// Loads two PNGs lying back to back in one stream, then tries a cut one, one with a changed byte,
// and plain text.
TEST_F(PngImage, StopsAfterItsEndChunkAndRefusesBadData) {
  const std::vector<uint8_t> one = ReadFile(MakePng(Rgba(3, 2), "rgba", 3, 2, "rgb24"));
  TMemoryStream two;
  two.WriteBuffer(one.data(), int64_t(one.size()));
  two.WriteBuffer(one.data(), int64_t(one.size()));
  two.SetPosition(0);
  TPngImage png;
  png.LoadFromStream(&two);
  // The reader must stop right behind the first end chunk. Had it read ahead, the second load
  // would start in the wrong place.
  EXPECT_EQ(two.GetPosition(), int64_t(one.size()));
  png.LoadFromStream(&two);
  EXPECT_EQ(two.GetPosition(), two.GetSize());

  TMemoryStream cut;
  // Takes off the 12 bytes of the IEND chunk and the last 8 bytes of the chunk before it.
  cut.WriteBuffer(one.data(), int64_t(one.size() - 20));
  cut.SetPosition(0);
  EXPECT_THROW(png.LoadFromStream(&cut), EPNGError);
  std::vector<uint8_t> crc = one;
  // The signature takes 8 bytes and IHDR 25, so the next chunk starts at 33 with four length
  // bytes, and byte 40 is the last letter of its type. The CRC covers the type, so the stored one
  // no longer fits.
  crc[40] ^= 0x55;
  TMemoryStream bad;
  bad.WriteBuffer(crc.data(), int64_t(crc.size()));
  bad.SetPosition(0);
  EXPECT_THROW(png.LoadFromStream(&bad), EPNGError);
  TMemoryStream text;
  text.WriteBuffer("not a png", 9);
  text.SetPosition(0);
  EXPECT_THROW(png.LoadFromStream(&text), EPNGError);
  // An image that never got a picture has nothing to write, and saving it throws.
  TPngImage empty;
  TMemoryStream out;
  EXPECT_THROW(empty.SaveToStream(&out), EPNGError);
}

// A header that promises far more pixels than the rest of the stream can inflate to (16000 x
// 16000 from a few bytes) is refused before the picture is allocated; one its data can fill is
// read.
TEST_F(PngImage, RefusesAHeaderLargerThanItsData) {
  // Appends one chunk: big-endian length, type, data, big-endian CRC. The length counts the data
  // alone, while the CRC covers type and data.
  auto chunk = [](std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  };
  auto png = [&](uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
      for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    chunk(out, "IHDR", ihdr);
    // A row is one filter byte and three bytes a pixel, so 40 x 30 gives 30 * 121 = 3630 bytes,
    // which fill the picture exactly. Wide pictures are counted as 64 pixels here to keep this
    // buffer small, then cut to 64 bytes; 16000 x 16000 would need 16000 * 48001 = 768016000.
    std::vector<uint8_t> raw(size_t(h) * (1 + 3 * size_t(std::min<uint32_t>(w, 64))), 0);
    if (w > 64) raw.resize(64);
    // compressBound gives the worst case for the buffer; compress then sets n to the length really
    // used, and the rest is cut off.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(n);
    compress(z.data(), &n, raw.data(), uLong(raw.size()));
    z.resize(n);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
  };
  const std::vector<uint8_t> huge = png(16000, 16000);
  TMemoryStream s;
  s.WriteBuffer(huge.data(), int64_t(huge.size()));
  s.SetPosition(0);
  TPngImage image;
  try {
    image.LoadFromStream(&s);
    FAIL() << "read";
  } catch (const EPNGError& e) {
    EXPECT_STREQ(e.what(), "PNG image is larger than its data");
  }
  // The refused load leaves no size behind, and the same object can still read a good picture
  // below.
  EXPECT_EQ(image.GetWidth(), 0);
  const std::vector<uint8_t> small = png(40, 30);
  TMemoryStream t;
  t.WriteBuffer(small.data(), int64_t(small.size()));
  t.SetPosition(0);
  image.LoadFromStream(&t);
  EXPECT_EQ(image.GetWidth(), 40);
  EXPECT_EQ(image.GetHeight(), 30);
}

// The drawing covers x = 1 and 2 of a white bitmap. Both source pixels are black, so x = 2 can
// stay white only if alpha is applied.
TEST_F(PngImage, DrawBlendsByAlpha) {
  // Two pixels: opaque black, and black with alpha 0.
  const std::vector<uint8_t> raw = {0, 0, 0, 255, 0, 0, 0, 0};
  TPngImage png;
  png.LoadFromFile(MakePng(raw, "rgba", 2, 1, "rgba"));
  TBitmap target(4, 1);
  target.SetPixelFormat(pf32bit);
  target.Canvas()->Brush()->SetColor(clWhite);
  target.Canvas()->FillRect(Rect(0, 0, 4, 1));
  target.Canvas()->Draw(1, 0, &png);
  EXPECT_EQ(target.Canvas()->GetPixels(0, 0), clWhite);
  EXPECT_EQ(target.Canvas()->GetPixels(1, 0), clBlack);
  EXPECT_EQ(target.Canvas()->GetPixels(2, 0), clWhite);
}
