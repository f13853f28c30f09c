// The component framework over the capture graph.

#include "devices/ZNUDSGrabber.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/ZNUType.h"
#include "platform/vcl/SysUtils.h"

using namespace dshow;

// ---------------------------------------------------------------------------------------------
// Routines
// ---------------------------------------------------------------------------------------------

std::string GetErrorString(HRESULT hr) {
  // AMGetErrorTextA reports how many characters it wrote. Building the string from that count
  // needs no terminator, and a code without a text (count 0) gives an empty string.
  char buffer[256];
  const uint32_t n = ::AMGetErrorTextA(hr, buffer, sizeof buffer);
  return std::string(buffer, n);
}

// Success codes other than S_OK pass through unchanged, so a caller can still tell S_FALSE from
// S_OK; a negative code does not return but throws.
HRESULT CheckDSError(HRESULT hr) {
  if (hr >= 0) return hr;
  // The text is put in as it stands: a "%" in it is no format specifier.
  char code[16];
  // The cast makes %X print the bit pattern: E_FAIL becomes 80004005, so the message ends in
  // "($80004005)."
  std::snprintf(code, sizeof code, "%X", static_cast<uint32_t>(hr));
  throw EZNMediaError(GetErrorString(hr) + " ($" + code + ").");
}

// The address is padded to at least eight digits, the process id is not: graph 0x1A2B in process
// 1234 gives "FilterGraph 00001A2B pid 4D2".
std::string RotItemName(uintptr_t Graph, uint32_t ProcessId) {
  char name[64];
  std::snprintf(name, sizeof name, "FilterGraph %08" PRIXPTR " pid %X", Graph, ProcessId);
  return name;
}

// ID is zeroed before anything can fail, because TZNFilterGraph reads 0 as "not registered".
HRESULT AddGraphToRot(IFilterGraph* Graph, int32_t& ID) {
  ID = 0;
  if (Graph == nullptr) return E_POINTER;
  const std::string name = RotItemName(reinterpret_cast<uintptr_t>(Graph), static_cast<uint32_t>(getpid()));
  return RotRegister(name, Graph, ID);
}

HRESULT RemoveGraphFromRot(int32_t ID) { return RotRevoke(ID); }

// ---------------------------------------------------------------------------------------------
// Media types
// ---------------------------------------------------------------------------------------------

