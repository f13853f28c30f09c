/*
 * Checks ZNSendStream by the bytes it puts on real loopback sockets. TSend holds the arguments and
 * makes the call; SendOverTcp runs it on a connected pair and hands back what the other end read,
 * which the tests parse as a header and compare or unpack as payload. PartIndex and Packets live
 * in TSend, so they carry over from one send to the next. Other tests cover failing sends, the
 * datagram limit, messages to the owner and packets that need several writes.
 */
#include "network/ZNUSenderThread.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <thread>

#include "NetTestSupport.h"
#include "core/ZNUMessages.h"
#include "support/Pump.h"
#include "network/ZNUCmd.h"
#include "network/ZNUSocketList.h"
#include "network/ZNUSocketUtil.h"

using namespace nettest;

namespace {

const vcl::TGUID kFrom{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
const vcl::TGUID kTo{0xA0A0A0A0, 1, 2, {9, 9, 9, 9, 9, 9, 9, 9}};

// The defaults give an uncompressed TCP send with GUIDs, and a test changes just the fields it is
// about. PartIndex goes in and comes out: numbering starts there, and the call leaves the number
// for the next block's first packet.
struct TSend {
  uint16_t DataType = 4;
  TZNCompressionType Compression = zntcNone;
  TZNProtocol Protocol = znpTCP;
  uint32_t BufferSize = 8192;
  bool UseGUID = true;
  TZNInfo Info;
  uint16_t PartIndex = 0;
  int Packets = 0;
  winsock::sockaddr_in Addr{};
  vcl::TObject* Owner = nullptr;
  vcl::TThread* Thread = nullptr;
  vcl::TMemoryStream* Dump = nullptr;
  bool PostDebug = false;

  int32_t operator()(int32_t Sock, const std::vector<uint8_t>& Block) {
    vcl::TMemoryStream s;
    if (!Block.empty()) s.WriteBuffer(Block.data(), static_cast<int64_t>(Block.size()));
    TZNSendParam p;
    p.BufferSize = BufferSize;
    // Counts packets, not socket writes: a packet finished by a second write still adds one.
    TZNSendDataEvent counter = [this](vcl::TObject*, TZNSessionKey, uint16_t, const TZNInfo&, TZNSocket,
                                      const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&) { ++Packets; };
    return ZNSendStream(Owner, Thread, 1, s, DataType, Compression, Protocol, p, UseGUID, kFrom, kTo,
                        vcl::TGUID{}, Sock, Addr, 0, PostDebug, Dump, Info, PartIndex, counter);
  }
};

// A TCP connection made by the set-up routine, with its send time-out.
TZNSocket OpenTcp(uint16_t Port, uint32_t IOTimeOut) {
  TZNConnectParams p;
  p.Host = "127.0.0.1";
  p.Port = Port;
  p.IOTimeOut = IOTimeOut;
  // Starting at -1 lets the callers' ASSERT_GE(s, 0) catch a connection that was not made.
  TZNSocket s = -1;
  winsock::sockaddr_in a{};
  ZNXOpenConnection(p, s, a);
  return s;
}

// Sends on a loopback connection and returns what the other end read.
std::vector<uint8_t> SendOverTcp(TSend& Send, const std::vector<uint8_t>& Block, int32_t* Result = nullptr) {
  TTcpPair pair;
  // Nothing reads until the send returns, so the block and its framing must fit in the loopback
  // socket buffers.
  const int32_t r = Send(pair.Client, Block);
  if (Result) *Result = r;
  // Closing the sending end gives ReadAll its end of stream.
  ZNXRemoveSocket(pair.Client);
  return ReadAll(pair.Server);
}

// The output buffer holds 4 MiB; a larger result or bad data makes uncompress fail and gives an
// empty vector.
std::vector<uint8_t> Inflate(const uint8_t* P, size_t N) {
  std::vector<uint8_t> out(1 << 22);
  uLongf n = out.size();
  if (uncompress(out.data(), &n, P, static_cast<uLong>(N)) != Z_OK) return {};
  out.resize(n);
  return out;
}

}  // namespace

TEST(ZNSendStream, SmallBlockIsOnePacketWithItsHeader) {
  TSend send;
  const auto block = Pattern(100);
  int32_t r = 0;
  const auto wire = SendOverTcp(send, block, &r);
  THeader h;
  ASSERT_TRUE(ReadHeader(wire.data(), wire.size(), h));
  EXPECT_EQ(h.Length, 18 + 32);
  EXPECT_EQ(h.Word, 4 | 0x100 | 0x200);
  // Size counts the payload alone, while the result r also counts the header: 50 + 100 = 150.
  EXPECT_EQ(h.Size, 100u);
  EXPECT_EQ(r, static_cast<int32_t>(wire.size()));
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + h.Length, wire.end()), block);
  EXPECT_EQ(send.Packets, 1);
  EXPECT_EQ(send.PartIndex, 1);
}

