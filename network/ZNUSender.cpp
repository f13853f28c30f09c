// The sender component: properties, sources, activation, the thread registry, flow control and
// the notices of its workers.
#include "network/ZNUSender.h"

#include <algorithm>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/System.h"

namespace {

// One bit per data type, in slot order: RestoreSpeed walks this list, while SlotOf turns a bit
// into the index used for FSendParam, FModeSend, FSendThreads and FIndexPart.
constexpr uint16_t cDataTypes[5] = {1, 2, 4, 8, 16};
// The largest UDP payload over IPv4: 65535 bytes less 20 for the IP header and 8 for the UDP
// header gives 65507.
constexpr uint32_t cMaxDatagram = 65507;

// Flow control when slowed down: packet bytes and the pause after each send.
struct TSpeedDownRow {
  uint32_t Packet;
  uint32_t Pause;
};
// Indexed by slot, so the row order must follow the data types. The rate is cut mainly by the
// pause: the first row still allows packets of 16384 bytes, twice the default buffer of 8192, but
// waits 100 after each, where normal speed waits 0.
constexpr TSpeedDownRow cSpeedDown[5] = {{16384, 100}, {8192, 200}, {8192, 1000}, {8192, 500}, {8192, 1000}};

// Never throws: a text that does not parse yields the same zero GUID that GetGuids hands out for
// an address that is not set.
vcl::TGUID ParseGUID(const std::string& Text) {
  try {
    return StringToGUIDA(Text);
  } catch (...) {
    return vcl::TGUID{};
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Options and extra sources
// ---------------------------------------------------------------------------------------------

void TZNSendOptions::Assign(vcl::TPersistent* Source) {
  // A null source or one of another class is ignored without an error. Only the per-type table is
  // copied, so FOwner keeps pointing at this object's own owner.
  auto* s = dynamic_cast<TZNSendOptions*>(Source);
  if (s != nullptr) static_cast<TZNPerDataType&>(*this) = *s;
}

// Position is zero-based and the name is one-based, so position 0 becomes "MediaSource1", in step
// with its media index of 1.
TZNMediaSourceItem::TZNMediaSourceItem(TZNCamSender* Sender, int32_t Position)
    : Name("MediaSource" + std::to_string(Position + 1)), FSender(Sender) {}

// Detaching goes through the setters, which call into FSender, so an item must be destroyed while
// its sender is still fully alive.
TZNMediaSourceItem::~TZNMediaSourceItem() {
  SetVideoSource(nullptr);
  SetAudioSource(nullptr);
}

// The sources are taken over through the setters, so that this item's own sender is registered
// with them; copying the pointers alone would leave it without frames or sound and without a free
// notification.
void TZNMediaSourceItem::Assign(const TZNMediaSourceItem& Source) {
  Name = Source.Name;
  SetVideoSource(Source.FVideoSource);
  SetAudioSource(Source.FAudioSource);
  SourceGUID = Source.SourceGUID;
  SourceVideoIndex = Source.SourceVideoIndex;
  SourceAudioIndex = Source.SourceAudioIndex;
}

// The old source is let go before the new one is registered. The full frame is marked even when
// the value is unchanged.
void TZNMediaSourceItem::SetVideoSource(TZNVideoSource* Value) {
  if (Value != FVideoSource) {
    if (FVideoSource) {
      FVideoSource->UnRegisterCamSender(FSender);
      FVideoSource->RemoveFreeNotification(FSender);
    }
    FVideoSource = Value;
    if (Value) {
      Value->RegisterCamSender(FSender);
      // The notification is requested for the sender, since the item is no component itself. That
      // is why TZNCamSender::Notification also has to search the extra items.
      Value->FreeNotification(FSender);
    }
  }
  FSender->NeedSendFullFrame();
}

void TZNMediaSourceItem::SetAudioSource(TZNAudioSource* Value) {
  if (Value == FAudioSource) return;
  if (FAudioSource) {
    FAudioSource->UnRegisterCamSender(FSender);
    FAudioSource->RemoveFreeNotification(FSender);
  }
  FAudioSource = Value;
  if (Value) {
    Value->RegisterCamSender(FSender);
    Value->FreeNotification(FSender);
  }
}

// The position passed is the size before the insertion, so the third item gets position 2 and the
// name "MediaSource3". The collection owns the returned item, which dies with Clear.
TZNMediaSourceItem* TZNMediaSourceCollection::Add() {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.push_back(std::make_unique<TZNMediaSourceItem>(FSender, static_cast<int32_t>(FItems.size())));
  return FItems.back().get();
}

int32_t TZNMediaSourceCollection::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<int32_t>(FItems.size());
}

// The lock covers only the lookup. The returned pointer is not owned by the caller and must not be
// kept across Clear or Assign. An index out of range throws EListError.
TZNMediaSourceItem* TZNMediaSourceCollection::Items(int32_t Index) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (Index < 0 || Index >= static_cast<int32_t>(FItems.size())) throw vcl::EListError("List index out of bounds");
  return FItems[static_cast<size_t>(Index)].get();
}

// The items are swapped out under the lock but destroyed after it is released. Their destructors
// call into the sources and the sender, and FLock is not recursive, so a path leading back to
// Notification or IndexOfVideo would otherwise deadlock.
void TZNMediaSourceCollection::Clear() {
  std::vector<std::unique_ptr<TZNMediaSourceItem>> items;
  {
    std::lock_guard<std::mutex> lock(FLock);
    items.swap(FItems);
  }
  items.clear();  // each item unregisters from its sources
}

void TZNMediaSourceCollection::Assign(const TZNMediaSourceCollection& Source) {
  // Without this check, Clear would empty the very list that is about to be copied.
  if (&Source == this) return;
  Clear();
  for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(*Source.Items(i));
}

// Items without a video source are skipped, so a null Source gives -1 instead of matching the
// first empty item.
int32_t TZNMediaSourceCollection::IndexOfVideo(const vcl::TObject* Source) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->FVideoSource != nullptr && FItems[i]->FVideoSource == Source) return static_cast<int32_t>(i);
  return -1;
}

