// The motion detector on frame buffers, used the way the components use it: the detector's own
// reference frame, updated from each frame with the regions found.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUFuncImg.h"
#include "tests/core/MotionFrames.h"

using namespace motiontest;
using vcl::TRect;

namespace {

// A frame buffer of W × H grey pixels with a white square of Side at (X, Y).
std::unique_ptr<TZNXBitmap> Square(int32_t W, int32_t H, int32_t X, int32_t Y, int32_t Side = 40) {
  auto b = std::make_unique<TZNXBitmap>(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->ScanLine(y)[x] = (x >= X && x < X + Side && y >= Y && y < Y + Side) ? kWhite : kGrey;
  return b;
}

// One step of a component: detect against the detector's reference, then copy the regions of the
// frame into the reference (the whole frame in a test mode).
std::vector<TRect> Step(TZNMotionDetector& D, TZNXBitmap* Frame) {
  TZNXBitmap* mask = nullptr;
  const int32_t n = D.DetectChanges(Frame, D.oImg, mask);
  const bool testMode = mask != nullptr;
  delete mask;
  std::vector<TRect> regions;
  if (testMode) {
    D.oImg->AssignZNXBitmap(Frame);
    return regions;
  }
  for (int32_t i = 0; i < n; ++i)
    if (D.IsRectValid(i)) {
      const TRect r = D.GetRect(i);
      D.oImg->CopyRect(r, Frame, r);
      regions.push_back(r);
    }
  return regions;
}

bool Holds(const TRect& Outer, const TRect& Inner) {
  return Outer.Left <= Inner.Left && Outer.Top <= Inner.Top && Outer.Right >= Inner.Right &&
         Outer.Bottom >= Inner.Bottom;
}

class OnFrameBuffers : public testing::TestWithParam<TZNChangedAreaProcessingMode> {};

TEST_P(OnFrameBuffers, MovingSquareFollowedWithTheDetectorsOwnReference) {
  TZNMotionDetector d;
  d.SetChangedAreaProcessingMode(GetParam());
  // The first frame is compared with the empty reference.
  auto first = Square(640, 480, 100, 100);
  const auto r0 = Step(d, first.get());
  ASSERT_FALSE(r0.empty());
  EXPECT_EQ(d.oImg->GetWidth(), 640);
  EXPECT_EQ(d.oImg->GetHeight(), 480);
  // A still frame: at most the remembered rectangle of the first call comes back.
  Step(d, first.get());
  EXPECT_TRUE(Step(d, first.get()).empty());
  // Then the square moves by 20 pixels a frame; every step reports where it was and where it is.
  for (int i = 1; i <= 6; ++i) {
    auto frame = Square(640, 480, 100 + 20 * i, 100 + 10 * i);
    const auto regions = Step(d, frame.get());
    const TRect now(100 + 20 * i, 100 + 10 * i, 140 + 20 * i, 140 + 10 * i);
    const TRect before(80 + 20 * i, 90 + 10 * i, 120 + 20 * i, 130 + 10 * i);
    bool found = false;
    for (const TRect& r : regions) found = found || (Holds(r, now) && Holds(r, before));
    EXPECT_TRUE(found) << ModeName(GetParam()) << " step " << i;
    for (const TRect& r : regions) {
      // Nothing far from the square is reported.
      EXPECT_GE(r.Left, before.Left - 30) << r;
      EXPECT_LE(r.Right, now.Right + 30) << r;
    }
  }
}

TEST_P(OnFrameBuffers, TestImageIsANewFrameBufferOfTheFrameSize) {
  TZNMotionDetector d;
  d.SetChangedAreaProcessingMode(GetParam());
  auto frame = Square(352, 288, 10, 10);
  TZNXBitmap held(2, 2);
  TZNXBitmap* mask = &held;  // whatever the caller's variable held is left alone
  EXPECT_EQ(d.DetectChanges(frame.get(), frame.get(), mask), 0);
  EXPECT_EQ(mask, nullptr);
  EXPECT_EQ(held.GetWidth(), 2);
  d.SetTestMode(znstmChangedFragments);
  EXPECT_EQ(d.DetectChanges(frame.get(), frame.get(), mask), 1);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->GetWidth(), 352);
  EXPECT_EQ(mask->GetHeight(), 288);
  EXPECT_EQ(mask->ScanLine(100)[100], Bgr(0, 0, 0));
  delete mask;
  // nullptr frames count as empty ones.
  EXPECT_EQ(d.DetectChanges(nullptr, nullptr, mask), 1);
  ASSERT_NE(mask, nullptr);
  EXPECT_TRUE(mask->IsEmpty());
  delete mask;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, OnFrameBuffers, testing::Values(zncapmOriginalSize, zncapmAuto),
                         [](const testing::TestParamInfo<TZNChangedAreaProcessingMode>& info) {
                           return std::string(ModeName(info.param));
                         });

TEST(MotionDetectorFrameBuffers, ReferenceOfAnotherSizeTakesTheFrame) {
  TZNMotionDetector d;
  d.SetChangedAreaProcessingMode(zncapmOriginalSize);
  auto a = Square(320, 240, 10, 10);
  Step(d, a.get());
  ASSERT_EQ(d.oImg->GetWidth(), 320);
  // The camera switches to another resolution: the reference follows it, and detection goes on.
  auto b = Square(640, 480, 10, 10);
  Step(d, b.get());
  EXPECT_EQ(d.oImg->GetWidth(), 640);
  Step(d, b.get());
  EXPECT_TRUE(Step(d, b.get()).empty());
  auto c = Square(640, 480, 300, 200);
  const auto r = Step(d, c.get());
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], TRect(10, 10, 50, 50));
  EXPECT_EQ(r[1], TRect(300, 200, 340, 240));
  // A caller's own reference is never changed by the detector.
  TZNXBitmap other(10, 10);
  TZNXBitmap* mask = nullptr;
  d.DetectChanges(c.get(), &other, mask);
  EXPECT_EQ(other.GetWidth(), 10);
}

