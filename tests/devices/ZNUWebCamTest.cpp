// The web camera: the worker base's movement, colour and mailbox rules on a device of its own,
// and the capture worker on virtual devices and GStreamer's test source: modes, start-up mode,
// rate, properties, errors, pictures against ffmpeg's conversion of the same raw frames, and
// start/stop/destroy while samples flow.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUCustomBase.h"
#include "devices/ZNUWinWebCamera.h"
#include "devices/MemoryWebCam.h"
#include "platform/dshow/Capture.h"
#include "devices/CaptureFormats.h"
#include "support/Pump.h"

using namespace dshow;

namespace {

// ---- The owner a worker reports to ---------------------------------------------------------------

struct TError {
  int32_t Code;
  std::string Text;
  bool Critical;
};

// Stands in for the camera a worker reports to. Lock guards the error list, the frame count and
// the picture size; the three stream counters are atomic and need no lock. The handler from
// GetOnError captures this object, so an owner has to outlive the worker built on it.
class TOwner : public vcl::TObject, public IZNThreadErrorOwner, public IZNFrameClockOwner {
 public:
  // The method is const but its handler appends to Errors, which is why Lock and Errors are
  // mutable.
  TZNCamErrorEvent GetOnError() const override {
    return [this](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool& Critical) {
      std::lock_guard<std::mutex> l(Lock);
      Errors.push_back({Code, Text, Critical});
    };
  }
  void CallBeginVideoStream() override { ++Begins; }
  void CallDoneVideoStream(int32_t) override { ++Dones; }
  void CallClearLastFrame() override { ++Clears; }
  void CamDrawImage(TZNXBitmap* Image, double) override {
    std::lock_guard<std::mutex> l(Lock);
    ++Frames;
    Width = Image->GetWidth();
    Height = Image->GetHeight();
  }
  // Returns a copy made under the lock, so a caller can search it while further errors arrive.
  std::vector<int32_t> Codes() const {
    std::lock_guard<std::mutex> l(Lock);
    std::vector<int32_t> c;
    for (const TError& e : Errors) c.push_back(e.Code);
    return c;
  }
  // Takes Lock through Codes. The mutex is not recursive, so calling this while already holding
  // Lock would deadlock; code that holds it walks Errors directly.
  bool Has(int32_t Code) const {
    const std::vector<int32_t> c = Codes();
    return std::find(c.begin(), c.end(), Code) != c.end();
  }
  int FrameCount() const {
    std::lock_guard<std::mutex> l(Lock);
    return Frames;
  }

  mutable std::mutex Lock;
  mutable std::vector<TError> Errors;
  int Frames = 0;
  int32_t Width = 0, Height = 0;
  std::atomic<int> Begins{0}, Dones{0}, Clears{0};
};


// A virtual device for the lifetime of a test, the only one the system lists.
struct TVirtualCam {
  // Replaces whatever devices were registered before, so index 0 is this device. Path is kept
  // because it is the key State uses to find the device again.
  explicit TVirtualCam(virt::TVirtualDevice Device) : Path(Device.DevicePath) {
    virt::ClearDevices();
    virt::AddDevice(Device);
  }
  ~TVirtualCam() { virt::ClearDevices(); }
  // A snapshot by value: call it again after each action, since an earlier result does not follow
  // the device.
  virt::TVirtualState State() const {
    virt::TVirtualState s;
    virt::GetState(Path, s);
    return s;
  }
  std::string Path;
};

// Fills in name, path and formats and leaves the other fields at their defaults. Tests change
// controls, results or the frame callback on the returned value before handing it to TVirtualCam.
virt::TVirtualDevice Device(std::vector<TCaptureFormat> Formats) {
  virt::TVirtualDevice d;
  d.FriendlyName = "Virtual camera";
  d.DevicePath = "virtual:cam";
  d.Formats = std::move(Formats);
  return d;
}

// A worker on the system's first device, built and reporting to Owner.
std::unique_ptr<TZNWebCam> MakeWorker(TOwner& Owner, TZNVideoResolution Resolution = znDefault, double Rate = 100) {
  // The order matters. Rate and resolution come before SetVideoDevice because selecting the device
  // applies them: tests read the interval and the chosen format straight after this function. The
  // device list has to exist before index 0 can be picked from it. With no device listed, the
  // index stays -1.
  auto cam = std::make_unique<TZNWebCam>(&Owner);
  cam->SetFramePerSec(Rate);
  cam->SetVideoResolution(Resolution);
  cam->CreateVideoDeviceList();
  StartThread(cam.get());
  cam->SetVideoDevice(0);
  return cam;
}

// Stops the stream and takes down the device while the worker object is still whole, then destroys
// it. Cam is null afterwards.
void Free(std::unique_ptr<TZNWebCam>& Cam) {
  Cam->Stop();
  Cam->DestroyVideoDevice();
  Cam.reset();
}

}  // namespace

// ---- The worker base ------------------------------------------------------------------------------

