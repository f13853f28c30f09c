// The recorder component: its setting rules, the frame path (same size, auto-size restart,
// scaling), the filters, the sound path's restarts and pausing, with real files read by ffprobe.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMediaSource.h"
#include "engines/FFmpegEncodeTestSupport.h"
#include "engines/FFmpegTestSupport.h"
#include "engines/ZNUCamRecorder.h"
#include "engines/ZNUFFMpeg.h"
#include "engines/ZNUFFMpegThreads.h"
#include "support/Pump.h"

using namespace fftest;

namespace {

class TStubSource : public TZNVideoSource {
 public:
  TStubSource() : TZNVideoSource(nullptr) {}
  void Abort() override {}
};

class CamRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not installed";
    Recorder = std::make_unique<TZNCamRecorder>(nullptr);
    Recorder->OnFirstFrame = [this](vcl::TObject*) { ++FirstFrames; };
    Recorder->OnError = [this](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool&) { ++Errors; };
    Recorder->SetOutputFileName(Dir.File("rec.mp4"));
    Recorder->SetVideoSource(&Source);
  }
  void TearDown() override {
    if (Recorder) Recorder->SetVideoSource(nullptr);
    Recorder.reset();
  }
  void Frame(int32_t Width, int32_t Height, uint16_t Index = 0, vcl::TGUID Guid = {}) {
    TZNXBitmap bmp(Width, Height);
    bmp.FillData(120);
    Recorder->RecorderGetImage(&Source, &bmp, Guid, Index);
  }
  TTempFolder Dir;
  TStubSource Source;
  std::unique_ptr<TZNCamRecorder> Recorder;
  std::atomic<int> FirstFrames{0}, Errors{0};
};

TEST(CamRecorderRules, FrameSizesRoundDownToEven) {
  const std::pair<int32_t, int32_t> cases[] = {{721, 720}, {720, 720}, {1, 0}, {0, 0}, {-3, 0}, {-4, 0}, {3, 2}};
  for (auto [in, out] : cases) EXPECT_EQ(TZNCamRecorder::EvenRound(in), out) << in;
  TZNCamRecorder recorder(nullptr);
  recorder.SetVideoWidth(721);
  EXPECT_EQ(recorder.GetVideoWidth(), 720);
  recorder.SetVideoHeight(-3);
  EXPECT_EQ(recorder.GetVideoHeight(), 0);
}

TEST(CamRecorderRules, EncodingParametersAssignFromTheirOwnKindOnly) {
  TZNCamRecorder a(nullptr), b(nullptr);
  a.GetVideoEncodingParameters()->SetGroupOfPicturesSize(50);
  a.GetVideoEncodingParameters()->SetMaxBFrameCount(0);
  b.SetVideoEncodingParameters(a.GetVideoEncodingParameters());
  EXPECT_EQ(b.GetVideoEncodingParameters()->GetGroupOfPicturesSize(), 50);
  EXPECT_EQ(b.GetVideoEncodingParameters()->GetMaxBFrameCount(), 0);
  EXPECT_EQ(b.GetVideoEncodingParameters()->GetReferenceFrameCount(), -1);
  EXPECT_EQ(b.GetVideoEncodingParameters()->GetOwner(), &b);
  vcl::TPersistent other;
  EXPECT_THROW(b.GetVideoEncodingParameters()->Assign(&other), vcl::Exception);
}

TEST(CamRecorderRules, PausingWithoutARecordingIsRefused) {
  TZNCamRecorder recorder(nullptr);
  EXPECT_THROW(recorder.SetPaused(true), EZNMediaError);
  recorder.SetPaused(false);
  EXPECT_FALSE(recorder.GetPaused());
}

TEST_F(CamRecorderTest, AStoppingSettingEndsTheRecordingAndAnEqualValueDoesNot) {
  Recorder->SetActive(true);
  ASSERT_TRUE(Recorder->IsRecording());
  Recorder->SetVideoWidth(720);
  EXPECT_TRUE(Recorder->GetActive());
  Recorder->SetVideoBitrate(400000);
  EXPECT_FALSE(Recorder->GetActive());
  EXPECT_FALSE(Recorder->IsRecording());
}

