#pragma once
// The camera's frame pipeline: three workers that a camera creates suspended and starts once, at
// its first stream start.
//   - TZNGetData takes the raw bytes of a stream (or raw bitmaps) from whatever feeds the camera
//     and hands them to the decoder; producers only ever hold its staging lock (a live reader
//     only tries the pipeline's locks), so a busy decoder never blocks a network read.
//   - TZNDecodeImage cuts the byte stream into JPEG frames and decodes them: in a live stream only
//     the newest complete frame, in a file (file mode) every frame in order, paced to the frame
//     rate; raw bitmaps (bitmap mode) pass without pacing. A live reader's newest frame that
//     finds the pipeline idle is decoded on the reader's own thread instead (CopyLiveFrame).
//   - TZNDrawImage keeps the newest frame for snapshots, holds frames back when a latency is set,
//     applies smoothing, rotation and motion detection, appends to the capture file, and hands
//     each frame to the camera's image events and to every registered view, sender and recorder,
//     in that order, on its own thread (or, for frames output at once, on the producer's).
//
// Locks, in the order they are taken: the intake's data lock, then the decoder's staging lock;
// the decoder's pass lock, then its staging lock and then the draw stage's image lock; the draw
// stage's display lock, then its frame queues, then the capture-file lock, then whatever the
// consumers take. Main-thread callers take the pass, data and display locks with SafeEnter, so
// workers that synchronise with the main thread while holding them cannot dead-lock it.
//
// The pipeline's owner (the camera) is only ever the Sender of the events and consumer calls.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"

class TZNConsumerList;
class TZNImageWrapper;
class TZNImageList;
class TZNMotionDetector;
class IGlobalMotionDetectorProperties;

// JPEG start of image and end of image.
inline constexpr uint8_t SOI[2] = {0xFF, 0xD8};
inline constexpr uint8_t EOI[2] = {0xFF, 0xD9};

// A frame handed to a handler with its time stamp.
using TZNImageEventEx = std::function<void(vcl::TObject* Sender, TZNXBitmap* AImage, double ATime)>;
// A frame and the motion detector that has just searched it.
using TZNGetRegionsEvent =
    std::function<void(vcl::TObject* Sender, TZNXBitmap* AImg, TZNMotionDetector* ARegionObject)>;

// ---------------------------------------------------------------------------------------------
// Cutting a JPEG byte stream into frames
// ---------------------------------------------------------------------------------------------

