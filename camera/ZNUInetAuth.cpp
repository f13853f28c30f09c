// HTTP authentication of the client: Basic and Digest (RFC 2617: MD5 and MD5-sess, qop auth
// and auth-int) towards cameras, and towards an HTTP proxy on the CONNECT request.

#include <sys/random.h>

#include <cstring>
#include <random>

#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "core/ZNUMD5.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Folds only the ASCII letters A to Z, so the result doesn't depend on the locale and bytes above
// 127 must match exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The explicit length 3 keeps the NUL in the search set; built from the literal alone, the set
// would end before it and a NUL in S would go unnoticed.
bool HasLineBreakOrNul(const std::string& S) { return S.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// A quoted-string of S: backslash and double quote escaped.
std::string Quoted(const std::string& S) {
  std::string out = "\"";
  for (char c : S) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The nonce count as eight lower-case digits, zero-padded: 1 gives "00000001", 26 gives
// "0000001a".
std::string Hex8(uint32_t n) { return vcl::LowerCase(vcl::IntToHex(static_cast<uint64_t>(n), 8)); }

}  // namespace

std::string ZNXMD5Hex(const std::string& S) { return MD5Print(MD5String(S)); }

std::string ZNXRandomHex() {
  uint8_t bytes[16];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
  // received. An error ends it, and the block below then refills the whole array, including the
  // bytes that did arrive.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    std::random_device rd;
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rd());
  }
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string ZNXDigestResponse(const TZNXDigestInput& In) {
  std::string ha1 = ZNXMD5Hex(In.UserName + ":" + In.Realm + ":" + In.Password);
  // For MD5-sess the first hash is only an intermediate: it is hashed again with the nonce and
  // client nonce, so ha1 changes with each new client nonce.
  if (EqualNoCase(In.Algorithm, "MD5-sess")) ha1 = ZNXMD5Hex(ha1 + ":" + In.Nonce + ":" + In.Cnonce);
  std::string ha2;
  if (EqualNoCase(In.Qop, "auth-int"))
    ha2 = ZNXMD5Hex(In.Method + ":" + In.Uri + ":" + ZNXMD5Hex(In.Body));
  else
    ha2 = ZNXMD5Hex(In.Method + ":" + In.Uri);
  // The count and client nonce hashed here must be the same text that ZNXDigestCredentials sends,
  // since the server recomputes the hash from the header. Both take the count through Hex8 for
  // that reason.
  if (!In.Qop.empty())
    return ZNXMD5Hex(ha1 + ":" + In.Nonce + ":" + Hex8(In.Nc) + ":" + In.Cnonce + ":" + In.Qop + ":" + ha2);
  return ZNXMD5Hex(ha1 + ":" + In.Nonce + ":" + ha2);
}

std::string ZNXDigestCredentials(const TZNXDigestInput& In) {
  // Covers the values written into the header line, where a line break would start a new header.
  // Password is not checked because it enters only the hash.
  for (const std::string* s : {&In.UserName, &In.Realm, &In.Nonce, &In.Opaque, &In.Algorithm, &In.Qop, &In.Uri,
                               &In.Cnonce})
    if (HasLineBreakOrNul(*s)) return {};
  // Quoted escapes the values for the header only; ZNXDigestResponse hashes them unescaped. For
  // the user name a"b the line carries "a\"b" while the hash sees a"b.
  std::string line = "username=" + Quoted(In.UserName) + ", realm=" + Quoted(In.Realm) +
                     ", nonce=" + Quoted(In.Nonce) + ", uri=" + Quoted(In.Uri) +
                     ", algorithm=" + (In.Algorithm.empty() ? std::string("MD5") : In.Algorithm) +
                     ", response=\"" + ZNXDigestResponse(In) + "\"";
  if (!In.Qop.empty()) line += ", qop=" + In.Qop + ", nc=" + Hex8(In.Nc) + ", cnonce=" + Quoted(In.Cnonce);
  if (!In.Opaque.empty()) line += ", opaque=" + Quoted(In.Opaque);
  return line;
}

