/*
 * Carries worker threads through start, waiting, stopping and freeing, and builds error-reporting,
 * video-announcing and byte-pipe workers on top. A stopper terminates the thread, sets its wake
 * event and polls state and handle, while the worker leaves its loop and stores zntsFinish before
 * OnTerminate runs. Open-ended waits on the main thread go through vcl::ServiceMainThreadUntil,
 * because the worker may be blocked in Synchronize. In the byte pipe, producers fill tmp under
 * Section and the worker delivers from Data under AccessSection.
 */
#include "core/ZNUThreadBase.h"

#include "platform/vcl/System.h"
#include "platform/win/Windows.h"

namespace {
// Clamps negatives to 0: cast directly, -1 would become 4294967295, which is win::INFINITE.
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
  // A never-started thread has no end to wait for, and a thread that frees itself runs its
  // destructor here and would wait for itself forever.
  if (Suspended() || GetThreadID() == win::GetCurrentThreadId()) return;
  // Cleared before Terminate, or the thread could end and free itself while this caller is still
  // waiting on it.
  SetFreeOnTerminate(false);
  Terminate();
  WaitForEnd();
}

void TZNBaseThread::WaitForEnd() {
  if (Suspended() || GetThreadID() == win::GetCurrentThreadId()) return;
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
    // Asked before any member is read, here and in the pause below, because a handler serviced
    // meanwhile may have cleared the variable and freed the thread.
    if (!HoldsThis()) return;
    if (IsFinished()) {
      // Its body is done; what is left is its end (OnTerminate). The caller frees the thread next,
      // which must not overlap with that.
      WaitForEnd();
      return;
    }
    // Repeated each round because one wait uses up an auto-reset signal; with ms = 1000 a round
    // lasts up to about 1100 ms.
    SetWakeEvent();
    if (WaitForHandle(100) != vcl::wrTimeout) return;
    ZNUThreadBase::WaitUntil(ms, [&] { return !HoldsThis() || IsFinished() || ended(); });
  }
}

// Does not terminate the thread, so a worker that nobody stopped yields false after about 1000 +
// ms milliseconds. True means that the body has reached zntsFinish; OnTerminate may still be
// pending.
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
    vcl::TMutexGuard lock(FNameLock);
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
  vcl::TMutexGuard lock(FNameLock);
  return FThreadName;
}

// ---------------------------------------------------------------------------------------------
// Free routines

void StartThread(vcl::TThread* Thread) {
  if (Thread == nullptr || !Thread->Suspended()) return;
  if (auto* base = dynamic_cast<TZNBaseThread*>(Thread)) {
    // The exchange leaves any state other than zntsNotInit alone, and precedes Start so that the
    // body's own zntsRun comes after it.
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
  // A lock that is free or already held by this thread is entered without running handlers. In the
  // wait below, the successful TryEnter is itself the acquisition.
  if (TryEnter()) return;
  // A worker holds the lock and may be waiting for the main thread: keep servicing it; the
  // release of the lock wakes this wait.
  vcl::ServiceMainThreadUntil([this] { return TryEnter(); }, win::INFINITE);
}

// ---------------------------------------------------------------------------------------------
// TZNBaseThreadWithErrorHandling

TZNBaseThreadWithErrorHandling::TZNBaseThreadWithErrorHandling(bool CreateSuspended, vcl::TObject* Owner)
    : TZNBaseThread(CreateSuspended), FZNCamera(Owner) {}

bool TZNBaseThreadWithErrorHandling::DoErrorEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical) {
  auto* owner = dynamic_cast<IZNThreadErrorOwner*>(FZNCamera);
  if (owner == nullptr) return IsCritical;
  TZNCamErrorEvent onError = owner->GetOnError();
  if (!onError) return IsCritical;
  const std::string format = GetErrorCodeString(Code);
  std::string text;
  try {
    text = vcl::Format(format, Args);
  } catch (const vcl::Exception&) {
    // A text whose arguments do not fit is reported as it stands: a worker never raises here.
    text = format;
  }
  // Code 3 from a worker with base 4000 arrives as 4003. The handler may change this local copy,
  // but the OR below keeps a critical error critical.
  bool critical = IsCritical;
  onError(FZNCamera, zncesWebCamera, GetErrorCodeBaseValue() + Code, text, critical);
  return IsCritical || critical;
}

