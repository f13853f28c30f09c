// The engine object against local sources: files made at test time, an RTSP server (GStreamer's,
// over loopback), an MJPEG-over-HTTP server, and a server that accepts and stays silent. Pictures
// and sound are compared with what the ffmpeg tool makes of the same input.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FFmpegEngineTestSupport.h"
#include "FFmpegTestSupport.h"
#include "engines/ZNUFFMPEGObject.h"
#include "engines/ZNUFFMpeg.h"
#include "core/ZNU_libJPEG_IO.h"
#include "platform/ImagePeers.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

using fftest::TPlay;
using fftest::TRecorder;

namespace {

class FFmpegEngine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(IsSupportedFFmpeg()) << libFFMPEG_dynamic_dll_error; }

  // A short H.264 file (B-frames included, so the decoder holds pictures back until the end).
  std::string MakeH264File(const std::string& Name, const std::string& Size, int Frames, bool Sound = false) {
    const std::string file = FFolder.File(Name);
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=" + Size + ":rate=25"};
    if (Sound) args.insert(args.end(), {"-f", "lavfi", "-i", "aevalsrc=sin(440*2*PI*t)|sin(660*2*PI*t):s=44100"});
    if (Sound)
      args.insert(args.end(), {"-t", std::to_string(Frames / 25.0), "-c:a", "aac"});
    else
      args.insert(args.end(), {"-frames:v", std::to_string(Frames)});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"});
    args.push_back(file);
    EXPECT_TRUE(fftest::FFmpeg(args));
    return file;
  }

  // The BGRA pictures the ffmpeg tool makes of a file, with the scaler flags the engine uses.
  std::vector<uint8_t> ReferencePictures(const std::string& File, const std::string& Filter = "") {
    const std::string out = FFolder.File("reference.bgra");
    std::vector<std::string> args = {"-i", File};
    if (!Filter.empty()) args.insert(args.end(), {"-vf", Filter});
    args.insert(args.end(), {"-sws_flags", "bilinear", "-f", "rawvideo", "-pix_fmt", "bgra", out});
    EXPECT_TRUE(fftest::FFmpeg(args));
    return fftest::ReadFile(out);
  }

  fftest::TTempFolder FFolder;
  vcl::TObject FOwner;
};

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& Pictures) {
  std::vector<uint8_t> all;
  for (const auto& p : Pictures) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const std::vector<TZNFFMState> kNormalPlay = {znffmsStarting, znffmsPlaying, znffmsStopping, znffmsInit};
const std::vector<TZNFFMState> kFailedOpen = {znffmsStarting, znffmsError, znffmsInit};

}  // namespace

// A file plays paced at its rate; every picture equals the ffmpeg tool's BGRA picture, the last
// pictures the decoder held back included; the states follow the normal sequence.
TEST_F(FFmpegEngine, FilePlayDeliversEveryPictureInTime) {
  const std::string file = MakeH264File("clip.mp4", "320x240", 10);
  const std::vector<uint8_t> reference = ReferencePictures(file);
  ASSERT_EQ(reference.size(), 10u * 320 * 240 * 4);

  TRecorder recorder;  // outlives the engine: its destructor reports a state
  TZNXFFMPEG engine(&FOwner, false);
  EXPECT_EQ(engine.GetState(), znffmsInit);
  recorder.Attach(engine, true);
  const int64_t start = ZNXGetTickCount();
  engine.PlayVideo(file);
  const int64_t elapsed = ZNXGetTickCount() - start;

  EXPECT_EQ(recorder.States, kNormalPlay);
  EXPECT_EQ(recorder.Started, 1);
  EXPECT_EQ(recorder.Stopped, 1);
  EXPECT_EQ(recorder.Aborted, 0);
  EXPECT_TRUE(recorder.Errors.empty());
  EXPECT_EQ(engine.GetErrCode(), 0);
  ASSERT_EQ(recorder.Frames(), 10);
  EXPECT_EQ(recorder.Width, 320);
  EXPECT_EQ(recorder.Height, 240);
  EXPECT_TRUE(Joined(recorder.Pictures) == reference);
  for (vcl::TObject* sender : recorder.ImageSenders) EXPECT_EQ(sender, &FOwner);
  for (size_t i = 1; i < recorder.Pts.size(); ++i) EXPECT_NEAR(recorder.Pts[i] - recorder.Pts[i - 1], 0.04, 1e-6);
  // Nine frame intervals of 40 ms.
  EXPECT_GE(elapsed, 300);
  EXPECT_EQ(engine.GetState(), znffmsInit);
}

