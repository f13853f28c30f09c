// The audio output base and the audio source that plays on it: what reaches the output (index,
// times, flags, the block as the source's handler left it), the free notification on both sides,
// and producers delivering while the output is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/ZNUAudioSourceEx.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

struct Played {
  int32_t size;
  uint16_t index;
  int64_t start;
  uint32_t duration;
  int32_t rate;
  TZNBitsPerSample bits;
  int32_t channels;
  bool allowUpdate, allowDrop;
  uint8_t first;
};

class RecordingOutput : public TCustomZNAudioOutput {
 public:
  using TCustomZNAudioOutput::TCustomZNAudioOutput;
  void PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                 int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                 int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) override {
    TCustomZNAudioOutput::PlayAudio(Stream, Size, GUID, AudioIndex, StartTime, Duration, SamplesPerSec,
                                    Bits, Channels, AllowUpdateTime, AllowDrop);
    std::lock_guard<std::mutex> g(lock);
    played.push_back({Size, AudioIndex, StartTime, Duration, SamplesPerSec, Bits, Channels, AllowUpdateTime,
                      AllowDrop, Stream && Stream->GetSize() ? Stream->Memory()[0] : uint8_t(0)});
  }
  bool GetAudioDeviceId(int32_t& Id) override {
    Id = 3;
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return played.size();
  }
  std::mutex lock;
  std::vector<Played> played;
};

vcl::TGUID Guid() {
  vcl::TGUID g{};
  g.D1 = 0x1234;
  return g;
}

TEST(AudioOutputBase, FlagsVolumeAndHandler) {
  RecordingOutput out(nullptr);
  EXPECT_FALSE(out.GetActive());
  out.SetActive(true);
  EXPECT_TRUE(out.GetActive());
  EXPECT_EQ(out.GetVolume(), 0);  // the base has no volume
  EXPECT_FALSE(out.SetOutputVolume(5));
  vcl::TMemoryStream s;
  const uint8_t b[4] = {9, 8, 7, 6};
  s.WriteBuffer(b, 4);
  int64_t seenPos = -1;
  out.OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream* st, int32_t& size, uint16_t, int64_t&, uint32_t& dur,
                       int32_t&, TZNBitsPerSample&, int32_t&, bool) {
    seenPos = st->GetPosition();
    size = 2;
    dur = 77;
  };
  int32_t size = 4, rate = 8000, ch = 1;
  int64_t start = 5;
  uint32_t dur = 1;
  TZNBitsPerSample bits = znbps16;
  out.PlayAudio(&s, size, Guid(), 2, start, dur, rate, bits, ch, true, false);
  EXPECT_EQ(seenPos, 0);  // rewound for the handler
  EXPECT_EQ(size, 2);
  EXPECT_EQ(dur, 77u);
  vcl::TComponent viewer(nullptr);
  out.RegisterAudioViewer(&viewer);
  EXPECT_TRUE(out.AudioViewers().Contains(&viewer));
  out.UnRegisterAudioViewer(&viewer);
  EXPECT_ANY_THROW(out.UnRegisterAudioViewer(&viewer));
}

