// Timer queues under a manual clock: when timers fire, re-arming, deleting from inside a callback,
// and the waits of the deletes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win/TimerQueue.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

// Shared between the callback and the test, hence the atomics. Queue and Timer can stay plain: the
// callback reads them only when a delete flag is set, and those tests fill in both before they
// move the clock.
struct Probe {
  std::atomic<int> Fired{0};
  std::atomic<uint64_t> LastAt{0};
  win::HTIMERQUEUE Queue = nullptr;
  win::HTIMER Timer = 0;
  std::atomic<bool> DeleteSelf{false}, DeleteQueue{false};
};

// Takes the time first and raises Fired last, so a test that sees the new count also finds LastAt
// written and the deletes done. Both deletes ask to wait for running callbacks while being called
// from one, so they must not wait for themselves.
void Count(void* p, bool) {
  auto* probe = static_cast<Probe*>(p);
  probe->LastAt = win::GetTickCount64();
  if (probe->DeleteSelf) win::DeleteTimerQueueTimer(probe->Queue, probe->Timer, true);
  if (probe->DeleteQueue) win::DeleteTimerQueueEx(probe->Queue, true);
  ++probe->Fired;
}

// Holds the test until no callback is due or running, while the manual clock stands still. A
// failed ASSERT leaves only this helper; the calling test goes on.
void Settle() { ASSERT_TRUE(PumpUntil([] { return win::TimerQueuesIdle(); }, 20000)); }

// Moves one millisecond at a time and settles after each, so a callback reads the very tick it was
// due on. One jump of 110 could let a periodic timer fire late and spoil LastAt.
void Step(ManualClock& Clock, uint64_t Ms) {
  for (uint64_t i = 0; i < Ms; ++i) {
    Clock.Advance(1);
    Settle();
  }
}

TEST(TimerQueue, OneShotAndPeriodicTimersFireOnTheLibraryClock) {
  // LastAt counts from the clock's start at 1000. Due 50 with period 20, run for 110, fires at 50,
  // 70, 90 and 110: four times, the last at 110. The runs of 99 and 49 stop one millisecond short
  // and expect nothing.
  struct Case {
    uint32_t Due, Period;
    uint64_t RunFor;
    int Fired;
    uint64_t LastAt;
  } cases[] = {
      {100, 0, 99, 0, 0}, {100, 0, 100, 1, 100}, {100, 0, 500, 1, 100}, {0, 0, 1, 1, 0},
      {50, 20, 49, 0, 0}, {50, 20, 50, 1, 50},   {50, 20, 110, 4, 110},
  };
  for (const Case& c : cases) {
    ManualClock clock(1000);
    win::HTIMERQUEUE q = win::CreateTimerQueue();
    ASSERT_NE(q, nullptr);
    Probe p;
    ASSERT_TRUE(win::CreateTimerQueueTimer(p.Timer, q, &Count, &p, c.Due, c.Period));
    // Lets the timer with due time 0 fire before the clock moves, which is why its LastAt is 0 and
    // not 1.
    Settle();
    Step(clock, c.RunFor);
    EXPECT_EQ(p.Fired.load(), c.Fired) << c.Due << "/" << c.Period << " after " << c.RunFor;
    if (c.Fired) {
      EXPECT_EQ(p.LastAt.load(), 1000 + c.LastAt);
    }
    // Passing true waits for running callbacks, so none can still use p when it goes out of scope
    // at the end of this round.
    EXPECT_TRUE(win::DeleteTimerQueueEx(q, true));
  }
}

