// HTTP requests and responses: the request head, sending (through a CONNECT tunnel when a proxy
// is set), reading and parsing the response head, redirects and authentication retries, and the
// body with its de-chunking.

#include <algorithm>
#include <cstring>

#include "camera/ZNUInet.h"
#include "camera/ZNUInetUtils.h"
#include "core/ZNUSocket.h"
#include "platform/vcl/SysUtils.h"

using namespace winsock;
using ZNUInet::Now;

namespace {

constexpr uint32_t kRecognised[] = {100, 301, 200, 302, 303, 304, 305, 307, 400, 401,
                                    404, 403, 405, 407, 408, 411, 500, 501, 505, 503};
constexpr uint64_t kMaxDiscard = 65536;  // largest body dropped to keep a connection
constexpr uint64_t kMaxRtspBody = 65536; // largest RTSP body (session description) read
constexpr int32_t kMaxRedirects = 4;     // redirects followed for one request

bool HasBadChar(const std::string& s, bool BlankToo) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0' || (BlankToo && (c == ' ' || c == '\t'))) return true;
  return false;
}

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

bool IsRedirectStatus(uint32_t s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// The status the client reports for a code: a listed code, 308, any other success code (a camera
// may answer a command with 204) or any error code as it is; anything else 0.
uint32_t HttpStatus(int32_t Code) {
  for (uint32_t c : kRecognised)
    if (static_cast<int32_t>(c) == Code) return c;
  if (Code == 308 || (Code >= 200 && Code <= 299) || (Code >= 400 && Code <= 599)) return static_cast<uint32_t>(Code);
  return 0;
}

// Whether any Connection header lists Token; Exact compares with case.
bool ConnectionHas(const std::string& Head, std::string_view Token, bool Exact) {
  for (const std::string& v : ZNXHeaderValues(Head, "Connection")) {
    if (!Exact) {
      if (ZNXHeaderHasToken(v, Token)) return true;
      continue;
    }
    std::size_t i = 0;
    while (i <= v.size()) {
      std::size_t j = v.find(',', i);
      if (j == std::string::npos) j = v.size();
      if (vcl::Trim(v.substr(i, j - i)) == Token) return true;
      i = j + 1;
    }
  }
  return false;
}

// The body framing of a head: Content-Length (all values equal, digits only) and a chunked
// transfer coding. False when the length is malformed.
bool ReadFraming(const std::string& Head, bool& Chunked, bool& HasLength, uint64_t& Length) {
  Chunked = false;
  HasLength = false;
  Length = 0;
  for (const std::string& te : ZNXHeaderValues(Head, "Transfer-Encoding")) {
    const std::size_t comma = te.rfind(',');
    Chunked = vcl::SameText(vcl::Trim(comma == std::string::npos ? te : te.substr(comma + 1)), "chunked");
  }
  bool ok = true;
  for (const std::string& cl : ZNXHeaderValues(Head, "Content-Length")) {
    uint64_t v = 0;
    bool digits = !cl.empty() && cl.size() <= 19;
    for (char c : cl) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!digits || (HasLength && v != Length)) {
      ok = false;
      HasLength = false;
      Length = 0;
      break;
    }
    HasLength = true;
    Length = v;
  }
  if (Chunked) {
    HasLength = false;
    Length = 0;
  }
  return ok;
}

enum THeadResult : uint8_t { hrOk, hrTimeOut, hrClosed, hrError, hrAborted, hrTooLong, hrMalformed };

