// Connecting, the pool, host entries and host limits, aborting, and waits that keep the main
// thread servicing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "camera/InetClient.h"
#include "camera/ZNUInet.h"
#include "core/ZNUSocket.h"
#include "platform/vcl/Thread.h"
#include "support/ManualClock.h"
// (keep)
#include "camera/InetPeers.h"

namespace {

using inet_test::Fetch;
using inet_test::TRawServer;

// A server that answers every request with Answer on a kept connection.
TRawServer::THandler Answering(const std::string& Answer) {
  // The answer is captured by value because the handler keeps running after Answering has returned
  // and its argument is gone.
  return [Answer](TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!TRawServer::Send(fd, Answer)) return;
  };
}

// InternetConnect hands back the same handle on success, so a different result counts as failure
// and the session is closed here. The preset is set before the connect because it decides how many
// sockets the connect opens. A non-null result belongs to the caller, who ends it with CloseAll.
PInet Connected(uint16_t Port, TZNTimeOut Preset = zntMedium) {
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  SetInetTimeOut(s, Preset);
  if (InternetConnect(s, "127.0.0.1", Port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0) != s) {
    InternetCloseHandle(s);
    return nullptr;
  }
  return s;
}

// Unwinds a session from whatever depth a test left it at. StepConnect is 1 for a session without
// a connection, so the loop closes open requests and the connection, and the last call closes the
// session itself.
void CloseAll(PInet s) {
  while (s->StepConnect > 1) InternetCloseHandle(s);
  InternetCloseHandle(s);
}

// Leaves the request open, so the caller still has to close it. A false result does not mean that
// Status is 0: a 503 makes HttpQueryInfo fail and still fills in the code.
bool Request(PInet s, const char* Path, uint32_t& Status) {
  Status = 0;
  uint32_t length = 0;
  if (!HttpOpenRequest(s, "GET", Path, nullptr, nullptr, nullptr, 0, 0)) return false;
  if (!HttpSendRequest(s, nullptr, 0, nullptr, 0)) return false;
  return HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, Status, length);
}

TEST(InetConnect, ParallelSocketsEnterThePool) {
  TRawServer server(Answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  PInet s = Connected(server.Port());  // zntMedium: four at once
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(GetHostConnectCount(s), 4);
  // Pooled sockets do not count against the limit: four are open, yet 8 - 1 = 7 are still allowed.
  // Once t takes a second one, 8 - 2 = 6 remain.
  EXPECT_EQ(GetAllowedNumberConnections(s), 8 - 1);  // one of them is in use
  // A connect can complete in the kernel before the server's thread has accepted it, so the count
  // is polled.
  EXPECT_TRUE(inet_test::WaitUntil([&] { return server.Accepted() == 4; }));
  // A second session takes one of the free ones instead of connecting.
  PInet t = Connected(server.Port());
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->IsReused);
  EXPECT_EQ(GetAllowedNumberConnections(t), 8 - 2);
  CloseAll(t);
  CloseAll(s);
  // The pool outlives the sessions. This third one is connected to the same host so that its free
  // sockets can be closed before the server goes away.
  PInet u = Connected(server.Port());
  CloseAllFreeHostConnect(u);
  CloseAll(u);
}

