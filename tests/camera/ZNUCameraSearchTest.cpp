// The camera's side of identification and search against simulated cameras of each make
// (tests/peers/ident_sim.py): many cameras searching at once, both command modes, the table hit
// that makes a camera play a stream URL, the events and the notices to views and senders, the
// refusals, Abort in each phase of a search and destruction mid-search, the table probes on the
// calling thread and the search animation.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraTestSupport.h"
#include "camera/InetPeers.h"
#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUCameraSearchAnimation.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUSearchCamThreads.h"
#include "platform/vcl/ExtCtrls.h"
#include "support/Pump.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

// A simulated camera of one make, on one port or on several (each port standing for a camera of
// its own: the HTTP client limits the connections per host and port).
class TSim {
 public:
  explicit TSim(const std::string& Make, std::vector<std::string> Extra = {}, int Listeners = 1)
      : FPeer("ident_sim.py", Args(Make, std::move(Extra), Listeners)) {
    FPorts.push_back(FPeer.Port());
    if (Listeners <= 1) return;
    std::istringstream in(FPeer.Process().ReadLine(10000));
    std::string word;
    in >> word;
    for (int port = 0; in >> port;) FPorts.push_back(static_cast<uint16_t>(port));
    if (word != "PORTS" || FPorts.size() != static_cast<std::size_t>(Listeners))
      throw std::runtime_error("ident_sim.py did not list its ports");
  }
  uint16_t Port(std::size_t Index = 0) const { return FPorts.at(Index); }
  // Turns the camera into another make (with a D-Link model name) and clears the log.
  void SetMake(const std::string& Make, const std::string& Model = "DCS-930") {
    ASSERT_EQ(camtest::RawGet(Port(), "/__make?make=" + Make + "&model=" + Model), "ok");
  }
  // The number of requests logged so far.
  std::size_t Requests() {
    std::istringstream in(camtest::RawGet(Port(), "/__log"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) ++n;
    return n;
  }

 private:
  static std::vector<std::string> Args(const std::string& Make, std::vector<std::string> Extra, int Listeners) {
    std::vector<std::string> a{"--make", Make, "--listeners", std::to_string(Listeners)};
    a.insert(a.end(), Extra.begin(), Extra.end());
    return a;
  }
  inet_test::TPythonPeer FPeer;
  std::vector<uint16_t> FPorts;
};

std::string PathOf(const std::string& URL) {
  const std::size_t slash = URL.find('/', URL.find("://") + 3);
  if (slash == std::string::npos) return "/";
  const std::string rest = URL.substr(slash);
  return rest.substr(0, rest.find('?'));
}

// A Motion-JPEG table row (from the middle on) whose path no other row has.
int32_t UniqueMJPEGRow() {
  std::map<std::string, int> count;
  for (int32_t r = 0; r < CamAnyMJPEGCount; ++r) ++count[PathOf(CamAnyMJPEG[r].URL)];
  for (int32_t r = CamAnyMJPEGCount / 2; r < CamAnyMJPEGCount; ++r)
    if (count[PathOf(CamAnyMJPEG[r].URL)] == 1) return r;
  return -1;
}

// A view and a sender that note the search notices.
struct TNotices {
  int Began = 0;
  int Ticks = 0;
  std::vector<int32_t> Done;
};

class TSearchView : public vcl::TComponent, public IZNCamViewer {
 public:
  TSearchView() : vcl::TComponent(nullptr) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t, bool) override {}
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  void ViewerSearchCamera(vcl::TObject*) override { ++Seen.Began; }
  void ViewerSearchAnimationTimer(vcl::TObject* Sender) override {
    ++Seen.Ticks;
    auto* cam = static_cast<TZNCamera*>(Sender);
    if (cam->GetAniSearchCounter1() && cam->GetAniSearchCounter2())
      Counters.emplace_back(cam->GetAniSearchCounter1()->Counter, cam->GetAniSearchCounter2()->Counter);
  }
  void ViewerDoneSearchCamera(vcl::TObject*, int32_t Status) override { Seen.Done.push_back(Status); }
  TNotices Seen;
  std::vector<std::pair<int32_t, int32_t>> Counters;
};

