#pragma once
// Synchronisation objects: events and re-entrant locks.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/vcl/ThreadSafety.h"
#include "platform/win/Windows.h"

namespace vcl {

enum TWaitResult : uint8_t { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

// An event. A manual-reset event stays signalled until ResetEvent and releases every waiter; an
// auto-reset event releases one waiter and resets itself. When a wait on the main thread found
// the event clear (typically a check with time-out 0 inside a servicing wait), setting it wakes
// the main thread's servicing waits, so the main thread sees it at once.
class TEvent : public TObject {
 public:
  TEvent(bool ManualReset, bool InitialState);

  void SetEvent();
  void ResetEvent();
  // Waits up to Timeout milliseconds of real time (INFINITE: no limit). It services nothing,
  // also on the main thread.
  TWaitResult WaitFor(uint32_t Timeout = win::INFINITE);

 private:
  std::mutex FLock;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
  bool FMainThreadWaits = false;
};

// A manual-reset event, initially not signalled.
class TSimpleEvent : public TEvent {
 public:
  TSimpleEvent() : TEvent(true, false) {}
};

// A lock that the thread holding it may enter again; each Enter needs its Leave.
// When the main thread fails a TryEnter, the release that frees the lock wakes the main thread,
// so a main thread that services its loop while it waits for the lock is not kept waiting.
class ZN_CAPABILITY("mutex") TCriticalSection : public TObject {
 public:
  TCriticalSection() = default;

  void Enter() ZN_ACQUIRE();
  void Leave() ZN_RELEASE();
  // True when the lock was free or already held by the caller (then it is entered).
  bool TryEnter() ZN_TRY_ACQUIRE(true);
  void Acquire() ZN_ACQUIRE() { Enter(); }
  void Release() ZN_RELEASE() { Leave(); }

 private:
  std::mutex FLock;  // guards the fields below
  std::condition_variable FReleased;
  std::thread::id FOwner;
  uint32_t FCount = 0;
  bool FMainThreadWaits = false;
};

// Holds a TCriticalSection for the life of the guard.
using TCriticalSectionGuard = TLockGuard<TCriticalSection>;

}  // namespace vcl
