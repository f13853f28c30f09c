#pragma once
// The run-time system's process-wide state: which thread is the main thread, and the platform
// layer's own start and end, run first and last when the library loads and unloads.

#include <thread>

namespace vcl {

// The thread that loaded the library and runs the application's loop.
std::thread::id MainThreadID();
bool IsMainThread();

// Aborts the process, naming the routine and where it is, unless the calling thread is the main
// thread. Behind ZN_ASSERT_MAIN_THREAD.
void AssertMainThread(const char* Routine, const char* File, int Line);

// Called by the library's load and unload before and after every module of the system.
// InitPlatform makes the calling thread the main thread, opens its loop and creates Application.
// DonePlatform closes the loop: queued calls, messages and timers are dropped, hidden windows
// freed, workers still waiting in Synchronize or SendMessage are released (Synchronize raises
// EThread in them), threads that freed themselves are joined; then Application is deleted.
// The platform layer runs no thread of its own, so nothing of it is left running.
void InitPlatform();
void DonePlatform();

}  // namespace vcl

// Thread affinity checked: the first statement of every routine documented as main-thread only.
// Checked in debug builds and in the sanitizer builds (which define ZENTRIO_CHECK_THREADS); free
// in release builds.
#if !defined(NDEBUG) || defined(ZENTRIO_CHECK_THREADS)
#define ZN_ASSERT_MAIN_THREAD() ::vcl::AssertMainThread(__func__, __FILE__, __LINE__)
#else
#define ZN_ASSERT_MAIN_THREAD() static_cast<void>(0)
#endif
