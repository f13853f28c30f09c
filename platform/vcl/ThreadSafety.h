#pragma once
// Lock coverage in the types: clang's thread-safety attributes behind the project's macros.
// With clang and -Wthread-safety the compiler checks that a field marked ZN_GUARDED_BY(L) is
// touched only while L is held, and that a routine marked ZN_REQUIRES(L) is called with L held.
// Other compilers see nothing.
//
// A class's shared fields are grouped by who may touch them: the main thread only; any thread
// under lock X (ZN_GUARDED_BY(X)); lock-free atomics.

#include <mutex>

#if defined(__clang__)
#define ZN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZN_THREAD_ANNOTATION(x)
#endif

// On a lock type: it is a capability the analysis tracks.
#define ZN_CAPABILITY(x) ZN_THREAD_ANNOTATION(capability(x))
// On a guard type: it holds a capability for its own life.
#define ZN_SCOPED_CAPABILITY ZN_THREAD_ANNOTATION(scoped_lockable)
// On a field: read and written only with the lock held.
#define ZN_GUARDED_BY(x) ZN_THREAD_ANNOTATION(guarded_by(x))
// On a pointer field: what it points to is read and written only with the lock held.
#define ZN_PT_GUARDED_BY(x) ZN_THREAD_ANNOTATION(pt_guarded_by(x))
// On a routine: called with the locks held (and they stay held).
#define ZN_REQUIRES(...) ZN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a routine: called without the locks held (it takes them itself).
#define ZN_EXCLUDES(...) ZN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a routine: it takes the locks (no argument: the object's own capability) and returns with
// them held.
#define ZN_ACQUIRE(...) ZN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a routine: it releases the locks it was called with.
#define ZN_RELEASE(...) ZN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a routine: it takes the locks when it returns the given value.
#define ZN_TRY_ACQUIRE(...) ZN_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a routine: it returns a reference to the lock named.
#define ZN_RETURN_CAPABILITY(x) ZN_THREAD_ANNOTATION(lock_returned(x))
// On a routine: it checks (or asserts) that the calling thread holds the lock.
#define ZN_ASSERT_CAPABILITY(x) ZN_THREAD_ANNOTATION(assert_capability(x))
// On a routine whose locking the analysis cannot follow (a lock taken in one branch and
// released in another, a lock handed between routines): checked by review and tests instead.
#define ZN_NO_THREAD_SAFETY_ANALYSIS ZN_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vcl {

// Holds a lock for the life of the guard: a TMutex, or any capability type with Enter and Leave
// (TCriticalSection).
template <class TLock>
class ZN_SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(TLock& Lock) ZN_ACQUIRE(Lock) : FLock(Lock) { FLock.Enter(); }
  ~TLockGuard() ZN_RELEASE() { FLock.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  TLock& FLock;
};

// A std::mutex that the analysis tracks: the fields it guards carry ZN_GUARDED_BY, and TMutexGuard
// holds it for a scope. It is not re-entrant.
class ZN_CAPABILITY("mutex") TMutex {
 public:
  TMutex() = default;
  TMutex(const TMutex&) = delete;
  TMutex& operator=(const TMutex&) = delete;

  void Enter() ZN_ACQUIRE() { FMutex.lock(); }
  void Leave() ZN_RELEASE() { FMutex.unlock(); }
  bool TryEnter() ZN_TRY_ACQUIRE(true) { return FMutex.try_lock(); }

  // The mutex itself, for waits on a std::condition_variable; the caller holds the TMutex while
  // it waits.
  std::mutex& Native() ZN_RETURN_CAPABILITY(this) { return FMutex; }

 private:
  std::mutex FMutex;
};

using TMutexGuard = TLockGuard<TMutex>;

}  // namespace vcl
