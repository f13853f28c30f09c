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
//
// Beside it the queues in which data, decoded frames and sound wait between threads: the frame
// queue of the drawing threads, the data queue of the receive pipeline, and the sound tracks. Keys
// are the GUIDFrom of a packet header and small integers.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZNUStreamFuncs.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

class TZNXBitmap;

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

// ---------------------------------------------------------------------------------------------
// Frame queue
// ---------------------------------------------------------------------------------------------

// One frame handed from a received video block to its decoder.
struct TZNDecodeData {
  TZNHeaderPack HeaderPack;             // the header of the block's packet; GUIDFrom names the source
  std::unique_ptr<TZNXBitmap> Image;    // owned
  int32_t hClient = 0;                  // an opaque value of the decoding thread
  int64_t StartTime = 0;                // ms, the source's clock
  int64_t DiffTime = 0;                 // ms
  uint16_t VideoIndex = 0;
};

// One decoded frame waiting for display.
class TZNImageItem : public vcl::TObject {
 public:
  TZNImageItem();
  ~TZNImageItem() override;

  TZNHeaderPack HeaderPack;  // a copy of the header of the frame's packet; GUIDFrom names the source
  std::unique_ptr<TZNXBitmap> Image;  // a copy of the frame
  int32_t hClient = 0;                // an opaque value of the drawing thread
  int64_t StartTime = 0;              // presentation time in the source's milliseconds
  int64_t DiffTime = 0;               // an offset kept for the drawing thread
  uint16_t VideoIndex = 0;            // the video stream of the source
  double Pts = 0;                     // the presentation stamp as the decoder gave it
};

// Decoded frames waiting for display, oldest first; one list per drawing thread. It keeps a bounded
// number of frames per source (or only the newest) and drops frames that have become too old
// against the timing registry. Items belong to the list; a pointer the list hands out stays valid
// while the caller holds Lock (or until the item is removed by the caller's own thread).
class TZNImageList : public vcl::TObject {
 public:
  TZNImageList();
  // Clear, then the list and its lock.
  ~TZNImageList() override;

  // The lock nests on one thread; LockCount counts the holds not yet released.
  void Lock() ZN_ACQUIRE(FCriticalSection);
  void Unlock() ZN_RELEASE(FCriticalSection);
  bool Locked() const { return LockCount.load() != 0; }

  // Holds the list's lock for the life of the guard.
  class ZN_SCOPED_CAPABILITY TGuard {
   public:
    explicit TGuard(TZNImageList& List) ZN_ACQUIRE(List.FCriticalSection) : FList(List) { FList.Lock(); }
    ~TGuard() ZN_RELEASE() { FList.Unlock(); }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

   private:
    TZNImageList& FList;
  };

  int32_t GetItemCount();
  // Frees and removes one frame; takes no lock (the caller holds it). An index outside the list
  // is ignored.
  void DeleteIndex(int32_t Index);
  // Every frame goes, and so do the timing records of the sources whose frames it held (other
  // sources' records stay).
  void Clear();
  // Age 0: every frame goes. Otherwise, with the limit (Now, or the library clock when Now is 0)
  // - Age and going from the newest frame to the oldest: a frame whose source has no timing record
  // ends the walk; a frame whose local time (StartTime + the record's ReceiveTime - its StartTime)
  // is more than 100 ms before the limit goes.
  void ClearAllData(uint32_t Age, uint64_t Now);
  // The first frame of that source: its time restarts at the library clock, DiffTime 0, its image
  // white.
  void ClearData(const TZNHeaderPack& Header);
  // Frees and removes the first frame of that source.
  void DeleteGUID(const TZNHeaderPack& Header);
  // The first frame of that source and video index, or null.
  TZNImageItem* GetGUID(const TZNHeaderPack& Header, uint16_t VideoIndex);
  // Appends a frame with those values and a copy of Image (an empty image for null), then registers
  // its time with GetGUIDInfoWithCreate(GUIDFrom, StartTime, Update). Returns the frame.
  TZNImageItem* AddGUID(const TZNHeaderPack& Header, uint16_t VideoIndex, TZNXBitmap* Image, int32_t hClient,
                        uint64_t StartTime, uint64_t DiffTime, bool Update, double Pts);
  // The entry of the drawing threads. Mode 1 keeps only the newest frame of a source and video
  // index: the first such frame takes the new values and image (the registry is not told); any
  // other Mode keeps a queue: once more than Mode frames of the source and video index are held,
  // the oldest of them goes (one per call). Unless a frame was overwritten, AddGUID appends the
  // new one, so a queue holds up to Mode + 1 frames of a source.
  TZNImageItem* AddImageGUID(const TZNHeaderPack& Header, uint16_t VideoIndex, TZNXBitmap* Image, int32_t hClient,
                             uint64_t StartTime, uint64_t DiffTime, int32_t Mode, bool Update, double Pts);

