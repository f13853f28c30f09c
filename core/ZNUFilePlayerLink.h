#pragma once
// The links of the media-file player (devices/ZNUWinPlayer.h) to its owner camera and to what it
// decodes through. The player knows neither the camera nor the engines: the camera implements
// IZNFilePlayerOwner and makes the player's decoder, the FFmpeg engine behind IZNFilePlayEngine,
// or a media graph behind IZNMediaGraph.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ZNUCustomBase.h"
#include "core/ZNUThreadBase.h"

class TZNXBitmap;

// The FFmpeg road: an engine that plays one file (or any input it accepts) on the caller's thread.
class IZNFilePlayEngine {
 public:
  virtual ~IZNFilePlayEngine() = default;
  // Plays URL until the play ends (its end, Abort, an error, OnNewImage answering False). Errors
  // go to the owner camera's OnError (2000 + n).
  virtual void PlayVideo(const std::string& URL) = 0;
  // Stops the play at its next step; never undone.
  virtual void Abort() = 0;
  virtual bool IsPlaying() const = 0;
  // The size of the pictures it delivers; 0 before the first.
  virtual int32_t GetScaledVideoWidth() const = 0;
  virtual int32_t GetScaledVideoHeight() const = 0;
  // Takes the camera's remux setting Index (0 or 1) into the running play's slot.
  virtual void UpdateRemux(int32_t Index) = 0;

  // Set by the player before PlayVideo. OnPlaying: the decoders are open; OnStopped: the play
  // stops or failed. OnNewImage: each picture on the engine's thread, lent for the call; False
  // stops the play.
  std::function<void()> OnPlaying;
  std::function<void()> OnStopped;
  std::function<bool(TZNXBitmap* Bitmap, double Time)> OnNewImage;
};

// The graph road: a graph that renders one media file, its video handed to a sample callback as
// 24-bit pictures (B, G, R, rows padded to 4 bytes), its sound played on its own audio renderers.
// Volumes are in hundredths of a decibel (-10000 silence ... 0 full), balance -10000 (left) ...
// 10000 (right).
class IZNMediaGraph {
 public:
  virtual ~IZNMediaGraph() = default;
  // One sample, on the graph's streaming thread: its time in seconds, its bytes (Size of them),
  // the picture's Width, Height and BitCount, and whether its rows run bottom-up. The bytes are
  // lent for the call. Answers an HRESULT-like value: 0 the sample was taken, 1 it was not (the
  // receiver is stopping), negative stops the graph.
  using TSampleCallback = std::function<int32_t(double SampleTime, const uint8_t* Data, int64_t Size, int32_t Width,
                                                int32_t Height, int32_t BitCount, bool BottomUp)>;

  // Builds the graph for FileName: its decoders, the video into the sample callback and the sound
  // into one audio renderer per audio stream. False when the file cannot be rendered.
  virtual bool RenderFile(const std::string& FileName) = 0;
  // The callback (nil: none); set before Run, cleared before the graph goes.
  virtual void SetCallback(TSampleCallback Callback) = 0;
  virtual bool Run() = 0;
  virtual bool Stop() = 0;
  // The state read without waiting.
  virtual bool IsRunning() = 0;
  enum TCompletion : int32_t { zngcTimeout, zngcComplete, zngcError };
  // Waits up to Ms for the end of the file (or an error).
  virtual TCompletion WaitForCompletion(uint32_t Ms) = 0;
  // Position, length and rate in seconds and as a factor; False when the graph cannot tell.
  virtual bool GetDuration(double& Seconds) = 0;
  virtual bool GetPosition(double& Seconds) = 0;
  virtual bool SetPosition(double Seconds) = 0;
  virtual bool GetRate(double& Rate) = 0;
  virtual bool SetRate(double Rate) = 0;
  // The file's picture size; False without video.
  virtual bool GetNativeVideoSize(int32_t& Width, int32_t& Height) = 0;
  // The overall audio (False without sound) and the audio renderers, in the graph's order.
  virtual bool HasAudio() = 0;
  virtual int32_t GetVolume() = 0;
  virtual void SetVolume(int32_t Volume) = 0;
  virtual int32_t GetBalance() = 0;
  virtual void SetBalance(int32_t Balance) = 0;
  virtual int32_t GetAudioRendererCount() = 0;
  virtual int32_t GetRendererVolume(int32_t Index) = 0;
  virtual void SetRendererVolume(int32_t Index, int32_t Volume) = 0;
};

// The camera side of a file player, beside the frame-clock owner (CamDrawImage, CallClearLastFrame,
// the stream notices) and the error owner that the camera is as well.
class IZNFilePlayerOwner {
 public:
  virtual ~IZNFilePlayerOwner() = default;
  // The FFmpeg road, configured from the camera's FFmpeg settings, its stream-index event and its
  // camera sound; nil when FFmpeg is not usable or the camera's settings do not allow it.
  virtual std::unique_ptr<IZNFilePlayEngine> CreateFilePlayEngine() = 0;
  // The graph road; nil when there is none.
  virtual std::unique_ptr<IZNMediaGraph> CreateMediaGraph() = 0;
  // Readies the camera's frame pipeline for a new stream (start flag cleared, the camera's stream
  // and image events handed on) and clears the camera's abort flag.
  virtual void PrepareFileStream() = 0;
  // True when frames would reach anybody (an image handler, a view, a sender, a recorder).
  virtual bool CanOutputFrames() = 0;
};
