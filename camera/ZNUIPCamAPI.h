#pragma once
// The vendor interfaces of IP cameras and the one entry to them, TZNIPCameraAPI.
//
// Cameras of different makes are driven through their makers' own CGI commands. The dispatcher
// chooses the interface that serves a camera from its identified makes and protocol version, and
// forwards: which settings and methods the camera offers and which of them the user may use,
// reading a settings group and building the URL that writes it, single properties, methods,
// stream URLs, colour-control ranges, move and stop URLs, user changes and the preparation.
//
// Every operation answers its empty result (False, an empty set, an empty text, null) when no
// interface applies: a camera that is not an IP camera, whose commands are locked (a command or a
// settings transfer is under way), or that has no make with an interface. Nothing here raises:
// a routine of an interface that raises (a reply that did not parse) gives the empty result too.
// The dispatcher keeps no state and makes no request itself; the interfaces make theirs through
// the camera's ExecuteStr and MultiExecute.
//
// An interface is a constant table of routines (TZNCamAPIInterface), one per make in the make's
// own file; ZNUIPCamAPIMakes.cpp lists them by interface type. A routine left null means the
// interface has nothing for it. A type without a table answers like an interface that has nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "camera/ZNUCamera.h"
#include "core/ZNUType.h"

// The interface chosen for a camera.
enum TZNIPCamAPIType : uint8_t {
  zncatFoscam_ver1, zncatFoscam_ver1_2, zncatPanasonic, zncatDLink, zncatAxis, zncatTrendnet, zncatMobotix
};

// The kind of change to one user of the camera's user list.
enum TZNCollectionItemOperation : uint8_t { zncioAdd, zncioDelete, zncioModify };

// Reads one settings group from the camera into its settings objects; True when the group was
// read. Sets Aborted to False before its first request; makes further requests only while it stays
// False.
using TZNCamAPIGetFunction = bool (*)(IZNCamera* ZNCamera, bool& Aborted);
// Builds the URL that writes one settings group from the settings objects. Where a group takes
// several requests, URLIndex (0, 1, ...) selects one and an index past the last gives "".
using TZNCamAPIURLFunction = std::string (*)(IZNCamera* ZNCamera, int32_t URLIndex);
// Parses a reply into the settings objects (inside the interfaces).
using TZNCamAPIParseProcedure = void (*)(IZNCamera* ZNCamera, const std::string& s);

// The routines of one vendor interface.
struct TZNCamAPIInterface {
  TZNCamProperties (*GetAvailableProperties)(IZNCamera* Camera, TZNCamPropertyGroup Group) = nullptr;
  TZNCamMethods (*GetAvailableMethods)(IZNCamera* Camera, TZNCamPropertyGroup Group) = nullptr;
  TZNCamAPIGetFunction (*GetGetFunc)(IZNCamera* Camera, TZNCamPropertyGroup Group) = nullptr;
  TZNCamAPIURLFunction (*GetSetURLFunc)(IZNCamera* Camera, TZNCamPropertyGroup Group) = nullptr;
  bool (*CallMethod)(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res) = nullptr;
  std::string (*SetPropURL)(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value) = nullptr;
  std::string (*GetMJpegURL)(IZNCamera* Camera) = nullptr;
  std::string (*GetH264URL)(IZNCamera* Camera) = nullptr;
  bool (*GetColorControlPropertyRange)(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                       int32_t& Default, int32_t& Step) = nullptr;
  void (*GetMoveURLs)(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2) = nullptr;
  std::string (*GetStopURL)(IZNCamera* Camera, TZNCamMovementEx Movement) = nullptr;
  // Writes the whole user list, leaving out the user at SkipIndex (-1: none).
  bool (*UpdateUsers)(IZNCamera* Camera, int32_t SkipIndex) = nullptr;
  // One user of the camera's Users, by index.
  bool (*AddUser)(IZNCamera* Camera, int32_t Index) = nullptr;
  bool (*DeleteUser)(IZNCamera* Camera, int32_t Index) = nullptr;
  bool (*ModifyUser)(IZNCamera* Camera, int32_t Index) = nullptr;
  // Reads the camera's whole configuration into the settings model and its image properties, on
  // the preparation thread; it makes its requests with Aborted as their abort flag and stops when
  // it is set. True when it ran to its end and the camera answered.
  bool (*Prepare)(IZNCamera* Camera, std::atomic<bool>& Aborted) = nullptr;
};

// The number of interface types.
inline constexpr std::size_t kZNIPCamAPITypeCount = 7;

