#pragma once
// Support of the camera command and settings tests: a small camera object that implements the
// camera interface with settable state, the simulated camera of tests/peers (camera_sim.py) with
// its request log, and a vendor interface of the tests' own that writes and reads every settings
// group through the simulator.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "camera/InetPeers.h"
#include "platform/vcl/Classes.h"

namespace camtest {

// A camera for the tests: a component that implements the camera interface, owns a settings
// model and a user list, and keeps its state behind a lock so that any thread may read it.
class TFakeCamera : public vcl::TComponent, public IZNCamera {
 public:
  TFakeCamera();
  ~TFakeCamera() override;

  vcl::TObject* GetCameraObject() override { return this; }
  TZNDeviceType GetDeviceType() const override { return Get(&TState::DeviceType); }
  std::string GetCameraHost() const override { return Get(&TState::Host); }
  uint16_t GetCameraPort() const override { return Get(&TState::Port); }
  uint16_t GetRTSPPort() const override { return Get(&TState::RTSPPort); }
  int32_t GetCameraChannel() const override { return Get(&TState::Channel); }
  std::string GetUserName() const override { return Get(&TState::User); }
  std::string GetUserPassword() const override { return Get(&TState::Password); }
  std::string GetAgent() const override { return Get(&TState::Agent); }
  TZNCamProxy GetProxy() const override { return Get(&TState::Proxy); }
  TZNTimeOut GetSearchHTTPTimeOut() const override { return Get(&TState::SearchTimeOut); }
  TZNTimeOut GetMJPEGTimeOut() const override { return Get(&TState::MJPEGTimeOut); }
  TZNCameraTypes GetIPCameraTypes() const override { return Get(&TState::Types); }
  TZNProtocolVersion GetProtocolVersion() const override { return Get(&TState::Version); }
  TZNUserAccess GetUserAccess() const override { return Get(&TState::Access); }
  std::atomic<bool>* GetAbortFlag() override { return &FAbort; }
  void ResetAbort() override { FAbort.store(false); }
  bool IsDataReadDebug() const override { return Get(&TState::Debug); }
  TZNCameraParameters* GetParameters() override { return FParameters; }
  TZNCamUserCollection* GetUsers() override { return FUsers; }
  uint16_t GetCameraSearchTimeOut() const override { return Get(&TState::CameraSearchTimeOut); }
  uint16_t GetMaxCameraSearchThreadCount() const override { return Get(&TState::MaxSearchThreads); }
  TZNTimeOut GetSearchRTSPTimeOut() override { return Get(&TState::RTSPTimeOut); }
  TZNCamURLSettings GetURLSettings() override;

  // The store-only twins; each also counts calls made off the main thread.
  void DoSetIPCameraTypes(TZNCameraTypes Value) override { Twin(&TState::Types, Value); }
  void DoSetProtocolVersion(TZNProtocolVersion Value) override { Twin(&TState::Version, Value); }
  void DoSetUserAccess(TZNUserAccess Value) override { Twin(&TState::Access, Value); }
  void DoSetDLinkModelIndex(int32_t Value) override { Twin(&TState::DLinkModelIndex, Value); }
  void DoSetURL(const std::string& Value) override { Twin(&TState::URL, Value); }
  void DoSetCameraHost(const std::string& Value) override { Twin(&TState::Host, Value); }
  void DoSetCameraPort(uint16_t Value) override { Twin(&TState::Port, Value); }
  // Calls of the twins made on another thread than the main thread.
  std::atomic<int32_t> TwinsOffMainThread{0};

  // The camera's Abort as far as these parts go.
  void Abort() {
    FAbort.store(true);
    AbortCommands();
  }

  struct TState {
    TZNDeviceType DeviceType = zndtIPCamera;
    std::string Host = "127.0.0.1";
    uint16_t Port = 0;
    uint16_t RTSPPort = 0;
    int32_t Channel = 1;
    std::string User = "admin";
    std::string Password = "secret";
    std::string Agent;
    TZNCamProxy Proxy;
    TZNTimeOut SearchTimeOut = zntShort;
    TZNTimeOut MJPEGTimeOut = zntShort;
    TZNCameraTypes Types{znctFoscam};
    TZNProtocolVersion Version = znpvVer1;
    TZNUserAccess Access = uaAdmin;
    bool Debug = false;
    uint16_t CameraSearchTimeOut = 3000;
    uint16_t MaxSearchThreads = 40;
    TZNTimeOut RTSPTimeOut = zntShort;
    int32_t DLinkModelIndex = 0;
    std::string URL;
    TZNVideoResolution Resolution = znDefault;
    int32_t FramePerSec = 1;
  };
  template <class T>
  void Set(T TState::*Member, T Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FState.*Member = std::move(Value);
  }
  template <class T>
  T Get(T TState::*Member) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FState.*Member;
  }

 private:
  template <class T>
  void Twin(T TState::*Member, T Value);

  mutable std::mutex FLock;
  TState FState;
  std::atomic<bool> FAbort{false};
  TZNCameraParameters* FParameters;
  TZNCamUserCollection* FUsers;
};

// One whole GET to 127.0.0.1:Port on a plain socket (HTTP/1.0, no credentials); the body.
std::string RawGet(uint16_t Port, const std::string& Path);

// The simulated camera (tests/peers/camera_sim.py).
class TCameraSim {
 public:
  explicit TCameraSim(const std::string& Auth = "none", const std::string& User = "admin",
                      const std::string& Password = "secret");
  uint16_t Port() const { return FPeer.Port(); }
  std::string URL(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Port()) + Path; }
  // The request log: "<n> <method> <target> <auth>" per request.
  std::vector<std::string> Log();
  // The targets of the requests that got through (right credentials, or no authentication).
  std::vector<std::string> Targets();
  void Reset();

 private:
  inet_test::TPythonPeer FPeer;
  std::string FAuth;
};

// ---- The tests' vendor interface -----------------------------------------------------------

// Writes each settings group as GET /set.cgi?g=<group>&i=<part>&<key>=<value>... (the alarm
// group in three parts), reads every group back from /get.cgi, sets the alias and UPnP mapping
// with single requests, and runs methods as /set.cgi?m=<method>&p=<param>. It is installed for
// every vendor type while a TFakeVendor lives.
struct TFakeVendorOptions {
  // Writes go to /status.cgi?code=500 (the camera refuses them).
  std::atomic<bool> FailWrites{false};
  // Methods whose parameter is this text fail without a request.
  std::string FailingParam = "bad";
  // The preparation reads through /slow.cgi?ms=<n> first when not 0.
  std::atomic<int32_t> PrepareDelayMs{0};
  // Writes go through /slow.cgi?ms=<n>&... when not 0.
  std::atomic<int32_t> WriteDelayMs{0};
  std::atomic<int32_t> PrepareRuns{0};
};
TFakeVendorOptions& FakeVendorOptions();

class TFakeVendor {
 public:
  TFakeVendor();
  ~TFakeVendor();
  TFakeVendor(const TFakeVendor&) = delete;
  TFakeVendor& operator=(const TFakeVendor&) = delete;

 private:
  const TZNCamAPIInterface* FPrevious[7];
};

// The key=value pairs the vendor writes for a group, and how many requests it takes.
std::vector<std::pair<std::string, std::string>> FakeGroupFields(IZNCamera* Camera, TZNCamPropertyGroup Group,
                                                                 int32_t Part);
int32_t FakeGroupParts(TZNCamPropertyGroup Group);

// The number of threads of this process.
int ThreadCount();

}  // namespace camtest
