#pragma once
// Helpers of the receiving-side tests: a listening socket on 127.0.0.1 with a long backlog, the
// process's thread count and resident size, a recorder of what the socket threads hand to their
// owner, blocks packetised by the sender's ZNSendStream, a test picture and a view that keeps the
// last frame a receiver shows.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "NetTestSupport.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUMediaSource.h"
#include "core/ZNUSocket.h"
#include "devices/ZNUAudioOutput.h"
#include "network/ZNUSenderThread.h"

namespace rectest {

// A field of /proc/self/status in kB (or a count, for "Threads"); -1 when absent.
inline int64_t StatusField(const char* Field) {
  std::ifstream in("/proc/self/status");
  const std::string key = std::string(Field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}

// A bound (and for TCP listening) socket on 127.0.0.1 and a port the system chose.
inline int32_t OpenLoopbackListener(bool Udp, uint16_t& Port) {
  int32_t s = Udp ? ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP)
                  : ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
  winsock::sockaddr_in a{};
  ZNXInitSockAddrIn(winsock::AF_INET, 0, winsock::inet_addr("127.0.0.1"), a);
  ZNXBind(s, a, sizeof a);
  if (!Udp) ZNXListen(s, 4096);
  int len = sizeof a;
  winsock::getsockname(static_cast<winsock::SOCKET>(s), reinterpret_cast<winsock::sockaddr*>(&a), &len);
  Port = winsock::ntohs(a.sin_port);
  return s;
}

// The bytes ZNSendStream writes for Block (user data, no compression) over TCP, or the datagrams
// it sends over UDP to Port.
inline std::vector<uint8_t> PacketiseTcp(const std::vector<uint8_t>& Block, uint16_t DataType = 4,
                                         uint32_t PacketSize = 8192) {
  nettest::TTcpPair pair;
  vcl::TMemoryStream s;
  s.WriteBuffer(Block.data(), static_cast<int64_t>(Block.size()));
  TZNSendParam p;
  p.BufferSize = PacketSize;
  TZNInfo info;
  uint16_t part = 0;
  winsock::sockaddr_in addr{};
  const vcl::TGUID from{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
  ZNSendStream(nullptr, nullptr, 1, s, DataType, zntcNone, znpTCP, p, true, from, vcl::TGUID{}, vcl::TGUID{},
               pair.Client, addr, 0, false, nullptr, info, part, {});
  ZNXRemoveSocket(pair.Client);
  return nettest::ReadAll(pair.Server);
}

// Sends Block as user data in datagrams of PacketSize bytes from Sock to Port; the bytes sent.
inline int32_t SendUdpBlock(int32_t Sock, uint16_t Port, const std::vector<uint8_t>& Block, uint32_t PacketSize,
                            const vcl::TGUID& From) {
  winsock::sockaddr_in to = nettest::Loopback(Port);
  vcl::TMemoryStream s;
  s.WriteBuffer(Block.data(), static_cast<int64_t>(Block.size()));
  TZNSendParam p;
  p.BufferSize = PacketSize;
  TZNInfo info;
  uint16_t part = 0;
  return ZNSendStream(nullptr, nullptr, 1, s, 4, zntcNone, znpUDP, p, true, From, vcl::TGUID{}, vcl::TGUID{}, Sock,
                      to, 0, false, nullptr, info, part, {});
}

inline int32_t SendAll(int32_t Sock, const std::vector<uint8_t>& Bytes) {
  size_t done = 0;
  while (done < Bytes.size()) {
    const int32_t n = ZNXSend(Sock, Bytes.data() + done, static_cast<int32_t>(Bytes.size() - done), 0);
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(done);
}

// Closes a TCP connection with a reset instead of an orderly close.
inline void ResetConnection(int32_t& Sock) {
  winsock::linger l{1, 0};
  ZNXSetSockOpt(Sock, winsock::SOL_SOCKET, winsock::SO_LINGER, &l, sizeof l);
  ZNXCloseSocket(Sock);
}

// Leaves a pending "connection refused" on a UDP socket: connects it to DeadPort (where no one
// listens) on 127.0.0.1, sends one byte and waits for the refusal. The socket stays connected, so
// it takes datagrams from 127.0.0.1:DeadPort only.
bool LeaveRefusedError(int32_t Sock, uint16_t DeadPort);

// An 80x48 picture of gradients that differ with Seed.
inline void PaintFrame(TZNXBitmap& B, int Seed) {
  B.SetSize(80, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 80; ++x)
      B.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 3 + Seed) & 0xFF) << 16 |
                         static_cast<uint32_t>((y * 5 + Seed * 7) & 0xFF) << 8 | static_cast<uint32_t>(Seed & 0xFF);
}

// Keeps the last frame a receiver hands to its views, its sender and the count of frames and
// clears.
class TFrameView : public vcl::TComponent, public IZNCamViewer {
 public:
  TFrameView() : vcl::TComponent(nullptr) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Image, const vcl::TGUID& From, uint16_t, bool) override {
    std::lock_guard<std::mutex> l(M);
    Last.Assign(Image);
    LastFrom = From;
    ++Frames;
  }
  void ClearLastFrame(bool) override { ++Clears; }
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  int FrameCount() {
    std::lock_guard<std::mutex> l(M);
    return Frames;
  }
  std::mutex M;
  TZNXBitmap Last;
  vcl::TGUID LastFrom{};
  int Frames = 0;
  std::atomic<int> Clears{0};
};

// An audio output that records the buffers it is told to clear and the streams it is told to
// forget.
class TTestAudioOutput : public TCustomZNAudioOutput {
 public:
  using TCustomZNAudioOutput::TCustomZNAudioOutput;
  bool GetAudioDeviceId(int32_t& Id) override {
    Id = 0;
    return true;
  }
  void ClearBuffer(const vcl::TGUID& GUID) override { Cleared.push_back(GUID); }
  void DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) override { Deleted.emplace_back(GUID, AudioIndex); }
  std::vector<vcl::TGUID> Cleared;
  std::vector<std::pair<vcl::TGUID, uint16_t>> Deleted;
};

}  // namespace rectest
