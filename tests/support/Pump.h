#pragma once
// Servicing the main thread from a test: the test thread is the library's main thread, so
// whatever workers hand to it (Synchronize, Queue, posted messages, timers) runs only while the
// test services it. Never sleep bare to wait for something: pump until it holds.

#include <cstdint>
#include <functional>

// Services the main thread until cond() holds or timeoutMs passes; returns whether it held.
bool PumpUntil(std::function<bool()> cond, uint32_t timeoutMs = 5000);
// Services the main thread for ms milliseconds.
void PumpFor(uint32_t ms);
