/*
 * Receives media data from peers, either by listening for senders (push mode) or by opening one
 * channel per wanted media type to them (pull mode). Activating the component raises the session
 * key, builds a suspended thread, copies the settings into it and starts it; the packet reader
 * then passes what arrives to a sink, by default the component's own decoding pipeline. Results
 * come back as messages posted through ZNMessages, whose handlers check the session key where it
 * matters and fire the user's events. Sender entries decide whose data of which type is accepted.
 * Settings that the running thread holds as copies are either pushed into it by their setter,
 * cause a restart, or wait for the next start.
 */
#include "network/ZNUReceiver.h"

#include <algorithm>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "devices/ZNUAudioOutput.h"
#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiverPull.h"
#include "devices/ZNUSound.h"
#include "platform/vcl/SysUtils.h"

namespace {

using namespace ZNUReceiverMessages;

// The largest payload of a UDP datagram over IPv4: 65535 minus 20 bytes of IP header and 8 bytes
// of UDP header. SetBufferSize and SetProtocol both apply it, so the order in which protocol and
// size are set does not matter.
constexpr uint32_t cMaxUdpBufferSize = 65507;

// The GUID of a text from a peer; False for a text that is no GUID.
bool ParseGUID(const std::string& Text, vcl::TGUID& GUID) {
  try {
    GUID = StringToGUIDA(Text);
    return true;
  } catch (...) {
    // Any exception counts as "no GUID". StopVideo relies on this, since it compares texts inside
    // a callback that runs view by view and must not be broken off by one bad text.
    return false;
  }
}

// Into a TStrings: every item's GUIDFrom text. False when Dest is none.
template <class C>
bool AssignGUIDTexts(const C& Collection, vcl::TPersistent* Dest) {
  // The false result tells the two AssignTo methods to hand Dest to the base class. A TStrings is
  // cleared first, so its old lines are replaced and not added to.
  auto* strings = dynamic_cast<vcl::TStrings*>(Dest);
  if (strings == nullptr) return false;
  strings->Clear();
  for (int i = 0; i < Collection.Count(); ++i) strings->Add(Collection.GetItems(i)->GetGUIDFrom());
  return true;
}

// rfind with position 0 can match only at the start, so this is a prefix test. It is
// case-sensitive: "ZNS_GROUP_JOIN" passes, "zns_group_join" and "MY_ZN_X" don't.
bool IsSystemCommand(const std::string& Name) { return Name.rfind("ZN_", 0) == 0 || Name.rfind("ZNS_", 0) == 0; }

}  // namespace

// Reduces a file name sent by a peer to its last path component. "C:\dir\a:b.txt" becomes
// "a:b.txt" after the cut and "ab.txt" after the filter. The result can be empty, for example for
// "dir/", ".." or "", so a caller has to handle an empty name.
std::string ZNSafeFileName(const std::string& Name) {
  // The part after the last separator of either kind, without a drive letter.
  const size_t slash = Name.find_last_of("/\\");
  std::string base = slash == std::string::npos ? Name : Name.substr(slash + 1);
  // The drive letter has to go before colons are filtered out below; otherwise "C:x.txt" would end
  // up as "Cx.txt" instead of "x.txt".
  if (base.size() >= 2 && base[1] == ':' && std::isalpha(static_cast<unsigned char>(base[0]))) base.erase(0, 2);
  std::string out;
  out.reserve(base.size());
  // Control characters, DEL and colons are dropped. The comparison is made unsigned because bytes
  // from 0x80 up, as in UTF-8 text, would be negative where char is signed and would be lost.
  for (char c : base)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != ':') out.push_back(c);
  // Tested after the filter, since dropping characters can produce these names: ".:." turns into
  // ".." only here.
  if (out == "." || out == "..") out.clear();
  return out;
}

// ---------------------------------------------------------------------------------------------
// Sender entries
// ---------------------------------------------------------------------------------------------

TZNSenderItem::TZNSenderItem(vcl::TCollection* Collection) : vcl::TCollectionItem(Collection) {}

TZNSenderItem::~TZNSenderItem() = default;

// Copies the two fields directly and not through SetGUIDFrom, so assigning fires no OnModify of
// its own. A source of another class is left to the base class.
void TZNSenderItem::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNSenderItem*>(Source);
  if (s == nullptr) {
    vcl::TCollectionItem::Assign(Source);
    return;
  }
  FGUIDFrom = s->FGUIDFrom;
  FGUID = s->FGUID;
}

// The text is converted before anything is stored. If the conversion throws, both fields keep
// their old values and stay in step with each other, and no hook fires.
void TZNSenderItem::SetGUIDFrom(const std::string& Value) {
  FGUID = StringToGUIDA(Value);
  FGUIDFrom = Value;
  FireModify();
}

// An item can live in either kind of collection, which share no hook interface here, so the
// owner's class is tried in turn. An item without a collection, or one whose collection has no
// OnModify, reports nothing.
void TZNSenderItem::FireModify() {
  vcl::TCollection* c = GetCollection();
  if (auto* list = dynamic_cast<TZNSenderCollection*>(c)) {
    if (list->OnModify) list->OnModify(this);
  } else if (auto* entries = dynamic_cast<TZNSenderCollectionEx*>(c)) {
    if (entries->OnModify) entries->OnModify(this);
  }
}

TZNSenderCollection::TZNSenderCollection(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNSenderItem>()), FOwner(AOwner) {}

// Gives the index of the first item that matches, or -1. An item with a null GUID is a wildcard
// and matches whatever is searched: in the list {A, null, B} a search for A gives 0, but a search
// for B gives 1, the wildcard.
int TZNSenderCollection::FindGUID(const vcl::TGUID& GUID) const {
  for (int i = 0; i < Count(); ++i) {
    const vcl::TGUID& g = GetItems(i)->GetGUID();
    if (IsNull(g) || g == GUID) return i;
  }
  return -1;
}

int TZNSenderCollection::FindGUID(const std::string& GUID) const { return FindGUID(StringToGUIDA(GUID)); }

// Adds nothing and returns false when the GUID is already covered, which includes a list that
// holds a wildcard item. The new item enters the collection before its GUID is set, so a listener
// that needs the GUID must use OnModify rather than OnAdd.
bool TZNSenderCollection::AddGUID(const std::string& GUID) {
  if (FindGUID(GUID) >= 0) return false;
  auto* item = static_cast<TZNSenderItem*>(Add());
  item->SetGUIDFrom(GUID);
  return true;
}

bool TZNSenderCollection::DeleteGUID(const std::string& GUID) {
  const int i = FindGUID(GUID);
  if (i < 0) return false;
  Delete(i);
  return true;
}

// The base class is told first, then the hooks. Removal is reported at cnExtracting, while the
// item still exists and can be looked at by OnRemove.
void TZNSenderCollection::Notify(vcl::TCollectionItem* Item, vcl::TCollectionNotification Action) {
  vcl::TCollection::Notify(Item, Action);
  if (Action == vcl::cnAdded && OnAdd) OnAdd(Item);
  if (Action == vcl::cnExtracting && OnRemove) OnRemove(Item);
}