class TSearchSender : public TCustomZNSender {
 public:
  TSearchSender() : TCustomZNSender(nullptr) {}
  void SenderGetImage(vcl::TObject*, TZNImageWrapper*, const vcl::TGUID&, uint16_t) override {}
  void SenderGetAudio(vcl::TObject*, vcl::TMemoryStream*, int32_t, const vcl::TGUID&, uint16_t, int64_t, uint32_t,
                      int32_t, TZNBitsPerSample, int32_t) override {}
  int64_t GetTickCountSinceStart() override { return 0; }
  void SenderSearchCamera(vcl::TObject*) override { ++Seen.Began; }
  void SenderDoneSearchCamera(vcl::TObject*, int32_t Status) override { Seen.Done.push_back(Status); }
  TNotices Seen;
};

// A camera whose events are noted: the statuses and whether each came on the main thread.
struct TWatched {
  std::unique_ptr<TZNCamera> Cam;
  std::vector<int32_t> SearchStatus;
  std::vector<int32_t> CommandStatus;
  std::vector<int32_t> Prepared;
  bool OffMainThread = false;
};

class CameraSearchSide : public testing::Test {
 protected:
  void SetUp() override {
    FMain = std::this_thread::get_id();
    FThreadsBefore = camtest::ThreadCount();
  }
  void TearDown() override {
    FCameras.clear();
    EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= FThreadsBefore; }, 3000))
        << camtest::ThreadCount() << " threads, " << FThreadsBefore << " before";
  }
  TWatched& Camera(uint16_t Port, const std::string& User = "admin", const std::string& Password = "secret",
                   TZNSendMode Mode = znsmNoWait) {
    auto w = std::make_unique<TWatched>();
    w->Cam = std::make_unique<TZNCamera>(nullptr);
    TZNCamera* cam = w->Cam.get();
    cam->SetCameraHost("127.0.0.1");
    cam->SetCameraPort(Port);
    cam->SetUserName(User);
    cam->SetUserPassword(Password);
    // The simulator may be slow on a loaded machine.
    cam->SetSearchHTTPTimeOut(zntLong);
    cam->SetMJPEGTimeOut(zntLong);
    cam->SetCommandMode(Mode);
    TWatched* raw = w.get();
    const auto note = [this, raw](std::vector<int32_t> TWatched::*List) {
      return [this, raw, List](vcl::TObject*, int32_t Status) {
        (raw->*List).push_back(Status);
        if (std::this_thread::get_id() != FMain) raw->OffMainThread = true;
      };
    };
    cam->OnSearchComplete = note(&TWatched::SearchStatus);
    cam->OnCommandStart = note(&TWatched::CommandStatus);
    cam->OnPrepared = note(&TWatched::Prepared);
    FCameras.push_back(std::move(w));
    return *FCameras.back();
  }

  std::thread::id FMain;
  int FThreadsBefore = 0;
  camtest::TFakeVendor FVendor;  // the preparation reads the simulator's /get.cgi
  std::vector<std::unique_ptr<TWatched>> FCameras;
};

// ---- Many searches at once ------------------------------------------------------------------

