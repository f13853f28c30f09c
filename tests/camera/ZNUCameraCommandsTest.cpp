// Camera commands and requests against the simulated camera: both command modes, the command lock,
// the status and credential rules, malformed and endless replies, the probe and downloads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "camera/CameraTestSupport.h"
#include "camera/ZNUCamera.h"
#include "camera/ZNUIPCamAPI.h"
#include "core/ZNUMessages.h"
#include "support/Pump.h"

namespace {

using camtest::TCameraSim;
using camtest::TFakeCamera;

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

class CameraCommands : public testing::Test {
 protected:
  void Attach(TCameraSim& Sim) { Cam->Set(&TFakeCamera::TState::Port, Sim.Port()); }
  std::unique_ptr<TFakeCamera> Cam = std::make_unique<TFakeCamera>();
};

// ---- Both command modes -------------------------------------------------------------------

TEST_F(CameraCommands, WaitModeReturnsTheResultAfterTheHandlerRan) {
  TCameraSim sim("digest");
  Attach(sim);
  bool handlerRan = false;
  bool lockedInHandler = true;
  TZNCamCommand cmd = zncmdNone;
  const bool ok = Cam->MultiExecute2(sim.URL("/set.cgi?a=1"), sim.URL("/set.cgi?b=2"), zncmdMoveLeft,
                                     [&](vcl::TObject* Sender) {
                                       handlerRan = true;
                                       lockedInHandler = Cam->AreCommandsLocked();
                                       cmd = static_cast<TZNCamCommandThread*>(Sender)->GetCMD();
                                     });
  EXPECT_TRUE(ok);
  EXPECT_TRUE(handlerRan);
  EXPECT_FALSE(lockedInHandler) << "a handler runs with the command's lock released";
  EXPECT_EQ(cmd, zncmdMoveLeft);
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_EQ(Cam->GetThreadExecute(), nullptr);
  // Each URL: a first send without credentials, the second with them (Digest).
  const auto log = sim.Log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "1 GET /set.cgi?a=1 none");
  EXPECT_EQ(log[1], "2 GET /set.cgi?a=1 ok");
  EXPECT_EQ(log[2], "3 GET /set.cgi?b=2 none");
  EXPECT_EQ(log[3], "4 GET /set.cgi?b=2 ok");
}

TEST_F(CameraCommands, SecondUrlIsSentOnlyAfterTheFirstSucceeded) {
  TCameraSim sim;
  Attach(sim);
  EXPECT_FALSE(Cam->MultiExecute2(sim.URL("/status.cgi?code=500"), sim.URL("/set.cgi?b=2"), zncmdNone));
  EXPECT_EQ(sim.Targets(), std::vector<std::string>{"/status.cgi?code=500"});
}

TEST_F(CameraCommands, EverySuccessCodeIsSuccess) {
  TCameraSim sim;
  Attach(sim);
  // A camera may confirm a command with 201, 202 or 204 (no body) as well as 200.
  for (const char* code : {"200", "201", "202", "204"})
    EXPECT_TRUE(Cam->ExecuteURL(sim.URL(std::string("/status.cgi?code=") + code))) << code;
  for (const char* code : {"404", "500"})
    EXPECT_FALSE(Cam->ExecuteURL(sim.URL(std::string("/status.cgi?code=") + code))) << code;
  // The connection stays usable after an answer without a body.
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/status.cgi?code=200&body=x")), "x");
}

TEST_F(CameraCommands, NoWaitModeReturnsAtOnceAndReportsThroughTheEvent) {
  TCameraSim sim;
  Attach(sim);
  Cam->SetCommandMode(znsmNoWait);
  std::vector<int> moved;
  Cam->OnMoved = [&](vcl::TObject* Sender, int32_t Status) {
    EXPECT_EQ(Sender, Cam.get());
    moved.push_back(Status);
  };
  const auto start = Clock::now();
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(sim.URL("/slow.cgi?ms=300"), zncmdBrightness));
  EXPECT_LT(MsSince(start), 250);
  // In flight: the lock is held, a second command and a mode change are refused.
  EXPECT_TRUE(Cam->AreCommandsLocked());
  EXPECT_FALSE(Cam->MultiExecute(sim.URL("/set.cgi?second=1"), zncmdNone));
  Cam->SetCommandMode(znsmWait);
  EXPECT_EQ(Cam->GetCommandMode(), znsmNoWait);
  EXPECT_FALSE(Cam->ExecuteURL(sim.URL("/set.cgi?third=1")));
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/set.cgi?fourth=1")), "");
  ASSERT_TRUE(PumpUntil([&] { return !moved.empty(); }));
  EXPECT_EQ(moved, std::vector<int>{0});
  EXPECT_TRUE(Cam->GetResult());
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_TRUE(PumpUntil([&] { return Cam->GetThreadExecute() == nullptr; }));
  // Nothing else reached the camera but the read-back of the image settings after success (the
  // Foscam interface's request).
  EXPECT_EQ(sim.Targets(),
            (std::vector<std::string>{"/slow.cgi?ms=300", "/get_camera_params.cgi?user=admin&pwd=secret"}));
  // A failing video-property command reports 1.
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(sim.URL("/status.cgi?code=404"), zncmdBrightness));
  ASSERT_TRUE(PumpUntil([&] { return moved.size() == 2; }));
  EXPECT_EQ(moved[1], 1);
}