// A clip served over HTTP has a length: it is paced as a file is, not shown as fast as it comes
// like a live stream.
TEST_F(FFmpegEngine, ClipOverHttpKeepsItsPacing) {
  const std::string file = MakeH264File("clip.mp4", "160x120", 10);
  fftest::TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "file_server.py", FFolder.Path()}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.PlayVideo("http://127.0.0.1:" + std::to_string(server.Port()) + "/clip.mp4");
  ASSERT_EQ(recorder.Frames(), 10);
  std::lock_guard<std::mutex> guard(recorder.Lock);
  // Nine frame intervals of 40 ms.
  EXPECT_GE(recorder.FrameTimes[9] - recorder.FrameTimes[0], 300);
}

// Scaled output: the missing side keeps the aspect ratio; the pictures equal the ffmpeg tool's
// scaled pictures. A "file:" URL is not an existing file, so NoDelay plays it unpaced.
TEST_F(FFmpegEngine, ScaledPicturesEqualTheReference) {
  const std::string file = MakeH264File("clip.mp4", "320x240", 6);
  struct TCase {
    int32_t Width, Height;
    int32_t OutWidth, OutHeight;
  };
  for (const TCase& c : {TCase{160, 0, 160, 120}, TCase{0, 60, 80, 60}, TCase{200, 100, 200, 100}}) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    const std::vector<uint8_t> reference = ReferencePictures(
        file, "scale=" + std::to_string(c.OutWidth) + ":" + std::to_string(c.OutHeight) + ":flags=bilinear,format=bgra");
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    engine.UseVideoScale = true;
    engine.VideoWidth = c.Width;
    engine.VideoHeight = c.Height;
    engine.NoDelay = true;
    recorder.Attach(engine, true);
    engine.PlayVideo("file:" + file);
    EXPECT_EQ(recorder.Width, c.OutWidth);
    EXPECT_EQ(recorder.Height, c.OutHeight);
    EXPECT_EQ(recorder.Frames(), 6);
    EXPECT_TRUE(Joined(recorder.Pictures) == reference);
  }
  // A width alone on a 1920 x 1080 input: 320 x 180.
  const std::string big = MakeH264File("big.mp4", "1920x1080", 2);
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.UseVideoScale = true;
  engine.VideoWidth = 320;
  engine.NoDelay = true;
  recorder.Attach(engine);
  engine.PlayVideo("file:" + big);
  EXPECT_EQ(recorder.Width, 320);
  EXPECT_EQ(recorder.Height, 180);
}

