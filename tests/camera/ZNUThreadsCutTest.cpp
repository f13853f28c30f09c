// Cutting a JPEG byte stream into frames: the live and file searches fed the way a stream arrives,
// the marker walk, the remainder, the cap and the pacing arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "camera/ZNUThreads.h"
#include "tests/camera/PipelineFixtures.h"

using namespace pipeline_test;
using Bytes = std::vector<uint8_t>;

namespace {

// How the frames travel in a stream.
struct TStreamCase {
  const char* Name;
  bool Garbage;     // bytes before the first frame
  bool DupEoi;      // an extra end marker after each frame
  bool Multipart;   // part headers between the frames
  bool Thumbnail;   // each frame embeds an EXIF thumbnail
  bool MidFrame;    // the stream starts in the middle of a frame
};

const TStreamCase kCases[] = {
    {"plain", false, false, false, false, false},
    {"garbage", true, false, false, false, false},
    {"dup_eoi", false, true, false, false, false},
    {"multipart", false, false, true, false, false},
    {"thumbnail", false, false, false, true, false},
    {"mid_frame", false, false, false, false, true},
    {"all", true, true, true, true, false},
};

struct TStream {
  Bytes Data;
  std::vector<Bytes> Frames;  // the pictures sent, in order
};

TStream MakeStream(const TStreamCase& C, int Count) {
  TStream s;
  if (C.Garbage) {
    // Bytes that hold no start marker: no FF at all, then an end marker without a start.
    for (int i = 0; i < 300; ++i) s.Data.push_back(static_cast<uint8_t>((i * 7) % 255));
    s.Data.push_back(0xFF);
    s.Data.push_back(0xD9);
  }
  if (C.MidFrame) {
    const Bytes tail = JpegOf(99);
    s.Data.insert(s.Data.end(), tail.begin() + static_cast<std::ptrdiff_t>(tail.size() / 2), tail.end());
  }
  for (int i = 0; i < Count; ++i) {
    Bytes frame = JpegOf(i);
    if (C.Thumbnail) frame = WithExifThumbnail(frame, JpegOf(200 + i, 16, 16));
    if (C.Multipart) {
      const std::string head = "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                               std::to_string(frame.size()) + "\r\n\r\n";
      s.Data.insert(s.Data.end(), head.begin(), head.end());
    }
    s.Data.insert(s.Data.end(), frame.begin(), frame.end());
    if (C.DupEoi) {
      s.Data.push_back(0xFF);
      s.Data.push_back(0xD9);
    }
    if (C.Multipart) {
      s.Data.push_back('\r');
      s.Data.push_back('\n');
    }
    s.Frames.push_back(frame);
  }
  return s;
}

// The decoder's live passes over a stream fed in the given chunks: a pass after each chunk.
std::vector<Bytes> LivePasses(const Bytes& Stream, const std::vector<size_t>& Cuts) {
  std::vector<Bytes> found;
  Bytes data;
  size_t from = 0;
  std::vector<size_t> ends = Cuts;
  ends.push_back(Stream.size());
  for (size_t to : ends) {
    data.insert(data.end(), Stream.begin() + static_cast<std::ptrdiff_t>(from), Stream.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
    size_t soi = 0, end = 0;
    if (ZNUThreads::FindNewestFrame(data.data(), data.size(), soi, end, nullptr)) {
      found.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(soi), data.begin() + static_cast<std::ptrdiff_t>(end));
      const size_t keep = ZNUThreads::RemainderStart(data.data(), data.size(), end);
      data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
    }
  }
  return found;
}

// The file-mode passes: every frame in order; the last pass is final.
std::vector<Bytes> FilePasses(const Bytes& Stream, const std::vector<size_t>& Cuts) {
  std::vector<Bytes> found;
  Bytes data;
  size_t from = 0;
  std::vector<size_t> ends = Cuts;
  ends.push_back(Stream.size());
  std::vector<ZNUThreads::TZNFrameSpan> frames;
  for (size_t k = 0; k < ends.size(); ++k) {
    data.insert(data.end(), Stream.begin() + static_cast<std::ptrdiff_t>(from), Stream.begin() + static_cast<std::ptrdiff_t>(ends[k]));
    from = ends[k];
    const size_t consumed = ZNUThreads::FindFramesInOrder(data.data(), data.size(), k + 1 == ends.size(), frames, nullptr);
    for (const auto& f : frames)
      found.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(f.Start), data.begin() + static_cast<std::ptrdiff_t>(f.End));
    if (consumed > 0) {
      const size_t keep = ZNUThreads::RemainderStart(data.data(), data.size(), consumed);
      data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(keep));
    }
  }
  return found;
}

