/*
 * Pairs a first-in, first-out store of picture copies with a thread that shows them when the
 * engine says they are due. Producers add under a lock and wake the thread; Execute pops a
 * picture, asks the engine for its delay and whether to drop it, waits, then presents it.
 * Terminate raises both events, so neither the wait for a picture nor the wait for its time can
 * hold the thread.
 */
#include "engines/ZNUFFmpegQueues.h"

#include <algorithm>
#include <cmath>

#include "engines/ZNUFFMPEGObject.h"

// ---------------------------------------------------------------------------------------------
// Collection
// ---------------------------------------------------------------------------------------------

void TZNFFmpegBitmapCollection::AddBitmap(TZNXBitmap* Bitmap, double Pts) {
  // The copy is made before Add, so a copy that throws leaves no item without a picture in the
  // collection.
  auto copy = std::make_unique<TZNXBitmap>();
  copy->AssignZNXBitmap(Bitmap);
  auto* item = static_cast<TZNFFmpegBitmapItem*>(Add());
  item->FBitmap = std::move(copy);
  item->FPts = Pts;
}

bool TZNFFmpegBitmapCollection::PopBitmap(std::unique_ptr<TZNXBitmap>& Bitmap, double& Pts) {
  if (Count() == 0) return false;
  auto* item = static_cast<TZNFFmpegBitmapItem*>(GetItem(0));
  // Moved out before Delete, which destroys the item and whatever it still owns.
  Bitmap = std::move(item->FBitmap);
  Pts = item->FPts;
  Delete(0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Thread
// ---------------------------------------------------------------------------------------------

TZNFFmpegBitmapQueueThread::TZNFFmpegBitmapQueueThread(TZNXFFMPEG* Owner, vcl::TEvent* EndEvent)
    : vcl::TThread(true), FOwner(Owner), FEndEvent(EndEvent) {}

TZNFFmpegBitmapQueueThread::~TZNFFmpegBitmapQueueThread() {
  // Execute uses this class's members: stop it before they go.
  Terminate();
  if (!Suspended()) WaitFor();
}

void TZNFFmpegBitmapQueueThread::AddBitmap(TZNXBitmap* Bitmap, double Pts) {
  {
    vcl::TCriticalSectionGuard guard(FBitmapsCriticalSection);
    FBitmaps.AddBitmap(Bitmap, Pts);
  }
  ++FPending;
  FNewBitmapEvent.SetEvent();
}

bool TZNFFmpegBitmapQueueThread::PopBitmap(std::unique_ptr<TZNXBitmap>& Bitmap, double& Pts) {
  vcl::TCriticalSectionGuard guard(FBitmapsCriticalSection);
  return FBitmaps.PopBitmap(Bitmap, Pts);
}

bool TZNFFmpegBitmapQueueThread::IsFull() {
  vcl::TCriticalSectionGuard guard(FBitmapsCriticalSection);
  return FBitmaps.Count() >= kMaxQueued;
}

void TZNFFmpegBitmapQueueThread::SetName() { vcl::TThread::NameThreadForDebugging(FThreadName); }

void TZNFFmpegBitmapQueueThread::TerminatedSet() {
  FStopEvent.SetEvent();
  FNewBitmapEvent.SetEvent();
}

void TZNFFmpegBitmapQueueThread::Execute() {
  // The engine waits for this event when it closes the play, however the loop ends.
  struct TSignalEnd {
    vcl::TEvent* Event;
    ~TSignalEnd() { Event->SetEvent(); }
  } signalEnd{FEndEvent};
  SetName();
  bool first = true;
  while (!Terminated()) {
    std::unique_ptr<TZNXBitmap> bitmap;
    double pts = 0;
    if (!PopBitmap(bitmap, pts)) {
      // The auto-reset event keeps a signal set between the failed pop and this wait. Several adds
      // can merge into one signal, so the loop pops until the queue is empty before it waits
      // again.
      FNewBitmapEvent.WaitFor();
      continue;
    }
    // Lowers the count on each way out of this pass: shown, dropped or terminated.
    struct TDone {
      std::atomic<int32_t>& Pending;
      ~TDone() { --Pending; }
    } done{FPending};
    if (Terminated()) break;
    double delay = FOwner->ComputeVideoFrameDelay(pts);
    const bool drop = FOwner->ShouldDropFrame(delay, first);
    if (FOwner->DoOnDropFrame(drop)) continue;
    // Whole milliseconds: 0.0402 s gives 40.7, rounded to 41.
    const double delayMs = std::nearbyint(delay * 1000.0 + 0.5);
    // A long wait for the picture's time ends at once when the thread is stopped.
    if (delayMs > 1) FStopEvent.WaitFor(static_cast<uint32_t>(std::min(delayMs, 4.0e9)));
    if (Terminated()) break;
    // A handler's failure costs its picture, not the presentation of the rest.
    try {
      FOwner->PresentFrame(bitmap.get(), pts);
    } catch (...) {
    }
    // Dropped pictures skip this line, so first stays true until one has gone to PresentFrame.
    first = false;
  }
}
