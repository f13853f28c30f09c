// Desktop capture on an X server of the test's own: Xvfb with a 640 x 240 root split into two
// RandR monitors side by side, a known picture drawn on the root and a titled window over it.
// Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUBitmap.h"
#include "devices/ZNUDesktop.h"
#include "support/Pump.h"
#include "support/Xvfb.h"

// After the library's headers: X11's macros clash with names there.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace {

constexpr int kRootW = 640, kRootH = 240;
constexpr uint32_t kWindowColour = 0xFF2080C0u;
const vcl::TRect kWindowRect = vcl::Bounds(50, 60, 100, 80);

// The picture on the root: every pixel different from its neighbours.
uint32_t Picture(int x, int y) {
  return 0xFF000000u | (static_cast<uint32_t>(x & 0xFF) << 16) | (static_cast<uint32_t>(y & 0xFF) << 8) |
         static_cast<uint32_t>(((x >> 8) * 64 + (y >> 8) * 16 + (x ^ y) % 16) & 0xFF);
}

class DesktopX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new viewstest::TXvfb;
    if (!Server->Start("640x240x24")) {
      delete Server;
      Server = nullptr;
      return;
    }
    setenv("DISPLAY", Server->Name.c_str(), 1);
    Dpy = XOpenDisplay(Server->Name.c_str());
    if (Dpy == nullptr) return;
    const ::Window root = DefaultRootWindow(Dpy);
    // Besides the server's own monitor (the whole root), one on the right half.
    XRRMonitorInfo* m = XRRAllocateMonitor(Dpy, 0);
    m->name = XInternAtom(Dpy, "RIGHT", False);
    m->x = 320;
    m->width = 320;
    m->height = 240;
    m->mwidth = 81;
    m->mheight = 61;
    XRRSetMonitor(Dpy, root, m);
    XRRFreeMonitors(m);
    XImage* img = XCreateImage(Dpy, DefaultVisual(Dpy, 0), 24, ZPixmap, 0, nullptr, kRootW, kRootH, 32, 0);
    img->data = static_cast<char*>(std::malloc(static_cast<size_t>(img->bytes_per_line) * kRootH));
    for (int y = 0; y < kRootH; ++y)
      for (int x = 0; x < kRootW; ++x) XPutPixel(img, x, y, Picture(x, y) & 0xFFFFFF);
    XPutImage(Dpy, root, DefaultGC(Dpy, 0), img, 0, 0, 0, 0, kRootW, kRootH);
    XDestroyImage(img);
    XSetWindowAttributes a{};
    a.background_pixel = kWindowColour & 0xFFFFFF;
    a.override_redirect = False;
    Probe = XCreateWindow(Dpy, root, kWindowRect.Left, kWindowRect.Top, kWindowRect.Width(), kWindowRect.Height(), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &a);
    XStoreName(Dpy, Probe, "probe window");
    XMapWindow(Dpy, Probe);
    XSync(Dpy, False);
  }
  static void TearDownTestSuite() {
    if (Dpy != nullptr) XCloseDisplay(Dpy);
    Dpy = nullptr;
    unsetenv("DISPLAY");
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    if (Server == nullptr || Dpy == nullptr) GTEST_SKIP() << "no Xvfb";
  }

  // The next frame a desktop camera delivers, set up by Prepare before it plays.
  template <class F>
  std::unique_ptr<TZNXBitmap> Grab(F&& Prepare) {
    // Declared before the camera, whose worker delivers into them until the camera stops it.
    std::mutex lock;
    std::unique_ptr<TZNXBitmap> frame;
    TZNCamera cam(nullptr);
    cam.OnGetImage = [&](vcl::TObject*, TZNXBitmap* img) {
      std::lock_guard<std::mutex> l(lock);
      if (!frame) frame = std::make_unique<TZNXBitmap>(img);
    };
    cam.SetFramePerSec(50);
    cam.SetDeviceType(zndtDesktop);
    Prepare(cam);
    cam.PlayVideoStream();
    const bool got = PumpUntil(
        [&] {
          std::lock_guard<std::mutex> l(lock);
          return frame != nullptr;
        },
        10000);
    cam.Abort();
    EXPECT_TRUE(got);
    std::lock_guard<std::mutex> l(lock);
    return frame;
  }

  static inline viewstest::TXvfb* Server = nullptr;
  static inline Display* Dpy = nullptr;
  static inline ::Window Probe = 0;
};

