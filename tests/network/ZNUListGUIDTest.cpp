// The GUID registry: lookups and creation, limits, slot reuse, trie blocks, GUID lists inside the
// records, ordered enumeration, and relays stopped and waited for when an access entry goes.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <random>

#include "network/ZNUListGUID.h"

using vcl::TGUID;

namespace {

TGUID FromBytes(std::array<uint8_t, 16> b) { return vcl::GUIDFromBytes(b.data()); }

// Varies the two ends of the stored form: d1 changes the first four bytes, lowest byte first, and
// last changes the sixteenth. Tests use this to choose where two GUIDs part in the trie.
TGUID G(uint32_t d1, uint8_t last = 0) {
  TGUID g{};
  g.D1 = d1;
  g.D4[7] = last;
  return g;
}

// The sixteen bytes in stored order, the inverse of FromBytes. As a map key they sort in the order
// in which the trie is walked.
std::array<uint8_t, 16> Bytes(const TGUID& g) {
  std::array<uint8_t, 16> b;
  vcl::GUIDToBytes(g, b.data());
  return b;
}

std::vector<TGUID> Listed(TZNListGUID& list) {
  std::vector<TGUID> out;
  list.Enumerate([&](const TGUID& g, TZNListGUIDRecord&) { out.push_back(g); });
  return out;
}

TEST(ZNUListGUID, NewRecordsAreEmptyPerKindAndFoundAgain) {
  for (auto kind : {TZNListGUIDKind::Receivers, TZNListGUIDKind::Groups, TZNListGUIDKind::Senders}) {
    SCOPED_TRACE(int(kind));
    TZNListGUID list(kind);
    // Starts as true so that the failed lookup has to reset it.
    bool isNew = true;
    EXPECT_EQ(list.GetGUID(G(7), isNew, false), nullptr);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(list.BlockCount(), 0u) << "a lookup without creation allocates nothing";

    TZNListGUIDRecord* r = list.GetGUID(G(7), isNew, true);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(isNew);
    EXPECT_EQ(list.CountItem(), 1u);
    // One GUID needs 15 blocks: its first fifteen bytes each lead to a further block, and the
    // sixteenth picks the entry inside the last one.
    EXPECT_EQ(list.BlockCount(), 15u);
    switch (kind) {
      case TZNListGUIDKind::Receivers: {
        auto& item = std::get<TZNMediaServerGUIDItem>(*r);
        EXPECT_EQ(item.Count, 0);
        EXPECT_FALSE(item.Connected);
        break;
      }
      case TZNListGUIDKind::Groups: {
        auto& item = std::get<TZNMediaServerGroupItem>(*r);
        EXPECT_EQ(item.Count, 0);
        EXPECT_FALSE(item.Owner || item.Password);
        EXPECT_TRUE(item.Values.empty());
        break;
      }
      case TZNListGUIDKind::Senders: {
        auto& item = std::get<TZNMediaServerSenderItem>(*r);
        EXPECT_EQ(item.Mask, 0x201F);
        EXPECT_FALSE(item.Connected || item.Permanent);
        EXPECT_EQ(item.Receivers.Count + item.Groups.Count, 0);
        break;
      }
    }
    // Asking for creation again returns the same record and clears isNew, so a caller can tell a
    // first sight from a repeat.
    EXPECT_EQ(list.GetGUID(G(7), isNew, true), r);
    EXPECT_FALSE(isNew);
    EXPECT_EQ(list.GetGUID(G(7), isNew, false), r);
  }
}

TEST(ZNUListGUID, TypedLookupsAnswerOnlyForTheirKind) {
  TZNListGUID groups(TZNListGUIDKind::Groups);
  bool isNew = false;
  // Creation is requested, but the wrong kind is turned down before anything is added, which the
  // count of 0 confirms.
  EXPECT_EQ(groups.GetSenderItem(G(1), isNew, true), nullptr);
  EXPECT_EQ(groups.GetReceiverItem(G(1), isNew, true), nullptr);
  EXPECT_EQ(groups.CountItem(), 0u);
  ASSERT_NE(groups.GetGroupItem(G(1), isNew, true), nullptr);
  EXPECT_TRUE(isNew);
}

TEST(ZNUListGUID, MaxGUIDsRefusesNewGUIDsUntilOneGoes) {
  TZNListGUID list(TZNListGUIDKind::Groups);
  list.MaxGUIDs = 2;
  bool isNew = false;
  ASSERT_NE(list.GetGUID(G(1), isNew, true), nullptr);
  ASSERT_NE(list.GetGUID(G(2), isNew, true), nullptr);
  // Set beforehand so that the refused call must clear it; a null result therefore never comes
  // with isNew still true here.
  isNew = true;
  EXPECT_EQ(list.GetGUID(G(3), isNew, true), nullptr);
  EXPECT_FALSE(isNew);
  EXPECT_NE(list.GetGUID(G(1), isNew, true), nullptr) << "known GUIDs are still found when full";

  EXPECT_TRUE(list.FreeGUID(G(1)));
  EXPECT_NE(list.GetGUID(G(3), isNew, true), nullptr);
  EXPECT_TRUE(isNew);
  const size_t blocks = list.BlockCount();
  // Stored as 00 00 00 04, this GUID parts from the listed 2 and 3 at the first byte. Creating it
  // would take 15 more blocks, so an unchanged count shows that the limit is applied before the
  // path is built.
  EXPECT_EQ(list.GetGUID(G(0x04000000), isNew, true), nullptr);
  EXPECT_EQ(list.BlockCount(), blocks) << "a refused GUID leaves no blocks behind";

  list.WaitClients();  // empties the list
  EXPECT_EQ(list.CountItem(), 0u);
  EXPECT_EQ(list.BlockCount(), 0u);
  // The list can be used again after WaitClients and keeps its limit of 2: GUIDs 5 and 6 fit, 7 is
  // refused.
  EXPECT_NE(list.GetGUID(G(5), isNew, true), nullptr);
  EXPECT_NE(list.GetGUID(G(6), isNew, true), nullptr);
  EXPECT_EQ(list.GetGUID(G(7), isNew, true), nullptr);
}

TEST(ZNUListGUID, GUIDsSharingFifteenBytesAreTwoEntriesAndBlocksGoWithTheLast) {
  TZNListGUID list(TZNListGUIDKind::Receivers);
  bool isNew = false;
  auto* a = list.GetReceiverItem(G(9, 1), isNew, true);
  auto* b = list.GetReceiverItem(G(9, 2), isNew, true);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(list.BlockCount(), 15u) << "the whole path is shared";
  b->Connected = true;

  // Two ways to miss: the first GUID follows the existing path to an unused entry in the last
  // block, the second leaves the path at its first byte. Neither may disturb the stored entries.
  EXPECT_FALSE(list.FreeGUID(G(9, 3)));
  EXPECT_FALSE(list.FreeGUID(G(10, 2)));
  EXPECT_TRUE(list.FreeGUID(G(9, 1)));
  EXPECT_FALSE(list.FreeGUID(G(9, 1)));
  EXPECT_EQ(list.GetReceiverItem(G(9, 1), isNew, false), nullptr);
  auto* still = list.GetReceiverItem(G(9, 2), isNew, false);
  ASSERT_NE(still, nullptr);
  EXPECT_TRUE(still->Connected);
  EXPECT_EQ(list.BlockCount(), 15u);

  // A GUID that parts at the first byte adds its own 15 blocks; removing it frees exactly those.
  ASSERT_NE(list.GetGUID(G(0x0A), isNew, true), nullptr);
  EXPECT_EQ(list.BlockCount(), 30u);
  EXPECT_TRUE(list.FreeGUID(G(0x0A)));
  EXPECT_EQ(list.BlockCount(), 15u);
  EXPECT_TRUE(list.FreeGUID(G(9, 2)));
  EXPECT_EQ(list.BlockCount(), 0u);
  EXPECT_EQ(list.CountItem(), 0u);
}

TEST(ZNUListGUID, SlotsAreReusedFromTheFreeStackAndTheLastLowersCount) {
  TZNListGUID list(TZNListGUIDKind::Receivers);
  // NewItem returns the slot number counted from 1, whereas FreeItem takes an index counted from
  // 0. Slot number 3 is thus freed with FreeItem(2).
  EXPECT_EQ(list.NewItem(), 1u);
  EXPECT_EQ(list.NewItem(), 2u);
  EXPECT_EQ(list.NewItem(), 3u);
  EXPECT_EQ(list.Count(), 3u);

  list.FreeItem(2);  // the last used slot
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.FreeCount(), 0u);
  // A slot below the last one cannot lower Count, so it goes onto the free stack instead.
  list.FreeItem(0);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.FreeCount(), 1u);
  // Stacking the same slot twice would later hand it to two owners.
  list.FreeItem(0);  // already free: nothing
  EXPECT_EQ(list.FreeCount(), 1u);

  EXPECT_EQ(list.NewItem(), 1u) << "a stacked slot before a new one";
  EXPECT_EQ(list.FreeCount(), 0u);
  EXPECT_EQ(list.NewItem(), 3u);

  // The slot table doubles when Count reaches its length.
  while (list.Count() < 1000) list.NewItem();
  // The table has already grown when Count is exactly 1000, not at the request for slot 1001.
  EXPECT_EQ(list.SlotCapacity(), 2000u);
}