TEST(WebCamBase, MovesStepPanAndTiltWithinTheirRanges) {
  // Moves is what Move returns and CanMove what the query says beforehand; the two can differ. At
  // the tilt maximum "up" cannot move, yet Move returns true and tilt stays at 100.
  struct TCase {
    const char* Name;
    std::map<TZNWebCamProperty, TFakeProp> Props;
    bool FlipH;
    TZNCamMovementEx Movement;
    bool Moves;
    bool CanMove;
    int32_t Pan, Tilt;  // afterwards (-999: not available)
  };
  // Range takes value, minimum, maximum, step, default and flags. Right by 10 from 95 would give
  // 105 and is held at 100. Mirrored, left with step 5 raises pan from 0 to 5. Home writes the
  // defaults, here 7 and 9. Up-right with tilt at its maximum still steps pan to 1, though CanMove
  // is false.
  const TCase cases[] = {
      {"up at the tilt maximum", {{znwcpPan, Range(0, -100, 100)}, {znwcpTilt, Range(100, -100, 100)}}, false, zndUp,
       true, false, 0, 100},
      {"up-right without tilt", {{znwcpPan, Range(0, -100, 100)}}, false, zndUpRight, false, false, 0, -999},
      {"up-right, tilt at its maximum",
       {{znwcpPan, Range(0, -100, 100)}, {znwcpTilt, Range(100, -100, 100)}}, false, zndUpRight, true, false, 1, 100},
      {"right by 10 from 95", {{znwcpPan, Range(95, -100, 100, 10)}}, false, zndRight, true, true, 100, -999},
      {"right at 100", {{znwcpPan, Range(100, -100, 100, 10)}}, false, zndRight, true, false, 100, -999},
      {"left mirrored", {{znwcpPan, Range(0, -100, 100, 5)}}, true, zndLeft, true, true, 5, -999},
      {"home without pan or tilt", {{znwcpZoom, Range(0, 0, 10)}}, false, zndHome, false, false, -999, -999},
      {"home", {{znwcpPan, Range(40, -100, 100, 1, 7)}, {znwcpTilt, Range(-3, -100, 100, 1, 9)}}, false, zndHome, true,
       true, 7, 9},
      {"patrol", {{znwcpPan, Range(0, -100, 100)}}, false, zndHPatrol, false, false, 0, -999},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TMemoryWebCam cam;
    cam.Props = c.Props;
    cam.FlipH = c.FlipH;
    // Asked before Move, which changes the values the answer depends on.
    EXPECT_EQ(cam.CanMove(c.Movement), c.CanMove);
    EXPECT_EQ(cam.Move(c.Movement), c.Moves);
    // The guard also protects the lookup: map::at throws for a property the case did not put on
    // the device.
    if (c.Pan != -999) {
      EXPECT_EQ(cam.Props.at(znwcpPan).Value, c.Pan);
    }
    if (c.Tilt != -999) {
      EXPECT_EQ(cam.Props.at(znwcpTilt).Value, c.Tilt);
    }
  }
}

TEST(WebCamBase, ColourControlsFocusAndTheirReset) {
  TMemoryWebCam cam;
  cam.Props = {{znwcpBrightness, Range(10, 0, 255, 1, 128, 3)},
               {znwcpContrast, Range(20, 0, 255, 1, 32, 1)},
               {znwcpFocus, Range(5, 0, 50)}};
  EXPECT_EQ(cam.GetColorControlProperty(znccpBrightness), 10);
  EXPECT_EQ(cam.GetColorControlProperty(znccpHue), 0);  // not on the device: not asked
  // Saturation is not among the properties either, so the write is dropped and the log of writes
  // stays empty.
  cam.SetColorControlProperty(znccpSaturation, 3);
  EXPECT_TRUE(cam.Writes.empty());
  EXPECT_EQ(cam.GetFocusDistance(), 5);
  cam.SetFocusDistance(9);
  EXPECT_EQ(cam.Props.at(znwcpFocus).Value, 9);
  // Reset writes the default value and the automatic state together. Brightness goes from 10 to
  // 128 and contrast from 20 to 32, while the flags decide whether Auto ends up set.
  cam.ResetColorControlProperties();
  EXPECT_EQ(cam.Props.at(znwcpBrightness).Value, 128);
  EXPECT_TRUE(cam.Props.at(znwcpBrightness).Auto);  // flags 3
  EXPECT_EQ(cam.Props.at(znwcpContrast).Value, 32);
  EXPECT_FALSE(cam.Props.at(znwcpContrast).Auto);  // flags 1
  TZNWebCamProperty p;
  // 9 lies outside the convertible colour controls. The conversion reports that through its
  // result, and p is not looked at.
  EXPECT_FALSE(ConvertColorControlToWebCamProperty(static_cast<TZNColorControlProperty>(9), p));
  // Each property is one bit: pan 1, tilt 2, focus 64. Back the other way, 66 is 64 + 2 and gives
  // focus and tilt. Moving a property within the enumeration would change these numbers.
  EXPECT_EQ(ZNWebCamPropertiesToInt({znwcpPan, znwcpTilt, znwcpFocus}), 1u + 2u + 64u);
  EXPECT_EQ(ZNWebCamPropertiesFromInt(66), (TZNWebCamProperties{znwcpTilt, znwcpFocus}));
}

