// The client against scripted servers on loopback: the request head byte for byte, chunked bodies
// split anywhere, and hostile answers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "camera/InetClient.h"
#include "camera/InetPeers.h"
#include "camera/ZNUInet.h"
#include "core/PythonPeer.h"

namespace {

using inet_test::Fetch;
using inet_test::TFetchOptions;
using inet_test::TRawServer;

std::string FixedHead(const std::string& Line, const std::string& Host, const std::string& Agent, bool KeepAlive) {
  return Line + "\r\nHost: " + Host + "\r\nUser-Agent: " + Agent +
         "\r\nAccept: */*;q=0.1\r\nAccept-Encoding: identity\r\nAccept-Language: ru-RU,ru;q=0.9,en;q=0.8\r\n"
         "Accept-Charset: windows-1251,utf-8;q=0.7,*;q=0.7\r\n" +
         (KeepAlive ? "Connection: Keep-Alive\r\n" : "") +
         "Pragma: no-cache\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
}

// One session making four requests: the answers decide the keep-alive line and the version of
// the following request.
TEST(WireHead, GoldenHeadsOfOneSession) {
  const std::vector<std::string> answers = {
      "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.1 200 OK\r\nconnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
      "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
  };
  std::atomic<int> next{0};
  TRawServer server([&](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty()) {
      const int i = next++;
      if (i >= static_cast<int>(answers.size()) || !TRawServer::Send(fd, answers[static_cast<std::size_t>(i)])) return;
      if (answers[static_cast<std::size_t>(i)].rfind("HTTP/1.0", 0) == 0) return;  // and close
    }
  });
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  for (const char* path : {"/a.jpg", "/b.cgi?x=1&y=2", "/c", "/d"}) {
    ASSERT_EQ(HttpOpenRequest(s, "GET", path, nullptr, nullptr, nullptr, INTERNET_FLAG_KEEP_CONNECTION, 0), s);
    ASSERT_TRUE(HttpSendRequest(s, nullptr, 0, nullptr, 0)) << path;
    uint32_t status = 0, length = 0;
    ASSERT_TRUE(HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, status, length)) << path;
    EXPECT_EQ(status, 200u);
    char buf[16];
    uint32_t n = 0;
    ASSERT_TRUE(InternetReadFile(s, buf, sizeof buf, n));
    EXPECT_EQ(std::string(buf, n), "ok");
    ASSERT_TRUE(InternetReadFile(s, buf, sizeof buf, n));  // the end of the body, at once
    EXPECT_EQ(n, 0u);
    PInet request = s;
    InternetCloseHandle(request);
  }
  InternetCloseHandle(s);
  InternetCloseHandle(s);
  const std::vector<std::string> got = server.Requests();
  ASSERT_EQ(got.size(), 4u);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(got[0], FixedHead("GET /a.jpg HTTP/1.1", host, "ZENTRIO", false));
  EXPECT_EQ(got[1], FixedHead("GET /b.cgi?x=1&y=2 HTTP/1.1", host, "ZENTRIO", true));
  EXPECT_EQ(got[2], FixedHead("GET /c HTTP/1.1", host, "ZENTRIO", false));  // after a lower-case keep-alive
  EXPECT_EQ(got[3], FixedHead("GET /d HTTP/1.0", host, "ZENTRIO", false));  // after an HTTP/1.0 answer
  EXPECT_EQ(server.Accepted() >= 2, true);
}

