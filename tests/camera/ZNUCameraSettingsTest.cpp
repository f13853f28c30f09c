// The settings model against the simulated camera, through the tests' vendor interface: the
// setter rule for every setting of every group, groups written with several requests, read-back,
// failures, locked commands, list items, and destruction while settings threads run.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUSearchCamThreads.h"
#include "support/Pump.h"

namespace {

using camtest::TCameraSim;
using camtest::TFakeCamera;
using P = TZNCameraParameters*;

// A log line holds a number, the method and the target, split by blanks. The third word is
// returned, or an empty text if the line is shorter.
std::string Target(const std::string& LogLine) {
  std::istringstream ls(LogLine);
  std::string n, method, target;
  ls >> n >> method >> target;
  return target;
}

// Searching backwards from position 0 matches only at the very start. Method calls such as
// /set.cgi?m=5 and the whole-camera write /set.cgi?all=1 are therefore not counted as group
// writes.
bool IsWrite(const std::string& T) { return T.rfind("/set.cgi?g=", 0) == 0; }

class CameraSettings : public testing::Test {
 protected:
  void SetUp() override {
    // The port has to be set before a test makes the camera send anything, as the simulator picks
    // the address that requests go to.
    Cam->Set(&TFakeCamera::TState::Port, Sim.Port());
    Cam->OnSetProperty = [this](vcl::TObject* Sender, int32_t Status) {
      // The sender is the camera itself, whichever group or list item was changed.
      EXPECT_EQ(Sender, Cam.get());
      Statuses.push_back(Status);
    };
    // One network with one key, one mail receiver, stored without requests.
    TZNCommandLockGuard lock(Cam.get());
    auto* net = static_cast<TZNWirelessNetworkItem*>(Root()->GetWirelessLan()->GetNetworks()->Add());
    net->GetWEP()->GetKeys()->Add();
    Root()->GetMailService()->GetReceivers()->AddReceiver("first@example.com");
  }
  P Root() { return Cam->GetParameters(); }
  // A test notes the log size before an action and passes it here to see only the requests made
  // since. The log is fetched once, so its length cannot change during the loop.
  std::vector<std::string> TargetsFrom(std::size_t From) {
    std::vector<std::string> out;
    const auto log = Sim.Log();
    for (std::size_t i = From; i < log.size(); ++i) out.push_back(Target(log[i]));
    return out;
  }

