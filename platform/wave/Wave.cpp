/*
 * Sends wave audio to one of two backends: an in-memory one that logs what is written and paces
 * buffers by the tick clock, and one that plays and records through ALSA. Both take buffers from
 * the caller as headers, hold them in a queue, and hand each back by setting Done and then calling
 * the callback. The virtual side does this from a timer callback, the ALSA side from a thread per
 * open stream, and a reset does it on the thread that asked. Callbacks run with the queue's own
 * lock released, so they may queue again. Buffers stay the caller's and must live until they are
 * reported.
 */
#include "platform/wave/Wave.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/win/TimerQueue.h"
#include "platform/win/Windows.h"

namespace wave {

namespace {
// Null stands for the ALSA backend. The pointer isn't owned here.
std::atomic<TBackend*> TheBackend{nullptr};
}

TBackend& Backend() {
  // Loaded once into a local, so the test and the dereference see the same pointer even if
  // SetBackend runs in between.
  TBackend* b = TheBackend.load();
  return b ? *b : AlsaBackend();
}

// Stores only the pointer, so the backend must outlive its use through Backend(). Null brings the
// ALSA backend back. Streams already open stay with the backend that opened them.
void SetBackend(TBackend* B) { TheBackend.store(B); }

// ---------------------------------------------------------------------------------------------
// The virtual backend
// ---------------------------------------------------------------------------------------------

class TVirtualBackend::Output : public TOutput {
 public:
  // Frame divides in Write and must not be 0; OpenOutput's format check sees to that.
  Output(TVirtualBackend& Owner, int32_t Index, size_t Frame) : FOwner(Owner), FIndex(Index), FFrame(Frame) {}
  bool Write(const void* Data, size_t Bytes) override {
    // With 16-bit stereo a frame is 4 bytes, so a write of 10 bytes stores 8 and drops the last 2.
    Bytes -= Bytes % FFrame;  // whole frames
    std::lock_guard<std::mutex> g(FOwner.FLock);
    // Looked up again on each write: AddDevice can move the devices in memory, so a pointer kept
    // from the open could dangle.
    Device* d = FOwner.Find(TDirection::Output, FIndex);
    if (!d) return false;
    // The record takes the size of Bytes as its offset, so it must be added before the data is
    // appended.
    d->Written.push_back({win::GetTickCount(), d->Bytes.size(), Bytes});
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    d->Bytes.insert(d->Bytes.end(), p, p + Bytes);
    return true;
  }
  // Write has stored everything by the time it returns, so nothing is left to wait for.
  void Drain() override {}

 private:
  TVirtualBackend& FOwner;
  int32_t FIndex;
  size_t FFrame;
};

// Returns the new device's index within its direction; inputs and outputs are numbered apart, each
// from 0.
int32_t TVirtualBackend::AddDevice(TDirection Direction, const std::string& Name, bool HasVolume,
                                   uint16_t Volume) {
  std::lock_guard<std::mutex> g(FLock);
  auto& list = FDevices[int(Direction)];
  Device d;
  d.Name = Name;
  d.HasVolume = HasVolume;
  d.Volume = Volume;
  list.push_back(std::move(d));
  return int32_t(list.size()) - 1;
}

// The index isn't checked here. One out of range makes Find return null for a request for the
// default.
void TVirtualBackend::SetDefault(TDirection Direction, int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  FDefault[int(Direction)] = Index;
}

void TVirtualBackend::SetRefuseOpen(int32_t Index, bool Refuse) {
  std::lock_guard<std::mutex> g(FLock);
  if (Device* d = Find(TDirection::Output, Index)) d->Refuse = Refuse;
}

// The caller must hold FLock, and the pointer is good only while it does. A negative Index means
// the direction's default; with no valid default the result is null, as for an index past the end.
TVirtualBackend::Device* TVirtualBackend::Find(TDirection Direction, int32_t Index) {
  auto& list = FDevices[int(Direction)];
  if (Index < 0) Index = FDefault[int(Direction)];
  if (Index < 0 || size_t(Index) >= list.size()) return nullptr;
  return &list[size_t(Index)];
}

// Cuts the device's one run of bytes back into the blocks that were written, using the offset and
// length in each record, and copies them so the result can be used without the lock.
std::vector<TVirtualBlock> TVirtualBackend::Written(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<TVirtualBlock> blocks;
  if (Device* d = Find(TDirection::Output, Index))
    for (const Record& r : d->Written)
      blocks.push_back({r.Tick, std::vector<uint8_t>(d->Bytes.begin() + std::ptrdiff_t(r.Offset),
                                                     d->Bytes.begin() + std::ptrdiff_t(r.Offset + r.Length))});
  return blocks;
}

std::vector<uint8_t> TVirtualBackend::Played(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(TDirection::Output, Index);
  return d ? d->Bytes : std::vector<uint8_t>{};
}

// Makes room beyond what is already held, so the next Blocks writes totalling up to Bytes bytes
// need no reallocation of the log.
void TVirtualBackend::Reserve(int32_t Index, size_t Blocks, size_t Bytes) {
  std::lock_guard<std::mutex> g(FLock);
  if (Device* d = Find(TDirection::Output, Index)) {
    d->Written.reserve(d->Written.size() + Blocks);
    d->Bytes.reserve(d->Bytes.size() + Bytes);
  }
}

void TVirtualBackend::SetInput(int32_t Index, std::vector<uint8_t> Bytes) {
  std::lock_guard<std::mutex> g(FLock);
  if (Device* d = Find(TDirection::Input, Index)) d->Input = std::move(Bytes);
}

// Logs like Output::Write but keeps the bytes as given, without cutting to whole frames.
// Paced::Queue calls it while holding its own lock, so the lock order is the queue's first, then
// the backend's; taking them the other way round could deadlock.
void TVirtualBackend::Store(int32_t Index, const uint8_t* Data, size_t Bytes) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(TDirection::Output, Index);
  if (!d) return;
  d->Written.push_back({win::GetTickCount(), d->Bytes.size(), Bytes});
  d->Bytes.insert(d->Bytes.end(), Data, Data + Bytes);
}