namespace ZNUDSGrabber {

// Source must not be Dest, and a non-zero format length needs a format block. Dest's old block is
// not released here, so TZNMediaType::Read frees its record before calling this.
void CopyMediaType(TAMMediaType* Dest, const TAMMediaType* Source) {
  if (Dest == Source) vcl::RaiseAssertionFailure();
  if (Source->cbFormat != 0 && Source->pbFormat == nullptr) vcl::RaiseAssertionFailure();
  ::CopyMediaType(Dest, Source);
}

void FreeMediaType(TAMMediaType* MediaType) { ::FreeMediaType(MediaType); }

namespace {

// Lowest byte first, whatever the machine's own order: 0x28 is stored as 28 00 00 00. GetU32 is
// the exact inverse, which keeps streamed records portable.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

TZNMediaType::TZNMediaType(const vcl::TGUID& MajorType) {
  FRecord.bFixedSizeSamples = 0xFFFFFFFFu;
  FRecord.lSampleSize = 1;
  FRecord.majortype = MajorType;
}

TZNMediaType::~TZNMediaType() { ::FreeMediaType(&FRecord); }

void TZNMediaType::Assign(vcl::TPersistent* Source) {
  if (auto* other = dynamic_cast<TZNMediaType*>(Source)) {
    if (other == this) return;
    Read(&other->FRecord);
    return;
  }
  vcl::TPersistent::Assign(Source);
}

// A null pointer leaves the record as it is. The test for the own record is needed because the old
// format block is freed before the copy, which would destroy the source.
void TZNMediaType::Read(const TAMMediaType* MediaType) {
  if (MediaType == nullptr || MediaType == &FRecord) return;
  ::FreeMediaType(&FRecord);
  CopyMediaType(&FRecord, MediaType);
}

// Two types are equal when the three GUIDs and the format block agree; sample size, fixed size and
// compression flags are not compared. With no format block memcmp is skipped, since both pointers
// may be null.
bool TZNMediaType::Equal(const TZNMediaType* Other) const {
  if (Other == nullptr) return false;
  const TAMMediaType& a = FRecord;
  const TAMMediaType& b = Other->FRecord;
  if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype || a.cbFormat != b.cbFormat)
    return false;
  return a.cbFormat == 0 || std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

void TZNMediaType::ResetFormatBuffer() {
  if (FRecord.pbFormat != nullptr) CoTaskMemFree(FRecord.pbFormat);
  FRecord.pbFormat = nullptr;
  FRecord.cbFormat = 0;
}

// Returns a block of at least Length bytes. The same length gives back the present block with its
// contents; another length gives a new block into which nothing is copied, and pointers from
// earlier calls are then stale. The block comes from CoTaskMemAlloc because ResetFormatBuffer
// releases it with CoTaskMemFree.
uint8_t* TZNMediaType::AllocFormatBuffer(uint32_t Length) {
  if (Length == 0) vcl::RaiseAssertionFailure();
  if (Length == FRecord.cbFormat) return FRecord.pbFormat;
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(Length));
  // When memory runs out, the old block still serves a smaller request: with 88 bytes held and 40
  // asked for, the 88-byte block is returned and cbFormat stays 88. A larger request gets null,
  // and the record is unchanged.
  if (block == nullptr) return Length <= FRecord.cbFormat ? FRecord.pbFormat : nullptr;
  CoTaskMemFree(FRecord.pbFormat);
  FRecord.pbFormat = block;
  FRecord.cbFormat = Length;
  return block;
}

// Every field becomes zero, which differs from the constructor's state: bFixedSizeSamples and
// lSampleSize are 0 here, not 0xFFFFFFFF and 1.
void TZNMediaType::InitMediaType() {
  ::FreeMediaType(&FRecord);
  FRecord = TAMMediaType{};
}

// Writes a fixed record with 4-byte pointer slots, independent of the pointer size of the machine,
// followed by cbFormat bytes of format data. Offsets must stay in step with ReadData.
void TZNMediaType::WriteData(vcl::TStream* Stream) const {
  uint8_t r[cRecordSize] = {};
  vcl::GUIDToBytes(FRecord.majortype, r + 0);
  vcl::GUIDToBytes(FRecord.subtype, r + 16);
  PutU32(r + 32, FRecord.bFixedSizeSamples);
  PutU32(r + 36, FRecord.bTemporalCompression);
  PutU32(r + 40, FRecord.lSampleSize);
  vcl::GUIDToBytes(FRecord.formattype, r + 44);
  // 60 (pUnk) and 68 (pbFormat) stay 0: pointers are never read back.
  PutU32(r + 64, FRecord.cbFormat);
  Stream->WriteBuffer(r, sizeof r);
  if (FRecord.cbFormat != 0) Stream->WriteBuffer(FRecord.pbFormat, FRecord.cbFormat);
}

// Both length checks come before the old record is freed, so a stream that is too short raises
// EReadError and leaves the media type unchanged.
void TZNMediaType::ReadData(vcl::TStream* Stream) {
  const int64_t remaining = Stream->GetSize() - Stream->GetPosition();
  if (remaining < static_cast<int64_t>(cRecordSize)) throw vcl::EReadError("Stream read error");
  uint8_t r[cRecordSize];
  Stream->ReadBuffer(r, sizeof r);
  const uint32_t cbFormat = GetU32(r + 64);
  // The comparison is done in 64 bits so that a length such as 0xFFFFFFFF stays a large positive
  // number and is refused before any memory is requested. Seeking back puts the stream at the
  // start of the record again.
  if (static_cast<int64_t>(cbFormat) > remaining - static_cast<int64_t>(cRecordSize)) {
    Stream->Seek(-static_cast<int64_t>(cRecordSize), vcl::soCurrent);
    throw vcl::EReadError("Stream read error");
  }
  ::FreeMediaType(&FRecord);
  FRecord.majortype = vcl::GUIDFromBytes(r + 0);
  FRecord.subtype = vcl::GUIDFromBytes(r + 16);
  FRecord.bFixedSizeSamples = GetU32(r + 32);
  FRecord.bTemporalCompression = GetU32(r + 36);
  FRecord.lSampleSize = GetU32(r + 40);
  FRecord.formattype = vcl::GUIDFromBytes(r + 44);
  FRecord.pUnk = nullptr;
  // The record states "no format" until the block has been filled, so a failed allocation leaves a
  // length and pointer that agree and that the destructor can handle.
  FRecord.cbFormat = 0;
  FRecord.pbFormat = nullptr;
  if (cbFormat != 0) {
    auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(cbFormat));
    if (block == nullptr) throw vcl::EOutOfMemory("Out of memory");
    Stream->ReadBuffer(block, cbFormat);
    FRecord.pbFormat = block;
    FRecord.cbFormat = cbFormat;
  }
}

}  // namespace ZNUDSGrabber

