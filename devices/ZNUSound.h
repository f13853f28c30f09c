#pragma once
// The playback engine of the sound output: TZNPlaySound is its facade, TZNPlayList keeps one
// playback stream (TZNPlayItem) per (source GUID, audio index).
//
// Producers on any thread call PlayAudio; the owner may delete streams at the same time. The list
// has a lock of its own for look-up, creation and deletion, and holds its streams by shared
// ownership: a producer keeps the stream it queues into alive, so a stream deleted meanwhile is
// freed once that producer is done with it. The list lock is never held while a stream's lock is
// taken or a stream is freed.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZNUType.h"
#include "devices/ZNUWinAudioDevice.h"
#include "devices/ZNUWinSound.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"

using TZNPlayItemRef = std::shared_ptr<TZNPlayItem>;

class TZNPlayList {
 public:
  TZNPlayList() = default;
  ~TZNPlayList();
  TZNPlayList(const TZNPlayList&) = delete;
  TZNPlayList& operator=(const TZNPlayList&) = delete;

  // The first stream of that GUID and index, or null.
  TZNPlayItemRef GetGUID(const vcl::TGUID& GUID, uint16_t AudioIndex);
  // Finds the stream or creates it (with the list's device and latency) and queues the block.
  TZNPlayItemRef PlayGUID(const vcl::TGUID& GUID, uint16_t AudioIndex, vcl::TMemoryStream* Stream, int32_t Size,
                          uint16_t BufferDuration, int64_t StartTime, uint32_t Duration, int32_t SamplesPerSec,
                          TZNBitsPerSample Bits, int32_t Channels, bool AllowUpdateTime, bool AllowDrop);
  // Removes the first matching stream (freed once no producer uses it).
  void DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex);
  void DeleteAll();
  // The pending device bytes of every stream of the GUID (whatever its index), or of one stream,
  // are dropped; queued tracks stay.
  void ClearBuffer(const vcl::TGUID& GUID);
  void ClearBufferAtAudioIndex(const vcl::TGUID& GUID, uint16_t AudioIndex);
  void Stop();
  void StopGUID(const vcl::TGUID& GUID, uint16_t AudioIndex);
  // Stored for new streams and given to every existing one.
  void SetAudioLatency(uint16_t Value);
  uint16_t GetAudioLatency();
  void SetAudioDeviceId(int32_t Value);
  int32_t GetAudioDeviceId();
  int32_t Count();

 private:
  // A copy of the streams, taken under the list lock.
  std::vector<TZNPlayItemRef> Snapshot();

  vcl::TCriticalSection FLock;
  std::vector<TZNPlayItemRef> List ZN_GUARDED_BY(FLock);
  uint16_t FAudioLatency ZN_GUARDED_BY(FLock) = 1000;
  int32_t AudioDeviceId ZN_GUARDED_BY(FLock) = 0;
};

class TZNPlaySound {
 public:
  TZNPlaySound();
  ~TZNPlaySound();
  TZNPlaySound(const TZNPlaySound&) = delete;
  TZNPlaySound& operator=(const TZNPlaySound&) = delete;

  // Nothing while Mute. A stream of (GUID, AudioIndex) in another format is deleted first (its
  // sound is lost), then the block is queued. On the producer's thread.
  void PlayAudio(const vcl::TGUID& GUID, uint16_t AudioIndex, vcl::TMemoryStream* Stream, int32_t Size,
                 int64_t StartTime, uint32_t Duration, int32_t SamplesPerSec, TZNBitsPerSample Bits,
                 int32_t Channels, bool AllowUpdateTime, bool AllowDrop);
  // The stream's play position in samples; −1 without a stream.
  int64_t GetPosition(const vcl::TGUID& GUID, uint16_t AudioIndex);
  void ClearBuffer(const vcl::TGUID& GUID);
  // Stored; every stream is deleted (the next blocks create them with the new size).
  void SetBufferDuration(uint16_t Value);
  uint16_t GetBufferDuration() const { return FBufferDuration.load(); }
  void SetAudioLatency(uint16_t Value) { Items.SetAudioLatency(Value); }

  std::atomic<bool> Mute{false};
  TZNPlayList Items;
  TZNAudioDeviceCollection AudioDeviceCollection{0};

 private:
  std::atomic<uint16_t> FBufferDuration{1000};
};
