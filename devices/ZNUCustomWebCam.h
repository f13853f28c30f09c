#pragma once
// The web camera worker base: the worker thread that stands for one local web camera, and the
// interface through which the camera drives it (device list, capture modes, resolution and frame
// rate, start and stop, and the property interface over the camera's controls and image
// adjustments). On top of the property interface it maps the camera's colour controls, focus
// distance, pan/tilt movement and home, the test whether a movement is possible, and the reset of
// the colour controls. A one-place command mailbox hands starting and stopping to the worker's own
// thread. Its numbered errors are 1001 to 1019.

#include <cstdint>
#include <functional>
#include <string>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Set.h"
#include "platform/vcl/Strings.h"

enum TZNWebCamProperty : uint8_t {
  znwcpPan, znwcpTilt, znwcpRoll, znwcpZoom, znwcpExposure, znwcpIris, znwcpFocus,
  znwcpBrightness, znwcpContrast, znwcpHue, znwcpSaturation, znwcpSharpness, znwcpGamma,
  znwcpColorEnable, znwcpWhiteBalance, znwcpBacklightCompensation, znwcpGain
};
constexpr int32_t cZNWebCamPropertyCount = 17;
using TZNWebCamProperties = vcl::TSet<TZNWebCamProperty, cZNWebCamPropertyCount>;

// The set as an integer (bit n: the property of value n) and back.
uint32_t ZNWebCamPropertiesToInt(const TZNWebCamProperties& Set);
TZNWebCamProperties ZNWebCamPropertiesFromInt(uint32_t Bits);

enum TZNWebCamInternalCommand : uint8_t { znwcicNone, znwcicStart, znwcicStop };

// The colour control's web camera property: True for brightness, contrast, saturation, hue and
// sharpness.
bool ConvertColorControlToWebCamProperty(TZNColorControlProperty Prop, TZNWebCamProperty& WebCamProp);
// Pan (DX) and tilt (DY) steps of a movement: left (-1, 0), up (0, +1), ..., others (0, 0).
void MovementToDelta(TZNCamMovementEx Movement, int32_t& DX, int32_t& DY);
// The format text of web camera error n (1 to 19); "" for other codes.
std::string ZNWebCamErrorText(int32_t Code);

class TZNCustomWebCam : public TZNBaseThreadDeviceVideoStreamSource {
 public:
  // Created suspended; Owner (the camera) receives its errors. The concrete worker makes the wake
  // event.
  explicit TZNCustomWebCam(vcl::TObject* Owner);
  ~TZNCustomWebCam() override;

  // ---- Errors ----
  std::string GetErrorCodeString(int32_t Code) override;
  int32_t GetErrorCodeBaseValue() override { return 1000; }

  // ---- Devices and modes (the concrete camera's; the base raises EAbstractError) ----
  virtual int32_t GetVideoDeviceCount();
  virtual std::string GetVideoDeviceList(int32_t Index);
  virtual std::string GetVideoDeviceIdList(int32_t Index);
  virtual void SetVideoDeviceIndex(int32_t Index);
  int32_t GetVideoDeviceIndex() const { return FVideoDeviceIndex.load(); }
  virtual void SetColorControlProperty(TZNColorControlProperty Prop, int32_t Value);
  virtual int32_t GetColorControlProperty(TZNColorControlProperty Prop);
  virtual bool GetFlipHorizontally();
  virtual bool GetFlipVertically();
  virtual void SetFlipHorizontally(bool Value);
  virtual void SetFlipVertically(bool Value);
  virtual void SetVideoResolution(TZNVideoResolution Value);
  TZNVideoResolution GetVideoResolution() const { return FVideoResolution; }
  virtual void SetQuality(TZNQualityType Value);
  virtual void SetFocusType(TZNCamFocus Value);
  virtual int32_t GetFocusDistance();
  virtual void SetFocusDistance(int32_t Value);
  virtual void SetVideoMode(TZNVideoMode Value);
  virtual void SetFramePerSec(const double& Value);
  double GetFramePerSec() const { return FFramePerSec; }
  virtual TZNWebCamProperties GetAvailableProperties();
  virtual void CreateVideoDeviceList();
  virtual void DestroyVideoDevice();
  virtual void SetVideoDevice(int32_t Index);
  virtual bool IsVideoPlaying();
  virtual void PlayVideoStream();
  virtual void GetVideoProperty();
  virtual void FillVideoDeviceList(vcl::TStrings* List);
  virtual bool SetFlipHorizontallyFlipVertically(bool H, bool V);
  virtual int32_t GetCamVideoModeCount();
  virtual int32_t GetCamVideoModeIndex();
  virtual bool GetCamCurrentVideoMode(TZNCamVideoMode& Mode);
  virtual bool SetCamVideoMode(int32_t Index);
  virtual bool GetCamVideoMode(int32_t Index, TZNCamVideoMode& Mode);
  virtual void Stop();