  // The holds of Lock not yet released.
  std::atomic<int32_t> LockCount{0};
  // The frames, oldest first; read and change it only while holding Lock.
  std::vector<std::unique_ptr<TZNImageItem>> List;

 private:
  TZNCriticalSection FCriticalSection;
};

// ---------------------------------------------------------------------------------------------
// Data queue
// ---------------------------------------------------------------------------------------------

class TZNDataItem;

// The collected bytes of one media index.
class TZNBaseDataItem : public vcl::TObject {
 public:
  TZNBaseDataItem(TZNDataItem* AOwner, int32_t AMediaIndex);
  ~TZNBaseDataItem() override;

  // Empties Data; subclasses reset their description too.
  virtual void Clear();
  // Whether a block described by Info belongs to this item: here equal media index.
  virtual bool IsEqual(const TZNInfo& Info) const;

  TZNDataItem* const Owner;
  int32_t MediaIndex;
  vcl::TMemoryStream Data;
};

class TZNVideoDataItem : public TZNBaseDataItem {
 public:
  using TZNBaseDataItem::TZNBaseDataItem;
  ~TZNVideoDataItem() override;

  // Bytes and last image go.
  void Clear() override;
  // Equal encoding.
  bool IsEqual(const TZNInfo& Info) const override;
  // The last decoded image, created on first use.
  TZNXBitmap* GetLastImg();

  std::unique_ptr<TZNXBitmap> LastImg;
  TZNVideoInfo VideoInfo;
  // Counters of the network receiver's change-only decoding.
  uint16_t ChangedImg = 0;
  uint8_t NumFrame = 0;
  bool IsFirstChangedImg = false;
};

class TZNAudioDataItem : public TZNBaseDataItem {
 public:
  // 8000 samples per second, 8 bits, 1 channel.
  TZNAudioDataItem(TZNDataItem* AOwner, int32_t AMediaIndex);
  // Bytes go; the description is 8000, 8 bits, 1 channel again.
  void Clear() override;
  // Equal rate, bits and channels.
  bool IsEqual(const TZNInfo& Info) const override;

  TZNAudioInfo AudioInfo;
};

class TZNFileDataItem : public TZNBaseDataItem {
 public:
  using TZNBaseDataItem::TZNBaseDataItem;
  // Bytes go; empty name, null file GUID, offset and size 0.
  void Clear() override;
  // Equal file GUID.
  bool IsEqual(const TZNInfo& Info) const override;

  TZNFileInfo FileInfo;
};

// Everything of one source and data type (1 video, 2 audio, 4 user data, 8 commands, 16 files), in
// one item per media index.
class TZNDataItem : public vcl::TObject {
 public:
  TZNDataItem(int32_t AKey, const TZNHeaderPack& Header);
  ~TZNDataItem() override;