// With sound the pictures go through the presentation thread (the engine is their Sender), and
// the sound reaches OnGetAudio as the ffmpeg tool decodes it to signed 16-bit.
TEST_F(FFmpegEngine, SoundEqualsTheReference) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Audio;  // encoding of the sound track
    const char* Source;
    int32_t Rate, Channels;
    std::vector<std::string> ReferenceArgs;
  };
  const TCase cases[] = {
      {"AAC stereo (planar float, converted)", {"-c:a", "aac"}, "aevalsrc=sin(440*2*PI*t)|0.5*sin(660*2*PI*t):s=44100",
       44100, 2, {}},
      {"AAC 5.1 (down to stereo)", {"-c:a", "aac"},
       "aevalsrc=sin(300*2*PI*t)|sin(400*2*PI*t)|sin(500*2*PI*t)|0.1*sin(50*2*PI*t)|sin(700*2*PI*t)|sin(800*2*PI*t):"
       "s=48000:c=5.1",
       48000, 2, {"-ac", "2"}},
      {"G.711 (signed 16-bit mono, delivered as it is)", {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"},
       "sine=frequency=1000:sample_rate=8000", 8000, 1, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = FFolder.File("sound.mkv");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=20", "-f", "lavfi", "-i", c.Source,
                                     "-t", "0.5", "-c:v", "mjpeg"};
    args.insert(args.end(), c.Audio.begin(), c.Audio.end());
    args.push_back(file);
    ASSERT_TRUE(fftest::FFmpeg(args));
    const std::string raw = FFolder.File("sound.raw");
    std::vector<std::string> refArgs = {"-i", file, "-map", "0:a"};
    refArgs.insert(refArgs.end(), c.ReferenceArgs.begin(), c.ReferenceArgs.end());
    refArgs.insert(refArgs.end(), {"-f", "s16le", raw});
    ASSERT_TRUE(fftest::FFmpeg(refArgs));
    const std::vector<uint8_t> reference = fftest::ReadFile(raw);
    ASSERT_GT(reference.size(), 1000u);

    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    recorder.Attach(engine);
    engine.OnGetAudio = [&](vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t Index, int64_t&,
                            uint32_t&, int32_t& Rate, TZNBitsPerSample& Bits, int32_t& Channels) {
      std::lock_guard<std::mutex> guard(recorder.Lock);
      EXPECT_EQ(Index, 0);
      EXPECT_EQ(Stream->GetPosition(), 0);
      EXPECT_EQ(Stream->GetSize(), Size);
      const auto* bytes = Stream->Memory();
      recorder.Sound.insert(recorder.Sound.end(), bytes, bytes + Size);
      recorder.SoundRate = Rate;
      recorder.SoundBits = Bits;
      recorder.SoundChannels = Channels;
      recorder.SoundSender = Sender;
    };
    engine.PlayVideo(file);
    EXPECT_EQ(recorder.States, kNormalPlay);
    EXPECT_EQ(recorder.SoundSender, &engine);
    EXPECT_EQ(recorder.SoundRate, c.Rate);
    EXPECT_EQ(recorder.SoundChannels, c.Channels);
    EXPECT_EQ(recorder.SoundBits, znbps16);
    EXPECT_EQ(recorder.Sound.size(), reference.size());
    EXPECT_TRUE(recorder.Sound == reference);
    // Every picture was shown by the presentation thread before the play closed.
    EXPECT_EQ(recorder.Frames(), 10);
    for (vcl::TObject* sender : recorder.ImageSenders) EXPECT_EQ(sender, &engine);
  }
}

// An MP4 file with H.264 pictures and AAC sound: the pictures come at the file's rate through the
// presentation thread while the sound is delivered.
TEST_F(FFmpegEngine, Mp4WithSoundPlaysAtItsRate) {
  const std::string file = MakeH264File("av.mp4", "320x240", 20, true);
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  std::atomic<int64_t> soundBytes{0};
  engine.OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t& Size, uint16_t, int64_t&, uint32_t&, int32_t&,
                          TZNBitsPerSample&, int32_t&) { soundBytes += Size; };
  engine.PlayVideo(file);
  EXPECT_EQ(recorder.States, kNormalPlay);
  EXPECT_TRUE(recorder.Errors.empty());
  ASSERT_EQ(recorder.Frames(), 20);
  // 0.8 s of stereo 16-bit sound at 44 100 Hz (AAC frames of 1024 samples).
  EXPECT_NEAR(static_cast<double>(soundBytes.load()), 0.8 * 44100 * 4, 1024 * 4);
  const double seconds = (recorder.FrameTimes[19] - recorder.FrameTimes[4]) / 1000.0;
  EXPECT_NEAR(15 / seconds, 25.0, 5.0);
}

// A stream whose picture size changes on the way plays on: every picture is scaled from its own
// size into the output size of the first.
TEST_F(FFmpegEngine, PictureSizeChangeMidStream) {
  std::vector<uint8_t> joined;
  for (const char* size : {"320x240", "160x120", "400x200"}) {
    const std::string part = FFolder.File(std::string("part") + size + ".ts");
    ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25", "-frames:v",
                                "5", "-c:v", "libx264", "-preset", "ultrafast", "-g", "5", "-pix_fmt", "yuv420p", part}));
    const std::vector<uint8_t> bytes = fftest::ReadFile(part);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  const std::string file = FFolder.File("changing.ts");
  {
    vcl::TFileStream out(file, vcl::fmCreate);
    out.Write(joined.data(), static_cast<int64_t>(joined.size()));
  }
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine, true);
  engine.PlayVideo("file:" + file);
  EXPECT_EQ(recorder.States, kNormalPlay);
  EXPECT_TRUE(recorder.Errors.empty());
  EXPECT_EQ(recorder.Frames(), 15);
  EXPECT_EQ(recorder.Width, 320);
  EXPECT_EQ(recorder.Height, 240);
  for (const auto& picture : recorder.Pictures) EXPECT_EQ(picture.size(), 320u * 240 * 4);
}

