// The socket routines on loopback, against this process's own sockets and a python3 peer.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ZNUSocket.h"

namespace {

namespace ws = winsock;
using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time; the result is cut to whole
// milliseconds.
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Takes the port in host order and converts it here, because ZNXInitSockAddrIn stores its values
// as given. Clearing comes first, since that routine leaves the padding alone.
ws::sockaddr_in LoopbackAddr(uint16_t port) {
  ws::sockaddr_in a;
  ZNXClearSockAddrIn(a);
  ZNXInitSockAddrIn(ws::AF_INET, ws::htons(port), ws::htonl(ws::INADDR_LOOPBACK), a);
  return a;
}

// Binding to port 0 lets the system pick a free port, and getsockname is how the tests learn which
// one it was.
uint16_t PortOf(int32_t s) {
  ws::sockaddr_in a{};
  int len = sizeof(a);
  EXPECT_EQ(ws::getsockname(static_cast<ws::SOCKET>(s), reinterpret_cast<ws::sockaddr*>(&a), &len), 0);
  return ws::ntohs(a.sin_port);
}

// Sockets closed when the test ends.
struct TSockets {
  std::vector<int32_t> List;
  int32_t Add(int32_t s) {
    List.push_back(s);
    return s;
  }
  ~TSockets() {
    // By reference, because ZNXCloseSocket sets the variable to -1. Entries that are already -1,
    // from a failed call, are passed over.
    for (int32_t& s : List) ZNXCloseSocket(s);
  }
};

int32_t TcpListener(TSockets& socks, uint16_t& port) {
  int32_t l = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  // EXPECT is used since the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  EXPECT_NE(l, -1);
  ws::sockaddr_in a = LoopbackAddr(0);
  EXPECT_EQ(ZNXBind(l, a, sizeof(a)), 0);
  EXPECT_EQ(ZNXListen(l, 8), 0);
  port = PortOf(l);
  return l;
}

int32_t UdpSocket(TSockets& socks) {
  int32_t s = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_DGRAM, ws::IPPROTO_UDP));
  ws::sockaddr_in a = LoopbackAddr(0);
  EXPECT_EQ(ZNXBind(s, a, sizeof(a)), 0);
  return s;
}

}  // namespace

TEST(ZNUSocket, AddressRoutinesSetOnlyTheirFields) {
  ws::sockaddr_in a;
  // A pattern other than zero reveals which bytes a routine writes: an untouched port still reads
  // 0xABAB.
  std::memset(&a, 0xAB, sizeof(a));
  ZNXInitSockAddr(ws::AF_INET, a);
  EXPECT_EQ(a.sin_family, ws::AF_INET);
  EXPECT_EQ(a.sin_port, 0xABAB);

  ZNXInitSockAddrIn(ws::AF_INET, 0x1234, 0x0100007F, a);
  EXPECT_EQ(a.sin_port, 0x1234);  // stored as given, no byte-order change
  EXPECT_EQ(a.sin_addr.s_addr, 0x0100007Fu);
  for (char c : a.sin_zero) EXPECT_EQ(static_cast<unsigned char>(c), 0xAB);  // padding untouched

  ZNXClearSockAddrIn(a);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&a);
  for (size_t i = 0; i < sizeof(a); ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(ZNUSocket, ClosingRoutinesResetTheVariableAndActOnce) {
  int32_t none = -1;
  ZNXCloseSocket(none);
  EXPECT_EQ(none, -1);
  ZNXRemoveSocket(none);
  EXPECT_EQ(none, -1);

  for (bool remove : {false, true}) {
    int32_t s = ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0);
    ASSERT_NE(s, -1);
    // The closing routine overwrites s with -1, so the old handle is kept to ask the system about
    // it.
    int32_t copy = s;
    if (remove)
      ZNXRemoveSocket(s);
    else
      ZNXCloseSocket(s);
    EXPECT_EQ(s, -1);
    // The handle is gone: it no longer answers as a socket.
    int v, len = sizeof(v);
    EXPECT_EQ(ws::getsockopt(static_cast<ws::SOCKET>(copy), ws::SOL_SOCKET, ws::SO_TYPE, &v, &len), -1);
    ZNXCloseSocket(s);  // again: nothing
    EXPECT_EQ(s, -1);
  }

  int32_t v = 42;
  // Hands the value to the caller and leaves -1 behind, so a later close through the same variable
  // finds nothing to do.
  EXPECT_EQ(ZNXExchangeSocket(v), 42);
  EXPECT_EQ(v, -1);
}

