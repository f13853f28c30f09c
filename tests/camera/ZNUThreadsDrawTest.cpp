// The draw stage: the fan-out order with a fresh copy for every sender, rotation into a buffer of
// its own, snapshots, the latency walk over queued frames, unregistering during an output, the
// capture file, motion detection and consumers that raise.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "camera/ZNUThreads.h"
#include "core/ZNUFuncImg.h"
#include "tests/camera/PipelineFixtures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Pump.h"

using namespace pipeline_test;

namespace {

// A draw stage on its own, with its consumer lists.
class DrawTest : public ::testing::Test {
 protected:
  // The stage keeps the addresses of the owner and the three lists, so consumers that a test adds
  // later are seen without building the stage anew. The thread is not started here; a test that
  // needs the queue calls Run itself.
  void SetUp() override { Draw = std::make_unique<TZNDrawImage>(&Owner, &Views, &Senders, &Recorders, vcl::TGUID{}); }
  void TearDown() override {
    // The stage goes before the consumers because the lists it reads hold plain pointers to them.
    Draw.reset();
    Consumers.clear();
  }
  // Registers under the display lock, as the stage may already be running. The list gets a plain
  // pointer while Consumers takes ownership, so the returned pointer stays good until TearDown.
  template <class T>
  T* Add(TZNConsumerList& List, const std::string& Name) {
    auto c = std::make_unique<T>(Name, &Log);
    T* p = c.get();
    Draw->LockDisplay();
    List.Add(p);
    Draw->UnlockDisplay();
    Consumers.push_back(std::move(c));
    return p;
  }

  vcl::TComponent Owner{nullptr};
  TZNConsumerList Views, Senders, Recorders;
  std::unique_ptr<TZNDrawImage> Draw;
  // Shared by the consumers and the events of a test, so one list of entries shows the order
  // across all of them.
  TCallLog Log;
  std::vector<std::unique_ptr<vcl::TComponent>> Consumers;
};

// A view that raises.
class TThrowingView : public TFakeView {
 public:
  using TFakeView::TFakeView;
  // Records the call before raising, so the log proves both that this view was reached and that
  // the walk went on after it.
  void ViewerGetImageBMP(vcl::TObject* S, TZNXBitmap* B, const vcl::TGUID& G, uint16_t I, bool F) override {
    TFakeView::ViewerGetImageBMP(S, B, G, I, F);
    throw std::runtime_error("view failed");
  }
};

}  // namespace

TEST_F(DrawTest, ConsumersAreCalledInOrderAndEverySenderGetsAFreshCopy) {
  Draw->OnGetImage = [&](vcl::TObject* Sender, TZNXBitmap* F) {
    EXPECT_EQ(Sender, &Owner);
    Log.Add("image", IndexOf(F));
  };
  Draw->OnGetImageEx = [&](vcl::TObject*, TZNXBitmap* F, double Pts) {
    EXPECT_EQ(Pts, 2.5);
    Log.Add("imageEx", IndexOf(F));
  };
  Add<TFakeView>(Views, "view1");
  auto* full = Add<TFakeView>(Views, "view2");
  // A full-screen view is registered like the others but must be passed over: view2 has no entry
  // in the expected log.
  full->FullScreen = true;
  Add<TThrowingView>(Views, "view3");
  Add<TFakeSender>(Senders, "sender1");
  Add<TFakeSender>(Senders, "sender2");
  Add<TFakeRecorder>(Recorders, "recorder1");
  Draw->LockDisplay();
  Draw->UnlockDisplay();
  EXPECT_TRUE(Draw->CanOutput());
  auto frame = FrameOf(9);
  const std::vector<uint32_t> before = frame->Data;
  Draw->OutputImageProtected(frame.get(), 2.5);
  // The entries carry the number read back from the pixels, so each 9 also shows that the consumer
  // got the right picture. sender1 following view3 proves that the exception did not end the
  // output.
  EXPECT_EQ(Log.Calls(), (std::vector<std::string>{"image:9", "imageEx:9", "view1:9", "view3:9", "sender1:9",
                                                   "sender2:9", "recorder1:9"}));
  EXPECT_EQ(frame->Data, before) << "the caller's frame was changed";
}