void TZNSenderCollection::AssignTo(vcl::TPersistent* Dest) {
  if (!AssignGUIDTexts(*this, Dest)) vcl::TCollection::AssignTo(Dest);
}

TZNSenderItemEx::TZNSenderItemEx(vcl::TCollection* Collection)
    : TZNSenderItem(Collection),
      FVideoSenders(std::make_unique<TZNSenderCollection>(this)),
      FAudioSenders(std::make_unique<TZNSenderCollection>(this)),
      FUserDataSenders(std::make_unique<TZNSenderCollection>(this)),
      FFileSenders(std::make_unique<TZNSenderCollection>(this)),
      FCmdSenders(std::make_unique<TZNSenderCollection>(this)) {
  // The lists must exist before this call, which is why it stands in the body, after the
  // initializers have created them.
  InstallHooks();
}

TZNSenderItemEx::~TZNSenderItemEx() = default;

// The hooks are copied into the five lists, not referred to. Changing a hook on the owning
// collection therefore has no effect on existing entries until this runs again for them, as
// TZNCamReceiver::InstallSenderHooks does. Without an owning TZNSenderCollectionEx the lists get
// empty hooks, which are tested before they are called.
void TZNSenderItemEx::InstallHooks() {
  auto* entries = dynamic_cast<TZNSenderCollectionEx*>(GetCollection());
  for (TZNSenderCollection* list : {FVideoSenders.get(), FAudioSenders.get(), FUserDataSenders.get(),
                                    FFileSenders.get(), FCmdSenders.get()}) {
    list->OnAdd = entries ? entries->OnAdd : TZNSenderHook{};
    list->OnModify = entries ? entries->OnModify : TZNSenderHook{};
    list->OnRemove = entries ? entries->OnRemove : TZNSenderHook{};
  }
}

// The contents of Value are copied and Value stays the caller's. Null leaves the list as it is.
void TZNSenderItemEx::SetList(TZNSenderCollection& List, TZNSenderCollection* Value) {
  if (Value == nullptr) return;
  List.Assign(Value);
  InstallHooks();
}

// A plain TZNSenderItem as source supplies just its GUID; host, port, flags and lists are copied
// only from another TZNSenderItemEx. The lists are copied item by item into this entry's own ones,
// so the two entries share nothing afterwards, and the hooks are taken from this entry's
// collection, not from the source's.
void TZNSenderItemEx::Assign(vcl::TPersistent* Source) {
  auto* s = dynamic_cast<TZNSenderItemEx*>(Source);
  if (s == nullptr) {
    TZNSenderItem::Assign(Source);
    return;
  }
  TZNSenderItem::Assign(Source);
  SenderHost = s->SenderHost;
  SenderPort = s->SenderPort;
  VideoDefaultAcceptAll = s->VideoDefaultAcceptAll;
  AudioDefaultAcceptAll = s->AudioDefaultAcceptAll;
  UserDefaultAcceptAll = s->UserDefaultAcceptAll;
  FileDefaultAcceptAll = s->FileDefaultAcceptAll;
  CmdDefaultAcceptAll = s->CmdDefaultAcceptAll;
  FVideoSenders->Assign(s->FVideoSenders.get());
  FAudioSenders->Assign(s->FAudioSenders.get());
  FUserDataSenders->Assign(s->FUserDataSenders.get());
  FFileSenders->Assign(s->FFileSenders.get());
  FCmdSenders->Assign(s->FCmdSenders.get());
  InstallHooks();
}

// The data type codes are single bits: 1 video, 2 audio, 4 user data, 8 commands, 16 files. A
// combined value such as 3 matches no case and gives null, so callers must test the result. The
// entry keeps ownership of the list.
TZNSenderCollection* TZNSenderItemEx::ListOf(uint16_t DataType) const {
  switch (DataType) {
    case 1: return FVideoSenders.get();
    case 2: return FAudioSenders.get();
    case 4: return FUserDataSenders.get();
    case 8: return FCmdSenders.get();
    case 16: return FFileSenders.get();
    default: return nullptr;
  }
}

bool TZNSenderItemEx::DefaultAcceptAllOf(uint16_t DataType) const {
  switch (DataType) {
    case 1: return VideoDefaultAcceptAll;
    case 2: return AudioDefaultAcceptAll;
    case 4: return UserDefaultAcceptAll;
    case 8: return CmdDefaultAcceptAll;
    case 16: return FileDefaultAcceptAll;
    default: return false;
  }
}

TZNSenderCollectionEx::TZNSenderCollectionEx(vcl::TPersistent* AOwner)
    : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNSenderItemEx>()), FOwner(AOwner) {}

// Decides whether data of one type from one sender is taken; the first entry that accepts wins,
// and no entry can veto another. Example: an entry for A and a null-GUID entry whose video list
// holds B accept video from A and B and refuse it from C. Audio from C then depends on the second
// entry's audio list, or on AudioDefaultAcceptAll if that list is empty.
bool TZNSenderCollectionEx::Accepts(uint16_t DataType, const vcl::TGUID& GUID) const {
  // With no entries there is no filter at all. Adding the first entry therefore narrows what is
  // received instead of widening it.
  if (Count() == 0) return true;
  for (int i = 0; i < Count(); ++i) {
    const TZNSenderItemEx* entry = GetItems(i);
    // An entry with a GUID of its own stands for that one sender and accepts its data of every
    // type; its lists are not consulted here. Only null-GUID entries are decided by their lists.
    if (!IsNull(entry->GetGUID())) {
      if (entry->GetGUID() == GUID) return true;
      continue;
    }
    const TZNSenderCollection* list = entry->ListOf(DataType);
    if (list == nullptr) continue;
    // The accept-all flag counts only while the list is empty. Once the list has an item, senders
    // that are not in it are refused by this entry even if the flag is set.
    if (list->Count() == 0) {
      if (entry->DefaultAcceptAllOf(DataType)) return true;
      continue;
    }
    if (list->FindGUID(GUID) >= 0) return true;
  }
  return false;
}

void TZNSenderCollectionEx::Notify(vcl::TCollectionItem* Item, vcl::TCollectionNotification Action) {
  vcl::TCollection::Notify(Item, Action);
  if (Action == vcl::cnAdded) {
    // The entry's lists take over the collection's hooks before OnAdd is told of the entry, so
    // changes made to the lists from within OnAdd are already reported.
    if (auto* entry = dynamic_cast<TZNSenderItemEx*>(Item)) entry->InstallHooks();
    if (OnAdd) OnAdd(Item);
  }
  if (Action == vcl::cnExtracting && OnRemove) OnRemove(Item);
}

void TZNSenderCollectionEx::AssignTo(vcl::TPersistent* Dest) {
  if (!AssignGUIDTexts(*this, Dest)) vcl::TCollection::AssignTo(Dest);
}

// ---------------------------------------------------------------------------------------------
// TZNReceiverThread
// ---------------------------------------------------------------------------------------------

TZNReceiverThread::TZNReceiverThread(bool CreateSuspended) : TZNReceiverCustomThread(CreateSuspended) {
  CreateEvent(false, false);
}

