// The vendor interface dispatcher: which interface serves a camera, the access rules over the
// available sets, the routing of every operation, and the empty answers while commands are locked,
// for other device types, for makes without an interface and for routines that raise.
#include <gtest/gtest.h>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/ZNUInetUtils.h"

namespace {

using camtest::TFakeCamera;

// Interfaces of the tests: every routine answers with the interface's own type in it, so that a
// test sees which interface was asked.
TZNIPCamAPIType gAsked = zncatFoscam_ver1;
int gCalls = 0;
bool gThrow = false;

template <TZNIPCamAPIType T>
struct TProbe {
  static void Note() {
    gAsked = T;
    ++gCalls;
    if (gThrow) throw std::runtime_error("reply did not parse");
  }
  static TZNCamProperties Props(IZNCamera*, TZNCamPropertyGroup G) {
    Note();
    if (G == zncpParameters) return {zncp_dmID, zncp_dmAlias, zncp_dmUPnPtoMapPort};
    if (G == zncpNone || G == zncpUsers)
      return {zncp_Users, zncp_Switch, zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution,
              zncp_VideoMode, zncp_Brightness, zncp_Contrast, zncp_Hue};
    if (G == zncpNetwork) return {zncp_netIPAddr, zncp_netHttpPort};
    return {};
  }
  static TZNCamMethods Methods(IZNCamera*, TZNCamPropertyGroup G) {
    Note();
    if (G == zncpNone) return {zncm_Move, zncm_LedOn, zncm_LedOff, zncm_dmRebootDevice};
    if (G == zncpWirelessLan) return {zncm_wlScan};
    return {};
  }
  static bool Get(IZNCamera*, bool& Aborted) {
    Aborted = false;
    Note();
    return true;
  }
  static TZNCamAPIGetFunction GetFunc(IZNCamera*, TZNCamPropertyGroup G) {
    return G == zncpNetwork ? &Get : nullptr;
  }
  static std::string Url(IZNCamera*, int32_t Index) {
    Note();
    return Index < 2 ? "http://cam/" + std::to_string(T) + "/" + std::to_string(Index) : "";
  }
  static TZNCamAPIURLFunction UrlFunc(IZNCamera*, TZNCamPropertyGroup G) { return G == zncpNetwork ? &Url : nullptr; }
  static bool Call(IZNCamera*, TZNCamMethod M, const std::string& Param, std::string& Res) {
    Note();
    Res = std::to_string(T) + ":" + std::to_string(M) + ":" + Param;
    return true;
  }
  static std::string Prop(IZNCamera*, TZNCamProperty P, const std::string& V) {
    Note();
    return std::to_string(T) + "/" + std::to_string(P) + "=" + V;
  }
  static std::string MJpeg(IZNCamera*) {
    Note();
    return "mjpeg" + std::to_string(T);
  }
  static std::string H264(IZNCamera*) {
    Note();
    return "h264" + std::to_string(T);
  }
  static bool Range(IZNCamera*, TZNColorControlProperty, int32_t& Min, int32_t& Max, int32_t& Default, int32_t& Step) {
    Note();
    Min = 1;
    Max = 9;
    Default = 5;
    Step = 2;
    return true;
  }
  static void Move(IZNCamera*, TZNCamMovementEx M, std::string& U1, std::string& U2) {
    Note();
    U1 = "move" + std::to_string(M);
    U2 = "second" + std::to_string(M);
  }
  static std::string Stop(IZNCamera*, TZNCamMovementEx M) {
    Note();
    return "stop" + std::to_string(M);
  }
  static bool Update(IZNCamera*, int32_t Skip) {
    Note();
    return Skip == -1 || Skip == 7;
  }
  static bool Add(IZNCamera*, int32_t I) { return Note(), I == 1; }
  static bool Del(IZNCamera*, int32_t I) { return Note(), I == 2; }
  static bool Mod(IZNCamera*, int32_t I) { return Note(), I == 3; }
  static const TZNCamAPIInterface& Table() {
    static const TZNCamAPIInterface t = [] {
      TZNCamAPIInterface i;
      i.GetAvailableProperties = &Props;
      i.GetAvailableMethods = &Methods;
      i.GetGetFunc = &GetFunc;
      i.GetSetURLFunc = &UrlFunc;
      i.CallMethod = &Call;
      i.SetPropURL = &Prop;
      i.GetMJpegURL = &MJpeg;
      i.GetH264URL = &H264;
      i.GetColorControlPropertyRange = &Range;
      i.GetMoveURLs = &Move;
      i.GetStopURL = &Stop;
      i.UpdateUsers = &Update;
      i.AddUser = &Add;
      i.DeleteUser = &Del;
      i.ModifyUser = &Mod;
      return i;
    }();
    return t;
  }
};

class Dispatcher : public testing::Test {
 protected:
  void SetUp() override {
    Install(zncatFoscam_ver1, &TProbe<zncatFoscam_ver1>::Table());
    Install(zncatFoscam_ver1_2, &TProbe<zncatFoscam_ver1_2>::Table());
    Install(zncatPanasonic, &TProbe<zncatPanasonic>::Table());
    Install(zncatDLink, &TProbe<zncatDLink>::Table());
    Install(zncatAxis, &TProbe<zncatAxis>::Table());
    Install(zncatTrendnet, &TProbe<zncatTrendnet>::Table());
    Install(zncatMobotix, &TProbe<zncatMobotix>::Table());
    gThrow = false;
    gCalls = 0;
  }
  void TearDown() override {
    for (int t = 0; t < 7; ++t) TZNIPCameraAPI::RegisterInterface(static_cast<TZNIPCamAPIType>(t), FPrevious[t]);
    gThrow = false;
  }
  void Install(TZNIPCamAPIType T, const TZNCamAPIInterface* I) { FPrevious[T] = TZNIPCameraAPI::RegisterInterface(T, I); }
  void Makes(TZNCameraTypes Types, TZNProtocolVersion Version = znpvVer1) {
    Cam->Set(&TFakeCamera::TState::Types, Types);
    Cam->Set(&TFakeCamera::TState::Version, Version);
  }
  void Access(TZNUserAccess A) { Cam->Set(&TFakeCamera::TState::Access, A); }

