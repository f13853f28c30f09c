// The HTTP camera stream thread against a multipart camera of tests/peers and against ffmpeg's
// Motion-JPEG server: frames reach a view, and the error, reconnect and login rules hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "camera/ZNUCamThreads.h"
#include "tests/camera/PipelineFixtures.h"
#include "tests/support/Pump.h"
// After the library's socket headers.
#include "tests/camera/InetPeers.h"
#include "tests/camera/PictureFolder.h"

using namespace pipeline_test;

namespace {

// Start builds the stream thread and Run lets it go, so a test can set the thread's fields in
// between. The thread pulls pictures from the Python peer and hands them to Camera, whose
// registered View collects them. The peer logs what it was asked, and Logged reads that back. Both
// View and Camera keep what they gathered across several Start calls in one test, so later runs
// compare from a remembered count or after ClearErrors.
class HttpThreadTest : public ::testing::Test {
 protected:
  // The proxy fixture inherits this pair, so the folder is built once per suite, not per test. The
  // teardown clears the pointer between the two suites. Twelve pictures give the indexes 0 to 11
  // that the tests compare with.
  static void SetUpTestSuite() { Pictures = new TPictureFolder(12); }
  static void TearDownTestSuite() {
    delete Pictures;
    Pictures = nullptr;
  }
  void SetUp() override {
    // The login limit is a global that some tests change. Saving it here and restoring it in
    // TearDown keeps one test's limit out of the next.
    SavedAttempts = glLoginAttemptCount;
    StartPeer(Pictures->Path());
    Camera = std::make_unique<TFakeCamera>();
    // This is at least as high as any rate the tests give the thread or ask of the camera.
    Camera->Pipeline->Decode->SetFramePerSec(100);
    View = std::make_unique<TFakeView>("view", nullptr);
    Camera->Register(Camera->Views, View.get());
    Camera->StartGetDataThread();
  }
  void TearDown() override {
    // The order matters: the thread holds a raw pointer to Camera, so it has to go first, and it
    // goes while the peer is still there. View is left for the fixture's destructor, so it
    // outlives the camera that has it in its Views.
    Thread.reset();
    Camera.reset();
    Peer.reset();
    glLoginAttemptCount = SavedAttempts;
  }
  // Replaces a running peer and forgets its log, so counts of requests start from zero again. A
  // test that loops over several cameras calls this at the start of a round.
  void StartPeer(const std::string& Folder) {
    Peer.reset();
    FLines.clear();
    FRequests.clear();
    Peer = std::make_unique<inet_test::TPythonPeer>("mjpeg_camera.py", std::vector<std::string>{"--frames", Folder});
  }
  // The port is read at the time of the call, so a URL made before StartPeer still points at the
  // old peer.
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(Peer->Port()) + Path; }
  // Creates the thread without starting it, and returns it so that a test can set fields before
  // Run. The holder takes the raw pointer. Assigning it drops the holder of an earlier run, but
  // only after the new thread has been constructed.
  TZNCamHTTPGetThread* Start(const std::string& URL, const std::string& User = "", const std::string& Pass = "",
                             double Fps = 50, bool Cycle = false) {
    auto* t = new TZNCamHTTPGetThread(Camera.get(), "", URL, 0, User, Pass, nullptr, Fps, Cycle);
    Thread = std::make_unique<TThreadHolder<TZNCamHTTPGetThread>>(t);
    return t;
  }
  void Run() { StartThread(Thread->Get()); }
  // The requests the peer has logged so far.
  std::vector<std::string> Requests() { return Logged("REQ "); }
  // What the peer has logged so far in lines starting with Prefix, without the prefix.
  std::vector<std::string> Logged(const std::string& Prefix) {
    // What has arrived, with a short wait for the rest; a camera that keeps logging is read for
    // at most half a second.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // An empty result means nothing more came within the 50 ms wait, which ends the loop before
    // the deadline when the camera is quiet.
    for (std::string l = Peer->Process().ReadLine(50); !l.empty() && std::chrono::steady_clock::now() < until;
         l = Peer->Process().ReadLine(50))
      FLines.push_back(l);
    // Lines stay in FLines whatever their prefix, so asking for one kind does not lose another,
    // and a repeated call returns the earlier lines again. With the prefix "REQ ", the line "REQ
    // /pic/1" gives "/pic/1".
    std::vector<std::string> out;
    for (const std::string& l : FLines)
      if (l.rfind(Prefix, 0) == 0) out.push_back(l.substr(Prefix.size()));
    return out;
  }
  // The peer's verdicts on the Digest answers of /digest/ requests so far ("ok", "none", "bad").
  std::vector<std::string> Digests() { return Logged("DIGEST "); }

