// Colour values and mixing, the HLS luminance change, the rectangle rules, DPI scaling and the
// canvas wrappers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/ZNUCore.h"
#include "platform/gdi/Gdi.h"

using namespace vcl;

// Checks the drawing helpers by passing small literal inputs and comparing the results with values
// worked out by hand. The colour and rectangle tests need no set-up and look at return values or
// at a rectangle filled in by reference. The DPI test changes a screen setting that outlives it,
// so its fixture puts the setting back. The canvas tests draw on a small black bitmap built anew
// for each test, then read back pixels or the state of the pen, brush and font; a pixel that is
// still black was not touched.
TEST(ZNXColours, PackingAndSplitting) {
  EXPECT_EQ(znxRGB(1, 2, 3, false), 0x030201u);
  EXPECT_EQ(znxRGB(1, 2, 3, true), 0x010203u);
  // Each channel keeps its low byte, so 0x303 counts as 3 and cannot spill into its neighbour.
  EXPECT_EQ(znxRGB(0x101, 0x202, 0x303, false), 0x030201u) << "channels modulo 256";
  EXPECT_EQ(znxRGBA(1, 2, 3, 4, false), 0x04030201u);
  EXPECT_EQ(znxRGBA(1, 2, 3, 4, true), 0x04010203u);
  EXPECT_EQ(ZNXGetRValue(0x00332211), 0x11);
  EXPECT_EQ(ZNXGetGValue(0x00332211), 0x22);
  EXPECT_EQ(ZNXGetBValue(0x00332211), 0x33);
  EXPECT_EQ(ZNXColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ZNXColorToRGB(0x123456), 0x123456);
  // The opacity is the top byte over 255: 0x33 is 51, and 51 / 255 = 0.2. The colour bytes below
  // it play no part.
  EXPECT_FLOAT_EQ(GetColorOpacity(0xFF000000u), 1.0f);
  EXPECT_FLOAT_EQ(GetColorOpacity(0x33123456u), 0.2f);
}

// Each channel is (a * c1 + (255 - a) * c2) >> 8 with a = Round(Ratio * 255). The weights add up
// to 255 but the shift divides by 256, so even white mixed with white loses one step and gives
// 0xFE. In the last case the low byte is (64 * 0x30 + 191 * 0x70) >> 8 = 24464 >> 8 = 0x5F.
TEST(ZNXColours, MixerColorsWeighsByteWise) {
  struct Case {
    TColor C1, C2;
    float Ratio;
    TColor Want;
  };
  const Case cases[] = {
      {clWhite, clBlack, 1.0f, 0xFEFEFE},   // (255 * 255) >> 8 in each channel
      {clWhite, clRed, 1.0f, 0xFEFEFE},     // the second colour has no weight
      {clBlack, clWhite, 0.0f, 0xFEFEFE},   // ratio 0: (255 * c2) >> 8
      {0x0000FF, 0xFF0000, 0.5f, 0x7E007F},     // a = Round(127.5) = 128
      {0x7F102030, 0x40506070, 0.25f, 0x3F4F5F},  // a = 64; the top bytes are left out
  };
  for (const Case& c : cases) EXPECT_EQ(MixerColors(c.C1, c.C2, c.Ratio), c.Want) << c.Ratio;
}

TEST(ZNXColours, LuminanceOfGreysWithFactorOne) {
  // A grey keeps its hue (undefined) and saturation (0); the result is L * 255 / 240 rounded, L
  // being the grey's HLS lightness.
  for (int g = 0; g < 256; ++g) {
    // Lightness runs from 0 to 240, fewer steps than the 256 greys, so factor 1 does not give
    // every grey back. For g = 127 the quotient is 61215 / 510 = 120.03, cut to 120.
    const int L = int(std::trunc((2.0 * g * 240 + 255) / 510));
    // 120 * 255 / 240 is 127.5, which nearbyint takes to the even 128, so grey 127 comes back as
    // 128.
    const int v = std::min(255, int(std::nearbyint(L * 255.0 / 240)));
    EXPECT_EQ(ZNXChangeColorLuminance(RGB(uint8_t(g), uint8_t(g), uint8_t(g)), 1.0f), RGB(uint8_t(v), uint8_t(v), uint8_t(v)))
        << g;
  }
}

