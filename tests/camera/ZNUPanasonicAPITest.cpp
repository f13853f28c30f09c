// The Panasonic interface: request URLs byte for byte and with reserved characters, the reply
// reader, and the reads, writes, restart and preparation against the simulated camera.
#include <gtest/gtest.h>

#include "camera/VendorTestSupport.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUPanasonicAPI.h"

namespace {

using vendortest::TVendorCamera;
using Image = TVendorCamera::TImage;

std::unique_ptr<TVendorCamera> PanasonicCamera(const std::string& Host = "cam", uint16_t Port = 8080,
                                               const std::string& User = "admin", const std::string& Password = "") {
  auto cam = vendortest::VendorCamera(TZNCameraTypes{znctPanasonic}, Host, Port, User, Password);
  // The access level ends up in the Kind parameter of the Set requests: Kind=0 for an operator,
  // Kind=1 for an administrator.
  cam->Set(&TVendorCamera::TState::Access, uaOperator);
  return cam;
}

// Returns one of the two move URLs: the first for Which equal to 1, the second for any other
// value. A diagonal needs both here, with the pan in the first and the tilt in the second.
std::string Move(IZNCamera* C, TZNCamMovementEx M, int Which) {
  std::string u1, u2;
  TZNIPCameraAPI::GetMoveURLs(C, M, u1, u2);
  return Which == 1 ? u1 : u2;
}

TEST(PanasonicUrls, RequestsAreByteExact) {
  auto cam = PanasonicCamera();
  IZNCamera* c = cam.get();
  // Changes the shared camera, and the setting lasts until the next call. Cases that do not call
  // it run with the resolution and quality of an earlier one.
  auto at = [&](TZNVideoResolution R, TZNQualityType Q) {
    cam->SetImage(&Image::Resolution, R);
    cam->SetImage(&Image::Quality, Q);
  };
  const std::string base = "http://admin:@cam:8080/";
  const std::string tail = "&RPeriod=0&Size=STD&PresetOperation=Move";
  struct TCase {
    // A function and not a finished string, so each URL is built when the loop reaches its case,
    // after the earlier cases have changed the camera.
    std::function<std::string()> Got;
    std::string Want;
  };
  // The order of the rows matters. The second zndDownRight row relies on the 640x480 set just
  // before it, and the patrol rows on the znDefault set for zndHome. The RTSP port, the access
  // level and the new target set near the end also stay in force, so a row added after them sees
  // those values. For znDefault the stream URL drops Resolution altogether, while a move request
  // keeps the key with an empty value. Brightness is translated, not copied: 1 becomes Data=4, 2
  // becomes Data=6, and 3 or text leaves Data empty.
  const std::vector<TCase> cases = {
      {[&] { at(zn320_240, qtStandard); return TZNIPCameraAPI::GetMJpegURL(c); },
       base + "nphMotionJpeg?Resolution=320x240&Quality=Standard"},
      {[&] { at(znDefault, qtStandard); return TZNIPCameraAPI::GetMJpegURL(c); }, base + "nphMotionJpeg?Quality=Standard"},
      {[&] { at(zn160_120, qtFavorMotion); return TZNIPCameraAPI::GetMJpegURL(c); },
       base + "nphMotionJpeg?Resolution=192x144&Quality=Motion"},
      {[&] { at(zn1900_1280, qtFavorClarity); return TZNIPCameraAPI::GetMJpegURL(c); },
       base + "nphMotionJpeg?Resolution=640x480&Quality=Clarity"},
      {[&] { at(zn1024_768, qtStandard); return Move(c, zndLeft, 1); },
       base + "nphControlCamera?Direction=PanLeft&Resolution=&Quality=Standard" + tail},
      {[&] { at(zn640_480, qtStandard); return Move(c, zndDownRight, 1); },
       base + "nphControlCamera?Direction=PanRight&Resolution=640x480&Quality=Standard" + tail},
      {[&] { return Move(c, zndDownRight, 2); },
       base + "nphControlCamera?Direction=TiltDown&Resolution=640x480&Quality=Standard" + tail},
      {[&] { at(zn160_120, qtFavorMotion); return Move(c, zndUpLeft, 2); },
       base + "nphControlCamera?Direction=TiltUp&Resolution=192x144&Quality=Motion" + tail},
      {[&] { at(znDefault, qtStandard); return Move(c, zndHome, 1); },
       base + "nphControlCamera?Direction=HomePosition&Resolution=&Quality=Standard" + tail},
      {[&] { return Move(c, zndHome, 2); }, ""},
      {[&] { return Move(c, zndHPatrol, 1); },
       base + "nphControlCamera?Direction=PanScan&Resolution=&Quality=Standard" + tail},
      {[&] { return Move(c, zndVPatrol, 1); },
       base + "nphControlCamera?Direction=TiltScan&Resolution=&Quality=Standard" + tail},
      {[&] { return TZNIPCameraAPI::GetStopURL(c, zndLeft); }, ""},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "2"); }, base + "Set?Func=Bright&Kind=0&Data=6&Save=OK"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "1"); }, base + "Set?Func=Bright&Kind=0&Data=4&Save=OK"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "256"); }, base + "Set?Func=Bright&Kind=0&Data=5&Save=OK"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "3"); }, base + "Set?Func=Bright&Kind=0&Data=&Save=OK"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "x"); }, base + "Set?Func=Bright&Kind=0&Data=&Save=OK"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_FocusType, "1"); }, base + "Set?Func=Focus&Kind=0&FocusMode=4"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_FocusDist, "2"); }, base + "Set?Func=Focus&Kind=0&Dist=2"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_FocusDist, "3"); }, ""},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_dmAlias, "Lobby"); },
       base + "nphManipulateCamera?PAGE=NameTime&HeadingName=Lobby"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Contrast, "2"); }, ""},
      {[&] { return TZNIPCameraAPI::GetH264URL(c); }, "rtsp://admin:@cam/ONVIF/MediaInput"},
      {[&] { cam->Set(&TVendorCamera::TState::RTSPPort, uint16_t{8554}); return TZNIPCameraAPI::GetH264URL(c); },
       "rtsp://admin:@cam:8554/ONVIF/MediaInput"},
      {[&] { cam->Set(&TVendorCamera::TState::Access, uaAdmin); return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "0"); },
       base + "Set?Func=Bright&Kind=1&Data=5&Save=OK"},
      {[&] { cam->Target("cam", 80, "", "pw"); return TZNIPCameraAPI::GetMJpegURL(c); }, "http://cam/nphMotionJpeg?Quality=Standard"},
      {[&] { return TZNPanasonicAPI::DoGetCGI("cam", 0, "u", "p", "nphPanTiltControl", "Mode=Disp"); },
       "http://u:p@cam/nphPanTiltControl?Mode=Disp"},
  };
  // The case number in a failure message counts from 0, in table order.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].Got(), cases[i].Want) << "case " << i;
}

