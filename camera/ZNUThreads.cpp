// The intake and the decoder of the camera's frame pipeline.
#include "camera/ZNUThreads.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUImg.h"
#include "platform/win/Windows.h"

namespace ZNUThreads {

// Two workers in sequence turn stream bytes into images. The intake stages a producer's bytes or a
// raw bitmap, and its thread passes them to the decoder's own staging buffer. The decoder's thread
// moves them into Data, finds frames there, paces and decodes them, and hands the result to the
// draw stage. A live reader can bypass both threads when both stages are idle. In both classes a
// short lock guards staging and a longer one guards the work, with the short one taken inside the
// long one. Clearing raises a stop flag before waiting for the long lock, so that running work
// gives way early.
bool WaitUntilClock(int64_t Until, vcl::TEvent& Event, const std::function<bool()>& Cancel) {
  for (;;) {
    if (Cancel()) return false;
    const int64_t now = ZNXGetTickCount();
    if (now >= Until) return true;
    // Long waits are cut into slices so that Cancel is asked regularly: with 250 ms to go the
    // steps are 100, 100 and about 50 ms.
    const int64_t step = std::min<int64_t>(Until - now, 100);
    // A signal ends the wait for good instead of starting another step; the result is then true if
    // Until has been reached and nothing was cancelled.
    if (Event.WaitFor(static_cast<uint32_t>(step)) == vcl::wrSignaled) return !Cancel() && ZNXGetTickCount() >= Until;
  }
}

}  // namespace ZNUThreads

namespace {

// The wake loop of an intake stage: every signal of Wake runs Pass, until Terminated holds or the
// wait fails; while the stage is stopping a signal only waits a moment. A pass that fails (out of
// memory) runs Recover and the loop goes on.
template <typename TerminatedFn, typename PassFn, typename RecoverFn>
void RunWakeLoop(vcl::TEvent& Wake, const std::atomic<bool>& Stopping, TerminatedFn Terminated, PassFn Pass,
                 RecoverFn Recover) {
  while (true) {
    // The wait has no time limit, so whoever terminates the thread must also signal Wake, or the
    // loop would not get to look at Terminated.
    const vcl::TWaitResult wr = Wake.WaitFor(win::INFINITE);
    if (Terminated() || wr != vcl::wrSignaled) break;
    if (Stopping.load()) {
      win::Sleep(50);
      continue;
    }
    try {
      Pass();
    } catch (...) {
      Recover();
    }
  }
}

// Appends Count bytes to a staging buffer and keeps it within the cap (from the last start of a
// picture). True when bytes had to be dropped.
bool AppendCapped(std::vector<uint8_t>& Buffer, const uint8_t* Bytes, size_t Count) {
  if (Count == 0) return false;
  Buffer.insert(Buffer.end(), Bytes, Bytes + Count);
  if (Buffer.size() <= ZNUThreads::kMaxUndecodedBytes) return false;
  const size_t start = ZNUThreads::CapStart(Buffer.data(), Buffer.size(), ZNUThreads::kMaxUndecodedBytes);
  Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(start));
  return true;
}

// Converts a frame rate to a whole number of milliseconds between frames: 25 gives 40, and 30
// gives 33.33, rounded to 33.
int64_t IntervalMs(double Fps) {
  // Written as a negated comparison so that NaN lands here too, along with zero and negative
  // rates; an interval of 0 means no pacing.
  if (!(Fps > 0)) return 0;
  const double ms = std::nearbyint(1000.0 / Fps);
  // A tiny rate would give a value too large for the cast, so it is capped first: 1e-10 frames per
  // second gives 1e13 ms and becomes 1e12.
  return ms > 1e12 ? int64_t(1e12) : static_cast<int64_t>(ms);
}

}  // namespace

// =============================================================================================
// TZNGetData

