/*
 * Runs a relay server with a TCP side and a UDP side, each a thread that opens a socket and hands
 * it to a listener. Packets read there come back through DoRead to the server's HandleRead. Three
 * GUID lists hold default receivers, client access entries with their relays, and groups;
 * CriticalSection guards them. Sides are started and stopped on the main thread, and stopping the
 * TCP side first ends the relays and empties the lists. Buffer notices reach the events as posted
 * messages.
 */
#include "network/ZNUMediaServer.h"

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"

using vcl::TGUID;

// ---------------------------------------------------------------------------------------------
// TZNBufferLimitNotices
// ---------------------------------------------------------------------------------------------

TZNBufferLimitNotices::TAction TZNBufferLimitNotices::Update(int64_t BufferSize, uint32_t Limit,
                                                             TZNBufferInfo& Notice) {
  if (Limit == 0) return None;  // no limit set
  // Tested first, so a buffer that jumps past the limit is discarded without a prior warning.
  // Clearing FWarned lets the next fill warn again. Only size, maximum and kind are written to
  // Notice; its GUID and data type are left as they are.
  if (BufferSize > int64_t(Limit)) {
    FWarned = false;
    Notice.BufferSize = 0;
    Notice.MaxSize = int32_t(Limit);
    Notice.KindLimit = znmklClearBuffer;
    return Discard;
  }
  // With Limit 1000, a size of 501 warns once, and nothing more is reported until the size is 250
  // or less. The gap between half and quarter keeps a size hovering around 500 from producing a
  // stream of notices.
  if (!FWarned && BufferSize > int64_t(Limit / 2)) {
    FWarned = true;
    Notice.BufferSize = int32_t(BufferSize);
    Notice.MaxSize = int32_t(Limit / 2);
    Notice.KindLimit = znmklWarrning;
    return Warning;
  }
  if (FWarned && BufferSize <= int64_t(Limit / 4)) {
    FWarned = false;
    Notice.BufferSize = int32_t(BufferSize);
    Notice.MaxSize = int32_t(Limit / 4);
    Notice.KindLimit = znmklWarrning;
    return AllClear;
  }
  return None;
}

// ---------------------------------------------------------------------------------------------
// TZNMediaServerThread
// ---------------------------------------------------------------------------------------------

TZNMediaServerThread::TZNMediaServerThread(bool CreateSuspended, TZNSessionKey ASessionKey)
    : TZNReceiverCustomThread(CreateSuspended), SessionKey(ASessionKey) {
  CreateEvent(false, false);
}

TZNMediaServerThread::~TZNMediaServerThread() {
  // Execute creates FListener and uses hReceiver, so it must have ended before either is released.
  TerminateAndWait();
  // The listener stops using the socket before it is closed.
  FListener.reset();
  if (hReceiver >= 0) ZNXRemoveSocket(hReceiver);
}

bool TZNMediaServerThread::OpenSocket() {
  const bool udp = FProtocol == znpUDP;
  int32_t s = udp ? ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP)
                  : ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  if (s < 0) return false;
  winsock::sockaddr_in addr{};
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(wPort), winsock::INADDR_ANY, addr);
  bool ok = ZNXBind(s, addr, sizeof addr) == 0;
  if (ok && !udp) ok = ZNXListen(s, 100) == 0;
  int len = sizeof addr;
  // Reads back the port really bound, since binding to port 0 lets the system choose one.
  ok = ok && winsock::getsockname(static_cast<winsock::SOCKET>(s), reinterpret_cast<winsock::sockaddr*>(&addr), &len) == 0;
  if (!ok) {
    ZNXCloseSocket(s);
    return false;
  }
  FBoundPort = winsock::ntohs(addr.sin_port);
  // Set only after every step succeeded; the failure path closes the socket itself, and the
  // destructor must not find its number here.
  hReceiver = s;
  return true;
}

