// The camera's command side: the command lock, the command threads, the synchronous requests, the
// settings writes and the preparations.

#include <algorithm>
#include <cstring>
#include <memory>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "camera/ZNUSearchCamThreads.h"
#include "core/ZNUMessages.h"
#include "core/ZNUStrFuncs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"

namespace {

// The largest camera reply or download kept when the caller sets no limit.
constexpr uint32_t kReplyCap = 8u * 1024u * 1024u;
// Passed as MaxSize this means "no limit given"; ExecuteStr then cuts the reply at kReplyCap.
constexpr uint32_t kNoLimit = 4294967295u;
constexpr uint32_t kReadChunk = 10240;
constexpr uint32_t kProbeBuffer = 1048576;
constexpr uint32_t kDownloadChunk = 4096;
constexpr uint32_t kFlagsCommand = 0x400000;
constexpr uint32_t kFlagsDownload = 0x4400000;

// Before the Application object exists the program counts as not terminated.
bool AppTerminated() { return vcl::Application != nullptr && vcl::Application->Terminated(); }

bool Is2xx(uint32_t Status) { return Status >= 200 && Status < 300; }

bool IsSet(const std::atomic<bool>* Flag) { return Flag != nullptr && Flag->load(); }

// Empty unless the proxy is set by hand, which makes Open pass null to InternetOpen and skip the
// proxy credentials. Host "proxy" with port 8080 gives "proxy:8080"; port 0 gives the host alone.
std::string ProxyText(const TZNCamProxy& Proxy) {
  if (Proxy.ProxyMode != znxManualSettings) return {};
  return Proxy.Port != 0 ? Proxy.Host + ":" + vcl::IntToStr(Proxy.Port) : Proxy.Host;
}

// The pointer belongs to S, so S has to outlive its use; Open keeps the proxy text in a local for
// that reason.
const char* OrNull(const std::string& S) { return S.empty() ? nullptr : S.c_str(); }

void SetTextOption(PInet Inet, uint32_t Option, const std::string& Value) {
  InternetSetOption(Inet, Option, Value.c_str(), static_cast<uint32_t>(Value.size()));
}

// One request through the client: session, connection and request handle (one record), closed
// step by step when it goes. The session's abort flag is the caller's while it is open.
class TCamRequest {
 public:
  TCamRequest() = default;
  // A copy would close the same FInet a second time.
  TCamRequest(const TCamRequest&) = delete;
  TCamRequest& operator=(const TCamRequest&) = delete;
  ~TCamRequest() { Close(); }

  // Has to succeed before the other methods are called, as they use FInet without a null test.
  // Abort must live until Close, because the session holds the pointer itself and not its value.
  bool Open(const std::string& Agent, const TZNCamProxy& Proxy, std::atomic<bool>* Abort) {
    const std::string proxy = ProxyText(Proxy);
    FInet = InternetOpen(OrNull(Agent), 0, OrNull(proxy), nullptr, 0);
    if (FInet == nullptr) return false;
    if (Abort != nullptr) {
      // The session's own flag is kept so that Close can put it back; with a null Abort the
      // session goes on using its own.
      FOwnAbort = FInet->Abort;
      FInet->Abort = Abort;
    }
    // Kept for Resend, which needs the proxy credentials again after a 407.
    FProxy = Proxy;
    // Proxy credentials go to the proxy only, and only when it asks for them.
    if (!proxy.empty() && !Proxy.Username.empty()) {
      SetTextOption(FInet, INTERNET_OPTION_PROXY_USERNAME, Proxy.Username);
      SetTextOption(FInet, INTERNET_OPTION_PROXY_PASSWORD, Proxy.Password);
    }
    return true;
  }

  bool Connect(TZNTimeOut TimeOut, const std::string& Host, uint16_t Port, const std::string& User,
               const std::string& Password) {
    // Set before the connection is opened, so that the limits are in place when InternetConnect
    // runs.
    SetInetTimeOut(FInet, TimeOut);
    return InternetConnect(FInet, Host.c_str(), Port, OrNull(User), OrNull(Password), INTERNET_SERVICE_HTTP, 0, 0) !=
           nullptr;
  }

  bool OpenGet(const std::string& Path, uint32_t Flags) {
    return HttpOpenRequest(FInet, "GET", Path.c_str(), nullptr, nullptr, nullptr, Flags, 0) != nullptr;
  }

  // Sends the request and reads the status of its answer.
  bool SendAndQuery(uint32_t& Status) {
    // Zeroed first, so that a failed send doesn't leave the status of an earlier answer behind.
    Status = 0;
    if (!HttpSendRequest(FInet, nullptr, 0, nullptr, 0)) return false;
    uint32_t length = 0;
    return HttpQueryInfo(FInet, HTTP_QUERY_STATUS_CODE_NUMBER, Status, length);
  }

