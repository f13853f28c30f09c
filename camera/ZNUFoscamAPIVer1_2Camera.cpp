// The Foscam protocol 1.2 interface as the dispatcher serves it: the routines of TZNCamAPIInterface
// built on the protocol's text routines, reading and writing the camera's settings model.

#include <array>

#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUFoscamAPIModel.h"
#include "camera/ZNUIPCamAPI.h"

using namespace znfoscam;

namespace {

using F2 = TZNFoscamAPI_Ver1_2;

std::string CGI(IZNCamera* C, const std::string& Cmd, const std::string& Params = "") {
  return F2::GetCGI(Target(C), Cmd, Params);
}

TZNCameraParameters* P(IZNCamera* C) { return C->GetParameters(); }

// The camera's stream ("Main" or "Sub") and its type, read from the camera.
std::string StreamName(IZNCamera* C) { return F2::StreamName(VideoFormat(C) == znvfMJPEG, C->GetCameraChannel()); }
std::string StreamType(const TCall& Call, const std::string& Name) {
  return F2::ParseStreamType(Call.Get(CGI(Call.Camera, "get" + Name + "VideoStreamType")));
}

// What the stream commands carry besides the value they set (the model is read on the main
// thread: the dispatcher's callers are there).
F2::TStreamState Stream(IZNCamera* C, const std::string& Type) {
  F2::TStreamState s;
  s.StreamType = Type;
  s.VideoResolution = VideoResolution(C);
  s.Bitrate = P(C)->GetDecoder()->GetBitrate();
  s.FrameRate = FramePerSecInt(C);
  return s;
}

// ---- Readings: requests through Call; each gives the step that stores its replies, or an empty
// step when the deciding reply did not come ------------------------------------------------------

TStoreStep ReadUsers(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  // Every password is asked for before anything is stored: the storing locks the commands, and a
  // request made while they are locked would be refused. The first user (the camera's own login)
  // is not asked.
  TZNFoscamUsers users;
  F2::ParseUserList(Call.Get(CGI(C, "getUserList")), users);
  for (std::size_t i = 1; i < users.Users.size(); ++i)
    F2::ParsePassword(Call.Get(F2::GetPasswordURL(Target(C), users.Users[i].Name)), users.Users[i].Password);
  return [C, users] {
    UsersToCamera(users, C);
    return true;
  };
}

TStoreStep ReadImageSettings(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string type = StreamType(Call, StreamName(C));
  if (Call.Aborted()) return {};
  const std::string stream = Call.Get(CGI(C, "getVideoStreamParam"));
  if (stream.empty() || Call.Aborted()) return {};
  const std::string image = Call.Get(CGI(C, "getImageSetting"));
  const std::string flip = Call.Aborted() ? std::string() : Call.Get(CGI(C, "getMirrorAndFlipSetting"));
  return [C, type, stream, image, flip] {
    // Only what the replies gave is stored.
    TZNFoscamImageSettings r;
    if (!F2::ParseVideoStreamResolution(stream, type, r)) return false;
    const bool values = F2::ParseImageSetting(image, r);
    const bool flipped = F2::ParseMirrorAndFlip(flip, r);
    if (IZNVendorCamera* v = VendorCamera(C)) {
      v->DoSetVideoResolution(r.VideoResolution);
      if (values) {
        v->DoSetBrightness(r.Brightness);
        v->DoSetContrast(r.Contrast);
        v->DoSetHue(r.Hue);
        v->DoSetSaturation(r.Saturation);
        v->DoSetSharpness(r.Sharpness);
        v->DoSetVideoMode(r.VideoMode);
      }
      if (flipped) v->DoSetFlip(r.Flip);
    }
    return true;
  };
}

// One command without parameters whose reply one of the protocol's readers takes.
template <class TModel, class TParse>
TStoreStep ReadOne(const TCall& Call, const char* Cmd, TModel* (TZNCameraParameters::*Group)() const, TParse Parser) {
  const std::string body = Call.Get(CGI(Call.Camera, Cmd));
  if (body.empty()) return {};
  return GroupStep(Call.Camera, Group, [body, Parser](auto& R) { return Parser(body, R); });
}
TStoreStep ReadNetwork(const TCall& Call) {
  return ReadOne(Call, "getIPInfo", &TZNCameraParameters::GetNetwork, &F2::ParseNetwork);
}
TStoreStep ReadDateTime(const TCall& Call) {
  return ReadOne(Call, "getSystemTime", &TZNCameraParameters::GetDateTimeParameter, &F2::ParseDateTime);
}
TStoreStep ReadWirelessLan(const TCall& Call) {
  return ReadOne(Call, "getWifiConfig", &TZNCameraParameters::GetWirelessLan, &F2::ParseWirelessLan);
}
TStoreStep ReadMail(const TCall& Call) {
  return ReadOne(Call, "getSMTPConfig", &TZNCameraParameters::GetMailService, &F2::ParseMailService);
}
TStoreStep ReadFtp(const TCall& Call) {
  return ReadOne(Call, "getFtpConfig", &TZNCameraParameters::GetFtpService, &F2::ParseFtpService);
}

TStoreStep ReadAlarm(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  std::array<std::string, 4> replies;
  const char* const cmds[4] = {"getLocalAlarmRecordConfig", "getSnapConfig", "getIOAlarmConfig",
                               "getMotionDetectConfig"};
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && Call.Aborted()) return {};
    replies[i] = Call.Get(CGI(C, cmds[i]));
  }
  if (replies[3].empty()) return {};
  return GroupStep(C, &TZNCameraParameters::GetAlarmService, [replies](TZNFoscamAlarmService& R) {
    return F2::ParseAlarmService(replies[0], replies[1], replies[2], replies[3], R);
  });
}

