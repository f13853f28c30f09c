// Authentication against real peers: a strict Digest server (that curl --digest also satisfies)
// and tinyproxy asking for Basic credentials on CONNECT.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/InetClient.h"
#include "camera/InetPeers.h"
#include "camera/ZNUInet.h"

namespace {

using inet_test::Fetch;
using inet_test::TFetchOptions;

// The first Count "AUTH ..." lines the Digest server prints (fewer when it prints no more).
std::vector<std::string> AuthLines(inet_test::TPythonPeer& Peer, std::size_t Count) {
  std::vector<std::string> out;
  while (out.size() < Count) {
    const std::string l = Peer.Process().ReadLine(3000);
    if (l.empty()) break;
    if (l.rfind("AUTH ", 0) == 0) out.push_back(l);
  }
  return out;
}

struct TDigestCase {
  const char* Algorithm;
  const char* Qop;
  const char* ExpectedQop;  // as the server reports it
};

class DigestServer : public testing::TestWithParam<TDigestCase> {};

TEST_P(DigestServer, AcceptsCurlAndTheClient) {
  const TDigestCase c = GetParam();
  const std::string curl = inet_test::FindProgram("curl");
  ASSERT_FALSE(curl.empty()) << "curl is not installed (scripts/deps installs it)";
  const std::vector<std::string> args = {"--user", "Mufasa", "--password", "Circle Of Life", "--algorithm", c.Algorithm,
                                         "--qop", c.Qop};
  {
    // The server is right when curl gets through it (an instance of its own: a server keeps one
    // nonce, and every client counts its own uses of it).
    inet_test::TPythonPeer reference("digest_server.py", args);
    const std::string url = "http://127.0.0.1:" + std::to_string(reference.Port()) + "/dir/index.html";
    inet_test::TProcess curlRun(
        {curl, "-s", "--digest", "-u", "Mufasa:Circle Of Life", "-o", "/dev/null", "-w", "%{http_code}\n", url});
    EXPECT_EQ(curlRun.ReadLine(10000), "200");
    const std::vector<std::string> lines = AuthLines(reference, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.back().rfind("AUTH ok", 0), 0u) << lines.back();
  }
  inet_test::TPythonPeer peer("digest_server.py", args);

  TFetchOptions o;
  o.User = "Mufasa";
  o.Password = "Circle Of Life";
  const auto first = Fetch(peer.Port(), "/dir/index.html", o);
  EXPECT_TRUE(first.Queried);
  EXPECT_EQ(first.Status, 200u);
  EXPECT_EQ(first.Body, "ok");
  const auto second = Fetch(peer.Port(), "/dir/index.html", o);
  EXPECT_EQ(second.Status, 200u);
  const std::vector<std::string> lines = AuthLines(peer, 4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "AUTH none");  // nothing is sent before a challenge
  const std::string nc1 = std::string(c.ExpectedQop) == "-" ? "-" : "00000001";
  const std::string nc2 = std::string(c.ExpectedQop) == "-" ? "-" : "00000002";
  EXPECT_EQ(lines[1], "AUTH ok " + nc1 + " " + c.ExpectedQop + " " + c.Algorithm + " /dir/index.html");
  EXPECT_EQ(lines[2], "AUTH none");
  // The same nonce again: the count goes on from the host's state.
  EXPECT_EQ(lines[3], "AUTH ok " + nc2 + " " + c.ExpectedQop + " " + c.Algorithm + " /dir/index.html");
}

INSTANTIATE_TEST_SUITE_P(Algorithms, DigestServer,
                         testing::Values(TDigestCase{"MD5", "auth", "auth"}, TDigestCase{"MD5-sess", "auth", "auth"},
                                         TDigestCase{"MD5", "auth,auth-int", "auth"},
                                         TDigestCase{"MD5", "auth-int", "auth-int"},
                                         TDigestCase{"MD5", "none", "-"}));

TEST(DigestServerRefusal, WrongPasswordEndsAfterTheSecondChallenge) {
  inet_test::TPythonPeer peer("digest_server.py", {"--user", "u", "--password", "right"});
  TFetchOptions o;
  o.User = "u";
  o.Password = "wrong";
  const auto f = Fetch(peer.Port(), "/x", o);
  EXPECT_FALSE(f.Queried);
  EXPECT_EQ(f.Status, 401u);
  const std::vector<std::string> lines = AuthLines(peer, 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "AUTH none");
  EXPECT_EQ(lines[1], "AUTH fail response");
}

// tinyproxy asking for Basic credentials; the camera is a scripted server that records what
// reaches it.
class Tinyproxy : public testing::Test {
 protected:
  void SetUp() override {
    Proxy = std::make_unique<inet_test::TTinyproxy>("proxyuser", "proxy-pass");
    Port = Proxy->Port();
  }
  std::unique_ptr<inet_test::TTinyproxy> Proxy;
  uint16_t Port = 0;
};

TEST_F(Tinyproxy, ConnectCarriesTheProxyCredentials) {
  inet_test::TRawServer camera([](inet_test::TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!inet_test::TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ncamera")) return;
  });
  TFetchOptions o;
  o.Proxy = "127.0.0.1:" + std::to_string(Port);
  o.ProxyUser = "proxyuser";
  o.ProxyPassword = "proxy-pass";
  const auto f = Fetch(camera.Port(), "/snapshot.jpg", o);
  EXPECT_TRUE(f.Queried);
  EXPECT_EQ(f.Status, 200u);
  EXPECT_EQ(f.Body, "camera");
  // A second request goes through the same tunnel without another CONNECT.
  const auto g = Fetch(camera.Port(), "/again.jpg", o);
  EXPECT_EQ(g.Body, "camera");
  const std::vector<std::string> requests = camera.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const std::string& r : requests) {
    EXPECT_EQ(r.find("Proxy-Authorization"), std::string::npos) << r;
    EXPECT_EQ(r.find("CONNECT"), std::string::npos) << r;
  }
  EXPECT_EQ(requests[0].rfind("GET /snapshot.jpg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(camera.Port()) + "\r\n", 0), 0u);
  EXPECT_EQ(camera.Accepted(), 1);  // one tunnel carried both
}

TEST_F(Tinyproxy, WithoutCredentialsTheTunnelIsRefused) {
  inet_test::TRawServer camera([](inet_test::TRawServer& s, int fd) {
    while (!s.ReadRequest(fd).empty())
      if (!inet_test::TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")) return;
  });
  TFetchOptions o;
  o.Proxy = "127.0.0.1:" + std::to_string(Port);
  const auto f = Fetch(camera.Port(), "/", o);
  EXPECT_FALSE(f.Sent);
  EXPECT_EQ(f.TunnelStatus, 407u) << "the caller learns that the proxy wants credentials";
  EXPECT_TRUE(camera.Requests().empty());
  // tinyproxy refuses wrong credentials with 401: a refusal of the proxy credentials all the same.
  o.ProxyUser = "proxyuser";
  o.ProxyPassword = "wrong";
  const auto g = Fetch(camera.Port(), "/", o);
  EXPECT_FALSE(g.Sent);
  EXPECT_EQ(g.TunnelStatus, 407u);
  EXPECT_TRUE(camera.Requests().empty());
}

}  // namespace
