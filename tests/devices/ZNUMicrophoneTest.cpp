// The microphone on the virtual capture device under a manual clock (spoken sound, tones, noise
// and block patterns it is fed), the WAV-file source on the same clock, the microphone on ALSA
// through its file plugin, and stopping and freeing while blocks flow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ZNUMicrophone.h"
#include "devices/ZNURNNoise.h"
#include "devices/ZNUSound.h"
#include "devices/ZNUWavFile.h"
#include "platform/vcl/Streams.h"
#include "platform/wave/Wave.h"
#include "platform/win/TimerQueue.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

namespace fs = std::filesystem;

// Start reading of the fixture's manual clock in milliseconds. The tests work with differences
// from it.
constexpr uint64_t kT0 = 7'000'000;

// Size and format of one delivery, as the recorder was told them.
struct Block {
  int32_t Size, Rate;
  TZNBitsPerSample Bits;
  int32_t Channels;
};

// A recorder and level viewer that keeps what it gets.
class Sink : public vcl::TComponent, public IZNCamRecorder, public IZNAudioViewer {
 public:
  // Has no owner: the tests hold it by value and must keep it alive while the microphone can still
  // call it.
  Sink() : vcl::TComponent(nullptr) {}
  void RecorderGetImage(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t) override {}
  // Checks that the stream is handed over rewound, and copies ADataSize bytes, not whatever else
  // the stream holds. The time and duration are not looked at.
  void RecorderGetAudio(vcl::TObject*, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID& AGUID,
                        uint16_t AAudioIndex, int64_t, uint32_t, int32_t ASamplesPerSec,
                        TZNBitsPerSample ABitsPerSample, int32_t AChannels) override {
    // Called by the microphone's data thread while the test thread polls the counts, so both sides
    // take the lock.
    std::lock_guard<std::mutex> g(Lock);
    EXPECT_EQ(AGUID, vcl::TGUID{});
    EXPECT_EQ(AAudioIndex, 0);
    EXPECT_EQ(AStream->GetPosition(), 0);
    Bytes.insert(Bytes.end(), AStream->Memory(), AStream->Memory() + ADataSize);
    Blocks.push_back({ADataSize, ASamplesPerSec, ABitsPerSample, AChannels});
  }
  void GetViewerAudio(vcl::TObject*, uint16_t ALevel) override {
    std::lock_guard<std::mutex> g(Lock);
    Levels.push_back(ALevel);
  }
  bool GetFullScreen() const override { return false; }

  // Takes the lock itself; the mutex is not recursive, so a caller must not hold it already.
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Blocks.size();
  }
  size_t ByteCount() {
    std::lock_guard<std::mutex> g(Lock);
    return Bytes.size();
  }

  // Guards the three vectors below. Tests may read them without it once the microphone has been
  // set inactive.
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
  std::vector<Block> Blocks;
  std::vector<uint16_t> Levels;
};

// Collects the sound that travels the sender route, so that it can be compared byte for byte with
// what the recorder got.
class TestSender : public TCustomZNSender {
 public:
  TestSender() : TCustomZNSender(nullptr) {}
  void SenderGetImage(vcl::TObject*, TZNImageWrapper*, const vcl::TGUID&, uint16_t) override {}
  void SenderGetAudio(vcl::TObject*, vcl::TMemoryStream* AStream, int32_t ADataSize, const vcl::TGUID&, uint16_t,
                      int64_t, uint32_t, int32_t, TZNBitsPerSample, int32_t) override {
    std::lock_guard<std::mutex> g(Lock);
    Bytes.insert(Bytes.end(), AStream->Memory(), AStream->Memory() + ADataSize);
  }
  int64_t GetTickCountSinceStart() override { return 0; }
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
};

// An audio output that plays on a wave-output device through the playback engine.
class DeviceOutput : public TCustomZNAudioOutput {
 public:
  explicit DeviceOutput(int32_t Device) : TCustomZNAudioOutput(nullptr) { Sound.Items.SetAudioDeviceId(Device); }
  // The queued items go before the playback engine that holds them is destroyed.
  ~DeviceOutput() override { Sound.Items.DeleteAll(); }
  void PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                 int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                 int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) override {
    // The base call comes first, and the arguments are references, so any change it makes to size,
    // time or format is what the engine then plays.
    TCustomZNAudioOutput::PlayAudio(Stream, Size, GUID, AudioIndex, StartTime, Duration, SamplesPerSec, Bits,
                                    Channels, AllowUpdateTime, AllowDrop);
    Sound.PlayAudio(GUID, AudioIndex, Stream, Size, StartTime, Duration, SamplesPerSec, Bits, Channels,
                    AllowUpdateTime, AllowDrop);
  }
  bool GetAudioDeviceId(int32_t& Id) override {
    Id = Sound.Items.GetAudioDeviceId();
    return true;
  }
  TZNPlaySound Sound;
};

// 16-bit little-endian samples as bytes and back.
std::vector<uint8_t> Bytes16(const std::vector<int16_t>& s) {
  // Copies the samples as they lie in memory, so the result is little-endian on a little-endian
  // host.
  std::vector<uint8_t> b(s.size() * 2);
  std::memcpy(b.data(), s.data(), b.size());
  return b;
}
std::vector<int16_t> Samples16(const std::vector<uint8_t>& b) {
  // An odd last byte is left out, because the count is the number of whole samples.
  std::vector<int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// Output is discarded; an exit status of 0 counts as success. Used both to make sound files and to
// look for the tools that do.
bool Shell(const std::string& Command) { return std::system((Command + " >/dev/null 2>&1").c_str()) == 0; }
bool Have(const char* Tool) { return Shell(std::string("command -v ") + Tool); }

// The samples of a WAV file (8 or 16 bits as stored).
std::vector<uint8_t> WavPcm(const fs::path& File, int32_t& Rate, int16_t& Bits, int16_t& Channels) {
  vcl::TMemoryStream s;
  s.LoadFromFile(File.string());
  int32_t count = 0;
  // Reading the header leaves the stream at the first sample and gives the count in frames, hence
  // the multiplication by channels below.
  ReadWaveHeader(s, count, Rate, Bits, Channels);
  std::vector<uint8_t> pcm(size_t(count) * size_t(Channels) * size_t(Bits / 8));
  s.ReadBuffer(pcm.data(), int64_t(pcm.size()));
  return pcm;
}

void WriteWav(const fs::path& File, int32_t Rate, int16_t Bits, int16_t Channels, const std::vector<uint8_t>& Pcm) {
  vcl::TMemoryStream s;
  const int32_t bytes = Bits / 8;
  // The writer asks for one sample at a time by channel and frame, and the bytes are interleaved:
  // for 16-bit stereo, frame 3 of channel 1 is at (3 * 2 + 1) * 2 = 14.
  SaveSound(s, int32_t(Pcm.size()) / (bytes * Channels), Rate, Bits, Channels, [&](int16_t ch, int32_t i, void* v) {
    std::memcpy(v, Pcm.data() + (size_t(i) * size_t(Channels) + size_t(ch)) * size_t(bytes), size_t(bytes));
  });
  s.SaveToFile(File.string());
}

// A directory of its own for a test's files, removed with its contents when the object goes, also
// when an assertion leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal. On failure
    // Path stays empty, and the destructor then removes nothing.
    char templ[] = "/tmp/zn_mic_XXXXXX";
    if (mkdtemp(templ)) Path = templ;
  }
  ~TempDir() {
    if (!Path.empty()) fs::remove_all(Path);
  }
  fs::path Path;
};