int32_t TZNMediaSourceCollection::IndexOfAudio(const vcl::TObject* Source) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->FAudioSource != nullptr && FItems[i]->FAudioSource == Source) return static_cast<int32_t>(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

TZNCamSender::TZNCamSender(vcl::TComponent* AOwner)
    : TCustomZNSender(AOwner),
      FConnectionProperties(std::make_unique<TZNConnectionProperties>(this)),
      FCompressionOptions(std::make_unique<TZNCompressionOptions>(this)),
      FSendOptions(std::make_unique<TZNSendOptions>(this)),
      FProxyProperty(std::make_unique<TZNProxyProperty>(static_cast<IProxyProperty*>(this))),
      FBufferOptions(std::make_unique<TZNBufferOptions>(this)),
      FExtraMediaSources(std::make_unique<TZNMediaSourceCollection>(this)) {
  // The array has no initializer in the class, so each mode is given a value here. RestoreSpeed
  // below then derives the first send parameters from FBufferSize.
  for (auto& m : FModeSend) m.store(znmsSpeedUp);
  ZNInitFPS(_FPS);
  RestoreSpeed();
  // Every sender starts with a fresh identity of its own; SetGUIDFrom can replace it later.
  FGUIDFrom = GUIDToStringA(vcl::CreateGUID());
  if (!IsDesigning()) RegisterHandlers();
}

// The order matters. Queued commands get their chance to leave while the sender is still active;
// then FActive goes down and the image lock is taken once to let a running encode end. Only after
// that are the threads and the listener stopped and the sources detached.
TZNCamSender::~TZNCamSender() {
  FDestroying.store(true);
  WaitForPendingCommands();
  FActive.store(false);
  { std::lock_guard<std::mutex> barrier(FCSSendImage); }
  StopStreamThreads();
  StopListener();
  SetVideoSource(nullptr);
  SetAudioSource(nullptr);
  // Emptied here rather than left to member destruction: members die in reverse order of
  // declaration, so FImageInfoList would be gone before the items, whose destructors still mark a
  // full frame in it.
  FExtraMediaSources->Clear();
  // The registered handlers capture this sender, so they have to be removed before it disappears.
  if (ZNMessages) ZNMessages->UnRegister2(this);
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  FCmdStack.clear();
}

// Does nothing while inactive. The number of stacks is read once and the command lock released
// before waiting, so other threads can take it meanwhile. With three stacks it waits for media
// indexes 0, 1 and 2 in turn.
void TZNCamSender::WaitForPendingCommands() {
  if (!FActive.load()) return;
  size_t n = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(FCmdLock);
    n = FCmdStack.size();
  }
  for (size_t i = 0; i < n; ++i) WaitForSendCmd(false, static_cast<uint16_t>(i), true);
}

