// The HTTP client on loopback:
//   - 200 small GETs against nginx with keep-alive, each a whole session as camera code makes it
//     (open, connect from the pool, request, read to the end, close), beside curl fetching the
//     same 200 URLs over one connection; the counters are the medians per request and their
//     ratio (ours / curl's);
//   - a 25 fps stream body (30 KB parts every 40 ms) read with 1 MiB reads at the default preset:
//     the counters are the median and largest delay between a part leaving the server and its
//     last byte reaching the reader.
// nginx and curl come from scripts/deps.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/ZNUInet.h"
#ifndef ZENTRIO_TEST_SOURCE_DIR
#define ZENTRIO_TEST_SOURCE_DIR ""
#endif
#include "tests/camera/InetClient.h"
#include "tests/camera/InetPeers.h"

namespace {

inet_test::TNginx& Nginx() {
  static inet_test::TNginx server("    location = /small { default_type text/plain; return 200 \"hello\"; }\n");
  return server;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

void BM_KeepAliveGets(benchmark::State& state) {
  const uint16_t port = Nginx().Port();
  inet_test::TFetchOptions o;
  o.Preset = zntMedium;
  inet_test::Fetch(port, "/small", o);  // warm: the pool holds the connection
  std::vector<double> ours;
  for (auto _ : state) {
    ours.clear();
    for (int i = 0; i < 200; ++i) {
      const auto start = Clock::now();
      const auto f = inet_test::Fetch(port, "/small", o);
      ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (f.Body != "hello") state.SkipWithError("wrong body");
    }
  }
  // curl: the same 200 URLs in one run, over one connection; time per transfer.
  std::string command = "curl -s -w '%{time_total}\\n'";
  for (int i = 0; i < 200; ++i) command += " -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/small";
  std::vector<double> curl;
  if (FILE* p = popen(command.c_str(), "r")) {
    double t = 0;
    while (fscanf(p, "%lf", &t) == 1) curl.push_back(t * 1e6);
    pclose(p);
  }
  if (curl.size() != 200) state.SkipWithError("curl did not run (scripts/deps installs it)");
  const double m = Median(ours), c = Median(curl);
  state.counters["ours_median_us"] = m;
  state.counters["curl_median_us"] = c;
  state.counters["ratio"] = c > 0 ? m / c : 0;
  state.counters["ours_max_us"] = *std::max_element(ours.begin(), ours.end());
}
BENCHMARK(BM_KeepAliveGets)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Stream25fps(benchmark::State& state) {
  constexpr std::size_t kPart = 30000;
  constexpr int kParts = 50;
  inet_test::TRawServer server([&](inet_test::TRawServer& s, int fd) {
    if (s.ReadRequest(fd).empty()) return;
    if (!inet_test::TRawServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")) return;
    auto next = Clock::now();
    for (int i = 0; i < kParts && !s.Stopped(); ++i) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(40);
      std::string part(kPart, 'j');
      const int64_t sent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
      std::memcpy(part.data(), &sent, sizeof sent);
      if (!inet_test::TRawServer::Send(fd, part)) return;
    }
  });
  std::vector<double> delays;
  for (auto _ : state) {
    delays.clear();
    PInet s = InternetOpen(nullptr, 0, nullptr, nullptr, 0);  // zntMedium: 300 ms pause per poll
    InternetConnect(s, "127.0.0.1", server.Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HttpOpenRequest(s, "GET", "/video.mjpg", nullptr, nullptr, nullptr, 0x4400000, 0);
    HttpSendRequest(s, nullptr, 0, nullptr, 0);
    uint32_t status = 0, length = 0;
    HttpQueryInfo(s, HTTP_QUERY_STATUS_CODE_NUMBER, status, length);
    std::vector<char> buf(1 << 20);
    std::string pending;
    while (static_cast<int>(delays.size()) < kParts) {
      uint32_t n = 0;
      if (!InternetReadFile(s, buf.data(), static_cast<uint32_t>(buf.size()), n) || n == 0) break;
      pending.append(buf.data(), n);
      while (pending.size() >= kPart) {
        int64_t sent = 0;
        std::memcpy(&sent, pending.data(), sizeof sent);
        const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
        delays.push_back(static_cast<double>(now - sent) / 1e6);
        pending.erase(0, kPart);
      }
    }
    while (s->StepConnect > 1) InternetCloseHandle(s);
    InternetCloseHandle(s);
  }
  if (static_cast<int>(delays.size()) < kParts) state.SkipWithError("the stream ended early");
  state.counters["median_delay_ms"] = Median(delays);
  state.counters["max_delay_ms"] = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());
}
BENCHMARK(BM_Stream25fps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