// Formats are logged on each successful OpenDevice, in order of opening; an open that was refused
// leaves no entry.
std::vector<TFormat> TVirtualBackend::Opened(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(TDirection::Output, Index);
  return d ? d->Opened : std::vector<TFormat>{};
}

int32_t TVirtualBackend::Count(TDirection Direction) {
  std::lock_guard<std::mutex> g(FLock);
  return int32_t(FDevices[int(Direction)].size());
}

std::string TVirtualBackend::Name(TDirection Direction, int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  // Find would turn a negative index into the default device, so it is answered here with an empty
  // name.
  if (Index < 0) return "";
  Device* d = Find(Direction, Index);
  return d ? d->Name : "";
}

// Value is written only on success; a missing device or one without a volume leaves it as it was.
bool TVirtualBackend::GetVolume(TDirection Direction, int32_t Index, uint16_t& Value) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(Direction, Index);
  if (!d || !d->HasVolume) return false;
  Value = d->Volume;
  return true;
}

bool TVirtualBackend::SetVolume(TDirection Direction, int32_t Index, uint16_t Value) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(Direction, Index);
  if (!d || !d->HasVolume) return false;
  d->Volume = Value;
  return true;
}

namespace {
// Later arithmetic leans on this check: with at least 1 Hz, 1 channel and 8 bits, neither the
// frame size nor the bytes per second can be 0, and both are used as divisors.
bool ValidFormat(const TFormat& F, int32_t MaxChannels) {
  return F.SamplesPerSec >= 1 && F.SamplesPerSec <= 384000 && (F.Bits == 8 || F.Bits == 16) &&
         F.Channels >= 1 && F.Channels <= MaxChannels;
}
}  // namespace

// Returns the index with the default already resolved, so a stream opened on the default stays on
// that device if SetDefault is called later. −1 means no such device or a refused open.
int32_t TVirtualBackend::OpenDevice(TDirection Direction, int32_t Index, const TFormat& Format) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(Direction, Index);
  if (!d || d->Refuse) return -1;
  d->Opened.push_back(Format);
  // Find succeeded, so a negative Index here implies that the default is a valid index.
  return Index < 0 ? FDefault[int(Direction)] : Index;
}

std::unique_ptr<TOutput> TVirtualBackend::OpenOutput(int32_t Index, const TFormat& Format) {
  if (!ValidFormat(Format, 2)) return nullptr;
  const int32_t index = OpenDevice(TDirection::Output, Index, Format);
  if (index < 0) return nullptr;
  // 16-bit stereo gives 16 / 8 * 2 = 4 bytes per frame.
  return std::make_unique<Output>(*this, index, size_t(Format.Bits / 8 * Format.Channels));
}

// The clock-paced queue of a virtual wave output or input. Buffers are taken in order; a run of
// buffers starts when the first of them is queued on an idle (or restarted) device, and buffer i
// of a run ends once the clock has gone on by the duration of the bytes up to its end.
class TVirtualBackend::Paced {
 public:
  // An input starts paused and records nothing until Restart; an output runs from its first
  // buffer. The silence value follows from the sample format: 8-bit samples are unsigned with
  // their middle at 128, 16-bit ones are signed around 0.
  Paced(TVirtualBackend& Owner, int32_t Index, const TFormat& Format, TWaveCallback Callback,
        void* Instance, bool Input)
      : FOwner(Owner), FIndex(Index), FCallback(Callback), FInstance(Instance), FInput(Input),
        FFrame(uint64_t(Format.Bits / 8 * Format.Channels)),
        FBytesPerSec(uint64_t(Format.SamplesPerSec) * uint64_t(Format.Bits / 8 * Format.Channels)),
        FSilence(Format.Bits == 8 ? 128 : 0), FPaused(Input) {
    FRing.resize(16);
    FQueue = win::CreateTimerQueue();
    // One timer serves the whole life of the queue; Arm moves its due time to the end of the front
    // buffer. A firing with nothing to do finds the queue paused or empty in OnTimer and returns.
    if (FQueue) win::CreateTimerQueueTimer(FTimer, FQueue, &Paced::OnTimer, this, 0xFFFFFFFF, 0);
  }
  // WaveOut and WaveIn call Reset before they let this go, so the queued buffers have been
  // reported by then.
  ~Paced() { win::DeleteTimerQueueEx(FQueue, true); }
  // Must be checked after construction, since the constructor can't report a failure; the open
  // methods drop the object when it is false.
  bool Ok() const { return FQueue && FTimer; }

