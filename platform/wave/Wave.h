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
//
// Beside the blocking output there are the queued devices: a wave output takes buffers, plays them
// in order and reports each played one to its callback; a wave input fills the buffers it is
// given in order and reports each filled one. The callbacks run on the device's own thread.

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

// A buffer handed to a wave output or input. The device owns it from Write/AddBuffer until its
// callback has been called with it; Bytes is then what was played (output) or recorded (input).
struct TWaveHeader {
  uint8_t* Data = nullptr;
  uint32_t BufferLength = 0;
  uint32_t BytesRecorded = 0;
  bool Done = false;
  void* User = nullptr;
};

// Called once per finished buffer, on the device's thread (and, for a Reset, on the caller's).
using TWaveCallback = void (*)(void* Instance, TWaveHeader* Header);

// An open wave output; destroying it closes the device (after a Reset).
class TWaveOut {
 public:
  virtual ~TWaveOut() = default;
  // Queues BufferLength bytes for playing after what is queued. A length that is not a whole
  // number of frames is played on: the rest of the frame comes with the next buffer.
  virtual bool Write(TWaveHeader* Header) = 0;
  // Stops playing where it stands (queued buffers stay); Restart goes on.
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Stops, reports every queued buffer done and sets the position to 0.
  virtual bool Reset() = 0;
  // Frames played since the open (or the last Reset).
  virtual bool GetPosition(int64_t& Samples) = 0;
};

// An open wave input; destroying it closes the device (after a Reset).
class TWaveIn {
 public:
  virtual ~TWaveIn() = default;
  // Queues an empty buffer to be filled (BufferLength bytes, whole frames).
  virtual bool AddBuffer(TWaveHeader* Header) = 0;
  virtual bool Start() = 0;
  // Stops recording; a buffer partly filled is reported with what it holds.
  virtual bool Stop() = 0;
  // Stops and reports every queued buffer (those not filled with 0 bytes).
  virtual bool Reset() = 0;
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
  // Null when the device does not open with this format (1 to 8 channels) or the callback is
  // missing.
  virtual std::unique_ptr<TWaveOut> OpenWaveOut(int32_t Index, const TFormat& Format,
                                                TWaveCallback Callback, void* Instance) = 0;
  virtual std::unique_ptr<TWaveIn> OpenWaveIn(int32_t Index, const TFormat& Format,
                                              TWaveCallback Callback, void* Instance) = 0;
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
//
// Its wave outputs play each buffer for its duration at the format's rate on the library's clock,
// after the buffers before it, and then call back; the position advances with the clock while
// playing. Its wave inputs fill each buffer, once the clock has gone on by the buffer's duration,
// from the bytes given to the device (SetInput; from their start again after a Stop or Reset),
// then with silence, and call back.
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
  // The bytes of all blocks written, in order (Written's bytes joined).
  std::vector<uint8_t> Played(int32_t Index);
  // Room for so many blocks and bytes, so that recording them allocates nothing.
  void Reserve(int32_t Index, size_t Blocks, size_t Bytes);
  // What the input device records (see above).
  void SetInput(int32_t Index, std::vector<uint8_t> Bytes);

  int32_t Count(TDirection Direction) override;
  std::string Name(TDirection Direction, int32_t Index) override;
  bool GetVolume(TDirection Direction, int32_t Index, uint16_t& Value) override;
  bool SetVolume(TDirection Direction, int32_t Index, uint16_t Value) override;
  std::unique_ptr<TOutput> OpenOutput(int32_t Index, const TFormat& Format) override;
  std::unique_ptr<TWaveOut> OpenWaveOut(int32_t Index, const TFormat& Format, TWaveCallback Callback,
                                        void* Instance) override;
  std::unique_ptr<TWaveIn> OpenWaveIn(int32_t Index, const TFormat& Format, TWaveCallback Callback,
                                      void* Instance) override;

 private:
  struct Record {
    uint32_t Tick;
    size_t Offset, Length;
  };
  struct Device {
    std::string Name;
    bool HasVolume = true;
    uint16_t Volume = 65535;
    bool Refuse = false;
    std::vector<Record> Written;
    std::vector<uint8_t> Bytes;  // of the written blocks, joined
    std::vector<TFormat> Opened;
    std::vector<uint8_t> Input;
  };
  Device* Find(TDirection Direction, int32_t Index);  // under FLock
  // Opens a device of the direction: its index, or −1 when it refuses.
  int32_t OpenDevice(TDirection Direction, int32_t Index, const TFormat& Format);
  void Store(int32_t Index, const uint8_t* Data, size_t Bytes);
  class Output;
  class Paced;
  class WaveOut;
  class WaveIn;

  std::mutex FLock;
  std::vector<Device> FDevices[2];
  int32_t FDefault[2] = {0, 0};
};

}  // namespace wave
