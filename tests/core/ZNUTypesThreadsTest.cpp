/*
 * Tests the registry that keeps one time record per source GUID: how registrations create and
 * update a record, how look-ups keep it alive, and how a purge, a removal or a full clear drops
 * it. The registry outlives a single test, so the tests register GUIDs of their own, and a
 * ManualClock supplies the local time. Moving that clock by hand makes limits such as 100 ms and
 * one hour testable to the millisecond. Records are shared pointers: a test holds one strongly to
 * read it later, or weakly to see that the registry let it go.
 */
#include "core/ZNUTypesThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/ZNUType.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

// Each test works on sources of its own and removes them afterwards; the clock is the test's.
class ZNUTypesThreadsRegistry : public ::testing::Test {
 protected:
  // Some tests have already dropped their sources by now, so RemoveGUIDInfo also gets GUIDs that
  // the registry no longer holds.
  void TearDown() override {
    for (const vcl::TGUID& g : Sources) RemoveGUIDInfo(g);
  }
  // Stores the GUID for TearDown before handing it out. It returns a copy because a later
  // push_back may move the vector's elements.
  vcl::TGUID NewSource() {
    Sources.push_back(vcl::CreateGUID());
    return Sources.back();
  }
  // Local receive time minus source time. A registration that arrives with less delay lowers it by
  // moving ReceiveTime, while StartTime stays put unless the record restarts.
  int64_t Offset(const TZNGUIDInfoItem& item) { return item.ReceiveTime.load() - item.StartTime.load(); }

  // Starts at the real time, so that the purge timer set at load is due as the clock moves on.
  ManualClock Clock;
  std::vector<vcl::TGUID> Sources;
};

TEST_F(ZNUTypesThreadsRegistry, TheFirstRegistrationCreatesTheRecord) {
  const vcl::TGUID source = NewSource();
  // A plain look-up must not create a record, or the call below would no longer be the first
  // registration.
  EXPECT_EQ(GetGUIDInfo(source), nullptr);
  TZNGUIDInfoItemRef created = GetGUIDInfoWithCreate(source, 5000, true);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->nGUID, source);
  EXPECT_EQ(created->StartTime.load(), 5000);
  EXPECT_EQ(created->LastReceivedTime.load(), 5000);
  EXPECT_EQ(created->PlaybackEndTime.load(), 5000);
  EXPECT_EQ(created->ReceiveTime.load(), static_cast<int64_t>(Clock.NowMs()));
  EXPECT_EQ(created->LastUpdate.load(), static_cast<int64_t>(Clock.NowMs()));

  Clock.Advance(10);
  EXPECT_EQ(GetGUIDInfoWithCreate(source, 5010, true), nullptr) << "later registrations return nothing";
  EXPECT_EQ(GetGUIDInfoWithCreate(source, 5020, false), nullptr);
  EXPECT_EQ(GetGUIDInfo(source), created);
}

TEST_F(ZNUTypesThreadsRegistry, TheOffsetSettlesToTheSmallestDelay) {
  const vcl::TGUID source = NewSource();
  TZNGUIDInfoItemRef item = GetGUIDInfoWithCreate(source, 1000, true);
  const int64_t first = Offset(*item);
  Clock.Advance(60);
  GetGUIDInfoWithCreate(source, 1040, true);  // 20 ms later than the first: the offset stays
  EXPECT_EQ(Offset(*item), first);
  EXPECT_EQ(item->LastReceivedTime.load(), 1040);
  Clock.Advance(10);
  // In total the clock has moved 70 ms and the source 80 ms, so the offset drops by 10.
  GetGUIDInfoWithCreate(source, 1080, true);  // 10 ms earlier than the first
  EXPECT_EQ(Offset(*item), first - 10);
  EXPECT_EQ(item->LastReceivedTime.load(), 1080);
  EXPECT_EQ(item->StartTime.load(), 1000);

  Clock.Advance(100);
  GetGUIDInfoWithCreate(source, 1100, false);  // without Update nothing changes
  EXPECT_EQ(Offset(*item), first - 10);
  EXPECT_EQ(item->LastReceivedTime.load(), 1080);
}

