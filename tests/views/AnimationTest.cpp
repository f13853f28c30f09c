// The search and wait animations: the Next sequences of every counter value, the dot levels, the
// painter's discs, what each frame draws, and that counters out of range draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "camera/ZNUCameraSearchAnimation.h"
#include "platform/vcl/Graphics.h"
#include "views/ZNUWaitAnimation.h"

using namespace vcl;

namespace {

// Records the painter's discs.
class TRecordingPainter : public TZNCamViewPainter {
 public:
  struct TCircle {
    TZNCamViewPainterData* Data;
    TColor Color;
    TRect Rect;
  };
  // Keeps the discs in call order, so a test can take the index in Circles as the dot's number,
  // and keeps Data as the bare pointer to compare it by identity.
  void DrawCircle(TZNCamViewPainterData* Data, TColor Color, const TRect& Rect) override {
    Circles.push_back({Data, Color, Rect});
  }
  std::vector<TCircle> Circles;
};

// A white 120 x 60 bitmap to draw on, and what differs from white.
struct TSheet {
  TBitmap Bmp{120, 60};
  TSheet() {
    Bmp.SetPixelFormat(pf32bit);
    Bmp.Canvas()->Brush()->SetColor(clWhite);
    Bmp.Canvas()->FillRect(Rect(0, 0, 120, 60));
  }
  // Scans each pixel and grows a half-open box: Right and Bottom lie one past the last changed
  // pixel, so a single dot at (10, 12) gives {10, 12, 11, 13}. The box starts inside out, and a
  // sheet with no change gives an empty TRect instead. White drawn on white does not count as ink.
  TRect InkBox() {
    TRect box{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x)
        if (Bmp.Canvas()->GetPixels(x, y) != clWhite) {
          box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1), std::max(box.Bottom, y + 1)};
        }
    return box.Left == INT32_MAX ? TRect() : box;
  }
  std::vector<TColor> Pixels() {
    std::vector<TColor> out;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 120; ++x) out.push_back(Bmp.Canvas()->GetPixels(x, y));
    return out;
  }
};

TEST(Animation, ClassicSearchStepsTwoIconsPerTickAndDrawsOnlyOneToSixteen) {
  TZNCameraSearchAnimation1 a;
  // Next for every counter value 0..16: ((c + 1) mod 16) + 1.
  for (int32_t c = 0; c <= 16; ++c) {
    TZNCustomCameraAnimationCounter k;
    k.Counter = c;
    a.Next(&k);
    // Worked values: 0 gives 2, 14 gives 16, 15 wraps to 1 and 16 gives 2.
    EXPECT_EQ(k.Counter, ((c + 1) % 16) + 1) << c;
  }
  auto k = a.CreateCounter();
  std::vector<int32_t> seq;
  for (int i = 0; i < 9; ++i) {
    a.Next(k.get());
    seq.push_back(k->Counter);
  }
  // A step of two round an even cycle keeps its parity, so from a fresh counter eight even
  // positions come up and the ninth step is back at 2.
  EXPECT_EQ(seq, (std::vector<int32_t>{2, 4, 6, 8, 10, 12, 14, 16, 2}));
  a.Next(nullptr);  // nothing

  // Zero is out of range here, unlike in the modern search below, so a counter that has not been
  // stepped yet draws nothing.
  for (int32_t c : {-1, 0, 17, 100}) {
    TSheet s;
    TZNCustomCameraAnimationCounter out;
    out.Counter = c;
    a.Draw(s.Bmp.Canvas(), 10, 10, &out, nullptr, nullptr);
    EXPECT_EQ(s.InkBox(), TRect()) << c;
  }
  // Each position draws its own icon inside the 52 x 32 frame at (X, Y).
  std::vector<std::vector<TColor>> frames;
  for (int32_t c = 1; c <= 16; ++c) {
    TSheet s;
    TZNCustomCameraAnimationCounter in;
    in.Counter = c;
    a.Draw(s.Bmp.Canvas(), 10, 12, &in, nullptr, nullptr);
    const TRect box = s.InkBox();
    EXPECT_GE(box.Left, 10);
    EXPECT_GE(box.Top, 12);
    EXPECT_LE(box.Right, 62);
    EXPECT_LE(box.Bottom, 44);
    frames.push_back(s.Pixels());
  }
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_NE(frames[i], frames[i - 1]) << i;
  EXPECT_EQ(a.GetWidth(), 52);
  EXPECT_EQ(a.GetHeight(), 32);
}

