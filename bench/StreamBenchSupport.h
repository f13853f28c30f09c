#pragma once
// What the stream benchmarks share: a camera with a real pipeline whose view notes when each frame
// arrives, ffmpeg serving a numbered test picture as Motion-JPEG over HTTP, and a relay between a
// client and its server that notes when each frame passes (the end marker of a JPEG, or the last
// RTP packet of a picture in an RTSP session over TCP).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCamEngineProperty.h"
#include "camera/ZNUCamThreads.h"
#include "camera/ZNUThreads.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaSource.h"
#include "platform/vcl/Thread.h"
#ifndef ZENTRIO_TEST_SOURCE_DIR
#define ZENTRIO_TEST_SOURCE_DIR ""
#endif
#include "tests/camera/InetPeers.h"

namespace streambench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration D) { return std::chrono::duration<double, std::milli>(D).count(); }

inline double Percentile(std::vector<double> V, double P) {
  if (V.empty()) return 0;
  std::sort(V.begin(), V.end());
  return V[std::min(V.size() - 1, static_cast<size_t>(P * static_cast<double>(V.size())))];
}

// The frame number the grey strip at the top-left corner carries: six squares of 16 x 16, square d
// (from the left) holding the two bits d as the grey level 64 * bits + 32 (levels far enough apart
// to survive the range conversions between grey and YUV).
inline int IndexOf(const TZNXBitmap* Frame) {
  if (Frame == nullptr || Frame->GetWidth() < 96 || Frame->GetHeight() < 16) return -1;
  int index = 0;
  for (int d = 5; d >= 0; --d) {
    const uint32_t p = Frame->ScanLine(8)[8 + 16 * d];
    const int grey = static_cast<int>((p >> 8) & 0xFF);  // green follows the luma most closely
    index = index * 4 + std::clamp(grey / 64, 0, 3);
  }
  return index;
}

// ffmpeg serving the test picture with the numbered strip at 25 fps, one connection.
inline std::vector<std::string> MjpegServerArgs(const std::string& Ffmpeg, int Width, int Height, const std::string& Url) {
  const std::string size = std::to_string(Width) + "x" + std::to_string(Height);
  return {Ffmpeg, "-hide_banner", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
          "testsrc=size=" + size + ":rate=25", "-re", "-f", "lavfi", "-i", "color=black:s=96x16:r=25",
          "-filter_complex",
          "[1]format=gray,geq=lum='mod(floor(N/pow(4,floor(X/16))),4)*64+32'[c];"
          "[0][c]overlay=0:0,format=yuvj420p",
          "-c:v", "mjpeg", "-q:v", "3", "-f", "mpjpeg", "-listen", "1", Url};
}

// Where the server's bytes to the client are looked at as they pass.
using TDownstream = std::function<void(const uint8_t* Data, size_t Size, Clock::time_point At)>;

// A relay on loopback between a client and the server on Upstream.
class TRelay {
 public:
  TRelay(uint16_t Upstream, TDownstream Downstream) : FUpstream(Upstream), FDownstream(std::move(Downstream)) {
    FServer = std::make_unique<inet_test::TRawServer>([this](inet_test::TRawServer& S, int Fd) { Serve(S, Fd); });
  }
  ~TRelay() { FServer->Stop(); }
  uint16_t Port() const { return FServer->Port(); }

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
        // A frame counts as written when its last byte has come from the server.
        FDownstream(buf.data(), static_cast<size_t>(n), Clock::now());
        if (!inet_test::TRawServer::Send(Fd, std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n))))
          break;
      }
    }
    close(up);
  }

  uint16_t FUpstream;
  TDownstream FDownstream;
  std::unique_ptr<inet_test::TRawServer> FServer;
};

// The JPEG frames of a Motion-JPEG stream: when each one's end marker passed, and the first few
// whole frames.
class TJpegFrames {
 public:
  TDownstream Watcher() {
    return [this](const uint8_t* Data, size_t Size, Clock::time_point At) {
      std::lock_guard<std::mutex> lock(FLock);
      for (size_t i = 0; i < Size; ++i) {
        const uint8_t b = Data[i];
        if (FLast == 0xFF && b == 0xD8) {
          FInFrame = true;
          FFrame.assign({0xFF});
        }
        if (FInFrame) FFrame.push_back(b);
        if (FLast == 0xFF && b == 0xD9 && FInFrame) {
          FInFrame = false;
          FEnds.push_back(At);
          if (FSamples.size() < 20) FSamples.push_back(FFrame);
        }
        FLast = b;
      }
    };
  }
  std::vector<Clock::time_point> Ends() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEnds;
  }
  std::vector<std::vector<uint8_t>> Samples() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSamples;
  }

 private:
  std::mutex FLock;
  std::vector<Clock::time_point> FEnds;
  std::vector<std::vector<uint8_t>> FSamples;
  std::vector<uint8_t> FFrame;
  uint8_t FLast = 0;
  bool FInFrame = false;
};

