// The identification threads against simulated cameras of each make (tests/peers/ident_sim.py):
// the make detectors and their access grades, the camera-table probe pool, and the camera search
// from its host check to its preparation, with Abort in each phase.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <type_traits>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUIPCamList.h"
#include "camera/ZNUInet.h"
#include "camera/ZNUInetTypes.h"
#include "camera/ZNUSearchCamThreads.h"
#include "support/Pump.h"

namespace {

using camtest::TFakeCamera;
using Clock = std::chrono::steady_clock;

// Reads the steady clock, so an adjustment of the system time cannot distort a measured span.
// Fractions of a millisecond are cut off, which matters little against bounds of 500 ms and more.
int64_t MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

// The simulated camera of one make.
class TIdentSim {
 public:
  // The simulator starts with the make given here, and SetMake can change the make later without a
  // restart. The Extra arguments are fixed for the life of the object, so a test that needs other
  // delays or picture paths builds a new one.
  explicit TIdentSim(const std::string& Make, std::vector<std::string> Extra = {})
      : FPeer("ident_sim.py", Args(Make, std::move(Extra))) {}
  uint16_t Port() const { return FPeer.Port(); }
  // The paths (without query) of the requests logged so far, in order.
  std::vector<std::string> Paths() {
    // Fetches the log through the camera's own port and splits each line at white space into
    // number, method and target. A line with fewer than three fields leaves the target empty and
    // is skipped. Some tests compare exact counts of these paths, so they rely on control requests
    // such as /__log staying out of the log.
    std::vector<std::string> out;
    std::istringstream in(camtest::RawGet(Port(), "/__log"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream ls(line);
      std::string n, method, target;
      ls >> n >> method >> target;
      if (!target.empty()) out.push_back(target.substr(0, target.find('?')));
    }
    return out;
  }
  // Fetches the whole log again on each call and compares paths exactly. The log holds no queries
  // at this point, so a Path argument with a question mark in it can never match.
  bool Requested(const std::string& Path) {
    const auto p = Paths();
    return std::find(p.begin(), p.end(), Path) != p.end();
  }
  // The most requests in progress at once since the last call.
  int Peak() { return std::stoi(camtest::RawGet(Port(), "/__peak")); }
  // Turns the camera into another make (with a D-Link model name) and clears the log.
  void SetMake(const std::string& Make, const std::string& Model = "DCS-930") {
    // A fatal assertion only returns from the function it stands in: if the switch fails, the test
    // is marked as failed but the caller's loop still goes on. Make and Model enter the query
    // unescaped, so they must not hold characters that are reserved in a URL.
    ASSERT_EQ(camtest::RawGet(Port(), "/__make?make=" + Make + "&model=" + Model), "ok");
  }

 private:
  // Puts the make first and the extra arguments after it: "none" with {"--delay-ms", "40"} becomes
  // --make none --delay-ms 40.
  static std::vector<std::string> Args(const std::string& Make, std::vector<std::string> Extra) {
    std::vector<std::string> a{"--make", Make};
    a.insert(a.end(), Extra.begin(), Extra.end());
    return a;
  }
  inet_test::TPythonPeer FPeer;
};

// The path of a URL, without its query.
std::string PathOf(const std::string& URL) {
  const std::size_t scheme = URL.find("://");
  const std::size_t slash = URL.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (slash == std::string::npos) return "/";
  const std::string rest = URL.substr(slash);
  return rest.substr(0, rest.find('?'));
}

// Shared ground of all tests here: a fake camera, a way to point it at a simulator, and a check
// after each test that no worker thread outlived it. Objects local to a test body are destroyed
// before TearDown runs, so whatever they leave running is counted against the test.
class SearchThreads : public testing::Test {
 protected:
  void SetUp() override {
    // The baseline is taken after the members are built, so threads that belong to the fake camera
    // itself do not count as leaks.
    FThreadsBefore = camtest::ThreadCount();
    // The simulator may be slow on a loaded machine; a refused connection is a quick no all the same.
    Cam->Set(&TFakeCamera::TState::SearchTimeOut, zntLong);
    Cam->Set(&TFakeCamera::TState::MJPEGTimeOut, zntLong);
  }
  void TearDown() override {
    // This limit is a process-wide variable that some pool tests change. Without the reset, later
    // tests would run with another pool size, and the one that waits for exactly eight probes
    // depends on this value.
    glZNInetMaxConnect = 8;
    // Every worker of a test has ended with it.
    EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= FThreadsBefore; }, 3000))
        << camtest::ThreadCount() << " threads, " << FThreadsBefore << " before";
    EXPECT_EQ(Cam->TwinsOffMainThread.load(), 0) << "camera fields were written off the main thread";
  }
  // Only the port and the credentials change. Types, version, access grade and URL keep what an
  // earlier search left in the camera, so a loop that reuses the camera has to reset the fields it
  // checks.
  void Attach(uint16_t Port, const std::string& User = "admin", const std::string& Password = "secret") {
    Cam->Set(&TFakeCamera::TState::Port, Port);
    Cam->Set(&TFakeCamera::TState::User, User);
    Cam->Set(&TFakeCamera::TState::Password, Password);
  }
  // Runs a thread to its end, servicing the main thread; the time it took.
  template <class T>
  int64_t Run(T* Thread) {
    // The thread is not freed here. Callers read its results after the return and then delete it
    // themselves, which is why WaitFinish gets a pointer variable of its own and not the one the
    // caller goes on using.
    const auto start = Clock::now();
    StartThread(Thread);
    T* held = Thread;
    Thread->WaitFinish(held, 100, false);
    return MsSince(start);
  }

  std::unique_ptr<TFakeCamera> Cam = std::make_unique<TFakeCamera>();
  int FThreadsBefore = 0;
};

