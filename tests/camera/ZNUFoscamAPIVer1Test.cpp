// Protocol 1 of the Foscam interfaces: request URLs byte for byte, values with reserved
// characters parsed back by Python's urllib, and the readers against reply bodies.

#include <gtest/gtest.h>

#include "camera/ZNUFoscamAPI.h"
#include "tests/camera/FoscamTestUtil.h"

namespace {

// Drives the static functions of TZNFoscamAPI_Ver1 in both directions: filled records become
// request URLs, and reply bodies become records. Several tests join the two, parsing a body and
// building a URL from the record it gave, so the number codes must agree both ways. Cam supplies
// the target for the URL builders; an empty user name makes them leave the credentials out, which
// keeps many expected strings down to the parameters under test. The tests share the constant body
// kParams and no changing state, so they can run in any order, and they compare strings and
// records without contacting a camera.
TZNFoscamTarget Cam(const std::string& User = "admin", const std::string& Pwd = "", uint16_t Port = 80) {
  TZNFoscamTarget T;
  T.CameraHost = "cam";
  T.CameraPort = Port;
  T.UserName = User;
  T.UserPassword = Pwd;
  return T;
}

using F1 = TZNFoscamAPI_Ver1;

TEST(FoscamVer1Urls, RequestsAreByteExact) {
  TZNFoscamNetwork Net;
  Net.IPAddr = "192.168.1.20";
  Net.Gateway = "192.168.1.1";
  Net.DNSServer = "192.168.1.1";
  // Dhcp keeps the address copied from Net, so the missing "ip" parameter in its expected URL must
  // come from DynamicIP and not from an empty address.
  TZNFoscamNetwork Dhcp = Net;
  Dhcp.DynamicIP = true;
  TZNFoscamDateTime Dt;
  Dt.TimeZone = -3600;
  Dt.NTPEnabled = true;
  Dt.NTPServer = "time.nist.gov";
  TZNFoscamDateTime DtSync = Dt;
  DtSync.SyncWithPC = true;
  // 5000000000 is above 2^32 - 1 (4294967295), so the expected "now=5000000000" holds only if the
  // time stays 64 bits wide up to the URL. Without SyncWithPC, as in Dt, no "now" parameter is
  // sent.
  DtSync.NowPCSec = 5000000000LL;
  // This request already uses "user" and "pwd" for the ADSL account, so the camera's own login
  // travels as "cam_user" and "cam_pwd" at the end. The mail and FTP requests do the same.
  TZNFoscamADSL Adsl{true, "a", "b"};
  TZNFoscamMailService Mail;
  Mail.SMTPServer = "smtp.example.com";
  Mail.SMTPPort = 25;
  Mail.Sender = "cam.example.com";
  // Two receivers for four slots: the request still carries receiver3 and receiver4, with empty
  // values.
  Mail.Receivers = {"r1", "r2"};
  // Mail and MailAuth differ in authentication and in the internet IP report, so the pair shows
  // "user", "pwd" and "mail_inet_ip" in both states. The parameters themselves are present either
  // way.
  TZNFoscamMailService MailAuth = Mail;
  MailAuth.NeedAuthentication = true;
  MailAuth.SMTPUser = "u";
  MailAuth.SMTPPassword = "p";
  MailAuth.ReportInternetIPbyMail = true;
  // Port and Mode are left at their defaults, which the expected URL shows as port=21 and mode=1.
  TZNFoscamFtpService Ftp;
  Ftp.Server = "ftp.example.com";
  Ftp.User = "fu";
  Ftp.Password = "fp";
  Ftp.UploadFolder = "up";
  Ftp.UploadImageEnabled = true;
  Ftp.UploadInterval = 7;
  TZNFoscamPTZSettings Ptz;
  Ptz.LedMode = lmOff;
  // The general patrol rate is sent inverted, as 100 minus the value: 30 becomes
  // ptz_patrol_rate=70. The four directional rates are not inverted; their default of 100 goes out
  // as 100.
  Ptz.PatrolRate = 30;
  TZNFoscamDecoder Dec{9600};
  // 600 lies below the lowest rate in the code table (1200), so the "baud" value is empty. 230400
  // in the next record lies above the highest (115200) and gets that rate's code, 4098.
  TZNFoscamDecoder DecLow{600};
  TZNFoscamDecoder DecHigh{230400};
  TZNFoscamWirelessLan WOff;
  WOff.CurrentConnectionIndex = 0;
  // The builder takes its values from the network at CurrentConnectionIndex, so one default entry
  // is made for index 0. Even with the LAN off, the request carries the full set of parameters.
  WOff.Networks.resize(1);
  TZNFoscamWirelessLan WWep = WOff;
  WWep.IsUsed = true;
  WWep.Networks[0].SSID = "home";
  WWep.Networks[0].Encryption = znetWEP;
  WWep.Networks[0].Authentication = znaeShareKey;
  // DefaultTXKey counts from 1 while the camera's "defkey" counts from 0, so 2 is sent as 1.
  WWep.Networks[0].DefaultTXKey = 2;
  // Key sizes are sent as codes: 64 bits as 0 and 128 bits as 1, hence key1_bits=0 and
  // key2_bits=1. The two unused slots get an empty key and code 0.
  WWep.Networks[0].Keys = {{"k1", zneb64bits}, {"k2", zneb128bits}};
  TZNFoscamWirelessLan WWpa = WOff;
  WWpa.IsUsed = true;
  WWpa.Networks[0].SSID = "home";
  WWpa.Networks[0].Encryption = znetWPA2_Personal_AES;
  // With WPA the secret goes into "wpa_psk" and the four WEP key slots stay empty; in the WEP
  // record above it is the other way round.
  WWpa.Networks[0].ShareKey = "secret";
  TZNFoscamUsers Users;
  Users.MaxUsers = 8;
  // Access levels are sent as numbers, uaAdmin as 2 and uaVisitor as 0. The index to skip counts
  // from 0, so passing 1 leaves out "u2", and the users after it move up one slot.
  Users.Users = {{"u1", "p1", uaAdmin}, {"u2", "p2", uaOperator}, {"u3", "p3", uaVisitor}};

  // Each row pairs a built URL with its exact text, so parameter order counts too. Port 80 and
  // port 0 are both left out of the host part, while 88 is written. An empty user name drops the
  // credentials even when a password is set. An empty expected string means there is no request
  // for that input: an unsupported property or method, a value outside its range such as video
  // mode 3, or a movement without a stop command such as zndHome.
  const struct {
    std::string Got, Want;
  } Cases[] = {
      {F1::GetCGI(Cam("admin", "x"), "get_params"), "http://cam/get_params.cgi?user=admin&pwd=x"},
      {F1::GetCGI(Cam("admin", "a b"), "get_params"), "http://cam/get_params.cgi?user=admin&pwd=a%20b"},
      {F1::GetCGI(Cam("admin", "", 88), "get_params"), "http://cam:88/get_params.cgi?user=admin&pwd="},
      {F1::GetCGI(Cam("admin", "", 0), "get_params"), "http://cam/get_params.cgi?user=admin&pwd="},
      {F1::GetCGI(Cam("", "secret"), "get_params"), "http://cam/get_params.cgi"},
      {F1::GetCGI(Cam("", ""), "reboot"), "http://cam/reboot.cgi"},
      {F1::SetNetworkURL(Cam("", ""), Net),
       "http://cam/set_network.cgi?ip=192.168.1.20&mask=255.255.255.0&gateway=192.168.1.1&dns=192.168.1.1&port=80"},
      {F1::SetNetworkURL(Cam("", ""), Dhcp),
       "http://cam/set_network.cgi?mask=255.255.255.0&gateway=192.168.1.1&dns=192.168.1.1&port=80"},
      {F1::SetDateTimeURL(Cam("", ""), Dt), "http://cam/set_datetime.cgi?tz=-3600&ntp_enable=1&ntp_server=time.nist.gov"},
      {F1::SetDateTimeURL(Cam("", ""), DtSync),
       "http://cam/set_datetime.cgi?now=5000000000&tz=-3600&ntp_enable=1&ntp_server=time.nist.gov"},
      {F1::SetADSLURL(Cam("admin", "pw"), Adsl), "http://cam/set_pppoe.cgi?enable=1&user=a&pwd=b&cam_user=admin&cam_pwd=pw"},
      {F1::SetMailServiceURL(Cam("", ""), Mail),
       "http://cam/set_mail.cgi?svr=smtp.example.com&port=25&user=&pwd=&receiver1=r1&receiver2=r2&receiver3=&receiver4="
       "&sender=cam.example.com&mail_inet_ip=0"},
      {F1::SetMailServiceURL(Cam("admin", ""), MailAuth),
       "http://cam/set_mail.cgi?svr=smtp.example.com&port=25&user=u&pwd=p&receiver1=r1&receiver2=r2&receiver3=&receiver4="
       "&sender=cam.example.com&mail_inet_ip=1&cam_user=admin&cam_pwd="},
      {F1::SetFtpServiceURL(Cam("admin", ""), Ftp),
       "http://cam/set_ftp.cgi?svr=ftp.example.com&port=21&user=fu&pwd=fp&dir=up&mode=1&upload_interval=7"
       "&cam_user=admin&cam_pwd="},
      {F1::SetPTZSettingsURL(Cam("", ""), Ptz),
       "http://cam/set_misc.cgi?led_mode=2&ptz_center_onstart=0&ptz_auto_patrol_interval=0&ptz_auto_patrol_type=3"
       "&ptz_patrol_h_rounds=100&ptz_patrol_v_rounds=100&ptz_patrol_rate=70&ptz_patrol_up_rate=100"
       "&ptz_patrol_down_rate=100&ptz_patrol_left_rate=100&ptz_patrol_right_rate=100"},
      {F1::SetDecoderURL(Cam("", ""), Dec), "http://cam/set_decoder.cgi?baud=13"},
      {F1::SetDecoderURL(Cam("", ""), DecLow), "http://cam/set_decoder.cgi?baud="},
      {F1::SetDecoderURL(Cam("", ""), DecHigh), "http://cam/set_decoder.cgi?baud=4098"},
      {F1::SetWirelessLanURL(Cam("", ""), WOff),
       "http://cam/set_wifi.cgi?channel=5&enable=0&ssid=&mode=0&encrypt=0&authtype=0&keyformat=0&defkey=0"
       "&key1=&key2=&key3=&key4=&key1_bits=0&key2_bits=0&key3_bits=0&key4_bits=0&wpa_psk="},
      {F1::SetWirelessLanURL(Cam("", ""), WWep),
       "http://cam/set_wifi.cgi?channel=5&enable=1&ssid=home&mode=0&encrypt=1&authtype=1&keyformat=0&defkey=1"
       "&key1=k1&key2=k2&key3=&key4=&key1_bits=0&key2_bits=1&key3_bits=0&key4_bits=0&wpa_psk="},
      {F1::SetWirelessLanURL(Cam("", ""), WWpa),
       "http://cam/set_wifi.cgi?channel=5&enable=1&ssid=home&mode=0&encrypt=4&authtype=0&keyformat=0&defkey=0"
       "&key1=&key2=&key3=&key4=&key1_bits=0&key2_bits=0&key3_bits=0&key4_bits=0&wpa_psk=secret"},
      // Three users, MaxUsers 8, the second skipped: seven entries, the first and third as 1 and 2.
      {F1::UpdateUsersURL(Cam("", ""), Users, 1),
       "http://cam/set_users.cgi?user1=u1&pwd1=p1&pri1=2&user2=u3&pwd2=p3&pri2=0&user3=&pwd3=&pri3=0"
       "&user4=&pwd4=&pri4=0&user5=&pwd5=&pri5=0&user6=&pwd6=&pri6=0&user7=&pwd7=&pri7=0"},
      {F1::SetPropURL(Cam("", ""), zncp_dmAlias, "door"), "http://cam/set_alias.cgi?alias=door"},
      {F1::SetPropURL(Cam("", ""), zncp_dmUPnPtoMapPort, "1"), "http://cam/set_upnp.cgi?enable=1"},
      {F1::SetPropURL(Cam("", ""), zncp_VideoResolution, "2"), "http://cam/camera_control.cgi?param=0&value=8"},
      {F1::SetPropURL(Cam("", ""), zncp_VideoResolution, "5"), "http://cam/camera_control.cgi?param=0&value=32"},
      {F1::SetPropURL(Cam("", ""), zncp_VideoResolution, "0"), ""},
      {F1::SetPropURL(Cam("", ""), zncp_VideoResolution, "x"), ""},
      {F1::SetPropURL(Cam("", ""), zncp_VideoMode, "2"), "http://cam/camera_control.cgi?param=3&value=2"},
      {F1::SetPropURL(Cam("", ""), zncp_VideoMode, "3"), ""},
      {F1::SetPropURL(Cam("", ""), zncp_Brightness, "200"), "http://cam/camera_control.cgi?param=1&value=200"},
      {F1::SetPropURL(Cam("", ""), zncp_Contrast, "3"), "http://cam/camera_control.cgi?param=2&value=3"},
      {F1::SetPropURL(Cam("", ""), zncp_Hue, "3"), ""},
      {F1::MethodURL(Cam("", ""), zncm_wlScan, ""), "http://cam/wifi_scan.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_wlScanResults, ""), "http://cam/get_wifi_scan_result.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_dmUpgradeDeviceFirmware, "fw.bin"), "http://cam/upgrade_firmware.cgi?file=fw.bin"},
      {F1::MethodURL(Cam("", ""), zncm_dmBackup, ""), "http://cam/backup_params.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_dmRestoreFactorySettings, ""), "http://cam/restore_factory.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_dmRebootDevice, ""), "http://cam/reboot.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_dmLog, ""), "http://cam/get_log.cgi"},
      {F1::MethodURL(Cam("", ""), zncm_LedOn, ""), "http://cam/decoder_control.cgi?command=94"},
      {F1::MethodURL(Cam("", ""), zncm_LedOff, ""), "http://cam/decoder_control.cgi?command=95"},
      {F1::MethodURL(Cam("", ""), zncm_Flip, "3"), "http://cam/camera_control.cgi?param=5&value=3"},
      {F1::MethodURL(Cam("", ""), zncm_dmRestore, ""), ""},
      {F1::MethodURL(Cam("", ""), znul_dtpGetTimeZoneStr, ""), ""},
      {F1::GetMJpegURL(Cam("admin", ""), znDefault), "http://cam/videostream.cgi?user=admin&pwd="},
      {F1::GetMJpegURL(Cam("admin", ""), zn320_240), "http://cam/videostream.cgi?resolution=8&user=admin&pwd="},
      {F1::GetH264URL(Cam("admin", "")), "rtsp://admin:@cam/videoMain"},
      {F1::GetMoveURL(Cam("", ""), zndUpLeft), "http://cam/decoder_control.cgi?command=90"},
      {F1::GetStopURL(Cam("", ""), zndUpLeft), ""},
      {F1::GetMoveURL(Cam("", ""), zndHome), "http://cam/decoder_control.cgi?command=25"},
      {F1::GetStopURL(Cam("", ""), zndHome), ""},
      {F1::GetMoveURL(Cam("", ""), zndHPatrol), "http://cam/decoder_control.cgi?command=28"},
      {F1::GetStopURL(Cam("", ""), zndHPatrol), "http://cam/decoder_control.cgi?command=29"},
      {F1::GetMoveURL(Cam("", ""), zndDown), "http://cam/decoder_control.cgi?command=2"},
      {F1::GetStopURL(Cam("", ""), zndDown), "http://cam/decoder_control.cgi?command=3"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each wrong row. The message
  // shows the two strings but not the row's position.
  for (const auto& C : Cases) EXPECT_EQ(C.Got, C.Want);

  TZNFoscamTarget R = Cam("admin", "");
  // The RTSP port is separate from CameraPort and appears in the URL once it is set; with the
  // default, the table above expects no port.
  R.RTSPPort = 8554;
  EXPECT_EQ(F1::GetH264URL(R), "rtsp://admin:@cam:8554/videoMain");
  // Without a user name the whole login part before "@" is left out, although a password is given.
  EXPECT_EQ(F1::GetH264URL(Cam("", "x")), "rtsp://cam/videoMain");
}

TEST(FoscamVer1Urls, ReservedCharactersStayInsideTheirValues) {
  // Holds the URL delimiters, quotes, a space, a plus and a percent sign, and ends with a two-byte
  // UTF-8 character. An unescaped "&" would split the value, "#" would cut off the rest of the
  // query, and a bare "+" would be read back as a space.
  const std::string Nasty = "a&b=c d?e#f%g+h/i@j;k'l\"m\xc3\xa9";
  // The four values carry different endings ("", "2", "u", "p"), so a swap between the ADSL
  // account and the camera login would show up.
  TZNFoscamADSL A{true, Nasty, Nasty + "2"};
  const std::string Url = F1::SetADSLURL(Cam(Nasty + "u", Nasty + "p"), A);
  const auto Q = foscam_test::PythonQuery(Url);
  ASSERT_EQ(Q.Path, "/set_pppoe.cgi");
  const std::vector<std::pair<std::string, std::string>> Want = {
      {"enable", "1"}, {"user", Nasty}, {"pwd", Nasty + "2"}, {"cam_user", Nasty + "u"}, {"cam_pwd", Nasty + "p"}};
  // Compares the whole ordered list, so an additional, missing or reordered parameter fails as
  // well as a changed value.
  EXPECT_EQ(Q.Params, Want);

  TZNFoscamWirelessLan W;
  W.IsUsed = true;
  W.CurrentConnectionIndex = 0;
  W.Networks.resize(1);
  W.Networks[0].SSID = Nasty;
  W.Networks[0].Encryption = znetWPA_Personal_TKIP;
  W.Networks[0].ShareKey = Nasty;
  const auto QW = foscam_test::PythonQuery(F1::SetWirelessLanURL(Cam("", ""), W));
  EXPECT_EQ(foscam_test::Param(QW, "ssid"), Nasty);
  EXPECT_EQ(foscam_test::Param(QW, "wpa_psk"), Nasty);
  // Eight general parameters, four keys, four key sizes and "wpa_psk" make 17. A "&" that escaped
  // from a value would raise the count; empty parameters are included in it.
  EXPECT_EQ(QW.Params.size(), 17u);

  // The user name contains ":" and "@", and the password also "/", which are the characters that
  // separate user, password, host and path. They have to be escaped for the host to read back as
  // "cam".
  const auto QR = foscam_test::PythonRTSP(F1::GetH264URL(Cam("us:er@x", "p@ss/w:d")));
  EXPECT_EQ(QR.User, "us:er@x");
  EXPECT_EQ(QR.Password, "p@ss/w:d");
  EXPECT_EQ(QR.Host, "cam");
  EXPECT_EQ(QR.Path, "/videoMain");

  const auto QA = foscam_test::PythonQuery(F1::SetPropURL(Cam("", ""), zncp_dmAlias, Nasty));
  EXPECT_EQ(foscam_test::Param(QA, "alias"), Nasty);
  EXPECT_EQ(QA.Params.size(), 1u);
}

// A get_params body as the camera gives it, keys in the camera's order.
const char* const kParams =
    "var id='00A1B2C3D4E5';\nvar sys_ver='11.14.2.28';\nvar app_ver='2.4.10.3';\nvar alias='door';\n"
    "var now=1300000000;\nvar tz=-3600;\nvar ntp_enable=1;\nvar ntp_svr='time.nist.gov';\n"
    "var user1_name='admin';\nvar user1_pwd='pw1';\nvar user1_pri=2;\n"
    "var user2_name='';\nvar user2_pwd='';\nvar user2_pri=0;\n"
    "var user3_name=' guest ';\nvar user3_pwd='g';\nvar user3_pri=0;\n"
    "var mail_svr='smtp.example.com';\nvar mail_port=465;\nvar mail_user='mu';\nvar mail_pwd='mp';\n"
    "var mail_sender='s@example.com';\nvar mail_receiver1='a@example.com';\nvar mail_receiver2='';\n"
    "var mail_receiver3='c@example.com';\nvar mail_receiver4='';\nvar mail_inet_ip=1;\n"
    "var ftp_svr='ftp.example.com';\nvar ftp_port=2121;\nvar ftp_user='fu';\nvar ftp_pwd='fp';\n"
    "var ftp_dir='/up';\nvar ftp_mode=0;\nvar ftp_upload_interval=5;\n"
    "var wifi_enable=1;\nvar wifi_ssid='home';\nvar wifi_encrypt=1;\nvar wifi_defkey=1;\nvar wifi_key1='k1';\n"
    "var wifi_key2='';\nvar wifi_key3='k3';\nvar wifi_key4='';\nvar wifi_authtype=1;\nvar wifi_keyformat=1;\n"
    "var wifi_key1_bits=1;\nvar wifi_key2_bits=0;\nvar wifi_key3_bits=0;\nvar wifi_key4_bits=0;\n"
    "var wifi_mode=0;\nvar wifi_wpa_psk='';\n"
    "var pppoe_enable=1;\nvar pppoe_user='pu';\nvar pppoe_pwd='pp';\nvar upnp_enable=1;\n"
    "var alarm_motion_armed=1;\nvar alarm_motion_sensitivity=3;\nvar alarm_input_armed=0;\n"
    "var alarm_ioin_level=1;\nvar alarm_ioout_level=0;\nvar alarm_iolinkage=1;\nvar alarm_mail=1;\n"
    "var alarm_upload_interval=2;\nvar alarm_schedule_enable=1;\n"
    "var alarm_schedule_sun_0=0;\nvar alarm_schedule_mon_1=15;\nvar alarm_schedule_sat_2=4294967295;\n"
    "var decoder_baud=12;\n"
    "var ip='192.168.1.20';\nvar mask='255.255.0.0';\nvar gateway='192.168.1.1';\nvar dns='8.8.8.8';\nvar port=8080;\n";

TEST(FoscamVer1Readers, GetParamsGroups) {
  TZNFoscamParameters P;
  ASSERT_TRUE(F1::ParseCameraParameters(kParams, P));
  EXPECT_EQ(P.ID, "00A1B2C3D4E5");  // not the tail of "wifi_ssid"
  EXPECT_EQ(P.Version, "11.14.2.28");
  EXPECT_EQ(P.Alias, "door");
  EXPECT_TRUE(P.UPnPtoMapPort);

  TZNFoscamNetwork N;
  ASSERT_TRUE(F1::ParseNetwork(kParams, N));
  EXPECT_FALSE(N.DynamicIP);
  EXPECT_EQ(N.IPAddr, "192.168.1.20");  // not "mail_inet_ip"
  EXPECT_EQ(N.SubnetMask, "255.255.0.0");
  EXPECT_EQ(N.Gateway, "192.168.1.1");
  EXPECT_EQ(N.DNSServer, "8.8.8.8");
  EXPECT_EQ(N.HttpPort, "8080");  // not "mail_port"

  TZNFoscamDateTime D;
  ASSERT_TRUE(F1::ParseDateTime(kParams, D));
  // The flag records that "now" held a usable number; for a value such as "soon" it stays false.
  EXPECT_TRUE(D.HasNowCam);
  EXPECT_EQ(D.NowCamSec, 1300000000);
  EXPECT_EQ(D.TimeZone, -3600);
  EXPECT_TRUE(D.NTPEnabled);
  EXPECT_EQ(D.NTPServer, "time.nist.gov");

  TZNFoscamUsers U;
  ASSERT_TRUE(F1::ParseUsers(kParams, U));
  // MaxUsers counts the user slots present in the body, including the blank second one, while
  // Users takes only slots with a name. So three slots give two users.
  EXPECT_EQ(U.MaxUsers, 3);
  ASSERT_EQ(U.Users.size(), 2u);
  EXPECT_EQ(U.Users[0].Name, "admin");
  EXPECT_EQ(U.Users[0].Password, "pw1");
  EXPECT_EQ(U.Users[0].Access, uaAdmin);
  // The body has ' guest ' with spaces around it; the reader trims the name.
  EXPECT_EQ(U.Users[1].Name, "guest");
  EXPECT_EQ(U.Users[1].Access, uaVisitor);

  TZNFoscamMailService M;
  ASSERT_TRUE(F1::ParseMailService(kParams, M));
  EXPECT_EQ(M.SMTPServer, "smtp.example.com");
  EXPECT_EQ(M.SMTPPort, 465);
  // The body has no separate authentication setting, so this flag has to be derived from the other
  // mail values, which here include a user name and a password.
  EXPECT_TRUE(M.NeedAuthentication);
  EXPECT_EQ(M.SMTPUser, "mu");
  EXPECT_EQ(M.Sender, "s@example.com");
  // Blank receiver slots are dropped, so the address from slot 3 becomes the second entry.
  EXPECT_EQ(M.Receivers, (std::vector<std::string>{"a@example.com", "c@example.com"}));
  EXPECT_TRUE(M.ReportInternetIPbyMail);

  TZNFoscamFtpService F;
  ASSERT_TRUE(F1::ParseFtpService(kParams, F));
  EXPECT_EQ(F.Server, "ftp.example.com");
  EXPECT_EQ(F.Port, 2121);
  EXPECT_EQ(F.UploadFolder, "/up");
  EXPECT_EQ(F.Mode, ftpmPORT);
  EXPECT_EQ(F.UploadInterval, 5);
  EXPECT_TRUE(F.UploadImageEnabled);

  TZNFoscamWirelessLan W;
  ASSERT_TRUE(F1::ParseWirelessLan(kParams, W));
  EXPECT_TRUE(W.IsUsed);
  ASSERT_EQ(W.Networks.size(), 1u);
  EXPECT_EQ(W.Networks[0].SSID, "home");
  EXPECT_EQ(W.Networks[0].Encryption, znetWEP);
  // The camera's zero-based wifi_defkey=1 becomes key number 2, the reverse of what the URL
  // builder does.
  EXPECT_EQ(W.Networks[0].DefaultTXKey, 2);
  EXPECT_EQ(W.Networks[0].Authentication, znaeShareKey);
  EXPECT_EQ(W.Networks[0].KeyFormat, znefAscii);
  // Keys 2 and 4 are empty and are dropped, so "k3" from slot 3 lands at index 1.
  ASSERT_EQ(W.Networks[0].Keys.size(), 2u);
  EXPECT_EQ(W.Networks[0].Keys[0].Key, "k1");
  EXPECT_EQ(W.Networks[0].Keys[0].Bits, zneb128bits);
  EXPECT_EQ(W.Networks[0].Keys[1].Key, "k3");

  TZNFoscamADSL A;
  ASSERT_TRUE(F1::ParseADSL(kParams, A));
  EXPECT_TRUE(A.IsUsed);
  EXPECT_EQ(A.User, "pu");
  EXPECT_EQ(A.Password, "pp");

  TZNFoscamDecoder Dec;
  ASSERT_TRUE(F1::ParseDecoder(kParams, Dec));
  // decoder_baud holds a code, not a rate: 12 stands for 4800.
  EXPECT_EQ(Dec.Bitrate, 4800);

  TZNFoscamAlarmService Al;
  ASSERT_TRUE(F1::ParseAlarmService(kParams, Al));
  EXPECT_TRUE(Al.MotionDetectEnabled);
  // The sensitivity scale is turned round on reading, as 10 minus the camera's value: 3 gives 7.
  // Writing it back below gives 10 - 7 = 3 again.
  EXPECT_EQ(Al.MotionDetectSensitivity, 7);
  EXPECT_EQ(Al.AlarmTriggerLevel, znalHigh);
  EXPECT_TRUE(Al.IOLinkage);
  EXPECT_TRUE(Al.SendMail);
  EXPECT_TRUE(Al.UploadImageEnabled);
  EXPECT_EQ(Al.UploadImageInterval, 2);
  EXPECT_TRUE(Al.SchedulerEnabled);
  // 15 in mon_1: all four quarters of 08:00 to 09:00 on Monday (day 2), nothing else of hours 8..15.
  EXPECT_EQ(Al.Scheduler[8][1], 15);
  // Each schedule value covers eight hours with four bits per hour, lowest bits first, and "_1"
  // starts at hour 8. The value 15 fills only the lowest four bits, so hours 9 to 15 must be 0.
  for (int h = 9; h < 16; ++h) EXPECT_EQ(Al.Scheduler[h][1], 0);
  // Eight hours of four bits use all 32 bits, so 4294967295 sets 15 in each hour from 16 to 23.
  // Saturday is column 6 because Sunday is column 0. The value does not fit a signed 32-bit
  // integer, so it has to be handled as unsigned or wider.
  for (int h = 16; h < 24; ++h) EXPECT_EQ(Al.Scheduler[h][6], 15);  // sat_2 = 2^32 - 1
  // kParams has no area values, so this cell shows the default of -1.
  EXPECT_EQ(Al.Area[3][4], -1);

  // Written back: the same schedule values.
  const auto Q = foscam_test::PythonQuery(F1::SetAlarmServiceURL(Cam("", ""), Al));
  EXPECT_EQ(foscam_test::Param(Q, "schedule_mon_1"), "15");
  EXPECT_EQ(foscam_test::Param(Q, "schedule_sat_2"), "4294967295");
  EXPECT_EQ(foscam_test::Param(Q, "schedule_sun_0"), "0");
  EXPECT_EQ(foscam_test::Param(Q, "motion_sensitivity"), "3");
  EXPECT_EQ(foscam_test::Param(Q, "schedule_enable"), "1");
  // The 21 are the schedule values, seven days times three blocks of eight hours, sent even for
  // days that are empty. The total is 30.
  EXPECT_EQ(Q.Params.size(), 3u + 5u + 1u + 21u);
}

// What was read gives the same values when written back.
TEST(FoscamVer1Readers, GroupsWriteBackWhatWasRead) {
  using foscam_test::Param;
  using foscam_test::PythonQuery;
  TZNFoscamWirelessLan W;
  ASSERT_TRUE(F1::ParseWirelessLan(kParams, W));
  const auto QW = PythonQuery(F1::SetWirelessLanURL(Cam("", ""), W));
  EXPECT_EQ(Param(QW, "enable"), "1");
  EXPECT_EQ(Param(QW, "ssid"), "home");
  EXPECT_EQ(Param(QW, "encrypt"), "1");
  EXPECT_EQ(Param(QW, "defkey"), "1");
  EXPECT_EQ(Param(QW, "authtype"), "1");
  EXPECT_EQ(Param(QW, "keyformat"), "1");
  EXPECT_EQ(Param(QW, "key1"), "k1");
  EXPECT_EQ(Param(QW, "key1_bits"), "1");
  // The list does not remember slot numbers. The key read from slot 3 is the second in the list
  // and is therefore written as key2.
  EXPECT_EQ(Param(QW, "key2"), "k3");

  TZNFoscamMailService M;
  ASSERT_TRUE(F1::ParseMailService(kParams, M));
  const auto QM = PythonQuery(F1::SetMailServiceURL(Cam("", ""), M));
  EXPECT_EQ(Param(QM, "svr"), "smtp.example.com");
  EXPECT_EQ(Param(QM, "port"), "465");
  EXPECT_EQ(Param(QM, "user"), "mu");
  EXPECT_EQ(Param(QM, "pwd"), "mp");
  EXPECT_EQ(Param(QM, "sender"), "s@example.com");
  EXPECT_EQ(Param(QM, "receiver1"), "a@example.com");
  // As with the keys, the address read from slot 3 is written to slot 2, because the blank slot
  // between them was dropped.
  EXPECT_EQ(Param(QM, "receiver2"), "c@example.com");
  EXPECT_EQ(Param(QM, "mail_inet_ip"), "1");

  TZNFoscamFtpService F;
  ASSERT_TRUE(F1::ParseFtpService(kParams, F));
  const auto QF = PythonQuery(F1::SetFtpServiceURL(Cam("", ""), F));
  EXPECT_EQ(Param(QF, "dir"), "/up");
  EXPECT_EQ(Param(QF, "port"), "2121");
  EXPECT_EQ(Param(QF, "mode"), "0");
  EXPECT_EQ(Param(QF, "upload_interval"), "5");

  TZNFoscamNetwork N;
  ASSERT_TRUE(F1::ParseNetwork(kParams, N));
  const auto QN = PythonQuery(F1::SetNetworkURL(Cam("", ""), N));
  EXPECT_EQ(Param(QN, "ip"), "192.168.1.20");
  EXPECT_EQ(Param(QN, "port"), "8080");

  TZNFoscamDecoder D;
  ASSERT_TRUE(F1::ParseDecoder(kParams, D));
  EXPECT_EQ(Param(PythonQuery(F1::SetDecoderURL(Cam("", ""), D)), "baud"), "12");

  TZNFoscamUsers U;
  ASSERT_TRUE(F1::ParseUsers(kParams, U));
  // An index of -1 matches no user, so nobody is skipped.
  const auto QU = PythonQuery(F1::UpdateUsersURL(Cam("", ""), U, -1));
  EXPECT_EQ(Param(QU, "user1"), "admin");
  EXPECT_EQ(Param(QU, "pwd1"), "pw1");
  EXPECT_EQ(Param(QU, "pri1"), "2");
  EXPECT_EQ(Param(QU, "user2"), "guest");
  // Two users remain for three slots, so the last slot is sent blank. With name, password and
  // access level for each slot, that makes the 9 parameters checked below.
  EXPECT_EQ(Param(QU, "user3"), "");
  EXPECT_EQ(QU.Params.size(), 9u);
}

TEST(FoscamVer1Readers, ImageMiscAndScan) {
  TZNFoscamImageSettings I;
  // Starts from a value other than the default, so the check for znDefault shows that the reader
  // overwrites the field when it does not map the code, here 16.
  I.VideoResolution = zn640_480;
  ASSERT_TRUE(F1::ParseImageSettings("var resolution=16;\nvar brightness=96;\nvar contrast=5;\nvar flip=3;\n", I));
  EXPECT_EQ(I.VideoResolution, znDefault);
  EXPECT_EQ(I.Brightness, 96);
  EXPECT_EQ(I.Contrast, 5);
  EXPECT_EQ(I.VideoMode, vm50HZ);
  EXPECT_EQ(I.Flip, 3);
  // Reuses the record on purpose. Brightness and contrast are missing from this body, and they
  // return to 128 and 4 instead of keeping 96 and 5 from the call before: a key that is absent
  // resets its field.
  ASSERT_TRUE(F1::ParseImageSettings("var resolution=8;\nvar mode=1;\n", I));
  EXPECT_EQ(I.VideoResolution, zn320_240);
  EXPECT_EQ(I.Brightness, 128);
  EXPECT_EQ(I.Contrast, 4);
  EXPECT_EQ(I.VideoMode, vm60HZ);

  TZNFoscamPTZSettings P;
  ASSERT_TRUE(F1::ParsePTZSettings("var led_mode=0;\nvar ptz_center_onstart=1;\nvar ptz_patrol_rate=30;\n"
                                   "var ptz_patrol_up_rate=10;\nvar ptz_auto_patrol_type=1;\n", P));
  EXPECT_EQ(P.LedMode, lmOn);
  EXPECT_TRUE(P.CenterOnStart);
  // The general rate is inverted on reading as well, 100 - 30 = 70, while the upward rate of 10 is
  // taken as it stands. A missing rate, such as the downward one, becomes 100.
  EXPECT_EQ(P.PatrolRate, 70);
  EXPECT_EQ(P.PatrolUpRate, 10);
  EXPECT_EQ(P.PatrolDownRate, 100);
  EXPECT_EQ(P.AutoPatrolType, ptHorizontal);
  const auto Q = foscam_test::PythonQuery(F1::SetPTZSettingsURL(Cam("", ""), P));
  // 100 - 70 gives back the 30 that was read, so a read followed by a write leaves the camera's
  // rate unchanged.
  EXPECT_EQ(foscam_test::Param(Q, "ptz_patrol_rate"), "30");
  EXPECT_EQ(foscam_test::Param(Q, "led_mode"), "0");

  TZNFoscamWirelessLan W;
  ASSERT_TRUE(F1::ParseWirelessLanScanResults(
      "var ap_number=2;\nvar ap_ssid[0]='one';\nvar ap_mode[0]=0;\nvar ap_security[0]=3;\n"
      "var ap_ssid[1]='two';\nvar ap_mode[1]=1;\nvar ap_security[1]=0;\n", W));
  ASSERT_EQ(W.Networks.size(), 2u);
  // The scan body names no current network, yet a scan with results selects the first entry and
  // marks the LAN as used.
  EXPECT_EQ(W.CurrentConnectionIndex, 0);
  EXPECT_TRUE(W.IsUsed);
  EXPECT_EQ(W.Networks[0].SSID, "one");
  EXPECT_EQ(W.Networks[0].Encryption, znetWPA_Personal_AES);
  EXPECT_EQ(W.Networks[1].NetworkType, znntAdhoc);
}

TEST(FoscamVer1Readers, MalformedAndEmptyReplies) {
  // An empty body leaves the record as it was.
  TZNFoscamNetwork N;
  N.IPAddr = "keep";
  // The false result goes with an untouched record, unlike a non-empty body with missing keys,
  // where the fields fall back to defaults.
  EXPECT_FALSE(F1::ParseNetwork("", N));
  EXPECT_EQ(N.IPAddr, "keep");

  // Values that are no numbers, or out of their range, give the defaults; nothing raises.
  const std::string Bad =
      "var resolution=abc;\nvar brightness=Yes;\nvar contrast=99999999999999999999;\nvar mode=7;\nvar flip=-1;\n"
      "var led_mode=x;\nvar ptz_auto_patrol_type=9;\nvar ptz_patrol_rate=500;\nvar wifi_encrypt=77;\n"
      "var wifi_mode=x;\nvar wifi_defkey=-4;\nvar wifi_key1='k';\nvar wifi_key1_bits=x;\nvar user1_name='a';\n"
      "var user1_pri=x;\nvar alarm_motion_sensitivity=x;\nvar alarm_schedule_sun_0=x;\n"
      "var alarm_schedule_mon_0=99999999999;\nvar alarm_motion_armed=Yes;\nvar decoder_baud=;\nvar now=soon;\n"
      "var ap_number=100000;\n";
  TZNFoscamImageSettings I;
  // The reader returns true although the values are unusable, so the result does not tell a caller
  // that they were valid. The contrast value is too large even for 64 bits, mode 7 is outside the
  // known modes and flip is negative; each gives its default.
  EXPECT_TRUE(F1::ParseImageSettings(Bad, I));
  EXPECT_EQ(I.VideoResolution, znDefault);
  EXPECT_EQ(I.Brightness, 128);
  EXPECT_EQ(I.Contrast, 4);
  EXPECT_EQ(I.VideoMode, vm50HZ);
  EXPECT_EQ(I.Flip, 0);
  TZNFoscamPTZSettings P;
  EXPECT_TRUE(F1::ParsePTZSettings(Bad, P));
  EXPECT_EQ(P.LedMode, lmOff);
  EXPECT_EQ(P.AutoPatrolType, ptBoth);
  // 500 is outside the range of a rate, so the default of 100 is used and 100 - 500 is not
  // calculated.
  EXPECT_EQ(P.PatrolRate, 100);
  TZNFoscamWirelessLan W;
  EXPECT_TRUE(F1::ParseWirelessLan(Bad, W));
  EXPECT_EQ(W.Networks[0].Encryption, znetNone);
  // A negative index falls back to the first key, number 1 in the one-based count.
  EXPECT_EQ(W.Networks[0].DefaultTXKey, 1);
  EXPECT_EQ(W.Networks[0].Keys[0].Bits, zneb64bits);
  TZNFoscamUsers U;
  EXPECT_TRUE(F1::ParseUsers(Bad, U));
  ASSERT_EQ(U.Users.size(), 1u);
  // An unreadable access level does not drop the user; the entry stays with uaNone and so gets no
  // rights by mistake.
  EXPECT_EQ(U.Users[0].Access, uaNone);
  TZNFoscamAlarmService A;
  EXPECT_TRUE(F1::ParseAlarmService(Bad, A));
  EXPECT_FALSE(A.MotionDetectEnabled);
  // An unreadable sensitivity counts as 0 on the camera's scale, which the inversion turns into
  // 10.
  EXPECT_EQ(A.MotionDetectSensitivity, 10);
  // 99999999999 does not fit in 32 bits and is rejected as a whole. Keeping just its low bits
  // would have set some quarters of Monday's first block.
  EXPECT_FALSE(A.IsSchedulerSet());
  TZNFoscamDecoder D;
  EXPECT_TRUE(F1::ParseDecoder(Bad, D));
  // An empty code gives the same fallback rate as an unlisted one, such as code 10 in the table
  // test.
  EXPECT_EQ(D.Bitrate, 2097152);
  TZNFoscamDateTime Dt;
  EXPECT_TRUE(F1::ParseDateTime(Bad, Dt));
  EXPECT_FALSE(Dt.HasNowCam);
  // The body claims 100000 access points but lists none, so the count alone must not create
  // entries. W still holds the network read above, so the empty list and the index of -1 also show
  // that the reader clears earlier results.
  EXPECT_TRUE(F1::ParseWirelessLanScanResults(Bad, W));
  EXPECT_TRUE(W.Networks.empty());
  EXPECT_EQ(W.CurrentConnectionIndex, -1);
}

TEST(FoscamVer1Codes, Tables) {
  const struct {
    int32_t Code, Baud;
  } Baud[] = {{9, 1200}, {11, 2400}, {12, 4800}, {13, 9600}, {14, 19200}, {15, 38400}, {4097, 57600}, {4098, 115200}};
  for (const auto& b : Baud) {
    EXPECT_EQ(F1::BaudFromCode(b.Code), b.Baud);
    EXPECT_EQ(F1::CodeFromBaud(b.Baud), std::to_string(b.Code));
    // A rate between two table entries takes the code of the next lower one: 9601 gives 13, the
    // code for 9600. For 115201 the highest code stays in use.
    EXPECT_EQ(F1::CodeFromBaud(b.Baud + 1), std::to_string(b.Code));
  }
  EXPECT_EQ(F1::BaudFromCode(10), 2097152);
  // The variables start at -1, a value the contrast range does not contain, so the checks prove
  // that the call filled each of them.
  int32_t Min = -1, Max = -1, Def = -1, Step = -1;
  EXPECT_TRUE(F1::GetColorControlPropertyRange(znccpContrast, Min, Max, Def, Step));
  EXPECT_EQ(Min, 0);
  EXPECT_EQ(Max, 6);
  EXPECT_EQ(Def, 4);
  EXPECT_EQ(Step, 1);
  // Hue has no range here, which agrees with the empty URL expected for zncp_Hue. Step is still 1
  // after the refused call.
  EXPECT_FALSE(F1::GetColorControlPropertyRange(znccpHue, Min, Max, Def, Step));
  EXPECT_EQ(Step, 1);
}

}  // namespace
