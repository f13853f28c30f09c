// The media server's relays and command processor: cutting and framing (split at every byte),
// pull sessions from real connections on loopback, routing, the system commands, and the faults a
// peer could cause (a client that stops reading, floods of new GUIDs, counts from the wire, wrong
// passwords, one byte per write through socat, buffer files another user could prepare).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "core/ZNUGUIDFuncs.h"
#include "network/NetTestSupport.h"
#include "network/ZNUMediaServer.h"
#include "network/ZNUSender.h"
#include "peers/RelayPeers.h"
#include "support/Pump.h"
// The system's socket headers come after the library's.
#include "camera/InetPeers.h"

using namespace relaypeer;
using vcl::TGUID;

namespace {

// The marker byte in D4[7] keeps even G(0) from being the null GUID, which the server refuses.
// Different d1 values give different GUIDs.
TGUID G(uint32_t d1) {
  TGUID g{};
  g.D1 = d1;
  g.D4[7] = 0x5A;
  return g;
}
const TGUID kSender = G(0x5E);
const TGUID kA = G(0xA1);
const TGUID kB = G(0xB2);
const TGUID kC = G(0xC3);
const TGUID kGroup = G(0x6600);

std::vector<uint8_t> Text(const std::string& S) { return std::vector<uint8_t>(S.begin(), S.end()); }

// ---- Cutting ----------------------------------------------------------------------------------

struct TCut {
  std::vector<std::vector<uint8_t>> Blocks;  // the bytes of each block, joined from its pieces
  std::vector<int32_t> HeaderSizes;          // of each block's first piece
  // Counts the calls of the cutter's callback, so a test can tell a block handed on whole from one
  // handed on in parts.
  int Pieces = 0;
};

// Cuts Stream in reads of Step bytes (0: one read).
TCut CutIn(const std::vector<uint8_t>& Stream, size_t Step, bool Datagram = false) {
  // One cutter serves the whole stream. A marker or header split between two reads comes out right
  // only if the cutter keeps its state from one Cut call to the next.
  TZNRelayCutter cutter(Datagram);
  TCut out;
  auto emit = [&](const TZNRelayPiece& p) {
    ++out.Pieces;
    // A header size above zero marks the first piece of a block. Later pieces of the same block
    // are appended to the last entry.
    if (p.HeaderSize > 0) {
      out.Blocks.emplace_back();
      out.HeaderSizes.push_back(p.HeaderSize);
    }
    // A piece that comes before any header still gets an entry, so back() is valid and the stray
    // bytes show up when the blocks are compared.
    if (out.Blocks.empty()) out.Blocks.emplace_back();
    out.Blocks.back().insert(out.Blocks.back().end(), p.Data, p.Data + p.Size);
  };
  // With an empty stream Step stays 0, but the loop below then never runs, so it can't spin.
  // Otherwise a stream of 10 bytes with Step 4 is read as 4, 4 and 2 bytes.
  if (Step == 0) Step = Stream.size();
  for (size_t at = 0; at < Stream.size(); at += Step)
    cutter.Cut(Stream.data() + at, int64_t(std::min(Step, Stream.size() - at)), emit);
  return out;
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> v;
  for (const auto& p : Parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Per-part frames of Raw in chunks of Chunk bytes, stored raw.
std::vector<uint8_t> Frames(const std::vector<uint8_t>& Raw, size_t Chunk) {
  std::vector<uint8_t> v;
  for (size_t at = 0; at < Raw.size(); at += Chunk) {
    const size_t n = std::min(Chunk, Raw.size() - at);
    v.insert(v.end(), {'m', 'c', 'B', 'D'});
    // The size goes out negated for a chunk stored raw: 7 bytes become 0xFFF9 and 6 bytes 0xFFFA.
    // Chunk must therefore stay within the range of a signed 16-bit number.
    Put16(v, uint16_t(-int16_t(n)));
    v.insert(v.end(), Raw.begin() + std::ptrdiff_t(at), Raw.begin() + std::ptrdiff_t(at + n));
    v.insert(v.end(), {'m', 'c', 'E', 'D'});
  }
  return v;
}

// One stream and what the cutter must make of it. Blocks holds the wire bytes, headers and frames
// included, because a relay passes them on unchanged.
struct TCutCase {
  const char* Name;
  std::vector<uint8_t> Stream;
  std::vector<std::vector<uint8_t>> Blocks;  // expected, in order
};

std::vector<TCutCase> CutCases() {
  // The payload contains the block marker itself. A cutter that looked for markers instead of
  // counting off the size in the header would break this block in two.
  const auto withMarker = Cat({Text("JGB..."), Text("mdBD"), Text("\x10\x00 inside the picture bytes")});
  const auto video = Block(1, kSender, kA, TGUID{}, withMarker);
  const auto audio = Block(2, kSender, kA, TGUID{}, nettest::Pattern(3000, 2));
  // This block is a header with no payload. Its case expects no piece for it at all, not even the
  // header, and the block behind it must still be found.
  const auto empty = Block(4, kSender, kA, TGUID{}, {});
  const auto user = Block(4, kSender, TGUID{}, kGroup, Text("user data"));
  // The empty payload leaves just the header, so the frames can be appended by hand below. Its
  // size field starts at 0 and is then patched.
  auto framedHead = Block(4, kSender, kA, TGUID{}, {}, 0x1000);
  // 3 + 4 + 13 = 20 raw bytes, so patching one byte, the first of the header's last eight, is
  // enough to set the size. A raw text above 255 bytes would need more of the field.
  const auto framedRaw = Cat({Text("abc"), Text("mdBD"), Text("defghijklmnop")});
  // The size field of a framed block counts the raw bytes; the wire carries the frames.
  framedHead[framedHead.size() - 8] = uint8_t(framedRaw.size());
  // Chunks of 7 cut the 20 bytes into 7, 7 and 6. Each frame adds 4 + 2 + 4 bytes, so 50 bytes
  // follow the header although its size field says 20. Taking 20 as the wire length would lose the
  // start of the next block.
  const auto framed = Cat({framedHead, Frames(framedRaw, 7)});
  const auto cmd = Block(8, kSender, TGUID{}, TGUID{}, CommandPayload(TCmdBuilder("ZNS_GET_ALL_USERS").Cmd));
  auto badType = Block(4, kSender, kA, TGUID{}, Text("xyz"));
  // Byte 4 is the first one after the four marker bytes. The types are single bits, so 3 sets
  // those of types 1 and 2 together.
  badType[4] = 3;  // names two data types
  return {
      {"payload holding a marker", video, {video}},
      {"blocks back to back", Cat({audio, user, video}), {audio, user, video}},
      {"an empty block hands on nothing", Cat({empty, user}), {user}},
      {"bytes before the first header are dropped", Cat({Text("POST / junk"), user}), {user}},
      {"per-part frames are walked", Cat({framed, user}), {framed, user}},
      {"a command block", Cat({cmd, video}), {cmd, video}},
      {"a header naming two types is skipped", Cat({badType, user}), {user}},
  };
}

class RelayCutter : public ::testing::TestWithParam<TCutCase> {};

TEST_P(RelayCutter, EveryBlockComesOutWholeWhateverTheReads) {
  const TCutCase& c = GetParam();
  // Step 1 puts a read boundary between all bytes, and 0 gives the stream in one read. The sizes
  // between them let boundaries fall at changing places in markers, headers and payloads.
  for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(17), size_t(64)}) {
    SCOPED_TRACE(step);
    const TCut cut = CutIn(c.Stream, step);
    // This has to be an ASSERT, since the loop below indexes the cut blocks by the number of
    // expected ones.
    ASSERT_EQ(cut.Blocks.size(), c.Blocks.size());
    for (size_t i = 0; i < c.Blocks.size(); ++i) {
      EXPECT_EQ(cut.Blocks[i], c.Blocks[i]) << i;
      EXPECT_GT(cut.HeaderSizes[i], 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RelayCutter, ::testing::ValuesIn(CutCases()),
                         [](const auto& I) {
                           std::string n;
                           // Test names may hold letters, digits and underscores, so "a command
                           // block" becomes a_command_block. Two case names that differ only in
                           // punctuation would collide here. The cast keeps isalnum from getting a
                           // negative value, which is undefined.
                           for (const char* p = I.param.Name; *p; ++p) n += std::isalnum(uint8_t(*p)) ? *p : '_';
                           return n;
                         });

// Both blocks arrive one byte per read, so the number of pieces shows what the cutter holds back.
// A command has to be complete before it can be parsed, while other data may go on at once.
TEST(RelayCutterPieces, CommandBlocksComeWholeOtherBlocksAsTheyArrive) {
  const auto cmd = Block(8, kSender, TGUID{}, TGUID{}, CommandPayload(TCmdBuilder("ZNS_RECV_CONNECT").Int("STATUS", 0).Cmd));
  const auto user = Block(4, kSender, kA, TGUID{}, nettest::Pattern(100, 3));
  EXPECT_EQ(CutIn(cmd, 1).Pieces, 1) << "a command block is read whole";
  EXPECT_GT(CutIn(user, 1).Pieces, 1) << "other blocks are relayed as they come";
}

TEST(RelayCutterPieces, DatagramPayloadRunsToTheNextHeaderOrTheEnd) {
  const auto a = Block(4, kSender, kA, TGUID{}, Text("first"));
  const auto b = Block(4, kSender, kB, TGUID{}, Text("second"));
  // Both blocks go in as a single read with the datagram mode on. The second header is what ends
  // the first payload, and the end of the input ends the second.
  const TCut cut = CutIn(Cat({a, b}), 0, true);
  ASSERT_EQ(cut.Blocks.size(), 2u);
  EXPECT_EQ(cut.Blocks[0], a);
  EXPECT_EQ(cut.Blocks[1], b);
}

// ---- Framing of what a connection sends ----------------------------------------------------------

struct TFramed {
  std::vector<std::string> Requests;
  std::vector<uint8_t> Data;
};

// Runs one framer over all reads and collects both of its outputs: requests as text in the form
// word:GUID:key, and in Data the bytes that turned out to be no request.
TFramed FrameIn(const std::vector<uint8_t>& Bytes, size_t Step) {
  TZNPullFramer framer;
  TFramed out;
  if (Step == 0) Step = Bytes.size();
  for (size_t at = 0; at < Bytes.size(); at += Step)
    framer.Feed(
        Bytes.data() + at, int64_t(std::min(Step, Bytes.size() - at)), false,
        [&](const TZNPullFramer::TRequest& r) {
          // The word is taken with an explicit length of 5, so nothing depends on a terminating
          // zero behind it.
          out.Requests.push_back(std::string(r.Word, 5) + ":" + GUIDToStringA(r.GUID) + ":" + std::to_string(r.Key));
        },
        [&](const uint8_t* d, int64_t n) { out.Data.insert(out.Data.end(), d, d + n); });
  return out;
}

TEST(PullFramer, RequestsAreFoundWhateverTheSegmentation) {
  // The 7 at the end is the key expected from Request when the test passes none.
  const std::string a = "VDGET:" + GUIDToStringA(kA) + ":7";
  const std::string clr = "CLRAD:" + GUIDToStringA(kA) + ":7";
  const std::string head = "POST http://127.0.0.1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
  struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
    std::vector<std::string> Requests;
    size_t DataBytes;
  } cases[] = {
      {"one request", Request("VDGET", kA), {a}, 0},
      {"two in one read", Cat({Request("CLRAD", kA), Request("VDGET", kA)}), {clr, a}, 0},
      {"behind an HTTP head", Cat({Text(head), Request("VDGET", kA)}), {a}, 0},
      {"24 bytes that are no request", nettest::Pattern(24, 9), {}, 24},
      {"five bytes no word begins with", Cat({Text("VDGEX"), nettest::Pattern(20, 4)}), {}, 25},
  };
  // The HTTP head must vanish completely: it yields neither a request nor data. The last case is 5
  // + 20 = 25 bytes, exactly as long as a request, so length alone must not make it one.
  for (const auto& c : cases) {
    // A request is 25 bytes long, so step 24 leaves its last byte for the next read, and step 3
    // splits the five-letter word.
    for (size_t step : {size_t(0), size_t(1), size_t(3), size_t(24)}) {
      SCOPED_TRACE(std::string(c.Name) + " step " + std::to_string(step));
      const TFramed f = FrameIn(c.Bytes, step);
      EXPECT_EQ(f.Requests, c.Requests);
      EXPECT_EQ(f.Data.size(), c.DataBytes);
    }
  }
}

TEST(PullFramer, AHeldPrefixWaitsForTheRest) {
  TZNPullFramer framer;
  int requests = 0;
  int64_t data = 0;
  const auto req = Request("UDGET", kB);
  // 24 of the 25 bytes are a possible request but not yet one. The framer must call neither
  // handler and keep them, because bytes passed on as data could not be taken back.
  framer.Feed(req.data(), 24, false, [&](const auto&) { ++requests; }, [&](const uint8_t*, int64_t n) { data += n; });
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(data, 0);
  EXPECT_EQ(framer.Held(), 24);
  // The last byte alone completes the request from what was held, and the store is empty again
  // afterwards.
  framer.Feed(req.data() + 24, 1, false, [&](const auto&) { ++requests; }, [&](const uint8_t*, int64_t n) { data += n; });
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(framer.Held(), 0);
}

// ---- A server on loopback --------------------------------------------------------------------------

int Threads() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Resident memory of this process in KiB. stoll skips the blanks after "VmRSS:" and stops at the
// unit behind the number. Returns -1 if there is no such line.
int64_t RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Each test gets its own server with the HTTP side running. Clients pull from it, pushers feed it,
// and both are plain peers on loopback, so the tests see what a real connection would see.
struct RelayServer : ::testing::Test {
  TZNMediaServer Server{nullptr};
  std::atomic<int> UserConnects{0}, UserDisconnects{0};
  std::vector<std::string> Disconnected;

  void SetUp() override {
    // Port 0 lets the system choose a free port, so tests don't depend on a fixed one. The real
    // number has to be asked for after the bind, which is what Port() does.
    Server.SetHTTPPort(0);
    Server.SetUDPPort(0);
    Server.OnUserConnect = [this](TZNMediaServer*, const std::string&, TZNMediaType) { ++UserConnects; };
    Server.OnUserDisconnect = [this](TZNMediaServer*, const std::string& g, TZNMediaType) {
      // The name is stored before the counter goes up, so a test that has seen the count reach 1
      // finds the entry in Disconnected.
      Disconnected.push_back(g);
      ++UserDisconnects;
    };
    Server.SetHTTPActive(true);
    // SetUp ends only when the port is bound. A client created before that would get port 0.
    ASSERT_TRUE(PumpUntil([&] { return Server.GetHTTPBoundPort() != 0; }, 10000));
  }
  uint16_t Port() const { return Server.GetHTTPBoundPort(); }
  // Pushes and waits until the bytes are in the relay of (To, Type).
  void PushAndWait(TPusher& P, const std::vector<uint8_t>& Bytes, const TGUID& To, uint16_t Type) {
    // The size is -1 while no relay exists. Raising it to 0 keeps the mere creation of an empty
    // relay from passing for arrived bytes.
    const int64_t before = std::max<int64_t>(Server.GetRelayBufferSize(To, Type), 0);
    // A failed ASSERT leaves just this helper, and the calling test goes on.
    ASSERT_TRUE(P.Send(Bytes));
    // Any growth is enough, so a large block may be only partly in when this returns. Nobody may
    // pull from the same relay meanwhile, or the size could fall and the wait run out.
    ASSERT_TRUE(PumpUntil([&] { return Server.GetRelayBufferSize(To, Type) > before; }, 10000));
  }
  // The commands of one pull of the client's command relay.
  std::vector<std::unique_ptr<TZNCmd>> PullCommands(TPullClient& C) {
    std::vector<std::unique_ptr<TZNCmd>> out;
    // A pull takes the entries out of the relay, so commands the caller ignores are gone. Entries
    // that don't parse as a command are left out of the result.
    const TReply r = C.Pull("CDGET");
    for (const TEntry& e : r.Entries) {
      auto cmd = std::make_unique<TZNCmd>();
      if (CommandOf(e.Piece, *cmd)) out.push_back(std::move(cmd));
    }
    return out;
  }
  // Pulls until a command of that name came (or the time is up).
  bool PullUntilCommand(TPullClient& C, const std::string& Name, TZNCmd* Out = nullptr, int Tries = 100) {
    // Commands with other names are dropped on the way, and so are those behind the match in the
    // same pull. Tests must therefore ask in the order they expect. 100 tries mean about 2 s of
    // pauses.
    for (int i = 0; i < Tries; ++i) {
      for (auto& c : PullCommands(C))
        if (c->Cmd == Name) {
          // The command belongs to the vector of this pull and dies with it, so the caller gets a
          // copy. Out stays untouched when nothing is found.
          if (Out) Out->Assign(c.get());
          return true;
        }
      PumpFor(20);
    }
    return false;
  }
};

TEST_F(RelayServer, PullSessionsCarryWhatWasPushedForTheClient) {
  // The pull must come before the pushes, because a block for a client without a relay of that
  // type is dropped.
  TPullClient a(Port(), kA);
  TReply r = a.Pull("UDGET");
  EXPECT_EQ(r.Marker, "hmSN") << "the first request makes the relay";
  EXPECT_EQ(r.DataLen, 0);
  EXPECT_EQ(r.Key, Server.GetSessionKey());
  EXPECT_EQ(UserConnects.load(), 1);

  TPusher sender(Port());
  const auto one = Block(4, kSender, kA, TGUID{}, Text("first block"));
  const auto two = Block(4, kSender, kA, TGUID{}, nettest::Pattern(5000, 5));
  PushAndWait(sender, one, kA, 4);
  PushAndWait(sender, two, kA, 4);
  // Nobody pulls for B: its block is dropped, and no entry is made for it.
  ASSERT_TRUE(sender.Send(Block(4, kSender, kB, TGUID{}, Text("lost"))));

  r = a.Pull("UDGET");
  ASSERT_EQ(r.Marker, "hmSB");
  EXPECT_TRUE(r.EndMatches);
  // The number of entries is left open, since a block may be relayed in several pieces. What
  // counts is that the joined bytes equal both blocks in the order sent.
  std::vector<uint8_t> joined;
  for (const TEntry& e : r.Entries) {
    EXPECT_EQ(std::string(e.Head.MARKER, 4), "hmHT");
    EXPECT_EQ(e.Head.GUIDTo, kA);
    EXPECT_EQ(e.Head.GUIDFrom, kSender);
    joined.insert(joined.end(), e.Piece.begin(), e.Piece.end());
  }
  EXPECT_EQ(joined, Cat({one, two}));
  // The pull before this one emptied the relay. The relay itself lives on, so the next line still
  // finds a single connect notice.
  EXPECT_EQ(a.Pull("UDGET").Marker, "hmSN");
  EXPECT_EQ(UserConnects.load(), 1);
  // -1 means that there is no relay, as opposed to 0 for an empty one.
  EXPECT_EQ(Server.GetRelayBufferSize(kB, 4), -1);
  bool isNew = false;
  Server.GetSenderGUID(kB, isNew);
  Server.WithLists([&](TZNListGUID&, TZNListGUID& senders, TZNListGUID&) {
    bool n = false;
    EXPECT_EQ(senders.GetSenderItem(kB, n, false), nullptr) << "routing creates no access entry";
  });
}

TEST_F(RelayServer, AClearRequestEndsTheRelayAndTheNextRequestStartsAfresh) {
  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("ADGET").Marker, "hmSN");
  EXPECT_EQ(Server.GetRelayCount(), 1);
  EXPECT_EQ(a.Pull("CLRAD").Marker, "hmSN");
  // The answer to the clear request may come before the relay has ended, so the count is waited
  // for. A pull sent too early could still meet the old relay.
  EXPECT_TRUE(PumpUntil([&] { return Server.GetRelayCount() == 0; }));
  EXPECT_EQ(a.Pull("ADGET").Marker, "hmSN");
  EXPECT_EQ(Server.GetRelayCount(), 1);
  EXPECT_EQ(UserConnects.load(), 2);
  EXPECT_EQ(UserDisconnects.load(), 0) << "a relay ended by its client is not a disconnect";
}

TEST_F(RelayServer, ASecondConnectionOfTheSameClientIsRefusedAndTheHolderIsTold) {
  TPullClient first(Port(), kA);
  // The notice about the second connection travels through the command relay, so the first client
  // has to open that one too.
  ASSERT_EQ(first.Pull("CDGET").Marker, "hmSN");
  ASSERT_EQ(first.Pull("UDGET").Marker, "hmSN");
  TPullClient second(Port(), kA);
  // Sent without reading a reply, because the expected answer is a closed connection.
  ASSERT_TRUE(second.Send(Request("UDGET", kA)));
  EXPECT_TRUE(second.Closed());
  TZNCmd cmd;
  ASSERT_TRUE(PullUntilCommand(first, "ZNS_DISCONNECT", &cmd));
  EXPECT_EQ(cmd.GetAsStringSafe("Reason"), "OTHER USER");
  EXPECT_EQ(first.Pull("UDGET").Marker, "hmSN") << "the holder keeps its relay";
}

TEST_F(RelayServer, ANullGUIDRequestClosesTheConnection) {
  TPullClient z(Port(), TGUID{});
  ASSERT_TRUE(z.Send(Request("VDGET", TGUID{})));
  EXPECT_TRUE(z.Closed());
  EXPECT_EQ(Server.GetRelayCount(), 0);
}

TEST_F(RelayServer, GroupBlocksReachEveryMemberButTheSender) {
  TPullClient a(Port(), kA), b(Port(), kB), c(Port(), kC);
  // Each client opens both relays first. The command relay receives the join results. The user
  // data relay makes the later "hmSN" of A and C meaningful: without it a wrongly routed block
  // would be dropped unseen.
  for (TPullClient* p : {&a, &b, &c}) {
    ASSERT_EQ(p->Pull("CDGET").Marker, "hmSN");
    ASSERT_EQ(p->Pull("UDGET").Marker, "hmSN");
  }
  TPusher pa(Port()), pb(Port());
  pa.Command(kA, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Cmd);
  pb.Command(kB, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Cmd);
  // Both results are awaited before the block is sent, since the joins and the block use different
  // connections. A block overtaking B's join would find no member.
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GROUP_JOIN"));
  ASSERT_TRUE(PullUntilCommand(b, "ZNS_RESULT_GROUP_JOIN"));
  const auto block = Block(4, kA, TGUID{}, kGroup, Text("to the group"));
  PushAndWait(pa, block, kB, 4);
  const TReply rb = b.Pull("UDGET");
  ASSERT_EQ(rb.Entries.size(), 1u);
  EXPECT_EQ(rb.Entries[0].Piece, block);
  // The block names only the group and has a null receiver. The server fills in the member in the
  // entry's head and leaves the block's own bytes as they were.
  EXPECT_EQ(rb.Entries[0].Head.GUIDTo, kB);
  EXPECT_EQ(rb.Entries[0].Head.GUIDGroup, kGroup);
  EXPECT_EQ(a.Pull("UDGET").Marker, "hmSN") << "not back to its sender";
  EXPECT_EQ(c.Pull("UDGET").Marker, "hmSN") << "not to a non-member";
}

TEST_F(RelayServer, AcceptListsDecideWhoseBlocksAClientTakes) {
  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("UDGET").Marker, "hmSN");
  TPusher pa(Port()), ps(Port()), pc(Port());
  pa.Command(kA, TCmdBuilder("ZNS_ADD_RECV_USER").Str("GUIDUser", GUIDToStringA(kSender)).Cmd);
  // The test reads no answer to this command, so it gives the server a fixed time to apply it
  // before blocks are sent.
  PumpFor(200);
  ASSERT_TRUE(pc.Send(Block(4, kC, kA, TGUID{}, Text("from C"))));
  PushAndWait(ps, Block(4, kSender, kA, TGUID{}, Text("from the sender")), kA, 4);
  TReply r = a.Pull("UDGET");
  ASSERT_EQ(r.Entries.size(), 1u);
  EXPECT_EQ(r.Entries[0].Head.GUIDFrom, kSender);
  // Accepting nobody, then everybody again.
  pa.Command(kA, TCmdBuilder("ZNS_DEL_RECV_USER").Str("GUIDUser", GUIDToStringA(kSender)).Cmd);
  PumpFor(200);
  // Plain Send instead of PushAndWait, because the relay must not grow and the wait would run into
  // its time limit. The emptied list means that nobody is accepted, not everybody.
  ASSERT_TRUE(ps.Send(Block(4, kSender, kA, TGUID{}, Text("refused"))));
  PumpFor(200);
  EXPECT_EQ(a.Pull("UDGET").Marker, "hmSN");
  pa.Command(kA, TCmdBuilder("ZNS_DEL_RECV_ALL").Int("AllowAll", 1).Cmd);
  PumpFor(200);
  PushAndWait(pc, Block(4, kC, kA, TGUID{}, Text("from C again")), kA, 4);
  EXPECT_EQ(a.Pull("UDGET").Entries.size(), 1u);
}

// ---- Commands ------------------------------------------------------------------------------------

TEST_F(RelayServer, GroupJoinsOwnersPasswordsAndLimits) {
  Server.SetMaxGroupCount(2);
  ASSERT_TRUE(PumpUntil([&] { return Server.GetHTTPBoundPort() != 0; }, 10000));
  TPullClient a(Port(), kA), b(Port(), kB);
  ASSERT_EQ(a.Pull("CDGET").Marker, "hmSN");
  ASSERT_EQ(b.Pull("CDGET").Marker, "hmSN");
  TPusher pa(Port()), pb(Port());
  const std::string g = GUIDToStringA(kGroup);
  // An empty Password leaves the parameter out altogether instead of sending an empty one.
  auto join = [&](TPusher& P, const TGUID& Who, const std::string& Group, const std::string& Password,
                  bool OnlyExisting) {
    TCmdBuilder c("ZNS_GROUP_JOIN");
    c.Int("STATUS", 0).Str("GUIDGroup", Group).Bool("Permanent", false).Str("USERDATA1", "one").Str("USERDATA2", "two");
    if (!Password.empty()) c.Str("Password", Password);
    c.Bool("OnlyExistingGroup", OnlyExisting);
    P.Command(Who, c.Cmd);
  };
  // The steps run in order on the same server and build on each other. kGroup is the first of two
  // allowed groups. The unknown one is refused and not created, so 0x8888 still fits as the second
  // and 0x9999 fails as the third.
  struct Step {
    const char* Name;
    TPusher* P;
    TPullClient* C;
    TGUID Who;
    std::string Group, Password;
    bool OnlyExisting, Access;
    int64_t Error;
  } steps[] = {
      {"creates the group", &pa, &a, kA, g, "secret", false, true, 0},
      {"wrong password", &pb, &b, kB, g, "guess", false, false, 2},
      {"right password", &pb, &b, kB, g, "secret", false, true, 0},
      {"unknown group, only existing", &pb, &b, kB, GUIDToStringA(G(0x7777)), "", true, false, 1},
      {"second group", &pb, &b, kB, GUIDToStringA(G(0x8888)), "", false, true, 0},
      {"third group is beyond the limit", &pb, &b, kB, GUIDToStringA(G(0x9999)), "", false, false, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Name);
    join(*s.P, s.Who, s.Group, s.Password, s.OnlyExisting);
    TZNCmd r;
    ASSERT_TRUE(PullUntilCommand(*s.C, "ZNS_RESULT_GROUP_JOIN", &r));
    EXPECT_EQ(r.GetAsStringSafe("GUIDGroup"), s.Group);
    // The default is the opposite of the expected value, so an answer without the parameter fails
    // the check.
    EXPECT_EQ(r.GetAsBooleanSafe("Access", !s.Access), s.Access);
    EXPECT_EQ(r.GetAsIntegerSafe("Error", 0), s.Error);
    // Needed besides the value check, whose default 0 would hide a missing parameter: "Error" may
    // be there only when the join failed.
    EXPECT_EQ(r.ParamByName("Error") != nullptr, s.Error != 0);
  }
  // A's forwarded copy of B's join carries no password.
  bool sawJoin = false;
  // A's relay has not been pulled since the first step, so the copies of B's joins are still
  // waiting in it.
  for (int i = 0; i < 20 && !sawJoin; ++i)
    for (auto& c : PullCommands(a))
      if (c->Cmd == "ZNS_GROUP_JOIN") {
        sawJoin = true;
        EXPECT_EQ(c->ParamByName("Password"), nullptr);
      }
  EXPECT_TRUE(sawJoin);

  pb.Command(kB, TCmdBuilder("ZNS_GET_GROUP_INFO").Str("GUIDGroup", g).Cmd);
  TZNCmd info;
  ASSERT_TRUE(PullUntilCommand(b, "ZNS_RESULT_GET_GROUP_INFO", &info));
  // A created the group and stays its owner after B has joined.
  EXPECT_EQ(info.GetAsStringSafe("Owner"), GUIDToStringA(kA));
  EXPECT_EQ(info.GetAsStringSafe("USERDATA1"), "one");
  EXPECT_EQ(info.GetAsStringSafe("USERDATA2"), "two");
  EXPECT_EQ(info.ParamByName("USERDATA3"), nullptr);

  pb.Command(kB, TCmdBuilder("ZNS_LIST_USER_GROUP").Str("GUIDGroup", g).Cmd);
  TZNCmd list;
  ASSERT_TRUE(PullUntilCommand(b, "ZNS_RESULT_LIST_USER_GROUP", &list));
  EXPECT_EQ(list.GetAsIntegerSafe("USER_COUNT", -1), 2);
  // Members are listed in the order they joined, numbered from 1.
  EXPECT_EQ(list.GetAsStringSafe("GUID1"), GUIDToStringA(kA));
  EXPECT_EQ(list.GetAsStringSafe("GUID2"), GUIDToStringA(kB));
}

TEST_F(RelayServer, EnumerationsAnswerOnlyWithTheirOptions) {
  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("CDGET").Marker, "hmSN");
  TPusher pa(Port());
  pa.Command(kA, TCmdBuilder("ZNS_GET_ALL_USERS").Cmd);
  PumpFor(300);
  // Three tries are enough here because 300 ms have already passed. A wait for something that must
  // not come uses up all its tries.
  EXPECT_FALSE(PullUntilCommand(a, "ZNS_RESULT_GET_ALL_USERS", nullptr, 3)) << "not without its options";
  Server.SetCmdOptions({zncpUseSystemCmd, zncpCmdAllUsers});
  pa.Command(kA, TCmdBuilder("ZNS_GET_ALL_USERS").Cmd);
  TZNCmd r;
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GET_ALL_USERS", &r));
  EXPECT_EQ(r.GetAsIntegerSafe("GUIDCount", -1), 1);
  EXPECT_EQ(r.GetAsStringSafe("GUIDUser1"), GUIDToStringA(kA));
}

