/*
 * Keeps one hidden window and runs one timer on it. GetHandle creates the window on demand, so
 * registering a message or starting the timer can be what brings it into being. FTimerEnabled
 * holds the requested state, and the setters for id and interval restart the timer only while it
 * is set.
 */
#include "core/ZNUHandle.h"

#include "core/ZNUStr.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SysUtils.h"

TZNHandle::TZNHandle(vcl::TComponent* AOwner) : FOwner(AOwner) {}

TZNHandle::~TZNHandle() { DestroyHandle(); }

win::HWND TZNHandle::GetHandle() {
  if (vcl::Application == nullptr || vcl::Application->Terminated()) return nullptr;
  if (FHandle == nullptr) CreateHandle();
  return FHandle;
}

void TZNHandle::CreateHandle() {
  FHandle = nullptr;
  if (FOnWndProc) FHandle = win::AllocateHWnd(FOnWndProc);
}

void TZNHandle::DestroyHandle() {
  if (FHandle == nullptr) return;
  // The handle is the registration key and the timer's window, so both are released while it is
  // still valid.
  if (ZNMessages) ZNMessages->UnRegister(reinterpret_cast<uintptr_t>(FHandle));
  TimerOff();
  win::DeallocateHWnd(FHandle);
  FHandle = nullptr;
}

bool TZNHandle::RegMsg(uint32_t Msg, TMessageHandler Handler) {
  if (ZNMessages == nullptr) return false;
  return ZNMessages->RegisterMessageHandler(GetHandleKey(), Msg, std::move(Handler));
}

void TZNHandle::SetMsgTimer(uint32_t Value) {
  if (Value == FMsgTimer) return;
  // The running timer goes under its old id, or it would tick on beside the new one.
  if (FTimerEnabled) TimerOff();
  FMsgTimer = Value;
  if (FTimerEnabled) TimerOn();
}

void TZNHandle::SetTimerInterval(int32_t Value) {
  if (Value == FTimerInterval) return;
  FTimerInterval = Value;
  if (FTimerEnabled) UpdateTimer();
}

void TZNHandle::SetTimerEnabled(bool Value) {
  if (Value == FTimerEnabled) return;
  FTimerEnabled = Value;
  if (Value)
    TimerOn();
  else
    TimerOff();
}

void TZNHandle::UpdateTimer() {
  TimerOff();
  TimerOn();
}

void TZNHandle::TimerOn() {
  // Zero and negative intervals become 0; a plain cast would turn -1 into 4294967295 milliseconds.
  const uint32_t interval = FTimerInterval > 0 ? static_cast<uint32_t>(FTimerInterval) : 0;
  if (win::SetTimer(GetHandle(), FMsgTimer, interval, nullptr) == 0)
    throw vcl::EOutOfResources(LoadResString(_znumsgErrorCreatingTimer));
}

void TZNHandle::TimerOff() {
  // Without a window there is no timer to stop, and none is created just for that.
  if (FHandle) win::KillTimer(FHandle, FMsgTimer);
}
