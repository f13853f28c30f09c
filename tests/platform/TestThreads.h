#pragma once
// A thread whose body is a function, for the platform tests.

#include <functional>
#include <utility>

#include "platform/vcl/Thread.h"

class TFuncThread : public vcl::TThread {
 public:
  using TBody = std::function<void(TFuncThread&)>;
  explicit TFuncThread(TBody Body, bool CreateSuspended = true)
      : vcl::TThread(CreateSuspended), FBody(std::move(Body)) {}
  // Stops the thread while FBody still exists; WaitFor services the main thread, so a body
  // that synchronises on its way out finishes.
  ~TFuncThread() override {
    if (!Suspended() && CurrentThread() != this && !GetFreeOnTerminate()) {
      Terminate();
      WaitFor();
    }
  }
  using vcl::TThread::SetReturnValue;

 protected:
  void Execute() override { FBody(*this); }

 private:
  TBody FBody;
};
