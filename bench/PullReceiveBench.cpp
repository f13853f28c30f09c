// The pull channel's session reading on one loopback TCP connection: a thread answers each
// 25-byte request with a session of one 1 MiB packet, and the reader takes the session pack, the
// payload and the end pack and hands the packet on in pieces, as a channel does. Compare with
// NetworkSendBench's BM_SocatDevZeroTcp/65536 (socat pushing /dev/zero into a TCP connection):
// the plain loopback rate a user would get moving the same bytes with socat.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/ZNUSocket.h"
#include "network/ZNUReceiverPull.h"
#include "tests/network/NetTestSupport.h"

namespace {

constexpr int64_t cPacket = 1 << 20;

std::vector<uint8_t> Reply() {
  std::vector<uint8_t> payload(cZNHeaderPackSize);
  TZNHeaderPack h;
  std::memcpy(h.MARKER, HEADER_MARKER_TCP, 4);
  h.LenPack = cPacket;
  WriteHeaderPack(h, payload.data());
  payload.resize(payload.size() + cPacket, 0x5A);
  std::vector<uint8_t> out(cZNSessionPackSize);
  TZNSessionPack p;
  std::memcpy(p.MARKER, MARKER_SESSION_BEGIN, 4);
  p.SessionKey = 1;
  p.DataLen = static_cast<int64_t>(payload.size());
  WriteSessionPack(p, out.data());
  out.insert(out.end(), payload.begin(), payload.end());
  std::memcpy(p.MARKER, MARKER_SESSION_END, 4);
  out.resize(out.size() + cZNSessionPackSize);
  WriteSessionPack(p, out.data() + out.size() - cZNSessionPackSize);
  return out;
}

void BM_PullSessionRead(benchmark::State& State) {
  nettest::TListener l;
  int32_t client = nettest::ConnectTo(l.Port);
  int32_t server = l.Accept();
  const std::vector<uint8_t> reply = Reply();
  std::thread answer([&] {
    uint8_t request[25];
    for (;;) {
      int32_t got = 0;
      while (got < 25) {
        const int32_t n = ZNXRecv(server, request + got, 25 - got, 0);
        if (n <= 0) return;
        got += n;
      }
      size_t done = 0;
      while (done < reply.size()) {
        const int32_t n = ZNXSend(server, reply.data() + done, static_cast<int32_t>(reply.size() - done), 0);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
      }
    }
  });
  TZNPullSession session([&](uint8_t* Buffer, int32_t Size) { return ZNXRecv(client, Buffer, Size, 0); },
                         std::make_unique<vcl::TMemoryStream>(), 16 << 20);
  int64_t bytes = 0;
  uint8_t request[25] = {'V', 'D', 'G', 'E', 'T'};
  for (auto _ : State) {
    ZNXSend(client, request, 25, 0);
    TZNSessionPack pack;
    if (session.ReadSysData(pack, false) != cZNSessionPackSize) {
      State.SkipWithError("no session pack");
      break;
    }
    int64_t delivered = 0;
    const int64_t n = session.ReadSession(pack, [&](vcl::TMemoryStream& Piece, TZNHeaderPack&, TZNProtocol) {
      delivered += Piece.GetSize();
      return true;
    });
    if (n <= 0 || delivered != cPacket) {
      State.SkipWithError("session not read");
      break;
    }
    bytes += delivered;
  }
  State.SetBytesProcessed(bytes);
  winsock::shutdown(static_cast<winsock::SOCKET>(client), winsock::SD_BOTH);
  answer.join();
  ZNXCloseSocket(client);
  ZNXCloseSocket(server);
}
BENCHMARK(BM_PullSessionRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