TEST_F(DrawTest, WithoutEventsOrConsumersNothingCanBeOutput) {
  EXPECT_FALSE(Draw->CanOutput());
  // One recorder is enough to make output worthwhile, with no view, sender or event present.
  Add<TFakeRecorder>(Recorders, "recorder");
  EXPECT_TRUE(Draw->CanOutput());
}

TEST_F(DrawTest, RotationTurnsTheOutputAndNeverTheCallersFrame) {
  auto* view = Add<TFakeView>(Views, "view");
  Draw->Rotation = znr90;
  auto frame = FrameOf(3, 640, 480);
  // With a clockwise quarter turn, pixel (x, y) of a 640 x 480 frame lands at (479 - y, x). The
  // marked pixel (0, 0) therefore ends at (479, 0), the last column of the first row.
  frame->ScanLine(0)[0] = 0xFF123456;  // a corner to follow
  const std::vector<uint32_t> before = frame->Data;
  uint32_t corner = 0;
  view->OnFrame = [&](TZNXBitmap* F) { corner = F->ScanLine(0)[F->GetWidth() - 1]; };
  Draw->OutputImageProtected(frame.get(), 0);
  ASSERT_EQ(view->Count(), 1u);
  EXPECT_EQ(view->Frames()[0].Width, 480);
  EXPECT_EQ(view->Frames()[0].Height, 640);
  EXPECT_EQ(corner, 0xFF123456u) << "a quarter turn clockwise puts the top-left corner top-right";
  EXPECT_EQ(frame->GetWidth(), 640);
  EXPECT_EQ(frame->GetHeight(), 480);
  EXPECT_EQ(frame->Data, before);
  // Through the queue too.
  Draw->Run();
  // The direct call above turned the frame within the call; here the stage's thread does the
  // output, so the test has to pump until the second frame arrives.
  Draw->AddToBuffer(frame.get(), 0);
  ASSERT_TRUE(PumpUntil([&] { return view->Count() == 2; }));
  EXPECT_EQ(view->Frames()[1].Width, 480);
  EXPECT_EQ(frame->Data, before);
}

TEST_F(DrawTest, SmoothingAndRotationTogether) {
  auto* view = Add<TFakeView>(Views, "view");
  auto* sender = Add<TFakeSender>(Senders, "sender");
  Draw->SmoothImage = true;
  Draw->Rotation = znr270;
  // The same picture goes in three times, so neither smoothing over earlier frames nor the turn
  // may alter the number read from it.
  for (int i = 0; i < 3; ++i) {
    auto frame = FrameOf(5, 64, 48);
    Draw->OutputImageProtected(frame.get(), 0);
  }
  ASSERT_EQ(view->Count(), 3u);
  for (const TFrameRecord& f : view->Frames()) {
    EXPECT_EQ(f.Width, 48);
    EXPECT_EQ(f.Height, 64);
    EXPECT_EQ(f.Index, 5);
  }
  EXPECT_EQ(sender->Frames().back().Width, 48) << "senders get the frame the views get";
}

