// Received video decoding: full-frame batches paced by the display delay, the change-block chain,
// the background colour, and hostile blocks (huge pictures, short lengths, overrunning regions).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUImg.h"
#include "core/ZNUStreamFuncs.h"
#include "network/ZNUReceivedVideo.h"

namespace {

// A copy of one delivered frame. Pixels holds the rows from top to bottom without their alpha
// byte, so pixel (x, y) is at y * Width + x and tests compare colour alone.
struct TFrame {
  int64_t StartTime;
  int64_t DiffTime;
  int32_t Width, Height;
  std::vector<uint32_t> Pixels;
};

// Records what the decoder hands out. Both ways in end in Add, which copies the pixels, so Frames
// does not depend on how long the decoder keeps its bitmaps.
class TSink : public IZNDecodedFrameSink {
 public:
  void DrawImages(int32_t Count, const TZNDecodeData* Slots) override {
    ++Batches;
    // The slots come with the newest frame first; walking them backwards puts the oldest first in
    // Frames.
    for (int32_t i = Count - 1; i >= 0; --i) Add(Slots[i].StartTime, Slots[i].DiffTime, *Slots[i].Image);
  }
  void Draw(const TZNHeaderPack&, TZNXBitmap* Image, int32_t, int64_t StartTime, int64_t DiffTime,
            uint16_t) override {
    Add(StartTime, DiffTime, *Image);
  }
  uint32_t GetVideoLatency() const override { return Latency; }
  bool HasConsumers() const override { return Consumers; }

  uint32_t Latency = 1000;
  bool Consumers = true;
  int Batches = 0;
  std::vector<TFrame> Frames;

