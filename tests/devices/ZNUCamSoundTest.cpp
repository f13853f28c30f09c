// The camera sound: its identity and links, its streams at an audio player, its level, and a real
// RTSP camera with sound (GStreamer's RTSP server) playing through it onto the virtual output: the
// sound arrives whole and in order, the pictures follow the played sound, and the links can be
// changed and the components destroyed while sound flows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "camera/ZNUCameraComponent.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStr.h"
#include "devices/ZNUAudioFuncs.h"
#include "devices/ZNUAudioPlayer.h"
#include "devices/ZNUCamSound.h"
#include "engines/FFmpegTestSupport.h"
#include "platform/vcl/SysUtils.h"
#include "platform/wave/Wave.h"
#include "platform/win/Windows.h"
#include "support/Pump.h"

namespace {

// Feeds a camera sound as an engine's play would: one block of 16-bit mono at Rate.
void EngineBlock(TZNCamSound& Sound, const std::vector<int16_t>& Pcm, int32_t Rate = 8000) {
  vcl::TMemoryStream stream;
  stream.WriteBuffer(Pcm.data(), int64_t(Pcm.size() * 2));
  stream.SetPosition(0);
  int32_t size = int32_t(Pcm.size() * 2), rate = Rate, channels = 1;
  int64_t start = 0;
  uint32_t duration = 0;
  TZNBitsPerSample bits = znbps16;
  Sound.DoGetAudio(nullptr, &stream, size, 0, start, duration, rate, bits, channels);
}

class TLevels : public vcl::TComponent, public IZNAudioViewer {
 public:
  TLevels() : vcl::TComponent(nullptr) {}
  void GetViewerAudio(vcl::TObject*, uint16_t ALevel) override {
    std::lock_guard<std::mutex> g(Lock);
    Levels.push_back(ALevel);
  }
  bool GetFullScreen() const override { return false; }
  std::vector<uint16_t> Get() {
    std::lock_guard<std::mutex> g(Lock);
    return Levels;
  }
  std::mutex Lock;
  std::vector<uint16_t> Levels;
};

// An output that plays nothing.
class TSilentOutput : public TCustomZNAudioOutput {
 public:
  TSilentOutput() : TCustomZNAudioOutput(nullptr) {}
  bool GetAudioDeviceId(int32_t& Id) override {
    Id = 0;
    return true;
  }
};

class CamSound : public ::testing::Test {
 public:
  void SetUp() override {
    device = backend.AddDevice(wave::TDirection::Output, "Speakers");
    wave::SetBackend(&backend);
  }
  void TearDown() override { wave::SetBackend(nullptr); }
  wave::TVirtualBackend backend;
  int32_t device = 0;
};

TEST_F(CamSound, EachInstanceHasItsOwnGUIDUnlessOneIsStored) {
  auto a = std::make_unique<TZNCamSound>(nullptr);
  auto b = std::make_unique<TZNCamSound>(nullptr);
  EXPECT_NE(a->GetGUID(), b->GetGUID());
  EXPECT_EQ(a->GetGUID().size(), 38u);
  EXPECT_EQ(StringToGUIDA(a->GetGUID()), a->GetGUIDValue());
  const std::string stored = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  a->SetGUID(stored);
  EXPECT_EQ(a->GetGUID(), stored);
  EXPECT_EQ(GUIDToStringA(a->GetGUIDValue()), stored);
  EXPECT_THROW(a->SetGUID("not a guid"), vcl::EConvertError);
  EXPECT_EQ(a->GetGUID(), stored);
  a->SetGUID("");
  EXPECT_TRUE(IsNull(a->GetGUIDValue()));
  EXPECT_FALSE(a->AllowDropTracks());
}

TEST_F(CamSound, TwoCameraSoundsPlayAsTwoStreamsEachCountingItsOwnSamples) {
  auto player = std::make_unique<TZNAudioPlayer>(nullptr);
  player->SetActive(true);
  auto one = std::make_unique<TZNCamSound>(nullptr);
  auto two = std::make_unique<TZNCamSound>(nullptr);
  EXPECT_EQ(one->GetPosition(), -1);  // no output
  one->SetAudioOutput(player.get());
  two->SetAudioOutput(player.get());
  EXPECT_EQ(one->GetPosition(), -1);  // no stream yet
  const std::vector<int16_t> block(800, 1000);
  for (int i = 0; i < 5; ++i) EngineBlock(*one, block);  // 0.5 s
  EngineBlock(*two, block);                               // 0.1 s
  EXPECT_EQ(player->GetPlaySound()->Items.Count(), 2);
  ASSERT_TRUE(PumpUntil([&] { return one->GetPosition() >= 4000 && two->GetPosition() >= 800; }, 20000));
  EXPECT_EQ(two->GetPosition(), 800);
  EXPECT_EQ(one->GetPosition(), 4000);
  int64_t position = 0;
  one->DoGetPosition(nullptr, position);
  EXPECT_EQ(position, 4000);
  // The end of a play frees the stream: the next play counts from 0.
  one->DoAborted(nullptr);
  EXPECT_EQ(one->GetPosition(), -1);
  EXPECT_EQ(player->GetPlaySound()->Items.Count(), 1);
  // Another kind of output has no position; freeing the player drops it as output.
  TSilentOutput silent;
  two->SetAudioOutput(&silent);
  EngineBlock(*two, block);
  EXPECT_EQ(two->GetPosition(), -1);
  two->SetAudioOutput(nullptr);
  player.reset();
  EXPECT_EQ(one->GetAudioOutput(), nullptr);
}

TEST_F(CamSound, TheLevelIsMeasuredOnlyForItsViewers) {
  auto sound = std::make_unique<TZNCamSound>(nullptr);
  int blocks = 0;
  sound->OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t& Size, uint16_t, int64_t&, uint32_t&, int32_t&,
                          TZNBitsPerSample&, int32_t&) {
    EXPECT_EQ(Size, 3200);
    ++blocks;
  };
  std::vector<int16_t> block(1600, 0);
  block[1599] = -12800;  // level 50 at the last of 1600 samples
  EngineBlock(*sound, block);
  TLevels levels;
  sound->RegisterAudioViewer(&levels);
  EngineBlock(*sound, block);
  sound->UnRegisterAudioViewer(&levels);
  EXPECT_EQ(blocks, 2);
  EXPECT_EQ(levels.Get(), std::vector<uint16_t>{50 + 128});
}

