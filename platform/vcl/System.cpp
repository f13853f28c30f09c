/*
 * Keeps the id of the main thread and brings the platform layer up and down around it.
 * InitPlatform stores the id and installs two callbacks, which hand loop exceptions to Application
 * and turn drawing errors into Exception. DonePlatform undoes this, closing the loop while
 * Application and both callbacks are still in place.
 */
#include "platform/vcl/System.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/gdi/Text.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/WindowSystem.h"
#include "platform/win/MainLoop.h"

namespace vcl {

namespace {
// A default id matches no running thread, so IsMainThread is false everywhere until InitPlatform
// stores one.
std::atomic<std::thread::id> gMainThread{};

void ReportLoopException(std::exception_ptr E) {
  if (Application) Application->HandleException(E);
}

// The drawing layer's errors come as the framework's own exception.
void RaiseDrawingError(const std::string& Message) { throw Exception(Message); }
}  // namespace

std::thread::id MainThreadID() { return gMainThread.load(std::memory_order_relaxed); }

bool IsMainThread() { return std::this_thread::get_id() == gMainThread.load(std::memory_order_relaxed); }

void AssertMainThread(const char* Routine, const char* File, int Line) {
  if (IsMainThread()) return;
  std::fprintf(stderr, "%s:%d: %s is for the main thread only, called on another thread\n", File, Line, Routine);
  std::fflush(stderr);
  std::abort();
}

void InitPlatform() {
  gMainThread.store(std::this_thread::get_id());
  Application = new TApplication();
  win::mainloop::SetExceptionHandler(ReportLoopException);
  gdi::SetErrorRaiser(RaiseDrawingError);
  win::mainloop::Open();
}

void DonePlatform() {
  CloseX11WindowBackend();
  win::mainloop::Close();
  win::mainloop::SetExceptionHandler(nullptr);
  gdi::SetErrorRaiser(nullptr);
  delete Application;
  Application = nullptr;
}

}  // namespace vcl
