// The frame buffer: size, fills, DIB import, copies and scaling, smoothing, the bitmap mirror and
// the BMP streams.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/Streams.h"
#include "support/ManualClock.h"

using namespace vcl;

namespace {

constexpr uint32_t Px(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 0xFF) {
  return (uint32_t(A) << 24) | (uint32_t(R) << 16) | (uint32_t(G) << 8) | B;
}

// A buffer whose every pixel is different: B = x, G = y, R = x + y, A = 7 * x.
void Pattern(TZNXCustomBitmap& b, int w, int h) {
  b.SetSize(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.ScanLine(y)[x] = Px(uint8_t(x + y), uint8_t(y), uint8_t(x), uint8_t(7 * x));
}

std::vector<uint8_t> Bytes(const TZNXCustomBitmap& b) { return {b.Bytes(), b.Bytes() + b.GetSize()}; }

std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  return {s.Memory(), s.Memory() + s.GetSize()};
}

}  // namespace

// ---- Size ----

TEST(FrameBufferSize, NewBufferIsZeroAndResetMakesItOpaqueWhite) {
  TZNXCustomBitmap b(4, 3);
  EXPECT_EQ(b.GetLength(), 12);
  EXPECT_EQ(b.GetSize(), 48);
  EXPECT_EQ(b.GetBytesPerLine(), 16);
  EXPECT_EQ(Bytes(b), std::vector<uint8_t>(48, 0));
  b.Reset();
  EXPECT_EQ(Bytes(b), std::vector<uint8_t>(48, 0xFF));
  EXPECT_EQ(b.ClientRect(), Rect(0, 0, 4, 3));
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_TRUE(TZNXCustomBitmap().IsEmpty());
  EXPECT_TRUE(TZNXCustomBitmap(0, 5).IsEmpty());
}

TEST(FrameBufferSize, SetSizeMarksChangesOnlyAndKeepsTheBytes) {
  TZNXCustomBitmap b(4, 3);
  b.ResetModify();
  b.SetSize(4, 3);
  EXPECT_FALSE(b.ModifiedData) << "the same size is no change";
  b.SetWidth(4);
  EXPECT_TRUE(b.ModifiedData) << "SetWidth resizes even to the same width";

  // The same pixel count in another shape keeps the bytes as they lie; growing keeps the old bytes
  // and adds zeros; shrinking keeps the first ones.
  Pattern(b, 4, 3);
  const std::vector<uint32_t> before = b.Data;
  b.SetSize(6, 2);
  EXPECT_EQ(b.Data, before);
  EXPECT_EQ(b.GetBytesPerLine(), 24);
  b.SetSize(4, 4);
  ASSERT_EQ(b.Data.size(), 16u);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), b.Data.begin()));
  EXPECT_EQ(b.Data[12], 0u);
  b.SetSize(2, 2);
  EXPECT_TRUE(std::equal(b.Data.begin(), b.Data.end(), before.begin()));
}

TEST(FrameBufferSize, ImpossibleSizesAreRefusedAndChangeNothing) {
  TZNXCustomBitmap b(4, 3);
  const struct {
    int32_t W, H;
  } bad[] = {{-1, 3}, {4, -1}, {65536, 65536}, {INT32_MAX, 1}};
  for (const auto& c : bad) {
    EXPECT_THROW(b.SetSize(c.W, c.H), EInvalidGraphicOperation) << c.W << "x" << c.H;
    EXPECT_EQ(b.GetWidth(), 4);
    EXPECT_EQ(b.GetHeight(), 3);
    EXPECT_EQ(b.Data.size(), 12u);
  }
  EXPECT_THROW(b.SetWidth(-2), EInvalidGraphicOperation);
  EXPECT_EQ(b.GetWidth(), 4);
}

TEST(FrameBufferSize, UpdateStampsCountAndWrap) {
  ManualClock clock(5000);
  TZNXCustomBitmap b;
  EXPECT_EQ(b.LastUpdateTickCount, 5000);
  clock.Advance(40);
  b.UpdateData();
  EXPECT_EQ(b.LastUpdateTickCount, 5040);
  EXPECT_EQ(b.UpdateIndex, 1);
  b.UpdateBitmap();
  EXPECT_EQ(b.UpdateIndex, 2);
  b.UpdateIndex = 0x7FFFFFFE;
  b.UpdateData();
  EXPECT_EQ(b.UpdateIndex, 0);
}

// ---- Fills ----

