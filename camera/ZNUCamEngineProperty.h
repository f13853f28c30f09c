#pragma once
// The camera's option objects for the media engines it can run a stream through: the GStreamer
// options (TZNGStreamerProperty), the FFmpeg options (TZNFFMpegProperty) and, inside the latter,
// the two remux targets (TZNFFMpegRemuxProperty) that copy the camera's input stream to files or
// network outputs without re-encoding.
//
// The objects hand their values to a new engine object when the camera creates one, and push a
// changed value into what is running: a GStreamer option by stopping, changing and restarting the
// camera's GStreamer engine, an FFmpeg option by restarting the camera's stream, a remux target by
// changing the remux slot of the running engine. They reach the camera through
// IZNCamEngineOptionsOwner, which the camera implements. All setters run on the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUType.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUGSTObject.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Strings.h"

// One option of TZNGStreamerProperty, as the camera is asked to write it into its engine.
enum class TZNGStreamerOption : uint8_t {
  BufferSize, Latency, KBitrate, Threads, SlicedThreads, UseVideoScale, UseQueue,
  DropFrameDelayThreshold, UseZNCameraBuffer, AddBorders, Dither, Envelope, Sharpen, Sharpness,
  Method, VideoWidth, VideoHeight, LaunchString, LaunchStringMiddle
};

// What the option objects ask of the camera that publishes them; called on the main thread.
class IZNCamEngineOptionsOwner {
 public:
  virtual TZNDeviceType GetDeviceType() = 0;

  // Whether the FFmpeg libraries are usable (IsSupportedFFmpeg).
  virtual bool IsFFmpegAvailable() = 0;
  // The camera's stream: whether it plays, stop it (without waiting), wait until it has
  // stopped, start it again.
  virtual bool IsVideoPlaying() = 0;
  virtual void Abort() = 0;
  virtual void WaitForVideoStream() = 0;
  virtual void PlayVideoStream() = 0;
  // Hands remux slot Index to the camera's file player, when it has one.
  virtual void UpdateFilePlayerRemux(int32_t Index) = 0;
  // Hands remux slot Index to the camera's HTTP and RTSP stream threads, each when present.
  virtual void UpdateStreamThreadsRemux(int32_t Index) = 0;

  // Whether GStreamer is usable (IsSupportedGStreamer).
  virtual bool IsGStreamerAvailable() = 0;
  // Frees the camera's GStreamer engine object.
  virtual void DestroyGStreamer() = 0;
  // Rebuilds the workers of the current device type, so that the engine is chosen again.
  virtual void InitDevice() = 0;
  // Clears the camera's last picture.
  virtual void ClearVideo() = 0;
  // The camera's GStreamer engine object: whether there is one, whether it plays, stop it and
  // wait until it has stopped, play it, and write one option of Options into it
  // (TZNGStreamerProperty::AssignOptionToGStreamerObject does the writing).
  virtual bool HasGStreamerEngine() = 0;
  virtual bool IsGStreamerEnginePlaying() = 0;
  virtual void StopGStreamerEngineAndWait() = 0;
  virtual void PlayGStreamerEngine() = 0;
  virtual void WriteGStreamerEngineOption(TZNGStreamerOption Option) = 0;

 protected:
  ~IZNCamEngineOptionsOwner() = default;
};

// ---------------------------------------------------------------------------------------------
// GStreamer options
// ---------------------------------------------------------------------------------------------

class TZNGStreamerProperty : public vcl::TPersistent {
 public:
  explicit TZNGStreamerProperty(IZNCamEngineOptionsOwner* ACamera);

  // From another TZNGStreamerProperty: every published property, field for field; no engine is
  // touched.
  void Assign(vcl::TPersistent* Source) override;

  IZNCamEngineOptionsOwner* GetParent() const { return Parent; }

