// The Foscam protocol 1 interface as the dispatcher serves it: the routines of TZNCamAPIInterface
// built on the protocol's text routines, reading and writing the camera's settings model.

#include "camera/ZNUFoscamAPI.h"
#include "camera/ZNUFoscamAPIModel.h"
#include "camera/ZNUFoscamAPIPrivate.h"
#include "camera/ZNUIPCamAPI.h"

using namespace znfoscam;

namespace {

using F1 = TZNFoscamAPI_Ver1;

// Binds a request to one camera: Target(C) supplies host, port and login, so callers give only the
// CGI name and any extra parameters.
std::string CGI(IZNCamera* C, const std::string& Name, const std::string& Params = "") {
  return F1::GetCGI(Target(C), Name, Params);
}

// ---- Storing replies ----------------------------------------------------------------------

// Each makes the step that stores a reply (the reply is kept until the step runs).
using TStep = TStoreStep (*)(IZNCamera*, const std::string&);

// The step holds its own copy of the body but only the pointer to the camera, so the camera must
// still exist when the step runs. False means that the reply could not be parsed; no setter has
// been called by then.
TStoreStep ImageStep(IZNCamera* C, const std::string& Body) {
  return [C, Body] {
    TZNFoscamImageSettings r;
    if (!F1::ParseImageSettings(Body, r)) return false;
    // Without a vendor interface the step still reports success: the reply was readable, there is
    // just nowhere to put it.
    if (IZNVendorCamera* v = VendorCamera(C)) {
      // Quality, focus type and focus distance are constants, not parts of the reply, so each
      // stored image reply sets them to these values again.
      v->DoSetQuality(qtStandard);
      v->DoSetFocusType(zncfFocusAuto);
      v->DoSetFocusDistance(1);
      v->DoSetVideoResolution(r.VideoResolution);
      v->DoSetBrightness(r.Brightness);
      v->DoSetContrast(r.Contrast);
      v->DoSetVideoMode(r.VideoMode);
      v->DoSetFlip(r.Flip);
    }
    return true;
  };
}

TStoreStep UsersStep(IZNCamera* C, const std::string& Body) {
  return [C, Body] {
    // Unlike the pan/tilt step below, this starts from an empty list instead of the model, so the
    // parsed reply alone decides what UsersToCamera receives.
    TZNFoscamUsers r;
    if (!F1::ParseUsers(Body, r)) return false;
    UsersToCamera(r, C);
    return true;
  };
}

TStoreStep PTZStep(IZNCamera* C, const std::string& Body) {
  return [C, Body] {
    // The model is looked up when the step runs, not when it is made, so r starts from the values
    // current at that moment.
    TZNPTZSettings* m = C->GetParameters()->GetPTZSettings();
    // Seeding from the model matters because r is written back afterwards: a field that the parser
    // leaves alone keeps its value instead of falling to a default.
    TZNFoscamPTZSettings r = FromModel(m);
    if (!F1::ParsePTZSettings(Body, r)) return false;
    MovementToModel(r, m);
    LedToModel(r, m);
    return true;
  };
}

TStoreStep ParametersStep(IZNCamera* C, const std::string& Body) {
  return [C, Body] {
    TZNCameraParameters* m = C->GetParameters();
    // Seeded from the model for the same reason as in PTZStep. A failed parse returns before
    // ToModel, so the model then stays as it was.
    TZNFoscamParameters r = FromModel(m);
    if (!F1::ParseCameraParameters(Body, r)) return false;
    ToModel(r, m);
    return true;
  };
}

// A group of "get_params" (or of the scan results) read by one of the protocol's readers.
template <auto Group, auto Parser>
TStoreStep Step(IZNCamera* C, const std::string& Body) {
  // Group and Parser are template arguments, not captured values, so each instantiation is a plain
  // function that fits TStep. The type of R follows from the group, and Body is captured by copy
  // because the caller's string may be gone when the step runs.
  return GroupStep(C, Group, [Body](auto& R) { return Parser(Body, R); });
}
constexpr TStep NetworkStep = &Step<&TZNCameraParameters::GetNetwork, &F1::ParseNetwork>;
constexpr TStep DateTimeStep = &Step<&TZNCameraParameters::GetDateTimeParameter, &F1::ParseDateTime>;
constexpr TStep WirelessLanStep = &Step<&TZNCameraParameters::GetWirelessLan, &F1::ParseWirelessLan>;
// Scan results go into the same model group as WirelessLanStep, only through another parser.
constexpr TStep ScanResultsStep = &Step<&TZNCameraParameters::GetWirelessLan, &F1::ParseWirelessLanScanResults>;
constexpr TStep ADSLStep = &Step<&TZNCameraParameters::GetADSL, &F1::ParseADSL>;
constexpr TStep MailStep = &Step<&TZNCameraParameters::GetMailService, &F1::ParseMailService>;
constexpr TStep FtpStep = &Step<&TZNCameraParameters::GetFtpService, &F1::ParseFtpService>;
constexpr TStep AlarmStep = &Step<&TZNCameraParameters::GetAlarmService, &F1::ParseAlarmService>;
constexpr TStep DecoderStep = &Step<&TZNCameraParameters::GetDecoder, &F1::ParseDecoder>;

// One CGI without parameters whose reply, when not empty, is stored.
bool GetOne(IZNCamera* C, bool& Aborted, const char* Name, TStep Step) {
  // The flag is cleared here and not set by this function, so a false result stands for an empty
  // reply or a failed store, not for an abort.
  Aborted = false;
  const std::string body = TCall{C}.Get(CGI(C, Name));
  return !body.empty() && StoreOnMainThread(C, {Step(C, body)});
}

// ---- Getters and URL builders -------------------------------------------------------------

TZNCamAPIGetFunction GetGetFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  // Each lambda has no captures, so the unary plus can turn it into a plain function pointer.
  // Groups that share "get_params" each fetch the whole reply and keep only their own part;
  // Prepare instead feeds one reply to several steps.
  switch (Group) {
    case zncpDateTimeParameter: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", DateTimeStep); };
    case zncpNetwork: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", NetworkStep); };
    case zncpWirelessLan: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", WirelessLanStep); };
    case zncpADSL: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", ADSLStep); };
    case zncpMailService: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", MailStep); };
    case zncpFtpService: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", FtpStep); };
    case zncpAlarmService: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", AlarmStep); };
    case zncpDecoder: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", DecoderStep); };
    // PTZStep stores the movement and the LED settings from one reply; zncpPTZSettingsLed has no
    // getter of its own and gives nullptr.
    case zncpPTZSettings: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_misc", &PTZStep); };
    case zncpParameters: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", &ParametersStep); };
    case zncpImageSettings:
      return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_camera_params", &ImageStep); };
    case zncpUsers: return +[](IZNCamera* C, bool& A) { return GetOne(C, A, "get_params", &UsersStep); };
    default: return nullptr;
  }
}

