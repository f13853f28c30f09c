// The media server's data path: one read of a side (pull requests, pushed pieces), the relays
// behind the requests, the routing of pieces into them, and the relays' ends.


#include <cstring>
#include <thread>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "core/ZNUSocket.h"
#include "network/ZNUConnectionProp.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUSenderThread.h"
#include "platform/vcl/Forms.h"

// The system headers last: their macros would shadow the socket constants of the headers above.
#include <sys/socket.h>

using vcl::TGUID;

namespace {

// How long a clear request waits for the relay it stopped, at most.
constexpr int32_t kClearWaitMs = 5000;

// A short answer on a socket the caller's thread reads: sent without waiting for a client that
// does not read.
void SendShortSessionPack(TZNSocket Socket, const char Marker[4], TZNSessionKey Key) {
  // A DataLen of 0 makes the pack a complete answer by itself: no buffer bytes and no closing pack
  // follow it.
  TZNSessionPack pack;
  std::memcpy(pack.MARKER, Marker, 4);
  pack.SessionKey = Key;
  pack.DataLen = 0;
  uint8_t bytes[cZNSessionPackSize];
  WriteSessionPack(pack, bytes);
  // A partly sent pack would leave the client out of step with the framing, so anything short of
  // the full size ends the connection. It is shut down, not closed, because the reading thread
  // still owns the descriptor. MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE.
  if (::send(Socket, bytes, sizeof bytes, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes))
    ::shutdown(Socket, SHUT_RDWR);
}

}  // namespace

// --- one read ----------------------------------------------------------------------------------

void TZNMediaServer::HandleRead(TZNMediaServerThread& Thread, vcl::TStream& Stream, TZNSocket Socket,
                                TZNHeaderPack& HeaderPack, TZNProtocol Protocol, uint16_t& DataType,
                                int32_t& ClientError) {
  // Parsing begins at the stream's current position, while the dump and OnDataRead get the stream
  // from position 0.
  const int64_t start = Stream.GetPosition();
  const int64_t size = Stream.GetSize();
  {
    TZNSafeLock lock(FDumpLock);
    if (FDumpMemory) {
      FDumpMemory->Write("+++", 3);
      Stream.SetPosition(0);
      FDumpMemory->CopyFrom(&Stream, size);
    }
  }
  std::vector<uint8_t> copy;
  const uint8_t* bytes = nullptr;
  // A memory stream is parsed in place, so its contents must stay unchanged until the cutting
  // below is done. Other streams are copied first.
  if (auto* m = dynamic_cast<vcl::TCustomMemoryStream*>(&Stream)) {
    bytes = m->Memory() + start;
  } else {
    // Clamped at 0, since a negative difference cast to size_t would ask for a huge buffer.
    copy.resize(static_cast<size_t>(std::max<int64_t>(size - start, 0)));
    Stream.SetPosition(start);
    if (!copy.empty()) Stream.ReadBuffer(copy.data(), static_cast<int64_t>(copy.size()));
    bytes = copy.data();
  }
  const int64_t count = size - start;
  TZNRelayPiece last;
  bool any = false;
  // Builds the callback that routes each cut piece. Marker is captured by value because it is a
  // parameter of this outer lambda and is gone when the inner one runs. Bits only accumulate in
  // ClientError: 4 for a piece seen, plus what ReadData returns (1 for a relay above half its
  // limit, 2 for a piece somebody did not take).
  auto route = [&](const char Marker[4]) {
    return [&, Marker](const TZNRelayPiece& piece) {
      ClientError |= 4;
      ClientError |= ReadData(piece, Marker, Socket);
      // Only Word and the GUIDs of this copy are used later. Its Data pointer may refer to the
      // cutter's own storage and must not be read once the cut is over.
      last = piece;
      any = true;
    };
  };
  // Held through parsing and routing. HandleRequest and ReadData take CriticalSection inside it,
  // so code that needs both locks must take them in this order.
  Thread.LockSocketList();
  try {
    if (Protocol == znpUDP) {
      // A datagram gets a cutter of its own, so an incomplete block in one cannot affect how the
      // next is cut.
      TZNRelayCutter cutter(true);
      cutter.Cut(bytes, count, route(HEADER_MARKER_UDP));
    } else {
      // The framer and the cutter belong to the connection and carry split requests, headers and
      // blocks from one read to the next.
      TZNMediaServerThread::TConnection& conn = Thread.FConnections[Socket];
      conn.Framer.Feed(
          bytes, count, conn.Cutter.InBlock(),
          [&](const TZNPullFramer::TRequest& request) { HandleRequest(Thread, conn, Socket, request, DataType); },
          [&](const uint8_t* data, int64_t n) {
            const auto emit = route(HEADER_MARKER_TCP);
            conn.Cutter.Cut(data, n, emit);
          });
      // A pushing connection reads with the time-out of the data type it pushes.
      if (any && (DataType & cZNRelayClientFlag) == 0) DataType = last.Word & 0x1F;
    }
  } catch (...) {
    // Refused input costs this read only.
  }
  // Reached after an exception too, because the handler above swallows it.
  Thread.UnlockSocketList();
  // The caller's pack takes the GUIDs of the last piece. A read without pieces, such as a lone
  // pull request, leaves them as they were.
  if (any) {
    HeaderPack.GUIDFrom = last.GUIDFrom;
    HeaderPack.GUIDTo = last.GUIDTo;
    HeaderPack.GUIDGroup = last.GUIDGroup;
  }
  // Called after the socket list is unlocked, so a handler does not hold up that lock. The type
  // passed is that of the last piece, or else the connection's own type without the client flag.
  if (OnDataRead) {
    Stream.SetPosition(0);
    OnDataRead(this, Thread.SessionKey, uint16_t(any ? last.Word & 0x1F : DataType & ~cZNRelayClientFlag), &Stream,
               Socket, HeaderPack.GUIDFrom, HeaderPack.GUIDTo, HeaderPack.GUIDGroup);
  }
  // Wherever the handler left the position, the whole stream counts as consumed.
  Stream.SetPosition(size);
}

