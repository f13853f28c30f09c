#pragma once
// The library's small component framework over the capture graph: a filter-graph component that
// owns the graph manager and the capture graph builder and keeps a list of its own filters, a
// filter component made from a stored device moniker, a sample-grabber component that hands every
// sample to the application's callback on the streaming thread, a persistent media type, a
// persistent block of bytes, the filter and pin lists, result checking and the running object
// table.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/ZNUDX.h"
#include "platform/dshow/DShow.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SyncObjs.h"

using dshow::IMediaSample;
using dshow::TFilterState;

enum TZNFilterOperation : uint8_t { znfoAdding, znfoAdded, znfoRemoving, znfoRemoved, znfoRefresh };

// An own filter of a filter graph.
class IZNFilter {
 public:
  virtual ~IZNFilter() = default;
  // The graph filter the component stands for; null when it has none yet.
  virtual TComPtr<IBaseFilter> GetFilter() = 0;
  // The name it is added to the graph under (empty: the graph makes one up).
  virtual std::string GetName() = 0;
  // Each step of adding and removing; Param is 0.
  virtual void NotifyFilter(TZNFilterOperation Operation, int32_t Param) = 0;
};

// The text of a result code, at most 255 characters ("" when there is none).
std::string GetErrorString(HRESULT hr);
// hr when it is not negative; otherwise raises EZNMediaError "<text> ($<hex>)." with the code in
// upper-case hexadecimal (eight digits for a negative code).
HRESULT CheckDSError(HRESULT hr);
// The running-object-table name of a graph: "FilterGraph <pointer, 8 hex digits> pid <pid hex>".
std::string RotItemName(uintptr_t Graph, uint32_t ProcessId);
HRESULT AddGraphToRot(dshow::IFilterGraph* Graph, int32_t& ID);
HRESULT RemoveGraphFromRot(int32_t ID);

namespace ZNUDSGrabber {

// The media-type operations of this module: Dest different from Source, a format pointer with a
// non-zero cbFormat (assertions).
void CopyMediaType(TAMMediaType* Dest, const TAMMediaType* Source);
void FreeMediaType(TAMMediaType* MediaType);

// A media type that persists. The stored form is the 72-byte record of 32-bit systems (majortype
// at 0, subtype 16, bFixedSizeSamples 32, bTemporalCompression 36, lSampleSize 40, formattype 44,
// pUnk 60, cbFormat 64, pbFormat 68; all little-endian, the pointer fields written as 0 and never
// read), then cbFormat bytes of format block.
class TZNMediaType : public vcl::TPersistent {
 public:
  static constexpr size_t cRecordSize = 72;

  // A zeroed record with bFixedSizeSamples True and lSampleSize 1, of that major type.
  explicit TZNMediaType(const vcl::TGUID& MajorType = vcl::GUID_NULL);
  ~TZNMediaType() override;

  // A TZNMediaType is deep-copied (itself: nothing); other classes as the base does.
  void Assign(vcl::TPersistent* Source) override;
  // The same deep copy from a bare record.
  void Read(const TAMMediaType* MediaType);
  // Major type, subtype, format type and cbFormat equal, and the format bytes when there are any.
  bool Equal(const TZNMediaType* Other) const;
  uint32_t FormatLength() const { return FRecord.cbFormat; }
  void ResetFormatBuffer();
  // A block of Length bytes (Length 0: assertion): the current one when the length is the same,
  // else a new uninitialised one.
  uint8_t* AllocFormatBuffer(uint32_t Length);
  // Frees the format block and zeroes the record, keeping nothing.
  void InitMediaType();

  TAMMediaType* AMMediaType() { return &FRecord; }
  const TAMMediaType* AMMediaType() const { return &FRecord; }
  vcl::TGUID GetMajorType() const { return FRecord.majortype; }
  void SetMajorType(const vcl::TGUID& Value) { FRecord.majortype = Value; }
  vcl::TGUID GetSubType() const { return FRecord.subtype; }
  void SetSubType(const vcl::TGUID& Value) { FRecord.subtype = Value; }
  vcl::TGUID GetFormatType() const { return FRecord.formattype; }
  void SetFormatType(const vcl::TGUID& Value) { FRecord.formattype = Value; }

  // The stored form. A record or format block that the stream does not hold in full raises
  // EReadError and leaves the object as it was.
  void WriteData(vcl::TStream* Stream) const;
  void ReadData(vcl::TStream* Stream);

 private:
  TAMMediaType FRecord;
};

}  // namespace ZNUDSGrabber

// An owned, zero-filled block of bytes that persists as its length (32-bit little-endian) and
// its bytes.
class TZNPersistentMemory : public vcl::TPersistent {
 public:
  TZNPersistentMemory() = default;
  ~TZNPersistentMemory() override = default;