  // Stored always. False frees the camera's GStreamer engine; True, with GStreamer available on
  // an RTSP or HTTP camera, rebuilds the camera's workers so that the engine is chosen again.
  bool GetUseGStreamer() const { return FUseGStreamer; }
  void SetUseGStreamer(bool Value);

  // The numeric and Boolean options: a value outside the range noted is brought to its nearer
  // end; a changed value is stored and pushed into the camera's engine.
  int32_t GetBufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t Value);
  int32_t GetLatency() const { return FLatency; }
  void SetLatency(int32_t Value);
  int32_t GetKBitrate() const { return FKBitrate; }
  void SetKBitrate(int32_t Value);  // 0 .. 102400
  int32_t GetThreads() const { return FThreads; }
  void SetThreads(int32_t Value);  // 0 .. 4
  bool GetSlicedThreads() const { return FSlicedThreads; }
  void SetSlicedThreads(bool Value);
  bool GetUseVideoScale() const { return FUseVideoScale; }
  void SetUseVideoScale(bool Value);
  bool GetUseQueue() const { return FUseQueue; }
  void SetUseQueue(bool Value);
  int32_t GetDropFrameDelayThreshold() const { return FDropFrameDelayThreshold; }
  void SetDropFrameDelayThreshold(int32_t Value);
  bool GetUseZNCameraBuffer() const { return FUseZNCameraBuffer; }
  void SetUseZNCameraBuffer(bool Value);
  bool GetAddBorders() const { return FAddBorders; }
  void SetAddBorders(bool Value);
  bool GetDither() const { return FDither; }
  void SetDither(bool Value);
  int32_t GetEnvelope() const { return FEnvelope; }
  void SetEnvelope(int32_t Value);  // 100 .. 500, the engine takes value / 100
  int32_t GetSharpen() const { return FSharpen; }
  void SetSharpen(int32_t Value);  // 0 .. 100, the engine takes value / 100
  int32_t GetSharpness() const { return FSharpness; }
  void SetSharpness(int32_t Value);  // 50 .. 150, the engine takes value / 100
  TZNGVideoScaleMethod GetMethod() const { return FMethod; }
  void SetMethod(TZNGVideoScaleMethod Value);
  int32_t GetVideoWidth() const { return FVideoWidth; }
  void SetVideoWidth(int32_t Value);
  int32_t GetVideoHeight() const { return FVideoHeight; }
  void SetVideoHeight(int32_t Value);

  // Pipeline texts. A changed text is stored; with GStreamer available and an engine object it is
  // written into the engine, which a playing RTSP or HTTP camera stops first and restarts after.
  const std::string& GetLaunchString() const { return FLaunchString; }
  void SetLaunchString(const std::string& Value);
  const std::string& GetLaunchStringMiddle() const { return FLaunchStringMiddle; }
  void SetLaunchStringMiddle(const std::string& Value);
  // Whether the texts go into a stored form (only when not empty).
  bool IsLaunchStringStored() const { return !FLaunchString.empty(); }
  bool IsLaunchStringMiddleStored() const { return !FLaunchStringMiddle.empty(); }

  // Writes one option into a GStreamer engine object (the fields FUDPBufferSize, FLatency, ...,
  // the frame width and height of its source video format for VideoWidth and VideoHeight).
  template <typename TEngine>
  void AssignOptionToGStreamerObject(TEngine& Engine, TZNGStreamerOption Option) const;
  // Everything a new engine object takes from the options, in this order: BufferSize, Latency,
  // KBitrate, Threads, SlicedThreads, UseVideoScale, UseZNCameraBuffer, UseQueue,
  // DropFrameDelayThreshold, AddBorders, Dither, Envelope, Sharpen, Sharpness, Method; with
  // UseVideoScale and both sizes non-zero the frame size of the destination and source video
  // formats; then LaunchString and LaunchStringMiddle.
  template <typename TEngine>
  void AssignToGStreamerObject(TEngine& Engine) const;

 private:
  void SetInt(int32_t& Field, int32_t Value, TZNGStreamerOption Option);
  void SetBool(bool& Field, bool Value, TZNGStreamerOption Option);
  void Push(TZNGStreamerOption Option);
  void SetText(std::string& Field, const std::string& Value, TZNGStreamerOption Option);
  bool CanReachEngine() const;

  std::string FLaunchString;
  std::string FLaunchStringMiddle;
  TZNNotOwned<IZNCamEngineOptionsOwner> Parent;
  bool FUseGStreamer = true;
  int32_t FBufferSize = 524288;
  int32_t FLatency = 2000;
  int32_t FKBitrate = 2048;
  int32_t FThreads = 0;
  bool FSlicedThreads = false;
  bool FUseVideoScale = false;
  bool FUseQueue = false;
  int32_t FDropFrameDelayThreshold = 0;
  bool FUseZNCameraBuffer = false;
  bool FAddBorders = false;
  bool FDither = false;
  int32_t FEnvelope = 200;
  int32_t FSharpen = 0;
  int32_t FSharpness = 100;
  TZNGVideoScaleMethod FMethod = zngvfBilinear;
  int32_t FVideoWidth = 0;
  int32_t FVideoHeight = 0;
};

