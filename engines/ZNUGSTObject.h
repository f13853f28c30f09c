#pragma once
// The GStreamer engine: a worker thread that runs one GStreamer pipeline at a time for its owner
// (the camera) and hands each frame to it.
//
// With GStreamer 1.0 every pipeline is a launch line, generated from the settings (network
// sources: RTSP, UDP, HTTP and Motion-JPEG over HTTP) or given by the application, built with
// gst_parse_launch and ending in an application sink named "mysink". Frames arrive on
// GStreamer's streaming threads; the engine thread builds and plays the pipeline, reads its bus
// (one message per 100 ms), keeps a small state machine and asks the owner for new credentials
// when the server refuses them. The element-by-element build of GStreamer 0.10 is not part of
// this library: with a 0.10 installation Play fails with a log line.
//
// Threads: the engine thread (Play, the bus, Stop); GStreamer's streaming threads (the sample
// handler: OnNewImage or OnNewImageData); the owner's thread (PlayVideoStream, StopAndWaitFor,
// setters); the main thread (the start and done notices and the login prompt, through
// Synchronize). Setters that change a running pipeline ask the engine thread to restart it: they
// never block the caller on the bus. Set the fields and handlers while the engine is stopped.
// User names and passwords never appear in a text the engine hands out: they read "***".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"

struct _GstElement;
struct _GstBus;
namespace vcl {
class TWinControl;
}
struct _GstMessage;

// Answers whether GStreamer is loaded and initialised (loading it on first use).
bool IsSupportedGStreamer();

enum TZNGSourceDevice : uint8_t {
  zngdsWebCam, zngdsRTSP, zngdsMJPEG, zngdsFile, zngdsHTTP, zngdsUDP, zngdsDeviceName, zngdsMemory, zngdsVideoTest
};
enum TZNGDestDevice : uint8_t { zngddWindow, zngddGrabber, zngddFile, zngddRTSP, zngddMJPEG, zngddMemory, zngddTV_OUT };
enum TZNGState : uint8_t { zngsStart, zngsPlaying, zngsStopping, zngsPause, zngsError };
enum TZNGProtocol : uint8_t { zngpUDP, zngpTCP };
enum TZNGFormat : uint8_t {
  zngfRAW, zngfRGB, zngfYUV, zngfJPEG, zngfH264, zngfAVI_H264, zngfAVI_MPEG, zngfMP4_MPEG, zngfMP4_H264, zngfNone
};
// Scaling method of the GStreamer video scaler (the ordinal is the scaler's "method").
enum TZNGVideoScaleMethod : uint8_t { zngvfNearest, zngvfBilinear, zngvf4Tap, zngvfLanzos };
// zngfnNone and the raw formats, in GStreamer's names (TZNGFormatNameText).
enum TZNGFormatName : uint8_t {
  zngfnNone, zngfnI420, zngfnYV12, zngfnYUY2, zngfnUYVY, zngfnAYUV, zngfnRGBx, zngfnBGRx, zngfnxRGB, zngfnxBGR,
  zngfnRGBA, zngfnBGRA, zngfnARGB, zngfnABGR, zngfnRGB, zngfnBGR, zngfnY41B, zngfnY42B, zngfnYVYU, zngfnY444,
  zngfnv210, zngfnv216, zngfnNV12, zngfnNV21, zngfnGRAY8, zngfnGRAY16_BE, zngfnGRAY16_LE, zngfnv308, zngfnRGB16,
  zngfnBGR16, zngfnRGB15, zngfnBGR15, zngfnUYVP, zngfnA420, zngfnRGB8P, zngfnYUV9, zngfnYVU9, zngfnIYU1,
  zngfnARGB64, zngfnAYUV64, zngfnr210, zngfnI420_10LE, zngfnI420_10BE, zngfnI422_10LE, zngfnI422_10BE
};
// GStreamer's name of a raw format; empty for zngfnNone.
std::string TZNGFormatNameText(TZNGFormatName Name);

struct TZNGFraction {
  int32_t numerator = 0;
  int32_t denominator = 0;
};
struct TZNGMask {
  int32_t red = 0, green = 0, blue = 0;
};
struct TZNGVideoFormat {
  TZNGFormat VideoType = zngfRGB;
  TZNGFormatName FormatName = zngfnNone;
  int32_t FrameWidth = 0;
  int32_t FrameHeight = 0;
  int32_t BPP = 24;
  int32_t Depth = 24;
  TZNGFraction Aspect{1, 1};
  TZNGMask Mask{255, 65280, 16711680};
  TZNGFraction framerate{0, 0};
};