// The pictures of an RTSP session over TCP: when the RTP packet with the marker bit (a picture's
// last) of the first interleaved channel passed. Answers of the server between the packets are
// passed over.
class TRtpFrames {
 public:
  TDownstream Watcher() {
    return [this](const uint8_t* Data, size_t Size, Clock::time_point At) {
      std::lock_guard<std::mutex> lock(FLock);
      FPending.insert(FPending.end(), Data, Data + Size);
      size_t at = 0;
      for (;;) {
        if (at >= FPending.size()) break;
        if (FPending[at] == '$') {
          if (FPending.size() - at < 4) break;
          const size_t length = (size_t(FPending[at + 2]) << 8) | FPending[at + 3];
          if (FPending.size() - at < 4 + length) break;
          if (FPending[at + 1] == 0 && length >= 12 && (FPending[at + 5] & 0x80)) FEnds.push_back(At);
          at += 4 + length;
          continue;
        }
        // An answer: its head, and a body of Content-Length bytes.
        const std::string text(FPending.begin() + long(at), FPending.end());
        const size_t head = text.find("\r\n\r\n");
        if (head == std::string::npos) break;
        size_t body = 0;
        const size_t cl = text.find("Content-Length:");
        if (cl != std::string::npos && cl < head) body = std::strtoul(text.c_str() + cl + 15, nullptr, 10);
        if (text.size() < head + 4 + body) break;
        at += head + 4 + body;
      }
      FPending.erase(FPending.begin(), FPending.begin() + long(at));
    };
  }
  std::vector<Clock::time_point> Ends() {
    std::lock_guard<std::mutex> lock(FLock);
    return FEnds;
  }

 private:
  std::mutex FLock;
  std::vector<uint8_t> FPending;
  std::vector<Clock::time_point> FEnds;
};

// A view that notes each frame's arrival, in order, with the number its strip carries.
class TBenchView : public vcl::TComponent, public IZNCamViewer {
 public:
  TBenchView() : vcl::TComponent(nullptr) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap* Bmp, const vcl::TGUID&, uint16_t, bool) override {
    const auto now = Clock::now();
    const int index = IndexOf(Bmp);
    std::lock_guard<std::mutex> lock(FLock);
    FSeen.emplace(index, now);
    FArrivals.push_back(now);
  }
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  std::map<int, Clock::time_point> Seen() {
    std::lock_guard<std::mutex> lock(FLock);
    return FSeen;
  }
  std::vector<Clock::time_point> Arrivals() {
    std::lock_guard<std::mutex> lock(FLock);
    return FArrivals;
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FArrivals.size());
  }

 private:
  std::mutex FLock;
  std::map<int, Clock::time_point> FSeen;
  std::vector<Clock::time_point> FArrivals;
};

// The camera as the stream threads see it, with a real pipeline and the camera's FFmpeg options;
// an engine's pictures go down the pipeline as the camera hands them on.
class TBenchCamera : public vcl::TComponent, public IZNCameraOwner, public IZNCamEngineOwner {
 public:
  TBenchCamera() : vcl::TComponent(nullptr), Proxy(nullptr), FFMpeg(nullptr) {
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
  bool CanOutputFrames() override { return Pipeline->Decode->paint->CanOutput(); }
  void CamDrawImage(TZNXBitmap* Image, double Time) override {
    TZNDrawImage* paint = Pipeline->Decode->paint.get();
    if (paint->Latency.load() != 0)
      paint->AddToBuffer(Image, Time);
    else
      paint->OutputImageProtected(Image, Time);
  }

  TZNFFMpegProperty* GetFFMpegProperty() override { return &FFMpeg; }
  TZNVideoFormat GetVideoFormat() override { return VideoFormat; }
  int32_t GetCameraPort() override { return 0; }
  int32_t GetFramePerSecInt() override { return 25; }
  TZNTimeOut GetSearchRTSPTimeOut() override { return zntMedium; }
  TZNCamURLSettings GetURLSettings() override { return {}; }
  bool HasOnStartVideoStream() override { return false; }
  void DoOnStartVideoStream() override {}
  TZNGetMediaStreamIndexEvent GetOnGetVideoStreamIndex() override { return nullptr; }
  void InitCamSoundFFmpegObject(TZNXFFMPEG*) override {}

  TZNConsumerList Views, Senders, Recorders;
  TZNGetData* Pipeline;
  TZNProxyProperty Proxy;
  TZNFFMpegProperty FFMpeg;
  TZNVideoFormat VideoFormat = znvfMJPEG;
};

// A stream thread of the camera that frees itself, and whether it has ended.
struct TStreamThread {
  std::atomic<bool> Ended{false};
  TZNCamThreadWithFFMPEG* Live = nullptr;
  void Start(TZNCamThreadWithFFMPEG* Thread) {
    Live = Thread;
    Thread->OnTerminate = [this](vcl::TObject*) {
      Ended = true;
      Live = nullptr;
    };
    StartThread(Thread);
  }
  // Services the main thread for Seconds (or until the thread ended), then stops the thread.
  void RunFor(int Seconds) {
    const auto t0 = Clock::now();
    vcl::ServiceMainThreadUntil([&] { return Ended.load() || Clock::now() - t0 >= std::chrono::seconds(Seconds); },
                                static_cast<uint32_t>(Seconds) * 1000 + 1000);
    ZNXTerminateThreadAndWaitForFreeing(Live, 50);
  }
};

}  // namespace streambench
