// The device lists and volumes on the virtual backend, and the ALSA road played into a WAV file
// through ALSA's file plugin (the machines that run the tests have no sound card).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "devices/ZNUWavFile.h"
#include "devices/ZNUWinAudioDevice.h"
#include "platform/vcl/Streams.h"
#include "platform/wave/Wave.h"

namespace {

namespace fs = std::filesystem;

// Checks device lists, volumes and recorded output on a virtual backend, then real ALSA playback
// by reading the produced WAV back. The fixture installs its backend globally before each test,
// which is how collections built from a bare direction number find the devices a test added. It
// clears the pointer afterwards because the backend dies with the fixture. The ALSA test stands
// outside the fixture and calls its backend directly.
class VirtualDevices : public ::testing::Test {
 protected:
  void SetUp() override { wave::SetBackend(&backend); }
  void TearDown() override { wave::SetBackend(nullptr); }
  wave::TVirtualBackend backend;
};

TEST_F(VirtualDevices, ListsAndNames) {
  backend.AddDevice(wave::TDirection::Output, "Speakers");
  backend.AddDevice(wave::TDirection::Output, "Headphones");
  backend.AddDevice(wave::TDirection::Input, "Line in");
  // An unknown direction such as 7 falls back to 0, output.
  TZNAudioDeviceCollection out(0), in(1), other(7);
  EXPECT_EQ(out.DeviceType(), 0u);
  EXPECT_EQ(in.DeviceType(), 1u);
  EXPECT_EQ(other.DeviceType(), 0u);
  EXPECT_EQ(out.GetAudioDeviceCount(), 2);
  EXPECT_EQ(in.GetAudioDeviceCount(), 1);
  EXPECT_EQ(out.GetAudioDeviceList(1), "Headphones");
  EXPECT_EQ(in.GetAudioDeviceList(0), "Line in");
  EXPECT_EQ(out.GetAudioDeviceList(-1), "");
  EXPECT_EQ(out.GetAudioDeviceList(2), "");
  EXPECT_EQ(in.GetAudioDeviceList(1), "");
  EXPECT_EQ(out.GetAudioDeviceIdForAPI(1), 1);
  // -1 passes through unchanged, since it stands for the default device rather than an index.
  EXPECT_EQ(out.GetAudioDeviceIdForAPI(-1), -1);
}

TEST_F(VirtualDevices, Volumes) {
  backend.AddDevice(wave::TDirection::Output, "Speakers", true, 1000);
  backend.AddDevice(wave::TDirection::Output, "HDMI", false);
  backend.AddDevice(wave::TDirection::Input, "Mic", true, 20000);
  TZNAudioDeviceCollection out(0), in(1);
  uint16_t v = 0;
  // −1 is the default device (the first unless changed).
  EXPECT_TRUE(out.SetVolume(-1, 32768));
  EXPECT_TRUE(out.GetVolume(0, v));
  EXPECT_EQ(v, 32768);
  EXPECT_FALSE(out.GetVolume(1, v));  // no volume control
  EXPECT_FALSE(out.SetVolume(1, 5));
  EXPECT_FALSE(out.GetVolume(2, v));
  EXPECT_TRUE(in.GetVolume(0, v));
  EXPECT_EQ(v, 20000);
  EXPECT_TRUE(out.GetInputVolume(-1, v));  // the input variant, whatever the direction
  EXPECT_EQ(v, 20000);
  // The method's name picks the direction, so this call on the input collection changes Speakers
  // and leaves Mic alone.
  EXPECT_TRUE(in.SetOutputVolume(0, 7));
  EXPECT_TRUE(out.GetVolume(0, v));
  EXPECT_EQ(v, 7);
  // The default is now HDMI, which has no volume control, so -1 fails where it worked before.
  backend.SetDefault(wave::TDirection::Output, 1);
  EXPECT_FALSE(out.GetVolume(-1, v));
}

TEST_F(VirtualDevices, OutputRecordsWholeFramesWithTheirTicks) {
  const int32_t dev = backend.AddDevice(wave::TDirection::Output, "Speakers");
  // Refused in turn: 24-bit samples, a zero rate and an unknown device id.
  EXPECT_EQ(backend.OpenOutput(dev, {8000, 24, 1}), nullptr);
  EXPECT_EQ(backend.OpenOutput(dev, {0, 16, 1}), nullptr);
  EXPECT_EQ(backend.OpenOutput(5, {8000, 16, 1}), nullptr);
  // The format below is valid, so the flag alone causes the refusal.
  backend.SetRefuseOpen(dev, true);
  EXPECT_EQ(backend.OpenOutput(dev, {8000, 16, 1}), nullptr);
  backend.SetRefuseOpen(dev, false);
  auto o = backend.OpenOutput(-1, {8000, 16, 2});
  ASSERT_NE(o, nullptr);
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_TRUE(o->Write(bytes, 10));  // two whole frames of four bytes
  auto w = backend.Written(dev);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].Bytes, std::vector<uint8_t>(bytes, bytes + 8));
  // The four refused opens left no entry here.
  ASSERT_EQ(backend.Opened(dev).size(), 1u);
  EXPECT_EQ(backend.Opened(dev)[0].Channels, 2);
}