TEST(Animation, ModernSearchVisitsEveryForegroundFrameOncePerTwoTurns) {
  TZNCameraSearchAnimation2 a;
  for (int32_t c = 0; c <= 11; ++c) {
    TZNCustomCameraAnimationCounter k;
    k.Counter = c;
    a.Next(&k);
    // Worked values: 9 gives 11, 10 wraps to 1 and 11 gives 2. The cycle length is odd, so steps
    // of two change parity at the wrap and reach each of the eleven positions before one repeats.
    EXPECT_EQ(k.Counter, ((c + 1) % 11) + 1) << c;
  }
  auto k = a.CreateCounter();
  std::vector<int32_t> seq;
  for (int i = 0; i < 12; ++i) {
    a.Next(k.get());
    seq.push_back(k->Counter);
  }
  EXPECT_EQ(seq, (std::vector<int32_t>{2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11, 2}));

  // 0 draws the background (twice); 1..11 the background and a foreground over it.
  TSheet background;
  // Left as constructed: the test relies on a new counter holding 0, which here is a valid
  // position that shows the background alone.
  TZNCustomCameraAnimationCounter zero;
  a.Draw(background.Bmp.Canvas(), 0, 0, &zero, nullptr, nullptr);
  EXPECT_NE(background.InkBox(), TRect());
  for (int32_t c = 1; c <= 11; ++c) {
    TSheet s;
    TZNCustomCameraAnimationCounter in;
    in.Counter = c;
    a.Draw(s.Bmp.Canvas(), 0, 0, &in, nullptr, nullptr);
    EXPECT_NE(s.Pixels(), background.Pixels()) << c;
    const TRect box = s.InkBox();
    EXPECT_LE(box.Right, 48);
    EXPECT_LE(box.Bottom, 48);
  }
  for (int32_t c : {-1, 12}) {
    TSheet s;
    TZNCustomCameraAnimationCounter out;
    out.Counter = c;
    a.Draw(s.Bmp.Canvas(), 0, 0, &out, nullptr, nullptr);
    EXPECT_EQ(s.InkBox(), TRect()) << c;
  }
}

TEST(Animation, WaitDotsCycleThroughTheFourDots) {
  TZNCameraWaitAnimation a;
  auto base = a.CreateCounter();
  // CreateCounter hands back the base type, and ActiveIndex needs the wait counter's own type,
  // hence the cast. k is a borrowed pointer and base keeps the ownership.
  auto* k = dynamic_cast<TZNWaitAnimationCounter*>(base.get());
  ASSERT_NE(k, nullptr);
  // Every state (C, A) steps to (C + 1, A), or to (0, A + 1 mod 4) from C = 9.
  for (int32_t A = 0; A < 4; ++A)
    for (int32_t C = 0; C < 10; ++C) {
      k->Counter = C;
      k->ActiveIndex = A;
      a.Next(k);
      EXPECT_EQ(k->Counter, C == 9 ? 0 : C + 1);
      EXPECT_EQ(k->ActiveIndex, C == 9 ? (A + 1) % 4 : A);
    }
  k->Counter = 7;
  k->ActiveIndex = 2;
  k->Reset();
  EXPECT_EQ(k->Counter, 0);
  EXPECT_EQ(k->ActiveIndex, 0);

  // The dot levels of every state.
  for (int32_t A = 0; A < 4; ++A)
    for (int32_t C = 0; C < 10; ++C) {
      // The active dot climbs from 0 to 9 with C. The one before it fades from 9 to 5, the one
      // before that from 4 to 0, and the next one stays at 0. The ranges join when the active dot
      // moves on: a dot that ended at 9 starts its fade at 9, and one that ended at 5 goes on at
      // 4.
      EXPECT_EQ(TZNCameraWaitAnimation::DotLevel(A, C, A), C);
      EXPECT_EQ(TZNCameraWaitAnimation::DotLevel((A + 3) % 4, C, A), 9 - C / 2);
      EXPECT_EQ(TZNCameraWaitAnimation::DotLevel((A + 2) % 4, C, A), std::max(0, 4 - C / 2));
      EXPECT_EQ(TZNCameraWaitAnimation::DotLevel((A + 1) % 4, C, A), 0);
    }
  // The same rule as plain numbers for counter 4 with dot 1 active: dot 0 has 9 - 2 = 7, dot 1 has
  // 4, dot 3 has 4 - 2 = 2. The painter test below uses these levels.
  EXPECT_EQ(TZNCameraWaitAnimation::DotLevel(0, 4, 1), 7);
  EXPECT_EQ(TZNCameraWaitAnimation::DotLevel(1, 4, 1), 4);
  EXPECT_EQ(TZNCameraWaitAnimation::DotLevel(2, 4, 1), 0);
  EXPECT_EQ(TZNCameraWaitAnimation::DotLevel(3, 4, 1), 2);
}

