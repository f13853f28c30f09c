// The Panasonic interface.

#include "camera/ZNUPanasonicAPI.h"

#include "camera/ZNUVendorAPIPrivate.h"
#include "camera/ZNUVendorCamera.h"

using namespace znvendor;

namespace {

// Requests the brightness; Reply is the body (empty when the camera did not answer).
bool ReadBrightness(IZNCamera* Camera, std::atomic<bool>* Abort, std::string& Reply, int32_t& Brightness) {
  // Reply and the return value tell two things apart: whether the camera answered at all, and
  // whether the answer held a brightness. Prepare needs both, GetImageSettings only the second.
  Reply = Camera->ExecuteStr(TZNPanasonicAPI::GetCGI(Camera, "Get", "Func=Bright&Kind=" + TZNPanasonicAPI::Kind(Camera)),
                             Abort);
  return TZNPanasonicAPI::ParseImageSettings(Reply, Brightness);
}

void StoreBrightness(IZNCamera* Camera, int32_t Brightness) {
  // The by-reference capture needs StoreOnMain to finish the lambda before it returns.
  StoreOnMain(Camera, [&] {
    if (IZNVendorCamera* v = ZNVendorCamera(Camera)) v->DoSetBrightness(Brightness);
  });
}

// Builds one move in one direction, repeating the camera's picture size and quality in the
// request. PanLeft at 320 by 240 with qtFavorMotion gives
// "Direction=PanLeft&Resolution=320x240&Quality=Motion" followed by the fixed parameters. Where
// MoveSize gives "", Resolution is still sent, with an empty value.
std::string MoveURL(IZNCamera* Camera, const char* Direction) {
  return TZNPanasonicAPI::GetCGI(Camera, "nphControlCamera",
                                 std::string("Direction=") + Direction +
                                     "&Resolution=" + TZNPanasonicAPI::MoveSize(VideoResolution(Camera)) +
                                     "&Quality=" + TZNPanasonicAPI::QualityName(Quality(Camera)) +
                                     "&RPeriod=0&Size=STD&PresetOperation=Move");
}

}  // namespace

std::string TZNPanasonicAPI::DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                                      const std::string& Password, const std::string& Path,
                                      const std::string& Params) {
  return CGIURL(Host, Port, User, Password, Path, Params);
}

std::string TZNPanasonicAPI::GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params) {
  return CameraCGIURL(Camera, Path, Params);
}

// Only uaAdmin gives "1"; an operator is sent as "0" like a visitor. The digit goes into the
// brightness and focus requests.
std::string TZNPanasonicAPI::Kind(IZNCamera* Camera) { return Camera->GetUserAccess() == uaAdmin ? "1" : "0"; }

std::string TZNPanasonicAPI::LevelCode(const std::string& Value) {
  int32_t v = 0;
  if (!ParseInt(Value, v)) return "";
  // Only the low byte counts, so 256 is treated as 0 and gives "5", and 257 gives "4".
  switch (v & 0xFF) {
    case 0: return "5";
    case 1: return "4";
    case 2: return "6";
    default: return "";
  }
}

std::string TZNPanasonicAPI::StreamSize(TZNVideoResolution Resolution) {
  switch (Resolution) {
    // The empty size tells GetMJpegURL to leave the Resolution parameter out.
    case znDefault: return "";
    case zn160_120: return "192x144";
    case zn320_240: return "320x240";
    default: return "640x480";
  }
}

std::string TZNPanasonicAPI::MoveSize(TZNVideoResolution Resolution) {
  switch (Resolution) {
    case zn160_120: return "192x144";
    case zn320_240: return "320x240";
    case zn640_480: return "640x480";
    default: return "";
  }
}

std::string TZNPanasonicAPI::QualityName(TZNQualityType Quality) {
  switch (Quality) {
    case qtFavorMotion: return "Motion";
    case qtFavorClarity: return "Clarity";
    default: return "Standard";
  }
}

