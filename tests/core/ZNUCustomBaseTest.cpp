/*
 * Tests the worker thread that calls NextFrame once per period, through a subclass that counts its
 * frames and a camera that counts its notices. A threaded test sets its hooks, starts the thread,
 * calls PlayVideoStream and pumps the main thread until a counter or state shows progress. Stop
 * only pauses the frames, while StopVideo outside a stop ends the thread. Counters and flags used
 * by both threads are atomic, and the frame times have a lock. Other tests call the worker without
 * starting its thread and check settings or state directly.
 */
#include "core/ZNUCustomBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUBitmap.h"
#include "platform/vcl/System.h"
#include "support/ManualClock.h"
#include "support/Pump.h"

namespace {

// The camera side: notes the notices it gets.
class FakeCamera : public vcl::TObject, public IZNFrameClockOwner {
 public:
  // The counters are atomic, so a notice may come from either thread while the test reads them.
  void CallBeginVideoStream() override { Begins.fetch_add(1); }
  void CallDoneVideoStream(int32_t) override { Dones.fetch_add(1); }
  void CallClearLastFrame() override { Clears.fetch_add(1); }
  std::atomic<int> Begins{0}, Dones{0}, Clears{0};
};

// A worker whose frame step counts, runs a hook, and acts as the desktop does while aborting.
class FakeWorker : public TZNCustomBase {
 public:
  // The base is handed an alias and a camera but keeps neither, as the first test checks. A test
  // that wants notices sets ZNCamera itself.
  explicit FakeWorker(vcl::TObject* camera = nullptr) : TZNCustomBase(true, "ignored", camera) {}
  // The thread must end here, while this class is still whole: it calls the NextFrame below and
  // uses FTimes and OnFrame, which are destroyed right after this body.
  ~FakeWorker() override { TerminateAndWait(); }

  void NextFrame() override {
    // A step that runs during a Stop asks to end the video and returns uncounted, so Frames holds
    // just the steps that got past this check.
    if (FAborting.load()) {
      StopVideo();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(FTimesLock);
      // The time is stored before Frames goes up, so a test that has seen Frames reach 3 finds at
      // least three times in the list.
      FTimes.push_back(std::chrono::steady_clock::now());
    }
    Frames.fetch_add(1);
    // Runs on the worker thread, after the count went up and with the lock released. A hook can
    // therefore read its own frame number from Frames, starting at 1, and may block without
    // holding up Times().
    if (OnFrame) OnFrame();
  }
  int32_t GetVideoDeviceCount() override { return 0; }
  std::string GetVideoDeviceList(int32_t) override { return {}; }
  void SetVideoDeviceIndex(int32_t) override {}
  void SetVideoResolution(TZNVideoResolution) override {}
  void CreateVideoDeviceList() override {}
  void SetVideoDevice(int32_t) override {}
  void FillVideoDeviceList(vcl::TStrings*) override {}

  // Returns a copy made under the lock, since the worker may still be adding to the list.
  std::vector<std::chrono::steady_clock::time_point> Times() {
    std::lock_guard<std::mutex> lock(FTimesLock);
    return FTimes;
  }

  using TZNCustomBase::acapture;
  using TZNCustomBase::FAborting;
  using TZNCustomBase::Frame;
  using TZNCustomBase::FVideoDeviceList;
  using TZNCustomBase::isStartVideo;
  using TZNCustomBase::ResHeight;
  using TZNCustomBase::ResWidth;
  using TZNCustomBase::StopVideo;
  using TZNCustomBase::vPlay;
  using TZNCustomBase::vStop;

  std::atomic<int> Frames{0};
  std::function<void()> OnFrame;  // set before the thread starts

