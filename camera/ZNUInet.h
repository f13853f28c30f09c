#pragma once
// The library's own HTTP/1.1 and RTSP/1.0 client, on the socket wrapper of the core.
//
// Its operations carry the names and argument lists of the Windows Internet API so that camera
// code reads like code written for it: InternetOpen, InternetConnect, HttpOpenRequest,
// HttpSendRequest, HttpQueryInfo, InternetReadFile, InternetSetOption, InternetCloseHandle. Each
// forwards to a ZN-prefixed worker of the same shape. One record (TInet) is session, connection
// and request at once; InternetCloseHandle steps it back one level per call (request, then
// connection, then session), so a caller closes its three handles in that order. Operations
// report by result (nil, False, a status, ErrCode), never by exceptions.
//
// Around the sessions the module keeps, from library load to unload:
//   - the connection pool: keep-alive connections reused by any later session to the same
//     origin through the same proxy with the same agent, within 10 000 ms of their last use;
//     a connection goes back to the pool only after its response body was read to its end;
//   - the host list: what the client learned per origin host and port (where it permanently
//     redirects, protocol version, keep-alive, authentication state, waits, connection limit,
//     and the lock that makes connects to one host run one after another);
//   - the name cache (a failed look-up is kept for 30 s);
//   - the sweep, every 60 000 ms on a timer of the main thread's loop, that closes pooled
//     connections idle for 10 001 ms or more and restores host limits lowered by a busy host.
//
// Waits are upper bounds: a socket is waited on (poll) for at most the preset's pause, so data
// is taken as soon as it arrives; a peer's close ends a read at once, and a body whose length is
// known ends when it is complete. On the main thread every wait keeps servicing Synchronize
// calls.
//
// Only http:// and rtsp:// are served; https:// is left to the media engines.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "camera/ZNUInetTypes.h"
#include "platform/win/Windows.h"

// ---- Sessions, connections and host limits ---------------------------------------------------

// A new session: lpszProxy "host[:port]" (no colon: port 8080; a port that is not a number: 0),
// the agent (nil or empty: the library's default), preset zntMedium. Access type, bypass list and
// flags are not used. nil when the agent holds CR, LF or NUL.
PInet InternetOpen(const char* lpszAgent, uint32_t dwAccessType, const char* lpszProxy,
                   const char* lpszProxyBypass, uint32_t dwFlags);
PInet ZNInternetOpen(const char* lpszAgent, uint32_t dwAccessType, const char* lpszProxy,
                     const char* lpszProxyBypass, uint32_t dwFlags);
// Binds the session to a host and port and connects it (a pooled connection when one fits).
// Service 3 is HTTP, any other service RTSP. A user name and password are the server
// credentials. Returns hInet, or nil when no connection could be made.
PInet InternetConnect(PInet hInet, const char* lpszServerName, uint16_t nServerPort, const char* lpszUserName,
                      const char* lpszPassword, uint32_t dwService, uint32_t dwFlags, uint32_t dwContext);
PInet ZNInternetConnect(PInet hInet, const char* lpszServerName, uint16_t nServerPort, const char* lpszUserName,
                        const char* lpszPassword, uint32_t dwService, uint32_t dwFlags, uint32_t dwContext);
// Options 28, 29, 43 and 44 set the server user name and password and the proxy user name and
// password (the first dwBufferLength bytes of the text at lpBuffer, up to a NUL); other options
// return False. The request head is rebuilt in every case.
bool InternetSetOption(PInet hInet, uint32_t dwOption, const void* lpBuffer, uint32_t dwBufferLength);
bool ZNInternetSetOption(PInet hInet, uint32_t dwOption, const void* lpBuffer, uint32_t dwBufferLength);
// Steps the record back one level: a read response (4) or a request (3) to 2, 2 to 1, and frees
// it at 1. False for nil. The caller's variable is not cleared.
bool InternetCloseHandle(PInet& hInet);
bool ZNInternetCloseHandle(PInet& hInet);

