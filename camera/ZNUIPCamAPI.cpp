/*
 * Directs a request about a camera to the routine that speaks the protocol of its make. A call
 * usually derives the interface type from the camera, takes that type's table of function pointers
 * and runs the wanted routine, while a few answers are worked out here from the type alone. A
 * missing table, a missing routine or an exception ends in an empty, null or false result, so
 * callers see no exception from a routine. The tables sit in one process-wide array of atomic
 * pointers, which registration can swap while other threads look routines up.
 */
#include "camera/ZNUIPCamAPI.h"

#include <array>
#include <utility>

#include "camera/ZNUInetUtils.h"
#include "platform/vcl/SysUtils.h"

namespace {

constexpr std::size_t kTypeCount = kZNIPCamAPITypeCount;

// The tables in place, the list of makes to begin with.
std::array<std::atomic<const TZNCamAPIInterface*>, kTypeCount>& Interfaces() {
  static std::array<std::atomic<const TZNCamAPIInterface*>, kTypeCount> table{
      kZNIPCamAPIMakes[0], kZNIPCamAPIMakes[1], kZNIPCamAPIMakes[2], kZNIPCamAPIMakes[3],
      kZNIPCamAPIMakes[4], kZNIPCamAPIMakes[5], kZNIPCamAPIMakes[6]};
  // A shorter list would still compile and leave the remaining slots null, so a new interface type
  // must be added to the list above as well.
  static_assert(kTypeCount == 7, "one entry per interface type");
  return table;
}

// The registered routine of the camera's interface, or null.
template <class F>
F Routine(TZNIPCamAPIType Type, F TZNCamAPIInterface::*Member) {
  // The pointer is loaded once, so the test and the member access see the same table even if
  // another thread swaps the slot in between.
  const TZNCamAPIInterface* i = TZNIPCameraAPI::GetInterface(Type);
  return i ? i->*Member : nullptr;
}

// Runs a routine of an interface; whatever it raises gives Fallback.
template <class R, class Call>
R Guarded(R Fallback, Call&& C) {
  // Only the return value is replaced. Whatever the routine already wrote through references
  // stays, which is why CallMethod and GetMoveURLs catch for themselves and clear their outputs.
  try {
    return C();
  } catch (...) {
    return Fallback;
  }
}

// Relies on the directions lying side by side in the enumeration, from zndLeft to zndDownRight.
bool IsDirection(TZNCamMovementEx Movement) { return Movement >= zndLeft && Movement <= zndDownRight; }

}  // namespace

// Gives back the table that was in the slot, so a caller can put it back later. Only the pointer
// is kept, so the table must outlive its registration. Passing null empties the slot, and lookups
// for that type then find no routine. A null result means either an empty slot or a type out of
// range.
const TZNCamAPIInterface* TZNIPCameraAPI::RegisterInterface(TZNIPCamAPIType APIType,
                                                            const TZNCamAPIInterface* Interface) {
  if (static_cast<std::size_t>(APIType) >= kTypeCount) return nullptr;
  return Interfaces()[APIType].exchange(Interface);
}

const TZNCamAPIInterface* TZNIPCameraAPI::GetInterface(TZNIPCamAPIType APIType) {
  if (static_cast<std::size_t>(APIType) >= kTypeCount) return nullptr;
  return Interfaces()[APIType].load();
}

