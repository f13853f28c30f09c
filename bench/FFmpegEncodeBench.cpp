// CPU seconds per frame of the recorder's encoder tick (BGRA to YUV 4:2:0, H.264 by libx264, MP4)
// against the ffmpeg tool encoding the identical BGRA frames from a raw file with the same
// settings (800 kbit/s, group of 12, 25 frames per second). CPU time counts every thread (the
// encoder's own included): this process's for the tick, the child's for the tool.
//
// Run by hand: build/normal/bench/FFmpegEncodeBench

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kFrames = 250;

double CpuSeconds(int Who) {
  rusage r{};
  getrusage(Who, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A moving picture: bars that slide one pixel per frame over a gradient.
void Paint(TZNXBitmap& Bmp, int K) {
  for (int y = 0; y < kHeight; ++y) {
    uint32_t* row = Bmp.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = static_cast<uint32_t>(((x + K) / 40 % 2) * 128 + y * 127 / kHeight);
      row[x] = 0xFF000000u | v << 16 | ((v + K) & 0xFF) << 8 | (255 - v);
    }
  }
}

void BM_EncoderTickAgainstTheFFmpegTool(benchmark::State& State) {
  if (!IsSupportedFFmpeg()) {
    State.SkipWithError("FFmpeg is not installed");
    return;
  }
  const std::string dir = win::CreatePrivateTempFolder("zn_encbench_");
  std::vector<std::unique_ptr<TZNXBitmap>> frames;
  for (int k = 0; k < kFrames; ++k) {
    frames.push_back(std::make_unique<TZNXBitmap>(kWidth, kHeight));
    Paint(*frames.back(), k);
  }
  {
    FILE* raw = std::fopen((dir + "in.bgra").c_str(), "wb");
    for (const auto& f : frames) std::fwrite(f->Bytes(), 1, static_cast<size_t>(f->GetSize()), raw);
    std::fclose(raw);
  }
  double ours = 0, tool = 0;
  for (auto _ : State) {
    TZNXFFMPEG engine(nullptr, true);
    engine.UseAudio = false;
    engine.OutVideoWidth = kWidth;
    engine.OutVideoHeight = kHeight;
    engine.VideoCodecName = "libx264";
    int k = 0;
    engine.OnNextVideoFrame = [&](void* Frame) { engine.SetFrameImg(Frame, frames[static_cast<size_t>(k)].get()); };
    const double before = CpuSeconds(RUSAGE_SELF);
    if (!engine.VideoEncodeFile(dir + "ours.mp4")) {
      State.SkipWithError("the output did not open");
      return;
    }
    for (k = 0; k < kFrames; ++k) engine.EncodeVideoFrameAndAudio();
    engine.VideoEncodeDeinit();
    ours = (CpuSeconds(RUSAGE_SELF) - before) / kFrames;

    const double childBefore = CpuSeconds(RUSAGE_CHILDREN);
    const std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) +
                                "x" + std::to_string(kHeight) + " -r 25 -i " + dir + "in.bgra -c:v libx264 -b:v 800k " +
                                "-g 12 -pix_fmt yuv420p " + dir + "tool.mp4";
    if (std::system(command.c_str()) != 0) {
      State.SkipWithError("the ffmpeg tool failed");
      return;
    }
    tool = (CpuSeconds(RUSAGE_CHILDREN) - childBefore) / kFrames;
  }
  State.counters["tick_cpu_ms_per_frame"] = ours * 1000;
  State.counters["ffmpeg_cpu_ms_per_frame"] = tool * 1000;
  State.counters["ratio"] = tool > 0 ? ours / tool : 0;
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EncoderTickAgainstTheFFmpegTool)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
