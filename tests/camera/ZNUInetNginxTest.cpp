// The client against real peers on loopback: nginx (keep-alive reuse and the sweep, Basic
// authentication, redirect chains, 404 and a dead upstream's 502) and python3's http.server
// (HTTP/1.0 with closed connections, a relative redirect).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/InetClient.h"
#include "camera/InetPeers.h"
#include "camera/ZNUInet.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

using inet_test::Fetch;
using inet_test::TFetchOptions;

// One access log line. Requests is the running number of the request on its connection, so 1 marks
// a fresh connection and a higher number a reused one.
struct TLogLine {
  std::string Connection;
  int Requests = 0;
  int Status = 0;
  std::string Request;
};

// The first three fields are split at spaces and the rest is taken whole, because a request line
// has spaces of its own. "7 2 200 GET /small HTTP/1.1" gives connection "7", request number 2,
// status 200 and "GET /small HTTP/1.1".
TLogLine ParseLog(const std::string& Line) {
  TLogLine l;
  std::istringstream in(Line);
  in >> l.Connection >> l.Requests >> l.Status;
  std::getline(in, l.Request);
  // getline starts right after the status, so the separating space is still at the front. The
  // prefix comparisons in the tests need it gone.
  if (!l.Request.empty() && l.Request[0] == ' ') l.Request.erase(0, 1);
  return l;
}

// One nginx serves the whole suite, so its log and the client's pooled connections carry over from
// test to test. Tests therefore look at log lines from Before onwards and compare connections with
// each other, not with fixed numbers.
class Nginx : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed start is kept as text, so that SetUp can fail the tests with the reason.
    try {
      Start();
    } catch (const std::exception& e) {
      StartError = e.what();
    }
  }
  static void Start() {
    // Comes before the server because its port is written into the configuration, as the upstream
    // of /dead.
    Dead = new inet_test::TClosedPort;
    const uint16_t dead = Dead->Port();
    Server = new inet_test::TNginx(
        "    root @DIR@/www;\n"
        "    location = /small { default_type text/plain; return 200 \"hello\"; }\n"
        "    location /basic/ { auth_basic \"cameras\"; auth_basic_user_file @DIR@/htpasswd; }\n"
        "    location = /r0 { return 302 /r1; }\n    location = /r1 { return 302 /r2; }\n"
        "    location = /r2 { return 302 /r3; }\n    location = /r3 { return 302 /r4; }\n"
        "    location = /r4 { return 302 /r5; }\n    location = /r5 { return 200 \"end\"; }\n"
        "    location = /f0 { return 302 /f1; }\n    location = /f1 { return 302 /f2; }\n"
        "    location = /f2 { return 302 /f3; }\n    location = /f3 { return 302 /f4; }\n"
        "    location = /f4 { return 200 \"four\"; }\n"
        "    location = /c0 { return 301 /c1; }\n    location = /c1 { return 302 /c2; }\n"
        "    location = /c2 { return 307 /c3; }\n    location = /c3 { return 200 \"chain end\"; }\n"
        "    location = /missing { return 404; }\n"
        "    location = /dead { proxy_pass http://127.0.0.1:" + std::to_string(dead) + "; }\n");
    // nginx looks up the served file and the password file when a request comes in, so both can be
    // written after it has started.
    std::filesystem::create_directories(Server->Folder().Path() + "/www/basic");
    Server->Folder().Write("www/basic/index.txt", "protected\n");
    // {PLAIN} marks an unhashed password in nginx's user file. The space in it is part of the
    // password and must survive the client's encoding.
    Server->Folder().Write("htpasswd", "viewer:{PLAIN}s3cret pass\n");
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
    delete Dead;
    Dead = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(Server, nullptr) << StartError;
    // Remembers where the shared log stands, so that lines of earlier tests are skipped.
    Before = Server->Log().size();
  }
  // The log lines written since the test began.
  std::vector<TLogLine> NewLog(std::size_t Count) {
    // nginx logs a request when it is finished, which can be after the client has its answer, so
    // the lines are waited for. The result may still hold another number than Count, which is why
    // the tests assert the size before indexing.
    const std::vector<std::string> all = Server->WaitLog(Before + Count);
    std::vector<TLogLine> out;
    for (std::size_t i = Before; i < all.size(); ++i) out.push_back(ParseLog(all[i]));
    return out;
  }
  static inet_test::TNginx* Server;
  static inet_test::TClosedPort* Dead;  // the upstream of /dead
  static std::string StartError;
  std::size_t Before = 0;
};

inet_test::TNginx* Nginx::Server = nullptr;
inet_test::TClosedPort* Nginx::Dead = nullptr;
std::string Nginx::StartError;