// What the screen shows at (x, y): the window over the picture.
uint32_t ShownAt(int x, int y) {
  if (x >= kWindowRect.Left && x < kWindowRect.Right && y >= kWindowRect.Top && y < kWindowRect.Bottom)
    return kWindowColour;
  return Picture(x, y);
}

}  // namespace

TEST_F(DesktopX11, DevicesAreTheVirtualDesktopAndEachMonitor) {
  TZNDesktop desktop(true, "", nullptr);
  ASSERT_EQ(desktop.GetVideoDeviceCount(), 3);
  EXPECT_EQ(desktop.GetVideoDeviceList(0), "Desktop 640x240");
  // The server lists the added monitor first, then its own one.
  EXPECT_EQ(desktop.GetVideoDeviceList(1), "Monitor 1 320x240");
  EXPECT_EQ(desktop.GetVideoDeviceList(2), "Monitor 2 640x240");
  EXPECT_EQ(desktop.GetVideoDeviceList(3), "");
  desktop.SetVideoDeviceIndex(1);
  EXPECT_EQ(desktop.GetVideoRect(), vcl::Rect(320, 0, 640, 240));
  desktop.SetVideoDeviceIndex(5);
  EXPECT_EQ(desktop.GetVideoDeviceIndex(), 1);
  EXPECT_EQ(desktop.GetBrightness(), 128);
  EXPECT_EQ(desktop.GetContrast(), 128);
}

TEST_F(DesktopX11, TheWindowListFindsTheWindowByTitle) {
  std::vector<uintptr_t> handles;
  ASSERT_TRUE(PumpUntil(
      [&] {
        GetVisibleWindowsHandles(handles);
        return !handles.empty();
      },
      5000));
  uintptr_t found = 0;
  for (uintptr_t h : handles)
    if (GetWindowTitleByHandle(h) == "probe window") found = h;
  EXPECT_EQ(found, static_cast<uintptr_t>(Probe));
  EXPECT_EQ(GetWindowTitleByHandle(0), "");
}

// Each area mode through the camera: the frame's size and pixels equal the screen's.
TEST_F(DesktopX11, TheCameraDeliversTheScreenAreaOfEachMode) {
  struct TCase {
    const char* Name;
    TZNDesktopMode Mode;
    int32_t Device;
    vcl::TRect Rect;
    bool UseWindow;
    vcl::TRect Expected;
  };
  const TCase cases[] = {
      {"whole desktop", zndmFull, 0, {}, false, vcl::Rect(0, 0, 640, 240)},
      {"monitor 1", zndmFull, 1, {}, false, vcl::Rect(320, 0, 640, 240)},
      {"monitor 2", zndmFull, 2, {}, false, vcl::Rect(0, 0, 640, 240)},
      {"rectangle", zndmRect, 0, vcl::Rect(100, 100, 420, 200), false, vcl::Rect(100, 100, 420, 200)},
      {"window", zndmWindow, 0, {}, true, kWindowRect},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto frame = Grab([&](TZNCamera& cam) {
      cam.SetVideoDeviceIndex(c.Device);
      cam.SetDesktopMode(c.Mode);
      cam.SetDesktopRect(c.Rect);
      if (c.UseWindow) cam.SetDesktopWindowHandle(Probe);
    });
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetWidth(), c.Expected.Width());
    ASSERT_EQ(frame->GetHeight(), c.Expected.Height());
    for (int y = 0; y < frame->GetHeight(); y += 7)
      for (int x = 0; x < frame->GetWidth(); x += 5)
        ASSERT_EQ(frame->ScanLine(y)[x], ShownAt(c.Expected.Left + x, c.Expected.Top + y)) << x << "," << y;
  }
}

