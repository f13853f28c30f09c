// The Foscam interfaces and the camera: records to and from the settings model, requests.

#include "camera/ZNUFoscamAPIModel.h"

#include "platform/vcl/DateUtils.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Thread.h"

namespace znfoscam {

// Moves camera settings between the model's objects and plain records, and sends URL requests
// through the camera. The FromModel overloads copy a group's getters into a record, which URL
// builders and parsers can then use without touching the model; the ToModel overloads put such a
// record back. A store step starts from the record of the present model, lets a parser change it
// and stores it whole, so a field the parser leaves alone keeps its value. StoreOnMainThread runs
// such steps together under one command lock. The user functions do the same for the account list,
// and also keep the old values by which the camera knows an account.
TZNFoscamTarget Target(IZNCamera* Camera) {
  TZNFoscamTarget t;
  t.CameraHost = Camera->GetCameraHost();
  t.CameraPort = Camera->GetCameraPort();
  t.UserName = Camera->GetUserName();
  t.UserPassword = Camera->GetUserPassword();
  t.RTSPPort = Camera->GetRTSPPort();
  t.CameraChannel = Camera->GetCameraChannel();
  return t;
}

bool TCall::Aborted() const {
  // Either flag is enough to abort, and a null flag counts as not set. Camera itself must not be
  // null.
  if (Abort != nullptr && Abort->load()) return true;
  std::atomic<bool>* own = Camera->GetAbortFlag();
  return own != nullptr && own->load();
}

std::string TCall::Get(const std::string& URL, bool Force, uint32_t MaxSize) const {
  if (URL.empty()) return {};
  return Camera->ExecuteStr(URL, Abort, Force, MaxSize);
}

// An empty reply counts as failure, and so does an empty URL, for which no request is made. The
// text of the reply is not examined.
bool TCall::Send(const std::string& URL) const { return !Get(URL).empty(); }

// A step that returns False does not stop the later ones, and what the others stored stays stored.
// Without steps the result is True.
bool StoreOnMainThread(IZNCamera* Camera, const std::vector<TStoreStep>& Steps) {
  bool result = true;
  try {
    // Synchronize returns only after the lambda has run, which is why Steps and result can be
    // captured by reference.
    vcl::TThread::Synchronize(vcl::TThread::CurrentThread(), [&] {
      TZNCommandLockGuard lock(Camera);
      for (const TStoreStep& step : Steps)
        if (step && !step()) result = false;
    });
  } catch (...) {
    // Whatever exception leaves Synchronize ends here as False; steps that had already run are not
    // undone.
    return false;  // the main thread is gone
  }
  return result;
}

namespace {

// The model keeps ports as text, the records as numbers. Text that is no number, or a number
// outside 0 to 65535, gives Default: "70000" and "-1" do, while "0" stays 0.
int32_t PortNumber(const std::string& Text, int32_t Default) {
  const int32_t v = vcl::StrToIntDef(Text, Default);
  return v < 0 || v > 65535 ? Default : v;
}

}  // namespace

// ---- Network, clock -----------------------------------------------------------------------

TZNFoscamNetwork FromModel(TZNCamNetworkProperties* M) {
  TZNFoscamNetwork r;
  r.DynamicIP = M->GetDynamicIP();
  r.IPAddr = M->GetIPAddr();
  r.SubnetMask = M->GetSubnetMask();
  r.Gateway = M->GetGateway();
  r.DNSServer = M->GetDNSServer();
  r.HttpPort = M->GetHttpPort();
  return r;
}

void ToModel(const TZNFoscamNetwork& R, TZNCamNetworkProperties* M) {
  M->Init(R.DynamicIP, R.IPAddr, R.SubnetMask, R.Gateway, R.DNSServer, R.HttpPort);
}

TZNFoscamDateTime FromModel(TZNDateTimeParameter* M) {
  TZNFoscamDateTime r;
  // ConvertDateTimeToSec counts from a different start than the record does, so this offset is
  // subtracted here and added back in ToModel. If the offset is E and the camera's time converts
  // to E + 3600, the record holds 3600. The PC's time is treated alike, so the two can be
  // compared.
  const int64_t epoch = M->GetSec1970();
  r.HasNowCam = M->GetNowKnown();
  // Filled in even when the camera's time is not known; HasNowCam tells whether it means anything.
  r.NowCamSec = TZNDateTimeParameter::ConvertDateTimeToSec(M->GetNow()) - epoch;
  r.TimeZone = M->GetTimeZone();
  r.NTPEnabled = M->GetNTPEnabled();
  r.NTPServer = M->GetNTPServer();
  r.SyncWithPC = M->GetSyncWithPC();
  r.NowPCSec = TZNDateTimeParameter::ConvertDateTimeToSec(vcl::Now()) - epoch;
  return r;
}

// SyncWithPC and NowPCSec travel only from the model to the record and are not stored here.
void ToModel(const TZNFoscamDateTime& R, TZNDateTimeParameter* M) {
  // Without a camera time in the record the model keeps the one it has. The PC's time is taken at
  // the moment of storing and handed over with it.
  if (R.HasNowCam) M->DoSetNowCam(TZNDateTimeParameter::SecondToTime(R.NowCamSec + M->GetSec1970()), vcl::Now());
  M->DoSetTimeZone(R.TimeZone);
  M->DoSetNTPEnabled(R.NTPEnabled);
  M->DoSetNTPServer(R.NTPServer);
}

// ---- Wi-Fi, ADSL --------------------------------------------------------------------------

TZNFoscamWirelessLan FromModel(TZNWirelessLan* M) {
  TZNFoscamWirelessLan r;
  r.IsUsed = M->GetIsUsed();
  r.CurrentConnectionIndex = M->GetCurrentConnectionIndex();
  TZNWirelessNetworkCollection* list = M->GetNetworks();
  for (int i = 0; i < list->Count(); ++i) {
    TZNWirelessNetworkItem* item = list->GetItems(i);
    TZNFoscamWirelessNetwork n;
    n.SSID = item->GetSSID();
    n.MAC = item->GetMac();
    n.Quality = item->GetQuality();
    n.NetworkType = item->GetNetworkType();
    n.Encryption = item->GetEncryption();
    // The WPA and the WEP values are both read, whatever Encryption says, so storing the record
    // again loses neither.
    n.ShareKey = item->GetWPA()->GetShareKey();
    n.Authentication = item->GetWEP()->GetAuthentication();
    n.KeyFormat = item->GetWEP()->GetKeyFormat();
    n.DefaultTXKey = item->GetWEP()->GetDefaultTXKey();
    TZNWEPKeyCollection* keys = item->GetWEP()->GetKeys();
    for (int k = 0; k < keys->Count(); ++k) {
      TZNWEPKey* key = keys->GetItems(k);
      n.Keys.push_back({key->GetKey(), key->GetKeyBits()});
    }
    r.Networks.push_back(std::move(n));
  }
  return r;
}

void ToModel(const TZNFoscamWirelessLan& R, TZNWirelessLan* M) {
  M->DoSetIsUsed(R.IsUsed);
  TZNWirelessNetworkCollection* list = M->GetNetworks();
  {
    // The inner block ends this update before the current index is stored below, so the index is
    // set against the finished list.
    vcl::TUpdateScope<vcl::TCollection> update(list);
    list->Clear();
    for (const TZNFoscamWirelessNetwork& n : R.Networks) {
      // Add returns the collection's base item type; the cast relies on this list creating
      // TZNWirelessNetworkItem objects.
      auto* item = static_cast<TZNWirelessNetworkItem*>(list->Add());
      item->Init(n.SSID, n.Encryption, n.NetworkType, n.MAC, n.Quality);
      item->GetWEP()->Init(n.Authentication, n.KeyFormat, n.DefaultTXKey);
      item->GetWPA()->Init(n.ShareKey);
      TZNWEPKeyCollection* keys = item->GetWEP()->GetKeys();
      vcl::TUpdateScope<vcl::TCollection> keyUpdate(keys);
      // Makes the item hold exactly the record's keys, whatever a new item starts with.
      keys->Clear();
      for (const TZNFoscamWEPKey& k : n.Keys) keys->AddKey(k.Key, k.Bits);
    }
  }
  M->DoSetCurrentConnectionIndex(R.CurrentConnectionIndex);
}

// The record is filled by position, so these values must stay in the order in which it declares
// its fields.
TZNFoscamADSL FromModel(TZNADSL* M) { return {M->GetIsUsed(), M->GetUser(), M->GetPassword()}; }

void ToModel(const TZNFoscamADSL& R, TZNADSL* M) { M->Init(R.IsUsed, R.User, R.Password); }

// ---- Mail, FTP ----------------------------------------------------------------------------

TZNFoscamMailService FromModel(TZNMailService* M) {
  TZNFoscamMailService r;
  r.Sender = M->GetSender();
  r.SMTPServer = M->GetSMTPServer();
  // The fallback is the value a new record starts with, read before the assignment replaces it.
  r.SMTPPort = PortNumber(M->GetSMTPPort(), r.SMTPPort);
  r.ReportInternetIPbyMail = M->GetReportInternetIPbyMail();
  TZNMailAuthentication* a = M->GetAuthentication();
  r.NeedAuthentication = a->GetNeedAuthentication();
  r.SMTPUser = a->GetSMTPUser();
  r.SMTPPassword = a->GetSMTPPassword();
  r.SMTPTLS = a->GetSMTPTLS();
  r.Receivers = M->GetReceivers()->GetReceiverList();
  return r;
}

void ToModel(const TZNFoscamMailService& R, TZNMailService* M) {
  M->Init(R.Sender, R.SMTPServer, vcl::IntToStr(R.SMTPPort), R.ReportInternetIPbyMail);
  M->GetAuthentication()->Init(R.NeedAuthentication, R.SMTPUser, R.SMTPPassword, R.SMTPTLS);
  TZNMailReceiverCollection* list = M->GetReceivers();
  // Lasts until the function returns, so clearing and refilling the receivers count as one update.
  vcl::TUpdateScope<vcl::TCollection> update(list);
  list->Clear();
  for (const std::string& r : R.Receivers) list->AddReceiver(r);
}

TZNFoscamFtpService FromModel(TZNFtpService* M) {
  TZNFoscamFtpService r;
  r.Server = M->GetServer();
  r.Port = PortNumber(M->GetPort(), r.Port);
  r.User = M->GetUser();
  r.Password = M->GetPassword();
  r.UploadFolder = M->GetUploadFolder();
  r.Mode = M->GetMode();
  r.UploadImageEnabled = M->GetUploadImageEnabled();
  r.UploadInterval = M->GetUploadInterval();
  return r;
}

void ToModel(const TZNFoscamFtpService& R, TZNFtpService* M) {
  // The interval comes before the enabled flag here, the reverse of the order in FromModel.
  // Numbers and bools convert silently, so a swap would still compile.
  M->Init(R.Server, vcl::IntToStr(R.Port), R.User, R.Password, R.UploadFolder, R.Mode, R.UploadInterval,
          R.UploadImageEnabled);
}

// ---- Alarm, PTZ, decoder ------------------------------------------------------------------

TZNFoscamAlarmService FromModel(TZNAlarmService* M) {
  TZNFoscamAlarmService r;
  r.MotionDetectEnabled = M->GetMotionDetectEnabled();
  r.MotionDetectSensitivity = M->GetMotionDetectSensitivity();
  r.AlarmInputEnabled = M->GetAlarmInputEnabled();
  r.AlarmTriggerLevel = M->GetAlarmTriggerLevel();
  r.AlarmTriggerInterval = M->GetAlarmTriggerInterval();
  r.SchedulerSnapPicQuality = M->GetSchedulerSnapPicQuality();
  r.SchedulerSaveLocation = M->GetSchedulerSaveLocation();
  r.OutputLevel = M->GetOutputLevel();
  r.IOLinkage = M->GetIOLinkage();
  r.SendMail = M->GetSendMail();
  r.UploadImageEnabled = M->GetUploadImageEnabled();
  r.UploadImageInterval = M->GetUploadImageInterval();
  r.Ring = M->GetRing();
  r.AlarmRecord = M->GetAlarmRecord();
  r.RecordSecs = M->GetRecordSec();
  r.SchedulerEnabled = M->GetScheduler();
  // The model's table is flat, with all days of one hour side by side. If SchedulerDays is 7, hour
  // 2 and day 3 are at 2 * 7 + 3 = 17.
  for (int h = 0; h < TZNAlarmService::SchedulerHours; ++h)
    for (int d = 0; d < TZNAlarmService::SchedulerDays; ++d)
      r.Scheduler[h][d] = M->SchedulerData[h * TZNAlarmService::SchedulerDays + d];
  // Here x selects the block and y the place in it: x 0, y 1 is entry 1, while x 1, y 0 is entry
  // AreaSize. Swapping them would transpose the area.
  for (int x = 0; x < TZNAlarmService::AreaSize; ++x)
    for (int y = 0; y < TZNAlarmService::AreaSize; ++y) r.Area[x][y] = M->AreaData[x * TZNAlarmService::AreaSize + y];
  return r;
}

void ToModel(const TZNFoscamAlarmService& R, TZNAlarmService* M) {
  M->Init(R.MotionDetectEnabled, R.MotionDetectSensitivity, R.AlarmInputEnabled, R.AlarmTriggerLevel,
          R.AlarmTriggerInterval, R.SchedulerSnapPicQuality, R.SchedulerSaveLocation, R.OutputLevel, R.IOLinkage,
          R.SendMail, R.UploadImageEnabled, R.UploadImageInterval, R.Ring, R.AlarmRecord, R.RecordSecs,
          R.SchedulerEnabled);
  // Both tables are written straight into the model's arrays, since Init does not take them. The
  // index formulas must match those in FromModel.
  for (int h = 0; h < TZNAlarmService::SchedulerHours; ++h)
    for (int d = 0; d < TZNAlarmService::SchedulerDays; ++d)
      M->SchedulerData[h * TZNAlarmService::SchedulerDays + d] = R.Scheduler[h][d];
  for (int x = 0; x < TZNAlarmService::AreaSize; ++x)
    for (int y = 0; y < TZNAlarmService::AreaSize; ++y) M->AreaData[x * TZNAlarmService::AreaSize + y] = R.Area[x][y];
}

TZNFoscamPTZSettings FromModel(TZNPTZSettings* M) {
  TZNFoscamPTZSettings r;
  r.LedMode = M->GetLedMode();
  r.AutoLed = M->GetAutoLed();
  r.CenterOnStart = M->GetCenterOnStart();
  r.AutoPatrolInterval = M->GetAutoPatrolInterval();
  r.AutoPatrolType = M->GetAutoPatrolType();
  r.PatrolHoriz = M->GetPatrolHoriz();
  r.PatrolVert = M->GetPatrolVert();
  r.PatrolRate = M->GetPatrolRate();
  r.PatrolUpRate = M->GetPatrolUpRate();
  r.PatrolDownRate = M->GetPatrolDownRate();
  r.PatrolLeftRate = M->GetPatrolLeftRate();
  r.PatrolRightRate = M->GetPatrolRightRate();
  return r;
}

// Movement and LED settings share a record but are stored separately, so storing one half leaves
// the other as the model has it.
void MovementToModel(const TZNFoscamPTZSettings& R, TZNPTZSettings* M) {
  M->InitMovement(R.CenterOnStart, R.AutoPatrolInterval, R.AutoPatrolType, R.PatrolHoriz, R.PatrolVert, R.PatrolRate,
                  R.PatrolUpRate, R.PatrolDownRate, R.PatrolLeftRate, R.PatrolRightRate);
}

void LedToModel(const TZNFoscamPTZSettings& R, TZNPTZSettings* M) { M->InitLed(R.LedMode, R.AutoLed); }

TZNFoscamDecoder FromModel(TZNDecoder* M) { return {M->GetBitrate()}; }

void ToModel(const TZNFoscamDecoder& R, TZNDecoder* M) { M->Init(R.Bitrate); }

TZNFoscamParameters FromModel(TZNCameraParameters* M) {
  TZNFoscamParameters r;
  r.ID = M->GetID();
  r.Version = M->GetVersion();
  r.Alias = M->GetAlias();
  r.UPnPtoMapPort = M->GetUPnPtoMapPort();
  return r;
}

void ToModel(const TZNFoscamParameters& R, TZNCameraParameters* M) {
  M->SetID(R.ID);
  M->SetVersion(R.Version);
  // An alias is stored only when the record is marked as having one; otherwise the model's stays.
  // FromModel copies the alias but does not set the mark.
  if (R.HasAlias) M->SetAliasFromAPI(R.Alias);
  M->DoSetUPnPtoMapPort(R.UPnPtoMapPort);
}

// ---- Camera values, users ------------------------------------------------------------------

IZNVendorCamera* VendorCamera(IZNCamera* Camera) { return ZNVendorCamera(Camera); }

TZNVideoFormat VideoFormat(IZNCamera* Camera) {
  IZNVendorCamera* v = VendorCamera(Camera);
  return v != nullptr ? v->GetVideoFormat() : znvfMJPEG;
}

// Positions in the record can differ from those in the camera's list. With users A, B (pending)
// and C, SkipIndex 2 gives RecordSkip 1, because C becomes the second entry; SkipIndex 1 leaves it
// at -1, because B is left out.
TZNFoscamUsers UsersFromCamera(IZNCamera* Camera, int32_t SkipIndex, int32_t& RecordSkip) {
  TZNFoscamUsers r;
  RecordSkip = -1;
  IZNVendorCamera* v = VendorCamera(Camera);
  r.MaxUsers = v != nullptr ? v->GetMaxUsers() : 0;
  TZNCamUserCollection* users = Camera->GetUsers();
  for (int i = 0; users != nullptr && i < users->Count(); ++i) {
    TZNCamUser* u = users->GetItems(i);
    if (u->IsAddPending()) continue;
    // Must come before the push_back: the size at this point is the position the user is about to
    // get.
    if (i == SkipIndex) RecordSkip = int32_t(r.Users.size());
    r.Users.push_back({u->GetUserName(), u->GetPassword(), u->GetAccess()});
  }
  return r;
}

void UsersToCamera(const TZNFoscamUsers& R, IZNCamera* Camera) {
  // MaxUsers is stored even when the camera has no user list.
  if (IZNVendorCamera* v = VendorCamera(Camera)) v->DoSetMaxUsers(R.MaxUsers);
  TZNCamUserCollection* users = Camera->GetUsers();
  if (users == nullptr) return;
  vcl::TUpdateScope<vcl::TCollection> update(users);
  users->Clear();
  for (const TZNFoscamUser& u : R.Users) {
    // Searches the list being filled, so when a name occurs twice in the record the first entry
    // wins.
    if (users->FindUser(u.Name) >= 0) continue;
    // The camera knows the account by these values: a later change names it so.
    users->AddUser(u.Name, u.Password, u.Access)->SyncOldValues();
  }
}

// On False the output parameters are left untouched. A pending user is reported through AddPending
// rather than refused, unlike in UsersFromCamera.
bool UserAt(IZNCamera* Camera, int32_t Index, TZNFoscamUser& Old, TZNFoscamUser& New, bool& AddPending) {
  TZNCamUserCollection* users = Camera->GetUsers();
  if (users == nullptr || Index < 0 || Index >= users->Count()) return false;
  TZNCamUser* u = users->GetItems(Index);
  // After a rename from "a" to "b", Old still carries "a", the name to use towards the camera, and
  // New carries "b".
  Old = {u->GetOldUserName(), u->GetOldPassword(), u->GetOldAccess()};
  New = {u->GetUserName(), u->GetPassword(), u->GetAccess()};
  AddPending = u->IsAddPending();
  return true;
}

}  // namespace znfoscam
