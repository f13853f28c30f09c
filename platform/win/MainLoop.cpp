/*
 * Runs work on the main thread for hidden windows, timers and other threads, through one
 * process-wide dispatcher. Producers take FLock, append an item numbered from the shared FSeq
 * counter and advance FGeneration; the main thread takes items off the queue fronts under the same
 * lock but runs handlers with it released, so a handler may queue, allocate or free. A blocked
 * sender or caller sleeps on a completion object shared with its queue entry. A waiting loop must
 * read FGeneration before it looks for work and hand that value to Wait, or a wake-up in between
 * would be lost. The dispatcher starts closed, so nothing can be queued before Open.
 */
#include "platform/win/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/vcl/System.h"
#include "platform/win/Windows.h"

namespace win {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Limits for a timer's interval in milliseconds. SetTimer clamps to them, so a request for 0
// becomes 10 and a timer is never due again in the very pass that ran it.
constexpr uint32_t kTimerMinimum = 10;
constexpr uint32_t kTimerMaximum = 0x7FFFFFFF;
// Longest sleep between two checks of a servicing wait's condition.
constexpr std::chrono::milliseconds kRecheck{100};

// Held by shared_ptr: whoever runs Proc keeps a reference, so a window that is freed by its own
// handler lives until that handler returns.
struct TWindow {
  std::function<void(TMessage&)> Proc;
};

// Completion of a message sent from a worker.
struct TSendWait {
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  LRESULT Result = 0;

  // Called by whoever took the message off the queue: RunSentUpTo, Deallocate or Close. Each
  // message must be completed by one of them, or the worker sleeps on.
  void Complete(LRESULT result) {
    std::lock_guard<std::mutex> lock(M);
    Result = result;
    Done = true;
    CV.notify_all();
  }
  LRESULT Wait() {
    std::unique_lock<std::mutex> lock(M);
    // The predicate covers both a completion that came before the wait began and a spurious
    // wake-up.
    CV.wait(lock, [this] { return Done; });
    return Result;
  }
};

// Completion of a call that a worker waits for.
struct TCallWait {
  std::mutex M;
  std::condition_variable CV;
  bool Done = false;
  // Set when the dispatcher closed before the method ran; Error is null then.
  bool Closed = false;
  std::exception_ptr Error;

  void Complete(std::exception_ptr error, bool closed) {
    std::lock_guard<std::mutex> lock(M);
    Error = std::move(error);
    Closed = closed;
    Done = true;
    CV.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(M);
    CV.wait(lock, [this] { return Done; });
  }
};

// Seq comes from the same counter as the calls' numbers, so one limit can bound all three queues
// in a pass.
struct TQueuedMessage {
  uint64_t Seq = 0;
  HWND Wnd = nullptr;
  TMessage Msg{};
  std::shared_ptr<TSendWait> Send;  // set for a message sent from a worker
};

struct TQueuedCall {
  uint64_t Seq = 0;
  // Only compared with other tags, never dereferenced, so it may outlive the object it names.
  const void* Tag = nullptr;
  std::function<void()> Method;
  std::shared_ptr<TCallWait> Wait;  // set for a blocking call
};

// A timer with a window is known by window and ID together; one without a window has a callback
// and a generated ID.
struct TTimerEntry {
  HWND Wnd = nullptr;
  UINT_PTR ID = 0;
  uint32_t Interval = 0;
  TIMERPROC Proc = nullptr;
  // In GetTickCount64 milliseconds, not in steady_clock time; NextTimerDeadline converts.
  uint64_t Due = 0;
  uint64_t Serial = 0;  // changes with every (re)start, so a stale tick is recognised
};

std::atomic<mainloop::TExceptionHandler> gExceptionHandler{nullptr};

// Needs a non-null exception. The handler is loaded once, so replacing it from another thread
// cannot turn it null between the test and the call. Without a handler the exception is rethrown,
// the only way to get at its type and text, and printed.
void Report(std::exception_ptr error) {
  if (auto handler = gExceptionHandler.load()) {
    handler(error);
    return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception in the main loop: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unknown exception in the main loop\n");
  }
}

// Handles are never reused while the process runs (also across unload and reload).
std::atomic<uintptr_t> gNextHandle{0x10000};

class TDispatcher {
 public:
  // Close has already emptied the queues, so only the flag changes. The sequence and serial
  // counters run on, and old numbers do not come back after a reload.
  void Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FClosed = false;
  }

