// The camera view on an X server of the benchmark's own (Xvfb, 1920 x 1200):
//   BM_FrameToScreen1080p: the time from a 1920 x 1080 frame reaching ViewerGetImageBMP to its
//     pixels on the X server (a marker square that changes colour with every frame, read back with
//     XGetImage from a second connection), at 25 frames per second.
//   BM_CameraViewCpu1080p25: the CPU a camera playing ffmpeg's 1920 x 1080 Motion-JPEG stream (25 fps
//     over HTTP, the camera's own reader) costs with a view showing it for 60 s (and how much its
//     resident memory grew meanwhile), beside
//   BM_FfplayCpu1080p25: "ffplay -f mjpeg" showing the same kind of stream on the same X server.
// Counters: latency_ms_p50 / _p95 / _max, frames; cpu_pct (the process, of one core), xserver_cpu_pct
// (what the X server spent drawing it), shown_fps (frames the view painted per second).
//
// Run: bench/CamViewBench (needs Xvfb, ffmpeg and ffplay).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessStats.h"
#include "StreamBenchSupport.h"
#include "camera/ZNUCameraComponent.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WindowSystem.h"
#include "views/ZNUCamView.h"
#include "tests/support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace streambench;
using namespace benchproc;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSeconds = 10;
// The camera view runs longer: its resident memory must stay flat.
constexpr int kViewSeconds = 60;

struct TServer : viewstest::TXvfb {
  TServer() { Start("1920x1200x24"); }
};

TServer& Server() {
  static TServer server;
  return server;
}

bool UseServer(benchmark::State& State) {
  if (Server().Name.empty() || vcl::UseX11WindowBackend(Server().Name.c_str()) == nullptr) {
    State.SkipWithError("no Xvfb");
    return false;
  }
  return true;
}

// A form on the X server at (0, 0) with a view whose client area is 1920 x 1080.
struct TViewForm {
  vcl::TForm Form{nullptr};
  TZNCamView* View;
  TViewForm() {
    Form.SetPosition(vcl::poDesigned);
    Form.SetBounds(0, 0, kWidth, kHeight + 20);
    View = new TZNCamView(&Form);
    View->SetBounds(0, 0, kWidth, kHeight + 20);
    Form.Show();
  }
};

class TFeedSource : public TZNVideoSource {
 public:
  TFeedSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
};

void BM_FrameToScreen1080p(benchmark::State& State) {
  if (!UseServer(State)) return;
  TFeedSource source;
  TViewForm f;
  f.View->SetVideoSource(&source);
  vcl::ServiceMainThreadUntil([] { return false; }, 500);
  TZNXBitmap frame(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 3) & 0xFFFFFF);
  Display* dpy = XOpenDisplay(Server().Name.c_str());
  std::vector<double> latencies;
  for (auto _ : State) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      const uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
      Clock::time_point tick = Clock::now();
      for (int k = 0; k < kSeconds * 25; ++k) {
        const uint32_t c = colours[k % 4];
        for (int y = 0; y < 32; ++y)
          for (int x = 0; x < 32; ++x) frame.ScanLine(y)[x] = 0xFF000000u | c;
        const Clock::time_point t0 = Clock::now();
        source.GetCamViews().Deliver<IZNCamViewer>(
            [&](IZNCamViewer* V) { V->ViewerGetImageBMP(&source, &frame, {}, 0, true); });
        while (Clock::now() - t0 < std::chrono::milliseconds(200)) {
          XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 16, 20 + 16, 1, 1, AllPlanes, ZPixmap);
          const uint32_t p = img != nullptr ? static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF : 0;
          if (img != nullptr) XDestroyImage(img);
          if (p == c) {
            latencies.push_back(Ms(Clock::now() - t0));
            break;
          }
        }
        tick += std::chrono::milliseconds(40);
        std::this_thread::sleep_until(tick);
      }
      done = true;
    });
    vcl::ServiceMainThreadUntil([&] { return done.load(); }, (kSeconds + 30) * 1000);
    feeder.join();
  }
  XCloseDisplay(dpy);
  f.View->SetVideoSource(nullptr);
  State.counters["frames"] = static_cast<double>(latencies.size());
  State.counters["latency_ms_p50"] = Percentile(latencies, 0.5);
  State.counters["latency_ms_p95"] = Percentile(latencies, 0.95);
  State.counters["latency_ms_max"] = Percentile(latencies, 1.0);
}

