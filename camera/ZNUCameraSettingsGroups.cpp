// The settings model: Wi-Fi with its networks, WEP and WPA settings and keys; ADSL; mail with its
// receivers and SMTP account; FTP; alarm; pan/tilt; decoder.

#include <algorithm>

#include "camera/ZNUCamera.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Holds the root's read-back while an item is created or destroyed (see
// TZNCameraParameters::BeginHoldReadBack).
class TListChange {
 public:
  // A null group, or a group whose parent is not the root settings object, leaves FRoot null, and
  // the guard then does nothing at either end.
  explicit TListChange(TZNBaseProperty* Group)
      : FRoot(Group ? dynamic_cast<TZNCameraParameters*>(Group->GetParent()) : nullptr) {
    if (FRoot) FRoot->BeginHoldReadBack();
  }
  // A copy would call EndHoldReadBack a second time for one BeginHoldReadBack, so the guard cannot
  // be copied.
  TListChange(const TListChange&) = delete;
  TListChange& operator=(const TListChange&) = delete;
  ~TListChange() {
    if (FRoot) FRoot->EndHoldReadBack();
  }

 private:
  // Borrowed, not owned. The root has to outlive the guard, which holds in this file because
  // guards are locals inside constructors and destructors.
  TZNCameraParameters* FRoot;
};

// The group a collection of the Wi-Fi tree belongs to.
TZNWirelessLan* WiFiGroupOf(vcl::TCollection* Networks) {
  // Returns null for a null collection or one whose owner is not a Wi-Fi group. TListChange
  // accepts that null, so callers need no check of their own.
  return Networks ? dynamic_cast<TZNWirelessLan*>(Networks->GetOwner()) : nullptr;
}

TZNWirelessLan* WiFiGroupOfNetwork(vcl::TPersistent* Network) {
  auto* item = dynamic_cast<TZNWirelessNetworkItem*>(Network);
  return item ? WiFiGroupOf(item->GetCollection()) : nullptr;
}

