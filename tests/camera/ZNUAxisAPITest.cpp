// The Axis interface: request URLs byte for byte and with reserved characters, the readers of the
// parameter list, the time zone and the user lists, and against the simulated camera the
// preparation with its script fall-back, the alias and brightness round trips and the user flows.
#include <gtest/gtest.h>

#include "camera/VendorTestSupport.h"
#include "camera/ZNUAxisAPI.h"
#include "camera/ZNUIPCamAPI.h"
#include "platform/vcl/DateUtils.h"

namespace {

using vendortest::TVendorCamera;
using Image = TVendorCamera::TImage;

// The default port 80 does not appear in the expected URLs; a camera aimed at 8080 shows its port.
std::unique_ptr<TVendorCamera> AxisCamera(const std::string& Host = "cam", uint16_t Port = 80,
                                          const std::string& User = "root", const std::string& Password = "pw") {
  return vendortest::VendorCamera(TZNCameraTypes{znctAxis}, Host, Port, User, Password);
}

TEST(AxisUrls, RequestsAreByteExact) {
  auto cam = AxisCamera();
  IZNCamera* c = cam.get();
  // u2 starts as "x" so that a GetMoveURLs that leaves the second URL untouched is noticed: the
  // result would then end in " + x".
  auto move = [&](TZNCamMovementEx M) {
    std::string u1, u2 = "x";
    TZNIPCameraAPI::GetMoveURLs(c, M, u1, u2);
    return u1 + (u2.empty() ? "" : " + " + u2);
  };
  // The image settings stay on the shared camera, so each stream case sets all three and does not
  // depend on the one before.
  auto stream = [&](TZNVideoResolution R, TZNQualityType Q, int32_t Fps) {
    cam->SetImage(&Image::Resolution, R);
    cam->SetImage(&Image::Quality, Q);
    cam->SetImage(&Image::FramePerSec, Fps);
    return TZNIPCameraAPI::GetMJpegURL(c);
  };
  const std::string ptz = "http://root:pw@cam/axis-cgi/com/ptz.cgi?";
  // Got is a function, not a finished string, because some cases change the shared camera first.
  // It must run in its turn in the loop below, not while the table is built.
  struct TCase {
    std::function<std::string()> Got;
    std::string Want;
  };
  // Order matters: the alias is tried before the script name is set, and the RTSP URL before its
  // port is. Clarity, standard and motion give compression 30, 50 and 100, a rate of 0 is raised
  // to fps=1, and znDefault sends no resolution. A property without a URL, such as contrast, gives
  // an empty string. An empty user leaves out the credentials even with a password, and an RTSP
  // port that was set is written even when it is 554.
  const std::vector<TCase> cases = {
      {[&] { return move(zndUpLeft); }, ptz + "move=upleft"},
      {[&] { return TZNIPCameraAPI::GetStopURL(c, zndUpLeft); }, ptz + "move=stop"},
      {[&] { return move(zndHome); }, ptz + "move=home"},
      {[&] { return move(zndDownRight); }, ptz + "move=downright"},
      {[&] { return move(zndHPatrol); }, ptz + "rpan=360"},
      {[&] { return TZNIPCameraAPI::GetStopURL(c, zndHPatrol); }, ptz + "rpan=0"},
      {[&] { return move(zndVPatrol); }, ptz + "rtilt=360"},
      {[&] { return TZNIPCameraAPI::GetStopURL(c, zndVPatrol); }, ptz + "rtilt=0"},
      {[&] { return stream(znDefault, qtFavorClarity, 10); }, "http://root:pw@cam/axis-cgi/mjpg/video.cgi?compression=30&fps=10"},
      {[&] { return stream(zn1280_720, qtStandard, 25); },
       "http://root:pw@cam/axis-cgi/mjpg/video.cgi?resolution=1280x720&compression=50&fps=25"},
      {[&] { return stream(zn1900_1280, qtFavorMotion, 0); },
       "http://root:pw@cam/axis-cgi/mjpg/video.cgi?resolution=1900x1280&compression=100&fps=1"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_dmAlias, "Gate"); },
       "http://root:pw@cam/axis-cgi/param.cgi?action=update&Brand.ProdFullName=Gate"},
      {[&] {
         // The script name replaces "param" in the path and stays set for the later cases;
         // brightness goes through ptz.cgi and is not affected.
         cam->SetImage(&Image::AxisParamScriptName, std::string("view/param"));
         return TZNIPCameraAPI::SetPropURL(c, zncp_dmAlias, "Gate");
       },
       "http://root:pw@cam/axis-cgi/view/param.cgi?action=update&Brand.ProdFullName=Gate"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "5000"); }, ptz + "brightness=5000"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Contrast, "5"); }, ""},
      {[&] { return TZNIPCameraAPI::GetH264URL(c); }, "rtsp://root:pw@cam/onvif-media/media.amp"},
      {[&] { cam->Set(&TVendorCamera::TState::RTSPPort, uint16_t{554}); return TZNIPCameraAPI::GetH264URL(c); },
       "rtsp://root:pw@cam:554/onvif-media/media.amp"},
      {[&] { return TZNAxisAPI::DoGetCGI("cam", 8080, "", "x", "pwdgrp", "action=get"); },
       "http://cam:8080/axis-cgi/pwdgrp.cgi?action=get"},
  };
  // The case number is printed because all cases share this one line, and a mismatch does not stop
  // the rest.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].Got(), cases[i].Want) << "case " << i;
}

