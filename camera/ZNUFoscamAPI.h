#pragma once
// The two HTTP interfaces of Foscam cameras as pure text routines.
//
// Protocol 1 (TZNFoscamAPI_Ver1): one CGI program per command ("name.cgi"), the credentials as
// the query parameters user and pwd, replies made of lines such as var name='value';.
// Protocol 1.2 (TZNFoscamAPI_Ver1_2): every command goes to "cgi-bin/CGIProxy.fcgi" named by a
// cmd parameter, the credentials as usr and pwd, replies are a small XML document whose root is
// <CGI_Result>.
//
// The URL builders turn plain records into the finished request URL; the readers turn a reply
// body into the same records. Neither makes a request, holds state or raises: a reply value that
// does not parse gives the default the command documents (or False), a value out of an
// enumeration's range gives that default too. Every value put into a URL (credentials, SSIDs,
// keys, aliases, mail and FTP settings, ...) is percent-encoded as one component: values made of
// letters, digits and "-", ".", "_", "~" stand as they are, everything else becomes %XX, so no
// value can end its parameter or add one. The finished URL is not encoded again.
//
// The record fields carry the names of the settings they stand for in the camera's settings
// model (Network, DateTimeParameter, WirelessLan, ADSL, MailService, FtpService, AlarmService,
// PTZSettings, Decoder, Parameters, image properties, Users). A reader stores only the fields its
// reply gives and leaves the others as the caller filled them, so a caller passes the current
// settings in and gets them back updated.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZNUType.h"

// Where a request goes and with which credentials.
struct TZNFoscamTarget {
  std::string CameraHost;
  uint16_t CameraPort = 80;
  std::string UserName;
  std::string UserPassword;
  uint16_t RTSPPort = 0;
  int32_t CameraChannel = 1;
};

struct TZNFoscamNetwork {
  bool DynamicIP = false;
  std::string IPAddr;
  std::string SubnetMask = "255.255.255.0";
  std::string Gateway = "192.168.1.0";
  std::string DNSServer = "192.168.1.0";
  std::string HttpPort = "80";
};

struct TZNFoscamDateTime {
  // The camera's clock in seconds since 1970-01-01 (64-bit); valid when HasNowCam.
  bool HasNowCam = false;
  int64_t NowCamSec = 0;
  int32_t TimeZone = 0;  // seconds
  bool NTPEnabled = false;
  std::string NTPServer;
  // Writing: send the PC's clock (NowPCSec, seconds since 1970) with the request.
  bool SyncWithPC = false;
  int64_t NowPCSec = 0;
};

struct TZNFoscamWEPKey {
  std::string Key;
  TZNWiFiEncryptionBits Bits = zneb64bits;
};

struct TZNFoscamWirelessNetwork {
  std::string SSID;
  std::string MAC;
  int32_t Quality = -1;
  TZNWiFiNetworkType NetworkType = znntInfra;
  TZNWiFiEncryption Encryption = znetNone;
  std::string ShareKey;  // WPA
  TZNWiFiAuthenticationEncryption Authentication = znaeOpenSystem;
  TZNWiFiEncryptionKeyFormat KeyFormat = znefHex;
  int32_t DefaultTXKey = 1;  // 1..4
  std::vector<TZNFoscamWEPKey> Keys;
};

struct TZNFoscamWirelessLan {
  bool IsUsed = false;
  int32_t CurrentConnectionIndex = -1;
  std::vector<TZNFoscamWirelessNetwork> Networks;
};

struct TZNFoscamADSL {
  bool IsUsed = false;
  std::string User;
  std::string Password;
};

struct TZNFoscamMailService {
  std::string Sender;
  std::string SMTPServer;
  int32_t SMTPPort = 25;
  bool ReportInternetIPbyMail = false;
  bool NeedAuthentication = false;
  std::string SMTPUser;
  std::string SMTPPassword;
  TZNTLS SMTPTLS = zntlsNone;
  std::vector<std::string> Receivers;
};

struct TZNFoscamFtpService {
  std::string Server;
  int32_t Port = 21;
  std::string User;
  std::string Password;
  std::string UploadFolder;
  TZNFTPMode Mode = ftpmPASV;
  bool UploadImageEnabled = false;
  int32_t UploadInterval = 1;
};

struct TZNFoscamAlarmService {
  static constexpr int32_t SchedulerHours = 24;
  static constexpr int32_t SchedulerDays = 7;
  static constexpr int32_t AreaSize = 10;

