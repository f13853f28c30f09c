#pragma once
// A test suite whose forms show on an X server of its own: one Xvfb of Width x Height x 24 for the
// suite, the X11 window back end on it for each test (the back end in use before comes back
// afterwards), and a connection of the test's own for screenshots. Skipped when Xvfb is not
// installed. Use it as the base of the suite's fixture: class MySuite : public TXvfbTest<800, 600> {};

#include <gtest/gtest.h>

#include "platform/vcl/WindowSystem.h"
#include "support/Pump.h"
#include "support/X11Probe.h"
#include "support/Xvfb.h"

namespace viewstest {

template <int Width, int Height>
class TXvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Server = new TXvfb;
    if (!Server->Start(std::to_string(Width) + "x" + std::to_string(Height) + "x24")) {
      delete Server;
      Server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    vcl::CloseX11WindowBackend();
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    if (Server == nullptr) GTEST_SKIP() << "no Xvfb";
    FSaved = vcl::SetWindowBackend(nullptr);
    ASSERT_NE(vcl::UseX11WindowBackend(Server->Name.c_str()), nullptr);
    Dpy = XOpenDisplay(Server->Name.c_str());
    ASSERT_NE(Dpy, nullptr);
  }
  void TearDown() override {
    if (Dpy != nullptr) XCloseDisplay(Dpy);
    if (Server != nullptr) vcl::SetWindowBackend(FSaved);
  }

  // The screen's pixels of a rectangle of the root, as 0x00RRGGBB row by row.
  std::vector<uint32_t> Grab(int X, int Y, int W, int H) { return viewstest::Grab(Dpy, X, Y, W, H); }

  static inline TXvfb* Server = nullptr;
  Display* Dpy = nullptr;

 private:
  vcl::TWindowBackend* FSaved = nullptr;
};

}  // namespace viewstest