class Microphone : public ::testing::Test {
 protected:
  void SetUp() override {
    in = backend.AddDevice(wave::TDirection::Input, "Line in", true, 40000);
    // Becomes input index 1, after the line input at 0. The two have different volumes so that a
    // test can tell whose volume it reads.
    backend.AddDevice(wave::TDirection::Input, "USB microphone", true, 1000);
    out = backend.AddDevice(wave::TDirection::Output, "Speakers");
    // Installed before the microphone exists, so that it never meets the real sound system.
    wave::SetBackend(&backend);
    mic = std::make_unique<TZNMicrophone>(nullptr);
    mic->RegisterCamRecorder(&sink);
    mic->RegisterAudioViewer(&sink);
  }
  void TearDown() override {
    // The microphone is freed while its backend is still installed, since closing the device goes
    // through the backend.
    mic.reset();
    wave::SetBackend(nullptr);
  }
  // Waits until no timer callback is pending or running. A failed assertion here ends this helper,
  // not the test that called it.
  static void Settle() { ASSERT_TRUE(PumpUntil([] { return win::TimerQueuesIdle(); }, 20000)); }
  // Every block fed passes: no gate, no silence rule.
  void Plain(TZNBitsPerSample Bits, uint16_t Duration) {
    // Noise reduction is on and both silence thresholds are nonzero by default, so a test that
    // compares bytes exactly has to switch them off first.
    mic->SetBitsPerSample(Bits);
    mic->SetBufferDuration(Duration);
    mic->SetNoiseReduction(false);
    mic->SetSoundMinLevel(0);
    mic->SetSoundIgnoreInterval(0);
  }
  // Moves the clock by Steps blocks of Ms and waits for a block (or a level) per step.
  void Blocks(int Steps, uint64_t Ms, bool CountLevels = false) {
    // Works one block at a time. The count is taken before the clock moves, and timers settle both
    // before and after the move, so a step cannot be satisfied by a block from the step before.
    for (int i = 0; i < Steps; ++i) {
      const size_t before = CountLevels ? Levels() : sink.Count();
      Settle();
      clock.Advance(Ms);
      Settle();
      // Delivery happens on another thread after the timers are idle, hence the wait for the
      // count. With CountLevels the level is awaited instead, because a suppressed block still
      // reports a level but is not delivered.
      ASSERT_TRUE(PumpUntil([&] { return (CountLevels ? Levels() : sink.Count()) > before; }, 20000)) << i;
    }
  }
  size_t Levels() {
    std::lock_guard<std::mutex> g(sink.Lock);
    return sink.Levels.size();
  }

  // Members are destroyed in reverse order, so the microphone at the end goes before the sink, the
  // backend and the clock it uses.
  ManualClock clock{kT0};
  wave::TVirtualBackend backend;
  int32_t in = 0, out = 0;
  Sink sink;
  std::unique_ptr<TZNMicrophone> mic;
};

// Checks the stored settings and their limits, then two cases of activation: no device to open,
// and activation during loading.
TEST_F(Microphone, SettingsDefaultsAndLimits) {
  EXPECT_FALSE(mic->GetActive());
  EXPECT_EQ(mic->GetSamplesPerSec(), znsps8000);
  EXPECT_EQ(mic->GetBitsPerSample(), znbps8);
  EXPECT_EQ(mic->GetChannels(), 1);
  EXPECT_EQ(mic->GetBufferDuration(), 1000);
  EXPECT_EQ(mic->GetAudioBufferSize(), 81920u);
  EXPECT_EQ(mic->GetSoundMinLevel(), 10);
  EXPECT_EQ(mic->GetSoundIgnoreInterval(), 5);
  EXPECT_TRUE(mic->GetNoiseReduction());
  EXPECT_EQ(mic->GetNoiseReductionLevel(), 20);
  EXPECT_TRUE(mic->GetUseRNNoise());
  EXPECT_EQ(mic->GetAudioInputDeviceIndex(), -1);
  // Block sizes: a power of two of frames for one buffer duration.
  EXPECT_EQ(mic->CalculateBufSize(8000, 1), 8192);
  // 44100 frames for one second go up to 65536, times 2 channels at 1 byte a sample gives 131072.
  EXPECT_EQ(mic->CalculateBufSize(44100, 2), 131072);
  // A duration of 0 is raised to 1 ms. At 8000 Hz that is 8 frames, already a power of two, so two
  // 8-bit channels give 16 bytes.
  mic->SetBufferDuration(0);
  EXPECT_EQ(mic->GetBufferDuration(), 1);
  EXPECT_EQ(mic->CalculateBufSize(8000, 2), 16);

  struct {
    // The gain is kept between 0.001 and 9999. NaN compares false with everything, so it needs a
    // defined outcome of its own, the lower limit.
    double Set, Expect;
  } gains[] = {{0.5, 0.5}, {0.0001, 0.001}, {-3, 0.001}, {NAN, 0.001}, {12000, 9999.0}, {9999.0, 9999.0}};
  for (auto& g : gains) {
    mic->SetVolumeMultiplier(g.Set);
    EXPECT_EQ(mic->GetVolumeMultiplier(), g.Expect) << g.Set;
  }
  EXPECT_EQ(mic->GetAudioInputDeviceCount(), 2);
  EXPECT_EQ(mic->GetAudioInputDeviceList(1), "USB microphone");
  struct {
    // An index past the end becomes the last device, and anything below -1 becomes -1, the value a
    // new microphone starts with.
    int32_t Set, Expect;
  } devices[] = {{99, 1}, {-5, -1}, {0, 0}, {1, 1}};
  for (auto& d : devices) {
    mic->SetAudioInputDeviceIndex(d.Set);
    EXPECT_EQ(mic->GetAudioInputDeviceIndex(), d.Expect) << d.Set;
  }
  // The volume is the selected device's.
  EXPECT_EQ(mic->GetVolume(), 1000);
  EXPECT_TRUE(mic->SetVolume(1234));
  // Switching away and back shows that the new volume was stored in the device and left the other
  // device's 40000 alone.
  mic->SetAudioInputDeviceIndex(0);
  EXPECT_EQ(mic->GetVolume(), 40000);
  mic->SetAudioInputDeviceIndex(1);
  EXPECT_EQ(mic->GetVolume(), 1234);

  // A device that does not open leaves the microphone inactive.
  wave::TVirtualBackend none;
  // This backend has no devices, so opening fails. The usual one is put back before the microphone
  // is used again.
  wave::SetBackend(&none);
  mic->SetActive(true);
  EXPECT_FALSE(mic->GetActive());
  wave::SetBackend(&backend);

  // While loading, Active is only stored; the device opens once loading is done.
  mic->SetVolumeMultiplier(1.0);
  mic->SetAudioInputDeviceIndex(0);
  backend.SetInput(in, std::vector<uint8_t>(256, 200));
  Plain(znbps8, 32);
  mic->BeginLoading();
  mic->SetActive(true);
  // True although no device is open: during loading the property reports the stored wish.
  EXPECT_TRUE(mic->GetActive());
  Settle();
  // Time for two blocks of 32 ms. A device opened too early would deliver them here and also use
  // up the input that is compared below.
  clock.Advance(64);
  Settle();
  PumpFor(20);
  EXPECT_EQ(sink.Count(), 0u);
  mic->EndLoading();
  EXPECT_TRUE(mic->GetActive());
  Blocks(1, 32);
  std::lock_guard<std::mutex> g(sink.Lock);
  EXPECT_EQ(sink.Bytes, std::vector<uint8_t>(256, 200));
}

