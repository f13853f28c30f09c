// The client's parsers of peer input, without a network: heads, status lines, header values,
// Location references, chunked bodies and authentication challenges; the time-out presets; and
// the request heads built from a session's state.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "camera/ZNUInet.h"
#include "camera/ZNUInetTypes.h"
#include "core/PythonPeer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// De-chunks Body delivered in pieces cut at the given offsets; returns the data and whether the
// decoder finished (Done) or failed.
struct TDechunked {
  std::string Data;
  bool Done = false;
  bool Failed = false;
  uint32_t Excess = 0;
};

TDechunked Dechunk(const std::string& Body, const std::vector<std::size_t>& Cuts) {
  TZNXChunkDecoder d;
  TDechunked out;
  std::size_t from = 0;
  std::vector<std::size_t> ends = Cuts;
  ends.push_back(Body.size());
  for (std::size_t end : ends) {
    if (end < from) continue;
    std::vector<uint8_t> piece(Body.begin() + static_cast<std::ptrdiff_t>(from), Body.begin() + static_cast<std::ptrdiff_t>(end));
    uint32_t excess = 0;
    const uint32_t n = d.Decode(piece.data(), static_cast<uint32_t>(piece.size()), excess);
    out.Data.append(reinterpret_cast<const char*>(piece.data()), n);
    out.Excess += excess;
    from = end;
  }
  out.Done = d.Done();
  out.Failed = d.Failed();
  return out;
}

TEST(ChunkDecoder, TableOfBodies) {
  struct TCase {
    std::string Body, Data;
    bool Done, Failed;
  };
  const std::vector<TCase> cases = {
      {"4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n", "abcdefg", true, false},
      {"4;name=value\r\nabcd\r\n0\r\n\r\n", "abcd", true, false},           // an extension
      {"4 ;x\r\nabcd\r\n0;last\r\n\r\n", "abcd", true, false},            // blanks before it
      {"A\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n", "0123456789", true, false},
      {"4\nabcd\n0\n\n", "abcd", true, false},                          // bare line feeds
      {"004\r\nabcd\r\n0\r\n\r\n", "abcd", true, false},                // leading zeros
      {"4\r\nabcd\r\n", "abcd", false, false},                          // not ended yet
      {"4\r\nabcdX\r\n0\r\n\r\n", "abcd", false, true},                 // data longer than its size
      {"zz\r\nabcd\r\n", "", false, true},                              // not a size
      {"\r\n4\r\nabcd\r\n", "", false, true},                           // an empty size line
      {"11111111111111111\r\n", "", false, true},                       // 17 significant digits
      {"0000000000000000000004\r\nabcd\r\n0\r\n\r\n", "abcd", true, false},
  };
  for (const TCase& c : cases) {
    const TDechunked r = Dechunk(c.Body, {});
    EXPECT_EQ(r.Data, c.Data) << c.Body;
    EXPECT_EQ(r.Done, c.Done) << c.Body;
    EXPECT_EQ(r.Failed, c.Failed) << c.Body;
  }
}

TEST(ChunkDecoder, SplitAtEveryOffsetGivesTheSameBytes) {
  const std::string body = "4;ext=\"a b\"\r\nabcd\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n3\r\nefg\r\n0\r\nT: v\r\n\r\n";
  const std::string data = "abcdabcdefghijklmnopqrstuvwxyzefg";
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    const TDechunked r = Dechunk(body, {cut});
    EXPECT_EQ(r.Data, data) << cut;
    EXPECT_TRUE(r.Done) << cut;
  }
  for (std::size_t a = 0; a <= body.size(); a += 3)
    for (std::size_t b = a; b <= body.size(); b += 5) EXPECT_EQ(Dechunk(body, {a, b}).Data, data) << a << " " << b;
}

TEST(ChunkDecoder, BytesAfterTheEndAreCountedNotDelivered) {
  const TDechunked r = Dechunk("3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200", {});
  EXPECT_TRUE(r.Done);
  EXPECT_EQ(r.Data, "abc");
  EXPECT_EQ(r.Excess, 12u);
}