TEST(Animation, WaitDotsThroughAPainterAreDiscsOfTheLevelsSizeAndGrey) {
  TZNCameraWaitAnimation a;
  TRecordingPainter painter;
  TZNCamViewPainterData data;
  TZNWaitAnimationCounter k;
  k.Counter = 4;
  k.ActiveIndex = 1;
  // With a painter given the canvas may be null; the four discs arrive through DrawCircle in dot
  // order.
  a.Draw(nullptr, 100, 50, &k, &painter, &data);
  ASSERT_EQ(painter.Circles.size(), 4u);
  const int32_t levels[4] = {7, 4, 0, 2};
  for (int i = 0; i < 4; ++i) {
    const int32_t L = levels[i];
    // Level 7 gives grey 2 * 255 / 10 = 51 and radius 8.04, rounded to 8. Dot 0 then has its
    // centre at (112, 62) and the rectangle (104, 54, 120, 70).
    const auto g = static_cast<uint8_t>(((9 - L) * 255) / 10);
    const auto r = static_cast<int32_t>(std::nearbyint(L * 0.6 * 24 / 20 + 3));
    const int32_t cx = 100 + 24 * i + 12, cy = 62;
    EXPECT_EQ(painter.Circles[static_cast<size_t>(i)].Data, &data);
    EXPECT_EQ(painter.Circles[static_cast<size_t>(i)].Color, RGB(g, g, g)) << i;
    EXPECT_EQ(painter.Circles[static_cast<size_t>(i)].Rect, Rect(cx - r, cy - r, cx + r, cy + r)) << i;
  }
  // Level 0: radius 3 in RGB(229, 229, 229); level 9: radius 9 in black.
  EXPECT_EQ(TZNCameraWaitAnimation::DotColor(0), RGB(229, 229, 229));
  EXPECT_EQ(TZNCameraWaitAnimation::DotRect(0, 0, 0), Rect(9, 9, 15, 15));
  EXPECT_EQ(TZNCameraWaitAnimation::DotColor(9), RGB(0, 0, 0));
  EXPECT_EQ(TZNCameraWaitAnimation::DotRect(9, 0, 0), Rect(3, 3, 21, 21));
  // Ties round to even: level 5 gives 5 * 0.72 + 3 = 6.6 -> 7; level 0.5 steps do not occur.
  EXPECT_EQ(TZNCameraWaitAnimation::DotRect(5, 0, 0).Width(), 14);

  for (int32_t c : {-1, 10}) {
    painter.Circles.clear();
    k.Counter = c;
    a.Draw(nullptr, 0, 0, &k, &painter, &data);
    EXPECT_TRUE(painter.Circles.empty()) << c;
  }
}

