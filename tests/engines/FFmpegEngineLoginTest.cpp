// Login retries of the engine against inputs that ask for credentials: GStreamer's RTSP server
// with Basic authentication, and an MJPEG-over-HTTP server with Basic authentication. No
// password may appear in any text the engine hands out or in FFmpeg's log.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegEngineTestSupport.h"
#include "FFmpegTestSupport.h"
#include "camera/ZNUInetTypes.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "support/Pump.h"

using fftest::TPlay;
using fftest::TRecorder;

namespace {

// The right password holds characters that have a meaning in a URL.
const std::string kUser = "admin";
const std::string kPassword = "se:cr@t/1";

class FFmpegEngineLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error;
    FSavedAttempts = glLoginAttemptCount;
  }
  void TearDown() override { glLoginAttemptCount = FSavedAttempts; }

  bool StartRtsp() {
    return FServer.Start({"/usr/bin/python3", fftest::PeerDir() + "gst_rtsp_server.py", "--user", kUser, "--password",
                          kPassword, "--fps", "25", "--size", "160x120"});
  }
  bool StartHttp() {
    if (!fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "3",
                         FFolder.File("frame%03d.jpg")}))
      return false;
    return FServer.Start({"/usr/bin/python3", fftest::PeerDir() + "mjpeg_server.py", FFolder.Path(), "--user", kUser,
                          "--password", kPassword, "--fps", "25"});
  }

  // Every text of the recorder and FFmpeg's log are free of the passwords.
  void ExpectNoPassword(const TRecorder& Recorder, const std::string& Log, const std::vector<std::string>& Passwords) {
    std::lock_guard<std::mutex> guard(Recorder.Lock);
    for (const std::string& password : Passwords) {
      for (const std::string& text : Recorder.Texts) EXPECT_EQ(text.find(password), std::string::npos) << text;
      EXPECT_EQ(Log.find(password), std::string::npos) << Log;
    }
  }

  fftest::TTempFolder FFolder;
  fftest::TPeer FServer;
  vcl::TObject FOwner;
  int32_t FSavedAttempts = 5;
};

}  // namespace

// Wrong credentials are refused the configured number of times; each refusal but the last asks
// OnLogin for new ones; then the open fails and OnLoginFailed gets the URL without credentials.
TEST_F(FFmpegEngineLogin, RtspRefusesWrongCredentialsThenReportsTheLoginError) {
  ASSERT_TRUE(StartRtsp());
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(FServer.Port()) + "/stream";
  glLoginAttemptCount = 3;
  fftest::TLogCapture log;
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.UserName = kUser;
  engine.UserPassword = "wrong-1";
  std::vector<std::string> realms, failedUrls;
  int prompts = 0;
  engine.OnLogin = [&](vcl::TObject* Sender, const std::string& Realm, std::string& User, std::string& Password,
                       bool& Proceed) {
    EXPECT_EQ(Sender, &FOwner);
    realms.push_back(Realm);
    recorder.Texts.push_back(Realm);
    EXPECT_EQ(User, kUser);
    Password = "wrong-" + std::to_string(++prompts + 1);
    Proceed = true;
  };
  engine.OnLoginFailed = [&](vcl::TObject*, const std::string& URL) {
    failedUrls.push_back(URL);
    recorder.Texts.push_back(URL);
  };
  engine.PlayVideo(url);

  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(realms, (std::vector<std::string>{url, url}));
  EXPECT_EQ(failedUrls, std::vector<std::string>{url});
  const std::vector<fftest::TErrorReport> errors = recorder.ErrorsCopy();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].Code, 2043);
  EXPECT_EQ(errors[0].Text, "Wrong username or password. Login attempts left: 3");
  EXPECT_FALSE(errors[0].Critical);
  EXPECT_EQ(errors[1].Text, "Wrong username or password. Login attempts left: 2");
  EXPECT_EQ(errors[2].Code, 2001);
  EXPECT_TRUE(errors[2].Critical);
  EXPECT_EQ(engine.GetErrCode(), 2001);
  EXPECT_EQ(recorder.StatesCopy(), (std::vector<TZNFFMState>{znffmsStarting, znffmsError, znffmsInit}));
  ExpectNoPassword(recorder, log.Text(), {"wrong-1", "wrong-2", "wrong-3", kPassword});
}

