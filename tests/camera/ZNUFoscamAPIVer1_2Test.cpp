// Protocol 1.2 of the Foscam interfaces: CGIProxy request URLs byte for byte, reserved values
// parsed back by Python's urllib, the XML readers and the read-write round trips.

#include <gtest/gtest.h>

#include "camera/ZNUFoscamAPI.h"
#include "tests/camera/FoscamTestUtil.h"

namespace {

using F2 = TZNFoscamAPI_Ver1_2;

TZNFoscamTarget Cam(const std::string& User = "", const std::string& Pwd = "", uint16_t Port = 80) {
  TZNFoscamTarget T;
  T.CameraHost = "cam";
  T.CameraPort = Port;
  T.UserName = User;
  T.UserPassword = Pwd;
  return T;
}

// Wraps a body in a reply whose result is 0. Tests that pass "" instead stand for a reply with no
// body at all, which most readers refuse.
std::string Xml(const std::string& Body) { return "<CGI_Result>\n<result>0</result>\n" + Body + "</CGI_Result>\n"; }

// Holds only for the default host and port 80. The credentials do not disturb it, because usr and
// pwd are appended after the command.
const std::string kP = "http://cam/cgi-bin/CGIProxy.fcgi?cmd=";

TEST(FoscamVer1_2Urls, RequestsAreByteExact) {
  TZNFoscamNetwork Net;
  Net.IPAddr = "192.168.1.20";
  Net.Gateway = "192.168.1.1";
  Net.DNSServer = "8.8.8.8";
  TZNFoscamDateTime Dt;
  Dt.TimeZone = 3600;
  Dt.NTPEnabled = true;
  Dt.NTPServer = "pool.ntp.org";
  // The clock is passed in rather than read inside the builder, which keeps the URL reproducible.
  // The fields are written without padding: 5 and 9 become minute=5 and sec=9.
  F2::TDateTimeFields Now{2026, 12, 26, 10, 5, 9};
  TZNFoscamMailService Mail;
  Mail.SMTPServer = "smtp.example.com";
  Mail.Sender = "me";
  Mail.Receivers = {"a", "b"};
  // Copied before the login fields are set, so Mail remains the case without authentication. The
  // two expected URLs also differ in a parameter name: pwd without authentication, password with
  // it.
  TZNFoscamMailService MailAuth = Mail;
  MailAuth.NeedAuthentication = true;
  MailAuth.SMTPTLS = zntlsTLS;
  MailAuth.SMTPUser = "u";
  MailAuth.SMTPPassword = "p";
  TZNFoscamFtpService Ftp;
  Ftp.Server = "192.168.1.9";
  Ftp.UploadFolder = "cam";
  Ftp.User = "fu";
  Ftp.Password = "fp";
  TZNFoscamPTZSettings Ptz;
  // The four rates share one value because the request carries a single speed: 75 becomes speed=3,
  // and the PTZ reader further down turns 3 back into 75.
  Ptz.PatrolUpRate = Ptz.PatrolDownRate = Ptz.PatrolLeftRate = Ptz.PatrolRightRate = 75;
  TZNFoscamPTZSettings Led;
  // Automatic mode is written as mode=0, and the LED reader maps mode 0 back to AutoLed.
  Led.AutoLed = true;
  TZNFoscamWirelessLan WOff;
  // The index and the single network entry belong together: index 0 refers to Networks[0]. WWep
  // and WWpa are copies of this object, so they inherit both and only fill in their own fields.
  WOff.CurrentConnectionIndex = 0;
  WOff.Networks.resize(1);
  TZNFoscamWirelessLan WWep = WOff;
  WWep.IsUsed = true;
  WWep.Networks[0].SSID = "home";
  WWep.Networks[0].Encryption = znetWEP;
  // Counted from 1 here but from 0 in the request, so 1 is sent as defaultKey=0.
  WWep.Networks[0].DefaultTXKey = 1;
  // One key fills key1 and key1Len=128. The three unused slots are still sent, with empty text and
  // a length of 64.
  WWep.Networks[0].Keys = {{"k1", zneb128bits}};
  TZNFoscamWirelessLan WWpa = WOff;
  WWpa.IsUsed = true;
  WWpa.Networks[0].SSID = "home";
  WWpa.Networks[0].Encryption = znetWPA_Personal_AES;
  // The WPA secret travels in psk with encryptType=2, and the four WEP key slots stay empty.
  WWpa.Networks[0].ShareKey = "secret";
  // setVideoStreamParam carries the whole stream setup, so changing one property takes the others
  // from this state. Setting the bitrate to 1024000 still sends resolution=128 and frameRate=25
  // from here, and setting the resolution still sends bitRate=2097152.
  F2::TStreamState St;
  St.StreamType = "0";
  St.VideoResolution = zn1280_720;
  St.Bitrate = 2097152;
  St.FrameRate = 25;
  // Left at its defaults to pin what an untouched model sends. The last argument of
  // SetAlarmServiceURL picks the request: 0 is motion detection, 1 local recording, 2 snapshots,
  // and 3 gives an empty string.
  TZNFoscamAlarmService Off;
  std::string Mirror, Flip;
  // Must run before the table below is built, because the rows copy Mirror and Flip by value at
  // that moment.
  F2::FlipURLs(Cam(), "1", Mirror, Flip);

  // Each row pairs a built URL with its exact text, including parameter order. An empty Want means
  // that no request is to be sent: an empty command, a new user without a password, resolution
  // "0", or a property or move that this protocol does not offer. Video mode "9" is different,
  // since it still yields a request, with freq=-1.
  const struct {
    std::string Got, Want;
  } Cases[] = {
      {F2::GetCGI(Cam("admin", "", 88), "getDevInfo"), "http://cam:88/cgi-bin/CGIProxy.fcgi?cmd=getDevInfo&usr=admin&pwd="},
      {F2::GetCGI(Cam("admin", "", 80), "getDevInfo"), kP + "getDevInfo&usr=admin&pwd="},
      {F2::GetCGI(Cam("", "x"), "getDevInfo"), kP + "getDevInfo"},
      {F2::GetCGI(Cam("admin", ""), ""), ""},
      {F2::SetNetworkURL(Cam(), Net), kP + "setIpInfo&isDHCP=0&ip=192.168.1.20&gate=192.168.1.1&mask=255.255.255.0&dns1=8.8.8.8"},
      {F2::SetDateTimeURL(Cam(), Dt, Now),
       kP + "setSystemTime&timeSource=1&ntpServer=pool.ntp.org&dateFormat=0&timeFormat=1&timeZone=3600&isDst=0&dst=0"
            "&year=2026&mon=12&day=26&hour=10&minute=5&sec=9"},
      {F2::SetMailServiceURL(Cam(), Mail),
       kP + "setSMTPConfig&isEnable=0&server=smtp.example.com&port=25&isNeedAuth=0&tls=0&user=&pwd=&sender=me&receiver=a,b"},
      {F2::SetMailServiceURL(Cam(), MailAuth),
       kP + "setSMTPConfig&isEnable=0&server=smtp.example.com&port=25&isNeedAuth=1&tls=1&user=u&password=p&sender=me"
            "&receiver=a,b"},
      {F2::SetFtpServiceURL(Cam(), Ftp),
       kP + "setFtpConfig&ftpAddr=ftp://192.168.1.9/cam&ftpPort=21&mode=0&userName=fu&password=fp"},
      {F2::SetPTZSettingsURL(Cam(), Ptz), kP + "setPTZSpeed&speed=3"},
      {F2::SetLedSettingsURL(Cam(), Led), kP + "setInfraLedConfig&mode=0"},
      {F2::SetDecoderURL(Cam(), "1", TZNFoscamDecoder{512000}), kP + "setVideoStreamParam&streamType=1&bitRate=512000"},
      {F2::SetWirelessLanURL(Cam(), WOff),
       kP + "setWifiSetting&isEnable=0&isUseWifi=0&ssid=&netType=0&encryptType=0&psk=&authMode=0&keyFormat=0&defaultKey=0"
            "&key1=&key2=&key3=&key4=&key1Len=64&key2Len=64&key3Len=64&key4Len=64"},
      {F2::SetWirelessLanURL(Cam(), WWep),
       kP + "setWifiSetting&isEnable=1&isUseWifi=1&ssid=home&netType=0&encryptType=1&psk=&authMode=0&keyFormat=0"
            "&defaultKey=0&key1=k1&key2=&key3=&key4=&key1Len=128&key2Len=64&key3Len=64&key4Len=64"},
      {F2::SetWirelessLanURL(Cam(), WWpa),
       kP + "setWifiSetting&isEnable=1&isUseWifi=1&ssid=home&netType=0&encryptType=2&psk=secret&authMode=0&keyFormat=0"
            "&defaultKey=0&key1=&key2=&key3=&key4=&key1Len=64&key2Len=64&key3Len=64&key4Len=64"},
      {F2::SetAlarmServiceURL(Cam(), Off, 0),
       kP + "setMotionDetectConfig&isEnable=0&linkage=0&snapInterval=0&sensitivity=Low&triggerInterval=0"
            "&schedule0=&schedule1=&schedule2=&schedule3=&schedule4=&schedule5=&schedule6="
            "&area0=0&area1=0&area2=0&area3=0&area4=0&area5=0&area6=0&area7=0&area8=0&area9=0"},
      {F2::SetAlarmServiceURL(Cam(), Off, 1), kP + "setLocalAlarmRecordConfig&isEnableLocalAlarmRecord=0&localAlarmRecordSecs=30"},
      {F2::SetAlarmServiceURL(Cam(), Off, 2), kP + "setSnapConfig&snapPicQuality=1&saveLocation=1"},
      {F2::SetAlarmServiceURL(Cam(), Off, 3), ""},
      {F2::AddUserURL(Cam(), {"bob", "pw", uaOperator}), kP + "addAccount&usrName=bob&usrPwd=pw&privilege=1"},
      {F2::AddUserURL(Cam(), {"bob", "", uaOperator}), ""},
      {F2::DeleteUserURL(Cam(), "bob"), kP + "delAccount&usrName=bob"},
      {F2::GetPasswordURL(Cam(), "bob"), kP + "getPassword&usrName=bob"},
      {F2::SetPropURL(Cam(), zncp_dmAlias, "door", St), kP + "setDevName&devName=door"},
      {F2::SetPropURL(Cam(), zncp_dmUPnPtoMapPort, "1", St), kP + "setUPnPConfig&isEnable=1"},
      {F2::SetPropURL(Cam(), zncp_VideoResolution, "3", St),
       kP + "setVideoStreamParam&streamType=0&resolution=32&bitRate=2097152&frameRate=25&GOP=30&isVBR=0"},
      {F2::SetPropURL(Cam(), zncp_VideoResolution, "0", St), ""},
      {F2::SetPropURL(Cam(), zncp_VideoMode, "0", St), kP + "setPwrFreq&freq=1"},
      {F2::SetPropURL(Cam(), zncp_VideoMode, "1", St), kP + "setPwrFreq&freq=0"},
      {F2::SetPropURL(Cam(), zncp_VideoMode, "2", St), kP + "setPwrFreq&freq=2"},
      {F2::SetPropURL(Cam(), zncp_VideoMode, "9", St), kP + "setPwrFreq&freq=-1"},
      {F2::SetPropURL(Cam(), zncp_Brightness, "60", St), kP + "setBrightness&brightness=60"},
      {F2::SetPropURL(Cam(), zncp_Contrast, "60", St), kP + "setContrast&constrast=60"},
      {F2::SetPropURL(Cam(), zncp_Hue, "60", St), kP + "setHue&hue=60"},
      {F2::SetPropURL(Cam(), zncp_Saturation, "60", St), kP + "setSaturation&saturation=60"},
      {F2::SetPropURL(Cam(), zncp_Sharpness, "60", St), kP + "setSharpness&sharpness=60"},
      {F2::SetPropURL(Cam(), zncp_Bitrate, "1024000", St),
       kP + "setVideoStreamParam&streamType=0&resolution=128&bitRate=1024000&frameRate=25&GOP=30&isVBR=0"},
      {F2::SetPropURL(Cam(), zncp_FocusType, "1", St), ""},
      {F2::SetVideoStreamParamURL(Cam(), St),
       kP + "setVideoStreamParam&streamType=0&resolution=128&bitRate=2097152&frameRate=25&GOP=30&isVBR=0"},
      {F2::SetSubStreamFormatURL(Cam(), true), kP + "setSubStreamFormat&format=1"},
      {F2::SetSubStreamFormatURL(Cam(), false), kP + "setSubStreamFormat&format=0"},
      {F2::GetMJStreamURL(Cam()), kP + "GetMJStream"},
      {F2::SnapPictureURL(Cam()), kP + "snapPicture2"},
      {F2::MethodURL(Cam(), zncm_wlScan, ""), kP + "refreshWifiList"},
      {F2::MethodURL(Cam(), zncm_wlScanResults, ""), kP + "getWifiList&startNo=0"},
      {F2::MethodURL(Cam(), zncm_dmUpgradeDeviceFirmware, "fw.bin"), kP + "fwUpgrade&file=fw.bin"},
      {F2::MethodURL(Cam(), zncm_dmBackup, ""), kP + "exportConfig"},
      {F2::MethodURL(Cam(), zncm_dmRestoreFactorySettings, ""), kP + "restoreToFactorySetting"},
      {F2::MethodURL(Cam(), zncm_dmRebootDevice, ""), kP + "rebootSystem"},
      {F2::MethodURL(Cam(), zncm_dmLog, ""), kP + "getLog&offset=0&count=20"},
      {F2::MethodURL(Cam(), zncm_LedOn, ""), kP + "openInfraLed"},
      {F2::MethodURL(Cam(), zncm_LedOff, ""), kP + "closeInfraLed"},
      {F2::MethodURL(Cam(), zncm_ResetImageSettings, ""), kP + "resetImageSetting"},
      {F2::MethodURL(Cam(), zncm_dmRestore, ""), ""},
      // Flip bits 1 (vertical): isMirror=0, then isFlip=1.
      {Mirror, kP + "mirrorVideo&isMirror=0"},
      {Flip, kP + "flipVideo&isFlip=1"},
      {F2::GetMoveURL(Cam(), zndHome), kP + "ptzReset"},
      {F2::GetMoveURL(Cam(), zndHPatrol), ""},
      {F2::GetMoveURL(Cam(), zndVPatrol), ""},
      {F2::GetMoveURL(Cam(), zndDownRight), kP + "ptzMoveDownRight"},
      {F2::GetStopURL(Cam(), zndHome), kP + "ptzStopRun"},
      {F2::GetH264URL(Cam("admin", "")), "rtsp://admin:@cam/videoMain"},
  };
  // EXPECT rather than ASSERT, so one run reports every row that differs.
  for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want);

