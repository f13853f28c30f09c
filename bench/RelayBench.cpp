// The media server's relay on loopback: blocks pushed on one TCP connection and pulled by one
// client polling back to back, against socat forwarding the same blocks from one TCP connection to
// another (socat TCP-LISTEN:... TCP:...), the tool one would put between two peers instead; and the
// time from a block's push to its arrival at the pulling client (raw peers), and from a sender's
// SendUserData to the pulling client (the library's sender).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUSocket.h"
#include "core/ZNUThreadBase.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUSender.h"
#include "tests/network/NetTestSupport.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const vcl::TGUID kFrom{0x11, 0, 0, {1}};
const vcl::TGUID kTo{0x22, 0, 0, {2}};

// A user-data block from kFrom to kTo, sized first and filled in place.
std::vector<uint8_t> Block(size_t Payload) {
  constexpr size_t kHead = 4 + 2 + 32 + 4 + 8;
  std::vector<uint8_t> b(kHead + Payload);
  uint8_t* p = b.data();
  std::memcpy(p, "mdBD", 4);
  const uint16_t word = 4 | 0x300;
  p[4] = uint8_t(word);
  p[5] = uint8_t(word >> 8);
  std::memcpy(p + 6, &kFrom, 16);
  std::memcpy(p + 22, &kTo, 16);
  std::memset(p + 38, 0, 4);
  for (int i = 0; i < 8; ++i) p[42 + i] = uint8_t(uint64_t(Payload) >> (8 * i));
  const std::vector<uint8_t> data = nettest::Pattern(Payload, 3);
  if (Payload > 0) std::memcpy(p + kHead, data.data(), Payload);
  return b;
}

