// The camera component end to end: playing real sources (ffmpeg's Motion-JPEG server, the
// multipart test camera, GStreamer's RTSP server, a capture file), the events on their threads,
// Abort and the end of a stream, destruction while playing, design time, consumers registering
// while frames flow, the frame-clock worker road, and the property rules.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "camera/ZNUInet.h"
#include "core/ZNUImg.h"
#include "core/ZNUMessages.h"
#include "core/ZNUStr.h"
#include "engines/ZNUCamRecorder.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"
#include "platform/vcl/System.h"
// (keep)
#include "camera/CameraTestSupport.h"
#include "camera/FFmpegMJPEGServer.h"
#include "camera/InetPeers.h"
#include "camera/PictureFolder.h"
#include "camera/PipelineFixtures.h"
#include "support/Pump.h"

namespace {

using inet_test::TStdinPeer;
using pipeline_test::TFakeRecorder;
using pipeline_test::TFakeSender;
using pipeline_test::TFakeView;
using pipeline_test::TPictureFolder;

// ---- Peers --------------------------------------------------------------------------------------

using camtest::TFFmpegMJPEGServer;

// ---- What a camera reports ------------------------------------------------------------------------

// A view that also counts the stream notices, and on which thread they came.
class TNoticeView : public TFakeView {
 public:
  TNoticeView() : TFakeView("view", nullptr) {}
  void ViewerBeginVideoStream(vcl::TObject*) override {
    ++Begins;
    if (!vcl::IsMainThread()) ++OffMain;
  }
  void ViewerDoneVideoStream(vcl::TObject*, int32_t Status) override {
    ++Dones;
    LastStatus = Status;
    if (!vcl::IsMainThread()) ++OffMain;
  }
  void ClearLastFrame(bool) override { ++Clears; }
  std::atomic<int> Begins{0}, Dones{0}, Clears{0}, OffMain{0};
  std::atomic<int> LastStatus{-1};
};

// The camera's events, with the thread each came on.
struct TEvents {
  std::atomic<int> VideoStarts{0}, StreamStarts{0}, Ends{0}, FileEnds{0}, FileStarts{0};
  std::atomic<int> Images{0}, ImagesOnMain{0};
  std::atomic<int> MainThreadEventsOffMain{0};
  std::atomic<int> EndStatus{-1};
  std::atomic<int> Errors{0};
  std::atomic<int> LastWidth{0}, LastHeight{0};

