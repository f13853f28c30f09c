// The media server component: defaults, the two sides and the session key, restarts from its
// setters, failed set-up, the lists behind the public methods, reads shown to OnDataRead and the
// dump, and the buffer-limit notices.

#include <gtest/gtest.h>

#include <mutex>

#include "network/NetTestSupport.h"
#include "network/ZNUMediaServer.h"
#include "support/Pump.h"

using vcl::TGUID;
using namespace nettest;

namespace {

// Only D1 is set and the rest stays zero, so calls with the same number give equal GUIDs and
// different numbers give different ones.
TGUID G(uint32_t d1) {
  TGUID g{};
  g.D1 = d1;
  return g;
}

// A server with both ports left to the system, counting its start, stop and error events.
struct ZNUMediaServerSides : ::testing::Test {
  TZNMediaServer Server{nullptr};
  // The handlers below index these arrays directly with the protocol value, so a new TZNProtocol
  // value of 3 or more would need longer arrays.
  int Starts[3] = {}, Stops[3] = {}, Errors[3] = {};

  ZNUMediaServerSides() {
    Server.SetHTTPPort(0);
    Server.SetUDPPort(0);
    Server.OnStart = [this](TZNMediaServer*, TZNProtocol p) { ++Starts[p]; };
    Server.OnStop = [this](TZNMediaServer*, TZNProtocol p) { ++Stops[p]; };
    Server.OnError = [this](TZNMediaServer*, TZNProtocol p) { ++Errors[p]; };
  }
  // Waits for one start more than were counted before the call, so it also works for a second
  // start after a stop. ASSERT_TRUE needs a function returning void, and when it fails it leaves
  // only this helper, not the calling test.
  void StartHTTP() {
    const int before = Starts[znpHTTP];
    Server.SetHTTPActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Starts[znpHTTP] > before; }, 10000));
  }
  void StartUDP() {
    const int before = Starts[znpUDP];
    Server.SetUDPActive(true);
    ASSERT_TRUE(PumpUntil([&] { return Starts[znpUDP] > before; }, 10000));
  }
};

TEST(ZNUMediaServer, Defaults) {
  TZNMediaServer s(nullptr);
  EXPECT_EQ(s.GetHTTPPort(), 8080);
  EXPECT_EQ(s.GetUDPPort(), 8081);
  EXPECT_FALSE(s.GetHTTPActive());
  EXPECT_FALSE(s.GetUDPActive());
  EXPECT_EQ(s.GetSessionKey(), 0u);
  EXPECT_EQ(s.GetGUIDMy(), "{00000000-0000-0000-0000-000000000001}");
  EXPECT_TRUE(s.FilterUserCmd);
  EXPECT_TRUE(s.GetCmdOptions().Empty());
  EXPECT_EQ(s.GetMaxGroupCount(), 0u);
  EXPECT_EQ(s.KeepClientInfoMode, znkclmWhileOnline);
  EXPECT_FALSE(s.GetUseDumpMemory());
}

TEST_F(ZNUMediaServerSides, SessionKeyCountsActivationsOfTheTCPSide) {
  StartHTTP();
  EXPECT_EQ(Server.GetSessionKey(), 1u);
  EXPECT_NE(Server.GetHTTPBoundPort(), 0);
  // Switching on a side that already runs is no new activation: neither the key nor the start
  // count moves.
  Server.SetHTTPActive(true);
  EXPECT_EQ(Server.GetSessionKey(), 1u);
  EXPECT_EQ(Starts[znpHTTP], 1);

  Server.SetHTTPActive(false);
  // The key reads 0 while the side is off, but the count behind it is kept, so the next start
  // gives 2 and not 1 again.
  EXPECT_EQ(Server.GetSessionKey(), 0u);
  EXPECT_EQ(Stops[znpHTTP], 1);
  StartHTTP();
  EXPECT_EQ(Server.GetSessionKey(), 2u);

  // The UDP side leaves the key alone.
  StartUDP();
  Server.SetUDPActive(false);
  StartUDP();
  EXPECT_EQ(Server.GetSessionKey(), 2u);
  EXPECT_EQ(Errors[znpHTTP] + Errors[znpUDP], 0);
}

TEST_F(ZNUMediaServerSides, SwitchingTheTCPSideOffEmptiesTheListsTheUDPSideDoesNot) {
  StartHTTP();
  StartUDP();
  // The lookups add a GUID they do not know and report that through isNew. Asking is therefore not
  // neutral: a second call with the same GUID gives false until the list is emptied.
  bool isNew = false;
  Server.GetRecvGUID(G(1), isNew);
  Server.GetSenderGUID(G(2), isNew);
  Server.GetGroupGUID(G(3), isNew);
  ASSERT_TRUE(isNew);

  Server.SetUDPActive(false);
  Server.GetRecvGUID(G(1), isNew);
  EXPECT_FALSE(isNew);

  // Each list is asked for the GUID it was given above, so a list left unemptied would answer
  // false here.
  Server.SetHTTPActive(false);
  Server.GetRecvGUID(G(1), isNew);
  EXPECT_TRUE(isNew);
  Server.GetSenderGUID(G(2), isNew);
  EXPECT_TRUE(isNew);
  Server.GetGroupGUID(G(3), isNew);
  EXPECT_TRUE(isNew);
}

