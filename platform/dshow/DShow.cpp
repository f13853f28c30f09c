// The graph layer's common parts: task memory, media-type records, format blocks, the error
// texts, object creation and the running object table.

#include "platform/dshow/DShow.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/dshow/GraphPrivate.h"

namespace dshow {

// Media-type records, result texts, object creation and the table of registered objects all rest
// on plain process memory and a few globals. Format blocks and copied records come from
// CoTaskMemAlloc, so FreeMediaTypeFields and DeleteMediaTypeRecord can hand them to CoTaskMemFree;
// a zero-size request takes one byte, so a null result means that memory ran out. The bitmap
// header and frame time accessors check format and block size before they touch bytes.
// Initialization is counted per thread, the creation hook is atomic, and one mutex guards the
// object table.
void* CoTaskMemAlloc(size_t Size) { return std::malloc(Size == 0 ? 1 : Size); }
void CoTaskMemFree(void* Block) { std::free(Block); }

TAMMediaType* CreateMediaTypeCopy(const TAMMediaType& Source) {
  void* mem = CoTaskMemAlloc(sizeof(TAMMediaType));
  if (mem == nullptr) return nullptr;
  auto* copy = new (mem) TAMMediaType(Source);
  // The copy constructor also took the source's pointer; clearing it keeps two records from
  // owning, and later freeing, one block.
  copy->pbFormat = nullptr;
  if (Source.cbFormat != 0 && Source.pbFormat != nullptr) {
    copy->pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(Source.cbFormat));
    if (copy->pbFormat == nullptr)
      copy->cbFormat = 0;
    else
      std::memcpy(copy->pbFormat, Source.pbFormat, Source.cbFormat);
  } else {
    // A size without a block, or a block of size 0, becomes an empty format, so size and pointer
    // agree.
    copy->cbFormat = 0;
  }
  // Each record holds its own count on pUnk, which FreeMediaTypeFields gives back.
  if (copy->pUnk != nullptr) copy->pUnk->AddRef();
  return copy;
}

void FreeMediaTypeFields(TAMMediaType& Type) {
  if (Type.cbFormat != 0 || Type.pbFormat != nullptr) {
    CoTaskMemFree(Type.pbFormat);
    Type.cbFormat = 0;
    Type.pbFormat = nullptr;
  }
  // The field is cleared before Release, so freeing the same record twice releases the object
  // once.
  if (IUnknown* unk = std::exchange(Type.pUnk, nullptr)) unk->Release();
}

// For records that came from CoTaskMemAlloc, such as those of CreateMediaTypeCopy; one on the
// stack or inside another object takes FreeMediaTypeFields instead.
void DeleteMediaTypeRecord(TAMMediaType* Type) {
  if (Type == nullptr) return;
  FreeMediaTypeFields(*Type);
  // The record was built by placement new, so its destructor is called by hand before the raw
  // memory goes.
  Type->~TAMMediaType();
  CoTaskMemFree(Type);
}

// The minimum sizes leave room for the whole 40-byte header: 48 + 40 = 88 and 72 + 40 = 112. The
// read and write below rely on that and make no bounds check of their own.
int32_t BitmapHeaderOffset(const TAMMediaType& Type) {
  if (Type.majortype != MEDIATYPE_Video || Type.pbFormat == nullptr) return -1;
  if (Type.formattype == FORMAT_VideoInfo && Type.cbFormat >= cVideoInfoSize) return cVideoInfoHeaderOffset;
  if (Type.formattype == FORMAT_VideoInfo2 && Type.cbFormat >= cVideoInfo2Size) return cVideoInfo2HeaderOffset;
  return -1;
}

bool ReadBitmapHeader(const TAMMediaType& Type, TBitmapInfoHeader& Header) {
  const int32_t at = BitmapHeaderOffset(Type);
  if (at < 0) return false;
  std::memcpy(&Header, Type.pbFormat + at, sizeof Header);
  return true;
}

