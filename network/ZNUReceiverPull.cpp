// Pull mode on the receiver's side: the session reader, the channel thread and the receiver
// thread's channel lists.
#include "network/ZNUReceiverPull.h"

#include <algorithm>
#include <cstring>

#include "camera/ZNUInet.h"
#include "core/ZNUSocket.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSocketUtil.h"
#include "platform/vcl/SysUtils.h"

namespace {

using namespace ZNUReceiverMessages;

constexpr int32_t cSlice = 100;         // ms: no wait is longer without a look at termination
constexpr int32_t cReadSize = 665600;   // bytes asked for by one read of a session
constexpr int32_t cFailedConnectPause = 100;

bool IsMarker(const uint8_t* P, const char* Marker) { return std::memcmp(P, Marker, 4) == 0; }

// The offset of the first of "hmHT" / "hmHU" at or after From in Stream; -1 when none.
int64_t FindHead(vcl::TStream& Stream, int64_t From, int64_t Size, TZNProtocol& Protocol) {
  // A marker takes four bytes, so with Size 10 a search from offset 7 cannot succeed and ends
  // here.
  if (From + 4 > Size) return -1;
  const uint64_t at = SearchMarkerProtocol(static_cast<uint64_t>(From), Stream, Protocol);
  if (at == ~uint64_t{0} || static_cast<int64_t>(at) + 4 > Size) return -1;
  return static_cast<int64_t>(at);
}

// The words have five letters to fill the word field in SendSysCmd. For another type the empty
// result makes Execute leave IsClearData false, so the channel starts with Cmd.
const char* ClearWord(uint16_t DataType) {
  switch (DataType) {
    case 1: return "CLRVD";
    case 2: return "CLRAD";
    case 4: return "CLRUD";
    case 8: return "CLRCD";
    case 16: return "CLRFD";
    default: return "";
  }
}

}  // namespace

// The result is the largest DataLen that ReadSession accepts. For a buffer size of 8,000,000 it is
// 8,000,000 + 1,000,000 + 1,048,576 = 10,048,576 bytes. Files depend on where they are stored, so
// the caller must know by then whether a temporary file was really opened.
int64_t ZNPullMaxSessionSize(uint16_t DataType, bool TempFiles) {
  if (DataType == 16) return TempFiles ? cZNPullMaxFileSession : cZNPullMaxMemoryFileSession;
  const int64_t cap = GetBufferSize(DataType);
  // Per-part framing adds 10 bytes a packet and deflate a little on incompressible bytes.
  return cap + cap / 8 + (int64_t{1} << 20);
}

// ---------------------------------------------------------------------------------------------
// TZNPullSession
// ---------------------------------------------------------------------------------------------

TZNPullSession::TZNPullSession(TReadMore ReadMore, std::unique_ptr<vcl::TStream> Store, int64_t MaxSessionSize)
    : FReadMore(std::move(ReadMore)), FStore(std::move(Store)), FMaxSessionSize(MaxSessionSize) {}

// Returns the buffered total once FIn holds Count bytes, without reading if it already does.
// Otherwise it passes on the reader's zero or negative result; bytes that came before that stay in
// FIn. Calling it with FIn.size() + 1 therefore forces at least one read.
int32_t TZNPullSession::Fill(size_t Count) {
  uint8_t buf[65536];
  while (FIn.size() < Count) {
    // What has come is taken, up to a buffer's worth: bytes beyond Count stay for later.
    const int32_t n = FReadMore(buf, static_cast<int32_t>(sizeof buf));
    if (n <= 0) return n;
    FIn.insert(FIn.end(), buf, buf + n);
  }
  return static_cast<int32_t>(FIn.size());
}