TEST_F(ZNUMediaServerSides, PortAndSettingChangesRestartOnlyWhenTheyDiffer) {
  StartHTTP();
  bool isNew = false;
  Server.GetRecvGUID(G(1), isNew);

  // The new value is compared with the port that was asked for, which is 0 from the fixture, and
  // not with the number the system bound.
  Server.SetHTTPPort(0);  // the port the side runs on
  EXPECT_EQ(Stops[znpHTTP], 0);
  Server.SetMaxGroupCount(0);
  Server.SetGUIDMy(Server.GetGUIDMy());
  EXPECT_EQ(Stops[znpHTTP], 0);
  // G(1) is still known, which a restart would have undone even if no stop had been reported.
  Server.GetRecvGUID(G(1), isNew);
  EXPECT_FALSE(isNew);

  // The probe lives only inside the lambda, so it is destroyed before the server is asked to bind
  // to the port number it returned.
  const uint16_t freePort = [] {
    TListener probe;
    return probe.Port;
  }();
  Server.SetHTTPPort(freePort);
  // The stop is counted by the time the setter returns, so no pumping is needed; the new start has
  // to be waited for.
  EXPECT_EQ(Stops[znpHTTP], 1);
  // Ends on an error as well, so a failed bind shows at once instead of after the full ten
  // seconds.
  ASSERT_TRUE(PumpUntil([&] { return Starts[znpHTTP] == 2 || Errors[znpHTTP] > 0; }, 10000));
  ASSERT_EQ(Errors[znpHTTP], 0);
  EXPECT_EQ(Server.GetHTTPBoundPort(), freePort);
  EXPECT_EQ(Server.GetSessionKey(), 2u);
  Server.GetRecvGUID(G(1), isNew);
  EXPECT_TRUE(isNew) << "a restart of the TCP side empties the lists";

  // The unary plus turns each captureless lambda into a plain function pointer. Without it the two
  // would have different types and could not share one braced list.
  for (auto change : {+[](TZNMediaServer& s) { s.SetMaxGroupCount(5); },
                      +[](TZNMediaServer& s) { s.SetGUIDMy("{00000000-0000-0000-0000-000000000002}"); }}) {
    // Read afresh for each change, because the one before has already raised it: the count goes
    // from 1 to 2 and then to 3.
    const int stops = Stops[znpHTTP];
    change(Server);
    EXPECT_EQ(Stops[znpHTTP], stops + 1);
  }
}

TEST_F(ZNUMediaServerSides, ASideWhosePortIsTakenReportsAnError) {
  for (TZNProtocol p : {znpHTTP, znpUDP}) {
    SCOPED_TRACE(int(p));
    // Holds the port until the end of the pass. The socket type must match the side under test,
    // since TCP and UDP ports are separate and a listener of the other kind would not be in the
    // way.
    TListener taken(p == znpUDP ? winsock::SOCK_DGRAM : winsock::SOCK_STREAM);
    if (p == znpUDP) {
      Server.SetUDPPort(taken.Port);
      Server.SetUDPActive(true);
    } else {
      Server.SetHTTPPort(taken.Port);
      Server.SetHTTPActive(true);
    }
    ASSERT_TRUE(PumpUntil([&] { return Errors[p] == 1; }, 10000));
    EXPECT_FALSE(p == znpUDP ? Server.GetUDPActive() : Server.GetHTTPActive());
    EXPECT_EQ(Starts[p], 0);
    EXPECT_EQ(Server.GetSessionKey(), 0u);
  }
  // Once the port is free again, the side starts.
  Server.SetHTTPPort(0);
  StartHTTP();
  EXPECT_EQ(Stops[znpHTTP], 0) << "a side that never started does not report a stop";
}

TEST_F(ZNUMediaServerSides, FullGroupListAnswersUnknownGroupsWithAnEmptyRecord) {
  Server.SetMaxGroupCount(1);
  bool isNew = false;
  Server.GetGroupGUID(G(1), isNew);
  EXPECT_TRUE(isNew);
  // A false isNew has two meanings: the group was known, or the list is full and the group was
  // refused. Here G(1) fills the single place, so G(2) gets a record with Count 0 and is not
  // added.
  const TZNMediaServerGroupItem g = Server.GetGroupGUID(G(2), isNew);
  EXPECT_FALSE(isNew);
  EXPECT_EQ(g.Count, 0);
  // Freeing G(1) makes room, so the same request for G(2) now succeeds.
  Server.FreeGroupGUID(G(1));
  Server.GetGroupGUID(G(2), isNew);
  EXPECT_TRUE(isNew);
}

