#include "platform/win/Windows.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win/MainLoop.h"

namespace win {

TClock::~TClock() = default;

namespace {

std::atomic<TClock*> gClock{nullptr};

uint64_t SteadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void SetClock(TClock* Clock) {
  gClock.store(Clock);
  mainloop::Wake();
}

uint64_t GetTickCount64() {
  TClock* clock = gClock.load(std::memory_order_acquire);
  return clock ? clock->NowMs() : SteadyMs();
}

bool IsRealClock() { return gClock.load(std::memory_order_acquire) == nullptr; }

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

void Sleep(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint32_t GetCurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

void SetThreadName(const std::string& Name) {
  // The kernel keeps 15 bytes and a terminating zero; cut before a UTF-8 continuation byte so
  // the shown name stays valid text.
  constexpr size_t kMax = 15;
  size_t len = Name.size();
  if (len > kMax) {
    len = kMax;
    while (len > 0 && (static_cast<unsigned char>(Name[len]) & 0xC0) == 0x80) --len;
  }
  std::string cut = Name.substr(0, len);
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace win
