// The camera stream threads: the error table, the Motion-JPEG file player and the network stream
// thread base.
#include "camera/ZNUCamThreads.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "camera/ZNUInetUtils.h"
#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUMessages.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Strings.h"
#include "platform/win/Windows.h"

namespace {

int64_t IntervalMs(double Fps) {
  if (!(Fps > 0)) return 0;
  const double ms = std::nearbyint(1000.0 / Fps);
  return ms > 1e12 ? int64_t(1e12) : static_cast<int64_t>(ms);
}

std::string Lower(std::string S) {
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// Query parameter names whose values are credentials.
bool IsCredentialName(const std::string& Name) {
  static const char* const kNames[] = {"pwd",   "pass",     "passwd", "password", "usr",   "user",  "username",
                                       "login", "loginuse", "loginpas", "auth",    "token", "key",   "secret"};
  const std::string n = Lower(Name);
  for (const char* k : kNames)
    if (n == k) return true;
  return false;
}

}  // namespace

std::string ZNMaskCredentials(const std::string& URL) {
  std::string s = URL;
  // User information in the authority part.
  const size_t scheme = s.find("://");
  const size_t authStart = scheme == std::string::npos ? 0 : scheme + 3;
  size_t authEnd = s.find_first_of("/\\?#", authStart);
  if (authEnd == std::string::npos) authEnd = s.size();
  const size_t at = s.rfind('@', authEnd == 0 ? 0 : authEnd - 1);
  if (scheme != std::string::npos && at != std::string::npos && at >= authStart && at < authEnd) {
    s.replace(authStart, at - authStart, "***");
  }
  // Values of credential-like query parameters.
  const size_t q = s.find('?');
  if (q == std::string::npos) return s;
  std::string out = s.substr(0, q + 1);
  size_t i = q + 1;
  while (i <= s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string::npos) amp = s.size();
    const std::string pair = s.substr(i, amp - i);
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && IsCredentialName(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1) + "***";
    } else {
      out += pair;
    }
    if (amp < s.size()) out += '&';
    i = amp + 1;
  }
  return out;
}

// =============================================================================================
// TZNCamBaseThread

namespace {
// The format texts of the stream errors, in the order of their codes.
struct TStreamErrorText {
  TZNCamStreamError Code;
  const char* Format;
};
constexpr TStreamErrorText kStreamErrorTexts[] = {
    {znseNetworkInit, "Unable to initialize network connection"},
    {znseHTTPSession, "Unable to start HTTP session to %s:%d"},
    {znseRTSPSession, "Unable to start RTSP session to %s"},
    {znseOpenRequest, "Unable to open HTTP request to get %s from %s; retry count exceeded"},
    {znseSendRequest, "Unable to send HTTP request for %s from %s; retry count exceeded"},
    {znseReadHeader, "Unable to retrieve HTTP header for %s from %s; retry count exceeded"},
    {znseAuthentication, "Authentication failed"},
    {znseProxyAuthentication, "Proxy authentication failed"},
    {znseHTTPStatus, "HTTP error code %d"},
    {znseZeroBytes, "Zero bytes received"},
    {znseInvalidImages, "Too many invalid images"},
    {znseOpenFile, "Unable to open file %s"},
    {znseReconnectCount, "Reconnect count exceeded"},
    {znseNoPictureBytes, "No picture within %d bytes from %s"},
    {znseNoPictureTime, "No picture within %d ms from %s"},
};
constexpr bool InCodeOrder() {
  for (size_t i = 0; i < std::size(kStreamErrorTexts); ++i)
    if (kStreamErrorTexts[i].Code != static_cast<int32_t>(i + 1)) return false;
  return true;
}
static_assert(InCodeOrder(), "the stream error texts are listed by code, from 1");
}  // namespace

std::string TZNCamBaseThread::GetErrorCodeString(int32_t Code) {
  if (Code < 1 || Code > static_cast<int32_t>(std::size(kStreamErrorTexts))) return "";
  return kStreamErrorTexts[Code - 1].Format;
}

