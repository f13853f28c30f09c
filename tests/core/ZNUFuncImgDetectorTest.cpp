// The motion detector on synthetic frames: processing sizes, the change tests, labelling and region
// rules, remembered rectangles, test images, and frames of odd and changing sizes.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/ZNUFuncImg.h"
#include "tests/core/MotionFrames.h"

using namespace motiontest;
using vcl::TRect;

namespace {

std::unique_ptr<TZNMotionDetector> MakeDetector(TZNChangedAreaProcessingMode Mode, int32_t Threshold = 8) {
  auto d = std::make_unique<TZNMotionDetector>();
  d->SetChangedAreaProcessingMode(Mode);
  d->SetPixelColorThreshold(Threshold);
  return d;
}

// ---- Processing sizes -------------------------------------------------------------------------

struct SizeCase {
  TZNChangedAreaProcessingMode Mode;
  int32_t W, H, ExpectW, ExpectH;
};

class ProcessingSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ProcessingSize, LongerSideHalvedUntilAtMost320) {
  const SizeCase& c = GetParam();
  int32_t w = -5, h = -5;
  TZNMotionDetector::GetChangedAreaProcessingMode(c.Mode, c.W, c.H, w, h);
  EXPECT_EQ(w, c.ExpectW) << ModeName(c.Mode) << " " << c.W << "x" << c.H;
  EXPECT_EQ(h, c.ExpectH) << ModeName(c.Mode) << " " << c.W << "x" << c.H;
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessingSize,
                         testing::Values(SizeCase{zncapmAuto, 640, 480, 320, 240}, SizeCase{zncapmAuto, 1920, 1080, 240, 135},
                                         SizeCase{zncapmAuto, 352, 288, 176, 144}, SizeCase{zncapmAuto, 320, 240, 320, 240},
                                         SizeCase{zncapmAuto, 640, 320, 320, 160}, SizeCase{zncapmAuto, 480, 640, 240, 320},
                                         SizeCase{zncapmAuto, 641, 481, 320, 240}, SizeCase{zncapmAuto, 1, 1, 1, 1},
                                         SizeCase{zncapmAuto, 0, 0, 0, 0}, SizeCase{zncapmAuto, -3, 10, -3, 10},
                                         SizeCase{zncapmAuto, 1000, 1, 250, 0},
                                         SizeCase{zncapmOriginalSize, 1920, 1080, 1920, 1080}));

// ---- A moving square on a still background ----------------------------------------------------

struct ModeCase {
  TZNChangedAreaProcessingMode Mode;
  int32_t Threshold;  // negative: per-channel test
};

std::string ModeCaseName(const testing::TestParamInfo<ModeCase>& info) {
  return std::string(ModeName(info.param.Mode)) + (info.param.Threshold < 0 ? "PerChannel" : "Mean");
}

class MovingSquare : public testing::TestWithParam<ModeCase> {};

TEST_P(MovingSquare, ReportedWhereItIs) {
  // The square moves from (100, 100) to (140, 120); the changed pixels are both squares.
  const TFrame before = TFrame(640, 480).Fill(100, 100, 40, 40);
  const TFrame after = TFrame(640, 480).Fill(140, 120, 40, 40);
  auto d = MakeDetector(GetParam().Mode, GetParam().Threshold);
  const auto regions = Detect(*d, after, before);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0], TRect(100, 100, 180, 160));
}

TEST_P(MovingSquare, FollowedFrameByFrameAndRememberedOnceAfterItStops) {
  // The detector is fed the stream; the caller's reference is the first frame throughout, which in
  // Auto mode only the first two calls read (then the previous scaled frame is the reference).
  const TFrame still = TFrame(640, 480).Fill(100, 100, 40, 40);
  const TFrame moved = TFrame(640, 480).Fill(140, 120, 40, 40);
  auto d = MakeDetector(GetParam().Mode, GetParam().Threshold);
  EXPECT_TRUE(Detect(*d, still, still).empty());
  EXPECT_TRUE(Detect(*d, still, still).empty());
  std::vector<TRect> r = Detect(*d, moved, still);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], TRect(100, 100, 180, 160));
  if (GetParam().Mode == zncapmAuto) {
    // Nothing moves any more: the previous call's rectangle is reported once more, then none.
    r = Detect(*d, moved, still);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], TRect(100, 100, 180, 160));
    EXPECT_TRUE(Detect(*d, moved, still).empty());
  } else {
    r = Detect(*d, moved, moved);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], TRect(100, 100, 180, 160));
    EXPECT_TRUE(Detect(*d, moved, moved).empty());
  }
}

