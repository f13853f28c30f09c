#pragma once
// The HTTP interface of Panasonic network cameras: their "nph" CGI programs for the Motion-JPEG
// stream, pan/tilt moves, brightness and focus, the camera title and a restart. Replies are lines
// of key:value.
//
// Request URLs are "http://" [user ":" password "@"] host [":" port unless 0 or 80] "/" program
// ["?" parameters]; the credentials and every inserted value are percent-encoded as components, so
// no value can end its parameter or move the host. The interface registers itself with the
// dispatcher (TZNIPCameraAPI) for zncatPanasonic. Nothing here raises: a reply that does not parse
// gives False and stores nothing.

#include <atomic>
#include <cstdint>
#include <string>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "core/ZNUType.h"

class TZNPanasonicAPI {
 public:
  TZNPanasonicAPI() = delete;

  // The request URL of a program from the given host, port and credentials.
  static std::string DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                              const std::string& Password, const std::string& Path, const std::string& Params);
  // DoGetCGI with the camera's host, port and credentials.
  static std::string GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params);

  // "1" for an administrator, else "0".
  static std::string Kind(IZNCamera* Camera);
  // The level code of a value (its low byte): 0 "5", 1 "4", 2 "6"; "" for any other value and for
  // a text that is not a number.
  static std::string LevelCode(const std::string& Value);
  // The picture size of a stream request ("192x144", "320x240", "640x480"; larger resolutions
  // "640x480"; znDefault "") and of a move request (the same, but "" from zn1024_768 up).
  static std::string StreamSize(TZNVideoResolution Resolution);
  static std::string MoveSize(TZNVideoResolution Resolution);
  // "Motion", "Clarity" or "Standard".
  static std::string QualityName(TZNQualityType Quality);

  static TZNCamProperties GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamAPIGetFunction GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);

  // The brightness of a "Get?Func=Bright" reply ("Data"); False when it has none or it is not a
  // number.
  static bool ParseImageSettings(const std::string& Reply, int32_t& Brightness);
  // Reads the brightness and stores it (store-only); True when the reply had it.
  static bool GetImageSettings(IZNCamera* Camera, bool& Aborted);
  // Asks the camera to restart; True when it answered with 2xx.
  static bool Reboot(IZNCamera* Camera);
  static bool CallMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res);
  static std::string SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value);

  static std::string GetMJpegURL(IZNCamera* Camera);
  static std::string GetH264URL(IZNCamera* Camera);
  // The move request of the movement's first direction in URL1, and of its second (the diagonals)
  // in URL2; there is no stop request: the camera repeats the move while a direction is held.
  static void GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2);
  static bool GetColorControlPropertyRange(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min,
                                           int32_t& Max, int32_t& Default, int32_t& Step);

  // The preparation: the brightness, then the make's fixed values (no identity, the alias
  // "Panasonic Camera", no Wi-Fi, the image properties a Panasonic camera starts with, no users),
  // stored without requests. True when it ran to its end unaborted and the camera answered.
  static bool Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted);
};
