// The camera component: construction and destruction, its properties, and the device workers it
// creates, configures and frees.

#include "camera/ZNUCameraComponent.h"

#include <algorithm>
#include <utility>

#include "camera/ZNUInetUtils.h"
#include "core/ZNUCamControlLink.h"
#include "core/ZNUMessages.h"
#include "core/ZNUStr.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "devices/ZNUWinWebCamera.h"
#include "engines/ZNUGSTObject.h"
#include "platform/vcl/System.h"

// ---------------------------------------------------------------------------------------------
// Frame-clock worker factories
// ---------------------------------------------------------------------------------------------

namespace {

// Guards both factory slots below. An empty slot means that no worker can be created for that
// device type.
std::mutex gFactoryLock;
TZNCamFrameClockFactory gDesktopFactory = nullptr;
TZNCamFrameClockFactory gUserDataFactory = nullptr;

// Maps a device type to the variable that holds its factory, or to null for types that have no
// frame-clock worker. The result points at shared state, so the caller must hold gFactoryLock for
// as long as it uses the pointer.
TZNCamFrameClockFactory* FactorySlot(TZNDeviceType DeviceType) {
  switch (DeviceType) {
    case zndtDesktop: return &gDesktopFactory;
    case zndtUserData: return &gUserDataFactory;
    default: return nullptr;
  }
}

}  // namespace

// Swaps the factory under the lock and hands back the previous one, so a caller can put it back
// later. Passing null empties the slot. A null result means either that the slot was empty or that
// the type has none.
TZNCamFrameClockFactory ZNRegisterCamFrameClockWorker(TZNDeviceType DeviceType, TZNCamFrameClockFactory Factory) {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  TZNCamFrameClockFactory* slot = FactorySlot(DeviceType);
  if (slot == nullptr) return nullptr;
  return std::exchange(*slot, Factory);
}