// Full-range JPEG pictures (yuvj420p, yuvj422p, yuvj444p) are converted with their full colour
// range, as the ffmpeg tool converts them, and the scaler is not built anew (with a warning) for
// every picture.
TEST_F(FFmpegEngine, FullRangeJpegPicturesKeepTheirRange) {
  for (const char* format : {"yuvj420p", "yuvj422p", "yuvj444p"}) {
    SCOPED_TRACE(format);
    const std::string file = FFolder.File(std::string("clip_") + format + ".avi");
    ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "6", "-c:v",
                                "mjpeg", "-pix_fmt", format, file}));
    const std::vector<uint8_t> reference = ReferencePictures(file);
    ASSERT_EQ(reference.size(), 6u * 160 * 120 * 4);
    fftest::TLogCapture log;
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    engine.NoDelay = true;
    recorder.Attach(engine, true);
    engine.PlayVideo("file:" + file);
    EXPECT_TRUE(recorder.Errors.empty());
    ASSERT_EQ(recorder.Frames(), 6);
    EXPECT_TRUE(Joined(recorder.Pictures) == reference);
    EXPECT_EQ(log.Text().find("deprecated pixel format"), std::string::npos) << log.Text();
  }
}

// With DecodeJpegDirect, Motion-JPEG pictures are decoded by the library's JPEG decoder: every
// picture equals the reference decoder's (fast integer transform, no smooth upsampling), alone
// and through the presentation thread, at the file's pace. Pictures it does not take go FFmpeg's
// way: a scaled output, and pictures of another size than the first.
TEST_F(FFmpegEngine, DirectJpegDecodingGivesTheReferenceDecodersPictures) {
  if (!ZNU_libJPEG_IO::InitDone || !imgtest::HaveTool("djpeg")) GTEST_SKIP() << "libjpeg or djpeg is missing";
  // The reference decoder's pictures of a file's JPEG frames, as B, G, R, A.
  const auto djpeg = [&](const std::string& File) {
    const std::string frames = FFolder.File("frames");
    std::filesystem::remove_all(frames);
    std::filesystem::create_directory(frames);
    EXPECT_TRUE(fftest::FFmpeg({"-i", File, "-map", "0:v", "-c:v", "copy", "-f", "image2", frames + "/%03d.jpg"}));
    std::vector<std::vector<uint8_t>> pictures;
    for (int i = 1; std::filesystem::exists(frames + "/" + (i < 10 ? "00" : "0") + std::to_string(i) + ".jpg"); ++i) {
      const std::string jpg = frames + "/" + (i < 10 ? "00" : "0") + std::to_string(i) + ".jpg";
      EXPECT_EQ(imgtest::Shell("djpeg -dct fast -nosmooth -rgb -pnm " + jpg + " > " + frames + "/ref.ppm"), 0);
      imgtest::TPnm pnm;
      EXPECT_TRUE(imgtest::ReadPnm(frames + "/ref.ppm", pnm));
      std::vector<uint8_t> bgra(pnm.Pixels.size() / 3 * 4);
      for (size_t k = 0; k < pnm.Pixels.size() / 3; ++k) {
        bgra[k * 4 + 0] = pnm.Pixels[k * 3 + 2];
        bgra[k * 4 + 1] = pnm.Pixels[k * 3 + 1];
        bgra[k * 4 + 2] = pnm.Pixels[k * 3 + 0];
        bgra[k * 4 + 3] = 0xFF;
      }
      pictures.push_back(bgra);
    }
    return pictures;
  };
  const auto play = [&](const std::string& File, bool Direct, bool Sound, int32_t ScaleWidth, TRecorder& Recorder) {
    TZNXFFMPEG engine(&FOwner, false);
    engine.DecodeJpegDirect = Direct;
    Recorder.Attach(engine, true);
    if (Sound)
      engine.OnGetAudio = [](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                             TZNBitsPerSample&, int32_t&) {};
    engine.UseVideoScale = ScaleWidth > 0;
    engine.VideoWidth = ScaleWidth;
    engine.PlayVideo("file:" + File);
    EXPECT_TRUE(Recorder.Errors.empty());
  };

  struct TCase {
    const char* Name;
    const char* Format;
    bool Sound;
  };
  for (const TCase& c : {TCase{"4:2:0", "yuvj420p", false}, TCase{"4:2:2 through the presentation thread", "yuvj422p", true},
                         TCase{"4:4:4", "yuvj444p", false}}) {
    SCOPED_TRACE(c.Name);
    const std::string file = FFolder.File(std::string("clip_") + c.Format + ".mkv");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25"};
    if (c.Sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000"});
    args.insert(args.end(), {"-t", "0.4", "-c:v", "mjpeg", "-pix_fmt", c.Format});
    if (c.Sound) args.insert(args.end(), {"-c:a", "pcm_s16le"});
    args.push_back(file);
    ASSERT_TRUE(fftest::FFmpeg(args));
    const std::vector<std::vector<uint8_t>> reference = djpeg(file);
    ASSERT_EQ(reference.size(), 10u);
    TRecorder recorder;
    const int64_t start = ZNXGetTickCount();
    play(file, true, c.Sound, 0, recorder);
    const int64_t elapsed = ZNXGetTickCount() - start;
    ASSERT_EQ(recorder.Frames(), 10);
    EXPECT_EQ(recorder.Width, 160);
    EXPECT_EQ(recorder.Height, 120);
    for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(recorder.Pictures[i] == reference[i]) << "picture " << i;
    for (size_t i = 1; i < recorder.Pts.size(); ++i) EXPECT_NEAR(recorder.Pts[i] - recorder.Pts[i - 1], 0.04, 1e-6);
    EXPECT_GE(elapsed, 300);  // nine frame intervals of 40 ms
  }

  // Scaled: what FFmpeg's decoder and scaler make of the file.
  const std::string file = FFolder.File("clip.mkv");
  ASSERT_TRUE(fftest::FFmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-frames:v", "4", "-c:v", "mjpeg", file}));
  TRecorder scaled, scaledByFFmpeg;
  play(file, true, false, 80, scaled);
  play(file, false, false, 80, scaledByFFmpeg);
  ASSERT_EQ(scaled.Frames(), 4);
  EXPECT_EQ(scaled.Width, 80);
  EXPECT_TRUE(scaled.Pictures == scaledByFFmpeg.Pictures);

  // A size change: pictures of another size are decoded as well and scaled into the first size,
  // as the ffmpeg tool scales the reference decoder's pictures.
  std::vector<uint8_t> joined;
  for (const char* size : {"160x120", "80x60"}) {
    const std::string part = FFolder.File(std::string("part") + size + ".mjpeg");
    ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25", "-frames:v",
                                "3", "-c:v", "mjpeg", "-f", "mjpeg", part}));
    const std::vector<uint8_t> bytes = fftest::ReadFile(part);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  const std::string changing = FFolder.File("changing.mjpeg");
  {
    vcl::TFileStream out(changing, vcl::fmCreate);
    out.Write(joined.data(), static_cast<int64_t>(joined.size()));
  }
  std::vector<std::vector<uint8_t>> expected = djpeg(changing);
  ASSERT_EQ(expected.size(), 6u);
  for (size_t i = 3; i < 6; ++i) {
    const std::string small = FFolder.File("small.bgra"), big = FFolder.File("big.bgra");
    {
      vcl::TFileStream out(small, vcl::fmCreate);
      out.Write(expected[i].data(), static_cast<int64_t>(expected[i].size()));
    }
    ASSERT_TRUE(fftest::FFmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "80x60", "-i", small, "-vf",
                                "scale=160:120", "-sws_flags", "bilinear", "-f", "rawvideo", "-pix_fmt", "bgra", big}));
    expected[i] = fftest::ReadFile(big);
  }
  TRecorder changed;
  play(changing, true, false, 0, changed);
  ASSERT_EQ(changed.Frames(), 6);
  for (size_t i = 0; i < 6; ++i) EXPECT_TRUE(changed.Pictures[i] == expected[i]) << "picture " << i;
}