TEST(WebCamBase, ErrorTextsAndAbstractOperations) {
  TMemoryWebCam cam;
  // Codes 0 and 20 lie outside the table of texts and give an empty string, not an exception.
  EXPECT_EQ(cam.GetErrorCodeString(0), "");
  EXPECT_EQ(cam.GetErrorCodeString(20), "");
  EXPECT_EQ(cam.GetErrorCodeString(2), "Unable toget video properties control interface");
  // The %s is still in place here: this call returns the bare template, and the details are put in
  // when an error is reported.
  EXPECT_EQ(cam.GetErrorCodeString(14), "A video frame of unsupported format (%s) received");
  EXPECT_EQ(cam.GetErrorCodeString(19), "Unable to get bitmap for video frame; %s");
  // Reported codes are this base plus the table index, so index 14 reaches an owner as 1014. The
  // capture tests below compare against these sums.
  EXPECT_EQ(cam.GetErrorCodeBaseValue(), 1000);
  // Device handling is left abstract in the base, and the in-memory camera does not supply these
  // two operations.
  EXPECT_THROW(cam.GetVideoDeviceCount(), vcl::EAbstractError);
  EXPECT_THROW(cam.SetVideoDevice(0), vcl::EAbstractError);
}

TEST(WebCamBase, TwoStartsBeforeTheThreadWakesStartOnce) {
  TMemoryWebCam cam;
  std::vector<TZNDeviceOperation> begun, done;
  cam.FBeginOperation = [&](vcl::TObject*, TZNDeviceOperation Op) { begun.push_back(Op); };
  // Both requests are placed while the command lock is held and before the thread runs, so the
  // worker cannot pick up the first one before the second arrives. That makes the merging of the
  // two repeatable.
  cam.LockInternalCommand();
  cam.RunVideo();
  cam.RunVideo();
  cam.UnlockInternalCommand();
  StartThread(&cam);
  EXPECT_TRUE(PumpUntil([&] { return cam.Plays.load() >= 1 && cam.GetInternalCommand() == znwcicNone; }));
  // Gives a second start time to show up; checking the count at once could pass before a wrong
  // extra start had happened.
  PumpFor(50);
  EXPECT_EQ(cam.Plays.load(), 1);
  cam.StopVideo();
  EXPECT_TRUE(PumpUntil([&] { return cam.Stops.load() == 1; }));
  EXPECT_EQ(cam.GetInternalCommand(), znwcicNone);
  // Without an owner camera the operation events are not fired.
  EXPECT_TRUE(begun.empty());
}

// ---- The capture worker -----------------------------------------------------------------------------

TEST(WebCamCapture, ASystemWithoutDevices) {
  virt::ClearDevices();
  TOwner owner;
  auto cam = MakeWorker(owner);
  EXPECT_EQ(cam->GetVideoDeviceCount(), 0);
  EXPECT_EQ(cam->GetVideoDeviceIndex(), -1);
  EXPECT_EQ(cam->GetCamVideoModeCount(), 0);
  // Playing without a device clears the last picture once and reports no error.
  cam->PlayVideoStream();
  EXPECT_EQ(owner.Clears.load(), 1);
  EXPECT_TRUE(owner.Codes().empty());
  Free(cam);
}

TEST(WebCamCapture, ModeListKeepsVideoInfoModesWithTheirCapabilityIndex) {
  // Capability 0 is a VideoInfo2 format and is left out of the mode list. List indexes 0, 1, 2
  // therefore stand for capabilities 1, 2, 3, and the rest of the test depends on that shift.
  TVirtualCam dev(Device({TestFormat(MEDIASUBTYPE_YUY2, 320, 240, FORMAT_VideoInfo2), TestFormat(MEDIASUBTYPE_YUY2, 320, 240),
                          TestFormat(MEDIASUBTYPE_MJPG, 1280, 720), TestFormat(MEDIASUBTYPE_NV12, 640, 480)}));
  TOwner owner;
  auto cam = MakeWorker(owner);
  ASSERT_EQ(cam->GetVideoDeviceCount(), 1);
  EXPECT_EQ(cam->GetVideoDeviceList(0), "Virtual camera");
  EXPECT_EQ(cam->GetVideoDeviceIdList(0), "virtual:cam");
  ASSERT_EQ(cam->GetCamVideoModeCount(), 3);
  // Index is the device's capability index, not the position in the list; the row number is the
  // list position.
  struct TRow {
    int32_t Width, Height, Index, Depth;
    const char* Format;
    TZNColorModel Model;
  };
  const TRow rows[] = {{320, 240, 1, 16, "YUY2", zncmYV}, {1280, 720, 2, 24, "MJPEG", zncmOther},
                       {640, 480, 3, 12, "NV12", zncmYV}};
  for (int32_t i = 0; i < 3; ++i) {
    TZNCamVideoMode m;
    ASSERT_TRUE(cam->GetCamVideoMode(i, m));
    EXPECT_EQ(m.Width, rows[i].Width);
    EXPECT_EQ(m.Height, rows[i].Height);
    EXPECT_EQ(m.Index, rows[i].Index);
    EXPECT_EQ(m.ColorDepth, rows[i].Depth);
    EXPECT_EQ(m.VideoFormat, rows[i].Format);
    EXPECT_EQ(m.ColorModel, rows[i].Model);
    EXPECT_EQ(cam->GetRealVideoModeIndex(i), rows[i].Index);
  }
  TZNCamVideoMode m;
  // Three modes are listed, so 3 is one past the end and is refused by the return value.
  EXPECT_FALSE(cam->GetCamVideoMode(3, m));
  // The device's own first capability (VideoInfo2) is not in the list: no list index matches it
  // until a mode is set.
  EXPECT_TRUE(cam->SetCamVideoMode(2));
  EXPECT_EQ(cam->GetCamVideoModeIndex(), 2);
  // List index 2 selects capability 3, the NV12 format. Passing the list index straight to the
  // device would have chosen the MJPG one.
  EXPECT_EQ(dev.State().SelectedFormat, 3);
  EXPECT_TRUE(cam->SetCamVideoMode(2));  // the current one: nothing to do
  EXPECT_EQ(cam->GetVideoResolutionByIndex(2), zn640_480);
  EXPECT_EQ(cam->GetVideoResolutionByIndex(1), zn1280_720);
  Free(cam);
}

