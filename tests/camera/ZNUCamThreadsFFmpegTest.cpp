// The engine-backed and RTSP camera stream threads against a stand-in camera: the own RTSP
// session control against the scripted RTSP server (pacing, channels, Abort), and the FFmpeg
// engine path against GStreamer's RTSP server (pictures at the source's rate, the start notice,
// Abort) with the fall-back to the own code after an engine error.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

// The client's headers go before the peers' (which bring the system's socket macros).
#include "camera/ZNUCamThreads.h"
#include "camera/ZNUInet.h"
#include "engines/ZNUFFMpeg.h"
// (keep)
#include "camera/InetPeers.h"
#include "camera/PictureFolder.h"
#include "camera/EngineCamera.h"
#include "camera/PipelineFixtures.h"
#include "platform/vcl/System.h"
#include "support/Pump.h"

namespace {

using Clock = std::chrono::steady_clock;
using pipeline_test::TEngineCamera;
using pipeline_test::TMJPEGEngineCamera;
using inet_test::TStdinPeer;
using pipeline_test::TFakeView;
using pipeline_test::TPictureFolder;

int64_t MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

// Starts a stream thread that frees itself, and learns when it has ended (its OnTerminate, on
// the main thread).
struct TRunning {
  std::atomic<bool> Ended{false};
  Clock::time_point EndedAt;
  void Start(TZNCamThreadWithFFMPEG* Thread) {
    Thread->OnTerminate = [this](vcl::TObject*) {
      EndedAt = Clock::now();
      Ended.store(true);
    };
    StartThread(Thread);
  }
  bool WaitEnd(uint32_t Ms) { return PumpUntil([&] { return Ended.load(); }, Ms); }
};

// One request that the scripted server reported, with the time it was read.
struct TRequest {
  std::string Method, Uri, Agent, Transport;
  int64_t At;
  std::string Auth;  // the server's verdict on the credentials: none, ok or bad
};

std::string JsonField(const std::string& Line, const std::string& Name) {
  const std::string key = "\"" + Name + "\": ";
  const std::size_t at = Line.find(key);
  if (at == std::string::npos) return {};
  std::size_t p = at + key.size();
  if (Line.compare(p, 4, "null") == 0) return {};
  if (Line[p] != '"') return {};
  std::string out;
  for (++p; p < Line.size() && Line[p] != '"'; ++p) {
    if (Line[p] == '\\' && p + 1 < Line.size()) ++p;
    out += Line[p];
  }
  return out;
}

// Reads the server's reports until Until passes (checking every few milliseconds).
void ReadRequests(inet_test::TPythonPeer& Peer, std::vector<TRequest>& Out, Clock::time_point Epoch, int64_t UntilMs) {
  while (MsSince(Epoch) < UntilMs) {
    const std::string l = Peer.Process().ReadLine(20);
    if (l.rfind("REQ ", 0) != 0) continue;
    Out.push_back({JsonField(l, "method"), JsonField(l, "uri"), JsonField(l, "agent"), JsonField(l, "transport"),
                   MsSince(Epoch), JsonField(l, "auth")});
  }
}

int Count(const std::vector<TRequest>& R, const std::string& Method) {
  int n = 0;
  for (const TRequest& r : R) n += r.Method == Method;
  return n;
}

TEST(ZNUCamRTSPGetThread, OwnSessionIsPacedAndAbortEndsItWithinAWaitStep) {
  inet_test::TPythonPeer peer("rtsp_server.py");
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  auto* thread = new TZNCamRTSPGetThread(&cam, "own-rtsp", url, 0, "admin", "secret", nullptr, 25);
  EXPECT_EQ(thread->GetFFmpegObject(), nullptr);
  TRunning run;
  const Clock::time_point epoch = Clock::now();
  run.Start(thread);

  // Without client ports nothing is set up or played: OPTIONS and DESCRIBE repeat, one round a
  // pause apart.
  std::vector<TRequest> requests;
  ReadRequests(peer, requests, epoch, 2300);
  const int rounds = Count(requests, "OPTIONS");
  EXPECT_GE(rounds, 2);
  EXPECT_LE(rounds, 3);
  EXPECT_EQ(Count(requests, "DESCRIBE"), rounds);
  EXPECT_EQ(static_cast<int>(requests.size()), 2 * rounds);
  for (std::size_t i = 2; i < requests.size(); i += 2)
    EXPECT_GE(requests[i].At - requests[i - 2].At, TZNCamRTSPGetThread::RoundPause - 100);
  for (const TRequest& r : requests) EXPECT_EQ(r.Agent, "own-rtsp");

  const Clock::time_point abortAt = Clock::now();
  thread->Abort();
  ASSERT_TRUE(run.WaitEnd(3000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(run.EndedAt - abortAt).count(), 250);
  EXPECT_EQ(cam.ResetAborts.load(), 1);
}

TEST(ZNUCamRTSPGetThread, PlaysTheChosenVideoChannelAndTearsDown) {
  inet_test::TPythonPeer peer("rtsp_server.py");
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  auto* thread = new TZNCamRTSPGetThread(&cam, "own-rtsp", url, 0, "", "", nullptr, 25);
  thread->VideoClientPort = 5000;
  thread->AudioClientPort = 5002;
  TRunning run;
  const Clock::time_point epoch = Clock::now();
  run.Start(thread);
  std::vector<TRequest> requests;
  ReadRequests(peer, requests, epoch, 800);
  // The session plays and waits: nothing more is asked for.
  ASSERT_EQ(requests.size(), 7u);
  thread->Abort();
  ASSERT_TRUE(run.WaitEnd(3000));
  ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);

  std::vector<std::string> got;
  for (const TRequest& r : requests) got.push_back(r.Method + " " + r.Uri + " " + r.Transport);
  const std::string base = url;
  EXPECT_EQ(got, (std::vector<std::string>{
                     "OPTIONS " + base + " ",
                     "DESCRIBE " + base + " ",
                     "SETUP " + base + "/track1 RTP/AVP;unicast;client_port=5000-5001",
                     "SETUP " + base + "/track2 RTP/AVP;unicast;client_port=5002-5003",
                     "PLAY " + base + "/ ",
                     // Audio is not played: its PLAY is followed by its TEARDOWN at once.
                     "PLAY " + base + "/ ",
                     "TEARDOWN " + base + "/ ",
                     // The stop ends the played video channel.
                     "TEARDOWN " + base + "/ ",
                 }));
}

TEST(ZNUCamRTSPGetThread, AbortDuringAnUnansweredTeardownEndsTheThreadAtOnce) {
  // The receive window of each preset is far longer than the stop may take.
  struct TCase {
    TZNTimeOut TimeOut;
    int64_t WaitRecv;
  };
  for (const TCase& c : {TCase{zntMedium, 1500}, TCase{zntHuge, 4000}}) {
    SCOPED_TRACE(c.WaitRecv);
    inet_test::TPythonPeer peer("rtsp_server.py", {"--silent-teardown"});
    TEngineCamera cam;
    cam.FFMpeg.SetUseFFMpeg(false);
    cam.RTSPTimeOut = c.TimeOut;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    auto* thread = new TZNCamRTSPGetThread(&cam, "", url, 0, "", "", nullptr, 25);
    thread->VideoClientPort = 5000;
    TRunning run;
    const Clock::time_point epoch = Clock::now();
    run.Start(thread);
    // OPTIONS, DESCRIBE, SETUP, PLAY: the video channel plays.
    std::vector<TRequest> requests;
    while (MsSince(epoch) < 5000 && Count(requests, "PLAY") < 1) ReadRequests(peer, requests, epoch, MsSince(epoch) + 50);
    ASSERT_EQ(Count(requests, "PLAY"), 1);
    const Clock::time_point abortAt = Clock::now();
    thread->Abort();
    ASSERT_TRUE(run.WaitEnd(static_cast<uint32_t>(c.WaitRecv) + 3000));
    const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(run.EndedAt - abortAt).count();
    // Within a wait step of the stop (100 ms), with room for a loaded machine.
    EXPECT_LT(took, 400) << "the stop waited for the TEARDOWN's answer";
    RecordProperty("StopMs" + std::to_string(c.WaitRecv), std::to_string(took));
    // The camera was still told.
    ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
    EXPECT_EQ(Count(requests, "TEARDOWN"), 1);
  }
}

// ---- Credentials --------------------------------------------------------------------------------

// The methods and the server's verdicts on their credentials, in order.
std::vector<std::string> Verdicts(const std::vector<TRequest>& R) {
  std::vector<std::string> out;
  for (const TRequest& r : R) out.push_back(r.Method + " " + r.Auth);
  return out;
}

// The own session (no engine) of Cam to the scripted server, offering a client port for video so
// that the whole exchange runs.
TZNCamRTSPGetThread* OwnSession(TEngineCamera& Cam, inet_test::TPythonPeer& Peer, const std::string& User,
                                const std::string& Pass) {
  Cam.FFMpeg.SetUseFFMpeg(false);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(Peer.Port()) + "/live";
  auto* thread = new TZNCamRTSPGetThread(&Cam, "", url, 0, User, Pass, nullptr, 25);
  thread->VideoClientPort = 5000;
  return thread;
}

// Reads the server's reports until a PLAY came (at most 8 s), servicing the main thread.
void ReadUntilPlay(inet_test::TPythonPeer& Peer, std::vector<TRequest>& Out, Clock::time_point Epoch) {
  while (MsSince(Epoch) < 8000 && Count(Out, "PLAY") == 0) {
    ReadRequests(Peer, Out, Epoch, MsSince(Epoch) + 50);
    PumpFor(1);  // login prompts run on the main thread
  }
}

TEST(ZNUCamRTSPGetThread, OwnSessionAnswersBasicAndDigestChallengesWithTheCameraCredentials) {
  for (const char* kind : {"basic", "digest"}) {
    SCOPED_TRACE(kind);
    inet_test::TPythonPeer peer("rtsp_server.py", {"--auth", kind});
    TEngineCamera cam;
    TZNCamRTSPGetThread* thread = OwnSession(cam, peer, "admin", "secret");
    TRunning run;
    const Clock::time_point epoch = Clock::now();
    run.Start(thread);
    std::vector<TRequest> requests;
    ReadUntilPlay(peer, requests, epoch);
    thread->Abort();
    ASSERT_TRUE(run.WaitEnd(5000));
    ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
    // One challenge for the session; every later request carries the credentials at once.
    EXPECT_EQ(Verdicts(requests), (std::vector<std::string>{"OPTIONS none", "OPTIONS ok", "DESCRIBE ok", "SETUP ok",
                                                            "PLAY ok", "TEARDOWN ok"}));
    EXPECT_TRUE(cam.Errors().empty());
  }
}

TEST(ZNUCamRTSPGetThread, RefusedCredentialsGoToTheLoginPromptAndEndWith5007) {
  const int saved = glLoginAttemptCount;
  glLoginAttemptCount = 2;
  for (const bool rightAtLast : {false, true}) {
    SCOPED_TRACE(rightAtLast ? "the prompt gives the right password" : "every password is wrong");
    inet_test::TPythonPeer peer("rtsp_server.py", {"--auth", "digest"});
    TEngineCamera cam;
    cam.LoginPrompt = true;
    std::vector<std::string> realms;
    cam.OnLogin = [&](vcl::TObject*, const std::string& Realm, std::string& User, std::string& Pass, bool& Proceed) {
      realms.push_back(Realm);
      User = "admin";
      Pass = rightAtLast && realms.size() == 2 ? "secret" : "still-wrong";
      Proceed = true;
    };
    TZNCamRTSPGetThread* thread = OwnSession(cam, peer, "admin", "wrong");
    TRunning run;
    const Clock::time_point epoch = Clock::now();
    run.Start(thread);
    std::vector<TRequest> requests;
    if (rightAtLast) {
      ReadUntilPlay(peer, requests, epoch);
      EXPECT_EQ(Count(requests, "PLAY"), 1);
      EXPECT_TRUE(cam.Errors().empty());
      thread->Abort();
      ASSERT_TRUE(run.WaitEnd(5000));
    } else {
      ASSERT_TRUE(run.WaitEnd(8000)) << "a refused login ends the session";
      ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
      EXPECT_EQ(cam.ErrorCodes(), std::vector<int32_t>{5007});
      EXPECT_TRUE(cam.Errors()[0].Critical);
      EXPECT_EQ(cam.LoginFailed().size(), 1u);
      EXPECT_EQ(Count(requests, "DESCRIBE"), 0) << "a 401 is never taken for an answer";
      // The first request and its answer with the given credentials, then the same pair for the
      // credentials of each prompt.
      EXPECT_EQ(Count(requests, "OPTIONS"), 6);
    }
    EXPECT_EQ(realms, (std::vector<std::string>{"rtsp", "rtsp"}));
  }
  glLoginAttemptCount = saved;
}

TEST(ZNUCamRTSPGetThread, WithoutAPromptACameraThatRefusesEndsTheSessionAtOnce) {
  inet_test::TPythonPeer peer("rtsp_server.py", {"--unauthorized"});
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
  auto* thread = new TZNCamRTSPGetThread(&cam, "", url, 0, "admin", "wrong", nullptr, 25);
  TRunning run;
  const Clock::time_point epoch = Clock::now();
  run.Start(thread);
  ASSERT_TRUE(run.WaitEnd(5000));
  std::vector<TRequest> requests;
  ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
  EXPECT_EQ(Verdicts(requests), (std::vector<std::string>{"OPTIONS none", "OPTIONS bad"}));
  EXPECT_EQ(cam.ErrorCodes(), std::vector<int32_t>{5007});
}

TEST(ZNUCamRTSPGetThread, NoServerEndsTheThread) {
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  const inet_test::TClosedPort closed;
  const uint16_t port = closed.Port();
  auto* thread = new TZNCamRTSPGetThread(&cam, "", "rtsp://127.0.0.1:" + std::to_string(port) + "/x", 0, "", "",
                                         nullptr, 25);
  TRunning run;
  run.Start(thread);
  EXPECT_TRUE(run.WaitEnd(5000));
}

TEST(ZNUCamRTSPGetThread, AnAbortBeforeTheStartEndsAtOnce) {
  inet_test::TPythonPeer peer("rtsp_server.py");
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  auto* thread = new TZNCamRTSPGetThread(&cam, "", "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/x", 0, "",
                                         "", nullptr, 25);
  TRunning run;
  thread->Abort();
  run.Start(thread);
  EXPECT_TRUE(run.WaitEnd(2000));
  std::vector<TRequest> requests;
  ReadRequests(peer, requests, Clock::now(), 200);
  EXPECT_TRUE(requests.empty());
}

// ---- Pictures ----------------------------------------------------------------------------------

TEST(ZNUCamThreadWithFFMPEG, PicturesGoToTheCameraUntilStoppedOrAborted) {
  TEngineCamera cam;
  cam.FFMpeg.SetUseFFMpeg(false);
  auto* thread = new TZNCamRTSPGetThread(&cam, "", "rtsp://127.0.0.1/x", 0, "", "", nullptr, 25);
  TZNXBitmap bmp;
  EXPECT_TRUE(thread->ffMPEG_NewImage(&cam, &bmp, 0));
  EXPECT_EQ(cam.Frames.load(), 1);
  // Nothing takes frames: the play goes on without drawing.
  cam.OutputFrames = false;
  EXPECT_TRUE(thread->ffMPEG_NewImage(&cam, &bmp, 0));
  EXPECT_EQ(cam.Frames.load(), 1);
  // A failing consumer does not stop the play.
  cam.OutputFrames = true;
  cam.ThrowInDraw = true;
  EXPECT_TRUE(thread->ffMPEG_NewImage(&cam, &bmp, 0));
  EXPECT_EQ(cam.Frames.load(), 2);
  // After an engine error no picture is drawn.
  thread->ffMPEG_ChangeState(&cam, znffmsError);
  EXPECT_TRUE(thread->ffMPEG_NewImage(&cam, &bmp, 0));
  EXPECT_EQ(cam.Frames.load(), 2);
  // After Abort the engine is told to stop.
  thread->Abort();
  EXPECT_FALSE(thread->ffMPEG_NewImage(&cam, &bmp, 0));
  ZNXFreeThread(thread);
}

// ---- The engine path ---------------------------------------------------------------------------

TEST(ZNUCamRTSPGetThread, EnginePlaysTheRTSPSourceAtItsRate) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TStdinPeer server({"/usr/bin/python3", std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/gst_rtsp_server.py", "--fps",
                     "25", "--path", "/live1.sdp"});
  ASSERT_NE(server.Port(), 0) << "the GStreamer RTSP server did not start";
  TEngineCamera cam;
  cam.URLSettings.CameraHost = "127.0.0.1";
  cam.URLSettings.RTSPPort = server.Port();
  // A table template: its address is filled in for the camera.
  auto* thread = new TZNCamRTSPGetThread(&cam, "", "rtsp://IPADDRESS/live1.sdp", 0, "", "", nullptr, 25);
  ASSERT_NE(thread->GetFFmpegObject(), nullptr);
  TRunning run;
  run.Start(thread);
  ASSERT_TRUE(PumpUntil([&] { return cam.Frames.load() >= 5; }, 15000)) << "no pictures";
  EXPECT_TRUE(PumpUntil([&] { return cam.EngineStartNotices.load() == 1; }, 2000));
  EXPECT_TRUE(cam.StartNoticeOnMainThread.load());
  const int before = cam.Frames.load();
  PumpFor(1600);
  const int during = cam.Frames.load() - before;
  // 25 pictures a second, give or take the network and the scheduler.
  EXPECT_GE(during, 30);
  EXPECT_LE(during, 50);
  const Clock::time_point abortAt = Clock::now();
  thread->Abort();
  ASSERT_TRUE(run.WaitEnd(5000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(run.EndedAt - abortAt).count(), 1000);
  const int atEnd = cam.Frames.load();
  PumpFor(100);
  EXPECT_EQ(cam.Frames.load(), atEnd);
  EXPECT_TRUE(cam.Errors().empty());
}

TEST(ZNUCamRTSPGetThread, AnEngineSessionWithoutMediaGivesNoStartNoticeAndEndsWithAnError) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  // The scripted server accepts the whole session (its PLAY included) and sends no media at all.
  for (const bool abort : {true, false}) {
    SCOPED_TRACE(abort ? "aborted" : "left to its time-out");
    inet_test::TPythonPeer peer("rtsp_server.py");
    TEngineCamera cam;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    auto* thread = new TZNCamRTSPGetThread(&cam, "", url, 0, "", "", nullptr, 25);
    ASSERT_NE(thread->GetFFmpegObject(), nullptr);
    TRunning run;
    const Clock::time_point epoch = Clock::now();
    run.Start(thread);
    if (abort) {
      PumpFor(3000);
      thread->Abort();
      ASSERT_TRUE(run.WaitEnd(3000));
      PumpFor(100);
      EXPECT_EQ(cam.EngineStartNotices.load(), 0) << "the stream never started";
      continue;
    }
    // The stream information is given up after the engine's 20 s without progress.
    ASSERT_TRUE(run.WaitEnd(40000));
    const int64_t took = std::chrono::duration_cast<std::chrono::milliseconds>(run.EndedAt - epoch).count();
    EXPECT_LE(took, 30000);
    EXPECT_EQ(cam.EngineStartNotices.load(), 0) << "the stream never started";
    EXPECT_EQ(cam.Frames.load(), 0);
    // The stream information's error, or the picture time bound's when it trips first (both lie
    // at the engine's 20 s).
    std::vector<int32_t> codes = cam.ErrorCodes();
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 2002) != codes.end() ||
                std::find(codes.begin(), codes.end(), 2051) != codes.end())
        << "took " << took << " ms, codes " << ::testing::PrintToString(codes);
  }
}