TEST(ZNUListGUID, CopiesOfSlots) {
  TZNListGUID senders(TZNListGUIDKind::Senders);
  bool isNew = false;
  auto* e = senders.GetSenderItem(G(1), isNew, true);
  ASSERT_NE(e, nullptr);
  e->Mask = 0x0003;
  e->Receivers.Add(G(2));
  // The first entry created sits in slot 0. The record is copied, list of receivers included, so
  // the copy can be read apart from the stored entry.
  TZNMediaServerSenderItem copy = senders.GetSenderItemAt(0);
  EXPECT_EQ(copy.Mask, 0x0003);
  EXPECT_EQ(copy.Receivers.IndexOf(G(2)), 0);
  EXPECT_EQ(senders.GetSenderItemAt(5).Mask, cZNMaskNewEntry) << "an empty slot gives an empty record";
  EXPECT_EQ(senders.GetGUIDItem(0).Count, 0) << "another kind gives an empty record";

  TZNListGUID groups(TZNListGUIDKind::Groups);
  auto* g = groups.GetGroupItem(G(1), isNew, true);
  g->Add(G(3));
  // A group record does answer GetGUIDItem, unlike the sender record above.
  EXPECT_EQ(groups.GetGUIDItem(0).Count, 1);
}

TEST(ZNUListGUID, GUIDListOperations) {
  TZNMediaServerGUIDItem l;
  EXPECT_EQ(l.IndexOf(G(1)), -1);
  EXPECT_FALSE(l.Remove(G(1)));

  struct Step {
    char op;  // a add, r remove
    uint32_t guid;
    bool result;
    uint16_t count;
    size_t capacity;
  };
  // GUIDs.size() is the capacity and Count the part in use. A full list grows from n to 2n + 1, so
  // 0, 1, 3, 7. Removals leave 7 in place until the list is empty, when it drops to 2. Duplicates
  // and absent GUIDs change neither number.
  const Step steps[] = {
      {'a', 1, true, 1, 1},  {'a', 1, false, 1, 1}, {'a', 2, true, 2, 3},  {'a', 3, true, 3, 3},
      {'a', 4, true, 4, 7},  {'r', 9, false, 4, 7}, {'r', 2, true, 3, 7},  {'r', 1, true, 2, 7},
      {'r', 3, true, 1, 7},  {'r', 4, true, 0, 2},  {'a', 5, true, 1, 2},  {'r', 5, true, 0, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.op) + std::to_string(s.guid));
    EXPECT_EQ(s.op == 'a' ? l.Add(G(s.guid)) : l.Remove(G(s.guid)), s.result);
    EXPECT_EQ(l.Count, s.count);
    EXPECT_EQ(l.GUIDs.size(), s.capacity);
  }

  // Order is kept when an entry in the middle goes.
  for (uint32_t i = 10; i < 15; ++i) l.Add(G(i));
  l.Remove(G(12));
  // GUIDs 10 to 14 held indexes 0 to 4. With 12 gone from index 2, 13 moves to 13 - 11 = 2 and 14
  // to 3, while 10 and 11 stay.
  for (uint32_t i : {10u, 11u, 13u, 14u}) EXPECT_EQ(l.IndexOf(G(i)), int32_t(i < 12 ? i - 10 : i - 11));
}