TEST_F(CamRecorderTest, ARateOutsideOneToAThousandOrAnUnknownCodecDoesNotStart) {
  Recorder->SetVideoFramePerSec(0);
  Recorder->SetActive(true);
  EXPECT_FALSE(Recorder->GetActive());
  Recorder->SetVideoFramePerSec(25);
  // An encoder that is not a video encoder.
  Recorder->SetVideoCodecName("aac");
  Recorder->SetActive(true);
  EXPECT_FALSE(Recorder->GetActive());
  EXPECT_GT(Errors.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("rec.mp4")));
}

TEST_F(CamRecorderTest, AutoSizeRestartsAtTheFrameSizeAndTheNextFrameIsTheFirst) {
  Recorder->SetActive(true);
  Frame(641, 481);
  EXPECT_EQ(FirstFrames.load(), 0);
  EXPECT_EQ(Recorder->GetVideoWidth(), 640);
  EXPECT_EQ(Recorder->GetVideoHeight(), 480);
  EXPECT_TRUE(Recorder->GetActive());
  EXPECT_EQ(Recorder->GetEncoder()->GetFFMpeg()->GetOutputVideoWidth(), 640);
  Frame(641, 481);
  EXPECT_EQ(FirstFrames.load(), 1);
  // Ticks before the first frame encode nothing (no sound): wait for five after it.
  TZNFFMpegEncode* second = Recorder->GetEncoder();
  const int64_t after = second->GetTicksRun();
  ASSERT_TRUE(PumpUntil([&] { return second->GetTicksRun() >= after + 5; }, 10000));
  Recorder->SetActive(false);
  const TProbe p = Probe(Dir.File("rec.mp4"));
  EXPECT_EQ(p.Width, 640);
  EXPECT_EQ(p.Height, 480);
  EXPECT_GE(p.Frames, 5);
}

TEST_F(CamRecorderTest, AFixedSizeScalesOtherFramesIntoIt) {
  Recorder->SetVideoAutoSize(false);
  Recorder->SetActive(true);
  Frame(1280, 720);
  EXPECT_EQ(FirstFrames.load(), 1);
  TZNFFMpegEncode* enc = Recorder->GetEncoder();
  const int64_t after = enc->GetTicksRun();
  ASSERT_TRUE(PumpUntil([&] { return enc->GetTicksRun() >= after + 3; }, 10000));
  Recorder->SetActive(false);
  const TProbe p = Probe(Dir.File("rec.mp4"));
  EXPECT_EQ(p.Width, 720);
  EXPECT_EQ(p.Height, 576);
}

TEST_F(CamRecorderTest, FramesOfAnotherSourceOrIndexAreIgnored) {
  vcl::TGUID guid{};
  guid.D1 = 0x1234;
  Recorder->SourceVideoGUID = GUIDToStringA(guid);
  Recorder->SourceVideoIndex = 2;
  Recorder->SetActive(true);
  TZNFFMpegEncode* enc = Recorder->GetEncoder();
  Frame(720, 576, 2, vcl::TGUID{});
  Frame(720, 576, 1, guid);
  EXPECT_EQ(FirstFrames.load(), 0);
  Frame(720, 576, 2, guid);
  EXPECT_EQ(FirstFrames.load(), 1);
  EXPECT_EQ(Recorder->GetEncoder(), enc);
}

