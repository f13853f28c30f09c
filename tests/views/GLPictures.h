#pragma once
// What the OpenGL painter's tests share: a video source that delivers a given picture to its
// views, a picture with detail in both directions, and pixel comparisons.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUBitmap.h"
#include "platform/vcl/Forms.h"
#include "views/ZNUCamView.h"

namespace viewstest {

class TPictureSource : public TZNVideoSource {
 public:
  TPictureSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
  void Deliver(TZNXBitmap* Bmp) {
    GetCamViews().Deliver<IZNCamViewer>([&](IZNCamViewer* V) { V->ViewerGetImageBMP(this, Bmp, {}, 0, true); });
  }
  // The views hear that a stream began (their wait animation starts when no frame follows).
  void BeginStream() {
    GetCamViews().Deliver<IZNCamViewer>([&](IZNCamViewer* V) { V->ViewerBeginVideoStream(this); });
  }
};

// Four colour quadrants and a diagonal ramp.
inline std::unique_ptr<TZNXBitmap> Picture(int32_t W, int32_t H) {
  auto b = std::make_unique<TZNXBitmap>(W, H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) {
      const bool right = x >= W / 2, bottom = y >= H / 2;
      const uint32_t r = right ? 0xE0 : 0x20, g = bottom ? 0xC0 : 0x30, bl = static_cast<uint32_t>((x + y) * 255 / (W + H));
      b->ScanLine(y)[x] = 0xFF000000u | (r << 16) | (g << 8) | bl;
    }
  return b;
}

// The view's frame gate (0: it takes the next frame).
inline int32_t Gate(TZNCamView* V) {
  bool has;
  int32_t count, h, w, gate;
  V->GetLastImageInfo(has, count, h, w, gate);
  return gate;
}

// Pixels whose channels differ by more than Tolerance.
inline int32_t Differing(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B, int32_t Tolerance) {
  if (A.size() != B.size()) return INT32_MAX;
  int32_t n = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (int shift : {0, 8, 16}) {
      const int32_t a = static_cast<int32_t>((A[i] >> shift) & 0xFF), b = static_cast<int32_t>((B[i] >> shift) & 0xFF);
      if (std::abs(a - b) > Tolerance) {
        ++n;
        break;
      }
    }
  return n;
}

// Paints the whole surface of Form magenta, so that a painter that leaves pixels alone shows.
inline void Wipe(vcl::TCustomForm& Form) {
  const gdi::TSurface s = Form.GetSurface()->Surface();
  for (int32_t y = 0; y < s.Height; ++y)
    for (int32_t x = 0; x < s.Width; ++x) reinterpret_cast<uint32_t*>(s.Row(y))[x] = 0xFFFF00FFu;
}

// True when the run has the rectangle-texture extension taken away (the power-of-two path).
inline bool WithoutRectangleTextures() {
  const char* o = std::getenv("MESA_EXTENSION_OVERRIDE");
  return o != nullptr && std::strstr(o, "-GL_ARB_texture_rectangle") != nullptr;
}

// The layers of a camera view, one set-up each, for tables of cases that compare the painters.
struct TLayerCase {
  const char* Name;
  std::function<void(TZNCamView* View, vcl::TCustomForm& Form)> Setup;
};

inline auto LayerCases() {
  return testing::Values(TLayerCase{"video",
                                    [](TZNCamView* V, vcl::TCustomForm&) {
                                      V->SetShowCaption(false);
                                      V->SetShowFrameRect(false);
                                    }},
                         TLayerCase{"caption and frame line", [](TZNCamView*, vcl::TCustomForm&) {}},
                         TLayerCase{"stretched, low quality",
                                    [](TZNCamView* V, vcl::TCustomForm&) {
                                      V->SetViewMode(vvmStretch);
                                      V->SetFrameScaleQuality(znxfscLow);
                                    }},
                         TLayerCase{"full-screen button", [](TZNCamView* V, vcl::TCustomForm& F) {
                                      V->SetAllowFullScreen(true);
                                      F.DispatchMouseMove({}, 200, 200);
                                    }});
}

inline std::string LayerCaseName(const testing::TestParamInfo<TLayerCase>& I) {
  std::string n = I.param.Name;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

// Delivers one picture to Source from a thread of its own, as fast as the source takes it, until
// Stop or its end.
template <class TSource>
class TPictureFeeder {
 public:
  TPictureFeeder(TSource& Source, TZNXBitmap* Picture)
      : FThread([this, &Source, Picture] {
          while (!FStop.load()) {
            Source.Deliver(Picture);
            std::this_thread::yield();
          }
        }) {}
  TPictureFeeder(const TPictureFeeder&) = delete;
  TPictureFeeder& operator=(const TPictureFeeder&) = delete;
  ~TPictureFeeder() { Stop(); }
  void Stop() {
    FStop.store(true);
    if (FThread.joinable()) FThread.join();
  }

 private:
  std::atomic<bool> FStop{false};  // before the thread, which reads it
  std::thread FThread;
};

}  // namespace viewstest
