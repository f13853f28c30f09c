#include "core/ZNUCustomBase.h"

#include <cmath>
#include <limits>

#include "core/ZNUBitmap.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

TZNCustomBase::TZNCustomBase(bool CreateSuspended, const std::string& /*Alias*/, vcl::TObject* /*Camera*/)
    : TZNBaseThread(CreateSuspended), Frame(std::make_unique<TZNXBitmap>()) {
  CreateEvent(false, false);
}

TZNCustomBase::~TZNCustomBase() {
  FStartVideoStream = nullptr;
  FEndVideoStream = nullptr;
  FBeginDoneVideo = nullptr;
  FVideoDeviceIndex.store(-1);
  // The clock is stopped before anything it waits on or uses goes.
  TerminateAndWait();
}

// ---------------------------------------------------------------------------------------------
// The clock

void TZNCustomBase::Execute() {
  IsState.store(zntsRun);
  struct TFinish {
    TZNCustomBase* Thread;
    ~TFinish() { Thread->IsState.store(zntsFinish); }
  } finish{this};

  int64_t wait = Interval.load();
  int64_t due = ZNXGetTickCount() + wait;  // when the next frame falls due
  for (;;) {
    const vcl::TWaitResult result = Event->WaitFor(static_cast<uint32_t>(wait));
    if (Terminated()) break;
    const bool woken = result == vcl::wrSignaled || result == vcl::wrTimeout;
    // A wake-up ahead of time (the clock woken, or its period changed) counts from now.
    const int64_t start = ZNXGetTickCount();
    if (result == vcl::wrSignaled || start < due) due = start;
    if (woken) {
      Tick();
      Event->ResetEvent();
    }
    // Frames fall due at whole periods, so neither the time a frame takes nor a late wake-up on a
    // busy machine slows the rate; a clock more than a period behind counts its periods from now
    // instead of catching up with a burst. The wait is at least 1 ms, so a slow frame never makes
    // the clock spin.
    const int64_t now = ZNXGetTickCount();
    const int64_t interval = Interval.load();
    due += interval;
    if (due < now - interval) due = now;
    wait = due - now;
    if (wait < 2) wait = 1;
    if (!woken || vStop.load() || Terminated()) break;
  }
}

void TZNCustomBase::Tick() {
  const uint64_t stops = FStopCount.load();
  if (!vPlay.load() || vStop.load() || FAborting.load()) return;
  FFrameStopCount = stops;
  FInFrame = true;
  struct TLeave {
    bool& InFrame;
    ~TLeave() { InFrame = false; }
  } leave{FInFrame};
  NextFrame();
}

void TZNCustomBase::RunVideo() {
  vPlay.store(true);
  SetWakeEvent();
}

void TZNCustomBase::StopVideo() {
  // A frame step that saw a Stop running asks for the end of the loop; that Stop only pauses.
  if (vcl::TThread::CurrentThread() == this && FInFrame && FStopCount.load() != FFrameStopCount) return;
  vStop.store(true);
  vPlay.store(false);
  SetWakeEvent();
}

// ---------------------------------------------------------------------------------------------
// Playing

bool TZNCustomBase::IsVideoPlaying() { return isStartVideo.load(); }

void TZNCustomBase::PlayVideoStream() {
  if (!FAborting.load() && !isStartVideo.load()) {
    if (FBeginDoneVideo) BeginDoneVideo();
    if (FStartVideoStream) Synchronize([this] { StartVideoStream(); });
    if (auto* owner = dynamic_cast<IZNVideoStreamOwner*>(ZNCamera)) owner->CallBeginVideoStream();
    RunVideo();
  } else if (auto* owner = dynamic_cast<IZNFrameClockOwner*>(ZNCamera)) {
    owner->CallClearLastFrame();
  }
}

void TZNCustomBase::Stop() {
  if (FAborting.load()) return;
  // Counted before FAborting shows, so a frame step that sees FAborting also sees the count move.
  FStopCount.fetch_add(1);
  FAborting.store(true);
  if (isStartVideo.load()) {
    StopVideo();
    if (FEndVideoStream) EndVideoStream();
    if (auto* owner = dynamic_cast<IZNVideoStreamOwner*>(ZNCamera)) owner->CallDoneVideoStream(0);
  }
  vPlay.store(false);
  FAborting.store(false);
}

void TZNCustomBase::BeginDoneVideo() {
  if (FBeginDoneVideo) FBeginDoneVideo(ZNCamera);
}

void TZNCustomBase::StartVideoStream() {
  if (FStartVideoStream) FStartVideoStream(ZNCamera);
}

void TZNCustomBase::EndVideoStream() {
  if (FEndVideoStream) FEndVideoStream(ZNCamera, 0);
}

// ---------------------------------------------------------------------------------------------
// Settings

bool TZNCustomBase::GetFlipHorizontally() { return (Flip.load() & 1) != 0; }

bool TZNCustomBase::GetFlipVertically() { return (Flip.load() & 2) != 0; }

void TZNCustomBase::SetFlipHorizontally(bool Value) { SetFlipHorizontallyFlipVertically(Value, GetFlipVertically()); }

void TZNCustomBase::SetFlipVertically(bool Value) { SetFlipHorizontallyFlipVertically(GetFlipHorizontally(), Value); }

bool TZNCustomBase::SetFlipHorizontallyFlipVertically(bool H, bool V) {
  Flip.store((H ? 1 : 0) | (V ? 2 : 0));
  return true;
}

void TZNCustomBase::SetBrightness(int32_t Value) { FBrightness.store(Value); }

void TZNCustomBase::SetContrast(int32_t Value) { FContrast.store(Value); }

void TZNCustomBase::SetFramePerSec(double Value) {
  // A rate that is not above 0 gives the floor (written so that a NaN does too).
  double interval = Value > 0 ? std::nearbyint(1000.0 / Value) : 1.0;
  if (!(interval >= 1.0)) interval = 1.0;
  if (interval > static_cast<double>(std::numeric_limits<int32_t>::max()))
    interval = static_cast<double>(std::numeric_limits<int32_t>::max());
  Interval.store(static_cast<int32_t>(interval));
}

void TZNCustomBase::SetZoomPercent(int32_t Value) {
  if (Value >= 1 && Value <= 10000) FZoomPercent.store(Value);
}
