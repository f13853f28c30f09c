#include "platform/win/TimerQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/MainLoop.h"
#include "platform/win/Windows.h"

// The opaque queue type behind HTIMERQUEUE.
struct win::TIMERQUEUE__ {
  struct Slot {
    uint64_t Handle = 0;  // 0: free
    bool Armed = false;
    uint64_t Due = 0;
    uint32_t Period = 0;
    win::WAITORTIMERCALLBACK Callback = nullptr;
    void* Parameter = nullptr;
  };

  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<Slot> Slots;           // under Lock; slot i's handles are (generation << 20) | (i + 1)
  std::vector<uint32_t> Generation;  // under Lock, per slot
  uint64_t Running = 0;              // under Lock: the timer whose callback runs, or 0
  bool Stop = false;                 // under Lock
  bool FreeOnExit = false;           // under Lock: deleted from its own callback
  std::thread Thread;
  std::thread::id ThreadId;

  Slot* Find(uint64_t Handle) {
    const uint64_t index = (Handle & 0xFFFFF) - 1;
    if (Handle == 0 || index >= Slots.size() || Slots[index].Handle != Handle) return nullptr;
    return &Slots[index];
  }
  bool DueNow(uint64_t Now) const {
    for (const Slot& s : Slots)
      if (s.Handle && s.Armed && s.Due <= Now) return true;
    return false;
  }
  void Run();
};

namespace win {

namespace {

// Every live queue, for TimerQueuesIdle. Taken before a queue's lock, never while holding one.
std::mutex gQueuesLock;
std::vector<HTIMERQUEUE> gQueues;

// While a timer is armed under a clock of the program's own, the thread looks at that clock at
// least this often (real time), so a manual clock moved by a test is seen promptly.
constexpr uint64_t kPollMs = 2;

}  // namespace

void TIMERQUEUE__::Run() {
  SetThreadName("zn-timerqueue");
  std::unique_lock<std::mutex> g(Lock);
  while (!Stop) {
    const uint64_t now = GetTickCount64();
    Slot* next = nullptr;
    for (Slot& s : Slots)
      if (s.Handle && s.Armed && (!next || s.Due < next->Due)) next = &s;
    if (!next) {
      Changed.wait(g);
      continue;
    }
    if (next->Due > now) {
      const uint64_t wait = IsRealClock() ? next->Due - now : std::min(next->Due - now, kPollMs);
      Changed.wait_for(g, std::chrono::milliseconds(wait));
      continue;
    }
    const uint64_t handle = next->Handle;
    WAITORTIMERCALLBACK cb = next->Callback;
    void* param = next->Parameter;
    if (next->Period) {
      next->Due = now + next->Period;
    } else {
      next->Armed = false;
    }
    Running = handle;
    g.unlock();
    cb(param, true);
    g.lock();
    Running = 0;
    Changed.notify_all();
    // A main thread waiting for the queues to fall idle looks again.
    mainloop::Wake();
  }
  const bool free = FreeOnExit;
  g.unlock();
  if (free) {
    Thread.detach();
    delete this;
  }
}

HTIMERQUEUE CreateTimerQueue() {
  auto* q = new TIMERQUEUE__;
  try {
    q->Thread = std::thread([q] { q->Run(); });
  } catch (...) {
    delete q;
    return nullptr;
  }
  q->ThreadId = q->Thread.get_id();
  std::lock_guard<std::mutex> g(gQueuesLock);
  gQueues.push_back(q);
  return q;
}

bool DeleteTimerQueueEx(HTIMERQUEUE Queue, bool Wait) {
  if (!Queue) return false;
  {
    std::lock_guard<std::mutex> g(gQueuesLock);
    gQueues.erase(std::remove(gQueues.begin(), gQueues.end(), Queue), gQueues.end());
  }
  if (std::this_thread::get_id() == Queue->ThreadId) {
    // From one of its own callbacks: the thread frees the queue once the callback returns.
    std::lock_guard<std::mutex> g(Queue->Lock);
    Queue->Stop = true;
    Queue->FreeOnExit = true;
    return true;
  }
  {
    std::lock_guard<std::mutex> g(Queue->Lock);
    Queue->Stop = true;
    Queue->Changed.notify_all();
  }
  // The thread ends after its running callback; it is joined either way (see the header).
  (void)Wait;
  Queue->Thread.join();
  delete Queue;
  return true;
}

bool CreateTimerQueueTimer(HTIMER& Timer, HTIMERQUEUE Queue, WAITORTIMERCALLBACK Callback,
                           void* Parameter, uint32_t DueTime, uint32_t Period) {
  Timer = 0;
  if (!Queue || !Callback) return false;
  std::lock_guard<std::mutex> g(Queue->Lock);
  size_t index = 0;
  while (index < Queue->Slots.size() && Queue->Slots[index].Handle) ++index;
  if (index == Queue->Slots.size()) {
    if (index >= 0xFFFFF) return false;
    Queue->Slots.emplace_back();
    Queue->Generation.push_back(0);
  }
  const uint64_t generation = ++Queue->Generation[index];
  TIMERQUEUE__::Slot& s = Queue->Slots[index];
  s.Handle = (generation << 20) | (index + 1);
  s.Armed = true;
  s.Due = GetTickCount64() + DueTime;
  s.Period = Period;
  s.Callback = Callback;
  s.Parameter = Parameter;
  Timer = s.Handle;
  Queue->Changed.notify_all();
  return true;
}

bool ChangeTimerQueueTimer(HTIMERQUEUE Queue, HTIMER Timer, uint32_t DueTime, uint32_t Period) {
  if (!Queue) return false;
  std::lock_guard<std::mutex> g(Queue->Lock);
  TIMERQUEUE__::Slot* s = Queue->Find(Timer);
  if (!s) return false;
  s->Armed = true;
  s->Due = GetTickCount64() + DueTime;
  s->Period = Period;
  Queue->Changed.notify_all();
  return true;
}

bool DeleteTimerQueueTimer(HTIMERQUEUE Queue, HTIMER Timer, bool Wait) {
  if (!Queue) return false;
  std::unique_lock<std::mutex> g(Queue->Lock);
  TIMERQUEUE__::Slot* s = Queue->Find(Timer);
  if (!s) return false;
  *s = TIMERQUEUE__::Slot{};
  if (Wait && std::this_thread::get_id() != Queue->ThreadId)
    Queue->Changed.wait(g, [&] { return Queue->Running != Timer; });
  return true;
}

bool TimerQueuesIdle() {
  std::lock_guard<std::mutex> g(gQueuesLock);
  const uint64_t now = GetTickCount64();
  for (HTIMERQUEUE q : gQueues) {
    std::lock_guard<std::mutex> gq(q->Lock);
    if (q->Running || q->DueNow(now)) return false;
  }
  return true;
}

}  // namespace win