// --- pull requests -------------------------------------------------------------------------------

void TZNMediaServer::HandleRequest(TZNMediaServerThread& Thread, TZNMediaServerThread::TConnection& Conn,
                                   TZNSocket Socket, const TZNPullFramer::TRequest& Request, uint16_t& DataType) {
  if (Request.GUID == vcl::GUID_NULL) {
    // Its reading thread sees the end and closes it.
    ::shutdown(Socket, SHUT_RDWR);
    return;
  }
  const uint16_t type = SysCmdToDataType(Request.Word, 5);
  // A clear request has 0xFF in its high byte: 0xFF08 clears the relay of type 8. The answer goes
  // out only after ClearRelay has returned, and DataType stays unchanged.
  if ((type & 0xFF00) == 0xFF00) {
    ClearRelay(Thread, Request.GUID, type & 0xFF);
    SendShortSessionPack(Socket, MARKER_SESSION_NODATA, Thread.SessionKey);
    return;
  }
  // Decided under the lock but acted on after its release, so the notice and the shutdown below do
  // not run inside this locked section.
  bool other = false;
  {
    TZNSafeLock lock(CriticalSection);
    bool created = false;
    // Lookup, creation, hand-over and start happen under one lock, so two connections asking for
    // the same client and type cannot both create a relay.
    TZNClientRedirect* r = GetClientRedirect(Thread, Request.GUID, type, true, created);
    if (r == nullptr) {
      SendShortSessionPack(Socket, MARKER_SESSION_NODATA, Thread.SessionKey);
      return;
    }
    if (!created && r->HoldsOtherConnection(Socket)) {
      other = true;
    } else {
      // The request is handed over before StartThread, so a new relay already owes an answer when
      // it begins to run.
      r->Request(Socket, Request.Word);
      const std::pair<TGUID, uint16_t> key{Request.GUID, type};
      // Each key is noted once per connection, however many pulls arrive. ConnectionEnded uses the
      // list to find the relays to tell.
      if (std::find(Conn.Relays.begin(), Conn.Relays.end(), key) == Conn.Relays.end()) Conn.Relays.push_back(key);
      if (created) {
        StartThread(r);
        if (OnUserConnect) OnUserConnect(this, GUIDToStringA(Request.GUID), ConvertToMediaType(type));
      }
    }
  }
  if (other) {
    // The holder of the relay hears of the second connection through its command relay; the
    // second connection is refused.
    TZNCmd cmd;
    cmd.Cmd = "ZNS_DISCONNECT";
    TZNCmdParamItem* reason = cmd.GetParams().Add();
    reason->Name = "Reason";
    reason->ParamType = znptString;
    reason->SetString("OTHER USER");
    // Both the sender and the addressee are the requester's GUID, so the notice goes to the client
    // that already holds the relay, not to this socket.
    SendCommandToGUID(cmd, Request.GUID, Request.GUID, vcl::GUID_NULL);
    ::shutdown(Socket, SHUT_RDWR);
    return;
  }
  // The flag marks a pulling connection: HandleRead then keeps this type even if pieces are pushed
  // on the same socket. Clear requests and refusals return before this point.
  DataType = static_cast<uint16_t>(type | cZNRelayClientFlag);
}