// "GUIDCount" from the wire bounds nothing: the command carries at most 255 parameters.
TEST_F(RelayServer, AHugeGUIDCountIsAnsweredAtOnce) {
  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("CDGET").Marker, "hmSN");
  Server.SetCmdOptions({zncpUseSystemCmd, zncpCmdAllOnline});
  TPusher pa(Port());
  // The count claims 2^62 users but two are sent. A loop that trusted it would keep the server
  // busy practically forever, so an answer to the later query shows that the loop ended.
  pa.Command(kA, TCmdBuilder("ZNS_ADD_RECV_USERS")
                     .Int("GUIDCount", int64_t(1) << 62)
                     .Str("GUIDUser1", GUIDToStringA(kB))
                     .Str("GUIDUser2", GUIDToStringA(kC))
                     .Cmd);
  pa.Command(kA, TCmdBuilder("ZNS_RECV_CONNECT").Int("STATUS", 0).Cmd);
  pa.Command(kA, TCmdBuilder("ZNS_GET_ALL_ONLINE").Cmd);
  TZNCmd r;
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GET_ALL_ONLINE", &r, 50));
  EXPECT_EQ(r.GetAsIntegerSafe("GUIDCount", -1), 1);
  Server.WithLists([&](TZNListGUID&, TZNListGUID& senders, TZNListGUID&) {
    bool n = false;
    const auto* e = senders.GetSenderItem(kA, n, false);
    ASSERT_NE(e, nullptr);
    // The two GUIDs that were really present are taken, and the numbers without a parameter add
    // nothing.
    EXPECT_EQ(e->Receivers.Count, 2);
    EXPECT_EQ(e->Mask, cZNMaskAcceptAll);
  });
}

