// The web camera worker base.

#include "devices/ZNUCustomWebCam.h"

#include <algorithm>

#include "platform/vcl/SysUtils.h"

namespace {

// Being noreturn, it lets the stubs below that have a result type do without a return statement.
[[noreturn]] void Abstract() { throw vcl::EAbstractError("Abstract Error"); }

// The texts of errors 1 to 19, as the camera's error event receives them.
constexpr const char* kErrorTexts[] = {
    "Unable to get camera control interface",
    "Unable toget video properties control interface",
    "Unable to creata a DirectShow renderer",
    "Unable to link a DirectShow video source with a renderer",
    "Unable to add a renderer to DirectShow filter graph",
    "Unable to set video format for sample grabber",
    "Error when attempting to set video mode",
    "Unable to set video mode",
    "Unable to get stream config",
    "Unable to get a count of available stream formats",
    "Unable to get stream format",
    "Unable to start a video playback",
    "Unable to stop a video playback",
    "A video frame of unsupported format (%s) received",
    "Error when decoding video frame %s",
    "Unable to get media type for video frame %s",
    "Unable to enter critical section",
    "Unable to get bitmap header for video frame %s",
    "Unable to get bitmap for video frame; %s",
};

}  // namespace

// Each property takes the bit of its enum ordinal: a set holding ordinals 0 and 2 gives 1 + 4 = 5.
// Reordering the enum therefore changes the meaning of a mask, and the ordinals have to stay below
// 32.
uint32_t ZNWebCamPropertiesToInt(const TZNWebCamProperties& Set) {
  uint32_t bits = 0;
  for (int32_t p = 0; p < cZNWebCamPropertyCount; ++p)
    if (Set.Contains(static_cast<TZNWebCamProperty>(p))) bits |= 1u << p;
  return bits;
}

// Inverse of ZNWebCamPropertiesToInt. Bits at or above cZNWebCamPropertyCount are ignored, so an
// unknown bit never becomes a set member.
TZNWebCamProperties ZNWebCamPropertiesFromInt(uint32_t Bits) {
  TZNWebCamProperties set;
  for (int32_t p = 0; p < cZNWebCamPropertyCount; ++p)
    if (Bits & (1u << p)) set.Include(static_cast<TZNWebCamProperty>(p));
  return set;
}

// On False WebCamProp is left untouched. The callers here pass an uninitialised variable, so they
// must test the result before they read it.
bool ConvertColorControlToWebCamProperty(TZNColorControlProperty Prop, TZNWebCamProperty& WebCamProp) {
  switch (Prop) {
    case znccpBrightness: WebCamProp = znwcpBrightness; return true;
    case znccpContrast: WebCamProp = znwcpContrast; return true;
    case znccpSaturation: WebCamProp = znwcpSaturation; return true;
    case znccpHue: WebCamProp = znwcpHue; return true;
    case znccpSharpness: WebCamProp = znwcpSharpness; return true;
  }
  return false;
}

// Right and up count as +1, left and down as −1. A movement without a direction, such as zndHome,
// leaves both at 0.
void MovementToDelta(TZNCamMovementEx Movement, int32_t& DX, int32_t& DY) {
  DX = 0;
  DY = 0;
  switch (Movement) {
    case zndLeft: DX = -1; break;
    case zndUp: DY = 1; break;
    case zndRight: DX = 1; break;
    case zndDown: DY = -1; break;
    case zndUpLeft: DX = -1, DY = 1; break;
    case zndUpRight: DX = 1, DY = 1; break;
    case zndDownLeft: DX = -1, DY = -1; break;
    case zndDownRight: DX = 1, DY = -1; break;
    default: break;
  }
}

std::string ZNWebCamErrorText(int32_t Code) {
  // The table starts at code 1, so 19 reads entry 18. Texts with %s are returned as they stand,
  // with the placeholder unfilled.
  if (Code < 1 || Code > static_cast<int32_t>(std::size(kErrorTexts))) return {};
  return kErrorTexts[Code - 1];
}

TZNCustomWebCam::TZNCustomWebCam(vcl::TObject* Owner) : TZNBaseThreadDeviceVideoStreamSource(true, Owner) {}

TZNCustomWebCam::~TZNCustomWebCam() {
  FOnVideoStart = nullptr;
  FOnStartVideoStream = nullptr;
  FOnEndVideoStream = nullptr;
}

