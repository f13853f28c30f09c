// Pan/tilt movement of the camera component against the simulated camera: each make's move and
// stop requests, the move timer, stops asked while the move is in flight, diagonals, mirroring,
// the refusals, the completion notices, and the offered and accessible sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/CameraControlSupport.h"
#include "core/ZNUMediaSource.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/System.h"
#include "support/Pump.h"

namespace {

using ctltest::ControlFixture;
using ctltest::Options;

using Targets = std::vector<std::string>;

// The simulator's URLs carry the direction as its enum number: zndLeft is 3, zndUp 4 and zndRight
// 5, so a left move is "/move.cgi?d=3". Tests compare these strings with the log that Sent()
// returns.
std::string MoveOf(int D) { return "/move.cgi?d=" + std::to_string(D); }
std::string StopOf(int D) { return "/stop.cgi?d=" + std::to_string(D); }

// std::count returns a signed difference; the cast lets the result be compared with unsigned
// literals such as 1u without a sign mismatch.
size_t CountOf(const Targets& T, const std::string& S) { return static_cast<size_t>(std::count(T.begin(), T.end(), S)); }

// An empty subclass gives the plain tests a suite name of their own. The parameterised suites need
// separate classes, since gtest wants one fixture class per suite.
class CameraMove : public ControlFixture {};

// ---- Each make's requests ------------------------------------------------------------------

struct TMakeCase {
  // Becomes the suffix of the test's name through the generator lambda, so it must be unique in
  // the list and hold just letters, digits or underscores.
  const char* Name;
  TZNCameraType Make;
  // The expected result of both Move and MoveStop: a make that refuses the move has nothing to
  // stop either.
  bool Moves;
  Targets Expected;
  // Whether the move timer runs between the move and the stop; after the stop it must be off for
  // every make.
  bool Timer;
  // The statuses OnMoved reports, one per completed command and not per request. A move made of
  // two URLs gives a single 0, and a stop that sends no URL adds none.
  std::vector<int32_t> Statuses;
};

class CameraMoveByMake : public ControlFixture, public testing::WithParamInterface<TMakeCase> {};

// Runs in the fixture's wait mode, so each call has completed when it returns and the log can be
// compared without pumping. Comparing the whole list checks the order and also that no extra
// request went out.
TEST_P(CameraMoveByMake, MoveAndStopSendTheMakesURLsInOrder) {
  const TMakeCase& c = GetParam();
  Cam.SetMakes({c.Make});
  EXPECT_EQ(Cam.Move(zndLeft), c.Moves);
  EXPECT_EQ(Cam.IsTimerMoveEnabled(), c.Timer);
  EXPECT_EQ(Cam.MoveStop(zndLeft), c.Moves);
  EXPECT_FALSE(Cam.IsTimerMoveEnabled());
  EXPECT_EQ(Sent(), c.Expected);
  EXPECT_EQ(Moved, c.Statuses);
  // Left unset on purpose: GetMoveDirection must return false once the stop has cleared the
  // direction, so the value is not read.
  TZNCamMovementEx d;
  EXPECT_FALSE(Cam.GetMoveDirection(d));
}

INSTANTIATE_TEST_SUITE_P(
    Makes, CameraMoveByMake,
    testing::Values(TMakeCase{"Foscam", znctFoscam, true, {MoveOf(3), StopOf(3)}, false, {0, 0}},
                    // Two move URLs, no stop URL: the stop is the end of the repetition.
                    TMakeCase{"Panasonic", znctPanasonic, true, {MoveOf(3), "/move2.cgi?d=3"}, true, {0}},
                    TMakeCase{"Axis", znctAxis, true, {MoveOf(3), StopOf(3)}, true, {0, 0}},
                    TMakeCase{"Mobotix", znctMobotix, true, {MoveOf(3), StopOf(3)}, true, {0, 0}},
                    TMakeCase{"DLink", znctDLink, false, {}, false, {}}),
    [](const testing::TestParamInfo<TMakeCase>& I) { return std::string(I.param.Name); });

// ---- The move timer ------------------------------------------------------------------------

struct TTimerCase {
  const char* Name;
  TZNCameraType Make;
  // True where the make's move has to be sent again by the timer until the stop; false where one
  // request keeps the camera moving.
  bool Repeats;
};

class CameraMoveTimer : public ControlFixture, public testing::WithParamInterface<TTimerCase> {};

TEST_P(CameraMoveTimer, RepeatsTheMoveUntilTheStopOnlyForMakesThatNeedIt) {
  const TTimerCase& c = GetParam();
  Cam.SetMakes({c.Make});
  ASSERT_TRUE(Cam.Move(zndRight));
  if (c.Repeats) {
    // The first request comes from Move itself, so three of them prove at least two timer ticks.
    // The long limit is for slow machines; the wait ends as soon as the third is logged.
    EXPECT_TRUE(PumpUntil([&] { return CountOf(Sent(), MoveOf(5)) >= 3; }, 5000));
    // Each tick sends one move and returns: ticks that come while it is answered do not nest.
    EXPECT_LE(CountOf(Sent(), MoveOf(5)), 4u);
  } else {
    // Long enough for about three ticks, so a timer started by mistake would show up as a second
    // request.
    PumpFor(350);
    EXPECT_EQ(CountOf(Sent(), MoveOf(5)), 1u);
  }
  Cam.MoveStop(zndRight);
  // Counted after MoveStop returned, as the number of repeats up to then depends on timing. Only
  // growth from here on would be an error.
  const size_t moves = CountOf(Sent(), MoveOf(5));
  PumpFor(300);
  EXPECT_EQ(CountOf(Sent(), MoveOf(5)), moves) << "nothing is repeated after the stop";
  EXPECT_FALSE(Cam.IsTimerMoveEnabled());
}

INSTANTIATE_TEST_SUITE_P(Makes, CameraMoveTimer,
                         testing::Values(TTimerCase{"Panasonic", znctPanasonic, true},
                                         TTimerCase{"Axis", znctAxis, true}, TTimerCase{"Foscam", znctFoscam, false}),
                         [](const testing::TestParamInfo<TTimerCase>& I) { return std::string(I.param.Name); });

// Covers the guard between the timer and the command in flight: a tick that finds the previous
// move unanswered must skip, or slow replies would pile up requests.
TEST_F(CameraMove, TimerTicksSendNothingWhileTheMoveIsInFlight) {
  Cam.SetMakes({znctAxis});
  Cam.SetCommandMode(znsmNoWait);
  // The reply takes well over the ticks watched and well under the request time-out, so a
  // busy machine can neither end it early nor time it out.
  Options().MoveDelayMs = 650;
  // With a delay set, the move goes to the slow URL, which carries the delay itself. A request
  // already sent therefore keeps its 650 ms even after the option is reset.
  const std::string slow = "/slow.cgi?ms=650&d=4";
  ASSERT_TRUE(Cam.Move(zndUp));
  EXPECT_TRUE(Cam.IsTimerMoveEnabled());
  ASSERT_TRUE(PumpUntil([&] { return CountOf(Sent(), slow) == 1; }));
  // Three ticks pass while the first move is answered slowly.
  PumpFor(300);
  EXPECT_EQ(CountOf(Sent(), slow), 1u);
  // The repetition resumes once the reply is in: the next tick sends the second move. This also
  // shows that the skipped ticks did not end the timer.
  ASSERT_TRUE(PumpUntil([&] { return CountOf(Sent(), slow) >= 2; }));
  Options().MoveDelayMs = 0;
  // The second slow move has just been sent, so this stop is normally accepted as pending and goes
  // out when that move is answered.
  EXPECT_TRUE(Cam.MoveStop(zndUp));
  // Both conditions are needed before the snapshot: the stop must be logged and the timer off,
  // otherwise a late tick could still add a move.
  ASSERT_TRUE(PumpUntil([&] { return CountOf(Sent(), StopOf(4)) == 1 && !Cam.IsTimerMoveEnabled(); }));
  const Targets atStop = Sent();
  PumpFor(250);
  EXPECT_EQ(Sent(), atStop);
}

// ---- Stops while the move is in flight -------------------------------------------------------

TEST_F(CameraMove, AStopAskedWhileTheMoveIsInFlightIsSentWhenTheMoveSucceeded) {
  // Without waiting, Move returns true as soon as the command has started. The lines up to the
  // first PumpUntil therefore run while the move is unanswered.
  Cam.SetCommandMode(znsmNoWait);
  ASSERT_TRUE(Cam.Move(zndLeft));
  EXPECT_FALSE(Cam.Move(zndLeft)) << "the direction is in flight";
  // True here means the stop was noted, not sent. It follows from the completion of the move,
  // which is why the log still holds no stop on the next line.
  EXPECT_TRUE(Cam.MoveStop(zndLeft));
  EXPECT_EQ(CountOf(Sent(), StopOf(3)), 0u) << "nothing is sent before the move completed";
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 2; }));
  EXPECT_EQ(Sent(), (Targets{MoveOf(3), StopOf(3)}));
  EXPECT_EQ(Moved, (std::vector<int32_t>{0, 0})) << "the stop reports through OnMoved too";
  TZNCamMovementEx d;
  EXPECT_FALSE(Cam.GetMoveDirection(d));
}

