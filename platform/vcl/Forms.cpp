/*
 * Runs the application's message loop on top of win::mainloop and reports exceptions handed to it.
 * Run repeats HandleMessage until the atomic flag set by Terminate is seen.
 */
#include "platform/vcl/Forms.h"

#include <cstdio>

#include "platform/vcl/System.h"
#include "platform/win/MainLoop.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {
void RequireMainThread(const char* what) {
  if (!IsMainThread()) throw EThread(std::string(what) + " called from a thread that is not the main thread");
}
}  // namespace

TApplication::TApplication() : TComponent(nullptr) {}
TApplication::~TApplication() = default;

void TApplication::ProcessMessages() {
  if (!IsMainThread()) return;
  win::mainloop::ServiceOnce();
}

void TApplication::HandleMessage() {
  RequireMainThread("HandleMessage");
  win::mainloop::HandleOne();
}

void TApplication::Run() {
  RequireMainThread("Run");
  while (!Terminated()) HandleMessage();
}

void TApplication::Terminate() {
  // The flag is set before the wake-up, so a loop woken from its wait finds it when Run tests it
  // next.
  FTerminated.store(true);
  win::mainloop::Wake();
}

void TApplication::HandleException(std::exception_ptr E) {
  if (!E) return;
  // The outer try catches both the rethrow made when OnException is empty and anything OnException
  // itself throws, so either ends up on stderr.
  try {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      if (!OnException) throw;
      OnException(this, e);
    } catch (...) {
      if (!OnException) throw;
      OnException(this, Exception("Unknown exception"));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Exception: unknown exception\n");
  }
}

}  // namespace vcl