TEST_F(CamSound, ACameraTakesOneCameraSoundAndUnlinksWhenEitherGoes) {
  auto cam = std::make_unique<TZNCamera>(nullptr);
  auto first = std::make_unique<TZNCamSound>(nullptr);
  auto second = std::make_unique<TZNCamSound>(nullptr);
  first->SetCamera(cam.get());
  EXPECT_EQ(cam->GetCamSound(), first.get());
  try {
    second->SetCamera(cam.get());
    FAIL() << "a second camera sound was linked";
  } catch (const EZNMediaError& e) {
    EXPECT_EQ(std::string(e.what()), LoadResString(_znumsgErrorTZNCamSoundAlreadyAssigned));
  }
  EXPECT_EQ(second->GetCamera(), nullptr);
  first.reset();
  EXPECT_EQ(cam->GetCamSound(), nullptr);
  second->SetCamera(cam.get());
  EXPECT_EQ(cam->GetCamSound(), second.get());
  cam.reset();
  EXPECT_EQ(second->GetCamera(), nullptr);
}

// ---- A real RTSP camera with sound ----------------------------------------------------------

constexpr int32_t kFps = 25;
constexpr int32_t kTone = 440;

// Records, for every picture the camera shows, when it came and how far the sound had played.
class TSyncView : public vcl::TComponent, public IZNCamViewer {
 public:
  explicit TSyncView(TZNCamSound* Sound) : vcl::TComponent(nullptr), FSound(Sound) {}
  struct TPoint {
    int64_t Tick;
    int64_t Position;
  };
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t, bool) override {
    const TPoint p{ZNXGetTickCountSinceStart(), FSound->GetPosition()};
    std::lock_guard<std::mutex> g(Lock);
    Points.push_back(p);
  }
  void ClearLastFrame(bool) override {}
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  size_t Count() {
    std::lock_guard<std::mutex> g(Lock);
    return Points.size();
  }
  std::vector<TPoint> Get() {
    std::lock_guard<std::mutex> g(Lock);
    return Points;
  }

 private:
  TZNCamSound* FSound;
  std::mutex Lock;
  std::vector<TPoint> Points;
};

// What the camera sound handed on: every block's bytes, joined, and the clock at each block.
struct TDelivered {
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
  std::vector<int64_t> Ticks;
  int32_t Rate = 0;
  void Attach(TZNCamSound& Sound) {
    Sound.OnGetAudio = [this](vcl::TObject*, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t, int64_t&,
                              uint32_t&, int32_t& Rate_, TZNBitsPerSample&, int32_t&) {
      std::lock_guard<std::mutex> g(Lock);
      Bytes.insert(Bytes.end(), Stream->Memory(), Stream->Memory() + Size);
      Ticks.push_back(ZNXGetTickCountSinceStart());
      Rate = Rate_;
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> g(Lock);
    return Bytes.size();
  }
};

// Sign changes per second of 16-bit mono at Rate: twice the frequency of a tone.
double ToneHz(const uint8_t* Data, size_t Bytes, int32_t Rate) {
  std::vector<int16_t> s(Bytes / 2);
  std::memcpy(s.data(), Data, s.size() * 2);
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i) crossings += (s[i - 1] < 0) != (s[i] < 0);
  return crossings / 2.0 / (double(s.size()) / Rate);
}