  bool MotionDetectEnabled = false;
  int32_t MotionDetectSensitivity = 5;
  bool AlarmInputEnabled = false;
  TZNAlarmLevel AlarmTriggerLevel = znalLow;
  int32_t AlarmTriggerInterval = 0;
  TZNXPicQuality SchedulerSnapPicQuality = znxpqNormal;
  TZNXSaveLocation SchedulerSaveLocation = znxslNotUse;
  TZNAlarmLevel OutputLevel = znalLow;
  bool IOLinkage = false;
  bool SendMail = false;
  bool UploadImageEnabled = false;
  int32_t UploadImageInterval = 1;
  bool Ring = false;
  bool AlarmRecord = false;
  int32_t RecordSecs = 30;
  bool SchedulerEnabled = false;
  // The schedule of hour h (0..23) on the model's day d (1..7, Sunday first) is
  // Scheduler[h][d - 1]: one bit per quarter of the hour (protocol 1), or 1 for the first half,
  // 4 for the second, 5 for both (protocol 1.2).
  std::array<std::array<int32_t, SchedulerDays>, SchedulerHours> Scheduler{};
  // The motion-area grid, cell (x, y) is Area[x][y]: 0 or 1 (-1 for "all", as protocol 1 sets).
  std::array<std::array<int32_t, AreaSize>, AreaSize> Area{};

  bool IsSchedulerSet() const;
};

struct TZNFoscamPTZSettings {
  TZNLedMode LedMode = lmBlink;
  bool AutoLed = false;
  bool CenterOnStart = false;
  int32_t AutoPatrolInterval = 0;
  TZNPatrolType AutoPatrolType = ptBoth;
  int32_t PatrolHoriz = 100;
  int32_t PatrolVert = 100;
  int32_t PatrolRate = 100;
  int32_t PatrolUpRate = 100;
  int32_t PatrolDownRate = 100;
  int32_t PatrolLeftRate = 100;
  int32_t PatrolRightRate = 100;
};

struct TZNFoscamDecoder {
  int32_t Bitrate = 0;  // protocol 1: serial baud rate; protocol 1.2: the stream's bit rate
};

struct TZNFoscamParameters {
  std::string ID;
  std::string Version;
  bool HasAlias = false;
  std::string Alias;  // to be stored through SetAliasFromAPI
  bool UPnPtoMapPort = false;
};

struct TZNFoscamImageSettings {
  TZNVideoResolution VideoResolution = znDefault;
  int32_t Brightness = 128;
  int32_t Contrast = 4;
  int32_t Hue = 50;
  int32_t Saturation = 50;
  int32_t Sharpness = 50;
  TZNVideoMode VideoMode = vm50HZ;
  int32_t Flip = 0;  // bit 0 vertical (flip), bit 1 horizontal (mirror)
};

struct TZNFoscamUser {
  std::string Name;
  std::string Password;
  TZNUserAccess Access = uaNone;
};

struct TZNFoscamUsers {
  int32_t MaxUsers = 0;
  std::vector<TZNFoscamUser> Users;
};


class TZNFoscamAPI_Ver1 {
 public:
  TZNFoscamAPI_Ver1() = delete;

  // "http://" host[":" port unless 0 or 80] "/" CGI ".cgi" ["?" query]. Params is the command's
  // own query, already encoded; the credentials follow as "user=" and "pwd=" ("cam_user=" and
  // "cam_pwd=" for set_pppoe, set_mail and set_ftp) when UserName is not empty.
  static std::string GetCGI(const TZNFoscamTarget& T, const std::string& CGI, const std::string& Params = "");

  // Readers; False (record untouched) for an empty body.
  static bool ParseImageSettings(const std::string& S, TZNFoscamImageSettings& R);
  static bool ParseUsers(const std::string& S, TZNFoscamUsers& R);
  static bool ParseNetwork(const std::string& S, TZNFoscamNetwork& R);
  static bool ParseDateTime(const std::string& S, TZNFoscamDateTime& R);
  static bool ParseWirelessLan(const std::string& S, TZNFoscamWirelessLan& R);
  static bool ParseWirelessLanScanResults(const std::string& S, TZNFoscamWirelessLan& R);
  static bool ParseADSL(const std::string& S, TZNFoscamADSL& R);
  static bool ParseMailService(const std::string& S, TZNFoscamMailService& R);
  static bool ParseFtpService(const std::string& S, TZNFoscamFtpService& R);
  static bool ParseAlarmService(const std::string& S, TZNFoscamAlarmService& R);
  static bool ParsePTZSettings(const std::string& S, TZNFoscamPTZSettings& R);
  static bool ParseDecoder(const std::string& S, TZNFoscamDecoder& R);
  static bool ParseCameraParameters(const std::string& S, TZNFoscamParameters& R);

