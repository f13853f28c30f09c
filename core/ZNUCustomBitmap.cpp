/*
 * Keeps a frame as 32-bit pixels, blue in the low byte and alpha in the high one, and resizes,
 * fills, converts, copies, scales and smooths it in memory. The size setters end in Resize, which
 * keeps the row length and the pixel array in step with the dimensions. Draw and StretchDraw lead
 * to CopyRect, which picks a whole-buffer copy, a row-by-row copy or CopyScaled. A whole-buffer
 * copy goes through AssignZNXBitmap, which averages the frame with up to two earlier ones while
 * smoothing is on. The flags Modified and ModifiedData tell Update which way to carry pixels
 * between the buffer and FBitmap.
 */
#include "core/ZNUCustomBitmap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/ZNUBitmap.h"
#include "core/ZNUType.h"

namespace {

// Sizes the buffer can take: not negative, and its bytes addressable with 31 bits.
void CheckSize(int32_t Width, int32_t Height) {
  // Zero is accepted and gives an empty buffer. As an example of the limit, 23170 x 23170 needs
  // 2147395600 bytes and passes, while 23171 x 23171 needs 2147580964 and throws.
  if (Width < 0 || Height < 0 ||
      static_cast<int64_t>(Width) * Height * 4 > std::numeric_limits<int32_t>::max())
    throw vcl::EInvalidGraphicOperation("Invalid frame size");
}

constexpr uint32_t kAlpha = 0xFF000000u;

// The four channels of a pixel as 16-bit lanes: B | G << 16 | R << 32 | A << 48.
inline uint64_t Spread(uint32_t p) {
  // Each channel gets 16 bits so that whole pixels can be added in one operation without a carry
  // into the neighbour: 0xFF102030 becomes 0x00FF001000200030. A lane holds at most four values at
  // once during smoothing, 4 * 255 = 1020, which fits easily.
  return (p & 0xFFull) | ((p & 0xFF00ull) << 8) | ((p & 0xFF0000ull) << 16) | ((p & 0xFF000000ull) << 24);
}

inline uint32_t Lane(uint64_t s, int c) { return static_cast<uint32_t>(s >> (16 * c)) & 0xFFFFu; }

// In the default rounding mode a half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
// CopyScaled's choice of source pixels depends on this.
inline int32_t RoundToInt(double v) { return static_cast<int32_t>(std::lrint(v)); }

// Averages the sums of Count frames (2 or 3) into Out, counting pixels whose mean differs from the
// current one by more than 10 in any channel. Stops when that count exceeds Threshold; returns the
// count. Full: Sums hold the window with Oldest in it; the oldest is replaced by the new frame.
template <int Count, bool Full>
int64_t SmoothPass(uint64_t* Sums, const uint32_t* F, uint32_t* Oldest, uint32_t* Out, size_t N, int64_t Threshold) {
  int64_t changed = 0;
  for (size_t i = 0; i < N; ++i) {
    // The new frame is added before the oldest is taken off, so with a full window the lanes
    // briefly hold four frames.
    uint64_t s = Sums[i] + Spread(F[i]);
    if constexpr (Full) {
      s -= Spread(Oldest[i]);  // every lane holds the oldest frame's value, so no lane borrows
      Oldest[i] = F[i];
    }
    Sums[i] = s;
    const uint32_t o = Out[i];
    uint32_t avg = 0;
    bool differs = false;
    for (int c = 0; c < 4; ++c) {
      // The division truncates: with three frames, 10, 10 and 60 give 80 / 3 = 26. Against a shown
      // value of 10 the difference is 16, so the pixel counts as changed.
      const uint32_t a = Lane(s, c) / Count;
      const int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>((o >> (8 * c)) & 0xFF);
      differs |= d > 10 || d < -10;
      avg |= a << (8 * c);
    }
    // Leaving here means Sums, Oldest and Out are updated only up to this pixel. The caller must
    // then rebuild all three from the newest frame, as UpdateSmoothImage does when the count
    // exceeds the threshold.
    if (differs && ++changed > Threshold) return changed;
    Out[i] = avg;
  }
  return changed;
}

}  // namespace

