#include "network/ZNUReceiverThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ReceiverTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

using namespace rectest;

namespace {

const vcl::TGUID kMine{0xCAFE0001, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// The owner of the socket threads: records every chunk DoRead gets, sets the connection's data
// type and the full-buffer bit on request, and records the commands it is asked to send.
class TRecordingOwner : public TZNReceiverCustomThread {
 public:
  TRecordingOwner() : TZNReceiverCustomThread(true) {}

  bool DoRead(vcl::TStream& Stream, TZNSocket /*Socket*/, TZNHeaderPack& HeaderPack, TZNProtocol Protocol,
              uint16_t& DataType, int32_t& ClientError) override {
    const int64_t n = Stream.GetSize() - Stream.GetPosition();
    std::vector<uint8_t> chunk(static_cast<size_t>(n));
    if (n > 0) Stream.ReadBuffer(chunk.data(), n);
    std::lock_guard<std::mutex> lock(M);
    if (Store) Bytes.insert(Bytes.end(), chunk.begin(), chunk.end());
    Total += n;
    Sizes.push_back(n);
    Protocols.push_back(Protocol);
    Markers.emplace_back(HeaderPack.MARKER, 4);
    if (TypeToSet != 0) DataType = TypeToSet;
    if (Full) ClientError |= 1;
    return true;
  }
  bool SendCommandToGUID(TZNCmd& Cmd, const vcl::TGUID& GUIDFrom, const vcl::TGUID& /*GUIDTo*/,
                         const vcl::TGUID& /*GUIDGroup*/) override {
    std::lock_guard<std::mutex> lock(M);
    Commands.push_back(Cmd.Cmd + " " + std::to_string(Cmd.GetAsIntegerSafe("DATA_TYPE", -1)) + " " +
                       Cmd.GetAsStringSafe("GUIDTo") + " " + std::to_string(GUIDFrom == kMine));
    return true;
  }
  vcl::TGUID GetGUIDMy() override { return kMine; }

  template <class T>
  T Get(T TRecordingOwner::*Field) {
    std::lock_guard<std::mutex> lock(M);
    return this->*Field;
  }

  std::mutex M;
  std::vector<uint8_t> Bytes;
  int64_t Total = 0;
  std::vector<int64_t> Sizes;
  std::vector<TZNProtocol> Protocols;
  std::vector<std::string> Markers;
  std::vector<std::string> Commands;
  bool Store = true;
  std::atomic<uint16_t> TypeToSet{0};
  std::atomic<bool> Full{false};

 protected:
  void Execute() override {}
};

// A listener on 127.0.0.1 with its owner, the parent that collects messages 1026-1028 and the
// connection counts announced.
struct TRig {
  explicit TRig(bool Udp) {
    Sock = OpenLoopbackListener(Udp, Port);
    for (uint32_t id : {1026u, 1027u, 1028u})
      ZNMessages->RegisterMessageHandler2(&Parent, id, [this](win::TMessage& M) { ++Messages[M.Msg - 1026]; });
    Owner.ConnectionCountChange = [this](int32_t Count) { Counts.push_back(Count); };
    Listener = std::make_unique<TZNListenerThread>(true);
    Listener->hReceiver = Sock;
    Listener->FReceiver = &Owner;
    Listener->Protocol = Udp ? znpUDP : znpTCP;
    Listener->Parent = &Parent;
    Listener->SenderConnectionProperties = &SenderProps;
    Listener->ReceiverConnectionProperties = &ReceiverProps;
  }
  ~TRig() {
    Listener.reset();
    ZNMessages->UnRegister2(&Parent);
    ZNXRemoveSocket(Sock);
  }
  void Start() { StartThread(Listener.get()); }
  int Disconnects() const { return Messages[0]; }
  int Errors() const { return Messages[1]; }
  int Accepts() const { return Messages[2]; }

  int32_t Sock = -1;
  uint16_t Port = 0;
  TRecordingOwner Owner;
  vcl::TComponent Parent{nullptr};
  TZNConnectionProperties SenderProps{nullptr};
  TZNConnectionProperties ReceiverProps{nullptr};
  std::unique_ptr<TZNListenerThread> Listener;
  int Messages[3] = {0, 0, 0};
  std::vector<int32_t> Counts;
};

const char kKeepAlive[] = "CON_NULL";

std::vector<uint8_t> WithKeepAlives(int Count, const std::vector<uint8_t>& Tail) {
  // Sized first and filled in place: GCC's -O3 warns on repeated range inserts into a vector.
  std::vector<uint8_t> out(static_cast<size_t>(Count) * 8 + Tail.size());
  for (int i = 0; i < Count; ++i) std::memcpy(out.data() + static_cast<size_t>(i) * 8, kKeepAlive, 8);
  if (!Tail.empty()) std::memcpy(out.data() + static_cast<size_t>(Count) * 8, Tail.data(), Tail.size());
  return out;
}

}  // namespace

TEST(ReceiverThreadTest, TcpBlocksArriveWholeWithoutKeepAlivesAndTheConnectionIsAnnounced) {
  TRig rig(false);
  rig.Start();
  const std::vector<uint8_t> wire = PacketiseTcp(nettest::Pattern(30000), 4, 8192);
  int32_t c = nettest::ConnectTo(rig.Port);
  // Keep-alives go out on their own, as the sender writes them between blocks.
  ASSERT_GT(SendAll(c, WithKeepAlives(3, {})), 0);
  PumpFor(50);
  ASSERT_GT(SendAll(c, wire), 0);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) >= static_cast<int64_t>(wire.size()); }, 10000));
  // A keep-alive alone reaches no one.
  ASSERT_GT(SendAll(c, WithKeepAlives(2, {})), 0);
  PumpFor(300);
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Bytes), wire);
  EXPECT_EQ(rig.Listener->ConnectedCount.load(), 1);
  for (TZNProtocol p : rig.Owner.Get(&TRecordingOwner::Protocols)) EXPECT_EQ(p, znpTCP);
  ZNXRemoveSocket(c);
  ASSERT_TRUE(PumpUntil([&] { return rig.Disconnects() == 1 && rig.Listener->ConnectedCount.load() == 0; }, 10000));
  EXPECT_EQ(rig.Accepts(), 1);
  EXPECT_EQ(rig.Errors(), 0);
  EXPECT_EQ(rig.Counts, (std::vector<int32_t>{0, 1, 0}));
}

