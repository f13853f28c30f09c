#pragma once
// The camera sound: a camera's stream sound as an audio source. Linked to one camera, it receives
// every sound block the camera's FFmpeg engine decodes, reports a level to its audio viewers,
// hands the block on like any audio source (OnGetAudio, senders, recorders) and plays it on its
// audio output under its own GUID. The position that output has played is the clock by which the
// engine paces the camera's pictures (only an audio player reports one).
//
// Threads. SetCamera, SetAudioOutput, the free notifications and destruction are for the main
// thread: each stops the camera's play and waits for its stream threads before the binding
// changes, so no engine event reaches a camera sound that is being changed or destroyed. The
// engine's events (DoGetAudio, DoAborted, DoGetPosition) come on the engine's play thread.

#include <cstdint>
#include <string>

#include "core/ZNUSoundLink.h"
#include "core/ZNUType.h"
#include "devices/ZNUAudioSourceEx.h"
#include "platform/vcl/Guid.h"

class TZNCamSound : public TZNAudioSourceWithOutput, public IZNCamSound {
 public:
  // With a new random GUID.
  explicit TZNCamSound(vcl::TComponent* AOwner);
  // Unlinks the camera (stopping its play) first.
  ~TZNCamSound() override;

  // The identity of this sound at the output, in its braced text form. An empty text gives the
  // null GUID; a malformed one raises vcl::EConvertError and nothing changes.
  const std::string& GetGUID() const { return FGUID; }
  void SetGUID(const std::string& Value);
  const vcl::TGUID& GetGUIDValue() const { return FGUIDValue; }

  IZNCamSoundHost* GetCamera() const { return FCamera; }
  // Nothing when unchanged. The previous camera's play is stopped and waited for and the link
  // dropped; the level goes to silence; the new camera is asked to link this sound (a camera with
  // another sound refuses with EZNMediaError, which reaches the caller, and this sound is left
  // with no camera).
  void SetCamera(IZNCamSoundHost* Value);

  // When an output is assigned and a camera linked, the camera's play is stopped and waited for
  // first (also when Value is the same output); the camera is not restarted.
  void SetAudioOutput(TCustomZNAudioOutput* Value) override;
  // False: the camera's sound is never dropped for lateness.
  bool AllowDropTracks() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // Samples its stream at an audio player output has played; −1 with another output, none, or
  // no stream.
  int64_t GetPosition();

  // IZNCamSound: the engine's events.
  // The level (for audio viewers), then OutputSound under this sound's GUID, stamped anew.
  void DoGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* Stream, int32_t& Size, uint16_t AudioIndex,
                  int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                  int32_t& Channels) override;
  // The output frees this sound's stream with what it still holds.
  void DoAborted(vcl::TObject* Sender) override;
  void DoGetPosition(vcl::TObject* Sender, int64_t& Position) override;
  TZNGetMediaStreamIndexEvent GetOnGetAudioStreamIndex() const override { return OnGetAudioStreamIndex; }

  // Chooses the audio stream when the played media has several (copied into each play).
  TZNGetMediaStreamIndexEvent OnGetAudioStreamIndex;

 private:
  // Stops the linked camera's play and waits for its stream threads.
  void StopCamera();

  vcl::TGUID FGUIDValue{};
  std::string FGUID;
  IZNCamSoundHost* FCamera = nullptr;  // not owned; held under a free notification
  vcl::TComponent* FCameraComponent = nullptr;  // the same camera as a component
};
