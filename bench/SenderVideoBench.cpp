// The sender's video path, frames per second: the change path (motion detection, regions coded
// one by one, the CRC, the mirror of the receiver's picture) at 640 x 480 and 1280 x 720, and JPEG
// full frames at 1280 x 720 through the whole sender (block, queue, push thread on loopback TCP)
// and through the image wrapper alone. Each frame is a gradient with a square that moves 8 pixels
// per frame, as a camera's picture with one moving object.
//
// The reference tools, on the same 720p frame (ZN_BENCH_WRITE_FRAME=prefix writes prefix.ppm and
// prefix.bgra once):
//   tjbench prefix.ppm 90 -benchtime 5 -warmup 1        (libjpeg-turbo's own compressor, 4:2:0)
//   ffmpeg -f rawvideo -pix_fmt bgra -s 1280x720 -stream_loop 199 -i prefix.bgra -threads 1
//          -c:v mjpeg -q:v 3 -f null -                  (single-thread Motion-JPEG encoder)
//
// Run: bench/SenderVideoBench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/ZNUSocket.h"
#include "network/ZNUSender.h"
#include "platform/winsock/Winsock.h"

namespace {

void Paint(TZNXBitmap& B, int32_t W, int32_t H, int32_t Step) {
  B.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y) {
    uint32_t* row = B.ScanLine(y);
    for (int32_t x = 0; x < W; ++x)
      row[x] = 0xFF000000u | static_cast<uint32_t>(x * 255 / W) << 16 | static_cast<uint32_t>(y * 255 / H) << 8 | 0x60;
  }
  const int32_t side = H / 6;
  const int32_t sx = (Step * 8) % (W - side);
  for (int32_t y = H / 3; y < H / 3 + side; ++y)
    for (int32_t x = sx; x < sx + side; ++x) B.ScanLine(y)[x] = 0xFF20D040u;
}

void WriteFrameOnce() {
  const char* prefix = std::getenv("ZN_BENCH_WRITE_FRAME");
  if (prefix == nullptr) return;
  TZNXBitmap f;
  Paint(f, 1280, 720, 0);
  if (FILE* ppm = std::fopen((std::string(prefix) + ".ppm").c_str(), "wb")) {
    std::fprintf(ppm, "P6\n1280 720\n255\n");
    for (int32_t i = 0; i < 1280 * 720; ++i) {
      const uint8_t* p = f.Bytes() + i * 4;
      const uint8_t rgb[3] = {p[2], p[1], p[0]};
      std::fwrite(rgb, 1, 3, ppm);
    }
    std::fclose(ppm);
  }
  if (FILE* raw = std::fopen((std::string(prefix) + ".bgra").c_str(), "wb")) {
    std::fwrite(f.Bytes(), 1, static_cast<size_t>(f.GetSize()), raw);
    std::fclose(raw);
  }
}

// A loopback TCP receiver that reads and drops everything.
class TSink {
 public:
  TSink() {
    FListen = ZNXSocket(winsock::AF_INET, winsock::SOCK_STREAM, 0);
    winsock::sockaddr_in a{};
    ZNXInitSockAddrIn(winsock::AF_INET, 0, winsock::inet_addr("127.0.0.1"), a);
    ZNXBind(FListen, a, sizeof a);
    ZNXListen(FListen, 4);
    int len = sizeof a;
    winsock::getsockname(static_cast<winsock::SOCKET>(FListen), reinterpret_cast<winsock::sockaddr*>(&a), &len);
    Port = winsock::ntohs(a.sin_port);
    FThread = std::thread([this] {
      int32_t c = ZNXAccept(FListen, nullptr, nullptr);
      static char buf[1 << 16];
      while (c > 0 && ZNXRecv(c, buf, sizeof buf, 0) > 0) {
      }
      ZNXRemoveSocket(c);
    });
  }
  ~TSink() {
    winsock::shutdown(static_cast<winsock::SOCKET>(FListen), winsock::SD_BOTH);
    FThread.join();
    ZNXRemoveSocket(FListen);
  }
  uint16_t Port = 0;

 private:
  int32_t FListen = -1;
  std::thread FThread;
};

void RunSender(benchmark::State& State, TZNEncodingType Encoding, int32_t W, int32_t H) {
  WriteFrameOnce();
  TSink sink;
  TZNCamSender sender(nullptr);
  sender.SetProtocol(znpTCP);
  sender.SetBufferSize(65536);
  sender.ReceiverHost = "127.0.0.1";
  sender.ReceiverPort = sink.Port;
  sender.SetEncoding(Encoding);
  sender.CompressionQuality = 90;
  sender.SetActive(true);
  TZNImageWrapper w;
  TZNXBitmap frames[8];
  for (int i = 0; i < 8; ++i) Paint(frames[i], W, H, i);
  int step = 0;
  for (auto _ : State) {
    TZNXBitmap* b = w.GetBitmap();
    b->SetSize(W, H);
    std::memcpy(b->Bytes(), frames[step++ % 8].Bytes(), static_cast<size_t>(b->GetSize()));
    sender.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
  }
  State.SetItemsProcessed(State.iterations());
  State.counters["fps"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  sender.SetActive(false);
}

void BM_ChangePathJpeg(benchmark::State& State) {
  RunSender(State, znetJPEGChange, static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)));
}
BENCHMARK(BM_ChangePathJpeg)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangePathBmp(benchmark::State& State) {
  RunSender(State, znetBMPChange, static_cast<int32_t>(State.range(0)), static_cast<int32_t>(State.range(1)));
}
BENCHMARK(BM_ChangePathBmp)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SenderJpegFullFrame720p(benchmark::State& State) { RunSender(State, znetJPEG, 1280, 720); }
BENCHMARK(BM_SenderJpegFullFrame720p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The coder alone: one 720p frame into JPEG at quality 90.
void BM_WrapperJpeg720p(benchmark::State& State) {
  TZNImageWrapper w;
  Paint(*w.GetBitmap(), 1280, 720, 0);
  vcl::TMemoryStream out;
  for (auto _ : State) {
    out.SetSize(0);
    w.SaveToStream(&out, nullptr, 90);
    benchmark::DoNotOptimize(out.Memory());
  }
  State.counters["fps"] = benchmark::Counter(static_cast<double>(State.iterations()), benchmark::Counter::kIsRate);
  State.counters["bytes"] = static_cast<double>(out.GetSize());
}
BENCHMARK(BM_WrapperJpeg720p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