TZNGetData::TZNGetData(vcl::TObject* AOwner, TZNConsumerList* ACamViews, TZNConsumerList* ACamSenders,
                       TZNConsumerList* ACamRecorders, const vcl::TGUID& GUID, int32_t DataSize)
    : TZNBaseThread(true), Owner(AOwner), CamViews(ACamViews), CamSenders(ACamSenders), CamRecorders(ACamRecorders) {
  CreateEvent(false, false);
  if (DataSize > 0) Data.reserve(static_cast<size_t>(DataSize));
  Decode = std::make_unique<TZNDecodeImage>(AOwner, ACamViews, ACamSenders, ACamRecorders, GUID, DataSize);
  // Goes through FireEndFileDecode so that the handler sees the intake as Sender and can be
  // exchanged under FEndLock while the decoder runs.
  Decode->OnEndFileDecode = [this](vcl::TObject*) { FireEndFileDecode(); };
}

TZNGetData::~TZNGetData() {
  // This thread has to end before the decoder is freed, because HandOver calls into Decode.
  TerminateAndWait();
  ZNXFreeThread(Decode);
}

void TZNGetData::Run() {
  StartThread(this);
  Decode->Run();
}

void TZNGetData::CopyFrom(vcl::TStream* Stream, int32_t Count) {
  if (Stream == nullptr) return;
  {
    vcl::TCriticalSectionGuard guard(TmpSection);
    if (Terminated()) return;
    if (FBitmapMode) {
      tmp.clear();
      FBitmapMode = false;
    }
    int64_t count;
    if (Count == 0) {
      Stream->SetPosition(0);
      count = Stream->GetSize();
    } else {
      // Limits the request to what lies ahead of the position: asking for 1000 bytes at position
      // 300 of an 800-byte stream yields 500.
      count = std::min<int64_t>(Count, Stream->GetSize() - Stream->GetPosition());
    }
    if (count > 0) {
      const size_t old = tmp.size();
      tmp.resize(old + static_cast<size_t>(count));
      const int64_t got = Stream->Read(tmp.data() + old, count);
      // The buffer was enlarged before reading, so a short read must shrink it again, or the
      // unread tail would enter the stream as zero bytes. A negative result counts as nothing
      // read.
      tmp.resize(old + static_cast<size_t>(std::max<int64_t>(got, 0)));
      if (tmp.size() > ZNUThreads::kMaxUndecodedBytes) {
        const size_t start = ZNUThreads::CapStart(tmp.data(), tmp.size(), ZNUThreads::kMaxUndecodedBytes);
        tmp.erase(tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(start));
      }
    }
  }
  SetWakeEvent();
}

void TZNGetData::CopyFromBuffer(const void* Buffer, int32_t Count) {
  {
    vcl::TCriticalSectionGuard guard(TmpSection);
    if (Terminated()) return;
    if (FBitmapMode) {
      tmp.clear();
      FBitmapMode = false;
    }
    if (Count > 0 && Buffer != nullptr) AppendCapped(tmp, static_cast<const uint8_t*>(Buffer), static_cast<size_t>(Count));
  }
  SetWakeEvent();
}

void TZNGetData::CopyLiveFrame(const uint8_t* Bytes, size_t Soi, size_t Count, const ZNUThreads::TZNStopTest& Stop) {
  if (Bytes == nullptr || Count == 0 || Soi >= Count || Stop()) return;
  // Busy locks mean a hand-over or a pass is under way: the bytes queue behind it, in order.
  if (!FStopping.load() && DataSection.TryEnter_()) {
    bool idle;
    {
      vcl::TCriticalSectionGuard guard(TmpSection);
      idle = !Terminated() && tmp.empty() && !FBitmapMode;
    }
    // DataSection stays held during the decode, so no hand-over can push later bytes into the
    // decoder meanwhile. TmpSection is already free, which lets other producers go on staging.
    const bool done = idle && Data.empty() && Decode->DecodeLiveFrame(Bytes + Soi, Count - Soi, Stop);
    DataSection.Release();
    if (done) return;
  }
  // Stages the bytes from offset 0, not from Soi, because those before the newest frame may
  // complete a picture whose beginning is already queued.
  CopyFromBuffer(Bytes, static_cast<int32_t>(Count));
}

void TZNGetData::CopyFromBitmap(const void* Buffer, int32_t Size, int32_t BPP, int32_t Width, int32_t Height) {
  {
    vcl::TCriticalSectionGuard guard(TmpSection);
    if (Terminated()) return;
    FBitmapMode = true;
    FBitmapBPP = BPP;
    FBitmapWidth = Width;
    FBitmapHeight = Height;
    if (Size > 0 && Buffer != nullptr) {
      const auto* bytes = static_cast<const uint8_t*>(Buffer);
      tmp.assign(bytes, bytes + Size);
    }
  }
  SetWakeEvent();
}