TEST(Animation, WaitDotImagesSitInTheirCells) {
  TZNCameraWaitAnimation a;
  TSheet s;
  TZNWaitAnimationCounter k;
  k.Counter = 9;
  k.ActiveIndex = 0;  // dot 0 at level 9 (black, radius 9), dot 3 at 5, dot 2 at 0, dot 1 at 0
  a.Draw(s.Bmp.Canvas(), 4, 6, &k, nullptr, nullptr);
  EXPECT_EQ(s.Bmp.Canvas()->GetPixels(4 + 12, 6 + 12), clBlack);
  // Outside the four cells nothing changed.
  const TRect box = s.InkBox();
  EXPECT_GE(box.Left, 4);
  EXPECT_GE(box.Top, 6);
  EXPECT_LE(box.Right, 4 + 96);
  EXPECT_LE(box.Bottom, 6 + 24);
  EXPECT_EQ(a.GetWidth(), 96);
  EXPECT_EQ(a.GetHeight(), 24);
  // Out of range: nothing.
  TSheet empty;
  k.Counter = 10;
  a.Draw(empty.Bmp.Canvas(), 0, 0, &k, nullptr, nullptr);
  EXPECT_EQ(empty.InkBox(), TRect());
}

TEST(Animation, SharedInstancesServeTheCamerasSearchCounters) {
  ASSERT_NE(ZNCameraSearchAnimationShared, nullptr);
  ASSERT_NE(ZNCameraWaitAnimation, nullptr);
  EXPECT_EQ(ZNCameraSearchAnimation(), ZNCameraSearchAnimationShared);
  auto classic = ZNCameraSearchAnimation()->CreateCounter(false);
  auto modern = ZNCameraSearchAnimation()->CreateCounter(true);
  // Each counter keeps its own place in the shared object. Six steps of two take the classic one
  // to 12; the modern one goes 2, 4, 6, 8, 10 and wraps to 1.
  for (int i = 0; i < 6; ++i) {
    ZNCameraSearchAnimation()->Next(false, classic.get());
    ZNCameraSearchAnimation()->Next(true, modern.get());
  }
  EXPECT_EQ(classic->Counter, 12);
  EXPECT_EQ(modern->Counter, 1);
  EXPECT_EQ(ZNCameraSearchAnimationShared->GetWidth(false), 52);
  EXPECT_EQ(ZNCameraSearchAnimationShared->GetHeight(true), 48);
  TSheet s;
  ZNCameraSearchAnimationShared->Draw(true, s.Bmp.Canvas(), 0, 0, modern.get());
  EXPECT_NE(s.InkBox(), TRect());
}

TEST(Animation, ArtworkHasItsNamesAndSizes) {
  for (int i = 0; i <= 15; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZNACAMANI_%02d", i);
    auto b = ZNAnimationResource(name);
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->GetWidth(), 52);
    EXPECT_EQ(b->GetHeight(), 32);
  }
  for (int i = 0; i <= 11; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZNACAMANI_2%02d", i);
    auto b = ZNAnimationResource(name);
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->GetWidth(), 48);
  }
  for (int i = 0; i <= 9; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZNACAMANI_3%02d", i);
    auto b = ZNAnimationResource(name);
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(b->GetWidth(), 24);
  }
  // The first number past each of the three ranges, a name of another kind and one with a letter
  // for a digit: a miss gives an empty result, not an exception.
  for (const char* missing : {"ZNACAMANI_16", "ZNACAMANI_212", "ZNACAMANI_310", "CURLEFT", "ZNACAMANI_1x"})
    EXPECT_FALSE(ZNAnimationResource(missing)) << missing;
}

TEST(Animation, TheBaseAnimationsOperationsAreAbstract) {
  TZNCustomCameraAnimation a;
  TZNCustomCameraAnimationCounter k;
  // The base can be created, and its operations throw when called, so a subclass that forgets one
  // fails at run time and not at compile time.
  EXPECT_THROW(a.GetWidth(), EAbstractError);
  EXPECT_THROW(a.GetHeight(), EAbstractError);
  EXPECT_THROW(a.Next(&k), EAbstractError);
  EXPECT_THROW(a.Draw(nullptr, 0, 0, &k, nullptr, nullptr), EAbstractError);
  EXPECT_TRUE(a.CreateCounter());
  TZNCustomCameraAnimation::DrawImage(nullptr, nullptr, 0, 0);  // nothing
}

}  // namespace