TEST_F(CameraMove, AFailedMoveSettlesItsPendingStopAndTheDirectionMovesAgain) {
  Cam.SetCommandMode(znsmNoWait);
  // Makes the moves go to a URL answered with HTTP 500. The failure is then a real reply passing
  // through the normal completion path.
  Options().FailMoves = true;
  ASSERT_TRUE(Cam.Move(zndLeft));
  EXPECT_TRUE(Cam.MoveStop(zndLeft));
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 1; }));
  // Gives a stop sent by mistake time to reach the log; without this pause the checks below could
  // pass too early.
  PumpFor(100);
  EXPECT_EQ(Moved, std::vector<int32_t>{1});
  EXPECT_EQ(Sent(), Targets{"/status.cgi?code=500&d=3"}) << "no stop follows a failed move";
  TZNCamMovementEx d;
  EXPECT_FALSE(Cam.GetMoveDirection(d));
  EXPECT_FALSE(Cam.MoveStop(zndLeft)) << "nothing moves";
  Options().FailMoves = false;
  EXPECT_TRUE(Cam.Move(zndLeft)) << "the direction is not left refusing moves";
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 2; }));
  // One and not two, because the failed attempt went to the status URL and does not match
  // MoveOf(3).
  EXPECT_EQ(CountOf(Sent(), MoveOf(3)), 1u);
}