void TZNGetData::HandOver() {
  // Held until the decoder has taken the block, so that a hand-over from SetFileMode and one from
  // the thread cannot overtake each other. Producers are held up just for the shorter TmpSection
  // part.
  TZNSafeLock data(DataSection);
  bool bitmapMode;
  int32_t bpp, width, height;
  {
    vcl::TCriticalSectionGuard guard(TmpSection);
    if (!tmp.empty()) {
      if (Data.empty()) {
        // Swapping takes over the staged block without copying it and leaves Data's old capacity
        // to the producers.
        Data.swap(tmp);
      } else {
        // Data still holds bytes if an earlier hand-over threw before its final clear; appending
        // keeps them in arrival order.
        Data.insert(Data.end(), tmp.begin(), tmp.end());
      }
      tmp.clear();
    }
    bitmapMode = FBitmapMode;
    bpp = FBitmapBPP;
    width = FBitmapWidth;
    height = FBitmapHeight;
    // Reset inside the staging lock: the bytes behind earlier signals have just been taken, and a
    // producer that stages after this block signals again, so its wake-up is not lost.
    if (Event) Event->ResetEvent();
  }
  Decode->CopyFrom(Data.data(), Data.size(), bitmapMode, bpp, width, height);
  Data.clear();
}

void TZNGetData::Execute() {
  IsState = zntsRun;
  SetName();
  if (FStopping.load()) {
    IsState = zntsFinish;
    return;
  }
  RunWakeLoop(
      *Event, FStopping, [this] { return Terminated(); }, [this] { HandOver(); },
      [this] {
        // Out of memory for one hand-over: what was staged is lost, the intake goes on.
        TZNSafeLock data(DataSection);
        Data.clear();
      });
  IsState = zntsFinish;
}

void TZNGetData::SetFileMode(bool Value) {
  // Covers both steps below, so no other hand-over fits between the last bytes and the mode
  // change. HandOver enters the same lock again on this thread, so the lock has to be
  // re-enterable.
  TZNSafeLock data(DataSection);
  // Switching off: the decoder must see every byte of the file before it decides what is left.
  if (!Value) HandOver();
  Decode->SetFileMode(Value);
}

void TZNGetData::Clear() {
  // Raised before any lock is taken, so that the wake loop starts no further hand-over and live
  // readers stop decoding directly while this call waits for DataSection.
  FStopping = true;
  {
    vcl::TCriticalSectionGuard guard(TmpSection);
    tmp.clear();
    FBitmapMode = false;
  }
  try {
    TZNSafeLock data(DataSection);
    Data.clear();
    Decode->Clear();
  } catch (...) {
    // Without this reset a failed clear would leave the wake loop skipping its passes from then
    // on.
    FStopping = false;
    throw;
  }
  FStopping = false;
}

void TZNGetData::Abort() {
  TZNBaseThread::Abort();
  // The wake loop looks at Terminated after a signal, so an abort has to send one.
  SetWakeEvent();
}

void TZNGetData::StopThread() {
  Clear();
  Abort();
}

// Polls once a millisecond with no lock held during the sleep, so that both workers can drain
// their buffers. Exactly 524288 staged bytes still let the producer go on; one more holds it.
bool TZNGetData::IsCheckData() {
  for (;;) {
    size_t staged;
    {
      vcl::TCriticalSectionGuard guard(TmpSection);
      staged = tmp.size();
    }
    if (Terminated() || (staged <= ZNUThreads::kCheckDataThreshold && !Decode->IsCheckData())) return false;
    win::Sleep(1);
  }
}

int32_t TZNGetData::GetDataSize() {
  TZNSafeLock data(DataSection);
  return static_cast<int32_t>(Data.size());
}

void TZNGetData::SetOnEndFileDecode(vcl::TNotifyEvent Handler, const void* Tag) {
  std::lock_guard<std::recursive_mutex> lock(FEndLock);
  FOnEndFileDecode = std::move(Handler);
  // An empty handler carries no tag, so a stale tag cannot match in a later query.
  FEndTag = FOnEndFileDecode ? Tag : nullptr;
}

