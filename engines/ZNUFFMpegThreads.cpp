// The encoder thread of a recording.

#include "engines/ZNUFFMpegThreads.h"

#include <algorithm>

#include "core/ZNUType.h"
#include "engines/ZNUFFMpeg.h"

namespace {
// The longest single wait of the clock, so that it follows a clock that was set.
constexpr int64_t kMaxWaitMs = 100;
}  // namespace

// Rejects a frame rate outside 1 to 1000 before anything is set up; Execute later divides by that
// rate. Without a usable FFmpeg, FFMpeg stays null: the thread can still run and count ticks, but
// DoRepeat encodes nothing.
TZNFFMpegEncode::TZNFFMpegEncode(vcl::TObject* AOwner, const std::string& FileName, int32_t FramesPerSec)
    : TZNBaseThread(true), Owner(AOwner), FFramesPerSec(FramesPerSec), FOutputFileName(FileName) {
  if (FramesPerSec < 1 || FramesPerSec > 1000) throw EZNMediaError("Wrong frame rate");
  SetPriority(vcl::tpHighest);
  CreateEvent(false, false);
  if (IsSupportedFFmpeg()) {
    FFMpeg = std::make_unique<TZNXFFMPEG>(this, true);
    FFMpeg->OnNextVideoFrame = [this](void* Frame) { DoNextVideoFrame(Frame); };
    FFMpeg->OnNextAudioFragment = [this](void* Buffer, int32_t& Count, bool Flush) {
      DoNextAudioFragment(Buffer, Count, Flush);
    };
  }
}

// The thread must end before FFMpeg is torn down, because DoRepeat uses that pointer without a
// lock.
TZNFFMpegEncode::~TZNFFMpegEncode() {
  TerminateAndWait();
  if (FFMpeg) FFMpeg->VideoEncodeDeinit();
  FFMpeg.reset();
  Owner = nullptr;
}

void TZNFFMpegEncode::Run() {
  if (FFMpeg) FFMpeg->VideoEncodeFile(FOutputFileName);
  StartThread(this);
}

// Keeps a single pending picture: frames that arrive faster than the ticks replace one another,
// and only the latest reaches the encoder.
void TZNFFMpegEncode::AddFrame(const TZNXBitmap* Bitmap) {
  if (Paused.load() || Bitmap == nullptr) return;
  TZNSafeLock lock(SectionTempLastFrame);
  TempLastFrame.Assign(const_cast<TZNXBitmap*>(Bitmap));
  FFirstFrameReceived = true;
}

void TZNFFMpegEncode::AddTrackData(vcl::TMemoryStream* Stream, int32_t Size) {
  if (Paused.load() || Stream == nullptr) return;
  // A Size beyond the stream is cut to its length and a negative one becomes 0: 5000 asked of a
  // 4096-byte stream gives 4096.
  const int32_t size = static_cast<int32_t>(std::clamp<int64_t>(Size, 0, Stream->GetSize()));
  if (size == 0) return;
  TZNSafeLock lock(SectionTempTracks);
  TZNAudioConstBufferArray buffers{};
  buffers[0] = Stream->Memory();
  TempTracks.AddAllDataFromBuffers(buffers, size);
}

void TZNFFMpegEncode::AddTrack(TZNXTrack* Track) {
  if (Paused.load() || Track == nullptr) return;
  TZNSafeLock lock(SectionTempTracks);
  TempTracks.Add(Track);
}

void TZNFFMpegEncode::Abort() {
  if (FFMpeg) FFMpeg->VideoEncodeDeinit();
  TZNBaseThread::Abort();
}

void TZNFFMpegEncode::StopMedia() {
  Abort();
  Clear();
}

void TZNFFMpegEncode::Clear() {
  {
    TZNSafeLock lock(SectionTempTracks);
    TempTracks.Clear();
  }
  TZNSafeLock lock(SectionTracks);
  Tracks.Clear();
}

std::string TZNFFMpegEncode::GetErrorText() const {
  std::lock_guard<std::mutex> lock(FErrorLock);
  return FErrorText;
}