TEST_F(ZNUTypesThreadsRegistry, AJumpBackOfMoreThan100msRestartsTheRecord) {
  struct Case {
    uint64_t Time;
    bool Restarts;
  };
  // The record's last time is 1080 when c.Time arrives. 979 lies 101 ms back and restarts the
  // record; 980 lies exactly 100 ms back and does not. LastReceivedTime follows c.Time in both
  // cases.
  for (const Case& c : {Case{900, true}, Case{979, true}, Case{980, false}, Case{1000, false}}) {
    SCOPED_TRACE(c.Time);
    const vcl::TGUID source = NewSource();
    TZNGUIDInfoItemRef item = GetGUIDInfoWithCreate(source, 1000, true);
    Clock.Advance(80);
    GetGUIDInfoWithCreate(source, 1080, true);
    Clock.Advance(5);
    GetGUIDInfoWithCreate(source, c.Time, true);
    EXPECT_EQ(item->LastReceivedTime.load(), static_cast<int64_t>(c.Time));
    if (c.Restarts) {
      EXPECT_EQ(item->StartTime.load(), static_cast<int64_t>(c.Time));
      EXPECT_EQ(item->ReceiveTime.load(), static_cast<int64_t>(Clock.NowMs()));
    } else {
      EXPECT_EQ(item->StartTime.load(), 1000);
    }
  }
}

TEST_F(ZNUTypesThreadsRegistry, LookUpsRefreshAndClearZeroesTheRecord) {
  const vcl::TGUID source = NewSource();
  TZNGUIDInfoItemRef item = GetGUIDInfoWithCreate(source, 300, true);
  Clock.Advance(500);
  // The look-up itself sets LastUpdate. That is why the purge tests below watch idle records
  // through weak pointers: looking them up would keep them alive.
  ASSERT_EQ(GetGUIDInfo(source), item);
  EXPECT_EQ(item->LastUpdate.load(), static_cast<int64_t>(Clock.NowMs()));

  // The caller gets the same record back with its times zeroed, so earlier holders see the zeros
  // too.
  EXPECT_EQ(ClearGuidInfo(source), item);
  EXPECT_EQ(item->StartTime.load(), 0);
  EXPECT_EQ(item->ReceiveTime.load(), 0);
  EXPECT_EQ(item->PlaybackEndTime.load(), 0);
  EXPECT_EQ(item->LastUpdate.load(), 0);
  EXPECT_EQ(item->LastReceivedTime.load(), 0);
  EXPECT_EQ(ClearGuidInfo(vcl::CreateGUID()), nullptr);

  item->SetNewStartTime(77);
  EXPECT_EQ(item->StartTime.load(), 77);
  EXPECT_EQ(item->LastReceivedTime.load(), 77);
  EXPECT_EQ(item->ReceiveTime.load(), static_cast<int64_t>(Clock.NowMs()));
  item->Clear();
  EXPECT_EQ(item->StartTime.load(), 0);
  EXPECT_EQ(item->ReceiveTime.load(), 0);
  EXPECT_EQ(item->LastUpdate.load(), 0);
}

TEST_F(ZNUTypesThreadsRegistry, ThePurgeDropsRecordsUnusedForMoreThanAnHour) {
  TGUIDTimer timer;
  // Disabled so that this timer purges only when UpdateGUIDList is called directly.
  timer.SetEnabled(false);
  const vcl::TGUID used = NewSource();
  const vcl::TGUID idle = NewSource();
  const vcl::TGUID edge = NewSource();
  GetGUIDInfoWithCreate(used, 0, true);
  std::weak_ptr<TZNGUIDInfoItem> idleRecord = GetGUIDInfoWithCreate(idle, 0, true);
  Clock.Advance(1);
  std::weak_ptr<TZNGUIDInfoItem> edgeRecord = GetGUIDInfoWithCreate(edge, 0, true);
  // A tick every minute for an hour and a minute; the used source is looked up every minute.
  for (int minute = 1; minute <= 60; ++minute) {
    Clock.Advance(60000);
    ASSERT_NE(GetGUIDInfo(used), nullptr);
    timer.UpdateGUIDList(&timer);
  }
  // 3 600 001 ms since the idle source's last look-up, exactly 3 600 000 since the edge one's.
  EXPECT_TRUE(idleRecord.expired());
  EXPECT_FALSE(edgeRecord.expired());
  // One more millisecond makes 3 600 001 for the edge source. A record aged exactly one hour
  // stays.
  Clock.Advance(1);
  timer.UpdateGUIDList(&timer);
  EXPECT_TRUE(edgeRecord.expired());
  EXPECT_NE(GetGUIDInfo(used), nullptr);
}