// Climbs from a key list to its WEP settings, to the network holding them, to the network list and
// finally to the Wi-Fi group. A break at any step gives null.
TZNWirelessLan* WiFiGroupOfKeys(vcl::TCollection* Keys) {
  auto* wep = Keys ? dynamic_cast<TZNWEP*>(Keys->GetOwner()) : nullptr;
  return wep ? WiFiGroupOfNetwork(wep->GetParent()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WEP keys

TZNWEPKey::TZNWEPKey(vcl::TCollection* Collection) : TZNBaseItem(Collection) {
  // Placeholder text built from the position in the list, so index 2 gives "Key2".
  FKey = "Key" + vcl::IntToStr(GetIndex());
  // The guard must exist before ApplyProperties and last until the constructor ends, so that the
  // read-back stays held for the whole apply.
  TListChange change(WiFiGroupOfKeys(OwnerCollection()));
  ApplyProperties();
}

// Copies the fields without raising an apply; a source of another type is left to the base class.
void TZNWEPKey::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNWEPKey*>(Source);
  if (s == nullptr) {
    TZNBaseItem::Assign(Source);
    return;
  }
  FKey = s->FKey;
  FKeyBits = s->FKeyBits;
}

// First step of the upward chain: key, key list, WEP settings, network, network list, Wi-Fi group.
// Each level forwards to its owner and returns that owner's result, and a missing or wrongly typed
// owner ends the chain with false.
bool TZNWEPKey::ApplyProperties() {
  auto* keys = dynamic_cast<TZNWEPKeyCollection*>(OwnerCollection());
  return keys ? keys->ApplyProperties() : false;
}

// Takes the same upward path as ApplyProperties to pass on the outcome. With no matching owner the
// result is dropped.
void TZNWEPKey::EndApplyProperties(bool Success) {
  if (auto* keys = dynamic_cast<TZNWEPKeyCollection*>(OwnerCollection())) keys->EndApplyProperties(Success);
}

TZNWEPKeyCollection::TZNWEPKeyCollection(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNWEPKey>()), FOwner(AOwner) {}

// Add() runs the key's constructor, which raises an apply while the placeholder text is still in
// place. The real values are then written straight to the fields and raise no further apply. The
// returned key belongs to the collection, so the caller must not delete it.
TZNWEPKey* TZNWEPKeyCollection::AddKey(const std::string& Key, TZNWiFiEncryptionBits KeyBits) {
  auto* key = static_cast<TZNWEPKey*>(Add());
  key->FKey = Key;
  key->FKeyBits = KeyBits;
  return key;
}

bool TZNWEPKeyCollection::ApplyProperties() {
  auto* wep = dynamic_cast<TZNWEP*>(FOwner);
  return wep ? wep->ApplyProperties() : false;
}

void TZNWEPKeyCollection::EndApplyProperties(bool Success) {
  if (auto* wep = dynamic_cast<TZNWEP*>(FOwner)) wep->EndApplyProperties(Success);
}

// A string list is emptied and then receives the key texts in index order, without their bit
// lengths. Other destinations go to the base class.
void TZNWEPKeyCollection::AssignTo(vcl::TPersistent* Dest) {
  if (auto* strings = dynamic_cast<vcl::TStrings*>(Dest)) {
    strings->Clear();
    for (int i = 0; i < Count(); ++i) strings->Add(GetItems(i)->GetKey());
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// WEP and WPA

TZNWEP::TZNWEP(vcl::TPersistent* AParent) : FParent(AParent), FKeys(new TZNWEPKeyCollection(this)) {}

TZNWEP::~TZNWEP() = default;

void TZNWEP::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNWEP*>(Source);
  if (s == nullptr) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  // With itself as source, the key list would be assigned to itself, and a VCL collection clears
  // its items before copying, which would lose the keys.
  if (s == this) return;
  FAuthentication = s->FAuthentication;
  FKeyFormat = s->FKeyFormat;
  FDefaultTXKey = s->FDefaultTXKey;
  // Copies the contents into this object's own list, so the two objects never share a key
  // collection.
  FKeys->Assign(s->FKeys.get());
}

// Fills the plain fields without raising an apply and leaves the keys as they are.
void TZNWEP::Init(TZNWiFiAuthenticationEncryption Authentication, TZNWiFiEncryptionKeyFormat KeyFormat,
                  int32_t DefaultTXKey) {
  FAuthentication = Authentication;
  FKeyFormat = KeyFormat;
  FDefaultTXKey = DefaultTXKey;
}

// Copies the given list and then asks for an apply. The argument stays the caller's property, and
// null changes nothing.
void TZNWEP::SetKeys(TZNWEPKeyCollection* Value) {
  if (Value == nullptr) return;
  FKeys->Assign(Value);
  ApplyProperties();
}

// The parent is looked up by type on each call, so WEP settings whose parent is not a network
// return false instead of applying.
bool TZNWEP::ApplyProperties() {
  auto* network = dynamic_cast<TZNWirelessNetworkItem*>(FParent);
  return network ? network->ApplyProperties() : false;
}

void TZNWEP::EndApplyProperties(bool Success) {
  if (auto* network = dynamic_cast<TZNWirelessNetworkItem*>(FParent)) network->EndApplyProperties(Success);
}

void TZNWPA::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNWPA*>(Source);
  if (s == nullptr) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  FShareKey = s->FShareKey;
}

// An unchanged key is reported as a success at once and no apply is raised. Otherwise the field is
// stored first, because the apply has to see the new value.
void TZNWPA::SetShareKey(const std::string& Value) {
  if (FShareKey == Value) {
    EndApplyProperties(true);
    return;
  }
  FShareKey = Value;
  ApplyProperties();
}

bool TZNWPA::ApplyProperties() {
  auto* network = dynamic_cast<TZNWirelessNetworkItem*>(FParent);
  return network ? network->ApplyProperties() : false;
}

void TZNWPA::EndApplyProperties(bool Success) {
  if (auto* network = dynamic_cast<TZNWirelessNetworkItem*>(FParent)) network->EndApplyProperties(Success);
}

// ---------------------------------------------------------------------------------------------
// Networks

TZNWirelessNetworkItem::TZNWirelessNetworkItem(vcl::TCollection* Collection)
    : TZNBaseItem(Collection), FWEP(new TZNWEP(this)), FWPA(new TZNWPA(this)) {
  // The placeholder name follows the list position: index 0 gives "SSID0".
  FSSID = "SSID" + vcl::IntToStr(GetIndex());
  // Holds the read-back across the apply for the new network. The hold ends when the constructor
  // returns.
  TListChange change(WiFiGroupOf(OwnerCollection()));
  ApplyProperties();
}

// The links to the owner and from the two parts are dropped while everything still exists. FWEP
// and FWPA are destroyed after this body, so the Detach calls cannot come later.
TZNWirelessNetworkItem::~TZNWirelessNetworkItem() {
  DropOwner();
  FWEP->Detach();
  FWPA->Detach();
}

// Copies the connection settings into the existing WEP and WPA objects, so pointers to those stay
// valid. FMac and FQuality keep the target's values; Init is what sets them.
void TZNWirelessNetworkItem::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNWirelessNetworkItem*>(Source);
  if (s == nullptr) {
    TZNBaseItem::Assign(Source);
    return;
  }
  // Stops early so that the nested WEP and its key list are not asked to copy themselves.
  if (s == this) return;
  FSSID = s->FSSID;
  FEncryption = s->FEncryption;
  FNetworkType = s->FNetworkType;
  FWEP->Assign(s->FWEP.get());
  FWPA->Assign(s->FWPA.get());
}

