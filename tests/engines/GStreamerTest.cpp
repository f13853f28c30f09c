// The GStreamer binding, the engine's launch lines and rules, and a camera that plays real
// sources through GStreamer: GStreamer's RTSP server (with and without authentication), a
// multipart Motion-JPEG HTTP server and an RTP/JPEG stream over UDP. Pictures are compared with
// what gst-launch-1.0 decodes from the same JPEG data.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUURL.h"
#include "engines/ZNUGError.h"
#include "engines/ZNUGSTObject.h"
#include "engines/ZNUGStreamer.h"
#include "support/Pump.h"
#include "tests/engines/FFmpegTestSupport.h"

extern char** environ;

namespace {

namespace G = ZNUGStreamer;
using fftest::TPeer;
using fftest::TTempFolder;

// A program run in the background until the end of the test (no shell in between).
class TChild {
 public:
  explicit TChild(const std::vector<std::string>& Args) {
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&FPid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) FPid = -1;
  }
  ~TChild() {
    if (FPid <= 0) return;
    kill(FPid, SIGTERM);
    int status = 0;
    waitpid(FPid, &status, 0);
  }
  bool Running() const { return FPid > 0; }

 private:
  pid_t FPid = -1;
};

// A UDP port nobody uses right now.
int FreeUdpPort() {
  std::string out;
  fftest::Run({"/usr/bin/python3", "-c",
               "import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0)); "
               "print(s.getsockname()[1])"},
              &out);
  return std::atoi(out.c_str());
}

bool GstLaunch(const std::vector<std::string>& Args) {
  std::vector<std::string> all{"gst-launch-1.0", "-q"};
  all.insert(all.end(), Args.begin(), Args.end());
  return fftest::Run(all) == 0;
}

// A still test picture as JPEG (what the servers send), and gst-launch-1.0's BGRA decoding of it.
// The pattern is one without moving parts ("smpte" has a noise block), so a live sender encodes
// the same JPEG data in every frame.
struct TReferencePicture {
  explicit TReferencePicture(const TTempFolder& Folder) {
    Jpeg = Folder.File("frames/a.jpg");
    std::filesystem::create_directories(Folder.File("frames"));
    EXPECT_TRUE(GstLaunch({"videotestsrc", "num-buffers=1", "pattern=colors", "!", "video/x-raw,format=I420,width=320,height=240",
                           "!", "jpegenc", "!", "filesink", "location=" + Jpeg}));
    const std::string dump = Folder.File("dump.bgra");
    EXPECT_TRUE(GstLaunch({"filesrc", "location=" + Jpeg, "!", "jpegparse", "!", "jpegdec", "!", "videoconvert", "!",
                           "video/x-raw,format=BGRA", "!", "filesink", "location=" + dump}));
    Bgra = fftest::ReadFile(dump);
    // The same picture through the RTP payloader and depayloader (RTP carries the JPEG data only
    // and the depayloader rebuilds the headers).
    const std::string rtpDump = Folder.File("rtp.bgra");
    EXPECT_TRUE(GstLaunch({"filesrc", "location=" + Jpeg, "!", "jpegparse", "!", "rtpjpegpay", "!", "rtpjpegdepay", "!",
                           "jpegparse", "!", "jpegdec", "!", "videoconvert", "!", "video/x-raw,format=BGRA", "!",
                           "filesink", "location=" + rtpDump}));
    RtpBgra = fftest::ReadFile(rtpDump);
  }
  std::string Jpeg;
  std::vector<uint8_t> Bgra, RtpBgra;
};

// The camera's pictures as BGRA bytes, and everything it reported.
struct TCameraWatch {
  std::mutex Lock;
  std::vector<uint8_t> Last;
  int32_t Width = 0, Height = 0;
  std::atomic<int> Images{0}, Logins{0}, LoginFailures{0}, Errors{0}, Starts{0};
  std::vector<std::string> Texts;