  // Returns false without touching the queue for a null header, or for null data with a length. A
  // header of length 0 is accepted and ends at the same point as the one before it.
  bool Queue(TWaveHeader* H) {
    if (!H || (!H->Data && H->BufferLength)) return false;
    std::lock_guard<std::mutex> g(FLock);
    if (FCount == FRing.size()) {
      std::vector<Entry> ring(FRing.size() * 2);
      // Unrolls the ring so the oldest entry lands at 0. With 16 entries and the head at 5,
      // entries 5 to 15 go to 0 to 10 and entries 0 to 4 to 11 to 15.
      for (size_t i = 0; i < FCount; ++i) ring[i] = FRing[(FHead + i) % FRing.size()];
      FRing = std::move(ring);
      FHead = 0;
    }
    // Must come before FTotal grows: the run's base is the bytes queued before this buffer.
    // Without a new run, the time the device stood idle would count as playing time and the buffer
    // would end too early. When paused, Restart sets the base instead.
    if (!FPaused && FCount == 0) StartRun(win::GetTickCount64());
    H->Done = false;
    H->BytesRecorded = 0;
    FTotal += H->BufferLength;
    FRing[(FHead + FCount) % FRing.size()] = {H, FTotal};
    // With other buffers ahead, the timer is already set for the front one, and OnTimer arms it
    // again for those that follow.
    if (++FCount == 1) Arm();
    // An output's bytes are logged when queued, not when the clock reaches them, so a later Reset
    // doesn't take them out of the log.
    if (!FInput) FOwner.Store(FIndex, H->Data, H->BufferLength);
    return true;
  }
  bool Pause() {
    std::lock_guard<std::mutex> g(FLock);
    // A second Pause must change nothing: PlayedNow goes on counting from FRunStart, so taking it
    // again would add the paused time to the position.
    if (!FPaused) {
      FPausedAt = PlayedNow();
      FPaused = true;
      win::ChangeTimerQueueTimer(FQueue, FTimer, 0xFFFFFFFF, 0);
    }
    return true;
  }
  bool Restart() {
    std::lock_guard<std::mutex> g(FLock);
    if (FPaused) {
      FPaused = false;
      // Starts a new run at the byte where the pause began, so the paused time isn't counted. For
      // 8000 bytes at 8000 bytes per second paused after 500 ms, FPausedAt is 4000 and the buffer
      // ends 500 ms after the restart.
      FRunBase = FPausedAt;
      FRunStart = win::GetTickCount64();
      Arm();
    }
    return true;
  }
  // Every queued buffer is reported (an input's with what the clock let it record so far).
  bool Reset(bool KeepPaused) {
    // Headers are gathered in batches of 64 under the lock and reported after it is released. The
    // mutex isn't recursive, so a callback that queues a buffer would deadlock if called while it
    // was held.
    Entry done[64];
    for (;;) {
      size_t n = 0;
      bool more = false;
      {
        std::lock_guard<std::mutex> g(FLock);
        const uint64_t played = FPaused ? FPausedAt : PlayedNow();
        while (FCount > 0 && n < 64) {
          Entry& e = FRing[FHead];
          if (FInput) {
            const uint64_t begin = e.End - e.Header->BufferLength;
            // The part of this buffer the clock has passed: none if playing hasn't reached its
            // begin, at most its whole length. It is then cut to whole frames.
            const uint64_t got = played > begin ? std::min<uint64_t>(played - begin, e.Header->BufferLength) : 0;
            Fill(e.Header, begin, got - got % FFrame);
          } else {
            e.Header->BytesRecorded = e.Header->BufferLength;
          }
          e.Header->Done = true;
          done[n++] = e;
          FHead = (FHead + 1) % FRing.size();
          --FCount;
        }
        more = FCount > 0;
        if (!more) {
          // Done only once the queue is empty, because the End values of entries still waiting
          // count from the old total. Position starts again at 0, and a later input recording
          // reads the device's input from its beginning.
          FTotal = FRunBase = FPausedAt = 0;
          FRunStart = win::GetTickCount64();
          // True is passed for inputs, which then need a new Start; with false an output keeps the
          // state it was in.
          FPaused = KeepPaused || FPaused;
          win::ChangeTimerQueueTimer(FQueue, FTimer, 0xFFFFFFFF, 0);
        }
      }
      // Done was set before this call. The header isn't touched afterwards, as the callback may
      // reuse it.
      for (size_t i = 0; i < n; ++i) FCallback(FInstance, done[i].Header);
      if (!more) return true;
    }
  }
  // Counts frames, not single channel samples: 400 bytes of 16-bit stereo are 100. The count runs
  // from the open or the last Reset and stands still during a pause.
  bool Position(int64_t& Samples) {
    std::lock_guard<std::mutex> g(FLock);
    Samples = int64_t((FPaused ? FPausedAt : PlayedNow()) / FFrame);
    return true;
  }

 private:
  struct Entry {
    TWaveHeader* Header = nullptr;
    uint64_t End = 0;  // bytes queued since the open up to this buffer's end
  };