// =============================================================================================
// TZNMJPEGMedia

TZNMJPEGMedia::TZNMJPEGMedia(vcl::TObject* AOwner, bool CreateSuspended)
    : TZNCamBaseThread(CreateSuspended, AOwner) {
  SetFreeOnTerminate(true);
  CreateEvent(false, false);
}

TZNMJPEGMedia::~TZNMJPEGMedia() { TerminateAndWait(); }

void TZNMJPEGMedia::Abort() {
  FTAbort = true;
  // The feed and the final wait test the flag; waking them only shortens their wait.
  SetWakeEvent();
}

void TZNMJPEGMedia::StartVideoFile() {
  if (OnStartVideoFile) OnStartVideoFile(FZNCamera);
}

void TZNMJPEGMedia::InitData() {
  try {
    FileStream = std::make_unique<vcl::TFileStream>(Filename, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    FileStream->SetPosition(0);
  } catch (const vcl::Exception&) {
    FileStream.reset();
    DoErrorSetCodeEx(znseOpenFile, {Filename}, true);
  }
}

void TZNMJPEGMedia::DestroyData() { FileStream.reset(); }

bool TZNMJPEGMedia::GetFirstJpegSize(vcl::TStream* Stream, int32_t& Size) {
  const int64_t start = Stream->GetPosition();
  const int64_t total = Stream->GetSize();
  if (total - start < 2) return false;
  // The stream is read in blocks; the first start marker is remembered, the first end marker
  // after it ends the search. An end marker without a start marker before it is passed over.
  constexpr int64_t kBlock = 65536;
  std::vector<uint8_t> block(static_cast<size_t>(kBlock) + 1);
  int64_t soi = -1;
  int64_t pos = start;
  bool havePrev = false;
  uint8_t prev = 0;
  while (pos < total) {
    if (Terminated()) return false;
    Stream->SetPosition(pos);
    const int64_t want = std::min(kBlock, total - pos);
    const int64_t got = Stream->Read(block.data(), want);
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) {
      const uint8_t b = block[static_cast<size_t>(i)];
      if (havePrev && prev == 0xFF) {
        const int64_t at = pos + i - 1;  // offset of the pair
        if (b == 0xD8 && soi < 0) soi = at;
        if (b == 0xD9 && soi >= 0 && at >= soi + 2) {
          Stream->SetPosition(soi);
          const int64_t size = at + 2 - soi;
          if (size > INT32_MAX) return false;
          Size = static_cast<int32_t>(size);
          return true;
        }
      }
      prev = b;
      havePrev = true;
    }
    pos += got;
  }
  return false;
}

void TZNMJPEGMedia::DoEndFileDecode(vcl::TObject*) {
  if (IZNCameraOwner* camera = Camera())
    if (TZNGetData* data = camera->GetDataThread()) data->ClearOnEndFileDecode(this);
  IsState = zntsFinish;
  SetWakeEvent();
}

void TZNMJPEGMedia::PlayFile(vcl::TStream* Stream) {
  if (Stream == nullptr) {
    FTResult = false;
    return;
  }
  if (OnStartVideoFile) Synchronize([this] { StartVideoFile(); });
  const double pause = FramePerSec > 0 ? 800.0 / FramePerSec : 0.0;
  Stream->SetPosition(0);
  IZNCameraOwner* camera = Camera();
  TZNGetData* data = camera ? camera->GetDataThread() : nullptr;
  int32_t frameSize = 0;
  if (data == nullptr || !GetFirstJpegSize(Stream, frameSize)) {
    FTResult = false;
    return;
  }
  data->SetOnEndFileDecode([this](vcl::TObject* Sender) { DoEndFileDecode(Sender); }, this);
  data->SetFileMode(true);
  Stream->SetPosition(0);
  camera->StartGetDataThread();
  camera->ResetAbort();
  const int64_t size = Stream->GetSize();
  while (Stream->GetPosition() < size) {
    if (FTAbort.load() || Terminated()) break;
    const int64_t count = std::min<int64_t>(frameSize, size - Stream->GetPosition());
    data->CopyFrom(Stream, static_cast<int32_t>(count));
    const double ms = std::nearbyint(pause);
    const int64_t wait = ms > 1e12 ? int64_t(1e12) : static_cast<int64_t>(ms);
    if (wait > 0 && !ZNUThreads::WaitUntilClock(ZNXGetTickCount() + wait, *Event,
                                                [this] { return FTAbort.load() || Terminated(); }))
      continue;  // the loop's own test ends the feed
  }
  data->SetFileMode(false);
  FTResult = !FTAbort.load();
}

