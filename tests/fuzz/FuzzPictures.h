#pragma once
// Shared by the fuzz targets that decode JPEG pictures.
#include <cstddef>
#include <cstdint>

#include "platform/vcl/Jpeg.h"
#include "platform/vcl/Streams.h"

namespace fuzz_pictures {

// Whether the bytes are a JPEG whose header promises at most MaxPixels pixels (small enough to
// decode in a fuzz run).
inline bool SmallJpeg(const uint8_t* data, size_t size, int64_t MaxPixels) {
  vcl::TMemoryStream s;
  if (size) s.WriteBuffer(data, int64_t(size));
  s.SetPosition(0);
  vcl::TJPEGImage jpeg;
  try {
    jpeg.LoadFromStream(&s);
  } catch (...) {
    return false;
  }
  return int64_t(jpeg.GetWidth()) * jpeg.GetHeight() <= MaxPixels;
}

}  // namespace fuzz_pictures