// ---- Make detectors -----------------------------------------------------------------------

enum TDetector { dFoscam, dPanasonic, dDLink, dAxis, dMobotix };

// A copy of a detector's findings that outlives the thread object. DLinkIndex stays -1 for the
// other makes, since only the D-Link detector has an index to read.
struct TDetected {
  bool Found = false;
  TZNUserAccess Access = uaNone;
  TZNProtocolVersion Version = znpvVer1;
  int32_t DLinkIndex = -1;
  int64_t Ms = 0;
};

// Starts one detector, waits for its end and copies its findings before deleting it. The order
// matters: the getters are read only once the thread has finished, and nothing may touch it after
// the delete. The D-Link getter sits behind a compile-time condition because the template would
// not compile for the other detector types otherwise.
template <class T>
TDetected RunDetector(IZNCamera* Camera, uint16_t Port) {
  auto* t = new T(Camera, "127.0.0.1", Port);
  const auto start = Clock::now();
  StartThread(t);
  T* held = t;
  t->WaitFinish(held, 100, false);
  TDetected d;
  d.Found = t->GetResult();
  d.Access = t->GetUserAccess();
  d.Version = t->GetProtocolVersion();
  if constexpr (std::is_same_v<T, TIsDLinkThread>) d.DLinkIndex = t->GetDLinkModelIndex();
  d.Ms = MsSince(start);
  delete t;
  return d;
}

// Turns a run-time value into the thread type that the template needs. A value outside the
// enumeration falls through to a default result, which reads as not found. A new detector needs an
// entry here, in the enumeration and in the list of names.
TDetected Detect(TDetector Kind, IZNCamera* Camera, uint16_t Port) {
  switch (Kind) {
    case dFoscam: return RunDetector<TIsFoscamThread>(Camera, Port);
    case dPanasonic: return RunDetector<TIsPanasonicThread>(Camera, Port);
    case dDLink: return RunDetector<TIsDLinkThread>(Camera, Port);
    case dAxis: return RunDetector<TIsAxisThread>(Camera, Port);
    case dMobotix: return RunDetector<TIsMobotixThread>(Camera, Port);
  }
  return {};
}

// The array is indexed by the enumeration value, so both must keep the same order.
const char* DetectorName(TDetector Kind) {
  static const char* names[] = {"Foscam", "Panasonic", "D-Link", "Axis", "Mobotix"};
  return names[Kind];
}