  TZNFoscamTarget Sub = Cam();
  // Channel 2 selects videoSub. The port shows up in the address once RTSPPort is set, whereas the
  // admin row in the table leaves it unset and gets no port.
  Sub.CameraChannel = 2;
  Sub.RTSPPort = 554;
  EXPECT_EQ(F2::GetH264URL(Sub), "rtsp://cam:554/videoSub");
  // Either condition is enough for the sub stream: the flag being true, or channel 2 with the flag
  // false.
  EXPECT_EQ(F2::StreamName(false, 1), "Main");
  EXPECT_EQ(F2::StreamName(true, 1), "Sub");
  EXPECT_EQ(F2::StreamName(false, 2), "Sub");
  // A refusal arrives as an XML result in place of the stream, while a real stream starts with a
  // multipart boundary line.
  EXPECT_TRUE(F2::IsStreamRefused("<CGI_Result><result>-2</result></CGI_Result>"));
  EXPECT_FALSE(F2::IsStreamRefused("--boundary\r\n"));
  // Both strings still hold the URLs from the first call, so finding them empty proves that a bad
  // flip value clears the outputs instead of leaving old requests to be sent.
  F2::FlipURLs(Cam(), "x", Mirror, Flip);
  EXPECT_EQ(Mirror, "");
  EXPECT_EQ(Flip, "");
}