inline constexpr uint32_t INTERNET_SERVICE_HTTP = 3;
inline constexpr uint32_t INTERNET_SERVICE_RTSP = 4;
inline constexpr uint32_t INTERNET_OPTION_USERNAME = 28;
inline constexpr uint32_t INTERNET_OPTION_PASSWORD = 29;
inline constexpr uint32_t INTERNET_OPTION_PROXY_USERNAME = 43;
inline constexpr uint32_t INTERNET_OPTION_PROXY_PASSWORD = 44;
inline constexpr uint32_t INTERNET_FLAG_KEEP_CONNECTION = 0x400000;
inline constexpr uint32_t INTERNET_FLAG_NO_CACHE_WRITE = 0x4000000;
inline constexpr uint32_t HTTP_QUERY_STATUS_CODE_NUMBER = 0x20000013;

// Closes the session's connection (and the pool entry that holds it); Socket becomes -1.
void ZNCloseSocket(PInet Inet);

// The connection limit of the session's host (its host entry's, else cOPEN_CONNECT).
int32_t GetHostMaxConnectCount(PInet Inet);
// That limit minus the pooled connections in use to the same host through the same proxy.
int32_t GetAllowedNumberConnections(PInet Inet);
// Pooled connections to the host through the same proxy, active within the last 10 000 ms.
int32_t GetHostConnectCount(PInet Inet);
// Waits (1000 ms steps, running the sweep) while the host's connections are at its limit.
void CheckMaxConnect(PInet Inet);
// Halves the host's connection limit (never below 1); run on a 503 "many connections" answer.
void DecreaseMaxConnect(PInet Inet);
// Closes the idle pooled connections to the session's host (origin or receiver).
void CloseAllFreeHostConnect(PInet Inet);
// Copies the session's LastUpdate into the pool entry of its connection.
void UpdatePInet(PInet Inet);

// The sweep, and its timer callback.
void FreeTimeOutSocketList();
void UpdateSocketList(win::HWND Wnd, uint32_t Msg, win::UINT_PTR IDEvent, uint32_t Time);

// ---- Requests and responses ------------------------------------------------------------------

// Prepares a request for lpszObjectName (empty: "/") with the verb; version, referrer, accept
// types, flags and context are not used. nil when the verb or the path holds CR, LF, NUL or a
// blank, or hConnect is nil.
PInet HttpOpenRequest(PInet hConnect, const char* lpszVerb, const char* lpszObjectName, const char* lpszVersion,
                      const char* lpszReferrer, const void* lplpszAcceptTypes, uint32_t dwFlags, uint32_t dwContext);
PInet ZNHttpOpenRequest(PInet hConnect, const char* lpszVerb, const char* lpszObjectName, const char* lpszVersion,
                        const char* lpszReferrer, const void* lplpszAcceptTypes, uint32_t dwFlags,
                        uint32_t dwContext);
// Sends the prepared head (through a CONNECT tunnel when the session has a proxy). Extra
// headers and optional data are not used. When the proxy refuses the tunnel the result is False
// and TunnelStatus holds the proxy's status: 407 when it wants proxy credentials that the session
// lacks (options 43 and 44) or refused those it sent once more with the CONNECT (a proxy that
// answers the CONNECT with 401 counts the same).
bool HttpSendRequest(PInet hRequest, const char* lpszHeaders, uint32_t dwHeadersLength, const void* lpOptional,
                     uint32_t dwOptionalLength);
bool ZNHttpSendRequest(PInet hRequest, const char* lpszHeaders, uint32_t dwHeadersLength, const void* lpOptional,
                       uint32_t dwOptionalLength);
// Reads the response head and gives its status code, following up to four redirects and
// answering one authentication challenge of each kind. False when no usable answer came: 504
// when none came in time; the status itself for 503, redirects past the limit and a challenge
// refused twice.
bool HttpQueryInfo(PInet hRequest, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength);
bool ZNHttpQueryInfo(PInet hRequest, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength);
// Body bytes, de-chunked, at the start of lpBuffer (the rest of it is not touched). True with a
// count of 0 once the body has ended (its length reached,
// its last chunk read, or the peer closed); False on a socket error, a malformed or cut body, or
// when nothing arrived within WaitRecv.
bool InternetReadFile(PInet hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead, uint32_t& lpdwNumberOfBytesRead);
bool ZNInternetReadFile(PInet hFile, void* lpBuffer, uint32_t dwNumberOfBytesToRead,
                        uint32_t& lpdwNumberOfBytesRead);
