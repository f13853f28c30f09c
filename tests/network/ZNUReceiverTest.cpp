/*
 * Runs TZNCamReceiver against loopback sockets, hand-built sender lists and hand-posted command,
 * data and file records. Socket input goes from a test peer through the receiver's threads to
 * TCollectingReader, while posted records become events when the test pumps messages. TRecv ties a
 * receiver, its reader and a table of event counts together. Tests that need a connection set the
 * protocol, activate, and wait for the bound port before they use it. The remaining tests call the
 * receiver, its collections or the file name helper directly.
 */
#include "network/ZNUReceiver.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ReceiverTestSupport.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUMessages.h"
#include "devices/ZNUAudioOutput.h"
#include "devices/ZNUSound.h"
#include "support/Pump.h"

using namespace rectest;

namespace {

// kOwn is the identity TRecv gives its receiver, while kA and kB play remote parties. The string
// forms are built from these constants during start-up, so they must stay below them in this file.
const vcl::TGUID kOwn{0x0000AAAA, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const vcl::TGUID kA{0x0000000A, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};
const vcl::TGUID kB{0x0000000B, 3, 3, {3, 3, 3, 3, 3, 3, 3, 3}};
const std::string sOwn = GUIDToStringA(kOwn), sA = GUIDToStringA(kA), sB = GUIDToStringA(kB);

// Collects the bytes the socket threads hand to the receiver's thread.
class TCollectingReader : public IZNReceiverPacketReader {
 public:
  // Takes what lies between the stream's position and its end, so a stream of 10 bytes standing at
  // 4 adds 6. The append is locked because the test thread polls the size while data is still
  // arriving. The data type and error arguments are left untouched.
  bool ReadPacket(TZNReceiverThread& /*Thread*/, vcl::TStream& Stream, TZNSocket /*Socket*/, TZNHeaderPack& /*Header*/,
                  TZNProtocol /*Protocol*/, uint16_t& /*DataType*/, int32_t& /*ClientError*/) override {
    const int64_t n = Stream.GetSize() - Stream.GetPosition();
    std::vector<uint8_t> chunk(static_cast<size_t>(n));
    if (n > 0) Stream.ReadBuffer(chunk.data(), n);
    std::lock_guard<std::mutex> lock(M);
    Bytes.insert(Bytes.end(), chunk.begin(), chunk.end());
    return true;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(M);
    return Bytes.size();
  }
  // Hands back a copy, so a test can compare the bytes after the lock is released.
  std::vector<uint8_t> Get() {
    std::lock_guard<std::mutex> lock(M);
    return Bytes;
  }
  std::mutex M;
  std::vector<uint8_t> Bytes;
};

// A receiver listening on 127.0.0.1 with its events counted by name.
struct TRecv {
  // Port 0 lets the system pick a free port, which is why tests ask GetBoundPort where to send.
  // The receiver stays inactive here, so each test can still choose protocol and port before the
  // first session.
  TRecv() {
    R->SetBindAddress(winsock::inet_addr("127.0.0.1"));
    R->SetPort(0);
    R->SetGUIDMy(sOwn);
    R->SetPacketReader(&Reader);
    // Builds a handler that keeps only the Name pointer, which is fine for the string literals
    // passed below. A name that never fired reads as 0, since the map creates missing entries with
    // that value. The handlers also hold this object's address, so a TRecv must stay where it was
    // built.
    auto count = [this](const char* Name) {
      return [this, Name](vcl::TObject*, TZNSessionKey, TZNMediaTypes, TZNSessionKey) { ++Events[Name]; };
    };
    R->OnConnecting = count("Connecting");
    R->OnConnected = count("Connected");
    R->OnConnectError = count("ConnectError");
    R->OnDisconnect = count("Disconnect");
  }
  // The receiver goes first, in the destructor body; Reader and Events are destroyed after it and
  // so still exist while it shuts down.
  ~TRecv() { delete R; }
  bool WaitConnected() {
    // Both conditions matter: the tests go on to send to the bound port, and 0 would mean there is
    // none yet.
    return PumpUntil([&] { return R->GetState() == znxsConnect && R->GetBoundPort() != 0; }, 10000);
  }

  TZNCamReceiver* R = new TZNCamReceiver(nullptr);
  TCollectingReader Reader;
  std::map<std::string, int> Events;
};

// A view that counts the clears it gets; with Shown set it shows that sender only.
class TTestView : public vcl::TComponent, public IZNCamViewer, public IZNReceiverViewFilter {
 public:
  explicit TTestView(std::string Shown) : vcl::TComponent(nullptr), FShown(std::move(Shown)) {}
  void ViewerGetImageBMP(vcl::TObject*, TZNXBitmap*, const vcl::TGUID&, uint16_t, bool) override {}
  void ClearLastFrame(bool) override { ++Clears; }
  void ViewerBeginVideoStream(vcl::TObject*) override {}
  void ViewerDoneVideoStream(vcl::TObject*, int32_t) override {}
  bool GetFullScreen() const override { return false; }
  std::string GetReceiverGUIDFrom() const override { return FShown; }
  int Clears = 0;

 private:
  std::string FShown;
};

}  // namespace

TEST(ReceiverTest, DefaultsAndBufferSizeClamp) {
  TZNCamReceiver r(nullptr);
  EXPECT_EQ(r.GetPort(), 7777);
  EXPECT_EQ(r.GetProtocol(), znpUDP);
  EXPECT_EQ(r.GetBufferSize(), 8192u);
  EXPECT_EQ(r.GetColor(), vcl::clNone);
  EXPECT_EQ(r.GetReceiveMediaTypes().Cardinality(), 5u);
  EXPECT_EQ(r.GetSessionKey(), 0u);
  EXPECT_EQ(r.GetState(), znxsDisconnect);
  // 65507 is the largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP
  // header. The limit depends on the protocol, so the same 100000 is kept under TCP below.
  r.SetBufferSize(100000);
  EXPECT_EQ(r.GetBufferSize(), 65507u);
  r.SetProtocol(znpTCP);
  r.SetBufferSize(100000);
  EXPECT_EQ(r.GetBufferSize(), 100000u);
  // Going back to UDP cuts the stored size as well, without another SetBufferSize: 100000 becomes
  // 65507.
  r.SetProtocol(znpUDP);
  EXPECT_EQ(r.GetBufferSize(), 65507u);
  // The built-in playback follows the sound settings.
  r.SetBufferDuration(500);
  r.SetMute(true);
  EXPECT_EQ(r.GetPlaySound()->GetBufferDuration(), 500);
  EXPECT_TRUE(r.GetPlaySound()->Mute.load());
  EXPECT_EQ(r.GetMaxChannelCount(), 1);
  EXPECT_EQ(r.GetOpenChannelCount(), 0);
  EXPECT_EQ(r.LastMediaType(), 0);
}

// Push over TCP, UDP and TCP behind an HTTP head: the receiver listens, reports itself connected
// (1028, then 1025), and what a sender's packetiser sends reaches the packet reader whole.
TEST(ReceiverTest, PushReceiverTakesPacketisedBlocksOverEachProtocol) {
  for (TZNProtocol protocol : {znpTCP, znpUDP, znpHTTP}) {
    SCOPED_TRACE(static_cast<int>(protocol));
    // A fresh receiver for each protocol starts the session key and the event counts anew, so the
    // exact values below hold in every pass.
    TRecv t;
    t.R->SetProtocol(protocol);
    t.R->SetActive(true);
    ASSERT_TRUE(t.WaitConnected());
    EXPECT_EQ(t.R->GetSessionKey(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return t.Events["Connected"] == 1; }, 5000));
    EXPECT_GE(t.Events["Connecting"], 1);
    const std::vector<uint8_t> payload = nettest::Pattern(20000);
    std::vector<uint8_t> expected;
    // Datagrams are checked by total length only, against the count SendUdpBlock returned. The
    // pass ends here because closing a UDP sender closes no connection, so there is no Disconnect
    // to wait for.
    if (protocol == znpUDP) {
      int32_t s = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
      const int32_t sent = SendUdpBlock(s, t.R->GetBoundPort(), payload, 8192, kA);
      ASSERT_GT(sent, 0);
      ASSERT_TRUE(PumpUntil([&] { return t.Reader.Size() == static_cast<size_t>(sent); }, 10000));
      ZNXRemoveSocket(s);
      continue;
    }
    // For HTTP the expected bytes begin with the request head; for plain TCP they stay empty until
    // the packetised blocks are appended.
    if (protocol == znpHTTP) {
      const std::string head = CreateHeader("127.0.0.1", "127.0.0.1", "", "POST");
      expected.assign(head.begin(), head.end());
    }
    const std::vector<uint8_t> wire = PacketiseTcp(payload, 4);
    expected.insert(expected.end(), wire.begin(), wire.end());
    int32_t c = nettest::ConnectTo(t.R->GetBoundPort());
    ASSERT_EQ(SendAll(c, expected), static_cast<int32_t>(expected.size()));
    // Waits for equality, so surplus bytes fail the test just as missing ones do.
    ASSERT_TRUE(PumpUntil([&] { return t.Reader.Size() == expected.size(); }, 10000));
    // The head in front of an HTTP-wrapped stream reaches the reader like any other bytes.
    EXPECT_EQ(t.Reader.Get(), expected);
    ZNXRemoveSocket(c);
    EXPECT_TRUE(PumpUntil([&] { return t.Events["Disconnect"] == 1; }, 10000));
    EXPECT_EQ(t.Events["Connecting"], 2);  // the set-up, then the accept
  }
}

