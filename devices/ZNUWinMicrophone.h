#pragma once
// The microphone's capture device: a wave input with exactly two buffers, each queued again as
// soon as its sound has been copied out, the device selection and the input volume.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "devices/ZNUCustomMic.h"
#include "devices/ZNUWinAudioDevice.h"
#include "platform/wave/Wave.h"

// One device buffer: a block of memory and the header the device fills.
class TZNMicrophoneBuffer {
 public:
  // Keeps the device, allocates Size bytes as the header's data; False when that fails.
  bool Init(wave::TWaveIn* WaveIn, uint32_t Size);
  // Queues the buffer at the device.
  bool PrepareAndAdd();
  // Frees the block and forgets the device.
  void Done();
  wave::TWaveHeader& Header() { return FWaveHdr; }

 private:
  wave::TWaveIn* FWaveIn = nullptr;  // not owned
  std::unique_ptr<uint8_t[]> FBuffer;
  wave::TWaveHeader FWaveHdr{};
  bool FPrepared = false;
};

// The two buffers; Init and PrepareAndAdd stop at the first failure.
class TZNMicrophoneBuffers {
 public:
  bool Init(wave::TWaveIn* WaveIn, uint32_t Size);
  bool PrepareAndAdd();
  void Done();

 private:
  TZNMicrophoneBuffer FBuffers[2];
};

class TCustomZNMicrophonePlatform : public TCustomZNMicrophone {
 public:
  explicit TCustomZNMicrophonePlatform(vcl::TComponent* AOwner);
  // Stops the device before the buffers and the device list go.
  ~TCustomZNMicrophonePlatform() override;

  // Opens the selected input (the default one for −1) in the microphone's format (48 000 Hz while
  // RNNoise is in use, and SamplesPerSec then reads znsps48000), queues both buffers and starts
  // recording; the microphone is active exactly when all of that succeeded.
  bool InitMicrophone() override;
  // Stops and closes the device, releases the buffers and the denoisers.
  void DeinitMicrophone() override;
  int32_t GetAudioInputDeviceCount() override;
  std::string GetAudioInputDeviceList(int32_t Index) override;
  // The selected input device's volume, 0 … 65 535.
  bool SetMicrophoneVolume(uint16_t Value) override;
  bool GetMicrophoneVolume(uint16_t& Value) override;

 private:
  // On the device's thread for every filled buffer.
  static void WaveInCallback(void* Instance, wave::TWaveHeader* Header);
  void ProcessRecorded(wave::TWaveHeader* Header);

  std::unique_ptr<TZNMicrophoneBuffers> FBuffers;
  std::unique_ptr<TZNAudioDeviceCollection> AudioDeviceCollection;

  // The open device. Its callback re-queues a buffer only under FDeviceLock while FOpen holds,
  // so once the close has cleared FOpen no buffer goes back to a device being closed.
  std::unique_ptr<wave::TWaveIn> FWaveIn;
  std::mutex FDeviceLock;
  bool FOpen = false;  // guarded by FDeviceLock
  // The device's format, fixed while it is open.
  int32_t FRate = 8000;
  TZNBitsPerSample FBits = znbps8;
  int32_t FOpenChannels = 1;
  // The device thread's copy of a recorded buffer.
  vcl::TMemoryStream FBlock;
};
