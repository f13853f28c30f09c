// Fuzzes the HTTP/RTSP client's readers of what peers and users send: the response head scan
// with the status line, header values, Location references and authentication challenges; the
// chunked-body decoder over pieces cut anywhere; and the URL and answer-text routines. The first
// byte picks the reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"

namespace {

// Only the absence of a crash is checked here: the results of the readers are dropped, so any
// head, however malformed, is an acceptable input.
void Heads(const uint8_t* data, size_t size) {
  size_t skip = 0, length = 0;
  const TZNXHeadScan scan = ZNXScanHead(data, size, skip, length);
  // Unless the scan reports a complete head, the whole input is parsed as one, so the readers
  // below also get cut-off heads.
  const std::string head = scan == znhsComplete ? std::string(reinterpret_cast<const char*>(data + skip), length)
                                                : std::string(reinterpret_cast<const char*>(data), size);
  std::string version, value, host, path;
  int32_t code = 0;
  ZNXParseStatusLine(head, version, code);
  ZNXHeaderValue(head, "Content-Length", value);
  ZNXHeaderValues(head, "Transfer-Encoding");
  ZNXHeaderHasToken(value, "close");
  uint16_t port = 0;
  // The value string is reused and now receives the reference, which is resolved against host cam,
  // port 80 and a path with a query.
  if (ZNXHeaderValue(head, "Location", value)) ZNXResolveLocation(value, "cam", 80, "/a/b/c?x", host, path, port);
  const std::vector<TZNXChallenge> challenges = ZNXParseChallenges(head, "WWW-Authenticate");
  if (const TZNXChallenge* d = ZNXChooseDigestChallenge(challenges)) {
    TZNXDigestInput in;
    in.UserName = "u";
    in.Realm = d->Param("realm");
    in.Nonce = d->Param("nonce");
    in.Opaque = d->Param("opaque");
    in.Algorithm = d->Param("algorithm");
    in.Qop = ZNXChooseQop(d->Param("qop"));
    in.Method = "GET";
    in.Uri = "/";
    in.Cnonce = "c";
    ZNXDigestCredentials(in);
  }
}

// The first byte sets the piece size, 1 to 64, and the rest is the body. With 130 the step is 1 +
// 130 % 64 = 3, so seven body bytes arrive as 3, 3 and 1. One decoder takes all pieces, so its
// state must survive a cut at any point.
void Chunks(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t step = 1 + data[0] % 64;
  std::vector<uint8_t> body(data + 1, data + size);
  TZNXChunkDecoder d;
  for (size_t from = 0; from < body.size(); from += step) {
    const size_t n = std::min(step, body.size() - from);
    uint32_t excess = 0;
    const uint32_t out = d.Decode(body.data() + from, static_cast<uint32_t>(n), excess);
    // Neither count may exceed the piece just passed in; the trap turns a breach into a reported
    // crash.
    if (out > n || excess > n) __builtin_trap();
  }
}

void Texts(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  std::string protocol, host, path, user, password, port;
  ParseURL(s, protocol, host, path, user, password, port);
  uint16_t p = 0;
  ParseURL2(s, host, path, p, 0);
  ExtractUserFromURL(s, user, password);
  DeleteUserFromURL(s);
  URLDecode(URLEncode(s));
  DecodeBase64(EncodeBase64(s));
  // Unlike the round trip above, this feeds the decoder raw text that need not be valid Base64.
  DecodeBase64(s);
  URL_GetValueBool(s, "a");
  URL_GetValueInt(s, "b", 0);
  XML_GetValueBool(s, "c");
  URLC_GetValueInt(s, "d", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The selector byte is not passed on: 4 picks Chunks, whose piece size then comes from the
  // second input byte.
  switch (data[0] % 3) {
    case 0:
      Heads(data + 1, size - 1);
      break;
    case 1:
      Chunks(data + 1, size - 1);
      break;
    default:
      Texts(data + 1, size - 1);
      break;
  }
  return 0;
}
