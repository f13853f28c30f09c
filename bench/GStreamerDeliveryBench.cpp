// Frames per second the GStreamer engine delivers as 32-bit frame buffers (OnNewImage) from a live
// RTP/JPEG stream over UDP, and the processor time (user + system) it spends per frame, side by
// side with what gst-launch-1.0 does on the same stream:
//   gst-launch-1.0 udpsrc port=P caps=application/x-rtp,encoding-name=JPEG ! rtpjpegdepay ! jpegparse
//     ! jpegdec ! videoconvert ! video/x-raw,format=BGRA ! fakesink sync=false
// (inside fpsdisplaysink, which counts the frames). The sender is
//   gst-launch-1.0 videotestsrc is-live=true ! video/x-raw,format=I420,width=W,height=H,framerate=F/1
//     ! jpegenc ! rtpjpegpay ! udpsink
// running for both in turn. Arguments: frame rate, width, height. Counters: fps and cpu_ms_per_frame
// of the engine, ref_fps and ref_cpu_ms_per_frame of gst-launch-1.0, and fps_ratio (engine / ref).
// Both processor times cover the whole run, pipeline start included.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engines/ZNUGSTObject.h"
#include "package/ZentrioXE4.h"
#include "platform/vcl/System.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSeconds = 5.0;

double CpuSeconds(const rusage& U) {
  return static_cast<double>(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         static_cast<double>(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

// A program run in the background; its standard output goes to Output (or nowhere).
struct TChild {
  pid_t Pid = -1;
  TChild(const std::vector<std::string>& Args, const std::string& Output) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Output.empty() ? "/dev/null" : Output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&Pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Interrupts the program and answers its processor time.
  double Stop(int Signal) {
    rusage usage{};
    if (Pid <= 0) return 0;
    kill(Pid, Signal);
    int status = 0;
    wait4(Pid, &status, 0, &usage);
    Pid = -1;
    return CpuSeconds(usage);
  }
  ~TChild() { Stop(SIGTERM); }
};

int FreeUdpPort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

std::vector<std::string> SenderArgs(int Port, int Fps, int Width, int Height) {
  return {"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=colors", "!",
          "video/x-raw,format=I420,width=" + std::to_string(Width) + ",height=" + std::to_string(Height) +
              ",framerate=" + std::to_string(Fps) + "/1",
          "!", "jpegenc", "!", "rtpjpegpay", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(Port)};
}

void PumpFor(double Seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(Seconds);
  while (Clock::now() < end) vcl::CheckSynchronize(10);
}

// The engine on the stream: frames per second between the first and the last frame, and the
// process's processor time per frame over the whole run.
void RunEngine(int Port, double& Fps, double& CpuPerFrame) {
  TZNXGstreamer engine(true, nullptr);
  engine.SourceVideoFormat.VideoType = zngfJPEG;
  engine.SetSourceDevice(zngdsUDP);
  engine.SetSourceName("udp://:" + std::to_string(Port));
  std::atomic<int> delivered{0};
  std::atomic<int64_t> first{0}, last{0};
  engine.FOnNewImageData = [](vcl::TObject*, const void*, int32_t, int32_t, int32_t, int32_t) {};
  engine.FOnNewImage = [&](vcl::TObject*, TZNXBitmap*) {
    const int64_t now = Clock::now().time_since_epoch().count();
    if (delivered.fetch_add(1) == 0) first = now;
    last = now;
  };
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  StartThread(&engine);
  engine.PlayVideoStream();
  PumpFor(kSeconds);
  engine.StopAndWaitFor(true);
  getrusage(RUSAGE_SELF, &after);
  const int n = delivered.load();
  const double span = std::chrono::duration<double>(Clock::duration(last.load() - first.load())).count();
  Fps = n > 1 && span > 0 ? (n - 1) / span : 0;
  CpuPerFrame = n > 0 ? (CpuSeconds(after) - CpuSeconds(before)) * 1000.0 / n : 0;
}

// gst-launch-1.0 on the stream: fpsdisplaysink's average rate (from its first frame on) and the
// program's processor time per rendered frame.
void RunReference(int Port, double& Fps, double& CpuPerFrame) {
  std::string pattern = (std::filesystem::temp_directory_path() / "zentrio-gst-bench-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd >= 0) close(fd);
  const std::string name = pattern;
  TChild ref({"gst-launch-1.0", "-v", "udpsrc", "port=" + std::to_string(Port),
              "caps=application/x-rtp,encoding-name=JPEG", "!", "rtpjpegdepay", "!", "jpegparse", "!", "jpegdec", "!",
              "videoconvert", "!", "video/x-raw,format=BGRA", "!", "fpsdisplaysink", "video-sink=fakesink sync=false",
              "text-overlay=false", "sync=false", "fps-update-interval=100"},
             name);
  PumpFor(kSeconds);
  const double cpu = ref.Stop(SIGINT);
  std::ifstream in(name);
  std::string line;
  long rendered = 0;
  double average = 0;
  while (std::getline(in, line)) {
    const size_t r = line.find("rendered: "), a = line.find("average: ");
    if (r == std::string::npos || a == std::string::npos) continue;
    rendered = std::strtol(line.c_str() + r + 10, nullptr, 10);
    average = std::strtod(line.c_str() + a + 9, nullptr);
  }
  std::remove(name.c_str());
  Fps = average;
  CpuPerFrame = rendered > 0 ? cpu * 1000.0 / static_cast<double>(rendered) : 0;
}

void BM_GStreamerLiveDelivery(benchmark::State& state) {
  if (!IsSupportedGStreamer()) {
    state.SkipWithError("GStreamer is not available");
    return;
  }
  const int rate = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1)),
            height = static_cast<int>(state.range(2));
  for (auto _ : state) {
    const int port = FreeUdpPort();
    TChild sender(SenderArgs(port, rate, width, height), "");
    PumpFor(0.5);
    double fps = 0, cpu = 0, refFps = 0, refCpu = 0;
    RunEngine(port, fps, cpu);
    RunReference(port, refFps, refCpu);
    state.SetIterationTime(2 * kSeconds);
    state.counters["fps"] = fps;
    state.counters["cpu_ms_per_frame"] = cpu;
    state.counters["ref_fps"] = refFps;
    state.counters["ref_cpu_ms_per_frame"] = refCpu;
    state.counters["fps_ratio"] = refFps > 0 ? fps / refFps : 0;
  }
}
BENCHMARK(BM_GStreamerLiveDelivery)
    ->Args({120, 640, 480})
    ->Args({240, 640, 480})
    ->Args({60, 1280, 720})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  zentrio::LibraryLoad();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