TZNCamProperties TZNPanasonicAPI::GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  // The resolution has no request in SetPropURL; it takes effect through the stream and move URLs,
  // which read it from the camera each time they are built.
  if (Group == zncpImageSettings) return {zncp_VideoResolution, zncp_Brightness, zncp_FocusType, zncp_FocusDist};
  return {};
}

TZNCamMethods TZNPanasonicAPI::GetAvailableMethods(IZNCamera*, TZNCamPropertyGroup Group) {
  // Moves are requested through GetMoveURLs, so CallMethod handles only the restart.
  if (Group == zncpNone) return {zncm_Move};
  if (Group == zncpParameters) return {zncm_dmRebootDevice};
  return {};
}

TZNCamAPIGetFunction TZNPanasonicAPI::GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpImageSettings ? &GetImageSettings : nullptr;
}

// Brightness is written only after the number has parsed, so on False the caller's value is
// unchanged.
bool TZNPanasonicAPI::ParseImageSettings(const std::string& Reply, int32_t& Brightness) {
  if (!LineHas(Reply, "Data", ':')) return false;
  int32_t v = 0;
  if (!ParseInt(LineGet(Reply, "Data", ':'), v)) return false;
  Brightness = v;
  return true;
}

bool TZNPanasonicAPI::GetImageSettings(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  std::string reply;
  int32_t brightness = 0;
  // A failed read returns before the store, so the camera keeps the brightness it had. The null
  // flag means this request cannot be aborted from here.
  if (!ReadBrightness(Camera, nullptr, reply, brightness)) return false;
  StoreBrightness(Camera, brightness);
  return true;
}

bool TZNPanasonicAPI::Reboot(IZNCamera* Camera) {
  return Camera->ExecuteURL(GetCGI(Camera, "nphRestart", "PAGE=Restart&Restart=OK"));
}

bool TZNPanasonicAPI::CallMethod(IZNCamera* Camera, TZNCamMethod Method, const std::string&, std::string& Res) {
  Res.clear();
  // The comparison comes first, and its short circuit keeps other methods from restarting the
  // camera.
  return Method == zncm_dmRebootDevice && Reboot(Camera);
}

std::string TZNPanasonicAPI::SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value) {
  switch (Prop) {
    case zncp_dmAlias:
      // The title is free text, so it is encoded; a "&" in it would otherwise start a new
      // parameter.
      return GetCGI(Camera, "nphManipulateCamera", "PAGE=NameTime&HeadingName=" + Enc(Value));
    case zncp_Brightness:
      // Save=OK is appended to the finished URL. This works because the parameters are never empty
      // here, so the query has already begun.
      return GetCGI(Camera, "Set", "Func=Bright&Kind=" + Kind(Camera) + "&Data=" + LevelCode(Value)) + "&Save=OK";
    case zncp_FocusType:
      return GetCGI(Camera, "Set", "Func=Focus&Kind=" + Kind(Camera) + "&FocusMode=" + LevelCode(Value));
    case zncp_FocusDist:
      // The value goes into the URL unencoded, which this check allows by letting just "1" and "2"
      // through.
      if (Value != "1" && Value != "2") return "";
      return GetCGI(Camera, "Set", "Func=Focus&Kind=" + Kind(Camera) + "&Dist=" + Value);
    default:
      return "";
  }
}

std::string TZNPanasonicAPI::GetMJpegURL(IZNCamera* Camera) {
  // With qtFavorClarity, zn320_240 gives "Resolution=320x240&Quality=Clarity", and znDefault gives
  // "Quality=Clarity" alone.
  const std::string size = StreamSize(VideoResolution(Camera));
  return GetCGI(Camera, "nphMotionJpeg",
                (size.empty() ? std::string() : "Resolution=" + size + "&") + "Quality=" + QualityName(Quality(Camera)));
}

std::string TZNPanasonicAPI::GetH264URL(IZNCamera* Camera) { return CameraRTSPURL(Camera, "/ONVIF/MediaInput"); }