TZNReceiverThread::~TZNReceiverThread() {
  // The thread must have ended before the members it uses are destroyed, so waiting comes before
  // DestroyThread and not in a base class destructor, which would run too late.
  TerminateAndWait();
  DestroyThread();
}

// Hands received bytes to the packet reader and then to the raw data event. The reader comes first
// because it may fill in HeaderPack, whose GUIDs the event and the debug message pass on. The
// result is false only when the thread is terminating; read errors travel back through
// ClientError.
bool TZNReceiverThread::DoRead(vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
                               uint16_t& DataType, int32_t& ClientError) {
  if (Terminated()) return false;
  if (PacketReader != nullptr) {
    PacketReader->ReadPacket(*this, Stream, Socket, HeaderPack, Protocol, DataType, ClientError);
  } else {
    // No packet reader: what came is consumed unread.
    Stream.Seek(0, vcl::soEnd);
  }
  if (FOnDataRead) {
    FOnDataRead(this, CamReceiver != nullptr ? CamReceiver->FSessionKey : 0, &Stream, Socket, HeaderPack.GUIDFrom,
                HeaderPack.GUIDTo, HeaderPack.GUIDGroup, 0);
  }
  if (FDebugReadEvent) ZNPostMessageDebug(CamReceiver, static_cast<uint64_t>(Stream.GetSize()), GUIDToStringA(HeaderPack.GUIDFrom));
  return true;
}

// Clears the views when a connection ends in the middle of a video block, so that a picture whose
// remainder won't come is not left standing. UDP has no connection to end and is skipped, as is a
// header without a length.
void TZNReceiverThread::DoConnectionEnd(TZNSocket Socket, const TZNHeaderPack& HeaderPack) {
  if (CamReceiver == nullptr || FProtocol == znpUDP || HeaderPack.LenPack <= 0) return;
  bool video = false;
  {
    // The socket item may be used only under the list's lock, so just the answer is carried out of
    // this block. StopVideo runs after unlocking, which keeps view code from running while the
    // socket list is held.
    TZNSocketList* list = LockSocketList();
    const TZNSocketItem* item = list ? list->GetSocketGUID(Socket, HeaderPack.GUIDFrom) : nullptr;
    video = item != nullptr && item->HeaderSize > 0 && item->tData == 1;
    UnlockSocketList();
  }
  if (video) CamReceiver->StopVideo("");
}

// Opens a datagram socket for UDP, or a listening stream socket for TCP and HTTP. hReceiver is set
// only when every step has worked; after a failure the socket is closed here and hReceiver is left
// alone.
bool TZNReceiverThread::OpenListeningSocket() {
  const bool udp = FProtocol == znpUDP;
  if (FProtocol != znpTCP && FProtocol != znpHTTP && !udp) return false;
  int32_t s = udp ? ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP)
                  : ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  if (s < 0) return false;
  bool ok = true;
  if (udp) {
    const int32_t off = 0;
    ok = ZNXSetSockOpt(s, winsock::SOL_SOCKET, winsock::SO_BROADCAST, &off, sizeof off) == 0;
  }
  winsock::sockaddr_in addr{};
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(wPort), BindAddress, addr);
  ok = ok && ZNXBind(s, addr, sizeof addr) == 0;
  if (ok && !udp) ok = ZNXListen(s, 100) == 0;
  if (!ok) {
    ZNXCloseSocket(s);
    return false;
  }
  // Asks the system for the port really bound: with wPort 0 it picks a free one, which
  // GetBoundPort then reports. A failure here is not an error, only FBoundPort stays unchanged.
  int len = sizeof addr;
  if (winsock::getsockname(static_cast<winsock::SOCKET>(s), reinterpret_cast<winsock::sockaddr*>(&addr), &len) == 0)
    FBoundPort = winsock::ntohs(addr.sin_port);
  hReceiver = s;
  return true;
}

// Runs on the receiver thread. In push mode it opens the socket and starts a listener thread,
// which does the work on it; in pull mode it opens the channels of the wanted types. After that it
// only waits to be terminated, so that listener and channels have an owner for as long as the
// session lasts.
void TZNReceiverThread::Execute() {
  SetName();
  if (TCPConnectionType == zntcpSenderToReceiver) {
    if (!OpenListeningSocket()) {
      // The receiver hears of it (1027) instead of waiting in vain.
      if (CamReceiver != nullptr) CamReceiver->DoPostMessage(cMsgConnectError, 0, 0);
      // The finish state has to be set on this early way out too, since the normal end of the
      // method is not reached.
      IsState = zntsFinish;
      return;
    }
    if (CamReceiver != nullptr) {
      CamReceiver->ThreadState(znxsConnecting);
      CamReceiver->DoPostMessage(cMsgConnecting, 0, 0);
    }
    {
      // Entries left in the socket list are closed and removed before the listener starts, so it
      // begins with an empty list.
      TZNSocketList* list = LockSocketList();
      list->CloseSockets();
      list->Clear();
      UnlockSocketList();
    }
    if (CamReceiver != nullptr) {
      CamReceiver->ThreadState(znxsConnect);
      CamReceiver->DoPostMessage(cMsgConnected, 0, 0);
    }
    // Created suspended, so that socket, protocol and properties are in place before StartThread
    // lets it run.
    ListenServer = std::make_unique<TZNListenerThread>(true);
    ListenServer->hReceiver = hReceiver;
    ListenServer->FReceiver = this;
    ListenServer->Protocol = FProtocol;
    ListenServer->Parent = CamReceiver;
    if (CamReceiver != nullptr) {
      ListenServer->SenderConnectionProperties = CamReceiver->GetConnectionProperties();
      ListenServer->ReceiverConnectionProperties = CamReceiver->GetConnectionProperties();
    }
    StartThread(ListenServer.get());
    FListenerStarted = true;
  } else if (PullChannels) {
    PullChannels->OpenWanted();
  }
  // From here the thread sleeps on its event. The timeout makes it look at Terminated at least
  // about once a second, and setting the event ends the wait sooner.
  IsState = zntsRun;
  while (!Terminated()) Event->WaitFor(1000);
  IsState = zntsFinish;
}

// Runs twice for a normal stop, first from StopReceiverThread and then from the destructor, so
// whatever is added here must tolerate a second call.
void TZNReceiverThread::DestroyThread() {
  SetWakeEvent();
  if (PullChannels) PullChannels->CloseAll();
  // The listener stops using the socket before its owner closes it.
  ListenServer.reset();
  ZNXRemoveSocket(hReceiver);
}

// ---------------------------------------------------------------------------------------------
// TZNCamReceiver
// ---------------------------------------------------------------------------------------------