TEST(PanasonicUrls, ReservedCharactersStayInsideTheirComponent) {
  for (const std::string& v : vendortest::ReservedValues()) {
    // The user name gets a colon and a space of its own, because a raw colon there would end the
    // user name early and move the rest into the password.
    auto cam = PanasonicCamera("cam", 8080, "us:er " + v, v);
    const auto mjpeg = vendortest::PythonSplit(TZNIPCameraAPI::GetMJpegURL(cam.get()));
    EXPECT_EQ(mjpeg.Host, "cam") << v;
    EXPECT_EQ(mjpeg.Port, "8080") << v;
    EXPECT_EQ(mjpeg.User, "us:er " + v) << v;
    EXPECT_EQ(mjpeg.Password, v) << v;
    EXPECT_EQ(mjpeg.Path, "/nphMotionJpeg") << v;
    // Quality is the single parameter expected, since this camera's resolution adds none.
    // Credentials that leaked into the query would change the count.
    EXPECT_EQ(mjpeg.Query.size(), 1u) << v;

    const auto alias = vendortest::PythonSplit(TZNIPCameraAPI::SetPropURL(cam.get(), zncp_dmAlias, v));
    EXPECT_EQ(alias.Host, "cam") << v;
    EXPECT_EQ(vendortest::QueryValue(alias, "HeadingName"), v);
    // The two are PAGE and HeadingName; an unescaped & in the title would make a third.
    EXPECT_EQ(alias.Query.size(), 2u) << v;

    // The RTSP URL is built with a different scheme and path, so its escaping is checked
    // separately from the HTTP ones.
    const auto rtsp = vendortest::PythonSplit(TZNIPCameraAPI::GetH264URL(cam.get()));
    EXPECT_EQ(rtsp.Host, "cam") << v;
    EXPECT_EQ(rtsp.Password, v);
    EXPECT_EQ(rtsp.Path, "/ONVIF/MediaInput") << v;
  }
}