TEST(AlsaRoad, PlaysIntoAFileThroughTheFilePlugin) {
  if (!wave::AlsaLoaded()) GTEST_SKIP() << "libasound.so.2 is not installed (scripts/deps)";
  const char* conf = "/usr/share/alsa/alsa.conf";
  if (!fs::exists(conf)) GTEST_SKIP() << "no ALSA configuration";
  char templ[] = "/tmp/zn_alsa_XXXXXX";
  // mkdtemp fills in the X characters in place, so the template must be a writable array.
  ASSERT_NE(mkdtemp(templ), nullptr);
  const fs::path dir = templ, wav = dir / "played.wav", rc = dir / "asoundrc";
  {
    std::ofstream f(rc);
    // Redefines the default PCM to write a WAV file and pass the sound on to the null device, so
    // no card is needed.
    f << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << wav.string()
      << "\"\n  format \"wav\"\n}\n";
  }
  // The library's ALSA configuration and then this one (read when the first device opens).
  setenv("ALSA_CONFIG_PATH", (std::string(conf) + ":" + rc.string()).c_str(), 1);

  std::vector<int16_t> samples(4000);
  // Setting the low bit makes every sample odd and therefore never zero, so real sound cannot be
  // mistaken for silence padding.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = int16_t(std::lround(10000 * std::sin(double(i) * 0.05)) | 1);
  {
    auto out = wave::AlsaBackend().OpenOutput(-1, {8000, 16, 2});
    ASSERT_NE(out, nullptr);
    // 2000 stereo frames in two writes
    ASSERT_TRUE(out->Write(samples.data(), 2000 * 2));
    // The length is in bytes: 2000 samples of two bytes, or 1000 stereo frames, starting where the
    // first write stopped.
    ASSERT_TRUE(out->Write(samples.data() + 2000, 2000 * 2));
    out->Drain();
  }
  unsetenv("ALSA_CONFIG_PATH");

  vcl::TMemoryStream s;
  {
    std::ifstream f(wav, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    // A plain PCM WAV header takes 44 bytes, so a larger file holds sound data.
    ASSERT_GT(b.size(), 44u);
    s.WriteBuffer(b.data(), int64_t(b.size()));
    s.SetPosition(0);
  }
  int32_t count = 0, rate = 0;
  int16_t bits = 0, channels = 0;
  ReadWaveHeader(s, count, rate, bits, channels);
  EXPECT_EQ(rate, 8000);
  EXPECT_EQ(bits, 16);
  EXPECT_EQ(channels, 2);
  // The played bytes in order; ALSA may fill the last period with silence.
  ASSERT_GE(count, 2000);
  // The count is in frames, so two channels double it into samples, and two bytes per sample
  // double it again for the read.
  std::vector<int16_t> got(size_t(count) * 2);
  s.ReadBuffer(got.data(), int64_t(got.size() * 2));
  // Comparing all 4000 samples stays inside the buffer because at least 2000 frames were asserted
  // above.
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), got.begin()));
  for (size_t i = samples.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  fs::remove_all(dir);
}

}  // namespace