// Returns a copy of the function pointer, so the caller runs the factory after the lock is
// released. A factory that registers another one therefore does not block on it.
TZNCamFrameClockFactory ZNGetCamFrameClockWorker(TZNDeviceType DeviceType) {
  std::lock_guard<std::mutex> lock(gFactoryLock);
  TZNCamFrameClockFactory* slot = FactorySlot(DeviceType);
  return slot != nullptr ? *slot : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------------------------

TZNCamera::TZNCamera(vcl::TComponent* AOwner) : TZNVideoSource(AOwner) {
  FGStreamerProperty = std::make_unique<TZNGStreamerProperty>(this);
  FFFMpegProperty = std::make_unique<TZNFFMpegProperty>(this);
  FMotionDetectorProperties = std::make_unique<TZNGlobalMotionDetectorProperties>(this);
  FProxyProperty = std::make_unique<TZNProxyProperty>(static_cast<IProxyProperty*>(this));
  ZNInitFPS(_FPS);

  FUsers = std::make_unique<TZNCamUserCollection>(this);
  // The hooks capture this without owning it, so the destructor has to clear them before the
  // collection goes.
  FUsers->OnAppend = [this](vcl::TObject* Item) { HookAppendUser(Item); };
  FUsers->OnModify = [this](vcl::TObject* Item) { HookModifyUser(Item); };
  FUsers->OnRemove = [this](vcl::TObject* Item) { HookRemoveUser(Item); };
  FParameters = std::make_unique<TZNCameraParameters>(this);
  FVideoImagesURLs = std::make_unique<vcl::TStringList>();

  // At design time there is no message handler and both timers stay null, so code that uses them
  // must allow for that.
  if (!IsDesigning()) {
    if (ZNMessages != nullptr)
      ZNMessages->RegisterMessageHandler2(this, ZNM_DEBUG_MESSAGE, [this](win::TMessage& Message) { ZNDebug(Message); });
    // The timer gets no owner component: the unique_ptr alone frees it. With the camera as owner
    // it would be freed from two sides. It starts disabled, so no tick arrives while the
    // constructor is still running.
    FTimerMove = std::make_unique<vcl::TTimer>(nullptr);
    FTimerMove->SetEnabled(false);
    FTimerMove->SetInterval(100);
    FTimerMove->OnTimer = [this](vcl::TObject* Sender) { DoTimerMove(Sender); };
    FTimerSearchAnimation = std::make_unique<vcl::TTimer>(nullptr);
    FTimerSearchAnimation->SetEnabled(false);
    FTimerSearchAnimation->SetInterval(250);
    FTimerSearchAnimation->OnTimer = [this](vcl::TObject* Sender) { DoTimerSearchAnimation(Sender); };
  }

  FAgent = "IP Camera";
  FIsCamMoving.Fill(false);
  FIsCamMoveCmdExecuting.Fill(false);
  FIsCameraStop.Fill(false);
  FIsNeedCameraStop.Fill(false);

  // A raw pointer owned by the camera. It is created at design time as well, and the destructor
  // releases it with ZNXFreeThread.
  FGetDataThread = new TZNGetData(this, &FCamViews, &FCamSenders, &FCamRecorders, vcl::TGUID{}, 8912);
  TZNDrawImage* paint = Paint();
  paint->FMDP = this;
  // The decoder's start notice runs on the main thread; it fires the camera's handler as it
  // stands then, so a later change of the handler needs no copy into the decoder.
  FGetDataThread->Decode->OnStartVideoStream = [this](vcl::TObject*) { DoOnStartVideoStream(); };
  // Frames the camera's own decoder makes count in the output frame rate too.
  FGetDataThread->Decode->OnFPS = [this](vcl::TObject* Sender) { HookGetFPS(Sender); };
  SetLatency(0);
}

// Takes the camera down from the outside in: commands and timers first, then the workers and
// stream threads that call back into it, then the hooks and registrations. The members those
// threads use must outlive them, so new teardown steps belong after the threads have ended.
TZNCamera::~TZNCamera() {
  FDestroying = true;
  StopCommands();
  // The timers go first: none may fire into a camera that is being taken down.
  FTimerMove.reset();
  FTimerSearchAnimation.reset();

  // The workers are freed while the settings, lock and property objects still exist, because their
  // last calls may read them through the camera.
  DestroyGStreamer();
  DestroyPlayer();
  DestroyWebCamera();
  DestroyUserThread();
  DestroyDesktopThread();
  StopSearchThreads();
  ZNXTerminateThreadAndWaitForFreeing(MJPEG, 500);
  ZNXTerminateThreadAndWaitForFreeing(FThreadHTTP, 500);
  ZNXTerminateThreadAndWaitForFreeing(FThreadRTSP, 500);
  ZNXFreeThread(FGetDataThread);

  // The collection itself is destroyed only after this body, with the other members. Clearing the
  // hooks now keeps the removal of its items from calling into a camera that is half gone.
  FUsers->OnAppend = nullptr;
  FUsers->OnModify = nullptr;
  FUsers->OnRemove = nullptr;
  // Mirrors the constructor, which registers the message handler only outside design time.
  if (!IsDesigning()) {
    FinishAniSearch();
    if (ZNMessages != nullptr) ZNMessages->UnRegister2(this);
  }
  // Undoes the registration and the free notification, so the control keeps no pointer to a
  // destroyed camera.
  SetCameraControl(nullptr);
  FAniSearchCounter1.reset();
  FAniSearchCounter2.reset();
}

// While properties load, the setters for device type and video format only store their values. The
// device is built here once, from the final pair, instead of once per property read.
void TZNCamera::Loaded() {
  TZNVideoSource::Loaded();
  if (!IsDesigning()) InitDevice(GetDeviceType(), GetVideoFormat());
}

void TZNCamera::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TZNVideoSource::Notification(AComponent, Operation);
  // Only removals matter: they are the last chance to drop a pointer to a component that is being
  // destroyed.
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  // The source is going away by itself, so only the pointer is dropped. SetCamSound is not needed
  // for that.
  if (TZNAudioSource* sound = FCamSound.load(); sound != nullptr && static_cast<vcl::TComponent*>(sound) == AComponent)
    FCamSound = nullptr;
  // The control is known here through its link interface, so the component behind the link is what
  // gets compared with the one being removed.
  if (FCameraControl != nullptr && ZNCamControlLink(FCameraControl)->LinkComponent() == AComponent)
    SetCameraControl(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Settings read from any thread
// ---------------------------------------------------------------------------------------------


std::string TZNCamera::GetAgent() const {
  // The text is copied out while the lock is held, so a thread never reads the string while a
  // setter replaces it. The text settings that follow keep the same rule, and no reference to a
  // guarded string may leave these getters.
  vcl::TMutexGuard lock(FSettingsLock);
  return FAgent;
}
void TZNCamera::SetAgent(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FAgent = Value;
}
std::string TZNCamera::GetURL() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FURL;
}
void TZNCamera::SetURL(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FURL = Value;
}
std::string TZNCamera::GetFilename() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FFileName;
}
void TZNCamera::SetFilename(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FFileName = Value;
}
std::string TZNCamera::GetSourceFileName() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FSourceFileName;
}
std::string TZNCamera::GetCameraHost() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FCameraHost;
}
void TZNCamera::SetCameraHost(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FCameraHost = Value;
}
std::string TZNCamera::GetUserName() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FUserName;
}
void TZNCamera::SetUserName(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FUserName = Value;
}
std::string TZNCamera::GetUserPassword() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FUserPassword;
}
void TZNCamera::SetUserPassword(const std::string& Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FUserPassword = Value;
}
std::string TZNCamera::GetAxisParamScriptName() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FAxisParamScriptName;
}
TZNCameraTypes TZNCamera::GetIPCameraTypes() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FIPCameraTypes;
}

// Answers only whether a hook is set. It takes the lock because SetDebugDataRead may be replacing
// the hook on the main thread.
bool TZNCamera::IsDataReadDebug() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return static_cast<bool>(F_DebugDataRead);
}

