/*
 * Keeps a list of play items, one per pair of GUID and audio index, and feeds sound data to them.
 * PlayAudio drops an item whose format no longer fits, then PlayGUID finds or creates the item and
 * appends the data to its buffer. One lock guards the list, the device id and the latency. Items
 * are held by shared references, so an item taken off the list lives on until the last caller
 * using it lets go.
 */
#include "devices/ZNUSound.h"

#include <algorithm>

#include "core/ZNUGUIDFuncs.h"

namespace {
bool Matches(const TZNPlayItemRef& Item, const vcl::TGUID& GUID, uint16_t AudioIndex) {
  return CompareGUID(Item->GUID(), GUID) && Item->GetAudioIndex() == AudioIndex;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNPlayList
// ---------------------------------------------------------------------------------------------

TZNPlayList::~TZNPlayList() { DeleteAll(); }

// Copies the references under the lock, so callers can loop over the items without holding it
// while other threads add or remove entries.
std::vector<TZNPlayItemRef> TZNPlayList::Snapshot() {
  vcl::TCriticalSectionGuard g(FLock);
  return List;
}

TZNPlayItemRef TZNPlayList::GetGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  vcl::TCriticalSectionGuard g(FLock);
  for (const TZNPlayItemRef& item : List)
    if (Matches(item, GUID, AudioIndex)) return item;
  return nullptr;
}

TZNPlayItemRef TZNPlayList::PlayGUID(const vcl::TGUID& GUID, uint16_t AudioIndex, vcl::TMemoryStream* Stream,
                                     int32_t Size, uint16_t BufferDuration, int64_t StartTime, uint32_t Duration,
                                     int32_t SamplesPerSec, TZNBitsPerSample Bits, int32_t Channels,
                                     bool AllowUpdateTime, bool AllowDrop) {
  // The format, buffer duration and AllowDrop arguments matter only when no item is found; an
  // existing item keeps what it was created with.
  TZNPlayItemRef item = GetGUID(GUID, AudioIndex);
  if (!item) {
    int32_t device = 0;
    uint16_t latency = 0;
    {
      vcl::TCriticalSectionGuard g(FLock);
      device = AudioDeviceId;
      latency = FAudioLatency;
    }
    // The device is opened outside the list lock; of two producers that created the same stream
    // at once, the first one listed wins and the other's is dropped.
    auto created = std::make_shared<TZNPlayItem>(GUID, AudioIndex, device, BufferDuration, SamplesPerSec, Bits,
                                                 Channels, AllowDrop);
    created->SetAudioLatency(latency);
    // Declared outside the locked block, so that an item that lost the race is destroyed after the
    // lock is released.
    TZNPlayItemRef spare;
    {
      vcl::TCriticalSectionGuard g(FLock);
      // Looks again, because another thread may have listed the same pair since the first lookup;
      // without this the list could hold two items for one stream.
      for (const TZNPlayItemRef& other : List)
        if (Matches(other, GUID, AudioIndex)) item = other;
      if (!item) {
        List.push_back(created);
        item = created;
      } else {
        spare = std::move(created);
      }
    }
  }
  // Runs without the list lock, so filling one item's buffer does not hold up callers working with
  // other streams.
  item->AddToBuffer(Stream, Size, StartTime, Duration, AllowUpdateTime);
  return item;
}

void TZNPlayList::DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  // Takes over the list's reference and outlives the guard, so if it is the last one, the item is
  // destroyed outside the lock.
  TZNPlayItemRef removed;
  {
    vcl::TCriticalSectionGuard g(FLock);
    auto it = std::find_if(List.begin(), List.end(),
                           [&](const TZNPlayItemRef& i) { return Matches(i, GUID, AudioIndex); });
    if (it == List.end()) return;
    removed = std::move(*it);
    List.erase(it);
  }
}

void TZNPlayList::DeleteAll() {
  std::vector<TZNPlayItemRef> removed;
  {
    vcl::TCriticalSectionGuard g(FLock);
    // The swap empties the list in one step; the items are released when the local vector goes,
    // after the lock.
    removed.swap(List);
  }
}