void TZNMJPEGMedia::Execute() {
  IsState = zntsRun;
  SetName();
  try {
    InitData();
    try {
      PlayFile(FileStream.get());
    } catch (...) {
      FTResult = false;
    }
    DestroyData();
  } catch (...) {
    FTResult = false;
  }
  // The decoder reports the end of the file; an abort ends the wait too.
  while (FTResult.load() && !FTAbort.load() && !(vcl::Application && vcl::Application->Terminated()) &&
         IsState.load() != zntsFinish && !Terminated()) {
    if (Event) Event->WaitFor(100);
  }
  // An end notice the decoder gives later must never reach a player that has freed itself.
  if (IZNCameraOwner* camera = Camera())
    if (TZNGetData* data = camera->GetDataThread()) data->ClearOnEndFileDecode(this);
}

// =============================================================================================
// TZNCamThreadWithFFMPEG

TZNCamThreadWithFFMPEG::TZNCamThreadWithFFMPEG(vcl::TObject* AOwner, const std::string& Agent,
                                               const std::string& URL, int32_t HTTPPort, int32_t RTSPPort,
                                               const std::string& AUserName, const std::string& APassword,
                                               TZNCamProgressEvent OnProgress, double FramePerSec)
    : TZNCamBaseThread(true, AOwner),
      FTAgent(Agent),
      FTURL(URL),
      FTProgress(std::move(OnProgress)),
      FHTTPPort(static_cast<uint16_t>(std::clamp(HTTPPort, 0, 65535))),
      FRTSPPort(static_cast<uint16_t>(std::clamp(RTSPPort, 0, 65535))),
      UserName(AUserName),
      Password(APassword) {
  SetFreeOnTerminate(true);
  CreateEvent(false, false);
  SleepMSec = IntervalMs(FramePerSec);
}

TZNCamThreadWithFFMPEG::~TZNCamThreadWithFFMPEG() {
  while (FIsFFmpegRunning.load()) ZNXWait(100);
  TerminateAndWait();
}

void TZNCamThreadWithFFMPEG::Abort() {
  TZNCamBaseThread::Abort();
  FTAbort = true;
  {
    std::lock_guard<std::mutex> lock(FInetLock);
    if (hSession != nullptr && hSession->Abort != nullptr) hSession->Abort->store(true);
  }
  if (ffMPEG) ffMPEG->Abort();
  SetWakeEvent();
}

void TZNCamThreadWithFFMPEG::SetSession(PInet Session) {
  std::lock_guard<std::mutex> lock(FInetLock);
  hSession = Session;
}

void TZNCamThreadWithFFMPEG::CloseSession() {
  std::lock_guard<std::mutex> lock(FInetLock);
  if (hSession != nullptr) {
    InternetCloseHandle(hSession);
    hSession = nullptr;
  }
}

void TZNCamThreadWithFFMPEG::SetFramePerSec(double Value) { SleepMSec = IntervalMs(Value); }

