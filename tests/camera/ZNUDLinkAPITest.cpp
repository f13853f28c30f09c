// The D-Link interface: model groups, request URLs byte for byte and with reserved characters,
// and the device parameters read, written and prepared against the simulated camera.
#include <gtest/gtest.h>

#include "camera/VendorTestSupport.h"
#include "camera/ZNUDLinkAPI.h"
#include "camera/ZNUIPCamAPI.h"

namespace {

using vendortest::TVendorCamera;
using Image = TVendorCamera::TImage;

std::unique_ptr<TVendorCamera> DLinkCamera(const std::string& Host = "cam", uint16_t Port = 8080,
                                           const std::string& User = "admin", const std::string& Password = "") {
  return vendortest::VendorCamera(TZNCameraTypes{znctDLink}, Host, Port, User, Password);
}

TEST(DLinkModels, GroupsByExactUpperCaseNameFirstListWins) {
  const std::pair<std::string, int32_t> names[] = {
      {"dcs-930", 1},  {"DCS-930L", 0}, {" DCS-930", 0},  {"DCS-3110", 1}, {"DCS-7510", 1}, {"DCS-920", 2},
      {"DCS-5610", 3}, {"DCS-900", 4},  {"DCS-2000+", 5}, {"dcs-6620(g)", 5}, {"DVS-301", 6}, {"", 0}};
  for (const auto& [name, group] : names) EXPECT_EQ(TZNDLinkAPI::GetModelIndex(name), group) << name;

  EXPECT_EQ(TZNDLinkAPI::GetModelName("<root><product>DCS-930</product><cameraname>x</cameraname>"), "DCS-930");
  EXPECT_EQ(TZNDLinkAPI::GetModelName("</product><product>DCS-920</product>"), "DCS-920");
  EXPECT_EQ(TZNDLinkAPI::GetModelName("<product>DCS-930"), "");
  EXPECT_EQ(TZNDLinkAPI::GetModelName("DCS-930</product>"), "");
}

TEST(DLinkUrls, RequestsAreByteExact) {
  auto cam = DLinkCamera();
  IZNCamera* c = cam.get();
  auto group = [&](int32_t G) { cam->SetImage(&Image::DLinkModelIndex, G); };
  struct TCase {
    std::function<std::string()> Got;
    std::string Want;
  };
  const std::vector<TCase> cases = {
      {[&] { group(1); return TZNIPCameraAPI::GetMJpegURL(c); }, "http://admin:@cam:8080/video/mjpg.cgi"},
      {[&] { return TZNDLinkAPI::GetSnapshopCommand(c); }, "http://admin:@cam:8080/image/jpeg.cgi"},
      {[&] { group(2); return TZNIPCameraAPI::GetMJpegURL(c); }, "http://admin:@cam:8080/mjpeg.cgi"},
      {[&] { group(3); return TZNIPCameraAPI::GetMJpegURL(c); }, "http://admin:@cam:8080/video.mjpg"},
      {[&] { group(4); return TZNDLinkAPI::GetSnapshopCommand(c); },
       "http://admin:@cam:8080/video.jpg?resolution=640x480"},
      {[&] { group(5); return TZNIPCameraAPI::GetMJpegURL(c); }, "http://admin:@cam:8080/cgi-bin/video.jpg"},
      {[&] { group(0); return TZNIPCameraAPI::GetMJpegURL(c); }, ""},
      {[&] { return TZNDLinkAPI::GetSnapshopCommand(c); }, ""},
      {[&] { group(7); return TZNIPCameraAPI::GetMJpegURL(c); }, ""},
      {[&] { return TZNIPCameraAPI::GetH264URL(c); }, "rtsp://admin:@cam/live1.sdp"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_dmAlias, "Front"); }, "http://admin:@cam:8080/system.cgi?CameraName=Front"},
      {[&] { return TZNIPCameraAPI::SetPropURL(c, zncp_Brightness, "3"); }, ""},
      {[&] {
         std::string u1 = "x", u2 = "y";
         TZNIPCameraAPI::GetMoveURLs(c, zndLeft, u1, u2);
         return u1 + u2 + TZNIPCameraAPI::GetStopURL(c, zndLeft);
       },
       ""},
      {[&] { cam->Target("cam", 80, "", ""); group(6); return TZNIPCameraAPI::GetMJpegURL(c); },
       "http://cam/cgi-bin/video.cgi?cam=1&quality=5&size=5"},
      {[&] { return TZNDLinkAPI::DoGetSnapshopCommand("cam", 81, 6, "pw", "u"); },
       "http://u:pw@cam:81/cgi-bin/video.jpg?cam=1&quality=1&size=1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].Got(), cases[i].Want) << "case " << i;
}

TEST(DLinkUrls, ReservedCharactersStayInsideTheirComponent) {
  for (const std::string& v : vendortest::ReservedValues()) {
    auto cam = DLinkCamera("cam", 8080, v, v);
    cam->SetImage(&Image::DLinkModelIndex, 6);
    const auto alias = vendortest::PythonSplit(TZNIPCameraAPI::SetPropURL(cam.get(), zncp_dmAlias, v));
    EXPECT_EQ(alias.Host, "cam") << v;
    EXPECT_EQ(alias.User, v);
    EXPECT_EQ(alias.Password, v);
    EXPECT_EQ(alias.Path, "/system.cgi") << v;
    ASSERT_EQ(alias.Query.size(), 1u) << v;
    EXPECT_EQ(vendortest::QueryValue(alias, "CameraName"), v);

    const auto mjpeg = vendortest::PythonSplit(TZNIPCameraAPI::GetMJpegURL(cam.get()));
    EXPECT_EQ(mjpeg.Host, "cam") << v;
    EXPECT_EQ(mjpeg.Port, "8080") << v;
    EXPECT_EQ(mjpeg.Password, v);
    EXPECT_EQ(mjpeg.Query.size(), 3u) << v;
  }
}

TEST(DLinkInterface, SetsAndReader) {
  auto cam = DLinkCamera();
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableProperties(cam.get(), zncpParameters),
            (TZNCamProperties{zncp_dmID, zncp_dmVersion, zncp_dmAlias}));
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(cam.get(), zncpNone), (TZNCamMethods{zncm_VideoStream, zncm_SnapShot}));
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableMethods(cam.get(), zncpParameters).Empty());
  std::string res = "x";
  EXPECT_FALSE(TZNIPCameraAPI::CallMethod(cam.get(), zncm_dmRebootDevice, "", res));
  EXPECT_EQ(res, "");
  int32_t mn, mx, df, st;
  EXPECT_FALSE(TZNIPCameraAPI::GetColorControlPropertyRange(cam.get(), znccpBrightness, mn, mx, df, st));

  TZNDLinkParameters r;
  // Values run to the line's end, with "=" and ";" in them, without the carriage return.
  ASSERT_TRUE(TZNDLinkAPI::ParseCameraParameters(
      "ModelName=ignored\r\nModel=DCS-932L\r\nFirmwareVersion=2.1;b3\r\nCameraName=a=b; c\r\n", r));
  EXPECT_EQ(r.ID, "DCS-932L");
  EXPECT_EQ(r.Version, "2.1;b3");
  EXPECT_EQ(r.Alias, "a=b; c");
  r.ID = "kept";
  EXPECT_FALSE(TZNDLinkAPI::ParseCameraParameters("", r));
  EXPECT_EQ(r.ID, "kept");
}