// ---------------------------------------------------------------------------------------------
// FFmpeg options
// ---------------------------------------------------------------------------------------------

class TZNFFMpegProperty;

// One remux target: whether it copies the input, and where to (a file name or an output URL).
class TZNFFMpegRemuxProperty : public vcl::TPersistent {
 public:
  TZNFFMpegRemuxProperty(TZNFFMpegProperty* AOwner, int32_t AIndex);

  // From another remux target: Active and FileName (the index stays); nothing is handed on.
  void Assign(vcl::TPersistent* Source) override;

  int32_t GetIndex() const { return FIndex; }
  // A changed value is stored and handed to what plays (UpdateFFmpeg).
  bool GetActive() const { return FActive; }
  void SetActive(bool Value);
  const std::string& GetFileName() const { return FFileName; }
  void SetFileName(const std::string& Value);
  bool IsFileNameStored() const { return FFileName != "video.mp4"; }

  // By the camera's device type: a file camera's player takes the change; an IP, RTSP or HTTP
  // camera's stream threads take it; other device types nothing.
  void UpdateFFmpeg();
  // Stores this target into the engine's remux slot of this index; used before the engine plays.
  // An engine object without remux slots has nothing to take.
  void AssignToFFmpegObject(TZNXFFMPEG* Engine) const;
  template <typename TEngine>
  void AssignToFFmpegEngine(TEngine& Engine) const {
    if constexpr (requires { Engine.SetRemuxing(FActive, FFileName, FIndex); })
      Engine.SetRemuxing(FActive, FFileName, FIndex);
  }
  // Hands this target to a playing engine's remux slot of this index (under the engine's lock).
  template <typename TEngine>
  void ChangeFFmpegEngine(TEngine& Engine) const {
    if constexpr (requires { Engine.ChangeRemuxing(FActive, FFileName, FIndex); })
      Engine.ChangeRemuxing(FActive, FFileName, FIndex);
  }

 private:
  TZNNotOwned<TZNFFMpegProperty> FOwner;
  bool FActive = false;
  int32_t FIndex;
  std::string FFileName = "video.mp4";
};

class TZNFFMpegProperty : public vcl::TPersistent {
 public:
  explicit TZNFFMpegProperty(IZNCamEngineOptionsOwner* ACamera);
  ~TZNFFMpegProperty() override;
  TZNFFMpegProperty(const TZNFFMpegProperty&) = delete;
  TZNFFMpegProperty& operator=(const TZNFFMpegProperty&) = delete;

  // From another TZNFFMpegProperty: every option, the codec and format names included, the
  // custom lines (an absent list counts as empty) and both remux targets. No restart.
  void Assign(vcl::TPersistent* Source) override;

