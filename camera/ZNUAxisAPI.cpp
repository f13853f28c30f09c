// The Axis interface.

#include "camera/ZNUAxisAPI.h"

#include <time.h>

#include <cctype>

#include "camera/ZNUVendorAPIPrivate.h"
#include "camera/ZNUVendorCamera.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/DateUtils.h"
#include "platform/vcl/SysUtils.h"

using namespace znvendor;

namespace {

// An absent key and a key with an empty value can both come back as an empty string, so parsers
// that must tell them apart ask Has first.
std::string Value(const std::string& S, const std::string& Name, const std::string& Default = "") {
  return LineGet(S, Name, '=', Default);
}

// Tests for the key alone, so a line such as "admin=" counts although nothing follows the sign.
// ParseUsers and ParseDateTime rely on this.
bool Has(const std::string& S, const std::string& Name) { return LineHas(S, Name, '='); }

// "yes" True, "no" False, a number True when its low 8 bits are not all 0; anything else False.
bool BoolValue(const std::string& S, const std::string& Name) {
  const std::string v = Value(S, Name);
  if (v == "yes") return true;
  int32_t n = 0;
  // The mask keeps the low byte only: "1" and "257" give True, "0" and "256" give False. The word
  // "no" needs no case of its own, since it is not a number.
  return ParseInt(v, n) && (n & 0xFF) != 0;
}

// The search runs on a lower-cased copy, so "root.Properties" in a reply is found too. An empty
// reply fails the test, which is what sends Prepare on to its second script.
bool IsParameterList(const std::string& Reply) { return vcl::LowerCase(Reply).find("properties") != std::string::npos; }

// The script is a parameter because Prepare has to try two of them before the camera's own script
// name is stored.
std::string ParamCGI(IZNCamera* Camera, const std::string& Script) {
  return TZNAxisAPI::GetCGI(Camera, Script, "action=list");
}

// Splits "a,b, c" into trimmed, non-empty names.
std::vector<std::string> Names(const std::string& List) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // The bound is inclusive, and the last name ends at the text's size, which moves pos past it and
  // ends the loop. For "a,b, c" (6 characters) pos goes 0, 2, 4, 7. An empty list makes one pass,
  // whose empty name is dropped.
  while (pos <= List.size()) {
    std::size_t comma = List.find(',', pos);
    if (comma == std::string::npos) comma = List.size();
    const std::string name = vcl::Trim(List.substr(pos, comma - pos));
    if (!name.empty()) out.push_back(name);
    pos = comma + 1;
  }
  return out;
}

// Reads "yyyy-mm-dd" and "hh:nn:ss" into one date and time; False when either is not one.
bool ParseCameraClock(const std::string& Date, const std::string& Time, vcl::TDateTime& Result) {
  // Cuts the text into exactly three numbers. The third field takes everything that is left, so
  // surplus text after it reaches ParseInt instead of being dropped silently.
  auto fields = [](const std::string& Text, char Sep, int32_t (&Out)[3]) {
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t end = Text.find(Sep, pos);
      if (i == 2) end = Text.size();
      // The upper limit matters for the casts to uint16_t below: without it 65537 would wrap to 1
      // and pass as a valid month or hour.
      if (end == std::string::npos || !ParseInt(Text.substr(pos, end - pos), Out[i]) || Out[i] < 0 || Out[i] > 9999)
        return false;
      pos = end + 1;
    }
    return true;
  };
  int32_t d[3] = {}, t[3] = {};
  if (!fields(Date, '-', d) || !fields(Time, ':', t)) return false;
  vcl::TDateTime date = 0, time = 0;
  // The fields are only known to lie in 0 to 9999 here; whether they form a real date is left to
  // TryEncodeDate, and likewise for the time.
  if (!vcl::TryEncodeDate(static_cast<uint16_t>(d[0]), static_cast<uint16_t>(d[1]), static_cast<uint16_t>(d[2]), date))
    return false;
  if (!vcl::TryEncodeTime(static_cast<uint16_t>(t[0]), static_cast<uint16_t>(t[1]), static_cast<uint16_t>(t[2]), 0,
                          time))
    return false;
  // A TDateTime counts whole days with the time of day as the fraction, so the sum holds both.
  // Result is written only here and keeps its old value on every failure.
  Result = date + time;
  return true;
}