 private:
  std::mutex FTimesLock;
  std::vector<std::chrono::steady_clock::time_point> FTimes;
};

// A wait of 0 only asks about the handle and returns at once; it is signalled when the thread has
// ended.
bool Ended(FakeWorker& worker) { return worker.WaitForHandle(0) == vcl::wrSignaled; }

TEST(ZNUCustomBase, AFreshWorkerHasTheDefaultsAndKeepsNeitherAliasNorCamera) {
  FakeCamera camera;
  FakeWorker worker(&camera);
  EXPECT_EQ(worker.ZNCamera, nullptr);
  EXPECT_EQ(worker.GetAlias(), "");
  EXPECT_EQ(worker.GetInterval(), 1000);
  EXPECT_EQ(worker.GetBrightness(), 96);
  EXPECT_EQ(worker.GetContrast(), 4);
  EXPECT_EQ(worker.GetZoomPercent(), 100);
  EXPECT_EQ(worker.GetVideoResolution(), zn160_120);
  EXPECT_EQ(worker.GetVideoDeviceIndex(), 0);
  EXPECT_EQ(worker.GetFlip(), 0);
  EXPECT_EQ(worker.ResWidth, 160);
  EXPECT_EQ(worker.ResHeight, 120);
  EXPECT_EQ(worker.FVideoDeviceList, nullptr);
  EXPECT_EQ(worker.acapture, nullptr);
  // The frame object exists from the start but holds no picture, so it can be asked IsEmpty
  // without a null check.
  ASSERT_NE(worker.Frame, nullptr);
  EXPECT_TRUE(worker.Frame->IsEmpty());
  EXPECT_FALSE(worker.vPlay.load());
  EXPECT_FALSE(worker.vStop.load());
  EXPECT_FALSE(worker.IsVideoPlaying());
  EXPECT_NE(worker.Event, nullptr);
  EXPECT_EQ(worker.IsState.load(), zntsNotInit);
}

TEST(ZNUCustomBase, SettingsAndTheIntervalOfAFrameRate) {
  FakeWorker worker;
  struct Case {
    double Fps;
    int32_t Interval;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The interval is 1000 / Fps in whole milliseconds, held between 1 and the largest int32_t. 400
  // gives 2.5 and so 2, 2000 gives 0.5 and is lifted to 1, and 1e-9 gives 1e12 and is capped.
  // Zero, negative rates and NaN have no usable quotient and give 1.
  for (const Case& c : {Case{25, 40}, Case{400, 2}, Case{2000, 1}, Case{1e9, 1}, Case{0.5, 2000}, Case{3, 333},
                        Case{0, 1}, Case{-10, 1}, Case{nan, 1}, Case{1e-9, std::numeric_limits<int32_t>::max()}}) {
    SCOPED_TRACE(c.Fps);
    worker.SetFramePerSec(c.Fps);
    EXPECT_EQ(worker.GetInterval(), c.Interval);
  }

  // The accepted range is 1 to 10000 with both ends included; after any value outside it the zoom
  // reads 100.
  for (int32_t z : {0, 10001, -5}) {
    worker.SetZoomPercent(z);
    EXPECT_EQ(worker.GetZoomPercent(), 100) << z;
  }
  worker.SetZoomPercent(1);
  EXPECT_EQ(worker.GetZoomPercent(), 1);
  worker.SetZoomPercent(10000);
  EXPECT_EQ(worker.GetZoomPercent(), 10000);

  worker.SetFlipHorizontally(true);
  worker.SetFlipVertically(true);
  // Horizontal flip is bit 1 and vertical flip bit 2, so both make 3, and clearing one leaves the
  // other alone.
  EXPECT_EQ(worker.GetFlip(), 3);
  worker.SetFlipHorizontally(false);
  EXPECT_EQ(worker.GetFlip(), 2);
  EXPECT_FALSE(worker.GetFlipHorizontally());
  EXPECT_TRUE(worker.GetFlipVertically());
  EXPECT_TRUE(worker.SetFlipHorizontallyFlipVertically(true, false));
  EXPECT_EQ(worker.GetFlip(), 1);

  worker.SetBrightness(128);
  worker.SetContrast(128);
  EXPECT_EQ(worker.GetBrightness(), 128);
  EXPECT_EQ(worker.GetContrast(), 128);
}

TEST(ZNUCustomBase, StopAndPlayCyclesPauseAndResumeOnTheSameThread) {
  FakeCamera camera;
  auto worker = std::make_unique<FakeWorker>();
  worker->ZNCamera = &camera;
  worker->SetFramePerSec(200);  // 5 ms
  std::vector<std::string> events;
  // The sender is the camera and not the worker, so ZNCamera has to be set before the first play.
  worker->FBeginDoneVideo = [&](vcl::TObject* Sender) {
    EXPECT_EQ(Sender, &camera);
    events.push_back("begin");
  };
  worker->FStartVideoStream = [&](vcl::TObject* Sender) {
    EXPECT_EQ(Sender, &camera);
    EXPECT_TRUE(vcl::IsMainThread());
    events.push_back("start");
  };
  worker->FEndVideoStream = [&](vcl::TObject*, int32_t) { events.push_back("end"); };
  StartThread(worker.get());
  // The running state is reached before any play, which lets the next check prove that a started
  // thread alone makes no frames.
  ASSERT_TRUE(PumpUntil([&] { return worker->IsState.load() == zntsRun; }));
  EXPECT_EQ(worker->Frames.load(), 0) << "no frames before PlayVideoStream";

  for (int cycle = 1; cycle <= 4; ++cycle) {
    SCOPED_TRACE(cycle);
    // The counter runs on through the cycles, so each cycle measures from its own starting point.
    const int before = worker->Frames.load();
    worker->PlayVideoStream();
    EXPECT_EQ(camera.Begins.load(), cycle);
    ASSERT_TRUE(PumpUntil([&] { return worker->Frames.load() >= before + 3; }));
    worker->Stop();
    EXPECT_FALSE(worker->vPlay.load());
    // Read after Stop has returned. A step already past its abort check may still add one, hence
    // the + 1 below.
    const int stopped = worker->Frames.load();
    PumpFor(30);  // six periods
    EXPECT_LE(worker->Frames.load(), stopped + 1) << "at most the frame that was under way";
    EXPECT_FALSE(Ended(*worker)) << "a stop keeps the thread";
  }
  // Four cycles with a begin and a start each make eight, and the last two entries belong to the
  // fourth cycle.
  EXPECT_EQ(events.size(), 8u);
  EXPECT_EQ(events[6], "begin");
  EXPECT_EQ(events[7], "start");
  EXPECT_EQ(camera.Dones.load(), 0) << "no stream was started, so none is ended";
  EXPECT_EQ(camera.Clears.load(), 0);

  // A second pointer goes to WaitFinish, and the unique_ptr keeps ownership. The worker is still
  // read after the call, so the call ends the thread and leaves freeing the object to reset.
  FakeWorker* held = worker.get();
  worker->WaitFinish(held, 100, true);
  EXPECT_TRUE(Ended(*worker));
  EXPECT_EQ(worker->IsState.load(), zntsFinish);
  // The handlers refer to events, which is declared after worker and would be destroyed first at
  // the end of the test.
  worker.reset();
}

TEST(ZNUCustomBase, AFrameThatSeesAStopDoesNotEndTheClock) {
  // The frame step runs into a Stop: it finds FAborting set and asks to stop the video, as the
  // desktop does. The stop only pauses; the next PlayVideoStream gets frames again.
  FakeWorker worker;
  worker.SetFramePerSec(200);
  // askStop arms the hook for one frame, inFrame says the step has arrived, release lets it go on
  // and stepDone says its StopVideo has returned. Together they fix the order of the two threads
  // without relying on timing.
  std::atomic<bool> inFrame{false}, release{false}, askStop{false}, stepDone{false};
  worker.OnFrame = [&] {
    // The exchange takes the request back, so the frames after the restart run straight through.
    if (!askStop.exchange(false)) return;
    inFrame.store(true);
    while (!release.load()) std::this_thread::yield();
    worker.StopVideo();  // what a step that read FAborting during the Stop goes on to do
    stepDone.store(true);
  };
  StartThread(&worker);
  worker.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return worker.Frames.load() >= 1; }));
  askStop.store(true);
  ASSERT_TRUE(PumpUntil([&] { return inFrame.load(); }));
  // The step is still spinning here and is released only by the next line. Stop must therefore
  // return without waiting for a frame under way, or this test would hang.
  worker.Stop();
  release.store(true);
  ASSERT_TRUE(PumpUntil([&] { return stepDone.load(); }));
  // Four periods, enough for a clock that was wrongly ended to show it in the two checks below.
  PumpFor(20);
  EXPECT_FALSE(worker.vStop.load());
  EXPECT_FALSE(Ended(worker));

  const int before = worker.Frames.load();
  worker.PlayVideoStream();
  EXPECT_TRUE(PumpUntil([&] { return worker.Frames.load() >= before + 3; })) << "frames again after the stop";
}

