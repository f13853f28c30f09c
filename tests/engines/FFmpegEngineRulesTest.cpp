// Rules of the engine object that need no input: URL preparation, the option dictionary, the
// message table, the picture clock with its drop rules, and the presentation queue.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegTestSupport.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFmpegQueues.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace ff = ZNUFFMpeg;

namespace {

class FFmpegEngineRules : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error; }
  vcl::TObject FOwner;
};

}  // namespace

TEST_F(FFmpegEngineRules, MakeURL) {
  struct TCase {
    const char* Url;
    const char* User;
    const char* Password;
    int32_t RtspPort, HttpPort;
    const char* Expected;
    const char* UserAfter;
    const char* PasswordAfter;
  };
  const TCase cases[] = {
      // The port of the scheme and the user name with an empty password.
      {"rtsp://cam.lan/live/ch0", "admin", "", 554, 80, "rtsp://admin:@cam.lan:554/live/ch0", "admin", ""},
      // The URL's own credentials and port win.
      {"rtsp://joe:pw@cam.lan:8554/live", "admin", "x", 554, 80, "rtsp://joe:pw@cam.lan:8554/live", "joe", "pw"},
      {"RTSP://cam.lan/a", "", "", 555, 81, "RTSP://cam.lan:555/a", "", ""},
      {"http://cam.lan/video.mjpg", "", "", 554, 8080, "http://cam.lan:8080/video.mjpg", "", ""},
      {"http://cam.lan/video.mjpg", "", "", 554, 0, "http://cam.lan/video.mjpg", "", ""},
      // Credentials are percent-encoded for the user information.
      {"rtsp://cam.lan/s", "us er", "p@ss:w/rd%", 0, 0, "rtsp://us%20er:p%40ss%3Aw%2Frd%25@cam.lan/s", "us er",
       "p@ss:w/rd%"},
      // Credentials given encoded in the URL come out as they went in.
      {"rtsp://u:p%40ss@cam.lan/s", "", "", 0, 0, "rtsp://u:p%40ss@cam.lan/s", "u", "p@ss"},
      // An "@" in the path is no user information.
      {"http://cam.lan/cgi?mail=a@b.com", "", "", 0, 0, "http://cam.lan/cgi?mail=a@b.com", "", ""},
      // A port that is no number stays, and none is added.
      {"rtsp://cam.lan:abc/s", "", "", 554, 0, "rtsp://cam.lan:abc/s", "", ""},
      // File names are left alone, whatever the settings.
      {"C:\\video.mp4", "", "", 554, 80, "C:\\video.mp4", "", ""},
      {"/tmp/video.mp4", "admin", "pw", 554, 80, "/tmp/video.mp4", "admin", "pw"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    TZNXFFMPEG engine(&FOwner, false);
    engine.UserName = c.User;
    engine.UserPassword = c.Password;
    engine.RTSPPort = c.RtspPort;
    engine.HTTPPort = c.HttpPort;
    EXPECT_EQ(engine.MakeURL(c.Url), c.Expected);
    EXPECT_EQ(engine.UserName, c.UserAfter);
    EXPECT_EQ(engine.UserPassword, c.PasswordAfter);
  }
}

TEST_F(FFmpegEngineRules, OptionDictionary) {
  TZNXFFMPEG engine(&FOwner, false);
  AVDictionary* dict = nullptr;
  engine.FillOptionDictionary(&dict);
  EXPECT_EQ(dict, nullptr);  // without UseFFMpegProperty nothing reaches FFmpeg

  engine.UseFFMpegProperty = true;
  vcl::TStringList custom;
  custom.Add("user_agent=Zentrio");
  engine.SetCustomProperties(&custom);
  engine.FillOptionDictionary(&dict);
  const std::pair<const char*, const char*> defaults[] = {
      {"rtsp_transport", "tcp+udp"}, {"rtsp_flags", "prefer_tcp"}, {"allowed_media_types", "video+audio"},
      {"max_delay", "0"},            {"stimeout", "0"},            {"buffer_size", "1000000"},
      {"threads", "0"},              {"recv_buffer_size", "65535"}, {"tcp_nodelay", "0"},
      {"bitrate", "8000"},           {"burst_bits", "32"},          {"pkt_size", "65535"},
      {"overrun_nonfatal", "1"},     {"probesize", "5000000"},      {"user_agent", "Zentrio"},
      {"timeout", "<absent>"},       {"http_proxy", "<absent>"}};
  for (const auto& [key, value] : defaults) EXPECT_EQ(fftest::DictValue(dict, key), value) << key;
  EXPECT_EQ(fftest::DictCount(dict), 15);
  ff::av_dict_free(&dict);

  engine.TimeOut = 0;
  engine.ProxyMode = znxManualSettings;
  engine.ProxyHost = "proxy.lan";
  engine.ProxyPort = 3128;
  engine.IsAudio = false;
  engine.ProbeSize = 1;
  engine.FillOptionDictionary(&dict);
  EXPECT_EQ(fftest::DictValue(dict, "timeout"), "0");
  EXPECT_EQ(fftest::DictValue(dict, "http_proxy"), "http://proxy.lan:3128");
  EXPECT_EQ(fftest::DictValue(dict, "allowed_media_types"), "video");
  EXPECT_EQ(fftest::DictValue(dict, "probesize"), "32");
  ff::av_dict_free(&dict);
}

TEST_F(FFmpegEngineRules, MessageTable) {
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(0), "");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(52), "");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(1), "Unable to open input file or stream");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(17), "Error occurred when opening output file: %se");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(32), "Error on Supplying raw packet data to a decoder");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(43), "Wrong username or password. Login attempts left: %d");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(49), "Error while writing audio frame: %s");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(50), "No picture within %d bytes of the input");
  EXPECT_EQ(TZNXFFMPEG::GetErrorCodeString(51), "No picture within %d ms of the input");
}