TEST(ZNUSocket, SendsAndReceivesThroughTheRoutines) {
  TSockets socks;
  uint16_t port;
  int32_t l = TcpListener(socks, port);
  int32_t c = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  ws::sockaddr_in a = LoopbackAddr(port);
  // The system completes the connection for a listening socket before it is accepted, so one
  // thread can connect first and accept afterwards.
  ASSERT_EQ(ZNXConnect(c, a, sizeof(a)), 0);
  ws::sockaddr_in peer;
  int32_t plen = sizeof(peer);
  int32_t s = socks.Add(ZNXAccept(l, &peer, &plen));
  ASSERT_NE(s, -1);
  EXPECT_EQ(ws::ntohs(peer.sin_port), PortOf(c));

  EXPECT_EQ(ZNXSend(c, "ping", 4, 0), 4);
  char buf[8] = {};
  // A stream may deliver fewer bytes at a time; MSG_WAITALL waits for all four. The zeroed buffer
  // supplies the terminator for the string comparison.
  EXPECT_EQ(ZNXRecv(s, buf, 4, ws::MSG_WAITALL), 4);
  EXPECT_STREQ(buf, "ping");

  int32_t u1 = UdpSocket(socks), u2 = UdpSocket(socks);
  ws::sockaddr_in to = LoopbackAddr(PortOf(u2)), from;
  EXPECT_EQ(ZNXSendTo(u1, "dgram", 5, 0, to, sizeof(to)), 5);
  int32_t flen = sizeof(from);
  EXPECT_EQ(ZNXRecvFrom(u2, buf, sizeof(buf), 0, from, flen), 5);
  EXPECT_EQ(std::string(buf, 5), "dgram");
  EXPECT_EQ(ws::ntohs(from.sin_port), PortOf(u1));
}

TEST(ZNUSocket, EchoesThroughAPythonPeer) {
  std::string cmd = "python3 " ZENTRIO_TEST_SOURCE_DIR "/core/reverse_echo_peer.py";
  FILE* py = ::popen(cmd.c_str(), "r");
  ASSERT_NE(py, nullptr);
  int port = 0;
  // The peer prints its port first, and the read blocks until then, so the connect below does not
  // run too early.
  ASSERT_EQ(std::fscanf(py, "%d", &port), 1);

  int32_t c = ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0);
  ws::sockaddr_in a = LoopbackAddr(static_cast<uint16_t>(port));
  ASSERT_EQ(ZNXConnect(c, a, sizeof(a)), 0);
  std::string msg(100000, 'a');
  // The repeating alphabet makes lost or swapped pieces visible in the reversed reply, which a run
  // of equal letters would hide.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>('a' + i % 26);
  msg += '\n';
  size_t sent = 0;
  while (sent < msg.size()) {
    int32_t n = ZNXSend(c, msg.data() + sent, static_cast<int32_t>(msg.size() - sent), 0);
    ASSERT_GT(n, 0);
    // A send may accept just part of the data, so the loop goes on from the first unsent byte.
    sent += static_cast<size_t>(n);
  }
  std::string got;
  char buf[4096];
  for (;;) {
    int32_t n = ZNXRecv(c, buf, sizeof(buf), 0);
    ASSERT_GE(n, 0) << ZNXSocketError();
    // 0 means the peer has closed its side, which marks the end of the reply.
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  // Our side is closed before pclose, which waits for the peer process to exit and returns its
  // status.
  ZNXRemoveSocket(c);
  EXPECT_EQ(::pclose(py), 0);
  EXPECT_EQ(got, std::string(msg.rbegin(), msg.rend()));
}