// The same value serves as user, password and property value. Python must read it back unchanged
// from each place while host, port and path stay put.
TEST(AxisUrls, ReservedCharactersStayInsideTheirComponent) {
  for (const std::string& v : vendortest::ReservedValues()) {
    auto cam = AxisCamera("cam", 8080, v, v);
    const auto alias = vendortest::PythonSplit(TZNIPCameraAPI::SetPropURL(cam.get(), zncp_dmAlias, v));
    EXPECT_EQ(alias.Host, "cam") << v;
    EXPECT_EQ(alias.Port, "8080") << v;
    EXPECT_EQ(alias.User, v);
    EXPECT_EQ(alias.Password, v);
    EXPECT_EQ(alias.Path, "/axis-cgi/param.cgi") << v;
    // The two pairs are the action and the alias. An & left bare in "a&b=c" would add a third pair
    // and cut the alias to "a".
    ASSERT_EQ(alias.Query.size(), 2u) << v;
    EXPECT_EQ(vendortest::QueryValue(alias, "Brand.ProdFullName"), v);

    // The brightness text is passed on as it is, without a check that it is a number; encoding
    // keeps it a single parameter.
    const auto bright = vendortest::PythonSplit(TZNIPCameraAPI::SetPropURL(cam.get(), zncp_Brightness, v));
    ASSERT_EQ(bright.Query.size(), 1u) << v;
    EXPECT_EQ(vendortest::QueryValue(bright, "brightness"), v);

    const auto rtsp = vendortest::PythonSplit(TZNIPCameraAPI::GetH264URL(cam.get()));
    EXPECT_EQ(rtsp.Host, "cam") << v;
    EXPECT_EQ(rtsp.User, v);
    EXPECT_EQ(rtsp.Path, "/onvif-media/media.amp") << v;
  }
}

