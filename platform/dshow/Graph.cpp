// The graph layer's objects: pins, the sample grabber, the null renderer, the capture source over
// a capture engine's device, the graph manager, the capture graph builder and the device
// enumerator.

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/dshow/Capture.h"
#include "platform/dshow/DShow.h"
#include "platform/dshow/GraphPrivate.h"
#include "platform/vcl/System.h"
#include "platform/vcl/Thread.h"

namespace dshow::graph {

namespace {

// Implements the objects of a video capture graph and the links between them. An output pin offers
// its filter's media types, the receiving pin's filter accepts or refuses them, and each side then
// records its peer and a copy of the agreed type. While the graph runs, the capture source wraps
// each device frame in a stack sample and pushes it synchronously from pin to pin, through the
// grabber's callback and on to the next filter. The builder finds pins and wires source,
// intermediate and sink, while the enumerator and its monikers turn a device path into a source
// filter. Pins have to be connected before Run, because the source starts its device only if its
// output has a peer at that moment.
bool IsNull(const TGUID& g) { return g == vcl::GUID_NULL; }

// A sample that lives on the stack of the streaming thread during one delivery.
class TStackSample final : public IMediaSample {
 public:
  // The interface hands out a writable pointer, hence the const_cast; the data stays the caller's.
  // Sizes are reported as int32_t, so 3000000000 bytes would be reported as 2147483647 instead of
  // wrapping negative.
  TStackSample(const uint8_t* Data, size_t Size, int64_t Time)
      : FData(const_cast<uint8_t*>(Data)), FSize(static_cast<int32_t>(std::min<size_t>(Size, INT32_MAX))), FTime(Time) {}
  // Reference counting is inert because the object dies with the stack frame that made it. Holding
  // a reference after Receive returns does not keep the sample or its data, so a receiver that
  // needs the bytes later has to copy them.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT GetPointer(uint8_t*& Buffer) override {
    Buffer = FData;
    return FData != nullptr ? S_OK : E_POINTER;
  }
  int32_t GetSize() override { return FSize; }
  int32_t GetActualDataLength() override { return FSize; }
  // A frame carries one timestamp, so start and stop are equal and no duration can be derived from
  // them.
  HRESULT GetTime(int64_t& Start, int64_t& Stop) override {
    Start = FTime;
    Stop = FTime;
    return S_OK;
  }

 private:
  uint8_t* FData;
  int32_t FSize;
  int64_t FTime;
};

class TFilterBase;

// A pin whose owner decides which types it takes or offers and what it does with samples.
class TPin final : public TUnknownImpl, public IPin {
 public:
  TPin(TFilterBase* Owner, TPinDirection Direction, std::string Name, TGUID Category)
      : FOwner(Owner), FDirection(Direction), FName(std::move(Name)), FCategory(Category) {}
  ~TPin() override { FreeMediaTypeFields(FType); }

  TPinDirection QueryDirection() override { return FDirection; }
  // Returns a counted reference taken under the lock, so the peer outlives a Disconnect made by
  // another thread while the caller is still using it.
  TComPtr<IPin> ConnectedTo() override {
    std::lock_guard<std::mutex> lock(FLock);
    return FPeer;
  }
  // Clears this side only. The peer keeps its own record until it is disconnected too, so callers
  // that take a link apart call this on both pins. S_FALSE means there was nothing to drop.
  HRESULT Disconnect() override {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPeer) return S_FALSE;
    FPeer = nullptr;
    FreeMediaTypeFields(FType);
    return S_OK;
  }
  HRESULT ConnectionMediaType(TAMMediaType& Type) override {
    std::lock_guard<std::mutex> lock(FLock);
    // Overwritten without freeing its previous contents, so callers pass a record that owns
    // nothing. It also leaves Type empty on both failure returns.
    Type = TAMMediaType{};
    if (!FPeer) return VFW_E_NOT_CONNECTED;
    TAMMediaType* copy = CreateMediaTypeCopy(FType);
    if (copy == nullptr) return E_OUTOFMEMORY;
    Type = *copy;  // takes the copy's format block and reference
    // Clearing the fields here leaves the format block and the reference with Type alone;
    // otherwise deleting the record would release what Type now points to.
    copy->pbFormat = nullptr;
    copy->cbFormat = 0;
    copy->pUnk = nullptr;
    DeleteMediaTypeRecord(copy);
    return S_OK;
  }
  IBaseFilter* QueryFilter() override;
  TGUID Category() override { return FCategory; }
  std::string Name() override { return FName; }
  HRESULT Connect(IPin* Receiver, const TAMMediaType* Type) override;
  HRESULT ReceiveConnection(IPin* Connector, const TAMMediaType& Type) override;
  HRESULT Receive(IMediaSample* Sample) override;

  // Output pins: hands a sample to the connected pin (nothing when unconnected).
  HRESULT Deliver(IMediaSample* Sample) {
    // ConnectedTo releases the pin lock before Receive runs, so the whole downstream chain,
    // callbacks included, executes without it, and the local reference keeps the peer alive
    // meanwhile.
    TComPtr<IPin> peer = ConnectedTo();
    return peer ? peer->Receive(Sample) : S_OK;
  }
  bool IsConnected() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<bool>(FPeer);
  }
  // A copy of the connection's type, empty when unconnected.
  TAMMediaType TypeCopy() {
    TAMMediaType t;
    // The result can be ignored because a failure leaves t empty. The caller owns the returned
    // fields; Connect frees them once it has tried the type.
    ConnectionMediaType(t);
    return t;
  }
  // Records one side of a link: the peer plus a private deep copy of the type, so the caller
  // remains free to release its own. The fields of the previous type are freed before being
  // replaced.
  void SetConnection(IPin* Peer, const TAMMediaType& Type) {
    std::lock_guard<std::mutex> lock(FLock);
    FPeer = TComPtr<IPin>(Peer);
    FreeMediaTypeFields(FType);
    TAMMediaType* copy = CreateMediaTypeCopy(Type);
    if (copy != nullptr) {
      FType = *copy;
      copy->pbFormat = nullptr;
      copy->cbFormat = 0;
      copy->pUnk = nullptr;
      DeleteMediaTypeRecord(copy);
    }
  }
  // Drops a connection that the other side no longer holds.
  void DropStaleConnection() {
    // A link is live only if both pins name each other. If A still points to B but B was
    // disconnected or joined to C, A clears its side here, which lets Connect or ReceiveConnection
    // go on instead of reporting an existing connection.
    TComPtr<IPin> peer = ConnectedTo();
    if (peer && peer->ConnectedTo().Get() != static_cast<IPin*>(this)) Disconnect();
  }

 private:
  TFilterBase* const FOwner;  // owns the pin
  const TPinDirection FDirection;
  const std::string FName;
  const TGUID FCategory;
  std::mutex FLock;
  // Two connected pins hold references to each other, a cycle that lasts until one of them is
  // disconnected. The graph breaks it through DisconnectAll when a filter leaves.
  TComPtr<IPin> FPeer;
  TAMMediaType FType;
};