  void StartRun(uint64_t Now) {  // under FLock
    FRunBase = FTotal;
    FRunStart = Now;
  }
  // Rounds up, so that at this tick PlayedNow has reached End. At 176400 bytes per second, 1000
  // bytes take 5.67 ms and end at tick 6; at tick 5 only 882 bytes have played. Each end is
  // measured from the start of the run, so rounding doesn't add up over many buffers.
  uint64_t EndTick(uint64_t End) const {  // under FLock
    return FRunStart + ((End - FRunBase) * 1000 + FBytesPerSec - 1) / FBytesPerSec;
  }
  uint64_t PlayedNow() const {  // under FLock
    const uint64_t now = win::GetTickCount64();
    const uint64_t ran = now > FRunStart ? (now - FRunStart) * FBytesPerSec / 1000 : 0;
    // Never past what was queued: when the queue runs dry the position stops at the last buffer's
    // end.
    return std::min(FTotal, FRunBase + ran);
  }
  void Arm() {  // under FLock
    if (FPaused || FCount == 0) return;
    const uint64_t end = EndTick(FRing[FHead].End), now = win::GetTickCount64();
    // A buffer already due gets a wait of 0. The subtraction is made only when end is ahead, as
    // the unsigned values would wrap otherwise.
    win::ChangeTimerQueueTimer(FQueue, FTimer, uint32_t(end > now ? end - now : 0), 0);
  }
  // An input buffer gets Got bytes of the input from the byte offset Begin, silence past its end.
  void Fill(TWaveHeader* H, uint64_t Begin, uint64_t Got) {
    std::lock_guard<std::mutex> g(FOwner.FLock);
    Device* d = FOwner.Find(TDirection::Input, FIndex);
    // With 1000 bytes of input, Begin 800 and Got 400, 200 bytes are copied and the other 200 set
    // to silence. A device without input gives silence throughout.
    const uint64_t have = d && d->Input.size() > Begin ? std::min<uint64_t>(d->Input.size() - Begin, Got) : 0;
    if (have) std::memcpy(H->Data, d->Input.data() + Begin, size_t(have));
    if (Got > have) std::memset(H->Data + have, FSilence, size_t(Got - have));
    H->BytesRecorded = uint32_t(Got);
  }
  // Reports the buffers that are due, one per turn of the loop, so a late firing catches up on
  // several at once. It stops when the queue is paused or empty, or arms the timer for the front
  // buffer if that isn't due yet.
  static void OnTimer(void* Self, bool) {
    auto* p = static_cast<Paced*>(Self);
    for (;;) {
      TWaveHeader* h = nullptr;
      {
        std::lock_guard<std::mutex> g(p->FLock);
        if (p->FPaused || p->FCount == 0) return;
        Entry& e = p->FRing[p->FHead];
        if (p->EndTick(e.End) > win::GetTickCount64()) {
          p->Arm();
          return;
        }
        h = e.Header;
        if (p->FInput)
          p->Fill(h, e.End - h->BufferLength, h->BufferLength);
        else
          h->BytesRecorded = h->BufferLength;
        h->Done = true;
        // The entry leaves the ring before the lock is released, so a Reset running meanwhile
        // can't report the same buffer again.
        p->FHead = (p->FHead + 1) % p->FRing.size();
        --p->FCount;
      }
      // Called without the lock, so the callback may queue the next buffer. The loop then reads
      // the state afresh.
      p->FCallback(p->FInstance, h);
    }
  }

  TVirtualBackend& FOwner;
  const int32_t FIndex;
  const TWaveCallback FCallback;
  void* const FInstance;
  const bool FInput;
  const uint64_t FFrame, FBytesPerSec;
  // Fills an input buffer where the device's input has run out.
  const uint8_t FSilence;
  win::HTIMERQUEUE FQueue = nullptr;
  win::HTIMER FTimer = 0;

  std::mutex FLock;  // guards the fields below
  std::vector<Entry> FRing;
  size_t FHead = 0, FCount = 0;
  uint64_t FTotal = 0;      // bytes queued since the open (or the last Reset)
  uint64_t FRunBase = 0;    // bytes played when the present run started
  uint64_t FRunStart = 0;   // the clock's tick at that start
  uint64_t FPausedAt = 0;   // bytes played when paused
  bool FPaused;
};

class TVirtualBackend::WaveOut : public TWaveOut {
 public:
  explicit WaveOut(std::unique_ptr<Paced> P) : FPaced(std::move(P)) {}
  // Hands the remaining buffers back while the queue still exists; the member is destroyed only
  // after this body.
  ~WaveOut() override { FPaced->Reset(true); }
  bool Write(TWaveHeader* Header) override { return FPaced->Queue(Header); }
  bool Pause() override { return FPaced->Pause(); }
  bool Restart() override { return FPaced->Restart(); }
  bool Reset() override { return FPaced->Reset(false); }
  bool GetPosition(int64_t& Samples) override { return FPaced->Position(Samples); }

 private:
  std::unique_ptr<Paced> FPaced;
};

class TVirtualBackend::WaveIn : public TWaveIn {
 public:
  explicit WaveIn(std::unique_ptr<Paced> P) : FPaced(std::move(P)) {}
  ~WaveIn() override { FPaced->Reset(true); }
  // Unlike an output, an input refuses a header of length 0.
  bool AddBuffer(TWaveHeader* Header) override { return Header && Header->BufferLength && FPaced->Queue(Header); }
  bool Start() override { return FPaced->Restart(); }
  // Same as Reset: the waiting buffers are reported at once, the front one perhaps partly filled
  // and later ones perhaps with 0 bytes.
  bool Stop() override { return FPaced->Reset(true); }
  bool Reset() override { return FPaced->Reset(true); }

 private:
  std::unique_ptr<Paced> FPaced;
};

// Up to 8 channels here, against 2 in OpenOutput. A callback is required, since finished buffers
// are reported through it without a null check.
std::unique_ptr<TWaveOut> TVirtualBackend::OpenWaveOut(int32_t Index, const TFormat& Format,
                                                       TWaveCallback Callback, void* Instance) {
  if (!Callback || !ValidFormat(Format, 8)) return nullptr;
  const int32_t index = OpenDevice(TDirection::Output, Index, Format);
  if (index < 0) return nullptr;
  auto p = std::make_unique<Paced>(*this, index, Format, Callback, Instance, false);
  if (!p->Ok()) return nullptr;
  return std::make_unique<WaveOut>(std::move(p));
}

std::unique_ptr<TWaveIn> TVirtualBackend::OpenWaveIn(int32_t Index, const TFormat& Format,
                                                     TWaveCallback Callback, void* Instance) {
  if (!Callback || !ValidFormat(Format, 8)) return nullptr;
  const int32_t index = OpenDevice(TDirection::Input, Index, Format);
  if (index < 0) return nullptr;
  auto p = std::make_unique<Paced>(*this, index, Format, Callback, Instance, true);
  if (!p->Ok()) return nullptr;
  return std::make_unique<WaveIn>(std::move(p));
}

