/*
 * Pins down the lookups between raw media numbers and the enum values for video sizes, sample
 * rates, sample widths and codecs. Two parameterized suites feed boundary tables through one
 * assertion each, and plain tests cover round trips, fallbacks and the form of the extension
 * lists. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/ZNUFormatInfo.h"

namespace {

struct SizeCase {
  int32_t Width, Height;
  TZNVideoResolution Expected;
};

class ResolutionFromSize : public testing::TestWithParam<SizeCase> {};

// The next larger resolution is chosen only when width and height both exceed the smaller one, so
// one long side is not enough.
TEST_P(ResolutionFromSize, BothDimensionsMustExceedTheSmallerSize) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(GetVideoResolutionFromSize(c.Width, c.Height), c.Expected) << c.Width << "x" << c.Height;
}

// For example, 1280x720 passes 640x480 on both sides but not 1024x768, as 720 is below 768, so it
// gives zn1024_768.
INSTANTIATE_TEST_SUITE_P(Boundaries, ResolutionFromSize,
                         testing::Values(SizeCase{640, 480, zn640_480}, SizeCase{641, 481, zn1024_768},
                                         SizeCase{641, 480, zn640_480}, SizeCase{1280, 720, zn1024_768},
                                         SizeCase{1281, 721, zn1900_1280}, SizeCase{1025, 769, zn1280_720},
                                         SizeCase{161, 121, zn320_240}, SizeCase{160, 120, zn160_120},
                                         SizeCase{0, 0, zn160_120}, SizeCase{-640, -480, zn160_120},
                                         SizeCase{100000, 100, zn160_120}));

struct RateCase {
  int32_t Rate;
  TZNSamplesPerSec Expected;
};

class SamplesPerSecFromRate : public testing::TestWithParam<RateCase> {};

TEST_P(SamplesPerSecFromRate, ExactRatesElseTheEnds) {
  EXPECT_EQ(ConvertSamplesPerSec(GetParam().Rate), GetParam().Expected) << GetParam().Rate;
}

// Rates below 8000 give the lowest value; other rates without an exact match give the highest,
// even 16000, which is nearer to the low end.
INSTANTIATE_TEST_SUITE_P(Fallbacks, SamplesPerSecFromRate,
                         testing::Values(RateCase{7999, znsps8000}, RateCase{0, znsps8000},
                                         RateCase{-44100, znsps8000}, RateCase{16000, znsps192000},
                                         RateCase{32000, znsps192000}, RateCase{44101, znsps192000},
                                         RateCase{400000, znsps192000}, RateCase{22050, znsps22050}));

TEST(FormatInfo, EveryRateConvertsBackToItsValue) {
  // Stepping by integer relies on the enumerators from znsps8000 to znsps192000 being contiguous.
  for (int v = znsps8000; v <= znsps192000; ++v) {
    const auto rate = static_cast<TZNSamplesPerSec>(v);
    EXPECT_EQ(ConvertSamplesPerSec(GetSamplesPerSec(rate)), rate) << v;
  }
}

TEST(FormatInfo, BitsPerSample) {
  EXPECT_EQ(ConvertBitsPerSample(8), znbps8);
  EXPECT_EQ(ConvertBitsPerSample(0), znbps8);
  // Anything above 8 bits becomes 16, so 24 and 32 do not survive a conversion back.
  EXPECT_EQ(ConvertBitsPerSample(9), znbps16);
  EXPECT_EQ(ConvertBitsPerSample(24), znbps16);
  EXPECT_EQ(ConvertBitsPerSample(32), znbps16);
  EXPECT_EQ(GetBitsPerSample(znbps16), 16);
  EXPECT_EQ(GetBitsPerSample(znsfDouble), 64);
}

TEST(FormatInfo, ValuesOutsideTheTablesGiveTheFallbacks) {
  // Starting at -1 shows that the call itself writes the zeros.
  int32_t w = -1, h = -1;
  GetSizeFromResolution(znDefault, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  w = h = -1;
  GetSizeFromResolution(static_cast<TZNVideoResolution>(200), w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(GetSamplesPerSec(static_cast<TZNSamplesPerSec>(7)), 44100);
  EXPECT_EQ(GetVideoCodecName(znvcDefault), "?");
  EXPECT_EQ(GetVideoCodecFileExts(static_cast<TZNVideoCodec>(13)), "?");
  EXPECT_EQ(GetAudioCodecName(static_cast<TZNAudioCodec>(17)), "?");
  EXPECT_EQ(GetAudioCodecFileExt(znacDefault), "?");
  EXPECT_EQ(GetSampleFormatName(static_cast<TZNSampleFormat>(5)), "?");
  EXPECT_EQ(GetBitsPerSample(static_cast<TZNSampleFormat>(5)), 8);
}

TEST(FormatInfo, ExtensionListsAreSeparatedBySingleBlanks) {
  EXPECT_EQ(GetVideoCodecFileExts(znvcH264), "mp4 avi mov");
  for (int v = znvcMPEG1; v <= znvcHEVC; ++v) {
    const std::string exts = GetVideoCodecFileExts(static_cast<TZNVideoCodec>(v));
    EXPECT_EQ(exts.find("  "), std::string::npos);
    EXPECT_EQ(exts.find('.'), std::string::npos);
    // The empty test must come first, since front() and back() are undefined on an empty string.
    EXPECT_FALSE(exts.empty() || exts.front() == ' ' || exts.back() == ' ') << v;
  }
}

}  // namespace
