// The Mobotix interface.

#include "camera/ZNUMobotixAPI.h"

#include "camera/ZNUVendorAPIPrivate.h"
#include "camera/ZNUVendorCamera.h"
#include "platform/vcl/SysUtils.h"

using namespace znvendor;

namespace {

constexpr char kStream[] = "cgi-bin/faststream.jpg";
constexpr char kControl[] = "control/control";
constexpr char kClick[] = "control/click.cgi";

// Abort goes straight to the request; GetImageSettings passes null here, so only a read made by
// Prepare can be given up through a flag.
std::string ReadBrightness(IZNCamera* Camera, std::atomic<bool>* Abort) {
  return Camera->ExecuteStr(TZNMobotixAPI::GetCGI(Camera, kControl, "read&section=imagecontrol&brightness"), Abort);
}

// The lambda captures its arguments by reference, so it relies on StoreOnMain finishing it before
// returning. A camera without the vendor interface yields null, and nothing is stored.
void StoreBrightness(IZNCamera* Camera, int32_t Brightness) {
  StoreOnMain(Camera, [&] {
    if (IZNVendorCamera* v = ZNVendorCamera(Camera)) v->DoSetBrightness(Brightness);
  });
}

}  // namespace

std::string TZNMobotixAPI::DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                                    const std::string& Password, const std::string& Path, const std::string& Params) {
  return CGIURL(Host, Port, User, Password, Path, Params);
}

std::string TZNMobotixAPI::GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params) {
  return CameraCGIURL(Camera, Path, Params);
}

// Password comes before User here, while DoGetCGI takes the user first. Both are strings, so a
// swapped call still compiles.
std::string TZNMobotixAPI::DoGetMJpegURL(const std::string& Host, uint16_t Port, const std::string& Password,
                                         const std::string& User) {
  return DoGetCGI(Host, Port, User, Password, kStream, "");
}

// Unlike DoGetMJpegURL, this adds the camera's whole-number frame rate as the fps parameter.
std::string TZNMobotixAPI::GetMJpegURL(IZNCamera* Camera) {
  return GetCGI(Camera, kStream, "fps=" + vcl::IntToStr(FramePerSecInt(Camera)));
}

TZNCamProperties TZNMobotixAPI::GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpImageSettings ? TZNCamProperties{zncp_Brightness} : TZNCamProperties{};
}

TZNCamMethods TZNMobotixAPI::GetAvailableMethods(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpNone ? TZNCamMethods{zncm_Move} : TZNCamMethods{};
}

TZNCamAPIGetFunction TZNMobotixAPI::GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpImageSettings ? &GetImageSettings : nullptr;
}

// The key must stand at the very start of the reply. For example, "brightness=5\r\n" leaves
// "5\r\n" after the key, is cut to "5" and gives 5, while "x brightness=5" is refused.
bool TZNMobotixAPI::ParseImageSettings(const std::string& Reply, int32_t& Brightness) {
  static const std::string kKey = "brightness=";
  // Cleared before the first check, so each failing return leaves 0; GetImageSettings and Prepare
  // rely on this when they store the value regardless of the result.
  Brightness = 0;
  if (Reply.compare(0, kKey.size(), kKey) != 0) return false;
  std::string rest = Reply.substr(kKey.size());
  // Without the cut, a trailing line end or further text would reach ParseInt along with the
  // digits.
  const std::size_t cut = rest.find_first_of(" \r\n");
  if (cut != std::string::npos) rest.resize(cut);
  int32_t v = 0;
  if (rest.empty() || !ParseInt(rest, v) || v < 0) return false;
  Brightness = v;
  return true;
}

bool TZNMobotixAPI::GetImageSettings(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  int32_t brightness = 0;
  const bool read = ParseImageSettings(ReadBrightness(Camera, nullptr), brightness);
  StoreBrightness(Camera, brightness);
  return read;
}

// An empty URL means that there is no request for the property.
std::string TZNMobotixAPI::SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value) {
  if (Prop != zncp_Brightness) return "";
  return GetCGI(Camera, kControl, "set&section=imagecontrol&brightness=" + Enc(Value));
}

