// The camera stream threads' road through the FFmpeg engine object, and the RTSP stream thread with
// its own session control.
#include <algorithm>

#include "camera/ZNUCamThreads.h"
#include "camera/ZNUInetUtils.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/SysUtils.h"

// ---------------------------------------------------------------------------------------------
// TZNCamThreadWithFFMPEG: the engine
// ---------------------------------------------------------------------------------------------

bool TZNCamThreadWithFFMPEG::UpdateFFmpegRemux(int32_t Index) {
  // False means only that there is no engine. With an engine the answer is True even when there is
  // no camera or no remuxing entry at Index, so True does not prove that anything was switched.
  if (!ffMPEG) return false;
  if (IZNCamEngineOwner* camera = EngineCamera())
    if (TZNFFMpegRemuxProperty* remux = camera->GetFFMpegProperty()->GetRemuxing(Index))
      remux->ChangeFFmpegEngine(*ffMPEG);
  return true;
}

// Needs an existing engine, as ffMPEG is not tested here. It runs at creation and again before
// each play, so values changed between the two still reach the engine.
void TZNCamThreadWithFFMPEG::CopySettingsToEngine() {
  ffMPEG->UserName = UserName;
  ffMPEG->UserPassword = Password;
  ffMPEG->HTTPPort = FHTTPPort;
  ffMPEG->RTSPPort = FRTSPPort;
  if (IZNCameraOwner* camera = Camera()) {
    // Without a camera or its proxy settings, the engine's proxy values stay as they were; they
    // are not reset.
    if (const TZNProxyProperty* proxy = camera->GetProxyProperty()) {
      ffMPEG->ProxyMode = proxy->GetProxyMode();
      ffMPEG->ProxyHost = proxy->GetHost();
      ffMPEG->ProxyPort = proxy->GetPort();
      ffMPEG->ProxyUsername = proxy->GetUsername();
      ffMPEG->ProxyPassword = proxy->GetPassword();
    }
  }
  if (IZNCamEngineOwner* camera = EngineCamera()) ffMPEG->MaxCountFrame = camera->GetFramePerSecInt();
  // The engine's road keeps the bounds of the own reader: what comes without a picture, and a
  // picture only when it is whole (as the own reader's cutting gives it).
  ffMPEG->MaxBytesWithoutPicture = MaxBytesWithoutPicture;
  ffMPEG->MaxTimeWithoutPicture = MaxTimeWithoutPicture;
  // znjiFast is the floor: the camera's decoder setting can only raise the check, as std::max
  // keeps the greater of the two enum values.
  TZNJpegIntegrity integrity = znjiFast;
  if (IZNCameraOwner* camera = Camera())
    if (TZNGetData* data = camera->GetDataThread()) integrity = std::max(integrity, data->Decode->JpegIntegrity.load());
  ffMPEG->JpegIntegrity = integrity;
  // Motion-JPEG pictures are decoded as the own reader decodes them, straight into the frame.
  ffMPEG->DecodeJpegDirect = true;
}

void TZNCamThreadWithFFMPEG::CreateFFmpegObject() {
  ffMPEG = std::make_unique<TZNXFFMPEG>(FZNCamera, false);
  // The camera's FFmpeg properties go in first and the thread's own settings second, so the
  // thread's value wins wherever both set the same field.
  if (IZNCamEngineOwner* camera = EngineCamera()) camera->GetFFMpegProperty()->AssignToFFmpegObject(ffMPEG.get());
  CopySettingsToEngine();
}

void TZNCamThreadWithFFMPEG::PrepareRunFFmpeg() {
  CopySettingsToEngine();
  // The handlers capture this, so the thread object must outlive any play that can still call
  // them.
  ffMPEG->OnChangeState = [this](vcl::TObject* Sender, TZNFFMState State) { ffMPEG_ChangeState(Sender, State); };
  ffMPEG->OnNewImage = [this](vcl::TObject* Sender, TZNXBitmap* Bitmap, double Time) {
    return ffMPEG_NewImage(Sender, Bitmap, Time);
  };
  IZNCameraOwner* camera = Camera();
  if (camera) {
    ffMPEG->OnError = camera->GetOnError();
    // OnLogin is cleared when the camera does not want a prompt, so a handler from an earlier run
    // cannot linger. OnLoginFailed is handed over in either case.
    if (camera->GetLoginPrompt())
      ffMPEG->OnLogin = [this](vcl::TObject* Sender, const std::string& Realm, std::string& AUserName,
                               std::string& APassword, bool& Proceed) {
        DoGetLogin(Sender, Realm, AUserName, APassword, Proceed);
      };
    else
      ffMPEG->OnLogin = nullptr;
    ffMPEG->OnLoginFailed = camera->GetOnLoginFailed();
  }
  if (IZNCamEngineOwner* engineCamera = EngineCamera()) {
    ffMPEG->OnGetVideoStreamIndex = engineCamera->GetOnGetVideoStreamIndex();
    if (engineCamera->GetFFMpegProperty()->GetAudio()) engineCamera->InitCamSoundFFmpegObject(ffMPEG.get());
  }
}