void TZNCamThreadWithFFMPEG::Execute() {
  IsState = zntsRun;
  SetName();
  try {
    if (IZNCameraOwner* camera = Camera()) {
      camera->InitGetDataThread();
      camera->ResetAbort();
    }
    FTResult = false;
    if (ffMPEG) {
      RunFFmpeg();
      IZNCamEngineOwner* engineCamera = EngineCamera();
      const bool mjpeg = engineCamera && engineCamera->GetVideoFormat() == znvfMJPEG;
      if (!Aborted() && !FTURL.empty()) {
        if (ffMPEG->GetErrCode() != 0) {
          // The engine reported its error; a Motion-JPEG camera goes on with the own reader.
          if (mjpeg) Run();
        } else if (!mjpeg) {
          // The input ended (the camera closed it or stopped sending) without an error of the
          // engine: the stream ends with the reader's error for that.
          DoErrorSetCode(znseZeroBytes, true);
        } else if (DoError(znseZeroBytes, false)) {
          FErrCode = kZNCamStreamErrorBase + znseZeroBytes;
        } else {
          // A Motion-JPEG camera reconnects with the own reader, as after the own reader's
          // zero-bytes error.
          Run();
        }
      }
    } else {
      Run();
    }
  } catch (...) {
    // No exception leaves the thread; the stream counts as failed.
  }
  IsState = zntsFinish;
}

void TZNCamThreadWithFFMPEG::GetLogin() {
  IZNCameraOwner* camera = Camera();
  if (camera == nullptr) return;
  const std::string realm = hConnect ? hConnect->AuthInfo.realm : std::string();
  camera->DoGetLogin(FZNCamera, realm, UserName, Password, FLoginResult);
}

void TZNCamThreadWithFFMPEG::GetProxyLogin() {
  IZNCameraOwner* camera = Camera();
  if (camera == nullptr) return;
  const std::string realm = hConnect ? hConnect->ProxyInfo.realm : std::string();
  if (TZNOnLoginEvent onLogin = camera->GetOnLogin()) {
    FLoginResult = true;
    onLogin(FZNCamera, realm, ProxyUserName, ProxyPassword, FLoginResult);
  } else {
    FLoginResult = camera->ShowLoginDialog(realm, ProxyUserName, ProxyPassword);
  }
}

TOperationResult TZNCamThreadWithFFMPEG::AskLogin(bool Proxy) {
  IZNCameraOwner* camera = Camera();
  const TZNCamStreamError code = Proxy ? znseProxyAuthentication : znseAuthentication;
  if (FLoginAttempts == 0) {
    if (camera != nullptr)
      if (TZNOnLoginFailedEvent failed = camera->GetOnLoginFailed()) failed(FZNCamera, ZNMaskCredentials(FTURL));
    DoErrorSetCode(code, true);
    return orFail;
  }
  --FLoginAttempts;
  FLoginResult = false;
  if (camera != nullptr && camera->GetLoginPrompt()) {
    if (Proxy) {
      Synchronize([this] { GetProxyLogin(); });
    } else {
      Synchronize([this] { GetLogin(); });
    }
  }
  if (!FLoginResult || hConnect == nullptr) {
    DoErrorSetCode(code, true);
    return orFail;
  }
  GiveCredentials(Proxy);
  if (!Proxy && !UserName.empty()) hConnect->isAuthorize = true;
  (Proxy ? hConnect->ProxyInfo : hConnect->AuthInfo).TryCount = 0;
  return orRetry;
}

void TZNCamThreadWithFFMPEG::StopVideo() { FPicturesStopped = true; }

void TZNCamThreadWithFFMPEG::Progress() {
  if (FTProgress) FTProgress(this, static_cast<int32_t>(BytesRead));
}

void TZNCamThreadWithFFMPEG::Debug() {
  if (OnDebugDataRead) ZNPostMessageDebug(FZNCamera, BytesToRead, HostName);
}

std::string TZNCamThreadWithFFMPEG::ProxyText() {
  IZNCameraOwner* camera = Camera();
  const TZNProxyProperty* proxy = camera ? camera->GetProxyProperty() : nullptr;
  if (proxy == nullptr || proxy->GetProxyMode() != znxManualSettings) return {};
  std::string text = proxy->GetHost();
  if (proxy->GetPort() != 0) text.append(1, ':').append(std::to_string(proxy->GetPort()));
  return text;
}

