/*
 * Checks loading and saving of bitmaps through a JPEG library that is bound at run time under the
 * name IJL15.DLL. The fixture maps that name to a library built for the tests and binds it, and
 * undoes both afterwards, because binding and mapping are shared by the whole process. Decoding
 * tests let cjpeg write a.jpg, load it and compare the pixels with djpeg's output for the same
 * file; encoding tests put the coder's output into a.jpg and let djpeg read it back.
 */
#include "core/ZNUIJpegVcl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "core/ZNU_IJL.h"
#include "platform/ImagePeers.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Library.h"

using namespace imgtest;

namespace {

const std::string kStandIn = std::string(ZENTRIO_TEST_BINARY_DIR) + "/peers/ijl/libijl15.so";

// Points "IJL15.DLL" at the stand-in library and binds it; afterwards the name has no library
// again, as at library start.
class IntelJpeg : public ::testing::Test {
 protected:
  // The mapping has to come before the load, which finds the library through it. A failed ASSERT
  // here skips the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(HaveTool("cjpeg") && HaveTool("djpeg"));
    ASSERT_TRUE(std::filesystem::exists(kStandIn));
    win::SetLibraryMapping("IJL15.DLL", kStandIn);
    ASSERT_TRUE(ijlLoadDll("IJL15.DLL"));
  }
  // Leaves the process unbound, which the binding test below expects on entry whatever order the
  // tests run in.
  void TearDown() override {
    ijlFreeDll();
    win::SetLibraryMapping("IJL15.DLL", "");
  }
  // Each call overwrites a.jpg, the file Reference decodes, so a reference must be taken before
  // the next picture is made. Failures use EXPECT because ASSERT cannot return from a function
  // with a result.
  std::vector<uint8_t> MakeJpeg(int w, int h, const std::string& options, int channels = 3) {
    WritePnm(dir / "src.pnm", MakePicture(w, h, channels));
    EXPECT_EQ(Shell("cjpeg " + options + " " + (dir / "src.pnm") + " > " + (dir / "a.jpg")), 0);
    return ReadFile(dir / "a.jpg");
  }
  // Decodes whatever a.jpg holds at the moment; the options pick the scale, colour space or
  // transform that the coder's result should equal.
  TPnm Reference(const std::string& options) {
    TPnm ref;
    EXPECT_EQ(Shell("djpeg -pnm " + options + " " + (dir / "a.jpg") + " > " + (dir / "ref.pnm")), 0);
    EXPECT_TRUE(ReadPnm(dir / "ref.pnm", ref));
    return ref;
  }
  // Asks the bound library itself, by an extra export, how large the last output buffer was; -1
  // means the export was not found and matches no expected size.
  int32_t LastBufferSize() {
    auto fn = reinterpret_cast<int32_t (*)()>(ZNXGetProcAddress(ijlLibHandle(), "ijlStandInLastBufferSize"));
    return fn ? fn() : -1;
  }
  TScratch dir;
};

// The bitmap (pf24bit or pf8bit) holds the reference's pixels (R, G, B or grey).
bool Matches(vcl::TBitmap& b, const TPnm& ref) {
  const int ch = b.GetPixelFormat() == vcl::pf8bit ? 1 : 3;
  if (b.GetWidth() != ref.Width || b.GetHeight() != ref.Height) return false;
  for (int y = 0; y < ref.Height; ++y)
    for (int x = 0; x < ref.Width; ++x)
      for (int k = 0; k < ch; ++k) {
        // Bitmap bytes run B, G, R while the reference runs R, G, B, hence 2 - k: byte 0 of a
        // pixel is compared with sample 2. A one-channel reference gives the same value to the
        // three bytes, and a pf8bit bitmap is held against the first sample.
        const uint8_t want = ref.Channels == 1 ? ref.Pixels[size_t(y) * ref.Width + x]
                                               : ref.Pixels[(size_t(y) * ref.Width + x) * 3 + (ch == 3 ? 2 - k : 0)];
        if (b.ScanLine(y)[x * ch + k] != want) return false;
      }
  return true;
}

