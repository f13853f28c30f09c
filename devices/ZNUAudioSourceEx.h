#pragma once
// An audio source that, after the usual hand-out of every block (OnGetAudio, senders, recorders),
// also plays it on an assigned audio output. The base of the microphone and the camera sound.
//
// The source and its output hold each other under a free notification: freeing the output clears
// AudioOutput. Changing or clearing the output waits for a block being played on it on another
// thread, so an output that was taken away (or freed) is called no more.

#include <cstdint>

#include "core/ZNUMediaSource.h"
#include "devices/ZNUAudioOutput.h"

class TZNAudioSourceWithOutput : public TZNAudioSource {
 public:
  explicit TZNAudioSourceWithOutput(vcl::TComponent* AOwner);
  ~TZNAudioSourceWithOutput() override;

  TCustomZNAudioOutput* GetAudioOutput() const { return FAudioOutput.load(); }
  // On the main thread: unregisters from the previous output, registers with the new one.
  virtual void SetAudioOutput(TCustomZNAudioOutput* Value);
  // Passed as AllowDrop with every block played: True.
  virtual bool AllowDropTracks();

  // Without an output False; otherwise the output's device.
  bool GetAudioDeviceId(int32_t& Id) override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // The start time is taken first; then the inherited hand-out (whose handler may change the size
  // and the format); then, with an output, PlayAudio with audio index 0, the duration of the block
  // as it is now, AllowUpdateTime False and AllowDropTracks.
  void OutputSound(vcl::TMemoryStream* AStream, int32_t& ADataSize, const vcl::TGUID& AGUID,
                   int32_t& ASamplesPerSec, TZNBitsPerSample& ABitsPerSample, int32_t& AChannels) override;

 private:
  std::atomic<TCustomZNAudioOutput*> FAudioOutput{nullptr};
  // The output as a consumer list of at most one: a delivery over it keeps its removal waiting.
  TZNConsumerList FOutputs;
};