// Every group of this protocol is written by one request: later indexes give "".
TZNCamAPIURLFunction GetSetURLFunc(IZNCamera*, TZNCamPropertyGroup Group) {
  // Each case pairs a model getter with the builder that takes that group's settings, and the two
  // must be changed together. The user list is absent because UpdateUsers writes it.
  switch (Group) {
    case zncpDateTimeParameter:
      return &OneRequestURL<&TZNCameraParameters::GetDateTimeParameter, &F1::SetDateTimeURL>;
    case zncpNetwork:
      return &OneRequestURL<&TZNCameraParameters::GetNetwork, &F1::SetNetworkURL>;
    case zncpWirelessLan:
      return &OneRequestURL<&TZNCameraParameters::GetWirelessLan, &F1::SetWirelessLanURL>;
    case zncpADSL:
      return &OneRequestURL<&TZNCameraParameters::GetADSL, &F1::SetADSLURL>;
    case zncpMailService:
      return &OneRequestURL<&TZNCameraParameters::GetMailService, &F1::SetMailServiceURL>;
    case zncpFtpService:
      return &OneRequestURL<&TZNCameraParameters::GetFtpService, &F1::SetFtpServiceURL>;
    case zncpAlarmService:
      return &OneRequestURL<&TZNCameraParameters::GetAlarmService, &F1::SetAlarmServiceURL>;
    case zncpDecoder:
      return &OneRequestURL<&TZNCameraParameters::GetDecoder, &F1::SetDecoderURL>;
    // Both groups use the same model object and builder, so saving either one sends the same
    // request.
    case zncpPTZSettings:
    case zncpPTZSettingsLed:
      return &OneRequestURL<&TZNCameraParameters::GetPTZSettings, &F1::SetPTZSettingsURL>;
    default: return nullptr;
  }
}