TEST_F(RelayServer, AClientThatStopsPullingGoesAndItsPeersHearOfIt) {
  // Short, so that the test needn't wait long for A to be given up. The time counts for B as well,
  // which stays alive just because it keeps pulling.
  Server.RelayIdleTime = 600;
  TPullClient a(Port(), kA), b(Port(), kB);
  ASSERT_EQ(a.Pull("CDGET").Marker, "hmSN");
  ASSERT_EQ(b.Pull("CDGET").Marker, "hmSN");
  TPusher pa(Port()), pb(Port());
  pa.Command(kA, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Cmd);
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GROUP_JOIN"));
  pb.Command(kB, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Cmd);
  ASSERT_TRUE(PullUntilCommand(b, "ZNS_RESULT_GROUP_JOIN"));
  // A stops pulling; B goes on.
  TZNCmd leave;
  // Each try pulls for B and so renews its relay, while A's runs out. 200 tries give at least 4 s,
  // well above the 600 ms A needs to expire.
  ASSERT_TRUE(PullUntilCommand(b, "ZNS_GROUP_LEAVE", &leave, 200));
  // B has stopped pulling too, so this and the checks below must be through before its own relay
  // idles out. Otherwise there would be a second disconnect and an empty group.
  ASSERT_TRUE(PumpUntil([&] { return UserDisconnects.load() == 1; }, 10000));
  EXPECT_EQ(Disconnected[0], GUIDToStringA(kA));
  EXPECT_TRUE(a.Closed()) << "the relay closes its client's connection";
  Server.WithLists([&](TZNListGUID&, TZNListGUID& senders, TZNListGUID& groups) {
    bool n = false;
    EXPECT_EQ(senders.GetSenderItem(kA, n, false), nullptr) << "forgotten once its last relay ended";
    const auto* g = groups.GetGroupItem(kGroup, n, false);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Count, 1);
  });
}