namespace ZNUThreads {

// Undecoded bytes the decoder keeps at most (what arrives beyond them without forming a frame is
// dropped, keeping from the last start of a picture).
inline constexpr size_t kMaxUndecodedBytes = size_t(8) * 1024 * 1024;
// Staged bytes at which IsCheckData holds a producer.
inline constexpr size_t kCheckDataThreshold = 524288;

// Asked during long searches whether to give up (the thread is terminating).
using TZNStopTest = std::function<bool()>;

// One frame in a buffer: Start is the offset of its start marker, End the offset just after its
// end marker.
struct TZNFrameSpan {
  size_t Start;
  size_t End;
};

enum TZNFrameWalk : uint8_t { znfwComplete, znfwNeedMore, znfwMalformed };

// Walks the marker structure of the frame whose start marker is at Soi: segments by their
// lengths, then each scan's entropy-coded data (stuffed bytes and restart markers skipped) up to
// the next marker, until the end marker. Complete: Eoi is the offset of the frame's own end
// marker (a picture embedded in a segment, such as an EXIF thumbnail, is stepped over). NeedMore:
// the frame goes on past n. Malformed: the bytes do not follow the marker structure. Reach is how
// far the walk has stepped (for NeedMore it may lie past n, at the end of a segment not yet
// complete).
TZNFrameWalk WalkJpegFrame(const uint8_t* p, size_t n, size_t Soi, size_t& Eoi, size_t& Reach);

// Live mode: the newest complete frame. The last end marker (byte pairs from offset n - 2 down to
// 1), then the nearest start marker before it (from that offset minus 2 down to 0). When that
// start marker belongs to a picture embedded in a segment of an enclosing frame, the enclosing
// frame is taken instead, or nothing while it has not ended. False when there is no frame (or
// Stop said to give up).
bool FindNewestFrame(const uint8_t* p, size_t n, size_t& Soi, size_t& End, const TZNStopTest* Stop);

// File mode: every complete frame in order, scanning forward from offset 0: at a start marker the
// frame runs to its own end marker (by the marker walk; as the markers stand, to the first end
// marker after it, when the walk does not understand the bytes). A frame not yet complete ends the
// scan, unless Final (no more bytes will come). Returns the offset after the last frame found, 0
// when none.
size_t FindFramesInOrder(const uint8_t* p, size_t n, bool Final, std::vector<TZNFrameSpan>& Frames,
                         const TZNStopTest* Stop);

// Where the remainder after a frame that ends at End begins: End, or End + 2 when another end
// marker follows at once.
size_t RemainderStart(const uint8_t* p, size_t n, size_t End);

// Where to keep a buffer of n bytes from so that at most Cap bytes stay: 0 when n <= Cap; else the
// last start marker when what follows it fits, else only a final FF (which may begin a marker).
size_t CapStart(const uint8_t* p, size_t n, size_t Cap);

// The pacing of both JPEG modes: what is left of the frame interval SleepMSec since Old, when more
// than 10 ms are left; else 0.
int64_t PaceRemaining(int64_t SleepMSec, int64_t Now, int64_t Old);

// Waits until the library clock reaches Until, on Event (whoever stops the wait sets it), in steps
// of at most 100 ms; Cancel is asked after every step. False when cancelled.
bool WaitUntilClock(int64_t Until, vcl::TEvent& Event, const std::function<bool()>& Cancel);

}  // namespace ZNUThreads

class TZNDecodeImage;
class TZNDrawImage;

// ---------------------------------------------------------------------------------------------
// Intake
// ---------------------------------------------------------------------------------------------

class TZNGetData : public TZNBaseThread {
 public:
  // Suspended. The lists are the owner's consumer lists (not owned). DataSize pre-sizes the
  // hand-over buffer's capacity. Creates the decoder, which creates the draw stage.
  TZNGetData(vcl::TObject* AOwner, TZNConsumerList* CamViews, TZNConsumerList* CamSenders,
             TZNConsumerList* CamRecorders, const vcl::TGUID& GUID, int32_t DataSize);
  // Stops this thread, then stops and frees the decoder (and with it the draw stage).
  ~TZNGetData() override;

  // Starts this thread, then the decoder and the draw stage.
  void Run();
  // Appends to the staged bytes (a raw bitmap waiting there is dropped) and wakes the thread;
  // nothing once terminated. Count 0: the whole stream from its start; otherwise up to Count bytes
  // from the stream's position (never more than the stream holds from there), which advances.
  void CopyFrom(vcl::TStream* Stream, int32_t Count);
  // The same for a block of memory; nothing is appended when Count <= 0, but the thread is woken.
  void CopyFromBuffer(const void* Buffer, int32_t Count);
  // A live reader's bytes [0, Count) whose newest whole frame is [Soi, Count): when nothing is
  // staged or waiting anywhere in the pipeline, the frame is decoded and handed on here, on the
  // caller's thread (no wake-up of the intake or the decoder); otherwise, or when the decoder
  // would pace it, the bytes are staged as CopyFromBuffer does. Stop is asked under the pipeline's
  // locks just before the frame is decoded: once it holds, nothing more is handed on.
  void CopyLiveFrame(const uint8_t* Bytes, size_t Soi, size_t Count, const ZNUThreads::TZNStopTest& Stop);
  // Replaces what is staged with one raw bitmap of Size bytes (BPP bits per pixel, Width x
  // Height, rows bottom-up) and wakes the thread; a newer bitmap replaces an older one not yet
  // taken. Nothing once terminated.
  void CopyFromBitmap(const void* Buffer, int32_t Size, int32_t BPP, int32_t Width, int32_t Height);
  // Switches the decoder's file mode. Switching it off first hands the decoder what is staged, so
  // every byte of a file is decoded in order.
  void SetFileMode(bool Value);
  // Drops everything staged and waiting, in all three stages (callable from the main thread).
  void Clear();
  void Abort() override;
  void StopThread() override;
  // Holds the caller while more than 524 288 bytes are staged here or in the decoder, until the
  // thread is terminated; returns False.
  bool IsCheckData();
  // The size of the block being handed to the decoder.
  int32_t GetDataSize();