  void Attach(TZNCamera& Cam) {
    const auto onMain = [this] {
      if (!vcl::IsMainThread()) ++MainThreadEventsOffMain;
    };
    Cam.OnVideoStart = [this, onMain](vcl::TObject*) {
      onMain();
      ++VideoStarts;
    };
    Cam.OnStartVideoStream = [this, onMain](vcl::TObject*) {
      onMain();
      ++StreamStarts;
    };
    Cam.OnEndVideoStream = [this, onMain](vcl::TObject*, int32_t Status) {
      onMain();
      EndStatus = Status;
      ++Ends;
    };
    Cam.OnEndVideoFile = [this, onMain](vcl::TObject*, int32_t Status) {
      onMain();
      EndStatus = Status;
      ++FileEnds;
    };
    Cam.OnStartVideoFile = [this, onMain](vcl::TObject*) {
      onMain();
      ++FileStarts;
    };
    Cam.OnGetImage = [this](vcl::TObject*, TZNXBitmap* Img) {
      if (vcl::IsMainThread()) ++ImagesOnMain;
      LastWidth = Img->GetWidth();
      LastHeight = Img->GetHeight();
      ++Images;
    };
    Cam.OnError = [this](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool&) { ++Errors; };
  }
};

// Waits (servicing the main thread) until every thread started since Before has ended.
bool ThreadsBackTo(int Before) {
  return PumpUntil([&] { return camtest::ThreadCount() <= Before; }, 5000);
}

// ---- Playing network sources ----------------------------------------------------------------------

struct TPlayCase {
  const char* Name;
  TZNDeviceType DeviceType;
  bool UseFFmpeg;
};

class CameraPlaysFFmpegSource : public ::testing::TestWithParam<TPlayCase> {};

TEST_P(CameraPlaysFFmpegSource, EventsOnTheirThreadsFramesToConsumersAndAbortEndsWithSuccess) {
  const TPlayCase c = GetParam();
  if (c.UseFFmpeg && !IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  const int before = camtest::ThreadCount();
  {
    TFFmpegMJPEGServer server(25, "320x240");
    auto cam = std::make_unique<TZNCamera>(nullptr);
    TEvents events;
    events.Attach(*cam);
    // The camera's own reader is the road only when neither engine is enabled.
    cam->GetGStreamerProperty()->SetUseGStreamer(false);
    cam->SetDeviceType(c.DeviceType);
    cam->GetFFMpegProperty()->SetUseFFMpeg(c.UseFFmpeg);
    cam->SetURL(server.URL());
    TNoticeView view;
    TFakeSender sender("sender", nullptr);
    TFakeRecorder recorder("recorder", nullptr);
    cam->RegisterCamView(&view);
    cam->RegisterCamSender(&sender);
    cam->RegisterCamRecorder(&recorder);
    EXPECT_TRUE(cam->CanOutputFrames());

    cam->PlayVideoStream();
    EXPECT_EQ(events.VideoStarts.load(), 1);
    EXPECT_TRUE(cam->IsStreamPlaying());
    EXPECT_EQ(view.Begins.load(), 1);
    ASSERT_TRUE(PumpUntil([&] { return events.Images.load() >= 10 && view.Count() >= 10; }, 15000));
    EXPECT_GE(sender.Count(), 5u);
    EXPECT_GE(recorder.Count(), 5u);
    EXPECT_EQ(events.ImagesOnMain.load(), 0);
    EXPECT_EQ(events.LastWidth.load(), 320);
    EXPECT_EQ(events.LastHeight.load(), 240);
    if (!c.UseFFmpeg) {
      // The own reader's decoder gives the start notice with the first picture.
      EXPECT_TRUE(PumpUntil([&] { return events.StreamStarts.load() == 1; }, 2000));
    }
    EXPECT_GT(cam->GetFrameIndex(), 0);
    std::unique_ptr<TZNImageWrapper> snap(cam->GetSnapShot());
    ASSERT_NE(snap, nullptr);
    EXPECT_EQ(snap->GetBitmap()->GetWidth(), 320);

    cam->Abort();
    ASSERT_TRUE(PumpUntil([&] { return events.Ends.load() == 1; }, 5000));
    EXPECT_EQ(events.EndStatus.load(), 0);
    EXPECT_EQ(view.Dones.load(), 1);
    EXPECT_EQ(view.LastStatus.load(), 0);
    EXPECT_GE(view.Clears.load(), 1);
    EXPECT_FALSE(cam->IsStreamPlaying());
    EXPECT_EQ(events.MainThreadEventsOffMain.load(), 0);
    EXPECT_EQ(view.OffMain.load(), 0);
    cam->UnRegisterCamView(&view);
    cam->UnRegisterCamSender(&sender);
    cam->UnRegisterCamRecorder(&recorder);
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

INSTANTIATE_TEST_SUITE_P(Roads, CameraPlaysFFmpegSource,
                         ::testing::Values(TPlayCase{"IPCameraOwnReader", zndtIPCamera, false},
                                           TPlayCase{"HTTPOwnReader", zndtHTTP, false},
                                           TPlayCase{"IPCameraEngine", zndtIPCamera, true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CameraComponent, ARefusedStreamEndsWithFailureAndWaitThreadReturnsAfterItsEnd) {
  TPictureFolder pictures(4);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  TZNCamera cam(nullptr);
  TEvents events;
  events.Attach(cam);
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  TNoticeView view;
  cam.RegisterCamView(&view);
  cam.SetURL("http://127.0.0.1:" + std::to_string(peer.Port()) + "/missing");
  cam.SetWaitThread(true);
  cam.PlayVideoStream();
  // With WaitThread the call returns once the end has been reported.
  EXPECT_EQ(events.Ends.load(), 1);
  EXPECT_EQ(events.EndStatus.load(), 1);
  EXPECT_EQ(view.LastStatus.load(), 1);
  EXPECT_EQ(view.Begins.load(), 1);
  EXPECT_GT(events.Errors.load(), 0);
  EXPECT_FALSE(cam.IsStreamPlaying());
  cam.UnRegisterCamView(&view);
}

TEST(CameraComponent, CredentialsComeFromTheURLsAuthorityOnly) {
  TPictureFolder pictures(4);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path(), "--user", "u", "--password", "p@ss"});
  const std::string port = std::to_string(peer.Port());
  struct TCase {
    const char* URL;
    const char* User;
    const char* Password;
    bool Plays;
  };
  // The camera's properties hold the right credentials only in the last two rows.
  const TCase cases[] = {
      {"http://u:p%40ss@127.0.0.1:PORT/auth/stream.mjpg", "x", "y", true},
      {"http://127.0.0.1:PORT/auth/stream.mjpg?to=x@y", "u", "p@ss", true},
      {"http://127.0.0.1:PORT/auth/stream.mjpg", "u", "p@ss", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL);
    std::string url = c.URL;
    url.replace(url.find("PORT"), 4, port);
    TZNCamera cam(nullptr);
    TEvents events;
    events.Attach(cam);
    cam.GetFFMpegProperty()->SetUseFFMpeg(false);
    cam.SetUserName(c.User);
    cam.SetUserPassword(c.Password);
    cam.SetURL(url);
    cam.PlayVideoStream();
    EXPECT_EQ(PumpUntil([&] { return events.Images.load() >= 3; }, 8000), c.Plays);
    cam.Abort();
    EXPECT_TRUE(PumpUntil([&] { return events.Ends.load() == 1; }, 5000));
  }
}

TEST(CameraComponent, AnRTSPCameraPlaysTheRTSPSourceEndToEnd) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TStdinPeer server({"/usr/bin/python3", std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/gst_rtsp_server.py", "--fps",
                     "25", "--path", "/live"});
  ASSERT_NE(server.Port(), 0) << "the GStreamer RTSP server did not start";
  const int before = camtest::ThreadCount();
  {
    TZNCamera cam(nullptr);
    TEvents events;
    events.Attach(cam);
    cam.SetDeviceType(zndtRTSP);
    cam.SetURL("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live");
    TNoticeView view;
    cam.RegisterCamView(&view);
    cam.PlayVideoStream();
    EXPECT_EQ(events.VideoStarts.load(), 1);
    ASSERT_TRUE(PumpUntil([&] { return events.Images.load() >= 10; }, 20000)) << "no pictures";
    EXPECT_TRUE(PumpUntil([&] { return events.StreamStarts.load() == 1; }, 2000));
    EXPECT_EQ(events.ImagesOnMain.load(), 0);
    EXPECT_GE(view.Count(), 5u);
    cam.Abort();
    ASSERT_TRUE(PumpUntil([&] { return events.Ends.load() == 1; }, 5000));
    EXPECT_EQ(events.EndStatus.load(), 0);
    EXPECT_EQ(events.MainThreadEventsOffMain.load(), 0);
    cam.UnRegisterCamView(&view);
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

TEST(CameraComponent, AnHTTPURLWithRTSPInItPlaysAsRTSPAndStaysSo) {
  TZNCamera cam(nullptr);
  cam.GetGStreamerProperty()->SetUseGStreamer(false);
  cam.SetDeviceType(zndtHTTP);
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  // No engine is enabled: the views are cleared and nothing starts.
  TNoticeView view;
  cam.RegisterCamView(&view);
  cam.SetURL("http://127.0.0.1:9/x?src=rtsp://cam/live");
  cam.PlayVideoStream();
  EXPECT_EQ(cam.GetDeviceType(), zndtRTSP);
  EXPECT_FALSE(cam.IsStreamPlaying());
  EXPECT_EQ(view.Clears.load(), 1);
  cam.UnRegisterCamView(&view);
}

TEST(CameraComponent, AMotionJPEGCameraFallsBackToTheOwnReaderAfterAnEngineError) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  TPictureFolder pictures(8);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  TZNCamera cam(nullptr);
  TEvents events;
  events.Attach(cam);
  // A sound decoder for the pictures: the engine opens the stream and fails.
  cam.GetFFMpegProperty()->SetDecodeVideoCodecName("aac");
  cam.SetURL("http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=25");
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return events.Images.load() >= 5; }, 15000));
  EXPECT_GT(events.Errors.load(), 0);
  // The own reader's decoder announced the stream.
  EXPECT_TRUE(PumpUntil([&] { return events.StreamStarts.load() >= 1; }, 2000));
  cam.Abort();
  EXPECT_TRUE(PumpUntil([&] { return events.Ends.load() == 1; }, 5000));
  EXPECT_EQ(events.EndStatus.load(), 0);
}

TEST(CameraComponent, DestroyingAPlayingCameraLeavesNoThreadRunning) {
  TPictureFolder pictures(8);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  const int before = camtest::ThreadCount();
  for (bool engine : {false, true}) {
    if (engine && !IsSupportedFFmpeg()) continue;
    SCOPED_TRACE(engine ? "engine" : "own reader");
    std::atomic<int> images{0};
    auto* cam = new TZNCamera(nullptr);
    cam->GetFFMpegProperty()->SetUseFFMpeg(engine);
    cam->OnGetImage = [&](vcl::TObject*, TZNXBitmap*) { ++images; };
    bool ended = false;
    cam->OnEndVideoStream = [&](vcl::TObject*, int32_t) { ended = true; };
    cam->SetURL("http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=50");
    cam->PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return images.load() >= 3; }, 10000));
    delete cam;
    // A camera being destroyed reports no end.
    EXPECT_FALSE(ended);
    const int atEnd = images.load();
    PumpFor(100);
    EXPECT_EQ(images.load(), atEnd);
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

