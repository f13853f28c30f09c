/*
 * Checks the worker-thread base classes through small subclasses that make their hidden steps
 * visible: starting, stopping, waiting, freeing, locking, reporting errors, announcing device
 * streams and piping bytes. Workers are created suspended, so a test installs its handlers first
 * and then lets the thread in with StartThread or Run. Work handed over with Synchronize needs the
 * main thread to service it, so the tests wait with PumpUntil or PumpFor, or with the waiting call
 * being tested. Events and atomics mark the points both threads must reach, and they fix an order
 * that would otherwise depend on timing.
 */
#include "core/ZNUThreadBase.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/System.h"
#include "support/Pump.h"

// These tests take and release the locks by hand, nested and across threads, which the lock
// analysis does not follow.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// A worker that follows the library's convention: it loops on its wake event until terminated,
// running Body after each wake-up. It records the stop operations called on it, in order.
class TLoopThread : public TZNBaseThread {
 public:
  // The event has to exist before the thread is started, because Execute waits on it without a
  // check.
  TLoopThread() : TZNBaseThread(true) { CreateEvent(false, false); }
  // The join belongs in this destructor, not only in the base: Body and FCalls are destroyed
  // before the base destructor runs, and the worker may still be using them. Destroyed is counted
  // after the join, so a count of 1 also means that the worker has ended.
  ~TLoopThread() override {
    TerminateAndWait();
    if (Destroyed) Destroyed->fetch_add(1);
  }

  // Forwards to the base after recording, so the real abort still takes place; StopThread below
  // only records.
  void Abort() override {
    Record("Abort");
    TZNBaseThread::Abort();
  }
  void StopThread() override { Record("StopThread"); }

  // Returns a copy made under the lock, so the caller can compare it while another thread may
  // still be recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(FCallsLock);
    return FCalls;
  }

  // Runs on the worker after each wake-up; returning false ends the thread.
  std::function<bool(TLoopThread&)> Body;
  // Set on each wake-up before Body is looked at, so it tells whether the loop was ever woken even
  // when no Body is installed.
  std::atomic<bool> BodyRan{false};
  // Borrowed counter that must outlive the thread object, since the destructor writes to it; null
  // means no counting.
  std::atomic<int>* Destroyed = nullptr;

 protected:
  // Publishes zntsRun first, which tests poll as proof that the worker has entered. Terminated is
  // tested only at the head of the loop and the wait has no timeout, so whoever terminates the
  // thread must also signal Event, or a waiting worker never sees the request.
  void Execute() override {
    IsState = zntsRun;
    SetName();
    while (!Terminated()) {
      Event->WaitFor(win::INFINITE);
      BodyRan = true;
      // A wake-up sent in order to terminate also gets here, so Body can run once more after
      // termination was requested.
      if (Body && !Body(*this)) break;
    }
    // Both ways out of the loop, termination and a Body that returned false, pass through this
    // line.
    IsState = zntsFinish;
  }

 private:
  void Record(const char* call) {
    std::lock_guard<std::mutex> lock(FCallsLock);
    FCalls.emplace_back(call);
  }
  std::mutex FCallsLock;
  std::vector<std::string> FCalls;
};

TEST(ZNUThreadBaseStart, StartsOnlyASuspendedThread) {
  StartThread(nullptr);

  TLoopThread thread;
  EXPECT_EQ(thread.IsState.load(), zntsNotInit);
  StartThread(&thread);
  // The worker's own write of zntsRun has to be over before the test plants another state, or it
  // would overwrite the planted value.
  ASSERT_TRUE(PumpUntil([&] { return thread.IsState.load() == zntsRun; }));

  // A second start changes nothing, not even the state.
  thread.IsState = zntsBeforeRun;
  EXPECT_NO_THROW(StartThread(&thread));
  EXPECT_EQ(thread.IsState.load(), zntsBeforeRun);
  thread.IsState = zntsRun;
}

TEST(ZNUThreadBaseStart, NamesTheThreadAfterItsClass) {
  // A plain string is enough: the worker writes it and the test reads it only after WaitFor has
  // joined the thread.
  std::string shown;
  TLoopThread thread;
  thread.Body = [&](TLoopThread&) {
    char buffer[32] = {};
    // Asks the system for the name of the calling thread, so it has to run inside Body, on the
    // worker.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    shown = buffer;
    return false;
  };
  StartThread(&thread);
  thread.Event->SetEvent();
  thread.WaitFor();
  EXPECT_EQ(thread.GetThreadName(), "TLoopThread");
  EXPECT_EQ(shown, "TLoopThread");
}

