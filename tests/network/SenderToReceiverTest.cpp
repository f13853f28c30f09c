// A real sender pushing to a real receiver on loopback, over TCP, UDP and TCP behind an HTTP head:
// video, sound, user data, commands and a large file reach the receiver's events complete and in
// order, on the threads they promise; a receiver with a Senders list takes nothing from others.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "NetTestSupport.h"
#include "SenderTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "network/ZNUSenderThread.h"
#include "support/Pump.h"

using namespace nettest;

namespace {

const std::string kRecv = "{0000AAAA-0001-0001-0101-010101010101}";
const std::string kFrom = "{01020304-0506-0708-090A-0B0C0D0E0F10}";
const std::string kOther = "{0BADF00D-0000-0000-0000-000000000001}";

struct TRoad {
  const char* Name;
  TZNProtocol Protocol;
  int64_t FileSize;
};

// A flat grey frame whose level tells its number.
void GreyFrame(TZNXBitmap& B, int Number) {
  B.SetSize(160, 120);
  const uint32_t g = static_cast<uint32_t>(20 + 10 * Number);
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 160; ++x) B.ScanLine(y)[x] = 0xFF000000u | g << 16 | g << 8 | g;
}

int FrameNumber(TZNXBitmap& B) {
  if (B.GetWidth() != 160 || B.GetHeight() != 120) return -1;
  const int g = static_cast<int>(B.ScanLine(60)[80] >> 8 & 0xFF);
  return (g - 20 + 5) / 10;
}

void Feed(TZNCamSender& S, const TZNXBitmap& Frame) {
  TZNImageWrapper w;
  w.GetBitmap()->Assign(const_cast<TZNXBitmap*>(&Frame));
  S.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
}

bool Contains(const uint8_t* P, int64_t N, const std::string& Text) {
  return std::search(P, P + N, Text.begin(), Text.end()) != P + N;
}

// What the receiver's events saw; written on the threads the events run on.
struct TSeen {
  std::thread::id Main = std::this_thread::get_id();
  std::mutex M;
  std::vector<int> Frames;
  std::vector<int64_t> SoundStarts;
  std::vector<uint32_t> SoundCrcs;
  std::vector<uint8_t> User;
  std::vector<std::string> Cmds;
  bool OffMainThread = false;  // an event that promises the main thread ran elsewhere
  int64_t FileBytes = 0;
  bool FileOffsetsInOrder = true;
  uLong FileCrc = crc32(0, nullptr, 0);
  std::vector<std::string> FileNotices;
  std::atomic<bool> SawOther{false}, SawNoGuid{false};

  void OnMain() {
    if (std::this_thread::get_id() != Main) OffMainThread = true;
  }
};

void Listen(TZNCamReceiver& R, TZNProtocol Protocol, TSeen& Seen) {
  R.SetBindAddress(winsock::inet_addr("127.0.0.1"));
  R.SetPort(0);
  R.SetProtocol(Protocol);
  R.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
  R.SetGUIDMy(kRecv);
  R.SetVideoLatency(0);
  // Only kFrom is taken.
  R.GetSenders()->AddSender()->SetGUIDFrom(kFrom);
  R.SetOnGetImage([&Seen](vcl::TObject*, TZNXBitmap* Image, int32_t, const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    const int n = FrameNumber(*Image);
    std::lock_guard<std::mutex> l(Seen.M);
    Seen.Frames.push_back(n);
  });
  R.OnDecodeAudio = [&Seen](vcl::TObject*, vcl::TMemoryStream* S, int32_t& Size, uint16_t, int64_t& Start, uint32_t&,
                            int32_t& Rate, TZNBitsPerSample&, int32_t& Channels, bool&) {
    std::lock_guard<std::mutex> l(Seen.M);
    Seen.SoundStarts.push_back(Rate == 44100 && Channels == 1 ? Start : -1);
    Seen.SoundCrcs.push_back(static_cast<uint32_t>(crc32(0, S->Memory(), static_cast<uInt>(Size))));
  };
  R.OnReceiveUserData = [&Seen](vcl::TObject*, TZNSessionKey, vcl::TStream* Data, TZNSocket, const vcl::TGUID&,
                                const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    Seen.OnMain();
    std::vector<uint8_t> bytes(static_cast<size_t>(Data->GetSize()));
    Data->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    std::lock_guard<std::mutex> l(Seen.M);
    Seen.User.insert(Seen.User.end(), bytes.begin(), bytes.end());
  };
  R.OnReceiveCmdData = [&Seen](vcl::TObject*, TZNSessionKey, TZNCmd* C, int32_t, const vcl::TGUID&, const vcl::TGUID&,
                               const vcl::TGUID&, uint16_t) {
    Seen.OnMain();
    std::lock_guard<std::mutex> l(Seen.M);
    Seen.Cmds.push_back(C->Cmd + ":" + std::to_string(C->GetAsIntegerSafe("Level", -1)) + ":" +
                        std::to_string(C->GetAsStringSafe("Note").size()));
  };
  R.OnReceiveFileData = [&Seen](vcl::TObject*, TZNSessionKey, const std::string&, int64_t Offs, int64_t,
                                vcl::TStream* Data, TZNSocket, const vcl::TGUID&, const vcl::TGUID&,
                                const vcl::TGUID&, uint16_t) {
    auto* m = static_cast<vcl::TMemoryStream*>(Data);
    std::lock_guard<std::mutex> l(Seen.M);
    if (Offs != Seen.FileBytes) Seen.FileOffsetsInOrder = false;
    Seen.FileCrc = crc32(Seen.FileCrc, m->Memory(), static_cast<uInt>(m->GetSize()));
    Seen.FileBytes += m->GetSize();
  };
  auto notice = [&Seen](const char* Kind) {
    return [&Seen, Kind](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t Total, TZNSocket,
                         const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&) {
      Seen.OnMain();
      std::lock_guard<std::mutex> l(Seen.M);
      Seen.FileNotices.push_back(std::string(Kind) + " " + Name + " " + std::to_string(Total));
    };
  };
  R.OnReceivingFile = notice("receiving");
  R.OnReceivedFile = notice("received");
  // Every chunk read, taken or not: tells when the refused senders' bytes came in.
  R.SetDataRead([&Seen](vcl::TObject*, TZNSessionKey, vcl::TStream* Data, TZNSocket, const vcl::TGUID&,
                        const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    auto* m = dynamic_cast<vcl::TCustomMemoryStream*>(Data);
    if (m == nullptr) return;
    if (Contains(m->Memory(), m->GetSize(), "REFUSED-OTHER")) Seen.SawOther = true;
    if (Contains(m->Memory(), m->GetSize(), "REFUSED-NOGUID")) Seen.SawNoGuid = true;
  });
}

