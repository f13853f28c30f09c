#include "core/ZNUGraphicFuncs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>
#include <vector>

#include "core/ZNUCore.h"

namespace {

constexpr uint32_t kAlpha = 0xFF000000u;
constexpr uint32_t kColour = 0x00FFFFFFu;

// A copy of the picture for the quarter turns; kept per thread so that turning every frame of a
// stream allocates nothing after the first.
std::vector<uint32_t>& Scratch(const std::vector<uint32_t>& From) {
  thread_local std::vector<uint32_t> copy;
  copy.assign(From.begin(), From.end());
  return copy;
}

// Four pixels as one vector value (the compiler's vector extension: plain SIMD on every target).
using TPixels4 = uint32_t __attribute__((vector_size(16)));

inline TPixels4 Load4(const uint32_t* p) {
  TPixels4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Store4(uint32_t* p, TPixels4 v) { std::memcpy(p, &v, sizeof v); }

// Colour from Colour, alpha from Alpha.
inline TPixels4 Merge4(TPixels4 Alpha, TPixels4 Colour) { return (Alpha & kAlpha) | (Colour & kColour); }

// Rows r[0..3] of four pixels become columns: c[i] = {r[0][i], r[1][i], r[2][i], r[3][i]}.
inline void Transpose4(const TPixels4 r[4], TPixels4 c[4]) {
  const TPixels4 t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
  const TPixels4 t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
  const TPixels4 t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
  const TPixels4 t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
  c[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
  c[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
  c[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
  c[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
}

// A quarter turn of the W x H picture Src into Dst (H wide, W high), keeping the alpha bytes of Dst:
// new (x, y) := old (y, H - 1 - x) clockwise, old (W - 1 - y, x) counter-clockwise. Bands of four
// destination rows are filled block by block: four source rows of four pixels, transposed. (Whole
// bands keep the pages the walk touches few, which matters more here than the cache.)
void QuarterTurn(uint32_t* Dst, const uint32_t* Src, int32_t W, int32_t H, bool Clockwise) {
  const int32_t newW = H, newH = W;
  const ptrdiff_t w = W, nw = newW;
  auto source = [&](int32_t x, int32_t y) {
    return Clockwise ? Src[(H - 1 - x) * w + y] : Src[x * w + (W - 1 - y)];
  };
  int32_t y = 0;
  for (; y + 4 <= newH; y += 4) {
    uint32_t* d = Dst + y * nw;
    int32_t x = 0;
    for (; x + 4 <= newW; x += 4) {
      TPixels4 r[4], c[4];
      for (int j = 0; j < 4; ++j)
        r[j] = Clockwise ? Load4(Src + (H - 1 - x - j) * w + y) : Load4(Src + (x + j) * w + (W - 4 - y));
      Transpose4(r, c);
      for (int i = 0; i < 4; ++i) {
        uint32_t* row = d + i * nw + x;
        Store4(row, Merge4(Load4(row), c[Clockwise ? i : 3 - i]));
      }
    }
    for (; x < newW; ++x)
      for (int i = 0; i < 4; ++i) d[i * nw + x] = (d[i * nw + x] & kAlpha) | (source(x, y + i) & kColour);
  }
  for (; y < newH; ++y) {
    uint32_t* d = Dst + y * nw;
    for (int32_t x = 0; x < newW; ++x) d[x] = (d[x] & kAlpha) | (source(x, y) & kColour);
  }
}

inline bool Inside(double X, double Y, int32_t W, int32_t H) { return X >= 0 && X < W && Y >= 0 && Y < H; }

}  // namespace

void RotateImg(TZNXBitmap* Img, TZNRotation Rotation) {
  switch (Rotation) {
    case znr90: Rotate90A(Img); break;
    case znr180: Rotate180A(Img); break;
    case znr270: Rotate270A(Img); break;
    default: break;
  }
}

void Rotate90A(TZNXBitmap* Img) {
  if (Img == nullptr) return;
  const int32_t W = Img->GetWidth(), H = Img->GetHeight();
  const std::vector<uint32_t>& old = Scratch(Img->Data);
  Img->SetSize(H, W);  // the same pixel count: the memory stays, and with it every alpha byte
  Img->ModifiedData = true;
  QuarterTurn(Img->Data.data(), old.data(), W, H, true);
}

void Rotate270A(TZNXBitmap* Img) {
  if (Img == nullptr) return;
  const int32_t W = Img->GetWidth(), H = Img->GetHeight();
  const std::vector<uint32_t>& old = Scratch(Img->Data);
  Img->SetSize(H, W);
  Img->ModifiedData = true;
  QuarterTurn(Img->Data.data(), old.data(), W, H, false);
}

void Rotate180A(TZNXBitmap* Img) {
  if (Img == nullptr) return;
  uint32_t* d = Img->Data.data();
  const size_t n = Img->Data.size();
  // The pixel order reversed: pixel i and pixel n - 1 - i exchange their colours, four pairs at a
  // time while the blocks at both ends do not meet.
  size_t i = 0;
  for (; i + 8 <= n - i; i += 4) {
    uint32_t* front = d + i;
    uint32_t* back = d + (n - 4 - i);
    const TPixels4 a = Load4(front), b = Load4(back);
    Store4(front, Merge4(a, __builtin_shufflevector(b, b, 3, 2, 1, 0)));
    Store4(back, Merge4(b, __builtin_shufflevector(a, a, 3, 2, 1, 0)));
  }
  for (size_t j = n - 1 - i; i < j; ++i, --j) {
    const uint32_t a = d[i], b = d[j];
    d[i] = (a & kAlpha) | (b & kColour);
    d[j] = (b & kAlpha) | (a & kColour);
  }
  Img->ModifiedData = true;
}

void BrightnessContrast(TZNXBitmap* Img, int32_t Brightness, int32_t Contrast) {
  if (Img == nullptr) return;
  const int64_t offset = (static_cast<int64_t>(Brightness) - 128) * 255 / 128;
  std::array<uint8_t, 256> table;
  for (int32_t i = 0; i < 256; ++i) {
    int64_t v;
    if (Contrast >= 256) {
      v = i >= 128 ? 255 : 0;
    } else {
      const int64_t num = Contrast <= 128 ? Contrast : 128;
      const int64_t den = Contrast <= 128 ? 128 : 256 - Contrast;
      v = std::clamp<int64_t>((i - 128) * num / den + 128, 0, 255);
    }
    table[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp<int64_t>(v + offset, 0, 255));
  }
  uint8_t* p = Img->Bytes();
  const size_t n = Img->Data.size();
  for (size_t i = 0; i < n; ++i) {
    p[4 * i] = table[p[4 * i]];
    p[4 * i + 1] = table[p[4 * i + 1]];
    p[4 * i + 2] = table[p[4 * i + 2]];
  }
  Img->ModifiedData = true;
}

void TransformBitmap(TZNXBitmap* Img, const gdi::XFORM& Transform) {
  if (Img == nullptr) return;
  const int32_t W = Img->GetWidth(), H = Img->GetHeight();
  TZNXBitmap out(W, H);
  const double m11 = Transform.eM11, m12 = Transform.eM12, m21 = Transform.eM21, m22 = Transform.eM22;
  const double dx = Transform.eDx, dy = Transform.eDy;
  for (int32_t y = 0; y < H; ++y) {
    const uint32_t* s = Img->ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      const double tx = std::nearbyint(x * m11 + y * m21 + dx);
      const double ty = std::nearbyint(x * m12 + y * m22 + dy);
      if (Inside(tx, ty, W, H)) out.ScanLine(static_cast<int32_t>(ty))[static_cast<int32_t>(tx)] = s[x];
    }
  }
  Img->Assign(&out);
}

void CorrectDistortion(TZNXBitmap* Img, double A, double B, double C, double D) {
  if (Img == nullptr || Img->IsEmpty()) return;
  const int32_t W = Img->GetWidth(), H = Img->GetHeight();
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  const double r0 = std::min(W, H) / 2.0;
  const double d1 = D - (A - B - C);
  uint32_t* px = Img->Data.data();
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const double nx = (x - cx) / r0, ny = (y - cy) / r0;
      const double r = std::sqrt(nx * nx + ny * ny);
      const double s = (A * r * r * r + B * r * r + C * r + d1) * r;
      double f = std::fabs(r / s);
      if (r == 0) f = 1;  // the centre maps onto itself (0 / 0 otherwise)
      const double sx = std::nearbyint(nx * f * r0 + cx), sy = std::nearbyint(ny * f * r0 + cy);
      if (!Inside(sx, sy, W, H)) continue;  // also every position that is not a number
      px[static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x)] =
          px[static_cast<size_t>(sy) * static_cast<size_t>(W) + static_cast<size_t>(sx)];
    }
  }
  Img->ModifiedData = true;
}

namespace {

// Quarter and half turns of a 24-bit bitmap from its copy T; New(x, y) gives the source pixel.
template <typename SourcePos>
void TurnBitmap24(vcl::TBitmap* Bitmap, const vcl::TBitmap& T, int32_t NewW, int32_t NewH, SourcePos Pos) {
  Bitmap->SetSize(NewW, NewH);
  for (int32_t y = 0; y < NewH; ++y) {
    uint8_t* d = Bitmap->ScanLine(y);
    for (int32_t x = 0; x < NewW; ++x) {
      int32_t sx, sy;
      Pos(x, y, sx, sy);
      const uint8_t* s = T.ScanLine(sy) + 3 * sx;
      d[3 * x] = s[0];
      d[3 * x + 1] = s[1];
      d[3 * x + 2] = s[2];
    }
  }
}

}  // namespace

void RotateBitmap(vcl::TBitmap* Bitmap, double Angle, vcl::TColor BackColor) {
  if (Bitmap == nullptr) return;
  Bitmap->SetPixelFormat(vcl::pf24bit);
  if (!std::isfinite(Angle)) return;
  const int32_t W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  if (W <= 0 || H <= 0) return;
  vcl::TBitmap T;
  T.Assign(Bitmap);

  if (Angle == std::trunc(Angle)) {
    const double a = Angle;
    if (a == 0 || a == 360 || a == -360 || a == 720) return;
    if (a == 90) {
      TurnBitmap24(Bitmap, T, H, W, [H](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        sx = y;
        sy = H - 1 - x;
      });
      return;
    }
    if (a == 270) {
      TurnBitmap24(Bitmap, T, H, W, [W](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        sx = W - 1 - y;
        sy = x;
      });
      return;
    }
    if (a == 180) {
      TurnBitmap24(Bitmap, T, W, H, [W, H](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
        sx = W - 1 - x;
        sy = H - 1 - y;
      });
      return;
    }
    // Every other whole angle takes the general turn.
  }

  // The corners of (0, 0, W, H) turned by +Angle about (0, 0) give the top-left of the picture.
  const double turn = Angle * std::numbers::pi / 180.0;
  const double c = std::cos(turn), s = std::sin(turn);
  double minX = 0, minY = 0;
  bool first = true;
  for (const auto& [x, y] : {std::pair<double, double>{0, 0}, {static_cast<double>(W), 0},
                             {0, static_cast<double>(H)}, {static_cast<double>(W), static_cast<double>(H)}}) {
    const double tx = std::nearbyint(x * c - y * s), ty = std::nearbyint(x * s + y * c);
    minX = first ? tx : std::min(minX, tx);
    minY = first ? ty : std::min(minY, ty);
    first = false;
  }
  const uint32_t back = static_cast<uint32_t>(vcl::ColorToRGB(BackColor));
  const uint8_t br = static_cast<uint8_t>(back), bg = static_cast<uint8_t>(back >> 8),
                bb = static_cast<uint8_t>(back >> 16);
  const double theta = -Angle * std::numbers::pi / 180.0;
  const double ct = std::cos(theta), st = std::sin(theta);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* d = Bitmap->ScanLine(y);
    const double Y = y + minY;
    for (int32_t x = 0; x < W; ++x) {
      const double X = x + minX;
      const double sx = std::nearbyint(X * ct - Y * st), sy = std::nearbyint(X * st + Y * ct);
      if (Inside(sx, sy, W, H)) {
        const uint8_t* p = T.ScanLine(static_cast<int32_t>(sy)) + 3 * static_cast<int32_t>(sx);
        d[3 * x] = p[0];
        d[3 * x + 1] = p[1];
        d[3 * x + 2] = p[2];
      } else {
        d[3 * x] = bb;
        d[3 * x + 1] = bg;
        d[3 * x + 2] = br;
      }
    }
  }
}