  // URL builders.
  static std::string SetNetworkURL(const TZNFoscamTarget& T, const TZNFoscamNetwork& R);
  static std::string SetDateTimeURL(const TZNFoscamTarget& T, const TZNFoscamDateTime& R);
  static std::string SetWirelessLanURL(const TZNFoscamTarget& T, const TZNFoscamWirelessLan& R);
  static std::string SetADSLURL(const TZNFoscamTarget& T, const TZNFoscamADSL& R);
  static std::string SetMailServiceURL(const TZNFoscamTarget& T, const TZNFoscamMailService& R);
  static std::string SetFtpServiceURL(const TZNFoscamTarget& T, const TZNFoscamFtpService& R);
  static std::string SetAlarmServiceURL(const TZNFoscamTarget& T, const TZNFoscamAlarmService& R);
  static std::string SetPTZSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R);
  static std::string SetDecoderURL(const TZNFoscamTarget& T, const TZNFoscamDecoder& R);
  // Writes the whole list ("set_users"), leaving out slot SkipIndex (-1: none).
  static std::string UpdateUsersURL(const TZNFoscamTarget& T, const TZNFoscamUsers& R, int32_t SkipIndex);

  // One property; "" when the make has no command for it.
  static std::string SetPropURL(const TZNFoscamTarget& T, TZNCamProperty Prop, const std::string& Value);
  // The request of a method (its CGI with its parameters); "" for methods it lacks. zncm_Flip
  // takes the flip bits in Param.
  static std::string MethodURL(const TZNFoscamTarget& T, TZNCamMethod Method, const std::string& Param);

  static std::string GetMJpegURL(const TZNFoscamTarget& T, TZNVideoResolution Resolution);
  static std::string GetH264URL(const TZNFoscamTarget& T);
  static std::string GetMoveURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement);
  static std::string GetStopURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement);
  static bool GetColorControlPropertyRange(TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                           int32_t& Default, int32_t& Step);

  // Code tables.
  static int32_t ResolutionCode(TZNVideoResolution R);  // -1 for znDefault
  static TZNVideoResolution ResolutionFromCode(int32_t Code);
  static int32_t BaudFromCode(int32_t Code);
  static std::string CodeFromBaud(int32_t Baud);
};

class TZNFoscamAPI_Ver1_2 {
 public:
  TZNFoscamAPI_Ver1_2() = delete;

  // "http://" host "/cgi-bin/CGIProxy.fcgi?cmd=" Cmd Params ["&usr=" user "&pwd=" password];
  // Params starts with "&" and is already encoded. "" for an empty command.
  static std::string GetCGI(const TZNFoscamTarget& T, const std::string& Cmd, const std::string& Params = "");

  // "Main" when the format is not MJPEG and the channel is 1, else "Sub".
  static std::string StreamName(bool VideoFormatIsMJPEG, int32_t CameraChannel);
  // The stream type of a "get...VideoStreamType" reply ("0" when absent).
  static std::string ParseStreamType(const std::string& S);

  // Readers; False (record untouched) for an empty body unless said otherwise.
  // "getUserList": MaxUsers and the names with their access (passwords empty). True even for an
  // empty body (an empty list).
  static bool ParseUserList(const std::string& S, TZNFoscamUsers& R);
  // "getPassword": the password; False for an empty body.
  static bool ParsePassword(const std::string& S, std::string& Password);
  // "getVideoStreamParam" with "getImageSetting" and "getMirrorAndFlipSetting".
  static bool ParseVideoStreamResolution(const std::string& S, const std::string& StreamType,
                                         TZNFoscamImageSettings& R);
  static bool ParseImageSetting(const std::string& S, TZNFoscamImageSettings& R);
  static bool ParseMirrorAndFlip(const std::string& S, TZNFoscamImageSettings& R);
  static bool ParseNetwork(const std::string& S, TZNFoscamNetwork& R);
  static bool ParseDateTime(const std::string& S, TZNFoscamDateTime& R);
  static bool ParseWirelessLan(const std::string& S, TZNFoscamWirelessLan& R);
  static bool ParseWirelessLanScanResults(const std::string& S, TZNFoscamWirelessLan& R);
  static bool ParseMailService(const std::string& S, TZNFoscamMailService& R);
  static bool ParseFtpService(const std::string& S, TZNFoscamFtpService& R);
  // The four alarm replies in request order; False (record untouched) when the last is empty.
  static bool ParseAlarmService(const std::string& LocalRecord, const std::string& Snap, const std::string& IOAlarm,
                                const std::string& MotionDetect, TZNFoscamAlarmService& R);
  static bool ParsePTZSettings(const std::string& S, TZNFoscamPTZSettings& R);
  static bool ParseLedSettings(const std::string& S, TZNFoscamPTZSettings& R);
  static bool ParseDecoder(const std::string& S, const std::string& StreamType, TZNFoscamDecoder& R);
  static bool ParseDecoderAndVideoResolution(const std::string& S, const std::string& StreamType,
                                             TZNFoscamDecoder& D, TZNVideoResolution& Resolution);
  static bool ParseDevInfo(const std::string& S, TZNFoscamParameters& R);
  static bool ParseUPnP(const std::string& S, TZNFoscamParameters& R);

