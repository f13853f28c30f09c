#pragma once
// The records of the library's HTTP/RTSP client, its time-out presets and its two process-wide
// settings.
//
// One record, TInet, is at the same time the session, the connection and the request handle of
// the client (the handles of the WinInet shape all point to it). Its level (StepConnect) tells
// how far it got: 1 opened, 2 connected, 3 a request prepared or sent, 4 a response head read.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "core/ZNUURL.h"
#include "platform/winsock/Winsock.h"

// The four time-out presets (ordinals 0 to 3).
enum TZNTimeOut : uint8_t { zntShort, zntMedium, zntLong, zntHuge };

enum TZNConnectProtocol : uint8_t { zncpHTTP, zncpRTSP };

enum TZNXTypeAuth : uint8_t { znxttaUnknow, znxtaBasic, znxtaDigest };

enum TZNRTSPTypeMedia : uint8_t { znrtspVideo, znrtspAudio };

// Authentication state towards the server (AuthInfo) or the proxy (ProxyInfo): the credentials,
// and the challenge last answered (kept in the host entry).
struct TZNXHeaderInfo {
  std::string UserName;
  std::string Password;
  std::string realm;
  std::string algorithm;
  std::string qop;
  std::string nonce;
  std::string opaque;
  std::string cnonce;
  int32_t nc = 0;
  TZNXTypeAuth TypeAuth = znxttaUnknow;
  int32_t TryCount = 0;
};

// One media line of an RTSP session description.
struct TZNXChannelRTSP {
  std::string TypeMedia;  // "video", "audio" or any other media word
  std::string Control;    // the block's "a=control" value
  std::string Transport;  // the transport the server chose (from SETUP), e.g. RTP/AVP
  int32_t ClientPort = 0;
  int32_t ServerPort = 0;
  int32_t Index = -1;     // position among the tracks of its type; -1 when not used
  bool IsPlay = false;
};

// The de-chunking state of a chunked body (RFC 9112 section 7.1): size lines with extensions,
// the data, the CR LF after it, the last chunk and the trailer. Sizes are 64-bit; a size line,
// an extension and the trailer each have a cap, and anything malformed puts the decoder in its
// failed state.
struct TZNXChunkDecoder {
  enum TPhase : uint8_t {
    cdSize,        // hexadecimal digits of a size line
    cdExtension,   // after the digits: blanks, ";" and an extension up to the line end
    cdSizeLF,      // a CR ended the size line; its LF follows
    cdData,        // RemainingChunkSize data bytes follow
    cdDataCR,      // the CR LF after a chunk's data
    cdDataLF,
    cdTrailer,     // after the last chunk: trailer lines up to an empty one
    cdTrailerLF,
    cdDone,        // the body has ended
    cdFailed       // the body is malformed
  };
  static constexpr uint32_t MaxSizeDigits = 16;
  static constexpr uint32_t MaxExtension = 4096;
  static constexpr uint32_t MaxTrailer = 8192;

  TPhase Phase = cdSize;
  uint64_t RemainingChunkSize = 0;   // data bytes still to come in the current chunk
  std::string IncompleteChunkSize;   // digits of a size line not yet ended
  uint32_t LineLength = 0;           // bytes of the current extension or trailer line
  uint32_t TrailerLength = 0;        // bytes of the trailer so far

  void Reset() { *this = TZNXChunkDecoder(); }
  bool Done() const { return Phase == cdDone; }
  bool Failed() const { return Phase == cdFailed; }
  // De-chunks the Count bytes at Data in place and returns how many data bytes now lead the
  // buffer. Bytes after the body's end are dropped and counted in Excess.
  uint32_t Decode(uint8_t* Data, uint32_t Count, uint32_t& Excess);
};

// Body bytes that arrived with a response head, served before the socket is read again.
struct TZNXInetBuffer {
  std::vector<uint8_t> Data;
  std::size_t Position = 0;

  std::size_t Remaining() const { return Data.size() - Position; }
  void Clear() {
    Data.clear();
    Position = 0;
  }
};

struct TInet;
using PInet = TInet*;

// A byte stream a session can carry its requests and answers over in place of a TCP connection
// (tests and fuzzing drive the client from memory with one). A session that has one never opens,
// pools or closes a socket: Connect stands for making a connection, Close for closing it.
class TZNInetTransport {
 public:
  virtual ~TZNInetTransport() = default;
  // A new connection for the session; False when none can be made.
  virtual bool Connect(PInet Inet) = 0;
  // Up to Len bytes into Buf: the count; 0 when the peer closed; -1 on an error; -2 when nothing
  // came before Deadline (library clock). It does not wait past Deadline.
  virtual int32_t Receive(PInet Inet, void* Buf, int32_t Len, int64_t Deadline) = 0;
  // The bytes taken of Len, or -1 on an error.
  virtual int32_t Send(PInet Inet, const void* Buf, int32_t Len) = 0;
  virtual void Close(PInet Inet) = 0;
};

// The socket value of a session connected through its transport.
inline constexpr TZNSocket kZNInetTransportSocket = 0x7FFFFFFF;