TEST(AudioSourceWithOutput, PlaysTheBlockAsTheHandlerLeftIt) {
  ManualClock clock(50000);
  TZNAudioSourceWithOutput src(nullptr);
  int handled = 0;
  src.OnGetAudio = [&](vcl::TObject*, vcl::TMemoryStream* st, int32_t& size, uint16_t, int64_t&, uint32_t&,
                       int32_t& rate, TZNBitsPerSample&, int32_t& ch) {
    ++handled;
    if (size == 1600) {  // the handler halves the block and makes it mono
      size = 800;
      ch = 1;
      rate = 8000;
      st->Memory()[0] = 0x42;
    }
  };
  vcl::TMemoryStream s;
  std::vector<uint8_t> block(1600, 1);
  s.WriteBuffer(block.data(), int64_t(block.size()));
  int32_t size = 1600, rate = 8000, ch = 2;
  TZNBitsPerSample bits = znbps16;
  int32_t id = -5;

  // Without an output the block is still handed out, and there is no device.
  src.OutputSound(&s, size, Guid(), rate, bits, ch);
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(src.GetAudioDeviceId(id));

  auto* out = new RecordingOutput(nullptr);
  src.SetAudioOutput(out);
  EXPECT_TRUE(out->AudioSources().Contains(&src));
  EXPECT_TRUE(src.GetAudioDeviceId(id));
  EXPECT_EQ(id, 3);
  size = 1600;
  ch = 2;
  const int64_t now = ZNXGetTickCountSinceStart();
  src.OutputSound(&s, size, Guid(), rate, bits, ch);
  ASSERT_EQ(out->played.size(), 1u);
  const Played& p = out->played[0];
  EXPECT_EQ(p.size, 800);
  EXPECT_EQ(p.channels, 1);
  EXPECT_EQ(p.duration, 50u);  // 800 bytes of 16-bit mono at 8000 Hz
  EXPECT_EQ(p.index, 0);
  EXPECT_EQ(p.start, now);
  EXPECT_FALSE(p.allowUpdate);
  EXPECT_TRUE(p.allowDrop);
  EXPECT_EQ(p.first, 0x42);

  src.SetAudioOutput(out);  // the same output: nothing changes
  EXPECT_EQ(out->AudioSources().Count(), 1);
  // Freeing the output clears the source's reference.
  delete out;
  EXPECT_EQ(src.GetAudioOutput(), nullptr);
  EXPECT_FALSE(src.GetAudioDeviceId(id));
  size = 1600;
  src.OutputSound(&s, size, Guid(), rate, bits, ch);
  EXPECT_EQ(handled, 3);

  // Freeing the source unregisters it from its output.
  RecordingOutput out2(nullptr);
  {
    TZNAudioSourceWithOutput src2(nullptr);
    src2.SetAudioOutput(&out2);
    EXPECT_EQ(out2.AudioSources().Count(), 1);
  }
  EXPECT_EQ(out2.AudioSources().Count(), 0);
}

TEST(AudioSourceWithOutput, ProducersWhileTheOutputAndASourceAreFreed) {
  // Four producers play blocks through two sources while the main thread frees the output and
  // then one source; no producer may call a freed output.
  auto* out = new RecordingOutput(nullptr);
  auto* a = new TZNAudioSourceWithOutput(nullptr);
  TZNAudioSourceWithOutput b(nullptr);
  a->SetAudioOutput(out);
  b.SetAudioOutput(out);
  std::atomic<bool> stop{false}, aGone{false};
  std::atomic<int> blocks{0}, inA{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      vcl::TMemoryStream s;
      std::vector<uint8_t> block(320, uint8_t(t));
      s.WriteBuffer(block.data(), int64_t(block.size()));
      while (!stop.load()) {
        int32_t size = 320, rate = 8000, ch = 1;
        TZNBitsPerSample bits = znbps16;
        // Producers 0 and 1 feed a until it goes; 2 and 3 feed b.
        if (t < 2) {
          inA.fetch_add(1);
          if (!aGone.load()) a->OutputSound(&s, size, Guid(), rate, bits, ch);
          inA.fetch_sub(1);
        } else {
          b.OutputSound(&s, size, Guid(), rate, bits, ch);
        }
        blocks.fetch_add(1);
      }
    });
  ASSERT_TRUE(PumpUntil([&] { return out->Count() > 200; }, 20000));
  delete out;  // both sources lose it, waiting for blocks being played
  EXPECT_EQ(a->GetAudioOutput(), nullptr);
  EXPECT_EQ(b.GetAudioOutput(), nullptr);
  const int before = blocks.load();
  ASSERT_TRUE(PumpUntil([&] { return blocks.load() > before + 100; }, 20000));
  // The producers of a stop using it; it is freed while b's producers go on.
  aGone.store(true);
  ASSERT_TRUE(PumpUntil([&] { return inA.load() == 0; }, 20000));
  delete a;
  const int now = blocks.load();
  ASSERT_TRUE(PumpUntil([&] { return blocks.load() > now + 100; }, 20000));
  stop.store(true);
  for (auto& p : producers) p.join();
}

}  // namespace