void TZNCamThreadWithFFMPEG::RunFFmpeg() {
  if (FTURL.empty()) return;
  // The guard clears FIsFFmpegRunning on every way out: the early return after an abort, the
  // normal end and an exception.
  struct TRunning {
    std::atomic<bool>& Flag;
    ~TRunning() { Flag = false; }
  } running{FIsFFmpegRunning};
  FIsFFmpegRunning = true;
  PrepareRunFFmpeg();
  // Preparing the run may take time, so an abort that arrived meanwhile is honoured before the
  // input is opened.
  if (Aborted()) return;
  IZNCamEngineOwner* camera = EngineCamera();
  ffMPEG->PlayVideo(camera ? PrepareURL(camera->GetURLSettings(), FTURL) : FTURL);
}

void TZNCamThreadWithFFMPEG::ffMPEG_ChangeState(vcl::TObject*, TZNFFMState State) {
  try {
    switch (State) {
      case znffmsPlaying:
        // The engine has opened the input; the stream starts with its first picture (a session
        // that delivers nothing, or one that is being aborted, never started).
        break;
      // Stopping and failing end the same way for the camera: the video is reported stopped
      // through StopVideo.
      case znffmsStopping:
      case znffmsError:
        StopVideo();
        break;
      default:
        break;
    }
  } catch (...) {
    // A failing handler does not end the play.
  }
}

bool TZNCamThreadWithFFMPEG::ffMPEG_NewImage(vcl::TObject*, TZNXBitmap* Bitmap, double Time) {
  // False is the answer only for an abort. A picture that is merely unwanted is dropped with True,
  // which lets the play go on.
  if (Aborted()) return false;
  IZNCameraOwner* camera = Camera();
  if (FPicturesStopped || !camera) return true;
  try {
    // The exchange lets just the first picture through, so the start event fires at most once
    // until the flag is cleared. It comes before the CanOutputFrames test, so the stream counts as
    // started even if that picture is not drawn.
    if (!FStreamStarted.exchange(true))
      if (IZNCamEngineOwner* engineCamera = EngineCamera())
        if (engineCamera->HasOnStartVideoStream()) Synchronize([engineCamera] { engineCamera->DoOnStartVideoStream(); });
    if (!camera->CanOutputFrames()) return true;
    camera->CamDrawImage(Bitmap, Time);
    if (FTProgress) Synchronize([this] { Progress(); });
  } catch (...) {
    // A failing consumer does not stop the play.
  }
  return true;
}

void TZNCamThreadWithFFMPEG::DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName,
                                        std::string& APassword, bool& Proceed) {
  IZNCameraOwner* camera = Camera();
  if (!camera) return;
  // The lambda takes everything by reference: Synchronize returns after the main thread has run
  // it, so the name, password and Proceed hold the user's answer when this method ends. Without a
  // camera they stay as the caller set them.
  Synchronize([&] { camera->DoGetLogin(Sender, Realm, AUserName, APassword, Proceed); });
}

// ---------------------------------------------------------------------------------------------
// TZNCamRTSPChannelThread
// ---------------------------------------------------------------------------------------------

TZNCamRTSPChannelThread::TZNCamRTSPChannelThread(vcl::TObject* AOwner, const TZNXChannelRTSP& AChannel)
    : TZNBaseThread(true), ZNCamera(AOwner), Channel(AChannel) {}

// The wait belongs in this destructor: the thread must have ended before Channel and the other
// members it may use are destroyed.
TZNCamRTSPChannelThread::~TZNCamRTSPChannelThread() { TerminateAndWait(); }

// ---------------------------------------------------------------------------------------------
// TZNCamRTSPGetThread
// ---------------------------------------------------------------------------------------------

namespace {

// A free function because the port is needed for the base constructor's arguments, before
// EngineCamera can be called on the object. A null owner, or one of another kind, gives 0.
int32_t CameraPortOf(vcl::TObject* Owner) {
  IZNCamEngineOwner* camera = dynamic_cast<IZNCamEngineOwner*>(Owner);
  return camera ? camera->GetCameraPort() : 0;
}

}  // namespace