// Needs no wake event: Execute runs straight through once and ends by itself. The system name is
// read right after SetName, on the thread that was named.
class TWorkerWithAVeryLongClassName : public TZNBaseThread {
 public:
  TWorkerWithAVeryLongClassName() : TZNBaseThread(true) {}
  std::string Shown;

 protected:
  void Execute() override {
    SetName();
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    Shown = buffer;
  }
};

TEST(ZNUThreadBaseStart, ALongNameIsCutForTheSystemOnly) {
  TWorkerWithAVeryLongClassName thread;
  StartThread(&thread);
  thread.WaitFor();
  EXPECT_EQ(thread.GetThreadName(), "TWorkerWithAVeryLongClassName");
  // Linux keeps 16 bytes for a thread name including the terminating zero. Of the 29 characters
  // here the first 15 remain, "TWorkerWithAVer", while GetThreadName still returns the full class
  // name.
  EXPECT_EQ(thread.Shown, std::string("TWorkerWithAVeryLongClassName").substr(0, 15));
}

// ---- WaitFinish --------------------------------------------------------------------------

TEST(ZNUThreadBaseWaitFinish, ANeverStartedThreadOnlyRunsItsEnd) {
  TLoopThread thread;
  vcl::TObject* terminatedSender = nullptr;
  thread.OnTerminate = [&](vcl::TObject* Sender) { terminatedSender = Sender; };
  // The object lives on the stack, so nothing may delete it. WaitFinish has to take this flag
  // back, which is checked below.
  thread.SetFreeOnTerminate(true);
  TLoopThread* variable = &thread;

  thread.WaitFinish(variable, 1000, true);

  EXPECT_EQ(terminatedSender, &thread);
  EXPECT_EQ(thread.IsState.load(), zntsFinish);
  EXPECT_TRUE(thread.IsFinished());
  EXPECT_FALSE(thread.GetFreeOnTerminate()) << "the caller frees the thread";
  EXPECT_TRUE(thread.Calls().empty()) << "neither StopThread nor Abort";
  EXPECT_FALSE(thread.BodyRan.load());
  // The end was run without the worker: OnTerminate fired and the state is finished, yet the
  // thread was never resumed.
  EXPECT_TRUE(thread.Suspended());
}

TEST(ZNUThreadBaseWaitFinish, StopsAndAbortsThenWaitsWhileServicingTheMainThread) {
  std::atomic<bool> synchronised{false};
  auto* thread = new TLoopThread();
  // On its way out the worker synchronises with the main thread, which waits in WaitFinish.
  thread->OnTerminate = [&](vcl::TObject*) { synchronised = true; };
  StartThread(thread);
  TZNBaseThread* variable = thread;

  // The worker cannot finish until the main thread has run its handler, and the main thread is in
  // here waiting for the worker. A wait that did not service synchronised calls would leave both
  // stuck.
  thread->WaitFinish(variable, 1000, true);

  EXPECT_TRUE(synchronised.load());
  EXPECT_EQ(thread->Calls(), (std::vector<std::string>{"StopThread", "Abort"}));
  EXPECT_EQ(thread->IsState.load(), zntsFinish);
  EXPECT_EQ(variable, thread) << "WaitFinish does not free or clear";
  delete thread;
}

TEST(ZNUThreadBaseWaitFinish, WithoutAbortOnlyWakesAndWaits) {
  TLoopThread thread;
  std::atomic<int> wakes{0};
  // The thread ends by itself after its second wake-up; WaitFinish must wake it each pass.
  thread.Body = [&](TLoopThread&) { return ++wakes < 2; };
  StartThread(&thread);
  TLoopThread* variable = &thread;

  // With false as the last argument the thread is neither stopped, aborted nor terminated. The
  // test never signals Event itself, so both wake-ups have to come from this call.
  thread.WaitFinish(variable, 10, false);

  EXPECT_EQ(wakes.load(), 2);
  EXPECT_TRUE(thread.Calls().empty());
  EXPECT_FALSE(thread.Terminated());
  EXPECT_TRUE(thread.IsFinished());
}

