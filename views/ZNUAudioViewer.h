#pragma once
// TZNAudioViewer: the base of the controls that show the momentary loudness of one sound stream.
// It binds exactly one provider of levels (an audio source or an audio output), registering
// itself with the provider and asking it for a free notification, so that the viewer unbinds
// itself when the provider goes. The provider calls GetViewerAudio on its own thread with every
// new level; unbinding returns only once no such call is in progress. The base adds a no-data
// watchdog while a receiver is bound (the level falls back to 0 after more than 1000 ms without data), an update lock, a
// repaint hook for an owning multi view and the full-screen flag.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUMediaSource.h"
#include "core/ZNUType.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"

class TCustomZNAudioOutput;
class TCustomZNReceiver;


class TZNAudioViewer : public vcl::TCustomControl, public IZNAudioViewer {
 public:
  explicit TZNAudioViewer(vcl::TComponent* AOwner);
  ~TZNAudioViewer() override;

  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  // Binding: at most one provider at a time; binding one unbinds the other. A value that is
  // already bound does nothing. Main thread.
  virtual void SetAudioSource(TZNAudioSource* Value);
  virtual void SetAudioOutput(TCustomZNAudioOutput* Value);
  // Binding a receiver starts the 500 ms no-data watchdog; unbinding it stops it.
  virtual void SetReceiverSource(TCustomZNReceiver* Value);
  TZNAudioSource* GetAudioSource() const { return FAudioSource; }
  TCustomZNReceiver* GetReceiverSource() const { return FReceiverSource; }
  TCustomZNAudioOutput* GetAudioOutput() const { return FAudioOutput; }

  // The sender whose sound a network provider shows: its GUID as text and its media index.
  void SetGUIDFrom(const std::string& Value);
  const std::string& GetGUIDFrom() const { return FGUIDFrom; }
  const vcl::TGUID& GetGUID() const { return nGUID; }
  virtual void SetIndexFrom(int32_t Value) { FIndexFrom = Value; }
  int32_t GetIndexFrom() const { return FIndexFrom; }

  TZNMicrophoneOrientation GetOrientation() const { return FOrientation.load(); }
  virtual void SetOrientation(TZNMicrophoneOrientation Value) { FOrientation = Value; }

  // The level entry of every provider; on the provider's thread. Base: nothing.
  void GetViewerAudio(vcl::TObject* /*Sender*/, uint16_t /*ALevel*/) override {}
  bool GetFullScreen() const override { return FFullScreen.load(); }
  // When different: stores it, and repaints only when it becomes True.
  void SetFullScreen(bool Value);
  // When different: stores it and repaints.
  void ModifyFullScreen(bool Value);

  // Base: the current clock, so the base never counts as stale.
  virtual int64_t GetTimeOfLastData();
  // Base: 0 / nothing; a concrete viewer keeps the level.
  virtual int32_t GetLevel() { return 0; }
  virtual void SetLevel(int32_t /*Value*/) {}
  // The whole viewer with its top-left corner at (OffX, OffY) of ACanvas.
  virtual void Draw(vcl::TCanvas* ACanvas, int32_t OffX, int32_t OffY) = 0;

  void LockUpdates() { ++FLockCounter; }
  // Counter - 1 when above 0; reaching 0 with AllowRedraw repaints.
  void UnlockUpdates(bool AllowRedraw);
  bool IsUpdateLocked() const { return FLockCounter.load() != 0; }
  // Nothing while locked or being destroyed; else the hook, then (unless IsMultiView) Invalidate.
  void RepaintControl();

  // Called with the viewer on every effective repaint request (set by an owning multi view).
  vcl::TNotifyEvent OnRepainting;
  // The viewer belongs to a multi view: it never paints itself and only calls the hook.
  bool IsMultiView = false;

  // The watchdog timer's state (for owners and checks).
  bool IsTimerRunning() const { return FTimer != nullptr && FTimer->GetEnabled(); }

 protected:
  void Paint() override;
  // Base: False; a descendant answers True when it painted the viewer itself.
  virtual bool CustomDraw(vcl::TCanvas* /*Canvas*/) { return false; }
  void BeginDraw() { GetCanvas()->Lock(); }
  void EndDraw() { GetCanvas()->Unlock(); }

  // The no-data watchdog: interval in ms and enabled / disabled; nothing without a timer.
  void StartTimer(uint32_t Interval);
  void StopTimer();
  // One watchdog tick: more than 1000 ms since the last data and a level that is not 0 gives
  // level 0 and a repaint.
  void DoOnTimer();

  // Unbinds every provider; waits for a delivery in flight. Descendants call it first in their
  // destructor, so no delivery reaches a viewer that is partly destroyed.
  void UnbindProviders();
  bool Designing() const { return ComponentState().Contains(vcl::csDesigning); }
  bool BeingDestroyed() const { return FDestroying.load() || ComponentState().Contains(vcl::csDestroying); }
  void BeforeDestruction() override;

 private:
  TZNAudioSource* FAudioSource = nullptr;          // not owned
  TCustomZNAudioOutput* FAudioOutput = nullptr;    // not owned
  TCustomZNReceiver* FReceiverSource = nullptr;    // not owned
  std::string FGUIDFrom;
  vcl::TGUID nGUID{};
  int32_t FIndexFrom = 0;
  std::atomic<TZNMicrophoneOrientation> FOrientation{znmpoVertical};
  std::unique_ptr<vcl::TTimer> FTimer;
  // Read by the providers' threads before they post; written on the main thread.
  std::atomic<int32_t> FLockCounter{0};
  std::atomic<bool> FFullScreen{false};
  std::atomic<bool> FDestroying{false};
};
