// The audio player on the virtual output device: what it does to each block (mute, gain, pitch)
// and plays, the device it plays on, and its recordings, read back with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "devices/ZNUAudioPlayer.h"
#include "engines/FFmpegEncodeTestSupport.h"
#include "engines/FFmpegTestSupport.h"
#include "platform/vcl/Streams.h"
#include "platform/wave/Wave.h"
#include "support/Pump.h"

namespace {

// Eight samples per millisecond, so the blocks pushed here last whole milliseconds.
constexpr int32_t kRate = 8000;

// Sources differ in D1 alone, so equal n means the same source to the player.
vcl::TGUID Guid(uint8_t n) {
  vcl::TGUID g{};
  g.D1 = 0xA0D10000u + n;
  return g;
}

// The frequency of the strongest spectral point of 16-bit mono samples at kRate.
double PeakHz(const std::vector<int16_t>& S) {
  const size_t n = S.size();
  double best = 0;
  size_t bestK = 0;
  // A direct transform, whose cost grows with the square of the sample count, so callers pass
  // about 2000 samples. Point 0 is left out so that a constant offset cannot win, and the points
  // from n/2 up only mirror the lower ones for real input.
  for (size_t k = 1; k < n / 2; ++k) {
    std::complex<double> sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(S[i]) * std::polar(1.0, -2 * M_PI * double(k * i) / double(n));
    if (std::abs(sum) > best) {
      best = std::abs(sum);
      bestK = k;
    }
  }
  // The points lie kRate / n apart: 4 Hz for 2000 samples, where 440 Hz is point 110, and about
  // 3.9 Hz for 2048, where 500 Hz is point 128. The tolerance of 4 Hz in the tests follows from
  // this spacing. Silent input gives 0.
  return double(bestK) * kRate / double(n);
}

// Returns a copy, so the result stays valid when the stream is filled again.
std::vector<int16_t> Samples(vcl::TMemoryStream& Stream) {
  std::vector<int16_t> s(size_t(Stream.GetSize() / 2));
  std::memcpy(s.data(), Stream.Memory(), s.size() * 2);
  return s;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& Bytes) {
  std::vector<int16_t> s(Bytes.size() / 2);
  std::memcpy(s.data(), Bytes.data(), s.size() * 2);
  return s;
}

class AudioPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order of adding gives the indexes the tests rely on: 0 for the speakers and 1 for the
    // headset.
    speakers = backend.AddDevice(wave::TDirection::Output, "Speakers");
    headset = backend.AddDevice(wave::TDirection::Output, "Headset");
    wave::SetBackend(&backend);
  }
  void TearDown() override {
    // The player goes first because it may still hold devices of this backend; only then is the
    // backend taken out of use.
    player.reset();
    wave::SetBackend(nullptr);
  }

  // Pushes Pcm (16-bit mono at kRate) as one block of source Source, as an audio source does.
  void Push(const std::vector<int16_t>& Pcm, uint8_t Source = 1) {
    // The same stream serves every push. After PlayAudio it holds whatever the player made of the
    // samples, which is what the gain and mute tests read back.
    block.SetSize(0);
    block.WriteBuffer(Pcm.data(), int64_t(Pcm.size() * 2));
    int32_t size = int32_t(Pcm.size() * 2), rate = kRate, channels = 1;
    int64_t start = ZNXGetTickCountSinceStart();
    // For example, 800 samples give 800 * 1000 / 8000 = 100 ms.
    uint32_t duration = uint32_t(Pcm.size() * 1000 / kRate);
    TZNBitsPerSample bits = znbps16;
    player->PlayAudio(&block, size, Guid(Source), 0, start, duration, rate, bits, channels, false, false);
  }
  // Pushes Seconds of a tone in 100 ms blocks.
  void PushTone(double Seconds, double Hz = 440) {
    // The tone is made in one piece and then cut, so its phase runs on across the blocks. 2.5
    // seconds are 20000 samples, or 25 blocks of 800; the minimum below shortens the last block
    // when the length is no multiple of 800.
    const std::vector<int16_t> tone = fftest::Tone(int32_t(Seconds * kRate), kRate, Hz, 1);
    for (size_t at = 0; at < tone.size(); at += kRate / 10)
      Push(std::vector<int16_t>(tone.begin() + long(at), tone.begin() + long(std::min(tone.size(), at + kRate / 10))));
  }

  // Declared before player, so it is built earlier and destroyed later.
  wave::TVirtualBackend backend;
  int32_t speakers = 0, headset = 0;
  std::unique_ptr<TZNAudioPlayer> player = std::make_unique<TZNAudioPlayer>(nullptr);
  vcl::TMemoryStream block;
};