// ---------------------------------------------------------------------------------------------
// ALSA
// ---------------------------------------------------------------------------------------------

namespace {

// The few libasound entries used, bound at first use.
struct Alsa {
  void* Lib = nullptr;
  int (*card_next)(int*) = nullptr;
  int (*card_get_name)(int, char**) = nullptr;
  int (*pcm_open)(void**, const char*, int, int) = nullptr;
  int (*pcm_set_params)(void*, int, int, unsigned, unsigned, int, unsigned) = nullptr;
  long (*pcm_writei)(void*, const void*, unsigned long) = nullptr;
  int (*pcm_recover)(void*, int, int) = nullptr;
  int (*pcm_drain)(void*) = nullptr;
  int (*pcm_close)(void*) = nullptr;
  long (*pcm_readi)(void*, void*, unsigned long) = nullptr;
  int (*pcm_drop)(void*) = nullptr;
  int (*pcm_prepare)(void*) = nullptr;
  int (*pcm_delay)(void*, long*) = nullptr;
  int (*pcm_get_params)(void*, unsigned long*, unsigned long*) = nullptr;
  int (*mixer_open)(void**, int) = nullptr;
  int (*mixer_attach)(void*, const char*) = nullptr;
  int (*mixer_selem_register)(void*, void*, void**) = nullptr;
  int (*mixer_load)(void*) = nullptr;
  int (*mixer_close)(void*) = nullptr;
  void* (*mixer_first_elem)(void*) = nullptr;
  void* (*mixer_elem_next)(void*) = nullptr;
  int (*selem_has_playback_volume)(void*) = nullptr;
  int (*selem_has_capture_volume)(void*) = nullptr;
  int (*selem_get_playback_volume_range)(void*, long*, long*) = nullptr;
  int (*selem_get_capture_volume_range)(void*, long*, long*) = nullptr;
  int (*selem_get_playback_volume)(void*, int, long*) = nullptr;
  int (*selem_get_capture_volume)(void*, int, long*) = nullptr;
  int (*selem_set_playback_volume_all)(void*, long) = nullptr;
  int (*selem_set_capture_volume_all)(void*, long) = nullptr;
  bool Ok = false;

  template <typename F>
  bool Bind(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(Lib, name));
    return f != nullptr;
  }

  Alsa() {
    Lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!Lib) return;
    // The chain stops at the first name not found; the pointers after it stay null.
    Ok = Bind(card_next, "snd_card_next") && Bind(card_get_name, "snd_card_get_name") &&
         Bind(pcm_open, "snd_pcm_open") && Bind(pcm_set_params, "snd_pcm_set_params") &&
         Bind(pcm_writei, "snd_pcm_writei") && Bind(pcm_recover, "snd_pcm_recover") &&
         Bind(pcm_drain, "snd_pcm_drain") && Bind(pcm_close, "snd_pcm_close") &&
         Bind(pcm_readi, "snd_pcm_readi") && Bind(pcm_drop, "snd_pcm_drop") &&
         Bind(pcm_prepare, "snd_pcm_prepare") && Bind(pcm_delay, "snd_pcm_delay") &&
         Bind(pcm_get_params, "snd_pcm_get_params") &&
         Bind(mixer_open, "snd_mixer_open") && Bind(mixer_attach, "snd_mixer_attach") &&
         Bind(mixer_selem_register, "snd_mixer_selem_register") && Bind(mixer_load, "snd_mixer_load") &&
         Bind(mixer_close, "snd_mixer_close") && Bind(mixer_first_elem, "snd_mixer_first_elem") &&
         Bind(mixer_elem_next, "snd_mixer_elem_next") &&
         Bind(selem_has_playback_volume, "snd_mixer_selem_has_playback_volume") &&
         Bind(selem_has_capture_volume, "snd_mixer_selem_has_capture_volume") &&
         Bind(selem_get_playback_volume_range, "snd_mixer_selem_get_playback_volume_range") &&
         Bind(selem_get_capture_volume_range, "snd_mixer_selem_get_capture_volume_range") &&
         Bind(selem_get_playback_volume, "snd_mixer_selem_get_playback_volume") &&
         Bind(selem_get_capture_volume, "snd_mixer_selem_get_capture_volume") &&
         Bind(selem_set_playback_volume_all, "snd_mixer_selem_set_playback_volume_all") &&
         Bind(selem_set_capture_volume_all, "snd_mixer_selem_set_capture_volume_all");
  }
};

Alsa& TheAlsa() {
  // A local static is built once even if several threads arrive together, so the library is loaded
  // on first use and a failed load isn't tried again.
  static Alsa alsa;
  return alsa;
}

// These repeat the values of libasound's own enums, whose header isn't included here; they must
// match its ABI.
constexpr int kStreamPlayback = 0, kStreamCapture = 1;
constexpr int kFormatU8 = 1, kFormatS16LE = 2;
constexpr int kAccessRWInterleaved = 3;

