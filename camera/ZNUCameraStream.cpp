// The camera's stream start, stop and completion: which thread or worker plays each device type,
// Abort, the end of a stream, and the waits.

#include <algorithm>
#include <cctype>

#include "camera/ZNUCameraComponent.h"
#include "devices/ZNUWinPlayer.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUInetUtils.h"
#include "core/ZNUMessages.h"
#include "devices/ZNUCustomWebCam.h"
#include "platform/vcl/System.h"

namespace {

// Works on its own copy of S, so the caller's string keeps its case. The cast to unsigned char is
// needed because std::tolower is undefined for negative char values, which bytes above 127 can be.
std::string Lower(std::string S) {
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return S;
}

// Whether the URL carries user information: an "@" inside its authority (from "://", or from the
// start without one, to the first "/", "?" or "#").
bool HasUserInfo(const std::string& URL) {
  const size_t scheme = URL.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = URL.find_first_of("/?#", start);
  const size_t at = URL.find('@', start);
  return at != std::string::npos && (end == std::string::npos || at < end);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Starting
// ---------------------------------------------------------------------------------------------

void TZNCamera::StartGetDataThread() {
  // The null test comes first so that a call without a pipeline thread doesn't use up
  // FPipelineStarted. The exchange lets just the first successful call set up and run the thread;
  // later starts find it running.
  if (FGetDataThread == nullptr || FPipelineStarted.exchange(true)) return;
  InitGetDataThread();
  FGetDataThread->Run();
}

// Runs before the pipeline thread does, so the first frame already meets the application's
// handlers and the smoothing and rotation settings. Without a paint object nothing is set, yet
// StartGetDataThread still runs the thread.
void TZNCamera::InitGetDataThread() {
  TZNDrawImage* paint = Paint();
  if (paint == nullptr) return;
  FGetDataThread->Decode->isStartVideo = false;
  // Both image handlers change under one display lock, so code holding that lock can't see one new
  // and one old handler.
  paint->LockDisplay();
  paint->OnGetImage = OnGetImage;
  paint->OnGetImageEx = OnGetImageEx;
  paint->UnlockDisplay();
  paint->SmoothImage = FSmoothImage.load();
  paint->Rotation = FRotation.load();
}

bool TZNCamera::HasOnStartVideoStream() { return static_cast<bool>(OnStartVideoStream); }

void TZNCamera::DoOnStartVideoStream() {
  ZN_ASSERT_MAIN_THREAD();
  if (OnStartVideoStream) OnStartVideoStream(this);
}

// The stream threads and the Motion-JPEG player count whatever Except is; the remaining workers
// count unless they are Except itself. PlayVideoStream passes the worker it is about to start, so
// that worker doesn't block itself while, say, an existing Desktop still blocks a web camera.
bool TZNCamera::OtherWorkerExists(const void* Except) const {
  const auto other = [Except](const void* Worker) { return Worker != nullptr && Worker != Except; };
  return FThreadHTTP != nullptr || FThreadRTSP != nullptr || MJPEG != nullptr || other(FWebCam) || other(Desktop) ||
         other(Player) || other(GST) || other(UserThread);
}

// Picks the worker by device type: IP cameras, HTTP and RTSP go to a stream thread or GStreamer,
// the others to their own worker object. Where no worker can play, the viewers are told to drop
// their last frame, so a stale picture doesn't look live.
void TZNCamera::PlayVideoStream() {
  ZN_ASSERT_MAIN_THREAD();
  if (IsDesigning() || IsDestroying()) return;
  // A URL without a camera host gives nothing to send control commands to, so control and user
  // access are withdrawn before the stream starts.
  if (!GetURL().empty() && GetCameraHost().empty()) {
    FIsControllableCamera = false;
    FUserAccess = uaNone;
  }
  StartGetDataThread();
  ResetAbort();
  // The switch to RTSP is stored in the field, not just used here, because Abort, IsVideoPlaying
  // and SetGStreamer later choose their branch by device type. It has to come before type is read
  // below.
  if (GetDeviceType() == zndtHTTP && Lower(GetURL()).find("rtsp://") != std::string::npos) FDeviceType = zndtRTSP;

  const TZNDeviceType type = GetDeviceType();
  if (type == zndtIPCamera) {
    StartStreamThread();
    return;
  }
  if (type == zndtFile) {
    InitDevice(zndtFile, GetVideoFormat());
    CreatePlayer();
  }
  // Abort services the main thread while it clears the views, so a start can arrive in the middle
  // of it. Such a start plays nothing. The IP camera branch above has already returned, but
  // StartStreamThread makes the same test.
  if (FAborting.load()) {
    CallClearLastFrame();
    return;
  }
  switch (type) {
    case zndtWebCamera:
      if (FWebCam != nullptr && !OtherWorkerExists(FWebCam))
        FWebCam->PlayVideoStream();
      else
        CallClearLastFrame();
      break;
    case zndtFile:
      if (Player != nullptr && !OtherWorkerExists(Player))
        Player->RunVideo();
      else
        CallClearLastFrame();
      break;
    case zndtDesktop:
      if (Desktop != nullptr && !OtherWorkerExists(Desktop))
        Desktop->PlayVideoStream();
      else
        CallClearLastFrame();
      break;
    case zndtUserData:
      if (UserThread != nullptr && !OtherWorkerExists(UserThread))
        UserThread->PlayVideoStream();
      else
        CallClearLastFrame();
      break;
    // RTSP needs FFmpeg or GStreamer, with FFmpeg tried first; without either, nothing starts.
    // HTTP below differs: cycling still images goes straight to the stream thread, and that thread
    // is also the last resort when neither library is usable.
    case zndtRTSP:
      if (FFFMpegProperty->GetUseFFMpeg() && IsSupportedFFMPEG())
        StartStreamThread();
      else if (FGStreamerProperty->GetUseGStreamer() && GST != nullptr && IsSupportedGStreamer())
        SetGStreamer(true);
      else
        CallClearLastFrame();
      break;
    case zndtHTTP:
      if (FCycleVideoImages)
        StartStreamThread();
      else if (FFFMpegProperty->GetUseFFMpeg() && IsSupportedFFMPEG())
        StartStreamThread();
      else if (FGStreamerProperty->GetUseGStreamer() && GST != nullptr && IsSupportedGStreamer())
        SetGStreamer(true);
      else
        StartStreamThread();
      break;
    default: break;
  }
}

// Starts the HTTP or RTSP thread for the camera's URL. Just one stream thread or Motion-JPEG
// player may exist at a time, and the fields tested here stay set until ThreadDoneVideo clears
// them, so a call before that end is handled does nothing.
void TZNCamera::StartStreamThread() {
  if (FAborting.load() || FThreadHTTP != nullptr || FThreadRTSP != nullptr || MJPEG != nullptr) return;
  // The camera's own URL wins; an empty one is replaced by the address the camera interface builds
  // for the video format. If that is empty too, the method leaves before OnVideoStart, so the
  // application never hears of a start that has no end.
  std::string url = GetURL();
  if (url.empty())
    url = GetVideoFormat() == znvfMJPEG ? TZNIPCameraAPI::GetMJpegURL(this) : TZNIPCameraAPI::GetH264URL(this);
  if (url.empty()) return;
  if (OnVideoStart) OnVideoStart(this);
  // Credentials in the URL's authority win over the properties, and leave the URL.
  std::string user = GetUserName();
  std::string password = GetUserPassword();
  if (HasUserInfo(url)) {
    ExtractUserFromURL(url, user, password);
    url = DeleteUserFromURL(url);
  }
  TZNCamThreadWithFFMPEG* thread = nullptr;
  if (Lower(url.substr(0, 7)) == "rtsp://") {
    FThreadRTSP = new TZNCamRTSPGetThread(this, GetAgent(), url, GetCameraPort(), user, password, OnProgress,
                                          GetFramePerSec());
    thread = FThreadRTSP;
  } else {
    FThreadHTTP = new TZNCamHTTPGetThread(this, GetAgent(), url, GetCameraPort(), user, password, OnProgress,
                                          GetFramePerSec(), FCycleVideoImages);
    // The thread reads a copy of the still-image list that nobody changes while it runs.
    FStreamImageURLs = std::make_unique<vcl::TStringList>();
    FStreamImageURLs->Assign(FVideoImagesURLs.get());
    // The thread starts at the camera's stored position in the image list and reports its progress
    // through ChangeIndexURL, so the next start carries on where this one stopped.
    FThreadHTTP->VideoImageIndex = FVideoImageIndex.load();
    FThreadHTTP->VideoImagesURLs = FStreamImageURLs.get();
    FThreadHTTP->OnChangeURLIndex = [this](vcl::TObject* Sender) { ChangeIndexURL(Sender); };
    thread = FThreadHTTP;
  }
  // The handlers are set and the consumers told of the beginning before the thread starts. In the
  // other order a thread that fails at once could end without ThreadDoneVideo, or deliver frames
  // before the begin notice.
  thread->OnTerminate = [this](vcl::TObject* Sender) { ThreadDoneVideo(Sender); };
  thread->OnDebugDataRead = GetDebugDataRead();
  CallBeginVideoStream();
  StartThread(thread);
  // Blocks the caller until ThreadDoneVideo has cleared this thread's field. The test compares
  // with this one pointer rather than with null, so a new stream started from an end handler
  // doesn't prolong the wait. The pointer is only compared, never followed, since the thread may
  // be gone by then.
  if (FWaitThread) {
    const auto ended = [this, thread] {
      return static_cast<TZNCamThreadWithFFMPEG*>(FThreadHTTP) != thread &&
             static_cast<TZNCamThreadWithFFMPEG*>(FThreadRTSP) != thread;
    };
    while (!ended()) ZNUThreadBase::WaitUntil(500, ended);
  }
}

// A late notice from a thread that is no longer the current one is ignored, so it can't overwrite
// the position of a newer stream.
void TZNCamera::ChangeIndexURL(vcl::TObject* Sender) {
  if (Sender != nullptr && Sender == FThreadHTTP) FVideoImageIndex = FThreadHTTP->VideoImageIndex.load();
}

// Plays a Motion-JPEG file whatever the device type is, which is why Abort and IsVideoPlaying look
// at MJPEG before they look at the type. It follows the order of StartStreamThread: handlers
// first, then the begin notice, then the thread.
void TZNCamera::PlayVideoFile(const std::string& FileName) {
  ZN_ASSERT_MAIN_THREAD();
  if (IsDesigning() || IsDestroying()) return;
  if (FAborting.load() || FThreadHTTP != nullptr || FThreadRTSP != nullptr || MJPEG != nullptr) return;
  StartGetDataThread();
  if (OnVideoStart) OnVideoStart(this);
  ResetAbort();
  MJPEG = new TZNMJPEGMedia(this, true);
  MJPEG->Filename = FileName;
  MJPEG->FramePerSec = GetFramePerSec();
  MJPEG->OnStartVideoFile = OnStartVideoFile;
  MJPEG->OnDebugDataRead = GetDebugDataRead();
  MJPEG->OnTerminate = [this](vcl::TObject* Sender) { ThreadDoneVideo(Sender); };
  CallBeginVideoStream();
  StartThread(MJPEG);
}

// Copies the camera's settings and handlers into the engine, then creates its video device; with
// Play false it stops there, ready but not playing. It does nothing while a stream thread, a file
// player or a web camera exists.
void TZNCamera::SetGStreamer(bool Play) {
  if (GST == nullptr || FThreadHTTP != nullptr || FThreadRTSP != nullptr || MJPEG != nullptr || Player != nullptr ||
      FWebCam != nullptr)
    return;
  // A playing engine goes on playing: a second start would only restart it.
  if (GST->IsPlaying()) return;
  TZNXGstreamer& e = *GST;
  switch (GetVideoFormat()) {
    case znvfMJPEG: e.SourceVideoFormat.VideoType = zngfJPEG; break;
    case znvfH264: e.SourceVideoFormat.VideoType = zngfH264; break;
    case znvfAVI_H264: e.SourceVideoFormat.VideoType = zngfAVI_H264; break;
    case znvfMP4_H264: e.SourceVideoFormat.VideoType = zngfMP4_H264; break;
    case znvfAVI_MPEG: e.SourceVideoFormat.VideoType = zngfAVI_MPEG; break;
    case znvfMP4_MPEG: e.SourceVideoFormat.VideoType = zngfMP4_MPEG; break;
    default: break;
  }
  // The engine separates Motion-JPEG over HTTP from other HTTP video, so HTTP with znvfMJPEG
  // becomes zngdsMJPEG and HTTP with znvfMP4_H264 becomes zngdsHTTP. For other device types the
  // source device stays as it was.
  if (GetDeviceType() == zndtRTSP)
    e.SetSourceDevice(zngdsRTSP);
  else if (GetDeviceType() == zndtHTTP)
    e.SetSourceDevice(GetVideoFormat() == znvfMJPEG ? zngdsMJPEG : zngdsHTTP);
  e.SynchronizeNewImage = false;
  e.UserName = GetUserName();
  e.UserPassword = GetUserPassword();
  e.SetSourceName(GetURL());
  e.SetSourcePort(GetDeviceType() == zndtRTSP ? GetRTSPPort() : GetCameraPort());
  FGStreamerProperty->AssignToGStreamerObject(e);
  e.ProxyMode = FProxyProperty->GetProxyMode();
  e.ProxyHost = FProxyProperty->GetHost();
  e.ProxyPort = FProxyProperty->GetPort();
  e.ProxyUsername = FProxyProperty->GetUsername();
  e.ProxyPassword = FProxyProperty->GetPassword();
  e.ZNCameraEventSender = this;
  // Each state except zngsError is passed on as running, so FResult turns false only on an error
  // state or through ZNX_GST_Error.
  e.FOnChangeState = [this](vcl::TObject* Sender, TZNGState State) { ZNX_GST_ChangeState(Sender, State != zngsError); };
  e.FOnNewImage = [this](vcl::TObject* Sender, TZNXBitmap* Image) { ZNX_GST_NewImage(Sender, Image); };
  e.FOnNewImageData = [this](vcl::TObject* Sender, const void* Data, int32_t Size, int32_t BPP, int32_t Width,
                             int32_t Height) { ZNX_GST_NewImageData(Sender, Data, Size, BPP, Width, Height); };
  e.FOnNewData = [this](vcl::TObject* Sender, const void* Data, int32_t Size, int32_t Width, int32_t Height) {
    ZNX_GST_NewData(Sender, Data, Size, Width, Height);
  };
  e.FOnNeedData = [this](vcl::TObject* Sender, void* Buffer) { return ZNX_GST_NeedData(Sender, Buffer); };
  e.FOnError = [this](vcl::TObject* Sender, int32_t Code, const std::string& Text) { ZNX_GST_Error(Sender, Code, Text); };
  e.FOnLog = [this](vcl::TObject* Sender, const std::string& Text) { ZNX_GST_Log(Sender, Text); };
  e.FBeginDoneVideo = OnVideoStart;
  e.FStartVideoStream = OnStartVideoStream;
  e.FDoneVideoStream = OnEndVideoStream;
  e.FOnLoginFailed = OnLoginFailed;
  // The else branch matters because the engine object is reused: without it, a login handler from
  // an earlier setup would go on prompting after the prompt was switched off.
  if (GetLoginPrompt())
    e.FOnLogin = [this](vcl::TObject* Sender, const std::string& Realm, std::string& User, std::string& Password,
                        bool& Proceed) { DoGetLogin(Sender, Realm, User, Password, Proceed); };
  else
    e.FOnLogin = nullptr;
  e.CreateVideoDevice();
  if (Play) e.PlayVideoStream();
}

// ---------------------------------------------------------------------------------------------
// Stopping
// ---------------------------------------------------------------------------------------------

namespace {

// Stops a stream thread that frees itself; an exception while doing so is dropped, so the next
// one is still stopped.
template <class T>
bool AbortStreamThread(T* Thread) {
  // The result says whether there was a thread to stop, not whether stopping it succeeded, so
  // Abort counts it as found even after an exception.
  if (Thread == nullptr) return false;
  try {
    Thread->Abort();
    // A stop on request counts as success: ThreadDoneVideo reads this value for the end status.
    Thread->FTResult = true;
  } catch (...) {
  }
  return true;
}

}  // namespace

// Asks the current worker to stop and clears the picture, without waiting for stream threads to
// end; their end arrives later in ThreadDoneVideo. A second call returns at once while the first
// is running or while FAbort still stands for a stop whose end hasn't been handled.
void TZNCamera::Abort() {
  ZN_ASSERT_MAIN_THREAD();
  if (FAborting.load() || FAbort.load()) return;
  FAborting = true;
  bool found = false;
  // The Motion-JPEG file player stops whatever the device type; it does not count as found.
  if (MJPEG != nullptr) {
    AbortStreamThread(MJPEG);
    // Remembered so that ThreadDoneVideo reports this end as successful even if the thread stored
    // a failure after the stop request.
    FAbortedStreamThread = MJPEG;
  }
  switch (GetDeviceType()) {
    case zndtIPCamera: {
      if (AbortStreamThread(FThreadHTTP)) {
        FAbortedStreamThread = FThreadHTTP;
        found = true;
      }
      if (AbortStreamThread(FThreadRTSP)) {
        FAbortedStreamThread = FThreadRTSP;
        found = true;
      }
      if (AbortSearchThreads()) found = true;
      // Read before AbortCommands, so threads running at this moment make the abort count as
      // found.
      if (HasRunningThreads()) found = true;
      AbortCommands();
      break;
    }
    case zndtDesktop:
      if (Desktop != nullptr) {
        Desktop->Stop();
        found = true;
      }
      break;
    case zndtWebCamera:
      if (FWebCam != nullptr) {
        FWebCam->Stop();
        found = true;
      }
      break;
    case zndtUserData:
      if (UserThread != nullptr) {
        UserThread->Stop();
        found = true;
      }
      break;
    case zndtFile:
      if (Player != nullptr) {
        Player->Abort();
        found = true;
      }
      break;
    case zndtRTSP:
    case zndtHTTP:
      // The engine's turn comes only when neither stream thread exists. Unlike the threads, which
      // are just asked to stop, the engine is waited for here, as it has no end handled by
      // ThreadDoneVideo.
      if (AbortStreamThread(FThreadHTTP)) {
        FAbortedStreamThread = FThreadHTTP;
        found = true;
      } else if (AbortStreamThread(FThreadRTSP)) {
        FAbortedStreamThread = FThreadRTSP;
        found = true;
      } else if (GST != nullptr && IsSupportedGStreamer()) {
        StopGStreamerEngineAndWait();
        found = true;
      }
      break;
    default: break;
  }
  // The flag is set before the views are cleared: clearing waits for the pipeline with the main
  // thread serviced, so the end of a stopped stream may be handled (and the flag cleared) inside.
  FAbort = found;
  ClearVideo();
  FAborting = false;
}

// The pipeline is emptied before the views; the other way round, a frame still inside it could be
// drawn over a view that was just cleared.
void TZNCamera::ClearVideo() {
  if (FGetDataThread != nullptr) FGetDataThread->Clear();
  CallClearLastFrame();
}

// Handles the end of a stream thread or the Motion-JPEG player on the main thread. The field is
// set to null before anyone is told, because StartStreamThread and PlayVideoFile refuse to start
// while it is set, and an end handler may want to start the next stream.
void TZNCamera::ThreadDoneVideo(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  if (Sender == nullptr) return;
  const bool aborted = Sender == FAbortedStreamThread;
  if (aborted) FAbortedStreamThread = nullptr;
  // During destruction only the pointers are dropped; no application handler or consumer is called
  // on a half-destroyed camera.
  if (IsDestroying()) {
    if (Sender == FThreadHTTP) FThreadHTTP = nullptr;
    if (Sender == FThreadRTSP) FThreadRTSP = nullptr;
    if (Sender == MJPEG) MJPEG = nullptr;
    return;
  }
  ResetAbort();
  bool fileEnd = false;
  if (Sender == FThreadHTTP) {
    FResult = aborted || FThreadHTTP->FTResult.load();
    FThreadHTTP = nullptr;
  } else if (Sender == FThreadRTSP) {
    FResult = aborted || FThreadRTSP->FTResult.load();
    FThreadRTSP = nullptr;
  } else if (Sender == MJPEG) {
    FResult = aborted || MJPEG->FTResult.load();
    MJPEG = nullptr;
    fileEnd = true;
  } else {
    return;
  }
  // Status 0 is success and 1 is failure: a thread that stored False but was stopped by Abort has
  // aborted true, so FResult is true and the status 0. The local copy keeps the value for the
  // viewers even if a handler starts a stream that changes FResult.
  const int32_t status = FResult.load() ? 0 : 1;
  FLastStatus = status;
  if (fileEnd) {
    if (OnEndVideoFile) OnEndVideoFile(this, status);
  } else if (OnEndVideoStream) {
    OnEndVideoStream(this, status);
  }
  CallDoneVideoStream(status);
}

// Opens the period that ThreadStopDevice closes. In between, a web camera still counts as playing
// in IsVideoPlaying, and both WaitForVideoStream and WaitForVideo keep waiting.
void TZNCamera::ThreadStoppingDevice(vcl::TObject*) {
  ZN_ASSERT_MAIN_THREAD();
  IsStoppingDevice = true;
}
void TZNCamera::ThreadStopDevice(vcl::TObject*) {
  ZN_ASSERT_MAIN_THREAD();
  IsStoppingDevice = false;
}
void TZNCamera::ThreadDoneDevice(vcl::TObject*) {
  ZN_ASSERT_MAIN_THREAD();
  FWebCam = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Notices to the consumers
// ---------------------------------------------------------------------------------------------

void TZNCamera::CallBeginVideoStream() {
  ZN_ASSERT_MAIN_THREAD();
  FCamViews.Deliver<IZNCamViewer>([this](IZNCamViewer* View) { View->ViewerBeginVideoStream(this); });
  FCamSenders.Deliver<TCustomZNSender>([this](TCustomZNSender* Sender) { Sender->SenderBeginVideoStream(this); });
}

void TZNCamera::CallDoneVideoStream(int32_t Status) {
  ZN_ASSERT_MAIN_THREAD();
  FCamViews.Deliver<IZNCamViewer>([this, Status](IZNCamViewer* View) { View->ViewerDoneVideoStream(this, Status); });
  FCamSenders.Deliver<TCustomZNSender>(
      [this, Status](TCustomZNSender* Sender) { Sender->SenderDoneVideoStream(this, Status); });
}

// Goes to the viewers only; senders get the begin and done notices but have no last frame to drop
// here.
void TZNCamera::CallClearLastFrame() {
  ZN_ASSERT_MAIN_THREAD();
  FCamViews.Deliver<IZNCamViewer>([](IZNCamViewer* View) { View->ClearLastFrame(true); });
}

// ---------------------------------------------------------------------------------------------
// Queries and waits
// ---------------------------------------------------------------------------------------------

bool TZNCamera::IsVideoPlaying() {
  if (MJPEG != nullptr) return true;
  switch (GetDeviceType()) {
    case zndtWebCamera: return IsStoppingDevice.load() || (FWebCam != nullptr && FWebCam->IsVideoPlaying());
    case zndtDesktop: return Desktop != nullptr && Desktop->IsVideoPlaying();
    case zndtUserData: return UserThread != nullptr && UserThread->IsVideoPlaying();
    case zndtFile: return Player != nullptr && Player->IsVideoPlaying();
    case zndtRTSP:
    case zndtHTTP: return IsStreamPlaying() || IsGStreamerEnginePlaying();
    case zndtIPCamera: return IsStreamPlaying();
  }
  return false;
}

namespace {

// WaitUntil can return with Busy still true, hence the loop. The fields waited for are cleared by
// handlers on the main thread, the same thread that waits here, so a plain blocking wait would
// never end.
void WaitWhile(const std::function<bool()>& Busy) {
  const auto done = [&Busy] { return !Busy(); };
  while (Busy()) ZNUThreadBase::WaitUntil(500, done);
}

}  // namespace

void TZNCamera::WaitForVideoFile() {
  ZN_ASSERT_MAIN_THREAD();
  // The file player frees itself; its end handler clears the field.
  WaitWhile([this] { return MJPEG != nullptr; });
}

// Waits for a stopping device and both stream threads, then destroys the player. It doesn't stop
// anything itself, so without an earlier Abort it lasts as long as the stream does.
void TZNCamera::WaitForVideoStream() {
  ZN_ASSERT_MAIN_THREAD();
  WaitWhile([this] { return IsStoppingDevice.load(); });
  WaitWhile([this] { return FThreadHTTP != nullptr; });
  WaitWhile([this] { return FThreadRTSP != nullptr; });
  DestroyPlayer();
}

void TZNCamera::WaitForVideo() {
  ZN_ASSERT_MAIN_THREAD();
  // One combined condition, so the wait goes on if one of the three becomes busy while another
  // finishes.
  WaitWhile([this] { return IsStreamPlaying() || MJPEG != nullptr || IsStoppingDevice.load(); });
  // The application-frames worker exists as long as its device type: the wait is for it to stop
  // playing.
  WaitWhile([this] { return UserThread != nullptr && UserThread->IsVideoPlaying(); });
}

// ---------------------------------------------------------------------------------------------
// GStreamer engine callbacks (engine threads)
// ---------------------------------------------------------------------------------------------

void TZNCamera::ZNX_GST_ChangeState(vcl::TObject*, bool Running) { FResult = Running; }

// Runs on an engine thread, and so does the application's OnError. FResult is set to false
// whatever the handler does with the critical argument.
void TZNCamera::ZNX_GST_Error(vcl::TObject*, int32_t ErrorCode, const std::string& ErrorString) {
  bool critical = true;
  if (OnError) OnError(this, zncesGStreamer, ErrorCode, ErrorString, critical);
  FResult = false;
}

void TZNCamera::ZNX_GST_Log(vcl::TObject*, const std::string& Text) {
  if (OnGStreamerLog) OnGStreamerLog(this, Text);
}

uint32_t TZNCamera::ZNX_GST_NeedData(vcl::TObject*, void* Buffer) {
  return OnNeedData ? OnNeedData(this, Buffer) : 0;
}

void TZNCamera::ZNX_GST_NewData(vcl::TObject*, const void*, int32_t Size, int32_t, int32_t) {
  // A negative size counts as 0; cast directly, -1 would become 18446744073709551615 bytes. The
  // URL is masked because it may carry a user name and password.
  if (IsDataReadDebug()) ZNPostMessageDebug(this, static_cast<uint64_t>(std::max(Size, 0)), ZNMaskCredentials(GetURL()));
}

void TZNCamera::ZNX_GST_NewImage(vcl::TObject*, TZNXBitmap* Image) {
  // Frames that arrive during an abort or after the engine stopped playing are dropped, so they
  // can't repaint a view that ClearVideo has just cleared.
  if (FAborting.load() || !IsGStreamerEnginePlaying()) return;
  CamDrawImage(Image, 0);
}

void TZNCamera::ZNX_GST_NewImageData(vcl::TObject*, const void* Data, int32_t Size, int32_t BPP, int32_t Width,
                                     int32_t Height) {
  if (FGetDataThread != nullptr) FGetDataThread->CopyFromBitmap(Data, Size, BPP, Width, Height);
}