TEST_F(DrawTest, SnapshotsAreTurnedCopiesOfTheNewestFrame) {
  double pts = -1;
  vcl::TBitmap* none = nullptr;
  // Before the first frame there is nothing to copy, and the pointer must stay null.
  Draw->GetCurrentImage(none, pts);
  EXPECT_EQ(none, nullptr);
  Draw->Rotation = znr90;
  auto frame = FrameOf(6, 64, 48);
  // Run is not called in this test, so the snapshots depend on what AddToBuffer stored and not on
  // a frame having been output.
  Draw->AddToBuffer(frame.get(), 1.5);
  vcl::TBitmap* a = nullptr;
  vcl::TBitmap* b = nullptr;
  Draw->GetCurrentImage(a, pts);
  Draw->GetCurrentImage(b, pts);
  // The caller owns what it is given. Two owners also require that each call returns a separate
  // bitmap, or it would be freed twice.
  std::unique_ptr<vcl::TBitmap> ownA(a), ownB(b);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetWidth(), 48);
  EXPECT_EQ(a->GetHeight(), 64);
  EXPECT_EQ(b->GetWidth(), 48);
  EXPECT_EQ(pts, 1.5);
  TZNImageWrapper* shot = nullptr;
  Draw->GetSnapShot(shot, pts);
  std::unique_ptr<TZNImageWrapper> ownShot(shot);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->GetBitmap()->GetWidth(), 48);
  EXPECT_EQ(IndexOf(shot->GetBitmap()), 6);
}

TEST_F(DrawTest, UnregisteringWaitsForAnOutputInProgress) {
  auto* view = Add<TFakeView>(Views, "view");
  std::atomic<bool> inside{false}, release{false}, returned{false};
  std::atomic<bool> callEnded{false};
  // Holds the output open inside the view until release is set, which gives the unregistering
  // below a call in progress to wait for.
  view->OnFrame = [&](TZNXBitmap*) {
    inside = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    callEnded = true;
  };
  std::thread producer([&] {
    auto frame = FrameOf(1);
    Draw->OutputImageProtected(frame.get(), 0);
  });
  ASSERT_TRUE(PumpUntil([&] { return inside.load(); }));
  // Has to be running before the main thread asks for the display lock: the main thread blocks
  // there, and only this thread can let the view finish.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // If LockDisplay did not wait, the main thread would have set returned long before these 150
    // ms were over.
    EXPECT_FALSE(returned.load());
    release = true;
  });
  Draw->LockDisplay();
  // Holding the display lock means that no output is under way, so the view can leave the list
  // without being in the middle of a call.
  Views.Remove(view);
  Draw->UnlockDisplay();
  returned = true;
  EXPECT_TRUE(callEnded.load()) << "the view was unregistered while it was being called";
  producer.join();
  releaser.join();
  // Later frames no longer reach it.
  auto frame = FrameOf(2);
  Draw->OutputImageProtected(frame.get(), 0);
  EXPECT_EQ(view->Count(), 1u);
}

TEST_F(DrawTest, WithLatencyZeroABusyStageOutputsOnlyTheNewestFrame) {
  auto* view = Add<TFakeView>(Views, "view");
  Draw->Run();
  Draw->LockDisplay();  // the stage is busy
  for (int i = 0; i < 6; ++i) {
    auto frame = FrameOf(i);
    Draw->AddToBuffer(frame.get(), 0);
    // Gives the stage time to take frame 0 and block on the display lock, so that frames 1 to 5
    // pile up behind it.
    if (i == 0) PumpFor(50);
  }
  Draw->UnlockDisplay();
  ASSERT_TRUE(PumpUntil([&] { return !view->Indexes().empty() && view->Indexes().back() == 5; }));
  PumpFor(50);
  // Normally frames 0 and 5 are shown. If the stage was too slow to take frame 0 during the pause,
  // only frame 5 is, hence an upper bound and not an exact count.
  EXPECT_LE(view->Count(), 2u);
}