TEST_F(CameraCommands, ForcedReadGoesThroughTheLock) {
  TCameraSim sim;
  Attach(sim);
  TZNCommandLockGuard lock(Cam.get());
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/status.cgi?code=200&body=x")), "");
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/status.cgi?code=200&body=x"), nullptr, true), "x");
  EXPECT_FALSE(Cam->MultiExecute(sim.URL("/set.cgi"), zncmdNone));
  EXPECT_FALSE(Cam->ExecuteURL(sim.URL("/set.cgi")));
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/jpeg.bin")));
  EXPECT_EQ(sim.Targets().size(), 1u);
}

TEST_F(CameraCommands, OtherDeviceTypesSendNothing) {
  TCameraSim sim;
  Attach(sim);
  Cam->Set(&TFakeCamera::TState::DeviceType, zndtRTSP);
  EXPECT_FALSE(Cam->MultiExecute(sim.URL("/set.cgi"), zncmdNone));
  EXPECT_FALSE(Cam->ExecuteURL(sim.URL("/set.cgi")));
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/set.cgi"), nullptr, true), "");
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/jpeg.bin")));
  EXPECT_TRUE(sim.Log().empty());
}

TEST_F(CameraCommands, LockIsACounterThatNeverGoesBelowZero) {
  Cam->UnlockCommands();
  EXPECT_FALSE(Cam->AreCommandsLocked());
  Cam->LockCommands();
  Cam->LockCommands();
  Cam->UnlockCommands();
  EXPECT_TRUE(Cam->AreCommandsLocked());
  Cam->UnlockCommands();
  Cam->UnlockCommands();
  EXPECT_FALSE(Cam->AreCommandsLocked());
  {
    TZNCommandLockGuard outer(Cam.get());
    try {
      TZNCommandLockGuard inner(Cam.get());
      throw std::runtime_error("a reply that did not parse");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(Cam->AreCommandsLocked());
  }
  EXPECT_FALSE(Cam->AreCommandsLocked());
  // Many threads taking and releasing levels leave it at 0.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) TZNCommandLockGuard g(Cam.get());
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(Cam->AreCommandsLocked());
}

// ---- Statuses and credentials --------------------------------------------------------------

struct TStatusCase {
  const char* Path;
  bool Command;      // MultiExecute and ExecuteURL
  const char* Body;  // ExecuteStr
  bool Probe;
  bool File;         // GetFileHTTP
};

class CameraStatuses : public CameraCommands, public testing::WithParamInterface<TStatusCase> {};

TEST_P(CameraStatuses, EveryOperationReadsTheStatusAfterTheCredentialRetry) {
  const TStatusCase c = GetParam();
  TCameraSim sim("basic");
  Attach(sim);
  const std::string url = sim.URL(c.Path);
  EXPECT_EQ(Cam->MultiExecute(url, zncmdNone), c.Command) << c.Path;
  EXPECT_EQ(Cam->ExecuteURL(url), c.Command) << c.Path;
  EXPECT_EQ(Cam->ExecuteStr(url), c.Body) << c.Path;
  EXPECT_EQ(Cam->CheckConnectMJPEG(url), c.Probe) << c.Path;
  vcl::TMemoryStream stream;
  EXPECT_EQ(Cam->GetFileHTTP(url, "admin", "secret", &stream, "", false), c.File) << c.Path;
  EXPECT_FALSE(Cam->AreCommandsLocked());
  // Every operation: once without credentials, once with the right ones.
  const auto log = sim.Log();
  ASSERT_EQ(log.size(), 10u);
  for (std::size_t i = 0; i < log.size(); i += 2) {
    EXPECT_NE(log[i].find(" none"), std::string::npos) << log[i];
    EXPECT_NE(log[i + 1].find(" ok"), std::string::npos) << log[i + 1];
  }
}

std::string StatusCaseName(const testing::TestParamInfo<TStatusCase>& Info) {
  std::string name;
  for (const char* p = Info.param.Path; *p && *p != '&'; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraStatuses,
    testing::Values(TStatusCase{"/status.cgi?code=200&body=hello", true, "hello", false, true},
                    TStatusCase{"/status.cgi?code=404&body=missing", false, "missing", false, false},
                    TStatusCase{"/status.cgi?code=500&body=broken", false, "broken", false, false},
                    TStatusCase{"/status.cgi?code=503&body=busy", false, "", false, false},
                    TStatusCase{"/page404.cgi", true, "<html><body><h1>404 Not Found</h1></body></html>", false,
                                true}),
    StatusCaseName);

TEST_F(CameraCommands, FourRedirectsAreFollowedInBothModesAndTheFifthIsRefused) {
  TCameraSim sim;
  Attach(sim);
  for (const TZNSendMode mode : {znsmWait, znsmNoWait}) {
    Cam->SetCommandMode(mode);
    for (const int redirects : {4, 5}) {
      const std::string url = sim.URL("/redirect.cgi?n=" + std::to_string(redirects));
      const bool expected = redirects == 4;
      if (mode == znsmWait) {
        EXPECT_EQ(Cam->MultiExecute(url, zncmdNone), expected) << redirects;
        EXPECT_EQ(Cam->ExecuteStr(url), expected ? "ok" : "") << redirects;
      } else {
        ASSERT_TRUE(Cam->MultiExecute(url, zncmdNone));
        ASSERT_TRUE(PumpUntil([&] { return Cam->GetThreadExecute() == nullptr; }));
        EXPECT_EQ(Cam->GetResult(), expected) << redirects;
      }
    }
  }
  // The chains as the camera saw them: five requests for four redirects, five for a fifth.
  const std::vector<std::string> targets = sim.Targets();
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/redirect.cgi?n=0"), 3);
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/redirect.cgi?n=5"), 3);
}

TEST_F(CameraCommands, WrongCredentialsFailEveryOperation) {
  TCameraSim sim("digest");
  Attach(sim);
  Cam->Set(&TFakeCamera::TState::Password, std::string("wrong"));
  const std::string url = sim.URL("/set.cgi?a=1");
  EXPECT_FALSE(Cam->MultiExecute(url, zncmdNone));
  EXPECT_FALSE(Cam->ExecuteURL(url));
  EXPECT_EQ(Cam->ExecuteStr(url), "");
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/jpeg.bin")));
  vcl::TMemoryStream stream;
  EXPECT_FALSE(Cam->GetFileHTTP(url, "admin", "wrong", &stream, "", false));
  EXPECT_EQ(stream.GetSize(), 0);
  for (const std::string& line : sim.Log()) EXPECT_EQ(line.find(" ok"), std::string::npos) << line;
  EXPECT_TRUE(sim.Targets().empty());
}

TEST_F(CameraCommands, CredentialsNeverReachTheDebugNotices) {
  TCameraSim sim("basic");
  Attach(sim);
  Cam->Set(&TFakeCamera::TState::Debug, true);
  std::vector<std::string> texts;
  ZNMessages->RegisterMessageHandler2(Cam.get(), 1034, [&](win::TMessage& M) {
    texts.push_back(*reinterpret_cast<std::string*>(M.LParam));
  });
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/bytes.cgi?size=30000")).size(), 30000u);
  ASSERT_TRUE(PumpUntil([&] { return !texts.empty(); }));
  ZNMessages->UnRegister2(Cam.get());
  for (const std::string& t : texts) {
    EXPECT_EQ(t, "127.0.0.1");
    EXPECT_EQ(t.find("secret"), std::string::npos);
  }
}

// ---- Replies that do not parse, endless bodies ---------------------------------------------

TEST_F(CameraCommands, MalformedReplyLeavesTheLockFreeAndTheCameraUsable) {
  TCameraSim sim;
  Attach(sim);
  EXPECT_FALSE(Cam->MultiExecute(sim.URL("/garbage.cgi"), zncmdNone));
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/garbage.cgi")), "");
  // A vendor reader that raises on what it read: the dispatcher answers False, the lock is free.
  static const TZNCamAPIInterface throwing = [] {
    TZNCamAPIInterface t;
    t.GetGetFunc = [](IZNCamera*, TZNCamPropertyGroup) -> TZNCamAPIGetFunction {
      return [](IZNCamera* C, bool& Aborted) -> bool {
        Aborted = false;
        const std::string reply = C->ExecuteStr("http://127.0.0.1:" + std::to_string(C->GetCameraPort()) + "/garbage.cgi");
        TZNCommandLockGuard lock(C);
        throw std::invalid_argument("not a number: '" + reply + "'");
      };
    };
    return t;
  }();
  const TZNCamAPIInterface* previous = TZNIPCameraAPI::RegisterInterface(zncatFoscam_ver1, &throwing);
  EXPECT_FALSE(TZNIPCameraAPI::GetFromCamera(Cam.get(), zncpNetwork));
  TZNIPCameraAPI::RegisterInterface(zncatFoscam_ver1, previous);
  EXPECT_FALSE(Cam->AreCommandsLocked());
  EXPECT_TRUE(Cam->MultiExecute(sim.URL("/set.cgi?after=1"), zncmdNone));
  EXPECT_TRUE(Cam->ExecuteURL(sim.URL("/set.cgi?after=2")));
}

TEST_F(CameraCommands, BodyThatNeverEndsIsCutAtTheCap) {
  TCameraSim sim;
  Attach(sim);
  const std::string body = Cam->ExecuteStr(sim.URL("/endless.cgi"));
  EXPECT_EQ(body.size(), 8u * 1024u * 1024u);
  vcl::TMemoryStream stream;
  EXPECT_FALSE(Cam->GetFileHTTP(sim.URL("/endless.cgi"), "", "", &stream, "", false));
  EXPECT_LE(stream.GetSize(), 8 * 1024 * 1024);
  EXPECT_TRUE(Cam->ExecuteURL(sim.URL("/set.cgi?still=1")));
}

TEST_F(CameraCommands, ReadStopsAtMaxSizeAfterTheChunkThatReachedIt) {
  TCameraSim sim;
  Attach(sim);
  const std::string body = Cam->ExecuteStr(sim.URL("/bytes.cgi?size=20000"), nullptr, false, 100);
  EXPECT_GE(body.size(), 100u);
  EXPECT_LE(body.size(), 10240u);
  EXPECT_EQ(body.substr(0, 12), "012345678901");
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/bytes.cgi?size=20000&chunked=1")).size(), 20000u);
}

TEST_F(CameraCommands, NotFoundTextEndsTheReadAlsoAcrossReads) {
  TCameraSim sim;
  Attach(sim);
  for (int at : {100, 10235, 10240, 15000}) {
    const std::string body = Cam->ExecuteStr(sim.URL("/text404.cgi?at=" + std::to_string(at) + "&size=200000"));
    EXPECT_NE(body.find("404 Not Found"), std::string::npos) << at;
    EXPECT_LT(body.size(), 200000u) << at;
    EXPECT_GE(body.size(), static_cast<std::size_t>(at) + 13) << at;
  }
}

TEST_F(CameraCommands, BodyThatIsNotUtf8IsReadFromTheEightBitCodePage) {
  TCameraSim sim;
  Attach(sim);
  EXPECT_EQ(Cam->ExecuteStr(sim.URL("/latin1.cgi")), "caf\xc3\xa9");
  EXPECT_EQ(Cam->EncodeAndExecuteStr(sim.URL("/status.cgi?code=200&body=a b")), "a b");
}

// ---- The probe -----------------------------------------------------------------------------

TEST_F(CameraCommands, ProbeTellsPicturesFromPages) {
  TCameraSim sim;
  Attach(sim);
  EXPECT_TRUE(Cam->CheckConnectMJPEG(sim.URL("/mjpeg.cgi")));
  EXPECT_TRUE(Cam->CheckConnectMJPEG(sim.URL("/jpeg.bin")));
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/page404.cgi")));
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/status.cgi?code=200&body=hello")));
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/status.cgi?code=404&body=404%20File%20Not%20Found%20image/jpeg")));
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/status.cgi?code=200")));
}

TEST_F(CameraCommands, ProbeWithoutAnswerPausesASecondUnlessAborted) {
  TCameraSim sim;
  Attach(sim);
  auto start = Clock::now();
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/silent.cgi")));
  const int64_t plain = MsSince(start);
  EXPECT_GE(plain, 1000);
  // The caller's abort flag cuts the request and the pause short.
  std::atomic<bool> abort{false};
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    abort = true;
  });
  start = Clock::now();
  EXPECT_FALSE(Cam->CheckConnectMJPEG(sim.URL("/silent.cgi"), 8000, &abort));
  aborter.join();
  EXPECT_LT(MsSince(start), 700);
}