TEST_F(CameraSearchSide, FiftyCamerasSearchingAtOnceEachFindWhatTheirCameraServes) {
  const int32_t hit = UniqueMJPEGRow();
  ASSERT_GE(hit, 0);
  struct TProfile {
    const char* Make;
    std::vector<std::string> Extra;
    const char* User;
    const char* Password;
    TZNCameraTypes Types;
    TZNUserAccess Access;
    TZNProtocolVersion Version;
  };
  const std::vector<TProfile> profiles = {
      {"foscam1", {}, "admin", "secret", {znctFoscam}, uaAdmin, znpvVer1},
      {"foscam12", {}, "guest", "guestpw", {znctFoscam}, uaVisitor, znpvVer1_2},
      {"panasonic", {}, "op", "oppw", {znctPanasonic}, uaOperator, znpvVer1},
      {"dlink", {}, "admin", "secret", {znctDLink}, uaAdmin, znpvVer1},
      {"axis", {}, "guest", "guestpw", {znctAxis}, uaVisitor, znpvVer1},
      {"mobotix", {}, "op", "oppw", {znctMobotix}, uaOperator, znpvVer1},
      // No make's pages, only a stream URL of the tables.
      {"none", {"--mjpeg-path", PathOf(CamAnyMJPEG[hit].URL)}, "admin", "secret", CamAnyMJPEG[hit].Device, uaNone,
       znpvVer1},
  };
  constexpr int kCameras = 50;
  const int perMake = (kCameras + static_cast<int>(profiles.size()) - 1) / static_cast<int>(profiles.size());
  std::vector<std::unique_ptr<TSim>> sims;
  for (const TProfile& p : profiles) sims.push_back(std::make_unique<TSim>(p.Make, p.Extra, perMake));

  std::vector<TWatched*> cams;
  for (int i = 0; i < kCameras; ++i) {
    const std::size_t make = static_cast<std::size_t>(i) % profiles.size();
    const TProfile& p = profiles[make];
    TWatched& w = Camera(sims[make]->Port(static_cast<std::size_t>(i) / profiles.size()), p.User, p.Password);
    // What an earlier identification left is replaced.
    w.Cam->DoSetProtocolVersion(p.Version == znpvVer1 ? znpvVer1_2 : znpvVer1);
    w.Cam->DoSetUserAccess(uaAdmin);
    w.Cam->SetURL("http://127.0.0.1:1/old");
    cams.push_back(&w);
  }
  camtest::FakeVendorOptions().PrepareRuns = 0;
  for (TWatched* w : cams) {
    EXPECT_FALSE(w->Cam->SearchCamera({}));  // the answer comes through the event
    EXPECT_TRUE(w->Cam->GetSearching());
    EXPECT_TRUE(w->Cam->GetURL().empty());
  }
  ASSERT_TRUE(PumpUntil(
      [&] { return std::all_of(cams.begin(), cams.end(), [](TWatched* w) { return !w->SearchStatus.empty(); }); },
      20000));
  int makes = 0;
  for (int i = 0; i < kCameras; ++i) {
    const TProfile& p = profiles[static_cast<std::size_t>(i) % profiles.size()];
    TWatched& w = *cams[static_cast<std::size_t>(i)];
    TZNCamera* cam = w.Cam.get();
    SCOPED_TRACE(std::string("camera ") + std::to_string(i) + " of make " + p.Make);
    EXPECT_EQ(w.SearchStatus, std::vector<int32_t>{0});
    EXPECT_FALSE(w.OffMainThread);
    EXPECT_FALSE(cam->GetSearching());
    EXPECT_FALSE(cam->IsSearchCamera());
    EXPECT_EQ(cam->GetIPCameraTypes(), p.Types);
    EXPECT_EQ(cam->GetUserAccess(), p.Access);
    EXPECT_EQ(cam->GetIsControllableCamera(), p.Access == uaOperator || p.Access == uaAdmin);
    EXPECT_EQ(cam->GetAniSearchCounter1(), nullptr);
    if (std::string(p.Make) == "none") {
      EXPECT_EQ(cam->GetURL(), PrepareURL(cam->GetURLSettings(), CamAnyMJPEG[hit].URL));
      EXPECT_EQ(cam->GetCameraHost(), "");
      EXPECT_EQ(cam->GetCameraPort(), 0);
      EXPECT_EQ(cam->GetParameters()->GetAlias(), CamAnyMJPEG[hit].Model);
    } else {
      ++makes;
      EXPECT_EQ(cam->GetProtocolVersion(), p.Version);
      EXPECT_TRUE(cam->GetURL().empty());
      EXPECT_EQ(cam->GetCameraHost(), "127.0.0.1");
    }
  }
  // Every camera with a make read its settings; none found by the tables has an interface.
  EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), makes);
}

// ---- One search, both modes -------------------------------------------------------------------