// Joins the calls coming up from WEP and WPA with those raised by the network itself, and passes
// both to the network list.
bool TZNWirelessNetworkItem::ApplyProperties() {
  auto* list = dynamic_cast<TZNWirelessNetworkCollection*>(OwnerCollection());
  return list ? list->ApplyProperties() : false;
}

void TZNWirelessNetworkItem::EndApplyProperties(bool Success) {
  if (auto* list = dynamic_cast<TZNWirelessNetworkCollection*>(OwnerCollection())) list->EndApplyProperties(Success);
}

// Sets all the plain fields in one go without raising an apply. WEP and WPA details are not
// touched and have to be filled separately.
void TZNWirelessNetworkItem::Init(const std::string& SSID, TZNWiFiEncryption Encryption,
                                  TZNWiFiNetworkType NetworkType, const std::string& Mac, int32_t Quality) {
  FSSID = SSID;
  FEncryption = Encryption;
  FNetworkType = NetworkType;
  FMac = Mac;
  FQuality = Quality;
}

// Copies the values into the existing WEP object instead of taking over the pointer, so ownership
// does not change. SetWPA works the same way.
void TZNWirelessNetworkItem::SetWEP(TZNWEP* Value) {
  if (Value == nullptr) return;
  FWEP->Assign(Value);
  ApplyProperties();
}

void TZNWirelessNetworkItem::SetWPA(TZNWPA* Value) {
  if (Value == nullptr) return;
  FWPA->Assign(Value);
  ApplyProperties();
}

TZNWirelessNetworkCollection::TZNWirelessNetworkCollection(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNWirelessNetworkItem>()), FOwner(AOwner) {}

// Last forwarding step before the Wi-Fi group, where requests from keys, WEP, WPA and networks all
// arrive.
bool TZNWirelessNetworkCollection::ApplyProperties() {
  auto* group = dynamic_cast<TZNWirelessLan*>(FOwner);
  return group ? group->ApplyProperties() : false;
}