TEST(ZNUSocket, NonBlockingSwitchAlwaysLeavesZeroInMode) {
  TSockets socks;
  uint16_t port;
  int32_t l = TcpListener(socks, port);
  int32_t c = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  ws::sockaddr_in a = LoopbackAddr(port);
  ASSERT_EQ(ZNXConnect(c, a, sizeof(a)), 0);
  // The accepted end is kept open by the list. Were it closed, the receive on c would report the
  // end of the stream with 0 instead of WSAEWOULDBLOCK.
  socks.Add(ZNXAccept(l, nullptr, nullptr));

  char b;
  for (int32_t before : {0, 1, 12345}) {
    int32_t mode = before;
    EXPECT_EQ(ZNXSetNotBlockSocket(c, mode), 0);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(ZNXRecv(c, &b, 1, 0), -1);
    EXPECT_EQ(ZNXSocketError(), ws::WSAEWOULDBLOCK);
  }
  // Restoring mode 0 makes it blocking again: the receive now waits out its time-out.
  EXPECT_EQ(ZNXRestoreSocket(c, 0), 0);
  uint32_t ms = 100;
  ASSERT_EQ(ZNXSetSockOpt(c, ws::SOL_SOCKET, ws::SO_RCVTIMEO, &ms, sizeof(ms)), 0);
  EXPECT_EQ(ZNXRecv(c, &b, 1, 0), -1);
  EXPECT_EQ(ZNXSocketError(), ws::WSAETIMEDOUT);

  int32_t mode = 7;
  // The variable is set to 0 even when the call fails.
  EXPECT_EQ(ZNXSetNotBlockSocket(-1, mode), -1);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(ZNXSocketError(), ws::WSAENOTSOCK);
}

TEST(ZNUSocket, SendBufferSize) {
  TSockets socks;
  // Invalid socket: the default, or 8192 for none.
  EXPECT_EQ(ZNXGetSendBufferSize(-1, 0), 8192);
  EXPECT_EQ(ZNXGetSendBufferSize(-1, 66560), 66560);
  // A datagram socket has the largest IPv4 datagram; a stream socket none, so the default.
  int32_t u = UdpSocket(socks);
  // 65535 minus 20 bytes of IP header and 8 bytes of UDP header gives 65507.
  EXPECT_EQ(ZNXGetSendBufferSize(u, 0), 65507);
  int32_t t = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  EXPECT_EQ(ZNXGetSendBufferSize(t, 0), 8192);
  EXPECT_EQ(ZNXGetSendBufferSize(t, 66560), 66560);
}

TEST(ZNUSocket, WSSelectKeepsOnlyTheReadySocketsInListOrder) {
  TSockets socks;
  std::vector<int32_t> udp;
  for (int i = 0; i < 70; ++i) udp.push_back(UdpSocket(socks));  // more than Winsock's 64
  int32_t sender = UdpSocket(socks);
  // Sent out of order on purpose, and 65 lies beyond the first 64 entries. The result must still
  // come back as 3, 40, 65.
  for (int i : {65, 3, 40}) {
    ws::sockaddr_in to = LoopbackAddr(PortOf(udp[i]));
    ASSERT_EQ(ZNXSendTo(sender, "x", 1, 0, to, sizeof(to)), 1);
  }
  std::vector<int32_t> readList = udp;
  std::vector<int32_t> writeList = {udp[0], udp[1]};
  // Wait until all three datagrams are there (each arrives on its own).
  auto t0 = Clock::now();
  int32_t r = 0;
  // The select strips sockets that are not ready, so the list is refilled on each pass. Datagrams
  // are not read here, so those already there are reported again until the count reaches 3.
  while (MsSince(t0) < 2000) {
    readList = udp;
    r = ZNXWSSelect(0, &readList, nullptr, nullptr, 1000);
    if (r == 3) break;
  }
  EXPECT_EQ(r, 3);
  EXPECT_EQ(readList, (std::vector<int32_t>{udp[3], udp[40], udp[65]}));

  readList = udp;
  r = ZNXWSSelect(0, &readList, &writeList, nullptr, 1000);
  // The result counts both lists: three readable sockets and two writable ones, as an idle
  // datagram socket can be written at once.
  EXPECT_EQ(r, 5);
  EXPECT_EQ(readList.size(), 3u);
  EXPECT_EQ(writeList, (std::vector<int32_t>{udp[0], udp[1]}));
}