// Relays that end by themselves (idle) while the TCP side is switched off: the switch waits for
// them under the list lock, and their notices must not wait for that lock in turn.
TEST_F(RelayServer, SwitchingOffWhileCommandRelaysEndByThemselvesDoesNotHang) {
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // The idle time goes from 150 to 250 ms. The pump below lasts that time minus 30 plus 10 per
    // round, so the switch comes from 30 ms before to 20 ms after the relays expire: 120 ms in
    // round 0, 270 ms in round 5.
    Server.RelayIdleTime = 150 + 20 * round;
    std::vector<std::unique_ptr<TPullClient>> clients;
    std::vector<std::unique_ptr<TPusher>> pushers;
    // All twelve join one group, so a relay that ends has other members to notify. These are the
    // notices that could meet the lock.
    for (uint32_t i = 0; i < 12; ++i) {
      const TGUID g = G(0x1000 + i);
      clients.push_back(std::make_unique<TPullClient>(Port(), g));
      ASSERT_EQ(clients.back()->Pull("CDGET").Marker, "hmSN");
      pushers.push_back(std::make_unique<TPusher>(Port()));
      pushers.back()->Command(g, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Cmd);
      pushers.back()->Command(g, TCmdBuilder("ZNS_RECV_CONNECT").Int("STATUS", 0).Cmd);
    }
    // Around the moment the relays give up on their silent clients.
    PumpFor(uint32_t(Server.RelayIdleTime.load() - 30 + 10 * round));
    // A deadlock shows as a hang in this call. When it returns, no relay may be left.
    Server.SetHTTPActive(false);
    EXPECT_EQ(Server.GetRelayCount(), 0);
    // The port may differ after the restart, which is why the clients of the next round ask Port()
    // again.
    Server.SetHTTPActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Server.GetHTTPBoundPort() != 0; }, 10000));
  }
}