// The fixed seed gives the same noise on each run, so the size checks on encoded output are
// repeatable. Noise compresses badly, which the buffer test below needs.
std::unique_ptr<vcl::TBitmap> NoiseBitmap(int w, int h, vcl::TPixelFormat format) {
  auto b = std::make_unique<vcl::TBitmap>();
  b->SetPixelFormat(format);
  b->SetSize(w, h);
  uint32_t s = 12345;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < b->GetBytesPerLine(); ++i) {
      // Unsigned arithmetic wraps at 2^32 by definition; the top byte is taken because the low
      // bits of such a generator repeat after short periods.
      s = s * 1103515245u + 12345u;
      b->ScanLine(y)[i] = uint8_t(s >> 24);
    }
  return b;
}

}  // namespace

TEST(IntelJpegBinding, NotThereUnlessATestPointsTheNameAtALibrary) {
  EXPECT_FALSE(IsIJL_()) << "no library answers to IJL15.DLL at library start";
  EXPECT_FALSE(ijlLoadDll("IJL15.DLL"));
  EXPECT_EQ(ijlLibHandle(), 0u);
  vcl::TBitmap bmp;
  const uint8_t data[4] = {0xFF, 0xD8, 0xFF, 0xD9};
  // Without a library, loading reports false, while the two savers below throw, each its own
  // exception type.
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&bmp, data, 4, true, ijlFullSize));
  bmp.SetPixelFormat(vcl::pf24bit);
  bmp.SetSize(4, 4);
  vcl::TMemoryStream out;
  EXPECT_THROW(SaveBmpToJpegStream_(&bmp, &out, 90), EZNMediaError);
  EXPECT_THROW(SaveBmpToJpegFile_(&bmp, "unused.jpg", 90), vcl::EWriteError);

  // A library without the entry points is held but not used.
  win::SetLibraryMapping("IJL15.DLL", "libz.so.1");
  EXPECT_FALSE(ijlLoadDll("IJL15.DLL"));
  // A failed bind can still hold a library handle, so the handle alone does not tell whether the
  // coder is usable; IsIJL_ does.
  EXPECT_NE(ijlLibHandle(), 0u);
  EXPECT_FALSE(IsIJL_());
  ijlFreeDll();
  win::SetLibraryMapping("IJL15.DLL", "");
}

TEST_F(IntelJpeg, BindsTheSixEntryPoints) {
  EXPECT_TRUE(IsIJL_());
  EXPECT_NE(ijlInit, nullptr);
  EXPECT_NE(ijlFree, nullptr);
  EXPECT_NE(ijlRead, nullptr);
  EXPECT_NE(ijlWrite, nullptr);
  ASSERT_NE(ijlErrorStr, nullptr);
  ASSERT_NE(ijlGetLibVersion, nullptr);
  EXPECT_EQ(ijlGetLibVersion()->Major, 1);
  EXPECT_STREQ(ijlErrorStr(ijlErrBufferTooSmall), "The JPEG does not fit the buffer");
  // TearDown frees a second time after this, so freeing has to tolerate an unbound library.
  ijlFreeDll();
  EXPECT_FALSE(IsIJL_());
  EXPECT_EQ(ijlRead, nullptr);
}

TEST_F(IntelJpeg, DecodesAtFullHalfQuarterAndEighthSize) {
  const std::vector<uint8_t> jpeg = MakeJpeg(641, 481, "-quality 85");
  struct Case {
    TIJLScale Scale;
    const char* Djpeg;
    int W, H;
  };
  // Scaled sizes round up: 641 / 2 = 320.5 gives 321 and 481 / 8 = 60.125 gives 61. Both sides are
  // one more than a multiple of 8, so the three reductions exercise the rounding.
  const Case cases[] = {{ijlFullSize, "", 641, 481},
                        {ijlHalf, "-scale 1/2", 321, 241},
                        {ijlQuarter, "-scale 1/4", 161, 121},
                        {ijlEighth, "-scale 1/8", 81, 61}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Djpeg);
    vcl::TBitmap bmp;
    ASSERT_TRUE(LoadBmpFromJpegInMemory_(&bmp, jpeg.data(), int32_t(jpeg.size()), true, c.Scale));
    EXPECT_EQ(bmp.GetWidth(), c.W);
    EXPECT_EQ(bmp.GetHeight(), c.H);
    EXPECT_EQ(bmp.GetPixelFormat(), vcl::pf24bit);
    EXPECT_TRUE(Matches(bmp, Reference(std::string("-rgb ") + c.Djpeg)));

    vcl::TBitmap fromFile;
    ASSERT_TRUE(LoadBmpFromJpegFile_(&fromFile, dir / "a.jpg", true, c.Scale, false, nullptr));
    EXPECT_TRUE(Matches(fromFile, Reference(std::string("-rgb ") + c.Djpeg)));
  }
}