class TFilterGraphImpl;

// Common part of the filters: state, name, graph pointer and pin list. Pins call back into the
// virtual hooks below to negotiate types and pass samples on, so a derived filter overrides just
// the hooks it needs.
class TFilterBase : public TUnknownImpl, public IBaseFilter {
 public:
  explicit TFilterBase(TGUID ClassID) : FClassID(ClassID) {}

  HRESULT Stop() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FState = State_Stopped;
    return S_OK;
  }
  HRESULT Pause() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FState = State_Paused;
    return S_OK;
  }
  HRESULT Run(int64_t) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FState = State_Running;
    return S_OK;
  }
  HRESULT GetState(uint32_t, TFilterState& State) override {
    State = FState.load();
    return S_OK;
  }
  std::vector<TComPtr<IPin>> EnumPins() override {
    std::vector<TComPtr<IPin>> pins;
    for (const TComPtr<TPin>& p : FPins) pins.emplace_back(p.Get());
    return pins;
  }
  // A null Graph means the filter is leaving, and the name is dropped with it. FGraph is
  // uncounted, so the graph makes this call before it lets go of a filter.
  HRESULT JoinFilterGraph(IFilterGraph* Graph, const std::string& Name) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FGraph = Graph;
    FName = Graph != nullptr ? Name : std::string();
    return S_OK;
  }
  std::string QueryFilterName() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    return FName;
  }
  TGUID ClassID() override { return FClassID; }

  // What the pins ask of their owner.
  virtual bool AcceptInput(TPin*, const TAMMediaType&) { return false; }
  // With an empty list an output pin has nothing to offer, and Connect ends with
  // VFW_E_NO_ACCEPTABLE_TYPES.
  virtual std::vector<TAMMediaType> OutputTypes(TPin*) { return {}; }
  virtual void InputConnected(TPin*) {}
  // By default a sample is accepted and dropped, which is all a terminal filter needs.
  virtual HRESULT ReceiveSample(TPin*, IMediaSample*) { return S_OK; }
  void NotifyGraph(int32_t Code, intptr_t Param1);

 protected:
  // The returned raw pointer stays valid as long as the filter, since FPins holds a reference and
  // growth of the vector moves the smart pointers, not the pins.
  TPin* AddPin(TPinDirection Direction, const std::string& Name, TGUID Category = vcl::GUID_NULL) {
    FPins.emplace_back(new TPin(this, Direction, Name, Category));
    return FPins.back().Get();
  }

  // Has to be recursive: the capture source's SetFormat holds it while reconnecting, and that path
  // comes back through TPin::Connect into OutputTypes, which locks it again on the same thread.
  std::recursive_mutex FLock;
  // Atomic because GetState reads it without taking FLock, so a state query does not wait for a
  // transition in progress.
  std::atomic<TFilterState> FState{State_Stopped};
  IFilterGraph* FGraph = nullptr;  // not counted: the graph holds the filter
  std::string FName;
  std::vector<TComPtr<TPin>> FPins;

 private:
  const TGUID FClassID;
};

IBaseFilter* TPin::QueryFilter() { return FOwner; }

// Drives the negotiation from the output side: the owner's types are offered in order and the
// first one the receiver takes becomes the connection type. The pin lock is not held across the
// calls, because the receiver may query this pin through ConnectedTo while checking for a stale
// link, and the mutex is not recursive.
HRESULT TPin::Connect(IPin* Receiver, const TAMMediaType* Type) {
  if (Receiver == nullptr) return E_POINTER;
  if (FDirection != PINDIR_OUTPUT || Receiver->QueryDirection() != PINDIR_INPUT) return VFW_E_CANNOT_CONNECT;
  DropStaleConnection();
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  std::vector<TAMMediaType> types = FOwner->OutputTypes(this);
  HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
  for (TAMMediaType& t : types) {
    // Type is a filter on the offers. Its major type has to match exactly, while a null subtype or
    // format type matches anything; video with a null subtype, for instance, lets through every
    // video offer whose format type fits.
    const bool fits = Type == nullptr || (t.majortype == Type->majortype &&
                                          (IsNull(Type->subtype) || t.subtype == Type->subtype) &&
                                          (IsNull(Type->formattype) || t.formattype == Type->formattype));
    // After a success the loop keeps going without offering anything more, because the remaining
    // types still have to be freed.
    if (result != S_OK && fits) {
      // The receiver records its side first, and this pin records its own only on success, so a
      // refused type leaves neither side connected.
      const HRESULT hr = Receiver->ReceiveConnection(this, t);
      if (SUCCEEDED(hr)) {
        SetConnection(Receiver, t);
        result = S_OK;
      }
    }
    FreeMediaTypeFields(t);
  }
  return result;
}

HRESULT TPin::ReceiveConnection(IPin* Connector, const TAMMediaType& Type) {
  if (Connector == nullptr) return E_POINTER;
  if (FDirection != PINDIR_INPUT) return VFW_E_CANNOT_CONNECT;
  DropStaleConnection();
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  // The owner is asked before anything is stored, so a refusal leaves the pin unconnected and the
  // connector can try its next type.
  if (!FOwner->AcceptInput(this, Type)) return VFW_E_TYPE_NOT_ACCEPTED;
  SetConnection(Connector, Type);
  // Has to come after SetConnection: the grabber reacts by offering the input's type on its
  // output, and it reads that type from this pin's connection.
  FOwner->InputConnected(this);
  return S_OK;
}

