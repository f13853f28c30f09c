// Fuzzes the Intel JPEG Library road with bytes from outside: the binding's decode into the
// frame buffer and into bitmaps, at every scale, through the stand-in library of tests/peers/ijl
// (bound once, at the first run). Besides raw inputs, some runs patch a valid frame coded through
// the same road (the input gives the patches and where to cut it). Pictures are decoded only when
// their header promises at most a million pixels, so that each run stays small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUIJpeg.h"
#include "core/ZNUIJpegVcl.h"
#include "core/ZNU_IJL.h"
#include "fuzz/FuzzPictures.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Jpeg.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Library.h"

namespace {

bool Bind() {
  static const bool bound = [] {
    win::SetLibraryMapping("IJL15.DLL", ZENTRIO_IJL_STAND_IN);
    return ijlLoadDll("IJL15.DLL");
  }();
  return bound;
}

// A frame of 40 x 24 pixels coded through the library.
const std::vector<uint8_t>& BaseFrame() {
  static const std::vector<uint8_t> frame = [] {
    TZNXBitmap b(40, 24);
    for (size_t i = 0; i < b.Data.size(); ++i) b.Data[i] = uint32_t(i * 2654435761u) | 0xFF000000u;
    vcl::TMemoryStream s;
    if (!SaveBmpToJpegStream(&b, &s, 75)) std::abort();
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
  }();
  return frame;
}

void Decode(const uint8_t* data, size_t size, uint8_t mode) {
  if (!fuzz_pictures::SmallJpeg(data, size, 1 << 20)) return;
  const TIJLScale scale = static_cast<TIJLScale>((mode >> 1) & 3);
  const bool adjust = mode & 8;
  TZNXBitmap frame;
  if (LoadBmpFromJpegInMemory(&frame, data, static_cast<int32_t>(size), adjust, scale) &&
      int64_t(frame.GetWidth()) * frame.GetHeight() > (1 << 20))
    __builtin_trap();
  vcl::TBitmap bmp;
  LoadBmpFromJpegInMemory_(&bmp, data, static_cast<int32_t>(size), adjust, scale);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !Bind()) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (mode & 1) {
    std::vector<uint8_t> f = BaseFrame();
    for (size_t i = 1; i + 2 < size; i += 3) f[((size_t(data[i]) << 8) | data[i + 1]) % f.size()] = data[i + 2];
    if (size > 0 && data[0] < 128) f.resize(f.size() * (64 + data[0]) / 192);
    Decode(f.data(), f.size(), mode);
  } else {
    Decode(data, size, mode);
  }
  return 0;
}