TZNCamReceiver::TZNCamReceiver(vcl::TComponent* AOwner)
    : TCustomZNReceiver(AOwner),
      FConnectionProperties(std::make_unique<TZNConnectionProperties>(nullptr)),
      FProxyProperty(std::make_unique<TZNProxyProperty>(this)),
      FMotionDetectorProperties(std::make_unique<TZNMultiMotionDetectorProperties>(nullptr)),
      FSenders(std::make_unique<TZNSenderCollectionEx>(this)),
      PlaySound(std::make_unique<TZNPlaySound>()) {
  // Done before the early return below, so the sender entries have their hooks at design time as
  // well. Message handlers are registered only for a running component.
  InstallSenderHooks();
  if (ComponentState().Contains(vcl::csDesigning) || ZNMessages == nullptr) return;
  const std::pair<uint32_t, void (TZNCamReceiver::*)(win::TMessage&)> handlers[] = {
      {cMsgDebug, &TZNCamReceiver::ZNDebugMessage},
      {cMsgConnected, &TZNCamReceiver::ZNConnected},
      {cMsgDisconnect, &TZNCamReceiver::ZNDisconnect},
      {cMsgConnectError, &TZNCamReceiver::ZNConnectError},
      {cMsgConnecting, &TZNCamReceiver::ZNConnecting},
      {cMsgOpenChannel, &TZNCamReceiver::ZNOpenChannelConnection},
      {cMsgCloseChannel, &TZNCamReceiver::ZNCloseChannelConnection},
      {cMsgCommand, &TZNCamReceiver::ZNMessageCommand},
      {cMsgUserData, &TZNCamReceiver::ZNMessageUserData},
      {cMsgFileData, &TZNCamReceiver::ZNMessageFileData},
  };
  for (const auto& entry : handlers) {
    // Copied into a local because the lambda outlives the constructor, while the table it comes
    // from does not. The lambda also holds this, so the destructor has to unregister the handlers.
    const auto handler = entry.second;
    ZNMessages->RegisterMessageHandler2(this, entry.first, [this, handler](win::TMessage& Msg) { (this->*handler)(Msg); });
  }
}

TZNCamReceiver::~TZNCamReceiver() {
  // Calls DoSetActive directly, since SetActive would do nothing if FActive were already false.
  // The handlers are removed only after the thread has been stopped, because until then it can
  // still post messages to this object.
  DoSetActive(false);
  FActive = false;
  if (ZNMessages != nullptr) ZNMessages->UnRegister2(this);
}

bool TZNCamReceiver::Destroying() const { return ComponentState().Contains(vcl::csDestroying); }

void TZNCamReceiver::InstallSenderHooks() {
  // The receiver's own hooks do nothing; they are installed so that the entries' lists carry them.
  const TZNSenderHook none = [](vcl::TCollectionItem*) {};
  FSenders->OnAdd = none;
  FSenders->OnModify = none;
  FSenders->OnRemove = none;
  for (int i = 0; i < FSenders->Count(); ++i) FSenders->GetItems(i)->InstallHooks();
}

// The comparison is with the port the running thread was started with, so setting the same value
// again doesn't interrupt the session.
void TZNCamReceiver::SetPort(uint16_t Value) {
  FPort = Value;
  if (FActive && ReceiverThread && ReceiverThread->wPort != Value) Restart();
}

// Under UDP the value is capped: 100000 is stored as 65507. Unlike a new port this needs no
// restart, as the running thread and its pull channels are given the new size directly.
void TZNCamReceiver::SetBufferSize(uint32_t Value) {
  FBufferSize = FProtocol == znpUDP ? std::min(Value, cMaxUdpBufferSize) : Value;
  if (ReceiverThread) {
    ReceiverThread->BufferSize = FBufferSize;
    if (ReceiverThread->PullChannels) ReceiverThread->PullChannels->SetBufferSize(FBufferSize);
  }
}

void TZNCamReceiver::SetRetryCount(int32_t Value) {
  FRetryCount = Value;
  if (ReceiverThread && ReceiverThread->PullChannels) ReceiverThread->PullChannels->SetRetryCount(Value);
}

void TZNCamReceiver::SetBufferDuration(uint16_t Value) {
  FBufferDuration = Value;
  PlaySound->SetBufferDuration(Value);
}

void TZNCamReceiver::SetAudioLatency(uint16_t Value) {
  FAudioLatency = Value;
  PlaySound->SetAudioLatency(Value);
}

void TZNCamReceiver::SetVideoLatency(uint16_t Value) {
  FVideoLatency = Value;
  // The pipeline exists only between start and stop. The stored field carries the value over to
  // the pipeline that CreateReceiverThread builds next.
  if (FPipeline) FPipeline->VideoLatency = Value;
}

void TZNCamReceiver::SetSmoothImage(bool Value) {
  FSmoothImage = Value;
  if (FPipeline) FPipeline->SmoothImage = Value;
}

void TZNCamReceiver::SetOnGetImage(TZNGetImageEvent Event) {
  FOnGetImage = std::move(Event);
  if (FPipeline) FPipeline->SetOnGetImage(FOnGetImage);
}

void TZNCamReceiver::SetMute(bool Value) {
  FMute = Value;
  PlaySound->Mute = Value;
}

// Returns 0 when the device collection can't supply a volume, so a caller can't tell that case
// from a volume of 0.
uint16_t TZNCamReceiver::GetVolume() {
  uint16_t value = 0;
  return PlaySound->AudioDeviceCollection.GetVolume(0, value) ? value : 0;
}

void TZNCamReceiver::SetVolume(uint16_t Value) { PlaySound->AudioDeviceCollection.SetVolume(0, Value); }

void TZNCamReceiver::SetConnectionProperties(TZNConnectionProperties* Value) {
  if (Value != nullptr) FConnectionProperties->Assign(Value);
}

void TZNCamReceiver::SetProtocol(TZNProtocol Value) {
  FProtocol = Value;
  // A size chosen under TCP may be too large for a datagram. The cut is lasting: going back to TCP
  // doesn't bring the larger value back.
  if (FProtocol == znpUDP) FBufferSize = std::min(FBufferSize, cMaxUdpBufferSize);
  if (FActive && ReceiverThread && ReceiverThread->FProtocol != Value) Restart();
}

void TZNCamReceiver::SetTCPConnectionType(TZNTCPConnectionType Value) {
  if (Value == FTCPConnectionType) return;
  FTCPConnectionType = Value;
  if (FActive) Restart();
}

void TZNCamReceiver::SetGUIDMy(const std::string& Value) {
  // Converted first, so that a text that makes the conversion throw leaves FGUIDMy and FOwnGUID
  // unchanged and matching.
  const vcl::TGUID guid = StringToGUIDA(Value);
  FGUIDMy = Value;
  FOwnGUID = guid;
  if (FActive && ReceiverThread && ReceiverThread->GUIDMy != guid) Restart();
}

void TZNCamReceiver::SetSenders(TZNSenderCollectionEx* Value) {
  if (Value != nullptr) FSenders->Assign(Value);
  // Assigning can bring in entries that don't carry the receiver's hooks yet, so they are
  // installed again.
  InstallSenderHooks();
}

void TZNCamReceiver::SetProxyProperty(TZNProxyProperty* Value) {
  if (Value != nullptr) FProxyProperty->Assign(Value);
}

bool TZNCamReceiver::GetUseDumpMemory() const {
  TZNSafeLock lock(FDumpLock);
  return FDumpMemory != nullptr;
}

// The stream's existence is the switch itself: GetUseDumpMemory and AppendDump test nothing else.
// Setting true again keeps what was recorded, setting false discards it.
void TZNCamReceiver::SetUseDumpMemory(bool Value) {
  TZNSafeLock lock(FDumpLock);
  if (Value && !FDumpMemory) FDumpMemory = std::make_unique<vcl::TMemoryStream>();
  if (!Value) FDumpMemory.reset();
}