bool WriteBitmapHeader(TAMMediaType& Type, const TBitmapInfoHeader& Header) {
  const int32_t at = BitmapHeaderOffset(Type);
  if (at < 0) return false;
  std::memcpy(Type.pbFormat + at, &Header, sizeof Header);
  return true;
}

namespace {
// Needs just 40 + 8 = 48 bytes and ignores the major type, so a 60-byte VideoInfo block has a
// frame time but no bitmap header.
bool HasTimeField(const TAMMediaType& Type) {
  return Type.pbFormat != nullptr && Type.cbFormat >= cAvgTimePerFrameOffset + 8 &&
         (Type.formattype == FORMAT_VideoInfo || Type.formattype == FORMAT_VideoInfo2);
}
}  // namespace

bool ReadAvgTimePerFrame(const TAMMediaType& Type, int64_t& Value) {
  if (!HasTimeField(Type)) return false;
  std::memcpy(&Value, Type.pbFormat + cAvgTimePerFrameOffset, 8);
  return true;
}

bool WriteAvgTimePerFrame(TAMMediaType& Type, int64_t Value) {
  if (!HasTimeField(Type)) return false;
  std::memcpy(Type.pbFormat + cAvgTimePerFrameOffset, &Value, 8);
  return true;
}

// ---- Error texts ------------------------------------------------------------------------------------

namespace {

struct TErrorText {
  HRESULT Code;
  const char* Text;
};

// Keep the texts ASCII, as AMGetErrorTextW widens them byte by byte, and not empty, as an empty
// text counts as an unknown code.
constexpr TErrorText kErrorTexts[] = {
    {S_OK, "The operation completed successfully."},
    {S_FALSE, "The operation completed, with a result that is not an error."},
    {E_NOTIMPL, "The operation is not implemented."},
    {E_NOINTERFACE, "The object does not support the requested interface."},
    {E_POINTER, "A required pointer was missing."},
    {E_FAIL, "Unspecified error."},
    {E_UNEXPECTED, "A call came at an unexpected time."},
    {E_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {E_INVALIDARG, "One or more arguments are not valid."},
    {E_PROP_ID_UNSUPPORTED, "The device does not support the property."},
    {REGDB_E_CLASSNOTREG, "The object class is not available on this system."},
    {VFW_S_NO_MORE_ITEMS, "The end of the list has been reached."},
    {VFW_S_CANT_CUE, "The graph can't be cued because a source is live: pausing does not complete."},
    {VFW_E_INVALID_MEDIA_TYPE, "The specified media type is not valid."},
    {VFW_E_ALREADY_CONNECTED, "The pin is already connected."},
    {VFW_E_NO_ACCEPTABLE_TYPES, "No media type could be agreed between the two pins."},
    {VFW_E_NOT_CONNECTED, "The pin is not connected."},
    {VFW_E_NOT_FOUND, "The requested object was not found."},
    {VFW_E_CANNOT_CONNECT, "No combination of filters could be found to make the connection."},
    {VFW_E_CANNOT_RENDER, "No combination of filters could be found to render the stream."},
    {VFW_E_NOT_STOPPED, "The operation can't be performed while the filter is running."},
    {VFW_E_WRONG_STATE, "The operation can't be performed in the filter's current state."},
    {VFW_E_TYPE_NOT_ACCEPTED, "The media type was not accepted."},
    {VFW_E_DUPLICATE_NAME, "A filter of this name is already in the graph."},
    {VFW_E_NO_CAPTURE_HARDWARE, "The capture device is not available."},
};

}  // namespace

std::string ErrorText(HRESULT hr) {
  for (const TErrorText& e : kErrorTexts)
    if (e.Code == hr) return e.Text;
  return {};
}

uint32_t AMGetErrorTextA(HRESULT hr, char* Buffer, uint32_t Capacity) {
  const std::string text = ErrorText(hr);
  // Capacity 0 must leave here, or Capacity - 1 would wrap around to a huge length. The buffer
  // stays untouched on this path.
  if (text.empty() || Buffer == nullptr || Capacity == 0) return 0;
  // A long text is cut to fit: "Unspecified error." has 18 characters, so Capacity 12 gives n =
  // 11, "Unspecified" and the zero at index 11.
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(text.size()), Capacity - 1);
  std::memcpy(Buffer, text.data(), n);
  Buffer[n] = '\0';
  return n;
}

