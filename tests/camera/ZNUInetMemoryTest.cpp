// The client through a memory transport: the same reading loop as over a socket (head and body
// framing over pieces of any size, keep-alive, redirects on a new connection, RTSP answers), the
// request bytes as sent, and camera requests driven from memory through the process-wide
// transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUInet.h"
#include "support/MemoryTransport.h"

namespace {

using inet_memory::TMemoryTransport;

// GET Path on a session through T: the status and the body, read in reads of at most Read bytes.
struct TResult {
  bool Ok = false;
  uint32_t Status = 0;
  std::string Body;
  bool Ended = false;
};

TResult Get(PInet s, const char* Path, uint32_t Read) {
  TResult r;
  if (!HttpOpenRequest(s, "GET", Path, nullptr, nullptr, nullptr, 0, 0) || !HttpSendRequest(s, nullptr, 0, nullptr, 0))
    return r;
  uint32_t length = 0;
  r.Ok = HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, r.Status, length);
  PInet request = s;
  if (!r.Ok) {
    InternetCloseHandle(request);
    return r;
  }
  std::vector<char> buf(Read);
  for (;;) {
    uint32_t n = 0;
    if (!InternetReadFile(s, buf.data(), Read, n)) break;
    if (n == 0) {
      r.Ended = true;
      break;
    }
    r.Body.append(buf.data(), n);
  }
  InternetCloseHandle(request);
  return r;
}

TEST(InetMemory, FramingOverPiecesOfEverySize) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5;x=y\r\nhello\r\n1\r\n \r\n5\r\nworld\r\n0\r\nT: 1\r\n\r\n";
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody";
  for (size_t piece : {1, 2, 3, 7, 0}) {
    for (uint32_t read : {1u, 3u, 4096u}) {
      // Answers framed by their chunks, their length and the peer's close, one connection each.
      TMemoryTransport t({chunked, sized, "HTTP/1.0 200 OK\r\n\r\nto the close"}, piece);
      PInet s = InternetOpen("mem", 0, nullptr, nullptr, 0);
      s->Transport = &t;
      ASSERT_EQ(InternetConnect(s, "cam", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
      const TResult a = Get(s, "/a", read);
      EXPECT_TRUE(a.Ok && a.Ended) << piece << " " << read;
      EXPECT_EQ(a.Body, "hello world") << piece << " " << read;
      const TResult b = Get(s, "/b", read);
      EXPECT_TRUE(b.Ended) << piece << " " << read;
      EXPECT_EQ(b.Body, "body") << piece << " " << read;
      const TResult c = Get(s, "/c", read);
      EXPECT_TRUE(c.Ended) << piece << " " << read;
      EXPECT_EQ(c.Body, "to the close") << piece << " " << read;
      EXPECT_EQ(t.Connects(), 3);
      PInet h = s;
      for (int i = 0; i < 2; ++i) InternetCloseHandle(h);
      const std::string sent = t.Sent();
      EXPECT_EQ(sent.find("GET /a HTTP/1."), 0u) << sent;  // the version the host entry learned
      EXPECT_NE(sent.find("GET /c HTTP/1.1\r\nHost: cam\r\n"), std::string::npos);
    }
  }
}

TEST(InetMemory, RedirectFollowedOnANewConnection) {
  TMemoryTransport t({"HTTP/1.1 302 Found\r\nLocation: http://other:81/x?y\r\nContent-Length: 0\r\n\r\n",
                      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"});
  PInet s = InternetOpen("mem", 0, nullptr, nullptr, 0);
  s->Transport = &t;
  ASSERT_EQ(InternetConnect(s, "cam", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), s);
  const TResult r = Get(s, "/first", 64);
  EXPECT_EQ(r.Status, 200u);
  EXPECT_EQ(r.Body, "ok");
  EXPECT_EQ(t.Connects(), 2);
  EXPECT_NE(t.Sent().find("GET /x?y HTTP/1.1\r\nHost: other:81\r\n"), std::string::npos);
  PInet h = s;
  for (int i = 0; i < 2; ++i) InternetCloseHandle(h);
}

TEST(InetMemory, RtspSessionDescriptionAndSetup) {
  const std::string sdp = "v=0\r\nm=video 0 RTP/AVP 26\r\na=control:track1\r\nm=audio 0 RTP/AVP 0\r\na=control:track2\r\n";
  TMemoryTransport t({"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
                      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://cam/live/\r\nContent-Length: " +
                          std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
                      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 77;timeout=60\r\n"
                      "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6001\r\n\r\n"},
                     5);
  t.SetAnswerPerRequest(true);
  PInet s = InternetOpen("mem", 0, nullptr, nullptr, 0);
  s->Transport = &t;
  ASSERT_EQ(RtspInternetConnect(s, "cam", 554, "/live", nullptr, nullptr), s);
  EXPECT_TRUE(SendRTSPCmd(s, "OPTIONS"));
  ASSERT_TRUE(SendRTSPCmd(s, "DESCRIBE"));
  ASSERT_EQ(s->ChannelCount, 2);
  EXPECT_EQ(s->ChannelRTSP[1].Control, "track2");
  s->CurChannel = 0;
  ASSERT_TRUE(SendRTSPCmd(s, "SETUP"));
  EXPECT_EQ(s->SessionNum, "77;timeout=60");
  EXPECT_EQ(s->ChannelRTSP[0].Transport, "RTP/AVP");
  EXPECT_EQ(s->ChannelRTSP[0].ServerPort, 6000);
  EXPECT_NE(t.Sent().find("SETUP rtsp://cam/live/track1 RTSP/1.0\r\nCSeq: 3\r\n"), std::string::npos);
  PInet h = s;
  for (int i = 0; i < 2; ++i) InternetCloseHandle(h);
}

// The process-wide transport: a camera's request is answered from memory, and a transport that
// has no connection left fails the request as a refused connect does.
TEST(InetMemory, CameraRequestsThroughTheProcessWideTransport) {
  TMemoryTransport t({"HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nvar a='1';\r\n"});
  glZNInetTransport.store(&t);
  camtest::TFakeCamera cam;
  cam.Set(&camtest::TFakeCamera::TState::Host, std::string("cam"));
  cam.Set(&camtest::TFakeCamera::TState::Port, uint16_t(80));
  EXPECT_EQ(cam.ExecuteStr("http://cam/get.cgi"), "var a='1';\r\n");
  EXPECT_EQ(cam.ExecuteStr("http://cam/get.cgi"), "");
  glZNInetTransport.store(nullptr);
  EXPECT_EQ(t.Sent().find("GET /get.cgi HTTP/1.1\r\n"), 0u);
}

}  // namespace