TEST_F(CameraSearchSide, AWaitedSearchReturnsItsResultAfterTheEventAndTheNotices) {
  struct TCase {
    const char* Make;
    bool Found;
  } cases[] = {{"axis", true}, {"none", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Make);
    TSim sim(c.Make);
    TWatched& w = Camera(sim.Port(), "admin", "secret", znsmWait);
    TSearchView view;
    TSearchSender sender;
    w.Cam->RegisterCamView(&view);
    w.Cam->RegisterCamSender(&sender);
    w.Cam->SetURL("http://127.0.0.1:1/old");
    EXPECT_EQ(w.Cam->SearchCamera({znctAxis}), c.Found);
    // Everything happened before the call returned, on the main thread.
    EXPECT_EQ(w.SearchStatus, std::vector<int32_t>{c.Found ? 0 : 1});
    EXPECT_FALSE(w.OffMainThread);
    EXPECT_FALSE(w.Cam->GetSearching());
    EXPECT_FALSE(w.Cam->IsSearchCamera());
    EXPECT_TRUE(w.Cam->GetURL().empty()) << "cleared also when the search fails";
    EXPECT_EQ(w.Cam->GetIPCameraTypes(), c.Found ? TZNCameraTypes{znctAxis} : TZNCameraTypes{});
    EXPECT_EQ(view.Seen.Began, 1);
    EXPECT_EQ(view.Seen.Done, std::vector<int32_t>{c.Found ? 0 : 1});
    EXPECT_EQ(sender.Seen.Began, 1);
    EXPECT_EQ(sender.Seen.Done, std::vector<int32_t>{c.Found ? 0 : 1});
    w.Cam->UnRegisterCamView(&view);
    w.Cam->UnRegisterCamSender(&sender);
  }
}

TEST_F(CameraSearchSide, ASearchStartedWhileOneRunsAbortsItAndStartsAnew) {
  TSim silent("silent");
  TSim axis("axis");
  TWatched& w = Camera(silent.Port());
  EXPECT_FALSE(w.Cam->SearchCamera({}));
  ASSERT_TRUE(PumpUntil([&] { return silent.Requests() >= 2; }));
  w.Cam->SetCameraPort(axis.Port());
  const auto start = Clock::now();
  EXPECT_FALSE(w.Cam->SearchCamera({znctAxis}));
  // The first search ended (failed) before the second started.
  EXPECT_EQ(w.SearchStatus, std::vector<int32_t>{1});
  EXPECT_LT(MsSince(start), 1500);
  ASSERT_TRUE(PumpUntil([&] { return w.SearchStatus.size() == 2; }, 10000));
  EXPECT_EQ(w.SearchStatus[1], 0);
  EXPECT_EQ(w.Cam->GetIPCameraTypes(), TZNCameraTypes{znctAxis});
}

// ---- Refusals -------------------------------------------------------------------------------

TEST_F(CameraSearchSide, CallsAreRefusedWhileCommandsAreLockedForOtherDevicesAndWhileOneOfTheKindRuns) {
  TSim sim("axis", {"--delay-ms", "100"});
  TWatched& w = Camera(sim.Port());
  TZNCamera* cam = w.Cam.get();
  TZNCameraTypes devices;
  std::string url, models;
  // Nothing starts: no request, no event, the empty answers.
  const auto tryAll = [&] {
    EXPECT_FALSE(cam->IsFoscam("127.0.0.1", sim.Port()));
    EXPECT_FALSE(cam->IsPanasonic("127.0.0.1", sim.Port()));
    EXPECT_FALSE(cam->IsDLink("127.0.0.1", sim.Port()));
    EXPECT_FALSE(cam->IsAxis("127.0.0.1", sim.Port()));
    EXPECT_FALSE(cam->IsCamDevices({}, devices, url, models));
    EXPECT_FALSE(cam->SearchCamera({}));
    EXPECT_FALSE(cam->IsSearchCamera());
    EXPECT_FALSE(cam->GetSearching());
    EXPECT_TRUE(cam->SearchCameraToIP("127.0.0.1", sim.Port(), {}).Empty());
  };
  for (TZNSendMode mode : {znsmNoWait, znsmWait}) {
    cam->SetCommandMode(mode);
    cam->LockCommands();
    tryAll();
    cam->UnlockCommands();
    cam->SetDeviceType(zndtHTTP);
    tryAll();
    cam->SetDeviceType(zndtIPCamera);
  }
  cam->SetCommandMode(znsmNoWait);
  PumpFor(100);
  EXPECT_TRUE(w.CommandStatus.empty());
  EXPECT_TRUE(w.SearchStatus.empty());
  EXPECT_EQ(sim.Requests(), 0u);

  // A second call of a kind that runs is refused; the first one's answer still arrives.
  EXPECT_FALSE(cam->IsAxis("127.0.0.1", sim.Port()));
  EXPECT_FALSE(cam->IsAxis("127.0.0.1", sim.Port()));
  ASSERT_TRUE(PumpUntil([&] { return !w.CommandStatus.empty(); }));
  PumpFor(500);
  EXPECT_EQ(w.CommandStatus, std::vector<int32_t>{0});
  EXPECT_FALSE(w.OffMainThread);
  EXPECT_EQ(cam->GetUserAccess(), uaAdmin);
  // Once it ended the kind may run again.
  EXPECT_FALSE(cam->IsAxis("127.0.0.1", sim.Port()));
  ASSERT_TRUE(PumpUntil([&] { return w.CommandStatus.size() == 2; }));
}