HRESULT TPin::Receive(IMediaSample* Sample) {
  if (FDirection != PINDIR_INPUT) return E_UNEXPECTED;
  return FOwner->ReceiveSample(this, Sample);
}

// ---- Null renderer -----------------------------------------------------------------------------------

class TNullRenderer final : public TFilterBase {
 public:
  TNullRenderer() : TFilterBase(CLSID_NullRenderer) { AddPin(PINDIR_INPUT, "In"); }
  // Takes every type and inherits the default ReceiveSample, so it ends a chain by swallowing
  // whatever arrives.
  bool AcceptInput(TPin*, const TAMMediaType&) override { return true; }
};

// ---- Sample grabber ----------------------------------------------------------------------------------

class TSampleGrabberImpl final : public TFilterBase, public ISampleGrabber {
 public:
  TSampleGrabberImpl() : TFilterBase(CLSID_SampleGrabber) {
    FIn = AddPin(PINDIR_INPUT, "Input");
    FOut = AddPin(PINDIR_OUTPUT, "Output");
  }
  ~TSampleGrabberImpl() override { FreeMediaTypeFields(FAccepted); }

  // Accepted without effect: samples keep flowing after the first one.
  HRESULT SetOneShot(bool) override { return S_OK; }
  // Keeps just the three GUIDs that AcceptInput compares; a format block in Type is ignored. An
  // existing connection is not rechecked, so the filter applies from the next one.
  HRESULT SetMediaType(const TAMMediaType& Type) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FreeMediaTypeFields(FAccepted);
    FAccepted = TAMMediaType{};
    FAccepted.majortype = Type.majortype;
    FAccepted.subtype = Type.subtype;
    FAccepted.formattype = Type.formattype;
    return S_OK;
  }
  // Answers for the input pin, and fails with VFW_E_NOT_CONNECTED until that pin has a peer.
  HRESULT GetConnectedMediaType(TAMMediaType& Type) override { return FIn->ConnectionMediaType(Type); }
  HRESULT SetBufferSamples(bool) override { return S_OK; }
  // Swaps the callback, then waits until no call is in flight. When it returns on a thread outside
  // the callback, the old object is no longer being used by this grabber. A null Callback turns
  // callbacks off while samples still pass through.
  HRESULT SetCallback(ISampleGrabberCB* Callback, int32_t Method) override {
    std::unique_lock<std::mutex> lock(FCbLock);
    FCallback = TComPtr<ISampleGrabberCB>(Callback);
    FMethod = Method;
    ++FGeneration;
    // A callback being replaced may still be running on the streaming thread: wait for it, unless
    // this call comes from inside it.
    if (tInCallback == this) return S_OK;
    if (vcl::IsMainThread()) {
      // The predicate below locks FCbLock itself, and the streaming thread needs it to lower
      // FInFlight, so it has to be released before waiting. The main thread goes on being serviced
      // during the wait, since a running callback may itself depend on it.
      lock.unlock();
      vcl::ServiceMainThreadUntil(
          [this] {
            std::lock_guard<std::mutex> l(FCbLock);
            return FInFlight == 0;
          },
          UINT32_MAX);
    } else {
      // wait releases FCbLock while sleeping, which lets ReceiveSample take it to lower the count
      // and signal.
      FCbDone.wait(lock, [this] { return FInFlight == 0; });
    }
    return S_OK;
  }

  // A null GUID in FAccepted is a wildcard, so a grabber on which SetMediaType was never called
  // accepts everything. With only the major type set to video, any video subtype passes.
  bool AcceptInput(TPin*, const TAMMediaType& Type) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (Type.majortype != FAccepted.majortype && !IsNull(FAccepted.majortype)) return false;
    if (!IsNull(FAccepted.subtype) && Type.subtype != FAccepted.subtype) return false;
    if (!IsNull(FAccepted.formattype) && Type.formattype != FAccepted.formattype) return false;
    return true;
  }
  std::vector<TAMMediaType> OutputTypes(TPin*) override {
    std::vector<TAMMediaType> types;
    // The output can offer nothing but the input's type, so connecting the output before the input
    // fails for lack of types.
    if (FIn->IsConnected()) types.push_back(FIn->TypeCopy());
    return types;
  }
  void InputConnected(TPin*) override {
    // The output follows the input's type.
    TComPtr<IPin> peer = FOut->ConnectedTo();
    if (!peer) return;
    // Both ends are cleared before connecting again, since a pin that still has a live peer
    // refuses a new one. If the downstream pin rejects the new type, the output stays unconnected
    // and Deliver passes nothing on.
    peer->Disconnect();
    FOut->Disconnect();
    FOut->Connect(peer.Get(), nullptr);
  }
  HRESULT ReceiveSample(TPin*, IMediaSample* Sample) override {
    TComPtr<ISampleGrabberCB> callback;
    int32_t method = 0;
    {
      std::lock_guard<std::mutex> lock(FCbLock);
      // The reference is copied and the count raised under one lock. SetCallback therefore either
      // replaces the callback before this sample picks it up, or sees the call in FInFlight and
      // waits for it.
      callback = FCallback;
      method = FMethod;
      if (callback) ++FInFlight;
    }
    HRESULT hr = S_OK;
    if (callback) {
      int64_t start = 0, stop = 0;
      Sample->GetTime(start, stop);
      // Sample times are in units of 100 ns and the callback expects seconds: a start of 5000000
      // becomes 0.5.
      const double time = static_cast<double>(start) / 1e7;
      // Marks this thread as being inside the grabber's callback, so a SetCallback made from there
      // returns at once. Waiting would never end, because FInFlight falls only after the callback
      // has returned.
      tInCallback = this;
      try {
        // Method 0 passes the sample object; any other value passes the raw pointer and length. In
        // both cases the data belongs to the caller and is valid only during the call.
        if (method == 0) {
          hr = callback->SampleCB(time, Sample);
        } else {
          uint8_t* data = nullptr;
          Sample->GetPointer(data);
          hr = callback->BufferCB(time, data, Sample->GetActualDataLength());
        }
      } catch (...) {
        hr = E_FAIL;  // nothing thrown by a callback leaves the streaming thread
      }
      tInCallback = nullptr;
      // Released before the count drops. If this is the last reference, the old callback object is
      // destroyed before a waiting SetCallback can return, and not at some later time on this
      // thread.
      callback = nullptr;
      std::lock_guard<std::mutex> lock(FCbLock);
      --FInFlight;
      FCbDone.notify_all();
    }
    // Passed on after the callback and whatever its result, so downstream sees any change the
    // callback made to the buffer. The value returned is the callback's, not that of the
    // downstream filters.
    FOut->Deliver(Sample);
    return hr;
  }

 private:
  // Per thread, so a SetCallback from another thread still waits even while this grabber is in a
  // callback.
  static thread_local TSampleGrabberImpl* tInCallback;
  TPin* FIn;
  TPin* FOut;
  TAMMediaType FAccepted;
  std::mutex FCbLock;
  std::condition_variable FCbDone;
  TComPtr<ISampleGrabberCB> FCallback;
  int32_t FMethod = 0;
  int32_t FInFlight = 0;
  uint64_t FGeneration = 0;
};
thread_local TSampleGrabberImpl* TSampleGrabberImpl::tInCallback = nullptr;