void TZNWirelessNetworkCollection::EndApplyProperties(bool Success) {
  if (auto* group = dynamic_cast<TZNWirelessLan*>(FOwner)) group->EndApplyProperties(Success);
}

// Gives a string list one SSID per network. The list positions match the collection indexes, so a
// chosen row can serve as a connection index.
void TZNWirelessNetworkCollection::AssignTo(vcl::TPersistent* Dest) {
  if (auto* strings = dynamic_cast<vcl::TStrings*>(Dest)) {
    strings->Clear();
    for (int i = 0; i < Count(); ++i) strings->Add(GetItems(i)->GetSSID());
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// Wi-Fi group

TZNWirelessLan::TZNWirelessLan(vcl::TPersistent* AParent)
    : TZNBaseProperty(AParent), FNetworks(new TZNWirelessNetworkCollection(this)) {}

TZNWirelessLan::~TZNWirelessLan() = default;

void TZNWirelessLan::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNWirelessLan*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  if (s == this) return;
  FIsUsed = s->FIsUsed;
  // Copied without clamping, since the index refers to the source's networks, which are copied
  // next.
  FCurrentConnectionIndex = s->FCurrentConnectionIndex;
  FNetworks->Assign(s->FNetworks.get());
}

// The comparison uses the raw value and the clamp comes after it. With three networks, 7 is stored
// as 2 and -4 as 0. Passing 7 again differs from the stored 2, so it raises another apply although
// the index stays 2.
void TZNWirelessLan::SetCurrentConnectionIndex(int32_t Value) {
  if (FCurrentConnectionIndex == Value) {
    EndApplyProperties(true);
    return;
  }
  const int32_t count = FNetworks->Count();
  // The empty case must be split off: std::clamp needs its lower bound not to exceed the upper
  // one, and with no networks the upper bound would be -1.
  FCurrentConnectionIndex = count == 0 ? -1 : std::clamp(Value, 0, count - 1);
  ApplyProperties();
}

void TZNWirelessLan::SetNetworks(TZNWirelessNetworkCollection* Value) {
  if (Value == nullptr) return;
  FNetworks->Assign(Value);
  ApplyProperties();
}

// This getter can change the list. When there are no networks it adds one, whose constructor
// raises an apply, and makes it current. It returns null when the group has no parent or when the
// index lies outside a non-empty list.
TZNWirelessNetworkItem* TZNWirelessLan::GetCurrentConnection() {
  if (FParent == nullptr) return nullptr;
  // Held from the count to the return, so that the count, the index and the item are read under
  // one lock.
  TZNCommandLockGuard lock(GetCamera());
  const int32_t count = FNetworks->Count();
  if (count == 0) {
    auto* item = static_cast<TZNWirelessNetworkItem*>(FNetworks->Add());
    FCurrentConnectionIndex = 0;
    return item;
  }
  if (FCurrentConnectionIndex >= 0 && FCurrentConnectionIndex < count) return FNetworks->GetItems(FCurrentConnectionIndex);
  return nullptr;
}

// Resets the group under the same lock that GetCurrentConnection takes, without raising an apply
// itself. Index 0 then points at no item until a network is added.
void TZNWirelessLan::Clear() {
  TZNCommandLockGuard lock(GetCamera());
  FIsUsed = false;
  FCurrentConnectionIndex = 0;
  FNetworks->Clear();
}

// ---------------------------------------------------------------------------------------------
// ADSL

void TZNADSL::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNADSL*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  Init(s->FIsUsed, s->FUser, s->FPassword);
}

void TZNADSL::Init(bool IsUsed, const std::string& User, const std::string& Password) {
  FIsUsed = IsUsed;
  FUser = User;
  FPassword = Password;
}

// ---------------------------------------------------------------------------------------------
// Mail

void TZNMailAuthentication::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNMailAuthentication*>(Source);
  if (s == nullptr) {
    vcl::TPersistent::Assign(Source);
    return;
  }
  Init(s->FNeedAuthentication, s->FSMTPUser, s->FSMTPPassword, s->FSMTPTLS);
}