namespace ZNUInet {

namespace {

// Keeps a Digest challenge in Info; a new nonce starts the nonce count again.
void TakeDigestChallenge(TZNXHeaderInfo& Info, const TZNXChallenge& Challenge) {
  Info.TypeAuth = znxtaDigest;
  Info.realm = Challenge.Param("realm");
  Info.algorithm = Challenge.Param("algorithm");
  Info.qop = ZNXChooseQop(Challenge.Param("qop"));
  Info.opaque = Challenge.Param("opaque");
  const std::string nonce = Challenge.Param("nonce");
  // The comparison has to come before Info.nonce is overwritten. A server that repeats its nonce
  // sees the count go on, for example from 1 to 2, instead of a repeated 1.
  if (nonce != Info.nonce) Info.nc = 0;
  Info.nonce = nonce;
}

// The Digest answer to the challenge kept in Info, for its credentials, with the next nonce
// count and a new client nonce.
std::string DigestLine(TZNXHeaderInfo& Info, const std::string& Method, const std::string& Uri) {
  Info.cnonce = ZNXRandomHex();
  // Raised before use, so the first answer to a new nonce, whose count was set to 0, carries
  // 00000001.
  ++Info.nc;
  TZNXDigestInput in;
  in.UserName = Info.UserName;
  in.Password = Info.Password;
  in.Realm = Info.realm;
  in.Nonce = Info.nonce;
  in.Opaque = Info.opaque;
  in.Algorithm = Info.algorithm;
  in.Qop = Info.qop;
  in.Method = Method;
  in.Uri = Uri;
  in.Cnonce = Info.cnonce;
  in.Nc = static_cast<uint32_t>(Info.nc);
  return ZNXDigestCredentials(in);
}

std::string DigestLine(TZNXHeaderInfo& Info, const TZNXChallenge& Challenge, const std::string& Method,
                       const std::string& Uri) {
  TakeDigestChallenge(Info, Challenge);
  return DigestLine(Info, Method, Uri);
}

std::string BasicLine(TZNXHeaderInfo& Info) { return "Basic " + EncodeBase64(Info.UserName + ":" + Info.Password); }

// The result points into Challenges and is valid only while that vector lives unchanged.
const TZNXChallenge* FindScheme(const std::vector<TZNXChallenge>& Challenges, std::string_view Scheme) {
  for (const TZNXChallenge& c : Challenges)
    if (EqualNoCase(c.Scheme, Scheme)) return &c;
  return nullptr;
}

// A usable Digest challenge wins over Basic whatever their order in the head. When neither is
// found, Info keeps its earlier state and the result is False.
bool AnalyseInto(TZNXHeaderInfo& Info, const std::vector<TZNXChallenge>& Challenges) {
  if (const TZNXChallenge* d = ZNXChooseDigestChallenge(Challenges)) {
    TakeDigestChallenge(Info, *d);
    return true;
  }
  if (const TZNXChallenge* b = FindScheme(Challenges, "Basic")) {
    Info.TypeAuth = znxtaBasic;
    Info.realm = b->Param("realm");
    return true;
  }
  return false;
}

// A proxy's challenges: its Proxy-Authenticate lines, or the WWW-Authenticate lines of a proxy
// that answers a CONNECT with 401.
std::vector<TZNXChallenge> ProxyChallenges(const std::string& Head) {
  std::vector<TZNXChallenge> challenges = ZNXParseChallenges(Head, "Proxy-Authenticate");
  return challenges.empty() ? ZNXParseChallenges(Head, "WWW-Authenticate") : challenges;
}

}  // namespace

void AnalyseChallenge(PInet Inet) {
  // Only a server challenge sets IsChallenged, which lets AuthorizationLine answer later requests
  // from the kept state. The proxy's lines are looked at only when the head has no usable server
  // challenge.
  if (AnalyseInto(Inet->AuthInfo, ZNXParseChallenges(Inet->Header, "WWW-Authenticate"))) {
    Inet->IsChallenged = true;
    return;
  }
  AnalyseInto(Inet->ProxyInfo, ZNXParseChallenges(Inet->Header, "Proxy-Authenticate"));
}

void AnalyseProxyChallenge(PInet Inet) { AnalyseInto(Inet->ProxyInfo, ProxyChallenges(Inet->Header)); }

std::string AuthorizationLine(PInet Inet, const std::string& Method, const std::string& Uri) {
  TZNXHeaderInfo& info = Inet->AuthInfo;
  const std::vector<TZNXChallenge> challenges = ZNXParseChallenges(Inet->Header, "WWW-Authenticate");
  std::string credentials;
  // Taking the challenge again after AnalyseChallenge is harmless: the nonce is already the kept
  // one, so the count isn't reset and simply goes up by one.
  if (const TZNXChallenge* d = ZNXChooseDigestChallenge(challenges)) {
    credentials = "Digest " + DigestLine(info, *d, Method, Uri);
  } else if (const TZNXChallenge* b = FindScheme(challenges, "Basic")) {
    info.TypeAuth = znxtaBasic;
    info.realm = b->Param("realm");
    credentials = BasicLine(info);
  } else if (Inet->IsChallenged && info.TypeAuth == znxtaDigest && !info.nonce.empty()) {
    // The challenge this session answered before: no round trip for every request.
    credentials = "Digest " + DigestLine(info, Method, Uri);
  } else if (Inet->IsChallenged && info.TypeAuth == znxtaBasic) {
    credentials = BasicLine(info);
  }
  // A bare "Digest " means ZNXDigestCredentials refused a value; the result is then empty, so no
  // header line with a scheme but no credentials is produced.
  return credentials.empty() || credentials == "Digest " ? std::string() : "Authorization: " + credentials;
}

std::string ProxyAuthorizationLine(PInet Inet, const std::string& Method, const std::string& Uri) {
  TZNXHeaderInfo& info = Inet->ProxyInfo;
  // Without a proxy user name there is no answer at all. Unlike the server's line, this one never
  // falls back on a kept challenge: the last head must hold one.
  if (info.UserName.empty()) return {};
  const std::vector<TZNXChallenge> challenges = ProxyChallenges(Inet->Header);
  if (const TZNXChallenge* d = ZNXChooseDigestChallenge(challenges)) {
    const std::string credentials = DigestLine(info, *d, Method, Uri);
    return credentials.empty() ? std::string() : "Proxy-Authorization: Digest " + credentials;
  }
  if (const TZNXChallenge* b = FindScheme(challenges, "Basic")) {
    info.TypeAuth = znxtaBasic;
    info.realm = b->Param("realm");
    return "Proxy-Authorization: " + BasicLine(info);
  }
  return {};
}

}  // namespace ZNUInet