// Fills a copy under one lock, the same that SetProxyProperty holds during its Assign, so a reader
// cannot get the host of one proxy with the port of another from that call. Without a property
// object the default proxy is returned.
TZNCamProxy TZNCamera::GetProxy() const {
  TZNCamProxy proxy;
  if (FProxyProperty == nullptr) return proxy;
  vcl::TMutexGuard lock(FSettingsLock);
  proxy.ProxyMode = FProxyProperty->GetProxyMode();
  proxy.Host = FProxyProperty->GetHost();
  proxy.Port = FProxyProperty->GetPort();
  proxy.Username = FProxyProperty->GetUsername();
  proxy.Password = FProxyProperty->GetPassword();
  return proxy;
}

// Gathers what a stream URL is built from. No lock is held here, because the getters take
// FSettingsLock themselves, one after the other. Host and port may come from the URL when they are
// not set directly.
TZNCamURLSettings TZNCamera::GetURLSettings() {
  TZNCamURLSettings settings;
  settings.CameraHost = ExtractCameraHost();
  settings.CameraPort = ExtractCameraPort();
  settings.RTSPPort = FRTSPPort.load();
  settings.VideoResolution = GetVideoResolution();
  settings.CameraChannel = FCameraChannel.load();
  settings.FramePerSec = TZNVideoSource::GetFramePerSecInt();
  settings.UserName = GetUserName();
  settings.UserPassword = GetUserPassword();
  return settings;
}

// A host set directly wins and the URL is then not parsed at all. The URL is the fallback, and
// with both empty the result is empty.
std::string TZNCamera::ExtractCameraHost() const {
  std::string host = GetCameraHost();
  if (!host.empty()) return host;
  const std::string url = GetURL();
  if (url.empty()) return {};
  std::string protocol, path, user, password, port;
  ParseURL(url, protocol, host, path, user, password, port);
  return host;
}

// Port 0 stands for "not set". A camera port of 8080 is returned whatever the URL says, while 0
// sends the search to the URL. With 0 and an empty URL the result stays 0.
uint16_t TZNCamera::ExtractCameraPort() const {
  const uint16_t port = FCameraPort.load();
  const std::string url = GetURL();
  if (port != 0 || url.empty()) return port;
  std::string host, path;
  uint16_t urlPort = 0;
  ParseURL2(url, host, path, urlPort, 0);
  return urlPort;
}

// ---------------------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------------------

void TZNCamera::SetSourceFileName(const std::string& Value) {
  ZN_ASSERT_MAIN_THREAD();
  {
    // The inner block ends the lock before the device is switched below, so the teardown and its
    // waits do not run with the settings locked.
    vcl::TMutexGuard lock(FSettingsLock);
    if (FSourceFileName == Value) return;
    FSourceFileName = Value;
  }
  if (GetDeviceType() == zndtFile && !IsDesigning() && !IsLoading()) {
    // SetDeviceType ignores a value equal to the current one, so the type goes to another one and
    // back. This runs InitDevice twice: the first run stops the old file, the second sets the file
    // device up with the new name.
    SetDeviceType(zndtIPCamera);
    SetDeviceType(zndtFile);
  }
}

// At design time and while loading the value is only stored, and Loaded builds the device later.
// Otherwise InitDevice stores it itself, after the running video has stopped.
void TZNCamera::SetDeviceType(TZNDeviceType Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == GetDeviceType()) return;
  if (IsDesigning() || IsLoading()) {
    FDeviceType = Value;
    return;
  }
  InitDevice(Value, GetVideoFormat());
}

void TZNCamera::SetVideoFormat(TZNVideoFormat Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == GetVideoFormat()) return;
  if (IsDesigning() || IsLoading()) {
    FVideoFormat = Value;
    return;
  }
  // A new format rebuilds the worker even though the device type stays the same.
  InitDevice(GetDeviceType(), Value);
}

void TZNCamera::SetDesktopMode(TZNDesktopMode Value) {
  ZN_ASSERT_MAIN_THREAD();
  // The mode is kept in the camera too, because CreateDesktopThread hands it to each new worker.
  // When there is no desktop worker the cast gives null and only the stored value changes.
  FDesktopMode = Value;
  if (auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop)) desktop->SetMode(Value);
}

void TZNCamera::SetDesktopZoomPercent(int32_t Value) {
  ZN_ASSERT_MAIN_THREAD();
  // Values out of range are ignored, not clamped: 0 or 10001 leaves the previous zoom in place,
  // while 1 and 10000 are accepted.
  if (Value < 1 || Value > 10000) return;
  FDesktopZoomPercent = Value;
  if (Desktop != nullptr) Desktop->SetZoomPercent(Value);
}

void TZNCamera::SetVideoImagesURLs(vcl::TStringList* Value) {
  ZN_ASSERT_MAIN_THREAD();
  // Copies the contents into the camera's own list, so the caller keeps its list and null changes
  // nothing.
  if (Value != nullptr) FVideoImagesURLs->Assign(Value);
}

void TZNCamera::SetVideoImageIndex(int32_t Value) {
  ZN_ASSERT_MAIN_THREAD();
  const int32_t count = FVideoImagesURLs->Count();
  // With 3 URLs, 7 becomes 2 and -1 becomes 0. The empty list is handled apart, because std::clamp
  // needs a lower bound that is not above the upper one, and here that would be 0 and -1.
  const int32_t index = count <= 0 ? 0 : std::clamp(Value, 0, count - 1);
  FVideoImageIndex = index;
  if (FThreadHTTP != nullptr) FThreadHTTP->VideoImageIndex = index;
}