TEST(ZNXColours, LuminanceOfColours) {
  // Pure red: H 0, L 120, S 240. Half the lightness gives 0x000080; the factor 1 gives red back.
  EXPECT_EQ(ZNXChangeColorLuminance(clRed, 1.0f), clRed);
  // L falls from 120 to 60. At full saturation the strongest channel is twice the lightness, 120
  // of 240, which is 127.5 of 255 and rounds to 0x80.
  EXPECT_EQ(ZNXChangeColorLuminance(clRed, 0.5f), 0x000080);
  EXPECT_EQ(ZNXChangeColorLuminance(clRed, 0.0f), clBlack);
  EXPECT_EQ(ZNXChangeColorLuminance(clRed, 2.0f), clWhite) << "channels above 255 stop at 255";
  EXPECT_EQ(ZNXChangeColorLuminance(clRed, -1.0f), clBlack) << "no lightness below 0";
  // Hue is kept: green and blue stay green and blue when darkened.
  EXPECT_EQ(ZNXChangeColorLuminance(clLime, 0.5f), 0x008000);
  EXPECT_EQ(ZNXChangeColorLuminance(clBlue, 0.5f), 0x800000);
  // With three different channels the test checks only what darkening must keep: the order red,
  // green, blue by strength, and a top byte of zero.
  const TColor c = ZNXChangeColorLuminance(RGB(200, 100, 50), 0.8f);
  EXPECT_GT(GetRValue(uint32_t(c)), GetGValue(uint32_t(c)));
  EXPECT_GT(GetGValue(uint32_t(c)), GetBValue(uint32_t(c)));
  EXPECT_EQ(uint32_t(c) >> 24, 0u);
}