// ---------------------------------------------------------------------------------------------
// Persistent memory and the stored moniker
// ---------------------------------------------------------------------------------------------

void TZNPersistentMemory::AllocateMemory(uint32_t Size) { FData.assign(Size, 0); }

void TZNPersistentMemory::Assign(vcl::TPersistent* Source) {
  if (auto* other = dynamic_cast<TZNPersistentMemory*>(Source)) {
    if (other != this) FData = other->FData;
    return;
  }
  vcl::TPersistent::Assign(Source);
}

void TZNPersistentMemory::AssignTo(vcl::TPersistent* Dest) { Dest->Assign(this); }

// Empty data equals nothing, not even another empty memory or itself.
bool TZNPersistentMemory::Equal(const TZNPersistentMemory* Other) const {
  return Other != nullptr && !FData.empty() && FData.size() == Other->FData.size() && FData == Other->FData;
}

// Expects a 4-byte length, lowest byte first, then that many bytes: 05 00 00 00 is followed by
// five. The data is read into a local vector and swapped in last, so a failing read keeps the old
// contents.
void TZNPersistentMemory::ReadData(vcl::TStream* Stream) {
  const int64_t remaining = Stream->GetSize() - Stream->GetPosition();
  if (remaining < 4) throw vcl::EReadError("Stream read error");
  uint8_t len[4];
  Stream->ReadBuffer(len, 4);
  const uint32_t n = static_cast<uint32_t>(len[0]) | static_cast<uint32_t>(len[1]) << 8 |
                     static_cast<uint32_t>(len[2]) << 16 | static_cast<uint32_t>(len[3]) << 24;
  // The length is checked against what the stream still holds before the vector is sized by it; on
  // failure the stream goes back to the length field.
  if (static_cast<int64_t>(n) > remaining - 4) {
    Stream->Seek(-4, vcl::soCurrent);
    throw vcl::EReadError("Stream read error");
  }
  std::vector<uint8_t> data(n);
  if (n != 0) Stream->ReadBuffer(data.data(), n);
  FData.swap(data);
}

// Counterpart of ReadData; empty data is written as four zero bytes with nothing after them.
void TZNPersistentMemory::WriteData(vcl::TStream* Stream) const {
  const uint32_t n = static_cast<uint32_t>(FData.size());
  const uint8_t len[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                          static_cast<uint8_t>(n >> 24)};
  Stream->WriteBuffer(len, 4);
  if (n != 0) Stream->WriteBuffer(FData.data(), n);
}

// The stored bytes are the moniker's display name without a terminator, so the string must be
// built with the explicit length.
TComPtr<IMoniker> TZNBaseFilter::GetMoniker() {
  if (GetDataLength() == 0) return {};
  const std::string path(reinterpret_cast<const char*>(GetData()), GetDataLength());
  TComPtr<IMoniker> moniker;
  MonikerFromDisplayName(path, moniker);
  return moniker;
}

// Keeps the display name instead of the object, which lets the choice of filter be streamed as
// plain bytes and bound again later. Null clears the choice, and CreateFilter then returns null.
void TZNBaseFilter::SetMoniker(IMoniker* Moniker) {
  if (Moniker == nullptr) {
    AllocateMemory(0);
    return;
  }
  const std::string path = Moniker->GetDisplayName();
  AllocateMemory(static_cast<uint32_t>(path.size()));
  if (!path.empty()) std::memcpy(GetData(), path.data(), path.size());
}

// A missing moniker and a failed binding both give null without an exception, so callers have to
// test the result, as TZNFilterGraph::AddOwn does.
TComPtr<IBaseFilter> TZNBaseFilter::CreateFilter() {
  TComPtr<IMoniker> moniker = GetMoniker();
  TComPtr<IBaseFilter> filter;
  if (!moniker || FAILED(moniker->BindToFilter(filter))) return {};
  return filter;
}

// ---------------------------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------------------------

void TZNFilterList::Assign(IFilterGraph* Graph) {
  FGraph = TComPtr<IFilterGraph>(Graph);
  Update();
}