// Gives null for a camera without a user collection and for an index outside 0 to Count - 1.
// AddUser, DeleteUser and ModifyUser turn that null into False before any request is sent.
TZNCamUser* UserAt(IZNCamera* Camera, int32_t Index) {
  TZNCamUserCollection* users = Camera->GetUsers();
  if (users == nullptr || Index < 0 || Index >= users->Count()) return nullptr;
  return users->GetItems(Index);
}

bool RemoveAccount(IZNCamera* Camera, const std::string& Name) {
  return Camera->ExecuteURL(TZNAxisAPI::GetCGI(Camera, "pwdgrp", "action=remove&user=" + Enc(Name)));
}

// The refusal of an empty password sits here and not in AddUser, so that the second half of a
// rename in ModifyUser obeys it as well. The group text goes in without Enc because it is one of
// the fixed texts of GroupsForAccess.
bool AddAccount(IZNCamera* Camera, const TZNCamUser& U) {
  if (U.GetPassword().empty()) return false;
  return Camera->ExecuteURL(TZNAxisAPI::GetCGI(Camera, "pwdgrp",
                                               "action=add&user=" + Enc(U.GetUserName()) + "&pwd=" +
                                                   Enc(U.GetPassword()) + "&grp=users&sgrp=" +
                                                   TZNAxisAPI::GroupsForAccess(U.GetAccess())));
}

void StoreBrightness(IZNCamera* Camera, int32_t Brightness) {
  if (IZNVendorCamera* v = ZNVendorCamera(Camera)) v->DoSetBrightness(Brightness);
}

// Replaces the whole collection: entries that existed only locally are gone afterwards, and the
// passwords are empty because the reply parser yields only names and access levels.
void StoreUsers(IZNCamera* Camera, const std::vector<std::pair<std::string, TZNUserAccess>>& List) {
  TZNCamUserCollection* users = Camera->GetUsers();
  if (users == nullptr) return;
  {
    // The update scope covers the clearing and all additions as one change, and the inner braces
    // close it before the user limit is set below.
    vcl::TUpdateScope<vcl::TCollection> update(users);
    users->Clear();
    // The accounts as the camera knows them: their names are what later changes name.
    for (const auto& [name, access] : List) users->AddUser(name, "", access)->SyncOldValues();
  }
  if (IZNVendorCamera* v = ZNVendorCamera(Camera)) v->DoSetMaxUsers(users->Count());
}

// Reads the user list; Answered tells whether the reply was one.
bool ReadUsers(IZNCamera* Camera, std::atomic<bool>* Abort) {
  // The reply is parsed into a local list first, so the camera's Users stay untouched when the
  // reply is no user list. Abort may be null, as it is when GetUsers calls.
  std::vector<std::pair<std::string, TZNUserAccess>> list;
  if (!TZNAxisAPI::ParseUsers(Camera->ExecuteStr(TZNAxisAPI::GetCGI(Camera, "pwdgrp", "action=get"), Abort), list))
    return false;
  // Looked at again after the request, so that a list arriving after an abort is not stored. False
  // therefore means either no user list or an abort.
  if (Abort != nullptr && Abort->load()) return false;
  // The lambda holds the local list by reference, so StoreOnMain must have run it before this
  // function returns.
  StoreOnMain(Camera, [&] { StoreUsers(Camera, list); });
  return true;
}

}  // namespace

// The program name may contain a path: "param" becomes "axis-cgi/param.cgi" and "com/ptz" becomes
// "axis-cgi/com/ptz.cgi". This form takes the connection values directly, while GetCGI takes them
// from a camera.
std::string TZNAxisAPI::DoGetCGI(const std::string& Host, uint16_t Port, const std::string& User,
                                 const std::string& Password, const std::string& CGI, const std::string& Params) {
  return CGIURL(Host, Port, User, Password, "axis-cgi/" + CGI + ".cgi", Params);
}

std::string TZNAxisAPI::GetCGI(IZNCamera* Camera, const std::string& CGI, const std::string& Params) {
  return CameraCGIURL(Camera, "axis-cgi/" + CGI + ".cgi", Params);
}