  static TPictureFolder* Pictures;
  int SavedAttempts = 5;
  std::unique_ptr<inet_test::TPythonPeer> Peer;
  std::unique_ptr<TFakeCamera> Camera;
  std::unique_ptr<TFakeView> View;
  std::unique_ptr<TThreadHolder<TZNCamHTTPGetThread>> Thread;
  std::vector<std::string> FRequests;
  std::vector<std::string> FLines;
};

TPictureFolder* HttpThreadTest::Pictures = nullptr;

// Strict order: two equal neighbours fail, so a picture shown twice is caught as well as one out
// of order. An empty or one-element list passes, which is why callers also check how many pictures
// came.
bool Increasing(const std::vector<int>& V) {
  for (size_t i = 1; i < V.size(); ++i)
    if (V[i] <= V[i - 1]) return false;
  return true;
}

}  // namespace

TEST_F(HttpThreadTest, AMultipartStreamInRandomSplitsReachesTheView) {
  // Twelve pictures end at index 11. With end=hold the connection stays open after the last one,
  // so no break is reported while the test looks at the result.
  Start(Url("/stream.mjpg?fps=20&split=1&count=12&end=hold"));
  Run();
  // The count is tested first, so back() is not called on an empty list.
  ASSERT_TRUE(PumpUntil([&] { return View->Count() >= 6 && View->Indexes().back() == 11; }, 8000));
  const std::vector<int> got = View->Indexes();
  EXPECT_TRUE(Increasing(got));
  EXPECT_GE(got.size(), 10u) << "a 20 fps stream read at 50 reads per second loses few pictures, even on a loaded machine";
  EXPECT_EQ(Camera->StartNotices.load(), 1);
  Thread->Stop();
  EXPECT_TRUE(Thread->Result) << "a stop during the body ends the stream normally";
  EXPECT_TRUE(Camera->Errors().empty());
}

TEST_F(HttpThreadTest, LeadingGarbageAndDuplicateEndMarkers) {
  // If a doubled end marker produced a second copy of a picture, two equal indexes would stand
  // side by side and Increasing would fail. The count of 6 below leaves room for two skipped
  // pictures out of eight.
  Start(Url("/stream.mjpg?fps=25&garbage=1&dupeoi=1&count=8&end=hold"));
  Run();
  ASSERT_TRUE(PumpUntil([&] { return !View->Indexes().empty() && View->Indexes().back() == 7; }, 8000));
  EXPECT_TRUE(Increasing(View->Indexes()));
  EXPECT_GE(View->Count(), 6u);
}