// ---- Construction ----

TZNXCustomBitmap::TZNXCustomBitmap() : LastUpdateTickCount(ZNXGetTickCount()) {}

TZNXCustomBitmap::TZNXCustomBitmap(int32_t Width, int32_t Height) : TZNXCustomBitmap() { SetSize(Width, Height); }

TZNXCustomBitmap::TZNXCustomBitmap(TZNXCustomBitmap* Source) : TZNXCustomBitmap() { AssignZNXBitmap(Source); }

TZNXCustomBitmap::TZNXCustomBitmap(vcl::TBitmap* Bitmap) : TZNXCustomBitmap() {
  // Virtual calls from a constructor reach this class's AssignBitmap, which takes nothing; the
  // mirror classes take the picture in their own constructors.
  TZNXCustomBitmap::AssignBitmap(Bitmap, false, false);
}

TZNXCustomBitmap::~TZNXCustomBitmap() { SetSmoothImage(false); }

// ---- Persistence ----

void TZNXCustomBitmap::Assign(vcl::TPersistent* Source) {
  // Another frame buffer is copied directly; other sources are left to the base class.
  if (auto* b = dynamic_cast<TZNXCustomBitmap*>(Source)) {
    AssignZNXBitmap(b);
    return;
  }
  vcl::TPersistent::Assign(Source);
}

void TZNXCustomBitmap::AssignBitmap(vcl::TBitmap*, bool, bool) {}

vcl::TBitmap* TZNXCustomBitmap::GetBitmap() { return FBitmap.get(); }

// ---- Size ----

void TZNXCustomBitmap::SetSize(int32_t Width, int32_t Height) {
  // An unchanged size returns without touching ModifiedData, so callers that go on to write pixels
  // set that flag themselves.
  if (Width == FWidth && Height == FHeight) return;
  CheckSize(Width, Height);
  FWidth = Width;
  FHeight = Height;
  Resize();
}

// The size is checked before the field changes, so a refused width throws and leaves the buffer as
// it was. Unlike SetSize, an equal value still marks the data as modified.
void TZNXCustomBitmap::SetWidth(int32_t Value) {
  CheckSize(Value, FHeight);
  FWidth = Value;
  Resize();
}

void TZNXCustomBitmap::SetHeight(int32_t Value) {
  CheckSize(FWidth, Value);
  FHeight = Value;
  Resize();
}

void TZNXCustomBitmap::Resize() {
  CheckSize(FWidth, FHeight);
  ModifiedData = true;
  FBytesPerLine = FWidth * 4;
  const size_t n = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  // Only a change in the number of pixels touches the array. Going from 100 x 50 to 50 x 100 keeps
  // all 5000 values in their old sequence, now read with a different row length; pixels are not
  // rearranged to suit a new width, and added ones start at 0.
  if (n != Data.size()) {
    Data.resize(n, 0);
    if (FSmoothImage) ClearSmoothImage();
  }
}

// ---- Updates ----

void TZNXCustomBitmap::UpdateInfo() {
  LastUpdateTickCount = ZNXGetTickCount();
  // The counter returns to 0 after 0x7FFFFFFE, so compare two values for being different, not for
  // which is larger.
  UpdateIndex = UpdateIndex == 0x7FFFFFFE ? 0 : UpdateIndex + 1;
}

void TZNXCustomBitmap::UpdateData() { UpdateInfo(); }

void TZNXCustomBitmap::UpdateBitmap() { UpdateInfo(); }

// Without an FBitmap only the flags are reset. When both flags are set the bitmap has priority: it
// is read into the buffer, and the buffer's own changes are not written out to it.
void TZNXCustomBitmap::Update() {
  if (FBitmap) {
    if (Modified)
      AssignBitmap(FBitmap.get(), false, false);
    else if (ModifiedData)
      AssignTo(FBitmap.get());
  }
  ResetModify();
}

// ---- Pixels ----

void TZNXCustomBitmap::FillData(uint8_t Value) {
  if (Data.empty()) return;
  std::memset(Data.data(), Value, Data.size() * 4);
  ModifiedData = true;
  if (FSmoothImage) ClearSmoothImage();
}

