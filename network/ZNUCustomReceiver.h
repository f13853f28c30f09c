#pragma once
// The base of the network video source: what a receiver needs beyond a camera, namely an attached
// audio output (the receiver registers with it as a video source and follows its removal), a list
// of audio level viewers, and the raw-data hooks of its packet reader.

#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"

class TCustomZNAudioOutput;

class TCustomZNReceiver : public TZNVideoSource {
 public:
  explicit TCustomZNReceiver(vcl::TComponent* AOwner);
  // Detaches the audio output first.
  ~TCustomZNReceiver() override;

  // The raw-packet hook and the debug-read hook (fired by the packet reader).
  virtual void SetDataRead(TZNDataReadEvent Event);
  virtual void SetDebugDataRead(TZNDataReadDebugEvent Event);
  const TZNDataReadEvent& GetDataRead() const { return FDataRead; }
  const TZNDataReadDebugEvent& GetDebugDataRead() const { return F_DebugDataRead; }

  // When it differs from the current output: the old one forgets this source (free notification
  // and its video-source list), the new one learns it.
  virtual void SetAudioOutput(TCustomZNAudioOutput* Output);
  TCustomZNAudioOutput* GetAudioOutput() const { return FAudioOutput; }

  // Appends / removes; removing a viewer that was never registered raises EAssertionFailed.
  void RegisterAudioViewer(vcl::TComponent* Viewer) { FAudioViewers.Add(Viewer); }
  void UnRegisterAudioViewer(vcl::TComponent* Viewer) { FAudioViewers.Remove(Viewer); }
  TZNConsumerList& GetAudioViewers() { return FAudioViewers; }

 protected:
  // The attached audio output going away detaches it.
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  TZNConsumerList FAudioViewers;
  TCustomZNAudioOutput* FAudioOutput = nullptr;  // not owned
  TZNDataReadEvent FDataRead;
  TZNDataReadDebugEvent F_DebugDataRead;
};
