/*
 * Services the main thread through one library call; PumpFor passes it a condition that never
 * holds, so only the time limit ends the wait.
 */
#include "support/Pump.h"

#include <gtest/gtest.h>

#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace {
void CheckMainThread() {
  if (!vcl::IsMainThread()) ADD_FAILURE() << "the main thread is serviced only from the main thread";
}
}  // namespace

bool PumpUntil(std::function<bool()> cond, uint32_t timeoutMs) {
  CheckMainThread();
  return vcl::ServiceMainThreadUntil(cond, timeoutMs);
}

void PumpFor(uint32_t ms) {
  CheckMainThread();
  vcl::ServiceMainThreadUntil([] { return false; }, ms);
}