  // The handler that learns that the decoder has finished a file (Sender = this object); fired on
  // the decode thread, or on the caller's thread when file mode is switched off with nothing left
  // to decode. Tag identifies who set it: ClearOnEndFileDecode clears only that handler, and waits
  // for a notice in progress.
  void SetOnEndFileDecode(vcl::TNotifyEvent Handler, const void* Tag = nullptr);
  void ClearOnEndFileDecode(const void* Tag);
  bool HasOnEndFileDecode(const void* Tag) const;

  vcl::TObject* const Owner;
  // The owner's consumer lists.
  const TZNNotOwned<TZNConsumerList> CamViews;
  const TZNNotOwned<TZNConsumerList> CamSenders;
  const TZNNotOwned<TZNConsumerList> CamRecorders;
  // The decoder.
  std::unique_ptr<TZNDecodeImage> Decode;

 protected:
  void Execute() override;

 private:
  void FireEndFileDecode();
  // Moves the staged bytes into the hand-over buffer and passes them to the decoder; holds the
  // data lock.
  void HandOver();

  // Lock-free.
  std::atomic<bool> FStopping{false};

  // Any thread, under TmpSection: what is staged.
  vcl::TCriticalSection TmpSection;
  std::vector<uint8_t> tmp ZN_GUARDED_BY(TmpSection);
  int32_t FBitmapBPP ZN_GUARDED_BY(TmpSection) = 0;
  int32_t FBitmapWidth ZN_GUARDED_BY(TmpSection) = 0;
  int32_t FBitmapHeight ZN_GUARDED_BY(TmpSection) = 0;
  bool FBitmapMode ZN_GUARDED_BY(TmpSection) = false;

  // Any thread, under DataSection: the hand-over.
  TZNCriticalSection DataSection;
  std::vector<uint8_t> Data ZN_GUARDED_BY(DataSection);

  // Any thread, under FEndLock: the end-of-file handler and its firing.
  mutable std::recursive_mutex FEndLock;
  vcl::TNotifyEvent FOnEndFileDecode;
  const void* FEndTag = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Decoder
// ---------------------------------------------------------------------------------------------

class TZNDecodeImage : public TZNBaseThread {
 public:
  // Suspended; creates the draw stage with the same owner, lists and GUID. Live JPEG mode, 25
  // frames per second, no integrity check.
  TZNDecodeImage(vcl::TObject* AOwner, TZNConsumerList* CamViews, TZNConsumerList* CamSenders,
                 TZNConsumerList* CamRecorders, const vcl::TGUID& GUID, int32_t DataSize);
  // Stops this thread and frees the draw stage.
  ~TZNDecodeImage() override;

