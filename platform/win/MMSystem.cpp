/*
 * Keeps a table of how many requests are open for each timer period, without changing any system
 * timer. timeBeginPeriod and timeEndPeriod raise and lower the counts, and the two query routines
 * read them, all under one lock.
 */
#include "platform/win/MMSystem.h"

#include <map>
#include <mutex>

namespace win {
namespace {

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1000000;

std::mutex& PeriodLock() {
  static std::mutex lock;
  return lock;
}

std::map<uint32_t, int32_t>& Requests() {
  static std::map<uint32_t, int32_t> requests;
  return requests;
}

}  // namespace

uint32_t timeGetDevCaps(TIMECAPS* Caps, uint32_t Size) {
  if (Caps == nullptr || Size != sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  Caps->wPeriodMin = kPeriodMin;
  Caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

uint32_t timeBeginPeriod(uint32_t Period) {
  if (Period < kPeriodMin || Period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(PeriodLock());
  // A new period starts at 0, so its first request makes the count 1.
  ++Requests()[Period];
  return TIMERR_NOERROR;
}

uint32_t timeEndPeriod(uint32_t Period) {
  std::lock_guard<std::mutex> lock(PeriodLock());
  auto it = Requests().find(Period);
  if (it == Requests().end()) return TIMERR_NOCANDO;
  // Entries at zero are removed, because TimeCurrentPeriod treats each key as an open request.
  if (--it->second == 0) Requests().erase(it);
  return TIMERR_NOERROR;
}

int32_t TimePeriodRequests(uint32_t Period) {
  std::lock_guard<std::mutex> lock(PeriodLock());
  auto it = Requests().find(Period);
  return it == Requests().end() ? 0 : it->second;
}

uint32_t TimeCurrentPeriod() {
  std::lock_guard<std::mutex> lock(PeriodLock());
  // The map is sorted, so its first key is the smallest: with 1 and 5 open this gives 1, and 5
  // once 1 is closed.
  return Requests().empty() ? 0 : Requests().begin()->first;
}

}  // namespace win