// The caller must hold CriticalSection, and must go on holding it while it uses the result, since
// the relay can free itself afterwards. Created tells the caller that the relay is still suspended
// and has to be started.
TZNClientRedirect* TZNMediaServer::GetClientRedirect(TZNMediaServerThread& Thread, const TGUID& AGUIDTo,
                                                     uint16_t DataType, bool IsCreate, bool& Created) {
  Created = false;
  const int slot = ZNDataTypeSlot(DataType);
  if (AGUIDTo == vcl::GUID_NULL || slot < 0 || !FRelaysOpen) return nullptr;
  // The cap stops new relays only. With MaxRelays at 100 and 100 counted, a client that already
  // has a relay still gets it back, while a newcomer gets null and no entry is made for it.
  const bool room = FRelayCount.load() < MaxRelays;
  bool isNew = false;
  TZNListGUID& senders = *ListAllowedSenders;
  TZNMediaServerSenderItem* entry = senders.GetSenderItem(AGUIDTo, isNew, IsCreate && room);
  if (entry == nullptr) return nullptr;
  if (entry->ClientRedirect[slot] != nullptr) return static_cast<TZNClientRedirect*>(entry->ClientRedirect[slot]);
  // Common exit for a failed creation. An entry that existed before, perhaps with relays for other
  // types, is left alone.
  auto forget = [&] {
    // An entry made for this request only is not kept.
    if (isNew) senders.FreeGUID(AGUIDTo);
    return nullptr;
  };
  if (!IsCreate || !room) return forget();
  std::string folder;
  if (IsFileStream(DataType)) {
    folder = GetRelayFolder();
    if (folder.empty()) return forget();
  }
  const int32_t sendTimeOut = GetTimeOut(*FReceiverConnectionProperties, DataType);
  // Created suspended so that Owner, Server and OnTerminate are all set before the thread can run.
  auto* r = new TZNClientRedirect(true, DataType, AGUIDTo, folder, Thread.SessionKey, sendTimeOut, RelayIdleTime);
  // This relay has not been started or counted and is in no slot, so it is deleted directly and
  // the end hook has nothing to undo.
  if (!r->BufferReady()) {
    delete r;
    return forget();
  }
  r->Owner = &Thread;
  r->Server = this;
  r->OnTerminate = [this](vcl::TObject* Sender) { HookClientRedirectFree(Sender); };
  entry->ClientRedirect[slot] = r;
  // Paired with the decrement in HookClientRedirectFree; a relay that ends without that hook would
  // use up room for good.
  ++FRelayCount;
  Created = true;
  return r;
}