void TZNCamera::SetGStreamerProperty(TZNGStreamerProperty* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value != nullptr) FGStreamerProperty->Assign(Value);
}

void TZNCamera::SetProxyProperty(TZNProxyProperty* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value == nullptr) return;
  {
    // The lock covers only the copy. UpdateProxy can stop and wait for workers, and one that calls
    // GetProxy meanwhile needs this lock to get on.
    vcl::TMutexGuard lock(FSettingsLock);
    FProxyProperty->Assign(Value);
  }
  UpdateProxy();
}

void TZNCamera::SetFFMpegProperty(TZNFFMpegProperty* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value != nullptr) FFFMpegProperty->Assign(Value);
}

void TZNCamera::SetMotionDetectorProperties(TZNGlobalMotionDetectorProperties* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value != nullptr) FMotionDetectorProperties->Assign(Value);
}

void TZNCamera::SetUsers(TZNCamUserCollection* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value != nullptr) FUsers->Assign(Value);
}

void TZNCamera::SetParameters(TZNCameraParameters* Value) {
  ZN_ASSERT_MAIN_THREAD();
  if (Value != nullptr) FParameters->Assign(Value);
}

// Unlinks the old control completely before linking the new one, so the camera is registered with
// one control at a time. Null just unlinks, which is how the destructor and Notification use it.
void TZNCamera::SetCameraControl(TZNCamControl* Value) {
  if (Value == FCameraControl) return;
  if (IZNCamControlLink* old = ZNCamControlLink(FCameraControl)) {
    // Cleared before the old control is told. If UnRegisterCamera leads back here with null, the
    // equality test above ends that call at once.
    FCameraControl = nullptr;
    old->LinkComponent()->RemoveFreeNotification(this);
    old->UnRegisterCamera(this);
  }
  FCameraControl = Value;
  if (IZNCamControlLink* link = ZNCamControlLink(Value)) {
    // Asks the control to report its own destruction, which then arrives in Notification and
    // resets the pointer.
    link->LinkComponent()->FreeNotification(this);
    link->RegisterCamera(this);
  }
}

void TZNCamera::UpdateProxy() {
  // A proxy change rebuilds the worker so that the next stream uses it.
  if (IsDesigning() || IsLoading() || IsDestroying()) return;
  // The current type and format are passed on purpose: InitDevice does not compare them with the
  // old ones. A playing stream is stopped by this and is not started again here.
  InitDevice(GetDeviceType(), GetVideoFormat());
}

void TZNCamera::SetFramePerSec(double Value) {
  ZN_ASSERT_MAIN_THREAD();
  TZNVideoSource::SetFramePerSec(Value);
  // The resolution goes with the rate: it is applied again.
  SetVideoResolution(GetVideoResolution());
  // The rate is read back from the base class instead of using Value, so the decoder and the
  // workers get the rate the camera now reports.
  const double rate = GetFramePerSec();
  if (FGetDataThread != nullptr) FGetDataThread->Decode->SetFramePerSec(rate);
  if (Desktop != nullptr) Desktop->SetFramePerSec(rate);
  if (FWebCam != nullptr) FWebCam->SetFramePerSec(rate);
  if (UserThread != nullptr) UserThread->SetFramePerSec(rate);
  if (FThreadHTTP != nullptr) FThreadHTTP->SetFramePerSec(rate);
  if (FThreadRTSP != nullptr) FThreadRTSP->SetFramePerSec(rate);
  // An Axis stream URL carries the rate: the stream starts again with the new one.
  if (GetDeviceType() == zndtIPCamera && GetIPCameraTypes().Contains(znctAxis) && IsStreamPlaying() &&
      !IsDesigning() && !IsDestroying()) {
    // The restart has to wait until both stream threads are gone. Their pointers are polled until
    // they turn null, and only then does play begin again.
    Abort();
    while (FThreadHTTP != nullptr) ZNXWait(500);
    while (FThreadRTSP != nullptr) ZNXWait(500);
    PlayVideoStream();
  }
}

void TZNCamera::SetCamSound(TZNAudioSource* Value) {
  ZN_ASSERT_MAIN_THREAD();
  TZNAudioSource* current = FCamSound.load();
  if (Value == current) return;
  // Both checks come before any change, so an exception leaves the current sound source assigned.
  if (Value != nullptr && dynamic_cast<IZNCamSound*>(Value) == nullptr)
    throw EZNMediaError(LoadResString(_znumsgErrorTZNCamSoundExpected));
  // One source cannot replace another directly: going from A to B takes a call with null in
  // between.
  if (Value != nullptr && current != nullptr)
    throw EZNMediaError(LoadResString(_znumsgErrorTZNCamSoundAlreadyAssigned));
  if (current != nullptr) current->RemoveFreeNotification(this);
  FCamSound = Value;
  if (Value != nullptr) Value->FreeNotification(this);
}

