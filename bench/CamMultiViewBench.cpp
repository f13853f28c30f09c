// The multi view on an X server of the benchmark's own (Xvfb): N items in a grid filling a
// 1280 x 960 window, each fed 640 x 480 frames at 25 fps by a thread of its own (a moving band, so
// every frame differs), beside
//   BM_FfplayGrid: "ffplay" showing a 25 fps picture of the same window size (lavfi's colour
//     source, 1280 x 960 for 4 items' worth of pixels, 2560 x 1920 scaled into the window for 16).
// Args: items, refresh rate (0: every frame redraws its item; 10: the timer batches).
// Counters: drawn_fps (item pictures drawn per second, over all items), min_item_fps (the slowest
// item: 0 means one froze), cpu_ms_per_frame (the process's CPU per item picture drawn), cpu_pct
// (of one core), xserver_cpu_pct, rss_growth_mib (resident memory growth over the run).
//
// Run: bench/CamMultiViewBench (needs Xvfb and ffplay). Set ZN_BENCH_SECONDS for longer runs
// (60 for the memory check).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessStats.h"
#include "StreamBenchSupport.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WindowSystem.h"
#include "views/ZNUCamMultiView.h"
#include "tests/support/Xvfb.h"

namespace {

using namespace streambench;
using namespace benchproc;

constexpr int kWindowW = 1280, kWindowH = 960, kFrameW = 640, kFrameH = 480;

int Seconds() {
  const char* s = std::getenv("ZN_BENCH_SECONDS");
  return s != nullptr && std::atoi(s) > 0 ? std::atoi(s) : 10;
}

struct TServer : viewstest::TXvfb {
  TServer() { Start("1920x1200x24"); }
};

TServer& Server() {
  static TServer server;
  return server;
}

class TFeedSource : public TZNVideoSource {
 public:
  TFeedSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
};

void BM_MultiView(benchmark::State& State) {
  if (Server().Name.empty() || vcl::UseX11WindowBackend(Server().Name.c_str()) == nullptr) {
    State.SkipWithError("no Xvfb");
    return;
  }
  const int n = static_cast<int>(State.range(0));
  const int side = n <= 4 ? 2 : 4;
  const int seconds = Seconds();
  for (auto _ : State) {
    std::vector<std::unique_ptr<TFeedSource>> sources;
    for (int i = 0; i < n; ++i) sources.push_back(std::make_unique<TFeedSource>());
    vcl::TForm form(nullptr);
    form.SetPosition(vcl::poDesigned);
    form.SetBounds(0, 0, kWindowW, kWindowH);
    auto* mv = new TZNCamMultiView(&form);
    mv->SetParent(&form);
    mv->SetBounds(0, 0, kWindowW, kWindowH);
    mv->SetRefreshRate(static_cast<int32_t>(State.range(1)));
    const int iw = kWindowW / side, ih = kWindowH / side;
    for (int i = 0; i < n; ++i) {
      TZNCamViewItem* it = mv->GetViewers()->Add();
      it->SetBounds(vcl::Bounds((i % side) * iw, (i / side) * ih, iw, ih));
      it->SetVideoSource(sources[i].get());
    }
    form.Show();
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < n; ++i)
      feeders.emplace_back([&, i] {
        TZNXBitmap frame(kFrameW, kFrameH);
        for (int y = 0; y < kFrameH; ++y)
          for (int x = 0; x < kFrameW; ++x) frame.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 5 + y * 3 + i * 40) & 0xFFFFFF);
        Clock::time_point tick = Clock::now();
        for (int k = 0; !stop.load(); ++k) {
          const int band = (k * 8) % kFrameH;
          for (int y = band; y < band + 8 && y < kFrameH; ++y)
            for (int x = 0; x < kFrameW; ++x) frame.ScanLine(y)[x] ^= 0x00FFFFFFu;
          sources[i]->GetCamViews().Deliver<IZNCamViewer>(
              [&](IZNCamViewer* V) { V->ViewerGetImageBMP(sources[i].get(), &frame, {}, 0, true); });
          tick += std::chrono::milliseconds(40);
          std::this_thread::sleep_until(tick);
        }
      });
    vcl::ServiceMainThreadUntil([] { return false; }, 2000);  // warm up
    std::vector<int32_t> before;
    for (int i = 0; i < n; ++i) before.push_back(mv->GetViewers()->GetItem(i)->GetViewer()->GetImageCount());
    const int64_t draws0 = mv->GetItemDraws();
    const double cpu0 = SelfCpu(), x0 = ProcessCpu(Server().Pid()), rss0 = ResidentMiB();
    const Clock::time_point t0 = Clock::now();
    vcl::ServiceMainThreadUntil([] { return false; }, static_cast<uint32_t>(seconds) * 1000);
    const double secs = Ms(Clock::now() - t0) / 1000;
    const double cpu = SelfCpu() - cpu0, x = ProcessCpu(Server().Pid()) - x0;
    const double drawn = static_cast<double>(mv->GetItemDraws() - draws0);
    double minFps = 1e9;
    for (int i = 0; i < n; ++i)
      minFps = std::min(minFps, (mv->GetViewers()->GetItem(i)->GetViewer()->GetImageCount() - before[i]) / secs);
    State.counters["rss_growth_mib"] = ResidentMiB() - rss0;
    stop = true;
    for (std::thread& t : feeders) t.join();
    mv->ClearVideoSource();
    State.counters["drawn_fps"] = drawn / secs;
    State.counters["min_item_fps"] = minFps;
    State.counters["cpu_ms_per_frame"] = drawn > 0 ? 1000.0 * cpu / drawn : 0;
    State.counters["cpu_pct"] = 100.0 * cpu / secs;
    State.counters["xserver_cpu_pct"] = 100.0 * x / secs;
  }
}

void BM_FfplayGrid(benchmark::State& State) {
  const std::string ffplay = inet_test::FindProgram("ffplay");
  if (Server().Name.empty() || ffplay.empty()) {
    State.SkipWithError("no Xvfb or ffplay");
    return;
  }
  const int n = static_cast<int>(State.range(0));
  const int side = n <= 4 ? 2 : 4;
  const std::string size = std::to_string(kFrameW * side) + "x" + std::to_string(kFrameH * side);
  for (auto _ : State) {
    const pid_t pid = Spawn({ffplay, "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", "-left", "0", "-top", "0",
                             "-x", std::to_string(kWindowW), "-y", std::to_string(kWindowH), "-f", "lavfi",
                             "testsrc2=size=" + size + ":rate=25"},
                            {"DISPLAY=" + Server().Name, "SDL_AUDIODRIVER=dummy"});
    if (pid == 0) {
      State.SkipWithError("ffplay did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu0 = ProcessCpu(pid), x0 = ProcessCpu(Server().Pid());
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(Seconds()));
    const double secs = Ms(Clock::now() - t0) / 1000;
    const double cpu = ProcessCpu(pid) - cpu0, x = ProcessCpu(Server().Pid()) - x0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // 25 window pictures a second hold n item pictures each.
    State.counters["cpu_ms_per_frame"] = 1000.0 * cpu / (25.0 * n * secs);
    State.counters["cpu_pct"] = 100.0 * cpu / secs;
    State.counters["xserver_cpu_pct"] = 100.0 * x / secs;
  }
}

BENCHMARK(BM_MultiView)->Args({4, 0})->Args({16, 0})->Args({16, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfplayGrid)->Arg(4)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vcl::CloseX11WindowBackend();
  return 0;
}
