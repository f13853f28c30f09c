#pragma once
// The bases of every worker thread of the library, with the routines that owners start and stop
// their workers with, the library's wait primitive and the lock that the main thread may take
// while workers synchronise with it.
//
// A worker is created suspended, started with StartThread and stopped by its owner with
// WaitFinish or ZNXFreeThread (or, for a thread that frees itself, with
// ZNXTerminateThreadAndWaitForFreeing). Everything here that waits on the main thread keeps
// servicing its loop (Synchronize and Queue calls, posted messages, timers), so a worker that
// synchronises while its owner waits for it can finish: callers keep their state consistent
// before they wait, since handlers may run inside the wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

// ---------------------------------------------------------------------------------------------
// Life cycle of a worker
// ---------------------------------------------------------------------------------------------

enum TZNThreadState : uint8_t { zntsNotInit, zntsBeforeRun, zntsRun, zntsFinish };

// The base of every worker thread: a four-state life cycle, a wake event, a name for debuggers
// and two virtual stop operations.
//
// Execute of every worker follows one convention: IsState := zntsRun and SetName first, then a
// loop on the wake event until Terminated, then IsState := zntsFinish last.
class TZNBaseThread : public vcl::TThread {
 public:
  explicit TZNBaseThread(bool CreateSuspended);
  // Stops the thread (terminated, woken, waited for) before the wake event is freed.
  ~TZNBaseThread() override;

  // zntsNotInit after construction; written by the owner (start, the never-started stop) and by
  // the worker itself (zntsRun, zntsFinish); waiters poll it.
  std::atomic<TZNThreadState> IsState{zntsNotInit};
  // The wake event. The base never creates one: a worker that waits on something creates it with
  // CreateEvent in its constructor; the base frees it after the thread has stopped. Every
  // operation that sets the wake event skips that step while it is null.
  vcl::TEvent* Event = nullptr;

  // Terminate; subclasses add their own wake-up or clean-up.
  virtual void Abort();
  // Nothing here; a thread that owns child threads stops them.
  virtual void StopThread();

  // Waits, keeping the main thread serviced, until this thread has ended; Thread is the caller's
  // variable that holds it. Clears FreeOnTerminate (the caller frees the thread). A thread that
  // was never started is marked finished and runs only DoTerminate (its OnTerminate handler,
  // through Synchronize), never its body. With DoAbort it calls StopThread and Abort first. Then,
  // until the variable no longer holds this thread (or is null) or the thread is finished: sets
  // the wake event, waits up to 100 ms on the thread's handle and leaves once the thread has
  // ended; otherwise pauses up to ms (servicing the main thread) and tries again. The pause ends
  // early when the thread ends or the variable changes. Does not free the thread.
  template <class T>
    requires std::is_base_of_v<vcl::TThread, T>
  void WaitFinish(T*& Thread, int32_t ms, bool DoAbort) {
    WaitFinishWhile([&] { return Thread != nullptr && static_cast<vcl::TThread*>(Thread) == this; }, ms, DoAbort);
  }
  // One bounded wait: True at once for a thread never started (marked finished, DoTerminate run)
  // or finished. Otherwise sets the wake event, waits up to 1000 ms on the thread's handle, on a
  // time-out pauses up to ms (servicing the main thread), and returns whether it is finished.
  bool OnlyWaitFinish(int32_t ms);
  bool IsFinished() const { return IsState.load() == zntsFinish; }
  // Lets a thread that was never started run to its end: starts it when it is in zntsNotInit,
  // then Terminate and the wake event.
  void StartAndFinish();
  // Names the calling thread after the class, for debuggers and the process listing; each worker
  // calls it at the top of its Execute. The system shows at most 15 bytes of the name; the full
  // name stays in GetThreadName. Never fails.
  void SetName();
  std::string GetThreadName() const;
  // No effect.
  void ExecuteFinished() {}

 protected:
  // Creates the wake event (as a rule auto-reset and initially clear). Call it once, in the
  // constructor.
  void CreateEvent(bool ManualReset, bool InitialState);
  // Sets the wake event when there is one.
  void SetWakeEvent();
  // Any Terminate wakes the thread.
  void TerminatedSet() override;
  // Runs OnTerminate (through Synchronize); then, should another thread be stopping this one with
  // StopThread and Abort, waits until those have returned, so a thread that frees itself is not
  // freed under them. A subclass that overrides it calls it.
  void DoTerminate() override;
  // Terminates the thread, wakes it and waits for it to end (servicing the main thread when called
  // there); nothing for a thread never started or when called by the thread itself. A subclass
  // whose Execute uses members of its own calls this first in its destructor.
  void TerminateAndWait();