  IZNCamEngineOptionsOwner* GetParent() const { return Parent; }

  // The scalar options and the three names: a changed value is stored, then the playing stream
  // restarts so that its engine is built with it (ResetFFMpeg).
  bool GetUseFFMpeg() const { return FUseFFMpeg; }
  void SetUseFFMpeg(bool Value);
  int32_t GetThreads() const { return FThreads; }
  void SetThreads(int32_t Value);
  bool GetVideo() const { return FVideo; }
  void SetVideo(bool Value);
  bool GetAudio() const { return FAudio; }
  void SetAudio(bool Value);
  int32_t GetMaxDelay() const { return FMaxDelay; }
  void SetMaxDelay(int32_t Value);
  int32_t GetSTimeout() const { return FSTimeout; }
  void SetSTimeout(int32_t Value);
  int32_t GetRecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int32_t Value);
  bool GetTcpNodelay() const { return FTcpNodelay; }
  void SetTcpNodelay(bool Value);
  int32_t GetUdpFifoBufferSize() const { return FUdpFifoBufferSize; }
  void SetUdpFifoBufferSize(int32_t Value);
  TZNRTSPFlags GetRTSPFlags() const { return FRTSPFlags; }
  void SetRTSPFlags(TZNRTSPFlags Value);
  bool GetOverrunNonfatal() const { return FOverrunNonfatal; }
  void SetOverrunNonfatal(bool Value);
  bool GetUseVideoScale() const { return FUseVideoScale; }
  void SetUseVideoScale(bool Value);
  TZNProtocolsEx GetRTSPTransport() const { return FRTSPTransport; }
  void SetRTSPTransport(TZNProtocolsEx Value);
  int32_t GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(int32_t Value);
  int32_t GetVideoWidth() const { return FVideoWidth; }
  void SetVideoWidth(int32_t Value);
  int32_t GetVideoHeight() const { return FVideoHeight; }
  void SetVideoHeight(int32_t Value);
  TZNFFMpegFilter GetVideoFilter() const { return FVideoFilter; }
  void SetVideoFilter(TZNFFMpegFilter Value);
  int64_t GetProbeSize() const { return FProbeSize; }
  void SetProbeSize(int64_t Value);  // values below 32 become 32
  bool GetFrameDrop() const { return FFrameDrop; }
  void SetFrameDrop(bool Value);
  bool GetUseFFMpegProperty() const { return FUseFFMpegProperty; }
  void SetUseFFMpegProperty(bool Value);
  const std::string& GetDecodeAudioCodecName() const { return FDecodeAudioCodecName; }
  void SetDecodeAudioCodecName(const std::string& Value);
  const std::string& GetDecodeVideoCodecName() const { return FDecodeVideoCodecName; }
  void SetDecodeVideoCodecName(const std::string& Value);
  const std::string& GetVideoInputFormat() const { return FVideoInputFormat; }
  void SetVideoInputFormat(const std::string& Value);
  bool GetNoDelay() const { return FNoDelay; }
  void SetNoDelay(bool Value);
  bool IsDecodeAudioCodecNameStored() const { return !FDecodeAudioCodecName.empty(); }
  bool IsDecodeVideoCodecNameStored() const { return !FDecodeVideoCodecName.empty(); }
  bool IsVideoInputFormatStored() const { return !FVideoInputFormat.empty(); }

  // name=value lines for the option dictionary the engine opens its input with (when
  // UseFFMpegProperty is set). The list is made on first use; setting nullptr frees it, otherwise
  // the list copies Value. No restart.
  vcl::TStringList* GetCustomProperties();
  void SetCustomProperties(vcl::TStringList* Value);

  TZNFFMpegRemuxProperty* GetRemuxing() const { return FRemuxing.get(); }
  void SetRemuxing(TZNFFMpegRemuxProperty* Value);
  TZNFFMpegRemuxProperty* GetRemuxing2() const { return FRemuxing2.get(); }
  void SetRemuxing2(TZNFFMpegRemuxProperty* Value);
  // 0: Remuxing, 1: Remuxing2, any other index nullptr.
  TZNFFMpegRemuxProperty* GetRemuxing(int32_t Index) const;

  // Between BeginUpdate and the matching EndUpdate changes do not restart the stream; the last
  // EndUpdate restarts it once.
  void BeginUpdate();
  void EndUpdate();
  bool IsLocked() const { return FLockCounter > 0; }

  // Restarts the camera's playing stream so that its engine is built with the options: nothing
  // while locked, without a camera, while the camera does not play or without FFmpeg.
  void ResetFFMpeg();

  // Writes every engine option into Engine, hands it the custom lines, then both remux targets.
  // Used by the camera's stream threads and the file player when they create their engine.
  void AssignToFFmpegObject(TZNXFFMPEG* Engine);
  template <typename TEngine>
  void AssignToFFmpegEngine(TEngine& Engine);

 private:
  template <typename T>
  void Change(T& Field, const T& Value);

  int64_t FProbeSize = 5000000;
  bool FUseFFMpeg = true;
  bool FVideo = true;
  bool FAudio = true;
  bool FTcpNodelay = false;
  bool FOverrunNonfatal = true;
  bool FUseVideoScale = false;
  bool FUseFFMpegProperty = true;
  bool FFrameDrop = false;
  bool FNoDelay = false;
  int32_t FThreads = 0;
  int32_t FMaxDelay = 0;
  int32_t FSTimeout = 0;
  int32_t FRecvBufferSize = 65535;
  int32_t FUdpFifoBufferSize = 1000000;
  int32_t FTimeOut = -1;
  int32_t FVideoWidth = 0;
  int32_t FVideoHeight = 0;
  TZNRTSPFlags FRTSPFlags{znfPreferTCP};
  TZNProtocolsEx FRTSPTransport{znpeTCP, znpeUDP};
  TZNFFMpegFilter FVideoFilter = znffBilinear;
  std::unique_ptr<vcl::TStringList> FCustomProperties;  // made on first use
  std::string FDecodeAudioCodecName;
  std::string FDecodeVideoCodecName;
  std::string FVideoInputFormat;
  std::unique_ptr<TZNFFMpegRemuxProperty> FRemuxing;
  std::unique_ptr<TZNFFMpegRemuxProperty> FRemuxing2;
  int32_t FLockCounter = 0;
  TZNNotOwned<IZNCamEngineOptionsOwner> Parent;
};