void TZNPlayList::ClearBuffer(const vcl::TGUID& GUID) {
  // Reaches the items of this GUID at every audio index; ClearBufferAtAudioIndex handles a single
  // one.
  for (const TZNPlayItemRef& item : Snapshot())
    if (CompareGUID(item->GUID(), GUID)) item->ClearBuffer();
}

void TZNPlayList::ClearBufferAtAudioIndex(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  if (TZNPlayItemRef item = GetGUID(GUID, AudioIndex)) item->ClearBuffer();
}

void TZNPlayList::Stop() {
  for (const TZNPlayItemRef& item : Snapshot()) item->Stop();
}

void TZNPlayList::StopGUID(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  if (TZNPlayItemRef item = GetGUID(GUID, AudioIndex)) item->Stop();
}

void TZNPlayList::SetAudioLatency(uint16_t Value) {
  vcl::TCriticalSectionGuard g(FLock);
  FAudioLatency = Value;
  // The items are updated under the same lock as the stored value, so two concurrent calls cannot
  // leave the listed items with a latency other than the stored one.
  for (const TZNPlayItemRef& item : List) item->SetAudioLatency(Value);
}

uint16_t TZNPlayList::GetAudioLatency() {
  vcl::TCriticalSectionGuard g(FLock);
  return FAudioLatency;
}

void TZNPlayList::SetAudioDeviceId(int32_t Value) {
  vcl::TCriticalSectionGuard g(FLock);
  // Read by PlayGUID when it creates an item; items already listed are not moved to the new
  // device.
  AudioDeviceId = Value;
}

int32_t TZNPlayList::GetAudioDeviceId() {
  vcl::TCriticalSectionGuard g(FLock);
  return AudioDeviceId;
}

int32_t TZNPlayList::Count() {
  vcl::TCriticalSectionGuard g(FLock);
  return int32_t(List.size());
}

// ---------------------------------------------------------------------------------------------
// TZNPlaySound
// ---------------------------------------------------------------------------------------------

TZNPlaySound::TZNPlaySound() = default;

TZNPlaySound::~TZNPlaySound() { Items.DeleteAll(); }

void TZNPlaySound::PlayAudio(const vcl::TGUID& GUID, uint16_t AudioIndex, vcl::TMemoryStream* Stream,
                             int32_t Size, int64_t StartTime, uint32_t Duration, int32_t SamplesPerSec,
                             TZNBitsPerSample Bits, int32_t Channels, bool AllowUpdateTime, bool AllowDrop) {
  // While muted, new data is discarded before any item is looked up or created; items already
  // listed are not stopped here.
  if (Mute.load()) return;
  // An item's format is given at creation, so a change needs a new item: if a stream listed at
  // 44100 samples per second sends data at 48000, its item is removed here and PlayGUID below
  // creates another.
  if (TZNPlayItemRef item = Items.GetGUID(GUID, AudioIndex))
    if (item->GetSamplesPerSec() != SamplesPerSec || item->GetBitsPerSample() != Bits ||
        item->GetChannels() != Channels)
      Items.DeleteGUID(GUID, AudioIndex);
  Items.PlayGUID(GUID, AudioIndex, Stream, Size, FBufferDuration.load(), StartTime, Duration, SamplesPerSec,
                 Bits, Channels, AllowUpdateTime, AllowDrop);
}

int64_t TZNPlaySound::GetPosition(const vcl::TGUID& GUID, uint16_t AudioIndex) {
  TZNPlayItemRef item = Items.GetGUID(GUID, AudioIndex);
  // The result is -1 when nothing is listed for this pair.
  return item ? item->GetPosition() : -1;
}

void TZNPlaySound::ClearBuffer(const vcl::TGUID& GUID) { Items.ClearBuffer(GUID); }

void TZNPlaySound::SetBufferDuration(uint16_t Value) {
  // Stored before the list is emptied, so that the items PlayAudio creates afterwards get the new
  // duration.
  FBufferDuration.store(Value);
  Items.DeleteAll();
}
