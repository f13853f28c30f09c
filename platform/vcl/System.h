#pragma once
// The run-time system's process-wide state: which thread is the main thread, and the platform
// layer's own start and end, run first and last when the library loads and unloads.

#include <thread>

namespace vcl {

// The thread that loaded the library and runs the application's loop.
std::thread::id MainThreadID();
bool IsMainThread();

// Called by the library's load and unload before and after every module of the system.
void InitPlatform();
void DonePlatform();

}  // namespace vcl