  // Members are destroyed in reverse order, so the camera goes before the vendor and the simulator
  // that its requests depend on.
  TCameraSim Sim;
  camtest::TFakeVendor Vendor;
  std::unique_ptr<TFakeCamera> Cam = std::make_unique<TFakeCamera>();
  std::vector<int> Statuses;
};

// ---- The setter rule, setting by setting ---------------------------------------------------

struct TSetterCase {
  // One row of the setter rule. The functions take the root and find their object on each call, so
  // a row is not bound to one camera and SetterCases can build the table afresh for each group.
  std::string Name;
  TZNCamPropertyGroup Group;
  // May be left empty, as for DateTime.Now; the check with an unchanged value is then skipped.
  std::function<void(P)> SetSame;   // assigns the value it holds
  std::function<void(P)> SetOther;  // assigns another value
  std::function<bool(P)> Stored;    // the other value is held
  std::string Key;                  // the field that carries it
  std::string Value;                // its text in the request; empty: not compared
};

// Obj is deduced from the std::function argument, which is why the accessors in the table are
// declared with their full type: a bare lambda would not match the parameter. Of runs again on
// each call, so a list item replaced by a read-back is found anew instead of being used through an
// old pointer.
template <class Obj, class Get, class Set, class V>
TSetterCase Case(std::string Name, TZNCamPropertyGroup Group, std::function<Obj*(P)> Of, Get G, Set S, V Other,
                 std::string Key, std::string Value) {
  TSetterCase c;
  c.Name = std::move(Name);
  c.Group = Group;
  // The value is read and handed back through the public getter and setter. Since auto drops a
  // reference, the setter receives a copy and not an alias of the field it compares with.
  c.SetSame = [Of, G, S](P p) {
    Obj* o = Of(p);
    auto v = (o->*G)();
    (o->*S)(v);
  };
  c.SetOther = [Of, S, Other](P p) { (Of(p)->*S)(Other); };
  c.Stored = [Of, G, Other](P p) { return (Of(p)->*G)() == Other; };
  c.Key = std::move(Key);
  c.Value = std::move(Value);
  return c;
}

// The rows of one group run one after another on the same camera, so a row starts from what the
// earlier rows stored. The other value has to differ from what is held at that point; an equal one
// would only report success and send no request.
std::vector<TSetterCase> SetterCases() {
  using N = TZNCamNetworkProperties;
  using D = TZNDateTimeParameter;
  using W = TZNWirelessLan;
  using WN = TZNWirelessNetworkItem;
  using A = TZNAlarmService;
  using T = TZNPTZSettings;
  using S = std::string;
  std::function<N*(P)> net = [](P p) { return p->GetNetwork(); };
  std::function<D*(P)> dt = [](P p) { return p->GetDateTimeParameter(); };
  std::function<W*(P)> wl = [](P p) { return p->GetWirelessLan(); };
  // The item accessors rely on the one network, the one key and the one receiver that SetUp adds.
  // On empty lists there would be no item 0.
  std::function<WN*(P)> wn = [](P p) { return p->GetWirelessLan()->GetNetworks()->GetItems(0); };
  std::function<TZNWEP*(P)> wep = [](P p) { return p->GetWirelessLan()->GetNetworks()->GetItems(0)->GetWEP(); };
  std::function<TZNWPA*(P)> wpa = [](P p) { return p->GetWirelessLan()->GetNetworks()->GetItems(0)->GetWPA(); };
  std::function<TZNWEPKey*(P)> key = [](P p) {
    return p->GetWirelessLan()->GetNetworks()->GetItems(0)->GetWEP()->GetKeys()->GetItems(0);
  };
  std::function<TZNADSL*(P)> adsl = [](P p) { return p->GetADSL(); };
  std::function<TZNMailService*(P)> mail = [](P p) { return p->GetMailService(); };
  std::function<TZNMailAuthentication*(P)> auth = [](P p) { return p->GetMailService()->GetAuthentication(); };
  std::function<TZNMailReceiver*(P)> rcv = [](P p) { return p->GetMailService()->GetReceivers()->GetItems(0); };
  std::function<TZNFtpService*(P)> ftp = [](P p) { return p->GetFtpService(); };
  std::function<A*(P)> al = [](P p) { return p->GetAlarmService(); };
  std::function<T*(P)> ptz = [](P p) { return p->GetPTZSettings(); };
  std::function<TZNDecoder*(P)> dec = [](P p) { return p->GetDecoder(); };
  std::function<TZNCameraParameters*(P)> root = [](P p) { return p; };

  // The last column is the text as it travels, percent-encoded: "home net" becomes home%20net and
  // "p&s=k" becomes p%26s%3Dk. Enumerations travel as numbers and switches as 1. GetScheduler is
  // overloaded, so the row for the switch picks the version without arguments by a cast.
  std::vector<TSetterCase> c = {
      Case("Network.DynamicIP", zncpNetwork, net, &N::GetDynamicIP, &N::SetDynamicIP, true, "net_dyn", "1"),
      Case("Network.IPAddr", zncpNetwork, net, &N::GetIPAddr, &N::SetIPAddr, S("10.0.0.7"), "net_ip", "10.0.0.7"),
      Case("Network.SubnetMask", zncpNetwork, net, &N::GetSubnetMask, &N::SetSubnetMask, S("255.0.0.0"), "net_mask",
           "255.0.0.0"),
      Case("Network.Gateway", zncpNetwork, net, &N::GetGateway, &N::SetGateway, S("10.0.0.1"), "net_gw", "10.0.0.1"),
      Case("Network.DNSServer", zncpNetwork, net, &N::GetDNSServer, &N::SetDNSServer, S("10.0.0.2"), "net_dns",
           "10.0.0.2"),
      Case("Network.HttpPort", zncpNetwork, net, &N::GetHttpPort, &N::SetHttpPort, S("8080"), "net_port", "8080"),
      Case("DateTime.SyncWithPC", zncpDateTimeParameter, dt, &D::GetSyncWithPC, &D::SetSyncWithPC, true, "dt_sync",
           "1"),
      Case("DateTime.TimeZone", zncpDateTimeParameter, dt, &D::GetTimeZone, &D::SetTimeZone, -3600, "dt_tz", "-3600"),
      Case("DateTime.NTPEnabled", zncpDateTimeParameter, dt, &D::GetNTPEnabled, &D::SetNTPEnabled, true, "dt_ntp",
           "1"),
      Case("DateTime.NTPServer", zncpDateTimeParameter, dt, &D::GetNTPServer, &D::SetNTPServer, S("pool"), "dt_ntps",
           "pool"),
      Case("WiFi.IsUsed", zncpWirelessLan, wl, &W::GetIsUsed, &W::SetIsUsed, true, "wl_used", "1"),
      Case("WiFi.CurrentConnectionIndex", zncpWirelessLan, wl, &W::GetCurrentConnectionIndex,
           &W::SetCurrentConnectionIndex, 0, "wl_cur", "0"),
      Case("WiFi.Network.SSID", zncpWirelessLan, wn, &WN::GetSSID, &WN::SetSSID, S("home net"), "wl0_ssid",
           "home%20net"),
      Case("WiFi.Network.Encryption", zncpWirelessLan, wn, &WN::GetEncryption, &WN::SetEncryption,
           znetWPA2_Personal_AES, "wl0_enc", "4"),
      Case("WiFi.Network.NetworkType", zncpWirelessLan, wn, &WN::GetNetworkType, &WN::SetWiFiNetworkType, znntAdhoc,
           "wl0_type", "1"),
      Case("WiFi.WEP.Authentication", zncpWirelessLan, wep, &TZNWEP::GetAuthentication, &TZNWEP::SetAuthentication,
           znaeShareKey, "wl0_auth", "1"),
      Case("WiFi.WEP.KeyFormat", zncpWirelessLan, wep, &TZNWEP::GetKeyFormat, &TZNWEP::SetKeyFormat, znefAscii,
           "wl0_fmt", "1"),
      Case("WiFi.WEP.DefaultTXKey", zncpWirelessLan, wep, &TZNWEP::GetDefaultTXKey, &TZNWEP::SetDefaultTXKey, 3,
           "wl0_tx", "3"),
      Case("WiFi.WPA.ShareKey", zncpWirelessLan, wpa, &TZNWPA::GetShareKey, &TZNWPA::SetShareKey, S("p&s=k"),
           "wl0_psk", "p%26s%3Dk"),
      Case("WiFi.WEPKey.Key", zncpWirelessLan, key, &TZNWEPKey::GetKey, &TZNWEPKey::SetKey, S("0123456789"), "wl0_k0",
           "0123456789"),
      Case("WiFi.WEPKey.KeyBits", zncpWirelessLan, key, &TZNWEPKey::GetKeyBits, &TZNWEPKey::SetKeyBits, zneb128bits,
           "wl0_b0", "1"),
      Case("ADSL.IsUsed", zncpADSL, adsl, &TZNADSL::GetIsUsed, &TZNADSL::SetIsUsed, true, "ad_used", "1"),
      Case("ADSL.User", zncpADSL, adsl, &TZNADSL::GetUser, &TZNADSL::SetUser, S("dialer"), "ad_user", "dialer"),
      Case("ADSL.Password", zncpADSL, adsl, &TZNADSL::GetPassword, &TZNADSL::SetPassword, S("pw"), "ad_pwd", "pw"),
      Case("Mail.Sender", zncpMailService, mail, &TZNMailService::GetSender, &TZNMailService::SetSender,
           S("cam@example.com"), "ms_sender", "cam%40example.com"),
      Case("Mail.SMTPServer", zncpMailService, mail, &TZNMailService::GetSMTPServer, &TZNMailService::SetSMTPServer,
           S("smtp.example.com"), "ms_srv", "smtp.example.com"),
      Case("Mail.SMTPPort", zncpMailService, mail, &TZNMailService::GetSMTPPort, &TZNMailService::SetSMTPPort,
           S("587"), "ms_port", "587"),
      Case("Mail.ReportInternetIPbyMail", zncpMailService, mail, &TZNMailService::GetReportInternetIPbyMail,
           &TZNMailService::SetReportInternetIPbyMail, true, "ms_rep", "1"),
      Case("Mail.Auth.NeedAuthentication", zncpMailService, auth, &TZNMailAuthentication::GetNeedAuthentication,
           &TZNMailAuthentication::SetNeedAuthentication, true, "ms_auth", "1"),
      Case("Mail.Auth.SMTPUser", zncpMailService, auth, &TZNMailAuthentication::GetSMTPUser,
           &TZNMailAuthentication::SetSMTPUser, S("mailer"), "ms_user", "mailer"),
      Case("Mail.Auth.SMTPPassword", zncpMailService, auth, &TZNMailAuthentication::GetSMTPPassword,
           &TZNMailAuthentication::SetSMTPPassword, S("mpw"), "ms_pwd", "mpw"),
      Case("Mail.Auth.SMTPTLS", zncpMailService, auth, &TZNMailAuthentication::GetSMTPTLS,
           &TZNMailAuthentication::SetSMTPTLS, zntlsStartTLS, "ms_tls", "2"),
      Case("Mail.Receiver", zncpMailService, rcv, &TZNMailReceiver::GetReceiver, &TZNMailReceiver::SetReceiver,
           S("second@example.com"), "ms_rcv", "second%40example.com"),
      Case("Ftp.Server", zncpFtpService, ftp, &TZNFtpService::GetServer, &TZNFtpService::SetServer, S("ftp1"),
           "fs_srv", "ftp1"),
      Case("Ftp.Port", zncpFtpService, ftp, &TZNFtpService::GetPort, &TZNFtpService::SetPort, S("2121"), "fs_port",
           "2121"),
      Case("Ftp.User", zncpFtpService, ftp, &TZNFtpService::GetUser, &TZNFtpService::SetUser, S("fu"), "fs_user",
           "fu"),
      Case("Ftp.Password", zncpFtpService, ftp, &TZNFtpService::GetPassword, &TZNFtpService::SetPassword, S("fp"),
           "fs_pwd", "fp"),
      Case("Ftp.UploadFolder", zncpFtpService, ftp, &TZNFtpService::GetUploadFolder, &TZNFtpService::SetUploadFolder,
           S("pics"), "fs_dir", "pics"),
      Case("Ftp.Mode", zncpFtpService, ftp, &TZNFtpService::GetMode, &TZNFtpService::SetMode, ftpmPORT, "fs_mode",
           "0"),
      Case("Ftp.UploadImageEnabled", zncpFtpService, ftp, &TZNFtpService::GetUploadImageEnabled,
           &TZNFtpService::SetUploadImageEnabled, true, "fs_up", "1"),
      Case("Ftp.UploadInterval", zncpFtpService, ftp, &TZNFtpService::GetUploadInterval,
           &TZNFtpService::SetUploadInterval, 9, "fs_int", "9"),
      Case("Alarm.MotionDetectEnabled", zncpAlarmService, al, &A::GetMotionDetectEnabled, &A::SetMotionDetectEnabled,
           true, "al_md", "1"),
      Case("Alarm.MotionDetectSensitivity", zncpAlarmService, al, &A::GetMotionDetectSensitivity,
           &A::SetMotionDetectSensitivity, 7, "al_sens", "7"),
      Case("Alarm.AlarmInputEnabled", zncpAlarmService, al, &A::GetAlarmInputEnabled, &A::SetAlarmInputEnabled, true,
           "al_ain", "1"),
      Case("Alarm.AlarmTriggerLevel", zncpAlarmService, al, &A::GetAlarmTriggerLevel, &A::SetAlarmTriggerLevel,
           znalHigh, "al_trig", "1"),
      Case("Alarm.IOLinkage", zncpAlarmService, al, &A::GetIOLinkage, &A::SetIOLinkage, true, "al_io", "1"),
      Case("Alarm.OutputLevel", zncpAlarmService, al, &A::GetOutputLevel, &A::SetOutputLevel, znalHigh, "al_out",
           "1"),
      Case("Alarm.SendMail", zncpAlarmService, al, &A::GetSendMail, &A::SetSendMail, true, "al_mail", "1"),
      Case("Alarm.UploadImageEnabled", zncpAlarmService, al, &A::GetUploadImageEnabled, &A::SetUploadImageEnabled,
           true, "al_upl", "1"),
      Case("Alarm.UploadImageInterval", zncpAlarmService, al, &A::GetUploadImageInterval,
           &A::SetUploadImageInterval, 4, "al_uint", "4"),
      Case("Alarm.Ring", zncpAlarmService, al, &A::GetRing, &A::SetRing, true, "al_ring", "1"),
      Case("Alarm.AlarmRecord", zncpAlarmService, al, &A::GetAlarmRecord, &A::SetAlarmRecord, true, "al_rec", "1"),
      Case("Alarm.RecordSec", zncpAlarmService, al, &A::GetRecordSec, &A::SetRecordSecs, 45, "al_secs", "45"),
      Case("Alarm.Scheduler", zncpAlarmService, al, static_cast<bool (A::*)() const>(&A::GetScheduler),
           &A::SetSchedulerEnabled, true, "al_sch", "1"),
      Case("Alarm.SchedulerSnapPicQuality", zncpAlarmService, al, &A::GetSchedulerSnapPicQuality,
           &A::SetSchedulerSnapPicQuality, znxpqHigh, "al_q", "2"),
      Case("Alarm.SchedulerSaveLocation", zncpAlarmService, al, &A::GetSchedulerSaveLocation,
           &A::SetSchedulerSaveLocation, znxslFTP, "al_loc", "2"),
      Case("Alarm.AlarmTriggerInterval", zncpAlarmService, al, &A::GetAlarmTriggerInterval,
           &A::SetAlarmTriggerInterval, 3, "al_tint", "3"),
      Case("Decoder.Bitrate", zncpDecoder, dec, &TZNDecoder::GetBitrate, &TZNDecoder::SetBitrate, 9600, "dc_rate",
           "9600"),
      Case("PTZ.CenterOnStart", zncpPTZSettings, ptz, &T::GetCenterOnStart, &T::SetCenterOnStart, true, "pt_center",
           "1"),
      Case("PTZ.AutoPatrolInterval", zncpPTZSettings, ptz, &T::GetAutoPatrolInterval, &T::SetAutoPatrolInterval, 5,
           "pt_pint", "5"),
      Case("PTZ.AutoPatrolType", zncpPTZSettings, ptz, &T::GetAutoPatrolType, &T::SetAutoPatrolType, ptHorizontal,
           "pt_ptype", "1"),
      Case("PTZ.PatrolHoriz", zncpPTZSettings, ptz, &T::GetPatrolHoriz, &T::SetPatrolHoriz, 50, "pt_ph", "50"),
      Case("PTZ.PatrolVert", zncpPTZSettings, ptz, &T::GetPatrolVert, &T::SetPatrolVert, 60, "pt_pv", "60"),
      Case("PTZ.PatrolRate", zncpPTZSettings, ptz, &T::GetPatrolRate, &T::SetPatrolRate, 70, "pt_pr", "70"),
      Case("PTZ.PatrolUpRate", zncpPTZSettings, ptz, &T::GetPatrolUpRate, &T::SetPatrolUpRate, 71, "pt_pu", "71"),
      Case("PTZ.PatrolDownRate", zncpPTZSettings, ptz, &T::GetPatrolDownRate, &T::SetPatrolDownRate, 72, "pt_pd",
           "72"),
      Case("PTZ.PatrolLeftRate", zncpPTZSettings, ptz, &T::GetPatrolLeftRate, &T::SetPatrolLeftRate, 73, "pt_pl",
           "73"),
      Case("PTZ.PatrolRightRate", zncpPTZSettings, ptz, &T::GetPatrolRightRate, &T::SetPatrolRightRate, 74, "pt_prr",
           "74"),
      Case("PTZ.LedMode", zncpPTZSettingsLed, ptz, &T::GetLedMode, &T::SetLedMode, lmBlink, "pt_led", "1"),
      Case("PTZ.AutoLed", zncpPTZSettingsLed, ptz, &T::GetAutoLed, &T::SetAutoLed, true, "pt_autoled", "1"),
      Case("Root.Alias", zncpParameters, root, &TZNCameraParameters::GetAlias, &TZNCameraParameters::SetAlias,
           S("Front door"), "alias", "Front%20door"),
      Case("Root.UPnPtoMapPort", zncpParameters, root, &TZNCameraParameters::GetUPnPtoMapPort,
           &TZNCameraParameters::SetUPnPtoMapPort, true, "upnp", "1"),
  };
  // Table cells of the alarm group.
  TSetterCase sched;
  sched.Name = "Alarm.SchedulerCell";
  sched.Group = zncpAlarmService;
  sched.SetSame = [](P p) { p->GetAlarmService()->SetScheduler(2, 3, p->GetAlarmService()->GetScheduler(2, 3)); };
  sched.SetOther = [](P p) { p->GetAlarmService()->SetScheduler(2, 3, 5); };
  // Scheduler cells are laid out by hour, with days counted from 1: hour 2, day 3 is element 2 * 7
  // + (3 - 1) = 16. Looking at the raw table as well catches a getter and a setter that share the
  // same wrong index.
  sched.Stored = [](P p) { return p->GetAlarmService()->GetScheduler(2, 3) == 5 && p->GetAlarmService()->SchedulerData[16] == 5; };
  // Value stays empty, so only the presence of the field is checked and not its text.
  sched.Key = "al_sd";
  c.push_back(sched);
  TSetterCase area;
  area.Name = "Alarm.AreaCell";
  area.Group = zncpAlarmService;
  area.SetSame = [](P p) { p->GetAlarmService()->SetArea(1, 2, p->GetAlarmService()->GetArea(1, 2)); };
  // 0 differs from the -1 that an untouched area cell holds, so the setter sees a change.
  area.SetOther = [](P p) { p->GetAlarmService()->SetArea(1, 2, 0); };
  // Cell (1, 2) is element 1 * 10 + 2 = 12 of the area table.
  area.Stored = [](P p) { return p->GetAlarmService()->GetArea(1, 2) == 0 && p->GetAlarmService()->AreaData[12] == 0; };
  area.Key = "al_area";
  c.push_back(area);
  TSetterCase now;
  now.Name = "DateTime.Now";
  now.Group = zncpDateTimeParameter;
  // There is no SetSame for this row: the clock runs on, so there is no steady value that could be
  // read and assigned again.
  now.SetOther = [](P p) { p->GetDateTimeParameter()->SetNow(vcl::EncodeDateTime(2031, 5, 6, 7, 8, 9, 0)); };
  now.Stored = [](P p) {
    // The time is compared within 1e-6 day, about 0.09 seconds, because a date held as a
    // floating-point number need not survive the trip through whole seconds bit for bit.
    return std::abs(p->GetDateTimeParameter()->GetNowCamera() - vcl::EncodeDateTime(2031, 5, 6, 7, 8, 9, 0)) < 1e-6;
  };
  now.Key = "dt_now";
  // The request carries the time as whole seconds, so the expected text comes from the same
  // conversion as the model's own count.
  now.Value = vcl::IntToStr(TZNDateTimeParameter::ConvertDateTimeToSec(vcl::EncodeDateTime(2031, 5, 6, 7, 8, 9, 0)));
  c.push_back(now);
  return c;
}

// Adds the group as a test parameter to the fixture. Each group gets its own test with a fresh
// simulator and camera, so changes do not leak from one group into another.
class CameraSetterRule : public CameraSettings, public testing::WithParamInterface<TZNCamPropertyGroup> {};

TEST_P(CameraSetterRule, EverySettingOfTheGroupFollowsIt) {
  // No-wait mode keeps the table quick; both modes are compared on a group of three requests below.
  Cam->SetCommandMode(znsmNoWait);
  // Counts the rows that matched, so a group without any row fails at the end instead of passing
  // without a check.
  std::size_t count = 0;
  for (const TSetterCase& c : SetterCases()) {
    if (c.Group != GetParam()) continue;
    ++count;
    SCOPED_TRACE(c.Name);
    // The value it already holds: applied at once, nothing sent.
    if (c.SetSame) {
      Statuses.clear();
      const std::size_t before = Sim.Log().size();
      c.SetSame(Root());
      // An unchanged value still answers with exactly one success, so a caller waiting for a
      // report is not left hanging, but the request log does not grow.
      EXPECT_EQ(Statuses, std::vector<int>{0});
      EXPECT_EQ(Sim.Log().size(), before);
    }
    // Another value: stored, and the whole group written, one request per part, each reported and
    // read back.
    Statuses.clear();
    const std::size_t before = Sim.Log().size();
    c.SetOther(Root());
    // Checked before any events are pumped: the setter stores the value at once and does not wait
    // for the camera.
    EXPECT_TRUE(c.Stored(Root()));
    // The root's own settings go out as one request; for the other groups the test vendor tells
    // how many parts there are.
    const int32_t parts = c.Group == zncpParameters ? 1 : camtest::FakeGroupParts(c.Group);
    // Both conditions are needed. The reports may all be in while a read-back is still running,
    // and the checks below count its requests and look at the model after it.
    EXPECT_TRUE(PumpUntil([&] { return Statuses.size() >= static_cast<std::size_t>(parts) && !Cam->HasRunningThreads(); }));
    EXPECT_TRUE(c.Stored(Root())) << "after the read-back";
    EXPECT_EQ(Statuses, std::vector<int>(static_cast<std::size_t>(parts), 0));
    std::vector<std::string> writes;
    std::size_t reads = 0;
    // Sorts the requests into group writes and reads. Anything else is a failure, so an unexpected
    // extra request cannot slip through unnoticed.
    for (const std::string& t : TargetsFrom(before)) {
      if (IsWrite(t))
        writes.push_back(t);
      else if (t == "/get.cgi")
        ++reads;
      else
        ADD_FAILURE() << "unexpected request " << t;
    }
    // Stops the test here if the count is wrong, since the loop below indexes writes by part.
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(parts));
    EXPECT_GE(reads, 1u) << "read back after the last request";
    bool carried = false;
    for (int32_t part = 0; part < parts; ++part) {
      // Requests are expected in the order of their parts, each naming the group by its number and
      // the part by i, as in /set.cgi?g=8&i=2 for the last part of the alarm group.
      const std::string head = "/set.cgi?g=" + std::to_string(c.Group) + "&i=" + std::to_string(part);
      if (c.Group == zncpParameters) {
        // The root's write is recognised by its group number 12 alone; neither a part number nor a
        // field list is checked for it.
        EXPECT_EQ(writes[part].rfind("/set.cgi?g=12&", 0), 0u) << writes[part];
      } else {
        EXPECT_EQ(writes[part].rfind(head, 0), 0u) << writes[part];
        // Every field of the part travels, not only the one that changed.
        for (const auto& [k, v] : camtest::FakeGroupFields(Cam.get(), c.Group, part))
          EXPECT_NE(writes[part].find("&" + k + "="), std::string::npos) << k << " in " << writes[part];
      }
      // The leading & and the closing = keep one key from matching inside another: &pt_pr= is not
      // found in &pt_prr=74.
      const std::string field = "&" + c.Key + "=" + c.Value;
      // The changed field sits in one of the parts, so the result is gathered over all of them and
      // judged after the loop.
      if (writes[part].find(c.Value.empty() ? "&" + c.Key + "=" : field) != std::string::npos) carried = true;
    }
    EXPECT_TRUE(carried) << c.Key << "=" << c.Value;
  }
  EXPECT_GT(count, 0u);
}