// Takes a snapshot: filters that enter or leave the graph later show up here after another Update.
// Without a graph the list is empty.
void TZNFilterList::Update() {
  FItems.clear();
  if (FGraph) FItems = FGraph->EnumFilters();
}

TComPtr<IBaseFilter> TZNFilterList::GetFilter(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw vcl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

// Replaces the entry in the list; the graph itself is not changed.
void TZNFilterList::PutFilter(int32_t Index, IBaseFilter* Filter) {
  if (Index < 0 || Index >= Count()) throw vcl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FItems[static_cast<size_t>(Index)] = TComPtr<IBaseFilter>(Filter);
}

// Compares interface pointers and drops each match from the snapshot, leaving the graph alone. A
// filter that is not in the list is ignored.
void TZNFilterList::Remove(IBaseFilter* Filter) {
  std::erase_if(FItems, [&](const TComPtr<IBaseFilter>& f) { return f.Get() == Filter; });
}

void TZNPinList::Assign(IBaseFilter* Filter) {
  FFilter = TComPtr<IBaseFilter>(Filter);
  Update();
}

void TZNPinList::Update() {
  FItems.clear();
  if (FFilter) FItems = FFilter->EnumPins();
}

TComPtr<IPin> TZNPinList::GetPin(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw vcl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<size_t>(Index)];
}

void TZNPinList::PutPin(int32_t Index, IPin* Pin) {
  if (Index < 0 || Index >= Count()) throw vcl::EListError("List index out of bounds (" + std::to_string(Index) + ")");
  FItems[static_cast<size_t>(Index)] = TComPtr<IPin>(Pin);
}

// ---------------------------------------------------------------------------------------------
// Filter graph
// ---------------------------------------------------------------------------------------------

// What the graph manager reaches of the component while it builds; cleared when the graph goes.
class TZNFilterGraph::TCallbacks final : public TUnknownImpl,
                                         public IAMGraphBuilderCallback,
                                         public IAMFilterGraphCallback {
 public:
  explicit TCallbacks(TZNFilterGraph* Owner) : FOwner(Owner) {}
  // This object is reference counted and may be held by the graph manager after the component has
  // let go of it, hence the test of FOwner: a late call gets E_UNEXPECTED.
  HRESULT SelectedFilter(IUnknown* Moniker) override { return FOwner ? FOwner->SelectedFilter(Moniker) : E_UNEXPECTED; }
  HRESULT CreatedFilter(IBaseFilter* Filter) override { return FOwner ? FOwner->CreatedFilter(Filter) : E_UNEXPECTED; }
  HRESULT UnableToRender(IPin* Pin) override { return FOwner ? FOwner->UnableToRender(Pin) : E_UNEXPECTED; }
  TZNFilterGraph* FOwner;  // main thread only
};

// The window exists for the component's whole life, so the graph can post WM_GRAPHNOTIFY to it on
// each activation. Messages arrive on the thread that created it.
TZNFilterGraph::TZNFilterGraph(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FHandle = win::AllocateHWnd([this](win::TMessage& Message) { WndProc(Message); });
}

TZNFilterGraph::~TZNFilterGraph() {
  // Deactivation comes first because it turns off the graph's notifications, whose target is the
  // window destroyed next.
  SetActive(false);
  if (FHandle != nullptr) win::DeallocateHWnd(FHandle);
}

void TZNFilterGraph::WndProc(win::TMessage& Message) {
  if (Message.Msg != WM_GRAPHNOTIFY) return;
  TComPtr<IMediaEventEx> events = FMediaEventEx;
  if (!events) return;
  int32_t code;
  intptr_t p1, p2;
  // One message can stand for several queued events, so the queue is emptied each time; timeout 0
  // ends the loop instead of waiting. Each event's parameters must be freed after GetEvent. Three
  // queued events raise FEventsDrained by three.
  while (events->GetEvent(code, p1, p2, 0) == S_OK) {
    events->FreeEventParams(code, p1, p2);
    ++FEventsDrained;
  }
}