// Leaves APIType untouched when it returns false. A camera whose commands are locked has no type
// here, so for that time the calls that depend on it give their empty results.
bool TZNIPCameraAPI::GetAPIType(IZNCamera* Camera, TZNIPCamAPIType& APIType) {
  if (Camera == nullptr || Camera->GetDeviceType() != zndtIPCamera || Camera->AreCommandsLocked()) return false;
  const TZNCameraTypes types = Camera->GetIPCameraTypes();
  if (types.Contains(znctFoscam)) {
    APIType = Camera->GetProtocolVersion() == znpvVer1_2 ? zncatFoscam_ver1_2 : zncatFoscam_ver1;
    return true;
  }
  // The first match wins: a type set holding both Panasonic and Axis is served as Panasonic.
  // Foscam was tested above and precedes them all.
  static constexpr std::pair<TZNCameraType, TZNIPCamAPIType> kOrder[] = {
      {znctPanasonic, zncatPanasonic}, {znctDLink, zncatDLink},       {znctAxis, zncatAxis},
      {znctTrendnet, zncatTrendnet},   {znctMobotix, zncatMobotix}};
  for (const auto& [make, type] : kOrder) {
    if (types.Contains(make)) {
      APIType = type;
      return true;
    }
  }
  return false;
}

TZNCamProperties TZNIPCameraAPI::GetAvailableProperties(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type) || type == zncatTrendnet) return {};
  auto f = Routine(type, &TZNCamAPIInterface::GetAvailableProperties);
  return f ? Guarded(TZNCamProperties{}, [&] { return f(Camera, Group); }) : TZNCamProperties{};
}

TZNCamMethods TZNIPCameraAPI::GetAvailableMethods(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return {};
  TZNCamMethods result;
  if (type != zncatTrendnet) {
    auto f = Routine(type, &TZNCamAPIInterface::GetAvailableMethods);
    if (f) result = Guarded(TZNCamMethods{}, [&] { return f(Camera, Group); });
  }
  // Added whatever the table offers, so Trendnet, a missing routine and one that raised still give
  // these two for zncpNone.
  if (Group == zncpNone) result.Include(zncm_VideoStream).Include(zncm_SnapShot);
  return result;
}

TZNCamProperties TZNIPCameraAPI::GetAccessibleProperties(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  if (Camera == nullptr) return {};
  const TZNUserAccess access = Camera->GetUserAccess();
  TZNCamProperties result = GetAvailableProperties(Camera, Group);
  // The comparisons depend on the access levels being declared in ascending order of rights. A
  // level below uaAdmin loses zncp_Users, and one that is also below uaOperator loses zncp_Switch
  // too.
  switch (Group) {
    case zncpNone:
    case zncpUsers:
      if (access == uaNone) return {};
      if (access < uaAdmin) result.Exclude(zncp_Users);
      if (access < uaOperator) result.Exclude(zncp_Switch);
      if (access < uaVisitor) {
        for (TZNCamProperty p : {zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution, zncp_VideoMode,
                                 zncp_Brightness, zncp_Contrast})
          result.Exclude(p);
      }
      return result;
    case zncpParameters:
      if (access == uaNone) return {};
      if (access < uaAdmin) result.Exclude(zncp_dmUPnPtoMapPort);
      return result;
    // The remaining groups are all or nothing: anyone but an administrator gets an empty set.
    default:
      return access == uaAdmin ? result : TZNCamProperties{};
  }
}

TZNCamMethods TZNIPCameraAPI::GetAccessibleMethods(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  if (Camera == nullptr) return {};
  const TZNCamMethods available = GetAvailableMethods(Camera, Group);
  // The product is the intersection of the sets. For Foscam 1.2 and zncpNone, an operator keeps
  // moving, stream and snapshot but loses LedOn and LedOff.
  switch (Camera->GetUserAccess()) {
    case uaVisitor:
      return available * TZNCamMethods{zncm_VideoStream, zncm_SnapShot};
    case uaOperator:
      return available * TZNCamMethods{zncm_VideoStream, zncm_SnapShot, zncm_Move};
    default:
      // uaNone, uaPresent and uaAdmin keep the whole set (the camera enforces its own rights).
      return available;
  }
}

TZNCamAPIGetFunction TZNIPCameraAPI::GetGetFunc(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return nullptr;
  auto f = Routine(type, &TZNCamAPIInterface::GetGetFunc);
  return f ? Guarded(TZNCamAPIGetFunction{}, [&] { return f(Camera, Group); }) : nullptr;
}

