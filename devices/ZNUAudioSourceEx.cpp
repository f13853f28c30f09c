/*
 * Plays each block of an audio source on one assigned output once the inherited hand-out is done.
 * The output is held twice: in an atomic pointer for quick reads and in a consumer list that
 * OutputSound delivers through. SetAudioOutput changes both, together with the free notification
 * and the registration at the output. The list, not the pointer, decides who gets a block.
 */
#include "devices/ZNUAudioSourceEx.h"

TZNAudioSourceWithOutput::TZNAudioSourceWithOutput(vcl::TComponent* AOwner) : TZNAudioSource(AOwner) {}

TZNAudioSourceWithOutput::~TZNAudioSourceWithOutput() { SetAudioOutput(nullptr); }

void TZNAudioSourceWithOutput::SetAudioOutput(TCustomZNAudioOutput* Value) {
  TCustomZNAudioOutput* old = FAudioOutput.load();
  if (Value == old) return;
  if (old) {
    // Cleared before the wait below, so GetAudioDeviceId already finds no output while the last
    // block finishes.
    FAudioOutput.store(nullptr);
    FOutputs.Remove(old);  // waits for a block being played on it
    old->RemoveFreeNotification(this);
    old->UnRegisterAudioSource(this);
  }
  if (Value) {
    FAudioOutput.store(Value);
    Value->FreeNotification(this);
    Value->RegisterAudioSource(this);
    // Added last: no block reaches the output before it is registered and watched for being freed.
    FOutputs.Add(Value);
  }
}

bool TZNAudioSourceWithOutput::AllowDropTracks() { return true; }

bool TZNAudioSourceWithOutput::GetAudioDeviceId(int32_t& Id) {
  TCustomZNAudioOutput* out = FAudioOutput.load();
  return out ? out->GetAudioDeviceId(Id) : false;
}

void TZNAudioSourceWithOutput::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  TZNAudioSource::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent != nullptr && AComponent == FAudioOutput.load())
    SetAudioOutput(nullptr);
}

void TZNAudioSourceWithOutput::OutputSound(vcl::TMemoryStream* AStream, int32_t& ADataSize,
                                           const vcl::TGUID& AGUID, int32_t& ASamplesPerSec,
                                           TZNBitsPerSample& ABitsPerSample, int32_t& AChannels) {
  int64_t startTime = ZNXGetTickCountSinceStart();
  // A copy, so the block plays under the GUID it came with even when a handler changes the
  // caller's variable.
  const vcl::TGUID guid = AGUID;
  TZNAudioSource::OutputSound(AStream, ADataSize, AGUID, ASamplesPerSec, ABitsPerSample, AChannels);
  TZNConsumerList::TDelivery delivery(FOutputs);
  if (delivery.Items().empty()) return;
  const bool allowDrop = AllowDropTracks();
  delivery.ForEach<TCustomZNAudioOutput>([&](TCustomZNAudioOutput* out) {
    // A negative size counts as 0. For example, 1600 bytes of 16-bit mono at 8000 samples per
    // second last 100 ms.
    uint32_t duration = uint32_t(
        GetTrackMSec(ADataSize > 0 ? uint32_t(ADataSize) : 0u, ASamplesPerSec, ABitsPerSample, AChannels));
    out->PlayAudio(AStream, ADataSize, guid, 0, startTime, duration, ASamplesPerSec, ABitsPerSample,
                   AChannels, false, allowDrop);
  });
}