TEST(ZNUListGUID, GUIDListRefusesThe65536thEntry) {
  // Filled to one below the bound directly (adding one by one checks for duplicates each time).
  TZNMediaServerGUIDItem l;
  // Both fields must be set by hand, because Count and not the vector's size says how many entries
  // are valid. The list then holds GUIDs 0 to 65533.
  l.GUIDs.resize(cZNMaxGUIDListCount - 1);
  for (uint32_t i = 0; i + 1 < cZNMaxGUIDListCount; ++i) l.GUIDs[i] = G(i);
  l.Count = cZNMaxGUIDListCount - 1;
  EXPECT_FALSE(l.Add(G(5))) << "present";
  ASSERT_TRUE(l.Add(G(65534)));
  EXPECT_EQ(l.Count, 65535);
  // Count is a 16-bit number and 65535 is its largest value; one more entry would wrap it to 0.
  EXPECT_FALSE(l.Add(G(70000)));
  EXPECT_EQ(l.Count, 65535);
  EXPECT_EQ(l.IndexOf(G(70000)), -1);
  EXPECT_TRUE(l.Remove(G(0)));
  EXPECT_TRUE(l.Add(G(70000)));
  // Removing GUID 0 moved the others down by one, leaving 65534 entries, so the new one lands at
  // index 65534.
  EXPECT_EQ(l.IndexOf(G(70000)), 65534);
}

