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
#include <thread>

#include "StreamBenchSupport.h"

namespace {

using namespace streambench;
constexpr int kSeconds = 20;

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
  inet_test::TProcess server(MjpegServerArgs(Ffmpeg, Width, Height, url));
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
    inet_test::TProcess server(MjpegServerArgs(ffmpeg, Width, Height, upstream));
    if (!inet_test::WaitUntil([&] { return inet_test::ListeningOn(port); }, 10000)) {
      state.SkipWithError("ffmpeg did not listen");
      return;
    }
    TJpegFrames frames;
    TRelay relay(port, frames.Watcher());
    auto camera = std::make_unique<TBenchCamera>();
    TBenchView view;
    camera->Views.Add(&view);
    camera->FFMpeg.SetUseFFMpeg(false);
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
    const std::vector<Clock::time_point> ends = frames.Ends();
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
    state.counters["decode_ms"] = DecodeMs(frames.Samples());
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
