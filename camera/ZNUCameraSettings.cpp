// The settings model: the bases, the root, and the user, network and clock settings.

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "platform/vcl/SysUtils.h"

namespace {
// The most requests one group write may take (a vendor that never ends its list is cut here).
constexpr int32_t kMaxGroupRequests = 32;
}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNBaseProperty

IZNCamera* TZNBaseProperty::GetCamera() const {
  // The parent is either the camera itself, as for the root, or the root, as for a group, which
  // then asks its own parent. With any other parent or none there is no camera, and callers have
  // to cope with nullptr.
  if (FParent == nullptr) return nullptr;
  if (auto* camera = dynamic_cast<IZNCamera*>(FParent)) return camera;
  if (auto* root = dynamic_cast<TZNCameraParameters*>(FParent)) return root->GetCamera();
  return nullptr;
}

bool TZNBaseProperty::ApplyProperties() { return DoApplyProperties(GetIPCamPropertyGroup()); }

// Returns true once at least one request was handed to the camera, which does not mean that the
// camera accepted it.
bool TZNBaseProperty::DoApplyProperties(TZNCamPropertyGroup Group) {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr) return false;
  const bool ip = camera->GetDeviceType() == zndtIPCamera;
  // With the commands locked nothing is sent, and EndApplyProperties is not called either.
  if (ip && camera->AreCommandsLocked()) return false;
  bool handed = false;
  if (ip) {
    // Every URL is built from the values held now, before any request can read the group back.
    std::vector<std::string> urls;
    for (int32_t index = 0; index < kMaxGroupRequests; ++index) {
      std::string url = TZNIPCameraAPI::SetToCameraURL(camera, Group, index);
      // The first empty URL ends the list. If that is index 0, the group has nothing to write and
      // the call ends as a failure.
      if (url.empty()) break;
      urls.push_back(std::move(url));
    }
    TZNCameraParameters* root = camera->GetParameters();
    for (std::size_t i = 0; i < urls.size() && root != nullptr; ++i) {
      const bool last = i + 1 == urls.size();
      // The read-back is held for each request but the last. With three URLs the first two are
      // sent under a hold and the third is not, so a read-back cannot replace the group's values
      // halfway through the series.
      if (!last) root->BeginHoldReadBack();
      const bool updated = root->Update(urls[i], Group);
      if (!last) root->EndHoldReadBack();
      if (!updated) break;
      handed = true;
    }
  }
  // With no request under way nothing else would report the end, so the failure is reported here.
  // That includes devices that are not IP cameras.
  if (!handed) camera->EndApplyProperties(false);
  return handed;
}

bool TZNBaseProperty::GetProperties() { return DoGetProperties(GetIPCamPropertyGroup()); }

// Reading works for IP cameras only. The result is whatever the camera API returns for the
// request.
bool TZNBaseProperty::DoGetProperties(TZNCamPropertyGroup Group) {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return false;
  return TZNIPCameraAPI::GetFromCamera(camera, Group);
}

// This query and the three after it share one rule: without a camera, or with another kind of
// device, the set is empty.
TZNCamProperties TZNBaseProperty::GetAvailableCamProperties() {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return {};
  return TZNIPCameraAPI::GetAvailableProperties(camera, GetIPCamPropertyGroup());
}

TZNCamMethods TZNBaseProperty::GetAvailableCamMethods() {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return {};
  return TZNIPCameraAPI::GetAvailableMethods(camera, GetIPCamPropertyGroup());
}

TZNCamProperties TZNBaseProperty::GetAccessibleCamProperties() {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return {};
  return TZNIPCameraAPI::GetAccessibleProperties(camera, GetIPCamPropertyGroup());
}

TZNCamMethods TZNBaseProperty::GetAccessibleCamMethods() {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return {};
  return TZNIPCameraAPI::GetAccessibleMethods(camera, GetIPCamPropertyGroup());
}

bool TZNBaseProperty::CallMethodRes(TZNCamMethod Method, std::string& Res, const std::string& Param) {
  // Cleared before the checks, so a refused call does not leave the caller's old text in Res.
  Res.clear();
  IZNCamera* camera = GetCamera();
  if (camera == nullptr || camera->GetDeviceType() != zndtIPCamera) return false;
  return TZNIPCameraAPI::CallMethod(camera, Method, Param, Res);
}

// For methods whose answer text is not needed: it is received into a local and dropped.
bool TZNBaseProperty::CallMethod(TZNCamMethod Method, const std::string& Param) {
  std::string res;
  return CallMethodRes(Method, res, Param);
}