  // Frees the old block, then Size zeroed bytes (0: empty).
  void AllocateMemory(uint32_t Size);
  void Assign(vcl::TPersistent* Source) override;
  // True only when both lengths are the same and not 0 and the bytes are equal.
  bool Equal(const TZNPersistentMemory* Other) const;
  void ReadData(vcl::TStream* Stream);
  void WriteData(vcl::TStream* Stream) const;
  uint8_t* GetData() { return FData.empty() ? nullptr : FData.data(); }
  uint32_t GetDataLength() const { return static_cast<uint32_t>(FData.size()); }

 protected:
  void AssignTo(vcl::TPersistent* Dest) override;

 private:
  std::vector<uint8_t> FData;
};

// The stored device moniker of a filter. The stored form is the device path (UTF-8), which is
// resolved against the devices the system lists when the filter is made.
class TZNBaseFilter : public TZNPersistentMemory {
 public:
  // The stored device; null when none is stored or it is not present.
  TComPtr<dshow::IMoniker> GetMoniker();
  void SetMoniker(dshow::IMoniker* Moniker);
  // The filter of the stored device; null when none is stored or binding fails.
  TComPtr<IBaseFilter> CreateFilter();
};

// The filters of a graph, in its order.
class TZNFilterList {
 public:
  explicit TZNFilterList(dshow::IFilterGraph* Graph = nullptr) { Assign(Graph); }
  void Assign(dshow::IFilterGraph* Graph);
  void Update();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TComPtr<IBaseFilter> GetFilter(int32_t Index) const;
  void PutFilter(int32_t Index, IBaseFilter* Filter);
  void Remove(IBaseFilter* Filter);

 private:
  TComPtr<dshow::IFilterGraph> FGraph;
  std::vector<TComPtr<IBaseFilter>> FItems;
};

// The pins of a filter, in its order.
class TZNPinList {
 public:
  explicit TZNPinList(IBaseFilter* Filter = nullptr) { Assign(Filter); }
  void Assign(IBaseFilter* Filter);
  void Update();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TComPtr<IPin> GetPin(int32_t Index) const;
  void PutPin(int32_t Index, IPin* Pin);

 private:
  TComPtr<IBaseFilter> FFilter;
  std::vector<TComPtr<IPin>> FItems;
};

// The event message of a graph's event window (WM_APP + 1).
constexpr uint32_t WM_GRAPHNOTIFY = 32769;

class TZNFilterGraph : public vcl::TComponent {
 public:
  explicit TZNFilterGraph(vcl::TComponent* AOwner);
  ~TZNFilterGraph() override;

  bool GetActive() const { return FActive; }
  // True builds the graph (graph manager, capture graph builder, events, own filters added);
  // False takes it down. Setting the current value does nothing.
  void SetActive(bool Value);
  bool GetGraphEdit() const { return FGraphEdit; }
  // Publishes the graph in the running object table while True and active.
  void SetGraphEdit(bool Value);
  int32_t GetGraphEditID() const { return FGraphEditID; }

  void InsertFilter(IZNFilter* Filter);
  void RemoveFilter(IZNFilter* Filter);
  int32_t OwnFilterCount() const { return static_cast<int32_t>(FFilters.size()); }

  // Run through CheckDSError: True when not negative. False (no call) when inactive.
  bool Play();
  // Pause through CheckDSError: True only for S_OK.
  bool Pause();
  // Stop, not checked: True only for S_OK.
  bool Stop();
  // The reported state; State_Stopped when inactive.
  TFilterState State();
  // Disconnect of every pin of every filter, checked (the first failure raises).
  void DisconnectFilters();
  // Stop, DisconnectFilters, then every filter but the own ones leaves the graph (checked).
  void ClearGraph();

  dshow::ICaptureGraphBuilder2* GetCaptureGraph() const { return FCaptureGraph.Get(); }
  dshow::IFilterGraph2* GetGraphBuilder() const { return FGraphBuilder.Get(); }
  // The component's interfaces: when active, the capture graph builder's, then the graph manager's.
  template <class I>
  TComPtr<I> QueryInterface() const {
    if (!FActive) return {};
    if (TComPtr<I> i = dshow::QueryInterface<I>(FCaptureGraph)) return i;
    return dshow::QueryInterface<I>(FGraphBuilder);
  }

  // The callbacks the graph manager calls while it builds.
  HRESULT SelectedFilter(IUnknown*) { return dshow::S_OK; }
  HRESULT CreatedFilter(IBaseFilter*) { return dshow::S_OK; }
  HRESULT UnableToRender(IPin*) { return dshow::S_FALSE; }

  win::HWND GetHandle() const { return FHandle; }
  // Events drained from the event window so far.
  int32_t EventsDrained() const { return FEventsDrained; }