void TZNGetData::ClearOnEndFileDecode(const void* Tag) {
  std::lock_guard<std::recursive_mutex> lock(FEndLock);
  // Compares tags so that a late clean-up by a previous user leaves a handler alone that somebody
  // else has installed since.
  if (FOnEndFileDecode && FEndTag == Tag) {
    FOnEndFileDecode = nullptr;
    FEndTag = nullptr;
  }
}

bool TZNGetData::HasOnEndFileDecode(const void* Tag) const {
  std::lock_guard<std::recursive_mutex> lock(FEndLock);
  return FOnEndFileDecode && FEndTag == Tag;
}

void TZNGetData::FireEndFileDecode() {
  // Held while the handler runs, so whoever clears the handler waits for a notice in progress.
  std::lock_guard<std::recursive_mutex> lock(FEndLock);
  // Runs a copy because the handler may clear or replace itself: the recursive lock admits it on
  // this thread, and the function being executed must outlive that.
  const vcl::TNotifyEvent handler = FOnEndFileDecode;
  if (handler) handler(this);
}

// =============================================================================================
// TZNDecodeImage

TZNDecodeImage::TZNDecodeImage(vcl::TObject* AOwner, TZNConsumerList* ACamViews, TZNConsumerList* ACamSenders,
                               TZNConsumerList* ACamRecorders, const vcl::TGUID& GUID, int32_t DataSize)
    : TZNBaseThread(true), Owner(AOwner), CamViews(ACamViews), CamSenders(ACamSenders), CamRecorders(ACamRecorders) {
  CreateEvent(false, false);
  if (DataSize > 0) Data.reserve(static_cast<size_t>(DataSize));
  img = std::make_unique<TZNImageWrapper>();
  paint = std::make_unique<TZNDrawImage>(AOwner, ACamViews, ACamSenders, ACamRecorders, GUID);
  // Makes long marker searches give up on termination. A Clear does not interrupt a search;
  // PassCancelled notices it once pacing starts.
  FStopTest = [this] { return Terminated(); };
  SetFramePerSec(25.0);
}

TZNDecodeImage::~TZNDecodeImage() {
  // The decode thread uses paint during a pass, so it must have ended before the draw stage is
  // freed.
  TerminateAndWait();
  ZNXFreeThread(paint);
}

void TZNDecodeImage::Run() {
  StartThread(this);
  paint->Run();
}

void TZNDecodeImage::CopyFrom(const uint8_t* Bytes, size_t Size, bool BitmapMode, int32_t BPP, int32_t Width,
                              int32_t Height) {
  {
    vcl::TCriticalSectionGuard guard(Section);
    // Raw pixels and JPEG bytes must not mix in one buffer, so leftovers of the other mode go
    // before the new block is stored.
    if (BitmapMode != FBitmapMode) {
      tmp.clear();
      FNewBitmap = false;
    }
    FBitmapMode = BitmapMode;
    FBitmapBPP = BPP;
    FBitmapWidth = Width;
    FBitmapHeight = Height;
    if (BitmapMode) {
      if (Size > 0 && Bytes != nullptr) {
        tmp.assign(Bytes, Bytes + Size);
        // Marks a bitmap as not yet taken, so that a wake-up without a new one does not swap in an
        // empty buffer.
        FNewBitmap = true;
      }
    } else if (Size > 0 && Bytes != nullptr) {
      AppendCapped(tmp, Bytes, Size);
    }
    // A lock-free copy of the size, which lets IsCheckData answer without waiting for Section.
    FTmpSize = tmp.size();
  }
  SetWakeEvent();
}

void TZNDecodeImage::SetFramePerSec(double Value) {
  FFramePerSec = Value;
  SleepMSec = IntervalMs(Value);
}

