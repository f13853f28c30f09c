// Encoding with the FFmpeg engine object and its encoder thread: files checked by ffprobe and by
// decoding them back with the ffmpeg tool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "engines/FFmpegEncodeTestSupport.h"
#include "engines/FFmpegTestSupport.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFMpegThreads.h"
#include "engines/ZNUFFmpegFuncs.h"
#include "engines/ZNUFFmpegSW.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

using namespace fftest;

namespace {

class FFmpegEncodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
  }
  TTempFolder Dir;
};

// A grey level for source frame K that survives YUV coding.
uint8_t LevelOf(int K) { return static_cast<uint8_t>(16 + 5 * K); }
int FrameOfLevel(double Level) { return static_cast<int>(std::lround((Level - 16) / 5)); }

TEST_F(FFmpegEncodeTest, TenFramesASecondIntoTwentyFiveRepeatTheNewestFrameEachTick) {
  const std::string file = Dir.File("counter.mp4");
  {
    TManualEncoder rec(file, 25, 64, 48, /*Audio=*/false);
    ASSERT_FALSE(rec.Thread->GetFFMpeg()->GetErrInit());
    TZNXBitmap frame(64, 48);
    // Frame k arrives at k x 100 ms; tick n runs at n x 40 ms.
    for (int n = 0; n < 100; ++n) {
      const int k = n * 40 / 100;
      frame.FillData(LevelOf(k));
      if (n * 40 % 100 < 40) rec.Thread->AddFrame(&frame);
      ASSERT_TRUE(rec.Tick(n)) << "tick " << n;
    }
  }
  const TProbe probe = Probe(file);
  EXPECT_EQ(probe.Frames, 100);
  EXPECT_EQ(probe.Width, 64);
  EXPECT_EQ(probe.Height, 48);
  EXPECT_EQ(probe.Rate, "25/1");
  const std::vector<double> levels = DecodeGreyLevels(file, 100);
  ASSERT_EQ(levels.size(), 100u);
  for (int n = 0; n < 100; ++n) EXPECT_EQ(FrameOfLevel(levels[n]), n * 40 / 100) << "picture " << n;
}

TEST_F(FFmpegEncodeTest, WithSoundTheTicksBeforeTheFirstFrameAreBlack) {
  const std::string file = Dir.File("black.mkv");
  {
    TManualEncoder rec(file, 25, 64, 48, /*Audio=*/true);
    ASSERT_FALSE(rec.Thread->GetFFMpeg()->GetErrInit());
    TZNXBitmap frame(64, 48);
    frame.FillData(200);
    for (int n = 0; n < 10; ++n) {
      rec.AddSound(std::vector<int16_t>(44100 / 25, 1000));
      if (n == 5) rec.Thread->AddFrame(&frame);
      ASSERT_TRUE(rec.Tick(n));
    }
  }
  const std::vector<double> levels = DecodeGreyLevels(file, 10);
  ASSERT_EQ(levels.size(), 10u);
  for (int n = 0; n < 5; ++n) EXPECT_LT(levels[n], 20) << n;
  for (int n = 5; n < 10; ++n) EXPECT_GT(levels[n], 190) << n;
}

TEST_F(FFmpegEncodeTest, WithoutSoundTicksWaitForTheFirstFrameAndPauseEncodesNothing) {
  const std::string file = Dir.File("pause.mp4");
  {
    TManualEncoder rec(file, 25, 64, 48, false);
    TZNXBitmap frame(64, 48);
    frame.FillData(100);
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(rec.Tick(n));  // nothing yet
    rec.Thread->AddFrame(&frame);
    for (int n = 5; n < 10; ++n) ASSERT_TRUE(rec.Tick(n));
    rec.Thread->Paused = true;
    rec.Thread->AddFrame(&frame);
    for (int n = 10; n < 20; ++n) ASSERT_TRUE(rec.Tick(n));
    rec.Thread->Paused = false;
    for (int n = 20; n < 25; ++n) ASSERT_TRUE(rec.Tick(n));
  }
  EXPECT_EQ(Probe(file).Frames, 10);
}