// Reads one response head (bytes already buffered first), at most 8 KiB, until WaitRecv has
// passed. The bytes after the head stay in Buffer. Head is the raw head text.
THeadResult ReadHead(PInet Inet, std::string& Head, bool& GotBytes) {
  std::vector<uint8_t> data(Inet->Buffer.Data.begin() + static_cast<std::ptrdiff_t>(Inet->Buffer.Position),
                            Inet->Buffer.Data.end());
  Inet->Buffer.Clear();
  Head.clear();
  GotBytes = !data.empty();
  const int64_t deadline = Now() + Inet->WaitRecv;
  int32_t last = 0;
  uint8_t tmp[8192];
  for (;;) {
    std::size_t skip = 0, len = 0;
    const TZNXHeadScan scan = ZNXScanHead(data.data(), data.size(), skip, len);
    if (scan == znhsComplete) {
      Head.assign(reinterpret_cast<const char*>(data.data() + skip), len);
      Inet->Buffer.Data.assign(data.begin() + static_cast<std::ptrdiff_t>(skip + len), data.end());
      Inet->ErrCode = last > 0 ? last : static_cast<int32_t>(data.size());
      Inet->LastUpdate = Now();
      if (Head.find('\0') != std::string::npos) return hrMalformed;
      return hrOk;
    }
    if (scan == znhsTooLong) {
      Head.assign(reinterpret_cast<const char*>(data.data() + skip), std::min(data.size() - skip, ZNXMaxHeadSize));
      return hrTooLong;
    }
    last = ZNUInet::Receive(Inet, tmp, sizeof tmp, deadline);
    if (last > 0) {
      data.insert(data.end(), tmp, tmp + last);
      GotBytes = true;
      continue;
    }
    Inet->LastUpdate = Now();
    switch (last) {
      case 0:
        Inet->ErrCode = 0;
        return hrClosed;
      case -2:
        Inet->ErrCode = -1;
        return hrTimeOut;
      case -3:
        return hrAborted;
      default:
        Inet->ErrCode = -1;
        return hrError;
    }
  }
}

// Reads Count more body bytes (buffered ones first) into Out, until WaitRecv has passed.
bool ReadBody(PInet Inet, std::string& Out, uint64_t Count) {
  const std::size_t have = std::min<std::size_t>(Inet->Buffer.Remaining(), Count);
  Out.append(reinterpret_cast<const char*>(Inet->Buffer.Data.data() + Inet->Buffer.Position), have);
  Inet->Buffer.Position += have;
  Count -= have;
  const int64_t deadline = Now() + Inet->WaitRecv;
  char tmp[8192];
  while (Count > 0) {
    const int32_t n = ZNUInet::Receive(Inet, tmp, static_cast<int32_t>(std::min<uint64_t>(Count, sizeof tmp)), deadline);
    if (n <= 0) return false;
    Out.append(tmp, static_cast<std::size_t>(n));
    Count -= static_cast<uint64_t>(n);
  }
  return true;
}