void TZNMailAuthentication::Init(bool NeedAuthentication, const std::string& SMTPUser,
                                 const std::string& SMTPPassword, TZNTLS SMTPTLS) {
  FNeedAuthentication = NeedAuthentication;
  FSMTPUser = SMTPUser;
  FSMTPPassword = SMTPPassword;
  FSMTPTLS = SMTPTLS;
}

// Forwards to the mail group, so a changed login is applied together with the other mail settings.
bool TZNMailAuthentication::ApplyProperties() {
  auto* group = dynamic_cast<TZNMailService*>(FParent);
  return group ? group->ApplyProperties() : false;
}

void TZNMailAuthentication::EndApplyProperties(bool Success) {
  if (auto* group = dynamic_cast<TZNMailService*>(FParent)) group->EndApplyProperties(Success);
}

TZNMailReceiver::TZNMailReceiver(vcl::TCollection* Collection) : TZNBaseItem(Collection) {
  // Placeholder address from the list position, for example "Receiver0". AddReceiver replaces it
  // afterwards.
  FReceiver = "Receiver" + vcl::IntToStr(GetIndex());
  auto* list = OwnerCollection();
  // A list without a mail group as owner gives null, and the guard then holds nothing.
  TListChange change(list ? dynamic_cast<TZNMailService*>(list->GetOwner()) : nullptr);
  ApplyProperties();
}

// Removing a receiver raises an apply of the remaining ones. It has to happen in this destructor:
// once the base destructor runs, a virtual call no longer reaches this class.
TZNMailReceiver::~TZNMailReceiver() {
  // Must be set before the apply. The receiver may still be in the collection at this point, and
  // the flag is what makes GetReceiverList leave it out.
  FLeaving = true;
  auto* list = OwnerCollection();
  TListChange change(list ? dynamic_cast<TZNMailService*>(list->GetOwner()) : nullptr);
  ApplyProperties();
}

// Copies the address alone. FLeaving describes this object's own lifetime and is not carried over.
void TZNMailReceiver::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNMailReceiver*>(Source);
  if (s == nullptr) {
    TZNBaseItem::Assign(Source);
    return;
  }
  FReceiver = s->FReceiver;
}

bool TZNMailReceiver::ApplyProperties() {
  auto* list = dynamic_cast<TZNMailReceiverCollection*>(OwnerCollection());
  return list ? list->ApplyProperties() : false;
}

void TZNMailReceiver::EndApplyProperties(bool Success) {
  if (auto* list = dynamic_cast<TZNMailReceiverCollection*>(OwnerCollection())) list->EndApplyProperties(Success);
}

TZNMailReceiverCollection::TZNMailReceiverCollection(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNMailReceiver>()), FOwner(AOwner) {}

// The constructor run by Add() raises an apply with the placeholder address; the real address is
// written directly afterwards and raises none. The collection keeps ownership of the result.
TZNMailReceiver* TZNMailReceiverCollection::AddReceiver(const std::string& Value) {
  auto* receiver = static_cast<TZNMailReceiver*>(Add());
  receiver->FReceiver = Value;
  return receiver;
}

// Returns copies of the addresses in list order, without receivers that are being destroyed. With
// three receivers and the second leaving, the result has two entries, so its positions need not
// match the collection indexes.
std::vector<std::string> TZNMailReceiverCollection::GetReceiverList() const {
  std::vector<std::string> list;
  for (int i = 0; i < Count(); ++i)
    if (!GetItems(i)->IsLeaving()) list.push_back(GetItems(i)->GetReceiver());
  return list;
}

bool TZNMailReceiverCollection::ApplyProperties() {
  auto* group = dynamic_cast<TZNMailService*>(FOwner);
  return group ? group->ApplyProperties() : false;
}