// Follows real speech through the four receivers of a block: handler, sender, recorder and audio
// output. Every one must see the same bytes in the same order.
TEST_F(Microphone, SpokenSoundReachesHandlerSenderRecorderAndOutputInOrder) {
  if (!Have("espeak-ng") || !Have("sox")) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/deps)";
  TempDir dir;
  const fs::path spoken = dir.Path / "spoken.wav", wav = dir.Path / "speech8k.wav";
  ASSERT_TRUE(Shell("espeak-ng -w " + spoken.string() + " 'The microphone hands every block on, in order.'"));
  ASSERT_TRUE(Shell("sox " + spoken.string() + " -r 8000 -b 16 -c 1 " + wav.string()));
  int32_t rate = 0;
  int16_t bits = 0, channels = 0;
  std::vector<uint8_t> speech = WavPcm(wav, rate, bits, channels);
  ASSERT_EQ(rate, 8000);
  ASSERT_GT(speech.size(), 8000u);

  // 100 ms blocks are 1024 frames (128 ms): the sound is fed and then followed by silence.
  constexpr size_t kBlock = 2048;
  // Blocks needed to cover the sound, rounded up, and one more that is pure silence. For 9000
  // bytes that is 5 + 1 = 6 blocks.
  const int steps = int((speech.size() + kBlock - 1) / kBlock) + 1;
  std::vector<uint8_t> expect = speech;
  // The device supplies zeros once its input has run out, which is silence at 16 bits, so the
  // expected sound is padded the same way.
  expect.resize(size_t(steps) * kBlock, 0);
  backend.SetInput(in, speech);

  TestSender sender;
  DeviceOutput output(out);
  std::mutex handlerLock;
  std::vector<uint8_t> handled;
  mic->OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream* s, int32_t& size, uint16_t, int64_t&, uint32_t& dur,
                        int32_t&, TZNBitsPerSample&, int32_t&) {
    std::lock_guard<std::mutex> g(handlerLock);
    // 8000 frames of 2 bytes are 16000 bytes a second, so a block of 2048 bytes lasts 128 ms. The
    // duration has to follow the size even when several blocks are handed on together.
    EXPECT_EQ(dur, uint32_t(size) * 1000u / 16000u);
    handled.insert(handled.end(), s->Memory(), s->Memory() + size);
  };
  mic->RegisterCamSender(&sender);
  mic->SetAudioOutput(&output);
  Plain(znbps16, 100);
  mic->SetActive(true);
  ASSERT_TRUE(mic->GetActive());
  Blocks(steps, 128);
  // Stopping first means no thread delivers any more, so the sink can be read below without its
  // lock.
  mic->SetActive(false);

  EXPECT_EQ(sink.Bytes, expect);
  for (const Block& b : sink.Blocks) {
    // A multiple and not an exact size, because blocks that queue up in one format may be
    // delivered as one.
    EXPECT_EQ(b.Size % int32_t(kBlock), 0);
    EXPECT_EQ(b.Rate, 8000);
    EXPECT_EQ(b.Bits, znbps16);
    EXPECT_EQ(b.Channels, 1);
  }
  {
    std::lock_guard<std::mutex> g(handlerLock);
    EXPECT_EQ(handled, expect);
  }
  {
    std::lock_guard<std::mutex> g(sender.Lock);
    EXPECT_EQ(sender.Bytes, expect);
  }
  // The output plays every byte in order once its queue has run out.
  for (int i = 0; i < 40 && backend.Played(out).size() < expect.size(); ++i) {
    // Playback runs on the same manual clock, so it proceeds only while the clock is moved. 40
    // steps of 100 ms bound the wait.
    clock.Advance(100);
    Settle();
  }
  EXPECT_EQ(backend.Played(out), expect);
  // The sender and the output are locals and end before the fixture frees the microphone, so they
  // are detached here.
  mic->UnRegisterCamSender(&sender);
  mic->SetAudioOutput(nullptr);
}