TEST_F(FFmpegEncodeTest, ALateClockRunsTheOverdueTicksBackToBack) {
  const std::string file = Dir.File("late.mp4");
  TZNXBitmap frame(64, 48);
  frame.FillData(100);
  {
    TManualEncoder rec(file, 30, 64, 48, false);
    rec.Thread->AddFrame(&frame);
    ASSERT_TRUE(rec.Tick(0));
    // 30 frames per second tick at 0, 33, 66, 100 ms: at 1000 ms ticks 1..30 are due, not 29 or 31.
    rec.Clock.Set(rec.Start + 1000);
    rec.Thread->Event->SetEvent();
    ASSERT_TRUE(PumpUntil([&] { return rec.Thread->GetTicksRun() >= 31; }, 20000));
    PumpFor(50);
    EXPECT_EQ(rec.Thread->GetTicksRun(), 31);
  }
  EXPECT_EQ(Probe(file).Frames, 31);
}

TEST_F(FFmpegEncodeTest, AnOddFrameIsCutNotShearedAtTheOutputSize) {
  const std::string file = Dir.File("odd.mkv");
  {
    TManualEncoder rec(file, 25, 64, 48, false, /*Codec=*/"ffv1", /*PixelFormat=*/AV_PIX_FMT_BGRA);
    // 65 x 49: the left half dark, the right half bright, the extra column bright.
    TZNXBitmap frame(65, 49);
    for (int y = 0; y < 49; ++y)
      for (int x = 0; x < 65; ++x) frame.ScanLine(y)[x] = x < 32 ? 0xFF101010u : 0xFFF0F0F0u;
    rec.Thread->AddFrame(&frame);
    ASSERT_TRUE(rec.Tick(0));
  }
  const std::vector<uint8_t> picture = DecodeBGRA(file, 64, 48, 1);
  ASSERT_EQ(picture.size(), 64u * 48 * 4);
  for (int y = 0; y < 48; ++y) {
    EXPECT_EQ(picture[(y * 64 + 0) * 4], 0x10) << y;
    EXPECT_EQ(picture[(y * 64 + 31) * 4], 0x10) << y;
    EXPECT_EQ(picture[(y * 64 + 32) * 4], 0xF0) << y;
  }
}

// The failures that keep a recording from starting: each reports its error and leaves no file.
TEST_F(FFmpegEncodeTest, ARecordingThatCannotStartReportsAndLeavesNoFile) {
  struct TCase {
    const char* Name;
    std::string File;
    int32_t VideoCodec;
    std::string VideoCodecName;
    int32_t Code;
  };
  std::filesystem::create_directory(Dir.File("ro"));
  std::filesystem::permissions(Dir.File("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const bool rootWrites = ::access(Dir.File("ro").c_str(), W_OK) == 0;
  const TCase cases[] = {
      {"unknown codec id", Dir.File("a.mp4"), 99999, "", 2023},
      {"audio encoder as video", Dir.File("b.mp4"), 0, "aac", 2030},
      {"folder not writable", Dir.File("ro/c.mp4"), 0, "", 2016},
      {"no such folder", Dir.File("none/d.mp4"), 0, "", 2016},
  };
  for (const TCase& c : cases) {
    if (rootWrites && std::string(c.Name) == "folder not writable") continue;
    SCOPED_TRACE(c.Name);
    TZNXFFMPEG engine(nullptr, true);
    std::vector<int32_t> codes;
    engine.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string&, bool&) {
      codes.push_back(Code);
    };
    engine.UseAudio = false;
    engine.OutVideoWidth = 64;
    engine.OutVideoHeight = 48;
    engine.OutVideoCodecID = c.VideoCodec;
    engine.VideoCodecName = c.VideoCodecName;
    EXPECT_FALSE(engine.VideoEncodeFile(c.File));
    EXPECT_TRUE(engine.GetErrInit());
    engine.EncodeVideoFrameAndAudio();
    engine.VideoEncodeDeinit();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), c.Code);
    EXPECT_FALSE(std::filesystem::exists(c.File));
  }
  std::filesystem::permissions(Dir.File("ro"), std::filesystem::perms::owner_all);
}

