/*
 * Supplies the default behaviour of a sound sink: it stores the active flag and passes each block
 * to the OnGetAudio handler. Volume, buffer and GUID calls do nothing here and are left for a
 * playing subclass to override.
 */
#include "devices/ZNUAudioOutput.h"

TCustomZNAudioOutput::TCustomZNAudioOutput(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

TCustomZNAudioOutput::~TCustomZNAudioOutput() { DestroyComponents(); }

void TCustomZNAudioOutput::SetActive(bool Value) { FActive.store(Value); }

uint16_t TCustomZNAudioOutput::GetVolume() {
  uint16_t v = 0;
  return GetOutputVolume(v) ? v : 0;
}

void TCustomZNAudioOutput::SetVolume(uint16_t Value) { SetOutputVolume(Value); }

bool TCustomZNAudioOutput::SetOutputVolume(uint16_t) { return false; }

bool TCustomZNAudioOutput::GetOutputVolume(uint16_t&) { return false; }

void TCustomZNAudioOutput::PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID&,
                                     uint16_t AudioIndex, int64_t& StartTime, uint32_t& Duration,
                                     int32_t& SamplesPerSec, TZNBitsPerSample& Bits, int32_t& Channels,
                                     bool AllowUpdateTime, bool) {
  // The active flag is not consulted: an assigned handler gets the block either way, even with a
  // null Stream, which is only left without the rewind.
  if (!OnGetAudio) return;
  if (Stream) Stream->SetPosition(0);
  OnGetAudio(this, Stream, Size, AudioIndex, StartTime, Duration, SamplesPerSec, Bits, Channels,
             AllowUpdateTime);
}

void TCustomZNAudioOutput::ClearBuffer(const vcl::TGUID&) {}

void TCustomZNAudioOutput::DeleteGUID(const vcl::TGUID&, uint16_t) {}
