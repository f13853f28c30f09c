// Frame age across the network: from the moment a source hands a frame to the sender to the
// moment the receiver's consumer (its image event, the receiver at VideoLatency 0) has it decoded,
// sender and receiver on loopback, JPEG at quality 90, 25 frames a second, at 640 x 480 and
// 1920 x 1080, over TCP and over UDP (UDP with a 1 ms pause between datagrams: the default 40 ms
// cannot carry 1080p at 25 fps). Beside it the tool a user would pick: ffmpeg coding the same raw
// frames to Motion-JPEG (-q:v 3, 4:2:0) and pushing them over TCP to a second ffmpeg that decodes
// them with its low-delay flags (both single-threaded: frame threads add a frame of delay each),
// the age taken when the decoded frame comes out of its pipe.
//
// Counters, over kSeconds of frames with the first second left out:
//   age_med_ms, age_p90_ms  median and 90th percentile of the frame age
//   frames                  frames the consumer got
//   frames_fed              frames the source handed over in the same time
//
// Run: bench/StreamFrameAgeBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "StreamBenchSupport.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "network/ZNUSenderThread.h"

namespace {

using namespace streambench;

constexpr int kSeconds = 8;
constexpr auto kWarmUp = std::chrono::seconds(1);
constexpr auto kPeriod = std::chrono::milliseconds(40);

// A camera-like picture (gradients and fine texture) carrying its number in the grey strip that
// IndexOf reads.
class TFrames {
 public:
  TFrames(int W, int H) {
    FBase.SetSize(W, H);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        FBase.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>(x * 255 / W) << 16 |
                               static_cast<uint32_t>(y * 255 / H) << 8 | static_cast<uint32_t>((x * 7 + y * 13) & 0x3F);
  }
  void Paint(TZNXBitmap& Out, int Index) {
    Out.Assign(&FBase);
    for (int d = 0; d < 6; ++d) {
      const uint32_t g = static_cast<uint32_t>(64 * ((Index >> (2 * d)) & 3) + 32);
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 16 * d; x < 16 * d + 16; ++x) Out.ScanLine(y)[x] = 0xFF000000u | g << 16 | g << 8 | g;
    }
  }

 private:
  TZNXBitmap FBase;
};

// Feed times by frame number and the ages the consumer saw.
struct TAges {
  std::mutex M;
  std::map<int, Clock::time_point> Fed;
  std::vector<double> Ages;
  Clock::time_point Start;
  int Frames = 0, FramesFed = 0;
  void Feed(int Index, Clock::time_point At) {
    std::lock_guard<std::mutex> l(M);
    Fed[Index] = At;
    if (At - Start >= kWarmUp) ++FramesFed;
  }
  void Got(int Index, Clock::time_point At) {
    std::lock_guard<std::mutex> l(M);
    auto f = Fed.find(Index);
    if (f == Fed.end() || f->second - Start < kWarmUp) return;
    Ages.push_back(Ms(At - f->second));
    ++Frames;
  }
  void Report(benchmark::State& State) {
    std::lock_guard<std::mutex> l(M);
    State.counters["age_med_ms"] = Percentile(Ages, 0.5);
    State.counters["age_p90_ms"] = Percentile(Ages, 0.9);
    State.counters["frames"] = Frames;
    State.counters["frames_fed"] = FramesFed;
  }
};

