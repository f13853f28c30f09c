// Image settings of the camera component: the IP camera's requests with the read-back of its image
// settings, what each source takes or refuses, flips, ranges and resets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "camera/CameraControlSupport.h"
#include "core/ZNUCustomBase.h"
#include "support/Pump.h"

namespace {

using ctltest::ControlFixture;
using ctltest::Options;
using ctltest::TTestCamera;

using Targets = std::vector<std::string>;
using Statuses = std::vector<int32_t>;

// Exercises the camera component's image settings against a simulated IP camera and, for some
// sources, without one. A test typically calls a setter, then compares the stored value, the
// request targets the simulator recorded, and two status lists: one filled when a command
// finishes, the other when a setting is refused. Status 0 stands for success and 1 for failure in
// both. Two table-driven suites cover the plain cases; the single tests cover sequences where
// order matters, such as planting a value in the simulator before a command reads it back.
class CameraImage : public ControlFixture {};

// ---- The IP camera road --------------------------------------------------------------------

struct TSettingCase {
  // Becomes the last part of the generated test name, so it must be unique within the table and
  // hold just letters, digits or underscores.
  const char* Name;
  std::function<void(TZNCamera&)> Set;
  std::function<int32_t(TZNCamera&)> Get;
  // Compared as a whole with the first recorded target, so a change in parameter name or number
  // format fails the case.
  const char* Request;
  // An integer for every row; rows with an enum setting cast the getter's result to fit.
  int32_t Expected;
};

class CameraImageIPSetting : public ControlFixture, public testing::WithParamInterface<TSettingCase> {};

// Runs one table row in waiting mode: the setter has finished its command and the read-back by the
// time it returns, so the checks need no message pumping.
TEST_P(CameraImageIPSetting, SendsTheMakesRequestStoresTheValueAndReportsThroughOnMoved) {
  const TSettingCase& c = GetParam();
  c.Set(Cam);
  EXPECT_EQ(c.Get(Cam), c.Expected);
  const Targets sent = Sent();
  // Asserted rather than expected, because front() and back() on an empty vector are undefined.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), c.Request);
  EXPECT_EQ(sent.back(), "/get.cgi") << "the image settings are read back";
  // The braces build a list holding one zero, not a list of size zero: exactly one successful
  // completion is required, although two requests went out.
  EXPECT_EQ(Moved, Statuses{0});
  EXPECT_TRUE(SetProps.empty()) << "a taken value is not reported";
}

// The contrast row sets through the general colour-control call and reads through GetContrast,
// which proves that both use the same stored value. Enum rows pin the number sent: zncfFocusFar
// goes out as 2 and zn640_480 as 3.
INSTANTIATE_TEST_SUITE_P(
    Settings, CameraImageIPSetting,
    testing::Values(
        TSettingCase{"Brightness", [](TZNCamera& C) { C.SetBrightness(120); },
                     [](TZNCamera& C) { return C.GetBrightness(); }, "/set.cgi?brightness=120", 120},
        TSettingCase{"Contrast", [](TZNCamera& C) { C.SetColorControlProperty(znccpContrast, 7); },
                     [](TZNCamera& C) { return C.GetContrast(); }, "/set.cgi?contrast=7", 7},
        TSettingCase{"Saturation", [](TZNCamera& C) { C.SetSaturation(33); },
                     [](TZNCamera& C) { return C.GetSaturation(); }, "/set.cgi?saturation=33", 33},
        TSettingCase{"Sharpness", [](TZNCamera& C) { C.SetSharpness(44); },
                     [](TZNCamera& C) { return C.GetSharpness(); }, "/set.cgi?sharpness=44", 44},
        TSettingCase{"FocusType", [](TZNCamera& C) { C.SetFocusType(zncfFocusFar); },
                     [](TZNCamera& C) { return static_cast<int32_t>(C.GetFocusType()); }, "/set.cgi?focustype=2", 2},
        TSettingCase{"FocusDistance", [](TZNCamera& C) { C.SetFocusDistance(3); },
                     [](TZNCamera& C) { return C.GetFocusDistance(); }, "/set.cgi?focusdist=3", 3},
        TSettingCase{"VideoResolution", [](TZNCamera& C) { C.SetVideoResolution(zn640_480); },
                     [](TZNCamera& C) { return static_cast<int32_t>(C.GetVideoResolution()); },
                     "/set.cgi?resolution=3", 3}),
    [](const testing::TestParamInfo<TSettingCase>& I) { return std::string(I.param.Name); });

TEST_F(CameraImage, ASuccessfulCommandReadsTheCamerasImageSettingsBackAndAFailedOneDoesNot) {
  // Goes to the simulator directly, past the component, so 9 and 11 can reach the getters solely
  // through the read-back after the brightness command.
  camtest::RawGet(Sim.Port(), "/set.cgi?contrast=9&saturation=11");
  Cam.SetBrightness(120);
  EXPECT_EQ(Cam.GetBrightness(), 120);
  EXPECT_EQ(Cam.GetContrast(), 9);
  EXPECT_EQ(Cam.GetSaturation(), 11);
  // Plants a contrast the component has not seen. If the failed command below still read the
  // settings back, GetContrast would give 12 instead of 9.
  camtest::RawGet(Sim.Port(), "/set.cgi?contrast=12");
  Options().FailWrites = true;
  Cam.SetBrightness(130);
  EXPECT_EQ(Cam.GetBrightness(), 120) << "the value the camera refused is not stored";
  EXPECT_EQ(Cam.GetContrast(), 9);
  // The extra parentheses keep the preprocessor from splitting the braced list at its comma. The
  // failed command appears in both lists, the successful one just here.
  EXPECT_EQ(Moved, (Statuses{0, 1}));
  EXPECT_EQ(SetProps, Statuses{1});
}

TEST_F(CameraImage, NoWaitModeStoresAtOnceAndReadsBackWhenTheCommandCompletes) {
  Cam.SetCommandMode(znsmNoWait);
  camtest::RawGet(Sim.Port(), "/set.cgi?contrast=9");
  Cam.SetBrightness(120);
  EXPECT_EQ(Cam.GetBrightness(), 120);
  // Must be checked before any pumping, while the command is still pending.
  EXPECT_TRUE(Cam.AreCommandsLocked());
  // This make has no hue, and an unlocked component would report that with status 1. The empty
  // SetProps at the end therefore shows that the lock is tested first.
  Cam.SetHue(70);  // refused while the command runs: silent
  // Completion arrives through the message loop. The contrast check below depends on the
  // read-back, so the test stops here if it never comes.
  ASSERT_TRUE(PumpUntil([&] { return Moved.size() == 1; }));
  EXPECT_EQ(Cam.GetContrast(), 9);
  EXPECT_EQ(Cam.GetHue(), 50);
  EXPECT_TRUE(SetProps.empty());
}

TEST_F(CameraImage, WithoutCameraHostAColourSettingSendsAndReportsNothing) {
  Cam.SetCameraHost("");
  Cam.SetBrightness(200);
  Cam.SetHue(10);
  EXPECT_EQ(Cam.GetBrightness(), 96);
  EXPECT_EQ(Cam.GetHue(), 50);
  // Checked before the focus calls, so that the two statuses expected later can belong to them
  // alone.
  EXPECT_TRUE(SetProps.empty());
  // The resolution counts as applied; focus reports failure.
  Cam.SetVideoResolution(zn320_240);
  EXPECT_EQ(Cam.GetVideoResolution(), zn320_240);
  Cam.SetFocusType(zncfFocusNear);
  Cam.SetFocusDistance(4);
  EXPECT_EQ(Cam.GetFocusType(), zncfFocusAuto);
  EXPECT_EQ(Cam.GetFocusDistance(), 1);
  // One status for each focus call; the resolution change adds none.
  EXPECT_EQ(SetProps, (Statuses{1, 1}));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CameraImage, VideoModeIsSentAndStoredButNeverReported) {
  Cam.SetVideoMode(vm60HZ);
  EXPECT_EQ(Cam.GetVideoMode(), vm60HZ);
  // The exact one-element list also shows that no read-back follows, unlike the settings in the
  // table above.
  EXPECT_EQ(Sent(), Targets{"/set.cgi?videomode=1"});
  EXPECT_TRUE(SetProps.empty());
  EXPECT_TRUE(Moved.empty());
  Options().FailWrites = true;
  Cam.SetVideoMode(vmOutdoor);
  EXPECT_EQ(Cam.GetVideoMode(), vm60HZ);
  EXPECT_TRUE(SetProps.empty());
}

// ---- What each source takes or refuses -------------------------------------------------------------

struct TRefusalCase {
  const char* Name;
  TZNDeviceType Type;
  std::function<void(TTestCamera&)> Act;
  // Evaluated after the camera is back on the IP source, whichever source the action ran on.
  std::function<bool(TTestCamera&)> Unchanged;
  // Whether the simulator records a request. A refused write still counts as sent.
  bool Sends;
};

class CameraImageRefused : public ControlFixture, public testing::WithParamInterface<TRefusalCase> {};

TEST_P(CameraImageRefused, ReportsStatusOneAndKeepsTheStoredValue) {
  const TRefusalCase& c = GetParam();
  Cam.SetDeviceType(c.Type);
  c.Act(Cam);
  EXPECT_EQ(SetProps, Statuses{1});
  // Switched back before the stored value is read, since a getter's answer can depend on the
  // source: hue, for example, reads 0 on the desktop source. The status is checked first, so it
  // covers the action alone.
  Cam.SetDeviceType(zndtIPCamera);
  EXPECT_TRUE(c.Unchanged(Cam));
  EXPECT_EQ(Sent().empty(), !c.Sends);
}

// Each row leads to exactly one status 1. The expected values are the settings' starting values,
// such as brightness 96 and hue 50.
INSTANTIATE_TEST_SUITE_P(
    Sources, CameraImageRefused,
    testing::Values(
        // The make has no hue: nothing is sent.
        TRefusalCase{"IPUnavailableSetting", zndtIPCamera, [](TTestCamera& C) { C.SetHue(10); },
                     [](TTestCamera& C) { return C.GetHue() == 50; }, false},
        TRefusalCase{"IPCameraRefusesTheWrite", zndtIPCamera,
                     [](TTestCamera& C) {
                       // Set inside the action because the table is built before the tests run;
                       // the option has to take effect while this case is running.
                       Options().FailWrites = true;
                       C.SetBrightness(10);
                     },
                     [](TTestCamera& C) { return C.GetBrightness() == 96; }, true},
        TRefusalCase{"IPQuality", zndtIPCamera, [](TTestCamera& C) { C.SetQuality(qtFavorMotion); },
                     [](TTestCamera& C) { return C.GetQuality() == qtStandard; }, false},
        TRefusalCase{"DesktopQuality", zndtDesktop, [](TTestCamera& C) { C.SetQuality(qtFavorClarity); },
                     [](TTestCamera& C) { return C.GetQuality() == qtStandard; }, false},
        TRefusalCase{"DesktopFocus", zndtDesktop, [](TTestCamera& C) { C.SetFocusDistance(3); },
                     [](TTestCamera& C) { return C.GetFocusDistance() == 1; }, false},
        TRefusalCase{"WebCameraFocusType", zndtWebCamera, [](TTestCamera& C) { C.SetFocusType(zncfFocusFar); },
                     [](TTestCamera& C) { return C.GetFocusType() == zncfFocusAuto; }, false},
        TRefusalCase{"RTSPResolution", zndtRTSP, [](TTestCamera& C) { C.SetVideoResolution(zn640_480); },
                     [](TTestCamera& C) { return C.GetVideoResolution() == znDefault; }, false},
        TRefusalCase{"WebCameraFlip", zndtWebCamera, [](TTestCamera& C) { C.SetFlipHorizontally(true); },
                     [](TTestCamera& C) { return !C.GetFlipHorizontally(); }, false},
        TRefusalCase{"HTTPFlip", zndtHTTP, [](TTestCamera& C) { C.SetFlipVertically(true); },
                     [](TTestCamera& C) { return !C.GetFlipVertically(); }, false},
        TRefusalCase{"IPFlipRefused", zndtIPCamera,
                     [](TTestCamera& C) {
                       // A failing flip method leaves no recorded request, in contrast to the
                       // failing write above, so this row expects nothing sent.
                       Options().FailMethods = true;
                       C.SetFlipHorizontally(true);
                     },
                     [](TTestCamera& C) { return !C.GetFlipHorizontally(); }, false}),
    [](const testing::TestParamInfo<TRefusalCase>& I) { return std::string(I.param.Name); });

// RTSP refuses a resolution in normal use, so the same source is tried twice: during loading the
// value is stored silently, afterwards the next one is refused with status 1 and the loaded value
// stays.
TEST_F(CameraImage, WhileLoadingTheResolutionIsOnlyStored) {
  vcl::TComponent form(nullptr);
  // Has no delete here: as usual in the VCL, the owner passed to the constructor frees it.
  auto* cam = new TTestCamera(&form);
  std::vector<int32_t> reports;
  cam->OnSetProperty = [&](vcl::TObject*, int32_t Status) { reports.push_back(Status); };
  cam->SetDeviceType(zndtRTSP);
  form.BeginLoading();
  cam->SetVideoResolution(zn1024_768);
  form.EndLoading();
  EXPECT_EQ(cam->GetVideoResolution(), zn1024_768);
  EXPECT_TRUE(reports.empty());
  cam->SetVideoResolution(zn320_240);
  EXPECT_EQ(cam->GetVideoResolution(), zn1024_768);
  EXPECT_EQ(reports, Statuses{1});
}

TEST_F(CameraImage, AnIPCameraFlipsThroughItsFlipMethodWithTheFlipBits) {
  Cam.SetFlipHorizontally(true);
  EXPECT_TRUE(Cam.GetFlipHorizontally());
  Cam.SetFlipVertically(true);
  Cam.SetFlipHorizontally(false);
  EXPECT_FALSE(Cam.GetFlipHorizontally());
  EXPECT_TRUE(Cam.GetFlipVertically());
  // The parameter carries both flips at once, horizontal as 2 and vertical as 1. Horizontal on
  // gives 2, adding vertical gives 2 + 1 = 3, and horizontal off leaves 1. Sending just the
  // changed bit would lose the other flip.
  EXPECT_EQ(Sent(), (Targets{"/method.cgi?m=14&p=2", "/method.cgi?m=14&p=3", "/method.cgi?m=14&p=1"}));
  EXPECT_TRUE(SetProps.empty());
}

// ---- The desktop worker ----------------------------------------------------------------------

class TSettingsWorker : public TZNCustomBase {
 public:
  explicit TSettingsWorker(vcl::TObject* Camera) : TZNCustomBase(true, "settings", Camera) {}
  // Stops the worker while this object is still whole; once this destructor has ended, virtual
  // calls no longer reach the overrides below.
  ~TSettingsWorker() override { TerminateAndWait(); }
  void NextFrame() override {}
  int32_t GetVideoDeviceCount() override { return 1; }
  std::string GetVideoDeviceList(int32_t) override { return "screen"; }
  void SetVideoDeviceIndex(int32_t) override {}
  // The one override that keeps anything: it writes the inherited field, while the other setters
  // are empty.
  void SetVideoResolution(TZNVideoResolution Value) override { FVideoResolution = Value; }
  void CreateVideoDeviceList() override {}
  void SetVideoDevice(int32_t) override {}
  void FillVideoDeviceList(vcl::TStrings*) override {}
};

TZNCustomBase* MakeSettingsWorker(const std::string&, vcl::TObject* Camera) { return new TSettingsWorker(Camera); }

TEST_F(CameraImage, TheDesktopWorkerTakesFlipBrightnessContrastAndResolution) {
  // The registration outlives this test, so the earlier factory is kept and put back at the end.
  // It has to be registered before the switch to the desktop source below.
  const TZNCamFrameClockFactory previous = ZNRegisterCamFrameClockWorker(zndtDesktop, MakeSettingsWorker);
  Cam.SetDeviceType(zndtDesktop);
  Cam.SetFlipHorizontally(true);
  EXPECT_TRUE(Cam.GetFlipHorizontally());
  EXPECT_FALSE(Cam.GetFlipVertically());
  Cam.SetBrightness(150);
  Cam.SetContrast(40);
  Cam.SetHue(20);
  Cam.SetVideoResolution(zn320_240);
  EXPECT_EQ(Cam.GetBrightness(), 150);
  EXPECT_EQ(Cam.GetContrast(), 40);
  // Hue is neither taken nor reported: it reads 0 rather than 20, and SetProps stays empty.
  EXPECT_EQ(Cam.GetHue(), 0);
  EXPECT_EQ(Cam.GetVideoResolution(), zn320_240);
  EXPECT_TRUE(SetProps.empty());

  // The desktop's scale is filled for the caller, but it has no range to reset to.
  int32_t min = -1, max = -1, def = -1, step = -1;
  // The return value and the outputs are separate answers. False means no usable range, yet the
  // outputs are overwritten; the starting -1 values make that visible.
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpBrightness, min, max, def, step));
  EXPECT_EQ((std::vector<int32_t>{min, max, def, step}), (std::vector<int32_t>{0, 255, 128, 1}));
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpHue, min, max, def, step));
  EXPECT_EQ((std::vector<int32_t>{min, max, def, step}), (std::vector<int32_t>{0, 0, 0, 1}));
  EXPECT_FALSE(Cam.ResetImageSetting());
  EXPECT_EQ(Cam.GetBrightness(), 150);
  EXPECT_EQ(Cam.GetContrast(), 40);
  // Leaves the desktop source before the factory is restored, so the camera is off the test worker
  // by then.
  Cam.SetDeviceType(zndtIPCamera);
  ZNRegisterCamFrameClockWorker(zndtDesktop, previous);
}