TEST(ReceiverThreadTest, TrickledBytesArriveInOrder) {
  TRig rig(false);
  rig.Start();
  const std::vector<uint8_t> wire = PacketiseTcp(nettest::Pattern(40), 4);
  int32_t c = nettest::ConnectTo(rig.Port);
  for (uint8_t b : wire) {
    ASSERT_EQ(ZNXSend(c, &b, 1, 0), 1);
    PumpFor(2);
  }
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == static_cast<int64_t>(wire.size()); }, 10000));
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Bytes), wire);
  ZNXRemoveSocket(c);
}

// A silent connection ends after the read time-out of its data type, taken from the sender-side
// properties, or for a relay client of the media server from the receiver-side ones.
TEST(ReceiverThreadTest, SilentConnectionEndsAfterItsDataTypesTimeOut) {
  struct TCase {
    uint16_t DataType;
    bool ShortOnReceiverSide;
  };
  for (const TCase& t : {TCase{2, false}, TCase{0x8001, true}}) {
    SCOPED_TRACE(t.DataType);
    TRig rig(false);
    TZNConnectionProperties& shortProps = t.ShortOnReceiverSide ? rig.ReceiverProps : rig.SenderProps;
    TZNConnectionProperties& longProps = t.ShortOnReceiverSide ? rig.SenderProps : rig.ReceiverProps;
    shortProps.AudioTimeout = shortProps.VideoTimeout = 300;
    longProps.AudioTimeout = longProps.VideoTimeout = 600000;
    // A blocking kind is bounded by its time-out as well.
    shortProps.UseBlockingSocketsForVideo = true;
    rig.Owner.TypeToSet = t.DataType;
    rig.Start();
    int32_t c = nettest::ConnectTo(rig.Port);
    ASSERT_EQ(SendAll(c, {1, 2, 3}), 3);
    ASSERT_TRUE(PumpUntil([&] { return rig.Disconnects() == 1; }, 15000));
    EXPECT_EQ(rig.Errors(), 0);
    EXPECT_TRUE(PumpUntil([&] { return rig.Listener->ConnectedCount.load() == 0; }, 5000));
    // The thread closed its side.
    EXPECT_TRUE(nettest::ReadAll(c, 5000).empty());
    ZNXRemoveSocket(c);
  }
}