// A rectangle is empty when a side is negative or when both sides are zero; one zero side alone
// does not make it empty. The overlap tests further down follow from this rule.
TEST(ZNXRects, EmptinessAndOverlapRules) {
  struct Case {
    TRect R;
    bool Empty;
  };
  const Case cases[] = {
      {Rect(5, 5, 5, 9), false},  // zero width, positive height: not empty
      {Rect(5, 5, 9, 5), false},
      {Rect(5, 5, 5, 5), true},
      {Rect(6, 5, 5, 9), true},
      {Rect(5, 6, 9, 5), true},
      {Rect(0, 0, 1, 1), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZNXIsRectEmptyEx(c.R), c.Empty) << c.R.Left << "," << c.R.Top << "," << c.R.Right << "," << c.R.Bottom;

  // The overlap is (5, 0, 5, 5), zero wide but five high, so it is not empty. The shared corner
  // below gives (5, 5, 5, 5), which is.
  EXPECT_TRUE(ZNXIntersectRectEx2(Rect(0, 0, 5, 5), Rect(5, 0, 9, 5))) << "a shared edge counts";
  EXPECT_TRUE(ZNXIntersectRectEx2(Rect(0, 0, 5, 5), Rect(2, 2, 3, 3)));
  EXPECT_FALSE(ZNXIntersectRectEx2(Rect(0, 0, 5, 5), Rect(6, 0, 9, 5)));
  EXPECT_FALSE(ZNXIntersectRectEx2(Rect(0, 0, 5, 5), Rect(5, 5, 9, 9))) << "a shared corner is empty";

  TRect d;
  // Both rectangles grow by one on every side before they are intersected: (-1, -1, 6, 6) and (5,
  // -1, 10, 6) share (5, -1, 6, 6).
  EXPECT_TRUE(ZNXIntersectInflatedRect(d, Rect(0, 0, 5, 5), Rect(6, 0, 9, 5))) << "one pixel apart";
  EXPECT_EQ(d, Rect(5, -1, 6, 6));
  // Two pixels apart, the grown rectangles meet at x = 6 with no width. That counts as no overlap
  // here, unlike the shared edge in ZNXIntersectRectEx2.
  EXPECT_FALSE(ZNXIntersectInflatedRect(d, Rect(0, 0, 5, 5), Rect(7, 0, 9, 5)));

  TRect u;
  EXPECT_TRUE(ZNXUnionRect(u, Rect(0, 0, 2, 2), Rect(5, 5, 6, 7)));
  EXPECT_EQ(u, Rect(0, 0, 6, 7));
  EXPECT_FALSE(ZNXIntersectRect(u, Rect(0, 0, 2, 2), Rect(5, 5, 6, 7)));
  // The last two arguments are a width and a height, so the right edge is 2 + 4 and the bottom 3 +
  // 5.
  EXPECT_EQ(ZNXBounds(2, 3, 4, 5), Rect(2, 3, 6, 8));
  EXPECT_EQ(ZNXRectToRect(RectToZNXRect(Rect(1, 2, 3, 4))), Rect(1, 2, 3, 4));
}

// The limits are a width and a height, while the edges are held to 0 and size - 1: on a 10 by 8
// area, right stops at 9 and bottom at 7. A rectangle already inside stays as it is.
TEST(ZNXRects, CheckBoundsClampsToTheLastPixel) {
  TRect r = Rect(-3, -1, 100, 50);
  ZNXCheckBounds(r, 10, 8);
  EXPECT_EQ(r, Rect(0, 0, 9, 7));
  r = Rect(4, 3, 5, 6);
  ZNXCheckBounds(r, 10, 8);
  EXPECT_EQ(r, Rect(4, 3, 5, 6));
}

TEST(ZNXRects, ScaleRectRoundsHalvesToEven) {
  // Left, top, width and height are scaled one by one, not the right and bottom edges. The width 5
  // becomes 2.5 and then 2, so the right edge lands on 2, where scaling the edge 6 itself would
  // give 3.
  EXPECT_EQ(ZNXScaleRect(Rect(1, 3, 6, 8), 0.5L, 0.5L), Bounds(0, 2, 2, 2));  // 0.5 -> 0, 1.5 -> 2, 2.5 -> 2
  EXPECT_EQ(ZNXScaleRect(Rect(10, 20, 30, 60), 1.5L, 0.25L), Bounds(15, 5, 30, 10));
}

// The pixels per inch are not part of the fixture object, so a value set by a test here would
// still hold for the tests that run after it.
class ScreenDpi : public ::testing::Test {
 protected:
  // gtest runs this even when an expectation failed, so 144 does not leak out.
  void TearDown() override { SetScreenPixelsPerInch(96); }
};

TEST_F(ScreenDpi, ConvertsThroughThePixelsPerInch) {
  SetScreenPixelsPerInch(144);
  EXPECT_EQ(ZNConvertFrom96DPI(100), 150);
  EXPECT_EQ(ZNConvertTo96DPI(150), 100);
  // Rounding to even, as ZNXScaleRect does, would give 4 here; the two scalings must not be
  // swapped for one another.
  EXPECT_EQ(ZNConvertFrom96DPI(3), 5) << "4.5 rounds away from zero, as MulDiv does";
  // Position and size are converted separately: the width 20 becomes 30 and the height 40 becomes
  // 60.
  EXPECT_EQ(ZNConvertRectFrom96DPI(Rect(10, 20, 30, 60)), Bounds(15, 30, 30, 60));
  SetScreenPixelsPerInch(96);
  EXPECT_EQ(ZNConvertFrom96DPI(100), 100);
}

// Gives each test a black 20 by 12 canvas. The pointer c comes from bmp and is good only while bmp
// lives, which the fixture sees to.
class Wrappers : public ::testing::Test {
 protected:
  void SetUp() override {
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(20, 12);
    c = bmp.Canvas();
    c->Brush()->SetColor(clBlack);
    // The tests compare untouched pixels with clBlack, so the whole bitmap needs a known colour
    // first.
    c->FillRect(Rect(0, 0, 20, 12));
  }
  TBitmap bmp;
  TCanvas* c = nullptr;
};

// Right and bottom lie outside the frame: Rect(2, 2, 8, 6) draws its lines on columns 2 and 7 and
// rows 2 and 5. The loop visits every pixel, so a stray one inside or outside the frame fails too.
TEST_F(Wrappers, FrameTakesItsCornersInside) {
  ZNXSetPenColor(c, clWhite);
  ZNXDrawFrame(c, Rect(2, 2, 8, 6));
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool edge = (x == 2 || x == 7) && y >= 2 && y <= 5;
      const bool top = (y == 2 || y == 5) && x >= 2 && x <= 7;
      EXPECT_EQ(ZNXGetPixel(x, y, c), (edge || top) ? clWhite : clBlack) << x << "," << y;
    }
}