// ---- Identification calls ---------------------------------------------------------------------

TEST_F(CameraSearchSide, IdentificationStoresTheGradeAndAnswersThroughOnCommandStart) {
  struct TCase {
    const char* Make;
    const char* Model;
    const char* User;
    const char* Password;
    TZNCameraTypes Expected;  // what SearchCameraToIP answers
    TZNUserAccess Access;
    int32_t DLinkIndex;
  } cases[] = {{"foscam1", "", "op", "oppw", {znctFoscam}, uaOperator, -1},
               {"panasonic", "", "guest", "guestpw", {znctPanasonic}, uaVisitor, -1},
               {"dlink", "dcs-2120", "admin", "secret", {znctDLink}, uaAdmin, 5},
               // Axis is tested after the other three makes said no.
               {"axis", "", "admin", "secret", {znctAxis}, uaAdmin, -1},
               {"none", "", "admin", "secret", {}, uaNone, -1}};
  TSim sim("none");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Make);
    sim.SetMake(c.Make, *c.Model ? c.Model : "DCS-930");
    // Synchronous: one event per detector asked, the last one the make's.
    TWatched& w = Camera(sim.Port(), c.User, c.Password, znsmWait);
    w.Cam->DoSetDLinkModelIndex(-1);
    EXPECT_EQ(w.Cam->SearchCameraToIP("127.0.0.1", sim.Port(), {znctAxis}), c.Expected);
    EXPECT_EQ(w.Cam->GetUserAccess(), c.Access);
    if (c.DLinkIndex >= 0) {
      EXPECT_EQ(w.Cam->GetDLinkModelIndex(), c.DLinkIndex);
    }
    ASSERT_FALSE(w.CommandStatus.empty());
    EXPECT_EQ(w.CommandStatus.back(), c.Expected.Empty() ? 1 : 0);
    EXPECT_FALSE(w.OffMainThread);
    // The identified makes are the search's business, not a detector's.
    EXPECT_TRUE(w.Cam->GetIPCameraTypes().Empty());
  }

  // Asynchronous: False at once, the answer through the event.
  sim.SetMake("foscam12");
  TWatched& w = Camera(sim.Port(), "admin", "secret", znsmNoWait);
  EXPECT_FALSE(w.Cam->IsFoscam("127.0.0.1", sim.Port()));
  EXPECT_TRUE(w.CommandStatus.empty());
  ASSERT_TRUE(PumpUntil([&] { return !w.CommandStatus.empty(); }));
  EXPECT_EQ(w.CommandStatus, std::vector<int32_t>{0});
  EXPECT_EQ(w.Cam->GetUserAccess(), uaAdmin);
  EXPECT_FALSE(w.OffMainThread);
}

