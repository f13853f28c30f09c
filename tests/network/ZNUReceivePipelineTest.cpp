// The receive pipeline on its own: sound blocks scanned and played in order, audio levels,
// commands posted one by one, file pieces with running offsets, user data on the decode thread;
// frames paced by the first waiting frame, smoothed, searched for motion; playback streams
// forgotten at the end; a Clear drops what waits.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ReceiverTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStreamFuncs.h"
#include "devices/ZNUAudioOutput.h"
#include "devices/ZNUSound.h"
#include "network/ZNUCmd.h"
#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiver.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

const vcl::TGUID kA{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const vcl::TGUID kB{0x0000000B, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};

// A flat frame of grey Level, with a white square at (X, Y) when X >= 0.
void Flat(TZNXBitmap& B, uint32_t Level, int32_t X = -1, int32_t Y = -1) {
  B.SetSize(64, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) {
      const bool square = X >= 0 && x >= X && x < X + 12 && y >= Y && y < Y + 12;
      B.ScanLine(y)[x] = square ? 0xFFFFFFFFu : 0xFF000000u | Level << 16 | Level << 8 | Level;
    }
}

void DrawFrame(TZNReceivePipeline& P, const vcl::TGUID& From, TZNXBitmap& B, int64_t StartTime) {
  TZNHeaderPack h;
  h.GUIDFrom = From;
  P.Draw(h, &B, 0, StartTime, 0, 0);
}

// The frames the image event saw: source ('A', 'B') and the grey level at the centre.
struct TShown {
  std::mutex M;
  std::vector<std::pair<char, uint32_t>> Frames;
  void Attach(TZNReceivePipeline& P) {
    P.SetOnGetImage([this](vcl::TObject*, TZNXBitmap* B, int32_t, const vcl::TGUID& From, const vcl::TGUID&, uint16_t) {
      std::lock_guard<std::mutex> l(M);
      Frames.emplace_back(From == kA ? 'A' : 'B', B->ScanLine(2)[2] & 0xFF);
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(M);
    return Frames.size();
  }
};


void Put(std::vector<uint8_t>& v, uint64_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// "AUB", n, StartTime, Duration, n bytes of Fill, n, "AUE".
std::vector<uint8_t> AudioBlock(uint32_t n, int64_t Start, uint8_t Fill) {
  std::vector<uint8_t> v{'A', 'U', 'B'};
  Put(v, n, 4);
  Put(v, static_cast<uint64_t>(Start), 8);
  Put(v, 20, 4);
  v.insert(v.end(), n, Fill);
  Put(v, n, 4);
  v.insert(v.end(), {'A', 'U', 'E'});
  return v;
}

void Hand(TZNReceivePipeline& P, uint16_t Type, const std::vector<uint8_t>& Bytes, const TZNInfo& Info = {},
          const vcl::TGUID& From = kA) {
  TZNHeaderPack h;
  h.GUIDFrom = From;
  vcl::TMemoryStream s;
  s.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  P.LockPipeline();
  P.CopyFrom(Type, h, s, 0, Info);
  P.UnlockPipeline();
}

}  // namespace

TEST(ReceivePipelineTest, AudioLevels) {
  struct TCase {
    std::vector<uint8_t> Bytes;
    TZNBitsPerSample Bits;
    uint16_t Level;
  } cases[] = {{{0, 0, 0, 0}, znbps16, 127},      {{0x00, 0x80}, znbps16, 255}, {{0xFF, 0x7F}, znbps16, 254},
               {{128, 128}, znbps8, 127},         {{0}, znbps8, 255},           {{200}, znbps8, 199}};
  for (const auto& c : cases)
    EXPECT_EQ(TZNReceivePipeline::AudioLevel(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()), c.Bits), c.Level);
}

TEST(ReceivePipelineTest, SoundCommandsFilesAndUserData) {
  TZNCamReceiver r(nullptr);
  std::mutex m;
  std::vector<int64_t> played;
  std::vector<std::string> cmds;
  std::vector<int64_t> offsets;
  std::vector<std::string> pieces;
  std::vector<std::string> user;
  r.OnDecodeAudio = [&](vcl::TObject*, vcl::TMemoryStream* S, int32_t& Size, uint16_t, int64_t& Start, uint32_t&,
                        int32_t&, TZNBitsPerSample&, int32_t&, bool& DoDefault) {
    std::lock_guard<std::mutex> l(m);
    played.push_back(Start);
    EXPECT_EQ(static_cast<const uint8_t*>(S->Memory())[Size - 1], Start);
    DoDefault = false;
  };
  r.OnReceiveCmdData = [&](vcl::TObject*, TZNSessionKey, TZNCmd* C, int32_t, const vcl::TGUID&, const vcl::TGUID&,
                           const vcl::TGUID&, uint16_t) { cmds.push_back(C->Cmd); };
  r.OnReceiveFileData = [&](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t Offs, int64_t Total,
                            vcl::TStream* Data, TZNSocket, const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&,
                            uint16_t) {
    std::lock_guard<std::mutex> l(m);
    offsets.push_back(Offs);
    std::string text(static_cast<size_t>(Data->GetSize()), '\0');
    Data->Read(text.data(), static_cast<int32_t>(text.size()));
    pieces.push_back(Name + ":" + text + "/" + std::to_string(Total));
  };
  r.SynchonizedReceiveUserData = false;
  r.OnReceiveUserData = [&](vcl::TObject*, TZNSessionKey, vcl::TStream* Data, TZNSocket, const vcl::TGUID& From,
                            const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    std::lock_guard<std::mutex> l(m);
    std::string text(static_cast<size_t>(Data->GetSize()), '\0');
    Data->Read(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(From, kA);
    user.push_back(text);
  };
  TZNReceivePipeline p(r);

  // Two blocks played in order, junk between skipped, a third cut at the end never played.
  std::vector<uint8_t> audio = AudioBlock(8, 1, 1);
  audio.insert(audio.end(), {'A', 'U', 'B', 0xFF, 0xFF, 0xFF, 0xFF, 'x'});
  const auto second = AudioBlock(6, 2, 2);
  audio.insert(audio.end(), second.begin(), second.end());
  const auto third = AudioBlock(6, 3, 3);
  audio.insert(audio.end(), third.begin(), third.end() - 2);
  TZNInfo ai;
  ai.AudioInfo.SamplesPerSec = 8000;
  ai.AudioInfo.Channels = 1;
  ai.AudioInfo.BitsPerSample = znbps8;
  Hand(p, 2, audio, ai);

  // Three pieces of one file (headers carry their own offsets), then a second file.
  std::vector<uint8_t> files;
  const vcl::TGUID f1{1, 0, 0, {}}, f2{2, 0, 0, {}};
  const struct {
    vcl::TGUID Id;
    int64_t Offs;
    const char* Text;
  } parts[] = {{f1, 0, "abc"}, {f1, 3, "de"}, {f1, 5, "fgh"}, {f2, 4, "zz"}};
  for (const auto& part : parts) {
    vcl::TMemoryStream s;
    s.WriteBuffer(part.Text, static_cast<int64_t>(std::strlen(part.Text)));
    TZNFileInfo fi{part.Id == f1 ? "a.bin" : "b.bin", part.Id, part.Offs, part.Id == f1 ? 8 : 6};
    WriteFileHeader(s, fi);
    const auto* b = static_cast<const uint8_t*>(s.Memory());
    files.insert(files.end(), b, b + s.GetSize());
  }
  files.insert(files.end(), {1, 2, 3});  // no piece header: dropped
  Hand(p, 16, files);
  Hand(p, 4, {'h', 'i'});

  // Three commands in one block.
  std::vector<uint8_t> cmdBlock{3};
  for (const char* name : {"ONE", "TWO", "THREE"}) {
    TZNCmd c;
    c.Cmd = name;
    vcl::TMemoryStream s;
    c.SaveToStream(s);
    const auto* b = static_cast<const uint8_t*>(s.Memory());
    cmdBlock.insert(cmdBlock.end(), b, b + s.GetSize());
  }
  Hand(p, 8, cmdBlock);

  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> l(m);
        return played.size() >= 2 && pieces.size() >= 4 && user.size() >= 1 && cmds.size() >= 3;
      },
      10000)) << played.size() << " " << pieces.size() << " " << user.size() << " " << cmds.size();
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(played, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 3, 5, 4}));
  EXPECT_EQ(pieces, (std::vector<std::string>{"a.bin:abc/8", "a.bin:de/8", "a.bin:fgh/8", "b.bin:zz/6"}));
  EXPECT_EQ(user, std::vector<std::string>{"hi"});
  EXPECT_EQ(cmds, (std::vector<std::string>{"ONE", "TWO", "THREE"}));
}