TZNCamAPIURLFunction TZNIPCameraAPI::GetSetURLFunc(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return nullptr;
  auto f = Routine(type, &TZNCamAPIInterface::GetSetURLFunc);
  return f ? Guarded(TZNCamAPIURLFunction{}, [&] { return f(Camera, Group); }) : nullptr;
}

bool TZNIPCameraAPI::GetFromCamera(IZNCamera* Camera, TZNCamPropertyGroup Group) {
  TZNCamAPIGetFunction get = GetGetFunc(Camera, Group);
  if (get == nullptr) return false;
  // The routine's signature asks for this flag; its value is dropped, so an aborted reading looks
  // like a failed one to the caller.
  bool aborted = false;
  return Guarded(false, [&] { return get(Camera, aborted); });
}

// A group may need several requests, numbered by URLIndex. An empty string can mean that the index
// has no request, but also that the group is unsupported or the routine raised.
std::string TZNIPCameraAPI::SetToCameraURL(IZNCamera* Camera, TZNCamPropertyGroup Group, int32_t URLIndex) {
  TZNCamAPIURLFunction build = GetSetURLFunc(Camera, Group);
  if (build == nullptr) return {};
  return Guarded(std::string{}, [&] { return build(Camera, URLIndex); });
}

bool TZNIPCameraAPI::CallMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string& Param, std::string& Res) {
  // Cleared before the first return, so text from an earlier call cannot pass for this one's
  // reply.
  Res.clear();
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return false;
  auto f = Routine(type, &TZNCamAPIInterface::CallMethod);
  if (f == nullptr) return false;
  try {
    return f(Camera, Method, Param, Res);
  } catch (...) {
    Res.clear();
    return false;
  }
}

// Building the URL can itself contact the camera: the Foscam 1.2 routine first asks for the stream
// type when the property is resolution or bit rate.
std::string TZNIPCameraAPI::SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return {};
  auto f = Routine(type, &TZNCamAPIInterface::SetPropURL);
  return f ? Guarded(std::string{}, [&] { return f(Camera, Prop, Value); }) : std::string{};
}

// Not a plain query: the Foscam 1.2 routine sends stream settings to the camera before it returns
// the address, so a call can block and change the camera.
std::string TZNIPCameraAPI::GetMJpegURL(IZNCamera* Camera) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type) || type == zncatTrendnet) return {};
  auto f = Routine(type, &TZNCamAPIInterface::GetMJpegURL);
  return f ? Guarded(std::string{}, [&] { return f(Camera); }) : std::string{};
}

std::string TZNIPCameraAPI::GetH264URL(IZNCamera* Camera) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type) || type == zncatMobotix) return {};
  // Trendnet needs no table, as its address is put together here. Port 554 adds ":554" after the
  // host, port 0 adds nothing, and the channel number ends the path.
  if (type == zncatTrendnet) {
    const uint16_t port = Camera->GetRTSPPort();
    return "rtsp://" + ZNURLUserInfo(Camera->GetUserName(), Camera->GetUserPassword()) + Camera->GetCameraHost() +
           (port != 0 ? std::string(1, ':').append(vcl::IntToStr(port)) : std::string()) + "/Streaming/Channels/" +
           vcl::IntToStr(Camera->GetCameraChannel());
  }
  auto f = Routine(type, &TZNCamAPIInterface::GetH264URL);
  return f ? Guarded(std::string{}, [&] { return f(Camera); }) : std::string{};
}

bool TZNIPCameraAPI::GetColorControlPropertyRange(IZNCamera* Camera, TZNColorControlProperty Prop, int32_t& Min,
                                                  int32_t& Max, int32_t& Default, int32_t& Step) {
  Min = 0;
  Max = 0;
  Default = 0;
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type) || type == zncatDLink || type == zncatTrendnet) return false;
  auto f = Routine(type, &TZNCamAPIInterface::GetColorControlPropertyRange);
  return f ? Guarded(false, [&] { return f(Camera, Prop, Min, Max, Default, Step); }) : false;
}

