// The X11 back end on an X server of the test's own (Xvfb on a free display): the form's controls
// on the screen by pixel probes of a screenshot, a click and a key sent with XTest reaching the
// handlers, a resize from the X server reaching WM_SIZE and a repaint, and closing the window
// ending ShowModal. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUImg.h"
#include "views/ZNUCamView.h"
#include "FormFixture.h"
#include "camera/ZNULogon.h"
#include "platform/vcl/WindowSystem.h"
#include "platform/win/MainLoop.h"
#include "support/Pump.h"
#include "camera/FFmpegMJPEGServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/XvfbFixture.h"

using namespace vcl;
using viewstest::TProbeForm;

namespace {

class X11 : public viewstest::TXvfbTest<640, 480> {
 protected:
  // The screen's pixel at (X, Y) as a TColor.
  TColor ScreenPixel(int X, int Y) {
    XImage* img = XGetImage(Dpy, DefaultRootWindow(Dpy), X, Y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr) return clNone;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
  }
  // Pumps the main thread until the screen's pixel at (X, Y) is Color.
  bool ScreenShows(int X, int Y, TColor Color) {
    return PumpUntil([&] { return ScreenPixel(X, Y) == Color; }, 10000);
  }
  void Click(int X, int Y) {
    XTestFakeMotionEvent(Dpy, DefaultScreen(Dpy), X, Y, CurrentTime);
    XTestFakeButtonEvent(Dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(Dpy, 1, False, CurrentTime);
    XFlush(Dpy);
  }
  void Key(KeySym Sym) {
    const KeyCode code = XKeysymToKeycode(Dpy, Sym);
    XTestFakeKeyEvent(Dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(Dpy, code, False, CurrentTime);
    XFlush(Dpy);
  }
  bool Mapped(TProbeForm& F) {
    return PumpUntil([&] {
      if (F.Form.GetWindow() == nullptr) return false;
      XWindowAttributes a{};
      return XGetWindowAttributes(Dpy, static_cast<Window>(F.Form.GetWindow()->Native), &a) != 0 &&
             a.map_state == IsViewable;
    }, 10000);
  }
};

TEST_F(X11, TheFormShowsOnTheScreenAndTakesInput) {
  TProbeForm f;
  f.Form.Show();
  ASSERT_TRUE(Mapped(f));
  // The form's client area lies at (20, 30) of the screen (no window manager).
  const int ox = 20, oy = 30;
  ASSERT_TRUE(ScreenShows(ox + 10, oy + 10, clRed));
  EXPECT_EQ(ScreenPixel(ox + 2, oy + 2), clWhite);
  EXPECT_EQ(ScreenPixel(ox + 109, oy + 59), clRed);
  EXPECT_EQ(ScreenPixel(ox + 110, oy + 60), clWhite);
  EXPECT_EQ(ScreenPixel(ox + 120, oy + 80), clLime);
  EXPECT_EQ(ScreenPixel(ox + 125, oy + 85), clBlue);
  EXPECT_EQ(ScreenPixel(ox + 205, oy + 15), ColorToRGB(clBtnFace));
  bool ink = false;
  for (int y = 70; y < 90 && !ink; ++y)
    for (int x = 10; x < 60 && !ink; ++x) ink = GetGValue(static_cast<uint32_t>(ScreenPixel(ox + x, oy + y))) < 0x80;
  EXPECT_TRUE(ink) << "the label's text";

  // A click on the probe and a key while it has the focus.
  Click(ox + 130, oy + 90);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& e : f.Probe->Events)
      if (e.rfind("up 0 10,10", 0) == 0) return true;
    return false;
  }, 10000));
  EXPECT_TRUE(f.Probe->Focused());
  Key(XK_Left);
  ASSERT_TRUE(PumpUntil([&] { return !f.Probe->Events.empty() && f.Probe->Events.back() == "key 37"; }, 10000));
  // A click on the button.
  Click(ox + 220, oy + 20);
  ASSERT_TRUE(PumpUntil([&] { return f.Clicks == 1; }, 10000));

  // A resize from the X server: WM_SIZE and a repaint of the grown probe.
  const int32_t sizes = f.Probe->Sizes;
  XResizeWindow(Dpy, static_cast<Window>(f.Form.GetWindow()->Native), 400, 260);
  XFlush(Dpy);
  ASSERT_TRUE(PumpUntil([&] { return f.Probe->Sizes > sizes && f.Probe->LastSize.cx == 200; }, 10000));
  EXPECT_EQ(f.Form.GetClientWidth(), 400);
  EXPECT_TRUE(ScreenShows(ox + 319, oy + 199, clLime));
  EXPECT_TRUE(ScreenShows(ox + 390, oy + 250, clWhite));
}