void TZNFilterGraph::SetActive(bool Value) {
  if (Value == FActive) return;
  if (Value) {
    CoCreateInstance(CLSID_CaptureGraphBuilder2, FCaptureGraph);
    CoCreateInstance(CLSID_FilterGraph, FGraphBuilder);
    // Both objects are needed. If either is missing, the other is released and the component stays
    // inactive without an exception, so callers must check the active state.
    if (!FCaptureGraph || !FGraphBuilder) {
      FCaptureGraph = nullptr;
      FGraphBuilder = nullptr;
      return;
    }
    FCaptureGraph->SetFiltergraph(FGraphBuilder.Get());
    // Set before the steps below, because SetGraphEdit registers the graph only while FActive is
    // true.
    FActive = true;
    if (TComPtr<IMediaEventEx> events = QueryInterface<IMediaEventEx>()) {
      FMediaEventEx = events;
      events->SetNotifyFlags(0);
      events->SetNotifyWindow(FHandle, WM_GRAPHNOTIFY, reinterpret_cast<intptr_t>(events.Get()));
    }
    if (TComPtr<IObjectWithSite> site = QueryInterface<IObjectWithSite>()) {
      FSite = TComPtr<TCallbacks>(new TCallbacks(this));
      site->SetSite(static_cast<IAMGraphBuilderCallback*>(FSite.Get()));
      site->SetSite(static_cast<IAMFilterGraphCallback*>(FSite.Get()));
    }
    // Applies a setting made while inactive: the flag was kept, but there was no graph to
    // register.
    SetGraphEdit(FGraphEdit);
    // Walks a copy, so a filter that changes FFilters during its notification does not invalidate
    // the loop.
    for (IZNFilter* f : std::vector<IZNFilter*>(FFilters)) AddOwn(f);
  } else {
    // The filters leave first, while FGraphBuilder still exists, since RemoveOwn calls it.
    // FFilters itself is kept, so the next activation adds them again.
    for (IZNFilter* f : std::vector<IZNFilter*>(FFilters)) RemoveOwn(f);
    if (FMediaEventEx) {
      // Flag 1 switches event notification off, so no further messages are posted to the window.
      FMediaEventEx->SetNotifyFlags(1);
      FMediaEventEx = nullptr;
    }
    if (FGraphEditID != 0) {
      RemoveGraphFromRot(FGraphEditID);
      FGraphEditID = 0;
    }
    // The back pointer is cleared before the graph is released, so a callback during its teardown
    // does not reach the component.
    if (FSite) FSite->FOwner = nullptr;
    if (FGraphBuilder) FGraphBuilder->SetLogFile(0);
    FGraphBuilder = nullptr;
    FCaptureGraph = nullptr;
    FSite = nullptr;
    FActive = false;
  }
}

// FGraphEdit holds the wish and FGraphEditID the actual registration, 0 meaning none. The ID test
// prevents a second registration when True is set twice.
void TZNFilterGraph::SetGraphEdit(bool Value) {
  if (!Value) {
    if (FGraphEditID != 0) RemoveGraphFromRot(FGraphEditID);
    FGraphEditID = 0;
  } else if (FGraphEditID == 0 && FActive) {
    AddGraphToRot(FGraphBuilder.Get(), FGraphEditID);
  }
  FGraphEdit = Value;
}

// The order matters: on znfoAdding the filter creates its object, which GetFilter then hands out,
// and on znfoAdded it can rely on being in the graph. Both notifications are sent even if no
// object could be created.
void TZNFilterGraph::AddOwn(IZNFilter* Filter) {
  Filter->NotifyFilter(znfoAdding, 0);
  if (TComPtr<IBaseFilter> f = Filter->GetFilter()) FGraphBuilder->AddFilter(f.Get(), Filter->GetName());
  Filter->NotifyFilter(znfoAdded, 0);
}

// Mirror of AddOwn: GetFilter must be asked before znfoRemoved, at which the filter drops its
// object.
void TZNFilterGraph::RemoveOwn(IZNFilter* Filter) {
  Filter->NotifyFilter(znfoRemoving, 0);
  if (TComPtr<IBaseFilter> f = Filter->GetFilter()) FGraphBuilder->RemoveFilter(f.Get());
  Filter->NotifyFilter(znfoRemoved, 0);
}

// The pointer is not owned. A filter has to take itself out before it is destroyed, which the
// filter components do by setting their graph to null in the destructor.
void TZNFilterGraph::InsertFilter(IZNFilter* Filter) {
  if (Filter == nullptr) return;
  FFilters.push_back(Filter);
  if (FActive) AddOwn(Filter);
}

