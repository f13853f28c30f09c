/*
 * Supplies colour arithmetic, rectangle tests, DPI scaling and thin drawing calls over a canvas. A
 * luminance change runs from RGBToHLS through a scaled lightness to HLSToRGB, while the two mixing
 * routines share RatioByte for their weights. The drawing calls use the pen, brush and font that
 * the canvas holds at that moment, so the setters have to run first. Apart from the text and
 * bitmap calls, the wrappers do not test the canvas for null, and the caller must pass a real one.
 */
#include "core/ZNUCore.h"

#include <algorithm>
#include <cmath>

#include "platform/gdi/Gdi.h"
#include "platform/vcl/Forms.h"

namespace {

constexpr double kHLSMax = 240.0;  // full range of hue, lightness and saturation
constexpr double kRGBMax = 255.0;  // full range of a colour channel
// Stands in for the hue of greys, which have none; their saturation of 0 makes HLSToRGB ignore it.
constexpr int32_t kHueUndefined = 160;

// Rounds to the nearest integer, halves to even (the default rounding mode).
inline double RoundEven(double v) { return std::nearbyint(v); }

struct THLS {
  int32_t H = 0;
  int32_t L = 0;
  int32_t S = 0;
};

THLS RGBToHLS(uint32_t Color) {
  const int32_t R = ZNXGetRValue(Color), G = ZNXGetGValue(Color), B = ZNXGetBValue(Color);
  const int32_t cMax = std::max({R, G, B}), cMin = std::min({R, G, B});
  THLS out;
  // The added kRGBMax is half the divisor, so truncation rounds to the nearest value. Pure red
  // (255, 0, 0) gives (61200 + 255) / 510 = 120.5, hence 120.
  out.L = static_cast<int32_t>(std::trunc(((cMax + cMin) * kHLSMax + kRGBMax) / (2 * kRGBMax)));
  // Greys must leave here, because diff would be 0 and the hue steps divide by it.
  if (cMax == cMin) {
    out.H = kHueUndefined;
    out.S = 0;
    return out;
  }
  const double sum = cMax + cMin, diff = cMax - cMin;
  // The spread is measured against the largest one possible at this lightness: sum in the dark
  // half, 510 - sum in the light half. Neither divisor can be 0, since black and white have
  // already returned. Pure red gives 240.
  if (out.L <= kHLSMax / 2)
    out.S = static_cast<int32_t>(std::trunc((diff * kHLSMax + sum / 2) / sum));
  else
    out.S = static_cast<int32_t>(std::trunc((diff * kHLSMax + (2 * kRGBMax - sum) / 2) / (2 * kRGBMax - sum)));
  // How far a channel lies below the largest one, in steps of a sixth of the hue circle: 0 for the
  // largest channel, 40 for the smallest.
  auto delta = [&](int32_t c) {
    return static_cast<int32_t>(std::trunc(((cMax - c) * (kHLSMax / 6) + diff / 2) / diff));
  };
  const int32_t Rd = delta(R), Gd = delta(G), Bd = delta(B);
  int32_t H;
  // The largest channel picks the base hue (red 0, green 80, blue 160), and the other two move it
  // by up to 40 either way.
  if (R == cMax)
    H = Bd - Gd;
  else if (G == cMax)
    H = static_cast<int32_t>(kHLSMax / 3) + Rd - Bd;
  else
    H = static_cast<int32_t>(2 * kHLSMax / 3) + Gd - Rd;
  // Magenta (255, 0, 255) takes the red branch with 0 - 40 = -40 and wraps to 200.
  if (H < 0) H += static_cast<int32_t>(kHLSMax);
  if (H > kHLSMax) H -= static_cast<int32_t>(kHLSMax);
  out.H = H;
  return out;
}

// Gives one channel on the 0 to 240 scale: it climbs from M1 to M2 over the first sixth of the
// circle, stays at M2 until the half, falls back until two thirds and is M1 for the rest. Hue is
// wrapped once, which suffices for callers that shift a valid hue by a third.
double HueToRGB(double M1, double M2, double Hue) {
  if (Hue < 0) Hue += kHLSMax;
  if (Hue > kHLSMax) Hue -= kHLSMax;
  double v;
  if (Hue < kHLSMax / 6)
    v = M1 + ((M2 - M1) * Hue + kHLSMax / 12) / (kHLSMax / 6);
  else if (Hue < kHLSMax / 2)
    v = M2;
  else if (Hue < kHLSMax * 2 / 3)
    v = M1 + ((M2 - M1) * (kHLSMax * 2 / 3 - Hue) + kHLSMax / 12) / (kHLSMax / 6);
  else
    v = M1;
  return RoundEven(v);
}

// Round(Ratio * 255) taken as a byte (its low 8 bits); a ratio that has no integer value gives 0.
uint32_t RatioByte(double Ratio) {
  // Ratios are meant to lie between 0 and 1: 0.5 gives 127.5, rounded to 128. Larger ones wrap
  // instead of stopping at 255, so 1.5 gives 382 and then 126.
  const double r = RoundEven(Ratio * 255.0);
  // Written as a negated comparison so that NaN fails too; the bound keeps the conversion to 64
  // bits defined.
  if (!(std::fabs(r) < 9.0e18)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(r)) & 0xFF);
}