// ---- Capture source ------------------------------------------------------------------------------------

class TCaptureSource final : public TFilterBase, public IAMStreamConfig, public IInterfaceProvider {
 public:
  TCaptureSource(std::unique_ptr<ICaptureDevice> Device, std::string FriendlyName)
      : TFilterBase(CLSID_VideoInputDeviceCategory), FDevice(std::move(Device)), FFriendlyName(std::move(FriendlyName)) {
    // The format list is read once and kept. FCurrent and GetStreamCaps index into it, and the
    // same index is passed to the device's SetFormat.
    FFormats = FDevice->Formats();
    FOut = AddPin(PINDIR_OUTPUT, "Capture", PIN_CATEGORY_CAPTURE);
    // Without formats FCurrent stays -1; the pin then offers no types and GetFormat fails.
    if (!FFormats.empty()) {
      FCurrent = 0;
      FInterval = FFormats[0].DefaultInterval;
      FDevice->SetFormat(0, FInterval);
    }
  }
  // The device's callbacks capture this, so streaming has to end before the members go away.
  ~TCaptureSource() override { StopDevice(); }

  bool Provide(const std::type_info& Interface, TComPtr<IUnknown>& Out) override;

  HRESULT Stop() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    const HRESULT hr = StopDevice();
    FState = State_Stopped;
    return hr;
  }
  HRESULT Pause() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Pausing a running source stops the device; the next Run starts it again.
    if (FState == State_Running) StopDevice();
    FState = State_Paused;
    return VFW_S_CANT_CUE;  // a live source delivers nothing while paused
  }
  HRESULT Run(int64_t) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // A repeated Run is harmless: the device is not started twice.
    if (FState == State_Running) return S_OK;
    // An unconnected source still becomes running, but its device is left alone. That is why
    // FStreaming is tracked apart from FState.
    if (FOut->IsConnected() && !FStreaming) {
      // The first function receives frames, the second the end of streaming. A success reason is
      // reported to the graph as EC_COMPLETE, a failure as EC_ERRORABORT, with the reason itself
      // as the event's first parameter.
      const HRESULT hr = FDevice->Start(
          [this](const uint8_t* Data, size_t Size, int64_t Time) {
            // A stack object is enough because Deliver returns only after the whole chain has
            // dealt with the sample.
            TStackSample sample(Data, Size, Time);
            FOut->Deliver(&sample);
          },
          [this](HRESULT Reason) { NotifyGraph(SUCCEEDED(Reason) ? EC_COMPLETE : EC_ERRORABORT, Reason); });
      // Returns with FState unchanged; the graph's Run reacts to the failure by stopping all of
      // its filters.
      if (FAILED(hr)) return hr;
      FStreaming = true;
    }
    FState = State_Running;
    return S_OK;
  }
  HRESULT GetState(uint32_t, TFilterState& State) override {
    State = FState.load();
    return State == State_Paused ? VFW_S_CANT_CUE : S_OK;
  }

  std::vector<TAMMediaType> OutputTypes(TPin*) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::vector<TAMMediaType> types;
    // The current format goes first, because Connect settles on the first type the receiver
    // accepts. With four formats and FCurrent at 2 the order is 2, 0, 1, 3, where only the first
    // uses the chosen interval and the others their defaults.
    if (FCurrent >= 0) types.push_back(MakeMediaType(FFormats[FCurrent], FInterval));
    for (size_t i = 0; i < FFormats.size(); ++i)
      if (static_cast<int32_t>(i) != FCurrent) types.push_back(MakeMediaType(FFormats[i], FFormats[i].DefaultInterval));
    return types;
  }

  // ---- Stream configuration ----
  HRESULT SetFormat(const TAMMediaType& Type) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The format is fixed while the device streams. A paused source passes this check, since Pause
    // has already stopped the device.
    if (FStreaming) return VFW_E_NOT_STOPPED;
    TBitmapInfoHeader h;
    if (Type.majortype != MEDIATYPE_Video || !ReadBitmapHeader(Type, h)) return VFW_E_INVALID_MEDIA_TYPE;
    int64_t interval = 0;
    ReadAvgTimePerFrame(Type, interval);
    for (size_t i = 0; i < FFormats.size(); ++i) {
      // Size, subtype and format type have to match exactly. A negative biHeight denotes a
      // top-down bitmap, so -480 and 480 both match a Height of 480.
      const TCaptureFormat& f = FFormats[i];
      if (f.SubType != Type.subtype || f.FormatType != Type.formattype || f.Width != h.biWidth ||
          f.Height != (h.biHeight < 0 ? -h.biHeight : h.biHeight))
        continue;
      // An interval that is zero or negative, including the initial 0, means the caller did not
      // ask for a rate.
      if (interval <= 0) interval = f.DefaultInterval;
      // Rates out of range are adjusted, not refused. With limits 333333 and 1000000, a request
      // for 200000 becomes 333333 and one for 2000000 becomes 1000000. The inner max keeps the
      // upper bound from falling below the lower, which std::clamp requires: a MaxInterval of 0
      // would give 333333 for both.
      interval = std::clamp(interval, f.MinInterval, std::max(f.MinInterval, f.MaxInterval));
      // The device is asked first, so a refusal leaves FCurrent, FInterval and the connection as
      // they were.
      const HRESULT hr = FDevice->SetFormat(i, interval);
      if (FAILED(hr)) return hr;
      FCurrent = static_cast<int32_t>(i);
      FInterval = interval;
      Reconnect();
      return S_OK;
    }
    return VFW_E_INVALID_MEDIA_TYPE;
  }
  // Hands the caller a heap copy to own. The temporary built from the current format is freed
  // here, on success and failure alike.
  HRESULT GetFormat(TAMMediaType*& Type) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Type = nullptr;
    if (FCurrent < 0) return VFW_E_NOT_CONNECTED;
    TAMMediaType t = MakeMediaType(FFormats[FCurrent], FInterval);
    Type = CreateMediaTypeCopy(t);
    FreeMediaTypeFields(t);
    return Type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetNumberOfCapabilities(int32_t& Count, int32_t& Size) override {
    Count = static_cast<int32_t>(FFormats.size());
    Size = cStreamConfigCapsSize;
    return S_OK;
  }
  HRESULT GetStreamCaps(int32_t Index, TAMMediaType*& Type, uint8_t* Caps) override {
    Type = nullptr;
    // S_FALSE with a null Type marks an index outside the list, so callers have to test for S_OK
    // and not merely for success.
    if (Index < 0 || static_cast<size_t>(Index) >= FFormats.size()) return S_FALSE;
    const TCaptureFormat& f = FFormats[Index];
    TAMMediaType t = MakeMediaType(f, f.DefaultInterval);
    Type = CreateMediaTypeCopy(t);
    FreeMediaTypeFields(t);
    if (Caps != nullptr) {
      std::memset(Caps, 0, cStreamConfigCapsSize);
      std::memcpy(Caps, &FORMAT_VideoInfo, 16);
      std::memcpy(Caps + 88, &f.MinInterval, 8);
      std::memcpy(Caps + 96, &f.MaxInterval, 8);
    }
    return Type != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  // The outputs are filled from r whether or not the device call succeeds, so the result has to be
  // checked before they are used.
  HRESULT GetRangeOf(TControlGroup Group, int32_t Property, int32_t& Min, int32_t& Max, int32_t& Step,
                     int32_t& Default, int32_t& Flags) {
    TControlRange r;
    const HRESULT hr = FDevice->GetRange(Group, Property, r);
    Min = r.Min;
    Max = r.Max;
    Step = r.Step;
    Default = r.Default;
    Flags = r.Flags;
    return hr;
  }
  ICaptureDevice* Device() { return FDevice.get(); }

 private:
  HRESULT StopDevice() {
    if (!FStreaming) return S_OK;
    // Cleared before the call, so the source counts as stopped even when the device reports an
    // error, and a second stop does nothing.
    FStreaming = false;
    return FDevice->Stop();
  }
  // The pin's type changed: the connection is made again with it.
  void Reconnect() {
    TComPtr<IPin> peer = FOut->ConnectedTo();
    if (!peer) return;
    // Peer first, then this side, then a fresh negotiation that offers the new current format
    // first. If the peer is a grabber, its InputConnected repeats the same steps on its own
    // output, so the change travels down the chain.
    peer->Disconnect();
    FOut->Disconnect();
    FOut->Connect(peer.Get(), nullptr);
  }

  std::unique_ptr<ICaptureDevice> FDevice;
  std::string FFriendlyName;
  std::vector<TCaptureFormat> FFormats;
  TPin* FOut;
  int32_t FCurrent = -1;
  int64_t FInterval = 0;
  bool FStreaming = false;
};

