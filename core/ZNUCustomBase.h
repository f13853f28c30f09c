#pragma once
// The frame-clock worker: the thread behind the video sources that make frames on a clock instead
// of receiving them (desktop capture, application-drawn video). It wakes every Interval
// milliseconds and, while playing, asks the subclass for one frame (NextFrame), taking the time
// the frame took off the next wait. It holds the settings the camera passes down (resolution,
// zoom, flip, brightness, contrast, frame rate, device list).
//
// The camera creates the worker suspended, sets it up, starts it (StartThread), plays and pauses
// it with PlayVideoStream and Stop from the main thread, and at the end clears the handlers, waits
// with WaitFinish and frees it. A subclass stops the thread first in its own destructor
// (TerminateAndWait), since the clock calls the subclass's NextFrame.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Strings.h"

class TZNXBitmap;

// The camera side of a frame-clock worker: its notices to the camera's views and senders.
class IZNFrameClockOwner : public IZNVideoStreamOwner {
 public:
  // Every registered view drops the frame it shows.
  virtual void CallClearLastFrame() = 0;
  // A finished frame from a worker, on the worker's thread; lent for the call only. An owner that
  // shows no frames keeps the default, which drops them.
  virtual void CamDrawImage(TZNXBitmap* /*Image*/, double /*Time*/) {}
  // The application's frame event (empty when none is set), which a worker that leaves the
  // drawing to the application calls on its own thread.
  virtual TZNImageEvent GetOnNewImage() const { return {}; }
};

class TZNCustomBase : public TZNBaseThread {
 public:
  // Alias and Camera are not kept: each subclass sets FAlias, and the camera assigns ZNCamera
  // before it starts the thread.
  TZNCustomBase(bool CreateSuspended, const std::string& Alias, vcl::TObject* Camera);
  // Clears the handlers, stops the thread (terminated, woken, joined), then frees what it used.
  ~TZNCustomBase() override;

  // ---- The subclass's part ----
  // One frame: capture or draw it and hand it to the camera; on the worker thread, once per tick
  // while playing.
  virtual void NextFrame() = 0;
  virtual int32_t GetVideoDeviceCount() = 0;
  virtual std::string GetVideoDeviceList(int32_t Index) = 0;
  virtual void SetVideoDeviceIndex(int32_t Index) = 0;
  virtual void SetVideoResolution(TZNVideoResolution Value) = 0;
  // Fills FVideoDeviceList (creating it).
  virtual void CreateVideoDeviceList() = 0;
  virtual void SetVideoDevice(int32_t Index) = 0;
  virtual void FillVideoDeviceList(vcl::TStrings* List) = 0;

  // ---- Settings ----
  // Bit 0 / bit 1 of Flip.
  virtual bool GetFlipHorizontally();
  virtual bool GetFlipVertically();
  virtual void SetFlipHorizontally(bool Value);
  virtual void SetFlipVertically(bool Value);
  // Bit 0 of Flip := H, bit 1 := V; True.
  virtual bool SetFlipHorizontallyFlipVertically(bool H, bool V);
  virtual void SetBrightness(int32_t Value);
  virtual void SetContrast(int32_t Value);
  // Interval := 1000 / Value rounded (halves to even), at least 1 (also for a rate that is not
  // above 0); it takes effect when the current wait ends.
  virtual void SetFramePerSec(double Value);
  // Stored only when 1 <= Value <= 10000.
  void SetZoomPercent(int32_t Value);

  // ---- Playing ----
  // Whether a stream is started and not yet stopped (the started flag).
  virtual bool IsVideoPlaying();
  // Outside a Stop (and with no stream started): FBeginDoneVideo on this thread, FStartVideoStream
  // through Synchronize, the camera's CallBeginVideoStream, then RunVideo. Otherwise the camera's
  // CallClearLastFrame.
  virtual void PlayVideoStream();
  // vPlay := True, then wakes the clock. It does not undo StopVideo.
  virtual void RunVideo();
  // Ends the clock loop for good: vStop := True, vPlay := False, wake. Called by the frame step
  // because a Stop began during that frame, it does nothing: that Stop pauses the clock itself.
  virtual void StopVideo();
  // Pauses frames: FAborting while it runs (with a stream started it also ends the stream and tells
  // the camera), vPlay := False. The thread keeps running; PlayVideoStream resumes. Nothing when a
  // Stop is already running.
  void Stop();

  // The handlers: FBeginDoneVideo(ZNCamera), FStartVideoStream(ZNCamera) when set,
  // FEndVideoStream(ZNCamera, 0).
  void BeginDoneVideo();
  void StartVideoStream();
  void EndVideoStream();