TEST_F(IntelJpeg, GreyAndColourFollowTheBitmapOrTheJpeg) {
  MakeJpeg(40, 30, "-quality 90", 1);
  const std::vector<uint8_t> grey = ReadFile(dir / "a.jpg");
  // Taken now because the colour picture further down replaces a.jpg.
  const TPnm greyRef = Reference("");

  // AdjustFormat: the JPEG decides (grey makes any bitmap pf8bit).
  for (vcl::TPixelFormat start : {vcl::pf24bit, vcl::pf32bit, vcl::pf8bit}) {
    vcl::TBitmap bmp;
    bmp.SetPixelFormat(start);
    ASSERT_TRUE(LoadBmpFromJpegInMemory_(&bmp, grey.data(), int32_t(grey.size()), true, ijlFullSize));
    EXPECT_EQ(bmp.GetPixelFormat(), vcl::pf8bit);
    EXPECT_TRUE(Matches(bmp, greyRef));
  }
  // Without it the bitmap keeps its format: grey pixels in a pf24bit bitmap.
  vcl::TBitmap rgb;
  rgb.SetPixelFormat(vcl::pf24bit);
  ASSERT_TRUE(LoadBmpFromJpegInMemory_(&rgb, grey.data(), int32_t(grey.size()), false, ijlFullSize));
  EXPECT_EQ(rgb.GetPixelFormat(), vcl::pf24bit);
  EXPECT_TRUE(Matches(rgb, greyRef));
  // ... and a colour JPEG in a pf8bit bitmap comes out as its grey.
  const std::vector<uint8_t> colour = MakeJpeg(40, 30, "-quality 90");
  vcl::TBitmap g;
  g.SetPixelFormat(vcl::pf8bit);
  ASSERT_TRUE(LoadBmpFromJpegInMemory_(&g, colour.data(), int32_t(colour.size()), false, ijlFullSize));
  EXPECT_EQ(g.GetPixelFormat(), vcl::pf8bit);
  EXPECT_TRUE(Matches(g, Reference("-grayscale")));
  // A bitmap format the coder does not take, without AdjustFormat.
  vcl::TBitmap wide;
  wide.SetPixelFormat(vcl::pf32bit);
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&wide, colour.data(), int32_t(colour.size()), false, ijlFullSize));
}

TEST_F(IntelJpeg, BadInputIsFalseAndACutFrameStillDecodes) {
  const std::vector<uint8_t> jpeg = MakeJpeg(64, 48, "-quality 90");
  vcl::TBitmap bmp;
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(nullptr, jpeg.data(), int32_t(jpeg.size()), true, ijlFullSize));
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&bmp, nullptr, 100, true, ijlFullSize));
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&bmp, jpeg.data(), 0, true, ijlFullSize));
  const char text[] = "certainly not a JPEG";
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&bmp, text, sizeof text, true, ijlFullSize));
  // The first 100 bytes end before the scan begins, so there is no picture data to decode.
  EXPECT_FALSE(LoadBmpFromJpegInMemory_(&bmp, jpeg.data(), 100, true, ijlFullSize));
  // Cut in the scan: the library warns and the picture is there.
  EXPECT_TRUE(LoadBmpFromJpegInMemory_(&bmp, jpeg.data(), int32_t(jpeg.size() * 3 / 4), true, ijlFullSize));
  EXPECT_EQ(bmp.GetWidth(), 64);
  EXPECT_FALSE(LoadBmpFromJpegFile_(&bmp, dir / "missing.jpg", true, ijlFullSize, false, nullptr));
  EXPECT_FALSE(LoadBmpFromJpegFile_(nullptr, dir / "a.jpg", true, ijlFullSize, false, nullptr));
}