TEST_F(SearchThreads, EachDetectorRecognisesItsMakeAndGradesTheUser) {
  struct TCase {
    const char* User;
    const char* Password;
    bool Found;
    TZNUserAccess Access;
  };
  // Administrator, operator, visitor, wrong password.
  auto Ladder = [](TZNUserAccess Admin, TZNUserAccess Operator, TZNUserAccess Visitor, bool WrongFound,
                   TZNUserAccess Wrong) {
    // The first three users are expected to be found for every make; WrongFound only governs the
    // fourth, with the wrong password. Panasonic passes uaOperator twice, so admin and op are both
    // expected to be graded as operator there.
    return std::vector<TCase>{{"admin", "secret", true, Admin},
                              {"op", "oppw", true, Operator},
                              {"guest", "guestpw", true, Visitor},
                              {"admin", "wrong", WrongFound, Wrong}};
  };
  // One simulated make and what its detector should report. Rows may leave out the last two fields
  // and then expect znpvVer1 and no index check, because -1 switches that check off. An expected 0
  // is a real value, used for a D-Link camera whose model belongs to no group.
  struct TMake {
    const char* Make;
    const char* Model;
    TDetector Detector;
    std::vector<TCase> Cases;
    TZNProtocolVersion Version = znpvVer1;
    int32_t DLinkIndex = -1;  // expected for a found D-Link camera
  };
  const std::vector<TMake> makes = {
      {"foscam1", "", dFoscam, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent), znpvVer1},
      // Recognised by its root page also with wrong credentials.
      {"foscam12", "", dFoscam, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent), znpvVer1_2},
      // No administrator step.
      {"panasonic", "", dPanasonic, Ladder(uaOperator, uaOperator, uaVisitor, true, uaPresent)},
      {"dlink", "DCS-930", dDLink, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent), znpvVer1, 1},
      // A model in no group: found, and no step beyond uaPresent.
      {"dlink", "DCS-930L", dDLink, Ladder(uaPresent, uaPresent, uaPresent, true, uaPresent), znpvVer1, 0},
      {"dlink", "dcs-2120", dDLink, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent), znpvVer1, 5},
      {"dlink-param", "DCS-930", dDLink, Ladder(uaPresent, uaPresent, uaPresent, true, uaPresent), znpvVer1, 0},
      {"axis", "", dAxis, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent)},
      {"axis-param", "", dAxis, Ladder(uaAdmin, uaOperator, uaVisitor, true, uaPresent)},
      // The click control for operators; a visitor is found by the picture alone.
      {"mobotix", "", dMobotix, Ladder(uaOperator, uaOperator, uaPresent, false, uaNone)},
      {"mobotix-mjpeg", "", dMobotix, Ladder(uaPresent, uaPresent, uaPresent, false, uaNone)},
  };
  TIdentSim sim("none");
  for (const TMake& m : makes) {
    // Makes without a model still send the default name, so the model parameter is never empty.
    // One simulator serves all rows, so the port stays the same throughout.
    sim.SetMake(m.Make, *m.Model ? m.Model : "DCS-930");
    for (const TCase& c : m.Cases) {
      SCOPED_TRACE(std::string(m.Make) + " " + m.Model + " as " + c.User + "/" + c.Password);
      Attach(sim.Port(), c.User, c.Password);
      // What the camera holds is left alone: the detector keeps its findings.
      Cam->Set(&TFakeCamera::TState::Access, uaAdmin);
      // Together with the access grade set just before, this gives the camera values that many
      // cases contradict. For foscam12 the detector reports znpvVer1_2 and for a guest uaVisitor,
      // while the camera must still hold znpvVer1 and uaAdmin afterwards.
      Cam->Set(&TFakeCamera::TState::Version, znpvVer1);
      const TDetected d = Detect(m.Detector, Cam.get(), sim.Port());
      EXPECT_EQ(d.Found, c.Found);
      EXPECT_EQ(d.Access, c.Access);
      if (c.Found) {
        EXPECT_EQ(d.Version, m.Version);
      }
      // Not tied to Found or to the user: a DCS-930 has to give index 1 with the wrong password
      // too, so the model must be known without a valid login.
      if (m.DLinkIndex >= 0) {
        EXPECT_EQ(d.DLinkIndex, m.DLinkIndex);
      }
      EXPECT_EQ(Cam->GetUserAccess(), uaAdmin);
      EXPECT_EQ(Cam->GetProtocolVersion(), znpvVer1);
    }
  }
}

TEST_F(SearchThreads, DetectorsSayNoForAnotherMakeAndForAHostThatDoesNotAnswer) {
  TIdentSim sim("none");
  const inet_test::TClosedPort closedPort;
  const uint16_t closed = closedPort.Port();
  for (TDetector kind : {dFoscam, dPanasonic, dDLink, dAxis, dMobotix}) {
    SCOPED_TRACE(DetectorName(kind));
    // Each detector faces a simulator that is no known make and then a real make that is not its
    // own. foscam1 serves as the foreign make except for the Foscam detector itself, which gets
    // panasonic instead.
    for (const char* make : {"none", kind == dFoscam ? "panasonic" : "foscam1"}) {
      sim.SetMake(make);
      Attach(sim.Port());
      const TDetected d = Detect(kind, Cam.get(), sim.Port());
      EXPECT_FALSE(d.Found) << make;
      EXPECT_EQ(d.Access, uaNone) << make;
    }
    Attach(closed);
    const TDetected d = Detect(kind, Cam.get(), closed);
    EXPECT_FALSE(d.Found);
    EXPECT_EQ(d.Access, uaNone);
    // A refused connection is a quick no (well inside the short time-out preset).
    EXPECT_LT(d.Ms, 2000);
  }
}

TEST_F(SearchThreads, FoscamCredentialsWithReservedCharactersStayOneQueryValue) {
  TIdentSim sim("foscam1");
  Attach(sim.Port(), "admin", "se&pwd=x y");
  const TDetected d = Detect(dFoscam, Cam.get(), sim.Port());
  // The password does not add a parameter: the camera sees the wrong password whole.
  EXPECT_TRUE(d.Found);
  // uaPresent is the grade foscam1 yields for a wrong password. If the ampersand split the value,
  // the simulator would receive a shorter password and a second pwd parameter.
  EXPECT_EQ(d.Access, uaPresent);
}