// Stops a relay and waits for it to leave its slot. It must not be called with CriticalSection
// held, nor on the main thread: the end hook needs both, and the wait would then run to its limit.
void TZNMediaServer::ClearRelay(TZNMediaServerThread& Thread, const TGUID& AGUID, uint16_t DataType) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0 || AGUID == vcl::GUID_NULL) return;
  TZNBaseThread* relay = nullptr;
  {
    TZNSafeLock lock(CriticalSection);
    bool isNew = false;
    TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
    if (entry == nullptr || entry->ClientRedirect[slot] == nullptr) return;
    relay = entry->ClientRedirect[slot];
    // Started before it is told to stop, because a relay still suspended has to run in order to
    // reach its end hook.
    StartThread(relay);
    relay->Terminate();
  }
  // Until its end hook (main thread) cleared the slot, so that the next request starts afresh.
  for (int32_t waited = 0; waited < kClearWaitMs && !Thread.IsStopping(); waited += 100) {
    {
      TZNSafeLock lock(CriticalSection);
      bool isNew = false;
      // The entry is looked up anew each round because the hook may have freed it. The saved relay
      // pointer is only compared, not dereferenced, as the relay may be gone by now.
      TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
      if (entry == nullptr || entry->ClientRedirect[slot] != relay) return;
    }
    // Sleeps with the lock released, so the hook can get in. At 100 ms a round, 5000 ms allows 50
    // checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TZNMediaServer::ConnectionEnded(const std::vector<std::pair<TGUID, uint16_t>>& Relays, TZNSocket Socket) {
  TZNSafeLock lock(CriticalSection);
  // The connection keeps keys, not pointers, so a relay that has ended in the meantime is simply
  // not found and is skipped.
  for (const auto& [guid, type] : Relays) {
    bool isNew = false;
    TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(guid, isNew, false);
    const int slot = ZNDataTypeSlot(type);
    if (entry == nullptr || slot < 0 || entry->ClientRedirect[slot] == nullptr) continue;
    static_cast<TZNClientRedirect*>(entry->ClientRedirect[slot])->ConnectionEnded(Socket);
  }
}

int64_t TZNMediaServer::GetRelayBufferSize(const TGUID& AGUID, uint16_t ADataType) {
  TZNSafeLock lock(CriticalSection);
  bool isNew = false;
  TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(AGUID, isNew, false);
  const int slot = ZNDataTypeSlot(ADataType);
  // -1 means there is no such relay, as distinct from 0 for an empty buffer.
  if (entry == nullptr || slot < 0 || entry->ClientRedirect[slot] == nullptr) return -1;
  return static_cast<TZNClientRedirect*>(entry->ClientRedirect[slot])->BufferSize();
}

std::string TZNMediaServer::GetRelayFolder() {
  std::lock_guard<std::mutex> lock(FFolderLock);
  // Created on first need. A failure leaves the field empty, so the next call tries again.
  // GetClientRedirect gets here with CriticalSection held, so FFolderLock is the inner lock.
  if (FRelayFolder.empty()) FRelayFolder = ZNRelayPrivateFolder(FTempFolder);
  return FRelayFolder;
}

std::string TZNMediaServer::GetTempFolder() {
  std::lock_guard<std::mutex> lock(FFolderLock);
  return FTempFolder;
}

void TZNMediaServer::SetTempFolder(const std::string& Value) {
  std::lock_guard<std::mutex> lock(FFolderLock);
  if (Value == FTempFolder) return;
  FTempFolder = Value;
  // Forces a new private folder under the new parent at the next file relay. Relays already made
  // were given their folder at creation.
  FRelayFolder.clear();
}

// --- routing -----------------------------------------------------------------------------------

int64_t TZNMediaServer::GetMaxBufferSize(uint16_t ADataType) const {
  // 0 is the value for no limit. File buffers also get it under znbltLimitMemory, which bounds
  // only the types buffered in memory.
  if (ZNDataTypeSlot(ADataType) < 0) return 0;
  switch (FBufferOptions->GetLimitType()) {
    case znbltNo: return 0;
    case znbltLimitAll: return FBufferOptions->GetMaxBufferSize(ADataType);
    case znbltLimitMemory:
    default: return IsFileStream(ADataType) ? 0 : FBufferOptions->GetMaxBufferSize(ADataType);
  }
}

bool TZNMediaServer::IsFileStream(uint16_t ADataType) const {
  if (ZNDataTypeSlot(ADataType) < 0) return false;
  return FBufferOptions->GetStreamType(ADataType) == znstFile;
}

int32_t TZNMediaServer::AddData(TZNClientRedirect& R, const uint8_t* Data, int64_t Size,
                                const TZNHeaderPack& HeaderPack) {
  // Clamped before narrowing to 32 bits: 5 GiB becomes 4294967295, where a plain cast would wrap
  // it to 1 GiB.
  const int64_t limit = GetMaxBufferSize(R.DataType);
  return R.AddData(HeaderPack, Data, Size, static_cast<uint32_t>(std::min<int64_t>(limit, UINT32_MAX)),
                   [this](TZNBufferLimitNotices::TAction Action, const TZNBufferInfo& Info) {
                     PostLimitNotice(Action, Info);
                   });
}