TEST(ZNUCamRTSPGetThread, AnEngineErrorOnAMotionJPEGCameraFallsBackToTheOwnSession) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  for (TZNVideoFormat format : {znvfMJPEG, znvfH264}) {
    SCOPED_TRACE(format == znvfMJPEG ? "MJPEG" : "H.264");
    inet_test::TPythonPeer peer("rtsp_server.py", {"--unauthorized"});
    TEngineCamera cam;
    cam.VideoFormat = format;
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(peer.Port()) + "/live";
    auto* thread = new TZNCamRTSPGetThread(&cam, "own-rtsp", url, 0, "", "", nullptr, 25);
    ASSERT_NE(thread->GetFFmpegObject(), nullptr);
    TRunning run;
    const Clock::time_point epoch = Clock::now();
    run.Start(thread);
    std::vector<TRequest> requests;
    // The engine is refused; then, for Motion-JPEG only, the own session asks.
    while (MsSince(epoch) < 10000 && !run.Ended.load() && Count(requests, "DESCRIBE") < 1 + 1) {
      ReadRequests(peer, requests, epoch, MsSince(epoch) + 100);
      PumpFor(1);
    }
    int own = 0;
    if (format == znvfMJPEG) {
      // The own session answers the challenge once, is refused again and ends: no prompt is set.
      EXPECT_TRUE(run.WaitEnd(10000));
      ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
      for (const TRequest& r : requests) own += r.Agent == "own-rtsp";
      EXPECT_EQ(own, 1) << "without credentials there is nothing to answer the challenge with";
      EXPECT_EQ(cam.CountErrors(5007), 1u);
    } else {
      EXPECT_TRUE(run.WaitEnd(10000));
      ReadRequests(peer, requests, epoch, MsSince(epoch) + 300);
      own = 0;
      for (const TRequest& r : requests) own += r.Agent == "own-rtsp";
      EXPECT_EQ(own, 0);
    }
    EXPECT_FALSE(cam.Errors().empty());
  }
}


