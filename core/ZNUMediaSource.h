#pragma once
// The base components of every producer of video or sound, and the entry points of the consumers
// they feed.
//
// A video source (the camera, the receiver) keeps the views, senders and recorders registered
// with it and its frame rate; it hands frames out itself. An audio source (the microphone, the
// camera sound) keeps its senders, audio level viewers and recorders and hands every block of
// sound out through OutputSound.
//
// Consumers register and unregister themselves (on the main thread, as a rule) while sources
// deliver on their own threads: every list has its own lock, and a delivery goes over a copy of
// the list taken when it begins. Unregistering waits for a delivery in progress on another thread,
// so a consumer that has unregistered is called no more and may be freed. One consumer's exception
// neither keeps the others from their call nor reaches the producing thread. A consumer must not
// unregister while it holds a lock that its own entry point takes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ZNUThreadBase.h"
#include "core/ZNUType.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Guid.h"
#include "platform/vcl/Streams.h"

class TZNXBitmap;
class TZNCamControl;

// ---------------------------------------------------------------------------------------------
// Consumer entry points
// ---------------------------------------------------------------------------------------------
// A consumer is a component that implements the interface of its kind; a source calls only the
// registered components that do. Senders derive from TCustomZNSender (core/ZNUType.h).

// A view of a video source (camera view, multi-view item).
class IZNCamViewer {
 public:
  // One frame, on the source's output thread; the frame is the source's and only read during the
  // call. FromCamera is True for a single-source caller (the camera), False for the receiver, whose
  // views filter by GUID and Index themselves.
  virtual void ViewerGetImageBMP(vcl::TObject* Sender, TZNXBitmap* Bmp, const vcl::TGUID& GUID, uint16_t Index,
                                 bool FromCamera) = 0;
  // Drops the frame shown; with CallHook the view's own clear hook runs too.
  virtual void ClearLastFrame(bool CallHook) = 0;
  // The source's stream began / ended (main thread).
  virtual void ViewerBeginVideoStream(vcl::TObject* Sender) = 0;
  virtual void ViewerDoneVideoStream(vcl::TObject* Sender, int32_t Status) = 0;
  // A pan/tilt command of the source ended, status 0 success or 1 failure (main thread). Views that
  // do not drive pan/tilt heads leave it empty.
  virtual void ViewerDoneControl(vcl::TObject* /*Sender*/, int32_t /*Status*/) {}
  // While True the view is shown full screen elsewhere and sources skip it.
  virtual bool GetFullScreen() const = 0;
  // A camera search of the source began, its animation ticked (every 250 ms: redraw the search
  // panel), or it ended with status 0 (found) or 1 (main thread). Views without a search panel
  // leave them empty.
  virtual void ViewerSearchCamera(vcl::TObject* /*Sender*/) {}
  virtual void ViewerSearchAnimationTimer(vcl::TObject* /*Sender*/) {}
  virtual void ViewerDoneSearchCamera(vcl::TObject* /*Sender*/, int32_t /*Status*/) {}

 protected:
  ~IZNCamViewer() = default;
};

// A recorder.
class IZNCamRecorder {
 public:
  // One frame, on the source's output thread; not kept after the call.
  virtual void RecorderGetImage(vcl::TObject* Sender, TZNXBitmap* Bitmap, const vcl::TGUID& GUID, uint16_t Index) = 0;
  // One block of interleaved PCM on the producer's thread, the stream rewound to 0; AStartTime is
  // on the library clock (ZNXGetTickCountSinceStart).
  virtual void RecorderGetAudio(vcl::TObject* Sender, vcl::TMemoryStream* AStream, int32_t ADataSize,
                                const vcl::TGUID& AGUID, uint16_t AAudioIndex, int64_t AStartTime, uint32_t ADuration,
                                int32_t ASamplesPerSec, TZNBitsPerSample ABitsPerSample, int32_t AChannels) = 0;

 protected:
  ~IZNCamRecorder() = default;
};

// A sound-level viewer.
class IZNAudioViewer {
 public:
  // One level, 0..255 (128 silence, the distance from 128 the loudness, 0 no data), on the
  // provider's thread: store and post, never paint there.
  virtual void GetViewerAudio(vcl::TObject* Sender, uint16_t ALevel) = 0;
  // While True sources skip the viewer.
  virtual bool GetFullScreen() const = 0;

 protected:
  ~IZNAudioViewer() = default;
};

// A sound sink (the audio player) that sources and receivers push their blocks into.
class IZNAudioOutput {
 public:
  // One interleaved PCM block of Size bytes of source GUID, stream AudioIndex, stamped StartTime
  // (ms, the source's time base) and lasting Duration ms, on the producer's thread.
  virtual void PlayAudio(vcl::TMemoryStream* Stream, int32_t& Size, const vcl::TGUID& GUID, uint16_t AudioIndex,
                         int64_t& StartTime, uint32_t& Duration, int32_t& SamplesPerSec, TZNBitsPerSample& Bits,
                         int32_t& Channels, bool AllowUpdateTime, bool AllowDrop) = 0;

