#pragma once
// The process-wide registry of per-source timing records. Frames and sound blocks carry times in
// their source's own milliseconds; a record keeps, per source GUID, how the source's clock relates
// to the library clock, so that drawing threads and the sound output can tell when an item is due
// and when it is too late. Records are created by the first item of a source, refreshed by every
// look-up, and purged by a timer of the main thread after an hour without use.
//
// Records are shared: a holder keeps its record alive after the registry dropped it, so no holder
// ever sees a freed record. Their fields are read and written without the registry's lock (by
// drawing threads and the sound output), each on its own.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Guid.h"

// One source.
class TZNGUIDInfoItem {
 public:
  // nGUID := GUID, LastUpdate := the library clock, then Clear.
  explicit TZNGUIDInfoItem(const vcl::TGUID& GUID);

  // StartTime, ReceiveTime, PlaybackEndTime and LastReceivedTime := 0; LastUpdate stays.
  void Clear();
  // StartTime := Time, LastReceivedTime := Time, ReceiveTime := the library clock.
  void SetNewStartTime(uint64_t Time);

  const vcl::TGUID nGUID;
  // Source time of the reference point (ms of the source's clock).
  std::atomic<int64_t> StartTime{0};
  // Library-clock time of the reference point; ReceiveTime - StartTime is the offset from source
  // time to local time.
  std::atomic<int64_t> ReceiveTime{0};
  // Source time up to which sound has been played (kept for the sound output).
  std::atomic<int64_t> PlaybackEndTime{0};
  // Library-clock time of the last look-up; the purge works on it.
  std::atomic<int64_t> LastUpdate{0};
  // Source time of the newest item registered.
  std::atomic<int64_t> LastReceivedTime{0};
};

using TZNGUIDInfoItemRef = std::shared_ptr<TZNGUIDInfoItem>;

// The record of that GUID with LastUpdate := the library clock; null when there is none or the
// library is not loaded.
TZNGUIDInfoItemRef GetGUIDInfo(const vcl::TGUID& GUID);
// Registers an item of the source stamped Time (source milliseconds). Without a record: creates
// one whose reference point is (Time, now) and returns it. With one and Update set: a jump of the
// source's clock back by more than 100 ms restarts the record at Time; otherwise the record keeps
// the smallest offset seen (that of the least delayed item) and notes Time as the newest. Returns
// null unless it created the record.
TZNGUIDInfoItemRef GetGUIDInfoWithCreate(const vcl::TGUID& GUID, uint64_t Time, bool Update);
// The record (found as by GetGUIDInfo) with every time, LastUpdate included, set to 0; null when
// there is none.
TZNGUIDInfoItemRef ClearGuidInfo(const vcl::TGUID& GUID);
// Drops the record of one source from the registry (holders keep theirs); nothing when absent.
void RemoveGUIDInfo(const vcl::TGUID& GUID);
// Drops every record.
void ClearAllGUID();

// The registry's purge timer: every 60 000 ms on the main thread.
class TGUIDTimer : public vcl::TTimer {
 public:
  using vcl::TTimer::TTimer;
  // Drops every record not looked up for more than 3 600 000 ms.
  void UpdateGUIDList(vcl::TObject* Sender);
};

// Start and end of the module, run when the library loads and unloads: the registry and its
// purge timer.
void ZNUTypesThreadsInitialization();
void ZNUTypesThreadsFinalization();
