/*
 * Runs Execute on a std::thread and passes calls from workers to the main thread through
 * win::mainloop. Start launches Run and waits until it has recorded the thread id. Run then calls
 * Execute and DoTerminate, deletes the object if FFreeOnTerminate is set, and signals the shared
 * handle last. Join waits for that signal before it joins. FStartLock guards FThread, and
 * FFatalLock guards the stored exception.
 */
#include "platform/vcl/Thread.h"

#include <condition_variable>

#include "platform/vcl/System.h"
#include "platform/win/MainLoop.h"

namespace vcl {

namespace {
thread_local TThread* gCurrentThread = nullptr;

[[noreturn]] void MainThreadGone() { throw EThread("The main thread no longer runs synchronised calls"); }
}  // namespace

// The thread's handle: shared with waiters, so it outlives a thread object that freed itself.
struct TThread::THandle {
  TEvent Ended{true, false};
};

// Tells Start that the new thread has recorded its id.
struct TThread::TStartSignal {
  std::mutex M;
  std::condition_variable CV;
  bool Ready = false;
};

TThread::TThread(bool CreateSuspended)
    : FCreateSuspended(CreateSuspended), FHandle(std::make_shared<THandle>()) {}

TThread::~TThread() {
  RemoveQueuedEvents(this);
  std::thread thread;
  {
    TMutexGuard lock(FStartLock);
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) {
      // Freeing itself at its end: the main thread joins it once it has returned.
      win::mainloop::ReapThread(std::move(FThread));
      return;
    }
  }
  Terminate();
  Join();
  RemoveQueuedEvents(this);  // what the thread queued on its way out
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended && !FStarted.load()) Start();
}

void TThread::Start() {
  // Both threads own the signal. It cannot be a member, as the object may be gone by the time
  // Start waits.
  auto started = std::make_shared<TStartSignal>();
  {
    // Held until FThread is assigned, so a thread that ends at once and deletes itself finds
    // FThread set in the destructor, which takes the same lock.
    TMutexGuard lock(FStartLock);
    if (FStarted.load()) throw EThread("Cannot call Start on a running or finished thread");
    FStarted.store(true);
    FThread = std::thread([this, started] { Run(started); });
  }
  // From here on the thread may already have ended and freed itself: only `started` is used.
  std::unique_lock<std::mutex> lock(started->M);
  started->CV.wait(lock, [&] { return started->Ready; });
}

void TThread::Run(std::shared_ptr<TStartSignal> Started) {
  FThreadID.store(win::GetCurrentThreadId());
  {
    std::lock_guard<std::mutex> lock(Started->M);
    Started->Ready = true;
    Started->CV.notify_all();
  }
  Started.reset();
  gCurrentThread = this;
  try {
    Execute();
  } catch (...) {
    TMutexGuard lock(FFatalLock);
    FFatalException = std::current_exception();
  }
  FFinished.store(true);
  try {
    DoTerminate();
  } catch (...) {
    TMutexGuard lock(FFatalLock);
    // An exception from Execute is kept; one from DoTerminate is stored only if Execute raised
    // none.
    if (!FFatalException) FFatalException = std::current_exception();
  }
  gCurrentThread = nullptr;
  // Copied before the delete, since FHandle goes with the object. Waiters hold their own copies
  // and still see the signal.
  std::shared_ptr<THandle> handle = FHandle;
  if (FFreeOnTerminate.load()) delete this;
  handle->Ended.SetEvent();
}

void TThread::Join() {
  std::shared_ptr<THandle> handle = FHandle;
  // The worker may be inside Synchronize, for OnTerminate for example, and needs this thread to
  // run its call. A plain wait would deadlock, so the main thread serves calls until the handle is
  // signalled.
  if (IsMainThread())
    ServiceMainThreadUntil([&] { return handle->Ended.WaitFor(0) == wrSignaled; }, win::INFINITE);
  else
    handle->Ended.WaitFor(win::INFINITE);
  TMutexGuard lock(FStartLock);
  // An earlier Join, such as WaitFor before the destructor, may have joined already, and joining
  // twice would throw.
  if (FThread.joinable()) FThread.join();
}

void TThread::Terminate() {
  FTerminated.store(true);
  TerminatedSet();
}

void TThread::TerminatedSet() {}

uint32_t TThread::WaitFor() {
  if (!FStarted.load()) throw EThread("Cannot wait for a thread that was not started");
  if (FFreeOnTerminate.load()) throw EThread("Cannot wait for a thread that frees itself");
  if (gCurrentThread == this) throw EThread("A thread cannot wait for itself");
  Join();
  return static_cast<uint32_t>(FReturnValue.load());
}

TWaitResult TThread::WaitForHandle(uint32_t ms) {
  std::shared_ptr<THandle> handle = FHandle;
  // A thread that is not started might never signal, so an endless wait is refused; a finite one
  // is still allowed.
  if (ms == win::INFINITE && !FStarted.load()) return wrError;
  return handle->Ended.WaitFor(ms);
}

std::exception_ptr TThread::GetFatalException() const {
  TMutexGuard lock(FFatalLock);
  return FFatalException;
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread* AThread, std::function<void()> Method) {
  if (!Method) return;
  if (IsMainThread()) {
    Method();
    return;
  }
  std::exception_ptr error;
  if (win::mainloop::Call(AThread, std::move(Method), error) == win::mainloop::TCallResult::Closed)
    MainThreadGone();
  if (error) std::rethrow_exception(error);
}

void TThread::Queue(TThread* AThread, std::function<void()> Method) {
  if (!Method) return;
  // On the main thread Method runs at once instead of being queued, so its exception goes straight
  // to the caller.
  if (IsMainThread()) {
    Method();
    return;
  }
  if (!win::mainloop::Post(AThread, std::move(Method))) MainThreadGone();
}

void TThread::RemoveQueuedEvents(TThread* AThread) { win::mainloop::RemovePosted(AThread); }

void TThread::NameThreadForDebugging(const std::string& Name) { win::SetThreadName(Name); }

TThread* TThread::CurrentThread() { return gCurrentThread; }

bool CheckSynchronize(int Timeout) {
  if (!IsMainThread()) throw EThread("CheckSynchronize called from a thread that is not the main thread");
  // Zero and negative timeouts both become 0; a plain cast would turn -1 into 4294967295.
  return win::mainloop::RunCalls(Timeout > 0 ? static_cast<uint32_t>(Timeout) : 0);
}

void WakeMainThread() { win::mainloop::Wake(); }

bool ServiceMainThreadUntil(const std::function<bool()>& Done, uint32_t TimeoutMs) {
  return win::mainloop::ServiceUntil(Done, TimeoutMs);
}

}  // namespace vcl