// Applies an HTTP response head held in Inet->Header to the session.
void ParseHTTPHead(PInet Inet, uint32_t& Status, bool& Unfollowable) {
  const std::string& head = Inet->Header;
  Unfollowable = false;
  std::string version;
  int32_t code = 0;
  const bool hasStatus = ZNXParseStatusLine(head, version, code) && version.starts_with("HTTP/");
  // Whether the connection can carry another request is this answer's to say.
  Inet->IsCloseSocket = false;
  if (version == "HTTP/1.1") {
    Inet->VersionProtocol = "HTTP/1.1";
    Inet->isKeepAlive = true;
  } else if (version == "HTTP/1.0") {
    Inet->IsCloseSocket = true;
    Inet->VersionProtocol = "HTTP/1.0";
    Inet->isKeepAlive = ConnectionHas(head, "keep-alive", false);
  } else if (version == "HTTP/0.9") {
    Inet->VersionProtocol = "HTTP/0.9";
    Inet->isKeepAlive = false;
    Inet->IsCloseSocket = true;
  } else {
    Inet->VersionProtocol = "HTTP/1.1";
    Inet->isKeepAlive = true;
  }
  Status = hasStatus ? HttpStatus(code) : 0;

  // The body: its framing, or none at all.
  bool chunked = false, hasLength = false;
  uint64_t length = 0;
  if (!ReadFraming(head, chunked, hasLength, length)) Inet->IsCloseSocket = true;
  Inet->Chunked = chunked;
  Inet->HasLength = hasLength;
  Inet->ContentLength = length;
  Inet->BytesRead = 0;
  Inet->Dechunk.Reset();
  Inet->HeadOnly = Inet->Query == "HEAD" || (code >= 100 && code < 200) || code == 204 || code == 304;
  if (Inet->HeadOnly) {
    Inet->Chunked = false;
    Inet->BodyDone = true;
  } else if (chunked) {
    Inet->BodyDone = false;
  } else if (hasLength) {
    Inet->BodyDone = length == 0;
  } else {
    Inet->BodyDone = false;
    Inet->IsCloseSocket = true;  // the body runs until the peer closes
  }

  // A redirect: the new place, resolved against the request.
  Inet->IsLocation = false;
  std::string location;
  if (IsRedirectStatus(Status) && ZNXHeaderValue(head, "Location", location)) {
    std::string host, path;
    uint16_t port = 80;
    const uint16_t curPort = Inet->ReceiverPort == 0 ? 80 : Inet->ReceiverPort;
    if (!ZNXResolveLocation(location, Inet->ReceiverHost, curPort, Inet->FileName, host, path, port)) {
      Unfollowable = true;
    } else {
      const uint16_t originPort = Inet->OriginPort == 0 ? 80 : Inet->OriginPort;
      const bool differsReceiver = !vcl::SameText(host, Inet->ReceiverHost) || path != Inet->FileName || port != curPort;
      const bool differsOrigin =
          !vcl::SameText(host, Inet->OriginHost) || path != Inet->OriginFileName || port != originPort;
      if (differsReceiver && differsOrigin) {
        Inet->IsLocation = true;
        Inet->ReceiverHost = host;
        Inet->ReceiverPort = port;
        Inet->FileName = path.empty() ? "/" : path;
        // Only a permanent redirect, on a chain of permanent ones, is kept for later sessions.
        if ((Status == 301 || Status == 308) && Inet->StoreHost == Inet->OriginHost &&
            Inet->StorePort == Inet->OriginPort) {
          Inet->StoreHost = host;
          Inet->StorePort = port;
        }
      }
    }
  }

  if (Status == 200) Inet->isKeepAlive = ConnectionHas(head, "Keep-Alive", true);
  if (Status == 305) Inet->IsProxy = true;
  if (Status == 401) Inet->isAuthorize = true;
  if (ConnectionHas(head, "close", false)) Inet->IsCloseSocket = true;
  SaveHostProperty(Inet);
}

// Sends Text, reconnecting on a socket error (a connection through a proxy is tunnelled again
// unless Text is the CONNECT request itself). The bytes sent, or -1.
int32_t SendText(PInet Inet, const std::string& Text, bool IsConnectRequest);

bool OpenTunnel(PInet Inet);

bool Reconnect(PInet Inet, bool IsConnectRequest) {
  ZNCloseSocket(Inet);
  if (!ZNSetConnect(Inet)) return false;
  if (Inet->Protocol == zncpHTTP && !Inet->ProxyHost.empty() && !IsConnectRequest && !Inet->IsTunnel)
    return OpenTunnel(Inet);
  return true;
}

int32_t SendText(PInet Inet, const std::string& Text, bool IsConnectRequest) {
  if (ZNUInet::Aborted(Inet)) return -1;
  Inet->StepConnect = 3;
  Inet->ErrCode = -1;
  if (Inet->Socket == -1 && !ZNSetConnect(Inet)) return -1;
  if (!IsConnectRequest && Inet->Protocol == zncpHTTP && !Inet->ProxyHost.empty() && !Inet->IsTunnel &&
      !OpenTunnel(Inet))
    return -1;
  const int32_t limit = Inet->cOPEN_CONNECT + Inet->cADD_CONNECT;
  int64_t deadline = Now() + Inet->WaitSend;
  int32_t tries = 0;
  std::size_t sent = 0;
  int32_t last = -1;
  for (;;) {
    if (ZNUInet::Aborted(Inet)) {
      last = -1;
      break;
    }
    const int32_t length = static_cast<int32_t>(Text.size() - sent);
    last = Inet->Transport ? Inet->Transport->Send(Inet, Text.data() + sent, length)
                           : ZNXSend(Inet->Socket, Text.data() + sent, length, 0);
    ++tries;
    if (last > 0) {
      sent += static_cast<std::size_t>(last);
      if (sent == Text.size()) break;
      continue;
    }
    if (Inet->Transport ? last <= 0 : (last == -1 && ZNXSocketError() != WSAEWOULDBLOCK)) {
      if (tries >= limit || !Reconnect(Inet, IsConnectRequest)) break;
      sent = 0;
      deadline = Now() + Inet->WaitSend;
      continue;
    }
    const int64_t left = deadline - Now();
    if (left <= 0) {
      last = -1;
      break;
    }
    ZNUInet::WaitSocket(Inet->Socket, true, std::min<int64_t>(left, std::max(Inet->cZNINET_SLEEP_TIME, 1)));
  }
  if (sent != Text.size()) {
    Inet->ErrCode = -1;
    return -1;
  }
  Inet->ErrCode = static_cast<int32_t>(sent);
  Inet->LastUpdate = Now();
  Inet->BodyDone = false;
  return static_cast<int32_t>(sent);
}