TEST_F(AudioPlayer, PlaysEachSourceAsItsOwnStreamOnTheChosenDevice) {
  struct TCase {
    int32_t Index;     // set as AudioOutputDeviceIndex
    int32_t Stored;    // what it reads back
    // An index past the last device is stored as the last one (7 becomes 1), and one below -1 as
    // -1, which plays on device 0.
    int32_t PlaysOn;   // the virtual device that plays
  } cases[] = {{-1, -1, 0}, {1, 1, 1}, {7, 1, 1}, {-5, -1, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Index);
    player = std::make_unique<TZNAudioPlayer>(nullptr);
    player->SetAudioOutputDeviceIndex(c.Index);
    EXPECT_EQ(player->GetAudioOutputDeviceIndex(), c.Stored);
    player->SetActive(true);
    // The backend outlives the players and keeps what earlier cases played, so only the growth
    // from here on counts.
    const size_t before = backend.Played(c.PlaysOn).size();
    const std::vector<int16_t> tone = fftest::Tone(kRate / 4, kRate, 440, 1);
    Push(tone, 1);
    Push(tone, 2);
    EXPECT_EQ(player->GetPlaySound()->Items.Count(), 2);
    // Two sources with two bytes per sample make four bytes per sample of the tone: 2000 samples
    // give 8000 bytes.
    ASSERT_TRUE(PumpUntil([&] { return backend.Played(c.PlaysOn).size() >= before + tone.size() * 4; }, 20000));
    // The device has the bytes; its position follows as it plays them.
    EXPECT_TRUE(PumpUntil([&] { return player->GetPosition(Guid(1), 0) > 0; }, 20000));
    // -1 stands for a source the player has no stream for; the same answer comes for a known
    // source once the player is inactive.
    EXPECT_EQ(player->GetPosition(Guid(3), 0), -1);
    player->SetActive(false);
    EXPECT_EQ(player->GetPosition(Guid(1), 0), -1);
  }
  EXPECT_EQ(player->GetAudioOutputDeviceCount(), 2);
  EXPECT_EQ(player->GetAudioOutputDeviceList(1), "Headset");
}

TEST_F(AudioPlayer, GainAndPitchChangeTheCallersBlockInPlaceAndWhatPlays) {
  struct TCase {
    double Gain;
    int8_t Pitch;
    double Scale;  // of the amplitude
    // Pitch 50 multiplies the frequency by 1.5 and -50 divides it by 1.5, which gives 333.3 Hz. A
    // gain of 0.5 is expected to leave the amplitude as it was, hence its scale of 1.0.
    double Hz;     // the tone's peak afterwards (500 Hz before)
  } cases[] = {
      {1.0, 0, 1.0, 500},   {0.5, 0, 1.0, 500},  {2.0, 0, 2.0, 500},   {1.0, 100, 1.0, 1000},
      {1.0, 50, 1.0, 750},  {1.0, -50, 1.0, 333.3}, {3.0, 0, 3.0, 500},
  };
  // 2048 is a power of two and 500 Hz falls exactly on spectral point 128. The low amplitude
  // leaves room for the gain of 3 without clipping.
  const std::vector<int16_t> tone = fftest::Tone(2048, kRate, 500, 1);  // a third of full scale
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "gain " << c.Gain << " pitch " << int(c.Pitch));
    player = std::make_unique<TZNAudioPlayer>(nullptr);
    player->SetVolumeMultiplier(c.Gain);
    player->SetPitch(c.Pitch);
    player->SetActive(true);
    const size_t before = backend.Played(speakers).size();
    Push(tone);
    const std::vector<int16_t> out = Samples(block);
    EXPECT_NEAR(PeakHz(out), c.Hz, 4);
    // A pitch change rebuilds the waveform, so samples can be compared one by one only without it.
    // The tolerance of 1 covers rounding.
    if (c.Pitch == 0) {
      for (size_t i = 0; i < out.size(); i += 97) EXPECT_NEAR(out[i], tone[i] * c.Scale, 1.0) << i;
    }
    ASSERT_TRUE(PumpUntil([&] { return backend.Played(speakers).size() >= before + out.size() * 2; }, 20000));
    // Copied once, so that both iterators below belong to the same vector.
    const std::vector<uint8_t> played = backend.Played(speakers);
    EXPECT_EQ(Samples(std::vector<uint8_t>(played.begin() + long(before), played.begin() + long(before + out.size() * 2))),
              out);
  }
  // Values outside 0.001 to 9999 are moved to the nearer limit, not refused.
  player->SetVolumeMultiplier(0.0005);
  EXPECT_EQ(player->GetVolumeMultiplier(), 0.001);
  player->SetVolumeMultiplier(1e6);
  EXPECT_EQ(player->GetVolumeMultiplier(), 9999.0);
}