TEST_P(MovingSquare, ChangedFragmentsImageShowsTheChangedPixels) {
  const TFrame before = TFrame(640, 480).Fill(100, 100, 40, 40);
  const TFrame after = TFrame(640, 480).Fill(140, 120, 40, 40);
  auto d = MakeDetector(GetParam().Mode, GetParam().Threshold);
  d->SetTestMode(znstmChangedFragments);
  std::unique_ptr<TZNMotionImage> mask;
  EXPECT_EQ(d->DetectChanges(after, before, mask), 1);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(mask->Width(), 640);
  ASSERT_EQ(mask->Height(), 480);
  auto at = [&](int x, int y) { return mask->Pixels()[y * 640 + x]; };
  // Changed: (mean difference, 204, 204, 255); unchanged: black.
  const uint32_t changed = Bgr(150, 204, 204);
  EXPECT_EQ(at(110, 110), changed);
  EXPECT_EQ(at(170, 150), changed);
  EXPECT_EQ(at(10, 10), Bgr(0, 0, 0));
  EXPECT_EQ(at(120, 150), Bgr(0, 0, 0));
}

TEST_P(MovingSquare, RectanglesImageOutlinesTheRegionOverTheReference) {
  const TFrame before = TFrame(640, 480).Fill(100, 100, 40, 40);
  const TFrame after = TFrame(640, 480).Fill(140, 120, 40, 40);
  auto d = MakeDetector(GetParam().Mode, GetParam().Threshold);
  d->SetTestMode(znstmRectangles);
  std::unique_ptr<TZNMotionImage> mask;
  EXPECT_EQ(d->DetectChanges(after, before, mask), 1);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(mask->Width(), 640);
  auto at = [&](int x, int y) { return mask->Pixels()[y * 640 + x]; };
  const uint32_t red = Bgr(0, 0, 255);
  // The outline runs along Left, Top, Right - 1 and Bottom - 1 of (100, 100, 180, 160); in Auto
  // mode it is drawn at 320 × 240 along (50, 50, 90, 80) and enlarged (nearest pixel, halves to
  // even: columns 178 and rows 158 sample 89 and 79).
  const int right = GetParam().Mode == zncapmAuto ? 178 : 179;
  const int bottom = GetParam().Mode == zncapmAuto ? 158 : 159;
  EXPECT_EQ(at(100, 130), red);
  EXPECT_EQ(at(150, 100), red);
  EXPECT_EQ(at(right, 130), red);
  EXPECT_EQ(at(150, bottom), red);
  EXPECT_NE(at(right + 2, 130), red);
  // Inside, the reference shows through (the old square, background beside it).
  EXPECT_EQ(at(110, 110), kWhite);
  if (GetParam().Threshold >= 0) {
    EXPECT_EQ(at(10, 10), kGrey);
  } else {
    // With the per-channel test the unchanged pixels turn black.
    EXPECT_EQ(at(10, 10), Bgr(0, 0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, MovingSquare,
                         testing::Values(ModeCase{zncapmOriginalSize, 8}, ModeCase{zncapmAuto, 8},
                                         ModeCase{zncapmOriginalSize, -1}, ModeCase{zncapmAuto, -1}),
                         ModeCaseName);

// ---- Region rules, as a table naming the mode ---------------------------------------------------

struct Block {
  int32_t X, Y, W, H;
};

struct RegionCase {
  const char* Name;
  TZNChangedAreaProcessingMode Mode;
  int32_t FrameW, FrameH;
  int32_t MinChangeAreaSize;
  int32_t MaxChangeAreaCount;
  std::vector<Block> Changed;
  std::vector<TRect> Expect;
};

class RegionRules : public testing::TestWithParam<RegionCase> {};

TEST_P(RegionRules, Regions) {
  const RegionCase& c = GetParam();
  const TFrame ref(c.FrameW, c.FrameH);
  TFrame cur(c.FrameW, c.FrameH);
  for (const Block& b : c.Changed) cur.Fill(b.X, b.Y, b.W, b.H);
  auto d = MakeDetector(c.Mode);
  d->SetMinChangeAreaSize(c.MinChangeAreaSize);
  d->SetMaxChangeAreaCount(c.MaxChangeAreaCount);
  EXPECT_EQ(Detect(*d, cur, ref), c.Expect) << ModeName(c.Mode);
}

std::vector<Block> Row(int32_t Count, int32_t Step, int32_t Size, int32_t Y) {
  std::vector<Block> out;
  for (int32_t i = 0; i < Count; ++i) out.push_back({i * Step, Y, Size, Size});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegionRules,
    testing::Values(
        // MinChangeAreaSize 10: MinSide = max(15, 5 × 5) = 25.
        RegionCase{"SinglePixelDropped", zncapmOriginalSize, 100, 100, 10, 30, {{50, 50, 1, 1}}, {}},
        RegionCase{"SmallBlockGrownAroundItsCentre", zncapmOriginalSize, 100, 100, 10, 30, {{40, 40, 4, 4}},
                   {TRect(29, 29, 54, 54)}},
        // (4 + 0 - 25) div 2 = -10 (toward zero), then clamped into the frame.
        RegionCase{"GrowthClampedAtTheCorner", zncapmOriginalSize, 100, 100, 10, 30, {{0, 0, 4, 4}},
                   {TRect(0, 0, 15, 15)}},
        RegionCase{"GrowthClampedToLastPixel", zncapmOriginalSize, 100, 100, 10, 30, {{96, 96, 4, 4}},
                   {TRect(85, 85, 100, 100)}},
        // MinChangeAreaSize 4: MinSide 15.
        RegionCase{"MinSide15", zncapmOriginalSize, 100, 100, 4, 30, {{40, 40, 4, 4}}, {TRect(34, 34, 49, 49)}},
        RegionCase{"AreaBelowMinimumDropped", zncapmOriginalSize, 100, 100, 17, 30, {{40, 40, 4, 4}}, {}},
        // Big boxes one pixel apart merge; two pixels apart they stay two regions.
        RegionCase{"OnePixelApartMerge", zncapmOriginalSize, 200, 100, 10, 30, {{10, 10, 30, 30}, {41, 10, 30, 30}},
                   {TRect(10, 10, 71, 40)}},
        RegionCase{"TwoPixelsApartStaySeparate", zncapmOriginalSize, 200, 100, 10, 30,
                   {{10, 10, 30, 30}, {42, 10, 30, 30}}, {TRect(10, 10, 40, 40), TRect(42, 10, 72, 40)}},
        // Small blocks two pixels apart merge because their grown boxes touch.
        RegionCase{"GrownBoxesTouch", zncapmOriginalSize, 200, 100, 10, 30, {{40, 40, 4, 4}, {46, 40, 4, 4}},
                   {TRect(29, 29, 60, 54)}},
        // A U shape keeps two labels; their boxes are joined.
        RegionCase{"UShapeIsOneRegion", zncapmOriginalSize, 200, 100, 10, 30,
                   {{10, 10, 5, 40}, {45, 10, 5, 40}, {10, 45, 40, 5}}, {TRect(10, 10, 50, 50)}},
        // 31 areas with MaxChangeAreaCount 30: one region of the whole frame ((0, 0, W, H) at the
        // original size; in Auto mode scaled back and clamped to W - 1, H - 1).
        RegionCase{"TooManyAreasOriginal", zncapmOriginalSize, 320, 240, 10, 30, Row(31, 8, 4, 100),
                   {TRect(0, 0, 320, 240)}},
        RegionCase{"ThirtyAreasAreNotTheWholeFrame", zncapmOriginalSize, 320, 240, 10, 30, Row(30, 8, 4, 100),
                   {TRect(0, 89, 246, 114)}},
        RegionCase{"TooManyAreasAuto", zncapmAuto, 640, 480, 10, 30, Row(31, 16, 8, 200), {TRect(0, 0, 639, 479)}},
        // Auto mode: a 640 × 480 frame is searched at 320 × 240 and the rectangle doubled back.
        RegionCase{"Auto640x480Doubled", zncapmAuto, 640, 480, 10, 30, {{200, 100, 80, 60}},
                   {TRect(200, 100, 280, 160)}},
        RegionCase{"Auto640x320Doubled", zncapmAuto, 640, 320, 10, 30, {{200, 100, 80, 60}},
                   {TRect(200, 100, 280, 160)}},
        // Grown at the processing size (4 × 4 → 25 × 25), then doubled.
        RegionCase{"AutoGrowthAtProcessingSize", zncapmAuto, 640, 480, 10, 30, {{80, 80, 8, 8}},
                   {TRect(58, 58, 108, 108)}},
        RegionCase{"MaxChangeAreaCountZero", zncapmOriginalSize, 100, 100, 10, 0, {{40, 40, 30, 30}},
                   {TRect(0, 0, 100, 100)}}),
    [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.Name); });

// ---- The change tests ---------------------------------------------------------------------------

struct PixelCase {
  const char* Name;
  TZNChangedAreaProcessingMode Mode;
  int32_t Threshold, R, G, B;
  uint32_t Changed;  // the block's new colour over the grey background
  bool Expect;
};

class ChangeTest : public testing::TestWithParam<PixelCase> {};

TEST_P(ChangeTest, BlockFoundOrNot) {
  const PixelCase& c = GetParam();
  auto d = MakeDetector(c.Mode, c.Threshold);
  d->SetPixelColorThresholdR(c.R);
  d->SetPixelColorThresholdG(c.G);
  d->SetPixelColorThresholdB(c.B);
  const TFrame ref(320, 240);
  const TFrame cur = TFrame(320, 240).Fill(100, 100, 40, 40, c.Changed);
  EXPECT_EQ(!Detect(*d, cur, ref).empty(), c.Expect) << ModeName(c.Mode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangeTest,
    testing::Values(
        // Mean test: (dB + dG + dR) div 3 > threshold.
        PixelCase{"MeanAtThreshold", zncapmOriginalSize, 8, 8, 8, 8, Bgr(108, 108, 108), false},
        PixelCase{"MeanSum26IsStill8", zncapmOriginalSize, 8, 8, 8, 8, Bgr(108, 108, 110), false},
        PixelCase{"MeanSum27Is9", zncapmOriginalSize, 8, 8, 8, 8, Bgr(109, 109, 109), true},
        PixelCase{"MeanNegativeDifferences", zncapmAuto, 8, 8, 8, 8, Bgr(91, 91, 91), true},
        PixelCase{"MeanHugeThreshold", zncapmOriginalSize, 1000000, 8, 8, 8, Bgr(255, 255, 255), false},
        PixelCase{"MeanAlphaIgnored", zncapmOriginalSize, 8, 8, 8, 8, 0x00646464u, false},
        // Per-channel: the threshold named R is compared with byte 0 (blue), the one named B with
        // byte 2 (red). Red changed by 40 with thresholds 8, 8, 50 is unchanged.
        PixelCase{"PerChannelRedWithinB", zncapmOriginalSize, -1, 8, 8, 50, Bgr(100, 100, 140), false},
        PixelCase{"PerChannelRedWithinBAuto", zncapmAuto, -1, 8, 8, 50, Bgr(100, 100, 140), false},
        PixelCase{"PerChannelBlueAgainstR", zncapmOriginalSize, -1, 8, 8, 50, Bgr(140, 100, 100), true},
        PixelCase{"PerChannelGreen", zncapmOriginalSize, -1, 8, 8, 50, Bgr(100, 109, 100), true},
        PixelCase{"PerChannelNegativeThresholdAlwaysChanged", zncapmOriginalSize, -1, -5, 8, 8, Bgr(100, 100, 100),
                  true}),
    [](const testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.Name); });

// ---- Test images --------------------------------------------------------------------------------

class TestImageByMode : public testing::TestWithParam<TZNChangedAreaProcessingMode> {};

TEST_P(TestImageByMode, ChangedFragmentsWithoutChangeIsBlackAndCountsOne) {
  auto d = MakeDetector(GetParam());
  d->SetTestMode(znstmChangedFragments);
  const TFrame f = TFrame(640, 480).Fill(10, 10, 50, 50);
  std::unique_ptr<TZNMotionImage> mask;
  EXPECT_EQ(d->DetectChanges(f, f, mask), 1);
  ASSERT_NE(mask, nullptr);
  ASSERT_EQ(mask->Width(), 640);
  ASSERT_EQ(mask->Height(), 480);
  for (size_t i = 0; i < 640u * 480u; ++i) ASSERT_EQ(mask->Pixels()[i], Bgr(0, 0, 0)) << i;
}

TEST_P(TestImageByMode, LeavingTestModeResetsTheMask) {
  auto d = MakeDetector(GetParam());
  d->SetTestMode(znstmRectangles);
  const TFrame f(64, 48);
  std::unique_ptr<TZNMotionImage> mask;
  d->DetectChanges(f, f, mask);
  ASSERT_NE(mask, nullptr);
  d->SetTestMode(znstmNone);
  EXPECT_EQ(d->DetectChanges(f, f, mask), 0);
  EXPECT_EQ(mask, nullptr);
}

TEST_P(TestImageByMode, FramesOfDifferentSizesGiveAnEmptyPictureOfTheFrameSize) {
  auto d = MakeDetector(GetParam());
  d->SetTestMode(znstmChangedFragments);
  std::unique_ptr<TZNMotionImage> mask;
  EXPECT_EQ(d->DetectChanges(TFrame(64, 48), TFrame(32, 48), mask), 1);
  ASSERT_NE(mask, nullptr);
  if (GetParam() == zncapmAuto) {
    EXPECT_EQ(mask->Width(), 64);
    EXPECT_EQ(mask->Height(), 48);
  } else {
    EXPECT_TRUE(mask->IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMode, TestImageByMode, testing::Values(zncapmOriginalSize, zncapmAuto),
                         [](const testing::TestParamInfo<TZNChangedAreaProcessingMode>& info) {
                           return std::string(ModeName(info.param));
                         });

// Mask pixels of the changed-fragments image: (B, G, R, A) by test and change.
struct MaskCase {
  const char* Name;
  int32_t Threshold, R;
  uint32_t New;
  uint32_t Expect;
};

class MaskPixels : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskPixels, Table) {
  const MaskCase& c = GetParam();
  auto d = MakeDetector(zncapmOriginalSize, c.Threshold);
  d->SetPixelColorThresholdR(c.R);
  d->SetTestMode(znstmChangedFragments);
  TFrame cur(4, 4);
  cur.At(1, 1) = c.New;
  std::unique_ptr<TZNMotionImage> mask;
  d->DetectChanges(cur, TFrame(4, 4), mask);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Pixels()[5], c.Expect);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaskPixels,
    testing::Values(MaskCase{"MeanChanged", 8, 8, Bgr(130, 100, 100), Bgr(10, 204, 204)},
                    MaskCase{"MeanUnchanged", 8, 8, Bgr(110, 100, 100), Bgr(0, 0, 0)},
                    MaskCase{"PerChannelChanged", -1, 8, Bgr(130, 100, 100), Bgr(10, 204, 204)},
                    // A mean difference of 0 is shown as 1, so that a changed pixel is never black.
                    MaskCase{"PerChannelChangedMeanZero", -1, 1, Bgr(102, 100, 100), Bgr(1, 204, 204)},
                    MaskCase{"PerChannelUnchanged", -1, 8, Bgr(104, 100, 100), Bgr(0, 0, 0)}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.Name); });

// ---- First calls, references, remembered rectangles ---------------------------------------------

TEST(MotionDetector, FirstCallAgainstEmptyReferenceOriginalSizeIsTheWholeFrame) {
  auto d = MakeDetector(zncapmOriginalSize);
  const auto r = Detect(*d, TFrame(160, 120), TZNMotionFrame());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], TRect(0, 0, 160, 120));
}

