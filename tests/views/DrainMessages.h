#pragma once
// Services the main thread until every message posted to the messaging system so far has been
// handled: a marker posted last comes through after all of them.

#include <gtest/gtest.h>

#include <atomic>

#include "core/ZNUMessages.h"
#include "support/Pump.h"

namespace viewstest {

inline void DrainMessages() {
  vcl::TObject marker;
  std::atomic<bool> seen{false};
  ZNMessages->RegisterMessageHandler2(&marker, 2000, [&](win::TMessage&) { seen = true; });
  ZNMessages->PostMessage2(&marker, 2000, 0, 0);
  const bool handled = PumpUntil([&] { return seen.load(); });
  ZNMessages->UnRegister2(&marker);
  ASSERT_TRUE(handled);
}

}  // namespace viewstest