TStoreStep ReadPTZ(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string body = Call.Get(CGI(C, "getPTZSpeed"));
  if (body.empty()) return {};
  return [C, body] {
    TZNPTZSettings* m = P(C)->GetPTZSettings();
    TZNFoscamPTZSettings r = FromModel(m);
    if (!F2::ParsePTZSettings(body, r)) return false;
    MovementToModel(r, m);
    return true;
  };
}

TStoreStep ReadLed(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string body = Call.Get(CGI(C, "getInfraLedConfig"));
  if (body.empty()) return {};
  return [C, body] {
    TZNPTZSettings* m = P(C)->GetPTZSettings();
    TZNFoscamPTZSettings r = FromModel(m);
    if (!F2::ParseLedSettings(body, r)) return false;
    LedToModel(r, m);
    return true;
  };
}

TStoreStep ReadDecoder(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string type = StreamType(Call, StreamName(C));
  if (Call.Aborted()) return {};
  const std::string body = Call.Get(CGI(C, "getVideoStreamParam"));
  if (body.empty()) return {};
  return GroupStep(C, &TZNCameraParameters::GetDecoder,
                   [body, type](TZNFoscamDecoder& R) { return F2::ParseDecoder(body, type, R); });
}

// The bit rate with the resolution (for the preparation).
TStoreStep ReadDecoderAndVideoResolution(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string type = StreamType(Call, StreamName(C));
  if (Call.Aborted()) return {};
  const std::string body = Call.Get(CGI(C, "getVideoStreamParam"));
  if (body.empty()) return {};
  return [C, body, type] {
    TZNDecoder* m = P(C)->GetDecoder();
    TZNFoscamDecoder r = FromModel(m);
    TZNVideoResolution resolution = VideoResolution(C);
    if (!F2::ParseDecoderAndVideoResolution(body, type, r, resolution)) return false;
    ToModel(r, m);
    if (IZNVendorCamera* v = VendorCamera(C)) v->DoSetVideoResolution(resolution);
    return true;
  };
}

TStoreStep ReadParameters(const TCall& Call) {
  IZNCamera* C = Call.Camera;
  const std::string dev = Call.Get(CGI(C, "getDevInfo"));
  if (dev.empty() || Call.Aborted()) return {};
  const std::string upnp = Call.Get(CGI(C, "getUPnPConfig"));
  return [C, dev, upnp] {
    TZNFoscamParameters r = FromModel(P(C));
    if (!F2::ParseDevInfo(dev, r)) return false;
    F2::ParseUPnP(upnp, r);
    ToModel(r, P(C));
    return true;
  };
}

using TRead = TStoreStep (*)(const TCall&);

template <TRead Read>
bool Getter(IZNCamera* C, bool& Aborted) {
  Aborted = false;
  const TStoreStep step = Read(TCall{C});
  return step && StoreOnMainThread(C, {step});
}