// Index counts pixels but Count counts bytes, and both are clipped to the buffer. With 10 pixels
// (40 bytes), Index 8 and Count 20 start at byte 32 and write 8 bytes; a negative Index starts at
// 0, and a negative Count writes nothing.
void TZNXCustomBitmap::FillCharEx(int32_t Index, int32_t Count, uint8_t Value) {
  const int64_t total = static_cast<int64_t>(Data.size()) * 4;
  const int64_t from = std::clamp<int64_t>(static_cast<int64_t>(Index) * 4, 0, total);
  const int64_t count = std::clamp<int64_t>(Count, 0, total - from);
  if (count > 0) std::memset(Bytes() + from, Value, static_cast<size_t>(count));
  if (FSmoothImage) ClearSmoothImage();
}

void TZNXCustomBitmap::FillRect(const vcl::TRect& Rect, vcl::TColor Color) {
  // Right and Bottom are exclusive. A rectangle that is empty after clipping returns before any
  // pixel or flag is touched.
  const int32_t left = std::max(Rect.Left, 0), top = std::max(Rect.Top, 0);
  const int32_t right = std::min(Rect.Right, FWidth), bottom = std::min(Rect.Bottom, FHeight);
  if (!(left < FWidth && top < FHeight && right > 0 && bottom > 0 && left < right && top < bottom)) return;
  ModifiedData = true;
  const uint8_t fill = Color == vcl::clNone ? 0x00 : 0xFF;
  const size_t stride = static_cast<size_t>(FBytesPerLine);
  if (left == 0 && right == FWidth) {
    // Whole rows form one block.
    std::memset(Bytes() + static_cast<size_t>(top) * stride, fill, static_cast<size_t>(bottom - top) * stride);
    if (FSmoothImage) ClearSmoothImage();
    return;
  }
  for (int32_t y = top; y < bottom; ++y)
    std::memset(Bytes() + static_cast<size_t>(y) * stride + static_cast<size_t>(left) * 4, fill,
                static_cast<size_t>(right - left) * 4);
}

void TZNXCustomBitmap::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, vcl::TColor Color) {
  if (IsEmpty()) return;
  const uint32_t c = static_cast<uint32_t>(vcl::ColorToRGB(Color));
  // Colours carry red in the low byte and pixels carry blue there, so the two outer channels
  // change places: 0x0000FF (red) becomes 0xFFFF0000.
  const uint32_t p = kAlpha | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  auto clampTo = [](int64_t v, int32_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
  // X2 and Y2 are exclusive, hence the - 1, taken in 64 bits so that the smallest integer cannot
  // overflow. Sides are clamped, not clipped: in a buffer 100 wide, X1 = -5 and X2 = 120 put the
  // vertical sides on columns 0 and 99.
  const int32_t left = clampTo(X1, FWidth - 1), right = clampTo(static_cast<int64_t>(X2) - 1, FWidth - 1);
  const int32_t top = clampTo(Y1, FHeight - 1), bottom = clampTo(static_cast<int64_t>(Y2) - 1, FHeight - 1);
  uint32_t* topRow = ScanLine(top);
  uint32_t* bottomRow = ScanLine(bottom);
  for (int32_t x = left; x <= right; ++x) {
    topRow[x] = p;
    bottomRow[x] = p;
  }
  for (int32_t y = top; y <= bottom; ++y) {
    uint32_t* row = ScanLine(y);
    row[left] = p;
    row[right] = p;
  }
}

// The plain mean of the three channels, without weights; multiplying by 0x010101 copies it into
// each of them and alpha stays. 0xFF0A141E has (30 + 20 + 10) / 3 = 20 and becomes 0xFF141414.
void TZNXCustomBitmap::Grayscale() {
  uint32_t* d = Data.data();
  const size_t n = Data.size();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = d[i];
    const uint32_t v = ((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)) / 3;
    d[i] = (p & kAlpha) | (v * 0x010101u);
  }
}

