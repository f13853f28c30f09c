// The camera's own Motion-JPEG path end to end: ffmpeg serves a 25 fps Motion-JPEG stream of its
// test picture over HTTP (-f mpjpeg -listen 1) at 640 x 480 and at 1920 x 1080; the HTTP stream
// thread reads it through a relay of this program into a camera pipeline whose view records every
// frame it gets. A small square in the top-left corner of each picture carries the frame's number
// in the grey levels of four squares, so every frame that reaches the view is known.
//
// Counters, over 20 s of stream:
//   sent            frames whose end marker passed the relay
//   delivered_pct   frames that reached the view, of those sent
//   delivered_fps   frames that reached the view per second, from the first frame sent
//   latency_med_ms  median time from a frame's last byte passing the relay to the view's call
//   latency_p90_ms  the 90th percentile of the same
//   decode_ms       median time to decode one of the stream's frames into a frame buffer
//   interval_ms     the frame interval (40)
//   ffmpeg_null_fps frames per second that "ffmpeg -i URL -f null -" decodes of the same source
// The target is delivered_pct >= 98 and latency_med_ms < interval_ms + decode_ms.
//
// A keep-alive snapshot camera against curl: see BM_SnapshotCamera640x480 below.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCamThreads.h"
#include "camera/ZNUThreads.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaSource.h"
#include "platform/vcl/Thread.h"
#ifndef ZENTRIO_TEST_SOURCE_DIR
#define ZENTRIO_TEST_SOURCE_DIR ""
#endif
#include "tests/camera/InetPeers.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSeconds = 20;

double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

// The frame number the grey strip at the top-left corner carries: six squares of 16 x 16, square d
// (from the left) holding the two bits d as the grey level 64 * bits + 32 (levels far enough apart
// to survive the range conversions between grey and YUV).
int IndexOf(const TZNXBitmap* Frame) {
  if (Frame == nullptr || Frame->GetWidth() < 96 || Frame->GetHeight() < 16) return -1;
  int index = 0;
  for (int d = 5; d >= 0; --d) {
    const uint32_t p = Frame->ScanLine(8)[8 + 16 * d];
    const int grey = static_cast<int>((p >> 8) & 0xFF);  // green follows the luma most closely
    index = index * 4 + std::clamp(grey / 64, 0, 3);
  }
  return index;
}

// ffmpeg serving the test picture with the numbered square, one connection.
std::vector<std::string> ServerArgs(const std::string& Ffmpeg, int Width, int Height, const std::string& Url) {
  const std::string size = std::to_string(Width) + "x" + std::to_string(Height);
  return {Ffmpeg, "-hide_banner", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
          "testsrc=size=" + size + ":rate=25", "-re", "-f", "lavfi", "-i", "color=black:s=96x16:r=25",
          "-filter_complex",
          "[1]format=gray,geq=lum='mod(floor(N/pow(4,floor(X/16))),4)*64+32'[c];"
          "[0][c]overlay=0:0,format=yuvj420p",
          "-c:v", "mjpeg", "-q:v", "3", "-f", "mpjpeg", "-listen", "1", Url};
}

// A relay between the client and ffmpeg that notes when each frame's end marker passes, and keeps
// a few whole frames for the decode timing.
class TRelay {
 public:
  explicit TRelay(uint16_t Upstream) : FUpstream(Upstream) {
    FServer = std::make_unique<inet_test::TRawServer>([this](inet_test::TRawServer& S, int Fd) { Serve(S, Fd); });
  }
  ~TRelay() { FServer->Stop(); }
  uint16_t Port() const { return FServer->Port(); }
  std::vector<Clock::time_point> Ends() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEnds;
  }
  std::vector<std::vector<uint8_t>> Samples() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSamples;
  }

 private:
  void Serve(inet_test::TRawServer& S, int Fd) {
    const int up = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(FUpstream);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(up, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(up);
      return;
    }
    int one = 1;
    setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<uint8_t> buf(1 << 20);
    std::vector<uint8_t> frame;
    uint8_t last = 0;
    bool inFrame = false;
    while (!S.Stopped()) {
      pollfd p[2] = {{Fd, POLLIN, 0}, {up, POLLIN, 0}};
      if (poll(p, 2, 100) <= 0) continue;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(Fd, buf.data(), buf.size(), 0);
        if (n <= 0 || send(up, buf.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = recv(up, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
          const uint8_t b = buf[static_cast<size_t>(i)];
          if (last == 0xFF && b == 0xD8) {
            inFrame = true;
            frame.assign({0xFF});
          }
          if (inFrame) frame.push_back(b);
          if (last == 0xFF && b == 0xD9 && inFrame) {
            inFrame = false;
            std::lock_guard<std::mutex> lock(FLock);
            FEnds.push_back(now);
            if (FSamples.size() < 20) FSamples.push_back(frame);
          }
          last = b;
        }
        if (!inet_test::TRawServer::Send(Fd, std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n))))
          break;
      }
    }
    close(up);
  }

  uint16_t FUpstream;
  std::unique_ptr<inet_test::TRawServer> FServer;
  std::mutex FLock;
  std::vector<Clock::time_point> FEnds;
  std::vector<std::vector<uint8_t>> FSamples;
};