TEST_F(Microphone, BlocksQueuedUnderDifferentFormatsAreDeliveredEachWithItsOwn) {
  // The recorder holds the data thread in its first block while three more are queued: two of
  // one format, one of another. They must not reach it as one block of the last format.
  std::mutex gate;
  // Held from the start, so the first delivery blocks inside the recorder until the test releases
  // it.
  std::unique_lock<std::mutex> hold(gate);
  class Holding : public Sink {
   public:
    explicit Holding(std::mutex& Gate) : FGate(Gate) {}
    void RecorderGetAudio(vcl::TObject* S, vcl::TMemoryStream* St, int32_t Size, const vcl::TGUID& G, uint16_t I,
                          int64_t T, uint32_t D, int32_t R, TZNBitsPerSample B, int32_t C) override {
      // Set before waiting for the gate: it tells the test that the data thread has taken the
      // first block and is stuck there.
      Entered.store(true);
      std::lock_guard<std::mutex> g(FGate);
      Sink::RecorderGetAudio(S, St, Size, G, I, T, D, R, B, C);
    }
    std::atomic<bool> Entered{false};
    std::mutex& FGate;
  } holding(gate);
  mic->UnRegisterCamRecorder(&sink);
  mic->RegisterCamRecorder(&holding);
  Plain(znbps16, 100);
  mic->SetActive(true);  // the clock stands: the device delivers nothing
  ASSERT_TRUE(mic->GetActive());
  vcl::TMemoryStream block;
  std::vector<uint8_t> bytes(400, 7);
  block.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // The last argument is the number of bytes to take. The four sizes 100, 200, 300 and 400 differ
  // so that each delivery shows which blocks it was made of.
  mic->GetAudio(block, vcl::TGUID{}, 8000, znbps16, 1, 100);
  // Without this wait the first block could still be in the queue and be joined with the next two,
  // which have the same format.
  ASSERT_TRUE(PumpUntil([&] { return holding.Entered.load(); }, 20000));
  mic->GetAudio(block, vcl::TGUID{}, 8000, znbps16, 1, 200);
  mic->GetAudio(block, vcl::TGUID{}, 8000, znbps16, 1, 300);
  mic->GetAudio(block, vcl::TGUID{}, 22050, znbps16, 2, 400);
  hold.unlock();
  // 100 + 200 + 300 + 400 bytes; once they are in, nothing more is queued.
  ASSERT_TRUE(PumpUntil([&] { return holding.ByteCount() == 1000; }, 20000));
  mic->SetActive(false);
  std::lock_guard<std::mutex> g(holding.Lock);
  // The first block alone, then 200 + 300 joined, then the stereo one. The change of format ends a
  // joined run.
  ASSERT_EQ(holding.Blocks.size(), 3u);
  EXPECT_EQ(holding.Blocks[0].Size, 100);
  EXPECT_EQ(holding.Blocks[1].Size, 500);  // the two of one format together
  EXPECT_EQ(holding.Blocks[1].Rate, 8000);
  EXPECT_EQ(holding.Blocks[1].Channels, 1);
  EXPECT_EQ(holding.Blocks[2].Size, 400);
  EXPECT_EQ(holding.Blocks[2].Rate, 22050);
  EXPECT_EQ(holding.Blocks[2].Channels, 2);
}

// 8-bit blocks of 32 ms (256 frames): S is sound (±60 around 128), Q a quiet block (within ±2).
std::vector<uint8_t> PatternBlock(char Kind, int Index) {
  // 128 is the zero line of unsigned 8-bit sound.
  std::vector<uint8_t> b(256, 128);
  if (Kind == 'S') {
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i % 2 ? 188 : 68);
    // Changes one sample and keeps it well inside the ±60 swing, so the block's peak stays 60.
    b[1] = uint8_t(70 + Index);  // tells the blocks apart
  } else {
    // Two base-5 digits tell 25 quiet blocks apart without leaving ±2. Index 7 gives 126 + 2 = 128
    // and 126 + 1 = 127.
    b[0] = uint8_t(126 + Index % 5);
    b[1] = uint8_t(126 + (Index / 5) % 5);
  }
  return b;
}

// Traces the silence rule over patterns of sound and quiet. Sound always passes and resets the
// count. In the first pattern the quiet blocks 1 and 2 pass, 3 and 4 are dropped, the sound at 5
// resets, and so 6, 8 and 9 pass while 10 is dropped.
TEST_F(Microphone, SilenceSuppressionPassesTwoQuietBlocksAfterSoundAndDropsTheThird) {
  struct Case {
    const char* Pattern;
    uint8_t MinLevel, Interval;
    const char* Delivered;  // 'x' where the block is delivered
  } cases[] = {
      {"SQQQQSQSQQQS", 10, 5, "xxx..xxxxx.x"},
      {"QQQQ", 10, 5, "xx.."},          // quiet from the start: the same count
      {"SQQQQSQQQ", 0, 0, "xxxxxxxxx"},  // both thresholds 0: everything passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pattern);
    const std::string pattern = c.Pattern;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<uint8_t> input;
    for (size_t i = 0; i < pattern.size(); ++i) {
      blocks.push_back(PatternBlock(pattern[i], int(i)));
      input.insert(input.end(), blocks.back().begin(), blocks.back().end());
    }
    backend.SetInput(in, input);
    {
      // The sink is shared by the cases, so what the last one left is cleared, under the lock
      // because the microphone still knows the sink.
      std::lock_guard<std::mutex> g(sink.Lock);
      sink.Bytes.clear();
      sink.Blocks.clear();
      sink.Levels.clear();
    }
    Plain(znbps8, 32);
    mic->SetSoundMinLevel(c.MinLevel);
    mic->SetSoundIgnoreInterval(c.Interval);
    mic->SetActive(true);
    ASSERT_TRUE(mic->GetActive());
    // Waits on levels: a dropped block never raises the block count, so waiting for that would
    // time out.
    Blocks(int(pattern.size()), 32, true);
    // The delivered blocks, after the last level.
    const size_t delivered = size_t(std::count(c.Delivered, c.Delivered + pattern.size(), 'x'));
    // A block's level may arrive before its bytes do, so the bytes are awaited separately before
    // stopping.
    ASSERT_TRUE(PumpUntil([&] { return sink.ByteCount() == delivered * 256; }, 20000));
    mic->SetActive(false);

    std::vector<uint8_t> expect;
    std::vector<uint16_t> levels;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (c.Delivered[i] == 'x') expect.insert(expect.end(), blocks[i].begin(), blocks[i].end());
      uint16_t peak = 0;
      for (uint8_t v : blocks[i]) peak = std::max<uint16_t>(peak, uint16_t(std::abs(int(v) - 128)));
      // Levels are the largest distance from the zero line plus 128: 60 gives 188 for sound, and 2
      // gives 130 for a quiet block.
      levels.push_back(uint16_t(peak + 128));
    }
    std::lock_guard<std::mutex> g(sink.Lock);
    EXPECT_EQ(sink.Bytes, expect);
    // Every block's level reaches the viewers, suppressed or not; the close reports silence.
    ASSERT_GE(sink.Levels.size(), levels.size());
    // Compares the leading entries, because stopping adds to the list.
    EXPECT_EQ(std::vector<uint16_t>(sink.Levels.begin(), sink.Levels.begin() + long(levels.size())), levels);
  }
}