// The group's number is the index, so the names have to follow the order of the enumeration: ADSL
// is 5, Alarm is 8 and Parameters is 12. GoogleTest needs these names to be unique and free of
// blanks.
std::string GroupName(const testing::TestParamInfo<TZNCamPropertyGroup>& Info) {
  static const char* const kNames[] = {"None",    "All", "DateTime", "Network",    "WiFi",  "ADSL",
                                       "Mail",    "Ftp", "Alarm",    "Decoder",    "PTZ",   "PTZLed",
                                       "Parameters", "Image", "Users"};
  return kNames[Info.param];
}

// Rows of the table run only for the groups named here. A new group therefore needs its rows in
// SetterCases and also an entry in this list.
INSTANTIATE_TEST_SUITE_P(Groups, CameraSetterRule,
                         testing::Values(zncpDateTimeParameter, zncpNetwork, zncpWirelessLan, zncpADSL,
                                         zncpMailService, zncpFtpService, zncpAlarmService, zncpDecoder,
                                         zncpPTZSettings, zncpPTZSettingsLed, zncpParameters),
                         GroupName);

// ---- Groups of several requests, both modes ------------------------------------------------

TEST_F(CameraSettings, GroupOfThreeRequestsSendsThemInOrderAndReportsEach) {
  for (TZNSendMode mode : {znsmWait, znsmNoWait}) {
    SCOPED_TRACE(mode == znsmWait ? "wait" : "no wait");
    Cam->SetCommandMode(mode);
    Statuses.clear();
    const std::size_t before = Sim.Log().size();
    // Adding one to the current value makes a change in both rounds. A fixed number would already
    // be held in the second round, which would then give a single success and no writes.
    Root()->GetAlarmService()->SetMotionDetectSensitivity(Root()->GetAlarmService()->GetMotionDetectSensitivity() + 1);
    // In wait mode the setter returns after the last answer, so the reports are already there
    // without pumping.
    if (mode == znsmNoWait) {
      EXPECT_TRUE(Statuses.empty()) << "no-wait writes report later";
      ASSERT_TRUE(PumpUntil([&] { return Statuses.size() == 3; }));
      // The threads of this round have to be gone before the next one notes the log size, or a
      // late request would be counted there.
      ASSERT_TRUE(PumpUntil([&] { return !Cam->HasRunningThreads(); }));
    }
    EXPECT_EQ(Statuses, (std::vector<int>{0, 0, 0}));
    std::vector<std::string> writes;
    // Cuts each target after its part number. The inner search finds &i=, one step past its & the
    // outer search finds the next &, and /set.cgi?g=8&i=0&... becomes /set.cgi?g=8&i=0.
    for (const std::string& t : TargetsFrom(before))
      if (IsWrite(t)) writes.push_back(t.substr(0, t.find("&", t.find("&i=") + 1)));
    EXPECT_EQ(writes, (std::vector<std::string>{"/set.cgi?g=8&i=0", "/set.cgi?g=8&i=1", "/set.cgi?g=8&i=2"}));
  }
}

