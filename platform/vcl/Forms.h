#pragma once
// The application object: the main thread's loop.

#include <atomic>
#include <exception>
#include <functional>

#include "platform/vcl/Classes.h"

namespace vcl {

// The loop that the main thread runs. Everything handed to the main thread (Synchronize and
// Queue calls, messages to hidden windows, timers) runs when it is serviced. Its methods are
// for the main thread; ProcessMessages does nothing elsewhere.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Runs what is pending now: Synchronize and Queue calls, sent and posted messages, due timers.
  // Does not block.
  void ProcessMessages();
  // Waits until something is pending (or the main thread is woken), then runs it.
  void HandleMessage();
  // Services the loop until Terminate is called.
  void Run();
  // Asks Run to end; may be called from any thread. Terminated stays set.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Reports an exception that escaped a handler of the loop: to OnException when set, otherwise
  // its message goes to the standard error stream. The loop goes on.
  void HandleException(std::exception_ptr E);
  std::function<void(TObject* Sender, const std::exception& E)> OnException;

 private:
  std::atomic<bool> FTerminated{false};
};

// The application, from library load to unload.
extern TApplication* Application;

}  // namespace vcl