// The lock covers the test as well as the write, so the stream can't be freed by SetUseDumpMemory
// between the two. The seek makes the data go to the end whatever position an earlier use has
// left.
void TZNCamReceiver::AppendDump(const void* Data, int64_t Size) {
  TZNSafeLock lock(FDumpLock);
  if (!FDumpMemory || Size <= 0) return;
  FDumpMemory->Seek(0, vcl::soEnd);
  FDumpMemory->WriteBuffer(Data, Size);
}

void TZNCamReceiver::SetMotionDetectorProperties(TZNMultiMotionDetectorProperties* Value) {
  if (Value != nullptr) FMotionDetectorProperties->Assign(Value);
}

void TZNCamReceiver::SetDataRead(TZNDataReadEvent Event) {
  // The running thread took its copy at the start; the next start takes this one.
  TCustomZNReceiver::SetDataRead(std::move(Event));
}

void TZNCamReceiver::SetDebugDataRead(TZNDataReadDebugEvent Event) { TCustomZNReceiver::SetDebugDataRead(std::move(Event)); }

// While the component is being loaded the value is only noted, because other properties may still
// be missing; Loaded then does the start. FActive is set before DoSetActive since ThreadState
// ignores state reports as long as FActive is false.
void TZNCamReceiver::SetActive(bool Value) {
  if (Value == FActive) return;
  FActive = Value;
  if (ComponentState().Contains(vcl::csLoading)) return;
  try {
    DoSetActive(Value);
  } catch (...) {
    // A start that threw must not leave the component marked active, or the next SetActive(true)
    // would return at once without trying.
    FActive = false;
    throw;
  }
}

void TZNCamReceiver::Loaded() {
  TCustomZNReceiver::Loaded();
  if (FActive) DoSetActive(true);
}

void TZNCamReceiver::DoSetActive(bool Value) {
  if (ComponentState().Contains(vcl::csDesigning)) return;
  if (Value) {
    if (FState != znxsConnect) FState = znxsConnecting;
    if (!ReceiverThread) {
      // A new key for every thread started. Records that were queued under an earlier key no
      // longer match in the message handlers and are dropped there.
      ++FSessionKey;
      CreateReceiverThread();
      StartThread(ReceiverThread.get());
    }
    return;
  }
  if (FState != znxsDisconnect) FState = znxsDisconnecting;
  if (ReceiverThread) {
    StopReceiverThread();
    // Push mode is finished at this point. In pull mode the state stays at znxsDisconnecting until
    // ZNCloseChannelConnection finds no open channel and reports the end of the session.
    if (FTCPConnectionType == zntcpSenderToReceiver) FState = znxsDisconnect;
  }
}

// Builds the thread suspended and fills it with copies of the settings. Everything has to be set
// here, because DoSetActive starts the thread straight afterwards.
void TZNCamReceiver::CreateReceiverThread() {
  ReceiverThread = std::make_unique<TZNReceiverThread>(true);
  TZNReceiverThread& t = *ReceiverThread;
  t.CamReceiver = this;
  t.Parent = this;
  t.wPort = FPort;
  t.FProtocol = FProtocol;
  t.TCPConnectionType = FTCPConnectionType;
  t.GUIDMy = FOwnGUID;
  t.BufferSize = FBufferSize;
  t.FOnDataRead = FDataRead;
  t.FDebugReadEvent = F_DebugDataRead;
  t.PacketReader = FPacketReader;
  // Three ways to handle packets: a reader set from outside is used as it is; otherwise the
  // component's own reader delivers to FBlockSink if one is set, or else to a pipeline created for
  // this session. FPipeline is therefore null in the first two cases, which is why the setters
  // test it.
  if (t.PacketReader == nullptr) {
    TZNReceiverPacketReader& r = *FOwnReader;
    if (FBlockSink == nullptr) {
      FPipeline = std::make_unique<TZNReceivePipeline>(*this);
      FPipeline->VideoLatency = FVideoLatency;
      FPipeline->SmoothImage = FSmoothImage;
      FPipeline->SetOnGetImage(FOnGetImage);
      TZNReceivedVideoDecoder& d = FPipeline->GetVideoDecoder();
      d.Color = FColor;
      d.IgnoreCorruptedFrames = FIgnoreCorruptedFrames;
      d.OnDecodeVideo = OnDecodeVideo;
    }
    r.Sink = FBlockSink != nullptr ? FBlockSink : FPipeline.get();
    r.GUIDMy = FOwnGUID;
    r.PullMode = FTCPConnectionType != zntcpSenderToReceiver;
    r.SetReceiveMediaTypes(FReceiveMediaTypes);
    t.PacketReader = &r;
  }
  t.BindAddress = FBindAddress;
  if (FTCPConnectionType == zntcpReceiverToSender) {
    // The channels get a copy of what they need, so nothing of the receiver is read on their
    // threads while the main thread changes it.
    t.PullChannels = std::make_unique<TZNPullChannels>(t, *this);
    TZNPullChannels& p = *t.PullChannels;
    for (int i = 0; i < FSenders->Count(); ++i) {
      const TZNSenderItemEx* entry = FSenders->GetItems(i);
      p.Targets.push_back(TZNPullTarget{entry->SenderHost, entry->SenderPort, entry->GetGUID()});
    }
    p.ConnectionProperties.Assign(FConnectionProperties.get());
    p.UseProxy = FProxyProperty->GetProxyMode() != znxNoProxy;
    p.ProxyHost = FProxyProperty->GetHost();
    p.ProxyPort = static_cast<uint16_t>(FProxyProperty->GetPort());
    p.UseTempFiles = UseTempFiles;
    p.SessionKey = FSessionKey;
    p.GUIDMy = FOwnGUID;
    p.Protocol = FProtocol;
    p.SetRetryCount(FRetryCount);
    p.SetBufferSize(FBufferSize);
    // Has to be set before the thread starts, since Execute opens the channels through OpenWanted
    // without passing the types.
    p.SetWanted(FReceiveMediaTypes);
  }
}

void TZNCamReceiver::SetReceiveMediaTypes(TZNMediaTypes Value) {
  FReceiveMediaTypes = Value;
  FOwnReader->SetReceiveMediaTypes(Value);
  // Pull mode: the channels of types now wanted open, those of the others close.
  if (ReceiverThread && ReceiverThread->PullChannels) ReceiverThread->PullChannels->Apply(Value);
}

// The order matters: wait for the thread, close its channels and listener, free it, and only then
// free the pipeline, into which the reader delivers as long as the thread is receiving.
void TZNCamReceiver::StopReceiverThread() {
  TZNReceiverThread* t = ReceiverThread.get();
  t->WaitFinish(t, 1000, true);
  t->DestroyThread();
  ReceiverThread.reset();
  FPipeline.reset();
}

// Reports that arrive after deactivation are ignored, so a late "connected" can't overwrite the
// disconnecting state.
void TZNCamReceiver::ThreadState(TZNXState Value) {
  if (FActive && FState != Value) FState = Value;
}