// Move pumps the main loop while it waits, so the timer below can call MoveStop from inside it, as
// a button release would. The inner call must wait for the move, send the stop and return the
// stop's own result to its caller.
TEST_F(CameraMove, InWaitModeAStopDuringTheMoveWaitsForItAndTakesTheStopsResult) {
  Options().MoveDelayMs = 300;
  vcl::TTimer press(nullptr);
  press.SetInterval(30);
  bool stopResult = false;
  // Kept apart from stopResult so that a release that never happened is not mistaken for a refused
  // stop.
  bool stopCalled = false;
  press.OnTimer = [&](vcl::TObject*) {
    // Switched off before MoveStop, which pumps the loop as well: a second tick after 30 ms would
    // otherwise call it again from within itself.
    press.SetEnabled(false);
    stopCalled = true;
    stopResult = Cam.MoveStop(zndLeft);
  };
  press.SetEnabled(true);
  EXPECT_TRUE(Cam.Move(zndLeft));
  ASSERT_TRUE(stopCalled) << "the release came while the move was in flight";
  EXPECT_TRUE(stopResult);
  EXPECT_EQ(Sent(), (Targets{"/slow.cgi?ms=300&d=3", StopOf(3)}));
  EXPECT_EQ(Moved, (std::vector<int32_t>{0, 0}));
  // Both nested calls have ended, so the command lock must be released and the thread pointer
  // cleared; a leftover of either would affect later commands.
  EXPECT_FALSE(Cam.AreCommandsLocked());
  EXPECT_EQ(Cam.GetThreadExecute(), nullptr);
}