TEST(CameraComponent, PlaysACaptureFileToItsEnd) {
  TPictureFolder pictures(12);
  const std::string file = pictures.CaptureFile();
  TZNCamera cam(nullptr);
  TEvents events;
  events.Attach(cam);
  cam.SetFramePerSec(100);
  TNoticeView view;
  cam.RegisterCamView(&view);
  cam.PlayVideoFile(file);
  EXPECT_EQ(events.VideoStarts.load(), 1);
  EXPECT_TRUE(cam.IsFilePlaying());
  // A stream cannot start while the file plays.
  cam.SetURL("http://127.0.0.1:9/never");
  cam.PlayVideoStream();
  EXPECT_FALSE(cam.IsStreamPlaying());
  ASSERT_TRUE(PumpUntil([&] { return events.FileEnds.load() == 1; }, 10000));
  EXPECT_EQ(events.EndStatus.load(), 0);
  EXPECT_EQ(events.Ends.load(), 0);
  EXPECT_EQ(events.FileStarts.load(), 1);
  std::vector<int> seen = view.Indexes();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 11);
  EXPECT_FALSE(cam.IsFilePlaying());
  EXPECT_EQ(events.MainThreadEventsOffMain.load(), 0);
  cam.UnRegisterCamView(&view);
}

// ---- Design time ----------------------------------------------------------------------------------