TEST(ZNUCustomBase, StopVideoOutsideAStopEndsTheClockForGood) {
  FakeWorker worker;
  worker.SetFramePerSec(200);
  std::atomic<bool> once{false};
  worker.OnFrame = [&] {
    // Just the first frame asks for the end. No Stop is under way then, so the request takes
    // effect and vStop stays set.
    if (!once.exchange(true)) worker.StopVideo();
  };
  StartThread(&worker);
  worker.PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return Ended(worker); }));
  EXPECT_EQ(worker.IsState.load(), zntsFinish);
  EXPECT_TRUE(worker.vStop.load());
  // The thread has already ended, so the count must stay at the one frame that asked for the stop.
  worker.RunVideo();  // cannot play again
  EXPECT_EQ(worker.Frames.load(), 1);
}

TEST(ZNUCustomBase, PlayDuringAStopClearsTheViewsInstead) {
  FakeCamera camera;
  FakeWorker worker;
  worker.ZNCamera = &camera;
  int begins = 0;
  worker.FBeginDoneVideo = [&](vcl::TObject*) { ++begins; };
  // The flag is set by hand and no thread is started, so everything here runs on the test's own
  // thread and begins can be a plain int.
  worker.FAborting.store(true);  // as a handler run from inside Stop sees it
  worker.PlayVideoStream();
  EXPECT_EQ(camera.Clears.load(), 1);
  EXPECT_EQ(camera.Begins.load(), 0);
  EXPECT_EQ(begins, 0);
  EXPECT_FALSE(worker.vPlay.load());
  // Stop returns early because the flag is set and leaves it alone, so the test has to clear it
  // before the play that should work.
  worker.Stop();  // a Stop already running: nothing
  worker.FAborting.store(false);
  worker.PlayVideoStream();
  EXPECT_EQ(begins, 1);
  EXPECT_TRUE(worker.vPlay.load());
}