// The draw thread waits for the first waiting frame only: a frame of another source behind it
// that falls due earlier goes out with it, not before it.
TEST(ReceivePipelineTest, TheFirstWaitingFrameSetsTheNextPass) {
  TZNCamReceiver r(nullptr);
  TShown shown;
  TZNReceivePipeline p(r);
  p.VideoLatency = 200;
  shown.Attach(p);
  TZNXBitmap b;
  Flat(b, 10);
  DrawFrame(p, kA, b, 0);
  ASSERT_TRUE(PumpUntil([&] { return shown.Count() == 1; }, 10000));
  // A's next frame is due 1500 ms after its first; B's first 200 ms from now.
  Flat(b, 20);
  DrawFrame(p, kA, b, 1500);
  Flat(b, 30);
  DrawFrame(p, kB, b, 0);
  ASSERT_TRUE(PumpUntil([&] { return shown.Count() == 3; }, 20000));
  std::lock_guard<std::mutex> l(shown.M);
  EXPECT_EQ(shown.Frames, (std::vector<std::pair<char, uint32_t>>{{'A', 10}, {'A', 20}, {'B', 30}}));
}

// With SmoothImage every source and video index has a window of its own: the picture is the mean
// of its last three frames.
TEST(ReceivePipelineTest, SmoothedFramesAreTheMeanOfEachSourcesLastThree) {
  ManualClock clock;  // no pause between frames restarts a window
  TZNCamReceiver r(nullptr);
  TShown shown;
  TZNReceivePipeline p(r);
  p.VideoLatency = 0;
  p.SmoothImage = true;
  shown.Attach(p);
  TZNXBitmap b;
  const std::pair<const vcl::TGUID*, uint32_t> frames[] = {{&kA, 100}, {&kB, 200}, {&kA, 106}, {&kA, 112}, {&kB, 204}};
  for (size_t i = 0; i < std::size(frames); ++i) {
    Flat(b, frames[i].second);
    DrawFrame(p, *frames[i].first, b, static_cast<int64_t>(i));
    ASSERT_TRUE(PumpUntil([&] { return shown.Count() == i + 1; }, 10000));
  }
  std::lock_guard<std::mutex> l(shown.M);
  EXPECT_EQ(shown.Frames, (std::vector<std::pair<char, uint32_t>>{{'A', 100}, {'B', 200}, {'A', 103}, {'A', 106}, {'B', 202}}));
}