TEST_F(CameraSettings, NoWaitWritesWaitTheirTurn) {
  Cam->SetCommandMode(znsmNoWait);
  // The delay keeps the first write busy while the next two setters are called, so the later
  // writes really have to queue.
  camtest::FakeVendorOptions().WriteDelayMs = 100;
  Root()->GetFtpService()->SetServer("a");
  Root()->GetFtpService()->SetPort("1");
  Root()->GetADSL()->SetUser("b");
  ASSERT_TRUE(PumpUntil([&] { return Statuses.size() == 3 && !Cam->HasRunningThreads(); }));
  EXPECT_EQ(Statuses, (std::vector<int>{0, 0, 0}));
  std::vector<std::string> writes;
  // With a delay set, the vendor writes through /slow.cgi, which IsWrite does not match. Cutting
  // at &i= leaves the delay and the group: FTP twice, then ADSL, in the order of the setter calls
  // even across groups.
  for (const std::string& t : TargetsFrom(0))
    if (t.rfind("/slow.cgi", 0) == 0) writes.push_back(t.substr(0, t.find("&i=")));
  EXPECT_EQ(writes, (std::vector<std::string>{"/slow.cgi?ms=100&g=7", "/slow.cgi?ms=100&g=7", "/slow.cgi?ms=100&g=5"}));
}

