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
constexpr int32_t kTile = 32;  // quarter turns walk the picture in tiles that stay in the cache

// A copy of the picture for the quarter turns; kept per thread so that turning every frame of a
// stream allocates nothing after the first.
std::vector<uint32_t>& Scratch(const std::vector<uint32_t>& From) {
  thread_local std::vector<uint32_t> copy;
  copy.assign(From.begin(), From.end());
  return copy;
}

// New pixel i of a quarter turn: the colour of old pixel Src, the alpha byte that lies at i.
template <typename SourceIndex>
void QuarterTurn(uint32_t* Dst, const uint32_t* Src, int32_t NewW, int32_t NewH, SourceIndex Index) {
  for (int32_t by = 0; by < NewH; by += kTile) {
    const int32_t ey = std::min(by + kTile, NewH);
    for (int32_t bx = 0; bx < NewW; bx += kTile) {
      const int32_t ex = std::min(bx + kTile, NewW);
      for (int32_t y = by; y < ey; ++y) {
        uint32_t* d = Dst + static_cast<size_t>(y) * static_cast<size_t>(NewW);
        for (int32_t x = bx; x < ex; ++x) d[x] = (d[x] & kAlpha) | (Src[Index(x, y)] & kColour);
      }
    }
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
  const uint32_t* s = old.data();
  const size_t w = static_cast<size_t>(W);
  QuarterTurn(Img->Data.data(), s, H, W,
              [H, w](int32_t x, int32_t y) { return static_cast<size_t>(H - 1 - x) * w + static_cast<size_t>(y); });
}

void Rotate270A(TZNXBitmap* Img) {
  if (Img == nullptr) return;
  const int32_t W = Img->GetWidth(), H = Img->GetHeight();
  const std::vector<uint32_t>& old = Scratch(Img->Data);
  Img->SetSize(H, W);
  Img->ModifiedData = true;
  const uint32_t* s = old.data();
  const size_t w = static_cast<size_t>(W);
  QuarterTurn(Img->Data.data(), s, H, W,
              [W, w](int32_t x, int32_t y) { return static_cast<size_t>(x) * w + static_cast<size_t>(W - 1 - y); });
}

void Rotate180A(TZNXBitmap* Img) {
  if (Img == nullptr) return;
  uint32_t* d = Img->Data.data();
  const size_t n = Img->Data.size();
  // The pixel order reversed: pixel i and pixel n - 1 - i exchange their colours.
  for (size_t i = 0, j = n; i < n / 2; ++i) {
    --j;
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

  bool general = Angle != std::trunc(Angle);
  if (!general) {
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
    general = true;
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
