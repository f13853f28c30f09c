// The two Foscam interfaces bound into the dispatcher, against a simulated Foscam camera
// (tests/peers/foscam_sim.py) through the camera's own requests: every settings group read into
// the model and written back unchanged, the requests each takes, odd replies, locked commands,
// user changes one at a time and as a whole list, methods, streams and the preparation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "camera/CameraTestSupport.h"
#include "camera/VendorTestSupport.h"
#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "support/Pump.h"

namespace {

using camtest::RawGet;
using camtest::TFakeCamera;
using vendortest::TVendorCamera;
using API = TZNIPCameraAPI;

// ---- The simulated camera -----------------------------------------------------------------

class TFoscamSim {
 public:
  explicit TFoscamSim(const std::string& Protocol) : FPeer("foscam_sim.py", {"--protocol", Protocol}) {}
  uint16_t Port() const { return FPeer.Port(); }
  // The camera's settings table.
  std::map<std::string, std::string> Values() const {
    std::map<std::string, std::string> m;
    std::istringstream in(RawGet(Port(), "/__get"));
    for (std::string l; std::getline(in, l);) {
      const std::size_t eq = l.find('=');
      if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return m;
  }
  std::string Value(const std::string& Key) const { return Values()[Key]; }
  // Query is already encoded: "k=v&k2=v2".
  void Put(const std::string& Query) const { RawGet(Port(), "/__put?" + Query); }
  std::vector<std::string> Targets() const {
    std::vector<std::string> out;
    std::istringstream in(RawGet(Port(), "/__log"));
    for (std::string l; std::getline(in, l);) {
      std::istringstream ls(l);
      std::string n, method, target;
      ls >> n >> method >> target;
      if (!target.empty()) out.push_back(target);
    }
    return out;
  }
  // The command of each request ("get_params" for /get_params.cgi?..., "getIPInfo" for
  // CGIProxy.fcgi?cmd=getIPInfo&...), from request From on.
  std::vector<std::string> Commands(std::size_t From = 0) const {
    std::vector<std::string> out;
    const auto targets = Targets();
    for (std::size_t i = From; i < targets.size(); ++i) {
      const std::string& t = targets[i];
      const std::size_t cmd = t.find("?cmd=");
      if (cmd != std::string::npos) {
        out.push_back(t.substr(cmd + 5, t.find('&', cmd) - cmd - 5));
      } else {
        out.push_back(t.substr(1, t.find(".cgi") - 1));
      }
    }
    return out;
  }
  std::size_t Count() const { return Targets().size(); }
  // The camera's clock: seconds of its local wall time since 1970.
  int64_t Clock() const { return std::stoll(RawGet(Port(), "/__clock")); }
  // Back to the start configuration (the camera's clock three days behind the PC's).
  void Reset() const { RawGet(Port(), "/__reset"); }

 private:
  inet_test::TPythonPeer FPeer;
};

// ---- Snapshots of the model ----------------------------------------------------------------

struct TSnap {
  std::ostringstream S;
  template <class T>
  TSnap& operator()(const char* Name, const T& V) {
    S << Name << '=';
    if constexpr (std::is_enum_v<T> || std::is_same_v<T, bool>)
      S << int(V);
    else
      S << V;
    S << ';';
    return *this;
  }
  std::string str() const { return S.str(); }
};

// Every value of a group the model holds (the camera's clock apart: it runs on).
std::string Snapshot(TVendorCamera* C, TZNCamPropertyGroup G) {
  TZNCameraParameters* p = C->GetParameters();
  TSnap s;
  switch (G) {
    case zncpDateTimeParameter: {
      TZNDateTimeParameter* d = p->GetDateTimeParameter();
      s("sync", d->GetSyncWithPC())("tz", d->GetTimeZone())("ntp", d->GetNTPEnabled())("ntps", d->GetNTPServer());
      break;
    }
    case zncpNetwork: {
      TZNCamNetworkProperties* n = p->GetNetwork();
      s("dyn", n->GetDynamicIP())("ip", n->GetIPAddr())("mask", n->GetSubnetMask())("gw", n->GetGateway())(
          "dns", n->GetDNSServer())("port", n->GetHttpPort());
      break;
    }
    case zncpWirelessLan: {
      TZNWirelessLan* w = p->GetWirelessLan();
      s("used", w->GetIsUsed())("cur", w->GetCurrentConnectionIndex())("n", w->GetNetworks()->Count());
      for (int i = 0; i < w->GetNetworks()->Count(); ++i) {
        TZNWirelessNetworkItem* it = w->GetNetworks()->GetItems(i);
        s("ssid", it->GetSSID())("enc", it->GetEncryption())("type", it->GetNetworkType())("mac", it->GetMac())(
            "q", it->GetQuality())("psk", it->GetWPA()->GetShareKey())("auth", it->GetWEP()->GetAuthentication())(
            "fmt", it->GetWEP()->GetKeyFormat())("tx", it->GetWEP()->GetDefaultTXKey());
        for (int k = 0; k < it->GetWEP()->GetKeys()->Count(); ++k) {
          TZNWEPKey* key = it->GetWEP()->GetKeys()->GetItems(k);
          s("key", key->GetKey())("bits", key->GetKeyBits());
        }
      }
      break;
    }
    case zncpADSL: {
      TZNADSL* a = p->GetADSL();
      s("used", a->GetIsUsed())("user", a->GetUser())("pwd", a->GetPassword());
      break;
    }
    case zncpMailService: {
      TZNMailService* m = p->GetMailService();
      TZNMailAuthentication* a = m->GetAuthentication();
      s("sender", m->GetSender())("srv", m->GetSMTPServer())("port", m->GetSMTPPort())(
          "rep", m->GetReportInternetIPbyMail())("auth", a->GetNeedAuthentication())("user", a->GetSMTPUser())(
          "pwd", a->GetSMTPPassword())("tls", a->GetSMTPTLS());
      for (const std::string& r : m->GetReceivers()->GetReceiverList()) s("rcv", r);
      break;
    }
    case zncpFtpService: {
      TZNFtpService* f = p->GetFtpService();
      s("srv", f->GetServer())("port", f->GetPort())("user", f->GetUser())("pwd", f->GetPassword())(
          "dir", f->GetUploadFolder())("mode", f->GetMode())("up", f->GetUploadImageEnabled())(
          "int", f->GetUploadInterval());
      break;
    }
    case zncpAlarmService: {
      TZNAlarmService* a = p->GetAlarmService();
      s("md", a->GetMotionDetectEnabled())("sens", a->GetMotionDetectSensitivity())("ain", a->GetAlarmInputEnabled())(
          "trig", a->GetAlarmTriggerLevel())("tint", a->GetAlarmTriggerInterval())(
          "q", a->GetSchedulerSnapPicQuality())("loc", a->GetSchedulerSaveLocation())("out", a->GetOutputLevel())(
          "io", a->GetIOLinkage())("mail", a->GetSendMail())("upl", a->GetUploadImageEnabled())(
          "uint", a->GetUploadImageInterval())("ring", a->GetRing())("rec", a->GetAlarmRecord())(
          "secs", a->GetRecordSec())("sch", a->GetScheduler());
      for (int32_t v : a->SchedulerData) s("s", v);
      for (int32_t v : a->AreaData) s("a", v);
      break;
    }
    case zncpDecoder:
      s("rate", p->GetDecoder()->GetBitrate());
      break;
    case zncpPTZSettingsLed: {
      TZNPTZSettings* t = p->GetPTZSettings();
      s("led", t->GetLedMode())("autoled", t->GetAutoLed());
      break;
    }
    case zncpPTZSettings: {
      TZNPTZSettings* t = p->GetPTZSettings();
      s("center", t->GetCenterOnStart())(
          "pint", t->GetAutoPatrolInterval())("ptype", t->GetAutoPatrolType())("ph", t->GetPatrolHoriz())(
          "pv", t->GetPatrolVert())("pr", t->GetPatrolRate())("pu", t->GetPatrolUpRate())(
          "pd", t->GetPatrolDownRate())("pl", t->GetPatrolLeftRate())("prr", t->GetPatrolRightRate());
      break;
    }
    case zncpParameters:
      s("id", p->GetID())("ver", p->GetVersion())("alias", p->GetAlias())("upnp", p->GetUPnPtoMapPort());
      break;
    case zncpImageSettings: {
      const TVendorCamera::TImage i = C->Image();
      s("res", i.Resolution)("q", i.Quality)("focus", i.Focus)("dist", i.FocusDistance)("mode", i.VideoMode)(
          "b", i.Brightness)("c", i.Contrast)("h", i.Hue)("sat", i.Saturation)("sh", i.Sharpness)("flip", i.Flip);
      break;
    }
    case zncpUsers: {
      s("max", C->GetMaxUsers());
      TZNCamUserCollection* u = C->GetUsers();
      for (int i = 0; i < u->Count(); ++i)
        s("name", u->GetItems(i)->GetUserName())("pwd", u->GetItems(i)->GetPassword())(
            "access", u->GetItems(i)->GetAccess());
      break;
    }
    default:
      break;
  }
  return s.str();
}

// ---- The fixture ----------------------------------------------------------------------------

// A protocol, and for the tests of one group that group.
struct TParam {
  TZNProtocolVersion Protocol;
  TZNCamPropertyGroup Group = zncpNone;
};

class FoscamBinding : public testing::TestWithParam<TParam> {
 protected:
  FoscamBinding() : Sim(GetParam().Protocol == znpvVer1 ? "1" : "1.2") {
    Cam->Set(&TFakeCamera::TState::Port, Sim.Port());
    Cam->Set(&TFakeCamera::TState::Version, GetParam().Protocol);
    Cam->OnSetProperty = [this](vcl::TObject*, int32_t Status) { Statuses.push_back(Status); };
    Cam->OnMoved = [this](vcl::TObject*, int32_t Status) { Moved.push_back(Status); };
    // The camera's user hooks, as the camera component connects them.
    TZNCamUserCollection* users = Cam->GetUsers();
    auto hook = [this](TZNCollectionItemOperation Op) {
      return [this, Op](vcl::TObject* Sender) {
        UserResults.push_back(API::ChangeUsers(Cam.get(), Op, static_cast<TZNCamUser*>(Sender)->GetIndex()));
      };
    };
    users->OnAppend = hook(zncioAdd);
    users->OnModify = hook(zncioModify);
    users->OnRemove = hook(zncioDelete);
  }
  bool V1() const { return GetParam().Protocol == znpvVer1; }
  TZNCameraParameters* Root() { return Cam->GetParameters(); }
  TZNBaseProperty* Group(TZNCamPropertyGroup G) {
    switch (G) {
      case zncpDateTimeParameter: return Root()->GetDateTimeParameter();
      case zncpNetwork: return Root()->GetNetwork();
      case zncpWirelessLan: return Root()->GetWirelessLan();
      case zncpADSL: return Root()->GetADSL();
      case zncpMailService: return Root()->GetMailService();
      case zncpFtpService: return Root()->GetFtpService();
      case zncpAlarmService: return Root()->GetAlarmService();
      case zncpDecoder: return Root()->GetDecoder();
      case zncpPTZSettings:
      case zncpPTZSettingsLed: return Root()->GetPTZSettings();
      default: return Root();
    }
  }
  // Sends one property with the camera's video-property command (as the camera's setters do).
  void SendProperty(TZNCamProperty Prop, int32_t Value, TZNCamCommand Cmd) {
    const std::string url = API::SetPropURL(Cam.get(), Prop, std::to_string(Value));
    ASSERT_FALSE(url.empty()) << int(Prop);
    EXPECT_TRUE(Cam->MultiExecuteVideoProperty(url, Cmd)) << int(Prop);
  }
  // Writes a group back with what the model holds now.
  void WriteBack(TZNCamPropertyGroup G) {
    switch (G) {
      case zncpParameters:
        EXPECT_TRUE(Root()->Update(API::SetPropURL(Cam.get(), zncp_dmAlias, Root()->GetAlias()), G));
        EXPECT_TRUE(Root()->Update(
            API::SetPropURL(Cam.get(), zncp_dmUPnPtoMapPort, Root()->GetUPnPtoMapPort() ? "1" : "0"), G));
        break;
      case zncpImageSettings:
        SendProperty(zncp_VideoResolution, Cam->GetVideoResolution(), zncmdVideoResolution);
        SendProperty(zncp_Brightness, Cam->GetBrightness(), zncmdBrightness);
        SendProperty(zncp_Contrast, Cam->Image().Contrast, zncmdContrast);
        if (V1()) {
          SendProperty(zncp_VideoMode, Cam->Image().VideoMode, zncmdVideoMode);
        } else {
          SendProperty(zncp_Hue, Cam->Image().Hue, zncmdHue);
          SendProperty(zncp_Saturation, Cam->Image().Saturation, zncmdSaturation);
          SendProperty(zncp_Sharpness, Cam->Image().Sharpness, zncmdSharpness);
        }
        {
          std::string res;
          EXPECT_TRUE(API::CallMethod(Cam.get(), zncm_Flip, std::to_string(Cam->Image().Flip), res));
        }
        break;
      case zncpUsers:
        // Protocol 1 writes the whole list; 1.2 has nothing to send for an unchanged user.
        EXPECT_TRUE(API::ChangeUsers(Cam.get(), zncioModify, 1));
        break;
      default:
        EXPECT_TRUE(Group(G)->DoApplyProperties(G)) << int(G);
    }
  }