// The fallback covers both a camera without the vendor interface and one whose script name is
// still empty.
std::string TZNAxisAPI::ParamScriptName(IZNCamera* Camera) {
  IZNVendorCamera* v = ZNVendorCamera(Camera);
  const std::string name = v != nullptr ? v->GetAxisParamScriptName() : std::string();
  return name.empty() ? "param" : name;
}

// The groups add up: each level above visitor also names the groups of the levels below it. An
// administrator can thus turn up in several lists of the user reply, which is why ParseUsers lets
// the first list win.
std::string TZNAxisAPI::GroupsForAccess(TZNUserAccess Access) {
  switch (Access) {
    case uaAdmin: return "viewer:operator:ptz:admin";
    case uaOperator: return "viewer:operator:ptz";
    case uaVisitor: return "viewer";
    default: return "anonymous";
  }
}

std::string TZNAxisAPI::DirectionName(TZNCamMovementEx Movement) {
  switch (Movement) {
    case zndHome: return "home";
    case zndLeft: return "left";
    case zndUp: return "up";
    case zndRight: return "right";
    case zndDown: return "down";
    case zndUpLeft: return "upleft";
    case zndUpRight: return "upright";
    case zndDownLeft: return "downleft";
    case zndDownRight: return "downright";
    default: return "";
  }
}

// The empty text for other resolutions makes GetMJpegURL leave the resolution parameter out of the
// request.
std::string TZNAxisAPI::StreamSize(TZNVideoResolution Resolution) {
  switch (Resolution) {
    case zn160_120: return "160x120";
    case zn320_240: return "320x240";
    case zn640_480: return "640x480";
    case zn1024_768: return "1024x768";
    case zn1280_720: return "1280x720";
    case zn1900_1280: return "1900x1280";
    default: return "";
  }
}

// A higher number means stronger compression, hence smaller pictures: favouring motion gives up
// detail, and favouring clarity does the reverse.
std::string TZNAxisAPI::Compression(TZNQualityType Quality) {
  switch (Quality) {
    case qtFavorMotion: return "100";
    case qtFavorClarity: return "30";
    default: return "50";
  }
}

// A property listed here need not have a change request: SetPropURL builds one only for
// zncp_dmAlias and zncp_Brightness. Accounts are changed through AddUser, DeleteUser and
// ModifyUser.
TZNCamProperties TZNAxisAPI::GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return PropertyRange(zncp_DateTimeParameter, zncp_dtpNTPServer);
    case zncpNetwork: return PropertyRange(zncp_Network, zncp_netDNSServer);
    case zncpMailService: return PropertyRange(zncp_msSender, zncp_msSMTPPassword) + zncp_MailService;
    case zncpFtpService: return PropertyRange(zncp_FtpService, zncp_fsUploadInterval);
    case zncpPTZSettings:
    case zncpPTZSettingsLed: return {zncp_ptzsLedMode, zncp_ptzsAutoLed};
    case zncpParameters: return {zncp_dmID, zncp_dmVersion, zncp_dmAlias};
    case zncpImageSettings: return {zncp_Brightness};
    case zncpUsers: return {zncp_Users};
    default: return {};
  }
}

// Moving is announced for the group zncpNone only. It is carried out through GetMoveURLs and
// GetStopURL, not through CallMethod, which refuses every method.
TZNCamMethods TZNAxisAPI::GetAvailableMethods(IZNCamera*, TZNCamPropertyGroup Group) {
  return Group == zncpNone ? TZNCamMethods{zncm_Move} : TZNCamMethods{};
}

// Groups that give nullptr, such as network, mail or FTP, have no getter of their own; here their
// values are read by Prepare, out of the one parameter list it fetches.
TZNCamAPIGetFunction TZNAxisAPI::GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpParameters: return &GetCameraParameters;
    case zncpImageSettings: return &GetImageSettings;
    case zncpUsers: return &GetUsers;
    default: return nullptr;
  }
}

// ---- The parameter list ---------------------------------------------------------------------

void TZNAxisAPI::ParseCameraParameters(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  p->SetID(Value(S, "System.SerialNumber"));
  p->SetVersion(Value(S, "Firmware.Version"));
  // This is the same key that SetPropURL writes for zncp_dmAlias, so a changed alias is read back
  // from where it was stored. Change both places together.
  p->SetAliasFromAPI(Value(S, "Brand.ProdFullName"));
}