 private:
  void Add(int64_t S, int64_t D, TZNXBitmap& B) {
    TFrame f{S, D, B.GetWidth(), B.GetHeight(), {}};
    for (int32_t y = 0; y < B.GetHeight(); ++y)
      for (int32_t x = 0; x < B.GetWidth(); ++x) f.Pixels.push_back(B.ScanLine(y)[x] & 0xFFFFFF);  // B, G, R
    Frames.push_back(std::move(f));
  }
};

void Put(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  // Writes the lowest byte first, so 0x1234 in two bytes becomes 34 12.
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutText(std::vector<uint8_t>& v, const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(s[i]));
}

void Paint(TZNXBitmap& b, int32_t W, int32_t H, uint32_t Px) {
  b.SetSize(W, H);
  for (int32_t y = 0; y < H; ++y) std::fill_n(b.ScanLine(y), W, Px);
}

// A BMP file image of W x H pixels of one colour.
std::vector<uint8_t> Bmp(int32_t W, int32_t H, uint32_t Px) {
  TZNXBitmap b;
  Paint(b, W, H, Px);
  vcl::TMemoryStream s;
  b.SaveToStream(&s);
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  // The bytes are copied into the result while the stream that owns them is still alive.
  return {p, p + s.GetSize()};
}

std::vector<uint8_t> Jpeg(int32_t W, int32_t H) {
  TZNImageWrapper w;
  Paint(*w.GetBitmap(), W, H, 0xFF306090);
  vcl::TMemoryStream s;
  // EXPECT is used because ASSERT would not compile in a function that returns a value.
  EXPECT_TRUE(w.SaveToStream(&s, nullptr, 90));
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return {p, p + s.GetSize()};
}

// A full-frame block: begin marker, n, StartTime, DiffTime, n image bytes, n, end marker.
std::vector<uint8_t> FullBlock(const std::vector<uint8_t>& Image, int64_t Start, int64_t Diff,
                               const char* Begin = SOI_JPEG, const char* End = EOI_JPEG) {
  // The fields around the image take 30 bytes: 23 before it and 7 after. The length stands on both
  // sides, so a reader can check one against the other.
  std::vector<uint8_t> v;
  PutText(v, Begin, 3);
  Put(v, Image.size(), 4);
  Put(v, static_cast<uint64_t>(Start), 8);
  Put(v, static_cast<uint64_t>(Diff), 8);
  v.insert(v.end(), Image.begin(), Image.end());
  Put(v, Image.size(), 4);
  PutText(v, End, 3);
  return v;
}

struct TRegion {
  uint16_t X, Y, W, H;
  // 0 marks a region that carries plain pixels; the tests use 1 to 5 for difference regions, which
  // must follow each other in turn.
  uint16_t Change;
  std::vector<uint8_t> Image;  // format code 3 (BMP)
};

// A change block; Len 0 writes the true length.
std::vector<uint8_t> ChangeBlock(uint16_t W, uint16_t H, uint8_t K, const std::vector<TRegion>& Regions,
                                 int64_t Start = 0, uint32_t Len = 0) {
  // The fixed part before the regions is 33 bytes and the end marker adds 4, so a block without
  // regions has 37. Each region has a 15-byte header with its image length at offset 11. Tests
  // below patch bytes by these offsets.
  std::vector<uint8_t> v;
  PutText(v, ZNU_BEGINIMG, 4);
  Put(v, 0, 4);
  // Holds the place of the length at offset 8, which is known only once the regions and the end
  // marker are written.
  Put(v, 0, 4);
  Put(v, W, 2);
  Put(v, H, 2);
  Put(v, static_cast<uint64_t>(Start), 8);
  Put(v, 40, 8);
  v.push_back(K);
  for (const auto& r : Regions) {
    Put(v, r.X, 2), Put(v, r.Y, 2), Put(v, r.W, 2), Put(v, r.H, 2);
    v.push_back(3);
    Put(v, r.Change, 2);
    Put(v, r.Image.size(), 4);
    v.insert(v.end(), r.Image.begin(), r.Image.end());
  }
  PutText(v, ZNU_ENDIMG, 4);
  // The true length counts the whole block, both markers included. Any other Len makes the block
  // lie about its size.
  const uint32_t len = Len != 0 ? Len : static_cast<uint32_t>(v.size());
  for (int i = 0; i < 4; ++i) v[8 + i] = static_cast<uint8_t>(len >> (8 * i));
  return v;
}

// The order of the members matters: the decoder is built on Sink, Item on Header, and Video refers
// to data inside Item, so each must come after what it uses.
struct TFixture {
  TSink Sink;
  TZNReceivedVideoDecoder Decoder{Sink};
  TZNHeaderPack Header{};
  TZNDataItem Item{1, Header};
  TZNVideoDataItem& Video;
  int Fps = 0;

  explicit TFixture(TZNEncodingType Encoding)
      : Video(*static_cast<TZNVideoDataItem*>(Item.GetDataByMediaIndex(0, true))) {
    Video.VideoInfo.Encoding = Encoding;
    Decoder.OnFPS = [this] { ++Fps; };
  }
  void Feed(const std::vector<uint8_t>& Bytes) {
    // Goes to the end first, because the decoder may have left unfinished bytes in the stream and
    // the new ones must follow them.
    Video.Data.SetPosition(Video.Data.GetSize());
    if (!Bytes.empty()) Video.Data.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Decoder.DecodeVideo(Item, Video);
  }
  int64_t Pending() { return Video.Data.GetSize(); }
};

std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>>& Parts) {
  std::vector<uint8_t> v;
  for (const auto& p : Parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

}  // namespace

// Counting back from the newest block, frames are kept until their DiffTime sum exceeds the
// latency. At 40 each, 25 frames make exactly 1000 and the 26th passes it, so 26 are shown;
// latency 0 leaves one. A DiffTime of 0 also ends the count, with that frame included: blocks 29
// down to 26 give 4. At most 100 are kept, as the case of 150 blocks shows.
TEST(ReceivedVideoTest, FullFramesAreDecodedNewestFirstAndPacedByTheDelay) {
  const auto jpg = Jpeg(16, 8);
  struct TCase {
    int Blocks;
    uint32_t Latency;
    int ZeroAt;  // block index (oldest 0) whose DiffTime is 0; -1 none
    int Shown;
  } cases[] = {{30, 1000, -1, 26}, {30, 0, -1, 1}, {30, 1000, 26, 4}, {150, 1000000, -1, 100}, {3, 1000, -1, 3}};
  for (const auto& c : cases) {
    TFixture f(znetJPEG);
    f.Sink.Latency = c.Latency;
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < c.Blocks; ++i) blocks.push_back(FullBlock(jpg, 1000 + i, i == c.ZeroAt ? 0 : 40));
    f.Feed(Cat(blocks));
    SCOPED_TRACE(testing::Message() << c.Blocks << " blocks, latency " << c.Latency);
    // The event fires for every block that arrived, including those dropped without being shown.
    EXPECT_EQ(f.Fps, c.Blocks);
    ASSERT_EQ(static_cast<int>(f.Sink.Frames.size()), c.Shown);
    for (int i = 0; i < c.Shown; ++i) {  // oldest of the kept first, the newest last
      // With 30 blocks and 26 shown, the first kept frame starts at 1004 and the last at 1029.
      EXPECT_EQ(f.Sink.Frames[static_cast<size_t>(i)].StartTime, 1000 + c.Blocks - c.Shown + i);
      EXPECT_EQ(f.Sink.Frames[static_cast<size_t>(i)].Width, 16);
    }
    EXPECT_EQ(f.Pending(), 0);
  }
}

