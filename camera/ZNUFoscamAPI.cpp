// Shared text helpers of the two Foscam interfaces and the protocol 1 interface.

#include "camera/ZNUFoscamAPI.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "camera/ZNUInetUtils.h"
#include "camera/ZNUFoscamAPIPrivate.h"

namespace znfoscam {

std::string Enc(const std::string& S) { return URLEncodeComponent(S); }

std::string B(bool Value) { return Value ? "1" : "0"; }

std::string I(int64_t Value) { return std::to_string(Value); }

// Accepts blanks, one optional sign, digits, then blanks; anything else fails and leaves Value as
// it was. " -12\r" gives -12, while "12a", "- 5" and an empty text are refused.
bool ParseInt64(const std::string& Text, int64_t& Value) {
  size_t p = 0;
  while (p < Text.size() && (Text[p] == ' ' || Text[p] == '\t' || Text[p] == '\r')) ++p;
  bool Neg = false;
  if (p < Text.size() && (Text[p] == '-' || Text[p] == '+')) Neg = Text[p++] == '-';
  size_t q = Text.size();
  while (q > p && (Text[q - 1] == ' ' || Text[q - 1] == '\t' || Text[q - 1] == '\r')) --q;
  if (p >= q) return false;
  uint64_t V = 0;
  for (size_t i = p; i < q; ++i) {
    if (Text[i] < '0' || Text[i] > '9') return false;
    // Tested before the multiplication so that V * 10 + 9 still fits into int64_t. The bound is
    // 922337203685477579, so the largest number accepted is 9223372036854775799, and the negation
    // below cannot overflow either.
    if (V > (uint64_t(std::numeric_limits<int64_t>::max()) - 9) / 10) return false;
    V = V * 10 + uint64_t(Text[i] - '0');
  }
  Value = Neg ? -int64_t(V) : int64_t(V);
  return true;
}

// Despite its name it does not move a value to the nearest limit: ClampOr(300, 0, 255, 128) gives
// 128, not 255. The comparison is made in 64 bits, so a huge reply value cannot wrap into the
// range before it is narrowed. The readers also use it ahead of their enumeration casts.
int32_t ClampOr(int64_t Value, int32_t Low, int32_t High, int32_t Default) {
  return (Value < Low || Value > High) ? Default : int32_t(Value);
}

// Key lookups of key=value replies. A key matches only as a whole name: at the start of the text
// or after a character that cannot be part of a name, so "port" does not find "mail_port" and
// "id" does not find "wifi_ssid". The value rules are those of URL_GetValue.
static size_t FindKey(const std::string& Text, const std::string& Name) {
  // The "=" belongs to the search text, so "user1" does not match "user10=" and "ap_ssid[1]" does
  // not match "ap_ssid[10]=". Letters are compared without regard to case.
  const std::string Key = Name + "=";
  auto Lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
  for (size_t Pos = 0; Pos + Key.size() <= Text.size(); ++Pos) {
    bool Same = true;
    for (size_t k = 0; k < Key.size() && Same; ++k) Same = Lower(Text[Pos + k]) == Lower(Key[k]);
    if (!Same) continue;
    if (Pos > 0) {
      const unsigned char c = static_cast<unsigned char>(Text[Pos - 1]);
      // A match inside a longer name does not end the search; it goes on, so in
      // "mail_port=25;port=80" the name "port" is found at the second place. The brackets count as
      // name characters because the scan replies use indexed names.
      if (std::isalnum(c) || c == '_' || c == '[' || c == ']') continue;
    }
    return Pos;
  }
  return std::string::npos;
}

bool KVHas(const std::string& Text, const std::string& Name) { return FindKey(Text, Name) != std::string::npos; }

std::string KVGet(const std::string& Text, const std::string& Name, const std::string& Default) {
  const size_t Pos = FindKey(Text, Name);
  if (Pos == std::string::npos) return Default;
  // The text is cut at the match FindKey accepted, so the lookup starts at the whole name and not
  // at an earlier longer name that ends in the same letters.
  return URL_GetValue(Text.substr(Pos), Name);
}

int64_t KVGetInt(const std::string& Text, const std::string& Name, int64_t Default) {
  if (!KVHas(Text, Name)) return Default;
  int64_t V = 0;
  // Default covers two cases, a missing key and a value that is no number. Callers that must tell
  // them apart ask KVHas first.
  return ParseInt64(KVGet(Text, Name, ""), V) ? V : Default;
}

bool KVGetBool(const std::string& Text, const std::string& Name) {
  const size_t Pos = FindKey(Text, Name);
  if (Pos == std::string::npos) return false;
  return URL_GetValueBool(Text.substr(Pos), Name);
}

bool XHas(const std::string& Text, const std::string& Name) { return XML_HasValue(Text, Name); }

std::string XGet(const std::string& Text, const std::string& Name, const std::string& Default) {
  return XML_HasValue(Text, Name) ? XML_GetValue(Text, Name) : Default;
}

int64_t XGetInt(const std::string& Text, const std::string& Name, int64_t Default) {
  if (!XML_HasValue(Text, Name)) return Default;
  int64_t V = 0;
  // As with KVGetInt, a missing element and one that holds no number both give Default.
  return ParseInt64(XML_GetValue(Text, Name), V) ? V : Default;
}

bool XGetBool(const std::string& Text, const std::string& Name) {
  return XML_HasValue(Text, Name) && XML_GetValueBool(Text, Name);
}

std::string UserInfo(const TZNFoscamTarget& T) {
  // Without a user name the password is dropped as well, so the URL gets no "@" part at all.
  if (T.UserName.empty()) return "";
  return Enc(T.UserName) + ":" + Enc(T.UserPassword) + "@";
}

std::string RTSPURL(const TZNFoscamTarget& T, const std::string& Path) {
  // Port 0 means "not set" and leaves the port out of the URL. Path is appended as it is, so it
  // has to bring its own leading "/".
  std::string Port = T.RTSPPort != 0 ? ":" + I(T.RTSPPort) : "";
  return "rtsp://" + UserInfo(T) + T.CameraHost + Port + Path;
}

}  // namespace znfoscam