std::vector<int> DecodedIndexes(const std::vector<Bytes>& Frames) {
  std::vector<int> out;
  for (const Bytes& f : Frames) {
    TZNImageWrapper w;
    vcl::TMemoryStream s;
    s.WriteBuffer(f.data(), static_cast<int64_t>(f.size()));
    s.SetPosition(0);
    out.push_back(w.LoadFromStream(&s, static_cast<int32_t>(f.size())) ? IndexOf(w.GetBitmap()) : -1);
  }
  return out;
}

class StreamCut : public ::testing::TestWithParam<TStreamCase> {};

}  // namespace

// A live stream that arrives one byte at a time: every frame is found once, as the very bytes
// that were sent, when its last byte arrives.
TEST_P(StreamCut, LiveModeByteByByteGivesEveryPictureSent) {
  const TStream s = MakeStream(GetParam(), 3);
  std::vector<size_t> cuts;
  for (size_t i = 1; i < s.Data.size(); ++i) cuts.push_back(i);
  const std::vector<Bytes> found = LivePasses(s.Data, cuts);
  EXPECT_EQ(found, s.Frames);
  EXPECT_EQ(DecodedIndexes(found), (std::vector<int>{0, 1, 2}));
}

// Split in two at every offset: live mode finds only pictures that were sent, in order, and
// always the newest.
TEST_P(StreamCut, LiveModeSplitAnywhereFindsOnlyWholePictures) {
  const TStream s = MakeStream(GetParam(), 3);
  for (size_t k = 1; k < s.Data.size(); ++k) {
    const std::vector<Bytes> found = LivePasses(s.Data, {k});
    ASSERT_FALSE(found.empty()) << "split at " << k;
    EXPECT_EQ(found.back(), s.Frames.back()) << "split at " << k;
    for (const Bytes& f : found)
      EXPECT_NE(std::find(s.Frames.begin(), s.Frames.end(), f), s.Frames.end()) << "split at " << k;
  }
}

// File mode gives every picture in order, however the bytes are cut.
TEST_P(StreamCut, FileModeSplitAnywhereGivesEveryPictureInOrder) {
  const TStream s = MakeStream(GetParam(), 3);
  for (size_t k = 1; k < s.Data.size(); ++k) {
    EXPECT_EQ(FilePasses(s.Data, {k}), s.Frames) << "split at " << k;
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + rng() % 200;
      if (at >= s.Data.size()) break;
      cuts.push_back(at);
    }
    EXPECT_EQ(FilePasses(s.Data, cuts), s.Frames) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamCut, ::testing::ValuesIn(kCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(StreamCutBuffer, WholeBufferAThenBThenHalfOfC) {
  const Bytes a = JpegOf(1), b = JpegOf(2), c = JpegOf(3);
  Bytes data = a;
  data.insert(data.end(), b.begin(), b.end());
  data.insert(data.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(c.size() / 2));
  // Live: only B, and the half of C stays.
  size_t soi = 0, end = 0;
  ASSERT_TRUE(ZNUThreads::FindNewestFrame(data.data(), data.size(), soi, end, nullptr));
  EXPECT_EQ(soi, a.size());
  EXPECT_EQ(end, a.size() + b.size());
  EXPECT_EQ(ZNUThreads::RemainderStart(data.data(), data.size(), end), end);
  // File: A, then B; the half of C stays unless the bytes are final.
  std::vector<ZNUThreads::TZNFrameSpan> frames;
  EXPECT_EQ(ZNUThreads::FindFramesInOrder(data.data(), data.size(), false, frames, nullptr), a.size() + b.size());
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Start, 0u);
  EXPECT_EQ(frames[0].End, a.size());
  EXPECT_EQ(frames[1].End, a.size() + b.size());
}

TEST(StreamCutBuffer, NoCompleteFrameLeavesNothingFound) {
  struct TRow {
    const char* Name;
    Bytes Data;
  };
  const Bytes a = JpegOf(1);
  const TRow rows[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"end marker at offset 0 only", {0xFF, 0xD9, 1, 2}},
      {"end marker without start", {1, 2, 3, 0xFF, 0xD9}},
      {"start without end", Bytes(a.begin(), a.end() - 2)},
  };
  for (const TRow& r : rows) {
    size_t soi = 0, end = 0;
    EXPECT_FALSE(ZNUThreads::FindNewestFrame(r.Data.data(), r.Data.size(), soi, end, nullptr)) << r.Name;
    std::vector<ZNUThreads::TZNFrameSpan> frames;
    EXPECT_EQ(ZNUThreads::FindFramesInOrder(r.Data.data(), r.Data.size(), false, frames, nullptr), 0u) << r.Name;
  }
}

