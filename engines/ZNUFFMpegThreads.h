#pragma once
// The encoder thread of a recording: producers hand it the newest frame and blocks of PCM at their
// own pace; the thread runs a clock of its own and at every tick makes its FFmpeg engine object
// encode one picture and every whole audio frame of the sound handed in so far.
//
// Tick n runs at start + n x 1000 / frame rate milliseconds (no drift: 30 frames per second tick at
// 0, 33, 66, 100 ms, ...); tick 0 runs at once. A late thread runs the overdue ticks back to back,
// so the number of pictures always matches the elapsed time; a picture that did not change is
// repeated. With sound, ticks before the first picture encode black pictures; without, they are
// skipped until the first picture. While paused, input is dropped and ticks encode nothing, the
// clock going on (the paused span is not in the output). Nothing thrown leaves the thread: an
// error ends it (finished), and its text is kept.
//
// Locks: a pending and a ready buffer for the picture and for the sound, each with its lock;
// producers take only the pending-side locks; the thread takes a pending lock and inside it the
// ready one; the engine's pulls take a ready lock alone inside the engine's own lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUTypesThreads.h"
#include "engines/ZNUFFMPEGObject.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/ThreadSafety.h"

class TZNFFMpegEncode : public TZNBaseThread {
 public:
  // Created suspended. FramesPerSec must lie in 1..1000 (EZNMediaError "Wrong frame rate"
  // otherwise). The engine exists only when FFmpeg is supported; the caller fills its output
  // fields before Run.
  TZNFFMpegEncode(vcl::TObject* Owner, const std::string& FileName, int32_t FramesPerSec);
  // Stops the thread, closes the output and frees the engine.
  ~TZNFFMpegEncode() override;

  // Opens the output (the engine's VideoEncodeFile; its result is the engine's GetErrInit) and
  // starts the thread.
  void Run();
  // Newest frame, copied (nothing while paused).
  void AddFrame(const TZNXBitmap* Bitmap);
  // The first Size bytes of Stream appended to the pending sound (nothing while paused).
  void AddTrackData(vcl::TMemoryStream* Stream, int32_t Size);
  void AddTrack(TZNXTrack* Track);
  // Closes the output (draining the encoders) and terminates.
  void Abort() override;
  // Abort, then Clear.
  void StopMedia();
  // Empties both sound buffers.
  void Clear();

  TZNXFFMPEG* GetFFMpeg() const { return FFMpeg.get(); }
  // Milliseconds per tick, as a fraction: 1000 / frame rate.
  int32_t GetFramesPerSec() const { return FFramesPerSec; }
  // Ticks run so far (each at its due time or in a catch-up).
  int64_t GetTicksRun() const { return FTicksRun.load(); }
  // The text of the error that ended the thread; empty while none.
  std::string GetErrorText() const;

  // Written by the recorder under its encode lock; read by producers and the thread.
  std::atomic<bool> Paused{false};
  vcl::TObject* Owner;

 protected:
  void Execute() override;

 private:
  // One tick: copies what producers handed in and encodes it.
  void DoRepeat();
  bool FillVideoFrameAndAudio();
  void DoNextVideoFrame(void* Frame);
  void DoNextAudioFragment(void* Buffer, int32_t& Count, bool Flush);

  const int32_t FFramesPerSec;
  const std::string FOutputFileName;
  std::atomic<bool> FFirstFrameReceived{false};
  std::atomic<int64_t> FTicksRun{0};

  TZNCriticalSection SectionTempTracks;
  TZNCriticalSection SectionTracks;
  TZNCriticalSection SectionTempLastFrame;
  TZNCriticalSection SectionLastFrame;
  TZNXTrack TempTracks ZN_GUARDED_BY(SectionTempTracks){1};
  TZNXTrack Tracks ZN_GUARDED_BY(SectionTracks){1};
  TZNXBitmap TempLastFrame ZN_GUARDED_BY(SectionTempLastFrame);
  TZNXBitmap LastFrame ZN_GUARDED_BY(SectionLastFrame);

  mutable std::mutex FErrorLock;
  std::string FErrorText;
  std::unique_ptr<TZNXFFMPEG> FFMpeg;
};