TEST_F(SearchThreads, AnAbortedDetectorEndsPromptlyWithoutAResult) {
  TIdentSim sim("silent");
  Attach(sim.Port());
  auto* t = new TIsAxisThread(Cam.get(), "127.0.0.1", sim.Port());
  StartThread(t);
  // Waits until the request has reached the simulator, so the abort hits a detector that is
  // waiting for an answer and not one that has yet to connect. The set-up chose the long time-out,
  // so an end within 500 ms has to come from the abort.
  ASSERT_TRUE(PumpUntil([&] { return !sim.Paths().empty(); }));
  const auto start = Clock::now();
  t->Abort();
  TIsAxisThread* held = t;
  t->WaitFinish(held, 100, false);
  EXPECT_LT(MsSince(start), 500);
  EXPECT_FALSE(t->GetResult());
  delete t;
}

TEST_F(SearchThreads, ParallelRequestsToOneHostEachAnswerTheirOwnChallenge) {
  // Detectors ask one host at once: a host check's answer or another request's must not take the
  // credentials away from a request that was just asked for them.
  TIdentSim sim("panasonic");
  Attach(sim.Port());
  const std::string url = "http://127.0.0.1:" + std::to_string(sim.Port()) + "/nphPanTiltControl?Mode=Disp";
  // Six threads count into this at once, hence the atomic. Each does 100 rounds of a host check
  // followed by a request that needs credentials, so 600 of each overlap on one host, and a single
  // answer without the expected text fails the test.
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        CheckConnect("", "http://127.0.0.1:" + std::to_string(sim.Port()) + "/", "admin", "secret", zntLong,
                     sim.Port());
        if (Cam->ExecuteStr(url).find("PanLeft") == std::string::npos) ++failed;
      }
    });
  // The threads use the simulator, the URL and the counter by reference, so they must be joined
  // before these go out of scope and before the counter is judged. Destroying a std::thread that
  // is still joinable would end the process.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
}

// ---- The camera-table probe pool ------------------------------------------------------------

struct TPoolResult {
  bool Found;
  std::string URL, Models;
  TZNCameraTypes Devices;
  int64_t Ms;
};

// The rows of a table that a search for Types probes, with their filled-in URLs.
std::vector<int32_t> RowsFor(TZNCameraTypes Types, bool MJPEG) {
  // Works out independently which rows the pool should probe. znctUnknown selects the whole table;
  // otherwise a row counts when its makes and the wanted ones overlap, so a row listing Axis among
  // several makes is included for {znctAxis}. An empty set selects nothing. Row numbers come out
  // ascending, which the test of the highest slot relies on.
  std::vector<int32_t> rows;
  const TZNCamFormat* table = MJPEG ? CamAnyMJPEG : CamAnyH264;
  const int32_t count = MJPEG ? CamAnyMJPEGCount : CamAnyH264Count;
  for (int32_t r = 0; r < count; ++r)
    if (Types.Contains(znctUnknown) || !(table[r].Device * Types).Empty()) rows.push_back(r);
  return rows;
}

class ProbePool : public SearchThreads {
 protected:
  // The results are copied out of the pool before it is deleted, so they remain valid for the
  // checks.
  TPoolResult RunPool(TZNCameraTypes Types, TZNVideoFormat Format = znvfMJPEG) {
    auto* pool = new TIsCamDevicesThread(Cam.get(), Types, Format);
    const int64_t ms = Run(pool);
    TPoolResult r{pool->GetResult(), pool->URL, pool->Models, pool->Devices, ms};
    delete pool;
    return r;
  }
  // Fills the row with the camera's settings as they are now, so it has to be called with the same
  // port, credentials and resolution that the pool ran with. It reads the MJPEG table only and
  // does not fit an H.264 run.
  std::string Filled(int32_t Row) { return PrepareURL(Cam->GetURLSettings(), CamAnyMJPEG[Row].URL); }
};

