// The draw stage of the camera's frame pipeline: the frame queues, the latency walk, the output
// steps and the fan-out to the image events and the registered consumers.
#include <algorithm>
#include <memory>

#include "camera/ZNUThreads.h"
#include "core/ZNUFuncImg.h"
#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUTypesThreads.h"
#include "platform/win/Windows.h"

namespace {

// The largest 32-bit value: Execute clamps the 64-bit ZNWait to it, so the cast to uint32_t loses
// no bits.
constexpr uint32_t kWaitWithoutLimit = 4294967295u;

template <class F>
void Guarded(F&& Fn) {
  try {
    Fn();
  } catch (...) {
    // One handler's or consumer's exception neither stops the others nor ends the output.
  }
}

}  // namespace

// Each of the three consumer lists may be null; CanOutput and DoOutputImage test for that. Run,
// not the constructor, starts the thread.
TZNDrawImage::TZNDrawImage(vcl::TObject* AOwner, TZNConsumerList* ACamViews, TZNConsumerList* ACamSenders,
                           TZNConsumerList* ACamRecorders, const vcl::TGUID& GUID)
    : TZNBaseThread(true),
      Owner(AOwner),
      CamViews(ACamViews),
      CamSenders(ACamSenders),
      CamRecorders(ACamRecorders),
      tmp(std::make_unique<TZNImageList>()),
      Images(std::make_unique<TZNImageList>()),
      FGUID(GUID),
      DrawStartTime(ZNXGetTickCount()) {
  CreateEvent(false, false);
  LastTickDraw = DrawStartTime;
}

// The thread has to end before the members go, since Execute uses the queues, the locks and the
// events until it returns.
TZNDrawImage::~TZNDrawImage() {
  TerminateAndWait();
  TZNSafeLock file(FFileSection);
  wcF.reset();
}

void TZNDrawImage::Run() {
  RefreshEvents();
  StartThread(this);
}

int64_t TZNDrawImage::GetStartTime() { return ZNXGetTickCount() - DrawStartTime; }

// Measures from the previous call, so each frame must ask exactly once. A gap above 1000 counts as
// 0: calls at 5000, 5040 and 6500 give 40 for the second and 0 for the third. The lock keeps the
// read and the update of LastTickCount together.
int64_t TZNDrawImage::GetDiffTime() {
  std::lock_guard<std::mutex> lock(FDiffLock);
  const int64_t now = ZNXGetTickCount();
  const int64_t d = now - LastTickCount.load();
  LastTickCount = now;
  return d > 1000 ? 0 : d;
}

void TZNDrawImage::LockImage() { FSection.SafeEnter(); }
void TZNDrawImage::UnlockImage() { FSection.Release(); }
void TZNDrawImage::LockDisplay() { FDisplaySection.SafeEnter(); }
// The flag is refreshed while the section is still held, so handlers changed since LockDisplay
// count in CanOutput from here on.
void TZNDrawImage::UnlockDisplay() {
  RefreshEvents();
  FDisplaySection.Release();
}

void TZNDrawImage::RefreshEvents() { FHasEvents = static_cast<bool>(OnGetImage) || static_cast<bool>(OnGetImageEx); }

bool TZNDrawImage::CanOutput() const {
  return FHasEvents.load() || (CamViews != nullptr && CamViews->Count() > 0) ||
         (CamSenders != nullptr && CamSenders->Count() > 0) || (CamRecorders != nullptr && CamRecorders->Count() > 0);
}

// The caller holds FSection, under which GetCurrentImage reads the copy. The picture is kept
// before smoothing and rotation.
void TZNDrawImage::KeepCopy(TZNXBitmap* Bitmap, double Pts) {
  if (!TmpImg) TmpImg = std::make_unique<TZNImageWrapper>();
  TmpImg->GetBitmap()->AssignZNXBitmap(Bitmap);
  TmpImgPts = Pts;
}