TEST(ZNSendStream, WholeBlockCompressionOnlyWhenItPays) {
  TSend send;
  send.Compression = zntcFully;
  const auto noise = Pattern(5000);
  auto wire = SendOverTcp(send, noise);
  THeader h;
  ASSERT_TRUE(ReadHeader(wire.data(), wire.size(), h));
  EXPECT_EQ(h.Word & 0x1800, 0);  // no flag: sent as it is
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + h.Length, wire.end()), noise);

  const std::vector<uint8_t> text(50000, 'a');
  wire = SendOverTcp(send, text);
  ASSERT_TRUE(ReadHeader(wire.data(), wire.size(), h));
  EXPECT_EQ(h.Word & 0x1800, 0x0800);
  EXPECT_EQ(h.Size, wire.size() - static_cast<size_t>(h.Length));  // the compressed size
  EXPECT_EQ(Inflate(wire.data() + h.Length, h.Size), text);
}

TEST(ZNSendStream, PartsFrameEveryPacketAndCountPartsAcrossTheWrap) {
  TSend send;
  send.Compression = zntcParts;
  send.BufferSize = 1000;
  // Three packets are expected, so the 16-bit number wraps on the way.
  send.PartIndex = 65534;
  std::vector<uint8_t> block = Pattern(2500);
  std::fill(block.begin() + 1000, block.begin() + 1900, 0);  // one chunk that shrinks
  const auto wire = SendOverTcp(send, block);
  EXPECT_EQ(send.PartIndex, 1);  // 65534, 65535, 0, then 1 for the next block
  THeader h;
  ASSERT_TRUE(ReadHeader(wire.data(), wire.size(), h));
  EXPECT_EQ(h.Part, 65534);
  EXPECT_EQ(h.Word & 0x1800, 0x1000);
  // Replays the wire through the receiving side. One header covers the whole block, so everything
  // after it, frames included, goes into RecvStream.
  TZNSocketItem item(1);
  item.DataLen = static_cast<int64_t>(h.Size);
  item.RecvStream.WriteBuffer(wire.data() + h.Length, static_cast<int64_t>(wire.size()) - h.Length);
  // Writing left the position at the end; unpacking has to read from the start.
  item.RecvStream.SetPosition(0);
  EXPECT_TRUE(item.UnPackPackage());
  EXPECT_EQ(Bytes(item.tmp), block);
  // The first packet (header, frame) keeps within the packet size; the first chunk is raw.
  const size_t first = static_cast<size_t>(h.Length) + 10 + (1000 - static_cast<size_t>(h.Length) - 10);
  // The sum above comes to 1000, so the closing mark must end exactly at the packet size.
  EXPECT_EQ(std::memcmp(wire.data() + first - 4, "mcED", 4), 0);
  // The frame's length is a signed 16-bit little-endian value after the first four frame bytes. A
  // negative one marks a raw chunk: with a 50-byte header, 1000 - 50 - 10 gives -940.
  const int16_t len0 = static_cast<int16_t>(wire[static_cast<size_t>(h.Length) + 4] | wire[static_cast<size_t>(h.Length) + 5] << 8);
  EXPECT_EQ(len0, -(1000 - h.Length - 10));
}

TEST(ZNSendStream, LargePacketsCapPartChunksAtTheFrameLength) {
  TSend send;
  send.Compression = zntcParts;
  send.BufferSize = 200000;
  const auto block = Pattern(100000);
  const auto wire = SendOverTcp(send, block);
  THeader h;
  ASSERT_TRUE(ReadHeader(wire.data(), wire.size(), h));
  TZNSocketItem item(1);
  item.DataLen = static_cast<int64_t>(h.Size);
  item.RecvStream.WriteBuffer(wire.data() + h.Length, static_cast<int64_t>(wire.size()) - h.Length);
  item.RecvStream.SetPosition(0);
  EXPECT_TRUE(item.UnPackPackage());
  EXPECT_EQ(Bytes(item.tmp), block);
  // The packet size alone would allow one packet, but the signed 16-bit length stops at 32767:
  // three full chunks carry 98301 bytes and a fourth the remaining 1699.
  EXPECT_EQ(send.Packets, 4);  // 32767 bytes per frame at most
}

TEST(ZNSendStream, EmptyBlockAndDeadPeer) {
  TSend send;
  TTcpPair pair;
  EXPECT_EQ(send(pair.Client, {}), -1);
  EXPECT_EQ(send.Packets, 0);
  // A peer that has gone: the send fails with -1 and the process lives on.
  ZNXRemoveSocket(pair.Server);
  int32_t r = 0;
  // The first sends after the peer closes can still succeed, since they only reach the local
  // socket buffer; the loop goes on until the error shows.
  for (int i = 0; i < 50 && r >= 0; ++i) r = send(pair.Client, Pattern(65536));
  EXPECT_EQ(r, -1);
}

TEST(ZNSendStream, TerminatedThreadSendsNothing) {
  class TIdle : public vcl::TThread {
   public:
    // Created suspended and never started, because only its terminated state matters here.
    TIdle() : vcl::TThread(true) {}
    void Execute() override {}
  } thread;
  thread.Terminate();
  TTcpPair pair;
  TSend send;
  send.Thread = &thread;
  EXPECT_EQ(send(pair.Client, {'a', 'b', 'c'}), -1);
}

