// Pull mode on the sender's side: the listener and one server thread per connection.
#include <algorithm>
#include <cstring>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUSenderThread.h"
#include "platform/win/Windows.h"

namespace {

// Serves data to receivers that ask for it over TCP. The listener accepts connections and gives
// each one it keeps, up to MaxConnections, a server thread of its own. SendStream and
// SendFileDescription offer a block to the connections; OfferBlock parks it in a slot per data
// type, and SendData takes it out when the receiver next requests that type. FSocketListCS guards
// the connection list and each server's CriticalSection guards its slots and requester; where both
// are held, the list lock is taken first. Init has to succeed before the listener thread runs,
// because Execute selects on the socket stored there.
constexpr size_t cRequestSize = 25;
constexpr int32_t cSlice = 100;  // ms: no wait is longer without a look at termination

// Name holds five letters and the terminating zero; only the letters are compared. Clear marks the
// words that get an empty reply instead of a block.
struct TRequestWord {
  char Name[6];
  uint16_t DataType;
  bool Clear;
};
constexpr TRequestWord cRequests[] = {
    {"VDGET", 1, false}, {"ADGET", 2, false}, {"UDGET", 4, false}, {"CDGET", 8, false}, {"FDGET", 16, false},
    {"CLRVD", 1, true},  {"CLRAD", 2, true},  {"CLRUD", 4, true},  {"CLRCD", 8, true},  {"CLRFD", 16, true},
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// One connection
// ---------------------------------------------------------------------------------------------

TZNCamSenderServer::TZNCamSenderServer(IZNSenderHost* Parent, TZNSocket ClientSocket,
                                       const winsock::sockaddr_in& ClientAddr)
    : TZNBaseThread(true), FParent(Parent), FSocket(ClientSocket), FClientAddr(ClientAddr) {
  // Replies to a receiver that stopped reading give up after the longest read time-out.
  const int32_t ms = 15000;
  ZNXSetSockOpt(ClientSocket, winsock::SOL_SOCKET, winsock::SO_SNDTIMEO, &ms, sizeof ms);
}

// The thread uses the socket, the slots and the parent, so it must have ended before the members
// are destroyed.
TZNCamSenderServer::~TZNCamSenderServer() {
  TerminateAndWait();
  FSocket.Close();
}

// Shutting down wakes a thread blocked in select, receive or send. The handle is closed later, by
// Execute or the destructor: closed here, its number could be reused while the thread still works
// with it.
void TZNCamSenderServer::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  FSocket.Shutdown();
}

void TZNCamSenderServer::Post(uint32_t Msg, uint16_t DataType) {
  if (ZNMessages) ZNMessages->PostMessage2(FParent->GetHostObject(), Msg, DataType, FRemoteKey);
}

// Returns 0 when the block is not taken, otherwise its size but at least 1, so that the empty
// block standing for a file still counts as taken. The bytes are shared between connections, not
// copied. Only the data type of the last known request is accepted.
int32_t TZNCamSenderServer::OfferBlock(const std::shared_ptr<const std::vector<uint8_t>>& Block, uint16_t DataType,
                                       const TZNInfo& Info, const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                                       const vcl::TGUID& GUIDGroup, int32_t Compression) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0 || FDataType.load() != DataType || IsFinished()) return 0;
  TZNSafeLock lock(CriticalSection);
  // A block addressed to one user goes only to that user's connection.
  if (!IsNull(GUIDTo) && GUIDTo != FRequester) return 0;
  TPending& p = FPending[slot];
  if (p.Block) return 0;  // one waits already: the newer block is dropped here
  p.Block = Block;
  p.Info = Info;
  p.From = GUIDFrom;
  p.To = GUIDTo;
  p.Group = GUIDGroup;
  p.Compression = Compression;
  return std::max<int32_t>(static_cast<int32_t>(Block->size()), 1);
}

bool TZNCamSenderServer::HasPending(uint16_t DataType) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0) return false;
  TZNSafeLock lock(CriticalSection);
  return FPending[slot].Block != nullptr;
}