void TZNDrawImage::AddToBuffer(TZNXBitmap* Bitmap, double Pts) {
  if (Bitmap == nullptr || Bitmap->IsEmpty()) return;
  {
    TZNSafeLock image(FSection);
    KeepCopy(Bitmap, Pts);
    TZNHeaderPack header{};
    header.GUIDFrom = FGUID;
    const int64_t start = GetStartTime();
    const int64_t diff = GetDiffTime();
    tmp->AddImageGUID(header, 0, Bitmap, 0, static_cast<uint64_t>(start), static_cast<uint64_t>(diff),
                      Latency.load() != 0 ? 50 : 1, false, Pts);
  }
  // Signalled after FSection is released, because the woken pass takes that section first.
  SetWakeEvent();
}

// Outputs on the caller's thread. FDisplaySection keeps it apart from a pass of DoExecute, as both
// use the smoothing, rotation and sender buffers. FSection is taken only after the display section
// is released, so the two are never nested.
void TZNDrawImage::OutputImageProtected(TZNXBitmap* Bitmap, double Pts) {
  if (Bitmap == nullptr || Bitmap->IsEmpty()) return;
  {
    TZNSafeLock display(FDisplaySection);
    OutputImage(Bitmap, FGUID, 0, GetDiffTime(), Pts);
  }
  // The copy for snapshots once the consumers have the frame: it costs them no time.
  TZNSafeLock image(FSection);
  KeepCopy(Bitmap, Pts);
}

void TZNDrawImage::HandOver(TZNXBitmap* Bitmap, double Pts) {
  if (Latency.load() != 0)
    AddToBuffer(Bitmap, Pts);
  else
    OutputImageProtected(Bitmap, Pts);
}

void TZNDrawImage::Execute() {
  IsState = zntsRun;
  SetName();
  ZNWait = kWaitWithoutLimit;
  while (true) {
    if (ZNWait > 0) {
      const vcl::TWaitResult wr =
          Event->WaitFor(static_cast<uint32_t>(std::min<int64_t>(ZNWait, kWaitWithoutLimit)));
      // Reset before the pass empties the queue: a frame added later sets the event again and is
      // not missed. Resetting after the pass could erase that signal.
      Event->ResetEvent();
      if (Terminated() || (wr != vcl::wrSignaled && wr != vcl::wrTimeout)) break;
    } else {
      Event->ResetEvent();
      if (Terminated()) break;
    }
    try {
      DoExecute();
    } catch (...) {
      // A pass that failed (out of memory) drops its frames; the stage goes on.
      ZNWait = kWaitWithoutLimit;
      // Guarded because an exception leaving this handler would end the thread's loop.
      Guarded([this] { Images->ClearAllData(0, 0); });
    }
  }
  IsState = zntsFinish;
}

void TZNDrawImage::DoExecute() {
  if (FStopping.load()) {
    // ZNWait may still be 0 here, and without the sleep the loop would spin until StopThread is
    // through.
    win::Sleep(50);
    return;
  }
  // An earlier stop or abort may have left the event set, which would cut the next pacing wait
  // short.
  FPaceEvent.ResetEvent();
  const int32_t latency = Latency.load();
  // 1. The frames handed in move to the frames of this pass (the queue already holds at most what
  //    a pass may take, so the items themselves move).
  {
    TZNSafeLock image(FSection);
    tmp->Lock();
    Images->Lock();
    for (std::unique_ptr<TZNImageItem>& item : tmp->List) Images->List.push_back(std::move(item));
    tmp->List.clear();
    Images->Unlock();
    tmp->Unlock();
  }
  // 2. Choose and output.
  {
    TZNSafeLock display(FDisplaySection);
    TZNImageList::TGuard images(*Images);
    const size_t n = Images->List.size();
    size_t first = 0;
    // Walks from the newest frame back until the intervals exceed the latency; older frames are
    // dropped. With latency 100 and five frames 40 apart, the sums are 40, 80 and 120, so first is
    // 2 and the last three go out. With latency 0 all go out.
    if (latency > 0 && n > 0) {
      int64_t sum = 0;
      first = n - 1;
      for (size_t i = n; i-- > 0;) {
        first = i;
        const int64_t diff = Images->List[i]->DiffTime;
        // A 0 marks a long gap (see GetDiffTime) or two frames in one tick; output starts with
        // this frame, not after it.
        if (diff == 0) break;
        sum += diff;
        if (sum > latency) break;
      }
    }
    for (size_t i = first; i < n; ++i) {
      if (Terminated() || FStopping.load()) break;
      TZNImageItem* item = Images->List[i].get();
      OutputImage(item->Image.get(), item->HeaderPack.GUIDFrom, item->VideoIndex, item->DiffTime, item->Pts);
    }
    // 3. The next wait.
    if (Images->List.empty()) {
      ZNWait = kWaitWithoutLimit;
    } else {
      // Stands when the frame has no record: the next pass runs at once and, if nothing new came,
      // waits without limit.
      ZNWait = 0;
      const TZNImageItem* item = Images->List.front().get();
      if (TZNGUIDInfoItemRef record = GetGUIDInfo(item->HeaderPack.GUIDFrom)) {
        // The oldest frame of the pass, even a dropped one, sets the wait. With ReceiveTime 10000,
        // item start 540 and record start 500, due is 10040; at clock 10100 with latency 100 the
        // limit is 10000, so the wait is 40.
        const int64_t due = record->ReceiveTime.load() + item->StartTime - record->StartTime.load();
        const int64_t limit = ZNXGetTickCount() - latency;
        ZNWait = due > limit ? due - limit : 0;
      }
    }
    // 4. The frames of this pass go.
    Images->ClearAllData(0, 0);
  }
}

