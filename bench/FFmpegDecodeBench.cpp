// Decoding a 1080p H.264 file into BGRA pictures: the FFmpeg engine object (unpaced, every picture
// handed to OnNewImage) beside the ffmpeg tool doing the same work
// (ffmpeg -threads N -benchmark -i FILE -pix_fmt bgra -sws_flags bilinear -f null -), at 1 and at
// 4 decoder threads (the engine's CountThreads). Both convert with the same scaler flags; before
// the timing, the engine's pictures are checked against the tool's (the Adler-32 of each BGRA
// picture, as "-f framecrc" gives it). The tool's time is the "rtime" it reports with -benchmark,
// its decoding and conversion without its start. The file is made with the ffmpeg tool when the
// program starts.
//
// Counters: fps, and cpu_s_per_play (user + system seconds of one play: the engine's process
// around its play, the tool's own utime + stime as -benchmark reports them), which a loaded
// machine disturbs less than the times.
//
// Run: bench/FFmpegDecodeBench [--benchmark_repetitions=N]

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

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

// Adler-32 of the bytes as FFmpeg's framecrc muxer counts it.
uint32_t Adler32(const uint8_t* Data, size_t Size) {
  uint32_t a = 0, b = 0;  // "-f framecrc" starts from 0
  while (Size > 0) {
    const size_t n = std::min<size_t>(Size, 5552);
    for (size_t i = 0; i < n; ++i) {
      a += Data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    Data += n;
    Size -= n;
  }
  return (b << 16) | a;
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

// One play of the file by the engine with Threads decoder threads; Check hashes every picture.
int PlayEngine(int Threads, std::vector<uint32_t>* Check) {
  vcl::TObject owner;
  TZNXFFMPEG engine(&owner, false);
  engine.NoDelay = true;  // a "file:" URL is no existing file: no pacing
  engine.UseFFMpegProperty = true;
  engine.CountThreads = Threads;
  std::atomic<int> count{0};
  engine.OnNewImage = [&](vcl::TObject*, TZNXBitmap* Img, double) {
    benchmark::DoNotOptimize(Img->Bytes()[0]);
    if (Check) Check->push_back(Adler32(Img->Bytes(), size_t(Img->GetWidth()) * Img->GetHeight() * 4));
    ++count;
    return true;
  };
  engine.PlayVideo("file:" + File());
  return count.load();
}

std::vector<std::string> ToolArgs(int Threads, const std::string& Format) {
  return {"ffmpeg", "-nostdin", "-threads", std::to_string(Threads), "-benchmark", "-i", File(), "-pix_fmt", "bgra",
          "-sws_flags", "bilinear", "-f", Format, "-"};
}

// Do the engine's pictures equal the tool's?
bool SamePictures(int Threads) {
  std::vector<uint32_t> engine;
  PlayEngine(Threads, &engine);
  const std::string out = gFolder + "framecrc.txt";
  Run(ToolArgs(Threads, "framecrc"), out);
  std::vector<uint32_t> tool;
  const std::string text = ReadText(out);
  for (size_t at = 0; (at = text.find(", 0x", at)) != std::string::npos; at += 4)
    tool.push_back(static_cast<uint32_t>(std::strtoul(text.c_str() + at + 4, nullptr, 16)));
  return !engine.empty() && engine == tool;
}

void EngineDecodeToBGRA(benchmark::State& State) {
  if (!IsSupportedFFmpeg()) {
    State.SkipWithError("FFmpeg is not available");
    return;
  }
  const int threads = static_cast<int>(State.range(0));
  if (!SamePictures(threads)) State.SkipWithError("the pictures differ from the ffmpeg tool's");
  int64_t frames = 0, plays = 0;
  double cpu = 0;
  for (auto _ : State) {
    const double before = CpuSeconds();
    const int count = PlayEngine(threads, nullptr);
    cpu += CpuSeconds() - before;
    ++plays;
    if (count != kFrames) State.SkipWithError("not every picture was delivered");
    frames += count;
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  State.counters["cpu_s_per_play"] = plays > 0 ? cpu / static_cast<double>(plays) : 0;
}
BENCHMARK(EngineDecodeToBGRA)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The tool's own figure: the "rtime" of -benchmark, set as the iteration's time.
void FFmpegToolDecodeToBGRA(benchmark::State& State) {
  const int threads = static_cast<int>(State.range(0));
  const std::string out = gFolder + "bench.txt";
  int64_t frames = 0, plays = 0;
  double cpu = 0;
  for (auto _ : State) {
    if (Run(ToolArgs(threads, "null"), out) != 0) State.SkipWithError("ffmpeg failed");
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
BENCHMARK(FFmpegToolDecodeToBGRA)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