TEST(FoscamVer1_2Urls, ReservedCharactersStayInsideTheirValues) {
  // Mixes the characters that separate parts of a URL or query with a space, quotes and a two-byte
  // UTF-8 letter. If one were left unescaped, the parsed parameters would split or change.
  const std::string Nasty = "a&b=c d?e#f%g+h/i@j;k'l\"m,n\xc3\xa9";
  // The suffixes p, u and w make the four values different, so swapping account and login data
  // cannot go unnoticed.
  TZNFoscamUser U{Nasty, Nasty + "p", uaAdmin};
  const auto Q = foscam_test::PythonQuery(F2::AddUserURL(Cam(Nasty + "u", Nasty + "w"), U));
  EXPECT_EQ(Q.Path, "/cgi-bin/CGIProxy.fcgi");
  // An ordered list checks names, values, order and count together, so an extra parameter fails
  // too. The login pair follows the parameters of the command.
  const std::vector<std::pair<std::string, std::string>> Want = {
      {"cmd", "addAccount"}, {"usrName", Nasty}, {"usrPwd", Nasty + "p"}, {"privilege", "2"},
      {"usr", Nasty + "u"},  {"pwd", Nasty + "w"}};
  EXPECT_EQ(Q.Params, Want);

  TZNFoscamFtpService Ftp;
  // The slash and the at sign would change the meaning of a real FTP address. Here they only have
  // to survive as plain text within ftpAddr.
  Ftp.Server = "h/o@st";
  Ftp.UploadFolder = "a/b c";
  Ftp.Password = Nasty;
  const auto QF = foscam_test::PythonQuery(F2::SetFtpServiceURL(Cam(), Ftp));
  // The camera reads the address as one text: its pieces stay inside that one parameter.
  EXPECT_EQ(foscam_test::Param(QF, "ftpAddr"), "ftp://h/o@st/a/b c");
  // cmd, ftpAddr, ftpPort, mode, userName and password. The empty userName counts as well, and
  // Cam() adds no login pair.
  EXPECT_EQ(QF.Params.size(), 6u);
  EXPECT_EQ(foscam_test::Param(QF, "password"), Nasty);

  TZNFoscamMailService M;
  M.Receivers = {"x,y@z", "w&v"};
  const auto QM = foscam_test::PythonQuery(F2::SetMailServiceURL(Cam(), M));
  // The camera's list is one text joined with ","; an "&" in an address cannot add a parameter.
  EXPECT_EQ(foscam_test::Param(QM, "receiver"), "x,y@z,w&v");
  // The same ten names as in the mail request without authentication, cmd included. A leaking "&"
  // from the second address would make it eleven.
  EXPECT_EQ(QM.Params.size(), 10u);

  // Starts as false so that the check below proves the call has set it.
  bool Ok = false;
  // Name and password change while the access level stays the same, which one combined request can
  // do.
  const auto Urls = F2::ModifyUserURLs(Cam(), {"old", "p", uaVisitor}, {Nasty, "p2", uaVisitor}, true, Ok);
  ASSERT_TRUE(Ok);
  // Stops the test here if the list is empty, since Urls[0] is read next.
  ASSERT_EQ(Urls.size(), 1u);
  const auto QU = foscam_test::PythonQuery(Urls[0]);
  EXPECT_EQ(foscam_test::Param(QU, "cmd"), "changeUserNameAndPwdTogether");
  EXPECT_EQ(foscam_test::Param(QU, "newUsrName"), Nasty);
  EXPECT_EQ(foscam_test::Param(QU, "newPwd"), "p2");
}