// ---- Failures, locks, other devices ----------------------------------------------------------

TEST_F(CameraSettings, RefusedWriteReportsFailureKeepsTheValueAndReadsNothing) {
  // The vendor now sends its writes to a page that answers with status 500.
  camtest::FakeVendorOptions().FailWrites = true;
  const std::size_t before = Sim.Log().size();
  Root()->GetNetwork()->SetHttpPort("81");
  EXPECT_EQ(Statuses, std::vector<int>{1});
  // The new value is not rolled back, so after a failure the model holds 81 although the camera
  // refused it.
  EXPECT_EQ(Root()->GetNetwork()->GetHttpPort(), "81");
  const auto targets = TargetsFrom(before);
  // A single request in the log means that no /get.cgi followed; a read-back would have replaced
  // 81 with the camera's value.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].rfind("/status.cgi?code=500", 0), 0u);
}

TEST_F(CameraSettings, WhileCommandsAreLockedValuesAreStoredSilently) {
  {
    // Covers a changed value, the same value again, a root setting and a list change. Under the
    // lock even the success report for an unchanged value is left out.
    TZNCommandLockGuard lock(Cam.get());
    Root()->GetNetwork()->SetHttpPort("82");
    Root()->GetNetwork()->SetHttpPort("82");
    Root()->SetAlias("locked");
    Root()->GetWirelessLan()->GetNetworks()->Add();
  }
  EXPECT_EQ(Root()->GetNetwork()->GetHttpPort(), "82");
  EXPECT_EQ(Root()->GetAlias(), "locked");
  // Checked after the guard has gone: releasing the lock does not catch up on the writes or
  // reports that were held back.
  EXPECT_TRUE(Statuses.empty());
  EXPECT_TRUE(Sim.Log().empty());
}