void TZNPanasonicAPI::GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1,
                                  std::string& URL2) {
  // Both tables are indexed by the numeric value of the movement, so their entries must follow the
  // order of TZNCamMovementEx; a change there needs the same change in both. The second table
  // holds the tilt half of the diagonals and null elsewhere. Index 10, for example, pairs PanRight
  // with TiltDown and so fills both URLs.
  static constexpr const char* kFirst[] = {"HomePosition", "PanScan", "TiltScan", "PanLeft",  "TiltUp",   "PanRight",
                                           "TiltDown",     "PanLeft", "PanRight", "PanLeft", "PanRight"};
  static constexpr const char* kSecond[] = {nullptr,  nullptr,  nullptr,    nullptr,   nullptr,   nullptr,
                                            nullptr,  "TiltUp", "TiltUp", "TiltDown", "TiltDown"};
  URL1.clear();
  URL2.clear();
  // Guards the table reads: a value beyond the last diagonal would index past the end. Both URLs
  // are already cleared, so such a movement yields two empty texts.
  if (Movement > zndDownRight) return;
  URL1 = MoveURL(Camera, kFirst[Movement]);
  if (kSecond[Movement] != nullptr) URL2 = MoveURL(Camera, kSecond[Movement]);
}

bool TZNPanasonicAPI::GetColorControlPropertyRange(IZNCamera*, TZNColorControlProperty Prop, int32_t& Min,
                                                   int32_t& Max, int32_t& Default, int32_t& Step) {
  return BrightnessOnlyRange(Prop, -4, 4, 0, Min, Max, Default, Step);
}

bool TZNPanasonicAPI::Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted) {
  if (Aborted.load()) return false;
  std::string reply;
  int32_t brightness = 0;
  const bool read = ReadBrightness(Camera, &Aborted, reply, brightness);
  // An aborted read ends here, before the alias, the users and the other stored values are
  // replaced.
  if (Aborted.load()) return false;
  StoreOnMain(Camera, [&] {
    IZNVendorCamera* v = ZNVendorCamera(Camera);
    // Without a parsed brightness the camera keeps its old one, while the fixed values below are
    // stored all the same.
    if (read && v != nullptr) v->DoSetBrightness(brightness);
    TZNCameraParameters* p = Camera->GetParameters();
    // Missing parameters skip only the identity, alias and wireless settings; the image defaults
    // and the clearing of the users still follow.
    if (p != nullptr) {
      p->SetID("");
      p->SetVersion("");
      p->SetAliasFromAPI("Panasonic Camera");
      p->GetWirelessLan()->Clear();
    }
    // Fields not assigned here keep the initial values of TImageDefaults.
    TImageDefaults d;
    d.Resolution = zn640_480;
    d.Contrast = 4;
    d.Saturation = 50;
    d.Sharpness = 50;
    d.Hue = 50;
    StoreImageDefaults(Camera, d);
    ClearUsers(Camera);
  });
  // An answer counts even without a brightness in it; only an empty reply or an abort makes the
  // preparation fail.
  return !reply.empty() && !Aborted.load();
}

// The Panasonic interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNPanasonicAPI = {
    .GetAvailableProperties = &TZNPanasonicAPI::GetAvailableProperties,
    .GetAvailableMethods = &TZNPanasonicAPI::GetAvailableMethods,
    .GetGetFunc = &TZNPanasonicAPI::GetGetFunc,
    .CallMethod = &TZNPanasonicAPI::CallMethod,
    .SetPropURL = &TZNPanasonicAPI::SetPropURL,
    .GetMJpegURL = &TZNPanasonicAPI::GetMJpegURL,
    .GetH264URL = &TZNPanasonicAPI::GetH264URL,
    .GetColorControlPropertyRange = &TZNPanasonicAPI::GetColorControlPropertyRange,
    .GetMoveURLs = &TZNPanasonicAPI::GetMoveURLs,
    .Prepare = &TZNPanasonicAPI::Prepare,
};
