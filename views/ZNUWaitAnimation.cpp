/*
 * Generates the search and wait artwork in memory and plays it on a canvas. Three pixel shaders
 * produce the images, which ZNAnimationResource picks by name and each animation's image table
 * loads when it is built. Playback keeps no state in the animations: a caller passes its own
 * counter to Next to move on a tick, then to Draw, which turns the counter into image indexes or
 * dot levels. The search facade forwards each call to the classic or the modern style. The
 * initialization function creates the two shared objects, and the finalization function must run
 * after their last use.
 */
#include "views/ZNUWaitAnimation.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <numbers>

#include "platform/gdi/Raster.h"
#include "platform/vcl/SysUtils.h"

TZNCameraSearchAnimation* ZNCameraSearchAnimationShared = nullptr;
TZNCameraWaitAnimation* ZNCameraWaitAnimation = nullptr;

namespace {

// Being noreturn lets the int-returning methods below consist of this call alone, with no return
// value.
[[noreturn]] void Abstract() { throw vcl::EAbstractError("Abstract Error"); }

// ---- The artwork ----

struct TArgb {
  // Colour is straight, not multiplied by alpha; braced values follow this R, G, B, A order,
  // unlike the byte order in the bitmap.
  uint8_t R, G, B, A;
};

// A W x H bitmap whose pixel (x, y) is Shade(x + 0.5, y + 0.5).
template <typename F>
std::unique_ptr<vcl::TBitmap> Paint(int32_t W, int32_t H, F Shade) {
  // Sampling at pixel centres (the + 0.5) makes shapes symmetric about whole-number centres, such
  // as 12 in a 24-pixel image.
  auto bmp = std::make_unique<vcl::TBitmap>();
  bmp->SetPixelFormat(vcl::pf32bit);
  bmp->SetSize(W, H);
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < W; ++x) {
      const TArgb p = Shade(x + 0.5, y + 0.5);
      // Bytes are stored as B, G, R, A. DrawImage reads them back by the same offsets, so the two
      // must change together.
      row[x * 4 + 0] = p.B;
      row[x * 4 + 1] = p.G;
      row[x * 4 + 2] = p.R;
      row[x * 4 + 3] = p.A;
    }
  }
  return bmp;
}

// Coverage of a pixel by a disc edge at distance D from the centre (soft over one pixel).
double Cover(double D, double Radius) { return std::clamp(Radius + 0.5 - D, 0.0, 1.0); }

// Source-over blending for straight alpha: each colour is weighted by its share of the result and
// divided by the total alpha. For example, Top 100 at alpha 51 (0.2) over an opaque 200 gives 100
// * 0.2 + 200 * 0.8 = 180, still opaque.
TArgb Over(TArgb Top, TArgb Bottom) {
  const double a = Top.A / 255.0, b = Bottom.A / 255.0 * (1 - a), out = a + b;
  // Two fully transparent pixels would otherwise divide by zero in mix.
  if (out <= 0) return {0, 0, 0, 0};
  const auto mix = [&](uint8_t t, uint8_t u) { return static_cast<uint8_t>(std::lround((t * a + u * b) / out)); };
  return {mix(Top.R, Bottom.R), mix(Top.G, Bottom.G), mix(Top.B, Bottom.B), static_cast<uint8_t>(std::lround(out * 255))};
}

// Alpha is a fraction here; it is clamped to 0..1 before scaling, so the cast to a byte can't
// wrap.
TArgb WithAlpha(uint8_t R, uint8_t G, uint8_t B, double Alpha) {
  return {R, G, B, static_cast<uint8_t>(std::lround(std::clamp(Alpha, 0.0, 1.0) * 255))};
}

// A wait dot of level L: the disc the painter draws, as an image.
std::unique_ptr<vcl::TBitmap> WaitDot(int32_t L) {
  const vcl::TColor c = TZNCameraWaitAnimation::DotColor(L);
  // Radius and colour come from the same functions the painter path uses, so both ways of drawing
  // a dot keep the same size and shade.
  const double r = TZNCameraWaitAnimation::DotRect(L, 0, 0).Width() / 2.0;
  return Paint(24, 24, [&](double x, double y) {
    return WithAlpha(vcl::GetRValue(c), vcl::GetGValue(c), vcl::GetBValue(c), Cover(std::hypot(x - 12, y - 12), r));
  });
}