void TZNBaseProperty::EndApplyProperties(bool Success) {
  if (IZNCamera* camera = GetCamera()) camera->EndApplyProperties(Success);
}

// ---------------------------------------------------------------------------------------------
// TZNCameraParameters

TZNCameraParameters::TZNCameraParameters(vcl::TPersistent* AParent)
    : TZNBaseProperty(AParent),
      FNetwork(new TZNCamNetworkProperties(this)),
      FDateTimeParameter(new TZNDateTimeParameter(this)),
      FWirelessLan(new TZNWirelessLan(this)),
      FADSL(new TZNADSL(this)),
      FMailService(new TZNMailService(this)),
      FFtpService(new TZNFtpService(this)),
      FAlarmService(new TZNAlarmService(this)),
      FPTZSettings(new TZNPTZSettings(this)),
      FDecoder(new TZNDecoder(this)) {}

TZNCameraParameters::~TZNCameraParameters() = default;

// Copies the fields directly and not through the setters, so the root's own values cause no
// request to a camera. A source of another class is left to the base class.
void TZNCameraParameters::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCameraParameters*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  if (s == this) return;
  FID = s->FID;
  FVersion = s->FVersion;
  FAlias = s->FAlias;
  FUPnPtoMapPort = s->FUPnPtoMapPort;
  FAutoUpdateAlias = s->FAutoUpdateAlias;
  // The group objects stay where they are and only take over contents, so each remains a child of
  // this root and still finds this root's camera.
  FNetwork->Assign(s->FNetwork.get());
  FDateTimeParameter->Assign(s->FDateTimeParameter.get());
  FWirelessLan->Assign(s->FWirelessLan.get());
  FADSL->Assign(s->FADSL.get());
  FMailService->Assign(s->FMailService.get());
  FFtpService->Assign(s->FFtpService.get());
  FAlarmService->Assign(s->FAlarmService.get());
  FDecoder->Assign(s->FDecoder.get());
  FPTZSettings->Assign(s->FPTZSettings.get());
}

// True means that the URL was passed to the camera's SetProperty, not that the device has taken
// the value.
bool TZNCameraParameters::Update(const std::string& URL, TZNCamPropertyGroup Group) {
  IZNCamera* camera = GetCamera();
  if (camera == nullptr) return false;
  camera->SetProperty(Group, URL);
  return true;
}

TZNBaseProperty* TZNCameraParameters::GetGroup(TZNCamPropertyGroup Group) {
  switch (Group) {
    case zncpDateTimeParameter: return GetDateTimeParameter();
    case zncpNetwork: return GetNetwork();
    case zncpWirelessLan: return GetWirelessLan();
    case zncpADSL: return GetADSL();
    case zncpMailService: return GetMailService();
    case zncpFtpService: return GetFtpService();
    case zncpAlarmService: return GetAlarmService();
    case zncpDecoder: return GetDecoder();
    // Two group numbers share one object, so the LED settings live in the PTZ settings.
    case zncpPTZSettings:
    case zncpPTZSettingsLed: return GetPTZSettings();
    // The root is a group itself: alias and UPnP changes are sent under zncpParameters.
    case zncpParameters: return this;
    default: return nullptr;
  }
}

void TZNCameraParameters::SetAlias(const std::string& Value) {
  // Without automatic updating the alias is a local label: it is stored, reported as applied and
  // not sent.
  if (!FAutoUpdateAlias) {
    FAlias = Value;
    EndApplyProperties(true);
    return;
  }
  if (FAlias == Value) {
    EndApplyProperties(true);
    return;
  }
  // Stored before the request goes out, so the new alias stays in the field even when the device
  // cannot be told.
  FAlias = Value;
  IZNCamera* camera = GetCamera();
  if (camera == nullptr) return;
  if (camera->GetDeviceType() == zndtIPCamera) {
    if (camera->AreCommandsLocked()) return;
    const std::string url = TZNIPCameraAPI::SetPropURL(camera, zncp_dmAlias, Value);
    if (!url.empty()) {
      Update(url, zncpParameters);
      return;
    }
  }
  // Reached when the device is not an IP camera or the API has no URL for the alias.
  EndApplyProperties(false);
}

// The way in for aliases that come from the device: no request and no report, and an alias the
// user manages is not overwritten.
void TZNCameraParameters::SetAliasFromAPI(const std::string& Value) {
  if (FAutoUpdateAlias) FAlias = Value;
}

