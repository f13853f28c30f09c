#include "core/ZNUThreadBase.h"

#include "platform/vcl/System.h"
#include "platform/win/Windows.h"

namespace {
uint32_t Milliseconds(int32_t ms) { return ms > 0 ? static_cast<uint32_t>(ms) : 0; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNBaseThread

TZNBaseThread::TZNBaseThread(bool CreateSuspended) : vcl::TThread(CreateSuspended) {}

TZNBaseThread::~TZNBaseThread() {
  TerminateAndWait();
  FAlive->store(false);
  Event = nullptr;
}

void TZNBaseThread::CreateEvent(bool ManualReset, bool InitialState) {
  FEvent = std::make_unique<vcl::TEvent>(ManualReset, InitialState);
  Event = FEvent.get();
}

void TZNBaseThread::SetWakeEvent() {
  if (Event) Event->SetEvent();
}

void TZNBaseThread::TerminatedSet() { SetWakeEvent(); }

void TZNBaseThread::DoTerminate() {
  vcl::TThread::DoTerminate();
  // Whoever is stopping this thread from outside finishes before the thread may free itself.
  std::lock_guard<std::recursive_mutex> lock(FStopLock);
}

void TZNBaseThread::Abort() { Terminate(); }

void TZNBaseThread::StopThread() {}

void TZNBaseThread::StopAndAbortHoldingIt() {
  std::lock_guard<std::recursive_mutex> lock(FStopLock);
  StopThread();
  Abort();
}

void TZNBaseThread::TerminateAndWait() {
  if (Suspended() || GetThreadID() == win::GetCurrentThreadId()) return;
  SetFreeOnTerminate(false);
  Terminate();
  if (WaitForHandle(0) == vcl::wrSignaled) return;
  if (vcl::IsMainThread())
    vcl::ServiceMainThreadUntil([this] { return WaitForHandle(0) == vcl::wrSignaled; }, win::INFINITE);
  else
    WaitForHandle(win::INFINITE);
}

void TZNBaseThread::WaitFinishWhile(const std::function<bool()>& HoldsThis, int32_t ms, bool DoAbort) {
  SetFreeOnTerminate(false);
  if (IsState.load() == zntsNotInit && Suspended()) {
    // Never started: only its end runs.
    IsState.store(zntsFinish);
    DoTerminate();
    return;
  }
  if (DoAbort) {
    StopThread();
    Abort();
  }
  const auto ended = [this] { return WaitForHandle(0) != vcl::wrTimeout; };
  for (;;) {
    if (!HoldsThis() || IsFinished()) return;
    SetWakeEvent();
    if (WaitForHandle(100) != vcl::wrTimeout) return;
    ZNUThreadBase::WaitUntil(ms, [&] { return !HoldsThis() || IsFinished() || ended(); });
  }
}

bool TZNBaseThread::OnlyWaitFinish(int32_t ms) {
  if (IsState.load() == zntsNotInit && Suspended()) {
    IsState.store(zntsFinish);
    DoTerminate();
    return true;
  }
  if (IsFinished()) return true;
  SetWakeEvent();
  if (WaitForHandle(1000) == vcl::wrTimeout)
    ZNUThreadBase::WaitUntil(ms, [this] { return IsFinished() || WaitForHandle(0) != vcl::wrTimeout; });
  return IsFinished();
}

void TZNBaseThread::StartAndFinish() {
  // Held so that a thread that frees itself is not freed before the wake-up below.
  std::lock_guard<std::recursive_mutex> lock(FStopLock);
  if (IsState.load() == zntsNotInit) StartThread(this);
  Terminate();
  SetWakeEvent();
}

void TZNBaseThread::SetName() {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(FNameLock);
    FThreadName = ClassName();
    name = FThreadName;
  }
  try {
    vcl::TThread::NameThreadForDebugging(name);
  } catch (...) {
    // Naming is for debuggers only; it never fails a thread.
  }
}

std::string TZNBaseThread::GetThreadName() const {
  std::lock_guard<std::mutex> lock(FNameLock);
  return FThreadName;
}

// ---------------------------------------------------------------------------------------------
// Free routines

void StartThread(vcl::TThread* Thread) {
  if (Thread == nullptr || !Thread->Suspended()) return;
  if (auto* base = dynamic_cast<TZNBaseThread*>(Thread)) {
    TZNThreadState expected = zntsNotInit;
    base->IsState.compare_exchange_strong(expected, zntsBeforeRun);
  }
  Thread->Start();
}

void ZNXWait(int32_t ms) {
  if (vcl::IsMainThread())
    vcl::ServiceMainThreadUntil([] { return false; }, Milliseconds(ms));
  else
    win::Sleep(Milliseconds(ms));
}

bool ZNUThreadBase::WaitUntil(int32_t ms, const std::function<bool()>& Done) {
  return vcl::ServiceMainThreadUntil(Done, Milliseconds(ms));
}

// ---------------------------------------------------------------------------------------------
// TZNCriticalSection

void TZNCriticalSection::SafeEnter() {
  if (!vcl::IsMainThread()) {
    Acquire();
    return;
  }
  if (TryEnter()) return;
  // A worker holds the lock and may be waiting for the main thread: keep servicing it; the
  // release of the lock wakes this wait.
  vcl::ServiceMainThreadUntil([this] { return TryEnter(); }, win::INFINITE);
}
