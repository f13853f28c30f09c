#pragma once
// A scripted pull-mode sender on 127.0.0.1 for the receiver's tests: it accepts connections, reads
// 25-byte requests and answers each with whatever its script returns (well-formed sessions,
// garbage, trickled or endless bytes), and records every request with its arrival time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUSocket.h"
#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/Guid.h"

namespace pullpeer {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline std::vector<uint8_t> SessionPack(const char* Marker, uint32_t Key, int64_t DataLen) {
  TZNSessionPack p;
  std::memcpy(p.MARKER, Marker, 4);
  p.SessionKey = Key;
  p.DataLen = DataLen;
  std::vector<uint8_t> out(cZNSessionPackSize);
  WriteSessionPack(p, out.data());
  return out;
}

// A header pack and its packet bytes. LenPack is written as given (the tests lie with it).
inline std::vector<uint8_t> Packet(const std::vector<uint8_t>& Bytes, int64_t LenPack, const vcl::TGUID& From = {},
                                   const char* Marker = "hmHT") {
  std::vector<uint8_t> out(cZNHeaderPackSize);
  std::memcpy(out.data(), Marker, 4);
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<uint8_t>(static_cast<uint64_t>(LenPack) >> (8 * i));
  vcl::GUIDToBytes(vcl::TGUID{}, out.data() + 12);
  vcl::GUIDToBytes(From, out.data() + 28);
  vcl::GUIDToBytes(vcl::TGUID{}, out.data() + 44);
  out.insert(out.end(), Bytes.begin(), Bytes.end());
  return out;
}
inline std::vector<uint8_t> Packet(const std::vector<uint8_t>& Bytes, const vcl::TGUID& From = {}) {
  return Packet(Bytes, static_cast<int64_t>(Bytes.size()), From);
}

// "hmSB", the payload, "hmSE"; EndDataLen overrides the end pack's length when not -1.
inline std::vector<uint8_t> Session(uint32_t Key, const std::vector<uint8_t>& Payload, int64_t EndDataLen = -1,
                                    uint32_t EndKey = 0) {
  const int64_t n = static_cast<int64_t>(Payload.size());
  std::vector<uint8_t> out = SessionPack("hmSB", Key, n);
  out.insert(out.end(), Payload.begin(), Payload.end());
  const auto end = SessionPack("hmSE", EndKey ? EndKey : Key, EndDataLen >= 0 ? EndDataLen : n);
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

struct TRequest {
  int Conn = 0;   // connections numbered from 0 in accept order
  int Index = 0;  // requests numbered from 0 per connection
  std::string Word;
  uint32_t Key = 0;
  vcl::TGUID Requester{};
  int64_t At = 0;  // ms, steady clock
};

struct TReply {
  using TThen = std::function<void(int32_t Sock, const std::atomic<bool>& Stop)>;
  TReply(std::vector<uint8_t> Reply = {}, bool CloseAfter = false, TThen After = {})
      : Bytes(std::move(Reply)), Close(CloseAfter), Then(std::move(After)) {}
  std::vector<uint8_t> Bytes;
  bool Close = false;  // close the connection after the bytes
  // Runs after the bytes on the connection's thread until it returns or Stop is set (trickles,
  // endless sessions); the connection is closed afterwards.
  TThen Then;
};

class TFakeSender {
 public:
  using TScript = std::function<TReply(const TRequest&)>;

  explicit TFakeSender(TScript Script) : FScript(std::move(Script)) {
    FListen = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    winsock::sockaddr_in a{};
    ZNXInitSockAddrIn(winsock::AF_INET, 0, winsock::inet_addr("127.0.0.1"), a);
    ZNXBind(FListen, a, sizeof a);
    ZNXListen(FListen, 64);
    int len = sizeof a;
    winsock::getsockname(static_cast<winsock::SOCKET>(FListen), reinterpret_cast<winsock::sockaddr*>(&a), &len);
    Port = winsock::ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TFakeSender() { Stop(); }

  // Closes the listener and every connection, and joins the threads.
  void Stop() {
    if (FStop.exchange(true)) return;
    FAccept.join();
    std::vector<std::thread> conns;
    {
      std::lock_guard<std::mutex> l(FLock);
      conns.swap(FConns);
    }
    for (auto& t : conns) t.join();
    ZNXCloseSocket(FListen);
  }

  std::vector<TRequest> Requests() {
    std::lock_guard<std::mutex> l(FLock);
    return FRequests;
  }
  int Connections() const { return FCount.load(); }

  uint16_t Port = 0;

 private:
  static bool Readable(int32_t Sock, int Ms) {
    std::vector<int32_t> r{Sock};
    return ZNXWSSelect(0, &r, nullptr, nullptr, Ms) > 0 && !r.empty();
  }

  void AcceptLoop() {
    while (!FStop.load()) {
      if (!Readable(FListen, 50)) continue;
      const int32_t c = ZNXAccept(FListen, nullptr, nullptr);
      if (c < 0) continue;
      const int n = FCount++;
      std::lock_guard<std::mutex> l(FLock);
      FConns.emplace_back([this, c, n] { Serve(c, n); });
    }
  }

  void Serve(int32_t Sock, int Conn) {
    std::vector<uint8_t> in;
    int index = 0;
    bool open = true;
    while (open && !FStop.load()) {
      if (!Readable(Sock, 50)) continue;
      uint8_t buf[256];
      const int32_t n = ZNXRecv(Sock, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
      while (open && in.size() >= 25) {
        TRequest r;
        r.Conn = Conn;
        r.Index = index++;
        r.Word.assign(in.begin(), in.begin() + 5);
        r.Requester = vcl::GUIDFromBytes(in.data() + 5);
        r.Key = static_cast<uint32_t>(in[21] | in[22] << 8 | in[23] << 16 | static_cast<uint32_t>(in[24]) << 24);
        r.At = NowMs();
        in.erase(in.begin(), in.begin() + 25);
        {
          std::lock_guard<std::mutex> l(FLock);
          FRequests.push_back(r);
        }
        TReply reply = FScript(r);
        size_t done = 0;
        while (done < reply.Bytes.size()) {
          const int32_t s = ZNXSend(Sock, reply.Bytes.data() + done, static_cast<int32_t>(reply.Bytes.size() - done), 0);
          if (s <= 0) break;
          done += static_cast<size_t>(s);
        }
        if (reply.Then) reply.Then(Sock, FStop);
        if (reply.Close || reply.Then) open = false;
      }
    }
    ZNXCloseSocket(Sock);
  }

  TScript FScript;
  int32_t FListen = -1;
  std::atomic<bool> FStop{false};
  std::atomic<int> FCount{0};
  std::thread FAccept;
  std::mutex FLock;
  std::vector<std::thread> FConns;
  std::vector<TRequest> FRequests;
};

}  // namespace pullpeer
