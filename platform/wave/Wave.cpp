#include "platform/wave/Wave.h"

#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/win/Windows.h"

namespace wave {

namespace {
std::atomic<TBackend*> TheBackend{nullptr};
}

TBackend& Backend() {
  TBackend* b = TheBackend.load();
  return b ? *b : AlsaBackend();
}

void SetBackend(TBackend* B) { TheBackend.store(B); }

// ---------------------------------------------------------------------------------------------
// The virtual backend
// ---------------------------------------------------------------------------------------------

class TVirtualBackend::Output : public TOutput {
 public:
  Output(TVirtualBackend& Owner, int32_t Index, size_t Frame) : FOwner(Owner), FIndex(Index), FFrame(Frame) {}
  bool Write(const void* Data, size_t Bytes) override {
    Bytes -= Bytes % FFrame;  // whole frames
    std::lock_guard<std::mutex> g(FOwner.FLock);
    Device* d = FOwner.Find(TDirection::Output, FIndex);
    if (!d) return false;
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    d->Written.push_back({win::GetTickCount(), std::vector<uint8_t>(p, p + Bytes)});
    return true;
  }
  void Drain() override {}

 private:
  TVirtualBackend& FOwner;
  int32_t FIndex;
  size_t FFrame;
};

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

void TVirtualBackend::SetDefault(TDirection Direction, int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  FDefault[int(Direction)] = Index;
}

void TVirtualBackend::SetRefuseOpen(int32_t Index, bool Refuse) {
  std::lock_guard<std::mutex> g(FLock);
  if (Device* d = Find(TDirection::Output, Index)) d->Refuse = Refuse;
}

TVirtualBackend::Device* TVirtualBackend::Find(TDirection Direction, int32_t Index) {
  auto& list = FDevices[int(Direction)];
  if (Index < 0) Index = FDefault[int(Direction)];
  if (Index < 0 || size_t(Index) >= list.size()) return nullptr;
  return &list[size_t(Index)];
}

std::vector<TVirtualBlock> TVirtualBackend::Written(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(TDirection::Output, Index);
  return d ? d->Written : std::vector<TVirtualBlock>{};
}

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
  if (Index < 0) return "";
  Device* d = Find(Direction, Index);
  return d ? d->Name : "";
}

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

std::unique_ptr<TOutput> TVirtualBackend::OpenOutput(int32_t Index, const TFormat& Format) {
  if (Format.SamplesPerSec < 1 || (Format.Bits != 8 && Format.Bits != 16) || Format.Channels < 1 ||
      Format.Channels > 2)
    return nullptr;
  std::lock_guard<std::mutex> g(FLock);
  Device* d = Find(TDirection::Output, Index);
  if (!d || d->Refuse) return nullptr;
  d->Opened.push_back(Format);
  const int32_t index = Index < 0 ? FDefault[int(TDirection::Output)] : Index;
  return std::make_unique<Output>(*this, index, size_t(Format.Bits / 8 * Format.Channels));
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
    Ok = Bind(card_next, "snd_card_next") && Bind(card_get_name, "snd_card_get_name") &&
         Bind(pcm_open, "snd_pcm_open") && Bind(pcm_set_params, "snd_pcm_set_params") &&
         Bind(pcm_writei, "snd_pcm_writei") && Bind(pcm_recover, "snd_pcm_recover") &&
         Bind(pcm_drain, "snd_pcm_drain") && Bind(pcm_close, "snd_pcm_close") &&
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
  static Alsa alsa;
  return alsa;
}

constexpr int kStreamPlayback = 0;
constexpr int kFormatU8 = 1, kFormatS16LE = 2;
constexpr int kAccessRWInterleaved = 3;

class AlsaOutput : public TOutput {
 public:
  AlsaOutput(void* Pcm, size_t Frame) : FPcm(Pcm), FFrame(Frame) {}
  ~AlsaOutput() override { TheAlsa().pcm_close(FPcm); }
  bool Write(const void* Data, size_t Bytes) override {
    Alsa& a = TheAlsa();
    const uint8_t* p = static_cast<const uint8_t*>(Data);
    unsigned long frames = Bytes / FFrame;
    while (frames > 0) {
      long n = a.pcm_writei(FPcm, p, frames);
      if (n < 0) {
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

// The cards in order: their numbers.
std::vector<int> Cards() {
  std::vector<int> cards;
  Alsa& a = TheAlsa();
  if (!a.Ok) return cards;
  int card = -1;
  while (a.card_next(&card) == 0 && card >= 0) cards.push_back(card);
  return cards;
}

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
      if (hi <= lo) continue;
      done = f(e, lo, hi);
    }
  }
  a.mixer_close(mixer);
  return done;
}

class AlsaBackendImpl : public TBackend {
 public:
  int32_t Count(TDirection) override { return int32_t(Cards().size()); }
  std::string Name(TDirection, int32_t Index) override {
    if (Index < 0) return "";
    std::vector<int> cards = Cards();
    if (size_t(Index) >= cards.size()) return "";
    char* name = nullptr;
    if (TheAlsa().card_get_name(cards[size_t(Index)], &name) < 0 || !name) return "";
    std::string s = name;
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
      Value = uint16_t(std::lround(double(v - lo) * 65535.0 / double(hi - lo)));
      return true;
    });
  }
  bool SetVolume(TDirection Direction, int32_t Index, uint16_t Value) override {
    return WithVolumeElement(Direction, Index, [&](void* e, long lo, long hi) {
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
    const std::string name = Index < 0 ? "default" : "plug" + CardHw(Index);
    if (name == "plug") return nullptr;
    void* pcm = nullptr;
    if (a.pcm_open(&pcm, name.c_str(), kStreamPlayback, 0) < 0) return nullptr;
    if (a.pcm_set_params(pcm, Format.Bits == 8 ? kFormatU8 : kFormatS16LE, kAccessRWInterleaved,
                         unsigned(Format.Channels), unsigned(Format.SamplesPerSec), 1, 200000) < 0) {
      a.pcm_close(pcm);
      return nullptr;
    }
    return std::make_unique<AlsaOutput>(pcm, size_t(Format.Bits / 8 * Format.Channels));
  }
};

}  // namespace

TBackend& AlsaBackend() {
  static AlsaBackendImpl alsa;
  return alsa;
}

bool AlsaLoaded() { return TheAlsa().Ok; }

}  // namespace wave
