// 1 GiB through the data queue in 1 MiB blocks, beside a plain memcpy pipe on the same bytes. Each
// block is added as a producer adds it (AddBufGUID under the queue's lock, found by source and
// type) and taken as a consumer takes it (the per-index item looked up under the lock, its bytes
// copied out, the item emptied). The pipe copies each block into a staging buffer and out again.
// A third case shows a video item at its 8 MiB cap, where each 1 MiB block moves 7 MiB down.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUTypesThreads.h"
#include "platform/vcl/Guid.h"

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr size_t kBlocks = 1024;  // 1 GiB

std::vector<uint8_t> Source() {
  std::vector<uint8_t> v(kBlock);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return v;
}

void BM_DataListPipe(benchmark::State& state) {
  const std::vector<uint8_t> src = Source();
  std::vector<uint8_t> dst(kBlock);
  TZNDataList list;
  TZNHeaderPack header;
  header.GUIDFrom = vcl::CreateGUID();
  // A few other sources in front, as a receiver with several senders has.
  for (int i = 0; i < 4; ++i) {
    TZNHeaderPack other;
    other.GUIDFrom = vcl::CreateGUID();
    list.AddBufGUID(other, src.data(), 4, 16, TZNInfo{});
  }
  const TZNInfo info{};
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      list.AddBufGUID(header, src.data(), 4, static_cast<int32_t>(kBlock), info);
      list.LockList();
      TZNBaseDataItem* item = list.GetItemByGUID(header, 4, 0);
      std::memcpy(dst.data(), item->Data.Memory(), static_cast<size_t>(item->Data.GetSize()));
      item->Data.SetSize(0);
      list.UnlockList();
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}
BENCHMARK(BM_DataListPipe)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MemcpyPipe(benchmark::State& state) {
  const std::vector<uint8_t> src = Source();
  std::vector<uint8_t> staging(kBlock), dst(kBlock);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      std::memcpy(staging.data(), src.data(), kBlock);
      benchmark::ClobberMemory();
      std::memcpy(dst.data(), staging.data(), kBlock);
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlocks * kBlock));
}
BENCHMARK(BM_MemcpyPipe)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DataListVideoAtCap(benchmark::State& state) {
  const std::vector<uint8_t> src = Source();
  TZNDataList list;
  TZNHeaderPack header;
  header.GUIDFrom = vcl::CreateGUID();
  const TZNInfo info{};
  for (int i = 0; i < 8; ++i) list.AddBufGUID(header, src.data(), 1, static_cast<int32_t>(kBlock), info);
  for (auto _ : state) list.AddBufGUID(header, src.data(), 1, static_cast<int32_t>(kBlock), info);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_DataListVideoAtCap)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