TEST(StreamCutBuffer, RemainderKeepsALoneFinalFFAndDropsOneDuplicateEnd) {
  const Bytes a = JpegOf(1);
  Bytes data = a;
  data.push_back(0xFF);
  EXPECT_EQ(ZNUThreads::RemainderStart(data.data(), data.size(), a.size()), a.size());  // FF kept
  data = a;
  for (uint8_t b : {0xFF, 0xD9, 0xFF, 0xD9, 0x42}) data.push_back(b);
  EXPECT_EQ(ZNUThreads::RemainderStart(data.data(), data.size(), a.size()), a.size() + 2);  // one pair only
}

TEST(StreamCutWalk, TellsCompleteCutEmbeddedAndMalformedFrames) {
  const Bytes a = JpegOf(5);
  size_t eoi = 0, reach = 0;
  EXPECT_EQ(ZNUThreads::WalkJpegFrame(a.data(), a.size(), 0, eoi, reach), ZNUThreads::znfwComplete);
  EXPECT_EQ(eoi, a.size() - 2);
  EXPECT_EQ(ZNUThreads::WalkJpegFrame(a.data(), a.size() - 1, 0, eoi, reach), ZNUThreads::znfwNeedMore);
  // The thumbnail's own end marker is stepped over.
  const Bytes thumb = JpegOf(6, 16, 16);
  const Bytes withThumb = WithExifThumbnail(a, thumb);
  EXPECT_EQ(ZNUThreads::WalkJpegFrame(withThumb.data(), withThumb.size(), 0, eoi, reach), ZNUThreads::znfwComplete);
  EXPECT_EQ(eoi, withThumb.size() - 2);
  // While the EXIF block is still arriving, the walk has stepped over where the thumbnail lies.
  EXPECT_EQ(ZNUThreads::WalkJpegFrame(withThumb.data(), 40, 0, eoi, reach), ZNUThreads::znfwNeedMore);
  EXPECT_GT(reach, 40u);
  // Not a marker after the start: malformed.
  const Bytes bad = {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xD9};
  EXPECT_EQ(ZNUThreads::WalkJpegFrame(bad.data(), bad.size(), 0, eoi, reach), ZNUThreads::znfwMalformed);
}

// Live mode with the thumbnail still in the buffer and the picture not yet complete: nothing to
// decode (the thumbnail is not the camera's picture).
TEST(StreamCutBuffer, LiveModeNeverTakesAThumbnailForAPicture) {
  const Bytes withThumb = WithExifThumbnail(JpegOf(5), JpegOf(6, 16, 16));
  const size_t thumbEnd = 6 + 2 + 6 + JpegOf(6, 16, 16).size();  // start, APP1 head, "Exif\0\0", thumbnail
  for (size_t n = thumbEnd; n < withThumb.size(); n += 7) {
    size_t soi = 0, end = 0;
    EXPECT_FALSE(ZNUThreads::FindNewestFrame(withThumb.data(), n, soi, end, nullptr)) << n;
  }
}