// ---- Downloads and the rest ----------------------------------------------------------------

TEST_F(CameraCommands, DownloadWritesTheFileAndAppendsToTheStream) {
  TCameraSim sim("digest");
  Attach(sim);
  const std::string file = (std::filesystem::temp_directory_path() / ("zn-download-" + std::to_string(getpid()))).string();
  vcl::TMemoryStream stream;
  stream.Write("head", 4);
  stream.SetPosition(0);
  ASSERT_TRUE(Cam->GetFileHTTP(sim.URL("/file.bin?size=10000"), "admin", "secret", &stream, file, true));
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(written.size(), 10000u);
  for (std::size_t i = 0; i < written.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(written[i]), (i * 7) % 256) << i;
  ASSERT_EQ(stream.GetSize(), 10004);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), "head");
  EXPECT_EQ(std::memcmp(stream.Memory() + 4, written.data(), written.size()), 0);
  // An error page is not written over the file.
  EXPECT_FALSE(Cam->GetFileHTTP(sim.URL("/status.cgi?code=404&body=gone"), "admin", "secret", nullptr, file, true));
  EXPECT_EQ(std::filesystem::file_size(file), 10000u);
  std::filesystem::remove(file);
  EXPECT_FALSE(Cam->DownloadFile(sim.URL("/file.bin?size=1"), file));
}

