/*
 * Compares the JPEG image class with the command-line tools cjpeg and djpeg, which act as
 * reference encoder and decoder. Synthetic pictures travel as netpbm files to the tools and as
 * bitmaps to the class; decoded pixels and encoded files must then match byte for byte. Further
 * tests cover stream positions, copying, damaged input and drawing on a canvas. Files live in a
 * scratch folder that belongs to the running test.
 */
#include "platform/vcl/Jpeg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ImagePeers.h"
#include "platform/vcl/Streams.h"

using namespace vcl;
using namespace imgtest;

namespace {

// A pf24bit (or pf32bit) bitmap holding an RGB netpbm picture.
std::unique_ptr<TBitmap> BitmapOf(const TPnm& p, TPixelFormat format = pf24bit) {
  // The source must have three channels. Its R G B order is reversed on the way, since bitmap rows
  // hold B G R.
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(format);
  b->SetSize(p.Width, p.Height);
  const int bpp = format == pf32bit ? 4 : 3;
  for (int y = 0; y < p.Height; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < p.Width; ++x) {
      const uint8_t* s = &p.Pixels[(size_t(y) * p.Width + x) * 3];
      row[x * bpp + 0] = s[2];
      row[x * bpp + 1] = s[1];
      row[x * bpp + 2] = s[0];
      // The fourth byte varies along the row, so an encoder that let it leak into the colours
      // would no longer match the reference file.
      if (bpp == 4) row[x * bpp + 3] = uint8_t(x * 7);
    }
  }
  return b;
}

// The bitmap's pixels in netpbm order (R G B, or grey for pf8bit).
std::vector<uint8_t> PnmPixelsOf(TBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.GetWidth(); ++x) {
      // Anything other than pf8bit is read at three bytes per pixel, so a pf32bit bitmap must not
      // be passed in.
      if (b.GetPixelFormat() == pf8bit) {
        out.push_back(row[x]);
      } else {
        out.push_back(row[x * 3 + 2]);
        out.push_back(row[x * 3 + 1]);
        out.push_back(row[x * 3 + 0]);
      }
    }
  }
  return out;
}

class JpegImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Missing tools fail the test instead of skipping it, so lost coverage can't go unnoticed.
    ASSERT_TRUE(HaveTool("cjpeg") && HaveTool("djpeg")) << "the JPEG command-line tools are missing (scripts/deps)";
    ASSERT_FALSE(dir.Path().empty());
  }
  TScratch dir;
};

}  // namespace

TEST_F(JpegImage, DecodesLikeTheReferenceDecoderWithAccurateTransformAndSmoothUpsampling) {
  struct Case {
    const char* Options;
    int Channels;
    TPixelFormat Expect;
  };
  const Case cases[] = {
      {"-sample 2x2", 3, pf24bit},
      {"-sample 2x1", 3, pf24bit},
      {"-sample 1x1", 3, pf24bit},
      {"-grayscale", 3, pf8bit},
      {"", 1, pf8bit},
      {"-progressive", 3, pf24bit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Options);
    // Neither side is a multiple of 8 or 16 (61 = 3 * 16 + 13, 37 = 2 * 16 + 5), so partly filled
    // blocks at the right and bottom edges are decoded too.
    WritePnm(dir / "in.pnm", MakePicture(61, 37, c.Channels));
    ASSERT_EQ(Shell("cjpeg -quality 85 " + std::string(c.Options) + " " + (dir / "in.pnm") + " > " + (dir / "a.jpg")), 0);
    // The pixels are compared exactly, so djpeg must use the same integer transform; another one
    // could round some samples differently.
    ASSERT_EQ(Shell("djpeg -dct int -pnm " + (dir / "a.jpg") + " > " + (dir / "ref.pnm")), 0);
    TPnm ref;
    ASSERT_TRUE(ReadPnm(dir / "ref.pnm", ref));

    TJPEGImage jpg;
    jpg.LoadFromFile(dir / "a.jpg");
    EXPECT_EQ(jpg.GetWidth(), 61);
    EXPECT_EQ(jpg.GetHeight(), 37);
    EXPECT_EQ(jpg.GetGrayscale(), c.Expect == pf8bit);
    TBitmap bmp;
    bmp.Assign(&jpg);
    EXPECT_EQ(bmp.GetPixelFormat(), c.Expect);
    ASSERT_EQ(bmp.GetWidth(), 61);
    ASSERT_EQ(bmp.GetHeight(), 37);
    EXPECT_TRUE(PnmPixelsOf(bmp) == ref.Pixels);
  }
}

TEST_F(JpegImage, CompressesLikeTheReferenceEncoderFrom24And32BitBitmaps) {
  const TPnm picture = MakePicture(75, 41);
  WritePnm(dir / "in.ppm", picture);
  for (int quality : {95, 50, 10}) {
    SCOPED_TRACE(quality);
    // At quality 10 libjpeg multiplies its standard quantization tables by five, so entries above
    // 51 would pass 255. The -baseline switch clamps them, and a byte-for-byte match needs the
    // same clamping.
    ASSERT_EQ(Shell("cjpeg -baseline -quality " + std::to_string(quality) + " " + (dir / "in.ppm") + " > " + (dir / "ref.jpg")), 0);
    const std::vector<uint8_t> ref = ReadFile(dir / "ref.jpg");
    ASSERT_FALSE(ref.empty());
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      auto bmp = BitmapOf(picture, format);
      TJPEGImage jpg;
      jpg.Assign(bmp.get());
      EXPECT_EQ(jpg.GetWidth(), 75);
      // The quality is set after the bitmap is assigned, and it still has to govern the bytes that
      // SaveToStream writes.
      jpg.SetCompressionQuality(quality);
      TMemoryStream out;
      jpg.SaveToStream(&out);
      // The size is asserted first because the memcmp below reads ref.size() bytes from the
      // output.
      ASSERT_EQ(out.GetSize(), int64_t(ref.size()));
      EXPECT_EQ(std::memcmp(out.Memory(), ref.data(), ref.size()), 0);
    }
  }
}