// ---- Diagonals, mirroring, home ----------------------------------------------------------------

TEST_F(CameraMove, ADiagonalMovesBothPartsAndEachPartStopsOnItsOwn) {
  Cam.SetCommandMode(znsmNoWait);
  ASSERT_TRUE(Cam.Move(zndUpLeft));
  // The diagonal books left and up together, so either part asked for alone is refused as already
  // moving.
  EXPECT_FALSE(Cam.Move(zndLeft));
  EXPECT_FALSE(Cam.Move(zndUp));
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 1; }));
  TZNCamMovementEx d = zndHome;
  ASSERT_TRUE(Cam.GetMoveDirection(d));
  EXPECT_EQ(d, zndUpLeft);
  // Back to wait mode so that each stop is finished, and its part cleared, before the direction is
  // read again.
  Cam.SetCommandMode(znsmWait);
  EXPECT_TRUE(Cam.MoveStop(zndLeft));
  ASSERT_TRUE(Cam.GetMoveDirection(d));
  // Stopping one part reduces the direction instead of clearing it: up-left without left is up.
  // Hence one move request is followed by two stop requests, one per part.
  EXPECT_EQ(d, zndUp);
  EXPECT_TRUE(Cam.MoveStop(zndUp));
  EXPECT_FALSE(Cam.GetMoveDirection(d));
  EXPECT_EQ(Sent(), (Targets{MoveOf(zndUpLeft), StopOf(zndLeft), StopOf(zndUp)}));
}

// One flip setting with the direction the user asks for and the one the camera must receive. The
// flip values combine as bits: 3 mirrors both axes, turning up-left into down-right.
struct TMirrorCase {
  int32_t Flip;  // 1 vertical, 2 horizontal
  TZNCamMovementEx Pressed;
  TZNCamMovementEx Sent;
};

class CameraMoveMirrored : public ControlFixture, public testing::WithParamInterface<TMirrorCase> {};

// The camera gets the mirrored direction while GetMoveDirection keeps the pressed one, so the
// caller can stop with the direction it started. With flip 2, pressing left sends d=5 for the move
// and d=5 again for the stop.
TEST_P(CameraMoveMirrored, SendsTheMirroredDirectionAndBooksThePressedOne) {
  const TMirrorCase& c = GetParam();
  Cam.DoSetFlip(c.Flip);
  ASSERT_TRUE(Cam.Move(c.Pressed));
  TZNCamMovementEx d = zndHome;
  // Directions numbered below zndLeft, here the patrol case, are not checked for a booked
  // direction; their requests still are.
  if (c.Pressed >= zndLeft) {
    ASSERT_TRUE(Cam.GetMoveDirection(d));
    EXPECT_EQ(d, c.Pressed);
  }
  EXPECT_TRUE(Cam.MoveStop(c.Pressed));
  EXPECT_EQ(Sent(), (Targets{MoveOf(c.Sent), StopOf(c.Sent)}));
}

