// Motion detection on 640 × 480 and 1920 × 1080 frames: a textured background with a little sensor
// noise (below the threshold) and a square that moves from frame to frame, in both processing modes,
// with and without a test image. Each iteration detects one frame against the previous one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/ZNUFuncImg.h"

namespace {

// All frames share one size; pixel (x, y) sits at y * W + x as 0xAARRGGBB, with no row padding.
struct TClip {
  int32_t W, H;
  std::vector<std::vector<uint32_t>> Frames;
};

// Builds a clip once per size and keeps it, since the library may enter a benchmark several times
// while settling its iteration count. Clips are held by pointer, so a returned reference survives
// growth of the vector. The fixed seed makes repeated runs see the same frames.
const TClip& Clip(int32_t W, int32_t H) {
  static std::vector<std::unique_ptr<TClip>> clips;
  for (auto& c : clips)
    if (c->W == W && c->H == H) return *c;
  auto clip = std::make_unique<TClip>();
  clip->W = W;
  clip->H = H;
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> noise(-3, 3);
  const int side = H / 8;
  for (int f = 0; f < 8; ++f) {
    std::vector<uint32_t> px(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // The background is the same in each frame, so outside the square only noise differs. At
        // (16, 0): 60 + 80 + 48 % 17 = 154.
        const int base = 60 + ((x / 16 + y / 16) % 2) * 80 + (x * 3 + y) % 17;
        auto ch = [&](int v) { return static_cast<uint32_t>(std::clamp(v + noise(gen), 0, 255)); };
        px[static_cast<size_t>(y) * W + x] = 0xFF000000u | (ch(base) << 16) | (ch(base + 10) << 8) | ch(base + 20);
      }
    // At 640 x 480 the 60-pixel square steps by (16, 8), from (64, 48) to (176, 104). The writes
    // below have no bounds check, so the last position must still fit.
    const int sx = W / 10 + f * W / 40, sy = H / 10 + f * H / 60;
    for (int y = sy; y < sy + side; ++y)
      for (int x = sx; x < sx + side; ++x) px[static_cast<size_t>(y) * W + x] = 0xFF20E0F0u;
    clip->Frames.push_back(std::move(px));
  }
  clips.push_back(std::move(clip));
  return *clips.back();
}

void BM_DetectChanges(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const auto mode = static_cast<TZNChangedAreaProcessingMode>(state.range(2));
  const auto testMode = static_cast<TZNBoundsTestMode>(state.range(3));
  // Fetched before the loop, so building frames is not timed.
  const TClip& clip = Clip(w, h);
  TZNMotionDetector d;
  d.SetChangedAreaProcessingMode(mode);
  d.SetTestMode(testMode);
  std::unique_ptr<TZNMotionImage> mask;
  size_t i = 0;
  int64_t regions = 0;
  for (auto _ : state) {
    const auto& cur = clip.Frames[i % clip.Frames.size()];
    // Adding the size first keeps the unsigned index from wrapping at zero: (0 + 8 - 1) % 8 = 7.
    // There the square jumps back from its last place to its first.
    const auto& ref = clip.Frames[(i + clip.Frames.size() - 1) % clip.Frames.size()];
    regions += d.DetectChanges({cur.data(), w, h}, {ref.data(), w, h}, mask);
    benchmark::DoNotOptimize(mask);
    ++i;
  }
  state.counters["regions/frame"] = benchmark::Counter(static_cast<double>(regions) / static_cast<double>(i));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

constexpr int64_t kAuto = zncapmAuto, kOriginal = zncapmOriginalSize;

// The order of values must match the state.range indices above.
BENCHMARK(BM_DetectChanges)
    ->ArgNames({"w", "h", "auto", "test"})
    ->Args({640, 480, kAuto, znstmNone})
    ->Args({1920, 1080, kAuto, znstmNone})
    ->Args({640, 480, kOriginal, znstmNone})
    ->Args({1920, 1080, kOriginal, znstmNone})
    ->Args({640, 480, kAuto, znstmRectangles})
    ->Args({1920, 1080, kAuto, znstmRectangles})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