TEST_F(ZNUTypesThreadsRegistry, TheTimerStartedAtLoadPurges) {
  const vcl::TGUID idle = NewSource();
  std::weak_ptr<TZNGUIDInfoItem> record = GetGUIDInfoWithCreate(idle, 0, true);
  ASSERT_FALSE(record.expired());
  Clock.Advance(3600001);
  // No timer is created here: pumping lets the one that already runs fire. The weak pointer
  // expires once the registry's reference is gone.
  EXPECT_TRUE(PumpUntil([&] { return record.expired(); }));
}

TEST_F(ZNUTypesThreadsRegistry, AHolderKeepsItsRecordAfterTheRegistryDroppedIt) {
  const vcl::TGUID source = NewSource();
  const vcl::TGUID other = NewSource();
  TZNGUIDInfoItemRef held = GetGUIDInfoWithCreate(source, 10, true);
  GetGUIDInfoWithCreate(other, 10, true);
  RemoveGUIDInfo(source);
  EXPECT_EQ(GetGUIDInfo(source), nullptr);
  EXPECT_NE(GetGUIDInfo(other), nullptr) << "only that source is dropped";
  held->PlaybackEndTime.store(20);
  EXPECT_EQ(held->PlaybackEndTime.load(), 20);

  ClearAllGUID();
  EXPECT_EQ(GetGUIDInfo(other), nullptr);
  // ClearAllGUID lets go of records without zeroing them, unlike ClearGuidInfo.
  EXPECT_EQ(held->StartTime.load(), 10);
  // A new registration of the source starts a new record.
  TZNGUIDInfoItemRef fresh = GetGUIDInfoWithCreate(source, 30, true);
  ASSERT_NE(fresh, nullptr);
  // Since held still owns the old record, the new one cannot reuse its address, so comparing
  // pointers is conclusive.
  EXPECT_NE(fresh, held);
}

TEST_F(ZNUTypesThreadsRegistry, WorkersShareTheRegistrySafely) {
  const vcl::TGUID sources[] = {NewSource(), NewSource(), NewSource()};
  std::atomic<int> created{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < 2000; ++i) {
        const vcl::TGUID& g = sources[(i + w) % 3];
        if (GetGUIDInfoWithCreate(g, 1000 + i, true)) ++created;
        // Another worker may have removed the source since the line above, so null is a normal
        // result. A non-null reference keeps the record alive during the store, even if it is
        // removed meanwhile.
        if (TZNGUIDInfoItemRef item = GetGUIDInfo(g)) item->PlaybackEndTime.store(i);
        if (i % 500 == 0) RemoveGUIDInfo(g);
      }
    });
  TGUIDTimer timer;
  timer.SetEnabled(false);
  // Runs the purge alongside the workers. The clock stands still, so no record is old enough to be
  // dropped.
  for (int i = 0; i < 200; ++i) timer.UpdateGUIDList(&timer);
  for (std::thread& t : workers) t.join();
  // Each of the three sources needs at least one creation; removals can only add more.
  EXPECT_GE(created.load(), 3);
  // The last removals happen at i = 1500, and each worker goes on registering all three sources
  // until 1999, so every source is present at the end.
  for (const vcl::TGUID& g : sources) EXPECT_NE(GetGUIDInfo(g), nullptr);
}

}  // namespace