// Three bytes per pixel, alpha dropped, with no padding between rows: a width of 3 gives 9 bytes
// per row, where the 24-bit input of AssignFromDIB expects 12. SetDIB24 reads this same packed
// layout.
std::vector<uint8_t> TZNXCustomBitmap::GetDIB24() const {
  const size_t n = Data.size();
  std::vector<uint8_t> out(n * 3);
  const uint8_t* s = Bytes();
  uint8_t* d = out.data();
  for (size_t i = 0; i < n; ++i) {
    d[3 * i] = s[4 * i];
    d[3 * i + 1] = s[4 * i + 1];
    d[3 * i + 2] = s[4 * i + 2];
  }
  return out;
}

// Bits must hold three bytes for each pixel of the current size, since no length is passed to
// check against. Alpha becomes 0xFF.
void TZNXCustomBitmap::SetDIB24(const uint8_t* Bits) {
  if (Bits == nullptr) return;
  const size_t n = Data.size();
  uint32_t* d = Data.data();
  for (size_t i = 0; i < n; ++i)
    d[i] = kAlpha | (static_cast<uint32_t>(Bits[3 * i + 2]) << 16) | (static_cast<uint32_t>(Bits[3 * i + 1]) << 8) |
           Bits[3 * i];
}

void TZNXCustomBitmap::AssignFromDIB(int32_t BitsPerPixel, int32_t Width, int32_t Height, const void* Bits,
                                     bool BottomUp, bool SwapRB) {
  ModifiedData = true;
  SetSize(Width, Height);
  // The buffer already has its new size at this point, so a null Bits still resizes it and marks
  // it modified, without loading pixels.
  if (Data.empty() || Bits == nullptr) return;
  const uint8_t* src = static_cast<const uint8_t*>(Bits);
  // 15-bit pixels are 16-bit words, like 16-bit ones.
  const int64_t wordBits = BitsPerPixel == 15 ? 16 : BitsPerPixel;
  // Source rows are padded to a multiple of four bytes. For 5 pixels of 24 bits, 120 + 31 = 151 is
  // cut down to 128 bits, which is 16 bytes for 15 bytes of pixels.
  const size_t rowLen = static_cast<size_t>(((static_cast<int64_t>(Width) * wordBits + 31) & ~int64_t{31}) / 8);
  const size_t w = static_cast<size_t>(Width);
  auto srcRow = [&](int32_t y) { return src + static_cast<size_t>(BottomUp ? Height - 1 - y : y) * rowLen; };

  switch (BitsPerPixel) {
    case 32:
      if (!SwapRB && !BottomUp) {
        std::memcpy(Data.data(), src, Data.size() * 4);  // rows of w * 4 bytes have no padding
        return;
      }
      for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* s = srcRow(y);
        uint32_t* d = ScanLine(y);
        if (!SwapRB) {
          std::memcpy(d, s, w * 4);
          continue;
        }
        for (size_t x = 0; x < w; ++x) {
          const uint32_t p = static_cast<uint32_t>(s[4 * x]) | (static_cast<uint32_t>(s[4 * x + 1]) << 8) |
                             (static_cast<uint32_t>(s[4 * x + 2]) << 16) | (static_cast<uint32_t>(s[4 * x + 3]) << 24);
          // Green and alpha stay in place while the outer channels trade positions. The 32-bit
          // formats keep the source's alpha byte; the other depths set it to 0xFF.
          d[x] = (p & 0xFF00FF00u) | ((p & 0xFF) << 16) | ((p >> 16) & 0xFF);
        }
      }
      return;
    case 24:
      for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* s = srcRow(y);
        uint32_t* d = ScanLine(y);
        // rb is the offset of the source byte that lands in bits 0 to 7, bb of the one that lands
        // in bits 16 to 23.
        const int rb = SwapRB ? 2 : 0, bb = SwapRB ? 0 : 2;
        size_t x = 0;
        if (!SwapRB && std::endian::native == std::endian::little) {
          // Four pixels from three 32-bit words: blue, green, red in the low three bytes is the
          // pixel's value already.
          for (; x + 4 <= w; x += 4) {
            uint32_t v[3];
            // The 12 bytes run b0 g0 r0 b1, g1 r1 b2 g2, r2 b3 g3 r3, so the second pixel joins
            // the top byte of the first word to the low half of the second. The loop condition
            // keeps the read inside the row's pixels.
            std::memcpy(v, s + 3 * x, sizeof v);
            d[x] = kAlpha | (v[0] & 0xFFFFFFu);
            d[x + 1] = kAlpha | (v[0] >> 24) | ((v[1] & 0xFFFFu) << 8);
            d[x + 2] = kAlpha | (v[1] >> 16) | ((v[2] & 0xFFu) << 16);
            d[x + 3] = kAlpha | (v[2] >> 8);
          }
        }
        // Finishes the last one to three pixels, or does the whole row when channels are swapped
        // or the machine is not little-endian.
        for (; x < w; ++x)
          d[x] = kAlpha | (static_cast<uint32_t>(s[3 * x + bb]) << 16) | (static_cast<uint32_t>(s[3 * x + 1]) << 8) |
                 s[3 * x + rb];
      }
      return;
    case 16:
    case 15: {
      // Words with blue in the low five bits: 5-6-5 for 16 bits, 5-5-5 for 15 bits. The fields are
      // widened to 8 bits by repeating their top bits.
      const bool rgb565 = BitsPerPixel == 16;
      for (int32_t y = 0; y < Height; ++y) {
        const uint8_t* s = srcRow(y);
        uint32_t* d = ScanLine(y);
        for (size_t x = 0; x < w; ++x) {
          const uint32_t v = static_cast<uint32_t>(s[2 * x]) | (static_cast<uint32_t>(s[2 * x + 1]) << 8);
          uint32_t b5 = v & 0x1F, g, r5;
          if (rgb565) {
            const uint32_t g6 = (v >> 5) & 0x3F;
            g = (g6 << 2) | (g6 >> 4);
            r5 = (v >> 11) & 0x1F;
          } else {
            const uint32_t g5 = (v >> 5) & 0x1F;
            g = (g5 << 3) | (g5 >> 2);
            r5 = (v >> 10) & 0x1F;
          }
          // Red and blue are both five bits wide, so they can be exchanged before widening; green
          // never moves.
          if (SwapRB) std::swap(b5, r5);
          // Repeating the top bits makes the range reach both ends: 31 becomes 248 + 7 = 255, 16
          // becomes 128 + 4 = 132, and 0 stays 0.
          const uint32_t b = (b5 << 3) | (b5 >> 2), r = (r5 << 3) | (r5 >> 2);
          d[x] = kAlpha | (r << 16) | (g << 8) | b;
        }
      }
      return;
    }
    // An unsupported depth leaves the buffer resized and marked modified, with no pixels loaded.
    default: return;
  }
}