void TZNCamReceiver::Restart() {
  if (!FActive) return;
  SetActive(false);
  SetActive(true);
}

void TZNCamReceiver::UpdateProxy() { Restart(); }

// Gives 0 unless the session is active and connected. Handlers take 0 to mean "no session" and
// discard user data and files that arrive then.
TZNSessionKey TZNCamReceiver::GetSessionKey() const {
  return FActive && FState == znxsConnect ? FSessionKey : 0;
}

// The number of channels that make a complete session. Push mode counts as one; pull mode has one
// per wanted type, so video and audio together give 2.
int32_t TZNCamReceiver::GetMaxChannelCount() const {
  if (FTCPConnectionType == zntcpSenderToReceiver) return 1;
  return static_cast<int32_t>(FReceiveMediaTypes.Cardinality());
}

int32_t TZNCamReceiver::GetOpenChannelCount() const {
  if (!FActive) return 0;
  // In push mode being active is enough to count as 1, whether or not a sender has connected.
  if (FTCPConnectionType == zntcpSenderToReceiver) return 1;
  return ReceiverThread && ReceiverThread->PullChannels ? ReceiverThread->PullChannels->OpenCount(FReceiveMediaTypes)
                                                        : 0;
}

// Returns the data type code of the first wanted type in the order commands, files, user data,
// audio, video. If video and audio are wanted, the result is the audio code. Push mode, or no
// wanted type, gives 0.
uint16_t TZNCamReceiver::LastMediaType() const {
  if (FTCPConnectionType == zntcpSenderToReceiver) return 0;
  for (TZNMediaType t : {znmtCmdData, znmtFileData, znmtUserData, znmtAudio, znmtVideo})
    if (FReceiveMediaTypes.Contains(t)) return ConvertToDataType(t);
  return 0;
}

// Enters the sender in the list for this type of every entry that is open to it, meaning entries
// with a null GUID or with the sender's own. A list that already matches, by the GUID or by a
// wildcard, ends the search with true. The result is false when no entry qualifies; no entry is
// created.
bool TZNCamReceiver::AddSender(TZNMediaType MediaType, const std::string& GUID) {
  const vcl::TGUID guid = StringToGUIDA(GUID);
  const uint16_t dataType = ConvertToDataType(MediaType);
  bool considered = false;
  for (int i = 0; i < FSenders->Count(); ++i) {
    TZNSenderItemEx* entry = FSenders->GetItems(i);
    if (!IsNull(entry->GetGUID()) && entry->GetGUID() != guid) continue;
    TZNSenderCollection* list = entry->ListOf(dataType);
    if (list == nullptr) continue;
    considered = true;
    if (list->FindGUID(guid) >= 0) return true;
    static_cast<TZNSenderItem*>(list->Add())->SetGUIDFrom(GUID);
  }
  return considered;
}

// Compares GUIDs directly and not through FindGUID, which would also hit a wildcard item and
// delete that instead. At most one item is removed from each list; the true result means at least
// one went.
bool TZNCamReceiver::RemoveSender(TZNMediaType MediaType, const std::string& GUID) {
  const vcl::TGUID guid = StringToGUIDA(GUID);
  const uint16_t dataType = ConvertToDataType(MediaType);
  bool deleted = false;
  for (int i = 0; i < FSenders->Count(); ++i) {
    TZNSenderItemEx* entry = FSenders->GetItems(i);
    if (!IsNull(entry->GetGUID()) && entry->GetGUID() != guid) continue;
    TZNSenderCollection* list = entry->ListOf(dataType);
    if (list == nullptr) continue;
    for (int j = 0; j < list->Count(); ++j) {
      if (list->GetItems(j)->GetGUID() == guid) {
        list->Delete(j);
        deleted = true;
        // Deleting shifts the indexes of the items behind, so the scan of this list ends here.
        break;
      }
    }
  }
  return deleted;
}

bool TZNCamReceiver::AcceptsSender(uint16_t DataType, const vcl::TGUID& GUID) const {
  return FSenders->Accepts(DataType, GUID);
}

// Only fires the event; no socket or channel is closed by this method.
void TZNCamReceiver::CloseChannel(TZNMediaType MediaType) {
  if (Destroying() || !OnCloseChannel) return;
  TZNMediaTypes types;
  types.Include(MediaType);
  OnCloseChannel(this, GetSessionKey(), types, 0);
}

// An empty GUID clears every view. Otherwise a view is left alone only if it is tied to a
// different sender; views without a filter, or with an empty one, are cleared because they may be
// showing this sender.
void TZNCamReceiver::StopVideo(const std::string& GUID) {
  FCamViews.Deliver<IZNCamViewer>([&](IZNCamViewer* view) {
    if (!GUID.empty()) {
      if (auto* filter = dynamic_cast<IZNReceiverViewFilter*>(view)) {
        const std::string shown = filter->GetReceiverGUIDFrom();
        vcl::TGUID a{}, b{};
        // GUIDs are compared in binary form, so two spellings of the same one match. A text that
        // can't be parsed counts as different. The return leaves the callback for this view only,
        // and the next view is still visited.
        if (!shown.empty() && !(ParseGUID(shown, a) && ParseGUID(GUID, b) && a == b)) return;
      }
    }
    view->ClearLastFrame(true);
  });
}

void TZNCamReceiver::SaveDump(const std::string& FileName) {
  TZNSafeLock lock(FDumpLock);
  if (FDumpMemory) FDumpMemory->SaveToFile(FileName);
}

void TZNCamReceiver::ClearDump() {
  TZNSafeLock lock(FDumpLock);
  if (FDumpMemory) FDumpMemory->Clear();
}

void TZNCamReceiver::DoPostMessage(uint32_t Id, win::WPARAM WParam, win::LPARAM LParam) {
  if (ZNMessages != nullptr) ZNMessages->PostMessage2(this, Id, WParam, LParam);
}

// Ownership of the record passes to the message queue. Without ZNMessages the record is simply
// freed when the method returns. PostUserData and PostFile work in the same way.
void TZNCamReceiver::PostCommand(std::unique_ptr<TCmdRecord> Record) {
  if (ZNMessages != nullptr) ZNMessages->PostMessageOwned2(this, cMsgCommand, 0, std::move(Record));
}

void TZNCamReceiver::PostUserData(std::unique_ptr<TUserDataRecord> Record) {
  if (ZNMessages != nullptr) ZNMessages->PostMessageOwned2(this, cMsgUserData, 0, std::move(Record));
}

void TZNCamReceiver::PostFile(std::unique_ptr<TFileRecord> Record) {
  if (ZNMessages != nullptr) ZNMessages->PostMessageOwned2(this, cMsgFileData, 0, std::move(Record));
}

void TZNCamReceiver::Abort() { SetActive(false); }

uint16_t TZNCamReceiver::GetBoundPort() const { return ReceiverThread ? ReceiverThread->GetBoundPort() : 0; }