// Opening or reading can throw, for example when the file was removed after it was offered. The
// exception ends here and SendData answers that there is no data, so the connection survives.
bool TZNCamSenderServer::PacketiseFile(TPending& P, uint32_t PacketSize, std::vector<uint8_t>& Wire) {
  try {
    TZNUFileStream file(P.Info.FileInfo.FileName, vcl::fmOpenRead | vcl::fmShareDenyNone);
    // A pulled file always goes out whole.
    P.Info.FileInfo.FileOffs = 0;
    file.SetPosition(0);
    uint16_t part = 0;
    return ZNPacketiseStream(file, 16, FParent->GetCompression(16), PacketSize, true, P.From, P.To, P.Group, P.Info,
                             part, Wire) > 0;
  } catch (...) {
    return false;
  }
}

// Appends exactly Count bytes to FIn and returns Count. Returns 0 on time-out or termination,
// which the caller tells apart with Terminated(), and -1 when the socket failed or the peer
// closed.
int32_t TZNCamSenderServer::ReadBytes(size_t Count, int32_t TimeOut) {
  const int64_t start = ZNXGetTickCount();
  size_t got = 0;
  uint8_t buf[256];
  while (got < Count) {
    if (Terminated()) return 0;
    // TimeOut covers the whole call, not one wait: with 250 ms and a silent peer the waits are
    // about 100, 100 and 50 ms.
    const int64_t left = TimeOut - (ZNXGetTickCount() - start);
    if (left <= 0) return 0;
    std::vector<int32_t> readList{FSocket.Get()};
    const int32_t r = ZNXWSSelect(0, &readList, nullptr, nullptr, static_cast<int32_t>(std::min<int64_t>(left, cSlice)));
    if (r < 0) return -1;
    if (r == 0 || readList.empty()) continue;
    // Readable: the receive returns at once; 0 bytes means the peer has closed.
    const int32_t want = static_cast<int32_t>(std::min(Count - got, sizeof buf));
    const int32_t n = ZNXRecv(FSocket.Get(), buf, want, 0);
    if (n <= 0) return -1;
    FIn.insert(FIn.end(), buf, buf + n);
    got += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(got);
}

// Returns 5 once FIn holds at least one whole request. Negative results are -1 for a socket error,
// -2 for a time-out or a leading zero byte and -3 for termination. Execute leaves its loop on any
// of them, so a receiver that stays silent past the time-out loses its connection.
int32_t TZNCamSenderServer::ReadRequest() {
  const uint16_t type = FDataType.load();
  const int32_t timeOut = type == 0 ? 15000 : FParent->GetReadTimeOut(type);
  if (FIn.size() < cRequestSize) {
    const int32_t n = ReadBytes(cRequestSize - FIn.size(), timeOut);
    if (n < 0) return -1;
    if (n == 0) return Terminated() ? -3 : -2;
  }
  if (FIsStartServer) {
    // Only the first bytes of a connection are tested for an HTTP head; clearing the flag keeps
    // later binary requests out of that test.
    FIsStartServer = false;
    vcl::TMemoryStream head;
    head.WriteBuffer(FIn.data(), static_cast<int64_t>(FIn.size()));
    head.SetPosition(0);
    if (ZNXIsHttpRequest(FSocket.Get(), head, true, timeOut, nullptr)) {
      // The request head is skipped; what followed it stays for the first request.
      const uint8_t* p = static_cast<const uint8_t*>(head.Memory());
      // The stream holds its own copy of the bytes, so FIn can be overwritten from it. Fewer than
      // 25 bytes may remain after the head, hence the second read.
      FIn.assign(p + head.GetPosition(), p + head.GetSize());
      if (FIn.size() < cRequestSize) {
        const int32_t n = ReadBytes(cRequestSize - FIn.size(), timeOut);
        if (n < 0) return -1;
        if (n == 0) return Terminated() ? -3 : -2;
      }
    }
  }
  if (FIn[0] == 0) return -2;
  return 5;
}

// Loops because a send may accept only part of the data. Each call gets at most 1 MiB, which keeps
// the length within int32_t and brings termination checks between pieces: 2.5 MiB takes at least
// three calls.
bool TZNCamSenderServer::SendAll(const uint8_t* Data, size_t Size) {
  size_t sent = 0;
  while (sent < Size) {
    if (Terminated()) return false;
    const int32_t n = ZNXSend(FSocket.Get(), Data + sent, static_cast<int32_t>(std::min<size_t>(Size - sent, 1 << 20)), 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Answers one request with either a single NODATA pack or the sequence BEGIN, header, packets,
// END. Returns whether the whole reply went out.
bool TZNCamSenderServer::SendData(uint16_t DataType) {
  const TZNSessionKey key = FParent->GetSessionKey();
  const int slot = ZNDataTypeSlot(DataType);
  TPending p;
  {
    // The lock covers only the swap. Packing and sending run without it, so a slow receiver does
    // not block OfferBlock, which can already fill the freed slot.
    TZNSafeLock lock(CriticalSection);
    std::swap(p, FPending[slot]);  // taken: the slot is free whether or not the reply gets through
  }
  const TZNSocket s = FSocket.Get();
  if (!p.Block) return ZNXSendSessionPack(s, key, 0, MARKER_SESSION_NODATA) == cZNSessionPackSize;
  vcl::TMemoryStream block;
  block.WriteBuffer(p.Block->data(), static_cast<int64_t>(p.Block->size()));
  block.SetPosition(0);
  std::vector<uint8_t> wire;
  uint16_t part = 0;
  // A configured size below 64, including 0, becomes 64.
  const uint32_t packet = std::max<uint32_t>(FParent->GetSendParam(DataType).BufferSize.load(), 64);
  // Type 16 has two forms: an empty block means the file named in Info is read now, at request
  // time, while a block with bytes is sent like any other data.
  const bool isFile = DataType == 16 && p.Block->empty();
  // A negative value means the caller chose no compression, so the host's setting for this type
  // applies.
  const TZNCompressionType compression =
      p.Compression >= 0 ? static_cast<TZNCompressionType>(p.Compression) : FParent->GetCompression(DataType);
  if (isFile ? !PacketiseFile(p, packet, wire)
             : ZNPacketiseStream(block, DataType, compression, packet, true, p.From, p.To, p.Group, p.Info, part,
                                 wire) <= 0)
    return ZNXSendSessionPack(s, key, 0, MARKER_SESSION_NODATA) == cZNSessionPackSize;
  const int64_t lenPack = static_cast<int64_t>(wire.size());
  // The session packs announce the header plus the packets, whereas the header pack announces the
  // packets alone. BEGIN and END carry the same length.
  const int64_t dataLen = lenPack + cZNHeaderPackSize;
  // The chain stops at the first part that was not sent in full, so END never follows a broken
  // reply.
  bool ok = ZNXSendSessionPack(s, key, dataLen, MARKER_SESSION_BEGIN) == cZNSessionPackSize &&
            ZNXSendHeaderPack(s, p.To, p.From, p.Group, lenPack) == cZNHeaderPackSize &&
            SendAll(wire.data(), wire.size()) &&
            ZNXSendSessionPack(s, key, dataLen, MARKER_SESSION_END) == cZNSessionPackSize;
  // The dump, the frame count and the notices below follow only a reply that was sent completely.
  if (ok && FParent->GetDumpEnabled()) FParent->AppendDump(wire.data(), lenPack);
  if (ok && DataType == 1) FParent->CountVideoFrames(1);
  if (ok && isFile && ZNMessages) {
    auto sent = std::make_unique<TZNSentFileNotice>();
    sent->Header = TZNHeaderInfo{key, s, p.To, p.From, p.Group};
    sent->File = p.Info.FileInfo;
    ZNMessages->PostMessageOwned2(FParent->GetHostObject(), cZNMsgSentFile, 16, std::move(sent));
  }
  if (ok && FParent->GetPostDebug() && ZNMessages) ZNDebug(FParent->GetHostObject(), static_cast<uint64_t>(lenPack), p.To);
  return ok;
}

// Handles requests one after another until reading fails or the thread is terminated. The socket
// is closed before the state becomes finished, since from then on Reap may destroy this object.
void TZNCamSenderServer::Execute() {
  IsState = zntsRun;
  SetName();
  bool connected = false;
  while (!Terminated()) {
    if (ReadRequest() < 1) break;
    char name[6] = {};
    std::memcpy(name, FIn.data(), 5);
    // A request is 25 bytes: 5 of word, 16 of GUID at offset 5 and a 4-byte key at offset 21,
    // lowest byte first. Key bytes 01 02 00 00 give 0x0201, which is 513.
    vcl::TGUID requester = vcl::GUIDFromBytes(FIn.data() + 5);
    FRemoteKey = static_cast<uint32_t>(FIn[21]) | static_cast<uint32_t>(FIn[22]) << 8 |
                 static_cast<uint32_t>(FIn[23]) << 16 | static_cast<uint32_t>(FIn[24]) << 24;
    // Removes one request only; bytes beyond it belong to the next one.
    FIn.erase(FIn.begin(), FIn.begin() + cRequestSize);
    const bool first = !connected;
    connected = true;
    const TRequestWord* word = nullptr;
    for (const auto& w : cRequests)
      if (std::memcmp(w.Name, name, 5) == 0) word = &w;
    // An unknown word leaves the requester and the data type of the previous request in force.
    if (word) {
      {
        TZNSafeLock lock(CriticalSection);
        FRequester = requester;
      }
      FDataType.store(word->DataType);
    }
    // Posted after the request is parsed, so that the message can carry the data type and the
    // remote key.
    if (first) Post(cZNMsgConnected, FDataType.load());
    if (!word) continue;  // an unknown word gets no answer
    // A clear word changes the accepted data type like a get word, but takes nothing out of the
    // slots.
    if (word->Clear) {
      if (ZNXSendSessionPack(FSocket.Get(), FParent->GetSessionKey(), 0, MARKER_SESSION_NODATA) != cZNSessionPackSize)
        break;
      continue;
    }
    SendData(word->DataType);  // a failed reply is noticed by the next read
  }
  // Reached on every way out of the loop, so a connection that never completed a request posts
  // this without a preceding connected message.
  Post(cZNMsgDisconnect, FDataType.load());
  FSocket.Close();
  IsState = zntsFinish;
}

// ---------------------------------------------------------------------------------------------
// The listener
// ---------------------------------------------------------------------------------------------

TZNSenderListenerThread::TZNSenderListenerThread(IZNSenderHost* Parent) : TZNBaseThread(true), FParent(Parent) {}

// The listener thread ends first; otherwise it could add a connection after the list was emptied.
TZNSenderListenerThread::~TZNSenderListenerThread() {
  TerminateAndWait();
  Reap(true);
  FSocket.Close();
}

// Returns false with FSocket and FPort unchanged when the socket cannot be created, bound or
// listened on.
bool TZNSenderListenerThread::Init(uint16_t Port, uint32_t Address) {
  TZNSocket s = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  if (s < 0) return false;
  const int32_t one = 1;
  ZNXSetSockOpt(s, winsock::SOL_SOCKET, winsock::SO_REUSEADDR, &one, sizeof one);
  winsock::sockaddr_in a{};
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(Port), Address, a);
  if (ZNXBind(s, a, sizeof a) != 0 || ZNXListen(s, 100) != 0) {
    ZNXRemoveSocket(s);
    return false;
  }
  // Asks for the bound address because with Port 0 the system picks a free port, and FPort must
  // hold the real one.
  int len = sizeof a;
  winsock::getsockname(static_cast<winsock::SOCKET>(s), reinterpret_cast<winsock::sockaddr*>(&a), &len);
  FPort = winsock::ntohs(a.sin_port);
  FSocket.Set(s);
  return true;
}

void TZNSenderListenerThread::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  FSocket.Shutdown();
}

// Finished servers that are still waiting to be reaped do not count, so they take no place under
// MaxConnections.
int32_t TZNSenderListenerThread::GetConnectionCount() {
  TZNSafeLock lock(FSocketListCS);
  return static_cast<int32_t>(std::count_if(FConnections.begin(), FConnections.end(),
                                            [](const auto& c) { return !c->IsFinished(); }));
}

// Removes finished connections, or with All every connection. With All, each one is told to
// terminate before the first is waited for, so they wind down side by side instead of one after
// another.
void TZNSenderListenerThread::Reap(bool All) {
  std::vector<std::unique_ptr<TZNCamSenderServer>> done;
  {
    TZNSafeLock lock(FSocketListCS);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      if (All || (*it)->IsFinished()) {
        if (All) (*it)->Terminate();
        done.push_back(std::move(*it));
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // each destructor waits for its thread, outside the list lock
}

// Takes the whole stream, whatever its position. Returns the size one connection took, not a sum:
// 5000 bytes taken by three connections return 5000, and 0 means that none took it.
int32_t TZNSenderListenerThread::SendStream(vcl::TMemoryStream& Stream, uint16_t DataType, const TZNInfo& Info,
                                            const vcl::TGUID& GUIDFrom, const vcl::TGUID& GUIDTo,
                                            const vcl::TGUID& GUIDGroup, int32_t Compression) {
  if (Terminated() || Stream.GetSize() <= 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(Stream.Memory());
  // One copy serves all connections and lives until the last slot or running reply lets go of it.
  auto block = std::make_shared<const std::vector<uint8_t>>(p, p + Stream.GetSize());
  int32_t stored = 0;
  TZNSafeLock lock(FSocketListCS);
  for (auto& c : FConnections) {
    const int32_t n = c->OfferBlock(block, DataType, Info, GUIDFrom, GUIDTo, GUIDGroup, Compression);
    if (n > 0) stored = n;
  }
  return stored;
}

// Offers an empty block of type 16, which SendData takes as the order to read the file. Unlike
// SendStream, this returns the number of connections that took it.
int32_t TZNSenderListenerThread::SendFileDescription(const TZNInfo& Info, const vcl::TGUID& GUIDFrom,
                                                     const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDGroup) {
  if (Terminated() || Info.FileInfo.FileName.empty()) return 0;
  auto none = std::make_shared<const std::vector<uint8_t>>();
  int32_t taken = 0;
  TZNSafeLock lock(FSocketListCS);
  for (auto& c : FConnections)
    if (c->OfferBlock(none, 16, Info, GUIDFrom, GUIDTo, GUIDGroup) > 0) ++taken;
  return taken;
}

bool TZNSenderListenerThread::HasPending(uint16_t DataType) {
  TZNSafeLock lock(FSocketListCS);
  for (auto& c : FConnections)
    if (!c->IsFinished() && c->HasPending(DataType)) return true;
  return false;
}

void TZNSenderListenerThread::Execute() {
  IsState = zntsRun;
  SetName();
  while (!Terminated()) {
    std::vector<int32_t> readList{FSocket.Get()};
    const int32_t r = ZNXWSSelect(0, &readList, nullptr, nullptr, cSlice);
    // Runs after every wait, so finished connections are cleared away even when nobody new
    // connects.
    Reap(false);
    if (Terminated()) break;
    if (r <= 0 || readList.empty()) continue;
    winsock::sockaddr_in peer{};
    int32_t len = sizeof peer;
    const TZNSocket c = ZNXAccept(FSocket.Get(), &peer, &len);
    if (c <= 0) continue;
    // Over the limit the new socket is closed at once, with no reply and no message to the host.
    if (GetConnectionCount() >= MaxConnections) {
      TZNSocket drop = c;
      ZNXRemoveSocket(drop);
      continue;
    }
    if (ZNMessages) ZNMessages->PostMessage2(FParent->GetHostObject(), cZNMsgConnecting, 0, 0);
    auto server = std::make_unique<TZNCamSenderServer>(FParent, c, peer);
    // Kept because server is empty after the move. Reap(false) runs on this same thread, so it
    // cannot destroy the object before it is started.
    TZNCamSenderServer* raw = server.get();
    {
      TZNSafeLock lock(FSocketListCS);
      FConnections.push_back(std::move(server));
    }
    StartThread(raw);
  }
  Reap(true);
  IsState = zntsFinish;
}
