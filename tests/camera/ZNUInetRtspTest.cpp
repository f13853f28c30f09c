// RTSP session control and the RTSP probe against a scripted RTSP server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The client's header goes before the peers' (which bring the system's socket macros).
#include "camera/ZNUInet.h"
// (keep)
#include "camera/InetPeers.h"
#include "core/PythonPeer.h"

namespace {

// The requests the server reported, as "METHOD|uri|cseq|session|transport|accept|range|agent|names".
std::vector<std::string> Requests(inet_test::TPythonPeer& Peer, std::size_t Count) {
  std::string json;
  std::size_t n = 0;
  while (n < Count) {
    const std::string l = Peer.Process().ReadLine(3000);
    if (l.empty()) break;
    if (l.rfind("REQ ", 0) != 0) continue;
    json += l.substr(4) + "\n";
    ++n;
  }
  const std::string flat = zentrio_test::RunPython(R"PY(
import sys, json
for line in sys.stdin:
    r = json.loads(line)
    print("|".join(str(r[k]) if r[k] is not None else "" for k in
                   ("method", "uri", "cseq", "session", "transport", "accept", "range", "agent")) + "|" + ",".join(r["names"]))
)PY",
                                                   json);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < flat.size()) {
    std::size_t nl = flat.find('\n', pos);
    if (nl == std::string::npos) nl = flat.size();
    out.push_back(flat.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

TEST(RtspSession, ControlSequence) {
  inet_test::TPythonPeer peer("rtsp_server.py");
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  PInet s = InternetOpen("cam-agent", 0, nullptr, nullptr, 0);
  ASSERT_NE(s, nullptr);
  SetInetTimeOut(s, zntShort);
  ASSERT_EQ(RtspInternetConnect(s, "127.0.0.1", peer.Port(), "/live", "admin", "pa:ss@word"), s);
  EXPECT_EQ(s->URL, base);
  EXPECT_TRUE(SendRTSPCmd(s, "OPTIONS"));
  EXPECT_TRUE(SendRTSPCmd(s, "DESCRIBE"));
  ASSERT_EQ(s->ChannelCount, 2);
  EXPECT_EQ(s->ChannelRTSP[0].TypeMedia, "video");
  EXPECT_EQ(s->ChannelRTSP[1].TypeMedia, "audio");
  s->CurChannel = 0;
  s->ChannelRTSP[0].ClientPort = 5000;
  EXPECT_TRUE(SendRTSPCmd(s, "SETUP"));
  EXPECT_EQ(s->ChannelRTSP[0].ServerPort, 6970);
  EXPECT_EQ(s->ChannelRTSP[0].Transport, "RTP/AVP");
  s->CurChannel = 1;
  s->ChannelRTSP[1].ClientPort = 5002;
  EXPECT_TRUE(SendRTSPCmd(s, "SETUP"));
  EXPECT_EQ(s->SessionNum, "4F3A9B21;timeout=60");
  EXPECT_TRUE(SendRTSPCmd(s, "PLAY"));
  EXPECT_EQ(s->SessionNum, "4F3A9B21");
  EXPECT_TRUE(SendRTSPCmd(s, "TEARDOWN"));
  InternetCloseHandle(s);
  InternetCloseHandle(s);

  const std::vector<std::string> got = Requests(peer, 6);
  const std::vector<std::string> expected = {
      "OPTIONS|" + base + "|1|||||cam-agent|CSeq,User-Agent",
      "DESCRIBE|" + base + "|2|||application/sdp||cam-agent|CSeq,Accept,User-Agent",
      "SETUP|" + base + "/track1|3||RTP/AVP;unicast;client_port=5000-5001|||cam-agent|CSeq,Transport,User-Agent",
      "SETUP|" + base + "/track2|4||RTP/AVP;unicast;client_port=5002-5003|||cam-agent|CSeq,Transport,User-Agent",
      "PLAY|" + base + "/|5|4F3A9B21;timeout=60|||npt=0.000-|cam-agent|CSeq,Session,Range,User-Agent",
      "TEARDOWN|" + base + "/|6|4F3A9B21|||npt=0.000-|cam-agent|CSeq,Session,Range,User-Agent",
  };
  EXPECT_EQ(got, expected);
  for (const std::string& r : got) {
    EXPECT_EQ(r.find("admin"), std::string::npos) << r;
    EXPECT_EQ(r.find("word"), std::string::npos) << r;
  }
}

TEST(RtspProbe, UnauthorizedCountsAsAnAnswer) {
  inet_test::TPythonPeer peer("rtsp_server.py", {"--unauthorized"});
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/stream1";
  EXPECT_TRUE(CheckRTSP_URL("", url, "admin", "secret", zntShort, 0));
  // The challenge is answered once with the credentials; refused again, the probe goes on to
  // DESCRIBE, which carries them from the start.
  const std::vector<std::string> got = Requests(peer, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].rfind("OPTIONS|" + url + "|1|", 0), 0u) << got[0];
  EXPECT_EQ(got[0].find("Authorization"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("OPTIONS|" + url + "|2|", 0), 0u) << got[1];
  EXPECT_NE(got[1].find(",Authorization"), std::string::npos) << got[1];
  EXPECT_EQ(got[2].rfind("DESCRIBE|" + url + "|3|", 0), 0u) << got[2];
  EXPECT_NE(got[2].find(",Authorization"), std::string::npos) << got[2];
  // Credentials in the URL stay out of the request URIs too.
  const std::string withUser = "rtsp://admin:secret@127.0.0.1:" + std::to_string(peer.Port()) + "/stream1";
  EXPECT_TRUE(CheckRTSP_URL("", withUser, "admin", "secret", zntShort, 0));
  for (const std::string& r : Requests(peer, 3)) EXPECT_EQ(r.find("secret"), std::string::npos) << r;
}

TEST(RtspProbe, FailsWithoutAServerOrWithAnotherScheme) {
  const inet_test::TClosedPort closed;
  const uint16_t port = closed.Port();
  EXPECT_FALSE(CheckRTSP_URL("", "rtsp://127.0.0.1:" + std::to_string(port) + "/x", "", "", zntShort, 0));
  EXPECT_FALSE(CheckRTSP_URL("", "http://127.0.0.1:" + std::to_string(port) + "/x", "", "", zntShort, 0));
  EXPECT_FALSE(CheckRTSP_URL("", "", "", "", zntShort, 0));
}

}  // namespace