TEST(FoscamVer1_2Users, ListAndChanges) {
  TZNFoscamUsers U;
  // Entries have the form name+level. "guest" has no level and becomes a visitor. The fourth entry
  // repeats the name admin and is dropped, so three users remain and the first admin keeps level
  // 2. MaxUsers still takes the count of 4 as sent.
  ASSERT_TRUE(F2::ParseUserList(Xml("<usrCnt>4</usrCnt><usr1>admin+2</usr1><usr2>op+1</usr2><usr3>guest</usr3>"
                                    "<usr4>admin+0</usr4>"),
                                U));
  EXPECT_EQ(U.MaxUsers, 4);
  ASSERT_EQ(U.Users.size(), 3u);
  EXPECT_EQ(U.Users[0].Access, uaAdmin);
  EXPECT_EQ(U.Users[1].Access, uaOperator);
  EXPECT_EQ(U.Users[2].Name, "guest");
  EXPECT_EQ(U.Users[2].Access, uaVisitor);
  // The list carries no passwords; they come from a separate reply read by ParsePassword.
  EXPECT_EQ(U.Users[2].Password, "");
  std::string Pw;
  ASSERT_TRUE(F2::ParsePassword(Xml("<password>s3</password>"), Pw));
  EXPECT_EQ(Pw, "s3");
  // Unlike the user list, a missing password reply is a failure, so it cannot be mistaken for an
  // empty password.
  EXPECT_FALSE(F2::ParsePassword("", Pw));
  // An empty body is an empty list.
  EXPECT_TRUE(F2::ParseUserList("", U));
  EXPECT_TRUE(U.Users.empty());
  EXPECT_EQ(U.MaxUsers, 0);

  // Exists tells whether the camera already has the account. An empty Urls has two meanings that
  // only Ok separates: with true there is nothing to send, with false the change cannot be made. A
  // new access level is done by deleting and adding again, and the order matters because both
  // requests use the same name.
  const struct {
    TZNFoscamUser Old, New;
    bool Exists;
    bool Ok;
    std::vector<std::string> Urls;
  } Cases[] = {
      {{"a", "p", uaVisitor}, {"a", "p", uaVisitor}, true, true, {}},
      {{"a", "p", uaVisitor}, {"b", "p", uaVisitor}, true, true,
       {kP + "changeUserNameAndPwdTogether&usrName=a&newUsrName=b&oldPwd=p&newPwd=p"}},
      {{"a", "p", uaVisitor}, {"a", "q", uaAdmin}, true, true,
       {kP + "delAccount&usrName=a", kP + "addAccount&usrName=a&usrPwd=q&privilege=2"}},
      // A changed access level needs a password: it cannot be applied without one.
      {{"a", "p", uaVisitor}, {"a", "", uaAdmin}, true, false, {}},
      // An account that waited for its password is added once it has one.
      {{"a", "", uaVisitor}, {"a", "", uaVisitor}, false, true, {}},
      {{"a", "", uaVisitor}, {"a", "p", uaOperator}, false, true, {kP + "addAccount&usrName=a&usrPwd=p&privilege=1"}},
  };
  for (const auto& C : Cases) {
    // Preset to the opposite of the expected result, so a call that never writes the flag fails
    // the check.
    bool Ok = !C.Ok;
    EXPECT_EQ(F2::ModifyUserURLs(Cam(), C.Old, C.New, C.Exists, Ok), C.Urls);
    EXPECT_EQ(Ok, C.Ok);
  }
}

