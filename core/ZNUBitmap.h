#pragma once
// The frame buffer type that every interface of the library names.

#include <cstdint>
#include <functional>

#include "core/ZNUBitmapVcl.h"

class TZNXBitmap : public TZNXBitmapVcl {
 public:
  TZNXBitmap() = default;
  TZNXBitmap(int32_t Width, int32_t Height) : TZNXBitmapVcl(Width, Height) {}
  explicit TZNXBitmap(TZNXCustomBitmap* Source) : TZNXBitmapVcl(Source) {}
  // Holds the bitmap's picture.
  explicit TZNXBitmap(vcl::TBitmap* Bitmap) : TZNXBitmapVcl(Bitmap) {}
};

// A frame handed to a handler.
using TZNImageEvent = std::function<void(vcl::TObject* Sender, TZNXBitmap* img)>;