TEST(ChunkDecoder, HugeSizeIsStreamedWithoutAllocating) {
  TZNXChunkDecoder d;
  std::vector<uint8_t> head = Bytes("FFFFFFFFFFFFFFFF\r\n");
  uint32_t excess = 0;
  EXPECT_EQ(d.Decode(head.data(), static_cast<uint32_t>(head.size()), excess), 0u);
  EXPECT_EQ(d.RemainingChunkSize, 0xFFFFFFFFFFFFFFFFull);
  std::vector<uint8_t> block(65536, 'x');
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d.Decode(block.data(), static_cast<uint32_t>(block.size()), excess), 65536u);
  EXPECT_EQ(d.RemainingChunkSize, 0xFFFFFFFFFFFFFFFFull - 16 * 65536);
}

TEST(ChunkDecoder, EndlessExtensionAndTrailerFail) {
  EXPECT_TRUE(Dechunk("4;" + std::string(5000, 'x') + "\r\n", {}).Failed);
  EXPECT_TRUE(Dechunk("0\r\n" + std::string(9000, 'x'), {}).Failed);
}

// The same random bodies, cut at random places, against Python's own de-chunking
// (http.client reading a chunked response).
TEST(ChunkDecoder, AgreesWithPython) {
  std::mt19937 rng(12345);
  std::string all;
  std::vector<std::string> bodies;
  for (int k = 0; k < 40; ++k) {
    std::string body;
    const int chunks = static_cast<int>(rng() % 6);
    for (int c = 0; c < chunks; ++c) {
      const std::size_t size = 1 + rng() % 300;
      std::string data;
      for (std::size_t i = 0; i < size; ++i) data += static_cast<char>(rng() % 256);
      char hex[32];
      snprintf(hex, sizeof hex, (rng() % 2) ? "%zx" : "%zX", size);
      body += hex;
      if (rng() % 3 == 0) body += ";name=val";
      body += "\r\n" + data + "\r\n";
    }
    body += "0\r\n";
    if (rng() % 2) body += "Trailer-A: x\r\n";
    body += "\r\n";
    bodies.push_back(body);
    all += std::to_string(body.size()) + "\n" + body;
  }
  const std::string script = R"PY(
import sys, io, http.client
data = sys.stdin.buffer.read()
pos = 0
out = []
while pos < len(data):
    nl = data.index(b"\n", pos)
    n = int(data[pos:nl]); body = data[nl + 1:nl + 1 + n]; pos = nl + 1 + n
    class Sock:
        def makefile(self, *a, **k):
            return io.BytesIO(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
    r = http.client.HTTPResponse(Sock()); r.begin()
    out.append(r.read().hex())
print("\n".join(out))
)PY";
  const std::string expected = zentrio_test::RunPython(script, all);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < expected.size()) {
    std::size_t nl = expected.find('\n', pos);
    if (nl == std::string::npos) nl = expected.size();
    lines.push_back(expected.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), bodies.size());
  for (std::size_t k = 0; k < bodies.size(); ++k) {
    std::vector<std::size_t> cuts;
    for (int c = 0; c < 4; ++c) cuts.push_back(rng() % (bodies[k].size() + 1));
    std::sort(cuts.begin(), cuts.end());
    const TDechunked r = Dechunk(bodies[k], cuts);
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : r.Data) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    EXPECT_EQ(hex, lines[k]) << k;
    EXPECT_TRUE(r.Done) << k;
  }
}