INSTANTIATE_TEST_SUITE_P(Flips, CameraMoveMirrored,
                         testing::Values(TMirrorCase{2, zndLeft, zndRight}, TMirrorCase{2, zndUpRight, zndUpLeft},
                                         TMirrorCase{2, zndUp, zndUp}, TMirrorCase{1, zndUp, zndDown},
                                         TMirrorCase{1, zndDownLeft, zndUpLeft}, TMirrorCase{1, zndLeft, zndLeft},
                                         TMirrorCase{3, zndUpLeft, zndDownRight},
                                         TMirrorCase{3, zndHPatrol, zndHPatrol}));

TEST_F(CameraMove, MoveCenterSendsHomeAndSetsNoDirection) {
  EXPECT_TRUE(Cam.MoveCenter());
  TZNCamMovementEx d;
  EXPECT_FALSE(Cam.GetMoveDirection(d));
  // Homing books no direction, so there is nothing to stop: the call returns false and adds no
  // request to the log.
  EXPECT_FALSE(Cam.MoveStop(zndHome));
  EXPECT_EQ(Sent(), Targets{MoveOf(zndHome)});
  EXPECT_EQ(Moved, std::vector<int32_t>{0});
}

TEST_F(CameraMove, MoveStopWithoutDirectionStopsTheFourStraightDirections) {
  EXPECT_TRUE(Cam.MoveStop());
  EXPECT_EQ(Sent(), (Targets{StopOf(zndLeft), StopOf(zndUp), StopOf(zndRight), StopOf(zndDown)}));
  // Without waiting, the first stop holds the commands: the others are refused meanwhile.
  Sim.Reset();
  // Sim.Reset() empties the request log but not Moved, which still holds the four completions of
  // the waited stops. The single stop accepted below makes the fifth.
  Cam.SetCommandMode(znsmNoWait);
  // True although three of the four stops are refused: one accepted stop is enough for the overall
  // result.
  EXPECT_TRUE(Cam.MoveStop());
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 5; }));
  PumpFor(50);
  EXPECT_EQ(Sent(), Targets{StopOf(zndLeft)});
}

// ---- Refusals ------------------------------------------------------------------------------

TEST_F(CameraMove, NothingIsSentWhileCommandsAreLockedForOtherSourcesOrForAUserWhoMayNotMove) {
  // Each block changes one condition and restores it before the next, so every refusal has a
  // single cause. The empty logs at the end cover all of them together.
  Cam.LockCommands();
  EXPECT_FALSE(Cam.Move(zndLeft));
  EXPECT_FALSE(Cam.MoveStop());
  EXPECT_FALSE(Cam.MoveStop(zndLeft));
  Cam.UnlockCommands();
  for (TZNUserAccess access : {uaPresent, uaVisitor}) {
    Cam.SetAccess(access);
    EXPECT_FALSE(Cam.Move(zndLeft)) << access;
    EXPECT_FALSE(Cam.MoveCenter()) << access;
  }
  // An operator may move, so the refusals that follow come from the device type and not from the
  // user.
  Cam.SetAccess(uaOperator);
  Cam.SetDeviceType(zndtRTSP);
  EXPECT_FALSE(Cam.Move(zndLeft));
  EXPECT_FALSE(Cam.MoveStop(zndLeft));
  Cam.SetDeviceType(zndtWebCamera);
  EXPECT_FALSE(Cam.Move(zndLeft));
  EXPECT_FALSE(Cam.IsTimerMoveEnabled());
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(Moved.empty());
  // An operator moves it.
  Cam.SetDeviceType(zndtIPCamera);
  EXPECT_TRUE(Cam.Move(zndLeft));
  EXPECT_EQ(Sent(), Targets{MoveOf(zndLeft)});
}

// ---- Completion notices --------------------------------------------------------------------