void TZNMediaServerThread::Execute() {
  SetName();
  if (!OpenSocket()) {
    // Set before Synchronize, so the main thread already sees the failure when SideFailed runs.
    FSetupFailed = true;
    Synchronize([this] { Server->SideFailed(this); });
    IsState = zntsFinish;
    return;
  }
  Synchronize([this] { Server->SideStarted(this); });
  // Created suspended, because the listener reads the fields below on its own thread. The option
  // objects belong to the server, which therefore has to outlive its sides.
  FListener = std::make_unique<TZNListenerThread>(true);
  FListener->hReceiver = hReceiver;
  FListener->FReceiver = this;
  FListener->Protocol = FProtocol;
  // The server takes no connection notices from its listener (its message 1026 is the limit
  // all-clear): the listener posts none.
  FListener->Parent = nullptr;
  FListener->SenderConnectionProperties = Server->FSenderConnectionProperties.get();
  FListener->ReceiverConnectionProperties = Server->FReceiverConnectionProperties.get();
  FListener->BufferOptions = Server->FBufferOptions.get();
  StartThread(FListener.get());
  IsState = zntsRun;
  while (!Terminated()) Event->WaitFor(1000);
  IsState = zntsFinish;
}

bool TZNMediaServerThread::DoRead(vcl::TStream& Stream, TZNSocket Socket, TZNHeaderPack& HeaderPack, TZNProtocol,
                                  uint16_t& DataType, int32_t& ClientError) {
  // While stopping, the packet counts as handled but goes no further.
  if (IsStopping()) return true;
  // The protocol argument is ignored in favour of the side's own; a side created as znpHTTP
  // reports its packets as znpTCP.
  Server->HandleRead(*this, Stream, Socket, HeaderPack, FProtocol == znpUDP ? znpUDP : znpTCP, DataType, ClientError);
  return true;
}

void TZNMediaServerThread::DoPacketProcessing() {
  if (Server->FOnPacketProcessing) Server->FOnPacketProcessing(Server, GetPacketCount());
}

void TZNMediaServerThread::DeleteSocket(TZNSocket Socket) {
  std::vector<std::pair<vcl::TGUID, uint16_t>> relays;
  {
    // The relay list is moved out under the lock and used after its release, so ConnectionEnded
    // does not run with FSocketListCS held.
    TZNSafeLock lock(FSocketListCS);
    auto it = FConnections.find(Socket);
    if (it != FConnections.end()) {
      relays.swap(it->second.Relays);
      FConnections.erase(it);
    }
  }
  // The reading thread closes the socket next: no relay may keep sending on its number.
  if (!relays.empty()) Server->ConnectionEnded(relays, Socket);
  TZNReceiverCustomThread::DeleteSocket(Socket);
}

bool TZNMediaServerThread::SendCommandToGUID(TZNCmd& Cmd, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                                             const vcl::TGUID& GUIDGroup) {
  return Server != nullptr && Server->SendCommandToGUID(Cmd, GUIDFrom, GUIDTo, GUIDGroup);
}

vcl::TGUID TZNMediaServerThread::GetGUIDMy() {
  // An FGUIDMy text that cannot be converted gives the null GUID instead of an exception on the
  // calling thread.
  try {
    return StringToGUIDA(Server->FGUIDMy);
  } catch (const vcl::Exception&) {
    return vcl::GUID_NULL;
  }
}

// ---------------------------------------------------------------------------------------------
// TZNMediaServer
// ---------------------------------------------------------------------------------------------

TZNMediaServer::TZNMediaServer(vcl::TComponent* AOwner)
    : vcl::TComponent(AOwner),
      FSenderConnectionProperties(std::make_unique<TZNConnectionProperties>(this)),
      FReceiverConnectionProperties(std::make_unique<TZNReceiverConnectionProperties>(this)),
      FBufferOptions(std::make_unique<TZNBufferOptions>(this)),
      ListReceivers(std::make_unique<TZNListGUID>(TZNListGUIDKind::Receivers)),
      ListAllowedSenders(std::make_unique<TZNListGUID>(TZNListGUIDKind::Senders)),
      ListGroups(std::make_unique<TZNListGUID>(TZNListGUIDKind::Groups)) {
  {
    TZNSafeLock lock(CriticalSection);
    ListAllowedSenders->MaxGUIDs = FMaxClients;
  }
  // In the form designer, or without a message window object, no handlers are installed, so posted
  // restarts and limit notices have no effect.
  if (ComponentState().Contains(vcl::csDesigning) || ZNMessages == nullptr) return;
  ZNMessages->RegisterMessageHandler2(this, cZNMsgRestartServer, [this](win::TMessage&) { Restart(); });
  ZNMessages->RegisterMessageHandler2(this, cZNMsgLimitBuffer,
                                      [this](win::TMessage& Msg) { ZNMessageLimitBuffer(Msg, true); });
  ZNMessages->RegisterMessageHandler2(this, cZNMsgNotLimitBuffer,
                                      [this](win::TMessage& Msg) { ZNMessageLimitBuffer(Msg, false); });
}