void TZNAxisAPI::ParseNetwork(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  // The mask, router and DNS server have fallback texts, the address has none. The last argument
  // is a constant, not a value from the list.
  p->GetNetwork()->Init(Value(S, "Network.BootProto") == "dhcp", Value(S, "Network.IPAddress"),
                        Value(S, "Network.SubnetMask", "255.255.255.0"),
                        Value(S, "Network.DefaultRouter", "192.168.1.0"), Value(S, "Network.DNSServer1", "192.168.1.0"),
                        "80");
}

void TZNAxisAPI::ParseMailService(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  std::string port = Value(S, "SMTP.MailServer1Port");
  // The port is looked for under two spellings of the key; the second counts only when the first
  // is missing or empty.
  if (port.empty()) port = Value(S, "SMTP.MailServerPort1");
  TZNMailService* m = p->GetMailService();
  m->Init(Value(S, "SMTP.FromEmail"), Value(S, "SMTP.MailServer1"), port, Value(S, "SMTP.Enabled") == "yes");
  m->GetAuthentication()->Init(Value(S, "SMTP.Authentication.A1.Enabled") == "yes",
                               Value(S, "SMTP.Authentication.A1.UserName"),
                               Value(S, "SMTP.Authentication.A1.Password"), zntlsNone);
  TZNMailReceiverCollection* receivers = m->GetReceivers();
  vcl::TUpdateScope<vcl::TCollection> update(receivers);
  // The old receivers go even when the list names none. The address text is added as a single
  // receiver and is not split at commas.
  receivers->Clear();
  const std::string to = Value(S, "SMTP.ToEmail");
  if (!to.empty()) receivers->AddReceiver(to);
}

void TZNAxisAPI::ParseFtpService(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  // Only an explicit "no" selects PORT; a missing key means PASV. The last argument is True when
  // the server entry has a name.
  p->GetFtpService()->Init(Value(S, "EventServers.FTP.F0.Address"), Value(S, "EventServers.FTP.F0.Port"),
                           Value(S, "EventServers.FTP.F0.Login"), Value(S, "EventServers.FTP.F0.Password"),
                           Value(S, "EventServers.FTP.F0.UploadPath"),
                           Value(S, "EventServers.FTP.F0.Passive") == "no" ? ftpmPORT : ftpmPASV, 0,
                           !Value(S, "EventServers.FTP.F0.Name").empty());
}

void TZNAxisAPI::ParsePTZSettings(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  // The presence of the key decides, not its value: it sets both the LED mode and the flag passed
  // with it.
  const bool led = Has(S, "StatusLED.Usage");
  p->GetPTZSettings()->InitLed(led ? lmOn : lmOff, led);
}

bool TZNAxisAPI::ParseTimeZone(const std::string& TZ, int32_t& Seconds) {
  // Reads the text from left to right: name, sign, then up to three numbers. For "EST5EDT" that is
  // "EST", no sign and 5, giving -18000. Whatever follows the offset, such as the daylight name
  // and its rules, is not looked at.
  std::size_t p = 0;
  // The zone's name: letters, or any text in angle brackets.
  if (p < TZ.size() && TZ[p] == '<') {
    // A bracketed name may itself hold signs and digits, as in "<+03>-3", so it is skipped up to
    // the closing bracket; otherwise its "+03" would be taken for the offset.
    const std::size_t close = TZ.find('>', p);
    if (close == std::string::npos) return false;
    p = close + 1;
  } else {
    while (p < TZ.size() && std::isalpha(static_cast<unsigned char>(TZ[p]))) ++p;
    if (p == 0) return false;
  }
  // The offset west of Greenwich: [+|-]hh[:mm[:ss]].
  int32_t sign = 1;
  // No sign means plus, which in POSIX lies west of Greenwich. The sign is turned round when
  // Seconds is computed.
  if (p < TZ.size() && (TZ[p] == '+' || TZ[p] == '-')) sign = TZ[p++] == '-' ? -1 : 1;
  int32_t part[3] = {0, 0, 0};
  // Each part takes three digits at most, which keeps v small. "0530" without a colon therefore
  // reads as 53 hours and is refused by the range test below.
  for (int i = 0; i < 3; ++i) {
    const std::size_t from = p;
    int32_t v = 0;
    while (p < TZ.size() && p - from < 3 && std::isdigit(static_cast<unsigned char>(TZ[p]))) v = v * 10 + (TZ[p++] - '0');
    // The hours are required. Missing digits after a colon just end the reading, so "UTC5:" counts
    // as 5 hours.
    if (p == from) {
      if (i == 0) return false;
      break;
    }
    part[i] = v;
    if (i == 2 || p >= TZ.size() || TZ[p] != ':') break;
    ++p;
  }
  if (part[0] > 24 || part[1] > 59 || part[2] > 59) return false;
  // "CET-1CEST" has sign -1 and one hour, giving 3600; "IST-5:30" gives 18000 + 1800 = 19800.
  // Seconds is left untouched on every False return.
  Seconds = -sign * (part[0] * 3600 + part[1] * 60 + part[2]);
  return true;
}