TEST_F(ProbePool, FindsTheAnsweringRowAndProbesOnlyTheRowsOfTheMakesWanted) {
  const std::vector<int32_t> axis = RowsFor({znctAxis}, true);
  ASSERT_GE(axis.size(), 3u);
  // A row after the first of the Axis rows answers, one whose path no other of them has.
  std::map<std::string, int> count;
  // If two Axis rows shared the answering path, either could win and the expected URL and model
  // would be ambiguous. The search for a hit starts at the second row, so at least one row that
  // does not answer comes before it.
  for (int32_t r : axis) ++count[PathOf(CamAnyMJPEG[r].URL)];
  int32_t hit = -1;
  for (std::size_t i = 1; i < axis.size() && hit < 0; ++i)
    if (count[PathOf(CamAnyMJPEG[axis[i]].URL)] == 1) hit = axis[i];
  // Has to stop the test here: a hit of -1 would index in front of the table in the lines below.
  ASSERT_GE(hit, 0);
  TIdentSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[hit].URL)});
  Attach(sim.Port());
  Cam->Set(&TFakeCamera::TState::Resolution, zn640_480);
  const TPoolResult r = RunPool({znctAxis});
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.URL, Filled(hit));
  EXPECT_EQ(r.Models, CamAnyMJPEG[hit].Model);
  EXPECT_EQ(r.Devices, CamAnyMJPEG[hit].Device);
  std::set<std::string> allowed;
  for (int32_t row : axis) allowed.insert(PathOf(CamAnyMJPEG[row].URL));
  for (const std::string& p : sim.Paths()) EXPECT_TRUE(allowed.count(p)) << p << " is not an Axis row";
}

TEST_F(ProbePool, WithoutAWinnerDuringTheWalkTheHighestSlotThatSucceededWins) {
  // Every Axis row fits into the pool, so all results come from the drain.
  const std::vector<int32_t> axis = RowsFor({znctAxis}, true);
  // The pool is also bounded by the camera's own MaxSearchThreads, which is left at the fake's
  // default here and must not be smaller than the number of Axis rows for this set-up to hold.
  glZNInetMaxConnect = static_cast<int32_t>(axis.size());
  // Two rows with paths of their own answer; the later one sits in the higher slot.
  std::vector<int32_t> unique;
  std::map<std::string, int> count;
  for (int32_t r : axis) ++count[PathOf(CamAnyMJPEG[r].URL)];
  for (int32_t r : axis)
    if (count[PathOf(CamAnyMJPEG[r].URL)] == 1) unique.push_back(r);
  ASSERT_GE(unique.size(), 2u);
  // The rows are in table order, so with at least two of them the last is a different and later
  // row than the first. Both answer after the same delay, so the choice between them must not
  // depend on which answer comes first.
  const int32_t low = unique.front(), high = unique.back();
  TIdentSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[low].URL), "--mjpeg-path", PathOf(CamAnyMJPEG[high].URL),
                         "--delay-ms", "100"});
  Attach(sim.Port());
  const TPoolResult r = RunPool({znctAxis});
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.URL, Filled(high));
  EXPECT_EQ(r.Models, CamAnyMJPEG[high].Model);
}

TEST_F(ProbePool, RunsAtMostPoolSizeProbesAtOnce) {
  // The smaller of the two limits should win: the cases give pool sizes of 3, 2 and 1.
  struct TCase {
    int32_t MaxThreads, MaxConnect;
  } cases[] = {{3, 8}, {40, 2}, {1, 8}};
  const std::size_t rows = RowsFor({znctPanasonic}, true).size();
  ASSERT_GE(rows, 6u);
  TIdentSim sim("none", {"--delay-ms", "40"});
  Attach(sim.Port());
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.MaxThreads) + " threads, " + std::to_string(c.MaxConnect) + " connections");
    Cam->Set(&TFakeCamera::TState::MaxSearchThreads, static_cast<uint16_t>(c.MaxThreads));
    glZNInetMaxConnect = c.MaxConnect;
    // Reading the peak also resets it, so this call discards what the previous case left behind.
    // The log is not cleared between cases, which is why the request count is taken as a
    // difference.
    sim.Peak();
    const std::size_t before = sim.Paths().size();
    const TPoolResult r = RunPool({znctPanasonic});
    EXPECT_FALSE(r.Found);
    EXPECT_EQ(sim.Paths().size() - before, rows) << "every Panasonic row is probed once";
    const int limit = std::min(c.MaxThreads, c.MaxConnect);
    const int peak = sim.Peak();
    EXPECT_LE(peak, limit);
    // Two at once is enough to show that probes run in parallel; demanding the full limit would
    // make the test depend on timing. For the limits 3, 2 and 1 the lower bounds are 2, 2 and 1.
    EXPECT_GE(peak, std::min(limit, 2));
  }
}

TEST_F(ProbePool, APoolOfSizeZeroEndsAtOnceWithoutAResult) {
  // The first row of the table would answer, and znctUnknown below selects every row, so an empty
  // result can only come from the pool size and not from a lack of candidates.
  TIdentSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[0].URL)});
  Attach(sim.Port());
  Cam->Set(&TFakeCamera::TState::MaxSearchThreads, uint16_t{0});
  const TPoolResult r = RunPool({znctUnknown});
  EXPECT_FALSE(r.Found);
  EXPECT_TRUE(r.URL.empty());
  EXPECT_TRUE(r.Devices.Empty());
  EXPECT_LT(r.Ms, 1000);
  EXPECT_TRUE(sim.Paths().empty());
}