TEST_F(HttpThreadTest, NotFoundIsOneHttpError) {
  Start(Url("/missing"));
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  // A fatal assertion, because the lines below index the first error.
  ASSERT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5009});
  EXPECT_EQ(Camera->Errors()[0].Text, "HTTP error code 404");
  EXPECT_TRUE(Camera->Errors()[0].Critical);
  EXPECT_FALSE(Thread->Result);
  EXPECT_EQ(Thread->ErrCode, 5009);
  // The error is critical, so there is no reconnect and no second request.
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HttpThreadTest, SilenceGivesANonCriticalZeroBytesErrorAReconnectAndTheLimitAtTheSixthConnect) {
  Start(Url("/silent"));
  Run();
  // A second request in the peer's log shows that the thread really connected again after the
  // first report.
  ASSERT_TRUE(PumpUntil([&] { return Camera->CountErrors(5010) >= 1 && Requests().size() >= 2; }, 8000));
  EXPECT_FALSE(Camera->Errors()[0].Critical);
  // The camera does deliver picture 0, so the error is about silence after a working start.
  EXPECT_EQ(View->Indexes().front(), 0);
  ASSERT_TRUE(Thread->WaitEnd(15000));
  // Five connections each end with 5010. The sixth attempt meets the limit and gives 5013 before a
  // request is sent, hence six reports but five requests.
  EXPECT_EQ(Camera->ErrorCodes(), (std::vector<int32_t>{5010, 5010, 5010, 5010, 5010, 5013}));
  EXPECT_EQ(Requests().size(), 5u) << "one request per connect";
  EXPECT_EQ(Thread->ErrCode, 5013);
}

TEST_F(HttpThreadTest, AStreamThatKeepsBreakingOffEndsAtTheReconnectLimit) {
  Start(Url("/partial"));
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  const std::vector<int32_t> codes = Camera->ErrorCodes();
  // A camera that breaks off is counted like a silent one: five breaks, then the limit. Only the
  // final report has to be critical, since the earlier ones lead to a reconnect.
  EXPECT_EQ(codes, (std::vector<int32_t>{5010, 5010, 5010, 5010, 5010, 5013}));
  EXPECT_FALSE(Camera->Errors()[0].Critical);
  EXPECT_TRUE(Camera->Errors().back().Critical);
  EXPECT_EQ(Requests().size(), 5u);
  EXPECT_FALSE(Thread->Result);
  EXPECT_EQ(Thread->ErrCode, 5013);
}

TEST_F(HttpThreadTest, AHandlerThatMakesTheZeroBytesErrorCriticalEndsTheStream) {
  // The handler's choice overrides the reconnect rule. The same URL gives five requests in the
  // test above and one here.
  Camera->MakeCritical = true;
  Start(Url("/partial"));
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5010});
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(HttpThreadTest, WrongCredentialsAskTheUserThenFailWithTheLoginEvent) {
  // With a limit of 2, the credentials given to Start are refused first, then the prompt is shown
  // twice, and only then does the stream fail with 5007.
  glLoginAttemptCount = 2;
  Camera->LoginPrompt = true;
  std::vector<std::string> realms;
  Camera->OnLogin = [&](vcl::TObject* Sender, const std::string& Realm, std::string& User, std::string& Pass,
                        bool& Proceed) {
    EXPECT_EQ(Sender, Camera.get());
    realms.push_back(Realm);
    User = "admin";
    Pass = "still-wrong";
    Proceed = true;
  };
  // The query carries a password of its own, so the check of the login event below has something
  // to find if the URL were passed on unmasked.
  Start(Url("/auth/stream.mjpg?pwd=hidden"), "admin", "wrong");
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  EXPECT_EQ(Camera->LoginPrompts.load(), 2);
  EXPECT_EQ(realms, (std::vector<std::string>{"camera", "camera"}));
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5007});
  EXPECT_EQ(Camera->Errors()[0].Text, "Authentication failed");
  ASSERT_EQ(Camera->LoginFailed().size(), 1u);
  EXPECT_EQ(Camera->LoginFailed()[0].find("hidden"), std::string::npos) << "the password reached the event";
  EXPECT_EQ(View->Count(), 0u);
}

TEST_F(HttpThreadTest, LoginAttemptsBelowOneCountAsOne) {
  // A limit of 0 still allows one prompt. The handler agrees to go on without changing anything,
  // so the same wrong credentials are refused again and the stream ends.
  glLoginAttemptCount = 0;
  Camera->LoginPrompt = true;
  Camera->OnLogin = [&](vcl::TObject*, const std::string&, std::string&, std::string&, bool& Proceed) {
    Proceed = true;
  };
  Start(Url("/auth/stream.mjpg"), "admin", "wrong");
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  EXPECT_EQ(Camera->LoginPrompts.load(), 1);
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5007});
}

