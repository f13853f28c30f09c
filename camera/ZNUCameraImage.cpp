// The camera's image settings: flip, resolution, quality, focus, light-frequency mode, the colour
// controls and the bitrate, by device type.
//
// An IP camera gets each value as its make's command on a command thread; its stored values
// follow the camera (the image settings are read back after each successful command, through the
// Do-twins). The desktop and application-frames workers take their values directly. The
// media-file player takes the resolution and the flip (and changes nothing with them but a restart
// of its graph). The GStreamer engine takes no picture settings: a setting it would take is not
// applied.
//
// The stored values are guarded by the settings lock: stream threads read the resolution and
// quality for their URLs, and preparation threads store what they read.

#include <algorithm>
#include <mutex>
#include <string>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "devices/ZNUCustomPlayer.h"
#include "devices/ZNUCustomWebCam.h"
#include "platform/vcl/SysUtils.h"

namespace {

TZNCamProperty ColorControlToCamProperty(TZNColorControlProperty Prop) {
  switch (Prop) {
    case znccpBrightness: return zncp_Brightness;
    case znccpContrast: return zncp_Contrast;
    case znccpSaturation: return zncp_Saturation;
    case znccpHue: return zncp_Hue;
    default: return zncp_Sharpness;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Stored values and their Do-twins
// ---------------------------------------------------------------------------------------------


bool TZNCamera::GetFlipHorizontally() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return (Flip & 2) != 0;
}
bool TZNCamera::GetFlipVertically() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return (Flip & 1) != 0;
}
TZNVideoResolution TZNCamera::GetVideoResolution() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FVideoResolution;
}
TZNQualityType TZNCamera::GetQuality() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FQuality;
}
TZNCamFocus TZNCamera::GetFocusType() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FFocusType;
}
TZNVideoMode TZNCamera::GetVideoMode() const {
  vcl::TMutexGuard lock(FSettingsLock);
  return FVideoMode;
}

void TZNCamera::DoSetVideoResolution(TZNVideoResolution Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FVideoResolution = Value;
}
void TZNCamera::DoSetQuality(TZNQualityType Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FQuality = Value;
}
void TZNCamera::DoSetFocusType(TZNCamFocus Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FFocusType = Value;
}
void TZNCamera::DoSetFocusDistance(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FFocusDistance = Value;
}
void TZNCamera::DoSetVideoMode(TZNVideoMode Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FVideoMode = Value;
}
void TZNCamera::DoSetBrightness(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FBrightness = Value;
}
void TZNCamera::DoSetContrast(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FContrast = Value;
}
void TZNCamera::DoSetHue(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FHue = Value;
}
void TZNCamera::DoSetSaturation(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FSaturation = Value;
}
void TZNCamera::DoSetSharpness(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  FSharpness = Value;
}
void TZNCamera::DoSetFlip(int32_t Value) {
  vcl::TMutexGuard lock(FSettingsLock);
  Flip = Value;
}

// ---------------------------------------------------------------------------------------------
// Getters by device type
// ---------------------------------------------------------------------------------------------

