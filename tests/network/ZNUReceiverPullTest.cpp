// Pull mode on the receiver's side: the session reader on crafted bytes, the channel threads
// against a scripted sender (pacing, reconnects, hostile replies, stops), and the real sender's
// pull listener feeding a receiver with video, sound, user data, commands and a file.

#include "network/ZNUReceiverPull.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "ReceiverTestSupport.h"
#include "core/ZNUBitmap.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNUMediaTypeFuncs.h"
#include "network/ZNUCmd.h"
#include "network/ZNUReceivePipeline.h"
#include "network/ZNUReceiver.h"
#include "network/ZNUSender.h"
#include "peers/PullSenderPeer.h"
#include "platform/vcl/SysUtils.h"
#include "support/PixelCompare.h"
#include "support/Pump.h"

using namespace pullpeer;

namespace {

// The receiver's GUID, expected in the requests, and the sender's, expected in the packets
// delivered. They differ so that a mix-up of the two shows.
const vcl::TGUID kOwn{0x0000AAAA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const vcl::TGUID kFrom{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};

std::vector<uint8_t> Text(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> out;
  for (const auto& p : Parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- The session reader on bytes in memory ---------------------------------------------------

struct TRun {
  // Result of ReadSysData: 16 for a whole session pack, -1 when nothing came, -2 for a short pack
  // or one that is refused.
  int32_t Sys = 0;
  int64_t Session = 0;
  std::vector<std::pair<TZNProtocol, std::string>> Packets;  // whole packets, pieces joined
  int Pieces = 0;
  int32_t Next = 0;     // ReadSysData of the reply after the session
  size_t Consumed = 0;  // bytes the reader took from the source
};

// Reads one reply of Bytes, handed out Chunk bytes per read.
TRun ReadReply(const std::vector<uint8_t>& Bytes, size_t Chunk, bool SkipHead = false, int64_t Cap = 1 << 20) {
  TRun run;
  size_t at = 0;
  TZNPullSession s(
      [&](uint8_t* Buffer, int32_t Size) {
        // The smallest of the chunk, the reader's wish and what is left. At the end of Bytes this
        // is 0, which the reader sees as the source having no more.
        const size_t n = std::min({Chunk, static_cast<size_t>(Size), Bytes.size() - at});
        if (n) std::memcpy(Buffer, Bytes.data() + at, n);
        at += n;
        return static_cast<int32_t>(n);
      },
      std::make_unique<vcl::TMemoryStream>(), Cap);
  TZNSessionPack pack;
  run.Sys = s.ReadSysData(pack, SkipHead);
  // Of the packs used here just hmSB announces a session; after hmSN there is no payload to read,
  // and Session stays 0.
  if (run.Sys > 0 && std::memcmp(pack.MARKER, "hmSB", 4) == 0) {
    // The packets here are small: each piece is one packet.
    run.Session = s.ReadSession(pack, [&](vcl::TMemoryStream& Piece, TZNHeaderPack&, TZNProtocol Protocol) {
      ++run.Pieces;
      run.Packets.emplace_back(Protocol, std::string(reinterpret_cast<const char*>(Piece.Memory()),
                                                     static_cast<size_t>(Piece.GetSize())));
      return true;
    });
  }
  // Asks the same reader again, so bytes it took beyond the end pack but lost would show up as a
  // wrong Next.
  if (run.Session > 0) run.Next = s.ReadSysData(pack, false);
  run.Consumed = at;
  return run;
}

TEST(PullSession, RepliesAreReadAndCutIntoPackets) {
  // A packet head takes 60 bytes, so this is 65 + 63 = 128 bytes, the session length that several
  // cases below expect.
  const auto two = Cat({Packet(Text("AAAAA")), Packet(Text("BBB"))});
  const auto junk = std::vector<uint8_t>(10, 'j');
  const auto head = Text("POST http://127.0.0.1 HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    bool SkipHead;
    int32_t Sys;
    int64_t Session;  // 0: not read; -3 refused; else the payload length
    std::vector<std::string> Packets;
    // The default -1 fits the cases whose bytes end with the session: the following read finds
    // nothing.
    int32_t Next = -1;  // the reply after a session read
  };
  // Lengths count the payload with its packet heads but without the 16-byte session packs. The
  // keep-alive case, for example, has 60 + 8, 60 + 0 and 60 + 3 bytes, which makes 191, though
  // just CCC is delivered. With ten stray bytes before the end pack, 128 becomes 138 and the last
  // packet grows by those ten.
  const std::vector<TCase> cases = {
      {"nothing pending", SessionPack("hmSN", 9, 0), false, 16, 0, {}},
      {"nothing came", {}, false, -1, 0, {}},
      {"short pack", Text("hmSN\1\0"), false, -2, 0, {}},
      {"unknown marker", SessionPack("hmXX", 9, 0), false, -2, 0, {}},
      {"negative DataLen", SessionPack("hmSB", 9, -5), false, -2, 0, {}},
      {"two packets, the first ends at the second head", Session(9, two), false, 16,
       static_cast<int64_t>(two.size()), {"AAAAA", "BBB"}},
      {"a LenPack short of the packet still ends at the next head",
       Session(9, Cat({Packet(Text("AAAAA"), 2), Packet(Text("BBB"))})), false, 16, 128, {"AAAAA", "BBB"}},
      {"a negative LenPack is read as none, without looping",
       Session(9, Cat({Packet(Text("AAAA"), -100), Packet(Text("BBB"))})), false, 16, 127, {"AAAA", "BBB"}},
      {"keep-alive and empty packets are skipped",
       Session(9, Cat({Packet(Text("CON_NULL")), Packet({}), Packet(Text("CCC"))})), false, 16, 191, {"CCC"}},
      {"end pack with another DataLen: nothing delivered", Session(9, two, static_cast<int64_t>(two.size()) + 1), false,
       16, -3, {}},
      {"end pack with another key: nothing delivered", Session(9, two, -1, 10), false, 16, -3, {}},
      {"bytes before the end pack belong to the payload",
       Cat({SessionPack("hmSB", 9, 128), two, junk, SessionPack("hmSE", 9, 128)}), false, 16, 138,
       {"AAAAA", "BBB" + std::string(10, 'j')}},
      {"no end pack within the bound", Cat({SessionPack("hmSB", 9, 128), two, std::vector<uint8_t>(70000, 'j')}), false,
       16, -3, {}},
      {"a session cut short", Cat({SessionPack("hmSB", 9, 128), Packet(Text("AAAAA"))}), false, 16, -3, {}},
      {"DataLen above the bound is refused before any read", SessionPack("hmSB", 9, int64_t{1} << 40), false, 16, -3,
       {}},
      {"an HTTP head in front of the first reply", Cat({head, Session(9, two)}), true, 16, 128, {"AAAAA", "BBB"}},
      {"an HTTP head later is no reply", Cat({head, Session(9, two)}), false, -2, 0, {}},
      {"bytes after the end pack stay for the next reply", Cat({Session(9, two), SessionPack("hmSN", 9, 0)}), false,
       16, 128, {"AAAAA", "BBB"}, 16},
      {"a reply after the end pack is read next", Cat({Session(9, two), Session(9, Packet(Text("Z")))}), false, 16,
       128, {"AAAAA", "BBB"}, 16},
  };
  for (const auto& c : cases) {
    // Reads of 1 and 7 bytes split packs and packet heads in their middle, since 7 divides neither
    // 16 nor 60. The result must not depend on how the bytes are cut.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{65536}}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", reads of " << chunk);
      const TRun r = ReadReply(c.Bytes, chunk, c.SkipHead);
      EXPECT_EQ(r.Sys, c.Sys);
      EXPECT_EQ(r.Session, c.Session);
      std::vector<std::string> got;
      for (const auto& p : r.Packets) got.push_back(p.second);
      EXPECT_EQ(got, c.Packets);
      if (r.Session > 0) {
        EXPECT_EQ(r.Next, c.Next);
      }
    }
  }
  // A refused DataLen costs no read beyond its pack.
  EXPECT_EQ(ReadReply(SessionPack("hmSB", 9, int64_t{1} << 40), 65536).Consumed, 16u);
}

TEST(PullSession, DatagramPacketsGoWholeAndLargePacketsInPieces) {
  const std::vector<uint8_t> dgram(70000, 'u');
  const std::vector<uint8_t> large = nettest::Pattern(3 << 20, 5);
  // The first packet has the datagram marker hmHU and must stay whole even at 70000 bytes; the
  // second is 3 MiB and has to be cut. Both lie in one session, so the switch from one treatment
  // to the other is covered too.
  const auto bytes = Session(3, Cat({Packet(dgram, 70000, kFrom, "hmHU"), Packet(large, kFrom)}));
  struct TPiece {
    TZNProtocol Protocol;
    int64_t Size;
    vcl::TGUID From;
  };
  std::vector<TPiece> pieces;
  std::string joined;
  size_t at = 0;
  TZNPullSession s(
      [&](uint8_t* Buffer, int32_t Size) {
        const size_t n = std::min(static_cast<size_t>(Size), bytes.size() - at);
        if (n) std::memcpy(Buffer, bytes.data() + at, n);
        at += n;
        return static_cast<int32_t>(n);
      },
      std::make_unique<vcl::TMemoryStream>(), 8 << 20);
  // The cap of 8 MiB passed above lies well over the payload of 3 MiB, 70000 bytes and two heads,
  // so the session is not refused for its size.
  TZNSessionPack pack;
  ASSERT_EQ(s.ReadSysData(pack, false), 16);
  ASSERT_GT(s.ReadSession(pack,
                          [&](vcl::TMemoryStream& Piece, TZNHeaderPack& Header, TZNProtocol Protocol) {
                            // Notes the size and origin inside the callback, while Piece and
                            // Header still describe this piece.
                            pieces.push_back({Protocol, Piece.GetSize(), Header.GUIDFrom});
                            if (Protocol == znpTCP)
                              joined.append(reinterpret_cast<const char*>(Piece.Memory()),
                                            static_cast<size_t>(Piece.GetSize()));
                            return true;
                          }),
            0);
  // One piece for the datagram and three for the large packet.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].Protocol, znpUDP);
  EXPECT_EQ(pieces[0].Size, 70000);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(pieces[i].Protocol, znpTCP);
    // Pieces 1 and 2 are full chunks and piece 3 is the rest, so the sizes add up to 3 MiB. A
    // change of cZNPullDeliverChunk that needs more or fewer than three pieces breaks the count of
    // four above.
    EXPECT_EQ(pieces[i].Size, i < 3 ? cZNPullDeliverChunk : (3 << 20) - 2 * cZNPullDeliverChunk);
    EXPECT_EQ(pieces[i].From, kFrom);
  }
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text.
  EXPECT_TRUE(joined == std::string(large.begin(), large.end()));
  // Counts packets and not pieces: four pieces were handed out, but two packets.
  EXPECT_EQ(s.Delivered(), 2);
}

// ---- Channels against a scripted sender --------------------------------------------------------

// Keeps what the channels hand to the receiver thread, per data type.
class TCollector : public IZNReceiverPacketReader {
 public:
  bool ReadPacket(TZNReceiverThread&, vcl::TStream& Stream, TZNSocket, TZNHeaderPack& Header, TZNProtocol Protocol,
                  uint16_t& DataType, int32_t&) override {
    // Takes the bytes from the stream's current position to its end, so whatever lies before that
    // position is not part of the kept text.
    std::string bytes(static_cast<size_t>(Stream.GetSize() - Stream.GetPosition()), '\0');
    Stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::lock_guard<std::mutex> l(M);
    Got.push_back({DataType, Protocol, Header.GUIDFrom, bytes});
    return true;
  }
  struct TItem {
    uint16_t DataType;
    TZNProtocol Protocol;
    vcl::TGUID From;
    std::string Bytes;
  };
  // Returns a copy made under the lock, so a test can walk through it while channels go on adding
  // packets.
  std::vector<TItem> Items() {
    std::lock_guard<std::mutex> l(M);
    return Got;
  }
  std::mutex M;
  std::vector<TItem> Got;
};

// A pull receiver with one sender entry, its socket events kept as "name:data type".
struct TPullRecv {
  // Sets everything up but leaves the receiver inactive, so a test can still change retries, media
  // types or hooks before it calls SetActive(true).
  explicit TPullRecv(uint16_t Port, TZNMediaTypes Types = TZNMediaTypes{znmtVideo}, bool Collect = true) {
    R->SetGUIDMy(GUIDToStringA(kOwn));
    R->SetTCPConnectionType(zntcpReceiverToSender);
    R->SetProtocol(znpTCP);
    R->SetReceiveMediaTypes(Types);
    // Without the collector the packets take the receiver's own way to its views and events, which
    // the tests with a real sender need.
    if (Collect) R->SetPacketReader(&Reader);
    TZNSenderItemEx* e = R->GetSenders()->AddSender();
    e->SenderHost = "127.0.0.1";
    e->SenderPort = Port;
    auto keep = [this](const char* Name) {
      return [this, Name](vcl::TObject*, TZNSessionKey, TZNMediaTypes Types, TZNSessionKey Peer) {
        // Writes one event per media type in the notice, named by its data type number: 1 is video
        // and 4 is user data, and the five types together give 1, 2, 4, 8 and 16.
        for (TZNMediaType t : {znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData})
          if (Types.Contains(t)) {
            std::lock_guard<std::mutex> l(M);
            // Both lists grow under the same lock, so Events[i] and PeerKeys[i] belong to the same
            // notice.
            Events.push_back(std::string(Name) + ":" + std::to_string(ConvertToDataType(t)));
            PeerKeys.push_back(Peer);
          }
      };
    };
    R->OnOpenChannel = keep("open");
    R->OnConnecting = keep("connecting");
    R->OnConnected = keep("connected");
    R->OnConnectError = keep("error");
    R->OnDisconnect = keep("disconnect");
    R->OnCloseChannel = keep("close");
    R->OnSessionConnected = [this](vcl::TObject*, TZNSessionKey) { ++SessionConnected; };
    R->OnSessionDisconnected = [this](vcl::TObject*, TZNSessionKey) { ++SessionDisconnected; };
  }
  // Every channel's last notice is handled before the receiver goes, so that none can reach a
  // later receiver.
  ~TPullRecv() {
    // Stops first, then pumps until there are as many close events as open events: two channels
    // need two closes, while a receiver that was not started passes at once with 0 and 0. After 5
    // seconds it goes on regardless.
    R->SetActive(false);
    PumpUntil([&] { return Prefixed("close:") == Prefixed("open:"); }, 5000);
    delete R;
  }
  // Counts over all data types, since rfind from position 0 matches just the start: "close:" finds
  // close:1 as well as close:16.
  int Prefixed(const std::string& Prefix) {
    std::lock_guard<std::mutex> l(M);
    return static_cast<int>(
        std::count_if(Events.begin(), Events.end(), [&](const std::string& E) { return E.rfind(Prefix, 0) == 0; }));
  }
  int Count(const std::string& Event) {
    std::lock_guard<std::mutex> l(M);
    return static_cast<int>(std::count(Events.begin(), Events.end(), Event));
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> l(M);
    return Events;
  }

  TCollector Reader;
  // Deleted in the destructor's body, before the members are destroyed, so Reader, M and the lists
  // still exist while the receiver shuts down.
  TZNCamReceiver* R = new TZNCamReceiver(nullptr);
  std::mutex M;
  std::vector<std::string> Events;
  // The peer key of each notice, at the same index as its entry in Events.
  std::vector<TZNSessionKey> PeerKeys;
  int SessionConnected = 0, SessionDisconnected = 0;
};

size_t CountWord(const std::vector<TRequest>& All, const std::string& Word) {
  return static_cast<size_t>(std::count_if(All.begin(), All.end(), [&](const TRequest& R) { return R.Word == Word; }));
}

TEST(PullChannel, ClearRequestOnceThenDataRequestsWithTheReceiversGuidAndKey) {
  // Index counts the requests of one connection from 0. The clear request is 0 and gets an empty
  // answer, request 1 gets a session with one packet, and later polls find nothing. Every answer
  // carries the sender's key 41.
  TFakeSender peer([](const TRequest& R) {
    if (R.Word == "CLRVD") return TReply{SessionPack("hmSN", 41, 0)};
    if (R.Index == 1) return TReply{Session(41, Packet(Text("frame-bytes"), kFrom))};
    return TReply{SessionPack("hmSN", 41, 0)};
  });
  TPullRecv t(peer.Port);
  // Switched on before the start, so that the dump also holds the first reply; the size check at
  // the end relies on that.
  t.R->SetUseDumpMemory(true);
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return t.SessionConnected == 1 && !t.Reader.Items().empty(); }, 10000));
  // The receiver's own session number, not the sender's key 41. The requests below must carry this
  // 1 as well.
  EXPECT_EQ(t.R->GetSessionKey(), 1u);
  EXPECT_EQ(t.R->GetOpenChannelCount(), 1);
  const auto items = t.Reader.Items();
  EXPECT_EQ(items[0].Bytes, "frame-bytes");
  EXPECT_EQ(items[0].From, kFrom);
  EXPECT_EQ(items[0].Protocol, znpTCP);
  // Four requests are the clear, the one that fetched the frame and two more polls, enough to see
  // that the clear is not repeated.
  ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() >= 4; }, 10000));
  const auto req = peer.Requests();
  EXPECT_EQ(req[0].Word, "CLRVD");
  for (size_t i = 1; i < req.size(); ++i) EXPECT_EQ(req[i].Word, "VDGET");
  for (const auto& r : req) {
    EXPECT_EQ(r.Requester, kOwn);
    EXPECT_EQ(r.Key, 1u);
  }
  const auto events = t.All();
  // Guards the range of three events taken next, which would run past the end of a shorter list.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"open:1", "connecting:1", "connected:1"}));
  t.R->SetActive(false);
  ASSERT_TRUE(PumpUntil([&] { return t.Count("close:1") == 1; }, 5000));
  // A stop that was asked for ends with a disconnect and without a connect error.
  EXPECT_EQ(t.Count("disconnect:1"), 1);
  EXPECT_EQ(t.Count("error:1"), 0);
  // The dump holds every byte the channel read: the replies to the requests counted above.
  const std::string dump = ZNXGetSysTempPath() + "zentrio_pull_dump_" + std::to_string(::getpid());
  t.R->SaveDump(dump);
  // Each reply has a 16-byte pack; the one with data adds a 60-byte head, 11 bytes of text and a
  // 16-byte end pack. Four requests thus need at least 64 + 87 = 151 bytes. It is a lower bound
  // because the channel may have polled again after the list was copied.
  EXPECT_GE(GetFileSize(dump), static_cast<int64_t>(16 * req.size() + 60 + 11 + 16));
  vcl::DeleteFile(dump);
}