bool TZNBaseThreadWithErrorHandling::DoError(int32_t Code, bool IsCritical) { return DoErrorEx(Code, {}, IsCritical); }

// The handler runs before the code is stored, so it still sees the previous FErrCode. An error
// made critical by the handler alone returns true but leaves FErrCode unchanged.
bool TZNBaseThreadWithErrorHandling::DoErrorSetCode(int32_t Code, bool IsCritical) {
  const bool result = DoError(Code, IsCritical);
  if (IsCritical) FErrCode.store(GetErrorCodeBaseValue() + Code);
  return result;
}

bool TZNBaseThreadWithErrorHandling::DoErrorSetCodeEx(int32_t Code, vcl::TVarRecs Args, bool IsCritical) {
  const bool result = DoErrorEx(Code, Args, IsCritical);
  if (IsCritical) FErrCode.store(GetErrorCodeBaseValue() + Code);
  return result;
}

// ---------------------------------------------------------------------------------------------
// TZNBaseThreadDeviceVideoStreamSource

void TZNBaseThreadDeviceVideoStreamSource::DoOnVideoStart() {
  if (FOnVideoStart) FOnVideoStart(FZNCamera);
}

void TZNBaseThreadDeviceVideoStreamSource::DoOnStartVideoStream() {
  if (FOnStartVideoStream) FOnStartVideoStream(FZNCamera);
}

void TZNBaseThreadDeviceVideoStreamSource::DoOnEndVideoStream() {
  if (FOnEndVideoStream) FOnEndVideoStream(FZNCamera, FErrCode.load());
}

void TZNBaseThreadDeviceVideoStreamSource::DoViewerBeginVideoStream() {
  if (auto* owner = dynamic_cast<IZNVideoStreamOwner*>(FZNCamera)) owner->CallBeginVideoStream();
}

void TZNBaseThreadDeviceVideoStreamSource::DoViewerDoneVideoStream() {
  if (auto* owner = dynamic_cast<IZNVideoStreamOwner*>(FZNCamera)) owner->CallDoneVideoStream(FErrCode.load());
}

void TZNBaseThreadDeviceVideoStreamSource::DoOnStartVideoStream_Sync() {
  if (FOnStartVideoStream) Synchronize([this] { DoOnStartVideoStream(); });
}

// Synchronize returns after its call has run, so the owner's handler finishes before the viewers
// are told.
void TZNBaseThreadDeviceVideoStreamSource::DoWhenVideoStarts_Sync() {
  if (FOnVideoStart) Synchronize([this] { DoOnVideoStart(); });
  Synchronize([this] { DoViewerBeginVideoStream(); });
}

// Both calls read FErrCode when they run, so a worker stores its critical error before announcing
// the end; otherwise the status is 0.
void TZNBaseThreadDeviceVideoStreamSource::DoWhenVideoEnds_Sync() {
  if (FOnEndVideoStream) Synchronize([this] { DoOnEndVideoStream(); });
  Synchronize([this] { DoViewerDoneVideoStream(); });
}

// ---------------------------------------------------------------------------------------------
// TZNDataThread

namespace {
constexpr int64_t kPendingLimit = 0x80000;
}

TZNDataThread::TZNDataThread(bool CreateSuspended) : TZNBaseThread(CreateSuspended) { CreateEvent(false, false); }

TZNDataThread::~TZNDataThread() {
  TerminateAndWait();
  OnGetData = nullptr;
}

void TZNDataThread::Run() { StartThread(this); }

