// The intake and the decoder with their draw stage: bytes fed the way producers feed them reach a
// view as the pictures sent; the start notice, the consumer test, the integrity check, file mode,
// bitmap mode, pacing on the manual clock, the buffer cap, and stops that never wait out a pace.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "camera/ZNUThreads.h"
#include "tests/camera/PipelineFixtures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/Pump.h"

using namespace pipeline_test;
using Bytes = std::vector<uint8_t>;

namespace {

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Camera = std::make_unique<TFakeCamera>();
    Decoder()->SetFramePerSec(1000);
  }
  void TearDown() override { Camera.reset(); }

  TZNDecodeImage* Decoder() { return Camera->Pipeline->Decode.get(); }
  void Start() { Camera->StartGetDataThread(); }
  void AddView() {
    View = std::make_unique<TFakeView>("view", nullptr);
    Camera->Register(Camera->Views, View.get());
  }
  void Feed(const Bytes& B) { Camera->Pipeline->CopyFromBuffer(B.data(), static_cast<int32_t>(B.size())); }
  // Feeds the bytes in random pieces.
  void FeedSplit(const Bytes& B, std::mt19937& Rng) {
    for (size_t i = 0; i < B.size();) {
      const size_t n = std::min(B.size() - i, static_cast<size_t>(1 + Rng() % 97));
      Camera->Pipeline->CopyFromBuffer(B.data() + i, static_cast<int32_t>(n));
      i += n;
    }
  }
  bool WaitFrames(size_t Count, uint32_t TimeoutMs = 5000) {
    return PumpUntil([&] { return View->Count() >= Count; }, TimeoutMs);
  }

  std::unique_ptr<TFakeCamera> Camera;
  std::unique_ptr<TFakeView> View;
};

}  // namespace

TEST_F(PipelineTest, LiveStreamInRandomPiecesReachesTheViewAsThePicturesSent) {
  AddView();
  Start();
  std::mt19937 rng(3);
  for (int i = 0; i < 12; ++i) {
    Bytes frame = JpegOf(i);
    if (i % 3 == 1) frame = WithExifThumbnail(frame, JpegOf(300 + i, 16, 16));
    FeedSplit(frame, rng);
    if (i % 4 == 2) Feed({0xFF, 0xD9});  // a duplicate end marker
    ASSERT_TRUE(WaitFrames(static_cast<size_t>(i + 1))) << "picture " << i;
  }
  std::vector<int> expected;
  for (int i = 0; i < 12; ++i) expected.push_back(i);
  EXPECT_EQ(View->Indexes(), expected);
  EXPECT_TRUE(View->FromCameraSeen.load());
  EXPECT_EQ(Camera->StartNotices.load(), 1);
}

TEST_F(PipelineTest, LiveModeDecodesOnlyTheNewestOfWhatPiledUp) {
  AddView();
  Start();
  Bytes all;
  for (int i = 0; i < 5; ++i) {
    const Bytes f = JpegOf(i);
    all.insert(all.end(), f.begin(), f.end());
  }
  Feed(all);
  ASSERT_TRUE(WaitFrames(1));
  PumpFor(100);
  EXPECT_EQ(View->Indexes(), std::vector<int>{4});
}

