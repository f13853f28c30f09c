#pragma once
// Helpers of the network tests: loopback sockets made through the library's socket routines, a
// reader of everything a connection carries, a reader of data headers, and hex texts.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "platform/vcl/Streams.h"

namespace nettest {

inline std::vector<uint8_t> FromHex(const std::string& Hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < Hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& Bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (uint8_t b : Bytes) {
    out.push_back(d[b >> 4]);
    out.push_back(d[b & 15]);
  }
  return out;
}

inline std::vector<uint8_t> Bytes(vcl::TMemoryStream& S) {
  return std::vector<uint8_t>(S.Memory(), S.Memory() + S.GetSize());
}

// Bytes that zlib cannot shrink.
inline std::vector<uint8_t> Pattern(size_t N, uint32_t Seed = 1) {
  std::vector<uint8_t> v(N);
  std::mt19937 g(Seed);
  for (auto& b : v) b = static_cast<uint8_t>(g() >> 24);
  return v;
}

// The string or number value of Key in a one-line JSON object; empty when absent.
inline std::string JsonField(const std::string& Line, const std::string& Key) {
  const std::string k = "\"" + Key + "\": ";
  size_t p = Line.find(k);
  if (p == std::string::npos) return {};
  p += k.size();
  if (Line[p] == '"') return Line.substr(p + 1, Line.find('"', p + 1) - p - 1);
  size_t e = Line.find_first_of(",}", p);
  return Line.substr(p, e - p);
}

// A listening IPv4 socket on 127.0.0.1 and a port the system chose.
struct TListener {
  int32_t Sock = -1;
  uint16_t Port = 0;
  explicit TListener(int Type = winsock::SOCK_STREAM) {
    Sock = ZNXSocket(winsock::AF_INET, Type, Type == winsock::SOCK_STREAM ? 0 : winsock::IPPROTO_UDP);
    winsock::sockaddr_in a{};
    ZNXInitSockAddrIn(winsock::AF_INET, 0, winsock::inet_addr("127.0.0.1"), a);
    ZNXBind(Sock, a, sizeof a);
    if (Type == winsock::SOCK_STREAM) ZNXListen(Sock, 5);
    int len = sizeof a;
    winsock::getsockname(static_cast<winsock::SOCKET>(Sock), reinterpret_cast<winsock::sockaddr*>(&a), &len);
    Port = winsock::ntohs(a.sin_port);
  }
  ~TListener() { ZNXCloseSocket(Sock); }
  int32_t Accept() { return ZNXAccept(Sock, nullptr, nullptr); }
};

inline winsock::sockaddr_in Loopback(uint16_t Port) {
  winsock::sockaddr_in a{};
  ZNXInitSockAddrIn(winsock::AF_INET, winsock::htons(Port), winsock::inet_addr("127.0.0.1"), a);
  return a;
}

inline int32_t ConnectTo(uint16_t Port) {
  int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  winsock::sockaddr_in a = Loopback(Port);
  if (ZNXConnect(s, a, sizeof a) != 0) ZNXCloseSocket(s);
  return s;
}

// A connected pair over loopback TCP.
struct TTcpPair {
  TListener L;
  int32_t Client = -1, Server = -1;
  TTcpPair() {
    Client = ConnectTo(L.Port);
    Server = L.Accept();
  }
  ~TTcpPair() {
    ZNXRemoveSocket(Client);
    ZNXRemoveSocket(Server);
  }
};

inline void SetRecvTimeout(int32_t Sock, int32_t Ms) {
  ZNXSetSockOpt(Sock, winsock::SOL_SOCKET, winsock::SO_RCVTIMEO, &Ms, sizeof Ms);
}

// Everything the socket carries until the peer closes (or 10 s of silence).
inline std::vector<uint8_t> ReadAll(int32_t Sock, int TimeoutMs = 10000) {
  std::vector<uint8_t> out;
  SetRecvTimeout(Sock, TimeoutMs);
  uint8_t buf[65536];
  for (;;) {
    const int32_t n = ZNXRecv(Sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// A data header as the tests read it.
struct THeader {
  uint16_t Word = 0;
  uint16_t Media = 0, Part = 0;
  uint64_t Size = 0;
  int32_t Length = 0;  // bytes of the header with its type block
};

inline bool ReadHeader(const uint8_t* P, size_t N, THeader& H) {
  if (N < cZNDataHeaderBaseSize || std::memcmp(P, "mdBD", 4) != 0) return false;
  H.Word = static_cast<uint16_t>(P[4] | P[5] << 8);
  size_t p = 6;
  for (uint16_t f : {0x100, 0x200, 0x400})
    if (H.Word & f) p += 16;
  if (p + 12 > N) return false;
  H.Media = static_cast<uint16_t>(P[p] | P[p + 1] << 8);
  H.Part = static_cast<uint16_t>(P[p + 2] | P[p + 3] << 8);
  H.Size = 0;
  for (int i = 7; i >= 0; --i) H.Size = H.Size << 8 | P[p + 4 + static_cast<size_t>(i)];
  p += 12;
  if (H.Word & 1) p += 1;
  else if (H.Word & 2) p += 6;
  else if (H.Word & 16) {
    if (p >= N) return false;
    p += 1 + P[p] + 32;
  }
  if (p > N) return false;
  H.Length = static_cast<int32_t>(p);
  return true;
}

// A command Name with an integer parameter "Level" and a string parameter "Note" of 400 bytes
// (which zlib shrinks).
inline std::unique_ptr<TZNCmd> MakeCmd(const std::string& Name, int64_t Level) {
  auto c = std::make_unique<TZNCmd>();
  c->Cmd = Name;
  TZNCmdParamItem* p = c->GetParams().Add();
  p->Name = "Level";
  p->ParamType = znptInteger;
  p->SetInteger(Level);
  p = c->GetParams().Add();
  p->Name = "Note";
  p->ParamType = znptString;
  p->SetString(std::string(400, 'n'));
  return c;
}

// A file of Size generated bytes in Folder (the test's temp folder), removed with the object; the name
// begins with the process id, as test programs run side by side. Crc covers the bytes from CrcFrom.
struct TTempFile {
  std::string Name;
  std::string Path;
  uint32_t Crc = 0;
  TTempFile(const std::string& Folder, const std::string& AName, int64_t Size, uint32_t Seed, int64_t CrcFrom = 0)
      : Name(std::to_string(::getpid()) + "_" + AName), Path(Folder + "/" + Name) {
    vcl::TFileStream f(Path, vcl::fmCreate);
    std::mt19937 g(Seed);
    std::vector<uint8_t> chunk(1 << 20);
    uLong crc = crc32(0, nullptr, 0);
    for (int64_t at = 0; at < Size;) {
      const auto n = static_cast<size_t>(std::min<int64_t>(Size - at, static_cast<int64_t>(chunk.size())));
      for (size_t i = 0; i < n; i += 4) {
        const uint32_t v = g();
        std::memcpy(chunk.data() + i, &v, std::min<size_t>(4, n - i));
      }
      f.WriteBuffer(chunk.data(), static_cast<int64_t>(n));
      const int64_t skip = std::clamp<int64_t>(CrcFrom - at, 0, static_cast<int64_t>(n));
      crc = crc32(crc, chunk.data() + skip, static_cast<uInt>(n - static_cast<size_t>(skip)));
      at += static_cast<int64_t>(n);
    }
    Crc = static_cast<uint32_t>(crc);
  }
  ~TTempFile() { std::remove(Path.c_str()); }
};

}  // namespace nettest