TEST(WebCamCapture, StartUpModeIsTheLargestFittingInBothDimensions) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int, int>> Sizes;
    int32_t Chosen;  // list index, -1: the device keeps its own format (capability 0)
  };
  // With a 640x480 limit, 1280x720 is too large, so the first case takes 640x480 at index 1. The
  // second expects 640x360 at index 1 although 640x480 follows at index 2: a later mode of the
  // same width does not replace the earlier one. In the third nothing fits.
  const TCase cases[] = {
      {"320, 640x480, 1280", {{320, 240}, {640, 480}, {1280, 720}}, 1},
      {"640x360 before 640x480", {{320, 240}, {640, 360}, {640, 480}}, 1},
      {"only 1280x720", {{1280, 720}}, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TCaptureFormat> formats;
    // Capability 0 is a format outside the list, so the device's own choice shows.
    formats.push_back(TestFormat(MEDIASUBTYPE_YUY2, 160, 120, FORMAT_VideoInfo2));
    for (auto [w, h] : c.Sizes) formats.push_back(TestFormat(MEDIASUBTYPE_YUY2, w, h));
    TVirtualCam dev(Device(formats));
    TOwner owner;
    auto cam = MakeWorker(owner, zn640_480);
    EXPECT_EQ(cam->GetIndexByVideoResolutionOnStart(zn640_480), c.Chosen);
    // The extra format at the front shifts capabilities by one: list index 1 is capability 2.
    // Without a choice the device stays on capability 0.
    EXPECT_EQ(dev.State().SelectedFormat, c.Chosen < 0 ? 0 : c.Chosen + 1);
    Free(cam);
  }
}

TEST(WebCamCapture, RateAppliesAvgTimePerFrame) {
  // The interval counts units of 100 ns, 10,000,000 to the second: 10,000,000 / 30 gives 333333
  // with the fraction cut off. Rates above 10,000,000 would come out as 0 and are raised to 1, and
  // a rate of 0 gives 1 as well.
  EXPECT_EQ(AvgTimePerFrameOf(30), 333333);
  EXPECT_EQ(AvgTimePerFrameOf(20000000), 1);
  EXPECT_EQ(AvgTimePerFrameOf(40000000), 1);
  EXPECT_EQ(AvgTimePerFrameOf(0), 1);
  TVirtualCam dev(Device({TestFormat(MEDIASUBTYPE_YUY2, 64, 48)}));
  TOwner owner;
  auto cam = MakeWorker(owner, znDefault, 25);
  // 10,000,000 / 25. Nothing has played yet, so the rate is already applied when the device is
  // selected.
  EXPECT_EQ(dev.State().Interval, 400000);
  cam->SetFramePerSec(25.000001);  // within the tolerance: nothing
  EXPECT_EQ(cam->GetFramePerSec(), 25.0);
  cam->SetFramePerSec(-5);  // refused
  EXPECT_EQ(cam->GetFramePerSec(), 25.0);
  cam->PlayVideoStream();
  ASSERT_TRUE(cam->IsVideoPlaying());
  // Taken before the rate change so that the later comparison shows a real restart, not just a
  // state that still says playing.
  const int starts = dev.State().Starts;
  cam->SetFramePerSec(50);  // rebuilt and playing again
  EXPECT_TRUE(cam->IsVideoPlaying());
  EXPECT_EQ(dev.State().Interval, 200000);
  EXPECT_GT(dev.State().Starts, starts);
  Free(cam);
}