void TZNCamera::InitCamSoundFFmpegObject(TZNXFFMPEG* Engine) {
  if (Engine == nullptr) return;
  // Without a sound source, or with one that lacks the interface, the cast gives null and the
  // engine stays unbound.
  if (auto* sound = dynamic_cast<IZNCamSound*>(FCamSound.load())) BindCamSoundFFmpegObject(*Engine, *sound);
}

bool TZNCamera::IsSupportedFFMPEG() { return !IsDesigning() && IsSupportedFFmpeg(); }

// The leading :: selects the free function. Without it the method would call itself without end.
bool TZNCamera::IsSupportedGStreamer() { return !IsDesigning() && ::IsSupportedGStreamer(); }

void TZNCamera::DoPostMessage(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam) {
  // Without the message object the notice is dropped.
  if (ZNMessages != nullptr) ZNMessages->PostMessage2(this, Msg, WParam, LParam);
}

void TZNCamera::ZNDebug(win::TMessage& Message) {
  TZNDataReadDebugEvent hook;
  {
    vcl::TMutexGuard lock(FSettingsLock);
    // The hook is copied under the lock and called after its release, so a handler may read
    // settings or change the hook without meeting a lock already held.
    hook = F_DebugDataRead;
  }
  // LParam is read as a pointer to a std::string, which must still be alive when the message is
  // handled. Null reaches the hook as empty text.
  const auto* text = reinterpret_cast<const std::string*>(Message.LParam);
  if (hook) hook(this, static_cast<int64_t>(Message.WParam), text != nullptr ? *text : std::string());
}

void TZNCamera::SetDebugDataRead(TZNDataReadDebugEvent Value) {
  ZN_ASSERT_MAIN_THREAD();
  {
    vcl::TMutexGuard lock(FSettingsLock);
    F_DebugDataRead = Value;
  }
  // Threads and workers take the hook when they are created: those that run read their copy on
  // their own threads, so it is not changed under them. (Their notices are posted to the camera,
  // whose handler calls the hook as it stands, on the main thread.)
}

// ---------------------------------------------------------------------------------------------
// Device workers
// ---------------------------------------------------------------------------------------------

void TZNCamera::InitDevice(TZNDeviceType DeviceType, TZNVideoFormat VideoFormat) {
  if (IsVideoPlaying()) {
    // Abort only asks for the stop. The waits must finish before the workers below are freed, or a
    // stream could still be using them.
    Abort();
    WaitForVideoStream();
    WaitForVideoFile();
  }
  FDeviceType = DeviceType;
  FVideoFormat = VideoFormat;
  if (IsDesigning()) return;
  // The workers of other device types are torn down as well, not just the one that matches the old
  // type, so nothing is left over after a switch.
  DestroyWebCamera();
  DestroyUserThread();
  DestroyDesktopThread();
  DestroyPlayer();
  DestroyGStreamer();
  // Placed between teardown and creation: the old workers end with the abort in force, and the new
  // ones start without it.
  ResetAbort();
  switch (DeviceType) {
    case zndtWebCamera: CreateWebCamera(); break;
    case zndtDesktop: CreateDesktopThread(); break;
    case zndtUserData: CreateUserThread(); break;
    case zndtRTSP:
    case zndtHTTP:
      // These types get an engine here only when the option is on and GStreamer is available.
      // Otherwise GST stays null.
      if (FGStreamerProperty->GetUseGStreamer() && GST == nullptr && IsSupportedGStreamer()) {
        GST = new TZNXGstreamer(true, this);
        SetGStreamer(false);
        StartThread(GST);
      }
      break;
    default: break;
  }
}

// The frame-clock workers read their device list while they are created, so replacing the worker
// refreshes the list.
void TZNCamera::UpdateVideoDeviceList() {
  if (Desktop != nullptr) {
    DestroyDesktopThread();
    CreateDesktopThread();
  }
  if (UserThread != nullptr) {
    DestroyUserThread();
    CreateUserThread();
  }
}

// The web camera worker: created with the camera's rate, resolution and stream events, its device
// list read, its thread started (it waits in its command loop), and the selected device built.
void TZNCamera::CreateWebCamera() {
  if (FWebCam != nullptr) return;
  auto* cam = new TZNWebCam(this);
  FWebCam = cam;
  cam->SetFramePerSec(GetFramePerSec());
  cam->SetVideoResolution(FVideoResolution);
  // The events are set before StartThread below, so the thread finds them complete when it starts.
  cam->FOnVideoStart = OnVideoStart;
  cam->FOnStartVideoStream = OnStartVideoStream;
  cam->FOnEndVideoStream = OnEndVideoStream;
  cam->OnStoppingDevice = [this](vcl::TObject* Sender) { ThreadStoppingDevice(Sender); };
  cam->OnStopDevice = [this](vcl::TObject* Sender) { ThreadStopDevice(Sender); };
  cam->CreateVideoDeviceList();
  StartThread(cam);
  // The index is kept in the camera, so a worker that is created again returns to the device
  // chosen before.
  cam->SetVideoDevice(FVideoDeviceIndex);
  // The alias is looked up by the index the worker reports, which is the device it settled on.
  if (FParameters != nullptr) FParameters->SetAliasFromAPI(cam->GetVideoDeviceList(cam->GetVideoDeviceIndex()));
}