// Motion regions are searched when the global properties ask for them (for every source without
// an item of its own, or for all with UseGlobalParams), or when the source's own item does.
TEST(ReceivePipelineTest, MotionRegionsFollowTheGlobalOrTheSourcesSettings) {
  struct TCase {
    bool UseGlobal, GlobalSearch;
    int Item;  // -1 none, 0 an item without search, 1 with
    bool Searched;
  } cases[] = {{true, true, -1, true},  {true, false, -1, false}, {true, true, 0, true},
               {false, true, -1, true}, {false, false, 1, true},  {false, true, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "global " << c.UseGlobal << " search " << c.GlobalSearch << " item " << c.Item);
    TZNCamReceiver r(nullptr);
    TZNMultiMotionDetectorProperties* mdp = r.GetMotionDetectorProperties();
    mdp->SetUseGlobalParams(c.UseGlobal);
    mdp->SetSearchRegion(c.GlobalSearch);
    mdp->SetChangedAreaProcessingMode(zncapmOriginalSize);
    if (c.Item >= 0) {
      TZNDetectionRegionItem* item = mdp->GetItems()->Add();
      item->SetGUIDFrom(GUIDToStringA(kA));
      item->SetSearchRegion(c.Item == 1);
      item->SetChangedAreaProcessingMode(zncapmOriginalSize);
    }
    std::mutex m;
    std::vector<std::vector<vcl::TRect>> regions;
    r.OnGetRegions = [&](vcl::TObject* Sender, TZNXBitmap*, uint16_t, vcl::TGUID From, TZNMotionDetector* D) {
      EXPECT_EQ(Sender, &r);
      EXPECT_EQ(From, kA);
      std::vector<vcl::TRect> found;
      for (int32_t i = 0; i < 30; ++i)
        if (D->IsRectValid(i)) found.push_back(D->GetRect(i));
      std::lock_guard<std::mutex> l(m);
      regions.push_back(found);
    };
    TShown shown;
    TZNReceivePipeline p(r);
    p.VideoLatency = 0;
    shown.Attach(p);
    TZNXBitmap b;
    // The first frame has nothing to compare with, the second is unchanged, the third shows a square.
    for (int i = 0; i < 3; ++i) {
      Flat(b, 50, i == 2 ? 30 : -1, 20);
      DrawFrame(p, kA, b, 40 * i);
      ASSERT_TRUE(PumpUntil([&] { return shown.Count() == static_cast<size_t>(i + 1); }, 10000));
    }
    std::lock_guard<std::mutex> l(m);
    if (!c.Searched) {
      EXPECT_TRUE(regions.empty());
      continue;
    }
    ASSERT_EQ(regions.size(), 3u);
    // The square that appeared is the one region of the third frame (with the detector's margin).
    ASSERT_EQ(regions[2].size(), 1u);
    const vcl::TRect q = regions[2][0];
    EXPECT_TRUE(q.Left <= 30 && q.Top <= 20 && q.Right >= 42 && q.Bottom >= 32 && q.Right - q.Left < 40)
        << q.Left << "," << q.Top << "," << q.Right << "," << q.Bottom;
  }
}

