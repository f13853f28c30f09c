// The media-file player: a camera of the file device type playing files made by the ffmpeg tool,
// through the FFmpeg engine (pictures compared byte for byte with the ffmpeg tool's) and through
// the GStreamer graph (compared with gst-launch's); remux outputs through the camera's settings;
// the player's volume, balance and sound-stream rules on a real graph.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <spawn.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUBitmap.h"
#include "devices/ZNUWinPlayer.h"
#include "engines/ZNUFFMpeg.h"
#include "platform/win/Files.h"
#include "support/Pump.h"

extern char** environ;

namespace {

bool GStreamerLoads() {
  TZNCamera cam(nullptr);
  return cam.IsGStreamerAvailable();
}

// Runs a program (no shell) and waits; its standard output into Output when given.
int RunProgram(const std::vector<std::string>& Args, std::string* Output = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (Output != nullptr && ::pipe(fds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (fds[1] >= 0) ::close(fds[1]);
  if (rc != 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    return -1;
  }
  if (fds[0] >= 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) Output->append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FFmpeg(std::vector<std::string> Args) {
  Args.insert(Args.begin(), {"ffmpeg", "-v", "error", "-y"});
  return RunProgram(Args) == 0;
}

std::vector<uint8_t> ReadFile(const std::string& Name) {
  std::ifstream in(Name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TFolder {
 public:
  TFolder() : FPath(win::CreatePrivateTempFolder("zn_player_")) {}
  ~TFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string File(const std::string& Name) const { return FPath + Name; }

 private:
  std::string FPath;
};

// What the camera delivers: the bytes of the first Keep pictures, and the count of all.
struct TPictures {
  std::mutex Lock;
  std::vector<std::vector<uint8_t>> Kept;
  std::vector<std::pair<int32_t, int32_t>> Sizes;
  size_t Keep = 0;
  std::atomic<int> Count{0};
  std::atomic<int> Ended{0}, Started{0};
  std::vector<int32_t> Errors;
  void Attach(TZNCamera& Cam) {
    Cam.OnGetImage = [this](vcl::TObject*, TZNXBitmap* Img) {
      std::lock_guard<std::mutex> guard(Lock);
      if (Kept.size() < Keep) Kept.emplace_back(Img->Bytes(), Img->Bytes() + Img->GetSize());
      Sizes.emplace_back(Img->GetWidth(), Img->GetHeight());
      ++Count;
    };
    Cam.OnEndVideoStream = [this](vcl::TObject*, int32_t) { ++Ended; };
    Cam.OnStartVideoStream = [this](vcl::TObject*) { ++Started; };
    Cam.OnError = [this](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string&, bool&) {
      std::lock_guard<std::mutex> guard(Lock);
      Errors.push_back(Code);
    };
  }
  std::vector<uint8_t> Joined() {
    std::lock_guard<std::mutex> guard(Lock);
    std::vector<uint8_t> all;
    for (const auto& p : Kept) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

// A test file: ffmpeg's arguments for it.
struct TMedia {
  const char* Name;
  std::vector<std::string> Codec;
};

const std::vector<TMedia> kMedia = {
    {"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"}},
    {"mpeg4.avi", {"-c:v", "mpeg4", "-q:v", "4"}},
    {"mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj420p"}},
    {"h264.ts", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p"}},
};

class FilePlayer : public ::testing::Test {
 protected:
  std::string Make(const TMedia& Media, int Frames, const std::string& Size = "160x120", bool Sound = false) {
    const std::string file = FFolder.File(Media.Name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + Size + ":rate=25"};
    if (Sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"});
    args.insert(args.end(), {"-frames:v", std::to_string(Frames)});
    args.insert(args.end(), Media.Codec.begin(), Media.Codec.end());
    if (Sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(file);
    EXPECT_TRUE(FFmpeg(args)) << Media.Name;
    return file;
  }

  // The first N pictures as the ffmpeg tool makes them (BGRA, bilinear).
  std::vector<uint8_t> FFmpegPictures(const std::string& File, int N) {
    const std::string out = File + ".bgra";
    EXPECT_TRUE(FFmpeg({"-i", File, "-frames:v", std::to_string(N), "-sws_flags", "bilinear", "-pix_fmt", "bgra",
                        "-f", "rawvideo", out}));
    return ReadFile(out);
  }

  // The first N pictures as GStreamer's decoders and converter make them, widened to BGRA.
  std::vector<uint8_t> GStreamerPictures(const std::string& File, int N, int Width, int Height) {
    const std::string out = File + ".bgr";
    EXPECT_EQ(RunProgram({"gst-launch-1.0", "-q", "filesrc", "location=" + File, "!", "decodebin", "!", "videoconvert", "!",
                   "video/x-raw,format=BGR", "!", "filesink", "location=" + out}),
              0);
    const std::vector<uint8_t> bgr = ReadFile(out);
    const size_t stride = (static_cast<size_t>(Width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bgra;
    for (int n = 0; n < N; ++n)
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
          const size_t at = (static_cast<size_t>(n) * Height + y) * stride + static_cast<size_t>(x) * 3;
          if (at + 3 > bgr.size()) return bgra;
          bgra.insert(bgra.end(), {bgr[at], bgr[at + 1], bgr[at + 2], 0xFF});
        }
    return bgra;
  }

  // Plays File on a camera of the file device type to its end.
  void PlayToEnd(TZNCamera& Cam, TPictures& Got, const std::string& File, bool UseFFmpeg) {
    Got.Attach(Cam);
    Cam.GetFFMpegProperty()->SetUseFFMpeg(UseFFmpeg);
    Cam.SetSourceFileName(File);
    Cam.SetDeviceType(zndtFile);
    Cam.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return Got.Ended.load() > 0; }, 60000)) << File;
  }

  TFolder FFolder;
};

}  // namespace

// Each kind of file plays to its end on both roads, its first pictures equal byte for byte to the
// ffmpeg tool's (through the FFmpeg engine, the same scaler and flags) or to gst-launch's (through
// the GStreamer graph, the same decoders and converter); the stream's start and end reach the
// camera's events.
TEST_F(FilePlayer, EachKindOfFilePlaysOnBothRoads) {
  ASSERT_TRUE(IsSupportedFFmpeg());
  constexpr int kFrames = 12, kCompared = 5;
  for (const bool ffmpegRoad : {true, false}) {
    if (!ffmpegRoad && !GStreamerLoads()) {
      ADD_FAILURE() << "GStreamer does not load: the graph road is not tested";
      continue;
    }
    for (const TMedia& media : kMedia) {
#if defined(__SANITIZE_THREAD__)
      // GStreamer's FFmpeg decoder plugin hands FFmpeg's pictures between its threads through
      // reference counts ThreadSanitizer cannot see (both libraries are not instrumented); the
      // graph road is checked here on the Motion-JPEG file, which GStreamer decodes itself.
      if (!ffmpegRoad && std::string(media.Name) != "mjpeg.avi") continue;
#endif
      SCOPED_TRACE(std::string(media.Name) + (ffmpegRoad ? " through FFmpeg" : " through GStreamer"));
      const std::string file = Make(media, kFrames);
      TPictures got;  // outlives the camera, whose worker delivers into it
      got.Keep = kCompared;
      {
        TZNCamera cam(nullptr);
        PlayToEnd(cam, got, file, ffmpegRoad);
        EXPECT_EQ(got.Started.load(), 1);
      }
      EXPECT_EQ(got.Count.load(), kFrames);
      EXPECT_TRUE(got.Errors.empty());
      const std::vector<uint8_t> expected =
          ffmpegRoad ? FFmpegPictures(file, kCompared) : GStreamerPictures(file, kCompared, 160, 120);
      ASSERT_EQ(expected.size(), static_cast<size_t>(kCompared) * 160 * 120 * 4);
      EXPECT_TRUE(got.Joined() == expected);
    }
  }
}

// A file whose picture size changes mid-way (two segments of a TS file) plays to its end: every
// picture arrives, at the size of the first.
TEST_F(FilePlayer, AResolutionSwitchPlaysThrough) {
  ASSERT_TRUE(IsSupportedFFmpeg());
  const TMedia ts = kMedia[3];
  const std::string small = Make({"small.ts", ts.Codec}, 10, "160x120");
  const std::string large = Make({"large.ts", ts.Codec}, 10, "320x240");
  const std::string both = FFolder.File("both.ts");
  {
    std::ofstream out(both, std::ios::binary);
    for (const std::string& part : {small, large}) {
      const std::vector<uint8_t> bytes = ReadFile(part);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  TPictures got;
  {
    TZNCamera cam(nullptr);
    PlayToEnd(cam, got, both, true);
  }
  EXPECT_EQ(got.Count.load(), 20);
  std::lock_guard<std::mutex> guard(got.Lock);
  for (const auto& size : got.Sizes) EXPECT_EQ(size, std::make_pair(160, 120));
}

// The camera's remux settings record through the player's engine: a target on before the play
// copies the whole file; one switched on during the play starts at the next key frame.
TEST_F(FilePlayer, CameraRemuxTargetsRecordThroughThePlayer) {
  ASSERT_TRUE(IsSupportedFFmpeg());
  const std::string file = Make(kMedia[0], 36);
  const std::string whole = FFolder.File("whole.mkv"), later = FFolder.File("later.mkv");
  TPictures got;
  {
    TZNCamera cam(nullptr);
    cam.GetFFMpegProperty()->GetRemuxing()->SetFileName(whole);
    cam.GetFFMpegProperty()->GetRemuxing()->SetActive(true);
    cam.GetFFMpegProperty()->GetRemuxing2()->SetFileName(later);
    cam.GetFFMpegProperty()->SetUseFFMpeg(true);
    cam.SetSourceFileName(file);
    cam.SetDeviceType(zndtFile);
    cam.OnEndVideoStream = [&](vcl::TObject*, int32_t) { ++got.Ended; };
    cam.OnGetImage = [&](vcl::TObject*, TZNXBitmap*) { ++got.Count; };
    cam.PlayVideoStream();
    ASSERT_TRUE(PumpUntil([&] { return got.Count.load() >= 3; }, 30000));
    cam.GetFFMpegProperty()->GetRemuxing2()->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return got.Ended.load() > 0; }, 60000));
  }
  const auto probe = [](const std::string& File) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size,flags", "-of", "csv=p=0", File},
        &out);
    return out;
  };
  const std::string source = probe(file);
  EXPECT_EQ(probe(whole), source);
  const std::string copied = probe(later);
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(copied.substr(copied.find(',') + 1, 1), "K");
  // The tail of the source from a key frame on.
  EXPECT_NE(source.find(copied), std::string::npos);
  EXPECT_LT(copied.size(), source.size());
}

// A file the graph cannot render reports 4002 with the file name, and nothing plays.
TEST_F(FilePlayer, AFileTheGraphCannotRenderReports4002) {
  if (!GStreamerLoads()) GTEST_SKIP() << "GStreamer is not installed";
  const std::string file = FFolder.File("not-media.mp4");
  std::ofstream(file) << "no media here";
  TZNCamera cam(nullptr);
  std::vector<std::pair<int32_t, std::string>> errors;
  cam.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string& Text, bool&) {
    errors.emplace_back(Code, Text);
  };
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  TZNPlayer graphPlayer(file, &cam);
  graphPlayer.CreateVideoDevice();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, 4002);
  EXPECT_EQ(errors[0].second, "Unable to open file " + file);
  EXPECT_EQ(graphPlayer.GetErrCode(), 4002);
  EXPECT_FALSE(graphPlayer.HasGraph());
  EXPECT_FALSE(graphPlayer.IsVideoPlaying());
  EXPECT_EQ(graphPlayer.GetAlias(), "not-media.mp4");
}

// Volume and balance on a graph with sound, and the FFmpeg road's unknown position and length.
TEST_F(FilePlayer, VolumeBalanceAndPositionFollowTheirRules) {
  if (!GStreamerLoads() || !IsSupportedFFmpeg()) GTEST_SKIP() << "GStreamer or FFmpeg is not installed";
  // Motion-JPEG pictures: GStreamer decodes them itself (no decoder threads of another library).
  const std::string file = Make({"sound.mkv", kMedia[2].Codec}, 25, "160x120", true);
  TZNCamera cam(nullptr);
  {
    TZNPlayer engine(file, &cam);
    ASSERT_TRUE(engine.HasEngine());
    EXPECT_EQ(engine.GetVideoLength(), -1.0);
    EXPECT_EQ(engine.GetVideoPosition(), -1.0);
    EXPECT_EQ(engine.GetVideoSpeed(), -1.0);
    EXPECT_EQ(engine.GetVolume(), 0);
    EXPECT_EQ(engine.GetBalance(), 100);
  }
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  TZNPlayer player(file, &cam);
  player.CreateVideoDevice();
  ASSERT_TRUE(player.HasGraph());
  ASSERT_EQ(player.GetSoundStreamsCount(), 1);
  EXPECT_NEAR(player.GetVideoLength(), 1.0, 0.1);
  EXPECT_EQ(player.GetVideoSpeed(), 1.0);
  const struct {
    int32_t Percent, Device, Back;
  } volumes[] = {{100, 0, 100}, {10, -5000, 10}, {1, -10000, 0}, {0, -10000, 0}, {150, 0, 100}, {-5, -10000, 0}};
  for (const auto& v : volumes) {
    player.SetVolume(v.Percent);
    EXPECT_EQ(player.GetVolumeSoundStream(0), v.Device) << v.Percent;
    EXPECT_EQ(player.GetVolume(), v.Back) << v.Percent;
  }
  const struct {
    int32_t Set, Get;
  } balances[] = {{100, 100}, {0, 200}, {50, 150}, {150, 100}};
  for (const auto& b : balances) {
    player.SetBalance(b.Set);
    EXPECT_EQ(player.GetBalance(), b.Get) << b.Set;
  }
  // -1 selects all streams without changing a volume; all sound on again plays at the current one.
  player.SetVolume(10);
  player.SetIndexSoundChannel(-1);
  EXPECT_EQ(player.GetIndexSoundChannel(), -1);
  EXPECT_TRUE(player.GetAllSound());
  EXPECT_EQ(player.GetVolumeSoundStream(0), -5000);
  player.EnabledAllSoundStream(0, false);
  EXPECT_EQ(player.GetVolumeSoundStream(0), -10000);
  player.SetAllSound(true);
  EXPECT_EQ(player.GetVolumeSoundStream(0), -5000);
}

// With two audio streams, choosing the second mutes the first; an index past the last mutes both.
TEST_F(FilePlayer, ChoosingASoundStreamMutesTheOthers) {
  if (!GStreamerLoads()) GTEST_SKIP() << "GStreamer is not installed";
  const std::string file = FFolder.File("two.mkv");
  ASSERT_TRUE(FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
                      "sine=frequency=440", "-f", "lavfi", "-i", "sine=frequency=880", "-map", "0:v", "-map", "1:a",
                      "-map", "2:a", "-t", "1", "-c:v", "mjpeg", "-c:a", "aac", file}));
  TZNCamera cam(nullptr);
  cam.GetFFMpegProperty()->SetUseFFMpeg(false);
  TZNPlayer player(file, &cam);
  player.CreateVideoDevice();
  ASSERT_TRUE(player.HasGraph());
  ASSERT_EQ(player.GetSoundStreamsCount(), 2);
  player.SetVolume(100);  // the default stream 0 plays
  player.SetSoundStream(1, 0);
  EXPECT_EQ(player.GetVolumeSoundStream(0), -10000);
  EXPECT_EQ(player.GetVolumeSoundStream(1), 0);
  player.SetIndexSoundChannel(5);
  EXPECT_EQ(player.GetIndexSoundChannel(), 2);
  EXPECT_EQ(player.GetVolumeSoundStream(0), -10000);
  EXPECT_EQ(player.GetVolumeSoundStream(1), -10000);
  EXPECT_EQ(player.GetVolumeSoundStream(7), -10000);
}

// StopVideo while the worker waits: Abort runs on the main thread and the worker ends without a
// play.
TEST_F(FilePlayer, StopVideoWhileWaitingEndsTheWorker) {
  ASSERT_TRUE(IsSupportedFFmpeg());
  const std::string file = Make(kMedia[0], 12);
  TZNCamera cam(nullptr);
  TZNPlayer* player = new TZNPlayer(file, &cam);
  std::atomic<int> starts{0};
  player->FOnVideoStart = [&](vcl::TObject*) { ++starts; };
  player->Start();
  player->StopVideo();
  ASSERT_TRUE(PumpUntil([&] { return player->IsFinished(); }, 10000));
  EXPECT_TRUE(player->Terminated());
  EXPECT_EQ(starts.load(), 0);
  delete player;
}