TEST(PanasonicInterface, SetsRangesAndReader) {
  auto cam = PanasonicCamera();
  IZNCamera* c = cam.get();
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpImageSettings),
            (TZNCamProperties{zncp_VideoResolution, zncp_Brightness, zncp_FocusType, zncp_FocusDist}));
  // The parameters group offers no properties, yet it does have a method, the restart checked
  // below.
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableProperties(c, zncpParameters).Empty());
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(c, zncpNone),
            (TZNCamMethods{zncm_Move, zncm_VideoStream, zncm_SnapShot}));
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(c, zncpParameters), TZNCamMethods{zncm_dmRebootDevice});
  // A group without such a function yields a null pointer, so a caller has to test the result
  // before calling through it.
  EXPECT_EQ(TZNIPCameraAPI::GetSetURLFunc(c, zncpImageSettings), nullptr);
  EXPECT_EQ(TZNIPCameraAPI::GetGetFunc(c, zncpParameters), nullptr);
  EXPECT_TRUE(TZNIPCameraAPI::NeedsMoveTimer(c, zndUpLeft));
  EXPECT_FALSE(TZNIPCameraAPI::NeedsMoveTimer(c, zndHome));

  int32_t mn = 7, mx = 7, df = 7, st = 7;
  EXPECT_TRUE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpBrightness, mn, mx, df, st));
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{-4, 4, 0, 1}));
  EXPECT_FALSE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpHue, mn, mx, df, st));
  // The unsupported hue zeroes minimum, maximum and default but does not touch the step. The 1 is
  // left over from the brightness call above.
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{0, 0, 0, 1}));

  // The reply's "Data" line only, as a whole key and a number.
  const struct {
    std::string Reply;
    bool Ok;
    int32_t Value;
  } replies[] = {{"Func:Bright\r\nData:3\r\n", true, 3},
                 {"Data: -2", true, -2},
                 {"MetaData:5\r\nData:1", true, 1},
                 {"MetaData:5", false, 0},
                 {"Data:abc", false, 0},
                 {"Data:99999999999", false, 0},
                 {"", false, 0}};
  // The rows cover a space and a minus sign after the colon, a longer key that merely ends in
  // Data, and 99999999999, which does not fit in 32 bits and must fail instead of wrapping.
  for (const auto& r : replies) {
    int32_t b = 0;
    EXPECT_EQ(TZNPanasonicAPI::ParseImageSettings(r.Reply, b), r.Ok) << r.Reply;
    // The output is compared on success alone, so the Value column of the failing rows is not used
    // and this test sets no rule for what a failed parse leaves behind.
    if (r.Ok) {
      EXPECT_EQ(b, r.Value) << r.Reply;
    }
  }
}

// Connects a camera to a simulated one and records the status of both callbacks. Access is
// administrator, so the brightness requests in these tests carry Kind=1.
class PanasonicSim : public testing::Test {
 protected:
  void SetUp() override {
    Cam->Set(&TVendorCamera::TState::Types, TZNCameraTypes{znctPanasonic});
    Cam->Set(&TVendorCamera::TState::Access, uaAdmin);
    Cam->Target("127.0.0.1", Sim.Port(), "admin", "secret");
    // Commands report through OnMoved, even the brightness one, while a title write reports
    // through OnSetProperty. Separate lists show which callback fired.
    Cam->OnMoved = [this](vcl::TObject*, int32_t S) { Moved.push_back(S); };
    Cam->OnSetProperty = [this](vcl::TObject*, int32_t S) { Set.push_back(S); };
  }
  // Must stay above Cam: members are destroyed in reverse order, so the camera goes before the
  // server it talks to.
  vendortest::TVendorSim Sim;
  std::unique_ptr<TVendorCamera> Cam = std::make_unique<TVendorCamera>();
  std::vector<int32_t> Moved, Set;
};

TEST_F(PanasonicSim, BrightnessReadsAndWritesBackThroughACommand) {
  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings));
  // The simulated camera's starting brightness, read before anything is written.
  EXPECT_EQ(Cam->GetBrightness(), 1);

  // The value 2 travels as Data=6, and the simulated camera turns it back into 2, so the state
  // check below tests the translation in both directions.
  const std::string url = TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_Brightness, "2");
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(url, zncmdBrightness));
  // Exactly one callback, with status 0.
  EXPECT_EQ(Moved, std::vector<int32_t>{0});
  EXPECT_EQ(Cam->GetBrightness(), 2);  // read back from the camera after the command
  EXPECT_EQ(Sim.State()["pana.bright"], "2");
  EXPECT_FALSE(Cam->AreCommandsLocked());
  const auto targets = Sim.Targets();
  // The three are the first read, the Set command and the read-back that follows it. The assertion
  // stops the test before the indexing below could run past the end of a shorter list.
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1], "/Set?Func=Bright&Kind=1&Data=6&Save=OK");
  EXPECT_EQ(targets[2], "/Get?Func=Bright&Kind=1");
}