  // Everything is swapped out under the lock and released after it: destroying a captured object
  // or joining a thread may run code that needs FLock itself.
  void Close() {
    std::deque<TQueuedCall> calls;
    std::deque<TQueuedMessage> sent, posted;
    std::unordered_map<HWND, std::shared_ptr<TWindow>> windows;
    std::vector<TTimerEntry> timers;
    std::vector<std::thread> zombies;
    {
      std::lock_guard<std::mutex> lock(FLock);
      FClosed = true;
      calls.swap(FCalls);
      sent.swap(FSent);
      posted.swap(FPosted);
      windows.swap(FWindows);
      timers.swap(FTimers);
      zombies.swap(FZombies);
      BumpLocked();
    }
    for (TQueuedCall& call : calls) {
      // As in RunCallsUpTo, the captures go before the caller wakes, since they may refer to
      // objects on its stack.
      call.Method = nullptr;
      if (call.Wait) call.Wait->Complete(nullptr, true);
    }
    // Send is set for every entry of FSent, so it needs no test here. Joining comes after this,
    // when threads blocked on these completions have been let go.
    for (TQueuedMessage& message : sent) message.Send->Complete(0);
    for (std::thread& thread : zombies) thread.join();
  }

  // The order matters. This advances the generation and then looks for sleepers, while Wait counts
  // itself as a sleeper and then reads the generation, so at least one side notices the other.
  // Taking the lock keeps the notification from falling between a sleeper's check and its sleep.
  void Wake() {
    FGeneration.fetch_add(1);
    if (FSleepers.load() > 0) {
      std::lock_guard<std::mutex> lock(FLock);
      FWake.notify_all();
    }
  }

  // ---- calls ----