  // URL builders.
  static std::string SetNetworkURL(const TZNFoscamTarget& T, const TZNFoscamNetwork& R);
  // NowPC: the PC's local date and time (year, month 1..12, day, hour, minute, second).
  struct TDateTimeFields {
    int32_t Year = 1970, Mon = 1, Day = 1, Hour = 0, Minute = 0, Sec = 0;
  };
  static std::string SetDateTimeURL(const TZNFoscamTarget& T, const TZNFoscamDateTime& R, const TDateTimeFields& NowPC);
  static std::string SetWirelessLanURL(const TZNFoscamTarget& T, const TZNFoscamWirelessLan& R);
  static std::string SetMailServiceURL(const TZNFoscamTarget& T, const TZNFoscamMailService& R);
  static std::string SetFtpServiceURL(const TZNFoscamTarget& T, const TZNFoscamFtpService& R);
  // URLIndex 0 "setMotionDetectConfig", 1 "setLocalAlarmRecordConfig", 2 "setSnapConfig", else "".
  static std::string SetAlarmServiceURL(const TZNFoscamTarget& T, const TZNFoscamAlarmService& R, int32_t URLIndex);
  static std::string SetDecoderURL(const TZNFoscamTarget& T, const std::string& StreamType, const TZNFoscamDecoder& R);
  static std::string SetPTZSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R);
  static std::string SetLedSettingsURL(const TZNFoscamTarget& T, const TZNFoscamPTZSettings& R);

  // "" for a user without a password: no account is created with an empty password.
  static std::string AddUserURL(const TZNFoscamTarget& T, const TZNFoscamUser& U);
  static std::string DeleteUserURL(const TZNFoscamTarget& T, const std::string& Name);
  static std::string GetPasswordURL(const TZNFoscamTarget& T, const std::string& Name);
  // The requests of a change of one user, in order: none (nothing to send), one rename and
  // password change, or delete followed by add when the access level changes. Ok is False when
  // the change cannot be applied (a changed access level with an empty password). A user that
  // is not yet on the camera (ExistsOnCamera False: its add waited for a password) is added once
  // it has a password.
  static std::vector<std::string> ModifyUserURLs(const TZNFoscamTarget& T, const TZNFoscamUser& Old,
                                                 const TZNFoscamUser& New, bool ExistsOnCamera, bool& Ok);

  // One property; StreamType, Resolution, Bitrate and FrameRate serve the stream properties.
  struct TStreamState {
    std::string StreamType = "0";
    TZNVideoResolution VideoResolution = znDefault;
    int32_t Bitrate = 0;
    int32_t FrameRate = 0;
  };
  static std::string SetPropURL(const TZNFoscamTarget& T, TZNCamProperty Prop, const std::string& Value,
                                const TStreamState& Stream);
  // The request of a method; for zncm_Flip use FlipURLs. "" for methods it lacks.
  static std::string MethodURL(const TZNFoscamTarget& T, TZNCamMethod Method, const std::string& Param);
  // zncm_Flip: "mirrorVideo" (bit 1) then "flipVideo" (bit 0); both "" when Param is no number.
  static void FlipURLs(const TZNFoscamTarget& T, const std::string& Param, std::string& Mirror, std::string& Flip);

  // Stream set-up for GetMJpegURL / GetH264URL.
  static std::string SetVideoStreamParamURL(const TZNFoscamTarget& T, const TStreamState& Stream);
  static std::string SetSubStreamFormatURL(const TZNFoscamTarget& T, bool MJPEG);
  static std::string GetMJStreamURL(const TZNFoscamTarget& T);
  static std::string SnapPictureURL(const TZNFoscamTarget& T);
  // True when a "GetMJStream" probe body is the camera's refusal (begins with "<CGI_Result>").
  static bool IsStreamRefused(const std::string& Body);
  static std::string GetH264URL(const TZNFoscamTarget& T);
  static std::string GetMoveURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement);
  static std::string GetStopURL(const TZNFoscamTarget& T, TZNCamMovementEx Movement);
  static bool GetColorControlPropertyRange(TZNColorControlProperty Prop, int32_t& Min, int32_t& Max,
                                           int32_t& Default, int32_t& Step);

  static std::string ResolutionCode(TZNVideoResolution R);  // "" for znDefault
  static TZNVideoResolution ResolutionFromCode(int32_t Code);
  static TZNVideoResolution ResolutionFromIndex(int32_t Index);
};
