// Real senders push through a media server on loopback and real receivers in pull mode fetch what
// the server relays for them: pictures, sound blocks, user data, commands and files arrive at the
// receivers' events; group members all get a source; a receiver nobody addresses gets nothing; a
// server that stops while receivers pull ends cleanly.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetTestSupport.h"
#include "ReceiverTestSupport.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUReceiverPull.h"
#include "network/ZNUReceiverThread.h"
#include "network/ZNUSender.h"
#include "platform/vcl/SysUtils.h"
#include "support/PixelCompare.h"
#include "support/Pump.h"

using vcl::TGUID;

namespace {

int64_t NowMs() { return ZNXGetTickCount(); }

TGUID G(uint32_t D1, uint8_t Tag) {
  TGUID g{};
  g.D1 = D1;
  g.D2 = 0x39;
  g.D4[0] = Tag;
  return g;
}

const TGUID kSource = G(0x5001, 1);
const TGUID kGroup = G(0x6001, 2);

using rectest::TFrameView;
void Paint(TZNXBitmap& B, int Seed) { rectest::PaintFrame(B, Seed); }

uint32_t Crc(const std::string& Bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Bytes.size())));
}

TZNMediaTypes AllTypes() { return TZNMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData}; }

// A receiver in pull mode whose one sender entry is the media server; everything its events
// deliver is kept.
struct TPuller {
  TPuller(const TGUID& Own, uint16_t ServerPort, TZNProtocol Protocol, TZNMediaTypes Types = AllTypes()) : Id(Own) {
    R->SetGUIDMy(GUIDToStringA(Own));
    R->SetTCPConnectionType(zntcpReceiverToSender);
    R->SetProtocol(Protocol);
    R->SetReceiveMediaTypes(Types);
    R->SetVideoLatency(0);
    TZNSenderItemEx* e = R->GetSenders()->AddSender();
    e->SenderHost = "127.0.0.1";
    e->SenderPort = ServerPort;
    R->RegisterCamView(&View);
    auto count = [](std::atomic<int>& N) {
      return [&N](vcl::TObject*, TZNSessionKey, TZNMediaTypes Types, TZNSessionKey) {
        for (TZNMediaType t : {znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData})
          if (Types.Contains(t)) ++N;
      };
    };
    R->OnOpenChannel = count(Opened);
    R->OnConnected = count(Connected);
    R->OnCloseChannel = count(Closed);
    R->OnConnectError = count(Errors);
    R->OnReceiveUserData = [this](vcl::TObject*, TZNSessionKey, vcl::TStream* Data, TZNSocket, const TGUID& From,
                                  const TGUID&, const TGUID&, uint16_t) {
      std::string text(static_cast<size_t>(Data->GetSize()), '\0');
      Data->Read(text.data(), static_cast<int64_t>(text.size()));
      std::lock_guard<std::mutex> l(M);
      User.push_back(text);
      Froms.push_back(From);
    };
    R->OnReceiveCmdData = [this](vcl::TObject*, TZNSessionKey, TZNCmd* C, int32_t, const TGUID&, const TGUID&,
                                 const TGUID&, uint16_t) {
      std::lock_guard<std::mutex> l(M);
      Cmds.push_back(C->Cmd + "=" + C->GetAsStringSafe("Text"));
    };
    R->OnReceiveFileData = [this](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t Offs, int64_t Total,
                                  vcl::TStream* Data, TZNSocket, const TGUID&, const TGUID&, const TGUID&, uint16_t) {
      std::string piece(static_cast<size_t>(Data->GetSize()), '\0');
      Data->Read(piece.data(), static_cast<int64_t>(piece.size()));
      std::lock_guard<std::mutex> l(M);
      if (Offs != static_cast<int64_t>(File.size())) ++FileOutOfPlace;
      File += piece;
      FileName = Name;
      FileTotal = Total;
    };
    R->OnDecodeAudio = [this](vcl::TObject*, vcl::TMemoryStream* S, int32_t& Size, uint16_t, int64_t&, uint32_t&,
                              int32_t&, TZNBitsPerSample&, int32_t&, bool& DoDefault) {
      const auto* p = static_cast<const uint8_t*>(S->Memory());
      std::lock_guard<std::mutex> l(M);
      Sound.insert(Sound.end(), p, p + Size);
      DoDefault = false;
    };
  }
  // Every channel's last notice is handled before the receiver goes.
  ~TPuller() {
    R->SetActive(false);
    PumpUntil([&] { return Closed.load() >= Opened.load(); }, 10000);
    R->UnRegisterCamView(&View);
    delete R;
  }
  int Wanted() const { return static_cast<int>(R->GetReceiveMediaTypes().Cardinality()); }
  bool AllConnected() const { return Connected.load() >= Wanted(); }
  template <typename F>
  auto With(F&& Fn) {
    std::lock_guard<std::mutex> l(M);
    return Fn();
  }