// ---- Copying and drawing ----

void TZNXCustomBitmap::AssignZNXBitmap(TZNXCustomBitmap* Source) {
  ModifiedData = true;
  // Assigning null or the buffer itself copies nothing, yet the data is already marked as
  // modified.
  if (Source == nullptr || Source == this) return;
  SetSize(Source->FWidth, Source->FHeight);
  if (Data.empty()) return;
  if (!FSmoothImage) {
    std::memcpy(Data.data(), Source->Data.data(), std::min(Data.size(), Source->Data.size()) * 4);
    return;
  }
  // With smoothing on, the source is not copied as it is: it joins the averaging window, and the
  // buffer receives the mean.
  UpdateSmoothImage(Source);
}

// A bitmap is handed over directly; another persistent graphic is first rendered into a temporary
// bitmap. Null or an object of any other kind is ignored.
void TZNXCustomBitmap::AssignGraphic(vcl::TObject* Graphic, bool FlipVertical, bool Reserved) {
  if (auto* b = dynamic_cast<vcl::TBitmap*>(Graphic)) {
    AssignBitmap(b, FlipVertical, Reserved);
    return;
  }
  auto* p = dynamic_cast<vcl::TPersistent*>(Graphic);
  if (p == nullptr) return;
  vcl::TBitmap tmp;
  tmp.Assign(p);
  AssignBitmap(&tmp, FlipVertical, Reserved);
}