TEST(MotionDetector, OriginalSizeFramesOfDifferentSizesFindNothingOnceArraysAreKept) {
  auto d = MakeDetector(zncapmOriginalSize);
  const TFrame a(160, 120);
  EXPECT_TRUE(Detect(*d, a, a).empty());
  EXPECT_TRUE(Detect(*d, TFrame(160, 120).Fill(10, 10, 50, 50), TFrame(80, 60)).empty());
}

TEST(MotionDetector, TestModeChangeForgetsRememberedRectangles) {
  auto d = MakeDetector(zncapmOriginalSize);
  const TFrame ref(160, 120);
  const TFrame cur = TFrame(160, 120).Fill(50, 50, 30, 30);
  ASSERT_EQ(Detect(*d, cur, ref).size(), 1u);
  d->SetTestMode(znstmNone);
  EXPECT_TRUE(Detect(*d, cur, cur).empty());
}

TEST(MotionDetector, RememberedRectangleJoinsAnOverlappingRegion) {
  auto d = MakeDetector(zncapmOriginalSize);
  const TFrame ref(200, 100);
  ASSERT_EQ(Detect(*d, TFrame(200, 100).Fill(10, 10, 30, 30), ref), std::vector<TRect>{TRect(10, 10, 40, 40)});
  // Now a block overlapping the old rectangle changes: one region, the union of both.
  const auto r = Detect(*d, TFrame(200, 100).Fill(30, 30, 30, 30), ref);
  EXPECT_EQ(r, std::vector<TRect>{TRect(10, 10, 60, 60)});
}