std::string TZNCustomWebCam::GetErrorCodeString(int32_t Code) { return ZNWebCamErrorText(Code); }

// The device operations from here to Stop have to be overridden by a class that drives a real
// camera; reaching one of these versions raises EAbstractError.
int32_t TZNCustomWebCam::GetVideoDeviceCount() { Abstract(); }
std::string TZNCustomWebCam::GetVideoDeviceList(int32_t) { Abstract(); }
std::string TZNCustomWebCam::GetVideoDeviceIdList(int32_t) { Abstract(); }
void TZNCustomWebCam::SetVideoDeviceIndex(int32_t) { Abstract(); }
bool TZNCustomWebCam::GetFlipHorizontally() { Abstract(); }
bool TZNCustomWebCam::GetFlipVertically() { Abstract(); }
void TZNCustomWebCam::SetFlipHorizontally(bool) { Abstract(); }
void TZNCustomWebCam::SetFlipVertically(bool) { Abstract(); }
void TZNCustomWebCam::SetVideoResolution(TZNVideoResolution) { Abstract(); }
void TZNCustomWebCam::SetQuality(TZNQualityType) { Abstract(); }
void TZNCustomWebCam::SetFocusType(TZNCamFocus) { Abstract(); }
void TZNCustomWebCam::SetVideoMode(TZNVideoMode) { Abstract(); }
void TZNCustomWebCam::SetFramePerSec(const double&) { Abstract(); }
void TZNCustomWebCam::CreateVideoDeviceList() { Abstract(); }
void TZNCustomWebCam::DestroyVideoDevice() { Abstract(); }
void TZNCustomWebCam::SetVideoDevice(int32_t) { Abstract(); }
bool TZNCustomWebCam::IsVideoPlaying() { Abstract(); }
void TZNCustomWebCam::PlayVideoStream() { Abstract(); }
void TZNCustomWebCam::GetVideoProperty() { Abstract(); }
void TZNCustomWebCam::FillVideoDeviceList(vcl::TStrings*) { Abstract(); }
bool TZNCustomWebCam::SetFlipHorizontallyFlipVertically(bool, bool) { Abstract(); }
int32_t TZNCustomWebCam::GetCamVideoModeCount() { Abstract(); }
int32_t TZNCustomWebCam::GetCamVideoModeIndex() { Abstract(); }
bool TZNCustomWebCam::GetCamCurrentVideoMode(TZNCamVideoMode&) { Abstract(); }
bool TZNCustomWebCam::SetCamVideoMode(int32_t) { Abstract(); }
bool TZNCustomWebCam::GetCamVideoMode(int32_t, TZNCamVideoMode&) { Abstract(); }
void TZNCustomWebCam::Stop() { Abstract(); }

// Unlike the operations above, the property access has neutral defaults: a camera without
// adjustable properties reports an empty set, and the callers that check availability then do
// nothing.
TZNWebCamProperties TZNCustomWebCam::GetAvailableProperties() { return {}; }
int32_t TZNCustomWebCam::GetPropertyValue(TZNWebCamProperty) { return 0; }
void TZNCustomWebCam::SetPropertyValue(TZNWebCamProperty, int32_t) {}
bool TZNCustomWebCam::GetPropertyAutoMode(TZNWebCamProperty) { return false; }
void TZNCustomWebCam::SetPropertyAutoMode(TZNWebCamProperty, bool) {}
void TZNCustomWebCam::GetPropertyRange(TZNWebCamProperty, int32_t& MinValue, int32_t& MaxValue, int32_t& Step,
                                       int32_t& Flags) {
  // An empty range with a step of 1: together with the default value of 0, StepProperty clamps its
  // result back to 0 and writes nothing.
  MinValue = 0;
  MaxValue = 0;
  Step = 1;
  Flags = 0;
}
int32_t TZNCustomWebCam::GetPropertyDefaultValue(TZNWebCamProperty) { return 0; }

void TZNCustomWebCam::SetColorControlProperty(TZNColorControlProperty Prop, int32_t Value) {
  TZNWebCamProperty p;
  // The order of the test matters: p has a value only once the conversion has succeeded. A value
  // for an unavailable property is dropped silently.
  if (ConvertColorControlToWebCamProperty(Prop, p) && Available(p)) SetPropertyValue(p, Value);
}