void Push(TZNCamSender& S, TZNProtocol Protocol, uint16_t Port, const std::string& GUID) {
  S.SetProtocol(Protocol);
  S.ReceiverHost = "127.0.0.1";
  S.ReceiverPort = Port;
  S.SetEncoding(znetJPEG);
  S.SetBufferSize(Protocol == znpUDP ? 65507 : 65536);
  if (GUID.empty())
    S.UseGUID = false;
  else
    S.SetGUIDFrom(GUID);
}

}  // namespace

class SenderToReceiver : public ::testing::TestWithParam<TRoad> {};

TEST_P(SenderToReceiver, EverythingArrivesCompleteAndInOrderAndOthersAreRefused) {
  const TRoad c = GetParam();
  TSeen seen;
  TTempFile file(testing::TempDir(), "e2e_file.bin", c.FileSize, 29);
  // The objects the receiver's and senders' threads write into live longer than they do.
  TZNCamReceiver r(nullptr);
  Listen(r, c.Protocol, seen);
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return r.GetState() == znxsConnect && r.GetBoundPort() != 0; }, 10000));

  TZNCamSender s(nullptr);
  Push(s, c.Protocol, r.GetBoundPort(), kFrom);
  TZNCompressionOptions compression(nullptr);
  compression.Cmd = zntcFully;
  compression.UserData = zntcParts;
  s.SetCompressionOptions(&compression);
  s.SetActive(true);

  // Video: ten frames one at a time, each shown before the next goes; then ten at once, of which
  // the view side may skip some but never reorder them and always shows the last.
  TZNXBitmap frame;
  for (int i = 0; i < 10; ++i) {
    GreyFrame(frame, i);
    Feed(s, frame);
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::lock_guard<std::mutex> l(seen.M);
          return !seen.Frames.empty() && seen.Frames.back() == i;
        },
        15000))
        << "frame " << i;
  }
  for (int i = 10; i < 20; ++i) {
    GreyFrame(frame, i);
    Feed(s, frame);
  }

  // Sound: ten 20 ms blocks of 16-bit mono at 44100/s.
  std::vector<uint32_t> soundCrcs;
  for (int k = 0; k < 10; ++k) {
    const auto pcm = Pattern(1764, 100 + static_cast<uint32_t>(k));
    soundCrcs.push_back(static_cast<uint32_t>(crc32(0, pcm.data(), static_cast<uInt>(pcm.size()))));
    vcl::TMemoryStream m;
    m.WriteBuffer(pcm.data(), static_cast<int64_t>(pcm.size()));
    s.SenderGetAudio(nullptr, &m, 1764, vcl::TGUID{}, 0, 1000 + 20 * k, 20, 44100, znbps16, 1);
  }

  // User data to the receiver's own GUID, in three blocks; commands; the file.
  std::vector<uint8_t> user;
  for (size_t n : {3000u, 40000u, 1u}) {
    const auto block = Pattern(n, static_cast<uint32_t>(n));
    user.insert(user.end(), block.begin(), block.end());
    vcl::TMemoryStream m;
    m.WriteBuffer(block.data(), static_cast<int64_t>(block.size()));
    ASSERT_TRUE(s.SendUserData(m, kRecv, "", 0));
  }
  for (auto [name, level] : {std::pair<const char*, int>{"APP_ZOOM", 1}, {"ZNSU_PING", 2}, {"APP_PAN", 3}}) {
    auto cmd = MakeCmd(name, level);
    ASSERT_TRUE(s.SendCmd(cmd, "", "", 0));
  }
  ASSERT_TRUE(s.SendFile(file.Path, 0, "", "", 0));

  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> l(seen.M);
        return !seen.Frames.empty() && seen.Frames.back() == 19 && seen.SoundStarts.size() >= 10 &&
               seen.User.size() >= user.size() && seen.Cmds.size() >= 3 && seen.FileNotices.size() >= 2;
      },
      180000));

  // Senders the list does not name: another GUID, and blocks without any GUID (judged as the
  // null GUID, which the list does not hold either).
  TZNCamSender other(nullptr), anonymous(nullptr);
  Push(other, c.Protocol, r.GetBoundPort(), kOther);
  Push(anonymous, c.Protocol, r.GetBoundPort(), "");
  other.SetActive(true);
  anonymous.SetActive(true);
  for (auto [sender, text] : {std::pair<TZNCamSender*, const char*>{&other, "REFUSED-OTHER"},
                              {&anonymous, "REFUSED-NOGUID"}}) {
    vcl::TMemoryStream m;
    m.WriteBuffer(text, static_cast<int64_t>(std::strlen(text)));
    ASSERT_TRUE(sender->SendUserData(m, kRecv, "", 0));
    GreyFrame(frame, 3);
    Feed(*sender, frame);
  }
  ASSERT_TRUE(PumpUntil([&] { return seen.SawOther.load() && seen.SawNoGuid.load(); }, 30000));
  // What the listed sender sends after them arrives; nothing of theirs did before it.
  const std::string after = "ACCEPTED-AFTER";
  {
    vcl::TMemoryStream m;
    m.WriteBuffer(after.data(), static_cast<int64_t>(after.size()));
    ASSERT_TRUE(s.SendUserData(m, kRecv, "", 0));
  }
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> l(seen.M);
        return seen.User.size() >= user.size() + after.size();
      },
      30000));
  EXPECT_TRUE(NothingPending(s, 1, 0));
  other.SetActive(false);
  anonymous.SetActive(false);
  s.SetActive(false);
  r.SetActive(false);

  std::lock_guard<std::mutex> l(seen.M);
  EXPECT_FALSE(seen.OffMainThread);
  // Frames: the first ten each once and in order, the rest rising; none from the refused ones.
  ASSERT_GE(seen.Frames.size(), 11u);
  EXPECT_EQ(std::vector<int>(seen.Frames.begin(), seen.Frames.begin() + 10),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(std::is_sorted(seen.Frames.begin(), seen.Frames.end()) &&
              std::adjacent_find(seen.Frames.begin(), seen.Frames.end()) == seen.Frames.end())
      << testing::PrintToString(seen.Frames);
  EXPECT_EQ(seen.Frames.back(), 19);
  std::vector<int64_t> starts;
  for (int k = 0; k < 10; ++k) starts.push_back(1000 + 20 * k);
  EXPECT_EQ(seen.SoundStarts, starts);
  EXPECT_EQ(seen.SoundCrcs, soundCrcs);
  user.insert(user.end(), after.begin(), after.end());
  EXPECT_EQ(seen.User, user);
  EXPECT_EQ(seen.Cmds, (std::vector<std::string>{"APP_ZOOM:1:400", "ZNSU_PING:2:400", "APP_PAN:3:400"}));
  EXPECT_EQ(seen.FileBytes, c.FileSize);
  EXPECT_TRUE(seen.FileOffsetsInOrder);
  EXPECT_EQ(static_cast<uint32_t>(seen.FileCrc), file.Crc);
  const std::string total = std::to_string(c.FileSize);
  EXPECT_EQ(seen.FileNotices,
            (std::vector<std::string>{"receiving " + file.Name + " " + total, "received " + file.Name + " " + total}));
}

// UDP carries a smaller file: it has no flow control and no resending, and at the sender's
// default pace (one datagram every 40 ms) 100 MiB would take over a minute.
INSTANTIATE_TEST_SUITE_P(Roads, SenderToReceiver,
                         ::testing::Values(TRoad{"Tcp", znpTCP, int64_t{100} << 20},
                                           TRoad{"Http", znpHTTP, int64_t{100} << 20},
                                           TRoad{"Udp", znpUDP, int64_t{4} << 20}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
