/*
 * Supplies the small shared services of a streaming library: time, search path, temporary files,
 * options, request heads and the capture device list. The frame-rate meter and the elapsed-time
 * function read one clock, and the PATH update wraps a pure string function between a read and a
 * write of the environment. Request heads take their referer from a routine that
 * ZNRegisterNameLookup stores, so registration has to come first for it to be filled in. The start
 * tick and the two look-up pointers are atomics because they are process-wide. VideoDevices points
 * to a list only between ZNUTypeInitialization and ZNUTypeFinalization.
 */
#include "core/ZNUType.h"

#include <dlfcn.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/ZNUStr.h"
#include "platform/win/Files.h"
#include "platform/win/Library.h"
#include "platform/win/Windows.h"

// ---------------------------------------------------------------------------------------------
// Clock and frame rate
// ---------------------------------------------------------------------------------------------

namespace {
// Marks "no first call yet". Zero would not do, since it can be a real tick value.
constexpr int64_t NoOrigin = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> gStartTick{NoOrigin};
}  // namespace

int64_t ZNXGetTickCount() { return static_cast<int64_t>(win::GetTickCount64()); }

int64_t ZNXGetTickCountSinceStart() {
  const int64_t now = ZNXGetTickCount();
  int64_t origin = gStartTick.load();
  // Only one caller can replace the marker. A thread that loses the race gets the winner's tick
  // written into origin by the failed exchange, so both measure from the same start.
  if (origin == NoOrigin && gStartTick.compare_exchange_strong(origin, now)) origin = now;
  const int64_t elapsed = now - origin;
  if (elapsed < 0) {
    gStartTick.store(now);
    return 0;
  }
  return elapsed;
}

// Opens the first window at the current tick. A meter left at its default LastUpdate of 0 would
// instead close an empty window on its first count once the clock is past 1000.
void ZNInitFPS(TZNFPS& FPS) {
  FPS.nCount = 0;
  FPS.LastFPS = 0;
  FPS.LastUpdate = ZNXGetTickCount();
}

double ZNRecalcFPS(int32_t Count, TZNFPS& FPS) {
  const int64_t now = ZNXGetTickCount();
  // Takes the sum in 64 bits and brings it back into the range of nCount: 2147483647 + 1 stays
  // 2147483647, and 3 - 5 becomes 0.
  const auto clampCount = [](int64_t n) {
    return static_cast<int32_t>(std::clamp<int64_t>(n, 0, std::numeric_limits<int32_t>::max()));
  };
  if (Count >= 0) {
    if (now - FPS.LastUpdate > 1000) {
      // The window closes: its count is the rate, whatever its length.
      FPS.LastFPS = FPS.nCount;
      // The frames of this call open the new window and are not part of the closed one. With 25
      // counted, a call with Count 1 after 1001 ms gives LastFPS 25 and nCount 1; after exactly
      // 1000 ms the window is still open and nCount becomes 26.
      FPS.nCount = Count;
      FPS.LastUpdate = now;
    } else {
      FPS.nCount = clampCount(int64_t{FPS.nCount} + Count);
    }
  } else {
    // A negative Count is taken off both figures: with LastFPS 25 and nCount 10, a Count of -3
    // gives 22 and 7. The window's time then starts again while the remaining count is kept.
    const double rate = FPS.LastFPS + Count;
    FPS.LastFPS = rate > 0 ? rate : 0;
    FPS.nCount = clampCount(int64_t{FPS.nCount} + Count);
    FPS.LastUpdate = now;
  }
  return FPS.LastFPS;
}

// ---------------------------------------------------------------------------------------------
// Memory and checksum
// ---------------------------------------------------------------------------------------------

void zeromemory(void* P, uint32_t Count) {
  // The C library requires valid pointers even for a size of 0, so the test lets callers pass null
  // with an empty block. The two copy routines below do the same.
  if (Count) std::memset(P, 0, Count);
}

void copymemory(void* Dest, const void* Source, uint32_t Count) {
  if (Count) std::memmove(Dest, Source, Count);
}

void movememory(void* Dest, const void* Source, uint32_t Count) {
  if (Count) std::memmove(Dest, Source, Count);
}

uint32_t Crc32(const char* Data, uint32_t Len) {
  if (Len == 0) return 0;
  // The start value 0 makes each call a checksum of its own; nothing carries over from an earlier
  // block. Len 0 has already returned, so Data may be null in that case.
  return static_cast<uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(Data), static_cast<uInt>(Len)));
}