TEST_F(CameraSearchSide, ATableHitMakesTheCameraPlayTheUrlThatAnswered) {
  const int32_t hit = UniqueMJPEGRow();
  ASSERT_GE(hit, 0);
  TSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[hit].URL)});
  for (TZNSendMode mode : {znsmWait, znsmNoWait}) {
    SCOPED_TRACE(mode == znsmWait ? "wait" : "no wait");
    TWatched& w = Camera(sim.Port(), "admin", "secret", mode);
    const std::string expected = PrepareURL(w.Cam->GetURLSettings(), CamAnyMJPEG[hit].URL);
    TZNCameraTypes devices;
    std::string url = "x", models = "y";
    EXPECT_EQ(w.Cam->IsCamDevices({}, devices, url, models), mode == znsmWait);
    if (mode == znsmWait) {
      EXPECT_EQ(url, expected);
      EXPECT_EQ(models, CamAnyMJPEG[hit].Model);
      EXPECT_EQ(devices, CamAnyMJPEG[hit].Device);
    } else {
      EXPECT_TRUE(url.empty() && models.empty());
      ASSERT_TRUE(PumpUntil([&] { return !w.CommandStatus.empty(); }, 10000));
    }
    EXPECT_EQ(w.CommandStatus, std::vector<int32_t>{0});
    EXPECT_EQ(w.Cam->GetURL(), expected);
    EXPECT_EQ(w.Cam->GetCameraHost(), "");
    EXPECT_EQ(w.Cam->GetCameraPort(), 0);
    EXPECT_EQ(w.Cam->GetIPCameraTypes(), CamAnyMJPEG[hit].Device);
    EXPECT_EQ(w.Cam->GetParameters()->GetAlias(), CamAnyMJPEG[hit].Model);
  }
}

TEST_F(CameraSearchSide, CheckURLsFillsTheTableOfTheFormatAndReturnsTheFirstUrlThatAnswers) {
  const int32_t hit = UniqueMJPEGRow();
  ASSERT_GE(hit, 0);
  TSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[hit].URL)});
  TWatched& w = Camera(sim.Port());
  vcl::TStringList list;
  // Every row of the table without makes; the rows of the makes asked for with them.
  EXPECT_EQ(w.Cam->CheckURLs(&list, {}, znvfMJPEG), PrepareURL(w.Cam->GetURLSettings(), CamAnyMJPEG[hit].URL));
  EXPECT_EQ(list.Count(), CamAnyMJPEGCount);
  for (int r = 0; r < CamAnyMJPEGCount; ++r) EXPECT_EQ(list.Get(r), PrepareURL(w.Cam->GetURLSettings(), CamAnyMJPEG[r].URL));
  const std::string none = w.Cam->CheckURLs(&list, {znctAxis}, znvfMP4_H264);
  int axisRows = 0;
  for (int r = 0; r < CamAnyH264Count; ++r) axisRows += CamAnyH264[r].Device.Contains(znctAxis) ? 1 : 0;
  EXPECT_EQ(list.Count(), axisRows);
  EXPECT_TRUE(none.empty());
  // High stops the walk early and is kept inside the table.
  vcl::TStringList some;
  w.Cam->FillCamURLs(&some, std::span<const TZNCamFormat>(CamAnyMJPEG, CamAnyMJPEGCount), 2, {});
  EXPECT_EQ(some.Count(), 3);
  some.Clear();
  w.Cam->FillCamURLs(&some, std::span<const TZNCamFormat>(CamAnyMJPEG, CamAnyMJPEGCount), 1000, {});
  EXPECT_EQ(some.Count(), CamAnyMJPEGCount);
}

// ---- Abort and destruction -------------------------------------------------------------------

struct TPhase {
  const char* Name;
  const char* Make;
  std::vector<std::string> Extra;
  TZNCameraTypes Types;
  std::size_t Requests;      // logged once the phase runs
  int32_t PrepareDelayMs;    // the preparation's pause
};

