#pragma once
// The worker threads that feed a camera's frame pipeline from sources the library reads itself:
// the HTTP stream thread (Motion-JPEG over HTTP, or a cycle of still-image URLs, read with the
// library's own HTTP client) and the Motion-JPEG file player. They share one table of error codes
// (5001 to 5015, source zncesWebCamera, reported through the camera's OnError).
//
// Each thread is created suspended by its camera, configured, started, and frees itself at its
// end; the camera's completion handler (OnTerminate) reads its result. A thread reaches the
// camera only through IZNCameraOwner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCamEngineProperty.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUInet.h"
#include "camera/ZNUInetTypes.h"
#include "camera/ZNUThreads.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "engines/ZNUFFMPEGObject.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/Strings.h"

// The outcome of each step of a stream thread.
enum TOperationResult : uint8_t { orSuccess, orFail, orRetry };

// What the camera stream threads use of their camera. The camera (the thread's owner object)
// implements it; its OnError receives the threads' reports (IZNThreadErrorOwner).
class IZNCameraOwner : public IZNThreadErrorOwner {
 public:
  // The first stage of the camera's frame pipeline; nullptr when the camera has none.
  virtual TZNGetData* GetDataThread() = 0;
  // Starts the pipeline (once; later calls do nothing).
  virtual void StartGetDataThread() = 0;
  // Copies the camera's handlers and settings into the pipeline. The stream threads call it (and
  // ResetAbort) at their start, on their own thread.
  virtual void InitGetDataThread() = 0;
  // Clears the camera's abort flag.
  virtual void ResetAbort() = 0;

  // The proxy settings (mode, host, port, user name, password).
  virtual const TZNProxyProperty* GetProxyProperty() = 0;
  // The time-out preset of Motion-JPEG streams.
  virtual TZNTimeOut GetMJPEGTimeOut() = 0;
  virtual int32_t GetRTSPPort() = 0;

  // Whether the camera asks for credentials when a server refuses them.
  virtual bool GetLoginPrompt() = 0;
  virtual TZNOnLoginEvent GetOnLogin() = 0;
  virtual TZNOnLoginFailedEvent GetOnLoginFailed() = 0;
  // The camera's login dialog (main thread): True when the user confirmed the new credentials.
  virtual bool ShowLoginDialog(const std::string& Realm, std::string& UserName, std::string& Password) = 0;
  // The camera's OnLogin handler, or its login dialog (main thread).
  virtual void DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName,
                          std::string& APassword, bool& Proceed) = 0;

  // Whether anybody would receive a frame (an image event or a registered consumer).
  virtual bool CanOutputFrames() = 0;
  // A finished frame from an engine, on the engine's thread; lent for the call only.
  virtual void CamDrawImage(TZNXBitmap* Image, double Time) = 0;

 protected:
  ~IZNCameraOwner() = default;
};

// What the stream threads use of their camera to play through the FFmpeg engine object. The
// camera implements it beside IZNCameraOwner; a thread whose owner lacks it plays with its own
// code only.
class IZNCamEngineOwner {
 public:
  // The camera's FFmpeg options (UseFFMpeg chooses the engine; the rest goes into it).
  virtual TZNFFMpegProperty* GetFFMpegProperty() = 0;
  virtual TZNVideoFormat GetVideoFormat() = 0;
  virtual int32_t GetCameraPort() = 0;
  // The camera's frame rate as a whole number, at least 1.
  virtual int32_t GetFramePerSecInt() = 0;
  // The time-out preset of RTSP requests.
  virtual TZNTimeOut GetSearchRTSPTimeOut() = 0;
  // What placeholders of stream URLs are filled in from (PrepareURL).
  virtual TZNCamURLSettings GetURLSettings() = 0;
  // OnStartVideoStream: whether it is set, and firing it with the camera as Sender (main thread).
  virtual bool HasOnStartVideoStream() = 0;
  virtual void DoOnStartVideoStream() = 0;
  virtual TZNGetMediaStreamIndexEvent GetOnGetVideoStreamIndex() = 0;
  // Binds the engine's sound to the camera's linked sound source, when one is linked.
  virtual void InitCamSoundFFmpegObject(TZNXFFMPEG* Engine) = 0;

