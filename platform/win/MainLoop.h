#pragma once
// The main thread's dispatcher, behind hidden windows, timers and the threads' Synchronize and
// Queue calls. It holds three queues (messages sent from workers, calls for the main thread,
// posted messages) and the timers, and one wake-up that every waiting loop of the main thread
// sleeps on: a new call, message, timer change, clock change, finished thread, and an event set
// or a lock released that the main thread found unavailable wake it.
//
// One servicing pass (ServiceOnce) runs, in this order: sent messages, calls, posted messages,
// each in queue order and only what was queued when the pass began; then every timer that is due,
// once. A handler may service the loop again (a nested pass), which keeps the queue order.
// Exceptions escaping a handler, a queued call or a timer go to the exception handler and do not
// stop the pass.
//
// Used by the platform layer (vcl::TThread, vcl::TApplication, vcl::ServiceMainThreadUntil); the
// rest of the library uses those.

#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

namespace win::mainloop {

// Opens the dispatcher (library load) and closes it (library unload). Closing drops every
// queued message, call and timer and frees every window; a worker waiting in SendMessage gets 0
// and one waiting for a call is told that the main thread is gone; finished threads handed to
// ReapThread are joined. Afterwards queueing is refused until it opens again.
void Open();
void Close();

// Wakes every thread that waits in this dispatcher (above all the main thread's loop), so it
// re-checks what it waits for. Cheap when nobody waits.
void Wake();

enum class TCallResult : uint8_t { Ran, Closed };
// Queues Method for the main thread and blocks the calling thread until it ran there; an
// exception it raised is stored in Error. Closed when the dispatcher is closed, or closes before
// the call ran. Tag names the caller for RemoveQueued.
TCallResult Call(const void* Tag, std::function<void()> Method, std::exception_ptr& Error);
// Queues Method for the main thread without waiting. False when the dispatcher is closed.
bool Post(const void* Tag, std::function<void()> Method);
// Drops the calls queued with Post under Tag (blocking calls are left alone).
void RemovePosted(const void* Tag);

// Main thread only. Waits up to TimeoutMs (real time) for a queued call, then runs the calls
// queued by then, in order; true when any ran.
bool RunCalls(uint32_t TimeoutMs);
// Main thread only: one servicing pass; true when anything ran.
bool ServiceOnce();
// Main thread only: one pass; when it found nothing, waits until woken (or the next timer is
// due) and makes another pass.
void HandleOne();
// Until Done() holds or TimeoutMs (real time; INFINITE for none) passes: on the main thread,
// servicing passes; on another thread, only waiting. Between checks it sleeps on the wake-up,
// at most 100 ms, so a condition that changes without a wake-up is seen within 100 ms.
bool ServiceUntil(const std::function<bool()>& Done, uint32_t TimeoutMs);

// Receives exceptions that escape handlers; called inside the pass, on the main thread.
using TExceptionHandler = void (*)(std::exception_ptr);
void SetExceptionHandler(TExceptionHandler Handler);

// A finished thread object that cannot join itself (a thread that freed itself) hands its
// std::thread here; the main thread joins it at its next pass, or at Close.
void ReapThread(std::thread Thread);
// Joins the finished threads handed to ReapThread so far. Library unload calls it before any
// module is finalised, so what those threads did on their way out happens before the modules'
// state goes.
void JoinReapedThreads();

}  // namespace win::mainloop