TZNMediaServer::~TZNMediaServer() {
  // Handlers go first, so that no message still queued calls into a server being torn down.
  if (!ComponentState().Contains(vcl::csDesigning) && ZNMessages != nullptr) ZNMessages->UnRegister2(this);
  StopDelayed();
  SetHTTPActive(false);
  SetUDPActive(false);
  ReapFailedSide(ReceiverThreadHTTP);
  ReapFailedSide(ReceiverThreadUDP);
  // Stopping the TCP side empties the lists only if that side existed; entries made without it,
  // for instance through GetRecvGUID, end here.
  FinishClients();
}

void TZNMediaServer::ZNMessageLimitBuffer(win::TMessage& Msg, bool Limit) {
  const auto* info = reinterpret_cast<const TZNBufferInfo*>(Msg.LParam);
  if (info == nullptr) return;
  const TZNLimitBufferEvent& event = Limit ? OnLimitBuffer : OnNotLimitBuffer;
  if (event) event(this, info->nGUID, info->DataType, info->BufferSize, info->MaxSize, info->KindLimit);
}

void TZNMediaServer::PostLimitNotice(TZNBufferLimitNotices::TAction Action, const TZNBufferInfo& Notice) {
  if (Action == TZNBufferLimitNotices::None || ZNMessages == nullptr) return;
  // Warning and Discard share one message and differ by KindLimit; only AllClear has its own.
  const uint32_t id = Action == TZNBufferLimitNotices::AllClear ? cZNMsgNotLimitBuffer : cZNMsgLimitBuffer;
  // The message is handled later, when the caller's Notice may be gone, so it carries its own heap
  // copy.
  ZNMessages->PostMessageOwned2(this, id, 0, std::make_unique<TZNBufferInfo>(Notice));
}

void TZNMediaServer::DoPostMessage(uint32_t uMsg, win::WPARAM WParam, win::LPARAM LParam) {
  if (ZNMessages != nullptr) ZNMessages->PostMessage2(this, uMsg, WParam, LParam);
}

// --- sides -----------------------------------------------------------------------------------

void TZNMediaServer::StartSide(TSide& Side, TZNProtocol Protocol) {
  const bool tcp = Protocol != znpUDP;
  // Created suspended, so that all fields below are in place before the thread reads them. Only
  // the TCP side carries the session key; the UDP side gets 0.
  Side = std::make_unique<TZNMediaServerThread>(true, tcp ? FSessionKey : 0);
  TZNMediaServerThread& t = *Side;
  t.Server = this;
  t.Parent = this;
  t.FProtocol = Protocol;
  t.wPort = tcp ? FHTTPPort : FUDPPort;
  if (tcp) {
    // Installed once, before the start (the listener reads it on its own thread); it runs on the
    // main thread and calls the event assigned at that moment.
    t.ConnectionCountChange = [this](int32_t Count) {
      if (FOnConnectionCountChanged) FOnConnectionCountChanged(this, Count);
    };
    t.IsPacketProcessing = bool(FOnPacketProcessing);
  }
  StartThread(Side.get());
}

void TZNMediaServer::StopSide(TSide& Side) {
  // Protocol and start state are read before the reset destroys the thread object. A side that
  // failed to open its socket fires no OnStop.
  const TZNProtocol protocol = Side->FProtocol;
  const bool started = !Side->SetupFailed();
  Side.reset();
  if (started && OnStop && !(vcl::Application && vcl::Application->Terminated())) OnStop(this, protocol);
}