// The first read of a connection (no data type yet) waits 15 s at most; keep-alives keep a
// connection open without reaching the owner.
TEST(ReceiverThreadTest, FirstReadIsBoundedAndKeepAlivesHoldTheConnection) {
  ManualClock clock;
  TRig rig(false);
  rig.Start();
  int32_t quiet = nettest::ConnectTo(rig.Port);
  int32_t alive = nettest::ConnectTo(rig.Port);
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->ConnectedCount.load() == 2; }, 10000));
  // Give both threads time to start their first read: a thread that reaches it only after the
  // clock moved counts its 15 s from there, so the check below allows one step more.
  PumpFor(500);
  for (int i = 0; i < 4; ++i) {
    clock.Advance(7000);
    ASSERT_GT(SendAll(alive, WithKeepAlives(1, {})), 0);
    PumpFor(300);
    if (i == 1) {  // 14 s
      EXPECT_EQ(rig.Disconnects(), 0);
    }
    if (i == 3) {  // 28 s
      EXPECT_TRUE(PumpUntil([&] { return rig.Disconnects() == 1; }, 10000));
      EXPECT_TRUE(nettest::ReadAll(quiet, 5000).empty());
    }
  }
  EXPECT_EQ(rig.Disconnects(), 1);
  EXPECT_EQ(rig.Listener->ConnectedCount.load(), 1);
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Total), 0);
  ZNXRemoveSocket(quiet);
  ZNXRemoveSocket(alive);
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->ConnectedCount.load() == 0; }, 10000));
}

TEST(ReceiverThreadTest, ResetEndsWithAnErrorAndNoDisconnect) {
  TRig rig(false);
  rig.Start();
  int32_t c = nettest::ConnectTo(rig.Port);
  ASSERT_EQ(SendAll(c, {1, 2, 3}), 3);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == 3; }, 10000));
  ResetConnection(c);
  ASSERT_TRUE(PumpUntil([&] { return rig.Errors() == 1 && rig.Listener->ConnectedCount.load() == 0; }, 10000));
  PumpFor(100);
  EXPECT_EQ(rig.Disconnects(), 0);
}

// While the owner reports a full buffer the thread reads at most 8192 bytes a time, and says so
// to the peer once on entering and once on leaving that state.
TEST(ReceiverThreadTest, FullBufferThrottlesAndSendsOneNoticeEachWay) {
  TRig rig(false);
  rig.Owner.TypeToSet = 2;
  rig.Owner.Full = true;
  rig.Start();
  const std::vector<uint8_t> bytes = nettest::Pattern(60000);
  int32_t c = nettest::ConnectTo(rig.Port);
  // A first piece fills the buffer; what follows it waits in the socket for the throttled reads.
  ASSERT_EQ(SendAll(c, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)), 100);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Sizes).size() == 1; }, 10000));
  ASSERT_EQ(SendAll(c, std::vector<uint8_t>(bytes.begin() + 100, bytes.end())), 59900);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Sizes).size() >= 3; }, 10000));
  rig.Owner.Full = false;
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == static_cast<int64_t>(bytes.size()); }, 20000));
  const std::vector<int64_t> sizes = rig.Owner.Get(&TRecordingOwner::Sizes);
  // The first read is of full size; those after it, while the buffer stayed full, are throttled.
  for (size_t i = 1; i < 3; ++i) EXPECT_LE(sizes[i], 8192) << i;
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Bytes), bytes);
  const std::string to = GUIDToStringA(vcl::TGUID{});
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Commands),
            (std::vector<std::string>{"ZNS_LIMIT_BUFFER 2 " + to + " 1", "ZNS_NOT_LIMIT_BUFFER 2 " + to + " 1"}));
  ZNXRemoveSocket(c);
}