int32_t TZNAxisAPI::LocalTimeZone() {
  const time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) == nullptr) return 0;
  // This offset includes daylight saving when it is in force now, whereas ParseTimeZone yields the
  // standard offset written in the text.
  return static_cast<int32_t>(local.tm_gmtoff);
}

void TZNAxisAPI::ParseDateTime(IZNCamera* Camera, const std::string& S) {
  TZNCommandLockGuard lock(Camera);
  TZNCameraParameters* p = Camera->GetParameters();
  if (p == nullptr) return;
  TZNDateTimeParameter* d = p->GetDateTimeParameter();
  // The clock is stored only when the key is there and both texts parse; otherwise the earlier
  // value stays. The computer's time is passed along with the camera's, so the two belong to the
  // same moment.
  if (Has(S, "Time.ServerTime")) {
    vcl::TDateTime camera = 0;
    if (ParseCameraClock(Value(S, "Time.ServerDate"), Value(S, "Time.ServerTime"), camera))
      d->DoSetNowCam(camera, vcl::Now());
  }
  if (Has(S, "Time.POSIXTimeZone")) {
    int32_t zone = 0;
    // An unreadable zone falls back to the computer's offset, while a list without the key leaves
    // the stored zone alone.
    d->DoSetTimeZone(ParseTimeZone(Value(S, "Time.POSIXTimeZone"), zone) ? zone : LocalTimeZone());
  }
  const std::string ntp = Value(S, "Time.NTP.Server");
  d->DoSetNTPEnabled(ntp != "0.0.0.0");
  d->DoSetNTPServer(ntp);
}

// ---- Users ----------------------------------------------------------------------------------

bool TZNAxisAPI::ParseUsers(const std::string& Reply, std::vector<std::pair<std::string, TZNUserAccess>>& Users) {
  // The order is the priority and must run from the highest access down. With admin "root",
  // operator "root,bob" and viewer "root,bob,eve", root becomes uaAdmin, bob uaOperator and eve
  // uaVisitor.
  static const std::pair<const char*, TZNUserAccess> kLists[] = {
      {"admin", uaAdmin}, {"operator", uaOperator}, {"ptz", uaOperator}, {"viewer", uaVisitor}, {"anonymous", uaPresent}};
  Users.clear();
  bool any = false;
  for (const auto& [list, access] : kLists) {
    if (!Has(Reply, list)) continue;
    // Set by the key alone, so a reply whose lists are all empty is still a valid answer with no
    // accounts, and StoreUsers then empties the collection.
    any = true;
    for (const std::string& name : Names(Value(Reply, list))) {
      bool known = false;
      for (const auto& u : Users) known = known || u.first == name;
      if (!known) Users.emplace_back(name, access);
    }
  }
  return any;
}

// Passes no abort flag to the request, so Aborted stays False; the abortable reading of the same
// list happens in Prepare.
bool TZNAxisAPI::GetUsers(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  return ReadUsers(Camera, nullptr);
}

bool TZNAxisAPI::AddUser(IZNCamera* Camera, int32_t Index) {
  TZNCamUser* u = UserAt(Camera, Index);
  if (u == nullptr || !AddAccount(Camera, *u)) return false;
  // The camera now knows the account by these values.
  u->SyncOldValues();
  return true;
}

bool TZNAxisAPI::DeleteUser(IZNCamera* Camera, int32_t Index) {
  TZNCamUser* u = UserAt(Camera, Index);
  return u != nullptr && RemoveAccount(Camera, u->GetUserName());
}