class AlsaOutput : public TOutput {
 public:
  AlsaOutput(void* Pcm, size_t Frame) : FPcm(Pcm), FFrame(Frame) {}
  // Owns the PCM handle from construction on.
  ~AlsaOutput() override { TheAlsa().pcm_close(FPcm); }
  bool Write(const void* Data, size_t Bytes) override {
    Alsa& a = TheAlsa();
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    // Whole frames only; leftover bytes at the end of Data aren't written.
    unsigned long frames = Bytes / FFrame;
    while (frames > 0) {
      long n = a.pcm_writei(FPcm, p, frames);
      if (n < 0) {
        // Recovers from errors such as an underrun and tries the same frames again; p and frames
        // haven't moved. An error that can't be recovered ends the write, with earlier frames
        // possibly played.
        if (a.pcm_recover(FPcm, int(n), 1) < 0) return false;
        continue;
      }
      frames -= (unsigned long)n;
      p += size_t(n) * FFrame;
    }
    return true;
  }
  void Drain() override { TheAlsa().pcm_drain(FPcm); }

 private:
  void* FPcm;
  size_t FFrame;
};

// A PCM device of the direction opened with the format (blocking, interleaved), or null.
void* OpenPcm(const std::string& Name, int Stream, const TFormat& Format) {
  Alsa& a = TheAlsa();
  void* pcm = nullptr;
  if (Name.empty() || a.pcm_open(&pcm, Name.c_str(), Stream, 0) < 0) return nullptr;
  // The last two arguments allow resampling in software and ask for a latency of 200000
  // microseconds, that is 0.2 s.
  if (a.pcm_set_params(pcm, Format.Bits == 8 ? kFormatU8 : kFormatS16LE, kAccessRWInterleaved,
                       unsigned(Format.Channels), unsigned(Format.SamplesPerSec), 1, 200000) < 0) {
    // The open succeeded, so the handle must be closed here or it would leak.
    a.pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// A queue of buffers served in order by a thread of its own, which hands each to Serve and then
// to the callback. Pause holds the thread before the next buffer; Reset reports the buffers not
// yet served.
class ServedQueue {
 public:
  ServedQueue(void* Pcm, size_t Frame, TWaveCallback Callback, void* Instance, bool Paused)
      : FPcm(Pcm), FFrame(Frame), FCallback(Callback), FInstance(Instance), FPaused(Paused) {}
  virtual ~ServedQueue() = default;

  // Kept apart from the constructor because the thread calls the virtual Serve. A derived class
  // calls it last in its own constructor, when its fields are ready, and calls End in its
  // destructor, while they still exist.
  void Begin() { FThread = std::thread([this] { Run(); }); }
  // Ends the thread (after the buffer being served), reports what is still queued and closes the
  // device.
  void End() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
    }
    FChanged.notify_all();
    // The order matters: the join makes sure the thread no longer uses the device or the queue,
    // then the rest is reported, and only then is the device closed. It can't be run from a
    // callback on the service thread, which would be joining itself.
    if (FThread.joinable()) FThread.join();
    Flush();
    TheAlsa().pcm_close(FPcm);
  }
  bool Queue(TWaveHeader* H) {
    if (!H || (!H->Data && H->BufferLength)) return false;
    // Cleared before the header is queued: once in the queue, the thread may serve it and set Done
    // at any moment.
    H->Done = false;
    H->BytesRecorded = 0;
    {
      std::lock_guard<std::mutex> g(FLock);
      FQueue.push_back(H);
    }
    FChanged.notify_all();
    return true;
  }
  // Takes effect between buffers; one already being served is carried through.
  void SetPaused(bool Paused) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FPaused = Paused;
    }
    FChanged.notify_all();
  }
  void Flush() {
    std::vector<TWaveHeader*> left;
    {
      std::lock_guard<std::mutex> g(FLock);
      // The list is swapped out under the lock and reported without it, so callbacks may queue
      // again. Buffers reported this way keep the BytesRecorded of 0 that Queue gave them.
      left.swap(FQueue);
    }
    for (TWaveHeader* h : left) {
      h->Done = true;
      FCallback(FInstance, h);
    }
  }

 protected:
  // Plays or fills the buffer; blocking. False ends the service.
  virtual bool Serve(TWaveHeader* H) = 0;

  void* const FPcm;
  const size_t FFrame;

 private:
  void Run() {
    win::SetThreadName("zn-wave");
    for (;;) {
      TWaveHeader* h = nullptr;
      {
        std::unique_lock<std::mutex> g(FLock);
        // A stop wins over a pause and over waiting buffers; End reports those itself.
        FChanged.wait(g, [&] { return FStop || (!FPaused && !FQueue.empty()); });
        if (FStop) return;
        h = FQueue.front();
        // Taken out before it is served, so Flush can't report it a second time.
        FQueue.erase(FQueue.begin());
      }
      const bool ok = Serve(h);
      h->Done = true;
      FCallback(FInstance, h);
      // The buffer whose service failed has still been reported. After this the thread is gone,
      // and buffers in the queue are reported by Flush.
      if (!ok) return;
    }
  }

  const TWaveCallback FCallback;
  void* const FInstance;
  // Guards FQueue, FPaused and FStop; FChanged is notified after each change that could let the
  // thread go on.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TWaveHeader*> FQueue;
  bool FPaused;
  bool FStop = false;
  std::thread FThread;
};

class AlsaWaveOut : public TWaveOut, ServedQueue {
 public:
  AlsaWaveOut(void* Pcm, size_t Frame, TWaveCallback Callback, void* Instance)
      : ServedQueue(Pcm, Frame, Callback, Instance, false) {
    Begin();
  }
  ~AlsaWaveOut() override { End(); }
  bool Write(TWaveHeader* Header) override { return Queue(Header); }
  bool Pause() override {
    SetPaused(true);
    return true;
  }
  bool Restart() override {
    SetPaused(false);
    return true;
  }
  bool Reset() override {
    Flush();
    Alsa& a = TheAlsa();
    // Drop discards the frames still waiting in the device; prepare makes it ready to take new
    // ones.
    a.pcm_drop(FPcm);
    a.pcm_prepare(FPcm);
    FWritten = 0;
    // The carry belongs to the service thread, so it isn't cleared here; the flag has the next
    // Serve do it, and bytes from before the reset aren't joined to new data.
    FDropCarry = true;
    return true;
  }
  bool GetPosition(int64_t& Samples) override {
    long delay = 0;
    if (TheAlsa().pcm_delay(FPcm, &delay) < 0) delay = 0;
    // Frames handed over less those still waiting in the device: 4410 written with a delay of 1000
    // gives 3410. If the delay can't be read it counts as 0, and the result never goes below 0.
    Samples = std::max<int64_t>(0, FWritten.load() - delay);
    return true;
  }