void TZNDecodeImage::SetFileMode(bool Value) {
  if (Value == FFileMode.load()) return;
  TZNSafeLock access(AccessSection);
  if (Value) {
    FFileMode = true;
    return;
  }
  {
    // What is still staged belongs to the file too.
    vcl::TCriticalSectionGuard guard(Section);
    if (!FBitmapMode && !tmp.empty()) {
      Data.insert(Data.end(), tmp.begin(), tmp.end());
      tmp.clear();
      FTmpSize = 0;
    }
  }
  FDataSize = Data.size();
  if (!Data.empty()) {
    // File mode stays on here: the next pass decodes what is left, then switches the mode off
    // itself and fires OnEndFileDecode.
    AllFileDataReceived = true;
    SetWakeEvent();
    return;
  }
  FFileMode = false;
  AllFileDataReceived = false;
  if (OnEndFileDecode) OnEndFileDecode(this);
}

void TZNDecodeImage::WakePacing() { FPaceEvent.SetEvent(); }

void TZNDecodeImage::Clear() {
  FStopping = true;
  // A pass may be sitting out a frame interval with AccessSection held; ending that wait lets this
  // call get the lock soon.
  WakePacing();
  {
    vcl::TCriticalSectionGuard guard(Section);
    tmp.clear();
    FNewBitmap = false;
    FTmpSize = 0;
  }
  try {
    TZNSafeLock access(AccessSection);
    Data.clear();
    FDataSize = 0;
    // The decode target is blanked under the pass lock because LoadBytes decodes into the same
    // bitmap.
    TZNXBitmap* frame = img->GetBitmap();
    frame->FillRect(frame->ClientRect(), 0);
    paint->Clear();
  } catch (...) {
    FStopping = false;
    throw;
  }
  FStopping = false;
}

void TZNDecodeImage::Abort() {
  TZNBaseThread::Abort();
  WakePacing();
  SetWakeEvent();
}

void TZNDecodeImage::StopThread() {
  Clear();
  Abort();
}

bool TZNDecodeImage::DecodeLiveFrame(const uint8_t* Bytes, size_t Size, const ZNUThreads::TZNStopTest& Stop) {
  // Until the start notice has been given, frames take the ordinary route, so that the Synchronize
  // in LoadBytes runs on the decode thread and not on a reader's.
  if (Size == 0 || PassCancelled() || FFileMode.load() || !isStartVideo.load()) return false;
  if (!AccessSection.TryEnter_()) return false;
  bool done = false;
  try {
    bool idle;
    {
      vcl::TCriticalSectionGuard guard(Section);
      idle = tmp.empty() && !FBitmapMode;
    }
    // The mode and the stop flag are asked again because they may have changed before the lock was
    // obtained.
    if (idle && Data.empty() && !FFileMode.load() && !PassCancelled()) {
      SleepMSec = IntervalMs(FFramePerSec.load());
      const int64_t now = ZNXGetTickCount();
      // A frame the pacing would hold back goes the decoder's own way, which waits.
      const int64_t remaining = FPacedBefore ? ZNUThreads::PaceRemaining(SleepMSec.load(), now, UpdateTimeOld) : 0;
      if (remaining <= 0) {
        // Set before Stop is asked: a frame refused by Stop counts as dealt with, so the caller
        // does not stage it after all.
        done = true;
        if (!Stop()) {
          UpdateTimeNew = now;
          LoadBytes(Bytes, Size);
          UpdateTimeOld = now;
          FPacedBefore = true;
        }
      }
    }
  } catch (...) {
    AccessSection.Release();
    throw;
  }
  AccessSection.Release();
  return done;
}

bool TZNDecodeImage::IsCheckData() { return FTmpSize.load() > ZNUThreads::kCheckDataThreshold; }

int32_t TZNDecodeImage::GetDataSize() { return static_cast<int32_t>(FDataSize.load()); }

void TZNDecodeImage::Execute() {
  IsState = zntsRun;
  SetName();
  RunWakeLoop(
      *Event, FStopping, [this] { return Terminated(); }, [this] { DoPass(); },
      [this] {
        // A pass that failed (out of memory) drops what it held; the decoder goes on.
        TZNSafeLock access(AccessSection);
        Data.clear();
        FDataSize = 0;
      });
  IsState = zntsFinish;
}