TEST(ZNUListGUID, EnumerationFollowsTheStoredBytes) {
  TZNListGUID list(TZNListGUIDKind::Receivers);
  bool isNew = false;
  // D1 is stored lowest byte first: 2 becomes 02 00 00 00 and 0x100 becomes 00 01 00 00. The walk
  // therefore follows neither numeric order nor the order of creation.
  list.GetGUID(G(0x00000002), isNew, true);
  list.GetGUID(G(0x00000100), isNew, true);
  const auto order = Listed(list);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], G(0x00000100)) << "its lowest stored byte is 0x00";
  EXPECT_EQ(order[1], G(0x00000002));
}

// Random creations, lookups and removals over GUIDs drawn from a small byte alphabet (so paths
// share long prefixes), checked against an ordered map of the stored bytes.
TEST(ZNUListGUID, AgreesWithAnOrderedMap) {
  // The fixed seed repeats the same sequence of operations in each run, so a failing step can be
  // reproduced.
  std::mt19937 rng(39);
  // A limit of 0 means no limit; 40 makes the list fill up so that refusals are exercised as well.
  for (uint32_t maxGUIDs : {0u, 40u}) {
    SCOPED_TRACE(maxGUIDs);
    TZNListGUID list(TZNListGUIDKind::Senders);
    list.MaxGUIDs = maxGUIDs;
    std::map<std::array<uint8_t, 16>, uint16_t> model;
    uint16_t next = 1;
    auto randomGUID = [&] {
      std::array<uint8_t, 16> b{};
      // A byte is zero three times out of four (2/3 + 1/3 · 1/4) and otherwise 1 to 3, which makes
      // shared prefixes and repeated GUIDs likely.
      for (auto& x : b) x = uint8_t(rng() % 3 == 0 ? rng() % 4 : 0);
      return FromBytes(b);
    };
    for (int step = 0; step < 20000; ++step) {
      const TGUID g = randomGUID();
      const auto key = Bytes(g);
      bool isNew = false;
      switch (rng() % 3) {
        case 0: {
          auto* e = list.GetSenderItem(g, isNew, true);
          const bool known = model.count(key) != 0;
          // Fullness matters for unknown GUIDs only, so the known case is tested first below.
          const bool full = maxGUIDs != 0 && model.size() >= maxGUIDs;
          if (known) {
            ASSERT_NE(e, nullptr);
            EXPECT_FALSE(isNew);
            EXPECT_EQ(e->Mask, model[key]);
          } else if (full) {
            EXPECT_EQ(e, nullptr);
            EXPECT_FALSE(isNew);
          } else {
            ASSERT_NE(e, nullptr);
            EXPECT_TRUE(isNew);
            EXPECT_EQ(e->Mask, cZNMaskNewEntry);
            // Stamps the record with a number of its own, so a lookup that lands on another GUID's
            // record shows up. At most 20000 stamps are given per run, well within 16 bits.
            e->Mask = next;
            model[key] = next++;
          }
          break;
        }
        case 1: {
          auto* e = list.GetSenderItem(g, isNew, false);
          auto it = model.find(key);
          if (it == model.end()) {
            EXPECT_EQ(e, nullptr);
          } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->Mask, it->second);
          }
          break;
        }
        case 2:
          // Both sides remove the GUID and report whether it was there, which keeps list and model
          // in step.
          EXPECT_EQ(list.FreeGUID(g), model.erase(key) == 1);
          break;
      }
      ASSERT_EQ(list.CountItem(), model.size());
    }
    std::vector<std::pair<std::array<uint8_t, 16>, uint16_t>> walked;
    list.Enumerate([&](const TGUID& g, TZNListGUIDRecord& r) {
      walked.emplace_back(Bytes(g), std::get<TZNMediaServerSenderItem>(r).Mask);
    });
    // The four-iterator form also fails when the lengths differ, so missing and surplus entries
    // are caught along with wrong order or contents.
    EXPECT_TRUE(std::equal(walked.begin(), walked.end(), model.begin(), model.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }));
    // A slot below Count is either in use or on the free stack, so Count cannot exceed the two
    // together.
    EXPECT_LE(list.Count(), model.size() + list.FreeCount());
    for (const auto& [key, mask] : model) EXPECT_TRUE(list.FreeGUID(FromBytes(key)));
    EXPECT_EQ(list.BlockCount(), 0u);
  }
}

