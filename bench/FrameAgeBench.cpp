// Frame age on live cameras: the time from a frame's last byte leaving the server (noted by a
// relay on loopback) to a consumer having it decoded, for
//   - ffmpeg's Motion-JPEG over HTTP (-f mpjpeg -listen 1) of its test picture with a numbered
//     strip, 25 fps, read by the camera's FFmpeg road (the engine object) and by its own HTTP
//     reader, the frame known by its strip;
//   - GStreamer's RTSP server (tests/peers/gst_rtsp_server.py, H.264 over RTP in the RTSP
//     session's TCP connection), 25 fps, read by the camera's FFmpeg road, the picture known by
//     its count (the relay notes the RTP packet that ends each picture);
// at 640 x 480 and at 1920 x 1080, each beside OpenCV's VideoCapture (python3-opencv, its FFmpeg
// back end) on the same kind of stream: the program a user would write instead
// (bench/opencv_frame_age.py). The camera's consumer is a view of a real pipeline.
//
// Counters, over kSeconds of stream with the first 2 s left out:
//   age_med_ms, age_p90_ms  median and 90th percentile of the frame age
//   frames                  frames matched
//   frames_sent             frames the server wrote in the same time
//
// Run: bench/FrameAgeBench [--benchmark_filter=...]
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StreamBenchSupport.h"

#ifndef ZENTRIO_BENCH_SOURCE_DIR
#define ZENTRIO_BENCH_SOURCE_DIR "bench"
#endif

namespace {

using namespace streambench;

constexpr int kSeconds = 12;
constexpr auto kWarmUp = std::chrono::seconds(2);

enum TSource { srcMjpeg, srcRtsp };
enum TReader { rdFFmpeg, rdOwnHttp, rdOpenCV };


// A source of one kind and size, served afresh for one reader.
class TServer {
 public:
  TServer(TSource Source, int Width, int Height) : FSource(Source) {
    if (Source == srcMjpeg) {
      const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
      FPort = inet_test::FreePort();
      FMjpeg = std::make_unique<inet_test::TProcess>(
          MjpegServerArgs(ffmpeg, Width, Height, "http://127.0.0.1:" + std::to_string(FPort) + "/x.mjpg"));
      if (!inet_test::WaitUntil([&] { return inet_test::ListeningOn(FPort); }, 10000)) FPort = 0;
      FRelay = std::make_unique<TRelay>(FPort, FJpeg.Watcher());
    } else {
      FRtsp = std::make_unique<inet_test::TStdinPeer>(std::vector<std::string>{
          "/usr/bin/python3", std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/gst_rtsp_server.py", "--fps", "25",
          "--size", std::to_string(Width) + "x" + std::to_string(Height)});
      FPort = FRtsp->Port();
      FRelay = std::make_unique<TRelay>(FPort, FRtp.Watcher());
    }
  }
  bool Ready() const { return FPort != 0; }
  std::string Url() const {
    const std::string port = std::to_string(FRelay->Port());
    return FSource == srcMjpeg ? "http://127.0.0.1:" + port + "/x.mjpg" : "rtsp://127.0.0.1:" + port + "/stream";
  }
  std::vector<Clock::time_point> Ends() { return FSource == srcMjpeg ? FJpeg.Ends() : FRtp.Ends(); }