int32_t TZNCustomWebCam::GetColorControlProperty(TZNColorControlProperty Prop) {
  TZNWebCamProperty p;
  if (ConvertColorControlToWebCamProperty(Prop, p) && Available(p)) return GetPropertyValue(p);
  // An unavailable property also reads 0, so a caller cannot tell it from a real value of 0.
  return 0;
}

int32_t TZNCustomWebCam::GetFocusDistance() { return Available(znwcpFocus) ? GetPropertyValue(znwcpFocus) : 0; }

void TZNCustomWebCam::SetFocusDistance(int32_t Value) {
  if (Available(znwcpFocus)) SetPropertyValue(znwcpFocus, Value);
}

// Moves a property by Delta device steps and stops at the ends of its range. Availability is not
// checked here; StepsOf does that for Move.
void TZNCustomWebCam::StepProperty(TZNWebCamProperty Prop, int32_t Delta) {
  if (Delta == 0) return;
  const int32_t current = GetPropertyValue(Prop);
  int32_t minValue, maxValue, step, flags;
  GetPropertyRange(Prop, minValue, maxValue, step, flags);
  // Computed in 64 bits so that a large step or Delta cannot overflow before the clamping. With
  // current 95, step 10, Delta 1 and maximum 100, next becomes 105 and is then cut to 100.
  int64_t next = static_cast<int64_t>(current) + static_cast<int64_t>(step) * Delta;
  if (next < minValue) next = minValue;
  if (next > maxValue) next = maxValue;
  // At a limit the clamped value equals the current one, and the device is not written to.
  if (next != current) SetPropertyValue(Prop, static_cast<int32_t>(next));
}

bool TZNCustomWebCam::CanStepProperty(TZNWebCamProperty Prop, int32_t Delta) {
  if (Delta == 0) return false;
  const int32_t current = GetPropertyValue(Prop);
  int32_t minValue, maxValue, step, flags;
  GetPropertyRange(Prop, minValue, maxValue, step, flags);
  // Only the limit counts, not a whole step: at 95 of 100 with step 10 the answer is True,
  // matching StepProperty, which would go on to 100.
  return Delta > 0 ? current < maxValue : current > minValue;
}

// Turns a movement into signed pan and tilt steps for Move and CanMove. It fails for the patrol
// movements, which are no single step, and when a needed axis is missing. After a refused patrol
// DX and DY are unset, so callers must not use them.
bool TZNCustomWebCam::StepsOf(TZNCamMovementEx Movement, const TZNWebCamProperties& Available, int32_t& DX,
                              int32_t& DY) {
  if (Movement == zndHPatrol || Movement == zndVPatrol) return false;
  MovementToDelta(Movement, DX, DY);
  if ((DX != 0 && !Available.Contains(znwcpPan)) || (DY != 0 && !Available.Contains(znwcpTilt))) return false;
  // A mirrored picture reverses the direction the viewer sees, so the step changes sign:
  // zndUpRight gives 1, 1 and with a horizontal flip −1, 1. The limits are checked after this,
  // against the real direction of travel.
  if (GetFlipHorizontally()) DX = -DX;
  if (GetFlipVertically()) DY = -DY;
  return true;
}

// True means that the needed axes exist, not that the camera moved: an axis already at its limit
// stays where it is.
bool TZNCustomWebCam::Move(TZNCamMovementEx Movement) {
  const TZNWebCamProperties available = GetAvailableProperties();
  if (Movement == zndHome) {
    bool set = false;
    // Home needs just one of the two axes; each one present goes to its own default.
    for (TZNWebCamProperty p : {znwcpPan, znwcpTilt})
      if (available.Contains(p)) {
        SetPropertyValue(p, GetPropertyDefaultValue(p));
        set = true;
      }
    return set;
  }
  int32_t dx, dy;
  if (!StepsOf(Movement, available, dx, dy)) return false;
  StepProperty(znwcpPan, dx);
  StepProperty(znwcpTilt, dy);
  return true;
}