TZNCamAPIGetFunction GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return &Getter<&ReadDateTime>;
    case zncpNetwork: return &Getter<&ReadNetwork>;
    case zncpWirelessLan: return &Getter<&ReadWirelessLan>;
    case zncpMailService: return &Getter<&ReadMail>;
    case zncpFtpService: return &Getter<&ReadFtp>;
    case zncpAlarmService: return &Getter<&ReadAlarm>;
    case zncpDecoder: return &Getter<&ReadDecoder>;
    case zncpPTZSettings: return &Getter<&ReadPTZ>;
    case zncpPTZSettingsLed: return &Getter<&ReadLed>;
    case zncpParameters: return &Getter<&ReadParameters>;
    case zncpImageSettings: return &Getter<&ReadImageSettings>;
    case zncpUsers: return &Getter<&ReadUsers>;
    default: return nullptr;
  }
}

// ---- URL builders -------------------------------------------------------------------------

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(int64_t Days, int32_t& Y, int32_t& M, int32_t& D) {
  Days += 719468;
  const int64_t era = (Days >= 0 ? Days : Days - 146096) / 146097;
  const int64_t doe = Days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  D = int32_t(doy - (153 * mp + 2) / 5 + 1);
  M = int32_t(mp < 10 ? mp + 3 : mp - 9);
  Y = int32_t(yoe + era * 400 + (M <= 2));
}

// The clock the camera is set to: the camera's own as the model holds it (so that writing the
// other clock settings keeps it), or the PC's when the model says so or holds no clock of the
// camera (it was never read).
F2::TDateTimeFields ClockFields(const TZNFoscamDateTime& R) {
  const int64_t sec = R.SyncWithPC || !R.HasNowCam ? R.NowPCSec : R.NowCamSec;
  const int64_t days = sec >= 0 ? sec / 86400 : (sec - 86399) / 86400;
  const int64_t rest = sec - days * 86400;
  F2::TDateTimeFields f;
  CivilFromDays(days, f.Year, f.Mon, f.Day);
  f.Hour = int32_t(rest / 3600);
  f.Minute = int32_t(rest / 60 % 60);
  f.Sec = int32_t(rest % 60);
  return f;
}

std::string SetDateTimeURL(IZNCamera* C, int32_t I) {
  if (I != 0) return {};
  const TZNFoscamDateTime r = FromModel(P(C)->GetDateTimeParameter());
  return F2::SetDateTimeURL(Target(C), r, ClockFields(r));
}

std::string SetDecoderURL(IZNCamera* C, int32_t I) {
  if (I != 0) return {};
  const TCall call{C};
  const std::string type = StreamType(call, StreamName(C));
  if (call.Aborted()) return {};
  return F2::SetDecoderURL(Target(C), type, FromModel(P(C)->GetDecoder()));
}

// Every group but the alarm is written by one request: later indexes give "".
TZNCamAPIURLFunction GetSetURLFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return &SetDateTimeURL;
    case zncpNetwork:
      return &OneRequestURL<&TZNCameraParameters::GetNetwork, &F2::SetNetworkURL>;
    case zncpWirelessLan:
      return &OneRequestURL<&TZNCameraParameters::GetWirelessLan, &F2::SetWirelessLanURL>;
    case zncpMailService:
      return &OneRequestURL<&TZNCameraParameters::GetMailService, &F2::SetMailServiceURL>;
    case zncpFtpService:
      return &OneRequestURL<&TZNCameraParameters::GetFtpService, &F2::SetFtpServiceURL>;
    case zncpAlarmService:
      return +[](IZNCamera* C, int32_t I) {
        return F2::SetAlarmServiceURL(Target(C), FromModel(P(C)->GetAlarmService()), I);
      };
    case zncpDecoder: return &SetDecoderURL;
    case zncpPTZSettings:
      return &OneRequestURL<&TZNCameraParameters::GetPTZSettings, &F2::SetPTZSettingsURL>;
    case zncpPTZSettingsLed:
      return &OneRequestURL<&TZNCameraParameters::GetPTZSettings, &F2::SetLedSettingsURL>;
    default: return nullptr;
  }
}

// ---- Sets ---------------------------------------------------------------------------------

