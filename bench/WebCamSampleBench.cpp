// The web camera's sample step at 1280 x 720: one captured sample (YUY2, NV12 or Motion-JPEG)
// converted by the capture worker into the 32-bit frame that goes to the camera (connected media
// type, bitmap header, conversion, hand-over; the callback's 1 ms pause after each sample is not
// part of it), beside swscale's conversion of the same bytes into BGRA (single thread, bilinear,
// SIMD as the library picks it), which is what a user would run on them instead.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/ZNUCustomBase.h"
#include "devices/ZNUWinWebCamera.h"
#include "platform/dshow/Capture.h"

namespace {

constexpr int W = 1280, H = 720;

// The owner the worker hands frames to: it counts them.
class TSink : public vcl::TObject, public IZNFrameClockOwner {
 public:
  void CallBeginVideoStream() override {}
  void CallDoneVideoStream(int32_t) override {}
  void CallClearLastFrame() override {}
  void CamDrawImage(TZNXBitmap* Image, double) override { benchmark::DoNotOptimize(Image->ScanLine(0)); }
};

// A sample on the stack, as the streaming thread hands it over.
class TSample final : public dshow::IMediaSample {
 public:
  explicit TSample(std::vector<uint8_t>& Bytes) : FBytes(Bytes) {}
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetPointer(uint8_t*& Buffer) override { return Buffer = FBytes.data(), dshow::S_OK; }
  int32_t GetSize() override { return static_cast<int32_t>(FBytes.size()); }
  int32_t GetActualDataLength() override { return static_cast<int32_t>(FBytes.size()); }
  HRESULT GetTime(int64_t& Start, int64_t& Stop) override { return Start = Stop = 0, dshow::S_OK; }

 private:
  std::vector<uint8_t>& FBytes;
};

std::vector<uint8_t> Picture(const dshow::TGUID& Sub) {
  if (Sub == dshow::MEDIASUBTYPE_MJPG) {
    const std::string path = (std::filesystem::temp_directory_path() / "znwebcambench.jpg").string();
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 -q:v 3 -f mjpeg '" +
                            path + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    return b;
  }
  dshow::TCaptureFormat fmt;
  fmt.SubType = Sub;
  fmt.Width = W;
  fmt.Height = H;
  std::vector<uint8_t> b(dshow::FrameBytes(fmt));
  std::mt19937 rng(3);
  for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
  return b;
}

void BM_WebCamSample(benchmark::State& state, dshow::TGUID Sub) {
  std::vector<uint8_t> bytes = Picture(Sub);
  if (bytes.empty()) return state.SkipWithError("ffmpeg is needed to make the Motion-JPEG picture");
  dshow::virt::ClearDevices();
  dshow::virt::TVirtualDevice d;
  d.FriendlyName = "Bench camera";
  d.DevicePath = "virtual:bench";
  dshow::TCaptureFormat f;
  f.SubType = Sub;
  f.Width = W;
  f.Height = H;
  f.BitCount = dshow::SubTypeBitCount(Sub);
  d.Formats = {f};
  dshow::virt::AddDevice(d);
  TSink sink;
  auto cam = std::make_unique<TZNWebCam>(&sink);
  cam->CreateVideoDeviceList();
  cam->SetVideoDevice(0);
  TSample sample(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(cam->ProcessWebCamSample(&sample));
  state.SetItemsProcessed(int64_t(state.iterations()));
  cam->DestroyVideoDevice();
  cam.reset();
  dshow::virt::ClearDevices();
}
BENCHMARK_CAPTURE(BM_WebCamSample, YUY2, dshow::MEDIASUBTYPE_YUY2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WebCamSample, NV12, dshow::MEDIASUBTYPE_NV12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WebCamSample, MJPG, dshow::MEDIASUBTYPE_MJPG)->Unit(benchmark::kMillisecond);

// swscale, loaded at run time: the same bytes into BGRA.
struct TSws {
  void* (*getContext)(int, int, int, int, int, int, int, void*, void*, const double*);
  int (*scale)(void*, const uint8_t* const[], const int[], int, int, uint8_t* const[], const int[]);
  void (*freeContext)(void*);
  bool Load() {
    void* lib = dlopen("libswscale.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    getContext = reinterpret_cast<decltype(getContext)>(dlsym(lib, "sws_getContext"));
    scale = reinterpret_cast<decltype(scale)>(dlsym(lib, "sws_scale"));
    freeContext = reinterpret_cast<decltype(freeContext)>(dlsym(lib, "sws_freeContext"));
    return getContext != nullptr && scale != nullptr && freeContext != nullptr;
  }
};

// Pixel format numbers of libavutil 57: yuyv422 1, nv12 23, bgra 28. SWS_BILINEAR 2.
void BM_Swscale(benchmark::State& state, dshow::TGUID Sub) {
  TSws sws;
  if (!sws.Load()) return state.SkipWithError("libswscale.so.6 is not installed");
  std::vector<uint8_t> bytes = Picture(Sub);
  const bool nv12 = Sub == dshow::MEDIASUBTYPE_NV12;
  void* ctx = sws.getContext(W, H, nv12 ? 23 : 1, W, H, 28, 2, nullptr, nullptr, nullptr);
  std::vector<uint8_t> out(size_t(W) * H * 4);
  const uint8_t* src[4] = {bytes.data(), nv12 ? bytes.data() + W * H : nullptr, nullptr, nullptr};
  const int srcStride[4] = {nv12 ? W : 2 * W, nv12 ? W : 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {4 * W, 0, 0, 0};
  for (auto _ : state) benchmark::DoNotOptimize(sws.scale(ctx, src, srcStride, 0, H, dst, dstStride));
  state.SetItemsProcessed(int64_t(state.iterations()));
  sws.freeContext(ctx);
}
BENCHMARK_CAPTURE(BM_Swscale, YUY2, dshow::MEDIASUBTYPE_YUY2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Swscale, NV12, dshow::MEDIASUBTYPE_NV12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