TEST(AxisInterface, SetsAndRanges) {
  auto cam = AxisCamera();
  IZNCamera* c = cam.get();
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpNetwork),
            (TZNCamProperties{zncp_Network, zncp_netDynamicIP, zncp_netIPAddr, zncp_netSubnetMask, zncp_netGateway,
                              zncp_netDNSServer}));
  const TZNCamProperties mail = TZNIPCameraAPI::GetAvailableProperties(c, zncpMailService);
  EXPECT_TRUE(mail.Contains(zncp_MailService) && mail.Contains(zncp_msSMTPPassword) && !mail.Contains(zncp_TLS));
  // The counts include the group's own property, here zncp_MailService, just as zncp_Network
  // stands in the network set above.
  EXPECT_EQ(mail.Cardinality(), 9u);
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpFtpService).Cardinality(), 9u);
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpDateTimeParameter).Cardinality(), 6u);
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpPTZSettingsLed),
            (TZNCamProperties{zncp_ptzsLedMode, zncp_ptzsAutoLed}));
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableProperties(c, zncpWirelessLan).Empty());
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(c, zncpNone), (TZNCamMethods{zncm_Move, zncm_VideoStream, zncm_SnapShot}));
  // Only the parameter list, the brightness and the users have getters; nothing is written by group.
  EXPECT_NE(TZNIPCameraAPI::GetGetFunc(c, zncpParameters), nullptr);
  EXPECT_NE(TZNIPCameraAPI::GetGetFunc(c, zncpUsers), nullptr);
  EXPECT_EQ(TZNIPCameraAPI::GetGetFunc(c, zncpNetwork), nullptr);
  EXPECT_EQ(TZNIPCameraAPI::GetSetURLFunc(c, zncpNetwork), nullptr);
  EXPECT_TRUE(TZNIPCameraAPI::NeedsMoveTimer(c, zndLeft));

  // All four start at 7, which neither call returns, so the comparisons prove that both calls
  // write them. A property without a range returns false and still sets 0, 0, 0 and a step of 1.
  int32_t mn = 7, mx = 7, df = 7, st = 7;
  EXPECT_TRUE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpBrightness, mn, mx, df, st));
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{1, 9999, 5000, 1}));
  EXPECT_FALSE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpContrast, mn, mx, df, st));
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{0, 0, 0, 1}));
}

TEST(AxisReaders, PosixTimeZones) {
  // POSIX offsets count westwards, so the sign is turned round: EST5 is -5 * 3600 = -18000, and
  // IST-5:30 is 5 * 3600 + 30 * 60 = 19800. The daylight saving name and its rules do not change
  // the result. Refused are a name without an offset, an offset without a name, an empty string
  // and an offset of 99 hours.
  const struct {
    std::string TZ;
    bool Ok;
    int32_t Seconds;
  } zones[] = {{"EST5EDT", true, -18000},
               {"EST5EDT,M3.2.0,M11.1.0", true, -18000},
               {"CET-1CEST,M3.5.0,M10.5.0/3", true, 3600},
               {"IST-5:30", true, 19800},
               {"NST3:30NDT", true, -12600},
               {"<+0545>-5:45", true, 20700},
               {"GMT0", true, 0},
               {"UTC", false, 0},
               {"5", false, 0},
               {"", false, 0},
               {"XYZ99", false, 0}};
  for (const auto& z : zones) {
    int32_t s = 12345;
    EXPECT_EQ(TZNAxisAPI::ParseTimeZone(z.TZ, s), z.Ok) << z.TZ;
    // What a refused zone leaves in s is not fixed by this test, so callers should go by the
    // return value.
    if (z.Ok) {
      EXPECT_EQ(s, z.Seconds) << z.TZ;
    }
  }
}

TEST(AxisReaders, UserListsKeepTheFirstAccess) {
  std::vector<std::pair<std::string, TZNUserAccess>> users;
  ASSERT_TRUE(TZNAxisAPI::ParseUsers(
      "admin=\"root\"\r\noperator=\"op\"\r\nptz=\"op,cam\"\r\nviewer=\"root, guest ,\"\r\nanonymous=\"\"\r\n", users));
  // root comes again under viewer and op under ptz, yet both keep the access of the list that
  // named them first. cam, found only under ptz, becomes an operator. The blanks around guest are
  // trimmed, the empty entry after the last comma is dropped, and the order is that of first
  // appearance.
  const std::vector<std::pair<std::string, TZNUserAccess>> want = {
      {"root", uaAdmin}, {"op", uaOperator}, {"cam", uaOperator}, {"guest", uaVisitor}};
  EXPECT_EQ(users, want);
  // "digusers" is not the list "users"; a reply without any list is no user list.
  EXPECT_FALSE(TZNAxisAPI::ParseUsers("digusers=\"root\"\r\nError: not allowed", users));
  EXPECT_FALSE(TZNAxisAPI::ParseUsers("", users));
}

