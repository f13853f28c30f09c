// Cameras that lie (tests/peers/lying_camera.py), on both roads of the HTTP stream thread: the
// FFmpeg engine and the own reader. A stream that never forms a picture ends with an error within
// a bound, a body longer than any picture is not read to its end, a picture cut short is never
// shown, memory stays bounded whatever the camera sends, and nothing is left running.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The client's headers go before the peers' (which bring the system's socket macros).
#include "camera/ZNUCamThreads.h"
#include "core/ZNUImg.h"
#include "engines/ZNUFFMpeg.h"
// (keep)
#include "camera/CameraTestSupport.h"
#include "camera/EngineCamera.h"
#include "camera/PictureFolder.h"
#include "support/Pump.h"

// Sanitizer builds keep freed memory (and shadows of what is used), so their resident set says
// nothing about what a stream holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZN_TEST_SANITIZED 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;
using pipeline_test::TEngineCamera;

constexpr int64_t kMiB = 1024 * 1024;

int64_t StatusKb(const char* Field) {
  std::ifstream in("/proc/self/status");
  const std::string key = std::string(Field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::stoll(line.substr(key.size()));
  return -1;
}

// The peak of the resident set starts again at its current size.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A picture of noise (so that its JPEG is large) as 000.jpg in Folder.
void WriteNoisePicture(const std::string& Folder, int Width, int Height) {
  TZNImageWrapper wrapper;
  TZNXBitmap* frame = wrapper.GetBitmap();
  frame->SetSize(Width, Height);
  uint32_t x = 24;
  for (uint32_t& pixel : frame->Data) {
    x = x * 1664525u + 1013904223u;
    pixel = 0xFF000000u | (x >> 8);
  }
  vcl::TMemoryStream stream;
  ASSERT_TRUE(wrapper.SaveToStream(&stream, nullptr, 90));
  std::ofstream(Folder + "/000.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::streamsize>(stream.GetSize()));
}

// What one stream thread did against the lying camera.
struct TOutcome {
  bool Ended = false;
  int64_t Ms = 0;
  int64_t PeakGrowthKb = 0;
  bool Result = true;
  int32_t ErrCode = 0;
  std::vector<TEngineCamera::TError> Errors;
  std::vector<int32_t> Codes;
  size_t ViewFrames = 0;
  int EngineFrames = 0;
  bool ThreadsBack = false;
  // The camera's connections with a request, how many of them have ended, and the bytes it wrote
  // into them.
  int Connections = 0;
  int Closed = 0;
  int64_t BytesSent = 0;
};

class TLyingCamera {
 public:
  // Every answer stops by itself after 1 GiB or 60 s.
  TLyingCamera() : FPeer(Start()) {}

  std::string URL(const std::string& Path) const {
    return "http://127.0.0.1:" + std::to_string(FPeer.Port()) + Path;
  }

  // Plays Path on one road (the engine when Engine) until the thread ends by itself, at most
  // WaitMs; Configure may set the thread's bounds and the camera before the start.
  template <class F>
  TOutcome Play(const std::string& Path, bool Engine, uint32_t WaitMs, F&& Configure) {
    TOutcome out;
    {
      pipeline_test::TMJPEGEngineCamera cam;
      cam.FFMpeg.SetUseFFMpeg(Engine);
      auto* thread = new TZNCamHTTPGetThread(&cam, "", URL(Path), 0, "", "", nullptr, 25, false);
      EXPECT_EQ(thread->GetFFmpegObject() != nullptr, Engine);
      Configure(*thread, cam);
      pipeline_test::TThreadHolder<TZNCamHTTPGetThread> holder(thread);
      PumpFor(20);
      const int threads = camtest::ThreadCount();
      ResetPeakRss();
      const int64_t base = StatusKb("VmRSS");
      const Clock::time_point start = Clock::now();
      StartThread(thread);
      out.Ended = holder.WaitEnd(WaitMs);
      out.Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      out.PeakGrowthKb = StatusKb("VmHWM") - base;
      holder.Stop();
      out.Result = holder.Result;
      out.ErrCode = holder.ErrCode;
      out.ThreadsBack = PumpUntil([&] { return camtest::ThreadCount() <= threads; }, 5000);
      out.Errors = cam.Errors();
      out.Codes = cam.ErrorCodes();
      out.ViewFrames = cam.View.Count();
      out.EngineFrames = cam.Frames.load();
    }
    // Every connection that carried a request of this play has ended (the camera notices a
    // closed one at its next write, within 20 ms). Connections the client opened ahead and keeps
    // idle for later requests are not counted.
    const int first = FLastId + 1;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    const auto open = [&] {
      for (const auto& [id, bytes] : FRequested)
        if (id >= first && bytes < 0) return true;
      return false;
    };
    do ReadPeer();
    while (open() && Clock::now() < until);
    for (const auto& [id, bytes] : FRequested) {
      if (id < first) continue;
      ++out.Connections;
      FLastId = std::max(FLastId, id);
      if (bytes >= 0) {
        ++out.Closed;
        out.BytesSent += bytes;
      }
    }
    return out;
  }
  TOutcome Play(const std::string& Path, bool Engine, uint32_t WaitMs) {
    return Play(Path, Engine, WaitMs, [](TZNCamHTTPGetThread&, TEngineCamera&) {});
  }

 private:
  inet_test::TPythonPeer Start() {
    WriteNoisePicture(FPictures.Path(), 640, 480);
    return inet_test::TPythonPeer("lying_camera.py", {"--frames", FPictures.Path(), "--limit",
                                                      std::to_string(1024 * kMiB), "--seconds", "60"});
  }

  // The peer's reports: each connection with a request, and the bytes it sent once it ended (-1
  // while open).
  void ReadPeer() {
    for (const std::string& l : FPeer.Process().Lines(50)) {
      std::istringstream in(l);
      std::string what;
      int id = 0;
      int64_t bytes = 0;
      in >> what >> id;
      if (what == "REQ") FRequested.emplace(id, -1);
      if (what == "SENT" && (in >> bytes) && FRequested.count(id)) FRequested[id] = bytes;
    }
  }

  inet_test::TTempFolder FPictures;
  inet_test::TPythonPeer FPeer;
  std::map<int, int64_t> FRequested;
  int FLastId = 0;
};

std::vector<int32_t> Repeat(int32_t Code, size_t Count, int32_t Last) {
  std::vector<int32_t> codes(Count, Code);
  codes.push_back(Last);
  return codes;
}

// What every end of a lying stream shares: status 1 with a reported error (code and text) whose
// last report was critical, no picture shown, memory and the bytes read bounded, nothing left
// running.
void ExpectBoundedEnd(const TOutcome& O, size_t MaxConnections) {
  SCOPED_TRACE("reports " + ::testing::PrintToString(O.Codes));
  EXPECT_TRUE(O.Ended) << "still running after " << O.Ms << " ms";
  EXPECT_FALSE(O.Result);
  ASSERT_FALSE(O.Errors.empty());
  for (const TEngineCamera::TError& e : O.Errors) {
    EXPECT_NE(e.Code, 0);
    EXPECT_FALSE(e.Text.empty()) << e.Code;
  }
  // The last report ended the stream (it was critical, or the camera's handler made it so).
  EXPECT_EQ(O.ErrCode, O.Errors.back().Code);
  EXPECT_EQ(O.ViewFrames, 0u);
  EXPECT_EQ(O.EngineFrames, 0);
#ifndef ZN_TEST_SANITIZED
  EXPECT_LT(O.PeakGrowthKb, 128 * 1024);
#endif
  EXPECT_TRUE(O.ThreadsBack);
  EXPECT_LE(static_cast<size_t>(O.Connections), MaxConnections);
  EXPECT_EQ(O.Closed, O.Connections);
  // Each connection takes the bound and a read, plus what the sockets buffer; never the 1 GiB the
  // camera would send.
  if (O.Connections > 0) {
    EXPECT_LT(O.BytesSent / O.Connections, 40 * kMiB);
  }
}

}  // namespace

// The rows of the lying cameras, on both roads. The own reader ends each connection with a
// non-critical error and reconnects, until the reconnect limit (5013); the engine's road reports
// the engine's error (or the end of the input) first and then goes on with the own reader.
TEST(ZNUCamStreamBounds, ALyingCameraEndsWithAnErrorWithinTheBound) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TLyingCamera camera;
  const std::vector<int32_t> noPicture = Repeat(5014, 5, 5013);
  struct TRow {
    const char* Path;
    std::vector<int32_t> Own;
    // The engine's first reports (the rest is the own reader's).
    std::vector<std::vector<int32_t>> EngineFirst;
  };
  const TRow rows[] = {
      // A multipart answer whose boundary and pictures never come.
      {"/endless", noPicture, {{2050}, {2001}}},
      // ... after one part head: FFmpeg's demuxer would gather the endless part in memory.
      {"/endless?part=1", noPicture, {{2050}}},
      // Content-Length: 2147483647 and a body without pictures at full speed.
      {"/huge", noPicture, {{2050}, {2001}}},
      // The camera closes in the middle of the first picture.
      {"/cut", Repeat(5010, 5, 5013), {{5010}}},
  };
  for (const TRow& row : rows) {
    for (bool engine : {false, true}) {
      SCOPED_TRACE(std::string(row.Path) + (engine ? " (engine)" : " (own reader)"));
      const TOutcome o = camera.Play(row.Path, engine, 30000);
      ExpectBoundedEnd(o, engine ? 7 : 6);
      if (!engine) {
        EXPECT_EQ(o.Codes, row.Own);
        continue;
      }
      bool matched = false;
      for (const std::vector<int32_t>& first : row.EngineFirst) {
        std::vector<int32_t> expected = first;
        expected.insert(expected.end(), row.Own.begin(), row.Own.end());
        matched = matched || o.Codes == expected;
      }
      EXPECT_TRUE(matched) << ::testing::PrintToString(o.Codes);
    }
  }
}

