#pragma once
// Helpers of the tests that drive a sender: waiting for its push threads.

#include <cstdint>

#include "network/ZNUSender.h"
#include "network/ZNUSenderThread.h"
#include "support/Pump.h"

namespace nettest {

// Waits (servicing the main thread) until the push thread of (DataType, MediaIndex) has sent
// everything queued, its file included.
inline bool NothingPending(TZNCamSender& S, uint16_t DataType, int32_t MediaIndex) {
  return PumpUntil(
      [&] {
        TZNSendStreamThread* t = S.GetSendStreamThreadByIndex(DataType, MediaIndex, false);
        return t == nullptr || (!t->HasPendingData() && !t->IsSendingFile());
      },
      30000);
}

}  // namespace nettest
