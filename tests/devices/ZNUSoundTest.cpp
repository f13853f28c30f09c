// The playback engine on the virtual output device under a manual clock: when each block reaches
// the device (the first release, the waits, arrival order, the drops, the cap, refills), the bytes
// it plays, its position, and many producers with a deletion at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/ZNUTypesThreads.h"
#include "devices/AllocCounter.h"
#include "devices/ZNUSound.h"
#include "platform/vcl/Streams.h"
#include "platform/wave/Wave.h"
#include "platform/win/TimerQueue.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

constexpr uint64_t kT0 = 5'000'000;
constexpr int32_t kRate = 8000;                  // 16-bit mono: 16 bytes per ms
constexpr int32_t kBytesPerMs = kRate * 2 / 1000;

// Equal n gives an equal GUID and so the same stream; only D1 varies, the other fields stay zero.
vcl::TGUID Guid(uint8_t n) {
  vcl::TGUID g{};
  g.D1 = 0x50A0D000u + n;
  return g;
}

// Bytes that tell blocks apart: byte i of block Seq.
std::vector<uint8_t> Pattern(int32_t Seq, size_t Size) {
  std::vector<uint8_t> b(Size);
  // Block 0 starts 1, 12, 23 and block 1 starts 38, 49, 60. As 37 is odd, blocks whose numbers
  // differ by less than 256 differ at every position, so swapped or lost blocks show up in a byte
  // comparison.
  for (size_t i = 0; i < Size; ++i) b[i] = uint8_t(Seq * 37 + int32_t(i) * 11 + 1);
  return b;
}

struct Written {
  uint64_t Offset;  // clock ms after kT0
  size_t Bytes;
  bool operator==(const Written& o) const { return Offset == o.Offset && Bytes == o.Bytes; }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Written;
// failed comparisons then print times and sizes instead of raw bytes.
void PrintTo(const Written& w, std::ostream* os) { *os << "{" << w.Offset << " ms, " << w.Bytes << " B}"; }

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The time lines kept per GUID live outside the fixture, so they are cleared before and after
    // each test; otherwise a start time left by one test would shift the next one's releases.
    ClearAllGUID();
    dev = backend->AddDevice(wave::TDirection::Output, "Speakers");
    wave::SetBackend(backend.get());
  }
  void TearDown() override {
    // The engine is destroyed first, while the backend it plays through is still registered and
    // alive.
    sound.reset();
    wave::SetBackend(nullptr);
    ClearAllGUID();
  }

  // Lets every timer and device completion due at the clock's time run.
  static void Settle() { ASSERT_TRUE(PumpUntil([] { return win::TimerQueuesIdle(); }, 20000)); }
  // Moves the clock in steps of 1 ms, letting each step's timers run.
  void AdvanceTo(uint64_t Offset) {
    // Runs what is already due before the clock moves. An offset that has already been reached
    // does only this, so several arrivals can share one time.
    Settle();
    while (clock.NowMs() < kT0 + Offset) {
      // One step per millisecond gives each write its exact tick. A single jump would let timers
      // due at different times all run at the final time.
      clock.Advance(1);
      Settle();
    }
  }
  void Play(const std::vector<uint8_t>& Bytes, int64_t Stamp, uint32_t Duration, bool Drop = true,
            uint8_t Source = 1, uint16_t Index = 0, int32_t Rate = kRate, TZNBitsPerSample Bits = znbps16) {
    // The one stream is reused for each block; emptying it keeps the tail of a longer block from
    // following a shorter one.
    block.SetSize(0);
    block.WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
    sound->PlayAudio(Guid(Source), Index, &block, int32_t(Bytes.size()), Stamp, Duration, Rate, Bits, 1, false, Drop);
  }
  std::vector<Written> Writes() {
    std::vector<Written> w;
    // One entry per buffer written, in the backend's order; a tick of 5,000,900 becomes an offset
    // of 900.
    for (const auto& b : backend->Written(dev)) w.push_back({b.Tick - uint32_t(kT0), b.Bytes.size()});
    return w;
  }

  ManualClock clock{kT0};
  // Declared before the engine, so it is destroyed after it.
  std::unique_ptr<wave::TVirtualBackend> backend = std::make_unique<wave::TVirtualBackend>();
  int32_t dev = 0;
  std::unique_ptr<TZNPlaySound> sound = std::make_unique<TZNPlaySound>();
  vcl::TMemoryStream block;
};