uint32_t AMGetErrorTextW(HRESULT hr, wchar_t* Buffer, uint32_t Capacity) {
  const std::string text = ErrorText(hr);  // the table is ASCII
  if (text.empty() || Buffer == nullptr || Capacity == 0) return 0;
  const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(text.size()), Capacity - 1);
  for (uint32_t i = 0; i < n; ++i) Buffer[i] = static_cast<wchar_t>(text[i]);
  Buffer[n] = L'\0';
  return n;
}

// ---- Objects ----------------------------------------------------------------------------------------

namespace {
thread_local int tComInits = 0;
std::atomic<TCreateHook> gCreateHook{nullptr};
}  // namespace

// The first call on a thread gives S_OK, nested ones S_FALSE; both count and need their own
// CoUninitialize.
HRESULT CoInitialize() { return tComInits++ == 0 ? S_OK : S_FALSE; }
void CoUninitialize() {
  // Surplus calls stop at 0, so the next CoInitialize still gives S_OK.
  if (tComInits > 0) --tComInits;
}

TCreateHook SetCreateInstanceHook(TCreateHook Hook) { return gCreateHook.exchange(Hook); }

HRESULT CoCreateInstance(const TGUID& ClassID, TComPtr<IUnknown>& Object) {
  // Drops whatever the caller held, so a failure leaves Object null.
  Object = nullptr;
  // The hook is loaded once, so the null test and the call use the same pointer even if another
  // thread swaps it between them.
  if (TCreateHook hook = gCreateHook.load(); hook != nullptr && hook(ClassID)) return REGDB_E_CLASSNOTREG;
  IUnknown* made = graph::CreateObject(ClassID);
  if (made == nullptr) return REGDB_E_CLASSNOTREG;
  Object = TComPtr<IUnknown>(made);
  return S_OK;
}

// ---- Running object table -------------------------------------------------------------------------------

namespace {
struct TRotEntry {
  int32_t Cookie;
  std::string Name;
  TComPtr<IUnknown> Object;
};
// Guards both gRot and gRotNext.
std::mutex gRotLock;
std::vector<TRotEntry> gRot;
int32_t gRotNext = 1;
}  // namespace

// The table holds a counted reference, so the object lives at least until its cookie is revoked.
// Names are not compared: registering one name twice makes two entries with different cookies.
HRESULT RotRegister(const std::string& Name, IUnknown* Object, int32_t& Cookie) {
  Cookie = 0;
  if (Object == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(gRotLock);
  Cookie = gRotNext++;
  gRot.push_back({Cookie, Name, TComPtr<IUnknown>(Object)});
  return S_OK;
}

HRESULT RotRevoke(int32_t Cookie) {
  // Declared before the lock and so destroyed after it: the table's reference is released with the
  // mutex free. If that Release deletes an object whose destructor calls a Rot function, holding
  // the non-recursive mutex would deadlock.
  TComPtr<IUnknown> released;
  std::lock_guard<std::mutex> lock(gRotLock);
  auto it = std::find_if(gRot.begin(), gRot.end(), [&](const TRotEntry& e) { return e.Cookie == Cookie; });
  if (it == gRot.end()) return E_INVALIDARG;
  released = std::move(it->Object);
  gRot.erase(it);
  return S_OK;
}

std::vector<std::string> RotNames() {
  std::lock_guard<std::mutex> lock(gRotLock);
  std::vector<std::string> names;
  for (const TRotEntry& e : gRot) names.push_back(e.Name);
  return names;
}

}  // namespace dshow