// Each handler captures this sender, and the destructor undoes the registration with UnRegister2.
// Without a message hub nothing is registered, so these notices do not arrive.
void TZNCamSender::RegisterHandlers() {
  if (ZNMessages == nullptr) return;
  for (uint32_t id : {cZNMsgConnected, cZNMsgDisconnect, cZNMsgConnectError, cZNMsgConnecting})
    ZNMessages->RegisterMessageHandler2(this, id, [this](win::TMessage& M) { HandleSocketMessage(M); });
  ZNMessages->RegisterMessageHandler2(this, cZNMsgDebug, [this](win::TMessage& M) {
    // LParam is read as a pointer to a std::string, so whoever posts this message must keep the
    // text alive until the handler has run.
    const auto* text = reinterpret_cast<const std::string*>(M.LParam);
    if (F_DebugDataSend && text) F_DebugDataSend(this, static_cast<int64_t>(M.WParam), *text);
  });
  for (uint32_t id : {cZNMsgMediaAccessRequest, cZNMsgMediaAccessCancel})
    ZNMessages->RegisterMessageHandler2(this, id, [this](win::TMessage& M) { HandleAccessMessage(M); });
  ZNMessages->RegisterMessageHandler2(this, cZNMsgSentFile, [this](win::TMessage& M) { HandleSentFileMessage(M); });
  ZNMessages->RegisterMessageHandler2(this, cZNMsgClearBuffer, [this](win::TMessage& M) {
    const auto* guid = reinterpret_cast<const vcl::TGUID*>(M.LParam);
    if (OnSendClearBuffer && guid)
      OnSendClearBuffer(this, GetSessionKey(), ConvertToMediaType(static_cast<int32_t>(M.WParam)), *guid);
  });
}

// Maps the message to its event. The session key is read at delivery, so a notice handled after
// deactivation reports 0 and not the key of the session it came from.
void TZNCamSender::HandleSocketMessage(win::TMessage& Message) {
  const TZNMediaTypes types = ConvertToMediaTypes(static_cast<int32_t>(Message.WParam));
  const auto remote = static_cast<TZNSessionKey>(Message.LParam);
  const TZNSocketEvent* ev = nullptr;
  switch (Message.Msg) {
    case cZNMsgConnected: ev = &OnConnected; break;
    case cZNMsgDisconnect: ev = &OnDisconnect; break;
    case cZNMsgConnectError: ev = &OnConnectError; break;
    case cZNMsgConnecting: ev = &OnConnecting; break;
    default: return;
  }
  if (*ev) (*ev)(this, GetSessionKey(), types, remote);
}

void TZNCamSender::DoPostMessage(uint32_t Msg, win::WPARAM WParam, win::LPARAM LParam) {
  if (ZNMessages) ZNMessages->PostMessage2(this, Msg, WParam, LParam);
}

void TZNCamSender::SetDebugDataSend(TZNDataReadDebugEvent Value) { TCustomZNSender::SetDebugDataSend(std::move(Value)); }

// ---------------------------------------------------------------------------------------------
// Properties
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SetConnectionProperties(TZNConnectionProperties* Value) {
  // A null value leaves the settings as they are, yet a full frame is still marked.
  if (Value) FConnectionProperties->Assign(Value);
  NeedSendFullFrame();
}

void TZNCamSender::SetCompressionOptions(TZNCompressionOptions* Value) {
  if (Value == nullptr) return;
  FCompressionOptions->Assign(Value);
  NeedSendFullFrame();
}

void TZNCamSender::SetSendOptions(TZNSendOptions* Value) {
  if (Value == nullptr) return;
  FSendOptions->Assign(Value);
  NeedSendFullFrame();
}

void TZNCamSender::SetProxyProperty(TZNProxyProperty* Value) {
  if (Value) FProxyProperty->Assign(Value);
}

// Under UDP a request for 100000 is stored as 65507. Only slots 0 and 1 are told directly; the
// other types get the new size through the send parameters.
void TZNCamSender::SetBufferSize(uint32_t Value) {
  if (FProtocol.load() == znpUDP) Value = std::min(Value, cMaxDatagram);
  FBufferSize.store(Value);
  {
    std::lock_guard<std::mutex> lock(FRegistryLock);
    for (int slot : {0, 1})
      for (auto& t : FSendThreads[slot])
        if (t) t->SetBufferSize(Value);
  }
  // Recomputes the parameters from the new size, and in doing so also lifts any slow-down in
  // force.
  RestoreSpeed();
}

// The protocol is stored first because SetBufferSize clamps only when it already reads UDP. Going
// back to TCP does not bring back a size that was cut.
void TZNCamSender::SetProtocol(TZNProtocol Value) {
  FProtocol.store(Value);
  if (Value == znpUDP && FBufferSize.load() > cMaxDatagram) SetBufferSize(cMaxDatagram);
}

// The pull listener is created or left out only during activation, so an active sender is
// restarted to switch direction. While inactive the value is just stored for the next start.
void TZNCamSender::SetTCPConnectionType(TZNTCPConnectionType Value) {
  if (Value == FTCPConnectionType.load()) return;
  FTCPConnectionType = Value;
  NeedSendFullFrame();
  Reconnect();
}

// The port is read when the listener is set up in DoSetActive, hence the restart. An active sender
// whose new port cannot be bound ends up inactive.
void TZNCamSender::SetSenderPort(uint16_t Value) {
  if (Value == FSenderPort) return;
  FSenderPort = Value;
  Reconnect();
}

uint16_t TZNCamSender::GetListenPort() {
  std::lock_guard<std::mutex> lock(FListenerLock);
  return FSenderListen ? FSenderListen->GetPort() : 0;
}