  // After a 401 or 407: the credentials as options, the answer's body dropped, the request sent
  // once more; Status becomes the new answer's.
  bool Resend(uint32_t& Status, const std::string& User, const std::string& Password, uint32_t Flags) {
    // Callers come here with 401 or 407 and nothing else, so the other branch is the proxy's 407.
    if (Status == 401) {
      SetTextOption(FInet, INTERNET_OPTION_USERNAME, User);
      SetTextOption(FInet, INTERNET_OPTION_PASSWORD, Password);
    } else {
      SetTextOption(FInet, INTERNET_OPTION_PROXY_USERNAME, FProxy.Username);
      SetTextOption(FInet, INTERNET_OPTION_PROXY_PASSWORD, FProxy.Password);
    }
    // Unread bytes of the refused answer would otherwise still be waiting on the connection when
    // the next answer is read.
    ZNUInet::DiscardBody(FInet);
    // A copy, because the name sits in the same record that HttpOpenRequest is about to work on.
    const std::string path = FInet->FileName;
    if (!HttpOpenRequest(FInet, "GET", path.c_str(), nullptr, nullptr, nullptr, Flags, 0)) return false;
    // True means that an answer came, not that it was a good one: a second 401 also returns true,
    // so the caller has to look at Status again.
    return SendAndQuery(Status);
  }

  bool Read(void* Buffer, uint32_t Size, uint32_t& Got) {
    Got = 0;
    return InternetReadFile(FInet, Buffer, Size, Got);
  }

  void Close() {
    // A second call ends here, so callers may close early and leave the destructor nothing to do.
    if (FInet == nullptr) return;
    while (FInet->StepConnect > 1) InternetCloseHandle(FInet);
    // The inner steps were closed with the caller's flag still in place. The session gets its own
    // flag back before the last close, after which FInet can't be touched.
    if (FOwnAbort != nullptr) {
      FInet->Abort = FOwnAbort;
      FOwnAbort = nullptr;
    }
    InternetCloseHandle(FInet);
    FInet = nullptr;
  }

