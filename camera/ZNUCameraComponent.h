#pragma once
// The camera component, TZNCamera.
//
// A camera is one video source whose DeviceType chooses where its frames come from: an IP camera
// (the library's own HTTP client, or RTSP), any RTSP or HTTP URL, a local web camera, the desktop,
// a media file, or frames the application draws itself. It owns the camera's frame pipeline
// (intake, decoder, draw stage), the stream thread that plays, the worker of its device type, the
// engine and proxy option objects, the motion-detector settings, the settings model with the user
// list (through IZNCamera, its command side), two timers, and the one-shot threads it starts for
// commands, identification and search.
//
// Life cycle. A camera starts nothing by itself, and nothing at all at design time (no timers, no
// message handler, no workers; the pipeline object exists but never runs). While its form loads,
// DeviceType and VideoFormat are only stored and Loaded builds the worker once. Play starts with
// PlayVideoStream (or PlayVideoFile); Abort stops what plays without waiting; the end of every
// stream thread passes through ThreadDoneVideo on the main thread, which fires OnEndVideoStream
// (OnEndVideoFile) and tells the views and senders. Destroying a camera stops and waits for every
// thread it started before anything they use goes.
//
// Threads. Properties, Play, Abort, the waits and the registration of consumers are for the main
// thread (registration may also come from another thread: it takes the draw stage's display lock,
// with SafeEnter on the main thread). Frames arrive on the producers' threads (CamDrawImage). The
// connection settings (host, ports, credentials, URL, agent, proxy) may be read from any thread.
// Event handlers are plain members: set them while the camera is idle; OnVideoStart,
// OnStartVideoStream, OnEndVideoStream and OnGetRegions also have setters that hand a new handler
// to what runs. Handlers fire on these threads:
//   main thread:      OnVideoStart, OnEndVideoStream, OnEndVideoFile, OnCommandStart, OnMoved,
//                     OnSearchComplete, OnPrepared, OnSetProperty, OnLogin, OnStartVideoStream
//                     (through Synchronize), OnStartVideoFile;
//   output thread:    OnGetImage, OnGetImageEx, OnGetRegions (the draw thread, or the producer's
//                     thread when Latency is 0);
//   worker threads:   OnError, OnProgress, OnNeedData, OnGStreamerLog, OnLoginFailed,
//                     OnGetVideoStreamIndex; OnNewImage on the application-frames worker.
//
// Device workers. The stream threads and the Motion-JPEG file player of this library are built
// in. The desktop and application-frames workers are frame-clock workers (TZNCustomBase) that the
// local-device module registers with ZNRegisterCamFrameClockWorker. The GStreamer engine
// (TZNXGstreamer) is made for the RTSP and HTTP kinds when GStreamer is enabled and loads. The
// media-file player (TZNPlayer) is made for the file device type at each PlayVideoStream and plays
// SourceFileName through FFmpeg, or through a GStreamer graph when FFmpeg is off or missing. A
// device type whose worker is missing plays nothing (the views' last frames are cleared), as for
// any worker that is unavailable.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "camera/ZNUCamEngineProperty.h"
#include "camera/ZNUCamThreads.h"
#include "camera/ZNUCamera.h"
#include "camera/ZNUVendorCamera.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUThreads.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUCustomBase.h"
#include "core/ZNUFilePlayerLink.h"
#include "core/ZNUFuncImg.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUSoundLink.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNULocalize.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Strings.h"
#include "platform/vcl/ThreadSafety.h"
#include "platform/vcl/Types.h"
#include "platform/win/Windows.h"

class TZNCamera;
class TZNCamControl;
class TZNCustomWebCam;
class TZNCustomPlayer;
class TZNXGstreamer;
class TZNCustomCameraAnimationCounter;
class TIsFoscamThread;
class TIsPanasonicThread;
class TIsDLinkThread;
class TIsAxisThread;
class TIsCamDevicesThread;
class TSearchCameraThread;

// The GStreamer memory source asks the application for data: the number of bytes it wrote into
// Buffer.
using TZNGNeedData = std::function<uint32_t(vcl::TObject* Sender, void* Buffer)>;

// Message 1034: a debug notice (WParam the byte count, LParam a heap copy of the text).
inline constexpr uint32_t ZNM_DEBUG_MESSAGE = 1034;

// Per pan/tilt direction, from zndHPatrol to zndDown, one value (the move bookkeeping).
template <class T>
struct TZNDirectionArray {
  static constexpr int Count = zndDown - zndHPatrol + 1;
  std::array<T, Count> Items{};
  // Direction outside zndHPatrol..zndDown: not allowed (callers check with Has).
  T& operator[](TZNCamMovementEx Direction) { return Items[static_cast<size_t>(Direction - zndHPatrol)]; }
  const T& operator[](TZNCamMovementEx Direction) const { return Items[static_cast<size_t>(Direction - zndHPatrol)]; }
  static bool Has(TZNCamMovementEx Direction) { return Direction >= zndHPatrol && Direction <= zndDown; }
  void Fill(const T& Value) { Items.fill(Value); }
};

// ---------------------------------------------------------------------------------------------
// The camera
// ---------------------------------------------------------------------------------------------