  // ---- Property interface (the base reports no property) ----
  virtual int32_t GetPropertyValue(TZNWebCamProperty Prop);
  virtual void SetPropertyValue(TZNWebCamProperty Prop, int32_t Value);
  virtual bool GetPropertyAutoMode(TZNWebCamProperty Prop);
  virtual void SetPropertyAutoMode(TZNWebCamProperty Prop, bool Value);
  // Flags: 1 automatic possible, 2 manual possible.
  virtual void GetPropertyRange(TZNWebCamProperty Prop, int32_t& MinValue, int32_t& MaxValue, int32_t& Step,
                                int32_t& Flags);
  virtual int32_t GetPropertyDefaultValue(TZNWebCamProperty Prop);
  // Steps pan and tilt (flips applied); home sets both to their defaults. True also at a limit.
  virtual bool Move(TZNCamMovementEx Movement);
  virtual bool CanMove(TZNCamMovementEx Movement);
  // Brightness, contrast, saturation, hue, sharpness to their defaults (and to automatic where
  // both modes exist).
  virtual void ResetColorControlProperties();

  // ---- The command mailbox ----
  // Under the command lock: BeginOperation(camera, zndoOpen), command Start, wake, FStarting.
  void RunVideo();
  // Under the command lock: OnStoppingDevice, BeginOperation(camera, zndoClose), command Stop, wake.
  void StopVideo();
  void LockInternalCommand() ZN_NO_THREAD_SAFETY_ANALYSIS { FInternalCommandCriticalSection.SafeEnter(); }
  void UnlockInternalCommand() ZN_NO_THREAD_SAFETY_ANALYSIS { FInternalCommandCriticalSection.Release(); }
  TZNWebCamInternalCommand GetInternalCommand();
  bool IsStarting() const { return FStarting.load(); }

  TZNDeviceOperationEvent FBeginOperation;
  TZNDeviceOperationEvent FDoneOperation;
  vcl::TNotifyEvent OnStoppingDevice;
  vcl::TNotifyEvent OnStopDevice;

 protected:
  // The worker's loop: waits on the wake event (at most 1000 ms), carries out the command under
  // the command lock, until terminated.
  void RunCommandLoop();
  void SetInternalCommand(TZNWebCamInternalCommand Command);
  // current + Step * Delta clamped to the range; set only when it differs.
  void StepProperty(TZNWebCamProperty Prop, int32_t Delta);
  bool CanStepProperty(TZNWebCamProperty Prop, int32_t Delta);
  // The pan and tilt steps of a movement with the flips applied; False for a patrol or when an
  // axis it needs is not available.
  bool StepsOf(TZNCamMovementEx Movement, const TZNWebCamProperties& Available, int32_t& DX, int32_t& DY);
  bool Available(TZNWebCamProperty Prop) { return GetAvailableProperties().Contains(Prop); }

  std::atomic<int32_t> FVideoDeviceIndex{0};
  TZNCamFocus FFocusType = zncfFocusAuto;
  TZNVideoMode FVideoMode = vm50HZ;
  std::string FAlias;
  TZNVideoResolution FVideoResolution = znDefault;
  std::atomic<bool> FAborting{false};
  std::atomic<bool> FStarting{false};
  double FFramePerSec = 25.0;

 private:
  TZNCriticalSection FInternalCommandCriticalSection;
  TZNWebCamInternalCommand FInternalCommand ZN_GUARDED_BY(FInternalCommandCriticalSection) = znwcicNone;
};