// Copies the detector settings, lets Change edit the copy and writes the whole set back. Reading
// and writing are separate calls, so two setters running at once could lose one change; keep these
// on the main thread.
void TZNCamSender::ResizeChangeDetection(const std::function<void(TZNMotionDetectorParameters&)>& Change) {
  TZNMotionDetectorParameters p = FImageInfoList.GetParameters();
  Change(p);
  FImageInfoList.SetParameters(p);
  NeedSendFullFrame();
}

int32_t TZNCamSender::GetMinChangeAreaSize() { return FImageInfoList.GetParameters().MinChangeAreaSize; }
void TZNCamSender::SetMinChangeAreaSize(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.MinChangeAreaSize = Value; });
}
int32_t TZNCamSender::GetMaxChangeAreaCount() { return FImageInfoList.GetParameters().MaxChangeAreaCount; }
void TZNCamSender::SetMaxChangeAreaCount(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.MaxChangeAreaCount = Value; });
}
TZNChangedAreaProcessingMode TZNCamSender::GetChangedAreaProcessingMode() {
  return FImageInfoList.GetParameters().ChangedAreaProcessingMode;
}
void TZNCamSender::SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Value) {
  // Unlike the neighbouring setters, this one returns early on an unchanged value and so spares a
  // full frame.
  if (Value == GetChangedAreaProcessingMode()) return;
  ResizeChangeDetection([&](auto& p) { p.ChangedAreaProcessingMode = Value; });
}
int32_t TZNCamSender::GetPixelColorThreshold() { return FImageInfoList.GetParameters().PixelColorThreshold; }
void TZNCamSender::SetPixelColorThreshold(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.PixelColorThreshold = Value; });
}
void TZNCamSender::SetPixelColorThresholdR(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.PixelColorThresholdR = Value; });
}
void TZNCamSender::SetPixelColorThresholdG(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.PixelColorThresholdG = Value; });
}
void TZNCamSender::SetPixelColorThresholdB(int32_t Value) {
  ResizeChangeDetection([&](auto& p) { p.PixelColorThresholdB = Value; });
}
TZNBoundsTestMode TZNCamSender::GetTestMode() { return FImageInfoList.GetParameters().TestMode; }
void TZNCamSender::SetTestMode(TZNBoundsTestMode Value) {
  ResizeChangeDetection([&](auto& p) { p.TestMode = Value; });
}

void TZNCamSender::SetEncoding(TZNEncodingType Value) {
  {
    // Holding the image lock keeps the encoding from changing in the middle of an encode. It is
    // released before the full frame is marked.
    std::lock_guard<std::mutex> lock(FCSSendImage);
    FEncoding.store(Value);
  }
  NeedSendFullFrame();
}

std::string TZNCamSender::GetGUIDFrom() {
  std::lock_guard<std::mutex> lock(FGuidLock);
  return FGUIDFrom;
}
void TZNCamSender::SetGUIDFrom(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FGuidLock);
  FGUIDFrom = Value;
}
std::string TZNCamSender::GetGUIDTo() {
  std::lock_guard<std::mutex> lock(FGuidLock);
  return FGUIDTo;
}
void TZNCamSender::SetGUIDTo(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FGuidLock);
  FGUIDTo = Value;
}
std::string TZNCamSender::GetGUIDGroup() {
  std::lock_guard<std::mutex> lock(FGuidLock);
  return FGUIDGroup;
}
void TZNCamSender::SetGUIDGroup(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FGuidLock);
  FGUIDGroup = Value;
}

TZNMediaTypes TZNCamSender::GetSendMediaTypes() {
  std::lock_guard<std::mutex> lock(FGuidLock);
  return FSendMediaTypes;
}
void TZNCamSender::SetSendMediaTypes(const TZNMediaTypes& Value) {
  std::lock_guard<std::mutex> lock(FGuidLock);
  FSendMediaTypes = Value;
}

// The flag changes under the same lock that AppendDump holds while testing it, so no late write
// can land in the dump after it was cleared. Switching off discards what was collected.
void TZNCamSender::SetUseDumpMemory(bool Value) {
  std::lock_guard<std::mutex> lock(FDumpLock);
  FUseDumpMemory.store(Value);
  if (!Value) FDumpMemory.Clear();
}