 private:
  // Writes the buffer's whole frames, completing a frame left over by the buffer before.
  bool Serve(TWaveHeader* H) override {
    const uint8_t* p = H->Data;
    size_t n = H->BufferLength;
    if (FDropCarry.exchange(false)) FCarryLen = 0;
    if (FCarryLen) {
      // With 4-byte frames, a 10-byte buffer writes 2 frames and carries 2 bytes. If the next one
      // has 10 bytes too, 2 complete the carried frame and the other 8 make 2 more, leaving no
      // carry.
      const size_t take = std::min(n, FFrame - FCarryLen);
      std::memcpy(FCarry + FCarryLen, p, take);
      FCarryLen += take;
      p += take;
      n -= take;
      if (FCarryLen == FFrame) {
        if (!WriteFrames(FCarry, 1)) return false;
        FCarryLen = 0;
      }
    }
    const size_t frames = n / FFrame;
    if (frames && !WriteFrames(p, frames)) return false;
    FCarryLen = n - frames * FFrame;
    std::memcpy(FCarry, p + frames * FFrame, FCarryLen);
    H->BytesRecorded = H->BufferLength;
    return true;
  }
  bool WriteFrames(const uint8_t* p, size_t Frames) {
    Alsa& a = TheAlsa();
    while (Frames > 0) {
      const long n = a.pcm_writei(FPcm, p, Frames);
      if (n < 0) {
        if (a.pcm_recover(FPcm, int(n), 1) < 0) return false;
        continue;
      }
      Frames -= size_t(n);
      p += size_t(n) * FFrame;
      // Counted as the device accepts them, so the position is right in the middle of a buffer
      // too; atomic because GetPosition reads it from other threads.
      FWritten += n;
    }
    return true;
  }

  uint8_t FCarry[16] = {};  // the start of a frame (at most 8 channels of 16 bits)
  size_t FCarryLen = 0;  // on the thread
  std::atomic<bool> FDropCarry{false};
  std::atomic<int64_t> FWritten{0};
};

class AlsaWaveIn : public TWaveIn, ServedQueue {
 public:
  AlsaWaveIn(void* Pcm, size_t Frame, TWaveCallback Callback, void* Instance)
      : ServedQueue(Pcm, Frame, Callback, Instance, true) {
    unsigned long buffer = 0, period = 0;
    // Must be set before Begin, as the thread reads FChunk without a lock. If the query fails, the
    // default stays.
    if (TheAlsa().pcm_get_params(FPcm, &buffer, &period) == 0 && period > 0) FChunk = period;
    Begin();
  }
  ~AlsaWaveIn() override { End(); }
  bool AddBuffer(TWaveHeader* Header) override { return Header && Header->BufferLength && Queue(Header); }
  bool Start() override {
    SetPaused(false);
    return true;
  }
  // Holds back the next buffer only: one being filled goes on until full, and those queued stay
  // queued. Reset is what reports them.
  bool Stop() override {
    SetPaused(true);
    return true;
  }
  bool Reset() override {
    SetPaused(true);
    Flush();
    return true;
  }

 private:
  bool Serve(TWaveHeader* H) override {
    Alsa& a = TheAlsa();
    size_t frames = H->BufferLength / FFrame, got = 0;
    while (got < frames) {
      // At most a period per read: the device's buffer bounds what one read may ask.
      const long n = a.pcm_readi(FPcm, H->Data + got * FFrame, std::min<size_t>(frames - got, FChunk));
      if (n < 0) {
        if (a.pcm_recover(FPcm, int(n), 1) < 0) break;
        continue;
      }
      if (n == 0) break;
      got += size_t(n);
    }
    // Holds what was read even after a failure, in whole frames: a 10-byte buffer with 4-byte
    // frames records 8 at most. Falling short of the frames asked for returns false and ends the
    // service.
    H->BytesRecorded = uint32_t(got * FFrame);
    return got == frames;
  }

  // In frames, not bytes.
  size_t FChunk = 256;
};

// The cards in order: their numbers.
std::vector<int> Cards() {
  std::vector<int> cards;
  Alsa& a = TheAlsa();
  if (!a.Ok) return cards;
  // −1 asks for the first card, and the library gives −1 back after the last. Numbers can have
  // gaps: with cards 0 and 2, index 1 means card 2.
  int card = -1;
  while (a.card_next(&card) == 0 && card >= 0) cards.push_back(card);
  return cards;
}

// Turns a device index into an ALSA name, such as "hw:2" for card 2. The cards are listed anew on
// each call, so an index can change its meaning when cards come or go. Empty means no such card.
std::string CardHw(int32_t Index) {
  if (Index < 0) return "default";
  std::vector<int> cards = Cards();
  if (size_t(Index) >= cards.size()) return "";
  return "hw:" + std::to_string(cards[size_t(Index)]);
}