TEST(PlayItemBufSize, PowerOfTwoOfTheRateAndDurationCappedAt64KiB) {
  // The byte count of one channel is rounded down to a power of two: 8000 Hz at 16 bits for 1000
  // ms is 16000 bytes and gives 8192, while 44100 Hz gives 88200 and meets the 65536 cap. The 1023
  // Hz and zero-duration cases expect 0.
  struct Case {
    int32_t Rate;
    TZNBitsPerSample Bits;
    uint16_t Duration;
    uint32_t Expect;
  } cases[] = {
      {44100, znbps16, 1000, 65536}, {8000, znbps16, 1000, 8192}, {48000, znbps16, 100, 8192},
      {8000, znbps8, 1000, 4096},    {22050, znbps8, 250, 4096},  {1023, znbps16, 1000, 0},
      {8000, znbps16, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TZNPlayItem::CalcBufSize(c.Rate, c.Bits, c.Duration), c.Expect) << c.Rate << " Hz " << c.Duration;
}

// Blocks of 100 ms (1600 bytes) unless said; arrival and stamp in ms after the start.
struct Arrival {
  uint64_t At;
  int64_t Stamp;
  uint32_t Duration = 100;
};

struct TimingCase {
  const char* Name;
  uint16_t Latency;
  bool AllowDrop;
  std::vector<Arrival> Arrivals;
  // Writes are compared once the clock has reached this offset, so it must lie past the last
  // expected write.
  uint64_t RunTo;
  std::vector<Written> Expect;
};

TEST_F(Playback, BlocksReachTheDeviceWhenTheyFallDue) {
  // The waits follow from latency and duration: 1000 − 100 gives 900. Sizes follow from 16 bytes
  // per ms cut into 8192-byte buffers: 1000 ms is 16000 = 8192 + 7808. Blocks released together
  // share buffers, so 1600 + 16000 becomes 8192 + 8192 + 1216, and nine steady blocks (14400)
  // become 8192 + 6208. The last case has 65600 bytes, 64 more than eight buffers hold; the rest
  // is expected at 612, 100 ms after the first buffer's 512 ms of sound.
  const std::vector<TimingCase> cases = {
      {"latency 100: the first block goes at once", 100, true, {{0, 0}}, 1000, {{0, 1600}}},
      {"latency 1000: a 100 ms block waits 900 ms", 1000, true, {{0, 0}}, 2000, {{900, 1600}}},
      {"latency 1000: a 1000 ms block gets the least delay, which continues the time line's origin",
       1000, true, {{0, 0, 1000}}, 1000, {{0, 8192}, {0, 7808}}},
      {"latency 1000: a later 1000 ms block waits 100 ms", 1000, true, {{0, 0}, {1000, 2000, 1000}}, 3000,
       {{900, 1600}, {2100, 8192}, {2100, 7808}}},
      {"the start timer is armed for the newest track: an earlier one waits for it",
       1000,
       true,
       {{0, 0}, {0, 2000, 1000}},
       3000,
       {{2100, 8192}, {2100, 8192}, {2100, 1216}}},
      {"a later arrival with the same stamp plays with the first",
       1000,
       true,
       {{0, 0}, {300, 0}},
       2000,
       {{900, 3200}}},
      {"steady blocks: the first due releases all that continue it",
       1000,
       true,
       {{0, 0}, {100, 100}, {200, 200}, {300, 300}, {400, 400}, {500, 500}, {600, 600}, {700, 700}, {800, 800},
        {900, 900}},
       1000,
       {{800, 8192}, {800, 6208}, {900, 1600}}},
      {"a block continuing the released sound goes before it is due",
       100,
       true,
       {{0, 0}, {0, 100}},
       50,
       {{0, 1600}, {0, 1600}}},
      {"a block 10 s behind the clock is dropped", 100, true, {{0, 0}, {20000, 5000}}, 21000, {{0, 1600}}},
      {"without drops it is played late", 100, false, {{0, 0}, {20000, 5000}}, 21000, {{0, 1600}, {20000, 1600}}},
      {"eight full buffers, the remainder after the first refill",
       100,
       true,
       {{0, 0, 4100}},
       2000,
       {{0, 8192}, {0, 8192}, {0, 8192}, {0, 8192}, {0, 8192}, {0, 8192}, {0, 8192}, {0, 8192}, {612, 64}}},
  };
  uint8_t source = 1;
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // GoogleTest has already run SetUp once, so each case first undoes that state. The old engine
    // must be gone before its backend is replaced, and SetUp comes last because it adds the device
    // to the new backend and registers it.
    TearDown();
    clock.Set(kT0);
    backend = std::make_unique<wave::TVirtualBackend>();
    sound = std::make_unique<TZNPlaySound>();
    SetUp();
    sound->SetAudioLatency(c.Latency);
    std::vector<uint8_t> expectBytes;
    int32_t seq = 0;
    for (const Arrival& a : c.Arrivals) {
      AdvanceTo(a.At);
      const auto bytes = Pattern(seq++, size_t(a.Duration) * kBytesPerMs);
      Play(bytes, int64_t(kT0) + a.Stamp, a.Duration, c.AllowDrop, source);
    }
    AdvanceTo(c.RunTo);
    EXPECT_EQ(Writes(), c.Expect);
    ++source;
  }
}