TEST_F(CameraSettings, OtherDeviceTypesStoreAndReportFailure) {
  // The setters still store for a device that is not an IP camera, but each one ends in a failure
  // report without touching the network.
  Cam->Set(&TFakeCamera::TState::DeviceType, zndtWebCamera);
  Root()->GetNetwork()->SetGateway("10.1.1.1");
  Root()->SetUPnPtoMapPort(true);
  EXPECT_EQ(Root()->GetNetwork()->GetGateway(), "10.1.1.1");
  EXPECT_TRUE(Root()->GetUPnPtoMapPort());
  EXPECT_EQ(Statuses, (std::vector<int>{1, 1}));
  // Reading is refused in the same way, and the set of available properties is empty.
  EXPECT_FALSE(Root()->GetNetwork()->GetProperties());
  EXPECT_TRUE(Root()->GetAvailableCamProperties().Empty());
  EXPECT_TRUE(Sim.Log().empty());
}

TEST_F(CameraSettings, MakeWithoutWriterReportsFailureAtOnce) {
  // No identified make: no interface, no URL.
  Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{});
  Root()->GetDecoder()->SetBitrate(1200);
  EXPECT_EQ(Statuses, std::vector<int>{1});
  EXPECT_EQ(Root()->GetDecoder()->GetBitrate(), 1200);
  // The users group has no writer in any interface.
  Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{znctFoscam});
  Statuses.clear();
  EXPECT_FALSE(Root()->DoApplyProperties(zncpUsers));
  EXPECT_EQ(Statuses, std::vector<int>{1});
  EXPECT_TRUE(Sim.Log().empty());
}

TEST_F(CameraSettings, AliasWithoutAutoUpdateIsOnlyStored) {
  // With this switch off the alias is a local name: a new one is stored and reported as a success,
  // without a request, and a name coming from the camera does not overwrite it. Changing the
  // switch itself adds no report.
  Root()->SetAutoUpdateAlias(false);
  Root()->SetAlias("Hall");
  EXPECT_EQ(Root()->GetAlias(), "Hall");
  EXPECT_EQ(Statuses, std::vector<int>{0});
  Root()->SetAliasFromAPI("From camera");
  EXPECT_EQ(Root()->GetAlias(), "Hall");
  Root()->SetAutoUpdateAlias(true);
  Root()->SetAliasFromAPI("From camera");
  EXPECT_EQ(Root()->GetAlias(), "From camera");
  EXPECT_TRUE(Sim.Log().empty());
}

// ---- List items --------------------------------------------------------------------------