// ---- Faults a peer can cause -------------------------------------------------------------------

TEST_F(RelayServer, AClientThatPullsAndNeverReadsStallsNobody) {
  TPullClient slow(Port(), kA), b(Port(), kB);
  // A small receive buffer leaves the kernel little room to absorb data for this client, so the
  // server's send blocks soon.
  int tiny = 4096;
  ::setsockopt(slow.Sock, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  ASSERT_EQ(slow.Pull("UDGET").Marker, "hmSN");
  ASSERT_EQ(b.Pull("UDGET").Marker, "hmSN");
  TPusher p(Port());
  // Megabytes for the client that never reads: its relay blocks in its own send.
  const auto big = Block(4, kSender, kA, TGUID{}, nettest::Pattern(400000, 7));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(p.Send(big));
  // 6 blocks of 400000 bytes make 2.4 MB. More than a million must be waiting before the pull, so
  // that a single answer is far too big for the socket buffers.
  ASSERT_TRUE(PumpUntil([&] { return Server.GetRelayBufferSize(kA, 4) > 1000000; }, 10000));
  // The request is sent and its answer never read. The pause after it lets the relay get stuck in
  // its send before B is measured.
  ASSERT_TRUE(slow.Send(Request("UDGET", kA)));
  PumpFor(300);
  for (int round = 0; round < 3; ++round) {
    const auto block = Block(4, kSender, kB, TGUID{}, Text("round " + std::to_string(round)));
    // Taken before the send, so it covers the whole way through the server. The 5000 in the loop
    // only stops a failed run from hanging, and the limit that counts is the 1000 below.
    const int64_t t0 = ZNXGetTickCount();
    ASSERT_TRUE(p.Send(block));
    TReply r;
    while (r.Entries.empty() && ZNXGetTickCount() - t0 < 5000) r = b.Pull("UDGET");
    ASSERT_EQ(r.Entries.size(), 1u);
    EXPECT_EQ(r.Entries[0].Piece, block);
    EXPECT_LT(ZNXGetTickCount() - t0, 1000) << "the others get their data within a second";
  }
}

TEST_F(RelayServer, RandomGUIDRequestsKeepThreadsAndMemoryBounded) {
  // 20 connections with 500 requests each ask for 10000 relays, 50 times this cap.
  Server.MaxRelays = 200;
  const int threadsBefore = Threads();
  const int64_t rssBefore = RssKiB();
  // A fixed seed gives the same GUIDs in each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int conn = 0; conn < 20; ++conn) {
    TPullClient c(Port(), kA);
    std::vector<uint8_t> burst;
    for (int i = 0; i < 500; ++i) {
      TGUID g{};
      g.D1 = rng();
      g.D2 = uint16_t(rng());
      g.D3 = uint16_t(rng());
      for (auto& b : g.D4) b = uint8_t(rng());
      const auto r = Request(i % 2 ? "VDGET" : "ADGET", g);
      burst.insert(burst.end(), r.begin(), r.end());
    }
    // All 500 requests are written before the first answer is read, and one connection speaks for
    // 500 different GUIDs.
    ASSERT_TRUE(c.Send(burst));
    // Every request is answered: "hmSN" by a new relay or, beyond the cap, by the server.
    int answered = 0;
    while (answered < 500 && c.Read().Marker == "hmSN") ++answered;
    EXPECT_EQ(answered, 500);
  }
  EXPECT_LE(Server.GetRelayCount(), 200);
  // Allows one thread for each relay under the cap and 16 for everything else. One thread per
  // request would go far beyond it.
  EXPECT_LE(Threads(), threadsBefore + 200 + 16);
  if (kMemoryIsMeaningful) {
    // 200 MiB, which is 1 MiB for each relay under the cap.
    EXPECT_LT(RssKiB() - rssBefore, 200 * 1024) << "KiB";
  }
  Server.WithLists([&](TZNListGUID&, TZNListGUID& senders, TZNListGUID&) {
    EXPECT_LE(senders.CountItem(), 200u) << "no access entry is kept for a refused request";
  });
}

