/*
 * Moves the streaming protocol's bytes over sockets: receives with a deadline, sends fixed-size
 * packs, recognises an HTTP request head in front of binary data, and opens connections.
 * ZNXOpenConnection resolves a name, creates the socket and hands stream sockets to
 * ZNXSetUpConnection, which does the proxy exchange and then the POST head, in that order. The
 * proxy reply is read through ZNXRecvNonBlock, as are the non-blocking reads of ZNXReadFromSocket.
 * ClassifyStart and FindHeadEnd serve both ZNXHttpHeadLength, which only inspects bytes, and
 * ZNXIsHttpRequest, which also fetches more. The functions here keep no state between calls.
 */
#include "network/ZNUSocketUtil.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "camera/ZNUInet.h"
#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/Forms.h"

namespace {

// Without an Application object the answer is false, so receives also work in a process that has
// none.
bool ApplicationTerminating() { return vcl::Application && vcl::Application->Terminated(); }

// Blocks for at most Ms until the socket is readable (or has an error).
bool WaitReadable(int32_t Socket, int32_t Ms) {
  std::vector<int32_t> read{Socket};
  return ZNXWSSelect(0, &read, nullptr, nullptr, Ms) > 0;
}

// Returns the offset just past the blank line, or -1. For "GET / HTTP/1.1" followed by CR LF CR LF
// the match is at i = 14 and the result 18. Fewer than four bytes never enter the loop.
int64_t FindHeadEnd(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i + 3 < n; ++i)
    if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i + 4;
  return -1;
}

enum TRequestStart { rsRequest, rsPrefix, rsOther };

// Whether the bytes begin "POST", "GET" or "CONNECT", are still a prefix of one of these words
// (more bytes may complete it), or are something else (nothing yet counts as something else).
TRequestStart ClassifyStart(const uint8_t* p, int64_t n) {
  // Without this test zero bytes would match each word over a length of 0 and count as a prefix.
  if (n <= 0) return rsOther;
  bool prefix = false;
  for (const char* w : {"POST", "GET", "CONNECT"}) {
    const int64_t l = static_cast<int64_t>(std::strlen(w));
    // Only the bytes both sides have are compared: "GE" matches "GET" over two bytes and is a
    // prefix, while "GEX" matches no word. What follows a full word is not looked at.
    const int64_t m = std::min(n, l);
    if (std::memcmp(p, w, static_cast<size_t>(m)) != 0) continue;
    if (n >= l) return rsRequest;
    prefix = true;
  }
  return prefix ? rsPrefix : rsOther;
}

bool SendAll(int32_t Socket, const std::string& Bytes) {
  size_t done = 0;
  // A short send goes on from done, but six calls are the limit, so a socket that takes little or
  // nothing per call ends in false instead of a long loop. An empty string succeeds without a
  // call.
  for (int calls = 0; done < Bytes.size() && calls < 6; ++calls) {
    const int32_t n = ZNXSend(Socket, Bytes.data() + done, static_cast<int32_t>(Bytes.size() - done), 0);
    if (n < 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == Bytes.size();
}

// Reads the proxy's reply head byte by byte (nothing of the stream behind it is taken) and checks
// its status line for 2xx.
bool ReadProxyReply(int32_t Socket, uint32_t TimeOut) {
  std::string head;
  // One deadline covers the whole head: each one-byte receive gets only the time still left, so a
  // slow reply cannot restart the clock.
  const int64_t until = ZNXGetTickCount() + TimeOut;
  while (head.size() < static_cast<size_t>(cZNMaxHttpHead)) {
    const int64_t left = until - ZNXGetTickCount();
    if (left <= 0) return false;
    char c;
    int32_t s = Socket;
    const int32_t n = ZNXRecvNonBlock(s, &c, 1, static_cast<uint32_t>(left), false);
    if (n <= 0) return false;
    head.push_back(c);
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) {
      // "HTTP/1.x 2xx ..."
      if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12 || head[8] != ' ') return false;
      // In "HTTP/1.1 200" the space is at index 8 and the status at 9 to 11, which is why at least
      // 12 characters are required above.
      return head[9] == '2' && std::isdigit(static_cast<unsigned char>(head[10])) &&
             std::isdigit(static_cast<unsigned char>(head[11]));
    }
  }
  return false;
}

}  // namespace

int64_t ZNXHttpHeadLength(const uint8_t* Bytes, int64_t Size) {
  const TRequestStart kind = ClassifyStart(Bytes, Size);
  if (kind == rsOther) return -1;
  if (kind == rsRequest) {
    const int64_t end = FindHeadEnd(Bytes, std::min<int64_t>(Size, cZNMaxHttpHead));
    if (end > 0) return end;
  }
  // A head whose blank line ends exactly at the bound was accepted above. Here a full bound
  // without an end is final, and anything shorter may still grow.
  return Size >= cZNMaxHttpHead ? -1 : 0;
}