TEST_F(AudioPlayer, MuteFiresTheEventButNeitherProcessesPlaysNorRecords) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  fftest::TTempFolder dir;
  int events = 0;
  player->OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                           TZNBitsPerSample&, int32_t&, bool) { ++events; };
  // With a gain of 4, any processing during mute would show as a changed block.
  player->SetVolumeMultiplier(4);
  player->SetEncodeSampleFormat(znsf16);
  player->SetOutputFileName(dir.File("muted.wav"));
  player->SetActive(true);
  player->SetRecording(true);
  ASSERT_TRUE(player->IsRecording());
  player->SetMute(true);
  const std::vector<int16_t> tone = fftest::Tone(kRate, kRate, 440, 1);
  Push(tone);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(Samples(block), tone);
  // A muted block does not even create a stream for its source.
  EXPECT_EQ(player->GetPlaySound()->Items.Count(), 0);
  player->SetMute(false);
  Push(tone);
  EXPECT_EQ(events, 2);
  // Stopping completes the file, so it must come before the duration is probed. Two one-second
  // blocks were pushed, and a length of 1.0 shows that the muted one was left out.
  player->SetRecording(false);
  // Only the second block was recorded.
  EXPECT_NEAR(fftest::ProbeDuration(dir.File("muted.wav")), 1.0, 0.001);
}

TEST_F(AudioPlayer, RecordsWhatItPlaysToFilesOfTheRightDuration) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  struct TCase {
    const char* Name;
    TZNAudioCodec Codec;
    TZNSampleFormat Format;
    int32_t Rate, Channels, Bitrate;
  } cases[] = {
      {"tone.wav", znacWAV, znsf16, 8000, 1, 64000},
      {"tone8.wav", znacWAV, znsf8, 8000, 1, 64000},
      {"stereo.wav", znacWAV, znsf16, 16000, 2, 64000},
      {"tone.mp3", znacMP3, znsfFloat, 22050, 1, 64000},
      {"stereo.mp3", znacMP3, znsf16, 44100, 2, 128000},
  };
  fftest::TTempFolder dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    player = std::make_unique<TZNAudioPlayer>(nullptr);
    int errors = 0;
    player->OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool&) { ++errors; };
    player->SetOutputFileName(dir.File(c.Name));
    player->SetEncodeAudioCodec(c.Codec);
    player->SetEncodeSampleFormat(c.Format);
    player->SetEncodeSampleRate(c.Rate);
    player->SetEncodeChannels(c.Channels);
    player->SetEncodeBitrate(c.Bitrate);
    // Recording is switched on after all the settings, since changing one of them while recording
    // would stop it.
    player->SetRecording(true);
    ASSERT_TRUE(player->IsRecording());
    // Recording does not need the player to be active.
    PushTone(2.5);
    player->SetRecording(false);
    EXPECT_FALSE(player->IsRecording());
    EXPECT_EQ(errors, 0);
    // A WAV file holds the sound exactly; an MP3 file as long as ffmpeg's own encoding of the same
    // sound (the encoder's delay and padding included).
    double expected = 2.5;
    if (c.Codec == znacMP3) {
      const std::string ref = dir.File(std::string("ref_") + c.Name);
      // The reference uses the same rate, channels and bitrate, because the delay and padding
      // depend on the encoder's settings. It comes from ffmpeg's own sine source, so the player
      // has no part in it.
      ASSERT_TRUE(fftest::FFmpeg({"-f", "lavfi", "-i", "sine=440:d=2.5:sample_rate=8000", "-ar", std::to_string(c.Rate),
                                  "-ac", std::to_string(c.Channels), "-b:a", std::to_string(c.Bitrate), ref}));
      expected = fftest::ProbeDuration(ref);
    }
    // Half a millisecond is far less than one MP3 frame, about 26 ms at these rates, so one frame
    // too many or too few fails.
    EXPECT_NEAR(fftest::ProbeDuration(dir.File(c.Name)), expected, 0.0005);
    const std::vector<int16_t> back = fftest::DecodeSound(dir.File(c.Name), kRate);
    ASSERT_GE(back.size(), size_t(kRate));
    // Measured half a second in, away from the encoder's start; 2000 samples put 440 Hz exactly on
    // a spectral point.
    EXPECT_NEAR(PeakHz(std::vector<int16_t>(back.begin() + kRate / 2, back.begin() + kRate / 2 + 2000)), 440, 4);
  }
  // 16-bit mono at the block's own rate is written as it came.
  const std::vector<int16_t> tone = fftest::Tone(int32_t(2.5 * kRate), kRate, 440, 1);
  const std::vector<uint8_t> file = fftest::ReadFile(dir.File("tone.wav"));
  ASSERT_GE(file.size(), 44 + tone.size() * 2);
  // Compared from the end of the file, so the length of the header does not matter: the last 40000
  // bytes must be the 20000 samples.
  EXPECT_EQ(Samples(std::vector<uint8_t>(file.end() - long(tone.size() * 2), file.end())), tone);
}

