// The D-Link interface.

#include "camera/ZNUDLinkAPI.h"

#include <cctype>
#include <iterator>
#include <vector>

#include "camera/ZNUVendorAPIPrivate.h"
#include "camera/ZNUVendorCamera.h"

using namespace znvendor;

namespace {

// The model groups, in the order they are searched.
const std::vector<std::vector<const char*>>& ModelGroups() {
  // The position of a group is its model index minus 1 and must match the row in kPaths, so groups
  // can't be reordered or inserted here alone. Names are upper case because GetModelIndex converts
  // only the name it is given.
  static const std::vector<std::vector<const char*>> groups = {
      {"DCS-930",  "DCS-1100", "DCS-1130", "DCS-2102", "DCS-2121", "DCS-3110", "DCS-3410",  "DCS-3411",  "DCS-3415",
       "DCS-3430", "DCS-3710", "DCS-5230", "DCS-5605", "DCS-5635", "DCS-6111", "DCS-6410",  "DCS-6510",  "DCS-6511",
       "DCS-6817", "DCS-6818", "DCS-7110", "DCS-7410", "DCS-7510", "DCS-7510", "DVS-210-1", "DVS-310-1"},
      {"DCS-910", "DCS-920"},
      {"DCS-3110", "DCS-5610", "DCS-6110"},
      {"DCS-900"},
      {"DCS-2000+", "DCS-2100", "DCS-2120", "DCS-3230", "DCS-5220", "DCS-5300", "DCS-6620(G)"},
      {"DVS-104", "DVS-301"},
  };
  return groups;
}

struct TPaths {
  const char* Snapshot;
  const char* MJpeg;
};
constexpr TPaths kPaths[] = {
    {"image/jpeg.cgi", "video/mjpg.cgi"},
    {"image.jpg", "mjpeg.cgi"},
    {"cgi-bin/viewer/video.jpg", "video.mjpg"},
    {"video.jpg?resolution=640x480", "video.cgi"},
    {"cgi-bin/video.jpg", "cgi-bin/video.jpg"},
    {"cgi-bin/video.jpg?cam=1&quality=1&size=1", "cgi-bin/video.cgi?cam=1&quality=5&size=5"},
};

// Turns the 1-based model index into a row: 1 gives kPaths[0] and 6 gives kPaths[5], while 0
// (unknown model) and 7 give null. The callers turn null into an empty path.
const TPaths* Paths(int32_t ModelIndex) {
  if (ModelIndex < 1 || ModelIndex > static_cast<int32_t>(std::size(kPaths))) return nullptr;
  return &kPaths[ModelIndex - 1];
}

// A camera without the vendor interface counts as an unknown model, 0, which leads to empty
// snapshot and Motion-JPEG addresses.
int32_t ModelIndex(IZNCamera* Camera) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  return v != nullptr ? v->GetDLinkModelIndex() : 0;
}

void StoreParameters(IZNCamera* Camera, const TZNDLinkParameters& R) {
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  p->SetID(R.ID);
  p->SetVersion(R.Version);
  p->SetAliasFromAPI(R.Alias);
}

}  // namespace

std::string TZNDLinkAPI::DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                                  const std::string& Password, const std::string& Path, const std::string& Params) {
  return CGIURL(Host, Port, User, Password, Path, Params);
}

std::string TZNDLinkAPI::GetCGI(IZNCamera* Camera, const std::string& Path, const std::string& Params) {
  return CameraCGIURL(Camera, Path, Params);
}

// For "<product>ABC</product>", from is 9 and close is 12, so the 3 characters "ABC" are returned.
// The closing tag is searched only after the opening one, and a missing tag gives an empty name.
std::string TZNDLinkAPI::GetModelName(const std::string& Reply) {
  static const std::string kOpen = "<product>", kClose = "</product>";
  const std::size_t open = Reply.find(kOpen);
  if (open == std::string::npos) return "";
  const std::size_t from = open + kOpen.size();
  const std::size_t close = Reply.find(kClose, from);
  if (close == std::string::npos) return "";
  return Reply.substr(from, close - from);
}

// The whole name must match after upper-casing; a name with an extra suffix isn't found and gives
// 0. A second-group name in lower case is found at g = 1 and gives 2. The first match wins, so a
// name listed in two groups gets the earlier one.
int32_t TZNDLinkAPI::GetModelIndex(const std::string& ModelName) {
  std::string upper = ModelName;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto& groups = ModelGroups();
  for (std::size_t g = 0; g < groups.size(); ++g)
    for (const char* name : groups[g])
      if (upper == name) return static_cast<int32_t>(g + 1);
  return 0;
}

std::string TZNDLinkAPI::SnapshotPath(int32_t ModelIndex) {
  const TPaths* p = Paths(ModelIndex);
  return p != nullptr ? p->Snapshot : "";
}

std::string TZNDLinkAPI::MJpegPath(int32_t ModelIndex) {
  const TPaths* p = Paths(ModelIndex);
  return p != nullptr ? p->MJpeg : "";
}