struct TMjpegServer {
  uint16_t Port = inet_test::FreePort();
  inet_test::TProcess Process{MjpegServerArgs(inet_test::FindProgram("ffmpeg"), kWidth, kHeight, Url())};
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/x.mjpg"; }
  bool Ready() { return inet_test::WaitUntil([&] { return inet_test::ListeningOn(Port); }, 10000); }
};

void Report(benchmark::State& State, double Cpu, double XCpu, double Seconds, double Fps) {
  State.counters["cpu_pct"] = 100.0 * Cpu / Seconds;
  State.counters["xserver_cpu_pct"] = 100.0 * XCpu / Seconds;
  if (Fps >= 0) State.counters["shown_fps"] = Fps;
}

void BM_CameraViewCpu1080p25(benchmark::State& State) {
  if (!UseServer(State)) return;
  for (auto _ : State) {
    TMjpegServer server;
    if (!server.Ready()) {
      State.SkipWithError("ffmpeg did not listen");
      return;
    }
    TViewForm f;
    TZNCamera camera(nullptr);
    camera.GetFFMpegProperty()->SetUseFFMpeg(false);
    camera.SetURL(server.Url());
    f.View->SetVideoSource(&camera);
    camera.PlayVideoStream();
    vcl::ServiceMainThreadUntil([] { return false; }, 2000);  // warm up
    const int32_t before = f.View->GetImageCount();
    const double cpu0 = SelfCpu(), x0 = ProcessCpu(Server().Pid()), rss0 = ResidentMiB();
    const Clock::time_point t0 = Clock::now();
    int32_t shown = 0;
    vcl::ServiceMainThreadUntil([] { return false; }, kViewSeconds * 1000);
    State.counters["rss_growth_mib"] = ResidentMiB() - rss0;
    const double seconds = Ms(Clock::now() - t0) / 1000;
    const double cpu = SelfCpu() - cpu0, x = ProcessCpu(Server().Pid()) - x0;
    shown = f.View->GetImageCount() - before;  // no watchdog: the count only grows
    camera.Abort();
    camera.WaitForVideo();
    f.View->SetVideoSource(nullptr);
    Report(State, cpu, x, seconds, shown / seconds);
  }
}

void BM_FfplayCpu1080p25(benchmark::State& State) {
  if (Server().Name.empty()) {
    State.SkipWithError("no Xvfb");
    return;
  }
  const std::string ffplay = inet_test::FindProgram("ffplay");
  if (ffplay.empty()) {
    State.SkipWithError("no ffplay");
    return;
  }
  for (auto _ : State) {
    TMjpegServer server;
    if (!server.Ready()) {
      State.SkipWithError("ffmpeg did not listen");
      return;
    }
    const pid_t pid = Spawn({ffplay, "-hide_banner", "-loglevel", "quiet", "-an", "-noborder", "-left", "0", "-top",
                             "0", "-x", std::to_string(kWidth), "-y", std::to_string(kHeight), "-f", "mjpeg",
                             server.Url()},
                            {"DISPLAY=" + Server().Name, "SDL_AUDIODRIVER=dummy"});
    if (pid == 0) {
      State.SkipWithError("ffplay did not start");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm up
    const double cpu0 = ProcessCpu(pid), x0 = ProcessCpu(Server().Pid());
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const double seconds = Ms(Clock::now() - t0) / 1000;
    const double cpu = ProcessCpu(pid) - cpu0, x = ProcessCpu(Server().Pid()) - x0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    Report(State, cpu, x, seconds, -1);  // the tool does not say how many it showed
  }
}

BENCHMARK(BM_FrameToScreen1080p)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CameraViewCpu1080p25)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfplayCpu1080p25)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The windows go before their X server does.
  vcl::CloseX11WindowBackend();
  return 0;
}