class RtspCamSound : public CamSound {
 public:
  void SetUp() override {
    CamSound::SetUp();
    if (!IsSupportedFFmpeg()) GTEST_SKIP() << "FFmpeg is not available";
    ASSERT_TRUE(server.Start({"/usr/bin/python3", fftest::PeerDir() + "gst_rtsp_server.py", "--fps",
                              std::to_string(kFps), "--tone", std::to_string(kTone), "--path", "/live"},
                             20000))
        << "the GStreamer RTSP server did not start";
    backend.Reserve(device, 4096, 8u << 20);
  }
  void TearDown() override {
    server.Stop();
    CamSound::TearDown();
  }
  std::unique_ptr<TZNCamera> MakeCamera() {
    auto cam = std::make_unique<TZNCamera>(nullptr);
    cam->SetDeviceType(zndtRTSP);
    cam->SetURL("rtsp://127.0.0.1:" + std::to_string(server.Port()) + "/live");
    return cam;
  }
  static void Stop(TZNCamera& Cam) {
    Cam.Abort();
    Cam.WaitForVideoStream();
  }
  fftest::TPeer server;
};

double SyncSeconds() {
  const char* s = std::getenv("ZENTRIO_CAMSOUND_SYNC_SECONDS");
  return s ? std::max(3.0, std::atof(s)) : 8.0;
}

// The library's clock running at Rate times the real one: the virtual device plays by it, so its
// sound plays that much slower than the stream comes.
class TScaledClock : public win::TClock {
 public:
  explicit TScaledClock(double Rate) : FRate(Rate), FStart(win::GetTickCount64()), FReal(Real()) { win::SetClock(this); }
  ~TScaledClock() override { win::SetClock(nullptr); }
  uint64_t NowMs() override { return FStart + uint64_t(double(Real() - FReal) * FRate); }

 private:
  static uint64_t Real() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  }
  double FRate;
  uint64_t FStart, FReal;
};

// Plays the camera through a camera sound onto the virtual output for Seconds (real time) while
// the library's clock runs at ClockRate, and checks the sound and the pictures against it.
void PlayAndCheckSync(RtspCamSound& Test, double Seconds, double ClockRate) {
  TDelivered delivered;
  auto player = std::make_unique<TZNAudioPlayer>(nullptr);
  player->SetActive(true);
  auto sound = std::make_unique<TZNCamSound>(nullptr);
  delivered.Attach(*sound);
  sound->SetAudioOutput(player.get());
  auto cam = Test.MakeCamera();
  sound->SetCamera(cam.get());
  TSyncView view(sound.get());
  cam->RegisterCamView(&view);
  cam->PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return delivered.Size() > 0 && view.Count() > 0; }, 20000)) << "no sound or pictures";
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  ASSERT_TRUE(PumpUntil([&] { return elapsed() >= Seconds; }, int64_t(Seconds * 1000 / ClockRate) + 20000));
  RtspCamSound::Stop(*cam);
  cam->UnRegisterCamView(&view);

  std::lock_guard<std::mutex> g(delivered.Lock);
  ASSERT_EQ(delivered.Rate, 8000);
  // Whole: the sound handed on covers the (real) time it was handed on over, no block lost on the
  // way (when the sound plays slower, the reading is held back with the pictures, so it covers
  // that share of the time), it is the server's tone, and the device played it as it came, in
  // order.
  const double covered = double(delivered.Bytes.size()) / 2 / 8000;
  const double span = double(delivered.Ticks.back() - delivered.Ticks.front()) / 1000 / ClockRate;
  EXPECT_GT(covered, span * ClockRate - 0.1) << "sound " << covered << " s over " << span << " s";
  EXPECT_LT(covered, span + 1.5);
  EXPECT_NEAR(ToneHz(delivered.Bytes.data(), delivered.Bytes.size(), 8000), kTone, 5);
  const std::vector<uint8_t> played = Test.backend.Played(Test.device);
  ASSERT_GT(played.size(), size_t(double(delivered.Bytes.size()) * ClockRate / 2));
  ASSERT_LE(played.size(), delivered.Bytes.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), delivered.Bytes.begin())) << "the device played other bytes";

  // Pictures against the played sound: picture n is shown when n frames of time have passed on
  // the sound's clock, so (n / fps − position / rate) stays the same within a frame, also when the
  // sound plays slower than the stream comes.
  const std::vector<TSyncView::TPoint> points = view.Get();
  std::vector<double> offsets;
  size_t first = 0;
  while (first < points.size() && points[first].Position <= 0) ++first;
  for (size_t i = first; i < points.size(); ++i)
    if (points[i].Tick - points[first].Tick >= 1000)  // the first second settles the queues
      offsets.push_back(double(i - first) / kFps - double(points[i].Position) / 8000);
  ASSERT_GT(offsets.size(), size_t((Seconds - 2) * kFps * ClockRate));
  // A picture the scheduler of a loaded machine holds back shows as one late point; drift moves
  // them all. So: nearly every picture within a frame of the median, and the first and last
  // second's means within a frame of each other.
  std::vector<double> sorted = offsets;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  std::vector<double> deviation;
  for (double o : offsets) deviation.push_back(std::abs(o - median));
  std::sort(deviation.begin(), deviation.end());
  const double p95 = deviation[deviation.size() * 95 / 100];
  const size_t second = std::min<size_t>(kFps, offsets.size() / 2);
  const auto mean = [](auto Begin, auto End) { return std::accumulate(Begin, End, 0.0) / double(End - Begin); };
  const double drift = mean(offsets.end() - long(second), offsets.end()) - mean(offsets.begin(), offsets.begin() + long(second));
  const double pictureRate = double(points.size() - first) / (double(points.back().Tick - points[first].Tick) / 1000 / ClockRate);
  std::printf("camera sound sync, sound at %.2f x real time, over %.1f s: %zu pictures (%.1f per real second), "
              "picture time - sound position: 95%% within %.1f ms of the median, all within %.1f ms, drift %.1f ms "
              "(one frame %.1f ms)\n",
              ClockRate, Seconds, offsets.size(), pictureRate, p95 * 1000, (sorted.back() - sorted.front()) * 1000,
              drift * 1000, 1000.0 / kFps);
  EXPECT_LT(p95, 1.0 / kFps);
  EXPECT_LT(std::abs(drift), 1.0 / kFps);
  EXPECT_NEAR(pictureRate, kFps * ClockRate, kFps * ClockRate * 0.1);
}

