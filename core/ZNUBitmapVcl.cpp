/*
 * Converts between the 32-bit pixel buffer and platform bitmaps, and keeps a bitmap mirror of the
 * buffer on request. AssignBitmap brings pixels in and AssignTo sends them out; UpdateData and
 * GetBitmap use them for the two directions of the mirror. ModifiedData tells GetBitmap that the
 * pixels must be copied again. A drawing made on the mirror therefore needs UpdateData before the
 * pixels change, or the next GetBitmap overwrites it.
 */
#include "core/ZNUBitmapVcl.h"

#include <cstring>

namespace {

// Holds a bitmap's canvas lock while its scan lines are touched.
class TCanvasLock {
 public:
  explicit TCanvasLock(vcl::TBitmap* Bitmap) : FCanvas(Bitmap->Canvas()) { FCanvas->Lock(); }
  ~TCanvasLock() { FCanvas->Unlock(); }
  // A copy would unlock the same canvas twice.
  TCanvasLock(const TCanvasLock&) = delete;
  TCanvasLock& operator=(const TCanvasLock&) = delete;

 private:
  vcl::TCanvas* FCanvas;
};

}  // namespace

TZNXBitmapVcl::TZNXBitmapVcl(vcl::TBitmap* Bitmap) { AssignBitmap(Bitmap, false, false); }

void TZNXBitmapVcl::Assign(vcl::TPersistent* Source) {
  if (auto* g = dynamic_cast<vcl::TGraphic*>(Source)) {
    AssignGraphic(g, false, false);
    return;
  }
  TZNXCustomBitmap::Assign(Source);
}

void TZNXBitmapVcl::AssignBitmap(vcl::TBitmap* Bitmap, bool FlipVertical, bool) {
  if (Bitmap == nullptr) return;
  SetSize(Bitmap->GetWidth(), Bitmap->GetHeight());
  // Set before the empty test, so that a change to an empty picture also reaches the mirror.
  ModifiedData = true;
  if (IsEmpty()) return;
  TCanvasLock lock(Bitmap);
  const int32_t w = FWidth, h = FHeight;
  auto srcRow = [&](int32_t y) { return Bitmap->ScanLine(FlipVertical ? h - 1 - y : y); };
  switch (Bitmap->GetPixelFormat()) {
    case vcl::pf24bit:
    case vcl::pfDevice:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = srcRow(y);
        uint32_t* d = ScanLine(y);
        // Source bytes lie in B, G, R order: 10, 20, 30 become 0xFF1E140A.
        for (int32_t x = 0; x < w; ++x)
          d[x] = 0xFF000000u | (static_cast<uint32_t>(s[3 * x + 2]) << 16) |
                 (static_cast<uint32_t>(s[3 * x + 1]) << 8) | s[3 * x];
      }
      break;
    case vcl::pf32bit:
      for (int32_t y = 0; y < h; ++y) std::memcpy(ScanLine(y), Bitmap->ScanLine(y), static_cast<size_t>(w) * 4);
      break;
    case vcl::pf8bit:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = srcRow(y);
        uint32_t* d = ScanLine(y);
        // The product repeats the byte in three channels: 0x80 gives 0x808080.
        for (int32_t x = 0; x < w; ++x) d[x] = 0xFF000000u | (s[x] * 0x010101u);
      }
      break;
    default: break;
  }
}

void TZNXBitmapVcl::AssignTo(vcl::TPersistent* Dest) {
  auto* b = dynamic_cast<vcl::TBitmap*>(Dest);
  if (b == nullptr) {
    TZNXCustomBitmap::AssignTo(Dest);
    return;
  }
  if (b->GetWidth() != FWidth || b->GetHeight() != FHeight) b->SetSize(FWidth, FHeight);
  if (b->GetPixelFormat() != vcl::pf24bit && b->GetPixelFormat() != vcl::pf32bit) b->SetPixelFormat(vcl::pf24bit);
  if (IsEmpty()) return;
  TCanvasLock lock(b);
  const int32_t w = FWidth;
  if (b->GetPixelFormat() == vcl::pf32bit) {
    for (int32_t y = 0; y < FHeight; ++y) std::memcpy(b->ScanLine(y), ScanLine(y), static_cast<size_t>(w) * 4);
    return;
  }
  for (int32_t y = 0; y < FHeight; ++y) {
    const uint32_t* s = ScanLine(y);
    uint8_t* d = b->ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = s[x];
      // The casts keep the low byte of each shift; alpha is dropped.
      d[3 * x] = static_cast<uint8_t>(p);
      d[3 * x + 1] = static_cast<uint8_t>(p >> 8);
      d[3 * x + 2] = static_cast<uint8_t>(p >> 16);
    }
  }
}

vcl::TBitmap* TZNXBitmapVcl::GetBitmap() {
  if (!FBitmap) {
    FBitmap = std::make_unique<vcl::TBitmap>();
    FBitmap->SetPixelFormat(vcl::pf24bit);
    // A new mirror holds no picture yet, so the mark forces the copy below.
    ModifiedData = true;
  }
  if (ModifiedData) AssignTo(FBitmap.get());
  ResetModify();
  return FBitmap.get();
}

void TZNXBitmapVcl::UpdateData() {
  if (!FBitmap) return;
  AssignBitmap(FBitmap.get(), false, false);
  // AssignBitmap has just set ModifiedData, although pixels and mirror now agree; clearing it
  // spares a copy back.
  ResetModify();
}

void TZNXBitmapVcl::UpdateBitmap() { GetBitmap(); }
