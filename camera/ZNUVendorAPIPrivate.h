#pragma once
// Helpers shared by the vendor interfaces (Panasonic, D-Link, Axis, Mobotix, and the Foscam ones
// for their camera values and property sets); not for use outside them.

#include <cstdint>
#include <functional>
#include <string>

#include "camera/ZNUCamera.h"
#include "camera/ZNUVendorCamera.h"
#include "core/ZNUType.h"

namespace znvendor {

// A value as one URL component (user names, passwords, aliases, property values).
std::string Enc(const std::string& S);

// "http://" [user ":" password "@"] host [":" port unless 0 or 80] "/" Path ["?" Params]. The
// credentials are encoded for the user information; Params is the command's own query, with its
// values already encoded.
std::string CGIURL(const std::string& Host, uint16_t Port, const std::string& User, const std::string& Password,
                   const std::string& Path, const std::string& Params);
// CGIURL with the camera's host, port and credentials.
std::string CameraCGIURL(IZNCamera* Camera, const std::string& Path, const std::string& Params);
// "rtsp://" [user ":" password "@"] host [":" RTSPPort unless 0] Path, from the camera.
std::string CameraRTSPURL(IZNCamera* Camera, const std::string& Path);

// A decimal integer (blanks around it allowed, optional sign) within the 32-bit range; False for
// anything else.
bool ParseInt(const std::string& Text, int32_t& Value);

// Replies made of lines "key<Sep>value" (Sep "=" or ":"). A line matches Name when its key, without
// the blanks around it and without regard to ASCII case, is Name or ends in "." Name (so
// "Firmware.Version" finds "root.Properties.Firmware.Version"); the first matching line counts.
// Its value runs from the first Sep to the line's end, without the carriage return and the blanks
// around it; a value of two characters or more in single or double quotes loses them.
bool LineHas(const std::string& Text, const std::string& Name, char Sep);
std::string LineGet(const std::string& Text, const std::string& Name, char Sep, const std::string& Default = "");

// The image properties as the camera has them (or the component's defaults).
TZNVideoResolution VideoResolution(IZNCamera* Camera);
TZNQualityType Quality(IZNCamera* Camera);
int32_t FramePerSecInt(IZNCamera* Camera);

// Runs Store on the main thread (at once when called there; a worker waits until it ran), with
// one level of the camera's command lock held, so that what it stores sends nothing.
void StoreOnMain(IZNCamera* Camera, const std::function<void()>& Store);

// The store-only image properties of a preparation (only those given, in this order).
struct TImageDefaults {
  TZNVideoResolution Resolution = znDefault;
  TZNQualityType Quality = qtStandard;
  TZNCamFocus Focus = zncfFocusAuto;
  int32_t FocusDistance = 1;
  TZNVideoMode VideoMode = vm50HZ;
  int32_t Flip = 0;
  // -1: left as it is.
  int32_t Brightness = -1;
  int32_t Contrast = -1;
  int32_t Saturation = -1;
  int32_t Sharpness = -1;
  int32_t Hue = -1;
};
// Stores them (inside StoreOnMain).
void StoreImageDefaults(IZNCamera* Camera, const TImageDefaults& Defaults);
// Empties the camera's user list without telling the camera.
void ClearUsers(IZNCamera* Camera);

// A set of properties from First to Last (inclusive).
TZNCamProperties PropertyRange(TZNCamProperty First, TZNCamProperty Last);

// The colour ranges of a make that only sets the brightness: Lo to Hi, Def by default, step 1; any
// other property has none (0, 0, 0, step 1) and gives False.
bool BrightnessOnlyRange(TZNColorControlProperty Prop, int32_t Lo, int32_t Hi, int32_t Def, int32_t& Min,
                         int32_t& Max, int32_t& Default, int32_t& Step);

// The method routine of a make that has no methods: no result, False for every method.
bool NoMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res);

}  // namespace znvendor