// Returns the pack size on success, -1 when the connection gave nothing or failed, and -2 when the
// bytes are no valid pack. The pack leaves FIn after its checks have passed, and whatever follows
// it stays there for ReadSession.
int32_t TZNPullSession::ReadSysData(TZNSessionPack& Pack, bool SkipHttpHead) {
  int32_t r = Fill(cZNSessionPackSize);
  if (SkipHttpHead && !FIn.empty()) {
    // A request head may stand in front of the first reply of a connection.
    for (;;) {
      // A negative length means no request head, a positive one is the number of bytes to drop,
      // and zero asks for more bytes before deciding.
      const int64_t head = ZNXHttpHeadLength(FIn.data(), static_cast<int64_t>(FIn.size()));
      if (head < 0) break;
      if (head > 0) {
        FIn.erase(FIn.begin(), FIn.begin() + head);
        r = Fill(cZNSessionPackSize);
        break;
      }
      r = Fill(FIn.size() + 1);
      if (r <= 0) break;
    }
  }
  // An empty buffer or a read error gives -1. A partial pack followed by a zero result, such as a
  // close by the peer, gives -2.
  if (FIn.size() < static_cast<size_t>(cZNSessionPackSize)) return FIn.empty() ? -1 : (r < 0 ? -1 : -2);
  const uint8_t* p = FIn.data();
  if (!IsMarker(p, MARKER_SESSION_NODATA) && !IsMarker(p, MARKER_SESSION_BEGIN)) return -2;
  if (!ReadSessionPack(p, cZNSessionPackSize, Pack)) return -2;
  FIn.erase(FIn.begin(), FIn.begin() + cZNSessionPackSize);
  return cZNSessionPackSize;
}

// Works in three stages: the payload goes into FStore, the matching end pack is looked for in FIn,
// and then the stored packets are delivered. Nothing reaches Deliver before the end pack has been
// checked. The length is tested before any storing, so a peer cannot make the store grow past
// FMaxSessionSize with its announced payload.
int64_t TZNPullSession::ReadSession(const TZNSessionPack& Begin, const TDeliver& Deliver) {
  const int64_t dataLen = Begin.DataLen;
  if (dataLen <= 0 || dataLen > FMaxSessionSize) return cZNPullStopped;
  FStore->SetSize(0);
  FStore->SetPosition(0);
  // The payload: what came already, then reads until DataLen bytes are stored.
  int64_t stored = 0;
  {
    // Fill may have read past the begin pack, so those bytes come first. With DataLen 1000 and 300
    // bytes in FIn, 300 are moved here and 700 are read below.
    const int64_t take = std::min<int64_t>(dataLen, static_cast<int64_t>(FIn.size()));
    if (take > 0) FStore->WriteBuffer(FIn.data(), take);
    FIn.erase(FIn.begin(), FIn.begin() + take);
    stored = take;
  }
  // The chunk is sized by what is left: 10,000 bytes give a 65,536 byte buffer, 2,000,000 give the
  // full 665,600.
  if (stored < dataLen && FChunk.size() < static_cast<size_t>(cReadSize))
    FChunk.resize(static_cast<size_t>(std::min<int64_t>(cReadSize, std::max<int64_t>(dataLen - stored, 65536))));
  while (stored < dataLen) {
    // Capping the read at the remaining payload keeps the end pack out of FChunk, so that the
    // search below finds it through FIn.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(FChunk.size()), dataLen - stored));
    const int32_t n = FReadMore(FChunk.data(), want);
    if (n <= 0) return cZNPullStopped;
    FStore->WriteBuffer(FChunk.data(), n);
    stored += n;
  }
  // The end pack, after at most cZNPullMaxJunk bytes that belong to the payload.
  int64_t end = -1;
  size_t scanned = 0;  // offsets below it hold no end pack
  for (;;) {
    // An offset is tested once a whole pack fits behind it. Since scanned survives the outer loop,
    // each further read tests the new offsets alone.
    for (; scanned + cZNSessionPackSize <= FIn.size(); ++scanned)
      if (IsMarker(FIn.data() + scanned, MARKER_SESSION_END)) {
        end = static_cast<int64_t>(scanned);
        break;
      }
    if (end >= 0) break;
    if (FIn.size() > static_cast<size_t>(cZNPullMaxJunk) + cZNSessionPackSize) return cZNPullStopped;
    if (Fill(FIn.size() + 1) <= 0) return cZNPullStopped;
  }
  TZNSessionPack last;
  // A marker by itself is not enough: the end pack must repeat the key and length of the begin
  // pack. On a mismatch the bytes up to and including it are dropped and the session is given up
  // undelivered.
  if (!ReadSessionPack(FIn.data() + end, cZNSessionPackSize, last) || last.SessionKey != Begin.SessionKey ||
      last.DataLen != Begin.DataLen) {
    FIn.erase(FIn.begin(), FIn.begin() + end + cZNSessionPackSize);
    return cZNPullStopped;
  }
  if (end > 0) {
    FStore->Seek(0, vcl::soEnd);
    FStore->WriteBuffer(FIn.data(), end);
  }
  // Bytes behind the end pack belong to the next reply and remain in FIn for ReadSysData.
  FIn.erase(FIn.begin(), FIn.begin() + end + cZNSessionPackSize);
  const int64_t size = stored + end;
  if (!DeliverPackets(size, Deliver)) return cZNPullStopped;
  FStore->SetSize(0);
  return size;
}