// =============================================================================================
// TZNCamHTTPGetThread

TZNCamHTTPGetThread::TZNCamHTTPGetThread(vcl::TObject* AOwner, const std::string& Agent, const std::string& URL,
                                         int32_t Port, const std::string& AUserName, const std::string& APassword,
                                         TZNCamProgressEvent OnProgress, double FramePerSec, bool Cycle)
    : TZNCamThreadWithFFMPEG(AOwner, Agent, URL, Port, 0, AUserName, APassword, std::move(OnProgress), FramePerSec),
      CycleVideoImages(Cycle) {
  if (IZNCameraOwner* camera = Camera()) FRTSPPort = static_cast<uint16_t>(std::clamp(camera->GetRTSPPort(), 0, 65535));
  IZNCamEngineOwner* engineCamera = EngineCamera();
  if (!Cycle && engineCamera && engineCamera->GetFFMpegProperty()->GetUseFFMpeg() && IsSupportedFFmpeg())
    CreateFFmpegObject();
}

void TZNCamHTTPGetThread::Abort() {
  {
    std::lock_guard<std::mutex> lock(FIndexLock);
    OnChangeURLIndex = nullptr;
  }
  TZNCamThreadWithFFMPEG::Abort();
}

void TZNCamHTTPGetThread::ChangeURLIndex() {
  vcl::TNotifyEvent handler;
  {
    std::lock_guard<std::mutex> lock(FIndexLock);
    handler = OnChangeURLIndex;
  }
  if (handler) handler(this);
}

void TZNCamHTTPGetThread::CloseRequest() {
  if (hRequest != nullptr) {
    InternetCloseHandle(hRequest);
    hRequest = nullptr;
  }
}

void TZNCamHTTPGetThread::CloseAll() {
  CloseRequest();
  if (hConnect != nullptr) {
    InternetCloseHandle(hConnect);
    hConnect = nullptr;
  }
  CloseSession();
}

bool TZNCamHTTPGetThread::ReportPathError(int32_t Code, const std::string& Path) {
  return DoErrorSetCodeEx(Code, {ZNMaskCredentials(Path), HostName}, true);
}