TEST(HeadScan, FindsTheEmptyLine) {
  struct TCase {
    std::string Data;
    TZNXHeadScan Scan;
    std::size_t Skip, Length;
  };
  const std::vector<TCase> cases = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", znhsComplete, 0, 25},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", znhsComplete, 0, 22},
      {"HTTP/1.1 200 OK\r\nA: b\n\r\nx", znhsComplete, 0, 24},
      {"\r\n\r\nHTTP/1.1 204 No\r\n\r\n", znhsComplete, 4, 19},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", znhsNeedMore, 0, 0},
      {"", znhsNeedMore, 0, 0},
  };
  for (const TCase& c : cases) {
    std::size_t skip = 99, length = 99;
    const std::vector<uint8_t> data = Bytes(c.Data);
    EXPECT_EQ(ZNXScanHead(data.data(), data.size(), skip, length), c.Scan) << c.Data;
    if (c.Scan == znhsComplete) {
      EXPECT_EQ(skip, c.Skip) << c.Data;
      EXPECT_EQ(length, c.Length) << c.Data;
    }
  }
  const std::vector<uint8_t> endless = Bytes("HTTP/1.1 200 OK\r\nX: " + std::string(9000, 'a'));
  std::size_t skip = 0, length = 0;
  EXPECT_EQ(ZNXScanHead(endless.data(), endless.size(), skip, length), znhsTooLong);
  // A head that ends just inside the limit is still whole.
  std::string edge = "HTTP/1.1 200 OK\r\nX: ";
  edge += std::string(ZNXMaxHeadSize - edge.size() - 4, 'a') + "\r\n\r\n";
  ASSERT_EQ(edge.size(), ZNXMaxHeadSize);
  const std::vector<uint8_t> edgeData = Bytes(edge + "more");
  EXPECT_EQ(ZNXScanHead(edgeData.data(), edgeData.size(), skip, length), znhsComplete);
  EXPECT_EQ(length, ZNXMaxHeadSize);
}

TEST(StatusLine, VersionAndCode) {
  struct TCase {
    std::string Head;
    bool Ok;
    std::string Version;
    int32_t Code;
  };
  const std::vector<TCase> cases = {
      {"HTTP/1.1 200 OK\r\n", true, "HTTP/1.1", 200},
      {"HTTP/1.0 404\r\n", true, "HTTP/1.0", 404},
      {"RTSP/1.0 401 Unauthorized\r\n", true, "RTSP/1.0", 401},
      {"HTTP/1.1 502 Bad Gateway", true, "HTTP/1.1", 502},
      {"HTTP/1.1 20 OK\r\n", false, "", 0},
      {"HTTP/1.1 2000 OK\r\n", false, "", 0},
      {"ICY 200 OK\r\n", false, "", 0},
      {"X: HTTP/1.1 200 OK\r\n", false, "", 0},  // the code comes from the status line only
      {"", false, "", 0},
  };
  for (const TCase& c : cases) {
    std::string version = "x";
    int32_t code = -1;
    EXPECT_EQ(ZNXParseStatusLine(c.Head, version, code), c.Ok) << c.Head;
    EXPECT_EQ(version, c.Version) << c.Head;
    EXPECT_EQ(code, c.Code) << c.Head;
  }
}