TEST_F(Nginx, ReusesTheConnectionWithinTenSeconds) {
  const auto a = Fetch(Server->Port(), "/small");
  ASSERT_EQ(a.Status, 200u);
  EXPECT_EQ(a.Body, "hello");
  const auto b = Fetch(Server->Port(), "/small");
  EXPECT_EQ(b.Body, "hello");
  const std::vector<TLogLine> log = NewLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].Connection, log[1].Connection);
  // Compared with the first line and not with 2, since the first request may itself have used a
  // connection left by an earlier test.
  EXPECT_EQ(log[1].Requests, log[0].Requests + 1);
}

TEST_F(Nginx, NewConnectionAfterTheSweep) {
  ManualClock clock;
  ASSERT_EQ(Fetch(Server->Port(), "/small").Status, 200u);
  // Makes sure that a pooled connection exists. Without it, the wait for 0 below would pass
  // without the sweep having done anything.
  ASSERT_GT(inet_test::EstablishedTo(Server->Port()), 0);
  // Idle past the limit: the sweep's timer (60 s) closes every pooled connection.
  clock.Advance(60000);
  // The sweep runs from a timer, so the main thread's events have to be pumped after the clock has
  // moved.
  ASSERT_TRUE(PumpUntil([&] { return inet_test::EstablishedTo(Server->Port()) == 0; }, 3000));
  ASSERT_EQ(Fetch(Server->Port(), "/small").Status, 200u);
  const std::vector<TLogLine> log = NewLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].Connection, log[1].Connection);
  EXPECT_EQ(log[1].Requests, 1);
}

TEST_F(Nginx, NoReuseAfterTenSecondsIdle) {
  ManualClock clock;
  ASSERT_EQ(Fetch(Server->Port(), "/small").Status, 200u);
  // Ten seconds is well short of the 60 s sweep, so the connection must be turned down when the
  // pool is asked for one. Exactly 10000 ms already counts as too old.
  clock.Advance(10000);
  ASSERT_EQ(Fetch(Server->Port(), "/small").Status, 200u);
  const std::vector<TLogLine> log = NewLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].Connection, log[1].Connection);
}

TEST_F(Nginx, BasicAuthenticationWithOneRetry) {
  TFetchOptions o;
  o.User = "viewer";
  o.Password = "s3cret pass";
  const auto f = Fetch(Server->Port(), "/basic/index.txt", o);
  EXPECT_TRUE(f.Queried);
  EXPECT_EQ(f.Status, 200u);
  EXPECT_EQ(f.Body, "protected\n");
  const std::vector<TLogLine> log = NewLog(2);
  ASSERT_EQ(log.size(), 2u);
  // The first request goes out without credentials, and the 401 makes the client repeat it with
  // them. One Fetch therefore leaves two log lines.
  EXPECT_EQ(log[0].Status, 401);
  EXPECT_EQ(log[1].Status, 200);
  EXPECT_EQ(log[0].Connection, log[1].Connection);  // the 401's body was read, the connection kept
}

TEST_F(Nginx, WrongPasswordIsTriedOnce) {
  TFetchOptions o;
  o.User = "viewer";
  o.Password = "wrong";
  const auto f = Fetch(Server->Port(), "/basic/index.txt", o);
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 401u);
  // The log has both answers and nothing after them.
  ASSERT_EQ(Fetch(Server->Port(), "/small").Status, 200u);
  const std::vector<TLogLine> log = NewLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].Status, 401);
  EXPECT_EQ(log[1].Status, 401);
  EXPECT_EQ(log[2].Request.rfind("GET /small ", 0), 0u);
}

TEST_F(Nginx, RedirectChains) {
  const auto three = Fetch(Server->Port(), "/c0");
  EXPECT_TRUE(three.Queried);
  EXPECT_EQ(three.Status, 200u);
  EXPECT_EQ(three.Body, "chain end");
  // The three hops use 301, 302 and 307, so each of these codes is followed within one chain.
  EXPECT_EQ(three.RedirectCount, 3);
  // Four redirects are followed, the fifth is refused.
  const auto four = Fetch(Server->Port(), "/f0");
  EXPECT_TRUE(four.Queried);
  EXPECT_EQ(four.Status, 200u);
  EXPECT_EQ(four.Body, "four");
  const auto five = Fetch(Server->Port(), "/r0");
  EXPECT_FALSE(five.Queried);
  // The caller gets the status of the redirect that was not followed, here the 302 from /r4.
  EXPECT_EQ(five.Status, 302u);
  // 4 requests for /c0 to /c3, 5 for /f0 to /f4 and 5 for /r0 to /r4 make 14. /r5 is missing
  // because the redirect to it is the fifth.
  const std::vector<TLogLine> log = NewLog(14);
  std::vector<std::string> requests;
  // The search starts at 4, behind "GET ", and finds the space after the path: "GET /c0 HTTP/1.1"
  // becomes "GET /c0".
  for (const TLogLine& l : log) requests.push_back(l.Request.substr(0, l.Request.find(' ', 4)));
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /c0", "GET /c1", "GET /c2", "GET /c3", "GET /f0", "GET /f1",
                                                "GET /f2", "GET /f3", "GET /f4", "GET /r0", "GET /r1", "GET /r2",
                                                "GET /r3", "GET /r4"}));
}