// ---- Sets ---------------------------------------------------------------------------------

TZNCamProperties GetAvailableProperties(IZNCamera*, TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpNone: return {zncp_Switch, zncp_Parameters};
    // PropertyRange gets only the two ends, so the set depends on the order in which the
    // properties are declared: one inserted between the ends joins the set.
    case zncpDateTimeParameter: return PropertyRange(zncp_DateTimeParameter, zncp_dtpNTPServer);
    case zncpNetwork: return PropertyRange(zncp_Network, zncp_netHttpPort);
    case zncpWirelessLan: return PropertyRange(zncp_WirelessLan, zncp_wlKeyBits);
    case zncpADSL: return PropertyRange(zncp_ADSL, zncp_adslPassword);
    // The range begins at zncp_msSender, so the property of the group itself has to be added
    // separately.
    case zncpMailService: return PropertyRange(zncp_msSender, zncp_msSMTPPassword) + zncp_MailService;
    case zncpFtpService: return PropertyRange(zncp_FtpService, zncp_fsUploadInterval);
    case zncpAlarmService:
      return {zncp_AlarmService,          zncp_asMotionDetectEnabled, zncp_asMotionDetectSensitivity,
              zncp_asAlarmInputEnabled,   zncp_asAlarmTriggerLevel,   zncp_asIOLinkage,
              zncp_asOutputLevel,         zncp_asSendMail,            zncp_asUploadImageEnabled,
              zncp_asUploadImageInterval, zncp_asSchedulerEnabled};
    case zncpDecoder: return {zncp_Decoder, zncp_dBaudrate};
    case zncpPTZSettings:
    case zncpPTZSettingsLed: return PropertyRange(zncp_PTZSettings, zncp_ptzsPatrolRightRate) - zncp_ptzsAutoLed;
    case zncpParameters: return {zncp_dmID, zncp_dmVersion, zncp_dmAlias, zncp_dmUPnPtoMapPort};
    case zncpImageSettings:
      return {zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution,
              zncp_VideoMode,        zncp_Brightness,     zncp_Contrast};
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
    case zncpImageSettings: return {zncm_Flip};
    default: return {};
  }
}

// ---- Methods, properties, streams ---------------------------------------------------------

bool CallMethod(IZNCamera* C, TZNCamMethod Method, const std::string& Param, std::string& Res) {
  // The URL doubles as the test for support: an empty one makes the call fail before anything is
  // sent.
  const std::string url = F1::MethodURL(Target(C), Method, Param);
  if (url.empty()) return false;
  if (Method == zncm_Flip) {
    int64_t bits = 0;
    // The number serves only as a check, since the URL has already been built from Param: "3"
    // passes, "abc" gives false.
    if (!ParseInt64(Param, bits)) return false;  // flip bits are a number
    return C->MultiExecuteVideoProperty(url, zncmdFlipHorizontallyFlipVertically);
  }
  const std::string body = TCall{C}.Get(url);
  // An empty reply counts as failure even for commands whose reply text is not used.
  if (body.empty()) return false;
  // Only the log hands its text to the caller; for other methods Res keeps what it held before.
  if (Method == zncm_dmLog) Res = body;
  // Here success needs more than a reply: the scanned networks must also have been stored.
  if (Method == zncm_wlScanResults) return StoreOnMainThread(C, {ScanResultsStep(C, body)});
  return true;
}