// Reads and parses one response head (HTTP or RTSP by the session's protocol).
bool QueryInfo(PInet Inet, uint32_t Level, uint32_t& Status, uint32_t& BufferLength);
// Sends a text; ZNSendSocket returns the bytes sent or -1.
bool SendRequest(PInet Inet, const std::string& Text);
int32_t ZNSendSocket(PInet Inet, const std::string& Text);
// The request head for the record's current state.
std::string CreateHeaderHTTP(PInet Inet);

// ---- RTSP and URL probes ---------------------------------------------------------------------

// URL := "rtsp://" host [":" port] path (credentials never go into the URL), then an RTSP
// InternetConnect with the credentials.
PInet RtspInternetConnect(PInet Inet, const char* Host, uint16_t Port, const char* Path, const char* User,
                          const char* Password);
// One request (open, send, query; the request level is released afterwards). A 401 is answered
// once with the session's credentials (Basic or Digest, the same request sent again with them),
// and later requests of the session carry them from the start. The status of the last answer,
// 0 when none came.
uint32_t RTSPCommand(PInet Inet, const char* Verb);
// RTSPCommand answered with 200.
bool SendRTSPCmd(PInet Inet, const char* Verb);
// A request that ends the session (TEARDOWN): sent on the connection the record has, also when
// its abort flag is set, and never on a new one; its answer is waited for at most AnswerMs, and
// the abort flag cuts that wait. True when the answer has status 200 or 401.
bool SendRTSPClosingCmd(PInet Inet, const char* Verb, int64_t AnswerMs);
PInet RtspOpenRequest(PInet Inet, const char* lpszVerb, const char* lpszObjectName, const char* lpszVersion,
                      const void* lplpszAcceptTypes, uint32_t dwFlags, uint32_t dwContext);
bool RtspSendRequest(PInet Inet, const void* lpOptional, uint32_t dwOptionalLength);
bool RtspQueryInfo(PInet Inet, uint32_t dwInfoLevel, uint32_t& Status, uint32_t& BufferLength);
std::string CreateHeaderRTSP(PInet Inet);

// Probes of a URL. CheckHTTP_URL: a GET is answered (after one credential retry); CheckRTSP_URL:
// OPTIONS and DESCRIBE are answered with 200 or 401 (after the credential answer); CheckConnect: a HEAD could be sent. Port,
// when not 0, is the default port in place of 80 (554 for RTSP). False for an empty URL or host,
// another scheme than http:// (rtsp://), or when the application terminates. Abort, when given,
// is the caller's abort flag: the probe gives up (False) as soon as it is set.
bool CheckHTTP_URL(const std::string& Agent, const std::string& URL, const std::string& UserName,
                   const std::string& Password, TZNTimeOut TimeOut, uint16_t Port);
bool CheckRTSP_URL(const std::string& Agent, const std::string& URL, const std::string& UserName,
                   const std::string& Password, TZNTimeOut TimeOut, uint16_t Port,
                   std::atomic<bool>* Abort = nullptr);
bool CheckConnect(const std::string& Agent, const std::string& URL, const std::string& UserName,
                  const std::string& Password, TZNTimeOut TimeOut, uint16_t Port, std::atomic<bool>* Abort = nullptr);

// ---- Name look-up, connecting and host properties --------------------------------------------

// One entry of the name cache.
struct TLookupInfo {
  std::string Host;
  winsock::in_addr InAddr{};  // network byte order; 0 when the look-up failed
  int64_t Time = 0;           // library clock of the look-up
};

// What the client learned about one origin host and port.
struct THostInfo {
  std::string Host;  // where requests for this origin go (a permanent redirect's target)
  uint16_t Port = 0;
  std::string OriginHost;
  uint16_t OriginPort = 0;
  std::string OriginFileName;
  bool isKeepAlive = false;
  bool IsProxy = false;
  bool isAuthorize = false;
  bool IsCloseSocket = false;
  TZNXHeaderInfo AuthInfo;  // only the challenge part is kept
  TZNXHeaderInfo ProxyInfo;
  std::string VersionProtocol;
  int64_t WaitConnect = 0;
  int64_t WaitSend = 0;
  int64_t WaitRecv = 0;
  int32_t MaxConnect = 0;
  TZNCriticalSection* CriticalSection = nullptr;  // owned
  int64_t LastUse = 0;  // library clock of the last connect to the host
};