TEST(ZNUSocket, WSSelectWithNothingToWaitOnFails) {
  std::vector<int32_t> empty;
  // -1 means no time limit, so waiting on nothing would last forever; the call fails at once
  // instead.
  EXPECT_EQ(ZNXWSSelect(0, nullptr, nullptr, nullptr, -1), -1);
  EXPECT_EQ(ZNXSocketError(), ws::WSAEINVAL);
  EXPECT_EQ(ZNXWSSelect(0, &empty, &empty, nullptr, 1000), -1);
  EXPECT_EQ(ZNXSocketError(), ws::WSAEINVAL);

  // A failure leaves the lists as they were.
  std::vector<int32_t> bad = {-1};
  EXPECT_EQ(ZNXWSSelect(0, &bad, nullptr, nullptr, 100), -1);
  EXPECT_EQ(ZNXSocketError(), ws::WSAENOTSOCK);
  EXPECT_EQ(bad, std::vector<int32_t>{-1});
}

TEST(ZNUSocket, WSSelectTimeOutIsSecondsAndMicroseconds) {
  TSockets socks;
  std::vector<int32_t> list = {UdpSocket(socks)};
  auto t0 = Clock::now();
  EXPECT_EQ(ZNXWSSelect(0, &list, nullptr, nullptr, 1200), 0);
  int64_t waited = MsSince(t0);
  // A time-out empties the list, unlike a failure, which leaves it unchanged.
  EXPECT_TRUE(list.empty());
  EXPECT_GE(waited, 1190);  // 1 s and 200 000 µs
  EXPECT_LT(waited, 4000);
}

TEST(ZNUSocket, WSSelectWithoutLimitWaitsUntilReady) {
  TSockets socks;
  int32_t u = UdpSocket(socks), sender = UdpSocket(socks);
  uint16_t port = PortOf(u);
  auto writer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ws::sockaddr_in to = LoopbackAddr(port);
    return ZNXSendTo(sender, "late", 4, 0, to, sizeof(to));
  });
  std::vector<int32_t> list = {u};
  auto t0 = Clock::now();
  EXPECT_EQ(ZNXWSSelect(0, &list, nullptr, nullptr, -1), 1);
  int64_t waited = MsSince(t0);
  EXPECT_EQ(writer.get(), 4);
  EXPECT_EQ(list, std::vector<int32_t>{u});
  // The clock starts after the writer was launched, so the measured wait can fall somewhat short
  // of its 300 ms; the bound leaves room for that.
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 3000);
}

TEST(ZNUSocket, RefusedConnectIsNotReportedConnected) {
  TSockets socks;
  // A port held by a socket that never listens.
  int32_t holder = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  ws::sockaddr_in h = LoopbackAddr(0);
  // Holding the port keeps another program from listening on it, so a connect there is refused.
  ASSERT_EQ(ZNXBind(holder, h, sizeof(h)), 0);
  ws::sockaddr_in a = LoopbackAddr(PortOf(holder));

  int32_t s = socks.Add(ZNXSocket(ws::AF_INET, ws::SOCK_STREAM, 0));
  int32_t mode;
  ASSERT_EQ(ZNXSetNotBlockSocket(s, mode), 0);
  // The refusal may arrive within the connect itself. Then there is nothing left to wait for and
  // the test ends here.
  if (ZNXConnect(s, a, sizeof(a)) == -1 && ZNXSocketError() == ws::WSAECONNREFUSED) return;
  EXPECT_EQ(ZNXSocketError(), ws::WSAEWOULDBLOCK);
  // Waiting for reading and writing, as a connecting client does: neither reports it.
  std::vector<int32_t> readList = {s}, writeList = {s}, exceptList = {s};
  // Just the exception list reports the failed connect, so the count is 1. A client that watched
  // the other two lists alone would see no event.
  EXPECT_EQ(ZNXWSSelect(0, &readList, &writeList, &exceptList, 3000), 1);
  EXPECT_TRUE(readList.empty());
  EXPECT_TRUE(writeList.empty());
  EXPECT_EQ(exceptList, std::vector<int32_t>{s});
  // The second connect does not succeed either; it brings out the reason for the first failure.
  EXPECT_EQ(ZNXConnect(s, a, sizeof(a)), -1);
  EXPECT_EQ(ZNXSocketError(), ws::WSAECONNREFUSED);
}