void TZNCameraParameters::SetUPnPtoMapPort(bool Value) {
  if (FUPnPtoMapPort == Value) {
    EndApplyProperties(true);
    return;
  }
  // Same course as SetAlias: an equal value is reported as applied, a new one is stored first and
  // then sent as 1 or 0.
  FUPnPtoMapPort = Value;
  IZNCamera* camera = GetCamera();
  if (camera == nullptr) return;
  if (camera->GetDeviceType() == zndtIPCamera) {
    if (camera->AreCommandsLocked()) return;
    const std::string url = TZNIPCameraAPI::SetPropURL(camera, zncp_dmUPnPtoMapPort, Value ? "1" : "0");
    if (!url.empty()) {
      Update(url, zncpParameters);
      return;
    }
  }
  EndApplyProperties(false);
}

namespace {
// Shared by the group setters below. Value is copied and stays the caller's; nullptr changes
// nothing. A failed write is not returned, but reported through EndApplyProperties.
template <class T>
void AssignAndApply(T* Own, T* Value) {
  if (Value == nullptr) return;
  Own->Assign(Value);
  Own->ApplyProperties();
}
}  // namespace

void TZNCameraParameters::SetNetwork(TZNCamNetworkProperties* Value) { AssignAndApply(FNetwork.get(), Value); }
void TZNCameraParameters::SetDateTimeParameter(TZNDateTimeParameter* Value) {
  AssignAndApply(FDateTimeParameter.get(), Value);
}
void TZNCameraParameters::SetWirelessLan(TZNWirelessLan* Value) { AssignAndApply(FWirelessLan.get(), Value); }
void TZNCameraParameters::SetADSL(TZNADSL* Value) { AssignAndApply(FADSL.get(), Value); }
void TZNCameraParameters::SetMailService(TZNMailService* Value) { AssignAndApply(FMailService.get(), Value); }
void TZNCameraParameters::SetFtpService(TZNFtpService* Value) { AssignAndApply(FFtpService.get(), Value); }
void TZNCameraParameters::SetAlarmService(TZNAlarmService* Value) { AssignAndApply(FAlarmService.get(), Value); }
void TZNCameraParameters::SetPTZSettings(TZNPTZSettings* Value) { AssignAndApply(FPTZSettings.get(), Value); }
void TZNCameraParameters::SetDecoder(TZNDecoder* Value) { AssignAndApply(FDecoder.get(), Value); }

namespace {
// Adds up what Each returns for the nine groups. The results are sets, so an entry found in
// several groups appears once.
template <class S, class Op>
S UnionOverGroups(TZNCameraParameters* Root, Op&& Each) {
  S result;
  result += Each(Root->GetNetwork());
  result += Each(Root->GetWirelessLan());
  result += Each(Root->GetDateTimeParameter());
  result += Each(Root->GetADSL());
  result += Each(Root->GetMailService());
  result += Each(Root->GetFtpService());
  result += Each(Root->GetAlarmService());
  result += Each(Root->GetPTZSettings());
  result += Each(Root->GetDecoder());
  return result;
}
}  // namespace

TZNCamProperties TZNCameraParameters::GetAvailableCamProperties() {
  TZNCamProperties result = UnionOverGroups<TZNCamProperties>(
      this, [](TZNBaseProperty* g) { return g->GetAvailableCamProperties(); });
  // The qualified call asks for the root's own group. Without the qualifier this method would call
  // itself without end.
  return result + TZNBaseProperty::GetAvailableCamProperties();
}

TZNCamMethods TZNCameraParameters::GetAvailableCamMethods() {
  TZNCamMethods result =
      UnionOverGroups<TZNCamMethods>(this, [](TZNBaseProperty* g) { return g->GetAvailableCamMethods(); });
  return result + TZNBaseProperty::GetAvailableCamMethods();
}

TZNCamProperties TZNCameraParameters::GetAccessibleCamProperties() {
  TZNCamProperties result = UnionOverGroups<TZNCamProperties>(
      this, [](TZNBaseProperty* g) { return g->GetAccessibleCamProperties(); });
  return result + TZNBaseProperty::GetAccessibleCamProperties();
}

TZNCamMethods TZNCameraParameters::GetAccessibleCamMethods() {
  TZNCamMethods result =
      UnionOverGroups<TZNCamMethods>(this, [](TZNBaseProperty* g) { return g->GetAccessibleCamMethods(); });
  return result + TZNBaseProperty::GetAccessibleCamMethods();
}

