/*
 * Checks how posted and sent messages, queued calls and timers reach the main thread. Worker
 * threads post or send to hidden windows, and the tests service the loop themselves, through
 * helpers such as ProcessMessages and PumpUntil, so they decide when handlers run. The timer tests
 * create a ManualClock first and move it by exact amounts; a tick then needs both a due time and a
 * servicing of the loop. Handlers write to the test's own locals, which must therefore outlive the
 * windows that call them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "platform/TestThreads.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

using win::HWND;
using win::TMessage;

namespace {

// A hidden window that records what reaches it; freed with the fixture.
struct TWindowLog {
  struct TEntry {
    uint32_t Msg;
    win::WPARAM WParam;
    win::LPARAM LParam;
    bool OnMain;
  };
  std::vector<TEntry> Entries;  // main thread only
  HWND Wnd = nullptr;

  TWindowLog() {
    // The handler captures this, so the log has to stay at one address for as long as the window
    // exists. The thread is noted at delivery, because by the time a test reads Entries it could
    // no longer be found out.
    Wnd = win::AllocateHWnd([this](TMessage& M) { Entries.push_back({M.Msg, M.WParam, M.LParam, vcl::IsMainThread()}); });
  }
  ~TWindowLog() { win::DeallocateHWnd(Wnd); }
  size_t Count(uint32_t msg) const {
    size_t n = 0;
    // The comparison counts as 0 or 1, so n grows by one for each entry with this message.
    for (const TEntry& e : Entries) n += e.Msg == msg;
    return n;
  }
};

void ProcessMessages() { vcl::Application->ProcessMessages(); }

// Three workers post 300 messages to two windows while the main thread only waits. Both windows
// write to one list, so delivery order can be compared with posting order once the loop runs.
TEST(Messages, PostedMessagesArriveOnTheMainThreadInPostingOrder) {
  // One log for two windows, so the order across windows shows.
  std::vector<std::pair<int, int>> order;  // (window, ticket)
  auto proc = [&order](int window) {
    return [&order, window](TMessage& M) {
      EXPECT_TRUE(vcl::IsMainThread());
      order.emplace_back(window, int(M.WParam));
    };
  };
  HWND a = win::AllocateHWnd(proc(0));
  HWND b = win::AllocateHWnd(proc(1));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);

  std::mutex postLock;
  int nextTicket = 0;
  constexpr int kWorkers = 3, kPosts = 100;
  std::vector<std::unique_ptr<TFuncThread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<TFuncThread>([&, w](TFuncThread&) {
      for (int i = 0; i < kPosts; ++i) {
        // Taking the ticket and posting under one lock makes ticket order equal posting order.
        // With the lock around the counter alone, a worker could take ticket 5 and post it after
        // another worker's ticket 6.
        std::lock_guard<std::mutex> lock(postLock);
        const int ticket = nextTicket++;
        EXPECT_TRUE(win::PostMessage((i + w) % 2 ? b : a, win::WM_USER + 1, win::WPARAM(ticket), 0));
      }
    }));
    workers.back()->Start();
  }
  for (auto& worker : workers) ASSERT_EQ(worker->WaitForHandle(5000), vcl::wrSignaled);
  EXPECT_TRUE(order.empty()) << "nothing is delivered while the main thread does not service its loop";

  ASSERT_TRUE(PumpUntil([&] { return order.size() == size_t(kWorkers * kPosts); }));
  // Ticket k must sit at place k whichever window received it; an order kept per window only would
  // fail here.
  for (size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k].second, int(k));
  win::DeallocateHWnd(a);
  win::DeallocateHWnd(b);
}

// Frees a window with two messages still queued and expects neither to arrive. Afterwards each
// call that names the dead handle must report failure: false from PostMessage, 0 from SendMessage
// and SetTimer.
TEST(Messages, MessagesToAFreedWindowAreDropped) {
  int delivered = 0;
  HWND wnd = win::AllocateHWnd([&](TMessage&) { ++delivered; });
  ASSERT_TRUE(win::PostMessage(wnd, win::WM_USER, 1, 0));
  ASSERT_TRUE(win::PostMessage(wnd, win::WM_USER, 2, 0));
  win::DeallocateHWnd(wnd);
  PumpFor(10);
  EXPECT_EQ(delivered, 0) << "queued messages went with the window";
  EXPECT_FALSE(win::PostMessage(wnd, win::WM_USER, 3, 0));
  EXPECT_EQ(win::SendMessage(wnd, win::WM_USER, 4, 0), 0);
  EXPECT_EQ(win::SetTimer(wnd, 1, 100, nullptr), 0u);
  HWND next = win::AllocateHWnd([](TMessage&) {});
  EXPECT_NE(next, wnd) << "a handle is not reused";
  win::DeallocateHWnd(next);
  EXPECT_FALSE(win::PostMessage(nullptr, win::WM_USER, 0, 0));
}

// Covers SendMessage in three situations: from a worker, from the main thread itself, and from a
// worker whose target window is freed before the message is handled.
TEST(Messages, SendMessageFromAWorkerBlocksUntilTheMainThreadHandledIt) {
  std::atomic<bool> workerReturned{false};
  // Both flags start at the failing value, so a handler that never ran could not pass the checks
  // below.
  bool returnedBeforeHandling = true;
  bool handledOnMain = false;
  HWND wnd = win::AllocateHWnd([&](TMessage& M) {
    // Read inside the handler: if the worker had already come back from SendMessage, this would
    // pick up true.
    returnedBeforeHandling = workerReturned.load();
    handledOnMain = vcl::IsMainThread();
    M.Result = win::LRESULT(M.WParam * 2);
  });
  win::LRESULT result = 0;
  TFuncThread worker([&](TFuncThread&) {
    result = win::SendMessage(wnd, win::WM_USER + 5, 21, 0);
    workerReturned = true;
  });
  worker.Start();
  // The worker stays blocked inside SendMessage until this pumping runs the handler, which answers
  // 21 * 2 = 42.
  ASSERT_TRUE(PumpUntil([&] { return workerReturned.load(); }));
  worker.WaitFor();
  EXPECT_EQ(result, 42);
  EXPECT_FALSE(returnedBeforeHandling);
  EXPECT_TRUE(handledOnMain);

  // On the main thread the procedure runs at once.
  EXPECT_EQ(win::SendMessage(wnd, win::WM_USER + 5, 5, 0), 10);

  // A window freed while a worker's message waits for it releases the worker with 0.
  vcl::TEvent aboutToSend(true, false);
  int handledAfter = 0;
  HWND doomed = win::AllocateHWnd([&](TMessage& M) {
    ++handledAfter;
    M.Result = 99;
  });
  // Starts at -1 while the handler would answer 99, so a final 0 can only have come from the
  // release.
  win::LRESULT doomedResult = -1;
  TFuncThread sender([&](TFuncThread&) {
    // The event is set just before the call, so the window may be freed before SendMessage begins
    // or while it waits. Both orders have to end with 0, which is why the test needs no finer
    // timing.
    aboutToSend.SetEvent();
    doomedResult = win::SendMessage(doomed, win::WM_USER, 0, 0);
  });
  sender.Start();
  ASSERT_EQ(aboutToSend.WaitFor(5000), vcl::wrSignaled);
  win::DeallocateHWnd(doomed);
  ASSERT_EQ(sender.WaitForHandle(5000), vcl::wrSignaled) << "the sender must not wait for a freed window";
  EXPECT_EQ(doomedResult, 0);
  EXPECT_EQ(handledAfter, 0);
  win::DeallocateHWnd(wnd);
}

// Throws once from a window handler and once from a queued call. Each exception must end up in
// OnException, and message 2 must still be delivered after message 1 has failed.
TEST(Messages, AnExceptionInAHandlerGoesToTheApplicationAndTheRestIsDelivered) {
  std::vector<std::string> reported;
  vcl::Application->OnException = [&](vcl::TObject* Sender, const std::exception& E) {
    EXPECT_EQ(Sender, vcl::Application);
    reported.push_back(E.what());
  };
  std::vector<win::WPARAM> delivered;
  HWND wnd = win::AllocateHWnd([&](TMessage& M) {
    if (M.WParam == 1) throw vcl::Exception("bad message");
    delivered.push_back(M.WParam);
  });
  win::PostMessage(wnd, win::WM_USER, 1, 0);
  win::PostMessage(wnd, win::WM_USER, 2, 0);
  TFuncThread worker([](TFuncThread& self) {
    vcl::TThread::Queue(&self, [] { throw vcl::Exception("bad call"); });
  });
  worker.Start();
  // The call has to be queued before the loop is serviced, so that a single ProcessMessages finds
  // both the call and the messages.
  ASSERT_EQ(worker.WaitForHandle(5000), vcl::wrSignaled);
  ProcessMessages();
  // The handler refers to this test's locals, so it is taken off the shared Application before
  // they go.
  vcl::Application->OnException = nullptr;
  EXPECT_EQ(delivered, (std::vector<win::WPARAM>{2}));
  // The queued call is reported first although the messages were posted earlier: one servicing
  // runs queued calls ahead of window messages.
  EXPECT_EQ(reported, (std::vector<std::string>{"bad call", "bad message"}));
  win::DeallocateHWnd(wnd);
}

TEST(Messages, RunLoopsUntilTerminated) {
  vcl::TApplication app;  // its own, so the library's Application is not left terminated
  vcl::TEvent running(true, false);
  HWND wnd = win::AllocateHWnd([&](TMessage&) { running.SetEvent(); });
  // Posted before Run, so it waits in the queue. Its handler sets the event, and that shows the
  // stopper that the loop is really turning before Terminate is called.
  ASSERT_TRUE(win::PostMessage(wnd, win::WM_USER, 0, 0));
  TFuncThread stopper([&](TFuncThread&) {
    if (running.WaitFor(5000) == vcl::wrSignaled) app.Terminate();
  });
  stopper.Start();
  app.Run();  // ends when the worker terminates it
  EXPECT_TRUE(app.Terminated());
  stopper.WaitFor();
  win::DeallocateHWnd(wnd);
}

// ---- timers ----

int gCallbackTicks = 0;
// Holds the id SetTimer handed out, so that the callback, which has no captured state, can compare
// it with the id it is given.
win::UINT_PTR gCallbackID = 0;
void CountCallbackTick(HWND Wnd, uint32_t Msg, win::UINT_PTR ID, uint32_t) {
  EXPECT_EQ(Wnd, nullptr);
  EXPECT_EQ(Msg, win::WM_TIMER);
  EXPECT_EQ(ID, gCallbackID);
  ++gCallbackTicks;
}

// Follows a window timer of 100 ms and a callback timer of 250 ms on one manual clock. The window
// timer ticks at 100 and 1100 and is then killed; the callback ticks at 1100 and 2100 and is
// killed after that.
TEST(Timers, WindowAndCallbackTimersTickOnlyWhileTheLoopRunsAndStopWhenKilled) {
  ManualClock clock;
  TWindowLog log;
  gCallbackTicks = 0;
  ASSERT_EQ(win::SetTimer(log.Wnd, 7, 100, nullptr), 7u);
  // Without a window the id passed in is not the one used: SetTimer returns the id to compare and
  // to kill by.
  gCallbackID = win::SetTimer(nullptr, 0, 250, CountCallbackTick);
  ASSERT_NE(gCallbackID, 0u);

  clock.Advance(99);
  ProcessMessages();
  EXPECT_EQ(log.Count(win::WM_TIMER), 0u);
  clock.Advance(1);
  EXPECT_EQ(log.Count(win::WM_TIMER), 0u) << "a due timer waits for the loop";
  ProcessMessages();
  ASSERT_EQ(log.Count(win::WM_TIMER), 1u);
  EXPECT_EQ(log.Entries[0].WParam, 7u);
  EXPECT_TRUE(log.Entries[0].OnMain);
  EXPECT_EQ(gCallbackTicks, 0);

  clock.Advance(1000);  // ten intervals late
  ProcessMessages();
  EXPECT_EQ(log.Count(win::WM_TIMER), 2u) << "once per servicing, however late";
  EXPECT_EQ(gCallbackTicks, 1);
  // Nothing is due any more, since the missed intervals were folded into the one tick and not
  // saved up.
  ProcessMessages();
  EXPECT_EQ(log.Count(win::WM_TIMER), 2u);

  EXPECT_TRUE(win::KillTimer(log.Wnd, 7));
  EXPECT_FALSE(win::KillTimer(log.Wnd, 7));
  clock.Advance(1000);
  ProcessMessages();
  EXPECT_EQ(log.Count(win::WM_TIMER), 2u) << "a killed timer never ticks";
  EXPECT_EQ(gCallbackTicks, 2);
  EXPECT_TRUE(win::KillTimer(nullptr, gCallbackID));
  clock.Advance(1000);
  ProcessMessages();
  EXPECT_EQ(gCallbackTicks, 2);

  // Failures, and a window timer with id 0.
  EXPECT_EQ(win::SetTimer(nullptr, 0, 100, nullptr), 0u) << "a timer without window needs a callback";
  EXPECT_EQ(win::SetTimer(reinterpret_cast<HWND>(uintptr_t(1)), 1, 100, nullptr), 0u);
  // The result is 1, not the id, because 0 already means failure. The message and KillTimer still
  // use id 0.
  EXPECT_EQ(win::SetTimer(log.Wnd, 0, 50, nullptr), 1u);
  clock.Advance(50);
  ProcessMessages();
  ASSERT_EQ(log.Count(win::WM_TIMER), 3u);
  EXPECT_EQ(log.Entries.back().WParam, 0u);
  EXPECT_TRUE(win::KillTimer(log.Wnd, 0));
}

// Both timers fall due in the same pass, and the handler of timer 1 kills timer 2. The pass must
// look again at what is still alive before it delivers each tick.
TEST(Timers, ATimerKilledByAnEarlierHandlerOfTheSamePassDoesNotTick) {
  ManualClock clock;
  int ticksOfB = 0;
  HWND wnd = nullptr;
  wnd = win::AllocateHWnd([&](TMessage& M) {
    if (M.Msg != win::WM_TIMER) return;
    if (M.WParam == 1) win::KillTimer(wnd, 2);
    if (M.WParam == 2) ++ticksOfB;
  });
  win::SetTimer(wnd, 1, 100, nullptr);
  win::SetTimer(wnd, 2, 100, nullptr);  // due at the same time, after timer 1
  clock.Advance(100);
  ProcessMessages();
  EXPECT_EQ(ticksOfB, 0);
  // Timer 1 has to go before the second half, as its next tick would kill timer 2 again.
  EXPECT_TRUE(win::KillTimer(wnd, 1));
  // Restarting a timer starts its count again.
  win::SetTimer(wnd, 2, 100, nullptr);
  clock.Advance(60);
  win::SetTimer(wnd, 2, 100, nullptr);
  // Now 120 ms after the first start but only 60 after the second, so there is no tick yet; the 40
  // below complete the 100.
  clock.Advance(60);
  ProcessMessages();
  EXPECT_EQ(ticksOfB, 0);
  clock.Advance(40);
  ProcessMessages();
  EXPECT_EQ(ticksOfB, 1);
  win::DeallocateHWnd(wnd);
}

// The main thread waits in HandleMessage for a timer an hour away while a worker moves the clock
// by that hour. The wait must end because of the clock's move, not because real time passed.
TEST(Timers, MovingTheClockWakesALoopThatWaitsForATimer) {
  ManualClock clock;
  bool ticked = false;
  HWND wnd = win::AllocateHWnd([&](TMessage& M) {
    if (M.Msg == win::WM_TIMER) ticked = true;
  });
  constexpr uint32_t kHour = 3600 * 1000;
  ASSERT_NE(win::SetTimer(wnd, 1, kHour, nullptr), 0u);  // real time can not make it tick here
  vcl::TEvent waiting(true, false);
  std::atomic<bool> watchdogFired{false};
  vcl::TEvent tickSeen(true, false);
  TFuncThread mover([&](TFuncThread&) {
    waiting.WaitFor();
    clock.Advance(kHour);
    // Should the wake-up be lost, end the wait with a message so that the test fails, not hangs.
    if (tickSeen.WaitFor(3000) != vcl::wrSignaled) {
      watchdogFired = true;
      win::PostMessage(wnd, win::WM_USER, 0, 0);
    }
  });
  mover.Start();
  // Set just before the loop, so the clock may move before or during the wait; the tick has to
  // come either way.
  waiting.SetEvent();
  while (!ticked && !watchdogFired.load()) vcl::Application->HandleMessage();
  // Lets the worker leave its 3 second watch at once, and keeps it from posting to the window
  // after the tick was seen.
  tickSeen.SetEvent();
  mover.WaitFor();
  EXPECT_TRUE(ticked);
  EXPECT_FALSE(watchdogFired.load());
  win::DeallocateHWnd(wnd);
}

// Takes a TTimer through its defaults, a new interval, disabling, enabling, interval 0 and
// deletion. The tick count is checked after each step, so a stray tick shows at the step that
// caused it.
TEST(Timers, TimerComponentTicksOnItsIntervalAndStops) {
  ManualClock clock;
  int ticks = 0;
  auto timer = std::make_unique<vcl::TTimer>();
  EXPECT_EQ(timer->GetInterval(), 1000u);
  EXPECT_TRUE(timer->GetEnabled());
  timer->OnTimer = [&](vcl::TObject* Sender) {
    EXPECT_EQ(Sender, timer.get());
    EXPECT_TRUE(vcl::IsMainThread());
    ++ticks;
  };
  clock.Advance(999);
  ProcessMessages();
  EXPECT_EQ(ticks, 0);
  clock.Advance(1);
  ProcessMessages();
  EXPECT_EQ(ticks, 1);

  // 700 of the 1000 ms have passed when the interval becomes 300. Had the old count been kept, the
  // timer would be overdue at once; instead it ticks exactly 300 ms after the change.
  clock.Advance(700);
  timer->SetInterval(300);  // restarts the count
  clock.Advance(299);
  ProcessMessages();
  EXPECT_EQ(ticks, 1);
  clock.Advance(1);
  ProcessMessages();
  EXPECT_EQ(ticks, 2);

  timer->SetEnabled(false);
  clock.Advance(1000);
  ProcessMessages();
  EXPECT_EQ(ticks, 2);
  timer->SetEnabled(true);
  clock.Advance(300);
  ProcessMessages();
  EXPECT_EQ(ticks, 3);

  timer->SetInterval(0);  // no interval, no ticks
  clock.Advance(10000);
  ProcessMessages();
  EXPECT_EQ(ticks, 3);
  // A working interval is set again so that the deleted timer would have been due below; with
  // interval 0 the last check would prove nothing.
  timer->SetInterval(300);
  timer.reset();  // deleting the timer stops it
  clock.Advance(1000);
  ProcessMessages();
  EXPECT_EQ(ticks, 3);
}

}  // namespace

// The owner is made without an owner of its own, so the test deletes it by hand. The timer is
// never deleted directly, since it belongs to the component passed to its constructor.
TEST(Timers, ATimerOwnedByAComponentGoesWithItsOwner) {
  ManualClock clock;
  int ticks = 0;
  auto* owner = new vcl::TComponent(nullptr);
  auto* timer = new vcl::TTimer(owner);
  timer->SetInterval(100);
  timer->OnTimer = [&](vcl::TObject*) { ++ticks; };
  EXPECT_EQ(owner->ComponentCount(), 1);
  clock.Advance(100);
  ProcessMessages();
  EXPECT_EQ(ticks, 1);
  delete owner;  // deletes the timer, which stops ticking
  clock.Advance(1000);
  ProcessMessages();
  EXPECT_EQ(ticks, 1);
}