bool TZNAxisAPI::ModifyUser(IZNCamera* Camera, int32_t Index) {
  TZNCamUser* u = UserAt(Camera, Index);
  if (u == nullptr) return false;
  // An empty password takes this way even when the name has changed: AddAccount would refuse it
  // after the old account had already been removed, and the account would be lost.
  if (u->GetUserName() == u->GetOldUserName() || u->GetPassword().empty())
    return Camera->ExecuteURL(GetCGI(Camera, "pwdgrp",
                                     "action=update&user=" + Enc(u->GetUserName()) + "&pwd=" + Enc(u->GetPassword()) +
                                         "&sgrp=" + GroupsForAccess(u->GetAccess())));
  // A rename: the camera knows the account by its old name.
  return RemoveAccount(Camera, u->GetOldUserName()) && AddAccount(Camera, *u);
}

// ---- Getters, properties, streams and moves -----------------------------------------------

bool TZNAxisAPI::GetCameraParameters(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  const std::string reply = Camera->ExecuteStr(ParamCGI(Camera, ParamScriptName(Camera)));
  if (!IsParameterList(reply)) return false;
  // The reply is fetched and checked on the calling thread, and only the storing goes to the main
  // thread, through the same parser that Prepare uses.
  StoreOnMain(Camera, [&] { ParseCameraParameters(Camera, reply); });
  return true;
}

bool TZNAxisAPI::GetImageSettings(IZNCamera* Camera, bool& Aborted) {
  Aborted = false;
  const std::string reply = Camera->ExecuteStr(GetCGI(Camera, "com/ptz", "info=1"));
  int32_t brightness = 0;
  const bool read = Has(reply, "brightness") && ParseInt(Value(reply, "brightness"), brightness);
  // Clears whatever a failed ParseInt may have left, so that a failed reading stores 0 and not a
  // leftover number.
  if (!read) brightness = 0;
  StoreOnMain(Camera, [&] { StoreBrightness(Camera, brightness); });
  return read;
}

bool TZNAxisAPI::CallMethod(IZNCamera*, TZNCamMethod, const std::string&, std::string& Res) {
  Res.clear();
  return false;
}

// An empty result means that the property has no request. The alias goes to the script found by
// Prepare, brightness to the pan/tilt program.
std::string TZNAxisAPI::SetPropURL(IZNCamera* Camera, TZNCamProperty Prop, const std::string& V) {
  switch (Prop) {
    case zncp_dmAlias:
      return GetCGI(Camera, ParamScriptName(Camera), "action=update&Brand.ProdFullName=" + Enc(V));
    case zncp_Brightness:
      return GetCGI(Camera, "com/ptz", "brightness=" + Enc(V));
    default:
      return "";
  }
}

std::string TZNAxisAPI::GetMJpegURL(IZNCamera* Camera) {
  const std::string size = StreamSize(VideoResolution(Camera));
  // For 640x480, favoured clarity and 15 frames per second the parameters are
  // "resolution=640x480&compression=30&fps=15".
  return GetCGI(Camera, "mjpg/video",
                (size.empty() ? std::string() : "resolution=" + size + "&") + "compression=" +
                    Compression(Quality(Camera)) + "&fps=" + vcl::IntToStr(FramePerSecInt(Camera)));
}

std::string TZNAxisAPI::GetH264URL(IZNCamera* Camera) { return CameraRTSPURL(Camera, "/onvif-media/media.amp"); }

// The patrols are caught before the default because DirectionName has no word for them; they ask
// for a full circle relative to the current position.
std::string TZNAxisAPI::GetMoveURL(IZNCamera* Camera, TZNCamMovementEx Movement) {
  switch (Movement) {
    case zndHPatrol: return GetCGI(Camera, "com/ptz", "rpan=360");
    case zndVPatrol: return GetCGI(Camera, "com/ptz", "rtilt=360");
    default: return GetCGI(Camera, "com/ptz", "move=" + DirectionName(Movement));
  }
}

void TZNAxisAPI::GetMoveURLs(IZNCamera* Camera, TZNCamMovementEx Movement, std::string& URL1, std::string& URL2) {
  URL1 = GetMoveURL(Camera, Movement);
  // One request is enough for any move here, so the second URL is cleared to drop what the
  // caller's string held.
  URL2.clear();
}