// A property interface of a capture source: one object per request, for one group.
class TPropertyView final : public TUnknownImpl, public IAMCameraControl, public IAMVideoProcAmp {
 public:
  TPropertyView(TCaptureSource* Source, TControlGroup Group) : FSource(Source), FGroup(Group) {}
  // One override serves both interfaces because their signatures are the same; FGroup, fixed at
  // creation, tells the device which set of properties is meant.
  HRESULT GetRange(int32_t Property, int32_t& Min, int32_t& Max, int32_t& Step, int32_t& Default,
                   int32_t& Flags) override {
    return FSource->GetRangeOf(FGroup, Property, Min, Max, Step, Default, Flags);
  }
  HRESULT Set(int32_t Property, int32_t Value, int32_t Flags) override {
    return FSource->Device()->Set(FGroup, Property, Value, Flags);
  }
  HRESULT Get(int32_t Property, int32_t& Value, int32_t& Flags) override {
    return FSource->Device()->Get(FGroup, Property, Value, Flags);
  }

 private:
  // Counted, so the source and its device stay alive while a client holds nothing but this view.
  TComPtr<TCaptureSource> FSource;
  TControlGroup FGroup;
};

// The result says whether the interface is one this method handles, not whether an object was
// made. For a device without that control group it returns true and leaves Out as it was.
bool TCaptureSource::Provide(const std::type_info& Interface, TComPtr<IUnknown>& Out) {
  TControlGroup group;
  if (Interface == typeid(IAMCameraControl))
    group = cgCameraControl;
  else if (Interface == typeid(IAMVideoProcAmp))
    group = cgVideoProcAmp;
  else
    return false;
  if (FDevice->HasControls(group)) Out = TComPtr<IUnknown>(static_cast<IAMCameraControl*>(new TPropertyView(this, group)));
  return true;
}

// ---- Graph manager ----------------------------------------------------------------------------------------