TEST(AxisReaders, ParameterListIntoTheSettingsModel) {
  auto cam = AxisCamera();
  const std::string list =
      "root.Properties.System.SerialNumber=ACCC8E01\r\n"
      "root.Properties.Firmware.Version=9.80.1\r\n"
      "root.Brand.ProdFullName=AXIS P5635\r\n"
      "root.Network.BootProto=dhcp\r\n"
      "root.Network.IPAddress=10.0.0.9\r\n"
      "root.Network.eth0.SubnetMask=255.0.0.0\r\n"
      "root.SMTP.MailServer1=mail.example.com\r\n"
      "root.SMTP.MailServerPort1=2525\r\n"
      "root.SMTP.Enabled=no\r\n"
      "root.SMTP.ToEmail=\r\n"
      "root.EventServers.FTP.F0.Name=\r\n"
      "root.EventServers.FTP.F0.Address=ftp.example.com\r\n"
      "root.Time.ServerDate=2030-12-31\r\n"
      "root.Time.ServerTime=23:59:58\r\n"
      "root.Time.POSIXTimeZone=CET-1CEST\r\n"
      "root.Time.NTP.Server=0.0.0.0\r\n";
  // Each parser gets the whole list and picks out its own keys, so one reply can fill all the
  // groups.
  TZNAxisAPI::ParseCameraParameters(cam.get(), list);
  TZNAxisAPI::ParseNetwork(cam.get(), list);
  TZNAxisAPI::ParseMailService(cam.get(), list);
  TZNAxisAPI::ParseFtpService(cam.get(), list);
  TZNAxisAPI::ParsePTZSettings(cam.get(), list);
  TZNAxisAPI::ParseDateTime(cam.get(), list);
  EXPECT_FALSE(cam->AreCommandsLocked());
  TZNCameraParameters* p = cam->GetParameters();
  EXPECT_EQ(p->GetID(), "ACCC8E01");
  EXPECT_EQ(p->GetVersion(), "9.80.1");
  EXPECT_EQ(p->GetAlias(), "AXIS P5635");
  EXPECT_TRUE(p->GetNetwork()->GetDynamicIP());
  EXPECT_EQ(p->GetNetwork()->GetIPAddr(), "10.0.0.9");
  EXPECT_EQ(p->GetNetwork()->GetSubnetMask(), "255.255.255.0");  // the default: no Network.SubnetMask key
  // The list has no gateway, so this value is a default as well.
  EXPECT_EQ(p->GetNetwork()->GetGateway(), "192.168.1.0");
  EXPECT_EQ(p->GetNetwork()->GetHttpPort(), "80");
  EXPECT_EQ(p->GetMailService()->GetSMTPPort(), "2525");
  EXPECT_FALSE(p->GetMailService()->GetReportInternetIPbyMail());
  // ToEmail is present but empty, which must give no receiver rather than one with an empty
  // address.
  EXPECT_EQ(p->GetMailService()->GetReceivers()->Count(), 0);
  // The list says nothing about the transfer mode, which then reads as passive. F0 has an address
  // but an empty name, and uploading stays off.
  EXPECT_EQ(p->GetFtpService()->GetMode(), ftpmPASV);
  EXPECT_FALSE(p->GetFtpService()->GetUploadImageEnabled());
  // No LED key is in the list; both settings read as off.
  EXPECT_EQ(p->GetPTZSettings()->GetLedMode(), lmOff);
  EXPECT_FALSE(p->GetPTZSettings()->GetAutoLed());
  TZNDateTimeParameter* d = p->GetDateTimeParameter();
  uint16_t y, mo, da, h, mi, s, ms;
  vcl::DecodeDateTime(d->GetNowCamera(), y, mo, da, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, mo, da, h, mi, s}), (std::vector<int>{2030, 12, 31, 23, 59, 58}));
  EXPECT_EQ(d->GetTimeZone(), 3600);
  EXPECT_FALSE(d->GetNTPEnabled());

  // A zone without an offset takes the computer's; a clock that is no date is not stored.
  const vcl::TDateTime before = d->GetNowCamera();
  // The date is in day-first order and "x" is no time, so the clock keeps the value read above
  // while the zone is still replaced.
  TZNAxisAPI::ParseDateTime(cam.get(), "Time.ServerDate=31-12-2030\nTime.ServerTime=x\nTime.POSIXTimeZone=UTC\n");
  EXPECT_EQ(d->GetNowCamera(), before);
  // The expected zone is worked out on the machine that runs the test, so the result does not
  // depend on where that is.
  EXPECT_EQ(d->GetTimeZone(), TZNAxisAPI::LocalTimeZone());
}