vcl::TColor ZNUGetSysColor(vcl::TColor Color, bool /*Flag*/) { return Color; }

// Both answers are constants; no driver or library is probed.
bool IsSupportedOpenGL() { return true; }
bool IsSupportedDirectX() { return true; }

// ---------------------------------------------------------------------------------------------
// Search path
// ---------------------------------------------------------------------------------------------

namespace {

// Folds ASCII letters only and ignores the locale. Other bytes, such as those of UTF-8 sequences,
// must match exactly.
char FoldCase(char c, bool IgnoreCase) {
  return IgnoreCase && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b, bool IgnoreCase) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i], IgnoreCase) != FoldCase(b[i], IgnoreCase)) return false;
  return true;
}

}  // namespace

// With the native conventions, "/usr/bin:/bin" and the folder "/opt/x/" give
// "/opt/x:/usr/bin:/bin", while the folder "/bin/" gives nothing because it is reduced to "/bin",
// which is listed.
std::optional<std::string> ZNXPathWithFolder(std::string_view Path, std::string_view Folder,
                                             const TZNPathConventions& Conventions) {
  if (Folder.empty()) return std::nullopt;
  std::string folder(Folder);
  // One trailing delimiter goes; a folder that is only the delimiter (the root) keeps it, since an
  // empty entry would stand for the current directory.
  if (folder.size() > 1 && folder.back() == Conventions.PathDelimiter) folder.pop_back();
  const std::string withDelimiter = folder + Conventions.PathDelimiter;

  std::size_t start = 0;
  // The bound is inclusive so that an empty entry after a final separator is visited too. For
  // "a:b" the entries start at 0 and 2, then start becomes 4, past the size of 3, and the loop
  // ends before substr could be given a position out of range.
  while (start <= Path.size()) {
    std::size_t end = Path.find(Conventions.ListSeparator, start);
    if (end == std::string_view::npos) end = Path.size();
    std::string_view entry = Path.substr(start, end - start);
    if (SameName(entry, folder, Conventions.IgnoreCase) || SameName(entry, withDelimiter, Conventions.IgnoreCase))
      return std::nullopt;
    start = end + 1;
  }
  // An empty path gets no separator after the folder: a trailing empty entry would again stand for
  // the current directory.
  if (Path.empty()) return folder;
  return folder + Conventions.ListSeparator + std::string(Path);
}

// Writes only when the folder is new, so repeated calls with the same folder do not lengthen PATH.
void ZNXAddToPathEnvironmentVar(const std::string& Folder) {
  const auto path = ZNXPathWithFolder(win::GetEnvironmentVariable("PATH"), Folder, ZNNativePathConventions);
  if (path) win::SetEnvironmentVariable("PATH", *path);
}

// ---------------------------------------------------------------------------------------------
// Outside libraries, temporary files, the module
// ---------------------------------------------------------------------------------------------

uintptr_t ZNXLoadLibrary(const std::string& Name) {
  try {
    // The handle travels as an integer, and every exception turns into 0. The two functions below
    // accept 0 as "no module", so a failed load can be passed on to them unchecked.
    return reinterpret_cast<uintptr_t>(win::LoadLibrary(Name));
  } catch (...) {
    return 0;
  }
}

void* ZNXGetProcAddress(uintptr_t Module, const char* Name) {
  if (Module == 0 || Name == nullptr) return nullptr;
  return win::GetProcAddress(reinterpret_cast<win::HMODULE>(Module), Name);
}

bool ZNXFreeLibrary(uintptr_t Module) {
  if (Module == 0) return false;
  return win::FreeLibrary(reinterpret_cast<win::HMODULE>(Module));
}

std::string ZNXGetSysTempPath() { return win::GetTempPath(); }