// ZNUInet's own look-up routines; the core's forwarders of the same names call them.
namespace ZNUInet {
// The IPv4 address (network byte order) of a dotted text, else of the first address the name
// resolves to; 0 when neither works.
uint32_t LookupName(const std::string& Host);
// The local host's name resolved to its first IPv4 address, as dotted text; empty when it does
// not resolve.
std::string GetLocalHostAddress();
}  // namespace ZNUInet

// The cached look-up of the client: a name is looked up once; a failed name is looked up again
// once 30 s have passed.
uint32_t ZNLookupName(const std::string& Host);
// tv := ms as seconds and microseconds.
void ZNSetTimeOut(int32_t ms, winsock::timeval& tv);
// Connects an existing socket: TimeOut 0 is one blocking connect; otherwise a non-blocking one,
// retried every 300 ms while it is in progress, for at most TimeOut ms; the socket is blocking
// again afterwards.
bool ZNCreateSocket(int32_t Socket, const winsock::sockaddr_in& Addr, uint32_t TimeOut);
int32_t ZNOpenSocket(int32_t Family, int32_t Kind, int32_t Protocol);
// Connects a session: a pooled connection when one fits, else up to min(ConnectCount, allowed)
// parallel connects, the first that connects becoming the session's and the others pooled.
bool ZNSetConnect(PInet Inet);
// Reads (True when the host has an entry) and writes the session's host entry.
bool LoadHostProperty(PInet Inet);
void SaveHostProperty(PInet Inet);
// Hooks for measured times; they keep nothing.
void UpdateWaitConnect(PInet Inet, int64_t Elapsed);
void UpdateWaitSend(PInet Inet, int64_t Elapsed);
void UpdateWaitRecv(PInet Inet, int64_t Elapsed);

// ---- Parsers of what peers send --------------------------------------------------------------
// Plain functions of their input, used by the client and open to tests.

// Largest response head the client accepts.
inline constexpr std::size_t ZNXMaxHeadSize = 8192;

enum TZNXHeadScan : uint8_t { znhsNeedMore, znhsComplete, znhsTooLong };
// Looks for the end of a response head in Data (at most ZNXMaxHeadSize bytes of head): the first
// empty line (CR LF or a bare LF). Empty lines before the status line are skipped: Skip is set to
// their length. On znhsComplete HeadLength is the length of the head from Data's start, its
// empty line included.
TZNXHeadScan ZNXScanHead(const uint8_t* Data, std::size_t Count, std::size_t& Skip, std::size_t& HeadLength);

// The version ("HTTP/1.1", "RTSP/1.0") and the three-digit code of a status line; False when the
// head does not start with one.
bool ZNXParseStatusLine(std::string_view Head, std::string& Version, int32_t& Code);
// The trimmed value of the first header line named Name (case ignored, at the start of a line);
// False when there is none.
bool ZNXHeaderValue(std::string_view Head, std::string_view Name, std::string& Value);
std::vector<std::string> ZNXHeaderValues(std::string_view Head, std::string_view Name);
// Whether a comma-separated header value lists Token (case ignored).
bool ZNXHeaderHasToken(std::string_view Value, std::string_view Token);
// Resolves a Location value against the request (Host, Port, Path): an absolute http:// URL, a
// "//host" reference, an absolute path or a relative one (dot segments removed). False for
// another scheme, an empty value or one holding control characters or blanks.
bool ZNXResolveLocation(const std::string& Location, const std::string& Host, uint16_t Port, const std::string& Path,
                        std::string& NewHost, std::string& NewPath, uint16_t& NewPort);

// One authentication challenge: its scheme and parameters (quoted values unquoted).
struct TZNXChallenge {
  std::string Scheme;
  std::vector<std::pair<std::string, std::string>> Params;
  // The value of a parameter (name case ignored); empty when absent.
  std::string Param(std::string_view Name) const;
  bool HasParam(std::string_view Name) const;
};
// The challenges of every header line named HeaderName ("WWW-Authenticate",
// "Proxy-Authenticate"), in order; a line may hold several.
std::vector<TZNXChallenge> ZNXParseChallenges(std::string_view Head, std::string_view HeaderName);