using namespace znfoscam;


// True as soon as one hour of the week holds a nonzero value. It looks at the grid alone and
// ignores SchedulerEnabled.
bool TZNFoscamAlarmService::IsSchedulerSet() const {
  for (const auto& Hour : Scheduler)
    for (int32_t v : Hour)
      if (v != 0) return true;
  return false;
}

// ---- Protocol 1 -------------------------------------------------------------------------------

namespace {

// The position in this list is the day column of Scheduler, and the names are part of the schedule
// keys. The alarm reader and the alarm writer share it, so reordering it would move the schedule
// to other days.
const char* const kDays[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// Limits the slots read by ParseUsers as well as those written by UpdateUsersURL, so a reply or a
// record cannot make either loop run on without end.
constexpr int32_t kMaxUserSlots = 64;
constexpr int32_t kMaxScanNetworks = 64;

// Joins two query parts without leaving a stray "&" at the front when nothing has been collected
// yet.
std::string Amp(const std::string& Query, const std::string& Part) { return Query.empty() ? Part : Query + "&" + Part; }

}  // namespace

std::string TZNFoscamAPI_Ver1::GetCGI(const TZNFoscamTarget& T, const std::string& CGI, const std::string& Params) {
  std::string Query = Params;
  if (!T.UserName.empty()) {
    // These commands can carry user and pwd parameters of their own, the account for the provider
    // or server. The "cam_" prefix keeps the camera login apart from them in the same query.
    const bool Prefixed = CGI == "set_pppoe" || CGI == "set_mail" || CGI == "set_ftp";
    const std::string Pre = Prefixed ? "cam_" : "";
    Query = Amp(Query, Pre + "user=" + Enc(T.UserName) + "&" + Pre + "pwd=" + Enc(T.UserPassword));
  }
  return "http://" + GetHTTPHost(T.CameraHost, T.CameraPort) + "/" + CGI + ".cgi" + (Query.empty() ? "" : "?" + Query);
}

int32_t TZNFoscamAPI_Ver1::ResolutionCode(TZNVideoResolution R) {
  switch (R) {
    case znDefault: return -1;
    case zn160_120: return 2;
    case zn320_240: return 8;
    // Every size other than the two small ones is requested with code 32. The way back is
    // therefore not exact: a larger size is sent as 32, and ResolutionFromCode reads 32 as
    // zn640_480.
    default: return 32;
  }
}

TZNVideoResolution TZNFoscamAPI_Ver1::ResolutionFromCode(int32_t Code) {
  switch (Code) {
    case 2: return zn160_120;
    case 8: return zn320_240;
    case 32: return zn640_480;
    default: return znDefault;
  }
}

namespace {
struct BaudCode {
  int32_t Code, Baud;
};
// The rates must stay in ascending order, because CodeFromBaud keeps the last entry that does not
// exceed the wanted rate.
const BaudCode kBaud[] = {{9, 1200},     {11, 2400},    {12, 4800},     {13, 9600},
                          {14, 19200},   {15, 38400},   {4097, 57600},  {4098, 115200}};
}  // namespace

int32_t TZNFoscamAPI_Ver1::BaudFromCode(int32_t Code) {
  for (const auto& b : kBaud)
    if (b.Code == Code) return b.Baud;
  // The result for an unlisted code lies above every rate in the table, so CodeFromBaud turns it
  // into the code of the highest one, 4098.
  return 2097152;
}

// Rounds down to a listed rate: 10000 passes 1200, 2400, 4800 and 9600 and ends with code 13. A
// rate below 1200 gives an empty text, and SetDecoderURL then sends "baud=" without a value.
std::string TZNFoscamAPI_Ver1::CodeFromBaud(int32_t Baud) {
  std::string Code;
  for (const auto& b : kBaud)
    if (Baud >= b.Baud) Code = I(b.Code);
  return Code;
}

// Hue, Saturation and Sharpness are not read here and keep what the caller passed in. A missing or
// invalid value of the other fields gives the default named in its line.
bool TZNFoscamAPI_Ver1::ParseImageSettings(const std::string& S, TZNFoscamImageSettings& R) {
  if (S.empty()) return false;
  R.VideoResolution = znDefault;
  // Only the low 16 bits select the size, so 65544 (0x10008) counts as 8 and gives zn320_240. A
  // value that is no number becomes -1, masked to 65535, which is in no case of the table and ends
  // as znDefault.
  if (KVHas(S, "resolution")) R.VideoResolution = ResolutionFromCode(int32_t(KVGetInt(S, "resolution", -1) & 0xFFFF));
  R.Brightness = ClampOr(KVGetInt(S, "brightness", 128), 0, 255, 128);
  R.Contrast = ClampOr(KVGetInt(S, "contrast", 4), 0, 6, 4);
  R.VideoMode = TZNVideoMode(ClampOr(KVGetInt(S, "mode", 0), 0, 2, 0));
  R.Flip = ClampOr(KVGetInt(S, "flip", 0), 0, 3, 0);
  return true;
}

static TZNUserAccess AccessFromPri1(int64_t Pri) {
  switch (Pri) {
    case 0: return uaVisitor;
    case 1: return uaOperator;
    case 2: return uaAdmin;
    // Also reached by the -1 that ParseUsers supplies when the level is missing or unreadable, so
    // such a user gets uaNone and not a real access level.
    default: return uaNone;
  }
}

// Slots are numbered from 1 and the first missing number ends the list. Blank slots count toward
// MaxUsers but are not stored: with user1_name='admin', user2_name='' and no user3_name, MaxUsers
// is 2 and Users has one entry. UpdateUsersURL relies on MaxUsers to know how many slots to write.
bool TZNFoscamAPI_Ver1::ParseUsers(const std::string& S, TZNFoscamUsers& R) {
  if (S.empty()) return false;
  R.MaxUsers = 0;
  R.Users.clear();
  for (int32_t i = 1; i <= kMaxUserSlots; ++i) {
    const std::string Key = "user" + I(i);
    if (!KVHas(S, Key + "_name")) break;
    std::string Name = KVGet(S, Key + "_name", "");
    const auto First = Name.find_first_not_of(" \t\r\n");
    // A name made of blanks becomes empty here, so its slot is treated as free by the next line.
    Name = First == std::string::npos ? "" : Name.substr(First, Name.find_last_not_of(" \t\r\n") - First + 1);
    if (!Name.empty()) R.Users.push_back({Name, KVGet(S, Key + "_pwd", ""), AccessFromPri1(KVGetInt(S, Key + "_pri", -1))});
    R.MaxUsers = i;
  }
  return true;
}

bool TZNFoscamAPI_Ver1::ParseNetwork(const std::string& S, TZNFoscamNetwork& R) {
  if (S.empty()) return false;
  R.IPAddr = KVGet(S, "ip", "");
  // The address mode is not a key of its own: an empty or missing "ip" stands for a dynamic
  // address. SetNetworkURL follows the same rule by leaving "ip" out.
  R.DynamicIP = R.IPAddr.empty();
  R.SubnetMask = KVGet(S, "mask", "255.255.255.0");
  R.Gateway = KVGet(S, "gateway", "192.168.1.0");
  R.DNSServer = KVGet(S, "dns", "192.168.1.0");
  R.HttpPort = KVGet(S, "port", "80");
  return true;
}

bool TZNFoscamAPI_Ver1::ParseDateTime(const std::string& S, TZNFoscamDateTime& R) {
  if (S.empty()) return false;
  int64_t V = 0;
  // HasNowCam is set together with the time and only for a readable number. It is not reset here,
  // so a caller that reuses a record keeps the earlier flag and time when "now" is missing.
  if (KVHas(S, "now") && ParseInt64(KVGet(S, "now", ""), V)) {
    R.HasNowCam = true;
    R.NowCamSec = V;
  }
  // Offsets of up to one day either way are accepted; anything beyond, or no number, keeps the
  // zone already in the record.
  if (KVHas(S, "tz")) R.TimeZone = ClampOr(KVGetInt(S, "tz", R.TimeZone), -86400, 86400, R.TimeZone);
  if (KVHas(S, "ntp_enable")) R.NTPEnabled = KVGetBool(S, "ntp_enable");
  if (KVHas(S, "ntp_svr")) R.NTPServer = KVGet(S, "ntp_svr", "");
  return true;
}

// Replaces the list by exactly one network, the configured one, with index 0 pointing at it. That
// entry is added even when its SSID is empty, so SetWirelessLanURL finds a valid index afterwards.
bool TZNFoscamAPI_Ver1::ParseWirelessLan(const std::string& S, TZNFoscamWirelessLan& R) {
  if (S.empty()) return false;
  R.IsUsed = KVGetBool(S, "wifi_enable");
  R.CurrentConnectionIndex = 0;
  R.Networks.clear();
  TZNFoscamWirelessNetwork N;
  N.SSID = KVGet(S, "wifi_ssid", "");
  N.Encryption = TZNWiFiEncryption(ClampOr(KVGetInt(S, "wifi_encrypt", 0), 0, 5, 0));
  N.NetworkType = TZNWiFiNetworkType(ClampOr(KVGetInt(S, "wifi_mode", 0), 0, 1, 0));
  N.ShareKey = KVGet(S, "wifi_wpa_psk", "");
  N.Authentication = TZNWiFiAuthenticationEncryption(ClampOr(KVGetInt(S, "wifi_authtype", 0), 0, 1, 0));
  N.KeyFormat = TZNWiFiEncryptionKeyFormat(ClampOr(KVGetInt(S, "wifi_keyformat", 0), 0, 1, 0));
  // The camera counts the transmit key from 0 and the record from 1, so 2 is stored as 3.
  // SetWirelessLanURL subtracts the 1 again.
  N.DefaultTXKey = ClampOr(KVGetInt(S, "wifi_defkey", 0), 0, 3, 0) + 1;
  for (int k = 1; k <= 4; ++k) {
    const std::string Key = KVGet(S, "wifi_key" + I(k), "");
    if (Key.empty()) continue;
    N.Keys.push_back({Key, TZNWiFiEncryptionBits(ClampOr(KVGetInt(S, "wifi_key" + I(k) + "_bits", 0), 0, 1, 0))});
  }
  R.Networks.push_back(N);
  return true;
}

bool TZNFoscamAPI_Ver1::ParseWirelessLanScanResults(const std::string& S, TZNFoscamWirelessLan& R) {
  R.Networks.clear();
  // List and index are reset before the empty test, so a reading without a reply shows no networks
  // instead of old ones. With index -1 SetWirelessLanURL gives "" until a network is chosen.
  R.CurrentConnectionIndex = -1;
  if (S.empty()) return false;
  // A count outside 0 to 64 is read as 0, so the loop length stays bounded whatever the reply
  // claims.
  const int32_t Count = ClampOr(KVGetInt(S, "ap_number", 0), 0, kMaxScanNetworks, 0);
  for (int32_t i = 0; i < Count; ++i) {
    const std::string Ix = "[" + I(i) + "]";
    // An index without an SSID key is passed over, so positions in Networks can differ from the
    // indexes in the reply.
    if (!KVHas(S, "ap_ssid" + Ix)) continue;
    TZNFoscamWirelessNetwork N;
    N.SSID = KVGet(S, "ap_ssid" + Ix, "");
    N.Encryption = TZNWiFiEncryption(ClampOr(KVGetInt(S, "ap_security" + Ix, 0), 0, 5, 0));
    N.NetworkType = TZNWiFiNetworkType(ClampOr(KVGetInt(S, "ap_mode" + Ix, 0), 0, 1, 0));
    R.Networks.push_back(N);
  }
  if (!R.Networks.empty()) {
    R.CurrentConnectionIndex = 0;
    R.IsUsed = true;
  }
  return true;
}

bool TZNFoscamAPI_Ver1::ParseADSL(const std::string& S, TZNFoscamADSL& R) {
  if (S.empty()) return false;
  R.IsUsed = KVGetBool(S, "pppoe_enable");
  R.User = KVGet(S, "pppoe_user", "");
  R.Password = KVGet(S, "pppoe_pwd", "");
  return true;
}

bool TZNFoscamAPI_Ver1::ParseMailService(const std::string& S, TZNFoscamMailService& R) {
  if (S.empty()) return false;
  R.Sender = KVGet(S, "mail_sender", "");
  R.SMTPServer = KVGet(S, "mail_svr", "");
  R.SMTPPort = ClampOr(KVGetInt(S, "mail_port", R.SMTPPort), 0, 65535, R.SMTPPort);
  R.ReportInternetIPbyMail = KVGetBool(S, "mail_inet_ip");
  R.SMTPUser = KVGet(S, "mail_user", "");
  // Derived from the user name, as no key for it is read. SetMailServiceURL does the reverse and
  // sends empty user and pwd values when the flag is off.
  R.NeedAuthentication = !R.SMTPUser.empty();
  R.SMTPPassword = KVGet(S, "mail_pwd", "");
  R.SMTPTLS = zntlsNone;
  R.Receivers.clear();
  for (int k = 1; k <= 4; ++k) {
    const std::string V = KVGet(S, "mail_receiver" + I(k), "");
    if (!V.empty()) R.Receivers.push_back(V);
  }
  return true;
}

bool TZNFoscamAPI_Ver1::ParseFtpService(const std::string& S, TZNFoscamFtpService& R) {
  if (S.empty()) return false;
  R.Server = KVGet(S, "ftp_svr", "");
  R.Port = ClampOr(KVGetInt(S, "ftp_port", R.Port), 0, 65535, R.Port);
  R.User = KVGet(S, "ftp_user", "");
  R.Password = KVGet(S, "ftp_pwd", "");
  R.UploadFolder = KVGet(S, "ftp_dir", "");
  R.Mode = TZNFTPMode(ClampOr(KVGetInt(S, "ftp_mode", 1), 0, 1, 1));
  R.UploadInterval = ClampOr(KVGetInt(S, "ftp_upload_interval", 0), 0, std::numeric_limits<int32_t>::max(), 0);
  // An interval of 0 means that uploading is off, so the flag is derived from it. SetFtpServiceURL
  // writes 0 for a cleared flag, whatever UploadInterval holds.
  R.UploadImageEnabled = R.UploadInterval >= 1;
  return true;
}

bool TZNFoscamAPI_Ver1::ParseAlarmService(const std::string& S, TZNFoscamAlarmService& R) {
  if (S.empty()) return false;
  R.MotionDetectEnabled = KVGetBool(S, "alarm_motion_armed");
  // The camera's scale runs against the record's: a reply of 3 is stored as 7, and
  // SetAlarmServiceURL sends 10 - 7 = 3 again. A missing or invalid value counts as 0 and gives
  // 10.
  R.MotionDetectSensitivity = 10 - ClampOr(KVGetInt(S, "alarm_motion_sensitivity", 0), 0, 10, 0);
  R.AlarmInputEnabled = KVGetBool(S, "alarm_input_armed");
  R.AlarmTriggerLevel = TZNAlarmLevel(ClampOr(KVGetInt(S, "alarm_ioin_level", 0), 0, 1, 0));
  R.OutputLevel = TZNAlarmLevel(ClampOr(KVGetInt(S, "alarm_ioout_level", 0), 0, 1, 0));
  R.IOLinkage = KVGetBool(S, "alarm_iolinkage");
  R.SendMail = KVGetBool(S, "alarm_mail");
  R.UploadImageInterval = ClampOr(KVGetInt(S, "alarm_upload_interval", 0), 0, std::numeric_limits<int32_t>::max(), 0);
  R.UploadImageEnabled = R.UploadImageInterval >= 1;
  R.SchedulerEnabled = KVGetBool(S, "alarm_schedule_enable");
  // No key is read for this field and the five after it. They are set to fixed values, so whatever
  // the caller had in them is lost.
  R.AlarmTriggerInterval = 0;
  R.Ring = false;
  R.AlarmRecord = false;
  R.RecordSecs = 30;
  R.SchedulerSnapPicQuality = znxpqNormal;
  R.SchedulerSaveLocation = znxslNotUse;
  // The grid is cleared first because the loop below skips words that are missing or invalid;
  // their eight hours then read as unscheduled rather than keeping old bits.
  for (auto& Hour : R.Scheduler) Hour.fill(0);
  for (int d = 0; d < 7; ++d)
    for (int n = 0; n < 3; ++n) {
      int64_t V = 0;
      const std::string Key = std::string("alarm_schedule_") + kDays[d] + "_" + I(n);
      // A word has to fit into 32 unsigned bits. The range test also keeps the shifts below away
      // from negative numbers.
      if (!KVHas(S, Key) || !ParseInt64(KVGet(S, Key, ""), V) || V < 0 || V > 0xFFFFFFFFll) continue;
      // Each day has three words of eight hours, four bits per hour with the earliest hour lowest.
      // alarm_schedule_mon_1 = 240 gives (240 >> 4) & 15 = 15 for j = 1, so Scheduler[9][1] is 15:
      // all four quarters from 9 to 10 on Monday.
      for (int j = 0; j < 8; ++j) R.Scheduler[8 * n + j][d] = int32_t((V >> (4 * j)) & 15);
    }
  // This protocol's reader takes no area from the reply; -1 in all cells stands for the whole
  // picture.
  for (auto& Row : R.Area) Row.fill(-1);
  return true;
}

bool TZNFoscamAPI_Ver1::ParsePTZSettings(const std::string& S, TZNFoscamPTZSettings& R) {
  if (S.empty()) return false;
  // Reads a percentage; a value outside 0 to 100 gives the default of its key, not the nearest
  // limit.
  auto Rate = [&](const char* Key, int64_t Default) { return ClampOr(KVGetInt(S, Key, Default), 0, 100, int32_t(Default)); };
  R.LedMode = TZNLedMode(ClampOr(KVGetInt(S, "led_mode", 2), 0, 2, 2));
  R.AutoLed = false;
  R.CenterOnStart = KVGetBool(S, "ptz_center_onstart");
  R.AutoPatrolInterval = ClampOr(KVGetInt(S, "ptz_auto_patrol_interval", 0), 0, std::numeric_limits<int32_t>::max(), 0);
  R.AutoPatrolType = TZNPatrolType(ClampOr(KVGetInt(S, "ptz_auto_patrol_type", 3), 0, 3, 3));
  R.PatrolHoriz = ClampOr(KVGetInt(S, "ptz_patrol_h_rounds", 100), 0, std::numeric_limits<int32_t>::max(), 100);
  R.PatrolVert = ClampOr(KVGetInt(S, "ptz_patrol_v_rounds", 100), 0, std::numeric_limits<int32_t>::max(), 100);
  // This rate alone is turned round: a reply of 30 is stored as 70, and SetPTZSettingsURL sends 30
  // again. The missing-key default of 0 therefore gives 100, like the four directional rates.
  R.PatrolRate = 100 - Rate("ptz_patrol_rate", 0);
  R.PatrolUpRate = Rate("ptz_patrol_up_rate", 100);
  R.PatrolDownRate = Rate("ptz_patrol_down_rate", 100);
  R.PatrolLeftRate = Rate("ptz_patrol_left_rate", 100);
  R.PatrolRightRate = Rate("ptz_patrol_right_rate", 100);
  return true;
}

bool TZNFoscamAPI_Ver1::ParseDecoder(const std::string& S, TZNFoscamDecoder& R) {
  if (S.empty()) return false;
  // The number is limited before narrowing so that a huge one cannot wrap onto a listed code.
  // Neither limit, -1 or 1048576, is in the table, so such values get the fallback of
  // BaudFromCode.
  R.Bitrate = BaudFromCode(int32_t(std::clamp<int64_t>(KVGetInt(S, "decoder_baud", 0), -1, 1 << 20)));
  return true;
}

bool TZNFoscamAPI_Ver1::ParseCameraParameters(const std::string& S, TZNFoscamParameters& R) {
  if (S.empty()) return false;
  R.ID = KVGet(S, "id", "");
  R.Version = KVGet(S, "sys_ver", "");
  // Set for every reply that is not empty, even one without an "alias" key; Alias is then empty.
  R.HasAlias = true;
  R.Alias = KVGet(S, "alias", "");
  R.UPnPtoMapPort = KVGetBool(S, "upnp_enable");
  return true;
}

std::string TZNFoscamAPI_Ver1::SetNetworkURL(const TZNFoscamTarget& T, const TZNFoscamNetwork& R) {
  std::string Q = R.DynamicIP ? "" : "ip=" + Enc(R.IPAddr) + "&";
  Q += "mask=" + Enc(R.SubnetMask) + "&gateway=" + Enc(R.Gateway) + "&dns=" + Enc(R.DNSServer) + "&port=" + Enc(R.HttpPort);
  return GetCGI(T, "set_network", Q);
}

std::string TZNFoscamAPI_Ver1::SetDateTimeURL(const TZNFoscamTarget& T, const TZNFoscamDateTime& R) {
  // The time is sent only on request; otherwise the query carries just the zone and the NTP
  // settings.
  std::string Q = R.SyncWithPC ? "now=" + I(R.NowPCSec) + "&" : "";
  Q += "tz=" + I(R.TimeZone) + "&ntp_enable=" + B(R.NTPEnabled) + "&ntp_server=" + Enc(R.NTPServer);
  return GetCGI(T, "set_datetime", Q);
}

std::string TZNFoscamAPI_Ver1::SetWirelessLanURL(const TZNFoscamTarget& T, const TZNFoscamWirelessLan& R) {
  // A valid index is needed even to switch the wireless LAN off, since the network is looked up
  // before IsUsed is considered. "" tells the caller that there is nothing to send.
  if (R.CurrentConnectionIndex < 0 || size_t(R.CurrentConnectionIndex) >= R.Networks.size()) return "";
  const TZNFoscamWirelessNetwork& N = R.Networks[size_t(R.CurrentConnectionIndex)];
  // At most one of WEP and WPA is true, and neither when the LAN is off. Parameters of the unused
  // scheme are still sent, as "0" or empty, so that stored keys of the other scheme do not go out
  // with the request.
  const bool WEP = R.IsUsed && N.Encryption == znetWEP;
  const bool WPA = R.IsUsed && N.Encryption != znetWEP && N.Encryption != znetNone;
  std::string Q = "channel=5&enable=" + B(R.IsUsed);
  Q += "&ssid=" + (R.IsUsed ? Enc(N.SSID) : "");
  Q += "&mode=" + (R.IsUsed ? I(N.NetworkType) : "0");
  Q += "&encrypt=" + (R.IsUsed ? I(N.Encryption) : "0");
  Q += "&authtype=" + (WEP ? I(N.Authentication) : "0");
  Q += "&keyformat=" + (WEP ? I(N.KeyFormat) : "0");
  // Turns key 1 to 4 into the camera's 0 to 3; the maximum keeps a stored 0 from becoming -1.
  Q += "&defkey=" + (WEP ? I(std::max(0, N.DefaultTXKey - 1)) : "0");
  for (size_t k = 0; k < 4; ++k) Q += "&key" + I(int64_t(k + 1)) + "=" + (WEP && k < N.Keys.size() ? Enc(N.Keys[k].Key) : "");
  for (size_t k = 0; k < 4; ++k)
    Q += "&key" + I(int64_t(k + 1)) + "_bits=" + (WEP && k < N.Keys.size() ? I(N.Keys[k].Bits) : "0");
  Q += "&wpa_psk=" + (WPA ? Enc(N.ShareKey) : "");
  return GetCGI(T, "set_wifi", Q);
}

std::string TZNFoscamAPI_Ver1::SetADSLURL(const TZNFoscamTarget& T, const TZNFoscamADSL& R) {
  return GetCGI(T, "set_pppoe", "enable=" + B(R.IsUsed) + "&user=" + Enc(R.User) + "&pwd=" + Enc(R.Password));
}

std::string TZNFoscamAPI_Ver1::SetMailServiceURL(const TZNFoscamTarget& T, const TZNFoscamMailService& R) {
  std::string Q = "svr=" + Enc(R.SMTPServer) + "&port=" + I(R.SMTPPort);
  Q += R.NeedAuthentication ? "&user=" + Enc(R.SMTPUser) + "&pwd=" + Enc(R.SMTPPassword) : "&user=&pwd=";
  // Four receiver parameters are always written: unused ones are empty, and entries after the
  // fourth are not sent.
  for (size_t k = 0; k < 4; ++k) Q += "&receiver" + I(int64_t(k + 1)) + "=" + (k < R.Receivers.size() ? Enc(R.Receivers[k]) : "");
  Q += "&sender=" + Enc(R.Sender) + "&mail_inet_ip=" + B(R.ReportInternetIPbyMail);
  return GetCGI(T, "set_mail", Q);
}

std::string TZNFoscamAPI_Ver1::SetFtpServiceURL(const TZNFoscamTarget& T, const TZNFoscamFtpService& R) {
  std::string Q = "svr=" + Enc(R.Server) + "&port=" + I(R.Port) + "&user=" + Enc(R.User) + "&pwd=" + Enc(R.Password) +
                  "&dir=" + Enc(R.UploadFolder) + "&mode=" + I(R.Mode) +
                  "&upload_interval=" + (R.UploadImageEnabled ? I(R.UploadInterval) : "0");
  return GetCGI(T, "set_ftp", Q);
}

std::string TZNFoscamAPI_Ver1::SetAlarmServiceURL(const TZNFoscamTarget& T, const TZNFoscamAlarmService& R) {
  // Inverts the sensitivity back to the camera's scale, matching ParseAlarmService.
  std::string Q = "motion_armed=" + B(R.MotionDetectEnabled) + "&motion_sensitivity=" + I(10 - R.MotionDetectSensitivity) +
                  "&input_armed=" + B(R.AlarmInputEnabled);
  bool Flag = false;
  if (R.MotionDetectEnabled || R.AlarmInputEnabled) {
    Q += "&iolinkage=" + B(R.IOLinkage) + "&mail=" + B(R.SendMail) +
         "&upload_interval=" + (R.UploadImageEnabled ? I(R.UploadImageInterval) : "0") +
         "&ioin_level=" + I(R.AlarmTriggerLevel) + "&ioout_level=" + I(R.OutputLevel);
    // The schedule is sent as enabled only when motion detection or the alarm input is armed. With
    // both off, linkage, mail, upload and schedule go out as off while the record keeps its
    // settings.
    Flag = R.SchedulerEnabled;
  } else {
    Q += "&iolinkage=0&mail=0&upload_interval=0";
  }
  Q += "&schedule_enable=" + B(Flag);
  for (int d = 0; d < 7; ++d)
    for (int n = 0; n < 3; ++n) {
      Q += std::string("&schedule_") + kDays[d] + "_" + I(n) + "=";
      // The schedule parameters stay in the query with empty values when the schedule is off.
      if (!Flag) continue;
      uint32_t V = 0;
      // Each hour holds four quarter bits; a larger stored value must not spill into the next hour.
      for (int j = 0; j < 8; ++j) V |= uint32_t(R.Scheduler[8 * n + j][d] & 15) << (4 * j);
      Q += std::to_string(V);
    }
  return GetCGI(T, "set_alarm", Q);
}

std::string TZNFoscamAPI_Ver1::SetPTZSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R) {
  std::string Q = "led_mode=" + I(R.LedMode) + "&ptz_center_onstart=" + B(R.CenterOnStart) +
                  "&ptz_auto_patrol_interval=" + I(R.AutoPatrolInterval) + "&ptz_auto_patrol_type=" + I(R.AutoPatrolType) +
                  "&ptz_patrol_h_rounds=" + I(R.PatrolHoriz) + "&ptz_patrol_v_rounds=" + I(R.PatrolVert) +
                  "&ptz_patrol_rate=" + I(100 - R.PatrolRate) + "&ptz_patrol_up_rate=" + I(R.PatrolUpRate) +
                  "&ptz_patrol_down_rate=" + I(R.PatrolDownRate) + "&ptz_patrol_left_rate=" + I(R.PatrolLeftRate) +
                  "&ptz_patrol_right_rate=" + I(R.PatrolRightRate);
  return GetCGI(T, "set_misc", Q);
}