class DLinkSim : public testing::Test {
 protected:
  void SetUp() override {
    Cam->Set(&TVendorCamera::TState::Types, TZNCameraTypes{znctDLink});
    Cam->Target("127.0.0.1", Sim.Port(), "admin", "secret");
    Cam->OnSetProperty = [this](vcl::TObject*, int32_t S) { Set.push_back(S); };
  }
  TZNCameraParameters* Root() { return Cam->GetParameters(); }
  vendortest::TVendorSim Sim;
  std::unique_ptr<TVendorCamera> Cam = std::make_unique<TVendorCamera>();
  std::vector<int32_t> Set;
};

TEST_F(DLinkSim, ParametersReadAndTheAliasWritesBack) {
  ASSERT_TRUE(Root()->GetProperties());
  EXPECT_EQ(Root()->GetID(), "DCS-930");
  EXPECT_EQ(Root()->GetVersion(), "1.02");
  EXPECT_EQ(Root()->GetAlias(), "Front door");

  Root()->SetAlias("Back yard & gate");
  EXPECT_EQ(Set, std::vector<int32_t>{0});
  EXPECT_EQ(Sim.State()["dlink.name"], "Back yard & gate");
  EXPECT_EQ(Root()->GetAlias(), "Back yard & gate");
  const auto targets = Sim.Targets();
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[1], "/system.cgi?CameraName=Back%20yard%20%26%20gate");
  EXPECT_EQ(targets[2], "/isystem.cgi");  // read back after the write
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(DLinkSim, MalformedRepliesNeitherRaiseNorKeepTheLock) {
  ASSERT_TRUE(Root()->GetProperties());
  Sim.Canned("/isystem.cgi", "");
  EXPECT_FALSE(Root()->GetProperties());
  EXPECT_EQ(Root()->GetID(), "DCS-930");
  Sim.Canned("/isystem.cgi", "\x01\xfe=\r\n=\n<html>");
  EXPECT_TRUE(Root()->GetProperties());  // a body that is not a parameter list reads as empty values
  EXPECT_EQ(Root()->GetID(), "");
  EXPECT_FALSE(Cam->AreCommandsLocked());
  Root()->SetAlias("Again");
  EXPECT_EQ(Set, std::vector<int32_t>{0});
}

TEST_F(DLinkSim, PreparationStoresTheMakesValues) {
  Cam->GetUsers()->AddUser("someone", "pw", uaAdmin);
  Cam->SetImage(&Image::Brightness, 77);
  Cam->Set(&TVendorCamera::TState::Access, uaPresent);
  EXPECT_TRUE(Cam->PrepareDLink());
  const Image im = Cam->Image();
  EXPECT_EQ(im.Brightness, 8);
  EXPECT_EQ(im.Resolution, zn640_480);
  EXPECT_EQ(im.Saturation, 50);
  EXPECT_EQ(Root()->GetID(), "DCS-930");
  EXPECT_EQ(Root()->GetAlias(), "Front door");
  EXPECT_EQ(Cam->GetUsers()->Count(), 0);
  EXPECT_EQ(Sim.Targets(), std::vector<std::string>{"/isystem.cgi"});

  // A camera that does not answer: the preparation reports failure.
  Sim.Canned("/isystem.cgi", "");
  EXPECT_FALSE(Cam->PrepareDLink());
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

}  // namespace
