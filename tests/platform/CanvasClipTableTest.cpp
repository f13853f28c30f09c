// Clipping on the canvas, as a table: a fill of the whole canvas under each combination of the clip
// calls touches exactly the pixels the combination allows; LineTo leaves out its end point.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/vcl/Graphics.h"

using namespace vcl;
using namespace gdi;

namespace {

// Left and top edges count as inside, right and bottom as outside: a rectangle (4, 4, 20, 18)
// holds x 4 to 19 and y 4 to 17.
bool In(const TRect& R, int x, int y) { return x >= R.Left && x < R.Right && y >= R.Top && y < R.Bottom; }

// One row of the table. Clip leaves its last answer in the test's local kind, captured by
// reference, so a row can run only while that local is alive.
struct TClipCase {
  const char* Name;
  std::function<void(HDC)> Clip;           // the clip calls
  std::function<bool(int, int)> Expected;  // canvas pixel (x, y) is painted
  int32_t Kind;                            // what the last clip call answered
};

TEST(CanvasClip, FillUnderEachClipCombinationTouchesExactlyTheAllowedPixels) {
  const TRect a(4, 4, 20, 18), b(10, 8, 28, 26), hole(8, 8, 12, 12);
  int32_t kind = 0;
  const std::vector<TClipCase> cases = {
      {"none", [](HDC) {}, [](int, int) { return true; }, 0},
      {"intersect", [&](HDC c) { kind = IntersectClipRect(c, a.Left, a.Top, a.Right, a.Bottom); },
       [&](int x, int y) { return In(a, x, y); }, SIMPLEREGION},
      {"intersect twice", [&](HDC c) {
         // The two clips combine to the overlap (10, 8, 20, 18), still one rectangle.
         IntersectClipRect(c, a.Left, a.Top, a.Right, a.Bottom);
         kind = IntersectClipRect(c, b.Left, b.Top, b.Right, b.Bottom);
       },
       [&](int x, int y) { return In(a, x, y) && In(b, x, y); }, SIMPLEREGION},
      {"disjoint intersect", [&](HDC c) {
         // Columns 0 to 3 and 10 to 11 share nothing. The empty clip that results must block all
         // painting, unlike having no clip.
         IntersectClipRect(c, 0, 0, 4, 4);
         kind = IntersectClipRect(c, 10, 10, 12, 12);
       },
       [](int, int) { return false; }, NULLREGION},
      {"select region", [&](HDC c) {
         HRGN r = CreateRectRgn(b.Left, b.Top, b.Right, b.Bottom);
         kind = SelectClipRgn(c, r);
         DeleteObject(r);  // the canvas keeps its own copy
       },
       [&](int x, int y) { return In(b, x, y); }, SIMPLEREGION},
      {"diff from none", [&](HDC c) {
         // With no clip set, the region is taken out of the whole canvas: 1024 - 16 = 1008 pixels
         // stay paintable. A rectangle with a hole is no longer a simple region.
         HRGN r = CreateRectRgn(hole.Left, hole.Top, hole.Right, hole.Bottom);
         kind = ExtSelectClipRgn(c, r, RGN_DIFF);
         DeleteObject(r);
       },
       [&](int x, int y) { return !In(hole, x, y); }, COMPLEXREGION},
      {"intersect then diff", [&](HDC c) {
         IntersectClipRect(c, a.Left, a.Top, a.Right, a.Bottom);
         HRGN r = CreateRectRgn(hole.Left, hole.Top, hole.Right, hole.Bottom);
         kind = ExtSelectClipRgn(c, r, RGN_DIFF);
         DeleteObject(r);
       },
       [&](int x, int y) { return In(a, x, y) && !In(hole, x, y); }, COMPLEXREGION},
      {"diff the whole clip", [&](HDC c) {
         IntersectClipRect(c, hole.Left, hole.Top, hole.Right, hole.Bottom);
         // This region covers the whole canvas, so nothing of the earlier clip is left.
         HRGN r = CreateRectRgn(0, 0, 32, 32);
         kind = ExtSelectClipRgn(c, r, RGN_DIFF);
         DeleteObject(r);
       },
       [](int, int) { return false; }, NULLREGION},
      {"union of two, then intersect", [&](HDC c) {
         HRGN r = CreateRectRgn(a.Left, a.Top, a.Right, a.Bottom);
         SelectClipRgn(c, r);
         HRGN r2 = CreateRectRgn(b.Left, b.Top, b.Right, b.Bottom);
         ExtSelectClipRgn(c, r2, RGN_OR);
         // Cutting at y 14 leaves x 4 to 19 in rows 4 to 7 and x 4 to 27 in rows 8 to 13, so the
         // result is still not a single rectangle.
         kind = IntersectClipRect(c, 0, 0, 32, 14);
         DeleteObject(r);
         DeleteObject(r2);
       },
       [&](int x, int y) { return (In(a, x, y) || In(b, x, y)) && y < 14; }, COMPLEXREGION},
      {"saved and restored", [&](HDC c) {
         IntersectClipRect(c, a.Left, a.Top, a.Right, a.Bottom);
         // GetClipRgn fills a region that already exists, so an empty one is made first.
         HRGN saved = CreateRectRgn(0, 0, 0, 0);
         GetClipRgn(c, saved);
         // This pixel lies outside a. If selecting the saved region intersected instead of
         // replacing, nothing would be painted.
         IntersectClipRect(c, 0, 0, 1, 1);
         kind = SelectClipRgn(c, saved);
         DeleteObject(saved);
       },
       [&](int x, int y) { return In(a, x, y); }, SIMPLEREGION},
      {"removed", [&](HDC c) {
         IntersectClipRect(c, 0, 0, 1, 1);
         // A null region removes the clip; were the old one kept, only pixel (0, 0) would turn
         // red.
         kind = SelectClipRgn(c, nullptr);
       },
       [](int, int) { return true; }, SIMPLEREGION},
  };
  for (const TClipCase& t : cases) {
    // Each row gets its own bitmap, so neither pixels nor clip carry over from the row before.
    TBitmap bmp(32, 32);
    bmp.SetPixelFormat(pf32bit);
    TCanvas* c = bmp.Canvas();
    c->Brush()->SetColor(clWhite);
    c->FillRect(Rect(0, 0, 32, 32));
    // Cleared so that a row can't pass on the previous row's answer; "none" never sets it.
    kind = 0;
    t.Clip(c);
    EXPECT_EQ(kind, t.Kind) << t.Name;
    c->Brush()->SetColor(clRed);
    c->FillRect(Rect(0, 0, 32, 32));
    // Dropped before reading back, so the check doesn't depend on how GetPixels treats clipped
    // pixels.
    SelectClipRgn(c, nullptr);
    // Mismatches are counted, giving one failure per row instead of up to 1024.
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        if ((c->GetPixels(x, y) == clRed) != t.Expected(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0) << t.Name;
  }
}

TEST(CanvasClip, ClipFollowsTheOriginAndRectanglesAreHalfOpen) {
  TBitmap bmp(32, 32);
  bmp.SetPixelFormat(pf32bit);
  TCanvas c;
  // This canvas shares the bitmap's surface but has its own origin, so bmp.Canvas() below reads
  // the result in surface coordinates.
  c.SetSurface(bmp.Surface());
  c.Brush()->SetColor(clWhite);
  c.FillRect(Rect(0, 0, 32, 32));
  c.SetOrigin({10, 5});  // canvas (0, 0) is surface (10, 5)
  // Given in canvas coordinates: adding the origin puts it at x 12 to 15 and y 7 to 10 on the
  // surface.
  IntersectClipRect(&c, 2, 2, 6, 6);
  c.Brush()->SetColor(clRed);
  c.FillRect(Rect(0, 0, 32, 32));
  // The answer comes back in canvas coordinates, without the origin added.
  EXPECT_EQ(c.GetClipRect(), Rect(2, 2, 6, 6));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(bmp.Canvas()->GetPixels(x, y) == clRed, x >= 12 && x < 16 && y >= 7 && y < 11) << x << "," << y;

  // LineTo paints from the start up to, not including, the end point.
  TBitmap line(16, 4);
  line.SetPixelFormat(pf32bit);
  line.Canvas()->Brush()->SetColor(clWhite);
  line.Canvas()->FillRect(Rect(0, 0, 16, 4));
  line.Canvas()->Pen()->SetColor(clBlue);
  line.Canvas()->MoveTo(2, 1);
  line.Canvas()->LineTo(10, 1);
  for (int x = 0; x < 16; ++x) EXPECT_EQ(line.Canvas()->GetPixels(x, 1) == clBlue, x >= 2 && x < 10) << x;
  // The pen still moves to the unpainted end point, so a following LineTo would start by painting
  // it.
  EXPECT_EQ(line.Canvas()->GetPenPos(), Point(10, 1));
}

}  // namespace