// The level is the peak on an 8-bit scale plus 128, taken before the gain: 10000 / 256 is 39,
// which gives 167, and it stays 167 at every gain. The gain scales around the zero line and clips:
// 128 ± 40 * 4 would be 288 and -32, and becomes 255 and 0.
TEST_F(Microphone, LevelAndClippingGain) {
  struct Case {
    TZNBitsPerSample Bits;
    int32_t Amplitude;
    double Gain;
    int32_t High, Low;  // the block's two values after the gain
    uint16_t Level;     // measured before the gain
  } cases[] = {
      {znbps8, 40, 0.5, 168, 88, 168},  // below 1.0: no gain on the device path
      {znbps8, 40, 1.0, 168, 88, 168},   {znbps8, 40, 2.0, 208, 48, 168},
      {znbps8, 40, 4.0, 255, 0, 168},     // clipped at both ends
      {znbps16, 10000, 0.5, 10000, -10000, 167},
      {znbps16, 10000, 3.0, 30000, -30000, 167},
      {znbps16, 10000, 4.0, 32767, -32768, 167},
      {znbps16, 32767, 1.0, 32767, -32767, 255},
      {znbps16, 32768, 1.0, 32767, -32768, 255},  // full scale: the level stays 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Bits) + " bits " + std::to_string(c.Gain));
    const int32_t frames = 256;
    std::vector<uint8_t> input;
    if (c.Bits == znbps8) {
      for (int32_t i = 0; i < frames; ++i) input.push_back(uint8_t(128 + (i % 2 ? c.Amplitude : -c.Amplitude)));
    } else {
      std::vector<int16_t> s;
      // +32768 does not fit 16 bits, so the upper value stops at 32767 while the lower one reaches
      // -32768. Even samples take the lower value, so the block begins with it.
      for (int32_t i = 0; i < frames; ++i) s.push_back(int16_t(i % 2 ? std::min(c.Amplitude, 32767) : -c.Amplitude));
      input = Bytes16(s);
    }
    backend.SetInput(in, input);
    {
      std::lock_guard<std::mutex> g(sink.Lock);
      sink.Bytes.clear();
      sink.Levels.clear();
    }
    Plain(c.Bits, 32);
    mic->SetVolumeMultiplier(c.Gain);
    mic->SetActive(true);
    ASSERT_TRUE(mic->GetActive());
    Blocks(1, 32);
    mic->SetActive(false);
    std::lock_guard<std::mutex> g(sink.Lock);
    ASSERT_EQ(sink.Bytes.size(), input.size());
    ASSERT_FALSE(sink.Levels.empty());
    // The first entry belongs to the block; closing adds a later one.
    EXPECT_EQ(sink.Levels[0], c.Level);
    if (c.Bits == znbps8) {
      EXPECT_EQ(sink.Bytes[0], c.Low);
      EXPECT_EQ(sink.Bytes[1], c.High);
    } else {
      const auto s = Samples16(sink.Bytes);
      EXPECT_EQ(s[0], c.Low);
      EXPECT_EQ(s[1], c.High);
    }
  }
}

// Mute cuts off delivery and not recording: the muted sound is lost, not saved up for later.
TEST_F(Microphone, MuteDropsBlocksAndLevelsWhileRecordingGoesOn) {
  std::vector<uint8_t> input;
  for (int i = 0; i < 6; ++i) {
    auto b = PatternBlock('S', i);
    input.insert(input.end(), b.begin(), b.end());
  }
  backend.SetInput(in, input);
  Plain(znbps8, 32);
  mic->SetMute(true);
  mic->SetActive(true);
  // Moves the clock by hand, since Blocks would wait for a delivery that mute prevents.
  for (int i = 0; i < 3; ++i) {
    Settle();
    clock.Advance(32);
    Settle();
  }
  PumpFor(50);
  EXPECT_EQ(sink.Count(), 0u);
  EXPECT_EQ(Levels(), 0u);
  // Unmuted, the next block is the fourth: the device kept recording.
  mic->SetMute(false);
  Blocks(1, 32);
  std::lock_guard<std::mutex> g(sink.Lock);
  // Three blocks went by while muted, so the next is index 3, known by its second sample, 70 + 3 =
  // 73.
  EXPECT_EQ(sink.Bytes, PatternBlock('S', 3));
  EXPECT_EQ(sink.Levels.size(), 1u);
}