void TZNMediaServer::ReapFailedSide(TSide& Side) {
  // A failed side still occupies its pointer, and SetHTTPActive or SetUDPActive would take it for
  // a running one and start nothing.
  if (Side && Side->SetupFailed()) Side.reset();
}

void TZNMediaServer::SideFailed(TZNMediaServerThread* Thread) {
  const TZNProtocol protocol = Thread->FProtocol;
  // Only the flag is cleared. The thread object stays until ReapFailedSide, because the thread is
  // still inside Synchronize waiting for this call to return. The flag changes before OnError, so
  // the handler sees the side as inactive.
  if (Thread == ReceiverThreadHTTP.get()) FHTTPActive = false;
  else if (Thread == ReceiverThreadUDP.get()) FUDPActive = false;
  else return;
  if (OnError) OnError(this, protocol);
}

void TZNMediaServer::SideStarted(TZNMediaServerThread* Thread) {
  if (Thread != ReceiverThreadHTTP.get() && Thread != ReceiverThreadUDP.get()) return;
  if (OnStart) OnStart(this, Thread->FProtocol);
}

void TZNMediaServer::SetHTTPActive(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  ReapFailedSide(ReceiverThreadHTTP);
  FHTTPActive = Value;
  if (ComponentState().Contains(vcl::csDesigning)) return;
  if (Value && !ReceiverThreadHTTP) {
    // Each start of the TCP side gets a new key, which distinguishes its session from the previous
    // one.
    ++FSessionKey;
    {
      // Relays are allowed again before the side starts, since its first packets may already need
      // one.
      TZNSafeLock lock(CriticalSection);
      FRelaysOpen = true;
    }
    StartSide(ReceiverThreadHTTP, znpHTTP);
  } else if (!Value && ReceiverThreadHTTP) {
    // The side is still reading while the relays end; FRelaysOpen, cleared in FinishClients, keeps
    // those reads from starting new ones.
    FinishClients();
    StopSide(ReceiverThreadHTTP);
  }
}

void TZNMediaServer::SetUDPActive(bool Value) {
  ZN_ASSERT_MAIN_THREAD();
  ReapFailedSide(ReceiverThreadUDP);
  FUDPActive = Value;
  if (ComponentState().Contains(vcl::csDesigning)) return;
  // Stopping UDP leaves the lists and relays untouched; they end with the TCP side.
  if (Value && !ReceiverThreadUDP) StartSide(ReceiverThreadUDP, znpUDP);
  else if (!Value && ReceiverThreadUDP) StopSide(ReceiverThreadUDP);
}

void TZNMediaServer::SetHTTPPort(uint16_t Value) {
  FHTTPPort = Value;
  if (ComponentState().Contains(vcl::csDesigning) || !FHTTPActive || !ReceiverThreadHTTP) return;
  // Compares with the port requested at the start, not the bound one. A real change restarts the
  // side, which also empties the client, receiver and group lists.
  if (ReceiverThreadHTTP->wPort == Value) return;
  SetHTTPActive(false);
  SetHTTPActive(true);
}

void TZNMediaServer::SetUDPPort(uint16_t Value) {
  FUDPPort = Value;
  if (ComponentState().Contains(vcl::csDesigning) || !FUDPActive || !ReceiverThreadUDP) return;
  if (ReceiverThreadUDP->wPort == Value) return;
  SetUDPActive(false);
  SetUDPActive(true);
}

uint16_t TZNMediaServer::GetHTTPBoundPort() const {
  return FHTTPActive && ReceiverThreadHTTP ? ReceiverThreadHTTP->BoundPort() : 0;
}

uint16_t TZNMediaServer::GetUDPBoundPort() const {
  return FUDPActive && ReceiverThreadUDP ? ReceiverThreadUDP->BoundPort() : 0;
}

TZNSessionKey TZNMediaServer::GetSessionKey() const { return FHTTPActive ? FSessionKey : 0; }

