#pragma once
// The capture-graph layer: filter graphs of capture sources, sample grabbers and null renderers
// with the shape of the Windows media-graph interfaces the device workers call (result codes,
// media types, pins, graph control, events to a hidden window, stream configuration, camera
// control and video processing properties, device enumeration with friendly names and device
// paths, the running object table and the error texts).
//
// Objects are reference counted (AddRef/Release through TComPtr) and answer their interfaces
// through QueryInterface<I>. A capture source stands for one device of a capture engine (see
// platform/dshow/Capture.h): the V4L2 devices of the system, GStreamer sources and the virtual
// devices that tests drive. Samples reach a sample grabber's callback on the engine's streaming
// thread.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/vcl/Guid.h"
#include "platform/win/Windows.h"

namespace dshow {

using HRESULT = int32_t;
using vcl::TGUID;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_PROP_ID_UNSUPPORTED = static_cast<HRESULT>(0x80070490);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_S_CANT_CUE = 0x00040268;
constexpr HRESULT VFW_E_INVALID_MEDIA_TYPE = static_cast<HRESULT>(0x80040200);
constexpr HRESULT VFW_E_ALREADY_CONNECTED = static_cast<HRESULT>(0x80040204);
constexpr HRESULT VFW_E_NO_ACCEPTABLE_TYPES = static_cast<HRESULT>(0x80040207);
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209);
constexpr HRESULT VFW_E_NOT_FOUND = static_cast<HRESULT>(0x80040216);
constexpr HRESULT VFW_E_CANNOT_CONNECT = static_cast<HRESULT>(0x80040217);
constexpr HRESULT VFW_E_CANNOT_RENDER = static_cast<HRESULT>(0x80040218);
constexpr HRESULT VFW_E_NOT_STOPPED = static_cast<HRESULT>(0x80040224);
constexpr HRESULT VFW_E_WRONG_STATE = static_cast<HRESULT>(0x80040227);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = static_cast<HRESULT>(0x8004022A);
constexpr HRESULT VFW_E_DUPLICATE_NAME = static_cast<HRESULT>(0x8004023A);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040281);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- GUIDs -----------------------------------------------------------------------------------