TEST_F(ProbePool, AbortStopsTheWalkAndEveryProbe) {
  TIdentSim sim("none", {"--delay-ms", "5000"});
  Attach(sim.Port());
  auto* pool = new TIsCamDevicesThread(Cam.get(), {znctUnknown}, znvfMJPEG);
  StartThread(pool);
  // Eight is the connection limit in force here. Each answer is held back for 5000 ms, so all
  // eight slots stay busy and no ninth row can start before the abort. That makes the exact count
  // afterwards meaningful, and an end within 1000 ms shows that the probes were cut off and not
  // waited for.
  ASSERT_TRUE(PumpUntil([&] { return sim.Paths().size() >= 8; }));
  const auto start = Clock::now();
  pool->Abort();
  TIsCamDevicesThread* held = pool;
  pool->WaitFinish(held, 100, false);
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_FALSE(pool->GetResult());
  EXPECT_EQ(sim.Paths().size(), 8u) << "no row is probed after the abort";
  delete pool;
}

// ---- The camera search --------------------------------------------------------------------

class CameraSearch : public SearchThreads {
 protected:
  // A search started and waited for on the main thread.
  bool Search(TZNCameraTypes Types, TZNVideoFormat Format = znvfMJPEG, int64_t* Ms = nullptr) {
    // The search receives the protocol version the camera holds at this moment, so a test that
    // wants another starting version sets it beforehand. As in RunPool, the result is read before
    // the thread is deleted.
    auto* s = new TSearchCameraThread(Cam.get(), Types, Cam->GetProtocolVersion(), Format);
    const int64_t ms = Run(s);
    if (Ms) *Ms = ms;
    const bool result = s->GetResult();
    delete s;
    return result;
  }
  camtest::TFakeVendor FVendor;
};

TEST_F(CameraSearch, AHostThatDoesNotAnswerEndsTheSearchQuickly) {
  const inet_test::TClosedPort closed;
  Attach(closed.Port());
  // Starts with a make already set, so the check for an empty set below proves that the search
  // cleared it.
  Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{znctAxis});
  int64_t ms = 0;
  EXPECT_FALSE(Search({}, znvfMJPEG, &ms));
  EXPECT_LT(ms, 1500);
  EXPECT_TRUE(Cam->GetIPCameraTypes().Empty());
  EXPECT_EQ(Cam->GetUserAccess(), uaNone);
  EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 0);
}

TEST_F(CameraSearch, AMakeFoundGoesIntoTheCameraAndThePreparationRuns) {
  struct TCase {
    const char* Make;
    TZNCameraTypes Wanted;
    TZNCameraType Expected;
    TZNProtocolVersion Version;
    TZNUserAccess Access;
  } cases[] = {{"foscam12", {}, znctFoscam, znpvVer1_2, uaAdmin},
               {"panasonic", {}, znctPanasonic, znpvVer1, uaOperator},
               {"dlink", {znctDLink, znctAxis}, znctDLink, znpvVer1, uaAdmin},
               {"axis", {}, znctAxis, znpvVer1, uaAdmin},
               {"mobotix", {znctMobotix}, znctMobotix, znpvVer1, uaOperator}};
  TIdentSim sim("none");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Make);
    sim.SetMake(c.Make);
    Attach(sim.Port());
    // The counter is shared by all cases, and each expects exactly one preparation of its own.
    camtest::FakeVendorOptions().PrepareRuns = 0;
    Cam->Set(&TFakeCamera::TState::Types, TZNCameraTypes{});
    // Starts from the opposite of the expected version, so the check passes only if the search
    // wrote it: foscam12 begins with znpvVer1 and has to end with znpvVer1_2, the others the other
    // way round.
    Cam->Set(&TFakeCamera::TState::Version, c.Version == znpvVer1 ? znpvVer1_2 : znpvVer1);
    Cam->Set(&TFakeCamera::TState::Access, uaNone);
    Cam->Set(&TFakeCamera::TState::DLinkModelIndex, -1);
    EXPECT_TRUE(Search(c.Wanted));
    EXPECT_EQ(Cam->GetIPCameraTypes(), TZNCameraTypes{c.Expected});
    EXPECT_EQ(Cam->GetProtocolVersion(), c.Version);
    EXPECT_EQ(Cam->GetUserAccess(), c.Access);
    // The D-Link detector's model group whenever it ran.
    const bool dlinkRan = c.Wanted.Empty() || c.Wanted.Contains(znctDLink);
    // The preset of -1 tells "never ran" from "ran and found no group". An empty set of wanted
    // makes runs every detector, so foscam12, panasonic and axis expect 0, dlink expects 1 for its
    // default model DCS-930, and mobotix, which asks for its own make only, keeps -1.
    EXPECT_EQ(Cam->Get(&TFakeCamera::TState::DLinkModelIndex), dlinkRan ? (c.Expected == znctDLink ? 1 : 0) : -1);
    EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 1);
    EXPECT_TRUE(sim.Requested("/get.cgi")) << "the preparation reads the camera";
    EXPECT_EQ(Cam->Get(&TFakeCamera::TState::Port), sim.Port());
    EXPECT_TRUE(Cam->Get(&TFakeCamera::TState::URL).empty());
  }
}