void TZNMailReceiverCollection::EndApplyProperties(bool Success) {
  if (auto* group = dynamic_cast<TZNMailService*>(FOwner)) group->EndApplyProperties(Success);
}

// Goes through GetReceiverList, so a receiver being destroyed is missing here too and the string
// list can be shorter than Count().
void TZNMailReceiverCollection::AssignTo(vcl::TPersistent* Dest) {
  if (auto* strings = dynamic_cast<vcl::TStrings*>(Dest)) {
    strings->Clear();
    for (const std::string& r : GetReceiverList()) strings->Add(r);
    return;
  }
  vcl::TCollection::AssignTo(Dest);
}

TZNMailService::TZNMailService(vcl::TPersistent* AParent)
    : TZNBaseProperty(AParent),
      FReceivers(new TZNMailReceiverCollection(this)),
      FAuthentication(new TZNMailAuthentication(this)) {}

// The receiver list is destroyed after this body, and each receiver's destructor raises an apply
// that climbs to the owner. Detaching first keeps those calls from reaching a group that is
// already partly destroyed.
TZNMailService::~TZNMailService() {
  // Receivers that go with the group have nothing to tell the camera.
  FReceivers->Detach();
}

void TZNMailService::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNMailService*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  // Protects the receiver list from being cleared and refilled from itself.
  if (s == this) return;
  FSender = s->FSender;
  FReceivers->Assign(s->FReceivers.get());
  FSMTPServer = s->FSMTPServer;
  FSMTPPort = s->FSMTPPort;
  FAuthentication->Assign(s->FAuthentication.get());
  FReportInternetIPbyMail = s->FReportInternetIPbyMail;
}

// Sets the group's own fields without an apply. Receivers and the SMTP login are separate objects
// and keep their contents.
void TZNMailService::Init(const std::string& Sender, const std::string& SMTPServer, const std::string& SMTPPort,
                          bool ReportInternetIPbyMail) {
  FSender = Sender;
  FSMTPServer = SMTPServer;
  FSMTPPort = SMTPPort;
  FReportInternetIPbyMail = ReportInternetIPbyMail;
}

// Null counts as nothing to change: it reports success and keeps the present receivers. Otherwise
// the contents are copied and the caller keeps its own collection.
void TZNMailService::SetReceivers(TZNMailReceiverCollection* Value) {
  if (Value == nullptr) {
    EndApplyProperties(true);
    return;
  }
  FReceivers->Assign(Value);
  ApplyProperties();
}

// Follows the same rule as SetReceivers: null reports success, and a real value is copied into the
// existing login object.
void TZNMailService::SetAuthentication(TZNMailAuthentication* Value) {
  if (Value == nullptr) {
    EndApplyProperties(true);
    return;
  }
  FAuthentication->Assign(Value);
  ApplyProperties();
}

// ---------------------------------------------------------------------------------------------
// FTP

void TZNFtpService::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNFtpService*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  Init(s->FServer, s->FPort, s->FUser, s->FPassword, s->FUploadFolder, s->FMode, s->FUploadInterval,
       s->FUploadImageEnabled);
}

// Stores the whole set without checks and without raising an apply. The port is kept as text, so
// it is not tested for being a number here.
void TZNFtpService::Init(const std::string& Server, const std::string& Port, const std::string& User,
                         const std::string& Password, const std::string& UploadFolder, TZNFTPMode Mode,
                         int32_t UploadInterval, bool UploadImageEnabled) {
  FServer = Server;
  FPort = Port;
  FUser = User;
  FPassword = Password;
  FUploadFolder = UploadFolder;
  FMode = Mode;
  FUploadInterval = UploadInterval;
  FUploadImageEnabled = UploadImageEnabled;
}

// ---------------------------------------------------------------------------------------------
// Alarm

TZNAlarmService::TZNAlarmService(vcl::TPersistent* AParent) : TZNBaseProperty(AParent) { AreaData.fill(-1); }

