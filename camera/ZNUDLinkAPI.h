#pragma once
// The HTTP interface of D-Link network cameras. D-Link models differ in the paths of their picture
// and stream programs, so a camera's model name is sorted into one of six model groups (1 to 6;
// 0 for a name in none of them), and the group decides the paths. Replies are key=value lines.
//
// Request URLs are "http://" [user ":" password "@"] host [":" port unless 0 or 80] "/" path
// ["?" parameters]; the credentials and every inserted value are percent-encoded as components.
// The interface registers itself with the dispatcher (TZNIPCameraAPI) for zncatDLink. Nothing here
// raises.

#include <atomic>
#include <cstdint>
#include <string>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "core/ZNUType.h"

// What a "isystem.cgi" reply tells.
struct TZNDLinkParameters {
  std::string ID;       // "Model"
  std::string Version;  // "FirmwareVersion"
  std::string Alias;    // "CameraName"
};

class TZNDLinkAPI {
 public:
  TZNDLinkAPI() = delete;

  static std::string DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                              const std::string& Password, const std::string& Path, const std::string& Params);
  static std::string GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params);

  // The text between the first "<product>" and the first "</product>" after it; "" when either is
  // missing.
  static std::string GetModelName(const std::string& Reply);
  // The model group of a name, compared in upper case with the entries exactly; 0 when none
  // matches. The lists are searched in order, so a name in two of them takes the first.
  static int32_t GetModelIndex(const std::string& ModelName);
  // The snapshot and Motion-JPEG paths of a group; "" for a group without paths (0 included).
  static std::string SnapshotPath(int32_t ModelIndex);
  static std::string MJpegPath(int32_t ModelIndex);

  // The snapshot URL of a group from host, port and credentials; "" for a group without paths.
  static std::string DoGetSnapshopCommand(const std::string& Host, uint16_t Port, int32_t ModelIndex,
                                          const std::string& Password, const std::string& User);
  // The same for the camera's host, port, model group and credentials.
  static std::string GetSnapshopCommand(IZNCamera* Camera);

  static TZNCamProperties GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamAPIGetFunction GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);

  // The three values of a "isystem.cgi" reply; False (record untouched) for an empty reply.
  static bool ParseCameraParameters(const std::string& Reply, TZNDLinkParameters& R);
  // Reads "isystem.cgi" and stores the model as ID, the firmware version and the camera name as
  // alias; True when the reply was not empty.
  static bool GetCameraParameters(IZNCamera* Camera, bool& Aborted);
  static std::string SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value);

  static std::string GetMJpegURL(IZNCamera* Camera);
  static std::string GetH264URL(IZNCamera* Camera);

  // The preparation: the device parameters, then the make's fixed values (no Wi-Fi, the image
  // properties a D-Link camera starts with, no users) stored without requests. True when it ran
  // to its end unaborted and the camera answered.
  static bool Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted);
};