void TZNMediaServer::Restart() {
  ZN_ASSERT_MAIN_THREAD();
  if (FHTTPActive) {
    SetHTTPActive(false);
    SetHTTPActive(true);
  }
  if (FUDPActive) {
    SetUDPActive(false);
    SetUDPActive(true);
  }
}

// Only posts the request; Restart itself asserts the main thread and runs when the message is
// handled.
void TZNMediaServer::RestartServer() { DoPostMessage(cZNMsgRestartServer, 0, 0); }

void TZNMediaServer::SetGUIDMy(const std::string& Value) {
  if (Value == FGUIDMy) return;
  FGUIDMy = Value;
  Restart();
}

void TZNMediaServer::SetMaxGroupCount(uint32_t Value) {
  if (Value == FMaxGroupCount) return;
  FMaxGroupCount = Value;
  {
    // The lock covers just this assignment and is released before Restart stops and starts
    // threads.
    TZNSafeLock lock(CriticalSection);
    ListGroups->MaxGUIDs = Value;
  }
  Restart();
}

void TZNMediaServer::SetMaxClients(uint32_t Value) {
  FMaxClients = Value;
  TZNSafeLock lock(CriticalSection);
  // Takes effect without a restart and removes nobody: with 10 entries and a new limit of 5, all
  // 10 stay, and new clients are refused until fewer than 5 are left.
  ListAllowedSenders->MaxGUIDs = Value;
}

void TZNMediaServer::SetSenderConnectionProperties(TZNConnectionProperties* Value) {
  // The values are copied into the existing object, because a running listener holds a pointer to
  // it. The caller keeps Value, and null is ignored.
  if (Value != nullptr) FSenderConnectionProperties->Assign(Value);
}

void TZNMediaServer::SetReceiverConnectionProperties(TZNConnectionProperties* Value) {
  if (Value != nullptr) FReceiverConnectionProperties->Assign(Value);
}

void TZNMediaServer::SetBufferOptions(TZNBufferOptions* Value) {
  if (Value != nullptr) FBufferOptions->Assign(Value);
}

void TZNMediaServer::SetOnConnectionCountChanged(TZNXSCountEvent Value) {
  ZN_ASSERT_MAIN_THREAD();
  // The running side's hook calls it on the main thread: it takes effect at once.
  FOnConnectionCountChanged = std::move(Value);
}

void TZNMediaServer::SetOnPacketProcessing(TZNXSCountEvent Value) {
  FOnPacketProcessing = std::move(Value);
  // A running side holds only this flag, while the event itself is looked up on the server at each
  // call, so both are updated here.
  if (ReceiverThreadHTTP) ReceiverThreadHTTP->IsPacketProcessing = bool(FOnPacketProcessing);
}

// --- lists -----------------------------------------------------------------------------------

void TZNMediaServer::FinishClients() {
  ZN_ASSERT_MAIN_THREAD();
  TZNSafeLock lock(CriticalSection);
  // No relay starts from here on. The relays stopped now give up their notices rather than wait
  // for this lock, and their end hooks run here, on the main thread, while it waits.
  FRelaysOpen = false;
  // The lists' own FinishClients works only once, so stop and wait are called separately to keep
  // the lists usable for the next start. All relays are told to stop before the first wait, which
  // lets them end side by side.
  ListReceivers->StopClients();
  ListAllowedSenders->StopClients();
  ListGroups->StopClients();
  ListReceivers->WaitClients();
  ListAllowedSenders->WaitClients();
  ListGroups->WaitClients();
}

TZNMediaServerGUIDItem TZNMediaServer::GetSenderGUID(const TGUID& AGUID, bool& IsNew) {
  TZNSafeLock lock(CriticalSection);
  // Creates a missing entry. The result is a copy, so changing it does not alter the list; a full
  // list gives a default item with IsNew false.
  auto* item = ListReceivers->GetReceiverItem(AGUID, IsNew, true);
  return item ? *item : TZNMediaServerGUIDItem{};
}

TZNMediaServerSenderItem TZNMediaServer::GetRecvGUID(const TGUID& AGUID, bool& IsNew) {
  TZNSafeLock lock(CriticalSection);
  auto* item = ListAllowedSenders->GetSenderItem(AGUID, IsNew, true);
  return item ? *item : TZNMediaServerSenderItem{};
}