  void Attach(TZNCamera& Cam) {
    Cam.OnGetImage = [this](vcl::TObject*, TZNXBitmap* Img) {
      std::lock_guard<std::mutex> lock(Lock);
      Width = Img->GetWidth();
      Height = Img->GetHeight();
      Last.resize(static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4);
      size_t i = 0;
      for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x) {
          const uint32_t p = Img->ScanLine(y)[x];
          for (int k = 0; k < 4; ++k) Last[i++] = static_cast<uint8_t>(p >> (8 * k));
        }
      ++Images;
    };
    Cam.OnStartVideoStream = [this](vcl::TObject*) { ++Starts; };
    Cam.OnGStreamerLog = [this](vcl::TObject*, const std::string& Text) {
      std::lock_guard<std::mutex> lock(Lock);
      Texts.push_back(Text);
    };
    Cam.OnError = [this](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string& Text, bool&) {
      std::lock_guard<std::mutex> lock(Lock);
      Texts.push_back(Text);
      ++Errors;
    };
    Cam.OnLoginFailed = [this](vcl::TObject*, const std::string& URL) {
      std::lock_guard<std::mutex> lock(Lock);
      Texts.push_back(URL);
      ++LoginFailures;
    };
  }
  std::vector<uint8_t> Picture() {
    std::lock_guard<std::mutex> lock(Lock);
    return Last;
  }
  bool AnyTextHas(const std::string& Secret) {
    std::lock_guard<std::mutex> lock(Lock);
    for (const std::string& t : Texts)
      if (t.find(Secret) != std::string::npos) return true;
    return false;
  }
};

// A camera that plays through GStreamer only.
void UseGStreamerOnly(TZNCamera& Cam, TZNDeviceType Type, TZNVideoFormat Format, const std::string& URL) {
  Cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  Cam.GetGStreamerProperty()->SetLatency(200);
  Cam.SetVideoFormat(Format);
  Cam.SetDeviceType(Type);
  Cam.SetURL(URL);
}

// ---- The binding ------------------------------------------------------------------------------

TEST(GStreamerBinding, LoadsTheInstalledOneAndKeepsItOnAReload) {
  ASSERT_TRUE(IsSupportedGStreamer()) << lib_dynamic_dll_error;
  EXPECT_EQ(libGst_VER, "1.0");
  EXPECT_EQ(libGlib_VER, "2.0");
  EXPECT_EQ(LibPrefix, "lib");
  EXPECT_EQ(GSTVersion.rfind("GStreamer 1.", 0), 0u) << GSTVersion;
  EXPECT_EQ(GstLibraryName("gstapp-"), "libgstapp-1.0-0.dll");
  EXPECT_EQ(GLibLibraryName("gobject-"), "libgobject-2.0-0.dll");
  EXPECT_NE(GSTTypeFraction, 0u);
  // Every caps and buffer release is the mini-object release.
  EXPECT_EQ(reinterpret_cast<void*>(G::gst_sample_unref), reinterpret_cast<void*>(G::gst_mini_object_unref));
  EXPECT_EQ(reinterpret_cast<void*>(G::gst_caps_unref), reinterpret_cast<void*>(G::gst_mini_object_unref));
  // GStreamer cannot be brought up a second time: a reload keeps the running instance.
  LoadGStreamerLibraries("/nonexistent");
  EXPECT_NE(lib_dynamic_dll_error.find("kept"), std::string::npos) << lib_dynamic_dll_error;
  EXPECT_TRUE(IsSupportedGStreamer());
  EXPECT_NE(G::gst_parse_launch, nullptr);
}

TEST(GStreamerBinding, FourCCFromAFormatString) {
  ASSERT_TRUE(IsSupportedGStreamer());
  struct TCase {
    const char* Value;
    bool Ok;
    uint32_t FourCC;
  };
  const TCase cases[] = {{"I420", true, 'I' | '4' << 8 | '2' << 16 | '0' << 24}, {"RGB", false, 0}, {"YUY2x", false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    GstCaps* caps = G::gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, c.Value, nullptr);
    uint32_t fourcc = 0;
    EXPECT_EQ(gst_compat_structure_get_fourcc(G::gst_caps_get_structure(caps, 0), "format", fourcc), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(fourcc, c.FourCC);
    }
    EXPECT_FALSE(gst_compat_structure_get_fourcc(G::gst_caps_get_structure(caps, 0), "missing", fourcc));
    G::gst_caps_unref(GST_MINI_OBJECT_CAST(caps));
  }
}

// ---- Launch lines -----------------------------------------------------------------------------