// The picture clock: the first picture is due now; later ones one picture interval after the
// previous; a gap of a second or more keeps the previous interval.
TEST_F(FFmpegEngineRules, PictureClock) {
  ManualClock clock(100000);
  TZNXFFMPEG engine(&FOwner, false);
  EXPECT_DOUBLE_EQ(engine.ComputeVideoFrameDelay(0.0), 0.0);
  EXPECT_NEAR(engine.ComputeVideoFrameDelay(0.04), 0.04, 1e-9);
  clock.Advance(40);
  EXPECT_NEAR(engine.ComputeVideoFrameDelay(0.08), 0.04, 1e-9);
  clock.Advance(100);  // running late
  EXPECT_NEAR(engine.ComputeVideoFrameDelay(0.12), -0.02, 1e-9);
  // Two seconds later in the stream: the previous interval is used, the clock does not stall.
  EXPECT_NEAR(engine.ComputeVideoFrameDelay(2.12), 0.02, 1e-9);
  // Backwards: the previous interval again.
  EXPECT_NEAR(engine.ComputeVideoFrameDelay(1.0), 0.06, 1e-9);
}

TEST_F(FFmpegEngineRules, DropRules) {
  struct TCase {
    bool FrameDrop;
    double Delay;
    bool First;
    bool Drop;
    double DelayAfter;
  };
  const TCase cases[] = {
      {true, 0.01, false, false, 0.01},   {true, 0.5, false, false, 0.5},  {true, 0.009, false, true, 0.009},
      {true, -1.0, true, false, -1.0},    {false, -1.0, false, false, 0.01}, {false, -1.0, true, false, -1.0},
      {false, 0.0004, false, false, 0.01}, {false, 0.02, false, false, 0.02},
  };
  for (const TCase& c : cases) {
    TZNXFFMPEG engine(&FOwner, false);
    engine.FrameDrop = c.FrameDrop;
    double delay = c.Delay;
    EXPECT_EQ(engine.ShouldDropFrame(delay, c.First), c.Drop) << c.Delay;
    EXPECT_DOUBLE_EQ(delay, c.DelayAfter);
  }
  // A steadily late stream: five dropped, the sixth shown, again and again.
  TZNXFFMPEG engine(&FOwner, false);
  std::vector<bool> allowed;
  for (int i = 0; i < 13; ++i) allowed.push_back(engine.DoOnDropFrame(true));
  EXPECT_EQ(allowed, (std::vector<bool>{true, true, true, true, true, false, true, true, true, true, true, false, true}));
  EXPECT_FALSE(engine.DoOnDropFrame(false));  // a kept picture resets the count
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(engine.DoOnDropFrame(true));
  EXPECT_FALSE(engine.DoOnDropFrame(true));
}

TEST(FFmpegBitmapQueue, FirstInFirstOutCopies) {
  TZNFFmpegBitmapCollection queue;
  TZNXBitmap picture(2, 1);
  picture.Data[0] = 7;
  queue.AddBitmap(&picture, 0.5);
  picture.Data[0] = 9;
  queue.AddBitmap(&picture, 0.6);
  std::unique_ptr<TZNXBitmap> out;
  double pts = 0;
  ASSERT_TRUE(queue.PopBitmap(out, pts));
  EXPECT_EQ(pts, 0.5);
  EXPECT_EQ(out->Data[0], 7u);
  EXPECT_EQ(out->GetWidth(), 2);
  ASSERT_TRUE(queue.PopBitmap(out, pts));
  EXPECT_EQ(pts, 0.6);
  EXPECT_EQ(out->Data[0], 9u);
  EXPECT_FALSE(queue.PopBitmap(out, pts));
}

// The thread presents in time and stops at once, whether its queue is empty or it waits for a
// picture's time.
TEST(FFmpegBitmapQueue, ThreadPresentsAndStops) {
  ManualClock clock(10000000);
  vcl::TObject owner;
  TZNXFFMPEG engine(&owner, false);
  std::atomic<int> shown{0};
  engine.OnNewImage = [&](vcl::TObject* Sender, TZNXBitmap*, double) {
    EXPECT_EQ(Sender, &engine);
    ++shown;
    return true;
  };
  vcl::TEvent end(true, false);
  {
    TZNFFmpegBitmapQueueThread thread(&engine, &end);
    thread.Start();
    TZNXBitmap picture(4, 4);
    for (int i = 0; i < TZNFFmpegBitmapQueueThread::kMaxQueued; ++i) thread.AddBitmap(&picture, i * 0.01);
    EXPECT_TRUE(thread.IsFull() || thread.PendingCount() > 0);
    ASSERT_TRUE(PumpUntil([&] { return thread.PendingCount() == 0; }, 3000));
    EXPECT_EQ(shown.load(), TZNFFmpegBitmapQueueThread::kMaxQueued);
    // The clock set back an hour: the next picture is due in an hour, and the stop does not wait.
    clock.Set(10000000 - 3600000);
    thread.AddBitmap(&picture, 0.1);
    ASSERT_TRUE(PumpUntil([&] { return thread.PendingCount() == 1 && !thread.IsFull(); }, 1000));
    const auto start = std::chrono::steady_clock::now();
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  EXPECT_EQ(end.WaitFor(0), vcl::wrSignaled);
  EXPECT_EQ(shown.load(), TZNFFmpegBitmapQueueThread::kMaxQueued);
}
