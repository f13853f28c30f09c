/*
 * Keeps one shared timing record per source GUID and turns the arrival times of stamped items into
 * an offset between the source's clock and the library clock. Every routine goes through one
 * global list, which exists only between initialization and finalization; outside that span the
 * routines do nothing or return null. The list is changed under its lock, while the record fields
 * are atomics that holders may use without it. A timer enabled at initialization drops records
 * that are no longer looked up.
 */
#include "core/ZNUTypesThreads.h"

#include <algorithm>
#include <vector>

#include "core/ZNUType.h"
#include "platform/vcl/SyncObjs.h"

namespace {

constexpr uint32_t kPurgeInterval = 60000;
// A record goes at the first timer tick after it passes this age, so up to about a minute later
// than the limit itself.
constexpr int64_t kUnusedLimit = 3600000;
constexpr int64_t kRestartJump = 100;

// The registry: its records behind a lock that the holder may take again.
struct TGUIDInfoList {
  vcl::TCriticalSection Lock;
  std::vector<TZNGUIDInfoItemRef> Items;

  TZNGUIDInfoItemRef Find(const vcl::TGUID& GUID) const {
    for (const TZNGUIDInfoItemRef& item : Items)
      if (item->nGUID == GUID) return item;
    return nullptr;
  }
};

// Created at load and freed at unload, both on the main thread while no worker runs.
TGUIDInfoList* gGUIDList = nullptr;
TGUIDTimer* gGUIDTimer = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNGUIDInfoItem

TZNGUIDInfoItem::TZNGUIDInfoItem(const vcl::TGUID& GUID) : nGUID(GUID) {
  // Clear leaves this stamp alone; left at 0, a new record could be purged at the next tick.
  LastUpdate.store(ZNXGetTickCount());
  Clear();
}

void TZNGUIDInfoItem::Clear() {
  StartTime.store(0);
  ReceiveTime.store(0);
  PlaybackEndTime.store(0);
  LastReceivedTime.store(0);
}

void TZNGUIDInfoItem::SetNewStartTime(uint64_t Time) {
  StartTime.store(static_cast<int64_t>(Time));
  LastReceivedTime.store(static_cast<int64_t>(Time));
  ReceiveTime.store(ZNXGetTickCount());
}

// ---------------------------------------------------------------------------------------------
// Routines

TZNGUIDInfoItemRef GetGUIDInfo(const vcl::TGUID& GUID) {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return nullptr;
  vcl::TCriticalSectionGuard guard(list->Lock);
  TZNGUIDInfoItemRef item = list->Find(GUID);
  if (item) item->LastUpdate.store(ZNXGetTickCount());
  return item;
}

TZNGUIDInfoItemRef GetGUIDInfoWithCreate(const vcl::TGUID& GUID, uint64_t Time, bool Update) {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return nullptr;
  vcl::TCriticalSectionGuard guard(list->Lock);
  const int64_t now = ZNXGetTickCount();
  const int64_t time = static_cast<int64_t>(Time);
  // Takes the lock a second time on this thread, and refreshes LastUpdate even when Update is
  // false. Searching and appending under one hold keeps a GUID from getting two records.
  TZNGUIDInfoItemRef item = GetGUIDInfo(GUID);
  if (!item) {
    item = std::make_shared<TZNGUIDInfoItem>(GUID);
    item->ReceiveTime.store(now);
    item->StartTime.store(time);
    item->LastReceivedTime.store(time);
    item->PlaybackEndTime.store(time);
    list->Items.push_back(item);
    return item;
  }
  if (Update) {
    // With 5000 as the last time, 4899 restarts the record, while 4900 still counts as an item out
    // of order.
    if (time + kRestartJump < item->LastReceivedTime.load()) {
      // The source's clock jumped back: it restarted.
      item->SetNewStartTime(Time);
    } else {
      const int64_t offset = item->ReceiveTime.load() - item->StartTime.load();
      // A record made for time 1000 at clock 5000 has offset 4000. An item stamped 1040 arriving
      // at 5030 has delay 3990, so ReceiveTime drops by 10 to 4990.
      const int64_t delay = now - time;
      // Keep the offset of the least delayed item.
      if (offset > delay) item->ReceiveTime.fetch_sub(offset - delay);
      item->LastReceivedTime.store(time);
    }
  }
  return nullptr;
}

TZNGUIDInfoItemRef ClearGuidInfo(const vcl::TGUID& GUID) {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return nullptr;
  vcl::TCriticalSectionGuard guard(list->Lock);
  TZNGUIDInfoItemRef item = GetGUIDInfo(GUID);
  if (item) {
    item->StartTime.store(0);
    item->ReceiveTime.store(0);
    item->PlaybackEndTime.store(0);
    // Undoes the refresh just made by GetGUIDInfo, so the record counts as long unused until the
    // next look-up.
    item->LastUpdate.store(0);
    item->LastReceivedTime.store(0);
  }
  return item;
}

void RemoveGUIDInfo(const vcl::TGUID& GUID) {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return;
  // Declared before the guard, so it is destroyed after the lock is released; a last reference
  // then frees the record outside the lock.
  TZNGUIDInfoItemRef dropped;
  vcl::TCriticalSectionGuard guard(list->Lock);
  auto it = std::find_if(list->Items.begin(), list->Items.end(),
                         [&](const TZNGUIDInfoItemRef& item) { return item->nGUID == GUID; });
  if (it == list->Items.end()) return;
  dropped = std::move(*it);
  list->Items.erase(it);
}

void ClearAllGUID() {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return;
  vcl::TCriticalSectionGuard guard(list->Lock);
  list->Items.clear();
}

void TGUIDTimer::UpdateGUIDList(vcl::TObject* /*Sender*/) {
  TGUIDInfoList* list = gGUIDList;
  if (list == nullptr) return;
  vcl::TCriticalSectionGuard guard(list->Lock);
  const int64_t now = ZNXGetTickCount();
  // Runs backwards so that an erase shifts only entries already checked.
  for (size_t i = list->Items.size(); i-- > 0;)
    if (now - list->Items[i]->LastUpdate.load() > kUnusedLimit) list->Items.erase(list->Items.begin() + i);
}

// ---------------------------------------------------------------------------------------------
// Module start and end

void ZNUTypesThreadsInitialization() {
  if (gGUIDList) return;
  gGUIDList = new TGUIDInfoList();
  gGUIDTimer = new TGUIDTimer();
  gGUIDTimer->OnTimer = [timer = gGUIDTimer](vcl::TObject* Sender) { timer->UpdateGUIDList(Sender); };
  gGUIDTimer->SetInterval(kPurgeInterval);
  gGUIDTimer->SetEnabled(true);
}

void ZNUTypesThreadsFinalization() {
  // The timer goes first, since its handler works on the list freed below.
  delete gGUIDTimer;
  gGUIDTimer = nullptr;
  ClearAllGUID();
  delete gGUIDList;
  gGUIDList = nullptr;
}