TEST_F(Wrappers, PenAndBrushStylesMapOneToOne) {
  const std::pair<TZNXPenStyle, TPenStyle> pens[] = {{znxpsClear, psClear},
                                                     {znxpsSolid, psSolid},
                                                     {znxpsDot, psDot},
                                                     {znxpsDashDot, psDashDot},
                                                     {znxpsDashDotDot, psDashDotDot}};
  for (const auto& [mine, theirs] : pens) {
    ZNXSetPenStyle(c, mine);
    EXPECT_EQ(c->Pen()->GetStyle(), theirs);
  }
  // 77 matches no style, so the pen must keep psDashDotDot, which the last turn of the loop set.
  // Changing the order of the table changes this expectation.
  ZNXSetPenStyle(c, TZNXPenStyle(77));
  EXPECT_EQ(c->Pen()->GetStyle(), psDashDotDot) << "other values are ignored";
  ZNXSetBrushStyle(c, znxbsNone);
  EXPECT_EQ(c->Brush()->GetStyle(), bsClear);
  ZNXSetBrushStyle(c, znxbsSolid);
  EXPECT_EQ(c->Brush()->GetStyle(), bsSolid);
  ZNXSetPenThickness(c, 3);
  EXPECT_EQ(c->Pen()->GetWidth(), 3);
  ZNXSetBrushColor(c, clRed);
  EXPECT_EQ(c->Brush()->GetColor(), clRed);

  TFont f;
  ZNXSetFontName(&f, "DejaVu Sans");
  ZNXSetFontColor(&f, clBlue);
  ZNXSetCharset(&f, RUSSIAN_CHARSET);
  // f is blue while the call passes lime, so the colour check shows which of the two reaches the
  // canvas.
  ZNXSetFont(c, &f, clLime);
  EXPECT_EQ(c->Font()->GetName(), "DejaVu Sans");
  EXPECT_EQ(c->Font()->GetCharset(), RUSSIAN_CHARSET);
  EXPECT_EQ(c->Font()->GetColor(), clLime) << "the colour given wins over the font's";
}

TEST_F(Wrappers, MixerPixelBlendsThePenColourIn) {
  ZNXSetPixel(3, 3, RGB(100, 0, 200), c);
  ZNXSetPenColor(c, clWhite);
  ZNXSetMixerPixel(3, 3, 0.5, c);  // a = Round(127.5) = 128
  // Worked out, the channels are 45340 >> 8 = 177, 32640 >> 8 = 127 and 58040 >> 8 = 226.
  EXPECT_EQ(ZNXGetPixel(3, 3, c), RGB((128 * 255 + 127 * 100) >> 8, (128 * 255) >> 8, (128 * 255 + 127 * 200) >> 8));
  ZNXSetMixerPixel(50, 50, 0.5, c);  // outside: nothing
  ZNXSetMixerPixel(4, 3, 1.0, c);    // a = 255: (255 * 255) >> 8 = 254
  EXPECT_EQ(ZNXGetPixel(4, 3, c), RGB(254, 254, 254));
}