TEST_F(AudioPlayer, ARecordingThatCannotStartFallsBackWithoutAFile) {
  fftest::TTempFolder dir;
  struct TCase {
    const char* Name;
    bool UseFFMpeg;
    std::string File;
    // Whether OnError must fire. With the engine switched off the recording is turned down
    // silently; a bad container or folder is reported.
    bool Reported;
  } cases[] = {
      {"no engine", false, dir.File("a.wav"), false},
      {"no such container", true, dir.File("b.nosuchformat"), true},
      {"no such folder", true, dir.File("missing/c.wav"), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Without FFmpeg only the first case can run, as it is the one that does not use the engine.
    if (c.UseFFMpeg && !IsSupportedFFmpeg()) continue;
    player = std::make_unique<TZNAudioPlayer>(nullptr);
    int errors = 0;
    player->OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool&) { ++errors; };
    player->SetUseFFMpeg(c.UseFFMpeg);
    player->SetOutputFileName(c.File);
    player->SetRecording(true);
    // Both the requested state and the actual one must fall back to false, so a caller is not left
    // believing that a recording runs.
    EXPECT_FALSE(player->GetRecording());
    EXPECT_FALSE(player->IsRecording());
    EXPECT_EQ(errors > 0, c.Reported);
    // Blocks that arrive after the failed start must not create the file either.
    PushTone(0.2);
    EXPECT_FALSE(std::filesystem::exists(c.File));
  }
}