 protected:
  ~IZNAudioOutput() = default;
};

// ---------------------------------------------------------------------------------------------
// Consumer lists
// ---------------------------------------------------------------------------------------------

// Registered consumers in registration order; a consumer stands in the list once per registration.
class TZNConsumerList {
 public:
  TZNConsumerList() = default;
  TZNConsumerList(const TZNConsumerList&) = delete;
  TZNConsumerList& operator=(const TZNConsumerList&) = delete;

  // Appends; no check for duplicates.
  void Add(vcl::TComponent* Consumer);
  // Removes the first registration of Consumer. When it is not listed: raises EAssertionFailed
  // "Assertion failure (module, line n)" with the caller's file and line, and the list stays as it was.
  // Returns once no delivery on another thread is calling Consumer: it waits for the deliveries
  // that began before the removal (on the main thread servicing the loop meanwhile); deliveries
  // skip a consumer that is no longer listed.
  void Remove(vcl::TComponent* Consumer, const char* File = __builtin_FILE(), int Line = __builtin_LINE());
  int Count() const;
  bool Contains(const vcl::TComponent* Consumer) const;
  // A copy of the list.
  std::vector<vcl::TComponent*> Snapshot() const;

  // One delivery: counts as in progress while it lives, with the copy taken when it began. Calls of consumers go through Call, which skips a consumer that has unregistered since
  // and keeps its exception from the caller.
  class TDelivery {
   public:
    explicit TDelivery(TZNConsumerList& List);
    ~TDelivery();
    TDelivery(const TDelivery&) = delete;
    TDelivery& operator=(const TDelivery&) = delete;

    const std::vector<vcl::TComponent*>& Items() const { return FItems; }
    // Runs Fn(consumer as I) for item Index when it is an I and still registered; False when it
    // was skipped or raised.
    template <class I, class F>
    bool Call(size_t Index, F&& Fn) {
      if (!FList.Contains(FItems[Index])) return false;
      I* consumer = dynamic_cast<I*>(FItems[Index]);
      if (consumer == nullptr) return false;
      try {
        Fn(consumer);
        return true;
      } catch (...) {
        return false;
      }
    }
    // Call for every item in list order.
    template <class I, class F>
    void ForEach(F&& Fn) {
      for (size_t i = 0; i < FItems.size(); ++i) Call<I>(i, Fn);
    }

   private:
    TZNConsumerList& FList;
    std::vector<vcl::TComponent*> FItems;
    uint64_t FSeq = 0;
  };

  // A delivery to every registered I in list order.
  template <class I, class F>
  void Deliver(F&& Fn) {
    TDelivery delivery(*this);
    delivery.ForEach<I>(Fn);
  }

 private:
  struct TInProgress {
    uint64_t Seq;
    std::thread::id Thread;
  };
  // Waits until no delivery that began before sequence number Seq is in progress on another
  // thread.
  void WaitForDeliveriesBefore(uint64_t Seq);

  mutable vcl::TCriticalSection FLock;
  std::vector<vcl::TComponent*> FItems ZN_GUARDED_BY(FLock);
  vcl::TMutex FDeliveryLock;
  std::condition_variable FDeliveryDone;  // waits with FDeliveryLock
  uint64_t FNextSeq ZN_GUARDED_BY(FDeliveryLock) = 0;
  std::vector<TInProgress> FInProgress ZN_GUARDED_BY(FDeliveryLock);
  std::atomic<int> FWaiters{0};
};

// ---------------------------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------------------------

// The common base: the recorders.
class TZNMediaSource : public vcl::TComponent {
 public:
  explicit TZNMediaSource(vcl::TComponent* AOwner);
  // The owned components go first (while the lists still exist), then the lists.
  ~TZNMediaSource() override;

  virtual void RegisterCamRecorder(vcl::TComponent* AComponent);
  // See TZNConsumerList::Remove for a recorder that is not registered.
  virtual void UnRegisterCamRecorder(vcl::TComponent* AComponent);

  TZNConsumerList& GetCamRecorders() { return FCamRecorders; }

 protected:
  TZNConsumerList FCamRecorders;
};

// A source of video frames: views, senders and recorders, and the frame rate.
class TZNVideoSource : public TZNMediaSource, public IProxyProperty {
 public:
  // 25 frames per second.
  explicit TZNVideoSource(vcl::TComponent* AOwner);
  ~TZNVideoSource() override;

  // The rate, or 0.0001 when Value is not above 0.0001 (or not a number).
  virtual void SetFramePerSec(double Value);
  double GetFramePerSec() const { return FFramePerSec.load(); }
  // The rate rounded to the nearest integer (halves to even), at least 1.
  int32_t GetFramePerSecInt() const;
  // Whether a stored form keeps the rate: it differs from 25.0 by more than 0.00001.
  bool IsFramePerSecStored() const;
  // The resolution value for a frame size.
  TZNVideoResolution GetOptimalVideoResolution(int32_t Width, int32_t Height) const;