TEST_F(HttpThreadTest, APromptRefusedEndsAtOnceAndRightCredentialsFromThePromptPlay) {
  {
    Camera->LoginPrompt = true;  // no handler: the dialog stand-in refuses
    Start(Url("/auth/stream.mjpg"), "admin", "wrong");
    Run();
    ASSERT_TRUE(Thread->WaitEnd());
    EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5007});
    // A refused prompt still reports 5007 but raises no login event, unlike the case where all
    // attempts were used up.
    EXPECT_TRUE(Camera->LoginFailed().empty());
  }
  Camera->OnLogin = [&](vcl::TObject*, const std::string&, std::string& User, std::string& Pass, bool& Proceed) {
    User = "admin";
    Pass = "secret";
    Proceed = true;
  };
  Start(Url("/auth/stream.mjpg?fps=25&count=5&end=hold"), "admin", "wrong");
  Run();
  ASSERT_TRUE(PumpUntil([&] { return !View->Indexes().empty() && View->Indexes().back() == 4; }, 8000));
  // The camera keeps errors from both runs, so an unchanged list means the second run added none.
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5007});
}

TEST_F(HttpThreadTest, ASingleJpegUrlKeepsDeliveringPictures) {
  for (const char* path : {"/snapshot.jpg", "/snapshot.jpg?close=1"}) {
    // View still holds the pictures of the previous path, so this run's share starts here.
    const size_t before = View->Count();
    Start(Url(path), "", "", 25);
    Run();
    ASSERT_TRUE(PumpUntil([&] { return View->Count() >= before + 10; }, 8000)) << path;
    // Each request gets the camera's next picture (the camera has 12); the decoder shows the newest
    // of what arrived, so a busy machine may skip one.
    const std::vector<int> all = View->Indexes();
    // Starting at before + 1 compares only pictures of the same run; the jump from the previous
    // path's last picture is not judged.
    for (size_t i = before + 1; i < all.size(); ++i) {
      // The step wraps at twelve: 11 then 0 gives (0 - 11 + 12) % 12 = 1. A repeated picture gives
      // 0 and fails, and a step of 3 means two were skipped.
      const int step = (all[i] - all[i - 1] + 12) % 12;
      EXPECT_TRUE(step >= 1 && step <= 3) << path << ": " << all[i - 1] << " then " << all[i];
    }
    EXPECT_TRUE(Camera->Errors().empty()) << path;
    EXPECT_FALSE(Thread->Ended()) << path;
    Thread->Stop();
  }
}

TEST_F(HttpThreadTest, CyclingThroughImageUrlsMovesOnWithEveryRequest) {
  vcl::TStringList list;
  list.Add("0");
  list.Add("1");
  list.Add("2");
  std::vector<int> indexes;
  TZNCamHTTPGetThread* t = Start(Url("/pic/"), "", "", 25, true);
  // The thread gets the address of a local list, and its handler writes to a local vector. Stop
  // comes before both are read or go out of scope.
  t->VideoImagesURLs = &list;
  // Starting in the middle shows that the index wraps: 1, 2, then 0.
  t->VideoImageIndex = 1;
  t->OnChangeURLIndex = [&](vcl::TObject* Sender) {
    indexes.push_back(static_cast<TZNCamHTTPGetThread*>(Sender)->VideoImageIndex);
  };
  Run();
  ASSERT_TRUE(PumpUntil([&] { return View->Count() >= 5; }, 8000));
  Thread->Stop();
  const std::vector<std::string> requests = Requests();
  ASSERT_GE(requests.size(), 5u);
  // The list entry is appended to the base URL, so entry "1" becomes "/pic/1".
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 5),
            (std::vector<std::string>{"/pic/1", "/pic/2", "/pic/0", "/pic/1", "/pic/2"}));
  // The view shows the entries in turn (a busy machine may skip one: the decoder shows the newest).
  const std::vector<int> got = View->Indexes();
  EXPECT_TRUE(got.front() == 1 || got.front() == 2);
  // Neighbours must differ modulo three: 2 then 0 gives (0 - 2 + 3) % 3 = 1, while a repeated
  // entry gives 0.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NE((got[i] - got[i - 1] + 3) % 3, 0) << i;
  ASSERT_GE(indexes.size(), 5u);
  // The notice carries the index already moved on, so the list is one step ahead of the requests:
  // /pic/1 goes out first and the first recorded value is 2.
  EXPECT_EQ(std::vector<int>(indexes.begin(), indexes.begin() + 4), (std::vector<int>{2, 0, 1, 2}));
  EXPECT_TRUE(Camera->Errors().empty());
}