class TBenchView : public vcl::TComponent, public IZNCamViewer {
 public:
  TBenchView() : vcl::TComponent(nullptr) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Bmp, const vcl::TGUID&, uint16_t, bool) override {
    const auto now = Clock::now();
    const int index = IndexOf(Bmp);
    std::lock_guard<std::mutex> lock(FLock);
    ++FFrames;
    FSeen.emplace(index, now);
  }
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  std::map<int, Clock::time_point> Seen() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSeen;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(FLock);
    return FFrames;
  }

 private:
  std::mutex FLock;
  std::map<int, Clock::time_point> FSeen;
  int FFrames = 0;
};

// The camera as the stream thread sees it, with a real pipeline.
class TBenchCamera : public vcl::TComponent, public IZNCameraOwner {
 public:
  TBenchCamera() : vcl::TComponent(nullptr), Proxy(nullptr) {
    Pipeline = new TZNGetData(this, &Views, &Senders, &Recorders, vcl::TGUID{}, 8912);
  }
  ~TBenchCamera() override { ZNXFreeThread(Pipeline); }
  TZNCamErrorEvent GetOnError() const override {
    return [](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool&) {
      fprintf(stderr, "camera error %d: %s\n", Code, Text.c_str());
    };
  }
  TZNGetData* GetDataThread() override { return Pipeline; }
  void StartGetDataThread() override {}
  void InitGetDataThread() override {}
  void ResetAbort() override {}
  const TZNProxyProperty* GetProxyProperty() override { return &Proxy; }
  TZNTimeOut GetMJPEGTimeOut() override { return zntMedium; }
  int32_t GetRTSPPort() override { return 554; }
  bool GetLoginPrompt() override { return false; }
  TZNOnLoginEvent GetOnLogin() override { return nullptr; }
  TZNOnLoginFailedEvent GetOnLoginFailed() override { return nullptr; }
  bool ShowLoginDialog(const std::string&, std::string&, std::string&) override { return false; }
  void DoGetLogin(vcl::TObject*, const std::string&, std::string&, std::string&, bool& Proceed) override {
    Proceed = false;
  }
  bool CanOutputFrames() override { return true; }
  void CamDrawImage(TZNXBitmap*, double) override {}

  TZNConsumerList Views, Senders, Recorders;
  TZNGetData* Pipeline;
  TZNProxyProperty Proxy;
};

double DecodeMs(const std::vector<std::vector<uint8_t>>& Frames) {
  TZNImageWrapper wrapper;
  std::vector<double> times;
  for (int round = 0; round < 3; ++round)
    for (const auto& f : Frames) {
      vcl::TMemoryStream s;
      s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
      s.SetPosition(0);
      const auto t0 = Clock::now();
      wrapper.LoadFromStream(&s, static_cast<int32_t>(f.size()));
      times.push_back(Ms(Clock::now() - t0));
    }
  return Percentile(times, 0.5);
}

// "ffmpeg -i URL -f null -" on a fresh server of the same source for the same time.
double FfmpegNullFps(const std::string& Ffmpeg, int Width, int Height) {
  const uint16_t port = inet_test::FreePort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.mjpg";
  inet_test::TProcess server(ServerArgs(Ffmpeg, Width, Height, url));
  if (!inet_test::WaitUntil([&] { return inet_test::ListeningOn(port); }, 10000)) return 0;
  const auto t0 = Clock::now();
  inet_test::TProcess client({Ffmpeg, "-hide_banner", "-nostats", "-loglevel", "info", "-t", std::to_string(kSeconds),
                              "-i", url, "-f", "null", "-"},
                             true);
  std::string lastFrameLine;
  for (std::string l = client.ReadLine(kSeconds * 1000 + 15000); !l.empty() || client.Running();
       l = client.ReadLine(kSeconds * 1000 + 15000)) {
    if (l.find("frame=") != std::string::npos) lastFrameLine = l;
    if (l.empty() && !client.Running()) break;
  }
  const double seconds = Ms(Clock::now() - t0) / 1000.0;
  // The final report: "frame=  500 fps= 25 ..." (with -nostats it comes once at the end).
  const size_t at = lastFrameLine.rfind("frame=");
  if (at == std::string::npos) return 0;
  const int frames = std::atoi(lastFrameLine.c_str() + at + 6);
  return seconds > 0 ? frames / seconds : 0;
}