void TZNFFMpegEncode::Execute() {
  SetName();
  IsState = zntsRun;
  try {
    const int64_t start = ZNXGetTickCount();
    int64_t n = 0;
    while (!Terminated()) {
      // Tick 0 runs at once. Each due time is computed from start, so rounding does not add up: at
      // 30 frames per second the ticks fall at 33, 66 and 100 ms.
      if (n > 0) {
        // Tick n is due at start + n x 1000 / rate; an overdue tick runs at once.
        const int64_t due = start + n * 1000 / FFramesPerSec;
        for (int64_t now = ZNXGetTickCount(); now < due && !Terminated(); now = ZNXGetTickCount())
          Event->WaitFor(static_cast<uint32_t>(std::min(due - now, kMaxWaitMs)));
        if (Terminated()) break;
      }
      DoRepeat();
      // Counts ticks on which nothing was encoded too, so the schedule runs on through a pause.
      FTicksRun = ++n;
    }
  } catch (const std::exception& e) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FErrorText = e.what();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FErrorLock);
    FErrorText = "Unknown error";
  }
  IsState = zntsFinish;
}

void TZNFFMpegEncode::DoRepeat() {
  if (FFMpeg && FillVideoFrameAndAudio()) FFMpeg->EncodeVideoFrameAndAudio();
}

// With audio in use this answers True even before the first frame, so sound is not held back by a
// missing picture; without audio, encoding waits for that frame.
bool TZNFFMpegEncode::FillVideoFrameAndAudio() {
  if (Paused.load() || !FFMpeg) return false;
  if (FFMpeg->UseAudio) {
    TZNSafeLock pending(SectionTempTracks);
    if (TempTracks.DataSize > 0) {
      {
        // The pending lock stays held until TempTracks is cleared, so audio added meanwhile cannot
        // be wiped uncopied. Keep the order, pending before ready.
        TZNSafeLock ready(SectionTracks);
        Tracks.Add(&TempTracks);
      }
      TempTracks.Clear();
    }
  }
  TZNSafeLock pending(SectionTempLastFrame);
  TZNSafeLock ready(SectionLastFrame);
  if (FFirstFrameReceived.load()) LastFrame.Assign(&TempLastFrame);
  return FFMpeg->UseAudio || FFirstFrameReceived.load();
}

void TZNFFMpegEncode::DoNextVideoFrame(void* Frame) {
  if (!FFMpeg) return;
  TZNSafeLock lock(SectionLastFrame);
  // Row by row at the output size: a frame of another size is cut or padded, never sheared; before
  // the first frame the picture is black.
  FFMpeg->SetFrameImg(Frame, &LastFrame);
}

// Count comes in as the sample frames wanted and goes out as those delivered; 0 means nothing was
// written to Buffer.
void TZNFFMpegEncode::DoNextAudioFragment(void* Buffer, int32_t& Count, bool Flush) {
  if (Count <= 0 || !FFMpeg) return;
  TZNSafeLock lock(SectionTracks);
  if (Tracks.DataSize <= 0) {
    Count = 0;
    return;
  }
  const int32_t frameBytes = FFMpeg->GetInAudioSampleSize() * FFMpeg->EncInAudioChannels;
  const int64_t wanted = int64_t(Count) * frameBytes;
  // Also keeps a zero frameBytes away from the division below.
  if (frameBytes <= 0 || wanted > FFMpeg->InAudioBufferSize)
    throw EZNMediaError("Too small input buffer for audio encoding");
  // A short queue is left to fill up; only Flush accepts a partial fragment.
  if (Tracks.DataSize < wanted && !Flush) {
    Count = 0;
    return;
  }
  // Whole sample frames only: a partial one left at the end is dropped.
  const int32_t take = static_cast<int32_t>(std::min<int64_t>(wanted, Tracks.DataSize)) / frameBytes * frameBytes;
  // Reached only when flushing: with 4-byte sample frames, 3 leftover bytes round down to 0 and
  // are discarded.
  if (take <= 0) {
    Tracks.Clear();
    Count = 0;
    return;
  }
  Tracks.ExtractData(Buffer, take, 0);
  Count = take / frameBytes;
}