// The modern search ring: a faint ring (frame 0), or the ring with the lit segment of frame K.
std::unique_ptr<vcl::TBitmap> ModernFrame(int32_t K) {
  return Paint(48, 48, [&](double x, double y) {
    const double d = std::hypot(x - 24, y - 24);
    // The band between radii 13 and 19: inside the outer disc and outside the inner one, with both
    // edges soft.
    const double ring = std::min(Cover(d, 19), 1.0 - Cover(d, 13));
    if (K == 0) return WithAlpha(190, 196, 204, ring * 0.7);
    // With y pointing down, atan2 gives -90 at the top, so adding 90 puts 0 there. The sum lies
    // between -90 and 270, and the upper left quarter comes out negative until 360 is added.
    double angle = std::atan2(y - 24, x - 24) * 180 / std::numbers::pi + 90;  // 0 at the top, clockwise
    if (angle < 0) angle += 360;
    // Eleven segment positions, about 32.7 degrees apart; K = 1 is at the top.
    const double at = (K - 1) * 360.0 / 11;
    double delta = std::fabs(angle - at);
    // Takes the shorter way round the circle: angle 350 against position 0 is 10 degrees apart,
    // not 350.
    delta = std::min(delta, 360 - delta);
    // Fully lit up to 18 degrees from the segment's middle, fading to nothing at 24. Neighbouring
    // frames therefore overlap slightly.
    const double lit = std::clamp((24 - delta) / 6, 0.0, 1.0);
    const TArgb seg = WithAlpha(32, 120, 224, ring * lit);
    const TArgb lens = WithAlpha(60, 64, 72, Cover(d, 6));
    return Over(seg, lens);
  });
}

// A classic search icon (N = 0..15): a camera body with a lens and a signal dot circling to its
// right.
std::unique_ptr<vcl::TBitmap> ClassicIcon(int32_t N) {
  // Sixteen steps clockwise from the top: N = 0 puts the dot at (40, 8), N = 4 at (48, 16). With
  // radius 3 the dot stays inside the 52 x 32 icon.
  const double angle = N * 2 * std::numbers::pi / 16;
  const double dx = 40 + 8 * std::sin(angle), dy = 16 - 8 * std::cos(angle);
  return Paint(52, 32, [&](double x, double y) {
    TArgb p{0, 0, 0, 0};
    // Layers are painted from back to front: body, the bump on top of it, lens, ring track, then
    // the dot, which must come last to cover the track.
    if (x >= 3 && x < 27 && y >= 9 && y < 25) p = {72, 76, 84, 255};
    if (x >= 8 && x < 14 && y >= 6 && y < 9) p = {72, 76, 84, 255};
    const double lens = std::hypot(x - 15, y - 17);
    if (lens < 6) p = Over(WithAlpha(120, 180, 235, Cover(lens, 5)), p);
    const double ring = std::hypot(x - 40, y - 16);
    p = Over(WithAlpha(160, 164, 172, std::min(Cover(ring, 8.7), 1 - Cover(ring, 7.3)) * 0.6), p);
    p = Over(WithAlpha(32, 160, 64, Cover(std::hypot(x - dx, y - dy), 3)), p);
    return p;
  });
}

// Reads exactly two digits at From, which must also end the string; anything else gives -1, which
// callers reject by their n >= 0 test. The length test comes first so that the indexing stays in
// range. The unsigned char casts are needed because isdigit is undefined for negative values.
int32_t TwoDigits(const std::string& S, size_t From) {
  if (S.size() != From + 2 || !std::isdigit(static_cast<unsigned char>(S[From])) ||
      !std::isdigit(static_cast<unsigned char>(S[From + 1])))
    return -1;
  return (S[From] - '0') * 10 + (S[From + 1] - '0');
}

// Pads to two digits, as the lookup requires: prefix "ZNACAMANI_2" with 7 gives "ZNACAMANI_207".
std::string ResourceName(const char* Prefix, int32_t N) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%02d", Prefix, N);
  return buf;
}

}  // namespace