int32_t ZNXRecvNonBlock(int32_t& Socket, void* Buffer, int32_t Len, uint32_t TimeOut, bool WaitAll) {
  int32_t mode = 0;
  // The call fills mode with what ZNXRestoreSocket needs at the end, so every way out of the loop
  // below leads through the restore and none returns directly.
  if (ZNXSetNotBlockSocket(Socket, mode) != 0) return -1;
  const int64_t start = ZNXGetTickCount();
  int32_t total = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  while (!ApplicationTerminating() && total < Len) {
    const int32_t n = ZNXRecv(Socket, out + total, Len - total, 0);
    if (n > 0) {
      total += n;
      // With WaitAll a time-out can still end the loop early, and the result is then the partial
      // count; callers have to compare it with Len.
      if (!WaitAll || total >= Len) break;
      continue;
    }
    if (n < 0) {
      const int32_t e = ZNXSocketError();
      if (e != winsock::WSAETIMEDOUT && e != winsock::WSAEWOULDBLOCK) {
        // An error replaces the count, even when earlier passes had already received bytes.
        total = -1;
        break;
      }
    }
    // n == 0 (the peer closed) is waited out like an empty receive: the time-out ends it.
    const int64_t spent = ZNXGetTickCount() - start;
    // The clock is tested after a receive that brought nothing, so even a TimeOut of 0 makes one
    // attempt.
    if (spent > static_cast<int64_t>(TimeOut)) break;
    // A closed connection counts as readable, so waiting for readability would return at once and
    // spin; a fixed sleep paces the loop instead.
    if (n == 0) {
      win::Sleep(10);
    } else {
      // Slices of at most 10 ms let the loop notice termination soon. The added 1 keeps the wait
      // above zero when spent equals TimeOut.
      WaitReadable(Socket, static_cast<int32_t>(std::min<int64_t>(10, TimeOut - spent + 1)));
    }
  }
  ZNXRestoreSocket(Socket, mode);
  return total;
}

int32_t ZNXReadFromSocket(TZNSocket Socket, vcl::TMemoryStream& Buffer, bool Blocking, int32_t Offset,
                          int32_t TimeOut, bool WaitAll, int32_t Size, vcl::TMemoryStream* Dump) {
  // Bad bounds are refused before the buffer is touched.
  if (Offset < 0 || Size < Offset) return -1;
  Buffer.SetSize(Size);
  // Taken after SetSize, because resizing may move the stream's memory.
  auto* at = Buffer.Memory() + Offset;
  int32_t n;
  if (Blocking) {
    n = ZNXRecv(Socket, at, Size - Offset, 0);
  } else {
    int32_t s = Socket;
    n = ZNXRecvNonBlock(s, at, Size - Offset, static_cast<uint32_t>(std::max(TimeOut, 0)), WaitAll);
  }
  // Only the newly received bytes are appended, not the Offset bytes already in the buffer.
  if (Dump && n > 0) {
    Dump->Seek(0, vcl::soEnd);
    Dump->WriteBuffer(at, n);
  }
  return n;
}

int32_t ZNXSendHeaderPack(TZNSocket Socket, const vcl::TGUID& GUIDTo, const vcl::TGUID& GUIDFrom,
                          const vcl::TGUID& GUIDGroup, int64_t LenPack) {
  TZNHeaderPack h;
  h.LenPack = LenPack;
  h.GUIDTo = GUIDTo;
  h.GUIDFrom = GUIDFrom;
  h.GUIDGroup = GUIDGroup;
  // The marker is set before WriteHeaderPack turns the structure into the bytes that are sent.
  SetBeginMarker(h, znpTCP);
  uint8_t out[cZNHeaderPackSize];
  WriteHeaderPack(h, out);
  return ZNXSend(Socket, out, cZNHeaderPackSize, 0);
}

int32_t ZNXSendSessionPack(TZNSocket Socket, uint32_t SessionKey, int64_t DataLen, const char Marker[4]) {
  try {
    TZNSessionPack p;
    // Exactly four bytes are copied, so Marker needs no terminating zero.
    std::memcpy(p.MARKER, Marker, 4);
    p.SessionKey = SessionKey;
    p.DataLen = DataLen;
    uint8_t out[cZNSessionPackSize];
    WriteSessionPack(p, out);
    return ZNXSend(Socket, out, cZNSessionPackSize, 0);
  } catch (...) {
    return -1;
  }
}