TEST_F(HttpThreadTest, UrlsWithoutAHostEndAtOnceWithoutAnError) {
  // One URL is empty and the other has an empty host. Both make the thread fail through Result
  // alone, without a report to the camera.
  for (const std::string url : {"", "http:///x.mjpg"}) {
    Start(url);
    Run();
    ASSERT_TRUE(Thread->WaitEnd()) << url;
    EXPECT_FALSE(Thread->Result) << url;
  }
  // Checked before the https run, which does add an error.
  EXPECT_TRUE(Camera->Errors().empty());
  Start("https://127.0.0.1:" + std::to_string(Peer->Port()) + "/stream.mjpg");
  Run();
  ASSERT_TRUE(Thread->WaitEnd());
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5002}) << "https is left to the engines";
  EXPECT_TRUE(Requests().empty());
}

TEST_F(HttpThreadTest, FramesOfFfmpegsMotionJpegServerReachTheView) {
  const std::string ffmpeg = inet_test::FindProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps installs it)";
  uint16_t port = 0;
  // The callback starts ffmpeg on the port it is handed, and the port in use comes back through
  // the last argument. The returned process has to stay in scope while the stream plays.
  const auto server = inet_test::StartListening(
      [&](uint16_t Port) {
        return std::make_unique<inet_test::TProcess>(std::vector<std::string>{
            ffmpeg, "-hide_banner", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=25",
            "-c:v", "mjpeg", "-f", "mpjpeg", "-listen", "1", "http://127.0.0.1:" + std::to_string(Port) + "/x.mjpg"});
      },
      port);
  ASSERT_NE(server, nullptr) << "ffmpeg did not listen";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.mjpg";
  Start(url, "", "", 25);
  Run();
  ASSERT_TRUE(PumpUntil([&] { return View->Count() >= 15; }, 8000));
  EXPECT_EQ(View->Frames().back().Width, 640);
  EXPECT_EQ(View->Frames().back().Height, 480);
  EXPECT_TRUE(Camera->Errors().empty());
}

// ---- Cameras that break their streams off ----------------------------------------------------------