TEST_F(CameraSearch, OnlyTheDetectorsOfTheMakesWantedRun) {
  TIdentSim sim("foscam1");
  Attach(sim.Port());
  // Not a Panasonic camera: the Panasonic rows of the table are tried after the detector.
  EXPECT_FALSE(Search({znctPanasonic}));
  const auto paths = sim.Paths();
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/nphPanTiltControl"), 1);
  for (const char* other : {"/get_status.cgi", "/eng/admin/st_device.cgi", "/axis-cgi/view/param.cgi",
                            "/control/click.cgi"})
    EXPECT_FALSE(sim.Requested(other)) << other;
  // The root path is allowed because the host check requests it. Everything else has to be the
  // Panasonic detector's path or one from the Panasonic rows.
  std::set<std::string> allowed{"/", "/nphPanTiltControl"};
  for (int32_t r : RowsFor({znctPanasonic}, true)) allowed.insert(PathOf(CamAnyMJPEG[r].URL));
  for (const std::string& p : paths) EXPECT_TRUE(allowed.count(p)) << p;
  EXPECT_TRUE(Cam->GetIPCameraTypes().Empty());
  EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 0);
}

TEST_F(CameraSearch, NoMakeFallsBackToTheTablesAndTheCameraPlaysTheUrlThatAnswered) {
  // A row whose path no other row of the table has.
  std::map<std::string, int> count;
  for (int32_t r = 0; r < CamAnyMJPEGCount; ++r) ++count[PathOf(CamAnyMJPEG[r].URL)];
  int32_t hit = -1;
  // Starting halfway down the table makes the pool work through many rows that do not answer
  // before it reaches this one. The path must be unique, or another row could supply the URL,
  // makes and model.
  for (int32_t r = CamAnyMJPEGCount / 2; r < CamAnyMJPEGCount && hit < 0; ++r)
    if (count[PathOf(CamAnyMJPEG[r].URL)] == 1) hit = r;
  ASSERT_GE(hit, 0);
  TIdentSim sim("none", {"--mjpeg-path", PathOf(CamAnyMJPEG[hit].URL)});
  Attach(sim.Port());
  // Filled in before the search on purpose: a successful fallback clears the camera's host and
  // port, as checked below, so the same call afterwards would work from different settings.
  const std::string expected = PrepareURL(Cam->GetURLSettings(), CamAnyMJPEG[hit].URL);
  EXPECT_TRUE(Search({}));
  EXPECT_EQ(Cam->Get(&TFakeCamera::TState::URL), expected);
  EXPECT_EQ(Cam->GetCameraHost(), "");
  EXPECT_EQ(Cam->GetCameraPort(), 0);
  EXPECT_EQ(Cam->GetIPCameraTypes(), CamAnyMJPEG[hit].Device);
  EXPECT_EQ(Cam->GetParameters()->GetAlias(), CamAnyMJPEG[hit].Model);
  // Without a host there is nothing a make's interface could read.
  EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 0);
}

TEST_F(CameraSearch, AnH264SearchWalksTheH264Table) {
  TIdentSim sim("none");
  Attach(sim.Port());
  const inet_test::TClosedPort closed;
  // Points RTSP at a port that refuses connections, so rows using that protocol fail quickly and
  // leave no trace in the simulator's log.
  Cam->Set(&TFakeCamera::TState::RTSPPort, closed.Port());
  EXPECT_FALSE(Search({znctTrendnet}, znvfMP4_H264));
  std::set<std::string> h264;
  // Only rows whose URL starts with "http" can show up in the simulator's log. Rows with the root
  // path are left out because their requests look the same as the host check, which the loop below
  // skips as well.
  for (int32_t r : RowsFor({znctTrendnet}, false))
    if (PathOf(CamAnyH264[r].URL) != "/" && CamAnyH264[r].URL.rfind("http", 0) == 0)
      h264.insert(PathOf(CamAnyH264[r].URL));
  int probed = 0;
  for (const std::string& p : sim.Paths()) {
    if (p == "/") continue;
    ++probed;
    EXPECT_TRUE(h264.count(p)) << p << " is not an H.264 row";
  }
  // Holds in both directions: if the table has such rows for this make, at least one must have
  // been requested, and if it has none, nothing but the root path may appear.
  EXPECT_EQ(probed > 0, !h264.empty());
}