// A stand-in for a relay: waits until terminated, then clears its slot in the access entry from
// its end hook on the main thread, and frees itself.
class SlotThread : public TZNBaseThread {
 public:
  // The event is created here, before the thread can be started, because Execute waits on it. The
  // end hook looks the client up again by GUID without creating it: the entry may be gone, and a
  // lookup that created it would bring it back.
  SlotThread(TZNListGUID& List, TGUID Client, int Slot, std::atomic<int>& Ended)
      : TZNBaseThread(true), FList(List), FClient(Client), FSlot(Slot), FEnded(Ended) {
    CreateEvent(false, false);
    SetFreeOnTerminate(true);
    OnTerminate = [this](vcl::TObject*) {
      bool isNew = false;
      if (auto* e = FList.GetSenderItem(FClient, isNew, false)) e->ClientRedirect[FSlot] = nullptr;
      ++FEnded;
    };
  }

 protected:
  // Each wait lasts at most 1000 ms before the termination flag is read again.
  void Execute() override {
    IsState = zntsRun;
    SetName();
    while (!Terminated()) Event->WaitFor(1000);
    IsState = zntsFinish;
  }

 private:
  // The end hook uses the list and the counter, so both must outlive the thread.
  TZNListGUID& FList;
  TGUID FClient;
  int FSlot;
  std::atomic<int>& FEnded;
};

TEST(ZNUListGUID, RemovingAnAccessEntryStopsAndAwaitsItsRelays) {
  // Declared outside the inner block because relays still count themselves here while the list is
  // being destroyed.
  std::atomic<int> ended{0};
  {
    TZNListGUID list(TZNListGUIDKind::Senders);
    bool isNew = false;
    // Each client gets one relay that never starts and one that runs, four in all, so removal has
    // to deal with both states.
    for (uint32_t c : {1u, 2u}) {
      auto* e = list.GetSenderItem(G(c), isNew, true);
      e->ClientRedirect[0] = new SlotThread(list, G(c), 0, ended);  // left suspended
      e->ClientRedirect[3] = new SlotThread(list, G(c), 3, ended);
      StartThread(e->ClientRedirect[3]);
    }
    EXPECT_TRUE(list.FreeGUID(G(1)));
    // The count is read straight after FreeGUID without further waiting: the call returns only
    // once both relays of client 1 have run their end hooks.
    EXPECT_EQ(ended.load(), 2);
    EXPECT_EQ(list.CountItem(), 1u);
    // The list's end stops and awaits the other client's relays.
  }
  EXPECT_EQ(ended.load(), 4);
}

}  // namespace