// Opens a CONNECT tunnel to the receiver through the proxy; when the proxy asks for
// credentials, the CONNECT is sent once more with them. Proxy credentials go to the proxy only.
// TunnelStatus keeps the proxy's last status: 407 when it wants credentials that the session
// does not have, or refused those sent; ProxyInfo then holds its challenge's kind and realm.
bool OpenTunnel(PInet Inet) {
  const std::string target = Inet->ReceiverHost + ":" + vcl::IntToStr(Inet->ReceiverPort == 0 ? 80 : Inet->ReceiverPort);
  const std::string serverHead = Inet->Header;
  Inet->TunnelStatus = 0;
  bool ok = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (attempt > 0) {
      const std::string line = ZNUInet::ProxyAuthorizationLine(Inet, "CONNECT", target);
      if (line.empty()) break;
      text += line + "\r\n";
    }
    text += "\r\n";
    if (Inet->Socket == -1 && !ZNSetConnect(Inet)) break;
    if (SendText(Inet, text, true) < 0) break;
    std::string head;
    bool got = false;
    if (ReadHead(Inet, head, got) != hrOk) break;
    std::string version;
    int32_t code = 0;
    if (!ZNXParseStatusLine(head, version, code)) break;
    // The CONNECT is answered by the proxy itself: a 401 (tinyproxy's answer to refused
    // credentials) asks for proxy credentials as a 407 does.
    if (code == 401) code = 407;
    Inet->TunnelStatus = static_cast<uint32_t>(std::clamp(code, 0, 999));
    if (code >= 200 && code < 300) {
      ZNUInet::MarkTunnel(Inet);
      ok = true;
      break;
    }
    Inet->ErrCode = code;
    if (code != 407) break;
    // The challenge: what the next CONNECT answers, and the realm a login prompt shows.
    Inet->Header = head;
    ZNUInet::AnalyseProxyChallenge(Inet);
    if (attempt > 0 || Inet->ProxyInfo.UserName.empty()) break;
    ++Inet->ProxyInfo.TryCount;
    // Drop the answer's body, or the connection when it cannot carry the next CONNECT.
    bool chunked = false, hasLength = false;
    uint64_t length = 0;
    const bool framed = ReadFraming(head, chunked, hasLength, length);
    if (!framed || version != "HTTP/1.1" || ConnectionHas(head, "close", false) || (!chunked && !hasLength)) {
      ZNCloseSocket(Inet);
    } else {
      Inet->Chunked = chunked;
      Inet->HasLength = hasLength;
      Inet->ContentLength = length;
      Inet->BytesRead = 0;
      Inet->Dechunk.Reset();
      Inet->BodyDone = !chunked && length == 0;
      const bool closeBefore = Inet->IsCloseSocket;
      Inet->IsCloseSocket = false;
      ZNUInet::DiscardBody(Inet);
      Inet->IsCloseSocket = closeBefore;
    }
  }
  Inet->Header = serverHead;  // the server's last answer, not the proxy's
  if (!ok) ZNCloseSocket(Inet);
  Inet->BodyDone = true;
  return ok;
}

}  // namespace

// ---- Receiving -------------------------------------------------------------------------------