  // Starts this thread, then the draw stage.
  void Run();
  // Takes Size bytes: in bitmap mode they replace what is staged (one raw bitmap), otherwise they
  // are appended; a change between the modes drops what was staged. Wakes the thread.
  void CopyFrom(const uint8_t* Bytes, size_t Size, bool BitmapMode, int32_t BPP, int32_t Width, int32_t Height);
  // The frame rate that paces both JPEG modes; the interval is 1000 / Value ms, rounded (0 for a
  // rate that is not above 0).
  void SetFramePerSec(double Value);
  double GetFramePerSec() const { return FFramePerSec.load(); }
  // Switching on: every frame of what arrives is decoded in order. Switching off: what is left is
  // decoded, then OnEndFileDecode fires (at once, on the caller's thread, when nothing is left) and
  // the decoder is back in live mode. Nothing when the mode does not change.
  void SetFileMode(bool Value);
  bool GetFileMode() const { return FFileMode.load(); }
  // Drops what is staged and waiting, blanks the decode target and clears the draw stage
  // (callable from the main thread).
  void Clear();
  void Abort() override;
  void StopThread() override;
  // More than 524 288 bytes are staged.
  bool IsCheckData();
  // The number of undecoded bytes.
  int32_t GetDataSize();
  // Decodes the frame [Bytes, Bytes + Size) on the caller's thread and hands it on, as a live
  // pass would, when the decoder is idle in live JPEG mode (nothing staged or undecoded), the
  // stream's start notice was given and the frame would not be paced; False, doing nothing,
  // otherwise. Stop is asked under the pass lock before the frame is decoded.
  bool DecodeLiveFrame(const uint8_t* Bytes, size_t Size, const ZNUThreads::TZNStopTest& Stop);

  vcl::TObject* const Owner;
  // The owner's consumer lists.
  const TZNNotOwned<TZNConsumerList> CamViews;
  const TZNNotOwned<TZNConsumerList> CamSenders;
  const TZNNotOwned<TZNConsumerList> CamRecorders;

  // The image coder reported a damaged picture (also a decode that produced nothing); the reader
  // of the stream clears it.
  std::atomic<bool> IsImgError{false};
  // The start notice has been given for the current stream; the camera clears it when it
  // prepares the next stream.
  std::atomic<bool> isStartVideo{false};
  // Check applied to each frame before it is decoded; a frame that fails it is dropped.
  std::atomic<TZNJpegIntegrity> JpegIntegrity{znjiNone};
  // Start of the stream (Sender = the owner), on the main thread, with the first frame that
  // passes the integrity check. Set while the decoder is idle (before a stream starts).
  vcl::TNotifyEvent OnStartVideoStream;
  // After each decoded frame (Sender = this object), on the thread that decoded it (the decode
  // thread, or a live reader's). Set before Run.
  vcl::TNotifyEvent OnFPS;
  // Set by the intake to its forwarding handler.
  vcl::TNotifyEvent OnEndFileDecode;

  // The draw stage and the decode target.
  std::unique_ptr<TZNDrawImage> paint;
  std::unique_ptr<TZNImageWrapper> img;

 protected:
  void Execute() override;

 private:
  void DoPass();
  void DecodeLive() ZN_REQUIRES(AccessSection);
  void DecodeFile(bool Final) ZN_REQUIRES(AccessSection);
  void OutputBitmap() ZN_REQUIRES(AccessSection);
  // Paces, then loads the frame [Start, End) of Data. False when the pass is to stop.
  bool PaceAndLoad(size_t Start, size_t End) ZN_REQUIRES(AccessSection);
  void LoadFrame(size_t Start, size_t End) ZN_REQUIRES(AccessSection);
  void LoadBytes(const uint8_t* Bytes, size_t Size) ZN_REQUIRES(AccessSection);
  // Keeps the bytes after a frame that ended at End.
  void KeepRemainder(size_t End) ZN_REQUIRES(AccessSection);
  void ApplyCap();
  bool PassCancelled() const { return Terminated() || FStopping.load(); }
  void WakePacing();

  // Lock-free.
  std::atomic<bool> FStopping{false};
  std::atomic<int64_t> SleepMSec{40};
  std::atomic<double> FFramePerSec{25.0};
  std::atomic<bool> FFileMode{false};
  std::atomic<size_t> FDataSize{0};
  std::atomic<size_t> FTmpSize{0};
  vcl::TEvent FPaceEvent{true, false};  // ends a pacing wait early
  ZNUThreads::TZNStopTest FStopTest;    // set in the constructor