class TFilterGraphImpl final : public TUnknownImpl,
                               public IFilterGraph2,
                               public IMediaControl,
                               public IMediaEventEx,
                               public IObjectWithSite {
 public:
  // Filters may outlive the graph through outside references. Each is therefore stopped, unlinked
  // and told to forget its uncounted graph pointer before the graph goes away.
  ~TFilterGraphImpl() override {
    Stop();
    std::vector<TEntry> filters;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      filters.swap(FFilters);
    }
    for (TEntry& e : filters) {
      DisconnectAll(e.Filter.Get());
      e.Filter->JoinFilterGraph(nullptr, {});
    }
  }

  // ---- IFilterGraph ----
  HRESULT AddFilter(IBaseFilter* Filter, const std::string& Name) override {
    if (Filter == nullptr) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // The same filter cannot be added twice. A clash of names between different filters is settled
    // below instead.
    for (const TEntry& e : FFilters)
      if (e.Filter.Get() == Filter) return VFW_E_DUPLICATE_NAME;
    std::string name = Name.empty() ? "Filter" : Name;
    HRESULT result = S_OK;
    // Tries suffixes until a name is free: with "Camera" and "Camera 0001" present, a further
    // "Camera" becomes "Camera 0002". Each attempt starts from the original name, so suffixes do
    // not pile up.
    for (int n = 1; HasName(name); ++n) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, " %04d", n);
      name = (Name.empty() ? std::string("Filter") : Name) + suffix;
      result = VFW_S_DUPLICATE_NAME_SUCCESS;
    }
    FFilters.push_back({TComPtr<IBaseFilter>(Filter), name});
    Filter->JoinFilterGraph(this, name);
    if (FState != State_Stopped) Filter->Run(0);
    return result;
  }
  HRESULT RemoveFilter(IBaseFilter* Filter) override {
    TComPtr<IBaseFilter> held;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      auto it = std::find_if(FFilters.begin(), FFilters.end(), [&](const TEntry& e) { return e.Filter.Get() == Filter; });
      if (it == FFilters.end()) return VFW_E_NOT_FOUND;
      // This reference keeps the filter alive once its entry is erased. The rest is done without
      // the graph lock.
      held = it->Filter;
      FFilters.erase(it);
    }
    // Stopped before its pins are taken apart, so a capture source is no longer streaming when its
    // link goes.
    held->Stop();
    DisconnectAll(held.Get());
    held->JoinFilterGraph(nullptr, {});
    return S_OK;
  }
  std::vector<TComPtr<IBaseFilter>> EnumFilters() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::vector<TComPtr<IBaseFilter>> list;
    // The list is a snapshot with its own references, so the caller can add or remove filters
    // while walking it.
    for (const TEntry& e : FFilters) list.push_back(e.Filter);
    return list;
  }
  HRESULT FindFilterByName(const std::string& Name, TComPtr<IBaseFilter>& Filter) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    Filter = nullptr;
    for (const TEntry& e : FFilters)
      if (e.Name == Name) {
        Filter = e.Filter;
        return S_OK;
      }
    return VFW_E_NOT_FOUND;
  }
  HRESULT ConnectDirect(IPin* Out, IPin* In, const TAMMediaType* Type) override {
    if (Out == nullptr || In == nullptr) return E_POINTER;
    return Out->Connect(In, Type);
  }
  HRESULT Connect(IPin* Out, IPin* In) override {
    const HRESULT hr = ConnectDirect(Out, In, nullptr);
    // Apart from an existing connection, every failure is folded into one code; even a null pin
    // comes back as VFW_E_CANNOT_CONNECT. ConnectDirect keeps the detailed code.
    if (FAILED(hr) && hr != VFW_E_ALREADY_CONNECTED) return VFW_E_CANNOT_CONNECT;
    return hr;
  }
  HRESULT SetLogFile(uintptr_t) override { return S_OK; }

  // ---- IMediaControl ----
  HRESULT Run() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (TEntry& e : FFilters) {
      const HRESULT hr = e.Filter->Run(0);
      if (FAILED(hr)) {
        // All or nothing: one filter that fails to start stops them all, including those already
        // running, and the caller gets the first error.
        for (TEntry& s : FFilters) s.Filter->Stop();
        FState = State_Stopped;
        return hr;
      }
    }
    FState = State_Running;
    return S_OK;
  }
  HRESULT Pause() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    HRESULT result = S_OK;
    for (TEntry& e : FFilters) {
      const HRESULT hr = e.Filter->Pause();
      if (FAILED(hr)) return hr;
      // Keeps a success code other than S_OK. A capture source answers VFW_S_CANT_CUE, so the
      // graph reports that too although the pause succeeded.
      if (hr != S_OK) result = hr;
    }
    FState = State_Paused;
    return result;
  }
  HRESULT Stop() override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    HRESULT result = S_OK;
    for (TEntry& e : FFilters) {
      const HRESULT hr = e.Filter->Stop();
      // Goes on after a failure so that every filter gets its stop call; the first error is the
      // one returned.
      if (FAILED(hr) && result == S_OK) result = hr;
    }
    FState = State_Stopped;
    return result;
  }
  HRESULT GetState(int32_t, TFilterState& State) override {
    State = FState.load();
    return State == State_Paused ? VFW_S_CANT_CUE : S_OK;
  }

  // ---- IMediaEventEx ----
  HRESULT GetEvent(int32_t& Code, intptr_t& Param1, intptr_t& Param2, int32_t) override {
    std::lock_guard<std::mutex> lock(FEventLock);
    if (FEvents.empty()) {
      Code = 0;
      Param1 = Param2 = 0;
      return E_ABORT;
    }
    const TEvent e = FEvents.front();
    FEvents.pop_front();
    Code = e.Code;
    Param1 = e.Param1;
    Param2 = e.Param2;
    return S_OK;
  }
  // Nothing to release, since the queued parameters are plain numbers.
  HRESULT FreeEventParams(int32_t, intptr_t, intptr_t) override { return S_OK; }
  HRESULT SetNotifyWindow(win::HWND Wnd, uint32_t Msg, intptr_t InstanceData) override {
    std::lock_guard<std::mutex> lock(FEventLock);
    FNotifyWnd = Wnd;
    FNotifyMsg = Msg;
    FInstance = InstanceData;
    return S_OK;
  }
  HRESULT SetNotifyFlags(int32_t Flags) override {
    std::lock_guard<std::mutex> lock(FEventLock);
    FNotifyFlags = Flags;
    return S_OK;
  }
  HRESULT SetSite(IUnknown* Site) override {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    FSite = TComPtr<IUnknown>(Site);
    return S_OK;
  }

  // Called on the thread that reports the end of streaming. It queues the event and then posts a
  // message that merely says something is waiting; the window fetches the event through GetEvent.
  // Non-zero flags or a null window suppress the message but not the event.
  void Notify(int32_t Code, intptr_t Param1) {
    std::lock_guard<std::mutex> lock(FEventLock);
    FEvents.push_back({Code, Param1, 0});
    if (FNotifyWnd != nullptr && FNotifyFlags == 0) win::PostMessage(FNotifyWnd, FNotifyMsg, 0, FInstance);
  }

 private:
  // The severity bit is clear, so SUCCEEDED holds for it: the filter was added, but under a
  // changed name.
  static constexpr HRESULT VFW_S_DUPLICATE_NAME_SUCCESS = 0x0004022D;
  struct TEntry {
    TComPtr<IBaseFilter> Filter;
    std::string Name;
  };
  struct TEvent {
    int32_t Code;
    intptr_t Param1;
    intptr_t Param2;
  };

  bool HasName(const std::string& Name) const {
    return std::any_of(FFilters.begin(), FFilters.end(), [&](const TEntry& e) { return e.Name == Name; });
  }
  static void DisconnectAll(IBaseFilter* Filter) {
    for (TComPtr<IPin>& pin : Filter->EnumPins()) {
      // Each side forgets the other separately, so both have to be told; this also breaks the
      // reference cycle between the two pins.
      if (TComPtr<IPin> peer = pin->ConnectedTo()) peer->Disconnect();
      pin->Disconnect();
    }
  }

  std::recursive_mutex FLock;
  std::vector<TEntry> FFilters;
  std::atomic<TFilterState> FState{State_Stopped};
  TComPtr<IUnknown> FSite;
  // Separate from FLock, so an event can be queued while another thread holds the graph lock
  // during a state change.
  std::mutex FEventLock;
  std::deque<TEvent> FEvents;
  win::HWND FNotifyWnd = nullptr;
  uint32_t FNotifyMsg = 0;
  intptr_t FInstance = 0;
  int32_t FNotifyFlags = 0;
};

