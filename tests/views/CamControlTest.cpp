// The pan/tilt control: its zones at 50 x 50 with a playing camera that can move, the press and
// hover state machine for mouse, keys, focus and leaving against the simulated camera, attaching
// and detaching cameras, and its drawing by pixel probes at three sizes, stable from run to run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/CameraControlSupport.h"
#include "camera/ZNUCameraComponent.h"
#include "core/ZNUBitmap.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"
#include "support/Pump.h"
#include "views/ZNUCamControl.h"

using namespace vcl;

namespace {

using Targets = std::vector<std::string>;
using Z = TZNCamControl::TZones;

// The 50 x 50 control sits at the form's origin, so mouse positions sent through the form are the
// control's own coordinates. The simulated camera is attached to it, and the tests compare the
// requests that camera was sent.
class CamControlMoves : public ctltest::ControlFixture {
 protected:
  CamControlMoves() {
    Form.SetBounds(0, 0, 200, 200);
    Control = new TZNCamControl(&Form);
    Control->SetParent(&Form);
    Control->SetBounds(0, 0, 50, 50);
    Form.Show();
    Cam.SetCameraControl(Control);
  }
  // Detaches first: the form and its control are members here and go before the base fixture that
  // holds the camera.
  ~CamControlMoves() override {
    Cam.SetCameraControl(nullptr);
    StopPlaying();
  }
  // Gives the requests recorded after the first Before ones. The clamp keeps the range valid when
  // the list is shorter, and the result is then empty.
  Targets MovesSince(size_t Before) {
    const Targets all = Moves();
    return Targets(all.begin() + static_cast<ptrdiff_t>(std::min(Before, all.size())), all.end());
  }
  static std::string M(TZNCamMovementEx D) { return "/move.cgi?d=" + std::to_string(D); }
  static std::string S(TZNCamMovementEx D) { return "/stop.cgi?d=" + std::to_string(D); }
  // HitTest takes the centre as its last argument while TZones lists it first; this wrapper is
  // where the two orders meet.
  Z Hit(int32_t X, int32_t Y, bool Active = true) {
    Z z;
    Control->HitTest(X, Y, Active, z.Left, z.Up, z.Right, z.Down, z.Center);
    return z;
  }

