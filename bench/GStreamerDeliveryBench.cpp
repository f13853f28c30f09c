// Frames per second the GStreamer engine delivers as 32-bit frame buffers (OnNewImage), from a
// test source decoded as fast as it goes. Compare with what gst-launch-1.0 does on the same
// source:
//   gst-launch-1.0 videotestsrc num-buffers=N pattern=smpte ! video/x-raw,format=I420,width=640,height=480
//     ! jpegenc ! jpegdec ! videoconvert ! video/x-raw,format=BGRA ! fakesink sync=false
// (time it; N / seconds is its frame rate).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engines/ZNUGSTObject.h"
#include "package/ZentrioXE4.h"
#include "platform/vcl/System.h"

namespace {

void BM_GStreamerDelivery(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  if (!IsSupportedGStreamer()) {
    state.SkipWithError("GStreamer is not available");
    return;
  }
  for (auto _ : state) {
    TZNXGstreamer engine(true, nullptr);
    engine.FLaunchString = "videotestsrc num-buffers=" + std::to_string(frames) +
                           " pattern=smpte ! video/x-raw,format=I420,width=640,height=480 ! jpegenc ! jpegdec";
    std::atomic<int> delivered{0};
    std::atomic<bool> ended{false};
    engine.FOnNewImageData = [](vcl::TObject*, const void*, int32_t, int32_t, int32_t, int32_t) {};
    engine.FOnNewImage = [&](vcl::TObject*, TZNXBitmap*) { ++delivered; };
    engine.FOnChangeState = [&](vcl::TObject*, TZNGState S) {
      if (S == zngsStopping || S == zngsError) ended = true;
    };
    StartThread(&engine);
    const auto start = std::chrono::steady_clock::now();
    engine.PlayVideoStream();
    while (!ended.load()) vcl::CheckSynchronize(10);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["fps"] = delivered.load() / seconds;
    engine.StopAndWaitFor(true);
  }
}
BENCHMARK(BM_GStreamerDelivery)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  zentrio::LibraryLoad();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