TEST(StreamCutCap, KeepsFromTheLastPictureStart) {
  const size_t cap = 1000;
  Bytes data(3000, 0x11);
  EXPECT_EQ(ZNUThreads::CapStart(data.data(), 900, cap), 0u);  // within the cap
  // A start marker near the end: kept from there.
  data[2500] = 0xFF;
  data[2501] = 0xD8;
  EXPECT_EQ(ZNUThreads::CapStart(data.data(), data.size(), cap), 2500u);
  // Only a start marker too far back: nothing but a final FF is worth keeping.
  data[2500] = 0x11;
  data[100] = 0xFF;
  data[101] = 0xD8;
  EXPECT_EQ(ZNUThreads::CapStart(data.data(), data.size(), cap), data.size());
  data.back() = 0xFF;
  EXPECT_EQ(ZNUThreads::CapStart(data.data(), data.size(), cap), data.size() - 1);
}

TEST(StreamPacing, WaitsTheRestOfTheIntervalWhenMoreThan10msRemain) {
  struct TRow {
    int64_t Interval, Elapsed, Wait;
  };
  const TRow rows[] = {
      {40, 35, 0}, {40, 20, 20}, {40, 30, 0}, {40, 29, 11}, {40, 40, 0}, {40, 90, 0}, {40, 0, 40}, {0, 0, 0},
  };
  for (const TRow& r : rows)
    EXPECT_EQ(ZNUThreads::PaceRemaining(r.Interval, 1000 + r.Elapsed, 1000), r.Wait) << r.Interval << " " << r.Elapsed;
}

// Frames that each open a segment running past the end, with a picture embedded in it: each one
// sends the search back before its start, as deep as the buffer holds them (a full buffer of
// them, which a recursion would not survive). The complete frame before them is found.
TEST(StreamCutHostile, NestedUnfinishedFramesAtTheCapDoNotExhaustTheStack) {
  Bytes data = {0xFF, 0xD8, 0xFF, 0xD9};
  const uint8_t block[] = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xD8, 0xFF, 0xD9};
  while (data.size() + sizeof block <= ZNUThreads::kMaxUndecodedBytes) data.insert(data.end(), block, block + sizeof block);
  size_t soi = 99, end = 99;
  ASSERT_TRUE(ZNUThreads::FindNewestFrame(data.data(), data.size(), soi, end, nullptr));
  EXPECT_EQ(soi, 0u);
  EXPECT_EQ(end, 4u);
  // Without the complete frame there is none.
  EXPECT_FALSE(ZNUThreads::FindNewestFrame(data.data() + 4, data.size() - 4, soi, end, nullptr));
}

// Start markers each followed by a chain of segments that runs to the end of the buffer and is
// malformed there: every walk would step over the rest of the buffer. The search stays linear
// (a full buffer of them is cut at once) and takes each frame as the markers stand.
TEST(StreamCutHostile, WalksThatFailAtTheEndKeepTheFileSearchLinear) {
  const uint8_t unit[] = {0xFF, 0xE0, 0x00, 0x06, 0xFF, 0xD9, 0xFF, 0xD8};
  Bytes data;
  const size_t units = ZNUThreads::kMaxUndecodedBytes / sizeof unit;
  data.reserve(units * sizeof unit + 2);
  for (size_t k = 0; k < units; ++k) data.insert(data.end(), unit, unit + sizeof unit);
  data.push_back(0);
  data.push_back(0);
  std::vector<ZNUThreads::TZNFrameSpan> frames;
  const size_t consumed = ZNUThreads::FindFramesInOrder(data.data(), data.size(), false, frames, nullptr);
  ASSERT_EQ(frames.size(), units - 1);
  for (size_t k = 0; k < frames.size(); k += 4099) {
    EXPECT_EQ(frames[k].Start, 8 * k + 6) << k;
    EXPECT_EQ(frames[k].End, 8 * k + 14) << k;
  }
  EXPECT_EQ(consumed, 8 * units - 2);
}
