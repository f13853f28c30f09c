#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>
#include <vector>

#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadSafety.h"
#include "platform/TestThreads.h"

// These tests take and release the locks by hand, nested and across threads, which the lock
// analysis does not follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Runs f on a thread of its own and returns its result.
bool OnOtherThread(const std::function<bool()>& f) {
  bool result = false;
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// Whether another thread can take Lock (a TCriticalSection or TMutex) now.
template <class TLock>
bool OtherThreadTakes(TLock& Lock) {
  return OnOtherThread([&] {
    if (!Lock.TryEnter()) return false;
    Lock.Leave();
    return true;
  });
}

TEST(CriticalSection, IsReentrantAndTryEnterFailsWhileAnotherThreadHoldsIt) {
  vcl::TCriticalSection section;
  auto otherTakesIt = [&] { return OtherThreadTakes(section); };
  EXPECT_TRUE(otherTakesIt());
  section.Enter();
  section.Acquire();
  EXPECT_TRUE(section.TryEnter()) << "the holder enters again";
  EXPECT_FALSE(otherTakesIt());
  section.Leave();
  section.Release();
  EXPECT_FALSE(otherTakesIt()) << "still held once";
  EXPECT_TRUE(OnOtherThread([&] {
    try {
      section.Leave();
    } catch (const vcl::EThread&) {
      return true;
    }
    return false;
  })) << "only the holder may leave";
  section.Leave();
  EXPECT_TRUE(otherTakesIt());
  {
    vcl::TCriticalSectionGuard guard(section);
    EXPECT_FALSE(otherTakesIt());
  }
  EXPECT_TRUE(otherTakesIt());
}

// A TMutex is held by its guard for the guard's scope, and a condition variable waits on it.
TEST(Mutex, GuardHoldsItForItsScopeAndConditionWaitsReleaseIt) {
  vcl::TMutex mutex;
  {
    vcl::TMutexGuard guard(mutex);
    EXPECT_FALSE(OtherThreadTakes(mutex));
  }
  EXPECT_TRUE(OtherThreadTakes(mutex));

  std::condition_variable changed;
  int value = 0;  // under mutex
  std::thread setter([&] {
    vcl::TMutexGuard guard(mutex);
    value = 7;
    changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex.Native());
    changed.wait(lock, [&] { return value == 7; });
  }
  setter.join();
  vcl::TMutexGuard guard(mutex);
  EXPECT_EQ(value, 7);
}

// The main thread waits for a lock that a worker holds while it synchronises: it has to service
// the worker's call to get the lock.
TEST(CriticalSection, MainThreadServicingForALockGetsItFromASynchronisingWorker) {
  vcl::TCriticalSection section;
  vcl::TEvent holding(true, false);
  bool synced = false;
  TFuncThread worker([&](TFuncThread& self) {
    vcl::TCriticalSectionGuard guard(section);
    holding.SetEvent();
    self.Synchronize([&] { synced = true; });
  });
  worker.Start();
  ASSERT_EQ(holding.WaitFor(5000), vcl::wrSignaled);
  ASSERT_TRUE(vcl::ServiceMainThreadUntil([&] { return section.TryEnter(); }, 5000));
  EXPECT_TRUE(synced);
  section.Leave();
  worker.WaitFor();
}

TEST(Event, AutoResetReleasesOneWaiterAndResets) {
  vcl::TEvent event(false, false);
  vcl::TEvent woke(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      if (event.WaitFor(10000) == vcl::wrSignaled) ++released;
      woke.SetEvent();
    });
  event.SetEvent();
  ASSERT_EQ(woke.WaitFor(5000), vcl::wrSignaled);
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(event.WaitFor(0), vcl::wrTimeout) << "the release reset the event";
  event.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(event.WaitFor(0), vcl::wrTimeout);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSignalled) {
  vcl::TSimpleEvent event;
  EXPECT_EQ(event.WaitFor(20), vcl::wrTimeout) << "a simple event starts clear";
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event.WaitFor(10000) == vcl::wrSignaled) ++released;
    });
  event.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(event.WaitFor(0), vcl::wrSignaled);
  EXPECT_EQ(event.WaitFor(0), vcl::wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), vcl::wrTimeout);
  vcl::TEvent initiallySet(true, true);
  EXPECT_EQ(initiallySet.WaitFor(0), vcl::wrSignaled);
}

}  // namespace