TEST_F(IntelJpeg, FileRegionsAndTheFastTransform) {
  MakeJpeg(120, 90, "-quality 90");
  vcl::TBitmap whole;
  ASSERT_TRUE(LoadBmpFromJpegFile_(&whole, dir / "a.jpg", true, ijlFullSize, false, nullptr));
  // Clipped to the 120 x 90 picture: columns 30 to 119 make 90, rows 20 to 69 make 50.
  const vcl::TRect part = vcl::Rect(30, 20, 200, 70);  // runs past the right edge
  vcl::TBitmap region;
  ASSERT_TRUE(LoadBmpFromJpegFile_(&region, dir / "a.jpg", true, ijlFullSize, false, &part));
  ASSERT_EQ(region.GetWidth(), 90);
  ASSERT_EQ(region.GetHeight(), 50);
  // Row y of the region is row 20 + y of the whole picture, starting 30 * 3 = 90 bytes in.
  for (int y = 0; y < 50; ++y) ASSERT_EQ(std::memcmp(region.ScanLine(y), whole.ScanLine(20 + y) + 30 * 3, 90 * 3), 0);
  const vcl::TRect outside = vcl::Rect(500, 500, 600, 600);
  EXPECT_FALSE(LoadBmpFromJpegFile_(&region, dir / "a.jpg", true, ijlFullSize, false, &outside));

  vcl::TBitmap fast;
  ASSERT_TRUE(LoadBmpFromJpegFile_(&fast, dir / "a.jpg", true, ijlFullSize, true, nullptr));
  EXPECT_TRUE(Matches(fast, Reference("-rgb -dct fast")));
}

TEST_F(IntelJpeg, EncodesIntoTheMemoryStreamGrownOnce) {
  auto small = NoiseBitmap(10, 10, vcl::pf24bit);
  vcl::TMemoryStream out;
  out.WriteBuffer("head!", 5);
  ASSERT_TRUE(SaveBmpToJpegStream_(small.get(), &out, 90));
  EXPECT_EQ(LastBufferSize(), 1000) << "10 x 10 x 3 bytes is below the smallest estimate";
  EXPECT_EQ(out.GetPosition(), out.GetSize());
  EXPECT_EQ(std::memcmp(out.Memory(), "head!", 5), 0);
  // Encoding starts at the stream's position, so the JPEG follows the five bytes already there.
  const std::vector<uint8_t> jpeg(out.Memory() + 5, out.Memory() + out.GetSize());
  ASSERT_GT(jpeg.size(), 100u);
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  WriteFile(dir / "a.jpg", jpeg);
  TPnm back = Reference("-rgb");
  EXPECT_EQ(back.Width, 10);
  EXPECT_EQ(back.Height, 10);

  // A noisy grey frame at quality 100 does not fit its estimate (one byte a pixel): the coder
  // writes it again into a buffer that holds any JPEG of the picture.
  auto noisy = NoiseBitmap(64, 64, vcl::pf8bit);
  vcl::TMemoryStream big;
  ASSERT_TRUE(SaveBmpToJpegStream_(noisy.get(), &big, 100));
  // The first estimate is 64 * 64 = 4096 bytes; a larger result can come only from the second,
  // larger buffer.
  EXPECT_GT(big.GetSize(), 64 * 64);
  EXPECT_GT(LastBufferSize(), 64 * 64);
  WriteFile(dir / "a.jpg", std::vector<uint8_t>(big.Memory(), big.Memory() + big.GetSize()));
  EXPECT_EQ(Reference("-rgb").Width, 64);
}

TEST_F(IntelJpeg, EncodingFailuresRaiseTheirTexts) {
  auto wide = NoiseBitmap(10, 10, vcl::pf32bit);
  vcl::TMemoryStream out;
  out.WriteBuffer("keep", 4);
  try {
    SaveBmpToJpegStream_(wide.get(), &out, 90);
    FAIL() << "no exception";
  } catch (const EZNMediaError& e) {
    EXPECT_STREQ(e.what(), "Error writing JPEG to stream");
  }
  // The failed save left the four earlier bytes and added nothing.
  EXPECT_EQ(out.GetSize(), 4);
  try {
    SaveBmpToJpegFile_(wide.get(), dir / "x.jpg", 90);
    FAIL() << "no exception";
  } catch (const vcl::EWriteError& e) {
    EXPECT_STREQ(e.what(), "Error writing JPEG to file");
  }
  // Only memory streams take the coder's output.
  auto rgb = NoiseBitmap(10, 10, vcl::pf24bit);
  vcl::TFileStream file(dir / "s.jpg", vcl::fmCreate);
  EXPECT_THROW(SaveBmpToJpegStream_(rgb.get(), &file, 90), EZNMediaError);
  EXPECT_THROW(SaveBmpToJpegFile_(rgb.get(), dir / "no/such/dir/x.jpg", 90), vcl::EWriteError);

  ASSERT_TRUE(SaveBmpToJpegFile_(rgb.get(), dir / "a.jpg", 80));
  EXPECT_EQ(Reference("-rgb").Width, 10);
}