TEST_F(Playback, NothingIsWrittenBeforeTheStartTimer) {
  sound->SetAudioLatency(1000);
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  // A 100 ms block under a latency of 1000 is due at 900, so these two checks sit on either side
  // of that millisecond.
  AdvanceTo(899);
  EXPECT_TRUE(backend->Written(dev).empty());
  AdvanceTo(900);
  EXPECT_EQ(Writes(), (std::vector<Written>{{900, 1600}}));
}

TEST_F(Playback, PlayedBytesFollowTheStampsAndEqualStampsKeepArrivalOrder) {
  // The long latency keeps all four blocks queued while they arrive, so they can still be put in
  // stamp order before any is released.
  sound->SetAudioLatency(1000);
  const auto a = Pattern(1, 1600), b = Pattern(2, 1600), c = Pattern(3, 1600), d = Pattern(4, 1600);
  Play(c, int64_t(kT0) + 100, 100);  // arrives first, plays third
  Play(a, int64_t(kT0), 100);
  Play(b, int64_t(kT0), 100);        // same stamp as a: after it
  Play(d, int64_t(kT0) + 200, 100);
  AdvanceTo(3000);
  std::vector<uint8_t> expect;
  for (const auto* p : {&a, &b, &c, &d}) expect.insert(expect.end(), p->begin(), p->end());
  EXPECT_EQ(backend->Played(dev), expect);
}

TEST_F(Playback, AtTheCapOnlyTheNewestSoundStaysQueued) {
  sound->SetAudioLatency(1000);
  const int32_t n = TZNPlayItem::kQueueCap / 1600;  // 256 blocks fill the queue to the cap
  // The loop makes 257 calls with the clock standing still, so nothing is released and the last
  // call finds the queue full.
  for (int32_t i = 0; i <= n; ++i) Play(Pattern(i, 1600), int64_t(kT0) + 100 * i, 100);
  TZNPlayItemRef item = sound->Items.GetGUID(Guid(1), 0);
  ASSERT_NE(item, nullptr);
  // The block that met the cap dropped 255 of the 256 (their sizes reach BufferSize − Size).
  EXPECT_EQ(item->QueuedTracks(), 2);
  // Blocks 255 and 256 remain, 1600 bytes each.
  EXPECT_EQ(item->QueuedBytes(), 3200);
  // Runs to 26600, which is 1000 ms past the last stamp of 25600.
  AdvanceTo(uint64_t(100 * n + 1000));
  std::vector<uint8_t> expect = Pattern(n - 1, 1600), last = Pattern(n, 1600);
  expect.insert(expect.end(), last.begin(), last.end());
  EXPECT_EQ(backend->Played(dev), expect);
  EXPECT_EQ(item->QueuedBytes(), 0);
}