TEST(FrameBufferFill, FillRectWritesOnlyTheClippedRectangleWithItsFillByte) {
  struct Case {
    const char* Name;
    TRect R;
    TColor Color;
    std::vector<int> Pixels;  // pixel indexes of the 4 x 3 buffer that change
    uint8_t Byte;
  };
  const Case cases[] = {
      {"black gives 0xFF bytes", Rect(1, 1, 3, 2), clBlack, {5, 6}, 0xFF},
      {"any colour gives 0xFF bytes", Rect(1, 1, 3, 2), clRed, {5, 6}, 0xFF},
      {"clNone gives 0x00 bytes", Rect(0, 0, 2, 1), clNone, {0, 1}, 0x00},
      {"clipped at the edges", Rect(-5, 2, 2, 99), clWhite, {8, 9}, 0xFF},
      {"whole rows", Rect(0, 1, 4, 3), clBlack, {4, 5, 6, 7, 8, 9, 10, 11}, 0xFF},
      {"outside", Rect(4, 0, 9, 3), clBlack, {}, 0},
      {"empty", Rect(2, 2, 2, 3), clBlack, {}, 0},
  };
  for (const Case& c : cases) {
    TZNXCustomBitmap b(4, 3);
    const uint8_t base = c.Byte == 0 ? 0x55 : 0x00;
    b.FillData(base);
    b.ResetModify();
    b.FillRect(c.R, c.Color);
    for (int i = 0; i < 12; ++i) {
      const bool inside = std::find(c.Pixels.begin(), c.Pixels.end(), i) != c.Pixels.end();
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(b.Bytes()[4 * i + k], inside ? c.Byte : base) << c.Name << ": pixel " << i;
    }
    EXPECT_EQ(b.ModifiedData, !c.Pixels.empty()) << c.Name;
  }
}

TEST(FrameBufferFill, FillCharExStaysInsideTheBuffer) {
  TZNXCustomBitmap b(2, 2);
  b.ResetModify();
  b.FillCharEx(1, 6, 0xAB);
  const std::vector<uint8_t> bytes = Bytes(b);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[size_t(i)], (i >= 4 && i < 10) ? 0xAB : 0) << i;
  EXPECT_FALSE(b.ModifiedData);
  b.FillCharEx(3, 1000, 0xCD);  // runs past the end: cut at the last byte
  b.FillCharEx(-5, 2, 0xCD);    // starts before the buffer: cut at its first byte
  EXPECT_EQ(b.Bytes()[15], 0xCD);
  EXPECT_EQ(b.Bytes()[0], 0xCD);
  EXPECT_EQ(b.Bytes()[2], 0x00);
}

TEST(FrameBufferFill, RectangleOutlineClampedInsideWithResolvedColour) {
  TZNXCustomBitmap b(5, 5);
  b.Rectangle(1, 1, 9, 4, clRed);  // right edge X2 - 1 = 8 clamps to column 4; bottom is row 3
  const char* want[] = {".....", ".####", ".#..#", ".####", "....."};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(b.ScanLine(y)[x], want[y][x] == '#' ? Px(255, 0, 0) : 0u) << x << "," << y;
  b.Rectangle(0, 0, 1, 1, clBtnFace);  // system colour: its RGB value (240, 240, 240)
  EXPECT_EQ(b.ScanLine(0)[0], Px(240, 240, 240));
}

TEST(FrameBufferFill, GrayscaleAveragesColourAndKeepsAlpha) {
  TZNXCustomBitmap b(2, 1);
  b.Data = {Px(30, 60, 91, 0x12), Px(255, 255, 254, 0)};
  b.ResetModify();
  b.Grayscale();
  EXPECT_EQ(b.Data[0], Px(60, 60, 60, 0x12));
  EXPECT_EQ(b.Data[1], Px(254, 254, 254, 0));
  EXPECT_FALSE(b.ModifiedData);
}

TEST(FrameBufferFill, DIB24RoundTrip) {
  TZNXCustomBitmap b;
  Pattern(b, 3, 2);
  const std::vector<uint8_t> dib = b.GetDIB24();
  ASSERT_EQ(dib.size(), 18u);
  EXPECT_EQ(dib[3], 1);  // B of pixel (1, 0)
  EXPECT_EQ(dib[5], 1);  // R of pixel (1, 0)
  TZNXCustomBitmap c(3, 2);
  c.SetDIB24(dib.data());
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c.Data[i], b.Data[i] | 0xFF000000u) << i;
}

// ---- DIB import ----

