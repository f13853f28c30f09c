#pragma once
// A clock that a test moves by hand. While it lives it is the library's clock (GetTickCount64,
// timers); its destruction restores the real clock. Moving it wakes the main thread, so a loop
// that waits for a timer sees the new time at once. Create and destroy it while no worker reads
// the clock.

#include <atomic>
#include <cstdint>

#include "platform/win/Windows.h"

class ManualClock : public win::TClock {
 public:
  // Starts where the clock that was installed stands, so time goes on without a jump.
  ManualClock();
  explicit ManualClock(uint64_t startMs);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  uint64_t NowMs() override { return FNow.load(); }
  void Advance(uint64_t ms);
  void Set(uint64_t ms);

 private:
  std::atomic<uint64_t> FNow;
};