TEST_F(JpegImage, SavedFileReadsBackAndStreamsCarryTheBytesAsTheyAre) {
  const TPnm picture = MakePicture(40, 30);
  auto bmp = BitmapOf(picture);
  TJPEGImage jpg;
  jpg.Assign(bmp.get());
  jpg.SetCompressionQuality(100);
  jpg.SaveToFile(dir / "out.jpg");
  ASSERT_EQ(Shell("djpeg -pnm " + (dir / "out.jpg") + " > " + (dir / "out.ppm")), 0);
  TPnm back;
  ASSERT_TRUE(ReadPnm(dir / "out.ppm", back));
  // JPEG is lossy even at quality 100, so closeness is tested instead of equality. 20 dB
  // corresponds to a mean squared error of 255 * 255 / 100, about 650.
  EXPECT_GT(Psnr(back.Pixels.data(), picture.Pixels.data(), picture.Pixels.size()), 20.0);
  EXPECT_EQ(back.Width, 40);
  EXPECT_EQ(back.Height, 30);

  // Loading reads the rest of the stream from its position; saving writes those bytes unchanged.
  const std::vector<uint8_t> bytes = ReadFile(dir / "out.jpg");
  TMemoryStream in;
  const char prefix[] = "junk";
  // Four bytes without the terminating null, matching the position set below. A load that started
  // at the beginning of the stream would meet them instead of the JPEG data.
  in.WriteBuffer(prefix, 4);
  in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  in.SetPosition(4);
  TJPEGImage again;
  again.LoadFromStream(&in);
  EXPECT_EQ(in.GetPosition(), in.GetSize());
  TMemoryStream out;
  again.SaveToStream(&out);
  ASSERT_EQ(out.GetSize(), int64_t(bytes.size()));
  EXPECT_EQ(std::memcmp(out.Memory(), bytes.data(), bytes.size()), 0);

  TJPEGImage copy;
  copy.Assign(&again);
  EXPECT_EQ(copy.GetData(), bytes);
  // Assigning null is a valid way to empty the image.
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.GetEmpty());
}

TEST_F(JpegImage, BadDataRaisesAndATruncatedPictureStillDecodes) {
  TMemoryStream garbage;
  const std::string text = "this is not a JPEG at all";
  garbage.WriteBuffer(text.data(), int64_t(text.size()));
  garbage.SetPosition(0);
  TJPEGImage jpg;
  EXPECT_THROW(jpg.LoadFromStream(&garbage), EJPEG);
  // A failed load must leave the image empty, not holding the rejected bytes.
  EXPECT_TRUE(jpg.GetEmpty());
  TMemoryStream empty;
  EXPECT_THROW(jpg.LoadFromStream(&empty), EJPEG);

  WritePnm(dir / "in.ppm", MakePicture(64, 64));
  ASSERT_EQ(Shell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "a.jpg")), 0);
  std::vector<uint8_t> bytes = ReadFile(dir / "a.jpg");
  // Cutting the file in half keeps the header, so the full 64 by 64 size is still known although
  // part of the scan data is gone.
  bytes.resize(bytes.size() / 2);
  TMemoryStream half;
  half.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  half.SetPosition(0);
  jpg.LoadFromStream(&half);
  TBitmap bmp;
  EXPECT_NO_THROW(bmp.Assign(&jpg));
  EXPECT_EQ(bmp.GetWidth(), 64);
  EXPECT_EQ(bmp.GetHeight(), 64);

  // A header that promises a picture whose scan data is garbage is an error, not a crash.
  std::vector<uint8_t> broken = ReadFile(dir / "a.jpg");
  // Starting a third of the way in, every seventh byte becomes 0xFF, the byte that introduces JPEG
  // markers. The last two bytes stay as they were.
  for (size_t i = broken.size() / 3; i < broken.size() - 2; i += 7) broken[i] = 0xFF;
  TMemoryStream bad;
  bad.WriteBuffer(broken.data(), int64_t(broken.size()));
  bad.SetPosition(0);
  // Either outcome passes, a decoded picture or EJPEG, raised while loading or while decoding. An
  // exception of another type escapes and fails the test.
  try {
    jpg.LoadFromStream(&bad);
    TBitmap out;
    out.Assign(&jpg);
  } catch (const EJPEG&) {
  }
}

TEST_F(JpegImage, DrawsItsPictureOnACanvas) {
  auto src = std::make_unique<TBitmap>(16, 16);
  src->SetPixelFormat(pf24bit);
  // 48 bytes are the 16 pixels of a row at three bytes each, giving a uniform dark grey.
  for (int y = 0; y < 16; ++y) std::memset(src->ScanLine(y), 0x20, 48);
  TJPEGImage jpg;
  jpg.Assign(src.get());
  jpg.Compress();
  TBitmap target(20, 20);
  target.SetPixelFormat(pf32bit);
  target.Canvas()->Brush()->SetColor(clWhite);
  target.Canvas()->FillRect(Rect(0, 0, 20, 20));
  target.Canvas()->Draw(2, 2, &jpg);
  const TColor inside = target.Canvas()->GetPixels(10, 10);
  // The picture covers 2 to 17 on both axes, so (10, 10) lies inside it and (0, 0) keeps the white
  // background. The tolerance of 3 allows for compression loss.
  EXPECT_NEAR(GetRValue(uint32_t(inside)), 0x20, 3);
  EXPECT_EQ(target.Canvas()->GetPixels(0, 0), clWhite);
}