// Walks the store from head to head and hands each packet's body to Deliver with its parsed
// header. A store without heads, or one ending inside a head, still counts as success; false comes
// from a refused piece and leaves the remaining packets undelivered.
bool TZNPullSession::DeliverPackets(int64_t Size, const TDeliver& Deliver) {
  vcl::TStream& s = *FStore;
  TZNProtocol protocol = znpTCP;
  int64_t at = FindHead(s, 0, Size, protocol);
  vcl::TMemoryStream piece;
  while (at >= 0) {
    if (at + cZNHeaderPackSize > Size) break;
    uint8_t raw[cZNHeaderPackSize];
    s.SetPosition(at);
    s.ReadBuffer(raw, cZNHeaderPackSize);
    TZNHeaderPack header;
    // The head is read field by field: marker at 0, length at 4, then three 16-byte GUIDs at 12,
    // 28 and 44.
    std::memcpy(header.MARKER, raw, 4);
    int64_t lenPack = 0;
    // The length is little-endian, so the loop starts at its highest byte. Bytes 2C 01 followed by
    // six zeros give 300.
    for (int i = 7; i >= 0; --i) lenPack = (lenPack << 8) | raw[4 + i];
    header.LenPack = lenPack;
    header.GUIDTo = vcl::GUIDFromBytes(raw + 12);
    header.GUIDFrom = vcl::GUIDFromBytes(raw + 28);
    header.GUIDGroup = vcl::GUIDFromBytes(raw + 44);
    // The search for the next head writes to protocol, so this packet's own value must be saved
    // before it.
    const TZNProtocol packetProtocol = protocol;
    const int64_t start = at + cZNHeaderPackSize;
    // A negative length is read as none: the next head is searched after this one.
    const int64_t from = lenPack > 0 && lenPack <= Size - start ? start + lenPack : (lenPack > 0 ? Size : start);
    // Searching from behind the declared length keeps marker bytes inside a body from being taken
    // for a head. With start 100, LenPack 50 and Size 400 the search begins at 150; a head found
    // at 160 makes the body 60 bytes. A LenPack of 500 would exceed the store, so the body runs to
    // 400.
    int64_t next = FindHead(s, from, Size, protocol);
    const int64_t stop = next >= 0 ? next : Size;
    const int64_t length = stop - start;
    bool skip = length <= 0;
    // An eight-byte body equal to MARKER_NULL carries no data and is counted as skipped, as is an
    // empty body.
    if (length == 8) {
      uint8_t keep[8];
      s.SetPosition(start);
      s.ReadBuffer(keep, 8);
      skip = std::memcmp(keep, MARKER_NULL, 8) == 0;
    }
    if (skip) {
      ++FSkipped;
    } else {
      ++FDelivered;
      // A datagram's packet goes whole; a connection's in pieces.
      const int64_t step = packetProtocol == znpUDP ? length : cZNPullDeliverChunk;
      for (int64_t done = 0; done < length;) {
        const int64_t n = std::min(step, length - done);
        piece.SetSize(n);
        s.SetPosition(start + done);
        s.ReadBuffer(piece.Memory(), n);
        piece.SetPosition(0);
        if (!Deliver(piece, header, packetProtocol)) return false;
        done += n;
      }
    }
    at = next;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// TRecvConnect
// ---------------------------------------------------------------------------------------------

TRecvConnect::TRecvConnect(bool CreateSuspended) : TZNBaseThread(CreateSuspended) { CreateEvent(false, false); }

// The thread must end here, while FSocket and the other members it uses still exist.
TRecvConnect::~TRecvConnect() { TerminateAndWait(); }

// Shutting the socket down lets a wait or receive on it end early. The Close calls are made by the
// channel's own thread.
void TRecvConnect::TerminatedSet() {
  TZNBaseThread::TerminatedSet();
  FSocket.Shutdown();
}

bool TRecvConnect::IsExit() const {
  return Owner == nullptr || Parent == nullptr || Terminated() || Owner->IsStopping();
}

// CreateConnect zeroes the counter when data comes and WaitInterval raises it otherwise. From the
// hundredth idle reply in a row a channel of type 1 slows from a 100 ms period to 1000 ms.
int32_t TRecvConnect::GetWaitInterval() const {
  if (IdleModeCounter.load() >= 100) return 1000;
  switch (DataType) {
    case 1:
    case 2: return 100;
    case 4:
    case 8: return 500;
    default: return 1000;
  }
}

void TRecvConnect::Post(uint32_t Id) {
  if (Parent != nullptr) Parent->DoPostMessage(Id, DataType, ServerSessionKey.load());
}

// Returns false as soon as the channel has to end, true when the time is up. A pause of 1000 ms is
// made of waits of at most 100 ms, and a signalled event merely causes an earlier look at both
// conditions.
bool TRecvConnect::Pause(int32_t Ms) {
  const int64_t until = ZNXGetTickCount() + Ms;
  for (;;) {
    if (IsExit()) return false;
    const int64_t left = until - ZNXGetTickCount();
    if (left <= 0) return true;
    Event->WaitFor(static_cast<uint32_t>(std::min<int64_t>(left, cSlice)));
  }
}

// Falls back to memory if no temporary file can be opened. FTempName is then empty, which is how
// ReadDataFromChannel knows to apply the smaller store's limit.
std::unique_ptr<vcl::TStream> TRecvConnect::MakeStore() {
  if (DataType == 16 && UseTempFiles) {
    // Created exclusively with an unpredictable name, mode 0600; deleted when the channel ends.
    FTempName = ZNXGetTempFileName("zentrio_sd");
    if (!FTempName.empty()) {
      try {
        return std::make_unique<vcl::TFileStream>(FTempName, vcl::fmOpenReadWrite | vcl::fmShareExclusive);
      } catch (...) {
        vcl::DeleteFile(FTempName);
        FTempName.clear();
      }
    }
  }
  return std::make_unique<vcl::TMemoryStream>();
}

void TRecvConnect::Execute() {
  // Status runs from 1 at the start through 2, set by CreateConnect and counted by OpenCount, to 3
  // at the end.
  Status = 1;
  SetName();
  Post(cMsgOpenChannel);
  if (Owner == nullptr || Parent == nullptr) {
    Post(cMsgCloseChannel);
    Status = 3;
    IsState = zntsFinish;
    return;
  }
  IsState = zntsRun;
  Post(cMsgConnecting);
  CmdClear = ClearWord(DataType);
  IsClearData = !CmdClear.empty();
  const int32_t r = ReadDataFromChannel();
  FResult = r;
  const TZNSocket kept = FSocket.Get();
  if (kept > 0) Owner->DeleteSocket(kept);
  FSocket.Close();
  Status = 3;
  // The views drop the last frame of a video channel that ended.
  if (DataType == 1) Parent->StopVideo("");
  Post(r == cZNPullSocketError || r == cZNPullProtocolError || r == cZNPullRetriesExhausted ? cMsgConnectError
                                                                                             : cMsgDisconnect);
  Post(cMsgCloseChannel);
  // The stream on this file belonged to the session inside ReadDataFromChannel, so it is already
  // closed when the file is deleted.
  if (!FTempName.empty()) vcl::DeleteFile(FTempName);
  IsState = zntsFinish;
}

// Returns the bytes received, 0 on a timeout or a close by the peer, and -1 on an error or when
// the channel has to end. The deadline covers the whole call and does not start again with each
// slice.
int32_t TRecvConnect::ReadSome(uint8_t* Buffer, int32_t Size) {
  const int64_t until = ZNXGetTickCount() + FTimeOut;
  for (;;) {
    if (IsExit()) return -1;
    const TZNSocket s = FSocket.Get();
    if (s <= 0) return -1;
    const int64_t left = until - ZNXGetTickCount();
    if (left <= 0) return 0;
    // Select changes the list it is given, so it is built afresh on each round.
    std::vector<int32_t> read{s};
    const int32_t ready = ZNXWSSelect(0, &read, nullptr, nullptr, static_cast<int32_t>(std::min<int64_t>(left, cSlice)));
    if (ready < 0) return -1;
    if (ready == 0 || read.empty()) continue;
    // Readable: the receive returns at once; 0 bytes means the peer has closed.
    const int32_t n = ZNXRecv(s, Buffer, Size, 0);
    if (n < 0) return -1;
    if (n > 0 && Parent != nullptr) Parent->AppendDump(Buffer, n);
    return n;
  }
}

// With a proxy the socket is connected to the proxy's address, while Host and Port still travel in
// the parameters for ZNXSetUpConnection, which has to reach the real target.
bool TRecvConnect::SetConnect() {
  const std::string& host = UseProxy ? ProxyHost : Host;
  const uint16_t port = UseProxy ? ProxyPort : Port;
  const uint32_t ip = LookupName(host);
  if (ip == 0) return false;
  winsock::sockaddr_in addr{};
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(port), ip, addr);
  const TZNSocket s = FSocket.Get();
  int32_t mode = 0;
  if (ZNXSetNotBlockSocket(s, mode) != 0) return false;
  // A non-blocking connect, looked at every 100 ms, so that a stop does not wait for it.
  const uint32_t limit = GetConnectTimeOut(ConnectionProperties);
  const int64_t until = ZNXGetTickCount() + (limit ? limit : 15000);
  bool ok = false;
  for (;;) {
    // Connect is called again on each round to learn the state: WSAEISCONN on a later call means
    // that the earlier attempt has succeeded.
    if (ZNXConnect(s, addr, sizeof addr) == 0) {
      ok = true;
      break;
    }
    const int32_t err = ZNXSocketError();
    if (err == winsock::WSAEISCONN) {
      ok = true;
      break;
    }
    if (err != winsock::WSAEWOULDBLOCK && err != winsock::WSAEALREADY && err != winsock::WSAEINPROGRESS) break;
    const int64_t left = until - ZNXGetTickCount();
    if (left <= 0 || IsExit()) break;
    std::vector<int32_t> write{s};
    // The result is not needed, because the next connect call tells whether the attempt succeeded,
    // failed or is still running.
    ZNXWSSelect(0, nullptr, &write, nullptr, static_cast<int32_t>(std::min<int64_t>(left, cSlice)));
  }
  // Done on success and failure alike, and before ZNXSetUpConnection exchanges data on the socket.
  ZNXRestoreSocket(s, 0);
  if (!ok) return false;
  TZNConnectParams p;
  p.Protocol = Protocol;
  p.Host = Host;
  p.Port = Port;
  p.UseProxy = UseProxy;
  p.ProxyHost = ProxyHost;
  p.ProxyPort = ProxyPort;
  p.IOTimeOut = static_cast<uint32_t>(std::max(FTimeOut, 1));
  return ZNXSetUpConnection(s, p);
}

// Runs connections one after another until termination, a protocol error or too many failed
// attempts. Only failed connects in a row are counted: with RetryCount 3 the third one ends the
// loop, whereas an established connection that breaks sets the count back to 0 and leads to a
// reconnect. A RetryCount of 0 makes no attempt.
int32_t TRecvConnect::ReadDataFromChannel() {
  ServerSessionKey = 0;
  const int32_t timeOut = GetTimeOut(ConnectionProperties, DataType);
  FTimeOut = timeOut > 0 ? timeOut : 15000;
  std::unique_ptr<vcl::TStream> store = MakeStore();
  // Must follow MakeStore, which decides whether FTempName is set. A limit given beforehand is
  // kept.
  if (MaxSessionSize <= 0) MaxSessionSize = ZNPullMaxSessionSize(DataType, !FTempName.empty());
  TZNPullSession session([this](uint8_t* Buffer, int32_t Size) { return ReadSome(Buffer, Size); }, std::move(store),
                         MaxSessionSize);
  int32_t failures = 0;
  int32_t result = cZNPullStopped;
  bool reconnect = false;
  while (!Terminated() && failures < RetryCount.load()) {
    if (IsExit()) return cZNPullStopped;
    // The items of the old connection go before its descriptor can be reused.
    const TZNSocket old = FSocket.Get();
    if (old > 0) Owner->DeleteSocket(old);
    FSocket.Close();
    // After a connection that failed, a short pause: a peer that closes at once is not hammered.
    if (reconnect && !Pause(cFailedConnectPause)) return cZNPullStopped;
    reconnect = false;
    const TZNSocket s = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    if (s < 0) return result;
    FSocket.Set(s);
    // Termination may have come before the new socket was stored, when the shutdown in
    // TerminatedSet could not reach it.
    if (Terminated()) return cZNPullStopped;
    if (!SetConnect()) {
      if (!Pause(cFailedConnectPause)) return cZNPullStopped;
      ++failures;
      result = cZNPullRetriesExhausted;
      continue;
    }
    IsStartRecv = true;
    failures = 0;
    // Zero makes the time elapsed in WaitInterval the whole tick count, normally longer than any
    // period, so the first idle reply on a connection causes no pause.
    TimeOld = 0;
    // One session object serves successive connections, so it is reset before the new connection's
    // first read.
    session.Reset();
    int32_t r = 0;
    do {
      r = CreateConnect(session);
    } while (r > 0 && !Terminated());
    if (IsExit()) return cZNPullStopped;
    // A protocol error ends the channel at once; other results lead to another connection after
    // the short pause.
    if (r == cZNPullProtocolError) return r;
    result = r;
    reconnect = true;
  }
  return result;
}

// The request is 25 bytes: the word at 0, the GUID at 5 and the key at 21, lowest byte first, so
// 0x01020304 goes out as 04 03 02 01. A shorter word is padded with zeros. A partial send counts
// as failure.
bool TRecvConnect::SendSysCmd(const std::string& Word) {
  uint8_t request[25] = {};
  std::memcpy(request, Word.data(), std::min<size_t>(Word.size(), 5));
  vcl::GUIDToBytes(nGUIDMy, request + 5);
  for (int i = 0; i < 4; ++i) request[21 + i] = static_cast<uint8_t>(SessionKey >> (8 * i));
  return ZNXSend(FSocket.Get(), request, sizeof request, 0) == static_cast<int32_t>(sizeof request);
}

// If 30 ms of a 100 ms period have passed since the last wait, this pauses for 70. The counter is
// raised first, so GetWaitInterval already sees the current idle reply.
void TRecvConnect::WaitInterval() {
  ++IdleModeCounter;
  TimeNew = ZNXGetTickCount();
  const int64_t period = GetWaitInterval();
  if (TimeNew - TimeOld < period) Pause(static_cast<int32_t>(std::max<int64_t>(period - (TimeNew - TimeOld), 1)));
  // The period runs from the end of the pause, so that one request goes per period.
  TimeOld = ZNXGetTickCount();
}

// Alternates one request with one reply on a live connection: an idle reply leads to a wait, and a
// begin pack leads to a whole session being read before the next request goes out.
int32_t TRecvConnect::CreateConnect(TZNPullSession& Session) {
  if (IsExit()) return cZNPullStopped;
  IdleModeCounter = 0;
  int32_t result = 0;
  do {
    // The flag is kept in a copy because it is dropped right after sending, yet the reply still
    // has to be matched to the clear request.
    const bool clear = IsClearData;
    if (!SendSysCmd(clear ? CmdClear : Cmd)) return cZNPullSocketError;
    IsClearData = false;
    TZNSessionPack pack;
    result = Session.ReadSysData(pack, IsStartRecv);
    if (result > 0) {
      // The first key seen is the peer's; another key is another peer.
      TZNSessionKey expected = 0;
      // A failed exchange puts the stored key into expected. With 7 stored, a reply with 7 passes
      // and one with 9 is a protocol error. The stored key outlives reconnects, so this also holds
      // across connections.
      if (!ServerSessionKey.compare_exchange_strong(expected, pack.SessionKey) && expected != pack.SessionKey)
        result = cZNPullProtocolError;
    }
    if (IsStartRecv && result != cZNPullSocketError) {
      if (clear) {
        Status = 2;
        Post(cMsgConnected);
      }
      IsStartRecv = false;
    }
    if (result > 0) {
      if (pack.DataLen == 0 || std::memcmp(pack.MARKER, MARKER_SESSION_NODATA, 4) == 0) {
        WaitInterval();
      } else {
        IdleModeCounter = 0;
        int32_t clientError = 0;
        const int64_t n = Session.ReadSession(
            pack, [&](vcl::TMemoryStream& Piece, TZNHeaderPack& Header, TZNProtocol PacketProtocol) {
              uint16_t type = DataType;
              for (;;) {
                // A refused piece is offered again from its beginning until it is taken or one of
                // the threads is terminated, so data is not dropped while the owner is busy.
                Piece.SetPosition(0);
                if (Owner->DoRead(Piece, FSocket.Get(), Header, PacketProtocol, type, clientError)) return true;
                if (Terminated() || Owner->Terminated()) return false;
              }
            });
        // The loop goes on while result is positive, so a 64-bit size is clamped to fit:
        // 3,221,225,472 becomes 1,073,741,824. Negative codes pass unchanged.
        result = n < 0 ? static_cast<int32_t>(n) : static_cast<int32_t>(std::clamp<int64_t>(n, 1, 1 << 30));
      }
    }
    if (IsExit()) return cZNPullStopped;
  } while (result > 0 && !Terminated());
  return result;
}

// ---------------------------------------------------------------------------------------------
// TZNPullChannels
// ---------------------------------------------------------------------------------------------

namespace {

const char* RequestWord(uint16_t DataType) {
  switch (DataType) {
    case 1: return "VDGET";
    case 2: return "ADGET";
    case 4: return "UDGET";
    case 8: return "CDGET";
    case 16: return "FDGET";
    default: return "";
  }
}

// The order in which channels are opened and closed by a change of the wanted types.
constexpr uint16_t cApplyOrder[] = {1, 2, 4, 16, 8};

}  // namespace

TZNPullChannels::TZNPullChannels(TZNReceiverCustomThread& Owner, TZNCamReceiver& Receiver)
    : FOwner(Owner), FReceiver(Receiver) {}

// Closes the channels while the lists, the lock and the references they work with still exist.
TZNPullChannels::~TZNPullChannels() { CloseAll(); }

// Each type sets the bit of its slot, so slots 0 and 2 give the mask 5. The mask is built first
// and stored under the lock in one step.
void TZNPullChannels::SetWanted(TZNMediaTypes Types) {
  uint8_t wanted = 0;
  for (uint16_t type : cApplyOrder)
    if (Types.Contains(ConvertToMediaType(type))) wanted |= static_cast<uint8_t>(1u << ZNDataTypeSlot(type));
  TZNSafeLock lock(FLock);
  FWanted = wanted;
}

void TZNPullChannels::Apply(TZNMediaTypes Types) {
  SetWanted(Types);
  uint8_t wanted = 0;
  {
    // The lock covers just the copy: Open and Close take it themselves, and Close waits for
    // threads.
    TZNSafeLock lock(FLock);
    wanted = FWanted;
  }
  for (uint16_t type : cApplyOrder) {
    if (wanted & (1u << ZNDataTypeSlot(type)))
      Open(type);
    else
      Close(type);
  }
}

// Types that are not wanted need no test here, since Open checks the mask itself.
void TZNPullChannels::OpenWanted() {
  for (uint16_t type : cApplyOrder) Open(type);
}

// Starts one channel per target, provided the type is wanted and its list is empty. Channels that
// have ended still fill the list, so a type is opened again only after Close has emptied it.
void TZNPullChannels::Open(uint16_t DataType) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0) return;
  TZNSafeLock lock(FLock);
  if (!(FWanted & (1u << slot)) || !FLists[slot].empty()) return;
  for (const TZNPullTarget& target : Targets) {
    // Created suspended, so that all fields are in place before StartThread lets Execute read
    // them.
    auto c = std::make_unique<TRecvConnect>(true);
    c->Cmd = RequestWord(DataType);
    c->SessionKey = SessionKey;
    c->DataType = DataType;
    c->nGUIDFrom = target.GUIDFrom;
    c->nGUIDMy = GUIDMy;
    c->Host = target.Host;
    c->Port = target.Port;
    c->Protocol = Protocol;
    c->Owner = &FOwner;
    c->Parent = &FReceiver;
    c->ConnectionProperties.Assign(&ConnectionProperties);
    c->UseProxy = UseProxy;
    c->ProxyHost = ProxyHost;
    c->ProxyPort = ProxyPort;
    c->UseTempFiles = UseTempFiles;
    c->RetryCount = FRetryCount.load();
    c->BufferSize = FBufferSize.load();
    StartThread(c.get());
    FLists[slot].push_back(std::move(c));
  }
}