// Runs F on the first simple element of the device's mixer with a volume of the direction.
template <typename F>
bool WithVolumeElement(TDirection Direction, int32_t Index, F&& f) {
  Alsa& a = TheAlsa();
  if (!a.Ok) return false;
  const std::string name = CardHw(Index);
  if (name.empty()) return false;
  void* mixer = nullptr;
  if (a.mixer_open(&mixer, 0) < 0) return false;
  bool done = false;
  if (a.mixer_attach(mixer, name.c_str()) == 0 && a.mixer_selem_register(mixer, nullptr, nullptr) == 0 &&
      a.mixer_load(mixer) == 0) {
    for (void* e = a.mixer_first_elem(mixer); e && !done; e = a.mixer_elem_next(e)) {
      const bool has = Direction == TDirection::Output ? a.selem_has_playback_volume(e)
                                                       : a.selem_has_capture_volume(e);
      if (!has) continue;
      long lo = 0, hi = 0;
      if (Direction == TDirection::Output)
        a.selem_get_playback_volume_range(e, &lo, &hi);
      else
        a.selem_get_capture_volume_range(e, &lo, &hi);
      // An empty range can't be scaled: GetVolume divides by hi - lo.
      if (hi <= lo) continue;
      // If f returns false the search goes on with the next element, so the result is true only
      // when f succeeded on one.
      done = f(e, lo, hi);
    }
  }
  a.mixer_close(mixer);
  return done;
}

class AlsaBackendImpl : public TBackend {
 public:
  // Counts cards whatever the direction, so a card is listed as an input even if it can only play,
  // and the other way round.
  int32_t Count(TDirection) override { return int32_t(Cards().size()); }
  std::string Name(TDirection, int32_t Index) override {
    if (Index < 0) return "";
    std::vector<int> cards = Cards();
    if (size_t(Index) >= cards.size()) return "";
    char* name = nullptr;
    if (TheAlsa().card_get_name(cards[size_t(Index)], &name) < 0 || !name) return "";
    std::string s = name;
    // The library allocates the name and leaves it to the caller to free.
    free(name);
    return s;
  }
  bool GetVolume(TDirection Direction, int32_t Index, uint16_t& Value) override {
    return WithVolumeElement(Direction, Index, [&](void* e, long lo, long hi) {
      long v = 0;
      Alsa& a = TheAlsa();
      const int r = Direction == TDirection::Output ? a.selem_get_playback_volume(e, 0, &v)
                                                    : a.selem_get_capture_volume(e, 0, &v);
      if (r < 0) return false;
      // Maps the card's own range onto 0 to 65535, reading channel 0 only. In a range of 0 to 100,
      // a value of 50 gives 32767.5, rounded to 32768.
      Value = uint16_t(std::lround(double(v - lo) * 65535.0 / double(hi - lo)));
      return true;
    });
  }
  bool SetVolume(TDirection Direction, int32_t Index, uint16_t Value) override {
    return WithVolumeElement(Direction, Index, [&](void* e, long lo, long hi) {
      // The reverse of GetVolume, applied to all channels: 32768 in a range of 0 to 100 gives 50
      // again.
      const long v = lo + std::lround(double(Value) * double(hi - lo) / 65535.0);
      Alsa& a = TheAlsa();
      return (Direction == TDirection::Output ? a.selem_set_playback_volume_all(e, v)
                                              : a.selem_set_capture_volume_all(e, v)) == 0;
    });
  }
  std::unique_ptr<TOutput> OpenOutput(int32_t Index, const TFormat& Format) override {
    Alsa& a = TheAlsa();
    if (!a.Ok || Format.SamplesPerSec < 1 || (Format.Bits != 8 && Format.Bits != 16) ||
        Format.Channels < 1 || Format.Channels > 2)
      return nullptr;
    void* pcm = OpenPcm(PcmName(Index), kStreamPlayback, Format);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaOutput>(pcm, size_t(Format.Bits / 8 * Format.Channels));
  }
  std::unique_ptr<TWaveOut> OpenWaveOut(int32_t Index, const TFormat& Format, TWaveCallback Callback,
                                        void* Instance) override {
    // Ok is tested first, since opening calls straight through the bound pointers.
    if (!TheAlsa().Ok || !Callback || !ValidFormat(Format, 8)) return nullptr;
    void* pcm = OpenPcm(PcmName(Index), kStreamPlayback, Format);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaWaveOut>(pcm, size_t(Format.Bits / 8 * Format.Channels), Callback, Instance);
  }
  std::unique_ptr<TWaveIn> OpenWaveIn(int32_t Index, const TFormat& Format, TWaveCallback Callback,
                                      void* Instance) override {
    if (!TheAlsa().Ok || !Callback || !ValidFormat(Format, 8)) return nullptr;
    void* pcm = OpenPcm(PcmName(Index), kStreamCapture, Format);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaWaveIn>(pcm, size_t(Format.Bits / 8 * Format.Channels), Callback, Instance);
  }

 private:
  // "default" for −1, else the card's device through the format-converting plug; "" for none.
  static std::string PcmName(int32_t Index) {
    if (Index < 0) return "default";
    const std::string hw = CardHw(Index);
    // Card 2 becomes "plughw:2", whose plug layer converts formats, rates and channel counts the
    // hardware lacks. The mixer uses the plain name from CardHw.
    return hw.empty() ? "" : "plug" + hw;
  }
};

}  // namespace

TBackend& AlsaBackend() {
  // Building this object doesn't load libasound; that waits until a method first calls TheAlsa.
  static AlsaBackendImpl alsa;
  return alsa;
}

// Tries to load the library if that hasn't happened yet. True means that all entries were bound,
// not that a card exists.
bool AlsaLoaded() { return TheAlsa().Ok; }

}  // namespace wave
