/*
 * Keeps a test's time in an atomic counter; each move stores the new time before it wakes the main
 * thread.
 */
#include "support/ManualClock.h"

#include "platform/vcl/Thread.h"

ManualClock::ManualClock() : ManualClock(win::GetTickCount64()) {}

ManualClock::ManualClock(uint64_t startMs) : FNow(startMs) { win::SetClock(this); }

ManualClock::~ManualClock() { win::SetClock(nullptr); }

void ManualClock::Advance(uint64_t ms) {
  FNow.fetch_add(ms);
  vcl::WakeMainThread();
}

void ManualClock::Set(uint64_t ms) {
  FNow.store(ms);
  vcl::WakeMainThread();
}
