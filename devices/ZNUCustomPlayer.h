#pragma once
// The abstract media-file player: the worker thread a camera plays a media file with. The thread
// waits on its wake event for a run or a stop request; a run request plays the file once
// (PlayVideoStream, on this thread), a stop request runs Abort on the main thread and ends the
// thread. The virtual operations are what the camera calls for position, speed, volume, balance,
// picture settings and the device; TZNPlayer (ZNUWinPlayer.h) implements them.
//
// Errors reach the owner camera's OnError as 4000 + code (texts in GetErrorCodeString).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"

class TZNCustomPlayer : public TZNBaseThreadDeviceVideoStreamSource {
 public:
  // A suspended worker owned by Owner (the camera), for FileName.
  TZNCustomPlayer(const std::string& FileName, vcl::TObject* Owner);
  ~TZNCustomPlayer() override;

  std::string GetErrorCodeString(int32_t Code) override;
  int32_t GetErrorCodeBaseValue() override { return 4000; }

  virtual bool GetFlipHorizontally() = 0;
  virtual bool GetFlipVertically() = 0;
  virtual void SetFlipHorizontally(bool Value) = 0;
  virtual void SetFlipVertically(bool Value) = 0;
  virtual void SetVideoResolution(TZNVideoResolution Value) = 0;
  virtual void SetQuality(TZNQualityType Value) = 0;
  virtual void SetBrightness(int32_t Value) = 0;
  virtual void SetContrast(int32_t Value) = 0;
  virtual void SetFramePerSec(double Value) = 0;
  virtual int32_t GetBalance() = 0;
  virtual void SetBalance(int32_t Value) = 0;
  virtual void SetVolume(int32_t Value) = 0;
  virtual int32_t GetVolume() = 0;
  virtual double GetVideoLength() = 0;
  virtual void SetVideoPosition(double Value) = 0;
  virtual double GetVideoPosition() = 0;
  virtual void SetVideoSpeed(double Value) = 0;
  virtual double GetVideoSpeed() = 0;
  // Takes the camera's remux setting Index into a running engine; False here.
  virtual bool UpdateFFmpegRemux(int32_t Index);
  virtual void CreateVideoDevice() = 0;
  virtual void DestroyVideoDevice() = 0;
  virtual bool IsVideoPlaying() = 0;
  virtual void PlayVideoStream() = 0;
  virtual void GetVideoProperty() = 0;
  virtual bool SetFlipHorizontallyFlipVertically(bool H, bool V) = 0;
  virtual int32_t VideoWidth() = 0;
  virtual int32_t VideoHeight() = 0;

  // Requests a play (vRun) or a stop (vStop) and wakes the thread; both return at once.
  void RunVideo();
  void StopVideo();

  int32_t GetBrightness() const { return FBrightness; }
  int32_t GetContrast() const { return FContrast; }
  std::string GetAlias() const { return FAlias; }
  TZNVideoResolution GetVideoResolution() const { return FVideoResolution.load(); }
  bool IsAborting() const { return FAborting.load(); }
  const std::string& GetFileName() const { return FFromFileName; }

  // Called for every frame of the FFmpeg road with the frame's size and the file name; set by
  // the camera before the thread starts.
  TZNDataReadDebugEvent DebugDataRead;

 protected:
  void Execute() override;

  const int32_t FBrightness = 96;
  const int32_t FContrast = 4;
  std::string FAlias;  // main thread
  std::atomic<TZNVideoResolution> FVideoResolution{znDefault};
  // An abort or a graph restart is in progress: frames are dropped and no play starts.
  std::atomic<bool> FAborting{false};
  std::atomic<bool> vRun{false};
  std::atomic<bool> vStop{false};
  const std::string FFromFileName;
  std::atomic<int32_t> FIndexSoundChannel{0};  // -1: the overall audio
  std::atomic<int32_t> FVolume{0};             // hundredths of a decibel
  // Serialises frame conversion against graph restarts and teardown.
  TZNCriticalSection FCriticalSection;
  std::atomic<bool> FAllSound{false};
  // The frame buffer of the graph road (under FCriticalSection).
  std::unique_ptr<TZNXBitmap> bmp;
};