  // Frees every per-index item.
  void Clear();
  // The per-index item; when absent and Create, a new one of the data type's class (video item,
  // audio item, file item, else a plain item), appended.
  TZNBaseDataItem* GetDataByMediaIndex(int32_t AMediaIndex, bool Create);
  // The item that takes a new block described by Info. Video: the media index's item, emptied and
  // given Info's encoding when its encoding differs. Audio: the same on a change of rate, bits or
  // channels. Other types: the item of media index 0.
  TZNBaseDataItem* PrepareBaseDataItem(const TZNInfo& Info);
  // Appends bytes to PrepareBaseDataItem(Info) and returns that item. From a stream: Count 0 is
  // the whole stream from position 0, otherwise up to Count bytes from its position (the position
  // is left as it was); nothing is appended for an empty stream. From a buffer: nothing for null or
  // Count < 1. Only bytes that exist are appended. Video keeps at most 8 MiB: when the old bytes and
  // the block exceed it, only the newest 8 MiB - block (at least 0) old bytes stay.
  TZNBaseDataItem* AddDataStream(vcl::TMemoryStream* Stream, int32_t Count, const TZNInfo& Info);
  TZNBaseDataItem* AddDataBuffer(const void* Buffer, int32_t Count, const TZNInfo& Info);

  uint8_t TypeData;
  std::vector<std::unique_ptr<TZNBaseDataItem>> List;
  int32_t Key;
  TZNHeaderPack HeaderPack;

 private:
  TZNBaseDataItem* AddBytes(const uint8_t* Bytes, int64_t Count, const TZNInfo& Info);
};

// The most bytes a video item collects.
inline constexpr int64_t cZNMaxVideoDataSize = 8388608;

// Received payload bytes per (source GUID, data type). Searches go from the first item and stop at
// the first match; a Key of 0 matches every data type. Items belong to the list; a pointer the list
// hands out stays valid while the caller holds LockList.
class TZNDataList : public vcl::TObject {
 public:
  TZNDataList();
  ~TZNDataList() override;

  void LockList() ZN_ACQUIRE(FListCriticalSection);
  void UnlockList() ZN_RELEASE(FListCriticalSection);
  // Frees and removes one item; no lock (the caller holds it). An index outside the list is ignored.
  void DeleteIndex(int32_t Index);
  void Clear();
  // Empty the first item of that key / of that source and key.
  void ClearKey(int32_t Key);
  void ClearData(const TZNHeaderPack& Header, int32_t Key);
  // Free and remove the first such item.
  void DeleteKey(int32_t Key);
  void DeleteGUID(const TZNHeaderPack& Header, int32_t Key);
  // The first item of that source and key, or null.
  TZNDataItem* GetGUID(const TZNHeaderPack& Header, int32_t Key);
  // That item's per-index item, created when absent; null when there is no item for the source.
  TZNBaseDataItem* GetItemByGUID(const TZNHeaderPack& Header, int32_t Key, int32_t MediaIndex);
  // For a stream with memory: a new item (Key, Header) is appended, with the bytes when the stream
  // is not empty. Returns the per-index item that took the bytes, else null.
  TZNBaseDataItem* AddGUID(const TZNHeaderPack& Header, vcl::TMemoryStream* Stream, int32_t Key, int32_t Count,
                           const TZNInfo& Info);
  // The same from a buffer; bytes are taken when Count > 0.
  TZNBaseDataItem* AddGUID2(const TZNHeaderPack& Header, const void* Buffer, int32_t Key, int32_t Count,
                            const TZNInfo& Info);
  // Adds the bytes to the first item of that source and key, or to a new one appended when there
  // is none (found or made under one hold of the lock, so two first blocks of a source never make
  // two items). Nothing for an empty stream / a null buffer or Count 0.
  TZNBaseDataItem* AddDataGUID(const TZNHeaderPack& Header, vcl::TMemoryStream* Stream, int32_t Key, int32_t Count,
                               const TZNInfo& Info);
  TZNBaseDataItem* AddBufGUID(const TZNHeaderPack& Header, const void* Buffer, int32_t Key, int32_t Count,
                              const TZNInfo& Info);
  // Adds a whole per-index item's bytes, described by the item (its media index; for video its
  // encoding, for audio its audio description, for files its file description). Nothing when the
  // item's stream has no memory.
  TZNBaseDataItem* AddDataGUIDByItem(const TZNHeaderPack& Header, int32_t Key, TZNBaseDataItem* Item);