// New credentials from OnLogin (holding ':', '@' and '/') open the stream.
TEST_F(FFmpegEngineLogin, RtspOpensWithTheCredentialsOfThePrompt) {
  ASSERT_TRUE(StartRtsp());
  fftest::TLogCapture log;
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  int prompts = 0;
  engine.OnLogin = [&](vcl::TObject*, const std::string&, std::string& User, std::string& Password, bool& Proceed) {
    ++prompts;
    User = kUser;
    Password = kPassword;
    Proceed = true;
  };
  {
    // The URL's own (wrong) credentials are used first and replaced by the prompt's.
    TPlay play(engine, "rtsp://" + kUser + ":nope@127.0.0.1:" + std::to_string(FServer.Port()) + "/stream");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Frames() >= 3; }, 8000));
    engine.Abort();
    ASSERT_TRUE(play.Wait(3000));
  }
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(engine.UserPassword, kPassword);
  EXPECT_EQ(recorder.Width, 160);
  // av_dump_format wrote the input's URL to FFmpeg's log, without its credentials.
  const std::string text = log.Text();
  EXPECT_NE(text.find("rtsp://***@127.0.0.1:"), std::string::npos) << text;
  ExpectNoPassword(recorder, text, {kPassword, "se%3Acr%40t", "nope"});
}

// Over HTTP: with one attempt there is no prompt; an error handler that makes the retry notice
// critical ends the retries.
TEST_F(FFmpegEngineLogin, HttpAttemptsAndCriticalRetryNotice) {
  ASSERT_TRUE(StartHttp());
  const std::string url = "http://127.0.0.1:" + std::to_string(FServer.Port()) + "/";
  struct TCase {
    const char* Name;
    int32_t Attempts;
    bool CriticalRetry;
    int ExpectedPrompts;
    int32_t ExpectedErrCode;
  };
  const TCase cases[] = {
      {"no attempt configured counts as one", 0, false, 0, 2001},
      {"one attempt", 1, false, 0, 2001},
      {"two attempts", 2, false, 1, 2001},
      {"critical retry notice", 5, true, 0, 2001},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    glLoginAttemptCount = c.Attempts;
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    recorder.Attach(engine);
    engine.UserName = kUser;
    engine.UserPassword = "bad";
    if (c.CriticalRetry)
      engine.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool& Critical) {
        std::lock_guard<std::mutex> guard(recorder.Lock);
        recorder.Errors.push_back({Code, Text, Critical});
        if (Code == 2043) Critical = true;
      };
    int prompts = 0;
    engine.OnLogin = [&](vcl::TObject*, const std::string&, std::string&, std::string&, bool& Proceed) {
      ++prompts;
      Proceed = true;
    };
    int failed = 0;
    engine.OnLoginFailed = [&](vcl::TObject*, const std::string& URL) {
      ++failed;
      EXPECT_EQ(URL, url);
    };
    engine.PlayVideo(url);
    EXPECT_EQ(prompts, c.ExpectedPrompts);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(engine.GetErrCode(), c.ExpectedErrCode);
    const std::vector<fftest::TErrorReport> errors = recorder.ErrorsCopy();
    EXPECT_EQ(errors.back().Code, 2001);
    EXPECT_EQ(errors.front().Code, c.Attempts > 1 ? 2043 : 2001);
  }
}

// Proceed False from OnLogin ends the retries.
TEST_F(FFmpegEngineLogin, PromptDeclined) {
  ASSERT_TRUE(StartHttp());
  glLoginAttemptCount = 5;
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  int prompts = 0;
  engine.OnLogin = [&](vcl::TObject*, const std::string&, std::string&, std::string&, bool&) { ++prompts; };
  engine.PlayVideo("http://127.0.0.1:" + std::to_string(FServer.Port()) + "/");
  EXPECT_EQ(prompts, 1);
  const std::vector<fftest::TErrorReport> errors = recorder.ErrorsCopy();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Text, "Wrong username or password. Login attempts left: 5");
  EXPECT_EQ(errors[1].Code, 2001);
}
