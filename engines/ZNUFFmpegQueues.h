#pragma once
// The presentation queue of the FFmpeg engine: decoded pictures waiting for their time, and the
// thread that shows each when the engine's clock says so. Used while the engine decodes sound, so
// that the reading thread can deliver sound as soon as it is decoded.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/Thread.h"

class TZNXFFMPEG;

// One queued picture: an owned copy and its presentation time in seconds.
class TZNFFmpegBitmapItem : public vcl::TCollectionItem {
 public:
  explicit TZNFFmpegBitmapItem(vcl::TCollection* Collection) : vcl::TCollectionItem(Collection) {}
  std::unique_ptr<TZNXBitmap> FBitmap;
  double FPts = 0;
};

// First in, first out.
class TZNFFmpegBitmapCollection : public vcl::TCollection {
 public:
  TZNFFmpegBitmapCollection() : vcl::TCollection(vcl::TCollection::ItemClassOf<TZNFFmpegBitmapItem>()) {}
  // Appends a copy of Bitmap.
  void AddBitmap(TZNXBitmap* Bitmap, double Pts);
  // Hands over the first picture (the caller owns it then) and removes its item; False when empty.
  bool PopBitmap(std::unique_ptr<TZNXBitmap>& Bitmap, double& Pts);
};

// Shows the queued pictures of its engine in time. Created suspended by the engine, which stops it
// (Terminate, then its end event) and frees it when the play closes.
class TZNFFmpegBitmapQueueThread : public vcl::TThread {
 public:
  // The queue holds at most this many pictures before the reader waits.
  static constexpr int kMaxQueued = 10;

  TZNFFmpegBitmapQueueThread(TZNXFFMPEG* Owner, vcl::TEvent* EndEvent);
  ~TZNFFmpegBitmapQueueThread() override;

  // Under the queue's lock; AddBitmap then wakes the thread.
  void AddBitmap(TZNXBitmap* Bitmap, double Pts);
  bool PopBitmap(std::unique_ptr<TZNXBitmap>& Bitmap, double& Pts);
  // kMaxQueued or more pictures wait.
  bool IsFull();
  // Pictures added and not yet shown or dropped.
  int32_t PendingCount() const { return FPending.load(); }
  // Names the calling thread after the class.
  void SetName();

  std::string FThreadName = "TZNFFmpegBitmapQueueThread";

 protected:
  void Execute() override;
  // A terminate wakes every wait of the thread.
  void TerminatedSet() override;

 private:
  vcl::TCriticalSection FBitmapsCriticalSection;
  TZNFFmpegBitmapCollection FBitmaps ZN_GUARDED_BY(FBitmapsCriticalSection);
  vcl::TEvent FNewBitmapEvent{false, false};  // auto reset
  vcl::TEvent FStopEvent{true, false};        // set by Terminate; pacing waits on it
  std::atomic<int32_t> FPending{0};
  TZNXFFMPEG* FOwner;
  vcl::TEvent* FEndEvent;                     // the engine's; set when Execute ends
};