bool TZNCustomWebCam::CanMove(TZNCamMovementEx Movement) {
  const TZNWebCamProperties available = GetAvailableProperties();
  if (Movement == zndHome) return available.Contains(znwcpPan) || available.Contains(znwcpTilt);
  int32_t dx, dy;
  if (!StepsOf(Movement, available, dx, dy)) return false;
  // A diagonal needs room on both axes: with pan at its maximum, zndUpRight is refused here,
  // although Move would still step the tilt.
  if (dx != 0 && dy != 0) return CanStepProperty(znwcpPan, dx) && CanStepProperty(znwcpTilt, dy);
  if (dx != 0) return CanStepProperty(znwcpPan, dx);
  if (dy != 0) return CanStepProperty(znwcpTilt, dy);
  return false;
}

void TZNCustomWebCam::ResetColorControlProperties() {
  const TZNWebCamProperties available = GetAvailableProperties();
  for (TZNWebCamProperty p : {znwcpBrightness, znwcpContrast, znwcpSaturation, znwcpHue, znwcpSharpness}) {
    if (!available.Contains(p)) continue;
    // The default is written first; automatic mode follows only where the reported flags are
    // exactly 3.
    SetPropertyValue(p, GetPropertyDefaultValue(p));
    int32_t minValue, maxValue, step, flags;
    GetPropertyRange(p, minValue, maxValue, step, flags);
    if (flags == 3) SetPropertyAutoMode(p, true);
  }
}

// ---- The command mailbox ----

TZNWebCamInternalCommand TZNCustomWebCam::GetInternalCommand() {
  TZNSafeLock lock(FInternalCommandCriticalSection);
  return FInternalCommand;
}

// Stores the command without signalling the event, so a running loop notices it when its current
// wait ends, at the latest after the timeout.
void TZNCustomWebCam::SetInternalCommand(TZNWebCamInternalCommand Command) {
  TZNSafeLock lock(FInternalCommandCriticalSection);
  FInternalCommand = Command;
}

void TZNCustomWebCam::RunVideo() {
  TZNSafeLock lock(FInternalCommandCriticalSection);
  if (GetZNCamera() != nullptr && FBeginOperation) FBeginOperation(GetZNCamera(), zndoOpen);
  // The mailbox holds a single command: a stop requested before the thread has taken the start
  // replaces it.
  FInternalCommand = znwcicStart;
  SetWakeEvent();
  // Set after the wake-up, yet still under the lock, so the command loop cannot clear it before it
  // has been set.
  FStarting = true;
}

void TZNCustomWebCam::StopVideo() {
  TZNSafeLock lock(FInternalCommandCriticalSection);
  // Runs on the caller's thread before the command is stored; its counterpart OnStopDevice runs on
  // the worker once Stop has returned.
  if (OnStoppingDevice) OnStoppingDevice(this);
  if (GetZNCamera() != nullptr && FBeginOperation) FBeginOperation(GetZNCamera(), zndoClose);
  FInternalCommand = znwcicStop;
  SetWakeEvent();
}

void TZNCustomWebCam::RunCommandLoop() {
  IsState = zntsRun;
  SetName();
  while (!Terminated()) {
    if (Event == nullptr) break;
    // The result is not tested: after a timeout the loop goes on as well, so termination and the
    // mailbox are looked at about once a second even without a signal.
    Event->WaitFor(1000);
    if (Terminated()) break;
    // Held to the end of the pass, through the play or stop and the done events, which keeps other
    // users of the mailbox out until the command is finished.
    TZNSafeLock lock(FInternalCommandCriticalSection);
    switch (FInternalCommand) {
      case znwcicStart:
        PlayVideoStream();
        // The command and FStarting are settled before the done event, so its handler meets the
        // finished state.
        FInternalCommand = znwcicNone;
        FStarting = false;
        if (FDoneOperation) FDoneOperation(GetZNCamera(), zndoOpen);
        break;
      case znwcicStop:
        Stop();
        FInternalCommand = znwcicNone;
        if (OnStopDevice) OnStopDevice(this);
        if (FDoneOperation) FDoneOperation(GetZNCamera(), zndoClose);
        break;
      case znwcicNone: break;
    }
    // Still under the lock: RunVideo and StopVideo store and signal under the same lock, so this
    // reset cannot wipe out the wake-up of a command not yet handled.
    Event->ResetEvent();
  }
  // Drops a command that arrived too late to be carried out. The lock of the last pass has been
  // released by now, as SetInternalCommand takes it itself.
  SetInternalCommand(znwcicNone);
  IsState = zntsFinish;
}