// A channel value: above 255 gives 255, otherwise rounded; never below 0, so that packing cannot
// spill into the next channel.
uint32_t Channel(double v) {
  if (v > kRGBMax) return 255;
  const double r = RoundEven(v);
  return r < 0 ? 0 : static_cast<uint32_t>(r);
}

vcl::TColor HLSToRGB(int32_t H, int32_t L, int32_t S) {
  uint32_t R, G, B;
  // Without saturation the hue plays no part and the channels are equal: L = 120 gives 127.5,
  // rounded to 128.
  if (S == 0) {
    R = G = B = Channel(L * kRGBMax / kHLSMax);
  } else {
    double M2;
    // M2 is the upper end of the channel curve and M1 the lower, placed so that their mean is L.
    // For pure red (H 0, L 120, S 240) M2 is 240.5 and M1 is -0.5.
    if (L <= kHLSMax / 2)
      M2 = (L * (kHLSMax + S) + kHLSMax / 2) / kHLSMax;
    else
      M2 = L + S - (static_cast<double>(L) * S + kHLSMax / 2) / kHLSMax;
    const double M1 = 2.0 * L - M2;
    // The channels read the same curve a third of the circle apart. For pure red this line reaches
    // 255.5, which Channel cuts to 255, and the next two give 0.
    R = Channel((HueToRGB(M1, M2, H + kHLSMax / 3) * kRGBMax + kHLSMax / 2) / kHLSMax);
    G = Channel((HueToRGB(M1, M2, H) * kRGBMax + kHLSMax / 2) / kHLSMax);
    B = Channel((HueToRGB(M1, M2, H - kHLSMax / 3) * kRGBMax + kHLSMax / 2) / kHLSMax);
  }
  return static_cast<vcl::TColor>(R | (G << 8) | (B << 16));
}

}  // namespace

// ---- Colour values ----

uint32_t znxRGB(uint32_t R, uint32_t G, uint32_t B, bool Reverse) {
  // Masking keeps an oversized component out of its neighbour's byte.
  R &= 0xFF;
  G &= 0xFF;
  B &= 0xFF;
  return Reverse ? (B | (G << 8) | (R << 16)) : (R | (G << 8) | (B << 16));
}

uint32_t znxRGBA(uint32_t R, uint32_t G, uint32_t B, uint32_t A, bool Reverse) {
  // The shift drops whatever A has above its low 8 bits, and znxRGB leaves the top byte 0, so the
  // sum cannot carry.
  return znxRGB(R, G, B, Reverse) + (A << 24);
}

vcl::TColor ZNXColorToRGB(vcl::TColor Color) { return vcl::ColorToRGB(Color); }

float GetColorOpacity(uint32_t Color) { return static_cast<float>(Color >> 24) / 255.0f; }

vcl::TColor MixerColors(vcl::TColor C1, vcl::TColor C2, float Ratio) {
  // Ratio is the share of C1; C2 gets the rest.
  const uint32_t a = RatioByte(Ratio);
  const uint32_t c1 = static_cast<uint32_t>(C1), c2 = static_cast<uint32_t>(C2);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    // The weights add up to 255 and the shift divides by 256: 200 and 100 with a = 128 give (25600
    // + 12700) >> 8 = 149.
    const uint32_t v = (a * ((c1 >> shift) & 0xFF) + (255 - a) * ((c2 >> shift) & 0xFF)) >> 8;
    out |= (v & 0xFF) << shift;
  }
  return static_cast<vcl::TColor>(out);
}