TEST(InetConnect, RefusedPortFailsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  const inet_test::TClosedPort closed;
  EXPECT_EQ(InternetConnect(s, "127.0.0.1", closed.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0),
            nullptr);
  // A failed connect leaves the session open at its first step, so the handle is still the
  // caller's to close.
  EXPECT_EQ(s->StepConnect, 1);
  InternetCloseHandle(s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(InetConnect, CreateSocketTimesOut) {
  // A listener whose backlog is full and that never accepts: further connects get no answer.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port. getsockname below reads it back into a, which the
  // fillers and the timed connect then use.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  // The fillers are non-blocking, so their connects return at once even when no answer comes. They
  // have to stay open until the timed connect is over, or the queue might get room again.
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  winsock::sockaddr_in addr{};
  // a.sin_port is already in network byte order and is passed on as it is, while server.Port()
  // further down needs htons.
  ZNXInitSockAddrIn(AF_INET, a.sin_port, a.sin_addr.s_addr, addr);
  int32_t s = ZNOpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(s, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ZNCreateSocket(s, addr, 700));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound sits 50 ms under the 700 ms asked for to leave room for timer rounding. The
  // upper one shows that the wait ends by the given timeout and not by the system's much longer
  // one.
  EXPECT_GE(took, std::chrono::milliseconds(650));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  ZNXCloseSocket(s);
  for (int f : fillers) close(f);
  close(listener);

  // And one that answers.
  TRawServer server(Answering(""));
  ZNXInitSockAddrIn(AF_INET, htons(server.Port()), htonl(INADDR_LOOPBACK), addr);
  // A timeout of 0 has to connect as well, so it must not be taken as giving up at once.
  for (uint32_t timeout : {0u, 2000u}) {
    s = ZNOpenSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_TRUE(ZNCreateSocket(s, addr, timeout)) << timeout;
    ZNXCloseSocket(s);
  }
}

TEST(InetLookup, NamesAndDottedAddresses) {
  EXPECT_EQ(ZNUInet::LookupName("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(ZNUInet::LookupName("localhost"), htonl(0x7F000001));
  EXPECT_EQ(ZNLookupName("localhost"), htonl(0x7F000001));
  EXPECT_EQ(ZNLookupName("localhost"), htonl(0x7F000001));  // from the cache
  EXPECT_EQ(ZNUInet::LookupName(""), 0u);
  // The core's forwarders reach the client's routines.
  EXPECT_EQ(LookupName("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(GetLocalHostAddress(), ZNUInet::GetLocalHostAddress());
  winsock::timeval tv{};
  // 2500 ms split into 2 whole seconds and a rest of 500 ms, which is 500 * 1000 = 500000
  // microseconds.
  ZNSetTimeOut(2500, tv);
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 500000);
}

TEST(InetHost, BusyHostLowersItsLimitAndRecovers) {
  TRawServer server(Answering("HTTP/1.1 503 Service Unavailable\r\nX-Reason: too many connections\r\n"
                              "Content-Length: 0\r\n\r\n"));
  // Put in place before the connect, so that the host entry's times and the later Advance come
  // from the same clock.
  ManualClock clock;
  PInet s = Connected(server.Port());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(GetHostMaxConnectCount(s), 8);
  uint32_t status = 0;
  EXPECT_FALSE(Request(s, "/", status));
  EXPECT_EQ(status, 503u);
  EXPECT_TRUE(s->IsServiceUnavailable);
  // Repeated refusals take the limit from 8 to 2 and then to 1. The third one leaves it at 1, so a
  // busy host can still be asked.
  EXPECT_EQ(GetHostMaxConnectCount(s), 2);
  EXPECT_FALSE(Request(s, "/", status));
  EXPECT_EQ(GetHostMaxConnectCount(s), 1);
  EXPECT_FALSE(Request(s, "/", status));
  EXPECT_EQ(GetHostMaxConnectCount(s), 1);
  CloseAll(s);
  // Left alone for a sweep period, the host gets its limit back.
  clock.Advance(60000);
  // The sweep is called directly, so the test does not depend on a timer being run.
  FreeTimeOutSocketList();
  // This session does not connect. Filling in the origin host and port is enough for the limit to
  // be looked up, and no new connection touches the host entry.
  PInet t = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  t->OriginHost = "127.0.0.1";
  t->OriginPort = server.Port();
  EXPECT_EQ(GetHostMaxConnectCount(t), 8);
  InternetCloseHandle(t);
}

TEST(InetHost, PermanentRedirectIsKeptForTheOrigin) {
  TRawServer target(Answering("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget"));
  const std::string moved = "http://127.0.0.1:" + std::to_string(target.Port());
  TRawServer permanent(Answering("HTTP/1.1 301 Moved\r\nLocation: " + moved + "/new\r\nContent-Length: 0\r\n\r\n"));
  TRawServer temporary(Answering("HTTP/1.1 302 Found\r\nLocation: " + moved + "/tmp\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(Fetch(permanent.Port(), "/old").Body, "target");
  EXPECT_EQ(Fetch(permanent.Port(), "/other").Body, "target");  // straight to the new host
  EXPECT_EQ(permanent.Requests().size(), 1u);
  EXPECT_EQ(Fetch(temporary.Port(), "/a").Body, "target");
  EXPECT_EQ(Fetch(temporary.Port(), "/b").Body, "target");
  EXPECT_EQ(temporary.Requests().size(), 2u);  // a temporary redirect is asked again
  const std::vector<std::string> got = target.Requests();
  // The target sees /new, /other, /tmp and /tmp. The second shows that a remembered permanent
  // redirect swaps the host but keeps the path that was asked for, instead of going to /new again.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].rfind("GET /other ", 0), 0u);
}

TEST(InetHost, WaitsAreRaisedOnLaterSaves) {
  TRawServer server(Answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  s->WaitRecv = 200;
  ASSERT_EQ(InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  EXPECT_EQ(s->WaitRecv, 200);  // a new host entry takes it as it is
  uint32_t status = 0;
  ASSERT_TRUE(Request(s, "/", status));
  // The close is given a copy of the pointer, so s stays usable for the next request on the same
  // connection.
  PInet request = s;
  InternetCloseHandle(request);
  ASSERT_TRUE(HttpOpenRequest(s, "GET", "/", nullptr, nullptr, nullptr, 0, 0));
  // The wait has gone from 200 to 300 by the time the second request is opened, after the first
  // was answered and closed.
  EXPECT_EQ(s->WaitRecv, 300);
  CloseAll(s);
}

TEST(InetSession, RequestClosedBeforeItsAnswerIsNotPooled) {
  TRawServer server(Answering("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  PInet s = Connected(server.Port());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(HttpOpenRequest(s, "GET", "/", nullptr, nullptr, nullptr, 0, 0));
  ASSERT_TRUE(HttpSendRequest(s, nullptr, 0, nullptr, 0));
  // The connect opens several sockets, so the check is relative: exactly one must be gone after
  // the close. The unread answer would otherwise reach whoever took that socket next.
  const int before = GetHostConnectCount(s);
  PInet request = s;
  InternetCloseHandle(request);
  EXPECT_EQ(s->Socket, -1);
  EXPECT_TRUE(s->IsCloseSocket);
  EXPECT_EQ(GetHostConnectCount(s), before - 1);
  CloseAll(s);
}

TEST(InetSession, Options) {
  PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);
  // The length counts, not the terminator: 5 characters of "admin-extra" give "admin". The proxy
  // password below is the opposite case, where 4 bytes are passed but the text ends at the
  // embedded null, giving "pp".
  EXPECT_TRUE(InternetSetOption(s, INTERNET_OPTION_USERNAME, "admin-extra", 5));
  EXPECT_TRUE(InternetSetOption(s, INTERNET_OPTION_PASSWORD, "pw", 2));
  EXPECT_TRUE(InternetSetOption(s, INTERNET_OPTION_PROXY_USERNAME, "pu", 2));
  EXPECT_TRUE(InternetSetOption(s, INTERNET_OPTION_PROXY_PASSWORD, "pp\0x", 4));
  // An unknown option number and a null session are both refused by the return value.
  EXPECT_FALSE(InternetSetOption(s, 31, "x", 1));
  EXPECT_FALSE(InternetSetOption(nullptr, INTERNET_OPTION_USERNAME, "x", 1));
  EXPECT_EQ(s->AuthInfo.UserName, "admin");
  EXPECT_EQ(s->AuthInfo.Password, "pw");
  EXPECT_EQ(s->ProxyInfo.UserName, "pu");
  EXPECT_EQ(s->ProxyInfo.Password, "pp");
  EXPECT_FALSE(s->req.empty());  // rebuilt every time
  InternetCloseHandle(s);
}

TEST(InetSession, AbortEndsAWait) {
  std::atomic<bool> received{false};
  // The server reads the request but sends no answer, and holds the connection open. The client's
  // wait can then end early only through the abort.
  TRawServer server([&](TRawServer& srv, int fd) {
    if (srv.ReadRequest(fd).empty()) return;
    received = true;
    char c;
    while (!srv.Stopped() && recv(fd, &c, 1, 0) > 0) {
    }
  });
  PInet s = Connected(server.Port(), zntHuge);  // a 4000 ms receive window
  ASSERT_NE(s, nullptr);
  // The flag is raised once the request has reached the server, so the abort meets the wait for
  // the answer and not the sending.
  std::thread aborter([&] {
    inet_test::WaitUntil([&] { return received.load(); });
    s->Abort->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  uint32_t status = 0;
  EXPECT_FALSE(Request(s, "/", status));
  // Joined before the session is closed, because the thread writes through s.
  aborter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_FALSE(SendRequest(s, "x"));  // nothing more goes out
  CloseAll(s);
}

// (The system socket macros have the same values as the Winsock layer's constants.)

// A worker that hands a call to the main thread while the main thread waits for an answer: the
// client's waits service it, and the server answers once it ran.
class TSynchronizer : public vcl::TThread {
 public:
  // The thread is created suspended, so Execute cannot run before FFlag is bound. Nothing happens
  // until Start is called.
  explicit TSynchronizer(std::atomic<bool>& Flag) : vcl::TThread(true), FFlag(Flag) {}
  // The wait belongs in this destructor: Execute and FFlag are part of this class and must outlast
  // the running thread.
  ~TSynchronizer() override { WaitFor(); }

 protected:
  void Execute() override {
    // Synchronize blocks the worker until the main thread has run the lambda, so the flag can be
    // set only if the main thread services its queue.
    Synchronize([this] { FFlag = true; });
  }

 private:
  std::atomic<bool>& FFlag;
};

TEST(InetSession, MainThreadWaitsServiceSynchronize) {
  std::atomic<bool> ranOnMain{false};
  TRawServer server([&](TRawServer& srv, int fd) {
    if (srv.ReadRequest(fd).empty()) return;
    // This wait gives up after 3000 ms, inside the client's 4000 ms window. If the call is not
    // serviced, the answer still arrives and the check of ranOnMain is what fails.
    inet_test::WaitUntil([&] { return ranOnMain.load(); }, 3000);
    TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    char c;
    while (!srv.Stopped() && recv(fd, &c, 1, 0) > 0) {
    }
  });
  PInet s = Connected(server.Port(), zntHuge);
  ASSERT_NE(s, nullptr);
  TSynchronizer worker(ranOnMain);
  // Started after the connect, so that the main thread's next waits are those of the request.
  worker.Start();
  uint32_t status = 0;
  EXPECT_TRUE(Request(s, "/", status));
  EXPECT_EQ(status, 200u);
  EXPECT_TRUE(ranOnMain);
  CloseAll(s);
}

}  // namespace