  TGUID Id;
  TFrameView View;  // outlives the receiver's threads
  std::atomic<int> Opened{0}, Connected{0}, Closed{0}, Errors{0};
  std::mutex M;
  std::vector<std::string> User, Cmds;
  std::vector<TGUID> Froms;
  std::string File, FileName;
  int64_t FileTotal = 0;
  int FileOutOfPlace = 0;
  std::vector<uint8_t> Sound;
  TZNCamReceiver* R = new TZNCamReceiver(nullptr);
};

struct ServerPull : ::testing::Test {
  TZNMediaServer Server{nullptr};

  void SetUp() override {
    Server.SetHTTPPort(0);
    Server.SetUDPPort(0);
    Server.SetHTTPActive(true);
    Server.SetUDPActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Server.GetHTTPBoundPort() != 0 && Server.GetUDPBoundPort() != 0; }, 10000));
  }
  uint16_t Port() const { return Server.GetHTTPBoundPort(); }

  // A sender pushing to the server, From kSource, addressed to To or to a group.
  std::unique_ptr<TZNCamSender> MakeSender(TZNProtocol Protocol, TZNEncodingType Encoding, const std::string& To,
                                           const std::string& Group = "", const TGUID& From = kSource) {
    auto s = std::make_unique<TZNCamSender>(nullptr);
    s->SetProtocol(Protocol);
    s->SetEncoding(Encoding);
    s->ReceiverHost = "127.0.0.1";
    s->ReceiverPort = Protocol == znpUDP ? Server.GetUDPBoundPort() : Port();
    s->SetGUIDFrom(GUIDToStringA(From));
    if (!To.empty()) s->SetGUIDTo(To);
    if (!Group.empty()) s->SetGUIDGroup(Group);
    s->SetActive(true);
    return s;
  }
  // Waits until the receivers' channels are answered and their relays exist on the server.
  void WaitPulling(std::initializer_list<TPuller*> Pullers) {
    int relays = 0;
    for (TPuller* p : Pullers) {
      p->R->SetActive(true);
      relays += p->Wanted();
    }
    for (TPuller* p : Pullers) ASSERT_TRUE(PumpUntil([&] { return p->AllConnected(); }, 20000));
    ASSERT_TRUE(PumpUntil([&] { return Server.GetRelayCount() >= relays; }, 20000)) << Server.GetRelayCount();
  }
};

void Feed(TZNCamSender& S, TZNXBitmap& Frame) {
  TZNImageWrapper w;
  w.GetBitmap()->Assign(&Frame);
  S.SenderGetImage(nullptr, &w, TGUID{}, 0);
}

// Feeds Frame until every view shows a picture Match accepts.
bool ShowFrame(TZNCamSender& S, TZNXBitmap& Frame, std::initializer_list<TPuller*> Pullers,
               const std::function<bool(TZNXBitmap&)>& Match) {
  auto shown = [&] {
    for (TPuller* p : Pullers) {
      std::lock_guard<std::mutex> l(p->View.M);
      if (p->View.Frames == 0 || !Match(p->View.Last)) return false;
    }
    return true;
  };
  for (int i = 0; i < 100; ++i) {
    Feed(S, Frame);
    if (PumpUntil(shown, 300)) return true;
  }
  return false;
}