 protected:
  ~IZNCamEngineOwner() = default;
};

// Credentials in a URL or path made fit for texts: user information before "@" in the
// authority and the values of credential-like query parameters (pwd=, usr=, user=, password=,
// ...) become "***".
std::string ZNMaskCredentials(const std::string& URL);

// ---------------------------------------------------------------------------------------------
// The error table
// ---------------------------------------------------------------------------------------------

// The stream threads' errors; reported as kZNCamStreamErrorBase plus the value.
enum TZNCamStreamError : int32_t {
  znseNetworkInit = 1,          // "Unable to initialize network connection"
  znseHTTPSession = 2,          // "Unable to start HTTP session to %s:%d" (host, port)
  znseRTSPSession = 3,          // "Unable to start RTSP session to %s"
  znseOpenRequest = 4,          // "Unable to open HTTP request to get %s from %s; ..." (path, host)
  znseSendRequest = 5,          // "Unable to send HTTP request for %s from %s; ..." (path, host)
  znseReadHeader = 6,           // "Unable to retrieve HTTP header for %s from %s; ..." (path, host)
  znseAuthentication = 7,       // "Authentication failed"
  znseProxyAuthentication = 8,  // "Proxy authentication failed"
  znseHTTPStatus = 9,           // "HTTP error code %d"
  znseZeroBytes = 10,           // "Zero bytes received"
  znseInvalidImages = 11,       // "Too many invalid images"
  znseOpenFile = 12,            // "Unable to open file %s"
  znseReconnectCount = 13,      // "Reconnect count exceeded"
  znseNoPictureBytes = 14,      // "No picture within %d bytes from %s"
  znseNoPictureTime = 15,       // "No picture within %d ms from %s"
};
constexpr int32_t kZNCamStreamErrorBase = 5000;

class TZNCamBaseThread : public TZNBaseThreadWithErrorHandling {
 public:
  using TZNBaseThreadWithErrorHandling::TZNBaseThreadWithErrorHandling;

  // The format text of a TZNCamStreamError; "" for any other code.
  std::string GetErrorCodeString(int32_t Code) override;
  int32_t GetErrorCodeBaseValue() override { return kZNCamStreamErrorBase; }

 protected:
  // The owner as camera; nullptr when it is not one.
  IZNCameraOwner* Camera() const { return dynamic_cast<IZNCameraOwner*>(FZNCamera); }
};

// ---------------------------------------------------------------------------------------------
// Motion-JPEG file player
// ---------------------------------------------------------------------------------------------

// Plays a Motion-JPEG capture file (a plain sequence of JPEG frames) through the camera's
// pipeline: switches the decoder into file mode, feeds the file in slices the size of its first
// frame every 800 / FramePerSec ms, and ends when the decoder reports that it has decoded the
// whole file. Frees itself.
class TZNMJPEGMedia : public TZNCamBaseThread {
 public:
  TZNMJPEGMedia(vcl::TObject* AOwner, bool CreateSuspended);
  ~TZNMJPEGMedia() override;

  // Stops the feed and the final wait.
  void Abort() override;

  // The size of the first complete frame from the stream's position (from its first start marker
  // to the first end marker after it); the position is left at that start marker. False when there
  // is none (or the thread is terminated).
  bool GetFirstJpegSize(vcl::TStream* Stream, int32_t& Size);

  uint32_t BytesToRead = 0;
  std::string Filename;
  double FramePerSec = 25.0;
  TZNDataReadDebugEvent OnDebugDataRead;
  // When playback begins, on the main thread (Sender = the camera).
  vcl::TNotifyEvent OnStartVideoFile;
  std::atomic<bool> FTAbort{false};
  // The whole file was fed and playback was not aborted.
  std::atomic<bool> FTResult{false};

 protected:
  void Execute() override;

 private:
  void StartVideoFile();
  void PlayFile(vcl::TStream* Stream);
  void DoEndFileDecode(vcl::TObject* Sender);
  void InitData();
  void DestroyData();

