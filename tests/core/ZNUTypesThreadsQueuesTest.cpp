/*
 * Exercises three in-memory containers with GoogleTest: a queue of video frames, a store of raw
 * data blocks and a multi-channel sound buffer. Frames are told apart by source GUID and video
 * index, and their ageing depends on timing records that live outside the lists and are shared by
 * every list that uses the same source. Data blocks are found by source and type key, then by
 * media index within that item. The small helpers build headers, frames, byte patterns and format
 * descriptions, and the tests compare the resulting bytes and times exactly. Most run on one
 * thread; two start threads to stress the locking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUTypesThreads.h"
#include "support/ManualClock.h"

// These tests take and release the locks by hand, nested and across threads, which the lock
// analysis does not follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Sets the source only, as that is the one header field these tests select by; the other fields
// keep their defaults.
TZNHeaderPack Header(const vcl::TGUID& source) {
  TZNHeaderPack header;
  header.GUIDFrom = source;
  return header;
}

// A frame whose first pixel tells it apart.
std::unique_ptr<TZNXBitmap> Frame(uint32_t mark, int32_t width = 4, int32_t height = 2) {
  auto bmp = std::make_unique<TZNXBitmap>(width, height);
  bmp->Data[0] = mark;
  return bmp;
}

// ---------------------------------------------------------------------------------------------
// Frame queue

class ZNUTypesThreadsImageList : public ::testing::Test {
 protected:
  // Runs after the test body, when its local lists are already gone. The timing records sit in a
  // shared registry, so a record that a test created directly would otherwise outlive it.
  void TearDown() override {
    for (const vcl::TGUID& g : Sources) RemoveGUIDInfo(g);
  }
  // Returns a copy, not a reference into Sources, because a later push_back may move the vector's
  // elements.
  vcl::TGUID NewSource() {
    Sources.push_back(vcl::CreateGUID());
    return Sources.back();
  }
  // Lists the start times in queue order, oldest insertion first. Tests give frames distinct
  // times, so one comparison shows both which frames are left and their order.
  static std::vector<int64_t> Times(TZNImageList& list) {
    std::vector<int64_t> times;
    for (const auto& item : list.List) times.push_back(item->StartTime);
    return times;
  }

  // Time stands still unless a test moves it, which makes the age limits below exact to the
  // millisecond.
  ManualClock Clock{1000000};
  std::vector<vcl::TGUID> Sources;
};

TEST_F(ZNUTypesThreadsImageList, ModeOneKeepsOnlyTheNewestFrameOfASourceAndIndex) {
  TZNImageList list;
  const vcl::TGUID a = NewSource(), b = NewSource();
  auto first = Frame(1), second = Frame(2, 8, 8);
  // After the image come the client handle (7), the start time (100), the time difference (5) and
  // the mode (1); the last argument is the Pts. The second call changes all of these except the
  // mode, so every overwritten field can be seen.
  TZNImageItem* item = list.AddImageGUID(Header(a), 0, first.get(), 7, 100, 5, 1, true, 1.5);
  ASSERT_NE(item, nullptr);
  TZNGUIDInfoItemRef record = GetGUIDInfo(a);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->LastReceivedTime.load(), 100);

  Clock.Advance(40);
  TZNImageItem* again = list.AddImageGUID(Header(a), 0, second.get(), 8, 140, 6, 1, true, 2.5);
  // The same pointer comes back: in mode 1 the existing item is refilled in place, so a pointer
  // held from the first call now shows the second frame.
  EXPECT_EQ(again, item);
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(item->Image->GetWidth(), 8);
  EXPECT_EQ(item->Image->Data[0], 2u);
  EXPECT_NE(item->Image.get(), second.get()) << "the queue keeps a copy";
  EXPECT_EQ(item->hClient, 8);
  EXPECT_EQ(item->StartTime, 140);
  EXPECT_EQ(item->DiffTime, 6);
  EXPECT_EQ(item->Pts, 2.5);
  EXPECT_EQ(record->LastReceivedTime.load(), 100) << "an overwrite does not touch the registry";

  // Another video index or another source is a frame of its own.
  list.AddImageGUID(Header(a), 1, first.get(), 0, 150, 0, 1, true, 0);
  // Frames are matched on source and index together, so (a,0), (a,1) and (b,0) are three entries
  // even in mode 1.
  list.AddImageGUID(Header(b), 0, first.get(), 0, 150, 0, 1, true, 0);
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetGUID(Header(a), 1)->StartTime, 150);
  EXPECT_EQ(list.GetGUID(Header(a), 0), item);
  EXPECT_EQ(list.GetGUID(Header(b), 1), nullptr);
}

TEST_F(ZNUTypesThreadsImageList, AQueueHoldsModePlusOneFramesAndDropsTheOldestOnePerCall) {
  TZNImageList list;
  const vcl::TGUID a = NewSource(), b = NewSource();
  auto frame = Frame(0);
  list.AddImageGUID(Header(b), 0, frame.get(), 0, 1, 0, 3, true, 0);
  // Mode 3 allows 3 + 1 = 4 frames, so the times 10 to 40 fill the queue of a exactly and nothing
  // is dropped yet. The next add, at 50, pushes out 10.
  for (int64_t t = 10; t <= 40; t += 10) list.AddImageGUID(Header(a), 0, frame.get(), 0, t, 0, 3, true, 0);
  EXPECT_EQ(Times(list), (std::vector<int64_t>{1, 10, 20, 30, 40}));
  list.AddImageGUID(Header(a), 0, frame.get(), 0, 50, 0, 3, true, 0);
  EXPECT_EQ(Times(list), (std::vector<int64_t>{1, 20, 30, 40, 50})) << "the other source's frame stays";
  // Index 1 has a count of its own. Source a now holds five frames in total, yet none is dropped,
  // because index 0 has four and index 1 has one.
  list.AddImageGUID(Header(a), 1, frame.get(), 0, 60, 0, 3, true, 0);
  EXPECT_EQ(Times(list), (std::vector<int64_t>{1, 20, 30, 40, 50, 60}));

  // A mode of 0 or below keeps the new frame only.
  TZNImageList single;
  for (int64_t t = 1; t <= 3; ++t) single.AddImageGUID(Header(a), 0, frame.get(), 0, t, 0, 0, true, 0);
  EXPECT_EQ(Times(single), (std::vector<int64_t>{3}));
  // A null image is accepted: the frame is still queued, with its time, and it replaces the frame
  // from time 3 as in mode 0.
  single.AddImageGUID(Header(a), 0, nullptr, 0, 4, 0, -5, true, 0);
  EXPECT_EQ(Times(single), (std::vector<int64_t>{4}));
  EXPECT_TRUE(single.List.back()->Image->IsEmpty()) << "no image gives an empty copy";
}

TEST_F(ZNUTypesThreadsImageList, AgeingWalksFromTheNewestAndStopsAtASourceWithoutRecord) {
  TZNImageList list;
  const vcl::TGUID a = NewSource(), b = NewSource();
  auto frame = Frame(0);
  // Every frame arrives with the same delay, so the record of a keeps source time 0 at local time
  // 1 000 000.
  const auto add = [&](const vcl::TGUID& source, uint64_t time) {
    // Moving the clock together with the source time keeps the offset at 1,000,000, so a frame's
    // local time is always its source time plus that offset.
    Clock.Set(1000000 + time);
    list.AddGUID(Header(source), 0, frame.get(), 0, time, 0, true, 0);
  };
  add(a, 0);     // local 1 000 000
  add(b, 500);   // no record below
  add(a, 1000);  // local 1 001 000
  add(a, 1899);  // local 1 001 899
  add(a, 1900);  // local 1 001 900
  // Leaves b's frame in the list but takes away the record needed to turn its source time into
  // local time.
  RemoveGUIDInfo(b);

  // Limit 1 002 000: more than 100 ms before it goes, exactly 100 stays.
  Clock.Set(1003000);
  // A second argument of 0 means the current clock, so the limit is 1,003,000 - 1,000 = 1,002,000.
  // From the newest back: 1900 is 100 ms behind and stays, 1899 is 101 ms behind and goes, 1000
  // goes, and then b's frame has no record and ends the walk.
  list.ClearAllData(1000, 0);
  EXPECT_EQ(Times(list), (std::vector<int64_t>{0, 500, 1900}))
      << "the walk stopped at b's frame, so a's oldest frame stays";

  // Now given by the caller; b's frame is at local time 1 003 000 now.
  GetGUIDInfoWithCreate(b, 500, true);
  // The limit is now 1,003,001 - 1,000 = 1,002,001. That puts 1900 at 101 ms behind, so it goes;
  // b's frame is newer than the limit and stays; the walk goes on and removes a's frame from time
  // 0.
  list.ClearAllData(1000, 1003001);
  EXPECT_EQ(Times(list), (std::vector<int64_t>{500}));

  // An age of 0 empties the list outright. By the limit rule alone b's frame would stay, as its
  // local time equals the clock.
  list.ClearAllData(0, 0);
  EXPECT_EQ(list.GetItemCount(), 0);
}

TEST_F(ZNUTypesThreadsImageList, ClearDropsOnlyTheTimingRecordsOfItsOwnSources) {
  const vcl::TGUID a = NewSource(), b = NewSource();
  auto frame = Frame(0);
  auto mine = std::make_unique<TZNImageList>();
  TZNImageList other;
  mine->AddGUID(Header(a), 0, frame.get(), 0, 10, 0, true, 0);
  // Both indexes of a share one timing record, since records are kept per source and not per video
  // index.
  mine->AddGUID(Header(a), 1, frame.get(), 0, 10, 0, true, 0);
  other.AddGUID(Header(b), 0, frame.get(), 0, 10, 0, true, 0);
  // The reference shares ownership of the record, so removal from the registry does not free it
  // while this variable exists.
  TZNGUIDInfoItemRef held = GetGUIDInfo(a);

  mine->Clear();
  EXPECT_EQ(mine->GetItemCount(), 0);
  EXPECT_EQ(GetGUIDInfo(a), nullptr);
  EXPECT_NE(GetGUIDInfo(b), nullptr) << "another pipeline's source keeps its record";
  EXPECT_EQ(held->StartTime.load(), 10) << "a holder keeps its record";

  // Queues a again so that a record exists for the destructor to remove; without this the null
  // check after the reset would prove nothing.
  mine->AddGUID(Header(a), 0, frame.get(), 0, 10, 0, true, 0);
  mine.reset();  // destruction clears as well
  EXPECT_EQ(GetGUIDInfo(a), nullptr);
  EXPECT_NE(GetGUIDInfo(b), nullptr);
}

TEST_F(ZNUTypesThreadsImageList, ClearDataDeleteGUIDLockAndDeleteIndex) {
  TZNImageList list;
  const vcl::TGUID a = NewSource(), b = NewSource();
  auto frame = Frame(0x11223344);
  list.AddGUID(Header(b), 0, frame.get(), 0, 5, 9, true, 0);
  list.AddGUID(Header(a), 0, frame.get(), 0, 5, 9, true, 0);
  list.AddGUID(Header(a), 0, frame.get(), 0, 6, 9, true, 0);

  Clock.Advance(123);
  // Blanks a frame without removing it: the pixels turn white, the start time becomes the present
  // and the difference becomes 0. Only the first match in queue order is touched, here the one at
  // position 1.
  list.ClearData(Header(a));
  TZNImageItem* first = list.List[1].get();
  EXPECT_EQ(first->StartTime, static_cast<int64_t>(Clock.NowMs()));
  EXPECT_EQ(first->DiffTime, 0);
  for (uint32_t px : first->Image->Data) EXPECT_EQ(px, 0xFFFFFFFFu);
  EXPECT_EQ(list.List[2]->Image->Data[0], 0x11223344u) << "only the first frame of the source";
  EXPECT_EQ(list.List[0]->DiffTime, 9);

  // Also acts on the first match only. That is the blanked frame, so the frame of a from time 6
  // remains.
  list.DeleteGUID(Header(a));
  EXPECT_EQ(Times(list), (std::vector<int64_t>{5, 6}));

  EXPECT_FALSE(list.Locked());
  // The lock may be taken again by the thread that holds it, and LockCount follows the depth.
  // DeleteIndex is called at depth 2 to show that the list's own methods can be used while a
  // caller holds the lock.
  list.Lock();
  list.Lock();
  EXPECT_EQ(list.LockCount.load(), 2);
  list.DeleteIndex(5);  // ignored
  list.DeleteIndex(0);
  list.Unlock();
  EXPECT_TRUE(list.Locked());
  list.Unlock();
  EXPECT_FALSE(list.Locked());
  EXPECT_EQ(Times(list), (std::vector<int64_t>{6}));
}

// The one queue assertion checks the end state; a data race as such would show only under a tool
// such as ThreadSanitizer, while a deadlock would hang the joins.
TEST(ZNUTypesThreadsImageListThreads, ClearingWhileAnotherThreadAgesShowsNoRace) {
  // Two pipelines share sources: one clears its list (dropping the records) while the other ages
  // its own list against them, and a third thread keeps registering. Runs on the real clock.
  const vcl::TGUID sources[] = {vcl::CreateGUID(), vcl::CreateGUID(), vcl::CreateGUID()};
  TZNImageList clearing, ageing;
  std::atomic<bool> stop{false};
  auto frame = Frame(1, 16, 16);
  std::thread clearer([&] {
    for (int i = 0; i < 400; ++i) {
      for (const vcl::TGUID& g : sources) clearing.AddImageGUID(Header(g), 0, frame.get(), 0, 1000 + i, 0, 3, true, 0);
      // Clears on every third round, so the shared records keep disappearing and being created
      // again while the other two threads use them.
      if (i % 3 == 0) clearing.Clear();
    }
    // Ends the other two loops, which have no limit of their own; this must be reached before
    // their joins can return.
    stop.store(true);
  });
  std::thread ager([&] {
    int i = 0;
    while (!stop.load()) {
      ageing.AddImageGUID(Header(sources[i % 3]), 0, frame.get(), 0, static_cast<uint64_t>(i), 0, 5, true, 0);
      ageing.ClearAllData(1, 0);
      // The list is locked for the whole walk, because the loop reads size and elements directly
      // and not through a method of the list.
      ageing.Lock();
      for (size_t k = 0; k < ageing.List.size(); ++k) (void)ageing.List[k]->Image->GetWidth();
      ageing.Unlock();
      ++i;
    }
  });
  std::thread registrar([&] {
    while (!stop.load())
      for (const vcl::TGUID& g : sources)
        if (TZNGUIDInfoItemRef r = GetGUIDInfo(g)) r->PlaybackEndTime.store(r->StartTime.load());
  });
  clearer.join();
  ager.join();
  registrar.join();
  ageing.Clear();
  clearing.Clear();
  EXPECT_EQ(ageing.GetItemCount(), 0);
  // This test does not use the fixture, so it has to remove the records of its sources itself.
  for (const vcl::TGUID& g : sources) RemoveGUIDInfo(g);
}

// ---------------------------------------------------------------------------------------------
// Data queue

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  // With i * 7 alone the bytes would repeat every 256 positions. The i >> 12 term adds one more
  // for each 4 KiB: with seed 1, byte 0 is 1 and byte 4096 is 2. The cast keeps the low eight
  // bits.
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 12));
  return bytes;
}

std::vector<uint8_t> Bytes(vcl::TMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

// For empty input nothing is written at all, so the stream is returned just as it was constructed.
std::unique_ptr<vcl::TMemoryStream> Stream(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<vcl::TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

TZNInfo VideoInfo(uint16_t index, TZNEncodingType encoding) {
  TZNInfo info;
  info.MediaIndex = index;
  info.VideoInfo.Encoding = encoding;
  return info;
}

TZNInfo AudioInfo(uint16_t index, int32_t rate, TZNBitsPerSample bits, int32_t channels) {
  TZNInfo info;
  info.MediaIndex = index;
  info.AudioInfo = {rate, bits, channels};
  return info;
}

TEST(ZNUTypesThreadsDataList, EachDataTypeGetsItsItemClassAndOtherTypesUseIndexZero) {
  TZNDataList list;
  const TZNHeaderPack h = Header(vcl::CreateGUID());
  const std::vector<uint8_t> bytes = {1, 2, 3};
  // One row per type key: the media index passed in and the index the item should end up with.
  // Only keys 1 and 2 keep the given index; for the others it becomes 0, so key 4 with index 5 is
  // stored under 0.
  struct Case {
    int32_t Key;
    uint16_t Index;
    int32_t ExpectedIndex;
  };
  for (const Case& c : {Case{1, 2, 2}, Case{2, 3, 3}, Case{4, 5, 0}, Case{8, 6, 0}, Case{16, 7, 0}, Case{32, 1, 0}}) {
    SCOPED_TRACE(c.Key);
    TZNInfo info = VideoInfo(c.Index, znetJPEG);
    info.AudioInfo = {8000, znbps8, 1};
    // The key comes before the size here: c.Key selects the type and 3 is the number of bytes.
    TZNBaseDataItem* item = list.AddBufGUID(h, bytes.data(), c.Key, 3, info);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->MediaIndex, c.ExpectedIndex);
    EXPECT_EQ(Bytes(item->Data), bytes);
    TZNDataItem* owner = list.GetGUID(h, c.Key);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(item->Owner, owner);
    EXPECT_EQ(owner->Key, c.Key);
    EXPECT_EQ(owner->TypeData, c.Key);
    EXPECT_EQ(owner->List.size(), 1u) << "no stray item for the block's own index";
    const bool video = dynamic_cast<TZNVideoDataItem*>(item) != nullptr;
    const bool audio = dynamic_cast<TZNAudioDataItem*>(item) != nullptr;
    const bool file = dynamic_cast<TZNFileDataItem*>(item) != nullptr;
    EXPECT_EQ(video, c.Key == 1);
    EXPECT_EQ(audio, c.Key == 2);
    EXPECT_EQ(file, c.Key == 16);
  }
  // Fresh items of their kinds.
  TZNDataItem* audioOwner = list.GetGUID(h, 2);
  // With true a missing index is created on the spot, and the owner's key decides its class; with
  // false, as for index 10 below, the answer is null.
  auto* fresh = dynamic_cast<TZNAudioDataItem*>(audioOwner->GetDataByMediaIndex(9, true));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->AudioInfo.SamplesPerSec, 8000);
  EXPECT_EQ(fresh->AudioInfo.BitsPerSample, znbps8);
  EXPECT_EQ(fresh->AudioInfo.Channels, 1);
  EXPECT_EQ(audioOwner->GetDataByMediaIndex(10, false), nullptr);
  auto* fileItem = dynamic_cast<TZNFileDataItem*>(list.GetItemByGUID(h, 16, 0));
  ASSERT_NE(fileItem, nullptr);
  fileItem->FileInfo.FileName = "a.bin";
  fileItem->FileInfo.TotalFileSize = 5;
  // For a file item, clearing resets the description as well as the bytes, so a new transfer does
  // not start with the old name or size.
  fileItem->Clear();
  EXPECT_EQ(fileItem->FileInfo.FileName, "");
  EXPECT_EQ(fileItem->FileInfo.TotalFileSize, 0);
  EXPECT_EQ(fileItem->Data.GetSize(), 0);
  auto* video = dynamic_cast<TZNVideoDataItem*>(list.GetItemByGUID(h, 1, 2));
  ASSERT_NE(video, nullptr);
  TZNXBitmap* last = video->GetLastImg();
  EXPECT_EQ(video->GetLastImg(), last);
  EXPECT_EQ(list.GetItemByGUID(Header(vcl::CreateGUID()), 1, 0), nullptr);
}

TEST(ZNUTypesThreadsDataList, VideoKeepsTheNewestEightMiB) {
  constexpr size_t MiB = 1 << 20;
  TZNDataList list;
  const TZNHeaderPack h = Header(vcl::CreateGUID());
  const TZNInfo info = VideoInfo(0, znetJPEG);
  const std::vector<uint8_t> old = Pattern(8 * MiB, 1), block = Pattern(MiB, 99);
  list.AddBufGUID(h, old.data(), 1, static_cast<int32_t>(old.size()), info);
  // The old 8 MiB plus 1 MiB would exceed the limit, so the oldest 1 MiB is cut from the front and
  // the total is back at 8 MiB.
  TZNBaseDataItem* item = list.AddBufGUID(h, block.data(), 1, static_cast<int32_t>(block.size()), info);
  ASSERT_EQ(item->Data.GetSize(), static_cast<int64_t>(8 * MiB));
  std::vector<uint8_t> expected(old.begin() + MiB, old.end());
  expected.insert(expected.end(), block.begin(), block.end());
  EXPECT_TRUE(Bytes(item->Data) == expected) << "the newest 7 MiB of old bytes, then the block";

  const std::vector<uint8_t> big = Pattern(9 * MiB, 5);
  // The limit trims old bytes and never the incoming block: these 9 MiB are kept whole, so an item
  // can be larger than 8 MiB after one big block.
  item = list.AddBufGUID(h, big.data(), 1, static_cast<int32_t>(big.size()), info);
  EXPECT_TRUE(Bytes(item->Data) == big) << "a block of 8 MiB or more replaces every old byte";

  // Other types grow without a limit here.
  list.AddBufGUID(h, big.data(), 4, static_cast<int32_t>(big.size()), info);
  item = list.AddBufGUID(h, block.data(), 4, static_cast<int32_t>(block.size()), info);
  EXPECT_EQ(item->Data.GetSize(), static_cast<int64_t>(10 * MiB));
}

TEST(ZNUTypesThreadsDataList, AChangeOfEncodingOrSoundFormatEmptiesTheItemFirst) {
  TZNDataList list;
  const TZNHeaderPack h = Header(vcl::CreateGUID());
  const std::vector<uint8_t> a = {1, 2}, b = {3};
  auto* video = dynamic_cast<TZNVideoDataItem*>(list.AddBufGUID(h, a.data(), 1, 2, VideoInfo(0, znetJPEG)));
  ASSERT_NE(video, nullptr);
  // Asks for the image before the encoding changes, so that the null check on LastImg below tests
  // a reset and not an item that never had one.
  video->GetLastImg();
  list.AddBufGUID(h, b.data(), 1, 1, VideoInfo(0, znetJPEG));
  EXPECT_EQ(Bytes(video->Data), (std::vector<uint8_t>{1, 2, 3}));
  // The format is compared before the bytes are appended. JPEG data already stored cannot be
  // continued with another encoding, so {1, 2, 3} is thrown away and only the new byte remains.
  list.AddBufGUID(h, b.data(), 1, 1, VideoInfo(0, znetHWL));
  EXPECT_EQ(Bytes(video->Data), (std::vector<uint8_t>{3}));
  EXPECT_EQ(video->VideoInfo.Encoding, znetHWL);
  EXPECT_EQ(video->LastImg, nullptr);

  auto* audio = dynamic_cast<TZNAudioDataItem*>(list.AddBufGUID(h, a.data(), 2, 2, AudioInfo(1, 44100, znbps16, 2)));
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->AudioInfo.SamplesPerSec, 44100);
  list.AddBufGUID(h, b.data(), 2, 1, AudioInfo(1, 44100, znbps16, 2));
  EXPECT_EQ(Bytes(audio->Data), (std::vector<uint8_t>{1, 2, 3}));
  // Each entry differs from the one before it in a single field: first the rate, then the sample
  // size, then the channel count. Each of the three must therefore trigger the emptying by itself.
  for (const TZNInfo& changed : {AudioInfo(1, 48000, znbps16, 2), AudioInfo(1, 48000, znbps8, 2),
                                 AudioInfo(1, 48000, znbps8, 1)}) {
    list.AddBufGUID(h, a.data(), 2, 2, changed);
    EXPECT_EQ(Bytes(audio->Data), a);
    EXPECT_EQ(audio->AudioInfo.BitsPerSample, changed.AudioInfo.BitsPerSample);
    EXPECT_EQ(audio->AudioInfo.Channels, changed.AudioInfo.Channels);
  }
  // Only the format counts in IsEqual: the item has media index 1 and the argument has 7, yet they
  // are equal.
  EXPECT_TRUE(audio->IsEqual(AudioInfo(7, 48000, znbps8, 1)));
  EXPECT_FALSE(audio->IsEqual(AudioInfo(1, 8000, znbps8, 1)));
  EXPECT_TRUE(video->IsEqual(VideoInfo(3, znetHWL)));
}

TEST(ZNUTypesThreadsDataList, StreamsGiveTheirWholeContentOrWhatTheyHoldFromThePosition) {
  TZNDataList list;
  const TZNHeaderPack h = Header(vcl::CreateGUID());
  const TZNInfo info = VideoInfo(0, znetJPEG);
  auto source = Stream({10, 11, 12, 13, 14, 15});

  source->SetPosition(4);
  // The arguments after the stream are the key (8) and the count (0). A count of 0 ignores the
  // position, which is why all six bytes arrive although the position is 4.
  TZNBaseDataItem* item = list.AddDataGUID(h, source.get(), 8, 0, info);  // Count 0: everything
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Bytes(item->Data), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(source->GetPosition(), 4) << "the source's position is left as it was";

  source->SetPosition(2);
  // A positive count reads from the current position and is cut to what is left: position 2 with
  // count 3 gives 12, 13, 14, and position 4 with count 100 gives 14, 15.
  list.AddDataGUID(h, source.get(), 8, 3, info);  // three from the position
  source->SetPosition(4);
  list.AddDataGUID(h, source.get(), 8, 100, info);  // only the two that are there
  source->SetPosition(6);
  list.AddDataGUID(h, source.get(), 8, 5, info);  // none
  EXPECT_EQ(Bytes(item->Data), (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 12, 13, 14, 14, 15}));
  EXPECT_EQ(list.List.size(), 1u);

  // Empty input adds nothing and makes no item.
  vcl::TMemoryStream empty;
  // Each of these calls uses a fresh GUID, so an item made by mistake would be a new entry and
  // raise the list size above 1.
  EXPECT_EQ(list.AddDataGUID(Header(vcl::CreateGUID()), &empty, 8, 0, info), nullptr);
  EXPECT_EQ(list.AddDataGUID(Header(vcl::CreateGUID()), nullptr, 8, 0, info), nullptr);
  EXPECT_EQ(list.AddBufGUID(Header(vcl::CreateGUID()), nullptr, 8, 4, info), nullptr);
  EXPECT_EQ(list.AddBufGUID(Header(vcl::CreateGUID()), source->Memory(), 8, 0, info), nullptr);
  EXPECT_EQ(list.AddGUID(Header(vcl::CreateGUID()), &empty, 8, 0, info), nullptr);
  EXPECT_EQ(list.List.size(), 1u);

  // A stream with memory but no bytes: the item is made, no bytes taken.
  auto emptied = Stream({1, 2, 3});
  emptied->SetSize(0);
  // Shrinking to size 0 may or may not give up the buffer, so the check runs only if memory is
  // still there. In that case the source's entry is created before the size is looked at, which
  // explains the second entry.
  if (emptied->Memory() != nullptr) {
    EXPECT_EQ(list.AddGUID(Header(vcl::CreateGUID()), emptied.get(), 8, 0, info), nullptr);
    EXPECT_EQ(list.List.size(), 2u);
  }
  // The same order applies to a raw pointer with size 0: the entry for the source is added, but no
  // media item is put into it.
  EXPECT_EQ(list.AddGUID2(Header(vcl::CreateGUID()), source->Memory(), 8, 0, info), nullptr);
  EXPECT_EQ(list.List.back()->List.size(), 0u);
}

TEST(ZNUTypesThreadsDataList, KeyZeroMatchesEveryTypeAndTheSearchesStopAtTheFirstMatch) {
  TZNDataList list;
  const TZNHeaderPack a = Header(vcl::CreateGUID()), b = Header(vcl::CreateGUID());
  const std::vector<uint8_t> x = {1};
  const TZNInfo info = VideoInfo(0, znetJPEG);
  // The list order matters for everything below: position 0 is b with key 2, position 1 is a with
  // key 4, position 2 is a with key 1.
  list.AddBufGUID(b, x.data(), 2, 1, AudioInfo(0, 8000, znbps8, 1));
  list.AddBufGUID(a, x.data(), 4, 1, info);
  list.AddBufGUID(a, x.data(), 1, 1, info);

  EXPECT_EQ(list.GetGUID(a, 0), list.List[1].get());
  EXPECT_EQ(list.GetGUID(a, 1), list.List[2].get());
  EXPECT_EQ(list.GetGUID(a, 2), nullptr);
  // Key 0 adds to the first item of the source, whatever its type.
  list.AddBufGUID(a, x.data(), 0, 1, info);
  EXPECT_EQ(list.List[1]->List[0]->Data.GetSize(), 2);

  // ClearKey and ClearData empty an entry but leave it in the list, so the positions stay valid
  // for the following checks; the Delete calls further down shift them.
  list.ClearKey(0);  // the first item of all: b's
  EXPECT_TRUE(list.List[0]->List.empty());
  list.ClearData(a, 1);
  EXPECT_TRUE(list.List[2]->List.empty());
  EXPECT_FALSE(list.List[1]->List.empty());
  // Key 0 takes a's first entry, the one with key 4. What is left is b with key 2 and a with key
  // 1, in that order.
  list.DeleteGUID(a, 0);
  ASSERT_EQ(list.List.size(), 2u);
  EXPECT_EQ(list.List[1]->Key, 1);
  list.DeleteKey(1);
  ASSERT_EQ(list.List.size(), 1u);
  EXPECT_EQ(list.List[0]->Key, 2);
  list.LockList();
  list.DeleteIndex(3);  // ignored
  list.DeleteIndex(0);
  list.UnlockList();
  EXPECT_TRUE(list.List.empty());
  list.AddBufGUID(a, x.data(), 1, 1, info);
  list.Clear();
  EXPECT_TRUE(list.List.empty());
}

TEST(ZNUTypesThreadsDataList, AWholeItemMovesWithItsOwnDescription) {
  TZNDataList from, to;
  const TZNHeaderPack h = Header(vcl::CreateGUID());
  const std::vector<uint8_t> pcm = {1, 2, 3, 4};
  TZNBaseDataItem* item = from.AddBufGUID(h, pcm.data(), 2, 4, AudioInfo(3, 22050, znbps16, 2));
  // No format is passed: the media index 3 and the sound format are read from the item itself.
  TZNBaseDataItem* moved = to.AddDataGUIDByItem(h, 2, item);
  auto* audio = dynamic_cast<TZNAudioDataItem*>(moved);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->MediaIndex, 3);
  EXPECT_EQ(audio->AudioInfo.SamplesPerSec, 22050);
  EXPECT_EQ(audio->AudioInfo.Channels, 2);
  EXPECT_EQ(Bytes(audio->Data), pcm);

  // An item added to itself doubles its bytes.
  EXPECT_EQ(to.AddDataGUIDByItem(h, 2, moved), moved);
  EXPECT_EQ(Bytes(moved->Data), (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));

  TZNDataItem owner(4, h);
  TZNBaseDataItem plain(&owner, 0);
  EXPECT_EQ(to.AddDataGUIDByItem(h, 4, &plain), nullptr) << "a stream without memory";
  EXPECT_EQ(to.AddDataGUIDByItem(h, 4, nullptr), nullptr);
}

// Finding a source's entry and creating it when absent must be one step under the lock. Otherwise
// both threads could add an entry, GetGUID would return the first, and it would hold fewer than
// the 2 * 10 blocks of 64 bytes.
TEST(ZNUTypesThreadsDataList, TwoFirstBlocksOfASourceMakeOneItem) {
  TZNDataList list;
  const std::vector<uint8_t> block(64, 7);
  for (int round = 0; round < 100; ++round) {
    const TZNHeaderPack h = Header(vcl::CreateGUID());
    std::atomic<int> ready{0};
    auto add = [&] {
      // Each thread reports in and then waits for the other, so that both reach their first add at
      // nearly the same moment. A new GUID in every round repeats the contest 100 times.
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      for (int i = 0; i < 10; ++i) list.AddBufGUID(h, block.data(), 4, 64, TZNInfo{});
    };
    std::thread t1(add), t2(add);
    t1.join();
    t2.join();
    TZNDataItem* item = list.GetGUID(h, 4);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->List[0]->Data.GetSize(), 20 * 64) << "no block lost";
  }
  EXPECT_EQ(list.List.size(), 100u);
}

// ---------------------------------------------------------------------------------------------
// Sound tracks

std::vector<uint8_t> Content(vcl::TMemoryStream* stream, int32_t size) {
  // The length comes from the caller, usually the track's DataSize, and the stream must hold at
  // least that many bytes; nothing here checks it.
  return std::vector<uint8_t>(stream->Memory(), stream->Memory() + size);
}

TEST(ZNUTypesThreadsTrack, ChannelsFillInStepAndExtractMovesTheRestDown) {
  TZNXTrack track(2);
  EXPECT_EQ(track.DataSize, 0);
  EXPECT_NE(track.Data[0], nullptr);
  EXPECT_NE(track.Data[1], nullptr);
  EXPECT_EQ(track.Data[2], nullptr);
  EXPECT_EQ(TZNXTrack(12).GetStreams()[7] != nullptr, true);

  const uint8_t left[] = {1, 2, 3, 4, 5}, right[] = {11, 12, 13, 14, 15};
  track.AddAllDataFromBuffers({left, right, left}, 5);
  EXPECT_EQ(track.DataSize, 5);
  EXPECT_NE(track.Data[2], nullptr) << "a channel the track had none for gets a stream";

  uint8_t outLeft[8] = {}, outRight[8] = {}, untouched[8] = {};
  // Asking for 6 bytes when 5 are stored fails as a whole: nothing is copied and the level stays
  // at 5. A negative size is refused the same way.
  EXPECT_FALSE(track.ExtractDataToBuffers({outLeft, outRight}, 6));
  EXPECT_EQ(track.DataSize, 5);
  EXPECT_EQ(outLeft[0], 0);
  EXPECT_FALSE(track.ExtractDataToBuffers({outLeft, outRight}, -1));

  // A null buffer skips the copy for that channel but not the removal. Channel 2 also loses its
  // first two bytes and keeps 3, 4, 5, so the channels stay aligned.
  EXPECT_TRUE(track.ExtractDataToBuffers({outLeft, outRight, nullptr}, 2));
  EXPECT_EQ(track.DataSize, 3);
  EXPECT_EQ(std::vector<uint8_t>(outLeft, outLeft + 2), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(std::vector<uint8_t>(outRight, outRight + 2), (std::vector<uint8_t>{11, 12}));
  EXPECT_EQ(Content(track.Data[0].get(), 3), (std::vector<uint8_t>{3, 4, 5}));
  EXPECT_EQ(Content(track.Data[2].get(), 3), (std::vector<uint8_t>{3, 4, 5}));

  // Takes one byte from channel 1, which begins with 13 after the extraction above. The level is
  // common to all channels and drops from 3 to 2.
  track.ExtractData(untouched, 1, 1);
  EXPECT_EQ(untouched[0], 13);
  EXPECT_EQ(track.DataSize, 2);
  // Unlike ExtractDataToBuffers, this method throws when asked for more than is stored or for a
  // channel without a stream. The level is unchanged afterwards.
  EXPECT_THROW(track.ExtractData(untouched, 3, 0), vcl::EAssertionFailed);
  EXPECT_THROW(track.ExtractData(untouched, 1, 5), vcl::EAssertionFailed);
  EXPECT_EQ(track.DataSize, 2);

  track.Clear();
  EXPECT_EQ(track.DataSize, 0);
  EXPECT_GT(track.Data[0]->GetCapacity(), 0) << "the streams keep their memory";
}

TEST(ZNUTypesThreadsTrack, AddAndAssignKeepTheChannelsInStep) {
  TZNXTrack source(3), dest(1);
  const uint8_t a[] = {1, 2, 3, 4}, b[] = {5, 6, 7, 8}, c[] = {9, 9, 9, 9};
  source.AddAllDataFromBuffers({a, b, c}, 4);

  dest.Assign(&source);  // more channels than dest has
  EXPECT_EQ(dest.DataSize, 4);
  ASSERT_NE(dest.Data[2], nullptr);
  EXPECT_EQ(Content(dest.Data[1].get(), 4), (std::vector<uint8_t>{5, 6, 7, 8}));

  TZNXTrack fewer(1);
  fewer.AddAllDataFromBuffers({a}, 2);
  // Assign takes over the set of channels too, not just the bytes, so streams that dest got from
  // the three-channel source are released.
  dest.Assign(&fewer);
  EXPECT_EQ(dest.DataSize, 2);
  EXPECT_EQ(dest.Data[1], nullptr) << "a channel the source has none for goes";
  EXPECT_EQ(Content(dest.Data[0].get(), 2), (std::vector<uint8_t>{1, 2}));

  // Channel 1 of dest has no stream while the level is 2, so it is created with two zero bytes in
  // front. The added 5, 6, 7, 8 then start at the same offset as in channel 0.
  dest.Add(&source);
  EXPECT_EQ(dest.DataSize, 6);
  EXPECT_EQ(Content(dest.Data[0].get(), 6), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4}));
  ASSERT_NE(dest.Data[1], nullptr);
  EXPECT_EQ(Content(dest.Data[1].get(), 6), (std::vector<uint8_t>{0, 0, 5, 6, 7, 8}));

  dest.Add(&dest);  // a track added to itself
  EXPECT_EQ(dest.DataSize, 12);
  EXPECT_EQ(Content(dest.Data[0].get(), 12), (std::vector<uint8_t>{1, 2, 1, 2, 3, 4, 1, 2, 1, 2, 3, 4}));

  // A stream shorter than Size is followed by zeros.
  TZNXTrack padded(2);
  vcl::TMemoryStream shortStream, longStream;
  shortStream.WriteBuffer(a, 2);
  longStream.WriteBuffer(b, 4);
  padded.AddAllData({&shortStream, &longStream}, 4);
  EXPECT_EQ(padded.DataSize, 4);
  EXPECT_EQ(Content(padded.Data[0].get(), 4), (std::vector<uint8_t>{1, 2, 0, 0}));

  // One channel's data changes the common level.
  TZNXTrack one(2);
  // Adding to a single channel raises the level for the whole track, here from 0 to 4, although
  // channel 1 received nothing.
  one.AddData(&longStream, 1);
  EXPECT_EQ(one.DataSize, 4);
  one.AddData(&longStream, 8);  // no such channel
  one.AddData(nullptr, 0);
  EXPECT_EQ(one.DataSize, 4);
}

TEST(ZNUTypesThreadsTrack, TrackDataCopiesItsFieldsAndBlock) {
  TZNTrackData source, copy;
  EXPECT_EQ(copy.SizeData, 0);
  EXPECT_EQ(copy.StartTime, 0);
  EXPECT_EQ(copy.AudioInfo.SamplesPerSec, 0);
  source.UserGUID = vcl::CreateGUID();
  source.StartTime = 1234;
  source.MSecTime = 20;
  source.AudioDeviceId = 3;
  source.AudioInfo = {16000, znbps16, 2};
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  source.Data.WriteBuffer(bytes, 6);
  source.SizeData = 4;
  // Fills the target with six bytes beforehand, so that leftovers would show if Assign wrote over
  // the block without shortening it.
  copy.Data.WriteBuffer(bytes, 6);
  // SizeData decides how much of the block is copied: the source stream holds six bytes, but only
  // the first four are taken.
  copy.Assign(&source);
  EXPECT_EQ(copy.UserGUID, source.UserGUID);
  EXPECT_EQ(copy.StartTime, 1234);
  EXPECT_EQ(copy.MSecTime, 20u);
  EXPECT_EQ(copy.AudioDeviceId, 3);
  EXPECT_EQ(copy.AudioInfo.SamplesPerSec, 16000);
  EXPECT_EQ(copy.SizeData, 4);
  EXPECT_EQ(Bytes(copy.Data), (std::vector<uint8_t>{1, 2, 3, 4}));
  source.SizeData = 100;  // more than the stream holds
  copy.Assign(&source);
  EXPECT_EQ(copy.Data.GetSize(), 6);
}

}  // namespace