// Runs Step on the main thread, again and again, until it answers true; after 20 s the form ends
// with mrAbort so that a fault cannot hang the modal loop. Lives on the stack across ShowModal.
class TRepeatUntil {
 public:
  TRepeatUntil(TCustomForm& Form, std::function<bool()> Step)
      : FForm(Form), FStep(std::move(Step)), FDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20)) {
    win::mainloop::Post(this, [this] { Run(); });
  }
  ~TRepeatUntil() { win::mainloop::RemovePosted(this); }

 private:
  void Run() {
    if (FStep()) return;
    if (std::chrono::steady_clock::now() > FDeadline) {
      FForm.SetModalResult(3);
      return;
    }
    win::mainloop::Post(this, [this] { Run(); });
  }
  TCustomForm& FForm;
  std::function<bool()> FStep;
  std::chrono::steady_clock::time_point FDeadline;
};

TEST_F(X11, ClosingTheWindowOrPressingOkEndsShowModal) {
  {
    // The window manager's close: WM_DELETE_WINDOW from another client.
    TProbeForm f;
    TRepeatUntil repeat(f.Form, [&] {
      if (f.Form.GetWindow() == nullptr || ScreenPixel(20 + 10, 30 + 10) != clRed) return false;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = static_cast<Window>(f.Form.GetWindow()->Native);
      e.xclient.message_type = XInternAtom(Dpy, "WM_PROTOCOLS", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(XInternAtom(Dpy, "WM_DELETE_WINDOW", False));
      XSendEvent(Dpy, e.xclient.window, False, NoEventMask, &e);
      XFlush(Dpy);
      return true;
    });
    EXPECT_EQ(f.Form.ShowModal(), mrCancel);
    EXPECT_EQ(f.Form.GetWindow(), nullptr);
  }
  {
    // Once the OK button shows on the screen, click it.
    TProbeForm f;
    TRepeatUntil repeat(f.Form, [&] {
      if (f.Form.GetWindow() == nullptr || ScreenPixel(20 + 205, 30 + 15) != ColorToRGB(clBtnFace)) return false;
      Click(20 + 240, 30 + 25);
      return true;
    });
    EXPECT_EQ(f.Form.ShowModal(), mrOk);
  }
}

TEST_F(X11, TheLoginDialogTakesTypedCredentialsInItsWindow) {
  TfrmZNLogin form(nullptr);
  form.SetPosition(poDesigned);
  form.SetLeft(40);
  form.SetTop(40);
  int step = 0;
  TRepeatUntil repeat(form, [&] {
    if (form.GetWindow() == nullptr) return false;
    const TPoint user = form.txtUsername->ClientToForm({5, 5});
    if (step == 0) {
      // Wait until the edit shows, then click into it and type.
      if (ScreenPixel(40 + user.X, 40 + user.Y) != ColorToRGB(clWindow)) return false;
      Click(40 + user.X, 40 + user.Y);
      step = 1;
      return false;
    }
    if (step == 1) {
      if (!form.txtUsername->Focused()) return false;
      Key(XK_a);
      Key(XK_b);
      step = 2;
      return false;
    }
    if (form.txtUsername->GetText() != "ab") return false;
    Key(XK_Return);  // the default button
    return true;
  });
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(form.txtUsername->GetText(), "ab");
}

}  // namespace

using viewstest::MeanDifference;

TEST_F(X11, ACameraViewShowsTheMovingPictureOfAMotionJpegCamera) {
  camtest::TFFmpegMJPEGServer server(25, "320x240");
  TForm form(nullptr);
  form.SetPosition(poDesigned);
  form.SetBounds(20, 30, 320, 260);
  auto* view = new TZNCamView(&form);
  view->SetBounds(0, 0, 320, 260);  // the frame fills the client area (0, 20, 320, 260) one to one
  TZNCamera cam(nullptr);
  cam.SetURL(server.URL());
  view->SetVideoSource(&cam);
  form.Show();
  // "No Video" first: the background colour in the video rectangle.
  ASSERT_TRUE(ScreenShows(20 + 5, 30 + 25, ColorToRGB(view->GetColor())));
  EXPECT_EQ(ScreenPixel(20 + 100, 30 + 5), view->GetCaptionColor()) << "the caption band";
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return view->GetImageCount() > 3; }, 20000));
  const int ox = 20, oy = 30 + 20;
  // The screen shows the camera's picture: compare with its snapshot taken at the same moment
  // (the gate holds the frame on screen while the view is locked).
  view->LockUpdates();
  PumpFor(100);
  std::unique_ptr<TZNImageWrapper> snap;
  std::vector<uint32_t> shown;
  {
    TCriticalSectionGuard lock(view->GetFrameLock());
    shown = Grab(ox, oy, 320, 240);
    snap.reset(cam.GetSnapShot());
  }
  ASSERT_NE(snap, nullptr);
  std::vector<uint32_t> expected;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) expected.push_back(snap->GetBitmap()->ScanLine(y)[x] & 0xFFFFFFu);
  EXPECT_LT(MeanDifference(shown, expected), 12.0) << "screen against the camera's snapshot";
  view->UnlockUpdates(true);
  // A second later the picture has moved.
  PumpFor(1000);
  ASSERT_TRUE(PumpUntil([&] { return MeanDifference(Grab(ox, oy, 320, 240), shown) > 0.5; }, 5000));
  cam.Abort();
  cam.WaitForVideo();
  view->SetVideoSource(nullptr);
}