  std::unique_ptr<vcl::TFileStream> FileStream;
};

// ---------------------------------------------------------------------------------------------
// Stream threads
// ---------------------------------------------------------------------------------------------

// The base of the network stream threads: the stream's URL, ports and credentials, the client
// handles of the own protocol code, the frame pacing, and the login, progress and debug notices.
// Execute prepares the camera's pipeline and plays the URL (its placeholders filled in for the
// camera) through the FFmpeg engine object when the thread has one, handing every picture to the
// camera; it runs the own protocol code (Run) when there is no engine object, or when the engine
// failed on a Motion-JPEG camera.
class TZNCamThreadWithFFMPEG : public TZNCamBaseThread {
 public:
  // Suspended, frees itself. SleepMSec := 1000 / FramePerSec, rounded (0 for a rate that is not
  // above 0).
  TZNCamThreadWithFFMPEG(vcl::TObject* AOwner, const std::string& Agent, const std::string& URL, int32_t HTTPPort,
                         int32_t RTSPPort, const std::string& AUserName, const std::string& APassword,
                         TZNCamProgressEvent OnProgress, double FramePerSec);
  ~TZNCamThreadWithFFMPEG() override;

  // Terminate and wake; FTAbort := True; a playing engine returns.
  void Abort() override;
  void SetFramePerSec(double Value);
  // Hands remux slot Index of the camera's FFmpeg options to the running engine; False without an
  // engine object.
  bool UpdateFFmpegRemux(int32_t Index);

  // The engine object's events, on the engine's threads. The first picture of the play fires the
  // camera's OnStartVideoStream on the main thread; a stop or an error detaches the pictures.
  void ffMPEG_ChangeState(vcl::TObject* Sender, TZNFFMState State);
  // False (stop playing) once aborted or terminated; otherwise the picture goes to the camera when
  // anything takes its frames, and a failing consumer does not stop the play.
  bool ffMPEG_NewImage(vcl::TObject* Sender, TZNXBitmap* Bitmap, double Time);
  // The camera's login prompt, run on the main thread.
  void DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName, std::string& APassword,
                  bool& Proceed);
  TZNXFFMPEG* GetFFmpegObject() const { return ffMPEG.get(); }

  std::atomic<bool> FIsFFmpegRunning{false};
  PInet hSession = nullptr;
  PInet hRequest = nullptr;
  PInet hConnect = nullptr;
  std::string FTAgent;
  std::string FTURL;
  std::string HostName;
  std::string CurFileName;
  TZNCamProgressEvent FTProgress;
  uint32_t BytesToRead = 0;
  uint32_t BytesRead = 0;
  uint16_t FHTTPPort = 0;
  uint16_t FRTSPPort = 0;
  std::atomic<int64_t> SleepMSec{40};
  bool FLoginResult = false;
  // Login prompts left before a refusal is final.
  int32_t FLoginAttempts = 1;
  std::atomic<bool> FTAbort{false};
  std::string UserName;
  std::string Password;
  std::string ProxyUserName;
  std::string ProxyPassword;
  TZNDataReadDebugEvent OnDebugDataRead;
  std::atomic<bool> FTResult{false};
  // Bounds on what a stream may deliver without a whole picture, on both roads: bytes (the
  // decoder's cap on undecoded bytes) and milliseconds (for the own reader beyond its frame
  // interval). Passing one ends the connection with error 14 or 15 (on the engine's road the
  // engine's 2050 or 2051), and the reconnect rules apply. Set before the thread starts.
  int64_t MaxBytesWithoutPicture = static_cast<int64_t>(ZNUThreads::kMaxUndecodedBytes);
  int64_t MaxTimeWithoutPicture = 20000;

 protected:
  void Execute() override;
  // The own protocol code.
  virtual void Run() = 0;

  // The engine object, with the camera's FFmpeg options, credentials, ports, proxy and frame rate.
  void CreateFFmpegObject();
  // The same copies again, and the engine's events.
  void PrepareRunFFmpeg();
  // Plays the URL through the engine until the play ends.
  void RunFFmpeg();
  // For Synchronize: the camera's login handler or dialog for the server's realm.
  void GetLogin();
  // For Synchronize: the same for the proxy's realm.
  void GetProxyLogin();
  // A refused login (the server's, or the proxy's when Proxy): while attempts are left the user is
  // asked (when the camera prompts) and the new credentials go to the session, orRetry; with none
  // left (OnLoginFailed first), or the prompt refused, error 7 (8 for the proxy), critical, orFail.
  TOperationResult AskLogin(bool Proxy);
  // Hands the camera's (Proxy: the proxy's) user name and password to the session.
  void GiveCredentials(bool Proxy);
  // No further pictures of the engine reach the camera.
  void StopVideo();
  // For Synchronize: FTProgress(this, BytesRead).
  void Progress();
  // Posts the data-read notice (BytesToRead, HostName) to the camera when a hook is set.
  void Debug();
  bool Aborted() const { return FTAbort.load() || Terminated(); }
  // The proxy text of the camera's settings: host[:port] with a manual proxy, else empty.
  std::string ProxyText();
  // Sets the session and closes its last level under FInetLock, so Abort can reach the client.
  void SetSession(PInet Session);
  void CloseSession();

  // Guards hSession against Abort, which sets the client's abort flag so that a read in progress
  // gives up at once.
  std::mutex FInetLock;
  IZNCamEngineOwner* EngineCamera() const { return dynamic_cast<IZNCamEngineOwner*>(FZNCamera); }

  std::unique_ptr<TZNXFFMPEG> ffMPEG;

 private:
  void CopySettingsToEngine();

  // Set once the engine's pictures must no longer reach the camera; read on the engine's threads.
  std::atomic<bool> FPicturesStopped{false};
  // The start notice has been given (with the engine's first picture).
  std::atomic<bool> FStreamStarted{false};
};