std::string ZNXGetTempFileName(const std::string& Prefix) {
  std::string name;
  // Creating the file is what reserves the name. The descriptor is closed straight away because
  // callers want only the name; nothing here deletes the file, so that is left to the caller.
  const int fd = win::CreateTempFile(Prefix, name);
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

int64_t GetFileSize(const std::string& FileName) { return win::GetFileSize64(FileName); }

uintptr_t GetHInstance() {
  // The load address of the shared object that holds this function: the library itself.
  Dl_info info{};
  // dladdr reports failure with 0, unlike the many system calls that use a negative result.
  if (::dladdr(reinterpret_cast<void*>(&GetHInstance), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// ---------------------------------------------------------------------------------------------
// Option classes
// ---------------------------------------------------------------------------------------------

TZNProxyProperty::TZNProxyProperty(IProxyProperty* Parent) : FParent(Parent) {}

void TZNProxyProperty::Assign(vcl::TPersistent* Source) {
  // Copies the fields directly, since going through the setters would call UpdateProxy while the
  // settings were still half copied. A source of another type, or null, fails the cast and goes to
  // the base class.
  if (auto* src = dynamic_cast<TZNProxyProperty*>(Source)) {
    FProxyMode = src->FProxyMode;
    FHost = src->FHost;
    FPort = src->FPort;
    FUsername = src->FUsername;
    FPassword = src->FPassword;
    return;
  }
  vcl::TPersistent::Assign(Source);
}

// Setters call this after storing the value, so a parent that reads the settings back inside
// UpdateProxy sees the new one. A null parent is allowed and simply hears nothing.
void TZNProxyProperty::Changed() {
  if (FParent) FParent->UpdateProxy();
}

void TZNProxyProperty::SetProxyMode(TZNXFProxyMode Value) {
  FProxyMode = Value;
  Changed();
}

void TZNProxyProperty::SetHost(const std::string& Value) {
  FHost = Value;
  Changed();
}

void TZNProxyProperty::SetPort(int32_t Value) {
  FPort = Value;
  Changed();
}

void TZNProxyProperty::SetUsername(const std::string& Value) {
  FUsername = Value;
  Changed();
}

void TZNProxyProperty::SetPassword(const std::string& Value) {
  FPassword = Value;
  Changed();
}

TZNBufferOptions::TZNBufferOptions(vcl::TPersistent* Parent) : FParent(Parent) {}

void TZNBufferOptions::Assign(vcl::TPersistent* Source) {
  // FParent is left out: the target keeps its own owner and takes over only the settings.
  if (auto* src = dynamic_cast<TZNBufferOptions*>(Source)) {
    FVideo = src->FVideo;
    FAudio = src->FAudio;
    FUserData = src->FUserData;
    FCmd = src->FCmd;
    FFileData = src->FFileData;
    FVideoBufferSize = src->FVideoBufferSize;
    FAudioBufferSize = src->FAudioBufferSize;
    FUserDataBufferSize = src->FUserDataBufferSize;
    FCmdBufferSize = src->FCmdBufferSize;
    FFileDataBufferSize = src->FFileDataBufferSize;
    FLimitType = src->FLimitType;
    return;
  }
  vcl::TPersistent::Assign(Source);
}

namespace {
// Being noreturn, it lets the two switches below end in their default case without returning a
// value.
[[noreturn]] void RaiseUnknownDataType() { throw EZNMediaError(LoadResString(_znumsgErrorUnknownDataType)); }
}  // namespace

// Matches one whole value and does not test bits, so a combination such as 1 | 2 = 3 raises the
// error.
TZNStreamType TZNBufferOptions::GetStreamType(uint16_t DataType) const {
  switch (DataType) {
    case 1: return FVideo;
    case 2: return FAudio;
    case 4: return FUserData;
    case 8: return FCmd;
    case 16: return FFileData;
    default: RaiseUnknownDataType();
  }
}

// Returns the stored size as it is, 1638400 for type 2 by default. FLimitType is not consulted
// here, so a caller has to apply it itself.
uint32_t TZNBufferOptions::GetMaxBufferSize(uint16_t DataType) const {
  switch (DataType) {
    case 1: return FVideoBufferSize;
    case 2: return FAudioBufferSize;
    case 4: return FUserDataBufferSize;
    case 8: return FCmdBufferSize;
    case 16: return FFileDataBufferSize;
    default: RaiseUnknownDataType();
  }
}

// ---------------------------------------------------------------------------------------------
// The sender's base
// ---------------------------------------------------------------------------------------------

void TCustomZNSender::SetDebugDataSend(TZNDataReadDebugEvent Value) { F_DebugDataSend = std::move(Value); }

// These notices have empty bodies rather than being pure virtual, so a derived sender overrides
// only the ones it needs.
void TCustomZNSender::SenderBeginVideoStream(vcl::TObject* /*Sender*/) {}
void TCustomZNSender::SenderDoneVideoStream(vcl::TObject* /*Sender*/, int32_t /*Status*/) {}
void TCustomZNSender::SenderDoneControl(vcl::TObject* /*Sender*/, int32_t /*Status*/) {}
void TCustomZNSender::SenderSearchCamera(vcl::TObject* /*Sender*/) {}
void TCustomZNSender::SenderDoneSearchCamera(vcl::TObject* /*Sender*/, int32_t /*Status*/) {}

// ---------------------------------------------------------------------------------------------
// Request head and name look-up
// ---------------------------------------------------------------------------------------------

namespace {

// The explicit length 3 keeps the NUL in the search set; a view made from the plain literal would
// end before it and look for CR and LF only.
bool BreaksHeaderLine(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

std::atomic<TZNGetLocalHostAddressFunc> gGetLocalHostAddress{nullptr};
std::atomic<TZNLookupNameFunc> gLookupName{nullptr};

}  // namespace

std::string CreateHeader(const std::string& Address, const std::string& Host, const std::string& Body,
                         const std::string& Method) {
  // Fetched once, so the text that is checked is also the text that is sent. With no routine
  // registered it is empty and the Referer line goes out without a value. Body is not checked
  // because it comes after the blank line that ends the headers.
  const std::string referer = GetLocalHostAddress();
  if (BreaksHeaderLine(Method) || BreaksHeaderLine(Address) || BreaksHeaderLine(Host) || BreaksHeaderLine(referer))
    throw EZNMediaError(LoadResString(_znumsgErrorWrongParameters));
  char length[24];
  // A 64-bit size has at most 20 digits, so 24 characters always suffice and the error code needs
  // no test. to_chars writes no terminating NUL, which is why the digits are appended up to
  // res.ptr.
  auto res = std::to_chars(length, length + sizeof length, Body.size());
  std::string head;
  // Only an estimate to save reallocations; a long method or referer still fits because the string
  // grows.
  head.reserve(400 + Address.size() + Host.size() + Body.size());
  head += Method;
  head += " http://";
  head += Address;
  head += " HTTP/1.1\r\n";
  head += "Host: ";
  head += Host;
  head += "\r\n";
  head += "User-Agent: Zentrio\r\n";
  head += "Referer: ";
  head += referer;
  head += "\r\n";
  head += "Accept: */*;q=0.1\r\n";
  head += "Accept-Language: en-US,en;q=0.9\r\n";
  head += "Accept-Charset: windows-1252,utf-8;q=0.7,*;q=0.7\r\n";
  head += "Connection: Keep-Alive\r\n";
  head += "Content-Length: ";
  head.append(length, res.ptr);
  head += "\r\n";
  // The second line break is the blank line that ends the headers. Content-Length counts just the
  // bytes of Body that follow it.
  head += "Content-Type: application/x-www-form-urlencoded\r\n\r\n";
  head += Body;
  return head;
}

void ZNRegisterNameLookup(TZNGetLocalHostAddressFunc GetLocalHostAddressFunc, TZNLookupNameFunc LookupNameFunc) {
  // The two pointers are stored one after the other, each atomically but not as a pair. Passing
  // null for one puts its look-up back to the empty result.
  gGetLocalHostAddress.store(GetLocalHostAddressFunc);
  gLookupName.store(LookupNameFunc);
}

std::string GetLocalHostAddress() {
  // Loading into a local makes sure the pointer tested is the one called, even if a registration
  // happens in between. LookupName does the same.
  TZNGetLocalHostAddressFunc f = gGetLocalHostAddress.load();
  if (!f) return {};
  return f();
}

uint32_t LookupName(const std::string& Name) {
  TZNLookupNameFunc f = gLookupName.load();
  return f ? f(Name) : 0;
}

// ---------------------------------------------------------------------------------------------
// Capture device list
// ---------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void RaiseListIndexError(int32_t Index) {
  throw vcl::EListError("List index out of bounds (%d)", {Index});
}

}  // namespace

TZNXVideoDevice::TZNXVideoDevice() {
  // Replaces the record's defaults of 0 x 0 and zncmARGB, so a device whose mode in use has not
  // been set shows -1 x -1 and zncmOther.
  DeviceCurVideoMode.Index = 0;
  DeviceCurVideoMode.Width = -1;
  DeviceCurVideoMode.Height = -1;
  DeviceCurVideoMode.ColorDepth = 0;
  DeviceCurVideoMode.ColorModel = zncmOther;
}

int32_t TZNXVideoDevice::GetVideoModeCount() const { return static_cast<int32_t>(FVideoModeList.size()); }

TZNCamVideoMode TZNXVideoDevice::GetVideoModeList(int32_t Index) const {
  // The test must come before the cast below, which would turn a negative index into a huge
  // unsigned one.
  if (Index < 0 || Index >= GetVideoModeCount()) RaiseListIndexError(Index);
  return FVideoModeList[static_cast<std::size_t>(Index)];
}

void TZNXVideoDevice::AddVideoMode(const TZNCamVideoMode& Mode) { FVideoModeList.push_back(Mode); }

// With modes 640x480, 1280x720 and 320x240, a request for 800x600 has a target area of 480000. The
// second mode is too large, and 640x480 is 172800 away against 403200 for 320x240, so index 0
// wins. A request for 100x100 has no mode that fits, and the second pass picks 320x240, index 2,
// as the closest area.
int32_t TZNXVideoDevice::FindMostAppropriateVideoMode(int32_t Width, int32_t Height) const {
  // Areas are 64-bit: a product of two 32-bit sizes does not fit in 32 bits.
  const int64_t target = int64_t{Width} * Height;
  auto distance = [target](const TZNCamVideoMode& m) {
    const int64_t d = target - int64_t{m.Width} * m.Height;
    return d < 0 ? -d : d;
  };
  int64_t best = std::numeric_limits<int64_t>::max();
  int32_t result = -1;
  const int32_t count = GetVideoModeCount();
  for (int32_t i = 0; i < count; ++i) {
    const TZNCamVideoMode& m = FVideoModeList[static_cast<std::size_t>(i)];
    if (m.Width == Width && m.Height == Height) return i;
    if (m.Width <= Width && m.Height <= Height) {
      const int64_t d = distance(m);
      if (d < best) {
        best = d;
        result = i;
      }
    }
  }
  if (result >= 0) return result;
  // Reached only when the first pass accepted no mode, so best still holds its maximum and needs
  // no reset.
  for (int32_t i = 0; i < count; ++i) {
    const int64_t d = distance(FVideoModeList[static_cast<std::size_t>(i)]);
    if (d < best) {
      best = d;
      result = i;
    }
  }
  return result;
}

int32_t TZNXVideoDeviceList::GetVideoDeviceCount() const { return static_cast<int32_t>(FVideoDeviceList.size()); }

// The list keeps ownership. Devices are held by pointer, so their addresses stay valid while the
// list grows, until Clear or the end of the list.
TZNXVideoDevice* TZNXVideoDeviceList::GetVideoDeviceList(int32_t Index) const {
  if (Index < 0 || Index >= GetVideoDeviceCount()) RaiseListIndexError(Index);
  return FVideoDeviceList[static_cast<std::size_t>(Index)].get();
}

void TZNXVideoDeviceList::Clear() { FVideoDeviceList.clear(); }

void TZNXVideoDeviceList::AddVideoDevice(const std::string& Name, const std::string& Id) {
  // A repeated name and id leaves the listed device and its modes as they are. A new device starts
  // without modes, which are added to it separately, for example after FindVideoDevice.
  if (FindVideoDevice(Name, Id)) return;
  auto device = std::make_unique<TZNXVideoDevice>();
  device->DeviceName = Name;
  device->DeviceId = Id;
  FVideoDeviceList.push_back(std::move(device));
}

TZNXVideoDevice* TZNXVideoDeviceList::FindVideoDevice(const std::string& Name, const std::string& Id) const {
  for (const auto& device : FVideoDeviceList)
    if (device->DeviceName == Name && device->DeviceId == Id) return device.get();
  return nullptr;
}

TZNXVideoDeviceList* VideoDevices = nullptr;

void ZNUTypeInitialization() {
  // A second call keeps the existing list and its devices.
  if (!VideoDevices) VideoDevices = new TZNXVideoDeviceList;
}

void ZNUTypeFinalization() {
  delete VideoDevices;
  // Resetting the pointer makes a repeated finalization harmless, since deleting null does
  // nothing, and lets a later initialization build a new list. Device pointers obtained earlier
  // are invalid from here on.
  VideoDevices = nullptr;
}