using TZNGChangeStateEvent = std::function<void(vcl::TObject* Sender, TZNGState State)>;
using TZNGErrorEvent = std::function<void(vcl::TObject* Sender, int32_t ErrorCode, const std::string& strError)>;
using TZNGLogEvent = std::function<void(vcl::TObject* Sender, const std::string& strLog)>;
using TZNGNewDataEvent =
    std::function<void(vcl::TObject* Sender, const void* buf, int32_t BufferSize, int32_t Width, int32_t Height)>;
using TZNGNeedDataEvent = std::function<uint32_t(vcl::TObject* Sender, void* buffer)>;
using TZNNewImageDataEvent = std::function<void(vcl::TObject* Sender, const void* Data, int32_t Size, int32_t BPP,
                                                int32_t Width, int32_t Height)>;

class TZNXGstreamer : public TZNBaseThread {
 public:
  TZNXGstreamer(bool CreateSuspended, vcl::TObject* AOwner);
  // Stops the pipeline and the thread.
  ~TZNXGstreamer() override;

  // Asks the engine thread to build and play the pipeline; returns at once.
  void PlayVideoStream();
  // Whether it played on entry. Asks the engine thread to stop; with Wait it first waits while a
  // start is under way, then until the pipeline has stopped (servicing the main thread).
  bool StopAndWaitFor(bool Wait);
  bool IsPlaying() const { return IsPlay.load() || State.load() == 4; }
  bool IsStart() const { return IsPlay.load(); }
  // Engine thread: build and play (returns once the pipeline has stopped), and stop.
  bool Play();
  bool Stop();
  // Sets a playing pipeline to PAUSED.
  void Pause();
  // Terminated, and a running bus loop ends.
  void Abort() override;

  // The launch line Play builds with GStreamer 1.0 from the settings (it may change the source
  // kind by the URL's protocol). Holds the credentials: never show it.
  std::string BuildLaunchLine();
  // The same with user names and passwords replaced by "***".
  std::string MaskedLaunchLine();

  // Setters: a changed value of a playing engine restarts its pipeline on the engine thread.
  void SetSourceDevice(TZNGSourceDevice Value);
  void SetDestDevice(TZNGDestDevice Value);
  void SetDestFile(const std::string& Value);
  void SetDestProtocol(TZNGProtocol Value);
  void SetDestHost(const std::string& Value);
  void SetDestPort(uint16_t Value);
  void SetSourcePort(uint16_t Value);
  void SetSourceName(const std::string& Value);
  void SetDeviceName(const std::string& Value);
  void SetDeviceIndex(uint16_t Value);
  void SetUserAgent(const std::string& Value);
  void SetFramePerSec(int32_t Value);
  // The window of the window sink. Launch lines always end in the application sink, so no
  // overlay is pointed at it and a playing pipeline goes on undisturbed.
  void SetControlDest(vcl::TWinControl* Value) { FControlDest = Value; }
  vcl::TWinControl* GetControlDest() const { return FControlDest; }
  TZNGSourceDevice GetSourceDevice() const { return FSourceDevice; }
  const std::string& GetSourceName() const { return FSourceName; }
  uint16_t GetSourcePort() const { return FSourcePort; }
  // Stored for the owner to read back; not applied to frames by the engine.
  void SetFlipHorizontally(bool Value);
  void SetFlipVertically(bool Value);
  void SetFlipHorizontallyFlipVertically(bool Horizontally, bool Vertically);
  bool GetFlipHorizontally() const { return (Flip & 1) != 0; }
  bool GetFlipVertically() const { return (Flip & 2) != 0; }
  void SetBrightness(int32_t Value) { FBrightness = Value; }
  void SetContrast(int32_t Value) { FContrast = Value; }
  int32_t GetBrightness() const { return FBrightness; }
  int32_t GetContrast() const { return FContrast; }
  vcl::TObject* GetOwner() const { return Owner; }
  void CreateVideoDevice() {}
  void DestroyVideoDevice() {}

  // The re-authentication count of the last play, and its maximum.
  int32_t GetAuthCount() const { return FAuthCount.load(); }
  TZNGState GetState() const { return FState.load(); }

