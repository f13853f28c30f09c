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

#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/ThreadSafety.h"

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
  // early when the thread ends or the variable changes. A thread found finished is waited for
  // until its end (OnTerminate) has run too, so the caller may free it. Does not free the thread.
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
  // StopThread, then Abort, while the thread cannot free itself (its end waits for both): for
  // stopping a thread that frees itself, which is not touched afterwards.
  void StopAndAbortHoldingIt();
  // Waits (servicing the main thread when called there) until the thread has ended, its
  // DoTerminate included; nothing for a thread never started or when called by the thread itself.
  void WaitForEnd();

 private:
  template <class T>
    requires std::is_base_of_v<TZNBaseThread, T>
  friend void ZNXTerminateThreadAndWaitForFreeing(T*& Thread, int32_t ms);

  void WaitFinishWhile(const std::function<bool()>& HoldsThis, int32_t ms, bool DoAbort);
  // True while this object has not been destroyed; shared with waiters that must not touch a
  // thread that freed itself.
  std::shared_ptr<std::atomic<bool>> AliveFlag() const { return FAlive; }

  std::unique_ptr<vcl::TEvent> FEvent;
  std::recursive_mutex FStopLock;  // held while another thread runs StopThread and Abort
  mutable vcl::TMutex FNameLock;
  std::string FThreadName ZN_GUARDED_BY(FNameLock);
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// ---------------------------------------------------------------------------------------------
// The lock
// ---------------------------------------------------------------------------------------------

// A re-entrant lock that the main thread can wait for without dead-locking against a worker that
// holds it and synchronises: SafeEnter on the main thread keeps servicing the main thread's loop
// until the lock is free. Main-thread code takes shared locks only with SafeEnter; workers may use
// SafeEnter or Acquire. Released with Release (or Leave).
class ZN_CAPABILITY("mutex") TZNCriticalSection : public vcl::TCriticalSection {
 public:
  // On a worker thread a plain Acquire. On the main thread: tries to enter; while the lock is
  // held elsewhere, services the main thread's loop and tries again whenever the lock is
  // released.
  void SafeEnter() ZN_ACQUIRE();
  // The operating system's try-enter: True when entered.
  bool TryEnter_() ZN_TRY_ACQUIRE(true) { return TryEnter(); }
};

// Holds a TZNCriticalSection, taken with SafeEnter (so the main thread keeps its loop serviced
// while it waits), for the life of the guard.
class ZN_SCOPED_CAPABILITY TZNSafeLock {
 public:
  explicit TZNSafeLock(TZNCriticalSection& Section) ZN_ACQUIRE(Section) : FSection(Section) {
    FSection.SafeEnter();
  }
  ~TZNSafeLock() ZN_RELEASE() { FSection.Release(); }
  TZNSafeLock(const TZNSafeLock&) = delete;
  TZNSafeLock& operator=(const TZNSafeLock&) = delete;

 private:
  TZNCriticalSection& FSection;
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

// The same for a thread the owner holds in a std::unique_ptr (no one else clears it).
template <class T>
  requires std::is_base_of_v<TZNBaseThread, T>
void ZNXFreeThread(std::unique_ptr<T>& Thread) {
  if (!Thread) return;
  T* thread = Thread.get();
  thread->WaitFinish(thread, 1000, true);
  Thread.reset();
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
// Workers that report numbered errors
// ---------------------------------------------------------------------------------------------

// The owner of workers that report numbered errors (the camera): its OnError handler receives
// them, on the worker thread.
class IZNThreadErrorOwner {
 public:
  virtual ~IZNThreadErrorOwner() = default;
  // The handler, empty when none is set.
  virtual TZNCamErrorEvent GetOnError() const = 0;
};

// A worker that reports numbered errors to its owner's OnError. Each kind of worker numbers its
// errors from 1 and adds its base (1000 web camera, 4000 file player, 5000 camera stream
// threads); the text of a code is a format text of the message table.
class TZNBaseThreadWithErrorHandling : public TZNBaseThread {
 public:
  // Owner: the component whose OnError receives the reports, when it is an IZNThreadErrorOwner;
  // the thread does not own it.
  TZNBaseThreadWithErrorHandling(bool CreateSuspended, vcl::TObject* Owner);

  // Reports one error: without an OnError handler returns IsCritical. Otherwise the code's text
  // formatted with Args (also when Args is empty; a text whose arguments do not fit is passed as it
  // stands) goes to OnError(owner, zncesWebCamera, base + Code, text, flag); returns IsCritical or
  // the flag as the handler left it: a handler can make an error critical, never a critical one
  // harmless. No lock; on the reporting thread.
  bool DoErrorEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical);
  bool DoError(int32_t Code, bool IsCritical);
  // DoError; when IsCritical (the argument) was True, FErrCode := base + Code.
  bool DoErrorSetCode(int32_t Code, bool IsCritical);
  bool DoErrorSetCodeEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical);