void TZNCamHTTPGetThread::Run() {
  // Every end of Run closes what is open.
  struct TCloser {
    TZNCamHTTPGetThread* T;
    ~TCloser() { T->CloseAll(); }
  } closer{this};

  uint16_t port = FHTTPPort;
  ParseURL2(FTURL, HostName, FBasePath, port, FHTTPPort);
  FHTTPPort = port;
  if (FTURL.empty() || HostName.empty()) return;
  if (Lower(FTURL.substr(0, 8)) == "https://") {
    // The own client serves http:// only; https:// is for the media engines.
    DoErrorSetCodeEx(znseHTTPSession, {HostName, static_cast<int32_t>(FHTTPPort)}, true);
    return;
  }
  FFailCount = 0;
  FLoginAttempts = std::max(glLoginAttemptCount, 1);
  FReconnectCount = 0;
  IZNCameraOwner* camera = Camera();
  if (camera != nullptr) {
    if (const TZNProxyProperty* proxy = camera->GetProxyProperty()) {
      ProxyUserName = proxy->GetUsername();
      ProxyPassword = proxy->GetPassword();
    }
  }
  FLastConnect = ZNXGetTickCount();
  FBuffer.resize(kReadSize);

  for (;;) {
    // a. The reconnect limit: at most five connects whose starts lie within 60 s of each other.
    const int64_t now = ZNXGetTickCount();
    if (now - FLastConnect > 60000) {
      FReconnectCount = 1;
    } else {
      ++FReconnectCount;
    }
    FLastConnect = now;
    if (FReconnectCount > 5) {
      DoErrorSetCode(znseReconnectCount, true);
      return;
    }
    // b.
    FInvalidCount = 0;
    FInvalidTime = 0;
    hConnect = hRequest = nullptr;
    SetSession(nullptr);
    // c., d.
    const std::string proxy = ProxyText();
    SetSession(InternetOpen(FTAgent.empty() ? nullptr : FTAgent.c_str(), 0, proxy.empty() ? nullptr : proxy.c_str(),
                            nullptr, 0));
    if (hSession == nullptr) {
      DoErrorSetCode(znseNetworkInit, true);
      return;
    }
    if (Aborted()) return;
    // The proxy's credentials go with the session; the client gives them to the proxy only, when
    // it asks for them on the CONNECT.
    if (!proxy.empty() && !ProxyUserName.empty()) GiveCredentials(true);
    // e.
    SetInetTimeOut(hSession, camera ? camera->GetMJPEGTimeOut() : zntMedium);
    hConnect = InternetConnect(hSession, HostName.c_str(), FHTTPPort, UserName.c_str(), Password.c_str(),
                               INTERNET_SERVICE_HTTP, 0, 0);
    if (hConnect == nullptr) {
      DoErrorSetCodeEx(znseHTTPSession, {HostName, static_cast<int32_t>(FHTTPPort)}, true);
      return;
    }
    // f. The request loop.
    CurFileName.clear();
    bool reconnect = false;
    while (!Aborted()) {
      std::string path = FBasePath;
      if (CycleVideoImages) {
        const int32_t count = VideoImagesURLs ? VideoImagesURLs->Count() : 0;
        if (count > 0) {
          const int32_t index = std::clamp(VideoImageIndex.load(), 0, count - 1);
          path = FBasePath + VideoImagesURLs->Get(index);
          VideoImageIndex = (index + 1) % count;
        }
        Synchronize([this] { ChangeURLIndex(); });
      }
      try {
        TOperationResult r = OpenAndSend(path);
        if (r == orFail) return;
        if (r == orRetry) {
          CloseRequest();
          continue;
        }
        r = CheckStatus();
        if (r == orFail) return;
        if (r == orRetry) {
          CloseRequest();
          continue;
        }
        r = ReadBody();
        if (r == orSuccess) {
          FTResult = true;
          return;
        }
        if (r == orFail) return;
        if (FNextRequest) {
          // The body ended after a whole picture: the next picture on the same connection.
          FNextRequest = false;
          // HTTP/1.1 keeps the connection unless the answer said otherwise; it carries the next one.
          if (hRequest != nullptr && (hRequest->IsCloseSocket || !hRequest->BodyDone)) ZNCloseSocket(hRequest);
          CloseRequest();
          continue;
        }
        reconnect = true;
        CloseRequest();
        break;
      } catch (...) {
        CloseRequest();
        throw;
      }
    }
    if (!reconnect) {
      // g. Stopped.
      CloseAll();
      if (camera != nullptr) {
        TZNGetData* data = camera->GetDataThread();
        if (data == nullptr || !data->Decode->isStartVideo.load()) StopVideo();
      }
      return;
    }
    CloseAll();
  }
}

TOperationResult TZNCamHTTPGetThread::OpenAndSend(const std::string& Path) {
  CloseRequest();
  hRequest = HttpOpenRequest(hConnect, "GET", Path.c_str(), nullptr, nullptr, nullptr,
                             INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION, 0);
  if (hRequest == nullptr) {
    if (++FFailCount >= 5) {
      ReportPathError(znseOpenRequest, Path);
      return orFail;
    }
    return orRetry;
  }
  if (Aborted()) return orFail;
  if (!HttpSendRequest(hRequest, nullptr, 0, nullptr, 0)) {
    // A proxy that refuses the tunnel for want of credentials answered: the status check asks for
    // them.
    if (hRequest->TunnelStatus == 407 && !Aborted()) {
      FStatus = 407;
      FFailCount = 0;
      return orSuccess;
    }
    if (++FFailCount >= 5) {
      ReportPathError(znseSendRequest, Path);
      return orFail;
    }
    return orRetry;
  }
  if (Aborted()) return orFail;
  uint32_t length = 0;
  FStatus = 0;
  const bool ok = HttpQueryInfo(hRequest, HTTP_QUERY_STATUS_CODE_NUMBER, FStatus, length);
  // A challenge answered and refused again still goes to the status check, which asks for new
  // credentials.
  if (!ok && FStatus != 401 && FStatus != 407) {
    if (++FFailCount >= 5) {
      ReportPathError(znseReadHeader, Path);
      return orFail;
    }
    return orRetry;
  }
  if (Aborted()) return orFail;
  FFailCount = 0;
  return orSuccess;
}