// The key is 0 while inactive and counts up over the component's life: 1, then 0 after the stop,
// then 2. The protocol change on the active receiver gives 3 without a call to SetActive.
TEST(ReceiverTest, EveryActivationIsANewSession) {
  TRecv t;
  t.R->SetProtocol(znpTCP);
  t.R->SetActive(true);
  ASSERT_TRUE(t.WaitConnected());
  EXPECT_EQ(t.R->GetSessionKey(), 1u);
  t.R->SetActive(false);
  EXPECT_EQ(t.R->GetState(), znxsDisconnect);
  EXPECT_EQ(t.R->GetSessionKey(), 0u);
  EXPECT_EQ(t.R->GetReceiverThread(), nullptr);
  t.R->SetActive(true);
  ASSERT_TRUE(t.WaitConnected());
  EXPECT_EQ(t.R->GetSessionKey(), 2u);
  // A setting that shapes the connection restarts it.
  t.R->SetProtocol(znpUDP);
  ASSERT_TRUE(t.WaitConnected());
  EXPECT_EQ(t.R->GetSessionKey(), 3u);
}

TEST(ReceiverTest, FailedBindReportsAConnectError) {
  uint16_t port = 0;
  // Holds the port open until the end of the test, so the receiver's own bind to the same number
  // must fail.
  int32_t taken = OpenLoopbackListener(false, port);
  TRecv t;
  t.R->SetProtocol(znpTCP);
  t.R->SetPort(port);
  t.R->SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return t.Events["ConnectError"] == 1; }, 10000));
  // A failed bind does not switch the component off. It stays active and connecting, and its key
  // stays 0 because no session came about.
  EXPECT_TRUE(t.R->GetActive());
  EXPECT_EQ(t.R->GetState(), znxsConnecting);
  EXPECT_EQ(t.R->GetSessionKey(), 0u);
  EXPECT_EQ(t.Events["Connected"], 0);
  ZNXRemoveSocket(taken);
}