  // Any thread, under Section: what CopyFrom staged.
  vcl::TCriticalSection Section;
  std::vector<uint8_t> tmp ZN_GUARDED_BY(Section);
  bool FBitmapMode ZN_GUARDED_BY(Section) = false;  // of what is staged
  bool FNewBitmap ZN_GUARDED_BY(Section) = false;   // a bitmap arrived since the last output
  int32_t FBitmapBPP ZN_GUARDED_BY(Section) = 0;
  int32_t FBitmapWidth ZN_GUARDED_BY(Section) = 0;
  int32_t FBitmapHeight ZN_GUARDED_BY(Section) = 0;

  // Any thread, under AccessSection (held for a whole pass): the pass's data.
  TZNCriticalSection AccessSection;
  int64_t UpdateTimeOld ZN_GUARDED_BY(AccessSection) = 0;
  int64_t UpdateTimeNew ZN_GUARDED_BY(AccessSection) = 0;
  bool FPacedBefore ZN_GUARDED_BY(AccessSection) = false;
  vcl::TMemoryStream JPEGStream ZN_GUARDED_BY(AccessSection);
  std::vector<uint8_t> Data ZN_GUARDED_BY(AccessSection);
  bool FDataBitmapMode ZN_GUARDED_BY(AccessSection) = false;  // of Data
  int32_t FDataBPP ZN_GUARDED_BY(AccessSection) = 0;          // the description of the bitmap in Data
  int32_t FDataWidth ZN_GUARDED_BY(AccessSection) = 0;
  int32_t FDataHeight ZN_GUARDED_BY(AccessSection) = 0;
  bool AllFileDataReceived ZN_GUARDED_BY(AccessSection) = false;
  std::vector<ZNUThreads::TZNFrameSpan> FFrames ZN_GUARDED_BY(AccessSection);
};

// ---------------------------------------------------------------------------------------------
// Draw stage
// ---------------------------------------------------------------------------------------------

class TZNDrawImage : public TZNBaseThread {
 public:
  // Suspended. The lists are the owner's consumer lists (not owned).
  TZNDrawImage(vcl::TObject* AOwner, TZNConsumerList* CamViews, TZNConsumerList* CamSenders,
               TZNConsumerList* CamRecorders, const vcl::TGUID& GUID);
  // Stops the thread; closes the capture file.
  ~TZNDrawImage() override;

  void Run();
  // Queues a copy of the frame for the thread (and keeps one for snapshots); with Latency 0 a
  // frame not yet taken is replaced by the newer one, otherwise up to 50 wait. An empty frame is
  // ignored. The frame stays the caller's.
  void AddToBuffer(TZNXBitmap* Bitmap, double Pts);
  // Outputs the frame at once on the caller's thread, under the display lock, and then keeps a copy
  // for snapshots. The frame is never changed.
  void OutputImageProtected(TZNXBitmap* Bitmap, double Pts);
  // A decoded frame of the camera's own: with Latency 0 output at once on the caller's thread (the
  // newest frame reaches the consumers without waiting for the stage's thread), otherwise queued.
  void HandOver(TZNXBitmap* Bitmap, double Pts);
  // One frame through smoothing, rotation, motion detection, the capture file, pacing and the
  // fan-out. The frame is never changed: rotation and smoothing work on buffers of their own.
  void OutputImage(TZNXBitmap* Bitmap, const vcl::TGUID& GUID, uint16_t VideoIndex, int64_t DiffTime, double Pts);

  // The image lock (the snapshot copy and the queue of frames handed in).
  void LockImage() ZN_ACQUIRE(FSection);
  void UnlockImage() ZN_RELEASE(FSection);
  // The display lock, held for every output; the owner holds it while it changes its consumer
  // lists or the event handlers below. SafeEnter on the main thread.
  void LockDisplay() ZN_ACQUIRE(FDisplaySection);
  void UnlockDisplay() ZN_RELEASE(FDisplaySection);

