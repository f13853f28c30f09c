// A play that shows a 1080p H.264 file and copies its stream into a Matroska file at the same time:
// the FFmpeg engine object (unpaced, every picture decoded to BGRA and handed to OnNewImage, every
// packet copied by remux slot 0) beside the ffmpeg tool doing the same two jobs in one run
// (ffmpeg -threads 1 -benchmark -i FILE -map 0:v -c copy OUT.mkv -map 0:v -pix_fmt bgra
// -sws_flags bilinear -f null -). A third case is the engine's play without the copy, so the
// copy's own cost shows. Before the timing the engine's copy is checked to hold as many packets as
// the source. The tool's time is the "rtime" it reports with -benchmark.
//
// Counters: fps, and cpu_s_per_play (user + system seconds of one play).
//
// Run: bench/FFmpegRemuxBench [--benchmark_repetitions=N]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ProcessStats.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"

extern char** environ;

namespace {

constexpr int kFrames = 300;

using benchproc::Run;

std::string gFolder;

void RemoveFolder() {
  std::error_code ec;
  if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ec);
}

std::string ReadText(const std::string& File) {
  std::string text;
  if (FILE* f = std::fopen(File.c_str(), "rb")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

const std::string& File() {
  static const std::string file = [] {
    gFolder = win::CreatePrivateTempFolder("zn_remuxbench_");
    std::atexit(RemoveFolder);
    const std::string name = gFolder + "clip1080.mp4";
    Run({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v",
         std::to_string(kFrames), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", name});
    return name;
  }();
  return file;
}

// The number of video packets of a file, as ffprobe counts them.
int Packets(const std::string& Name) {
  const std::string out = gFolder + "count.txt";
  Run({"ffprobe", "-v", "error", "-select_streams", "v", "-count_packets", "-show_entries", "stream=nb_read_packets",
       "-of", "csv=p=0", Name},
      out);
  return std::atoi(ReadText(out).c_str());
}

// One play by the engine, copying into Copy when it is not empty; the pictures delivered.
int PlayEngine(const std::string& Copy) {
  vcl::TObject owner;
  TZNXFFMPEG engine(&owner, false);
  engine.NoDelay = true;  // a "file:" URL is no existing file: no pacing
  engine.UseFFMpegProperty = true;
  engine.CountThreads = 1;
  std::atomic<int> count{0};
  engine.OnNewImage = [&](vcl::TObject*, TZNXBitmap* Img, double) {
    benchmark::DoNotOptimize(Img->Bytes()[0]);
    ++count;
    return true;
  };
  if (!Copy.empty()) engine.SetRemuxing(true, Copy, 0);
  engine.PlayVideo("file:" + File());
  return count.load();
}

void EnginePlay(benchmark::State& State, bool Copy) {
  if (!IsSupportedFFmpeg()) {
    State.SkipWithError("FFmpeg is not available");
    return;
  }
  File();  // makes the folder
  const std::string copy = Copy ? gFolder + "engine.mkv" : std::string();
  if (Copy && (PlayEngine(copy) != kFrames || Packets(copy) != Packets(File()))) {
    State.SkipWithError("the copy does not hold every packet");
    return;
  }
  int64_t frames = 0, plays = 0;
  double cpu = 0;
  for (auto _ : State) {
    const double before = benchproc::SelfCpu();
    frames += PlayEngine(copy);
    cpu += benchproc::SelfCpu() - before;
    ++plays;
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  State.counters["cpu_s_per_play"] = plays > 0 ? cpu / static_cast<double>(plays) : 0;
}

void EngineShowAndCopy(benchmark::State& State) { EnginePlay(State, true); }
void EngineShowOnly(benchmark::State& State) { EnginePlay(State, false); }
BENCHMARK(EngineShowAndCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(EngineShowOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void FFmpegToolShowAndCopy(benchmark::State& State) {
  const std::string out = gFolder + "bench.txt";
  int64_t frames = 0, plays = 0;
  double cpu = 0;
  for (auto _ : State) {
    if (Run({"ffmpeg", "-nostdin", "-y", "-threads", "1", "-benchmark", "-i", File(), "-map", "0:v", "-c", "copy",
             gFolder + "tool.mkv", "-map", "0:v", "-pix_fmt", "bgra", "-sws_flags", "bilinear", "-f", "null", "-"},
            out) != 0) {
      State.SkipWithError("ffmpeg failed");
      break;
    }
    double real = 0, used = 0;
    if (!benchproc::ReadFFmpegBenchmark(ReadText(out), real, used)) {
      State.SkipWithError("ffmpeg reported no rtime");
      break;
    }
    State.SetIterationTime(real);
    cpu += used;
    ++plays;
    frames += kFrames;
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  State.counters["cpu_s_per_play"] = plays > 0 ? cpu / static_cast<double>(plays) : 0;
}
BENCHMARK(FFmpegToolShowAndCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace
BENCHMARK_MAIN();