// Must be given the movement that was started, since a patrol is ended by a zero turn on its own
// axis and any other move by "move=stop".
std::string TZNAxisAPI::GetStopURL(IZNCamera* Camera, TZNCamMovementEx Movement) {
  switch (Movement) {
    case zndHPatrol: return GetCGI(Camera, "com/ptz", "rpan=0");
    case zndVPatrol: return GetCGI(Camera, "com/ptz", "rtilt=0");
    default: return GetCGI(Camera, "com/ptz", "move=stop");
  }
}

bool TZNAxisAPI::GetColorControlPropertyRange(IZNCamera*, TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                              int32_t& Default, int32_t& Step) {
  return BrightnessOnlyRange(Prop, 1, 9999, 5000, Min, Max, Default, Step);
}

// ---- Preparation ----------------------------------------------------------------------------

bool TZNAxisAPI::Prepare(IZNCamera* Camera, std::atomic<bool>& Aborted) {
  // The flag is read again after each request, so that a reply cut short by an abort is neither
  // judged nor stored.
  if (Aborted.load()) return false;
  std::string script = "param";
  std::string reply = Camera->ExecuteStr(ParamCGI(Camera, script), &Aborted);
  if (Aborted.load()) return false;
  if (!IsParameterList(reply)) {
    // The script name stays at this value whatever the second reply holds, and it is stored below
    // even if neither script gave a list.
    script = "view/param";
    reply = Camera->ExecuteStr(ParamCGI(Camera, script), &Aborted);
    if (Aborted.load()) return false;
  }
  const bool list = IsParameterList(reply);
  // All settings are stored in one hand-over to the main thread. The lambda uses reply, script and
  // list by reference, so they must outlive its run.
  StoreOnMain(Camera, [&] {
    IZNVendorCamera* v = ZNVendorCamera(Camera);
    if (v != nullptr) v->DoSetAxisParamScriptName(script);
    TZNCameraParameters* p = Camera->GetParameters();
    // Without a parameter list the settings read earlier stay as they are, while the Wi-Fi, ADSL
    // and image defaults below are stored in either case.
    if (list) {
      ParseCameraParameters(Camera, reply);
      ParseNetwork(Camera, reply);
      ParseDateTime(Camera, reply);
      ParseMailService(Camera, reply);
      ParseFtpService(Camera, reply);
      ParsePTZSettings(Camera, reply);
      if (p != nullptr) p->DoSetUPnPtoMapPort(BoolValue(reply, "Network.UPnP.Enabled"));
    }
    if (p != nullptr) {
      p->GetWirelessLan()->Clear();
      p->GetADSL()->Init(false, "", "");
    }
    TImageDefaults d;
    d.Brightness = 8;
    StoreImageDefaults(Camera, d);
  });
  // An abort at this point spares the user request, but the settings stored just above remain.
  if (Aborted.load()) return false;
  // The result is ignored on purpose of the return value below: a camera that gives its parameters
  // but no user list still counts as prepared.
  ReadUsers(Camera, &Aborted);
  return list && !Aborted.load();
}

// The Axis interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNAxisAPI = {
    .GetAvailableProperties = &TZNAxisAPI::GetAvailableProperties,
    .GetAvailableMethods = &TZNAxisAPI::GetAvailableMethods,
    .GetGetFunc = &TZNAxisAPI::GetGetFunc,
    .CallMethod = &TZNAxisAPI::CallMethod,
    .SetPropURL = &TZNAxisAPI::SetPropURL,
    .GetMJpegURL = &TZNAxisAPI::GetMJpegURL,
    .GetH264URL = &TZNAxisAPI::GetH264URL,
    .GetColorControlPropertyRange = &TZNAxisAPI::GetColorControlPropertyRange,
    .GetMoveURLs = &TZNAxisAPI::GetMoveURLs,
    .GetStopURL = &TZNAxisAPI::GetStopURL,
    .AddUser = &TZNAxisAPI::AddUser,
    .DeleteUser = &TZNAxisAPI::DeleteUser,
    .ModifyUser = &TZNAxisAPI::ModifyUser,
    .Prepare = &TZNAxisAPI::Prepare,
};
