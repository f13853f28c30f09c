// The queued wave devices: the virtual output and input paced by a manual clock, and the ALSA
// output and capture through ALSA's file plugin (the machines that run the tests have no card).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "devices/ZNUWavFile.h"
#include "platform/vcl/Streams.h"
#include "platform/wave/Wave.h"
#include "platform/win/TimerQueue.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

namespace fs = std::filesystem;

// Buffers reported by a device, in order, with the clock's tick of each report.
struct Reports {
  // Done is filled by Callback while a test may be polling Count, so both take this lock. Tests
  // index Done directly only after Step, PumpUntil or Stop has returned with the reports they
  // expect.
  std::mutex Lock;
  std::vector<std::pair<wave::TWaveHeader*, uint64_t>> Done;
  // Static so that it fits the plain function pointer a device takes; Self is the &reports passed
  // beside it when the device was opened.
  static void Callback(void* Self, wave::TWaveHeader* H) {
    auto* r = static_cast<Reports*>(Self);
    std::lock_guard<std::mutex> g(r->Lock);
    // The tick is read while the lock is held, so the entries stand in the same order as their
    // ticks.
    r->Done.emplace_back(H, win::GetTickCount64());
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Done.size();
  }
};

// ASSERT_TRUE returns from this function alone. A timeout marks the test as failed, but Step and
// the test body still run on.
void Settle() { ASSERT_TRUE(PumpUntil([] { return win::TimerQueuesIdle(); }, 20000)); }

// Moves the clock one millisecond at a time and lets the timer work finish after each, so a report
// carries the exact tick at which it fell due. A single jump of 100 would let a report due at 51
// be stamped with 100. The first Settle finishes work queued before the call, while the clock
// still stands at the old tick.
void Step(ManualClock& Clock, uint64_t Ms) {
  Settle();
  for (uint64_t i = 0; i < Ms; ++i) {
    Clock.Advance(1);
    Settle();
  }
}

// Byte i is i * 7 + seed modulo 256, so seed 1 gives 1, 8, 15 and so on. As 7 is odd, the pattern
// repeats only after 256 bytes, and a lost or shifted byte shows up in a comparison. Different
// seeds tell buffers apart.
std::vector<uint8_t> Ramp(size_t n, int seed = 0) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + size_t(seed));
  return b;
}