  // Opens (created anew) or closes the capture file. A new name while a file is open takes effect
  // after ToFile was switched off and on. A file that cannot be created raises the file error; the
  // file stays closed.
  void SetFileInfo(const std::string& FileName, bool ToFile);
  // A new bitmap with the kept frame turned by Rotation; nullptr when no frame was kept yet. The
  // caller owns it.
  void GetCurrentImage(vcl::TBitmap*& Bitmap, double& Pts);
  // A new wrapper holding the kept frame turned by Rotation; nullptr when none. The caller owns
  // it.
  void GetSnapShot(TZNImageWrapper*& Image, double& Pts);
  // Drops the frames waiting.
  void Clear();
  void Abort() override;
  void StopThread() override;

  // Clock - the stage's creation time.
  int64_t GetStartTime();
  // The time since the previous call, or 0 when more than 1000 ms have passed.
  int64_t GetDiffTime();

  // Whether a frame would reach anybody: an image event is set or a consumer is registered.
  bool CanOutput() const;

  // Settings and events, written by the owner; the events under the display lock.
  std::atomic<TZNRotation> Rotation{znrNone};
  std::atomic<int32_t> Latency{0};
  std::atomic<bool> SmoothImage{false};
  // The number of frames output so far, and the library-clock time of the last one.
  std::atomic<int32_t> FrameIndex{0};
  std::atomic<int64_t> LastFrameTickCount{0};
  IGlobalMotionDetectorProperties* FMDP = nullptr;  // set before the stage runs
  TZNImageEvent OnGetImage;
  TZNImageEventEx OnGetImageEx;
  TZNGetRegionsEvent OnGetRegions;

  vcl::TObject* const Owner;
  // The owner's consumer lists.
  const TZNNotOwned<TZNConsumerList> CamViews;
  const TZNNotOwned<TZNConsumerList> CamSenders;
  const TZNNotOwned<TZNConsumerList> CamRecorders;

 protected:
  void Execute() override;

 private:
  void DoExecute();
  void KeepCopy(TZNXBitmap* Bitmap, double Pts) ZN_REQUIRES(FSection);
  void DetectMotion(TZNXBitmap* Frame);
  void DoOutputImage(TZNXBitmap* Frame, const vcl::TGUID& GUID, double Pts, uint16_t VideoIndex);
  void WriteToFile(TZNXBitmap* Frame);
  void RefreshEvents();

  std::unique_ptr<TZNImageList> tmp;
  std::unique_ptr<TZNImageList> Images;
  const vcl::TGUID FGUID;
  std::unique_ptr<vcl::TFileStream> wcF;
  std::atomic<int64_t> LastTickCount{0};
  int64_t LastTickDraw = 0;
  int64_t ZNWait = 0;
  std::atomic<bool> FStopping{false};
  TZNCriticalSection FDisplaySection;  // display lock

  // Any thread, under the image lock: the snapshot copy.
  TZNCriticalSection FSection;
  std::unique_ptr<TZNImageWrapper> TmpImg ZN_GUARDED_BY(FSection);
  double TmpImgPts ZN_GUARDED_BY(FSection) = 0;

  // Any thread, under FFileSection: the capture file.
  TZNCriticalSection FFileSection;
  std::string FileName ZN_GUARDED_BY(FFileSection);
  bool ToFile ZN_GUARDED_BY(FFileSection) = false;
  std::unique_ptr<TZNImageWrapper> SenderImg;
  std::unique_ptr<TZNImageWrapper> SmoothImg;
  std::unique_ptr<TZNXBitmap> FRotated;  // the rotated frame (the caller's frame is never turned)
  const int64_t DrawStartTime;
  std::mutex FDiffLock;
  vcl::TEvent FPaceEvent{true, false};
  std::atomic<bool> FHasEvents{false};
};
