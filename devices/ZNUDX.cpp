// Capture-graph routines over the platform's graph layer.

#include "devices/ZNUDX.h"

#include <cstring>

#include "platform/vcl/SysUtils.h"
#include "platform/win/Library.h"

// The unsuffixed name is the wide-character form, so Capacity counts wchar_t elements, not bytes.
uint32_t AMGetErrorText(HRESULT hr, wchar_t* Buffer, uint32_t Capacity) { return AMGetErrorTextW(hr, Buffer, Capacity); }
uint32_t AMGetErrorTextA(HRESULT hr, char* Buffer, uint32_t Capacity) { return dshow::AMGetErrorTextA(hr, Buffer, Capacity); }
uint32_t AMGetErrorTextW(HRESULT hr, wchar_t* Buffer, uint32_t Capacity) {
  return dshow::AMGetErrorTextW(hr, Buffer, Capacity);
}

// nullptr means only that the record itself could not be allocated. If just the format block
// fails, the caller still gets a record, with cbFormat 0. Release it with DeleteMediaType, which
// frees the record as well as its fields.
PAMMediaType CreateMediaType(const TAMMediaType* Source) {
  if (Source == nullptr) vcl::RaiseAssertionFailure();
  void* mem = dshow::CoTaskMemAlloc(sizeof(TAMMediaType));
  if (mem == nullptr) return nullptr;
  auto* record = new (mem) TAMMediaType();
  CopyMediaType(record, Source);
  return record;
}

// Dest's previous format block and pUnk are overwritten without being released, so a record that
// already owns something must go through FreeMediaType first.
void CopyMediaType(TAMMediaType* Dest, const TAMMediaType* Source) {
  if (Dest == nullptr || Source == nullptr || Dest == Source) vcl::RaiseAssertionFailure();
  if (Source->cbFormat != 0 && Source->pbFormat == nullptr) vcl::RaiseAssertionFailure();
  *Dest = *Source;
  // The plain assignment left Dest pointing at Source's block. Clearing the pointer before
  // allocating keeps two records from ever freeing the same memory.
  Dest->pbFormat = nullptr;
  if (Source->cbFormat != 0) {
    Dest->pbFormat = static_cast<uint8_t*>(dshow::CoTaskMemAlloc(Source->cbFormat));
    if (Dest->pbFormat == nullptr)
      Dest->cbFormat = 0;
    else
      std::memcpy(Dest->pbFormat, Source->pbFormat, Source->cbFormat);
  }
  // The copied pointer is a second reference to the same object, balanced by the release in
  // FreeMediaType.
  if (Dest->pUnk != nullptr) Dest->pUnk->AddRef();
}

void FreeMediaType(TAMMediaType* MediaType) {
  if (MediaType != nullptr) dshow::FreeMediaTypeFields(*MediaType);
}

void DeleteMediaType(TAMMediaType* MediaType) { dshow::DeleteMediaTypeRecord(MediaType); }

TComPtr<IPin> GetPin(IBaseFilter* Filter, TPinDirection Direction) {
  if (Filter == nullptr) return {};
  for (TComPtr<IPin>& pin : Filter->EnumPins())
    if (pin->QueryDirection() == Direction) return pin;
  return {};
}