// WaitFinish watches the caller's variable as well as the thread. Once the variable is null or
// holds a different thread, the call returns even though the original worker is still running.
TEST(ZNUThreadBaseWaitFinish, ReturnsOnceTheCallersVariableNoLongerHoldsTheThread) {
  struct Case {
    const char* Name;
    bool PointAtAnother;
  };
  for (const Case& c : {Case{"cleared", false}, Case{"points at another", true}}) {
    SCOPED_TRACE(c.Name);
    TLoopThread other;
    vcl::TEvent release(true, false);
    auto* thread = new TLoopThread();
    TZNBaseThread* variable = thread;
    // The worker changes the owner's variable on the main thread, then keeps running, deaf to
    // termination, until released.
    vcl::TEvent inBody(true, false);
    thread->Body = [&](TLoopThread& self) {
      // Signalled before Synchronize, because that call needs the main thread; signalled
      // afterwards, the main thread's wait for inBody could time out.
      inBody.SetEvent();
      self.Synchronize([&] { variable = c.PointAtAnother ? &other : nullptr; });
      release.WaitFor(win::INFINITE);
      return false;
    };
    StartThread(thread);
    thread->Event->SetEvent();
    ASSERT_EQ(inBody.WaitFor(5000), vcl::wrSignaled);

    thread->WaitFinish(variable, 10, true);

    EXPECT_EQ(variable, c.PointAtAnother ? static_cast<TZNBaseThread*>(&other) : nullptr);
    EXPECT_FALSE(thread->Finished()) << "the thread still runs";
    // Has to come before the delete. The destructor joins the worker, which sits in an endless
    // wait on release and does not react to termination, so the reverse order would hang.
    release.SetEvent();
    delete thread;
  }
}

// Covers three starting points: a thread that never ran, whose end is carried out by the call
// itself, one that has already been joined, and one that was told to terminate but may still be in
// its loop.
TEST(ZNUThreadBaseWaitFinish, OnlyWaitFinishAnswersAtOnceForNeverStartedAndFinishedThreads) {
  bool terminated = false;
  TLoopThread never;
  never.OnTerminate = [&](vcl::TObject*) { terminated = true; };
  EXPECT_TRUE(never.OnlyWaitFinish(1000));
  EXPECT_TRUE(terminated);
  EXPECT_TRUE(never.IsFinished());

  TLoopThread finished;
  finished.Body = [](TLoopThread&) { return false; };
  StartThread(&finished);
  finished.Event->SetEvent();
  finished.WaitFor();
  EXPECT_TRUE(finished.OnlyWaitFinish(1000));

  TLoopThread stopping;
  StartThread(&stopping);
  // The test does not signal Event after this, so a worker already in its wait depends on the
  // library for the wake-up.
  stopping.Terminate();
  EXPECT_TRUE(stopping.OnlyWaitFinish(10));
}

TEST(ZNUThreadBaseWaitFinish, StartAndFinishRunsANeverStartedThreadToItsEnd) {
  TLoopThread thread;
  thread.StartAndFinish();
  // Polls instead of joining, so the test holds whether or not StartAndFinish itself blocks, and
  // any synchronised work is serviced meanwhile.
  ASSERT_TRUE(PumpUntil([&] { return thread.IsFinished(); }));
  EXPECT_TRUE(thread.Terminated());
}

// ---- Freeing -----------------------------------------------------------------------------

TEST(ZNUThreadBaseFree, FreeThreadStopsFreesAndClears) {
  TLoopThread* none = nullptr;
  // A null variable is accepted and stays null.
  ZNXFreeThread(none);
  EXPECT_EQ(none, nullptr);

  std::atomic<int> destroyed{0};
  for (bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "never started");
    auto* thread = new TLoopThread();
    thread->Destroyed = &destroyed;
    // Gives the object two candidates for freeing it, the thread itself and ZNXFreeThread. Exactly
    // one of them may do so, in both the started and the never started case.
    thread->SetFreeOnTerminate(true);
    if (started) StartThread(thread);
    ZNXFreeThread(thread);
    EXPECT_EQ(thread, nullptr);
  }
  // Read without pumping first, so both destructors must have run by the time the calls returned,
  // once per object.
  EXPECT_EQ(destroyed.load(), 2);
}

// Here the thread deletes itself and the caller only waits for its variable to be cleared.
// Normally OnTerminate does the clearing; the case without a handler requires the function to
// clear the variable on its own.
TEST(ZNUThreadBaseFree, TerminateAndWaitForFreeingAThreadThatFreesItself) {
  struct Case {
    const char* Name;
    bool Start;
    bool HandlerClears;
  };
  for (const Case& c : {Case{"never started", false, true}, Case{"running", true, true},
                        Case{"running, no handler", true, false}}) {
    SCOPED_TRACE(c.Name);
    std::atomic<int> destroyed{0};
    vcl::TObject* sender = nullptr;
    // Keeps the address apart from variable, which is null by the time the sender is compared.
    auto* created = new TLoopThread();
    TLoopThread* variable = created;
    created->Destroyed = &destroyed;
    created->SetFreeOnTerminate(true);
    if (c.HandlerClears)
      created->OnTerminate = [&](vcl::TObject* Sender) {
        sender = Sender;
        variable = nullptr;
      };
    if (c.Start) {
      StartThread(created);
      // The object still exists while this polls it, because nothing has asked the worker to end
      // yet.
      ASSERT_TRUE(PumpUntil([&] { return created->IsState.load() == zntsRun; }));
    }

    ZNXTerminateThreadAndWaitForFreeing(variable, 10);

    EXPECT_EQ(variable, nullptr);
    if (c.HandlerClears) {
      // Compares addresses only; the object may already be gone and must not be dereferenced.
      EXPECT_EQ(sender, created);
    }
    // The variable can be cleared before the object is destroyed, so the count is awaited. It also
    // keeps the local counter alive until the destructor has written to it.
    EXPECT_TRUE(PumpUntil([&] { return destroyed.load() == 1; })) << "the thread is freed";
  }
}