class TZNCamera : public TZNVideoSource,
                  public IZNCamera,
                  public IZNCameraOwner,
                  public IZNCamEngineOwner,
                  public IZNCamEngineOptionsOwner,
                  public IZNVendorCamera,
                  public IGlobalMotionDetectorProperties,
                  public IZNFrameClockOwner,
                  public IZNFilePlayerOwner,
                  public IZNCamSoundHost {
 public:
  explicit TZNCamera(vcl::TComponent* AOwner);
  ~TZNCamera() override;

  // ---- Published properties ------------------------------------------------------------------

  std::string GetAgent() const override;
  void SetAgent(const std::string& Value);
  std::string GetURL() const;
  void SetURL(const std::string& Value);
  std::string GetFilename() const;
  void SetFilename(const std::string& Value);
  uint16_t GetLatency() const { return FLatency.load(); }
  void SetLatency(uint16_t Value);
  bool GetSmoothImage() const { return FSmoothImage.load(); }
  void SetSmoothImage(bool Value);
  std::string GetSourceFileName() const;
  // A change while DeviceType is zndtFile rebuilds the file worker.
  void SetSourceFileName(const std::string& Value);
  std::string GetCameraHost() const override;
  void SetCameraHost(const std::string& Value);
  uint16_t GetCameraPort() const override { return FCameraPort.load(); }
  void SetCameraPort(uint16_t Value) { FCameraPort = Value; }
  uint16_t GetRTSPPort() const override { return FRTSPPort.load(); }
  void SetRTSPPort(uint16_t Value) { FRTSPPort = Value; }
  int32_t GetCameraChannel() const override { return FCameraChannel.load(); }
  void SetCameraChannel(uint16_t Value) { FCameraChannel = Value; }
  uint16_t GetCameraSearchTimeOut() const override { return FCameraSearchTimeOut.load(); }
  void SetCameraSearchTimeOut(uint16_t Value) { FCameraSearchTimeOut = Value; }
  uint16_t GetMaxCameraSearchThreadCount() const override { return FMaxCameraSearchThreadCount.load(); }
  void SetMaxCameraSearchThreadCount(uint16_t Value) { FMaxCameraSearchThreadCount = Value; }
  std::string GetUserName() const override;
  void SetUserName(const std::string& Value);
  std::string GetUserPassword() const override;
  void SetUserPassword(const std::string& Value);
  // CommandMode: IZNCamera::GetCommandMode / SetCommandMode.
  TZNCamControl* GetCameraControl() override { return FCameraControl; }
  // Stores the attached pan/tilt control (nullptr detaches it).
  void SetCameraControl(TZNCamControl* Value) override;
  TZNDeviceType GetDeviceType() const override { return FDeviceType.load(); }
  // Nothing for the value it has; while designing or loading only stored; otherwise InitDevice
  // with the new type (which stops what plays and does not restart it).
  void SetDeviceType(TZNDeviceType Value);
  TZNVideoFormat GetVideoFormat() const override { return FVideoFormat.load(); }
  void SetVideoFormat(TZNVideoFormat Value);
  TZNDesktopMode GetDesktopMode() const { return FDesktopMode; }
  void SetDesktopMode(TZNDesktopMode Value);
  int32_t GetDesktopZoomPercent() const { return FDesktopZoomPercent; }
  // Accepted from 1 to 10000 only; other values are ignored.
  void SetDesktopZoomPercent(int32_t Value);
  TZNRotation GetRotation() const { return FRotation.load(); }
  void SetRotation(TZNRotation Value);
  bool GetCycleVideoImages() const { return FCycleVideoImages; }
  void SetCycleVideoImages(bool Value) { FCycleVideoImages = Value; }
  vcl::TStringList* GetVideoImagesURLs() const { return FVideoImagesURLs.get(); }
  // Copies Value into the owned list (nullptr is ignored).
  void SetVideoImagesURLs(vcl::TStringList* Value);
  bool GetToFile() const { return FToFile; }
  // On a change the draw stage opens (anew) or closes the capture file Filename.
  void SetToFile(bool Value);
  TZNJpegIntegrity GetJpegIntegrity() const { return FJpegIntegrity.load(); }
  void SetJpegIntegrity(TZNJpegIntegrity Value);
  // FramePerSec: TZNVideoSource::GetFramePerSec and the override below.
  void SetFramePerSec(double Value) override;
  TZNGStreamerProperty* GetGStreamerProperty() const { return FGStreamerProperty.get(); }
  void SetGStreamerProperty(TZNGStreamerProperty* Value);
  TZNProxyProperty* GetProxyPropertyObject() const { return FProxyProperty.get(); }
  void SetProxyProperty(TZNProxyProperty* Value);
  TZNFFMpegProperty* GetFFMpegProperty() override { return FFFMpegProperty.get(); }
  void SetFFMpegProperty(TZNFFMpegProperty* Value);
  TZNTimeOut GetSearchHTTPTimeOut() const override { return FSearchHTTPTimeOut.load(); }
  void SetSearchHTTPTimeOut(TZNTimeOut Value) { FSearchHTTPTimeOut = Value; }
  TZNTimeOut GetSearchRTSPTimeOut() override { return FSearchRTSPTimeOut.load(); }
  void SetSearchRTSPTimeOut(TZNTimeOut Value) { FSearchRTSPTimeOut = Value; }
  TZNTimeOut GetMJPEGTimeOut() const override { return FMJPEGTimeOut.load(); }
  void SetMJPEGTimeOut(TZNTimeOut Value) { FMJPEGTimeOut = Value; }
  TZNGlobalMotionDetectorProperties* GetMotionDetectorProperties() override { return FMotionDetectorProperties.get(); }
  void SetMotionDetectorProperties(TZNGlobalMotionDetectorProperties* Value);
  bool GetLoginPrompt() override { return FLoginPrompt.load(); }
  void SetLoginPrompt(bool Value) { FLoginPrompt = Value; }
  TZNXLanguage GetLanguage() const { return FLanguage; }
  void SetLanguage(TZNXLanguage Value) { FLanguage = Value; }

  // ---- Public properties ---------------------------------------------------------------------

  int32_t GetVideoDeviceCount();
  std::string GetVideoDeviceList(int32_t Index);
  std::string GetVideoDeviceIdList(int32_t Index);
  void FillVideoDeviceList(vcl::TStrings* List);
  int32_t GetVideoDeviceIndex();
  void SetVideoDeviceIndex(int32_t Value);
  void SetVideoDevice(int32_t Index);
  int32_t GetVideoImageIndex() const { return FVideoImageIndex.load(); }
  // Clamped to 0 .. count - 1 of VideoImagesURLs (0 for an empty list), stored, and handed to the
  // running HTTP stream thread.
  void SetVideoImageIndex(int32_t Value);
  int32_t GetMaxUsers() const override { return FMaxUsers; }
  void DoSetMaxUsers(int32_t Value) override { FMaxUsers = Value; }
  void SetMaxUsers(int32_t Value) { FMaxUsers = Value; }
  TZNUserAccess GetUserAccess() const override { return FUserAccess.load(); }
  TZNCameraTypes GetIPCameraTypes() const override;
  bool GetSearching() const { return FSearching.load(); }
  TZNProtocolVersion GetProtocolVersion() const override { return FProtocolVersion.load(); }
  int32_t GetDLinkModelIndex() const override { return FDLinkModelIndex.load(); }
  std::string GetAxisParamScriptName() const override;
  void DoSetAxisParamScriptName(const std::string& Value) override;
  bool GetIsControllableCamera() const { return FIsControllableCamera.load(); }
  TZNCustomWebCam* GetWebCam() const { return FWebCam; }
  TZNAudioSource* GetCamSound() const { return FCamSound.load(); }
  TZNCustomCameraAnimationCounter* GetAniSearchCounter1() const { return FAniSearchCounter1.get(); }
  TZNCustomCameraAnimationCounter* GetAniSearchCounter2() const { return FAniSearchCounter2.get(); }
  bool GetWaitThread() const { return FWaitThread; }
  void SetWaitThread(bool Value) { FWaitThread = Value; }
  TZNCamUserCollection* GetUsers() override { return FUsers.get(); }
  void SetUsers(TZNCamUserCollection* Value);
  TZNCameraParameters* GetParameters() override { return FParameters.get(); }
  void SetParameters(TZNCameraParameters* Value);
  // The desktop worker's source rectangle, else the empty rectangle.
  vcl::TRect GetDesktopRect();
  void SetDesktopRect(const vcl::TRect& Rect);
  vcl::TRect GetDesktopVideoRect();
  // The desktop worker's window handle, else all bits set.
  uintptr_t GetDesktopWindowHandle();
  void SetDesktopWindowHandle(uintptr_t Handle);
  const TZNDataReadDebugEvent& GetDebugDataRead() const { return F_DebugDataRead; }
  // Stores the data-read debug hook and hands it to every stream thread and worker that exists.
  virtual void SetDebugDataRead(TZNDataReadDebugEvent Value);
  // The output frame rate (frames handed to CamDrawImage per second).
  double GetFPS();
  void HookGetFPS(vcl::TObject* Sender);
  int32_t GetFramePerSecInt() override { return TZNVideoSource::GetFramePerSecInt(); }
  int32_t GetFramePerSecInt() const override { return TZNVideoSource::GetFramePerSecInt(); }
  // CameraHost, or when it is empty the host part of URL (address alone).
  std::string ExtractCameraHost() const;
  // CameraPort, or when it is 0 and URL is set, the port of URL (its scheme's default when none).
  uint16_t ExtractCameraPort() const;

  // ---- Stream start, stop and completion -----------------------------------------------------

  // Starts playing the current device type (main thread; nothing at design time).
  void PlayVideoStream() override;
  // Plays a Motion-JPEG capture file with the file player thread.
  void PlayVideoFile(const std::string& FileName);
  // Stops whatever plays, without waiting; the stream's end still arrives through
  // ThreadDoneVideo (status 0).
  void Abort() override;
  // Drops queued data and clears the views' last frames.
  void ClearVideo() override;
  void ResetAbort() override { FAbort = false; }
  void SetGStreamer(bool Play);
  bool IsVideoPlaying() override;
  bool IsFilePlaying() const { return MJPEG != nullptr; }
  bool IsStreamPlaying() const { return FThreadHTTP != nullptr || FThreadRTSP != nullptr; }
  // Block (servicing the main thread) until playing has ended.
  void WaitForVideo();
  void WaitForVideoFile();
  void WaitForVideoStream() override;
  // Notices to the registered views, then senders (main thread).
  void CallBeginVideoStream() override;
  void CallDoneVideoStream(int32_t Status) override;
  void CallClearLastFrame() override;
  void StartGetDataThread() override;
  void InitGetDataThread() override;
  // OnStartVideoStream(camera) when it is set (main thread).
  void DoOnStartVideoStream() override;
  bool HasOnStartVideoStream() override;
  // End handlers (main thread).
  void ThreadDoneVideo(vcl::TObject* Sender);
  void ThreadStoppingDevice(vcl::TObject* Sender);
  void ThreadStopDevice(vcl::TObject* Sender);
  void ThreadDoneDevice(vcl::TObject* Sender);
  void ChangeIndexURL(vcl::TObject* Sender);
  // GStreamer engine callbacks (engine threads).
  void ZNX_GST_ChangeState(vcl::TObject* Sender, bool Running);
  void ZNX_GST_Error(vcl::TObject* Sender, int32_t ErrorCode, const std::string& ErrorString);
  void ZNX_GST_Log(vcl::TObject* Sender, const std::string& Text);
  uint32_t ZNX_GST_NeedData(vcl::TObject* Sender, void* Buffer);
  void ZNX_GST_NewData(vcl::TObject* Sender, const void* Data, int32_t Size, int32_t Width, int32_t Height);
  void ZNX_GST_NewImage(vcl::TObject* Sender, TZNXBitmap* Image);
  void ZNX_GST_NewImageData(vcl::TObject* Sender, const void* Data, int32_t Size, int32_t BPP, int32_t Width,
                            int32_t Height);

  // ---- Frame output and consumer registration ------------------------------------------------

  // A finished frame from a source, on its thread; lent for the call only.
  void CamDrawImage(TZNXBitmap* Image, double Time) override;
  void BeforeCamDrawImageFromWebCam();
  void AfterCamDrawImageFromWebCam();
  bool CanOutputFrames() override;
  void RegisterCamView(vcl::TComponent* AComponent) override;
  void UnRegisterCamView(vcl::TComponent* AComponent) override;
  void RegisterCamSender(vcl::TComponent* AComponent) override;
  void UnRegisterCamSender(vcl::TComponent* AComponent) override;
  void RegisterCamRecorder(vcl::TComponent* AComponent) override;
  void UnRegisterCamRecorder(vcl::TComponent* AComponent) override;
  int32_t GetFrameIndex() override;
  int64_t GetLastFrameTickCount() override;
  // Copies of the last output frame, owned by the caller; nullptr (and time 0) at design time or
  // before the first frame.
  TZNImageWrapper* GetSnapShot();
  void GetSnapShotEx(TZNImageWrapper*& Image, double& Time);
  vcl::TBitmap* GetCurrentImage();
  void GetCurrentImageEx(vcl::TBitmap*& Image, double& Time);
  void SetOnGetRegions(TZNGetRegionsEvent Handler);
  const TZNGetRegionsEvent& GetOnGetRegions() const { return FOnGetRegions; }

  // ---- Device workers (main thread) ----------------------------------------------------------

  // Rebuilds the worker of a device type: stops what plays, stores both values (and nothing more
  // at design time), frees the workers, clears the abort flag and makes the worker of the type.
  void InitDevice(TZNDeviceType DeviceType, TZNVideoFormat VideoFormat);
  void InitDevice() override { InitDevice(GetDeviceType(), GetVideoFormat()); }
  // Re-creates the current worker so that it enumerates its devices anew.
  void UpdateVideoDeviceList();
  void CreateWebCamera();
  void DestroyWebCamera();
  void CreateDesktopThread();
  void DestroyDesktopThread();
  void CreatePlayer();
  void DestroyPlayer();
  void CreateUserThread();
  void DestroyUserThread();
  void DestroyGStreamer() override;
  // Video modes of the web camera and of the desktop (0, -1 or False without the worker).
  int32_t GetCamVideoModeCount();
  int32_t GetCamVideoModeIndex();
  bool GetCamCurrentVideoMode(TZNCamVideoMode& Mode);
  bool GetCamVideoMode(int32_t Index, TZNCamVideoMode& Mode);
  bool SetCamVideoMode(int32_t Index);
  int32_t GetDesktopVideoModeCount();
  int32_t GetDesktopVideoModeIndex();
  bool GetDesktopCurrentVideoMode(TZNDesktopVideoMode& Mode);
  bool GetDesktopVideoMode(int32_t Index, TZNDesktopVideoMode& Mode);
  bool SetDesktopVideoMode(int32_t Index);
  // Event setters that also hand the handler to the existing workers (and the decoder).
  void SetVideoStart(vcl::TNotifyEvent Value);
  void SetOnStartVideoStream(vcl::TNotifyEvent Value);
  void SetOnEndVideoStream(TZNCamDoneEvent Value);
  // Links the camera sound component: EZNMediaError 65390 for a source that is no camera sound,
  // 65391 while another one is linked; nullptr unlinks.
  void SetCamSound(TZNAudioSource* Value) override;
  vcl::TComponent* SoundHostComponent() override { return this; }
  bool IsSupportedFFMPEG();
  bool IsSupportedGStreamer();
  // Posts a message to the camera through the messaging system.
  void DoPostMessage(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam);
  // Message 1034's handler (main thread): the data-read debug hook gets the byte count and text.
  void ZNDebug(win::TMessage& Message);

  // ---- Login (main thread) -------------------------------------------------------------------
  // Both run on the main thread; called from another thread they wait there for it (declining
  // when the main thread is gone).

  // OnLogin (Sender as given) when assigned, else Proceed := the login dialog's answer.
  void DoGetLogin(vcl::TObject* Sender, const std::string& Realm, std::string& AUserName, std::string& APassword,
                  bool& Proceed) override;
  // The modal login dialog in the camera's Language, titled Caption (credentials in it shown as
  // ***), its edits prefilled with UserName and Password. OK: True with the typed values in
  // UserName and Password; otherwise False and both left as they were.
  bool ShowLoginDialog(const std::string& Caption, std::string& UserName, std::string& Password) override;
  // The user list's hooks: the change goes to the camera through its vendor interface (an IP
  // camera whose commands are not locked; otherwise only the list changes).
  void HookAppendUser(vcl::TObject* Item);
  void HookModifyUser(vcl::TObject* Item);
  void HookRemoveUser(vcl::TObject* Item);

  // ---- Users (main thread) -------------------------------------------------------------------

  // Adds an account to Users and tells the camera once, with its values set. An account without a
  // password is told of once its password is set.
  void AddUser(const std::string& UserName, const std::string& Password, TZNUserAccess Access);
  // Changes the account at Index (ignored out of range) and tells the camera once, naming the
  // account by the values it had; an account the camera has not been told of yet is added instead
  // once it has a password.
  void ModifyUser(int32_t Index, const std::string& UserName, const std::string& Password, TZNUserAccess Access);
  // Reads the user list from the camera again.
  void RefreshUsers();
  // Stores the access level that identification found; the camera can be moved with Operator or
  // Admin access only.
  void DoSetUserAccess(TZNUserAccess Access) override;

  // ---- Timers --------------------------------------------------------------------------------

  void DoTimerMove(vcl::TObject* Sender);
  void DoTimerSearchAnimation(vcl::TObject* Sender);
  // Stops the search animation: clears the abort flag, disables its timer, frees the counters.
  void FinishAniSearch();

  // ---- Pan/tilt movement and camera methods (main thread) ------------------------------------
  // Views and the pan/tilt control call Move when a direction is pressed and MoveStop when it is
  // released. An IP camera gets its make's move and stop commands on command threads (their
  // completion is ThreadCallMoveDone, which fires OnMoved, CtrlDoneControlEvent, the views'
  // ViewerDoneControl and the senders' SenderDoneControl with status 0 or 1). Makes that move
  // only while commands keep coming get the move again from the 100 ms move timer until the stop.
  // The bookkeeping holds the unmirrored direction; only the URLs follow FlipHorizontally and
  // FlipVertically. Nothing is sent while commands are locked, nor for a user whose identified
  // access level is below Operator. The web camera's camera control is not part of this build.

  // Starts moving: the IP camera's move command (True when it was sent: in znsmWait when it was
  // answered with 2xx); False for other device types, a direction already in flight or with a
  // stop pending, or when the make has no URL for it.
  bool Move(TZNCamMovementEx Direction);
  // Stops a direction. While its move command is in flight the stop is kept and sent when that
  // command succeeded (True; in znsmWait after waiting for it).
  bool MoveStop(TZNCamMovementEx Direction);
  // Stops left, up, right and down in that order (refused while commands are locked).
  bool MoveStop();
  bool MoveLeft() { return Move(zndLeft); }
  bool MoveRight() { return Move(zndRight); }
  bool MoveUp() { return Move(zndUp); }
  bool MoveDown() { return Move(zndDown); }
  bool MoveLeftUp() { return Move(zndUpLeft); }
  bool MoveLeftDown() { return Move(zndDownLeft); }
  bool MoveRightUp() { return Move(zndUpRight); }
  bool MoveRightDown() { return Move(zndDownRight); }
  bool MoveHPatrol() { return Move(zndHPatrol); }
  bool MoveVPatrol() { return Move(zndVPatrol); }
  bool MoveCenter() { return Move(zndHome); }
  bool MoveLeftStop() { return MoveStop(zndLeft); }
  bool MoveRightStop() { return MoveStop(zndRight); }
  bool MoveUpStop() { return MoveStop(zndUp); }
  bool MoveDownStop() { return MoveStop(zndDown); }
  bool MoveHPatrolStop() { return MoveStop(zndHPatrol); }
  bool MoveVPatrolStop() { return MoveStop(zndVPatrol); }
  // Whether the camera plays and the user may use zncm_Move.
  bool CanMove(TZNCamMovementEx Direction);
  // The direction that is moving (a diagonal from its two parts); False when none is (patrols
  // are not repeated).
  bool GetMoveDirection(TZNCamMovementEx& Direction) const;
  // An IP camera's method through its make's interface (the reply text is dropped).
  bool CallIPCameraMethod(TZNCamMethod Method, const std::string& Param);
  bool SwitchLEDOn() { return CallIPCameraMethod(zncm_LedOn, std::string()); }
  bool SwitchLEDOff() { return CallIPCameraMethod(zncm_LedOff, std::string()); }
  // What the source offers, and what the current user may use: the settings model's sets plus,
  // for an IP camera, the make's sets for zncpNone, zncpUsers and zncpImageSettings; for the
  // other device types the methods zncm_VideoStream and zncm_SnapShot, and for the desktop and
  // file sources the flips, the resolution, brightness and contrast.
  TZNCamProperties GetAvailableCamProperties();
  TZNCamMethods GetAvailableCammethods();
  TZNCamProperties GetAccessibleCamProperties();
  TZNCamMethods GetAccessibleCamMethods();

  // The command of a movement (zndHome: zncmdNone) and back (commands 1 to 10; others: zndLeft).
  static TZNCamCommand MovementToCommand(TZNCamMovementEx Direction);
  static TZNCamMovementEx CommandToMovement(TZNCamCommand Command);
  // The horizontal and vertical parts of a direction; a straight one fills its own part, the other
  // stays zndLeft or zndUp.
  static void SplitDiagonal(TZNCamMovementEx Direction, TZNCamMovementEx& Horizontal, TZNCamMovementEx& Vertical);
  // The direction as the camera's image is mirrored: left and right swapped when flipped
  // horizontally, then up and down when flipped vertically.
  TZNCamMovementEx GetRealDirection(TZNCamMovementEx Direction) const;
  // The steps of Move and MoveStop.
  bool MoveIPCamera(TZNCamMovementEx Direction);
  bool StopMoveIPCamera(TZNCamMovementEx Direction);
  bool InitMovement(TZNCamMovementEx Direction, bool IsIPCamera);
  bool InitStopMovement1(TZNCamMovementEx Direction) const;
  bool InitStopMovement2(TZNCamMovementEx Direction);
  void EnableTimerMove();
  // Disables the move timer and puts every direction back to idle.
  void DisableTimerMove();
  bool IsTimerMoveEnabled() const;
  // The completion of a move or stop command.
  void ThreadCallMoveDone(vcl::TObject* Sender);

 protected:
  // Set while a tick of the move timer sends its move: a tick that comes while the main thread
  // waits for that move (znsmWait) does nothing, so ticks never nest.
  bool FTimerMoveRunning = false;

 public:

  // ---- Image settings (main thread; the getters and Do-twins from any thread) ----------------
  // A setter applies the value to the source (an IP camera's command, a worker's setting) and
  // stores it only when the source took it; a source that cannot take it reports OnSetProperty
  // status 1 where noted. An IP camera's image settings are read back after each successful
  // command. The Do-twins only store (the vendor interfaces call them with the values they read).

  bool GetFlipHorizontally() const;
  bool GetFlipVertically() const;
  void SetFlipHorizontally(bool Value);
  void SetFlipVertically(bool Value);
  // An IP camera's zncm_Flip with the new bits (1 vertical, 2 horizontal), or the worker's flip;
  // not applied (status 1) for a web camera and a URL source without engine.
  void SetFlipHorizontallyFlipVertically(bool Horizontally, bool Vertically);
  TZNVideoResolution GetVideoResolution() const override;
  // While designing or loading only stored. Not applied (status 1, old value kept) for RTSP and
  // HTTP sources, a web camera, and an IP camera whose command failed or whose make has no URL.
  void SetVideoResolution(TZNVideoResolution Value);
  TZNQualityType GetQuality() const override;
  // No source takes it: status 1, the stored value kept.
  void SetQuality(TZNQualityType Value);
  TZNCamFocus GetFocusType() const;
  // IP cameras only; anything else (and an IP camera without CameraHost) reports status 1.
  void SetFocusType(TZNCamFocus Value);
  int32_t GetFocusDistance() const;
  void SetFocusDistance(int32_t Value);
  TZNVideoMode GetVideoMode() const;
  // An IP camera with CameraHost: the make's command, stored when it was sent; never reported.
  void SetVideoMode(TZNVideoMode Value);
  // Brightness and contrast: an IP camera's stored value, or the desktop or application-frames
  // worker's (0 without one); hue, saturation and sharpness: an IP camera's stored value, else 0.
  // An IP camera without CameraHost sends and reports nothing.
  int32_t GetBrightness() const override;
  void SetBrightness(int32_t Value);
  int32_t GetContrast() const;
  void SetContrast(int32_t Value);
  int32_t GetHue() const;
  void SetHue(int32_t Value);
  int32_t GetSaturation() const;
  void SetSaturation(int32_t Value);
  int32_t GetSharpness() const;
  void SetSharpness(int32_t Value);
  // An IP camera's pan/tilt decoder rate (the settings model's TZNDecoder); else 0.
  int32_t GetBitrate() const;
  void SetBitrate(int32_t Value);
  void SetColorControlProperty(TZNColorControlProperty Prop, int32_t Value);
  // Min, Max, Default 0 and Step 1 first. An IP camera with CameraHost whose user may change the
  // property: the make's range. The desktop fills 0, 255 and 128 for brightness and contrast and
  // still answers False.
  bool GetColorControlPropertyRange(TZNColorControlProperty Prop, int32_t& Min, int32_t& Max, int32_t& Default,
                                    int32_t& Step);
  // Sets the property to its default when its range is known; the range query's result.
  bool ResetColorControlProperty(TZNColorControlProperty Prop);
  // An IP camera's zncm_ResetImageSettings; when that fails (or for other sources) each colour
  // control is reset to its default. True when anything was reset.
  bool ResetImageSetting();
  void DoSetVideoResolution(TZNVideoResolution Value) override;
  void DoSetQuality(TZNQualityType Value) override;
  void DoSetFocusType(TZNCamFocus Value) override;
  void DoSetFocusDistance(int32_t Value) override;
  void DoSetVideoMode(TZNVideoMode Value) override;
  void DoSetBrightness(int32_t Value) override;
  void DoSetContrast(int32_t Value) override;
  void DoSetHue(int32_t Value) override;
  void DoSetSaturation(int32_t Value) override;
  void DoSetSharpness(int32_t Value) override;
  // The flip bits: 1 vertical, 2 horizontal.
  void DoSetFlip(int32_t Value) override;

  // ---- IZNCamera -----------------------------------------------------------------------------

  vcl::TObject* GetCameraObject() override { return this; }
  TZNCamProxy GetProxy() const override;
  std::atomic<bool>* GetAbortFlag() override { return &FAbort; }
  bool IsDataReadDebug() const override;
  // Store-only twins of what identification found (any thread; the search calls them on the
  // main thread).
  void DoSetIPCameraTypes(TZNCameraTypes Value) override;
  void DoSetProtocolVersion(TZNProtocolVersion Value) override { FProtocolVersion = Value; }
  void DoSetDLinkModelIndex(int32_t Value) override { FDLinkModelIndex = Value; }
  void DoSetURL(const std::string& Value) override;
  void DoSetCameraHost(const std::string& Value) override;
  void DoSetCameraPort(uint16_t Value) override { FCameraPort = Value; }

  // ---- IZNCameraOwner, IZNCamEngineOwner, IZNThreadErrorOwner --------------------------------

  TZNCamErrorEvent GetOnError() const override { return OnError; }
  TZNImageEvent GetOnNewImage() const override { return OnNewImage; }
  TZNGetData* GetDataThread() override { return FGetDataThread; }
  const TZNProxyProperty* GetProxyProperty() override { return FProxyProperty.get(); }
  TZNTimeOut GetMJPEGTimeOut() override { return FMJPEGTimeOut.load(); }
  int32_t GetRTSPPort() override { return FRTSPPort.load(); }
  TZNOnLoginEvent GetOnLogin() override { return OnLogin; }
  TZNOnLoginFailedEvent GetOnLoginFailed() override { return OnLoginFailed; }
  TZNVideoFormat GetVideoFormat() override { return FVideoFormat.load(); }
  int32_t GetCameraPort() override { return FCameraPort.load(); }
  TZNCamURLSettings GetURLSettings() override;
  TZNGetMediaStreamIndexEvent GetOnGetVideoStreamIndex() override { return OnGetVideoStreamIndex; }
  void InitCamSoundFFmpegObject(TZNXFFMPEG* Engine) override;

  // ---- IZNFilePlayerOwner -------------------------------------------------------------------

  std::unique_ptr<IZNFilePlayEngine> CreateFilePlayEngine() override;
  std::unique_ptr<IZNMediaGraph> CreateMediaGraph() override;
  void PrepareFileStream() override;

  // ---- IZNCamEngineOptionsOwner --------------------------------------------------------------

  TZNDeviceType GetDeviceType() override { return FDeviceType.load(); }
  bool IsFFmpegAvailable() override { return IsSupportedFFMPEG(); }
  void UpdateFilePlayerRemux(int32_t Index) override;
  void UpdateStreamThreadsRemux(int32_t Index) override;
  bool IsGStreamerAvailable() override { return IsSupportedGStreamer(); }
  bool HasGStreamerEngine() override { return GST != nullptr; }
  bool IsGStreamerEnginePlaying() override;
  void StopGStreamerEngineAndWait() override;
  void PlayGStreamerEngine() override;
  void WriteGStreamerEngineOption(TZNGStreamerOption Option) override;

  // ---- IProxyProperty ------------------------------------------------------------------------

  // A proxy setting changed: the worker is rebuilt (InitDevice) outside design and loading.
  void UpdateProxy() override;

  // ---- Identification and search (main thread) ----------------------------------------------
  // Each call below is refused (False, the empty set or text, nothing started, no event) while
  // commands are locked, for a device type other than zndtIPCamera, and while the camera is being
  // destroyed. At most one thread of each kind runs; a call of a kind that runs is refused too.
  // znsmWait: the call waits (servicing the main thread, so its completion handler runs first)
  // and returns the result; znsmNoWait: it returns False (the empty set) at once, the thread
  // frees itself and the answer comes through the events. The completion handlers run on the
  // main thread, store what was found through the Do-twins and fire the events with status 0
  // (found) or 1 (not found).

  // Is the camera at IP:Port of that make? The user's access level becomes the detector's grade
  // (uaNone when not found; for D-Link also its model group); then OnCommandStart.
  bool IsFoscam(const std::string& IP, uint16_t Port);
  bool IsPanasonic(const std::string& IP, uint16_t Port);
  bool IsDLink(const std::string& IP, uint16_t Port);
  bool IsAxis(const std::string& IP, uint16_t Port);
  // Probes the camera-table rows of Types (every row when empty) for VideoFormat with the probe
  // pool. URL and Models are emptied first; on success (znsmWait) they get the URL that answered
  // and its row's models, and Devices its row's makes. A success also makes the camera play that
  // URL: IPCameraTypes := the row's makes, URL := the URL, the alias := the models (when the
  // settings model takes aliases from the camera), CameraHost := empty, CameraPort := 0. Then
  // OnCommandStart.
  bool IsCamDevices(TZNCameraTypes Types, TZNCameraTypes& Devices, std::string& URL, std::string& Models);
  // The make of IP:Port, for znsmWait: Foscam, else Panasonic, else D-Link, else Axis (each by
  // its call above), else the makes of the table row that answered (IsCamDevices); empty when
  // nothing answered.
  TZNCameraTypes SearchCameraToIP(const std::string& IP, uint16_t Port, TZNCameraTypes Types);
  // The full search of CameraHost:CameraPort (the makes of Types; empty: every make): a search
  // that runs is aborted (with the camera's Abort) and waited for first. Then Searching, the
  // views' and senders' search notices, the search animation, URL := empty, and the search
  // thread. Its end (ThreadDoneSearchCamera) stops the animation, leaves Searching and fires
  // OnSearchComplete, then the views' and senders' done notices.
  bool SearchCamera(TZNCameraTypes Types);
  bool IsSearchCamera() const { return SearchCameraThread != nullptr; }
  // Waits (servicing the main thread) while a search thread exists.
  void WaitForSearch();
  // Fills List with the URLs of the table for VideoFormat (the Motion-JPEG table for znvfMJPEG,
  // else the H.264 table) whose rows meet Types, then probes them in order on the calling thread:
  // HTTP URLs with the Motion-JPEG probe, others as RTSP. The first that answers; empty when
  // none does or the camera is aborted. List may be null (a list of its own is used).
  std::string CheckURLs(vcl::TStringList* List, TZNCameraTypes Types, TZNVideoFormat VideoFormat);
  // Adds the filled-in URL of every row 0..High of Table (High is clamped to the table's last
  // row) whose makes meet Types (every row when Types is empty).
  void FillCamURLs(vcl::TStrings* List, std::span<const TZNCamFormat> Table, int32_t High, TZNCameraTypes Types);
  // Starts the search animation: both counters reset (or created), the 250 ms timer enabled.
  // Nothing at design time.
  void StartAniSearch();
  // The completion handlers.
  void ThreadDoneIsFoscam(vcl::TObject* Sender);
  void ThreadDoneIsPanasonic(vcl::TObject* Sender);
  void ThreadDoneIsDLink(vcl::TObject* Sender);
  void ThreadDoneIsAxis(vcl::TObject* Sender);
  void ThreadDoneIsCamDevices(vcl::TObject* Sender);
  void ThreadDoneSearchCamera(vcl::TObject* Sender);
  TSearchCameraThread* GetSearchCameraThread() const { return SearchCameraThread; }

  // ---- Events --------------------------------------------------------------------------------
  // OnSetProperty, OnPrepared and OnMoved come from IZNCamera.

  vcl::TNotifyEvent OnVideoStart;
  TZNImageEvent OnGetImage;
  TZNImageEventEx OnGetImageEx;
  TZNImageEvent OnNewImage;
  TZNCamProgressEvent OnProgress;
  TZNCamErrorEvent OnError;
  TZNCamDownloadEvent OnDownload;
  TZNCamDoneEvent OnCommandStart;
  vcl::TNotifyEvent OnStartVideoStream;
  vcl::TNotifyEvent OnStartVideoFile;
  TZNCamDoneEvent OnEndVideoStream;
  TZNCamDoneEvent OnEndVideoFile;
  TZNCamDoneEvent OnDownloaded;
  TZNCamDoneEvent OnSearchComplete;
  TZNGNeedData OnNeedData;
  TZNXGStreamerLogEvent OnGStreamerLog;
  TZNOnLoginEvent OnLogin;
  TZNOnLoginFailedEvent OnLoginFailed;
  TZNGetMediaStreamIndexEvent OnGetVideoStreamIndex;
  // The completion handler that an attached pan/tilt control installs.
  TZNCamDoneEvent CtrlDoneControlEvent;

  // The status of the last stream end (0 success, 1 failure).
  int32_t GetLastStatus() const { return FLastStatus; }
  // The result of the last completed stream thread, file player, engine state, identification or
  // search.
  bool GetStreamResult() const { return FResult.load(); }
  bool IsDestroying() const { return FDestroying.load(); }
  bool IsDesigning() const { return ComponentState().Contains(vcl::csDesigning); }
  bool IsLoading() const { return ComponentState().Contains(vcl::csLoading); }

 protected:
  void Loaded() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // ---- Helpers of the stream side ----
  void StartStreamThread();
  // Whether a stream thread, the file player or a worker other than Except exists.
  bool OtherWorkerExists(const void* Except) const;
  // The draw stage, or nullptr without a pipeline.
  TZNDrawImage* Paint() const;
  // Abort of the identification and search threads (Foscam and Panasonic identification, the
  // search); whether one was running. StopSearchThreads stops and waits for all of them (for the
  // destructor).
  bool AbortSearchThreads();
  void StopSearchThreads();

  // ---- Fields, in the order of the camera's data model ----
  // (The command lock, CommandMode, the command, settings and preparation threads live in
  // IZNCamera.)

  TZNNotOwned<TZNCamControl> FCameraControl = nullptr;
  TZNCustomBase* UserThread = nullptr;   // worker of zndtUserData
  TZNCustomWebCam* FWebCam = nullptr;    // worker of zndtWebCamera
  std::atomic<bool> IsStoppingDevice{false};
  TZNCustomBase* Desktop = nullptr;      // worker of zndtDesktop
  TZNCustomPlayer* Player = nullptr;     // worker of zndtFile
  // Guards the strings and sets below that other threads read.
  mutable vcl::TMutex FSettingsLock;
  std::string FAgent ZN_GUARDED_BY(FSettingsLock);
  std::string FURL ZN_GUARDED_BY(FSettingsLock);
  TZNCameraTypes FIPCameraTypes ZN_GUARDED_BY(FSettingsLock);
  std::atomic<int32_t> FDLinkModelIndex{0};
  std::string FAxisParamScriptName ZN_GUARDED_BY(FSettingsLock);
  std::unique_ptr<TZNCameraParameters> FParameters;
  std::string FFileName ZN_GUARDED_BY(FSettingsLock);
  std::string FSourceFileName ZN_GUARDED_BY(FSettingsLock);
  std::string FCameraHost ZN_GUARDED_BY(FSettingsLock);
  std::atomic<uint16_t> FCameraPort{0};
  std::atomic<uint16_t> FRTSPPort{0};
  std::atomic<uint16_t> FCameraChannel{1};
  std::atomic<uint16_t> FCameraSearchTimeOut{3000};
  std::atomic<uint16_t> FMaxCameraSearchThreadCount{40};
  std::string FUserName ZN_GUARDED_BY(FSettingsLock);
  std::string FUserPassword ZN_GUARDED_BY(FSettingsLock);
  std::atomic<TZNUserAccess> FUserAccess{uaNone};
  bool FWaitThread = false;
  bool FToFile = false;
  // FVideoResolution: TZNVideoSource's.
  TZNQualityType FQuality ZN_GUARDED_BY(FSettingsLock) = qtStandard;
  TZNCamFocus FFocusType ZN_GUARDED_BY(FSettingsLock) = zncfFocusAuto;
  int32_t FFocusDistance ZN_GUARDED_BY(FSettingsLock) = 1;
  TZNVideoMode FVideoMode ZN_GUARDED_BY(FSettingsLock) = vm50HZ;
  int32_t FBrightness ZN_GUARDED_BY(FSettingsLock) = 96;
  std::atomic<TZNJpegIntegrity> FJpegIntegrity{znjiNone};
  int32_t FContrast ZN_GUARDED_BY(FSettingsLock) = 4;
  int32_t FHue ZN_GUARDED_BY(FSettingsLock) = 50;
  int32_t FSaturation ZN_GUARDED_BY(FSettingsLock) = 50;
  int32_t FSharpness ZN_GUARDED_BY(FSettingsLock) = 50;
  int32_t Flip ZN_GUARDED_BY(FSettingsLock) = 0;  // 1 vertical, 2 horizontal
  std::unique_ptr<TZNCamUserCollection> FUsers;
  int32_t FMaxUsers = 0;
  bool FCycleVideoImages = false;
  std::atomic<int32_t> FVideoImageIndex{0};
  std::unique_ptr<vcl::TStringList> FVideoImagesURLs;
  std::atomic<bool> FSearching{false};
  std::atomic<TZNDeviceType> FDeviceType{zndtIPCamera};
  std::atomic<TZNVideoFormat> FVideoFormat{znvfMJPEG};
  TZNVideoFormat FSubVideoFormat = znvfMJPEG;
  std::atomic<bool> FIsControllableCamera{false};
  TZNDirectionArray<bool> FIsCamMoving;
  TZNDirectionArray<bool> FIsCamMoveCmdExecuting;
  TZNDirectionArray<bool> FIsCameraStop;
  TZNDirectionArray<bool> FIsNeedCameraStop;
  std::atomic<uint16_t> FLatency{0};
  std::atomic<bool> FSmoothImage{false};
  std::atomic<TZNProtocolVersion> FProtocolVersion{znpvVer1};
  std::shared_ptr<TZNCustomCameraAnimationCounter> FAniSearchCounter1;
  std::shared_ptr<TZNCustomCameraAnimationCounter> FAniSearchCounter2;
  std::unique_ptr<vcl::TTimer> FTimerMove;             // 100 ms; none at design time
  std::unique_ptr<vcl::TTimer> FTimerSearchAnimation;  // 250 ms; none at design time
  TIsFoscamThread* IsFoscamThread = nullptr;
  TIsPanasonicThread* IsPanasonicThread = nullptr;
  TIsDLinkThread* IsDLinkThread = nullptr;
  TIsAxisThread* IsAxisThread = nullptr;
  TIsCamDevicesThread* IsCamDevicesThread = nullptr;
  TSearchCameraThread* SearchCameraThread = nullptr;
  TZNDesktopMode FDesktopMode = zndmFull;
  int32_t FDesktopZoomPercent = 100;
  std::atomic<TZNRotation> FRotation{znrNone};
  TZNXGstreamer* GST = nullptr;  // GStreamer engine of zndtRTSP and zndtHTTP
  std::unique_ptr<TZNGStreamerProperty> FGStreamerProperty;
  std::unique_ptr<TZNProxyProperty> FProxyProperty;
  std::unique_ptr<TZNFFMpegProperty> FFFMpegProperty;
  int32_t FVideoDeviceIndex = -1;
  TZNMJPEGMedia* MJPEG = nullptr;  // running Motion-JPEG file player
  TZNCamHTTPGetThread* FThreadHTTP = nullptr;
  TZNCamRTSPGetThread* FThreadRTSP = nullptr;
  std::atomic<bool> FResult{false};
  uint32_t LastUpdate = 0;
  TZNGetRegionsEvent FOnGetRegions;
  TZNDataReadDebugEvent F_DebugDataRead ZN_GUARDED_BY(FSettingsLock);
  std::unique_ptr<TZNGlobalMotionDetectorProperties> FMotionDetectorProperties;
  std::atomic<TZNTimeOut> FSearchHTTPTimeOut{zntMedium};
  std::atomic<TZNTimeOut> FSearchRTSPTimeOut{zntMedium};
  std::atomic<TZNTimeOut> FMJPEGTimeOut{zntMedium};
  std::atomic<bool> FLoginPrompt{false};
  TZNXLanguage FLanguage = znxlEnglish;
  int32_t FLastStatus = 0;
  // Not owned; dropped on its free notification. Read by the stream threads when a play starts.
  std::atomic<TZNAudioSource*> FCamSound{nullptr};
  vcl::TMutex FFPSLock;
  TZNFPS _FPS ZN_GUARDED_BY(FFPSLock);
  TZNGetData* FGetDataThread = nullptr;  // owned

  // ---- Own bookkeeping ----
  // Set first in the destructor: completion handlers then only let go of their threads.
  std::atomic<bool> FDestroying{false};
  // The pipeline has been started (it starts once and stays running).
  std::atomic<bool> FPipelineStarted{false};
  // The stream thread or file player that Abort stopped: its end reports success.
  TZNNotOwned<vcl::TObject> FAbortedStreamThread = nullptr;  // compared, never dereferenced
  // The still-image URLs the running HTTP thread reads: a copy taken when it started, left
  // alone until it ended.
  std::unique_ptr<vcl::TStringList> FStreamImageURLs;
};