TEST(ZNSendStream, DumpKeepsEverySentByte) {
  TTcpPair pair;
  vcl::TMemoryStream dump;
  TSend send;
  send.DataType = 8;
  send.UseGUID = false;
  send.BufferSize = 4096;
  send.Dump = &dump;
  const int32_t r = send(pair.Client, Pattern(20000));
  ZNXRemoveSocket(pair.Client);
  const auto wire = ReadAll(pair.Server);
  EXPECT_EQ(r, static_cast<int32_t>(wire.size()));
  EXPECT_EQ(Bytes(dump), wire);
  // 20000 bytes plus the header need five packets of 4096, as four hold just 16384.
  EXPECT_EQ(send.PartIndex, 5);
}

TEST(ZNSendStream, PeerThatStopsReadingFailsTheSendInTime) {
  TListener l;
  TZNSocket s = OpenTcp(l.Port, 300);
  ASSERT_GE(s, 0);
  const int32_t server = l.Accept();  // accepts and never reads
  TSend send;
  send.BufferSize = 1 << 20;
  const int64_t t0 = ZNXGetTickCount();
  // 32 MiB is meant to overfill the socket buffers, so the send has to wait and run into the 300
  // ms time-out.
  EXPECT_EQ(send(s, std::vector<uint8_t>(32u << 20, 1)), -1);
  EXPECT_LT(ZNXGetTickCount() - t0, 10000);
  ZNXRemoveSocket(s);
  int32_t sv = server;
  ZNXRemoveSocket(sv);
}

TEST(ZNSendStream, DatagramsKeepToTheUdpLimit) {
  TListener udp(winsock::SOCK_DGRAM);
  int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
  TSend send;
  send.Protocol = znpUDP;
  send.BufferSize = 200000;
  send.Addr = Loopback(udp.Port);
  // A lost datagram then fails the test instead of blocking it.
  SetRecvTimeout(udp.Sock, 5000);
  EXPECT_GT(send(s, Pattern(100000)), 0);
  EXPECT_EQ(send.Packets, 2);
  std::vector<uint8_t> buf(70000);
  winsock::sockaddr_in from{};
  int32_t fromLen = sizeof from;
  // 65507 is the largest IPv4 UDP payload: 65535 less 20 bytes of IP header and 8 of UDP header.
  // The buffer is larger, so an oversized datagram would not be cut to fit.
  EXPECT_EQ(ZNXRecvFrom(udp.Sock, buf.data(), static_cast<int32_t>(buf.size()), 0, from, fromLen), 65507);
  ZNXCloseSocket(s);
}

TEST(ZNSendStream, OwnerIsToldOfTheTotalAndOfAFailedConnection) {
  vcl::TObject owner;
  std::vector<std::pair<uint32_t, win::WPARAM>> log;
  for (uint32_t id : {1027u, 1034u})
    ZNMessages->RegisterMessageHandler2(&owner, id, [&](win::TMessage& M) { log.emplace_back(M.Msg, M.WParam); });
  TTcpPair pair;
  TSend send;
  send.DataType = 2;
  send.UseGUID = false;
  send.Owner = &owner;
  send.PostDebug = true;
  EXPECT_EQ(send(pair.Client, {'a', 'b', 'c', 'd', 'e', 'f'}), 24 + 6);
  // Switched off so that the sends below that still succeed add no further totals to the log,
  // which must end with exactly two entries.
  send.PostDebug = false;
  ZNXRemoveSocket(pair.Server);
  int32_t r = 0;
  for (int i = 0; i < 50 && r >= 0; ++i) r = send(pair.Client, Pattern(1000));
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(PumpUntil([&] { return log.size() >= 2; }, 10000));
  // The handlers refer to the local log, so they go before it does.
  ZNMessages->UnRegister2(&owner);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], (std::pair<uint32_t, win::WPARAM>{1034u, 30u}));
  EXPECT_EQ(log[1], (std::pair<uint32_t, win::WPARAM>{1027u, 2u}));
}

TEST(ZNSendStream, APacketPartlyWrittenByOneCallIsFinishedByTheNext) {
  TListener l;
  TZNSocket s = OpenTcp(l.Port, 1000);  // each send call gives up after 1 s with what it wrote
  ASSERT_GE(s, 0);
  const int32_t server = l.Accept();
  std::vector<uint8_t> got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the first call times out meanwhile
    got = ReadAll(server);
  });
  TSend send;
  send.BufferSize = 17u << 20;  // one packet far larger than the socket buffers
  const auto block = Pattern(16u << 20);
  const int32_t r = send(s, block);
  // Must come before the join: the reader ends only when the connection closes.
  ZNXRemoveSocket(s);
  reader.join();
  int32_t sv = server;
  ZNXRemoveSocket(sv);
  EXPECT_EQ(send.Packets, 1);
  ASSERT_EQ(r, static_cast<int32_t>(got.size()));
  // Skips the 50-byte header (18 + 32); a byte lost or repeated where the second write took over
  // would show here.
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 50, got.end()), block);
}