TEST(ReceivedVideoTest, FullFrameBuffersKeepWhatIsIncompleteAndDropWhatNeverFits) {
  const auto jpg = Jpeg(16, 8);
  const auto a = FullBlock(jpg, 1, 40), b = FullBlock(jpg, 2, 40);
  TFixture f(znetJPEG);
  std::vector<uint8_t> first = a;
  // The cut falls inside the 23 bytes before the image, so the second block must wait even though
  // its image has not begun.
  first.insert(first.end(), b.begin(), b.begin() + 20);
  f.Feed(first);
  EXPECT_EQ(f.Sink.Frames.size(), 1u);
  EXPECT_EQ(f.Pending(), 20);
  f.Feed({b.begin() + 20, b.end()});
  ASSERT_EQ(f.Sink.Frames.size(), 2u);
  EXPECT_EQ(f.Sink.Frames[1].StartTime, 2);
  EXPECT_EQ(f.Pending(), 0);

  // A lying length, an end marker with nothing before it, and garbage image bytes: consumed.
  auto bad = FullBlock(jpg, 3, 40);
  // Changes the low byte of the leading length, which then disagrees with the one after the image.
  bad[3] ^= 1;
  // The block around these bytes is well formed, so it is the image decoding that has to fail.
  std::vector<uint8_t> junk(64, 0x5A);
  f.Feed(Cat({bad, {'J', 'G', 'E'}, FullBlock(junk, 4, 40)}));
  EXPECT_EQ(f.Sink.Frames.size(), 2u);
  EXPECT_EQ(f.Pending(), 0);

  // Nobody to see it: consumed without decoding.
  TFixture idle(znetJPEG);
  idle.Sink.Consumers = false;
  idle.Feed(Cat({a, b}));
  EXPECT_EQ(idle.Fps, 0);
  EXPECT_TRUE(idle.Sink.Frames.empty());
  EXPECT_EQ(idle.Pending(), 0);
}

TEST(ReceivedVideoTest, BmpFullFramesAreExact) {
  TFixture f(znetBMP);
  f.Feed(FullBlock(Bmp(5, 3, 0xFF102030), 7, 40, SOI_BMP, EOI_BMP));
  ASSERT_EQ(f.Sink.Frames.size(), 1u);
  // BMP loses nothing, so all 5 x 3 = 15 pixels can be compared exactly, which the JPEG tests do
  // not try.
  EXPECT_EQ(f.Sink.Frames[0].Pixels, std::vector<uint32_t>(15, 0x102030));
}