// Sound-only files last their sample count over their rate.
TEST_F(FFmpegEncodeTest, SoundOnlyFilesLastTheirSamplesOverTheRate) {
  struct TCase {
    const char* File;
    int32_t CodecID;
    int32_t Channels;
    TZNSampleFormat Format;
    double Tolerance;  // what the container adds by itself (the ffmpeg tool's own files show it too)
    int32_t Rate = 44100;  // of the encoder; the sound comes at 44100 Hz
  };
  const TCase cases[] = {
      {"s.wav", AV_CODEC_ID_PCM_S16LE, 2, znsf16, 0.001},
      {"s.mp3", AV_CODEC_ID_MP3, 1, znsfFloat, 0.04},
      {"s.mkv", AV_CODEC_ID_FLAC, 2, znsf16, 0.01},
      {"s.flv", AV_CODEC_ID_MP3, 1, znsfFloat, 0.03},
      // MP2 takes at most two channels: four are negotiated down, and the buffers follow.
      {"s4.mp2", AV_CODEC_ID_MP2, 4, znsf16, 0.03},
      // Resampled on the way: more samples come out than go in.
      {"s48.mkv", AV_CODEC_ID_FLAC, 1, znsf16, 0.01, 48000},
  };
  const int32_t samples = 44100 * 2 + 1234;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string file = Dir.File(c.File);
    TZNXFFMPEG engine(nullptr, true);
    std::vector<int32_t> codes;
    engine.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t Code, const std::string&, bool&) {
      codes.push_back(Code);
    };
    ASSERT_TRUE(engine.AudioEncodeInit(file, 128000, c.Rate, c.Channels, c.Format, c.CodecID, ""));
    EXPECT_LE(engine.OutAudioChannels, c.Channels);
    EXPECT_EQ(engine.OutAudioSampleRate, c.Rate);
    {
      const std::vector<int16_t> block = Tone(4410, 44100, 1000, 2);
      uint8_t** planes = nullptr;
      int32_t size = 0;
      engine.Lock();
      const bool converted =
          engine.ConvertAudioStream(block.data(), 4410 * 4, planes, size, AV_SAMPLE_FMT_S16, 2, 0, 44100);
      engine.Unlock();
      ASSERT_TRUE(converted);
      const int32_t perSample = GetFFmpegSampleSize(engine.OutAudioSampleFormat) *
                                (engine.OutAudioPlanarFormat ? 1 : engine.OutAudioChannels);
      if (c.Rate > 44100) {
        EXPECT_GT(size / perSample, 4410);
      }
    }
    WriteSoundOnly(engine, Tone(samples, 44100, 1000, 2), 2, 44100);
    engine.AudioEncodeDeinit();
    EXPECT_TRUE(codes.empty());
    EXPECT_NEAR(ProbeDuration(file), double(samples) / 44100, c.Tolerance);
  }
}