std::string SetPropURL(IZNCamera* C, TZNCamProperty Prop, const std::string& Value) {
  return F1::SetPropURL(Target(C), Prop, Value);
}

std::string GetMJpegURL(IZNCamera* C) { return F1::GetMJpegURL(Target(C), VideoResolution(C)); }

std::string GetH264URL(IZNCamera* C) { return F1::GetH264URL(Target(C)); }

// The whole list in one request; a user whose account waits for a password is not written.
bool UpdateUsers(IZNCamera* C, int32_t SkipIndex) {
  // Starts as -1, which is no valid index. UsersFromCamera can replace it, and UpdateUsersURL
  // receives it beside the list.
  int32_t skip = -1;
  const TZNFoscamUsers users = UsersFromCamera(C, SkipIndex, skip);
  return TCall{C}.Send(F1::UpdateUsersURL(Target(C), users, skip));
}

// ---- Preparation --------------------------------------------------------------------------

// The image settings, then one "get_params" reply for every group it holds, then the pan/tilt
// settings; each request only while not aborted. The replies are stored together at the end.
bool Prepare(IZNCamera* C, std::atomic<bool>& Aborted) {
  // The helper keeps the address of the flag, so an abort set while one request runs is noticed
  // before the next one starts.
  const TCall call{C, &Aborted};
  std::vector<TStoreStep> steps;
  // Declared outside the blocks because the result at the end depends on it.
  std::string params;
  if (!call.Aborted()) {
    const std::string image = call.Get(CGI(C, "get_camera_params"));
    if (!image.empty()) steps.push_back(ImageStep(C, image));
  }
  if (!call.Aborted()) {
    params = call.Get(CGI(C, "get_params"));
    if (!params.empty()) {
      // With all three replies present twelve steps are queued: one for the image, these ten, and
      // one for pan/tilt.
      for (TStep step : {&ParametersStep, &UsersStep, NetworkStep, DateTimeStep, WirelessLanStep, ADSLStep,
                         MailStep, FtpStep, AlarmStep, DecoderStep})
        steps.push_back(step(C, params));
    }
  }
  if (!call.Aborted()) {
    const std::string misc = call.Get(CGI(C, "get_misc"));
    if (!misc.empty()) steps.push_back(PTZStep(C, misc));
  }
  // Also reached after an abort: replies that arrived before it are still stored, although the
  // result is then false.
  if (!steps.empty()) StoreOnMainThread(C, steps);
  // Only "get_params" decides on success; a missing image or "get_misc" reply leaves the result
  // true.
  return !call.Aborted() && !params.empty();
}

}  // namespace

// The Foscam protocol 1 interface as the dispatcher takes it (listed in ZNUIPCamAPIMakes.cpp).
const TZNCamAPIInterface kZNFoscamVer1API = {
    .GetAvailableProperties = &GetAvailableProperties,
    .GetAvailableMethods = &GetAvailableMethods,
    .GetGetFunc = &GetGetFunc,
    .GetSetURLFunc = &GetSetURLFunc,
    .CallMethod = &CallMethod,
    .SetPropURL = &SetPropURL,
    .GetMJpegURL = &GetMJpegURL,
    .GetH264URL = &GetH264URL,
    .GetColorControlPropertyRange = &TForward<F1>::GetColorControlPropertyRange,
    .GetMoveURLs = &TForward<F1>::GetMoveURLs,
    .GetStopURL = &TForward<F1>::GetStopURL,
    .UpdateUsers = &UpdateUsers,
    .Prepare = &Prepare,
};