TEST(PullChannel, EmptyPollsArePacedAndSlowDownAfterAHundred) {
  std::atomic<bool> serve{false};
  TFakeSender peer([&](const TRequest& R) {
    // The exchange clears the flag as it reads it, so one setting yields one session. Testing the
    // word first keeps a clear request from using it up.
    if (R.Word == "VDGET" && serve.exchange(false)) return TReply{Session(5, Packet(Text("x"), kFrom))};
    return TReply{SessionPack("hmSN", 5, 0)};
  });
  TPullRecv t(peer.Port);
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return !peer.Requests().empty(); }, 10000));
  // Measures from the first request as the peer saw it, so the time taken to connect does not
  // count.
  const int64_t start = peer.Requests()[0].At;
  PumpFor(2000);
  // Load only slows polling down: at most one request per 100 ms.
  int early = 0;
  for (const auto& r : peer.Requests())
    if (r.At - start <= 2000) ++early;
  // At 100 ms a window of 2000 ms holds 21 requests, counting those at both ends; 23 leaves room
  // for two more.
  EXPECT_LE(early, 23);
  // About a hundred polls at 100 ms and a few at one second take some 13 seconds; the limit of 60
  // allows for a loaded machine.
  ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() >= 104; }, 60000));
  auto req = peer.Requests();
  // Requests 102 on follow 100 empty answers: a second apart.
  for (size_t i = 102; i < 104; ++i) EXPECT_GE(req[i].At - req[i - 1].At, 900) << i;
  // A session with data brings the short period back.
  serve = true;
  // The number of requests seen while polling was slow; indexes from here on look at what follows
  // the session with data.
  const size_t served = req.size();
  ASSERT_TRUE(PumpUntil([&] { return peer.Requests().size() >= served + 8; }, 20000));
  req = peer.Requests();
  // Five gaps: about 0.5 seconds at the short period, but at least 4.5 at the slow one even with
  // the tolerance used above. Starting two requests late leaves out the last slow wait.
  EXPECT_LT(req[served + 7].At - req[served + 2].At, 4000);
  t.R->SetActive(false);
}