TEST_F(RelayServer, RepeatedWrongPasswordsStallNobody) {
  TPullClient a(Port(), kA), b(Port(), kB), c(Port(), kC);
  for (TPullClient* p : {&a, &b}) ASSERT_EQ(p->Pull("CDGET").Marker, "hmSN");
  ASSERT_EQ(c.Pull("UDGET").Marker, "hmSN");
  TPusher pa(Port()), pb(Port()), ps(Port());
  const std::string g = GUIDToStringA(kGroup);
  pa.Command(kA, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", g).Str("Password", "right").Cmd);
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GROUP_JOIN"));
  std::vector<uint8_t> guesses;
  // The passwords run from w0 to w39 and none is "right", so all 40 joins fail. They are sent in
  // one go, so the server has the whole queue before it.
  for (int i = 0; i < 40; ++i) {
    const auto one = Block(8, kB, TGUID{}, TGUID{},
                           CommandPayload(TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", g).Str("Password", "w" + std::to_string(i)).Cmd));
    guesses.insert(guesses.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(pb.Send(guesses));
  // 40 wrong guesses cost 4 s of pauses; the side's reading goes on meanwhile.
  const int64_t t0 = ZNXGetTickCount();
  const auto block = Block(4, kSender, kC, TGUID{}, Text("meanwhile"));
  ASSERT_TRUE(ps.Send(block));
  TReply r;
  while (r.Entries.empty() && ZNXGetTickCount() - t0 < 5000) r = c.Pull("UDGET");
  ASSERT_EQ(r.Entries.size(), 1u);
  // The pauses add up to 4 s, about 100 ms per guess. If reading waited for them, C's block would
  // arrive well after this limit.
  EXPECT_LT(ZNXGetTickCount() - t0, 1000);
  int errors = 0;
  // 400 tries of 20 ms give at least 8 s, twice what the pauses take.
  for (int i = 0; i < 400 && errors < 40; ++i) {
    for (auto& cmd : PullCommands(b))
      if (cmd->Cmd == "ZNS_RESULT_GROUP_JOIN") {
        EXPECT_FALSE(cmd->GetAsBooleanSafe("Access", true));
        EXPECT_EQ(cmd->GetAsIntegerSafe("Error", 0), 2);
        ++errors;
      }
    PumpFor(20);
  }
  EXPECT_EQ(errors, 40);
  // The bound lies below the full 4 s because t0 is taken after the guesses were sent, when the
  // first pauses may already be running. Answers that skipped the pause would arrive much sooner.
  EXPECT_GE(ZNXGetTickCount() - t0, 3000) << "each wrong guess is answered after its pause";
}

TEST_F(RelayServer, CommandsAndRequestsSplitAtEveryByteThroughSocat) {
  const std::string socat = inet_test::FindProgram("socat");
  // A missing tool fails the test instead of skipping it, so the case can't drop out unnoticed.
  if (socat.empty()) GTEST_FAIL() << "socat is not installed (scripts/deps installs it)";
  uint16_t port = 0;
  const uint16_t target = Port();
  // socat copies one byte at a time in both directions, and fork lets it serve the client and the
  // pusher as separate connections. The helper passes the port to try and stores the one in use in
  // port.
  auto relay = inet_test::StartListening(
      [&](uint16_t P) {
        return std::make_unique<inet_test::TProcess>(std::vector<std::string>{
            socat, "-b", "1", "TCP-LISTEN:" + std::to_string(P) + ",bind=127.0.0.1,reuseaddr,fork",
            "TCP:127.0.0.1:" + std::to_string(target)});
      },
      port);
  ASSERT_TRUE(relay);
  TPullClient a(port, kA);
  ASSERT_EQ(a.Pull("CDGET").Marker, "hmSN");
  ASSERT_EQ(a.Pull("UDGET").Marker, "hmSN");
  TPusher p(port);
  p.Command(kA, TCmdBuilder("ZNS_GROUP_JOIN").Str("GUIDGroup", GUIDToStringA(kGroup)).Str("USERDATA1", "split").Cmd);
  TZNCmd r;
  ASSERT_TRUE(PullUntilCommand(a, "ZNS_RESULT_GROUP_JOIN", &r, 300));
  EXPECT_TRUE(r.GetAsBooleanSafe("Access", false));
  const auto block = Block(4, kSender, kA, TGUID{}, Text("one byte at a time"));
  ASSERT_TRUE(p.Send(block));
  std::vector<uint8_t> joined;
  // The block may be spread over many pulls, so the pieces are collected until its full length is
  // reached or the tries are used up.
  for (int i = 0; i < 300 && joined.size() < block.size(); ++i) {
    for (const TEntry& e : a.Pull("UDGET").Entries) joined.insert(joined.end(), e.Piece.begin(), e.Piece.end());
    PumpFor(10);
  }
  EXPECT_EQ(joined, block);
}

TEST_F(RelayServer, BufferFilesLiveInAPrivateFolderNobodyCanPrepare) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char base[] = "/tmp/zn_relay_test_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  // Set before the first file pull, since that pull creates the relay and its buffer file.
  Server.SetTempFolder(base);
  // The name a shared folder would have used, made a link to a file of ours.
  const std::string victim = std::string(base) + "/victim";
  { std::ofstream(victim) << "keep"; }
  const std::string predicted = std::string(base) + "/" + GUIDToStringA(kA) + ".16";
  ASSERT_EQ(symlink(victim.c_str(), predicted.c_str()), 0);

  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("FDGET").Marker, "hmSN");
  const std::string folder = Server.GetRelayFolder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  // lstat describes the name itself. With stat, a link to a proper folder would pass the checks
  // below.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  const std::string file = folder + "/" + GUIDToStringA(kA) + ".16";
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file block goes through the file buffer and out in pieces.
  std::vector<uint8_t> payload = nettest::Pattern(300000, 11);
  // The header is written field by field, because a file block has more fields than the other
  // types. The fields are read by position, so their order matters, and the payload size of 300000
  // goes in twice.
  std::vector<uint8_t> fileHead{'m', 'd', 'B', 'D'};
  Put16(fileHead, 16 | 0x300);
  PutGUID(fileHead, kSender);
  PutGUID(fileHead, kA);
  Put16(fileHead, 0);
  Put16(fileHead, 0);
  Put64(fileHead, int64_t(payload.size()));
  fileHead.push_back(2);
  fileHead.insert(fileHead.end(), {'x', 0});
  PutGUID(fileHead, kGroup);
  Put64(fileHead, 0);
  Put64(fileHead, int64_t(payload.size()));
  const auto block = Cat({fileHead, payload});
  TPusher p(Port());
  ASSERT_TRUE(p.Send(block));
  // Waits for header and payload together, so that the single pull below can return the complete
  // block.
  ASSERT_TRUE(PumpUntil([&] { return Server.GetRelayBufferSize(kA, 16) >= int64_t(block.size()); }, 10000));
  std::vector<uint8_t> joined;
  for (const TEntry& e : a.Pull("FDGET").Entries) joined.insert(joined.end(), e.Piece.begin(), e.Piece.end());
  EXPECT_EQ(joined, block);
  std::ifstream in(victim);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep") << "the link was not followed";
  Server.SetHTTPActive(false);
  // Switching the side off ends the relay, and the name must be gone when the call returns.
  EXPECT_NE(lstat(file.c_str(), &st), 0) << "the buffer file goes with its relay";
  unlink(predicted.c_str());
  unlink(victim.c_str());
}

TEST(RelayBufferFile, OpenedEmptyNeverThroughALinkAndReusedOnlyWhenAsked) {
  char base[] = "/tmp/zn_relay_file_XXXXXX";
  ASSERT_NE(mkdtemp(base), nullptr);
  const std::string dir = base, name = "{X}.16", path = dir + "/" + name, other = dir + "/other";
  { std::ofstream(other) << "other"; }
  { std::ofstream(path) << "old bytes"; }
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // Reused when asked: the same file, emptied.
  int fd = ZNRelayOpenBufferFile(dir, name, true);
  // Descriptors 0 to 2 are the standard streams, so a new one is at least 3 and a failure is
  // negative.
  ASSERT_GE(fd, 3);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  // The same inode number proves that the existing file was kept, and the size 0 that its old
  // bytes were removed.
  EXPECT_EQ(st.st_ino, before.st_ino);
  EXPECT_EQ(st.st_size, 0);
  close(fd);
  // Replaced otherwise.
  fd = ZNRelayOpenBufferFile(dir, name, false);
  ASSERT_GE(fd, 3);
  ASSERT_EQ(fstat(fd, &st), 0);
  // The inode number proves nothing here, since a file system may give the freed number to the new
  // file. The mode shows that just the owner can read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);
  // A link in its place is not followed either way.
  unlink(path.c_str());
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  // When reuse is asked for, a link makes the call fail, because emptying the file behind it would
  // destroy someone else's data.
  EXPECT_LT(ZNRelayOpenBufferFile(dir, name, true), 0);
  // Without reuse, the link is removed and a new file takes its name. The file it pointed to must
  // keep its text, which is checked below.
  fd = ZNRelayOpenBufferFile(dir, name, false);
  EXPECT_GE(fd, 3);
  if (fd >= 0) close(fd);
  std::ifstream in(other);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "other");
  unlink(path.c_str());
  unlink(other.c_str());
  rmdir(base);
}

TEST_F(RelayServer, AMemoryBufferBeyondItsLimitIsDiscardedAndTold) {
  std::vector<std::pair<bool, TZNKindLimit>> notices;
  Server.OnLimitBuffer = [&](vcl::TObject*, const TGUID&, uint16_t, int32_t, int32_t, TZNKindLimit k) {
    notices.push_back({true, k});
  };
  Server.GetBufferOptions()->SetUserDataBufferSize(10000);
  TPullClient a(Port(), kA);
  ASSERT_EQ(a.Pull("UDGET").Marker, "hmSN");
  TPusher p(Port());
  // Three blocks bring the buffer a little above 9000 bytes and the fourth above 12000, past the
  // limit of 10000. The fourth must still add bytes, as PushAndWait demands growth, so passing the
  // limit brings a warning first.
  for (int i = 0; i < 4; ++i) PushAndWait(p, Block(4, kSender, kA, TGUID{}, nettest::Pattern(3000, uint32_t(i))), kA, 4);
  // Sent without waiting for growth, because this block may make the buffer shrink.
  ASSERT_TRUE(p.Send(Block(4, kSender, kA, TGUID{}, nettest::Pattern(3000, 9))));
  ASSERT_TRUE(PumpUntil([&] { return notices.size() >= 2; }, 10000));
  EXPECT_EQ(notices[0].second, znmklWarrning);
  EXPECT_EQ(notices[1].second, znmklClearBuffer);
  EXPECT_LT(Server.GetRelayBufferSize(kA, 4), 10000);
}

// ---- Real senders through the server --------------------------------------------------------------

struct TSenderCase {
  const char* Name;
  TZNProtocol Protocol;
};

// Takes the running server of RelayServer and adds the protocol as a parameter, so one test body
// covers all three ways of pushing.
class RelayFromSenders : public RelayServer, public ::testing::WithParamInterface<TSenderCase> {};

TEST_P(RelayFromSenders, UserDataPushedBySenderReachesThePullingClient) {
  const TSenderCase c = GetParam();
  if (c.Protocol == znpUDP) {
    // SetUp starts only the HTTP side, which serves the TCP and HTTP senders. UDP has its own
    // socket and its own port.
    Server.SetUDPActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Server.GetUDPBoundPort() != 0; }, 10000));
  }
  TPullClient a(Port(), kA);
  // The client pulls once before the sender starts. Without its relay the data would have nowhere
  // to go.
  ASSERT_EQ(a.Pull("UDGET").Marker, "hmSN");
  TZNCamSender sender(nullptr);
  sender.SetProtocol(c.Protocol);
  sender.ReceiverHost = "127.0.0.1";
  sender.ReceiverPort = c.Protocol == znpUDP ? Server.GetUDPBoundPort() : Port();
  sender.SetGUIDFrom(GUIDToStringA(kSender));
  sender.SetActive(true);
  ASSERT_TRUE(sender.GetActive());
  const auto data = nettest::Pattern(c.Protocol == znpUDP ? 2000 : 60000, 21);
  vcl::TMemoryStream s;
  s.WriteBuffer(data.data(), int64_t(data.size()));
  ASSERT_TRUE(sender.SendUserData(s, GUIDToStringA(kA), "", 0));
  std::vector<uint8_t> joined;
  for (int i = 0; i < 300 && joined.size() < data.size(); ++i) {
    for (const TEntry& e : a.Pull("UDGET").Entries) {
      EXPECT_EQ(e.Head.GUIDFrom, kSender);
      // The entry's marker tells how the block reached the server: "hmHU" for UDP and "hmHT" for
      // both stream protocols.
      EXPECT_EQ(std::string(e.Head.MARKER, 4), c.Protocol == znpUDP ? "hmHU" : "hmHT");
      size_t skip = 0;
      nettest::THeader h;
      // Only a piece that starts a block has a header to skip. For a continuation ReadHeader fails
      // and skip stays 0, so joined collects pure payload even when the data comes in several
      // blocks or pieces.
      if (nettest::ReadHeader(e.Piece.data(), e.Piece.size(), h)) skip = size_t(h.Length);
      joined.insert(joined.end(), e.Piece.begin() + std::ptrdiff_t(skip), e.Piece.end());
    }
    PumpFor(20);
  }
  EXPECT_EQ(joined, data);
  sender.SetActive(false);
}

INSTANTIATE_TEST_SUITE_P(Protocols, RelayFromSenders,
                         ::testing::Values(TSenderCase{"TCP", znpTCP}, TSenderCase{"HTTP", znpHTTP},
                                           TSenderCase{"UDP", znpUDP}),
                         [](const auto& I) { return std::string(I.param.Name); });

}  // namespace
