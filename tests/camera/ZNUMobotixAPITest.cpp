// The Mobotix interface: request URLs byte for byte and with reserved characters, the brightness
// reader, and the brightness round trip and preparation against the simulated camera.
#include <gtest/gtest.h>

#include <algorithm>

#include "camera/VendorTestSupport.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUMobotixAPI.h"

namespace {

using vendortest::TVendorCamera;
using Image = TVendorCamera::TImage;

// The defaults shape the expected URLs: port 80 is left out of them, and the empty password still
// leaves its colon, as in admin:@cam.
std::unique_ptr<TVendorCamera> MobotixCamera(const std::string& Host = "cam", uint16_t Port = 80,
                                             const std::string& User = "admin", const std::string& Password = "") {
  return vendortest::VendorCamera(TZNCameraTypes{znctMobotix}, Host, Port, User, Password);
}

TEST(MobotixUrls, RequestsAreByteExact) {
  auto cam = MobotixCamera();
  IZNCamera* c = cam.get();
  // Joins both request URLs into one string. u2 starts as "x", so a GetMoveURLs that left it
  // untouched would show up as " + x" in the comparison.
  auto move = [&](TZNCamMovementEx M) {
    std::string u1, u2 = "x";
    TZNIPCameraAPI::GetMoveURLs(c, M, u1, u2);
    return u1 + (u2.empty() ? "" : " + " + u2);
  };
  const std::string click = "http://admin:@cam/control/click.cgi?";
  // Positive x is right and positive y is up. A diagonal fits in one request, so zndDownLeft gives
  // moverel&x=-20&y=-20 and the second URL has to come back empty.
  const std::pair<TZNCamMovementEx, std::string> moves[] = {
      {zndHome, "center"},
      {zndHPatrol, "moveauto&h=10"},
      {zndVPatrol, "moveauto&v=10"},
      {zndLeft, "moverel&x=-20"},
      {zndUp, "moverel&y=20"},
      {zndRight, "moverel&x=20"},
      {zndDown, "moverel&y=-20"},
      {zndUpLeft, "moverel&x=-20&y=20"},
      {zndUpRight, "moverel&x=20&y=20"},
      {zndDownLeft, "moverel&x=-20&y=-20"},
      {zndDownRight, "moverel&x=20&y=-20"}};
  for (const auto& [m, params] : moves) EXPECT_EQ(move(m), click + params) << int(m);
  // A patrol is stopped by sending its own axis again with 0. The step to the left and the home
  // move have no stop request, which shows as an empty URL.
  EXPECT_EQ(TZNIPCameraAPI::GetStopURL(c, zndHPatrol), click + "moveauto&h=0");
  EXPECT_EQ(TZNIPCameraAPI::GetStopURL(c, zndVPatrol), click + "moveauto&v=0");
  EXPECT_EQ(TZNIPCameraAPI::GetStopURL(c, zndLeft), "");
  EXPECT_EQ(TZNIPCameraAPI::GetStopURL(c, zndHome), "");

  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(c), "http://admin:@cam/cgi-bin/faststream.jpg?fps=25");
  // The fps value follows the stored FramePerSec, 25 before this call and 7 after it.
  cam->SetImage(&Image::FramePerSec, 7);
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(c), "http://admin:@cam/cgi-bin/faststream.jpg?fps=7");
  // This builder takes the password before the user name, and it adds no fps parameter.
  EXPECT_EQ(TZNMobotixAPI::DoGetMJpegURL("cam", 8080, "pw", "u"), "http://u:pw@cam:8080/cgi-bin/faststream.jpg");
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(c), "");
  EXPECT_EQ(TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "-3"),
            "http://admin:@cam/control/control?set&section=imagecontrol&brightness=-3");
  EXPECT_EQ(TZNIPCameraAPI::SetPropURL(c, zncp_dmAlias, "x"), "");
  // With user and password both empty, the whole credential part goes, including the @ sign, while
  // a port other than 80 is written out.
  cam->Target("cam", 81, "", "");
  EXPECT_EQ(move(zndDownLeft), "http://cam:81/control/click.cgi?moverel&x=-20&y=-20");
}

TEST(MobotixUrls, ReservedCharactersStayInsideTheirComponent) {
  for (const std::string& v : vendortest::ReservedValues()) {
    // The same value serves as user, password and brightness, so one URL tests the escaping in
    // three places at once.
    auto cam = MobotixCamera("cam", 8080, v, v);
    const auto bright = vendortest::PythonSplit(TZNIPCameraAPI::SetPropURL(cam.get(), zncp_Brightness, v));
    EXPECT_EQ(bright.Host, "cam") << v;
    EXPECT_EQ(bright.Port, "8080") << v;
    EXPECT_EQ(bright.User, v);
    EXPECT_EQ(bright.Password, v);
    EXPECT_EQ(bright.Path, "/control/control") << v;
    // The three parts are set, section and brightness. An unescaped & inside the value would add a
    // fourth.
    ASSERT_EQ(bright.Query.size(), 3u) << v;
    EXPECT_EQ(vendortest::QueryValue(bright, "brightness"), v);
  }
}