// When the pipeline ends, the audio output (or, without one, the built-in playback) forgets the
// stream of every source and audio index whose sound it played.
TEST(ReceivePipelineTest, TheEndForgetsThePlaybackStreamsOfItsSources) {
  TZNInfo ai;
  ai.AudioInfo.SamplesPerSec = 8000;
  ai.AudioInfo.Channels = 1;
  ai.AudioInfo.BitsPerSample = znbps8;
  for (bool withOutput : {false, true}) {
    SCOPED_TRACE(withOutput ? "audio output" : "built-in playback");
    TZNCamReceiver r(nullptr);
    rectest::TTestAudioOutput out(nullptr);
    if (withOutput) r.SetAudioOutput(&out);
    std::atomic<int> played{0};
    r.OnDecodeAudio = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t&, uint16_t, int64_t&, uint32_t&, int32_t&,
                          TZNBitsPerSample&, int32_t&, bool&) { ++played; };
    {
      TZNReceivePipeline p(r);
      ai.MediaIndex = 0;
      Hand(p, 2, AudioBlock(80, 1, 1), ai, kA);
      ai.MediaIndex = 3;
      Hand(p, 2, AudioBlock(80, 2, 1), ai, kB);
      ASSERT_TRUE(PumpUntil([&] { return played.load() == 2; }, 10000));
      if (!withOutput) {
        EXPECT_NE(r.GetPlaySound()->Items.GetGUID(kA, 0), nullptr);
        EXPECT_NE(r.GetPlaySound()->Items.GetGUID(kB, 3), nullptr);
      }
    }
    EXPECT_EQ(r.GetPlaySound()->Items.GetGUID(kA, 0), nullptr);
    EXPECT_EQ(r.GetPlaySound()->Items.GetGUID(kB, 3), nullptr);
    if (withOutput) {
      EXPECT_EQ(out.Deleted, (std::vector<std::pair<vcl::TGUID, uint16_t>>{{kA, 0}, {kB, 3}}));
      r.SetAudioOutput(nullptr);
    }
  }
}

// Clear drops what waits in the threads; what comes after it goes through.
TEST(ReceivePipelineTest, ClearDropsWhatWaits) {
  TZNCamReceiver r(nullptr);
  std::mutex m;
  std::condition_variable cv;
  bool release = false, entered = false;
  std::vector<std::string> names;
  r.OnReceiveFileData = [&](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t, int64_t, vcl::TStream*,
                            TZNSocket, const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    std::unique_lock<std::mutex> l(m);
    names.push_back(Name);
    entered = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  TZNReceivePipeline p(r);
  auto piece = [](const char* Name, uint32_t Id) {
    vcl::TMemoryStream s;
    s.WriteBuffer("xy", 2);
    TZNFileInfo fi{Name, vcl::TGUID{Id, 0, 0, {}}, 0, 2};
    WriteFileHeader(s, fi);
    const auto* b = static_cast<const uint8_t*>(s.Memory());
    return std::vector<uint8_t>(b, b + s.GetSize());
  };
  Hand(p, 16, piece("first", 1));
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return entered; }));
  }
  for (uint32_t i = 2; i <= 4; ++i) Hand(p, 16, piece("dropped", i));
  p.Clear();
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  Hand(p, 16, piece("after", 5));
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> l(m);
        return names.size() >= 2;
      },
      10000));
  PumpFor(100);
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "after"}));
}