// The length of the part after the prefix selects the family: two digits mean a classic icon;
// three mean a modern frame or a wait dot, by the first digit. So "ZNACAMANI_211" is
// ModernFrame(11), while "ZNACAMANI_16" is out of range and gives nullptr. Each successful call
// paints a new bitmap that the caller owns.
std::unique_ptr<vcl::TBitmap> ZNAnimationResource(const std::string& Name) {
  const std::string prefix = "ZNACAMANI_";
  if (Name.compare(0, prefix.size(), prefix) != 0) return nullptr;
  const std::string rest = Name.substr(prefix.size());
  if (rest.size() == 2) {
    const int32_t n = TwoDigits(rest, 0);
    return n >= 0 && n <= 15 ? ClassicIcon(n) : nullptr;
  }
  if (rest.size() == 3 && (rest[0] == '2' || rest[0] == '3')) {
    const int32_t n = TwoDigits(rest, 1);
    if (rest[0] == '2') return n >= 0 && n <= 11 ? ModernFrame(n) : nullptr;
    return n >= 0 && n <= 9 ? WaitDot(n) : nullptr;
  }
  return nullptr;
}

// ---- TZNCustomCameraAnimation ----

std::unique_ptr<TZNCustomCameraAnimationCounter> TZNCustomCameraAnimation::CreateCounter() {
  return std::make_unique<TZNCustomCameraAnimationCounter>();
}
int32_t TZNCustomCameraAnimation::GetWidth() { Abstract(); }
int32_t TZNCustomCameraAnimation::GetHeight() { Abstract(); }
void TZNCustomCameraAnimation::Draw(vcl::TCanvas*, int32_t, int32_t, TZNCustomCameraAnimationCounter*,
                                    TZNCamViewPainter*, TZNCamViewPainterData*) {
  Abstract();
}
void TZNCustomCameraAnimation::Next(TZNCustomCameraAnimationCounter*) { Abstract(); }

void TZNCustomCameraAnimation::DrawImage(vcl::TGraphic* Graphic, vcl::TCanvas* Canvas, int32_t X, int32_t Y) {
  if (Graphic == nullptr || Canvas == nullptr || Graphic->GetEmpty()) return;
  auto* bmp = dynamic_cast<vcl::TBitmap*>(Graphic);
  // Other graphics and pixel formats have no alpha bytes to read here, so the canvas draws them
  // itself.
  if (bmp == nullptr || bmp->GetPixelFormat() != vcl::pf32bit) {
    Canvas->Draw(X, Y, Graphic);
    return;
  }
  const gdi::TTarget target = Canvas->Target();
  if (!target.Surface.Valid()) return;
  // Pixels are written straight to the surface, so the origin must first be converted to device
  // coordinates.
  const vcl::TPoint at = Canvas->ToDevice(X, Y);
  for (int32_t y = 0; y < bmp->GetHeight(); ++y) {
    const uint8_t* row = bmp->ScanLine(y);
    for (int32_t x = 0; x < bmp->GetWidth(); ++x) {
      const uint8_t a = row[x * 4 + 3];
      if (a == 0) continue;
      // The sum is 64-bit so that an extreme origin can't overflow before the bounds test, which
      // drops pixels outside the surface.
      const int64_t dx = static_cast<int64_t>(at.X) + x, dy = static_cast<int64_t>(at.Y) + y;
      if (dx < 0 || dy < 0 || dx >= target.Surface.Width || dy >= target.Surface.Height) continue;
      gdi::BlendPixel(target, static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                      gdi::MakePixel(row[x * 4 + 2], row[x * 4 + 1], row[x * 4 + 0]), a);
    }
  }
}

// ---- Images ----

TZNAnimationImages::TZNAnimationImages(const char* Prefix, int32_t First, int32_t Last, int32_t FirstName)
    : FFirst(First), FLast(Last) {
  // An unknown name still adds a null entry, which keeps position i - First matched to its index.
  // The classic table starts at index 1 with name 0, so index 16 holds "ZNACAMANI_15".
  for (int32_t i = First; i <= Last; ++i) FImages.push_back(ZNAnimationResource(ResourceName(Prefix, i - First + FirstName)));
}

vcl::TGraphic* TZNAnimationImages::Get(int32_t Index) const {
  return Index >= FFirst && Index <= FLast ? FImages[static_cast<size_t>(Index - FFirst)].get() : nullptr;
}

// ---- Classic search ----

TZNCameraSearchAnimation1::TZNCameraSearchAnimation1() = default;
TZNCameraSearchAnimation1::~TZNCameraSearchAnimation1() = default;