TEST(ZNUThreadBaseFree, TerminateAndWaitForFreeingStopsThenAborts) {
  std::vector<std::string> calls;
  std::atomic<int> destroyed{0};
  auto* created = new TLoopThread();
  TLoopThread* variable = created;
  created->Destroyed = &destroyed;
  created->SetFreeOnTerminate(true);
  created->OnTerminate = [&](vcl::TObject*) {
    // The record is copied out inside the handler, the last point where the object is known to
    // exist; after the call returns it may have been freed.
    calls = created->Calls();
    variable = nullptr;
  };
  StartThread(created);
  ZNXTerminateThreadAndWaitForFreeing(variable, 10);
  EXPECT_EQ(calls, (std::vector<std::string>{"StopThread", "Abort"}));
  EXPECT_TRUE(PumpUntil([&] { return destroyed.load() == 1; }));
}

TEST(ZNUThreadBaseFree, DeletingARunningWorkerStopsItFirst) {
  auto* thread = new TLoopThread();
  StartThread(thread);
  // Makes sure the delete meets a worker that has entered Execute, not one that has yet to begin.
  ASSERT_TRUE(PumpUntil([&] { return thread->IsState.load() == zntsRun; }));
  delete thread;  // terminated, woken and joined before its wake event goes
}

// ---- ZNXWait and SafeEnter ---------------------------------------------------------------

TEST(ZNUThreadBaseWait, ZNXWaitServicesTheMainThreadWhileItWaits) {
  vcl::TEvent aboutToSync(true, false);
  std::atomic<bool> ran{false};
  TLoopThread worker;
  worker.Body = [&](TLoopThread& self) {
    aboutToSync.SetEvent();
    // Blocks the worker until the main thread services it, which has to happen during ZNXWait.
    self.Synchronize([&] { ran = true; });
    return false;
  };
  StartThread(&worker);
  worker.Event->SetEvent();
  ASSERT_EQ(aboutToSync.WaitFor(5000), vcl::wrSignaled);
  ZNXWait(300);
  // Checked before the join, since WaitFor might service the call too and hide a ZNXWait that does
  // not.
  EXPECT_TRUE(ran.load());
  worker.WaitFor();
}

TEST(ZNUThreadBaseWait, ZNXWaitOnAWorkerOnlySleeps) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ZNXWait(5);
    // A negative duration has to return as well; taken as endless, it would hang the join below.
    ZNXWait(-1);
    done = true;
  });
  worker.join();
  EXPECT_TRUE(done.load());
}

// Sets up a circular wait: the worker holds the lock and waits for the main thread in Synchronize,
// while the main thread wants the lock. A plain acquire would deadlock, so SafeEnter has to
// service synchronised calls while it tries.
TEST(ZNUThreadBaseLock, SafeEnterOnTheMainThreadLetsAWorkerThatHoldsTheLockSynchronise) {
  TZNCriticalSection lock;
  vcl::TEvent holding(true, false);
  std::atomic<bool> synchronised{false};
  std::atomic<bool> released{false};
  TLoopThread worker;
  worker.Body = [&](TLoopThread& self) {
    lock.SafeEnter();  // a plain acquire on a worker
    holding.SetEvent();
    self.Synchronize([&] { synchronised = true; });
    // Set before the release, so once the main thread owns the lock it must see true.
    released = true;
    lock.Release();
    return false;
  };
  StartThread(&worker);
  worker.Event->SetEvent();
  ASSERT_EQ(holding.WaitFor(5000), vcl::wrSignaled);

  lock.SafeEnter();
  EXPECT_TRUE(synchronised.load());
  EXPECT_TRUE(released.load());
  lock.SafeEnter();  // re-entrant
  // Two entries on the main thread need two releases.
  lock.Release();
  lock.Release();
  worker.WaitFor();
}