void TZNIPCameraAPI::GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2) {
  URL1.clear();
  URL2.clear();
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type) || type == zncatDLink || type == zncatTrendnet) return;
  auto f = Routine(type, &TZNCamAPIInterface::GetMoveURLs);
  if (f == nullptr) return;
  try {
    f(Camera, Movement, URL1, URL2);
  } catch (...) {
    // Both are dropped together, so a caller is not left with the first request of a pair whose
    // second was never built.
    URL1.clear();
    URL2.clear();
  }
}

std::string TZNIPCameraAPI::GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return {};
  // Types not listed give no stop URL, even if their table holds a routine for it.
  switch (type) {
    case zncatFoscam_ver1:
    case zncatFoscam_ver1_2:
    case zncatAxis:
    case zncatMobotix: {
      auto f = Routine(type, &TZNCamAPIInterface::GetStopURL);
      return f ? Guarded(std::string{}, [&] { return f(Camera, Movement); }) : std::string{};
    }
    default:
      return {};
  }
}

bool TZNIPCameraAPI::NeedsMoveTimer(IZNCamera* Camera, TZNCamMovementEx Movement) {
  TZNIPCamAPIType type;
  // The direction is tested first because it needs no camera. A locked camera gives false as well,
  // whatever its make.
  if (!IsDirection(Movement) || !GetAPIType(Camera, type)) return false;
  return type == zncatPanasonic || type == zncatAxis || type == zncatMobotix;
}

bool TZNIPCameraAPI::ChangeUsers(IZNCamera* Camera, TZNCollectionItemOperation Operation, int32_t Index) {
  TZNIPCamAPIType type;
  if (!GetAPIType(Camera, type)) return false;
  if (type == zncatFoscam_ver1) {
    auto f = Routine(type, &TZNCamAPIInterface::UpdateUsers);
    // This protocol version writes its users through one update routine, which gets an index to
    // leave out instead of the operation. Deleting user 2 passes 2; adding or modifying user 2
    // passes -1, which leaves nobody out.
    const int32_t skip = Operation == zncioDelete ? Index : -1;
    return f ? Guarded(false, [&] { return f(Camera, skip); }) : false;
  }
  if (type != zncatFoscam_ver1_2 && type != zncatAxis) return false;
  // Stays null for an operation outside the three cases, which then ends as a plain failure.
  bool (*f)(IZNCamera*, int32_t) = nullptr;
  switch (Operation) {
    case zncioAdd:
      f = Routine(type, &TZNCamAPIInterface::AddUser);
      break;
    case zncioDelete:
      f = Routine(type, &TZNCamAPIInterface::DeleteUser);
      break;
    case zncioModify:
      f = Routine(type, &TZNCamAPIInterface::ModifyUser);
      break;
  }
  return f ? Guarded(false, [&] { return f(Camera, Index); }) : false;
}

// The type comes from the caller, not from GetAPIType, so neither the lock nor the device type is
// checked and the type must suit the camera. Aborted is handed on by reference and can be set from
// another thread during the run; the Foscam 1.2 routine checks it between readings.
bool TZNIPCameraAPI::Prepare(IZNCamera* Camera, TZNIPCamAPIType APIType, std::atomic<bool>& Aborted) {
  if (Camera == nullptr) return false;
  auto f = Routine(APIType, &TZNCamAPIInterface::Prepare);
  return f ? Guarded(false, [&] { return f(Camera, Aborted); }) : false;
}


// Both parts are encoded so that a ":", "@" or "/" inside them cannot be read as a separator of
// the URL. Without a user the password is dropped too; user "ann" with an empty password gives
// "ann:@".
std::string ZNURLUserInfo(const std::string& User, const std::string& Password) {
  if (User.empty()) return {};
  return URLEncodeComponent(User) + ":" + URLEncodeComponent(Password) + "@";
}