// ---- The HTTP stream thread's engine road -----------------------------------------------------

TEST(ZNUCamHTTPGetThreadEngine, AMotionJPEGCameraFallsBackToTheOwnReaderAfterAnEngineError) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TPictureFolder pictures(8);
  for (bool engineFails : {false, true}) {
    SCOPED_TRACE(engineFails ? "engine fails" : "engine plays");
    inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
    TMJPEGEngineCamera cam;
    TFakeView& view = cam.View;
    // An audio decoder for the pictures: the engine opens the stream and then fails.
    if (engineFails) cam.FFMpeg.SetDecodeVideoCodecName("aac");
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=25";
    auto* thread = new TZNCamHTTPGetThread(&cam, "", url, 0, "", "", nullptr, 25, false);
    ASSERT_NE(thread->GetFFmpegObject(), nullptr);
    pipeline_test::TThreadHolder<TZNCamHTTPGetThread> holder(thread);
    StartThread(thread);
    ASSERT_TRUE(PumpUntil([&] { return view.Count() >= 5; }, 10000));
    if (engineFails) {
      // The pictures came through the own reader: the engine handed over none.
      EXPECT_EQ(cam.Frames.load(), 0);
      EXPECT_FALSE(cam.Errors().empty());
    } else {
      EXPECT_GE(cam.Frames.load(), 5);
    }
    holder->Abort();
    EXPECT_TRUE(holder.WaitEnd(5000));
  }
}