constexpr const char* kTail =
    " ! videoconvert ! videoscale ! capsfilter caps=video/x-raw,format=BGR,depth=24,bpp=24,red_mask=16711680,"
    "green_mask=65280,blue_mask=255 ! appsink name=mysink";

struct TLineCase {
  const char* Name;
  std::function<void(TZNXGstreamer&)> Setup;
  std::string Expected;
  TZNGSourceDevice Kind;
};

TEST(GStreamerLaunchLine, GoldenLinesThatGStreamerAlsoParses) {
  ASSERT_TRUE(IsSupportedGStreamer());
  const std::string tail = kTail;
  const std::string rtspJpeg = " ! rtpjpegdepay ! jpegparse ! jpegdec";
  const TLineCase cases[] = {
      {"RTSPDefaults", [](TZNXGstreamer& e) { e.SetSourceName("rtsp://cam:8554/live"); e.FLatency = 2000; },
       "rtspsrc location=\"rtsp://cam:8554/live\"" + rtspJpeg + tail, zngdsRTSP},
      {"RTSPBufferAndLatency",
       [](TZNXGstreamer& e) {
         e.SetSourceName("RTSP://cam/live");
         e.FUDPBufferSize = 100000;
         e.FLatency = 300;
       },
       "rtspsrc location=\"RTSP://cam/live\" udp-buffer-size=100000 latency=300" + rtspJpeg + tail, zngdsRTSP},
      {"URLCredentialsWinAndLeaveTheLocation",
       [](TZNXGstreamer& e) {
         e.SetSourceName("rtsp://a%22b:p%5Cw@cam:554/x");
         e.FLatency = 2000;
         e.UserName = "other";
         e.UserPassword = "secret";
       },
       "rtspsrc location=\"rtsp://cam:554/x\" user-id=\"a\\\"b\" user-pw=\"p\\\\w\"" + rtspJpeg + tail, zngdsRTSP},
      {"PropertyCredentialsAndSourcePort",
       [](TZNXGstreamer& e) {
         e.SetSourceName("rtsp://cam/x");
         e.SetSourcePort(8554);
         e.FLatency = 2000;
         e.UserName = "u";
         e.UserPassword = "q\"uote";
       },
       "rtspsrc location=\"rtsp://cam:8554/x\" user-id=\"u\" user-pw=\"q\\\"uote\"" + rtspJpeg + tail, zngdsRTSP},
      {"HTTPMotionJPEGWithProxy",
       [](TZNXGstreamer& e) {
         e.SetSourceDevice(zngdsMJPEG);
         e.SetSourceName("http://cam/video.mjpg");
         e.ProxyMode = znxManualSettings;
         e.ProxyHost = "proxy";
         e.ProxyPort = 3128;
         e.ProxyUsername = "pu";
         e.ProxyPassword = "p\\p";
       },
       "souphttpsrc location=\"http://cam/video.mjpg\" proxy=\"proxy:3128\" proxy-id=\"pu\" proxy-pw=\"p\\\\p\" ! "
       "multipartdemux ! jpegparse ! jpegdec" + tail,
       zngdsHTTP},
      {"HTTPSKeepsTheKindAndProxyModeOffIgnoresTheHost",
       [](TZNXGstreamer& e) {
         e.SetSourceDevice(zngdsMJPEG);
         e.SetSourceName("https://cam/video.mjpg");
         e.ProxyHost = "proxy";
       },
       "souphttpsrc location=\"https://cam/video.mjpg\" ! multipartdemux ! jpegparse ! jpegdec" + tail, zngdsMJPEG},
      {"UDPPortOnly", [](TZNXGstreamer& e) { e.SetSourceName("udp://:5004"); },
       "udpsrc port=5004 caps=application/x-rtp,encoding-name=JPEG" + rtspJpeg + tail, zngdsUDP},
      {"UDPH264AddressAsURI",
       [](TZNXGstreamer& e) {
         e.SetSourceName("udp://239.0.0.1:5004");
         e.SourceVideoFormat.VideoType = zngfH264;
         e.UserName = "ignored";
       },
       "udpsrc uri=\"udp://239.0.0.1:5004\" caps=application/x-rtp,encoding-name=H264,payload=96 ! rtph264depay ! "
       "h264parse ! avdec_h264" + tail,
       zngdsUDP},
      {"HTTPContainers",
       [](TZNXGstreamer& e) {
         e.SetSourceName("http://cam/f.mp4");
         e.SourceVideoFormat.VideoType = zngfMP4_H264;
       },
       "souphttpsrc location=\"http://cam/f.mp4\" ! qtdemux ! h264parse ! avdec_h264" + tail, zngdsHTTP},
      {"ScaleOptionsInOrderAndSize",
       [](TZNXGstreamer& e) {
         e.SetSourceName("rtsp://cam/x");
         e.FLatency = 2000;
         e.FUseVideoScale = true;
         e.FDither = true;
         e.FMethod = zngvfLanzos;
         e.FSharpen = 0.5;
         e.FSharpness = 1.25;
         e.FEnvelope = 3.0;
         e.FUseQueue = true;
         e.SourceVideoFormat.FrameWidth = 160;
         e.SourceVideoFormat.FrameHeight = 120;
       },
       "rtspsrc location=\"rtsp://cam/x\"" + rtspJpeg +
           " ! videoconvert ! videoscale add-borders=0 dither=1 sharpen=0.5 sharpness=1.25 method=3 envelope=3 ! "
           "capsfilter caps=video/x-raw,format=BGR,depth=24,bpp=24,red_mask=16711680,green_mask=65280,"
           "blue_mask=255,width=160,height=120 ! queue2 ! appsink name=mysink",
       zngdsRTSP},
      {"ScaleDefaultsWithBordersAddNothing",
       [](TZNXGstreamer& e) {
         e.SetSourceName("rtsp://cam/x");
         e.FLatency = 2000;
         e.FUseVideoScale = true;
         e.FAddBorders = true;
         e.FDither = true;  // only with the Lanczos method
         e.FSharpness = 1.000001;
       },
       "rtspsrc location=\"rtsp://cam/x\"" + rtspJpeg + tail, zngdsRTSP},
      {"CustomLineAndMiddle",
       [](TZNXGstreamer& e) {
         e.FLaunchString = "videotestsrc num-buffers=1";
         e.FLaunchStringMiddle = "! videoflip method=1";
       },
       "videotestsrc num-buffers=1 ! videoflip method=1" + tail, zngdsRTSP},
  };
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZNXGstreamer engine(true, nullptr);
    engine.SourceVideoFormat.VideoType = zngfJPEG;
    engine.SetSourceDevice(zngdsRTSP);
    c.Setup(engine);
    const std::string line = engine.BuildLaunchLine();
    EXPECT_EQ(line, c.Expected);
    EXPECT_EQ(engine.GetSourceDevice(), c.Kind);
    GError* error = nullptr;
    GstElement* pipeline = G::gst_parse_launch(line.c_str(), &error);
    EXPECT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) G::g_error_free(error);
    if (pipeline != nullptr) G::gst_object_unref(pipeline);
  }
}

