// Decoding a 1080p H.264 file into BGRA pictures: the FFmpeg engine object (unpaced, every picture
// handed to OnNewImage) beside the ffmpeg tool doing the same work
// (ffmpeg -threads 1 -benchmark -i FILE -pix_fmt bgra -sws_flags bilinear -f null -).
// Both decode with one thread (the engine opens its decoder with FFmpeg's default of one thread)
// and convert with the same scaler flags. The file is made with the ffmpeg tool when the program
// starts.
//
// Run: bench/FFmpegDecodeBench [--benchmark_repetitions=N]

#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"

extern char** environ;

namespace {

constexpr int kFrames = 120;

int Run(std::vector<std::string> Args) {
  std::vector<char*> argv;
  for (std::string& a : Args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string gFolder;

void RemoveFolder() {
  std::error_code ec;
  if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ec);
}

// The 1080p file, made once and removed when the program ends.
const std::string& File() {
  static const std::string file = [] {
    gFolder = win::CreatePrivateTempFolder("zn_ffbench_");
    std::atexit(RemoveFolder);
    const std::string name = gFolder + "clip1080.mp4";
    Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
         std::to_string(kFrames), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", name});
    return name;
  }();
  return file;
}

void EngineDecodeToBGRA(benchmark::State& State) {
  if (!IsSupportedFFmpeg()) {
    State.SkipWithError("FFmpeg is not available");
    return;
  }
  const std::string file = File();
  int64_t frames = 0;
  for (auto _ : State) {
    vcl::TObject owner;
    TZNXFFMPEG engine(&owner, false);
    engine.NoDelay = true;  // a "file:" URL is no existing file: no pacing
    std::atomic<int> count{0};
    engine.OnNewImage = [&](vcl::TObject*, TZNXBitmap* Img, double) {
      benchmark::DoNotOptimize(Img->Bytes()[0]);
      ++count;
      return true;
    };
    engine.PlayVideo("file:" + file);
    if (count.load() != kFrames) State.SkipWithError("not every picture was delivered");
    frames += count.load();
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(EngineDecodeToBGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void FFmpegToolDecodeToBGRA(benchmark::State& State) {
  const std::string file = File();
  int64_t frames = 0;
  for (auto _ : State) {
    if (Run({"ffmpeg", "-nostdin", "-threads", "1", "-benchmark", "-i", file, "-pix_fmt", "bgra", "-sws_flags",
             "bilinear", "-f", "null", "-"}) != 0)
      State.SkipWithError("ffmpeg failed");
    frames += kFrames;
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(FFmpegToolDecodeToBGRA)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