void TZNDataThread::CopyFrom(vcl::TStream* Stream, int32_t Count) {
  if (Stream == nullptr) return;
  {
    vcl::TCriticalSectionGuard guard(Section);
    // Tested under Section, which Clear also takes: Abort terminates first and clears second, so
    // an append either sees the termination or has its bytes removed.
    if (Terminated()) return;
    tmp.Seek(0, vcl::soEnd);
    if (Count == 0) {
      Stream->SetPosition(0);
      tmp.CopyFrom(Stream, 0);
    } else if (Count > 0) {
      const int64_t available = Stream->GetSize() - Stream->GetPosition();
      const int64_t count = std::min<int64_t>(Count, available);
      // A computed 0 must not reach CopyFrom, where 0 means the whole stream. With size 100,
      // position 90 and Count 50, 10 bytes are copied; at position 100, none.
      if (count > 0) tmp.CopyFrom(Stream, count);
    }
  }
  SetWakeEvent();
}

void TZNDataThread::CopyFromBuffer(const void* Buffer, int32_t Count) {
  {
    vcl::TCriticalSectionGuard guard(Section);
    if (!Terminated() && Count > 0 && Buffer != nullptr) {
      tmp.Seek(0, vcl::soEnd);
      tmp.WriteBuffer(Buffer, Count);
    }
  }
  SetWakeEvent();
}

void TZNDataThread::Clear() {
  {
    vcl::TCriticalSectionGuard guard(Section);
    tmp.Clear();
  }
  // Signalled before waiting for AccessSection, so held-up producers go on during a long delivery.
  // Section is already released: Execute takes AccessSection first, and the reverse nesting could
  // deadlock.
  FDrained.SetEvent();
  TZNSafeLock access(AccessSection);
  Data.Clear();
}

void TZNDataThread::Abort() {
  TZNBaseThread::Abort();
  Clear();
  SetWakeEvent();
}

void TZNDataThread::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  FDrained.SetEvent();
}

bool TZNDataThread::IsCheckData() {
  for (;;) {
    // Reset before the size is read, so a drain just after the check leaves the event set and the
    // wait returns at once. The limit is soft: exactly 524288 pending bytes pass, and the caller's
    // next append goes beyond it.
    FDrained.ResetEvent();
    {
      vcl::TCriticalSectionGuard guard(Section);
      if (tmp.GetSize() <= kPendingLimit) return false;
    }
    if (Terminated()) return false;
    FDrained.WaitFor(100);
  }
}

int32_t TZNDataThread::GetDataSize() { return FDeliverySize.load(); }

void TZNDataThread::Execute() {
  IsState.store(zntsRun);
  SetName();
  for (;;) {
    const bool signalled = Event->WaitFor(win::INFINITE) == vcl::wrSignaled;
    if (Terminated()) break;
    if (signalled) {
      // Held through the callback, so Clear waits for the delivery; Section covers just the move,
      // so producers can append meanwhile.
      vcl::TCriticalSectionGuard access(AccessSection);
      {
        vcl::TCriticalSectionGuard guard(Section);
        if (tmp.GetSize() > 0) {
          Data.WriteBuffer(tmp.Memory(), tmp.GetSize());
          tmp.SetSize(0);
        }
        // Reset under Section, while producers signal after leaving it: bytes appended later bring
        // their own signal, and a late one for bytes already taken costs an empty round. A
        // Terminate wake lost here is caught by the loop's last test.
        Event->ResetEvent();
      }
      FDrained.SetEvent();
      const int64_t size = Data.GetSize();
      if (OnGetData && size > 0) {
        FDeliverySize.store(static_cast<int32_t>(size));
        try {
          OnGetData(this, &Data, static_cast<int32_t>(size));
        } catch (...) {
          // The callback's failure costs its batch, not the worker.
        }
        FDeliverySize.store(0);
      }
      // Emptied after each delivery, so the callback has to copy whatever it wants to keep.
      Data.SetSize(0);
    }
    if (!signalled || Terminated()) break;
  }
  IsState.store(zntsFinish);
}
