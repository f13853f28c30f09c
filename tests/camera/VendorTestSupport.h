#pragma once
// Support of the Panasonic, D-Link, Axis and Mobotix interface tests: a camera with image
// properties and the per-make values, the simulated camera of tests/peers/vendor_sim.py, and a
// reader that splits URLs with Python's urllib.parse.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUVendorCamera.h"

namespace vendortest {

// The tests' camera with the vendor fields (any thread may read or write them).
class TVendorCamera : public camtest::TFakeCamera, public IZNVendorCamera {
 public:
  struct TImage {
    TZNVideoResolution Resolution = znDefault;
    TZNQualityType Quality = qtStandard;
    int32_t FramePerSec = 25;
    TZNVideoFormat VideoFormat = znvfMJPEG;
    TZNCamFocus Focus = zncfFocusAuto;
    int32_t FocusDistance = 1;
    TZNVideoMode VideoMode = vm50HZ;
    int32_t Brightness = 96;
    int32_t Contrast = 4;
    int32_t Hue = 50;
    int32_t Saturation = 50;
    int32_t Sharpness = 50;
    int32_t Flip = 0;
    int32_t DLinkModelIndex = 0;
    std::string AxisParamScriptName;
    int32_t MaxUsers = 0;
  };

  TVendorCamera() = default;
  // Host, port and credentials at once.
  void Target(const std::string& Host, uint16_t Port, const std::string& User, const std::string& Password);

  TImage Image() const {
    std::lock_guard<std::mutex> l(FImageLock);
    return FImage;
  }
  template <class T>
  void SetImage(T TImage::*Member, T Value) {
    std::lock_guard<std::mutex> l(FImageLock);
    FImage.*Member = std::move(Value);
  }

  TZNVideoResolution GetVideoResolution() const override { return Image().Resolution; }
  TZNQualityType GetQuality() const override { return Image().Quality; }
  int32_t GetFramePerSecInt() const override { return Image().FramePerSec; }
  TZNVideoFormat GetVideoFormat() const override { return Image().VideoFormat; }
  int32_t GetBrightness() const override { return Image().Brightness; }
  void DoSetVideoResolution(TZNVideoResolution V) override { SetImage(&TImage::Resolution, V); }
  void DoSetQuality(TZNQualityType V) override { SetImage(&TImage::Quality, V); }
  void DoSetFocusType(TZNCamFocus V) override { SetImage(&TImage::Focus, V); }
  void DoSetFocusDistance(int32_t V) override { SetImage(&TImage::FocusDistance, V); }
  void DoSetVideoMode(TZNVideoMode V) override { SetImage(&TImage::VideoMode, V); }
  void DoSetBrightness(int32_t V) override { SetImage(&TImage::Brightness, V); }
  void DoSetContrast(int32_t V) override { SetImage(&TImage::Contrast, V); }
  void DoSetHue(int32_t V) override { SetImage(&TImage::Hue, V); }
  void DoSetSaturation(int32_t V) override { SetImage(&TImage::Saturation, V); }
  void DoSetSharpness(int32_t V) override { SetImage(&TImage::Sharpness, V); }
  void DoSetFlip(int32_t V) override { SetImage(&TImage::Flip, V); }
  int32_t GetDLinkModelIndex() const override { return Image().DLinkModelIndex; }
  void DoSetDLinkModelIndex(int32_t V) override { SetImage(&TImage::DLinkModelIndex, V); }
  std::string GetAxisParamScriptName() const override { return Image().AxisParamScriptName; }
  void DoSetAxisParamScriptName(const std::string& V) override { SetImage(&TImage::AxisParamScriptName, V); }
  int32_t GetMaxUsers() const override { return Image().MaxUsers; }
  void DoSetMaxUsers(int32_t V) override { SetImage(&TImage::MaxUsers, V); }

 private:
  mutable std::mutex FImageLock;
  TImage FImage;
};

// The simulated camera (tests/peers/vendor_sim.py).
class TVendorSim {
 public:
  explicit TVendorSim(const std::string& Auth = "none");
  uint16_t Port() const { return FPeer.Port(); }
  // The request targets in order.
  std::vector<std::string> Targets();
  // The stored settings ("pana.bright", "root.Brand.ProdFullName", "user.<name>" as
  // "password|group:group", ...).
  std::map<std::string, std::string> State();
  // Answers requests to Path with Body (and Status) from now on.
  void Canned(const std::string& Path, const std::string& Body, int Status = 200);
  void Reset();

 private:
  inet_test::TPythonPeer FPeer;
};

// A vendor camera of these types aimed at Host:Port with this account.
inline std::unique_ptr<TVendorCamera> VendorCamera(const TZNCameraTypes& Types, const std::string& Host, uint16_t Port,
                                                   const std::string& User, const std::string& Password) {
  auto cam = std::make_unique<TVendorCamera>();
  cam->Set(&TVendorCamera::TState::Types, Types);
  cam->Target(Host, Port, User, Password);
  return cam;
}

// A URL as Python's urllib.parse splits it: user information (decoded), host, port, path, and
// the query pairs (decoded; a bare word gives an empty value).
struct TSplitURL {
  std::string Scheme, User, Password, Host, Port, Path;
  std::vector<std::pair<std::string, std::string>> Query;
};
TSplitURL PythonSplit(const std::string& URL);
// The value of the first query pair with this name; "<absent>" when there is none.
std::string QueryValue(const TSplitURL& U, const std::string& Name);

// Passwords and values with characters that end parameters, move the host or need encoding.
const std::vector<std::string>& ReservedValues();

}  // namespace vendortest