TEST(ZNUThreadBaseLock, TryEnterReportsAHeldLock) {
  TZNCriticalSection lock;
  vcl::TEvent holding(true, false), release(true, false);
  // The holder has to be another thread: the lock is re-entrant, so the main thread could enter a
  // lock it held itself.
  std::thread worker([&] {
    lock.Acquire();
    holding.SetEvent();
    release.WaitFor(win::INFINITE);
    lock.Release();
  });
  ASSERT_EQ(holding.WaitFor(5000), vcl::wrSignaled);
  EXPECT_FALSE(lock.TryEnter_());
  release.SetEvent();
  worker.join();
  EXPECT_TRUE(lock.TryEnter_());
  // The successful try took the lock, so it has to be given back.
  lock.Release();
}

// ---- Error reporting ---------------------------------------------------------------------

class TErrorOwner : public vcl::TObject, public IZNThreadErrorOwner {
 public:
  TZNCamErrorEvent GetOnError() const override { return OnError; }
  TZNCamErrorEvent OnError;
};

// Each code selects a text with a different formatting problem. Execute stays empty because the
// tests call the reporting methods directly and never start the thread.
class TReporter : public TZNBaseThreadWithErrorHandling {
 public:
  explicit TReporter(vcl::TObject* Owner) : TZNBaseThreadWithErrorHandling(true, Owner) {}
  std::string GetErrorCodeString(int32_t Code) override {
    switch (Code) {
      case 1: return "Device %d failed: %s";
      case 2: return "Lost 50%% of the frames";
      case 3: return "Needs %d and %d";
      case 4: return "100% bad";
      default: return "Unknown error";
    }
  }
  int32_t GetErrorCodeBaseValue() override { return 5000; }

 protected:
  void Execute() override {}
};

struct TReport {
  vcl::TObject* Sender;
  TZNCamErrorSource Source;
  int32_t Code;
  std::string Text;
};

TEST(ZNUThreadBaseErrors, TextsAreFormattedAndNeverRaise) {
  TErrorOwner owner;
  std::vector<TReport> reports;
  owner.OnError = [&](vcl::TObject* Sender, TZNCamErrorSource Source, int32_t Code, const std::string& Text,
                      bool&) { reports.push_back({Sender, Source, Code, Text}); };
  TReporter reporter(&owner);

  // Code 1 is reported as 5000 + 1 = 5001, with 7 filling %d and "no signal" filling %s. The
  // return value is the critical flag, which this handler leaves as it was passed.
  EXPECT_FALSE(reporter.DoErrorEx(1, {7, "no signal"}, false));
  EXPECT_TRUE(reporter.DoErrorEx(2, {}, true));
  EXPECT_FALSE(reporter.DoErrorEx(3, {1}, false));  // too few arguments
  EXPECT_FALSE(reporter.DoError(4, false));         // a lone percent sign
  EXPECT_FALSE(reporter.DoErrorEx(1, {"seven", 7}, false));  // arguments of the wrong type

  ASSERT_EQ(reports.size(), 5u);
  // A text that cannot be formatted is delivered unchanged: too few arguments, a lone percent sign
  // or a wrong type. The doubled percent sign of code 2 becomes a single one even with no
  // arguments.
  const std::vector<std::pair<int32_t, std::string>> expected = {
      {5001, "Device 7 failed: no signal"}, {5002, "Lost 50% of the frames"}, {5003, "Needs %d and %d"},
      {5004, "100% bad"},                   {5001, "Device %d failed: %s"}};
  for (size_t i = 0; i < reports.size(); ++i) {
    // The sender is the owner, not the thread that reported the error.
    EXPECT_EQ(reports[i].Sender, &owner);
    EXPECT_EQ(reports[i].Source, zncesWebCamera);
    EXPECT_EQ(reports[i].Code, expected[i].first);
    EXPECT_EQ(reports[i].Text, expected[i].second);
  }
}

TEST(ZNUThreadBaseErrors, AHandlerCanMakeAnErrorCriticalButNotHarmless) {
  TErrorOwner owner;
  bool handlerSets = false;
  owner.OnError = [&](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool& IsCritical) {
    // Writes the flag in both directions, so the case with a critical reporter and a false handler
    // shows that a handler cannot lower it. The result is the logical or of the two flags.
    IsCritical = handlerSets;
  };
  TReporter reporter(&owner);
  struct Case {
    bool Reporter, Handler, Result;
  };
  for (const Case& c : {Case{false, false, false}, Case{false, true, true}, Case{true, false, true},
                        Case{true, true, true}}) {
    handlerSets = c.Handler;
    EXPECT_EQ(reporter.DoError(1, c.Reporter), c.Result) << c.Reporter << c.Handler;
  }
}