// Latency 500 with frames every 40 ms while the stage was blocked: the next pass outputs the
// newest frames that span just over 500 ms and drops the older ones.
TEST(DrawLatency, APassOutputsTheNewestFramesWithinTheLatency) {
  // Declared first so that it is destroyed last and outlives the stage that reads it.
  ManualClock clock;
  vcl::TComponent owner(nullptr);
  TZNConsumerList views, senders, recorders;
  TFakeView view("view", nullptr);
  views.Add(&view);
  auto draw = std::make_unique<TZNDrawImage>(&owner, &views, &senders, &recorders, vcl::TGUID{});
  draw->Latency = 500;
  draw->Run();
  (void)draw->GetDiffTime();
  auto add = [&](int i) {
    // The clock moves before the frame is handed in, so each frame counts as 40 ms after the one
    // before.
    clock.Advance(40);
    auto frame = FrameOf(i);
    draw->AddToBuffer(frame.get(), 0);
  };
  add(0);
  ASSERT_TRUE(PumpUntil([&] { return view.Count() == 1; }));
  // Blocked: the stage takes frame 1 and then waits for the display; 2 s of frames pile up.
  draw->LockDisplay();
  add(1);
  PumpFor(200);
  for (int i = 2; i <= 51; ++i) add(i);
  draw->UnlockDisplay();
  // The pacing between the frames of a pass runs on the library clock: move it along.
  ASSERT_TRUE(PumpUntil([&] {
    clock.Advance(5);
    return !view.Indexes().empty() && view.Indexes().back() == 51;
  }));
  PumpFor(50);
  std::vector<int> expected{0, 1};
  // Counting back from frame 51, twelve frames make 480 ms, still within 500, and the thirteenth
  // makes 520 and ends the walk. 51 - 12 = 39 is thus the oldest frame kept; 2 to 38 are dropped.
  for (int i = 39; i <= 51; ++i) expected.push_back(i);
  EXPECT_EQ(view.Indexes(), expected) << "the newest frames spanning just over 500 ms, the older ones dropped";
  draw.reset();
}

// A frame that came more than 1000 ms after its predecessor has DiffTime 0 and bounds its pass.
TEST(DrawLatency, AFrameAfterAGapBoundsThePass) {
  ManualClock clock;
  vcl::TComponent owner(nullptr);
  TZNConsumerList views, senders, recorders;
  TFakeView view("view", nullptr);
  views.Add(&view);
  auto draw = std::make_unique<TZNDrawImage>(&owner, &views, &senders, &recorders, vcl::TGUID{});
  // Far more than the 1780 ms that all eight frames span, so the latency alone would drop none of
  // them and only the gap can end the walk.
  draw->Latency = 10000;
  draw->Run();
  // All eight frames reach one pass: the stage can neither take them in (image lock) nor output
  // (display lock) while they are handed in.
  draw->LockDisplay();
  draw->LockImage();
  (void)draw->GetDiffTime();
  for (int i = 0; i < 8; ++i) {
    // Frame 5 comes 1500 ms after frame 4, beyond the 1000 ms limit. The walk back from frame 7
    // stops at it, leaving 5, 6 and 7.
    clock.Advance(i == 5 ? 1500 : 40);
    auto frame = FrameOf(i);
    draw->AddToBuffer(frame.get(), 0);
  }
  draw->UnlockImage();
  draw->UnlockDisplay();
  ASSERT_TRUE(PumpUntil([&] {
    clock.Advance(5);
    return !view.Indexes().empty() && view.Indexes().back() == 7;
  }));
  PumpFor(50);
  const std::vector<int> got = view.Indexes();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(std::vector<int>(got.end() - 3, got.end()), (std::vector<int>{5, 6, 7}));
  // The size and tail checks tolerate an earlier frame ahead of the last three, but frame 4, just
  // before the gap, must not appear.
  EXPECT_EQ(std::find(got.begin(), got.end(), 4), got.end());
  draw.reset();
}