TZNCameraTypes TZNCameraParameters::GetIPCameraTypes() const {
  IZNCamera* camera = GetCamera();
  return camera ? camera->GetIPCameraTypes() : TZNCameraTypes{};
}

// With no camera attached the parameters count as those of an IP camera, while the makes are empty
// and the access is uaNone.
TZNDeviceType TZNCameraParameters::GetDeviceType() const {
  IZNCamera* camera = GetCamera();
  return camera ? camera->GetDeviceType() : zndtIPCamera;
}

TZNUserAccess TZNCameraParameters::GetUserAccess() const {
  IZNCamera* camera = GetCamera();
  return camera ? camera->GetUserAccess() : uaNone;
}

std::string TZNCameraParameters::GetZNCameraTypesStr() const {
  static constexpr std::pair<TZNCameraType, const char*> kNames[] = {
      {znctFoscam, "Foscam, "}, {znctPanasonic, "Panasonic, "}, {znctDLink, "DLink, "},  {znctAxis, "Axis, "},
      {znctTrendnet, "Trendnet, "}, {znctAviosys, "Aviosys, "}, {znctACTi, "Acti, "}};
  const TZNCameraTypes types = GetIPCameraTypes();
  std::string s;
  for (const auto& [make, name] : kNames)
    if (types.Contains(make)) s += name;
  // The names end in a comma and a space. For Foscam and Axis, trimming leaves "Foscam, Axis," and
  // the next line drops the last comma. An empty set gives "NoCamera".
  s = vcl::Trim(s);
  if (!s.empty() && s.back() == ',') s.pop_back();
  return s.empty() ? "NoCamera" : s;
}

std::string TZNCameraParameters::GetUserAccessStr() const {
  switch (GetUserAccess()) {
    case uaPresent:
      return "Present";
    case uaVisitor:
      return "Visitor";
    case uaOperator:
      return "Operator";
    case uaAdmin:
      return "Admin";
    default:
      return "None";
  }
}

// The reboot is requested only after the upgrade call succeeded, and true needs both.
bool TZNCameraParameters::UpgradeDeviceFirmware(const std::string& FileName) {
  return CallMethod(zncm_dmUpgradeDeviceFirmware, FileName) && RebootDevice();
}

bool TZNCameraParameters::Backup(const std::string& FileName) { return CallMethod(zncm_dmBackup, FileName); }

bool TZNCameraParameters::Restore(const std::string& FileName) {
  return CallMethod(zncm_dmRestore, FileName) && RebootDevice();
}

// Unlike Restore, this does not ask for a reboot afterwards.
bool TZNCameraParameters::RestoreFactorySettings() { return CallMethod(zncm_dmRestoreFactorySettings, ""); }

bool TZNCameraParameters::RebootDevice() { return CallMethod(zncm_dmRebootDevice, ""); }

std::string TZNCameraParameters::Log() {
  std::string res;
  // A failed call gives an empty string, which a caller cannot tell from an empty log.
  if (!CallMethodRes(zncm_dmLog, res, "")) return {};
  return res;
}

// ---------------------------------------------------------------------------------------------
// Users

TZNCamUser::TZNCamUser(vcl::TCollection* Collection) : vcl::TCollectionItem(Collection) {
  // The base constructor has already put the item into the collection, so its index is known: the
  // first user is called User0.
  FUserName = "User" + vcl::IntToStr(GetIndex());
  SyncOldValues();
  // The camera is told of the account once it has a password.
  TZNCamUserCollection* users = Users();
  // Pending only if an OnAppend handler exists now and no update is running. Otherwise the account
  // counts as already known, and later changes go to OnModify.
  FAddPending = users != nullptr && !Updating() && users->OnAppend;
}

TZNCamUser::~TZNCamUser() {
  TZNCamUserCollection* users = Users();
  // An account that is still pending was never announced, so its removal is not reported either.
  if (users != nullptr && !FAddPending && !Updating() && users->OnRemove) users->OnRemove(this);
}

TZNCamUserCollection* TZNCamUser::Users() const { return dynamic_cast<TZNCamUserCollection*>(GetCollection()); }

// Between the collection's BeginUpdate and EndUpdate the users raise no events, so lists can be
// filled quietly.
bool TZNCamUser::Updating() const { return GetCollection() != nullptr && GetCollection()->GetUpdateCount() > 0; }

void TZNCamUser::SyncOldValues() {
  FOldUserName = FUserName;
  FOldPassword = FPassword;
  FOldAccess = FAccess;
}