// Mixes a pure tone with white noise, sends it through the spectral gate and compares the distance
// from the clean tone before and after.
TEST_F(Microphone, NoiseReductionImprovesTheSignalToNoiseRatio) {
  if (!Have("sox")) GTEST_SKIP() << "sox is needed (scripts/deps)";
  TempDir dir;
  // A 500 Hz tone is whole periods in an 8192-frame block, so its spectrum is one point that the
  // gate keeps; white noise spreads below the gate's threshold.
  const fs::path tone = dir.Path / "tone.wav", noise = dir.Path / "noise.wav";
  // 2.1 s are 16800 frames, a little more than the two blocks of 8192 that are used. At 0.25 and
  // 0.1 of full scale the sum of both sounds cannot overflow 16 bits.
  ASSERT_TRUE(Shell("sox -n -r 8000 -b 16 -c 1 " + tone.string() + " synth 2.1 sine 500 vol 0.25"));
  // -R makes sox start its random numbers the same way every time, so the noise and the measured
  // ratio are repeatable.
  ASSERT_TRUE(Shell("sox -R -n -r 8000 -b 16 -c 1 " + noise.string() + " synth 2.1 whitenoise vol 0.1"));
  int32_t rate = 0;
  int16_t bits = 0, channels = 0;
  const auto clean = Samples16(WavPcm(tone, rate, bits, channels));
  const auto hiss = Samples16(WavPcm(noise, rate, bits, channels));
  ASSERT_EQ(clean.size(), hiss.size());
  std::vector<int16_t> noisy(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) noisy[i] = int16_t(clean[i] + hiss[i]);
  backend.SetInput(in, Bytes16(noisy));

  Plain(znbps16, 1000);  // 8192-frame blocks
  mic->SetNoiseReduction(true);
  // Turned off so that the gate does the work whether or not an RNNoise library can be loaded.
  mic->SetUseRNNoise(false);
  mic->SetNoiseReductionLevel(600);
  mic->SetActive(true);
  ASSERT_TRUE(mic->GetActive());
  Blocks(2, 1024);
  mic->SetActive(false);
  const auto got = Samples16(sink.Bytes);
  ASSERT_EQ(got.size(), 16384u);
  // Power of the clean tone over the power of the deviation from it, in decibels. It runs over the
  // length received, which is shorter than the files.
  auto snr = [&](const std::vector<int16_t>& x) {
    double signal = 0, error = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      signal += double(clean[i]) * clean[i];
      error += (double(x[i]) - clean[i]) * (double(x[i]) - clean[i]);
    }
    return 10 * std::log10(signal / error);
  };
  const double before = snr(noisy), after = snr(got);
  RecordProperty("snr_before_db", std::to_string(before));
  RecordProperty("snr_after_db", std::to_string(after));
  // 10 dB more means that the remaining error has at most a tenth of the power it had before.
  EXPECT_GT(after, before + 10) << before << " dB before, " << after << " dB after";
}