TEST_F(ZNUMediaServerSides, CommandsWithoutCommandRelaysAreNotQueued) {
  bool isNew = false;
  Server.GetRecvGUID(G(1), isNew);
  Server.GetGroupGUID(G(9), isNew);
  EXPECT_EQ(Server.SendCmdToGroup(std::make_unique<TZNCmd>(), G(1), G(9)), 0) << "a group without members";
  EXPECT_EQ(Server.SendCmdToGroup(std::make_unique<TZNCmd>(), G(1), G(10)), 0) << "an unknown group";
  // Only G(9) is there: sending to the unknown G(10) must not create it, unlike a lookup through
  // GetGroupGUID.
  Server.WithLists([](TZNListGUID&, TZNListGUID&, TZNListGUID& groups) { EXPECT_EQ(groups.CountItem(), 1u); });

  Server.WithLists([](TZNListGUID&, TZNListGUID&, TZNListGUID& groups) {
    bool n = false;
    // G(9) was added above, so the item is used without a null check.
    groups.GetGroupItem(G(9), n, false)->Add(G(2));
  });
  // The result is 1 for the one member, although the next line shows that a command sent to G(2)
  // directly is refused. It must not be read as proof of delivery.
  EXPECT_EQ(Server.SendCmdToGroup(std::make_unique<TZNCmd>(), G(1), G(9)), 1);
  EXPECT_FALSE(Server.SendCmdToUser(std::make_unique<TZNCmd>(), G(1), G(2)));
}

// Reads from real peers on both sides reach OnDataRead (with the read at position 0) and the dump.
TEST_F(ZNUMediaServerSides, ReadsReachOnDataReadAndTheDump) {
  // Guards seen, which the event fills while the wait below reads it.
  std::mutex m;
  std::string seen[3];
  Server.OnDataRead = [&](vcl::TObject*, TZNSessionKey, uint16_t, vcl::TStream* AData, TZNSocket, const TGUID&,
                          const TGUID&, const TGUID&) {
    std::string s(size_t(AData->GetSize()), '\0');
    AData->Read(s.data(), AData->GetSize());
    std::lock_guard<std::mutex> lock(m);
    // The side is told from the payload: text beginning with "tcp" counts for znpHTTP, anything
    // else for znpUDP.
    seen[s.rfind("tcp", 0) == 0 ? znpHTTP : znpUDP] += s;
  };
  Server.SetUseDumpMemory(true);
  StartHTTP();
  StartUDP();

  int32_t tcp = ConnectTo(Server.GetHTTPBoundPort());
  ASSERT_GE(tcp, 0);
  ASSERT_EQ(ZNXSend(tcp, "tcp-bytes", 9, 0), 9);
  int32_t udp = ZNXSocket(winsock::AF_INET, winsock::SOCK_DGRAM, winsock::IPPROTO_UDP);
  winsock::sockaddr_in to = Loopback(Server.GetUDPBoundPort());
  ASSERT_EQ(winsock::sendto(static_cast<winsock::SOCKET>(udp), "udp-datagram", 12, 0,
                            reinterpret_cast<winsock::sockaddr*>(&to), sizeof to),
            12);
  EXPECT_TRUE(PumpUntil(
      [&] {
        std::lock_guard<std::mutex> lock(m);
        return seen[znpHTTP] == "tcp-bytes" && seen[znpUDP] == "udp-datagram";
      },
      10000));
  // Each read takes 3 bytes in the dump beyond its payload: 3 + 9 for the TCP bytes and 3 + 12 for
  // the datagram, 27 in all.
  EXPECT_EQ(Server.GetDumpSize(), 3 + 9 + 3 + 12);
  Server.ClearDump();
  EXPECT_EQ(Server.GetDumpSize(), 0);
  ZNXRemoveSocket(tcp);
  ZNXCloseSocket(udp);
}

