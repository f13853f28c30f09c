// Desktop capture of a 1920 x 1080 screen (an Xvfb of the benchmark's own) beside the tool a user
// would pick instead, ffmpeg's x11grab, on the same display. Both run as fast as they can (the
// camera's frame rate 1000, ffmpeg's -framerate 1000); counters: fps and CPU seconds per frame.
// Run: bench/DesktopCaptureBench (needs Xvfb and ffmpeg).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ProcessStats.h"
#include "camera/ZNUCameraComponent.h"
#include "core/ZNUBitmap.h"
#include "devices/ZNUDesktop.h"
#include "tests/support/Xvfb.h"

namespace {

viewstest::TXvfb* Server() {
  static viewstest::TXvfb* server = [] {
    auto* s = new viewstest::TXvfb;
    if (!s->Start("1920x1080x24")) {
      delete s;
      return static_cast<viewstest::TXvfb*>(nullptr);
    }
    setenv("DISPLAY", s->Name.c_str(), 1);
    return s;
  }();
  return server;
}

constexpr int kFrames = 300;

void BM_DesktopCamera(benchmark::State& State) {
  if (Server() == nullptr) {
    State.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : State) {
    TZNCamera cam(nullptr);
    std::atomic<int> frames{0};
    cam.OnGetImage = [&](vcl::TObject*, TZNXBitmap*) { ++frames; };
    cam.SetFramePerSec(1000);
    cam.SetDeviceType(zndtDesktop);
    const double cpu0 = benchproc::SelfCpu();
    const auto t0 = std::chrono::steady_clock::now();
    cam.PlayVideoStream();
    while (frames.load() < kFrames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = benchproc::SelfCpu() - cpu0;
    const int n = frames.load();
    cam.Abort();
    State.counters["fps"] = n / seconds;
    State.counters["cpu_s_per_frame"] = cpu / n;
  }
}
BENCHMARK(BM_DesktopCamera)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The worker's tick alone (area, capture, no camera to hand over to): per-frame time and CPU.
void BM_DesktopTick(benchmark::State& State) {
  if (Server() == nullptr) {
    State.SkipWithError("no Xvfb");
    return;
  }
  TZNDesktop desktop(true, "", nullptr);
  desktop.SetVideoDevice(0);
  for (auto _ : State) desktop.NextFrame();
  State.counters["fps"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DesktopTick)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegX11Grab(benchmark::State& State) {
  if (Server() == nullptr) {
    State.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : State) {
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = benchproc::Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse",
                                        "0", "-framerate", "1000", "-video_size", "1920x1080", "-i",
                                        Server()->Name, "-frames:v", std::to_string(kFrames), "-f", "rawvideo", "-y",
                                        "/dev/null"});
    if (pid == 0) {
      State.SkipWithError("no ffmpeg");
      return;
    }
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
                       static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    State.counters["fps"] = kFrames / seconds;
    State.counters["cpu_s_per_frame"] = cpu / kFrames;
  }
}
BENCHMARK(BM_FfmpegX11Grab)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