  mainloop::TCallResult Call(const void* tag, std::function<void()> method, std::exception_ptr& error) {
    // For worker threads only: the wait below does not service the loop, so the main thread would
    // wait for work that only it can run. The completion is shared by this frame and the queue
    // entry.
    auto wait = std::make_shared<TCallWait>();
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FClosed) return mainloop::TCallResult::Closed;
      FCalls.push_back(TQueuedCall{++FSeq, tag, std::move(method), wait});
      BumpLocked();
    }
    // FLock is released by now; otherwise the main thread could not take the call off the queue.
    wait->Wait();
    if (wait->Closed) return mainloop::TCallResult::Closed;
    // Taken, not copied: the main thread keeps no reference to the exception.
    error = std::move(wait->Error);
    return mainloop::TCallResult::Ran;
  }

  // The null Wait marks the call as posted: its exceptions go to Report, and RemovePosted may drop
  // it.
  bool Post(const void* tag, std::function<void()> method) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return false;
    FCalls.push_back(TQueuedCall{++FSeq, tag, std::move(method), nullptr});
    BumpLocked();
    return true;
  }

  void RemovePosted(const void* tag) {
    // Declared before the lock, so it is destroyed after the unlock and a captured object's
    // destructor may call back into the dispatcher. A call already taken off the queue is not
    // affected and still runs.
    std::vector<std::function<void()>> dropped;  // destroyed outside the lock
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FCalls.begin(); it != FCalls.end();) {
      if (!it->Wait && it->Tag == tag) {
        dropped.push_back(std::move(it->Method));
        it = FCalls.erase(it);
      } else {
        ++it;
      }
    }
  }

  bool RunCalls(uint32_t timeoutMs) {
    // Messages and timer changes also end the sleep below, but are not run here; the loop just
    // goes back to sleep until the same deadline. With a timeout of 0 the queue is checked once.
    const TimePoint deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint64_t seen = FGeneration.load();
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FCalls.empty()) break;
      }
      if (timeoutMs == 0 || Clock::now() >= deadline) return false;
      Wait(seen, deadline);
    }
    // The limit is read after a call was seen, so it covers that call and all others queued up to
    // now. Calls queued by those calls are left for later.
    return RunCallsUpTo(CurrentSeq());
  }

  // ---- windows and messages ----

  HWND Allocate(std::function<void(TMessage&)> proc) {
    auto window = std::make_shared<TWindow>();
    window->Proc = std::move(proc);
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return nullptr;
    // The handle is just a number made to look like a pointer and must never be dereferenced;
    // windows are found through FWindows.
    HWND handle = reinterpret_cast<HWND>(gNextHandle.fetch_add(1));
    FWindows.emplace(handle, std::move(window));
    return handle;
  }

  // Unknown or already freed handles are ignored. The window, its timers and its queued messages
  // go in one locked step, so nothing can be queued for it in between. Workers blocked in Send get
  // 0. The window and its Proc are released after the unlock.
  void Deallocate(HWND wnd) {
    std::shared_ptr<TWindow> window;
    std::vector<std::shared_ptr<TSendWait>> sends;
    {
      std::lock_guard<std::mutex> lock(FLock);
      auto it = FWindows.find(wnd);
      if (it == FWindows.end()) return;
      window = std::move(it->second);
      FWindows.erase(it);
      std::erase_if(FTimers, [wnd](const TTimerEntry& t) { return t.Wnd == wnd; });
      std::erase_if(FPosted, [wnd](const TQueuedMessage& m) { return m.Wnd == wnd; });
      std::erase_if(FSent, [wnd, &sends](const TQueuedMessage& m) {
        if (m.Wnd != wnd) return false;
        sends.push_back(m.Send);
        return true;
      });
    }
    for (auto& send : sends) send->Complete(0);
  }

  bool Post(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam) {
    std::lock_guard<std::mutex> lock(FLock);
    // Checked under the same lock as the append, so the window cannot be freed between the two.
    if (FClosed || !FWindows.count(wnd)) return false;
    FPosted.push_back(TQueuedMessage{++FSeq, wnd, TMessage{msg, wparam, lparam, 0}, nullptr});
    BumpLocked();
    return true;
  }

  LRESULT Send(HWND wnd, uint32_t msg, WPARAM wparam, LPARAM lparam) {
    // The main thread calls the handler directly, ahead of anything queued, because waiting for
    // its own queue would never end. An exception then reaches the caller; for a worker's message
    // it goes to Report instead and the worker gets 0.
    if (vcl::IsMainThread()) {
      std::shared_ptr<TWindow> window = Find(wnd);
      if (!window) return 0;
      TMessage message{msg, wparam, lparam, 0};
      window->Proc(message);
      return message.Result;
    }
    auto send = std::make_shared<TSendWait>();
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FClosed || !FWindows.count(wnd)) return 0;
      FSent.push_back(TQueuedMessage{++FSeq, wnd, TMessage{msg, wparam, lparam, 0}, send});
      BumpLocked();
    }
    return send->Wait();
  }

  // ---- timers ----

  UINT_PTR SetTimer(HWND wnd, UINT_PTR id, uint32_t ms, TIMERPROC proc) {
    if (!wnd && !proc) return 0;
    const uint32_t interval = std::clamp(ms, kTimerMinimum, kTimerMaximum);
    const uint64_t now = GetTickCount64();
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) return 0;
    if (wnd && !FWindows.count(wnd)) return 0;
    // A timer without a window and with ID 0 never matches, so each such request makes a new
    // timer. With ID 5 and no window, timer 5 is restarted if it exists; otherwise a generated ID
    // replaces the 5.
    auto it = std::find_if(FTimers.begin(), FTimers.end(),
                           [&](const TTimerEntry& t) { return t.Wnd == wnd && t.ID == id && (wnd || id != 0); });
    if (it == FTimers.end()) {
      if (!wnd) id = NewCallbackTimerIDLocked();
      FTimers.push_back(TTimerEntry{wnd, id, 0, nullptr, 0, 0});
      it = std::prev(FTimers.end());
    }
    it->Interval = interval;
    it->Proc = proc;
    it->Due = now + interval;
    // A new serial makes RunTimers skip a tick that it collected before this restart.
    it->Serial = ++FTimerSerial;
    // Wakes the main loop to work out its deadline again; otherwise a short new timer would wait
    // for the older, later one.
    BumpLocked();
    // Since 0 means failure, a window's timer with ID 0 is reported as 1. The entry keeps ID 0,
    // and KillTimer must be given 0.
    return id != 0 ? id : 1;
  }

  // Needs no wake-up: a loop that sleeps until the killed timer's due time merely wakes and finds
  // nothing. A tick already collected by RunTimers is dropped as well, because its serial is gone.
  bool KillTimer(HWND wnd, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = std::find_if(FTimers.begin(), FTimers.end(),
                           [&](const TTimerEntry& t) { return t.Wnd == wnd && t.ID == id; });
    if (it == FTimers.end()) return false;
    FTimers.erase(it);
    return true;
  }

  // ---- servicing ----

  bool ServiceOnce() {
    ReapZombies();
    // Read once for all three queues, so a handler that keeps posting to itself cannot keep the
    // pass from ending.
    const uint64_t limit = CurrentSeq();
    bool ran = RunSentUpTo(limit);
    // The call stands left of ||, because with ran first a true value would skip the remaining
    // steps.
    ran = RunCallsUpTo(limit) || ran;
    ran = RunPostedUpTo(limit) || ran;
    ran = RunTimers() || ran;
    return ran;
  }

  void HandleOne() {
    const uint64_t seen = FGeneration.load();
    if (ServiceOnce()) return;
    // Anything queued after seen was read has moved the generation, so this returns at once
    // instead of sleeping over it. Without timers there is no time limit.
    Wait(seen, NextTimerDeadline());
    ServiceOnce();
  }

  bool ServiceUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
    const bool main = vcl::IsMainThread();
    std::optional<TimePoint> deadline;
    if (timeoutMs != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const uint64_t seen = FGeneration.load();
      if (main) ServiceOnce();
      // Tested before the deadline, so the condition is checked at least once even with a timeout
      // of 0, and success wins over a timeout. It runs without the lock and may use the
      // dispatcher.
      if (done()) return true;
      const TimePoint now = Clock::now();
      if (deadline && now >= *deadline) return false;
      // With a timeout of 250 ms and no wake-ups, the sleeps end at about 100, 200 and 250 ms.
      TimePoint until = now + kRecheck;
      if (deadline) until = std::min(until, *deadline);
      // Only the main thread runs timers, so a worker need not wake for them.
      if (main) {
        if (auto timer = NextTimerDeadline()) until = std::min(until, *timer);
      }
      Wait(seen, until);
    }
  }

  void ReapThread(std::thread thread) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FClosed) {
      // Nobody services the loop any more: let the thread end by itself.
      thread.detach();
      return;
    }
    FZombies.push_back(std::move(thread));
    BumpLocked();
  }

  void JoinReaped() { ReapZombies(); }

 private:
  // The caller holds FLock. A waiting thread has therefore either not yet compared the generation
  // or is already asleep, and the notification cannot be missed.
  void BumpLocked() {
    FGeneration.fetch_add(1);
    FWake.notify_all();
  }

  // Sleeps until woken (the generation moves past seen) or until the time given.
  void Wait(uint64_t seen, std::optional<TimePoint> until) {
    std::unique_lock<std::mutex> lock(FLock);
    FSleepers.fetch_add(1);
    // Any change counts, whatever caused it. Returning does not mean that there is work, so
    // callers look again.
    auto woken = [&] { return FGeneration.load() != seen; };
    if (until)
      FWake.wait_until(lock, *until, woken);
    else
      FWake.wait(lock, woken);
    FSleepers.fetch_sub(1);
  }

  uint64_t CurrentSeq() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSeq;
  }

  // The returned reference keeps the window alive after the unlock, even if it is freed meanwhile.
  std::shared_ptr<TWindow> Find(HWND wnd) {
    std::lock_guard<std::mutex> lock(FLock);
    return FindLocked(wnd);
  }

  std::shared_ptr<TWindow> FindLocked(HWND wnd) {
    auto it = FWindows.find(wnd);
    return it == FWindows.end() ? nullptr : it->second;
  }

  // Skips 0, which means failure to SetTimer's callers, and IDs still in use, which matters once
  // the counter has wrapped. The caller holds FLock.
  UINT_PTR NewCallbackTimerIDLocked() {
    for (;;) {
      UINT_PTR id = ++FLastCallbackTimerID;
      if (id == 0) continue;
      bool used = std::any_of(FTimers.begin(), FTimers.end(),
                              [id](const TTimerEntry& t) { return t.Wnd == nullptr && t.ID == id; });
      if (!used) return id;
    }
  }

  // When the next timer is due, in real time; none without timers.
  std::optional<TimePoint> NextTimerDeadline() {
    uint64_t due = 0;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FTimers.empty()) return std::nullopt;
      due = std::min_element(FTimers.begin(), FTimers.end(), [](const TTimerEntry& a, const TTimerEntry& b) {
              return a.Due < b.Due;
            })->Due;
    }
    // Due times and waits use different clocks, so only the remaining span is carried over: due
    // 5000 at tick 4800 gives now plus 200 ms. An overdue timer gives 0, as the unsigned
    // subtraction would wrap.
    const uint64_t now = GetTickCount64();
    // A clock set back by a test can leave a timer far ahead; the wait is re-checked anyway.
    const uint64_t remaining = due > now ? std::min<uint64_t>(due - now, kTimerMaximum) : 0;
    return Clock::now() + std::chrono::milliseconds(remaining);
  }

  bool RunSentUpTo(uint64_t limit) {
    bool ran = false;
    for (;;) {
      TQueuedMessage message;
      std::shared_ptr<TWindow> window;
      {
        std::lock_guard<std::mutex> lock(FLock);
        // Numbers rise along the queue, so testing the front is enough: with limit 7 and entries
        // 5, 7 and 9, the first two run and 9 stays. Taking one entry at a time lets a nested pass
        // go on with the next one in order.
        if (FSent.empty() || FSent.front().Seq > limit) break;
        message = std::move(FSent.front());
        FSent.pop_front();
        window = FindLocked(message.Wnd);
      }
      ran = true;
      LRESULT result = 0;
      if (window) {
        try {
          window->Proc(message.Msg);
          result = message.Msg.Result;
        } catch (...) {
          Report(std::current_exception());
        }
      }
      // Reached also when the window is gone or the handler threw, with result 0, so the worker
      // always wakes.
      message.Send->Complete(result);
    }
    return ran;
  }

  bool RunCallsUpTo(uint64_t limit) {
    bool ran = false;
    for (;;) {
      TQueuedCall call;
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FCalls.empty() || FCalls.front().Seq > limit) break;
        call = std::move(FCalls.front());
        FCalls.pop_front();
      }
      ran = true;
      std::exception_ptr error;
      try {
        call.Method();
      } catch (...) {
        error = std::current_exception();
      }
      // Release what the call holds before the caller goes on.
      call.Method = nullptr;
      if (call.Wait)
        call.Wait->Complete(std::move(error), false);
      else if (error)
        Report(std::move(error));
    }
    return ran;
  }

  bool RunPostedUpTo(uint64_t limit) {
    bool ran = false;
    for (;;) {
      TQueuedMessage message;
      std::shared_ptr<TWindow> window;
      {
        std::lock_guard<std::mutex> lock(FLock);
        if (FPosted.empty() || FPosted.front().Seq > limit) break;
        message = std::move(FPosted.front());
        FPosted.pop_front();
        window = FindLocked(message.Wnd);
      }
      if (!window) continue;  // freed since it was posted: dropped
      ran = true;
      try {
        window->Proc(message.Msg);
      } catch (...) {
        Report(std::current_exception());
      }
    }
    return ran;
  }

  // Collects the due timers first and looks each one up again before running it, because a handler
  // may add or remove timers and so move the entries of FTimers. They run by due time, and equal
  // times by serial.
  bool RunTimers() {
    const uint64_t now = GetTickCount64();
    std::vector<std::pair<uint64_t, uint64_t>> due;  // (due time, serial)
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (const TTimerEntry& t : FTimers)
        if (t.Due <= now) due.emplace_back(t.Due, t.Serial);
    }
    std::sort(due.begin(), due.end());
    bool ran = false;
    for (const auto& [when, serial] : due) {
      TTimerEntry timer;
      std::shared_ptr<TWindow> window;
      {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = std::find_if(FTimers.begin(), FTimers.end(),
                               [serial = serial](const TTimerEntry& t) { return t.Serial == serial; });
        if (it == FTimers.end()) continue;  // killed or restarted by an earlier handler
        // Counted from now, not from the old due time, so missed ticks merge into one: interval
        // 100, due 1000, pass at 1350 runs it once and sets 1450. Set before the handler runs, so
        // a nested pass does not find the timer still overdue.
        it->Due = now + it->Interval;
        // A copy, because the handler may kill or restart its own timer.
        timer = *it;
        if (!timer.Proc) window = FindLocked(timer.Wnd);
      }
      ran = true;
      try {
        if (timer.Proc) {
          timer.Proc(timer.Wnd, WM_TIMER, timer.ID, static_cast<uint32_t>(now));
        } else if (window) {
          TMessage message{WM_TIMER, timer.ID, 0, 0};
          window->Proc(message);
        }
      } catch (...) {
        Report(std::current_exception());
      }
    }
    return ran;
  }

  void ReapZombies() {
    std::vector<std::thread> zombies;
    {
      std::lock_guard<std::mutex> lock(FLock);
      if (FZombies.empty()) return;
      zombies.swap(FZombies);
    }
    // Joined without the lock, since a thread on its way out may still need FLock.
    for (std::thread& thread : zombies) thread.join();
  }

  std::mutex FLock;
  std::condition_variable FWake;
  // Advanced by everything that could end a wait. Atomic because Wake changes it without the lock.
  std::atomic<uint64_t> FGeneration{0};
  std::atomic<int> FSleepers{0};
  bool FClosed = true;
  uint64_t FSeq = 0;
  std::deque<TQueuedCall> FCalls;
  std::deque<TQueuedMessage> FSent;
  std::deque<TQueuedMessage> FPosted;
  std::unordered_map<HWND, std::shared_ptr<TWindow>> FWindows;
  std::vector<TTimerEntry> FTimers;
  uint64_t FTimerSerial = 0;
  UINT_PTR FLastCallbackTimerID = 0;
  std::vector<std::thread> FZombies;
};