TEST_F(ZNUMediaServerSides, ConnectionCountsReachTheirEventOnceSet) {
  std::vector<int32_t> counts;
  StartHTTP();
  // Set while the side runs: passed on to it at once.
  Server.SetOnConnectionCountChanged([&](TZNMediaServer*, int32_t n) { counts.push_back(n); });
  int32_t a = ConnectTo(Server.GetHTTPBoundPort());
  int32_t b = ConnectTo(Server.GetHTTPBoundPort());
  ASSERT_TRUE(a >= 0 && b >= 0);
  // The emptiness check must come first, as back() on an empty vector is undefined. Waiting for
  // the last value allows for notices with lower counts on the way to 2.
  ASSERT_TRUE(PumpUntil([&] { return !counts.empty() && counts.back() == 2; }, 10000));
  ZNXRemoveSocket(a);
  ZNXRemoveSocket(b);
  ASSERT_TRUE(PumpUntil([&] { return counts.back() == 0; }, 10000));

  Server.SetOnConnectionCountChanged(nullptr);
  const size_t seen = counts.size();
  int32_t c = ConnectTo(Server.GetHTTPBoundPort());
  // A notice that must not come cannot be waited for, so the test pumps for a fixed time and then
  // compares the number of entries.
  PumpFor(200);
  EXPECT_EQ(counts.size(), seen);
  ZNXRemoveSocket(c);
}

// All steps run through one object, so their order matters. With a limit of 1000, 501 passes half
// and warns, 900 is silent because a warning stands, 300 is still above a quarter, and 250 gives
// the all-clear. The discard at 1001 also ends the warning: 0 brings no all-clear, and 700 warns
// anew.
TEST(ZNUMediaServerLimits, NoticesFollowHalfQuarterAndLimit) {
  struct Step {
    int64_t size;
    TZNBufferLimitNotices::TAction action;
    int32_t maxSize, bufferSize;
  };
  const uint32_t limit = 1000;
  const Step steps[] = {
      {400, TZNBufferLimitNotices::None, 0, 0},     {501, TZNBufferLimitNotices::Warning, 500, 501},
      {900, TZNBufferLimitNotices::None, 0, 0},     {300, TZNBufferLimitNotices::None, 0, 0},
      {250, TZNBufferLimitNotices::AllClear, 250, 250}, {100, TZNBufferLimitNotices::None, 0, 0},
      {600, TZNBufferLimitNotices::Warning, 500, 600},  {1001, TZNBufferLimitNotices::Discard, 1000, 0},
      {0, TZNBufferLimitNotices::None, 0, 0},       {700, TZNBufferLimitNotices::Warning, 500, 700},
  };
  TZNBufferLimitNotices n;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.size);
    TZNBufferInfo info;
    EXPECT_EQ(n.Update(s.size, limit, info), s.action);
    if (s.action == TZNBufferLimitNotices::None) continue;
    EXPECT_EQ(info.MaxSize, s.maxSize);
    EXPECT_EQ(info.BufferSize, s.bufferSize);
    // An all-clear carries the same kind as a warning, so only the returned action tells the two
    // apart.
    EXPECT_EQ(info.KindLimit, s.action == TZNBufferLimitNotices::Discard ? znmklClearBuffer : znmklWarrning);
  }
  TZNBufferInfo info;
  // A limit of 0 means no limit, so even 1 GiB gives no notice.
  EXPECT_EQ(TZNBufferLimitNotices().Update(1 << 30, 0, info), TZNBufferLimitNotices::None) << "no limit set";
}

TEST(ZNUMediaServerLimits, PostedNoticesReachTheirEvents) {
  TZNMediaServer s(nullptr);
  std::vector<std::pair<bool, TZNBufferInfo>> got;
  // The inner lambda copies limit, because the parameter is gone by the time the event fires, but
  // refers to got, which outlives the wait.
  auto record = [&](bool limit) {
    return [&, limit](vcl::TObject*, const TGUID& to, uint16_t type, int32_t size, int32_t max, TZNKindLimit kind) {
      got.push_back({limit, TZNBufferInfo{to, type, size, max, kind}});
    };
  };
  s.OnLimitBuffer = record(true);
  s.OnNotLimitBuffer = record(false);
  // Warning and Discard arrive at OnLimitBuffer, AllClear at OnNotLimitBuffer. The two numbers are
  // the buffer size and then the maximum, here 600 and 500.
  s.PostLimitNotice(TZNBufferLimitNotices::Warning, {G(5), 2, 600, 500, znmklWarrning});
  s.PostLimitNotice(TZNBufferLimitNotices::AllClear, {G(5), 2, 200, 250, znmklWarrning});
  s.PostLimitNotice(TZNBufferLimitNotices::Discard, {G(6), 16, 0, 1000, znmklClearBuffer});
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }));
  EXPECT_TRUE(got[0].first);
  EXPECT_FALSE(got[1].first);
  EXPECT_TRUE(got[2].first);
  EXPECT_EQ(got[0].second.nGUID, G(5));
  EXPECT_EQ(got[1].second.MaxSize, 250);
  EXPECT_EQ(got[2].second.DataType, 16);
  EXPECT_EQ(got[2].second.KindLimit, znmklClearBuffer);
}

}  // namespace
