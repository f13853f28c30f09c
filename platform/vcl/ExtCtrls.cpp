#include "platform/vcl/ExtCtrls.h"

namespace vcl {

namespace {
constexpr win::UINT_PTR kTimerID = 1;
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  FWindowHandle = win::AllocateHWnd([this](win::TMessage& Message) { WndProc(Message); });
  UpdateTimer();
}

TTimer::~TTimer() {
  FEnabled = false;
  if (FWindowHandle) win::DeallocateHWnd(FWindowHandle);
}

void TTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (!FWindowHandle) return;  // the library is not loaded: nothing can tick
  win::KillTimer(FWindowHandle, kTimerID);
  if (FEnabled && FInterval != 0 && win::SetTimer(FWindowHandle, kTimerID, FInterval, nullptr) == 0)
    throw EOutOfResources("Not enough timers available");
}

void TTimer::WndProc(win::TMessage& Message) {
  if (Message.Msg == win::WM_TIMER) Timer();
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

}  // namespace vcl
