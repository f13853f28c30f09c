/*
 * Moves time-stamped sound blocks from producer threads to a wave-output device. AddToBuffer files
 * a block in the queue and runs PlayTracks, which either has ScheduleTracks shift due tracks into
 * Pending and WriteFreeBuffers cut Pending into device buffers, or arms a start timer.
 * WaveOutCallback counts finished buffers and arms a refill timer, which leads back to PlayTracks
 * under the stream lock. Due times come from a timing record looked up by the source's GUID.
 * Teardown has a fixed order: FActive falls first, then the timer queue goes, and only then is the
 * device paused or reset.
 */
#include "devices/ZNUWinSound.h"

#include <algorithm>
#include <cstring>

#include "core/ZNUFormatInfo.h"
#include "devices/ZNUAudioFuncs.h"
#include "platform/vcl/Forms.h"

namespace {
// A track due within this many ms, or continuing the released sound within it, is released.
constexpr int64_t kWindow = 100;
// The least delay of a track behind its stamp, and the refill timer's delay.
constexpr int64_t kMinDelay = 100;
constexpr uint32_t kRefillMs = 100;

bool Terminating() { return vcl::Application == nullptr || vcl::Application->Terminated(); }
}  // namespace

uint32_t TZNPlayItem::CalcBufSize(int32_t SamplesPerSec, TZNBitsPerSample Bits, uint16_t BufferDuration) {
  // The rate is cut to whole multiples of 1024 by the integer division. For 44100 Hz, 16 bits and
  // 200 ms: 2 x 1024 x 43 = 88064 bytes a second, 17612 for the duration, 16384 as a power of two.
  const int64_t bytes = int64_t(::GetBitsPerSample(Bits) / 8) * 1024 * (SamplesPerSec / 1024);
  const int64_t size = bytes * BufferDuration / 1000;
  if (size <= 0) return 0;
  const int32_t p2 = GetMaxPower2(int32_t(std::min<int64_t>(size, 1 << 30)), true);
  return uint32_t(std::min(p2, 65536));
}

TZNPlayItem::TZNPlayItem(const vcl::TGUID& GUID, uint16_t AudioIndex, int32_t AudioDeviceId,
                         uint16_t BufferDuration, int32_t SamplesPerSec, TZNBitsPerSample Bits,
                         int32_t Channels, bool AllowDrop)
    : AudioDeviceId(AudioDeviceId), BufferDuration(BufferDuration), GUIDMy(GUID), AudioIndex(AudioIndex),
      SamplesPerSec(SamplesPerSec), BitsPerSample(Bits), Channels(Channels), AllowDrop(AllowDrop) {
  InitSound();
}

TZNPlayItem::~TZNPlayItem() { DestroySound(); }

void TZNPlayItem::InitSound() {
  BufSize = CalcBufSize(SamplesPerSec, BitsPerSample, BufferDuration);
  // A format too slow for one buffer of sound (under 1024 Hz, or no duration) cannot be played.
  if (BufSize == 0) return;
  // Unsigned 8-bit samples have their zero level at 128; wider ones are signed and rest at 0.
  const uint8_t silence = BitsPerSample == znbps8 ? 128 : 0;
  {
    vcl::TCriticalSectionGuard g(CriticalSection);
    for (int32_t i = 0; i < kBufferCount; ++i) {
      Blocks[size_t(i)] = std::make_unique<uint8_t[]>(BufSize);
      std::memset(Blocks[size_t(i)].get(), silence, BufSize);
      Headers[size_t(i)] = wave::TWaveHeader{};
      Headers[size_t(i)].Data = Blocks[size_t(i)].get();
      Headers[size_t(i)].BufferLength = BufSize;
    }
    Pending.reserve(BufSize * 2);
  }
  // Set before the device opens, because WaveOutCallback and ArmTimer do nothing while the flag is
  // false.
  FActive.store(true);
  const wave::TFormat format{SamplesPerSec, ::GetBitsPerSample(BitsPerSample), Channels};
  WaveOut = wave::Backend().OpenWaveOut(AudioDeviceId, format, &TZNPlayItem::WaveOutCallback, this);
  if (!WaveOut) {
    FActive.store(false);
    return;
  }
  FreeBuffer.store(kBufferCount);
  InitSoundTimers();
}