void RunStream(benchmark::State& state, int Width, int Height) {
  const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
  if (ffmpeg.empty()) {
    state.SkipWithError("ffmpeg is not installed (scripts/deps installs it)");
    return;
  }
  for (auto _ : state) {
    const uint16_t port = inet_test::FreePort();
    const std::string upstream = "http://127.0.0.1:" + std::to_string(port) + "/x.mjpg";
    inet_test::TProcess server(ServerArgs(ffmpeg, Width, Height, upstream));
    if (!inet_test::WaitUntil([&] { return inet_test::ListeningOn(port); }, 10000)) {
      state.SkipWithError("ffmpeg did not listen");
      return;
    }
    TRelay relay(port);
    auto camera = std::make_unique<TBenchCamera>();
    TBenchView view;
    camera->Views.Add(&view);
    camera->Pipeline->Decode->SetFramePerSec(25);
    camera->Pipeline->Run();
    const std::string url = "http://127.0.0.1:" + std::to_string(relay.Port()) + "/x.mjpg";
    auto* thread = new TZNCamHTTPGetThread(camera.get(), "", url, 0, "", "", nullptr, 25, false);
    std::atomic<bool> ended{false};
    TZNCamHTTPGetThread* live = thread;
    thread->OnTerminate = [&](vcl::TObject*) {
      ended = true;
      live = nullptr;
    };
    StartThread(thread);
    const auto t0 = Clock::now();
    vcl::ServiceMainThreadUntil([&] { return ended.load() || Clock::now() - t0 >= std::chrono::seconds(kSeconds); },
                                kSeconds * 1000 + 1000);
    const auto tEnd = Clock::now();
    ZNXTerminateThreadAndWaitForFreeing(live, 50);
    camera->Views.Remove(&view);
    camera.reset();

    // Frames sent within the window (their end marker passed before it closed, less one interval
    // for the last frames in flight).
    const std::vector<Clock::time_point> ends = relay.Ends();
    const auto seen = view.Seen();
    size_t sent = 0;
    std::vector<double> latency;
    for (size_t k = 0; k < ends.size(); ++k) {
      if (ends[k] > tEnd - std::chrono::milliseconds(200)) break;
      ++sent;
      const auto it = seen.find(static_cast<int>(k % 4096));  // 4096 frames: 164 s
      if (it != seen.end()) latency.push_back(Ms(it->second - ends[k]));
    }
    // From the first frame on (ffmpeg takes a moment to start its filters).
    const double elapsed = Ms(tEnd - (ends.empty() ? t0 : std::max(t0, ends.front()))) / 1000.0;
    state.counters["sent"] = static_cast<double>(sent);
    state.counters["view_calls"] = view.Calls();
    state.counters["delivered_pct"] = sent ? 100.0 * static_cast<double>(latency.size()) / static_cast<double>(sent) : 0;
    state.counters["delivered_fps"] = elapsed > 0 ? static_cast<double>(latency.size()) / elapsed : 0;
    state.counters["latency_med_ms"] = Percentile(latency, 0.5);
    state.counters["latency_p90_ms"] = Percentile(latency, 0.9);
    state.counters["decode_ms"] = DecodeMs(relay.Samples());
    state.counters["interval_ms"] = 40;
  }
  state.counters["ffmpeg_null_fps"] = FfmpegNullFps(ffmpeg, Width, Height);
}

void BM_CameraStream640x480(benchmark::State& state) { RunStream(state, 640, 480); }
void BM_CameraStream1920x1080(benchmark::State& state) { RunStream(state, 1920, 1080); }

BENCHMARK(BM_CameraStream640x480)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CameraStream1920x1080)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The requests of the access log lines from First on for Path, and the connections that carried
// them.
void CountRequests(const std::vector<std::string>& Log, size_t First, const std::string& Path, size_t& Requests,
                   size_t& Connections) {
  std::vector<std::string> connections;
  Requests = 0;
  for (size_t i = First; i < Log.size(); ++i) {
    if (Log[i].find("GET " + Path + " ") == std::string::npos) continue;
    ++Requests;
    const std::string id = Log[i].substr(0, Log[i].find(' '));
    if (std::find(connections.begin(), connections.end(), id) == connections.end()) connections.push_back(id);
  }
  Connections = connections.size();
}

