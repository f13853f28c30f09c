// The marker search of the streaming protocol over 100 MiB, beside memmem on the same bytes: the
// marker is at the very end, so every byte is looked at. Memory streams are searched in place;
// other streams are read in 1 MiB windows (a file stream over a file in the page cache here).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/ZNUStreamFuncs.h"
#include "platform/vcl/Streams.h"

namespace {

constexpr size_t kSize = 100 * 1048576;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937_64 gen(1);
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      uint64_t r = gen();
      std::memcpy(v.data() + i, &r, 8);
    }
    // No marker but the last one.
    for (size_t i = 0; i + 3 < v.size(); ++i)
      if (v[i] == 'm' && v[i + 1] == 'd' && v[i + 2] == 'B' && v[i + 3] == 'D') v[i] = 0;
    for (size_t i = 0; i + 2 < v.size(); ++i)
      if (v[i] == 'h' && v[i + 1] == 'm' && v[i + 2] == 'H') v[i] = 0;
    std::memcpy(v.data() + v.size() - 4, "mdBD", 4);
    std::memcpy(v.data() + v.size() - 8, "hmHU", 4);
    return v;
  }();
  return data;
}

vcl::TMemoryStream& MemoryStream() {
  static vcl::TMemoryStream* s = [] {
    auto* m = new vcl::TMemoryStream();
    m->WriteBuffer(Data().data(), static_cast<int64_t>(Data().size()));
    return m;
  }();
  return *s;
}

void BM_memmem(benchmark::State& state) {
  const auto& d = Data();
  for (auto _ : state) {
    const void* p = ::memmem(d.data(), d.size(), "mdBD", 4);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_memmem)->Unit(benchmark::kMillisecond);

void BM_SearchMarkerSingle_MemoryStream(benchmark::State& state) {
  auto& s = MemoryStream();
  for (auto _ : state) benchmark::DoNotOptimize(SearchMarkerSingle(0, s, MARKER, 3));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SearchMarkerSingle_MemoryStream)->Unit(benchmark::kMillisecond);

void BM_SearchMarkerProtocol_MemoryStream(benchmark::State& state) {
  auto& s = MemoryStream();
  TZNProtocol p = znpTCP;
  for (auto _ : state) benchmark::DoNotOptimize(SearchMarkerProtocol(0, s, p));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}
BENCHMARK(BM_SearchMarkerProtocol_MemoryStream)->Unit(benchmark::kMillisecond);

void BM_SearchMarkerSingle_FileStream(benchmark::State& state) {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zentrio_bench_XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  ::close(fd);
  {
    vcl::TFileStream out(name, vcl::fmCreate);
    out.WriteBuffer(Data().data(), static_cast<int64_t>(kSize));
  }
  vcl::TFileStream in(name, vcl::fmOpenRead);
  for (auto _ : state) benchmark::DoNotOptimize(SearchMarkerSingle(0, in, MARKER, 3));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  std::remove(name.c_str());
}
BENCHMARK(BM_SearchMarkerSingle_FileStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