TEST_F(HttpThreadTest, APictureIsMadeOfTheBytesOfOneConnectionOnly) {
  // Each connection ends in the first half of a picture and the next begins with the second half
  // of another; every picture has its own colour, so a picture glued from two halves shows a
  // picture that was never sent whole.
  TPictureFolder many(40);
  for (const char* chunked : {"", "&chunked=1"}) {
    // For the plain case the string is empty, so its first character is the terminator and the
    // condition is false.
    SCOPED_TRACE(*chunked ? "chunked" : "plain");
    StartPeer(many.Path());
    const size_t before = View->Count();
    Start(Url(std::string("/stream.mjpg?tear=3&fps=10") + chunked), "", "", 100);
    Run();
    ASSERT_TRUE(Thread->WaitEnd(20000));
    std::vector<std::string> whole = Logged("WHOLE ");
    ASSERT_EQ(whole.size(), 15u) << "five connections of three whole pictures";
    const std::vector<int> all = View->Indexes();
    // View holds the pictures of both rounds; this cuts out the current one.
    const std::vector<int> got(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    for (int index : got)
      EXPECT_TRUE(std::find(whole.begin(), whole.end(), std::to_string(index)) != whole.end())
          << "picture " << index << " was never sent whole";
    EXPECT_LE(got.size(), whole.size());
    // Of 15 whole pictures, 13 to 15 must be shown. The decoder may skip a few, but a reader that
    // dropped one at each break would lose five.
    EXPECT_GE(got.size(), whole.size() - 2) << "whole pictures are not lost";
    // Each break is reported, and the sixth connect within a minute ends the stream.
    EXPECT_EQ(Camera->ErrorCodes(), (std::vector<int32_t>{5010, 5010, 5010, 5010, 5010, 5013}));
    EXPECT_EQ(Requests().size(), 5u);
    EXPECT_FALSE(Thread->Result);
    // Without this the second round would compare its reports with those of both rounds.
    Camera->ClearErrors();
  }
}

TEST_F(HttpThreadTest, AStreamTheCameraEndsAfterSomePicturesIsABreakEveryTime) {
  for (const char* chunked : {"", "&chunked=1"}) {
    SCOPED_TRACE(*chunked ? "chunked" : "plain");
    StartPeer(Pictures->Path());
    Start(Url(std::string("/stream.mjpg?count=3&end=close&fps=50") + chunked), "", "", 100);
    Run();
    ASSERT_TRUE(Thread->WaitEnd(20000));
    // Three good pictures on a connection do not reset the reconnect count, otherwise the stream
    // would go on without meeting the limit.
    EXPECT_EQ(Camera->ErrorCodes(), (std::vector<int32_t>{5010, 5010, 5010, 5010, 5010, 5013}));
    EXPECT_FALSE(Camera->Errors()[0].Critical);
    EXPECT_EQ(Requests().size(), 5u);
    EXPECT_EQ(Thread->ErrCode, 5013);
    Camera->ClearErrors();
  }
}

// ---- Snapshot cameras -----------------------------------------------------------------------------

TEST_F(HttpThreadTest, AKeepAliveSnapshotCameraServesTheWholeRunOnOneConnection) {
  // With and without "Connection: Keep-Alive" (an HTTP/1.1 connection stays open unless the
  // answer says otherwise); with Digest the saved challenge answers every later request.
  for (const char* path : {"/snapshot.jpg", "/snapshot.jpg?plain=1", "/digest/snapshot.jpg?plain=1"}) {
    SCOPED_TRACE(path);
    StartPeer(Pictures->Path());
    const size_t before = View->Count();
    Start(Url(path), "admin", "secret", 100);
    Run();
    // Twenty pictures need 21 requests on the Digest path, where the first one is answered with a
    // challenge instead of a picture.
    ASSERT_TRUE(PumpUntil([&] { return View->Count() >= before + 20 && Requests().size() >= 21; }, 10000));
    Thread->Stop();
    const std::vector<std::string> on = Logged("ON ");
    // Each ON line names the connection a request came in on, so a set with one element means that
    // no second connection was used.
    EXPECT_EQ(std::set<std::string>(on.begin(), on.end()).size(), 1u) << "one connection for the whole run";
    EXPECT_TRUE(Camera->Errors().empty());
    if (std::string(path).rfind("/digest/", 0) != 0) continue;
    const std::vector<std::string> auth = Logged("AUTH ");
    ASSERT_GE(auth.size(), 21u);
    EXPECT_EQ(auth[0], "none -") << "the first request meets the challenge";
    // One 401 for the run; then Digest answers with nonce counts 1, 2, 3, ...
    for (size_t i = 1; i < auth.size(); ++i) {
      char expected[32];
      // Digest writes the nonce count as eight hexadecimal digits, so request 1 expects "ok
      // 00000001" and request 10 expects "ok 0000000a". A thread that took a new challenge midway
      // would break the sequence.
      snprintf(expected, sizeof expected, "ok %08zx", i);
      EXPECT_EQ(auth[i], expected) << i;
    }
  }
}

TEST_F(HttpThreadTest, FourRedirectsAreFollowedAndTheFifthIsRefused) {
  Start(Url("/redirect/4/snapshot.jpg?plain=1"), "", "", 100);
  Run();
  ASSERT_TRUE(PumpUntil([&] { return View->Count() >= 3; }, 8000));
  Thread->Stop();
  EXPECT_TRUE(Camera->Errors().empty());
  // Every picture is asked for through the whole chain: five requests each.
  const std::vector<std::string> requests = Requests();
  // Two full chains of five, so that requests[5] exists and shows the second picture starting
  // again from the first URL.
  ASSERT_GE(requests.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 5),
            (std::vector<std::string>{"/redirect/4/snapshot.jpg?plain=1", "/redirect/3/snapshot.jpg?plain=1",
                                      "/redirect/2/snapshot.jpg?plain=1", "/redirect/1/snapshot.jpg?plain=1",
                                      "/snapshot.jpg?plain=1"}));
  EXPECT_EQ(requests[5], "/redirect/4/snapshot.jpg?plain=1");

  // The fresh peer also empties the log, so the loop below sees only the requests of the
  // five-redirect run.
  StartPeer(Pictures->Path());
  Start(Url("/redirect/5/snapshot.jpg"), "", "", 100);
  Run();
  ASSERT_TRUE(Thread->WaitEnd(15000));
  EXPECT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5006});
  for (const std::string& r : Requests()) EXPECT_NE(r, "/snapshot.jpg") << "the fifth redirect is not followed";
}