// ---------------------------------------------------------------------------------------------
// Writing into engine objects
// ---------------------------------------------------------------------------------------------

template <typename TEngine>
void TZNGStreamerProperty::AssignOptionToGStreamerObject(TEngine& Engine, TZNGStreamerOption Option) const {
  switch (Option) {
    case TZNGStreamerOption::BufferSize: Engine.FUDPBufferSize = FBufferSize; break;
    case TZNGStreamerOption::Latency: Engine.FLatency = FLatency; break;
    case TZNGStreamerOption::KBitrate: Engine.FKBitrate = FKBitrate; break;
    case TZNGStreamerOption::Threads: Engine.FThreads = FThreads; break;
    case TZNGStreamerOption::SlicedThreads: Engine.FSlicedThreads = FSlicedThreads; break;
    case TZNGStreamerOption::UseVideoScale: Engine.FUseVideoScale = FUseVideoScale; break;
    case TZNGStreamerOption::UseQueue: Engine.FUseQueue = FUseQueue; break;
    case TZNGStreamerOption::DropFrameDelayThreshold: Engine.FDropFrameDelayThreshold = FDropFrameDelayThreshold; break;
    case TZNGStreamerOption::UseZNCameraBuffer: Engine.FUseZNCameraBuffer = FUseZNCameraBuffer; break;
    case TZNGStreamerOption::AddBorders: Engine.FAddBorders = FAddBorders; break;
    case TZNGStreamerOption::Dither: Engine.FDither = FDither; break;
    case TZNGStreamerOption::Envelope: Engine.FEnvelope = FEnvelope / 100.0; break;
    case TZNGStreamerOption::Sharpen: Engine.FSharpen = FSharpen / 100.0; break;
    case TZNGStreamerOption::Sharpness: Engine.FSharpness = FSharpness / 100.0; break;
    case TZNGStreamerOption::Method: Engine.FMethod = FMethod; break;
    case TZNGStreamerOption::VideoWidth: Engine.SourceVideoFormat.FrameWidth = FVideoWidth; break;
    case TZNGStreamerOption::VideoHeight: Engine.SourceVideoFormat.FrameHeight = FVideoHeight; break;
    case TZNGStreamerOption::LaunchString: Engine.FLaunchString = FLaunchString; break;
    case TZNGStreamerOption::LaunchStringMiddle: Engine.FLaunchStringMiddle = FLaunchStringMiddle; break;
  }
}