TEST_F(Playback, PositionFollowsTheDeviceAndIsMinusOneWithoutAStream) {
  EXPECT_EQ(sound->GetPosition(Guid(1), 0), -1);
  sound->SetAudioLatency(100);
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  EXPECT_EQ(sound->GetPosition(Guid(1), 0), 0);
  AdvanceTo(50);
  // The position counts samples, not bytes: 50 ms at 8000 Hz is 400. It ends at 800, the whole
  // block, and stays there.
  EXPECT_EQ(sound->GetPosition(Guid(1), 0), 400);
  AdvanceTo(500);
  EXPECT_EQ(sound->GetPosition(Guid(1), 0), 800);
  EXPECT_EQ(sound->GetPosition(Guid(1), 1), -1);
}

TEST_F(Playback, AnotherFormatRecreatesTheStreamAndItsQueuedSoundIsLost) {
  sound->SetAudioLatency(1000);
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  // At 8 bits, 100 ms is 800 bytes. The first block would be due at 900 and is still queued when
  // the format changes, so it is never written.
  Play(Pattern(1, 800), int64_t(kT0) + 100, 100, true, 1, 0, kRate, znbps8);
  AdvanceTo(3000);
  const auto opened = backend->Opened(dev);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].Bits, 16);
  EXPECT_EQ(opened[1].Bits, 8);
  EXPECT_EQ(backend->Played(dev), Pattern(1, 800));
}

TEST_F(Playback, ClearBufferEmptiesThePendingBytesOfEveryIndexAndKeepsTheQueue) {
  sound->SetAudioLatency(100);
  // Each index has its own stream with eight buffers, so 65536 of these 66536 bytes reach the
  // device at once and 1000 wait for a free buffer.
  const size_t big = 8 * 8192 + 1000;  // eight device buffers and 1000 bytes pending
  Play(Pattern(0, big), int64_t(kT0), 4100, true, 1, 0);
  Play(Pattern(1, big), int64_t(kT0), 4100, true, 1, 1);
  Play(Pattern(2, 1600), int64_t(kT0) + 60000, 100, true, 1, 1);  // queued, far from due
  TZNPlayItemRef i0 = sound->Items.GetGUID(Guid(1), 0), i1 = sound->Items.GetGUID(Guid(1), 1);
  ASSERT_TRUE(i0 && i1);
  EXPECT_EQ(i0->PendingBytes(), 1000);
  EXPECT_EQ(i1->PendingBytes(), 1000);
  EXPECT_EQ(i0->FreeBuffers(), 0);
  sound->ClearBuffer(Guid(1));
  EXPECT_EQ(i0->PendingBytes(), 0);
  EXPECT_EQ(i1->PendingBytes(), 0);
  EXPECT_EQ(i1->QueuedTracks(), 1);
  AdvanceTo(5000);
  // Sound already handed to the device still plays, 4096 ms for each index; the cleared 2 × 1000
  // bytes do not. The block stamped at 60000 is still queued at this time.
  EXPECT_EQ(backend->Played(dev).size(), 2 * 8 * 8192u);
  EXPECT_EQ(i0->FreeBuffers(), 8);
}

