#pragma once
// Support of the pan/tilt and image-settings tests: a camera component whose identification
// results a test sets, and a vendor interface of the tests' own that drives the simulated camera
// (tests/peers/camera_sim.py), installed for every make while a TControlVendor lives.
//
// The interface's requests, relative to the camera's host and port:
//   moves        /move.cgi?d=<movement>, and for Panasonic also /move2.cgi?d=<movement>
//                (slow: /slow.cgi?ms=<n>&d=<movement>; failing: /status.cgi?code=500&d=<movement>)
//   stops        /stop.cgi?d=<movement>
//   properties   /set.cgi?<name>=<value> for brightness, contrast, saturation, sharpness,
//                focustype, focusdist, resolution and videomode (the make has no hue)
//                (failing: /status.cgi?code=500&<name>=<value>)
//   methods      /method.cgi?m=<method>&p=<param>
//   image settings read back from /get.cgi ("var <name>='<value>';" lines)

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUInetUtils.h"

namespace ctltest {

class TTestCamera : public TZNCamera {
 public:
  TTestCamera() : TZNCamera(nullptr) {}
  explicit TTestCamera(vcl::TComponent* AOwner) : TZNCamera(AOwner) {}
  void SetMakes(TZNCameraTypes Types) {
    vcl::TMutexGuard lock(FSettingsLock);
    FIPCameraTypes = Types;
  }
  void SetAccess(TZNUserAccess Access) {
    FUserAccess = Access;
    FIsControllableCamera = Access == uaOperator || Access == uaAdmin;
  }
};

struct TControlOptions {
  std::atomic<int32_t> MoveDelayMs{0};
  std::atomic<bool> FailMoves{false};
  std::atomic<bool> FailWrites{false};
  std::atomic<bool> FailMethods{false};
};

inline TControlOptions& Options() {
  static TControlOptions options;
  return options;
}

inline std::string Base(IZNCamera* Camera) {
  return "http://" + Camera->GetCameraHost() + ":" + std::to_string(Camera->GetCameraPort());
}

inline const char* PropertyName(TZNCamProperty Prop) {
  switch (Prop) {
    case zncp_Brightness: return "brightness";
    case zncp_Contrast: return "contrast";
    case zncp_Saturation: return "saturation";
    case zncp_Sharpness: return "sharpness";
    case zncp_FocusType: return "focustype";
    case zncp_FocusDist: return "focusdist";
    case zncp_VideoResolution: return "resolution";
    case zncp_VideoMode: return "videomode";
    default: return nullptr;
  }
}

struct TControlInterface {
  static TZNCamProperties Props(IZNCamera*, TZNCamPropertyGroup G) {
    if (G == zncpNone || G == zncpUsers)
      return {zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution, zncp_VideoMode, zncp_Brightness,
              zncp_Contrast};
    if (G == zncpImageSettings)
      return {zncp_Brightness, zncp_Contrast, zncp_Saturation, zncp_Sharpness, zncp_FocusType, zncp_FocusDist};
    return {};
  }
  static TZNCamMethods Methods(IZNCamera*, TZNCamPropertyGroup G) {
    if (G == zncpNone) return {zncm_Move, zncm_LedOn, zncm_LedOff, zncm_Flip};
    if (G == zncpImageSettings) return {zncm_ResetImageSettings};
    return {};
  }
  static bool ReadImage(IZNCamera* Camera, bool& Aborted) {
    Aborted = false;
    auto* cam = dynamic_cast<TZNCamera*>(Camera);
    const std::string body = Camera->ExecuteStr(Base(Camera) + "/get.cgi");
    if (cam == nullptr || body.empty()) return false;
    std::istringstream in(body);
    for (std::string line; std::getline(in, line);) {
      const auto eq = line.find("='");
      if (line.rfind("var ", 0) != 0 || eq == std::string::npos) continue;
      const std::string key = line.substr(4, eq - 4);
      const int32_t value = std::atoi(line.c_str() + eq + 2);
      if (key == "brightness") cam->DoSetBrightness(value);
      if (key == "contrast") cam->DoSetContrast(value);
      if (key == "saturation") cam->DoSetSaturation(value);
      if (key == "sharpness") cam->DoSetSharpness(value);
    }
    return true;
  }
  static TZNCamAPIGetFunction GetFunc(IZNCamera*, TZNCamPropertyGroup G) {
    return G == zncpImageSettings ? &ReadImage : nullptr;
  }
  static bool Call(IZNCamera* Camera, TZNCamMethod M, const std::string& Param, std::string& Res) {
    if (Options().FailMethods) return false;
    Res = Camera->ExecuteStr(Base(Camera) + "/method.cgi?m=" + std::to_string(M) + "&p=" + URLEncodeComponent(Param));
    return Res == "ok";
  }
  static std::string Prop(IZNCamera* Camera, TZNCamProperty P, const std::string& V) {
    const char* name = PropertyName(P);
    if (name == nullptr) return {};
    const std::string query = std::string(name) + "=" + V;
    return Base(Camera) + (Options().FailWrites ? "/status.cgi?code=500&" + query : "/set.cgi?" + query);
  }
  static bool Range(IZNCamera*, TZNColorControlProperty P, int32_t& Min, int32_t& Max, int32_t& Default,
                    int32_t& Step) {
    Min = 0;
    Max = 10 * (P + 1);
    Default = P + 5;
    Step = 1;
    return true;
  }
  static void Move(IZNCamera* Camera, TZNCamMovementEx M, std::string& U1, std::string& U2) {
    const std::string d = "d=" + std::to_string(M);
    if (Options().FailMoves)
      U1 = Base(Camera) + "/status.cgi?code=500&" + d;
    else if (Options().MoveDelayMs > 0)
      U1 = Base(Camera) + "/slow.cgi?ms=" + std::to_string(Options().MoveDelayMs.load()) + "&" + d;
    else
      U1 = Base(Camera) + "/move.cgi?" + d;
    if (Camera->GetIPCameraTypes().Contains(znctPanasonic)) U2 = Base(Camera) + "/move2.cgi?" + d;
  }
  static std::string Stop(IZNCamera* Camera, TZNCamMovementEx M) {
    return Base(Camera) + "/stop.cgi?d=" + std::to_string(M);
  }
  static const TZNCamAPIInterface& Table() {
    static const TZNCamAPIInterface t = [] {
      TZNCamAPIInterface i;
      i.GetAvailableProperties = &Props;
      i.GetAvailableMethods = &Methods;
      i.GetGetFunc = &GetFunc;
      i.CallMethod = &Call;
      i.SetPropURL = &Prop;
      i.GetColorControlPropertyRange = &Range;
      i.GetMoveURLs = &Move;
      i.GetStopURL = &Stop;
      return i;
    }();
    return t;
  }
};

class TControlVendor {
 public:
  TControlVendor() {
    for (int t = 0; t < 7; ++t)
      FPrevious[t] = TZNIPCameraAPI::RegisterInterface(static_cast<TZNIPCamAPIType>(t), &TControlInterface::Table());
    Options().MoveDelayMs = 0;
    Options().FailMoves = false;
    Options().FailWrites = false;
    Options().FailMethods = false;
  }
  ~TControlVendor() {
    for (int t = 0; t < 7; ++t) TZNIPCameraAPI::RegisterInterface(static_cast<TZNIPCamAPIType>(t), FPrevious[t]);
  }
  TControlVendor(const TControlVendor&) = delete;
  TControlVendor& operator=(const TControlVendor&) = delete;