bool RecvExact(int32_t S, uint8_t* Out, int64_t N) {
  for (int64_t got = 0; got < N;) {
    const int32_t n = ZNXRecv(S, Out + got, int32_t(std::min<int64_t>(N - got, 1 << 20)), 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool SendAll(int32_t S, const std::vector<uint8_t>& B) {
  for (size_t at = 0; at < B.size();) {
    const int32_t n = ZNXSend(S, B.data() + at, int32_t(B.size() - at), 0);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

void Percentiles(benchmark::State& State, std::vector<double>& Us) {
  std::sort(Us.begin(), Us.end());
  if (Us.empty()) return;
  State.counters["p50_us"] = Us[Us.size() / 2];
  State.counters["p99_us"] = Us[std::min(Us.size() - 1, Us.size() * 99 / 100)];
}

// A server whose TCP side runs on a port of the system's choice.
struct TServer {
  TZNMediaServer Server{nullptr};
  TServer() {
    Server.SetHTTPPort(0);
    Server.SetHTTPActive(true);
    for (int i = 0; i < 500 && Server.GetHTTPBoundPort() == 0; ++i) ZNXWait(10);
  }
  uint16_t Port() const { return Server.GetHTTPBoundPort(); }
};

// A client that pulls user data for kTo and counts the payload bytes of the entries it
// receives: back to back while sessions bring data; after an empty one it waits IdleWaitUs, as
// a receiver waits its poll period (0: it asks again at once).
struct TPuller {
  int32_t Sock = -1;
  std::atomic<int64_t> Bytes{0};
  std::atomic<bool> Stop{false};
  std::atomic<int64_t> LastArrivalNs{0};
  std::thread Thread;
  explicit TPuller(uint16_t Port, int IdleWaitUs = 0) {
    Sock = nettest::ConnectTo(Port);
    Thread = std::thread([this, IdleWaitUs] {
      // "UDGET", the GUID, four zero bytes (filled in place: GCC 12 misreads range inserts here).
      std::vector<uint8_t> req(5 + 16 + 4, 0);
      std::memcpy(req.data(), "UDGET", 5);
      std::memcpy(req.data() + 5, &kTo, 16);
      std::vector<uint8_t> body;
      uint8_t pack[16];
      while (!Stop.load()) {
        if (!SendAll(Sock, req) || !RecvExact(Sock, pack, 16)) break;
        int64_t len = 0;
        std::memcpy(&len, pack + 8, 8);
        if (std::memcmp(pack, "hmSB", 4) != 0) {
          if (IdleWaitUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(IdleWaitUs));
          continue;
        }
        body.resize(size_t(len));
        if (!RecvExact(Sock, body.data(), len) || !RecvExact(Sock, pack, 16)) break;
        int64_t pieces = 0;
        for (size_t at = 0; at + 60 <= body.size();) {
          int64_t n = 0;
          std::memcpy(&n, body.data() + at + 4, 8);
          pieces += n;
          at += 60 + size_t(std::max<int64_t>(n, 0));
        }
        Bytes += pieces;
        LastArrivalNs = Clock::now().time_since_epoch().count();
      }
    });
  }
  ~TPuller() {
    Stop = true;
    winsock::shutdown(static_cast<winsock::SOCKET>(Sock), winsock::SD_BOTH);
    Thread.join();
    ZNXCloseSocket(Sock);
  }
};

void BM_RelayThroughServer(benchmark::State& State) {
  TServer server;
  TPuller puller(server.Port(), int(State.range(1)));
  for (int i = 0; i < 200 && server.Server.GetRelayCount() == 0; ++i) ZNXWait(10);
  const int32_t pusher = nettest::ConnectTo(server.Port());
  const auto block = Block(size_t(State.range(0)));
  const int blocks = int(std::max<int64_t>(1, (2 << 20) / State.range(0)));
  int64_t pushed = 0;
  for (auto _ : State) {
    for (int i = 0; i < blocks; ++i) SendAll(pusher, block);
    pushed += int64_t(block.size()) * blocks;
        while (puller.Bytes.load() < pushed) ZNXWait(0);
  }
  State.SetBytesProcessed(pushed);
  ZNXRemoveSocket(const_cast<int32_t&>(pusher));
}

// socat between a pushing connection and a reading one.
void BM_RelayThroughSocat(benchmark::State& State) {
  nettest::TListener sink;
  std::atomic<int64_t> received{0};
  std::atomic<bool> stop{false};
  std::thread reader;
  const uint16_t port = [] {
    nettest::TListener probe;
    return probe.Port;
  }();
  const std::string listen = "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
  const std::string target = "TCP:127.0.0.1:" + std::to_string(sink.Port);
  const char* socat = "/usr/bin/socat";
  std::vector<char*> argv{const_cast<char*>(socat), const_cast<char*>("-b"), const_cast<char*>("65536"),
                          const_cast<char*>(listen.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, socat, nullptr, nullptr, argv.data(), environ) != 0) {
    State.SkipWithError("socat is not installed");
    return;
  }
  int32_t pusher = -1;
  for (int i = 0; i < 200 && pusher < 0; ++i) {
    pusher = nettest::ConnectTo(port);
    if (pusher < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int32_t far = sink.Accept();
  reader = std::thread([&] {
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      const int32_t n = ZNXRecv(far, buf.data(), int32_t(buf.size()), 0);
      if (n <= 0) break;
      received += n;
    }
  });
  const auto block = Block(size_t(State.range(0)));
  const int blocks = int(std::max<int64_t>(1, (2 << 20) / State.range(0)));
  int64_t pushed = 0;
  for (auto _ : State) {
    for (int i = 0; i < blocks; ++i) SendAll(pusher, block);
    pushed += int64_t(block.size()) * blocks;
    while (received.load() < pushed) std::this_thread::yield();
  }
  State.SetBytesProcessed(pushed);
  ZNXRemoveSocket(pusher);
  reader.join();
  int32_t f = far;
  ZNXRemoveSocket(f);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  stop = true;
}

// From the push of a small block to its arrival at the pulling client.
void BM_RelayLatencyRawPeers(benchmark::State& State) {
  TServer server;
  TPuller puller(server.Port());
  for (int i = 0; i < 200 && server.Server.GetRelayCount() == 0; ++i) ZNXWait(10);
  const int32_t pusher = nettest::ConnectTo(server.Port());
  const auto block = Block(256);
  std::vector<double> us;
  for (auto _ : State) {
    const int64_t before = puller.Bytes.load();
    const auto t0 = Clock::now();
    SendAll(pusher, block);
    while (puller.Bytes.load() == before) std::this_thread::yield();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Percentiles(State, us);
  ZNXRemoveSocket(const_cast<int32_t&>(pusher));
}

// From the library sender's SendUserData to the pulling client, through the server.
void BM_RelayLatencySender(benchmark::State& State) {
  TServer server;
  TPuller puller(server.Port());
  for (int i = 0; i < 200 && server.Server.GetRelayCount() == 0; ++i) ZNXWait(10);
  TZNCamSender sender(nullptr);
  sender.SetProtocol(znpTCP);
  sender.ReceiverHost = "127.0.0.1";
  sender.ReceiverPort = server.Port();
  sender.SetGUIDFrom(GUIDToStringA(kFrom));
  sender.SetActive(true);
  const std::string to = GUIDToStringA(kTo);
  const std::vector<uint8_t> data = nettest::Pattern(256, 5);
  std::vector<double> us;
  for (auto _ : State) {
    const int64_t before = puller.Bytes.load();
    vcl::TMemoryStream s;
    s.WriteBuffer(data.data(), int64_t(data.size()));
    const auto t0 = Clock::now();
    sender.SendUserData(s, to, "", 0);
    while (puller.Bytes.load() == before) ZNXWait(0);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  Percentiles(State, us);
  sender.SetActive(false);
}

}  // namespace

// Arguments: block bytes, the client's wait after an empty answer (µs).
BENCHMARK(BM_RelayThroughServer)
    ->Args({4096, 0})
    ->Args({4096, 1000})
    ->Args({65536, 0})
    ->Args({65536, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RelayThroughSocat)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RelayLatencyRawPeers)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);
BENCHMARK(BM_RelayLatencySender)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(500);

BENCHMARK_MAIN();