// ---- Ranges and resets -----------------------------------------------------------------------

TEST_F(CameraImage, AnIPCameraGivesItsMakesRangeOnlyWithAHostAndToAUserWhoMayChangeIt) {
  Cam.SetAccess(uaAdmin);
  int32_t min = -1, max = -1, def = -1, step = -1;
  EXPECT_TRUE(Cam.GetColorControlPropertyRange(znccpSaturation, min, max, def, step));
  EXPECT_EQ((std::vector<int32_t>{min, max, def, step}), (std::vector<int32_t>{0, 30, 7, 1}));
  // The make has no hue.
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpHue, min, max, def, step));
  // Brightness is not for a user below Visitor; the image group is the administrator's.
  Cam.SetAccess(uaPresent);
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpBrightness, min, max, def, step));
  // A refusal also clears the outputs, to zeros with a step of 1, so the saturation range from the
  // earlier call does not linger.
  EXPECT_EQ((std::vector<int32_t>{min, max, def, step}), (std::vector<int32_t>{0, 0, 0, 1}));
  Cam.SetAccess(uaVisitor);
  EXPECT_TRUE(Cam.GetColorControlPropertyRange(znccpBrightness, min, max, def, step));
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpSharpness, min, max, def, step));
  // Administrator access is restored first, which leaves the empty host as the sole reason for the
  // refusal; the same query succeeded at the start.
  Cam.SetAccess(uaAdmin);
  Cam.SetCameraHost("");
  EXPECT_FALSE(Cam.GetColorControlPropertyRange(znccpSaturation, min, max, def, step));
  // Range queries are answered without a request to the camera.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(CameraImage, ResetsUseTheMakesResetOrElseEachDefault) {
  Cam.SetAccess(uaAdmin);
  // A single reset is an ordinary setting command with the default as its value, hence the set
  // request for 6 followed by a read-back.
  EXPECT_TRUE(Cam.ResetColorControlProperty(znccpContrast));
  EXPECT_EQ(Cam.GetContrast(), 6);
  EXPECT_TRUE(Cam.ResetImageSetting());
  EXPECT_EQ(Sent(), (Targets{"/set.cgi?contrast=6", "/get.cgi", "/method.cgi?m=15&p="}));
  // Clears the recorded requests, so the next comparison starts from an empty list.
  Sim.Reset();
  // Without the make's reset every colour control with a range goes to its default (the make has
  // no hue).
  Options().FailMethods = true;
  // Still true although the make's own reset fails: four controls are set one after another, each
  // with its read-back, which makes eight requests. Hue is skipped and does not spoil the result.
  EXPECT_TRUE(Cam.ResetImageSetting());
  EXPECT_EQ(Sent(), (Targets{"/set.cgi?brightness=5", "/get.cgi", "/set.cgi?contrast=6", "/get.cgi",
                             "/set.cgi?saturation=7", "/get.cgi", "/set.cgi?sharpness=9", "/get.cgi"}));
  EXPECT_EQ(Cam.GetBrightness(), 5);
  EXPECT_EQ(Cam.GetSharpness(), 9);
  Cam.SetCameraHost("");
  EXPECT_FALSE(Cam.ResetImageSetting());
}

TEST_F(CameraImage, BitrateIsTheIPCamerasPanTiltDecoderRate) {
  Cam.SetBitrate(3000);
  EXPECT_EQ(Cam.GetBitrate(), 3000);
  // Shows that the value lives in the decoder parameters, where both access paths see it.
  EXPECT_EQ(Cam.GetParameters()->GetDecoder()->GetBitrate(), 3000);
  // A negative rate is stored as 0.
  Cam.SetBitrate(-4);
  EXPECT_EQ(Cam.GetBitrate(), 0);
  Cam.SetDeviceType(zndtHTTP);
  Cam.SetBitrate(500);
  EXPECT_EQ(Cam.GetBitrate(), 0);
  Cam.SetDeviceType(zndtIPCamera);
  // The decoder already held 0 before the switch to HTTP, so reading 0 again here proves that 500
  // was dropped, not merely hidden while the other source was active.
  EXPECT_EQ(Cam.GetBitrate(), 0);
}

}  // namespace