// With RNNoise in use the device is opened at 48000 Hz whatever rate was set, and a block is a
// whole number of 480-sample frames in place of a power of two.
TEST_F(Microphone, RNNoiseOpensTheDeviceAt48kHzInWholeFrames) {
#ifndef ZENTRIO_RNNOISE_STAND_IN
  GTEST_SKIP() << "no RNNoise stand-in";
#else
  const fs::path lib(ZENTRIO_RNNOISE_STAND_IN);
  struct Unload {
    ~Unload() { UnloadRNNoise(); }
  } unload;
  ASSERT_TRUE(LoadRNNoise(lib.parent_path().string(), lib.filename().string()));
  std::vector<int16_t> s(48000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((int(i) * 37) % 2000 - 1000);
  backend.SetInput(in, Bytes16(s));
  Plain(znbps16, 1000);
  mic->SetNoiseReduction(true);
  mic->SetActive(true);
  ASSERT_TRUE(mic->GetActive());
  EXPECT_EQ(mic->GetSamplesPerSec(), znsps48000);
  // One second is 48000 samples, exactly 100 frames. Rounding up to a power of two would have
  // given 65536.
  Blocks(1, 1000);
  mic->SetActive(false);
  // 100 frames of 480; the stand-in denoiser halves every sample.
  const auto got = Samples16(sink.Bytes);
  ASSERT_EQ(got.size(), 48000u);
  // 997 is prime, so the samples checked fall at different places within the 480-sample frames.
  for (size_t i = 0; i < got.size(); i += 997) EXPECT_EQ(got[i], int16_t(std::nearbyint(s[i] / 2.0))) << i;
  EXPECT_EQ(sink.Blocks[0].Rate, 48000);
#endif
}

// The WAV source.

TEST_F(Microphone, WavSourceKeepsRealTimeWithinOneBlockOver30Seconds) {
  TempDir dir;
  const fs::path file = dir.Path / "long.wav";
  // 40 s of sound for 30 s of clock, so the end of the file plays no part.
  std::vector<int16_t> s(8000 * 40);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t(std::lround(9000 * std::sin(double(i) * 0.3)) + int(i % 7));
  WriteWav(file, 8000, 16, 1, Bytes16(s));

  int64_t frames = 0;
  mic->OnReadWavFile = [&](vcl::TObject*, int32_t Cur, int32_t n) {
    // The position reported is that of the block's first frame, so it must equal the sum of the
    // earlier block lengths: no gap and no repeat.
    EXPECT_EQ(Cur, frames);
    frames += n;
  };
  mic->SetWavFileName(file.string());
  mic->SetSourceType(znsstWav);
  mic->SetActive(true);
  ASSERT_TRUE(mic->GetActive());
  const uint64_t start = clock.NowMs();
  constexpr int64_t kBlockFrames = 8000;  // one 1000 ms block
  for (int step = 0; step < 300; ++step) {
    clock.Advance(100);
    // 8 frames a millisecond. After the first step 800 frames are due, and the first block of 8000
    // covers them; the upper limit is then 8800, so a second block that early would fail.
    const int64_t due = int64_t(clock.NowMs() - start) * 8;  // frames of sound the clock allows
    ASSERT_TRUE(PumpUntil([&] { return frames >= due; }, 20000)) << step;
    ASSERT_LE(frames, due + kBlockFrames) << step;
  }
  // At 30 s the block that starts there is due: 31 blocks.
  ASSERT_TRUE(PumpUntil([&] { return frames == 31 * kBlockFrames; }, 20000)) << frames;
  // The read handler runs ahead of delivery to the recorder, so the bytes need a wait of their
  // own.
  ASSERT_TRUE(PumpUntil([&] { return sink.ByteCount() == size_t(frames) * 2; }, 20000));
  EXPECT_TRUE(std::equal(sink.Bytes.begin(), sink.Bytes.end(), Bytes16(s).begin()));
}

// Runs the file source through its formats and endings: stereo as stored, mixed down to mono,
// repeated, refused for its format, and missing.
TEST_F(Microphone, WavSourceFormatsRepeatEndAndRefusals) {
  TempDir dir;
  // 2.5 s at 8000 Hz: blocks of 8000, 8000 and 4000 frames.
  std::vector<int16_t> stereo(20000 * 2);
  // The two channels have opposite signs. Frame 101 holds 202 and -203, whose mean of -0.5 rounds
  // to 0, so passing on one channel in place of the mean would show.
  for (size_t i = 0; i < stereo.size(); ++i) stereo[i] = int16_t(i % 2 ? -int(i % 30000) : int(i % 30000));
  const fs::path st = dir.Path / "stereo.wav", mono8 = dir.Path / "mono8.wav", wide = dir.Path / "wide.wav";
  WriteWav(st, 8000, 16, 2, Bytes16(stereo));
  std::vector<uint8_t> eight(20000);
  for (size_t i = 0; i < eight.size(); ++i) eight[i] = uint8_t(i * 13);
  WriteWav(mono8, 8000, 8, 1, eight);
  {
    // A 24-bit file: its header is read, its samples are not taken as 16-bit words.
    TWaveHeader h;
    TDataHeader d;
    CreateWaveHeader(100, 8000, 16, 1, h, d);
    // A valid 16-bit header is changed field by field into a consistent 24-bit one: 3 bytes a
    // frame, 8000 * 3 = 24000 a second and 100 * 3 = 300 bytes of data. The refusal is then due to
    // the depth alone.
    h.Bits = 24;
    h.align = 3;
    h.BytesPerSec = 24000;
    d.DataLen = 300;
    // The RIFF length counts what follows its own field: 36 bytes of header and 300 of data.
    h.RiffLen = 336;
    std::vector<char> body(300, 1);
    std::ofstream f(wide, std::ios::binary);
    f.write(reinterpret_cast<const char*>(&h), sizeof h);
    f.write(reinterpret_cast<const char*>(&d), sizeof d);
    f.write(body.data(), std::streamsize(body.size()));
  }

  struct Case {
    const char* Name;
    fs::path File;
    bool Mono, Repeat;
    int Ticks;  // seconds of clock
    bool Active;
    int32_t Channels;
    // In 4 s five blocks fall due, counting the one at the start. Repeated, they are 8000 + 8000 +
    // 4000 + 8000 + 8000 = 36000 frames; without repeat the file ends at 20000.
    size_t Frames;  // frames handed on
    int Closes;
  } cases[] = {
      {"stereo as is", st, false, false, 4, true, 2, 20000, 1},
      {"stereo to mono", st, true, false, 4, true, 1, 20000, 1},
      {"8-bit repeated", mono8, false, true, 4, true, 1, 36000, 0},
      {"24-bit refused", wide, false, false, 1, false, 0, 0, 0},
      {"missing", dir.Path / "none.wav", false, false, 1, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new microphone for each case, so that no position or setting carries over. The recorder
    // lives inside the loop, which is why the microphone is freed at the end of the body, before
    // the recorder goes.
    mic = std::make_unique<TZNMicrophone>(nullptr);
    Sink local;
    mic->RegisterCamRecorder(&local);
    int closes = 0;
    mic->OnCloseWavFile = [&](vcl::TObject*, int32_t Cur, int32_t Count) {
      ++closes;
      EXPECT_EQ(Cur, Count);  // at the end of the file
    };
    mic->SetWavFileName(c.File.string());
    mic->SetWavUseMonoChannels(c.Mono);
    mic->SetWavRepeat(c.Repeat);
    mic->SetSourceType(znsstWav);
    mic->SetActive(true);
    EXPECT_EQ(mic->GetActive(), c.Active);
    for (int i = 0; i < c.Ticks * 10; ++i) {
      // Small steps with pumping between them let each due block and the end of the file be
      // handled in turn, where one jump of 4 s would not.
      clock.Advance(100);
      PumpFor(2);
    }
    const int bytes = c.File == mono8 ? 1 : 2;
    ASSERT_TRUE(PumpUntil([&] { return local.ByteCount() == c.Frames * size_t(c.Channels * bytes); }, 20000))
        << local.ByteCount();
    // Closing is reported once at a plain end. It is not reported when the file starts over, nor
    // for a file that never opened.
    EXPECT_EQ(closes, c.Closes);
    EXPECT_EQ(mic->GetActive(), c.Active);  // the end of a file leaves it active
    std::lock_guard<std::mutex> g(local.Lock);
    for (const Block& b : local.Blocks) EXPECT_EQ(b.Channels, c.Channels);
    if (c.File == st && !c.Mono) {
      EXPECT_EQ(local.Bytes, Bytes16(stereo));
    }
    if (c.File == st && c.Mono) {
      const auto got = Samples16(local.Bytes);
      for (size_t i = 0; i < got.size(); i += 101)
        EXPECT_EQ(got[i], int16_t(std::nearbyint((stereo[2 * i] + stereo[2 * i + 1]) / 2.0))) << i;
    }
    if (c.Repeat) {
      // From its first sample again after the last one.
      ASSERT_EQ(local.Bytes.size(), 36000u);
      // The whole file of 20000 bytes, then its first 16000 again with nothing between them. The
      // short last block is not filled up from the start of the file.
      EXPECT_TRUE(std::equal(eight.begin(), eight.end(), local.Bytes.begin()));
      EXPECT_TRUE(std::equal(eight.begin(), eight.begin() + 16000, local.Bytes.begin() + 20000));
    }
    // The handler refers to locals of this case and expects the position to be at the end, which a
    // stop in the middle of the repeated file need not meet.
    mic->OnCloseWavFile = nullptr;
    mic->SetActive(false);
    mic.reset();
  }
}

// With options on, the file goes through the same silence rule as the device, here with the
// default thresholds because none are set.
TEST_F(Microphone, WavSourceWithOptionsAppliesTheSilenceRuleAndAnyGainOtherThanOne) {
  // Blocks of 256 frames (32 ms, a power of two): sound, three quiet ones, sound.
  const std::string pattern = "SQQQS";
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const auto b = PatternBlock(pattern[i], int(i));
    pcm.insert(pcm.end(), b.begin(), b.end());
  }
  TempDir dir;
  const fs::path file = dir.Path / "pattern.wav";
  WriteWav(file, 8000, 8, 1, pcm);
  int reads = 0;
  mic->OnReadWavFile = [&](vcl::TObject*, int32_t, int32_t n) {
    // 32 ms at 8000 Hz are exactly 256 frames, so the blocks read match the blocks of the pattern.
    EXPECT_EQ(n, 256);
    ++reads;
  };
  mic->SetWavFileName(file.string());
  mic->SetWavUseOptions(true);
  mic->SetNoiseReduction(false);
  mic->SetBufferDuration(32);
  mic->SetVolumeMultiplier(0.5);  // the file path applies a gain below 1.0 too
  mic->SetSourceType(znsstWav);
  mic->SetActive(true);
  ASSERT_TRUE(mic->GetActive());
  for (int i = 0; i < 6; ++i) {
    clock.Advance(32);
    // Reads are counted, not deliveries, because the dropped block is read too. The sixth step
    // finds the file at its end, hence the limit of 5.
    ASSERT_TRUE(PumpUntil([&] { return reads >= std::min(i + 1, 5); }, 20000)) << i;
  }
  ASSERT_TRUE(PumpUntil([&] { return sink.ByteCount() == 4 * 256; }, 20000)) << sink.ByteCount();
  std::vector<uint8_t> expect;
  // Block 3 is the third quiet one in a row and is missing. The gain halves the distance from 128:
  // 188 becomes 158 and 68 becomes 98; 127 lies half a step away and rounds back to 128.
  for (size_t i : {0, 1, 2, 4})
    for (size_t k = 0; k < 256; ++k)
      expect.push_back(uint8_t(std::nearbyint((pcm[i * 256 + k] - 128) * 0.5) + 128));
  std::lock_guard<std::mutex> g(sink.Lock);
  EXPECT_EQ(sink.Bytes, expect);
}

// Blocks keep flowing to a recorder and an output while the microphone is stopped, restarted in
// another format and freed.
TEST(MicrophoneThreads, StopRestartAndFreeWhileBlocksFlow) {
  // No manual clock here: the virtual device runs in real time, so blocks really arrive while the
  // calls below are made.
  wave::TVirtualBackend backend;
  const int32_t in = backend.AddDevice(wave::TDirection::Input, "Line in");
  const int32_t out = backend.AddDevice(wave::TDirection::Output, "Speakers");
  std::vector<uint8_t> input(16000 * 4);
  for (size_t i = 0; i < input.size(); ++i) input[i] = uint8_t(i * 7);
  backend.SetInput(in, input);
  wave::SetBackend(&backend);
  {
    // The inner block ends the sink and the output before the backend is taken away at the end.
    Sink sink;
    DeviceOutput output(out);
    // Held by a plain pointer so that it can be deleted at a chosen moment, with blocks still on
    // their way.
    auto* mic = new TZNMicrophone(nullptr);
    mic->RegisterCamRecorder(&sink);
    mic->SetAudioOutput(&output);
    mic->SetBitsPerSample(znbps16);
    mic->SetBufferDuration(10);  // 128 frames
    mic->SetSoundMinLevel(0);
    mic->SetSoundIgnoreInterval(0);
    mic->SetActive(true);
    ASSERT_TRUE(mic->GetActive());
    for (int round = 0; round < 3; ++round) {
      const size_t before = sink.Count();
      // Waits for several new deliveries, so that each stop below happens during a steady flow and
      // also shows that the last restart worked.
      ASSERT_TRUE(PumpUntil([&] { return sink.Count() > before + 3; }, 20000));
      mic->SetActive(false);
      mic->SetActive(true);
      // The rate goes to 22050, 8000 and 22050 in the three rounds, a change of format each time
      // while active.
      mic->SetSamplesPerSec(round % 2 ? znsps8000 : znsps22050);  // a restart in another format
    }
    const size_t before = sink.Count();
    ASSERT_TRUE(PumpUntil([&] { return sink.Count() > before + 3; }, 20000));
    // Deleted while active. Once this returns, no thread may call the sink or the output again,
    // since both are destroyed soon after.
    delete mic;
    std::lock_guard<std::mutex> g(sink.Lock);
    // Each delivery is of one format: whole blocks of it.
    for (const Block& b : sink.Blocks) {
      // 10 ms are 80 frames at 8000 Hz, rounded up to 128, and about 220 at 22050 Hz, rounded up
      // to 256. At 2 bytes a frame, a size that is no multiple would mean a split block or two
      // formats joined.
      const int32_t frames = b.Rate == 8000 ? 128 : 256;
      EXPECT_EQ(b.Size % (frames * 2), 0) << b.Rate << " " << b.Size;
    }
  }
  wave::SetBackend(nullptr);
}

// ALSA through its file plugin: the capture reads a WAV file's samples.
TEST(MicrophoneAlsa, CaptureThroughTheFilePluginDeliversTheSamplesExactly) {
  constexpr const char* kConf = "/usr/share/alsa/alsa.conf";
  // The library and its base configuration are both needed; where either is absent the test is
  // skipped, not failed.
  if (!wave::AlsaLoaded()) GTEST_SKIP() << "libasound.so.2 is not installed (scripts/deps)";
  if (!fs::exists(kConf)) GTEST_SKIP() << "no ALSA configuration";
  TempDir dir;
  const fs::path wav = dir.Path / "source.wav", raw = dir.Path / "source.raw", rc = dir.Path / "asoundrc";
  // Four blocks of 2048 frames, so the comparison crosses block borders.
  std::vector<int16_t> samples(4 * 2048);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i * 211) % 40000 - 20000);
  WriteWav(wav, 8000, 16, 1, Bytes16(samples));
  int32_t rate = 0;
  int16_t bits = 0, channels = 0;
  const auto pcm = WavPcm(wav, rate, bits, channels);
  // The plugin is given raw samples, so the header is left out.
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
  // Replaces the default device by the file plugin over the null device: captured samples come
  // from the infile, and anything played is thrown away.
  std::ofstream(rc) << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" +
                           raw.string() + "\"\n format \"raw\"\n}\n";
  // The list is read in order, so the system file comes first and the definition above then
  // overrides its default device.
  setenv("ALSA_CONFIG_PATH", (std::string(kConf) + ":" + rc.string()).c_str(), 1);
  // With no backend set the microphone goes to the real sound system, here ALSA with the
  // configuration just written.
  wave::SetBackend(nullptr);
  {
    Sink sink;
    TZNMicrophone mic(nullptr);
    mic.RegisterCamRecorder(&sink);
    mic.SetBitsPerSample(znbps16);
    mic.SetBufferDuration(250);  // 2048 frames
    mic.SetNoiseReduction(false);
    mic.SetSoundMinLevel(0);
    mic.SetSoundIgnoreInterval(0);
    mic.SetActive(true);
    ASSERT_TRUE(mic.GetActive());
    // At least, not exactly: the device keeps running after the file's samples, and whatever
    // follows them is not compared.
    ASSERT_TRUE(PumpUntil([&] { return sink.ByteCount() >= pcm.size(); }, 20000));
    mic.SetActive(false);
    std::lock_guard<std::mutex> g(sink.Lock);
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), sink.Bytes.begin()));
  }
  // The variable belongs to the whole process, and the file it names is deleted with the
  // directory.
  unsetenv("ALSA_CONFIG_PATH");
}

}  // namespace
