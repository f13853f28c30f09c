#pragma once
// Timer queues: one-shot or periodic timers whose callbacks run on the queue's own thread,
// measured on the library's clock (GetTickCount64, so a test's manual clock drives them).
//
// A queue's thread runs one callback at a time. Deleting a timer or a queue may wait until its
// running callback has returned; from inside a callback of the same queue that wait is skipped,
// so a callback may delete its own timer or queue without deadlock. Timer records are kept and
// reused, so arming and deleting timers in a steady state allocates nothing.

#include <cstdint>

namespace win {

struct TIMERQUEUE__;
using HTIMERQUEUE = TIMERQUEUE__*;
// A timer of a queue; 0 is no timer. Handles are not reused while the queue lives.
using HTIMER = uint64_t;

// Parameter as given when the timer was created; TimerOrWaitFired is always true.
using WAITORTIMERCALLBACK = void (*)(void* Parameter, bool TimerOrWaitFired);

// A new queue with its thread; nullptr when the thread cannot start.
HTIMERQUEUE CreateTimerQueue();
// Deletes every timer of the queue and the queue. It returns once a running callback has
// returned, with or without Wait, as the queue's memory goes with it; called from that callback
// it returns at once and the queue's thread frees the queue when the callback is done. False for
// a null queue.
bool DeleteTimerQueueEx(HTIMERQUEUE Queue, bool Wait);

// Arms a new timer: first after DueTime ms, then every Period ms (0: once). False when the queue
// is null or the callback missing.
bool CreateTimerQueueTimer(HTIMER& Timer, HTIMERQUEUE Queue, WAITORTIMERCALLBACK Callback,
                           void* Parameter, uint32_t DueTime, uint32_t Period);
// Re-arms an existing timer (also one that has fired): DueTime ms from now, then Period. False
// for an unknown timer.
bool ChangeTimerQueueTimer(HTIMERQUEUE Queue, HTIMER Timer, uint32_t DueTime, uint32_t Period);
// Deletes the timer; it never fires afterwards. With Wait, returns once its running callback
// has returned (not when called from a callback of this queue). False for an unknown timer.
bool DeleteTimerQueueTimer(HTIMERQUEUE Queue, HTIMER Timer, bool Wait);

// True when no timer of any queue is due at the clock's present time and no callback runs: what
// a test waits for after it moved a manual clock.
bool TimerQueuesIdle();

}  // namespace win