TEST(PullChannel, NoSenderListeningEndsTheChannelAfterItsRetries) {
  uint16_t port = 0;
  {
    // The listener is there just to obtain a port; it closes at the end of the block, and connects
    // to that port should then fail.
    nettest::TListener gone;
    port = gone.Port;
  }
  TPullRecv t(port);
  t.R->SetRetryCount(5);
  const int64_t start = NowMs();
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return t.Count("close:1") == 1; }, 20000));
  // Five attempts, 100 ms apart.
  EXPECT_GE(NowMs() - start, 450);
  // All five attempts together give one error notice, not one for each attempt.
  EXPECT_EQ(t.Count("error:1"), 1);
  EXPECT_EQ(t.Count("connected:1"), 0);
  // The channel ended on its own; the receiver stays active, its thread running.
  EXPECT_TRUE(t.R->GetActive());
  ASSERT_NE(t.R->GetReceiverThread(), nullptr);
  EXPECT_FALSE(t.R->GetReceiverThread()->Terminated());
  t.R->SetActive(false);
}

// Hostile replies end or reset the one channel they reach; the receiver and its other channel go
// on.
TEST(PullChannel, HostileRepliesCostTheirChannelOnly) {
  struct TCase {
    const char* Name;
    std::function<TReply(const TRequest&)> User;  // the user-data channel's replies after its clear
    bool Ends;                                      // the channel ends (1027), else it reconnects
  };
  // The clear request was answered with key 5. Bytes that form no known pack, or a pack with key
  // 77, end the channel. A broken or refused session and a closed connection cost just the
  // connection, and the channel tries again.
  const TCase cases[] = {
      {"garbage", [](const TRequest&) { return TReply{Text("GARBAGE-GARBAGE-GARBAGE")}; }, true},
      {"another session key", [](const TRequest&) { return TReply{SessionPack("hmSN", 77, 0)}; }, true},
      {"mismatching end pack",
       [](const TRequest&) { return TReply{Session(5, Packet(Text("lost"), kFrom), 999)}; }, false},
      {"a huge DataLen", [](const TRequest&) { return TReply{SessionPack("hmSB", 5, int64_t{1} << 50)}; }, false},
      {"close after the request", [](const TRequest&) { return TReply{{}, true}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Declared before the peer whose threads count it up, so it is destroyed after the peer.
    std::atomic<int> userConns{0};
    TFakeSender peer([&](const TRequest& R) {
      if (R.Word == "CLRUD") ++userConns;
      if (R.Word[0] == 'C' && R.Word[1] == 'L') return TReply{SessionPack("hmSN", 5, 0)};
      // Misbehaves for user data requests alone, so trouble on the video channel would have to
      // come from the receiver itself.
      if (R.Word == "UDGET") return c.User(R);
      return TReply{SessionPack("hmSN", 5, 0)};
    });
    TPullRecv t(peer.Port, TZNMediaTypes{znmtVideo, znmtUserData});
    t.R->SetActive(true);
    // Both channels connect (the session may not: a channel can end before the other's notice).
    ASSERT_TRUE(PumpUntil([&] { return t.Count("connected:1") == 1 && t.Count("connected:4") == 1; }, 10000));
    if (c.Ends) {
      ASSERT_TRUE(PumpUntil([&] { return t.Count("close:4") == 1; }, 10000));
      EXPECT_EQ(t.Count("error:4"), 1);
      // The channel left is the video one.
      EXPECT_EQ(t.R->GetOpenChannelCount(), 1);
    } else {
      // The channel reconnects, and reconnects again: each connection starts with a data request.
      ASSERT_TRUE(PumpUntil([&] { return peer.Connections() >= 4; }, 15000));
      EXPECT_EQ(t.Count("close:4"), 0);
      EXPECT_EQ(userConns.load(), 1) << "the clear request goes once per channel";
    }
    // Nothing may be delivered, not even the packet "lost", which was complete inside the session
    // with the wrong end pack.
    EXPECT_TRUE(t.Reader.Items().empty());
    // Video still polls.
    const size_t before = CountWord(peer.Requests(), "VDGET");
    ASSERT_TRUE(PumpUntil([&] { return CountWord(peer.Requests(), "VDGET") >= before + 3; }, 10000));
    EXPECT_EQ(t.Count("close:1"), 0) << testing::PrintToString(t.All());
    EXPECT_TRUE(t.R->GetActive());
    t.R->SetActive(false);
    // Every notice of this receiver is handled before it goes.
    ASSERT_TRUE(PumpUntil([&] { return t.Count("close:1") == 1 && t.Count("close:4") == 1; }, 5000));
  }
}

TEST(PullChannel, ASenderRestartedWithANewKeyEndsTheChannel) {
  TFakeSender peer([&](const TRequest& R) {
    // The first connection's sender vanishes after its clear answer; the one that answers next has
    // a new session key.
    const uint32_t key = R.Conn == 0 ? 1 : 2;
    // Connection 0 answers its clear with key 1 and closes on the next request. Connection 1
    // answers with key 2, which no longer fits the channel, so two connections are all there
    // should be.
    if (R.Conn == 0 && R.Index == 1) return TReply{{}, true};
    return TReply{SessionPack("hmSN", key, 0)};
  });
  TPullRecv t(peer.Port);
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return t.Count("close:1") == 1; }, 10000));
  EXPECT_EQ(t.Count("error:1"), 1);
  EXPECT_EQ(peer.Connections(), 2);
  // Held to the end of the test, so Count and All, which lock M themselves, must not be called
  // below. It is declared after t and is therefore released before t's destructor locks M again.
  std::lock_guard<std::mutex> l(t.M);
  const size_t at = static_cast<size_t>(std::find(t.Events.begin(), t.Events.end(), "error:1") - t.Events.begin());
  // If the event were missing, at would equal the size of the list, and reading the key would go
  // out of range.
  ASSERT_LT(at, t.PeerKeys.size());
  EXPECT_EQ(t.PeerKeys[at], 1u) << "the channel keeps the first peer's key";
}