 private:
  TSource FSource;
  uint16_t FPort = 0;
  std::unique_ptr<inet_test::TProcess> FMjpeg;
  std::unique_ptr<inet_test::TStdinPeer> FRtsp;
  TJpegFrames FJpeg;
  TRtpFrames FRtp;
  std::unique_ptr<TRelay> FRelay;
};

// The age of each frame that both the relay and the reader saw, from Start + kWarmUp on. Frames
// are known by their strip (Motion-JPEG; numbers repeat after 4096) or their count.
std::vector<double> Ages(const std::vector<Clock::time_point>& Ends, const std::map<int, Clock::time_point>& ByStrip,
                         const std::vector<Clock::time_point>& ByCount, bool Strip, Clock::time_point Start) {
  std::vector<double> ages;
  for (size_t k = 0; k < Ends.size(); ++k) {
    if (Ends[k] < Start + kWarmUp) continue;
    Clock::time_point got;
    if (Strip) {
      const auto it = ByStrip.find(static_cast<int>(k % 4096));
      if (it == ByStrip.end()) continue;
      got = it->second;
    } else {
      if (k >= ByCount.size()) break;
      got = ByCount[k];
    }
    ages.push_back(Ms(got - Ends[k]));
  }
  return ages;
}

void Report(benchmark::State& State, const std::vector<double>& Ages, const std::vector<Clock::time_point>& Ends,
            Clock::time_point Start) {
  State.counters["frames_sent"] = static_cast<double>(
      std::count_if(Ends.begin(), Ends.end(), [&](Clock::time_point T) { return T >= Start + kWarmUp; }));
  State.counters["age_med_ms"] = Percentile(Ages, 0.5);
  State.counters["age_p90_ms"] = Percentile(Ages, 0.9);
  State.counters["frames"] = static_cast<double>(Ages.size());
  if (Ages.size() < 100) State.SkipWithError("too few frames matched");
}

void RunCamera(benchmark::State& State, TSource Source, TReader Reader, int Width, int Height) {
  for (auto _ : State) {
    TServer server(Source, Width, Height);
    if (!server.Ready()) {
      State.SkipWithError("the server did not start");
      return;
    }
    auto camera = std::make_unique<TBenchCamera>();
    TBenchView view;
    camera->Views.Add(&view);
    camera->FFMpeg.SetUseFFMpeg(Reader == rdFFmpeg);
    camera->FFMpeg.SetRTSPTransport(TZNProtocolsEx{znpeTCP});
    camera->VideoFormat = Source == srcMjpeg ? znvfMJPEG : znvfH264;
    camera->Pipeline->Decode->SetFramePerSec(25);
    camera->Pipeline->Run();
    TStreamThread thread;
    const auto start = Clock::now();
    if (Source == srcMjpeg)
      thread.Start(new TZNCamHTTPGetThread(camera.get(), "", server.Url(), 0, "", "", nullptr, 25, false));
    else
      thread.Start(new TZNCamRTSPGetThread(camera.get(), "", server.Url(), 0, "", "", nullptr, 25));
    thread.RunFor(kSeconds);
    camera->Views.Remove(&view);
    camera.reset();
    const std::vector<Clock::time_point> ends = server.Ends();
    Report(State, Ages(ends, view.Seen(), view.Arrivals(), Source == srcMjpeg, start), ends, start);
  }
}

void RunOpenCV(benchmark::State& State, TSource Source, int Width, int Height) {
  for (auto _ : State) {
    TServer server(Source, Width, Height);
    if (!server.Ready()) {
      State.SkipWithError("the server did not start");
      return;
    }
    std::vector<std::string> args = {"/usr/bin/python3", std::string(ZENTRIO_BENCH_SOURCE_DIR) + "/opencv_frame_age.py",
                                     server.Url(), std::to_string(kSeconds)};
    if (Source == srcMjpeg) args.push_back("--strip");
    const auto start = Clock::now();
    inet_test::TProcess reader(args);
    std::map<int, Clock::time_point> byStrip;
    std::vector<Clock::time_point> byCount;
    for (std::string l = reader.ReadLine(kSeconds * 1000 + 20000); !l.empty();
         l = reader.ReadLine(kSeconds * 1000 + 20000)) {
      if (l == "FAILED") break;
      if (l.rfind("FRAME ", 0) != 0) continue;
      std::istringstream in(l.substr(6));
      int n = 0;
      double t = 0;
      in >> n >> t;
      const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t))};
      byStrip.emplace(n, at);
      byCount.push_back(at);
    }
    const std::vector<Clock::time_point> ends = server.Ends();
    Report(State, Ages(ends, byStrip, byCount, Source == srcMjpeg, start), ends, start);
  }
}

void BM_MjpegFFmpegRoad(benchmark::State& S) { RunCamera(S, srcMjpeg, rdFFmpeg, int(S.range(0)), int(S.range(1))); }
void BM_MjpegOwnReader(benchmark::State& S) { RunCamera(S, srcMjpeg, rdOwnHttp, int(S.range(0)), int(S.range(1))); }
void BM_MjpegOpenCV(benchmark::State& S) { RunOpenCV(S, srcMjpeg, int(S.range(0)), int(S.range(1))); }
void BM_RtspFFmpegRoad(benchmark::State& S) { RunCamera(S, srcRtsp, rdFFmpeg, int(S.range(0)), int(S.range(1))); }
void BM_RtspOpenCV(benchmark::State& S) { RunOpenCV(S, srcRtsp, int(S.range(0)), int(S.range(1))); }

#define FRAME_AGE(f) \
  BENCHMARK(f)->Args({640, 480})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime()
FRAME_AGE(BM_MjpegFFmpegRoad);
FRAME_AGE(BM_MjpegOwnReader);
FRAME_AGE(BM_MjpegOpenCV);
FRAME_AGE(BM_RtspFFmpegRoad);
FRAME_AGE(BM_RtspOpenCV);

}  // namespace

BENCHMARK_MAIN();