TEST(MotionDetector, ManyRememberedRectanglesBecomeRegionsOfTheirOwn) {
  // 300 separate regions in one call, none in the next: all 300 come back as regions of their own,
  // beyond the slots of the next call's labelling.
  auto d = MakeDetector(zncapmOriginalSize);
  d->SetMaxChangeAreaCount(100000);
  d->SetMinChangeAreaSize(1);
  const TFrame ref(600, 400);
  TFrame cur(600, 400);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) cur.Fill(5 + x * 30, 5 + y * 26, 3, 3);
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n1 = d->DetectChanges(cur, ref, mask);
  EXPECT_EQ(Regions(*d, n1).size(), 300u);
  const int32_t n2 = d->DetectChanges(ref, ref, mask);
  EXPECT_EQ(n2, 300);
  EXPECT_EQ(Regions(*d, n2).size(), 300u);
  EXPECT_EQ(d->DetectChanges(ref, ref, mask), 0);
}

TEST(MotionDetector, RememberedRectanglesAreForgottenWhenTheFrameSizeChanges) {
  auto d = MakeDetector(zncapmAuto);
  const TFrame big(640, 480);
  for (int i = 0; i < 3; ++i) Detect(*d, big, big);
  ASSERT_EQ(Detect(*d, TFrame(640, 480).Fill(500, 400, 60, 60), big).size(), 1u);
  // The next frame is smaller: the rectangle at (500, 400) does not belong to it.
  const TFrame small(320, 240);
  for (const TRect& r : Detect(*d, small, small)) {
    EXPECT_LE(r.Right, 320);
    EXPECT_LE(r.Bottom, 240);
  }
}