// Reads a camera's HTTP stream with the library's own client and pours the raw bytes into the
// camera's pipeline, which finds and decodes the JPEG frames.
class TZNCamHTTPGetThread : public TZNCamThreadWithFFMPEG {
 public:
  TZNCamHTTPGetThread(vcl::TObject* AOwner, const std::string& Agent, const std::string& URL, int32_t Port,
                      const std::string& AUserName, const std::string& APassword, TZNCamProgressEvent OnProgress,
                      double FramePerSec, bool Cycle);

  // Clears OnChangeURLIndex, then aborts.
  void Abort() override;

  bool CycleVideoImages = false;
  // The next entry of VideoImagesURLs; the camera may set it while the thread runs.
  std::atomic<int32_t> VideoImageIndex{0};
  // The camera's list (not a copy); not changed while the thread runs.
  vcl::TStringList* VideoImagesURLs = nullptr;
  // After every choice of an entry, on the main thread.
  vcl::TNotifyEvent OnChangeURLIndex;

  // Bytes read at most per read.
  static constexpr uint32_t kReadSize = 1048576;

 protected:
  void Run() override;

 private:
  void ChangeURLIndex();
  TOperationResult OpenAndSend(const std::string& Path);
  TOperationResult CheckStatus();
  TOperationResult ReadBody();
  // Hands the pipeline the bytes of the body read so far up to the end of its newest whole
  // picture and keeps the rest, so that a picture reaches the decoder only once all its bytes came
  // in this body; bytes before the body's first picture start are dropped.
  void HandOn(TZNGetData* Data, const uint8_t* Bytes, size_t Count);
  // Reports a non-critical error: orRetry (reconnect), or orFail when the handler made it
  // critical.
  TOperationResult ReconnectAfterError(int32_t Code, vcl::TVarRecs Args);
  void CloseRequest();
  void CloseAll();
  // Error reports whose texts name the request: credentials in the path never reach them.
  bool ReportPathError(int32_t Code, const std::string& Path);