  std::unique_ptr<TFakeCamera> Cam = std::make_unique<TFakeCamera>();
  const TZNCamAPIInterface* FPrevious[7] = {};
};

TEST_F(Dispatcher, MakesChooseTheInterfaceInOrder) {
  struct TCase {
    TZNCameraTypes Types;
    TZNProtocolVersion Version;
    bool Found;
    TZNIPCamAPIType Type;
  };
  const TCase cases[] = {
      {{znctFoscam}, znpvVer1, true, zncatFoscam_ver1},
      {{znctFoscam}, znpvVer1_2, true, zncatFoscam_ver1_2},
      {{znctFoscam, znctAxis}, znpvVer1, true, zncatFoscam_ver1},
      {{znctAxis, znctFoscam, znctMobotix}, znpvVer1_2, true, zncatFoscam_ver1_2},
      {{znctDLink, znctPanasonic}, znpvVer1_2, true, zncatPanasonic},
      {{znctDLink, znctAxis}, znpvVer1, true, zncatDLink},
      {{znctAxis, znctTrendnet, znctMobotix}, znpvVer1, true, zncatAxis},
      {{znctTrendnet, znctMobotix}, znpvVer1, true, zncatTrendnet},
      {{znctMobotix, znctVivotek}, znpvVer1, true, zncatMobotix},
      {{znctAviosys, znctSmartec, znctACTi, znctArcVision, znctBeward, znctGenius, znctPlanet, znctSamsung,
        znctVivotek, znctUnknown},
       znpvVer1,
       false,
       zncatFoscam_ver1},
      {{}, znpvVer1, false, zncatFoscam_ver1},
  };
  for (const TCase& c : cases) {
    Makes(c.Types, c.Version);
    TZNIPCamAPIType type = zncatMobotix;
    EXPECT_EQ(TZNIPCameraAPI::GetAPIType(Cam.get(), type), c.Found);
    if (c.Found) {
      EXPECT_EQ(type, c.Type);
    }
  }
  TZNIPCamAPIType type;
  EXPECT_FALSE(TZNIPCameraAPI::GetAPIType(nullptr, type));
  Makes({znctFoscam});
  Cam->Set(&TFakeCamera::TState::DeviceType, zndtHTTP);
  EXPECT_FALSE(TZNIPCameraAPI::GetAPIType(Cam.get(), type));
}

TEST_F(Dispatcher, LockedCommandsEmptyEveryAnswer) {
  Makes({znctFoscam});
  TZNCommandLockGuard lock(Cam.get());
  TZNIPCamAPIType type;
  EXPECT_FALSE(TZNIPCameraAPI::GetAPIType(Cam.get(), type));
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(Cam.get()), "");
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone).Empty());
  EXPECT_TRUE(TZNIPCameraAPI::GetAccessibleMethods(Cam.get(), zncpNone).Empty());
  EXPECT_TRUE(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpParameters).Empty());
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpNetwork));
  EXPECT_EQ(TZNIPCameraAPI::SetToCameraURL(Cam.get(), zncpNetwork, 0), "");
  EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioAdd, 1));
  EXPECT_EQ(gCalls, 0);
}