TEST(ZNUThreadBaseErrors, WithoutAHandlerTheFlagComesBack) {
  TErrorOwner silent;
  vcl::TObject notAnOwner;
  // Three ways to have no handler: an owner whose event is empty, an object without the error
  // interface, and no owner at all.
  for (vcl::TObject* owner : {static_cast<vcl::TObject*>(&silent), &notAnOwner, static_cast<vcl::TObject*>(nullptr)}) {
    TReporter reporter(owner);
    EXPECT_TRUE(reporter.DoErrorEx(1, {1, "x"}, true));
    EXPECT_FALSE(reporter.DoError(1, false));
  }
}

TEST(ZNUThreadBaseErrors, OnlyTheReportersOwnCriticalFlagSetsTheErrorCode) {
  TErrorOwner owner;
  owner.OnError = [](vcl::TObject*, TZNCamErrorSource, int32_t, const std::string&, bool& IsCritical) {
    IsCritical = true;
  };
  TReporter reporter(&owner);
  EXPECT_EQ(reporter.GetErrCode(), 0);
  // The two results differ on purpose: the handler makes the call return true, but the stored code
  // depends on the argument alone, which is false.
  EXPECT_TRUE(reporter.DoErrorSetCode(2, false));
  EXPECT_EQ(reporter.GetErrCode(), 0) << "the handler's flag does not count";
  EXPECT_TRUE(reporter.DoErrorSetCodeEx(1, {3, "x"}, true));
  EXPECT_EQ(reporter.GetErrCode(), 5001);
  // A later critical error replaces the stored code, 5001 by 5003.
  EXPECT_TRUE(reporter.DoErrorSetCode(3, true));
  EXPECT_EQ(reporter.GetErrCode(), 5003);
}

// ---- Device stream notices ---------------------------------------------------------------

class TStreamOwner : public vcl::TObject, public IZNVideoStreamOwner {
 public:
  void CallBeginVideoStream() override { Record("CallBeginVideoStream"); }
  void CallDoneVideoStream(int32_t Status) override { Record("CallDoneVideoStream " + std::to_string(Status)); }
  // Uses no lock because the notices are expected on the main thread only. OnMainThread drops to
  // false at the first call from elsewhere and stays there.
  void Record(const std::string& What) {
    Calls.push_back(What);
    OnMainThread = OnMainThread && vcl::IsMainThread();
  }
  std::vector<std::string> Calls;
  bool OnMainThread = true;
};

class TDeviceThread : public TZNBaseThreadDeviceVideoStreamSource {
 public:
  explicit TDeviceThread(vcl::TObject* Owner) : TZNBaseThreadDeviceVideoStreamSource(true, Owner) {}
  std::string GetErrorCodeString(int32_t) override { return "Device error"; }
  int32_t GetErrorCodeBaseValue() override { return 1000; }
  std::atomic<bool> Done{false};

 protected:
  // Plays a whole stream from start to end. Each notice needs the main thread, so the test has to
  // pump until Done, which is set after the last one.
  void Execute() override {
    DoWhenVideoStarts_Sync();
    DoOnStartVideoStream_Sync();
    // Critical, so the code is stored as 1000 + 9 = 1009; the end notice then passes that value on
    // as its status.
    DoErrorSetCode(9, true);
    DoWhenVideoEnds_Sync();
    Done = true;
  }
};

TEST(ZNUThreadBaseDevice, StreamNoticesRunOnTheMainThreadInOrder) {
  for (bool withEvents : {true, false}) {
    SCOPED_TRACE(withEvents ? "with events" : "without events");
    TStreamOwner owner;
    TDeviceThread thread(&owner);
    if (withEvents) {
      // A wrong sender is recorded as "?", which makes the comparison of the whole list fail.
      thread.FOnVideoStart = [&](vcl::TObject* Sender) { owner.Record(Sender == &owner ? "OnVideoStart" : "?"); };
      thread.FOnStartVideoStream = [&](vcl::TObject* Sender) {
        owner.Record(Sender == &owner ? "OnStartVideoStream" : "?");
      };
      thread.FOnEndVideoStream = [&](vcl::TObject* Sender, int32_t Status) {
        owner.Record(Sender == &owner ? "OnEndVideoStream " + std::to_string(Status) : "?");
      };
    }
    StartThread(&thread);
    ASSERT_TRUE(PumpUntil([&] { return thread.Done.load(); }));
    thread.WaitFor();
    // The owner's begin call falls between the two start events, and the end event comes before
    // the owner's done call. Without events the owner's two calls remain, in the same order.
    const std::vector<std::string> expected =
        withEvents ? std::vector<std::string>{"OnVideoStart", "CallBeginVideoStream", "OnStartVideoStream",
                                              "OnEndVideoStream 1009", "CallDoneVideoStream 1009"}
                   : std::vector<std::string>{"CallBeginVideoStream", "CallDoneVideoStream 1009"};
    EXPECT_EQ(owner.Calls, expected);
    EXPECT_TRUE(owner.OnMainThread);
  }
}