TEST_F(PanasonicSim, TitleWriteAndRestart) {
  // Setting the alias sends the request itself; no separate command is needed. The & checks the
  // escaping over a real connection: sent raw, it would cut the title off after "Hall 1 ".
  Cam->GetParameters()->SetAlias("Hall 1 & 2");
  EXPECT_EQ(Set, std::vector<int32_t>{0});
  EXPECT_EQ(Sim.State()["pana.title"], "Hall 1 & 2");

  // Starts non-empty to show that a successful restart clears the result text.
  std::string res = "x";
  EXPECT_TRUE(TZNIPCameraAPI::CallMethod(Cam.get(), zncm_dmRebootDevice, "", res));
  EXPECT_EQ(res, "");
  EXPECT_EQ(Sim.State()["pana.restarts"], "1");
  // Not one of the methods this make offers, so the call fails.
  EXPECT_FALSE(TZNIPCameraAPI::CallMethod(Cam.get(), zncm_dmLog, "", res));
  // A camera that refuses the restart is not reported as restarted.
  Sim.Canned("/nphRestart", "busy", 503);
  EXPECT_FALSE(TZNIPCameraAPI::CallMethod(Cam.get(), zncm_dmRebootDevice, "", res));
}

TEST_F(PanasonicSim, MalformedRepliesStoreNothingAndReleaseTheLock) {
  // Set once, before the loop, because no pass may change it. A failed read for this make keeps
  // the stored brightness and does not reset it to 0.
  Cam->SetImage(&Image::Brightness, 42);
  // The third body contains a zero byte, so its length of 8 is given explicitly. Built from the
  // bare literal, the string would end at that first byte and merely repeat the empty case.
  for (const std::string& body :
       std::vector<std::string>{"Data:abc", "<html>404</html>", std::string("\0\xff\r\nData", 8), ""}) {
    Sim.Canned("/Get", body);
    EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings)) << body;
    EXPECT_EQ(Cam->GetBrightness(), 42);
    // Checked on every pass, since a lock left behind by one failed read would block the commands
    // that follow.
    EXPECT_FALSE(Cam->AreCommandsLocked());
  }
  // The command after them still runs; its read-back fails and the stored value stays.
  EXPECT_TRUE(Cam->MultiExecuteVideoProperty(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_Brightness, "1"),
                                             zncmdBrightness));
  EXPECT_EQ(Cam->GetBrightness(), 42);
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(PanasonicSim, PreparationStoresTheMakesValues) {
  // The ID, the user, the contrast and the flip are leftovers that preparation has to clear or
  // replace. Each differs from the value expected below, so an untouched one fails the test.
  Cam->GetParameters()->SetID("old id");
  Cam->GetUsers()->AddUser("someone", "pw", uaAdmin);
  Cam->SetImage(&Image::Contrast, 1);
  Cam->SetImage(&Image::Flip, 3);
  EXPECT_TRUE(Cam->PreparePanasonic());
  const Image im = Cam->Image();
  // Brightness is the one value here that comes from the camera; the others are set without asking
  // it.
  EXPECT_EQ(im.Brightness, 1);
  EXPECT_EQ(im.Resolution, zn640_480);
  // Replaces the 1 stored above.
  EXPECT_EQ(im.Contrast, 4);
  EXPECT_EQ(im.Hue, 50);
  EXPECT_EQ(im.Flip, 0);
  EXPECT_EQ(Cam->GetParameters()->GetID(), "");
  EXPECT_EQ(Cam->GetParameters()->GetAlias(), "Panasonic Camera");
  // Preparation empties the user list, so the account added above is gone.
  EXPECT_EQ(Cam->GetUsers()->Count(), 0);
  EXPECT_FALSE(Cam->AreCommandsLocked());
  // Only the brightness was asked for.
  EXPECT_EQ(Sim.Targets(), std::vector<std::string>{"/Get?Func=Bright&Kind=1"});
}

}  // namespace