TEST(GStreamerLaunchLine, CredentialsAreMaskedInEveryText) {
  TZNXGstreamer engine(true, nullptr);
  engine.SetSourceName("rtsp://admin:pa55@cam/x");
  engine.ProxyMode = znxManualSettings;
  engine.ProxyHost = "proxy";
  engine.ProxyPassword = "proxysecret";
  const std::string masked = engine.MaskedLaunchLine();
  EXPECT_EQ(masked.find("pa55"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("proxysecret"), std::string::npos) << masked;
  EXPECT_NE(masked.find("user-pw=\"***\""), std::string::npos) << masked;
  EXPECT_EQ(engine.Mask("could not open rtsp://admin:pa55@cam/x"), "could not open rtsp://***:***@cam/x");
}

// ---- Engine rules -----------------------------------------------------------------------------

TEST(GStreamerEngine, ErrorTexts) {
  const std::pair<int32_t, const char*> cases[] = {{4097, "Error link image_filter to encode"},
                                                   {4134, "Error set envelope"},
                                                   {4145, "Error link rtpjitterbuffer to mux"},
                                                   {4096, ""},
                                                   {4146, ""}};
  for (const auto& [code, text] : cases) EXPECT_EQ(GetErrorMessage(code), text) << code;
  TZNXGstreamer engine(true, nullptr);
  std::vector<std::string> seen;
  engine.FOnError = [&](vcl::TObject*, int32_t Code, const std::string& Text) {
    seen.push_back(std::to_string(Code) + " " + Text);
  };
  engine.FOnLog = [&](vcl::TObject*, const std::string& Text) { seen.push_back(Text); };
  ShowError(&engine, 4101);
  EXPECT_EQ(seen, (std::vector<std::string>{"4101 Error gstreamer init", "Error gstreamer init"}));
}

TEST(GStreamerEngine, DropRuleByDelayThreshold) {
  constexpr uint64_t ms = 1000000;
  struct TCase {
    int32_t Threshold;
    uint64_t LastDuration, Gap;
    bool Shown;
  };
  const TCase cases[] = {{150, 40 * ms, 59 * ms, true}, {150, 40 * ms, 60 * ms, false}, {150, 40 * ms, 200 * ms, false},
                         {100, 40 * ms, 500 * ms, true}, {150, 0, 500 * ms, true},       {0, 40 * ms, 500 * ms, true}};
  for (const TCase& c : cases) {
    TZNXGstreamer engine(true, nullptr);
    engine.FDropFrameDelayThreshold = c.Threshold;
    engine.SetLastSample(1000 * ms, c.LastDuration);
    EXPECT_EQ(engine.ShowsFrame(1000 * ms + c.Gap), c.Shown) << c.Threshold << " " << c.Gap / ms;
  }
}

TEST(GStreamerEngine, FramesNeedCompleteCapsABufferThatHoldsThemAndTheImageDataHandler) {
  const int32_t w = 5, h = 3;  // rows of 15 bytes padded to 16
  std::vector<uint8_t> data(16 * h, 0x40);
  struct TCase {
    const char* Name;
    size_t Size;
    int32_t Width, RedMask;
    bool DataHandler, CameraBuffer, Delivered;
  };
  const TCase cases[] = {
      {"Whole", data.size(), w, 0xFF0000, true, false, true},
      {"ShortBuffer", data.size() - 1, w, 0xFF0000, true, false, false},
      {"NoMask", data.size(), w, 0, true, false, false},
      {"NoWidth", data.size(), 0, 0xFF0000, true, false, false},
      {"WithoutTheImageDataHandler", data.size(), w, 0xFF0000, false, false, false},
      {"RawToTheCameraBuffer", data.size(), w, 0xFF0000, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZNXGstreamer engine(true, nullptr);
    int images = 0, raw = 0;
    engine.FOnNewImage = [&](vcl::TObject*, TZNXBitmap* Img) {
      EXPECT_EQ(Img->GetWidth(), w);
      EXPECT_EQ(Img->ScanLine(0)[0], 0xFF404040u);
      ++images;
    };
    if (c.DataHandler) engine.FOnNewImageData = [&](vcl::TObject*, const void*, int32_t, int32_t, int32_t, int32_t) { ++raw; };
    engine.FUseZNCameraBuffer = c.CameraBuffer;
    EXPECT_EQ(engine.DeliverFrame(data.data(), c.Size, c.Width, h, 24, 24, c.RedMask, 0xFF00, 0xFF), c.Delivered);
    EXPECT_EQ(images, c.Delivered && !c.CameraBuffer ? 1 : 0);
    EXPECT_EQ(raw, c.Delivered && c.CameraBuffer ? 1 : 0);
  }
}

TEST(GStreamerEngine, AnEndOfStreamAndAnErrorStopTheEngineAndReachTheOwner) {
  ASSERT_TRUE(IsSupportedGStreamer());
  struct TCase {
    const char* Name;
    const char* Line;
    TZNGState Final;
  };
  const TCase cases[] = {{"EndOfStream", "videotestsrc num-buffers=3", zngsStopping},
                         {"Error", "filesrc location=/nonexistent/x.jpg ! jpegdec", zngsError}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZNXGstreamer engine(true, nullptr);
    std::atomic<int> frames{0}, done{0}, status{-1};
    std::vector<TZNGState> states;
    engine.FLaunchString = c.Line;
    engine.FOnNewImageData = [](vcl::TObject*, const void*, int32_t, int32_t, int32_t, int32_t) {};
    engine.FOnNewImage = [&](vcl::TObject*, TZNXBitmap*) { ++frames; };
    engine.FOnChangeState = [&](vcl::TObject*, TZNGState S) { states.push_back(S); };
    engine.FDoneVideoStream = [&](vcl::TObject*, int32_t Status) {
      status = Status;
      ++done;
    };
    StartThread(&engine);
    engine.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return done.load() == 1; }, 15000));
    EXPECT_TRUE(PumpUntil([&] { return !engine.IsPlaying(); }, 5000));
    EXPECT_EQ(engine.GetState(), c.Final);
    if (c.Final == zngsStopping) {
      EXPECT_EQ(status.load(), 0);
      EXPECT_EQ(frames.load(), 3);
    } else {
      EXPECT_NE(status.load(), 0);
    }
    engine.StopAndWaitFor(true);
  }
}

