// Workers detecting while the main thread changes parameters, items and assigns whole parameter
// objects (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUFuncImg.h"
#include "core/ZNUGUIDFuncs.h"
#include "tests/core/MotionFrames.h"

using namespace motiontest;
using vcl::TRect;

namespace {

// Waits (up to 5 s) until the workers have detected twice more than now.
void AwaitProgress(const std::atomic<int>& Detections) {
  const int seen = Detections.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Detections.load() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

const vcl::TGUID kSources[] = {StringToGUIDA("{0A0A0A0A-1111-2222-3333-444455556666}"),
                               StringToGUIDA("{0B0B0B0B-1111-2222-3333-444455556666}")};

// Frames with a square moving along the diagonal.
std::vector<TFrame> MovingFrames(int32_t W, int32_t H, int Count) {
  std::vector<TFrame> frames;
  for (int i = 0; i < Count; ++i) frames.push_back(TFrame(W, H).Fill(10 + i * 7, 10 + i * 5, 30, 30));
  return frames;
}

// The same as frame buffers (each worker has its own: copying from a frame buffer touches it).
std::vector<std::unique_ptr<TZNXBitmap>> MovingBitmaps(int32_t W, int32_t H, int Count) {
  std::vector<std::unique_ptr<TZNXBitmap>> out;
  for (const TFrame& f : MovingFrames(W, H, Count)) {
    auto b = std::make_unique<TZNXBitmap>(W, H);
    std::memcpy(b->ScanLine(0), f.Frame().Pixels, static_cast<size_t>(W) * H * 4);
    out.push_back(std::move(b));
  }
  return out;
}

// What the receiver does for one frame of a source: the look-up and the flags under the lock, then
// the detection against the detector's own reference without it, then the regions are read and
// copied into the reference.
int DetectOne(TZNMultiMotionDetectorProperties& P, const vcl::TGUID& Source, TZNXBitmap* Frame) {
  TZNMotionDetector* d;
  TZNBoundsTestMode testMode;
  {
    TZNMotionDetectorPropertiesLock lock(&P);
    TZNDetectionRegionItem* item = P.GetProperty(Source);
    const bool run = ((P.GetUseGlobalParams() || item == nullptr) && P.GetSearchRegion()) ||
                     (!P.GetUseGlobalParams() && item != nullptr && item->GetSearchRegion());
    if (!run) return 0;
    d = P.GetMotionDetector(Source);
    d->NeedResizeArea = item != nullptr ? item->NeedResizeArea.exchange(false) : P.NeedResizeArea.exchange(false);
    testMode = item != nullptr ? item->GetTestMode() : P.GetTestMode();
  }
  TZNXBitmap* mask = nullptr;
  const int32_t n = d->DetectChanges(Frame, d->oImg, mask);
  delete mask;
  int valid = 0;
  if (testMode != znstmNone) {
    d->oImg->AssignZNXBitmap(Frame);
    return 0;
  }
  for (int32_t i = 0; i < n; ++i)
    if (d->IsRectValid(i)) {
      const TRect r = d->GetRect(i);
      d->oImg->CopyRect(r, Frame, r);
      ++valid;
    }
  return valid;
}

TEST(MotionDetectorThreads, WorkersDetectWhileTheMainThreadChangesEverything) {
  TZNMultiMotionDetectorProperties p(nullptr);
  p.SetSearchRegion(true);
  TZNMultiMotionDetectorProperties other(nullptr);
  other.SetSearchRegion(true);
  other.SetUseGlobalParams(false);
  TZNDetectionRegionItem* otherItem = other.GetItems()->Add();
  otherItem->SetGUIDFrom(GUIDToStringA(kSources[0]));
  otherItem->SetSearchRegion(true);
  otherItem->SetChangedAreaProcessingMode(zncapmOriginalSize);

  std::atomic<bool> stop{false};
  std::atomic<int> detections{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&, w] {
      const auto frames = MovingBitmaps(320, 240, 8);
      const auto small = MovingBitmaps(160, 120, 8);
      const vcl::TGUID& source = kSources[w];
      for (int i = 0; !stop.load() || i < 50; ++i) {
        // Now and then frames of another size.
        const auto& set = (i / 16) % 2 == 0 ? frames : small;
        DetectOne(p, source, set[i % set.size()].get());
        detections.fetch_add(1);
        if (i > 100000) break;
      }
    });

  for (int round = 0; round < 200; ++round) {
    p.SetPixelColorThreshold(round % 2 == 0 ? 8 : -1);
    p.SetPixelColorThresholdB(10 + round % 5);
    p.SetMinChangeAreaSize(round % 7);
    p.SetMaxChangeAreaCount(round % 3 == 0 ? 2 : 30);
    p.SetChangedAreaProcessingMode(round % 4 < 2 ? zncapmAuto : zncapmOriginalSize);
    p.SetTestMode(round % 9 == 0 ? znstmRectangles : round % 9 == 1 ? znstmChangedFragments : znstmNone);
    p.SetUseGlobalParams(round % 6 < 3);
    // Items come, change and go.
    TZNDetectionRegionItem* item = p.GetItems()->Add();
    item->SetGUIDFrom(GUIDToStringA(kSources[round % 2]));
    item->SetSearchRegion(round % 3 != 0);
    item->SetPixelColorThreshold(round % 30);
    item->SetChangedAreaProcessingMode(round % 2 == 0 ? zncapmOriginalSize : zncapmAuto);
    if (p.GetItems()->Count() > 3) p.GetItems()->Delete(0);
    if (p.GetItems()->Count() > 1) p.GetItems()->GetItem(p.GetItems()->Count() - 1)->SetIndex(0);
    if (round % 25 == 24) {
      p.Assign(&other);
      p.GetItems()->Clear();
    }
    // A worker may not have detected yet: wait for some progress now and then.
    if (round % 50 == 0) AwaitProgress(detections);
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_GT(detections.load(), 0);
}

TEST(MotionDetectorThreads, GlobalDetectorWhileTheMainThreadSetsParameters) {
  TZNGlobalMotionDetectorProperties p(nullptr);
  TZNGlobalMotionDetectorProperties other(nullptr);
  other.SetChangedAreaProcessingMode(zncapmOriginalSize);
  other.SetTestMode(znstmChangedFragments);
  const std::vector<TFrame> frames = MovingFrames(320, 240, 8);
  std::atomic<bool> stop{false};
  std::atomic<int> detections{0};
  std::thread worker([&] {
    std::unique_ptr<TZNMotionImage> mask;
    for (int i = 0; !stop.load() || i < 50; ++i) {
      // The camera's draw stage: the detector, the flag passed on, one detection.
      TZNMotionDetector* d = p.GetMotionDetector();
      d->NeedResizeArea = p.NeedResizeArea.exchange(false);
      const int32_t n = d->DetectChanges(frames[i % frames.size()], frames[(i + 3) % frames.size()], mask);
      for (int32_t k = 0; k < n; ++k) (void)d->GetRect(k);
      detections.fetch_add(1);
      if (i > 100000) break;
    }
  });
  for (int round = 0; round < 300; ++round) {
    p.SetChangedAreaProcessingMode(round % 2 == 0 ? zncapmAuto : zncapmOriginalSize);
    p.SetTestMode(round % 5 == 0 ? znstmRectangles : znstmNone);
    p.SetPixelColorThreshold(round % 20 - 5);
    p.GetMotionDetector()->SetMaxChangeAreaCount(round % 40);
    if (round % 30 == 29) p.Assign(&other);
    if (round % 60 == 0) AwaitProgress(detections);
  }
  stop = true;
  worker.join();
  EXPECT_GT(detections.load(), 0);
}

}  // namespace
