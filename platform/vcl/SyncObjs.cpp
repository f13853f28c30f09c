/*
 * Builds the event and the re-entrant lock on a mutex and a condition variable. The mutex is held
 * just to read or change the state, while blocked threads sleep on the condition variable. A
 * failed attempt on the main thread leaves a mark in FMainThreadWaits; the next SetEvent, or the
 * Leave that frees the lock, takes the mark and calls Wake after unlocking.
 */
#include "platform/vcl/SyncObjs.h"

#include <chrono>

#include "platform/vcl/System.h"
#include "platform/win/MainLoop.h"

namespace vcl {

TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::SetEvent() {
  bool wakeMain = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FSignaled = true;
    if (FManualReset)
      FCondition.notify_all();
    else
      FCondition.notify_one();
    wakeMain = FMainThreadWaits;
    FMainThreadWaits = false;
  }
  if (wakeMain) win::mainloop::Wake();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FLock);
  FSignaled = false;
}

TWaitResult TEvent::WaitFor(uint32_t Timeout) {
  std::unique_lock<std::mutex> lock(FLock);
  auto signaled = [this] { return FSignaled; };
  if (Timeout == win::INFINITE) {
    FCondition.wait(lock, signaled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(Timeout), signaled)) {
    // Set under the lock that saw the event clear, so no SetEvent can slip in between. An
    // unlimited wait needs no mark, as the condition variable ends it.
    if (IsMainThread()) FMainThreadWaits = true;
    return wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

void TCriticalSection::Enter() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(FLock);
  FReleased.wait(lock, [&] { return FCount == 0 || FOwner == self; });
  FOwner = self;
  ++FCount;
}

bool TCriticalSection::TryEnter() {
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(FLock);
  if (FCount != 0 && FOwner != self) {
    // The release that frees the lock wakes the main thread's servicing wait.
    if (IsMainThread()) FMainThreadWaits = true;
    return false;
  }
  FOwner = self;
  ++FCount;
  return true;
}

void TCriticalSection::Leave() {
  bool wakeMain = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FCount == 0 || FOwner != std::this_thread::get_id())
      throw EThread("TCriticalSection.Leave by a thread that does not hold the lock");
    // After two Enters the first Leave takes FCount from 2 to 1 and returns, still owning the
    // lock.
    if (--FCount != 0) return;
    FOwner = std::thread::id();
    FReleased.notify_one();
    wakeMain = FMainThreadWaits;
    FMainThreadWaits = false;
  }
  if (wakeMain) win::mainloop::Wake();
}

}  // namespace vcl