TEST_F(FFmpegEngine, FalseFromOnNewImageEndsAPlayWithoutSound) {
  const std::string file = MakeH264File("clip.mp4", "160x120", 8);
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine);
  recorder.StopAtPicture = 3;
  engine.PlayVideo("file:" + file);
  EXPECT_EQ(recorder.Frames(), 3);
  EXPECT_EQ(recorder.States, kNormalPlay);
}

// Packets in which the decoder finds no picture (here every non-key packet holds only an access
// unit delimiter, as a live stream can send) are dropped and the play goes on to the end of the
// file without an error, showing the pictures there are.
TEST_F(FFmpegEngine, PacketsWithoutAPictureAreDroppedAndThePlayGoesOn) {
  const std::string file = FFolder.File("delimiters.mp4");
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "10", "-c:v", "libx264",
                              "-preset", "ultrafast", "-g", "5", "-bf", "0", "-x264-params", "aud=1", "-pix_fmt",
                              "yuv420p", "-bsf:v", "filter_units=remove_types=1", file}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.NoDelay = true;
  recorder.Attach(engine);
  engine.PlayVideo("file:" + file);
  EXPECT_EQ(engine.GetErrCode(), 0);
  for (const fftest::TErrorReport& e : recorder.Errors) ADD_FAILURE() << e.Code << " " << e.Text;
  EXPECT_EQ(recorder.Frames(), 2);
  EXPECT_EQ(recorder.States, kNormalPlay);
}