// Defined after the graph class because the dynamic_cast needs its complete type. The filter lock
// covers just the read of the pointer, and a filter outside a graph drops the event.
void TFilterBase::NotifyGraph(int32_t Code, intptr_t Param1) {
  IFilterGraph* graph;
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    graph = FGraph;
  }
  if (auto* g = dynamic_cast<TFilterGraphImpl*>(graph)) g->Notify(Code, Param1);
}

// ---- Capture graph builder ---------------------------------------------------------------------------------

class TCaptureGraphBuilderImpl final : public TUnknownImpl, public ICaptureGraphBuilder2 {
 public:
  HRESULT SetFiltergraph(IGraphBuilder* Graph) override {
    FGraph = TComPtr<IGraphBuilder>(Graph);
    return S_OK;
  }
  HRESULT GetFiltergraph(TComPtr<IGraphBuilder>& Graph) override {
    Graph = FGraph;
    return Graph ? S_OK : E_UNEXPECTED;
  }
  HRESULT FindPin(IBaseFilter* Filter, const TGUID* Category, const TGUID* MajorType, TComPtr<IPin>& Pin) override {
    Pin = nullptr;
    if (Filter == nullptr) return E_POINTER;
    const auto matches = [&](IPin* p, const TGUID& category) {
      // Only output pins qualify, so a sink has nothing to find here.
      if (p->QueryDirection() != PINDIR_OUTPUT || p->Category() != category) return false;
      if (MajorType == nullptr) return true;
      // A capture source offers video only.
      return *MajorType == MEDIATYPE_Video;
    };
    std::vector<TComPtr<IPin>> pins = Filter->EnumPins();
    if (Category != nullptr) {
      for (TComPtr<IPin>& p : pins)
        if (matches(p.Get(), *Category)) return Pin = p, S_OK;
      // A request for a preview pin falls back to the capture pin. The capture source has a single
      // output, in the capture category, so without this every preview request on it would fail.
      if (*Category == PIN_CATEGORY_PREVIEW)
        for (TComPtr<IPin>& p : pins)
          if (matches(p.Get(), PIN_CATEGORY_CAPTURE)) return Pin = p, S_OK;
      return E_FAIL;
    }
    // Without a category the first output pin wins and MajorType is not consulted.
    for (TComPtr<IPin>& p : pins)
      if (p->QueryDirection() == PINDIR_OUTPUT) return Pin = p, S_OK;
    return E_FAIL;
  }
  // Connects source to Intermediate to Sink, or source straight to Sink when Intermediate is null.
  // The filters should already be in the graph, as nothing here adds them. A link made before a
  // later step fails is left in place.
  HRESULT RenderStream(const TGUID* Category, const TGUID* MajorType, IUnknown* Source, IBaseFilter* Intermediate,
                       IBaseFilter* Sink) override {
    if (!FGraph) return E_UNEXPECTED;
    TComPtr<IBaseFilter> source = QueryInterface<IBaseFilter>(Source);
    if (!source) return E_INVALIDARG;
    TComPtr<IPin> out;
    HRESULT hr = FindPin(source.Get(), Category, MajorType, out);
    if (FAILED(hr)) return hr;
    if (Intermediate != nullptr) {
      TComPtr<IPin> in = FirstPin(Intermediate, PINDIR_INPUT);
      if (!in) return VFW_E_CANNOT_CONNECT;
      hr = FGraph->Connect(out.Get(), in.Get());
      if (FAILED(hr)) return hr;
      // From here on the intermediate's output plays the source's part. The input had to be
      // connected first, because a grabber's output has no type to offer before that.
      out = FirstPin(Intermediate, PINDIR_OUTPUT);
      // An intermediate without an output, such as the null renderer, ends the chain by itself,
      // which is complete only if no sink was asked for.
      if (!out) return Sink == nullptr ? S_OK : VFW_E_CANNOT_CONNECT;
    }
    // An output is left over with nowhere to go; no default renderer is supplied.
    if (Sink == nullptr) return VFW_E_CANNOT_RENDER;
    TComPtr<IPin> in = FirstPin(Sink, PINDIR_INPUT);
    if (!in) return VFW_E_CANNOT_CONNECT;
    return FGraph->Connect(out.Get(), in.Get());
  }