// The first switch answers the movements that are complete commands. The second reduces the eight
// directions to a sign per axis, with right and up positive, and the signs are then scaled by 20.
// So zndDownLeft gives dx -1 and dy -1, and the result is "moverel&x=-20&y=-20".
std::string TZNMobotixAPI::DoGetMoveURL(TZNCamMovementEx Movement) {
  switch (Movement) {
    case zndHome: return "center";
    case zndHPatrol: return "moveauto&h=10";
    case zndVPatrol: return "moveauto&v=10";
    default: break;
  }
  int dx = 0, dy = 0;
  switch (Movement) {
    case zndLeft: dx = -1; break;
    case zndUp: dy = 1; break;
    case zndRight: dx = 1; break;
    case zndDown: dy = -1; break;
    case zndUpLeft: dx = -1; dy = 1; break;
    case zndUpRight: dx = 1; dy = 1; break;
    case zndDownLeft: dx = -1; dy = -1; break;
    case zndDownRight: dx = 1; dy = -1; break;
    default: return "";
  }
  std::string p = "moverel";
  // An axis that does not move is left out rather than sent as 0: zndUp gives "moverel&y=20".
  if (dx != 0) p += "&x=" + vcl::IntToStr(20 * dx);
  if (dy != 0) p += "&y=" + vcl::IntToStr(20 * dy);
  return p;
}

std::string TZNMobotixAPI::GetMoveURL(IZNCamera* Camera, TZNCamMovementEx Movement) {
  const std::string p = DoGetMoveURL(Movement);
  // The empty text must stay empty, because GetCGI would otherwise turn an unsupported movement
  // into a click URL without a command.
  return p.empty() ? "" : GetCGI(Camera, kClick, p);
}

void TZNMobotixAPI::GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2) {
  URL1 = GetMoveURL(Camera, Movement);
  // One relative move carries both axes, so even a diagonal needs a single request. URL2 is
  // cleared so that no earlier content of the caller's string remains.
  URL2.clear();
}

std::string TZNMobotixAPI::GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement) {
  switch (Movement) {
    // A patrol is stopped by its own parameter set to 0: h=10 started it, h=0 ends it.
    case zndHPatrol: return GetCGI(Camera, kClick, "moveauto&h=0");
    case zndVPatrol: return GetCGI(Camera, kClick, "moveauto&v=0");
    default: return "";
  }
}

bool TZNMobotixAPI::GetColorControlPropertyRange(IZNCamera*, TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                                 int32_t& Default, int32_t& Step) {
  if (Prop != znccpBrightness) return false;
  Min = -10;
  Max = 10;
  Default = 0;
  Step = 1;
  return true;
}

bool TZNMobotixAPI::Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted) {
  if (Aborted.load()) return false;
  const std::string reply = ReadBrightness(Camera, &Aborted);
  // Checked again after the request, since an aborted read must not overwrite the stored
  // brightness or the image properties.
  if (Aborted.load()) return false;
  int32_t brightness = 0;
  // The result is ignored on purpose of the return value below: a reply that does not parse leaves
  // brightness 0, which is stored, and preparation still succeeds because the camera answered.
  ParseImageSettings(reply, brightness);
  StoreOnMain(Camera, [&] {
    if (IZNVendorCamera* v = ZNVendorCamera(Camera)) v->DoSetBrightness(brightness);
    StoreImageDefaults(Camera, TImageDefaults{});
  });
  // The flag is read once more because an abort can arrive while the values are being stored.
  return !reply.empty() && !Aborted.load();
}

// The Mobotix interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNMobotixAPI = {
    .GetAvailableProperties = &TZNMobotixAPI::GetAvailableProperties,
    .GetAvailableMethods = &TZNMobotixAPI::GetAvailableMethods,
    .GetGetFunc = &TZNMobotixAPI::GetGetFunc,
    .CallMethod = &NoMethod,
    .SetPropURL = &TZNMobotixAPI::SetPropURL,
    .GetMJpegURL = &TZNMobotixAPI::GetMJpegURL,
    .GetColorControlPropertyRange = &TZNMobotixAPI::GetColorControlPropertyRange,
    .GetMoveURLs = &TZNMobotixAPI::GetMoveURLs,
    .GetStopURL = &TZNMobotixAPI::GetStopURL,
    .Prepare = &TZNMobotixAPI::Prepare,
};
