#pragma once
// The media-file player a camera creates for its file device type. The road is chosen once, at
// construction: through the FFmpeg engine when the camera offers one (FFmpeg loads and the
// camera's FFmpeg settings allow it), otherwise through a media graph that renders the file (its
// pictures arrive as 24-bit samples on the graph's streaming thread; its sound plays on the graph's
// own audio renderers, whose volume and balance the player controls).
//
// FFmpeg road: each play runs the engine on the player thread until the file ends; the camera's
// sound source takes the sound, the engine's remux outputs follow the camera's remux settings
// (UpdateFFmpegRemux), and the thread ends after the play. Position, length and speed are not
// known there (-1.0).
//
// Graph road: CreateVideoDevice builds the graph (errors 4001, 4002 with the file name); a play
// runs it until the file ends, an abort or the thread's end, and the thread then waits for the
// next RunVideo.
//
// Threads: construction, the setters, CreateVideoDevice, DestroyVideoDevice and Abort on the main
// thread; the plays on the player thread; frames on the engine's threads or the graph's streaming
// thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/ZNUFilePlayerLink.h"
#include "devices/ZNUCustomPlayer.h"

class TZNPlayer;

// The graph's sample callback, shared with the graph: cleared when the graph is torn down, so a
// sample that arrives late never reaches a player that is going.
class TZNGrabberCallback {
 public:
  explicit TZNGrabberCallback(TZNPlayer* APlayer) : FPlayer(APlayer) {}
  int32_t SampleCB(double SampleTime, const uint8_t* Data, int64_t Size, int32_t Width, int32_t Height,
                   int32_t BitCount, bool BottomUp);
  int32_t BufferCB() { return 0; }
  void ClearPlayer();

 private:
  std::mutex FLock;  // held while a sample is delivered and while the player is cleared
  TZNPlayer* FPlayer;  // not owned
};

class TZNPlayer : public TZNCustomPlayer {
 public:
  TZNPlayer(const std::string& FileName, vcl::TObject* Owner);
  ~TZNPlayer() override;

  bool GetFlipHorizontally() override { return false; }
  bool GetFlipVertically() override { return false; }
  void SetFlipHorizontally(bool) override {}
  void SetFlipVertically(bool) override {}
  // Without a graph the value is stored; with one a running graph is restarted for a value other
  // than the stored one (which stays).
  void SetVideoResolution(TZNVideoResolution Value) override;
  void SetQuality(TZNQualityType) override {}
  void SetBrightness(int32_t) override {}
  void SetContrast(int32_t) override {}
  // SetVideoResolution with the current resolution; the rate itself is not used.
  void SetFramePerSec(double Value) override;
  // 100 - (the graph's balance div 100); 100 without sound.
  int32_t GetBalance() override;
  // Value limited to 0 ... 100; the graph's balance := (Value - 100) x 100.
  void SetBalance(int32_t Value) override;
  // Percent (0 ... 100) to the device's volume: 5000 x log10(percent) - 10000, 0 % silence.
  void SetVolume(int32_t Value) override;
  // The device's volume back to percent; 0 without sound.
  int32_t GetVolume() override;
  double GetVideoLength() override;
  void SetVideoPosition(double Value) override;
  double GetVideoPosition() override;
  void SetVideoSpeed(double Value) override;
  double GetVideoSpeed() override;
  bool UpdateFFmpegRemux(int32_t Index) override;
  void CreateVideoDevice() override;
  void DestroyVideoDevice() override;
  bool IsVideoPlaying() override;
  void PlayVideoStream() override;
  void GetVideoProperty() override {}
  bool SetFlipHorizontallyFlipVertically(bool, bool) override { return false; }
  int32_t VideoWidth() override;
  int32_t VideoHeight() override;
  // Terminates the thread and stops what plays (the engine aborted, the graph stopped).
  void Abort() override;

  // The audio renderers of a graph play (counted in the graph's order).
  int32_t GetSoundStreamsCount();
  int32_t GetVolumeSoundStream(int32_t Index);
  // Renderer Index plays at the current volume, every other one is muted.
  void SetSoundStream(int32_t Index, int32_t Volume);
  // Renderer Index plays at the current volume (Enable) or is muted; the others stay.
  void EnabledSoundStream(int32_t Index, int32_t Volume, bool Enable);
  void EnabledAllSoundStream(int32_t Volume, bool Enable);
  void SetAllSound(bool Value);
  bool GetAllSound() const { return FAllSound.load(); }
  int32_t GetIndexSoundChannel() const { return FIndexSoundChannel.load(); }
  // -1 selects the overall sound (no volume changes); another index plays that renderer alone.
  void SetIndexSoundChannel(int32_t Index);

  bool HasEngine() const { return static_cast<bool>(ffMPEG); }
  bool HasGraph() const { return static_cast<bool>(MediaControl); }

 private:
  friend class TZNGrabberCallback;

  IZNFilePlayerOwner* FilePlayerOwner() const;
  IZNFrameClockOwner* FrameOwner() const;
  // The stream notices, each through Synchronize: the stream handlers are read on the main thread
  // only, where the camera also changes them.
  void StreamStarted();
  void StreamEnded();
  void RunFFMPEG();
  void RunMediaControl();
  void InitMediaControl();
  void DoneMediaControl();
  // A frame of the FFmpeg road; False stops the play.
  bool FFmpegNewImage(TZNXBitmap* Bitmap, double Time);
  // Tries for FCriticalSection Attempts times (-1: until it is had), PauseMs apart; with
  // UnlessAborting it gives up once the player aborts. True when it holds the lock.
  bool TryEnterFor(int32_t Attempts, int32_t PauseMs, bool UnlessAborting) ZN_TRY_ACQUIRE(true, FCriticalSection);
  // A sample of the graph road, under FCriticalSection.
  int32_t DeliverSample(const uint8_t* Data, int64_t Size, int32_t Width, int32_t Height, int32_t BitCount,
                        bool BottomUp);

  std::atomic<bool> FIsFFmpegRunning{false};
  std::atomic<bool> FIsMediaControlRunning{false};
  std::unique_ptr<IZNFilePlayEngine> ffMPEG;
  // The graph (its media control, position, video and audio interfaces in one).
  std::unique_ptr<IZNMediaGraph> MediaControl;
  std::shared_ptr<TZNGrabberCallback> GrabberCallback;
};
