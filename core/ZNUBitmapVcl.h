#pragma once
// The frame buffer with its bitmap mirror: conversions between the 32-bit pixels and platform
// bitmaps (pf24bit, pf32bit, pf8bit and pfDevice). The mirror is made on first use and brought up to
// date only on request (GetBitmap, Update, UpdateData, UpdateBitmap).

#include <cstdint>

#include "core/ZNUCustomBitmap.h"
#include "platform/vcl/Graphics.h"

class TZNXBitmapVcl : public TZNXCustomBitmap {
 public:
  TZNXBitmapVcl() = default;
  TZNXBitmapVcl(int32_t Width, int32_t Height) : TZNXCustomBitmap(Width, Height) {}
  explicit TZNXBitmapVcl(TZNXCustomBitmap* Source) : TZNXCustomBitmap(Source) {}
  // Holds the bitmap's picture.
  explicit TZNXBitmapVcl(vcl::TBitmap* Bitmap);

  // A graphic source goes to AssignGraphic; others as the base class.
  void Assign(vcl::TPersistent* Source) override;
  // The buffer takes the bitmap's size; pf24bit and pfDevice pixels give B, G, R and A = 0xFF,
  // pf32bit rows are copied as they are, pf8bit values v give B = G = R = v and A = 0xFF (the palette
  // is not consulted); other formats leave the pixels as they were. FlipVertical takes buffer row y
  // from bitmap row height - 1 - y (not for pf32bit). Reserved is ignored.
  void AssignBitmap(vcl::TBitmap* Bitmap, bool FlipVertical = false, bool Reserved = false) override;
  // The mirror (a pf24bit bitmap made on first use), refreshed when the pixels changed; both
  // changed marks are cleared.
  vcl::TBitmap* GetBitmap() override;
  // With a mirror: the mirror into the pixels, both marks cleared.
  void UpdateData() override;
  // The pixels into the mirror (GetBitmap).
  void UpdateBitmap() override;

 protected:
  // Into a bitmap: its size set when it differs, a format other than pf24bit or pf32bit becomes
  // pf24bit; pf24bit rows get B, G, R of each pixel, pf32bit rows the pixels as they are. Other
  // destinations raise the cannot-assign error.
  void AssignTo(vcl::TPersistent* Dest) override;
};