vcl::TColor ZNXChangeColorLuminance(vcl::TColor Color, float Factor) {
  const THLS hls = RGBToHLS(static_cast<uint32_t>(Color));
  // The lightness is a 16-bit value; a negative product (a negative factor) gives 0.
  double l = RoundEven(hls.L * static_cast<double>(Factor));
  // The negated test also turns NaN into 0.
  if (!(l >= 0)) l = 0;
  if (l > 65535) l = 65535;
  return HLSToRGB(hls.H, static_cast<int32_t>(l), hls.S);
}

// ---- Rectangles ----

bool ZNXUnionRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2) { return vcl::UnionRect(Dest, R1, R2); }

bool ZNXIntersectRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2) {
  return vcl::IntersectRect(Dest, R1, R2);
}

bool ZNXIsRectEmptyEx(const TZNXRect& R) {
  // A rectangle with no width but some height, or the reverse, is not empty here; only an inverted
  // one or a single point is.
  return R.Right < R.Left || R.Bottom < R.Top || (R.Right == R.Left && R.Bottom == R.Top);
}

bool ZNXIntersectRectEx2(const TZNXRect& R1, const TZNXRect& R2) {
  // Sharing an edge therefore counts as meeting: (0, 0, 10, 10) and (10, 0, 20, 10) leave the line
  // (10, 0, 10, 10). Sharing just a corner leaves a point and gives False.
  const TZNXRect r(std::max(R1.Left, R2.Left), std::max(R1.Top, R2.Top), std::min(R1.Right, R2.Right),
                   std::min(R1.Bottom, R2.Bottom));
  return !ZNXIsRectEmptyEx(r);
}

bool ZNXIntersectInflatedRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2) {
  // Growing copies leaves the inputs alone. Rectangles one unit apart still meet, and Dest
  // receives the overlap of the grown rectangles, not of the originals.
  TZNXRect a = R1, b = R2;
  vcl::InflateRect(a, 1, 1);
  vcl::InflateRect(b, 1, 1);
  if (!vcl::IntersectRect(Dest, a, b)) return false;
  return !ZNXIsRectEmptyEx(Dest);
}