std::string TZNFoscamAPI_Ver1::SetDecoderURL(const TZNFoscamTarget& T, const TZNFoscamDecoder& R) {
  return GetCGI(T, "set_decoder", "baud=" + CodeFromBaud(R.Bitrate));
}

std::string TZNFoscamAPI_Ver1::UpdateUsersURL(const TZNFoscamTarget& T, const TZNFoscamUsers& R, int32_t SkipIndex) {
  // Covers the stored users and the camera's free slots, so the places after the last user are
  // written as blank entries.
  const int32_t Slots = std::min<int32_t>(std::max<int32_t>(int32_t(R.Users.size()), R.MaxUsers), kMaxUserSlots);
  std::string Q;
  int32_t n = 0;
  for (int32_t i = 0; i < Slots; ++i) {
    if (i == SkipIndex) continue;
    // The counter advances only for slots that are sent, so the numbering has no gap. With three
    // users and SkipIndex 1, Users[0] goes out as user1 and Users[2] as user2.
    const std::string N = I(++n);
    if (size_t(i) < R.Users.size()) {
      const TZNFoscamUser& U = R.Users[size_t(i)];
      // Operators and administrators get their own codes; every other level, uaNone included, is
      // written as "0", which AccessFromPri1 reads as a visitor.
      const char* Code = U.Access == uaOperator ? "1" : U.Access == uaAdmin ? "2" : "0";
      Q = Amp(Q, "user" + N + "=" + Enc(U.Name) + "&pwd" + N + "=" + Enc(U.Password) + "&pri" + N + "=" + Code);
    } else {
      Q = Amp(Q, "user" + N + "=&pwd" + N + "=&pri" + N + "=0");
    }
  }
  return GetCGI(T, "set_users", Q);
}