// A stop gets through peers that hold a channel: silent, trickling, never ending a session, or
// announcing more than the bound; memory stays bounded throughout.
TEST(PullChannel, StopWakesChannelsHeldByPeersAndMemoryStaysBounded) {
  // One byte every 20 ms keeps the connection busy without finishing: the 500000 bytes announced
  // would take 10000 seconds. A failed send means the other side has closed, and the thread ends.
  auto trickle = [](int32_t Sock, const std::atomic<bool>& Stop) {
    while (!Stop.load()) {
      const uint8_t b = 'x';
      if (ZNXSend(Sock, &b, 1, 0) <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  // Sends filler without an end pack, so a reader that waited for one with no limit would keep
  // reading and storing.
  auto endless = [](int32_t Sock, const std::atomic<bool>& Stop) {
    const std::vector<uint8_t> junk(65536, 'j');
    while (!Stop.load())
      if (ZNXSend(Sock, junk.data(), static_cast<int32_t>(junk.size()), 0) <= 0) return;
  };
  std::atomic<int> served{0};
  TFakeSender peer([&](const TRequest& R) {
    if (R.Word[0] == 'C' && R.Word[1] == 'L') return TReply{SessionPack("hmSN", 5, 0)};
    ++served;
    // Sends nothing and leaves the connection open, so the channel sits in a read that the stop
    // has to break.
    if (R.Word == "VDGET") return TReply{{}};  // silent
    if (R.Word == "ADGET") return TReply{SessionPack("hmSB", 5, 500000), false, trickle};
    if (R.Word == "UDGET") return TReply{SessionPack("hmSB", 5, 1000000), false, endless};
    if (R.Word == "FDGET") return TReply{SessionPack("hmSB", 5, int64_t{1} << 45), false, endless};
    return TReply{SessionPack("hmSB", 5, 900000), false, endless};
  });
  // Taken before the receiver exists, so the growth measured below includes its threads and
  // buffers.
  const int64_t rss = rectest::StatusField("VmRSS");
  TPullRecv t(peer.Port, TZNMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData});
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return served.load() >= 5; }, 10000));
  // Gives the endless peers time to push data before the memory is measured; the limit is 200 MiB
  // of growth.
  PumpFor(1500);
  EXPECT_LT(rectest::StatusField("VmRSS") - rss, 200 * 1024) << "kB";
  const int64_t start = NowMs();
  t.R->SetActive(false);
  // A stop that has to wait for no peer: well within a few seconds even on a loaded machine.
  EXPECT_LT(NowMs() - start, 5000);
  // SetActive(false) returns with the receiver thread already gone, without any pumping in
  // between.
  EXPECT_EQ(t.R->GetReceiverThread(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return t.Count("close:1") + t.Count("close:2") + t.Count("close:4") +
                                         t.Count("close:8") + t.Count("close:16") == 5; },
                        5000));
  peer.Stop();
}