TEST(WebCamCapture, PropertiesComeFromTheDevicesControls) {
  virt::TVirtualDevice d = Device({TestFormat(MEDIASUBTYPE_YUY2, 64, 48)});
  // Without this interface the worker reports 1001 but carries on, and the picture controls stay
  // usable.
  d.CameraControl = false;
  // Each entry holds the control group, the property number, the range as minimum, maximum, step,
  // default and flags, then the current value and its current mode. Number 0 is brightness and 9
  // is gain.
  d.Controls = {{cgVideoProcAmp, 0, {0, 255, 1, 128, 3}, 100, cPropFlagsAuto},
                {cgVideoProcAmp, 9, {0, 100, 5, 50, 2}, 40, cPropFlagsManual}};
  TVirtualCam dev(d);
  TOwner owner;
  auto cam = MakeWorker(owner);
  const TZNWebCamProperties available = cam->GetAvailableProperties();
  EXPECT_EQ(available, (TZNWebCamProperties{znwcpBrightness, znwcpGain}));
  EXPECT_TRUE(owner.Has(1001));  // no camera-control interface
  int32_t mn, mx, step, flags;
  cam->GetPropertyRange(znwcpGain, mn, mx, step, flags);
  EXPECT_EQ(mx, 100);
  EXPECT_EQ(step, 5);
  EXPECT_EQ(flags, 2);
  EXPECT_EQ(cam->GetPropertyDefaultValue(znwcpBrightness), 128);
  EXPECT_TRUE(cam->GetPropertyAutoMode(znwcpBrightness));
  cam->SetPropertyValue(znwcpBrightness, 90);  // switches to manual
  EXPECT_FALSE(cam->GetPropertyAutoMode(znwcpBrightness));
  EXPECT_EQ(cam->GetPropertyValue(znwcpBrightness), 90);
  cam->SetPropertyAutoMode(znwcpBrightness, true);
  EXPECT_TRUE(cam->GetPropertyAutoMode(znwcpBrightness));
  // The colour control is another way to the same device property. It reads the 90 written above,
  // which turning automatic mode back on did not change.
  EXPECT_EQ(cam->GetColorControlProperty(znccpBrightness), 90);
  // A property the device lacks throws on reading. ADD_FAILURE is reached if nothing was thrown,
  // which would otherwise pass unnoticed.
  try {
    cam->GetPropertyValue(znwcpPan);
    ADD_FAILURE();
  } catch (const EZNMediaError& e) {
    EXPECT_STREQ(e.what(), "The selected web camera does not support the specified property");
  }
  // Gain exists but ends at 100, so the device refuses the write. The message differs from the one
  // for a missing property.
  try {
    cam->SetPropertyValue(znwcpGain, 1000);  // outside the device's range
    ADD_FAILURE();
  } catch (const EZNMediaError& e) {
    EXPECT_STREQ(e.what(), "Error when accessing a web camera property");
  }
  Free(cam);
}