TEST_F(CameraSettings, NewNetworkSendsTheGroupWithItsDefaults) {
  const std::size_t before = Sim.Log().size();
  auto* item = static_cast<TZNWirelessNetworkItem*>(Root()->GetWirelessLan()->GetNetworks()->Add());
  // The fixture already holds one network, so the new one is at position 1 and takes its number
  // from there.
  EXPECT_EQ(item->GetSSID(), "SSID1");
  EXPECT_EQ(Statuses, std::vector<int>{0});
  const auto targets = TargetsFrom(before);
  ASSERT_EQ(targets.size(), 1u) << "a write made while a list changes is not read back";
  // The write already counts the new network and carries its default name, so the item is in the
  // list with its defaults set before the group is sent.
  EXPECT_NE(targets[0].find("&wl_n=2&"), std::string::npos);
  EXPECT_NE(targets[0].find("&wl1_ssid=SSID1&"), std::string::npos);
  // The item is still the list's: the read-back did not replace it.
  EXPECT_EQ(Root()->GetWirelessLan()->GetNetworks()->GetItems(1), item);
}

TEST_F(CameraSettings, AssigningAListOfNetworksAppliesOncePerItemAndOnceMore) {
  TZNWirelessNetworkCollection other(nullptr);
  // Filling a list that has no camera raises no reports, so the four statuses below come from the
  // assignment alone.
  for (int i = 0; i < 3; ++i) static_cast<TZNWirelessNetworkItem*>(other.Add())->SetSSID("net" + std::to_string(i));
  EXPECT_TRUE(Statuses.empty()) << "a list without a camera reports nothing";
  // Each of the three copied items writes the group once, and the property then applies it once
  // more: 3 + 1 = 4. The fixture's own network is replaced, which leaves three items and not four.
  Root()->GetWirelessLan()->SetNetworks(&other);
  EXPECT_EQ(Statuses, (std::vector<int>{0, 0, 0, 0}));
  std::size_t writes = 0;
  for (const std::string& t : TargetsFrom(0)) writes += IsWrite(t);
  EXPECT_EQ(writes, 4u);
  ASSERT_EQ(Root()->GetWirelessLan()->GetNetworks()->Count(), 3);
  EXPECT_EQ(Root()->GetWirelessLan()->GetNetworks()->GetItems(2)->GetSSID(), "net2");
}

TEST_F(CameraSettings, RemovedReceiverIsLeftOutOfTheWrite) {
  TZNMailReceiverCollection* receivers = Root()->GetMailService()->GetReceivers();
  // Added without a lock, so this call sends a write of its own. The log size is noted and the
  // statuses are cleared after it, leaving only the effect of Delete.
  receivers->AddReceiver("second@example.com");
  const std::size_t before = Sim.Log().size();
  Statuses.clear();
  receivers->Delete(0);
  EXPECT_EQ(Statuses, std::vector<int>{0});
  const auto targets = TargetsFrom(before);
  ASSERT_EQ(targets.size(), 1u);
  // The write is built after the item has left the list: the count is 1 and only the second
  // address travels. The user list works the other way round, as its remove hook still sees the
  // item in place.
  EXPECT_NE(targets[0].find("&ms_nr=1&ms_rcv=second%40example.com"), std::string::npos) << targets[0];
  EXPECT_EQ(receivers->Count(), 1);
}

TEST_F(CameraSettings, AddReceiverSendsTheDefaultTextThenStoresTheAddress) {
  TZNMailReceiverCollection* receivers = Root()->GetMailService()->GetReceivers();
  const std::size_t before = Sim.Log().size();
  TZNMailReceiver* r = receivers->AddReceiver("third@example.com");
  EXPECT_EQ(r->GetReceiver(), "third@example.com");
  const auto targets = TargetsFrom(before);
  // One request for the whole call: adding the item sends the group, while storing the address
  // afterwards sends nothing.
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0].find("ms_rcv=first%40example.com%7CReceiver1"), std::string::npos) << targets[0];
  vcl::TStringList lines;
  lines.Assign(receivers);
  EXPECT_EQ(lines.GetText(), "first@example.com\nthird@example.com\n");
}

// ---- Read-back and methods ---------------------------------------------------------------

TEST_F(CameraSettings, PtzLedAndMovementTravelApart) {
  const std::size_t before = Sim.Log().size();
  // The movement and the LED are two groups behind one settings object. Each setter writes only
  // its own group, number 11 for the LED and 10 for the movement, in the order of the calls.
  Root()->GetPTZSettings()->SetLedMode(lmOn);
  Root()->GetPTZSettings()->SetPatrolRate(10);
  std::vector<std::string> heads;
  for (const std::string& t : TargetsFrom(before))
    if (IsWrite(t)) heads.push_back(t.substr(0, t.find("&", t.find("&i=") + 1)));
  EXPECT_EQ(heads, (std::vector<std::string>{"/set.cgi?g=11&i=0", "/set.cgi?g=10&i=0"}));
}

TEST_F(CameraSettings, ReadsFillTheModelAndMethodsReachTheCamera) {
  // Changes the simulator directly, past the model, so the new values can reach the model only
  // through the reads below.
  camtest::RawGet(Sim.Port(), "/set.cgi?net_ip=10.9.9.9&dm_id=ABC&alias=Porch&pt_led=1&pt_pr=33");
  EXPECT_TRUE(Root()->GetNetwork()->GetProperties());
  EXPECT_EQ(Root()->GetNetwork()->GetIPAddr(), "10.9.9.9");
  EXPECT_TRUE(Root()->GetProperties());
  EXPECT_EQ(Root()->GetID(), "ABC");
  EXPECT_EQ(Root()->GetAlias(), "Porch");
  // One call reads both parts of the settings: the LED mode, where 1 means blinking, and the
  // patrol rate of 33.
  EXPECT_TRUE(Root()->GetPTZSettings()->GetProperties());
  EXPECT_EQ(Root()->GetPTZSettings()->GetLedMode(), lmBlink);
  EXPECT_EQ(Root()->GetPTZSettings()->GetPatrolRate(), 33);
  EXPECT_TRUE(Statuses.empty()) << "reading never writes back";
  // Restore reboots only when the restore itself succeeded.
  Sim.Reset();
  // The vendor refuses this name before sending anything, so neither a restore nor a reboot is
  // found in the log.
  EXPECT_FALSE(Root()->Restore("bad"));
  EXPECT_TRUE(Sim.Log().empty());
  EXPECT_TRUE(Root()->Restore("backup.bin"));
  // Two requests in this order: the restore with the file name, then the reboot with an empty
  // parameter.
  EXPECT_EQ(TargetsFrom(0), (std::vector<std::string>{"/set.cgi?m=5&p=backup.bin", "/set.cgi?m=7&p="}));
  EXPECT_TRUE(Root()->GetWirelessLan()->Scan());
  EXPECT_EQ(Root()->Log(), "ok");
  // On a device of another type the methods fail, and the log text is empty where it was "ok"
  // before.
  Cam->Set(&TFakeCamera::TState::DeviceType, zndtDesktop);
  EXPECT_FALSE(Root()->RebootDevice());
  EXPECT_EQ(Root()->Log(), "");
}