TEST(HeaderValues, NamesAtLineStartWithoutCase) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nX-Note: content-length: 5\r\ncontent-LENGTH :  42 \r\nSet-Cookie: a\r\n"
      "Set-Cookie: b\r\nConnection: Keep-Alive, Upgrade\r\n\r\nContent-Type: body/text\r\n";
  std::string v;
  EXPECT_TRUE(ZNXHeaderValue(head, "Content-Length", v));
  EXPECT_EQ(v, "42");
  EXPECT_FALSE(ZNXHeaderValue(head, "Content-Type", v));  // only in the body
  EXPECT_EQ(v, "");
  EXPECT_FALSE(ZNXHeaderValue(head, "Length", v));
  EXPECT_EQ(ZNXHeaderValues(head, "set-cookie"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(ZNXHeaderHasToken("Keep-Alive, Upgrade", "upgrade"));
  EXPECT_TRUE(ZNXHeaderHasToken("close", "CLOSE"));
  EXPECT_FALSE(ZNXHeaderHasToken("closed", "close"));
}

TEST(Location, ResolvedAgainstTheRequest) {
  struct TCase {
    std::string Location, Path;
    bool Ok;
    std::string Host, NewPath;
    uint16_t Port;
  };
  const std::vector<TCase> cases = {
      {"http://other:8080/a/b?x=1", "/dir/page", true, "other", "/a/b?x=1", 8080},
      {"HTTP://other", "/p", true, "other", "/", 80},
      {"http://u:p@other/x", "/p", true, "other", "/x", 80},
      {"//other:81/y", "/p", true, "other", "/y", 81},
      {"/dir/", "/dir", true, "cam", "/dir/", 8000},
      {"next.html", "/dir/page.html?q", true, "cam", "/dir/next.html", 8000},
      {"../up/./x", "/a/b/c", true, "cam", "/a/up/x", 8000},
      {"../../../x", "/a", true, "cam", "/x", 8000},
      {"?page=2", "/list?page=1", true, "cam", "/list?page=2", 8000},
      {"https://other/secure", "/p", false, "", "", 0},
      {"rtsp://other/x", "/p", false, "", "", 0},
      {"", "/p", false, "", "", 0},
      {"/a b", "/p", false, "", "", 0},
      {"http://other:99999/", "/p", false, "", "", 0},
  };
  for (const TCase& c : cases) {
    std::string host, path;
    uint16_t port = 0;
    EXPECT_EQ(ZNXResolveLocation(c.Location, "cam", 8000, c.Path, host, path, port), c.Ok) << c.Location;
    if (!c.Ok) continue;
    EXPECT_EQ(host, c.Host) << c.Location;
    EXPECT_EQ(path, c.NewPath) << c.Location;
    EXPECT_EQ(port, c.Port) << c.Location;
  }
}

TEST(Challenges, ParsedWithQuotedStrings) {
  const std::string head =
      "HTTP/1.1 401 Unauthorized\r\n"
      "WWW-Authenticate: Digest realm=\"cams, inc\", nonce=\"abc\", algorithm=SHA-256, qop=\"auth,auth-int\"\r\n"
      "WWW-Authenticate: Digest realm=\"cams, inc\", nonce=\"def\", opaque=\"o\\\"q\", qop=\"auth-int, auth\", "
      "Basic realm=\"basic one\"\r\n\r\n";
  const std::vector<TZNXChallenge> all = ZNXParseChallenges(head, "WWW-Authenticate");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Scheme, "Digest");
  EXPECT_EQ(all[0].Param("REALM"), "cams, inc");
  EXPECT_EQ(all[0].Param("algorithm"), "SHA-256");
  EXPECT_EQ(all[1].Param("opaque"), "o\"q");
  EXPECT_EQ(all[2].Scheme, "Basic");
  EXPECT_EQ(all[2].Param("realm"), "basic one");
  // An MD5 challenge is chosen over one that is not.
  const TZNXChallenge* d = ZNXChooseDigestChallenge(all);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Param("nonce"), "def");
  EXPECT_EQ(ZNXChooseQop(all[0].Param("qop")), "auth");
  EXPECT_EQ(ZNXChooseQop(all[1].Param("qop")), "auth-int");  // the first of the list
  EXPECT_EQ(ZNXChooseQop(""), "");
  EXPECT_EQ(ZNXChooseQop("other"), "");
  // Garbage never hangs or crashes the parser.
  for (const std::string v : {"Digest", ",,,", "Digest ==,=\"", "Basic abc==, Digest nonce=1", "\"\"\""})
    ZNXParseChallenges("HTTP/1.1 401 x\r\nWWW-Authenticate: " + v + "\r\n\r\n", "WWW-Authenticate");
}

