// The camera view against real cameras: pan/tilt by mouse and keys driving the move and stop
// requests of a camera on the simulated camera (tests/peers/camera_sim.py), and the pictures of
// ffmpeg's Motion-JPEG source reaching the view's pixels, with the camera deleted while they flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "camera/CameraControlSupport.h"
#include "camera/InetPeers.h"
#include "camera/ZNUCameraComponent.h"
#include "core/ZNUImg.h"
#include "support/Pump.h"
#include "camera/FFmpegMJPEGServer.h"
#include "views/ZNUCamView.h"

using namespace vcl;

namespace {

using Targets = std::vector<std::string>;

// ---- Zones ----------------------------------------------------------------------------------------

TEST(CamViewZones, CentreDiskAndSixtyDegreeCones) {
  TZNCamView view(nullptr);
  view.SetShowCaption(false);
  view.SetBounds(0, 0, 400, 300);
  using Z = TZNCamView::TZones;
  // Going by the expected values, the five flags of a zone stand for home, left, right, up and
  // down, in that order.
  struct TCase {
    int32_t X, Y;
    Z Expected;
  };
  // Centre (200, 150); disk radius 90.
  const TCase cases[] = {
      {200, 200, Z{true, false, false, false, false}}, {100, 150, Z{false, true, false, false, false}},
      {100, 50, Z{false, true, false, true, false}},   {180, 20, Z{false, false, false, true, false}},
      {350, 160, Z{false, false, true, false, false}}, {210, 299, Z{false, false, false, false, true}},
      {380, 280, Z{false, false, true, false, true}},  {289, 150, Z{true, false, false, false, false}},
      {291, 150, Z{false, false, true, false, false}},
  };
  // Neighbouring cones overlap, so a diagonal offset sets two flags. (380, 280) lies 180 right and
  // 130 down of the centre, about 36 degrees off the horizontal and 54 off the vertical, and is in
  // both the right and the down cone. (180, 20) is only 20 to the left against 130 up, so it is up
  // alone. (289, 150) and (291, 150) are 89 and 91 from the centre, one on each side of the disk's
  // edge.
  for (const TCase& c : cases) EXPECT_EQ(view.ZonesAt(c.X, c.Y, 200, 150, true), c.Expected) << c.X << "," << c.Y;
  // With the last argument false the disk is left out: (200, 200), home in the table above,
  // becomes plain down.
  EXPECT_EQ(view.ZonesAt(200, 200, 200, 150, false), (Z{false, false, false, false, true})) << "no disk when dragging";
}

// ---- Move and stop requests ---------------------------------------------------------------------

class CamViewPanTilt : public ctltest::ControlFixture {
 protected:
  CamViewPanTilt() {
    Form.SetBounds(0, 0, 400, 320);
    View = new TZNCamView(&Form);
    View->SetBounds(0, 0, 400, 320);  // client area (0, 20, 400, 320); centre at (200, 150)
    Form.Show();
    View->SetVideoSource(&Cam);
  }
  ~CamViewPanTilt() override {
    // The view lets go of the camera before the stream stops and before Form, destroyed after this
    // body, takes the view with it.
    View->SetVideoSource(nullptr);
    StopPlaying();
  }
  // The request targets the camera should receive; d is the numeric value of the direction.
  static std::string M(TZNCamMovementEx D) { return "/move.cgi?d=" + std::to_string(D); }
  static std::string S(TZNCamMovementEx D) { return "/stop.cgi?d=" + std::to_string(D); }