void TZNCamReceiver::RegisterCamView(vcl::TComponent* AComponent) { TCustomZNReceiver::RegisterCamView(AComponent); }
void TZNCamReceiver::UnRegisterCamView(vcl::TComponent* AComponent) {
  TCustomZNReceiver::UnRegisterCamView(AComponent);
}
void TZNCamReceiver::RegisterCamSender(vcl::TComponent* AComponent) {
  TCustomZNReceiver::RegisterCamSender(AComponent);
}
void TZNCamReceiver::UnRegisterCamSender(vcl::TComponent* AComponent) {
  TCustomZNReceiver::UnRegisterCamSender(AComponent);
}

// ---- Message handlers ----

void TZNCamReceiver::FireSocketEvent(const TZNSocketEvent& Event, win::TMessage& Msg) {
  if (Destroying() || !Event) return;
  Event(this, GetSessionKey(), ConvertToMediaTypes(static_cast<int32_t>(Msg.WParam)),
        static_cast<TZNSessionKey>(Msg.LParam));
}

void TZNCamReceiver::ZNConnected(win::TMessage& Msg) {
  FireSocketEvent(OnConnected, Msg);
  // Checked again because the user's OnConnected handler has just run and may have begun to
  // destroy the component.
  if (Destroying()) return;
  bool connected = false;
  {
    TZNSafeLock lock(FCriticalSection);
    // The session counts as connected once every wanted channel is open: with two wanted, a
    // message that finds one open changes nothing. The state test makes the event fire once per
    // transition, and it is fired after the lock is released so that user code doesn't run under
    // it.
    if (GetOpenChannelCount() == GetMaxChannelCount() && FState != znxsConnect) {
      FState = znxsConnect;
      connected = true;
    }
  }
  if (connected && OnSessionConnected) OnSessionConnected(this, GetSessionKey());
}

void TZNCamReceiver::ZNDisconnect(win::TMessage& Msg) { FireSocketEvent(OnDisconnect, Msg); }
void TZNCamReceiver::ZNConnectError(win::TMessage& Msg) { FireSocketEvent(OnConnectError, Msg); }
void TZNCamReceiver::ZNConnecting(win::TMessage& Msg) { FireSocketEvent(OnConnecting, Msg); }
void TZNCamReceiver::ZNOpenChannelConnection(win::TMessage& Msg) { FireSocketEvent(OnOpenChannel, Msg); }

void TZNCamReceiver::ZNCloseChannelConnection(win::TMessage& Msg) {
  if (Destroying()) return;
  // One pull channel ended: that channel only is closed, the others go on.
  if (FTCPConnectionType == zntcpSenderToReceiver && ReceiverThread && !ReceiverThread->Terminated()) {
    TZNReceiverThread* t = ReceiverThread.get();
    t->WaitFinish(t, 1000, true);
  }
  if (OnCloseChannel) {
    switch (Msg.WParam) {
      case 1: CloseVideoChannel(); break;
      case 2: CloseAudioChannel(); break;
      case 4: CloseUserChannel(); break;
      case 8: CloseCmdChannel(); break;
      case 16: CloseFileChannel(); break;
      default: break;
    }
  }
  bool disconnected = false;
  {
    TZNSafeLock lock(FCriticalSection);
    // The counterpart of ZNConnected: one channel closing out of two leaves the session up, and
    // only the message that finds none open ends it.
    if (GetOpenChannelCount() == 0 && FState != znxsDisconnect) {
      FState = znxsDisconnect;
      disconnected = true;
    }
  }
  // Passes FSessionKey itself, since the state has just become disconnected and GetSessionKey
  // would return 0 here.
  if (disconnected && OnSessionDisconnected) OnSessionDisconnected(this, FSessionKey);
}

void TZNCamReceiver::ZNDebugMessage(win::TMessage& Msg) {
  const auto* text = reinterpret_cast<const std::string*>(Msg.LParam);
  if (Destroying() || !F_DebugDataRead || text == nullptr) return;
  F_DebugDataRead(this, static_cast<int64_t>(Msg.WParam), *text);
}

// The record is only borrowed for the duration of the call; nothing is freed here. In pull mode
// the command must belong to the current session, while push mode takes it whatever its key.
void TZNCamReceiver::ZNMessageCommand(win::TMessage& Msg) {
  auto* record = reinterpret_cast<TCmdRecord*>(Msg.LParam);
  if (Destroying() || record == nullptr || !record->Cmd) return;
  TZNCmd& cmd = *record->Cmd;
  if (FTCPConnectionType == zntcpReceiverToSender && (GetSessionKey() == 0 || GetSessionKey() != cmd.SessionKey))
    return;
  const bool system = IsSystemCommand(cmd.Cmd);
  // Built-in handling comes before the general event. With FilterSystemCmd set, commands with a
  // system prefix stop here and don't reach OnReceiveCmdData, even if DispatchSystemCommand didn't
  // recognise them.
  if (system) DispatchSystemCommand(cmd, record->HeaderPack);
  if (OnReceiveCmdData && !(system && FilterSystemCmd))
    OnReceiveCmdData(this, GetSessionKey(), &cmd, record->hClient, record->HeaderPack.GUIDFrom,
                     record->HeaderPack.GUIDTo, record->HeaderPack.GUIDGroup, record->MediaIndex);
}

void TZNCamReceiver::ZNMessageUserData(win::TMessage& Msg) {
  auto* record = reinterpret_cast<TUserDataRecord*>(Msg.LParam);
  if (Destroying() || record == nullptr) return;
  // Rewound so that the event handler reads the data from its beginning.
  record->Data.SetPosition(0);
  const TZNSessionKey key = GetSessionKey();
  if (key == 0 || key != record->SessionKey || !OnReceiveUserData) return;
  OnReceiveUserData(this, key, &record->Data, record->hClient, record->HeaderPack.GUIDFrom, record->HeaderPack.GUIDTo,
                    record->HeaderPack.GUIDGroup, record->MediaIndex);
}

void TZNCamReceiver::ZNMessageFileData(win::TMessage& Msg) {
  auto* record = reinterpret_cast<TFileRecord*>(Msg.LParam);
  if (Destroying() || record == nullptr) return;
  const TZNSessionKey key = GetSessionKey();
  if (key == 0 || key != record->SessionKey) return;
  // The same kind of record reports progress and completion; Complete alone selects the event.
  const TZNFileEvent& event = record->Complete ? OnReceivedFile : OnReceivingFile;
  if (event)
    event(this, key, record->FileName, record->TotalFileSize, record->hClient, record->HeaderPack.GUIDFrom,
          record->HeaderPack.GUIDTo, record->HeaderPack.GUIDGroup);
}

// ---- System commands ----