TEST(Digest, RFC2617Example) {
  TZNXDigestInput in;
  in.UserName = "Mufasa";
  in.Password = "Circle Of Life";
  in.Realm = "testrealm@host.com";
  in.Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  in.Opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  in.Qop = "auth";
  in.Method = "GET";
  in.Uri = "/dir/index.html";
  in.Cnonce = "0a4f113b";
  in.Nc = 1;
  EXPECT_EQ(ZNXDigestResponse(in), "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(ZNXDigestCredentials(in),
            "username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", algorithm=MD5, response=\"6629fae49393a05397450978507c4ef1\", qop=auth, "
            "nc=00000001, cnonce=\"0a4f113b\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // Without a qop (RFC 2069 form) neither nc nor cnonce are sent.
  in.Qop.clear();
  in.Opaque.clear();
  EXPECT_EQ(ZNXDigestResponse(in), ZNXMD5Hex(ZNXMD5Hex("Mufasa:testrealm@host.com:Circle Of Life") +
                                             ":dcd98b7102dd2f0e8b11d0f600bfb0c093:" + ZNXMD5Hex("GET:/dir/index.html")));
  EXPECT_EQ(ZNXDigestCredentials(in).find("nc="), std::string::npos);
  EXPECT_EQ(ZNXDigestCredentials(in).find("cnonce="), std::string::npos);
  // A line break in a value refuses the answer.
  in.UserName = "a\r\nX: y";
  EXPECT_EQ(ZNXDigestCredentials(in), "");
}

TEST(Digest, SessionAlgorithmAndIntegrity) {
  TZNXDigestInput in;
  in.UserName = "u";
  in.Password = "p";
  in.Realm = "r";
  in.Nonce = "n";
  in.Method = "GET";
  in.Uri = "/x";
  in.Cnonce = "c";
  in.Nc = 11;
  in.Qop = "auth-int";
  in.Algorithm = "MD5-sess";
  const std::string ha1 = ZNXMD5Hex(ZNXMD5Hex("u:r:p") + ":n:c");
  const std::string ha2 = ZNXMD5Hex("GET:/x:" + ZNXMD5Hex(""));
  EXPECT_EQ(ZNXDigestResponse(in), ZNXMD5Hex(ha1 + ":n:0000000b:c:auth-int:" + ha2));
  EXPECT_NE(ZNXDigestCredentials(in).find("algorithm=MD5-sess, "), std::string::npos);
  EXPECT_NE(ZNXDigestCredentials(in).find("nc=0000000b"), std::string::npos);
  const std::string r = ZNXRandomHex();
  EXPECT_EQ(r.size(), 32u);
  EXPECT_EQ(r.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(r, ZNXRandomHex());
}

// A session record that is never connected: its heads are built from the state a test sets.
class OfflineSession : public testing::Test {
 protected:
  void SetUp() override {
    Inet = InternetOpen("", 0, nullptr, nullptr, 0);
    ASSERT_NE(Inet, nullptr);
    Inet->ReceiverHost = Inet->OriginHost = "Offline-" + std::to_string(reinterpret_cast<uintptr_t>(this));
    Inet->ReceiverPort = Inet->OriginPort = 80;
  }
  void TearDown() override {
    if (Inet) InternetCloseHandle(Inet);
  }
  PInet Inet = nullptr;
};

TEST_F(OfflineSession, PresetsFillTheTunables) {
  struct TRow {
    TZNTimeOut Preset;
    int32_t Values[9];
  };
  const TRow rows[] = {
      {zntShort, {6, 2, 1, 2000, 2, 500, 500, 50, 4}},
      {zntMedium, {4, 2, 1, 3000, 2, 1500, 1000, 300, 2}},
      {zntLong, {4, 8, 1, 3000, 2, 1500, 1500, 50, 5}},
      {zntHuge, {2, 12, 1, 8000, 4, 4000, 4000, 50, 10}},
  };
  for (const TRow& row : rows) {
    SetInetTimeOut(Inet, row.Preset);
    const int32_t got[9] = {Inet->cOPEN_CONNECT, Inet->cTRY_READ, Inet->cADD_CONNECT,
                            Inet->cZNINET_CONNECT_TIMEOUT, Inet->cZNINET_CONNECT_TRY, Inet->cZNINET_WAIT_RECV,
                            Inet->cZNINET_WAIT_SEND, Inet->cZNINET_SLEEP_TIME, Inet->cZNINET_READ_TRY};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(got[i], row.Values[i]) << row.Preset << " " << i;
    EXPECT_EQ(Inet->ConnectTimeOut, row.Values[3]);
    EXPECT_EQ(Inet->ConnectTry, static_cast<uint32_t>(row.Values[4]));
    EXPECT_EQ(Inet->WaitRecv, row.Values[5]);
    EXPECT_EQ(Inet->WaitSend, row.Values[6]);
  }
  SetInetTimeOut(Inet, static_cast<TZNTimeOut>(7));  // outside the range: nothing changes
  EXPECT_EQ(Inet->cOPEN_CONNECT, 2);
}

TEST_F(OfflineSession, NewSessionState) {
  EXPECT_EQ(Inet->StepConnect, 1);
  EXPECT_EQ(Inet->Socket, -1);
  EXPECT_EQ(Inet->CurChannel, -1);
  EXPECT_EQ(Inet->ChannelRTSP.size(), 2u);
  EXPECT_EQ(Inet->cOPEN_CONNECT, 4);  // zntMedium
  ASSERT_NE(Inet->Abort, nullptr);
  EXPECT_FALSE(Inet->Abort->load());
  EXPECT_EQ(glZNInetMaxConnect, 8);
  EXPECT_EQ(glLoginAttemptCount, 5);
}

TEST(InternetOpen, ProxyText) {
  struct TCase {
    const char* Proxy;
    std::string Host;
    uint16_t Port;
  };
  const TCase cases[] = {{"proxy.lan", "proxy.lan", 8080}, {"proxy.lan:3128", "proxy.lan", 3128},
                         {"proxy.lan: 81 ", "proxy.lan", 81}, {"proxy.lan:abc", "proxy.lan", 0},
                         {nullptr, "", 0}};
  for (const TCase& c : cases) {
    PInet s = InternetOpen("agent", 0, c.Proxy, nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ProxyHost, c.Host);
    EXPECT_EQ(s->ProxyPort, c.Port);
    EXPECT_EQ(s->Agent, "agent");
    InternetCloseHandle(s);
  }
  EXPECT_EQ(InternetOpen("bad\r\nX-Injected: 1", 0, nullptr, nullptr, 0), nullptr);
}

TEST_F(OfflineSession, EleventhDigestLineCountsNc) {
  Inet->Query = "GET";
  Inet->FileName = "/video.cgi";
  Inet->isAuthorize = true;
  Inet->AuthInfo.UserName = "admin";
  Inet->AuthInfo.Password = "pw";
  Inet->AuthInfo.TypeAuth = znxtaDigest;
  Inet->Header =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth,auth-int\", "
      "opaque=\"op\"\r\n\r\n";
  std::string head;
  for (int i = 0; i < 11; ++i) head = CreateHeaderHTTP(Inet);
  EXPECT_NE(head.find("\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"n1\", uri=\"/video.cgi\", "
                      "algorithm=MD5, response=\""),
            std::string::npos)
      << head;
  EXPECT_NE(head.find(", qop=auth, nc=0000000b, cnonce=\""), std::string::npos) << head;
  EXPECT_NE(head.find(", opaque=\"op\"\r\n"), std::string::npos) << head;
  // A new nonce starts the count again.
  Inet->Header = "HTTP/1.1 401 x\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n2\", qop=auth\r\n\r\n";
  EXPECT_NE(CreateHeaderHTTP(Inet).find("nc=00000001"), std::string::npos);
  // The line is not sent to a host other than the one the credentials were given for.
  Inet->ReceiverHost = "elsewhere";
  EXPECT_EQ(CreateHeaderHTTP(Inet).find("Authorization"), std::string::npos);
}

TEST_F(OfflineSession, BasicLine) {
  Inet->Query = "GET";
  Inet->FileName = "/";
  Inet->isAuthorize = true;
  Inet->AuthInfo.UserName = "Aladdin";
  Inet->AuthInfo.Password = "open sesame";
  Inet->AuthInfo.TypeAuth = znxtaBasic;
  Inet->Header = "HTTP/1.1 401 x\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n\r\n";
  EXPECT_NE(CreateHeaderHTTP(Inet).find("\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"), std::string::npos);
  EXPECT_EQ(Inet->AuthInfo.realm, "cam");
  // No challenge in the last head: no line.
  Inet->Header = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_EQ(CreateHeaderHTTP(Inet).find("Authorization"), std::string::npos);
  // Proxy credentials never go into a request head.
  Inet->ProxyInfo.UserName = "p";
  Inet->Header = "HTTP/1.1 407 x\r\nProxy-Authenticate: Basic realm=\"px\"\r\n\r\n";
  EXPECT_EQ(CreateHeaderHTTP(Inet).find("Proxy-Authorization"), std::string::npos);
}

TEST_F(OfflineSession, RtspHeads) {
  Inet->Protocol = zncpRTSP;
  Inet->VersionProtocol = "RTSP/1.0";
  Inet->URL = "rtsp://cam:8554/live";
  Inet->Query = "OPTIONS";
  EXPECT_EQ(CreateHeaderRTSP(Inet), "OPTIONS rtsp://cam:8554/live RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: ZENTRIO\r\n\r\n");
  Inet->Query = "DESCRIBE";
  EXPECT_EQ(CreateHeaderRTSP(Inet),
            "DESCRIBE rtsp://cam:8554/live RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\nUser-Agent: ZENTRIO\r\n\r\n");

  // A DESCRIBE answer with a video and an audio line; read twice, still two channels.
  const std::string answer =
      "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Base: rtsp://cam:8554/live/\r\nContent-Type: application/sdp\r\n\r\n"
      "v=0\r\ns=x\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n"
      "m=audio 0 RTP/AVP 0\r\na=control:rtsp://cam:8554/live/audio\r\n";
  for (int i = 0; i < 2; ++i) {
    Inet->Header = answer;
    uint32_t status = 0;
    ZNUInet::ParseRTSPHead(Inet, status);
    EXPECT_EQ(status, 200u);
  }
  ASSERT_EQ(Inet->ChannelCount, 2);
  EXPECT_EQ(Inet->ChannelRTSP[0].TypeMedia, "video");
  EXPECT_EQ(Inet->ChannelRTSP[0].Control, "stream=0");
  EXPECT_EQ(Inet->ChannelRTSP[1].TypeMedia, "audio");
  EXPECT_EQ(Inet->ContentBase, "rtsp://cam:8554/live/");
  EXPECT_EQ(Inet->CurChannel, -1);

  Inet->Query = "SETUP";
  Inet->CurChannel = 0;
  Inet->ChannelRTSP[0].ClientPort = 5000;
  EXPECT_EQ(CreateHeaderRTSP(Inet),
            "SETUP rtsp://cam:8554/live/stream=0 RTSP/1.0\r\nCSeq: 3\r\n"
            "Transport: RTP/AVP;unicast;client_port=5000-5001\r\nUser-Agent: ZENTRIO\r\n\r\n");
  Inet->Header =
      "RTSP/1.0 200 OK\r\nCSeq: 3\r\nSession: 12345678;timeout=60\r\n"
      "Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971\r\n\r\n";
  uint32_t status = 0;
  ZNUInet::ParseRTSPHead(Inet, status);
  EXPECT_EQ(Inet->SessionNum, "12345678;timeout=60");
  EXPECT_EQ(Inet->ChannelRTSP[0].Transport, "RTP/AVP");
  EXPECT_EQ(Inet->ChannelRTSP[0].ClientPort, 5000);
  EXPECT_EQ(Inet->ChannelRTSP[0].ServerPort, 6970);
  // An absolute control is used as it is.
  Inet->CurChannel = 1;
  EXPECT_EQ(CreateHeaderRTSP(Inet).substr(0, 45), "SETUP rtsp://cam:8554/live/audio RTSP/1.0\r\nCS");

  Inet->Query = "PLAY";
  Inet->Agent = "cam-agent";
  EXPECT_EQ(CreateHeaderRTSP(Inet),
            "PLAY rtsp://cam:8554/live/ RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678;timeout=60\r\n"
            "Range: npt=0.000-\r\nUser-Agent: cam-agent\r\n\r\n");
  Inet->Query = "TEARDOWN";
  EXPECT_EQ(CreateHeaderRTSP(Inet),
            "TEARDOWN rtsp://cam:8554/live/ RTSP/1.0\r\nCSeq: 6\r\nSession: 12345678;timeout=60\r\n"
            "Range: npt=0.000-\r\nUser-Agent: cam-agent\r\n\r\n");

  // An answer in another version than the one in use is not recognised the first time.
  Inet->Header = "RTSP/1.1 200 OK\r\nCSeq: 7\r\n\r\n";
  ZNUInet::ParseRTSPHead(Inet, status);
  EXPECT_EQ(status, 0u);
  ZNUInet::ParseRTSPHead(Inet, status);
  EXPECT_EQ(status, 200u);
}

TEST_F(OfflineSession, CloseHandleStepsLevels) {
  Inet->StepConnect = 4;
  PInet alias = Inet;
  EXPECT_TRUE(InternetCloseHandle(alias));
  EXPECT_EQ(Inet->StepConnect, 2);
  EXPECT_TRUE(InternetCloseHandle(alias));
  EXPECT_EQ(Inet->StepConnect, 1);
  EXPECT_TRUE(InternetCloseHandle(alias));  // frees the record
  Inet = nullptr;
  PInet none = nullptr;
  EXPECT_FALSE(InternetCloseHandle(none));
}

}  // namespace
