#pragma once
// The multimedia timer's resolution calls. Linux timers have no process-wide period to raise, so
// the period is kept as a count of open requests per value: timeBeginPeriod opens one,
// timeEndPeriod with the same value closes it. The capabilities are those of a timer that
// resolves 1 ms. Thread-safe.

#include <cstdint>

namespace win {

struct TIMECAPS {
  uint32_t wPeriodMin;
  uint32_t wPeriodMax;
};

constexpr uint32_t TIMERR_NOERROR = 0;
constexpr uint32_t TIMERR_NOCANDO = 97;

// Fills Caps (Size must be sizeof(TIMECAPS)) with 1 and 1000000; TIMERR_NOCANDO for a null Caps
// or another size.
uint32_t timeGetDevCaps(TIMECAPS* Caps, uint32_t Size);
// TIMERR_NOCANDO for a period outside the capabilities.
uint32_t timeBeginPeriod(uint32_t Period);
// TIMERR_NOCANDO when no request for Period is open.
uint32_t timeEndPeriod(uint32_t Period);
// The requests open for Period; the smallest period with an open request (0 when none).
int32_t TimePeriodRequests(uint32_t Period);
uint32_t TimeCurrentPeriod();

}  // namespace win