// The caller holds CriticalSection. Returns 2 when G does not take the piece, otherwise the result
// of the relay's AddData.
int32_t TZNMediaServer::RelayToGUID(const TGUID& G, const TZNRelayPiece& Piece, const TZNHeaderPack& HeaderPack) {
  bool isNew = false;
  // Looked up only: routing creates no entry for a GUID nobody pulls for.
  TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(G, isNew, false);
  if (entry == nullptr) return 2;
  const uint16_t t = Piece.Word & 0xFF;
  const uint16_t mask = entry->Mask;
  // The type's bit must be set in the mask: for type 8, mask 0x0B passes the first test and 0x03
  // fails it, unless the mask equals cZNMaskAcceptAll. The accept-none bit overrides both.
  if (((mask & t) == 0 && mask != cZNMaskAcceptAll) || (mask & cZNMaskAcceptNone) != 0) return 2;
  // An empty receiver list admits a sender only with the accept-all bit. Once the list has
  // entries, the sender must be among them, even with that bit set.
  const bool accepted = (entry->Receivers.Count == 0 && (mask & cZNMaskAcceptAll) != 0) ||
                        entry->Receivers.IndexOf(HeaderPack.GUIDFrom) >= 0;
  if (!accepted) return 2;
  const int slot = ZNDataTypeSlot(t);
  if (slot < 0 || entry->ClientRedirect[slot] == nullptr) return 2;
  // Changed on a copy, because ReadData passes the same pack on for the other members of a group.
  TZNHeaderPack head = HeaderPack;
  head.GUIDTo = G;
  return AddData(*static_cast<TZNClientRedirect*>(entry->ClientRedirect[slot]), Piece.Data, Piece.Size, head);
}

int32_t TZNMediaServer::ReadData(const TZNRelayPiece& Piece, const char Marker[4], TZNSocket) {
  const uint16_t word = Piece.Word;
  TZNHeaderPack head;
  std::memcpy(head.MARKER, Marker, 4);
  head.GUIDFrom = Piece.GUIDFrom;
  head.GUIDTo = Piece.GUIDTo;
  head.GUIDGroup = Piece.GUIDGroup;
  head.LenPack = Piece.Size;
  // Only a plain command piece that starts with its data header is offered to the server itself.
  // If Check_SYS_Cmd takes it, it is not relayed. This runs before CriticalSection is taken here.
  if ((word & 0x1F) == 8 && (word & (cZNFlagFully | cZNFlagParts)) == 0 && Piece.HeaderSize > 0 &&
      Check_SYS_Cmd(Piece.Data, Piece.Size, head, Piece.HeaderSize))
    return 0;
  int32_t result = 0;
  TZNSafeLock lock(CriticalSection);
  // A group takes precedence: a block with both the addressee and the group flag goes to the
  // group. The sender's default receivers are used only when neither of those is set. With none of
  // the three flags nothing is routed and the result is 0.
  if ((word & cZNFlagGUIDTo) != 0 && (word & cZNFlagGUIDGroup) == 0) {
    result |= RelayToGUID(head.GUIDTo, Piece, head);
  } else if ((word & (cZNFlagGUIDGroup | cZNFlagGUIDFrom)) != 0) {
    // A group's members, else the sender's default receivers; never back to the sender.
    bool isNew = false;
    const TZNMediaServerGUIDItem* list =
        (word & cZNFlagGUIDGroup) != 0
            ? static_cast<const TZNMediaServerGUIDItem*>(ListGroups->GetGroupItem(head.GUIDGroup, isNew, false))
            : ListReceivers->GetReceiverItem(head.GUIDFrom, isNew, false);
    bool anyone = false;
    if (list != nullptr) {
      // A copy, so the loop does not depend on the list staying unchanged while pieces are
      // delivered. Only the first Count entries are valid: Count 3 with 8 stored GUIDs gives 3
      // receivers.
      const std::vector<TGUID> to(list->GUIDs.begin(),
                                  list->GUIDs.begin() + std::ptrdiff_t(std::min<size_t>(list->Count, list->GUIDs.size())));
      for (const TGUID& g : to) {
        if (g == head.GUIDFrom) continue;
        anyone = true;
        // Results are combined: one member above half its limit (1) and another without a relay
        // (2) give 3.
        result |= RelayToGUID(g, Piece, head);
      }
    }
    // No list, an empty one, or one that holds only the sender counts as not delivered.
    if (!anyone) result |= 2;
  }
  return result;
}