TEST(TimerQueue, ChangeReArmsAFiredTimerAndDeleteStopsIt) {
  ManualClock clock(1000);
  win::HTIMERQUEUE q = win::CreateTimerQueue();
  Probe p;
  ASSERT_TRUE(win::CreateTimerQueueTimer(p.Timer, q, &Count, &p, 10, 0));
  Step(clock, 10);
  ASSERT_EQ(p.Fired.load(), 1);
  // A one-shot timer that has fired keeps its handle until it is deleted. The new due time counts
  // from now: at 1010 plus 30 it fires at 1040, so 29 steps show nothing and the next one does.
  ASSERT_TRUE(win::ChangeTimerQueueTimer(q, p.Timer, 30, 0));
  Step(clock, 29);
  EXPECT_EQ(p.Fired.load(), 1);
  Step(clock, 1);
  EXPECT_EQ(p.Fired.load(), 2);
  // Armed again and deleted before the clock moves; the 20 steps that follow pass the due time
  // without a callback.
  ASSERT_TRUE(win::ChangeTimerQueueTimer(q, p.Timer, 5, 0));
  ASSERT_TRUE(win::DeleteTimerQueueTimer(q, p.Timer, true));
  Step(clock, 20);
  EXPECT_EQ(p.Fired.load(), 2);
  // The handle is gone, and a new timer in its record gets another handle.
  EXPECT_FALSE(win::ChangeTimerQueueTimer(q, p.Timer, 5, 0));
  win::HTIMER other = 0;
  ASSERT_TRUE(win::CreateTimerQueueTimer(other, q, &Count, &p, 5, 0));
  EXPECT_NE(other, p.Timer);
  // The stale handle must fail and not delete the timer that came after it.
  EXPECT_FALSE(win::DeleteTimerQueueTimer(q, p.Timer, false));
  EXPECT_TRUE(win::DeleteTimerQueueEx(q, true));
  EXPECT_FALSE(win::DeleteTimerQueueEx(nullptr, true));
  EXPECT_FALSE(win::CreateTimerQueueTimer(other, nullptr, &Count, &p, 5, 0));
}

TEST(TimerQueue, ACallbackDeletesItsTimerOrItsQueueWithoutDeadlock) {
  ManualClock clock(1000);
  for (const bool queue : {false, true}) {
    Probe p;
    p.Queue = win::CreateTimerQueue();
    (queue ? p.DeleteQueue : p.DeleteSelf) = true;
    ASSERT_TRUE(win::CreateTimerQueueTimer(p.Timer, p.Queue, &Count, &p, 5, 5));
    Step(clock, 30);
    // With due time and period of 5, a run of 30 would fire six times; a count of one shows that
    // the delete inside the first callback took effect.
    EXPECT_EQ(p.Fired.load(), 1) << (queue ? "queue" : "timer");
    // A queue deleted by its callback is gone; a timer deleted so leaves its queue to delete.
    if (!queue) {
      EXPECT_TRUE(win::DeleteTimerQueueEx(p.Queue, true));
    }
  }
}

// The deleting thread waits until a running callback has returned.
TEST(TimerQueue, DeletingWaitsForTheRunningCallback) {
  ManualClock clock(1000);
  win::HTIMERQUEUE q = win::CreateTimerQueue();
  struct Slow {
    std::atomic<bool> Entered{false}, Release{false}, Returned{false};
  } slow;
  win::HTIMER t = 0;
  ASSERT_TRUE(win::CreateTimerQueueTimer(
      t, q,
      [](void* p, bool) {
        auto* s = static_cast<Slow*>(p);
        s->Entered = true;
        while (!s->Release) std::this_thread::yield();
        s->Returned = true;
      },
      &slow, 1, 0));
  // Advances the clock directly, because Step would settle, and the queues cannot become idle
  // until the callback is released.
  clock.Advance(1);
  ASSERT_TRUE(PumpUntil([&] { return slow.Entered.load(); }));
  EXPECT_FALSE(win::TimerQueuesIdle());
  // The release has to come from another thread, as this one is blocked in the delete below. It
  // may arrive before or after the delete begins; in both cases Returned must be set when the
  // delete comes back.
  std::thread releaser([&] {
    while (!slow.Entered) std::this_thread::yield();
    slow.Release = true;
  });
  ASSERT_TRUE(win::DeleteTimerQueueTimer(q, t, true));
  EXPECT_TRUE(slow.Returned.load());
  releaser.join();
  EXPECT_TRUE(win::DeleteTimerQueueEx(q, true));
}

}  // namespace

namespace {

// On the system's clock the thread sleeps until the timer is due, never less.
TEST(TimerQueue, RealClockTimerFiresNotBeforeItsDueTime) {
  ASSERT_TRUE(win::IsRealClock());
  win::HTIMERQUEUE q = win::CreateTimerQueue();
  Probe p;
  // Read before the timer is created, so start + 30 is never later than the real due time. Only
  // this lower bound is checked, as a busy system may fire the timer late.
  const uint64_t start = win::GetTickCount64();
  ASSERT_TRUE(win::CreateTimerQueueTimer(p.Timer, q, &Count, &p, 30, 0));
  ASSERT_TRUE(PumpUntil([&] { return p.Fired.load() == 1; }, 20000));
  EXPECT_GE(p.LastAt.load(), start + 30);
  EXPECT_TRUE(win::DeleteTimerQueueEx(q, true));
}

}  // namespace