TEST(MotionDetector, AutoOneSideOfTheProcessingSizeChangesComparesWithTheCallersReference) {
  // 640 × 480 frames (320 × 240) and then 640 × 360 frames (320 × 180): the first smaller frame is
  // compared with the caller's reference, not with the previous scaled frame of another size.
  auto d = MakeDetector(zncapmAuto);
  const TFrame a(640, 480);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Detect(*d, a, a).empty());
  const TFrame ref(640, 360);
  const auto r = Detect(*d, TFrame(640, 360).Fill(200, 100, 80, 60), ref);
  EXPECT_EQ(r, std::vector<TRect>{TRect(200, 100, 280, 160)});
}

TEST(MotionDetector, ResetWorksAsANewDetector) {
  auto d = MakeDetector(zncapmOriginalSize);
  const TFrame f(160, 120);
  ASSERT_EQ(Detect(*d, TFrame(160, 120).Fill(10, 10, 40, 40), f).size(), 1u);
  d->Reset();
  const auto r = Detect(*d, f, TZNMotionFrame());
  EXPECT_EQ(r, std::vector<TRect>{TRect(0, 0, 160, 120)});
}

TEST(MotionDetector, GetRectOutsideTheRegionsIsEmpty) {
  auto d = MakeDetector(zncapmOriginalSize);
  EXPECT_FALSE(d->IsRectValid(0));
  EXPECT_EQ(d->GetRect(0), TRect());
  const TFrame ref(100, 100);
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n = d->DetectChanges(TFrame(100, 100).Fill(40, 40, 30, 30), ref, mask);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(d->IsRectValid(0));
  for (int32_t i : {-1, 1, 2, 1000000}) {
    EXPECT_FALSE(d->IsRectValid(i)) << i;
    EXPECT_EQ(d->GetRect(i), TRect()) << i;
  }
}