TEST_F(CamRecorderTest, ANewSoundFormatRestartsOnceWhenSoundIsRecorded) {
  TStubSource sound;
  Recorder->SetAudioSource(&sound);
  Recorder->SetActive(true);
  vcl::TMemoryStream block;
  const std::vector<int16_t> pcm(4410 * 2, 100);
  block.Write(pcm.data(), static_cast<int64_t>(pcm.size() * 2));
  const auto give = [&](int32_t Rate, int32_t Channels) {
    Recorder->RecorderGetAudio(&sound, &block, 4410 * 2 * Channels, vcl::TGUID{}, 0, 0, 0, Rate, znbps16, Channels);
  };
  // A restart makes a new encoder thread, whose clock starts again from tick 0.
  const auto ticked = [&] { return PumpUntil([&] { return Recorder->GetEncoder()->GetTicksRun() >= 25; }, 10000); };
  ASSERT_TRUE(ticked());
  give(44100, 1);
  EXPECT_GE(Recorder->GetEncoder()->GetTicksRun(), 25);
  give(44100, 2);
  EXPECT_LT(Recorder->GetEncoder()->GetTicksRun(), 25);
  EXPECT_EQ(Recorder->GetEncoder()->GetFFMpeg()->EncInAudioChannels, 2);
  ASSERT_TRUE(ticked());
  give(44100, 2);
  EXPECT_GE(Recorder->GetEncoder()->GetTicksRun(), 25);
  give(48000, 2);
  EXPECT_LT(Recorder->GetEncoder()->GetTicksRun(), 25);
  EXPECT_EQ(Recorder->GetEncoder()->GetFFMpeg()->EncInAudioSampleRate, 48000);
  EXPECT_TRUE(Recorder->IsRecording());
  Recorder->SetPaused(true);
  EXPECT_TRUE(Recorder->GetPaused());
  Recorder->SetActive(false);
  Recorder->SetAudioSource(nullptr);
  EXPECT_EQ(Errors.load(), 0);
}

TEST_F(CamRecorderTest, WithoutFFmpegActiveFallsBackAndNoFileIsMade) {
  PinInstalledFFmpeg();
  TTempFolder empty;
  LoadFFMpegLibraries(empty.Path());
  Recorder->SetActive(true);
  EXPECT_FALSE(Recorder->GetActive());
  EXPECT_FALSE(Recorder->IsRecording());
  Frame(720, 576);
  EXPECT_EQ(FirstFrames.load(), 0);
  {
    // The engine alone refuses too.
    TZNXFFMPEG engine(nullptr, true);
    EXPECT_FALSE(engine.VideoEncodeFile(Dir.File("direct.mp4")));
    EXPECT_FALSE(engine.AudioEncodeInit(Dir.File("direct.wav"), 64000, 44100, 1, znsf16, AV_CODEC_ID_PCM_S16LE, ""));
  }
  LoadFFMpegLibraries("");
  ASSERT_TRUE(IsSupportedFFmpeg());
  EXPECT_FALSE(std::filesystem::exists(Dir.File("rec.mp4")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("direct.mp4")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("direct.wav")));
}

TEST_F(CamRecorderTest, AFreedVideoSourceIsDroppedAndTheRecordingGoesOnWithoutVideo) {
  TStubSource sound;
  Recorder->SetVideoSource(nullptr);
  Recorder->SetOutputFileName(Dir.File("rec.mkv"));
  auto* video = new TStubSource;
  Recorder->SetVideoSource(video);
  Recorder->SetAudioSource(&sound);
  Recorder->SetActive(true);
  ASSERT_TRUE(Recorder->IsRecording());
  EXPECT_TRUE(Recorder->GetEncoder()->GetFFMpeg()->UseVideo);
  EXPECT_EQ(video->GetCamRecorders().Count(), 1);
  delete video;
  EXPECT_EQ(Recorder->GetVideoSource(), nullptr);
  EXPECT_TRUE(Recorder->GetActive());
  ASSERT_TRUE(Recorder->IsRecording());
  EXPECT_FALSE(Recorder->GetEncoder()->GetFFMpeg()->UseVideo);
  Recorder->SetActive(false);
  Recorder->SetAudioSource(nullptr);
  EXPECT_EQ(sound.GetCamRecorders().Count(), 0);
}

}  // namespace