int32_t ZNUInet::Receive(PInet Inet, void* Buf, int32_t Len, int64_t Deadline) {
  for (;;) {
    if (Aborted(Inet)) return -3;
    if (Inet->Transport) return Inet->Transport->Receive(Inet, Buf, Len, Deadline);
    const int32_t r = ZNXRecv(Inet->Socket, Buf, Len, 0);
    if (r >= 0) return r;
    const int32_t err = ZNXSocketError();
    if (err == WSAENOTSOCK || err == WSAEBADF) return -4;
    if (err != WSAEWOULDBLOCK && err != WSAETIMEDOUT) return -1;
    const int64_t left = Deadline - Now();
    if (left <= 0) return -2;
    const int64_t step = std::min<int64_t>(left, std::clamp<int64_t>(Inet->cZNINET_SLEEP_TIME, 1, 100));
    if (WaitSocket(Inet->Socket, false, step) < 0) return -1;
  }
}

void ZNUInet::DiscardBody(PInet Inet) {
  if (Inet->Socket == -1 || Inet->BodyDone) return;
  if (Inet->IsCloseSocket || (!Inet->Chunked && !Inet->HasLength) ||
      (Inet->HasLength && Inet->ContentLength - Inet->BytesRead > kMaxDiscard)) {
    ZNCloseSocket(Inet);
    return;
  }
  uint8_t buf[8192];
  uint64_t total = 0;
  while (!Inet->BodyDone) {
    uint32_t n = 0;
    if (!ZNInternetReadFile(Inet, buf, sizeof buf, n) || (n == 0 && !Inet->BodyDone) || (total += n) > kMaxDiscard) {
      ZNCloseSocket(Inet);
      return;
    }
  }
  Inet->Buffer.Clear();
}

// ---- Requests --------------------------------------------------------------------------------

std::string CreateHeaderHTTP(PInet Inet) {
  if (!Inet) return {};
  std::string h = Inet->Query + " " + Inet->FileName + " " + Inet->VersionProtocol + "\r\n";
  h += "Host: " + vcl::LowerCase(Inet->ReceiverHost);
  if (Inet->ReceiverPort != 0 && Inet->ReceiverPort != 80) h += ":" + vcl::IntToStr(Inet->ReceiverPort);
  h += "\r\n";
  h += "User-Agent: " + (Inet->Agent.empty() ? std::string("ZENTRIO") : Inet->Agent) + "\r\n";
  h += "Accept: */*;q=0.1\r\n";
  h += "Accept-Encoding: identity\r\n";
  h += "Accept-Language: ru-RU,ru;q=0.9,en;q=0.8\r\n";
  h += "Accept-Charset: windows-1251,utf-8;q=0.7,*;q=0.7\r\n";
  if (Inet->isKeepAlive) h += "Connection: Keep-Alive\r\n";
  h += "Pragma: no-cache\r\n";
  h += "Cache-Control: no-cache\r\n";
  h += "Content-Length: " + vcl::IntToStr(static_cast<int64_t>(Inet->Params.size())) + "\r\n";
  h += "Content-Type: application/x-www-form-urlencoded\r\n";
  // Credentials go only to the host they were given for, never after a redirect elsewhere.
  const uint16_t receiverPort = Inet->ReceiverPort == 0 ? 80 : Inet->ReceiverPort;
  const uint16_t originPort = Inet->OriginPort == 0 ? 80 : Inet->OriginPort;
  const bool ownHost = vcl::SameText(Inet->ReceiverHost, Inet->OriginHost) && receiverPort == originPort;
  if (Inet->isAuthorize && !Inet->AuthInfo.UserName.empty() && Inet->AuthInfo.TypeAuth != znxttaUnknow && ownHost) {
    const std::string line = ZNUInet::AuthorizationLine(Inet, Inet->Query, Inet->FileName);
    if (!line.empty()) h += line + "\r\n";
  }
  h += "\r\n";
  return h;
}