// One pass: takes over the staged data under Section, then decodes under AccessSection alone, so
// the intake can go on staging during a slow decode.
void TZNDecodeImage::DoPass() {
  TZNSafeLock access(AccessSection);
  // Must come before the FStopping test. Clear raises the flag first and signals second, so if
  // this reset swallows the signal, the test below still sees the flag.
  FPaceEvent.ResetEvent();
  if (FStopping.load()) return;
  SleepMSec = IntervalMs(FFramePerSec.load());
  {
    vcl::TCriticalSectionGuard guard(Section);
    if (FBitmapMode) {
      if (FNewBitmap) {
        Data.swap(tmp);
        tmp.clear();
        FNewBitmap = false;
        FDataBitmapMode = true;
        // The description that belongs to these bytes, for the pass.
        FDataBPP = FBitmapBPP;
        FDataWidth = FBitmapWidth;
        FDataHeight = FBitmapHeight;
      }
    } else {
      if (FDataBitmapMode) {
        // A bitmap left over from the other mode must not be searched for JPEG markers.
        Data.clear();
        FDataBitmapMode = false;
      }
      if (!tmp.empty()) {
        if (Data.empty()) {
          Data.swap(tmp);
        } else {
          Data.insert(Data.end(), tmp.begin(), tmp.end());
        }
        tmp.clear();
      }
    }
    FTmpSize = 0;
    if (Event) Event->ResetEvent();
  }
  if (FFileMode.load()) {
    // With the final flag set, the search no longer waits for an unfinished frame to be completed.
    if (!FDataBitmapMode) DecodeFile(AllFileDataReceived);
    if (AllFileDataReceived) {
      // The file is over: what never formed a frame can no longer complete one.
      Data.clear();
      FFileMode = false;
      AllFileDataReceived = false;
      FDataSize = 0;
      if (OnEndFileDecode) OnEndFileDecode(this);
      return;
    }
  } else if (FDataBitmapMode) {
    OutputBitmap();
  } else {
    DecodeLive();
  }
  // The cap on staging does not bound Data: 5 MiB left undecoded plus a staged block of 6 MiB
  // would make 11 MiB.
  if (Data.size() > ZNUThreads::kMaxUndecodedBytes) {
    const size_t start = ZNUThreads::CapStart(Data.data(), Data.size(), ZNUThreads::kMaxUndecodedBytes);
    Data.erase(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(start));
  }
  FDataSize = Data.size();
}

void TZNDecodeImage::OutputBitmap() {
  if (Data.empty()) return;
  const int64_t width = FDataWidth, height = FDataHeight, bpp = FDataBPP;
  // The size the raw bitmap must have: rows padded to 4 bytes. Rows come top row first, as
  // GStreamer's raw frames (the producer of this mode) hold them.
  const bool depthOk = bpp == 32 || bpp == 24 || bpp == 16 || bpp == 15;
  // Rounds the bits of a row up to whole 32-bit words. Five pixels of 24 bits are 120 bits; (120 +
  // 31) / 32 is 4 words, so 16 bytes. A depth of 15 is stored in 16 bits per pixel.
  const int64_t rowBytes = depthOk ? ((width * (bpp == 15 ? 16 : bpp) + 31) / 32) * 4 : 0;
  // The arithmetic is 64-bit and the area is limited to 67108864 pixels before the byte size is
  // compared. A bitmap with fewer bytes than its description needs is dropped, since the copy
  // would read past Data.
  if (depthOk && width > 0 && height > 0 && width * height <= int64_t(8192) * 8192 &&
      rowBytes * height <= static_cast<int64_t>(Data.size())) {
    TZNXBitmap* frame = img->GetBitmap();
    frame->AssignFromDIB(static_cast<int32_t>(bpp), static_cast<int32_t>(width), static_cast<int32_t>(height),
                         Data.data(), false, false);
    if (OnFPS) OnFPS(this);
    paint->HandOver(frame, 0.0);
  }
  Data.clear();
}

bool TZNDecodeImage::PaceAndLoad(size_t Start, size_t End) {
  // With a 40 ms interval and the last frame stamped 1000, a live frame read at 1015 waits until
  // 1040 but is stamped 1015. In file mode it is stamped 1040, so the next one is due at 1080.
  UpdateTimeNew = ZNXGetTickCount();
  // The first frame the decoder ever loads has no predecessor to keep its distance from.
  const int64_t remaining =
      FPacedBefore ? ZNUThreads::PaceRemaining(SleepMSec.load(), UpdateTimeNew, UpdateTimeOld) : 0;
  if (!Terminated() && remaining > 0) {
    if (!ZNUThreads::WaitUntilClock(UpdateTimeNew + remaining, FPaceEvent, [this] { return PassCancelled(); }))
      return false;
  }
  LoadFrame(Start, End);
  // Live: the reading before the wait, so a frame that had to wait does not delay the next one.
  // File: the time the frame was loaded, so frames that are all there already keep the interval
  // between each other instead of coming in pairs.
  UpdateTimeOld = FFileMode.load() && remaining > 0 ? UpdateTimeNew + remaining : UpdateTimeNew;
  FPacedBefore = true;
  return !PassCancelled();
}