// A 1 kHz tone of 100 ms at the start of every second, and a flash of the same span, recorded for
// 60 s at 30 frames per second: cross-correlating the decoded sound's loudness with the decoded
// pictures' brightness finds them within one picture of each other.
TEST_F(FFmpegEncodeTest, SoundAndPicturesStayInStepOverAMinute) {
  const std::string file = Dir.File("sync.mp4");
  constexpr int kFps = 30, kRate = 44100, kSeconds = 60;
  const std::vector<int16_t> tone = Tone(kRate / 10, kRate, 1000, 1);
  {
    TManualEncoder rec(file, kFps, 64, 48, /*Audio=*/true);
    ASSERT_FALSE(rec.Thread->GetFFMpeg()->GetErrInit());
    TZNXBitmap frame(64, 48);
    for (int n = 0; n < kFps * kSeconds; ++n) {
      // The sound of the tick's span, [n, n + 1) / fps.
      std::vector<int16_t> block(kRate / kFps, 0);
      for (size_t i = 0; i < block.size(); ++i) {
        const size_t at = (static_cast<size_t>(n) * block.size() + i) % kRate;
        if (at < tone.size()) block[i] = tone[at];
      }
      rec.AddSound(block);
      frame.FillData(n % kFps < kFps / 10 ? 235 : 16);
      rec.Thread->AddFrame(&frame);
      ASSERT_TRUE(rec.Tick(n)) << n;
    }
  }
  const std::vector<double> levels = DecodeGreyLevels(file, kFps * kSeconds);
  const std::vector<int16_t> sound = DecodeSound(file, kRate);
  ASSERT_EQ(levels.size(), size_t(kFps * kSeconds));
  ASSERT_GE(sound.size(), size_t(kRate * (kSeconds - 1)));
  // Both as signals of one value per millisecond.
  const size_t ms = kSeconds * 1000;
  std::vector<double> video(ms), audio(ms);
  for (size_t t = 0; t < ms; ++t) {
    video[t] = levels[std::min(levels.size() - 1, t * kFps / 1000)] > 128 ? 1 : 0;
    double sum = 0;
    for (size_t i = t * kRate / 1000; i < (t + 1) * kRate / 1000 && i < sound.size(); ++i) sum += std::abs(sound[i]);
    audio[t] = sum > 1000 * double(kRate) / 1000 ? 1 : 0;
  }
  int bestLag = 0;
  double best = -1;
  for (int lag = -300; lag <= 300; ++lag) {
    double sum = 0;
    for (size_t t = 300; t + 300 < ms; ++t) sum += video[t] * audio[static_cast<size_t>(static_cast<int>(t) + lag)];
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  RecordProperty("SoundLagMs", bestLag);
  std::printf("sound against pictures over %d s: %+d ms\n", kSeconds, bestLag);
  EXPECT_LE(std::abs(bestLag), 1000 / kFps);
  EXPECT_GT(best, 0);
}

// Which video encoder a recording gets: by name first, then by id, then the container's own.
TEST_F(FFmpegEncodeTest, TheVideoEncoderComesFromTheNameThenTheIdThenTheContainer) {
  struct TCase {
    const char* File;
    std::string Name;
    int32_t Id;
    const char* Codec;
  };
  const TCase cases[] = {
      {"a.mp4", "", AV_CODEC_ID_NONE, "h264"},
      {"b.mp4", "no-such-encoder", AV_CODEC_ID_MPEG4, "mpeg4"},
      {"c.mkv", "mpeg4", AV_CODEC_ID_NONE, "mpeg4"},
      {"d.avi", "", AV_CODEC_ID_MJPEG, "mjpeg"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string file = Dir.File(c.File);
    TZNXFFMPEG engine(nullptr, true);
    engine.UseAudio = false;
    engine.OutVideoWidth = 64;
    engine.OutVideoHeight = 48;
    engine.VideoCodecName = c.Name;
    engine.OutVideoCodecID = c.Id;
    if (c.Id == AV_CODEC_ID_MJPEG) engine.OutVideoPixelFormat = AV_PIX_FMT_YUVJ420P;
    TZNXBitmap frame(64, 48);
    frame.FillData(90);
    engine.OnNextVideoFrame = [&](void* Frame) { engine.SetFrameImg(Frame, &frame); };
    ASSERT_TRUE(engine.VideoEncodeFile(file));
    for (int i = 0; i < 3; ++i) engine.EncodeVideoFrameAndAudio();
    engine.VideoEncodeDeinit();
    std::string out;
    fftest::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name", "-of",
         "default=nw=1:nk=1", file},
        &out);
    EXPECT_EQ(out, std::string(c.Codec) + "\n");
    EXPECT_EQ(Probe(file).Frames, 3);
  }
}

// Sound of one and a half encoder frames: one frame goes out with the tick, the rest with the close,
// and decoding gives back every sample.
TEST_F(FFmpegEncodeTest, TheSoundLeftAtTheCloseIsWrittenToo) {
  const std::string file = Dir.File("rest.mp4");
  {
    TManualEncoder rec(file, 25, 64, 48, /*Audio=*/true);
    ASSERT_FALSE(rec.Thread->GetFFMpeg()->GetErrInit());
    const int32_t frame = rec.Thread->GetFFMpeg()->OutNbSamples;
    ASSERT_GT(frame, 0);
    rec.AddSound(Tone(frame * 3 / 2, 44100, 1000, 1));
    TZNXBitmap picture(64, 48);
    rec.Thread->AddFrame(&picture);
    ASSERT_TRUE(rec.Tick(0));
    EXPECT_EQ(frame, 1024);
  }
  // AAC pads its last frame to a whole one (the ffmpeg tool's own files do the same).
  const std::vector<int16_t> sound = DecodeSound(file, 44100);
  EXPECT_GE(sound.size(), 1536u);
  EXPECT_LE(sound.size(), 2048u);
}

}  // namespace