// The one dispatcher of the process. It is created at the first load and kept for the life of
// the process (closed between unload and a new load), so a late call from a stray thread finds
// a closed dispatcher, never freed memory.
std::atomic<TDispatcher*> gDispatcher{nullptr};

TDispatcher& Dispatcher() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished object. The second load, under createLock, finds a dispatcher that another
  // thread has made meanwhile.
  TDispatcher* dispatcher = gDispatcher.load(std::memory_order_acquire);
  if (dispatcher) return *dispatcher;
  static std::mutex createLock;
  std::lock_guard<std::mutex> lock(createLock);
  dispatcher = gDispatcher.load();
  if (!dispatcher) {
    dispatcher = new TDispatcher();
    gDispatcher.store(dispatcher, std::memory_order_release);
  }
  return *dispatcher;
}

}  // namespace

namespace mainloop {

void Open() { Dispatcher().Open(); }
void Close() { Dispatcher().Close(); }
void Wake() { Dispatcher().Wake(); }

TCallResult Call(const void* Tag, std::function<void()> Method, std::exception_ptr& Error) {
  return Dispatcher().Call(Tag, std::move(Method), Error);
}
bool Post(const void* Tag, std::function<void()> Method) { return Dispatcher().Post(Tag, std::move(Method)); }
void RemovePosted(const void* Tag) { Dispatcher().RemovePosted(Tag); }
bool RunCalls(uint32_t TimeoutMs) { return Dispatcher().RunCalls(TimeoutMs); }
bool ServiceOnce() { return Dispatcher().ServiceOnce(); }
void HandleOne() { Dispatcher().HandleOne(); }
bool ServiceUntil(const std::function<bool()>& Done, uint32_t TimeoutMs) {
  return Dispatcher().ServiceUntil(Done, TimeoutMs);
}
// Null brings back the output to stderr.
void SetExceptionHandler(TExceptionHandler Handler) { gExceptionHandler.store(Handler); }
void ReapThread(std::thread Thread) { Dispatcher().ReapThread(std::move(Thread)); }
void JoinReapedThreads() { Dispatcher().JoinReaped(); }

}  // namespace mainloop

HWND AllocateHWnd(std::function<void(TMessage&)> WndProc) { return Dispatcher().Allocate(std::move(WndProc)); }
void DeallocateHWnd(HWND Wnd) { Dispatcher().Deallocate(Wnd); }
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  return Dispatcher().Post(Wnd, Msg, WParam, LParam);
}
LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  return Dispatcher().Send(Wnd, Msg, WParam, LParam);
}
UINT_PTR SetTimer(HWND Wnd, UINT_PTR IDEvent, uint32_t ms, TIMERPROC Proc) {
  return Dispatcher().SetTimer(Wnd, IDEvent, ms, Proc);
}
bool KillTimer(HWND Wnd, UINT_PTR IDEvent) { return Dispatcher().KillTimer(Wnd, IDEvent); }

}  // namespace win
