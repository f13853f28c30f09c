/*
 * Draws small pictures in memory through the canvas and the gdi calls, then reads pixels back and
 * compares them with exact coordinates and colours. The drawing tests share a fixture that builds
 * a fresh white bitmap. Most of them draw on its canvas, then look at single pixels or at the
 * bounding box of whatever is no longer white. Other tests build their own bitmaps, raw pixel
 * buffers or a hand-written device context, to show that the routines do not depend on one kind of
 * surface. Screen resolution and the error raiser are process-wide state, so the tests that change
 * them put them back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Text.h"
#include "platform/vcl/Graphics.h"

using namespace vcl;

namespace {

// A white 32-bit bitmap and its canvas.
class Drawing : public ::testing::Test {
 protected:
  // Throws away the previous bitmap with everything set on its canvas, so pen, brush, font, clip
  // and stretch mode are back at their defaults after each call. Tests must set them again after
  // Make. The brush is left solid white.
  void Make(int32_t w, int32_t h, TPixelFormat format = pf32bit) {
    bmp = std::make_unique<TBitmap>();
    bmp->SetPixelFormat(format);
    bmp->SetSize(w, h);
    c = bmp->Canvas();
    c->Brush()->SetColor(clWhite);
    c->FillRect(Rect(0, 0, w, h));
  }
  void SetUp() override { Make(32, 32); }
  // The pixel as stored, whatever the clip.
  TColor Px(int32_t x, int32_t y) const {
    // A stored pixel has red in bits 16 to 23 and blue in the low byte, while a TColor has red in
    // the low byte. The channels are therefore taken apart and put together again before any
    // comparison with a cl constant.
    const gdi::TPixel p = gdi::ReadPixel(bmp->Surface(), x, y);
    return RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
  }
  // Drawing in white cannot be told from not drawing, so tests that rely on this use other
  // colours.
  bool Painted(int32_t x, int32_t y) const { return Px(x, y) != clWhite; }
  // Every pixel that is not white, as a bounding box ((0,0,0,0) when none).
  TRect InkBox() const {
    // Starts empty, and UnionRect leaves empty rectangles out, so the first painted pixel alone
    // sets the box. Right and bottom are exclusive: a single pixel at (2, 3) gives (2, 3, 3, 4).
    TRect box;
    for (int32_t y = 0; y < bmp->GetHeight(); ++y)
      for (int32_t x = 0; x < bmp->GetWidth(); ++x)
        if (Painted(x, y)) UnionRect(box, box, Rect(x, y, x + 1, y + 1));
    return box;
  }

  std::unique_ptr<TBitmap> bmp;
  // Belongs to bmp and is replaced by Make, so a copy of this pointer must not be kept across a
  // call to it.
  TCanvas* c = nullptr;
};

}  // namespace

TEST(Colours, SystemColoursHaveFixedValuesAndOthersPassThrough) {
  EXPECT_EQ(ColorToRGB(clBtnFace), RGB(240, 240, 240));
  EXPECT_EQ(ColorToRGB(clWindow), RGB(255, 255, 255));
  EXPECT_EQ(ColorToRGB(clWindowText), RGB(0, 0, 0));
  EXPECT_EQ(ColorToRGB(clBtnShadow), RGB(160, 160, 160));
  EXPECT_EQ(ColorToRGB(clInfoBk), RGB(255, 255, 225));
  // A plain colour is returned as it is, and so is clNone, although it is no real colour.
  EXPECT_EQ(ColorToRGB(0x123456), 0x123456);
  EXPECT_EQ(ColorToRGB(clNone), clNone);
  // Red sits in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201.
  EXPECT_EQ(RGB(1, 2, 3), 0x030201);
  EXPECT_EQ(GetRValue(0x030201), 1);
  EXPECT_EQ(GetGValue(0x030201), 2);
  EXPECT_EQ(GetBValue(0x030201), 3);
}

TEST(Rects, MulDivAndRectangleRoutines) {
  // 100 * 144 / 96 is exactly 150. The product is formed before the division, so nothing is lost
  // to an early rounding.
  EXPECT_EQ(MulDiv(100, 144, 96), 150);
  EXPECT_EQ(MulDiv(5, 1, 2), 3);    // halves away from zero
  EXPECT_EQ(MulDiv(-5, 1, 2), -3);
  EXPECT_EQ(MulDiv(7, 1, 3), 2);
  // -1 reports failure, both for a zero divisor and, in the next case, for a result that does not
  // fit in 32 bits. A caller cannot tell it from a true result of -1.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
  EXPECT_EQ(MulDiv(0x7FFFFFFF, 4, 1), -1);

  TRect r;
  EXPECT_TRUE(IntersectRect(r, Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)));
  EXPECT_EQ(r, Rect(5, 5, 10, 10));
  EXPECT_FALSE(IntersectRect(r, Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));  // touching edges do not overlap
  // A failed intersection also clears the result, so the (5, 5, 10, 10) from before does not
  // linger.
  EXPECT_EQ(r, TRect());
  EXPECT_TRUE(UnionRect(r, Rect(0, 0, 0, 0), Rect(2, 3, 4, 5)));  // an empty rectangle is left out
  EXPECT_EQ(r, Rect(2, 3, 4, 5));
  EXPECT_TRUE(PtInRect(Rect(0, 0, 2, 2), Point(1, 1)));
  EXPECT_FALSE(PtInRect(Rect(0, 0, 2, 2), Point(2, 1)));
  // Bounds takes a width and a height where Rect takes edges: 1 + 3 = 4 and 2 + 4 = 6.
  r = Bounds(1, 2, 3, 4);
  EXPECT_EQ(r, Rect(1, 2, 4, 6));
  // Inflating moves every edge outwards, from (1, 2, 4, 6) to (0, 0, 5, 8). The offset then adds
  // 10 to each coordinate.
  InflateRect(r, 1, 2);
  OffsetRect(r, 10, 10);
  EXPECT_EQ(r, Rect(10, 10, 15, 18));
}

// Lines leave out their end point, in every direction.
TEST_F(Drawing, LineLeavesOutItsEndPoint) {
  // The drawn list holds the complete set of pixels for a line. Comparing the count as well as
  // each listed pixel rules out strays elsewhere.
  struct Case {
    TPoint from, to;
    std::vector<TPoint> drawn;
  };
  const Case cases[] = {
      {{2, 5}, {6, 5}, {{2, 5}, {3, 5}, {4, 5}, {5, 5}}},
      {{6, 5}, {2, 5}, {{6, 5}, {5, 5}, {4, 5}, {3, 5}}},
      {{3, 1}, {3, 4}, {{3, 1}, {3, 2}, {3, 3}}},
      {{1, 1}, {4, 4}, {{1, 1}, {2, 2}, {3, 3}}},
      {{9, 9}, {9, 9}, {}},
  };
  for (const Case& k : cases) {
    // A fresh surface for each case, or the count would include the earlier lines.
    Make(12, 12);
    c->Pen()->SetColor(clBlack);
    c->MoveTo(k.from.X, k.from.Y);
    c->LineTo(k.to.X, k.to.Y);
    int painted = 0;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) painted += Painted(x, y);
    EXPECT_EQ(painted, static_cast<int>(k.drawn.size())) << k.from.X << "," << k.from.Y;
    for (const TPoint& p : k.drawn) EXPECT_EQ(c->GetPixels(p.X, p.Y), clBlack) << p.X << "," << p.Y;
    EXPECT_FALSE(Painted(k.to.X, k.to.Y));
    // The pen moves to the end point although that pixel is not painted. A following LineTo starts
    // there and paints it, so joined lines leave no gap and paint no joint twice. The zero-length
    // case paints nothing at all.
    EXPECT_EQ(c->GetPenPos(), k.to);
  }
}

TEST_F(Drawing, RectanglesLeaveOutRightAndBottomEdges) {
  c->Pen()->SetColor(clBlack);
  c->Brush()->SetColor(clRed);
  // The outline takes columns 2 to 7 and rows 3 to 8, which leaves (3, 4) to (6, 7) for the brush.
  c->Rectangle(2, 3, 8, 9);
  EXPECT_EQ(InkBox(), Rect(2, 3, 8, 9));
  EXPECT_EQ(c->GetPixels(2, 3), clBlack);
  EXPECT_EQ(c->GetPixels(7, 8), clBlack);
  EXPECT_EQ(c->GetPixels(3, 4), clRed);
  EXPECT_EQ(c->GetPixels(6, 7), clRed);

  Make(32, 32);
  c->Brush()->SetColor(clBlue);
  c->FillRect(Rect(4, 5, 10, 12));
  EXPECT_EQ(InkBox(), Rect(4, 5, 10, 12));
  EXPECT_EQ(c->GetPixels(9, 11), clBlue);

  Make(32, 32);
  c->Brush()->SetColor(clGreen);
  // FrameRect draws its one-pixel border with the brush, not the pen, and leaves the inside alone.
  c->FrameRect(Rect(4, 5, 10, 12));
  EXPECT_EQ(InkBox(), Rect(4, 5, 10, 12));
  EXPECT_EQ(c->GetPixels(9, 11), clGreen);
  EXPECT_FALSE(Painted(5, 6));

  // Without a pen a rectangle fills one pixel less to the right and at the bottom.
  Make(32, 32);
  // The pen style belongs to the canvas, so it is set after Make has replaced that canvas.
  c->Pen()->SetStyle(psClear);
  c->Brush()->SetColor(clRed);
  c->Rectangle(2, 3, 8, 9);
  EXPECT_EQ(InkBox(), Rect(2, 3, 7, 8));

  // A clear brush fills nothing.
  Make(32, 32);
  c->Brush()->SetStyle(bsClear);
  c->FillRect(Rect(0, 0, 32, 32));
  EXPECT_EQ(InkBox(), TRect());
  // Because of this, code that wants a coloured but clear brush must set the colour first and the
  // style second.
  c->Brush()->SetColor(clRed);  // choosing a colour makes the brush solid again
  EXPECT_EQ(c->Brush()->GetStyle(), bsSolid);
}

TEST_F(Drawing, ClipRegionsAreHonoured) {
  using namespace gdi;
  EXPECT_EQ(c->GetClipRect(), Rect(0, 0, 32, 32));
  // The result tells the shape of the new clip: SIMPLEREGION for one rectangle, COMPLEXREGION once
  // the hole makes it more than one.
  EXPECT_EQ(IntersectClipRect(c, 5, 6, 20, 22), SIMPLEREGION);
  EXPECT_EQ(c->GetClipRect(), Rect(5, 6, 20, 22));

  // Keep the clip, cut a hole out of it, draw, then restore it.
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // GetClipRgn writes into a region that must already exist, which is why an empty one was
  // created. It answers 1 when a clip is set.
  ASSERT_EQ(GetClipRgn(c, saved), 1);
  HRGN hole = CreateRectRgn(10, 10, 14, 14);
  // RGN_DIFF takes the hole away from the current clip, so columns and rows 10 to 13 become
  // undrawable.
  EXPECT_EQ(ExtSelectClipRgn(c, hole, RGN_DIFF), COMPLEXREGION);
  // The canvas does not need the region object afterwards; the drawing below still leaves the hole
  // out.
  DeleteObject(hole);
  c->Brush()->SetColor(clRed);
  c->FillRect(Rect(0, 0, 32, 32));
  c->Pen()->SetColor(clBlue);
  // The line runs across the whole surface in row 15, below the hole, and is cut to columns 5 to
  // 19 by the clip.
  c->MoveTo(0, 15);
  c->LineTo(32, 15);
  EXPECT_EQ(InkBox(), Rect(5, 6, 20, 22));
  EXPECT_TRUE(Painted(5, 6));
  EXPECT_TRUE(Painted(19, 21));
  EXPECT_FALSE(Painted(10, 10));
  EXPECT_FALSE(Painted(13, 13));
  // Column 14 is the hole's exclusive right edge, so it is drawable again.
  EXPECT_TRUE(Painted(14, 13));
  EXPECT_EQ(Px(12, 15), clBlue);
  // Px reads the stored pixel and shows that it is still white. GetPixels goes through the clip
  // and answers -1 for the same place, so it could not prove this.
  EXPECT_EQ(Px(12, 12), clWhite);
  EXPECT_EQ(c->GetPixels(12, 12), -1);  // outside the clip nothing can be read
  EXPECT_EQ(c->GetPixels(30, 30), -1);

  EXPECT_EQ(SelectClipRgn(c, saved), SIMPLEREGION);
  DeleteObject(saved);
  EXPECT_EQ(c->GetClipRect(), Rect(5, 6, 20, 22));
  // Selecting no region removes the clip. The answer is still SIMPLEREGION because the whole
  // surface is one rectangle.
  EXPECT_EQ(SelectClipRgn(c, nullptr), SIMPLEREGION);
  EXPECT_EQ(GetClipRgn(c, nullptr), -1);
  EXPECT_EQ(c->GetClipRect(), Rect(0, 0, 32, 32));
  EXPECT_EQ(c->GetPixels(30, 30), clWhite);
}

TEST_F(Drawing, OriginAndDeviceLimitPlaceAChildsDrawing) {
  // A child at (8, 4) of 10 x 6 pixels paints in its own coordinates into its parent's surface.
  std::vector<uint32_t> pixels(32 * 32, 0xFFFFFFFFu);
  TCanvas child;
  // The canvas draws straight into the vector's memory, so the vector must stay alive and keep its
  // size while the canvas is used. The last argument is the row length in bytes, 128 here.
  child.SetSurface(reinterpret_cast<uint8_t*>(pixels.data()), 32, 32, 32 * 4);
  child.SetOrigin(Point(8, 4));
  // The limit is given in device coordinates, unlike the drawing calls: it covers columns 8 to 17
  // and rows 4 to 9 of the parent.
  child.SetDeviceLimit(Bounds(8, 4, 10, 6));
  child.Brush()->SetColor(clRed);
  // With the origin added this is (3, -1, 108, 104) on the surface, and the device limit cuts it
  // to (8, 4, 18, 10). The clip rectangle below is reported in the child's own coordinates, hence
  // (0, 0, 10, 6).
  child.FillRect(Rect(-5, -5, 100, 100));
  EXPECT_EQ(child.GetClipRect(), Rect(0, 0, 10, 6));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const bool inside = x >= 8 && x < 18 && y >= 4 && y < 10;
      // Red is 0xFFFF0000 in memory, with the opaque top byte first and red next to it, not the
      // byte order of a TColor.
      EXPECT_EQ(pixels[static_cast<size_t>(y * 32 + x)], inside ? 0xFFFF0000u : 0xFFFFFFFFu) << x << "," << y;
    }
}

TEST_F(Drawing, PolygonFillsATriangle) {
  c->Pen()->SetStyle(psClear);
  c->Brush()->SetColor(clRed);
  // The legs are 24 long and the hypotenuse runs along x + y = 28.
  c->Polygon({Point(2, 2), Point(26, 2), Point(2, 26)});
  int filled = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      if (!Painted(x, y)) continue;
      ++filled;
      EXPECT_EQ(c->GetPixels(x, y), clRed);
      EXPECT_LE(x + y, 28) << x << "," << y;  // nothing beyond the hypotenuse
    }
  // The exact area is 288. How edge pixels are counted may shift the number by about one pixel per
  // row, so 24 either way is accepted.
  EXPECT_NEAR(filled, 24 * 24 / 2, 24);
  EXPECT_TRUE(Painted(2, 2));
  // 10 + 10 is below 28 and so inside; 16 + 16 is above it and outside.
  EXPECT_TRUE(Painted(10, 10));
  EXPECT_FALSE(Painted(16, 16));
  EXPECT_FALSE(Painted(26, 3));

  // With a pen the outline runs through every corner.
  Make(32, 32);
  c->Pen()->SetColor(clBlack);
  c->Brush()->SetColor(clRed);
  c->Polygon({Point(2, 2), Point(26, 2), Point(2, 26)});
  EXPECT_EQ(c->GetPixels(2, 2), clBlack);
  EXPECT_EQ(c->GetPixels(26, 2), clBlack);
  EXPECT_EQ(c->GetPixels(2, 26), clBlack);
  EXPECT_EQ(c->GetPixels(8, 8), clRed);
}

TEST_F(Drawing, EllipseStaysInsideItsRectangle) {
  // One box is wide, one square and one tall, with even and odd sides, since rounding differs
  // between them.
  const TRect boxes[] = {Rect(4, 6, 24, 18), Rect(3, 3, 13, 13), Rect(5, 2, 12, 29)};
  for (const TRect& b : boxes) {
    Make(32, 32);
    c->Pen()->SetColor(clBlack);
    c->Brush()->SetColor(clRed);
    c->Ellipse(b);
    // Equality means that the ellipse also reaches all four sides of its box.
    EXPECT_EQ(InkBox(), b);
    EXPECT_EQ(c->GetPixels((b.Left + b.Right) / 2, (b.Top + b.Bottom) / 2), clRed);
    // The corners of the box stay untouched, and the shape is symmetric.
    EXPECT_FALSE(Painted(b.Left, b.Top));
    EXPECT_FALSE(Painted(b.Right - 1, b.Bottom - 1));
    for (int y = b.Top; y < b.Bottom; ++y)
      for (int x = b.Left; x < b.Right; ++x) {
        // Mirrors a column about the middle: in the box from 4 to 24, column 4 pairs with 4 + 24 -
        // 1 - 4 = 23. The next line does the same for rows.
        EXPECT_EQ(c->GetPixels(x, y), c->GetPixels(b.Left + b.Right - 1 - x, y));
        EXPECT_EQ(c->GetPixels(x, y), c->GetPixels(x, b.Top + b.Bottom - 1 - y));
      }
  }
}

TEST_F(Drawing, StretchNearestTakesOnePixelHalftoneTakesTheMean) {
  TBitmap checker;
  checker.SetPixelFormat(pf32bit);
  checker.SetSize(2, 2);
  const TColor colours[4] = {RGB(0x00, 0x10, 0x80), RGB(0x40, 0x20, 0x80), RGB(0x80, 0x30, 0x80),
                             RGB(0xC0, 0x40, 0x80)};
  for (int i = 0; i < 4; ++i) checker.Canvas()->SetPixels(i % 2, i / 2, colours[i]);
  // The channel means of the four colours: red (0x00 + 0x40 + 0x80 + 0xC0) / 4 = 0x60, green (0x10
  // + 0x20 + 0x30 + 0x40) / 4 = 0x28, and blue is the same in all four.
  const TColor mean = RGB(0x60, 0x28, 0x80);

  Make(4, 4);
  // The call returns the mode it replaces, which shows that a new canvas starts with BLACKONWHITE.
  EXPECT_EQ(gdi::SetStretchBltMode(c, gdi::COLORONCOLOR), gdi::BLACKONWHITE);
  c->StretchDraw(Rect(0, 0, 1, 1), &checker);
  const TColor nearest = c->GetPixels(0, 0);
  // Which of the four pixels is taken is left open. What matters is that the colour is one of them
  // and not a blend.
  EXPECT_NE(std::find(std::begin(colours), std::end(colours), nearest), std::end(colours));

  EXPECT_EQ(gdi::SetStretchBltMode(c, gdi::HALFTONE), gdi::COLORONCOLOR);
  c->StretchDraw(Rect(1, 1, 2, 2), &checker);
  EXPECT_EQ(c->GetPixels(1, 1), mean);

  // Scaling 4 x 4 blocks of a 8 x 8 picture to 2 x 2 gives each block's mean; nearest gives a member.
  TBitmap big;
  big.SetPixelFormat(pf24bit);
  big.SetSize(8, 8);
  big.Canvas()->StretchDraw(Rect(0, 0, 4, 4), &checker);  // 2 x 2 blocks of each colour
  // Repeats the top left 4 x 4 tile to the right, then the upper half below. Each quadrant ends up
  // with four pixels of every colour, so all four share the same mean.
  big.Canvas()->CopyRect(Rect(4, 0, 8, 4), big.Canvas(), Rect(0, 0, 4, 4));
  big.Canvas()->CopyRect(Rect(0, 4, 8, 8), big.Canvas(), Rect(0, 0, 8, 4));
  Make(4, 4);
  // Make has created a new canvas, so the mode set on the earlier one is gone.
  gdi::SetStretchBltMode(c, gdi::HALFTONE);
  c->StretchDraw(Rect(0, 0, 2, 2), &big);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(c->GetPixels(x, y), mean);
  // 1:1 draws copy exactly, with either mode.
  c->Draw(2, 2, &checker);
  EXPECT_EQ(c->GetPixels(2, 2), colours[0]);
  EXPECT_EQ(c->GetPixels(3, 3), colours[3]);
}

TEST_F(Drawing, CopyWithinOneCanvasReadsThePixelsAsTheyWere) {
  Make(8, 1);
  for (int x = 0; x < 8; ++x) c->SetPixels(x, 0, RGB(static_cast<uint8_t>(x * 10), 0, 0));
  // Source and destination overlap, shifted by one pixel. A plain left-to-right copy would read
  // pixels it had just written and spread pixel 0 over the whole row.
  c->CopyRect(Rect(1, 0, 8, 1), c, Rect(0, 0, 7, 1));
  EXPECT_EQ(c->GetPixels(0, 0), RGB(0, 0, 0));
  // Each pixel now holds its left neighbour's old value; pixel 7, for example, has red 60.
  for (int x = 1; x < 8; ++x) EXPECT_EQ(c->GetPixels(x, 0), RGB(static_cast<uint8_t>((x - 1) * 10), 0, 0));

  // BitBlt copies only what the source holds.
  TBitmap src(2, 2);
  src.Canvas()->Brush()->SetColor(clBlue);
  src.Canvas()->FillRect(Rect(0, 0, 2, 2));
  Make(6, 6);
  // The source rectangle starts at (-1, -1), so source pixel (0, 0) lands on (1, 1). Destination
  // pixels with no source behind them keep their white, and the call still succeeds.
  EXPECT_TRUE(gdi::BitBlt(c, 0, 0, 6, 6, src.Canvas(), -1, -1, gdi::SRCCOPY));
  EXPECT_EQ(InkBox(), Rect(1, 1, 3, 3));
}

TEST(Bitmaps, ScanLinesAreTopDownRowsOnFourByteBoundaries) {
  struct Case {
    TPixelFormat format;
    int32_t stride;
    std::vector<uint8_t> pixel;  // bytes of pixel (1, 1) after SetPixel(RGB(90, 60, 30))
  };
  // Rows are padded to a multiple of four bytes: three pixels need 3, 9 and 12 bytes at one, three
  // and four bytes each, giving 4, 12 and 12. Colour bytes are stored blue first.
  const Case cases[] = {
      {pf8bit, 4, {60}},  // the grey palette's nearest level
      {pf24bit, 12, {30, 60, 90}},
      {pfDevice, 12, {30, 60, 90}},
      {pf32bit, 12, {30, 60, 90, 0xFF}},
  };
  for (const Case& k : cases) {
    TBitmap b;
    b.SetPixelFormat(k.format);
    b.SetSize(3, 2);
    EXPECT_EQ(b.GetBytesPerLine(), k.stride);
    // A positive distance means that row 1 follows row 0 in memory, as top-down storage requires.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), k.stride);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    b.Canvas()->SetPixels(1, 1, RGB(90, 60, 30));
    // Pixel 1 starts one pixel's size into its row, so the length of the expected bytes doubles as
    // the offset.
    const uint8_t* p = b.ScanLine(1) + k.pixel.size();
    EXPECT_EQ(std::vector<uint8_t>(p, p + k.pixel.size()), k.pixel) << int(k.format);
    EXPECT_EQ(b.ScanLine(0)[k.pixel.size()], 0);  // row 0 is the top row and stays untouched
    EXPECT_THROW(b.ScanLine(2), EInvalidGraphicOperation);
    EXPECT_THROW(b.ScanLine(-1), EInvalidGraphicOperation);
  }

  // Format changes and resizes keep the pixels; Assign copies them.
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(3, 2);
  b.Canvas()->SetPixels(2, 1, RGB(1, 2, 3));
  b.SetPixelFormat(pf32bit);
  EXPECT_EQ(b.Canvas()->GetPixels(2, 1), RGB(1, 2, 3));
  b.SetSize(5, 5);
  EXPECT_EQ(b.Canvas()->GetPixels(2, 1), RGB(1, 2, 3));
  // The area gained by growing is black.
  EXPECT_EQ(b.Canvas()->GetPixels(4, 4), RGB(0, 0, 0));
  TBitmap copy;
  copy.Assign(&b);
  EXPECT_EQ(copy.GetPixelFormat(), pf32bit);
  EXPECT_EQ(copy.GetWidth(), 5);
  EXPECT_EQ(copy.Canvas()->GetPixels(2, 1), RGB(1, 2, 3));
  EXPECT_THROW(b.SetPixelFormat(pf16bit), EInvalidGraphicOperation);
  EXPECT_THROW(b.SetSize(-1, 4), EInvalidGraphicOperation);
  // A negative size and one that is too large raise different exceptions. The width check below
  // shows that failed calls leave the bitmap as it was.
  EXPECT_THROW(b.SetSize(100000, 100000), EInvalidGraphic);
  EXPECT_EQ(b.GetWidth(), 5);

  // A set palette maps colours to its nearest entry.
  TBitmap p;
  p.SetPixelFormat(pf8bit);
  p.SetSize(2, 1);
  p.SetPalette({clBlack, clRed, clBlue});
  // Neither this colour nor the next is in the palette, so each is stored as the index of the
  // closest entry: 1 for red, 2 for blue.
  p.Canvas()->SetPixels(0, 0, RGB(200, 10, 10));
  p.Canvas()->SetPixels(1, 0, RGB(10, 10, 220));
  EXPECT_EQ(p.ScanLine(0)[0], 1);
  EXPECT_EQ(p.ScanLine(0)[1], 2);
  // Reading gives the palette entry's colour, not the (200, 10, 10) that was written.
  EXPECT_EQ(p.Canvas()->GetPixels(0, 0), clRed);
}

TEST(Fonts, SizeAndHeightFollowThePixelsPerInch) {
  struct Case {
    int32_t dpi, size, height;
  };
  // A point is 1/72 inch, so the height is the size times dpi / 72, rounded and negated: 8 * 96 /
  // 72 = 10.67 gives -11, and 10 * 120 / 72 = 16.67 gives -17. Going back, 11 * 72 / 96 = 8.25
  // gives 8 again.
  const Case cases[] = {{96, 8, -11}, {96, 10, -13}, {96, 12, -16}, {120, 8, -13}, {120, 10, -17}, {144, 8, -16}};
  EXPECT_EQ(ScreenPixelsPerInch(), 96);
  for (const Case& k : cases) {
    // Process-wide, and set before the font is made, because the font reports the value in force.
    SetScreenPixelsPerInch(k.dpi);
    TFont f;
    EXPECT_EQ(f.GetPixelsPerInch(), k.dpi);
    EXPECT_EQ(f.GetSize(), 8);
    f.SetSize(k.size);
    EXPECT_EQ(f.GetHeight(), k.height) << k.dpi << " dpi, " << k.size << " pt";
    f.SetHeight(k.height);
    EXPECT_EQ(f.GetSize(), k.size);
    TBitmap b(1, 1);
    EXPECT_EQ(gdi::GetDeviceCaps(b.Canvas(), gdi::LOGPIXELSY), k.dpi);
  }
  // Zero brings back the default of 96, so later tests do not inherit 144.
  SetScreenPixelsPerInch(0);
  EXPECT_EQ(ScreenPixelsPerInch(), 96);

  TFont a;
  EXPECT_EQ(a.GetName(), "Tahoma");
  EXPECT_EQ(a.GetColor(), clWindowText);
  int changes = 0;
  TFont b;
  // The handler sits on b alone, so the setters called on a below are not counted.
  b.OnChange = [&](TObject*) { ++changes; };
  a.SetName("DejaVu Serif");
  a.SetStyle({fsBold, fsItalic});
  a.SetColor(clRed);
  a.SetCharset(RUSSIAN_CHARSET);
  a.SetHeight(-20);
  b.Assign(&a);
  // Assigning name, style, colour, charset and height together raises one notification, not one
  // for each.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(b.GetName(), "DejaVu Serif");
  EXPECT_TRUE(b.GetStyle().Contains(fsItalic));
  EXPECT_EQ(b.GetColor(), clRed);
  EXPECT_EQ(b.GetCharset(), RUSSIAN_CHARSET);
  EXPECT_EQ(b.GetHeight(), -20);
}

TEST(Fonts, FamiliesResolveThroughFontconfigWithDejaVuSansAsFallback) {
  gdi::TFontSpec spec;
  spec.Name = "DejaVu Serif";
  EXPECT_EQ(gdi::ResolveFont(spec).Family, "DejaVu Serif");
  spec.Bold = true;
  const gdi::TFontFace bold = gdi::ResolveFont(spec);
  EXPECT_EQ(bold.Family, "DejaVu Serif");
  EXPECT_NE(bold.File.find("Bold"), std::string::npos);
  // The family has a bold file of its own, so the strokes need not be thickened artificially.
  EXPECT_FALSE(bold.SyntheticBold);
  for (const char* missing : {"Tahoma", "No Such Family 1234", ""}) {
    spec = gdi::TFontSpec();
    spec.Name = missing;
    EXPECT_EQ(gdi::ResolveFont(spec).Family, "DejaVu Sans") << missing;
  }
  const std::vector<std::string> families = gdi::FontFamilies();
  // binary_search works on sorted input only, so this relies on the families coming in ascending
  // order.
  EXPECT_TRUE(std::binary_search(families.begin(), families.end(), "DejaVu Sans"));

  // Bigger fonts measure bigger; a positive height is the cell height.
  spec = gdi::TFontSpec();
  const gdi::TFontMetrics m11 = gdi::GetFontMetrics(spec);
  // A negative height sets the size of the characters themselves, while a positive one, as used
  // further down, includes the room above and below them.
  spec.Height = -22;
  const gdi::TFontMetrics m22 = gdi::GetFontMetrics(spec);
  EXPECT_GT(m22.Height, m11.Height);
  EXPECT_EQ(m22.Height, m22.Ascent + m22.Descent);
  spec.Height = 30;
  // Fonts are scaled to whole pixels, so the cell may miss the requested height by one.
  EXPECT_NEAR(gdi::GetFontMetrics(spec).Height, 30, 1);
}

// The caption test: ink lies inside the TextExtent box, nothing outside, and the darkest ink has the
// font's colour exactly.
TEST_F(Drawing, TextOutDrawsTheCaptionInItsBoxInTheFontColour) {
  const std::string caption = "Hello, Camera";
  for (const bool opaque : {false, true}) {
    Make(260, 60);
    c->Font()->SetHeight(-28);
    c->Font()->SetColor(RGB(200, 0, 40));
    c->Brush()->SetColor(clYellow);
    // Must follow SetColor, which would make the brush solid again.
    if (!opaque) c->Brush()->SetStyle(bsClear);
    const TSize extent = c->TextExtent(caption);
    ASSERT_GT(extent.cx, 100);
    ASSERT_GT(extent.cy, 28);
    // Keeps the box inside the bitmap: 12 + 240 is still below 260, so no text can be cut off at
    // the right unnoticed.
    ASSERT_LT(extent.cx, 240);
    const TRect box = Bounds(12, 9, extent.cx, extent.cy);
    c->TextOut(box.Left, box.Top, caption);
    // TextOut moves the pen to the right end of the text, on the same top line, ready for more
    // text.
    EXPECT_EQ(c->GetPenPos(), Point(box.Right, box.Top));

    int ink = 0, exact = 0;
    // Above any possible value: white, the brightest colour, gives 255 * 1000 = 255000 in the sum
    // below.
    int darkest = 1 << 30;
    TColor darkestColour = clWhite;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 260; ++x) {
        const TColor p = c->GetPixels(x, y);
        if (!PtInRect(box, Point(x, y))) {
          EXPECT_EQ(p, clWhite) << "outside " << x << "," << y;
          continue;
        }
        // Plain background in either mode; what is left is glyph ink, full or blended at the
        // edges.
        if (p == clWhite || p == clYellow) continue;
        ++ink;
        exact += p == RGB(200, 0, 40);
        const int luma = GetRValue(p) * 299 + GetGValue(p) * 587 + GetBValue(p) * 114;
        if (luma < darkest) {
          darkest = luma;
          darkestColour = p;
        }
      }
    EXPECT_GT(ink, 300);
    EXPECT_GT(exact, 50);
    // Edge pixels are mixed with a lighter background, so the darkest one is fully covered and
    // must have the font's colour unchanged.
    EXPECT_EQ(darkestColour, RGB(200, 0, 40));
    // The ink spreads over the box: its left part and its right part both have some.
    int left = 0, right = 0;
    for (int y = box.Top; y < box.Bottom; ++y) {
      // Pixel (0, 0) lies outside the box and so stands for the untouched white.
      left += c->GetPixels(box.Left + 3, y) != c->GetPixels(0, 0) && c->GetPixels(box.Left + 3, y) != clYellow;
      for (int x = box.Right - 12; x < box.Right; ++x)
        right += c->GetPixels(x, y) != clWhite && c->GetPixels(x, y) != clYellow;
    }
    EXPECT_GT(left, 5);
    EXPECT_GT(right, 5);
    if (opaque) {
      // An opaque background fills the whole box, out to the opposite corners where no glyph
      // reaches.
      EXPECT_EQ(c->GetPixels(box.Left, box.Top), clYellow);
      EXPECT_EQ(c->GetPixels(box.Right - 1, box.Bottom - 1), clYellow);
    }
  }
}

TEST_F(Drawing, TextOnARaw32BitSurfaceAndOnA24BitBitmapIsTheSame) {
  std::vector<uint32_t> pixels(120 * 30, 0xFFFFFFFFu);
  TCanvas raw;
  raw.SetSurface(reinterpret_cast<uint8_t*>(pixels.data()), 120, 30, 120 * 4);
  raw.Brush()->SetStyle(bsClear);
  raw.Font()->SetColor(clBlue);
  raw.TextOut(4, 2, "Ready");
  Make(120, 30, pf24bit);
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetColor(clBlue);
  c->TextOut(4, 2, "Ready");
  int ink = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y * 120 + x)];
      // Drawing blended text must not disturb the top byte of a 32-bit pixel.
      EXPECT_EQ(p >> 24, 0xFFu);
      const TColor asColour = RGB(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p));
      EXPECT_EQ(asColour, c->GetPixels(x, y));
      ink += p != 0xFFFFFFFFu;
    }
  // Two blank surfaces would also be equal, so some ink is required.
  EXPECT_GT(ink, 20);
}

TEST_F(Drawing, TextRectEndsALongTextInAnEllipsisThatFits) {
  using namespace gdi;
  Make(200, 40);
  c->Font()->SetColor(clBlack);
  c->Brush()->SetStyle(bsClear);
  std::string text = "A rather long camera caption that cannot fit";
  const std::string original = text;
  TRect r = Rect(10, 5, 110, 30);
  const int32_t full = c->TextWidth(text);
  // The text has to be too wide for the 100 pixel rectangle, or nothing would be shortened.
  ASSERT_GT(full, r.Width());
  // DT_MODIFYSTRING writes the shortened text back into the string, which is why a copy was kept
  // for comparison.
  DrawText(c, text, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_MODIFYSTRING);
  ASSERT_GE(text.size(), 4u);
  EXPECT_EQ(text.substr(text.size() - 3), "...");
  EXPECT_EQ(original.substr(0, text.size() - 3), text.substr(0, text.size() - 3));
  EXPECT_LE(c->TextWidth(text), r.Width());
  // The cut is no deeper than needed: the room left over is less than about one wide letter and
  // the dots.
  EXPECT_GT(c->TextWidth(text), r.Width() - c->TextWidth("W...") - 1);
  const TRect ink = InkBox();
  EXPECT_GE(ink.Left, r.Left);
  EXPECT_LE(ink.Right, r.Right);
  EXPECT_GE(ink.Top, r.Top);
  EXPECT_LE(ink.Bottom, r.Bottom);
  // Vertically centred: the line's box is in the middle of the rectangle.
  const int32_t h = c->TextHeight(text);
  EXPECT_GE(ink.Top, r.Top + (r.Height() - h) / 2);

  // Through the canvas: the same, and measuring gives the text's own size.
  TRect calc = Rect(0, 0, 0, 0);
  std::string s = "Abort";
  // With tfCalcRect the rectangle is an output that receives the size of the text. Its height is
  // the line height and does not depend on the letters.
  c->TextRect(calc, s, TTextFormat{tfCalcRect, tfSingleLine});
  EXPECT_EQ(calc, Rect(0, 0, c->TextWidth("Abort"), h));
  s = original;
  TRect narrow = Rect(0, 0, 60, 20);
  c->TextRect(narrow, s, TTextFormat{tfSingleLine, tfEndEllipsis, tfModifyString});
  EXPECT_EQ(s.substr(s.size() - 3), "...");
  EXPECT_LE(c->TextWidth(s), 60);

  // Without tfModifyString the text stays; a text that fits is not shortened.
  s = original;
  c->TextRect(narrow, s, TTextFormat{tfSingleLine, tfEndEllipsis});
  EXPECT_EQ(s, original);
  s = "OK";
  c->TextRect(narrow, s, TTextFormat{tfSingleLine, tfEndEllipsis, tfModifyString});
  EXPECT_EQ(s, "OK");
}

TEST_F(Drawing, DrawTextBreaksLinesAndPlacesThem) {
  using namespace gdi;
  Make(200, 100);
  const int32_t h = c->TextHeight("Ag");
  // Wide enough for the first two words but not the third, so word breaking gives two lines.
  TRect r = Rect(0, 0, c->TextWidth("one two") + 2, 0);
  EXPECT_EQ(DrawText(c, std::string("one two three"), r, DT_WORDBREAK | DT_CALCRECT), 2 * h);
  EXPECT_EQ(r.Bottom, 2 * h);
  r = Rect(0, 0, 100, 0);
  // The return value is the height of the text. A carriage return with line feed counts as one
  // break, so there are three lines, not four.
  EXPECT_EQ(DrawText(c, std::string("a\nb\r\nc"), r, DT_CALCRECT), 3 * h);
  // "&" marks a shortcut and takes no room; "&&" is one "&".
  r = Rect(0, 0, 0, 0);
  DrawText(c, std::string("&Abort"), r, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(r.Width(), c->TextWidth("Abort"));
  r = Rect(0, 0, 0, 0);
  DrawText(c, std::string("a&&b"), r, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(r.Width(), c->TextWidth("a&b"));

  // Centred in both directions.
  c->Brush()->SetStyle(bsClear);
  c->Font()->SetColor(clBlack);
  r = Rect(20, 20, 180, 80);
  DrawText(c, std::string("MMMM"), r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  const TRect ink = InkBox();
  const int32_t w = c->TextWidth("MMMM");
  // The rectangle is 160 wide and 60 high from (20, 20), so half of the unused room goes before
  // the text in each direction.
  EXPECT_GE(ink.Left, 20 + (160 - w) / 2);
  EXPECT_LE(ink.Right, 20 + (160 - w) / 2 + w);
  // The middle of 20 and 180 is 100. Glyphs may have unequal blank margins, hence the tolerance.
  EXPECT_NEAR((ink.Left + ink.Right) / 2, 100, 3);
  EXPECT_GE(ink.Top, 20 + (60 - h) / 2);
  EXPECT_LE(ink.Bottom, 20 + (60 - h) / 2 + h);
}

// Bitmaps drawn on workers: the engine is shared, and every thread's text comes out the same.
TEST(TextThreads, WorkersDrawTheSameTextAsTheMainThread) {
  // Bitmap and canvas are local to each call, so threads share only what lies behind the drawing
  // calls.
  auto render = [](int32_t height) {
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(160, 40);
    TCanvas* cv = b.Canvas();
    cv->Brush()->SetColor(clWhite);
    cv->FillRect(Rect(0, 0, 160, 40));
    cv->Font()->SetHeight(height);
    cv->Font()->SetColor(clNavy);
    cv->TextOut(2, 2, "Frame 0123456789");
    // A row is 160 * 4 = 640 bytes with no padding, so the 40 rows can be copied as one block from
    // the top row.
    std::vector<uint8_t> out(b.ScanLine(0), b.ScanLine(0) + 160 * 4 * 40);
    return out;
  };
  const std::vector<uint8_t> a = render(-14), b = render(-19);
  // Sized before any thread starts. Each worker writes its own element and the outer vector never
  // moves, so no lock is needed.
  std::vector<std::vector<uint8_t>> results(8);
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&, i] {
      // Neighbouring workers use different heights, so two sizes are in use at once; repeating
      // raises the chance of an overlap.
      for (int k = 0; k < 5; ++k) results[static_cast<size_t>(i)] = render(i % 2 ? -19 : -14);
    });
  // Joining first makes the results complete and visible to this thread.
  for (std::thread& t : workers) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], i % 2 ? b : a) << i;
}

// Coordinates at the ends of the 32-bit range draw what falls inside and nothing else.
TEST_F(Drawing, ExtremeCoordinatesAreClippedSafely) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  c->Pen()->SetColor(clBlack);
  c->Brush()->SetColor(clRed);
  // A non-zero origin makes even the step to device coordinates exceed 32 bits: INT32_MAX + 3 does
  // not fit.
  c->SetOrigin(Point(3, 3));
  c->MoveTo(lo, lo);
  c->LineTo(hi, hi);
  // The diagonal passes through (7, 7), which the origin moves to (10, 10).
  EXPECT_EQ(Px(10, 10), clBlack);
  c->Pen()->SetWidth(3);
  c->MoveTo(lo, 5);
  c->LineTo(hi, 5);
  c->Pen()->SetWidth(1);
  c->Ellipse(lo, lo, hi, hi);
  c->RoundRect(lo, lo, hi, hi, hi, hi);
  c->Rectangle(lo, lo, hi, hi);
  c->Polygon({Point(lo, lo), Point(hi, lo), Point(lo, hi)});
  c->FillRect(Rect(lo, lo, hi, hi));
  c->TextOut(hi - 2, hi - 2, "Overflow");
  c->TextOut(lo, lo, "Overflow");
  TRect r = Rect(lo, lo, hi, hi);
  std::string s = "Text";
  gdi::DrawText(c, s, r, gdi::DT_SINGLELINE | gdi::DT_CENTER | gdi::DT_VCENTER);
  TBitmap small(2, 2);
  c->StretchDraw(Rect(lo, lo, hi, hi), &small);
  c->SetPixels(hi, hi, clBlue);
  // A point off the surface reads as -1, the same answer as outside a clip.
  EXPECT_EQ(c->GetPixels(hi, lo), -1);
  EXPECT_EQ(Px(20, 20), clRed);
}

// A canvas given another's handle draws on that one's surface, within its clip.
TEST_F(Drawing, SetHandleDrawsOnTheOtherCanvasDevice) {
  gdi::IntersectClipRect(c, 0, 0, 16, 32);
  TCanvas paint;
  paint.SetHandle(c->Handle());
  // The borrowed handle brings the surface and the clip, while the brush is that of the borrowing
  // canvas.
  paint.Brush()->SetColor(clGreen);
  paint.FillRect(Rect(0, 0, 32, 32));
  // Column 15 is the last one inside the other canvas's clip and column 16 the first outside.
  EXPECT_EQ(Px(15, 31), clGreen);
  EXPECT_EQ(Px(16, 0), clWhite);
  paint.SetHandle(nullptr);
  EXPECT_FALSE(paint.HandleAllocated());
  paint.FillRect(Rect(0, 0, 32, 32));  // draws on nothing
}

namespace {
// A device context of the drawing layer alone: a 32-bit surface, no clip, black text on yellow.
class TSurfaceDC : public gdi::TDeviceContext {
 public:
  // Keeps a description of the surface, not the pixels, so the bitmap behind it must outlive this
  // object.
  TSurfaceDC(const gdi::TSurface& S, const gdi::TFontSpec& Font) : FSurface(S), FFont(Font) {}
  gdi::TSurface Surface() const override { return FSurface; }
  TPoint ToDevice(int32_t X, int32_t Y) const override { return {X, Y}; }
  TRect ToDevice(const TRect& R) const override { return R; }
  // The drawable area is the whole surface, given as a single rectangle.
  gdi::TTarget Target() const override { return {FSurface, {FSurface.Bounds()}}; }
  bool CopyFrom(const TRect& Dest, const gdi::TSurface& Source, const TRect& SourceRect, uint32_t Rop) override {
    return gdi::StretchCopy(Target(), Dest, Source, SourceRect, gdi::TStretchFilter::Nearest, Rop);
  }
  // Differs from the default of 96, so a test can tell that the value came from this context.
  int32_t PixelsPerInch() const override { return 120; }
  int32_t GetStretchBltMode() const override { return gdi::COLORONCOLOR; }
  int32_t SetStretchBltMode(int32_t) override { return gdi::COLORONCOLOR; }
  gdi::TFontSpec TextFont() const override { return FFont; }
  gdi::TPixel TextColor() const override { return gdi::MakePixel(0, 0, 0); }
  // Returning true asks for an opaque text background in the colour handed back.
  bool TextBackground(gdi::TPixel& Colour) const override {
    Colour = gdi::MakePixel(255, 255, 0);
    return true;
  }
  bool HasClipRegion() const override { return false; }
  // Returned by reference, so the empty region has to be a member rather than a temporary.
  const gdi::TRegion& ClipRegion() const override { return FNone; }
  void SelectClipRegion(const gdi::TRegion*) override {}
  gdi::TRegion DrawableRegion() const override { return gdi::TRegion(FSurface.Bounds()); }

 private:
  gdi::TSurface FSurface;
  gdi::TFontSpec FFont;
  gdi::TRegion FNone;
};
}  // namespace

// The gdi calls draw on any device context; on a canvas's they draw what the canvas's own text
// routines draw; a canvas takes back only a canvas's handle.
TEST_F(Drawing, GdiCallsDrawOnADeviceContextOfTheirOwnAsOnACanvas) {
  TBitmap other(32, 32);
  other.SetPixelFormat(pf32bit);
  other.Canvas()->Brush()->SetColor(clWhite);
  other.Canvas()->FillRect(Rect(0, 0, 32, 32));
  // Taken after the pixel format is set, so that it describes the 32-bit storage. The font comes
  // from the canvas so both sides draw the same glyphs.
  TSurfaceDC dc(other.Surface(), c->Font()->Spec());
  TRect r = Rect(2, 2, 30, 30);
  gdi::DrawText(&dc, std::string("Ab"), r, gdi::DT_SINGLELINE);
  // Black on yellow matches the fixed colours of the plain context.
  c->Font()->SetColor(clBlack);
  c->Brush()->SetColor(clYellow);
  TRect same = Rect(2, 2, 30, 30);
  gdi::DrawText(c->Handle(), std::string("Ab"), same, gdi::DT_SINGLELINE);
  // The top byte is forced to the same value on both sides, so only the colours are compared.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 32; ++x)
      ASSERT_EQ(gdi::ReadPixel(other.Surface(), x, y) | 0xFF000000u, gdi::ReadPixel(bmp->Surface(), x, y) | 0xFF000000u)
          << x << "," << y;
  // Shows that something was drawn at all; two untouched white surfaces would match as well.
  EXPECT_TRUE(Painted(3, 3));
  EXPECT_EQ(gdi::GetDeviceCaps(&dc, gdi::LOGPIXELSX), 120);
  EXPECT_EQ(gdi::GetDeviceCaps(&dc, gdi::HORZRES), 32);

  // A copy from a canvas onto the plain context, and back.
  c->Brush()->SetColor(clRed);
  c->FillRect(Rect(0, 0, 4, 4));
  EXPECT_TRUE(gdi::BitBlt(&dc, 20, 20, 4, 4, c->Handle(), 0, 0, gdi::SRCCOPY));
  EXPECT_EQ(gdi::ReadPixel(other.Surface(), 21, 21) & 0xFFFFFFu, gdi::MakePixel(255, 0, 0) & 0xFFFFFFu);
  // The red square travels from (0, 0) through the other surface at (20, 20) to (8, 8) here, which
  // exercises both directions.
  EXPECT_TRUE(gdi::BitBlt(c, 8, 8, 4, 4, &dc, 20, 20, gdi::SRCCOPY));
  EXPECT_EQ(Px(9, 9), clRed);

  EXPECT_EQ(TCanvas::FromHandle(c->Handle()), c);
  EXPECT_EQ(TCanvas::FromHandle(&dc), nullptr);
  TCanvas paint;
  EXPECT_THROW(paint.SetHandle(&dc), EInvalidGraphicOperation);
  // The refused handle leaves the canvas without a device instead of half attached.
  EXPECT_FALSE(paint.HandleAllocated());
}

// The text engine's errors come as the framework's exception once the platform is up, and as
// std::runtime_error from the drawing layer alone.
TEST(Fonts, DrawingErrorsComeAsTheFrameworksException) {
  EXPECT_THROW(gdi::RaiseError("no font"), vcl::Exception);
  // Returns the raiser that was set and puts the drawing layer's own in its place. It has to be
  // kept to be restored below.
  const gdi::TErrorRaiser framework = gdi::SetErrorRaiser(nullptr);
  ASSERT_NE(framework, nullptr);
  try {
    gdi::RaiseError("no font");
  } catch (const vcl::Exception&) {
    ADD_FAILURE() << "the framework's raiser is still set";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no font");
  }
  // Later tests expect the framework's exceptions, so the raiser must be put back.
  gdi::SetErrorRaiser(framework);
  EXPECT_THROW(gdi::RaiseError("no font"), vcl::Exception);
}