// Both roads give the view the same pictures of a Motion-JPEG camera: each one is the library's
// own decoding of a picture the camera sent.
TEST(ZNUCamHTTPGetThreadEngine, BothRoadsDecodeMotionJpegAlike) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  inet_test::TTempFolder folder;
  const int count = 8;
  const std::string make = inet_test::FindProgram("ffmpeg") +
                           " -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v " + std::to_string(count) +
                           " -c:v mjpeg -start_number 0 " + folder.Path() + "/%03d.jpg";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::vector<std::vector<uint32_t>> sent;
  for (int i = 0; i < count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "/%03d.jpg", i);
    vcl::TFileStream file(folder.Path() + name, vcl::fmOpenRead);
    TZNImageWrapper decoder;
    ASSERT_TRUE(decoder.LoadFromStream(&file, 0, nullptr)) << name;
    sent.push_back(decoder.GetBitmap()->Data);
  }
  for (bool engine : {true, false}) {
    SCOPED_TRACE(engine ? "engine" : "own reader");
    inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", folder.Path()});
    TMJPEGEngineCamera cam;
    cam.FFMpeg.SetUseFFMpeg(engine);
    std::mutex lock;
    std::vector<std::vector<uint32_t>> shown;
    cam.View.OnFrame = [&](TZNXBitmap* Frame) {
      std::lock_guard<std::mutex> guard(lock);
      shown.push_back(Frame->Data);
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=25";
    auto* thread = new TZNCamHTTPGetThread(&cam, "", url, 0, "", "", nullptr, 25, false);
    pipeline_test::TThreadHolder<TZNCamHTTPGetThread> holder(thread);
    StartThread(thread);
    ASSERT_TRUE(PumpUntil([&] { return cam.View.Count() >= 10; }, 10000));
    holder->Abort();
    EXPECT_TRUE(holder.WaitEnd(5000));
    EXPECT_EQ(cam.Frames.load() > 0, engine) << "the pictures came through the road asked for";
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_TRUE(std::find(sent.begin(), sent.end(), shown[i]) != sent.end()) << "picture " << i;
  }
}