// A camera that keeps sending a few bytes that never form a picture: the time bound ends the
// stream (here made critical by the camera's handler, so the first report ends it).
TEST(ZNUCamStreamBounds, ATrickleWithoutAPictureEndsAfterTheTimeBound) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TLyingCamera camera;
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "own reader");
    const TOutcome o = camera.Play("/trickle", engine, 20000, [](TZNCamHTTPGetThread& Thread, TEngineCamera& Cam) {
      Thread.MaxTimeWithoutPicture = 1000;
      Cam.MakeCritical = true;
    });
    ExpectBoundedEnd(o, engine ? 2 : 1);
    // The engine's road goes on with the own reader after the engine's error.
    const std::vector<int32_t> expected = engine ? std::vector<int32_t>{2051, 5015} : std::vector<int32_t>{5015};
    EXPECT_EQ(o.Codes, expected);
    // The bound, the frame interval and a read, and for the engine the time it takes to open.
    EXPECT_GE(o.Ms, 1000);
    EXPECT_LT(o.Ms, 10000);
    EXPECT_EQ(o.Errors[0].Text, engine ? "No picture within 1000 ms of the input"
                                       : "No picture within 1000 ms from 127.0.0.1");
  }
}

// Bounds far below the size of the whole stream do not end a stream whose pictures come: they
// count from the last picture.
TEST(ZNUCamStreamBounds, PicturesKeepAStreamWithinItsBounds) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  inet_test::TTempFolder pictures;
  WriteNoisePicture(pictures.Path(), 320, 240);
  const int64_t pictureSize = static_cast<int64_t>(std::ifstream(pictures.Path() + "/000.jpg",
                                                                 std::ios::binary | std::ios::ate).tellg());
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  for (bool engine : {false, true}) {
    SCOPED_TRACE(engine ? "engine" : "own reader");
    pipeline_test::TMJPEGEngineCamera cam;
    cam.FFMpeg.SetUseFFMpeg(engine);
    const pipeline_test::TFakeView& view = cam.View;
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=50&count=40&end=hold";
    auto* thread = new TZNCamHTTPGetThread(&cam, "", url, 0, "", "", nullptr, 50, false);
    // A few pictures' worth (the engine reads ahead in blocks of 32 KiB), far below the stream.
    thread->MaxBytesWithoutPicture = std::max<int64_t>(4 * pictureSize, 256 * 1024);
    ASSERT_LT(thread->MaxBytesWithoutPicture * 4, 40 * pictureSize);
    pipeline_test::TThreadHolder<TZNCamHTTPGetThread> holder(thread);
    StartThread(thread);
    EXPECT_TRUE(PumpUntil([&] { return view.Count() >= 30; }, 15000)) << view.Count();
    EXPECT_EQ(cam.CountErrors(5014), 0u);
    EXPECT_EQ(cam.CountErrors(2050), 0u);
    holder->Abort();
    EXPECT_TRUE(holder.WaitEnd(5000));
  }
}