std::unique_ptr<TZNCmd> TextCmd(const std::string& Name, const std::string& Text) {
  auto cmd = std::make_unique<TZNCmd>();
  cmd->Cmd = Name;
  TZNCmdParamItem* p = cmd->GetParams().Add();
  p->Name = "Text";
  p->ParamType = znptString;
  p->SetString(Text);
  return cmd;
}

// Sends Blocks sound blocks of 8 kHz 8-bit mono, block i filled with i + 1; a block the sender
// refuses (its push connection still opening) is offered again. The bytes taken.
std::vector<uint8_t> SendSound(TZNCamSender& S, int Blocks, size_t Bytes = 400) {
  TZNAudioInfo ai;
  ai.SamplesPerSec = 8000;
  ai.Channels = 1;
  ai.BitsPerSample = znbps8;
  std::vector<uint8_t> taken;
  for (int i = 0; i < Blocks; ++i) {
    const std::vector<uint8_t> pcm(Bytes, static_cast<uint8_t>(i + 1));
    bool ok = false;
    for (int t = 0; t < 200 && !ok; ++t) {
      vcl::TMemoryStream track;
      track.WriteBuffer(pcm.data(), static_cast<int64_t>(pcm.size()));
      ok = S.SendAudioTrack(0, i * 50, ai, track);
      if (!ok) PumpFor(10);
    }
    if (ok) taken.insert(taken.end(), pcm.begin(), pcm.end());
    PumpFor(5);
  }
  return taken;
}

struct TCase {
  const char* Name;
  TZNProtocol Push;  // sender -> server
  TZNProtocol Pull;  // receiver <- server
  TZNEncodingType Encoding;
  bool WithFile;
};

class ServerPullTypes : public ServerPull, public ::testing::WithParamInterface<TCase> {};