vcl::TGraphic* TZNCameraSearchAnimation1::Image(int32_t Index) const {
  return FImages.Get(Index);
}

void TZNCameraSearchAnimation1::Next(TZNCustomCameraAnimationCounter* ACounter) {
  if (ACounter == nullptr) return;
  // Moves on two icons a tick: 2, 4, ... 16, then 17 mod 16 + 1 = 2 again. A counter that starts
  // even shows only even indexes, an odd one only odd.
  ACounter->Counter = ((ACounter->Counter + 1) % 16) + 1;
}

void TZNCameraSearchAnimation1::Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y,
                                     TZNCustomCameraAnimationCounter* ACounter, TZNCamViewPainter*,
                                     TZNCamViewPainterData*) {
  // Counter 0 draws nothing; from there the first Next gives 2.
  if (ACounter == nullptr || ACounter->Counter < 1 || ACounter->Counter > 16) return;
  DrawImage(Image(ACounter->Counter), ACanvas, X, Y);
}

// ---- Modern search ----

TZNCameraSearchAnimation2::TZNCameraSearchAnimation2() = default;
TZNCameraSearchAnimation2::~TZNCameraSearchAnimation2() = default;

vcl::TGraphic* TZNCameraSearchAnimation2::Image(int32_t Index) const {
  return FImages.Get(Index);
}

void TZNCameraSearchAnimation2::Next(TZNCustomCameraAnimationCounter* ACounter) {
  if (ACounter == nullptr) return;
  // Also steps by two, but 11 is odd, so all the segments get their turn over two rounds: 2, 4,
  // ... 10, 1, 3, ... 11, 2.
  ACounter->Counter = ((ACounter->Counter + 1) % 11) + 1;
}

void TZNCameraSearchAnimation2::Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y,
                                     TZNCustomCameraAnimationCounter* ACounter, TZNCamViewPainter*,
                                     TZNCamViewPainterData*) {
  if (ACounter == nullptr || ACounter->Counter < 0 || ACounter->Counter > 11) return;
  DrawImage(Image(0), ACanvas, X, Y);
  DrawImage(Image(ACounter->Counter), ACanvas, X, Y);
}

// ---- Wait dots ----

TZNCameraWaitAnimation::TZNCameraWaitAnimation() = default;
TZNCameraWaitAnimation::~TZNCameraWaitAnimation() = default;

std::unique_ptr<TZNCustomCameraAnimationCounter> TZNCameraWaitAnimation::CreateCounter() {
  return std::make_unique<TZNWaitAnimationCounter>();
}

vcl::TGraphic* TZNCameraWaitAnimation::Image(int32_t Level) const {
  return FImages.Get(Level);
}

void TZNCameraWaitAnimation::Next(TZNCustomCameraAnimationCounter* ACounter) {
  // A null or plain counter has no ActiveIndex and is left unchanged.
  auto* c = dynamic_cast<TZNWaitAnimationCounter*>(ACounter);
  if (c == nullptr) return;
  ++c->Counter;
  if (c->Counter >= 10) {
    c->Counter = 0;
    c->ActiveIndex = (c->ActiveIndex + 1) % 4;
  }
}

// The growing dot A rises 0..9 while the one before it fades 9..5 and the one before that 4..0;
// the fourth stays at 0. The levels join up when A moves on: at C = 9 they are 9, 5, 0, and on the
// next tick the same dots have 9, 4, 0. A full cycle takes 40 ticks.
int32_t TZNCameraWaitAnimation::DotLevel(int32_t Dot, int32_t C, int32_t A) {
  if (Dot == A) return C;
  if (Dot == (A + 3) % 4) return 9 - C / 2;
  if (Dot == (A + 2) % 4) return std::max(0, 4 - C / 2);
  return 0;
}

vcl::TColor TZNCameraWaitAnimation::DotColor(int32_t L) {
  // Higher levels are darker: level 0 gives grey 229, level 5 gives 102 and level 9 black.
  const auto g = static_cast<uint8_t>(((9 - L) * 255) / 10);
  return vcl::RGB(g, g, g);
}