// Takes the password before the user name, while DoGetCGI takes the user name first. Both are
// strings, so swapping them compiles without complaint. An unknown model gives an empty command
// rather than an address without a path.
std::string TZNDLinkAPI::DoGetSnapshopCommand(const std::string& Host, uint16_t Port, int32_t ModelIndex,
                                              const std::string& Password, const std::string& User) {
  const std::string path = SnapshotPath(ModelIndex);
  return path.empty() ? "" : DoGetCGI(Host, Port, User, Password, path, "");
}

std::string TZNDLinkAPI::GetSnapshopCommand(IZNCamera* Camera) {
  return DoGetSnapshopCommand(Camera->GetCameraHost(), Camera->GetCameraPort(), ModelIndex(Camera),
                              Camera->GetUserPassword(), Camera->GetUserName());
}

TZNCamProperties TZNDLinkAPI::GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  if (Group == zncpParameters) return {zncp_dmID, zncp_dmVersion, zncp_dmAlias};
  return {};
}

TZNCamMethods TZNDLinkAPI::GetAvailableMethods(IZNCamera*, TZNCamPropertyGroup) { return {}; }

TZNCamAPIGetFunction TZNDLinkAPI::GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpParameters ? &GetCameraParameters : nullptr;
}

// Only an empty reply counts as a failed read. Any other text succeeds, even if it lacks some of
// the three keys, so True doesn't mean that each field has a value.
bool TZNDLinkAPI::ParseCameraParameters(const std::string& Reply, TZNDLinkParameters& R) {
  if (Reply.empty()) return false;
  R.ID = LineGet(Reply, "Model", '=');
  R.Version = LineGet(Reply, "FirmwareVersion", '=');
  R.Alias = LineGet(Reply, "CameraName", '=');
  return true;
}

bool TZNDLinkAPI::GetCameraParameters(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  TZNDLinkParameters r;
  if (!ParseCameraParameters(Camera->ExecuteStr(GetCGI(Camera, "isystem.cgi", "")), r)) return false;
  // The lambda refers to the local r, so StoreOnMain has to finish running it before this method
  // returns.
  StoreOnMain(Camera, [&] { StoreParameters(Camera, r); });
  return true;
}

// Only the alias can be set; an empty result tells the caller that there is no address for the
// property. The value passes through Enc first, since a raw "&" in a name would start another
// query parameter.
std::string TZNDLinkAPI::SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& Value) {
  if (Prop != zncp_dmAlias) return "";
  return GetCGI(Camera, "system.cgi", "CameraName=" + Enc(Value));
}

std::string TZNDLinkAPI::GetMJpegURL(IZNCamera* Camera) {
  const std::string path = MJpegPath(ModelIndex(Camera));
  return path.empty() ? "" : GetCGI(Camera, path, "");
}

// Doesn't depend on the model index, so a model missing from the groups still gets an RTSP
// address, though its Motion-JPEG address is empty.
std::string TZNDLinkAPI::GetH264URL(IZNCamera* Camera) { return CameraRTSPURL(Camera, "/live1.sdp"); }

// Reads the parameters and then resets the camera's stored state on the main thread. A stop seen
// before the store leaves that state untouched, which is why Aborted is tested again right after
// the request.
bool TZNDLinkAPI::Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted) {
  if (Aborted.load()) return false;
  TZNDLinkParameters r;
  const bool read = ParseCameraParameters(Camera->ExecuteStr(GetCGI(Camera, "isystem.cgi", ""), &Aborted), r);
  if (Aborted.load()) return false;
  StoreOnMain(Camera, [&] {
    // Only the parameters depend on a successful read. The wireless settings, the image defaults
    // and the user list are reset even when the camera didn't answer, so values from an earlier
    // camera don't remain.
    if (read) StoreParameters(Camera, r);
    if (TZNCameraParameters* p = Camera->GetParameters()) p->GetWirelessLan()->Clear();
    TImageDefaults d;
    d.Resolution = zn640_480;
    d.Brightness = 8;
    d.Contrast = 4;
    d.Saturation = 50;
    d.Sharpness = 50;
    d.Hue = 50;
    StoreImageDefaults(Camera, d);
    ClearUsers(Camera);
  });
  // Aborted is tested once more because it may be raised while the store runs; the result is then
  // False although the values have already been stored.
  return read && !Aborted.load();
}

// The D-Link interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNDLinkAPI = {
    .GetAvailableProperties = &TZNDLinkAPI::GetAvailableProperties,
    .GetAvailableMethods = &TZNDLinkAPI::GetAvailableMethods,
    .GetGetFunc = &TZNDLinkAPI::GetGetFunc,
    .CallMethod = &NoMethod,
    .SetPropURL = &TZNDLinkAPI::SetPropURL,
    .GetMJpegURL = &TZNDLinkAPI::GetMJpegURL,
    .GetH264URL = &TZNDLinkAPI::GetH264URL,
    .Prepare = &TZNDLinkAPI::Prepare,
};