TEST(FoscamVer1_2Readers, GroupsReadAndWriteBack) {
  TZNFoscamNetwork N;
  ASSERT_TRUE(F2::ParseNetwork(Xml("<ip>10.0.0.5</ip><isDHCP>0</isDHCP><mask>255.0.0.0</mask><gate>10.0.0.1</gate>"
                                   "<dns1>10.0.0.2</dns1><port>88</port>"),
                               N));
  EXPECT_FALSE(N.DynamicIP);
  EXPECT_EQ(N.IPAddr, "10.0.0.5");
  EXPECT_EQ(N.Gateway, "10.0.0.1");
  EXPECT_EQ(N.HttpPort, "88");
  ASSERT_TRUE(F2::ParseNetwork(Xml("<ip></ip><isDHCP>0</isDHCP>"), N));
  EXPECT_TRUE(N.DynamicIP);
  EXPECT_EQ(N.SubnetMask, "255.255.255.0");

  TZNFoscamDateTime D;
  ASSERT_TRUE(F2::ParseDateTime(Xml("<year>2026</year><mon>12</mon><day>26</day><hour>10</hour><minute>0</minute>"
                                    "<sec>1</sec><timeZone>-7200</timeZone><timeSource>1</timeSource>"
                                    "<ntpServer>pool.ntp.org</ntpServer>"),
                                D));
  EXPECT_TRUE(D.HasNowCam);
  // This is 2026-12-26 10:00:01 counted as UTC: 1798243200 for midnight plus 36001 seconds. The
  // timeZone of -7200 is stored on its own and not worked into the number.
  EXPECT_EQ(D.NowCamSec, 1798279201);
  EXPECT_EQ(D.TimeZone, -7200);
  EXPECT_TRUE(D.NTPEnabled);

  TZNFoscamWirelessLan W;
  ASSERT_TRUE(F2::ParseWirelessLan(Xml("<isUseWifi>1</isUseWifi><ssid>home</ssid><encryptType>1</encryptType>"
                                       "<defaultKey>2</defaultKey><authMode>1</authMode><keyFormat>1</keyFormat>"
                                       "<key1>aa</key1><key2></key2><key3>cc</key3><key1Len>64</key1Len>"
                                       "<key3Len>128</key3Len>"),
                                   W));
  ASSERT_EQ(W.Networks.size(), 1u);
  // The reply counts keys from 0 and the model from 1, so defaultKey 2 becomes 3.
  EXPECT_EQ(W.Networks[0].DefaultTXKey, 3);
  // The empty key2 is not stored. "cc" therefore becomes Keys[1] and brings its length along from
  // key3Len.
  ASSERT_EQ(W.Networks[0].Keys.size(), 2u);
  EXPECT_EQ(W.Networks[0].Keys[1].Bits, zneb128bits);
  const auto QW = foscam_test::PythonQuery(F2::SetWirelessLanURL(Cam(), W));
  EXPECT_EQ(foscam_test::Param(QW, "defaultKey"), "2");  // the same key after a read and a write
  EXPECT_EQ(foscam_test::Param(QW, "key2"), "cc");
  EXPECT_EQ(foscam_test::Param(QW, "key2Len"), "128");
  EXPECT_EQ(foscam_test::Param(QW, "authMode"), "1");

  // Scan entries are name, MAC, quality and encryption joined with "+". In the second one "bad"
  // and "x" are not numbers, so quality falls to 0 and encryption to none, but the network stays
  // in the list.
  ASSERT_TRUE(F2::ParseWirelessLanScanResults(Xml("<curCnt>2</curCnt><ap1>one+00:11:22:33:44:55+80+3</ap1>"
                                                  "<ap2>two+aa+bad+x</ap2>"),
                                              W));
  ASSERT_EQ(W.Networks.size(), 2u);
  EXPECT_EQ(W.Networks[0].MAC, "00:11:22:33:44:55");
  EXPECT_EQ(W.Networks[0].Quality, 80);
  EXPECT_EQ(W.Networks[0].Encryption, znetWPA2_Personal_TKIP);
  EXPECT_EQ(W.Networks[1].Quality, 0);
  EXPECT_EQ(W.Networks[1].Encryption, znetNone);
  // Set by the earlier settings reply. A scan replaces the networks and leaves this flag alone.
  EXPECT_TRUE(W.IsUsed);

  TZNFoscamMailService M;
  // The reply element is spelled reciever while the request parameter is receiver, so reading and
  // writing need different names.
  ASSERT_TRUE(F2::ParseMailService(Xml("<isEnable>1</isEnable><server>smtp.x</server><port>587</port><sender>s</sender>"
                                       "<user>u</user><password>p</password><tls>2</tls><isNeedAuth>1</isNeedAuth>"
                                       "<reciever>a@x,,b@x</reciever>"),
                                   M));
  EXPECT_TRUE(M.ReportInternetIPbyMail);
  EXPECT_EQ(M.SMTPTLS, zntlsStartTLS);
  // The empty entry between the two commas is kept, which lets the list be written back as the
  // same text.
  EXPECT_EQ(M.Receivers, (std::vector<std::string>{"a@x", "", "b@x"}));
  const auto QM = foscam_test::PythonQuery(F2::SetMailServiceURL(Cam(), M));
  EXPECT_EQ(foscam_test::Param(QM, "receiver"), "a@x,,b@x");
  EXPECT_EQ(foscam_test::Param(QM, "tls"), "2");

  TZNFoscamFtpService F;
  ASSERT_TRUE(F2::ParseFtpService(Xml("<ftpAddr>ftp://192.168.1.9/cam</ftpAddr><ftpPort>21</ftpPort>"
                                      "<userName>fu</userName><password>fp</password><mode>0</mode>"),
                                  F));
  EXPECT_EQ(F.Server, "192.168.1.9");
  EXPECT_EQ(F.UploadFolder, "cam");
  EXPECT_EQ(F.Mode, ftpmPASV);
  // The "&" on both sides of the search text pins the whole value, so a longer address would not
  // match. It also shows that the slashes and the colon are sent unescaped.
  EXPECT_NE(F2::SetFtpServiceURL(Cam(), F).find("&ftpAddr=ftp://192.168.1.9/cam&"), std::string::npos);
  // An address cut off inside its prefix gives no server, and the old one in F is overwritten. The
  // missing mode reads as ftpmPORT, whereas 0 is ftpmPASV.
  ASSERT_TRUE(F2::ParseFtpService(Xml("<ftpAddr>ftp:/</ftpAddr>"), F));
  EXPECT_EQ(F.Server, "");
  EXPECT_EQ(F.Mode, ftpmPORT);

  TZNFoscamPTZSettings P;
  ASSERT_TRUE(F2::ParsePTZSettings(Xml("<speed>3</speed>"), P));
  EXPECT_EQ(P.PatrolRate, 75);
  EXPECT_EQ(P.PatrolLeftRate, 75);
  EXPECT_NE(F2::SetPTZSettingsURL(Cam(), P).find("&speed=3"), std::string::npos);
  // Reads into the same object as the speed, since both groups live in the PTZ settings. Mode 0
  // sets the automatic flag and also lmOn.
  ASSERT_TRUE(F2::ParseLedSettings(Xml("<mode>0</mode>"), P));
  EXPECT_TRUE(P.AutoLed);
  EXPECT_EQ(P.LedMode, lmOn);

  TZNFoscamDecoder Dec;
  TZNVideoResolution Res = znDefault;
  // The stream number is part of the element name. With "1" the reader has to take bitRate1; the 1
  // in bitRate0 would reveal a wrong choice.
  ASSERT_TRUE(F2::ParseDecoder(Xml("<bitRate0>1</bitRate0><bitRate1>512000</bitRate1>"), "1", Dec));
  EXPECT_EQ(Dec.Bitrate, 512000);
  // This read takes code 4 as zn1280_720, while the write cases above send 128 for the same
  // resolution. Do not assume that one code table serves both directions.
  ASSERT_TRUE(F2::ParseDecoderAndVideoResolution(Xml("<resolution1>4</resolution1><bitRate1>7</bitRate1>"), "1", Dec, Res));
  EXPECT_EQ(Res, zn1280_720);
  EXPECT_EQ(Dec.Bitrate, 7);
  EXPECT_EQ(F2::ParseStreamType(Xml("<streamType>3</streamType>")), "3");
  // Without a usable number the type falls back to "0", so callers always get text they can use as
  // a stream number.
  EXPECT_EQ(F2::ParseStreamType(""), "0");
  EXPECT_EQ(F2::ParseStreamType(Xml("<streamType>x&lt;</streamType>")), "0");

  TZNFoscamImageSettings I;
  ASSERT_TRUE(F2::ParseVideoStreamResolution(Xml("<resolution0>256</resolution0>"), "0", I));
  EXPECT_EQ(I.VideoResolution, zn1900_1280);
  ASSERT_TRUE(F2::ParseVideoStreamResolution(Xml("<resolution0>7</resolution0>"), "0", I));
  EXPECT_EQ(I.VideoResolution, zn640_480);
  // Only the unreadable contrast gets the middle value of 50; its neighbours keep what was sent.
  ASSERT_TRUE(F2::ParseImageSetting(Xml("<brightness>10</brightness><contrast>x</contrast><hue>20</hue>"), I));
  EXPECT_EQ(I.Brightness, 10);
  EXPECT_EQ(I.Contrast, 50);
  EXPECT_EQ(I.Hue, 20);
  // A vertical flip alone is 1, the same value for which FlipURLs sends isMirror=0 and isFlip=1.
  ASSERT_TRUE(F2::ParseMirrorAndFlip(Xml("<isFlip>1</isFlip><isMirror>0</isMirror>"), I));
  EXPECT_EQ(I.Flip, 1);

  TZNFoscamParameters Pa;
  ASSERT_TRUE(F2::ParseDevInfo(Xml("<productName>FI9821W</productName><firmwareVer>1.2.3</firmwareVer>"
                                   "<devName>door</devName>"),
                               Pa));
  EXPECT_EQ(Pa.ID, "FI9821W");
  EXPECT_EQ(Pa.Alias, "door");
  ASSERT_TRUE(F2::ParseUPnP(Xml("<isEnable>1</isEnable>"), Pa));
  EXPECT_TRUE(Pa.UPnPtoMapPort);
}