  TForm Form{nullptr};
  // Owned by the form, which frees it; a test that deletes it itself sets this to null.
  TZNCamControl* Control;
};

TEST_F(CamControlMoves, ZonesAreConesAroundTheAxesAndACentreDisk) {
  Play();
  struct TCase {
    int32_t X, Y;
    Z Expected;  // centre, left, up, right, down
  };
  const TCase cases[] = {
      {25, 25, {true, false, false, false, false}},  {30, 25, {true, false, false, false, false}},
      {36, 25, {true, false, false, false, false}},  // 11 px: on the disk's edge
      {37, 25, {false, false, false, true, false}},  {40, 25, {false, false, false, true, false}},
      {40, 10, {false, false, true, true, false}},   {10, 25, {false, true, false, false, false}},
      {25, 5, {false, false, true, false, false}},   {25, 45, {false, false, false, false, true}},
      {5, 18, {false, true, false, false, false}},   // 19 degrees off the left axis
      {5, 8, {false, true, true, false, false}},     // 40 degrees: both cones
      {0, 49, {false, true, false, false, true}},    {49, 49, {false, false, false, true, true}},
  };
  // A diagonal lies in two cones at once: (40, 10) is 15 right and 15 above the centre, so both up
  // and right are set. A corner such as (0, 49) counts too although it lies outside the drawn
  // disk.
  for (const TCase& c : cases) EXPECT_EQ(Hit(c.X, c.Y), c.Expected) << c.X << "," << c.Y;
  EXPECT_EQ(Hit(40, 25, false), Z{}) << "inactive";
  TZNCamMovementEx d;
  // The flags come as left, up, right, down, centre, so this is up with right. With no flag set
  // the function returns false and gives no direction to use.
  ASSERT_TRUE(TZNCamControl::GetMoveDirection(d, false, true, true, false, false));
  EXPECT_EQ(d, zndUpRight);
  EXPECT_FALSE(TZNCamControl::GetMoveDirection(d, false, false, false, false, false));
}

TEST_F(CamControlMoves, NoZoneWhileNoCameraCanMove) {
  EXPECT_EQ(Hit(40, 25), Z{}) << "not playing";
  Form.DispatchMouseMove({}, 40, 25);
  Form.DispatchMouseDown(mbLeft, {ssLeft}, 40, 25);
  Form.DispatchMouseUp(mbLeft, {}, 40, 25);
  EXPECT_EQ(Control->Hover(), Z{});
  EXPECT_EQ(Moves(), Targets{});
}

TEST_F(CamControlMoves, MousePressMovesAndReleaseStops) {
  Play();
  struct TCase {
    const char* Name;
    int32_t X, Y;
    Targets Expected;
  };
  // A diagonal press is one move but two stops, right before up, since each arrow is stopped by
  // itself. Home has no stop request.
  const TCase cases[] = {
      {"right", 40, 25, {M(zndRight), S(zndRight)}},
      {"left", 8, 25, {M(zndLeft), S(zndLeft)}},
      {"up", 25, 6, {M(zndUp), S(zndUp)}},
      {"down", 25, 44, {M(zndDown), S(zndDown)}},
      {"up and right", 40, 10, {M(zndUpRight), S(zndRight), S(zndUp)}},
      {"home is not stopped", 30, 25, {M(zndHome)}},
  };
  int begins = 0;
  Control->OnBeginMove = [&](TObject* Sender) {
    EXPECT_EQ(Sender, &Cam);
    ++begins;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const size_t before = Moves().size();
    Form.DispatchMouseMove({}, c.X, c.Y);
    Form.DispatchMouseDown(mbLeft, {ssLeft}, c.X, c.Y);
    EXPECT_NE(Control->Pressed(), Z{});
    Form.DispatchMouseUp(mbLeft, {}, c.X, c.Y);
    EXPECT_EQ(Control->Pressed(), Z{});
    EXPECT_EQ(MovesSince(before), c.Expected);
  }
  // Six presses give five calls: the diagonal counts once despite its two stops, and home, which
  // stops nothing, does not count.
  EXPECT_EQ(begins, 5) << "one per camera and release that stopped something";
  EXPECT_TRUE(Control->Focused()) << "a press takes the focus";
}

TEST_F(CamControlMoves, KeysMoveWhileHeldAndAKeyReplacingAnotherStopsIt) {
  Play();
  Control->SetFocus();
  struct TCase {
    uint16_t Key;
    Targets Expected;
  };
  const TCase cases[] = {{VK_LEFT, {M(zndLeft), S(zndLeft)}}, {VK_RIGHT, {M(zndRight), S(zndRight)}},
                         {VK_UP, {M(zndUp), S(zndUp)}},       {VK_DOWN, {M(zndDown), S(zndDown)}},
                         {VK_SPACE, {M(zndHome)}},            {VK_F1, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    const size_t before = Moves().size();
    Form.DispatchKeyDown(c.Key, {});
    Form.DispatchKeyUp(c.Key, {});
    EXPECT_EQ(MovesSince(before), c.Expected);
  }
  // Left held, then Up pressed: Left is stopped before Up moves; the release stops Up.
  size_t before = Moves().size();
  // The keys do not combine into a diagonal: the second key takes the place of the first, and Left
  // never gets a key-up of its own here, so its stop must come from the change.
  Form.DispatchKeyDown(VK_LEFT, {});
  Form.DispatchKeyDown(VK_UP, {});
  EXPECT_EQ(Control->Pressed(), (Z{false, false, true, false, false}));
  Form.DispatchKeyUp(VK_UP, {});
  EXPECT_EQ(MovesSince(before), (Targets{M(zndLeft), S(zndLeft), M(zndUp), S(zndUp)}));
  // Another key while the mouse holds an arrow leaves it held; the release stops it.
  before = Moves().size();
  // (40, 25) is the right arrow. A key without a zone must not disturb what the mouse holds, so
  // one move and one stop are expected across both events.
  Form.DispatchMouseDown(mbLeft, {ssLeft}, 40, 25);
  Form.DispatchKeyDown(VK_F1, {});
  EXPECT_EQ(Control->Pressed(), (Z{false, false, false, true, false}));
  Form.DispatchMouseUp(mbLeft, {}, 40, 25);
  EXPECT_EQ(MovesSince(before), (Targets{M(zndRight), S(zndRight)}));
}

TEST_F(CamControlMoves, LosingTheFocusStopsWhatIsPressed) {
  Play();
  // A second control is there just to take the focus away; no key-up is sent, so the stop can come
  // from the loss of focus alone.
  auto* other = new TZNCamControl(&Form);
  other->SetParent(&Form);
  other->SetBounds(100, 100, 50, 50);
  Control->SetFocus();
  const size_t before = Moves().size();
  Form.DispatchKeyDown(VK_DOWN, {});
  other->SetFocus();
  EXPECT_EQ(Control->Pressed(), Z{});
  EXPECT_EQ(MovesSince(before), (Targets{M(zndDown), S(zndDown)}));
}

TEST_F(CamControlMoves, HoverFollowsTheMouseAndLeavingClearsIt) {
  Play();
  int enters = 0, leaves = 0;
  Control->OnMouseEnter = [&](TObject*) { ++enters; };
  Control->OnMouseLeave = [&](TObject*) { ++leaves; };
  Form.DispatchMouseMove({}, 40, 25);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(Control->Hover(), (Z{false, false, false, true, false}));
  Form.DispatchMouseMove({}, 25, 25);
  EXPECT_EQ(Control->Hover(), (Z{true, false, false, false, false}));
  Form.DispatchMouseMove({}, 150, 20);  // off the control
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(Control->Hover(), Z{});
}

TEST_F(CamControlMoves, TheEndOfAMoveReachesOnEndMoveAndAHeldZoneMovesAgain) {
  Play();
  Cam.SetCommandMode(znsmNoWait);
  std::vector<int32_t> ends;
  Control->OnEndMove = [&](TObject* Sender, int32_t Status) {
    EXPECT_EQ(Sender, &Cam);
    ends.push_back(Status);
  };
  Form.DispatchMouseDown(mbLeft, {ssLeft}, 8, 25);
  // The button stays down, so a second end means that the control sent the move again after the
  // first one finished.
  ASSERT_TRUE(PumpUntil([&] { return ends.size() >= 2; }, 10000)) << "the held zone was sent again";
  // Counts exact matches among the requests sent so far; it reads the list afresh on each call, so
  // it can serve as a wait condition.
  auto count = [&](const std::string& T) {
    int n = 0;
    for (const std::string& s : Sent()) n += s == T;
    return n;
  };
  EXPECT_GE(count(M(zndLeft)), 2);
  Form.DispatchMouseUp(mbLeft, {}, 8, 25);
  ASSERT_TRUE(PumpUntil([&] { return count(S(zndLeft)) == 1; }, 10000));
  EXPECT_EQ(ends[0], 0);
}

TEST_F(CamControlMoves, CamerasAttachAndDetach) {
  EXPECT_EQ(Control->CameraCount(), 1);
  EXPECT_EQ(Cam.GetCameraControl(), Control);
  // Attaching fills the camera's done event as well, and the last lines check that freeing the
  // control empties it again.
  EXPECT_TRUE(static_cast<bool>(Cam.CtrlDoneControlEvent));
  auto second = std::make_unique<ctltest::TTestCamera>();
  second->SetCameraControl(Control);
  EXPECT_EQ(Control->CameraCount(), 2);
  second.reset();
  EXPECT_EQ(Control->CameraCount(), 1) << "a freed camera detaches itself";
  // Unregistering a camera that is not attached fails and changes nothing.
  ctltest::TTestCamera stranger;
  EXPECT_THROW(Control->UnRegisterCamera(&stranger), EAssertionFailed);
  EXPECT_EQ(Control->CameraCount(), 1);
  // A freed control lets its cameras go.
  delete Control;
  // Cleared so nothing uses the freed object; the fixture's destructor detaches the camera without
  // touching Control.
  Control = nullptr;
  EXPECT_EQ(Cam.GetCameraControl(), nullptr);
  EXPECT_FALSE(static_cast<bool>(Cam.CtrlDoneControlEvent));
}

// ---- Drawing ------------------------------------------------------------------------------------

struct TPaintCase {
  int32_t W;
  int32_t Ring;                     // a diagonal offset at three quarters of the ring's radius
  TPoint ArrowInside;               // inside the right arrow
  TPoint MarkLine;                  // on the centre mark's horizontal bar
  int32_t MarkGrey;                 // the mark's cross, read back from the disk
  int32_t BorderX;                  // the border circle on the horizontal axis
};

class CamControlPaint : public ::testing::TestWithParam<TPaintCase> {
 protected:
  // The control drawn into a bitmap of its size.
  static std::unique_ptr<TBitmap> Render(TZNCamControl& C) {
    // No form or window is needed: the control draws straight into a bitmap of its own size, which
    // the caller then owns.
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetSize(C.GetWidth(), C.GetHeight());
    C.Draw(bmp->Canvas());
    return bmp;
  }
};

TColor Grey(int V) { return static_cast<TColor>(V | (V << 8) | (V << 16)); }

// A pen colour mixed in with ratio 1: each channel * 255 >> 8.
TColor FullMix(TColor C) {
  // The shift divides by 256, so full strength falls one short: 255 gives 65025 >> 8 = 254, and 0
  // stays 0. Pixels drawn by a pen are compared with this, not with the pen colour itself.
  auto ch = [](int V) { return (V * 255) >> 8; };
  return static_cast<TColor>(ch(GetRValue(C)) | (ch(GetGValue(C)) << 8) | (ch(GetBValue(C)) << 16));
}

TEST_P(CamControlPaint, DrawsTheDiskArrowsAndMark) {
  const TPaintCase& c = GetParam();
  TZNCamControl ctl(nullptr);
  ctl.SetBounds(0, 0, c.W, c.W);
  ctl.SetParentColor(false);
  ctl.SetColor(clWhite);
  ctl.SetDiskBrightness(0);  // no light: the disk is its colour scaled by the level
  auto bmp = Render(ctl);
  TCanvas* cv = bmp->Canvas();
  const int32_t cx = c.W / 2;
  EXPECT_EQ(cv->GetPixels(0, 0), clWhite);
  for (auto [sx, sy] : {std::pair{1, 1}, {1, -1}, {-1, 1}, {-1, -1}})
    EXPECT_EQ(cv->GetPixels(cx + sx * c.Ring, cx + sy * c.Ring), ColorToRGB(ctl.GetDiskColor())) << sx << sy;
  EXPECT_EQ(cv->GetPixels(c.ArrowInside.X, c.ArrowInside.Y), ctl.GetArrowColor());
  EXPECT_EQ(cv->GetPixels(c.MarkLine.X, c.MarkLine.Y), ctl.GetArrowColor());
  EXPECT_EQ(cv->GetPixels(cx, cx), Grey(c.MarkGrey));
  EXPECT_EQ(cv->GetPixels(c.BorderX, cx), FullMix(ctl.GetBorderColor()));
  // The same pixels every time.
  auto again = Render(ctl);
  // Any state left behind by the first drawing would show here; the assertion ends the test at the
  // first differing pixel instead of reporting thousands.
  for (int32_t y = 0; y < c.W; ++y)
    for (int32_t x = 0; x < c.W; ++x) ASSERT_EQ(again->Canvas()->GetPixels(x, y), cv->GetPixels(x, y)) << x << "," << y;
}

TEST_P(CamControlPaint, DisabledIsGreyAndHotAndPressedArrowsChangeColour) {
  const TPaintCase& c = GetParam();
  TZNCamControl ctl(nullptr);
  ctl.SetBounds(0, 0, c.W, c.W);
  ctl.SetDiskBrightness(0);
  ctl.SetDiskColor(clRed);
  const int32_t cx = c.W / 2;
  EXPECT_EQ(Render(ctl)->Canvas()->GetPixels(cx + c.Ring, cx + c.Ring), clRed);
  ctl.SetEnabled(false);
  auto bmp = Render(ctl);
  // Disabled, the red disk turns into the mean of its channels, (255 + 0 + 0) / 3 = 85.
  EXPECT_EQ(bmp->Canvas()->GetPixels(cx + c.Ring, cx + c.Ring), Grey(85));
  EXPECT_EQ(bmp->Canvas()->GetPixels(c.ArrowInside.X, c.ArrowInside.Y), ColorToRGB(clBtnShadow));
  // Disabled wins over hot, and below, pressed wins over hot.
  EXPECT_EQ(ctl.GetArrowFillColor(true, false), ColorToRGB(clBtnShadow));
  ctl.SetEnabled(true);
  EXPECT_EQ(ctl.GetArrowFillColor(true, false), ctl.GetArrowColorHot());
  EXPECT_EQ(ctl.GetArrowFillColor(true, true), ctl.GetArrowColorClicked());
}

// BorderX is half the size plus the outer radius: 25 + 23 = 48, 40 + 37 = 77 and 60 + 55 = 115.
// The last argument names the runs W50, W80 and W120, since test names may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CamControlPaint,
    ::testing::Values(TPaintCase{50, 11, {40, 25}, {29, 25}, 104, 48},
                      TPaintCase{80, 19, {63, 40}, {48, 40}, 99, 77},
                      TPaintCase{120, 28, {93, 60}, {74, 60}, 99, 115}),
    [](const ::testing::TestParamInfo<TPaintCase>& I) { return "W" + std::to_string(I.param.W); });

TEST(CamControlDrawing, WithoutABorderColourTheOuterCirclesShareTheSecondColour) {
  TZNCamControl ctl(nullptr);
  ctl.SetParentColor(false);
  // On black, a circle that was not drawn would read as Grey(0), which the last check rules out.
  ctl.SetColor(clBlack);
  ctl.SetBorderColor(clNone);
  TBitmap bmp;
  bmp.SetSize(50, 50);
  ctl.Draw(bmp.Canvas());
  // Radius r + 1 = 23 on the axis takes the colour of radius r = 22 (both mixed in at ratio 1).
  EXPECT_EQ(bmp.Canvas()->GetPixels(25 + 23, 25), bmp.Canvas()->GetPixels(25 + 22, 25));
  EXPECT_NE(bmp.Canvas()->GetPixels(25 + 23, 25), Grey(0));
}

TEST(CamControlPrimitives, TheLineWalksBothEndsIncluded) {
  TBitmap bmp;
  bmp.SetSize(20, 20);
  TCanvas* c = bmp.Canvas();
  c->Brush()->SetColor(clBlack);
  c->FillRect({0, 0, 20, 20});
  c->Pen()->SetColor(clWhite);
  // At x = 3 the line is at y = 2.5, so rows 2 and 3 share the strength evenly; at x = 4 it is at
  // exactly 3 and one pixel takes it all.
  ZNCamControlLine(c, 2, 2, 10, 6);  // slope 0.5: full, half/half, full, ...
  EXPECT_EQ(c->GetPixels(2, 2), FullMix(clWhite));
  EXPECT_EQ(c->GetPixels(10, 6), FullMix(clWhite));
  EXPECT_EQ(c->GetPixels(4, 3), FullMix(clWhite));
  const int half = GetRValue(c->GetPixels(3, 2));
  EXPECT_EQ(GetRValue(c->GetPixels(3, 3)), half);
  EXPECT_GT(half, 100);
  EXPECT_LT(half, 160);
  EXPECT_EQ(c->GetPixels(11, 6), Grey(0));
  ZNCamControlCircle(c, 10, 10, 5);
  EXPECT_EQ(c->GetPixels(15, 10), FullMix(clWhite));
  EXPECT_EQ(c->GetPixels(10, 5), FullMix(clWhite));
  EXPECT_EQ(c->GetPixels(10, 10), Grey(0));
}

}  // namespace
