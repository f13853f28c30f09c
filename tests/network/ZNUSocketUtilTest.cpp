/*
 * Checks the socket helpers over real loopback connections: the bytes of the session and header
 * packs, timed reads, recognition of an HTTP request head, and the opening of connections. Where
 * data must arrive slowly or in pieces, a writer thread feeds one end while the helper under test
 * reads the other. Such threads are joined before their sockets and captured locals go out of
 * scope.
 */
#include "network/ZNUSocketUtil.h"

#include <gtest/gtest.h>

#include <thread>

#include "NetTestSupport.h"

using namespace nettest;

TEST(ZNUSocketUtil, SessionAndHeaderPackBytes) {
  TTcpPair pair;
  EXPECT_EQ(ZNXSendSessionPack(pair.Client, 0x01020304, 0, MARKER_SESSION_NODATA), 16);
  // The GUID's first three fields travel little-endian, so these values come out as the run 1 to
  // 16. The sizes add up as 4 + 4 + 8 = 16 for the session pack and 4 + 8 + 3 * 16 = 60 for the
  // header pack.
  const vcl::TGUID to{0x04030201, 0x0605, 0x0807, {9, 10, 11, 12, 13, 14, 15, 16}};
  EXPECT_EQ(ZNXSendHeaderPack(pair.Client, to, vcl::TGUID{}, vcl::TGUID{}, 0x1122), 60);
  ZNXRemoveSocket(pair.Client);
  const auto wire = ReadAll(pair.Server);
  ASSERT_EQ(wire.size(), 76u);
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 16),
            (std::vector<uint8_t>{'h', 'm', 'S', 'N', 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(wire.begin() + 16, wire.begin() + 44),
            (std::vector<uint8_t>{'h', 'm', 'H', 'T', 0x22, 0x11, 0, 0, 0, 0, 0, 0, 1, 2,  3,  4,
                                  5,   6,   7,   8,   9,    10,   11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(ZNXSendSessionPack(-1, 0, 0, MARKER_SESSION_END), -1);
}

TEST(ZNUSocketUtil, RecvNonBlockTimesOutAndWaitsForAll) {
  TTcpPair pair;
  uint8_t buf[8];
  EXPECT_EQ(ZNXRecvNonBlock(pair.Server, buf, 8, 50, false), 0);
  // Bytes leave about 5 ms apart, so a single receive would usually return fewer than 8; the final
  // true makes the call collect the full count.
  std::thread writer([&] {
    for (char c : std::string("abcdefgh")) {
      ZNXSend(pair.Client, &c, 1, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_EQ(ZNXRecvNonBlock(pair.Server, buf, 8, 10000, true), 8);
  writer.join();
  EXPECT_EQ(std::memcmp(buf, "abcdefgh", 8), 0);
  vcl::TMemoryStream b, dump;
  ZNXSend(pair.Client, "xyz", 3, 0);
  // The data lands at offset 2, which gives a buffer of 2 + 3 = 5 bytes, while the dump stream
  // gets just the 3 received ones.
  EXPECT_EQ(ZNXReadFromSocket(pair.Server, b, false, 2, 5000, true, 5, &dump), 3);
  EXPECT_EQ(b.GetSize(), 5);
  EXPECT_EQ(std::memcmp(b.Memory() + 2, "xyz", 3), 0);
  EXPECT_EQ(Bytes(dump), (std::vector<uint8_t>{'x', 'y', 'z'}));
  EXPECT_EQ(ZNXRecvNonBlock(pair.L.Sock, buf, 8, 10, false), -1);  // not a connection: an error
}

namespace {
// First bytes already in the buffer, the rest written by a thread in pieces.
bool IsHttp(const std::string& First, const std::string& Rest, size_t Piece, vcl::TMemoryStream& B,
            int32_t TimeOut = 3000) {
  TTcpPair pair;
  B.Clear();
  if (!First.empty()) B.WriteBuffer(First.data(), static_cast<int64_t>(First.size()));
  std::thread writer([&] {
    for (size_t i = 0; i < Rest.size(); i += Piece) {
      ZNXSend(pair.Client, Rest.data() + i, static_cast<int32_t>(std::min(Piece, Rest.size() - i)), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The client end is still open during this call, so a head that stops short has to end by the
  // time-out and not by a closed connection.
  const bool r = ZNXIsHttpRequest(pair.Server, B, false, TimeOut, nullptr);
  writer.join();
  return r;
}
}  // namespace

TEST(ZNUSocketUtil, IsHttpRequestReadsTheHeadAndRefusesTheRest) {
  vcl::TMemoryStream b;
  EXPECT_TRUE(IsHttp("GET", " / HTTP/1.1\r\nHost: x\r\n\r\nmdBD", 1, b));
  // 3 bytes were buffered and 24 of the head follow, so the position stops right after the blank
  // line, in front of "mdBD".
  EXPECT_EQ(b.GetPosition(), 27);
  EXPECT_TRUE(IsHttp("GET / HTTP/1.1\r\n\r\nmdBD", "", 1, b));  // bytes after the head stay
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Memory()) + b.GetPosition(), 4), "mdBD");
  EXPECT_TRUE(IsHttp("PO", "ST http://h HTTP/1.1\r\n\r\n", 3, b));  // the word itself split
  EXPECT_TRUE(IsHttp("CONNECT a:1 HTTP/1.1\r\n\r\n", "", 1, b));
  EXPECT_FALSE(IsHttp(std::string("mdBD\x04\x00", 6), "", 1, b));
  // On refusal the position returns to 0 and the bytes stay, so the caller can still parse them as
  // another protocol.
  EXPECT_EQ(b.GetPosition(), 0);
  EXPECT_EQ(b.GetSize(), 6);
  EXPECT_FALSE(IsHttp("", "", 1, b));
  // A head beyond 8 KiB, a head that stops coming, a head trickled past the time-out.
  EXPECT_FALSE(IsHttp("GET /", std::string(9000, 'a'), 512, b));
  EXPECT_EQ(b.GetPosition(), 0);
  EXPECT_LE(b.GetSize(), cZNMaxHttpHead);
  EXPECT_FALSE(IsHttp("GET / HTTP/1.1\r\n", "", 1, b, 100));
  TTcpPair pair;
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // 400 bytes at 10 ms intervals last about 4 s. A time-out restarted by every byte would
    // overrun the 3500 ms limit below; one covering the whole head ends near 1000 ms.
    for (int i = 0; i < 400 && !stop; ++i) {
      ZNXSend(pair.Client, "a", 1, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  b.Clear();
  b.WriteBuffer("GET ", 4);
  const int64_t t0 = ZNXGetTickCount();
  EXPECT_FALSE(ZNXIsHttpRequest(pair.Server, b, false, 1000, nullptr));
  EXPECT_LT(ZNXGetTickCount() - t0, 3500);
  stop = true;
  trickle.join();
}

TEST(ZNUSocketUtil, OpenConnectionKindsAndFailures) {
  TListener l;
  TZNSocket s = -1;
  winsock::sockaddr_in a{};
  TZNConnectParams p;
  p.Host = "127.0.0.1";
  p.Port = l.Port;
  p.Protocol = znpHTTP;
  ASSERT_TRUE(ZNXOpenConnection(p, s, a));
  int32_t server = l.Accept();
  ZNXRemoveSocket(s);
  const auto wire = ReadAll(server);
  ZNXRemoveSocket(server);
  const std::string head(wire.begin(), wire.end());
  EXPECT_EQ(head.rfind("POST http://127.0.0.1 HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");

  p.Protocol = znpUDP;
  ASSERT_TRUE(ZNXOpenConnection(p, s, a));
  EXPECT_EQ(winsock::ntohs(a.sin_port), l.Port);
  ZNXCloseSocket(s);

  // Nobody listens: refused quickly, Socket -1. A proxy that answers 403 fails the set-up.
  p.Protocol = znpTCP;
  {
    // The listener's port is noted and the listener goes away with the scope, leaving a port that
    // refuses connections.
    TListener gone;
    p.Port = gone.Port;
  }
  EXPECT_FALSE(ZNXOpenConnection(p, s, a));
  EXPECT_EQ(s, -1);
  TListener proxy;
  std::thread answer([&] {
    int32_t c = proxy.Accept();
    vcl::TMemoryStream b;
    // The client's proxy request is read before the refusal is sent, as a real proxy would do.
    ZNXReadFromSocket(c, b, false, 0, 5000, false, 200, nullptr);
    ZNXSend(c, "HTTP/1.1 403 Forbidden\r\n\r\n", 26, 0);
    ReadAll(c, 2000);
    ZNXRemoveSocket(c);
  });
  p.UseProxy = true;
  p.ProxyHost = "127.0.0.1";
  p.ProxyPort = proxy.Port;
  p.IOTimeOut = 3000;
  EXPECT_FALSE(ZNXOpenConnection(p, s, a));
  answer.join();
}