// A pipeline start puts a burst of messages on the bus (state changes of every element); the
// engine takes one of them per 100 ms, so no two are handled closer together than that.
TEST(GStreamerEngine, TheBusIsReadOneMessagePerHundredMilliseconds) {
  ASSERT_TRUE(IsSupportedGStreamer());
  TZNXGstreamer engine(true, nullptr);
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> handled;
  engine.FLaunchString = "videotestsrc is-live=true";
  engine.FOnNewImageData = [](vcl::TObject*, const void*, int32_t, int32_t, int32_t, int32_t) {};
  engine.FOnLog = [&](vcl::TObject*, const std::string&) {
    std::lock_guard<std::mutex> guard(lock);
    handled.push_back(std::chrono::steady_clock::now());
  };
  StartThread(&engine);
  engine.PlayVideoStream();
  const auto count = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return handled.size();
  };
  ASSERT_TRUE(PumpUntil([&] { return count() >= 10; }, 20000));
  engine.StopAndWaitFor(true);
  std::lock_guard<std::mutex> guard(lock);
  using Ms = std::chrono::duration<double, std::milli>;
  for (size_t i = 1; i < 10; ++i) EXPECT_GE(Ms(handled[i] - handled[i - 1]).count(), 95.0) << i;
}

// ---- A camera through GStreamer ------------------------------------------------------------------

class GStreamerCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsSupportedGStreamer()) GTEST_SKIP() << "GStreamer is not available";
    Reference = std::make_unique<TReferencePicture>(Folder);
    ASSERT_EQ(Reference->Bgra.size(), 320u * 240u * 4u);
    ASSERT_EQ(Reference->RtpBgra.size(), 320u * 240u * 4u);
  }
  // Plays until the camera has shown a few pictures, compares the last with the reference, then
  // aborts.
  void PlayAndCompare(TZNCamera& Cam, TCameraWatch& Watch, bool Rtp = true) {
    Cam.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return Watch.Images.load() >= 5; }, 30000)) << "no pictures";
    EXPECT_TRUE(Cam.IsVideoPlaying());
    // The senders draw a still pattern, so every picture they send carries the reference's JPEG
    // data: the camera's pictures equal gst-launch-1.0's decoding byte for byte.
    EXPECT_EQ(Watch.Picture(), Rtp ? Reference->RtpBgra : Reference->Bgra);
    EXPECT_TRUE(PumpUntil([&] { return Watch.Starts.load() >= 1; }, 5000));
    Cam.Abort();
    EXPECT_TRUE(PumpUntil([&] { return !Cam.IsVideoPlaying(); }, 5000));
  }
  TTempFolder Folder;
  std::unique_ptr<TReferencePicture> Reference;
};

// Both ways into the camera: the engine's 32-bit frame buffer, and the raw 24-bit data taken
// into the camera's own frame intake.
TEST_F(GStreamerCamera, PlaysAMultipartMotionJPEGServer) {
  TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "mjpeg_server.py", Folder.File("frames"), "--fps",
                            "25"}));
  for (const bool cameraBuffer : {false, true}) {
    SCOPED_TRACE(cameraBuffer ? "camera buffer" : "engine frame buffer");
    TZNCamera cam(nullptr);
    TCameraWatch watch;
    watch.Attach(cam);
    cam.GetGStreamerProperty()->SetUseZNCameraBuffer(cameraBuffer);
    UseGStreamerOnly(cam, zndtHTTP, znvfMJPEG, "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    PlayAndCompare(cam, watch, false);
  }
}