TEST_F(Dispatcher, VideoStreamAndSnapshotForEveryKnownInterface) {
  Makes({znctTrendnet});
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone), (TZNCamMethods{zncm_VideoStream, zncm_SnapShot}));
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableProperties(Cam.get(), zncpNone).Empty());
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpWirelessLan).Empty());
  EXPECT_EQ(gCalls, 0) << "Trendnet has no interface class";
  Makes({znctFoscam});
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone),
            (TZNCamMethods{zncm_Move, zncm_LedOn, zncm_LedOff, zncm_dmRebootDevice, zncm_VideoStream, zncm_SnapShot}));
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpWirelessLan), TZNCamMethods{zncm_wlScan});
  Makes({znctGenius});
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone).Empty());
  // A make whose interface is not plugged in yet has nothing but the two.
  TZNIPCameraAPI::RegisterInterface(zncatAxis, nullptr);
  Makes({znctAxis});
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone), (TZNCamMethods{zncm_VideoStream, zncm_SnapShot}));
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableProperties(Cam.get(), zncpNetwork).Empty());
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(Cam.get()), "");
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpNetwork));
}

TEST_F(Dispatcher, AccessLevelsCutThePropertySets) {
  Makes({znctFoscam});
  const TZNCamProperties image{zncp_FlipHorizontally, zncp_FlipVertically, zncp_VideoResolution,
                               zncp_VideoMode,        zncp_Brightness,     zncp_Contrast};
  const TZNCamProperties all = TZNIPCameraAPI::GetAvailableProperties(Cam.get(), zncpNone);
  struct TCase {
    TZNUserAccess Access;
    TZNCamProperties None;        // zncpNone and zncpUsers
    TZNCamProperties Parameters;  // zncpParameters
    TZNCamProperties Network;     // every other group
  };
  const TZNCamProperties params{zncp_dmID, zncp_dmAlias, zncp_dmUPnPtoMapPort};
  const TZNCamProperties net{zncp_netIPAddr, zncp_netHttpPort};
  const TCase cases[] = {
      {uaNone, {}, {}, {}},
      {uaPresent, all - zncp_Users - zncp_Switch - image, params - zncp_dmUPnPtoMapPort, {}},
      {uaVisitor, all - zncp_Users - zncp_Switch, params - zncp_dmUPnPtoMapPort, {}},
      {uaOperator, all - zncp_Users, params - zncp_dmUPnPtoMapPort, {}},
      {uaAdmin, all, params, net},
  };
  for (const TCase& c : cases) {
    Access(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpNone), c.None) << int(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpUsers), c.None) << int(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpParameters), c.Parameters) << int(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpNetwork), c.Network) << int(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleProperties(Cam.get(), zncpImageSettings).Empty(), true);
  }
  EXPECT_TRUE(TZNIPCameraAPI::GetAccessibleProperties(nullptr, zncpNone).Empty());
}

TEST_F(Dispatcher, AccessLevelsCutTheMethodSets) {
  Makes({znctFoscam});
  const TZNCamMethods all{zncm_Move, zncm_LedOn, zncm_LedOff, zncm_dmRebootDevice, zncm_VideoStream, zncm_SnapShot};
  struct TCase {
    TZNUserAccess Access;
    TZNCamMethods Methods;
  };
  for (const TCase& c : {TCase{uaNone, all}, TCase{uaPresent, all}, TCase{uaVisitor, {zncm_VideoStream, zncm_SnapShot}},
                         TCase{uaOperator, {zncm_VideoStream, zncm_SnapShot, zncm_Move}}, TCase{uaAdmin, all}}) {
    Access(c.Access);
    EXPECT_EQ(TZNIPCameraAPI::GetAccessibleMethods(Cam.get(), zncpNone), c.Methods) << int(c.Access);
  }
  EXPECT_TRUE(TZNIPCameraAPI::GetAccessibleMethods(nullptr, zncpNone).Empty());
}