TEST(FoscamVer1_2Readers, AlarmSchedulesAndAreasRoundTrip) {
  const std::string Local = Xml("<isEnableLocalAlarmRecord>0</isEnableLocalAlarmRecord><localAlarmRecordSecs>20"
                                "</localAlarmRecordSecs>");
  const std::string Snap = Xml("<snapPicQuality>2</snapPicQuality><saveLocation>2</saveLocation>");
  const std::string IO = Xml("<alarmLevel>1</alarmLevel>");
  // Each schedule is one day with a bit per half hour, 48 in all, and 140737488355328 is bit 47.
  // Each area is one row of ten cells, so 1023 is a full row and 512 only its last cell. schedule2
  // to schedule5 are missing on purpose and have to read as zero.
  const std::string MD = Xml(
      "<isEnable>1</isEnable><linkage>15</linkage><snapInterval>2</snapInterval><sensitivity>3</sensitivity>"
      "<triggerInterval>10</triggerInterval><schedule0>3</schedule0><schedule1>0</schedule1>"
      "<schedule6>140737488355328</schedule6><area0>1023</area0><area1>1</area1><area2>512</area2>"
      "<area3>0</area3><area4>0</area4><area5>0</area5><area6>0</area6><area7>0</area7><area8>0</area8>"
      "<area9>0</area9>");
  TZNFoscamAlarmService A;
  ASSERT_TRUE(F2::ParseAlarmService(Local, Snap, IO, MD, A));
  EXPECT_TRUE(A.MotionDetectEnabled);
  EXPECT_EQ(A.MotionDetectSensitivity, 2);
  // linkage 15 is 1+2+4+8, so all four actions are expected to be on.
  EXPECT_TRUE(A.Ring);
  EXPECT_TRUE(A.SendMail);
  EXPECT_TRUE(A.UploadImageEnabled);
  EXPECT_TRUE(A.AlarmRecord);
  EXPECT_EQ(A.UploadImageInterval, 2);
  EXPECT_EQ(A.RecordSecs, 20);
  EXPECT_EQ(A.AlarmTriggerLevel, znalHigh);
  EXPECT_EQ(A.SchedulerSnapPicQuality, znxpqHigh);
  EXPECT_EQ(A.SchedulerSaveLocation, znxslFTP);
  EXPECT_EQ(A.Scheduler[0][0], 5);   // schedule0 = 3: both halves of 00:00 to 01:00 on day 1
  EXPECT_EQ(A.Scheduler[1][0], 0);
  // Indexed by hour and then day. A cell holds 5 for the full hour, 4 for the second half and 0
  // for none.
  EXPECT_EQ(A.Scheduler[23][6], 4);  // bit 47: second half of 23:00 to 24:00
  EXPECT_TRUE(A.SchedulerEnabled);
  EXPECT_EQ(A.Area[9][0], 1);
  // Indexed by column and then row: area1 = 1 sets column 0 of row 1, and area2 = 512 sets column
  // 9 of row 2.
  EXPECT_EQ(A.Area[0][1], 1);
  EXPECT_EQ(A.Area[1][1], 0);
  EXPECT_EQ(A.Area[9][2], 1);

  const auto Q = foscam_test::PythonQuery(F2::SetAlarmServiceURL(Cam(), A, 0));
  // The days missing from the reply are written as "0", unlike the untouched model in the URL
  // test, which sends empty schedules.
  const std::vector<std::pair<std::string, std::string>> Want = {
      {"cmd", "setMotionDetectConfig"}, {"isEnable", "1"}, {"linkage", "15"}, {"snapInterval", "2"}, {"sensitivity", "3"},
      {"triggerInterval", "10"}, {"schedule0", "3"}, {"schedule1", "0"}, {"schedule2", "0"}, {"schedule3", "0"},
      {"schedule4", "0"}, {"schedule5", "0"}, {"schedule6", "140737488355328"}, {"area0", "1023"}, {"area1", "1"},
      {"area2", "512"}, {"area3", "0"}, {"area4", "0"}, {"area5", "0"}, {"area6", "0"}, {"area7", "0"},
      {"area8", "0"}, {"area9", "0"}};
  EXPECT_EQ(Q.Params, Want);
  EXPECT_EQ(foscam_test::Param(foscam_test::PythonQuery(F2::SetAlarmServiceURL(Cam(), A, 1)), "localAlarmRecordSecs"), "20");
  EXPECT_EQ(foscam_test::Param(foscam_test::PythonQuery(F2::SetAlarmServiceURL(Cam(), A, 2)), "saveLocation"), "2");

  // Sensitivity codes both ways.
  const struct {
    // The camera's codes do not follow the strength order of the model: 4 is the lowest step and 2
    // the highest. Both directions are checked so that the two mappings stay inverse.
    const char* Code;
    int32_t Model;
  } Sens[] = {{"4", 1}, {"3", 2}, {"0", 3}, {"1", 5}, {"2", 10}};
  for (const auto& S : Sens) {
    // A fresh object per code, so no sensitivity can carry over from the previous round.
    TZNFoscamAlarmService B;
    ASSERT_TRUE(F2::ParseAlarmService("", "", "", Xml("<isEnable>1</isEnable><sensitivity>" + std::string(S.Code) +
                                                     "</sensitivity>"),
                                      B));
    EXPECT_EQ(B.MotionDetectSensitivity, S.Model);
    EXPECT_EQ(foscam_test::Param(foscam_test::PythonQuery(F2::SetAlarmServiceURL(Cam(), B, 0)), "sensitivity"), S.Code);
  }

  // Only the motion-detection reply decides; bad numbers give the defaults.
  TZNFoscamAlarmService C;
  // A marker value. Local holds 20 seconds, so 99 surviving the failed call shows that nothing is
  // applied before the motion-detection reply is accepted.
  C.RecordSecs = 99;
  EXPECT_FALSE(F2::ParseAlarmService(Local, Snap, IO, "", C));
  EXPECT_EQ(C.RecordSecs, 99);
  // Every number here is unusable: -1 is negative, and 281474976710656 is 2 to the power of 48,
  // one past the last half-hour bit. Both schedules are ignored rather than cut down to some valid
  // bits.
  ASSERT_TRUE(F2::ParseAlarmService("x", "y", "z", Xml("<isEnable>Yes</isEnable><schedule0>-1</schedule0>"
                                                       "<schedule1>281474976710656</schedule1><area0>x</area0>"
                                                       "<linkage>x</linkage><sensitivity>9</sensitivity>"),
                                    C));
  EXPECT_FALSE(C.MotionDetectEnabled);
  EXPECT_EQ(C.MotionDetectSensitivity, 0);
  EXPECT_FALSE(C.IsSchedulerSet());
  // An unreadable area leaves its cell switched on, not off.
  EXPECT_EQ(C.Area[0][0], 1);
  // The 99 is replaced this time, because the call succeeded and "x" holds no seconds.
  EXPECT_EQ(C.RecordSecs, 0);
}