TEST_F(CameraSearch, AbortEndsTheSearchAndItsWorkersPromptlyInEachPhase) {
  struct TCase {
    const char* Phase;
    const char* Make;
    std::vector<std::string> Args;
    TZNCameraTypes Types;
  } cases[] = {{"detectors", "silent", {}, {}},
               // No make of these has a detector: the table pool runs at once.
               {"table pool", "none", {"--delay-ms", "5000"}, {znctTrendnet, znctPlanet}}};
  // Each case builds its own simulator because the delay is a start argument that SetMake cannot
  // change.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Phase);
    TIdentSim sim(c.Make, c.Args);
    Attach(sim.Port());
    auto* s = new TSearchCameraThread(Cam.get(), c.Types, znpvVer1, znvfMJPEG);
    StartThread(s);
    // The host check, then the first requests of the phase.
    ASSERT_TRUE(PumpUntil([&] { return sim.Paths().size() >= 3; }));
    const auto start = Clock::now();
    s->Abort();
    TSearchCameraThread* held = s;
    s->WaitFinish(held, 100, false);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(s->GetResult());
    EXPECT_TRUE(s->WaitStopCamera());
    delete s;
    EXPECT_EQ(camtest::FakeVendorOptions().PrepareRuns.load(), 0);
  }
}

TEST_F(CameraSearch, AbortDuringThePreparationEndsAfterItButStopThreadReachesIt) {
  TIdentSim sim("axis");
  Attach(sim.Port());
  // The preparation is counted before its pause, so waiting for the count of 1 places the abort
  // inside these 600 ms. No time bound is checked in this half, since the search is expected to
  // wait for the preparation.
  camtest::FakeVendorOptions().PrepareDelayMs = 600;
  {
    auto* s = new TSearchCameraThread(Cam.get(), {znctAxis}, znpvVer1, znvfMJPEG);
    StartThread(s);
    ASSERT_TRUE(PumpUntil([&] { return camtest::FakeVendorOptions().PrepareRuns.load() == 1; }));
    s->Abort();
    TSearchCameraThread* held = s;
    s->WaitFinish(held, 100, false);
    // The preparation ran to its end: it read the camera after its pause.
    EXPECT_TRUE(sim.Requested("/get.cgi"));
    EXPECT_FALSE(s->GetResult());
    delete s;
  }
  // Without the reset, the count of 1 from the first half would satisfy the next wait at once, and
  // the thread would be freed before its preparation began.
  camtest::FakeVendorOptions().PrepareRuns = 0;
  camtest::FakeVendorOptions().PrepareDelayMs = 5000;
  auto* s = new TSearchCameraThread(Cam.get(), {znctAxis}, znpvVer1, znvfMJPEG);
  StartThread(s);
  ASSERT_TRUE(PumpUntil([&] { return camtest::FakeVendorOptions().PrepareRuns.load() == 1; }));
  const auto start = Clock::now();
  // Stops and frees the thread in one call, so no delete may follow. The pause is now 5000 ms, and
  // ending within 1000 ms is possible only if the preparation itself was interrupted.
  ZNXFreeThread(s);
  EXPECT_LT(MsSince(start), 1000);
}

TEST_F(CameraSearch, DestroyingASearchInEachPhaseLeavesNothingRunning) {
  TIdentSim silent("silent");
  TIdentSim axis("axis");
  camtest::FakeVendorOptions().PrepareDelayMs = 5000;
  struct TCase {
    uint16_t Port;
    int WaitRequests;
  } cases[] = {{silent.Port(), 0}, {silent.Port(), 2}, {axis.Port(), 4}};
  for (const TCase& c : cases) {
    Attach(c.Port);
    auto* s = new TSearchCameraThread(Cam.get(), {}, znpvVer1, znvfMJPEG);
    StartThread(s);
    TIdentSim& sim = c.Port == silent.Port() ? silent : axis;
    // Two of the cases share the silent simulator and its log is never cleared, so the wait counts
    // from what is already there. With a WaitRequests of 0 the condition holds at once and the
    // search is destroyed right after its start.
    const std::size_t before = sim.Paths().size();
    ASSERT_TRUE(PumpUntil([&] { return sim.Paths().size() >= before + c.WaitRequests; }));
    const auto start = Clock::now();
    // Deleted without Abort or WaitFinish, so the destructor alone has to stop the search and its
    // workers. The thread count in TearDown then shows whether any of them survived.
    delete s;
    EXPECT_LT(MsSince(start), 1000);
  }
}

}  // namespace
