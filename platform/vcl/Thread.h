#pragma once
// Threads, and the calls they hand to the main thread.
//
// The main thread is the thread that loaded the library; it runs what workers hand it
// (Synchronize, Queue, posted messages, timers) whenever it services its loop:
// TApplication::ProcessMessages, HandleMessage and Run, CheckSynchronize, TThread::WaitFor and
// ServiceMainThreadUntil. A worker that synchronises while the main thread blocks without
// servicing (a plain TEvent::WaitFor, WaitForHandle, a lock taken with Enter) waits until the main
// thread services again; main-thread code that waits for a worker therefore waits in a way that
// services.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/ThreadSafety.h"

namespace vcl {

enum TThreadPriority : uint8_t { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread of the library. A subclass overrides Execute, which runs on its own operating-system
// thread; an exception escaping Execute is caught and kept in GetFatalException, never leaving
// the thread.
//
// The operating-system thread is created by Start. A thread constructed with CreateSuspended =
// false starts when AfterConstruction() is called on the complete object: it cannot start in the
// constructor, because the subclass's part (and its Execute) does not exist yet there. The
// library's own code always creates its threads suspended and calls Start.
//
// The thread's end, on its own thread: Execute returns, Finished() becomes true, DoTerminate runs
// (OnTerminate through Synchronize, so on the main thread), then a FreeOnTerminate thread deletes
// itself, and the thread's handle becomes signalled.
class TThread : public TObject {
 public:
  explicit TThread(bool CreateSuspended);
  // Terminates the thread and waits for it when it was started (servicing the main thread's loop
  // when called there), so no thread is left running; calls it queued with Queue are dropped.
  // A subclass whose Execute uses the subclass's own members stops the thread in its own
  // destructor (Terminate, wake it, WaitFor), since those members are gone by the time this
  // destructor runs.
  ~TThread() override;

  // Starts a thread constructed with CreateSuspended = false; nothing otherwise.
  void AfterConstruction();
  // Creates the operating-system thread. Raises EThread when the thread was started before.
  void Start();

  // Sets Terminated, then calls TerminatedSet (where a subclass wakes its thread).
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Waits until the thread has ended and returns ReturnValue. On the main thread it services the
  // loop while it waits, so a thread that synchronises on its way out can finish. Raises EThread
  // for a thread that was never started, that frees itself, or when called by the thread itself.
  uint32_t WaitFor();
  // Waits up to ms for the thread's handle: signalled once Execute and DoTerminate are done.
  // Services nothing. wrTimeout while the thread runs or was never started (wrError for an
  // unlimited wait on a thread never started, which could never end).
  TWaitResult WaitForHandle(uint32_t ms);

  // True once Execute has returned.
  bool Finished() const { return FFinished.load(); }
  // True until the thread has been started.
  bool Suspended() const { return !FStarted.load(); }

  bool GetFreeOnTerminate() const { return FFreeOnTerminate.load(); }
  // Read when the thread ends, after DoTerminate.
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate.store(Value); }

  int32_t GetReturnValue() const { return FReturnValue.load(); }
  // The operating system's id of the thread; 0 until it was started.
  uint32_t GetThreadID() const { return FThreadID.load(); }
  // The exception that escaped Execute (or DoTerminate), or null.
  std::exception_ptr GetFatalException() const;
  // Kept for the caller; the scheduler is not asked for it.
  TThreadPriority GetPriority() const { return FPriority.load(); }
  void SetPriority(TThreadPriority Value) { FPriority.store(Value); }

  // Runs on the main thread when the thread ends (DoTerminate), Sender = the thread.
  std::function<void(TObject*)> OnTerminate;

  // From a worker: queues Method for the main thread and blocks until it ran there; an exception
  // it raised is raised again here. On the main thread: runs Method at once. Raises EThread when
  // the library has unloaded (or unloads while waiting).
  void Synchronize(std::function<void()> Method) { Synchronize(this, std::move(Method)); }
  static void Synchronize(TThread* AThread, std::function<void()> Method);
  // From a worker: queues Method for the main thread and returns; an exception it raises there
  // goes to the application's exception handling. On the main thread: runs Method at once.
  static void Queue(TThread* AThread, std::function<void()> Method);
  // Drops the calls queued with Queue for AThread that have not run yet.
  static void RemoveQueuedEvents(TThread* AThread);
  // Names the calling thread for debuggers (cut to 15 bytes for the system).
  static void NameThreadForDebugging(const std::string& Name);
  // The TThread whose Execute runs on the calling thread; nullptr elsewhere (the main thread
  // included).
  static TThread* CurrentThread();

 protected:
  virtual void Execute() = 0;
  // Runs OnTerminate, when set, through Synchronize.
  virtual void DoTerminate();
  // Called by Terminate after Terminated was set.
  virtual void TerminatedSet();
  void SetReturnValue(int32_t Value) { FReturnValue.store(Value); }

 private:
  struct THandle;
  struct TStartSignal;
  void Run(std::shared_ptr<TStartSignal> Started);
  void Join();

  const bool FCreateSuspended;
  TMutex FStartLock;
  std::thread FThread ZN_GUARDED_BY(FStartLock);
  std::shared_ptr<THandle> FHandle;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int32_t> FReturnValue{0};
  std::atomic<uint32_t> FThreadID{0};
  std::atomic<TThreadPriority> FPriority{tpNormal};
  mutable TMutex FFatalLock;
  std::exception_ptr FFatalException ZN_GUARDED_BY(FFatalLock);
};

// Main thread only (raises EThread elsewhere): runs the calls queued by Synchronize and Queue,
// in posting order; when none is queued, waits up to Timeout milliseconds for the first.
// Returns whether any ran. Posted messages and timers are left for the loop.
bool CheckSynchronize(int Timeout = 0);

// Wakes the main thread's servicing waits so they look at their conditions again. Every
// Synchronize, Queue, posted or sent message, timer change, clock change, end of a thread, and
// the setting of an event or release of a lock that the main thread found unavailable does this
// already.
void WakeMainThread();

// The main thread's servicing wait, for code that waits on the main thread for something a
// worker does: until Done() holds or TimeoutMs passes (real time; win::INFINITE for none), it
// runs what is pending for the main thread (Synchronize and Queue calls, messages, due timers)
// and sleeps on the main thread's wake-up in between; it never spins. Done() is checked after
// each servicing, whenever the main thread is woken, and at least every 100 ms. From another
// thread it only waits for Done(). True when Done() held; with TimeoutMs 0 it services once and
// checks once.
bool ServiceMainThreadUntil(const std::function<bool()>& Done, uint32_t TimeoutMs);

}  // namespace vcl