TEST(MobotixInterface, SetsRangeAndReader) {
  auto cam = MobotixCamera();
  IZNCamera* c = cam.get();
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(c, zncpImageSettings), TZNCamProperties{zncp_Brightness});
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(c, zncpNone), (TZNCamMethods{zncm_Move, zncm_VideoStream, zncm_SnapShot}));
  EXPECT_TRUE(TZNIPCameraAPI::NeedsMoveTimer(c, zndRight));
  EXPECT_FALSE(TZNIPCameraAPI::NeedsMoveTimer(c, zndVPatrol));
  // Starts non-empty to prove that an unsupported method clears the result as well as returning
  // false.
  std::string res = "x";
  EXPECT_FALSE(TZNIPCameraAPI::CallMethod(c, zncm_dmRebootDevice, "", res));
  EXPECT_EQ(res, "");

  // The sevens are markers: a successful call must overwrite all four outputs, in the order
  // minimum, maximum, default, step.
  int32_t mn = 7, mx = 7, df = 7, st = 7;
  EXPECT_TRUE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpBrightness, mn, mx, df, st));
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{-10, 10, 0, 1}));
  // An unsupported property zeroes the first three outputs and leaves the step alone. Without this
  // reset the step would still hold 1 from the brightness call.
  st = 7;
  EXPECT_FALSE(TZNIPCameraAPI::GetColorControlPropertyRange(c, znccpContrast, mn, mx, df, st));
  EXPECT_EQ((std::vector<int32_t>{mn, mx, df, st}), (std::vector<int32_t>{0, 0, 0, 7}));

  // The key must open the reply in lower case, so a leading space or a capital B fails. Text after
  // the digits is ignored: "brightness=0 ok" reads as 0.
  const struct {
    std::string Reply;
    bool Ok;
    int32_t Value;
  } replies[] = {{"brightness=3\r\n", true, 3}, {"brightness=0 ok", true, 0}, {"brightness=abc", false, 0},
                 {"brightness=-4\n", false, 0}, {"brightness=", false, 0},   {" brightness=3", false, 0},
                 {"Brightness=3", false, 0},    {"", false, 0}};
  for (const auto& r : replies) {
    // Starts at 99 because a failed parse must itself store 0; a reader that left the output alone
    // would be caught here.
    int32_t b = 99;
    EXPECT_EQ(TZNMobotixAPI::ParseImageSettings(r.Reply, b), r.Ok) << r.Reply;
    EXPECT_EQ(b, r.Value) << r.Reply;
  }
}

class MobotixSim : public testing::Test {
 protected:
  // Sim is a member and so already exists here, which is why its port can be handed to the camera.
  void SetUp() override {
    Cam->Set(&TVendorCamera::TState::Types, TZNCameraTypes{znctMobotix});
    Cam->Target("127.0.0.1", Sim.Port(), "admin", "secret");
    // Keeps the status of each callback, so a test can check how many came as well as their
    // values.
    Cam->OnMoved = [this](vcl::TObject*, int32_t S) { Moved.push_back(S); };
  }
  // Declared before Cam, so it is destroyed after it and the camera never outlives the server it
  // points at.
  vendortest::TVendorSim Sim{"digest"};
  std::unique_ptr<TVendorCamera> Cam = std::make_unique<TVendorCamera>();
  std::vector<int32_t> Moved;
};

TEST_F(MobotixSim, BrightnessReadsAndWritesBackThroughACommand) {
  ASSERT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings));
  // 3 is the simulated camera's own starting brightness; nothing has been written to it yet.
  EXPECT_EQ(Cam->GetBrightness(), 3);
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_Brightness, "7"),
                                             zncmdBrightness));
  EXPECT_EQ(Moved, std::vector<int32_t>{0});
  EXPECT_EQ(Cam->GetBrightness(), 7);
  EXPECT_EQ(Sim.State()["mobotix.brightness"], "7");
  // The camera asks for digest credentials; each request went through with them.
  const auto targets = Sim.Targets();
  // Searches the list instead of using a fixed index, so the check does not depend on how many
  // requests came before.
  EXPECT_NE(std::find(targets.begin(), targets.end(), "/control/control?set&section=imagecontrol&brightness=7"),
            targets.end());
}

TEST_F(MobotixSim, MalformedRepliesStoreZeroAndReleaseTheLock) {
  for (const std::string& body : std::vector<std::string>{"brightness=x1", "<html>denied</html>", "\xff\xfe", ""}) {
    // Set again on each pass, so the 0 expected below must come from this failed read and not from
    // the one before.
    Cam->SetImage(&Image::Brightness, 5);
    Sim.Canned("/control/control", body);
    EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpImageSettings)) << body;
    EXPECT_EQ(Cam->GetBrightness(), 0) << body;
    EXPECT_FALSE(Cam->AreCommandsLocked());
  }
  // A command still runs after them.
  EXPECT_TRUE(Cam->MultiExecuteVideoProperty(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_Brightness, "2"),
                                             zncmdBrightness));
}

TEST_F(MobotixSim, PreparationStoresTheMakesValues) {
  Cam->Set(&TVendorCamera::TState::Access, uaOperator);
  // Resolution, quality and flip start at values other than the expected ones, so the checks below
  // prove that Prepare wrote them.
  Cam->SetImage(&Image::Resolution, zn640_480);
  Cam->SetImage(&Image::Quality, qtFavorMotion);
  Cam->SetImage(&Image::Flip, 2);
  EXPECT_TRUE(Cam->Prepare());
  const Image im = Cam->Image();
  // Comes from the camera, the same 3 that a plain read returns, whereas the next three are fixed
  // values.
  EXPECT_EQ(im.Brightness, 3);
  EXPECT_EQ(im.Resolution, znDefault);
  EXPECT_EQ(im.Quality, qtStandard);
  EXPECT_EQ(im.Flip, 0);
  EXPECT_EQ(im.Contrast, 4);  // not one of the make's values: left alone
}

}  // namespace