// A live reader's frames: once the stream has started and the pipeline is idle, the newest frame
// of what the reader hands on is decoded and shown on the reader's own thread; the first frame
// (the start notice), a latency, a frame the pacing holds and a stopped reader keep their ways.
TEST_F(PipelineTest, ALiveReadersFrameIsShownOnItsOwnThreadWhenNothingElseWaits) {
  AddView();
  Start();
  // Hands [0, size) with its newest frame at Soi on a thread of its own, as the HTTP reader does.
  auto handOn = [&](const Bytes& B, size_t Soi, bool Stopped = false) {
    std::atomic<bool> done{false};
    std::thread::id id;
    std::thread reader([&] {
      id = std::this_thread::get_id();
      const ZNUThreads::TZNStopTest stop = [Stopped] { return Stopped; };
      Camera->Pipeline->CopyLiveFrame(B.data(), Soi, B.size(), stop);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    reader.join();
    return id;
  };
  auto lastThread = [&] { return View->Frames().back().Thread; };
  // Whether the frame Index of what is handed on is shown before the call returns, on the
  // reader's thread. A decoder still finishing its pass takes the frame in its turn: then the
  // hand-on is tried again once that frame is shown.
  auto shownOnReader = [&](const Bytes& B, size_t Soi, int Index) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const size_t before = View->Count();
      const std::thread::id id = handOn(B, Soi);
      if (View->Count() > before) return lastThread() == id && View->Indexes().back() == Index;
      if (!WaitFrames(before + 1)) return false;
      PumpFor(10);
    }
    return false;
  };

  // The first frame goes through the decoder, which gives the start notice.
  const std::thread::id first = handOn(JpegOf(0), 0);
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_NE(lastThread(), first);
  EXPECT_EQ(Camera->StartNotices.load(), 1);

  // Two frames in one hand-on: only the newest, on the reader's thread, and kept for snapshots.
  Bytes two = JpegOf(1);
  const size_t soi = two.size();
  const Bytes newest = JpegOf(2);
  two.insert(two.end(), newest.begin(), newest.end());
  ASSERT_TRUE(shownOnReader(two, soi, 2));
  TZNImageWrapper* snap = nullptr;
  double pts = 0;
  Decoder()->paint->GetSnapShot(snap, pts);
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(IndexOf(snap->GetBitmap()), 2);
  delete snap;
  for (int i : View->Indexes()) EXPECT_TRUE(i == 0 || i == 2) << i;

  // With a latency the draw stage's thread shows it.
  Decoder()->paint->Latency = 30;
  size_t shown = View->Count();
  const std::thread::id latent = handOn(JpegOf(3), 0);
  ASSERT_TRUE(WaitFrames(++shown));
  EXPECT_EQ(View->Indexes().back(), 3);
  EXPECT_NE(lastThread(), latent);
  Decoder()->paint->Latency = 0;

  // A stopped reader hands on nothing, and nothing stays staged.
  handOn(JpegOf(4), 0, true);
  PumpFor(100);
  EXPECT_EQ(View->Count(), shown);
  EXPECT_EQ(Decoder()->GetDataSize(), 0);

  // A frame the pacing holds does not hold the reader: the decoder keeps it and waits.
  handOn(JpegOf(5), 0);
  ASSERT_TRUE(WaitFrames(++shown));
  Decoder()->SetFramePerSec(0.25);  // a 4000 ms interval
  const auto t0 = std::chrono::steady_clock::now();
  handOn(JpegOf(6), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  PumpFor(150);
  EXPECT_EQ(View->Count(), shown);
  EXPECT_EQ(View->Indexes().back(), 5);
  Camera->Pipeline->Clear();
}

TEST_F(PipelineTest, WithoutConsumersTheStartNoticeFiresOnceAndNothingIsDecoded) {
  std::atomic<int> decoded{0};
  Decoder()->OnFPS = [&](vcl::TObject*) { ++decoded; };
  Start();
  for (int i = 0; i < 3; ++i) {
    Feed(JpegOf(i));
    ASSERT_TRUE(PumpUntil([&] { return Decoder()->GetDataSize() == 0 && Camera->StartNotices.load() == 1; }));
  }
  PumpFor(100);
  EXPECT_EQ(Camera->StartNotices.load(), 1);
  EXPECT_EQ(decoded.load(), 0);
  // A view registered later gets the next picture.
  AddView();
  Feed(JpegOf(7));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(View->Indexes(), std::vector<int>{7});
  EXPECT_EQ(decoded.load(), 1);
}

TEST_F(PipelineTest, FullIntegrityCheckDropsACutPictureWithoutAStartNotice) {
  AddView();
  Decoder()->JpegIntegrity = znjiFull;
  Start();
  Bytes cut = JpegOf(1);
  cut.resize(cut.size() / 3);
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  Feed(cut);
  PumpFor(200);
  EXPECT_EQ(Camera->StartNotices.load(), 0);
  EXPECT_EQ(View->Count(), 0u);
  Feed(JpegOf(2));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(View->Indexes(), std::vector<int>{2});
  EXPECT_EQ(Camera->StartNotices.load(), 1);
}

TEST_F(PipelineTest, ADamagedPictureSetsTheErrorFlagAndShowsNothing) {
  AddView();
  Start();
  Bytes bad = {0xFF, 0xD8};
  for (int i = 0; i < 500; ++i) bad.push_back(static_cast<uint8_t>(i % 200));
  bad.push_back(0xFF);
  bad.push_back(0xD9);
  Feed(bad);
  ASSERT_TRUE(PumpUntil([&] { return Decoder()->IsImgError.load(); }));
  EXPECT_EQ(View->Count(), 0u);
  Feed(JpegOf(3));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(View->Indexes(), std::vector<int>{3});
}

TEST_F(PipelineTest, FileModeDecodesEveryPictureInOrderThenReportsTheEndOnce) {
  AddView();
  // Paced slowly enough for the draw stage, which keeps only the newest frame, to show each one
  // even on a busy machine.
  Decoder()->SetFramePerSec(10);
  std::atomic<int> ends{0};
  std::atomic<size_t> framesAtEnd{0};
  Camera->Pipeline->SetOnEndFileDecode([&](vcl::TObject* Sender) {
    EXPECT_EQ(Sender, Camera->Pipeline);
    framesAtEnd = View->Count();
    ++ends;
  });
  Start();
  Camera->Pipeline->SetFileMode(true);
  Bytes all;
  for (int i = 0; i < 6; ++i) {
    const Bytes f = JpegOf(i);
    all.insert(all.end(), f.begin(), f.end());
  }
  const Bytes half = JpegOf(6);
  all.insert(all.end(), half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2));
  // Slices that do not align with the pictures.
  for (size_t i = 0; i < all.size(); i += 1000) {
    const size_t n = std::min<size_t>(1000, all.size() - i);
    Camera->Pipeline->CopyFromBuffer(all.data() + i, static_cast<int32_t>(n));
  }
  Camera->Pipeline->SetFileMode(false);
  const bool done = PumpUntil([&] { return ends.load() == 1 && View->Count() >= 6; });
  ASSERT_TRUE(done) << ends.load() << " ends, frames " << ::testing::PrintToString(View->Indexes());
  EXPECT_EQ(View->Indexes(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_GE(framesAtEnd.load(), 5u) << "the end came before the decoder had handed on the pictures";
  EXPECT_FALSE(Decoder()->GetFileMode());
  // Back in live mode: the next stream decodes newest-only, and no second end notice comes.
  Feed(JpegOf(9));
  ASSERT_TRUE(WaitFrames(7));
  PumpFor(50);
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(View->Indexes().back(), 9);
}

TEST_F(PipelineTest, FileModeSwitchedOffWithNothingLeftReportsTheEndAtOnce) {
  AddView();
  std::atomic<int> ends{0};
  std::thread::id firedOn;
  Camera->Pipeline->SetOnEndFileDecode([&](vcl::TObject*) {
    firedOn = std::this_thread::get_id();
    ++ends;
  });
  Start();
  Camera->Pipeline->SetFileMode(true);
  Feed(JpegOf(1));
  ASSERT_TRUE(WaitFrames(1));
  ASSERT_TRUE(PumpUntil([&] { return Decoder()->GetDataSize() == 0; }));
  Camera->Pipeline->SetFileMode(false);
  EXPECT_EQ(ends.load(), 1);
  EXPECT_EQ(firedOn, std::this_thread::get_id());
  EXPECT_FALSE(Decoder()->GetFileMode());
}

TEST_F(PipelineTest, ARawBitmapDropsPendingStreamBytesAndIsOutputOnce) {
  AddView();
  Start();
  const Bytes half = JpegOf(1);
  Feed(Bytes(half.begin(), half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2)));
  // A 24-bit bitmap of picture 5, 20 x 10 (rows of 60 bytes, padded to 60).
  const uint32_t c = ColourOf(5);
  Bytes bmp;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      bmp.push_back(static_cast<uint8_t>(c));
      bmp.push_back(static_cast<uint8_t>(c >> 8));
      bmp.push_back(static_cast<uint8_t>(c >> 16));
    }
  Camera->Pipeline->CopyFromBitmap(bmp.data(), static_cast<int32_t>(bmp.size()), 24, 20, 10);
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(View->Frames()[0].Index, 5);
  EXPECT_EQ(View->Frames()[0].Width, 20);
  // A wake without a new bitmap outputs nothing; a bitmap too small for its size is refused.
  Camera->Pipeline->CopyFromBuffer(nullptr, 0);
  Camera->Pipeline->CopyFromBitmap(bmp.data(), 100, 24, 20, 10);
  PumpFor(150);
  EXPECT_EQ(View->Count(), 1u);
  // The rest of the JPEG was dropped with the switch: stream bytes start afresh.
  Feed(Bytes(half.begin() + static_cast<std::ptrdiff_t>(half.size() / 2), half.end()));
  Feed(JpegOf(2));
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_EQ(View->Indexes(), (std::vector<int>{5, 2}));
}