void TZNAlarmService::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNAlarmService*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  Init(s->FMotionDetectEnabled, s->FMotionDetectSensitivity, s->FAlarmInputEnabled, s->FAlarmTriggerLevel,
       s->FAlarmTriggerInterval, s->FSchedulerSnapPicQuality, s->FSchedulerSaveLocation, s->FOutputLevel,
       s->FIOLinkage, s->FSendMail, s->FUploadImageEnabled, s->FUploadImageInterval, s->FRing, s->FAlarmRecord,
       s->FRecordSecs, s->FSchedulerEnabled);
  // The two tables are not parameters of Init, so they are copied separately, each as a whole.
  SchedulerData = s->SchedulerData;
  AreaData = s->AreaData;
}

// Sets the plain fields without an apply and leaves SchedulerData and AreaData alone; those are
// filled cell by cell through DoSetScheduler and DoSetArea.
void TZNAlarmService::Init(bool MotionDetectEnabled, int32_t MotionDetectSensitivity, bool AlarmInputEnabled,
                           TZNAlarmLevel AlarmTriggerLevel, int32_t AlarmTriggerInterval,
                           TZNXPicQuality SchedulerSnapPicQuality, TZNXSaveLocation SchedulerSaveLocation,
                           TZNAlarmLevel OutputLevel, bool IOLinkage, bool SendMail, bool UploadImageEnabled,
                           int32_t UploadImageInterval, bool Ring, bool AlarmRecord, int32_t RecordSecs,
                           bool SchedulerEnabled) {
  FMotionDetectEnabled = MotionDetectEnabled;
  FMotionDetectSensitivity = MotionDetectSensitivity;
  FAlarmInputEnabled = AlarmInputEnabled;
  FAlarmTriggerLevel = AlarmTriggerLevel;
  FAlarmTriggerInterval = AlarmTriggerInterval;
  FSchedulerSnapPicQuality = SchedulerSnapPicQuality;
  FSchedulerSaveLocation = SchedulerSaveLocation;
  FOutputLevel = OutputLevel;
  FIOLinkage = IOLinkage;
  FSendMail = SendMail;
  FUploadImageEnabled = UploadImageEnabled;
  FUploadImageInterval = UploadImageInterval;
  FRing = Ring;
  FAlarmRecord = AlarmRecord;
  FRecordSecs = RecordSecs;
  FSchedulerEnabled = SchedulerEnabled;
}

// Maps an hour and a day to a cell, with all days of one hour side by side. Days count from 1, so
// hour 0, day 1 is cell 0, and hour 1, day 1 is cell SchedulerDays. An hour equal to
// SchedulerHours wraps to 0, while a negative hour or a day out of range returns false and leaves
// Index unchanged.
bool TZNAlarmService::SchedulerIndex(int32_t Hour, int32_t Day, int32_t& Index) {
  if (Hour < 0 || Day < 1 || Day > SchedulerDays) return false;
  Index = (Hour % SchedulerHours) * SchedulerDays + Day - 1;
  return true;
}

// Returns 0 for an invalid hour or day, so the result alone does not tell an invalid slot from one
// that holds 0.
int32_t TZNAlarmService::GetScheduler(int32_t Hour, int32_t Day) const {
  int32_t index = 0;
  return SchedulerIndex(Hour, Day, index) ? SchedulerData[index] : 0;
}

// An invalid slot is reported as a failed apply and nothing is stored. A valid one goes through
// SetValue with a reference to the cell itself.
void TZNAlarmService::SetScheduler(int32_t Hour, int32_t Day, int32_t Value) {
  int32_t index = 0;
  if (!SchedulerIndex(Hour, Day, index)) {
    EndApplyProperties(false);
    return;
  }
  SetValue(SchedulerData[index], Value);
}