// ---- The real sender's pull listener -----------------------------------------------------------

using rectest::TFrameView;
void Paint(TZNXBitmap& B, int Seed) { rectest::PaintFrame(B, Seed); }

using pixels::MeanDiff;
bool SamePixels(TZNXBitmap& A, TZNXBitmap& B) { return pixels::Same(A, B); }

struct TSenderAndReceiver {
  // Port 0 stands in at first, because the listener's port is known only once the sender is
  // active; it is filled in below. The receiver stays inactive, so each test can choose its media
  // types and hooks first.
  explicit TSenderAndReceiver(TZNProtocol Protocol, TZNEncodingType Encoding) : Pull(0, AllTypes(), false) {
    S.SetGUIDFrom(GUIDToStringA(kFrom));
    S.SetEncoding(Encoding);
    S.SetTCPConnectionType(zntcpReceiverToSender);
    S.SenderBindAddress = winsock::inet_addr("127.0.0.1");
    S.SetActive(true);
    Pull.R->GetSenders()->GetItems(0)->SenderPort = S.GetListenPort();
    Pull.R->SetProtocol(Protocol);
    Pull.R->SetVideoLatency(0);
    Pull.R->RegisterCamView(&View);
  }
  // Stops the receiver before it unregisters the view and before the sender goes, so the channels
  // end by request and do not run into retries.
  ~TSenderAndReceiver() {
    Pull.R->SetActive(false);
    Pull.R->UnRegisterCamView(&View);
    S.SetActive(false);
  }
  static TZNMediaTypes AllTypes() {
    return TZNMediaTypes{znmtVideo, znmtAudio, znmtUserData, znmtFileData, znmtCmdData};
  }
  void Feed(TZNXBitmap& Frame) {
    TZNImageWrapper w;
    w.GetBitmap()->Assign(&Frame);
    S.SenderGetImage(nullptr, &w, vcl::TGUID{}, 0);
  }
  // Feeds Frame until the view shows it (Match decides).
  bool ShowFrame(TZNXBitmap& Frame, const std::function<bool(TZNXBitmap&)>& Match) {
    // At most 100 offers with 300 ms each, about 30 seconds. Match runs with View.M held and must
    // not lock it again, and Frames > 0 keeps it from seeing a view without a picture.
    for (int i = 0; i < 100; ++i) {
      Feed(Frame);
      if (PumpUntil(
              [&] {
                std::lock_guard<std::mutex> l(View.M);
                return View.Frames > 0 && Match(View.Last);
              },
              300))
        return true;
    }
    return false;
  }