// ---- The byte pipe -----------------------------------------------------------------------

// Exposes the pipe's buffers to the test (read only while the worker does not run).
class TProbeDataThread : public TZNDataThread {
 public:
  TProbeDataThread() : TZNDataThread(true) {}
  int64_t Pending() { return tmp.GetSize(); }
  int64_t HandOver() { return Data.GetSize(); }
};

// Collects what a pipe delivers.
struct TCollector {
  std::mutex Lock;
  std::vector<uint8_t> Bytes;
  std::vector<int32_t> Batches;
  bool SizesMatch = true;

  // The returned handler captures this collector, so it must not be called after the collector is
  // gone. It runs on the pipe's worker, hence the lock around everything it changes.
  TZNOnGetData Handler() {
    return [this](vcl::TObject*, vcl::TMemoryStream* AStream, int32_t SourceSize) {
      std::lock_guard<std::mutex> lock(Lock);
      // The stream arrives positioned at its end, so the bytes are taken from Memory() and not
      // read from the current position.
      SizesMatch = SizesMatch && AStream->GetSize() == SourceSize && AStream->GetPosition() == SourceSize;
      Bytes.insert(Bytes.end(), AStream->Memory(), AStream->Memory() + SourceSize);
      Batches.push_back(SourceSize);
    };
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(Lock);
    return Bytes.size();
  }
};

// The values wrap at 256: Sequence(300) counts from 0 to 255 and then from 0 to 43.
std::vector<uint8_t> Sequence(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

TEST(ZNUThreadBaseDataThread, CopyFromTakesWhatTheStreamHolds) {
  struct Case {
    const char* Name;
    int64_t Position;
    int32_t Count;
    size_t From, Length;
  };
  // A count of 0 ignores the position and takes all 10 bytes, even from position 6. Any other
  // count starts at the position and is cut to what is left: from 7, a request for 5 yields 3, and
  // from 10 it yields none.
  const Case cases[] = {
      {"count 0: whole stream from its start", 6, 0, 0, 10},
      {"count within the stream", 2, 5, 2, 5},
      {"count larger than the stream", 0, 100, 0, 10},
      {"count beyond what remains", 7, 5, 7, 3},
      {"at the end", 10, 4, 0, 0},
  };
  const std::vector<uint8_t> content = Sequence(10, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    vcl::TMemoryStream stream;
    stream.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
    stream.SetPosition(c.Position);
    TProbeDataThread pipe;
    pipe.CopyFrom(&stream, c.Count);
    EXPECT_EQ(pipe.Pending(), static_cast<int64_t>(c.Length));

    TCollector collector;
    pipe.OnGetData = collector.Handler();
    pipe.CopyFromBuffer(nullptr, 0);  // wakes only
    pipe.Run();
    if (c.Length > 0) {
      ASSERT_TRUE(PumpUntil([&] { return collector.Size() == c.Length; }));
      EXPECT_EQ(collector.Bytes, std::vector<uint8_t>(content.begin() + static_cast<ptrdiff_t>(c.From),
                                                      content.begin() + static_cast<ptrdiff_t>(c.From + c.Length)));
    }
    TZNDataThread* variable = &pipe;
    // The collector was declared after the pipe and is destroyed first, so the worker has to be
    // finished before the scope ends.
    pipe.WaitFinish(variable, 10, true);
    EXPECT_TRUE(pipe.IsFinished());
  }
}

TEST(ZNUThreadBaseDataThread, PendingBytesGoOutInOneBatchOnTheWorker) {
  TProbeDataThread pipe;
  TCollector collector;
  std::atomic<bool> onWorker{true};
  auto collect = collector.Handler();
  pipe.OnGetData = [&](vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t SourceSize) {
    onWorker = onWorker && !vcl::IsMainThread() && Sender == &pipe;
    collect(Sender, AStream, SourceSize);
  };
  const std::vector<uint8_t> all = Sequence(300);
  // All three pieces are queued before the worker runs, so its first pass finds 300 bytes and
  // delivers them as one batch.
  for (size_t i = 0; i < 3; ++i) pipe.CopyFromBuffer(all.data() + i * 100, 100);
  pipe.Run();
  ASSERT_TRUE(PumpUntil([&] { return collector.Size() == all.size(); }));
  EXPECT_EQ(collector.Bytes, all);
  EXPECT_EQ(collector.Batches, std::vector<int32_t>{300});
  EXPECT_TRUE(collector.SizesMatch);
  EXPECT_TRUE(onWorker.load());

  // Later bytes follow in order, however they are batched.
  const std::vector<uint8_t> more = Sequence(5000, 7);
  // These 100 calls race with the running worker, so batch sizes are unpredictable and only the
  // order of the bytes is checked.
  for (size_t i = 0; i < more.size(); i += 50) pipe.CopyFromBuffer(more.data() + i, 50);
  ASSERT_TRUE(PumpUntil([&] { return collector.Size() == all.size() + more.size(); }));
  EXPECT_TRUE(std::equal(more.begin(), more.end(), collector.Bytes.begin() + 300));

  TZNDataThread* variable = &pipe;
  pipe.WaitFinish(variable, 10, true);
  EXPECT_TRUE(pipe.IsFinished());
}

// The pipe is never run, so only Abort can have emptied the buffers. Both ways of adding bytes are
// tried afterwards, as each has to refuse them.
TEST(ZNUThreadBaseDataThread, AbortEmptiesBothBuffersAndLaterBytesAreIgnored) {
  TProbeDataThread pipe;
  const std::vector<uint8_t> bytes = Sequence(64);
  pipe.CopyFromBuffer(bytes.data(), 64);
  ASSERT_EQ(pipe.Pending(), 64);
  pipe.Abort();
  EXPECT_EQ(pipe.Pending(), 0);
  EXPECT_EQ(pipe.HandOver(), 0);
  pipe.CopyFromBuffer(bytes.data(), 64);
  vcl::TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), 64);
  pipe.CopyFrom(&stream, 0);
  EXPECT_EQ(pipe.Pending(), 0);
}

