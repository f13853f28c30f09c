/*
 * Connects media sources with the components that consume their output. Sources keep their
 * consumers in TZNConsumerList objects, and a delivery works on a copy of the list, so consumers
 * can come and go while it runs. FLock guards the items and FDeliveryLock the numbered deliveries
 * in progress; Remove uses those numbers to wait until no other thread is still in a delivery that
 * may hold the removed consumer. TZNAudioSource::OutputSound passes each sound block to the event
 * handler, then the senders, then the recorders.
 */
#include "core/ZNUMediaSource.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/ZNUFormatInfo.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"
#include "platform/win/Windows.h"

namespace {

constexpr double kMinFramePerSec = 0.0001;
constexpr double kDefaultFramePerSec = 25.0;
constexpr uint16_t kLevelNoSound = 128;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNConsumerList

void TZNConsumerList::Add(vcl::TComponent* Consumer) {
  // Duplicates are not checked for: a consumer added twice is listed twice and needs two calls of
  // Remove.
  vcl::TCriticalSectionGuard guard(FLock);
  FItems.push_back(Consumer);
}

void TZNConsumerList::Remove(vcl::TComponent* Consumer, const char* File, int Line) {
  {
    // This lock is released before the wait below. A delivery is already counted as in progress
    // when it asks for FLock to copy the list, so waiting with FLock held would block both sides.
    vcl::TCriticalSectionGuard guard(FLock);
    auto it = std::find(FItems.begin(), FItems.end(), Consumer);
    if (it == FItems.end())
      vcl::RaiseAssertionFailure(File, Line);
    FItems.erase(it);
  }
  // A delivery that took its copy before the removal may be calling the consumer right now: wait
  // for it. Later ones skip the consumer.
  uint64_t seq;
  {
    vcl::TMutexGuard lock(FDeliveryLock);
    // Read after the erase, so a delivery numbered seq or higher copies a list that already lacks
    // this entry. If FNextSeq is 7, deliveries up to number 6 are waited for.
    seq = FNextSeq;
  }
  WaitForDeliveriesBefore(seq);
}

void TZNConsumerList::WaitForDeliveriesBefore(uint64_t Seq) {
  const std::thread::id self = std::this_thread::get_id();
  // Deliveries on this thread (a consumer that unregisters from inside its call) are not waited for.
  const auto done = [&]() ZN_REQUIRES(FDeliveryLock) {
    return std::none_of(FInProgress.begin(), FInProgress.end(),
                        [&](const TInProgress& d) { return d.Seq < Seq && d.Thread != self; });
  };
  // Counted before the first look, so a delivery that ends after it wakes the main thread.
  FWaiters.fetch_add(1);
  // The main thread waits through ServiceMainThreadUntil instead of the condition variable, and
  // the end of a delivery reaches it through WakeMainThread. The predicate therefore takes
  // FDeliveryLock itself.
  if (vcl::IsMainThread()) {
    vcl::ServiceMainThreadUntil(
        [&] {
          vcl::TMutexGuard lock(FDeliveryLock);
          return done();
        },
        win::INFINITE);
  } else {
    // The condition variable calls done with the mutex held.
    std::unique_lock<std::mutex> lock(FDeliveryLock.Native());
    FDeliveryDone.wait(lock, done);
  }
  FWaiters.fetch_sub(1);
}

int TZNConsumerList::Count() const {
  vcl::TCriticalSectionGuard guard(FLock);
  return static_cast<int>(FItems.size());
}

bool TZNConsumerList::Contains(const vcl::TComponent* Consumer) const {
  vcl::TCriticalSectionGuard guard(FLock);
  return std::find(FItems.begin(), FItems.end(), Consumer) != FItems.end();
}

std::vector<vcl::TComponent*> TZNConsumerList::Snapshot() const {
  vcl::TCriticalSectionGuard guard(FLock);
  return FItems;
}

TZNConsumerList::TDelivery::TDelivery(TZNConsumerList& List) : FList(List) {
  {
    vcl::TMutexGuard lock(FList.FDeliveryLock);
    // The number and the entry are made under one lock, so a removal that reads FNextSeq sees
    // either both or neither.
    FSeq = FList.FNextSeq++;
    FList.FInProgress.push_back({FSeq, std::this_thread::get_id()});
  }
  // Taken after the delivery counts as in progress: a removal either comes before the copy or
  // waits for this delivery.
  try {
    FItems = FList.Snapshot();
  } catch (...) {
    this->~TDelivery();
    throw;
  }
}

TZNConsumerList::TDelivery::~TDelivery() {
  {
    vcl::TMutexGuard lock(FList.FDeliveryLock);
    auto& list = FList.FInProgress;
    // Looked up by number and not by thread, since one thread can have nested deliveries in
    // progress.
    list.erase(std::find_if(list.begin(), list.end(), [&](const TInProgress& d) { return d.Seq == FSeq; }));
  }
  // Several removals may be waiting for different numbers, so all of them have to look again.
  FList.FDeliveryDone.notify_all();
  // Checked after the entry is gone: a waiter not yet counted here takes its first look later and
  // finds this delivery finished.
  if (FList.FWaiters.load() > 0) vcl::WakeMainThread();
}

// ---------------------------------------------------------------------------------------------
// TZNMediaSource

TZNMediaSource::TZNMediaSource(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {}

// Owned components are destroyed here, while the consumer lists they may still unregister from
// exist. The base class destructor would come too late, as it runs after this class's members are
// gone. The derived sources do the same for their own lists.
TZNMediaSource::~TZNMediaSource() { DestroyComponents(); }

void TZNMediaSource::RegisterCamRecorder(vcl::TComponent* AComponent) { FCamRecorders.Add(AComponent); }

void TZNMediaSource::UnRegisterCamRecorder(vcl::TComponent* AComponent) { FCamRecorders.Remove(AComponent); }

// ---------------------------------------------------------------------------------------------
// TZNVideoSource

TZNVideoSource::TZNVideoSource(vcl::TComponent* AOwner) : TZNMediaSource(AOwner) {
  FFramePerSec.store(kDefaultFramePerSec);
}

TZNVideoSource::~TZNVideoSource() { DestroyComponents(); }

void TZNVideoSource::SetFramePerSec(double Value) {
  // Written so that a NaN also takes the floor.
  FFramePerSec.store(Value > kMinFramePerSec ? Value : kMinFramePerSec);
}

int32_t TZNVideoSource::GetFramePerSecInt() const {
  const double rounded = std::nearbyint(FFramePerSec.load());
  // The negated test also catches a NaN. Both limits come before the cast, which is undefined for
  // a value outside the range of int32_t. With the default rounding mode 29.97 gives 30, 0.4 gives
  // 1 and the tie 2.5 goes to the even 2.
  if (!(rounded >= 1.0)) return 1;
  if (rounded >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(rounded);
}

bool TZNVideoSource::IsFramePerSecStored() const {
  // Compares with a tolerance, so a rate that is 25 except for rounding noise still counts as the
  // default; 29.97 does not.
  return std::fabs(FFramePerSec.load() - kDefaultFramePerSec) > 0.00001;
}

TZNVideoResolution TZNVideoSource::GetOptimalVideoResolution(int32_t Width, int32_t Height) const {
  return GetVideoResolutionFromSize(Width, Height);
}

// This class has no camera control, so callers must be ready for nullptr.
TZNCamControl* TZNVideoSource::GetCameraControl() { return nullptr; }

void TZNVideoSource::SetCameraControl(TZNCamControl* /*Value*/) {}

int32_t TZNVideoSource::GetFrameIndex() { return 0; }

int64_t TZNVideoSource::GetLastFrameTickCount() { return 0; }

void TZNVideoSource::UpdateProxy() {}

void TZNVideoSource::RegisterCamView(vcl::TComponent* AComponent) { FCamViews.Add(AComponent); }

void TZNVideoSource::UnRegisterCamView(vcl::TComponent* AComponent) { FCamViews.Remove(AComponent); }

void TZNVideoSource::RegisterCamSender(vcl::TComponent* AComponent) { FCamSenders.Add(AComponent); }

void TZNVideoSource::UnRegisterCamSender(vcl::TComponent* AComponent) { FCamSenders.Remove(AComponent); }

// ---------------------------------------------------------------------------------------------
// TZNAudioSource

TZNAudioSource::TZNAudioSource(vcl::TComponent* AOwner) : TZNMediaSource(AOwner) {}

TZNAudioSource::~TZNAudioSource() { DestroyComponents(); }

void TZNAudioSource::RegisterCamSender(vcl::TComponent* AComponent) { FCamSenders.Add(AComponent); }

void TZNAudioSource::UnRegisterCamSender(vcl::TComponent* AComponent) { FCamSenders.Remove(AComponent); }

void TZNAudioSource::RegisterAudioViewer(vcl::TComponent* AComponent) { FAudioViewers.Add(AComponent); }

void TZNAudioSource::UnRegisterAudioViewer(vcl::TComponent* AComponent) { FAudioViewers.Remove(AComponent); }

void TZNAudioSource::SetActive(bool Value) { FActive.store(Value); }

bool TZNAudioSource::SetVolume(uint16_t Value) { return SetMicrophoneVolume(Value); }

uint16_t TZNAudioSource::GetVolume() {
  uint16_t value = 0;
  // A failed query also answers 0; a caller that must tell it from a real zero volume has to use
  // GetMicrophoneVolume.
  return GetMicrophoneVolume(value) ? value : 0;
}

bool TZNAudioSource::SetMicrophoneVolume(uint16_t /*Value*/) { return false; }

// Value is left untouched when the answer is False.
bool TZNAudioSource::GetMicrophoneVolume(uint16_t& /*Value*/) { return false; }

bool TZNAudioSource::GetAudioDeviceId(int32_t& /*Id*/) { return false; }

// Viewers in full-screen mode are passed over.
void TZNAudioSource::SetLevel(int32_t Level) {
  const uint16_t level = static_cast<uint16_t>(Level);
  FAudioViewers.Deliver<IZNAudioViewer>([&](IZNAudioViewer* viewer) {
    if (!viewer->GetFullScreen()) viewer->GetViewerAudio(this, level);
  });
}

void TZNAudioSource::SetLevelNoSound() {
  // Once destruction has begun, no viewer is called with this half-destroyed source.
  if (!ComponentState().Contains(vcl::csDestroying)) SetLevel(kLevelNoSound);
}

void TZNAudioSource::OutputSound(vcl::TMemoryStream* AStream, int32_t& ADataSize, const vcl::TGUID& AGUID,
                                 int32_t& ASamplesPerSec, TZNBitsPerSample& ABitsPerSample, int32_t& AChannels) {
  // All consumers get this copy, even if the caller's GUID changes during the calls.
  const vcl::TGUID guid = AGUID;
  int64_t startTime = ZNXGetTickCountSinceStart();
  // The consumers share one stream, and each may leave its position anywhere, so it goes back to
  // the start before each call. A null stream is passed on as it is.
  const auto rewind = [AStream] {
    if (AStream != nullptr) AStream->SetPosition(0);
  };

  // The senders' clocks first, before any handler runs; the copy taken here is the one the block
  // goes to.
  TZNConsumerList::TDelivery senders(FCamSenders);
  // Runs parallel to senders.Items(): entry i belongs to sender i, which is why both loops over
  // the senders use the same delivery.
  std::vector<int64_t> senderTimes(senders.Items().size(), 0);
  for (size_t i = 0; i < senderTimes.size(); ++i)
    senders.Call<TCustomZNSender>(i, [&](TCustomZNSender* sender) { senderTimes[i] = sender->GetTickCountSinceStart(); });

  // Computed once, from the format as it arrives and before the handler runs; a negative size
  // counts as 0. For example, 8820 bytes of 16-bit mono at 44100 samples per second last 100 ms.
  uint32_t duration = static_cast<uint32_t>(
      GetTrackMSec(ADataSize > 0 ? static_cast<uint32_t>(ADataSize) : 0, ASamplesPerSec, ABitsPerSample, AChannels));

  if (OnGetAudio) {
    rewind();
    try {
      OnGetAudio(this, AStream, ADataSize, 0, startTime, duration, ASamplesPerSec, ABitsPerSample, AChannels);
    } catch (...) {
      // The consumers still get the block, with the values as the handler left them.
    }
  }

  for (size_t i = 0; i < senderTimes.size(); ++i)
    senders.Call<TCustomZNSender>(i, [&](TCustomZNSender* sender) {
      rewind();
      sender->SenderGetAudio(this, AStream, ADataSize, guid, 0, senderTimes[i], duration, ASamplesPerSec,
                             ABitsPerSample, AChannels);
    });

  FCamRecorders.Deliver<IZNCamRecorder>([&](IZNCamRecorder* recorder) {
    rewind();
    recorder->RecorderGetAudio(this, AStream, ADataSize, guid, 0, startTime, duration, ASamplesPerSec, ABitsPerSample,
                               AChannels);
  });
}

// ---------------------------------------------------------------------------------------------
// Sound

int64_t GetTrackMSec(uint32_t Size, int32_t SamplesPerSec, TZNBitsPerSample Bits, int32_t Channels) {
  // Any value other than znbps16 counts as 8 bits.
  return GetTrackMSecOfBits(Size, SamplesPerSec, Bits == znbps16 ? 16 : 8, Channels);
}

int64_t GetTrackMSecOfBits(uint32_t Size, int32_t SamplesPerSec, int32_t Bits, int32_t Channels) {
  // Bytes per second. The 64-bit arithmetic keeps the product from overflowing, and a zero or
  // negative format value that makes the divisor non-positive gives a length of 0 instead of a
  // division by zero.
  const int64_t divisor = (int64_t(Bits) * Channels) / 8 * SamplesPerSec;
  if (divisor <= 0) return 0;
  const int64_t numerator = static_cast<int64_t>(Size) * 1000;
  int64_t quotient = numerator / divisor;
  const int64_t twice = 2 * (numerator % divisor);
  // Rounds to the nearest millisecond, ties to the even one. At 8000 bytes per second, 12 bytes
  // are 1.5 ms and give 2, and 20 bytes are 2.5 ms and also give 2.
  if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) ++quotient;
  return quotient;
}
