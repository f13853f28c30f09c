#pragma once
// The wave devices of this platform: the counts, names and volumes of the sound output and input
// devices, and an output stream that plays interleaved PCM on one of them.
//
// Two backends serve it: ALSA (libasound.so.2, loaded at run time; the cards' PCM devices and their
// mixers' playback or capture volume) and a virtual backend whose devices a program declares, whose
// output streams record what is played with the times of the replaceable clock, and which plays
// nothing aloud (the tests drive it with a manual clock). ALSA is used until a virtual backend is
// installed.
//
// A device index is 0 … count − 1; −1 is the system's default device. Volumes are 0 … 65 535.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace wave {

enum class TDirection { Output, Input };

// Interleaved PCM: 8-bit unsigned or 16-bit signed little-endian samples.
struct TFormat {
  int32_t SamplesPerSec = 0;
  int32_t Bits = 16;
  int32_t Channels = 1;
};

// An open output: Write plays (or queues for playing) whole frames and returns once the device
// took them; Drain waits until all was played.
class TOutput {
 public:
  virtual ~TOutput() = default;
  virtual bool Write(const void* Data, size_t Bytes) = 0;
  virtual void Drain() = 0;
};

class TBackend {
 public:
  virtual ~TBackend() = default;
  virtual int32_t Count(TDirection Direction) = 0;
  // The display name of a device; empty outside 0 … count − 1.
  virtual std::string Name(TDirection Direction, int32_t Index) = 0;
  // False when the device (or the default one, for −1) has no volume control.
  virtual bool GetVolume(TDirection Direction, int32_t Index, uint16_t& Value) = 0;
  virtual bool SetVolume(TDirection Direction, int32_t Index, uint16_t Value) = 0;
  // Null when the device does not open with this format.
  virtual std::unique_ptr<TOutput> OpenOutput(int32_t Index, const TFormat& Format) = 0;
};

// The backend in use (the ALSA one unless another was installed). Installing null goes back to
// ALSA. The caller keeps an installed backend alive while it is installed.
TBackend& Backend();
void SetBackend(TBackend* Backend);

// The ALSA backend; its calls fail (count 0, no volume, no output) when libasound is missing.
TBackend& AlsaBackend();
bool AlsaLoaded();

// A virtual device: its name, its volume (held, or none), and, for outputs, the blocks written to
// it with the clock's tick at each write.
struct TVirtualBlock {
  uint32_t Tick;
  std::vector<uint8_t> Bytes;
};

class TVirtualBackend : public TBackend {
 public:
  // Adds a device and returns its index.
  int32_t AddDevice(TDirection Direction, const std::string& Name, bool HasVolume = true,
                    uint16_t Volume = 65535);
  // The device that −1 stands for (0 unless changed); none when there are no devices.
  void SetDefault(TDirection Direction, int32_t Index);
  // Opening fails for this device while set.
  void SetRefuseOpen(int32_t Index, bool Refuse);
  // What was written to an output device, in order, and the formats it was opened with.
  std::vector<TVirtualBlock> Written(int32_t Index);
  std::vector<TFormat> Opened(int32_t Index);

  int32_t Count(TDirection Direction) override;
  std::string Name(TDirection Direction, int32_t Index) override;
  bool GetVolume(TDirection Direction, int32_t Index, uint16_t& Value) override;
  bool SetVolume(TDirection Direction, int32_t Index, uint16_t Value) override;
  std::unique_ptr<TOutput> OpenOutput(int32_t Index, const TFormat& Format) override;

 private:
  struct Device {
    std::string Name;
    bool HasVolume = true;
    uint16_t Volume = 65535;
    bool Refuse = false;
    std::vector<TVirtualBlock> Written;
    std::vector<TFormat> Opened;
  };
  Device* Find(TDirection Direction, int32_t Index);  // under FLock
  class Output;

  std::mutex FLock;
  std::vector<Device> FDevices[2];
  int32_t FDefault[2] = {0, 0};
};

}  // namespace wave