 private:
  const TZNCamAPIInterface* FPrevious[7];
};

// A camera on the simulator with the tests' interface, a Foscam by default, recording the
// statuses of OnMoved and OnSetProperty.
class ControlFixture : public testing::Test {
 protected:
  ControlFixture() {
    Cam.SetCameraHost("127.0.0.1");
    Cam.SetCameraPort(Sim.Port());
    Cam.SetMakes({znctFoscam});
    Cam.OnMoved = [this](vcl::TObject*, int32_t Status) { Moved.push_back(Status); };
    Cam.OnSetProperty = [this](vcl::TObject*, int32_t Status) { SetProps.push_back(Status); };
  }
  // The requests that reached the simulator, oldest first (the test's own reads included).
  std::vector<std::string> Sent() { return Sim.Targets(); }
  // Plays the simulator's Motion-JPEG stream.
  void Play() {
    Cam.SetURL(Sim.URL("/mjpeg.cgi"));
    Cam.PlayVideoStream();
    ASSERT_TRUE(Cam.IsVideoPlaying());
  }
  // Ends a play and waits for it (nothing when none runs).
  void StopPlaying() {
    if (Cam.IsVideoPlaying()) {
      Cam.Abort();
      Cam.WaitForVideo();
    }
  }
  // The move and stop requests, oldest first; one sent again back to back (a direction still
  // held when its move ended) counts once.
  std::vector<std::string> Moves() {
    std::vector<std::string> out;
    for (const std::string& t : Sent())
      if ((t.rfind("/move.cgi", 0) == 0 || t.rfind("/stop.cgi", 0) == 0) && (out.empty() || out.back() != t))
        out.push_back(t);
    return out;
  }

  TControlVendor Vendor;
  camtest::TCameraSim Sim;
  TTestCamera Cam;
  std::vector<int32_t> Moved;
  std::vector<int32_t> SetProps;
};

}  // namespace ctltest