TZNCamProperties GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpNone: return {zncp_Switch, zncp_Bitrate, zncp_FrameRate, zncp_SubVideoFormat, zncp_Parameters};
    case zncpDateTimeParameter: return PropertyRange(zncp_DateTimeParameter, zncp_dtpNTPServer);
    case zncpNetwork: return PropertyRange(zncp_Network, zncp_netHttpPort);
    case zncpWirelessLan: return PropertyRange(zncp_WirelessLan, zncp_wlKeyBits) - zncp_wlNetworkType;
    case zncpMailService: return PropertyRange(zncp_MailService, zncp_msSMTPPassword);
    case zncpFtpService: return PropertyRange(zncp_FtpService, zncp_fsMode);
    case zncpAlarmService: return PropertyRange(zncp_AlarmService, zncp_asSchedulerEnabled) - zncp_asIOLinkage -
                                  zncp_asOutputLevel - zncp_asSendMail;
    case zncpDecoder: return {zncp_Decoder, zncp_dBaudrate};
    case zncpPTZSettings:
    case zncpPTZSettingsLed:
      return {zncp_PTZSettings,        zncp_ptzsAutoLed,          zncp_ptzsPatrolRate,    zncp_ptzsPatrolUpRate,
              zncp_ptzsPatrolDownRate, zncp_ptzsPatrolLeftRate, zncp_ptzsPatrolRightRate};
    case zncpParameters: return {zncp_dmID, zncp_dmVersion, zncp_dmAlias, zncp_dmUPnPtoMapPort};
    case zncpImageSettings:
      return {zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution, zncp_Brightness,
              zncp_Contrast,         zncp_Saturation,     zncp_Sharpness};
    case zncpUsers: return {zncp_Users};
    default: return {};
  }
}

TZNCamMethods GetAvailableMethods(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpNone: return {zncm_Move, zncm_LedOn, zncm_LedOff};
    case zncpDateTimeParameter: return {znul_dtpGetTimeZoneStr};
    case zncpWirelessLan: return {zncm_wlScan, zncm_wlScanResults};
    case zncpParameters:
      return {zncm_dmUpgradeDeviceFirmware, zncm_dmBackup, zncm_dmRestoreFactorySettings, zncm_dmRebootDevice,
              zncm_dmLog};
    case zncpImageSettings: return {zncm_Flip, zncm_ResetImageSettings};
    default: return {};
  }
}

// ---- Methods, properties, streams ---------------------------------------------------------

bool CallMethod(IZNCamera* C, TZNCamMethod Method, const std::string& Param, std::string& Res) {
  if (Method == zncm_Flip) {
    // Mirror, then flip when the mirror was taken; one command, so that it also runs when the
    // caller does not wait for it. The image settings are read back at its end.
    std::string mirror, flip;
    F2::FlipURLs(Target(C), Param, mirror, flip);
    if (mirror.empty()) return false;
    return C->MultiExecute2(mirror, flip, zncmdFlipHorizontallyFlipVertically,
                            [C](vcl::TObject* Sender) { C->ThreadDoneVideoProperty(Sender); });
  }
  const std::string url = F2::MethodURL(Target(C), Method, Param);
  if (url.empty()) return false;
  const std::string body = TCall{C}.Get(url);
  if (body.empty()) return false;
  if (Method == zncm_dmLog) Res = body;
  if (Method == zncm_wlScanResults)
    return StoreOnMainThread(C, {GroupStep(C, &TZNCameraParameters::GetWirelessLan, [body](TZNFoscamWirelessLan& R) {
                               return F2::ParseWirelessLanScanResults(body, R);
                             })});
  return true;
}

std::string SetPropURL(IZNCamera* C, TZNCamProperty Prop, const std::string& Value) {
  std::string type = "0";
  if (Prop == zncp_VideoResolution || Prop == zncp_Bitrate) {
    const TCall call{C};
    type = StreamType(call, StreamName(C));
    if (call.Aborted()) return {};
  }
  return F2::SetPropURL(Target(C), Prop, Value, Stream(C, type));
}

