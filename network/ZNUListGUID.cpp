/*
 * Stores records in numbered slots and finds them by GUID through a fixed-depth tree, one byte of
 * the GUID per level. GetGUID walks down the tree, adding blocks and a record where allowed;
 * FreeGUID walks the same path, frees the record and then prunes empty blocks upwards. Tree and
 * slot table are joined only by the slot number in the leaf. Records of the Senders kind also
 * carry running relays, so these are stopped and waited for before their record is destroyed.
 */
#include "network/ZNUListGUID.h"

#include <algorithm>
#include <cstring>

using vcl::TGUID;

namespace {

// Must stay above zero: both slot tables grow by doubling, which would leave an empty table empty.
constexpr size_t cInitialSlots = 1000;
constexpr int cLeafLevel = 15;  // the level whose entries are slot numbers


}  // namespace

// Levels 0 to 14: entries point to the block of the next level; Used counts the set entries.
struct TZNListGUID::TZNBlock {
  std::array<void*, 256> List{};
  uint16_t Used = 0;
};

// Level 15: entries are 1-based slot numbers, 0 = no record.
struct TZNListGUID::TZNLeafBlock {
  std::array<uint32_t, 256> Slot{};
  uint16_t Used = 0;
};

// ---------------------------------------------------------------------------------------------
// GUID lists inside records
// ---------------------------------------------------------------------------------------------

bool TZNMediaServerGUIDItem::Add(const TGUID& AGUID) {
  if (IndexOf(AGUID) >= 0 || Count >= cZNMaxGUIDListCount) return false;
  // With 3 GUIDs in 3 places the list grows to 2 * 3 + 1 = 7; the + 1 gives an empty list its
  // first place.
  if (GUIDs.size() <= Count) GUIDs.resize(2 * size_t(Count) + 1);
  GUIDs[Count] = AGUID;
  ++Count;
  return true;
}

bool TZNMediaServerGUIDItem::Remove(const TGUID& AGUID) {
  const int32_t i = IndexOf(AGUID);
  if (i < 0) return false;
  // The vector keeps its size, so a stale GUID remains behind the last used place; readers must
  // stop at Count.
  std::move(GUIDs.begin() + i + 1, GUIDs.begin() + Count, GUIDs.begin() + i);
  --Count;
  if (Count == 0) GUIDs.assign(2, vcl::GUID_NULL);
  return true;
}