  // Members are destroyed in reverse order: first Pull, whose destructor still pumps for the last
  // notices, then the sender, then the view.
  TFrameView View;  // outlives the receiver's threads
  TZNCamSender S{nullptr};
  TPullRecv Pull;
};

// Reduces a file to one number, so a mismatch prints two short values and not the contents.
uint32_t FileCrc(const std::string& Bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(Bytes.data()), static_cast<uInt>(Bytes.size())));
}

class PullFromSender : public ::testing::TestWithParam<TZNProtocol> {};

TEST_P(PullFromSender, VideoSoundUserDataCommandsAndAFileArriveWhole) {
  TSenderAndReceiver x(GetParam(), znetBMP);
  TZNCamReceiver& r = *x.Pull.R;
  // Guards all the results that the handlers below fill and the waiting condition reads.
  std::mutex m;
  std::vector<std::string> user, cmds;
  std::string file;
  std::string fileName;
  int64_t fileTotal = 0;
  std::vector<uint8_t> sound;
  r.OnReceiveUserData = [&](vcl::TObject*, TZNSessionKey Key, vcl::TStream* Data, TZNSocket, const vcl::TGUID& From,
                            const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    EXPECT_EQ(Key, 1u);
    EXPECT_EQ(From, kFrom);
    std::string text(static_cast<size_t>(Data->GetSize()), '\0');
    Data->Read(text.data(), static_cast<int64_t>(text.size()));
    std::lock_guard<std::mutex> l(m);
    user.push_back(text);
  };
  r.OnReceiveCmdData = [&](vcl::TObject*, TZNSessionKey, TZNCmd* C, int32_t, const vcl::TGUID&, const vcl::TGUID&,
                           const vcl::TGUID&, uint16_t) {
    std::lock_guard<std::mutex> l(m);
    // Joins the command's name and its Text parameter into one string, such as APP_PULLED=hello,
    // so one comparison checks both.
    cmds.push_back(C->Cmd + "=" + C->GetAsStringSafe("Text"));
  };
  r.OnReceiveFileData = [&](vcl::TObject*, TZNSessionKey, const std::string& Name, int64_t Offs, int64_t Total,
                            vcl::TStream* Data, TZNSocket, const vcl::TGUID&, const vcl::TGUID&, const vcl::TGUID&,
                            uint16_t) {
    std::string piece(static_cast<size_t>(Data->GetSize()), '\0');
    Data->Read(piece.data(), static_cast<int64_t>(piece.size()));
    std::lock_guard<std::mutex> l(m);
    // Each piece must begin where the ones gathered so far end: the first at 0, the second at the
    // length of the first. A gap, a repeat or a swap fails here even if the total size is right.
    EXPECT_EQ(Offs, static_cast<int64_t>(file.size()));
    file += piece;
    fileName = Name;
    fileTotal = Total;
  };
  r.OnDecodeAudio = [&](vcl::TObject*, vcl::TMemoryStream* S, int32_t& Size, uint16_t, int64_t&, uint32_t&,
                        int32_t& Rate, TZNBitsPerSample&, int32_t& Channels, bool& DoDefault) {
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(Rate, 8000);
    EXPECT_EQ(Channels, 1);
    const auto* p = static_cast<const uint8_t*>(S->Memory());
    // Size gives the number of sound bytes in the stream, so exactly that many are appended.
    sound.insert(sound.end(), p, p + Size);
    DoDefault = false;
  };
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionConnected == 1; }, 15000)) << testing::PrintToString(x.Pull.All());
  EXPECT_EQ(r.GetSessionKey(), 1u);
  EXPECT_EQ(r.GetOpenChannelCount(), 5);

  // Video: two different pictures, each exact (BMP).
  TZNXBitmap a, b;
  Paint(a, 3);
  Paint(b, 90);
  EXPECT_TRUE(x.ShowFrame(a, [&](TZNXBitmap& Got) { return SamePixels(Got, a); }));
  // The second picture cannot be satisfied by the first one still in the view, so this shows that
  // the video moves on.
  EXPECT_TRUE(x.ShowFrame(b, [&](TZNXBitmap& Got) { return SamePixels(Got, b); }));

  // Sound: one block of 8 kHz 8-bit mono.
  std::vector<uint8_t> pcm(800);
  // Values wrap at a byte: index 37 gives 259, stored as 3. The 800 bytes are 100 ms of sound at
  // 8000 bytes per second.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  vcl::TMemoryStream track;
  track.WriteBuffer(pcm.data(), static_cast<int64_t>(pcm.size()));
  TZNAudioInfo ai;
  ai.SamplesPerSec = 8000;
  ai.Channels = 1;
  ai.BitsPerSample = znbps8;
  x.S.SendAudioTrack(0, 1000, ai, track);  // pull: offered to the connections
  // User data and a command.
  vcl::TMemoryStream data;
  // 16 is the length of the text without its closing zero.
  data.WriteBuffer("pulled user data", 16);
  x.S.SendUserData(data, "", "", 0);
  auto cmd = std::make_unique<TZNCmd>();
  cmd->Cmd = "APP_PULLED";
  TZNCmdParamItem* text = cmd->GetParams().Add();
  text->Name = "Text";
  text->ParamType = znptString;
  text->SetString("hello");
  x.S.SendCmd(cmd, "", "", 0);
  // A file of 3 MiB, pulled whole (temporary session file).
  const std::string path = ZNXGetSysTempPath() + "zentrio_pull_test_" + std::to_string(::getpid()) + ".bin";
  const auto content = nettest::Pattern(3 << 20, 11);
  {
    // The inner block closes the stream, which writes out its buffer, before SendFile reads the
    // file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  x.S.SendFile(path, 0, "", "", 0);
  ASSERT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> l(m);
        // Waits for at least the expected sizes, so surplus bytes end the wait and are then
        // reported by the exact checks below.
        return !user.empty() && !cmds.empty() && file.size() >= content.size() && sound.size() >= pcm.size();
      },
      30000));
  // Taken after the last pumping; a handler run while this thread holds m would block on it.
  std::lock_guard<std::mutex> l(m);
  EXPECT_EQ(user, std::vector<std::string>{"pulled user data"});
  EXPECT_EQ(cmds, std::vector<std::string>{"APP_PULLED=hello"});
  EXPECT_EQ(sound, pcm);
  EXPECT_EQ(file.size(), content.size());
  EXPECT_EQ(FileCrc(file), FileCrc(std::string(content.begin(), content.end())));
  EXPECT_EQ(fileTotal, static_cast<int64_t>(content.size()));
  // Compares just the last part of the names, so it does not matter here whether the name arrives
  // with a folder.
  EXPECT_EQ(ZNUStreamFuncs::BaseName(fileName), ZNUStreamFuncs::BaseName(path));
  vcl::DeleteFile(path);
}