TEST(ZNUCustomBase, TheTimeAFrameTakesComesOffTheNextWait) {
  // On a clock the test moves: the first frame "takes" 1500 ms of a 1000 ms period and the second
  // 995 ms, so the next waits are 1 ms and 5 ms, not a period each.
  ManualClock clock;
  // Made after the clock, so the worker is also destroyed before it if the test leaves early.
  auto worker = std::make_unique<FakeWorker>();
  worker->SetFramePerSec(1);
  worker->OnFrame = [&] {
    const int n = worker->Frames.load();
    // Moving the clock inside the frame step makes the jump count as time the frame took. 1000 -
    // 1500 is negative, so the wait falls to the least, 1 ms; for the second frame 1000 - 995
    // leaves 5 ms.
    if (n == 1) clock.Advance(1500);
    if (n == 2) clock.Advance(995);
  };
  StartThread(worker.get());
  worker->PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return worker->Frames.load() >= 3; }, 3000));
  const auto times = worker->Times();
  using std::chrono::milliseconds;
  // The times come from the real steady clock, not from the one the test moves, so they measure
  // the true wait. Half a period tells a shortened wait from a full one and leaves room for a slow
  // machine.
  EXPECT_LT(times[1] - times[0], milliseconds(500));
  EXPECT_LT(times[2] - times[1], milliseconds(500));
  // Joined before the clock goes back to the real one.
  FakeWorker* held = worker.get();
  worker->WaitFinish(held, 100, true);
  worker.reset();
}

TEST(ZNUCustomBase, FreeingAWaitingWorkerDoesNotWaitOutItsPeriod) {
  auto worker = std::make_unique<FakeWorker>();
  // After the first frame the worker has almost the whole 4 s still to wait. Freeing it must cut
  // that wait short, and the 2 s limit lies well below what waiting it out would take.
  worker->SetFramePerSec(0.25);  // 4 s
  StartThread(worker.get());
  worker->PlayVideoStream();
  ASSERT_TRUE(PumpUntil([&] { return worker->Frames.load() >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

TEST(ZNUCustomBase, AWorkerNeverStartedIsFreedAtOnce) {
  auto worker = std::make_unique<FakeWorker>();
  worker->SetFramePerSec(0.25);  // 4 s
  // Play is asked for although no thread exists to carry it out. The destructor must then not wait
  // for a thread that never ran.
  worker->PlayVideoStream();
  // Without its thread nothing plays.
  EXPECT_EQ(worker->Frames.load(), 0);
  const auto start = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

}  // namespace