void Ours(benchmark::State& State, TZNProtocol Protocol, int W, int H) {
  for (auto _ : State) {
    TAges ages;
    TZNCamReceiver r(nullptr);
    r.SetBindAddress(winsock::inet_addr("127.0.0.1"));
    r.SetPort(0);
    r.SetProtocol(Protocol);
    r.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
    r.SetVideoLatency(0);
    r.SetOnGetImage([&](vcl::TObject*, TZNXBitmap* Image, int32_t, const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
      ages.Got(IndexOf(Image), Clock::now());
    });
    r.SetActive(true);
    vcl::ServiceMainThreadUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000);
    TZNCamSender s(nullptr);
    s.SetProtocol(Protocol);
    s.ReceiverHost = "127.0.0.1";
    s.ReceiverPort = r.GetBoundPort();
    s.SetEncoding(znetJPEG);
    s.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
    s.SetGUIDFrom("{01020304-0506-0708-090A-0B0C0D0E0F10}");
    s.SetActive(true);
    if (Protocol == znpUDP) s.GetSendStreamThreadByIndex(1, 0, true)->SetTimeMSecBetweenSend(1);
    TFrames frames(W, H);
    std::atomic<bool> done{false};
    ages.Start = Clock::now();
    std::thread source([&] {
      TZNImageWrapper w;
      auto next = Clock::now();
      for (int i = 0; !done.load(); ++i) {
        frames.Paint(*w.GetBitmap(), i % 4096);
        std::this_thread::sleep_until(next);
        next += kPeriod;
        const auto at = Clock::now();
        ages.Feed(i % 4096, at);
        s.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
      }
    });
    vcl::ServiceMainThreadUntil([&] { return Clock::now() - ages.Start >= std::chrono::seconds(kSeconds); },
                                kSeconds * 1000 + 1000);
    done = true;
    source.join();
    s.SetActive(false);
    r.SetActive(false);
    ages.Report(State);
  }
}

// A child with its standard input and output on pipes.
struct TChild {
  pid_t Pid = -1;
  int In = -1, Out = -1;
  explicit TChild(const std::vector<std::string>& Args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&Pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) Pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    In = in[1];
    Out = out[0];
  }
  ~TChild() {
    if (In >= 0) close(In);
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      int status = 0;
      waitpid(Pid, &status, 0);
    }
    if (Out >= 0) close(Out);
  }
};

void Ffmpeg(benchmark::State& State, int W, int H) {
  const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
  if (ffmpeg.empty()) {
    State.SkipWithError("ffmpeg is not installed");
    return;
  }
  for (auto _ : State) {
    TAges ages;
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(inet_test::FreePort());
    TChild sender({ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size,
                   "-framerate", "25", "-i", "-", "-threads", "1", "-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p", "-f", "mjpeg",
                   "-flush_packets", "1", url + "?listen=1"});
    // The receiver connects once the sender listens.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    TChild receiver({ffmpeg, "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                     "-probesize", "32", "-analyzeduration", "0", "-threads", "1", "-f", "mjpeg", "-i", url, "-f", "rawvideo",
                     "-pix_fmt", "bgra", "-"});
    TFrames frames(W, H);
    std::atomic<bool> done{false};
    ages.Start = Clock::now();
    std::thread reader([&] {
      TZNXBitmap out;
      out.SetSize(W, H);
      const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H) * 4;
      for (;;) {
        size_t got = 0;
        while (got < bytes) {
          const ssize_t n = read(receiver.Out, out.Bytes() + got, bytes - got);
          if (n <= 0) return;
          got += static_cast<size_t>(n);
        }
        ages.Got(IndexOf(&out), Clock::now());
      }
    });
    std::thread source([&] {
      TZNXBitmap f;
      auto next = Clock::now();
      const size_t bytes = static_cast<size_t>(W) * static_cast<size_t>(H) * 4;
      for (int i = 0; !done.load(); ++i) {
        frames.Paint(f, i % 4096);
        std::this_thread::sleep_until(next);
        next += kPeriod;
        ages.Feed(i % 4096, Clock::now());
        size_t put = 0;
        while (put < bytes) {
          const ssize_t n = write(sender.In, f.Bytes() + put, bytes - put);
          if (n <= 0) return;
          put += static_cast<size_t>(n);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    done = true;
    source.join();
    close(sender.In);
    sender.In = -1;
    kill(receiver.Pid, SIGTERM);
    reader.join();
    ages.Report(State);
  }
}

}  // namespace

BENCHMARK_CAPTURE(Ours, Tcp640x480, znpTCP, 640, 480)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, Udp640x480, znpUDP, 640, 480)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ffmpeg, Tcp640x480, 640, 480)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, Tcp1920x1080, znpTCP, 1920, 1080)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, Udp1920x1080, znpUDP, 1920, 1080)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ffmpeg, Tcp1920x1080, 1920, 1080)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