TEST(MotionDetector, MergedRegionsLeaveEmptyEntriesInTheCount) {
  // Two areas whose grown boxes overlap: the count says 2, the second region is empty.
  auto d = MakeDetector(zncapmOriginalSize);
  const TFrame ref(200, 100);
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n = d->DetectChanges(TFrame(200, 100).Fill(40, 40, 4, 4).Fill(46, 40, 4, 4), ref, mask);
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(d->IsRectValid(0));
  EXPECT_FALSE(d->IsRectValid(1));
}

TEST(MotionDetector, ParametersAreTakenOverByTheNextDetection) {
  TZNMotionDetector d;
  TZNMotionDetectorParameters p;
  EXPECT_EQ(d.GetParameters(), p);
  p.PixelColorThreshold = 20;
  p.MinChangeAreaSize = 4;
  p.ChangedAreaProcessingMode = zncapmOriginalSize;
  d.SetParameters(p);
  EXPECT_EQ(d.GetParameters(), p);
  const TFrame ref(100, 100);
  // Differences of 15 are below the new threshold.
  EXPECT_TRUE(Detect(d, TFrame(100, 100).Fill(10, 10, 30, 30, Bgr(115, 115, 115)), ref).empty());
  EXPECT_EQ(Detect(d, TFrame(100, 100).Fill(10, 10, 30, 30, Bgr(130, 130, 130)), ref).size(), 1u);
}

