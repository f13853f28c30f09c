// Counts the allocations of the calling thread, for the tests that a steady stream of blocks
// allocates nothing after the first.
#include "devices/AllocCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long TheCount = 0;
}

long AllocationsOnThisThread() { return TheCount; }

void* operator new(std::size_t n) {
  ++TheCount;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  ++TheCount;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