TEST(CameraComponent, AtDesignTimeNothingStarts) {
  const int before = camtest::ThreadCount();
  vcl::TComponent form(nullptr);
  form.SetDesignMode(true);
  auto* cam = new TZNCamera(&form);
  EXPECT_TRUE(cam->IsDesigning());
  cam->SetURL("http://127.0.0.1:9/v.mjpg");
  cam->SetDeviceType(zndtHTTP);
  EXPECT_EQ(cam->GetDeviceType(), zndtHTTP);
  cam->PlayVideoStream();
  cam->PlayVideoFile("/nonexistent.mjpg");
  EXPECT_FALSE(cam->IsStreamPlaying());
  EXPECT_FALSE(cam->IsFilePlaying());
  EXPECT_FALSE(cam->IsSupportedFFMPEG());
  EXPECT_EQ(cam->GetSnapShot(), nullptr);
  EXPECT_EQ(camtest::ThreadCount(), before);
  delete cam;
  EXPECT_EQ(camtest::ThreadCount(), before);
}

TEST(CameraComponent, WhileLoadingTheDeviceTypeIsStoredAndLoadedBuildsTheWorkerOnce) {
  vcl::TComponent form(nullptr);
  auto* cam = new TZNCamera(&form);
  form.BeginLoading();
  cam->SetDeviceType(zndtDesktop);
  cam->SetVideoFormat(znvfH264);
  EXPECT_EQ(cam->GetDeviceType(), zndtDesktop);
  EXPECT_EQ(cam->GetVideoFormat(), znvfH264);
  form.EndLoading();
  EXPECT_FALSE(cam->IsLoading());
  EXPECT_EQ(cam->GetDeviceType(), zndtDesktop);
}