TZNCamRTSPGetThread::TZNCamRTSPGetThread(vcl::TObject* AOwner, const std::string& Agent, const std::string& URL,
                                         int32_t Port, const std::string& AUserName, const std::string& APassword,
                                         TZNCamProgressEvent OnProgress, double FramePerSec)
    : TZNCamThreadWithFFMPEG(AOwner, Agent, URL, CameraPortOf(AOwner), Port, AUserName, APassword,
                             std::move(OnProgress), FramePerSec) {
  // The engine exists only when the camera asks for FFmpeg and the library is supported; otherwise
  // ffMPEG stays null.
  IZNCamEngineOwner* camera = EngineCamera();
  if (camera && camera->GetFFMpegProperty()->GetUseFFMpeg() && IsSupportedFFmpeg()) CreateFFmpegObject();
}

TZNCamRTSPGetThread::~TZNCamRTSPGetThread() {
  // This thread must end first, since Run creates and frees VideoThread itself; only then can it
  // be freed here without a race.
  TerminateAndWait();
  ZNXFreeThread(VideoThread);
}

// True when Ms milliseconds have passed, False on an abort. A negative Ms has no deadline, so it
// returns only on an abort.
bool TZNCamRTSPGetThread::WaitForWake(int32_t Ms) {
  const int64_t until = ZNXGetTickCount() + (Ms < 0 ? 0 : Ms);
  while (!Aborted()) {
    // Waiting in slices of at most 100 ms bounds how late an abort is noticed. With Ms = 250 and
    // no signal the waits are about 100, 100 and 50; a signal only brings the next check forward.
    int64_t step = 100;
    if (Ms >= 0) {
      const int64_t left = until - ZNXGetTickCount();
      if (left <= 0) return true;
      step = std::min<int64_t>(step, left);
    }
    if (Event) Event->WaitFor(static_cast<uint32_t>(step));
  }
  return false;
}

bool TZNCamRTSPGetThread::StartRTSPServer(PInet, int32_t Index, TZNRTSPTypeMedia TypeMedia) {
  if (!hConnect || Index < 0 || Index >= static_cast<int32_t>(hConnect->ChannelRTSP.size())) return false;
  hConnect->CurChannel = Index;
  bool result = false;
  // The result becomes True only for a video channel whose PLAY was accepted. An earlier channel
  // thread is freed before its pointer is overwritten.
  if (SendRTSPCmd(hConnect, "PLAY") && TypeMedia == znrtspVideo) {
    ZNXFreeThread(VideoThread);
    VideoThread = new TZNCamRTSPChannelThread(FZNCamera, hConnect->ChannelRTSP[static_cast<std::size_t>(Index)]);
    StartThread(VideoThread);
    result = true;
  }
  hConnect->ChannelRTSP[static_cast<std::size_t>(Index)].IsPlay = result;
  if (!result) {
    hConnect->CurChannel = Index;
    SendRTSPCmd(hConnect, "TEARDOWN");
  }
  return result;
}

bool TZNCamRTSPGetThread::StopRTSPServer(PInet, int32_t Index, TZNRTSPTypeMedia TypeMedia) {
  if (!hConnect || Index < 0 || Index >= static_cast<int32_t>(hConnect->ChannelRTSP.size())) return false;
  hConnect->CurChannel = Index;
  // The camera is told that the session ends, also when the thread is being stopped; its answer
  // gets a short wait, which an Abort cuts.
  const bool result = SendRTSPClosingCmd(hConnect, "TEARDOWN", TeardownAnswerWait);
  // The channel counts as stopped whatever the camera answered; the result only tells whether
  // TEARDOWN succeeded.
  hConnect->ChannelRTSP[static_cast<std::size_t>(Index)].IsPlay = false;
  if (TypeMedia == znrtspVideo) ZNXFreeThread(VideoThread);
  return result;
}

// Sends the verb again after each 401 for as long as AskLogin supplies a retry. FRefused separates
// a final refusal, which ends the whole session in Run, from another failure, which a later round
// may overcome.
bool TZNCamRTSPGetThread::Command(const char* Verb) {
  while (!Aborted()) {
    const uint32_t status = RTSPCommand(hConnect, Verb);
    if (status == 200) {
      // A success restores the full allowance of login attempts, at least 1 even when
      // glLoginAttemptCount is 0 or negative.
      FLoginAttempts = std::max(glLoginAttemptCount, 1);
      return true;
    }
    // A refusal of the credentials is never taken for an answer: new ones, or the end.
    if (status != 401) return false;
    if (AskLogin(false) != orRetry) {
      FRefused = true;
      return false;
    }
  }
  return false;
}

