// Quarter turns (alpha stays where it lies), brightness and contrast, the affine transform, the
// lens correction, and the bitmap operations.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/ZNUGraphicFuncs.h"

using namespace vcl;

namespace {

// Colour of pixel (x, y) of a W-wide picture: unique per position; alpha separately.
constexpr uint32_t Colour(int x, int y) { return uint32_t((x + 1) | ((y + 1) << 8) | ((x * 7 + y) << 16)) & 0xFFFFFF; }

void Fill(TZNXBitmap& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.ScanLine(y)[x] = Colour(x, y) | (uint32_t(y * w + x) << 24);
}

std::vector<uint32_t> Alphas(const TZNXBitmap& b) {
  std::vector<uint32_t> a;
  for (uint32_t p : b.Data) a.push_back(p >> 24);
  return a;
}

}  // namespace

TEST(QuarterTurns, Rotate90MovesColoursClockwiseAndLeavesAlphaInPlace) {
  TZNXBitmap b;
  Fill(b, 3, 2);
  const std::vector<uint32_t> alpha = Alphas(b);
  b.ResetModify();
  Rotate90A(&b);
  ASSERT_EQ(b.GetWidth(), 2);
  ASSERT_EQ(b.GetHeight(), 3);
  EXPECT_TRUE(b.ModifiedData);
  EXPECT_EQ(b.ScanLine(0)[1] & 0xFFFFFF, Colour(0, 0)) << "the top-right pixel is the old top-left one";
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.ScanLine(y)[x] & 0xFFFFFF, Colour(y, 2 - 1 - x)) << x << "," << y;
  EXPECT_EQ(Alphas(b), alpha);
}