// ---- Against the simulated camera ----------------------------------------------------------

class AxisSim : public testing::Test {
 protected:
  void SetUp() override {
    Cam->Set(&TVendorCamera::TState::Types, TZNCameraTypes{znctAxis});
    Cam->Target("127.0.0.1", Sim.Port(), "root", "pass");
    // Set and Moved collect the status that each finished command reports. The tests expect a
    // single 0 for one successful command.
    Cam->OnSetProperty = [this](vcl::TObject*, int32_t S) { Set.push_back(S); };
    Cam->OnMoved = [this](vcl::TObject*, int32_t S) { Moved.push_back(S); };
  }
  // The user hooks as the camera connects them.
  void ConnectUserHooks() {
    TZNCamUserCollection* users = Cam->GetUsers();
    // Builds one handler for each operation. The sender is the user item itself, and its current
    // index tells ChangeUsers which entry to send. The outcome goes into Results, since a hook has
    // no way to return it to the test.
    auto change = [this](TZNCollectionItemOperation Op) {
      return [this, Op](vcl::TObject* S) {
        Results.push_back(TZNIPCameraAPI::ChangeUsers(Cam.get(), Op, static_cast<TZNCamUser*>(S)->GetIndex()));
      };
    };
    users->OnAppend = change(zncioAdd);
    users->OnModify = change(zncioModify);
    users->OnRemove = change(zncioDelete);
  }
  std::vector<std::string> TargetsSince(std::size_t From) {
    const auto all = Sim.Targets();
    // From is the length of the log at an earlier moment. When nothing was logged since, it equals
    // the size and the result is empty; the check also keeps the start iterator inside the vector.
    return From < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(From), all.end())
                             : std::vector<std::string>{};
  }
  TZNCameraParameters* Root() { return Cam->GetParameters(); }

  // Sim is declared before Cam and so destroyed after it: the simulated camera is still there
  // while the camera object is torn down.
  vendortest::TVendorSim Sim;
  std::unique_ptr<TVendorCamera> Cam = std::make_unique<TVendorCamera>();
  std::vector<int32_t> Set, Moved;
  std::vector<bool> Results;
};