// Runs rounds of OPTIONS, DESCRIBE, SETUP and PLAY until a video channel plays, the login is
// refused, a command of the first two fails or the thread is aborted. Once playing, it only waits
// for the abort and then tears the session down.
void TZNCamRTSPGetThread::Run() {
  // 554 is the standard RTSP port. It must be set before ParseURL2, which receives FRTSPPort as
  // its last argument too.
  if (FRTSPPort == 0) FRTSPPort = 554;
  FLoginAttempts = std::max(glLoginAttemptCount, 1);
  std::string path;
  ParseURL2(FTURL, HostName, path, FRTSPPort, FRTSPPort);
  if (FTURL.empty() || HostName.empty()) return;

  const std::string proxy = ProxyText();
  SetSession(InternetOpen(FTAgent.empty() ? nullptr : FTAgent.c_str(), 0, proxy.empty() ? nullptr : proxy.c_str(),
                          nullptr, 0));
  if (hSession && !Aborted()) {
    IZNCamEngineOwner* camera = EngineCamera();
    SetInetTimeOut(hSession, camera ? camera->GetSearchRTSPTimeOut() : zntMedium);
    hConnect = RtspInternetConnect(hSession, HostName.c_str(), FRTSPPort, path.c_str(), UserName.c_str(),
                                   Password.c_str());
    CurFileName.clear();
    while (hConnect && !Aborted() && !FRefused) {
      hRequest = nullptr;
      if (!Command("OPTIONS") || Aborted() || !Command("DESCRIBE") || Aborted()) break;
      hRequest = hConnect;

      // The smaller of the announced count and the stored entries bounds the loops: 3 announced
      // with 2 stored gives 2.
      const int32_t count =
          std::min<int32_t>(hConnect->ChannelCount, static_cast<int32_t>(hConnect->ChannelRTSP.size()));
      // Video and audio are numbered separately. Channels video, audio, video get Index 0, 0 and
      // 1, so VideoChannel = 1 picks the third.
      int32_t videoNumber = 0, audioNumber = 0;
      for (int32_t i = 0; i < count && !Aborted(); ++i) {
        TZNXChannelRTSP& ch = hConnect->ChannelRTSP[static_cast<std::size_t>(i)];
        hConnect->CurChannel = i;
        if (ch.TypeMedia == "video") {
          ch.ClientPort = VideoClientPort;
          ch.Index = videoNumber++;
        } else if (ch.TypeMedia == "audio") {
          ch.ClientPort = AudioClientPort;
          ch.Index = audioNumber++;
        } else {
          // Port 0 marks a medium that is not handled; both SETUP and PLAY skip it.
          ch.ClientPort = 0;
          ch.Index = -1;
        }
        ch.IsPlay = false;
        // A failed SETUP does not end the loop, unless the credentials were refused.
        if (ch.ClientPort != 0 && !Command("SETUP") && FRefused) break;
      }

      bool started = false;
      for (int32_t i = 0; i < count && !Aborted(); ++i) {
        const TZNXChannelRTSP& ch = hConnect->ChannelRTSP[static_cast<std::size_t>(i)];
        if (ch.ClientPort == 0) continue;
        // The start call stands left of the || below, so it runs even when an earlier channel has
        // already started.
        const bool video = ch.TypeMedia == "video", audio = ch.TypeMedia == "audio";
        if (video && ch.Index == VideoChannel)
          started = StartRTSPServer(hConnect, i, znrtspVideo) || started;
        else if (audio && ch.Index == AudioChannel)
          started = StartRTSPServer(hConnect, i, znrtspAudio) || started;
      }

      if (started) {
        // Returns only on an abort, so the teardown loop that follows must not test Aborted.
        WaitForWake(-1);
        for (int32_t i = 0; i < count; ++i)
          if (hConnect->ChannelRTSP[static_cast<std::size_t>(i)].IsPlay) StopRTSPServer(hConnect, i, znrtspVideo);
        break;
      }
      // Nothing plays: the exchange starts over after a pause.
      if (FRefused || !WaitForWake(RoundPause)) break;
    }
    if (hConnect) {
      // The members are cleared before the handle is closed, so they never name a closed
      // connection.
      PInet connect = hConnect;
      hConnect = nullptr;
      hRequest = nullptr;
      InternetCloseHandle(connect);
    }
  }
  CloseSession();
  IZNCameraOwner* camera = Camera();
  TZNGetData* pipeline = camera ? camera->GetDataThread() : nullptr;
  // The stop is reported here unless the decoder has its video started; in that case this thread
  // leaves the report out.
  if (!pipeline || !pipeline->Decode || !pipeline->Decode->isStartVideo) StopVideo();
}