// A live RTSP stream (H.264 from GStreamer's RTSP server) reaches OnNewImage at its rate once the
// pictures buffered while the stream was probed are shown; Abort ends the play.
TEST_F(FFmpegEngine, RtspStreamPlaysAtItsRate) {
  fftest::TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "gst_rtsp_server.py", "--fps", "25"}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  engine.UseFFMpegProperty = true;
  engine.RTSPTransport = TZNProtocolsEx{znpeTCP};
  recorder.Attach(engine);
  {
    TPlay play(engine, "rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/stream");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Frames() >= 60; }, 10000));
    EXPECT_TRUE(engine.IsPlaying());
    engine.Abort();
    ASSERT_TRUE(play.Wait(3000));
  }
  std::lock_guard<std::mutex> guard(recorder.Lock);
  EXPECT_EQ(recorder.Width, 320);
  EXPECT_EQ(recorder.Height, 240);
  const double seconds = (recorder.FrameTimes[59] - recorder.FrameTimes[34]) / 1000.0;
  EXPECT_NEAR(25 / seconds, 25.0, 5.0);
  EXPECT_EQ(recorder.States, kNormalPlay);
  EXPECT_EQ(recorder.Aborted, 1);
  for (const fftest::TErrorReport& e : recorder.Errors) ADD_FAILURE() << e.Code << " " << e.Text;
}

// MJPEG over HTTP: pictures arrive at the server's rate.
TEST_F(FFmpegEngine, MjpegOverHttpPlaysAtItsRate) {
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "10",
                              FFolder.File("frame%03d.jpg")}));
  fftest::TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "mjpeg_server.py", FFolder.Path(), "--fps", "20"}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  {
    TPlay play(engine, "http://127.0.0.1:" + std::to_string(server.Port()) + "/video.mjpg");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Frames() >= 30; }, 6000));
    engine.Abort();
    ASSERT_TRUE(play.Wait(3000));
  }
  std::lock_guard<std::mutex> guard(recorder.Lock);
  EXPECT_EQ(recorder.Width, 160);
  const double seconds = (recorder.FrameTimes[29] - recorder.FrameTimes[9]) / 1000.0;
  EXPECT_NEAR(20 / seconds, 20.0, 4.0);
  EXPECT_EQ(recorder.States, kNormalPlay);
}