void TZNFilterGraph::RemoveFilter(IZNFilter* Filter) {
  auto it = std::find(FFilters.begin(), FFilters.end(), Filter);
  if (it == FFilters.end()) return;
  FFilters.erase(it);
  if (FActive) RemoveOwn(Filter);
}

// False means there is no graph to control; a failing Run raises EZNMediaError. S_FALSE, returned
// while filters are still changing state, counts as success.
bool TZNFilterGraph::Play() {
  TComPtr<IMediaControl> control = QueryInterface<IMediaControl>();
  if (!control) return false;
  return CheckDSError(control->Run()) >= 0;
}

// Stricter than Play: S_FALSE, meaning the change to paused is not finished yet, gives False.
// Failures throw.
bool TZNFilterGraph::Pause() {
  TComPtr<IMediaControl> control = QueryInterface<IMediaControl>();
  if (!control) return false;
  return CheckDSError(control->Pause()) == S_OK;
}

// Does not throw on a failing Stop, unlike Play and Pause, so ClearGraph carries on to its next
// step.
bool TZNFilterGraph::Stop() {
  TComPtr<IMediaControl> control = QueryInterface<IMediaControl>();
  if (!control) return false;
  return control->Stop() == S_OK;
}

// Timeout 0 asks for the state without waiting for a change in progress. Without a graph the
// answer is State_Stopped.
TFilterState TZNFilterGraph::State() {
  TComPtr<IMediaControl> control = QueryInterface<IMediaControl>();
  TFilterState state = State_Stopped;
  if (control) control->GetState(0, state);
  return state;
}

// Disconnecting one pin does not release its partner, so every pin of every filter is visited. An
// unconnected pin answers S_FALSE, which CheckDSError lets pass. The filters should be stopped
// beforehand, as ClearGraph does.
void TZNFilterGraph::DisconnectFilters() {
  if (!FGraphBuilder) return;
  for (TComPtr<IBaseFilter>& f : FGraphBuilder->EnumFilters())
    for (TComPtr<IPin>& p : f->EnumPins()) CheckDSError(p->Disconnect());
}

void TZNFilterGraph::ClearGraph() {
  if (!FGraphBuilder) return;
  Stop();
  DisconnectFilters();
  // Works on a snapshot, so removing filters does not disturb the enumeration. With own filter A
  // and others B and C in the graph, A is struck from the list and B and C are removed; A stays,
  // disconnected.
  TZNFilterList list(FGraphBuilder.Get());
  for (IZNFilter* own : FFilters)
    if (TComPtr<IBaseFilter> f = own->GetFilter()) list.Remove(f.Get());
  for (int32_t i = 0; i < list.Count(); ++i) CheckDSError(FGraphBuilder->RemoveFilter(list.GetFilter(i).Get()));
}

// ---------------------------------------------------------------------------------------------
// Filter
// ---------------------------------------------------------------------------------------------

namespace {

// An own filter leaves the graph it is in (and its free notification) and joins Value.
void MoveToGraph(TZNFilterGraph*& Field, TZNFilterGraph* Value, vcl::TComponent* Self, IZNFilter* Filter) {
  if (Value == Field) return;
  if (Field != nullptr) {
    Field->RemoveFilter(Filter);
    Field->RemoveFreeNotification(Self);
  }
  // Set before InsertFilter, because an active graph calls the filter's NotifyFilter from there
  // and the field must already name the new graph.
  Field = Value;
  if (Value != nullptr) {
    Value->FreeNotification(Self);
    Value->InsertFilter(Filter);
  }
}

}  // namespace

TZNFilter::TZNFilter(vcl::TComponent* AOwner) : vcl::TComponent(AOwner), FBaseFilter(std::make_unique<TZNBaseFilter>()) {}

// Leaving the graph here, while the members still exist, matters because RemoveFilter calls back
// into NotifyFilter.
TZNFilter::~TZNFilter() { SetFilterGraph(nullptr); }

void TZNFilter::SetFilterGraph(TZNFilterGraph* Value) { MoveToGraph(FFilterGraph, Value, this, this); }

void TZNFilter::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  // The graph is being destroyed, so the pointer is just cleared; RemoveFilter must not be called
  // on it any more.
  if (Operation == vcl::opRemove && AComponent == FFilterGraph) FFilterGraph = nullptr;
}