std::string TZNFoscamAPI_Ver1::SetPropURL(const TZNFoscamTarget& T, TZNCamProperty Prop, const std::string& Value) {
  switch (Prop) {
    case zncp_dmAlias: return GetCGI(T, "set_alias", "alias=" + Enc(Value));
    case zncp_dmUPnPtoMapPort: return GetCGI(T, "set_upnp", "enable=" + Enc(Value));
    case zncp_VideoResolution: {
      int64_t V = 0;
      // Value is the number of the enumeration member as text. The range is tested before the
      // cast, and znDefault is refused because it has no camera code.
      if (!ParseInt64(Value, V) || V <= znDefault || V > zn1900_1280) return "";
      return GetCGI(T, "camera_control", "param=0&value=" + I(ResolutionCode(TZNVideoResolution(V))));
    }
    case zncp_VideoMode:
      // An exact comparison with the three allowed texts, so the value can go into the URL
      // unencoded; " 1" or "01" gives "".
      if (Value != "0" && Value != "1" && Value != "2") return "";
      return GetCGI(T, "camera_control", "param=3&value=" + Value);
    case zncp_Brightness: return GetCGI(T, "camera_control", "param=1&value=" + Enc(Value));
    case zncp_Contrast: return GetCGI(T, "camera_control", "param=2&value=" + Enc(Value));
    default: return "";
  }
}