TEST_F(AudioPlayer, ChangingARecordingSettingStopsTheRecording) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  fftest::TTempFolder dir;
  using TSetter = void (*)(TZNAudioPlayer&, bool Same);
  struct TCase {
    const char* Name;
    // A plain function pointer suffices because the lambdas capture nothing. With Same true they
    // set the value the player already holds; with false, a different one.
    TSetter Set;
  } cases[] = {
      {"OutputFileName", [](TZNAudioPlayer& p, bool s) { p.SetOutputFileName(s ? p.GetOutputFileName() : "other.wav"); }},
      {"UseFFMpeg", [](TZNAudioPlayer& p, bool s) { p.SetUseFFMpeg(s); }},
      {"EncodeBitrate", [](TZNAudioPlayer& p, bool s) { p.SetEncodeBitrate(s ? 64000 : 32000); }},
      {"EncodeSampleRate", [](TZNAudioPlayer& p, bool s) { p.SetEncodeSampleRate(s ? 8000 : 16000); }},
      {"EncodeChannels", [](TZNAudioPlayer& p, bool s) { p.SetEncodeChannels(s ? 1 : 2); }},
      {"EncodeAudioCodec", [](TZNAudioPlayer& p, bool s) { p.SetEncodeAudioCodec(s ? znacWAV : znacMP3); }},
      {"EncodeAudioCodecName", [](TZNAudioPlayer& p, bool s) { p.SetEncodeAudioCodecName(s ? "" : "pcm_s16le"); }},
      {"EncodeSampleFormat", [](TZNAudioPlayer& p, bool s) { p.SetEncodeSampleFormat(s ? znsf8 : znsf16); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case needs a fresh player: apart from the file name nothing is set on it, so the "same"
    // values in the table have to match a new player's settings.
    player = std::make_unique<TZNAudioPlayer>(nullptr);
    int stops = 0;
    player->OnStopRecording = [&](vcl::TObject* Sender) {
      EXPECT_EQ(Sender, player.get());
      ++stops;
    };
    player->SetOutputFileName(dir.File(std::string(c.Name) + ".wav"));
    player->SetRecording(true);
    ASSERT_TRUE(player->IsRecording());
    PushTone(0.5);
    // Setting an equal value must neither stop the recording nor fire the event.
    c.Set(*player, true);
    EXPECT_TRUE(player->IsRecording());
    EXPECT_EQ(stops, 0);
    c.Set(*player, false);
    EXPECT_FALSE(player->GetRecording());
    // Exactly one event: the change may not report the stop twice.
    EXPECT_EQ(stops, 1);
    // What was recorded before the change is a whole file.
    EXPECT_NEAR(fftest::ProbeDuration(dir.File(std::string(c.Name) + ".wav")), 0.5, 0.001);
  }
}

TEST_F(AudioPlayer, ProducersPlayWhileTheMainThreadSwitchesPlayingAndRecording) {
  fftest::TTempFolder dir;
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  player->SetOutputFileName(dir.File("busy.wav"));
  player->SetEncodeSampleFormat(znsf16);
  std::vector<std::thread> producers;
  for (uint8_t p = 1; p <= 4; ++p)
    producers.emplace_back([&, p] {
      const std::vector<int16_t> tone = fftest::Tone(400, kRate, 300.0 * p, 1);
      // Each thread fills a stream of its own, as PlayAudio may change the samples in place.
      vcl::TMemoryStream own;
      while (!stop.load()) {
        own.SetSize(0);
        own.WriteBuffer(tone.data(), int64_t(tone.size() * 2));
        int32_t size = int32_t(tone.size() * 2), rate = kRate, channels = 1;
        int64_t start = ZNXGetTickCountSinceStart();
        uint32_t duration = 50;
        TZNBitsPerSample bits = znbps16;
        player->PlayAudio(&own, size, Guid(p), 0, start, duration, rate, bits, channels, false, true);
        ++blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  for (int round = 0; round < 20; ++round) {
    const int before = blocks.load();
    // Eight more blocks must get through after each switch, so a producer side that stays blocked
    // fails here. The main thread keeps pumping while it waits, so work handed to it is still
    // served.
    ASSERT_TRUE(PumpUntil([&] { return blocks.load() >= before + 8; }, 20000));
    // Twenty rounds run each action four times, with blocks arriving in between. Case 3 comes up
    // in rounds 3, 8, 13 and 18, where 1 + round % 4 gives 4, 1, 2 and 3, so each source is
    // deleted once while its thread goes on pushing.
    switch (round % 5) {
      case 0: player->SetActive(!player->GetActive()); break;
      case 1: player->SetRecording(!player->GetRecording()); break;
      case 2: player->SetMute(!player->GetMute()); break;
      case 3: player->DeleteGUID(Guid(uint8_t(1 + round % 4)), 0); break;
      case 4: player->SetBufferDuration(player->GetBufferDuration() == 1000 ? 500 : 1000); break;
    }
  }
  stop.store(true);
  // All producers must have ended before the player is destroyed, since they call it through the
  // shared pointer without any lock.
  for (std::thread& t : producers) t.join();
  player.reset();
}

TEST_F(AudioPlayer, TheSampleRateListComesFromTheEncoder) {
  if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
  vcl::TStringList rates;
  player->SetEncodeAudioCodec(znacMP3);
  player->SetEncodeSampleFormat(znsf16);
  // Codec and sample format are chosen first because the list depends on the encoder they select.
  // MP3 knows 44100 Hz but not 96000, and IndexOf gives -1 for an entry that is absent.
  player->GetSampleRateList(&rates);
  EXPECT_GE(rates.IndexOf("44100"), 0);
  EXPECT_EQ(rates.IndexOf("96000"), -1);
}

}  // namespace