TEST(FoscamVer1_2Readers, EmptyRepliesLeaveSettings) {
  TZNFoscamNetwork N;
  // A marker that must outlive the refused reply.
  N.IPAddr = "keep";
  EXPECT_FALSE(F2::ParseNetwork("", N));
  EXPECT_EQ(N.IPAddr, "keep");
  TZNFoscamWirelessLan W;
  EXPECT_FALSE(F2::ParseWirelessLan("", W));
  EXPECT_TRUE(W.Networks.empty());
  TZNFoscamDateTime D;
  // A date that cannot exist does not fail the whole reply. It only leaves HasNowCam false, so
  // callers must check that flag before using NowCamSec.
  EXPECT_TRUE(F2::ParseDateTime(Xml("<year>2026</year><mon>13</mon>"), D));
  EXPECT_FALSE(D.HasNowCam);
  TZNFoscamUsers U;
  // The count alone creates no users; a huge number without entries still gives an empty list.
  EXPECT_TRUE(F2::ParseUserList(Xml("<usrCnt>100000</usrCnt>"), U));
  EXPECT_TRUE(U.Users.empty());
  // Starting at -1 keeps untouched outputs apart from the expected 100 and 50.
  int32_t Min = -1, Max = -1, Def = -1, Step = -1;
  EXPECT_TRUE(F2::GetColorControlPropertyRange(znccpSharpness, Min, Max, Def, Step));
  EXPECT_EQ(Max, 100);
  EXPECT_EQ(Def, 50);
}

}  // namespace