// Older complete frames are skipped without decoding, and KeepRemainder discards them together
// with the newest one. With no complete frame, or when the pass is cancelled, Data stays as it is.
void TZNDecodeImage::DecodeLive() {
  size_t soi = 0, end = 0;
  if (!ZNUThreads::FindNewestFrame(Data.data(), Data.size(), soi, end, &FStopTest)) return;
  if (!PaceAndLoad(soi, end)) return;
  KeepRemainder(end);
}

void TZNDecodeImage::DecodeFile(bool Final) {
  const size_t consumed = ZNUThreads::FindFramesInOrder(Data.data(), Data.size(), Final, FFrames, &FStopTest);
  if (consumed == 0) return;
  size_t done = 0;
  // The spans are offsets into Data, so nothing may be erased until the loop is over; the consumed
  // part is removed once, after it.
  for (const ZNUThreads::TZNFrameSpan& f : FFrames) {
    const bool goOn = PaceAndLoad(f.Start, f.End);
    done = f.End;
    if (!goOn) break;
  }
  KeepRemainder(done);
}

void TZNDecodeImage::KeepRemainder(size_t End) {
  const size_t from = ZNUThreads::RemainderStart(Data.data(), Data.size(), End);
  // Clamped to the buffer size, so that the erase cannot run past its end.
  Data.erase(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(std::min(from, Data.size())));
}

void TZNDecodeImage::LoadFrame(size_t Start, size_t End) {
  if (End <= Start || End > Data.size()) return;
  LoadBytes(Data.data() + Start, End - Start);
}

void TZNDecodeImage::LoadBytes(const uint8_t* Bytes, size_t Size) {
  if (Terminated() || Size == 0) return;
  try {
    const int64_t size = static_cast<int64_t>(Size);
    JPEGStream.SetPosition(0);
    JPEGStream.Write(Bytes, size);
    // The stream is reused, so a shorter frame must cut off the tail of the one before: 45000
    // bytes written over 60000 would otherwise leave 15000 old ones behind.
    JPEGStream.SetSize(size);
    const TZNJpegIntegrity integrity = JpegIntegrity.load();
    if (integrity != znjiNone) {
      JPEGStream.SetPosition(0);
      uint64_t startPos = 0, frameSize = 0;
      // A frame that fails the check is dropped before the start notice and without setting
      // IsImgError.
      if (!CheckJpegIntegrity(&JPEGStream, startPos, frameSize, integrity)) return;
    }
    if (Terminated()) return;
    if (!isStartVideo.load()) {
      vcl::TThread::Synchronize(this, [this] {
        isStartVideo = true;
        if (OnStartVideoStream) OnStartVideoStream(Owner);
      });
    }
    // Without a consumer or an image event the costly decode is skipped. This comes after the
    // start notice, which is therefore given even when nobody takes the frames.
    if (!paint->CanOutput()) return;
    // Rewound again because writing, and the integrity check if there was one, moved the position.
    JPEGStream.SetPosition(0);
    const bool ok = img->LoadFromStream(&JPEGStream, static_cast<int32_t>(size), nullptr);
    if (ok) {
      if (OnFPS) OnFPS(this);
      paint->HandOver(img->GetBitmap(), 0.0);
    }
    // The coder can flag a damaged picture and still deliver one, which has then already been
    // handed on. Its own flag is reset so that the next frame is judged afresh, while IsImgError
    // stays set until the stream's reader clears it.
    if (img->IsImgError || !ok) {
      IsImgError = true;
      img->IsImgError = false;
    }
  } catch (...) {
    // A frame whose decoding raised is dropped; the loop goes on.
  }
}