void TZNPlayItem::InitSoundTimers() {
  vcl::TCriticalSectionGuard g(FTimerLock);
  if (!FTimerQueue) FTimerQueue = win::CreateTimerQueue();
}

void TZNPlayItem::KillSoundTimers() {
  win::HTIMERQUEUE queue = nullptr;
  {
    // The handles are taken over under the lock, but the queue is deleted outside it: a running
    // OnTimer needs this lock to finish, and the deletion waits for it.
    vcl::TCriticalSectionGuard g(FTimerLock);
    queue = FTimerQueue;
    FTimerQueue = nullptr;
    IdTimer = 0;
    IdTimerPlayTracks = 0;
  }
  // Waits for a running callback, which may itself be waiting for the stream lock: so the stream
  // lock is not held here. The stream is inactive already, so callbacks that start return at once.
  if (queue) win::DeleteTimerQueueEx(queue, true);
}

void TZNPlayItem::DestroySound() {
  FActive.store(false);
  {
    vcl::TCriticalSectionGuard g(CriticalSection);
    TrackCount = 0;
    BufferSize = 0;
  }
  KillSoundTimers();
  // The device must go before the members are destroyed. Blocks is declared after WaveOut, so it
  // would otherwise be freed first, while the device may still be reading from it.
  if (WaveOut) {
    WaveOut->Reset();
    WaveOut.reset();
  }
}

void TZNPlayItem::Stop() {
  FActive.store(false);
  KillSoundTimers();
  if (WaveOut) WaveOut->Pause();
  ClearGuidInfo(GUIDMy);
  vcl::TCriticalSectionGuard g(CriticalSection);
  TrackCount = 0;
  BufferSize = 0;
}

int64_t TZNPlayItem::GetPosition() {
  int64_t samples = 0;
  if (!WaveOut || !WaveOut->GetPosition(samples)) return -1;
  return samples;
}

void TZNPlayItem::ClearBuffer() {
  vcl::TCriticalSectionGuard g(CriticalSection);
  Pending.clear();
  PendingStart = 0;
}

int32_t TZNPlayItem::QueuedBytes() {
  vcl::TCriticalSectionGuard g(CriticalSection);
  return BufferSize;
}

int32_t TZNPlayItem::QueuedTracks() {
  vcl::TCriticalSectionGuard g(CriticalSection);
  return TrackCount;
}

int32_t TZNPlayItem::PendingBytes() {
  vcl::TCriticalSectionGuard g(CriticalSection);
  return int32_t(Pending.size() - PendingStart);
}

void TZNPlayItem::AddToBuffer(vcl::TMemoryStream* Stream, int32_t Size, int64_t StartTime, uint32_t Duration,
                              bool AllowUpdateTime) {
  if (!FActive.load() || !Stream) return;
  // Only the bytes the block holds are queued.
  Size = int32_t(std::min<int64_t>(Size, Stream->GetSize()));
  if (Size <= 0) return;
  vcl::TCriticalSectionGuard g(CriticalSection);
  // Checked again because Stop may have run while this thread waited. Stop clears the flag before
  // it empties the queue, so a block is either emptied there or turned away here.
  if (!FActive.load()) return;
  // Whole tracks go, oldest first, until at least BufferSize - Size bytes are dropped. With 409600
  // bytes queued and a block of 4096, at least 405504 go and at most 4096 stay.
  if (BufferSize >= kQueueCap) RemoveForData(std::max(BufferSize - Size, 0));
  GetGUIDInfoWithCreate(GUIDMy, uint64_t(StartTime), AllowUpdateTime);
  // The block's own duration counts towards the latency: 1000 ms with a 40 ms block gives a delay
  // of 960, while a 950 ms block would give 50 and is raised to 100.
  const int64_t delay = std::max<int64_t>(AudioLatency.load() - int64_t(Duration), kMinDelay);
  const int64_t t = StartTime + delay;
  // Behind every queued track that starts no later: equal starts keep their order of arrival.
  int32_t place = TrackCount;
  while (place > 0 && TrackData[size_t(place - 1)]->StartTime > t) --place;
  int32_t index = 0;
  TZNTrackData* track = GetFreeTrackItem(index);
  track->UserGUID = GUIDMy;
  track->SizeData = Size;
  // The record may have been used before, so SizeData, not the stream's size, tells how many bytes
  // are valid.
  track->Data.SetPosition(0);
  track->Data.WriteBuffer(Stream->Memory(), Size);
  track->StartTime = t;
  track->MSecTime = Duration;
  track->AudioDeviceId = AudioDeviceId;
  track->AudioInfo = TZNAudioInfo{SamplesPerSec, BitsPerSample, Channels};
  BufferSize += Size;
  // The new record sits at index, the end of the queue; the rotation moves it to place and shifts
  // those between back by one. With A B C queued and place 1, the result is A N B C.
  std::rotate(TrackData.begin() + place, TrackData.begin() + index, TrackData.begin() + index + 1);
  PlayTracks();
}