// ---- Odd and changing sizes (run under the sanitizers) ------------------------------------------

class OddSizes : public testing::TestWithParam<TZNChangedAreaProcessingMode> {};

TEST_P(OddSizes, OneByOneFrames) {
  auto d = MakeDetector(GetParam());
  d->SetMinChangeAreaSize(1);
  const TFrame a(1, 1), b(1, 1, kWhite);
  Detect(*d, a, TZNMotionFrame());
  Detect(*d, a, a);
  const auto r = Detect(*d, b, a);
  for (const TRect& rc : r) {
    EXPECT_GE(rc.Left, 0);
    EXPECT_LE(rc.Right, 1);
  }
  d->SetTestMode(znstmRectangles);
  std::unique_ptr<TZNMotionImage> mask;
  EXPECT_EQ(d->DetectChanges(b, a, mask), 1);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->Width(), 1);
}

TEST_P(OddSizes, EmptyFrames) {
  auto d = MakeDetector(GetParam());
  EXPECT_EQ(Detect(*d, TZNMotionFrame(), TZNMotionFrame()).size(), 0u);
  const uint32_t pixel = kGrey;
  EXPECT_EQ(Detect(*d, TZNMotionFrame{&pixel, 0, 5}, TZNMotionFrame{&pixel, 1, 1}).size(), 0u);
  EXPECT_EQ(Detect(*d, TZNMotionFrame{nullptr, 10, 10}, TZNMotionFrame()).size(), 0u);
  std::unique_ptr<TZNMotionImage> mask;
  d->SetTestMode(znstmChangedFragments);
  EXPECT_EQ(d->DetectChanges(TZNMotionFrame(), TZNMotionFrame(), mask), 1);
}