void ConvertBitmapTo24Bit(vcl::TBitmap* Bitmap) {
  if (Bitmap != nullptr) Bitmap->SetPixelFormat(vcl::pf24bit);
}

void ConvertBitmapTo32Bit(vcl::TBitmap* Bitmap) {
  if (Bitmap != nullptr) Bitmap->SetPixelFormat(vcl::pf32bit);
}

void AssignImageToImage(vcl::TBitmap* Source, vcl::TBitmap* Dest, bool CopyFormat) {
  if (Source == nullptr || Dest == nullptr) return;
  try {
    if (Dest->GetWidth() != Source->GetWidth()) Dest->SetWidth(Source->GetWidth());
    if (Dest->GetHeight() != Source->GetHeight()) Dest->SetHeight(Source->GetHeight());
    if (CopyFormat && Dest->GetPixelFormat() != Source->GetPixelFormat())
      Dest->SetPixelFormat(Source->GetPixelFormat());
    vcl::TCanvas* sc = Source->Canvas();
    vcl::TCanvas* dc = Dest->Canvas();
    sc->Lock();
    dc->Lock();
    try {
      ZNXDrawBitmap(dc, 0, 0, Source);
    } catch (...) {
      dc->Unlock();
      sc->Unlock();
      throw;
    }
    dc->Unlock();
    sc->Unlock();
  } catch (const std::exception&) {
    // The copy is best effort: a failure leaves Dest as far as it got.
  }
}