class TControlView : public vcl::TComponent, public IZNCamViewer {
 public:
  // The log belongs to the test and is shared with the sender and the handlers, so one list
  // records the order across all receivers.
  explicit TControlView(std::vector<std::string>* Log) : vcl::TComponent(nullptr), FLog(Log) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t, bool) override {}
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  void ViewerDoneControl(vcl::TObject* Sender, int32_t Status) override {
    // Adds text just when something is off: a correct notice reads "view 1", one from another
    // thread "view 1 off-main". Comparing exact strings thus checks thread and sender too.
    FLog->push_back("view " + std::to_string(Status) + (vcl::IsMainThread() ? "" : " off-main") +
                    (dynamic_cast<TZNCamera*>(Sender) ? "" : " no-camera"));
  }

 private:
  std::vector<std::string>* FLog;
};

class TControlSender : public TCustomZNSender {
 public:
  explicit TControlSender(std::vector<std::string>* Log) : TCustomZNSender(nullptr), FLog(Log) {}
  void SenderGetImage(vcl::TObject*, TZNImageWrapper*, const vcl::TGUID&, uint16_t) override {}
  void SenderGetAudio(vcl::TObject*, vcl::TMemoryStream*, int32_t, const vcl::TGUID&, uint16_t, int64_t, uint32_t,
                      int32_t, TZNBitsPerSample, int32_t) override {}
  int64_t GetTickCountSinceStart() override { return 0; }
  void SenderDoneControl(vcl::TObject*, int32_t Status) override {
    FLog->push_back("sender " + std::to_string(Status) + (vcl::IsMainThread() ? "" : " off-main"));
  }

 private:
  std::vector<std::string>* FLog;
};

// The order is part of the contract: handler, control, views, senders, for a failed move as for a
// successful one.
TEST_F(CameraMove, ACompletionReachesTheHandlerTheControlTheViewsAndTheSendersOnTheMainThread) {
  std::vector<std::string> log;
  TControlView view(&log);
  TControlSender sender(&log);
  Cam.RegisterCamView(&view);
  Cam.RegisterCamSender(&sender);
  Cam.OnMoved = [&](vcl::TObject* Sender, int32_t Status) {
    log.push_back("moved " + std::to_string(Status) + (vcl::IsMainThread() ? "" : " off-main") +
                  (Sender == &Cam ? "" : " no-camera"));
  };
  Cam.CtrlDoneControlEvent = [&](vcl::TObject*, int32_t Status) { log.push_back("control " + std::to_string(Status)); };
  Cam.SetCommandMode(znsmNoWait);
  Options().FailMoves = true;
  ASSERT_TRUE(Cam.Move(zndDown));
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"moved 1", "control 1", "view 1", "sender 1"}));
  Options().FailMoves = false;
  log.clear();
  // No stop is needed in between, because the failed move has already cleared its direction.
  ASSERT_TRUE(Cam.Move(zndDown));
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 4; }));
  EXPECT_EQ(log, (std::vector<std::string>{"moved 0", "control 0", "view 0", "sender 0"}));
  // The camera belongs to the fixture and outlives these locals, so both are unregistered before
  // they go out of scope.
  Cam.UnRegisterCamView(&view);
  Cam.UnRegisterCamSender(&sender);
}

// ---- CanMove, methods and the offered sets -------------------------------------------------------

TEST_F(CameraMove, CanMoveNeedsAPlayingSourceAndAUserWhoMayMove) {
  // Both makes are refused while nothing plays. The last one stays set, so the checks after the
  // stream starts run with it.
  for (TZNCameraType make : {znctFoscam, znctPanasonic}) {
    Cam.SetMakes({make});
    EXPECT_FALSE(Cam.CanMove(zndLeft)) << "nothing plays";
  }
  Cam.SetURL(Sim.URL("/mjpeg.cgi"));
  Cam.PlayVideoStream();
  ASSERT_TRUE(Cam.IsVideoPlaying());
  EXPECT_TRUE(Cam.CanMove(zndLeft));
  Cam.SetAccess(uaVisitor);
  EXPECT_FALSE(Cam.CanMove(zndLeft));
  Cam.SetAccess(uaOperator);
  EXPECT_TRUE(Cam.CanMove(zndLeft));
  // Ends the stream and waits for it, so that no video is still running when the fixture is torn
  // down.
  Cam.Abort();
  Cam.WaitForVideo();
}