TEST_F(AxisSim, PreparationReadsEveryGroupFromOneList) {
  Cam->Set(&TVendorCamera::TState::Access, uaAdmin);
  // Filled in beforehand so that the checks at the end of the test can show that the preparation
  // clears the ADSL settings.
  Root()->GetADSL()->Init(true, "u", "p");
  ASSERT_TRUE(Cam->PrepareAxis());
  // Two requests serve the whole preparation: one parameter list for all the settings groups and
  // one reply for the users. A group that fetched the list again would show up here.
  EXPECT_EQ(Sim.Targets(), (std::vector<std::string>{"/axis-cgi/param.cgi?action=list", "/axis-cgi/pwdgrp.cgi?action=get"}));
  EXPECT_EQ(Cam->GetAxisParamScriptName(), "param");
  EXPECT_EQ(Root()->GetID(), "00408C123456");
  EXPECT_EQ(Root()->GetVersion(), "5.40.9");
  EXPECT_EQ(Root()->GetAlias(), "AXIS Q6035-E PTZ Dome Network Camera");
  EXPECT_TRUE(Root()->GetUPnPtoMapPort());
  TZNCamNetworkProperties* n = Root()->GetNetwork();
  EXPECT_FALSE(n->GetDynamicIP());
  EXPECT_EQ(n->GetIPAddr(), "10.1.2.3");
  EXPECT_EQ(n->GetSubnetMask(), "255.255.0.0");
  EXPECT_EQ(n->GetGateway(), "10.1.0.1");
  EXPECT_EQ(n->GetDNSServer(), "10.1.0.2");
  TZNMailService* m = Root()->GetMailService();
  EXPECT_EQ(m->GetSMTPServer(), "smtp.example.com");
  EXPECT_EQ(m->GetSMTPPort(), "587");  // the second key, the first being empty
  EXPECT_EQ(m->GetSender(), "cam@example.com");
  EXPECT_TRUE(m->GetReportInternetIPbyMail());
  EXPECT_TRUE(m->GetAuthentication()->GetNeedAuthentication());
  EXPECT_EQ(m->GetAuthentication()->GetSMTPUser(), "mailer");
  EXPECT_EQ(m->GetAuthentication()->GetSMTPPassword(), "p;w=d x");
  EXPECT_EQ(m->GetReceivers()->GetReceiverList(), std::vector<std::string>{"ops@example.com"});
  TZNFtpService* f = Root()->GetFtpService();
  EXPECT_EQ(f->GetServer(), "ftp.example.com");
  EXPECT_EQ(f->GetPort(), "2121");
  EXPECT_EQ(f->GetUser(), "ftpuser");
  EXPECT_EQ(f->GetPassword(), "ftp pw");
  EXPECT_EQ(f->GetUploadFolder(), "/cam/up");
  EXPECT_EQ(f->GetMode(), ftpmPORT);
  EXPECT_TRUE(f->GetUploadImageEnabled());
  EXPECT_EQ(f->GetUploadInterval(), 0);
  EXPECT_EQ(Root()->GetPTZSettings()->GetLedMode(), lmOn);
  EXPECT_TRUE(Root()->GetPTZSettings()->GetAutoLed());
  TZNDateTimeParameter* d = Root()->GetDateTimeParameter();
  EXPECT_EQ(d->GetTimeZone(), -18000);
  EXPECT_TRUE(d->GetNTPEnabled());
  EXPECT_EQ(d->GetNTPServer(), "pool.ntp.org");
  uint16_t y, mo, da, h, mi, s, ms;
  vcl::DecodeDateTime(d->GetNowCamera(), y, mo, da, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, mo, da, h, mi, s}), (std::vector<int>{2024, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(Root()->GetADSL()->GetIsUsed());
  EXPECT_EQ(Root()->GetADSL()->GetUser(), "");
  const Image im = Cam->Image();
  // The 8 replaces the 96 that TImage starts with. It was not read from ptz.cgi, as the two
  // requests above show; reading the image settings gives 5000 in AliasAndBrightnessWriteBack.
  EXPECT_EQ(im.Brightness, 8);
  EXPECT_EQ(im.Resolution, znDefault);
  // MaxUsers matches the number of users read: 2 here, and 3 in UserChangesFollowTheAccounts once
  // an account has been added.
  EXPECT_EQ(im.MaxUsers, 2);
  TZNCamUserCollection* users = Cam->GetUsers();
  ASSERT_EQ(users->Count(), 2);
  EXPECT_EQ(users->GetItems(0)->GetUserName(), "root");
  EXPECT_EQ(users->GetItems(0)->GetAccess(), uaAdmin);
  EXPECT_EQ(users->GetItems(1)->GetUserName(), "guest");
  EXPECT_EQ(users->GetItems(1)->GetAccess(), uaVisitor);
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(AxisSim, PreparationFallsBackToTheViewerScript) {
  Cam->Set(&TVendorCamera::TState::Access, uaVisitor);
  // The refusal comes with status 200, so the fall-back has to be decided by the text of the
  // reply, not by the status.
  Sim.Canned("/axis-cgi/param.cgi", "# Error: access denied", 200);
  ASSERT_TRUE(Cam->PrepareAxis());
  EXPECT_EQ(Sim.Targets(), (std::vector<std::string>{"/axis-cgi/param.cgi?action=list",
                                                    "/axis-cgi/view/param.cgi?action=list",
                                                    "/axis-cgi/pwdgrp.cgi?action=get"}));
  EXPECT_EQ(Cam->GetAxisParamScriptName(), "view/param");
  EXPECT_EQ(Root()->GetID(), "00408C123456");
  // The alias is then written with the script that answered.
  Root()->SetAlias("Gate 2");
  EXPECT_EQ(Set, std::vector<int32_t>{0});
  // Index 3 is the fourth request, right after the three of the preparation.
  EXPECT_EQ(Sim.Targets()[3], "/axis-cgi/view/param.cgi?action=update&Brand.ProdFullName=Gate%202");

  // Neither script gives a list: the preparation fails and stores none of the list's groups.
  Sim.Canned("/axis-cgi/view/param.cgi", "");
  // These addresses differ from what the simulated camera reports, so the check below would notice
  // a failed preparation that overwrote them.
  Root()->GetNetwork()->Init(false, "1.2.3.4", "255.255.255.0", "1.2.3.1", "1.2.3.1", "80");
  EXPECT_FALSE(Cam->PrepareAxis());
  EXPECT_EQ(Root()->GetNetwork()->GetIPAddr(), "1.2.3.4");
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(AxisSim, AliasAndBrightnessWriteBack) {
  ASSERT_TRUE(Root()->GetProperties());
  EXPECT_EQ(Root()->GetAlias(), "AXIS Q6035-E PTZ Dome Network Camera");
  // The alias holds a semicolon, blanks and an equals sign. It must survive the encoding in the
  // update request and the splitting of key and value when the list is read again.
  Root()->SetAlias("Yard; east=1");
  EXPECT_EQ(Set, std::vector<int32_t>{0});
  EXPECT_EQ(Sim.State()["root.Brand.ProdFullName"], "Yard; east=1");
  EXPECT_EQ(Root()->GetAlias(), "Yard; east=1");  // read back from the list

  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings));
  EXPECT_EQ(Cam->GetBrightness(), 5000);
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_Brightness, "1234"),
                                             zncmdBrightness));
  // Brightness is sent through the PTZ script and reports through OnMoved, not through
  // OnSetProperty as the alias does.
  EXPECT_EQ(Moved, std::vector<int32_t>{0});
  // The camera object takes over the written value; the test does not read the image settings
  // again in between.
  EXPECT_EQ(Cam->GetBrightness(), 1234);
}