int32_t TZNMediaServerGUIDItem::IndexOf(const TGUID& AGUID) const {
  // Count and the vector are separate public fields, so the search is bounded by the smaller of
  // the two.
  const size_t n = std::min<size_t>(Count, GUIDs.size());
  for (size_t i = 0; i < n; ++i)
    if (GUIDs[i] == AGUID) return int32_t(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------------------------

TZNListGUID::TZNListGUID(TZNListGUIDKind AKind)
    : FKind(AKind), FItems(cInitialSlots), FFreeItems(cInitialSlots), FTreeGUID(std::make_unique<TZNBlock>()) {}

TZNListGUID::~TZNListGUID() {
  if (!FIsFinished) FinishClients();
}

// The path is the GUID's stored bytes: a D1 of 0x11223344 leads through entries 44, 33, 22, 11 on
// levels 0 to 3. Reaching the limit blocks only creation; a GUID already in the list is still
// found.
TZNListGUIDRecord* TZNListGUID::GetGUID(const TGUID& AGUID, bool& IsNew, bool CanCreate) {
  uint8_t path[16];
  vcl::GUIDToBytes(AGUID, path);
  IsNew = false;
  // A full list creates nothing, not even the blocks of the path.
  const bool mayCreate = CanCreate && (MaxGUIDs == 0 || FCountItem < MaxGUIDs);
  TZNBlock* block = FTreeGUID.get();
  // Levels 0 to 13 lead to inner blocks, level 14 to the leaf.
  for (int level = 0; level < cLeafLevel - 1; ++level) {
    void*& next = block->List[path[level]];
    if (next == nullptr) {
      if (!mayCreate) return nullptr;
      next = new TZNBlock();
      ++block->Used;
      ++FBlocks;
    }
    block = static_cast<TZNBlock*>(next);
  }
  void*& leafEntry = block->List[path[cLeafLevel - 1]];
  if (leafEntry == nullptr) {
    if (!mayCreate) return nullptr;
    leafEntry = new TZNLeafBlock();
    ++block->Used;
    ++FBlocks;
  }
  auto* leaf = static_cast<TZNLeafBlock*>(leafEntry);
  uint32_t& entry = leaf->Slot[path[cLeafLevel]];
  if (entry != 0) return FItems[entry - 1].get();
  if (!mayCreate) return nullptr;
  // NewItem may enlarge FItems, but entry refers into the leaf and stays valid. Records are held
  // by pointer, so those handed out earlier survive the growth too.
  entry = NewItem();
  ++leaf->Used;
  ++FCountItem;
  IsNew = true;
  return FItems[entry - 1].get();
}

TZNMediaServerGUIDItem* TZNListGUID::GetReceiverItem(const TGUID& AGUID, bool& IsNew, bool CanCreate) {
  // The comma expression clears IsNew and then yields the null result.
  if (FKind != TZNListGUIDKind::Receivers) return IsNew = false, nullptr;
  auto* r = GetGUID(AGUID, IsNew, CanCreate);
  return r ? std::get_if<TZNMediaServerGUIDItem>(r) : nullptr;
}

TZNMediaServerSenderItem* TZNListGUID::GetSenderItem(const TGUID& AGUID, bool& IsNew, bool CanCreate) {
  if (FKind != TZNListGUIDKind::Senders) return IsNew = false, nullptr;
  auto* r = GetGUID(AGUID, IsNew, CanCreate);
  return r ? std::get_if<TZNMediaServerSenderItem>(r) : nullptr;
}

TZNMediaServerGroupItem* TZNListGUID::GetGroupItem(const TGUID& AGUID, bool& IsNew, bool CanCreate) {
  if (FKind != TZNListGUIDKind::Groups) return IsNew = false, nullptr;
  auto* r = GetGUID(AGUID, IsNew, CanCreate);
  return r ? std::get_if<TZNMediaServerGroupItem>(r) : nullptr;
}

bool TZNListGUID::FreeGUID(const TGUID& AGUID) {
  if (FKind == TZNListGUIDKind::Senders) {
    // The relays end first, while their end hooks still find the entry; waiting services the
    // main thread, so the path is looked up again afterwards.
    const uint32_t slot = FindSlot(AGUID);
    if (slot == 0) return false;
    StopItem(slot - 1);
    WaitItem(slot - 1);
  }
  uint8_t path[16];
  vcl::GUIDToBytes(AGUID, path);
  // Remembers the block visited on each level, because blocks have no link to their parent for the
  // way back up.
  std::array<TZNBlock*, cLeafLevel> blocks{};
  TZNBlock* block = FTreeGUID.get();
  for (int level = 0; level < cLeafLevel; ++level) {
    blocks[level] = block;
    void* next = block->List[path[level]];
    if (next == nullptr) return false;
    if (level < cLeafLevel - 1) block = static_cast<TZNBlock*>(next);
  }
  auto* leaf = static_cast<TZNLeafBlock*>(blocks[cLeafLevel - 1]->List[path[cLeafLevel - 1]]);
  uint32_t& entry = leaf->Slot[path[cLeafLevel]];
  if (entry == 0) return false;
  FreeItem(entry - 1);
  entry = 0;
  --leaf->Used;
  --FCountItem;
  // Release the blocks of the path left without entries, from the leaf up; the root stays.
  if (leaf->Used == 0) {
    delete leaf;
    --FBlocks;
    // Stops at the first block that still has entries. Removing the only GUID deletes the leaf and
    // the blocks of levels 14 to 1, so FBlocks falls by 15 to 0, and the root merely loses its
    // entry.
    for (int level = cLeafLevel - 1; level >= 0; --level) {
      TZNBlock* parent = blocks[level];
      parent->List[path[level]] = nullptr;
      --parent->Used;
      if (level == 0 || parent->Used != 0) break;
      delete parent;
      --FBlocks;
    }
  }
  return true;
}

uint32_t TZNListGUID::FindSlot(const TGUID& AGUID) const {
  uint8_t path[16];
  vcl::GUIDToBytes(AGUID, path);
  const TZNBlock* block = FTreeGUID.get();
  for (int level = 0; level < cLeafLevel - 1; ++level) {
    block = static_cast<const TZNBlock*>(block->List[path[level]]);
    if (block == nullptr) return 0;
  }
  const auto* leaf = static_cast<const TZNLeafBlock*>(block->List[path[cLeafLevel - 1]]);
  return leaf ? leaf->Slot[path[cLeafLevel]] : 0;
}

uint32_t TZNListGUID::NewItem() {
  uint32_t slot;
  if (FFreeCount > 0) {
    slot = FFreeItems[--FFreeCount];
  } else {
    // The table grows as soon as it is full: taking slot 999 of 1000 raises FCount to 1000 and
    // doubles the table to 2000.
    slot = FCount++;
    if (FCount >= FItems.size()) FItems.resize(FItems.size() * 2);
  }
  switch (FKind) {
    case TZNListGUIDKind::Receivers:
      FItems[slot] = std::make_unique<TZNListGUIDRecord>(std::in_place_type<TZNMediaServerGUIDItem>);
      break;
    case TZNListGUIDKind::Groups:
      FItems[slot] = std::make_unique<TZNListGUIDRecord>(std::in_place_type<TZNMediaServerGroupItem>);
      break;
    case TZNListGUIDKind::Senders:
      FItems[slot] = std::make_unique<TZNListGUIDRecord>(std::in_place_type<TZNMediaServerSenderItem>);
      break;
  }
  return slot + 1;
}

void TZNListGUID::FreeItem(uint32_t Index) {
  if (Index >= FItems.size() || !FItems[Index]) return;
  if (FKind == TZNListGUIDKind::Senders) {
    StopItem(Index);
    WaitItem(Index);
    // The wait lets main-thread work run, which may have released this slot already.
    if (Index >= FItems.size() || !FItems[Index]) return;
  }
  FItems[Index].reset();
  // FCount goes down by one step only. With slots 0 to 2 in use, freeing 1 and then 2 leaves
  // FCount at 2 and slot 1 on the stack, so slots below FCount can be empty and loops over them
  // must check.
  if (Index + 1 == FCount) {
    --FCount;
  } else {
    if (FFreeCount >= FFreeItems.size()) FFreeItems.resize(FFreeItems.size() * 2);
    FFreeItems[FFreeCount++] = Index;
  }
}

void TZNListGUID::StopItem(uint32_t Index) {
  if (FKind != TZNListGUIDKind::Senders || Index >= FItems.size() || !FItems[Index]) return;
  auto& entry = std::get<TZNMediaServerSenderItem>(*FItems[Index]);
  for (TZNBaseThread* relay : entry.ClientRedirect) {
    if (relay == nullptr) continue;
    // A relay still suspended would never reach its end and clear its slot, and WaitItem would
    // then wait forever.
    StartThread(relay);
    relay->Terminate();  // also sets its wake event
  }
}

void TZNListGUID::WaitItem(uint32_t Index) {
  if (FKind != TZNListGUIDKind::Senders) return;
  for (;;) {
    if (Index >= FItems.size() || !FItems[Index]) return;
    // Fetched anew on each round, since the hooks that run during the wait can remove the record.
    const auto& entry = std::get<TZNMediaServerSenderItem>(*FItems[Index]);
    if (std::all_of(entry.ClientRedirect.begin(), entry.ClientRedirect.end(), [](auto* r) { return r == nullptr; }))
      return;
    ZNXWait(50);
  }
}

void TZNListGUID::StopClients() {
  if (FKind != TZNListGUIDKind::Senders) return;
  for (uint32_t i = 0; i < FCount; ++i) StopItem(i);
}

void TZNListGUID::WaitClients() {
  if (FKind == TZNListGUIDKind::Senders)
    for (uint32_t i = 0; i < FCount; ++i) WaitItem(i);
  // The teardown pushes freed slots on the free-slot stack through FreeItem, so the counters are
  // zeroed only afterwards. FItems keeps its size for reuse.
  DestroyBlock();
  FCount = 0;
  FFreeCount = 0;
  FCountItem = 0;
}

void TZNListGUID::FinishClients() {
  if (FIsFinished) return;
  // Set before the wait, during which main-thread work runs: a nested call then returns at once.
  FIsFinished = true;
  StopClients();
  WaitClients();
}

// Empties Block but leaves deleting it to the caller, which is how the root survives DestroyBlock
// while each child is deleted after its own recursive call.
void TZNListGUID::FreeBlock(TZNBlock* Block, int Level) {
  for (void*& e : Block->List) {
    if (e == nullptr) continue;
    if (Level == cLeafLevel - 1) {
      auto* leaf = static_cast<TZNLeafBlock*>(e);
      for (uint32_t& slot : leaf->Slot)
        if (slot != 0) {
          FreeItem(slot - 1);
          slot = 0;
        }
      delete leaf;
    } else {
      auto* child = static_cast<TZNBlock*>(e);
      FreeBlock(child, Level + 1);
      delete child;
    }
    e = nullptr;
    --FBlocks;
  }
  Block->Used = 0;
}

void TZNListGUID::DestroyBlock() { FreeBlock(FTreeGUID.get(), 0); }

TZNMediaServerGUIDItem TZNListGUID::GetGUIDItem(uint32_t Index) const {
  if (Index >= FItems.size() || !FItems[Index]) return {};
  if (auto* r = std::get_if<TZNMediaServerGUIDItem>(FItems[Index].get())) return *r;
  // get_if matches the exact alternative, so a group needs its own test; the copy keeps only its
  // GUID list part, without owner, password and values.
  if (auto* g = std::get_if<TZNMediaServerGroupItem>(FItems[Index].get())) return *g;
  return {};
}

TZNMediaServerSenderItem TZNListGUID::GetSenderItemAt(uint32_t Index) const {
  if (Index >= FItems.size() || !FItems[Index]) return {};
  if (auto* s = std::get_if<TZNMediaServerSenderItem>(FItems[Index].get())) return *s;
  return {};
}

void TZNListGUID::Enumerate(const std::function<void(const TGUID&, TZNListGUIDRecord&)>& Visit) {
  uint8_t path[16];
  std::function<void(TZNBlock*, int)> walk = [&](TZNBlock* block, int level) {
    for (int b = 0; b < 256; ++b) {
      void* e = block->List[b];
      if (e == nullptr) continue;
      // The one path buffer is shared by the whole recursion: each level overwrites only its own
      // byte, so it holds the full GUID when a leaf entry is reached.
      path[level] = uint8_t(b);
      if (level < cLeafLevel - 1) {
        walk(static_cast<TZNBlock*>(e), level + 1);
        continue;
      }
      auto* leaf = static_cast<TZNLeafBlock*>(e);
      for (int s = 0; s < 256; ++s) {
        const uint32_t slot = leaf->Slot[s];
        if (slot == 0) continue;
        path[cLeafLevel] = uint8_t(s);
        Visit(vcl::GUIDFromBytes(path), *FItems[slot - 1]);
      }
    }
  };
  walk(FTreeGUID.get(), 0);
}