// The file channel keeps its session in a temporary file of its own, gone when the channel ends.
TEST(PullFromSender, TheFileSessionFileGoesWithItsChannel) {
  // The session files this process holds open (other test processes share the folder).
  auto sessionFiles = [] {
    std::vector<std::string> open;
    // On Linux this folder holds one link per open descriptor of the process, pointing at the file
    // behind it.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // A descriptor may close between the listing and this call; the error code turns that into a
      // skipped entry where the other overload would throw.
      const auto target = std::filesystem::read_symlink(e.path(), ec);
      if (!ec && target.filename().string().rfind("zentrio_sd", 0) == 0) open.push_back(target.string());
    }
    return open;
  };
  TSenderAndReceiver x(znpTCP, znetBMP);
  // With file data as the one wanted type there is one channel, and so exactly one session file is
  // expected.
  x.Pull.R->SetReceiveMediaTypes(TZNMediaTypes{znmtFileData});
  x.Pull.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionConnected == 1; }, 15000));
  const auto open = sessionFiles();
  ASSERT_EQ(open.size(), 1u);
  // The file must be readable and writable by its owner alone, mode 0600. The mask removes bits
  // outside the ordinary permissions before comparing.
  EXPECT_EQ(std::filesystem::status(open[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  x.Pull.R->SetActive(false);
  // Checked straight after the stop with no pumping, so the file must be closed and removed by the
  // time SetActive returns.
  EXPECT_TRUE(sessionFiles().empty());
  EXPECT_FALSE(std::filesystem::exists(open[0]));
}

// The test above runs once per protocol, under names ending in TCP and HTTP. The prefix Protocols
// keeps those runs apart from the plain tests that share the suite name.
INSTANTIATE_TEST_SUITE_P(Protocols, PullFromSender, ::testing::Values(znpTCP, znpHTTP),
                         [](const auto& Info) { return Info.param == znpTCP ? std::string("TCP") : std::string("HTTP"); });

TEST(PullFromSender, JpegFramesWithinToleranceAndPngExact) {
  // JPEG loses detail, so its frame may differ by a mean of 6, while PNG has to bring back the
  // same pixels.
  for (TZNEncodingType encoding : {znetJPEG, znetPNG}) {
    SCOPED_TRACE(static_cast<int>(encoding));
    TSenderAndReceiver x(znpTCP, encoding);
    x.Pull.R->SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
    x.Pull.R->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionConnected == 1; }, 15000));
    TZNXBitmap a;
    Paint(a, 40);
    if (encoding == znetJPEG)
      EXPECT_TRUE(x.ShowFrame(a, [&](TZNXBitmap& Got) { return MeanDiff(Got, a) <= 6; }));
    else
      EXPECT_TRUE(x.ShowFrame(a, [&](TZNXBitmap& Got) { return SamePixels(Got, a); }));
    std::lock_guard<std::mutex> l(x.View.M);
    EXPECT_EQ(x.View.LastFrom, kFrom);
  }
}