// Clears the stream events, stops the device (waiting while it still plays), takes the graph
// down, then stops and frees the thread.
void TZNCamera::DestroyWebCamera() {
  if (FWebCam == nullptr) return;
  TZNCustomWebCam* cam = FWebCam;
  cam->FOnVideoStart = nullptr;
  cam->FOnStartVideoStream = nullptr;
  cam->FOnEndVideoStream = nullptr;
  cam->OnStoppingDevice = nullptr;
  cam->OnStopDevice = nullptr;
  // The handlers are cleared before the stop, so this teardown raises no stream events in the
  // application.
  cam->Stop();
  while (cam->IsVideoPlaying()) ZNXWait(500);
  cam->DestroyVideoDevice();
  cam->WaitFinish(FWebCam, 500, true);
  // Cleared before the delete, so nothing can reach the freed worker through the member.
  FWebCam = nullptr;
  // The device stop notices were unhooked above, so the flag is put back here directly.
  IsStoppingDevice = false;
  delete cam;
}

void TZNCamera::DestroyGStreamer() {
  if (GST == nullptr) return;
  // The pipeline stops first (its streaming threads end with it); then no handler can be running.
  GST->StopAndWaitFor(true);
  GST->FOnChangeState = nullptr;
  GST->FOnNewImage = nullptr;
  GST->FOnNewImageData = nullptr;
  GST->FOnNewData = nullptr;
  GST->FOnNeedData = nullptr;
  GST->WaitFinish(GST, 500, true);
  TZNXGstreamer* engine = GST;
  GST = nullptr;
  delete engine;
}

namespace {

// Hands a frame-clock worker what the camera gives it before it starts.
void SetUpFrameClockWorker(TZNCamera* Camera, TZNCustomBase* Worker) {
  // Must run before the worker's thread starts, since the fields are plain values the thread then
  // reads.
  Worker->ZNCamera = Camera;
  Worker->SetFramePerSec(Camera->GetFramePerSec());
  Worker->SetZoomPercent(Camera->GetDesktopZoomPercent());
  Worker->FBeginDoneVideo = Camera->OnVideoStart;
  Worker->FStartVideoStream = Camera->OnStartVideoStream;
  Worker->FEndVideoStream = Camera->OnEndVideoStream;
  Worker->DebugDataRead = Camera->GetDebugDataRead();
}

// Clears what the camera gave a frame-clock worker, stops it and frees it.
template <class T>
void FreeFrameClockWorker(T*& Worker) {
  if (Worker == nullptr) return;
  // This function deletes the worker itself. If the thread also freed it on ending, the object
  // would be destroyed twice.
  Worker->SetFreeOnTerminate(false);
  Worker->FBeginDoneVideo = nullptr;
  Worker->FStartVideoStream = nullptr;
  Worker->FEndVideoStream = nullptr;
  Worker->DebugDataRead = nullptr;
  Worker->OnTerminate = nullptr;
  Worker->WaitFinish(Worker, 500, true);
  T* worker = Worker;
  Worker = nullptr;
  delete worker;
}

}  // namespace

void TZNCamera::CreateDesktopThread() {
  if (Desktop != nullptr) return;
  const TZNCamFrameClockFactory factory = ZNGetCamFrameClockWorker(zndtDesktop);
  // With no factory registered for the type, Desktop stays null, and callers treat that as having
  // no desktop device.
  if (factory == nullptr) return;
  Desktop = factory(GetSourceFileName(), this);
  if (Desktop == nullptr) return;
  Desktop->SetVideoResolution(FVideoResolution);
  SetUpFrameClockWorker(this, Desktop);
  if (auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop)) desktop->SetMode(FDesktopMode);
  Desktop->CreateVideoDeviceList();
  // Selects the index the worker itself reports once its list is read, not the camera's
  // FVideoDeviceIndex.
  Desktop->SetVideoDevice(Desktop->GetVideoDeviceIndex());
  // Started last, so the thread begins with rate, mode, events and device already in place.
  StartThread(Desktop);
}

void TZNCamera::DestroyDesktopThread() { FreeFrameClockWorker(Desktop); }

// Follows the same steps as the desktop worker, but has no mode to hand over.
void TZNCamera::CreateUserThread() {
  if (UserThread != nullptr) return;
  const TZNCamFrameClockFactory factory = ZNGetCamFrameClockWorker(zndtUserData);
  if (factory == nullptr) return;
  UserThread = factory(GetSourceFileName(), this);
  if (UserThread == nullptr) return;
  UserThread->SetVideoResolution(FVideoResolution);
  SetUpFrameClockWorker(this, UserThread);
  UserThread->CreateVideoDeviceList();
  UserThread->SetVideoDevice(UserThread->GetVideoDeviceIndex());
  StartThread(UserThread);
}