TEST(ReceiverTest, StoredActiveStartsAfterLoadingAndPullModeStarts) {
  TRecv t;
  t.R->SetProtocol(znpTCP);
  t.R->BeginLoading();
  t.R->SetActive(true);
  // While loading, the request to activate is only remembered: no thread exists until EndLoading
  // acts on it.
  EXPECT_EQ(t.R->GetReceiverThread(), nullptr);
  t.R->EndLoading();
  ASSERT_TRUE(t.WaitConnected());
  EXPECT_EQ(t.R->GetSessionKey(), 1u);
  t.R->SetActive(false);
  t.R->SetTCPConnectionType(zntcpReceiverToSender);
  // Pull mode with no sender entries: active, connecting, and no channel to open.
  t.R->SetActive(true);
  EXPECT_TRUE(t.R->GetActive());
  ASSERT_NE(t.R->GetReceiverThread(), nullptr);
  EXPECT_EQ(t.R->GetSessionKey(), 0u);
  EXPECT_EQ(t.R->GetState(), znxsConnecting);
  EXPECT_EQ(t.R->GetOpenChannelCount(), 0);
  t.R->SetActive(false);
  EXPECT_EQ(t.R->GetReceiverThread(), nullptr);
}

// The acceptance rule of the Senders list, strict for blocks without GUIDs (the null GUID).
TEST(ReceiverTest, SendersListAcceptance) {
  // An empty GUID makes an entry for any sender. VideoAcceptAll is the answer for video while that
  // entry's video list is empty.
  struct TEntry {
    std::string GUID;
    std::vector<std::string> Video;  // the entry's video list
    bool VideoAcceptAll = true;
  };
  struct TCase {
    const char* Name;
    std::vector<TEntry> Entries;
    uint16_t DataType;
    vcl::TGUID Sender;
    bool Accepted;
  };
  const vcl::TGUID null{};
  // One accepting entry is enough. A named entry compares the sender's GUID and nothing else; an
  // any-sender entry asks the list of the block's data type, and uses the default flag only if
  // that list is empty. With sA in the video list, kB is refused for type 1 although the flag is
  // true, yet accepted for type 2, whose own list is empty.
  const std::vector<TCase> cases = {
      {"no entries", {}, 1, kA, true},
      {"named entry, that sender", {{sA, {}}}, 1, kA, true},
      {"named entry, other sender", {{sA, {}}}, 1, kB, false},
      {"named entry, GUID-less block", {{sA, {}}}, 2, null, false},
      {"named entry ignores its lists", {{sA, {sB}}}, 1, kA, true},
      {"any-sender entry, empty list", {{"", {}}}, 1, kB, true},
      {"any-sender entry, empty list, no default", {{"", {}, false}}, 1, kB, false},
      {"any-sender entry, list holds sender", {{"", {sB}, false}}, 1, kB, true},
      {"any-sender entry, list holds other", {{"", {sA}}}, 1, kB, false},
      {"any-sender entry, list holds other, GUID-less", {{"", {sA}}}, 1, null, false},
      {"any-sender entry, list holds null GUID", {{"", {""}}}, 1, null, true},
      {"other media type judged by its own list", {{"", {sA}}}, 2, kB, true},
      {"second entry accepts", {{sA, {}}, {sB, {}}}, 8, kB, true},
      {"unknown data type", {{"", {}}}, 3, kA, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZNCamReceiver r(nullptr);
    for (const TEntry& e : c.Entries) {
      TZNSenderItemEx* entry = r.GetSenders()->AddSender();
      entry->SetGUIDFrom(e.GUID);
      // Only the video side is filled in, so blocks of other types meet empty lists and the
      // entry's built-in defaults.
      entry->VideoDefaultAcceptAll = e.VideoAcceptAll;
      for (const std::string& g : e.Video) static_cast<TZNSenderItem*>(entry->GetVideoSenders()->Add())->SetGUIDFrom(g);
    }
    EXPECT_EQ(r.AcceptsSender(c.DataType, c.Sender), c.Accepted);
  }
}

TEST(ReceiverTest, AddAndRemoveSender) {
  TZNCamReceiver r(nullptr);
  EXPECT_FALSE(r.AddSender(znmtVideo, sA));  // no entry to consider
  TZNSenderItemEx* any = r.GetSenders()->AddSender();
  EXPECT_TRUE(r.AddSender(znmtVideo, sA));
  EXPECT_EQ(any->GetVideoSenders()->Count(), 1);
  // Adding a sender that is already listed still reports success, but the list keeps its single
  // item.
  EXPECT_TRUE(r.AddSender(znmtVideo, sA));
  EXPECT_EQ(any->GetVideoSenders()->Count(), 1);
  // An entry of another sender is not considered; one of this sender is.
  TZNSenderItemEx* other = r.GetSenders()->AddSender();
  other->SetGUIDFrom(sB);
  TZNSenderItemEx* same = r.GetSenders()->AddSender();
  same->SetGUIDFrom(sA);
  // One call updates every entry that is considered: the any-sender entry and the one named sA
  // each gain an item, while the one named sB gains none. RemoveSender below undoes both at once,
  // and returns false when nothing is left to remove.
  EXPECT_TRUE(r.AddSender(znmtAudio, sA));
  EXPECT_EQ(any->GetAudioSenders()->Count(), 1);
  EXPECT_EQ(other->GetAudioSenders()->Count(), 0);
  EXPECT_EQ(same->GetAudioSenders()->Count(), 1);
  EXPECT_TRUE(r.RemoveSender(znmtAudio, sA));
  EXPECT_EQ(any->GetAudioSenders()->Count() + same->GetAudioSenders()->Count(), 0);
  EXPECT_FALSE(r.RemoveSender(znmtAudio, sA));
  // The collection's operations and its text form.
  TZNSenderCollection* video = any->GetVideoSenders();
  // FindGUID gives the item's index, so 0 is a hit and -1 means absent.
  EXPECT_EQ(video->FindGUID(kA), 0);
  EXPECT_EQ(video->FindGUID(kB), -1);
  // Unlike AddSender on the receiver, AddGUID reports a duplicate with false.
  EXPECT_FALSE(video->AddGUID(sA));
  EXPECT_TRUE(video->AddGUID(sB));
  vcl::TStringList texts;
  texts.Assign(video);
  EXPECT_EQ(texts.GetCount(), 2);
  EXPECT_TRUE(video->DeleteGUID(sA));
  EXPECT_EQ(video->FindGUID(kA), -1);
  // An empty string is a legal GUID here and means any sender, but text that cannot be parsed
  // raises an exception.
  EXPECT_THROW(any->SetGUIDFrom("not a guid"), vcl::EConvertError);
}

// Changes in an entry's nested list reach the hooks of the outer collection. The log reads: entry
// added, its GUID set, video item added, its GUID set, video item deleted, entry deleted.
TEST(ReceiverTest, SenderCollectionHooksFire) {
  TZNSenderCollectionEx entries(nullptr);
  std::vector<std::string> log;
  entries.OnAdd = [&](vcl::TCollectionItem*) { log.push_back("add"); };
  entries.OnModify = [&](vcl::TCollectionItem*) { log.push_back("modify"); };
  entries.OnRemove = [&](vcl::TCollectionItem*) { log.push_back("remove"); };
  TZNSenderItemEx* e = entries.AddSender();
  e->SetGUIDFrom(sA);
  static_cast<TZNSenderItem*>(e->GetVideoSenders()->Add())->SetGUIDFrom(sB);
  e->GetVideoSenders()->Delete(0);
  entries.Delete(0);
  EXPECT_EQ(log, (std::vector<std::string>{"add", "modify", "add", "modify", "remove", "remove"}));
}

namespace {

// Builds a record as if it had been read from the wire. Text parameters come before numbers, and
// every number is stored as a 64-bit integer, so a one-byte flag has to be added by hand. The
// group is fixed to kB, which the join case relies on. The caller owns the record until it moves
// it into PostCommand.
std::unique_ptr<TZNCamReceiver::TCmdRecord> Command(const std::string& Name, const vcl::TGUID& From,
                                                    const vcl::TGUID& To,
                                                    const std::vector<std::pair<std::string, std::string>>& Texts = {},
                                                    const std::vector<std::pair<std::string, int64_t>>& Numbers = {}) {
  auto rec = std::make_unique<TZNCamReceiver::TCmdRecord>();
  rec->Cmd = std::make_unique<TZNCmd>();
  rec->Cmd->Cmd = Name;
  for (const auto& [n, v] : Texts) {
    TZNCmdParamItem* p = rec->Cmd->GetParams().Add();
    p->Name = n;
    p->ParamType = znptString;
    p->SetString(v);
  }
  for (const auto& [n, v] : Numbers) {
    TZNCmdParamItem* p = rec->Cmd->GetParams().Add();
    p->Name = n;
    p->ParamType = znptInteger;
    p->SetInteger(v);
  }
  rec->HeaderPack.GUIDFrom = From;
  rec->HeaderPack.GUIDTo = To;
  rec->HeaderPack.GUIDGroup = kB;
  return rec;
}

}  // namespace

// Each system command fires its event only under its addressing condition; "ZNSU_" commands are
// user commands; commands that lack what they need, or claim more than they carry, fire nothing
// beyond what they hold.
TEST(ReceiverTest, SystemCommandDispatcher) {
  TRecv t;
  // The receiver is never activated in this test: commands are dispatched without a session,
  // unlike the user data and file records tested further down.
  t.R->SetProtocol(znpTCP);
  // Declared after t and so destroyed before it. Destroying an output clears the receiver's
  // pointer to it, as AudioOutputFollowsTheComponentsLife checks.
  TTestAudioOutput out(nullptr);
  t.R->SetAudioOutput(&out);
  std::vector<std::string> log;
  auto ev = [&](const std::string& Text) { log.push_back(Text); };
  t.R->OnReceiveCmdData = [&](vcl::TObject*, TZNSessionKey, TZNCmd* C, int32_t, const vcl::TGUID&, const vcl::TGUID&,
                              const vcl::TGUID&, uint16_t) { ev("cmd " + C->Cmd); };
  t.R->OnUserJoinsGroup = [&](TZNCamReceiver*, TZNSessionKey, const std::string& G, const std::string& U) {
    // Writes each comparison as a digit, so "join 11" means that both the group and the user were
    // the expected ones.
    ev("join " + std::to_string(G == sB) + std::to_string(U == sA));
  };
  t.R->OnUserLeavesGroup = [&](TZNCamReceiver*, TZNSessionKey, const std::string&, const std::string&) { ev("leave"); };
  t.R->OnUserEnter = [&](TZNCamReceiver*, TZNSessionKey, const std::string&) { ev("enter"); };
  t.R->OnGetAllUsers = [&](TZNCamReceiver*, TZNSessionKey, const std::string&, const std::string&, TZNCmd*) {
    ev("allusers");
  };
  t.R->OnRequestJoinGroup = [&](TZNCamReceiver*, TZNSessionKey, const std::string& G, bool A, int32_t E) {
    ev("result " + G + " " + std::to_string(A) + " " + std::to_string(E));
  };
  t.R->OnGetGroupUsers = [&](TZNCamReceiver*, TZNSessionKey, const std::string&, vcl::TStrings* U) {
    // Lists the users in the order received, which shows how gaps are treated: GUID1 and GUID3
    // without a GUID2 give sA followed by sB.
    std::string s = "users";
    for (int i = 0; i < U->GetCount(); ++i) s += " " + U->Get(i);
    ev(s);
  };
  t.R->OnServerLimitBuffer = [&](TZNCamReceiver*, TZNSessionKey, const std::string& To, uint16_t D) {
    ev("limit " + std::to_string(To == sOwn) + " " + std::to_string(D));
  };
  t.R->OnGettingFile = [&](TZNCamReceiver*, TZNSessionKey, const std::string&, const std::string& N,
                           const std::string& Safe, int64_t S, int64_t O) {
    ev("getting " + N + " " + Safe + " " + std::to_string(S) + " " + std::to_string(O));
  };
  const vcl::TGUID null{};
  struct TCase {
    std::unique_ptr<TZNCamReceiver::TCmdRecord> Rec;
    std::vector<std::string> Fired;
  };
  // The records are move-only and an initializer list can only be copied from, so the cases are
  // pushed one at a time.
  std::vector<TCase> cases;
  cases.push_back({Command("ZNS_GROUP_JOIN", kA, null), {"join 11"}});
  // The receiver's own join, coming back with its own GUID as the source, is not reported.
  cases.push_back({Command("ZNS_GROUP_JOIN", kOwn, null), {}});
  cases.push_back({Command("ZNS_GROUP_LEAVE", kA, null), {"leave"}});
  cases.push_back({Command("ZNS_SENDER_CONNECT", kA, null), {"enter"}});
  cases.push_back({Command("ZNS_RESULT_GET_ALL_USERS", kA, kOwn), {"allusers"}});
  cases.push_back({Command("ZNS_RESULT_GET_ALL_USERS", kA, kB), {}});
  cases.push_back({Command("ZNSU_HELLO", kA, null), {"cmd ZNSU_HELLO"}});
  cases.push_back({Command("PLAIN", kA, null), {"cmd PLAIN"}});
  // An unknown name with the system prefix is swallowed even when addressed to this receiver,
  // whereas "PLAIN" above reaches the command event.
  cases.push_back({Command("ZNS_UNKNOWN", kA, kOwn), {}});
  // A flag is one byte: an 8-byte "Access" reads as False.
  cases.push_back({Command("ZNS_RESULT_GROUP_JOIN", kOwn, null, {{"GUIDGroup", sB}}, {{"Access", 1}, {"Error", 5}}),
                   {"result " + sB + " 0 5"}});
  // The same answer with kA as its source fires nothing: a join result counts only when it carries
  // this receiver's own GUID there.
  cases.push_back({Command("ZNS_RESULT_GROUP_JOIN", kA, null, {{"GUIDGroup", sB}}, {{"Access", 1}}), {}});
  {
    // Adds a real one-byte flag, which reads as true. "Error" is left out and comes through as 0.
    auto rec = Command("ZNS_RESULT_GROUP_JOIN", kOwn, null, {{"GUIDGroup", sB}});
    TZNCmdParamItem* access = rec->Cmd->GetParams().Add();
    access->Name = "Access";
    access->ParamType = znptBoolean;
    access->SetBoolean(true);
    cases.push_back({std::move(rec), {"result " + sB + " 1 0"}});
  }
  // "USER_COUNT" far beyond the parameters present: only those present are listed.
  cases.push_back({Command("ZNS_RESULT_LIST_USER_GROUP", kA, null, {{"GUIDGroup", sB}, {"GUID1", sA}, {"GUID3", sB}},
                           {{"USER_COUNT", int64_t{1} << 62}}),
                   {"users " + sA + " " + sB}});
  // A user list without its "GUIDGroup" is dropped whole, even though a user is present.
  cases.push_back({Command("ZNS_RESULT_LIST_USER_GROUP", kA, null, {{"GUID1", sA}}, {{"USER_COUNT", 1}}), {}});
  cases.push_back({Command("ZNS_LIMIT_BUFFER", kA, kOwn, {{"GUIDTo", sOwn}}, {{"DATA_TYPE", 2}}), {"limit 1 2"}});
  // Without "DATA_TYPE" there is nothing to limit, so no event fires.
  cases.push_back({Command("ZNS_LIMIT_BUFFER", kA, kOwn, {{"GUIDTo", sOwn}}), {}});
  cases.push_back({Command("ZNS_GETTING_FILE", kA, kOwn, {{"FILE_NAME", "..\\..\\etc/passwd"}},
                           {{"FILE_SIZE", 10}, {"FILE_OFFS", 4}}),
                   {"getting ..\\..\\etc/passwd passwd 10 4"}});
  for (TCase& c : cases) {
    // Copies the name first, because the record is moved away before the case ends.
    const std::string name = c.Rec->Cmd->Cmd;
    SCOPED_TRACE(name);
    log.clear();
    t.R->PostCommand(std::move(c.Rec));
    // Messages arrive in posting order: once the end mark is there, the case is complete.
    t.R->PostCommand(Command("END", kA, null));
    ASSERT_TRUE(PumpUntil([&] { return !log.empty() && log.back() == "cmd END"; }, 5000));
    log.pop_back();
    EXPECT_EQ(log, c.Fired);
  }
  // With the filter off, system commands reach the command event as well.
  t.R->FilterSystemCmd = false;
  log.clear();
  t.R->PostCommand(Command("ZNS_GROUP_LEAVE", kA, null));
  // No end mark is posted here, so the wait is for two lines. Their order shows that the specific
  // event fires before the general command event.
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }, 5000));
  EXPECT_EQ(log, (std::vector<std::string>{"leave", "cmd ZNS_GROUP_LEAVE"}));
  // Clearing the sound of a sender acts when addressed to this receiver or to everyone.
  for (const vcl::TGUID& to : {kOwn, null, kB}) t.R->PostCommand(Command("ZNS_CLEAR_AUDIOBUFFER", kA, to));
  t.R->PostCommand(Command("END", kA, null));
  // The log still holds the two lines of the previous step, so back() has an element to look at
  // from the first poll.
  ASSERT_TRUE(PumpUntil([&] { return log.back() == "cmd END"; }, 5000));
  EXPECT_EQ(out.Cleared, (std::vector<vcl::TGUID>{kA, kA}));
}