// The first non-empty text wins, in the order of the conditions: with AGUIDTo empty and AGUIDGroup
// set, the block goes to the group even if the GUIDTo property is filled. The choice looks at
// whether a text is empty, not whether it parses. The fields are read directly because the getters
// would lock FGuidLock a second time.
void TZNCamSender::GetGuids(const std::string& AGUIDTo, const std::string& AGUIDGroup, vcl::TGUID& OutFrom,
                            vcl::TGUID& OutTo, vcl::TGUID& OutGroup) {
  std::lock_guard<std::mutex> lock(FGuidLock);
  OutFrom = ParseGUID(FGUIDFrom);
  OutTo = vcl::TGUID{};
  OutGroup = vcl::TGUID{};
  if (!AGUIDTo.empty())
    OutTo = ParseGUID(AGUIDTo);
  else if (!AGUIDGroup.empty())
    OutGroup = ParseGUID(AGUIDGroup);
  else if (!FGUIDTo.empty())
    OutTo = ParseGUID(FGUIDTo);
  else if (!FGUIDGroup.empty())
    OutGroup = ParseGUID(FGUIDGroup);
}

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SetVideoSource(TZNVideoSource* Value) {
  TZNVideoSource* old = FVideoSource.load();
  if (Value != old) {
    if (old) {
      old->UnRegisterCamSender(this);
      old->RemoveFreeNotification(this);
    }
    // Stored before the registration, so the pointer is already current if the new source calls in
    // from its own thread at once.
    FVideoSource = Value;
    if (Value) {
      Value->RegisterCamSender(this);
      Value->FreeNotification(this);
    }
  }
  NeedSendFullFrame();
}

void TZNCamSender::SetAudioSource(TZNAudioSource* Value) {
  if (Value == FAudioSource) return;
  if (FAudioSource) {
    FAudioSource->UnRegisterCamSender(this);
    FAudioSource->RemoveFreeNotification(this);
  }
  FAudioSource = Value;
  if (Value) {
    Value->RegisterCamSender(this);
    Value->FreeNotification(this);
  }
}

void TZNCamSender::SetExtraMediaSources(TZNMediaSourceCollection* Value) {
  if (Value) FExtraMediaSources->Assign(*Value);
}

// The main source takes precedence over an extra item holding the same one. An unknown source also
// gives 0, so a result of 0 does not prove that Source is the main source.
uint16_t TZNCamSender::FindVideoIndex(const vcl::TObject* Source) const {
  if (Source != nullptr && Source == FVideoSource.load()) return 0;
  const int32_t i = FExtraMediaSources->IndexOfVideo(Source);
  return i < 0 ? 0 : static_cast<uint16_t>(i + 1);
}

// Media index 0 uses the sender's own filter, index m the item at position m - 1; Items throws
// when that item does not exist.
bool TZNCamSender::PassesSourceFilter(uint16_t MediaIndex, const vcl::TGUID& GUID, uint16_t Index, bool Audio) const {
  std::string filterGUID = SourceGUID;
  int32_t filterIndex = Audio ? SourceAudioIndex : SourceVideoIndex;
  if (MediaIndex > 0) {
    const TZNMediaSourceItem* item = FExtraMediaSources->Items(MediaIndex - 1);
    filterGUID = item->SourceGUID;
    filterIndex = Audio ? item->SourceAudioIndex : item->SourceVideoIndex;
  }
  if (!filterGUID.empty()) {
    vcl::TGUID g{};
    try {
      g = StringToGUIDA(filterGUID);
    } catch (...) {
      // A filter text that does not parse lets nothing through, rather than switching the GUID
      // test off.
      return false;
    }
    if (g != GUID) return false;
  }
  // Tested even when no filter GUID is set: with the default filter index of 0, a block of source
  // index 1 is dropped whatever its GUID.
  return Index == filterIndex;
}

uint16_t TZNCamSender::FindAudioIndex(const vcl::TObject* Source) const {
  if (Source != nullptr && Source == FAudioSource) return 0;
  const int32_t i = FExtraMediaSources->IndexOfAudio(Source);
  return i < 0 ? 0 : static_cast<uint16_t>(i + 1);
}