TEST(WebCamCapture, ErrorsCriticalAndStoredCodes) {
  // Setup alters the device before it is registered, and Act drives the finished worker. Critical
  // is the flag the owner receives; Stored says whether GetErrCode keeps the code afterwards. The
  // two sample errors, 1014 and 1015, are neither critical nor stored.
  struct TCase {
    const char* Name;
    std::function<void(virt::TVirtualDevice&)> Setup;
    std::function<void(TZNWebCam&)> Act;
    int32_t Code;
    bool Critical;
    bool Stored;
  };
  const auto noop = [](TZNWebCam&) {};
  const TCase cases[] = {
      {"no VideoInfo mode", [](virt::TVirtualDevice& d) { d.Formats = {TestFormat(MEDIASUBTYPE_YUY2, 64, 48, FORMAT_VideoInfo2)}; },
       noop, 1006, true, true},
      {"mode refused",
       [](virt::TVirtualDevice& d) {
         d.Formats = {TestFormat(MEDIASUBTYPE_YUY2, 64, 48), TestFormat(MEDIASUBTYPE_YUY2, 32, 24)};
         // Refused formats go by capability index. Both formats here are in the mode list, so list
         // index 1 and capability 1 are the same mode, and after the refusal the worker is still
         // on mode 0.
         d.RefusedFormats = {1};
       },
       [](TZNWebCam& c) { EXPECT_FALSE(c.SetCamVideoMode(1)); EXPECT_EQ(c.GetCamVideoModeIndex(), 0); }, 1008, true, true},
      {"start refused", [](virt::TVirtualDevice& d) { d.StartResult = E_FAIL; }, [](TZNWebCam& c) { c.PlayVideoStream(); },
       1012, true, true},
      {"stop refused", [](virt::TVirtualDevice& d) { d.StopResult = E_FAIL; },
       [](TZNWebCam& c) {
         c.PlayVideoStream();
         c.Stop();
       },
       1013, true, true},
      {"unsupported subtype", [](virt::TVirtualDevice& d) { d.Formats = {TestFormat(MEDIASUBTYPE_AYUV, 64, 48)}; },
       [](TZNWebCam& c) { c.PlayVideoStream(); }, 1014, false, false},
      {"short sample",
       [](virt::TVirtualDevice& d) {
         // Cuts the sample to half its bytes, so it no longer holds a full picture of the
         // negotiated format.
         d.Frame = [](const TCaptureFormat&, uint64_t, std::vector<uint8_t>& b) { b.resize(b.size() / 2); };
       },
       [](TZNWebCam& c) { c.PlayVideoStream(); }, 1015, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    virt::TVirtualDevice d = Device({TestFormat(MEDIASUBTYPE_YUY2, 64, 48)});
    c.Setup(d);
    TVirtualCam dev(d);
    TOwner owner;
    auto cam = MakeWorker(owner);
    c.Act(*cam);
    // Errors about samples come up only once frames flow, so the test pumps until the code appears
    // instead of checking straight after Act.
    ASSERT_TRUE(PumpUntil([&] { return owner.Has(c.Code); }, 10000));
    {
      // Reads Errors directly, as Has or Codes would lock the same mutex again. The block ends
      // before the later checks, which take the lock themselves.
      std::lock_guard<std::mutex> l(owner.Lock);
      for (const TError& e : owner.Errors)
        if (e.Code == c.Code) {
          EXPECT_EQ(e.Critical, c.Critical);
        }
    }
    EXPECT_EQ(cam->GetErrCode() == c.Code, c.Stored);
    // An unsupported subtype is reported, but its frame is still passed on. The text names the
    // format, filling the %s of message 14.
    if (c.Code == 1014) {
      EXPECT_TRUE(PumpUntil([&] { return owner.FrameCount() > 0; }));  // still reaches the camera
      std::lock_guard<std::mutex> l(owner.Lock);
      EXPECT_NE(owner.Errors[0].Text.find("AYUV"), std::string::npos);
    }
    // A sample that is too short is dropped: the error is reported and no picture reaches the
    // owner.
    if (c.Code == 1015) {
      EXPECT_EQ(owner.FrameCount(), 0);
    }
    Free(cam);
  }
}

TEST(WebCamCapture, NullRendererThatCannotBeMadeEndsTheBuild) {
  TVirtualCam dev(Device({TestFormat(MEDIASUBTYPE_YUY2, 64, 48)}));
  // The hook makes creation fail for the class it returns true for. It must be in place before
  // MakeWorker, which builds the graph, and the previous hook goes back before the checks so that
  // other tests are not affected.
  const TCreateHook previous =
      SetCreateInstanceHook([](const TGUID& Class) { return Class == CLSID_NullRenderer; });
  TOwner owner;
  auto cam = MakeWorker(owner);
  SetCreateInstanceHook(previous);
  EXPECT_TRUE(owner.Has(1003));
  EXPECT_EQ(cam->GetErrCode(), 1003);
  Free(cam);
}

// ---- Pictures against ffmpeg ---------------------------------------------------------------------------

namespace {

// Tries both spellings because ffmpeg answers to -version and the GStreamer tools to --version.
// Either one exiting with 0 counts as installed.
bool HaveTool(const char* Name) {
  return std::system((std::string(Name) + " -version >/dev/null 2>&1").c_str()) == 0 ||
         std::system((std::string(Name) + " --version >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, so callers have to check for that or compare
// sizes.
std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool Shell(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }

// One device format with the names the two tools give the same byte layout. A null ffmpeg name
// selects the JPEG path in the tests, where the file describes its own size and format.
struct TPixelFormatCase {
  const char* Name;
  TGUID SubType;
  const char* FfmpegFormat;  // rawvideo pixel format; nullptr for MJPG
  const char* GstFormat;
};

// RGB24 is stored in memory as blue, green, red, hence bgr24 and BGR.
const TPixelFormatCase kPictureCases[] = {
    {"YUY2", MEDIASUBTYPE_YUY2, "yuyv422", "YUY2"},
    {"NV12", MEDIASUBTYPE_NV12, "nv12", "NV12"},
    {"I420", MEDIASUBTYPE_I420, "yuv420p", "I420"},
    {"RGB24", MEDIASUBTYPE_RGB24, "bgr24", "BGR"},
    {"MJPG", MEDIASUBTYPE_MJPG, nullptr, nullptr},
};

// The first frame a camera on the web camera device type delivers, as B, G, R, A bytes.
struct TFirstFrame {
  // Guards the picture and its size, which the image handler writes and the test reads.
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
  int32_t Width = 0, Height = 0;
  bool Got() {
    std::lock_guard<std::mutex> l(Lock);
    return !Bytes.empty();
  }
  void Attach(TZNCamera& Cam) {
    Cam.OnGetImage = [this](vcl::TObject*, TZNXBitmap* img) {
      std::lock_guard<std::mutex> l(Lock);
      // Keeps the first picture that has content; later ones are ignored, so the result does not
      // change while the test compares it.
      if (!Bytes.empty() || img->IsEmpty()) return;
      Width = img->GetWidth();
      Height = img->GetHeight();
      Bytes.resize(size_t(Width) * size_t(Height) * 4);
      // Copies row by row through ScanLine into tightly packed rows, the layout of ffmpeg's raw
      // output, whatever the bitmap's own row spacing is.
      for (int32_t y = 0; y < Height; ++y) std::memcpy(&Bytes[size_t(y) * Width * 4], img->ScanLine(y), size_t(Width) * 4);
    };
  }
};

// The largest difference of B, G or R between two B, G, R, A pictures.
int MaxDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B) {
  // Every fourth byte is alpha and is skipped. Bytes beyond the shorter picture are not compared,
  // so callers check that the sizes match first.
  int worst = 0;
  for (size_t i = 0; i < A.size() && i < B.size(); ++i)
    if (i % 4 != 3) worst = std::max(worst, std::abs(int(A[i]) - int(B[i])));
  return worst;
}

// Plays the camera's web camera device (the system's only device) and returns its first frame.
std::vector<uint8_t> PlayFirstFrame(int32_t& W, int32_t& H) {
  TFirstFrame got;  // outlives the camera, whose worker delivers into it until it stops
  TZNCamera cam(nullptr);
  got.Attach(cam);
  cam.SetFramePerSec(30);
  cam.SetDeviceType(zndtWebCamera);
  cam.SetVideoDevice(0);
  cam.PlayVideoStream();
  // An ASSERT cannot be used in a function that returns a value. After a timeout the size stays 0
  // by 0 and the caller's size checks end the test.
  EXPECT_TRUE(PumpUntil([&] { return got.Got(); }, 20000));
  // Stops delivery before the result is read.
  cam.Abort();
  std::lock_guard<std::mutex> l(got.Lock);
  W = got.Width;
  H = got.Height;
  return got.Bytes;
}

// Gives each test its own temporary directory and skips when ffmpeg is missing. TearDown runs
// after a skip too, with Dir still empty, so it checks before deleting.
class WebCamPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "znwebcamXXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
  }
  void TearDown() override {
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  // Single quotes keep a path with spaces together as one word in the shell command.
  std::string At(const std::string& Name) const { return "'" + (Dir / Name).string() + "'"; }
  // ffmpeg's B, G, R, A of a raw frame (full-range YUV, nearest chroma) or of a JPEG.
  std::vector<uint8_t> Reference(const TPixelFormatCase& C, const std::string& Source, int W, int H, bool Flip) {
    // Raw video carries no header, so size and pixel format go on the command line; a JPEG brings
    // its own. The output is bgra, the layout TFirstFrame collects: 640x480 gives 1,228,800 bytes.
    const std::string size = std::to_string(W) + "x" + std::to_string(H);
    const std::string input = C.FfmpegFormat != nullptr
                                  ? "-f rawvideo -pix_fmt " + std::string(C.FfmpegFormat) + " -s " + size + " -i " + Source
                                  : "-idct int -i " + Source;  // the integer transform libjpeg uses
    // Raw YUV with nearest chroma as the converters take it; JPEG with interpolated chroma as
    // libjpeg's decoder upsamples it.
    const std::string flags = C.FfmpegFormat != nullptr ? "neighbor+accurate_rnd+bitexact" : "bicubic+accurate_rnd+full_chroma_int";
    const std::string vf = std::string(Flip ? "vflip," : "") + "scale=in_range=full:flags=" + flags;
    EXPECT_TRUE(Shell("ffmpeg -nostdin -v error -y " + input + " -vf " + vf + " -pix_fmt bgra -f rawvideo " + At("ref.bgra")));
    return ReadAll(Dir / "ref.bgra");
  }
  std::filesystem::path Dir;
};

}  // namespace

TEST_F(WebCamPictures, VirtualDeviceFramesMatchFfmpegsConversion) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    // A smooth test picture, so that chroma siting does not decide the comparison.
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // The blur grows with the picture, sigma 8 at 640 wide and 16 at 1280, so both sizes are
    // equally smooth.
    const std::string lavfi =
        "-f lavfi -i testsrc2=size=" + size + ":rate=1 -frames:v 1 -vf gblur=sigma=" + std::to_string(w / 80);
    for (const TPixelFormatCase& c : kPictureCases) {
      SCOPED_TRACE(std::string(c.Name) + " " + size);
      const std::string file = std::string("src.") + c.Name;
      const std::string out = c.FfmpegFormat != nullptr ? " -pix_fmt " + std::string(c.FfmpegFormat) + " -f rawvideo "
                                                        : " -pix_fmt yuvj420p -c:v mjpeg -q:v 2 -f mjpeg ";
      ASSERT_TRUE(Shell("ffmpeg -nostdin -v error -y " + lavfi + out + At(file)));
      std::vector<uint8_t> raw = ReadAll(Dir / file);
      ASSERT_FALSE(raw.empty());
      const std::vector<uint8_t> ref = Reference(c, At(file), w, h, false);
      if (c.SubType == MEDIASUBTYPE_RGB24) {
        // The device delivers bitmap rows, bottom-up.
        std::vector<uint8_t> up(raw.size());
        // Row 0 goes to the last line, 479 at a height of 480. Bitmap rows are padded to a
        // multiple of 4 bytes; 640 * 3 = 1920 and 1280 * 3 = 3840 already are, so no padding is
        // added. Another width might need it. The reference was made from the file before this
        // reversal.
        const size_t line = size_t(w) * 3;
        for (int y = 0; y < h; ++y) std::memcpy(&up[size_t(h - 1 - y) * line], &raw[size_t(y) * line], line);
        raw.swap(up);
      }
      virt::TVirtualDevice d = Device({TestFormat(c.SubType, w, h)});
      // Captures the bytes by value and delivers the same picture for each sample, so it does not
      // matter which one arrives first.
      d.Frame = [raw](const TCaptureFormat&, uint64_t, std::vector<uint8_t>& b) { b = raw; };
      TVirtualCam dev(d);
      int32_t gw = 0, gh = 0;
      const std::vector<uint8_t> got = PlayFirstFrame(gw, gh);
      ASSERT_EQ(gw, w);
      ASSERT_EQ(gh, h);
      ASSERT_EQ(got.size(), ref.size());
      // Allows 3 levels per channel for rounding differences between the two conversions.
      EXPECT_LE(MaxDifference(got, ref), 3);
    }
  }
}