  int32_t GetInterval() const { return Interval.load(); }
  int32_t GetFlip() const { return Flip.load(); }
  int32_t GetZoomPercent() const { return FZoomPercent.load(); }
  int32_t GetBrightness() const { return FBrightness.load(); }
  int32_t GetContrast() const { return FContrast.load(); }
  int32_t GetVideoDeviceIndex() const { return FVideoDeviceIndex.load(); }
  TZNVideoResolution GetVideoResolution() const { return FVideoResolution; }
  const std::string& GetAlias() const { return FAlias; }

  // Set by the camera before the thread starts; Sender of each is ZNCamera. FBeginDoneVideo runs
  // on the thread that calls PlayVideoStream, FStartVideoStream on the main thread.
  vcl::TNotifyEvent FBeginDoneVideo;
  vcl::TNotifyEvent FStartVideoStream;
  TZNCamDoneEvent FEndVideoStream;
  // The data-read hook the camera copies in for the subclass.
  TZNDataReadDebugEvent DebugDataRead;
  // The owner camera: Sender of the handlers, and the IZNFrameClockOwner whose notices the worker
  // calls.
  TZNNotOwned<vcl::TObject> ZNCamera = nullptr;

 protected:
  void Execute() override;

  std::atomic<int32_t> FVideoDeviceIndex{0};  // -1 while destroying
  std::atomic<int32_t> FBrightness{96};
  std::atomic<int32_t> FContrast{4};
  std::unique_ptr<vcl::TStringList> FVideoDeviceList;  // made by CreateVideoDeviceList
  TZNVideoResolution FVideoResolution = zn160_120;
  std::atomic<int32_t> FZoomPercent{100};
  std::string FAlias;
  std::atomic<bool> FAborting{false};  // True while Stop runs
  std::atomic<int32_t> Flip{0};        // bit 0 mirror left-right, bit 1 mirror top-bottom
  std::unique_ptr<TZNXBitmap> Frame;   // the working frame
  std::atomic<bool> vStop{false};      // ends the clock loop
  std::atomic<bool> vPlay{false};      // frames are made while set
  TZNCriticalSection FCriticalSection;  // the subclass's frame data
  int32_t ResWidth = 160;
  int32_t ResHeight = 120;
  TZNXBitmap* acapture = nullptr;       // the subclass's capture bitmap; neither made nor freed here
  std::atomic<bool> isStartVideo{false};  // no operation here sets it
  std::atomic<int32_t> Interval{1000};  // clock period in ms, at least 1

 private:
  // One tick of the clock: NextFrame when playing and no Stop is running.
  void Tick();

  std::atomic<uint64_t> FStopCount{0};  // counts the Stops begun
  // The worker's own: whether it is in NextFrame, and the Stop count when that frame began.
  bool FInFrame = false;
  uint64_t FFrameStopCount = 0;
};

// ---------------------------------------------------------------------------------------------
// Frame-clock device workers (desktop, application frames)
// ---------------------------------------------------------------------------------------------

// Makes the worker of a device kind, suspended, for a camera: SourceFileName is the source name
// the camera hands its workers. nullptr when the worker cannot be made.
using TZNCamFrameClockFactory = TZNCustomBase* (*)(const std::string& SourceFileName, vcl::TObject* Camera);
// Registers the factory of zndtDesktop or zndtUserData (nullptr: none); returns the one it
// replaces. Other device kinds are ignored (nullptr). Register before cameras create workers.
TZNCamFrameClockFactory ZNRegisterCamFrameClockWorker(TZNDeviceType DeviceType, TZNCamFrameClockFactory Factory);
TZNCamFrameClockFactory ZNGetCamFrameClockWorker(TZNDeviceType DeviceType);

// What a desktop worker offers beyond the frame clock; the camera forwards its desktop operations
// to a desktop worker that implements it.
class IZNCamDesktopWorker {
 public:
  virtual void SetMode(TZNDesktopMode Mode) = 0;
  virtual vcl::TRect GetRect() = 0;
  virtual void SetRect(const vcl::TRect& Rect) = 0;
  virtual vcl::TRect GetVideoRect() = 0;
  virtual uintptr_t GetWindowHandle() = 0;
  virtual void SetWindowHandle(uintptr_t Handle) = 0;
  virtual int32_t GetDesktopVideoModeCount() = 0;
  virtual int32_t GetDesktopVideoModeIndex() = 0;
  virtual bool GetDesktopCurrentVideoMode(TZNDesktopVideoMode& Mode) = 0;
  virtual bool GetDesktopVideoMode(int32_t Index, TZNDesktopVideoMode& Mode) = 0;
  virtual bool SetDesktopVideoMode(int32_t Index) = 0;

 protected:
  ~IZNCamDesktopWorker() = default;
};