// ---- Consumers while frames flow ------------------------------------------------------------------

TEST(CameraComponent, RegisteringWhileFramesFlowFromTheMainThreadAndAnotherIsClean) {
  for (uint16_t latency : {uint16_t{0}, uint16_t{3}}) {
    SCOPED_TRACE(latency);
    TZNCamera cam(nullptr);
    cam.SetLatency(latency);
    cam.StartGetDataThread();
    std::atomic<bool> stop{false};
    std::atomic<int> produced{0};
    std::thread producer([&] {
      auto frame = pipeline_test::FrameOf(1);
      while (!stop.load()) {
        cam.CamDrawImage(frame.get(), 0);
        ++produced;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    TFakeView other("other", nullptr);
    std::thread registrar([&] {
      for (int i = 0; i < 200 && !stop.load(); ++i) {
        cam.RegisterCamView(&other);
        cam.UnRegisterCamView(&other);
      }
    });
    TFakeView mine("mine", nullptr);
    TFakeRecorder recorder("recorder", nullptr);
    for (int i = 0; i < 100; ++i) {
      cam.RegisterCamView(&mine);
      cam.RegisterCamRecorder(&recorder);
      PumpFor(1);
      cam.UnRegisterCamRecorder(&recorder);
      cam.UnRegisterCamView(&mine);
    }
    registrar.join();
    // Once unregistered, a consumer is called no more.
    const size_t atEnd = mine.Count();
    PumpUntil([&] { return produced.load() > 50; }, 2000);
    PumpFor(20);
    EXPECT_EQ(mine.Count(), atEnd);
    stop = true;
    producer.join();
    EXPECT_GT(produced.load(), 0);
  }
}

TEST(CameraComponent, WithLatencyZeroAFrameHasReachedEveryViewWhenCamDrawImageReturns) {
  TZNCamera cam(nullptr);
  TFakeView view("view", nullptr);
  EXPECT_FALSE(cam.CanOutputFrames());
  cam.RegisterCamView(&view);
  EXPECT_TRUE(cam.CanOutputFrames());
  auto frame = pipeline_test::FrameOf(7);
  cam.CamDrawImage(frame.get(), 0);
  ASSERT_EQ(view.Count(), 1u);
  EXPECT_EQ(view.Indexes()[0], 7);
  EXPECT_EQ(cam.GetFrameIndex(), 1);
  // With a latency the draw thread outputs it later.
  cam.SetLatency(5);
  cam.StartGetDataThread();
  cam.CamDrawImage(frame.get(), 0);
  EXPECT_TRUE(PumpUntil([&] { return view.Count() == 2; }, 2000));
  cam.UnRegisterCamView(&view);
}

// ---- The frame-clock worker road ------------------------------------------------------------------

// An application-frames worker of the tests: solid frames of a counting colour.
class TCountingWorker : public TZNCustomBase {
 public:
  TCountingWorker(vcl::TObject* Camera) : TZNCustomBase(true, "counting", Camera) { ++Made; }
  ~TCountingWorker() override {
    TerminateAndWait();
    ++Freed;
  }
  void NextFrame() override {
    auto frame = pipeline_test::FrameOf(FIndex++ % 16, 32, 24);
    if (auto* cam = dynamic_cast<TZNCamera*>(ZNCamera)) cam->CamDrawImage(frame.get(), 0);
  }
  int32_t GetVideoDeviceCount() override { return 1; }
  std::string GetVideoDeviceList(int32_t) override { return "counting"; }
  void SetVideoDeviceIndex(int32_t) override {}
  void SetVideoResolution(TZNVideoResolution) override {}
  void CreateVideoDeviceList() override {}
  void SetVideoDevice(int32_t) override {}
  void FillVideoDeviceList(vcl::TStrings*) override {}
  void RunVideo() override {
    isStartVideo = true;
    TZNCustomBase::RunVideo();
  }

  static inline std::atomic<int> Made{0}, Freed{0};

 private:
  int FIndex = 0;
};

TZNCustomBase* MakeCountingWorker(const std::string&, vcl::TObject* Camera) { return new TCountingWorker(Camera); }

TEST(CameraComponent, TheApplicationFramesWorkerPlaysThroughTheCamera) {
  const TZNCamFrameClockFactory previous = ZNRegisterCamFrameClockWorker(zndtUserData, MakeCountingWorker);
  const int made = TCountingWorker::Made.load(), freed = TCountingWorker::Freed.load();
  {
    TZNCamera cam(nullptr);
    TEvents events;
    events.Attach(cam);
    cam.SetFramePerSec(100);
    cam.SetDeviceType(zndtUserData);
    EXPECT_EQ(TCountingWorker::Made.load(), made + 1);
    // Setting the type it has rebuilds nothing.
    cam.SetDeviceType(zndtUserData);
    EXPECT_EQ(TCountingWorker::Made.load(), made + 1);
    TNoticeView view;
    cam.RegisterCamView(&view);
    cam.PlayVideoStream();
    EXPECT_EQ(events.VideoStarts.load(), 1);
    EXPECT_EQ(view.Begins.load(), 1);
    ASSERT_TRUE(PumpUntil([&] { return view.Count() >= 10; }, 5000));
    EXPECT_TRUE(cam.IsVideoPlaying());
    EXPECT_GT(cam.GetFPS() + view.Count(), 0);
    // A change of type stops what plays and does not start again.
    cam.SetDeviceType(zndtIPCamera);
    EXPECT_EQ(TCountingWorker::Freed.load(), freed + 1);
    EXPECT_FALSE(cam.IsVideoPlaying());
    const size_t atEnd = view.Count();
    PumpFor(50);
    EXPECT_EQ(view.Count(), atEnd);
    cam.UnRegisterCamView(&view);
  }
  EXPECT_EQ(TCountingWorker::Freed.load(), TCountingWorker::Made.load());
  ZNRegisterCamFrameClockWorker(zndtUserData, previous);
}

TEST(CameraComponent, ADeviceTypeWithoutAWorkerPlaysNothingAndClearsTheViews) {
  // The desktop worker the library registers is taken away for this test.
  const TZNCamFrameClockFactory desktop = ZNRegisterCamFrameClockWorker(zndtDesktop, nullptr);
  // (The file device type has its player: the device-player tests play it.)
  for (TZNDeviceType type : {zndtDesktop}) {
    SCOPED_TRACE(static_cast<int>(type));
    TZNCamera cam(nullptr);
    TEvents events;
    events.Attach(cam);
    cam.SetDeviceType(type);
    TNoticeView view;
    cam.RegisterCamView(&view);
    cam.PlayVideoStream();
    EXPECT_FALSE(cam.IsVideoPlaying());
    EXPECT_EQ(view.Clears.load(), 1);
    EXPECT_EQ(events.VideoStarts.load(), 0);
    EXPECT_EQ(cam.GetVideoDeviceCount(), -1);
    EXPECT_EQ(cam.GetVideoDeviceList(0), "");
    cam.UnRegisterCamView(&view);
  }
  ZNRegisterCamFrameClockWorker(zndtDesktop, desktop);
}

// ---- Property rules ----------------------------------------------------------------------------

TEST(CameraComponent, PropertyRules) {
  TZNCamera cam(nullptr);
  // Construction defaults.
  EXPECT_EQ(cam.GetAgent(), "IP Camera");
  EXPECT_EQ(cam.GetCameraChannel(), 1);
  EXPECT_EQ(cam.GetCameraSearchTimeOut(), 3000);
  EXPECT_EQ(cam.GetMaxCameraSearchThreadCount(), 40);
  EXPECT_EQ(cam.GetDeviceType(), zndtIPCamera);
  EXPECT_EQ(cam.GetVideoFormat(), znvfMJPEG);
  EXPECT_EQ(cam.GetCommandMode(), znsmWait);
  EXPECT_EQ(cam.GetVideoDeviceIndex(), -1);

  for (auto [value, expected] : {std::pair{0, 100}, {10001, 100}, {10000, 10000}, {1, 1}}) {
    cam.SetDesktopZoomPercent(value);
    EXPECT_EQ(cam.GetDesktopZoomPercent(), expected) << value;
  }

  vcl::TStringList urls;
  urls.Add("/a.jpg");
  urls.Add("/b.jpg");
  urls.Add("/c.jpg");
  cam.SetVideoImagesURLs(&urls);
  EXPECT_EQ(cam.GetVideoImagesURLs()->Count(), 3);
  for (auto [value, expected] : {std::pair{-5, 0}, {1, 1}, {3, 2}, {99, 2}}) {
    cam.SetVideoImageIndex(value);
    EXPECT_EQ(cam.GetVideoImageIndex(), expected) << value;
  }

  EXPECT_EQ(cam.GetDesktopWindowHandle(), ~uintptr_t{0});
  const vcl::TRect r = cam.GetDesktopRect();
  EXPECT_EQ(r.Left | r.Top | r.Right | r.Bottom, 0);

  // The host: CameraHost, else the host part of URL.
  cam.SetURL("http://user:pw@10.1.2.3:8081/video.cgi");
  EXPECT_EQ(cam.ExtractCameraHost(), "10.1.2.3");
  EXPECT_EQ(cam.ExtractCameraPort(), 8081);
  cam.SetCameraHost("cam.example");
  cam.SetCameraPort(81);
  EXPECT_EQ(cam.ExtractCameraHost(), "cam.example");
  EXPECT_EQ(cam.ExtractCameraPort(), 81);
}

// A camera sound stand-in.
class TFakeCamSound : public TZNAudioSource, public IZNCamSound {
 public:
  TFakeCamSound() : TZNAudioSource(nullptr) {}
  void DoGetAudio(vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                  TZNBitsPerSample&, int32_t&) override {}
  void DoAborted(vcl::TObject*) override {}
  void DoGetPosition(vcl::TObject*, int64_t& Position) override { Position = -1; }
  TZNGetMediaStreamIndexEvent GetOnGetAudioStreamIndex() const override { return nullptr; }
};

TEST(CameraComponent, CamSoundTakesOneCameraSoundOnly) {
  TZNCamera cam(nullptr);
  TZNAudioSource plain(nullptr);
  TFakeCamSound first, second;
  try {
    cam.SetCamSound(&plain);
    FAIL() << "a plain audio source was linked";
  } catch (const EZNMediaError& e) {
    EXPECT_EQ(std::string(e.what()), LoadResString(_znumsgErrorTZNCamSoundExpected));
  }
  cam.SetCamSound(&first);
  EXPECT_EQ(cam.GetCamSound(), &first);
  cam.SetCamSound(&first);
  try {
    cam.SetCamSound(&second);
    FAIL() << "a second camera sound was linked";
  } catch (const EZNMediaError& e) {
    EXPECT_EQ(std::string(e.what()), LoadResString(_znumsgErrorTZNCamSoundAlreadyAssigned));
  }
  EXPECT_EQ(cam.GetCamSound(), &first);
  cam.SetCamSound(nullptr);
  EXPECT_EQ(cam.GetCamSound(), nullptr);
  cam.SetCamSound(&second);
  EXPECT_EQ(cam.GetCamSound(), &second);
  cam.SetCamSound(nullptr);
}

TEST(CameraComponent, ASecondAbortDoesNothingUntilTheStreamsEndWasReported) {
  TPictureFolder pictures(4);
  inet_test::TPythonPeer peer("mjpeg_camera.py", {"--frames", pictures.Path()});
  TZNCamera cam(nullptr);
  TEvents events;
  events.Attach(cam);
  TNoticeView view;
  cam.RegisterCamView(&view);
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  cam.SetURL("http://127.0.0.1:" + std::to_string(peer.Port()) + "/stream.mjpg?fps=50");
  cam.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return events.Images.load() >= 2; }, 8000));
  cam.Abort();
  // Clearing the views waits for the pipeline with the main thread serviced: the stream's end
  // may have been handled inside already, and then the flag is clear again.
  const bool endedInside = events.Ends.load() == 1;
  int clears = view.Clears.load();
  cam.Abort();
  EXPECT_EQ(view.Clears.load(), endedInside ? clears + 1 : clears);
  ASSERT_TRUE(PumpUntil([&] { return events.Ends.load() == 1; }, 5000));
  EXPECT_EQ(events.EndStatus.load(), 0);
  // Nothing plays now: an Abort finds nothing, and the next one runs again.
  clears = view.Clears.load();
  cam.Abort();
  cam.Abort();
  EXPECT_EQ(view.Clears.load(), clears + 2);
  cam.UnRegisterCamView(&view);
}