class VirtualWave : public ::testing::Test {
 protected:
  void SetUp() override {
    out = backend.AddDevice(wave::TDirection::Output, "Speakers");
    in = backend.AddDevice(wave::TDirection::Input, "Line in");
  }
  // The starting tick is the base of the expected report times: a buffer that ends after 100 ms is
  // reported at 10'100.
  ManualClock clock{10'000};
  wave::TVirtualBackend backend;
  int32_t out = 0, in = 0;
  Reports reports;
};

TEST_F(VirtualWave, OutputPlaysBuffersInTurnForTheirDurationAndCarriesPartialFrames) {
  // 3 channels of 16 bits at 1000 Hz: 6 bytes per frame, 6 bytes per ms.
  auto dev = backend.OpenWaveOut(out, {1000, 16, 3}, &Reports::Callback, &reports);
  ASSERT_NE(dev, nullptr);
  const auto a = Ramp(600, 1), b = Ramp(301, 2), c = Ramp(299, 3);  // 100 ms, then 50 ms in two odd halves
  wave::TWaveHeader ha{const_cast<uint8_t*>(a.data()), 600}, hb{const_cast<uint8_t*>(b.data()), 301},
      hc{const_cast<uint8_t*>(c.data()), 299};
  ASSERT_TRUE(dev->Write(&ha));
  ASSERT_TRUE(dev->Write(&hb));
  // The first two buffers hold 901 bytes, which is 150 frames and one byte. That byte and the
  // first five of this buffer make up one frame, so the device has to carry it across the
  // boundary.
  ASSERT_TRUE(dev->Write(&hc));
  int64_t pos = -1;
  Step(clock, 99);
  EXPECT_EQ(reports.Count(), 0u);
  // The position counts frames, and at 1000 Hz one frame lasts one millisecond.
  ASSERT_TRUE(dev->GetPosition(pos));
  EXPECT_EQ(pos, 99);
  Step(clock, 1);
  ASSERT_EQ(reports.Count(), 1u);
  Step(clock, 50);
  ASSERT_EQ(reports.Count(), 1u);  // 600 + 301 bytes end at 150.17 ms: reported at 151
  Step(clock, 1);
  ASSERT_EQ(reports.Count(), 2u);
  Step(clock, 49);
  ASSERT_EQ(reports.Count(), 3u);
  EXPECT_EQ(reports.Done[0].first, &ha);
  EXPECT_EQ(reports.Done[0].second, 10'100u);
  EXPECT_EQ(reports.Done[1].second, 10'151u);
  EXPECT_EQ(reports.Done[2].second, 10'200u);
  EXPECT_TRUE(hc.Done);
  ASSERT_TRUE(dev->GetPosition(pos));
  EXPECT_EQ(pos, 200);
  std::vector<uint8_t> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  EXPECT_EQ(backend.Played(out), all);
  // Idle, then a new buffer starts playing when it comes.
  Step(clock, 100);
  // The header can be queued again because it has been reported. The 100 ms of idling are not
  // charged to it: it starts at 10'300 and ends at 10'400.
  ASSERT_TRUE(dev->Write(&ha));
  Step(clock, 100);
  EXPECT_EQ(reports.Count(), 4u);
  EXPECT_EQ(reports.Done[3].second, 10'400u);
}

TEST_F(VirtualWave, PauseHoldsThePositionAndResetReportsEverythingQueued) {
  auto dev = backend.OpenWaveOut(out, {8000, 8, 1}, &Reports::Callback, &reports);
  ASSERT_NE(dev, nullptr);
  auto bytes = Ramp(800);  // 100 ms
  wave::TWaveHeader h1{bytes.data(), 800}, h2{bytes.data(), 800};
  dev->Write(&h1);
  dev->Write(&h2);
  // At 8 bytes per millisecond, 40 ms play 320 of the 800 bytes, and the position must still read
  // 320 after the 500 ms pause.
  Step(clock, 40);
  dev->Pause();
  Step(clock, 500);
  int64_t pos = 0;
  dev->GetPosition(pos);
  EXPECT_EQ(pos, 320);
  EXPECT_EQ(reports.Count(), 0u);
  dev->Restart();
  // The 60 ms left of the first buffer end exactly here; had the pause counted as playing time,
  // both buffers would be done.
  Step(clock, 60);
  EXPECT_EQ(reports.Count(), 1u);
  dev->Reset();
  // No Step comes between Reset and this check, so the report must have been made by the time
  // Reset returns.
  EXPECT_EQ(reports.Count(), 2u);
  EXPECT_TRUE(h2.Done);
  dev->GetPosition(pos);
  EXPECT_EQ(pos, 0);
}

// Each call breaks one condition: bit depth, channel count, rate, callback, then an index that
// names no output or input.
TEST_F(VirtualWave, OpenRefusals) {
  EXPECT_EQ(backend.OpenWaveOut(out, {8000, 24, 1}, &Reports::Callback, &reports), nullptr);
  EXPECT_EQ(backend.OpenWaveOut(out, {8000, 16, 9}, &Reports::Callback, &reports), nullptr);
  EXPECT_EQ(backend.OpenWaveOut(out, {0, 16, 1}, &Reports::Callback, &reports), nullptr);
  EXPECT_EQ(backend.OpenWaveOut(out, {8000, 16, 1}, nullptr, nullptr), nullptr);
  EXPECT_EQ(backend.OpenWaveOut(7, {8000, 16, 1}, &Reports::Callback, &reports), nullptr);
  EXPECT_EQ(backend.OpenWaveIn(3, {8000, 16, 1}, &Reports::Callback, &reports), nullptr);
  // The index, format and callback are acceptable this time, so only this switch can make the open
  // fail.
  backend.SetRefuseOpen(out, true);
  EXPECT_EQ(backend.OpenWaveOut(out, {8000, 16, 1}, &Reports::Callback, &reports), nullptr);
}

TEST_F(VirtualWave, InputFillsEachBufferFromItsSourceAtTheClocksPace) {
  // 16-bit mono at 8000 Hz: a buffer of 1600 bytes is 100 ms.
  const auto source = Ramp(4000);
  // At 16 bytes per millisecond the 4000 bytes last 250 ms, so they run out halfway through the
  // third buffer filled.
  backend.SetInput(in, source);
  auto dev = backend.OpenWaveIn(in, {8000, 16, 1}, &Reports::Callback, &reports);
  ASSERT_NE(dev, nullptr);
  std::vector<uint8_t> b1(1600), b2(1600), b3(1600);
  wave::TWaveHeader h1{b1.data(), 1600}, h2{b2.data(), 1600}, h3{b3.data(), 1600};
  ASSERT_TRUE(dev->AddBuffer(&h1));
  ASSERT_TRUE(dev->AddBuffer(&h2));
  // Time before Start must not use up the source either: the first buffer is later compared with
  // the source from its very first byte.
  Step(clock, 300);
  EXPECT_EQ(reports.Count(), 0u);  // not started
  ASSERT_TRUE(dev->Start());
  Step(clock, 99);
  EXPECT_EQ(reports.Count(), 0u);
  Step(clock, 1);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(h1.BytesRecorded, 1600u);
  EXPECT_TRUE(std::equal(b1.begin(), b1.end(), source.begin()));
  // Re-queued from the callback's side, as a capture loop does.
  ASSERT_TRUE(dev->AddBuffer(&h1));
  // The queue is now h2, h1, h3, so the source goes on at byte 1600 in b2 and at 3200 in b1.
  ASSERT_TRUE(dev->AddBuffer(&h3));
  Step(clock, 100);
  ASSERT_EQ(reports.Count(), 2u);
  EXPECT_TRUE(std::equal(b2.begin(), b2.end(), source.begin() + 1600));
  Step(clock, 100);
  ASSERT_EQ(reports.Count(), 3u);
  // The source ends after 800 bytes of this buffer: silence follows.
  EXPECT_TRUE(std::equal(b1.begin(), b1.begin() + 800, source.begin() + 3200));
  // b1 still held ramp bytes from its first filling, so zeros here prove that the device writes
  // the silence.
  EXPECT_TRUE(std::all_of(b1.begin() + 800, b1.end(), [](uint8_t v) { return v == 0; }));
  // Stop reports the partly filled buffer with what it holds (25 ms: 400 bytes).
  Step(clock, 25);
  ASSERT_TRUE(dev->Stop());
  ASSERT_EQ(reports.Count(), 4u);
  EXPECT_EQ(reports.Done[3].first, &h3);
  EXPECT_EQ(h3.BytesRecorded, 400u);
  EXPECT_FALSE(dev->AddBuffer(nullptr));
}

TEST_F(VirtualWave, EightBitInputPadsWithSilence128) {
  backend.SetInput(in, {1, 2, 3});
  auto dev = backend.OpenWaveIn(in, {1000, 8, 1}, &Reports::Callback, &reports);
  // The 0xEE filling makes a byte that the device left alone differ from both the source and the
  // silence. Unsigned 8-bit sound has its midpoint at 128, not 0.
  std::vector<uint8_t> b(10, 0xEE);
  wave::TWaveHeader h{b.data(), 10};
  dev->AddBuffer(&h);
  dev->Start();
  Step(clock, 10);
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(b, (std::vector<uint8_t>{1, 2, 3, 128, 128, 128, 128, 128, 128, 128}));
}

// ALSA through its file plugin, configured by a file this test writes.
class AlsaFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!wave::AlsaLoaded()) GTEST_SKIP() << "libasound.so.2 is not installed (scripts/deps)";
    if (!fs::exists(kConf)) GTEST_SKIP() << "no ALSA configuration";
    char templ[] = "/tmp/zn_alsa_XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array.
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override {
    unsetenv("ALSA_CONFIG_PATH");
    // TearDown also runs after a skipped SetUp, when dir is still empty.
    if (!dir.empty()) fs::remove_all(dir);
  }
  // Must run before the device is opened. The path lists the system configuration first and the
  // test's file second, so that the "!default" entry replaces the earlier definition. The
  // temporary stream closes at the end of its statement, so the text is on disk before ALSA is
  // pointed at it.
  void Configure(const std::string& Text) {
    const fs::path rc = dir / "asoundrc";
    std::ofstream(rc) << Text;
    setenv("ALSA_CONFIG_PATH", (std::string(kConf) + ":" + rc.string()).c_str(), 1);
  }
  static constexpr const char* kConf = "/usr/share/alsa/alsa.conf";
  fs::path dir;
  Reports reports;
};

TEST_F(AlsaFile, WaveOutPlaysOddLengthBuffersExactly) {
  const fs::path raw = dir / "played.raw";
  Configure("pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" + raw.string() + "\"\n format \"raw\"\n}\n");
  // 3 channels of 16 bits: buffers that split frames.
  const auto bytes = Ramp(6 * 1000, 5);
  {
    // Index -1 opens the default device, which Configure has just redefined. The enclosing block
    // destroys the device before the raw file is read, so that its output is complete.
    auto dev = wave::AlsaBackend().OpenWaveOut(-1, {8000, 16, 3}, &Reports::Callback, &reports);
    ASSERT_NE(dev, nullptr);
    // With 6 bytes per frame, the first buffer ends 5 bytes into a frame and the second, at byte
    // 4000, 4 bytes into one.
    wave::TWaveHeader h[3] = {{const_cast<uint8_t*>(bytes.data()), 1001},
                              {const_cast<uint8_t*>(bytes.data()) + 1001, 2999},
                              {const_cast<uint8_t*>(bytes.data()) + 4000, 2000}};
    for (auto& x : h) ASSERT_TRUE(dev->Write(&x));
    ASSERT_TRUE(PumpUntil([&] { return reports.Count() == 3; }, 20000));
    for (auto& x : h) EXPECT_EQ(x.BytesRecorded, x.BufferLength);
    int64_t pos = -1;
    ASSERT_TRUE(dev->GetPosition(pos));
    EXPECT_GE(pos, 0);
    EXPECT_LE(pos, 1000);
  }
  std::ifstream f(raw, std::ios::binary);
  std::vector<uint8_t> got{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // The file may be longer than the sound; only its first 6000 bytes are compared.
  ASSERT_GE(got.size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
}

TEST_F(AlsaFile, WaveInCapturesTheFileExactly) {
  // A WAV file made here is the capture source; its samples must arrive unchanged.
  const fs::path wav = dir / "source.wav", raw = dir / "source.raw";
  std::vector<int16_t> samples(8000);
  // The values run from -15000 to 14999. As 97 shares no factor with 30000, no two of the 8000
  // samples are equal, so a dropped or swapped sample is noticed.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 97) % 30000 - 15000);
  {
    vcl::TMemoryStream s;
    SaveSound(s, int32_t(samples.size()), 8000, 16, 1,
              [&](int16_t, int32_t i, void* v) { std::memcpy(v, &samples[size_t(i)], 2); });
    s.SaveToFile(wav.string());
    s.SetPosition(0);
    int32_t count = 0, rate = 0;
    int16_t bits = 0, channels = 0;
    // Leaves the stream at the first sample, so the read below takes the bare PCM that the
    // plugin's raw format expects.
    ReadWaveHeader(s, count, rate, bits, channels);
    ASSERT_EQ(count, 8000);
    std::vector<uint8_t> pcm(size_t(count) * 2);
    s.ReadBuffer(pcm.data(), int64_t(pcm.size()));
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
  }
  Configure("pcm.!default {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" + raw.string() +
            "\"\n format \"raw\"\n}\n");
  auto dev = wave::AlsaBackend().OpenWaveIn(-1, {8000, 16, 1}, &Reports::Callback, &reports);
  ASSERT_NE(dev, nullptr);
  std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(4000));
  // Sized once, before any header is queued: the device keeps the addresses, and growing the
  // vector would move the headers.
  std::vector<wave::TWaveHeader> h(4);
  for (size_t i = 0; i < 4; ++i) {
    h[i] = {buffers[i].data(), 4000};
    ASSERT_TRUE(dev->AddBuffer(&h[i]));
  }
  ASSERT_TRUE(dev->Start());
  ASSERT_TRUE(PumpUntil([&] { return reports.Count() == 4; }, 20000));
  ASSERT_TRUE(dev->Stop());
  std::vector<int16_t> got;
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports.Done[i].first, &h[i]);
    ASSERT_EQ(h[i].BytesRecorded, 4000u);
    const auto* p = reinterpret_cast<const int16_t*>(buffers[i].data());
    // Four buffers of 2000 samples make up exactly the 8000 of the source.
    got.insert(got.end(), p, p + 2000);
  }
  EXPECT_EQ(got, samples);
}

}  // namespace