void TZNXCustomBitmap::CopyRect(const vcl::TRect& DestRect, TZNXCustomBitmap* Source, const vcl::TRect& SourceRect,
                                bool Transparent, uint32_t TransparentColor) {
  if (Source == nullptr) return;
  vcl::TRect D, S;
  if (!vcl::IntersectRect(D, DestRect, ClientRect()) || !vcl::IntersectRect(S, SourceRect, Source->ClientRect()) ||
      Data.empty())
    return;
  // Gives a source whose FBitmap has changed the chance to take that picture into its buffer
  // before the pixels are read.
  Source->Update();
  ModifiedData = true;

  // A copy within one buffer reads from a snapshot of it.
  std::unique_ptr<TZNXCustomBitmap> snapshot;
  if (Source == this) {
    snapshot = std::make_unique<TZNXCustomBitmap>(FWidth, FHeight);
    snapshot->Data = Data;
    Source = snapshot.get();
  }

  const bool sameSize = D.Width() == S.Width() && D.Height() == S.Height();
  if (FWidth == Source->FWidth && FHeight == Source->FHeight && sameSize && !Transparent) {
    // Equal buffers: the whole source, whatever the rectangles' positions.
    AssignZNXBitmap(Source);
    return;
  }
  if (sameSize) {
    const size_t w = static_cast<size_t>(S.Width());
    for (int32_t r = 0; r < D.Height(); ++r) {
      const uint32_t* s = Source->ScanLine(S.Top + r) + S.Left;
      uint32_t* d = ScanLine(D.Top + r) + D.Left;
      if (!Transparent) {
        std::memcpy(d, s, w * 4);
        continue;
      }
      // The comparison covers all 32 bits, alpha included: 0x00FF00FF as the transparent colour
      // does not match a pixel of 0xFFFF00FF.
      for (size_t x = 0; x < w; ++x)
        if (s[x] != TransparentColor) d[x] = s[x];
    }
    return;
  }
  CopyScaled(D, Source, S, Transparent, TransparentColor);
}

// Expects D and S to be non-empty and inside their buffers, which CopyRect ensures; an empty D
// would divide by zero here.
void TZNXCustomBitmap::CopyScaled(const vcl::TRect& D, TZNXCustomBitmap* Source, const vcl::TRect& S,
                                  bool Transparent, uint32_t TransparentColor) {
  const int32_t dw = D.Width(), dh = D.Height();
  const double xStep = static_cast<double>(S.Width()) / dw;
  const double yStep = static_cast<double>(S.Height()) / dh;
  const int32_t srcW = Source->FWidth, srcH = Source->FHeight;
  enum { kNearest, kTwoTap, kNearestUp } mode;
  // The horizontal step alone chooses between the two shrinking modes: 400 to 320 columns is 1.25
  // and takes the nearest pixel, 640 to 320 is 2 and averages pairs. If either direction enlarges,
  // both use nearest sampling.
  if (xStep >= 1 && yStep >= 1)
    mode = xStep < 1.5 ? kNearest : kTwoTap;
  else
    mode = kNearestUp;

  // Source columns of every destination column; for the two-tap mean also the right neighbour,
  // which stays the sampled pixel at the row's end.
  std::vector<int32_t> cols(static_cast<size_t>(dw)), next;
  // The columns are worked out once because they are the same for every row. Enlarging 4 columns
  // from 0 to 8 gives a step of 0.5 and, with halves going to even, columns 0, 0, 1, 2, 2, 2, 3
  // and 4, the last one limited to the source buffer's final column.
  for (int32_t c = 0; c < dw; ++c) {
    int32_t x = mode == kNearestUp ? RoundToInt(std::min(S.Left + c * xStep, static_cast<double>(srcW - 1)))
                                   : S.Left + RoundToInt(c * xStep);
    cols[static_cast<size_t>(c)] = std::clamp(x, 0, srcW - 1);
  }
  if (mode == kTwoTap) {
    next.resize(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) next[c] = std::min(cols[c] + 1, srcW - 1);
  }

  const int32_t* col = cols.data();
  for (int32_t r = 0; r < dh; ++r) {
    // Rows are always sampled, never averaged, so the two-tap mode smooths horizontally only.
    const int32_t sy = std::min(S.Top + RoundToInt(r * yStep), srcH - 1);
    const uint32_t* s = Source->ScanLine(sy);
    uint32_t* d = ScanLine(D.Top + r) + D.Left;
    if (mode == kTwoTap) {
      const int32_t* nx = next.data();
      for (int32_t c = 0; c < dw; ++c) {
        // Clearing each low bit before the shift keeps it out of the neighbouring channel, and p &
        // q restores the carry when both were odd: 5 and 7 give 2 + 3 + 1 = 6. Only p decides
        // whether the pixel is transparent.
        const uint32_t p = s[col[c]], q = s[nx[c]];
        if (Transparent && p == TransparentColor) continue;
        // (p + q) >> 1 in each of B, G, R; alpha 0xFF.
        d[c] = kAlpha | (((p & 0xFEFEFE) >> 1) + ((q & 0xFEFEFE) >> 1) + (p & q & 0x010101));
      }
    } else if (!Transparent) {
      for (int32_t c = 0; c < dw; ++c) d[c] = s[col[c]];
    } else {
      for (int32_t c = 0; c < dw; ++c) {
        const uint32_t p = s[col[c]];
        if (p != TransparentColor) d[c] = p;
      }
    }
  }
}

