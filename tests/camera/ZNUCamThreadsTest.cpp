// The camera stream threads: the error table, credentials kept out of texts, and the Motion-JPEG
// file player feeding a real pipeline from real files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/ZNUCamThreads.h"
#include "tests/camera/PipelineFixtures.h"
#include "tests/support/Pump.h"

using namespace pipeline_test;
using Bytes = std::vector<uint8_t>;

namespace {

class TErrorTableThread : public TZNCamBaseThread {
 public:
  TErrorTableThread() : TZNCamBaseThread(true, nullptr) {}

 protected:
  void Execute() override {}
};

class TFolder {
 public:
  TFolder() {
    FPath = (std::filesystem::temp_directory_path() / "zentrio-player-XXXXXX").string();
    if (mkdtemp(FPath.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~TFolder() { std::filesystem::remove_all(FPath); }
  std::string Write(const std::string& Name, const Bytes& Content) const {
    const std::string p = FPath + "/" + Name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(Content.data()),
                                             static_cast<std::streamsize>(Content.size()));
    return p;
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

Bytes Concat(const std::vector<Bytes>& Parts) {
  Bytes out;
  for (const Bytes& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

TEST(CamBaseThread, ErrorTable) {
  TErrorTableThread t;
  EXPECT_EQ(t.GetErrorCodeBaseValue(), 5000);
  EXPECT_EQ(t.GetErrorCodeString(1), "Unable to initialize network connection");
  EXPECT_EQ(t.GetErrorCodeString(2), "Unable to start HTTP session to %s:%d");
  EXPECT_EQ(t.GetErrorCodeString(4), "Unable to open HTTP request to get %s from %s; retry count exceeded");
  EXPECT_EQ(t.GetErrorCodeString(9), "HTTP error code %d");
  EXPECT_EQ(t.GetErrorCodeString(12), "Unable to open file %s");
  EXPECT_EQ(t.GetErrorCodeString(13), "Reconnect count exceeded");
  EXPECT_EQ(t.GetErrorCodeString(14), "No picture within %d bytes from %s");
  EXPECT_EQ(t.GetErrorCodeString(15), "No picture within %d ms from %s");
  EXPECT_EQ(t.GetErrorCodeString(0), "");
  EXPECT_EQ(t.GetErrorCodeString(16), "");
}

TEST(CamBaseThread, CredentialsNeverReachTexts) {
  struct TRow {
    const char* In;
    const char* Out;
  };
  const TRow rows[] = {
      {"http://admin:secret@cam:81/video.cgi", "http://***@cam:81/video.cgi"},
      {"/videostream.cgi?user=admin&pwd=secret&rate=0", "/videostream.cgi?user=***&pwd=***&rate=0"},
      {"/cgi?mail=a@b.com", "/cgi?mail=a@b.com"},
      {"http://cam/cgi?mail=a@b.com&PassWord=x", "http://cam/cgi?mail=a@b.com&PassWord=***"},
      {"/plain/path.mjpg", "/plain/path.mjpg"},
  };
  for (const TRow& r : rows) EXPECT_EQ(ZNMaskCredentials(r.In), r.Out) << r.In;
}

TEST(MJPEGMedia, FirstFrameSizeFromTheFirstStartToTheEndAfterIt) {
  struct TRow {
    const char* Name;
    Bytes Data;
    bool Found;
    int64_t Position;
    int32_t Size;
  };
  const Bytes f = JpegOf(1);
  const int32_t n = static_cast<int32_t>(f.size());
  const TRow rows[] = {
      {"plain", f, true, 0, n},
      {"garbage first", Concat({Bytes{1, 2, 3, 4, 5}, f}), true, 5, n},
      {"end before start", Concat({Bytes{0xFF, 0xD9, 7}, f}), true, 3, n},
      {"two frames", Concat({f, JpegOf(2)}), true, 0, n},
      {"empty", {}, false, 0, 0},
      {"one byte", {0xFF}, false, 0, 0},
      {"no end", Bytes(f.begin(), f.end() - 2), false, 0, 0},
  };
  for (const TRow& r : rows) {
    TZNMJPEGMedia player(nullptr, true);
    vcl::TMemoryStream s;
    if (!r.Data.empty()) s.WriteBuffer(r.Data.data(), static_cast<int64_t>(r.Data.size()));
    s.SetPosition(0);
    int32_t size = 0;
    EXPECT_EQ(player.GetFirstJpegSize(&s, size), r.Found) << r.Name;
    if (r.Found) {
      EXPECT_EQ(size, r.Size) << r.Name;
      EXPECT_EQ(s.GetPosition(), r.Position) << r.Name;
    }
  }
}

namespace {

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Camera = std::make_unique<TFakeCamera>();
    Camera->Pipeline->Decode->SetFramePerSec(200);
    View = std::make_unique<TFakeView>("view", nullptr);
    Camera->Register(Camera->Views, View.get());
  }
  void TearDown() override { Camera.reset(); }
  TZNMJPEGMedia* NewPlayer(const std::string& File, double Fps) {
    auto* p = new TZNMJPEGMedia(Camera.get(), true);
    p->Filename = File;
    p->FramePerSec = Fps;
    p->OnStartVideoFile = [this](vcl::TObject* Sender) {
      EXPECT_EQ(Sender, Camera.get());
      ++Starts;
    };
    return p;
  }

  std::unique_ptr<TFakeCamera> Camera;
  std::unique_ptr<TFakeView> View;
  TFolder Folder;
  std::atomic<int> Starts{0};
};

}  // namespace

TEST_F(PlayerTest, PlaysEveryFrameOfAFileAndEndsWhenTheDecoderHasShownThemAll) {
  std::vector<Bytes> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(JpegOf(i, 320, 240, 95));
  const std::string file = Folder.Write("three.mjpg", Concat({Bytes{9, 9, 9}, frames[0], frames[1], frames[2]}));
  // Paced slowly enough for the view, which keeps only the newest frame, to get each one on a busy
  // machine.
  TThreadHolder<TZNMJPEGMedia> player(NewPlayer(file, 10));
  StartThread(player.Get());
  ASSERT_TRUE(player.WaitEnd());
  EXPECT_TRUE(player.Result);
  EXPECT_EQ(View->Indexes(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Starts.load(), 1);
  EXPECT_TRUE(Camera->Errors().empty());
  EXPECT_FALSE(Camera->Pipeline->Decode->GetFileMode());
}

TEST_F(PlayerTest, MissingEmptyAndOneByteFiles) {
  {
    TThreadHolder<TZNMJPEGMedia> player(NewPlayer(Folder.Path() + "/missing.mjpg", 25));
    StartThread(player.Get());
    ASSERT_TRUE(player.WaitEnd());
    EXPECT_FALSE(player.Result);
    ASSERT_EQ(Camera->ErrorCodes(), std::vector<int32_t>{5012});
    EXPECT_EQ(Camera->Errors()[0].Text, "Unable to open file " + Folder.Path() + "/missing.mjpg");
    EXPECT_TRUE(Camera->Errors()[0].Critical);
    EXPECT_EQ(Camera->Errors()[0].Source, zncesWebCamera);
  }
  for (const Bytes& content : {Bytes{}, Bytes{0xFF}}) {
    const std::string file = Folder.Write("small.mjpg", content);
    TThreadHolder<TZNMJPEGMedia> player(NewPlayer(file, 25));
    StartThread(player.Get());
    ASSERT_TRUE(player.WaitEnd());
    EXPECT_FALSE(player.Result);
    EXPECT_EQ(Camera->Errors().size(), 1u) << "no error beyond the missing file's";
  }
  EXPECT_EQ(View->Count(), 0u);
}

TEST_F(PlayerTest, AbortInTheMiddleStopsTheFeedAtOnce) {
  std::vector<Bytes> frames;
  for (int i = 0; i < 20; ++i) frames.push_back(JpegOf(i));
  const std::string file = Folder.Write("long.mjpg", Concat(frames));
  TThreadHolder<TZNMJPEGMedia> player(NewPlayer(file, 1));  // a slice every 800 ms
  StartThread(player.Get());
  ASSERT_TRUE(PumpUntil([&] { return View->Count() >= 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  player->Abort();
  ASSERT_TRUE(player.WaitEnd(3000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(700));
  EXPECT_FALSE(player.Result);
  EXPECT_LT(View->Count(), 20u);
}