TEST_F(RtspCamSound, TheSoundArrivesWholeAndThePicturesFollowItsPlayedPosition) {
  PlayAndCheckSync(*this, SyncSeconds(), 1.0);
}

TEST_F(RtspCamSound, PicturesWaitForSoundThatPlaysSlowerThanTheStreamComes) {
  TScaledClock clock(0.8);
  PlayAndCheckSync(*this, SyncSeconds(), 0.8);
}

TEST_F(RtspCamSound, LinksChangeAndComponentsGoWhileSoundFlows) {
  auto player = std::make_unique<TZNAudioPlayer>(nullptr);
  player->SetActive(true);
  auto other = std::make_unique<TZNAudioPlayer>(nullptr);
  other->SetActive(true);
  auto sound = std::make_unique<TZNCamSound>(nullptr);
  std::atomic<int> blocks{0};
  sound->OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                          TZNBitsPerSample&, int32_t&) { ++blocks; };
  auto cam = MakeCamera();
  sound->SetAudioOutput(player.get());
  sound->SetCamera(cam.get());
  const auto flows = [&] {
    const int before = blocks.load();
    return PumpUntil([&] { return blocks.load() >= before + 10; }, 20000);
  };
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  // Another output: the camera stops; played again, the sound goes to the new output.
  sound->SetAudioOutput(other.get());
  EXPECT_FALSE(cam->IsStreamPlaying());
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  ASSERT_TRUE(PumpUntil([&] { return sound->GetPosition() > 0; }, 20000));
  // The same output again stops it too.
  sound->SetAudioOutput(other.get());
  EXPECT_FALSE(cam->IsStreamPlaying());
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  // The output freed while it plays: the camera stops first.
  other.reset();
  EXPECT_EQ(sound->GetAudioOutput(), nullptr);
  EXPECT_FALSE(cam->IsStreamPlaying());
  sound->SetAudioOutput(player.get());
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  // Unlinked while it plays: the camera stops and plays on without sound.
  sound->SetCamera(nullptr);
  EXPECT_EQ(cam->GetCamSound(), nullptr);
  const int unlinked = blocks.load();
  cam->PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return cam->IsVideoPlaying(); }, 20000));
  Stop(*cam);
  EXPECT_EQ(blocks.load(), unlinked);
  // Linked again, then the camera sound freed while it plays.
  sound->SetCamera(cam.get());
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  sound.reset();
  EXPECT_EQ(cam->GetCamSound(), nullptr);
  // A new camera sound, then the camera freed while it plays.
  sound = std::make_unique<TZNCamSound>(nullptr);
  sound->OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                          TZNBitsPerSample&, int32_t&) { ++blocks; };
  sound->SetAudioOutput(player.get());
  sound->SetCamera(cam.get());
  cam->PlayVideoStream();
  ASSERT_TRUE(flows());
  cam.reset();
  EXPECT_EQ(sound->GetCamera(), nullptr);
  sound.reset();
  player.reset();
}

}  // namespace