std::string TZNFoscamAPI_Ver1::MethodURL(const TZNFoscamTarget& T, TZNCamMethod Method, const std::string& Param) {
  switch (Method) {
    case zncm_wlScan: return GetCGI(T, "wifi_scan");
    case zncm_wlScanResults: return GetCGI(T, "get_wifi_scan_result");
    case zncm_dmUpgradeDeviceFirmware: return GetCGI(T, "upgrade_firmware", "file=" + Enc(Param));
    case zncm_dmBackup: return GetCGI(T, "backup_params");
    case zncm_dmRestoreFactorySettings: return GetCGI(T, "restore_factory");
    case zncm_dmRebootDevice: return GetCGI(T, "reboot");
    case zncm_dmLog: return GetCGI(T, "get_log");
    case zncm_LedOn: return GetCGI(T, "decoder_control", "command=94");
    case zncm_LedOff: return GetCGI(T, "decoder_control", "command=95");
    case zncm_Flip: return GetCGI(T, "camera_control", "param=5&value=" + Enc(Param));
    default: return "";
  }
}

std::string TZNFoscamAPI_Ver1::GetMJpegURL(const TZNFoscamTarget& T, TZNVideoResolution Resolution) {
  // The parameter is left out for znDefault, since ResolutionCode would put -1 into the request.
  if (Resolution == znDefault) return GetCGI(T, "videostream");
  return GetCGI(T, "videostream", "resolution=" + I(ResolutionCode(Resolution)));
}