TEST_F(Dispatcher, OperationsReachTheChosenInterface) {
  Makes({znctAxis, znctMobotix});
  EXPECT_TRUE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpNetwork));
  EXPECT_EQ(gAsked, zncatAxis);
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpADSL));
  EXPECT_EQ(TZNIPCameraAPI::SetToCameraURL(Cam.get(), zncpNetwork, 1), "http://cam/4/1");
  EXPECT_EQ(TZNIPCameraAPI::SetToCameraURL(Cam.get(), zncpNetwork, 2), "");
  EXPECT_EQ(TZNIPCameraAPI::SetToCameraURL(Cam.get(), zncpMailService, 0), "");
  std::string res = "stale";
  EXPECT_TRUE(TZNIPCameraAPI::CallMethod(Cam.get(), zncm_dmLog, "p", res));
  EXPECT_EQ(res, "4:8:p");
  EXPECT_EQ(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_dmAlias, "x"), "4/81=x");
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(Cam.get()), "mjpeg4");
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(Cam.get()), "h2644");
  Makes({znctMobotix});
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(Cam.get()), "");
  Makes({znctTrendnet});
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(Cam.get()), "");
}

TEST_F(Dispatcher, TrendnetRtspUrlIsBuiltHere) {
  Makes({znctTrendnet});
  Cam->Set(&TFakeCamera::TState::Host, std::string("192.168.0.9"));
  Cam->Set(&TFakeCamera::TState::User, std::string("admin"));
  Cam->Set(&TFakeCamera::TState::Password, std::string(""));
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(Cam.get()), "rtsp://admin:@192.168.0.9/Streaming/Channels/1");
  Cam->Set(&TFakeCamera::TState::RTSPPort, uint16_t{8554});
  Cam->Set(&TFakeCamera::TState::Channel, 102);
  Cam->Set(&TFakeCamera::TState::Password, std::string("p@ss/w:rd#1"));
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(Cam.get()),
            "rtsp://admin:p%40ss%2Fw%3Ard%231@192.168.0.9:8554/Streaming/Channels/102");
  Cam->Set(&TFakeCamera::TState::User, std::string(""));
  EXPECT_EQ(TZNIPCameraAPI::GetH264URL(Cam.get()), "rtsp://192.168.0.9:8554/Streaming/Channels/102");
  EXPECT_EQ(gCalls, 0);
}

TEST_F(Dispatcher, MovesStopsAndRangesByInterface) {
  struct TCase {
    TZNCameraType Make;
    bool Url1, Url2, Stop, Range, Timer;
  };
  const TCase cases[] = {
      {znctFoscam, true, true, true, true, false},     {znctPanasonic, true, true, false, true, true},
      {znctDLink, false, false, false, false, false},  {znctAxis, true, true, true, true, true},
      {znctTrendnet, false, false, false, false, false}, {znctMobotix, true, true, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Make));
    Makes({c.Make});
    std::string u1 = "old", u2 = "old";
    TZNIPCameraAPI::GetMoveURLs(Cam.get(), zndLeft, u1, u2);
    EXPECT_EQ(u1, c.Url1 ? "move3" : "");
    EXPECT_EQ(u2, c.Url2 ? "second3" : "");
    EXPECT_EQ(TZNIPCameraAPI::GetStopURL(Cam.get(), zndLeft), c.Stop ? "stop3" : "");
    int32_t mn = 7, mx = 7, def = 7, step = 7;
    EXPECT_EQ(TZNIPCameraAPI::GetColorControlPropertyRange(Cam.get(), znccpHue, mn, mx, def, step), c.Range);
    if (c.Range) {
      EXPECT_EQ(mn, 1);
      EXPECT_EQ(step, 2);
    } else {
      EXPECT_EQ(mn, 0);
      EXPECT_EQ(mx, 0);
      EXPECT_EQ(def, 0);
      EXPECT_EQ(step, 7) << "the step is left to the interface";
    }
    for (int m = zndHome; m <= zndDownRight; ++m) {
      const bool direction = m >= zndLeft;
      EXPECT_EQ(TZNIPCameraAPI::NeedsMoveTimer(Cam.get(), static_cast<TZNCamMovementEx>(m)), c.Timer && direction) << m;
    }
  }
}