// The vendor interfaces' tables, each defined in its make's file.
extern const TZNCamAPIInterface kZNFoscamVer1API;
extern const TZNCamAPIInterface kZNFoscamVer1_2API;
extern const TZNCamAPIInterface kZNPanasonicAPI;
extern const TZNCamAPIInterface kZNDLinkAPI;
extern const TZNCamAPIInterface kZNAxisAPI;
extern const TZNCamAPIInterface kZNMobotixAPI;

// The list of makes: the table of each interface type, in the order of TZNIPCamAPIType (null: the
// type has none). In ZNUIPCamAPIMakes.cpp.
extern const std::array<const TZNCamAPIInterface*, kZNIPCamAPITypeCount> kZNIPCamAPIMakes;

class TZNIPCameraAPI {
 public:
  TZNIPCameraAPI() = delete;

  // Replaces the table that serves an interface type (null: the type has none), as tests do to
  // put a fake in; the dispatcher starts with the list of makes. Returns the table it replaces.
  // The table must live as long as it is in place.
  static const TZNCamAPIInterface* RegisterInterface(TZNIPCamAPIType APIType, const TZNCamAPIInterface* Interface);
  static const TZNCamAPIInterface* GetInterface(TZNIPCamAPIType APIType);

  // The interface of a camera. False for a null camera, another device type than zndtIPCamera,
  // commands locked, or no make with an interface. With several makes: Foscam (protocol 1 or 1.2
  // by ProtocolVersion), else Panasonic, D-Link, Axis, Trendnet, Mobotix.
  static bool GetAPIType(IZNCamera* Camera, TZNIPCamAPIType& APIType);

  // The interface's sets for a group; for zncpNone the methods also hold zncm_VideoStream and
  // zncm_SnapShot for every interface, Trendnet's included.
  static TZNCamProperties GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);
  // The available sets cut down by the user's access level.
  static TZNCamProperties GetAccessibleProperties(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamMethods GetAccessibleMethods(IZNCamera* Camera, TZNCamPropertyGroup Group);

  static TZNCamAPIGetFunction GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);
  static TZNCamAPIURLFunction GetSetURLFunc(IZNCamera* Camera, TZNCamPropertyGroup Group);
  // Reads a group; False when the interface cannot.
  static bool GetFromCamera(IZNCamera* Camera, TZNCamPropertyGroup Group);
  // The URL of part URLIndex of a group's write; "" past the last part or when it cannot write it.
  static std::string SetToCameraURL(IZNCamera* Camera, TZNCamPropertyGroup Group, int32_t URLIndex);
  // Clears Res and runs the method; False when the interface lacks it.
  static bool CallMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res);
  static std::string SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value);
  // The make's Motion-JPEG (or JPEG snapshot) URL; "" for Trendnet.
  static std::string GetMJpegURL(IZNCamera* Camera);
  // The make's RTSP URL; "" for Mobotix. For Trendnet: "rtsp://" [user ":" password "@"] host
  // [":" RTSPPort] "/Streaming/Channels/" channel, the credentials percent-encoded as user
  // information.
  static std::string GetH264URL(IZNCamera* Camera);
  // Min, Max and Default are set to 0 first (Step is left to the interface); False for D-Link
  // and Trendnet.
  static bool GetColorControlPropertyRange(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min,
                                           int32_t& Max, int32_t& Default, int32_t& Step);
  // Both cleared first; Foscam, Axis and Mobotix give URL1, Panasonic both, D-Link and Trendnet
  // none.
  static void GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2);
  // Foscam, Axis and Mobotix only.
  static std::string GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement);
  // Whether the camera repeats a move every 100 ms while the direction is held: the eight
  // directions on Panasonic, Axis and Mobotix.
  static bool NeedsMoveTimer(IZNCamera* Camera, TZNCamMovementEx Movement);
  // Applies a change of the user at Index: Foscam protocol 1 writes the whole list (without that
  // user for a delete); Foscam protocol 1.2 and Axis add, delete or modify that user; any other
  // interface: False.
  static bool ChangeUsers(IZNCamera* Camera, TZNCollectionItemOperation Operation, int32_t Index);
  // The preparation of an interface for the preparation thread (no lock check: it is called while
  // the camera's own threads run); False when the type has none.
  static bool Prepare(IZNCamera* Camera, TZNIPCamAPIType APIType, std::atomic<bool>& Aborted);
};

// user ":" password "@", each encoded as a component, when User is not empty; else "".
std::string ZNURLUserInfo(const std::string& User, const std::string& Password);