PInet ZNHttpOpenRequest(PInet hConnect, const char* lpszVerb, const char* lpszObjectName, const char*, const char*,
                        const void*, uint32_t, uint32_t) {
  if (!hConnect) return nullptr;
  const std::string verb = Text(lpszVerb);
  const std::string path = Text(lpszObjectName);
  if (verb.empty() || HasBadChar(verb, true) || HasBadChar(path, true)) return nullptr;
  PInet r = hConnect;
  r->Buffer.Clear();
  r->BytesRead = 0;
  r->Dechunk.Reset();
  r->IsLocation = false;
  r->IsRedirect = false;
  r->RequestRedirects = 0;
  r->FileName = path.empty() ? "/" : path;
  if (r->OriginFileName.empty()) r->OriginFileName = r->FileName;
  r->Query = verb;
  r->Params.clear();
  // A port written into the host name.
  const std::size_t colon = r->ReceiverHost.find(':');
  if (colon != std::string::npos) {
    int32_t n = 0;
    const bool number = vcl::TryStrToInt(r->ReceiverHost.substr(colon + 1), n) && n > 0 && n <= 65535;
    r->ReceiverPort = number ? static_cast<uint16_t>(n) : 80;
    r->ReceiverHost.erase(colon);
  }
  LoadHostProperty(r);
  r->req = CreateHeaderHTTP(r);
  r->StepConnect = 3;
  return r;
}

PInet HttpOpenRequest(PInet hConnect, const char* lpszVerb, const char* lpszObjectName, const char* lpszVersion,
                      const char* lpszReferrer, const void* lplpszAcceptTypes, uint32_t dwFlags, uint32_t dwContext) {
  return ZNHttpOpenRequest(hConnect, lpszVerb, lpszObjectName, lpszVersion, lpszReferrer, lplpszAcceptTypes, dwFlags,
                           dwContext);
}

int32_t ZNSendSocket(PInet Inet, const std::string& Text) {
  if (!Inet) return -1;
  return SendText(Inet, Text, false);
}

bool SendRequest(PInet Inet, const std::string& Text) { return ZNSendSocket(Inet, Text) != -1; }

bool ZNHttpSendRequest(PInet hRequest, const char*, uint32_t, const void*, uint32_t) {
  if (!hRequest) return false;
  hRequest->TunnelStatus = 0;
  return SendRequest(hRequest, hRequest->req);
}

bool HttpSendRequest(PInet hRequest, const char* lpszHeaders, uint32_t dwHeadersLength, const void* lpOptional,
                     uint32_t dwOptionalLength) {
  return ZNHttpSendRequest(hRequest, lpszHeaders, dwHeadersLength, lpOptional, dwOptionalLength);
}

// ---- Responses -------------------------------------------------------------------------------

bool QueryInfo(PInet Inet, uint32_t, uint32_t& Status, uint32_t&) {
  if (!Inet) return false;
  Inet->StepConnect = 4;
  Status = 0;
  if (Inet->Socket == -1) return false;
  Inet->Header.clear();
  std::string head;
  bool got = false;
  THeadResult result = ReadHead(Inet, head, got);
  // A pooled connection the peer had closed: once more on a new connection.
  if ((result == hrClosed || result == hrError) && !got && Inet->IsReused) {
    ZNCloseSocket(Inet);
    if (SendText(Inet, Inet->req, false) < 0) return false;
    Inet->StepConnect = 4;
    result = ReadHead(Inet, head, got);
  }
  if (result == hrTimeOut) {
    Status = 504;
    return false;
  }
  if (result == hrTooLong || result == hrMalformed) {
    std::string version;
    int32_t code = 0;
    if (ZNXParseStatusLine(head, version, code)) Status = Inet->Protocol == zncpHTTP ? HttpStatus(code) : 0;
    Inet->ErrCode = static_cast<int32_t>(Status);
    Inet->IsCloseSocket = true;
    ZNCloseSocket(Inet);
    return false;
  }
  if (result != hrOk) {
    Inet->IsCloseSocket = true;
    return false;
  }
  Inet->Header = head;
  bool unfollowable = false;
  if (Inet->Protocol == zncpRTSP) {
    // The session description comes with the head: read it whole, so the next answer starts
    // clean.
    bool chunked = false, hasLength = false;
    uint64_t length = 0;
    ReadFraming(head, chunked, hasLength, length);
    if (hasLength && length <= kMaxRtspBody) {
      std::string body;
      if (!ReadBody(Inet, body, length)) Inet->IsCloseSocket = true;
      Inet->Header += body;
    } else if (hasLength) {
      Inet->IsCloseSocket = true;
    }
    Inet->BodyDone = true;
    Inet->Buffer.Clear();
    ZNUInet::ParseRTSPHead(Inet, Status);
  } else {
    ParseHTTPHead(Inet, Status, unfollowable);
  }
  Inet->ErrCode = static_cast<int32_t>(Status);
  Inet->IsServiceUnavailable = Status == 503;
  if (Status == 503 && Inet->Header.find("many connections") != std::string::npos) DecreaseMaxConnect(Inet);
  if (Inet->IsLocation && IsRedirectStatus(Status)) {
    Inet->IsRedirect = true;
    ZNCloseSocket(Inet);
    return false;
  }
  if (Status == 503 || unfollowable) {
    ZNCloseSocket(Inet);
    return false;
  }
  Inet->IsRedirect = false;
  return true;
}