// One client session. InternetOpen creates it; InternetCloseHandle steps it back level by level
// and frees it at level 1.
struct TInet {
  TZNSocket Socket = -1;  // the connected socket, -1 when none
  bool isStart = false;   // set on the copies kept in the connection pool
  TZNConnectProtocol Protocol = zncpHTTP;
  std::string Agent;      // empty: the library's default agent
  std::string ProxyHost;  // empty: no proxy
  uint16_t ProxyPort = 0;
  std::string ReceiverHost;  // the host actually contacted (changes on redirects)
  uint16_t ReceiverPort = 0;
  std::string FileName;      // the request path
  std::string OriginHost;    // the host, port and path first asked for
  uint16_t OriginPort = 0;
  std::string OriginFileName;
  winsock::sockaddr_in SockAddr{};  // the address last connected to
  std::string req;                  // the prepared request head
  bool IsRedirect = false;
  int32_t RedirectCount = 0;
  bool IsServiceUnavailable = false;  // the last status was 503
  std::string Header;  // the last response head
  std::string Query;   // the request verb
  std::string Params;  // request parameters (empty in every request the library makes)
  uint64_t ContentLength = 0;
  bool Chunked = false;
  TZNXChunkDecoder Dechunk;  // RemainingChunkSize, IncompleteChunkSize and the de-chunking state
  uint64_t BytesRead = 0;    // body bytes delivered (after de-chunking)
  TZNXInetBuffer Buffer;
  std::string VersionProtocol;  // "HTTP/1.1", "HTTP/1.0", "HTTP/0.9", "RTSP/1.0", "RTSP/1.1"
  std::string Session;          // random client nonce of the session (32 hexadecimal digits)
  bool isKeepAlive = false;
  bool IsProxy = false;      // the server answered 305
  bool isAuthorize = false;  // credentials are to be sent
  std::atomic<bool>* Abort = nullptr;  // owned by the session; set by another thread to give up
  int32_t StepConnect = 0;
  int64_t ConnectTimeOut = 0;  // ms
  uint32_t ConnectTry = 0;
  int64_t WaitSend = 0;  // ms
  int64_t WaitRecv = 0;  // ms
  uint16_t DefaultPort = 0;
  int32_t ConnectCount = 0;  // sockets a new connection attempt may open in parallel
  int64_t CSeq = 0;
  int64_t LastUpdate = 0;  // library clock of the last successful socket activity
  bool IsUsed = false;
  bool IsCloseSocket = false;  // the connection must not be reused
  bool IsLocation = false;
  int32_t ErrCode = 0;
  TZNCriticalSection* CriticalSection = nullptr;  // the host entry's lock (owned by the entry)
  std::string URL;
  std::string ContentBase;
  std::string SessionNum;
  int32_t CurChannel = -1;
  int32_t ChannelCount = 0;
  std::vector<TZNXChannelRTSP> ChannelRTSP;
  TZNXHeaderInfo AuthInfo;
  TZNXHeaderInfo ProxyInfo;
  int32_t cOPEN_CONNECT = 0;
  int32_t cTRY_READ = 0;
  int32_t cADD_CONNECT = 0;
  int32_t cZNINET_CONNECT_TIMEOUT = 0;
  int32_t cZNINET_CONNECT_TRY = 0;
  int32_t cZNINET_WAIT_RECV = 0;
  int32_t cZNINET_WAIT_SEND = 0;
  int32_t cZNINET_SLEEP_TIME = 0;
  int32_t cZNINET_READ_TRY = 0;

  // ---- The client's own bookkeeping ----------------------------------------------------------
  uint64_t PoolId = 0;        // the pool entry whose connection this record holds; 0 for none
  bool IsReused = false;      // the connection came from the pool (the peer may have closed it)
  bool IsTunnel = false;      // the connection is a CONNECT tunnel through ProxyHost
  uint32_t TunnelStatus = 0;  // the proxy's status for the last CONNECT of a send (0: none)
  std::string ConnectedHost;  // the endpoint the connection goes to (camera or proxy)
  uint16_t ConnectedPort = 0;
  std::string StoreHost;      // where the host entry sends later sessions (permanent redirects)
  uint16_t StorePort = 0;
  bool BodyDone = false;      // the body of the last response has ended
  bool HasLength = false;     // the last response gave a Content-Length
  bool HeadOnly = false;      // the last response has no body (HEAD, 1xx, 204, 304)
  int32_t RequestRedirects = 0;  // redirects followed for the current request
  bool IsChallenged = false;  // the server challenged this session: later requests answer the
                              // saved challenge at once
  TZNNotOwned<TZNInetTransport> Transport = nullptr;  // set: the connection goes through it
};

// Connection limit of every new host entry; the camera search threads also cap their probe pools
// with it. Written by the application before use.
extern int32_t glZNInetMaxConnect;
// glLoginAttemptCount, the login attempts of the camera stream threads and the engines, is the
// core's (core/ZNUURL.h).
// The transport every session opened from now on goes through (nullptr, the default: TCP). Tests
// and fuzzing set it to drive camera code from memory; it must outlive those sessions.
extern std::atomic<TZNInetTransport*> glZNInetTransport;

// Loads a preset: the nine tunables and the working time-outs ConnectTimeOut, ConnectTry,
// WaitSend and WaitRecv. An ordinal outside 0 to 3 changes nothing.
void SetInetTimeOut(PInet Inet, TZNTimeOut TimeOut);

// The next RTSP sequence line: CSeq + 1, as "CSeq: <n>".
std::string NextSeq(PInet Inet);