TEST(ReceiverTest, StopVideoClearsTheViewsOfThatSender) {
  TZNCamReceiver r(nullptr);
  TTestView all(""), ofA(sA), ofB(sB);
  for (TTestView* v : {&all, &ofA, &ofB}) r.RegisterCamView(v);
  // An empty GUID stops every sender, so each view is cleared once. The disconnect of kA then
  // clears the unfiltered view and the one showing sA a second time, and leaves the one showing sB
  // at 1.
  r.StopVideo("");
  EXPECT_EQ(all.Clears + ofA.Clears + ofB.Clears, 3);
  r.PostCommand(Command("ZNS_SENDER_DISCONNECT", kA, vcl::TGUID{}));
  ASSERT_TRUE(PumpUntil([&] { return ofA.Clears == 2; }, 5000));
  EXPECT_EQ(all.Clears, 2);
  EXPECT_EQ(ofB.Clears, 1);
  // The views are destroyed before r, which was declared first, so they must be taken off its list
  // while they still exist.
  for (TTestView* v : {&all, &ofA, &ofB}) r.UnRegisterCamView(v);
}

// User data and file notices count only for the session they were read in, and only while
// connected; their records are freed either way.
TEST(ReceiverTest, DataMessagesOfAnotherSessionFireNothing) {
  TRecv t;
  t.R->SetProtocol(znpTCP);
  int userData = 0, files = 0;
  t.R->OnReceiveUserData = [&](vcl::TObject*, TZNSessionKey, vcl::TStream* S, TZNSocket, const vcl::TGUID&,
                               const vcl::TGUID&, const vcl::TGUID&, uint16_t) {
    // The writer leaves the stream at position 3 after "abc"; the handler must receive it rewound
    // to the start.
    EXPECT_EQ(S->GetPosition(), 0);
    ++userData;
  };
  t.R->OnReceivedFile = [&](vcl::TObject*, TZNSessionKey, const std::string&, int64_t, TZNSocket, const vcl::TGUID&,
                            const vcl::TGUID&, const vcl::TGUID&) { ++files; };
  auto post = [&](TZNSessionKey Key) {
    auto u = std::make_unique<TZNCamReceiver::TUserDataRecord>();
    u->SessionKey = Key;
    u->Data.WriteBuffer("abc", 3);
    t.R->PostUserData(std::move(u));
    auto f = std::make_unique<TZNCamReceiver::TFileRecord>();
    f->SessionKey = Key;
    f->Complete = true;
    t.R->PostFile(std::move(f));
    // An event that must not fire cannot be waited for, so messages are pumped for a fixed time
    // before the counts are checked.
    PumpFor(100);
  };
  post(1);  // not active: nothing
  t.R->SetActive(true);
  ASSERT_TRUE(t.WaitConnected());
  // The first activation has key 1, so a record stamped 2 is ignored and only the next call raises
  // the counts to 1.
  post(2);  // another session
  post(1);
  EXPECT_EQ(userData, 1);
  EXPECT_EQ(files, 1);
  t.R->SetActive(false);
  // Key 1 was valid a moment ago, but the session is over and the count stays at 1.
  post(1);
  EXPECT_EQ(userData, 1);
}

TEST(ReceiverTest, AudioOutputFollowsTheComponentsLife) {
  TZNCamReceiver r(nullptr);
  auto* out = new TTestAudioOutput(nullptr);
  r.SetAudioOutput(out);
  // Assigning the output links both sides: it lists the receiver as a source, and its deletion
  // resets the receiver's pointer instead of leaving it dangling.
  EXPECT_TRUE(out->VideoSources().Contains(&r));
  delete out;
  EXPECT_EQ(r.GetAudioOutput(), nullptr);
}

TEST(ReceiverTest, SafeFileNames) {
  // What remains is the part after the last slash, backslash or drive colon, without control
  // characters. A name that ends in a separator or is just ".." becomes empty, so callers must
  // expect an empty result. The string with an embedded zero is built with an explicit length,
  // since a plain literal would end at "bad".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.txt", "report.txt"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Windows\\system.ini", "system.ini"},
      {"D:name.bin", "name.bin"},
      {"..", ""},
      {"a/b/", ""},
      {std::string("bad\0name\x01\x1f.txt", sizeof "bad\0name\x01\x1f.txt" - 1), "badname.txt"},
      {"dir\\..", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ZNSafeFileName(in), out) << in;
}
