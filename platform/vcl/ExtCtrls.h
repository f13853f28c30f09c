#pragma once
// Timers of the main thread's loop.

#include <cstdint>
#include <functional>

#include "platform/vcl/Classes.h"
#include "platform/win/Windows.h"

namespace vcl {

// Calls OnTimer every Interval milliseconds on the main thread, while the main thread services
// its loop (at most once per servicing however late). Runs while Enabled, Interval is not 0 and
// the library is loaded; setting Interval or Enabled restarts the count; deleting the timer
// stops it.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner = nullptr);
  ~TTimer() override;

  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool Value);

  std::function<void(TObject* Sender)> OnTimer;

 protected:
  // One tick: calls OnTimer when set.
  virtual void Timer();

 private:
  void UpdateTimer();
  void WndProc(win::TMessage& Message);

  uint32_t FInterval = 1000;
  bool FEnabled = true;
  win::HWND FWindowHandle = nullptr;
};

}  // namespace vcl
