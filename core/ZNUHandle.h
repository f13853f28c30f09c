#pragma once
// A hidden window with a timer, for objects of the library that need a window handle of their
// own: as a target of posted messages (its handle is the key) and for a timer whose ticks reach
// the window's procedure as WM_TIMER on the main thread.

#include <cstdint>
#include <functional>

#include "core/ZNUMessages.h"
#include "platform/vcl/Classes.h"
#include "platform/win/Windows.h"

using TWndMethod = std::function<void(win::TMessage& Message)>;

class TZNHandle : public vcl::TObject {
 public:
  // The owner is kept only. Handle, timer id and window procedure start cleared.
  explicit TZNHandle(vcl::TComponent* AOwner);
  // DestroyHandle.
  ~TZNHandle() override;

  // The hidden window, created on first use (when the window procedure is set); null while the
  // application is terminating, and then no window is created.
  win::HWND GetHandle();
  // The window's handle as a key of the messaging system.
  uintptr_t GetHandleKey() { return reinterpret_cast<uintptr_t>(GetHandle()); }
  // Creates the window when OnWndProc is set.
  void CreateHandle();
  // Unregisters the window's key from the messaging system, stops the timer and frees the window.
  void DestroyHandle();
  // Messages posted to the window's key through the messaging system reach Handler.
  bool RegMsg(uint32_t Msg, TMessageHandler Handler);

  uint32_t GetMsgTimer() const { return FMsgTimer; }
  // When the value changes: stores it and, while the timer runs, restarts it under the new id (the
  // timer of the old id stops).
  void SetMsgTimer(uint32_t Value);
  int32_t GetTimerInterval() const { return FTimerInterval; }
  // When the value changes: stores it and, while the timer runs, restarts it.
  void SetTimerInterval(int32_t Value);
  bool GetTimerEnabled() const { return FTimerEnabled; }
  // When the value changes: stores it, then starts the timer (raising EOutOfResources "Timer
  // creation failed" when there is none to be had) or stops it.
  void SetTimerEnabled(bool Value);
  // Restarts the timer with the current id and interval.
  void UpdateTimer();

  vcl::TComponent* GetOwner() const { return FOwner; }
  // The hidden window's procedure; set it before the handle is first asked for.
  TWndMethod GetOnWndProc() const { return FOnWndProc; }
  void SetOnWndProc(TWndMethod Value) { FOnWndProc = std::move(Value); }

 private:
  void TimerOn();
  void TimerOff();

  win::HWND FHandle = nullptr;
  uint32_t FMsgTimer = 0;
  vcl::TComponent* FOwner = nullptr;
  TWndMethod FOnWndProc;
  int32_t FTimerInterval = 0;
  bool FTimerEnabled = false;
};