void ZNXCheckBounds(TZNXRect& R, int32_t W, int32_t H) {
  // The limits are the last valid positions, so with W = 100 a Right of 100 becomes 99. W and H
  // must be at least 1.
  auto clampTo = [](int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  R.Left = clampTo(R.Left, W - 1);
  R.Right = clampTo(R.Right, W - 1);
  R.Top = clampTo(R.Top, H - 1);
  R.Bottom = clampTo(R.Bottom, H - 1);
}

namespace {
int32_t RoundToInt(long double v) {
  const long double r = std::nearbyint(v);
  // Out-of-range values stop at the 32-bit limits; the negated test sends NaN to the lower one.
  if (!(r >= INT32_MIN)) return INT32_MIN;
  if (r > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(r);
}
}  // namespace

vcl::TRect ZNXScaleRect(const vcl::TRect& R, long double ScaleX, long double ScaleY) {
  const int32_t l = RoundToInt(R.Left * ScaleX), t = RoundToInt(R.Top * ScaleY);
  // The size is scaled by itself, not derived from a scaled right edge: edges 1 and 4 at 0.5 give
  // left 0 and width 2. Subtracting in 64 bits keeps extreme edges from overflowing.
  const int32_t w = RoundToInt(static_cast<long double>(static_cast<int64_t>(R.Right) - R.Left) * ScaleX);
  const int32_t h = RoundToInt(static_cast<long double>(static_cast<int64_t>(R.Bottom) - R.Top) * ScaleY);
  return vcl::Bounds(l, t, w, h);
}

bool ZNXGetWindowRect(const vcl::TControl* Handle, vcl::TRect& R) {
  if (Handle == nullptr) return false;
  const vcl::TCustomForm* form = vcl::GetParentForm(const_cast<vcl::TControl*>(Handle));
  // Screen coordinates need a form that already has a window. R is left untouched whenever the
  // result is False.
  if (form == nullptr || form->GetWindow() == nullptr || !Handle->IsShowing()) return false;
  const vcl::TPoint p = Handle->ClientToScreen({0, 0});
  R = vcl::Bounds(p.X, p.Y, Handle->GetWidth(), Handle->GetHeight());
  return true;
}

// ---- Screen DPI ----

int32_t ZNConvertFrom96DPI(int32_t Value, const vcl::TObject*) {
  // The object is ignored; the density of the screen applies to all controls. At 144 DPI a value
  // of 10 becomes 15.
  return vcl::MulDiv(Value, vcl::ScreenPixelsPerInch(), 96);
}

int32_t ZNConvertTo96DPI(int32_t Value, const vcl::TObject*) {
  return vcl::MulDiv(Value, 96, vcl::ScreenPixelsPerInch());
}

vcl::TRect ZNConvertRectFrom96DPI(const vcl::TRect& R, const vcl::TObject* Control) {
  // Width and height are converted rather than right and bottom, so rectangles of equal size stay
  // equal wherever they lie.
  return vcl::Bounds(ZNConvertFrom96DPI(R.Left, Control), ZNConvertFrom96DPI(R.Top, Control),
                     ZNConvertFrom96DPI(R.Width(), Control), ZNConvertFrom96DPI(R.Height(), Control));
}

// ---- Canvas wrappers ----

void ZNXDrawText(vcl::TCanvas* Canvas, const vcl::TRect& R, const std::string& Text, bool VCenter) {
  if (Canvas == nullptr) return;
  // A clear brush keeps the text from painting a background box.
  Canvas->Brush()->SetStyle(vcl::bsClear);
  vcl::TRect r = R;
  // DT_NOPREFIX draws an ampersand as it is, and DT_VCENTER works only together with
  // DT_SINGLELINE.
  uint32_t format = gdi::DT_SINGLELINE | gdi::DT_NOPREFIX | gdi::DT_END_ELLIPSIS;
  if (VCenter) format |= gdi::DT_VCENTER;
  gdi::DrawTextW(Canvas->Handle(), Text, r, format);
  // The brush ends up solid whatever style it had before the call.
  Canvas->Brush()->SetStyle(vcl::bsSolid);
}

void ZNXSetFontName(vcl::TFont* Font, const std::string& Name) { Font->SetName(Name); }
void ZNXSetFontColor(vcl::TFont* Font, vcl::TColor Color) { Font->SetColor(Color); }
void ZNXSetCharset(vcl::TFont* Font, vcl::TFontCharset Charset) { Font->SetCharset(Charset); }

void ZNXSetFont(vcl::TCanvas* Canvas, vcl::TFont* Font, vcl::TColor Color) {
  Canvas->SetFont(Font);
  // The colour has to follow SetFont, which would otherwise replace it.
  Canvas->Font()->SetColor(Color);
}

void ZNXSetBrushColor(vcl::TCanvas* Canvas, vcl::TColor Color) { Canvas->Brush()->SetColor(Color); }
void ZNXSetPenColor(vcl::TCanvas* Canvas, vcl::TColor Color) { Canvas->Pen()->SetColor(Color); }
void ZNXSetPenThickness(vcl::TCanvas* Canvas, int32_t Width) { Canvas->Pen()->SetWidth(Width); }

void ZNXSetPenStyle(vcl::TCanvas* Canvas, TZNXPenStyle Style) {
  switch (Style) {
    case znxpsClear: Canvas->Pen()->SetStyle(vcl::psClear); break;
    case znxpsSolid: Canvas->Pen()->SetStyle(vcl::psSolid); break;
    case znxpsDot: Canvas->Pen()->SetStyle(vcl::psDot); break;
    case znxpsDashDot: Canvas->Pen()->SetStyle(vcl::psDashDot); break;
    case znxpsDashDotDot: Canvas->Pen()->SetStyle(vcl::psDashDotDot); break;
    // Other styles leave the pen as it was.
    default: break;
  }
}

void ZNXSetBrushStyle(vcl::TCanvas* Canvas, TZNXBrushStyle Style) {
  switch (Style) {
    case znxbsNone: Canvas->Brush()->SetStyle(vcl::bsClear); break;
    case znxbsSolid: Canvas->Brush()->SetStyle(vcl::bsSolid); break;
    default: break;
  }
}

void ZNXDrawRect(vcl::TCanvas* Canvas, const vcl::TRect& R) { Canvas->Rectangle(R); }
void ZNXRectangle(vcl::TCanvas* Canvas, const vcl::TRect& R) { Canvas->Rectangle(R); }
void ZNXFillRect(vcl::TCanvas* Canvas, const vcl::TRect& R) { Canvas->FillRect(R); }

void ZNXDrawFrame(vcl::TCanvas* Canvas, const vcl::TRect& R) {
  // Right and Bottom are exclusive, hence the - 1: (0, 0, 10, 10) outlines pixels 0 to 9. The last
  // segment returns to the start and closes the frame.
  Canvas->MoveTo(R.Left, R.Top);
  Canvas->LineTo(R.Right - 1, R.Top);
  Canvas->LineTo(R.Right - 1, R.Bottom - 1);
  Canvas->LineTo(R.Left, R.Bottom - 1);
  Canvas->LineTo(R.Left, R.Top);
}

void ZNXDrawLine(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Canvas->MoveTo(X1, Y1);
  Canvas->LineTo(X2, Y2);
}

void ZNXEllipse(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  Canvas->Ellipse(X1, Y1, X2, Y2);
}

void ZNXDrawPolygon(vcl::TCanvas* Canvas, const std::vector<vcl::TPoint>& Points) { Canvas->Polygon(Points); }

void ZNXSetPixel(int32_t X, int32_t Y, vcl::TColor Color, vcl::TCanvas* Canvas) { Canvas->SetPixels(X, Y, Color); }

vcl::TColor ZNXGetPixel(int32_t X, int32_t Y, vcl::TCanvas* Canvas) { return Canvas->GetPixels(X, Y); }

void ZNXSetMixerPixel(int32_t X, int32_t Y, double Ratio, vcl::TCanvas* Canvas) {
  const vcl::TColor old = Canvas->GetPixels(X, Y);
  if (old == -1) return;  // outside what can be drawn
  const uint32_t a = RatioByte(Ratio);
  // The pen may hold a system colour, which has no channels to mix until it is resolved. Ratio is
  // the pen's share over the existing pixel.
  const uint32_t pen = static_cast<uint32_t>(vcl::ColorToRGB(Canvas->Pen()->GetColor()));
  const uint32_t o = static_cast<uint32_t>(old);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t v = (a * ((pen >> shift) & 0xFF) + (255 - a) * ((o >> shift) & 0xFF)) >> 8;
    out |= (v & 0xFF) << shift;
  }
  Canvas->SetPixels(X, Y, static_cast<vcl::TColor>(out));
}

void ZNXStretchDraw(vcl::TCanvas* Canvas, const vcl::TRect& R, vcl::TBitmap* Bitmap, TZNXBitmapScaleQuality Quality) {
  if (Canvas == nullptr || Bitmap == nullptr) return;
  // HALFTONE averages source pixels for a smoother result, while COLORONCOLOR simply drops rows
  // and columns. The mode stays set on the canvas's device context afterwards.
  gdi::SetStretchBltMode(Canvas->Handle(), Quality == znxbsqLow ? gdi::COLORONCOLOR : gdi::HALFTONE);
  gdi::StretchBlt(Canvas->Handle(), R.Left, R.Top, R.Width(), R.Height(), Bitmap->Canvas()->Handle(), 0, 0,
                  Bitmap->GetWidth(), Bitmap->GetHeight(), vcl::cmSrcCopy);
}

void ZNXDrawBitmap(vcl::TCanvas* Canvas, int32_t X, int32_t Y, vcl::TBitmap* Bitmap, const vcl::TObject*) {
  if (Canvas == nullptr || Bitmap == nullptr) return;
  // Copies pixel for pixel at the bitmap's own size; the trailing object parameter has no effect.
  gdi::BitBlt(Canvas->Handle(), X, Y, Bitmap->GetWidth(), Bitmap->GetHeight(), Bitmap->Canvas()->Handle(), 0, 0,
              vcl::cmSrcCopy);
}
