#pragma once
// The HTTP interface of Axis network cameras, through their "axis-cgi" programs: the parameter
// list (device, network, clock, mail, FTP, status LED), the user and group list, brightness, the
// Motion-JPEG and RTSP streams and pan/tilt moves. Replies are key=value lines (a parameter
// list names its keys with the group path, "root.Network.IPAddress"; a key is found by its last
// parts, "Network.IPAddress").
//
// Request URLs are "http://" [user ":" password "@"] host [":" port unless 0 or 80] "/axis-cgi/"
// program ".cgi" ["?" parameters]; the credentials and every inserted value are percent-encoded as
// components. The parameter list is read from the camera's parameter script, "param" or
// "view/param" (the camera's AxisParamScriptName, found by the preparation; "param" until then).
// The interface registers itself with the dispatcher (TZNIPCameraAPI) for zncatAxis. Nothing here
// raises.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "core/ZNUType.h"

class TZNAxisAPI {
 public:
  TZNAxisAPI() = delete;

  static std::string DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                              const std::string& Password, const std::string& CGI, const std::string& Params);
  static std::string GetCGI(IZNCamera* Camera, const std::string& CGI, const std::string& Params);
  // The camera's parameter script; "param" while none was found.
  static std::string ParamScriptName(IZNCamera* Camera);

  // The camera groups written for an access level (the sgrp parameter).
  static std::string GroupsForAccess(TZNUserAccess Access);
  // "home", "left", ... for the directions; "" for the patrols.
  static std::string DirectionName(TZNCamMovementEx Movement);
  // "160x120" ... "1900x1280"; "" for znDefault.
  static std::string StreamSize(TZNVideoResolution Resolution);
  // "100" (motion), "30" (clarity), "50".
  static std::string Compression(TZNQualityType Quality);

  static TZNCamProperties GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamAPIGetFunction GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);

  // Readers of the parameter list: each stores its group into the settings model with the
  // camera's commands locked (main thread).
  static void ParseCameraParameters(IZNCamera* Camera, const std::string& S);
  static void ParseNetwork(IZNCamera* Camera, const std::string& S);
  static void ParseMailService(IZNCamera* Camera, const std::string& S);
  static void ParseFtpService(IZNCamera* Camera, const std::string& S);
  static void ParsePTZSettings(IZNCamera* Camera, const std::string& S);
  static void ParseDateTime(IZNCamera* Camera, const std::string& S);
  // The offset of a POSIX time-zone text ("EST5EDT", "CET-1CEST,M3.5.0,M10.5.0/3", "<+03>-3") as
  // seconds east of Greenwich (EST5EDT: -18000); False when the text has none.
  static bool ParseTimeZone(const std::string& TZ, int32_t& Seconds);
  // The computer's own offset, seconds east of Greenwich.
  static int32_t LocalTimeZone();

  // The accounts of a "pwdgrp?action=get" reply, from the lists "admin", "operator", "ptz",
  // "viewer" and "anonymous" in this order; a name in several lists keeps the first one's
  // access. False when the reply holds none of the lists.
  static bool ParseUsers(const std::string& Reply, std::vector<std::pair<std::string, TZNUserAccess>>& Users);

  // Getters. GetCameraParameters: the device values of the parameter list, True when the reply
  // is one (it holds "properties"). GetImageSettings: the brightness (0 when the reply has none),
  // True when it had one. GetUsers: the user list replaces Users (passwords empty) and MaxUsers
  // becomes its size; True when the reply was a user list.
  static bool GetCameraParameters(IZNCamera* Camera, bool& Aborted);
  static bool GetImageSettings(IZNCamera* Camera, bool& Aborted);
  static bool GetUsers(IZNCamera* Camera, bool& Aborted);

  // Changes of the account of the user at Index of the camera's Users; True when the camera
  // answered with 2xx. AddUser sends nothing (False) for a user without a password: no account is
  // created with an empty password. ModifyUser updates the account in place when the name is the
  // one the camera knows (or the password is empty); a renamed user's account is removed by its
  // old name and added again under the new one.
  static bool AddUser(IZNCamera* Camera, int32_t Index);
  static bool DeleteUser(IZNCamera* Camera, int32_t Index);
  static bool ModifyUser(IZNCamera* Camera, int32_t Index);

  // False for every method.
  static bool CallMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res);
  static std::string SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value);
  static std::string GetMJpegURL(IZNCamera* Camera);
  static std::string GetH264URL(IZNCamera* Camera);
  static std::string GetMoveURL(IZNCamera* Camera, TZNCamMovementEx Movement);
  static void GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2);
  static std::string GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement);
  static bool GetColorControlPropertyRange(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min,
                                           int32_t& Max, int32_t& Default, int32_t& Step);

  // The preparation: the parameter list from "param", or from "view/param" when "param" gives
  // none (the camera's script name becomes the one that answered), read into the device, network,
  // clock, mail, FTP and LED settings and the UPnP mapping; no Wi-Fi, no ADSL and the image
  // properties an Axis camera starts with, stored without requests; then the user list. True
  // when it ran to its end unaborted and the camera gave its parameter list.
  static bool Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted);
};
