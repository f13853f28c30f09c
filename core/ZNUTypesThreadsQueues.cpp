// The frame queue, the data queue and the sound tracks of ZNUTypesThreads.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/ZNUBitmap.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUTypesThreads.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Frames this much older than the ageing limit go.
constexpr int64_t kAgeMargin = 100;

// The default arguments are evaluated where the function is called, so the failure reports the
// caller's file and line, not this one. As it doesn't return, code after a failed check may rely
// on the checked condition.
[[noreturn]] void AssertionFailure(const char* File = __builtin_FILE(), int Line = __builtin_LINE()) {
  vcl::RaiseAssertionFailure(File, Line);
}

bool SameSource(const TZNHeaderPack& A, const TZNHeaderPack& B) { return CompareGUID(A.GUIDFrom, B.GUIDFrom); }

// A null source is a valid input and gives a 0 by 0 image, so an item keeps its image object even
// when it has no picture.
void CopyImage(TZNXBitmap& Dest, TZNXBitmap* Source) {
  if (Source != nullptr)
    Dest.AssignZNXBitmap(Source);
  else
    Dest.SetSize(0, 0);
}

// Bytes that may lie inside the stream they are about to be written to: copied aside first, since
// the write may move the stream's memory.
class TSourceBytes {
 public:
  // The test runs up to the stream's capacity, not its size, because a write inside the capacity
  // can overwrite those bytes too. Bytes outside the stream are not copied but just pointed to, so
  // they must stay alive as long as this object.
  TSourceBytes(const uint8_t* Bytes, int64_t Count, vcl::TMemoryStream& Dest) : FBytes(Bytes) {
    const uint8_t* begin = Dest.Memory();
    if (begin != nullptr && Bytes >= begin && Bytes < begin + Dest.GetCapacity()) {
      FCopy.assign(Bytes, Bytes + Count);
      FBytes = FCopy.data();
    }
  }
  const uint8_t* Get() const { return FBytes; }

 private:
  const uint8_t* FBytes;
  std::vector<uint8_t> FCopy;
};

// The bytes [From, Upto) of Stream moved to its start (as far as the stream holds them).
void MoveDown(vcl::TMemoryStream& Stream, int64_t From, int64_t Upto) {
  // The two ranges may overlap, hence memmove. With From 3 and Upto 10, seven bytes go to offsets
  // 0 to 6. The stream's size doesn't change, so the caller must shrink it or keep its own count
  // of the valid bytes.
  const int64_t size = Stream.GetSize();
  Upto = std::min(Upto, size);
  if (From < Upto && From > 0) std::memmove(Stream.Memory(), Stream.Memory() + From, static_cast<size_t>(Upto - From));
}

// Overwrites from Position on and leaves the stream's position behind the last byte written. Bytes
// may point into Stream itself, as happens when a track is added to itself.
void WriteAt(vcl::TMemoryStream& Stream, int64_t Position, const uint8_t* Bytes, int64_t Count) {
  if (Count <= 0) return;
  TSourceBytes bytes(Bytes, Count, Stream);
  Stream.SetPosition(Position);
  Stream.WriteBuffer(bytes.Get(), Count);
}

void WriteZeros(vcl::TMemoryStream& Stream, int64_t Position, int64_t Count) {
  if (Count <= 0) return;
  std::vector<uint8_t> zeros(static_cast<size_t>(Count), 0);
  Stream.SetPosition(Position);
  Stream.WriteBuffer(zeros.data(), Count);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNImageItem

TZNImageItem::TZNImageItem() : Image(std::make_unique<TZNXBitmap>()) {}

TZNImageItem::~TZNImageItem() = default;

// ---------------------------------------------------------------------------------------------
// TZNImageList

TZNImageList::TZNImageList() = default;

TZNImageList::~TZNImageList() { Clear(); }

// The count is raised after entering and lowered before leaving, so it changes only while the lock
// is held.
void TZNImageList::Lock() {
  FCriticalSection.SafeEnter();
  LockCount.fetch_add(1);
}

void TZNImageList::Unlock() {
  LockCount.fetch_sub(1);
  FCriticalSection.Release();
}

int32_t TZNImageList::GetItemCount() {
  TZNSafeLock guard(FCriticalSection);
  return static_cast<int32_t>(List.size());
}

// Takes no lock itself. An index is good only as long as the list doesn't change, so the caller
// should hold Lock from finding the index until this returns.
void TZNImageList::DeleteIndex(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) return;
  List.erase(List.begin() + Index);
}