// ---- Through a proxy that asks for credentials ---------------------------------------------------

namespace {

// The camera behind tinyproxy, which asks for Basic proxy credentials on every CONNECT.
class HttpThreadProxyTest : public HttpThreadTest {
 protected:
  // The base goes first because UseProxy needs the Camera it creates. TearDown is inherited, so
  // the thread is gone before the proxy is destroyed with the fixture.
  void SetUp() override {
    HttpThreadTest::SetUp();
    Proxy = std::make_unique<inet_test::TTinyproxy>("proxyuser", "proxy-pass");
    UseProxy("proxyuser", "proxy-pass");
  }
  // Changes only the account the camera offers; the proxy keeps the one it was started with. A
  // test can thus offer wrong credentials without restarting the proxy.
  void UseProxy(const std::string& User, const std::string& Pass) { Camera->UseProxy(Proxy->Port(), User, Pass); }
  // No text the camera was given holds one of Secrets.
  void ExpectNoneOf(const std::vector<std::string>& Secrets) {
    std::vector<std::string> texts = Camera->LoginFailed();
    for (const auto& e : Camera->Errors()) texts.push_back(e.Text);
    for (const std::string& t : texts)
      for (const std::string& secret : Secrets) EXPECT_EQ(t.find(secret), std::string::npos) << t;
  }
  std::unique_ptr<inet_test::TTinyproxy> Proxy;
};

}  // namespace

TEST_F(HttpThreadProxyTest, StreamSnapshotAndDigestCameraPlayThroughTheTunnel) {
  struct TCase {
    const char* Path;
    const char* User;
    const char* Pass;
  };
  for (const TCase& c : {TCase{"/stream.mjpg?fps=25&end=hold", "", ""}, TCase{"/snapshot.jpg", "", ""},
                         TCase{"/digest/stream.mjpg?fps=25&end=hold", "admin", "secret"}}) {
    const size_t before = View->Count();
    Start(Url(c.Path), c.User, c.Pass, 25);
    Run();
    ASSERT_TRUE(PumpUntil([&] { return View->Count() >= before + 6; }, 10000)) << c.Path;
    EXPECT_FALSE(Thread->Ended()) << c.Path;
    Thread->Stop();
  }
  // The message is evaluated only when the check fails, so the first error is not read from an
  // empty list.
  EXPECT_TRUE(Camera->Errors().empty()) << Camera->Errors()[0].Text;
  // The Digest camera was answered once it asked, through the same tunnel.
  EXPECT_EQ(Digests(), (std::vector<std::string>{"none", "ok"}));
  const std::vector<std::string> requests = Requests();
  // A snapshot camera needs a request for each picture, and the wait above asked for six.
  EXPECT_GE(std::count(requests.begin(), requests.end(), "/snapshot.jpg"), 6);
}