// A keep-alive snapshot camera: nginx (HTTP/1.1, keep-alive) serves one 640 x 480 JPEG at a
// single-JPEG URL. The HTTP stream thread reads it unpaced for kSnapSeconds into a camera pipeline,
// beside curl fetching the same URL as many times in one keep-alive session.
// Counters, medians over kSnapRounds rounds of the two one after the other:
//   ours_pps, curl_pps                 pictures per second
//   ratio                              ours_pps / curl_pps of a round (target >= 0.9)
//   ours_connections, curl_connections most connections the server saw in a round (target 1)
//   picture_bytes                      the size of the picture
constexpr int kSnapSeconds = 1;  // within the 10 000 requests nginx serves on one connection
constexpr int kSnapRounds = 5;

void BM_SnapshotCamera640x480(benchmark::State& state) {
  const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
  const std::string curl = inet_test::FindProgram("curl");
  if (ffmpeg.empty() || curl.empty()) {
    state.SkipWithError("ffmpeg and curl are needed (scripts/deps installs them)");
    return;
  }
  inet_test::TNginx nginx("    location = /snap.jpg { default_type image/jpeg; alias @DIR@/snap.jpg; }\n");
  const std::string picture = nginx.Folder().Path() + "/snap.jpg";
  const std::string make = "'" + ffmpeg + "' -y -hide_banner -loglevel quiet -f lavfi -i testsrc=size=640x480 " +
                           "-frames:v 1 -q:v 3 '" + picture + "'";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the picture");
    return;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(nginx.Port()) + "/snap.jpg";
  const std::string config = nginx.Folder().Path() + "/curl.conf";
  // Rounds of the two side by side, so that a change of the machine's load meets both.
  std::vector<double> oursPps, curlPps, ratios;
  size_t oursConnections = 0, curlConnections = 0;
  for (auto _ : state) {
    for (int round = 0; round < kSnapRounds; ++round) {
      size_t first = nginx.Log().size();
      auto camera = std::make_unique<TBenchCamera>();
      camera->Pipeline->Decode->SetFramePerSec(1000);
      camera->Pipeline->Run();
      auto* thread = new TZNCamHTTPGetThread(camera.get(), "", url, 0, "", "", nullptr, 100000, false);
      std::atomic<bool> ended{false};
      TZNCamHTTPGetThread* live = thread;
      thread->OnTerminate = [&](vcl::TObject*) {
        ended = true;
        live = nullptr;
      };
      auto t0 = Clock::now();
      StartThread(thread);
      vcl::ServiceMainThreadUntil(
          [&] { return ended.load() || Clock::now() - t0 >= std::chrono::seconds(kSnapSeconds); },
          kSnapSeconds * 1000 + 1000);
      ZNXTerminateThreadAndWaitForFreeing(live, 50);
      const double oursSeconds = Ms(Clock::now() - t0) / 1000.0;
      camera.reset();
      size_t ours = 0, connections = 0;
      CountRequests(nginx.Log(), first, "/snap.jpg", ours, connections);
      oursConnections = std::max(oursConnections, connections);
      // curl: as many transfers of the URL in one run, over one keep-alive connection.
      {
        std::ofstream out(config);
        for (size_t i = 0; i < std::max<size_t>(ours, 1); ++i)
          out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
      }
      first = nginx.Log().size();
      t0 = Clock::now();
      if (std::system(("'" + curl + "' -s --config '" + config + "'").c_str()) != 0) {
        state.SkipWithError("curl failed");
        return;
      }
      const double curlSeconds = Ms(Clock::now() - t0) / 1000.0;
      size_t fetched = 0;
      CountRequests(nginx.WaitLog(first + ours), first, "/snap.jpg", fetched, connections);
      curlConnections = std::max(curlConnections, connections);
      oursPps.push_back(oursSeconds > 0 ? static_cast<double>(ours) / oursSeconds : 0);
      curlPps.push_back(curlSeconds > 0 ? static_cast<double>(fetched) / curlSeconds : 0);
      ratios.push_back(curlPps.back() > 0 ? oursPps.back() / curlPps.back() : 0);
    }
  }
  state.counters["ours_pps"] = Percentile(oursPps, 0.5);
  state.counters["curl_pps"] = Percentile(curlPps, 0.5);
  state.counters["ratio"] = Percentile(ratios, 0.5);
  state.counters["ours_connections"] = static_cast<double>(oursConnections);
  state.counters["curl_connections"] = static_cast<double>(curlConnections);
  std::ifstream in(picture, std::ios::binary | std::ios::ate);
  state.counters["picture_bytes"] = static_cast<double>(in.tellg());
}
BENCHMARK(BM_SnapshotCamera640x480)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
