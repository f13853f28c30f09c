// Fuzzes the readers of every camera make's replies: Foscam protocol 1 and 1.2, Panasonic,
// D-Link, Axis (parameter list with its device, network, mail, FTP, PTZ and date groups, time
// zone, user list) and Mobotix. The first byte picks the make (low three bits) and the road:
//   direct: every reader of the make gets the text (Foscam 1.2's alarm reader its four parts);
//   through the camera: the make's preparation and the reading of each settings group run
//     against a camera whose requests go to a memory transport, which answers each connection
//     with the next part of the script (parts separated by "\n|NEXT|\n"; with bit 3 each part is
//     a body that is sent as a 200 answer with its length, else it is the whole answer).
// Nothing may raise out of a reader, and the camera's command lock must be free afterwards.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "camera/VendorTestSupport.h"
#include "camera/ZNUAxisAPI.h"
#include "camera/ZNUDLinkAPI.h"
#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUMobotixAPI.h"
#include "camera/ZNUPanasonicAPI.h"
#include "support/MemoryTransport.h"

namespace {

using inet_memory::TMemoryTransport;
using vendortest::TVendorCamera;

const char kSeparator[] = "\n|NEXT|\n";

std::vector<std::string> Parts(const std::string& S, size_t Count) {
  std::vector<std::string> p = inet_memory::SplitScript(S, kSeparator);
  p.resize(std::max(p.size(), Count));
  return p;
}

void Foscam1(const std::string& S) {
  TZNFoscamImageSettings image;
  TZNFoscamAPI_Ver1::ParseImageSettings(S, image);
  TZNFoscamUsers users;
  TZNFoscamAPI_Ver1::ParseUsers(S, users);
  TZNFoscamNetwork network;
  TZNFoscamAPI_Ver1::ParseNetwork(S, network);
  TZNFoscamDateTime date;
  TZNFoscamAPI_Ver1::ParseDateTime(S, date);
  TZNFoscamWirelessLan wlan;
  TZNFoscamAPI_Ver1::ParseWirelessLan(S, wlan);
  TZNFoscamAPI_Ver1::ParseWirelessLanScanResults(S, wlan);
  TZNFoscamADSL adsl;
  TZNFoscamAPI_Ver1::ParseADSL(S, adsl);
  TZNFoscamMailService mail;
  TZNFoscamAPI_Ver1::ParseMailService(S, mail);
  TZNFoscamFtpService ftp;
  TZNFoscamAPI_Ver1::ParseFtpService(S, ftp);
  TZNFoscamAlarmService alarm;
  TZNFoscamAPI_Ver1::ParseAlarmService(S, alarm);
  TZNFoscamPTZSettings ptz;
  TZNFoscamAPI_Ver1::ParsePTZSettings(S, ptz);
  TZNFoscamDecoder decoder;
  TZNFoscamAPI_Ver1::ParseDecoder(S, decoder);
  TZNFoscamParameters params;
  TZNFoscamAPI_Ver1::ParseCameraParameters(S, params);
  // What was read is written back.
  const TZNFoscamTarget t{"cam", 80, "u", "p"};
  TZNFoscamAPI_Ver1::SetNetworkURL(t, network);
  TZNFoscamAPI_Ver1::SetWirelessLanURL(t, wlan);
  TZNFoscamAPI_Ver1::SetMailServiceURL(t, mail);
  TZNFoscamAPI_Ver1::SetFtpServiceURL(t, ftp);
  TZNFoscamAPI_Ver1::SetAlarmServiceURL(t, alarm);
  TZNFoscamAPI_Ver1::UpdateUsersURL(t, users, 0);
}

void Foscam12(const std::string& S) {
  const std::vector<std::string> p = Parts(S, 4);
  const std::string type = TZNFoscamAPI_Ver1_2::ParseStreamType(S);
  TZNFoscamUsers users;
  TZNFoscamAPI_Ver1_2::ParseUserList(S, users);
  std::string password;
  TZNFoscamAPI_Ver1_2::ParsePassword(S, password);
  TZNFoscamImageSettings image;
  TZNFoscamAPI_Ver1_2::ParseVideoStreamResolution(S, type, image);
  TZNFoscamAPI_Ver1_2::ParseImageSetting(S, image);
  TZNFoscamAPI_Ver1_2::ParseMirrorAndFlip(S, image);
  TZNFoscamNetwork network;
  TZNFoscamAPI_Ver1_2::ParseNetwork(S, network);
  TZNFoscamDateTime date;
  TZNFoscamAPI_Ver1_2::ParseDateTime(S, date);
  TZNFoscamWirelessLan wlan;
  TZNFoscamAPI_Ver1_2::ParseWirelessLan(S, wlan);
  TZNFoscamAPI_Ver1_2::ParseWirelessLanScanResults(S, wlan);
  TZNFoscamMailService mail;
  TZNFoscamAPI_Ver1_2::ParseMailService(S, mail);
  TZNFoscamFtpService ftp;
  TZNFoscamAPI_Ver1_2::ParseFtpService(S, ftp);
  TZNFoscamAlarmService alarm;
  TZNFoscamAPI_Ver1_2::ParseAlarmService(p[0], p[1], p[2], p[3], alarm);
  TZNFoscamPTZSettings ptz;
  TZNFoscamAPI_Ver1_2::ParsePTZSettings(S, ptz);
  TZNFoscamAPI_Ver1_2::ParseLedSettings(S, ptz);
  TZNFoscamDecoder decoder;
  TZNFoscamAPI_Ver1_2::ParseDecoder(S, type, decoder);
  TZNVideoResolution resolution = znDefault;
  TZNFoscamAPI_Ver1_2::ParseDecoderAndVideoResolution(S, type, decoder, resolution);
  TZNFoscamParameters params;
  TZNFoscamAPI_Ver1_2::ParseDevInfo(S, params);
  TZNFoscamAPI_Ver1_2::ParseUPnP(S, params);
  TZNFoscamAPI_Ver1_2::IsStreamRefused(S);
  const TZNFoscamTarget t{"cam", 80, "u", "p"};
  TZNFoscamAPI_Ver1_2::SetNetworkURL(t, network);
  TZNFoscamAPI_Ver1_2::SetWirelessLanURL(t, wlan);
  TZNFoscamAPI_Ver1_2::SetMailServiceURL(t, mail);
  TZNFoscamAPI_Ver1_2::SetFtpServiceURL(t, ftp);
  for (int32_t i = 0; i < 3; ++i) TZNFoscamAPI_Ver1_2::SetAlarmServiceURL(t, alarm, i);
  TZNFoscamAPI_Ver1_2::SetDecoderURL(t, type, decoder);
  TZNFoscamAPI_Ver1_2::SetPTZSettingsURL(t, ptz);
}

void Others(IZNCamera* Cam, const std::string& S) {
  int32_t brightness = 0;
  TZNPanasonicAPI::ParseImageSettings(S, brightness);
  TZNMobotixAPI::ParseImageSettings(S, brightness);
  TZNDLinkParameters dlink;
  TZNDLinkAPI::ParseCameraParameters(S, dlink);
  TZNDLinkAPI::GetModelIndex(TZNDLinkAPI::GetModelName(S));
  TZNAxisAPI::ParseCameraParameters(Cam, S);
  TZNAxisAPI::ParseNetwork(Cam, S);
  TZNAxisAPI::ParseMailService(Cam, S);
  TZNAxisAPI::ParseFtpService(Cam, S);
  TZNAxisAPI::ParsePTZSettings(Cam, S);
  TZNAxisAPI::ParseDateTime(Cam, S);
  int32_t seconds = 0;
  TZNAxisAPI::ParseTimeZone(S, seconds);
  std::vector<std::pair<std::string, TZNUserAccess>> users;
  TZNAxisAPI::ParseUsers(S, users);
}

struct TMake {
  TZNCameraType Type;
  TZNProtocolVersion Version;
  TZNIPCamAPIType Api;
};
constexpr TMake kMakes[] = {
    {znctFoscam, znpvVer1, zncatFoscam_ver1}, {znctFoscam, znpvVer1_2, zncatFoscam_ver1_2},
    {znctPanasonic, znpvVer1, zncatPanasonic}, {znctDLink, znpvVer1, zncatDLink},
    {znctAxis, znpvVer1, zncatAxis},           {znctMobotix, znpvVer1, zncatMobotix},
};

void ThroughCamera(TVendorCamera* Cam, const TMake& Make, const std::string& Script, bool Bodies) {
  TMemoryTransport transport(inet_memory::ScriptAnswers(Script, kSeparator, Bodies));
  glZNInetTransport.store(&transport);
  std::atomic<bool> aborted{false};
  TZNIPCameraAPI::Prepare(Cam, Make.Api, aborted);
  for (int g = zncpDateTimeParameter; g <= zncpUsers; ++g) TZNIPCameraAPI::GetFromCamera(Cam, TZNCamPropertyGroup(g));
  glZNInetTransport.store(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const TMake& make = kMakes[(mode & 7) % 6];
  auto cam = vendortest::VendorCamera(TZNCameraTypes{make.Type}, "cam", 80, "admin", "pw");
  cam->Set(&TVendorCamera::TState::Version, make.Version);
  if (mode & 0x10) {
    ThroughCamera(cam.get(), make, text, mode & 8);
  } else {
    switch (make.Api) {
      case zncatFoscam_ver1: Foscam1(text); break;
      case zncatFoscam_ver1_2: Foscam12(text); break;
      default: Others(cam.get(), text); break;
    }
  }
  if (cam->AreCommandsLocked()) __builtin_trap();
  return 0;
}
