// The camera component as the vendor interfaces see it: its image values go into their URLs and
// what their readers store lands in the camera.

#include <gtest/gtest.h>

#include <string>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUVendorCamera.h"

#include "camera/VendorTestSupport.h"

TEST(CameraVendor, TheCameraLendsItsImageValuesAndKeepsWhatTheInterfaceStores) {
  vendortest::TVendorSim sim;
  TZNCamera cam(nullptr);
  cam.SetDeviceType(zndtIPCamera);
  cam.SetCameraHost("127.0.0.1");
  cam.SetCameraPort(sim.Port());
  cam.SetUserName("root");
  cam.SetUserPassword("pass");
  cam.DoSetIPCameraTypes(TZNCameraTypes{znctAxis});
  cam.DoSetUserAccess(uaAdmin);
  ASSERT_EQ(ZNVendorCamera(&cam), static_cast<IZNVendorCamera*>(&cam));

  cam.SetFramePerSec(10);
  const std::string url = TZNIPCameraAPI::GetMJpegURL(&cam);
  EXPECT_NE(url.find("&fps=10"), std::string::npos) << url;

  ASSERT_TRUE(cam.PrepareAxis());
  EXPECT_EQ(cam.GetAxisParamScriptName(), "param");
  EXPECT_EQ(cam.GetBrightness(), 8);
  EXPECT_EQ(cam.GetMaxUsers(), 2);
  EXPECT_FALSE(cam.AreCommandsLocked());
}