  TFoscamSim Sim;
  std::unique_ptr<TVendorCamera> Cam = std::make_unique<TVendorCamera>();
  std::vector<int> Statuses, Moved;
  std::vector<bool> UserResults;
};

std::string ProtocolName(TZNProtocolVersion P) { return P == znpvVer1 ? "Ver1" : "Ver1_2"; }

INSTANTIATE_TEST_SUITE_P(Protocols, FoscamBinding, testing::Values(TParam{znpvVer1}, TParam{znpvVer1_2}),
                         [](const testing::TestParamInfo<TParam>& I) { return ProtocolName(I.param.Protocol); });

struct TGroupCase {
  TZNCamPropertyGroup Group;
  std::vector<std::string> Read;   // the commands of a reading
  std::vector<std::string> Write;  // the commands of the writing, before the group is read back
  // Groups read first: what the group's writing carries of them, or what its read-back reads too.
  std::vector<TZNCamPropertyGroup> First = {};
};

std::vector<TGroupCase> Ver1Groups() {
  const std::vector<std::string> params{"get_params"};
  return {{zncpDateTimeParameter, params, {"set_datetime"}},
          {zncpNetwork, params, {"set_network"}},
          {zncpWirelessLan, params, {"set_wifi"}},
          {zncpADSL, params, {"set_pppoe"}},
          {zncpMailService, params, {"set_mail"}},
          {zncpFtpService, params, {"set_ftp"}},
          {zncpAlarmService, params, {"set_alarm"}},
          {zncpDecoder, params, {"set_decoder"}},
          {zncpPTZSettings, {"get_misc"}, {"set_misc"}},
          {zncpPTZSettingsLed, {}, {"set_misc"}, {zncpPTZSettings}},
          {zncpParameters, params, {"set_alias", "get_params", "set_upnp"}},
          {zncpImageSettings,
           {"get_camera_params"},
           {"camera_control", "get_camera_params", "camera_control", "get_camera_params", "camera_control",
            "get_camera_params", "camera_control", "get_camera_params", "camera_control"}},
          {zncpUsers, params, {"set_users"}}};
}

std::vector<TGroupCase> Ver1_2Groups() {
  const std::vector<std::string> image{"getSubVideoStreamType", "getVideoStreamParam", "getImageSetting",
                                       "getMirrorAndFlipSetting"};
  std::vector<std::string> imageWrite;
  for (const char* cmd : {"setVideoStreamParam", "setBrightness", "setContrast", "setHue", "setSaturation",
                          "setSharpness"}) {
    if (std::string(cmd) == "setVideoStreamParam") imageWrite.push_back("getSubVideoStreamType");
    imageWrite.push_back(cmd);
    imageWrite.insert(imageWrite.end(), image.begin(), image.end());
  }
  imageWrite.push_back("mirrorVideo");
  imageWrite.push_back("flipVideo");
  return {{zncpDateTimeParameter, {"getSystemTime"}, {"setSystemTime"}},
          {zncpNetwork, {"getIPInfo"}, {"setIpInfo"}},
          {zncpWirelessLan, {"getWifiConfig"}, {"setWifiSetting"}},
          {zncpMailService, {"getSMTPConfig"}, {"setSMTPConfig"}},
          {zncpFtpService, {"getFtpConfig"}, {"setFtpConfig"}},
          {zncpAlarmService,
           {"getLocalAlarmRecordConfig", "getSnapConfig", "getIOAlarmConfig", "getMotionDetectConfig"},
           {"setMotionDetectConfig", "setLocalAlarmRecordConfig", "setSnapConfig"}},
          {zncpDecoder,
           {"getSubVideoStreamType", "getVideoStreamParam"},
           {"getSubVideoStreamType", "setVideoStreamParam"}},
          {zncpPTZSettings, {"getPTZSpeed"}, {"setPTZSpeed"}, {zncpPTZSettingsLed}},
          {zncpPTZSettingsLed, {"getInfraLedConfig"}, {"setInfraLedConfig"}, {zncpPTZSettings}},
          {zncpParameters,
           {"getDevInfo", "getUPnPConfig"},
           {"setDevName", "getDevInfo", "getUPnPConfig", "setUPnPConfig"}},
          {zncpImageSettings, image, imageWrite, {zncpDecoder}},
          {zncpUsers, {"getUserList", "getPassword", "getPassword"}, {}}};
}

// The commands a group's read-back sends after a write (the PTZ object reads both of its groups).
std::vector<std::string> ReadBack(const std::vector<TGroupCase>& Cases, TZNCamPropertyGroup G) {
  std::vector<std::string> out;
  auto add = [&](TZNCamPropertyGroup Of) {
    for (const TGroupCase& c : Cases)
      if (c.Group == Of) out.insert(out.end(), c.Read.begin(), c.Read.end());
  };
  if (G == zncpPTZSettings || G == zncpPTZSettingsLed) {
    add(zncpPTZSettings);
    add(zncpPTZSettingsLed);
  } else {
    add(G);
  }
  return out;
}

// ---- Every group, both protocols -----------------------------------------------------------

class FoscamGroup : public FoscamBinding {
 protected:
  TGroupCase Case() const {
    for (const TGroupCase& c : V1() ? Ver1Groups() : Ver1_2Groups())
      if (c.Group == GetParam().Group) return c;
    return {};
  }
};

std::vector<TParam> GroupParams() {
  std::vector<TParam> out;
  for (const TGroupCase& c : Ver1Groups()) out.push_back({znpvVer1, c.Group});
  for (const TGroupCase& c : Ver1_2Groups()) out.push_back({znpvVer1_2, c.Group});
  return out;
}

std::string GroupName(const testing::TestParamInfo<TParam>& I) {
  static const char* const kNames[] = {"None",    "All",  "DateTime", "Network",    "WirelessLan",
                                       "ADSL",    "Mail", "Ftp",      "Alarm",      "Decoder",
                                       "PTZ",     "PTZLed", "Parameters", "Image",  "Users"};
  return ProtocolName(I.param.Protocol) + "_" + kNames[I.param.Group];
}

INSTANTIATE_TEST_SUITE_P(Groups, FoscamGroup, testing::ValuesIn(GroupParams()), GroupName);

TEST_P(FoscamGroup, ReadsIntoTheModelAndWritesBackTheSameValues) {
  const TGroupCase c = Case();
  const std::vector<TGroupCase> cases = V1() ? Ver1Groups() : Ver1_2Groups();
  for (TZNCamPropertyGroup g : c.First) ASSERT_TRUE(API::GetFromCamera(Cam.get(), g));
  TVendorCamera fresh;
  const std::string defaults = Snapshot(&fresh, c.Group);
  std::size_t mark = Sim.Count();
  if (!c.Read.empty()) {
    ASSERT_TRUE(API::GetFromCamera(Cam.get(), c.Group));
    EXPECT_EQ(Sim.Commands(mark), c.Read);
    EXPECT_NE(Snapshot(Cam.get(), c.Group), defaults) << "the camera's values were not taken";
  }
  EXPECT_FALSE(Cam->AreCommandsLocked());
  const std::string read = Snapshot(Cam.get(), c.Group);
  auto table = Sim.Values();
  const vcl::TDateTime clock = Root()->GetDateTimeParameter()->GetNow();

  mark = Sim.Count();
  WriteBack(c.Group);
  std::vector<std::string> expected = c.Write;
  if (c.Group == zncpParameters || c.Group == zncpImageSettings) {
    // Each single request is followed by the reading of its group.
    expected.insert(expected.end(), c.Read.begin(), c.Read.end());
    EXPECT_EQ(c.Group == zncpParameters ? Statuses : Moved,
              std::vector<int>(c.Group == zncpParameters ? 2 : Moved.size(), 0));
  } else if (c.Group != zncpUsers) {
    // One settings request per URL, the group read back after the last.
    const auto back = ReadBack(cases, c.Group);
    expected.insert(expected.end(), back.begin(), back.end());
    const auto sets = std::count_if(c.Write.begin(), c.Write.end(),
                                    [](const std::string& Cmd) { return Cmd.rfind("set", 0) == 0; });
    EXPECT_EQ(Statuses, std::vector<int>(std::size_t(sets), 0));
  }
  EXPECT_EQ(Sim.Commands(mark), expected);
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_EQ(Snapshot(Cam.get(), c.Group), read);
  // The camera holds what it held: writing what was read changed nothing.
  auto after = Sim.Values();
  for (auto* t : {&table, &after}) t->erase("now");
  EXPECT_EQ(after, table);
  if (c.Group == zncpDateTimeParameter) {
    const double drift = (Root()->GetDateTimeParameter()->GetNow() - clock) * 86400.0;
    EXPECT_LT(std::abs(drift), 3.0) << "the camera's clock was kept";
  }
}

TEST_P(FoscamBinding, AClockTheModelNeverReadIsNotWrittenToTheCamera) {
  TZNDateTimeParameter* d = Root()->GetDateTimeParameter();
  const auto pcClock = [d] { return TZNDateTimeParameter::ConvertDateTimeToSec(vcl::Now()) - d->GetSec1970(); };
  ASSERT_FALSE(d->GetNowKnown());
  ASSERT_NEAR(Sim.Clock(), pcClock() - 3 * 86400, 5);
  // Only the time server changes, on a camera whose settings were never read.
  std::size_t mark = Sim.Count();
  d->SetNTPServer("time.example.org");
  ASSERT_EQ(Sim.Commands(mark).at(0), V1() ? "set_datetime" : "setSystemTime");
  if (V1()) {
    // Protocol 1 sends a clock only to set it to the PC's: the camera's runs on.
    EXPECT_NEAR(Sim.Clock(), pcClock() - 3 * 86400, 5);
    return;
  }
  // The PC's clock, not the model's 1 January 1970.
  EXPECT_EQ(Sim.Targets()[mark].find("year=1970"), std::string::npos) << Sim.Targets()[mark];
  EXPECT_NEAR(Sim.Clock(), pcClock(), 5);

  // Once read, the camera's own clock goes back with a change; SyncWithPC sets the PC's.
  Sim.Reset();
  ASSERT_TRUE(API::GetFromCamera(Cam.get(), zncpDateTimeParameter));
  EXPECT_TRUE(d->GetNowKnown());
  d->SetNTPServer("other.example.org");
  EXPECT_NEAR(Sim.Clock(), pcClock() - 3 * 86400, 5);
  d->SetSyncWithPC(true);
  EXPECT_NEAR(Sim.Clock(), pcClock(), 5);
}

TEST_P(FoscamBinding, ValuesReadAreTheCamerasOwn) {
  for (TZNCamPropertyGroup g : {zncpNetwork, zncpWirelessLan, zncpMailService, zncpFtpService, zncpAlarmService,
                                zncpPTZSettings, zncpPTZSettingsLed, zncpParameters, zncpImageSettings, zncpUsers,
                                zncpDecoder, zncpDateTimeParameter})
    if (!V1() || g != zncpPTZSettingsLed) {
      ASSERT_TRUE(API::GetFromCamera(Cam.get(), g)) << int(g);
    }
  TZNCameraParameters* p = Root();
  TZNAlarmService* a = p->GetAlarmService();
  TZNCamUserCollection* users = Cam->GetUsers();
  ASSERT_EQ(users->Count(), 3);
  EXPECT_EQ(users->GetItems(2)->GetUserName(), "op");
  EXPECT_EQ(users->GetItems(2)->GetAccess(), uaOperator);
  EXPECT_EQ(users->GetItems(2)->GetOldUserName(), "op") << "the camera knows the account by this name";
  EXPECT_EQ(p->GetFtpService()->GetUser(), "up");
  EXPECT_EQ(p->GetFtpService()->GetPassword(), "f/p");
  EXPECT_EQ(p->GetMailService()->GetAuthentication()->GetSMTPPassword(), "m@il pw");
  EXPECT_EQ(p->GetMailService()->GetReceivers()->GetReceiverList(),
            (std::vector<std::string>{"a@example.com", "b@example.com"}));
  EXPECT_EQ(p->GetDateTimeParameter()->GetTimeZone(), -3600);
  // The camera's clock runs three days behind the PC's.
  const double behind = (vcl::Now() - p->GetDateTimeParameter()->GetNow()) * 86400.0;
  EXPECT_NEAR(behind, 3 * 86400.0, 5.0);
  if (V1()) {
    EXPECT_EQ(p->GetNetwork()->GetIPAddr(), "10.1.2.20");
    EXPECT_EQ(p->GetNetwork()->GetHttpPort(), "88") << "not mail_port or ftp_port";
    EXPECT_EQ(p->GetFtpService()->GetPort(), "2121");
    EXPECT_EQ(users->GetItems(2)->GetPassword(), "o p&1");
    EXPECT_EQ(Cam->GetMaxUsers(), 8);
    TZNWirelessNetworkItem* n = p->GetWirelessLan()->GetNetworks()->GetItems(0);
    EXPECT_EQ(n->GetEncryption(), znetWEP);
    EXPECT_EQ(n->GetWEP()->GetDefaultTXKey(), 2);
    EXPECT_EQ(n->GetWEP()->GetKeys()->Count(), 2);
    // Schedules: eight hours of four quarters per value.
    EXPECT_EQ(a->GetScheduler(0, 1), 15);
    EXPECT_EQ(a->GetScheduler(1, 1), 0);
    EXPECT_EQ(a->GetScheduler(8, 2), 0);
    EXPECT_EQ(a->GetScheduler(13, 2), 15);
    EXPECT_EQ(a->GetScheduler(23, 7), 15);
    EXPECT_EQ(a->GetMotionDetectSensitivity(), 6);
    EXPECT_EQ(a->GetArea(3, 3), -1);
    EXPECT_EQ(p->GetPTZSettings()->GetPatrolRate(), 80);
    EXPECT_EQ(p->GetDecoder()->GetBitrate(), 4800);
    EXPECT_EQ(Cam->GetVideoResolution(), zn320_240);
    EXPECT_EQ(Cam->Image().Flip, 2);
    EXPECT_EQ(Cam->Image().FocusDistance, 1);
  } else {
    EXPECT_EQ(p->GetNetwork()->GetIPAddr(), "10.1.2.30");
    EXPECT_EQ(p->GetFtpService()->GetServer(), "ftp.example.com");
    EXPECT_EQ(p->GetFtpService()->GetUploadFolder(), "cam/up");
    EXPECT_EQ(users->GetItems(0)->GetPassword(), "") << "the first user's password is not asked";
    EXPECT_EQ(users->GetItems(1)->GetPassword(), "g1");
    EXPECT_EQ(users->GetItems(2)->GetPassword(), "o p&1");
    EXPECT_EQ(p->GetWirelessLan()->GetNetworks()->GetItems(0)->GetWPA()->GetShareKey(), "wpa key 1");
    // The 48-bit schedule: two bits an hour; the area grid: row r is element c x 10 + r.
    EXPECT_EQ(a->GetScheduler(0, 1), 5);
    EXPECT_EQ(a->GetScheduler(1, 1), 0);
    EXPECT_EQ(a->GetScheduler(23, 3), 4);
    EXPECT_EQ(a->GetScheduler(23, 4), 5);
    EXPECT_EQ(a->GetScheduler(11, 6), 4);
    EXPECT_EQ(a->GetScheduler(12, 6), 1);
    EXPECT_EQ(a->GetArea(9, 0), 1);
    EXPECT_EQ(a->GetArea(0, 1), 1);
    EXPECT_EQ(a->GetArea(1, 1), 0);
    EXPECT_EQ(a->GetArea(9, 2), 1);
    EXPECT_EQ(a->GetArea(8, 2), 0);
    EXPECT_TRUE(a->GetScheduler());
    EXPECT_EQ(a->GetAlarmTriggerInterval(), 15);
    EXPECT_EQ(a->GetMotionDetectSensitivity(), 5);
    EXPECT_TRUE(a->GetRing() && a->GetSendMail() && a->GetUploadImageEnabled() && a->GetAlarmRecord());
    EXPECT_EQ(p->GetPTZSettings()->GetPatrolUpRate(), 75);
    EXPECT_TRUE(p->GetPTZSettings()->GetAutoLed());
    EXPECT_EQ(p->GetDecoder()->GetBitrate(), 1048576) << "the sub stream's (type 1) bit rate";
    EXPECT_EQ(Cam->GetVideoResolution(), zn320_240);
    EXPECT_EQ(Cam->Image().Flip, 2);
    EXPECT_EQ(Cam->Image().Saturation, 60);
  }
}

// A WEP network's default key survives a reading and a writing.
TEST_P(FoscamBinding, DefaultKeyConvertsBothWays) {
  if (V1())
    Sim.Put("wifi_encrypt=1&wifi_defkey=2&wifi_key3=3333333333");
  else
    Sim.Put("encryptType=1&defaultKey=2&key1=1111111111&key2=2222222222&key3=3333333333&key2Len=128&psk=");
  ASSERT_TRUE(API::GetFromCamera(Cam.get(), zncpWirelessLan));
  TZNWirelessNetworkItem* n = Root()->GetWirelessLan()->GetNetworks()->GetItems(0);
  EXPECT_EQ(n->GetEncryption(), znetWEP);
  EXPECT_EQ(n->GetWEP()->GetDefaultTXKey(), 3);
  EXPECT_EQ(n->GetWEP()->GetKeys()->Count(), 3);
  const std::string read = Snapshot(Cam.get(), zncpWirelessLan);
  ASSERT_TRUE(Root()->GetWirelessLan()->ApplyProperties());
  EXPECT_EQ(Sim.Value(V1() ? "wifi_defkey" : "defaultKey"), "2");
  EXPECT_EQ(Snapshot(Cam.get(), zncpWirelessLan), read);
}

// ---- Odd replies, locked commands ----------------------------------------------------------

TEST_P(FoscamBinding, MalformedValuesNeitherRaiseNorHoldTheLock) {
  if (V1())
    Sim.Put("alarm_motion_armed=maybe&wifi_encrypt=abc&wifi_defkey=9&user1_pri=x&user2_name=%20%20&mode=%3F"
            "&decoder_baud=-&ftp_port=99999&mail_port=&tz=1e9&alarm_schedule_sun_0=-5&brightness=huge"
            "&alarm_motion_sensitivity=77&ptz_patrol_rate=x&resolution=16&flip=9&wifi_key1_bits=7");
  else
    Sim.Put("md.sensitivity=high&md.schedule0=abc&md.schedule1=281474976710656&md.area0=99999&md.isEnable=maybe"
            "&speed=fast&subStreamType=..%2Fx&resolution0=x&bitRate0=-1&isDHCP=&encryptType=9&defaultKey=-3"
            "&smtp.tls=7&localAlarmRecordSecs=1e3&brightness=%3C&users=admin:secret:2|ghost%2Bx:y:z");
  for (int g = zncpDateTimeParameter; g <= zncpUsers; ++g) {
    EXPECT_NO_THROW(API::GetFromCamera(Cam.get(), static_cast<TZNCamPropertyGroup>(g))) << g;
    EXPECT_FALSE(Cam->AreCommandsLocked()) << g;
  }
  TZNAlarmService* a = Root()->GetAlarmService();
  EXPECT_FALSE(a->GetMotionDetectEnabled()) << "a value that is no Boolean reads False";
  if (V1()) {
    EXPECT_EQ(a->GetMotionDetectSensitivity(), 10) << "out of range: the default";
    EXPECT_EQ(a->GetScheduler(0, 1), 0);
    EXPECT_EQ(Root()->GetWirelessLan()->GetNetworks()->GetItems(0)->GetEncryption(), znetNone);
    EXPECT_EQ(Root()->GetFtpService()->GetPort(), "21");
    EXPECT_EQ(Cam->GetVideoResolution(), znDefault);
    EXPECT_EQ(Cam->GetBrightness(), 128);
    EXPECT_EQ(Cam->GetUsers()->GetItems(0)->GetAccess(), uaNone);
  } else {
    EXPECT_EQ(a->GetMotionDetectSensitivity(), 0);
    EXPECT_EQ(a->GetScheduler(5, 1), 0);
    EXPECT_EQ(a->GetScheduler(0, 2), 0) << "more than 48 bits";
    EXPECT_EQ(a->GetArea(0, 0), 1) << "a row out of range keeps all ones";
    EXPECT_EQ(Root()->GetPTZSettings()->GetPatrolRate(), 50);
    EXPECT_EQ(Root()->GetDecoder()->GetBitrate(), 0);
    EXPECT_EQ(Cam->GetBrightness(), 50);
  }
  // The camera is still driven normally afterwards.
  const std::size_t mark = Sim.Count();
  EXPECT_TRUE(Root()->GetNetwork()->ApplyProperties());
  EXPECT_GT(Sim.Count(), mark);
}

TEST_P(FoscamBinding, NothingIsSentWhileCommandsAreLocked) {
  {
    TZNCommandLockGuard lock(Cam.get());
    for (int g = zncpDateTimeParameter; g <= zncpUsers; ++g) {
      const auto group = static_cast<TZNCamPropertyGroup>(g);
      EXPECT_FALSE(API::GetFromCamera(Cam.get(), group));
      EXPECT_EQ(API::SetToCameraURL(Cam.get(), group, 0), "");
      EXPECT_FALSE(Group(group)->DoApplyProperties(group));
    }
    std::string res, u1, u2;
    for (int m = znul_dtpGetTimeZoneStr; m <= zncm_ResetImageSettings; ++m)
      EXPECT_FALSE(API::CallMethod(Cam.get(), static_cast<TZNCamMethod>(m), "1", res));
    EXPECT_EQ(API::SetPropURL(Cam.get(), zncp_Bitrate, "100"), "");
    EXPECT_EQ(API::GetMJpegURL(Cam.get()), "");
    EXPECT_EQ(API::GetH264URL(Cam.get()), "");
    API::GetMoveURLs(Cam.get(), zndLeft, u1, u2);
    EXPECT_EQ(u1, "");
    EXPECT_FALSE(API::ChangeUsers(Cam.get(), zncioAdd, 0));
    Root()->GetNetwork()->SetIPAddr("10.9.9.9");
    Cam->GetUsers()->AddUser("new", "pw", uaVisitor);
    // The preparation is not refused, but its requests are.
    std::atomic<bool> aborted{false};
    EXPECT_FALSE(API::Prepare(Cam.get(), V1() ? zncatFoscam_ver1 : zncatFoscam_ver1_2, aborted));
  }
  EXPECT_EQ(Sim.Count(), 0u);
  EXPECT_TRUE(Statuses.empty());
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

// ---- Users ----------------------------------------------------------------------------------

TEST_P(FoscamBinding, UserChangesReachTheCameraAsTheProtocolWantsThem) {
  ASSERT_TRUE(API::GetFromCamera(Cam.get(), zncpUsers));
  TZNCamUserCollection* users = Cam->GetUsers();
  ASSERT_EQ(users->Count(), 3);
  EXPECT_TRUE(UserResults.empty()) << "reading fires no hook";

  // A new account waits for its password: nothing is sent before.
  std::size_t mark = Sim.Count();
  auto* added = static_cast<TZNCamUser*>(users->Add());
  added->SetUserName("night");
  added->SetAccess(uaOperator);
  EXPECT_EQ(Sim.Count(), mark);
  added->SetPassword("n8 pw");
  ASSERT_EQ(UserResults, std::vector<bool>{true});
  if (V1()) {
    EXPECT_EQ(Sim.Commands(mark), std::vector<std::string>{"set_users"});
    EXPECT_EQ(Sim.Value("user4_name"), "night");
    EXPECT_EQ(Sim.Value("user4_pwd"), "n8 pw");
    EXPECT_EQ(Sim.Value("user4_pri"), "1");
  } else {
    EXPECT_EQ(Sim.Commands(mark), std::vector<std::string>{"addAccount"});
    EXPECT_NE(Sim.Value("users").find("night:n8 pw:1"), std::string::npos);
  }

  // A rename names the account as the camera knows it.
  UserResults.clear();
  mark = Sim.Count();
  users->GetItems(1)->SetUserName("visitor");
  EXPECT_EQ(UserResults, std::vector<bool>{true});
  if (V1()) {
    EXPECT_EQ(Sim.Value("user2_name"), "visitor");
  } else {
    EXPECT_EQ(Sim.Commands(mark), std::vector<std::string>{"changeUserNameAndPwdTogether"});
    EXPECT_NE(Sim.Value("users").find("visitor:g1:0"), std::string::npos);
  }

  // A new access level: 1.2 deletes and adds the account again; without a password it cannot.
  UserResults.clear();
  mark = Sim.Count();
  users->GetItems(2)->SetAccess(uaAdmin);
  EXPECT_EQ(UserResults, std::vector<bool>{true});
  if (V1()) {
    EXPECT_EQ(Sim.Value("user3_pri"), "2");
  } else {
    EXPECT_EQ(Sim.Commands(mark), (std::vector<std::string>{"delAccount", "addAccount"}));
    EXPECT_NE(Sim.Value("users").find("op:o p&1:2"), std::string::npos);
    UserResults.clear();
    mark = Sim.Count();
    users->GetItems(0)->SetAccess(uaOperator);  // its password was not read
    EXPECT_EQ(UserResults, std::vector<bool>{false});
    EXPECT_EQ(Sim.Count(), mark);
  }

  // A removed account.
  UserResults.clear();
  mark = Sim.Count();
  users->Delete(1);
  EXPECT_EQ(UserResults, std::vector<bool>{true});
  if (V1()) {
    EXPECT_EQ(Sim.Commands(mark), std::vector<std::string>{"set_users"});
    EXPECT_EQ(Sim.Value("user2_name"), "op");
    EXPECT_EQ(Sim.Value("user3_name"), "night");
    EXPECT_EQ(Sim.Value("user8_name"), "");
  } else {
    EXPECT_EQ(Sim.Commands(mark), std::vector<std::string>{"delAccount"});
    EXPECT_EQ(Sim.Value("users").find("visitor"), std::string::npos);
  }

  // A new account left without a password is never written, not even with the whole list.
  UserResults.clear();
  users->Add();
  EXPECT_TRUE(UserResults.empty());
  if (V1()) {
    users->GetItems(0)->SetPassword("secret");  // unchanged: nothing
    mark = Sim.Count();
    ASSERT_TRUE(API::ChangeUsers(Cam.get(), zncioModify, 0));
    const std::string list = Sim.Targets().back();
    EXPECT_EQ(list.find("=User3"), std::string::npos) << list;
  }
}

// ---- Methods, properties, streams ----------------------------------------------------------

TEST_P(FoscamBinding, MethodsThroughTheDispatcher) {
  std::string res;
  ASSERT_TRUE(API::CallMethod(Cam.get(), zncm_wlScanResults, "", res));
  TZNWirelessLan* w = Root()->GetWirelessLan();
  ASSERT_EQ(w->GetNetworks()->Count(), 2);
  EXPECT_EQ(w->GetNetworks()->GetItems(1)->GetSSID(), "net b");
  EXPECT_EQ(w->GetCurrentConnectionIndex(), 0);
  EXPECT_TRUE(w->GetIsUsed());
  EXPECT_TRUE(Statuses.empty()) << "storing scan results writes nothing back";

  res.clear();
  EXPECT_EQ(Root()->Log().empty(), false);
  std::size_t mark = Sim.Count();
  EXPECT_TRUE(API::CallMethod(Cam.get(), zncm_LedOn, "", res));
  EXPECT_TRUE(Root()->RebootDevice());
  EXPECT_FALSE(API::CallMethod(Cam.get(), zncm_dmRestore, "", res)) << "no such command";
  EXPECT_EQ(Sim.Commands(mark), V1() ? (std::vector<std::string>{"decoder_control", "reboot"})
                                     : (std::vector<std::string>{"openInfraLed", "rebootSystem"}));

  // Flip bits 1 (vertical): read back as the camera reports them.
  mark = Sim.Count();
  ASSERT_TRUE(API::CallMethod(Cam.get(), zncm_Flip, "1", res));
  EXPECT_EQ(Moved, std::vector<int>{0});
  EXPECT_EQ(Cam->Image().Flip, 1);
  if (V1()) {
    EXPECT_EQ(Sim.Value("flip"), "1");
  } else {
    EXPECT_EQ(Sim.Value("isMirror"), "0");
    EXPECT_EQ(Sim.Value("isFlip"), "1");
  }
  EXPECT_FALSE(API::CallMethod(Cam.get(), zncm_Flip, "x", res)) << "flip bits that are no number";
  if (!V1()) {
    Sim.Put("hue=7");
    EXPECT_TRUE(API::CallMethod(Cam.get(), zncm_ResetImageSettings, "", res));
    EXPECT_EQ(Sim.Value("hue"), "50");
  }
}

// The 1.2 flip is two requests of one command, so it also runs when nobody waits for it.
TEST_P(FoscamBinding, FlipRunsWithoutWaiting) {
  Cam->SetCommandMode(znsmNoWait);
  std::string res;
  ASSERT_TRUE(API::CallMethod(Cam.get(), zncm_Flip, "3", res));
  ASSERT_TRUE(PumpUntil([&] { return !Moved.empty(); }));
  EXPECT_EQ(Moved, std::vector<int>{0});
  ASSERT_TRUE(PumpUntil([&] { return Cam->GetThreadExecute() == nullptr; }));
  EXPECT_EQ(Cam->Image().Flip, 3);
  if (!V1()) {
    EXPECT_EQ(Sim.Value("isMirror"), "1");
    EXPECT_EQ(Sim.Value("isFlip"), "1");
  }
}

TEST_P(FoscamBinding, SinglePropertiesAndStreams) {
  const std::string auth = V1() ? "user=admin&pwd=secret" : "usr=admin&pwd=secret";
  const std::string host = "http://127.0.0.1:" + std::to_string(Sim.Port());
  Cam->DoSetVideoResolution(zn640_480);
  if (V1()) {
    EXPECT_EQ(API::GetMJpegURL(Cam.get()), host + "/videostream.cgi?resolution=32&" + auth);
    EXPECT_EQ(API::SetPropURL(Cam.get(), zncp_Hue, "5"), "") << "protocol 1 has no hue command";
    EXPECT_EQ(API::SetPropURL(Cam.get(), zncp_dmAlias, "a&b"), host + "/set_alias.cgi?alias=a%26b&" + auth);
    EXPECT_EQ(Sim.Count(), 0u) << "protocol 1 builds these without requests";
  } else {
    // The bit rate command carries the stream type the camera reports.
    Cam->SetImage(&TVendorCamera::TImage::VideoFormat, znvfH264);
    Sim.Put("mainStreamType=2");
    EXPECT_EQ(API::SetPropURL(Cam.get(), zncp_Bitrate, "4096"),
              host + "/cgi-bin/CGIProxy.fcgi?cmd=setVideoStreamParam&streamType=2&resolution=32&bitRate=4096"
                     "&frameRate=25&GOP=30&isVBR=0&" + auth);
    EXPECT_EQ(Sim.Commands(), std::vector<std::string>{"getMainVideoStreamType"});
    // Motion-JPEG: the sub stream is set up first; a refused stream gives single pictures.
    Cam->SetImage(&TVendorCamera::TImage::VideoFormat, znvfMJPEG);
    std::size_t mark = Sim.Count();
    EXPECT_EQ(API::GetMJpegURL(Cam.get()), host + "/cgi-bin/CGIProxy.fcgi?cmd=GetMJStream&" + auth);
    const std::vector<std::string> setUp{"getSubVideoStreamType", "setVideoStreamParam", "getSubVideoStreamType",
                                         "getVideoStreamParam", "getImageSetting", "getMirrorAndFlipSetting",
                                         "setSubStreamFormat", "GetMJStream"};
    EXPECT_EQ(Sim.Commands(mark), setUp);
    EXPECT_EQ(Sim.Value("resolution1"), "32") << "the sub stream took the camera's resolution";
    Sim.Put("mjStream=0");
    mark = Sim.Count();
    EXPECT_EQ(API::GetMJpegURL(Cam.get()), host + "/cgi-bin/CGIProxy.fcgi?cmd=snapPicture2&" + auth);
    // RTSP on channel 2 turns the sub stream to H.264 afterwards.
    Cam->Set(&TFakeCamera::TState::Channel, 2);
    Cam->Set(&TFakeCamera::TState::RTSPPort, uint16_t{554});
    mark = Sim.Count();
    EXPECT_EQ(API::GetH264URL(Cam.get()), "rtsp://admin:secret@127.0.0.1:554/videoSub");
    EXPECT_EQ(Sim.Value("subStreamFormat"), "0");
  }
  std::string u1, u2;
  API::GetMoveURLs(Cam.get(), zndUpLeft, u1, u2);
  EXPECT_EQ(u1, V1() ? host + "/decoder_control.cgi?command=90&" + auth
                     : host + "/cgi-bin/CGIProxy.fcgi?cmd=ptzMoveUpLeft&" + auth);
  EXPECT_EQ(u2, "");
  EXPECT_EQ(API::GetStopURL(Cam.get(), zndLeft), V1() ? host + "/decoder_control.cgi?command=5&" + auth
                                                      : host + "/cgi-bin/CGIProxy.fcgi?cmd=ptzStopRun&" + auth);
  int32_t mn = -1, mx = -1, def = -1, step = -1;
  EXPECT_TRUE(API::GetColorControlPropertyRange(Cam.get(), znccpContrast, mn, mx, def, step));
  EXPECT_EQ(mx, V1() ? 6 : 100);
  EXPECT_FALSE(API::NeedsMoveTimer(Cam.get(), zndLeft));
  EXPECT_TRUE(API::GetAvailableMethods(Cam.get(), zncpImageSettings).Contains(zncm_Flip));
  EXPECT_EQ(API::GetAvailableProperties(Cam.get(), zncpMailService).Contains(zncp_TLS), !V1());
  EXPECT_EQ(API::GetAvailableProperties(Cam.get(), zncpADSL).Empty(), !V1());
}

// A camera without the vendor values is still served: what only it would hold is not stored.
TEST_P(FoscamBinding, CameraWithoutVendorValues) {
  TFakeCamera plain;
  plain.Set(&TFakeCamera::TState::Port, Sim.Port());
  plain.Set(&TFakeCamera::TState::Version, GetParam().Protocol);
  EXPECT_TRUE(API::GetFromCamera(&plain, zncpImageSettings));
  EXPECT_TRUE(API::GetFromCamera(&plain, zncpUsers));
  EXPECT_EQ(plain.GetUsers()->Count(), 3);
  if (V1()) {
    EXPECT_EQ(API::GetMJpegURL(&plain), "http://127.0.0.1:" + std::to_string(Sim.Port()) +
                                            "/videostream.cgi?user=admin&pwd=secret");
    EXPECT_TRUE(API::ChangeUsers(&plain, zncioModify, 0));
    const std::string list = Sim.Targets().back();
    EXPECT_NE(list.find("user3=op&"), std::string::npos) << list;
    EXPECT_EQ(list.find("user4="), std::string::npos) << "no count of accounts: no padding; " << list;
  }
  EXPECT_FALSE(plain.AreCommandsLocked());
}

// ---- Preparation ----------------------------------------------------------------------------

TEST_P(FoscamBinding, PreparationFillsTheModelFromItsThread) {
  int prepared = -1;
  Cam->OnPrepared = [&](vcl::TObject*, int32_t Status) { prepared = Status; };
  ASSERT_TRUE(Cam->PrepareFoscam());
  EXPECT_EQ(prepared, 0);
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_TRUE(Statuses.empty()) << "storing wrote nothing back";
  EXPECT_EQ(Cam->GetUsers()->Count(), 3);
  EXPECT_EQ(Root()->GetAlias(), V1() ? "Garden cam" : "Porch cam");
  EXPECT_EQ(Root()->GetNetwork()->GetIPAddr(), V1() ? "10.1.2.20" : "10.1.2.30");
  EXPECT_EQ(Root()->GetFtpService()->GetUser(), "up");
  EXPECT_EQ(Cam->GetVideoResolution(), zn320_240);
  EXPECT_TRUE(Root()->GetPTZSettings()->GetCenterOnStart() == V1());
  EXPECT_TRUE(Root()->GetAlarmService()->GetScheduler());
  if (!V1()) {
    EXPECT_FALSE(Root()->GetADSL()->GetIsUsed());
    EXPECT_TRUE(Root()->GetPTZSettings()->GetAutoLed());
  }
  // What the preparation stored equals what the group readers store.
  std::vector<std::string> snaps;
  for (int g = zncpDateTimeParameter + 1; g <= zncpUsers; ++g)
    snaps.push_back(Snapshot(Cam.get(), static_cast<TZNCamPropertyGroup>(g)));
  for (int g = zncpDateTimeParameter + 1; g <= zncpUsers; ++g)
    API::GetFromCamera(Cam.get(), static_cast<TZNCamPropertyGroup>(g));
  for (int g = zncpDateTimeParameter + 1; g <= zncpUsers; ++g)
    EXPECT_EQ(Snapshot(Cam.get(), static_cast<TZNCamPropertyGroup>(g)), snaps[g - zncpDateTimeParameter - 1]) << g;

  // An aborted preparation stops before its next request.
  std::atomic<bool> aborted{true};
  const std::size_t mark = Sim.Count();
  EXPECT_FALSE(API::Prepare(Cam.get(), V1() ? zncatFoscam_ver1 : zncatFoscam_ver1_2, aborted));
  EXPECT_EQ(Sim.Count(), mark);
}

}  // namespace