TEST(FrameBufferDIB, RowsDepthsOrderAndSwap) {
  // Two rows of three pixels; each source row padded to four bytes.
  struct Case {
    const char* Name;
    int Bpp;
    bool BottomUp, Swap;
    std::vector<uint8_t> Src;
    std::vector<uint32_t> Want;  // row 0, then row 1
  };
  const std::vector<uint8_t> rows24 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xEE, 0xEE, 0xEE,  // padding 3
                                       11, 12, 13, 14, 15, 16, 17, 18, 19, 0xEE, 0xEE, 0xEE};
  std::vector<uint8_t> rows32;
  for (int i = 0; i < 6; ++i)
    for (const uint8_t b : {uint8_t(10 * i), uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(i)}) rows32.push_back(b);
  // 16 bits: pure blue, green, red in 5-6-5; then white, black, a mid value; padding 2 bytes.
  const std::vector<uint8_t> rows565 = {0x1F, 0x00, 0xE0, 0x07, 0x00, 0xF8, 0, 0,
                                        0xFF, 0xFF, 0x00, 0x00, 0x10, 0x84, 0, 0};
  const std::vector<uint8_t> rows555 = {0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0, 0,
                                        0xFF, 0x7F, 0x00, 0x00, 0x10, 0x42, 0, 0};
  const Case cases[] = {
      {"24 top-down", 24, false, false, rows24,
       {Px(3, 2, 1), Px(6, 5, 4), Px(9, 8, 7), Px(13, 12, 11), Px(16, 15, 14), Px(19, 18, 17)}},
      {"24 bottom-up: the first source row is the last row", 24, true, false, rows24,
       {Px(13, 12, 11), Px(16, 15, 14), Px(19, 18, 17), Px(3, 2, 1), Px(6, 5, 4), Px(9, 8, 7)}},
      {"24 swapped", 24, false, true, rows24,
       {Px(1, 2, 3), Px(4, 5, 6), Px(7, 8, 9), Px(11, 12, 13), Px(14, 15, 16), Px(17, 18, 19)}},
      {"32 top-down keeps the fourth byte", 32, false, false, rows32,
       {Px(2, 1, 0, 0), Px(12, 11, 10, 1), Px(22, 21, 20, 2), Px(32, 31, 30, 3), Px(42, 41, 40, 4), Px(52, 51, 50, 5)}},
      {"32 bottom-up", 32, true, false, rows32,
       {Px(32, 31, 30, 3), Px(42, 41, 40, 4), Px(52, 51, 50, 5), Px(2, 1, 0, 0), Px(12, 11, 10, 1), Px(22, 21, 20, 2)}},
      {"32 swapped", 32, false, true, rows32,
       {Px(0, 1, 2, 0), Px(10, 11, 12, 1), Px(20, 21, 22, 2), Px(30, 31, 32, 3), Px(40, 41, 42, 4), Px(50, 51, 52, 5)}},
      {"16 bits: 5-6-5 widened, blue in the low bits", 16, false, false, rows565,
       {Px(0, 0, 255), Px(0, 255, 0), Px(255, 0, 0), Px(255, 255, 255), Px(0, 0, 0), Px(132, 130, 132)}},
      {"16 bits swapped", 16, false, true, rows565,
       {Px(255, 0, 0), Px(0, 255, 0), Px(0, 0, 255), Px(255, 255, 255), Px(0, 0, 0), Px(132, 130, 132)}},
      {"15 bits: 5-5-5", 15, false, false, rows555,
       {Px(0, 0, 255), Px(0, 255, 0), Px(255, 0, 0), Px(255, 255, 255), Px(0, 0, 0), Px(132, 132, 132)}},
  };
  for (const Case& c : cases) {
    TZNXCustomBitmap b;
    b.ResetModify();
    b.AssignFromDIB(c.Bpp, 3, 2, c.Src.data(), c.BottomUp, c.Swap);
    EXPECT_TRUE(b.ModifiedData) << c.Name;
    ASSERT_EQ(b.GetWidth(), 3) << c.Name;
    EXPECT_EQ(b.Data, c.Want) << c.Name;
  }
}

// 15-bit pixels are 16-bit words: rows of 17 pixels take 34 bytes, padded to 36, as 16-bit rows
// do (not the 32 bytes of 17 * 15 bits rounded up), and a buffer of exactly two such rows is read
// within its end.
TEST(FrameBufferDIB, FifteenBitRowsAreWordRows) {
  const int32_t w = 17, h = 2;
  std::vector<uint8_t> src(36 * h, 0);
  for (int32_t x = 0; x < w; ++x) {
    src[2 * x] = 0x1F;                  // row 0: blue
    src[36 + 2 * x + 1] = 0x1F << 2;    // row 1: red (bits 10-14)
  }
  auto exact = std::make_unique<uint8_t[]>(src.size());  // no slack behind the last row
  std::memcpy(exact.get(), src.data(), src.size());
  TZNXCustomBitmap b;
  b.AssignFromDIB(15, w, h, exact.get(), false, false);
  ASSERT_EQ(b.GetWidth(), w);
  for (int32_t x = 0; x < w; ++x) {
    EXPECT_EQ(b.Data[size_t(x)], 0xFF0000FFu) << x;
    EXPECT_EQ(b.Data[size_t(w + x)], 0xFFFF0000u) << x;
  }
}

// 24-bit rows of every width around the four-pixel step, both byte orders and both row orders,
// from a buffer of exactly the padded rows (nothing read behind it).
TEST(FrameBufferDIB, TwentyFourBitRowsOfAnyWidth) {
  for (int32_t w = 1; w <= 9; ++w)
    for (const bool swap : {false, true})
      for (const bool bottomUp : {false, true}) {
        const int32_t h = 3;
        const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
        auto src = std::make_unique<uint8_t[]>(stride * h);
        for (size_t i = 0; i < stride * h; ++i) src[i] = static_cast<uint8_t>(7 * i + 1);
        TZNXCustomBitmap b;
        b.AssignFromDIB(24, w, h, src.get(), bottomUp, swap);
        ASSERT_EQ(b.GetWidth(), w);
        for (int32_t y = 0; y < h; ++y)
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = src.get() + static_cast<size_t>(bottomUp ? h - 1 - y : y) * stride + 3 * static_cast<size_t>(x);
            const uint32_t want = swap ? Px(p[0], p[1], p[2]) : Px(p[2], p[1], p[0]);
            EXPECT_EQ(b.Data[static_cast<size_t>(y * w + x)], want) << w << " " << swap << " " << bottomUp << " " << x << "," << y;
          }
      }
}

TEST(FrameBufferDIB, OtherDepthsOnlyResize) {
  TZNXCustomBitmap b(1, 1);
  b.Data[0] = 0x01020304;
  const uint8_t src[16] = {9, 9, 9, 9};
  b.AssignFromDIB(8, 2, 1, src, false, false);
  EXPECT_EQ(b.GetWidth(), 2);
  EXPECT_EQ(b.Data, (std::vector<uint32_t>{0x01020304, 0}));
}