TEST_F(CameraCommands, FoscamCredentialsAreEncodedAsQueryValues) {
  Cam->Set(&TFakeCamera::TState::User, std::string("ad min"));
  Cam->Set(&TFakeCamera::TState::Password, std::string("a&b=c"));
  EXPECT_EQ(Cam->GetFoscamUserAndPasswordCGI(), "&usr=ad%20min&pwd=a%26b%3Dc");
  Cam->Set(&TFakeCamera::TState::User, std::string("admin"));
  Cam->Set(&TFakeCamera::TState::Password, std::string(""));
  EXPECT_EQ(Cam->GetFoscamUserAndPasswordCGI(), "&usr=admin&pwd=");
}

// ---- Abort and destruction -----------------------------------------------------------------

TEST_F(CameraCommands, AbortEndsACommandInFlightWithFailure) {
  TCameraSim sim;
  Attach(sim);
  Cam->SetCommandMode(znsmNoWait);
  std::vector<int> moved;
  Cam->OnMoved = [&](vcl::TObject*, int32_t Status) { moved.push_back(Status); };
  ASSERT_TRUE(Cam->MultiExecuteVideoProperty(sim.URL("/silent.cgi"), zncmdBrightness));
  const auto start = Clock::now();
  Cam->Abort();
  ASSERT_TRUE(PumpUntil([&] { return !moved.empty(); }));
  EXPECT_LT(MsSince(start), 400);
  EXPECT_EQ(moved, std::vector<int>{1});
  EXPECT_FALSE(Cam->AreCommandsLocked());
  // The camera's abort flag is cleared when the command completed: the next one goes through.
  EXPECT_TRUE(PumpUntil([&] { return Cam->GetThreadExecute() == nullptr; }));
  Cam->SetCommandMode(znsmWait);
  EXPECT_TRUE(Cam->MultiExecute(sim.URL("/set.cgi?next=1"), zncmdNone));
}

TEST_F(CameraCommands, DestroyingTheCameraStopsItsCommandThread) {
  TCameraSim sim;
  Attach(sim);
  const int before = camtest::ThreadCount();
  Cam->SetCommandMode(znsmNoWait);
  bool handlerRan = false;
  ASSERT_TRUE(Cam->MultiExecute(sim.URL("/silent.cgi"), zncmdNone, [&](vcl::TObject*) { handlerRan = true; }));
  const auto start = Clock::now();
  Cam.reset();
  EXPECT_LT(MsSince(start), 500);
  EXPECT_FALSE(handlerRan) << "no handler runs while the camera goes";
  EXPECT_TRUE(PumpUntil([&] { return camtest::ThreadCount() <= before; }));
}

}  // namespace