TEST_F(Nginx, NotFoundAndBadGateway) {
  const auto missing = Fetch(Server->Port(), "/missing");
  // Queried is true for a 404 and a 502, unlike for a refused 401. Callers have to look at Status
  // to tell an error page from a success.
  EXPECT_TRUE(missing.Queried);
  EXPECT_EQ(missing.Status, 404u);
  const auto dead = Fetch(Server->Port(), "/dead");
  EXPECT_TRUE(dead.Queried);
  EXPECT_EQ(dead.Status, 502u);  // an HTTP error, not a success
}

TEST_F(Nginx, HeadChecks) {
  EXPECT_TRUE(CheckConnect("", "http://127.0.0.1:" + std::to_string(Server->Port()) + "/small", "", "", zntShort, 0));
  EXPECT_TRUE(CheckHTTP_URL("", "http://127.0.0.1:" + std::to_string(Server->Port()) + "/small", "", "", zntShort, 0));
  // The same port and path pass over http just above, so the scheme alone makes this check fail. A
  // closed port and an empty address have to give false too.
  EXPECT_FALSE(CheckConnect("", "https://127.0.0.1:" + std::to_string(Server->Port()) + "/small", "", "", zntShort, 0));
  const inet_test::TClosedPort closed;
  EXPECT_FALSE(CheckConnect("", "http://127.0.0.1:" + std::to_string(closed.Port()) + "/", "", "", zntShort, 0));
  EXPECT_FALSE(CheckConnect("", "", "", "", zntShort, 0));
}

// python3's http.server answers HTTP/1.0 and closes every connection; directories redirect with
// a relative Location.
class PythonHttpServer : public testing::Test {
 protected:
  // The folder is filled before the server starts. StartListening passes the lambda a port to try
  // and leaves the one in use in Port.
  void SetUp() override {
    Folder.Write("index.txt", "root");
    std::filesystem::create_directory(Folder.Path() + "/dir");
    Folder.Write("dir/file.txt", "inside");
    Server = inet_test::StartListening(
        [&](uint16_t ServerPort) {
          // The -u switch turns off Python's output buffering, so that log lines can be read while
          // the server is still running.
          return std::make_unique<inet_test::TProcess>(
              std::vector<std::string>{inet_test::FindProgram("python3"), "-u", "-m", "http.server", "--bind",
                                       "127.0.0.1", "--directory", Folder.Path(), std::to_string(ServerPort)},
              true);
        },
        Port);
    ASSERT_NE(Server, nullptr) << "python3 -m http.server did not listen";
  }
  // Declared before Server, and so destroyed after it: the process object goes first, then the
  // folder that it serves.
  inet_test::TTempFolder Folder;
  uint16_t Port = 0;
  std::unique_ptr<inet_test::TProcess> Server;
};

TEST_F(PythonHttpServer, RelativeRedirectAndHttp10) {
  const auto f = Fetch(Port, "/dir");
  EXPECT_TRUE(f.Queried);
  EXPECT_EQ(f.Status, 200u);
  // /dir redirects to /dir/, which has no index.html, so the body is the generated listing that
  // names file.txt.
  EXPECT_NE(f.Body.find("file.txt"), std::string::npos);
  EXPECT_EQ(f.RedirectCount, 1);
  const auto g = Fetch(Port, "/dir/file.txt");
  EXPECT_EQ(g.Body, "inside");
  // The server's log: the redirect was followed as HTTP/1.0, as the server had answered.
  std::vector<std::string> requests;
  // The server puts the client address and a time before the quoted request. Cutting at the quote
  // leaves text that can be compared from its start.
  for (const std::string& line : Server->Lines(300))
    if (line.find("\"GET ") != std::string::npos) requests.push_back(line.substr(line.find("\"GET ")));
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].rfind("\"GET /dir HTTP/1.1\" 301", 0), 0u) << requests[0];
  EXPECT_EQ(requests[1].rfind("\"GET /dir/ HTTP/1.0\" 200", 0), 0u) << requests[1];
  // This is a separate Fetch and still goes out as HTTP/1.0, so the learned version is kept for
  // the host and not just for one redirect chain.
  EXPECT_EQ(requests[2].rfind("\"GET /dir/file.txt HTTP/1.0\" 200", 0), 0u) << requests[2];
}

}  // namespace