// Sets all three values without raising an event and tells whether any of them differed, leaving
// the reaction to the caller.
bool TZNCamUser::SetValues(const std::string& UserName, const std::string& Password, TZNUserAccess Access) {
  const bool changed = FUserName != UserName || FPassword != Password || FAccess != Access;
  FUserName = UserName;
  FPassword = Password;
  FAccess = Access;
  return changed;
}

void TZNCamUser::AppendIfReady() {
  if (!FAddPending || FPassword.empty()) return;
  TZNCamUserCollection* users = Users();
  // Cleared before the event, so a handler that changes the user gets a modification and not a
  // second append. It is cleared even when an update suppresses the event.
  FAddPending = false;
  if (users != nullptr && !Updating() && users->OnAppend) users->OnAppend(this);
}

void TZNCamUser::Modified() {
  TZNCamUserCollection* users = Users();
  if (users != nullptr && !Updating() && users->OnModify) users->OnModify(this);
}

void TZNCamUser::SetUserName(const std::string& Value) {
  if (FUserName == Value) return;
  FUserName = Value;
  // While the account is pending a new name is not announced; it goes out with the append.
  if (!FAddPending) Modified();
  // Updated after the event. When User0 becomes guest, the handler still finds User0 in
  // FOldUserName and can tell which account to change.
  FOldUserName = FUserName;
}

void TZNCamUser::SetPassword(const std::string& Value) {
  if (FPassword == Value) return;
  FPassword = Value;
  // The first password that is not empty completes a pending account and triggers the append; for
  // a known account it is a modification.
  if (FAddPending)
    AppendIfReady();
  else
    Modified();
  FOldPassword = FPassword;
}

void TZNCamUser::SetAccess(TZNUserAccess Value) {
  if (FAccess == Value) return;
  FAccess = Value;
  if (!FAddPending) Modified();
  FOldAccess = FAccess;
}

void TZNCamUser::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCamUser*>(Source);
  if (s == nullptr) {
    vcl::TCollectionItem::Assign(Source);
    return;
  }
  FUserName = s->FUserName;
  FPassword = s->FPassword;
  FAccess = s->FAccess;
  // The copied values become the old ones too, so the copy counts as unchanged. No event is
  // raised.
  SyncOldValues();
}

TZNCamUserCollection::TZNCamUserCollection(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNCamUser>()), FOwner(AOwner) {}

// Compares names exactly, including upper and lower case, and returns the first match or -1.
int32_t TZNCamUserCollection::FindUser(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItems(i)->GetUserName() == Name) return i;
  return -1;
}

TZNCamUser* TZNCamUserCollection::AddUser(const std::string& Name, const std::string& Password,
                                          TZNUserAccess Access) {
  auto* user = static_cast<TZNCamUser*>(Add());
  // Written straight to the fields, because the setters could raise OnAppend at the password,
  // before the access is set. With an empty password the account stays pending.
  user->FUserName = Name;
  user->FPassword = Password;
  user->FAccess = Access;
  user->AppendIfReady();
  return user;
}