// Zoom 50 scales by area mean; the part of a rectangle outside the root is black.
TEST_F(DesktopX11, TheScaledPathIsTheAreaMeanAndOffRootPartsAreBlack) {
  const vcl::TRect area = vcl::Rect(400, 100, 720, 300);  // 80 columns and 60 rows off the root
  auto frame = Grab([&](TZNCamera& cam) {
    cam.SetDesktopMode(zndmRect);
    cam.SetDesktopRect(area);
    cam.SetDesktopZoomPercent(50);
  });
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->GetWidth(), 160);
  ASSERT_EQ(frame->GetHeight(), 100);
  const auto at = [](int x, int y) { return (x < kRootW && y < kRootH) ? ShownAt(x, y) : 0xFF000000u; };
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      const uint32_t got = frame->ScanLine(y)[x];
      for (int shift : {0, 8, 16}) {
        int sum = 0;
        for (int dy = 0; dy < 2; ++dy)
          for (int dx = 0; dx < 2; ++dx) sum += (at(area.Left + 2 * x + dx, area.Top + 2 * y + dy) >> shift) & 0xFF;
        ASSERT_NEAR(static_cast<int>((got >> shift) & 0xFF), sum / 4.0, 2.0) << x << "," << y << " shift " << shift;
      }
    }
}

namespace {

// A display that records switches instead of changing a real one.
class TStandInModes final : public IZNDesktopDisplayModes {
 public:
  std::vector<TZNDesktopVideoMode> Modes{{800, 600, 32}, {640, 240, 16}, {320, 240, 32}, {1024, 768, 32}};
  TZNDesktopVideoMode Now{640, 240, 32};
  std::vector<TZNDesktopVideoMode> Switched;
  std::vector<TZNDesktopVideoMode> List() override { return Modes; }
  TZNDesktopVideoMode Current() override { return Now; }
  bool Switch(const TZNDesktopVideoMode& Mode) override {
    Switched.push_back(Mode);
    return true;
  }
};

}  // namespace

TEST_F(DesktopX11, DisplayModesAreListedMatchedAndSwitchedThroughTheStandIn) {
  auto modes = std::make_shared<TStandInModes>();
  auto previous = ZNSetDesktopDisplayModes(modes);
  TZNDesktop desktop(true, "", nullptr);
  EXPECT_EQ(desktop.GetDesktopVideoModeCount(), 4);
  TZNDesktopVideoMode m;
  ASSERT_TRUE(desktop.GetDesktopVideoMode(3, m));
  EXPECT_EQ(m.Width, 1024);
  EXPECT_FALSE(desktop.GetDesktopVideoMode(4, m));
  // No monitor is flagged primary, so the first (320 x 240) counts; at depth 32 that is mode 2.
  EXPECT_EQ(desktop.GetDesktopVideoModeIndex(), 2);
  ASSERT_TRUE(desktop.GetDesktopCurrentVideoMode(m));
  EXPECT_EQ(m.Width, 320);
  modes->Modes.erase(modes->Modes.begin() + 2);
  EXPECT_EQ(desktop.GetDesktopVideoModeIndex(), -1);
  ASSERT_TRUE(desktop.GetDesktopCurrentVideoMode(m));
  EXPECT_EQ(m.Width, 640);
  EXPECT_EQ(m.ColorDepth, 32);
  EXPECT_TRUE(desktop.SetDesktopVideoMode(0));
  EXPECT_FALSE(desktop.SetDesktopVideoMode(7));
  ASSERT_EQ(modes->Switched.size(), 1u);
  EXPECT_EQ(modes->Switched[0].Width, 800);
  ZNSetDesktopDisplayModes(previous);
}