// The limit is 0x80000, or 524288 pending bytes. That amount passes; 524289 makes IsCheckData
// block until the worker takes the bytes or Abort discards them.
TEST(ZNUThreadBaseDataThread, IsCheckDataHoldsProducersAboveTheLimitUntilDrained) {
  const std::vector<uint8_t> limit(0x80000, 0xAB);
  {
    TProbeDataThread pipe;
    pipe.CopyFromBuffer(limit.data(), static_cast<int32_t>(limit.size()));
    EXPECT_FALSE(pipe.IsCheckData()) << "exactly at the limit returns at once";
  }
  struct Case {
    const char* Name;
    bool Drain;  // released by the worker's drain, else by Abort
  };
  for (const Case& c : {Case{"drained", true}, Case{"aborted", false}}) {
    SCOPED_TRACE(c.Name);
    TCollector collector;  // outlives the pipe, which delivers to it
    TProbeDataThread pipe;
    pipe.OnGetData = collector.Handler();
    pipe.CopyFromBuffer(limit.data(), static_cast<int32_t>(limit.size()));
    pipe.CopyFromBuffer(limit.data(), 1);
    std::atomic<bool> returned{false};
    // The blocking call needs a thread of its own, since the test has to go on to release it.
    std::thread producer([&] {
      pipe.IsCheckData();
      returned = true;
    });
    // Gives a producer that is wrongly let through time to show itself before the check.
    PumpFor(50);
    EXPECT_FALSE(returned.load()) << "one byte over the limit holds the producer";
    if (c.Drain)
      pipe.Run();
    else
      pipe.Abort();
    EXPECT_TRUE(PumpUntil([&] { return returned.load(); }));
    producer.join();
  }
}

TEST(ZNUThreadBaseDataThread, DeletingARunningPipeStopsItFirst) {
  // Uses the library class directly, so no test destructor helps: deleting it has to stop the
  // worker by itself.
  auto* pipe = new TZNDataThread(true);
  std::atomic<int> delivered{0};
  pipe->OnGetData = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t) { ++delivered; };
  pipe->Run();
  const uint8_t byte = 1;
  pipe->CopyFromBuffer(&byte, 1);
  ASSERT_TRUE(PumpUntil([&] { return delivered.load() == 1; }));
  delete pipe;
}

TEST(ZNUThreadBaseDataThread, ACallbackThatRaisesCostsOnlyItsBatch) {
  TZNDataThread* pipe = new TZNDataThread(true);
  std::atomic<int> calls{0};
  pipe->OnGetData = [&](vcl::TObject*, vcl::TMemoryStream*, int32_t) {
    // The count rises before the throw, so the failed call is visible to the test as well.
    if (++calls == 1) throw std::runtime_error("consumer failed");
  };
  pipe->Run();
  const uint8_t byte = 1;
  pipe->CopyFromBuffer(&byte, 1);
  // The first batch must have reached the callback before another byte is sent; otherwise both
  // could go out together and the second call would never come.
  ASSERT_TRUE(PumpUntil([&] { return calls.load() == 1; }));
  pipe->CopyFromBuffer(&byte, 1);
  EXPECT_TRUE(PumpUntil([&] { return calls.load() == 2; }));
  ZNXFreeThread(pipe);
  EXPECT_EQ(pipe, nullptr);
}

}  // namespace