TEST(MotionDetectorFrameBuffers, ResetEmptiesTheReference) {
  TZNMotionDetector d;
  auto a = Square(64, 48, 10, 10);
  Step(d, a.get());
  ASSERT_FALSE(d.oImg->IsEmpty());
  d.Reset();
  TZNXBitmap* mask = nullptr;
  // Taken over at the start of the next detection, before the reference is read.
  d.SetChangedAreaProcessingMode(zncapmOriginalSize);
  const int32_t n = d.DetectChanges(a.get(), d.oImg, mask);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(d.GetRect(0), TRect(0, 0, 64, 48));
}

TEST(MotionDetectorFrameBuffers, GlobalDetectorKeepsItsReferenceFrame) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  auto a = Square(160, 120, 10, 10);
  Step(*p.GetMotionDetector(), a.get());
  TZNMotionDetector* again = p.GetMotionDetector();
  ASSERT_EQ(again->oImg->GetWidth(), 160);
  EXPECT_EQ(again->oImg->ScanLine(20)[20], kWhite);
}

TEST(MotionDetectorFrameBuffers, CompareImageAndColorizeMask) {
  TZNMotionDetector d;
  auto a = Square(50, 50, 0, 0, 0);
  auto b = Square(50, 50, 10, 10, 4);
  EXPECT_TRUE(d.CompareImage(0, 0, 50, 50, b.get(), a.get()));
  EXPECT_FALSE(d.CompareImage(0, 0, 12, 12, b.get(), a.get()));
  EXPECT_FALSE(d.CompareImage(0, 0, 50, 50, nullptr, a.get()));
  TZNXBitmap mask(3, 1);
  mask.ScanLine(0)[1] = 0xFF000001u;
  d.ColorizeMask(0, 0, 5, 5, &mask);
  EXPECT_EQ(mask.ScanLine(0)[0], 0x00FFCCCCu);
  EXPECT_EQ(mask.ScanLine(0)[1], 0xFFFFFFFFu);
  d.ColorizeMask(0, 0, 5, 5, nullptr);
}

}  // namespace