TEST_F(CameraMove, LEDAndOtherMethodsGoThroughTheMakesInterfaceOnIPCamerasOnly) {
  EXPECT_TRUE(Cam.SwitchLEDOn());
  EXPECT_TRUE(Cam.SwitchLEDOff());
  EXPECT_TRUE(Cam.CallIPCameraMethod(zncm_dmRebootDevice, "now"));
  Options().FailMethods = true;
  EXPECT_FALSE(Cam.SwitchLEDOn());
  Options().FailMethods = false;
  Cam.SetDeviceType(zndtHTTP);
  EXPECT_FALSE(Cam.SwitchLEDOn());
  // Five calls but three requests: neither the failing method nor the call on a device that is no
  // IP camera reaches the log.
  EXPECT_EQ(Sent(), (Targets{"/method.cgi?m=12&p=", "/method.cgi?m=13&p=", "/method.cgi?m=7&p=now"}));
}

// Available sets depend on the source alone; accessible sets are those reduced by the user's
// rights. For sets, + is the union.
TEST_F(CameraMove, OfferedAndAccessibleSetsFollowTheSourceAndTheUser) {
  const TZNCamMethods base{zncm_VideoStream, zncm_SnapShot};
  const TZNCamProperties frameSource{zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution,
                                     zncp_Brightness, zncp_Contrast};
  // An IP camera: the make's sets of the camera's own groups.
  const TZNCamMethods ipMethods =
      base + TZNCamMethods{zncm_Move, zncm_LedOn, zncm_LedOff, zncm_Flip, zncm_ResetImageSettings};
  const TZNCamProperties general = frameSource + zncp_VideoMode;
  const TZNCamProperties ipProps =
      general + TZNCamProperties{zncp_Saturation, zncp_Sharpness, zncp_FocusType, zncp_FocusDist};
  Cam.SetAccess(uaAdmin);
  EXPECT_EQ(Cam.GetAvailableCammethods(), ipMethods);
  EXPECT_EQ(Cam.GetAccessibleCamMethods(), ipMethods);
  EXPECT_EQ(Cam.GetAvailableCamProperties(), ipProps);
  EXPECT_EQ(Cam.GetAccessibleCamProperties(), ipProps);
  Cam.SetAccess(uaVisitor);
  EXPECT_EQ(Cam.GetAvailableCammethods(), ipMethods);
  EXPECT_EQ(Cam.GetAccessibleCamMethods(), base);
  EXPECT_EQ(Cam.GetAccessibleCamProperties(), general) << "the image group is the administrator's";
  Cam.SetAccess(uaOperator);
  // An operator gains moving but not the LED, flip or reset methods, which the administrator had
  // above.
  EXPECT_EQ(Cam.GetAccessibleCamMethods(), base + zncm_Move);

  struct TCase {
    TZNDeviceType Type;
    TZNCamProperties Props;
  };
  // The user is still the operator here, yet both sets agree for each source: what these types
  // offer needs no higher rights. The last four offer no properties at all.
  for (const TCase& c : {TCase{zndtDesktop, frameSource}, TCase{zndtFile, frameSource}, TCase{zndtRTSP, {}},
                         TCase{zndtHTTP, {}}, TCase{zndtUserData, {}}, TCase{zndtWebCamera, {}}}) {
    SCOPED_TRACE(static_cast<int>(c.Type));
    Cam.SetDeviceType(c.Type);
    EXPECT_EQ(Cam.GetAvailableCammethods(), base);
    EXPECT_EQ(Cam.GetAccessibleCamMethods(), base);
    EXPECT_EQ(Cam.GetAvailableCamProperties(), c.Props);
    EXPECT_EQ(Cam.GetAccessibleCamProperties(), c.Props);
  }
}

}  // namespace