TEST_P(OddSizes, ChangingSizesAndModes) {
  auto d = MakeDetector(GetParam());
  const std::vector<std::pair<int, int>> sizes = {{640, 480}, {1, 1},    {320, 240}, {2, 700}, {700, 2},
                                                   {1000, 1}, {1, 1000}, {641, 481}, {3, 3},   {640, 360},
                                                   {640, 480}, {17, 5},  {1920, 1080}, {0, 0}, {640, 480}};
  std::unique_ptr<TZNMotionImage> mask;
  int step = 0;
  for (auto [w, h] : sizes) {
    const TFrame ref(w, h);
    const TFrame cur = TFrame(w, h).Fill(w / 3, h / 3, w / 4 + 1, h / 4 + 1);
    for (int i = 0; i < 3; ++i) {
      const int32_t n = d->DetectChanges(i == 1 ? cur : ref, ref, mask);
      for (int32_t k = 0; k < n; ++k)
        if (d->IsRectValid(k)) {
          const TRect r = d->GetRect(k);
          EXPECT_GE(r.Left, 0);
          EXPECT_GE(r.Top, 0);
          EXPECT_LE(r.Right, w);
          EXPECT_LE(r.Bottom, h);
        }
    }
    // Against a reference of another size, and with a test image now and then.
    d->DetectChanges(cur, TFrame(h, w), mask);
    d->SetTestMode(step % 3 == 0 ? znstmChangedFragments : step % 3 == 1 ? znstmRectangles : znstmNone);
    d->DetectChanges(cur, ref, mask);
    if (mask) {
      EXPECT_EQ(mask->Width(), std::max(w, 0));
    }
    d->SetTestMode(znstmNone);
    if (step % 4 == 3)
      d->SetChangedAreaProcessingMode(GetParam() == zncapmAuto ? zncapmOriginalSize : zncapmAuto);
    if (step % 5 == 4) d->FinalizeRegion();
    ++step;
  }
}

TEST_P(OddSizes, NoiseAllOverTheFrame) {
  // Every other pixel changed (the most areas the labelling can produce) with a huge region limit.
  auto d = MakeDetector(GetParam());
  d->SetMaxChangeAreaCount(1 << 30);
  d->SetMinChangeAreaSize(0);
  const TFrame ref(640, 480);
  TFrame cur(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = (y & 1); x < 640; x += 2) cur.At(x, y) = kWhite;
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n = d->DetectChanges(cur, ref, mask);
  const auto r = Regions(*d, n);
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(d->DetectChanges(ref, ref, mask) > 0, true);
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OddSizes, testing::Values(zncapmOriginalSize, zncapmAuto),
                         [](const testing::TestParamInfo<TZNChangedAreaProcessingMode>& info) {
                           return std::string(ModeName(info.param));
                         });

// ---- Rectangle helpers --------------------------------------------------------------------------

TEST(MotionDetector, CompareImageCountsChangedPixelsInTheRectangle) {
  TZNMotionDetector d;
  const TFrame ref(50, 50);
  const TFrame cur = TFrame(50, 50).Fill(10, 10, 3, 3);  // 9 changed pixels
  EXPECT_FALSE(d.CompareImage(0, 0, 50, 50, cur, ref));   // 9 < 10
  d.SetMinChangeAreaSize(9);
  EXPECT_TRUE(d.CompareImage(0, 0, 50, 50, cur, ref));
  EXPECT_FALSE(d.CompareImage(11, 11, 50, 50, cur, ref));  // 4 of them
  // Outside the frames, partly or wholly: clipped.
  EXPECT_TRUE(d.CompareImage(-100, -100, 1000, 1000, cur, ref));
  EXPECT_FALSE(d.CompareImage(60, 60, 10, 10, cur, ref));
  EXPECT_FALSE(d.CompareImage(0, 0, 50, 50, cur, TFrame(40, 50)));
  EXPECT_FALSE(d.CompareImage(0, 0, 50, 50, TZNMotionFrame(), TZNMotionFrame()));
}

TEST(MotionDetector, ColorizeMaskPaintsBlackAndOtherPixels) {
  TZNMotionDetector d;
  TZNMotionImage mask(4, 2);
  mask.Pixels()[0] = 0xFF000000u;
  mask.Pixels()[1] = Bgr(0, 0, 1);
  d.ColorizeMask(0, 0, 2, 1, mask);
  EXPECT_EQ(mask.Pixels()[0], Bgr(204, 204, 255));
  EXPECT_EQ(mask.Pixels()[1], Bgr(255, 255, 255));
  EXPECT_EQ(mask.Pixels()[2], 0u);
  // Outside the mask: clipped, and states beyond the arrays are not written.
  d.ColorizeMask(-5, -5, 100, 100, mask);
  EXPECT_EQ(mask.Pixels()[7] & 0x00FFFFFFu, 0x00FFCCCCu);
  TZNMotionImage empty;
  d.ColorizeMask(0, 0, 10, 10, empty);
}

}  // namespace
