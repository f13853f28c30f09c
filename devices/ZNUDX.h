#pragma once
// The capture-graph declarations the device workers use and the routines over them: error texts,
// media-type records (create, copy, free, delete), pins, the replacement of a rendered graph's
// default video renderer, bitmap row sizes, the last system error as a result code and object
// identity. The graph interfaces themselves are the platform layer's (platform/dshow/DShow.h).
//
// DirectDraw is not available on this platform: DirectDrawCreate answers 1 without creating
// anything, GetAvailableVidMem False, and DrawDirectX, which needs a primary surface, draws
// nothing. Frames reach the screen through the drawing layer instead.

#include <cstdint>

#include "core/ZNUBitmap.h"
#include "platform/dshow/DShow.h"
#include "platform/vcl/Types.h"

using dshow::HRESULT;
using dshow::IBaseFilter;
using dshow::IGraphBuilder;
using dshow::IPin;
using dshow::IUnknown;
using dshow::PAMMediaType;
using dshow::TAMMediaType;
using dshow::TComPtr;
using dshow::TPinDirection;

// The text of a result code into Buffer (Capacity characters with the terminating zero); the
// number of characters written, 0 for a code without a text.
uint32_t AMGetErrorText(HRESULT hr, wchar_t* Buffer, uint32_t Capacity);
uint32_t AMGetErrorTextA(HRESULT hr, char* Buffer, uint32_t Capacity);
uint32_t AMGetErrorTextW(HRESULT hr, wchar_t* Buffer, uint32_t Capacity);

// A new task-allocated record with a deep copy of Source; nullptr when memory runs out. Source
// must be set (assertion).
PAMMediaType CreateMediaType(const TAMMediaType* Source);
// Source into Dest byte for byte, then Dest's own format block (cbFormat 0 when that allocation
// fails) and a reference on pUnk. Assertions: both set and different; a non-zero cbFormat comes
// with a format pointer.
void CopyMediaType(TAMMediaType* Dest, const TAMMediaType* Source);
// Frees the format block (cbFormat 0, no pointer) and releases pUnk; the record stays.
void FreeMediaType(TAMMediaType* MediaType);
// FreeMediaType, then the record; nullptr is ignored.
void DeleteMediaType(TAMMediaType* MediaType);

// The filter's first pin of that direction in its order; null when none.
TComPtr<IPin> GetPin(IBaseFilter* Filter, TPinDirection Direction);
// Replaces the filter "Video Renderer" of a rendered graph (and a "Color Space Converter" in
// front of it) by Grabber followed by NullRenderer. Nothing when the graph has no such renderer.
void RemoveDefault(IGraphBuilder* Graph, IBaseFilter* NullRenderer, IBaseFilter* Grabber);

// Bytes of one bitmap row: ((16 for 15, else BitCount) * Width + 31) div 32 * 4.
int32_t GetDIBLineSize(int32_t BitCount, int32_t Width);
// The calling thread's last system error as a result code: 0 gives E_FAIL, a positive code c
// 0x80070000 | (c & 0xFFFF), anything else itself.
HRESULT AmGetLastErrorToHResult();
// Both references stand for the same object. Both must be set (assertion).
bool IsEqualObject(IUnknown* A, IUnknown* B);

// ---- DirectDraw (not available) ----
class IDirectDraw : public virtual IUnknown {};
class IDirectDrawSurface : public virtual IUnknown {};
struct TDDSurfaceDesc {
  uint32_t dwSize = 0;
  uint32_t dwFlags = 0;
  uint32_t dwHeight = 0;
  uint32_t dwWidth = 0;
  int32_t lPitch = 0;
  void* lpSurface = nullptr;
};

// 1 (nothing created): DirectDraw is not bound on this platform.
HRESULT DirectDrawCreate(const vcl::TGUID* Guid, TComPtr<IDirectDraw>& DirectDraw, IUnknown* UnkOuter);
// False with both 0.
bool GetAvailableVidMem(uint32_t& Total, uint32_t& Free);
// Draws nothing unless PrimarySurface is set, which DirectDrawCreate never allows here.
void DrawDirectX(TZNXBitmap* Bitmap, const vcl::TPoint& Position, const vcl::TRect& Rect,
                 TComPtr<IDirectDraw>& DirectDraw, TComPtr<IDirectDrawSurface>& PrimarySurface,
                 TComPtr<IDirectDrawSurface>& OffscreenSurface, TDDSurfaceDesc& PrimaryDesc,
                 TDDSurfaceDesc& OffscreenDesc, bool RefreshPrimaryDesc, bool Unused);