// The subtype GUID of a four-character code: {XXXXXXXX-0000-0010-8000-00AA00389B71}.
constexpr TGUID FourCCGuid(uint32_t FourCC) {
  return TGUID{FourCC, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr TGUID MEDIATYPE_Video = FourCCGuid(MakeFourCC('v', 'i', 'd', 's'));
inline constexpr TGUID MEDIATYPE_Audio = FourCCGuid(MakeFourCC('a', 'u', 'd', 's'));
inline constexpr TGUID FORMAT_VideoInfo{0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr TGUID FORMAT_VideoInfo2{0xF72A76A0, 0xEB0A, 0x11D0, {0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr TGUID FORMAT_MPEGVideo{0x05589F82, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr TGUID FORMAT_MPEG2Video{0xE06D80E3, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};

constexpr TGUID RgbSubtype(uint32_t Last) {
  return TGUID{Last, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
}
inline constexpr TGUID MEDIASUBTYPE_RGB1 = RgbSubtype(0xE436EB78);
inline constexpr TGUID MEDIASUBTYPE_RGB4 = RgbSubtype(0xE436EB79);
inline constexpr TGUID MEDIASUBTYPE_RGB8 = RgbSubtype(0xE436EB7A);
inline constexpr TGUID MEDIASUBTYPE_RGB565 = RgbSubtype(0xE436EB7B);
inline constexpr TGUID MEDIASUBTYPE_RGB555 = RgbSubtype(0xE436EB7C);
inline constexpr TGUID MEDIASUBTYPE_RGB24 = RgbSubtype(0xE436EB7D);
inline constexpr TGUID MEDIASUBTYPE_RGB32 = RgbSubtype(0xE436EB7E);
inline constexpr TGUID MEDIASUBTYPE_ARGB1555{0x297C55AF, 0xE209, 0x4CB3, {0xB5, 0xE8, 0x7A, 0xF0, 0xD4, 0xBD, 0x3E, 0x2A}};
inline constexpr TGUID MEDIASUBTYPE_ARGB4444{0x6E6415E6, 0x5C24, 0x425F, {0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D, 0x1C, 0xCA}};
inline constexpr TGUID MEDIASUBTYPE_ARGB32{0x773C9AC0, 0x3274, 0x11D0, {0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01}};
inline constexpr TGUID MEDIASUBTYPE_AYUV = FourCCGuid(MakeFourCC('A', 'Y', 'U', 'V'));
inline constexpr TGUID MEDIASUBTYPE_YUY2 = FourCCGuid(MakeFourCC('Y', 'U', 'Y', '2'));
inline constexpr TGUID MEDIASUBTYPE_YUYV = FourCCGuid(MakeFourCC('Y', 'U', 'Y', 'V'));
inline constexpr TGUID MEDIASUBTYPE_UYVY = FourCCGuid(MakeFourCC('U', 'Y', 'V', 'Y'));
inline constexpr TGUID MEDIASUBTYPE_IMC1 = FourCCGuid(MakeFourCC('I', 'M', 'C', '1'));
inline constexpr TGUID MEDIASUBTYPE_IMC2 = FourCCGuid(MakeFourCC('I', 'M', 'C', '2'));
inline constexpr TGUID MEDIASUBTYPE_IMC3 = FourCCGuid(MakeFourCC('I', 'M', 'C', '3'));
inline constexpr TGUID MEDIASUBTYPE_IMC4 = FourCCGuid(MakeFourCC('I', 'M', 'C', '4'));
inline constexpr TGUID MEDIASUBTYPE_YV12 = FourCCGuid(MakeFourCC('Y', 'V', '1', '2'));
inline constexpr TGUID MEDIASUBTYPE_NV12 = FourCCGuid(MakeFourCC('N', 'V', '1', '2'));
inline constexpr TGUID MEDIASUBTYPE_IYUV = FourCCGuid(MakeFourCC('I', 'Y', 'U', 'V'));
inline constexpr TGUID MEDIASUBTYPE_I420 = FourCCGuid(MakeFourCC('I', '4', '2', '0'));
inline constexpr TGUID MEDIASUBTYPE_Y211 = FourCCGuid(MakeFourCC('Y', '2', '1', '1'));
inline constexpr TGUID MEDIASUBTYPE_Y411 = FourCCGuid(MakeFourCC('Y', '4', '1', '1'));
inline constexpr TGUID MEDIASUBTYPE_Y41P = FourCCGuid(MakeFourCC('Y', '4', '1', 'P'));
inline constexpr TGUID MEDIASUBTYPE_YVU9 = FourCCGuid(MakeFourCC('Y', 'V', 'U', '9'));
inline constexpr TGUID MEDIASUBTYPE_YVYU = FourCCGuid(MakeFourCC('Y', 'V', 'Y', 'U'));
inline constexpr TGUID MEDIASUBTYPE_MJPG = FourCCGuid(MakeFourCC('M', 'J', 'P', 'G'));

inline constexpr TGUID PIN_CATEGORY_CAPTURE{0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
inline constexpr TGUID PIN_CATEGORY_PREVIEW{0xFB6C4282, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};

inline constexpr TGUID CLSID_FilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr TGUID CLSID_CaptureGraphBuilder2{0xBF87B6E1, 0x8C27, 0x11D0, {0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5}};
inline constexpr TGUID CLSID_SampleGrabber{0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr TGUID CLSID_NullRenderer{0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
inline constexpr TGUID CLSID_SystemDeviceEnum{0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr TGUID CLSID_VideoInputDeviceCategory{0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// ---- Reference counting ------------------------------------------------------------------------

class IUnknown {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

// The count of a heap object of the layer: the last Release deletes it.
class TUnknownImpl : public virtual IUnknown {
 public:
  uint32_t AddRef() override { return ++FRef; }
  uint32_t Release() override {
    const uint32_t n = --FRef;
    if (n == 0) delete this;
    return n;
  }

 private:
  std::atomic<uint32_t> FRef{0};
};

// A counted reference to an object of the layer.
template <class T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(std::nullptr_t) {}
  explicit TComPtr(T* p) : FPtr(p) {
    if (FPtr != nullptr) FPtr->AddRef();
  }
  TComPtr(const TComPtr& o) : TComPtr(o.FPtr) {}
  TComPtr(TComPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  ~TComPtr() { Reset(); }
  TComPtr& operator=(const TComPtr& o) {
    TComPtr(o).Swap(*this);
    return *this;
  }
  TComPtr& operator=(TComPtr&& o) noexcept {
    TComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  TComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }
  void Reset() {
    if (T* p = std::exchange(FPtr, nullptr)) p->Release();
  }
  void Swap(TComPtr& o) noexcept { std::swap(FPtr, o.FPtr); }
  T* Get() const { return FPtr; }
  T* operator->() const { return FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  friend bool operator==(const TComPtr& a, const TComPtr& b) { return a.FPtr == b.FPtr; }

 private:
  T* FPtr = nullptr;
};

// An object that hands out some of its interfaces as objects of their own (a capture source
// answers each property interface with a view for that group, and only when its device has such
// controls). Provide returns true when it decides about the interface (Out null: not answered).
class IInterfaceProvider {
 public:
  virtual bool Provide(const std::type_info& Interface, TComPtr<IUnknown>& Out) = 0;

 protected:
  ~IInterfaceProvider() = default;
};

// The object's interface I, or null when it does not answer it.
template <class I, class T>
TComPtr<I> QueryInterface(T* Object) {
  if (Object == nullptr) return {};
  if (auto* provider = dynamic_cast<IInterfaceProvider*>(Object)) {
    TComPtr<IUnknown> out;
    if (provider->Provide(typeid(I), out)) return TComPtr<I>(dynamic_cast<I*>(out.Get()));
  }
  return TComPtr<I>(dynamic_cast<I*>(Object));
}
template <class I, class T>
TComPtr<I> QueryInterface(const TComPtr<T>& Object) {
  return QueryInterface<I>(Object.Get());
}

// ---- Task memory, media types and format blocks -------------------------------------------------

void* CoTaskMemAlloc(size_t Size);
void CoTaskMemFree(void* Block);

// The media type record. In memory here it holds native pointers; its stored form is the 72-byte
// layout of 32-bit systems, written and read field by field by its owners.
struct TAMMediaType {
  TGUID majortype{};
  TGUID subtype{};
  uint32_t bFixedSizeSamples = 0;     // a 32-bit Boolean: 0 or all bits set
  uint32_t bTemporalCompression = 0;  // the same
  uint32_t lSampleSize = 0;
  TGUID formattype{};
  IUnknown* pUnk = nullptr;  // counted
  uint32_t cbFormat = 0;
  uint8_t* pbFormat = nullptr;  // task memory
};
using PAMMediaType = TAMMediaType*;

// A task-allocated record with a deep copy of Source (nullptr when memory runs out).
TAMMediaType* CreateMediaTypeCopy(const TAMMediaType& Source);
// Frees the format block and releases pUnk; the record stays.
void FreeMediaTypeFields(TAMMediaType& Type);
// The format block freed, then the record.
void DeleteMediaTypeRecord(TAMMediaType* Type);

// The bitmap header (40 bytes).
struct TBitmapInfoHeader {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(TBitmapInfoHeader) == 40);

// Format block sizes and offsets of the two video format kinds.
constexpr uint32_t cVideoInfoSize = 88;
constexpr uint32_t cVideoInfo2Size = 112;
constexpr uint32_t cAvgTimePerFrameOffset = 40;
constexpr uint32_t cVideoInfoHeaderOffset = 48;
constexpr uint32_t cVideoInfo2HeaderOffset = 72;

// The offset of the bitmap header inside the type's format block, or -1: video types of format
// VideoInfo with at least 88 bytes (48), of VideoInfo2 with at least 112 bytes (72).
int32_t BitmapHeaderOffset(const TAMMediaType& Type);
bool ReadBitmapHeader(const TAMMediaType& Type, TBitmapInfoHeader& Header);
bool WriteBitmapHeader(TAMMediaType& Type, const TBitmapInfoHeader& Header);
// AvgTimePerFrame (100-ns units) of VideoInfo and VideoInfo2 blocks; false for other types.
bool ReadAvgTimePerFrame(const TAMMediaType& Type, int64_t& Value);
bool WriteAvgTimePerFrame(TAMMediaType& Type, int64_t Value);

// ---- Error texts --------------------------------------------------------------------------------

// The text of a result code ("" for a code the table does not hold).
std::string ErrorText(HRESULT hr);
// The text into Buffer (at most Capacity - 1 characters and a terminating zero); the number of
// characters written, 0 for an unknown code.
uint32_t AMGetErrorTextA(HRESULT hr, char* Buffer, uint32_t Capacity);
uint32_t AMGetErrorTextW(HRESULT hr, wchar_t* Buffer, uint32_t Capacity);

// ---- Interfaces ----------------------------------------------------------------------------------

enum TFilterState : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum TPinDirection : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

class IBaseFilter;
class IFilterGraph;

// A sample on its way from a source to a renderer; valid during the call that hands it over.
class IMediaSample : public virtual IUnknown {
 public:
  virtual HRESULT GetPointer(uint8_t*& Buffer) = 0;
  virtual int32_t GetSize() = 0;
  virtual int32_t GetActualDataLength() = 0;
  virtual HRESULT GetTime(int64_t& Start, int64_t& Stop) = 0;
};

class IPin : public virtual IUnknown {
 public:
  virtual TPinDirection QueryDirection() = 0;
  // The pin this one is connected to, null when none.
  virtual TComPtr<IPin> ConnectedTo() = 0;
  virtual HRESULT Disconnect() = 0;
  // A copy of the connection's type into Type (the caller frees its fields).
  virtual HRESULT ConnectionMediaType(TAMMediaType& Type) = 0;
  virtual IBaseFilter* QueryFilter() = 0;  // not counted
  // The pin category (capture, preview), GUID_NULL when the pin has none.
  virtual TGUID Category() = 0;
  virtual std::string Name() = 0;
  // Output pins: connect to Receiver with Type (nullptr: the pin's own preferred types).
  virtual HRESULT Connect(IPin* Receiver, const TAMMediaType* Type) = 0;
  // Input pins: accept a connection from Connector with Type.
  virtual HRESULT ReceiveConnection(IPin* Connector, const TAMMediaType& Type) = 0;
  // Input pins: a sample from the connected output pin, on the streaming thread.
  virtual HRESULT Receive(IMediaSample* Sample) = 0;
};

class IBaseFilter : public virtual IUnknown {
 public:
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Run(int64_t Start) = 0;
  virtual HRESULT GetState(uint32_t TimeoutMs, TFilterState& State) = 0;
  virtual std::vector<TComPtr<IPin>> EnumPins() = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* Graph, const std::string& Name) = 0;
  virtual std::string QueryFilterName() = 0;
  virtual TGUID ClassID() = 0;
};

class IFilterGraph : public virtual IUnknown {
 public:
  virtual HRESULT AddFilter(IBaseFilter* Filter, const std::string& Name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* Filter) = 0;
  virtual std::vector<TComPtr<IBaseFilter>> EnumFilters() = 0;
  virtual HRESULT FindFilterByName(const std::string& Name, TComPtr<IBaseFilter>& Filter) = 0;
  virtual HRESULT ConnectDirect(IPin* Out, IPin* In, const TAMMediaType* Type) = 0;
};

class IGraphBuilder : public virtual IFilterGraph {
 public:
  // Connects Out to In, directly (the layer has no conversion filters to insert).
  virtual HRESULT Connect(IPin* Out, IPin* In) = 0;
  virtual HRESULT SetLogFile(uintptr_t File) = 0;
};

class IFilterGraph2 : public virtual IGraphBuilder {};

class IMediaControl : public virtual IUnknown {
 public:
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(int32_t TimeoutMs, TFilterState& State) = 0;
};

// Event codes a graph posts.
constexpr int32_t EC_COMPLETE = 0x01;
constexpr int32_t EC_USERABORT = 0x02;
constexpr int32_t EC_ERRORABORT = 0x03;

class IMediaEventEx : public virtual IUnknown {
 public:
  virtual HRESULT GetEvent(int32_t& Code, intptr_t& Param1, intptr_t& Param2, int32_t TimeoutMs) = 0;
  virtual HRESULT FreeEventParams(int32_t Code, intptr_t Param1, intptr_t Param2) = 0;
  // Posts Msg with WParam 0 and LParam InstanceData to Wnd for every new event (nullptr: none).
  virtual HRESULT SetNotifyWindow(win::HWND Wnd, uint32_t Msg, intptr_t InstanceData) = 0;
  // 1: no notification; 0: notify.
  virtual HRESULT SetNotifyFlags(int32_t Flags) = 0;
};

// The callbacks a graph manager calls while it builds.
class IAMGraphBuilderCallback : public virtual IUnknown {
 public:
  virtual HRESULT SelectedFilter(IUnknown* Moniker) = 0;
  virtual HRESULT CreatedFilter(IBaseFilter* Filter) = 0;
};
class IAMFilterGraphCallback : public virtual IUnknown {
 public:
  virtual HRESULT UnableToRender(IPin* Pin) = 0;
};

class IObjectWithSite : public virtual IUnknown {
 public:
  virtual HRESULT SetSite(IUnknown* Site) = 0;
};

class ICaptureGraphBuilder2 : public virtual IUnknown {
 public:
  virtual HRESULT SetFiltergraph(IGraphBuilder* Graph) = 0;
  virtual HRESULT GetFiltergraph(TComPtr<IGraphBuilder>& Graph) = 0;
  // The output pin of Filter in Category (capture or preview; a preview request takes the capture
  // pin when the filter has no preview pin) whose type is MajorType (nullptr: any).
  virtual HRESULT FindPin(IBaseFilter* Filter, const TGUID* Category, const TGUID* MajorType, TComPtr<IPin>& Pin) = 0;
  // Source -> Intermediate -> Sink through the source's pin of Category.
  virtual HRESULT RenderStream(const TGUID* Category, const TGUID* MajorType, IUnknown* Source,
                               IBaseFilter* Intermediate, IBaseFilter* Sink) = 0;
};

// FindInterface: the interface I on the pin of Category of Filter, else on the filter itself.
template <class I>
HRESULT FindInterface(ICaptureGraphBuilder2* Builder, const TGUID* Category, const TGUID* MajorType,
                      IBaseFilter* Filter, TComPtr<I>& Result) {
  Result = nullptr;
  if (Builder == nullptr || Filter == nullptr) return E_POINTER;
  TComPtr<IPin> pin;
  if (SUCCEEDED(Builder->FindPin(Filter, Category, MajorType, pin)) && pin) {
    Result = QueryInterface<I>(pin);
    if (Result) return S_OK;
  }
  Result = QueryInterface<I>(Filter);
  return Result ? S_OK : E_NOINTERFACE;
}

class ISampleGrabberCB : public virtual IUnknown {
 public:
  virtual HRESULT SampleCB(double SampleTime, IMediaSample* Sample) = 0;
  virtual HRESULT BufferCB(double SampleTime, uint8_t* Buffer, int32_t BufferLen) = 0;
};

class ISampleGrabber : public virtual IUnknown {
 public:
  virtual HRESULT SetOneShot(bool OneShot) = 0;
  // The type the input accepts: major type, and subtype and format type where they are not null.
  virtual HRESULT SetMediaType(const TAMMediaType& Type) = 0;
  virtual HRESULT GetConnectedMediaType(TAMMediaType& Type) = 0;
  virtual HRESULT SetBufferSamples(bool Buffer) = 0;
  // Method 0: SampleCB with the sample; 1: BufferCB with its bytes.
  virtual HRESULT SetCallback(ISampleGrabberCB* Callback, int32_t Method) = 0;
};

constexpr int32_t cStreamConfigCapsSize = 128;

class IAMStreamConfig : public virtual IUnknown {
 public:
  virtual HRESULT SetFormat(const TAMMediaType& Type) = 0;
  // A new task-allocated record of the current format (free it with DeleteMediaTypeRecord).
  virtual HRESULT GetFormat(TAMMediaType*& Type) = 0;
  virtual HRESULT GetNumberOfCapabilities(int32_t& Count, int32_t& Size) = 0;
  // Capability Index: a new record of its type, and its 128-byte capability structure into Caps
  // when Caps is set.
  virtual HRESULT GetStreamCaps(int32_t Index, TAMMediaType*& Type, uint8_t* Caps) = 0;
};

// Camera-control properties (pan, tilt, roll, zoom, exposure, iris, focus: 0 to 6) and video
// processing properties (brightness, contrast, hue, saturation, sharpness, gamma, colour enable,
// white balance, backlight compensation, gain: 0 to 9). Flags: 1 automatic, 2 manual.
constexpr int32_t cPropFlagsAuto = 1;
constexpr int32_t cPropFlagsManual = 2;

class IAMPropertyControl : public virtual IUnknown {
 public:
  virtual HRESULT GetRange(int32_t Property, int32_t& Min, int32_t& Max, int32_t& Step, int32_t& Default,
                           int32_t& Flags) = 0;
  virtual HRESULT Set(int32_t Property, int32_t Value, int32_t Flags) = 0;
  virtual HRESULT Get(int32_t Property, int32_t& Value, int32_t& Flags) = 0;
};
class IAMCameraControl : public virtual IAMPropertyControl {};
class IAMVideoProcAmp : public virtual IAMPropertyControl {};

// ---- Devices -------------------------------------------------------------------------------------

// A device: its property bag ("FriendlyName", "DevicePath") and the source filter it binds to.
class IMoniker : public virtual IUnknown {
 public:
  // S_OK with the value, E_INVALIDARG for a property the device does not have.
  virtual HRESULT ReadProperty(const std::string& Name, std::string& Value) = 0;
  virtual HRESULT BindToFilter(TComPtr<IBaseFilter>& Filter) = 0;
  // The device path: what a stored moniker keeps.
  virtual std::string GetDisplayName() = 0;
};

class IEnumMoniker : public virtual IUnknown {
 public:
  // S_OK with the next device, S_FALSE at the end.
  virtual HRESULT Next(TComPtr<IMoniker>& Moniker) = 0;
  virtual HRESULT Reset() = 0;
};

class ICreateDevEnum : public virtual IUnknown {
 public:
  // S_OK with an enumerator, S_FALSE (and no enumerator) when the category has no device.
  virtual HRESULT CreateClassEnumerator(const TGUID& Category, TComPtr<IEnumMoniker>& Enum, uint32_t Flags) = 0;
};

// The moniker of the device with this path among those the engines list now; S_OK, or
// VFW_E_NOT_FOUND when no device has it.
HRESULT MonikerFromDisplayName(const std::string& Path, TComPtr<IMoniker>& Moniker);

// ---- Objects ---------------------------------------------------------------------------------------

HRESULT CoInitialize();
void CoUninitialize();
// A new object of the class: FilterGraph (IFilterGraph2, IMediaControl, IMediaEventEx,
// IObjectWithSite), CaptureGraphBuilder2, SampleGrabber, NullRenderer, SystemDeviceEnum.
// REGDB_E_CLASSNOTREG for any other class.
HRESULT CoCreateInstance(const TGUID& ClassID, TComPtr<IUnknown>& Object);
template <class I>
HRESULT CoCreateInstance(const TGUID& ClassID, TComPtr<I>& Object) {
  TComPtr<IUnknown> unk;
  const HRESULT hr = CoCreateInstance(ClassID, unk);
  Object = QueryInterface<I>(unk);
  if (FAILED(hr)) return hr;
  return Object ? S_OK : E_NOINTERFACE;
}
// Tests: a hook that may refuse the creation of a class (true: refuse with REGDB_E_CLASSNOTREG);
// returns the hook it replaces.
using TCreateHook = bool (*)(const TGUID& ClassID);
TCreateHook SetCreateInstanceHook(TCreateHook Hook);

// ---- Running object table ---------------------------------------------------------------------

// Registers Object under Name; S_OK and a cookie above 0.
HRESULT RotRegister(const std::string& Name, IUnknown* Object, int32_t& Cookie);
HRESULT RotRevoke(int32_t Cookie);
// The names registered now, in registration order.
std::vector<std::string> RotNames();

}  // namespace dshow