// Every return before the first Disconnect leaves the graph as it was. The results of the later
// calls are not checked, so a failed reconnection is not reported to the caller.
void RemoveDefault(IGraphBuilder* Graph, IBaseFilter* NullRenderer, IBaseFilter* Grabber) {
  if (Graph == nullptr) return;
  TComPtr<IBaseFilter> renderer;
  if (Graph->FindFilterByName("Video Renderer", renderer) != dshow::S_OK || !renderer) return;
  TComPtr<IPin> rendererIn = GetPin(renderer.Get(), dshow::PINDIR_INPUT);
  if (!rendererIn) return;
  // The upstream pin has to be read while the connection still exists, as it is the place where
  // the grabber is attached later.
  TComPtr<IPin> feeding = rendererIn->ConnectedTo();
  if (feeding) feeding->Disconnect();
  rendererIn->Disconnect();
  Graph->RemoveFilter(renderer.Get());
  TComPtr<IBaseFilter> converter;
  if (Graph->FindFilterByName("Color Space Converter", converter) == dshow::S_OK && converter) {
    if (TComPtr<IPin> converterIn = GetPin(converter.Get(), dshow::PINDIR_INPUT)) {
      // With a converter present, feeding was the converter's own output. It now moves one filter
      // further up, because the converter is about to leave the graph.
      feeding = converterIn->ConnectedTo();
      if (feeding) feeding->Disconnect();
      converterIn->Disconnect();
    }
    if (TComPtr<IPin> converterOut = GetPin(converter.Get(), dshow::PINDIR_OUTPUT)) converterOut->Disconnect();
    Graph->RemoveFilter(converter.Get());
  }
  TComPtr<IPin> grabberIn = GetPin(Grabber, dshow::PINDIR_INPUT);
  TComPtr<IPin> grabberOut = GetPin(Grabber, dshow::PINDIR_OUTPUT);
  TComPtr<IPin> nullIn = GetPin(NullRenderer, dshow::PINDIR_INPUT);
  // A missing pin, for example from a null Grabber, skips that connection only.
  if (feeding && grabberIn) Graph->Connect(feeding.Get(), grabberIn.Get());
  if (grabberOut && nullIn) Graph->Connect(grabberOut.Get(), nullIn.Get());
}

// Rows are padded to whole 32-bit units: 24 bits at width 5 gives (120 + 31) / 32 = 4 units, so 16
// bytes for 15 bytes of pixels. The 64-bit product keeps wide rows from overflowing before the
// division.
int32_t GetDIBLineSize(int32_t BitCount, int32_t Width) {
  const int64_t bits = BitCount == 15 ? 16 : BitCount;
  return static_cast<int32_t>((bits * Width + 31) / 32 * 4);
}

HRESULT AmGetLastErrorToHResult() {
  const uint32_t code = win::GetLastError();
  if (code == 0) return dshow::E_FAIL;
  const int32_t c = static_cast<int32_t>(code);
  // System error 5 becomes 0x80070005. A code with the top bit set is negative here and is
  // returned unchanged.
  if (c > 0) return static_cast<HRESULT>(0x80070000u | (code & 0xFFFFu));
  return c;
}

// Two null references count as equal; the assertion is raised only when exactly one is null.
bool IsEqualObject(IUnknown* A, IUnknown* B) {
  if (A == B) return true;
  if (A == nullptr || B == nullptr) vcl::RaiseAssertionFailure();
  // The identity of an object is its most-derived address, whichever interface refers to it.
  return dynamic_cast<void*>(A) == dynamic_cast<void*>(B);
}

HRESULT DirectDrawCreate(const vcl::TGUID*, TComPtr<IDirectDraw>& DirectDraw, IUnknown*) {
  DirectDraw = nullptr;
  return 1;
}

bool GetAvailableVidMem(uint32_t& Total, uint32_t& Free) {
  TComPtr<IDirectDraw> dd;
  Total = 0;
  Free = 0;
  // Success needs exactly S_OK, so the non-negative answer 1 still counts as no DirectDraw.
  return DirectDrawCreate(nullptr, dd, nullptr) == dshow::S_OK && dd;
}

void DrawDirectX(TZNXBitmap*, const vcl::TPoint&, const vcl::TRect&, TComPtr<IDirectDraw>&,
                 TComPtr<IDirectDrawSurface>& PrimarySurface, TComPtr<IDirectDrawSurface>&, TDDSurfaceDesc&,
                 TDDSurfaceDesc&, bool, bool) {
  if (!PrimarySurface) return;
  // A primary surface can only come from DirectDraw, which this platform does not have.
}