// Sizes announced on the wire size nothing in the socket threads: a header that claims a
// negative, a huge or the largest size, followed by megabytes, costs the fixed read buffer only.
TEST(ReceiverThreadTest, AnnouncedSizesAllocateNothing) {
  for (int64_t size : {int64_t{-1}, int64_t{1} << 62, INT64_MAX}) {
    SCOPED_TRACE(size);
    TRig rig(false);
    rig.Owner.Store = false;
    rig.Start();
    std::vector<uint8_t> wire = PacketiseTcp(nettest::Pattern(100), 1);
    nettest::THeader h;
    ASSERT_TRUE(nettest::ReadHeader(wire.data(), wire.size(), h));
    std::memcpy(wire.data() + h.Length - 1 - 8, &size, 8);  // the size field ends before the video byte
    const int64_t rss = StatusField("VmRSS");
    int32_t c = nettest::ConnectTo(rig.Port);
    std::thread peer([&] {
      SendAll(c, wire);
      const std::vector<uint8_t> junk(1 << 20, 0x5A);
      for (int i = 0; i < 8; ++i) SendAll(c, junk);
    });
    const int64_t total = static_cast<int64_t>(wire.size()) + 8 * (1 << 20);
    ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == total; }, 20000));
    peer.join();
    EXPECT_LT(StatusField("VmRSS") - rss, 32 * 1024);
    ZNXRemoveSocket(c);
    ASSERT_TRUE(PumpUntil([&] { return rig.Listener->ConnectedCount.load() == 0; }, 10000));
  }
}

// 2000 connections that send nothing: the listener runs at most its bound of client threads,
// closes the rest at once, and the process's threads and memory stay bounded; a connection
// after them is served.
TEST(ReceiverThreadTest, ManyIdleConnectionsAreBounded) {
  TRig rig(false);
  rig.Listener->MaxConnections = cZNMaxListenerConnections;
  rig.Start();
  const int64_t threads = StatusField("Threads");
  const int64_t rss = StatusField("VmRSS");
  std::vector<int32_t> clients;
  for (int i = 0; i < 2000; ++i) {
    int32_t c = nettest::ConnectTo(rig.Port);
    ASSERT_GE(c, 0) << i;
    clients.push_back(c);
    if (i % 100 == 99) PumpFor(1);
  }
  ASSERT_TRUE(PumpUntil([&] { return rig.Accepts() + rig.Listener->GetRefusedCount() == 2000; }, 60000));
  EXPECT_EQ(rig.Listener->ConnectedCount.load(), cZNMaxListenerConnections);
  EXPECT_LE(StatusField("Threads") - threads, cZNMaxListenerConnections + 5);
  // What the running client threads cost (their stacks touched, and under ThreadSanitizer its
  // own per-thread memory), far below a read buffer per connection (2000 x 650 kB).
#if defined(__SANITIZE_THREAD__)
  constexpr int64_t kPerThreadKb = 2048;
#else
  constexpr int64_t kPerThreadKb = 256;
#endif
  EXPECT_LT(StatusField("VmRSS") - rss, cZNMaxListenerConnections * kPerThreadKb + 64 * 1024);
  for (int32_t& c : clients) ZNXRemoveSocket(c);
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->ConnectedCount.load() == 0; }, 60000));
  EXPECT_TRUE(PumpUntil([&] { return StatusField("Threads") <= threads + 2; }, 30000));
  int32_t c = nettest::ConnectTo(rig.Port);
  ASSERT_EQ(SendAll(c, {7, 7}), 2);
  EXPECT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == 2; }, 10000));
  ZNXRemoveSocket(c);
}

TEST(ReceiverThreadTest, DestroyingTheListenerEndsItsConnections) {
  auto rig = std::make_unique<TRig>(false);
  rig->Start();
  std::vector<int32_t> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(nettest::ConnectTo(rig->Port));
  ASSERT_TRUE(PumpUntil([&] { return rig->Listener->ConnectedCount.load() == 3; }, 10000));
  rig->Listener.reset();
  for (int32_t& c : clients) {
    EXPECT_TRUE(nettest::ReadAll(c, 5000).empty());
    ZNXRemoveSocket(c);
  }
}