TZNTrackData* TZNPlayItem::GetFreeTrackItem(int32_t& Index) {
  if (size_t(TrackCount) == TrackData.size()) TrackData.push_back(std::make_unique<TZNTrackData>());
  // The record counts as queued from here on, so the caller must fill it and add its size to
  // BufferSize before releasing the lock.
  Index = TrackCount++;
  return TrackData[size_t(Index)].get();
}

void TZNPlayItem::RemoveForData(int32_t Size) {
  int32_t dropped = 0;
  while (dropped < Size && TrackCount > 0) {
    dropped += TrackData[0]->SizeData;
    RemoveTrack();
  }
}

void TZNPlayItem::RemoveTrack() {
  BufferSize -= TrackData[0]->SizeData;
  // The spent record moves behind the queue, where GetFreeTrackItem finds it for reuse. The queue
  // must not be empty.
  std::rotate(TrackData.begin(), TrackData.begin() + 1, TrackData.end());
  --TrackCount;
}

void TZNPlayItem::PlayTracks() {
  if (!FActive.load()) return;
  if (TrackCount > 0) {
    if (CanStartTrack()) {
      ScheduleTracks(AllowDrop);
      if (FreeBuffer.load() > 0) WriteFreeBuffers();
    } else {
      UpdateTimer();
    }
  } else if (Pending.size() > PendingStart) {
    WriteFreeBuffers();
  }
}

bool TZNPlayItem::CanStartTrack() {
  TZNGUIDInfoItemRef info = GetGUIDInfo(GUIDMy);
  if (!info) return false;
  const int64_t e = ZNXGetTickCount() - info->ReceiveTime.load();
  const int64_t start = info->StartTime.load(), end = info->PlaybackEndTime.load();
  for (int32_t i = 0; i < TrackCount; ++i) {
    const int64_t t = TrackData[size_t(i)]->StartTime;
    // Due when the offset from the source's start is at most 100 ms ahead of the elapsed time:
    // with start 5000 and t 5960, from 860 ms on. A track joining the released sound's end need
    // not wait for that.
    if (t - start <= e + kWindow || std::abs(t - end) <= kWindow) return true;
  }
  return false;
}

void TZNPlayItem::ScheduleTracks(bool Drop) {
  TZNGUIDInfoItemRef info = GetGUIDInfo(GUIDMy);
  if (!info) return;
  const int64_t e = ZNXGetTickCount() - info->ReceiveTime.load();
  // Anything more than 10000 ms behind counts as late: at 12000 ms elapsed, an offset of 1500 is
  // dropped when Drop is set, and 2500 still plays.
  const int64_t late = e - AudioTimeInterval;
  const int64_t start = info->StartTime.load();
  while (TrackCount > 0) {
    TZNTrackData* head = TrackData[0].get();
    const int64_t t = head->StartTime;
    const int64_t rel = t - start;
    if (std::abs(info->PlaybackEndTime.load() - t) > kWindow) {
      if (rel > e + kWindow) break;
      if (Drop && rel < late) {
        RemoveTrack();
        continue;
      }
    }
    if (PendingStart > 0 && PendingStart >= Pending.size() / 2) {
      // Moves the pending bytes to the front once at least half of the store is spent.
      Pending.erase(Pending.begin(), Pending.begin() + std::ptrdiff_t(PendingStart));
      PendingStart = 0;
    }
    Pending.insert(Pending.end(), head->Data.Memory(), head->Data.Memory() + head->SizeData);
    // Moving the end lets the next track pass as a continuation. Tracks of 40 ms at 5960, 6000 and
    // 6040 all go in one pass once the first is due.
    info->PlaybackEndTime.store(t + int64_t(head->MSecTime));
    RemoveTrack();
  }
}