// Writes the cell directly, without SetValue and so without reporting an outcome. Invalid slots
// are silently ignored.
void TZNAlarmService::DoSetScheduler(int32_t Hour, int32_t Day, int32_t Value) {
  int32_t index = 0;
  if (SchedulerIndex(Hour, Day, index)) SchedulerData[index] = Value;
}

// X selects the block and Y the place in it: X 0, Y 1 is cell 1, and X 1, Y 0 is cell AreaSize.
// Unlike scheduler hours, coordinates outside the grid do not wrap; they read as 0.
int32_t TZNAlarmService::GetArea(int32_t X, int32_t Y) const {
  if (X < 0 || X >= AreaSize || Y < 0 || Y >= AreaSize) return 0;
  return AreaData[X * AreaSize + Y];
}

// The bounds are checked before a reference to the cell is formed, since an index past the array
// would corrupt other data. A bad coordinate ends as a failed apply.
void TZNAlarmService::SetArea(int32_t X, int32_t Y, int32_t Value) {
  if (X < 0 || X >= AreaSize || Y < 0 || Y >= AreaSize) {
    EndApplyProperties(false);
    return;
  }
  SetValue(AreaData[X * AreaSize + Y], Value);
}

// Direct counterpart of SetArea: it stores without raising an apply and drops coordinates outside
// the grid.
void TZNAlarmService::DoSetArea(int32_t X, int32_t Y, int32_t Value) {
  if (X >= 0 && X < AreaSize && Y >= 0 && Y < AreaSize) AreaData[X * AreaSize + Y] = Value;
}

// True as soon as one slot is non-zero, negative values included. It looks at the table alone and
// ignores FSchedulerEnabled.
bool TZNAlarmService::IsSchedulerSet() const {
  for (int32_t v : SchedulerData)
    if (v != 0) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Pan/tilt and decoder

void TZNPTZSettings::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNPTZSettings*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  InitLed(s->FLedMode, s->FAutoLed);
  InitMovement(s->FCenterOnStart, s->FAutoPatrolInterval, s->FAutoPatrolType, s->FPatrolHoriz, s->FPatrolVert,
               s->FPatrolRate, s->FPatrolUpRate, s->FPatrolDownRate, s->FPatrolLeftRate, s->FPatrolRightRate);
}

// The settings come from two separate reads, movement settings and LED. The second is skipped if
// the first fails, and true means that both succeeded.
bool TZNPTZSettings::GetProperties() {
  if (!DoGetProperties(zncpPTZSettings)) return false;
  return DoGetProperties(zncpPTZSettingsLed);
}

// Sets the movement half without an apply. The LED fields are left alone, so either half can be
// filled without disturbing the other.
void TZNPTZSettings::InitMovement(bool CenterOnStart, int32_t AutoPatrolInterval, TZNPatrolType AutoPatrolType,
                                  int32_t PatrolHoriz, int32_t PatrolVert, int32_t PatrolRate, int32_t PatrolUpRate,
                                  int32_t PatrolDownRate, int32_t PatrolLeftRate, int32_t PatrolRightRate) {
  FCenterOnStart = CenterOnStart;
  FAutoPatrolInterval = AutoPatrolInterval;
  FAutoPatrolType = AutoPatrolType;
  FPatrolHoriz = PatrolHoriz;
  FPatrolVert = PatrolVert;
  FPatrolRate = PatrolRate;
  FPatrolUpRate = PatrolUpRate;
  FPatrolDownRate = PatrolDownRate;
  FPatrolLeftRate = PatrolLeftRate;
  FPatrolRightRate = PatrolRightRate;
}

void TZNPTZSettings::InitLed(TZNLedMode LedMode, bool AutoLed) {
  FLedMode = LedMode;
  FAutoLed = AutoLed;
}

void TZNDecoder::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNDecoder*>(Source);
  if (s == nullptr) {
    TZNBaseProperty::Assign(Source);
    return;
  }
  // Written straight to the field, so copying a decoder raises no apply.
  FBitrate = s->FBitrate;
}