bool ZNXIsHttpRequest(TZNSocket Socket, vcl::TMemoryStream& Buffer, bool /*Blocking*/, int32_t TimeOut,
                      vcl::TMemoryStream* Dump) {
  const int64_t start = ZNXGetTickCount();
  // TimeOut bounds a single wait and limit the whole call: with 300 a wait lasts at most 300 ms,
  // but several may follow within 1000 ms.
  const int64_t limit = std::max<int32_t>(TimeOut, 1000);
  for (;;) {
    const int64_t size = Buffer.GetSize();
    // Fetched again on each pass, since the read below resizes the buffer and may move it.
    const uint8_t* p = Buffer.Memory();
    const TRequestStart kind = ClassifyStart(p, size);
    if (kind == rsOther) break;
    if (kind == rsRequest) {
      const int64_t end = FindHeadEnd(p, std::min<int64_t>(size, cZNMaxHttpHead));
      if (end > 0) {
        Buffer.SetPosition(end);
        return true;
      }
    }
    const int64_t left = limit - (ZNXGetTickCount() - start);
    if (size >= cZNMaxHttpHead || left <= 0) break;
    // Read what has come, up to the head's bound; bytes beyond the head stay in the buffer. A
    // blocking connection is read with a time-out too, so that a silent peer cannot hold the call.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(cZNMaxHttpHead - size, 4096));
    const int32_t wait = static_cast<int32_t>(TimeOut > 0 ? std::min<int64_t>(TimeOut, left) : left);
    if (!WaitReadable(Socket, wait)) break;
    // Readable: the receive returns at once, with bytes or with 0 when the peer has closed.
    const int32_t n = ZNXReadFromSocket(Socket, Buffer, true, static_cast<int32_t>(size), 0, false,
                                        static_cast<int32_t>(size) + want, Dump);
    // The read left the buffer at its requested size; this cuts it to the bytes that really came.
    // After a failure the earlier content remains.
    Buffer.SetSize(size + std::max(n, 0));
    if (n <= 0) break;
  }
  // Bytes fetched meanwhile are kept, so the caller can parse them as binary data from the start.
  Buffer.SetPosition(0);
  return false;
}

bool ZNXSetUpConnection(TZNSocket Socket, const TZNConnectParams& Params) {
  const uint32_t io = Params.IOTimeOut ? Params.IOTimeOut : 15000;
  const int32_t ms = static_cast<int32_t>(io);
  const int32_t noDelay = 1;  // packets go out as they are handed over, not held for ACKs
  // Set before anything is sent, so that the CONNECT request and the POST head are already bound
  // by the send time-out.
  if (ZNXSetSockOpt(Socket, winsock::SOL_SOCKET, winsock::SO_SNDTIMEO, &ms, sizeof ms) != 0 ||
      ZNXSetSockOpt(Socket, winsock::IPPROTO_TCP, winsock::TCP_NODELAY, &noDelay, sizeof noDelay) != 0)
    return false;
  if (Params.UseProxy) {
    std::string target = Params.Host;
    if (Params.Port != 0) target.append(1, ':').append(std::to_string(Params.Port));
    // A line break inside the target would end the request line early, so such a target is refused
    // before anything is sent.
    if (target.find_first_of("\r\n", 0) != std::string::npos || target.find('\0') != std::string::npos ||
        !SendAll(Socket, "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n") ||
        !ReadProxyReply(Socket, io))
      return false;
  }
  // Comes after the proxy exchange, because the head is meant for the peer and needs the tunnel to
  // be open.
  if (Params.Protocol == znpHTTP) {
    std::string head;
    try {
      head = CreateHeader(Params.Host, Params.Host, "", "POST");
    } catch (...) {
      return false;
    }
    if (!SendAll(Socket, head)) return false;
  }
  return true;
}

bool ZNXOpenConnection(const TZNConnectParams& Params, TZNSocket& Socket, winsock::sockaddr_in& Addr) {
  Socket = -1;
  ZNXClearSockAddrIn(Addr);
  const bool udp = Params.Protocol == znpUDP;
  // UDP ignores the proxy settings, so Addr then holds the peer's address; with a proxy it holds
  // the proxy's.
  const bool proxy = Params.UseProxy && !udp;
  const std::string& host = proxy ? Params.ProxyHost : Params.Host;
  const uint16_t port = proxy ? Params.ProxyPort : Params.Port;
  const uint32_t ip = LookupName(host);
  if (ip == 0) return false;
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(port), ip, Addr);
  if (udp) {
    Socket = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
    return Socket >= 0;
  }
  int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  if (s < 0) return false;
  const uint32_t io = Params.IOTimeOut ? Params.IOTimeOut : 15000;
  // A plain connect is bounded too: the non-blocking connect with the I/O time-out.
  const uint32_t connectTimeOut = Params.ConnectTimeOut ? Params.ConnectTimeOut : io;
  if (!ZNCreateSocket(s, Addr, connectTimeOut) || !ZNXSetUpConnection(s, Params)) {
    // ZNXSetUpConnection leaves a failed socket open, so it is released here. Socket is assigned
    // only after every step succeeded and stays -1 until then.
    ZNXRemoveSocket(s);
    return false;
  }
  Socket = s;
  return true;
}
