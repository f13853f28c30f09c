/*
 * Takes bytes off sockets and feeds them to the owner's DoRead. The listener loop either accepts a
 * connection and starts a client thread for it, or reads a datagram and passes it on itself. A
 * client thread loops over wait, read, Fill and TCPRead, and DoRead's ClientError decides how fast
 * the next read goes. The threads share the owner's socket list and packet counter, each under its
 * own lock, and the listener's client list and connection count. Shutdown has a fixed order: the
 * listener ends first, then its clients, and only then is the listener's memory released.
 */
#include "network/ZNUReceiverThread.h"

#include <algorithm>
#include <cstring>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "core/ZNUSocket.h"
#include "network/ZNUSocketUtil.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/win/Windows.h"

namespace {

bool ApplicationTerminating() { return vcl::Application && vcl::Application->Terminated(); }

void PostToParent(const vcl::TComponent* Parent, uint32_t Msg) {
  if (Parent != nullptr && ZNMessages != nullptr) ZNMessages->PostMessage2(Parent, Msg, 0, 0);
}

// Socket errors after which a listening socket is no longer one.
bool IsDeadSocketError(int32_t Error) {
  // Other errors are treated as passing: the loops pause and try again, or skip the datagram.
  return Error == winsock::WSAENOTSOCK || Error == winsock::WSAEBADF;
}

// The step in which waits check for a stop.
constexpr int32_t cStopCheckStep = 100;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNRecvBuffer
// ---------------------------------------------------------------------------------------------

uint8_t* TZNRecvBuffer::Reserve(int32_t Size) {
  // A zero or negative Size never reaches resize, because the storage cannot be smaller than 0.
  // Growing may move the bytes, so a stream view from an earlier Fill is stale until Fill is
  // called again.
  if (FStorage.size() < static_cast<size_t>(std::max(Size, 0))) FStorage.resize(static_cast<size_t>(Size));
  return FStorage.data();
}

void TZNRecvBuffer::Fill(int32_t Count) {
  // Count is cut to the storage, so the stream can never show bytes beyond it; a negative Count
  // gives an empty stream.
  const size_t n = std::min(FStorage.size(), static_cast<size_t>(std::max(Count, 0)));
  SetPointer(FStorage.data(), static_cast<int64_t>(n));
  FPosition = 0;
}

// Goes through Fill, so a call also rewinds the position to 0, even when the size stays the same.
void TZNRecvBuffer::SetSize(int64_t NewSize) {
  // Only shrinking is meaningful for a view of received bytes.
  Fill(static_cast<int32_t>(std::clamp<int64_t>(NewSize, 0, GetSize())));
}

// ---------------------------------------------------------------------------------------------
// TZNReceiverCustomThread
// ---------------------------------------------------------------------------------------------

TZNReceiverCustomThread::TZNReceiverCustomThread(bool CreateSuspended)
    : TZNBaseThread(CreateSuspended), FSocketList(std::make_unique<TZNSocketList>()) {}

TZNReceiverCustomThread::~TZNReceiverCustomThread() {
  // The guard leaves the lock at the end of this body, before the lock itself is destroyed as a
  // member.
  TZNSafeLock lock(FSocketListCS);
  FSocketList.reset();
}

void TZNReceiverCustomThread::DoPacketProcessing() {}

bool TZNReceiverCustomThread::DoRead(vcl::TStream& /*Stream*/, TZNSocket /*Socket*/, TZNHeaderPack& /*HeaderPack*/,
                                     TZNProtocol /*Protocol*/, uint16_t& /*DataType*/, int32_t& /*ClientError*/) {
  // True ends the read loops of UDPRead and TCPRead after one call; an override that returns False
  // is called again with the same stream.
  return true;
}

void TZNReceiverCustomThread::DeleteSocket(TZNSocket Socket) {
  if (IsStopping()) return;
  TZNSafeLock lock(FSocketListCS);
  // The list is gone once the destructor has reset it, hence the test under the lock.
  if (FSocketList) FSocketList->DeleteSocket(Socket);
}

void TZNReceiverCustomThread::DeleteSocketGUID(TZNSocket Socket, const vcl::TGUID& GUID) {
  if (IsStopping()) return;
  TZNSafeLock lock(FSocketListCS);
  if (FSocketList) FSocketList->DeleteSocketGUID(Socket, GUID);
}

void TZNReceiverCustomThread::DoConnectionEnd(TZNSocket /*Socket*/, const TZNHeaderPack& /*HeaderPack*/) {}

vcl::TGUID TZNReceiverCustomThread::GetGUIDMy() { return vcl::TGUID{}; }

bool TZNReceiverCustomThread::SendCommandToGUID(TZNCmd& /*Cmd*/, const vcl::TGUID& /*GUIDFrom*/,
                                                const vcl::TGUID& /*GUIDTo*/, const vcl::TGUID& /*GUIDGroup*/) {
  return false;
}

// The pointer may be used only until UnlockSocketList, which the same thread has to call on every
// path, exceptions included.
TZNSocketList* TZNReceiverCustomThread::LockSocketList() {
  FSocketListCS.SafeEnter();
  return FSocketList.get();
}

void TZNReceiverCustomThread::UnlockSocketList() { FSocketListCS.Release(); }

bool TZNReceiverCustomThread::IsStopping() const { return ApplicationTerminating() || Terminated(); }

// The test is "more than Limit", so with Limit 100 a packet that finds 100 in processing is still
// taken and makes it 101; the next one is refused. Limit 0 counts without refusing, as the TCP
// side does.
bool TZNReceiverCustomThread::CountPacket(int32_t Limit) {
  TZNSafeLock lock(CriticalSectionPacket);
  if (Limit > 0 && PacketCount > Limit) return false;
  ++PacketCount;
  return true;
}

void TZNReceiverCustomThread::UncountPacket() {
  TZNSafeLock lock(CriticalSectionPacket);
  // Stops at 0, so a surplus call cannot drive the count negative and loosen the limit.
  if (PacketCount > 0) --PacketCount;
}

int32_t TZNReceiverCustomThread::GetPacketCount() {
  TZNSafeLock lock(CriticalSectionPacket);
  return PacketCount;
}

// ---------------------------------------------------------------------------------------------
// TZNListenerThread
// ---------------------------------------------------------------------------------------------

TZNListenerThread::TZNListenerThread(bool CreateSuspended) : TZNBaseThread(CreateSuspended) {}

TZNListenerThread::~TZNListenerThread() {
  ZN_ASSERT_MAIN_THREAD();
  // No new clients from here on; the listener ends within one select step.
  TerminateAndWait();
  {
    // Once the listener has ended nothing is added to the list. The lock is left before the wait
    // below, since DoneTerminate needs it to take each client out.
    TZNSafeLock lock(FCriticalSection);
    for (TCPClientThread* c : Clients) c->ShutdownConnection();
  }
  // Each client ends, and its termination handler (run while this waits) takes it off the count.
  while (ConnectedCount.load() > 0) ZNXWait(50);
  // Announcements still queued hold a plain pointer to the receiver and must not run after this
  // object is gone.
  vcl::TThread::RemoveQueuedEvents(this);
}

bool TZNListenerThread::Stopping() const {
  return ApplicationTerminating() || Terminated() || (FReceiver != nullptr && FReceiver->Terminated());
}

void TZNListenerThread::Announce(int32_t Count) {
  if (FReceiver == nullptr || !FReceiver->ConnectionCountChange) return;
  // Queued, not waited for: a busy main thread never holds up accepting. The destructor drops
  // what is still queued.
  TZNReceiverCustomThread* receiver = FReceiver;
  // Receiver and count are captured by value; the handler is tested again because it may have been
  // cleared before the main thread gets here.
  vcl::TThread::Queue(this, [receiver, Count] {
    if (receiver->ConnectionCountChange) receiver->ConnectionCountChange(Count);
  });
}

void TZNListenerThread::Execute() {
  SetName();
  IsState = zntsRun;
  Announce(ConnectedCount.load());
  bool failed = false;
  while (!Stopping()) {
    std::vector<int32_t> read{hReceiver};
    // The wait is at most 100 ms, which bounds how long a stop request goes unnoticed here.
    const int32_t ready = ZNXWSSelect(0, &read, nullptr, nullptr, cStopCheckStep);
    if (ready < 0) {
      if (IsDeadSocketError(ZNXSocketError()) || hReceiver < 0) {
        failed = true;
        break;
      }
      // Without the pause an error that persists would make this loop spin.
      win::Sleep(10);
      continue;
    }
    // The one socket watched is ready.
    if (ready == 0 || Stopping()) continue;
    try {
      if (Protocol == znpUDP) {
        // If the read throws, the assignment does not happen and failed stays False, so the loop
        // goes on.
        failed = !ReadDatagram();
      } else {
        AcceptOne();
      }
    } catch (...) {
      // One socket's handling failed; the next pass goes on.
    }
    if (failed) break;
  }
  // The listening socket is its owner's: it is not closed here, only no longer used.
  if (failed && !Stopping()) PostToParent(Parent, 1027);
  IsState = zntsFinish;
}

void TZNListenerThread::AcceptOne() {
  int32_t s = ZNXAccept(hReceiver, nullptr, nullptr);
  if (s < 0) {
    // Out of descriptors and the like: the backlog waits for the next pass.
    win::Sleep(10);
    return;
  }
  // Only this thread raises the count and DoneTerminate only lowers it, so the bound cannot be
  // overshot between test and increment. With 500 allowed, a connection arriving at 499 is taken
  // and one arriving at 500 is closed.
  if (ConnectedCount.load() >= MaxConnections) {
    ZNXRemoveSocket(s);
    ++FRefused;
    return;
  }
  PostToParent(Parent, 1028);
  if (ApplicationTerminating()) {
    ZNXRemoveSocket(s);
    return;
  }
  // Counted before the thread starts, so the decrement in DoneTerminate cannot come first.
  const int32_t count = ++ConnectedCount;
  ++CountConnect;
  Announce(count);
  // Created suspended: the fields below must be set before Execute reads them.
  auto* client = new TCPClientThread(true);
  client->IsSynchronize = IsSynchronize;
  client->Parent = Parent;
  client->ServerSocket = hReceiver;
  // From its start on, the client thread is the one that closes this socket.
  client->ClientSocket = s;
  client->Receiver = FReceiver;
  client->SenderConnectionProperties = SenderConnectionProperties;
  client->ReceiverConnectionProperties = ReceiverConnectionProperties;
  // The handler uses this listener, which is why the destructor waits for the count to reach 0.
  client->OnTerminate = [this](vcl::TObject* Sender) { DoneTerminate(Sender); };
  client->SetFreeOnTerminate(true);
  {
    TZNSafeLock lock(FCriticalSection);
    // Must come before the start. A client that ended at once would otherwise look for itself in
    // vain, and its pointer would be added after it was freed.
    Clients.push_back(client);
  }
  StartThread(client);
}

bool TZNListenerThread::ReadDatagram() {
  // An IPv4 datagram carries at most 65507 bytes, so this buffer never cuts one short.
  uint8_t* at = FBuffer.Reserve(cZNRecvBufferSize);
  winsock::sockaddr_in from{};
  int32_t fromLen = sizeof from;
  const int32_t n = ZNXRecvFrom(hReceiver, at, cZNRecvBufferSize, 0, from, fromLen);
  if (n > 0) {
    FBuffer.Fill(n);
    UDPRead(hReceiver);
    return true;
  }
  // An empty datagram is legal, and a failed read (a refused earlier send, an interrupted call)
  // says nothing about the socket: both are skipped.
  if (n < 0 && IsDeadSocketError(ZNXSocketError())) return false;
  ++FSkipped;
  return true;
}

void TZNListenerThread::UDPRead(TZNSocket Socket) {
  if (FReceiver == nullptr) return;
  bool counted = false;
  // The flag is read once and the outcome kept in counted, so switching it during the read does
  // not unbalance the counter.
  if (FReceiver->IsPacketProcessing.load()) {
    if (!FReceiver->CountPacket(cZNMaxPacketsInProcessing)) return;
    counted = true;
  }
  TZNHeaderPack header;
  // Header, data type and error word start afresh for every datagram; nothing carries over as it
  // does on a TCP connection.
  SetBeginMarker(header, znpUDP);
  uint16_t dataType = 0;
  int32_t clientError = 0;
  if (FBuffer.GetSize() > 0) {
    while (!FReceiver->DoRead(FBuffer, Socket, header, znpUDP, dataType, clientError) && !Stopping()) {
    }
  }
  if (counted) FReceiver->UncountPacket();
}

void TZNListenerThread::DoneTerminate(vcl::TObject* Sender) {
  {
    TZNSafeLock lock(FCriticalSection);
    auto it = std::find(Clients.begin(), Clients.end(), static_cast<TCPClientThread*>(Sender));
    if (it != Clients.end()) Clients.erase(it);
  }
  // Lowered after the erase, so a count of 0 means no client is left in the list.
  const int32_t count = --ConnectedCount;
  if (!ApplicationTerminating() && !Terminated() && FReceiver != nullptr && FReceiver->ConnectionCountChange)
    FReceiver->ConnectionCountChange(count);
}

// ---------------------------------------------------------------------------------------------
// TCPClientThread
// ---------------------------------------------------------------------------------------------

TCPClientThread::TCPClientThread(bool CreateSuspended) : TZNBaseThread(CreateSuspended) {}

void TCPClientThread::ShutdownConnection() {
  TZNSafeLock lock(FSocketLock);
  // The flag and the close in Execute share this lock. Without it the system could already have
  // given the socket number to another connection, which would then be shut down instead.
  if (FSocketOpen) winsock::shutdown(static_cast<winsock::SOCKET>(ClientSocket), winsock::SD_BOTH);
}

bool TCPClientThread::Stopping() const {
  // The listener's own termination is not looked at here; its destructor reaches the clients
  // through ShutdownConnection.
  return ApplicationTerminating() || Terminated() || (Receiver != nullptr && Receiver->Terminated());
}

void TCPClientThread::ReadSettings(int32_t& TimeOut, bool& Blocking) const {
  const TZNConnectionProperties* props = SenderConnectionProperties;
  uint16_t dataType = ADataType;
  // A data type of 0x8003, for example, selects the receiver's properties and is looked up as type
  // 3.
  if ((dataType & cZNRelayClientFlag) != 0) {
    props = ReceiverConnectionProperties;
    dataType = static_cast<uint16_t>(dataType & ~cZNRelayClientFlag);
  }
  if (props == nullptr) {
    TimeOut = 15000;
    Blocking = true;
    return;
  }
  TimeOut = GetTimeOut(*props, dataType);
  Blocking = GetUseBlocking(*props, dataType);
}

bool TCPClientThread::WaitReadable(int32_t TimeOut) {
  // A fixed deadline, so the steps add up to TimeOut: 250 ms is waited as 100, 100 and 50. A
  // time-out of 0 or less returns False without looking at the socket.
  const int64_t until = ZNXGetTickCount() + std::max(TimeOut, 0);
  for (;;) {
    if (Stopping()) return false;
    const int64_t left = until - ZNXGetTickCount();
    if (left <= 0) return false;
    std::vector<int32_t> read{ClientSocket};
    const int32_t n = ZNXWSSelect(0, &read, nullptr, nullptr, static_cast<int32_t>(std::min<int64_t>(left, cStopCheckStep)));
    if (n != 0) return true;  // readable, or an error that the read reports
  }
}

void TCPClientThread::Execute() {
  SetName();
  IsState = zntsRun;
  {
    TZNSafeLock lock(FSocketLock);
    FSocketOpen = ClientSocket >= 0;
  }
  ADataType = 0;
  HeaderPack = TZNHeaderPack{};
  SetBeginMarker(HeaderPack, znpTCP);
  int32_t last = 0;
  while (Receiver != nullptr && !Stopping()) {
    int32_t timeOut = 0;
    bool blocking = true;
    // Every read waits at most the data type's time-out, whether the kind reads blocking or not:
    // a silent peer cannot hold the thread for longer.
    ReadSettings(timeOut, blocking);
    // DoRead set bit 0 during the previous TCPRead. With the pause below, a throttled connection
    // takes at most 8192 bytes per 200 ms, about 40 KB a second.
    const int32_t size = (ClientError & 1) != 0 ? cZNThrottledReadSize : cZNRecvBufferSize;
    if (!WaitReadable(timeOut)) {
      // A time-out or a stop is handled like a close by the peer: 0 ends the loop without counting
      // as a socket error.
      last = 0;
    } else {
      last = ZNXRecv(ClientSocket, FBuffer.Reserve(size), size, 0);
    }
    if (last < 0) {
      PostToParent(Parent, 1027);
      break;
    }
    if (last == 0) break;
    FBuffer.Fill(last);
    const bool counted = Receiver->IsPacketProcessing.load();
    if (counted) {
      // Limit 0, so the result needs no test: stream bytes cannot be dropped like a datagram
      // without breaking what follows.
      Receiver->CountPacket(0);
      TZNReceiverCustomThread* receiver = Receiver;
      Synchronize([receiver] { receiver->DoPacketProcessing(); });
    }
    // TCPRead clears ClientError, so the old value is kept to notice a change. Bit 0 going from 0
    // to 1 sends the limit notice, 1 to 1 only pauses again, and 1 to 0 sends the release notice.
    const int32_t before = ClientError;
    try {
      TCPRead();
    } catch (...) {
      // The reader refuses what it cannot take; the connection goes on with the next read.
    }
    if ((ClientError & 1) != 0 && (before & 1) == 0) SendLimitNotice("ZNS_LIMIT_BUFFER");
    if ((ClientError & 1) != 0) {
      // Slept in steps of at most 100 ms so that a stop cuts the pause short.
      for (int32_t slept = 0; slept < cZNThrottlePause && !Stopping(); slept += cStopCheckStep)
        win::Sleep(std::min(cStopCheckStep, cZNThrottlePause - slept));
    } else if ((before & 1) != 0) {
      SendLimitNotice("ZNS_NOT_LIMIT_BUFFER");
    }
    if (counted) {
      Receiver->UncountPacket();
      TZNReceiverCustomThread* receiver = Receiver;
      Synchronize([receiver] { receiver->DoPacketProcessing(); });
    }
  }
  // Negative only after a failed read; a stop, a time-out and a close by the peer all come through
  // here.
  if (last >= 0) {
    PostToParent(Parent, 1026);
    if (Receiver != nullptr) {
      try {
        Receiver->DoConnectionEnd(ClientSocket, HeaderPack);
      } catch (...) {
      }
    }
  }
  // Has to precede the close: once closed, the number may be given to a new connection, whose
  // items would then be deleted.
  if (Receiver != nullptr && !Stopping()) Receiver->DeleteSocket(ClientSocket);
  {
    TZNSafeLock lock(FSocketLock);
    FSocketOpen = false;
    ZNXRemoveSocket(ClientSocket);
  }
  IsState = zntsFinish;
}

void TCPClientThread::TCPRead() {
  // Keep-alives of the push sender: whole 8-byte "CON_NULL"s at the read position.
  static constexpr char kKeepAlive[8] = {'C', 'O', 'N', '_', 'N', 'U', 'L', 'L'};
  // Two keep-alives followed by 10 data bytes move the position from 0 to 16, and DoRead sees only
  // the 10. A rest shorter than 8 bytes is passed on as it is.
  int64_t pos = FBuffer.GetPosition();
  const int64_t size = FBuffer.GetSize();
  while (size - pos >= 8 && std::memcmp(FBuffer.Memory() + pos, kKeepAlive, 8) == 0) pos += 8;
  FBuffer.SetPosition(pos);
  // Throttling lasts only while DoRead sets bit 0 again on each read. ADataType is not reset, so
  // the connection's type and its time-out carry over.
  ClientError = 0;
  HeaderPack = TZNHeaderPack{};
  if (pos >= size) return;
  while (!Receiver->DoRead(FBuffer, ClientSocket, HeaderPack, znpTCP, ADataType, ClientError) && !Stopping()) {
  }
}

void TCPClientThread::SendLimitNotice(const char* Name) {
  TZNCmd cmd;
  cmd.Cmd = Name;
  TZNCmdParamItem* dataType = cmd.GetParams().Add();
  dataType->Name = "DATA_TYPE";
  dataType->ParamType = znptInteger;
  // The whole word is sent, relay flag included.
  dataType->SetInteger(ADataType);
  TZNCmdParamItem* to = cmd.GetParams().Add();
  to->Name = "GUIDTo";
  to->ParamType = znptString;
  to->SetString(GUIDToStringA(HeaderPack.GUIDTo));
  try {
    // The notice goes back to the sender named in the last header, with the owner as its origin.
    Receiver->SendCommandToGUID(cmd, Receiver->GetGUIDMy(), HeaderPack.GUIDFrom, vcl::TGUID{});
  } catch (...) {
    // A notice that could not go out changes nothing here.
  }
}