 private:
  PInet FInet = nullptr;
  std::atomic<bool>* FOwnAbort = nullptr;
  TZNCamProxy FProxy;
};

// Changes A to Z and leaves other bytes alone, whatever the locale. The count is explicit, so zero
// bytes in Data don't end the text.
std::string AsciiLower(const char* Data, std::size_t Count) {
  std::string s(Data, Count);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Relies on StringToUtf8 giving back text unchanged when it is UTF-8 already.
bool IsUtf8(const std::string& S) { return StringToUtf8(S) == S; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The lock guard

TZNCommandLockGuard::TZNCommandLockGuard(IZNCamera* Camera) : FCamera(Camera) {
  // A null camera makes an empty guard that neither locks nor unlocks.
  if (FCamera != nullptr) FCamera->LockCommands();
}

TZNCommandLockGuard::TZNCommandLockGuard(TZNCommandLockGuard&& Other) noexcept : FCamera(Other.FCamera) {
  // The lock changes hands without touching the count; emptying Other keeps it from unlocking a
  // second time.
  Other.FCamera = nullptr;
}

TZNCommandLockGuard& TZNCommandLockGuard::operator=(TZNCommandLockGuard&& Other) noexcept {
  if (this != &Other) {
    // The lock held so far is given up before the new one is taken over. Without the self test,
    // moving a guard onto itself would lose its lock here.
    Release();
    FCamera = Other.FCamera;
    Other.FCamera = nullptr;
  }
  return *this;
}

void TZNCommandLockGuard::Release() noexcept {
  if (FCamera != nullptr) FCamera->UnlockCommands();
  // Cleared so that a later Release or the destructor doesn't lower the count again.
  FCamera = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The command thread

TZNCamCommandThread::TZNCamCommandThread(IZNCamera* Camera, const std::string& URL, const std::string& URL2,
                                         TZNCamCommand CMD)
    : TZNBaseThread(true),
      FURL(URL),
      FURL2(URL2),
      FAgent(Camera->GetAgent()),
      FUser(Camera->GetUserName()),
      FPwd(Camera->GetUserPassword()),
      FPort(Camera->GetCameraPort()),
      FProxy(Camera->GetProxy()),
      FTimeOut(Camera->GetSearchHTTPTimeOut()),
      FCMD(CMD),
      FZNCamera(Camera) {}

// Waits here, while the members still exist, because Execute uses them on the other thread until
// it ends.
TZNCamCommandThread::~TZNCamCommandThread() { TerminateAndWait(); }

void TZNCamCommandThread::Abort() {
  TZNBaseThread::Abort();
  // FTAbort is the flag that ExecuteURL lends to the session and tests between its steps.
  FTAbort.store(true);
}

void TZNCamCommandThread::Execute() {
  IsState = zntsRun;
  SetName();
  bool result = ExecuteURL(FURL);
  // The second address is requested only after the first succeeded, and the result then is that of
  // the second. If FURL gets a 500, FURL2 is never sent and the result is false.
  if (result && !FURL2.empty()) result = ExecuteURL(FURL2);
  FTResult.store(result);
  IsState = zntsFinish;
}

// Runs on the worker thread with the values the constructor took from the camera, and makes no
// call to the camera itself.
bool TZNCamCommandThread::ExecuteURL(const std::string& URL) {
  std::string host, path;
  uint16_t port = 0;
  ParseURL2(URL, host, path, port, FPort);
  const auto stop = [this] { return FTAbort.load() || Terminated(); };
  TCamRequest request;
  bool result = false;
  if (request.Open(FAgent, FProxy, &FTAbort) && !stop() && request.Connect(FTimeOut, host, port, FUser, FPwd) &&
      !stop() && request.OpenGet(path, kFlagsCommand)) {
    uint32_t status = 0;
    if (request.SendAndQuery(status) && !stop()) {
      // One retry with credentials and no more: 401 then 200 is a success, 401 twice a failure,
      // and a 404 fails at once.
      if (status == 401 || status == 407) {
        result = request.Resend(status, FUser, FPwd, kFlagsCommand) && Is2xx(status);
      } else {
        result = Is2xx(status);
      }
    }
  }
  request.Close();
  // An abort that arrives after a good answer still turns the result into a failure.
  return result && !stop();
}

// ---------------------------------------------------------------------------------------------
// The lock and the mode

IZNCamera::~IZNCamera() {
  // The camera has stopped its threads already; nothing here may call its virtual members.
  FStopped = true;
}

// Locks nest: two calls need two unlocks before the count is back at zero.
void IZNCamera::LockCommands() { FCommandLockCount.fetch_add(1); }

void IZNCamera::UnlockCommands() {
  // The count never goes below zero. With a count of 1 and two threads unlocking, one makes it 0;
  // the other's exchange fails, reloads n as 0 and leaves. A plain decrement would reach -1, and
  // the next lock would bring it only to 0.
  int32_t n = FCommandLockCount.load();
  while (n > 0 && !FCommandLockCount.compare_exchange_weak(n, n - 1)) {
  }
}

void IZNCamera::SetCommandMode(TZNSendMode Value) {
  // A change made while commands are locked is dropped without notice, so the mode can't change
  // under a running command, which holds the lock.
  if (!AreCommandsLocked()) FCommandMode.store(Value);
}

// Counts threads only; settings still queued in FPendingSettings don't make this true.
bool IZNCamera::HasRunningThreads() const {
  return FThreadExecute != nullptr || FSetPropertyThread != nullptr || !FWaitedSetPropertyThreads.empty() ||
         FPrepareThread != nullptr || !FWaitedPrepareThreads.empty();
}

// ---------------------------------------------------------------------------------------------
// Commands

bool IZNCamera::MultiExecute(const std::string& URL, TZNCamCommand Cmd, vcl::TNotifyEvent Handler) {
  return StartCommand(URL, std::string(), Cmd, std::move(Handler));
}

bool IZNCamera::MultiExecute2(const std::string& URL, const std::string& URL2, TZNCamCommand Cmd,
                              vcl::TNotifyEvent Handler) {
  return StartCommand(URL, URL2, Cmd, std::move(Handler));
}

bool IZNCamera::MultiExecuteVideoProperty(const std::string& URL, TZNCamCommand Cmd) {
  // This handler takes the place of ThreadExecuteDone, so the image settings are read back and
  // OnMoved is called after a success.
  return StartCommand(URL, std::string(), Cmd, [this](vcl::TObject* Sender) { ThreadDoneVideoProperty(Sender); });
}

// In the waiting mode the return value is the command's result. Otherwise true means only that the
// thread was started, and the outcome comes through Handler. A refused command returns false
// without calling Handler.
bool IZNCamera::StartCommand(const std::string& URL, const std::string& URL2, TZNCamCommand Cmd,
                             vcl::TNotifyEvent Handler) {
  ZN_ASSERT_MAIN_THREAD();
  if (FStopped || AreCommandsLocked() || GetDeviceType() != zndtIPCamera) return false;
  // Taken before the thread exists: if creating it throws, the guard unlocks on the way out. Once
  // moved into the thread, the lock lasts until CommandThreadEnded, and further commands are
  // refused in between.
  TZNCommandLockGuard lock(this);
  ResetAbort();
  auto thread = std::make_unique<TZNCamCommandThread>(this, URL, URL2, Cmd);
  thread->FLock = std::move(lock);
  const bool wait = GetCommandMode() == znsmWait;
  // Records who deletes the thread; CommandThreadEnded, WaitThreadExecute and StopCommands go by
  // it. It has to agree with SetFreeOnTerminate.
  thread->FFreesItself = !wait;
  thread->SetFreeOnTerminate(!wait);
  // Handler is captured by value because in the no-wait mode it is called after this function has
  // returned.
  thread->OnTerminate = [this, Handler](vcl::TObject* Sender) { CommandThreadEnded(Sender, Handler); };
  TZNCamCommandThread* local = thread.release();
  // Set before the start, since CommandThreadEnded compares this field with the thread that ended.
  FThreadExecute = local;
  StartThread(local);
  // A thread that frees itself may be gone by now, so local must not be used on this path.
  if (!wait) return true;
  // A completion handler may start the next command: wait for this thread, not for the field.
  TZNCamCommandThread* waited = local;
  local->WaitFinish(waited, 500, false);
  const bool result = local->GetResult();
  // The handler may have started another command, whose thread then stands in this field and must
  // stay there.
  if (FThreadExecute == local) FThreadExecute = nullptr;
  delete local;
  return result;
}

void IZNCamera::CommandThreadEnded(vcl::TObject* Sender, const vcl::TNotifyEvent& Handler) {
  ZN_ASSERT_MAIN_THREAD();
  auto* thread = static_cast<TZNCamCommandThread*>(Sender);
  // Released before the handler is called, so that the handler can start the next command instead
  // of being refused.
  thread->FLock.Release();
  const bool freesItself = thread->FFreesItself;
  // After StopCommands no handler or event runs. Clearing the field is still needed, as
  // StopCommands waits for that.
  if (FStopped) {
    if (FThreadExecute == thread) FThreadExecute = nullptr;
    return;
  }
  // Cleared before the handler, so that a command started there isn't wiped from the field
  // afterwards. A waited thread stays in the field until StartCommand takes it out.
  if (freesItself && FThreadExecute == thread) FThreadExecute = nullptr;
  ResetAbort();
  if (Handler)
    Handler(Sender);
  else
    ThreadExecuteDone(Sender);
}

void IZNCamera::ThreadExecuteDone(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  auto* thread = dynamic_cast<TZNCamCommandThread*>(Sender);
  // A Sender of another type leaves FResult as it was; ThreadDoneVideoProperty counts it as a
  // failure.
  if (thread != nullptr) FResult = thread->GetResult();
}

void IZNCamera::ThreadDoneVideoProperty(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  auto* thread = dynamic_cast<TZNCamCommandThread*>(Sender);
  FResult = thread != nullptr && thread->GetResult();
  // A copy, since FResult is shared with the other completion handlers and may change during the
  // read-back.
  const bool ok = FResult;
  if (ok) GetVideoProperty();
  // 0 reports success and 1 failure of the command itself; a failed read-back doesn't change it.
  if (OnMoved) OnMoved(GetCameraObject(), ok ? 0 : 1);
}

bool IZNCamera::GetVideoProperty() {
  if (GetDeviceType() != zndtIPCamera) return false;
  return TZNIPCameraAPI::GetFromCamera(this, zncpImageSettings);
}

void IZNCamera::WaitThreadExecute() {
  ZN_ASSERT_MAIN_THREAD();
  TZNCamCommandThread* thread = FThreadExecute;
  if (thread == nullptr) return;
  if (thread->FFreesItself) {
    // The object may be deleted at any moment, so the wait watches the field and never the thread.
    // It also ends when a handler has put a new command there.
    ZNUThreadBase::WaitUntil(win::INFINITE, [&] { return FThreadExecute != thread; });
    return;
  }
  thread->WaitFinish(FThreadExecute, 500, false);
}

void IZNCamera::WaitForExecuteCmd() {
  // Unlike WaitThreadExecute this goes on until no command is left, including those that handlers
  // start in the meantime.
  ZN_ASSERT_MAIN_THREAD();
  while (FThreadExecute != nullptr) ZNUThreadBase::WaitUntil(500, [&] { return FThreadExecute == nullptr; });
}

// ---------------------------------------------------------------------------------------------
// Synchronous requests

bool IZNCamera::ExecuteURL(const std::string& URL, std::atomic<bool>* Abort) {
  if (AreCommandsLocked() || GetDeviceType() != zndtIPCamera) return false;
  std::string host, path;
  uint16_t port = 0;
  ParseURL2(URL, host, path, port, GetCameraPort());
  if (URL.empty() || host.empty()) return false;
  std::atomic<bool>* cameraAbort = GetAbortFlag();
  // Tested between the steps, so a blocking call isn't followed by another one after an abort or
  // at program end.
  const auto stop = [&] { return IsSet(Abort) || IsSet(cameraAbort) || AppTerminated(); };
  const std::string user = GetUserName();
  const std::string password = GetUserPassword();
  TCamRequest request;
  // The session can watch one flag only. The caller's is preferred and the camera's is the
  // fallback; when both exist, the camera's is noticed at the stop tests.
  if (!request.Open(GetAgent(), GetProxy(), Abort != nullptr ? Abort : cameraAbort) || stop()) return false;
  if (!request.Connect(GetSearchHTTPTimeOut(), host, port, user, password) || stop()) return false;
  if (!request.OpenGet(path, kFlagsCommand)) return false;
  uint32_t status = 0;
  if (!request.SendAndQuery(status) || stop()) return false;
  if (status == 401 || status == 407) {
    if (!request.Resend(status, user, password, kFlagsCommand)) return false;
  }
  return Is2xx(status) && !stop();
}

std::string IZNCamera::ExecuteStr(const std::string& URL, std::atomic<bool>* Abort, bool Force, uint32_t MaxSize) {
  // Force passes the command lock but not the device type test below.
  if (!Force && AreCommandsLocked()) return {};
  if (GetDeviceType() != zndtIPCamera) return {};
  std::string host, path;
  uint16_t port = 0;
  ParseURL2(URL, host, path, port, GetCameraPort());
  if (URL.empty() || host.empty()) return {};
  std::atomic<bool>* cameraAbort = GetAbortFlag();
  const auto stop = [&] { return IsSet(Abort) || IsSet(cameraAbort) || AppTerminated(); };
  const std::string user = GetUserName();
  const std::string password = GetUserPassword();
  TCamRequest request;
  if (!request.Open(GetAgent(), GetProxy(), Abort != nullptr ? Abort : cameraAbort) || stop()) return {};
  if (!request.Connect(GetSearchHTTPTimeOut(), host, port, user, password)) return {};
  if (!request.OpenGet(path, kFlagsCommand)) return {};
  uint32_t status = 0;
  if (!request.SendAndQuery(status)) return {};
  if (stop()) return {};
  if ((status == 401 || status == 407) && !request.Resend(status, user, password, kFlagsCommand)) return {};
  if (stop()) return {};

  // With no limit given the body is cut to exactly kReplyCap. A limit from the caller just ends
  // the reading once it is reached: with MaxSize 1000 and a first read of 4096 bytes, all 4096 are
  // returned.
  const bool capped = MaxSize == kNoLimit;
  const uint32_t limit = capped ? kReplyCap : MaxSize;
  const bool debug = IsDataReadDebug();
  vcl::TObject* camera = debug ? GetCameraObject() : nullptr;
  static constexpr char kNotFound[] = "404 not found";
  std::string body;
  std::string tail;  // the last bytes read, in lower case: the search looks only at new bytes
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    uint32_t got = 0;
    // A failed read ends the loop like the end of the data does, and what has arrived so far is
    // kept.
    if (!request.Read(buffer.data(), kReadChunk, got) || got == 0) break;
    body.append(buffer.data(), got);
    tail += AsciiLower(buffer.data(), got);
    if (body.size() >= limit) {
      if (capped) body.resize(limit);
      break;
    }
    // Stops the reading early; the text received is still returned to the caller.
    if (tail.find(kNotFound) != std::string::npos) break;
    // The pattern has 13 characters and sizeof counts its closing zero as well, so 12 bytes are
    // kept: too few for a whole match, enough for one split between reads. "404 not f" at the end
    // of one read and "ound" at the start of the next are found together.
    if (tail.size() >= sizeof kNotFound - 1) tail.erase(0, tail.size() - (sizeof kNotFound - 2));
    if (debug) ZNPostMessageDebug(camera, got, host);
    if (stop()) break;
  }
  request.Close();
  // An abort during the reading drops the partial body.
  if (stop()) return {};
  // UTF-8 replies go back as they came; others are converted first.
  if (body.empty() || IsUtf8(body)) return body;
  return ZNAnsiStringToUnicodeString7(body);
}

std::string IZNCamera::EncodeAndExecuteStr(const std::string& URL, std::atomic<bool>* Abort) {
  return ExecuteStr(URLEncode(URL), Abort, false, kNoLimit);
}

bool IZNCamera::CheckConnectMJPEGProbe(const std::string& URL, uint32_t& Status, std::atomic<bool>* Abort) {
  // Zero tells the caller that the probe was refused or failed before an answer came.
  Status = 0;
  if (AreCommandsLocked() || GetDeviceType() != zndtIPCamera) return false;
  std::string host, path;
  uint16_t port = 0;
  ParseURL2(URL, host, path, port, GetCameraPort());
  if (URL.empty() || host.empty()) return false;
  std::atomic<bool>* cameraAbort = GetAbortFlag();
  const auto stop = [&] { return IsSet(Abort) || IsSet(cameraAbort) || AppTerminated(); };
  const std::string user = GetUserName();
  const std::string password = GetUserPassword();
  TCamRequest request;
  if (!request.Open(GetAgent(), GetProxy(), Abort != nullptr ? Abort : cameraAbort) || stop()) return false;
  if (!request.Connect(GetMJPEGTimeOut(), host, port, user, password)) return false;
  if (!request.OpenGet(path, kFlagsCommand)) return false;
  if (!request.SendAndQuery(Status)) return false;
  if ((Status == 401 || Status == 407) && !request.Resend(Status, user, password, kFlagsCommand)) return false;
  // From here Status is either 504, which makes CheckConnectMJPEG pause, or 200. The content
  // decides the result, so a 404 or 500 status alone doesn't fail the probe.
  if (Status != 504) Status = 200;
  if (stop()) return false;
  std::vector<char> buffer(kProbeBuffer);
  uint32_t got = 0;
  // One read has to be enough: the answer may be an endless stream, so the probe doesn't wait for
  // its end.
  if (!request.Read(buffer.data(), kProbeBuffer, got) || got == 0) return false;
  request.Close();
  // The text up to the first zero byte, within the bytes read.
  const char* zero = static_cast<const char*>(std::memchr(buffer.data(), 0, got));
  const std::size_t textLength = zero ? static_cast<std::size_t>(zero - buffer.data()) : got;
  const std::string text = AsciiLower(buffer.data(), textLength);
  // Tested before the image type, so an error page that mentions image/jpeg is still refused.
  if (text.find("404 not found") != std::string::npos || text.find("404 file not found") != std::string::npos)
    return false;
  if (text.find("image/jpeg") != std::string::npos) return true;
  // Looks for the JPEG start marker FF D8 or end marker FF D9 in all bytes read, also behind a
  // zero byte. Written as i + 1 < got, the test keeps the second byte within the data; with got 1
  // the loop doesn't run.
  for (uint32_t i = 0; i + 1 < got; ++i) {
    // Where char is signed, a byte FF would read as -1 and never equal 0xFF without the cast.
    const auto a = static_cast<uint8_t>(buffer[i]);
    const auto b = static_cast<uint8_t>(buffer[i + 1]);
    if (a == 0xFF && (b == 0xD8 || b == 0xD9)) return true;
  }
  return false;
}

bool IZNCamera::CheckConnectMJPEG(const std::string& URL, int32_t /*TimeOut*/, std::atomic<bool>* Abort) {
  uint32_t status = 0;
  const bool result = CheckConnectMJPEGProbe(URL, status, Abort);
  if (status == 504) {
    // No answer in time: a pause before the caller tries the next address, cut short by an abort.
    std::atomic<bool>* cameraAbort = GetAbortFlag();
    ZNUThreadBase::WaitUntil(1000, [&] { return IsSet(Abort) || IsSet(cameraAbort) || AppTerminated(); });
  }
  return result;
}

bool IZNCamera::GetFileHTTP(const std::string& URL, const std::string& User, const std::string& Password,
                            vcl::TMemoryStream* Stream, const std::string& FileName, bool ToFile) {
  // Works with the credentials passed in, not the camera's, and tests neither the command lock nor
  // an abort flag; the end of the program is what stops it early.
  std::string host, path;
  uint16_t port = 0;
  ParseURL2(URL, host, path, port, GetCameraPort());
  if (URL.empty() || host.empty()) return false;
  TCamRequest request;
  if (!request.Open(GetAgent(), GetProxy(), nullptr) || AppTerminated()) return false;
  if (!request.Connect(GetSearchHTTPTimeOut(), host, port, User, Password)) return false;
  if (!request.OpenGet(path, kFlagsDownload)) return false;
  uint32_t status = 0;
  if (!request.SendAndQuery(status)) return false;
  if ((status == 401 || status == 407) && !request.Resend(status, User, Password, kFlagsDownload)) return false;
  // Tested before the file is created, because fmCreate empties an existing file and a failed
  // request should leave it alone.
  if (!Is2xx(status)) return false;

  std::unique_ptr<vcl::TFileStream> file;
  if (ToFile) {
    try {
      file = std::make_unique<vcl::TFileStream>(FileName, vcl::fmCreate);
    } catch (...) {
      return false;
    }
  }
  // The download is appended; what the stream held before stays.
  if (Stream != nullptr) Stream->Seek(0, vcl::soEnd);
  const bool debug = IsDataReadDebug();
  vcl::TObject* camera = debug ? GetCameraObject() : nullptr;
  uint64_t total = 0;
  bool complete = false;
  char buffer[kDownloadChunk];
  try {
    while (!AppTerminated()) {
      uint32_t got = 0;
      // A failed read leaves complete false, while a successful read of 0 bytes is the end of the
      // data.
      if (!request.Read(buffer, kDownloadChunk, got)) break;
      if (got == 0) {
        complete = true;
        break;
      }
      // The chunk that would pass the cap isn't written, and the download counts as failed.
      // Exactly 8388608 bytes are still accepted.
      if (total + got > kReplyCap) break;
      total += got;
      if (debug) ZNPostMessageDebug(camera, got, host);
      if (Stream != nullptr) Stream->Write(buffer, got);
      if (file) file->Write(buffer, got);
    }
  } catch (...) {
    // A failed write, such as on a full disk, ends up here as well.
    complete = false;
  }
  // An empty download is a failure too. Bytes written before a failure stay in the stream and the
  // file, so the caller has to go by the result.
  return complete && total > 0;
}

bool IZNCamera::DownloadFile(const std::string& /*URL*/, const std::string& /*FileName*/) { return false; }

// Starts with "&", so it belongs behind a query that already has a parameter. The encoding keeps a
// password such as "a&b" from ending its parameter after the "a".
std::string IZNCamera::GetFoscamUserAndPasswordCGI() const {
  return "&usr=" + URLEncodeComponent(GetUserName()) + "&pwd=" + URLEncodeComponent(GetUserPassword());
}

// ---------------------------------------------------------------------------------------------
// Settings writes

void IZNCamera::EndApplyProperties(bool Success) {
  ZN_ASSERT_MAIN_THREAD();
  if (FStopped || AreCommandsLocked()) return;
  if (OnSetProperty) OnSetProperty(GetCameraObject(), Success ? 0 : 1);
}

bool IZNCamera::ReadBackAfter() {
  TZNCameraParameters* p = GetParameters();
  // Without a settings object nothing can hold the read-back, so the answer is yes.
  return p == nullptr || !p->IsReadBackHeld();
}

bool IZNCamera::CanSetProperty(const std::string& URL) const {
  return !FStopped && !AreCommandsLocked() && GetDeviceType() == zndtIPCamera && !GetIPCameraTypes().Empty() &&
         !URL.empty();
}

void IZNCamera::SetProperty(TZNCamPropertyGroup Group, const std::string& URL) {
  ZN_ASSERT_MAIN_THREAD();
  // Refused without an event; the caller gets no OnSetProperty for it.
  if (!CanSetProperty(URL)) return;
  ResetAbort();
  if (GetCommandMode() == znsmNoWait) {
    if (FSetPropertyThread != nullptr) {
      // One background write runs at a time, and later ones wait here, first in, first out. The
      // read-back choice is stored now, as it may differ by the time the entry is sent.
      FPendingSettings.push_back({Group, URL, ReadBackAfter()});
      return;
    }
    StartSetPropertyThread(Group, URL, ReadBackAfter());
    return;
  }
  auto* thread = new TSetPropertyThread(this, URL, Group);
  thread->ReadBack = ReadBackAfter();
  thread->OnTerminate = [this](vcl::TObject* Sender) { ThreadDoneSetProperty(Sender); };
  // Listed so that AbortCommands and StopCommands can reach it. It is a list because a handler
  // that runs during the wait may start another waited write.
  FWaitedSetPropertyThreads.push_back(thread);
  StartThread(thread);
  TSetPropertyThread* waited = thread;
  thread->WaitFinish(waited, 500, false);
  // Taken out before the delete, so that the list never holds a freed thread.
  std::erase(FWaitedSetPropertyThreads, thread);
  delete thread;
}

void IZNCamera::StartSetPropertyThread(TZNCamPropertyGroup Group, const std::string& URL, bool ReadBack) {
  auto* thread = new TSetPropertyThread(this, URL, Group);
  thread->ReadBack = ReadBack;
  thread->SetFreeOnTerminate(true);
  thread->OnTerminate = [this](vcl::TObject* Sender) { ThreadDoneSetProperty(Sender); };
  // Set before the start: ThreadDoneSetProperty recognises a thread that frees itself by this
  // field.
  FSetPropertyThread = thread;
  StartThread(thread);
}

void IZNCamera::StartNextPendingSetting() {
  // Ends when a background write has started or the queue is empty. Waited and refused entries
  // leave the field null, so the loop goes on to the next one.
  while (FSetPropertyThread == nullptr && !FPendingSettings.empty()) {
    const TPendingSetting next = std::move(FPendingSettings.front());
    // Removed before it is run, because the handlers called below may add to the queue or clear
    // it.
    FPendingSettings.pop_front();
    if (CanSetProperty(next.URL) && GetCommandMode() == znsmNoWait) {
      StartSetPropertyThread(next.Group, next.URL, next.ReadBack);
    } else if (CanSetProperty(next.URL)) {
      SetProperty(next.Group, next.URL);
    } else {
      // The conditions are tested anew, as the camera may have changed since the entry was queued;
      // one that no longer fits is reported as failed.
      EndApplyProperties(false);
    }
  }
}

void IZNCamera::ThreadDoneSetProperty(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  auto* thread = static_cast<TSetPropertyThread*>(Sender);
  // A waited write is in the list and not in this field; SetProperty removes and deletes it.
  const bool freesItself = thread == FSetPropertyThread;
  if (freesItself) FSetPropertyThread = nullptr;
  if (FStopped) return;
  FResult = thread->GetResult();
  // A copy, because a waited preparation below ends in ThreadDonePrepareCamera, which overwrites
  // FResult. The event has to report the write, not the read-back.
  const bool ok = FResult;
  const TZNCamPropertyGroup group = thread->CameraProperty;
  ResetAbort();
  if (ok && thread->ReadBack) {
    TZNCameraParameters* p = GetParameters();
    switch (group) {
      case zncpAll:
        if (GetDeviceType() == zndtIPCamera) {
          // After a write of everything the camera is prepared again. The first match wins: a set
          // with both znctFoscam and znctAxis runs PrepareFoscam alone.
          const TZNCameraTypes types = GetIPCameraTypes();
          if (types.Contains(znctFoscam))
            PrepareFoscam();
          else if (types.Contains(znctPanasonic))
            PreparePanasonic();
          else if (types.Contains(znctDLink))
            PrepareDLink();
          else if (types.Contains(znctAxis))
            PrepareAxis();
          else
            Prepare();
        }
        break;
      default:
        // The group read back from the camera into its settings object.
        if (TZNBaseProperty* g = p ? p->GetGroup(group) : nullptr) g->GetProperties();
        break;
    }
  }
  EndApplyProperties(ok);
  // Comes last, after the event. If its handler has started a new write, the field is taken, and
  // the queue goes on when that write ends.
  if (freesItself) StartNextPendingSetting();
}

// ---------------------------------------------------------------------------------------------
// Preparation

bool IZNCamera::PrepareFoscam() { return StartPrepare({znctFoscam}); }
bool IZNCamera::PreparePanasonic() { return StartPrepare({znctPanasonic}); }
bool IZNCamera::PrepareDLink() { return StartPrepare({znctDLink}); }
bool IZNCamera::PrepareAxis() { return StartPrepare({znctAxis}); }
bool IZNCamera::Prepare() { return StartPrepare(GetIPCameraTypes()); }

// The result is meaningful in the waiting mode only. Without waiting this returns false even when
// the thread was started, and the outcome comes through OnPrepared.
bool IZNCamera::StartPrepare(TZNCameraTypes Types) {
  ZN_ASSERT_MAIN_THREAD();
  if (FStopped || AreCommandsLocked() || GetDeviceType() != zndtIPCamera) return false;
  const bool wait = GetCommandMode() == znsmWait;
  // One background preparation at a time; a second request is dropped, not queued. Waited ones
  // aren't held back by this.
  if (!wait && FPrepareThread != nullptr) return false;
  ResetAbort();
  auto* thread = new TPrepareThread(this, Types, GetProtocolVersion());
  thread->OnTerminate = [this](vcl::TObject* Sender) { ThreadDonePrepareCamera(Sender); };
  if (!wait) {
    thread->SetFreeOnTerminate(true);
    FPrepareThread = thread;
    StartThread(thread);
    return false;
  }
  FWaitedPrepareThreads.push_back(thread);
  StartThread(thread);
  TPrepareThread* waited = thread;
  thread->WaitFinish(waited, 500, false);
  std::erase(FWaitedPrepareThreads, thread);
  const bool result = thread->GetResult();
  delete thread;
  return result;
}

void IZNCamera::ThreadDonePrepareCamera(vcl::TObject* Sender) {
  ZN_ASSERT_MAIN_THREAD();
  auto* thread = static_cast<TPrepareThread*>(Sender);
  // Does nothing for a waited thread, which StartPrepare removes from its list and deletes.
  if (FPrepareThread == thread) FPrepareThread = nullptr;
  if (FStopped) return;
  FResult = thread->GetResult();
  ResetAbort();
  if (OnPrepared) OnPrepared(GetCameraObject(), FResult ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// Stopping

void IZNCamera::AbortCommands() {
  ZN_ASSERT_MAIN_THREAD();
  // Aborts without waiting; the threads end later through their own handlers, which still need the
  // fields and lists.
  if (FThreadExecute != nullptr) FThreadExecute->Abort();
  if (FSetPropertyThread != nullptr) FSetPropertyThread->Abort();
  for (TSetPropertyThread* t : FWaitedSetPropertyThreads) t->Abort();
  if (FPrepareThread != nullptr) FPrepareThread->Abort();
  for (TPrepareThread* t : FWaitedPrepareThreads) t->Abort();
  // The count is taken and the queue emptied before the first event, so a write queued by a
  // handler is neither dropped nor reported. Three entries give three calls with false.
  const std::size_t dropped = FPendingSettings.size();
  FPendingSettings.clear();
  for (std::size_t i = 0; i < dropped; ++i) EndApplyProperties(false);
}

void IZNCamera::StopCommands() {
  ZN_ASSERT_MAIN_THREAD();
  if (FStopped) return;
  // Set before the waits: completion handlers that run during them then just let go of their
  // thread, and no new command, write or preparation can start.
  FStopped = true;
  // Dropped without events, unlike in AbortCommands.
  FPendingSettings.clear();
  // Threads that free themselves: aborted, then waited for until their handler let go of them
  // (it does nothing else now) or they are gone.
  if (FThreadExecute != nullptr && !FThreadExecute->FFreesItself)
    FThreadExecute->Abort();  // a caller further up waits for it and frees it
  else
    ZNXTerminateThreadAndWaitForFreeing(FThreadExecute, 100);
  ZNXTerminateThreadAndWaitForFreeing(FSetPropertyThread, 100);
  ZNXTerminateThreadAndWaitForFreeing(FPrepareThread, 100);
  // Threads that a caller further up waits for (a handler destroyed the camera): aborted; their
  // callers free them.
  for (TSetPropertyThread* t : FWaitedSetPropertyThreads) t->Abort();
  for (TPrepareThread* t : FWaitedPrepareThreads) t->Abort();
  // Not undone here. ExecuteURL, the probe and ExecuteStr without Force test the lock and not
  // FStopped, so this is what refuses them from now on.
  LockCommands();
}