TEST_F(Playback, AStoppedStreamIgnoresBlocksUntilItIsDeleted) {
  sound->SetAudioLatency(100);
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  // The first block went to the device inside Play, so it counts as played although the stream
  // stops at once. The stopped item stays in the list and swallows the next block until DeleteGUID
  // lets a new one be made.
  sound->Items.StopGUID(Guid(1), 0);
  EXPECT_EQ(GetGUIDInfo(Guid(1))->StartTime.load(), 0);  // the time line is cleared
  Play(Pattern(1, 1600), int64_t(kT0) + 100, 100);
  AdvanceTo(1000);
  EXPECT_EQ(backend->Played(dev), Pattern(0, 1600));
  sound->Items.DeleteGUID(Guid(1), 0);
  Play(Pattern(2, 1600), int64_t(kT0) + 1000, 100);
  AdvanceTo(2000);
  auto expect = Pattern(0, 1600), more = Pattern(2, 1600);
  expect.insert(expect.end(), more.begin(), more.end());
  EXPECT_EQ(backend->Played(dev), expect);
}

TEST_F(Playback, MuteAndAFailedDeviceIgnoreBlocks) {
  sound->SetAudioLatency(100);
  sound->Mute = true;
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  // While muted, PlayAudio does not even create an item.
  EXPECT_EQ(sound->Items.Count(), 0);
  sound->Mute = false;
  backend->SetRefuseOpen(dev, true);
  Play(Pattern(0, 1600), int64_t(kT0), 100);
  ASSERT_EQ(sound->Items.Count(), 1);
  // A refused open leaves an inactive item in the list. Later blocks find that item and do not
  // retry the device, even once it would open.
  EXPECT_FALSE(sound->Items.GetGUID(Guid(1), 0)->Active());
  backend->SetRefuseOpen(dev, false);
  Play(Pattern(1, 1600), int64_t(kT0) + 100, 100);  // still the inactive stream
  AdvanceTo(500);
  EXPECT_TRUE(backend->Written(dev).empty());
  sound->SetBufferDuration(500);  // streams are made again with the new size
  EXPECT_EQ(sound->Items.Count(), 0);
  Play(Pattern(2, 1600), int64_t(kT0) + 500, 100);
  AdvanceTo(1000);
  EXPECT_EQ(backend->Played(dev), Pattern(2, 1600));
  // 500 ms at 16 bytes per ms is 8000, rounded down to 4096.
  EXPECT_EQ(sound->Items.GetGUID(Guid(1), 0)->GetBufSize(), 4096u);
}