// The pointers are nulled directly instead of through the setters, because those would call back
// into a source that is already being destroyed. The null check on AComponent keeps empty pointers
// from counting as matches.
void TZNCamSender::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TCustomZNSender::Notification(AComponent, Operation);
  if (Operation != vcl::opRemove || AComponent == nullptr) return;
  if (AComponent == FVideoSource.load()) FVideoSource = nullptr;
  if (AComponent == FAudioSource) FAudioSource = nullptr;
  std::lock_guard<std::mutex> lock(FExtraMediaSources->FLock);
  for (auto& item : FExtraMediaSources->FItems) {
    if (item->FVideoSource == AComponent) item->FVideoSource = nullptr;
    if (item->FAudioSource == AComponent) item->FAudioSource = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Activation
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SetActive(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  // While loading, even an unchanged value must go on to be stored: after true then false, FActive
  // is still false, and returning here would leave FActiveStored at true and start the sender in
  // Loaded.
  if (Value == FActive.load() && !ComponentState().Contains(vcl::csLoading)) return;
  if (ComponentState().Contains(vcl::csLoading)) {
    FActiveStored = Value;
    return;
  }
  if (IsDesigning()) {
    FActiveStored = Value;
    return;
  }
  DoSetActive(Value);
}

// Carries out the activation that SetActive put off, once the inherited loading is done, so the
// listener does not start on half-read properties.
void TZNCamSender::Loaded() {
  TCustomZNSender::Loaded();
  if (FActiveStored && !IsDesigning()) DoSetActive(true);
}

// Both directions first tear everything down; activation then builds up from that clean state.
// Pending commands are waited for before FActive drops, since WaitForPendingCommands returns at
// once on an inactive sender.
void TZNCamSender::DoSetActive(bool Value) {
  WaitForPendingCommands();
  // Raised before FActive is set, so a reader that finds the sender active already sees the new
  // key. The first activation gives key 1. A failed listener start uses up a key as well.
  if (Value) FSessionKey.fetch_add(1);
  // No encode is under way once this returns, and none will queue a block while inactive.
  FActive.store(false);
  { std::lock_guard<std::mutex> barrier(FCSSendImage); }
  StopStreamThreads();
  StopListener();
  {
    std::lock_guard<std::mutex> lock(FClockLock);
    // Zero means not started: the next call of GetStartTickCount begins the new session's clock.
    FStartTickCount = 0;
  }
  RestoreSpeed();
  NeedSendFullFrame();
  if (!Value) return;
  if (FTCPConnectionType == zntcpReceiverToSender) {
    auto listener = std::make_unique<TZNSenderListenerThread>(this);
    // A listener that cannot be set up raises no exception; the caller has to read GetActive to
    // learn the outcome.
    if (!listener->Init(FSenderPort, SenderBindAddress)) return;  // stays inactive
    TZNSenderListenerThread* raw = listener.get();
    {
      std::lock_guard<std::mutex> lock(FListenerLock);
      FSenderListen = std::move(listener);
    }
    StartThread(raw);
  }
  // Set last, so that sources find the sender active only once a required listener is in place.
  FActive.store(true);
}

// A no-op while inactive, which lets property setters call it without checking. The restart opens
// a new session with a new session key.
void TZNCamSender::Reconnect() {
  if (!FActive.load()) return;
  SetActive(false);
  SetActive(true);
}

void TZNCamSender::UpdateProxy() { Reconnect(); }

// Zero stands for no session, so a key is reported only between activation and deactivation.
TZNSessionKey TZNCamSender::GetSessionKey() const { return FActive.load() ? FSessionKey.load() : 0; }

int TZNCamSender::SlotOf(uint16_t DataType) const { return ZNDataTypeSlot(DataType); }

// Callers clear FActive first. The threads are moved out of the registry, told to end, waited for
// without the registry lock, and only then destroyed.
void TZNCamSender::StopStreamThreads() {
  std::vector<std::unique_ptr<TZNSendStreamThread>> threads[5];
  {
    std::lock_guard<std::mutex> lock(FRegistryLock);
    for (int i = 0; i < 5; ++i) threads[i].swap(FSendThreads[i]);
  }
  // All threads are told to finish before any is waited for, so their shutdown times overlap
  // instead of adding up.
  for (auto& list : threads)
    for (auto& t : list)
      if (t) t->StartAndFinish();
  // The threads leave at once (their sockets are shut down); connects end within their time-out.
  ZNUThreadBase::WaitUntil(INT32_MAX, [&] {
    for (auto& list : threads)
      for (auto& t : list)
        if (t && !t->IsFinished()) return false;
    return true;
  });
  std::lock_guard<std::mutex> lock(FRegistryLock);
  for (int i = 0; i < 5; ++i)
    for (size_t m = 0; m < threads[i].size(); ++m)
      if (threads[i][m]) {
        // The part index outlives its thread here. A list of length 1 that needs media index 3
        // grows to 4, with zeros in the gap.
        if (FIndexPart[i].size() <= m) FIndexPart[i].resize(m + 1, 0);
        FIndexPart[i][m] = threads[i][m]->GetIndexPart();
      }
  for (auto& list : threads) list.clear();
}

// The pointer is taken away under the lock, so source threads find no listener from then on, while
// the wait runs without it. In push mode there is no listener, and the command stacks stay
// untouched.
void TZNCamSender::StopListener() {
  std::unique_ptr<TZNSenderListenerThread> listener;
  {
    std::lock_guard<std::mutex> lock(FListenerLock);
    listener.swap(FSenderListen);
  }
  if (!listener) return;
  listener->Terminate();
  ZNUThreadBase::WaitUntil(INT32_MAX, [&] { return listener->IsFinished(); });
  listener.reset();
  // What the pull connections did not take is gone with them.
  std::lock_guard<std::recursive_mutex> lock(FCmdLock);
  for (auto& stack : FCmdStack)
    if (stack) stack->Clear();
}

// Call with FRegistryLock held, a valid data type and a MediaIndex inside the slot's list, as
// nothing is checked here. A thread still running is left alone; a finished one leaves its part
// index behind and is freed.
void TZNCamSender::ReapFinished(uint16_t DataType, int32_t MediaIndex) {
  const int i = SlotOf(DataType);
  auto& slot = FSendThreads[i][static_cast<size_t>(MediaIndex)];
  if (!slot || !slot->IsFinished()) return;
  if (FIndexPart[i].size() <= static_cast<size_t>(MediaIndex)) FIndexPart[i].resize(MediaIndex + 1, 0);
  FIndexPart[i][static_cast<size_t>(MediaIndex)] = slot->GetIndexPart();
  slot.reset();
}

TZNSendStreamThread* TZNCamSender::GetSendStreamThreadByIndex(uint16_t DataType, int32_t MediaIndex, bool Create) {
  const int i = SlotOf(DataType);
  if (i < 0 || MediaIndex < 0) return nullptr;
  // Checked before the cast to 16 bits, where 65536 would wrap to 0 and reach the thread of
  // another media index.
  if (MediaIndex > UINT16_MAX) return nullptr;
  std::lock_guard<std::mutex> lock(FRegistryLock);
  if (Create) return FetchThread(DataType, static_cast<uint16_t>(MediaIndex), false);
  auto& list = FSendThreads[i];
  if (list.size() <= static_cast<size_t>(MediaIndex)) return nullptr;
  ReapFinished(DataType, MediaIndex);
  return list[static_cast<size_t>(MediaIndex)].get();
}

// Finished threads that have not been reaped yet still fill their slots, so they are filtered out
// of the count.
int32_t TZNCamSender::GetSendThreadCount() {
  std::lock_guard<std::mutex> lock(FRegistryLock);
  int32_t n = 0;
  for (auto& list : FSendThreads)
    for (auto& t : list)
      if (t && !t->IsFinished()) ++n;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Flow control and what the threads ask of the sender
// ---------------------------------------------------------------------------------------------

void TZNCamSender::SetSpeed(uint16_t DataType, TZNModeSend Mode) {
  // Does not check the slot: callers must rule out unknown data types first, as SpeedDown and
  // SpeedUp do.
  const int i = SlotOf(DataType);
  FModeSend[i].store(Mode);
  UpdateSendParam(DataType);
}

bool TZNCamSender::SpeedDown(uint16_t DataType) {
  if (SlotOf(DataType) < 0) return false;
  SetSpeed(DataType, znmsSpeedDown);
  return true;
}

bool TZNCamSender::SpeedUp(uint16_t DataType) {
  if (SlotOf(DataType) < 0) return false;
  SetSpeed(DataType, znmsSpeedUp);
  return true;
}

// Besides ending slow-downs, this is how a changed FBufferSize reaches the send parameters of all
// five types.
void TZNCamSender::RestoreSpeed() {
  for (uint16_t t : cDataTypes) SpeedUp(t);
}

TZNSendParam* TZNCamSender::UpdateSendParam(uint16_t DataType) {
  const int i = SlotOf(DataType);
  if (i < 0) return nullptr;
  const bool down = FModeSend[i].load() == znmsSpeedDown;
  // For slot 0, slowing down gives 16384 bytes with a pause of 100; speeding up gives the
  // configured size, 8192 by default, with no pause.
  FSendParam[i].BufferSize.store(down ? cSpeedDown[i].Packet : FBufferSize.load());
  FSendParam[i].Interval.store(down ? cSpeedDown[i].Pause : 0);
  return &FSendParam[i];
}

// Returns a reference into FSendParam, so a thread that keeps it also sees later speed changes. An
// unknown type gets slot 0, since a reference cannot be null.
const TZNSendParam& TZNCamSender::GetSendParam(uint16_t DataType) {
  const int i = SlotOf(DataType);
  return FSendParam[i < 0 ? 0 : i];
}

TZNConnectParams TZNCamSender::GetConnectParams(TZNProtocol Protocol, uint16_t DataType) {
  TZNConnectParams p;
  p.Protocol = Protocol;
  p.Host = ReceiverHost;
  p.Port = ReceiverPort;
  p.UseProxy = FProxyProperty->GetProxyMode() != znxNoProxy;
  p.ProxyHost = FProxyProperty->GetHost();
  p.ProxyPort = static_cast<uint16_t>(FProxyProperty->GetPort());
  p.ConnectTimeOut = GetConnectTimeOut(*FConnectionProperties);
  // Raised to at least 1 before the cast: a time-out of -1 would otherwise turn into 4294967295.
  p.IOTimeOut = static_cast<uint32_t>(std::max(GetTimeOut(*FConnectionProperties, DataType), 1));
  return p;
}

int32_t TZNCamSender::GetReadTimeOut(uint16_t DataType) { return GetTimeOut(*FConnectionProperties, DataType); }

TZNCompressionType TZNCamSender::GetCompression(uint16_t DataType) {
  return FCompressionOptions->GetCompression(DataType);
}

uint64_t TZNCamSender::GetQueueLimit(uint16_t DataType) {
  try {
    return FBufferOptions->GetMaxBufferSize(DataType);
  } catch (...) {
    // An exception from the options must not reach the caller, so the general limit applies
    // instead.
    return cZNDefaultInflateLimit;
  }
}

bool TZNCamSender::GetPostDebug() const { return UsePostDebug.load() || static_cast<bool>(F_DebugDataSend); }

void TZNCamSender::AppendDump(const uint8_t* Data, int64_t Size) {
  std::lock_guard<std::mutex> lock(FDumpLock);
  // The flag is tested under the lock, paired with SetUseDumpMemory, so nothing is added once
  // dumping has been switched off.
  if (!FUseDumpMemory.load() || Size <= 0) return;
  FDumpMemory.Seek(0, vcl::soEnd);
  FDumpMemory.WriteBuffer(Data, Size);
}

std::vector<uint8_t> TZNCamSender::GetDump() {
  std::lock_guard<std::mutex> lock(FDumpLock);
  const uint8_t* p = static_cast<const uint8_t*>(FDumpMemory.Memory());
  return std::vector<uint8_t>(p, p + FDumpMemory.GetSize());
}

bool TZNCamSender::SaveDump(const std::string& FileName) {
  std::lock_guard<std::mutex> lock(FDumpLock);
  if (!FUseDumpMemory.load()) return false;
  FDumpMemory.SaveToFile(FileName);
  return true;
}

void TZNCamSender::ClearDump() {
  std::lock_guard<std::mutex> lock(FDumpLock);
  FDumpMemory.Clear();
}

void TZNCamSender::CountVideoFrames(int32_t Count) {
  std::lock_guard<std::mutex> lock(FFPSLock);
  ZNRecalcFPS(Count, _FPS);
}

// Calls the handler directly on the reporting thread, unlike the socket notices, which arrive
// through ZNMessages.
void TZNCamSender::FileSending(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom,
                               const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup) {
  if (OnSendingFile)
    OnSendingFile(this, GetSessionKey(), File.FileName, File.TotalFileSize, Socket, GUIDFrom, GUIDTo, GUIDGroup);
}

void TZNCamSender::FileSent(const TZNFileInfo& File, TZNSocket Socket, const vcl::TGUID& GUIDFrom,
                            const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup) {
  if (OnSentFile)
    OnSentFile(this, GetSessionKey(), File.FileName, File.TotalFileSize, Socket, GUIDFrom, GUIDTo, GUIDGroup);
}

double TZNCamSender::GetFPS() {
  std::lock_guard<std::mutex> lock(FFPSLock);
  // A count of 0 brings the rate up to date without adding a frame.
  return ZNRecalcFPS(0, _FPS);
}

// ---------------------------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------------------------

int64_t TZNCamSender::GetStartTickCount() {
  // The clock starts lazily: the first call after an activation sets both the start and the last
  // video time.
  std::lock_guard<std::mutex> lock(FClockLock);
  if (FStartTickCount == 0) FStartTickCount = FLastTickCountVideo = ZNXGetTickCount();
  return FStartTickCount;
}

int64_t TZNCamSender::GetTickCountSinceStart() {
  // Fetched before the lock is taken, because GetStartTickCount locks the same non-recursive
  // mutex.
  const int64_t start = GetStartTickCount();
  const int64_t now = ZNXGetTickCount();
  std::lock_guard<std::mutex> lock(FClockLock);
  // If the tick count runs backwards, say from a start of 5000 to 4000, the clock restarts at the
  // new value and reports 0 instead of -1000.
  if (now - start < 0) {
    FStartTickCount = FLastTickCountVideo = now;
    return 0;
  }
  return now - start;
}

int64_t TZNCamSender::GetDiffTickCountVideo() {
  // Makes sure the clock runs, so the first call of a session measures from about now and gives
  // roughly 0.
  GetStartTickCount();
  const int64_t now = ZNXGetTickCount();
  std::lock_guard<std::mutex> lock(FClockLock);
  const int64_t diff = now - FLastTickCountVideo;
  FLastTickCountVideo = now;
  // Long gaps and backward jumps count as 0: 1500 is returned as it is, 3000 becomes 0. The last
  // time has already moved on, so the next interval is measured from this call.
  return diff > 2000 || diff < 0 ? 0 : diff;
}

// Only sets a mark and sends nothing itself; the mark takes effect when a next frame is encoded.
void TZNCamSender::NeedSendFullFrame() { FImageInfoList.SetNeedSendFullFrame(); }

void TZNCamSender::NeedSendFullFrameByGUID(const std::string& GUID) { FImageInfoList.SetNeedSendFullFrameByGUID(GUID); }