// The inputs of one Digest answer.
struct TZNXDigestInput {
  std::string UserName;
  std::string Password;
  std::string Realm;
  std::string Nonce;
  std::string Opaque;
  std::string Algorithm;  // as the challenge gave it; empty: MD5
  std::string Qop;        // the quality of protection chosen; empty when the challenge had none
  std::string Method;
  std::string Uri;
  std::string Cnonce;
  uint32_t Nc = 1;
  std::string Body;  // for auth-int
};
// The lower-case hexadecimal MD5 of the UTF-8 bytes of S.
std::string ZNXMD5Hex(const std::string& S);
// The request-digest of RFC 2617 (MD5 and MD5-sess, qop auth and auth-int, or none).
std::string ZNXDigestResponse(const TZNXDigestInput& In);
// The credentials of the Authorization (or Proxy-Authorization) line, after "Digest ":
// username, realm, nonce, uri, algorithm, response, then qop, nc and cnonce when a qop was
// chosen, then opaque when the challenge had one. Empty when a value holds CR, LF or NUL.
std::string ZNXDigestCredentials(const TZNXDigestInput& In);
// The challenge to answer with Digest among several: the first whose algorithm is MD5, MD5-sess
// or absent; nullptr when there is none.
const TZNXChallenge* ZNXChooseDigestChallenge(const std::vector<TZNXChallenge>& Challenges);
// The quality of protection to use: the first entry of the challenge's list that is "auth" or
// "auth-int"; empty when it lists neither.
std::string ZNXChooseQop(const std::string& QopList);
// 32 lower-case hexadecimal digits from random bytes.
std::string ZNXRandomHex();

// ---- Shared by the client's own sources ------------------------------------------------------

namespace ZNUInet {
// The library clock, ms.
int64_t Now();
// True when the session's abort flag is set.
bool Aborted(PInet Inet);
// Waits up to ms for the socket to be readable (or writable); 1 ready, 0 not yet, -1 failed.
// On the main thread it keeps servicing the main thread's loop meanwhile.
int32_t WaitSocket(int32_t Socket, bool ForWrite, int64_t ms);
// Takes a pooled connection for the session when one fits (see ZNSetConnect).
bool TakePooledConnection(PInet Inet);
// Marks the pool entry of the session's connection as a CONNECT tunnel.
void MarkTunnel(PInet Inet);
// Authentication: analyses the challenge of the last head (on 401 and 407) and keeps it, and
// builds the server's Authorization line for a request (Method, Uri) and the proxy's
// Proxy-Authorization line for a CONNECT request. The server's line answers the challenge of the
// last head, or, when that holds none, the one the session was last challenged with (Digest with
// the next nonce count), so a session answers one challenge for all its later requests.
void AnalyseChallenge(PInet Inet);
// The proxy's challenge in the answer to a CONNECT (Proxy-Authenticate, or WWW-Authenticate from
// a proxy that answers 401), into ProxyInfo.
void AnalyseProxyChallenge(PInet Inet);
std::string AuthorizationLine(PInet Inet, const std::string& Method, const std::string& Uri);
std::string ProxyAuthorizationLine(PInet Inet, const std::string& Method, const std::string& Uri);
// Receives up to Len bytes, waiting for the socket until Deadline (library clock): the byte
// count; 0 when the peer closed; -1 on a socket error; -2 when the deadline passed; -3 when the
// session was aborted; -4 when the socket is not a socket (closed underneath).
int32_t Receive(PInet Inet, void* Buf, int32_t Len, int64_t Deadline);
// Parses the RTSP answer held in Header (head, then the body that came with it).
void ParseRTSPHead(PInet Inet, uint32_t& Status);
// Reads the rest of the response body and drops it, so the connection can carry the next
// request; closes the connection when the body cannot be read to its end within bounds.
void DiscardBody(PInet Inet);
}  // namespace ZNUInet

// ---- Module start and end (library load step) ------------------------------------------------

// Creates the pool, the host list and the name cache, registers the look-up routines with the
// core and sets the sweep's timer.
void ZNUInetInitialization();
// Kills the timer and closes and frees every pooled connection, host entry and cache entry.
void ZNUInetFinalization();
