// The list of capture engines and the format helpers they share.

#include "platform/dshow/Capture.h"

#include <cstring>

namespace dshow {

namespace virt {
// A const at namespace scope has internal linkage by default; extern makes these declarations
// refer to the objects the engines define.
extern const TCaptureEngine kEngine;
}
namespace v4l2 {
extern const TCaptureEngine kEngine;
}
namespace gst {
extern const TCaptureEngine kEngine;
}

namespace {
// Enumeration order: real devices first, then GStreamer sources, then virtual devices.
const TCaptureEngine* const kEngines[] = {&v4l2::kEngine, &gst::kEngine, &virt::kEngine, nullptr};
}  // namespace

// The table is static and holds only addresses, so callers must not free it and can walk it until
// the null entry.
const TCaptureEngine* const* CaptureEngines() { return kEngines; }

std::vector<TCaptureDeviceInfo> EnumerateCaptureDevices() {
  std::vector<TCaptureDeviceInfo> devices;
  // All engines append to the same vector, so the table's order becomes the order of the devices.
  for (const TCaptureEngine* const* e = kEngines; *e != nullptr; ++e) (*e)->Enumerate(devices);
  return devices;
}

std::unique_ptr<ICaptureDevice> OpenCaptureDevice(const std::string& DevicePath) {
  // The rfind from position 0 is a starts-with test. The first engine whose prefix matches
  // decides: if its Open returns null, no later engine is tried.
  for (const TCaptureEngine* const* e = kEngines; *e != nullptr; ++e)
    if (DevicePath.rfind((*e)->PathPrefix, 0) == 0) return (*e)->Open(DevicePath);
  return nullptr;
}

uint32_t SubTypeCompression(const TGUID& SubType) {
  if (SubType == MEDIASUBTYPE_RGB1 || SubType == MEDIASUBTYPE_RGB4 || SubType == MEDIASUBTYPE_RGB8 ||
      SubType == MEDIASUBTYPE_RGB555 || SubType == MEDIASUBTYPE_RGB24 || SubType == MEDIASUBTYPE_RGB32 ||
      SubType == MEDIASUBTYPE_ARGB32)
    return 0;
  // RGB555 gets 0 above because a plain 16-bit bitmap already means 5-5-5; 5-6-5 has to be
  // declared through masks.
  if (SubType == MEDIASUBTYPE_RGB565) return 3;  // bit fields
  // The first GUID field holds the characters in little-endian order: YUY2 gives 0x32595559.
  return SubType.D1;  // the four-character code subtypes
}

uint16_t SubTypeBitCount(const TGUID& SubType) {
  struct TEntry {
    const TGUID* SubType;
    uint16_t Bits;
  };
  // The 12-bit entries are averages over the planes: 8 bits of luma plus 4 of chroma per pixel.
  // The 24 for MJPG does not describe stored data, and FrameBytes returns before using it.
  static const TEntry kBits[] = {
      {&MEDIASUBTYPE_RGB1, 1},    {&MEDIASUBTYPE_RGB4, 4},      {&MEDIASUBTYPE_RGB8, 8},
      {&MEDIASUBTYPE_RGB565, 16}, {&MEDIASUBTYPE_RGB555, 16},   {&MEDIASUBTYPE_RGB24, 24},
      {&MEDIASUBTYPE_RGB32, 32},  {&MEDIASUBTYPE_ARGB32, 32},   {&MEDIASUBTYPE_AYUV, 32},
      {&MEDIASUBTYPE_YUY2, 16},   {&MEDIASUBTYPE_YUYV, 16},     {&MEDIASUBTYPE_UYVY, 16},
      {&MEDIASUBTYPE_YVYU, 16},   {&MEDIASUBTYPE_NV12, 12},     {&MEDIASUBTYPE_I420, 12},
      {&MEDIASUBTYPE_IYUV, 12},   {&MEDIASUBTYPE_YV12, 12},     {&MEDIASUBTYPE_MJPG, 24},
  };
  for (const TEntry& e : kBits)
    if (*e.SubType == SubType) return e.Bits;
  return 0;
}

uint32_t FrameBytes(const TCaptureFormat& Format) {
  if (Format.SubType == MEDIASUBTYPE_MJPG || Format.Width <= 0 || Format.Height <= 0) return 0;
  // Products are formed in 64 bits so that the check at the end can detect a result too large for
  // the return type.
  const uint64_t w = static_cast<uint64_t>(Format.Width), h = static_cast<uint64_t>(Format.Height);
  const uint16_t bits = Format.BitCount != 0 ? Format.BitCount : SubTypeBitCount(Format.SubType);
  uint64_t bytes;
  // RGB24 at width 642 needs 1926 bytes per row and is padded to 1928. The 12-bit formats round
  // each chroma dimension up: 641x481 gives 308321 + 2 * 321 * 241 = 463043. An unknown subtype
  // without a BitCount has 0 bits and yields 0.
  if (Format.SubType == MEDIASUBTYPE_RGB24 || Format.SubType == MEDIASUBTYPE_RGB32 ||
      Format.SubType == MEDIASUBTYPE_RGB565 || Format.SubType == MEDIASUBTYPE_RGB555 ||
      Format.SubType == MEDIASUBTYPE_ARGB32)
    bytes = ((bits * w + 31) / 32) * 4 * h;  // bitmap rows padded to 4 bytes
  else if (bits == 12)
    bytes = w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
  else
    bytes = (bits * w + 7) / 8 * h;
  return bytes > UINT32_MAX ? 0 : static_cast<uint32_t>(bytes);
}

// The caller receives the format block in pbFormat and has to free it with the task allocator.
TAMMediaType MakeMediaType(const TCaptureFormat& Format, int64_t Interval) {
  TAMMediaType t;
  t.majortype = MEDIATYPE_Video;
  t.subtype = Format.SubType;
  t.formattype = Format.FormatType;
  const bool compressed = Format.SubType == MEDIASUBTYPE_MJPG;
  t.bFixedSizeSamples = compressed ? 0 : 0xFFFFFFFFu;
  t.bTemporalCompression = 0;
  t.lSampleSize = FrameBytes(Format);
  t.cbFormat = Format.FormatType == FORMAT_VideoInfo2 ? cVideoInfo2Size : cVideoInfoSize;
  t.pbFormat = static_cast<uint8_t*>(CoTaskMemAlloc(t.cbFormat));
  if (t.pbFormat == nullptr) {
    // Keeps the size consistent with the null pointer; callers recognise the failure by pbFormat.
    t.cbFormat = 0;
    return t;
  }
  // Must precede the writes below, which it would otherwise wipe; fields not written stay zero.
  std::memset(t.pbFormat, 0, t.cbFormat);
  // Left, top, right, bottom: the source and target rectangles, the first 32 bytes of both header
  // forms, each cover the full frame.
  const int32_t rect[4] = {0, 0, Format.Width, Format.Height};
  std::memcpy(t.pbFormat, rect, 16);
  std::memcpy(t.pbFormat + 16, rect, 16);
  WriteAvgTimePerFrame(t, Interval);
  TBitmapInfoHeader h;
  h.biWidth = Format.Width;
  h.biHeight = Format.Height;
  h.biBitCount = Format.BitCount != 0 ? Format.BitCount : SubTypeBitCount(Format.SubType);
  h.biCompression = SubTypeCompression(Format.SubType);
  // Compressed frames vary in size, so the header gets three bytes per pixel, 921600 for 640x480,
  // while lSampleSize stays 0.
  h.biSizeImage = compressed ? static_cast<uint32_t>(Format.Width) * static_cast<uint32_t>(Format.Height) * 3
                             : t.lSampleSize;
  WriteBitmapHeader(t, h);
  return t;
}

}  // namespace dshow
