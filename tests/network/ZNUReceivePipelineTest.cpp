// The receive pipeline on its own: sound blocks scanned and played in order, audio levels,
// commands posted one by one, file pieces with running offsets, user data on the decode thread.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiver.h"
#include "support/Pump.h"

namespace {

const vcl::TGUID kA{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};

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

void Hand(TZNReceivePipeline& P, uint16_t Type, const std::vector<uint8_t>& Bytes, const TZNInfo& Info = {}) {
  TZNHeaderPack h;
  h.GUIDFrom = kA;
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