 private:
  // Returns the first pin of that direction whether or not it is connected, or an empty pointer if
  // there is none.
  static TComPtr<IPin> FirstPin(IBaseFilter* Filter, TPinDirection Direction) {
    for (TComPtr<IPin>& p : Filter->EnumPins())
      if (p->QueryDirection() == Direction) return p;
    return {};
  }
  TComPtr<IGraphBuilder> FGraph;
};

// ---- Devices -------------------------------------------------------------------------------------------------

class TMonikerImpl final : public TUnknownImpl, public IMoniker {
 public:
  explicit TMonikerImpl(TCaptureDeviceInfo Info) : FInfo(std::move(Info)) {}
  // Knows two property names, compared exactly; any other clears Value and fails.
  HRESULT ReadProperty(const std::string& Name, std::string& Value) override {
    if (Name == "FriendlyName") return Value = FInfo.FriendlyName, S_OK;
    if (Name == "DevicePath") return Value = FInfo.DevicePath, S_OK;
    Value.clear();
    return E_INVALIDARG;
  }
  // Opens the device anew on each call, so every success yields a separate source filter. A device
  // that cannot be opened gives a null Filter and VFW_E_NO_CAPTURE_HARDWARE.
  HRESULT BindToFilter(TComPtr<IBaseFilter>& Filter) override {
    IBaseFilter* made = CreateCaptureSource(FInfo.DevicePath, FInfo.FriendlyName);
    Filter = TComPtr<IBaseFilter>(made);
    return made != nullptr ? S_OK : VFW_E_NO_CAPTURE_HARDWARE;
  }
  std::string GetDisplayName() override { return FInfo.DevicePath; }

 private:
  TCaptureDeviceInfo FInfo;
};

class TEnumMonikerImpl final : public TUnknownImpl, public IEnumMoniker {
 public:
  explicit TEnumMonikerImpl(std::vector<TCaptureDeviceInfo> Devices) : FDevices(std::move(Devices)) {}
  HRESULT Next(TComPtr<IMoniker>& Moniker) override {
    // The end of the list is S_FALSE with a null moniker. That is still a success code, so loops
    // have to compare with S_OK.
    if (FNext >= FDevices.size()) return Moniker = nullptr, S_FALSE;
    Moniker = TComPtr<IMoniker>(new TMonikerImpl(FDevices[FNext++]));
    return S_OK;
  }
  // Rewinds over the list given at construction; devices plugged in since then do not appear.
  HRESULT Reset() override { return FNext = 0, S_OK; }

 private:
  std::vector<TCaptureDeviceInfo> FDevices;
  size_t FNext = 0;
};

class TDevEnumImpl final : public TUnknownImpl, public ICreateDevEnum {
 public:
  HRESULT CreateClassEnumerator(const TGUID& Category, TComPtr<IEnumMoniker>& Enum, uint32_t) override {
    Enum = nullptr;
    // An unsupported category and an empty device list both give S_FALSE and a null Enum, so
    // callers have to check the pointer and not just for failure.
    if (Category != CLSID_VideoInputDeviceCategory) return S_FALSE;
    std::vector<TCaptureDeviceInfo> devices = EnumerateCaptureDevices();
    if (devices.empty()) return S_FALSE;
    Enum = TComPtr<IEnumMoniker>(new TEnumMonikerImpl(std::move(devices)));
    return S_OK;
  }
};

}  // namespace

// Maps a class ID to a new object, and an unknown ID to null. Capture sources are absent because
// they need a device path; they come from CreateCaptureSource. The casts choose the interface
// through which the object is returned.
IUnknown* CreateObject(const TGUID& ClassID) {
  if (ClassID == CLSID_FilterGraph) return static_cast<IFilterGraph2*>(new TFilterGraphImpl);
  if (ClassID == CLSID_CaptureGraphBuilder2) return static_cast<ICaptureGraphBuilder2*>(new TCaptureGraphBuilderImpl);
  if (ClassID == CLSID_SampleGrabber) return static_cast<IBaseFilter*>(new TSampleGrabberImpl);
  if (ClassID == CLSID_NullRenderer) return static_cast<IBaseFilter*>(new TNullRenderer);
  if (ClassID == CLSID_SystemDeviceEnum) return CreateDeviceEnumerator();
  return nullptr;
}

IUnknown* CreateDeviceEnumerator() { return static_cast<ICreateDevEnum*>(new TDevEnumImpl); }

// The source takes over the opened device and closes its streaming when destroyed. Null means the
// device could not be opened.
IBaseFilter* CreateCaptureSource(const std::string& DevicePath, const std::string& FriendlyName) {
  std::unique_ptr<ICaptureDevice> device = OpenCaptureDevice(DevicePath);
  if (!device) return nullptr;
  return new TCaptureSource(std::move(device), FriendlyName);
}

}  // namespace dshow::graph

namespace dshow {

// The display name is the device path, so this reverses GetDisplayName. Devices are enumerated
// afresh on each call, and a path whose device is no longer present gives VFW_E_NOT_FOUND with a
// null Moniker.
HRESULT MonikerFromDisplayName(const std::string& Path, TComPtr<IMoniker>& Moniker) {
  Moniker = nullptr;
  for (TCaptureDeviceInfo& d : EnumerateCaptureDevices())
    if (d.DevicePath == Path) {
      // A one-entry enumerator builds the moniker, so it is made the same way as in a normal
      // enumeration.
      TComPtr<IEnumMoniker> e(new graph::TEnumMonikerImpl({d}));
      return e->Next(Moniker) == S_OK ? S_OK : VFW_E_NOT_FOUND;
    }
  return VFW_E_NOT_FOUND;
}

}  // namespace dshow
