// The camera view's two painters side by side, headless (the form's surface in memory; off-screen
// GL renders straight into it):
//   BM_CamView1080p/0: software painter, BM_CamView1080p/1: OpenGL painter.
// and on the screen of an Xvfb of its own (Mesa's GLX on llvmpipe): the software painter's pass
// presented with XPutImage, against the OpenGL painter drawing on the view's own GLX window:
//   BM_CamView1080pX11/0: software painter, BM_CamView1080pX11/1: OpenGL painter.
// Each iteration delivers a 1920 x 1080 frame and paints the 1920 x 1100 view once.
// Counters: fps (frames delivered and painted per second of wall time) and cpu_ms_per_frame (the
// process's CPU time per frame, all threads: the GL library's own workers included).
//
// Run: bench/CamViewOpenGLBench
#include <benchmark/benchmark.h>

#include <chrono>

#include "ProcessStats.h"
#include "camera/ZNUCameraComponent.h"
#include "platform/gl/GL.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Thread.h"
#include "platform/vcl/WindowSystem.h"
#include "views/ZNUCamView.h"
#include "tests/support/Xvfb.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class TFeedSource : public TZNVideoSource {
 public:
  TFeedSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
};

struct TServer : viewstest::TXvfb {
  TServer() { Start("1920x1200x24"); }
  // The windows go before the server does.
  ~TServer() { vcl::CloseX11WindowBackend(); }
};

TServer& Server() {
  static TServer server;
  return server;
}

void Run(benchmark::State& State, bool OnScreen) {
  const bool useGL = State.range(0) != 0;
  if (useGL && !(OnScreen ? gl::WindowGLAvailable() : gl::Available())) {
    State.SkipWithError("no GL library");
    return;
  }
  vcl::TWindowBackend* saved = vcl::SetWindowBackend(nullptr);
  if (OnScreen && (Server().Name.empty() || vcl::UseX11WindowBackend(Server().Name.c_str()) == nullptr)) {
    State.SkipWithError("no Xvfb");
    vcl::SetWindowBackend(saved);
    return;
  }
  TFeedSource source;
  vcl::TForm form{nullptr};
  form.SetPosition(vcl::poDesigned);
  form.SetBounds(0, 0, kWidth, kHeight + 20);
  auto* view = new TZNCamView(&form);
  view->SetBounds(0, 0, kWidth, kHeight + 20);
  form.Show();
  if (OnScreen) vcl::ServiceMainThreadUntil([] { return false; }, 500);  // mapped and exposed
  view->SetVideoSource(&source);
  view->SetRenderMode(useGL ? znxrmOpenGL : znxrmSoftware);
  if (view->GetCurRenderMode() != (useGL ? znxrmOpenGL : znxrmSoftware) ||
      (OnScreen && useGL && view->GetOwnWindow() == nullptr)) {
    State.SkipWithError("render mode not available");
    view->SetVideoSource(nullptr);
    vcl::SetWindowBackend(saved);
    return;
  }
  TZNXBitmap frame(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) frame.ScanLine(y)[x] = 0xFF000000u | static_cast<uint32_t>((x * 7 + y * 3) & 0xFFFFFF);
  const double cpu0 = benchproc::SelfCpu();
  const auto t0 = std::chrono::steady_clock::now();
  int64_t frames = 0;
  for (auto _ : State) {
    frame.ScanLine(0)[0] ^= 0xFF;
    source.GetCamViews().Deliver<IZNCamViewer>(
        [&](IZNCamViewer* V) { V->ViewerGetImageBMP(&source, &frame, {}, 0, true); });
    // The view paints on the main thread and opens its gate for the next frame once it did.
    vcl::ServiceMainThreadUntil(
        [&] {
          bool has;
          int32_t count, h, w, gate;
          view->GetLastImageInfo(has, count, h, w, gate);
          return gate == 0;
        },
        5000);
    ++frames;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = benchproc::SelfCpu() - cpu0;
  view->SetVideoSource(nullptr);
  State.counters["painted"] = static_cast<double>(view->GetImageCount());
  State.counters["fps"] = static_cast<double>(frames) / wall;
  State.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
  form.Hide();
  vcl::SetWindowBackend(saved);
}

void BM_CamView1080p(benchmark::State& State) { Run(State, false); }
void BM_CamView1080pX11(benchmark::State& State) { Run(State, true); }
BENCHMARK(BM_CamView1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_CamView1080pX11)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