TEST_F(DrawTest, TheCaptureFileHoldsOnePartPerFrameAndABadNameRaises) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zentrio-capture-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so tmpl holds the real folder
  // only after this call.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  auto* view = Add<TFakeView>(Views, "view");
  EXPECT_THROW(Draw->SetFileInfo(dir + "/missing/folder/x.mjpg", true), vcl::Exception);
  auto frame = FrameOf(1);
  Draw->OutputImageProtected(frame.get(), 0);  // frames flow without a file
  EXPECT_EQ(view->Count(), 1u);
  const std::string file = dir + "/capture.mjpg";
  Draw->SetFileInfo(file, false);
  Draw->SetFileInfo(file, true);
  for (int i = 2; i < 5; ++i) {
    auto f = FrameOf(i);
    Draw->OutputImageProtected(f.get(), 0);
  }
  // Capture is switched off before reading, so the test looks at a finished file. It should hold
  // frames 2, 3 and 4; frame 1 was output before capture began.
  Draw->SetFileInfo(file, false);
  std::ifstream in(file, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  size_t parts = 0;
  for (size_t at = content.find("--myboundary\r\nContent-length: "); at != std::string::npos;
       at = content.find("--myboundary\r\nContent-length: ", at + 1))
    ++parts;
  EXPECT_EQ(parts, 3u);
  // Searching backwards from position 0 can match only at the very start, so this checks that
  // nothing precedes the first header.
  EXPECT_EQ(content.rfind("--myboundary\r\nContent-length: ", 0), 0u);
  // The first part decodes to its frame.
  const size_t body = content.find("\r\n\r\n") + 4;
  const size_t next = content.find("--myboundary", body);
  TZNImageWrapper w;
  vcl::TMemoryStream s;
  s.WriteBuffer(content.data() + body, static_cast<int64_t>(next - body));
  // Writing leaves the position at the end of the stream; without the rewind the loader would find
  // no data.
  s.SetPosition(0);
  ASSERT_TRUE(w.LoadFromStream(&s));
  EXPECT_EQ(IndexOf(w.GetBitmap()), 2);
  std::filesystem::remove_all(dir);
}

namespace {
class TMotionProvider : public IGlobalMotionDetectorProperties {
 public:
  TZNGlobalMotionDetectorProperties* GetMotionDetectorProperties() override { return &Properties; }
  TZNGlobalMotionDetectorProperties Properties{nullptr};
};
}  // namespace

TEST_F(DrawTest, MotionDetectionHandsEveryFrameAndItsDetectorToTheRegionsEvent) {
  TMotionProvider provider;
  Draw->FMDP = &provider;
  std::vector<int> regionsSeen;
  // The event runs before OutputImageProtected returns, so regionsSeen can be checked without
  // pumping. A failed ASSERT leaves only this lambda, and the missing entry then fails the size
  // check below.
  Draw->OnGetRegions = [&](vcl::TObject* Sender, TZNXBitmap* Img, TZNMotionDetector* Detector) {
    EXPECT_EQ(Sender, &Owner);
    ASSERT_NE(Detector, nullptr);
    int valid = 0;
    for (int i = 0; i < 64; ++i) valid += Detector->IsRectValid(i) ? 1 : 0;
    regionsSeen.push_back(valid);
    EXPECT_EQ(IndexOf(Img) >= 0, true);
  };
  auto* view = Add<TFakeView>(Views, "view");
  auto a = FrameOf(1, 160, 120);
  auto b = FrameOf(1, 160, 120);
  // Both frames show picture 1; b differs only in a 40 x 40 square, 1600 of its 19200 pixels.
  for (int y = 40; y < 80; ++y)
    for (int x = 40; x < 80; ++x) b->ScanLine(y)[x] = 0xFFFFFFFF;
  // Repeating one frame gives the detector a matching reference. Only the fourth result is
  // required to be zero, and the earlier ones are left open.
  for (int i = 0; i < 4; ++i) Draw->OutputImageProtected(a.get(), 0);
  Draw->OutputImageProtected(b.get(), 0);
  ASSERT_EQ(regionsSeen.size(), 5u);
  EXPECT_EQ(regionsSeen[3], 0) << "a frame like its reference has no region";
  EXPECT_GE(regionsSeen[4], 1) << "the white square is a change";
  EXPECT_EQ(view->Count(), 5u);
}