void TZNXCustomBitmap::Draw(int32_t X, int32_t Y, TZNXCustomBitmap* Source, bool Transparent,
                            uint32_t TransparentColor) {
  if (Source == nullptr) return;
  CopyRect(vcl::Bounds(X, Y, Source->FWidth, Source->FHeight), Source, Source->ClientRect(), Transparent,
           TransparentColor);
}

void TZNXCustomBitmap::Draw(int32_t X, int32_t Y, vcl::TBitmap* Bitmap, bool Transparent, uint32_t TransparentColor) {
  if (Bitmap == nullptr) return;
  // The picture is converted into a temporary frame buffer for this one call, so drawing the same
  // bitmap repeatedly repeats the conversion.
  TZNXBitmap tmp(Bitmap);
  Draw(X, Y, static_cast<TZNXCustomBitmap*>(&tmp), Transparent, TransparentColor);
}

// The two directly supported types are tested first, since the general route costs an extra
// rendering into a temporary bitmap. Null and objects that are not persistent draw nothing.
void TZNXCustomBitmap::Draw(int32_t X, int32_t Y, vcl::TObject* Graphic, bool Transparent, uint32_t TransparentColor) {
  if (auto* z = dynamic_cast<TZNXCustomBitmap*>(Graphic)) {
    Draw(X, Y, z, Transparent, TransparentColor);
    return;
  }
  if (auto* b = dynamic_cast<vcl::TBitmap*>(Graphic)) {
    Draw(X, Y, b, Transparent, TransparentColor);
    return;
  }
  auto* p = dynamic_cast<vcl::TPersistent*>(Graphic);
  if (p == nullptr) return;
  vcl::TBitmap tmp;
  tmp.Assign(p);
  Draw(X, Y, &tmp, Transparent, TransparentColor);
}

void TZNXCustomBitmap::StretchDraw(const vcl::TRect& Rect, TZNXCustomBitmap* Source, bool Transparent,
                                   uint32_t TransparentColor) {
  if (Source == nullptr) return;
  CopyRect(Rect, Source, Source->ClientRect(), Transparent, TransparentColor);
}

void TZNXCustomBitmap::StretchDraw(const vcl::TRect& Rect, vcl::TBitmap* Bitmap, bool Transparent,
                                   uint32_t TransparentColor) {
  if (Bitmap == nullptr) return;
  TZNXBitmap tmp(Bitmap);
  StretchDraw(Rect, static_cast<TZNXCustomBitmap*>(&tmp), Transparent, TransparentColor);
}

// ---- Smoothing ----

void TZNXCustomBitmap::SetSmoothImage(bool Value) {
  if (Value == FSmoothImage) return;
  FSmoothImage = Value;
  // Turning smoothing on or off discards the stored frames, so averaging starts afresh. Switching
  // off swaps the sums with an empty vector because clearing alone would keep their memory.
  ListImg.clear();
  SmoothCount = 0;
  if (Value)
    ClearSmoothImage();
  else
    std::vector<uint64_t>().swap(SumData);
}