TEST_F(PipelineTest, AFiftyMiBBodyWithoutPicturesStaysWithinTheCapAndThePipelineRecovers) {
  AddView();
  Start();
  Bytes block(1 << 20);
  std::mt19937 rng(11);
  for (uint8_t& b : block) b = static_cast<uint8_t>(rng() % 0xFF);  // never FF: no marker
  size_t largest = 0;
  for (int i = 0; i < 50; ++i) {
    Feed(block);
    largest = std::max(largest, static_cast<size_t>(Decoder()->GetDataSize()));
    if (i % 8 == 0) PumpFor(1);
  }
  ASSERT_TRUE(PumpUntil([&] {
    largest = std::max(largest, static_cast<size_t>(Decoder()->GetDataSize()));
    return !Decoder()->IsCheckData();
  }));
  PumpFor(100);
  largest = std::max(largest, static_cast<size_t>(Decoder()->GetDataSize()));
  EXPECT_LE(largest, ZNUThreads::kMaxUndecodedBytes);
  Feed(JpegOf(4));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(View->Indexes(), std::vector<int>{4});
  EXPECT_LE(static_cast<size_t>(Decoder()->GetDataSize()), 2u);
}

TEST_F(PipelineTest, ClearFromTheMainThreadDoesNotWaitOutALongPace) {
  AddView();
  Decoder()->SetFramePerSec(0.25);  // a 4000 ms interval
  Start();
  Feed(JpegOf(1));
  ASSERT_TRUE(WaitFrames(1));
  Feed(JpegOf(2));  // waits for its turn
  PumpFor(50);
  const auto t0 = std::chrono::steady_clock::now();
  Camera->Pipeline->Clear();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
  PumpFor(100);
  EXPECT_EQ(View->Indexes(), std::vector<int>{1});
}

