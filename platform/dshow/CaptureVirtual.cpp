// The virtual capture engine: devices that tests describe. A started device delivers frames from
// its generator on a streaming thread of its own, paced by the selected frame interval.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/Capture.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace dshow::virt {

namespace {

// One device's description and its live state, both guarded by Lock. The list and the open
// captures share ownership, so a device removed from the list keeps working for whoever has it
// open.
struct TShared {
  std::mutex Lock;
  TVirtualDevice Device;
  TVirtualState State;
};

// Guards the list only. The code here never holds it together with a device's Lock, so the two
// cannot deadlock.
std::mutex gLock;
std::vector<std::shared_ptr<TShared>> gDevices;

// Compares paths without taking each device's Lock, which relies on a path never changing once
// AddDevice has listed the record.
std::shared_ptr<TShared> Find(const std::string& Path) {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& d : gDevices)
    if (d->Device.DevicePath == Path) return d;
  return nullptr;
}

class TVirtualCapture final : public ICaptureDevice {
 public:
  explicit TVirtualCapture(std::shared_ptr<TShared> Shared) : FShared(std::move(Shared)) {}
  ~TVirtualCapture() override { Stop(); }

  std::vector<TCaptureFormat> Formats() override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    return FShared->Device.Formats;
  }
  HRESULT SetFormat(size_t Index, int64_t Interval) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    const TVirtualDevice& d = FShared->Device;
    if (Index >= d.Formats.size()) return E_INVALIDARG;
    // RefusedFormats holds indices into Formats, so a test can list a format that then fails to be
    // selected.
    if (std::find(d.RefusedFormats.begin(), d.RefusedFormats.end(), Index) != d.RefusedFormats.end())
      return VFW_E_INVALID_MEDIA_TYPE;
    if (FShared->State.Streaming) return VFW_E_NOT_STOPPED;
    FShared->State.SelectedFormat = static_cast<int32_t>(Index);
    FShared->State.Interval = Interval;
    return S_OK;
  }
  bool HasControls(TControlGroup Group) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    return Group == cgCameraControl ? FShared->Device.CameraControl : FShared->Device.VideoProcAmp;
  }
  HRESULT GetRange(TControlGroup Group, int32_t Property, TControlRange& Range) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    TVirtualControl* c = Control(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    Range = c->Range;
    return S_OK;
  }
  HRESULT Get(TControlGroup Group, int32_t Property, int32_t& Value, int32_t& Flags) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    TVirtualControl* c = Control(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    Value = c->Value;
    Flags = c->Flags;
    return S_OK;
  }
  HRESULT Set(TControlGroup Group, int32_t Property, int32_t Value, int32_t Flags) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    TVirtualControl* c = Control(Group, Property);
    if (c == nullptr) return E_PROP_ID_UNSUPPORTED;
    // Both range ends are allowed. Flags must share at least one bit with the flags the range
    // offers, so a value of 0 for Flags is refused.
    if (Value < c->Range.Min || Value > c->Range.Max || (Flags & c->Range.Flags) == 0) return E_INVALIDARG;
    c->Value = Value;
    c->Flags = Flags;
    return S_OK;
  }

  // Holds the lock throughout, so the new thread, which takes the same lock first, sees the state
  // only once it is complete. A failing StartResult is returned before anything changes.
  HRESULT Start(TSampleSink Sink, TStreamEndSink End) override {
    std::lock_guard<std::mutex> lock(FShared->Lock);
    if (FThread.joinable()) return VFW_E_WRONG_STATE;
    if (FAILED(FShared->Device.StartResult)) return FShared->Device.StartResult;
    if (FShared->State.SelectedFormat < 0) return VFW_E_NOT_CONNECTED;
    FShared->State.Streaming = true;
    ++FShared->State.Starts;
    FStop = false;
    FThread = std::thread([this, Sink = std::move(Sink), End = std::move(End)] { Stream(Sink, End); });
    return S_OK;
  }
  // The lock is released before the join, because the streaming thread needs it to notice FStop
  // and leave. Only a call that finds a thread to join counts as a stop.
  HRESULT Stop() override {
    {
      std::lock_guard<std::mutex> lock(FShared->Lock);
      if (!FThread.joinable()) return S_OK;
      // Changed under the lock that the waiting thread uses, so the change cannot slip in between
      // its test and its sleep and be missed.
      FStop = true;
    }
    FWake.notify_all();
    // The streaming thread may be handing a frame to code that waits for the main thread.
    if (vcl::IsMainThread())
      vcl::ServiceMainThreadUntil([this] { return FDone.load(); }, UINT32_MAX);
    FThread.join();
    std::lock_guard<std::mutex> lock(FShared->Lock);
    FShared->State.Streaming = false;
    ++FShared->State.Stops;
    // Cleared only after the join, ready for the next Start, which does not reset it.
    FDone = false;
    return FShared->Device.StopResult;
  }

 private:
  // The caller must hold FShared->Lock and keep it while using the result, which points into the
  // shared state. A group switched off in the device hides its controls even if they are listed.
  TVirtualControl* Control(TControlGroup Group, int32_t Property) {
    if (Group == cgCameraControl ? !FShared->Device.CameraControl : !FShared->Device.VideoProcAmp) return nullptr;
    for (TVirtualControl& c : FShared->State.Controls)
      if (c.Group == Group && c.Property == Property) return &c;
    return nullptr;
  }

  // Copies what it needs under the lock, then runs the generator and the sink without it, so that
  // they may call GetState or the device's own methods.
  void Stream(const TSampleSink& Sink, const TStreamEndSink& End) {
    std::vector<uint8_t> bytes;
    auto next = std::chrono::steady_clock::now();
    for (uint64_t n = 0;; ++n) {
      TCaptureFormat format;
      int64_t interval;
      std::function<void(const TCaptureFormat&, uint64_t, std::vector<uint8_t>&)> frame;
      uint64_t limit;
      {
        std::unique_lock<std::mutex> lock(FShared->Lock);
        // Sleeps until the next frame is due, but returns true at once when Stop sets FStop. If
        // the sink ran late, the time has already passed and the next frame follows immediately.
        if (FWake.wait_until(lock, next, [this] { return FStop; })) break;
        const TVirtualState& s = FShared->State;
        format = FShared->Device.Formats[static_cast<size_t>(s.SelectedFormat)];
        // At least 10000 units of 100 ns, or 1 ms, so a zero or negative interval cannot make the
        // loop spin.
        interval = std::max<int64_t>(s.Interval, 10000);
        frame = FShared->Device.Frame;
        limit = FShared->Device.FrameLimit;
      }
      // With a limit of 3, frames 0, 1 and 2 are sent and End follows when the fourth is due. A
      // limit of 0 means no end. The device still counts as streaming until Stop is called.
      if (limit != 0 && n >= limit) {
        if (End) End(S_OK);
        break;
      }
      // Refilled for each frame, so the generator never sees leftovers of the last one, and
      // without a generator every byte is 0x80.
      bytes.assign(FrameBytes(format), 0x80);
      if (frame) frame(format, n, bytes);
      // Timestamps come from the frame number, not the clock: at an interval of 333333, frame 3 is
      // stamped 999999.
      Sink(bytes.data(), bytes.size(), static_cast<int64_t>(n) * interval);
      {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        ++FShared->State.FramesSent;
      }
      // Added to the previous due time instead of the current time, so small delays do not add up.
      // An interval of 333333 adds 33333 µs.
      next += std::chrono::microseconds(interval / 10);
    }
    FDone = true;
    vcl::WakeMainThread();
  }

  std::shared_ptr<TShared> FShared;
  std::thread FThread;
  bool FStop = false;  // under FShared->Lock
  std::condition_variable FWake;
  std::atomic<bool> FDone{false};
};