void TZNCamThreadWithFFMPEG::GiveCredentials(bool Proxy) {
  const std::string& user = Proxy ? ProxyUserName : UserName;
  const std::string& pass = Proxy ? ProxyPassword : Password;
  InternetSetOption(hSession, Proxy ? INTERNET_OPTION_PROXY_USERNAME : INTERNET_OPTION_USERNAME, user.c_str(),
                    static_cast<uint32_t>(user.size()));
  InternetSetOption(hSession, Proxy ? INTERNET_OPTION_PROXY_PASSWORD : INTERNET_OPTION_PASSWORD, pass.c_str(),
                    static_cast<uint32_t>(pass.size()));
}

TOperationResult TZNCamHTTPGetThread::CheckStatus() {
  const uint32_t status = FStatus;
  if (status == 401 || status == 407) return AskLogin(status == 407);
  if (status >= 400) {
    DoErrorSetCodeEx(znseHTTPStatus, {static_cast<int32_t>(status)}, true);
    FTAbort = true;
    return orFail;
  }
  FLoginAttempts = std::max(glLoginAttemptCount, 1);
  return orSuccess;
}

void TZNCamHTTPGetThread::HandOn(TZNGetData* Data, const uint8_t* Bytes, size_t Count) {
  if (Count == 0) return;
  const uint8_t* p = Bytes;
  size_t n = Count;
  if (!FHeld.empty() || FSkipToStart) {
    FHeld.insert(FHeld.end(), Bytes, Bytes + Count);
    p = FHeld.data();
    n = FHeld.size();
  }
  if (FSkipToStart) {
    size_t at = 0;
    while (at + 1 < n && !(p[at] == 0xFF && p[at + 1] == 0xD8)) ++at;
    if (at + 1 >= n) {
      // No picture starts yet; a final FF may begin one.
      const bool ff = p[n - 1] == 0xFF;
      FHeld.clear();
      if (ff) FHeld.push_back(0xFF);
      return;
    }
    FSkipToStart = false;
    FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(at));
    p = FHeld.data();
    n = FHeld.size();
  }
  const ZNUThreads::TZNStopTest stop = [this] { return Aborted(); };
  size_t soi = 0, end = 0;
  if (ZNUThreads::FindNewestFrame(p, n, soi, end, &stop)) {
    if (Data != nullptr) Data->CopyLiveFrame(p, soi, end, stop);
    if (p == FHeld.data()) {
      FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      FHeld.assign(p + end, p + n);
    }
    return;
  }
  if (p != FHeld.data()) FHeld.assign(p, p + n);
  if (FHeld.size() > ZNUThreads::kMaxUndecodedBytes) {
    // A picture that never ends is not kept without bound: from its last start, or nothing.
    const size_t from = ZNUThreads::CapStart(FHeld.data(), FHeld.size(), ZNUThreads::kMaxUndecodedBytes);
    FHeld.erase(FHeld.begin(), FHeld.begin() + static_cast<std::ptrdiff_t>(from));
  }
}

TOperationResult TZNCamHTTPGetThread::ReconnectAfterError(int32_t Code, vcl::TVarRecs Args) {
  if (DoErrorEx(Code, Args, false)) {
    FErrCode = GetErrorCodeBaseValue() + Code;
    return orFail;
  }
  return orRetry;
}