// Puts bytes straight into the addressee's command relay, without the mask and receiver checks of
// RelayToGUID. True means they were handed to the relay, not that the client has them.
bool TZNMediaServer::SendStreamToGUID(const TGUID& AGUIDTo, const uint8_t* Data, int64_t Size,
                                      const TZNHeaderPack& AHeaderPack) {
  TZNSafeLock lock(CriticalSection);
  bool isNew = false;
  TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(AGUIDTo, isNew, false);
  const int slot = ZNDataTypeSlot(8);
  if (entry == nullptr || entry->ClientRedirect[slot] == nullptr) return false;
  TZNHeaderPack head = AHeaderPack;
  std::memcpy(head.MARKER, HEADER_MARKER_TCP, 4);
  head.GUIDTo = AGUIDTo;
  AddData(*static_cast<TZNClientRedirect*>(entry->ClientRedirect[slot]), Data, Size, head);
  return true;
}

// --- the end of a relay ---------------------------------------------------------------------------

void TZNMediaServer::HookClientRedirectFree(vcl::TObject* Sender) {
  auto* r = dynamic_cast<TZNClientRedirect*>(Sender);
  if (r == nullptr) return;
  // Done before taking the lock, so that discarding a large buffer does not hold up routing.
  r->ClearBuffer();
  TZNSafeLock lock(CriticalSection);
  // Lowered before the early returns below, so the count stays right even if the entry is already
  // gone.
  --FRelayCount;
  bool isNew = false;
  TZNMediaServerSenderItem* entry = ListAllowedSenders->GetSenderItem(r->GUIDTo, isNew, false);
  const int slot = ZNDataTypeSlot(r->DataType);
  if (entry == nullptr || slot < 0) return;
  // The slot is cleared only if it still holds this relay, so a successor is not lost. ClearRelay
  // waits for this change.
  if (entry->ClientRedirect[slot] == r) entry->ClientRedirect[slot] = nullptr;
  if (KeepClientInfoMode != znkclmWhileOnline) return;
  // The client's entries go only with its last relay: if its type 8 relay ends while its type 1
  // relay runs, both lists keep the GUID.
  for (TZNBaseThread* other : entry->ClientRedirect)
    if (other != nullptr) return;
  const TGUID guid = r->GUIDTo;
  ListAllowedSenders->FreeGUID(guid);
  ListReceivers->FreeGUID(guid);
}

// Runs the consequences of a relay ending on its own. Only the loss of the command relay (type 8)
// disconnects the client's GUID everywhere; the disconnect event is raised for the other types as
// well.
void TZNMediaServer::RelayEndedByItself(TZNClientRedirect& Relay) {
  const auto stopping = [&] {
    return Relay.Terminated() || (Relay.Owner != nullptr && Relay.Owner->Terminated()) ||
           (vcl::Application && vcl::Application->Terminated());
  };
  if (Relay.DataType == 8) {
    // A thread that stops relays holds the lock while it waits for them: a stopped relay gives up
    // its notices instead of waiting for the lock.
    for (;;) {
      if (stopping()) break;
      // Tried, not waited for, so that the stop conditions are checked again every 2 ms.
      if (CriticalSection.TryEnter_()) {
        try {
          DisconnectGUIDGroup(Relay.GUIDTo);
          DisconnectGUIDRecv(Relay.GUIDTo);
          DisconnectGUIDSender(Relay.GUIDTo);
        } catch (...) {
        }
        // Reached after an exception too, since the handler above swallows it; otherwise the
        // server lock would stay held.
        CriticalSection.Release();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  // Checked again because Synchronize waits for the main thread, which may itself be waiting for
  // this relay to end.
  if (stopping() || !OnUserDisconnect) return;
  const std::string guid = GUIDToStringA(Relay.GUIDTo);
  const TZNMediaType type = ConvertToMediaType(Relay.DataType);
  // The GUID and type are captured as copies. The handler is tested again inside because it may
  // have been removed before the main thread gets to the call.
  vcl::TThread::Synchronize(&Relay, [this, guid, type] {
    if (OnUserDisconnect) OnUserDisconnect(this, guid, type);
  });
}