  TForm Form{nullptr};
  // Owned by Form, so it is not deleted here.
  TZNCamView* View;
};

// The move goes out on the press and the stop on the release. Home is a single move with no stop.
// A diagonal is one combined move but two stops, one for each axis, left before up.
TEST_F(CamViewPanTilt, ToCursorPressMovesTowardsTheZoneAndReleaseStops) {
  Play();
  View->SetCamMoveMode(vcmmToCursor);
  struct TCase {
    const char* Name;
    int32_t X, Y;
    Targets Expected;
    TCursor Cursor;
  };
  const TCase cases[] = {
      {"left", 100, 150, {M(zndLeft), S(zndLeft)}, crZNCamLeft},
      {"right", 300, 150, {M(zndRight), S(zndRight)}, crZNCamRight},
      {"up", 200, 30, {M(zndUp), S(zndUp)}, crZNCamUp},
      {"down", 200, 315, {M(zndDown), S(zndDown)}, crZNCamDown},
      {"home", 200, 160, {M(zndHome)}, crZNCamCenter},
      {"left and up", 100, 50, {M(zndUpLeft), S(zndLeft), S(zndUp)}, crZNCamLeftUp},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The list of requests keeps growing over the cases, so only what was added after this point
    // is compared.
    const size_t before = Moves().size();
    Form.DispatchMouseMove({}, c.X, c.Y);
    Form.DispatchMouseDown(mbLeft, {ssLeft}, c.X, c.Y);
    EXPECT_EQ(View->GetCursor(), c.Cursor);
    Form.DispatchMouseUp(mbLeft, {}, c.X, c.Y);
    EXPECT_EQ(View->GetCursor(), crDefault);
    const Targets all = Moves();
    EXPECT_EQ(Targets(all.begin() + static_cast<ptrdiff_t>(before), all.end()), c.Expected);
  }
}

// Directions are measured from the point of the press, here (200, 150), and there is no home disk:
// 60 pixels to the right is already a move. At (205, 60) the offset is 5 right and 90 up, so the
// direction turns to up, and the old direction is stopped before the new one starts.
TEST_F(CamViewPanTilt, DragSendsNothingOnThePressAndFollowsTheMouse) {
  Play();
  ASSERT_EQ(View->GetCamMoveMode(), vcmmDrag);
  int begins = 0;
  View->OnBeginMove = [&](TObject* Sender) {
    // The sender is the camera, not the view.
    EXPECT_EQ(Sender, &Cam);
    ++begins;
  };
  Form.DispatchMouseMove({}, 200, 150);
  Form.DispatchMouseDown(mbLeft, {ssLeft}, 200, 150);
  EXPECT_EQ(Moves(), Targets{}) << "the press moves nothing";
  Form.DispatchMouseMove({ssLeft}, 260, 150);
  EXPECT_EQ(Moves(), (Targets{M(zndRight)}));
  Form.DispatchMouseMove({ssLeft}, 270, 152);
  EXPECT_EQ(Moves(), (Targets{M(zndRight)})) << "the same direction sends nothing again";
  Form.DispatchMouseMove({ssLeft}, 205, 60);
  EXPECT_EQ(Moves(), (Targets{M(zndRight), S(zndRight), M(zndUp)}));
  Form.DispatchMouseUp(mbLeft, {}, 205, 60);
  EXPECT_EQ(Moves(), (Targets{M(zndRight), S(zndRight), M(zndUp), S(zndUp)}));
  EXPECT_EQ(begins, 2) << "each stop that was sent";
  Form.DispatchMouseMove({}, 300, 150);
  EXPECT_EQ(Moves().size(), 4u) << "no button, no move";
}

// Key down sends the move and key up the stop. Space acts as home and so has no stop, and a key
// without a direction, such as F1, sends nothing.
TEST_F(CamViewPanTilt, ArrowKeysAndSpaceMoveWhileHeld) {
  Play();
  // The keys are dispatched to the form, so the view needs the focus to get them.
  View->SetFocus();
  struct TCase {
    uint16_t Key;
    Targets Expected;
  };
  const TCase cases[] = {{VK_LEFT, {M(zndLeft), S(zndLeft)}},
                         {VK_RIGHT, {M(zndRight), S(zndRight)}},
                         {VK_UP, {M(zndUp), S(zndUp)}},
                         {VK_DOWN, {M(zndDown), S(zndDown)}},
                         {VK_SPACE, {M(zndHome)}},
                         {VK_F1, {}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    const size_t before = Moves().size();
    Form.DispatchKeyDown(c.Key, {});
    Form.DispatchKeyUp(c.Key, {});
    const Targets all = Moves();
    EXPECT_EQ(Targets(all.begin() + static_cast<ptrdiff_t>(before), all.end()), c.Expected);
  }
}

TEST_F(CamViewPanTilt, NothingMovesWithoutAPlayingCameraAMoveRightOrAMoveMode) {
  std::vector<std::string> events;
  View->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int32_t, int32_t) { events.push_back("down"); };
  View->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { events.push_back("key"); };
  View->SetCamMoveMode(vcmmToCursor);
  View->SetFocus();
  // The point and the key are ones that move the camera left in the tests above, so an empty
  // request list shows that the condition under test held them back.
  const auto steer = [&] {
    Form.DispatchMouseMove({}, 100, 150);
    Form.DispatchMouseDown(mbLeft, {ssLeft}, 100, 150);
    EXPECT_EQ(View->GetCursor(), crDefault);
    Form.DispatchMouseUp(mbLeft, {}, 100, 150);
    Form.DispatchKeyDown(VK_LEFT, {});
    Form.DispatchKeyUp(VK_LEFT, {});
  };
  steer();  // not playing
  Play();
  Cam.SetAccess(uaVisitor);
  steer();  // no move right
  // The right is given back so that the move mode is the only thing left to block the last round.
  Cam.SetAccess(uaOperator);
  View->SetCamMoveMode(vcmmNone);
  steer();
  EXPECT_EQ(Moves(), Targets{});
  EXPECT_EQ(events, (std::vector<std::string>{"down", "key", "down", "key", "down", "key"}))
      << "the application's events still come";
}

// ---- Pictures of a real Motion-JPEG source ------------------------------------------------------

TEST(CamViewSource, ShowsTheMovingPictureOfAMotionJpegCameraAndSurvivesItsDeletion) {
  camtest::TFFmpegMJPEGServer server(25, "320x240");
  TForm form(nullptr);
  form.SetBounds(0, 0, 320, 260);
  auto* view = new TZNCamView(&form);
  view->SetBounds(0, 0, 320, 260);  // the frame fills the client area one to one
  form.Show();
  // Created without an owner, because the test deletes it itself while the view still has it as
  // its source.
  auto* cam = new TZNCamera(nullptr);
  cam->SetURL(server.URL());
  view->SetVideoSource(cam);
  cam->PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return view->GetFPS() > 0 || view->GetImageCount() > 5; }, 20000));
  // Painting right before the snapshot keeps the two pictures close in time.
  form.PaintPending();
  // The form shows what the camera's snapshot holds (within what two successive pictures differ).
  std::unique_ptr<TZNImageWrapper> snap(cam->GetSnapShot());
  ASSERT_NE(snap, nullptr);
  TZNXBitmap* s = snap->GetBitmap();
  ASSERT_EQ(s->GetWidth(), 320);
  long diff = 0;
  for (int y = 0; y < 240; y += 4)
    for (int x = 0; x < 320; x += 4) {
      // The picture starts below the 20 pixel caption. TColor keeps red in its lowest byte while
      // the bitmap's pixel has it in bits 16 to 23, so the channels are taken apart differently.
      const TColor p = form.GetSurface()->Canvas()->GetPixels(x, 20 + y);
      const uint32_t q = s->ScanLine(y)[x];
      diff += std::abs(GetRValue(p) - static_cast<int>((q >> 16) & 0xFF)) +
              std::abs(GetGValue(p) - static_cast<int>((q >> 8) & 0xFF)) + std::abs(GetBValue(p) - static_cast<int>(q & 0xFF));
    }
  // Every fourth pixel both ways gives 80 by 60 samples of three channels, 14400 differences,
  // whose mean must stay below 24 out of 255.
  EXPECT_LT(diff / (80 * 60 * 3), 24);
  delete cam;  // while frames flow
  // Nobody detached the camera, so the view must have dropped its pointer when the camera was
  // deleted.
  EXPECT_EQ(view->GetVideoSource(), nullptr);
  // Gives work still queued from the stream a chance to run with the camera gone.
  PumpFor(50);
}

}  // namespace