TEST_F(Playback, SteadyBlocksAllocateNothingAfterWarmUp) {
  sound->SetAudioLatency(100);
  // Room is set aside for the virtual device's record of writes, so its growth is not counted
  // against the engine.
  backend->Reserve(dev, 4096, 1 << 22);
  const auto bytes = Pattern(0, 1600);
  long allocations = 0;
  for (int32_t i = 0; i < 300; ++i) {
    block.SetSize(0);
    block.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Read after the block is filled, so only PlayAudio's own allocations on this thread count.
    // The first 20 calls are left out as warm-up, which leaves 280 measured.
    const long before = AllocationsOnThisThread();
    sound->PlayAudio(Guid(1), 0, &block, 1600, int64_t(kT0) + 100 * i, 100, kRate, znbps16, 1, false, true);
    if (i >= 20) allocations += AllocationsOnThisThread() - before;
    AdvanceTo(uint64_t(100 * (i + 1)));
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(backend->Played(dev).size(), 300 * 1600u);
}

// 16-bit samples that carry their source in the top bits and a running count below.
std::vector<uint8_t> Tagged(int32_t Source, int32_t& Counter, size_t Samples) {
  std::vector<uint8_t> b(Samples * 2);
  for (size_t i = 0; i < Samples; ++i) {
    // Source 1 with count 800 gives 0x1320, stored as 20 13, so the second byte's upper four bits
    // name the source. The count wraps at 4096; the caller's Counter carries it from block to
    // block.
    const uint16_t v = uint16_t((Source << 12) | (Counter++ & 0xFFF));
    b[2 * i] = uint8_t(v);
    b[2 * i + 1] = uint8_t(v >> 8);
  }
  return b;
}

TEST_F(Playback, FourProducersAndADeletionAtOnce) {
  sound->SetAudioLatency(100);
  constexpr int32_t kBlocks = 150, kSamples = 800;
  std::atomic<int32_t> running{4};
  std::vector<std::thread> producers;
  for (int32_t s = 0; s < 4; ++s)
    producers.emplace_back([&, s] {
      // Each producer needs its own stream, because the fixture's block is not shared between
      // threads.
      vcl::TMemoryStream m;
      int32_t counter = 0;
      for (int32_t i = 0; i < kBlocks; ++i) {
        const auto b = Tagged(s + 1, counter, kSamples);
        m.SetSize(0);
        m.WriteBuffer(b.data(), int64_t(b.size()));
        // Drops are off because the stamps run ahead of or behind the clock as the threads are
        // scheduled, and sources 1–3 must arrive complete.
        sound->PlayAudio(Guid(uint8_t(10 + s)), 0, &m, int32_t(b.size()), int64_t(kT0) + 100 * i, 100, kRate,
                         znbps16, 1, false, false);
        if (i % 10 == 0) std::this_thread::yield();
      }
      --running;
    });
  std::thread deleter([&] {
    for (int32_t k = 0; k < 20 && running.load() > 0; ++k) {
      // Guid(13) belongs to the producer with s = 3, which tags its samples as source 4. The
      // position is read only to run beside the other calls; its result does not matter.
      sound->Items.DeleteGUID(Guid(13), 0);
      sound->GetPosition(Guid(13), 0);
      std::this_thread::yield();
    }
  });
  // The main thread drives the clock while the producers run, so timers and refills overlap with
  // PlayAudio and the deletions.
  uint64_t t = 0;
  while (running.load() > 0) AdvanceTo(t += 10);
  for (auto& p : producers) p.join();
  deleter.join();
  // One source's sound: 150 × 800 × 2 = 240000 bytes. The wait ends when sources 1–3 together
  // reach 720000; source 4 is left out because deletions make its total unpredictable.
  const size_t full = size_t(kBlocks) * kSamples * 2;
  ASSERT_TRUE(PumpUntil(
      [&] {
        AdvanceTo(t += 100);
        size_t n = 0;
        for (const auto& w : backend->Written(dev))
          if (w.Bytes.size() >= 2 && (w.Bytes[1] >> 4) != 4) n += w.Bytes.size();
        return n >= 3 * full;
      },
      60000));
  // Every buffer holds one source's sound; sources 1–3 play all of theirs in order, source 4
  // (deleted at times, and then created again) plays its sound in order with gaps.
  std::vector<std::vector<uint8_t>> per(5);
  for (const auto& w : backend->Written(dev)) {
    ASSERT_GE(w.Bytes.size(), 2u);
    // Reading the tag from the second byte relies on each buffer starting on a whole sample.
    const int32_t s = w.Bytes[1] >> 4;
    ASSERT_TRUE(s >= 1 && s <= 4);
    per[size_t(s)].insert(per[size_t(s)].end(), w.Bytes.begin(), w.Bytes.end());
  }
  for (int32_t s = 1; s <= 3; ++s) {
    int32_t counter = 0;
    std::vector<uint8_t> expect;
    for (int32_t i = 0; i < kBlocks; ++i) {
      const auto b = Tagged(s, counter, kSamples);
      expect.insert(expect.end(), b.begin(), b.end());
    }
    // A plain bool keeps a failure message to the source number instead of two long byte vectors.
    EXPECT_TRUE(per[size_t(s)] == expect) << "source " << s;
  }
  const auto& four = per[4];
  // The odd bytes are the high halves of the samples, so each one must carry tag 4.
  for (size_t i = 0; i + 1 < four.size(); i += 2) ASSERT_EQ(four[i + 1] >> 4, 4);
}

}  // namespace