TEST_F(AxisSim, UserChangesFollowTheAccounts) {
  ConnectUserHooks();
  TZNCamUserCollection* users = Cam->GetUsers();
  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpUsers));
  ASSERT_EQ(users->Count(), 2);
  // The mark is taken anew before a step whose requests are compared, so that those of earlier
  // steps do not count.
  std::size_t mark = Sim.Targets().size();

  // An account read from the camera is known by its name: a new password updates it.
  users->GetItems(users->FindUser("guest"))->SetPassword("g pw");
  // An update carries no grp, unlike the adds below. sgrp expresses the access level: viewer for a
  // visitor, viewer:operator:ptz for an operator, and the same with :admin for an administrator.
  EXPECT_EQ(TargetsSince(mark),
            std::vector<std::string>{"/axis-cgi/pwdgrp.cgi?action=update&user=guest&pwd=g%20pw&sgrp=viewer"});
  EXPECT_EQ(Sim.State()["user.guest"], "g pw|viewer");
  mark = Sim.Targets().size();

  // Added with its values: one request.
  users->AddUser("alice", "pw 1", uaOperator);
  EXPECT_EQ(TargetsSince(mark), std::vector<std::string>{
                                    "/axis-cgi/pwdgrp.cgi?action=add&user=alice&pwd=pw%201&grp=users&sgrp=viewer:operator:ptz"});
  EXPECT_EQ(Sim.State()["user.alice"], "pw 1|viewer:operator:ptz");

  // A new account is created only once it has a password.
  mark = Sim.Targets().size();
  // Add gives an item without values, so name, access and password arrive one by one. The name and
  // the access alone send nothing; the password completes the account and triggers a single add.
  auto* bob = static_cast<TZNCamUser*>(users->Add());
  bob->SetUserName("bob");
  bob->SetAccess(uaVisitor);
  EXPECT_TRUE(TargetsSince(mark).empty());
  bob->SetPassword("b&b");
  EXPECT_EQ(TargetsSince(mark), std::vector<std::string>{
                                    "/axis-cgi/pwdgrp.cgi?action=add&user=bob&pwd=b%26b&grp=users&sgrp=viewer"});

  // Another access level updates the account in place.
  auto* alice = users->GetItems(users->FindUser("alice"));
  mark = Sim.Targets().size();
  // The request repeats the password that the item already holds, so changing the access does not
  // need it to be entered again.
  alice->SetAccess(uaAdmin);
  EXPECT_EQ(TargetsSince(mark),
            std::vector<std::string>{
                "/axis-cgi/pwdgrp.cgi?action=update&user=alice&pwd=pw%201&sgrp=viewer:operator:ptz:admin"});

  // A rename removes the account under its old name and creates the new one.
  mark = Sim.Targets().size();
  // The removal goes out first, under the name the camera still knows. Password and access then
  // move to the new account unchanged.
  alice->SetUserName("alicia");
  EXPECT_EQ(TargetsSince(mark),
            (std::vector<std::string>{"/axis-cgi/pwdgrp.cgi?action=remove&user=alice",
                                      "/axis-cgi/pwdgrp.cgi?action=add&user=alicia&pwd=pw%201&grp=users&sgrp="
                                      "viewer:operator:ptz:admin"}));
  auto state = Sim.State();
  EXPECT_EQ(state.count("user.alice"), 0u);
  EXPECT_EQ(state["user.alicia"], "pw 1|viewer:operator:ptz:admin");

  // A removed user's account goes.
  users->Delete(users->FindUser("bob"));
  EXPECT_EQ(Sim.State().count("user.bob"), 0u);
  // Compares with a list of the same length that is all true: no step may have failed, while the
  // number of hook calls is left open.
  EXPECT_EQ(Results, std::vector<bool>(Results.size(), true));

  // Read back, the list is what the camera now holds.
  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpUsers));
  std::vector<std::string> names;
  for (int i = 0; i < users->Count(); ++i)
    names.push_back(users->GetItems(i)->GetUserName() + ":" + std::to_string(users->GetItems(i)->GetAccess()));
  // Access is printed as its number, 4 for an administrator and 2 for a visitor. The order is that
  // of the camera's reply: alicia, added last on this side, now comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"alicia:4", "root:4", "guest:2"}));
  EXPECT_EQ(Cam->GetMaxUsers(), 3);
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(AxisSim, RefusedAndMalformedRepliesReportFailure) {
  ConnectUserHooks();
  TZNCamUserCollection* users = Cam->GetUsers();
  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpUsers));
  // The camera already has a root: the add is refused and reported as such.
  users->AddUser("root", "other", uaAdmin);
  // The hooks were connected before the users were read, so this single entry also shows that
  // filling the list from the camera does not call them.
  EXPECT_EQ(Results, std::vector<bool>{false});
  // Index 99 is beyond the list and must be reported as a failure. The call is made directly, not
  // through a hook, so Results does not grow.
  EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioModify, 99));

  // A reply that is no user list leaves the list as it is.
  const int count = users->Count();
  // The reply mixes control bytes with an opening quote that is never closed, and contains none of
  // the known list names.
  Sim.Canned("/axis-cgi/pwdgrp.cgi", "\x01\x02garbage=\"\n");
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpUsers));
  EXPECT_EQ(users->Count(), count);

  // Brightness that is no number reads 0 and reports failure; a list without "properties" is none.
  Sim.Canned("/axis-cgi/com/ptz.cgi", "brightness=bright\n");
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings));
  // The failed read does not keep the earlier brightness, so callers must look at the return value
  // before they use the number.
  EXPECT_EQ(Cam->GetBrightness(), 0);
  // The alias line is well formed by itself, yet it is not enough for the reply to pass as a
  // parameter list.
  Sim.Canned("/axis-cgi/param.cgi", "root.Brand.ProdFullName=x");
  EXPECT_FALSE(Root()->GetProperties());
  // A failed read must release the commands just as a successful one does.
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

}  // namespace
