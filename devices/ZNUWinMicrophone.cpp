/*
 * Captures sound from a wave input and feeds it to the microphone's processing. InitMicrophone
 * opens the device, queues the buffers and starts it; a filled buffer comes back through
 * WaveInCallback on the device's thread, is copied to FBlock, queued again, and then denoised,
 * measured and passed on by ProcessRecorded. FDeviceLock and FOpen keep the re-queueing apart from
 * DeinitMicrophone, which closes the device before it frees the memory that the headers point
 * into.
 */
#include "devices/ZNUWinMicrophone.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/ZNUFormatInfo.h"
#include "devices/ZNUAudioFuncs.h"
#include "platform/vcl/Forms.h"

// ---- Buffers ----

bool TZNMicrophoneBuffer::Init(wave::TWaveIn* WaveIn, uint32_t Size) {
  FWaveIn = WaveIn;
  FWaveHdr = {};
  if (Size == 0) return false;
  try {
    // The block is left uninitialised, so its bytes mean nothing until the device has recorded
    // into it.
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(Size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  FWaveHdr.Data = FBuffer.get();
  FWaveHdr.BufferLength = Size;
  return true;
}

bool TZNMicrophoneBuffer::PrepareAndAdd() {
  if (!FWaveIn || !FBuffer) return false;
  FPrepared = true;
  return FWaveIn->AddBuffer(&FWaveHdr);
}

void TZNMicrophoneBuffer::Done() {
  FPrepared = false;
  FWaveHdr = {};
  FBuffer.reset();
  FWaveIn = nullptr;
}

bool TZNMicrophoneBuffers::Init(wave::TWaveIn* WaveIn, uint32_t Size) {
  for (auto& b : FBuffers)
    if (!b.Init(WaveIn, Size)) return false;
  return true;
}

bool TZNMicrophoneBuffers::PrepareAndAdd() {
  for (auto& b : FBuffers)
    if (!b.PrepareAndAdd()) return false;
  return true;
}

void TZNMicrophoneBuffers::Done() {
  for (auto& b : FBuffers) b.Done();
}

// ---- The device ----

TCustomZNMicrophonePlatform::TCustomZNMicrophonePlatform(vcl::TComponent* AOwner)
    : TCustomZNMicrophone(AOwner), AudioDeviceCollection(std::make_unique<TZNAudioDeviceCollection>(1)) {
  // In the form designer no buffers are made, and InitMicrophone then returns False without
  // touching a device.
  if (!ComponentState().Contains(vcl::csDesigning)) FBuffers = std::make_unique<TZNMicrophoneBuffers>();
}

TCustomZNMicrophonePlatform::~TCustomZNMicrophonePlatform() {
  SetActive(false);
  DeinitMicrophone();
}

bool TCustomZNMicrophonePlatform::InitMicrophone() {
  if (!FBuffers) return false;
  InitRNNoise(true, FChannels.load());
  const int32_t channels = FChannels.load();
  // A rate other than 0 is dictated by noise reduction and overrides the configured one.
  int32_t rate = GetSampleRateForNoiseReduction();
  if (rate != 0)
    FSamplesPerSec.store(znsps48000);  // stored without a restart
  else
    rate = ::GetSamplesPerSec(FSamplesPerSec.load());
  const TZNBitsPerSample bits = FBitsPerSample.load();
  const int32_t bytesPerFrame = (bits == znbps8 ? 1 : 2) * channels;
  const int32_t size = CalculateBufSize(rate, bytesPerFrame);

  FWaveIn = wave::Backend().OpenWaveIn(GetAudioInputDeviceIndex(), {rate, bits == znbps8 ? 8 : 16, channels},
                                       &WaveInCallback, this);
  if (!FWaveIn) {
    // DeinitMicrophone returns early when there is no device, so the denoisers are released here
    // directly.
    DoneRNNoise();
    return false;
  }
  // The callback reads the format, FOpen and the active state, so all are set before a buffer is
  // queued. A buffer that arrives while the microphone is inactive is dropped without being queued
  // again.
  FRate = rate;
  FBits = bits;
  FOpenChannels = channels;
  {
    std::lock_guard<std::mutex> g(FDeviceLock);
    FOpen = true;
  }
  TZNAudioSourceWithOutput::SetActive(true);
  if (size <= 0 || !FBuffers->Init(FWaveIn.get(), uint32_t(size)) || !FBuffers->PrepareAndAdd() ||
      !FWaveIn->Start()) {
    TZNAudioSourceWithOutput::SetActive(false);
    DeinitMicrophone();
    return false;
  }
  return true;
}

void TCustomZNMicrophonePlatform::DeinitMicrophone() {
  {
    // The lock covers only the flag. Held during the close, it would block a callback waiting for
    // it, while the close waits for that callback.
    std::lock_guard<std::mutex> g(FDeviceLock);
    FOpen = false;
  }
  if (!FWaveIn) return;
  FWaveIn->Stop();
  FWaveIn->Reset();
  FWaveIn.reset();  // returns once no callback runs
  if (FBuffers) FBuffers->Done();
  DoneRNNoise();
}

int32_t TCustomZNMicrophonePlatform::GetAudioInputDeviceCount() {
  return AudioDeviceCollection->GetAudioDeviceCount();
}

std::string TCustomZNMicrophonePlatform::GetAudioInputDeviceList(int32_t Index) {
  return AudioDeviceCollection->GetAudioDeviceList(Index);
}

bool TCustomZNMicrophonePlatform::SetMicrophoneVolume(uint16_t Value) {
  return AudioDeviceCollection->SetVolume(GetAudioInputDeviceIndex(), Value);
}

bool TCustomZNMicrophonePlatform::GetMicrophoneVolume(uint16_t& Value) {
  return AudioDeviceCollection->GetVolume(GetAudioInputDeviceIndex(), Value);
}

void TCustomZNMicrophonePlatform::WaveInCallback(void* Instance, wave::TWaveHeader* Header) {
  auto* self = static_cast<TCustomZNMicrophonePlatform*>(Instance);
  if (vcl::Application && vcl::Application->Terminated()) return;
  if (!self->GetActive() || Header == nullptr) return;
  {
    std::lock_guard<std::mutex> g(self->FDeviceLock);
    if (!self->FOpen) return;
    const uint32_t got = std::min(Header->BytesRecorded, Header->BufferLength);
    // The copy comes before AddBuffer, because the device may overwrite the buffer as soon as it
    // has it back.
    self->FBlock.SetSize(got);
    if (got) std::memcpy(self->FBlock.Memory(), Header->Data, got);
    self->FWaveIn->AddBuffer(Header);  // recording goes on into it at once
  }
  self->ProcessRecorded(Header);
}

void TCustomZNMicrophonePlatform::ProcessRecorded(wave::TWaveHeader*) {
  const int32_t size = int32_t(FBlock.GetSize());
  if (size <= 0 || GetMute()) return;
  DoNoiseReduction(FBlock, FBits, FOpenChannels, FRate, size);
  const bool pass = PassSilence(FBlock, FBits, FOpenChannels, size);
  // Level and silence are judged after noise reduction. The 16-bit variant takes a count of
  // samples, so 640 bytes are passed as 320. A silent block still updates the level; only
  // ProcessBlock is skipped.
  const uint16_t level = FBits == znbps8 ? GetSoundLevel_U8(FBlock.Memory(), size)
                                         : GetSoundLevel_S16(reinterpret_cast<const int16_t*>(FBlock.Memory()),
                                                             size / 2);
  SetLevel(std::min<int32_t>(level, 127) + 128);  // a full-scale negative word stays in 0 … 255
  if (pass) ProcessBlock(FBlock, FRate, FBits, FOpenChannels, size, true);
}
