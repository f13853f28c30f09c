/*
 * Checks the library's tick count and frame-rate counter against a clock that moves only when a
 * test moves it. The fixture installs that clock before each test and passes null to SetClock
 * afterwards, so exact millisecond results can be expected without sleeping. The frame-rate tests
 * fill a window with calls, advance the clock and call once more; that last result shows whether
 * the window closed and with what count.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/ZNUType.h"
#include "platform/win/Windows.h"

namespace {

// A clock the test moves by hand, installed for the test's duration.
class ManualClock : public win::TClock {
 public:
  uint64_t NowMs() override { return FNow.load(); }
  // A negative step works too: the cast wraps and the unsigned addition wraps back, so Advance(-1)
  // takes one away.
  void Advance(int64_t ms) { FNow += static_cast<uint64_t>(ms); }
  void Set(uint64_t ms) { FNow = ms; }

 private:
  std::atomic<uint64_t> FNow{5'000'000'000ull};  // beyond 32 bits
};

class LibraryClock : public testing::Test {
 protected:
  void SetUp() override { win::SetClock(&Clock); }
  void TearDown() override { win::SetClock(nullptr); }
  ManualClock Clock;
};

TEST_F(LibraryClock, IsTheInstalledClockWithoutWrapping) {
  EXPECT_EQ(ZNXGetTickCount(), 5'000'000'000);
  Clock.Advance(1);
  EXPECT_EQ(ZNXGetTickCount(), 5'000'000'001);
}

TEST_F(LibraryClock, SinceStartCountsFromTheOriginAndRestartsWhenTheClockStepsBack) {
  ZNXGetTickCountSinceStart();  // the origin may come from an earlier clock: settle it
  const int64_t start = ZNXGetTickCountSinceStart();
  Clock.Advance(750);
  EXPECT_EQ(ZNXGetTickCountSinceStart(), start + 750);
  Clock.Set(1000);  // far behind the origin
  EXPECT_EQ(ZNXGetTickCountSinceStart(), 0);
  Clock.Advance(40);
  EXPECT_EQ(ZNXGetTickCountSinceStart(), 40);
}

TEST_F(LibraryClock, AWindowClosesAfterMoreThanOneSecondWithItsCount) {
  TZNFPS fps;
  ZNInitFPS(fps);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(ZNRecalcFPS(1, fps), 0);
    Clock.Advance(30);  // 30 frames within 900 ms
  }
  // The 30 steps of 30 ms made 900, so this brings the elapsed time to 1001 ms, the smallest whole
  // value above one second.
  Clock.Advance(1001 - 900);
  EXPECT_EQ(ZNRecalcFPS(1, fps), 30);
  EXPECT_EQ(fps.nCount, 1);  // the new window starts with the last frame
  EXPECT_EQ(fps.LastUpdate, ZNXGetTickCount());
}

TEST_F(LibraryClock, AWindowOfExactlyOneSecondStaysOpen) {
  TZNFPS fps;
  ZNInitFPS(fps);
  ZNRecalcFPS(1, fps);
  Clock.Advance(1000);
  EXPECT_EQ(ZNRecalcFPS(1, fps), 0);
  EXPECT_EQ(fps.nCount, 2);
}

TEST_F(LibraryClock, AWindowOfAnyLengthGivesItsCount) {
  TZNFPS fps;
  ZNInitFPS(fps);
  ZNRecalcFPS(5, fps);
  // Ten seconds pass, yet the result is the plain count 5 and not 0.5 per second; adding 0 only
  // closes the window.
  Clock.Advance(10'000);
  EXPECT_EQ(ZNRecalcFPS(0, fps), 5);
}

TEST_F(LibraryClock, ACorrectionNeverMakesTheRateNegative) {
  TZNFPS fps;
  ZNInitFPS(fps);
  ZNRecalcFPS(12, fps);
  Clock.Advance(1001);
  ZNRecalcFPS(3, fps);
  EXPECT_EQ(fps.LastFPS, 12);
  // The correction lowers both the last rate and the open window's count: 12 - 5 gives 7, while 3
  // - 5 would be -2 and is held at 0.
  EXPECT_EQ(ZNRecalcFPS(-5, fps), 7);
  EXPECT_EQ(fps.nCount, 0);
  EXPECT_EQ(ZNRecalcFPS(-20, fps), 0);
  EXPECT_EQ(fps.nCount, 0);
}

}  // namespace