// Sets the sub stream up as Motion-JPEG and gives its address; a camera that refuses that stream
// is asked for single pictures instead.
std::string GetMJpegURL(IZNCamera* C) {
  const TZNFoscamTarget t = Target(C);
  const TCall call{C};
  const std::string type = StreamType(call, "Sub");
  C->MultiExecuteVideoProperty(F2::SetVideoStreamParamURL(t, Stream(C, type)), zncmdVideoResolution);
  call.Get(F2::SetSubStreamFormatURL(t, true), true);
  const std::string probe = call.Get(F2::GetMJStreamURL(t), true, 100);
  return F2::IsStreamRefused(probe) ? F2::SnapPictureURL(t) : F2::GetMJStreamURL(t);
}

std::string GetH264URL(IZNCamera* C) {
  const TZNFoscamTarget t = Target(C);
  const TCall call{C};
  const std::string type = StreamType(call, t.CameraChannel == 1 ? "Main" : "Sub");
  C->MultiExecuteVideoProperty(F2::SetVideoStreamParamURL(t, Stream(C, type)), zncmdVideoResolution);
  const std::string url = F2::GetH264URL(t);
  if (t.CameraChannel != 1) call.Get(F2::SetSubStreamFormatURL(t, false));
  return url;
}

// ---- Users: one at a time -----------------------------------------------------------------

bool AddUser(IZNCamera* C, int32_t Index) {
  TZNFoscamUser old, now;
  bool pending = false;
  if (!UserAt(C, Index, old, now, pending)) return false;
  // No account is created without a password (the builder gives no URL then).
  return TCall{C}.Send(F2::AddUserURL(Target(C), now));
}

bool DeleteUser(IZNCamera* C, int32_t Index) {
  TZNFoscamUser old, now;
  bool pending = false;
  if (!UserAt(C, Index, old, now, pending) || pending) return false;
  return TCall{C}.Send(F2::DeleteUserURL(Target(C), old.Name));
}

// The requests of the change in order, each only when the one before was taken; nothing to send
// is success, a change the camera cannot take (a new access level without a password) is not.
bool ModifyUser(IZNCamera* C, int32_t Index) {
  TZNFoscamUser old, now;
  bool pending = false;
  if (!UserAt(C, Index, old, now, pending)) return false;
  bool ok = true;
  const std::vector<std::string> urls = F2::ModifyUserURLs(Target(C), old, now, !pending, ok);
  if (!ok) return false;
  const TCall call{C};
  for (const std::string& url : urls)
    if (!call.Send(url)) return false;
  return true;
}

// ---- Preparation --------------------------------------------------------------------------

// Every reading in its order, each only while not aborted; the replies are stored together at the
// end.
bool Prepare(IZNCamera* C, std::atomic<bool>& Aborted) {
  const TCall call{C, &Aborted};
  if (call.Aborted()) return false;
  std::vector<TStoreStep> steps{ReadParameters(call)};
  const bool answered = static_cast<bool>(steps[0]);
  for (TRead read : {&ReadDecoderAndVideoResolution, &ReadImageSettings}) {
    if (call.Aborted()) break;
    steps.push_back(read(call));
  }
  if (!call.Aborted()) {
    steps.push_back([C] {
      P(C)->GetADSL()->Init(false, "", "");
      return true;
    });
  }
  for (TRead read : {&ReadUsers, &ReadNetwork, &ReadDateTime, &ReadWirelessLan, &ReadFtp, &ReadMail, &ReadAlarm,
                     &ReadLed, &ReadPTZ}) {
    if (call.Aborted()) break;
    steps.push_back(read(call));
  }
  StoreOnMainThread(C, steps);
  return !call.Aborted() && answered;
}

}  // namespace

// The Foscam protocol 1.2 interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNFoscamVer1_2API = {
    .GetAvailableProperties = &GetAvailableProperties,
    .GetAvailableMethods = &GetAvailableMethods,
    .GetGetFunc = &GetGetFunc,
    .GetSetURLFunc = &GetSetURLFunc,
    .CallMethod = &CallMethod,
    .SetPropURL = &SetPropURL,
    .GetMJpegURL = &GetMJpegURL,
    .GetH264URL = &GetH264URL,
    .GetColorControlPropertyRange = &TForward<F2>::GetColorControlPropertyRange,
    .GetMoveURLs = &TForward<F2>::GetMoveURLs,
    .GetStopURL = &TForward<F2>::GetStopURL,
    .AddUser = &AddUser,
    .DeleteUser = &DeleteUser,
    .ModifyUser = &ModifyUser,
    .Prepare = &Prepare,
};