TEST(ZNUCamHTTPGetThreadEngine, BehindAProxyThatWantsCredentialsTheOwnReaderAnswersItAfterTheEngine) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TPictureFolder pictures(8);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  inet_test::TTinyproxy proxy("proxyuser", "proxy-pass");
  const int savedAttempts = glLoginAttemptCount;
  glLoginAttemptCount = 1;
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "right proxy credentials" : "wrong proxy credentials");
    TMJPEGEngineCamera cam;
    TFakeView& view = cam.View;
    cam.UseProxy(proxy.Port(), "proxyuser", right ? "proxy-pass" : "wrong-pass");
    std::vector<std::string> realms;
    cam.LoginPrompt = true;
    cam.OnLogin = [&](vcl::TObject*, const std::string& Realm, std::string&, std::string& Pass, bool& Proceed) {
      realms.push_back(Realm);
      Pass = "still-wrong";
      Proceed = true;
    };
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=25&end=hold";
    auto* thread = new TZNCamHTTPGetThread(&cam, "", url, 0, "", "", nullptr, 25, false);
    ASSERT_NE(thread->GetFFmpegObject(), nullptr);
    pipeline_test::TThreadHolder<TZNCamHTTPGetThread> holder(thread);
    StartThread(thread);
    std::vector<int32_t> codes;
    if (right) {
      ASSERT_TRUE(PumpUntil([&] { return view.Count() >= 5; }, 15000));
      // The engine was refused by the proxy and handed over no picture.
      EXPECT_EQ(cam.Frames.load(), 0);
      holder->Abort();
      EXPECT_TRUE(holder.WaitEnd(5000));
      EXPECT_TRUE(realms.empty());
      for (const auto& e : cam.Errors()) codes.push_back(e.Code);
      EXPECT_EQ(codes, std::vector<int32_t>{2001});
    } else {
      ASSERT_TRUE(holder.WaitEnd(15000));
      EXPECT_EQ(realms, std::vector<std::string>{"Tinyproxy"});
      for (const auto& e : cam.Errors()) codes.push_back(e.Code);
      EXPECT_EQ(codes, (std::vector<int32_t>{2001, 5008}));
      EXPECT_EQ(cam.LoginFailed().size(), 1u);
      EXPECT_EQ(view.Count(), 0u);
      for (const auto& e : cam.Errors()) EXPECT_EQ(e.Text.find("wrong-pass"), std::string::npos) << e.Text;
    }
  }
  glLoginAttemptCount = savedAttempts;
}

}  // namespace