// The bitmaps in ListImg stay allocated for reuse; SmoothCount = 0 is what marks their contents as
// out of the window.
void TZNXCustomBitmap::ClearSmoothImage() {
  SumData.assign(Data.size(), 0);
  SmoothCount = 0;
}

// Keeps a window of up to three frames and shows their mean. Between calls SumData equals the sum
// of the first SmoothCount entries of ListImg, oldest first; each branch below must preserve this,
// or later subtractions would corrupt the lanes.
void TZNXCustomBitmap::UpdateSmoothImage(TZNXCustomBitmap* Frame) {
  if (Frame == nullptr || Frame == this) return;
  if (Frame->FWidth != FWidth || Frame->FHeight != FHeight) SetSize(Frame->FWidth, Frame->FHeight);
  const size_t n = Data.size();
  if (Frame->Data.size() != n) return;

  const int64_t now = ZNXGetTickCount();
  // After a gap of more than 100 ms the old frames no longer count, and the new one is shown
  // unblended.
  if (now - UpdateTime > 100) ClearSmoothImage();
  UpdateTime = now;
  if (SumData.size() != n) ClearSmoothImage();

  bool full = SmoothCount == 3;
  if (full && (ListImg.size() < 3 || ListImg[0]->Data.size() != n)) {
    ClearSmoothImage();  // the window does not match the frames any more: start it again
    full = false;
  }
  if (!full) {
    // Entries left over from an earlier window are overwritten; a new one is made only when the
    // list is too short.
    if (ListImg.size() <= static_cast<size_t>(SmoothCount)) ListImg.push_back(std::make_unique<TZNXCustomBitmap>());
    ListImg[static_cast<size_t>(SmoothCount)]->AssignZNXBitmap(Frame);
    ++SmoothCount;
  }

  // A tenth of the pixels may change noticeably before the window restarts. At 640 x 480 that is
  // 30720 of 307200, so the 30721st changed pixel ends the pass.
  const int64_t threshold = std::llrint(0.1 * static_cast<double>(n));
  const uint32_t* f = Frame->Data.data();
  uint32_t* out = Data.data();
  uint64_t* sums = SumData.data();
  int64_t changed = 0;
  if (full) {
    // The oldest frame moves to the end of the list and takes the newest frame's pixels.
    std::rotate(ListImg.begin(), ListImg.begin() + 1, ListImg.begin() + 3);
    changed = SmoothPass<3, true>(sums, f, ListImg[2]->Data.data(), out, n, threshold);
  } else if (SmoothCount == 1) {
    // The first frame replaces the sums and is shown as it is; there is nothing to compare it
    // with.
    for (size_t i = 0; i < n; ++i) sums[i] = Spread(f[i]);
    std::memcpy(out, f, n * 4);
  } else if (SmoothCount == 2) {
    changed = SmoothPass<2, false>(sums, f, nullptr, out, n, threshold);
  } else {
    // The third frame of the window joins the sums like the second.
    changed = SmoothPass<3, false>(sums, f, nullptr, out, n, threshold);
  }

  if (changed > threshold) {
    // A scene change: the window restarts from the newest frame.
    for (size_t i = 0; i < n; ++i) sums[i] = Spread(f[i]);
    // Also overwrites the means that the interrupted pass had already written, so no mixture of
    // old and new scene remains.
    std::memcpy(out, f, n * 4);
    if (full) {
      // The pass may have stopped halfway through replacing the entry at index 2, so the newest
      // frame is stored complete at index 0.
      ListImg[0]->AssignZNXBitmap(Frame);
    } else if (SmoothCount > 1) {
      // The newest frame was stored whole at index SmoothCount - 1 and only has to move to the
      // front, where a window of one expects it: A, B becomes B, A. The older bitmap stays behind
      // it for reuse.
      auto newest = std::move(ListImg[static_cast<size_t>(SmoothCount - 1)]);
      ListImg.erase(ListImg.begin() + (SmoothCount - 1));
      ListImg.insert(ListImg.begin(), std::move(newest));
    }
    SmoothCount = 1;
  }
}