void TZNFilter::NotifyFilter(TZNFilterOperation Operation, int32_t) {
  switch (Operation) {
    case znfoAdding: FFilter = FBaseFilter->CreateFilter(); break;
    case znfoAdded: break;
    case znfoRemoving:
      if (FFilter) {
        TFilterState state = State_Stopped;
        if (FFilter->GetState(0, state) == S_OK && (state == State_Paused || state == State_Running)) FFilter->Stop();
      }
      break;
    case znfoRemoved: FFilter = nullptr; break;
    // Leaving and rejoining an active graph creates the filter anew from the stored moniker. It
    // also moves this filter to the end of the graph's list.
    case znfoRefresh:
      if (FFilterGraph != nullptr) {
        FFilterGraph->RemoveFilter(this);
        FFilterGraph->InsertFilter(this);
      }
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Sample grabber
// ---------------------------------------------------------------------------------------------

// The grabber's callback object: forwards to the component while it is attached.
class TZNSampleGrabber::TCallback final : public TUnknownImpl, public ISampleGrabberCB {
 public:
  explicit TCallback(TZNSampleGrabber* Owner) : FOwner(Owner) {}
  HRESULT SampleCB(double SampleTime, IMediaSample* Sample) override { return FOwner->SampleCB(SampleTime, Sample); }
  HRESULT BufferCB(double SampleTime, uint8_t* Buffer, int32_t Len) override {
    return FOwner->BufferCB(SampleTime, Buffer, Len);
  }

 private:
  TZNSampleGrabber* const FOwner;  // detached (SetCallback(nullptr)) before the component goes
};

// Creates a trial instance, released on return, to find out whether the filter is registered on
// the system.
bool TZNSampleGrabber::CheckFilter() {
  TComPtr<IBaseFilter> f;
  return SUCCEEDED(CoCreateInstance(CLSID_SampleGrabber, f)) && f;
}

TZNSampleGrabber::TZNSampleGrabber(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  if (!CheckFilter()) throw vcl::EAssertionFailed("The SampleGrabber Filter is not available on this system.");
  FMediaType = std::make_unique<ZNUDSGrabber::TZNMediaType>(MEDIATYPE_Video);
  FMediaType->SetSubType(MEDIASUBTYPE_RGB24);
  FMediaType->SetFormatType(FORMAT_VideoInfo);
  FCallback = TComPtr<TCallback>(new TCallback(this));
}

TZNSampleGrabber::~TZNSampleGrabber() {
  // In an active graph this already detaches the callback through znfoRemoved. The next line
  // covers a grabber that is still held, since the callback keeps a plain pointer to this
  // component.
  SetFilterGraph(nullptr);
  if (SampleGrabber) SampleGrabber->SetCallback(nullptr, 0);
}

void TZNSampleGrabber::SetFilterGraph(TZNFilterGraph* Value) { MoveToGraph(FFilterGraph, Value, this, this); }

void TZNSampleGrabber::Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) {
  vcl::TComponent::Notification(AComponent, Operation);
  if (Operation == vcl::opRemove && AComponent == FFilterGraph) FFilterGraph = nullptr;
}

void TZNSampleGrabber::NotifyFilter(TZNFilterOperation Operation, int32_t) {
  switch (Operation) {
    case znfoAdding: CoCreateInstance(CLSID_SampleGrabber, FBaseFilter); break;
    // Pins are taken by position, input first and output second. The media type is set before
    // anything is connected, because the grabber uses it when its input pin connects.
    case znfoAdded: {
      SampleGrabber = QueryInterface<ISampleGrabber>();
      TZNPinList pins(FBaseFilter.Get());
      if (pins.Count() > 0) InPutPin = pins.GetPin(0);
      if (pins.Count() > 1) OutPutPin = pins.GetPin(1);
      UpdateMediaType();
      if (SampleGrabber) {
        SampleGrabber->SetBufferSamples(true);
        // The value 0 selects SampleCB as the method the grabber calls; BufferCB would need 1.
        SampleGrabber->SetCallback(FCallback.Get(), 0);
      }
      break;
    }
    case znfoRemoving:
      // Stopping comes first because pins refuse to disconnect while their filter is running or
      // paused.
      if (FBaseFilter) FBaseFilter->Stop();
      if (InPutPin) InPutPin->Disconnect();
      if (OutPutPin) OutPutPin->Disconnect();
      break;
    case znfoRemoved:
      if (SampleGrabber) {
        SampleGrabber->SetCallback(nullptr, 0);
        SampleGrabber->SetBufferSamples(false);
      }
      FBaseFilter = nullptr;
      SampleGrabber = nullptr;
      InPutPin = nullptr;
      OutPutPin = nullptr;
      break;
    case znfoRefresh: UpdateMediaType(); break;
  }
}

// A new media type takes effect at the next connection, so the input pin is disconnected and not
// reconnected here; the caller must rebuild that link. Without a grabber it returns S_FALSE, and
// the type is applied at znfoAdded.
HRESULT TZNSampleGrabber::UpdateMediaType() {
  if (!SampleGrabber) return S_FALSE;
  FBaseFilter->Stop();
  if (InPutPin) InPutPin->Disconnect();
  return SampleGrabber->SetMediaType(*FMediaType->AMMediaType());
}

// Picks an uncompressed RGB type for the grabber. An RGB subtype of Source in the list is kept;
// otherwise the bit depth of Source's format header decides, and SetDefault if no such header is
// found. Source must not be FMediaType's own record, which is cleared before Source is read.
void TZNSampleGrabber::SetBMPCompatible(const TAMMediaType* Source, uint32_t SetDefault) {
  FMediaType->InitMediaType();
  FMediaType->SetMajorType(MEDIATYPE_Video);
  FMediaType->SetFormatType(FORMAT_VideoInfo);
  const vcl::TGUID rgb[] = {MEDIASUBTYPE_RGB1, MEDIASUBTYPE_RGB4, MEDIASUBTYPE_RGB8, MEDIASUBTYPE_RGB555,
                            MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32};
  if (Source != nullptr && std::find(std::begin(rgb), std::end(rgb), Source->subtype) != std::end(rgb)) {
    FMediaType->SetSubType(Source->subtype);
  } else {
    uint32_t depth = SetDefault;
    if (Source != nullptr && Source->pbFormat != nullptr) {
      const vcl::TGUID& ft = Source->formattype;
      // Offset of the bitmap header in the format block: 48 bytes of fields precede it in
      // VIDEOINFOHEADER and 72 in VIDEOINFOHEADER2, and the MPEG formats begin with the same
      // structures. The size tests keep the copy inside the block; -1 leaves SetDefault in force.
      int32_t at = -1;
      if ((ft == FORMAT_VideoInfo || ft == FORMAT_MPEGVideo) && Source->cbFormat >= cVideoInfoSize) at = 48;
      if ((ft == FORMAT_VideoInfo2 || ft == FORMAT_MPEG2Video) && Source->cbFormat >= cVideoInfo2Size) at = 72;
      if (at >= 0) {
        TBitmapInfoHeader h;
        std::memcpy(&h, Source->pbFormat + at, sizeof h);
        depth = h.biBitCount;
      }
    }
    vcl::TGUID sub;
    // The tests build on each other, smallest depth last settled by exclusion: 0 and 24 give
    // RGB24, 2 gives RGB4, 12 and 16 give RGB555, 32 gives RGB32. A YUY2 source with 16 bits
    // therefore asks for RGB555.
    if (depth == 0 || (depth >= 17 && depth <= 24)) sub = MEDIASUBTYPE_RGB24;
    else if (depth == 1) sub = MEDIASUBTYPE_RGB1;
    else if (depth <= 4) sub = MEDIASUBTYPE_RGB4;
    else if (depth <= 8) sub = MEDIASUBTYPE_RGB8;
    else if (depth <= 16) sub = MEDIASUBTYPE_RGB555;
    else sub = MEDIASUBTYPE_RGB32;
    FMediaType->SetSubType(sub);
  }
  UpdateMediaType();
}

// The handler is copied so that the test and the call use the same one. Its result goes back to
// the grabber; without a handler S_OK lets streaming continue. No lock is taken here, unlike in
// BufferCB.
HRESULT TZNSampleGrabber::SampleCB(double SampleTime, IMediaSample* pSample) {
  TZNOnSampleEvent handler = OnSample;
  return handler ? handler(this, SampleTime, pSample) : S_OK;
}

HRESULT TZNSampleGrabber::BufferCB(double SampleTime, uint8_t* pBuffer, int32_t BufferLen) {
  // Held while the handler runs, so buffer calls are serialised and a slow handler delays whoever
  // else needs this lock.
  vcl::TCriticalSectionGuard lock(FCriticalSection);
  if (OnBuffer) OnBuffer(this, SampleTime, pBuffer, BufferLen);
  return S_OK;
}