  std::string FBasePath;
  uint32_t FStatus = 0;
  int32_t FFailCount = 0;
  int32_t FReconnectCount = 0;
  int64_t FLastConnect = 0;
  int64_t FPacePoint = 0;
  bool FPaced = false;
  int32_t FInvalidCount = 0;
  int64_t FInvalidTime = 0;
  // The body ended after a whole picture: the next request goes on the same connection.
  bool FNextRequest = false;
  std::vector<uint8_t> FBuffer;
  // Bytes of the body not handed to the pipeline yet (a picture whose end has not come), and
  // whether the body's first picture start is still to come.
  std::vector<uint8_t> FHeld;
  bool FSkipToStart = true;
  std::mutex FIndexLock;  // guards OnChangeURLIndex against Abort
};

// The per-channel companion of a played RTSP channel. It receives nothing (the pictures of RTSP
// cameras come from the engine): it holds a copy of the channel record while the channel plays.
class TZNCamRTSPChannelThread : public TZNBaseThread {
 public:
  TZNCamRTSPChannelThread(vcl::TObject* AOwner, const TZNXChannelRTSP& AChannel);
  ~TZNCamRTSPChannelThread() override;
  void SetFramePerSec(double) {}

  vcl::TObject* ZNCamera;
  TZNXChannelRTSP Channel;

 protected:
  void Execute() override {}
};

// The camera's stream thread for "rtsp://" URLs. Without an engine its own code controls an RTSP
// session with the library's client: OPTIONS, DESCRIBE, SETUP of the channels that have a client
// port, PLAY of the chosen video channel (a chosen audio channel is torn down at once), then a
// wait until it is stopped and TEARDOWN. A round that starts nothing is repeated after a pause on
// the wake event, so a camera is never flooded with requests; Abort also gives up a request in
// progress (the base's Abort), so the session ends within one wait step.
class TZNCamRTSPGetThread : public TZNCamThreadWithFFMPEG {
 public:
  // The base with the camera's CameraPort as HTTP port and Port as RTSP port; an engine object
  // when FFmpeg is available and the camera's UseFFMpeg is set.
  TZNCamRTSPGetThread(vcl::TObject* AOwner, const std::string& Agent, const std::string& URL, int32_t Port,
                      const std::string& AUserName, const std::string& APassword, TZNCamProgressEvent OnProgress,
                      double FramePerSec);
  ~TZNCamRTSPGetThread() override;

  // PLAY of channel Index; a played video channel gets its companion thread. False for a failed
  // PLAY and for audio, and then the channel is sent TEARDOWN. The channel's IsPlay is the result.
  // Both work on hConnect; the Inet argument is not read.
  bool StartRTSPServer(PInet Inet, int32_t Index, TZNRTSPTypeMedia TypeMedia);
  // TEARDOWN of channel Index (and the end of video's companion thread); whether TEARDOWN
  // succeeded. It is sent also when the thread is being aborted; its answer is waited for at most
  // TeardownAnswerWait, and not at all once aborted.
  bool StopRTSPServer(PInet Inet, int32_t Index, TZNRTSPTypeMedia TypeMedia);

  // The pause between two rounds of the session exchange that started nothing, in milliseconds.
  static constexpr int32_t RoundPause = 1000;
  // How long a stop waits for the answer to its TEARDOWN at most, in milliseconds (an Abort ends
  // the wait at once).
  static constexpr int32_t TeardownAnswerWait = 100;

  TZNCamRTSPChannelThread* VideoThread = nullptr;
  // Client RTP ports offered in SETUP (a channel whose port is 0 is not set up), and which video
  // and audio channel (in order among the channels of their kind, from 0) to play.
  int32_t VideoClientPort = 0;
  int32_t AudioClientPort = 0;
  int32_t VideoChannel = 0;
  int32_t AudioChannel = 0;

 protected:
  void Run() override;

 private:
  // Waits on the wake event, in steps that look at the abort and stop flags, for at most Ms
  // milliseconds (until stopped with -1); False once aborted or terminated.
  bool WaitForWake(int32_t Ms);
  // One request on hConnect, True when answered with 200. Credentials the camera refuses go to the
  // login handling (new ones from the user, or error 5007 and the end).
  bool Command(const char* Verb);
  // The camera refused the credentials for good: the session ends.
  bool FRefused = false;
};