// A live source's pictures that are waiting already when they are read (here a backlog of 20 sent
// at once, then 5 a second) are shown at once, not paced out by their time stamps: the newest
// picture is what a live camera's users want. Later pictures follow the source's rate.
TEST_F(FFmpegEngine, LiveBacklogIsShownAtOnce) {
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "10",
                              FFolder.File("frame%03d.jpg")}));
  fftest::TPeer server;
  ASSERT_TRUE(server.Start(
      {"/usr/bin/python3", fftest::PeerDir() + "mjpeg_server.py", FFolder.Path(), "--fps", "5", "--burst", "20"}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  {
    TPlay play(engine, "http://127.0.0.1:" + std::to_string(server.Port()) + "/video.mjpg");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Frames() >= 24; }, 10000));
    engine.Abort();
    ASSERT_TRUE(play.Wait(3000));
  }
  std::lock_guard<std::mutex> guard(recorder.Lock);
  // Paced by their time stamps (25 a second) the 20 would take 760 ms.
  EXPECT_LT(recorder.FrameTimes[19] - recorder.FrameTimes[0], 380);
  // The source's own rate after the backlog: 200 ms a picture.
  EXPECT_GE(recorder.FrameTimes[23] - recorder.FrameTimes[20], 450);
  EXPECT_EQ(recorder.States, kNormalPlay);
}

// CountThreads reaches the picture decoder: with 4 the decoder runs threads of its own while the
// pictures are decoded (counted in the process's task list), with 1 and with the default 0 it
// runs none; the pictures are the same.
TEST_F(FFmpegEngine, CountThreadsSetsTheDecodersThreads) {
#if defined(__SANITIZE_THREAD__)
  // FFmpeg's frame threads hand pictures over through atomics of its own (not instrumented), which
  // ThreadSanitizer reports as races of FFmpeg's buffers.
  GTEST_SKIP() << "FFmpeg's frame threads are not instrumented";
#endif
  const std::string file = MakeH264File("threads.mp4", "320x240", 12);
  const auto tasks = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{});
  };
  const auto play = [&](int32_t Threads, std::vector<uint8_t>& Pictures) {
    TZNXFFMPEG engine(&FOwner, false);
    engine.UseFFMpegProperty = true;
    engine.CountThreads = Threads;
    long most = 0;
    engine.OnNewImage = [&](vcl::TObject*, TZNXBitmap* Img, double) {
      most = std::max<long>(most, tasks());
      Pictures.insert(Pictures.end(), Img->Bytes(), Img->Bytes() + size_t(Img->GetWidth()) * Img->GetHeight() * 4);
      return true;
    };
    engine.PlayVideo(file);
    return most;
  };
  std::vector<uint8_t> one, none, four;
  const long before = tasks();
  const long withOne = play(1, one), withDefault = play(0, none), withFour = play(4, four);
  EXPECT_LE(withOne, before);
  EXPECT_LE(withDefault, before);
  EXPECT_GE(withFour, before + 3);
  EXPECT_EQ(one.size(), 12u * 320 * 240 * 4);
  EXPECT_TRUE(one == four);
  EXPECT_TRUE(one == none);
}

