// The packetiser on one loopback TCP connection, against socat pushing /dev/zero into a TCP
// connection with the same block size (socat -u -b N /dev/zero TCP:...), and per-part zlib-9.
// Compare the per-part figure with bench/zlib_parts_reference.py (Python's zlib.compress(..., 9)
// on the same chunks of the same data).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUSocket.h"
#include "network/ZNUSenderThread.h"
#include "tests/network/NetTestSupport.h"

extern char** environ;

namespace {

constexpr int64_t cBlock = 1 << 20;

// The data of the compression figures: text and noise in alternating 4 KiB runs.
std::vector<uint8_t> MixedData() {
  static const char* text = "streaming media packets ";
  std::vector<uint8_t> v(cBlock);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = (i / 4096) % 2 == 0 ? static_cast<uint8_t>(text[i % 24])
                               : static_cast<uint8_t>((static_cast<uint64_t>(i) * 2654435761u) >> 13);
  return v;
}

// A connection whose far end a thread drains as fast as it can.
struct TDrained {
  int32_t Client = -1, Server = -1;
  std::thread Reader;
  TDrained() {
    nettest::TListener l;
    Client = nettest::ConnectTo(l.Port);
    const int32_t noDelay = 1;  // as the connection set-up makes it
    ZNXSetSockOpt(Client, winsock::IPPROTO_TCP, winsock::TCP_NODELAY, &noDelay, sizeof noDelay);
    Server = l.Accept();
    Reader = std::thread([s = Server] {
      std::vector<uint8_t> buf(1 << 20);
      while (ZNXRecv(s, buf.data(), static_cast<int32_t>(buf.size()), 0) > 0) {
      }
    });
  }
  ~TDrained() {
    ZNXRemoveSocket(Client);
    Reader.join();
    ZNXCloseSocket(Server);
  }
};

void Packetise(benchmark::State& State, TZNCompressionType Compression, const std::vector<uint8_t>& Data) {
  TDrained conn;
  vcl::TMemoryStream block;
  block.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  TZNSendParam param;
  param.BufferSize = static_cast<uint32_t>(State.range(0));
  TZNInfo info;
  uint16_t part = 0;
  winsock::sockaddr_in addr{};
  const vcl::TGUID g{1, 2, 3, {4}};
  int64_t bytes = 0;
  for (auto _ : State) {
    const int32_t n = ZNSendStream(nullptr, nullptr, 0, block, 4, Compression, znpTCP, param, true, g, g, g,
                                   conn.Client, addr, 0, false, nullptr, info, part, nullptr);
    if (n < 0) {
      State.SkipWithError("send failed");
      break;
    }
    bytes += static_cast<int64_t>(Data.size());
  }
  State.SetBytesProcessed(bytes);
}

void BM_ZNSendStreamTcp(benchmark::State& State) {
  Packetise(State, zntcNone, std::vector<uint8_t>(cBlock, 0));
}
BENCHMARK(BM_ZNSendStreamTcp)->Arg(8192)->Arg(65536)->UseRealTime();

// socat -u -b N /dev/zero TCP:127.0.0.1:port; the benchmark reads 1 MiB per iteration.
void BM_SocatDevZeroTcp(benchmark::State& State) {
  nettest::TListener l;
  const uint16_t port = l.Port;
  const std::string b = std::to_string(State.range(0));
  const std::string to = "TCP:127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args{"/usr/bin/socat", "-u", "-b", b, "/dev/zero", to};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    State.SkipWithError("socat is not installed");
    return;
  }
  int32_t s = l.Accept();
  std::vector<uint8_t> buf(1 << 20);
  int64_t bytes = 0;
  for (auto _ : State) {
    int64_t got = 0;
    while (got < cBlock) {
      const int32_t n = ZNXRecv(s, buf.data(), static_cast<int32_t>(std::min<int64_t>(cBlock - got, 1 << 20)), 0);
      if (n <= 0) break;
      got += n;
    }
    bytes += got;
  }
  State.SetBytesProcessed(bytes);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  ZNXCloseSocket(s);
}
BENCHMARK(BM_SocatDevZeroTcp)->Arg(8192)->Arg(65536)->UseRealTime();

// zlib-9 per part (8192-byte packets: chunks of 8182 bytes, 8116 beside the 66-byte header of the first packet).
void BM_ZNSendStreamPartsZlib9(benchmark::State& State) { Packetise(State, zntcParts, MixedData()); }
BENCHMARK(BM_ZNSendStreamPartsZlib9)->Arg(8192)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