  // Base: none / nothing (the camera keeps its attached pan/tilt control).
  virtual TZNCamControl* GetCameraControl();
  virtual void SetCameraControl(TZNCamControl* Value);
  // Base: 0 / 0 (the camera: its frame counter and the library-clock time of its last frame).
  virtual int32_t GetFrameIndex();
  virtual int64_t GetLastFrameTickCount();
  // A bound TZNProxyProperty changed; base: nothing.
  void UpdateProxy() override;

  // The camera and the receiver wrap these in their own frame-output lock.
  virtual void RegisterCamView(vcl::TComponent* AComponent);
  virtual void UnRegisterCamView(vcl::TComponent* AComponent);
  virtual void RegisterCamSender(vcl::TComponent* AComponent);
  virtual void UnRegisterCamSender(vcl::TComponent* AComponent);

  // Stops every worker and clears the video (the camera).
  virtual void Abort() = 0;

  TZNConsumerList& GetCamViews() { return FCamViews; }
  TZNConsumerList& GetCamSenders() { return FCamSenders; }

  // For the subclasses' stop logic; the base does not use them.
  std::atomic<bool> FAborting{false};
  std::atomic<bool> FAbort{false};

 protected:
  std::atomic<double> FFramePerSec{25.0};
  TZNVideoResolution FVideoResolution = znDefault;
  bool FPowerSuspend = false;
  TZNConsumerList FCamViews;
  TZNConsumerList FCamSenders;
};

// A source of sound: senders, audio level viewers and recorders.
class TZNAudioSource : public TZNMediaSource {
 public:
  // Inactive.
  explicit TZNAudioSource(vcl::TComponent* AOwner);
  ~TZNAudioSource() override;

  void RegisterCamSender(vcl::TComponent* AComponent);
  void UnRegisterCamSender(vcl::TComponent* AComponent);
  void RegisterAudioViewer(vcl::TComponent* AComponent);
  void UnRegisterAudioViewer(vcl::TComponent* AComponent);

  // Stores the flag; subclasses start or stop their device.
  virtual void SetActive(bool Value);
  bool GetActive() const { return FActive.load(); }

  // SetMicrophoneVolume(Value).
  bool SetVolume(uint16_t Value);
  // GetMicrophoneVolume's value when it answers True, else 0.
  uint16_t GetVolume();
  // Base: False, nothing changed.
  virtual bool SetMicrophoneVolume(uint16_t Value);
  virtual bool GetMicrophoneVolume(uint16_t& Value);
  virtual bool GetAudioDeviceId(int32_t& Id);

  // Every registered audio viewer, in list order, that is not full screen: GetViewerAudio(this,
  // Level as 16 bits). On the caller's thread.
  void SetLevel(int32_t Level);
  // SetLevel(128) unless the component is being destroyed.
  void SetLevelNoSound();

  // Hands one block of interleaved PCM (ADataSize bytes, from position 0 of AStream) to
  // OnGetAudio and then to every sender and every recorder, on the producer's thread:
  //   1. the start time is ZNXGetTickCountSinceStart; every registered sender's own clock
  //      (GetTickCountSinceStart) is read before anything else is called;
  //   2. the duration is GetTrackMSec of the block;
  //   3. OnGetAudio (audio index 0) may change the stream's content and every value passed by
  //      reference; the consumers get the values as it left them;
  //   4. each sender in list order gets the block stamped with its own clock value, then each
  //      recorder in list order stamped with the start time; audio index 0, the GUID as given.
  // Every call gets the same stream rewound to 0; nothing is copied. A handler or consumer that
  // raises is skipped; the others still get the block.
  virtual void OutputSound(vcl::TMemoryStream* AStream, int32_t& ADataSize, const vcl::TGUID& AGUID,
                           int32_t& ASamplesPerSec, TZNBitsPerSample& ABitsPerSample, int32_t& AChannels);

  TZNConsumerList& GetCamSenders() { return FCamSenders; }
  TZNConsumerList& GetAudioViewers() { return FAudioViewers; }

  // Fired for every block before the consumers get it. Set it while the source is inactive.
  TZNAudioEvent OnGetAudio;

 protected:
  TZNConsumerList FCamSenders;
  TZNConsumerList FAudioViewers;
  std::atomic<bool> FActive{false};
};

// ---------------------------------------------------------------------------------------------
// Sound
// ---------------------------------------------------------------------------------------------

// Duration in milliseconds of Size bytes of interleaved PCM: Size * 1000 / ((bits * Channels) / 8
// * SamplesPerSec), rounded to the nearest integer (halves to even); 0 when the divisor is not
// above 0.
int64_t GetTrackMSec(uint32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits, int32_t Channels);
// The same for samples of Bits bits.
int64_t GetTrackMSecOfBits(uint32_t Size, int32_t SamplesPerSec, int32_t Bits, int32_t Channels);
