// The frame clock at 25 fps for 10 s: the mean interval between frames (target 40 ms, within 1 ms)
// and the largest deviation of one interval, with a frame step that returns at once and with one
// that works for 15 ms (the clock takes that time off the next wait).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUCustomBase.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchWorker : public TZNCustomBase {
 public:
  explicit BenchWorker(int workMs) : TZNCustomBase(true, "", nullptr), FWorkMs(workMs) {}
  ~BenchWorker() override { TerminateAndWait(); }

  void NextFrame() override {
    const auto now = Clock::now();
    {
      std::lock_guard<std::mutex> lock(FLock);
      FTimes.push_back(now);
    }
    // Busy, as a capture is.
    while (Clock::now() - now < std::chrono::milliseconds(FWorkMs)) {
    }
  }
  int32_t GetVideoDeviceCount() override { return 0; }
  std::string GetVideoDeviceList(int32_t) override { return {}; }
  void SetVideoDeviceIndex(int32_t) override {}
  void SetVideoResolution(TZNVideoResolution) override {}
  void CreateVideoDeviceList() override {}
  void SetVideoDevice(int32_t) override {}
  void FillVideoDeviceList(vcl::TStrings*) override {}

  std::vector<Clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(FLock);
    return FTimes;
  }

 private:
  const int FWorkMs;
  std::mutex FLock;
  std::vector<Clock::time_point> FTimes;
};

void BM_FrameClock25fps(benchmark::State& state) {
  const int workMs = static_cast<int>(state.range(0));
  double mean = 0, worst = 0;
  size_t frames = 0;
  for (auto _ : state) {
    auto* worker = new BenchWorker(workMs);
    worker->SetFramePerSec(25);
    StartThread(worker);
    worker->PlayVideoStream();
    ZNXWait(10000);
    worker->Stop();
    worker->WaitFinish(worker, 100, true);
    const std::vector<Clock::time_point> times = worker->Times();
    delete worker;
    if (times.size() < 2) continue;
    frames = times.size();
    const double span = std::chrono::duration<double, std::milli>(times.back() - times.front()).count();
    mean = span / static_cast<double>(times.size() - 1);
    worst = 0;
    for (size_t i = 1; i < times.size(); ++i) {
      const double d = std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count();
      worst = std::max(worst, std::fabs(d - 40.0));
    }
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["mean_interval_ms"] = mean;
  state.counters["worst_deviation_ms"] = worst;
}
BENCHMARK(BM_FrameClock25fps)->Arg(0)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
