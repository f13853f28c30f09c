// The frame path at 1920 x 1080: frame copies, quarter and half turns, brightness/contrast and a
// YUV conversion, each beside a plain memcpy of the frame's bytes (8 294 400).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUYUVToRGB.h"

namespace {

// Widening W to size_t first makes the whole product size_t: 1920 * 1080 * 4 = 8294400.
constexpr int W = 1920, H = 1080;
constexpr size_t kFrameBytes = size_t(W) * H * 4;

void Noise(TZNXCustomBitmap& b) {
  // The fixed seed gives the same pixels on each run, so timings of different runs compare like
  // with like.
  std::mt19937 rng(7);
  for (uint32_t& p : b.Data) p = rng();
}

void BM_Memcpy(benchmark::State& state) {
  // Filling both buffers touches their pages before the timed loop, which therefore doesn't pay
  // for first-touch page faults.
  std::vector<uint8_t> a(kFrameBytes, 1), b(kFrameBytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kFrameBytes);
    // Letting the pointer escape and then clobbering memory makes the copied bytes count as
    // observed; without the pair the compiler could drop the copy.
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_Memcpy);

void BM_FrameCopy(benchmark::State& state) {
  TZNXBitmap src(W, H), dst(W, H);
  Noise(src);
  for (auto _ : state) {
    dst.AssignZNXBitmap(&src);
    benchmark::DoNotOptimize(dst.Data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameCopy);

// A scaled copy into a quarter of the frame (the two-tap mean, XStep 2).
void BM_FrameCopyScaledHalf(benchmark::State& state) {
  TZNXBitmap src(W, H), dst(W / 2, H / 2);
  Noise(src);
  for (auto _ : state) {
    // The target is 960 x 540.
    dst.StretchDraw(dst.ClientRect(), &src);
    benchmark::DoNotOptimize(dst.Data.data());
    benchmark::ClobberMemory();
  }
  // Counts the source frame's bytes, not the 2073600 bytes of the smaller target, so the rate
  // stays comparable with the memcpy.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameCopyScaledHalf);

void BM_Rotate90(benchmark::State& state) {
  TZNXBitmap b(W, H);
  Noise(b);
  for (auto _ : state) {
    // The bitmap is not reset between passes, so each turn starts from what the previous one left.
    Rotate90A(&b);
    // The pointer is fetched again after each turn, so it is right even if the turn replaced the
    // buffer.
    benchmark::DoNotOptimize(b.Data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_Rotate90);

void BM_Rotate180(benchmark::State& state) {
  TZNXBitmap b(W, H);
  Noise(b);
  for (auto _ : state) {
    Rotate180A(&b);
    benchmark::DoNotOptimize(b.Data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_Rotate180);

void BM_BrightnessContrast(benchmark::State& state) {
  TZNXBitmap b(W, H);
  Noise(b);
  bool up = false;
  for (auto _ : state) {
    // Two calls in a row never get the same settings: the first pass uses 110 and 120, the second
    // 150 and 140, and so on.
    BrightnessContrast(&b, up ? 150 : 110, up ? 140 : 120);
    up = !up;
    benchmark::DoNotOptimize(b.Data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_BrightnessContrast);

void BM_I420ToRGB(benchmark::State& state) {
  // I420 takes 12 bits per pixel: 2073600 luma bytes plus two chroma planes of 518400 each,
  // 3110400 in all.
  std::vector<uint8_t> src(size_t(W) * H * 3 / 2);
  std::mt19937 rng(9);
  for (uint8_t& v : src) v = uint8_t(rng());
  TZNXBitmap dst(W, H);
  for (auto _ : state) {
    // W * H - 1 = 2073599 is the index of the last pixel in dst.
    I420ToRGB(src.data(), src.size(), dst.Data.data(), W * H - 1, W, H);
    benchmark::DoNotOptimize(dst.Data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_I420ToRGB);

void BM_YUY2ToRGB(benchmark::State& state) {
  // YUY2 takes two bytes per pixel, as each horizontal pair shares its chroma: 4147200 bytes.
  std::vector<uint8_t> src(size_t(W) * H * 2);
  std::mt19937 rng(9);
  for (uint8_t& v : src) v = uint8_t(rng());
  TZNXBitmap dst(W, H);
  for (auto _ : state) {
    YUY2ToRGB(src.data(), src.size(), dst.Data.data(), W * H - 1, W, H);
    benchmark::DoNotOptimize(dst.Data.data());
    benchmark::ClobberMemory();
  }
  // The rate is based on the 32-bit output frame, not on the smaller YUV input.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_YUY2ToRGB);

}  // namespace

// Expands to main(), so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