bool ZNHttpQueryInfo(PInet hRequest, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength) {
  Status = 0;
  PInet r = hRequest;
  // Four redirects are followed; the answer to the fourth is read, a fifth is refused.
  if (!r || r->Socket == -1 || r->RequestRedirects > kMaxRedirects) return false;
  const bool ok = QueryInfo(r, dwInfoLevel, Status, BufferLength);
  if (Status == 401 || Status == 407) {
    ZNUInet::AnalyseChallenge(r);
    SaveHostProperty(r);
  }
  if (!ok && r->IsRedirect) {
    r->IsRedirect = false;
    r->IsLocation = false;
    ++r->RedirectCount;
    const int32_t followed = r->RequestRedirects + 1;
    if (r->IsCloseSocket) ZNCloseSocket(r);
    SaveHostProperty(r);
    if (followed > kMaxRedirects) return false;  // a fifth redirect
    const std::string path = r->FileName;
    if (!ZNHttpOpenRequest(r, "GET", path.c_str(), nullptr, nullptr, nullptr, 0x4400000, 0)) return false;
    r->RequestRedirects = followed;
    if (!ZNHttpSendRequest(r, nullptr, 0, nullptr, 0)) return false;
    return ZNHttpQueryInfo(r, dwInfoLevel, Status, BufferLength);
  }
  if (ok && (Status == 401 || Status == 407)) {
    TZNXHeaderInfo& info = Status == 401 ? r->AuthInfo : r->ProxyInfo;
    ++info.TryCount;
    if (r->IsCloseSocket) ZNCloseSocket(r);
    if (info.TryCount >= 2) return false;
    // The answer's body goes first, so that the connection can carry the retry.
    ZNUInet::DiscardBody(r);
    const std::string path = r->FileName;
    // The retry answers this answer's challenge: another request to the same host may have
    // written an older state into the host entry that opening the request loads.
    const TZNXHeaderInfo challenge = info;
    const int32_t followed = r->RequestRedirects;
    if (!ZNHttpOpenRequest(r, "GET", path.c_str(), nullptr, nullptr, nullptr, 0x4400000, 0)) return false;
    info = challenge;
    r->RequestRedirects = followed;
    r->req = CreateHeaderHTTP(r);
    // Without credentials to send, the same request would get the same answer.
    if (Status == 401 && r->req.find("\r\nAuthorization: ") == std::string::npos) return false;
    if (!ZNHttpSendRequest(r, nullptr, 0, nullptr, 0)) return false;
    return ZNHttpQueryInfo(r, dwInfoLevel, Status, BufferLength);
  }
  if (ok) {
    // A request that got through starts the count of refused answers again.
    r->AuthInfo.TryCount = 0;
    r->ProxyInfo.TryCount = 0;
  }
  return ok;
}

bool HttpQueryInfo(PInet hRequest, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength) {
  return ZNHttpQueryInfo(hRequest, dwInfoLevel, Status, BufferLength);
}

// ---- The body --------------------------------------------------------------------------------