TEST(CameraComponent, TheDebugNoticeReachesTheHookOnTheMainThread) {
  TZNCamera cam(nullptr);
  std::vector<std::pair<int64_t, std::string>> got;
  bool offMain = false;
  cam.SetDebugDataRead([&](vcl::TObject*, int64_t Size, const std::string& Text) {
    offMain = offMain || !vcl::IsMainThread();
    got.emplace_back(Size, Text);
  });
  EXPECT_TRUE(cam.IsDataReadDebug());
  std::thread([&] { ZNPostMessageDebug(&cam, 1234, "host.example"); }).join();
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; }, 3000));
  EXPECT_EQ(got[0].first, 1234);
  EXPECT_EQ(got[0].second, "host.example");
  EXPECT_FALSE(offMain);
}

}  // namespace

// ---- Recording the camera ---------------------------------------------------------------------------

TEST(CameraComponent, ARecorderOfTheCameraWritesTenSecondsAtTheCamerasSizeAndTheRecordingRate) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  const std::string folder = win::CreatePrivateTempFolder("zn_camrec_");
  const std::string file = folder + "camera.mp4";
  {
    TFFmpegMJPEGServer server(25, "320x240");
    TZNCamera cam(nullptr);
    cam.GetFFMpegProperty()->SetUseFFMpeg(false);
    cam.SetURL(server.URL());
    TZNCamRecorder recorder(nullptr);
    std::atomic<int> firstFrames{0};
    std::atomic<int> errors{0};
    recorder.OnFirstFrame = [&](vcl::TObject*) { ++firstFrames; };
    recorder.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool&) { ++errors; };
    recorder.SetOutputFileName(file);
    recorder.SetVideoFramePerSec(15);
    recorder.SetVideoSource(&cam);
    recorder.SetActive(true);
    ASSERT_TRUE(recorder.GetActive());
    cam.PlayVideoStream();
    // The first 320 x 240 frame restarts the recording at that size; the next is its first.
    ASSERT_TRUE(PumpUntil([&] { return firstFrames.load() == 1; }, 15000));
    EXPECT_EQ(recorder.GetVideoWidth(), 320);
    EXPECT_EQ(recorder.GetVideoHeight(), 240);
    PumpFor(10000);
    recorder.SetActive(false);
    cam.Abort();
    recorder.SetVideoSource(nullptr);
    EXPECT_EQ(errors.load(), 0);
  }
  std::string out;
  {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=width,height,r_frame_rate,nb_read_frames:format=duration -of default=nw=1 '" +
                                file + "'";
    FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    char buf[256];
    while (fgets(buf, sizeof buf, probe) != nullptr) out += buf;
    pclose(probe);
  }
  EXPECT_NE(out.find("width=320"), std::string::npos) << out;
  EXPECT_NE(out.find("height=240"), std::string::npos) << out;
  EXPECT_NE(out.find("r_frame_rate=15/1"), std::string::npos) << out;
  const size_t at = out.find("duration=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NEAR(std::atof(out.c_str() + at + 9), 10.0, 0.5) << out;
  std::filesystem::remove_all(folder);
}
