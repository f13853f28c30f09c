#pragma once
// The operating-system calls the library makes, in the shape its code expects: the tick clock,
// sleeping, thread ids and names, and hidden windows with their message queues and timers.
//
// Hidden windows are handles without any screen presence. Messages posted or sent to them and
// their timers are delivered on the main thread (the thread that loaded the library) while that
// thread services its loop: vcl::TApplication::ProcessMessages, HandleMessage, Run, and the waits
// that service the main thread (vcl::ServiceMainThreadUntil, vcl::TThread::WaitFor).

#include <cstdint>
#include <functional>
#include <string>

namespace win {

// ---- Clock ---------------------------------------------------------------------------------

// The source of the library's millisecond clock. Everything timed reads it through
// GetTickCount64, so a test can install a clock of its own.
class TClock {
 public:
  virtual ~TClock();
  // Milliseconds on a monotonic scale.
  virtual uint64_t NowMs() = 0;
};

// Installs Clock as the library's clock; nullptr restores the real one (the system's steady
// clock). The clock must outlive every reader, so install and remove it while no worker runs.
// Installing a clock wakes the main thread, so timers are re-evaluated against it.
void SetClock(TClock* Clock);

// Milliseconds of the library's clock: 64 bits, monotonic, never wraps.
uint64_t GetTickCount64();
// True while no clock of a program's own is installed (the clock is the system's steady clock).
bool IsRealClock();
// The low 32 bits of GetTickCount64 (wraps after 49.7 days; use it only for differences).
uint32_t GetTickCount();

constexpr uint32_t INFINITE = 0xFFFFFFFF;

// Sleeps for ms milliseconds of real time (0 yields; INFINITE never returns). It services
// nothing, also on the main thread.
void Sleep(uint32_t ms);

// ---- Threads -------------------------------------------------------------------------------

// The operating system's numeric id of the calling thread.
uint32_t GetCurrentThreadId();

// Names the calling thread for debuggers and the process listing. The system keeps at most 15
// bytes, so a longer name is cut there (never inside a UTF-8 sequence).
void SetThreadName(const std::string& Name);

// ---- Messages ------------------------------------------------------------------------------

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;

struct TMessage {
  uint32_t Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

// A hidden window. Handles are never null for a live window and are not reused while the
// process runs, so a stale handle never reaches a new window.
struct HWND__;
using HWND = HWND__*;

// Creates a hidden window whose procedure receives its messages and timers on the main thread.
// May be called from any thread. Returns nullptr after the library has unloaded.
HWND AllocateHWnd(std::function<void(TMessage&)> WndProc);
// Frees the window: its queued messages are dropped (a worker waiting in SendMessage returns 0),
// its timers are killed, and messages posted to it later are refused. Call it on the main thread
// (or while the main thread is not in the window's procedure): a procedure that is running
// finishes, but the caller's state it uses must stay valid until it does.
void DeallocateHWnd(HWND Wnd);

// Queues a message for the window, from any thread; the main thread's loop delivers messages in
// posting order. False for an unknown (or freed) window.
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// On the main thread calls the window procedure at once. From another thread queues the message
// and blocks until the main thread's loop has run the procedure, then returns its Result. 0 for
// an unknown window, or when the window is freed (or the library unloads) before delivery.
LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);

// ---- Timers --------------------------------------------------------------------------------

// Called for a timer that has one: (window, WM_TIMER, timer id, GetTickCount()).
using TIMERPROC = void (*)(HWND, uint32_t, UINT_PTR, uint32_t);

// Starts (or restarts) a timer of ms milliseconds (at least 10). With a window: the timer is
// (Wnd, IDEvent); every tick calls Proc, or without Proc sends WM_TIMER to the window procedure
// with WParam = IDEvent; returns IDEvent, or 1 when IDEvent is 0 (the timer's id stays 0). Without a window: a callback
// timer; IDEvent names an existing one to restart, otherwise a new id is given; returns the id.
// Returns 0 on failure (unknown window, no callback for a window-less timer, library unloaded).
// Timers tick only while the main thread services its loop, at most once per servicing however
// late, and measure time with GetTickCount64.
UINT_PTR SetTimer(HWND Wnd, UINT_PTR IDEvent, uint32_t ms, TIMERPROC Proc);
// Stops the timer; it never ticks afterwards. False when there is no such timer.
bool KillTimer(HWND Wnd, UINT_PTR IDEvent);

}  // namespace win