// The camera of a phase: the simulator of its make, or for no make a server that reads every
// request and never answers.
class TPhaseHost {
 public:
  explicit TPhaseHost(const TPhase& Phase) {
    if (*Phase.Make) {
      FSim = std::make_unique<TSim>(Phase.Make, Phase.Extra);
      return;
    }
    FRaw = std::make_unique<inet_test::TRawServer>([](inet_test::TRawServer& Server, int Fd) {
      Server.ReadRequest(Fd);
      char c;
      while (!Server.Stopped() && recv(Fd, &c, 1, 0) > 0) {
      }
    });
  }
  uint16_t Port() const { return FSim ? FSim->Port() : FRaw->Port(); }
  std::size_t Requests() { return FSim ? FSim->Requests() : FRaw->Requests().size(); }
  // Ends the server's own threads (the simulator is a process of its own).
  void Stop() {
    if (FRaw) FRaw->Stop();
  }

 private:
  std::unique_ptr<TSim> FSim;
  std::unique_ptr<inet_test::TRawServer> FRaw;
};

const std::vector<TPhase>& Phases() {
  static const std::vector<TPhase> phases = {
      // The host's answer to the host check never comes (no make: a server that only reads).
      {"host check", "", {}, {}, 1, 0},
      // The host check is answered at once, the detectors' requests late.
      {"detectors", "axis", {"--delay-ms", "5000"}, {}, 3, 0},
      // No make of these has a detector: the table pool runs at once.
      {"table pool", "none", {"--delay-ms", "5000"}, {znctTrendnet, znctPlanet}, 3, 0},
      {"preparation", "axis", {}, {znctAxis}, 0, 5000},
  };
  return phases;
}

class CameraSearchAbort : public CameraSearchSide {
 protected:
  // Aborts a search of the given mode in each phase.
  void AbortInEachPhase(TZNSendMode mode);
};

void CameraSearchAbort::AbortInEachPhase(TZNSendMode mode) {
  TSim axis("axis");
  for (const TPhase& p : Phases()) {
    TPhaseHost sim(p);
    {
      SCOPED_TRACE(p.Name);
      const std::size_t before = sim.Requests();
      TWatched& w = Camera(sim.Port(), "admin", "secret", mode);
      // A running preparation is left to end; here it is short.
      camtest::FakeVendorOptions().PrepareRuns = 0;
      camtest::FakeVendorOptions().PrepareDelayMs = p.PrepareDelayMs > 0 ? 400 : 0;
      const auto inPhase = [&] {
        return p.PrepareDelayMs > 0 ? camtest::FakeVendorOptions().PrepareRuns.load() == 1
                                    : sim.Requests() >= before + p.Requests;
      };
      Clock::time_point aborted{};
      // In wait mode the camera is aborted from the main thread's loop while the call waits.
      vcl::TTimer timer(nullptr);
      timer.SetInterval(10);
      timer.OnTimer = [&](vcl::TObject*) {
        if (aborted != Clock::time_point{} || !inPhase()) return;
        aborted = Clock::now();
        w.Cam->Abort();
      };
      timer.SetEnabled(true);
      EXPECT_FALSE(w.Cam->SearchCamera(p.Types));
      ASSERT_TRUE(PumpUntil([&] { return !w.SearchStatus.empty(); }, 10000));
      timer.SetEnabled(false);
      ASSERT_NE(aborted, Clock::time_point{});
      EXPECT_LT(MsSince(aborted), 1000);
      EXPECT_EQ(w.SearchStatus, std::vector<int32_t>{1});
      EXPECT_FALSE(w.Cam->GetSearching());
      EXPECT_FALSE(w.Cam->IsSearchCamera());
      EXPECT_FALSE(w.OffMainThread);
      // The abort is over: the next search is not stopped by it.
      camtest::FakeVendorOptions().PrepareDelayMs = 0;
      w.Cam->SetCameraHost("127.0.0.1");
      w.Cam->SetCameraPort(axis.Port());
      w.SearchStatus.clear();
      w.Cam->SearchCamera({znctAxis});
      ASSERT_TRUE(PumpUntil([&] { return !w.SearchStatus.empty(); }, 10000));
      EXPECT_EQ(w.SearchStatus, std::vector<int32_t>{0});
    }
  }
}

TEST_F(CameraSearchAbort, InEachPhaseOfAnAsynchronousSearchEndsItWithinASecondAndTheNextSearchRuns) {
  AbortInEachPhase(znsmNoWait);
}