// The caller holds FDisplaySection. Motion detection and the file get the smoothed, turned picture
// before the pacing wait, so only the consumers are delayed.
void TZNDrawImage::OutputImage(TZNXBitmap* Bitmap, const vcl::TGUID& GUID, uint16_t VideoIndex, int64_t DiffTime,
                               double Pts) {
  if (Bitmap == nullptr || Bitmap->IsEmpty()) return;
  TZNXBitmap* frame = Bitmap;
  // Smoothing: the accumulator takes the frame and holds the smoothed picture.
  if (SmoothImage.load()) {
    if (!SmoothImg) SmoothImg = std::make_unique<TZNImageWrapper>();
    TZNXBitmap* smooth = SmoothImg->GetBitmap();
    smooth->SetSmoothImage(true);
    smooth->AssignZNXBitmap(frame);
    frame = smooth;
  } else if (SmoothImg) {
    SmoothImg->GetBitmap()->SetSmoothImage(false);
  }
  // Rotation, into a buffer of the stage's own.
  const TZNRotation rotation = Rotation.load();
  if (rotation != znrNone) {
    if (!FRotated) FRotated = std::make_unique<TZNXBitmap>();
    // Turning a copy leaves the caller's bitmap and the smoothing accumulator in their own
    // orientation, which the next frame needs.
    FRotated->AssignZNXBitmap(frame);
    RotateImg(FRotated.get(), rotation);
    frame = FRotated.get();
  }
  Guarded([&] { DetectMotion(frame); });
  WriteToFile(frame);
  // Pacing: half the frame's own interval, only with a latency.
  const int64_t now = ZNXGetTickCount();
  const int64_t elapsed = now - LastTickDraw;
  // With DiffTime 100 and 20 elapsed the wait is 30; with 40 and 15 it is 5, too short to bother
  // with.
  const int64_t wait = DiffTime / 2 - elapsed;
  if (wait > 10 && elapsed < DiffTime && Latency.load() > 0) {
    ZNUThreads::WaitUntilClock(now + wait, FPaceEvent, [this] { return Terminated() || FStopping.load(); });
  }
  // Takes the time before the pause, so the pause counts as elapsed for the next frame.
  LastTickDraw = now;
  FrameIndex.fetch_add(1);
  LastFrameTickCount = ZNXGetTickCount();
  DoOutputImage(frame, GUID, Pts, VideoIndex);
}

void TZNDrawImage::DetectMotion(TZNXBitmap* Frame) {
  if (FMDP == nullptr || !OnGetRegions) return;
  TZNGlobalMotionDetectorProperties* properties = FMDP->GetMotionDetectorProperties();
  if (properties == nullptr) return;
  TZNMotionDetector* detector = properties->GetMotionDetector();
  if (detector == nullptr) return;
  // The exchange takes and clears the request in one step, so one made during detection stays for
  // the next frame.
  detector->NeedResizeArea = properties->NeedResizeArea.exchange(false);
  detector->DetectAndUpdateReference(Frame, properties->GetTestMode());
  OnGetRegions(Owner, Frame, detector);
}