  // The items; read and change it only while holding LockList.
  std::vector<std::unique_ptr<TZNDataItem>> List;

 private:
  // The index of the first item of that key (and of that source unless Header is null), or -1.
  int32_t Find(const TZNHeaderPack* Header, int32_t Key) const;

  TZNCriticalSection FListCriticalSection;
};

// ---------------------------------------------------------------------------------------------
// Sound tracks
// ---------------------------------------------------------------------------------------------

// Streams of up to eight channels (null where a channel has none); the callee neither keeps nor
// frees them.
using TZNAudioStreamArray = std::array<vcl::TMemoryStream*, 8>;
using TZNAudioBufferArray = std::array<uint8_t*, 8>;
using TZNAudioConstBufferArray = std::array<const uint8_t*, 8>;

// A planar sound buffer: up to eight channel streams with one common fill level. No lock: the
// owner guards it.
class TZNXTrack : public vcl::TObject {
 public:
  // A stream for each of the first Channels channels (at most eight).
  explicit TZNXTrack(int32_t Channels);
  ~TZNXTrack() override;

  // Fill level 0; the streams keep their memory.
  void Clear();
  // Source's fill level and, for each channel where Source has a stream, Source's first bytes up to
  // that level written over this channel from its start (a stream is made where this track has
  // none); a channel where Source has none is freed here too.
  void Assign(TZNXTrack* Source);
  // AddAllData(Source's streams, Source's fill level).
  void Add(TZNXTrack* Source);
  // The whole Stream written into that channel at the fill level, which grows by its size. Nothing
  // for a channel outside 0..7 or without a stream.
  void AddData(vcl::TMemoryStream* Stream, int32_t Channel);
  // For every channel where Streams has a stream: its first Size bytes written at the fill level of
  // the same channel (a stream is made where this track has none); then the fill level grows by
  // Size. A stream shorter than Size is followed by zero bytes, so the channels stay in step.
  void AddAllData(const TZNAudioStreamArray& Streams, int32_t Size);
  void AddAllDataFromBuffers(const TZNAudioConstBufferArray& Buffers, int32_t Size);
  // Size bytes from the start of that channel to Dest, the rest moved down; the fill level goes down
  // by Size. EAssertionFailed when Size is negative or above the fill level (nothing changes then).
  void ExtractData(void* Dest, int32_t Size, int32_t Channel);
  // False and nothing changed when Size is negative or above the fill level; otherwise for every
  // channel with a stream its first Size bytes to its buffer (when given), the rest moved down; the
  // fill level goes down by Size; True.
  bool ExtractDataToBuffers(const TZNAudioBufferArray& Buffers, int32_t Size);

  // The channel streams as the Add routines take them.
  TZNAudioStreamArray GetStreams() const;

  int32_t DataSize = 0;
  std::array<std::unique_ptr<vcl::TMemoryStream>, 8> Data;
};

// One block of sound with its timing, waiting for audio output. No lock: the owner guards it.
class TZNTrackData : public vcl::TObject {
 public:
  TZNTrackData() = default;
  // Every field, and Source's first SizeData bytes (as far as its stream holds them) into this
  // block's stream.
  void Assign(TZNTrackData* Source);

  vcl::TGUID UserGUID{};
  int32_t SizeData = 0;
  vcl::TMemoryStream Data;
  int64_t StartTime = 0;
  uint32_t MSecTime = 0;
  int32_t AudioDeviceId = 0;
  TZNAudioInfo AudioInfo;
};

// Start and end of the module, run when the library loads and unloads: the registry and its
// purge timer.
void ZNUTypesThreadsInitialization();
void ZNUTypesThreadsFinalization();