TEST(QuarterTurns, Rotate270AndTheHalfTurn) {
  TZNXBitmap b;
  Fill(b, 3, 2);
  const std::vector<uint32_t> alpha = Alphas(b);
  Rotate270A(&b);
  ASSERT_EQ(b.GetWidth(), 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(b.ScanLine(y)[x] & 0xFFFFFF, Colour(3 - 1 - y, x)) << x << "," << y;
  EXPECT_EQ(Alphas(b), alpha);

  TZNXBitmap c;
  Fill(c, 5, 3);  // odd pixel count: the middle pixel stays
  const std::vector<uint32_t> first = c.Data, firstAlpha = Alphas(c);
  Rotate180A(&c);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(c.ScanLine(y)[x] & 0xFFFFFF, Colour(4 - x, 2 - y)) << x << "," << y;
  EXPECT_EQ(Alphas(c), firstAlpha);
  Rotate180A(&c);
  EXPECT_EQ(c.Data, first);
}

TEST(QuarterTurns, LargePicturesTurnLikeSmallOnes) {
  // Sizes across the tiles of the walk, turned four times round in both directions.
  for (auto [w, h] : {std::pair{67, 33}, std::pair{32, 64}, std::pair{1, 40}, std::pair{40, 1}}) {
    TZNXBitmap b;
    Fill(b, w, h);
    const std::vector<uint32_t> first = b.Data;
    Rotate90A(&b);
    for (int y = 0; y < w; ++y)
      for (int x = 0; x < h; ++x) ASSERT_EQ(b.ScanLine(y)[x] & 0xFFFFFF, Colour(y, h - 1 - x)) << w << "x" << h;
    Rotate90A(&b);
    Rotate90A(&b);
    Rotate90A(&b);
    EXPECT_EQ(b.Data, first);
    RotateImg(&b, znr270);
    RotateImg(&b, znr90);
    RotateImg(&b, znrNone);
    EXPECT_EQ(b.Data, first);
    const std::vector<uint32_t> alpha = Alphas(b);
    RotateImg(&b, znr180);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(b.ScanLine(y)[x] & 0xFFFFFF, Colour(w - 1 - x, h - 1 - y)) << w << "x" << h;
    EXPECT_EQ(Alphas(b), alpha);
  }
}

TEST(BrightnessContrastTable, Cases) {
  struct Case {
    int Brightness, Contrast;
    std::vector<std::pair<uint8_t, uint8_t>> Map;  // input byte -> output byte
  };
  const Case cases[] = {
      {128, 128, {{0, 0}, {1, 1}, {127, 127}, {200, 200}, {255, 255}}},
      {255, 128, {{0, 253}, {1, 254}, {2, 255}, {100, 255}}},  // + 127 * 255 / 128 = 253
      {0, 128, {{0, 0}, {254, 0}, {255, 0}}},                  // - 255
      {129, 128, {{0, 1}, {254, 255}, {255, 255}}},            // + 1
      {127, 128, {{0, 0}, {1, 0}, {255, 254}}},                // - 1 (toward zero)
      {128, 0, {{0, 128}, {255, 128}}},                        // flat grey
      {128, 256, {{0, 0}, {127, 0}, {128, 255}, {255, 255}}},  // threshold at 128
      {128, 300, {{127, 0}, {128, 255}}},
      {128, 64, {{0, 64}, {127, 128}, {129, 128}, {255, 191}}},     // halved: (i - 128) * 64 / 128 + 128
      {128, 192, {{0, 0}, {100, 72}, {130, 132}, {255, 255}}},      // doubled: (i - 128) * 128 / 64 + 128
      {128, -128, {{0, 255}, {255, 1}}},                            // inverted
  };
  for (const Case& c : cases) {
    TZNXBitmap b(int32_t(c.Map.size()), 1);
    for (size_t i = 0; i < c.Map.size(); ++i) {
      const uint8_t v = c.Map[i].first;
      b.Data[i] = uint32_t(v) | (uint32_t(v) << 8) | (uint32_t(v) << 16) | (uint32_t(0x10 + i) << 24);
    }
    BrightnessContrast(&b, c.Brightness, c.Contrast);
    for (size_t i = 0; i < c.Map.size(); ++i) {
      const uint8_t w = c.Map[i].second;
      EXPECT_EQ(b.Data[i], uint32_t(w) | (uint32_t(w) << 8) | (uint32_t(w) << 16) | (uint32_t(0x10 + i) << 24))
          << c.Brightness << "/" << c.Contrast << " of " << int(c.Map[i].first);
    }
  }
}

TEST(Transform, IdentityKeepsAndTranslationMoves) {
  TZNXBitmap b;
  Fill(b, 5, 4);
  const std::vector<uint32_t> first = b.Data;
  TransformBitmap(&b, gdi::XFORM{1, 0, 0, 1, 0, 0});
  EXPECT_EQ(b.Data, first);
  TransformBitmap(&b, gdi::XFORM{1, 0, 0, 1, 1, 0});
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(b.ScanLine(y)[0], 0u) << "no pixel reaches column 0";
    for (int x = 1; x < 5; ++x) EXPECT_EQ(b.ScanLine(y)[x], first[size_t(y * 5 + x - 1)]);
  }
  // A mirror image about the vertical axis (x -> 4 - x), rounded positions.
  TZNXBitmap m;
  Fill(m, 5, 4);
  TransformBitmap(&m, gdi::XFORM{-1, 0, 0, 1, 4.4f, 0});
  for (int x = 0; x < 5; ++x) EXPECT_EQ(m.ScanLine(2)[x], first[size_t(2 * 5 + 4 - x)]);
  // Far outside: nothing lands, everything becomes 0.
  TransformBitmap(&m, gdi::XFORM{1, 0, 0, 1, 1e30f, 0});
  EXPECT_EQ(m.Data, std::vector<uint32_t>(20, 0));
}

TEST(Distortion, NeutralParametersKeepThePictureAlsoAtTheCentre) {
  // A = B = C = 0 and D = 1: s = r, so every pixel maps onto itself, the centre pixel of an odd
  // size included (r = 0 there).
  for (auto [w, h] : {std::pair{5, 5}, std::pair{6, 4}, std::pair{1, 1}}) {
    TZNXBitmap b;
    Fill(b, w, h);
    const std::vector<uint32_t> first = b.Data;
    CorrectDistortion(&b, 0, 0, 0, 1);
    EXPECT_EQ(b.Data, first) << w << "x" << h;
  }
}

TEST(Distortion, BarrelCorrectionPullsFromFurtherOutAndSkipsOutside) {
  TZNXBitmap b;
  Fill(b, 9, 9);
  const std::vector<uint32_t> first = b.Data;
  // D' = D - A + B + C = 0.5: s = r / 2, f = 2: pixel (x, y) takes the pixel twice as far out.
  CorrectDistortion(&b, 0, 0, 0, 0.5);
  EXPECT_EQ(b.ScanLine(4)[4], first[4 * 9 + 4]);
  EXPECT_EQ(b.ScanLine(4)[5], first[4 * 9 + 6]);
  EXPECT_EQ(b.ScanLine(0)[0], first[0]) << "sources outside the picture leave the pixel";
  // In place: (4, 3) reads (4, 2), which this pass already replaced by (4, 0).
  EXPECT_EQ(b.ScanLine(2)[4], first[0 * 9 + 4]);
  EXPECT_EQ(b.ScanLine(3)[4], first[0 * 9 + 4]);
  // A polynomial with a root (s = 0 away from the centre) gives no position: the pixel stays.
  // On a 5 x 10 picture (R0 = 2.5) pixel (4, 6) lies at r = 1, where s = (r^3 - 1) * r is 0.
  TZNXBitmap c;
  Fill(c, 5, 10);
  const std::vector<uint32_t> before = c.Data;
  CorrectDistortion(&c, 1, 0, 0, 0);
  EXPECT_EQ(c.ScanLine(6)[4], before[6 * 5 + 4]);
}