TEST(ReceivedVideoTest, ChangeChainAppliesInTurnAndStopsAtABreak) {
  constexpr uint16_t W = 8, H = 4;
  const auto base = Bmp(W, H, 0xFF404040);
  // D = 0x90 adds 2 * 0x90 - 255 = 33 to every colour byte.
  const auto diff = Bmp(4, 2, 0xFF909090);
  TFixture f(znetBMPChange);
  auto pixel = [&](size_t Frame, int X, int Y) { return f.Sink.Frames[Frame].Pixels[static_cast<size_t>(Y * W + X)]; };

  // A frame is still delivered here, but IsFirstChangedImg stays false, as no full picture has
  // arrived to apply differences to.
  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 1, diff}}));  // before any full frame: not decoded
  ASSERT_EQ(f.Sink.Frames.size(), 1u);
  EXPECT_EQ(f.Video.IsFirstChangedImg, false);

  f.Feed(ChangeBlock(W, H, 1, {{0, 0, W, H, 0, base}}));  // full
  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 1, diff}}));
  // Regions of one block may share a mode, and both are applied. The second covers x 4 to 7 and y
  // 2 to 3, so pixel (7, 3) goes from 0x40 to 0x61 while (7, 0) keeps 0x40.
  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 2, diff}, {4, 2, 4, 2, 2, diff}}));  // same mode twice
  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 3, diff}}));
  ASSERT_EQ(f.Sink.Frames.size(), 5u);
  EXPECT_EQ(pixel(1, 0, 0), 0x404040u);
  EXPECT_EQ(pixel(2, 0, 0), 0x616161u);
  EXPECT_EQ(pixel(3, 0, 0), 0x828282u);
  EXPECT_EQ(pixel(3, 7, 3), 0x616161u);
  EXPECT_EQ(pixel(4, 0, 0), 0xA3A3A3u);
  EXPECT_EQ(pixel(4, 7, 0), 0x404040u);

  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 5, diff}}));  // mode 5 after 3: corrupted, not shown
  EXPECT_EQ(f.Sink.Frames.size(), 5u);
  // Mode 4 would have followed 3, but after the break the chain stays broken until a full region
  // arrives.
  f.Feed(ChangeBlock(W, H, 1, {{0, 0, 4, 2, 4, diff}}));  // not decoded: the picture as it stood
  ASSERT_EQ(f.Sink.Frames.size(), 6u);
  EXPECT_EQ(pixel(5, 0, 0), 0xA3A3A3u);
  f.Feed(ChangeBlock(W, H, 2, {{0, 0, W, H, 0, base}}));  // the next full frame heals
  f.Feed(ChangeBlock(W, H, 2, {{0, 0, 4, 2, 1, diff}}));
  ASSERT_EQ(f.Sink.Frames.size(), 8u);
  EXPECT_EQ(pixel(7, 0, 0), 0x616161u);

  // A difference region partly outside the picture changes nothing, yet its mode counts.
  f.Feed(ChangeBlock(W, H, 2, {{6, 0, 4, 2, 2, diff}}));
  ASSERT_EQ(f.Sink.Frames.size(), 9u);
  EXPECT_EQ(f.Sink.Frames[8].Pixels, f.Sink.Frames[7].Pixels);
  EXPECT_EQ(f.Video.ChangedImg, 2);
  EXPECT_EQ(f.Pending(), 0);
}

TEST(ReceivedVideoTest, ColourFillShowsOnlyTheRegions) {
  TFixture f(znetBMPChange);
  f.Decoder.Color = vcl::clRed;  // 0x0000FF: red, pixels B, G, R, A
  f.Feed(ChangeBlock(4, 2, 1, {{0, 0, 4, 2, 0, Bmp(4, 2, 0xFF000000)}}));
  // This block paints only pixel 0. Pixel 1 was black in the frame before and must come out red,
  // so the fill replaces the old picture instead of leaving it under the regions.
  f.Feed(ChangeBlock(4, 2, 1, {{0, 0, 1, 1, 0, Bmp(1, 1, 0xFF00FF00)}}));
  ASSERT_EQ(f.Sink.Frames.size(), 2u);
  EXPECT_EQ(f.Sink.Frames[1].Pixels[0], 0x00FF00u);
  EXPECT_EQ(f.Sink.Frames[1].Pixels[1], 0xFF0000u);
}