// Glyph shapes depend on the font and its smoothing, so the test counts pixels that are not black
// and asks for at least one.
TEST_F(Wrappers, DrawTextLeavesASolidBrushAndDrawsInk) {
  ZNXSetBrushColor(c, clBlack);
  c->Font()->SetColor(clWhite);
  c->Font()->SetName("DejaVu Sans");
  ZNXDrawText(c, Rect(0, 0, 20, 12), "HHHHHHHHHHHH", true);
  EXPECT_EQ(c->Brush()->GetStyle(), bsSolid);
  int ink = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) ink += ZNXGetPixel(x, y, c) != clBlack;
  EXPECT_GT(ink, 0);
}

TEST_F(Wrappers, StretchDrawChoosesTheModeAndDrawBitmapCopies) {
  TBitmap src;
  src.SetPixelFormat(pf32bit);
  src.SetSize(2, 1);
  src.Canvas()->SetPixels(0, 0, clRed);
  src.Canvas()->SetPixels(1, 0, clBlue);
  // Two source pixels spread over four columns: columns 0 and 1 become red, 2 and 3 blue. In this
  // mode the colours stay unmixed, so exact comparison works.
  ZNXStretchDraw(c, Rect(0, 0, 4, 2), &src, znxbsqLow);
  EXPECT_EQ(c->GetStretchBltMode(), gdi::COLORONCOLOR);
  EXPECT_EQ(ZNXGetPixel(1, 1, c), clRed);
  EXPECT_EQ(ZNXGetPixel(2, 0, c), clBlue);
  ZNXStretchDraw(c, Rect(0, 0, 4, 2), &src, znxbsqNormal);
  EXPECT_EQ(c->GetStretchBltMode(), gdi::HALFTONE);
  // The copy is unscaled, two pixels from (10, 5), so the pixel at x = 12 must still be black.
  ZNXDrawBitmap(c, 10, 5, &src);
  EXPECT_EQ(ZNXGetPixel(10, 5, c), clRed);
  EXPECT_EQ(ZNXGetPixel(11, 5, c), clBlue);
  EXPECT_EQ(ZNXGetPixel(12, 5, c), clBlack);
}

// The shapes share one canvas and are placed so that a checked pixel shows its own shape: the pen
// draws the outline of the rectangle and the brush its inside.
TEST_F(Wrappers, ShapesGoToTheCanvas) {
  ZNXSetPenColor(c, clWhite);
  ZNXSetBrushColor(c, clRed);
  ZNXRectangle(c, Rect(0, 0, 4, 4));
  EXPECT_EQ(ZNXGetPixel(0, 0, c), clWhite);
  EXPECT_EQ(ZNXGetPixel(1, 1, c), clRed);
  ZNXFillRect(c, Rect(5, 0, 7, 2));
  EXPECT_EQ(ZNXGetPixel(6, 1, c), clRed);
  ZNXDrawLine(c, 0, 8, 5, 8);
  EXPECT_EQ(ZNXGetPixel(4, 8, c), clWhite);
  EXPECT_EQ(ZNXGetPixel(5, 8, c), clBlack) << "a line leaves out its end point";
  ZNXSetBrushColor(c, clLime);
  ZNXDrawPolygon(c, {Point(10, 0), Point(19, 0), Point(19, 9), Point(10, 9)});
  EXPECT_EQ(ZNXGetPixel(14, 4, c), clLime);
  ZNXEllipse(c, 10, 0, 20, 10);
  // Uses the lime brush set before the polygon; (1, 10) lies inside this rectangle, below the line
  // drawn on row 8.
  ZNXDrawRect(c, Rect(0, 9, 3, 12));
  EXPECT_EQ(ZNXGetPixel(1, 10, c), clLime);
}