void TZNPullChannels::Close(uint16_t DataType) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0) return;
  std::vector<std::unique_ptr<TRecvConnect>> closing;
  {
    TZNSafeLock lock(FLock);
    // Taking the list out under the lock allows the waiting to happen outside it, so other callers
    // are not held up while threads end.
    closing.swap(FLists[slot]);
  }
  // Every channel is told first (its socket shut down), then each is waited for.
  for (auto& c : closing) c->Terminate();
  closing.clear();
}

void TZNPullChannels::CloseAll() {
  for (uint16_t type : {1, 2, 4, 16, 8}) Close(type);
}

// Counts types, not channels: a type with two targets counts once both have Status 2. The test for
// an empty list is needed because all_of is true for one.
int32_t TZNPullChannels::OpenCount(TZNMediaTypes Types) {
  int32_t open = 0;
  TZNSafeLock lock(FLock);
  for (uint16_t type : cApplyOrder) {
    if (!Types.Contains(ConvertToMediaType(type))) continue;
    const auto& list = FLists[ZNDataTypeSlot(type)];
    if (!list.empty() && std::all_of(list.begin(), list.end(), [](const auto& c) { return c->Status.load() == 2; }))
      ++open;
  }
  return open;
}

// Includes channels whose thread has already ended, until Close removes them.
int32_t TZNPullChannels::ChannelCount(uint16_t DataType) {
  const int slot = ZNDataTypeSlot(DataType);
  if (slot < 0) return 0;
  TZNSafeLock lock(FLock);
  return static_cast<int32_t>(FLists[slot].size());
}

void TZNPullChannels::SetRetryCount(int32_t Value) {
  // Stored before the lock is taken, so a concurrent Open either picks up the new value or has its
  // channels corrected by the loop below. Running channels look at RetryCount before each
  // connection attempt.
  FRetryCount = Value;
  TZNSafeLock lock(FLock);
  for (auto& list : FLists)
    for (auto& c : list) c->RetryCount = Value;
}

void TZNPullChannels::SetBufferSize(uint32_t Value) {
  // The same order as in SetRetryCount, for the same reason: no channel keeps the old value.
  FBufferSize = Value;
  TZNSafeLock lock(FLock);
  for (auto& list : FLists)
    for (auto& c : list) c->BufferSize = Value;
}