 private:
  template <class T>
    requires std::is_base_of_v<TZNBaseThread, T>
  friend void ZNXTerminateThreadAndWaitForFreeing(T*& Thread, int32_t ms);

  void WaitFinishWhile(const std::function<bool()>& HoldsThis, int32_t ms, bool DoAbort);
  // True while this object has not been destroyed; shared with waiters that must not touch a
  // thread that freed itself.
  std::shared_ptr<std::atomic<bool>> AliveFlag() const { return FAlive; }
  // StopThread, then Abort, while the thread cannot free itself (its end waits for both).
  void StopAndAbortHoldingIt();

  std::unique_ptr<vcl::TEvent> FEvent;
  std::recursive_mutex FStopLock;  // held while another thread runs StopThread and Abort
  mutable std::mutex FNameLock;
  std::string FThreadName;
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// ---------------------------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------------------------

// Starts a thread that is still suspended (created suspended and never started); does nothing
// otherwise, not even to its state. A TZNBaseThread in zntsNotInit goes to zntsBeforeRun first.
void StartThread(vcl::TThread* Thread);

// The library's idle primitive inside wait loops. On the main thread it services the main
// thread's loop at once and goes on servicing it while it waits ms milliseconds; on any other
// thread it only sleeps.
void ZNXWait(int32_t ms);

namespace ZNUThreadBase {
// ZNXWait that ends early once Done() holds (checked after each servicing and whenever the main
// thread is woken, at least every 100 ms). True when Done() held.
bool WaitUntil(int32_t ms, const std::function<bool()>& Done);
}  // namespace ZNUThreadBase

// Stops and frees the thread that the variable holds: nothing when it is null; otherwise
// WaitFinish(Thread, 1000, True), then frees the thread the variable holds and sets it to null.
template <class T>
  requires std::is_base_of_v<TZNBaseThread, T>
void ZNXFreeThread(T*& Thread) {
  if (Thread == nullptr) return;
  Thread->WaitFinish(Thread, 1000, true);
  T* thread = Thread;
  Thread = nullptr;
  delete thread;
}

// Stops a thread that frees itself and whose OnTerminate handler clears the owner's variable.
// A thread never started: its OnTerminate handler runs at once (Sender = the thread), then the
// thread is freed when it was to free itself, and the variable is cleared. Otherwise StopThread,
// then Abort, then waits (ZNXWait(ms) steps, servicing the main thread) until the variable is
// null; should the thread free itself without its handler clearing the variable, the wait ends
// then and the variable is cleared. The variable must be changed on the caller's thread or, when
// the caller is the main thread, by handlers that run there.
template <class T>
  requires std::is_base_of_v<TZNBaseThread, T>
void ZNXTerminateThreadAndWaitForFreeing(T*& Thread, int32_t ms) {
  if (Thread == nullptr) return;
  T* thread = Thread;
  if (thread->IsState.load() == zntsNotInit && thread->Suspended()) {
    if (thread->OnTerminate) thread->OnTerminate(thread);
    if (thread->GetFreeOnTerminate()) delete thread;
    if (Thread == thread) Thread = nullptr;
    return;
  }
  std::shared_ptr<std::atomic<bool>> alive = thread->AliveFlag();
  // Once aborted, the thread may end and free itself at any moment: it is not touched again.
  thread->StopAndAbortHoldingIt();
  const auto done = [&] { return Thread == nullptr || !alive->load(); };
  while (!done()) ZNUThreadBase::WaitUntil(ms, done);
  if (!alive->load() && Thread == thread) Thread = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------------------------

// A re-entrant lock that the main thread can wait for without dead-locking against a worker that
// holds it and synchronises: SafeEnter on the main thread keeps servicing the main thread's loop
// until the lock is free. Main-thread code takes shared locks only with SafeEnter; workers may use
// SafeEnter or Acquire. Released with Release (or Leave).
class TZNCriticalSection : public vcl::TCriticalSection {
 public:
  // On a worker thread a plain Acquire. On the main thread: tries to enter; while the lock is
  // held elsewhere, services the main thread's loop and tries again whenever the lock is
  // released.
  void SafeEnter();
  // The operating system's try-enter: True when entered.
  bool TryEnter_() { return TryEnter(); }
};
