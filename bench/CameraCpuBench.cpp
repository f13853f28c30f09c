// CPU time of a camera playing ffmpeg's 1920 x 1080 Motion-JPEG stream (25 fps over HTTP, as in
// FrameAgeBench) for kSeconds, on the FFmpeg road (the engine object) and on the camera's own HTTP
// reader, with one view taking every frame, beside "ffmpeg -i URL -f null -" reading the same
// kind of stream for the same time (the tool decodes every frame and throws it away).
//
// Counters: cpu_s (user + system seconds of the reader), frames (frames the view got; for the
// tool, the frames it decoded), cpu_ms_per_frame.
//
// Run: bench/CameraCpuBench
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "StreamBenchSupport.h"

extern char** environ;

namespace {

using namespace streambench;

constexpr int kSeconds = 20;
constexpr int kWidth = 1920, kHeight = 1080;

double CpuSeconds(const rusage& R) {
  return static_cast<double>(R.ru_utime.tv_sec + R.ru_stime.tv_sec) +
         static_cast<double>(R.ru_utime.tv_usec + R.ru_stime.tv_usec) / 1e6;
}

// ffmpeg serving the stream; Url() once it listens.
struct TMjpegServer {
  uint16_t Port = inet_test::FreePort();
  inet_test::TProcess Process{
      MjpegServerArgs(inet_test::FindProgram("ffmpeg"), kWidth, kHeight, Url())};
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/x.mjpg"; }
  bool Ready() { return inet_test::WaitUntil([&] { return inet_test::ListeningOn(Port); }, 10000); }
};

void Report(benchmark::State& State, double Cpu, double Frames) {
  State.counters["cpu_s"] = Cpu;
  State.counters["frames"] = Frames;
  State.counters["cpu_ms_per_frame"] = Frames > 0 ? 1000.0 * Cpu / Frames : 0;
}

void RunCamera(benchmark::State& State, bool FFmpegRoad) {
  for (auto _ : State) {
    TMjpegServer server;
    if (!server.Ready()) {
      State.SkipWithError("ffmpeg did not listen");
      return;
    }
    auto camera = std::make_unique<TBenchCamera>();
    TBenchView view;
    camera->Views.Add(&view);
    camera->FFMpeg.SetUseFFMpeg(FFmpegRoad);
    camera->Pipeline->Decode->SetFramePerSec(25);
    camera->Pipeline->Run();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    TStreamThread thread;
    thread.Start(new TZNCamHTTPGetThread(camera.get(), "", server.Url(), 0, "", "", nullptr, 25, false));
    thread.RunFor(kSeconds);
    getrusage(RUSAGE_SELF, &after);
    camera->Views.Remove(&view);
    camera.reset();
    Report(State, CpuSeconds(after) - CpuSeconds(before), view.Calls());
  }
}

void BM_CpuFFmpegRoad(benchmark::State& State) { RunCamera(State, true); }
void BM_CpuOwnReader(benchmark::State& State) { RunCamera(State, false); }

void BM_CpuFFmpegToolNull(benchmark::State& State) {
  for (auto _ : State) {
    TMjpegServer server;
    if (!server.Ready()) {
      State.SkipWithError("ffmpeg did not listen");
      return;
    }
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-t",
                                     std::to_string(kSeconds), "-i", server.Url(), "-f", "null", "-"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      State.SkipWithError("ffmpeg did not start");
      return;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Report(State, CpuSeconds(usage), kSeconds * 25.0);
  }
}

BENCHMARK(BM_CpuFFmpegRoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CpuOwnReader)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CpuFFmpegToolNull)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