TEST_P(ServerPullTypes, PicturesSoundUserDataACommandAndAFileArrive) {
  const TCase c = GetParam();
  const TGUID me = G(0x7001, 3);
  TPuller p(me, Port(), c.Pull);
  WaitPulling({&p});
  auto s = MakeSender(c.Push, c.Encoding, GUIDToStringA(me));
  ASSERT_TRUE(s->GetActive());

  // Video: two different pictures, exact for lossless codings, close for JPEG.
  TZNXBitmap a, b;
  Paint(a, 3);
  Paint(b, 90);
  for (TZNXBitmap* f : {&a, &b}) {
    EXPECT_TRUE(ShowFrame(*s, *f, {&p}, [&](TZNXBitmap& Got) {
      return c.Encoding == znetJPEG ? pixels::MeanDiff(Got, *f) <= 6 : pixels::Same(Got, *f);
    }));
  }
  {
    std::lock_guard<std::mutex> l(p.View.M);
    EXPECT_EQ(p.View.LastFrom, kSource);
  }

  // Sound blocks, user data and a command.
  const std::vector<uint8_t> sound = SendSound(*s, 10);
  ASSERT_FALSE(sound.empty());
  vcl::TMemoryStream data;
  data.WriteBuffer("through the server", 18);
  ASSERT_TRUE(s->SendUserData(data, "", "", 0));
  auto cmd = TextCmd("APP_RELAYED", "hello");
  ASSERT_TRUE(s->SendCmd(cmd, "", "", 0));

  // A file of 1 MiB plus a bit.
  const auto content = nettest::Pattern((1 << 20) + 333, 17);
  const std::string path = ZNXGetSysTempPath() + "zentrio_server_pull_" + std::to_string(::getpid()) + ".bin";
  if (c.WithFile) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    out.close();
    ASSERT_TRUE(s->SendFile(path, 0, "", "", 0));
  }
  const bool lossless = c.Push != znpUDP;
  EXPECT_TRUE(PumpUntil(
      [&] {
        return p.With([&] {
          return !p.User.empty() && !p.Cmds.empty() && (!lossless || p.Sound.size() >= sound.size()) &&
                 (!c.WithFile || p.File.size() >= content.size());
        });
      },
      30000));
  s->SetActive(false);
  std::lock_guard<std::mutex> l(p.M);
  EXPECT_EQ(p.User, std::vector<std::string>{"through the server"});
  ASSERT_EQ(p.Froms.size(), 1u);
  EXPECT_EQ(p.Froms[0], kSource);
  EXPECT_EQ(p.Cmds, std::vector<std::string>{"APP_RELAYED=hello"});
  if (lossless) {
    EXPECT_EQ(p.Sound, sound) << "every block, in order";
  } else {
    // Datagrams may be lost, never reordered or mixed.
    EXPECT_FALSE(p.Sound.empty());
    EXPECT_TRUE(std::is_sorted(p.Sound.begin(), p.Sound.end()));
  }
  if (c.WithFile) {
    EXPECT_EQ(p.FileOutOfPlace, 0);
    EXPECT_EQ(p.File.size(), content.size());
    EXPECT_EQ(Crc(p.File), Crc(std::string(content.begin(), content.end())));
    EXPECT_EQ(p.FileTotal, static_cast<int64_t>(content.size()));
    EXPECT_EQ(ZNUStreamFuncs::BaseName(p.FileName), ZNUStreamFuncs::BaseName(path));
    vcl::DeleteFile(path);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ServerPullTypes,
                         ::testing::Values(TCase{"TcpPushTcpPullBmp", znpTCP, znpTCP, znetBMP, true},
                                           TCase{"HttpPushHttpPullPng", znpHTTP, znpHTTP, znetPNG, true},
                                           TCase{"TcpPushHttpPullJpeg", znpTCP, znpHTTP, znetJPEG, false},
                                           TCase{"UdpPushTcpPullJpeg", znpUDP, znpTCP, znetJPEG, false}),
                         [](const auto& I) { return std::string(I.param.Name); });

// Two receivers in the sender's group both get its pictures and data; a third that nobody
// addresses gets nothing, and its pulling changes nothing for the others.
TEST_F(ServerPull, GroupMembersAllGetTheSourceAndAStrangerGetsNothing) {
  const TGUID one = G(0x7101, 4), two = G(0x7102, 4), stranger = G(0x7103, 4);
  const TZNMediaTypes types{znmtVideo, znmtUserData, znmtCmdData};
  TPuller p1(one, Port(), znpTCP, types), p2(two, Port(), znpHTTP, types), p3(stranger, Port(), znpTCP, types);
  WaitPulling({&p1, &p2, &p3});
  // The members join the group from their own GUIDs, as an application's sender would.
  std::vector<std::unique_ptr<TZNCamSender>> joiners;
  for (const TGUID& m : {one, two}) {
    joiners.push_back(MakeSender(znpTCP, znetBMP, "", "", m));
    joiners.back()->JoinGroup(kGroup, false, "", "", false);
  }
  ASSERT_TRUE(PumpUntil(
      [&] {
        bool full = false;
        Server.WithLists([&](TZNListGUID&, TZNListGUID&, TZNListGUID& groups) {
          bool n = false;
          const auto* g = groups.GetGroupItem(kGroup, n, false);
          full = g != nullptr && g->Count == 2;
        });
        return full;
      },
      20000));

  auto s = MakeSender(znpTCP, znetBMP, "", GUIDToStringA(kGroup));
  ASSERT_TRUE(s->GetActive());
  TZNXBitmap a;
  Paint(a, 55);
  EXPECT_TRUE(ShowFrame(*s, a, {&p1, &p2}, [&](TZNXBitmap& Got) { return pixels::Same(Got, a); }));
  for (int i = 0; i < 3; ++i) {
    vcl::TMemoryStream d;
    const std::string text = "to the group " + std::to_string(i);
    d.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    ASSERT_TRUE(s->SendUserData(d, "", "", 0));
  }
  auto cmd = TextCmd("APP_TO_GROUP", "all");
  ASSERT_TRUE(s->SendCmd(cmd, "", "", 0));
  // Blocks queued for the same destination may travel behind one header: the bytes, in order,
  // are what counts.
  const std::string expected = "to the group 0to the group 1to the group 2";
  auto joined = [](TPuller& P) {
    return P.With([&] {
      std::string all;
      for (const auto& u : P.User) all += u;
      return all;
    });
  };
  for (TPuller* p : {&p1, &p2}) {
    EXPECT_TRUE(PumpUntil([&] { return joined(*p).size() >= expected.size(); }, 20000));
    EXPECT_EQ(joined(*p), expected);
    EXPECT_TRUE(PumpUntil([&] { return p->With([&] { return !p->Cmds.empty(); }); }, 20000));
    EXPECT_EQ(p->With([&] { return p->Cmds; }), std::vector<std::string>{"APP_TO_GROUP=all"});
    EXPECT_TRUE(p->With([&] {
      return std::all_of(p->Froms.begin(), p->Froms.end(), [](const TGUID& F) { return F == kSource; });
    }));
  }
  // The stranger kept pulling all along and got nothing.
  PumpFor(300);
  EXPECT_EQ(p3.View.FrameCount(), 0);
  EXPECT_TRUE(p3.With([&] { return p3.User.empty() && p3.Cmds.empty(); }));
  EXPECT_EQ(p3.Closed.load(), 0) << "its channels stay open";
  s->SetActive(false);
  for (auto& j : joiners) j->SetActive(false);
}

