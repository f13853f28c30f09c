#pragma once
// Test peers of the media server's pull side, speaking the bytes of the protocol directly: a pull
// client (25-byte requests, session replies read and split into their entries) and writers of
// pushed blocks (data headers, command blocks).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "support/Pump.h"

// The system's headers after the library's.
#include <poll.h>

namespace relaypeer {

// Sanitizer builds keep freed memory in quarantine and shadow memory per thread: their RSS says
// nothing of leaks or bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryIsMeaningful = false;
#else
constexpr bool kMemoryIsMeaningful = true;
#endif
#else
constexpr bool kMemoryIsMeaningful = true;
#endif


// One entry of a session: its header pack and the piece behind it.
struct TEntry {
  TZNHeaderPack Head;
  std::vector<uint8_t> Piece;
};

struct TReply {
  std::string Marker;  // "hmSN", "hmSB"; empty when the reply did not come or was malformed
  uint32_t Key = 0;
  int64_t DataLen = 0;
  std::vector<TEntry> Entries;
  bool EndMatches = false;  // "hmSE" with the same key and length
};

inline void Put16(std::vector<uint8_t>& V, uint16_t X) {
  V.push_back(uint8_t(X));
  V.push_back(uint8_t(X >> 8));
}
inline void Put64(std::vector<uint8_t>& V, int64_t X) {
  for (int i = 0; i < 8; ++i) V.push_back(uint8_t(uint64_t(X) >> (8 * i)));
}
inline void PutGUID(std::vector<uint8_t>& V, const vcl::TGUID& G) {
  const size_t at = V.size();
  V.resize(at + 16);
  std::memcpy(V.data() + at, &G, 16);
}

inline std::vector<uint8_t> Request(const char* Word, const vcl::TGUID& G, uint32_t Key = 7) {
  std::vector<uint8_t> r(Word, Word + 5);
  PutGUID(r, G);
  for (int i = 0; i < 4; ++i) r.push_back(uint8_t(Key >> (8 * i)));
  return r;
}

// A data header of an uncompressed block (no per-part frames) for the type bits 1, 2, 4, 8, 16,
// with the GUIDs that are not null, then Payload.
inline std::vector<uint8_t> Block(uint16_t Type, const vcl::TGUID& From, const vcl::TGUID& To, const vcl::TGUID& Group,
                                  const std::vector<uint8_t>& Payload, uint16_t Flags = 0) {
  std::vector<uint8_t> b{'m', 'd', 'B', 'D'};
  uint16_t word = Type | Flags;
  if (From != vcl::GUID_NULL) word |= 0x100;
  if (To != vcl::GUID_NULL) word |= 0x200;
  if (Group != vcl::GUID_NULL) word |= 0x400;
  Put16(b, word);
  for (const vcl::TGUID* g : {&From, &To, &Group})
    if (*g != vcl::GUID_NULL) PutGUID(b, *g);
  Put16(b, 0);
  Put16(b, 0);
  Put64(b, static_cast<int64_t>(Payload.size()));
  if (Type == 1) b.push_back(1);
  if (Type == 2) {
    const uint8_t audio[6] = {0x44, 0xAC, 0, 0, 1, 2};
    b.insert(b.end(), audio, audio + 6);
  }
  b.insert(b.end(), Payload.begin(), Payload.end());
  return b;
}

// The payload of a command block with one command.
inline std::vector<uint8_t> CommandPayload(const TZNCmd& Cmd) {
  vcl::TMemoryStream s;
  const uint8_t n = 1;
  s.WriteBuffer(&n, 1);
  Cmd.SaveToStream(s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

struct TCmdBuilder {
  TZNCmd Cmd;
  explicit TCmdBuilder(const std::string& Name) { Cmd.Cmd = Name; }
  TCmdBuilder& Str(const std::string& N, const std::string& V) {
    auto* p = Cmd.GetParams().Add();
    p->Name = N;
    p->ParamType = znptString;
    p->SetString(V);
    return *this;
  }
  TCmdBuilder& Int(const std::string& N, int64_t V) {
    auto* p = Cmd.GetParams().Add();
    p->Name = N;
    p->ParamType = znptInteger;
    p->SetInteger(V);
    return *this;
  }
  TCmdBuilder& Bool(const std::string& N, bool V) {
    auto* p = Cmd.GetParams().Add();
    p->Name = N;
    p->ParamType = znptBoolean;
    p->SetBoolean(V);
    return *this;
  }
};

// The command in a relayed command piece (data header skipped); false when it holds none.
inline bool CommandOf(const std::vector<uint8_t>& Piece, TZNCmd& Out) {
  if (Piece.size() < 18 || std::memcmp(Piece.data(), "mdBD", 4) != 0) return false;
  const uint16_t word = uint16_t(Piece[4] | Piece[5] << 8);
  size_t p = 6;
  for (uint16_t f : {0x100, 0x200, 0x400})
    if (word & f) p += 16;
  p += 12;
  if (p + 1 > Piece.size()) return false;
  vcl::TMemoryStream s;
  s.WriteBuffer(Piece.data() + p + 1, int64_t(Piece.size() - p - 1));
  s.SetPosition(0);
  Out.LoadFromStream(s);
  return !Out.Cmd.empty();
}

// Services the main thread (where the server's end hooks run) until the socket is readable.
inline bool PumpUntilReadable(int32_t Sock, uint32_t TimeoutMs = 10000) {
  return PumpUntil(
      [&] {
        pollfd p{Sock, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
      },
      TimeoutMs);
}

// Pump: service the main thread while waiting (the caller is the main thread); else a plain
// blocking receive (a worker thread).
inline bool RecvExact(int32_t Sock, uint8_t* Out, int64_t N, bool Pump = true) {
  int64_t got = 0;
  while (got < N) {
    if (Pump && !PumpUntilReadable(Sock)) return false;
    const int32_t n = ZNXRecv(Sock, Out + got, int32_t(std::min<int64_t>(N - got, 1 << 20)), 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

// A connection to the server's TCP side that pulls.
class TPullClient {
 public:
  TPullClient(uint16_t Port, const vcl::TGUID& G, int32_t TimeoutMs = 10000) : GUID(G) {
    Sock = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    winsock::sockaddr_in a{};
    ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(Port), winsock::inet_addr("127.0.0.1"), a);
    if (ZNXConnect(Sock, a, sizeof a) != 0) ZNXCloseSocket(Sock);
    if (Sock >= 0) ZNXSetSockOpt(Sock, winsock::SOL_SOCKET, winsock::SO_RCVTIMEO, &TimeoutMs, sizeof TimeoutMs);
  }
  ~TPullClient() { ZNXRemoveSocket(Sock); }
  TPullClient(const TPullClient&) = delete;
  TPullClient& operator=(const TPullClient&) = delete;

  bool Send(const std::vector<uint8_t>& Bytes) {
    return Sock >= 0 && ZNXSend(Sock, Bytes.data(), int32_t(Bytes.size()), 0) == int32_t(Bytes.size());
  }
  // Sends the request and reads the whole answer.
  TReply Pull(const char* Word) {
    if (!Send(Request(Word, GUID))) return {};
    return Read();
  }
  TReply Read() {
    TReply r;
    uint8_t pack[16];
    if (!RecvExact(Sock, pack, 16, Pump)) return r;
    TZNSessionPack sp;
    ReadSessionPack(pack, 16, sp);
    r.Marker.assign(sp.MARKER, 4);
    r.Key = sp.SessionKey;
    r.DataLen = sp.DataLen;
    if (r.Marker != "hmSB") return r;
    std::vector<uint8_t> body(static_cast<size_t>(sp.DataLen));
    if (!RecvExact(Sock, body.data(), sp.DataLen, Pump) || !RecvExact(Sock, pack, 16, Pump)) {
      r.Marker.clear();
      return r;
    }
    TZNSessionPack end;
    ReadSessionPack(pack, 16, end);
    r.EndMatches = std::memcmp(end.MARKER, "hmSE", 4) == 0 && end.SessionKey == sp.SessionKey && end.DataLen == sp.DataLen;
    for (size_t at = 0; at + cZNHeaderPackSize <= body.size();) {
      TEntry e;
      ReadHeaderPack(body.data() + at, body.size() - at, e.Head);
      at += cZNHeaderPackSize;
      const size_t n = std::min<size_t>(size_t(std::max<int64_t>(e.Head.LenPack, 0)), body.size() - at);
      e.Piece.assign(body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + n));
      at += n;
      r.Entries.push_back(std::move(e));
    }
    return r;
  }
  // Whether the server closed the connection (within the receive time-out).
  bool Closed() {
    uint8_t b;
    if (!PumpUntilReadable(Sock)) return false;
    return ZNXRecv(Sock, &b, 1, 0) == 0;
  }

  vcl::TGUID GUID;
  int32_t Sock = -1;
  // Clear on a worker thread: replies are awaited without servicing the main thread.
  bool Pump = true;
};

// A plain connection that pushes bytes.
class TPusher {
 public:
  explicit TPusher(uint16_t Port) {
    Sock = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    winsock::sockaddr_in a{};
    ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(Port), winsock::inet_addr("127.0.0.1"), a);
    if (ZNXConnect(Sock, a, sizeof a) != 0) ZNXCloseSocket(Sock);
  }
  ~TPusher() { ZNXRemoveSocket(Sock); }
  bool Send(const std::vector<uint8_t>& Bytes) {
    return Sock >= 0 && ZNXSend(Sock, Bytes.data(), int32_t(Bytes.size()), 0) == int32_t(Bytes.size());
  }
  // A command from From (to the server, no destination).
  bool Command(const vcl::TGUID& From, const TZNCmd& Cmd, const vcl::TGUID& To = vcl::GUID_NULL,
               const vcl::TGUID& Group = vcl::GUID_NULL) {
    return Send(Block(8, From, To, Group, CommandPayload(Cmd)));
  }
  int32_t Sock = -1;
};

}  // namespace relaypeer