// Deactivating while frames flow ends every channel at once; a sender that vanishes ends the
// channels after their retries, each with a connect error, and the views drop the last frame.
TEST(PullFromSender, StoppingWhileDataFlowsAndASenderThatVanishes) {
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "sender vanishes" : "receiver stops");
    TSenderAndReceiver x(znpTCP, znetBMP);
    x.Pull.R->SetReceiveMediaTypes(TZNMediaTypes{znmtVideo, znmtUserData});
    // Set before the start, so the run with the vanishing sender gives up after a few attempts.
    x.Pull.R->SetRetryCount(3);
    x.Pull.R->SetActive(true);
    ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionConnected == 1; }, 15000));
    std::atomic<bool> stop{false};
    // Feeds from a thread of its own while this one pumps, so the sender gets data during the stop
    // as well. The counter is the seed, which changes the picture from frame to frame.
    std::thread feeder([&] {
      TZNXBitmap f;
      for (int i = 0; !stop.load(); ++i) {
        Paint(f, i);
        x.Feed(f);
        vcl::TMemoryStream d;
        d.WriteBuffer("ud", 2);
        x.S.SendUserData(d, "", "", 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    ASSERT_TRUE(PumpUntil(
        [&] {
          std::lock_guard<std::mutex> l(x.View.M);
          return x.View.Frames >= 5;
        },
        15000));
    if (vanish) {
      stop = true;
      // The feeder is joined before the sender stops, so no Feed or SendUserData call runs into
      // the shutdown.
      feeder.join();
      x.S.SetActive(false);
      ASSERT_TRUE(PumpUntil([&] { return x.Pull.Count("close:1") == 1 && x.Pull.Count("close:4") == 1; }, 20000));
      EXPECT_EQ(x.Pull.Count("error:1"), 1);
      EXPECT_EQ(x.Pull.Count("error:4"), 1);
      EXPECT_GE(x.View.Clears.load(), 1);
      // Losing both channels ends the session, and its key returns to 0, but the receiver itself
      // stays active.
      EXPECT_TRUE(x.Pull.R->GetActive());
      ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionDisconnected == 1; }, 5000));
      EXPECT_EQ(x.Pull.R->GetSessionKey(), 0u);
    } else {
      const int64_t start = NowMs();
      // Here the feeder is still running, so the time measured is that of a stop with data on its
      // way.
      x.Pull.R->SetActive(false);
      EXPECT_LT(NowMs() - start, 5000);
      stop = true;
      feeder.join();
      ASSERT_TRUE(PumpUntil([&] { return x.Pull.Count("close:1") == 1 && x.Pull.Count("close:4") == 1; }, 5000));
      EXPECT_EQ(x.Pull.Count("error:1"), 0);
      EXPECT_EQ(x.Pull.Count("disconnect:1"), 1);
    }
  }
}

// Adding and removing a media type of a running pull receiver opens and closes that channel only.
TEST(PullFromSender, ChangingTheWantedTypesOpensAndClosesChannels) {
  TSenderAndReceiver x(znpTCP, znetBMP);
  TZNCamReceiver& r = *x.Pull.R;
  r.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
  r.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return x.Pull.SessionConnected == 1; }, 15000));
  // A plain pointer to the channels held by the receiver's thread; it is used just while the
  // receiver stays active.
  TZNPullChannels* channels = r.GetReceiverThread()->PullChannels.get();
  ASSERT_NE(channels, nullptr);
  EXPECT_EQ(channels->ChannelCount(4), 0);
  r.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo, znmtUserData});
  // The channel is counted as soon as the setter returns, while its connected notice comes later
  // and has to be pumped for.
  EXPECT_EQ(channels->ChannelCount(4), 1);
  ASSERT_TRUE(PumpUntil([&] { return x.Pull.Count("connected:4") == 1; }, 10000));
  EXPECT_EQ(r.GetOpenChannelCount(), 2);
  r.SetReceiveMediaTypes(TZNMediaTypes{znmtVideo});
  // Removal, too, takes effect within the setter; the close notice follows through the pump.
  EXPECT_EQ(channels->ChannelCount(4), 0);
  EXPECT_EQ(channels->ChannelCount(1), 1);
  ASSERT_TRUE(PumpUntil([&] { return x.Pull.Count("close:4") == 1; }, 10000));
  TZNXBitmap a;
  Paint(a, 12);
  // A fresh picture shows that the video channel still delivers after its neighbour came and went,
  // and the missing close:1 shows that it was not reopened.
  EXPECT_TRUE(x.ShowFrame(a, [&](TZNXBitmap& Got) { return SamePixels(Got, a); }));
  EXPECT_EQ(x.Pull.Count("close:1"), 0);
}

}  // namespace
