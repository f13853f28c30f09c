#pragma once
// The abstract sound sink: audio sources and receivers push every PCM block they produce into the
// output assigned to them. The output keeps the audio viewers, video sources and audio sources
// registered with it, an Active flag and a volume; PlayAudio hands each block to OnGetAudio, and
// concrete outputs (the audio player) play it.

#include <atomic>
#include <cstdint>

#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"

class TCustomZNAudioOutput : public vcl::TComponent, public IZNAudioOutput {
 public:
  // Inactive, with empty lists.
  explicit TCustomZNAudioOutput(vcl::TComponent* AOwner);
  ~TCustomZNAudioOutput() override;

  virtual void SetActive(bool Value);
  bool GetActive() const { return FActive.load(); }

  // The output volume, 0 … 65 535: GetOutputVolume's value, 0 when it fails.
  uint16_t GetVolume();
  void SetVolume(uint16_t Value);

  // Base: nothing done, False.
  virtual bool SetOutputVolume(uint16_t Value);
  virtual bool GetOutputVolume(uint16_t& Value);

  // Base: with OnGetAudio assigned, rewinds the stream and fires it (the handler may change the
  // block and its description). On the producer's thread.
  void PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                 int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                 int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) override;

  // The wave device the output plays on.
  virtual bool GetAudioDeviceId(int32_t& Id) = 0;
  // Base: nothing.
  virtual void ClearBuffer(const vcl::TGUID& GUID);
  virtual void DeleteGUID(const vcl::TGUID& GUID, uint16_t AudioIndex);

  // Registering appends; unregistering what is not listed raises EAssertionFailed.
  void RegisterAudioViewer(vcl::TComponent* AComponent) { FAudioViewers.Add(AComponent); }
  void UnRegisterAudioViewer(vcl::TComponent* AComponent) { FAudioViewers.Remove(AComponent); }
  void RegisterVideoSource(vcl::TComponent* AComponent) { FVideoSources.Add(AComponent); }
  void UnRegisterVideoSource(vcl::TComponent* AComponent) { FVideoSources.Remove(AComponent); }
  void RegisterAudioSource(vcl::TComponent* AComponent) { FAudioSources.Add(AComponent); }
  void UnRegisterAudioSource(vcl::TComponent* AComponent) { FAudioSources.Remove(AComponent); }

  TZNConsumerList& AudioViewers() { return FAudioViewers; }
  TZNConsumerList& VideoSources() { return FVideoSources; }
  TZNConsumerList& AudioSources() { return FAudioSources; }

  // Fired for every block played. Set it while the output is inactive.
  TZNAudioEventEx OnGetAudio;

 protected:
  std::atomic<bool> FActive{false};
  TZNConsumerList FAudioViewers;
  TZNConsumerList FVideoSources;
  TZNConsumerList FAudioSources;
};
