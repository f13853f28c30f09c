/*
 * Runs the thread class through its life: start, waits, termination, self-deletion, and calls
 * handed to the main thread. The test body itself plays the main thread, so a worker inside
 * Synchronize goes on only when the test services calls, through PumpUntil, WaitFor,
 * ServiceMainThreadUntil or CheckSynchronize. WaitForHandle and the waits on a TEvent service
 * nothing, and several tests use them to catch a call while it is still pending. Workers write to
 * locals of the test by reference, so a thread has to end before those locals go out of scope.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "package/ZentrioXE4.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"
#include "platform/TestThreads.h"
#include "support/Pump.h"

using vcl::TThread;

namespace {

// Every call handed to the main thread records its ticket; tickets are taken in posting order.
TEST(Synchronize, CallsFromSeveralWorkersRunOnTheMainThreadInPostingOrder) {
  constexpr int kWorkers = 4;
  constexpr int kCalls = 60;
  struct TRun {
    int Ticket;
    int Worker;
    int Index;
    bool OnMain;
  };
  std::vector<TRun> runs;  // touched on the main thread only
  std::mutex postLock;
  // A plain int is enough, because it is read and raised only under postLock.
  int nextTicket = 0;

  std::vector<std::unique_ptr<TFuncThread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(std::make_unique<TFuncThread>([&, w](TFuncThread& self) {
      for (int i = 0; i < kCalls; ++i) {
        // The ticket and the hand-over happen under one lock, so ticket order is posting order.
        std::lock_guard<std::mutex> lock(postLock);
        const int ticket = nextTicket++;
        // Ticket, worker and index are captured by value: a queued call may run after this
        // iteration has ended and its locals are gone.
        auto record = [&runs, ticket, w, i] { runs.push_back({ticket, w, i, vcl::IsMainThread()}); };
        // Calls 0, 3, 6 and so on block until the main thread has run them, the others return at
        // once; a blocking call that overtook queued ones would show as a ticket out of place. The
        // worker keeps postLock while it blocks, so a call run on the main thread must not take
        // that lock.
        if (i % 3 == 0)
          self.Synchronize(record);
        else
          TThread::Queue(&self, record);
      }
    }));
  }
  for (auto& worker : workers) worker->Start();
  // 4 workers with 60 calls each make 240 records. Reading the size needs no lock, since the
  // condition and the recorded calls run on this same thread.
  ASSERT_TRUE(PumpUntil([&] { return runs.size() == size_t(kWorkers * kCalls); }));

  // Starting at -1 lets index 0 pass the strictly-greater check below, which also catches a call
  // that ran twice.
  std::vector<int> lastIndex(kWorkers, -1);
  for (size_t k = 0; k < runs.size(); ++k) {
    EXPECT_TRUE(runs[k].OnMain);
    EXPECT_EQ(runs[k].Ticket, int(k)) << "call " << k << " ran out of posting order";
    EXPECT_GT(runs[k].Index, lastIndex[runs[k].Worker]);
    lastIndex[runs[k].Worker] = runs[k].Index;
  }
  for (auto& worker : workers) worker->WaitFor();
}

TEST(Synchronize, RunsInlineOnTheMainThread) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  // Reset so that Queue has to prove on its own that it also runs the call before returning when
  // used on the main thread.
  ran = false;
  TThread::Queue(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  // False shows that the inline calls did not leave a second copy behind in the queue.
  EXPECT_FALSE(vcl::CheckSynchronize()) << "nothing was queued";
  EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw vcl::Exception("inline"); }), vcl::Exception);
}

TEST(Synchronize, ExceptionOfTheCallIsRaisedAgainInTheWorker) {
  std::string caught;
  bool ranOnMain = false;
  TFuncThread worker([&](TFuncThread& self) {
    try {
      // The exception is thrown on the main thread but has to surface here, in the worker that is
      // waiting, and must not disturb the main thread's WaitFor.
      self.Synchronize([&] {
        ranOnMain = vcl::IsMainThread();
        throw vcl::Exception("refused on the main thread");
      });
    } catch (const vcl::Exception& e) {
      caught = e.Message();
    }
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(caught, "refused on the main thread");
  // Only an exception that leaves Execute is kept as fatal; this one was caught inside the body.
  EXPECT_FALSE(worker.GetFatalException());
}

TEST(ThreadWait, WaitForServicesSynchronizeOnTheMainThread) {
  int calls = 0;
  TFuncThread worker([&](TFuncThread& self) {
    // Each call blocks the worker until the main thread runs it, so a WaitFor that merely slept
    // would never return. The counter can be a plain int because only the main thread raises it.
    for (int i = 0; i < 3; ++i) self.Synchronize([&] { ++calls; });
    self.SetReturnValue(7);
  });
  worker.Start();
  EXPECT_EQ(worker.WaitFor(), 7u);
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(worker.Finished());
  // A timeout of 0 only polls: the handle stays signalled after the thread has ended.
  EXPECT_EQ(worker.WaitForHandle(0), vcl::wrSignaled);
  EXPECT_EQ(worker.WaitFor(), 7u) << "a second wait returns at once";
}

TEST(ThreadWait, ServicingWaitLetsAWorkerSynchroniseAndFinish) {
  vcl::TEvent done(true, false);
  bool synced = false;
  TFuncThread worker([&](TFuncThread& self) {
    // The event is set only after Synchronize has returned, so the wait below can succeed only by
    // running this call itself. Its condition polls with a timeout of 0 and so never holds up the
    // servicing.
    self.Synchronize([&] { synced = true; });
    done.SetEvent();
  });
  worker.Start();
  EXPECT_TRUE(vcl::ServiceMainThreadUntil([&] { return done.WaitFor(0) == vcl::wrSignaled; }, 5000));
  EXPECT_TRUE(synced);
  // From a worker the same wait only waits.
  std::atomic<bool> flag{false};
  bool workerSawFlag = false;
  TFuncThread waiter([&](TFuncThread&) {
    workerSawFlag = vcl::ServiceMainThreadUntil([&] { return flag.load(); }, 5000);
  });
  waiter.Start();
  // The waiter may look at the flag before or after this store; both orders must end in true, well
  // inside the 5000 limit.
  flag = true;
  vcl::WakeMainThread();
  waiter.WaitFor();
  EXPECT_TRUE(workerSawFlag);
}

TEST(ThreadWait, HandleWaitDoesNotService) {
  vcl::TEvent aboutToSync(true, false);
  bool synced = false;
  TFuncThread worker([&](TFuncThread& self) {
    // Set before the call, since the worker cannot signal anything once it is blocked in
    // Synchronize. The test therefore knows only that the call is pending or about to be, which is
    // enough: either way the worker cannot end without the main thread.
    aboutToSync.SetEvent();
    self.Synchronize([&] { synced = true; });
  });
  worker.Start();
  ASSERT_EQ(aboutToSync.WaitFor(5000), vcl::wrSignaled);
  EXPECT_EQ(worker.WaitForHandle(50), vcl::wrTimeout) << "the worker needs the main thread to finish";
  EXPECT_FALSE(synced);
  // This wait does service calls, so it runs the pending one and lets the worker end.
  worker.WaitFor();
  EXPECT_TRUE(synced);
  EXPECT_EQ(worker.WaitForHandle(0), vcl::wrSignaled);
}

// A thread whose own destructor flags its deletion.
class TSelfFreeingThread : public TThread {
 public:
  // Created suspended, so that the handler and FreeOnTerminate can be set before anything runs.
  // Log and Deleted are held by reference and must outlive the thread, which is deleted at a
  // moment the test does not choose.
  TSelfFreeingThread(std::vector<std::string>& Log, std::atomic<bool>& Deleted)
      : TThread(true), FLog(Log), FDeleted(Deleted) {}
  ~TSelfFreeingThread() override {
    FLog.push_back("deleted");
    // Set after the log entry: a test that sees the flag can then read the finished log without a
    // lock. The wake that follows makes a pumping main thread look at its condition again.
    FDeleted = true;
    vcl::WakeMainThread();
  }

 protected:
  void Execute() override { FLog.push_back("executed"); }

 private:
  std::vector<std::string>& FLog;
  std::atomic<bool>& FDeleted;
};

TEST(ThreadLife, OnTerminateRunsOnTheMainThreadAndAFreeOnTerminateThreadFreesItself) {
  std::vector<std::string> log;  // written by the thread and by the main thread, in turn
  std::atomic<bool> deleted{false};
  // A raw pointer, because the object deletes itself; after Start the test may no longer touch it
  // and watches the deleted flag instead.
  auto* thread = new TSelfFreeingThread(log, deleted);
  bool onMain = false;
  thread->OnTerminate = [&, thread](vcl::TObject* Sender) {
    onMain = vcl::IsMainThread();
    EXPECT_EQ(Sender, thread);
    log.push_back("terminated");
  };
  thread->SetFreeOnTerminate(true);
  thread->Start();
  ASSERT_TRUE(PumpUntil([&] { return deleted.load(); }));
  EXPECT_TRUE(onMain);
  // The order is the point: the handler runs after Execute and while the object still exists, so
  // Sender is valid inside it.
  EXPECT_EQ(log, (std::vector<std::string>{"executed", "terminated", "deleted"}));
}

TEST(ThreadLife, ExceptionEscapingExecuteIsKeptAndTheProcessGoesOn) {
  bool terminated = false;
  TFuncThread worker([](TFuncThread&) { throw std::runtime_error("decoder failed"); });
  worker.OnTerminate = [&](vcl::TObject*) { terminated = true; };
  worker.Start();
  // Services the main thread, so the OnTerminate handler has run by the time the checks below read
  // its flag.
  worker.WaitFor();
  EXPECT_TRUE(worker.Finished());
  EXPECT_TRUE(terminated) << "the end of the thread still runs";
  std::exception_ptr fatal = worker.GetFatalException();
  // Must stop the test on an empty pointer, because std::rethrow_exception requires a non-null
  // one.
  ASSERT_TRUE(fatal);
  try {
    std::rethrow_exception(fatal);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "decoder failed");
  }
}

TEST(ThreadLife, StartAndWaitOnThreadsInEveryState) {
  std::atomic<bool> ran{false};
  TFuncThread worker([&](TFuncThread&) { ran = true; });
  EXPECT_TRUE(worker.Suspended());
  EXPECT_EQ(worker.GetThreadID(), 0u);
  EXPECT_THROW(worker.WaitFor(), vcl::EThread) << "a thread never started cannot be waited for";
  // On a thread that was never started a poll reports a timeout, but an endless wait is refused
  // with an error, as nothing would ever signal the handle.
  EXPECT_EQ(worker.WaitForHandle(0), vcl::wrTimeout);
  EXPECT_EQ(worker.WaitForHandle(win::INFINITE), vcl::wrError);
  worker.Start();
  EXPECT_FALSE(worker.Suspended());
  EXPECT_NE(worker.GetThreadID(), 0u);
  EXPECT_NE(worker.GetThreadID(), win::GetCurrentThreadId());
  // A thread starts once: a second Start throws whether the thread is still running or, as checked
  // further down, has finished.
  EXPECT_THROW(worker.Start(), vcl::EThread);
  worker.WaitFor();
  EXPECT_TRUE(ran);
  EXPECT_THROW(worker.Start(), vcl::EThread) << "a finished thread does not start again";

  // Created running: it starts once the object is complete.
  std::atomic<bool> ranRunning{false};
  TFuncThread running([&](TFuncThread&) { ranRunning = true; }, false);
  // Called by hand, since C++ has no hook that runs after the last constructor. Starting from the
  // base constructor would let Execute run before FBody is set.
  running.AfterConstruction();
  EXPECT_FALSE(running.Suspended());
  running.WaitFor();
  EXPECT_TRUE(ranRunning);

  EXPECT_EQ(worker.GetPriority(), vcl::tpNormal);
  // The worker has already finished here, and the priority can still be set and read back.
  worker.SetPriority(vcl::tpLower);
  EXPECT_EQ(worker.GetPriority(), vcl::tpLower);
}

// Waits on its own wake event, which TerminatedSet sets.
class TWakeThread : public TThread {
 public:
  TWakeThread() : TThread(true) {}
  // Stops the thread here and not in the base destructor: by then FWake would be destroyed, and a
  // call to TerminatedSet would no longer reach the override that sets it.
  ~TWakeThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> Wakes{0};
  vcl::TEvent Running{true, false};

 protected:
  void Execute() override {
    Running.SetEvent();
    // Terminated is looked at only after a wake, so Terminate has to raise the flag before it
    // calls TerminatedSet. In the other order the thread could wake, see no flag and wait again
    // with nobody left to wake it.
    do {
      FWake.WaitFor();
      ++Wakes;
    } while (!Terminated());
  }
  void TerminatedSet() override { FWake.SetEvent(); }

 private:
  vcl::TEvent FWake{false, false};
};

TEST(ThreadLife, TerminateWakesTheThreadThroughTerminatedSet) {
  TWakeThread thread;
  thread.Start();
  ASSERT_EQ(thread.Running.WaitFor(5000), vcl::wrSignaled);
  thread.Terminate();
  EXPECT_TRUE(thread.Terminated());
  thread.WaitFor();
  // One Terminate gives exactly one wake: the loop counts it, sees the flag and leaves.
  EXPECT_EQ(thread.Wakes.load(), 1);
}

// Only polls Terminated, so the base destructor alone can stop it.
class TPollingThread : public TThread {
 public:
  explicit TPollingThread(vcl::TEvent& Running) : TThread(true), FRunning(Running) {}

 protected:
  void Execute() override {
    FRunning.SetEvent();
    while (!Terminated()) win::Sleep(1);
  }

 private:
  vcl::TEvent& FRunning;
};

TEST(ThreadLife, DeletingAStartedThreadStopsAndJoinsIt) {
  vcl::TEvent running(true, false);
  auto* thread = new TPollingThread(running);
  thread->Start();
  // Waits until Execute is in its loop, so the delete meets a running thread and not one that has
  // yet to begin.
  ASSERT_EQ(running.WaitFor(5000), vcl::wrSignaled);
  delete thread;  // returns only once the thread has ended

  // A thread that is synchronising while it is deleted on the main thread finishes too.
  vcl::TEvent aboutToSync(true, false);
  bool synced = false;
  auto* syncing = new TFuncThread([&](TFuncThread& self) {
    aboutToSync.SetEvent();
    self.Synchronize([&] { synced = true; });
  });
  syncing->Start();
  ASSERT_EQ(aboutToSync.WaitFor(5000), vcl::wrSignaled);
  delete syncing;
  EXPECT_TRUE(synced);
}

TEST(ThreadQueue, CheckSynchronizeRunsOnlyTheCallsAndWaitsForTheFirst) {
  EXPECT_FALSE(vcl::CheckSynchronize(0));
  bool queued = false;
  bool posted = false;
  win::HWND wnd = win::AllocateHWnd([&](win::TMessage&) { posted = true; });
  // Posted before the worker queues its call, so the message is already waiting when
  // CheckSynchronize runs and would be noticed if it were dispatched there.
  ASSERT_TRUE(win::PostMessage(wnd, win::WM_USER, 0, 0));
  TFuncThread worker([&](TFuncThread& self) { TThread::Queue(&self, [&] { queued = true; }); });
  worker.Start();
  // Returns true once it has run a call; the 5000 gives the worker time to start and queue it.
  EXPECT_TRUE(vcl::CheckSynchronize(5000));
  EXPECT_TRUE(queued);
  EXPECT_FALSE(posted) << "messages are left for the loop";
  vcl::Application->ProcessMessages();
  EXPECT_TRUE(posted);
  win::DeallocateHWnd(wnd);

  bool threw = false;
  TFuncThread other([&](TFuncThread&) {
    try {
      // Servicing the queue belongs to the main thread; on a worker the call throws EThread.
      vcl::CheckSynchronize();
    } catch (const vcl::EThread&) {
      threw = true;
    }
  });
  other.Start();
  other.WaitFor();
  EXPECT_TRUE(threw);
}

// Queues one call for itself and ends; deleting it leaves everything to the base destructor.
class TQueueingThread : public TThread {
 public:
  explicit TQueueingThread(std::function<void()> Call) : TThread(true), FCall(std::move(Call)) {}

 protected:
  // Tagged with this thread, which is how the call can be found and dropped later. TFuncThread
  // would not do for this test: its destructor calls WaitFor, which services the queue and could
  // run the call before it is dropped.
  void Execute() override { Queue(this, FCall); }

 private:
  std::function<void()> FCall;
};

TEST(ThreadQueue, RemoveQueuedEventsDropsTheThreadsQueuedCalls) {
  int mine = 0;
  int untagged = 0;
  TFuncThread worker([&](TFuncThread& self) {
    for (int i = 0; i < 3; ++i) TThread::Queue(&self, [&] { ++mine; });
    TThread::Queue(nullptr, [&] { ++untagged; });
  });
  worker.Start();
  ASSERT_EQ(worker.WaitForHandle(5000), vcl::wrSignaled);  // ended; nothing serviced yet
  // Of the four queued calls the three tagged with the worker go; the one queued with a null
  // thread belongs to nobody and stays, so the next CheckSynchronize still has one to run.
  TThread::RemoveQueuedEvents(&worker);
  EXPECT_TRUE(vcl::CheckSynchronize());
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(untagged, 1);

  // Deleting a thread drops what it queued, so no call reaches a freed thread.
  auto* gone = new TQueueingThread([&] { ++mine; });
  gone->Start();
  ASSERT_EQ(gone->WaitForHandle(5000), vcl::wrSignaled);
  delete gone;
  EXPECT_FALSE(vcl::CheckSynchronize());
  EXPECT_EQ(mine, 0);
}

TEST(ThreadName, NamesAreCutForTheSystemAndTheThreadKnowsItself) {
  struct TCase {
    std::string Name;
    std::string Shown;
  };
  // Linux keeps 15 bytes of a thread name plus the terminator. The second name has 19 bytes and is
  // cut after 15; in the third, 14 bytes plus a two-byte letter would need 16, so the cut falls
  // before the letter.
  const std::vector<TCase> cases = {
      {"TZNDataThread", "TZNDataThread"},
      {"TZNCamHTTPGetThread", "TZNCamHTTPGetTh"},
      // 14 ASCII bytes and a two-byte letter: the letter does not fit and is left out whole.
      {"KameraUberwach\xC3\xBC" "ung", "KameraUberwach"},
  };
  for (const TCase& c : cases) {
    std::string shown;
    TThread* current = nullptr;
    uint32_t id = 0;
    TFuncThread worker([&](TFuncThread&) {
      TThread::NameThreadForDebugging(c.Name);
      char buffer[32] = {};
      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
      shown = buffer;
      current = TThread::CurrentThread();
      id = win::GetCurrentThreadId();
    });
    worker.Start();
    // Once this returns the worker has ended, so the plain locals it wrote can be read.
    worker.WaitFor();
    EXPECT_EQ(shown, c.Shown) << c.Name;
    EXPECT_EQ(current, &worker);
    EXPECT_EQ(id, worker.GetThreadID());
  }
  // The main thread has no thread object, so there is none to return.
  EXPECT_EQ(TThread::CurrentThread(), nullptr);
}

TEST(Unload, ReleasesAWorkerWaitingForTheMainThread) {
  vcl::TEvent aboutToSync(true, false);
  std::atomic<bool> refused{false};
  auto worker = std::make_unique<TFuncThread>([&](TFuncThread& self) {
    aboutToSync.SetEvent();
    try {
      self.Synchronize([] {});
    } catch (const vcl::EThread&) {
      refused = true;
    }
  });
  win::HWND wnd = win::AllocateHWnd([](win::TMessage&) {});
  worker->Start();
  // This wait does not service calls, so the worker's Synchronize is still unanswered when the
  // unload begins.
  ASSERT_EQ(aboutToSync.WaitFor(5000), vcl::wrSignaled);

  zentrio::LibraryUnload();
  // Waits on the handle only. Were it to service calls, the worker could get away by that route
  // and the test would not show that the unload released it.
  ASSERT_EQ(worker->WaitForHandle(5000), vcl::wrSignaled) << "unload must not leave the worker waiting";
  EXPECT_TRUE(refused);
  EXPECT_FALSE(win::PostMessage(wnd, win::WM_USER, 0, 0)) << "windows are gone";
  EXPECT_EQ(win::SetTimer(nullptr, 0, 100, [](win::HWND, uint32_t, win::UINT_PTR, uint32_t) {}), 0u);
  EXPECT_EQ(vcl::Application, nullptr);
  worker.reset();

  // Loads the library again, also for the tests that run later in this process and need
  // Application.
  zentrio::LibraryLoad();
  ASSERT_NE(vcl::Application, nullptr);
  bool delivered = false;
  win::HWND again = win::AllocateHWnd([&](win::TMessage&) { delivered = true; });
  // The old handle is not handed out again, so a stale copy of it cannot reach the new window.
  EXPECT_NE(again, wnd);
  EXPECT_TRUE(win::PostMessage(again, win::WM_USER, 0, 0));
  vcl::Application->ProcessMessages();
  EXPECT_TRUE(delivered);
  win::DeallocateHWnd(again);
}

}  // namespace
