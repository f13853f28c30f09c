#pragma once
// The HTTP interface of Mobotix network cameras: the fast Motion-JPEG stream, pan/tilt moves
// through the camera's click control (relative steps of 20), and brightness through its
// image-control section. Several of its parameters are bare words without "=" ("moverel",
// "read&section=imagecontrol&brightness"). The camera has no RTSP stream.
//
// Request URLs are "http://" [user ":" password "@"] host [":" port unless 0 or 80] "/" path
// ["?" parameters]; the credentials and every inserted value are percent-encoded as components.
// The interface registers itself with the dispatcher (TZNIPCameraAPI) for zncatMobotix. Nothing
// here raises.

#include <atomic>
#include <cstdint>
#include <string>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "core/ZNUType.h"

class TZNMobotixAPI {
 public:
  TZNMobotixAPI() = delete;

  static std::string DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                              const std::string& Password, const std::string& Path, const std::string& Params);
  static std::string GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params);

  // The stream URL without a frame rate, from host, port and credentials (for identification).
  static std::string DoGetMJpegURL(const std::string& Host, uint16_t Port, const std::string& Password,
                                   const std::string& User);
  static std::string GetMJpegURL(IZNCamera* Camera);

  static TZNCamProperties GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamAPIGetFunction GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);

  // The brightness of a reply that begins with "brightness=": the rest up to the first blank or
  // line end, a number of 0 or more. False (Brightness 0) for any other reply.
  static bool ParseImageSettings(const std::string& Reply, int32_t& Brightness);
  // Reads the brightness and stores it (0 when the reply gave none); True when it gave one.
  static bool GetImageSettings(IZNCamera* Camera, bool& Aborted);
  static std::string SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value);

  // The move parameters of a movement ("center", "moveauto&h=10", "moverel&x=-20&y=20", ...).
  static std::string DoGetMoveURL(TZNCamMovementEx Movement);
  static std::string GetMoveURL(IZNCamera* Camera, TZNCamMovementEx Movement);
  static void GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2);
  // The patrols' stops; "" for every other movement (the camera repeats a relative move while a
  // direction is held).
  static std::string GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement);
  // Brightness -10 to 10 (0, step 1); every other control False with the outputs untouched.
  static bool GetColorControlPropertyRange(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min,
                                           int32_t& Max, int32_t& Default, int32_t& Step);

  // The preparation: the brightness, then the image properties a Mobotix camera starts with,
  // stored without requests. True when it ran to its end unaborted and the camera answered.
  static bool Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted);
};