// The colour pattern at 32x24, scaled up: smooth, so that chroma siting does not decide the
// comparison.
constexpr const char* kSmoothSource = "videotestsrc pattern=colors ! video/x-raw,width=32,height=24";

TEST_F(WebCamPictures, GStreamerTestSourceFramesMatchFfmpegsConversion) {
  if (!gst::Available() || !HaveTool("gst-launch-1.0")) GTEST_SKIP() << "GStreamer is not installed";
  // Removes the virtual devices so that the test source is the device at index 0, which
  // PlayFirstFrame selects.
  virt::ClearDevices();
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    for (const TPixelFormatCase& c : kPictureCases) {
      SCOPED_TRACE(std::string(c.Name) + " " + size);
      // The source's own frame, as GStreamer writes it with the same caps.
      const std::string caps = "video/x-raw,format=" + std::string(c.GstFormat != nullptr ? c.GstFormat : "I420") +
                               ",width=" + std::to_string(w) + ",height=" + std::to_string(h);
      const std::string file = std::string("gst.") + c.Name;
      // Starts from the same 32x24 colour pattern as kSmoothSource and stops after one buffer, so
      // the file holds the picture the worker should deliver first.
      std::string pipeline =
          "gst-launch-1.0 -q videotestsrc pattern=colors num-buffers=1 ! video/x-raw,width=32,height=24 ! videoconvert ! "
          "videoscale ! " + caps;
      // For MJPG the caps above ask for I420, and the JPEG encoder then works from that.
      if (c.SubType == MEDIASUBTYPE_MJPG) pipeline += " ! jpegenc ! image/jpeg";
      ASSERT_TRUE(Shell(pipeline + " ! filesink location=" + At(file)));
      const std::vector<uint8_t> ref = Reference(c, At(file), w, h, false);
      gst::SetSources({{"Test pattern", kSmoothSource, {TestFormat(c.SubType, w, h)}}});
      int32_t gw = 0, gh = 0;
      const std::vector<uint8_t> got = PlayFirstFrame(gw, gh);
      // Removed before the checks: a failing ASSERT leaves the test at once and would otherwise
      // leave the source listed for later tests.
      gst::SetSources({});
      ASSERT_EQ(gw, w);
      ASSERT_EQ(gh, h);
      ASSERT_EQ(got.size(), ref.size());
      EXPECT_LE(MaxDifference(got, ref), 3);
    }
  }
}