TEST(BitmapRotation, WholeTurnsAndQuarterTurns) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf32bit);
  bmp.SetSize(3, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) bmp.Canvas()->SetPixels(x, y, RGB(uint8_t(10 * x), uint8_t(10 * y), 5));
  TBitmap keep;
  keep.Assign(&bmp);
  keep.SetPixelFormat(pf24bit);

  RotateBitmap(&bmp, 360, clWhite);
  EXPECT_EQ(bmp.GetPixelFormat(), pf24bit);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(bmp.ScanLine(y), keep.ScanLine(y), 9), 0);

  RotateBitmap(&bmp, 90, clWhite);
  ASSERT_EQ(bmp.GetWidth(), 2);
  ASSERT_EQ(bmp.GetHeight(), 3);
  EXPECT_EQ(bmp.Canvas()->GetPixels(1, 0), RGB(0, 0, 5)) << "the old top-left pixel goes to the top right";
  EXPECT_EQ(bmp.Canvas()->GetPixels(0, 2), RGB(20, 10, 5));
  RotateBitmap(&bmp, 270, clWhite);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(bmp.ScanLine(y), keep.ScanLine(y), 9), 0);
  RotateBitmap(&bmp, 180, clWhite);
  EXPECT_EQ(bmp.Canvas()->GetPixels(0, 0), RGB(20, 10, 5));
  EXPECT_EQ(bmp.Canvas()->GetPixels(2, 1), RGB(0, 0, 5));
}

TEST(BitmapRotation, OtherAnglesTurnAboutTheCornerOntoTheBackColour) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(8, 8);
  bmp.Canvas()->Brush()->SetColor(clRed);
  bmp.Canvas()->FillRect(Rect(0, 0, 8, 8));
  RotateBitmap(&bmp, 45.0, clBlue);
  EXPECT_EQ(bmp.GetWidth(), 8);
  int red = 0, blue = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const TColor c = bmp.Canvas()->GetPixels(x, y);
      red += c == clRed;
      blue += c == clBlue;
    }
  EXPECT_GT(red, 0);
  EXPECT_GT(blue, 0);
  EXPECT_EQ(red + blue, 64);
  // 0.5 degrees is not a whole angle: the general turn, which keeps nearly everything.
  bmp.Canvas()->FillRect(Rect(0, 0, 8, 8));
  RotateBitmap(&bmp, 0.5, clBlue);
  EXPECT_EQ(bmp.Canvas()->GetPixels(4, 4), clRed);
}

TEST(BitmapCopies, FormatsAndAssignImageToImage) {
  TBitmap a;
  a.SetPixelFormat(pf24bit);
  a.SetSize(4, 3);
  a.Canvas()->SetPixels(2, 1, clLime);
  ConvertBitmapTo32Bit(&a);
  EXPECT_EQ(a.GetPixelFormat(), pf32bit);
  EXPECT_EQ(a.Canvas()->GetPixels(2, 1), clLime);
  ConvertBitmapTo24Bit(&a);
  EXPECT_EQ(a.GetPixelFormat(), pf24bit);

  TBitmap d;
  d.SetPixelFormat(pf32bit);
  AssignImageToImage(&a, &d, false);
  EXPECT_EQ(d.GetWidth(), 4);
  EXPECT_EQ(d.GetHeight(), 3);
  EXPECT_EQ(d.GetPixelFormat(), pf32bit);
  EXPECT_EQ(d.Canvas()->GetPixels(2, 1), clLime);
  TBitmap e;
  AssignImageToImage(&a, &e, true);
  EXPECT_EQ(e.GetPixelFormat(), pf24bit);
  EXPECT_EQ(e.Canvas()->GetPixels(2, 1), clLime);
  EXPECT_EQ(d.Canvas()->LockCount(), 0);
  EXPECT_EQ(a.Canvas()->LockCount(), 0);
}