vcl::TRect TZNCameraWaitAnimation::DotRect(int32_t L, int32_t X, int32_t Y) {
  // The radius grows from 3 at level 0 to 9 at level 9 (9.48 rounded), so a dot keeps within its
  // 24-pixel cell, whose centre is 12 from each side.
  const auto r = static_cast<int32_t>(std::nearbyint(L * 0.6 * 24 / 20 + 3));
  const auto cx = static_cast<int32_t>(std::nearbyint(X + 12.0));
  const auto cy = static_cast<int32_t>(std::nearbyint(Y + 12.0));
  return {cx - r, cy - r, cx + r, cy + r};
}

void TZNCameraWaitAnimation::Draw(vcl::TCanvas* ACanvas, int32_t X, int32_t Y,
                                  TZNCustomCameraAnimationCounter* ACounter, TZNCamViewPainter* APainter,
                                  TZNCamViewPainterData* APainterData) {
  auto* c = dynamic_cast<TZNWaitAnimationCounter*>(ACounter);
  // These ranges keep every level from DotLevel within 0..9, as the colour formula and the image
  // table need.
  if (c == nullptr || c->Counter < 0 || c->Counter > 9 || c->ActiveIndex < 0 || c->ActiveIndex > 3) return;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t level = DotLevel(i, c->Counter, c->ActiveIndex);
    // With a painter the canvas is not used at all; each disc goes to the painter with the
    // caller's data.
    if (APainter != nullptr) {
      APainter->DrawCircle(APainterData, DotColor(level), DotRect(level, X, Y));
      X += 24;
    } else {
      vcl::TGraphic* image = Image(level);
      DrawImage(image, ACanvas, X, Y);
      // A missing image still takes up a cell's width, so the later dots keep their places.
      X += image != nullptr ? image->GetWidth() : 24;
    }
  }
}

// ---- Both search styles ----

TZNCameraSearchAnimation::TZNCameraSearchAnimation()
    : FAnimation1(std::make_unique<TZNCameraSearchAnimation1>()),
      FAnimation2(std::make_unique<TZNCameraSearchAnimation2>()) {}
TZNCameraSearchAnimation::~TZNCameraSearchAnimation() = default;

// The result belongs to this object and must not be deleted by the caller.
TZNCustomCameraAnimation* TZNCameraSearchAnimation::GetAnimation(bool ANewStyle) {
  if (ANewStyle) return FAnimation2.get();
  return FAnimation1.get();
}

std::shared_ptr<TZNCustomCameraAnimationCounter> TZNCameraSearchAnimation::CreateCounter(bool ANewStyle) {
  // Both styles use the plain counter, so one can be passed to either style. After a switch it may
  // be out of range: 16 draws nothing in the modern style until Next makes it 17 mod 11 + 1 = 7.
  return GetAnimation(ANewStyle)->CreateCounter();
}

void TZNCameraSearchAnimation::Next(bool ANewStyle, TZNCustomCameraAnimationCounter* ACounter) {
  GetAnimation(ANewStyle)->Next(ACounter);
}

void TZNCameraSearchAnimation::Draw(bool ANewStyle, vcl::TCanvas* ACanvas, int32_t X, int32_t Y,
                                    TZNCustomCameraAnimationCounter* ACounter) {
  // No painter is passed, as both search styles draw on the canvas and ignore those arguments.
  GetAnimation(ANewStyle)->Draw(ACanvas, X, Y, ACounter, nullptr, nullptr);
}

// ---- Library start and end ----

namespace {
// Finalization does not clear this, so a later initialization creates nothing and the shared
// pointers stay null.
bool gInitialized = false;
}

void ZNUWaitAnimationInitialization() {
  if (gInitialized) return;  // first run only
  gInitialized = true;
  ZNCameraSearchAnimationShared = new TZNCameraSearchAnimation();
  ZNCameraWaitAnimation = new TZNCameraWaitAnimation();
  ZNRegisterCameraSearchAnimation(ZNCameraSearchAnimationShared);
}

void ZNUWaitAnimationFinalization() {
  // Unregisters before the delete, so that the registration never refers to a destroyed object.
  // The null test and the resets below make a repeated call do nothing.
  if (ZNCameraSearchAnimationShared != nullptr) ZNRegisterCameraSearchAnimation(nullptr);
  delete ZNCameraSearchAnimationShared;
  ZNCameraSearchAnimationShared = nullptr;
  delete ZNCameraWaitAnimation;
  ZNCameraWaitAnimation = nullptr;
}