std::string TZNFoscamAPI_Ver1::GetH264URL(const TZNFoscamTarget& T) { return RTSPURL(T, "/videoMain"); }

namespace {
struct MoveCode {
  int32_t Start, Stop;
};
// Indexed directly by TZNCamMovementEx, so the rows must keep the order of that enumeration. A
// Stop of -1 marks a movement without a stop command.
const MoveCode kMove[] = {{25, -1}, {28, 29}, {26, 27}, {4, 5},   {0, 1},  {6, 7},
                          {2, 3},   {90, -1}, {91, -1}, {92, -1}, {93, -1}};
}  // namespace

std::string TZNFoscamAPI_Ver1::GetMoveURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement) {
  // Guards the table access; movements after zndDownRight have no row and give "".
  if (Movement > zndDownRight) return "";
  return GetCGI(T, "decoder_control", "command=" + I(kMove[Movement].Start));
}

std::string TZNFoscamAPI_Ver1::GetStopURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement) {
  // The range test must come first, as the second test already reads the table. "" means that no
  // stop request is needed or known for this movement.
  if (Movement > zndDownRight || kMove[Movement].Stop < 0) return "";
  return GetCGI(T, "decoder_control", "command=" + I(kMove[Movement].Stop));
}

// Ranges and defaults agree with those in ParseImageSettings and have to be changed together. For
// any other property the outputs are still set, to an empty range 0 to 0 with step 1, and the
// result is False.
bool TZNFoscamAPI_Ver1::GetColorControlPropertyRange(TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                                     int32_t& Default, int32_t& Step) {
  Step = 1;
  Min = 0;
  if (Prop == znccpBrightness) {
    Max = 255;
    Default = 128;
    return true;
  }
  if (Prop == znccpContrast) {
    Max = 6;
    Default = 4;
    return true;
  }
  Max = 0;
  Default = 0;
  return false;
}