// Abort ends an open that blocks on a server that never answers, at once.
TEST_F(FFmpegEngine, AbortEndsABlockingOpen) {
  fftest::TSilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  for (const std::string scheme : {"rtsp", "http"}) {
    SCOPED_TRACE(scheme);
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    recorder.Attach(engine);
    TPlay play(engine, scheme + "://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
    ASSERT_TRUE(PumpUntil([&] { return engine.IsStart(); }, 2000));
    EXPECT_FALSE(play.Wait(300));  // blocked in the open
    const int64_t aborted = ZNXGetTickCount();
    engine.Abort();
    ASSERT_TRUE(play.Wait(2000));
    EXPECT_LT(ZNXGetTickCount() - aborted, 1000);
    EXPECT_EQ(recorder.StatesCopy(), kFailedOpen);
    ASSERT_EQ(recorder.ErrorsCopy().size(), 1u);
    EXPECT_EQ(recorder.ErrorsCopy()[0].Code, 2001);
    EXPECT_EQ(recorder.ErrorsCopy()[0].Text, "Unable to open input file or stream");
    EXPECT_EQ(engine.GetErrCode(), 2001);
    EXPECT_EQ(recorder.Aborted, 1);
    // Abort is not undone: another play stops at once.
    engine.PlayVideo("rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
    EXPECT_EQ(engine.GetErrCode(), 2001);
  }
}

// Without Abort, a blocking call gives up once 20 000 ms of the library clock pass without
// progress: an open that gets no answer fails, a stream that goes silent ends its play.
TEST_F(FFmpegEngine, InterruptAfterTwentySecondsWithoutProgress) {
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10", "-frames:v", "4",
                              FFolder.File("frame%03d.jpg")}));
  fftest::TSilentServer silent;
  fftest::TPeer server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "mjpeg_server.py", FFolder.Path(), "--fps", "50",
                            "--frames", "5"}));
  ManualClock clock;
  {
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    recorder.Attach(engine);
    TPlay play(engine, "http://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
    // The open has begun (its start is stamped).
    ASSERT_TRUE(PumpUntil([&] { return engine.GetDecCurTime() != 0; }, 2000));
    clock.Advance(19000);
    EXPECT_FALSE(play.Wait(300));
    clock.Advance(1001);
    ASSERT_TRUE(play.Wait(2000));
    EXPECT_EQ(recorder.StatesCopy(), kFailedOpen);
    EXPECT_EQ(engine.GetErrCode(), 2001);
  }
  {
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    engine.NoDelay = true;
    recorder.Attach(engine);
    TPlay play(engine, "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_TRUE(PumpUntil([&] { return recorder.Frames() >= 5; }, 5000));
    EXPECT_FALSE(play.Wait(300));
    // The read that waits may stamp its start just after a step of the clock; the next step then
    // ends it.
    for (int step = 0; step < 3 && !play.Done(); ++step) {
      clock.Advance(20001);
      play.Wait(1000);
    }
    ASSERT_TRUE(play.Done());
    EXPECT_EQ(recorder.StatesCopy(), kNormalPlay);
    EXPECT_TRUE(recorder.ErrorsCopy().empty());
    EXPECT_EQ(recorder.Aborted, 0);
  }
}

// PlayVideo acts only from znffmsInit.
TEST_F(FFmpegEngine, PlayVideoOnlyFromInit) {
  fftest::TSilentServer silent;
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  TPlay play(engine, "rtsp://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
  // The state change reaches the main thread after the engine has started.
  ASSERT_TRUE(PumpUntil([&] { return engine.IsStart() && !recorder.StatesCopy().empty(); }, 2000));
  engine.PlayVideo("/no/such/file.mp4");  // returns at once
  EXPECT_EQ(engine.GetState(), znffmsStarting);
  EXPECT_EQ(recorder.StatesCopy(), std::vector<TZNFFMState>{znffmsStarting});
}

// The error handler decides: a cleared 2001 leaves the state alone.
TEST_F(FFmpegEngine, ErrorHandlerMayClearTheCriticalFlag) {
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.OnError = [&](vcl::TObject*, TZNCamErrorSource Source, int32_t Code, const std::string&, bool& Critical) {
    EXPECT_EQ(Source, zncesFFmpeg);
    EXPECT_EQ(Code, 2001);
    EXPECT_TRUE(Critical);
    Critical = false;
  };
  engine.PlayVideo(FFolder.File("missing.mp4"));
  EXPECT_EQ(recorder.States, (std::vector<TZNFFMState>{znffmsStarting, znffmsInit}));
  EXPECT_EQ(recorder.Stopped, 0);
  EXPECT_EQ(engine.GetErrCode(), 0);
}

TEST_F(FFmpegEngine, InputWithoutVideoIsRefused) {
  const std::string file = FFolder.File("sound.wav");
  ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "0.2", file}));
  TRecorder recorder;
  TZNXFFMPEG engine(&FOwner, false);
  recorder.Attach(engine);
  engine.PlayVideo(file);
  EXPECT_EQ(recorder.States, kFailedOpen);
  ASSERT_EQ(recorder.Errors.size(), 1u);
  EXPECT_EQ(recorder.Errors[0].Code, 2003);
  EXPECT_EQ(engine.GetErrCode(), 2003);
}

// Without FFmpeg the object stays in znffmsNone and PlayVideo does nothing.
TEST_F(FFmpegEngine, WithoutFFmpegNothingPlays) {
  fftest::PinInstalledFFmpeg();
  fftest::TTempFolder empty;
  LoadFFMpegLibraries(empty.Path());
  {
    TRecorder recorder;
    TZNXFFMPEG engine(&FOwner, false);
    EXPECT_EQ(engine.GetState(), znffmsNone);
    recorder.Attach(engine);
    engine.PlayVideo("whatever.mp4");
    EXPECT_TRUE(recorder.States.empty());
  }
  LoadFFMpegLibraries("");
  ASSERT_TRUE(IsSupportedFFmpeg());
}