TEST(WireHead, AgentHostAndVerb) {
  TRawServer server([](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
  });
  TFetchOptions o;
  o.Agent = "Cam Viewer/2.0";
  o.Verb = "HEAD";
  o.Host = "LocalHost";
  EXPECT_EQ(Fetch(server.Port(), "", o).Status, 200u);
  const std::vector<std::string> got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], FixedHead("HEAD / HTTP/1.1", "localhost:" + std::to_string(server.Port()), "Cam Viewer/2.0", false));
  // Texts that would end the line are refused before anything is sent.
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  ASSERT_EQ(InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  EXPECT_EQ(HttpOpenRequest(s, "GET", "/a\r\nX-Evil: 1", nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(HttpOpenRequest(s, "GET /x", "/", nullptr, nullptr, nullptr, 0, 0), nullptr);
  InternetCloseHandle(s);
  InternetCloseHandle(s);
  PInet t = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  EXPECT_EQ(InternetConnect(t, "a\r\nb", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  InternetCloseHandle(t);
}

// A chunked body (with extensions and a trailer) sent in two writes cut at every offset, over one
// keep-alive connection; every answer is de-chunked to what Python makes of the same bytes.
TEST(WireChunked, SplitAtEveryOffset) {
  const std::string body =
      "5;name=value\r\nHello\r\n1;x\r\n,\r\n0006\r\n world\r\n1A;a=\"b;c\"\r\n"
      "abcdefghijklmnopqrstuvwxyz\r\n0;end\r\nX-Checksum: 1\r\n\r\n";
  const std::string expected = zentrio_test::RunPython(R"PY(
import sys, io, http.client
body = sys.stdin.buffer.read()
class Sock:
    def makefile(self, *a, **k):
        return io.BytesIO(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
r = http.client.HTTPResponse(Sock()); r.begin()
sys.stdout.write(r.read().decode())
)PY",
                                                       body);
  ASSERT_EQ(expected, "Hello, worldabcdefghijklmnopqrstuvwxyz");
  std::atomic<std::size_t> cut{0};
  TRawServer server([&](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty()) {
      const std::size_t k = cut++;
      const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      if (!TRawServer::Send(fd, head + body.substr(0, std::min(k, body.size())))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the peer's pace
      if (k < body.size() && !TRawServer::Send(fd, body.substr(k))) return;
    }
  });
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  SetInetTimeOut(s, zntShort);
  ASSERT_EQ(InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  for (std::size_t k = 0; k <= body.size(); ++k) {
    ASSERT_EQ(HttpOpenRequest(s, "GET", "/c", nullptr, nullptr, nullptr, 0, 0), s);
    ASSERT_TRUE(HttpSendRequest(s, nullptr, 0, nullptr, 0)) << k;
    uint32_t status = 0, length = 0;
    ASSERT_TRUE(HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, status, length)) << k;
    std::string got;
    char buf[7];  // small reads, so that reads end inside chunks too
    for (;;) {
      uint32_t n = 0;
      ASSERT_TRUE(InternetReadFile(s, buf, sizeof buf, n)) << k;
      if (n == 0) break;
      got.append(buf, n);
    }
    EXPECT_EQ(got, expected) << k;
    PInet request = s;
    InternetCloseHandle(request);
  }
  InternetCloseHandle(s);
  InternetCloseHandle(s);
  EXPECT_EQ(server.Requests().size(), body.size() + 1);
  EXPECT_LE(server.Accepted(), 6);  // one connection carried them all (zntShort opens 6 at once)
}

// ---- Hostile answers ------------------------------------------------------------------------

TEST(WireHostile, EndlessHead) {
  TRawServer server([](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    if (!TRawServer::Send(fd, "HTTP/1.1 200 OK\r\n")) return;
    const std::string filler = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    while (!s.Stopped() && TRawServer::Send(fd, filler)) {
    }
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_TRUE(f.Sent);
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 200u);  // the status line was there
}

TEST(WireHostile, PeerClosesMidHead) {
  TRawServer server([](TRawServer& s, int fd) {
    if (!s.ReadRequest(fd).empty()) TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Len");
    shutdown(fd, SHUT_RDWR);
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 0u);
}

TEST(WireHostile, PeerClosesWithoutAnswer) {
  TRawServer server([](TRawServer& s, int fd) {
    s.ReadRequest(fd);
    shutdown(fd, SHUT_RDWR);
  });
  const auto start = std::chrono::steady_clock::now();
  const auto f = Fetch(server.Port(), "/");
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 0u);
  // The close ends the wait at once, not after the receive window.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST(WireHostile, SilentPeerGives504) {
  TRawServer server([](TRawServer& s, int fd) {
    s.ReadRequest(fd);
    char c;
    while (!s.Stopped() && recv(fd, &c, 1, 0) > 0) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const auto f = Fetch(server.Port(), "/");  // zntShort: 500 ms receive window
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 504u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
}

TEST(WireHostile, ChunkSizeTooLong) {
  TRawServer server([](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\nabc");
    char c;
    while (!s.Stopped() && recv(fd, &c, 1, 0) > 0) {
    }
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_TRUE(f.Queried);
  EXPECT_EQ(f.Status, 200u);
  EXPECT_FALSE(f.ReadOk);
  EXPECT_EQ(f.Body, "");
}

TEST(WireHostile, HugeChunkCutByTheClose) {
  TRawServer server([](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n");
    TRawServer::Send(fd, std::string(300000, 'z'));
    shutdown(fd, SHUT_RDWR);
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_EQ(f.Status, 200u);
  EXPECT_EQ(f.Body, std::string(300000, 'z'));
  EXPECT_FALSE(f.ReadOk);  // the body was cut
}

TEST(WireHostile, LengthCutByTheClose) {
  TRawServer server([](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    shutdown(fd, SHUT_RDWR);
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_EQ(f.Body, "only this");
  EXPECT_FALSE(f.ReadOk);
}

// A body without a length that never ends: reads go on with what arrives, nothing piles up, and
// closing the request closes the connection.
TEST(WireHostile, BodyThatNeverEnds) {
  std::atomic<bool> peerSawClose{false};
  TRawServer server([&](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n");
    const std::string block(65536, 'b');
    while (!s.Stopped() && TRawServer::Send(fd, block)) {
    }
    peerSawClose = !s.Stopped();
  });
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  SetInetTimeOut(s, zntMedium);
  ASSERT_EQ(InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  ASSERT_EQ(HttpOpenRequest(s, "GET", "/stream", nullptr, nullptr, nullptr, 0x4400000, 0), s);
  ASSERT_TRUE(HttpSendRequest(s, nullptr, 0, nullptr, 0));
  uint32_t status = 0, length = 0;
  ASSERT_TRUE(HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, status, length));
  std::vector<char> buf(1 << 20);
  uint64_t total = 0;
  while (total < (32u << 20)) {
    uint32_t n = 0;
    ASSERT_TRUE(InternetReadFile(s, buf.data(), static_cast<uint32_t>(buf.size()), n));
    ASSERT_GT(n, 0u);
    total += n;
  }
  EXPECT_EQ(s->BytesRead, total);
  EXPECT_EQ(s->Buffer.Data.capacity() <= 8192 * 2, true);
  PInet request = s;
  InternetCloseHandle(request);
  EXPECT_EQ(s->Socket, -1);  // not pooled with half a body in it
  InternetCloseHandle(s);
  InternetCloseHandle(s);
  EXPECT_TRUE(inet_test::WaitUntil([&] { return peerSawClose.load(); }));
}

// A keep-alive connection the peer closes while it sits in the pool is not handed out again.
TEST(WireHostile, PooledConnectionClosedByThePeer) {
  TRawServer server([](TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\n1");
    shutdown(fd, SHUT_RDWR);  // then closes the idle connection
  });
  EXPECT_EQ(Fetch(server.Port(), "/first").Body, "1");
  // The used connection is closed by the peer; the pre-opened ones stay.
  ASSERT_TRUE(inet_test::WaitUntil([&] { return inet_test::EstablishedTo(server.Port()) < server.Accepted(); }));
  const auto second = Fetch(server.Port(), "/second");
  EXPECT_EQ(second.Status, 200u);
  EXPECT_EQ(second.Body, "1");
}

TEST(WireHostile, RedirectToAnotherSchemeFails) {
  TRawServer server([](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!TRawServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/secure\r\nContent-Length: 0\r\n\r\n"))
        return;
  });
  const auto f = Fetch(server.Port(), "/");
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 302u);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Credentials are not sent after a redirect to another host.
TEST(WireHostile, CredentialsStayWithTheirHost) {
  TRawServer other([](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!TRawServer::Send(fd, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
                                "Content-Length: 0\r\n\r\n"))
        return;
  });
  const uint16_t otherPort = other.Port();
  TRawServer camera([otherPort](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!TRawServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(otherPort) +
                                    "/x\r\nContent-Length: 0\r\n\r\n"))
        return;
  });
  TFetchOptions o;
  o.User = "admin";
  o.Password = "secret";
  const auto f = Fetch(camera.Port(), "/", o);
  EXPECT_EQ(f.Status, 401u);
  for (const std::string& r : other.Requests()) EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
  EXPECT_EQ(other.Requests().size(), 1u);  // no retry without credentials to send
}

}  // namespace
