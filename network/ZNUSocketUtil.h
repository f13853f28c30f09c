#pragma once
// Socket routines shared by the sender, the receiver and the media server: a receive with a
// time-out, the read of a number of bytes into a memory stream, the writers of the 16-byte session
// pack and the 60-byte header pack, the skip of an HTTP request head in front of a binary stream,
// and the connection set-up of the streaming protocol (TCP, UDP, TCP behind an HTTP head, each
// direct or through an HTTP CONNECT proxy).

#include <cstdint>
#include <string>

#include "core/ZNUType.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/winsock/Winsock.h"

// The longest HTTP head accepted in front of a binary stream, and the longest proxy reply head.
inline constexpr int32_t cZNMaxHttpHead = 8192;

// Receives up to Len bytes on a socket switched to non-blocking for the call. Without WaitAll it
// returns as soon as something came; with WaitAll once Len bytes came. Bytes received; 0 when
// nothing came within TimeOut ms; -1 on a socket error (or when the mode cannot be switched).
int32_t ZNXRecvNonBlock(int32_t& Socket, void* Buffer, int32_t Len, uint32_t TimeOut, bool WaitAll);

// Sets the buffer's size to Size and receives up to Size - Offset bytes at Offset: one plain
// receive when Blocking, else ZNXRecvNonBlock. Appends what came to Dump (when given). Returns
// the receive's result; the buffer keeps the size Size.
int32_t ZNXReadFromSocket(TZNSocket Socket, vcl::TMemoryStream& Buffer, bool Blocking, int32_t Offset,
                          int32_t TimeOut, bool WaitAll, int32_t Size, vcl::TMemoryStream* Dump);

// A 60-byte header pack with the marker "hmHT", in one send call; that call's result.
int32_t ZNXSendHeaderPack(TZNSocket Socket, const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDFrom,
                          const vcl::TGUID& GUIDGroup, int64_t LenPack);
// A 16-byte session pack (marker, key, length) in one send call; its result, -1 on failure.
int32_t ZNXSendSessionPack(TZNSocket Socket, uint32_t SessionKey, int64_t DataLen, const char Marker[4]);

// Called on the first bytes of a connection (Buffer holds them). True when they begin an HTTP
// request ("POST", "GET", "CONNECT") and its whole head has been read: the buffer is then
// positioned on the first byte after the head (bytes read beyond it stay in the buffer). Missing
// bytes are read from the socket; the head is refused (False, the buffer rewound) beyond
// cZNMaxHttpHead bytes, when a read fails or brings nothing within TimeOut ms, or when the head is
// not complete TimeOut ms (at least 1 s) after the call began. Reads wait at most that long on a
// blocking connection as well.
bool ZNXIsHttpRequest(TZNSocket Socket, vcl::TMemoryStream& Buffer, bool Blocking, int32_t TimeOut,
                      vcl::TMemoryStream* Dump);

// Whether Bytes begin an HTTP request head ("POST", "GET", "CONNECT" up to a blank line): its
// length when it is complete within cZNMaxHttpHead bytes; 0 when more bytes may complete it; -1
// when they are no head or the head is longer than that bound.
int64_t ZNXHttpHeadLength(const uint8_t* Bytes, int64_t Size);

// Where and how a connection of the streaming protocol goes.
struct TZNConnectParams {
  TZNProtocol Protocol = znpTCP;
  std::string Host;  // the peer
  uint16_t Port = 0;
  bool UseProxy = false;  // through an HTTP proxy with CONNECT (TCP and HTTP only)
  std::string ProxyHost;
  uint16_t ProxyPort = 0;
  uint32_t ConnectTimeOut = 0;  // ms, as GetConnectTimeOut gives it; 0 = one blocking connect
  // Bounds of the set-up and of later sends on the socket (SO_SNDTIMEO), the proxy's reply and a
  // plain connect when ConnectTimeOut is 0. Never unbounded.
  uint32_t IOTimeOut = 15000;
};

// Opens the socket of a connection: an IPv4 stream socket (TCP_NODELAY, SO_SNDTIMEO of IOTimeOut)
// connected (with the time-out) to the
// peer or the proxy, the proxy asked to CONNECT host:port (HTTP/1.1, Host line, blank line) and
// its reply head read and checked for a 2xx status, then for HTTP the POST request head; or for
// UDP a datagram socket and the peer's address. False, with Socket -1, when any step fails.
bool ZNXOpenConnection(const TZNConnectParams& Params, TZNSocket& Socket, winsock::sockaddr_in& Addr);
// The steps after the connect of a stream socket: SO_SNDTIMEO and TCP_NODELAY, the proxy's
// CONNECT and its 2xx reply (with UseProxy), the POST request head (HTTP). False when one fails.
bool ZNXSetUpConnection(TZNSocket Socket, const TZNConnectParams& Params);