namespace {

// A web camera's colour control; a device that refuses the read gives 0.
int32_t WebCamColor(TZNCustomWebCam* WebCam, TZNColorControlProperty Prop) {
  if (WebCam == nullptr) return 0;
  try {
    return WebCam->GetColorControlProperty(Prop);
  } catch (const std::exception&) {
    return 0;
  }
}

// True when the device took the value.
bool SetWebCamColor(TZNCustomWebCam* WebCam, TZNColorControlProperty Prop, int32_t Value) {
  if (WebCam == nullptr) return false;
  try {
    WebCam->SetColorControlProperty(Prop, Value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int32_t TZNCamera::GetBrightness() const {
  switch (GetDeviceType()) {
    case zndtIPCamera: {
      vcl::TMutexGuard lock(FSettingsLock);
      return FBrightness;
    }
    case zndtDesktop: return Desktop != nullptr ? Desktop->GetBrightness() : 0;
    case zndtWebCamera: return WebCamColor(FWebCam, znccpBrightness);
    case zndtUserData: return UserThread != nullptr ? UserThread->GetBrightness() : 0;
    default: return 0;
  }
}

int32_t TZNCamera::GetContrast() const {
  switch (GetDeviceType()) {
    case zndtIPCamera: {
      vcl::TMutexGuard lock(FSettingsLock);
      return FContrast;
    }
    case zndtDesktop: return Desktop != nullptr ? Desktop->GetContrast() : 0;
    case zndtWebCamera: return WebCamColor(FWebCam, znccpContrast);
    case zndtUserData: return UserThread != nullptr ? UserThread->GetContrast() : 0;
    default: return 0;
  }
}

// A value only an IP camera keeps; 0 for every other source.
int32_t TZNCamera::GetHue() const {
  if (GetDeviceType() != zndtIPCamera) return 0;
  vcl::TMutexGuard lock(FSettingsLock);
  return FHue;
}
int32_t TZNCamera::GetSaturation() const {
  if (GetDeviceType() != zndtIPCamera) return 0;
  vcl::TMutexGuard lock(FSettingsLock);
  return FSaturation;
}
int32_t TZNCamera::GetSharpness() const {
  if (GetDeviceType() != zndtIPCamera) return 0;
  vcl::TMutexGuard lock(FSettingsLock);
  return FSharpness;
}
int32_t TZNCamera::GetFocusDistance() const {
  if (GetDeviceType() != zndtIPCamera) return 0;
  vcl::TMutexGuard lock(FSettingsLock);
  return FFocusDistance;
}

int32_t TZNCamera::GetBitrate() const {
  if (GetDeviceType() != zndtIPCamera || FParameters == nullptr) return 0;
  return FParameters->GetDecoder()->GetBitrate();
}

// ---------------------------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------------------------

namespace {

// The IP camera road of a single setting: with a CameraHost, the make's URL for the value sent as
// a video-property command; Store runs when it was taken, otherwise failure is reported. Without
// a CameraHost nothing happens, or failure is reported when ReportWithoutHost.
template <class StoreFn>
void SetIPCameraProperty(TZNCamera& Camera, TZNCamProperty Property, TZNCamCommand Command, int32_t Value,
                         bool ReportWithoutHost, StoreFn Store) {
  if (Camera.GetCameraHost().empty()) {
    if (ReportWithoutHost) Camera.EndApplyProperties(false);
    return;
  }
  const std::string url = TZNIPCameraAPI::SetPropURL(&Camera, Property, vcl::IntToStr(Value));
  if (!url.empty() && Camera.MultiExecuteVideoProperty(url, Command))
    Store();
  else
    Camera.EndApplyProperties(false);
}

}  // namespace

void TZNCamera::SetBrightness(int32_t Value) {
  switch (GetDeviceType()) {
    case zndtIPCamera:
      SetIPCameraProperty(*this, zncp_Brightness, zncmdBrightness, Value, false, [&] { DoSetBrightness(Value); });
      break;
    case zndtDesktop:
      if (Desktop != nullptr) {
        Desktop->SetBrightness(Value);
        DoSetBrightness(Value);
      }
      break;
    case zndtWebCamera:
      if (SetWebCamColor(FWebCam, znccpBrightness, Value)) DoSetBrightness(Value);
      break;
    case zndtUserData:
      if (UserThread != nullptr) {
        UserThread->SetBrightness(Value);
        DoSetBrightness(Value);
      }
      break;
    default: break;
  }
}

void TZNCamera::SetContrast(int32_t Value) {
  switch (GetDeviceType()) {
    case zndtIPCamera:
      SetIPCameraProperty(*this, zncp_Contrast, zncmdContrast, Value, false, [&] { DoSetContrast(Value); });
      break;
    case zndtDesktop:
      if (Desktop != nullptr) {
        Desktop->SetContrast(Value);
        DoSetContrast(Value);
      }
      break;
    case zndtWebCamera:
      if (SetWebCamColor(FWebCam, znccpContrast, Value)) DoSetContrast(Value);
      break;
    case zndtUserData:
      if (UserThread != nullptr) {
        UserThread->SetContrast(Value);
        DoSetContrast(Value);
      }
      break;
    default: break;
  }
}

void TZNCamera::SetHue(int32_t Value) {
  if (GetDeviceType() == zndtIPCamera)
    SetIPCameraProperty(*this, zncp_Hue, zncmdHue, Value, false, [&] { DoSetHue(Value); });
}

void TZNCamera::SetSaturation(int32_t Value) {
  if (GetDeviceType() == zndtIPCamera)
    SetIPCameraProperty(*this, zncp_Saturation, zncmdSaturation, Value, false, [&] { DoSetSaturation(Value); });
}

void TZNCamera::SetSharpness(int32_t Value) {
  if (GetDeviceType() == zndtIPCamera)
    SetIPCameraProperty(*this, zncp_Sharpness, zncmdSharpness, Value, false, [&] { DoSetSharpness(Value); });
}

void TZNCamera::SetFocusType(TZNCamFocus Value) {
  if (GetDeviceType() != zndtIPCamera) {
    EndApplyProperties(false);
    return;
  }
  SetIPCameraProperty(*this, zncp_FocusType, zncmdFocusType, Value, true, [&] { DoSetFocusType(Value); });
}

void TZNCamera::SetFocusDistance(int32_t Value) {
  // A web camera would hand the value to its device's focus control; without that worker the
  // value is not taken, as for every other source but an IP camera.
  if (GetDeviceType() != zndtIPCamera) {
    EndApplyProperties(false);
    return;
  }
  SetIPCameraProperty(*this, zncp_FocusDist, zncmdFocusDist, Value, true, [&] { DoSetFocusDistance(Value); });
}

void TZNCamera::SetQuality(TZNQualityType) { EndApplyProperties(false); }

void TZNCamera::SetVideoMode(TZNVideoMode Value) {
  if (GetDeviceType() != zndtIPCamera || GetCameraHost().empty()) return;
  const std::string url = TZNIPCameraAPI::SetPropURL(this, zncp_VideoMode, vcl::IntToStr(Value));
  if (!url.empty() && MultiExecute(url, zncmdNone)) DoSetVideoMode(Value);
}

void TZNCamera::SetBitrate(int32_t Value) {
  if (GetDeviceType() == zndtIPCamera && FParameters != nullptr)
    FParameters->GetDecoder()->SetBitrate(std::max(Value, 0));
}

void TZNCamera::SetColorControlProperty(TZNColorControlProperty Prop, int32_t Value) {
  switch (Prop) {
    case znccpBrightness: SetBrightness(Value); break;
    case znccpContrast: SetContrast(Value); break;
    case znccpSaturation: SetSaturation(Value); break;
    case znccpHue: SetHue(Value); break;
    case znccpSharpness: SetSharpness(Value); break;
  }
}

void TZNCamera::SetVideoResolution(TZNVideoResolution Value) {
  if (IsDesigning() || IsLoading()) {
    DoSetVideoResolution(Value);
    return;
  }
  bool applied = false;
  switch (GetDeviceType()) {
    case zndtIPCamera:
      if (GetCameraHost().empty()) {
        applied = true;
      } else {
        const std::string url = TZNIPCameraAPI::SetPropURL(this, zncp_VideoResolution, vcl::IntToStr(Value));
        applied = !url.empty() && MultiExecuteVideoProperty(url, zncmdVideoResolution);
      }
      break;
    case zndtDesktop:
      if (Desktop != nullptr) Desktop->SetVideoResolution(Value);
      applied = true;
      break;
    case zndtWebCamera:
      if (FWebCam != nullptr) FWebCam->SetVideoResolution(Value);
      applied = true;
      break;
    case zndtUserData:
      if (UserThread != nullptr) UserThread->SetVideoResolution(Value);
      applied = true;
      break;
    case zndtFile:
      if (Player != nullptr) Player->SetVideoResolution(Value);
      applied = true;
      break;
    default: break;  // RTSP and HTTP sources; a web camera without its worker
  }
  if (applied)
    DoSetVideoResolution(Value);
  else
    EndApplyProperties(false);
}

void TZNCamera::SetFlipHorizontally(bool Value) { SetFlipHorizontallyFlipVertically(Value, GetFlipVertically()); }
void TZNCamera::SetFlipVertically(bool Value) { SetFlipHorizontallyFlipVertically(GetFlipHorizontally(), Value); }

void TZNCamera::SetFlipHorizontallyFlipVertically(bool Horizontally, bool Vertically) {
  int32_t bits;
  {
    vcl::TMutexGuard lock(FSettingsLock);
    bits = Flip;
  }
  bits = Horizontally ? (bits | 2) : (bits & ~2);
  bits = Vertically ? (bits | 1) : (bits & ~1);
  bool applied = false;
  switch (GetDeviceType()) {
    case zndtIPCamera: {
      std::string response;
      applied = TZNIPCameraAPI::CallMethod(this, zncm_Flip, vcl::IntToStr(bits), response);
      break;
    }
    case zndtDesktop:
      if (Desktop != nullptr) Desktop->SetFlipHorizontallyFlipVertically(Horizontally, Vertically);
      applied = true;
      break;
    case zndtFile:
      if (Player != nullptr) Player->SetFlipHorizontallyFlipVertically(Horizontally, Vertically);
      applied = true;
      break;
    case zndtUserData:
      if (UserThread != nullptr) {
        UserThread->SetFlipHorizontallyFlipVertically(Horizontally, Vertically);
        applied = true;
      }
      break;
    default: break;  // a web camera; RTSP and HTTP sources without an engine
  }
  if (applied)
    DoSetFlip(bits);
  else
    EndApplyProperties(false);
}

// ---------------------------------------------------------------------------------------------
// Colour-control ranges and resets
// ---------------------------------------------------------------------------------------------

bool TZNCamera::GetColorControlPropertyRange(TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                             int32_t& Default, int32_t& Step) {
  Min = 0;
  Max = 0;
  Default = 0;
  Step = 1;
  switch (GetDeviceType()) {
    case zndtIPCamera:
      if (GetCameraHost().empty() || !GetAccessibleCamProperties().Contains(ColorControlToCamProperty(Prop)))
        return false;
      return TZNIPCameraAPI::GetColorControlPropertyRange(this, Prop, Min, Max, Default, Step);
    case zndtDesktop:
      // The desktop's own scale, filled for the caller's controls; it has no range to reset to.
      if (Prop == znccpBrightness || Prop == znccpContrast) {
        Max = 255;
        Default = 128;
      }
      return false;
    default: return false;  // a web camera would answer its device's range
  }
}

bool TZNCamera::ResetColorControlProperty(TZNColorControlProperty Prop) {
  int32_t min = 0, max = 0, def = 0, step = 1;
  if (!GetColorControlPropertyRange(Prop, min, max, def, step)) return false;
  SetColorControlProperty(Prop, def);
  return true;
}

bool TZNCamera::ResetImageSetting() {
  if (GetDeviceType() == zndtIPCamera && CallIPCameraMethod(zncm_ResetImageSettings, std::string())) return true;
  bool any = false;
  for (TZNColorControlProperty p : {znccpBrightness, znccpContrast, znccpSaturation, znccpHue, znccpSharpness})
    any = ResetColorControlProperty(p) || any;
  return any;
}