TEST_F(PipelineTest, StoppingAtAVeryLowFrameRateIsPrompt) {
  AddView();
  Decoder()->SetFramePerSec(0.0001);
  Start();
  Feed(JpegOf(1));
  ASSERT_TRUE(WaitFrames(1));
  Feed(JpegOf(2));
  PumpFor(50);
  const auto t0 = std::chrono::steady_clock::now();
  Camera.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

// Pacing on the manual clock: with 25 frames per second a picture found 35 ms after the previous
// one is not held; one found 20 ms after it waits until the 40 ms are up.
TEST(PipelinePacing, HoldsAPictureUntilItsIntervalIsUpOnTheLibraryClock) {
  ManualClock clock;
  auto camera = std::make_unique<TFakeCamera>();
  TFakeView view("view", nullptr);
  camera->Register(camera->Views, &view);
  camera->Pipeline->Decode->SetFramePerSec(25);
  camera->StartGetDataThread();
  auto feed = [&](int i) {
    const Bytes f = JpegOf(i);
    camera->Pipeline->CopyFromBuffer(f.data(), static_cast<int32_t>(f.size()));
  };
  feed(0);
  ASSERT_TRUE(PumpUntil([&] { return view.Count() == 1; }));
  clock.Advance(35);
  feed(1);
  ASSERT_TRUE(PumpUntil([&] { return view.Count() == 2; }, 2000)) << "held although only 5 ms remained";
  clock.Advance(20);
  feed(2);
  PumpFor(200);
  EXPECT_EQ(view.Count(), 2u) << "20 ms after the previous picture it must wait";
  clock.Advance(19);
  PumpFor(150);
  EXPECT_EQ(view.Count(), 2u);
  clock.Advance(1);
  EXPECT_TRUE(PumpUntil([&] { return view.Count() == 3; }, 2000));
  EXPECT_EQ(view.Indexes(), (std::vector<int>{0, 1, 2}));
  camera.reset();
}