TEST(ReceivedVideoTest, HostileChangeBlocksAreSafe) {
  const auto small = Bmp(2, 2, 0xFF808080);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    size_t Shown;
  };
  std::vector<TCase> cases;
  cases.push_back({"65535 x 65535 picture", ChangeBlock(65535, 65535, 1, {{0, 0, 65535, 65535, 0, small}}), 0});
  for (uint32_t len : {1u, 3u, 4u, 12u, 36u}) {
    auto v = ChangeBlock(4, 4, 1, {});
    for (int i = 0; i < 4; ++i) v[8 + i] = static_cast<uint8_t>(len >> (8 * i));
    // Puts an end marker where the false length says the block ends, at offset 32 for a length of
    // 36. Lengths below 4 have no room for one, so nothing is copied.
    std::memcpy(v.data() + len - (len >= 4 ? 4 : 0), ZNU_ENDIMG, len >= 4 ? 4 : 0);
    cases.push_back({"short Len", v, 0});
  }
  {
    auto v = ChangeBlock(4, 4, 1, {{0, 0, 4, 4, 0, small}});
    // 33 is where the region starts and 11 where its length field lies within it. The four bytes
    // make 0x7FFFFFFF, the largest positive 32-bit value.
    v[33 + 11] = 0xFF, v[33 + 12] = 0xFF, v[33 + 13] = 0xFF, v[33 + 14] = 0x7F;  // region length overruns
    cases.push_back({"overrunning region", v, 0});
    auto n = ChangeBlock(4, 4, 1, {{0, 0, 4, 4, 0, small}});
    // Sets the sign bit of the length when it is read as a signed 32-bit number.
    n[33 + 14] = 0x80;  // negative region length
    cases.push_back({"negative region", n, 0});
  }
  // The region is skipped but the block itself is sound, so one frame is still shown.
  cases.push_back({"big region far outside", ChangeBlock(4, 4, 1, {{60000, 60000, 4, 4, 0, small}}), 1});
  cases.push_back({"junk then a block", Cat({{1, 2, 3, 'D', 'M'}, ChangeBlock(2, 2, 1, {{0, 0, 2, 2, 0, small}})}), 1});
  // One byte too few to hold the length field, which takes up offsets 8 to 11.
  cases.push_back({"eleven bytes", std::vector<uint8_t>(11, 'D'), 0});
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (bool ignore : {false, true}) {
      TFixture f(znetBMPChange);
      f.Decoder.IgnoreCorruptedFrames = ignore;
      f.Decoder.Color = vcl::clBlack;
      f.Feed(c.Bytes);
      // The frame count is fixed only for the setting that does not ignore corrupted frames; the
      // bounds below must hold for both.
      if (!ignore) {
        EXPECT_EQ(f.Sink.Frames.size(), c.Shown);
      }
      // The picture size comes from the block, so a claim of 65535 must not reach the bitmap kept
      // between blocks.
      EXPECT_LE(f.Video.GetLastImg()->GetWidth(), 8192);
      EXPECT_LT(f.Pending(), static_cast<int64_t>(c.Bytes.size()) + 1);
    }
  }
  // A block that claims more than 8 MiB and has not arrived gives its marker up; a smaller one waits.
  TFixture f(znetBMPChange);
  // 0x900000 is 9437184, above the 8388608 bytes of 8 MiB. Dropping the 4 marker bytes lets the
  // search go on in the remaining 33 without waiting for data that may never come.
  f.Feed(ChangeBlock(4, 4, 1, {}, 0, 0x900000));
  EXPECT_EQ(f.Pending(), 37 - 4);
  TFixture w(znetBMPChange);
  // 0x1000 claims 4096 bytes, which is plausible, so all 37 stay until the rest arrives.
  w.Feed(ChangeBlock(4, 4, 1, {}, 0, 0x1000));
  EXPECT_EQ(w.Pending(), 37);
}