void TZNCamReceiver::DispatchSystemCommand(TZNCmd& Cmd, const TZNHeaderPack& Header) {
  // The order of the branches is part of the logic. Commands handled before the test for toOwn may
  // be addressed to others and make their own checks; the ones after it are reached only when
  // GUIDTo is this receiver's GUID. A new command that isn't a direct reply has to go above that
  // test. Unknown names do nothing.
  const std::string& name = Cmd.Cmd;
  const TZNSessionKey key = GetSessionKey();
  const bool fromOwn = Header.GUIDFrom == FOwnGUID;
  const bool toOwn = Header.GUIDTo == FOwnGUID;
  const std::string from = GUIDToStringA(Header.GUIDFrom);
  const std::string group = GUIDToStringA(Header.GUIDGroup);
  // Required parameters: a command that lacks one does nothing.
  auto text = [&](const char* Param, std::string& Out) {
    const TZNCmdParamItem* p = Cmd.ParamByName(Param);
    if (p == nullptr) return false;
    Out = p->AsString();
    return true;
  };
  auto number = [&](const char* Param, int64_t& Out) {
    const TZNCmdParamItem* p = Cmd.ParamByName(Param);
    if (p == nullptr) return false;
    Out = p->AsInteger();
    return true;
  };

  if (name == "ZNS_DISCONNECT") {
    if (OnSessionDisconnected) OnSessionDisconnected(this, key);
  } else if (name == "ZNS_RESULT_LIST_USER_GROUP") {
    std::string guidGroup;
    int64_t count = 0;
    if (!text("GUIDGroup", guidGroup) || !number("USER_COUNT", count)) return;
    // Never more than the parameters present, whatever the count says.
    count = std::min<int64_t>(count, Cmd.GetParamCount());
    vcl::TStringList users;
    for (int64_t i = 1; i <= count; ++i) {
      // Users are numbered from 1: GUID1, GUID2 and so on. A missing number is skipped and the
      // scan goes on, so the list can be shorter than the count.
      const TZNCmdParamItem* p = Cmd.ParamByName("GUID" + std::to_string(i));
      if (p != nullptr) users.Add(p->AsString());
    }
    if (OnGetGroupUsers) OnGetGroupUsers(this, key, guidGroup, &users);
  } else if (name == "ZNS_RESULT_GROUP_JOIN") {
    std::string guidGroup;
    const TZNCmdParamItem* access = Cmd.ParamByName("Access");
    // Only the answer to this receiver's own request is of interest. Access must be present,
    // whereas a missing Error is read as 0.
    if (!fromOwn || !text("GUIDGroup", guidGroup) || access == nullptr) return;
    if (OnRequestJoinGroup)
      OnRequestJoinGroup(this, key, guidGroup, access->AsBoolean(),
                         static_cast<int32_t>(Cmd.GetAsIntegerSafe("Error", 0)));
  } else if (name == "ZNS_GROUP_JOIN") {
    if (!fromOwn && OnUserJoinsGroup) OnUserJoinsGroup(this, key, group, from);
  } else if (name == "ZNS_RECV_CONNECT" || name == "ZNS_SENDER_CONNECT") {
    if (fromOwn) return;
    if (OnUserEnter) OnUserEnter(this, key, from);
    // Removes the last frame left from an earlier connection of this sender, after the user's
    // event has been told who came.
    StopVideo(from);
  } else if (name == "ZNS_GROUP_LEAVE") {
    if (fromOwn) return;
    if (OnUserLeavesGroup) OnUserLeavesGroup(this, key, group, from);
    StopVideo(from);
  } else if (name == "ZNS_GROUP_USER_OFFLINE") {
    if (fromOwn) return;
    if (OnGroupUserOffline) OnGroupUserOffline(this, key, group, from);
    StopVideo(from);
  } else if (name == "ZNS_RECV_DISCONNECT" || name == "ZNS_SENDER_DISCONNECT") {
    if (fromOwn) return;
    if (OnUserExit) OnUserExit(this, key, from);
    StopVideo(from);
  } else if (name == "ZNS_REQUEST_ACCESS_MEDIA") {
    int64_t dataType = 0;
    if (fromOwn || !number("DATA_TYPE", dataType)) return;
    bool request = false;
    if (OnMediaAccessRequest) OnMediaAccessRequest(this, key, group, from, request, static_cast<uint16_t>(dataType));
  } else if (name == "ZNS_REQUEST_DENIED_MEDIA") {
    int64_t dataType = 0;
    if (fromOwn || !number("DATA_TYPE", dataType)) return;
    if (OnMediaAccessCancelRequest) OnMediaAccessCancelRequest(this, key, group, from, static_cast<uint16_t>(dataType));
  } else if (name == "ZNS_CLEAR_AUDIOBUFFER") {
    // Addressed to this receiver, or to everyone.
    if (!toOwn && !IsNull(Header.GUIDTo)) return;
    // Drops the queued sound of the command's sender only. Both the built-in player and an
    // attached audio output are cleared, as either may hold some.
    PlaySound->ClearBuffer(Header.GUIDFrom);
    if (FAudioOutput != nullptr) FAudioOutput->ClearBuffer(Header.GUIDFrom);
  } else if (!toOwn) {
    // Every command below is a reply addressed to this receiver.
    return;
  } else if (name == "ZNS_RESULT_GET_GROUP_INFO") {
    if (OnGetGroupInfo)
      OnGetGroupInfo(this, key, group, Cmd.GetAsStringSafe("Owner"), Cmd.GetAsStringSafe("USERDATA1"), &Cmd);
  } else if (name == "ZNS_RESULT_GET_ALL_GROUPS") {
    if (OnGetAllGroups) OnGetAllGroups(this, key, group, from, &Cmd);
  } else if (name == "ZNS_RESULT_GET_ALL_USERS") {
    if (OnGetAllUsers) OnGetAllUsers(this, key, group, from, &Cmd);
  } else if (name == "ZNS_RESULT_GET_ALL_ONLINE") {
    if (OnGetAllOnlineUsers) OnGetAllOnlineUsers(this, key, group, from, &Cmd);
  } else if (name == "ZNS_RESULT_RESTART_SERVER") {
    if (OnRestartServer) OnRestartServer(this, key, group, from);
  } else if (name == "ZNS_LIMIT_BUFFER" || name == "ZNS_NOT_LIMIT_BUFFER" || name == "ZNS_CLEAR_BUFFER") {
    std::string guidTo;
    int64_t dataType = 0;
    if (!text("GUIDTo", guidTo) || !number("DATA_TYPE", dataType)) return;
    // The three commands carry the same parameters and differ only in the event they lead to. The
    // event is bound by reference, so no function object is copied.
    const TZNServerBufferEvent& event = name == "ZNS_LIMIT_BUFFER"       ? OnServerLimitBuffer
                                        : name == "ZNS_NOT_LIMIT_BUFFER" ? OnServerNotLimitBuffer
                                                                         : OnServerClearBuffer;
    if (event) event(this, key, guidTo, static_cast<uint16_t>(dataType));
  } else if (name == "ZNS_GETTING_FILE") {
    std::string file;
    int64_t size = 0, offs = 0;
    if (!text("FILE_NAME", file) || !number("FILE_SIZE", size) || !number("FILE_OFFS", offs)) return;
    // The handler gets the name twice: as the peer sent it, possibly with a path, and as reduced
    // by ZNSafeFileName, which may be empty.
    if (OnGettingFile) OnGettingFile(this, key, from, file, ZNSafeFileName(file), size, offs);
  } else if (name == "ZNS_FILE_RECEIVED") {
    std::string file;
    int64_t size = 0;
    if (!text("FILE_NAME", file) || !number("FILE_SIZE", size)) return;
    if (OnFileReceived) OnFileReceived(this, key, from, file, ZNSafeFileName(file), size);
  }
}