// Switching the server off while receivers pull ends its side at once; each channel of the
// receivers ends after its retries with a connect error while the receivers stay active, and they
// deactivate cleanly afterwards.
TEST_F(ServerPull, StoppingTheServerWhileReceiversPullEndsCleanly) {
  const TGUID one = G(0x7201, 5), two = G(0x7202, 5);
  TPuller p1(one, Port(), znpTCP), p2(two, Port(), znpHTTP);
  for (TPuller* p : {&p1, &p2}) p->R->SetRetryCount(3);
  WaitPulling({&p1, &p2});
  auto s = MakeSender(znpTCP, znetBMP, "", "");
  std::atomic<bool> stop{false};
  // Data keeps flowing to both while the server goes.
  std::thread feeder([&] {
    TZNXBitmap f;
    for (int i = 0; !stop.load(); ++i) {
      Paint(f, i);
      TZNImageWrapper w;
      w.GetBitmap()->Assign(&f);
      s->SenderGetImage(nullptr, &w, TGUID{}, 0);
      for (const TGUID& to : {one, two}) {
        vcl::TMemoryStream d;
        d.WriteBuffer("ud", 2);
        s->SendUserData(d, GUIDToStringA(to), "", 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  EXPECT_TRUE(PumpUntil([&] { return p1.With([&] { return !p1.User.empty(); }) && p2.With([&] { return !p2.User.empty(); }); },
                        20000));
  const int64_t start = NowMs();
  Server.SetUDPActive(false);
  Server.SetHTTPActive(false);
  EXPECT_LT(NowMs() - start, 10000);
  EXPECT_EQ(Server.GetRelayCount(), 0);
  stop = true;
  feeder.join();
  s->SetActive(false);
  for (TPuller* p : {&p1, &p2}) {
    EXPECT_TRUE(PumpUntil([&] { return p->Closed.load() == p->Wanted(); }, 30000)) << p->Closed.load();
    EXPECT_EQ(p->Errors.load(), p->Wanted());
    EXPECT_TRUE(p->R->GetActive());
  }
  for (TPuller* p : {&p1, &p2}) {
    const int64_t t = NowMs();
    p->R->SetActive(false);
    EXPECT_LT(NowMs() - t, 10000);
    EXPECT_TRUE(PumpUntil([&] { return p->Closed.load() >= p->Opened.load(); }, 10000));
  }
}

}  // namespace