// ---- Copies and scaling ----

TEST(FrameBufferCopy, EqualBuffersWithEqualRectanglesCopyTheWholeSource) {
  TZNXCustomBitmap src, dst(100, 100);
  Pattern(src, 100, 100);
  dst.CopyRect(Rect(50, 50, 60, 60), &src, Rect(0, 0, 10, 10));
  EXPECT_EQ(dst.Data, src.Data);
}

TEST(FrameBufferCopy, EqualRectanglesCopyBlocksAndSkipTheTransparentColour) {
  TZNXCustomBitmap src, dst(6, 4);
  Pattern(src, 5, 5);
  dst.CopyRect(Rect(2, 1, 5, 3), &src, Rect(1, 2, 4, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(dst.ScanLine(y)[x], in ? src.ScanLine(y + 1)[x - 1] : 0u) << x << "," << y;
    }
  // Transparent: the pixel whose value equals the colour is not written.
  TZNXCustomBitmap t(5, 5);
  t.FillData(0x11);
  const uint32_t key = src.ScanLine(0)[1];
  t.CopyRect(t.ClientRect(), &src, src.ClientRect(), true, key);
  EXPECT_EQ(t.ScanLine(0)[1], 0x11111111u);
  EXPECT_EQ(t.ScanLine(0)[2], src.ScanLine(0)[2]);
}

TEST(FrameBufferCopy, DrawPartlyOutsideSqueezesWithTheTwoTapMean) {
  // 100 x 100 drawn at (50, 0): the whole source lands in columns 50 to 99 (XStep 2.0).
  TZNXCustomBitmap src, dst(100, 100);
  Pattern(src, 100, 100);
  dst.Draw(50, 0, &src);
  for (int y = 0; y < 100; y += 33)
    for (int c = 0; c < 50; ++c) {
      const uint32_t p = src.ScanLine(y)[2 * c], q = src.ScanLine(y)[2 * c + 1];
      uint32_t mean = 0xFF000000u;
      for (int k = 0; k < 3; ++k) mean |= ((((p >> (8 * k)) & 0xFF) + ((q >> (8 * k)) & 0xFF)) >> 1) << (8 * k);
      EXPECT_EQ(dst.ScanLine(y)[50 + c], mean) << c << "," << y;
      EXPECT_EQ(dst.ScanLine(y)[c], 0u);
    }
}

TEST(FrameBufferCopy, ScalingSamplesAsTheStepsSay) {
  // Source 3 x 1 into 2 x 1 (XStep 1.5, two-tap): column 1 samples Round(1.5) = 2, the last column,
  // whose right neighbour is the pixel itself.
  TZNXCustomBitmap src(3, 1), dst(2, 1);
  src.Data = {Px(10, 20, 30, 1), Px(50, 60, 70, 2), Px(100, 110, 120, 3)};
  dst.StretchDraw(dst.ClientRect(), &src);
  EXPECT_EQ(dst.Data, (std::vector<uint32_t>{Px(30, 40, 50), Px(100, 110, 120)}));

  // 5 x 1 into 4 x 1 (XStep 1.25 < 1.5): nearest pixels at Round(c * 1.25) = 0, 1, 2, 4; alpha kept.
  TZNXCustomBitmap s5(5, 1), d4(4, 1);
  for (int x = 0; x < 5; ++x) s5.Data[size_t(x)] = Px(uint8_t(x), 0, 0, uint8_t(x));
  d4.StretchDraw(d4.ClientRect(), &s5);
  EXPECT_EQ(d4.Data, (std::vector<uint32_t>{Px(0, 0, 0, 0), Px(1, 0, 0, 1), Px(2, 0, 0, 2), Px(4, 0, 0, 4)}));

  // 2 x 2 into 4 x 4 (steps 0.5): columns and rows 0, 0, 1, 1 (halves to even, clamped).
  TZNXCustomBitmap s2(2, 2), d(4, 4);
  s2.Data = {1, 2, 3, 4};
  d.StretchDraw(d.ClientRect(), &s2);
  EXPECT_EQ(d.Data, (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
}

TEST(FrameBufferCopy, CopyWithinOneBufferReadsTheOldPixels) {
  TZNXCustomBitmap b(4, 1);
  b.Data = {1, 2, 3, 4};
  // Its own left half upscaled (XStep 0.5: columns Round(c * 0.5) = 0, 0, 1, 2), from the pixels as
  // they were before the copy.
  b.CopyRect(Rect(0, 0, 4, 1), &b, Rect(0, 0, 2, 1));
  EXPECT_EQ(b.Data, (std::vector<uint32_t>{1, 1, 2, 3}));
}

TEST(FrameBufferCopy, NothingHappensOutsideOrFromNothing) {
  TZNXCustomBitmap src, dst(4, 4);
  Pattern(src, 4, 4);
  dst.ResetModify();
  dst.CopyRect(Rect(4, 0, 8, 4), &src, src.ClientRect());
  dst.CopyRect(dst.ClientRect(), &src, Rect(-4, 0, 0, 4));
  EXPECT_FALSE(dst.ModifiedData);
  EXPECT_EQ(dst.Data, std::vector<uint32_t>(16, 0));
  TZNXCustomBitmap empty;
  empty.CopyRect(Rect(0, 0, 4, 4), &src, src.ClientRect());
  EXPECT_TRUE(empty.IsEmpty());
}

// ---- Smoothing ----

namespace {

// A 10 x 10 frame of one colour, with Changed pixels (from the start) of another.
std::unique_ptr<TZNXCustomBitmap> Frame(uint32_t Colour, int Changed = 0, uint32_t Other = 0) {
  auto f = std::make_unique<TZNXCustomBitmap>(10, 10);
  for (size_t i = 0; i < 100; ++i) f->Data[i] = int(i) < Changed ? Other : Colour;
  return f;
}

}  // namespace

class Smoothing : public ::testing::Test {
 protected:
  ManualClock clock{100000};
  TZNXCustomBitmap out;
  void SetUp() override { out.SetSmoothImage(true); }
  void Feed(const TZNXCustomBitmap& f) {
    clock.Advance(40);
    out.AssignZNXBitmap(const_cast<TZNXCustomBitmap*>(&f));
  }
};

TEST_F(Smoothing, ThreeIdenticalFramesGiveThatFrame) {
  const auto f = Frame(Px(10, 20, 30, 40));
  for (int i = 0; i < 3; ++i) Feed(*f);
  EXPECT_EQ(out.Data, f->Data);
  EXPECT_EQ(out.SmoothCount, 3);
}

TEST_F(Smoothing, OutputIsTheMeanOfTheLastThreeFrames) {
  // Small steps (below the change limit) in every channel, alpha included.
  const auto a = Frame(Px(30, 30, 30, 30)), b = Frame(Px(33, 36, 39, 42)), c = Frame(Px(36, 42, 48, 54)),
             d = Frame(Px(42, 48, 57, 60));
  Feed(*a);
  EXPECT_EQ(out.Data[0], Px(30, 30, 30, 30));
  Feed(*b);
  EXPECT_EQ(out.Data[0], Px(31, 33, 34, 36));  // (a + b) / 2
  Feed(*c);
  EXPECT_EQ(out.Data[0], Px(33, 36, 39, 42));  // (a + b + c) / 3: the third frame joins the window
  EXPECT_EQ(out.SmoothCount, 3);
  Feed(*d);
  EXPECT_EQ(out.Data[0], Px(37, 42, 48, 52));  // (b + c + d) / 3: a left the window
  Feed(*d);
  EXPECT_EQ(out.Data[0], Px(40, 46, 54, 58));  // (c + d + d) / 3
  EXPECT_EQ(out.Data[99], out.Data[0]);
}

TEST_F(Smoothing, AChangeOfMoreThanATenthRestartsFromTheNewFrame) {
  const auto f = Frame(Px(10, 20, 30, 40));
  for (int i = 0; i < 3; ++i) Feed(*f);
  // 11 of 100 pixels move by 12 in red: more than Round(0.1 * 100) = 10.
  const auto g = Frame(Px(10, 20, 30, 40), 11, Px(46, 20, 30, 40));
  Feed(*g);
  EXPECT_EQ(out.Data, g->Data);
  EXPECT_EQ(out.SmoothCount, 1);
  // The window restarted from g: the next frame averages with g alone.
  const auto h = Frame(Px(12, 22, 32, 42), 11, Px(44, 22, 32, 42));
  Feed(*h);
  EXPECT_EQ(out.Data[50], Px(11, 21, 31, 41));
  EXPECT_EQ(out.Data[0], Px(45, 21, 31, 41));
  EXPECT_EQ(out.SmoothCount, 2);
}

TEST_F(Smoothing, TenPercentIsStillSmoothed) {
  const auto f = Frame(Px(10, 20, 30, 40));
  for (int i = 0; i < 3; ++i) Feed(*f);
  const auto g = Frame(Px(10, 20, 30, 40), 10, Px(46, 20, 30, 40));  // exactly Round(0.1 * 100)
  Feed(*g);
  EXPECT_EQ(out.SmoothCount, 3);
  EXPECT_EQ(out.Data[0], Px(22, 20, 30, 40));  // (10 + 10 + 46) / 3
}

TEST_F(Smoothing, ARestartInAWindowNotYetFullKeepsTheNewestFrame) {
  Feed(*Frame(Px(10, 10, 10, 10)));
  const auto b = Frame(Px(200, 10, 10, 10));
  Feed(*b);  // every pixel moved: restart from b while two frames were kept
  EXPECT_EQ(out.Data, b->Data);
  EXPECT_EQ(out.SmoothCount, 1);
  Feed(*Frame(Px(204, 14, 14, 14)));
  EXPECT_EQ(out.Data[7], Px(202, 12, 12, 12));
  Feed(*Frame(Px(206, 16, 16, 16)));
  EXPECT_EQ(out.Data[7], Px(203, 13, 13, 13));
  Feed(*Frame(Px(206, 16, 16, 16)));
  EXPECT_EQ(out.Data[7], Px(205, 15, 15, 15));  // b left the window, not the frame before it
}

TEST_F(Smoothing, FramesMoreThan100msApartRestart) {
  Feed(*Frame(Px(10, 10, 10, 10)));
  clock.Advance(110);  // with Feed's 40: 150 ms
  const auto g = Frame(Px(14, 14, 14, 14));
  Feed(*g);
  EXPECT_EQ(out.Data, g->Data);
  EXPECT_EQ(out.SmoothCount, 1);
}

TEST_F(Smoothing, ASizeChangeRestartsAndOffFreesTheWindow) {
  Feed(*Frame(Px(10, 10, 10, 10)));
  Feed(*Frame(Px(12, 12, 12, 12)));
  TZNXCustomBitmap big(20, 10);
  big.FillData(0x40);
  Feed(big);
  EXPECT_EQ(out.Data, big.Data);
  EXPECT_EQ(out.SmoothCount, 1);
  EXPECT_EQ(out.SumData.size(), 200u);
  out.SetSmoothImage(false);
  EXPECT_TRUE(out.ListImg.empty());
  EXPECT_TRUE(out.SumData.empty());
  const auto f = Frame(Px(1, 2, 3, 4));
  Feed(*f);
  EXPECT_EQ(out.Data, f->Data);
}

// ---- The bitmap mirror ----

TEST(FrameBufferMirror, GetBitmapMakesA24BitMirrorAndRefreshesItOnlyWhenStale) {
  TZNXBitmap b;
  Pattern(b, 3, 2);
  TBitmap* m = b.GetBitmap();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetPixelFormat(), pf24bit);
  EXPECT_FALSE(b.ModifiedData);
  EXPECT_EQ(m->ScanLine(1)[3 * 2 + 0], 2);  // B of (2, 1) = x
  EXPECT_EQ(m->ScanLine(1)[3 * 2 + 1], 1);  // G = y
  EXPECT_EQ(m->ScanLine(1)[3 * 2 + 2], 3);  // R = x + y

  b.ScanLine(0)[0] = Px(9, 9, 9);  // written without a mark: the mirror stays as it was
  EXPECT_EQ(b.GetBitmap()->ScanLine(0)[0], 0);
  b.FillRect(Rect(0, 0, 1, 1), clBlack);  // marks the pixels changed
  EXPECT_EQ(b.GetBitmap()->ScanLine(0)[0], 0xFF);
}

TEST(FrameBufferMirror, UpdatePullsTheMirrorWhenAProducerDrewOnIt) {
  TZNXBitmap b(4, 4);
  TBitmap* m = b.GetBitmap();
  m->Canvas()->Brush()->SetColor(clRed);
  m->Canvas()->FillRect(Rect(0, 0, 2, 2));
  b.Modified = true;
  b.Update();
  EXPECT_EQ(b.ScanLine(1)[1], Px(255, 0, 0));
  EXPECT_EQ(b.ScanLine(3)[3], Px(0, 0, 0));
  EXPECT_FALSE(b.Modified);
  EXPECT_FALSE(b.ModifiedData);
  // Pixels changed through the buffer go the other way.
  b.FillRect(Rect(3, 3, 4, 4), clBlack);
  b.Update();
  EXPECT_EQ(m->ScanLine(3)[9], 0xFF);
}

TEST(FrameBufferMirror, AssignBitmapByPixelFormat) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(2, 2);
  bmp.ScanLine(0)[0] = 10, bmp.ScanLine(0)[1] = 20, bmp.ScanLine(0)[2] = 30;
  bmp.ScanLine(1)[0] = 40, bmp.ScanLine(1)[1] = 50, bmp.ScanLine(1)[2] = 60;
  TZNXBitmap b;
  b.AssignBitmap(&bmp);
  EXPECT_EQ(b.ScanLine(0)[0], Px(30, 20, 10));
  EXPECT_EQ(b.ScanLine(1)[0], Px(60, 50, 40));
  b.AssignBitmap(&bmp, true);
  EXPECT_EQ(b.ScanLine(0)[0], Px(60, 50, 40)) << "flipped";

  bmp.SetPixelFormat(pf8bit);
  bmp.SetPalette(std::vector<TColor>(256, clRed));  // not consulted
  bmp.ScanLine(0)[1] = 77;
  b.AssignBitmap(&bmp);
  EXPECT_EQ(b.ScanLine(0)[1], Px(77, 77, 77));

  TBitmap b32;
  b32.SetPixelFormat(pf32bit);
  b32.SetSize(1, 2);
  std::memcpy(b32.ScanLine(0), "\x01\x02\x03\x04", 4);
  std::memcpy(b32.ScanLine(1), "\x05\x06\x07\x08", 4);
  b.AssignBitmap(&b32, true);  // 32-bit rows are never flipped
  EXPECT_EQ(b.Data, (std::vector<uint32_t>{0x04030201u, 0x08070605u}));
}

TEST(FrameBufferMirror, AssignToBitmapsKeepsTheirFormatOrMakesThem24Bit) {
  TZNXBitmap b(2, 1);
  b.Data = {Px(1, 2, 3, 4), Px(5, 6, 7, 8)};
  TBitmap b32;
  b32.SetPixelFormat(pf32bit);
  b32.Assign(&b);
  EXPECT_EQ(b32.GetPixelFormat(), pf32bit);
  EXPECT_EQ(std::memcmp(b32.ScanLine(0), b.Data.data(), 8), 0) << "pf32bit rows are the pixels as they are";
  TBitmap b8;
  b8.SetPixelFormat(pf8bit);
  b8.Assign(&b);
  EXPECT_EQ(b8.GetPixelFormat(), pf24bit);
  EXPECT_EQ(b8.GetWidth(), 2);
  EXPECT_EQ(b8.ScanLine(0)[3], 7);
  EXPECT_EQ(b8.ScanLine(0)[5], 5);
}

TEST(FrameBufferMirror, ConstructionAndAssignFromBitmaps) {
  TBitmap bmp(3, 2);
  bmp.SetPixelFormat(pf24bit);
  bmp.ScanLine(1)[6] = 99;
  // The base class takes nothing from a bitmap; the frame buffer type holds its picture.
  EXPECT_TRUE(TZNXCustomBitmap(&bmp).IsEmpty());
  TZNXBitmap b(&bmp);
  ASSERT_EQ(b.GetWidth(), 3);
  EXPECT_EQ(b.ScanLine(1)[2], Px(0, 0, 99));
  // Assign takes graphics and frame buffers; anything else raises the cannot-assign error.
  TZNXBitmap c;
  c.Assign(&bmp);
  EXPECT_EQ(c.Data, b.Data);
  TZNXBitmap d;
  d.Assign(&c);
  EXPECT_EQ(d.Data, b.Data);
  TPen pen;
  EXPECT_THROW(d.Assign(&pen), EConvertError);
  EXPECT_THROW(pen.Assign(&d), EConvertError);
  // Drawing a bitmap wraps it in a frame buffer.
  TZNXBitmap e(4, 3);
  e.Draw(1, 1, &bmp);
  EXPECT_EQ(e.ScanLine(2)[3], Px(0, 0, 99));
  EXPECT_EQ(e.ScanLine(0)[0], 0u);
}

// ---- BMP streams and files ----

TEST(FrameBufferBmp, TwentyFourBitLayoutAndReadBack) {
  TZNXBitmap b(2, 1);
  b.Data = {Px(3, 2, 1, 0x80), Px(6, 5, 4, 0x90)};
  TMemoryStream s;
  b.SaveToStream(&s);
  const std::vector<uint8_t> bytes = StreamBytes(s);
  ASSERT_EQ(bytes.size(), 60u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(GetLE32(&bytes[2]), 60u);  // file size
  EXPECT_EQ(GetLE32(&bytes[10]), 54u);
  EXPECT_EQ(GetLE32(&bytes[14]), 40u);
  EXPECT_EQ(GetLE32(&bytes[18]), 2u);
  EXPECT_EQ(GetLE32(&bytes[22]), 1u);
  EXPECT_EQ(GetLE16(&bytes[26]), 1u);
  EXPECT_EQ(GetLE16(&bytes[28]), 24u);
  EXPECT_EQ(GetLE32(&bytes[34]), 8u);  // the padded row size, although the rows are not padded
  EXPECT_EQ(GetLE32(&bytes[38]), 3780u);
  EXPECT_EQ(GetLE32(&bytes[42]), 3780u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), (std::vector<uint8_t>{6, 5, 4, 3, 2, 1}));

  s.SetPosition(0);
  TZNXBitmap c;
  c.LoadFromStream(&s);
  EXPECT_EQ(c.Data, (std::vector<uint32_t>{Px(3, 2, 1, 0), Px(6, 5, 4, 0)}));
}

TEST(FrameBufferBmp, WrittenAndReadBackIsIdenticalInBothLayouts) {
  for (bool wide : {false, true}) {
    TZNXBitmap b;
    Pattern(b, 7, 5);
    if (!wide)
      for (uint32_t& p : b.Data) p &= 0x00FFFFFFu;  // the 24-bit layout has no alpha: read back as 0
    TMemoryStream s1;
    wide ? b.SaveToStream32bit(&s1) : b.SaveToStream(&s1);
    s1.SetPosition(0);
    TZNXBitmap c;
    c.LoadFromStream(&s1);
    if (wide)
      for (uint32_t& p : b.Data) p &= 0x00FFFFFFu;  // the reader sets alpha to 0
    EXPECT_EQ(c.Data, b.Data) << (wide ? "32" : "24");
    TMemoryStream s2;
    wide ? c.SaveToStream32bit(&s2) : c.SaveToStream(&s2);
    if (wide) {
      // Only the alpha bytes differ (the reader drops them).
      std::vector<uint8_t> a = StreamBytes(s1), d = StreamBytes(s2);
      ASSERT_EQ(a.size(), d.size());
      for (size_t i = 138 + 3; i < a.size(); i += 4) a[i] = 0;
      EXPECT_EQ(a, d);
    } else {
      EXPECT_EQ(StreamBytes(s1), StreamBytes(s2));
    }
  }
}

TEST(FrameBufferBmp, ThirtyTwoBitHeader) {
  TZNXBitmap b(3, 2);
  TMemoryStream s;
  b.SaveToStream32bit(&s);
  const std::vector<uint8_t> h = StreamBytes(s);
  ASSERT_EQ(h.size(), 138u + 24u);
  EXPECT_EQ(GetLE32(&h[2]), 162u);
  EXPECT_EQ(GetLE32(&h[10]), 138u);
  EXPECT_EQ(GetLE32(&h[14]), 124u);
  EXPECT_EQ(GetLE16(&h[28]), 32u);
  EXPECT_EQ(GetLE32(&h[30]), 3u);
  EXPECT_EQ(GetLE32(&h[34]), 24u);
  EXPECT_EQ(GetLE32(&h[54]), 0x00FF0000u);
  EXPECT_EQ(GetLE32(&h[58]), 0x0000FF00u);
  EXPECT_EQ(GetLE32(&h[62]), 0x000000FFu);
  EXPECT_EQ(GetLE32(&h[66]), 0xFF000000u);
  for (size_t i = 70; i < 138; ++i) EXPECT_EQ(h[i], 0) << i;
}

TEST(FrameBufferBmp, ReadsFromTheStreamsPosition) {
  TZNXBitmap b;
  Pattern(b, 3, 3);
  TMemoryStream s;
  s.WriteBuffer("xyz", 3);
  b.SaveToStream(&s);
  s.SetPosition(3);
  TZNXBitmap c;
  c.LoadFromStream(&s);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(c.Data[i], b.Data[i] & 0x00FFFFFFu);
}

TEST(FrameBufferBmp, HostileHeadersAreRefusedAndChangeNothing) {
  TZNXBitmap good;
  Pattern(good, 4, 2);
  TMemoryStream s;
  good.SaveToStream(&s);
  const std::vector<uint8_t> valid = StreamBytes(s);
  using TEdit = std::function<void(std::vector<uint8_t>&)>;
  auto set32 = [](size_t at, uint32_t v) { return TEdit([=](std::vector<uint8_t>& b) { PutLE32(&b[at], v); }); };
  const std::vector<std::pair<const char*, TEdit>> cases = {
      {"negative width", set32(18, uint32_t(-4))},
      {"negative height (rows top-down)", set32(22, uint32_t(-2))},
      {"zero width", set32(18, 0)},
      {"zero height", set32(22, 0)},
      {"more pixels than the cap", [](std::vector<uint8_t>& b) { PutLE32(&b[18], 100000), PutLE32(&b[22], 100000); }},
      {"wide picture without its data", set32(18, 100000)},
      {"one row more than the data", set32(22, 3)},
      {"pixel data beyond the stream", set32(10, 1000)},
      {"pixel data inside the header", set32(10, 20)},
      {"a header size this library does not write", set32(14, 108)},
      {"short data", [](std::vector<uint8_t>& b) { b.pop_back(); }},
      {"not a BMP", [](std::vector<uint8_t>& b) { b[0] = b[1] = '?'; }},
  };
  for (const auto& [name, edit] : cases) {
    std::vector<uint8_t> bytes = valid;
    edit(bytes);
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    in.SetPosition(0);
    TZNXBitmap b(1, 1);
    b.Data[0] = 0x12345678;
    EXPECT_THROW(b.LoadFromStream(&in), EInvalidGraphic) << name;
    EXPECT_EQ(b.GetWidth(), 1) << name;
    EXPECT_EQ(b.Data, std::vector<uint32_t>{0x12345678u}) << name;
  }
  // Headers cut short raise the stream's read error.
  for (size_t keep : {size_t(0), size_t(10), size_t(40)}) {
    TMemoryStream in;
    in.WriteBuffer(valid.data(), int64_t(keep));
    in.SetPosition(0);
    TZNXBitmap b;
    EXPECT_THROW(b.LoadFromStream(&in), EReadError) << keep;
  }
}

TEST(FrameBufferBmp, RandomDamageNeverReadsOutside) {
  // Random bytes over the headers and random lengths: every result is a picture or a refusal.
  TZNXBitmap good;
  Pattern(good, 5, 3);
  TMemoryStream s;
  good.SaveToStream32bit(&s);
  const std::vector<uint8_t> valid = StreamBytes(s);
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes = valid;
    for (int k = 0; k < 3; ++k) bytes[(next() >> 8) % 70] = uint8_t(next() >> 16);
    bytes.resize((next() >> 8) % (bytes.size() + 1));
    TMemoryStream in;
    in.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    in.SetPosition(0);
    TZNXBitmap b;
    try {
      b.LoadFromStream(&in);
      EXPECT_LE(int64_t(b.GetWidth()) * b.GetHeight(), int64_t(bytes.size()));
    } catch (const Exception&) {
    }
  }
}

TEST(FrameBufferBmp, FilesAreReplacedWholeAndReadBack) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string name = (dir / ("znbmp" + std::to_string(getpid()) + ".bmp")).string();
  TZNXBitmap big(20, 20), small;
  Pattern(small, 3, 2);
  big.SaveToFile(name, znxtb32);
  small.SaveToFile(name, znxtb24);
  EXPECT_EQ(std::filesystem::file_size(name), 54u + 18u) << "no tail of the larger picture stays";
  TZNXBitmap c;
  c.LoadFromFile(name);
  ASSERT_EQ(c.GetWidth(), 3);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c.Data[i], small.Data[i] & 0x00FFFFFFu);
  small.SaveToFile(name, znxtb32);
  EXPECT_EQ(std::filesystem::file_size(name), 138u + 24u);
  std::filesystem::remove(name);
  EXPECT_THROW(c.LoadFromFile(name), EFOpenError);
}