TZNMediaServerGroupItem TZNMediaServer::GetGroupGUID(const TGUID& AGUID, bool& IsNew) {
  TZNSafeLock lock(CriticalSection);
  auto* item = ListGroups->GetGroupItem(AGUID, IsNew, true);
  return item ? *item : TZNMediaServerGroupItem{};
}

void TZNMediaServer::FreeSenderGUID(const TGUID& AGUID) {
  TZNSafeLock lock(CriticalSection);
  ListReceivers->FreeGUID(AGUID);
}

void TZNMediaServer::FreeRecvGUID(const TGUID& AGUID) {
  // Required because freeing an access entry waits for its relays, whose end hooks run on the main
  // thread. The other two lists hold no relays and need no such check.
  ZN_ASSERT_MAIN_THREAD();
  TZNSafeLock lock(CriticalSection);
  ListAllowedSenders->FreeGUID(AGUID);
}

void TZNMediaServer::FreeGroupGUID(const TGUID& AGUID) {
  TZNSafeLock lock(CriticalSection);
  ListGroups->FreeGUID(AGUID);
}

void TZNMediaServer::WithLists(
    const std::function<void(TZNListGUID& Receivers, TZNListGUID& Senders, TZNListGUID& Groups)>& Action) {
  // Held for the whole of Action, so pointers to records taken inside it must not be kept after it
  // returns.
  TZNSafeLock lock(CriticalSection);
  Action(*ListReceivers, *ListAllowedSenders, *ListGroups);
}

// --- commands --------------------------------------------------------------------------------

bool TZNMediaServer::SendCmdToUser(std::unique_ptr<TZNCmd> Cmd, const TGUID& AGUIDFrom, const TGUID& AGUIDTo) {
  // The command is passed on by reference and destroyed when this method returns, whatever the
  // result.
  if (!Cmd) return false;
  return SendCommandToGUID(*Cmd, AGUIDFrom, AGUIDTo, vcl::GUID_NULL);
}

int32_t TZNMediaServer::SendCmdToGroup(std::unique_ptr<TZNCmd> Cmd, const TGUID& AGUIDFrom, const TGUID& AGUIDGroup) {
  if (!Cmd) return 0;
  std::vector<TGUID> members;
  {
    TZNSafeLock lock(CriticalSection);
    bool isNew = false;
    // Looked up without creating: an unknown group or sender gets no entry from a send.
    auto* group = ListGroups->GetGroupItem(AGUIDGroup, isNew, false);
    auto* from = ListAllowedSenders->GetSenderItem(AGUIDFrom, isNew, false);
    if (group == nullptr || from == nullptr) return 0;
    // Copies only the first Count GUIDs, as the vector may be larger. With the copy, the lock is
    // free again before any command is sent.
    members.assign(group->GUIDs.begin(), group->GUIDs.begin() + group->Count);
  }
  for (const TGUID& member : members) SendCommandToGUID(*Cmd, AGUIDFrom, member, AGUIDGroup);
  // Counts the members addressed, whether or not each single send succeeded.
  return int32_t(members.size());
}

// --- the dump ------------------------------------------------------------------------------

void TZNMediaServer::SetUseDumpMemory(bool Value) {
  TZNSafeLock lock(FDumpLock);
  // Switching on twice keeps the data collected so far; switching off discards it.
  if (Value && !FDumpMemory) FDumpMemory = std::make_unique<vcl::TMemoryStream>();
  else if (!Value) FDumpMemory.reset();
}

void TZNMediaServer::SaveDump(const std::string& FileName) {
  TZNSafeLock lock(FDumpLock);
  // Without a dump no file is written.
  if (FDumpMemory) FDumpMemory->SaveToFile(FileName);
}

void TZNMediaServer::ClearDump() {
  TZNSafeLock lock(FDumpLock);
  if (FDumpMemory) FDumpMemory->Clear();
}

int64_t TZNMediaServer::GetDumpSize() {
  TZNSafeLock lock(FDumpLock);
  return FDumpMemory ? FDumpMemory->GetSize() : 0;
}