void Enumerate(std::vector<TCaptureDeviceInfo>& Devices) {
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& d : gDevices) Devices.push_back({d->Device.FriendlyName, d->Device.DevicePath});
}

std::unique_ptr<ICaptureDevice> Open(const std::string& Path) {
  std::shared_ptr<TShared> shared = Find(Path);
  if (!shared) return nullptr;
  return std::make_unique<TVirtualCapture>(std::move(shared));
}

}  // namespace

extern const TCaptureEngine kEngine;
const TCaptureEngine kEngine{.Name = "Virtual", .PathPrefix = "virtual:", .Enumerate = Enumerate, .Open = Open};

// A device with the same path is replaced in its place in the list and starts with fresh state;
// captures already open keep the old record. The controls are copied into the state, so Set
// changes that copy and not the description.
void AddDevice(const TVirtualDevice& Device) {
  auto shared = std::make_shared<TShared>();
  shared->Device = Device;
  shared->State.Controls = Device.Controls;
  std::lock_guard<std::mutex> lock(gLock);
  for (auto& d : gDevices)
    if (d->Device.DevicePath == Device.DevicePath) {
      d = shared;
      return;
    }
  gDevices.push_back(std::move(shared));
}

void RemoveDevice(const std::string& DevicePath) {
  std::lock_guard<std::mutex> lock(gLock);
  std::erase_if(gDevices, [&](const std::shared_ptr<TShared>& d) { return d->Device.DevicePath == DevicePath; });
}

void ClearDevices() {
  std::lock_guard<std::mutex> lock(gLock);
  gDevices.clear();
}

// Copies the state under the device's lock, giving a consistent snapshot even while frames are
// being sent. An unknown path returns false and leaves State untouched.
bool GetState(const std::string& DevicePath, TVirtualState& State) {
  std::shared_ptr<TShared> shared = Find(DevicePath);
  if (!shared) return false;
  std::lock_guard<std::mutex> lock(shared->Lock);
  State = shared->State;
  return true;
}

}  // namespace dshow::virt