void TZNCamUserCollection::AssignTo(vcl::TPersistent* Dest) {
  // A string list receives only the user names, in the collection's order, and loses its former
  // contents.
  if (auto* strings = dynamic_cast<vcl::TStrings*>(Dest)) {
    strings->Clear();
    for (int i = 0; i < Count(); ++i) strings->Add(GetItems(i)->GetUserName());
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// Network

void TZNCamNetworkProperties::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNCamNetworkProperties*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  // Goes through Init, which stores the values and sends nothing; SetNetwork applies them
  // afterwards.
  Init(s->FDynamicIP, s->FIPAddr, s->FSubnetMask, s->FGateway, s->FDNSServer, s->FHttpPort);
}

void TZNCamNetworkProperties::Init(bool DynamicIP, const std::string& IPAddr, const std::string& SubnetMask,
                                   const std::string& Gateway, const std::string& DNSServer,
                                   const std::string& HttpPort) {
  FDynamicIP = DynamicIP;
  FIPAddr = IPAddr;
  FSubnetMask = SubnetMask;
  FGateway = Gateway;
  FDNSServer = DNSServer;
  FHttpPort = HttpPort;
}

void TZNCamNetworkProperties::SetDynamicIP(bool Value) {
  if (FDynamicIP == Value) {
    EndApplyProperties(true);
    return;
  }
  FDynamicIP = Value;
  // A static setup needs an address, so an empty one gets a default before the group is sent.
  if (!FDynamicIP && FIPAddr.empty()) FIPAddr = "192.168.0.1";
  ApplyProperties();
}

void TZNCamNetworkProperties::SetIPAddr(const std::string& Value) {
  if (FIPAddr == Value) {
    EndApplyProperties(true);
    return;
  }
  FIPAddr = Value;
  // The address decides the mode: an empty one switches to dynamic addressing, any other to a
  // static address.
  FDynamicIP = FIPAddr.empty();
  ApplyProperties();
}

// ---------------------------------------------------------------------------------------------
// Date and time

TZNDateTimeParameter::TZNDateTimeParameter(vcl::TPersistent* AParent) : TZNBaseProperty(AParent) {
  FNowCamera = vcl::EncodeDate(1970, 1, 1);
  // The date type counts days from 30 December 1899, so 1970 begins at day 25569, which gives
  // 2209161600 seconds.
  FSec1970 = ConvertDateTimeToSec(FNowCamera);
  FNowCurr = vcl::Now();
}

int64_t TZNDateTimeParameter::ConvertDateTimeToSec(vcl::TDateTime Value) {
  // NaN and infinity have to go first: clamping does not remove NaN, and converting it to an
  // integer is undefined.
  if (!std::isfinite(Value)) return 0;
  // Beyond the date type's range the value is clamped to it (years 1 to 9999).
  Value = std::clamp(Value, -693593.0, 2958465.999999);
  // Days and time of day are split because a negative date keeps its time as a positive amount:
  // -1.25 is day -1 at 06:00, which gives -86400 + 21600 = -64800.
  const double days = std::trunc(Value);
  const double fraction = std::fabs(Value - days);
  // Rounding to milliseconds first keeps a second stored as slightly less than a whole one from
  // being cut to the second before.
  int64_t ms = std::llround(fraction * vcl::MSecsPerDay);
  // Rounding may reach a full day; the cap keeps the time at 23:59:59 of the same day.
  if (ms >= vcl::MSecsPerDay) ms = vcl::MSecsPerDay - 1;
  return static_cast<int64_t>(days) * vcl::SecsPerDay + ms / 1000;
}

vcl::TDateTime TZNDateTimeParameter::SecondToTime(int64_t Sec) {
  // The inverse of ConvertDateTimeToSec: before 30 December 1899 the day counts back and the time
  // of day is subtracted, as the date type has it.
  int64_t days = Sec / vcl::SecsPerDay;
  int64_t rest = Sec % vcl::SecsPerDay;
  // The remainder takes the sign of Sec. For -64800, day 0 and rest -64800 become day -1 and rest
  // 21600, and the result is -1 - 0.25 = -1.25.
  if (rest < 0) {
    days -= 1;
    rest += vcl::SecsPerDay;
  }
  const double time = static_cast<double>(rest) / vcl::SecsPerDay;
  return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

void TZNDateTimeParameter::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNDateTimeParameter*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  FSyncWithPC = s->FSyncWithPC;
  // Copied together with FNowCurr, since only their difference gives the camera's clock.
  FNowCamera = s->FNowCamera;
  FNowCurr = s->FNowCurr;
  FNowKnown = s->FNowKnown;
  FTimeZone = s->FTimeZone;
  FNTPEnabled = s->FNTPEnabled;
  FNTPServer = s->FNTPServer;
}

// Keeps the camera's clock running by its offset to the PC. If the camera showed 10:05 when the PC
// showed 10:00, then at 10:30 this returns 10:35.
vcl::TDateTime TZNDateTimeParameter::GetNow() const { return vcl::Now() + (FNowCamera - FNowCurr); }

void TZNDateTimeParameter::SetNow(vcl::TDateTime Value) {
  if (Value == GetNow()) {
    EndApplyProperties(true);
    return;
  }
  // Both ends of the offset are taken now, so GetNow continues from Value.
  FNowCurr = vcl::Now();
  FNowCamera = Value;
  FNowKnown = true;
  ApplyProperties();
}

// Stores a pair of clock readings without sending anything, whereas SetNow also applies the group.
void TZNDateTimeParameter::DoSetNowCam(vcl::TDateTime NowCamera, vcl::TDateTime NowCurr) {
  FNowCamera = NowCamera;
  FNowCurr = NowCurr;
  FNowKnown = true;
}

std::string TZNDateTimeParameter::GetTimeZoneStr() const {
  // The offset is held in seconds with the opposite sign: -7200 gives "GMT 2" and 7200 gives "GMT
  // -2". The cast keeps the division signed.
  return "GMT " + vcl::IntToStr(static_cast<int64_t>(FTimeZone) / -3600);
}