TEST_F(GStreamerCamera, PlaysAnRTPJPEGStreamOverUDP) {
  const int port = FreeUdpPort();
  TChild sender({"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=colors", "!",
                 "video/x-raw,format=I420,width=320,height=240,framerate=25/1", "!", "jpegenc", "!", "rtpjpegpay", "!", "udpsink",
                 "host=127.0.0.1", "port=" + std::to_string(port)});
  ASSERT_TRUE(sender.Running());
  TZNCamera cam(nullptr);
  TCameraWatch watch;
  watch.Attach(cam);
  UseGStreamerOnly(cam, zndtHTTP, znvfMJPEG, "udp://:" + std::to_string(port));
  PlayAndCompare(cam, watch);
}

TEST_F(GStreamerCamera, PlaysTheRTSPServerWithAndWithoutAuthentication) {
  struct TCase {
    const char* Name;
    bool Auth;
    const char* GivenPassword;  // the camera's property
    const char* PromptPassword;  // what the login prompt answers; nullptr: refuse
    int Logins;
    bool Plays;
  };
  const char* secret = "s\"e\\cret";
  const TCase cases[] = {
      {"Open", false, "", nullptr, 0, true},
      {"RightCredentials", true, secret, nullptr, 0, true},
      {"ReAuthenticatedByThePrompt", true, "wrong", secret, 1, true},
      {"PromptRefused", true, "wrong", nullptr, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPeer server;
    std::vector<std::string> args{"/usr/bin/python3", fftest::PeerDir() + "gst_rtsp_server.py", "--codec", "jpeg",
                                  "--pattern", "colors", "--path", "/live"};
    if (c.Auth) args.insert(args.end(), {"--user", "viewer", "--password", secret});
    ASSERT_TRUE(server.Start(args));
    TZNCamera cam(nullptr);
    TCameraWatch watch;
    watch.Attach(cam);
    cam.SetUserName("viewer");
    cam.SetUserPassword(c.GivenPassword);
    cam.SetLoginPrompt(true);
    const char* answer = c.PromptPassword;
    cam.OnLogin = [&watch, answer](vcl::TObject*, const std::string&, std::string& User, std::string& Password,
                                   bool& Proceed) {
      ++watch.Logins;
      User = "viewer";
      if (answer != nullptr) Password = answer;
      Proceed = answer != nullptr;
    };
    UseGStreamerOnly(cam, zndtRTSP, znvfMJPEG, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live");
    if (c.Plays) {
      PlayAndCompare(cam, watch);
    } else {
      cam.PlayVideoStream();
      EXPECT_TRUE(PumpUntil([&] { return watch.Logins.load() >= 1 && watch.Errors.load() >= 1; }, 20000));
      PumpFor(500);
      EXPECT_EQ(watch.Images.load(), 0);
      cam.Abort();
    }
    EXPECT_EQ(watch.Logins.load(), c.Logins);
    EXPECT_FALSE(watch.AnyTextHas(secret));
    EXPECT_FALSE(watch.AnyTextHas("wrong"));
  }
}

TEST_F(GStreamerCamera, WithOneLoginAttemptARefusalEndsInLoginFailedWithoutAPrompt) {
  const std::string secret = "right";
  TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "gst_rtsp_server.py", "--codec", "jpeg", "--user",
                            "viewer", "--password", secret}));
  const int32_t saved = glLoginAttemptCount;
  glLoginAttemptCount = 1;
  {
    TZNCamera cam(nullptr);
    TCameraWatch watch;
    watch.Attach(cam);
    cam.SetUserName("viewer");
    cam.SetUserPassword("wrong");
    cam.SetLoginPrompt(true);
    cam.OnLogin = [&watch](vcl::TObject*, const std::string&, std::string&, std::string&, bool& Proceed) {
      ++watch.Logins;
      Proceed = true;
    };
    UseGStreamerOnly(cam, zndtRTSP, znvfMJPEG, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/stream");
    cam.PlayVideoStream();
    EXPECT_TRUE(PumpUntil([&] { return watch.LoginFailures.load() == 1; }, 20000));
    EXPECT_EQ(watch.Logins.load(), 0);
    EXPECT_FALSE(watch.AnyTextHas("wrong"));
    cam.Abort();
  }
  glLoginAttemptCount = saved;
}

}  // namespace
