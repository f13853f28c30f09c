#pragma once
// Helpers of the engine object's tests: a recorder of everything an engine reports, a play on a
// thread of its own, and a capture of FFmpeg's log.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engines/ZNUFFMPEGObject.h"

namespace fftest {

struct TErrorReport {
  int32_t Code;
  std::string Text;
  bool Critical;
};

// Everything an engine reported, from whatever thread it came.
class TRecorder {
 public:
  // Hooks every event of Engine. KeepPictures keeps a copy of each picture's bytes.
  void Attach(TZNXFFMPEG& Engine, bool KeepPictures = false);

  mutable std::mutex Lock;
  std::vector<TZNFFMState> States;
  std::vector<TErrorReport> Errors;
  std::vector<std::string> Texts;  // every text the engine handed out
  std::vector<double> Pts;
  std::vector<int64_t> FrameTimes;  // library clock, ms
  std::vector<std::vector<uint8_t>> Pictures;
  std::vector<vcl::TObject*> ImageSenders;
  int32_t Width = 0, Height = 0;
  std::vector<uint8_t> Sound;
  int32_t SoundRate = 0, SoundChannels = 0;
  TZNBitsPerSample SoundBits = znbps8;
  vcl::TObject* SoundSender = nullptr;
  int32_t Started = 0, Stopped = 0, Aborted = 0;
  // OnNewImage answers False from this picture on (0: never).
  int32_t StopAtPicture = 0;
  // The number of pictures so far.
  int32_t Frames() const;
  std::vector<TZNFFMState> StatesCopy() const;
  std::vector<TErrorReport> ErrorsCopy() const;
};

// PlayVideo on a thread of its own; the destructor aborts the play and joins the thread.
class TPlay {
 public:
  TPlay(TZNXFFMPEG& Engine, const std::string& URL);
  ~TPlay();
  TPlay(const TPlay&) = delete;
  TPlay& operator=(const TPlay&) = delete;
  // Services the main thread until the play has returned or TimeoutMs passed.
  bool Wait(uint32_t TimeoutMs);
  bool Done() const { return FDone.load(); }
  // The text of an exception that left PlayVideo.
  std::string Error() const;

 private:
  TZNXFFMPEG& FEngine;
  std::atomic<bool> FDone{false};
  mutable std::mutex FLock;
  std::string FError;
  std::thread FThread;
};

// Collects FFmpeg's log lines while it lives (and restores FFmpeg's own logging after).
class TLogCapture {
 public:
  TLogCapture();
  ~TLogCapture();
  std::string Text() const;
};

}  // namespace fftest