// Sources are gathered without duplicates, so a source with many queued frames has its record
// removed once. The removal runs after the guarded block, when this list's lock is no longer held
// by it.
void TZNImageList::Clear() {
  std::vector<vcl::TGUID> sources;
  {
    TZNSafeLock guard(FCriticalSection);
    for (const auto& item : List) {
      const vcl::TGUID& source = item->HeaderPack.GUIDFrom;
      if (std::none_of(sources.begin(), sources.end(), [&](const vcl::TGUID& g) { return CompareGUID(g, source); }))
        sources.push_back(source);
    }
    List.clear();
  }
  // Only the records of this list's sources: other lists and the sound output keep theirs.
  for (const vcl::TGUID& source : sources) RemoveGUIDInfo(source);
}

// Age 0 drops every frame; otherwise the frames too old by local time go. A zero Now means the
// current tick count. Unlike Clear, this leaves the source records in place.
void TZNImageList::ClearAllData(uint32_t Age, uint64_t Now) {
  TZNSafeLock guard(FCriticalSection);
  if (Age == 0) {
    List.clear();
    return;
  }
  const int64_t now = Now != 0 ? static_cast<int64_t>(Now) : ZNXGetTickCount();
  const int64_t limit = now - static_cast<int64_t>(Age);
  // Walks from the back so that an erase doesn't shift the indexes still to be visited.
  for (size_t i = List.size(); i-- > 0;) {
    TZNGUIDInfoItemRef info = GetGUIDInfo(List[i]->HeaderPack.GUIDFrom);
    if (!info) break;
    // StartTime counts on the source's clock, and the record pairs one such time with the local
    // time of its receipt. With a frame at 5000 and a record of start 4500, received 9000, the
    // frame's local time is 9500. For now 10000 and Age 2000 the limit is 8000, so frames below
    // 7900 are erased and this one stays.
    const int64_t local = List[i]->StartTime + info->ReceiveTime.load() - info->StartTime.load();
    if (local < limit - kAgeMargin) List.erase(List.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Blanks the first frame found for the source, whatever its VideoIndex, and leaves it in the list
// at its present size. Pointers to the item stay valid.
void TZNImageList::ClearData(const TZNHeaderPack& Header) {
  TZNSafeLock guard(FCriticalSection);
  for (const auto& item : List) {
    if (!SameSource(item->HeaderPack, Header)) continue;
    item->StartTime = ZNXGetTickCount();
    item->DiffTime = 0;
    // The image's lock is taken while the list's lock is held. Code that needs both should keep
    // this order, or two threads could block each other.
    item->Image->Lock();
    item->Image->FillRect(item->Image->ClientRect(), vcl::clWhite);
    item->Image->Unlock();
    return;
  }
}

// Removes one frame, the first of this source; later frames and the source's record remain.
void TZNImageList::DeleteGUID(const TZNHeaderPack& Header) {
  TZNSafeLock guard(FCriticalSection);
  auto it = std::find_if(List.begin(), List.end(), [&](const auto& item) { return SameSource(item->HeaderPack, Header); });
  if (it != List.end()) List.erase(it);
}

// The list still owns the returned item. Adding other frames doesn't move it, since the list holds
// pointers, but deleting it ends its life, so hold Lock while using the result.
TZNImageItem* TZNImageList::GetGUID(const TZNHeaderPack& Header, uint16_t VideoIndex) {
  TZNSafeLock guard(FCriticalSection);
  for (const auto& item : List)
    if (SameSource(item->HeaderPack, Header) && item->VideoIndex == VideoIndex) return item.get();
  return nullptr;
}

// Appends a new frame even if one with the same source and VideoIndex exists. The image is copied
// before the list is locked, so other threads don't wait for the copy.
TZNImageItem* TZNImageList::AddGUID(const TZNHeaderPack& Header, uint16_t VideoIndex, TZNXBitmap* Image,
                                    int32_t hClient, uint64_t StartTime, uint64_t DiffTime, bool Update, double Pts) {
  auto item = std::make_unique<TZNImageItem>();
  item->HeaderPack = Header;
  CopyImage(*item->Image, Image);
  item->hClient = hClient;
  item->StartTime = static_cast<int64_t>(StartTime);
  item->DiffTime = static_cast<int64_t>(DiffTime);
  item->VideoIndex = VideoIndex;
  item->Pts = Pts;
  // Taken before the move below, which leaves the local pointer empty.
  TZNImageItem* result = item.get();
  {
    TZNSafeLock guard(FCriticalSection);
    List.push_back(std::move(item));
  }
  // Outside the list's lock.
  GetGUIDInfoWithCreate(Header.GUIDFrom, StartTime, Update);
  return result;
}

// Mode 1 keeps one frame and overwrites it in place. With other modes the frame is appended, after
// the oldest of the same source and VideoIndex is dropped if more than Mode are queued. With Mode
// 3, a fourth frame is still added; the fifth finds four, drops the oldest and leaves four again.
// At most one frame is dropped per call.
TZNImageItem* TZNImageList::AddImageGUID(const TZNHeaderPack& Header, uint16_t VideoIndex, TZNXBitmap* Image,
                                         int32_t hClient, uint64_t StartTime, uint64_t DiffTime, int32_t Mode,
                                         bool Update, double Pts) {
  {
    TZNSafeLock guard(FCriticalSection);
    if (Mode == 1) {
      for (const auto& item : List) {
        if (!SameSource(item->HeaderPack, Header) || item->VideoIndex != VideoIndex) continue;
        item->hClient = hClient;
        item->StartTime = static_cast<int64_t>(StartTime);
        item->DiffTime = static_cast<int64_t>(DiffTime);
        item->Pts = Pts;
        CopyImage(*item->Image, Image);
        // An update in place returns here without AddGUID, so the source record is neither created
        // nor refreshed; the item's HeaderPack also stays as it was.
        return item.get();
      }
    } else {
      int32_t count = 0;
      size_t oldest = 0;
      for (size_t i = 0; i < List.size(); ++i) {
        if (!SameSource(List[i]->HeaderPack, Header) || List[i]->VideoIndex != VideoIndex) continue;
        // New frames are pushed at the back, so the first match is the oldest.
        if (count == 0) oldest = i;
        if (++count > Mode) {
          List.erase(List.begin() + static_cast<std::ptrdiff_t>(oldest));
          break;
        }
      }
    }
  }
  // Called after the guard's block has ended, so that AddGUID can reach the source records without
  // this list's lock being held here.
  return AddGUID(Header, VideoIndex, Image, hClient, StartTime, DiffTime, Update, Pts);
}

// ---------------------------------------------------------------------------------------------
// Per-index data items

TZNBaseDataItem::TZNBaseDataItem(TZNDataItem* AOwner, int32_t AMediaIndex) : Owner(AOwner), MediaIndex(AMediaIndex) {}

TZNBaseDataItem::~TZNBaseDataItem() = default;

void TZNBaseDataItem::Clear() { Data.Clear(); }

// What counts as equal depends on the kind: the base compares the media index, while the overrides
// compare the encoding, the sound format or the file's GUID and ignore the index.
bool TZNBaseDataItem::IsEqual(const TZNInfo& Info) const { return MediaIndex == Info.MediaIndex; }

TZNVideoDataItem::~TZNVideoDataItem() = default;

// VideoInfo survives, and a pointer got earlier from GetLastImg becomes invalid.
void TZNVideoDataItem::Clear() {
  TZNBaseDataItem::Clear();
  LastImg.reset();
}

bool TZNVideoDataItem::IsEqual(const TZNInfo& Info) const { return VideoInfo.Encoding == Info.VideoInfo.Encoding; }

// The image is created on first use and again after a Clear. The item owns it.
TZNXBitmap* TZNVideoDataItem::GetLastImg() {
  if (!LastImg) LastImg = std::make_unique<TZNXBitmap>();
  return LastImg.get();
}

namespace {
// Used by both the constructor and Clear, so a cleared sound item has the same format as a new
// one.
void ResetAudioInfo(TZNAudioInfo& Info) {
  Info.SamplesPerSec = 8000;
  Info.BitsPerSample = znbps8;
  Info.Channels = 1;
}

bool SameAudio(const TZNAudioInfo& A, const TZNAudioInfo& B) {
  return A.SamplesPerSec == B.SamplesPerSec && A.BitsPerSample == B.BitsPerSample && A.Channels == B.Channels;
}
}  // namespace

TZNAudioDataItem::TZNAudioDataItem(TZNDataItem* AOwner, int32_t AMediaIndex) : TZNBaseDataItem(AOwner, AMediaIndex) {
  ResetAudioInfo(AudioInfo);
}

// The format is reset along with the bytes, so a caller that wants to set a format must do it
// after this call.
void TZNAudioDataItem::Clear() {
  TZNBaseDataItem::Clear();
  ResetAudioInfo(AudioInfo);
}

bool TZNAudioDataItem::IsEqual(const TZNInfo& Info) const { return SameAudio(AudioInfo, Info.AudioInfo); }

void TZNFileDataItem::Clear() {
  TZNBaseDataItem::Clear();
  FileInfo = TZNFileInfo{};
}

bool TZNFileDataItem::IsEqual(const TZNInfo& Info) const { return FileInfo.FileGUID == Info.FileInfo.FileGUID; }

// ---------------------------------------------------------------------------------------------
// TZNDataItem

TZNDataItem::TZNDataItem(int32_t AKey, const TZNHeaderPack& Header)
    : TypeData(static_cast<uint8_t>(AKey)), Key(AKey), HeaderPack(Header) {}

TZNDataItem::~TZNDataItem() { Clear(); }

void TZNDataItem::Clear() { List.clear(); }

// Returns null for an unknown index unless Create is set. The item belongs to List and lives until
// Clear or the destruction of this object.
TZNBaseDataItem* TZNDataItem::GetDataByMediaIndex(int32_t AMediaIndex, bool Create) {
  for (const auto& item : List)
    if (item->MediaIndex == AMediaIndex) return item.get();
  if (!Create) return nullptr;
  std::unique_ptr<TZNBaseDataItem> item;
  // TypeData is the low byte of the key, so key 257 makes video items just as key 1 does, although
  // the two keys are distinct when TZNDataList searches.
  switch (TypeData) {
    case 1:
      item = std::make_unique<TZNVideoDataItem>(this, AMediaIndex);
      break;
    case 2:
      item = std::make_unique<TZNAudioDataItem>(this, AMediaIndex);
      break;
    case 16:
      item = std::make_unique<TZNFileDataItem>(this, AMediaIndex);
      break;
    default:
      item = std::make_unique<TZNBaseDataItem>(this, AMediaIndex);
      break;
  }
  List.push_back(std::move(item));
  return List.back().get();
}

// Types 1 and 2 get one item per media index, and a change of encoding or sound format empties it
// first, so that one buffer doesn't mix bytes of two formats.
TZNBaseDataItem* TZNDataItem::PrepareBaseDataItem(const TZNInfo& Info) {
  if (TypeData == 1 || TypeData == 2) {
    TZNBaseDataItem* item = GetDataByMediaIndex(Info.MediaIndex, true);
    if (auto* video = dynamic_cast<TZNVideoDataItem*>(item)) {
      if (video->VideoInfo.Encoding != Info.VideoInfo.Encoding) {
        video->Clear();
        video->VideoInfo = Info.VideoInfo;
      }
    } else if (auto* audio = dynamic_cast<TZNAudioDataItem*>(item)) {
      if (!SameAudio(audio->AudioInfo, Info.AudioInfo)) {
        // Clear puts the default format back, so the new one is assigned after it; in the other
        // order it would be lost.
        audio->Clear();
        audio->AudioInfo = Info.AudioInfo;
      }
    }
    return item;
  }
  // The remaining types gather their bytes in the item of index 0, whatever index Info gives.
  return GetDataByMediaIndex(0, true);
}

// Appends at the end of the item's stream. Null or empty input still prepares and returns the
// item, so a format change takes effect even without data.
TZNBaseDataItem* TZNDataItem::AddBytes(const uint8_t* Bytes, int64_t Count, const TZNInfo& Info) {
  TZNBaseDataItem* item = PrepareBaseDataItem(Info);
  if (Bytes == nullptr || Count <= 0) return item;
  vcl::TMemoryStream& data = item->Data;
  // Must come before the trimming below: if Bytes lies in this same stream, moving and resizing
  // would change or free what is still to be written.
  TSourceBytes bytes(Bytes, Count, data);
  int64_t position = data.GetPosition();
  int64_t old = data.GetSize();
  if (TypeData == 1 && old + Count > cZNMaxVideoDataSize) {
    // Only the newest bytes stay.
    const int64_t keep = std::max<int64_t>(cZNMaxVideoDataSize - Count, 0);
    MoveDown(data, old - keep, old);
    data.SetSize(keep);
    old = keep;
    position = std::min(position, keep);
  }
  data.SetPosition(old);
  data.WriteBuffer(bytes.Get(), Count);
  data.SetPosition(position);
  return item;
}

// Count 0 takes the whole stream regardless of its position; a positive Count takes bytes from the
// position on, as far as they go. The position of Stream is read but not advanced.
TZNBaseDataItem* TZNDataItem::AddDataStream(vcl::TMemoryStream* Stream, int32_t Count, const TZNInfo& Info) {
  if (Stream == nullptr || Stream->GetSize() == 0 || Stream->Memory() == nullptr || Count < 0)
    return PrepareBaseDataItem(Info);
  const int64_t size = Stream->GetSize();
  if (Count == 0) return AddBytes(Stream->Memory(), size, Info);
  // At position 90 of 100 bytes, a Count of 20 yields the last 10. A position past the end is
  // clamped to the size and yields none.
  const int64_t position = std::clamp<int64_t>(Stream->GetPosition(), 0, size);
  return AddBytes(Stream->Memory() + position, std::min<int64_t>(Count, size - position), Info);
}

TZNBaseDataItem* TZNDataItem::AddDataBuffer(const void* Buffer, int32_t Count, const TZNInfo& Info) {
  return AddBytes(static_cast<const uint8_t*>(Buffer), Count, Info);
}

// ---------------------------------------------------------------------------------------------
// TZNDataList

TZNDataList::TZNDataList() = default;

TZNDataList::~TZNDataList() { Clear(); }

// For callers that make several calls or keep using a returned item: the methods below release
// their own guard on return, and the items they hand out are still owned by the list.
void TZNDataList::LockList() { FListCriticalSection.SafeEnter(); }

void TZNDataList::UnlockList() { FListCriticalSection.Release(); }

// Find's -1 is rejected here, which lets DeleteKey and DeleteGUID pass its result on unchecked.
// The caller must hold the list's lock.
void TZNDataList::DeleteIndex(int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= List.size()) return;
  List.erase(List.begin() + Index);
}

void TZNDataList::Clear() {
  TZNSafeLock guard(FListCriticalSection);
  List.clear();
}

// A null Header matches any source and a Key of 0 matches any key, so with both the first entry is
// found. Gives the first match or -1. Takes no lock, so the index holds only while the caller
// keeps the list locked.
int32_t TZNDataList::Find(const TZNHeaderPack* Header, int32_t Key) const {
  for (size_t i = 0; i < List.size(); ++i) {
    const TZNDataItem& item = *List[i];
    if (Key != 0 && item.Key != Key) continue;
    if (Header != nullptr && !SameSource(item.HeaderPack, *Header)) continue;
    return static_cast<int32_t>(i);
  }
  return -1;
}

// Affects the first entry with this key only. The entry itself stays in the list, but its
// per-index items are destroyed, and pointers to them with it.
void TZNDataList::ClearKey(int32_t Key) {
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(nullptr, Key);
  if (i >= 0) List[static_cast<size_t>(i)]->Clear();
}

void TZNDataList::ClearData(const TZNHeaderPack& Header, int32_t Key) {
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(&Header, Key);
  if (i >= 0) List[static_cast<size_t>(i)]->Clear();
}

void TZNDataList::DeleteKey(int32_t Key) {
  TZNSafeLock guard(FListCriticalSection);
  DeleteIndex(Find(nullptr, Key));
}

void TZNDataList::DeleteGUID(const TZNHeaderPack& Header, int32_t Key) {
  TZNSafeLock guard(FListCriticalSection);
  DeleteIndex(Find(&Header, Key));
}

TZNDataItem* TZNDataList::GetGUID(const TZNHeaderPack& Header, int32_t Key) {
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(&Header, Key);
  return i >= 0 ? List[static_cast<size_t>(i)].get() : nullptr;
}

// A missing source and key gives null, but if the entry exists, an item for an unknown MediaIndex
// is created on the spot, so this lookup can change the list.
TZNBaseDataItem* TZNDataList::GetItemByGUID(const TZNHeaderPack& Header, int32_t Key, int32_t MediaIndex) {
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(&Header, Key);
  return i >= 0 ? List[static_cast<size_t>(i)]->GetDataByMediaIndex(MediaIndex, true) : nullptr;
}

// Appends a new entry without looking for an existing one; AddDataGUID does that search. As Find
// stops at the first match, a second entry with the same source and key stays hidden behind the
// first.
TZNBaseDataItem* TZNDataList::AddGUID(const TZNHeaderPack& Header, vcl::TMemoryStream* Stream, int32_t Key,
                                      int32_t Count, const TZNInfo& Info) {
  if (Stream == nullptr || Stream->Memory() == nullptr) return nullptr;
  TZNSafeLock guard(FListCriticalSection);
  auto item = std::make_unique<TZNDataItem>(Key, Header);
  // An empty stream still adds an entry, yet the result is null because there is no per-index item
  // to return.
  TZNBaseDataItem* result = Stream->GetSize() > 0 ? item->AddDataStream(Stream, Count, Info) : nullptr;
  List.push_back(std::move(item));
  return result;
}

TZNBaseDataItem* TZNDataList::AddGUID2(const TZNHeaderPack& Header, const void* Buffer, int32_t Key, int32_t Count,
                                       const TZNInfo& Info) {
  if (Buffer == nullptr) return nullptr;
  TZNSafeLock guard(FListCriticalSection);
  auto item = std::make_unique<TZNDataItem>(Key, Header);
  TZNBaseDataItem* result = Count > 0 ? item->AddDataBuffer(Buffer, Count, Info) : nullptr;
  List.push_back(std::move(item));
  return result;
}

// The search and the insertion happen under one lock, so two threads can't both miss the entry and
// add it twice. AddGUID takes the same lock again, so it must be one that its owner may re-enter.
TZNBaseDataItem* TZNDataList::AddDataGUID(const TZNHeaderPack& Header, vcl::TMemoryStream* Stream, int32_t Key,
                                          int32_t Count, const TZNInfo& Info) {
  if (Stream == nullptr || Stream->GetSize() == 0 || Stream->Memory() == nullptr) return nullptr;
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(&Header, Key);
  if (i >= 0) return List[static_cast<size_t>(i)]->AddDataStream(Stream, Count, Info);
  return AddGUID(Header, Stream, Key, Count, Info);
}

TZNBaseDataItem* TZNDataList::AddBufGUID(const TZNHeaderPack& Header, const void* Buffer, int32_t Key, int32_t Count,
                                         const TZNInfo& Info) {
  // An empty buffer is turned away here, so unlike a direct call of AddGUID2 this adds no entry
  // without data.
  if (Buffer == nullptr || Count <= 0) return nullptr;
  TZNSafeLock guard(FListCriticalSection);
  const int32_t i = Find(&Header, Key);
  if (i >= 0) return List[static_cast<size_t>(i)]->AddDataBuffer(Buffer, Count, Info);
  return AddGUID2(Header, Buffer, Key, Count, Info);
}

// Copies the item's format into the info, so the receiving item is emptied if its own differs.
// Count 0 makes AddDataStream take all bytes whatever the position. Item keeps its data and may
// even be the receiving item, in which case its bytes are doubled.
TZNBaseDataItem* TZNDataList::AddDataGUIDByItem(const TZNHeaderPack& Header, int32_t Key, TZNBaseDataItem* Item) {
  if (Item == nullptr || Item->Data.Memory() == nullptr) return nullptr;
  TZNInfo info;
  info.MediaIndex = static_cast<uint16_t>(Item->MediaIndex);
  if (auto* video = dynamic_cast<TZNVideoDataItem*>(Item))
    info.VideoInfo = video->VideoInfo;
  else if (auto* audio = dynamic_cast<TZNAudioDataItem*>(Item))
    info.AudioInfo = audio->AudioInfo;
  else if (auto* file = dynamic_cast<TZNFileDataItem*>(Item))
    info.FileInfo = file->FileInfo;
  return AddDataGUID(Header, &Item->Data, Key, 0, info);
}

// ---------------------------------------------------------------------------------------------
// TZNXTrack

TZNXTrack::TZNXTrack(int32_t Channels) {
  // At most eight streams are made, and none for zero or less. A slot left null means the track
  // has no such channel; some of the methods below create it on demand.
  for (int32_t i = 0; i < std::min<int32_t>(Channels, 8); ++i) Data[static_cast<size_t>(i)] = std::make_unique<vcl::TMemoryStream>();
}

TZNXTrack::~TZNXTrack() = default;

// The streams keep their size and old bytes; only DataSize tells how many are valid. The next
// append starts at offset 0 and overwrites them, so don't use a stream's own size as the fill
// level.
void TZNXTrack::Clear() { DataSize = 0; }

// The pointers are borrowed: the track keeps ownership, and absent channels are null.
TZNAudioStreamArray TZNXTrack::GetStreams() const {
  TZNAudioStreamArray streams{};
  for (size_t i = 0; i < Data.size(); ++i) streams[i] = Data[i].get();
  return streams;
}

// Makes the set of channels equal to the source's, dropping those it lacks. A stream shorter than
// DataSize is filled up: with DataSize 100 and 60 bytes held, 60 are copied and 40 zeros follow. A
// longer old stream isn't shrunk.
void TZNXTrack::Assign(TZNXTrack* Source) {
  if (Source == nullptr || Source == this) return;
  DataSize = Source->DataSize;
  for (size_t i = 0; i < Data.size(); ++i) {
    vcl::TMemoryStream* source = Source->Data[i].get();
    if (source == nullptr) {
      Data[i].reset();
      continue;
    }
    if (!Data[i]) Data[i] = std::make_unique<vcl::TMemoryStream>();
    const int64_t n = std::clamp<int64_t>(source->GetSize(), 0, DataSize);
    WriteAt(*Data[i], 0, source->Memory(), n);
    WriteZeros(*Data[i], n, DataSize - n);
  }
}

void TZNXTrack::Add(TZNXTrack* Source) {
  if (Source != nullptr) AddAllData(Source->GetStreams(), Source->DataSize);
}

// Appends the whole stream whatever its position. A channel that has no stream is ignored here,
// not created as in AddAllData.
void TZNXTrack::AddData(vcl::TMemoryStream* Stream, int32_t Channel) {
  if (Stream == nullptr || Channel < 0 || Channel >= 8 || !Data[static_cast<size_t>(Channel)]) return;
  const int64_t size = Stream->GetSize();
  WriteAt(*Data[static_cast<size_t>(Channel)], DataSize, Stream->Memory(), size);
  DataSize += static_cast<int32_t>(size);
}

// Writes the given channels at the same offset and advances DataSize once at the end, so they stay
// aligned. With DataSize 320, Size 160 and a source of 100 bytes, the data goes to 320 to 419,
// zeros to 420 to 479, and DataSize becomes 480.
void TZNXTrack::AddAllData(const TZNAudioStreamArray& Streams, int32_t Size) {
  if (Size <= 0) return;
  for (size_t i = 0; i < Data.size(); ++i) {
    vcl::TMemoryStream* source = Streams[i];
    if (source == nullptr) continue;
    if (!Data[i]) Data[i] = std::make_unique<vcl::TMemoryStream>();
    const int64_t n = std::clamp<int64_t>(source->GetSize(), 0, Size);
    WriteAt(*Data[i], DataSize, source->Memory(), n);
    WriteZeros(*Data[i], DataSize + n, Size - n);
  }
  DataSize += Size;
}

// Plain buffers carry no length, so there is no zero filling: each one that isn't null must hold
// at least Size bytes.
void TZNXTrack::AddAllDataFromBuffers(const TZNAudioConstBufferArray& Buffers, int32_t Size) {
  if (Size <= 0) return;
  for (size_t i = 0; i < Data.size(); ++i) {
    if (Buffers[i] == nullptr) continue;
    if (!Data[i]) Data[i] = std::make_unique<vcl::TMemoryStream>();
    WriteAt(*Data[i], DataSize, Buffers[i], Size);
  }
  DataSize += Size;
}

// Takes bytes from the front, oldest first. A size beyond DataSize or a channel without a stream
// is a caller's error and raises the assertion. A null Dest discards the bytes.
void TZNXTrack::ExtractData(void* Dest, int32_t Size, int32_t Channel) {
  if (Size < 0 || Size > DataSize || Channel < 0 || Channel >= 8 || !Data[static_cast<size_t>(Channel)])
    AssertionFailure();
  vcl::TMemoryStream& stream = *Data[static_cast<size_t>(Channel)];
  const int64_t n = std::clamp<int64_t>(stream.GetSize(), 0, Size);
  if (Dest != nullptr && n > 0) std::memcpy(Dest, stream.Memory(), static_cast<size_t>(n));
  // With DataSize 480 and Size 160, bytes 160 to 479 move to the front. The upper bound is
  // DataSize because stale bytes may lie beyond it.
  MoveDown(stream, Size, DataSize);
  DataSize -= Size;
}

// Asking for more than is stored returns false and changes nothing, so a caller can simply try
// again later.
bool TZNXTrack::ExtractDataToBuffers(const TZNAudioBufferArray& Buffers, int32_t Size) {
  if (Size < 0 || Size > DataSize) return false;
  for (size_t i = 0; i < Data.size(); ++i) {
    if (!Data[i]) continue;
    vcl::TMemoryStream& stream = *Data[i];
    const int64_t n = std::clamp<int64_t>(stream.GetSize(), 0, Size);
    // If a stream is shorter than Size, just its n bytes are copied and the rest of the buffer is
    // left untouched.
    if (Buffers[i] != nullptr && n > 0) std::memcpy(Buffers[i], stream.Memory(), static_cast<size_t>(n));
    // Runs even for a channel whose buffer is null, so that the channels stay in step after
    // DataSize is lowered.
    MoveDown(stream, Size, DataSize);
  }
  DataSize -= Size;
  return true;
}

// ---------------------------------------------------------------------------------------------
// TZNTrackData

void TZNTrackData::Assign(TZNTrackData* Source) {
  if (Source == nullptr || Source == this) return;
  UserGUID = Source->UserGUID;
  SizeData = Source->SizeData;
  StartTime = Source->StartTime;
  MSecTime = Source->MSecTime;
  AudioDeviceId = Source->AudioDeviceId;
  AudioInfo = Source->AudioInfo;
  // SizeData is copied as it stands, but no more bytes are read than the source's stream holds; a
  // negative size copies none.
  const int64_t n = std::clamp<int64_t>(SizeData, 0, Source->Data.GetSize());
  // Emptying the stream first also brings its position back to 0, so the write starts at the
  // beginning and no old tail remains.
  Data.SetSize(0);
  if (n > 0) Data.WriteBuffer(Source->Data.Memory(), n);
}