void TZNDrawImage::WriteToFile(TZNXBitmap* Frame) {
  if (!wcF) return;
  TZNSafeLock file(FFileSection);
  if (!wcF) return;
  Guarded([&] { SaveToStreamMJPEG_(wcF.get(), Frame); });
}

// Handlers, viewers and recorders get Frame itself, often a buffer the next frame overwrites, so
// it must not be kept after the call.
void TZNDrawImage::DoOutputImage(TZNXBitmap* Frame, const vcl::TGUID& GUID, double Pts, uint16_t VideoIndex) {
  if (OnGetImage) Guarded([&] { OnGetImage(Owner, Frame); });
  if (OnGetImageEx) Guarded([&] { OnGetImageEx(Owner, Frame, Pts); });
  if (CamViews != nullptr) {
    CamViews->Deliver<IZNCamViewer>([&](IZNCamViewer* view) {
      if (!view->GetFullScreen()) view->ViewerGetImageBMP(Owner, Frame, GUID, VideoIndex, true);
    });
  }
  if (CamSenders != nullptr) {
    // Every sender gets a fresh copy: a sender may convert the frame it is lent.
    CamSenders->Deliver<TCustomZNSender>([&](TCustomZNSender* sender) {
      if (!SenderImg) SenderImg = std::make_unique<TZNImageWrapper>();
      SenderImg->GetBitmap()->AssignZNXBitmap(Frame);
      sender->SenderGetImage(Owner, SenderImg.get(), GUID, VideoIndex);
    });
  }
  if (CamRecorders != nullptr) {
    CamRecorders->Deliver<IZNCamRecorder>(
        [&](IZNCamRecorder* recorder) { recorder->RecorderGetImage(Owner, Frame, GUID, VideoIndex); });
  }
}

// While a stream is open a new name is only stored; to change files, call with AToFile false
// first.
void TZNDrawImage::SetFileInfo(const std::string& AFileName, bool AToFile) {
  TZNSafeLock file(FFileSection);
  FileName = AFileName;
  ToFile = AToFile;
  if (!AToFile) {
    wcF.reset();
  } else if (!wcF) {
    wcF = std::make_unique<vcl::TFileStream>(AFileName, vcl::fmCreate);
  }
}

// The caller owns the bitmap, which is null when no frame was kept. Rotation is applied here
// because KeepCopy stores the unturned picture.
void TZNDrawImage::GetCurrentImage(vcl::TBitmap*& Bitmap, double& Pts) {
  Bitmap = nullptr;
  TZNSafeLock image(FSection);
  Pts = TmpImgPts;
  if (!TmpImg || TmpImg->GetBitmap()->IsEmpty()) return;
  TZNXBitmap turned(TmpImg->GetBitmap());
  RotateImg(&turned, Rotation.load());
  auto bitmap = std::make_unique<vcl::TBitmap>();
  bitmap->Assign(&turned);
  Bitmap = bitmap.release();
}

void TZNDrawImage::GetSnapShot(TZNImageWrapper*& Image, double& Pts) {
  Image = nullptr;
  vcl::TBitmap* bitmap = nullptr;
  GetCurrentImage(bitmap, Pts);
  if (bitmap == nullptr) return;
  std::unique_ptr<vcl::TBitmap> owned(bitmap);
  auto wrapper = std::make_unique<TZNImageWrapper>();
  wrapper->GetBitmap()->AssignBitmap(bitmap, false, false);
  Image = wrapper.release();
}

void TZNDrawImage::Clear() {
  {
    TZNSafeLock image(FSection);
    tmp->ClearAllData(0, 0);
  }
  TZNSafeLock display(FDisplaySection);
  Images->ClearAllData(0, 0);
}

// The thread may be sleeping in the pacing wait or in Execute's wait, so both events are set.
void TZNDrawImage::Abort() {
  TZNBaseThread::Abort();
  FPaceEvent.SetEvent();
  SetWakeEvent();
}

void TZNDrawImage::StopThread() {
  // Set before Clear, which needs FDisplaySection: a running pass then leaves its loop at the next
  // frame and releases it.
  FStopping = true;
  FPaceEvent.SetEvent();
  Clear();
  Abort();
  FStopping = false;
}