void TZNCamera::DestroyUserThread() { FreeFrameClockWorker(UserThread); }

int32_t TZNCamera::GetVideoDeviceCount() {
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) return FWebCam->GetVideoDeviceCount();
  if (GetDeviceType() == zndtDesktop && Desktop != nullptr) return Desktop->GetVideoDeviceCount();
  // -1 says that there is no device list to ask, which keeps it apart from an empty list with 0
  // devices. The user data type ends here as well.
  return -1;
}

std::string TZNCamera::GetVideoDeviceList(int32_t Index) {
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) return FWebCam->GetVideoDeviceList(Index);
  if (GetDeviceType() == zndtDesktop && Desktop != nullptr) return Desktop->GetVideoDeviceList(Index);
  return {};
}

std::string TZNCamera::GetVideoDeviceIdList(int32_t Index) {
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) return FWebCam->GetVideoDeviceIdList(Index);
  return {};
}

void TZNCamera::FillVideoDeviceList(vcl::TStrings* List) {
  // The two tests exclude each other by device type, so at most one worker fills the list.
  if (List != nullptr && GetDeviceType() == zndtWebCamera && FWebCam != nullptr) FWebCam->FillVideoDeviceList(List);
  if (List != nullptr && GetDeviceType() == zndtDesktop && Desktop != nullptr) Desktop->FillVideoDeviceList(List);
}

int32_t TZNCamera::GetVideoDeviceIndex() {
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) return FWebCam->GetVideoDeviceIndex();
  if (GetDeviceType() == zndtDesktop && Desktop != nullptr) return Desktop->GetVideoDeviceIndex();
  // Without a worker the answer is the stored index, the one CreateWebCamera will select.
  return FVideoDeviceIndex;
}

void TZNCamera::SetVideoDeviceIndex(int32_t Value) {
  ZN_ASSERT_MAIN_THREAD();
  // Stored whatever the device type is, so a choice made before the web camera worker exists is
  // used when it is created.
  FVideoDeviceIndex = Value;
  if (GetDeviceType() == zndtDesktop && Desktop != nullptr) Desktop->SetVideoDeviceIndex(Value);
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) FWebCam->SetVideoDeviceIndex(Value);
}

// Beyond selecting the device, this gives its name to the parameters as the alias. Only the web
// camera branch remembers the index in the camera.
void TZNCamera::SetVideoDevice(int32_t Index) {
  ZN_ASSERT_MAIN_THREAD();
  if (IsDesigning()) return;
  if (GetDeviceType() == zndtDesktop && Desktop != nullptr) {
    Desktop->SetVideoDevice(Index);
    FParameters->SetAliasFromAPI(Desktop->GetVideoDeviceList(Index));
  }
  if (GetDeviceType() == zndtWebCamera && FWebCam != nullptr) {
    FVideoDeviceIndex = Index;
    FWebCam->SetVideoDevice(Index);
    FParameters->SetAliasFromAPI(FWebCam->GetVideoDeviceList(Index));
  }
}

// Capture modes belong to the web camera device type.
int32_t TZNCamera::GetCamVideoModeCount() {
  return GetDeviceType() == zndtWebCamera && FWebCam != nullptr ? FWebCam->GetCamVideoModeCount() : 0;
}
int32_t TZNCamera::GetCamVideoModeIndex() {
  return GetDeviceType() == zndtWebCamera && FWebCam != nullptr ? FWebCam->GetCamVideoModeIndex() : -1;
}
// False with Mode untouched when there is no web camera worker. Otherwise the worker decides the
// result and fills Mode.
bool TZNCamera::GetCamCurrentVideoMode(TZNCamVideoMode& Mode) {
  return GetDeviceType() == zndtWebCamera && FWebCam != nullptr && FWebCam->GetCamCurrentVideoMode(Mode);
}
bool TZNCamera::GetCamVideoMode(int32_t Index, TZNCamVideoMode& Mode) {
  return GetDeviceType() == zndtWebCamera && FWebCam != nullptr && FWebCam->GetCamVideoMode(Index, Mode);
}
bool TZNCamera::SetCamVideoMode(int32_t Index) {
  ZN_ASSERT_MAIN_THREAD();
  return GetDeviceType() == zndtWebCamera && FWebCam != nullptr && FWebCam->SetCamVideoMode(Index);
}

namespace {

// Gives null at design time, for another device type, when no worker exists, and for a worker
// without the desktop interface. The pointer belongs to the worker and dies with it, so the
// callers fetch it anew for each call.
IZNCamDesktopWorker* DesktopWorker(TZNCamera* Camera, TZNCustomBase* Desktop) {
  if (Camera->IsDesigning() || Camera->GetDeviceType() != zndtDesktop) return nullptr;
  return dynamic_cast<IZNCamDesktopWorker*>(Desktop);
}

}  // namespace

int32_t TZNCamera::GetDesktopVideoModeCount() {
  IZNCamDesktopWorker* desktop = DesktopWorker(this, Desktop);
  return desktop != nullptr ? desktop->GetDesktopVideoModeCount() : 0;
}