TOperationResult TZNCamHTTPGetThread::ReadBody() {
  BytesRead = 0;
  FNextRequest = false;
  // A picture is made of the bytes of one body only: what an earlier body left unfinished is gone.
  FHeld.clear();
  FSkipToStart = true;
  IZNCameraOwner* camera = Camera();
  // A multipart answer is a stream: its end is a break, whatever it held.
  std::string contentType;
  const bool multipart = hRequest != nullptr && ZNXHeaderValue(hRequest->Header, "Content-Type", contentType) &&
                         Lower(contentType).starts_with("multipart/");
  // Whole pictures in this body, counted across reads, and what came since the last one.
  uint8_t lastByte = 0;
  bool inFrame = false, waitStart = true;
  int32_t pictures = 0;
  int64_t bytesSincePicture = 0;
  int64_t pictureAt = ZNXGetTickCount();
  bool failed = false;
  while (!Aborted()) {
    uint32_t n = 0;
    if (!InternetReadFile(hRequest, FBuffer.data(), kReadSize, n)) {
      failed = true;
      break;
    }
    BytesToRead = n;
    if (n == 0) {
      FHeld.clear();
      if (pictures == 1 && !multipart) {
        // A still image (the camera may close after each): the next request, no reconnect.
        FNextRequest = true;
        return orRetry;
      }
      return ReconnectAfterError(znseZeroBytes, {});
    }
    Debug();
    // Pacing: one read per frame interval.
    const int64_t t = ZNXGetTickCount();
    if (!FPaced) {
      FPaced = true;
      FPacePoint = t;
    }
    TZNGetData* data = camera ? camera->GetDataThread() : nullptr;
    // The bytes go to the pipeline before the pacing wait, so the wait delays the next read only.
    HandOn(data, FBuffer.data(), n);
    const int32_t found = CheckJPEG(FBuffer.data(), static_cast<int32_t>(n), lastByte, inFrame, waitStart);
    pictures += found;
    if (found > 0) {
      bytesSincePicture = 0;
      pictureAt = t;
    } else {
      bytesSincePicture += n;
    }
    // A stream that forms no picture (bytes without end, a body longer than any picture) is not
    // read on: the connection ends, and the reconnect rules apply.
    if (MaxBytesWithoutPicture > 0 && bytesSincePicture > MaxBytesWithoutPicture)
      return ReconnectAfterError(znseNoPictureBytes, {MaxBytesWithoutPicture, HostName});
    if (MaxTimeWithoutPicture > 0 && t - pictureAt > MaxTimeWithoutPicture + SleepMSec.load())
      return ReconnectAfterError(znseNoPictureTime, {MaxTimeWithoutPicture, HostName});
    if (!Terminated()) {
      const int64_t interval = SleepMSec.load();
      if (interval > t - FPacePoint) {
        const int64_t wait = std::max<int64_t>(interval - (t - FPacePoint), 1);
        ZNUThreads::WaitUntilClock(t + wait, *Event, [this] { return Aborted(); });
      }
    }
    FPacePoint = t;
    if (data != nullptr && data->Decode->IsImgError.exchange(false)) {
      const int64_t now = ZNXGetTickCount();
      if (FInvalidTime != 0 && now - FInvalidTime <= 60000) {
        if (++FInvalidCount > 5) {
          FInvalidTime = now;
          return ReconnectAfterError(znseInvalidImages, {});
        }
      } else {
        FInvalidCount = 0;
      }
      FInvalidTime = now;
    }
    BytesRead += n;
    if (FTProgress) Synchronize([this] { Progress(); });
  }
  FHeld.clear();
  if (failed && BytesRead > 0 && !Aborted()) {
    // A read that fails after the connection delivered data: reconnect, as a silent stream does.
    return ReconnectAfterError(znseZeroBytes, {});
  }
  if (BytesRead > 0 || Aborted()) return orSuccess;
  DoErrorSetCode(znseZeroBytes, true);
  return orFail;
}
