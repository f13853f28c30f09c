// The Foscam protocol 1.2 interface: "cgi-bin/CGIProxy.fcgi" commands with XML replies.

#include <algorithm>
#include <limits>

#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUFoscamAPIPrivate.h"
#include "camera/ZNUInetUtils.h"

using namespace znfoscam;

namespace {

// These two limits bound loops that run up to a count taken from the reply, so a count such as
// 1000000 cannot make the readers look for that many elements.
constexpr int32_t kMaxUsers = 64;
constexpr int32_t kMaxNetworks = 64;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();

using F = TZNFoscamAPI_Ver1_2;

// Codes outside 1 to 4 give znetNone, and so does the 0 that the readers pass when a reply holds
// no usable code.
TZNWiFiEncryption EncryptionFromCode(int64_t Code) {
  switch (Code) {
    case 1: return znetWEP;
    case 2: return znetWPA_Personal_TKIP;
    case 3: return znetWPA2_Personal_TKIP;
    case 4: return znetWEP;
    default: return znetNone;
  }
}

// The code has no room for the cipher, so TKIP and AES share one: znetWPA2_Personal_AES is sent as
// 3 and reads back as znetWPA2_Personal_TKIP.
int32_t CodeFromEncryption(TZNWiFiEncryption E) {
  switch (E) {
    case znetWEP: return 1;
    case znetWPA_Personal_TKIP:
    case znetWPA_Personal_AES: return 2;
    case znetWPA2_Personal_AES:
    case znetWPA2_Personal_TKIP: return 3;
    default: return 0;
  }
}

// The result has at least one element: "" gives one empty string, and "a,,b" gives "a", "" and
// "b". ParseWirelessLanScanResults relies on this when it takes Parts[0].
std::vector<std::string> Split(const std::string& S, char Sep) {
  std::vector<std::string> R;
  size_t Pos = 0;
  for (;;) {
    const size_t Next = S.find(Sep, Pos);
    R.push_back(S.substr(Pos, Next == std::string::npos ? std::string::npos : Next - Pos));
    if (Next == std::string::npos) return R;
    Pos = Next + 1;
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, which puts the leap day at the end of a year. January and
  // February therefore belong to the year before: 1970-01-01 is treated as part of 1969.
  y -= m <= 2;
  // Division in C++ rounds towards zero, so 399 is taken off negative years to round down: -1
  // gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days since March 1: March 1 itself gives 0, January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01: for that
  // date 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

}  // namespace

// The base of the command URLs below. An empty command gives an empty URL, which GetMoveURL uses
// for its blank table entries. Params is inserted as it stands, so callers must start it with "&"
// and encode the values themselves. Without a user name no login is added.
std::string TZNFoscamAPI_Ver1_2::GetCGI(const TZNFoscamTarget& T, const std::string& Cmd, const std::string& Params) {
  if (Cmd.empty()) return "";
  std::string Cred = T.UserName.empty() ? "" : "&usr=" + Enc(T.UserName) + "&pwd=" + Enc(T.UserPassword);
  return "http://" + GetHTTPHost(T.CameraHost, T.CameraPort) + "/cgi-bin/CGIProxy.fcgi?cmd=" + Cmd + Params + Cred;
}

// MJPEG is taken from the sub stream whatever the channel is; otherwise channel 1 means the main
// stream and other channels the sub stream.
std::string TZNFoscamAPI_Ver1_2::StreamName(bool VideoFormatIsMJPEG, int32_t CameraChannel) {
  return !VideoFormatIsMJPEG && CameraChannel == 1 ? "Main" : "Sub";
}

// The text returned is appended to element names by the stream readers: type "1" makes them read
// "resolution1" and "bitRate1".
std::string TZNFoscamAPI_Ver1_2::ParseStreamType(const std::string& S) {
  // The type is a suffix of element names: only a small number is accepted.
  return I(ClampOr(XGetInt(S, "streamType", 0), 0, 99, 0));
}

// Resolutions without a case are sent as "32", the code of zn640_480. The empty result for
// znDefault is why SetPropURL refuses that value beforehand.
std::string TZNFoscamAPI_Ver1_2::ResolutionCode(TZNVideoResolution R) {
  switch (R) {
    case znDefault: return "";
    case zn160_120: return "2";
    case zn320_240: return "8";
    case zn640_480: return "32";
    case zn1024_768: return "64";
    case zn1280_720: return "128";
    case zn1900_1280: return "256";
    default: return "32";
  }
}

// The way back from ResolutionCode. Code 32 needs no case because the default covers it, together
// with unknown codes and the 0 of a missing element.
TZNVideoResolution TZNFoscamAPI_Ver1_2::ResolutionFromCode(int32_t Code) {
  switch (Code) {
    case 2: return zn160_120;
    case 8: return zn320_240;
    case 64: return zn1024_768;
    case 128: return zn1280_720;
    case 256: return zn1900_1280;
    default: return zn640_480;
  }
}

// This numbering is a position, not the code used above: 2 means zn640_480 here but zn160_120 in
// ResolutionFromCode, so the two must not be exchanged.
TZNVideoResolution TZNFoscamAPI_Ver1_2::ResolutionFromIndex(int32_t Index) {
  switch (Index) {
    case 0: return zn160_120;
    case 1: return zn320_240;
    case 2: return zn640_480;
    case 3: return zn1024_768;
    case 4: return zn1280_720;
    default: return zn1900_1280;
  }
}

// ---- Readers ----------------------------------------------------------------------------------

bool TZNFoscamAPI_Ver1_2::ParseUserList(const std::string& S, TZNFoscamUsers& R) {
  // There is no test for an empty body: the count is then 0, the list is emptied and the result is
  // still true.
  const int32_t Count = ClampOr(XGetInt(S, "usrCnt", 0), 0, kMaxUsers, 0);
  // This is the count that the camera reports, which can exceed the users kept, since blank and
  // repeated names are dropped below.
  R.MaxUsers = Count;
  R.Users.clear();
  for (int32_t i = 1; i <= Count; ++i) {
    const std::string V = XGet(S, "usr" + I(i), "");
    // An entry is a name and a level joined by a plus sign: "guest+1" gives "guest" as uaOperator.
    // Without the plus sign, or with a level that is not a number, the user stays uaVisitor.
    const size_t Plus = V.find('+');
    TZNFoscamUser U;
    U.Name = V.substr(0, Plus);
    U.Access = uaVisitor;
    if (Plus != std::string::npos) {
      int64_t Pri = 0;
      if (ParseInt64(V.substr(Plus + 1), Pri)) U.Access = Pri == 1 ? uaOperator : Pri == 2 ? uaAdmin : uaVisitor;
    }
    if (U.Name.empty()) continue;
    // The first entry of a name wins, so names are unique in the finished list.
    const bool Known = std::any_of(R.Users.begin(), R.Users.end(), [&](const TZNFoscamUser& X) { return X.Name == U.Name; });
    if (!Known) R.Users.push_back(U);
  }
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParsePassword(const std::string& S, std::string& Password) {
  // An empty body leaves Password untouched, while a body without the element sets it to an empty
  // string and still succeeds.
  if (S.empty()) return false;
  Password = XGet(S, "password", "");
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseVideoStreamResolution(const std::string& S, const std::string& StreamType,
                                                     TZNFoscamImageSettings& R) {
  if (S.empty()) return false;
  // The value is a code, not a position: 128 gives zn1280_720. A missing element leads to 0 and so
  // to zn640_480.
  R.VideoResolution = ResolutionFromCode(ClampOr(XGetInt(S, "resolution" + StreamType, 0), 0, kIntMax, 0));
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseImageSetting(const std::string& S, TZNFoscamImageSettings& R) {
  if (S.empty()) return false;
  // The bounds and the fallback match what GetColorControlPropertyRange reports: 0 to 100 with 50
  // in the middle.
  auto V = [&](const char* Name) { return ClampOr(XGetInt(S, Name, 50), 0, 100, 50); };
  R.Brightness = V("brightness");
  R.Contrast = V("contrast");
  R.Hue = V("hue");
  R.Saturation = V("saturation");
  R.Sharpness = V("sharpness");
  R.VideoMode = vm50HZ;
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseMirrorAndFlip(const std::string& S, TZNFoscamImageSettings& R) {
  if (S.empty()) return false;
  // Two switches share one number: flip is bit 1 and mirror is bit 2, so both together give 3.
  // FlipURLs takes the same bits apart again.
  R.Flip = (XGetInt(S, "isFlip", 0) == 1 ? 1 : 0) | (XGetInt(S, "isMirror", 0) == 1 ? 2 : 0);
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseNetwork(const std::string& S, TZNFoscamNetwork& R) {
  if (S.empty()) return false;
  R.IPAddr = XGet(S, "ip", "");
  // A reply without an address counts as dynamic whatever "isDHCP" says, which is why the address
  // has to be read first.
  R.DynamicIP = XGet(S, "isDHCP", "") == "1" || R.IPAddr.empty();
  R.SubnetMask = XGet(S, "mask", "255.255.255.0");
  R.Gateway = XGet(S, "gate", "192.168.1.0");
  R.DNSServer = XGet(S, "dns1", "192.168.1.0");
  R.HttpPort = XGet(S, "port", "80");
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseDateTime(const std::string& S, TZNFoscamDateTime& R) {
  if (S.empty()) return false;
  if (XHas(S, "year")) {
    // The fallback -1 lies outside each range tested below, so one missing part is enough to
    // reject the whole clock. HasNowCam and NowCamSec then stay as the caller passed them.
    const int64_t Y = XGetInt(S, "year", -1), Mo = XGetInt(S, "mon", -1), D = XGetInt(S, "day", -1);
    const int64_t H = XGetInt(S, "hour", -1), Mi = XGetInt(S, "minute", -1), Se = XGetInt(S, "sec", -1);
    if (Y >= 1 && Y <= 9999 && Mo >= 1 && Mo <= 12 && D >= 1 && D <= 31 && H >= 0 && H <= 23 && Mi >= 0 && Mi <= 59 &&
        Se >= 0 && Se <= 60) {
      R.HasNowCam = true;
      // Seconds since 1970 as the camera's clock shows them, with no time zone applied: 1970-01-02
      // 01:00:00 gives 86400 + 3600 = 90000.
      R.NowCamSec = DaysFromCivil(Y, Mo, D) * 86400 + H * 3600 + Mi * 60 + Se;
    }
  }
  // From here on an absent element keeps the value already in R, so the caller must pass a filled
  // record.
  if (XHas(S, "timeZone")) R.TimeZone = ClampOr(XGetInt(S, "timeZone", R.TimeZone), -86400, 86400, R.TimeZone);
  if (XHas(S, "timeSource")) R.NTPEnabled = XGetBool(S, "timeSource");
  if (XHas(S, "ntpServer")) R.NTPServer = XGet(S, "ntpServer", "");
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseWirelessLan(const std::string& S, TZNFoscamWirelessLan& R) {
  if (S.empty()) return false;
  R.IsUsed = XGet(S, "isUseWifi", "") == "1";
  // The reply describes one network, so the list gets exactly one entry, and index 0 lets
  // SetWirelessLanURL send it back.
  R.CurrentConnectionIndex = 0;
  R.Networks.clear();
  TZNFoscamWirelessNetwork N;
  N.SSID = XGet(S, "ssid", "");
  N.Encryption = EncryptionFromCode(XGetInt(S, "encryptType", 0));
  N.ShareKey = XGet(S, "psk", "");
  N.Authentication = TZNWiFiAuthenticationEncryption(ClampOr(XGetInt(S, "authMode", 0), 0, 1, 0));
  N.KeyFormat = TZNWiFiEncryptionKeyFormat(ClampOr(XGetInt(S, "keyFormat", 0), 0, 1, 0));
  // The camera counts its keys from 0, the model from 1; the writer takes the 1 off again.
  N.DefaultTXKey = ClampOr(XGetInt(S, "defaultKey", 0), 0, 3, 0) + 1;
  for (int k = 1; k <= 4; ++k) {
    const std::string Key = XGet(S, "key" + I(k), "");
    if (Key.empty()) continue;
    // Only a length of 64 selects the short key; other lengths, and a missing one, count as 128
    // bits.
    N.Keys.push_back({Key, XGetInt(S, "key" + I(k) + "Len", 0) == 64 ? zneb64bits : zneb128bits});
  }
  R.Networks.push_back(N);
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseWirelessLanScanResults(const std::string& S, TZNFoscamWirelessLan& R) {
  // The old list goes before the body is tested, so a failed request leaves no stale networks and
  // an index of -1, for which SetWirelessLanURL returns "".
  R.Networks.clear();
  R.CurrentConnectionIndex = -1;
  if (S.empty()) return false;
  const int32_t Count = ClampOr(XGetInt(S, "curCnt", 0), 0, kMaxNetworks, 0);
  for (int32_t i = 1; i <= Count; ++i) {
    // A gap in the numbering is passed over and does not end the list.
    if (!XHas(S, "ap" + I(i))) continue;
    // The fields are name, MAC, quality and encryption code: "net+m+70+3" gives quality 70 and
    // znetWPA2_Personal_TKIP. Missing fields at the end leave quality 0 and znetNone.
    const auto Parts = Split(XGet(S, "ap" + I(i), ""), '+');
    TZNFoscamWirelessNetwork N;
    N.SSID = Parts[0];
    if (Parts.size() > 1) N.MAC = Parts[1];
    int64_t V = 0;
    N.Quality = Parts.size() > 2 && ParseInt64(Parts[2], V) ? ClampOr(V, -1, 100, 0) : 0;
    N.Encryption = EncryptionFromCode(Parts.size() > 3 && ParseInt64(Parts[3], V) ? V : 0);
    R.Networks.push_back(N);
  }
  // Index 0 is valid only when there is an entry; an empty scan keeps -1 and leaves IsUsed as it
  // was.
  if (!R.Networks.empty()) {
    R.CurrentConnectionIndex = 0;
    R.IsUsed = true;
  }
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseMailService(const std::string& S, TZNFoscamMailService& R) {
  if (S.empty()) return false;
  R.Sender = XGet(S, "sender", "");
  R.SMTPServer = XGet(S, "server", "");
  R.SMTPPort = ClampOr(XGetInt(S, "port", R.SMTPPort), 0, 65535, R.SMTPPort);
  R.ReportInternetIPbyMail = XGetBool(S, "isEnable");
  R.NeedAuthentication = XGet(S, "isNeedAuth", "") == "1";
  R.SMTPUser = XGet(S, "user", "");
  R.SMTPPassword = XGet(S, "password", "");
  R.SMTPTLS = TZNTLS(ClampOr(XGetInt(S, "tls", 0), 0, 2, 0));
  R.Receivers = Split(XGet(S, "reciever", ""), ',');
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseFtpService(const std::string& S, TZNFoscamFtpService& R) {
  if (S.empty()) return false;
  const std::string Addr = XGet(S, "ftpAddr", "");
  const std::string Rest = Addr.size() > 6 ? Addr.substr(6) : "";
  const size_t Slash = Rest.find('/');
  R.Server = Rest.substr(0, Slash);
  R.UploadFolder = Slash == std::string::npos ? "" : Rest.substr(Slash + 1);
  R.Port = ClampOr(XGetInt(S, "ftpPort", R.Port), 0, 65535, R.Port);
  R.User = XGet(S, "userName", "");
  R.Password = XGet(S, "password", "");
  R.Mode = XGetInt(S, "mode", 1) == 0 ? ftpmPASV : ftpmPORT;
  R.UploadImageEnabled = false;
  R.UploadInterval = 0;
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseAlarmService(const std::string& LocalRecord, const std::string& Snap,
                                            const std::string& IOAlarm, const std::string& MD,
                                            TZNFoscamAlarmService& R) {
  // Only the motion detection reply is required. The other three may be empty; what is read from
  // them then takes its fallback.
  if (MD.empty()) return false;
  R.MotionDetectEnabled = XGetBool(MD, "isEnable");
  // The camera's codes do not rise with the model's scale: 4 becomes 1, while 2 becomes 10. Each
  // value chosen lies in the band that SetAlarmServiceURL maps back to the same code, so 1 is read
  // as 5 and sent as 1.
  switch (XGetInt(MD, "sensitivity", -1)) {
    case 4: R.MotionDetectSensitivity = 1; break;
    case 3: R.MotionDetectSensitivity = 2; break;
    case 0: R.MotionDetectSensitivity = 3; break;
    case 1: R.MotionDetectSensitivity = 5; break;
    case 2: R.MotionDetectSensitivity = 10; break;
    default: R.MotionDetectSensitivity = 0; break;
  }
  R.AlarmInputEnabled = false;
  R.AlarmTriggerLevel = TZNAlarmLevel(ClampOr(XGetInt(IOAlarm, "alarmLevel", 0), 0, 1, 0));
  // The camera counts the trigger interval from 5 seconds; the writer takes the 5 off again.
  R.AlarmTriggerInterval = ClampOr(XGetInt(MD, "triggerInterval", 0), 0, kIntMax - 5, 0) + 5;
  R.SchedulerSnapPicQuality = TZNXPicQuality(ClampOr(XGetInt(Snap, "snapPicQuality", 0), 0, 2, 0));
  R.SchedulerSaveLocation = TZNXSaveLocation(ClampOr(XGetInt(Snap, "saveLocation", 0), 0, 2, 0));
  R.OutputLevel = znalLow;
  R.IOLinkage = false;
  // Linkage is a bit mask: 6 means mail (2) and image upload (4). Recording can be on through bit
  // 8 or through the separate recording reply, and either is enough.
  const int32_t Linkage = ClampOr(XGetInt(MD, "linkage", 0), 0, kIntMax, 0);
  R.Ring = (Linkage & 1) != 0;
  R.SendMail = (Linkage & 2) != 0;
  R.UploadImageEnabled = (Linkage & 4) != 0;
  R.AlarmRecord = (Linkage & 8) != 0 || XGetBool(LocalRecord, "isEnableLocalAlarmRecord");
  R.UploadImageInterval = ClampOr(XGetInt(MD, "snapInterval", 0), 0, kIntMax, 0);
  R.RecordSecs = ClampOr(XGetInt(LocalRecord, "localAlarmRecordSecs", 0), 0, kIntMax, 0);
  // Defaults come first because the loops below skip what they cannot read: a skipped day stays
  // empty, a skipped area row stays fully switched on.
  for (auto& Hour : R.Scheduler) Hour.fill(0);
  for (auto& Row : R.Area) Row.fill(1);
  for (int d = 0; d < 7; ++d) {
    int64_t V = 0;
    const std::string Name = "schedule" + I(d);
    // A day takes 48 bits, two for each of 24 hours. A value outside that range is dropped whole
    // instead of being cut to fit.
    if (!XHas(MD, Name) || !ParseInt64(XGet(MD, Name, ""), V) || V < 0 || V >= (int64_t(1) << 48)) continue;
    // The lower bit of an hour becomes 1 in its cell and the upper bit becomes 4: a value of 12
    // has bits 2 and 3 set, so Scheduler[1][d] is 5.
    for (int h = 0; h < 24; ++h)
      R.Scheduler[h][d] = ((V >> (2 * h)) & 1 ? 1 : 0) | ((V >> (2 * h + 1)) & 1 ? 4 : 0);
  }
  for (int r = 0; r < 10; ++r) {
    int64_t V = 0;
    const std::string Name = "area" + I(r);
    // Ten columns give at most 1023. The index order is column, then row: 5 in "area2" sets
    // Area[0][2] and Area[2][2] and clears the rest of that row.
    if (!XHas(MD, Name) || !ParseInt64(XGet(MD, Name, ""), V) || V < 0 || V > 1023) continue;
    for (int c = 0; c < 10; ++c) R.Area[c][r] = int32_t((V >> c) & 1);
  }
  // Derived from the table, so it must follow the loop that fills it.
  R.SchedulerEnabled = R.IsSchedulerSet();
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParsePTZSettings(const std::string& S, TZNFoscamPTZSettings& R) {
  if (S.empty()) return false;
  // The speeds 0 to 4 become percentages in steps of 25: 3 gives 75. One speed serves all
  // directions.
  const int32_t Rate = ClampOr(XGetInt(S, "speed", 2), 0, 4, 2) * 100 / 4;
  R.PatrolRate = R.PatrolUpRate = R.PatrolDownRate = R.PatrolLeftRate = R.PatrolRightRate = Rate;
  R.CenterOnStart = false;
  R.AutoPatrolInterval = 0;
  R.PatrolHoriz = R.PatrolVert = 100;
  R.AutoPatrolType = ptBoth;
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseLedSettings(const std::string& S, TZNFoscamPTZSettings& R) {
  if (S.empty()) return false;
  // Without "mode" both LED fields keep their values; with it only 0 selects automatic control.
  if (XHas(S, "mode")) {
    R.LedMode = lmOn;
    R.AutoLed = XGetInt(S, "mode", -1) == 0;
  }
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseDecoder(const std::string& S, const std::string& StreamType, TZNFoscamDecoder& R) {
  if (S.empty()) return false;
  R.Bitrate = ClampOr(XGetInt(S, "bitRate" + StreamType, 0), 0, kIntMax, 0);
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseDecoderAndVideoResolution(const std::string& S, const std::string& StreamType,
                                                         TZNFoscamDecoder& D, TZNVideoResolution& Resolution) {
  if (S.empty()) return false;
  // Resolution keeps the caller's value when the element is absent, whereas the bitrate below is
  // always overwritten.
  if (XHas(S, "resolution" + StreamType))
    Resolution = ResolutionFromIndex(ClampOr(XGetInt(S, "resolution" + StreamType, 5), 0, kIntMax, 5));
  D.Bitrate = ClampOr(XGetInt(S, "bitRate" + StreamType, 0), 0, kIntMax, 0);
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseDevInfo(const std::string& S, TZNFoscamParameters& R) {
  if (S.empty()) return false;
  R.ID = XGet(S, "productName", "");
  R.Version = XGet(S, "firmwareVer", "");
  // Set even when the name is empty: it tells that the alias has been read, not that there is one.
  R.HasAlias = true;
  R.Alias = XGet(S, "devName", "");
  return true;
}

bool TZNFoscamAPI_Ver1_2::ParseUPnP(const std::string& S, TZNFoscamParameters& R) {
  if (S.empty()) return false;
  // Touches this one field only, so it can run before or after ParseDevInfo on the same record.
  R.UPnPtoMapPort = XGetBool(S, "isEnable");
  return true;
}

// ---- URL builders -----------------------------------------------------------------------------

std::string TZNFoscamAPI_Ver1_2::SetNetworkURL(const TZNFoscamTarget& T, const TZNFoscamNetwork& R) {
  // The explicit std::string is needed because two string literals or char pointers cannot be
  // joined with a plus sign.
  return GetCGI(T, "setIpInfo", std::string("&isDHCP=") + (R.DynamicIP ? "1" : "0") + "&ip=" + Enc(R.IPAddr) +
                                    "&gate=" + Enc(R.Gateway) + "&mask=" + Enc(R.SubnetMask) + "&dns1=" + Enc(R.DNSServer));
}

std::string TZNFoscamAPI_Ver1_2::SetDateTimeURL(const TZNFoscamTarget& T, const TZNFoscamDateTime& R,
                                                const TDateTimeFields& N) {
  // The clock goes out with the zone and server settings in the same request, so the caller must
  // have filled N even when only the time server changes.
  return GetCGI(T, "setSystemTime",
                "&timeSource=" + B(R.NTPEnabled) + "&ntpServer=" + Enc(R.NTPServer) + "&dateFormat=0&timeFormat=1" +
                    "&timeZone=" + I(R.TimeZone) + "&isDst=0&dst=0" + "&year=" + I(N.Year) + "&mon=" + I(N.Mon) +
                    "&day=" + I(N.Day) + "&hour=" + I(N.Hour) + "&minute=" + I(N.Minute) + "&sec=" + I(N.Sec));
}

std::string TZNFoscamAPI_Ver1_2::SetWirelessLanURL(const TZNFoscamTarget& T, const TZNFoscamWirelessLan& R) {
  // The negative test must come first, since a negative index cast to size_t would become a huge
  // number. It also catches the -1 left by an empty scan.
  if (R.CurrentConnectionIndex < 0 || size_t(R.CurrentConnectionIndex) >= R.Networks.size()) return "";
  const TZNFoscamWirelessNetwork& N = R.Networks[size_t(R.CurrentConnectionIndex)];
  // At most one of the two flags is true, and neither is while wireless is off. All parameters are
  // sent in any case, with "0" or nothing for those that do not apply.
  const bool WEP = R.IsUsed && N.Encryption == znetWEP;
  const bool WPA = R.IsUsed && N.Encryption != znetWEP && N.Encryption != znetNone;
  std::string Q = R.IsUsed ? "&isEnable=1&isUseWifi=1" : "&isEnable=0&isUseWifi=0";
  Q += "&ssid=" + (R.IsUsed ? Enc(N.SSID) : "");
  Q += "&netType=" + (R.IsUsed ? I(N.NetworkType) : "0");
  Q += "&encryptType=" + (R.IsUsed ? I(CodeFromEncryption(N.Encryption)) : "0");
  Q += "&psk=" + (WPA ? Enc(N.ShareKey) : "");
  Q += "&authMode=" + (WEP ? I(N.Authentication) : "0");
  Q += "&keyFormat=" + (WEP ? I(N.KeyFormat) : "0");
  // Turns the model's count from 1 into the camera's count from 0; the lower bound keeps a 0 in
  // the model from becoming -1.
  Q += "&defaultKey=" + (WEP ? I(std::max(0, N.DefaultTXKey - 1)) : "0");
  for (size_t k = 0; k < 4; ++k) Q += "&key" + I(int64_t(k + 1)) + "=" + (WEP && k < N.Keys.size() ? Enc(N.Keys[k].Key) : "");
  // A key that is not there is still announced, with a length of 64.
  for (size_t k = 0; k < 4; ++k)
    Q += "&key" + I(int64_t(k + 1)) + "Len=" + (WEP && k < N.Keys.size() && N.Keys[k].Bits == zneb128bits ? "128" : "64");
  return GetCGI(T, "setWifiSetting", Q);
}

std::string TZNFoscamAPI_Ver1_2::SetMailServiceURL(const TZNFoscamTarget& T, const TZNFoscamMailService& R) {
  std::string Q = "&isEnable=" + B(R.ReportInternetIPbyMail) + "&server=" + Enc(R.SMTPServer) + "&port=" + I(R.SMTPPort);
  Q += R.NeedAuthentication ? "&isNeedAuth=1&tls=" + I(R.SMTPTLS) + "&user=" + Enc(R.SMTPUser) + "&password=" + Enc(R.SMTPPassword)
                            : "&isNeedAuth=0&tls=0&user=&pwd=";
  Q += "&sender=" + Enc(R.Sender) + "&receiver=";
  // Each address is encoded by itself, which leaves the commas between them as plain separators.
  for (size_t i = 0; i < R.Receivers.size(); ++i) {
    if (i) Q += ',';
    Q += Enc(R.Receivers[i]);
  }
  return GetCGI(T, "setSMTPConfig", Q);
}

std::string TZNFoscamAPI_Ver1_2::SetFtpServiceURL(const TZNFoscamTarget& T, const TZNFoscamFtpService& R) {
  // Server and folder are encoded separately so that the slash between them stays a separator, the
  // one at which ParseFtpService cuts.
  return GetCGI(T, "setFtpConfig", "&ftpAddr=ftp://" + Enc(R.Server) + "/" + Enc(R.UploadFolder) + "&ftpPort=" + I(R.Port) +
                                       "&mode=" + (R.Mode == ftpmPASV ? "0" : "1") + "&userName=" + Enc(R.User) +
                                       "&password=" + Enc(R.Password));
}

std::string TZNFoscamAPI_Ver1_2::SetAlarmServiceURL(const TZNFoscamTarget& T, const TZNFoscamAlarmService& R,
                                                    int32_t URLIndex) {
  // The alarm settings need three requests: 0 for motion detection, 1 for recording, 2 for
  // snapshots. Other indexes give "", so a caller counting upwards can stop there.
  if (URLIndex == 1)
    return GetCGI(T, "setLocalAlarmRecordConfig",
                  "&isEnableLocalAlarmRecord=" + B(R.AlarmRecord) + "&localAlarmRecordSecs=" + I(R.RecordSecs));
  if (URLIndex == 2)
    return GetCGI(T, "setSnapConfig", "&snapPicQuality=" + I(R.SchedulerSnapPicQuality) +
                                          "&saveLocation=" + I(R.SchedulerSaveLocation));
  if (URLIndex != 0) return "";
  std::string Q = "&isEnable=" + B(R.MotionDetectEnabled);
  bool Flag = false;
  if (R.MotionDetectEnabled || R.AlarmInputEnabled) {
    // The upload bit needs both the switch and an interval of at least 1: with mail on, an
    // interval of 5 gives linkage 2 + 4 = 6, an interval of 0 gives 2.
    const int32_t Snap = R.UploadImageEnabled ? R.UploadImageInterval : 0;
    const int32_t Linkage = (R.Ring ? 1 : 0) + (R.SendMail ? 2 : 0) + (Snap >= 1 ? 4 : 0) + (R.AlarmRecord ? 8 : 0);
    const int32_t s = R.MotionDetectSensitivity;
    // Maps bands of the model's scale to the camera's codes: 4 to 7 give "1", 8 to 10 give "2".
    // Values outside 0 to 10 are sent as "1".
    const char* Sens = (s == 0 || s == 1) ? "4" : s == 2 ? "3" : s == 3 ? "0" : (s >= 4 && s <= 7) ? "1" : (s >= 8 && s <= 10) ? "2" : "1";
    Q += "&linkage=" + I(Linkage) + "&snapInterval=" + I(Snap) + "&sensitivity=" + Sens +
         "&triggerInterval=" + I(std::max(0, R.AlarmTriggerInterval - 5));
    Flag = R.SchedulerEnabled;
  } else {
    Q += "&linkage=0&snapInterval=0&sensitivity=Low&triggerInterval=0";
  }
  // The seven names are sent even when no schedule applies, then with nothing after the equals
  // sign.
  for (int d = 0; d < 7; ++d) {
    Q += "&schedule" + I(d) + "=";
    if (!Flag) continue;
    // Shifts reach bit 47, so 64 bits are needed. A cell of 5 in hour 1 sets bits 2 and 3, which
    // gives 12, the number ParseAlarmService turns back into 5.
    uint64_t V = 0;
    for (int h = 0; h < 24; ++h) {
      if (R.Scheduler[h][d] & 1) V |= uint64_t(1) << (2 * h);
      if (R.Scheduler[h][d] & 4) V |= uint64_t(1) << (2 * h + 1);
    }
    Q += std::to_string(V);
  }
  for (int r = 0; r < 10; ++r) {
    // One bit for each column: a row with all ten cells on gives 1023.
    uint32_t V = 0;
    for (int c = 0; c < 10; ++c)
      if (R.Area[c][r] & 1) V |= uint32_t(1) << c;
    Q += "&area" + I(r) + "=" + std::to_string(V);
  }
  return GetCGI(T, "setMotionDetectConfig", Q);
}

std::string TZNFoscamAPI_Ver1_2::SetDecoderURL(const TZNFoscamTarget& T, const std::string& StreamType,
                                               const TZNFoscamDecoder& R) {
  return GetCGI(T, "setVideoStreamParam", "&streamType=" + Enc(StreamType) + "&bitRate=" + I(R.Bitrate));
}

std::string TZNFoscamAPI_Ver1_2::SetPTZSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R) {
  // The camera takes one speed, so the four directions are averaged, in 64 bits to keep the sum
  // from overflowing. Both divisions round down: an average of 75 gives speed 3, and 60 gives 2.
  const int64_t Avg = (int64_t(R.PatrolUpRate) + R.PatrolDownRate + R.PatrolLeftRate + R.PatrolRightRate) / 4;
  return GetCGI(T, "setPTZSpeed", "&speed=" + I(Avg * 4 / 100));
}

std::string TZNFoscamAPI_Ver1_2::SetLedSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R) {
  return GetCGI(T, "setInfraLedConfig", std::string("&mode=") + (R.AutoLed ? "0" : "1"));
}

// The reverse of the levels in ParseUserList; an access value other than operator and admin is
// sent as visitor.
static const char* Privilege(TZNUserAccess A) { return A == uaOperator ? "1" : A == uaAdmin ? "2" : "0"; }

std::string TZNFoscamAPI_Ver1_2::AddUserURL(const TZNFoscamTarget& T, const TZNFoscamUser& U) {
  // An account is not created without a password; callers have to take "" as nothing to send.
  if (U.Password.empty()) return "";
  return GetCGI(T, "addAccount", "&usrName=" + Enc(U.Name) + "&usrPwd=" + Enc(U.Password) + "&privilege=" + Privilege(U.Access));
}

std::string TZNFoscamAPI_Ver1_2::DeleteUserURL(const TZNFoscamTarget& T, const std::string& Name) {
  return GetCGI(T, "delAccount", "&usrName=" + Enc(Name));
}

std::string TZNFoscamAPI_Ver1_2::GetPasswordURL(const TZNFoscamTarget& T, const std::string& Name) {
  return GetCGI(T, "getPassword", "&usrName=" + Enc(Name));
}

// Returns the requests in the order in which they must be sent. An empty list with Ok true means
// that there is nothing to do; with Ok false the change cannot be made.
std::vector<std::string> TZNFoscamAPI_Ver1_2::ModifyUserURLs(const TZNFoscamTarget& T, const TZNFoscamUser& Old,
                                                             const TZNFoscamUser& New, bool ExistsOnCamera, bool& Ok) {
  Ok = true;
  if (!ExistsOnCamera) {
    // Its add waited for a password; without one there is still nothing to send.
    if (New.Password.empty()) return {};
    return {AddUserURL(T, New)};
  }
  if (New.Access != Old.Access) {
    if (New.Password.empty()) {
      Ok = false;  // the access level can only change by deleting and adding the account again
      return {};
    }
    // The delete has to come first: when the name stays the same, a delete after the add would
    // remove the new account.
    return {DeleteUserURL(T, Old.Name), AddUserURL(T, New)};
  }
  if (New.Name == Old.Name && New.Password == Old.Password) return {};
  // The old password is part of the request, so Old must carry it and not just the name.
  return {GetCGI(T, "changeUserNameAndPwdTogether", "&usrName=" + Enc(Old.Name) + "&newUsrName=" + Enc(New.Name) +
                                                        "&oldPwd=" + Enc(Old.Password) + "&newPwd=" + Enc(New.Password))};
}

std::string TZNFoscamAPI_Ver1_2::SetVideoStreamParamURL(const TZNFoscamTarget& T, const TStreamState& S) {
  // Resolution, bitrate and frame rate travel together, so S must hold the stream's present values
  // for those that are not meant to change.
  return GetCGI(T, "setVideoStreamParam", "&streamType=" + Enc(S.StreamType) + "&resolution=" + ResolutionCode(S.VideoResolution) +
                                              "&bitRate=" + I(S.Bitrate) + "&frameRate=" + I(S.FrameRate) + "&GOP=30&isVBR=0");
}

std::string TZNFoscamAPI_Ver1_2::SetPropURL(const TZNFoscamTarget& T, TZNCamProperty Prop, const std::string& Value,
                                            const TStreamState& Stream) {
  int64_t V = 0;
  switch (Prop) {
    case zncp_dmAlias: return GetCGI(T, "setDevName", "&devName=" + Enc(Value));
    case zncp_dmUPnPtoMapPort: return GetCGI(T, "setUPnPConfig", "&isEnable=" + Enc(Value));
    case zncp_VideoResolution: {
      // The range is tested before the cast to the enumeration, and znDefault is refused because
      // it has no code.
      if (!ParseInt64(Value, V) || V <= znDefault || V > 255) return "";
      // Works on a copy in which only the resolution differs, so the other stream values are sent
      // as they are.
      TStreamState S = Stream;
      S.VideoResolution = TZNVideoResolution(V);
      return SetVideoStreamParamURL(T, S);
    }
    case zncp_VideoMode: {
      const bool Num = ParseInt64(Value, V);
      // Text that is not a number, or a mode without a code, is sent as -1 and not dropped.
      const char* Freq = !Num ? "-1" : V == vm50HZ ? "1" : V == vm60HZ ? "0" : V == vmOutdoor ? "2" : "-1";
      return GetCGI(T, "setPwrFreq", std::string("&freq=") + Freq);
    }
    case zncp_Brightness: return GetCGI(T, "setBrightness", "&brightness=" + Enc(Value));
    case zncp_Contrast: return GetCGI(T, "setContrast", "&constrast=" + Enc(Value));
    case zncp_Hue: return GetCGI(T, "setHue", "&hue=" + Enc(Value));
    case zncp_Saturation: return GetCGI(T, "setSaturation", "&saturation=" + Enc(Value));
    case zncp_Sharpness: return GetCGI(T, "setSharpness", "&sharpness=" + Enc(Value));
    case zncp_Bitrate:
      // The new bitrate comes from Value; Stream only supplies the parameters that must go with
      // it, and its own bitrate is ignored.
      return GetCGI(T, "setVideoStreamParam", "&streamType=" + Enc(Stream.StreamType) + "&resolution=" +
                                                  ResolutionCode(Stream.VideoResolution) + "&bitRate=" + Enc(Value) +
                                                  "&frameRate=" + I(Stream.FrameRate) + "&GOP=30&isVBR=0");
    default: return "";
  }
}

// An empty result means that the method has no single command here. Flipping is one such case: it
// takes two requests, which FlipURLs builds.
std::string TZNFoscamAPI_Ver1_2::MethodURL(const TZNFoscamTarget& T, TZNCamMethod Method, const std::string& Param) {
  switch (Method) {
    case zncm_wlScan: return GetCGI(T, "refreshWifiList");
    case zncm_wlScanResults: return GetCGI(T, "getWifiList", "&startNo=0");
    case zncm_dmUpgradeDeviceFirmware: return GetCGI(T, "fwUpgrade", "&file=" + Enc(Param));
    case zncm_dmBackup: return GetCGI(T, "exportConfig");
    case zncm_dmRestoreFactorySettings: return GetCGI(T, "restoreToFactorySetting");
    case zncm_dmRebootDevice: return GetCGI(T, "rebootSystem");
    case zncm_dmLog: return GetCGI(T, "getLog", "&offset=0&count=20");
    case zncm_LedOn: return GetCGI(T, "openInfraLed");
    case zncm_LedOff: return GetCGI(T, "closeInfraLed");
    case zncm_ResetImageSettings: return GetCGI(T, "resetImageSetting");
    default: return "";
  }
}

void TZNFoscamAPI_Ver1_2::FlipURLs(const TZNFoscamTarget& T, const std::string& Param, std::string& Mirror,
                                   std::string& Flip) {
  Mirror.clear();
  Flip.clear();
  int64_t V = 0;
  // Both URLs stay empty when Param is not a number. Otherwise both are filled, so a cleared bit
  // switches its setting off: "2" turns mirror on and flip off.
  if (!ParseInt64(Param, V)) return;
  Mirror = GetCGI(T, "mirrorVideo", std::string("&isMirror=") + ((V & 2) ? "1" : "0"));
  Flip = GetCGI(T, "flipVideo", std::string("&isFlip=") + ((V & 1) ? "1" : "0"));
}

std::string TZNFoscamAPI_Ver1_2::SetSubStreamFormatURL(const TZNFoscamTarget& T, bool MJPEG) {
  return GetCGI(T, "setSubStreamFormat", MJPEG ? "&format=1" : "&format=0");
}

std::string TZNFoscamAPI_Ver1_2::GetMJStreamURL(const TZNFoscamTarget& T) { return GetCGI(T, "GetMJStream"); }

std::string TZNFoscamAPI_Ver1_2::SnapPictureURL(const TZNFoscamTarget& T) { return GetCGI(T, "snapPicture2"); }

// A refused stream request is answered with an XML result in place of stream data. Searching
// backwards from position 0 tests only the start of the body, without scanning the rest.
bool TZNFoscamAPI_Ver1_2::IsStreamRefused(const std::string& Body) { return Body.rfind("<CGI_Result>", 0) == 0; }

std::string TZNFoscamAPI_Ver1_2::GetH264URL(const TZNFoscamTarget& T) {
  return RTSPURL(T, T.CameraChannel == 1 ? "/videoMain" : "/videoSub");
}

std::string TZNFoscamAPI_Ver1_2::GetMoveURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement) {
  // Indexed by the value of the movement, so the order must follow the enumeration. The two blank
  // entries come out as "", because GetCGI gives no URL for an empty command.
  static const char* const kCmd[] = {"ptzReset",   "",           "",           "ptzMoveLeft",     "ptzMoveUp",
                                     "ptzMoveRight", "ptzMoveDown", "ptzMoveUpLeft", "ptzMoveUpRight", "ptzMoveDownLeft",
                                     "ptzMoveDownRight"};
  // Keeps larger values from reading past the end of the table.
  if (Movement > zndDownRight) return "";
  return GetCGI(T, kCmd[Movement]);
}

std::string TZNFoscamAPI_Ver1_2::GetStopURL(const TZNFoscamTarget& T, TZNCamMovementEx) { return GetCGI(T, "ptzStopRun"); }

bool TZNFoscamAPI_Ver1_2::GetColorControlPropertyRange(TZNColorControlProperty, int32_t& Min, int32_t& Max,
                                                       int32_t& Default, int32_t& Step) {
  // The same range holds for each colour property, so the property argument is not looked at and
  // the result is always true.
  Step = 1;
  Min = 0;
  Max = 100;
  Default = 50;
  return true;
}