void TZNPlayItem::WriteFreeBuffers() {
  while (Pending.size() > PendingStart && FreeBuffer.load() > 0) {
    // The last piece may be shorter than a full buffer, so the header's length is set for each
    // write.
    const size_t n = std::min<size_t>(BufSize, Pending.size() - PendingStart);
    wave::TWaveHeader& h = Headers[size_t(CurIndex)];
    std::memcpy(h.Data, Pending.data() + PendingStart, n);
    h.BufferLength = uint32_t(n);
    PendingStart += n;
    if (PendingStart == Pending.size()) {
      Pending.clear();
      PendingStart = 0;
    }
    // A failed write loses these bytes; the next refill or block tries again with the rest.
    if (!WaveOut->Write(&h)) return;
    FreeBuffer.fetch_sub(1);
    CurIndex = (CurIndex + 1) % kBufferCount;
  }
}

void TZNPlayItem::UpdateTimer() {
  const int64_t t = TrackData[size_t(TrackCount - 1)]->StartTime;
  // A timer is already set for this start, so it is left alone.
  if (t == NextStartTime) return;
  TZNGUIDInfoItemRef info = GetGUIDInfo(GUIDMy);
  if (!info) return;
  NextStartTime = t;
  // Converts the source's time to the local tick count: with start 5000 received at tick 20000, a
  // track at 5960 is due at 20960, so at tick 20010 the wait is 950.
  const int64_t wait = (t - info->StartTime.load() + info->ReceiveTime.load()) - ZNXGetTickCount();
  if (wait <= kWindow) return;
  ArmTimer(IdTimer, &TZNPlayItem::OnAudioTimer, uint32_t(std::min<int64_t>(wait, 0x7FFFFFFF)));
}

bool TZNPlayItem::ArmTimer(win::HTIMER& Timer, win::WAITORTIMERCALLBACK Callback, uint32_t DueMs) {
  vcl::TCriticalSectionGuard g(FTimerLock);
  // Tested under the timer lock, so that once KillSoundTimers has taken the queue no new one is
  // created.
  if (!FActive.load()) return false;
  if (!FTimerQueue) FTimerQueue = win::CreateTimerQueue();
  if (Timer && win::ChangeTimerQueueTimer(FTimerQueue, Timer, DueMs, 0)) return true;
  return win::CreateTimerQueueTimer(Timer, FTimerQueue, Callback, this, DueMs, 0);
}

void TZNPlayItem::WaveOutCallback(void* Instance, wave::TWaveHeader*) {
  auto* item = static_cast<TZNPlayItem*>(Instance);
  if (Terminating() || !item->FActive.load()) return;
  item->FreeBuffer.fetch_add(1);
  // The refill is left to a timer, so the device's callback does not wait for the stream lock.
  // Completions close together re-arm the same timer.
  item->ArmTimer(item->IdTimerPlayTracks, &TZNPlayItem::OnAudioTimerPlayTracks, kRefillMs);
}

void TZNPlayItem::OnAudioTimer(void* Parameter, bool) {
  auto* item = static_cast<TZNPlayItem*>(Parameter);
  item->OnTimer(item->IdTimer);
}

void TZNPlayItem::OnAudioTimerPlayTracks(void* Parameter, bool) {
  auto* item = static_cast<TZNPlayItem*>(Parameter);
  item->OnTimer(item->IdTimerPlayTracks);
}

void TZNPlayItem::OnTimer(win::HTIMER& Timer) {
  if (Terminating() || !FActive.load()) return;
  vcl::TCriticalSectionGuard g(CriticalSection);
  {
    vcl::TCriticalSectionGuard t(FTimerLock);
    // Does not wait for completion: this runs inside the timer's own callback and would wait for
    // itself. The zeroed handle makes the next ArmTimer create a new timer.
    win::DeleteTimerQueueTimer(FTimerQueue, Timer, false);
    // A producer may have re-armed the start timer while this callback waited for the lock:
    // forgetting what it was armed for lets PlayTracks arm it again when still needed.
    if (&Timer == &IdTimer) NextStartTime = 0;
    Timer = 0;
  }
  PlayTracks();
}