TEST_F(HttpThreadProxyTest, RefusedProxyCredentialsAskThePromptThenFailWithTheLoginEvent) {
  glLoginAttemptCount = 2;
  UseProxy("proxyuser", "wrong-pass");
  Camera->LoginPrompt = true;
  std::vector<std::string> realms;
  Camera->OnLogin = [&](vcl::TObject* Sender, const std::string& Realm, std::string& User, std::string& Pass,
                        bool& Proceed) {
    EXPECT_EQ(Sender, Camera.get());
    // The prompt arrives filled with the proxy account although Start was given no camera
    // credentials. The handler changes only the password.
    EXPECT_EQ(User, "proxyuser") << "the prompt shows the proxy's account";
    realms.push_back(Realm);
    Pass = "still-wrong";
    Proceed = true;
  };
  Start(Url("/stream.mjpg?fps=25&end=hold"));
  Run();
  ASSERT_TRUE(Thread->WaitEnd(15000));
  // The realm tells the two prompts apart: here it is the proxy's, where the camera's own is
  // "camera".
  EXPECT_EQ(realms, (std::vector<std::string>{"Tinyproxy", "Tinyproxy"}));
  // Proxy refusals have their own code, 5008, where a camera's refusal gives 5007.
  ASSERT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5008});
  EXPECT_EQ(Camera->Errors()[0].Text, "Proxy authentication failed");
  EXPECT_TRUE(Camera->Errors()[0].Critical);
  EXPECT_EQ(Thread->ErrCode, 5008);
  EXPECT_FALSE(Thread->Result);
  EXPECT_EQ(Camera->LoginFailed().size(), 1u);
  EXPECT_TRUE(Requests().empty()) << "nothing reached the camera";
  EXPECT_EQ(View->Count(), 0u);
  ExpectNoneOf({"wrong-pass", "still-wrong", "proxy-pass"});
}

TEST_F(HttpThreadProxyTest, WithoutAPromptMissingOrWrongProxyCredentialsFailAtOnceAndThePromptsAnswerPlays) {
  for (const char* pass : {"", "wrong-pass"}) {
    // The empty password stands for no account at all, so the user name is left out as well.
    UseProxy(*pass ? "proxyuser" : "", pass);
    const size_t mark = Camera->Errors().size();
    Start(Url("/stream.mjpg?fps=25&end=hold"));
    Run();
    ASSERT_TRUE(Thread->WaitEnd(15000)) << pass;
    const std::vector<int32_t> codes = Camera->ErrorCodes();
    // Only the reports after mark belong to this round: the first round adds one 5008 at position
    // 0, the second one at position 1.
    EXPECT_EQ(std::vector<int32_t>(codes.begin() + static_cast<std::ptrdiff_t>(mark), codes.end()),
              std::vector<int32_t>{5008})
        << pass;
    EXPECT_EQ(Thread->ErrCode, 5008) << pass;
  }
  EXPECT_TRUE(Camera->LoginFailed().empty());
  EXPECT_TRUE(Requests().empty()) << "nothing reached the camera";
  ExpectNoneOf({"wrong-pass"});
  const size_t mark = Camera->Errors().size();
  UseProxy("proxyuser", "wrong-pass");
  Camera->LoginPrompt = true;
  Camera->OnLogin = [&](vcl::TObject*, const std::string&, std::string&, std::string& Pass, bool& Proceed) {
    Pass = "proxy-pass";
    Proceed = true;
  };
  Start(Url("/stream.mjpg?fps=25&count=6&end=hold"));
  Run();
  ASSERT_TRUE(PumpUntil([&] { return !View->Indexes().empty() && View->Indexes().back() == 5; }, 10000));
  // The wrong password is corrected through the prompt, and that refusal on the way leaves no
  // error behind.
  EXPECT_EQ(Camera->Errors().size(), mark);
}