 private:
  class TCallbacks;
  void AddOwn(IZNFilter* Filter);
  void RemoveOwn(IZNFilter* Filter);
  void WndProc(win::TMessage& Message);

  bool FActive = false;
  win::HWND FHandle = nullptr;
  std::vector<IZNFilter*> FFilters;  // not owned
  TComPtr<dshow::ICaptureGraphBuilder2> FCaptureGraph;
  TComPtr<dshow::IFilterGraph2> FGraphBuilder;
  TComPtr<dshow::IMediaEventEx> FMediaEventEx;
  TComPtr<TCallbacks> FSite;
  bool FGraphEdit = false;
  int32_t FGraphEditID = 0;
  int32_t FEventsDrained = 0;
};

class TZNFilter : public vcl::TComponent, public IZNFilter {
 public:
  explicit TZNFilter(vcl::TComponent* AOwner);
  ~TZNFilter() override;

  TZNFilterGraph* GetFilterGraph() const { return FFilterGraph; }
  // Leaves the old graph's own filters and joins the new one's.
  void SetFilterGraph(TZNFilterGraph* Value);
  TZNBaseFilter* GetBaseFilter() { return FBaseFilter.get(); }

  TComPtr<IBaseFilter> GetFilter() override { return FFilter; }
  std::string GetName() override { return vcl::TComponent::GetName(); }
  void NotifyFilter(TZNFilterOperation Operation, int32_t Param) override;
  // Own interfaces, then the bound filter's.
  template <class I>
  TComPtr<I> QueryInterface() const {
    return dshow::QueryInterface<I>(FFilter);
  }

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  TZNFilterGraph* FFilterGraph = nullptr;  // not owned; forgotten when it is freed
  std::unique_ptr<TZNBaseFilter> FBaseFilter;
  TComPtr<IBaseFilter> FFilter;
};

using TZNOnBufferEvent = std::function<void(vcl::TObject* Sender, double SampleTime, void* pBuffer, int32_t BufferLen)>;
using TZNOnSampleEvent = std::function<HRESULT(vcl::TObject* Sender, double SampleTime, IMediaSample* pSample)>;

class TZNSampleGrabber : public vcl::TComponent, public IZNFilter {
 public:
  // Raises EAssertionFailed "The SampleGrabber Filter is not available on this system." when the
  // system's sample grabber cannot be made.
  explicit TZNSampleGrabber(vcl::TComponent* AOwner);
  ~TZNSampleGrabber() override;

  TZNFilterGraph* GetFilterGraph() const { return FFilterGraph; }
  void SetFilterGraph(TZNFilterGraph* Value);
  // Initially major type video, subtype RGB24, format type VideoInfo.
  ZNUDSGrabber::TZNMediaType* GetMediaType() { return FMediaType.get(); }
  // Set both before the graph runs; they are called on the streaming thread.
  TZNOnBufferEvent OnBuffer;
  TZNOnSampleEvent OnSample;

  // With a grabber filter: stops it, disconnects its input and hands it MediaType (its result);
  // otherwise S_FALSE.
  HRESULT UpdateMediaType();
  // MediaType becomes a type a bitmap can take (see the subtype rules), then UpdateMediaType.
  void SetBMPCompatible(const TAMMediaType* Source, uint32_t SetDefault);
  static bool CheckFilter();

  TComPtr<IBaseFilter> GetFilter() override { return FBaseFilter; }
  std::string GetName() override { return vcl::TComponent::GetName(); }
  void NotifyFilter(TZNFilterOperation Operation, int32_t Param) override;
  template <class I>
  TComPtr<I> QueryInterface() const {
    return dshow::QueryInterface<I>(FBaseFilter);
  }
  dshow::ISampleGrabber* GetSampleGrabber() const { return SampleGrabber.Get(); }
  IPin* GetInPutPin() const { return InPutPin.Get(); }
  IPin* GetOutPutPin() const { return OutPutPin.Get(); }

  // The grabber's callbacks (streaming thread). SampleCB returns OnSample's result (S_OK
  // without one); BufferCB runs OnBuffer under the component's lock.
  HRESULT SampleCB(double SampleTime, IMediaSample* pSample);
  HRESULT BufferCB(double SampleTime, uint8_t* pBuffer, int32_t BufferLen);

 protected:
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

 private:
  class TCallback;
  TZNFilterGraph* FFilterGraph = nullptr;  // not owned
  std::unique_ptr<ZNUDSGrabber::TZNMediaType> FMediaType;
  vcl::TCriticalSection FCriticalSection;
  TComPtr<IBaseFilter> FBaseFilter;
  TComPtr<dshow::ISampleGrabber> SampleGrabber;
  TComPtr<IPin> InPutPin;
  TComPtr<IPin> OutPutPin;
  TComPtr<TCallback> FCallback;
};