int32_t TZNCamera::GetDesktopVideoModeIndex() {
  IZNCamDesktopWorker* desktop = DesktopWorker(this, Desktop);
  // -1 cannot be mistaken for a mode, as 0 is a usable index.
  return desktop != nullptr ? desktop->GetDesktopVideoModeIndex() : -1;
}

bool TZNCamera::GetDesktopCurrentVideoMode(TZNDesktopVideoMode& Mode) {
  IZNCamDesktopWorker* desktop = DesktopWorker(this, Desktop);
  return desktop != nullptr && desktop->GetDesktopCurrentVideoMode(Mode);
}

bool TZNCamera::GetDesktopVideoMode(int32_t Index, TZNDesktopVideoMode& Mode) {
  IZNCamDesktopWorker* desktop = DesktopWorker(this, Desktop);
  return desktop != nullptr && desktop->GetDesktopVideoMode(Index, Mode);
}

bool TZNCamera::SetDesktopVideoMode(int32_t Index) {
  IZNCamDesktopWorker* desktop = DesktopWorker(this, Desktop);
  return desktop != nullptr && desktop->SetDesktopVideoMode(Index);
}

vcl::TRect TZNCamera::GetDesktopRect() {
  auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop);
  // An empty rectangle stands for "no desktop worker". The rectangle is not kept in the camera, so
  // it is known only while a worker exists.
  return desktop != nullptr ? desktop->GetRect() : vcl::TRect{0, 0, 0, 0};
}

void TZNCamera::SetDesktopRect(const vcl::TRect& Rect) {
  ZN_ASSERT_MAIN_THREAD();
  if (auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop)) desktop->SetRect(Rect);
}

vcl::TRect TZNCamera::GetDesktopVideoRect() {
  auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop);
  return desktop != nullptr ? desktop->GetVideoRect() : vcl::TRect{0, 0, 0, 0};
}

uintptr_t TZNCamera::GetDesktopWindowHandle() {
  auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop);
  // All bits set marks a missing worker and keeps that case apart from a handle of 0.
  return desktop != nullptr ? desktop->GetWindowHandle() : ~uintptr_t{0};
}

void TZNCamera::SetDesktopWindowHandle(uintptr_t Handle) {
  ZN_ASSERT_MAIN_THREAD();
  if (auto* desktop = dynamic_cast<IZNCamDesktopWorker*>(Desktop)) desktop->SetWindowHandle(Handle);
}

// The handler is stored for workers created later and also passed to those that exist, because
// each worker holds its own copy.
void TZNCamera::SetVideoStart(vcl::TNotifyEvent Value) {
  OnVideoStart = Value;
  if (Desktop != nullptr) Desktop->FBeginDoneVideo = Value;
  if (FWebCam != nullptr) FWebCam->FOnVideoStart = Value;
  if (UserThread != nullptr) UserThread->FBeginDoneVideo = Value;
}

// The camera's own decoder is not updated here: its start notice goes through
// DoOnStartVideoStream, which uses the handler set at that moment.
void TZNCamera::SetOnStartVideoStream(vcl::TNotifyEvent Value) {
  OnStartVideoStream = Value;
  if (Desktop != nullptr) Desktop->FStartVideoStream = Value;
  if (FWebCam != nullptr) FWebCam->FOnStartVideoStream = Value;
  if (UserThread != nullptr) UserThread->FStartVideoStream = Value;
}

void TZNCamera::SetOnEndVideoStream(TZNCamDoneEvent Value) {
  OnEndVideoStream = Value;
  if (Desktop != nullptr) Desktop->FEndVideoStream = Value;
  if (FWebCam != nullptr) FWebCam->FOnEndVideoStream = Value;
  if (UserThread != nullptr) UserThread->FEndVideoStream = Value;
}

// ---------------------------------------------------------------------------------------------
// The engine option objects' side
// ---------------------------------------------------------------------------------------------


void TZNCamera::UpdateStreamThreadsRemux(int32_t Index) {
  // Each stream thread is tested by itself, since either may be absent. With neither, the call has
  // no effect.
  if (FThreadHTTP != nullptr) FThreadHTTP->UpdateFFmpegRemux(Index);
  if (FThreadRTSP != nullptr) FThreadRTSP->UpdateFFmpegRemux(Index);
}

bool TZNCamera::IsGStreamerEnginePlaying() {
  TZNXGstreamer* engine = GST;
  return engine != nullptr && engine->IsPlaying();
}
void TZNCamera::StopGStreamerEngineAndWait() {
  // The engine is stopped but kept, so PlayGStreamerEngine can start it again. DestroyGStreamer is
  // the one that frees it.
  if (GST != nullptr) GST->StopAndWaitFor(true);
}
void TZNCamera::PlayGStreamerEngine() {
  if (GST != nullptr) GST->PlayVideoStream();
}
void TZNCamera::WriteGStreamerEngineOption(TZNGStreamerOption Option) {
  // Passes one option to the existing engine. Without an engine nothing is written and the value
  // stays in the property object.
  if (GST != nullptr) FGStreamerProperty->AssignOptionToGStreamerObject(*GST, Option);
}
