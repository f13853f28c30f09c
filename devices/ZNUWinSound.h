#pragma once
// One playback stream of the sound output: the sound of one (source GUID, audio index) in one
// format, played on one wave-output device in step with the blocks' time stamps.
//
// Blocks arrive on producer threads with a time stamp in their source's clock. They wait as
// tracks in a jitter queue ordered by their scheduled start (stamp + delay), are released to the
// device when they fall due (or when they continue the sound released so far), and go through
// eight rotating device buffers that the device's completion callback and two one-shot timers
// keep refilled. Late tracks may be dropped; a full queue drops its oldest sound.
//
// Locks: the stream lock guards the queue, the pending bytes and the buffer rotation; the free
// buffer count is changed only by atomic increments (device callback) and decrements (under the
// stream lock); a small timer lock guards the timer handles, taken after the stream lock or alone.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZNUType.h"
#include "core/ZNUTypesThreads.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/wave/Wave.h"
#include "platform/win/TimerQueue.h"

class TZNPlayItem {
 public:
  static constexpr int32_t kBufferCount = 8;
  // At this many queued bytes the oldest sound is dropped.
  static constexpr int32_t kQueueCap = 409600;

  // Opens the device AudioDeviceId (−1: the default one) in the stream's format; the stream is
  // inactive when that fails.
  TZNPlayItem(const vcl::TGUID& GUID, uint16_t AudioIndex, int32_t AudioDeviceId, uint16_t BufferDuration,
              int32_t SamplesPerSec, TZNBitsPerSample Bits, int32_t Channels, bool AllowDrop);
  ~TZNPlayItem();
  TZNPlayItem(const TZNPlayItem&) = delete;
  TZNPlayItem& operator=(const TZNPlayItem&) = delete;

  // Queues the first Size bytes of Stream (from its start), stamped StartTime (source ms) and
  // lasting Duration ms, and releases what is due. Nothing while inactive. Any thread.
  void AddToBuffer(vcl::TMemoryStream* Stream, int32_t Size, int64_t StartTime, uint32_t Duration,
                   bool AllowUpdateTime);
  // Empties the bytes released but not yet handed to the device; queued tracks stay.
  void ClearBuffer();
  // Inactive for good: timers killed, device paused, the source's timing cleared, queue emptied.
  void Stop();
  // The device's play position in samples; −1 without a device.
  int64_t GetPosition();

  bool Active() const { return FActive.load(); }
  const vcl::TGUID& GUID() const { return GUIDMy; }
  uint16_t GetAudioIndex() const { return AudioIndex; }
  int32_t GetSamplesPerSec() const { return SamplesPerSec; }
  TZNBitsPerSample GetBitsPerSample() const { return BitsPerSample; }
  int32_t GetChannels() const { return Channels; }
  uint32_t GetBufSize() const { return BufSize; }
  void SetAudioLatency(int64_t Value) { AudioLatency.store(Value); }
  int64_t GetAudioLatency() const { return AudioLatency.load(); }

  // For inspection: total bytes of the queued tracks, their count, the pending bytes, the buffers
  // not at the device.
  int32_t QueuedBytes();
  int32_t QueuedTracks();
  int32_t PendingBytes();
  int32_t FreeBuffers() const { return FreeBuffer.load(); }

  // Bytes per device buffer for the format and duration: bits/8 × 1024 × (rate div 1024) ×
  // duration / 1000, rounded down to a power of two, at most 65 536 (the channels do not count).
  static uint32_t CalcBufSize(int32_t SamplesPerSec, TZNBitsPerSample Bits, uint16_t BufferDuration);

 private:
  void InitSound();
  void DestroySound();
  void InitSoundTimers();
  void KillSoundTimers() ZN_EXCLUDES(CriticalSection);

  void PlayTracks() ZN_REQUIRES(CriticalSection);
  bool CanStartTrack() ZN_REQUIRES(CriticalSection);
  void ScheduleTracks(bool Drop) ZN_REQUIRES(CriticalSection);
  void UpdateTimer() ZN_REQUIRES(CriticalSection);
  void RemoveForData(int32_t Size) ZN_REQUIRES(CriticalSection);
  void RemoveTrack() ZN_REQUIRES(CriticalSection);
  TZNTrackData* GetFreeTrackItem(int32_t& Index) ZN_REQUIRES(CriticalSection);
  void WriteFreeBuffers() ZN_REQUIRES(CriticalSection);
  // Arms (or re-arms) a one-shot timer of the stream's queue; false when inactive.
  bool ArmTimer(win::HTIMER& Timer, win::WAITORTIMERCALLBACK Callback, uint32_t DueMs);

  static void WaveOutCallback(void* Instance, wave::TWaveHeader* Header);
  static void OnAudioTimer(void* Parameter, bool Fired);
  static void OnAudioTimerPlayTracks(void* Parameter, bool Fired);
  void OnTimer(win::HTIMER& Timer);

  // Fixed at creation.
  const int32_t AudioDeviceId;
  const uint16_t BufferDuration;
  const vcl::TGUID GUIDMy;
  const uint16_t AudioIndex;
  const int32_t SamplesPerSec;
  const TZNBitsPerSample BitsPerSample;
  const int32_t Channels;
  const bool AllowDrop;
  uint32_t BufSize = 0;
  const int64_t AudioTimeInterval = 10000;

  std::atomic<bool> FActive{false};
  std::atomic<int32_t> FreeBuffer{0};
  std::atomic<int64_t> AudioLatency{1000};

  vcl::TCriticalSection CriticalSection;
  std::unique_ptr<wave::TWaveOut> WaveOut;  // set in InitSound, reset in DestroySound
  std::array<wave::TWaveHeader, kBufferCount> Headers ZN_GUARDED_BY(CriticalSection);
  std::array<std::unique_ptr<uint8_t[]>, kBufferCount> Blocks;
  int32_t CurIndex ZN_GUARDED_BY(CriticalSection) = 0;
  // Released bytes not yet in a device buffer: Pending[PendingStart, end); its capacity is kept.
  std::vector<uint8_t> Pending ZN_GUARDED_BY(CriticalSection);
  size_t PendingStart ZN_GUARDED_BY(CriticalSection) = 0;
  int32_t BufferSize ZN_GUARDED_BY(CriticalSection) = 0;
  int32_t TrackCount ZN_GUARDED_BY(CriticalSection) = 0;
  // The first TrackCount records are the queue, by ascending start; the rest are free.
  std::vector<std::unique_ptr<TZNTrackData>> TrackData ZN_GUARDED_BY(CriticalSection);
  int64_t NextStartTime ZN_GUARDED_BY(CriticalSection) = 0;

  vcl::TCriticalSection FTimerLock;  // guards the three handles below
  win::HTIMERQUEUE FTimerQueue = nullptr;
  win::HTIMER IdTimer = 0;
  win::HTIMER IdTimerPlayTracks = 0;
};