// ---- Start, stop and destroy while samples flow --------------------------------------------------------

TEST(WebCamCapture, StartStopAndDestroyWhileSamplesFlow) {
  virt::TVirtualDevice d = Device({TestFormat(MEDIASUBTYPE_YUY2, 320, 240)});
  // 10,000,000 / 20,000 = 500. The minimum is lowered along with the default so that the device
  // accepts the rate requested below.
  d.Formats[0].DefaultInterval = d.Formats[0].MinInterval = 20000;  // 500 frames per second
  TVirtualCam dev(d);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Declared before the camera and so destroyed after it; the image handler still counts into it
    // until the camera is gone.
    std::atomic<int> frames{0};
    TZNCamera cam(nullptr);
    cam.OnGetImage = [&](vcl::TObject*, TZNXBitmap*) { ++frames; };
    cam.SetFramePerSec(500);
    cam.SetDeviceType(zndtWebCamera);
    cam.SetVideoDevice(0);
    cam.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return frames.load() >= 5; }, 20000));
    if (round == 0) {
      cam.Abort();
      // Checked without pumping: the device must already have stopped when Abort returns.
      EXPECT_FALSE(dev.State().Streaming);
      cam.PlayVideoStream();
      const int before = frames.load();
      // Needs at least four frames beyond the count read after the restart, so frames from the
      // first run cannot satisfy it.
      ASSERT_TRUE(PumpUntil([&] { return frames.load() > before + 3; }, 20000));
    }
    // Rounds 1 and 2 destroy the camera with samples flowing.
  }
  // By now the last camera has been destroyed while playing, and its destructor must have stopped
  // the device.
  EXPECT_FALSE(dev.State().Streaming);
}