  // The format text of a local code.
  virtual std::string GetErrorCodeString(int32_t Code) = 0;
  // The offset that turns a local code into the owner's code.
  virtual int32_t GetErrorCodeBaseValue() = 0;

  vcl::TObject* GetZNCamera() const { return FZNCamera; }
  // The last error the worker declared critical, in the owner's numbering; 0 until then.
  int32_t GetErrCode() const { return FErrCode.load(); }

 protected:
  const TZNNotOwned<vcl::TObject> FZNCamera;  // the owner camera
  std::atomic<int32_t> FErrCode{0};
};

// The owner of device threads that announce their video stream (the camera).
class IZNVideoStreamOwner {
 public:
  virtual ~IZNVideoStreamOwner() = default;
  // Every registered view and sender learns that the stream begins.
  virtual void CallBeginVideoStream() = 0;
  // ... that it is done, with its status.
  virtual void CallDoneVideoStream(int32_t Status) = 0;
};

// A device thread that announces the start and end of its video stream. The events are set by the
// owner before the thread starts; each is called with the owner as Sender.
class TZNBaseThreadDeviceVideoStreamSource : public TZNBaseThreadWithErrorHandling {
 public:
  using TZNBaseThreadWithErrorHandling::TZNBaseThreadWithErrorHandling;

  // When the device begins to deliver.
  vcl::TNotifyEvent FOnVideoStart;
  // At the first frame.
  vcl::TNotifyEvent FOnStartVideoStream;
  // When the stream ends; Status is FErrCode.
  TZNCamDoneEvent FOnEndVideoStream;

  // The events on the calling thread, each when set.
  void DoOnVideoStart();
  void DoOnStartVideoStream();
  void DoOnEndVideoStream();
  // The owner's CallBeginVideoStream / CallDoneVideoStream(FErrCode), when it is an
  // IZNVideoStreamOwner.
  void DoViewerBeginVideoStream();
  void DoViewerDoneVideoStream();
  // Through Synchronize: DoOnStartVideoStream when its event is set.
  void DoOnStartVideoStream_Sync();
  // Through Synchronize: DoOnVideoStart when its event is set, then always DoViewerBeginVideoStream.
  void DoWhenVideoStarts_Sync();
  // Through Synchronize: DoOnEndVideoStream when its event is set, then always DoViewerDoneVideoStream.
  void DoWhenVideoEnds_Sync();
};

// ---------------------------------------------------------------------------------------------
// The byte pipe
// ---------------------------------------------------------------------------------------------

using TZNOnGetData = std::function<void(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t SourceSize)>;

// A worker that hands batches of bytes to OnGetData on its own thread: producers append to a
// pending buffer (holding its lock only for the copy) and wake the worker, which moves everything
// pending into the hand-over buffer at once and passes it to the callback, with its position at
// its end. Stopped and freed with ZNXFreeThread; Abort empties both buffers. Set OnGetData before
// the thread runs.
class TZNDataThread : public TZNBaseThread {
 public:
  explicit TZNDataThread(bool CreateSuspended);
  // Stops the thread (terminated, woken, waited for) before anything it uses is freed.
  ~TZNDataThread() override;

  // StartThread(this).
  void Run();
  // Appends to the pending bytes and wakes the worker; ignored once terminated. With Count 0 the
  // whole stream from position 0; otherwise up to Count bytes from the stream's position (never
  // more than the stream holds from there).
  void CopyFrom(vcl::TStream* Stream, int32_t Count);
  // Appends Count bytes of Buffer (when Count > 0), ignored once terminated; wakes the worker in
  // any case.
  void CopyFromBuffer(const void* Buffer, int32_t Count);
  // Empties the pending bytes, then the hand-over buffer (waiting, with SafeEnter, for a delivery
  // in progress).
  void Clear();
  // Terminate, Clear, wake.
  void Abort() override;
  // Back-pressure for producers: holds the caller while more than 524 288 bytes are pending,
  // until the worker has drained them or the thread is terminated (it waits on the drain, checking
  // termination at least every 100 ms). Always returns False.
  bool IsCheckData();
  // The size of the block being delivered, else 0.
  int32_t GetDataSize();

  TZNOnGetData OnGetData;

 protected:
  void Execute() override;
  void TerminatedSet() override;

  // Guards tmp.
  vcl::TCriticalSection Section;
  // Guards Data and the delivery.
  TZNCriticalSection AccessSection;
  // The pending bytes that producers append to.
  vcl::TMemoryStream tmp ZN_GUARDED_BY(Section);
  // The hand-over buffer passed to the callback.
  vcl::TMemoryStream Data ZN_GUARDED_BY(AccessSection);

 private:
  // Set whenever the pending bytes were taken or dropped, and on Terminate.
  vcl::TEvent FDrained{true, false};
  std::atomic<int32_t> FDeliverySize{0};
};