  // ---- Settings (written while stopped) ----
  int32_t FUDPBufferSize = 524288;
  int32_t FLatency = 100;
  int32_t FKBitrate = 2048;
  int32_t FThreads = 0;
  bool FSlicedThreads = false;
  bool FUseVideoScale = false;
  bool FUseQueue = false;
  bool FUseZNCameraBuffer = false;
  bool FAddBorders = false;
  bool FDither = false;
  double FEnvelope = 2.0;
  double FSharpen = 0.0;
  double FSharpness = 1.0;
  TZNGVideoScaleMethod FMethod = zngvfBilinear;
  int32_t FDropFrameDelayThreshold = 0;
  std::string FLaunchString;
  std::string FLaunchStringMiddle;
  TZNGVideoFormat SourceVideoFormat;
  TZNGVideoFormat DestVideoFormat;
  std::string UserName;
  std::string UserPassword;
  bool SynchronizeNewImage = false;
  TZNXFProxyMode ProxyMode = znxNoProxy;
  std::string ProxyHost;
  int32_t ProxyPort = 0;
  std::string ProxyUsername;
  std::string ProxyPassword;
  bool FAutoRedirectURL = true;
  std::string FUserAgent = "Zentrio";
  uint16_t FJPEGQuality = 85;
  std::string FApplicationName;
  int32_t FAuthMaxCount = 1;
  int32_t FErrorCode = 0;
  vcl::TObject* ZNCameraEventSender = nullptr;  // not owned

  // ---- Handlers ----
  vcl::TNotifyEvent FBeginDoneVideo;
  vcl::TNotifyEvent FStartVideoStream;  // main thread
  TZNCamDoneEvent FDoneVideoStream;     // main thread
  TZNGChangeStateEvent FOnChangeState;  // engine thread
  TZNGErrorEvent FOnError;              // engine thread
  TZNGLogEvent FOnLog;                  // engine thread
  vcl::TNotifyEvent FOnPlayed, FOnPaused, FOnStopped;
  TZNImageEvent FOnNewImage;            // streaming thread (main with SynchronizeNewImage)
  TZNGNewDataEvent FOnNewData;
  TZNGNeedDataEvent FOnNeedData;
  TZNOnLoginEvent FOnLogin;             // main thread
  TZNOnLoginFailedEvent FOnLoginFailed;  // engine thread
  TZNNewImageDataEvent FOnNewImageData;  // streaming thread

  // Engine thread: the bus handler, on one message. Public for the tests of its rules.
  void HandleBusMessage(_GstMessage* Message);
  // Streaming thread: the sample handler's delivery of one frame of Data (Size bytes) with its
  // caps values; False when the frame is not delivered. Public for the tests of its rules.
  bool DeliverFrame(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height, int32_t Depth, int32_t BPP,
                    int32_t RedMask, int32_t GreenMask, int32_t BlueMask);
  // The drop rule of the sample handler: whether a sample at Pts is shown, given the previous
  // sample's time and duration (nanoseconds).
  bool ShowsFrame(uint64_t Pts) const;
  void SetLastSample(uint64_t Pts, uint64_t Duration) {
    lastpts = Pts;
    lastduration = Duration;
  }
  // Text with the credentials of the settings replaced by "***".
  std::string Mask(const std::string& Text) const;

 protected:
  void Execute() override;

 private:
  friend struct TZNXGstreamerCallbacks;
  void ChangeState(TZNGState NewState, int32_t Code);
  void Log(const std::string& Text);
  void WakeBusLoop();
  // Restarts a playing pipeline on the engine thread.
  void Restart();
  void ReleasePipeline();

  vcl::TObject* Owner;  // not owned
  _GstElement* cur_pipeline = nullptr;
  _GstElement* sink = nullptr;
  _GstBus* cur_bus = nullptr;
  uint32_t cur_bus_watch_id = 0;
  uint64_t lastpts = 0, lastduration = 0;  // streaming thread
  std::atomic<bool> fRun{false}, fStop{false};
  std::atomic<bool> FStarting{false};
  std::atomic<bool> IsPlay{false};
  std::atomic<int32_t> State{1};
  std::atomic<TZNGState> FState{zngsStart};
  std::atomic<bool> FReAuthentication{false};
  std::atomic<int32_t> FAuthCount{0};
  bool FLoginResult = false;
  int32_t Flip = 0;
  int32_t FBrightness = 0, FContrast = 0;
  TZNGSourceDevice FSourceDevice = zngdsVideoTest;
  TZNGDestDevice FDestDevice = zngddGrabber;
  vcl::TWinControl* FControlDest = nullptr;  // not owned
  std::string FDestFile;
  TZNGProtocol FDestProtocol = zngpUDP;
  std::string FDestHost;
  uint16_t FDestPort = 7777;
  std::string FSourceName;
  uint16_t FSourcePort = 0;
  uint16_t FDeviceIndex = 0;
  std::string FDeviceName;
  std::unique_ptr<TZNXBitmap> acapture;  // streaming thread
  std::mutex FBusWaitLock;
  std::condition_variable FBusWait;
};