// An empty datagram and a failed read (the error of an earlier refused send) are skipped; the
// UDP side goes on reading, and each datagram reaches the owner with the UDP marker.
TEST(ReceiverThreadTest, EmptyOrFailedDatagramNeverClosesTheUdpSide) {
  TRig rig(true);
  // A pending "connection refused" on the listening socket: it sent to a port where no one
  // listened. That port then becomes the sender's.
  uint16_t peerPort = 0;
  int32_t s = OpenLoopbackListener(true, peerPort);
  ZNXRemoveSocket(s);
  ASSERT_TRUE(LeaveRefusedError(rig.Sock, peerPort));
  rig.Start();
  s = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
  winsock::sockaddr_in own = nettest::Loopback(peerPort);
  ASSERT_EQ(ZNXBind(s, own, sizeof own), 0);
  winsock::sockaddr_in to = nettest::Loopback(rig.Port);
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->GetSkippedDatagrams() >= 1; }, 10000));
  ASSERT_EQ(ZNXSendTo(s, "", 0, 0, to, sizeof to), 0);
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->GetSkippedDatagrams() >= 2; }, 10000));
  // A block of the packetiser: every datagram begins with its own header.
  const int32_t sent = SendUdpBlock(s, rig.Port, nettest::Pattern(3000), 1200, kMine);
  ASSERT_GT(sent, 0);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == sent; }, 10000))
      << rig.Owner.Get(&TRecordingOwner::Total) << " of " << sent << " in " << rig.Owner.Get(&TRecordingOwner::Sizes).size();
  const std::vector<int64_t> sizes = rig.Owner.Get(&TRecordingOwner::Sizes);
  EXPECT_EQ(sizes.size(), 3u);
  for (const std::string& m : rig.Owner.Get(&TRecordingOwner::Markers)) EXPECT_EQ(m, "hmHU");
  for (TZNProtocol pr : rig.Owner.Get(&TRecordingOwner::Protocols)) EXPECT_EQ(pr, znpUDP);
  EXPECT_FALSE(rig.Listener->IsFinished());
  EXPECT_EQ(rig.Errors(), 0);
  ZNXRemoveSocket(s);
}

TEST(ReceiverThreadTest, DatagramsBeyondThePacketsInProcessingAreDropped) {
  TRig rig(true);
  rig.Owner.IsPacketProcessing = true;
  for (int i = 0; i < cZNMaxPacketsInProcessing + 1; ++i) ASSERT_TRUE(rig.Owner.CountPacket(0));
  rig.Start();
  int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
  winsock::sockaddr_in to = nettest::Loopback(rig.Port);
  ASSERT_EQ(ZNXSendTo(s, "dropped", 7, 0, to, sizeof to), 7);
  PumpFor(300);
  EXPECT_EQ(rig.Owner.Get(&TRecordingOwner::Total), 0);
  rig.Owner.UncountPacket();
  ASSERT_EQ(ZNXSendTo(s, "taken", 5, 0, to, sizeof to), 5);
  ASSERT_TRUE(PumpUntil([&] { return rig.Owner.Get(&TRecordingOwner::Total) == 5; }, 10000));
  EXPECT_EQ(rig.Owner.GetPacketCount(), cZNMaxPacketsInProcessing);
  ZNXRemoveSocket(s);
}

// A listening socket that is no longer a socket ends the UDP side, which says so (1027).
TEST(ReceiverThreadTest, DeadUdpSocketEndsTheListenerWithAnError) {
  TRig rig(true);
  rig.Listener->hReceiver = 1 << 20;  // no descriptor of the process
  rig.Start();
  ASSERT_TRUE(PumpUntil([&] { return rig.Listener->IsFinished(); }, 10000));
  EXPECT_TRUE(PumpUntil([&] { return rig.Errors() == 1; }, 5000));
}