// The Abort comes from the main thread's loop while SearchCamera waits.
TEST_F(CameraSearchAbort, InEachPhaseOfAWaitedSearchEndsItWithinASecondAndTheNextSearchRuns) {
  AbortInEachPhase(znsmWait);
}

TEST_F(CameraSearchSide, DestroyingACameraMidSearchLeavesNoThreadInEachPhase) {
  TSim silent("silent");
  for (const TPhase& p : Phases()) {
    SCOPED_TRACE(p.Name);
    TPhaseHost sim(p);
    camtest::FakeVendorOptions().PrepareRuns = 0;
    camtest::FakeVendorOptions().PrepareDelayMs = p.PrepareDelayMs;
    auto cam = std::make_unique<TZNCamera>(nullptr);
    cam->SetCameraHost("127.0.0.1");
    cam->SetCameraPort(sim.Port());
    cam->SetUserName("admin");
    cam->SetUserPassword("secret");
    cam->SetSearchHTTPTimeOut(zntLong);
    cam->SetCommandMode(znsmNoWait);
    int events = 0;
    cam->OnSearchComplete = [&](vcl::TObject*, int32_t) { ++events; };
    // A detector asked beside the search (of a camera that never answers) goes as well.
    cam->IsDLink("127.0.0.1", silent.Port());
    cam->SearchCamera(p.Types);
    ASSERT_TRUE(PumpUntil([&] {
      return p.PrepareDelayMs > 0 ? camtest::FakeVendorOptions().PrepareRuns.load() == 1
                                  : sim.Requests() >= p.Requests;
    }));
    const auto start = Clock::now();
    cam.reset();
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(events, 0);
    sim.Stop();
    EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= FThreadsBefore; }, 2000));
  }
  camtest::FakeVendorOptions().PrepareDelayMs = 0;
}

// ---- The search animation ---------------------------------------------------------------------

TEST_F(CameraSearchSide, TheSearchAnimationStepsBothCountersEveryTickWhileTheSearchRuns) {
  // The stepping of the two styles from a fresh counter.
  struct TStep {
    bool Modern;
    std::vector<int32_t> Values;
  } steps[] = {{false, {2, 4, 6, 8, 10, 12, 14, 16, 2}}, {true, {2, 4, 6, 8, 10, 1, 3, 5, 7, 9, 11, 2}}};
  for (const TStep& s : steps) {
    auto counter = ZNCameraSearchAnimation()->CreateCounter(s.Modern);
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->Counter, 0);
    for (int32_t v : s.Values) {
      ZNCameraSearchAnimation()->Next(s.Modern, counter.get());
      EXPECT_EQ(counter->Counter, v) << (s.Modern ? "modern" : "classic");
    }
  }
  ZNCameraSearchAnimation()->Next(false, nullptr);

  TSim sim("silent");
  TWatched& w = Camera(sim.Port());
  TSearchView view;
  w.Cam->RegisterCamView(&view);
  w.Cam->SearchCamera({});
  ASSERT_NE(w.Cam->GetAniSearchCounter1(), nullptr);
  ASSERT_NE(w.Cam->GetAniSearchCounter2(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return view.Seen.Ticks >= 3; }));
  // Each tick advanced both counters by one step before the view was told.
  ASSERT_GE(view.Counters.size(), 3u);
  EXPECT_EQ(view.Counters[0], std::make_pair(2, 2));
  EXPECT_EQ(view.Counters[1], std::make_pair(4, 4));
  EXPECT_EQ(view.Counters[2], std::make_pair(6, 6));
  w.Cam->Abort();
  ASSERT_TRUE(PumpUntil([&] { return !w.SearchStatus.empty(); }));
  EXPECT_EQ(w.Cam->GetAniSearchCounter1(), nullptr);
  EXPECT_EQ(w.Cam->GetAniSearchCounter2(), nullptr);
  const int ticks = view.Seen.Ticks;
  PumpFor(600);
  EXPECT_EQ(view.Seen.Ticks, ticks) << "the timer stops with the search";
  EXPECT_EQ(view.Seen.Done, std::vector<int32_t>{1});
  w.Cam->UnRegisterCamView(&view);
}

}  // namespace