// ---- Whole-camera writes and the preparation ------------------------------------------------

TEST_F(CameraSettings, WholeCameraWriteIsFollowedByAPreparation) {
  std::vector<int> prepared;
  Cam->OnPrepared = [&](vcl::TObject*, int32_t Status) { prepared.push_back(Status); };
  // The model does not know this server name yet, so finding it there afterwards proves that the
  // preparation read the camera.
  camtest::RawGet(Sim.Port(), "/set.cgi?fs_srv=prepared.example.com");
  // In wait mode the write and the preparation are both finished when the call returns, so each
  // handler has fired once by then.
  Cam->SetProperty(zncpAll, Sim.URL("/set.cgi?all=1"));
  EXPECT_EQ(prepared, std::vector<int>{0});
  EXPECT_EQ(Statuses, std::vector<int>{0});
  EXPECT_EQ(Root()->GetFtpService()->GetServer(), "prepared.example.com");
}

TEST_F(CameraSettings, PreparationFollowsTheModesAndTheAccessLevel) {
  std::vector<int> prepared;
  Cam->OnPrepared = [&](vcl::TObject*, int32_t Status) { prepared.push_back(Status); };
  EXPECT_TRUE(Cam->Prepare());
  Cam->Set(&TFakeCamera::TState::Access, uaNone);
  // The make has a preparation, but without access rights it is refused; the refusal is still
  // reported through OnPrepared.
  EXPECT_FALSE(Cam->PrepareFoscam());
  Cam->Set(&TFakeCamera::TState::Access, uaAdmin);
  Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{znctAviosys});
  EXPECT_FALSE(Cam->Prepare()) << "a make without an interface has no preparation";
  EXPECT_EQ(prepared, (std::vector<int>{0, 1, 1}));
  // Three calls were reported, yet only the first reached the vendor; the other two were turned
  // down before it.
  EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 1);
  // No wait: False at once, a second start while one runs is refused, OnPrepared follows.
  Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{znctAxis});
  Cam->SetCommandMode(znsmNoWait);
  // The delay keeps the first preparation running while the second call is made.
  camtest::FakeVendorOptions().PrepareDelayMs = 200;
  // In no-wait mode false only says that there is no result yet; the real outcome arrives through
  // OnPrepared.
  EXPECT_FALSE(Cam->PrepareAxis());
  EXPECT_NE(Cam->GetPrepareThread(), nullptr);
  TPrepareThread* first = Cam->GetPrepareThread();
  // The refused start returns the same false. It leaves the running thread in place and adds no
  // report, so the fourth entry is the success of the first start.
  EXPECT_FALSE(Cam->PrepareAxis());
  EXPECT_EQ(Cam->GetPrepareThread(), first);
  ASSERT_TRUE(PumpUntil([&] { return prepared.size() == 4; }));
  EXPECT_EQ(prepared.back(), 0);
  // OnPrepared may fire before the thread object has been given up, so the pointer is waited for
  // separately.
  EXPECT_TRUE(PumpUntil([&] { return Cam->GetPrepareThread() == nullptr; }));
}

// ---- Abort and destruction while threads run -----------------------------------------------

TEST_F(CameraSettings, AbortReachesRunningAndWaitingWrites) {
  Cam->SetCommandMode(znsmNoWait);
  // Each write would take 5000 ms by itself, while the wait below is limited to 2000. The test can
  // pass only if Abort cuts the running write short and does not let the waiting one run its time.
  camtest::FakeVendorOptions().WriteDelayMs = 5000;
  Root()->GetFtpService()->SetServer("x");
  Root()->GetFtpService()->SetServer("y");
  EXPECT_TRUE(Cam->HasRunningThreads());
  Cam->Abort();
  ASSERT_TRUE(PumpUntil([&] { return Statuses.size() == 2 && !Cam->HasRunningThreads(); }, 2000));
  // Aborted writes are not dropped silently: the one that was running and the one still waiting
  // both report a failure.
  EXPECT_EQ(Statuses, (std::vector<int>{1, 1}));
}

TEST_F(CameraSettings, DestroyingTheCameraWhileSettingsThreadsRunLeavesNoThread) {
  // Taken before any settings thread is started, as the level the process has to come back to.
  const int before = camtest::ThreadCount();
  Cam->SetCommandMode(znsmNoWait);
  camtest::FakeVendorOptions().WriteDelayMs = 5000;
  camtest::FakeVendorOptions().PrepareDelayMs = 5000;
  Root()->GetFtpService()->SetServer("x");
  Root()->GetAlarmService()->SetRing(true);  // three more writes wait their turn
  // Together with the writes and the request below, this puts a running write, waiting writes, a
  // preparation and a request to /silent.cgi in progress at the same moment.
  EXPECT_FALSE(Cam->Prepare());
  EXPECT_TRUE(Cam->MultiExecute(Sim.URL("/silent.cgi"), zncmdNone));
  const auto start = std::chrono::steady_clock::now();
  // Notes the reports received so far, so that any report raised during destruction shows up as a
  // difference.
  const std::size_t reported = Statuses.size();
  // The destructor has to end the threads itself. Waiting for even one delayed write would take
  // 5000 ms, far over the limit of one second checked next.
  Cam.reset();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
            1000);
  EXPECT_EQ(Statuses.size(), reported) << "nothing is reported while the camera goes";
  // The count is polled and not read once, and a number below the starting level is accepted too,
  // since threads other than the camera's may have ended meanwhile.
  EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= before; }));
}

}  // namespace