template <typename TEngine>
void TZNGStreamerProperty::AssignToGStreamerObject(TEngine& Engine) const {
  using O = TZNGStreamerOption;
  for (O option : {O::BufferSize, O::Latency, O::KBitrate, O::Threads, O::SlicedThreads, O::UseVideoScale,
                   O::UseZNCameraBuffer, O::UseQueue, O::DropFrameDelayThreshold, O::AddBorders, O::Dither,
                   O::Envelope, O::Sharpen, O::Sharpness, O::Method})
    AssignOptionToGStreamerObject(Engine, option);
  if (FUseVideoScale && FVideoWidth != 0 && FVideoHeight != 0) {
    Engine.DestVideoFormat.FrameWidth = FVideoWidth;
    Engine.DestVideoFormat.FrameHeight = FVideoHeight;
    Engine.SourceVideoFormat.FrameWidth = FVideoWidth;
    Engine.SourceVideoFormat.FrameHeight = FVideoHeight;
  }
  AssignOptionToGStreamerObject(Engine, O::LaunchString);
  AssignOptionToGStreamerObject(Engine, O::LaunchStringMiddle);
}

template <typename TEngine>
void TZNFFMpegProperty::AssignToFFmpegEngine(TEngine& Engine) {
  Engine.CountThreads = FThreads;
  Engine.IsVideo = FVideo;
  Engine.IsAudio = FAudio;
  Engine.MaxDelay = FMaxDelay;
  Engine.STimeout = FSTimeout;
  Engine.RecvBufferSize = FRecvBufferSize;
  Engine.IsTcpNodelay = FTcpNodelay;
  Engine.UdpFifoBufferSize = FUdpFifoBufferSize;
  Engine.RTSPFlags = FRTSPFlags;
  Engine.IsOverrunNonfatal = FOverrunNonfatal;
  Engine.UseVideoScale = FUseVideoScale;
  Engine.RTSPTransport = FRTSPTransport;
  Engine.TimeOut = FTimeOut;
  Engine.VideoWidth = FVideoWidth;
  Engine.VideoHeight = FVideoHeight;
  Engine.VideoFilter = FVideoFilter;
  Engine.ProbeSize = FProbeSize;
  Engine.FrameDrop = FFrameDrop;
  Engine.UseFFMpegProperty = FUseFFMpegProperty;
  Engine.AudioCodecName = FDecodeAudioCodecName;
  Engine.VideoCodecName = FDecodeVideoCodecName;
  Engine.VideoInputFormatName = FVideoInputFormat;
  Engine.NoDelay = FNoDelay;
  Engine.SetCustomProperties(GetCustomProperties());
  FRemuxing->AssignToFFmpegEngine(Engine);
  FRemuxing2->AssignToFFmpegEngine(Engine);
}