TEST_F(Dispatcher, UserChangesByInterface) {
  Makes({znctFoscam}, znpvVer1);
  EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioAdd, 5));     // whole list
  EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioModify, 5));  // whole list
  EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioDelete, 7));  // without user 7
  EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioDelete, 5));
  for (TZNCameraTypes makes : {TZNCameraTypes{znctFoscam}, TZNCameraTypes{znctAxis}}) {
    Makes(makes, znpvVer1_2);
    EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioAdd, 1));
    EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioDelete, 2));
    EXPECT_TRUE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioModify, 3));
    EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioModify, 1));
  }
  gCalls = 0;
  for (TZNCameraType make : {znctPanasonic, znctDLink, znctTrendnet, znctMobotix}) {
    Makes({make});
    EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioAdd, 1));
  }
  EXPECT_EQ(gCalls, 0);
}

TEST_F(Dispatcher, RoutinesThatRaiseGiveTheEmptyAnswer) {
  Makes({znctFoscam});
  gThrow = true;
  std::string res = "x", u1 = "x", u2 = "x";
  int32_t a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(TZNIPCameraAPI::GetAvailableProperties(Cam.get(), zncpNone).Empty());
  EXPECT_EQ(TZNIPCameraAPI::GetAvailableMethods(Cam.get(), zncpNone), (TZNCamMethods{zncm_VideoStream, zncm_SnapShot}));
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpNetwork));
  EXPECT_EQ(TZNIPCameraAPI::SetToCameraURL(Cam.get(), zncpNetwork, 0), "");
  EXPECT_FALSE(TZNIPCameraAPI::CallMethod(Cam.get(), zncm_dmLog, "", res));
  EXPECT_EQ(res, "");
  EXPECT_EQ(TZNIPCameraAPI::SetPropURL(Cam.get(), zncp_dmAlias, "x"), "");
  EXPECT_EQ(TZNIPCameraAPI::GetMJpegURL(Cam.get()), "");
  EXPECT_FALSE(TZNIPCameraAPI::GetColorControlPropertyRange(Cam.get(), znccpHue, a, b, c, d));
  TZNIPCameraAPI::GetMoveURLs(Cam.get(), zndUp, u1, u2);
  EXPECT_EQ(u1 + u2, "");
  EXPECT_EQ(TZNIPCameraAPI::GetStopURL(Cam.get(), zndUp), "");
  EXPECT_FALSE(TZNIPCameraAPI::ChangeUsers(Cam.get(), zncioAdd, 0));
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

TEST_F(Dispatcher, SettingsObjectsAskForTheirGroup) {
  Makes({znctFoscam});
  Access(uaAdmin);
  TZNCameraParameters* p = Cam->GetParameters();
  EXPECT_EQ(p->GetNetwork()->GetAvailableCamProperties(), (TZNCamProperties{zncp_netIPAddr, zncp_netHttpPort}));
  EXPECT_EQ(p->GetWirelessLan()->GetAvailableCamMethods(), TZNCamMethods{zncm_wlScan});
  // The root: the union over its groups and its own answer.
  EXPECT_EQ(p->GetAvailableCamProperties(),
            (TZNCamProperties{zncp_netIPAddr, zncp_netHttpPort, zncp_dmID, zncp_dmAlias, zncp_dmUPnPtoMapPort}));
  Access(uaOperator);
  EXPECT_EQ(p->GetAccessibleCamProperties(), (TZNCamProperties{zncp_dmID, zncp_dmAlias}));
  EXPECT_EQ(p->GetAccessibleCamMethods(), TZNCamMethods{});
}

TEST(DispatcherHelpers, ComponentEncoding) {
  EXPECT_EQ(URLEncodeComponent("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(URLEncodeComponent("a b&c=d/e?f#g@h:i%j+k"), "a%20b%26c%3Dd%2Fe%3Ff%23g%40h%3Ai%25j%2Bk");
  EXPECT_EQ(URLEncodeComponent("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(ZNURLUserInfo("", "pw"), "");
  EXPECT_EQ(ZNURLUserInfo("u s", ""), "u%20s:@");
}

}  // namespace