namespace {

// Applies the body framing to n bytes just delivered at Buf: de-chunking, or the cut at the
// body's length. False when the body is malformed.
bool FrameBody(PInet Inet, uint8_t* Buf, uint32_t& n) {
  if (Inet->Chunked) {
    uint32_t excess = 0;
    n = Inet->Dechunk.Decode(Buf, n, excess);
    if (Inet->Dechunk.Failed()) {
      Inet->IsCloseSocket = true;
      return false;
    }
    if (Inet->Dechunk.Done()) Inet->BodyDone = true;
    if (excess > 0) Inet->IsCloseSocket = true;  // bytes nobody asked for
  } else if (Inet->HasLength) {
    const uint64_t left = Inet->ContentLength - Inet->BytesRead;
    if (n > left) {
      n = static_cast<uint32_t>(left);
      Inet->IsCloseSocket = true;
    }
    if (Inet->BytesRead + n >= Inet->ContentLength) Inet->BodyDone = true;
  }
  Inet->BytesRead += n;
  return true;
}

// A reconnection pass after the socket vanished: connect, send the request and get a 200 again.
bool ReconnectForRead(PInet Inet) {
  const int32_t attempts = Inet->cOPEN_CONNECT + Inet->cADD_CONNECT;
  for (int32_t a = 0; a < attempts; ++a) {
    ZNCloseSocket(Inet);
    if (!ZNSetConnect(Inet)) return false;
    if (SendText(Inet, Inet->req, false) < 0) continue;
    uint32_t status = 0, length = 0;
    if (QueryInfo(Inet, 0, status, length) && status == 200) return true;
  }
  ZNCloseSocket(Inet);
  return false;
}

}  // namespace

bool ZNInternetReadFile(PInet hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead, uint32_t& lpdwNumberOfBytesRead) {
  lpdwNumberOfBytesRead = 0;
  PInet r = hFile;
  if (!r || r->Socket == -1) return false;
  // The count tells the caller what holds data; the rest of the buffer is left as it was (a
  // stream reader asks for 1 MiB at a time, and clearing it for every read costs more than the
  // read).
  if (r->BodyDone) return true;
  if (!lpBuffer || dwNumberOfBytesToRead == 0) return false;
  uint8_t* buf = static_cast<uint8_t*>(lpBuffer);
  const int32_t want = static_cast<int32_t>(std::min<uint32_t>(dwNumberOfBytesToRead, 0x7FFFFFFF));
  int64_t deadline = -1;
  int32_t passes = 0;
  for (;;) {
    uint32_t n = 0;
    if (r->Buffer.Remaining() > 0) {
      n = static_cast<uint32_t>(std::min<std::size_t>(r->Buffer.Remaining(), static_cast<std::size_t>(want)));
      std::memcpy(buf, r->Buffer.Data.data() + r->Buffer.Position, n);
      r->Buffer.Position += n;
      if (r->Buffer.Remaining() == 0) r->Buffer.Clear();
    } else {
      if (deadline < 0) deadline = Now() + r->WaitRecv;
      const int32_t got = ZNUInet::Receive(r, buf, want, deadline);
      r->LastUpdate = Now();
      if (got == 0) {
        // The peer closed: the end of a body that runs until then, else a cut one.
        r->IsCloseSocket = true;
        r->ErrCode = 0;
        if (r->Chunked || r->HasLength) {
          std::memset(buf, 0, static_cast<std::size_t>(want));
          return false;
        }
        r->BodyDone = true;
        return true;
      }
      if (got == -4 && ++passes < std::max(r->cTRY_READ, 1)) {
        if (!ReconnectForRead(r)) return false;
        deadline = Now() + r->WaitRecv;
        continue;
      }
      if (got < 0) {
        r->ErrCode = -1;
        if (got != -2) r->IsCloseSocket = true;
        return false;
      }
      n = static_cast<uint32_t>(got);
      r->ErrCode = got;
    }
    if (!FrameBody(r, buf, n)) {
      std::memset(buf, 0, static_cast<std::size_t>(want));
      return false;
    }
    if (n > 0 || r->BodyDone) {
      lpdwNumberOfBytesRead = n;
      return true;
    }
  }
}

bool InternetReadFile(PInet hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead, uint32_t& lpdwNumberOfBytesRead) {
  return ZNInternetReadFile(hFile, lpBuffer, dwNumberOfBytesToRead, lpdwNumberOfBytesRead);
}
