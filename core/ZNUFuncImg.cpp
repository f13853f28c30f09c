// The motion detector: change test, labelling of connected areas, regions, remembered rectangles
// and the test images.
#include "core/ZNUFuncImg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

using vcl::TRect;

namespace {

// ---- Rectangles -------------------------------------------------------------------------------

// Empty: Right < Left, Bottom < Top, or no width and no height together.
constexpr bool RectEmptyEx(const TRect& R) {
  return R.Right < R.Left || R.Bottom < R.Top || (R.Right == R.Left && R.Bottom == R.Top);
}

// The rectangles overlap or share an edge: the rectangle of the larger Left and Top and the smaller
// Right and Bottom is not empty.
constexpr bool IntersectEx2(const TRect& A, const TRect& B) {
  return !RectEmptyEx(TRect(std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right),
                            std::min(A.Bottom, B.Bottom)));
}

// The rectangles overlap once each is grown by one pixel on every side (so boxes up to one pixel
// apart touch).
constexpr bool TouchInflated(const TRect& A, const TRect& B) {
  const int64_t l = std::max<int64_t>(int64_t{A.Left} - 1, int64_t{B.Left} - 1);
  const int64_t t = std::max<int64_t>(int64_t{A.Top} - 1, int64_t{B.Top} - 1);
  const int64_t r = std::min<int64_t>(int64_t{A.Right} + 1, int64_t{B.Right} + 1);
  const int64_t b = std::min<int64_t>(int64_t{A.Bottom} + 1, int64_t{B.Bottom} + 1);
  return r > l && b > t;
}

// The smallest rectangle holding both; a rectangle without area is left out.
TRect Union(const TRect& A, const TRect& B) {
  TRect r;
  vcl::UnionRect(r, A, B);
  return r;
}

// Left and Right clamped into 0 .. W - 1, Top and Bottom into 0 .. H - 1.
int32_t Clamp(int64_t V, int64_t Size) {
  if (V > Size - 1) V = Size - 1;
  if (V < 0) V = 0;
  return static_cast<int32_t>(V);
}

TRect CheckBounds(int64_t L, int64_t T, int64_t R, int64_t B, int32_t W, int32_t H) {
  return TRect(Clamp(L, W), Clamp(T, H), Clamp(R, W), Clamp(B, H));
}

// ---- Pixels -----------------------------------------------------------------------------------

// The change test for the bytes 0, 1 and 2 of two pixels.
struct TChangeTest {
  bool Mean;
  // Mean test: changed when the sum of the three differences exceeds Limit ((sum div 3) > T).
  int32_t Limit;
  // Per-channel test: unchanged when each difference is at most its threshold.
  int32_t T0, T1, T2;

  explicit TChangeTest(const TZNMotionDetectorParameters& P) {
    auto clampT = [](int32_t t) { return std::clamp(t, -1, 255); };
    Mean = P.PixelColorThreshold >= 0;
    Limit = Mean ? 3 * std::min(P.PixelColorThreshold, 255) + 2 : 0;
    // The threshold named R is compared with byte 0, the one named B with byte 2.
    T0 = clampT(P.PixelColorThresholdR);
    T1 = clampT(P.PixelColorThresholdG);
    T2 = clampT(P.PixelColorThresholdB);
  }
};

inline int32_t Byte(uint32_t P, int Shift) { return static_cast<int32_t>((P >> Shift) & 0xFF); }
inline int32_t AbsDiff(uint32_t A, uint32_t B, int Shift) { return std::abs(Byte(A, Shift) - Byte(B, Shift)); }

inline bool IsChanged(const TChangeTest& T, uint32_t N, uint32_t R) {
  const int32_t d0 = AbsDiff(N, R, 0), d1 = AbsDiff(N, R, 8), d2 = AbsDiff(N, R, 16);
  if (T.Mean) return d0 + d1 + d2 > T.Limit;
  return !(d0 <= T.T0 && d1 <= T.T1 && d2 <= T.T2);
}

// State per pixel: 0 changed, -1 unchanged. The body works in blocks of a fixed count so that the
// compiler turns it into vector code.
constexpr size_t kBlock = 16;

void LabelMean(const uint32_t* __restrict N, const uint32_t* __restrict R, int32_t* __restrict S, size_t Count,
               int32_t Limit) {
  auto one = [Limit](uint32_t a, uint32_t b) -> int32_t {
    const int32_t sum = AbsDiff(a, b, 0) + AbsDiff(a, b, 8) + AbsDiff(a, b, 16);
    return -static_cast<int32_t>(sum <= Limit);
  };
  size_t i = 0;
  for (; i + kBlock <= Count; i += kBlock)
    for (size_t k = 0; k < kBlock; ++k) S[i + k] = one(N[i + k], R[i + k]);
  for (; i < Count; ++i) S[i] = one(N[i], R[i]);
}

void LabelChannels(const uint32_t* __restrict N, const uint32_t* __restrict R, int32_t* __restrict S, size_t Count,
                   int32_t T0, int32_t T1, int32_t T2) {
  auto one = [T0, T1, T2](uint32_t a, uint32_t b) -> int32_t {
    const int32_t same = int32_t(AbsDiff(a, b, 0) <= T0) & int32_t(AbsDiff(a, b, 8) <= T1) &
                         int32_t(AbsDiff(a, b, 16) <= T2);
    return -same;
  };
  size_t i = 0;
  for (; i + kBlock <= Count; i += kBlock)
    for (size_t k = 0; k < kBlock; ++k) S[i + k] = one(N[i + k], R[i + k]);
  for (; i < Count; ++i) S[i] = one(N[i], R[i]);
}

// (B, G, R) as a pixel with alpha 0xFF.
constexpr uint32_t Pixel(uint32_t B, uint32_t G, uint32_t R) { return 0xFF000000u | (R << 16) | (G << 8) | B; }

// Per byte (p + q) shr 1.
inline uint32_t Mean2(uint32_t P, uint32_t Q) { return (P & Q) + (((P ^ Q) & 0xFEFEFEFEu) >> 1); }

size_t PixelCount(int32_t W, int32_t H) {
  return (W > 0 && H > 0) ? static_cast<size_t>(W) * static_cast<size_t>(H) : 0;
}

// The pixels of a frame buffer as a frame (empty for nullptr and an empty buffer).
TZNMotionFrame FrameOf(const TZNXBitmap* Bitmap) {
  if (Bitmap == nullptr || Bitmap->IsEmpty()) return {};
  return {Bitmap->ScanLine(0), Bitmap->GetWidth(), Bitmap->GetHeight()};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TZNMotionImage

void TZNMotionImage::SetSize(int32_t AWidth, int32_t AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  if (AWidth == FWidth && AHeight == FHeight) return;
  FWidth = AWidth;
  FHeight = AHeight;
  FPixels.resize(PixelCount(AWidth, AHeight), 0);
}

// ---------------------------------------------------------------------------------------------
// TZNMotionDetector: construction and parameters

TZNMotionDetector::TZNMotionDetector() : oImg(new TZNXBitmap()) {}

TZNMotionDetector::~TZNMotionDetector() {
  FinalizeRegion();
  delete oImg;
}

template <typename F>
void TZNMotionDetector::Post(F&& Change) {
  vcl::TMutexGuard lock(FNewLock);
  Change();
  FNewPending.store(true, std::memory_order_release);
}

void TZNMotionDetector::SetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Mode) {
  Post([&]() ZN_REQUIRES(FNewLock) {
    FNewParams.ChangedAreaProcessingMode = Mode;
    FNewMode = true;
  });
}

void TZNMotionDetector::SetTestMode(TZNBoundsTestMode Mode) {
  Post([&]() ZN_REQUIRES(FNewLock) {
    FNewParams.TestMode = Mode;
    FNewTestMode = true;
  });
}

void TZNMotionDetector::SetPixelColorThreshold(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.PixelColorThreshold = Value; });
}
void TZNMotionDetector::SetPixelColorThresholdR(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.PixelColorThresholdR = Value; });
}
void TZNMotionDetector::SetPixelColorThresholdG(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.PixelColorThresholdG = Value; });
}
void TZNMotionDetector::SetPixelColorThresholdB(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.PixelColorThresholdB = Value; });
}
void TZNMotionDetector::SetMinChangeAreaSize(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.MinChangeAreaSize = Value; });
}
void TZNMotionDetector::SetMaxChangeAreaCount(int32_t Value) {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewParams.MaxChangeAreaCount = Value; });
}

void TZNMotionDetector::SetParameters(const TZNMotionDetectorParameters& Value) {
  Post([&]() ZN_REQUIRES(FNewLock) {
    FNewParams = Value;
    FNewMode = true;
    FNewTestMode = true;
  });
}

void TZNMotionDetector::Reset() {
  Post([&]() ZN_REQUIRES(FNewLock) { FNewReset = true; });
}

TZNMotionDetectorParameters TZNMotionDetector::GetParameters() const {
  vcl::TMutexGuard lock(FNewLock);
  return FNewParams;
}

void TZNMotionDetector::ApplyParameters() {
  if (!FNewPending.load(std::memory_order_acquire)) return;
  bool mode, testMode, reset;
  {
    vcl::TMutexGuard lock(FNewLock);
    FParams = FNewParams;
    mode = FNewMode;
    testMode = FNewTestMode;
    reset = FNewReset;
    FNewMode = FNewTestMode = FNewReset = false;
    FNewPending.store(false, std::memory_order_relaxed);
  }
  if (reset) ForgetAll();
  if (mode) NeedResizeArea = true;
  if (testMode) OldCountRect = 0;
}

void TZNMotionDetector::ForgetAll() {
  FinalizeRegion();
  nImgS.reset();
  oImgS.reset();
  NeedResizeArea = true;
  FFrameW = FFrameH = -1;
  oImg->SetSize(0, 0);
}

// ---------------------------------------------------------------------------------------------
// Sizes and arrays

void TZNMotionDetector::GetChangedAreaProcessingMode(TZNChangedAreaProcessingMode Mode, int32_t Width,
                                                     int32_t Height, int32_t& ProcWidth, int32_t& ProcHeight) {
  if (Mode != zncapmAuto || Width < 1 || Height < 1) {
    ProcWidth = Width;
    ProcHeight = Height;
    return;
  }
  const int64_t m = std::max(Width, Height);
  int64_t s = m;
  while (s > 320) s /= 2;
  ProcWidth = static_cast<int32_t>(Width == m ? s : Width * s / m);
  ProcHeight = static_cast<int32_t>(Height == m ? s : Height * s / m);
}

void TZNMotionDetector::ResizeArea(int32_t RWidth, int32_t RHeight) {
  if (FParams.ChangedAreaProcessingMode == zncapmAuto) {
    int32_t w, h;
    GetChangedAreaProcessingMode(zncapmAuto, RWidth, RHeight, w, h);
    if (!nImgS) nImgS = std::make_unique<TZNMotionImage>(w, h);
    if (!oImgS) oImgS = std::make_unique<TZNMotionImage>(w, h);
  } else {
    nImgS.reset();
    oImgS.reset();
  }
}

void TZNMotionDetector::Init(int32_t W, int32_t H) {
  if (W == OldW && H == OldH) return;
  const size_t n = PixelCount(W, H);
  if (Labels.empty()) {
    Labels.assign(n, 0);
    bdi.clear();
  } else if (Labels.size() < n) {
    Labels.resize(n, 0);
  }
  OldW = W;
  OldH = H;
  OldW_s = OldH_s = -1;
}

void TZNMotionDetector::FinalizeRegion() {
  std::vector<int32_t>().swap(Labels);
  std::vector<TRect>().swap(bd);
  std::vector<TRect>().swap(bd_ext);
  std::vector<int32_t>().swap(bdi);
  std::vector<TRect>().swap(OldRect);
  std::vector<TRect>().swap(tmpRect);
  OldW = OldH = OldW_s = OldH_s = -1;
  // The remembered rectangles went with their array.
  OldCountRect = 0;
  countObj = 0;
  FRegionCount = 0;
}

void TZNMotionDetector::EnsureRegionSlots(size_t Slots) {
  if (bd_ext.size() < Slots) bd_ext.resize(std::max(Slots, bd_ext.size() * 2));
  if (bdi.size() < Slots) bdi.resize(std::max(Slots, bdi.size() * 2));
}

// ---------------------------------------------------------------------------------------------
// Scaling: the whole of Src into the whole of Dst. Same sizes copy; otherwise every destination
// pixel samples the source at (Round(c × XStep), Round(r × YStep)), with XStep and YStep the ratios
// of the sizes. Shrinking by 1.5 or more across takes the mean of the sampled pixel and its right
// neighbour (alpha 0xFF); enlarging takes the nearest pixel.

namespace {

void Stretch(const TZNMotionFrame& Src, TZNMotionImage& Dst, std::vector<int32_t>& Cols, std::vector<int32_t>& Rows) {
  if (Src.IsEmpty() || Dst.IsEmpty()) return;
  const int32_t sw = Src.Width, sh = Src.Height, dw = Dst.Width(), dh = Dst.Height();
  if (sw == dw && sh == dh) {
    std::memcpy(Dst.Pixels(), Src.Pixels, PixelCount(sw, sh) * sizeof(uint32_t));
    return;
  }
  const double xStep = static_cast<double>(sw) / dw;
  const double yStep = static_cast<double>(sh) / dh;
  const bool shrink = xStep >= 1 && yStep >= 1;
  const bool twoTap = shrink && xStep >= 1.5;
  Cols.resize(static_cast<size_t>(dw));
  Rows.resize(static_cast<size_t>(dh));
  for (int32_t r = 0; r < dh; ++r)
    Rows[r] = static_cast<int32_t>(std::min<double>(std::nearbyint(r * yStep), sh - 1));
  for (int32_t c = 0; c < dw; ++c) {
    const double x = shrink ? std::nearbyint(c * xStep) : std::nearbyint(std::min<double>(c * xStep, sw - 1));
    Cols[c] = static_cast<int32_t>(std::min<double>(x, sw - 1));
  }
  for (int32_t r = 0; r < dh; ++r) {
    const uint32_t* s = Src.Pixels + static_cast<size_t>(Rows[r]) * sw;
    uint32_t* d = Dst.ScanLine(r);
    if (twoTap) {
      for (int32_t c = 0; c < dw; ++c) {
        const int32_t x = Cols[c];
        // The last pixel of a row is its own right neighbour.
        const int32_t x2 = x + 1 < sw ? x + 1 : x;
        d[c] = Mean2(s[x], s[x2]) | 0xFF000000u;
      }
    } else {
      for (int32_t c = 0; c < dw; ++c) d[c] = s[Cols[c]];
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Change test over whole frames

void TZNMotionDetector::MakeChangeLabel(const TZNMotionFrame& nImg, const TZNMotionFrame& oImg) {
  if (nImg.IsEmpty() || oImg.IsEmpty() || nImg.Width != oImg.Width || nImg.Height != oImg.Height) return;
  const size_t n = PixelCount(nImg.Width, nImg.Height);
  if (Labels.size() < n) Labels.resize(n, 0);
  const TChangeTest test(FParams);
  if (test.Mean)
    LabelMean(nImg.Pixels, oImg.Pixels, Labels.data(), n, test.Limit);
  else
    LabelChannels(nImg.Pixels, oImg.Pixels, Labels.data(), n, test.T0, test.T1, test.T2);
}

void TZNMotionDetector::MakeChangeMask(int32_t Width, int32_t Height, const TZNMotionFrame& nImg,
                                       const TZNMotionFrame& oImg, TZNMotionImage& Mask, bool KeepImage) {
  if (nImg.IsEmpty() || oImg.IsEmpty() || nImg.Width != oImg.Width || nImg.Height != oImg.Height) return;
  Mask.SetSize(Width, Height);
  Stretch(oImg, Mask, FColTable, FRowTable);
  const int32_t w = std::min(Width, nImg.Width), h = std::min(Height, nImg.Height);
  if (Labels.size() < PixelCount(Width, Height)) Labels.resize(PixelCount(Width, Height), 0);
  const TChangeTest test(FParams);
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* np = nImg.Pixels + static_cast<size_t>(y) * nImg.Width;
    const uint32_t* op = oImg.Pixels + static_cast<size_t>(y) * oImg.Width;
    uint32_t* mp = Mask.ScanLine(y);
    int32_t* lp = Labels.data() + static_cast<size_t>(y) * Width;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = np[x], b = op[x];
      const bool changed = IsChanged(test, a, b);
      lp[x] = changed ? 0 : -1;
      const uint32_t mean = static_cast<uint32_t>(AbsDiff(a, b, 0) + AbsDiff(a, b, 8) + AbsDiff(a, b, 16)) / 3;
      if (test.Mean) {
        if (!KeepImage) mp[x] = changed ? Pixel(mean, 204, 204) : Pixel(0, 0, 0);
      } else if (!changed) {
        mp[x] = Pixel(0, 0, 0);
      } else if (!KeepImage) {
        mp[x] = Pixel(std::max<uint32_t>(mean, 1), 204, 204);
      }
    }
  }
}

bool TZNMotionDetector::CompareImage(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, TZNXBitmap* nImg,
                                     TZNXBitmap* oImg) {
  return CompareImage(offX, offY, bWidth, bHeight, FrameOf(nImg), FrameOf(oImg));
}

bool TZNMotionDetector::CompareImage(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight,
                                     const TZNMotionFrame& nImg, const TZNMotionFrame& oImg) {
  ApplyParameters();
  if (nImg.IsEmpty() || oImg.IsEmpty() || nImg.Width != oImg.Width || nImg.Height != oImg.Height) return false;
  const int64_t x0 = std::max<int64_t>(offX, 0), y0 = std::max<int64_t>(offY, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{offX} + bWidth, nImg.Width);
  const int64_t y1 = std::min<int64_t>(int64_t{offY} + bHeight, nImg.Height);
  const TChangeTest test(FParams);
  int64_t count = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint32_t* np = nImg.Pixels + y * nImg.Width;
    const uint32_t* op = oImg.Pixels + y * oImg.Width;
    for (int64_t x = x0; x < x1; ++x) count += IsChanged(test, np[x], op[x]);
  }
  return count >= FParams.MinChangeAreaSize;
}

void TZNMotionDetector::ColorizeMask(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight,
                                     TZNMotionImage& Mask) {
  Colorize(offX, offY, bWidth, bHeight, Mask.Pixels(), Mask.Width(), Mask.Height());
}

void TZNMotionDetector::ColorizeMask(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, TZNXBitmap* Mask) {
  if (Mask == nullptr || Mask->IsEmpty()) return;
  Colorize(offX, offY, bWidth, bHeight, Mask->ScanLine(0), Mask->GetWidth(), Mask->GetHeight());
}

void TZNMotionDetector::Colorize(int32_t offX, int32_t offY, int32_t bWidth, int32_t bHeight, uint32_t* Pixels,
                                 int32_t Width, int32_t Height) {
  if (Pixels == nullptr || Width <= 0 || Height <= 0) return;
  const int64_t x0 = std::max<int64_t>(offX, 0), y0 = std::max<int64_t>(offY, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{offX} + bWidth, Width);
  const int64_t y1 = std::min<int64_t>(int64_t{offY} + bHeight, Height);
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* mp = Pixels + y * Width;
    for (int64_t x = x0; x < x1; ++x) {
      const bool black = (mp[x] & 0x00FFFFFFu) == 0;
      mp[x] = (mp[x] & 0xFF000000u) | (black ? 0x00FFCCCCu : 0x00FFFFFFu);
      const size_t i = static_cast<size_t>(Width) * static_cast<size_t>(y) + static_cast<size_t>(x);
      if (i < Labels.size()) Labels[i] = black ? -1 : 0;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Labelling: one pass in row order over the left and upper neighbours. A run of unlabelled pixels
// in a row takes the label of the pixel left of it, else of the pixel above its first pixel, else
// a new one (every later pixel of the run then has its left neighbour labelled). Labels that meet
// later are not merged; their boxes are, in a second pass.

int32_t TZNMotionDetector::Labeling(int32_t Width, int32_t Height) {
  const size_t n = PixelCount(Width, Height);
  if (n == 0 || Labels.size() < n) return 0;
  if (bd.empty()) bd.resize(64);
  int32_t last = 0;
  for (int32_t y = 0; y < Height; ++y) {
    int32_t* row = Labels.data() + static_cast<size_t>(y) * Width;
    const int32_t* up = y > 0 ? row - Width : nullptr;
    int32_t x = 0;
    while (x < Width) {
      // Skip pixels that are unchanged or already labelled, a block at a time.
      while (x + static_cast<int32_t>(kBlock) <= Width) {
        int32_t any = 0;
        for (size_t k = 0; k < kBlock; ++k) any |= (row[x + k] == 0);
        if (any) break;
        x += kBlock;
      }
      while (x < Width && row[x] != 0) ++x;
      if (x >= Width) break;
      const int32_t x0 = x;
      while (x < Width && row[x] == 0) ++x;
      int32_t k;
      if (x0 > 0 && row[x0 - 1] >= 1)
        k = row[x0 - 1];
      else if (up != nullptr && up[x0] >= 1)
        k = up[x0];
      else
        k = 0;
      if (k == 0) {
        k = ++last;
        if (static_cast<size_t>(k) >= bd.size()) bd.resize(std::max<size_t>(bd.size() * 2, static_cast<size_t>(k) + 1));
        bd[k] = TRect(x0, y, x, y + 1);
      } else {
        if (static_cast<size_t>(k) >= bd.size()) bd.resize(static_cast<size_t>(k) + 1);
        TRect& b = bd[k];
        b.Left = std::min(b.Left, x0);
        b.Top = std::min(b.Top, y);
        b.Right = std::max(b.Right, x);
        b.Bottom = std::max(b.Bottom, y + 1);
      }
      std::fill(row + x0, row + x, k);
    }
  }
  // Boxes: each joins the boxes of the next labels (up to half a row's width of label numbers
  // ahead) that it overlaps or touches; the joined ones are emptied.
  int32_t count = 0;
  const int64_t window = Width / 2;
  for (int32_t k = 1; k <= last; ++k) {
    if (RectEmptyEx(bd[k])) continue;
    TRect b = bd[k];
    const int64_t jEnd = std::min<int64_t>(int64_t{k} + 1 + window, last);
    for (int64_t j = int64_t{k} + 1; j <= jEnd; ++j) {
      TRect& o = bd[j];
      if (IntersectEx2(b, o)) {
        b = Union(b, o);
        o = TRect();
      }
    }
    bd[count++] = b;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Regions

void TZNMotionDetector::MergeRegions(int32_t Count, bool AlsoBoxes) {
  // The first pair in order (i < j) of non-empty rectangles that touch is merged into i, j is
  // emptied, and the search starts again from the first pair. After a merge only rectangle i has
  // changed, so the next first pair is (i', i) for the lowest i' < i that touches it, or else lies
  // at or after (i, next after i). The non-empty rectangles are kept in a linked list, so that
  // emptied ones cost nothing.
  if (Count < 2) return;
  auto rect = [this](int32_t r) -> TRect& { return bd_ext[bdi[r]]; };
  const int32_t end = Count;
  std::vector<int32_t>& next = FMergeNext;
  std::vector<int32_t>& prev = FMergePrev;
  next.assign(static_cast<size_t>(Count) + 1, end);
  prev.assign(static_cast<size_t>(Count) + 1, end);
  int32_t head = end, tail = end;
  for (int32_t r = 0; r < Count; ++r) {
    if (RectEmptyEx(rect(r))) continue;
    if (tail == end)
      head = r;
    else
      next[tail] = r;
    prev[r] = tail;
    tail = r;
  }
  auto unlink = [&](int32_t r) {
    if (prev[r] == end)
      head = next[r];
    else
      next[prev[r]] = next[r];
    if (next[r] != end) prev[next[r]] = prev[r];
  };
  int32_t i = head;
  int32_t j = i == end ? end : next[i];
  for (;;) {
    bool found = false;
    while (i != end) {
      for (; j != end; j = next[j])
        if (TouchInflated(rect(i), rect(j))) {
          found = true;
          break;
        }
      if (found) break;
      i = next[i];
      j = i == end ? end : next[i];
    }
    if (!found) break;
    rect(i) = Union(rect(i), rect(j));
    rect(j) = TRect();
    if (AlsoBoxes) {
      bd[bdi[i]] = rect(i);
      bd[bdi[j]] = TRect();
    }
    unlink(j);
    if (RectEmptyEx(rect(i))) {
      // Two rectangles without area joined into nothing.
      unlink(i);
      i = head;
      j = i == end ? end : next[i];
      continue;
    }
    int32_t before = end;
    for (int32_t k = head; k != i; k = next[k])
      if (TouchInflated(rect(k), rect(i))) {
        before = k;
        break;
      }
    if (before != end) {
      j = i;
      i = before;
    } else {
      j = next[i];
    }
  }
}

int32_t TZNMotionDetector::SearchRegion(TZNMotionImage* Image, int32_t Width, int32_t Height, int32_t MinArea,
                                        int32_t MinSideX, int32_t MinSideY, bool Draw) {
  countObj = Labeling(Width, Height);
  EnsureRegionSlots(static_cast<size_t>(countObj) + 1);
  int32_t n = 0;
  for (int32_t k = 0; k < countObj; ++k) {
    TRect& b = bd[k];
    const int64_t bw = int64_t{b.Right} - b.Left, bh = int64_t{b.Bottom} - b.Top;
    if (!RectEmptyEx(b) && bw * bh < MinArea && bw > 0 && bh > 0) {
      b = TRect();
      continue;
    }
    bdi[n] = k;
    ++n;
    if (n > FParams.MaxChangeAreaCount) {
      n = 1;
      bd[0] = bd_ext[0] = TRect(0, 0, Width, Height);
      bdi[0] = 0;
      break;
    }
    if (bw < MinSideX || bh < MinSideY) {
      // Grown to at least MinSideX × MinSideY around its centre, within the frame.
      const int64_t gw = std::max<int64_t>(bw, MinSideX), gh = std::max<int64_t>(bh, MinSideY);
      const int64_t gl = (int64_t{b.Right} + b.Left - gw) / 2, gt = (int64_t{b.Bottom} + b.Top - gh) / 2;
      b = Union(b, CheckBounds(gl, gt, gl + gw, gt + gh, Width, Height));
    }
    bd_ext[k] = b;
  }
  MergeRegions(n, true);
  if (Draw && Image != nullptr && !Image->IsEmpty()) {
    const vcl::TColor c = vcl::ColorToRGB(FTestMode_RectangleColor);
    const uint32_t color = Pixel(vcl::GetBValue(c), vcl::GetGValue(c), vcl::GetRValue(c));
    const int32_t iw = Image->Width(), ih = Image->Height();
    for (int32_t r = 0; r < n; ++r) {
      const TRect& e = bd_ext[bdi[r]];
      if (RectEmptyEx(e)) continue;
      // A one-pixel outline: the edges Left, Right - 1, Top, Bottom - 1, each within the image.
      const int32_t l = Clamp(e.Left, iw), rt = Clamp(int64_t{e.Right} - 1, iw);
      const int32_t t = Clamp(e.Top, ih), bt = Clamp(int64_t{e.Bottom} - 1, ih);
      uint32_t* top = Image->ScanLine(t);
      uint32_t* bottom = Image->ScanLine(bt);
      for (int32_t x = l; x <= rt; ++x) top[x] = bottom[x] = color;
      for (int32_t y = t; y <= bt; ++y) {
        uint32_t* row = Image->ScanLine(y);
        row[l] = row[rt] = color;
      }
    }
  }
  return n;
}

int32_t TZNMotionDetector::RememberOldRects(int32_t countRect, double, double, uint16_t, uint16_t) {
  if (countRect < 0) countRect = 0;
  // This call's rectangles, before the old ones join.
  if (tmpRect.size() < static_cast<size_t>(countRect)) tmpRect.resize(static_cast<size_t>(countRect));
  int32_t m = 0;
  for (int32_t i = 0; i < countRect; ++i) {
    const TRect& r = bd_ext[bdi[i]];
    if (!RectEmptyEx(r)) tmpRect[m++] = r;
  }
  // Every remembered rectangle joins the first region it overlaps, or becomes a region of its own
  // in a slot after those the labelling used.
  int32_t count = countRect;
  size_t slot = static_cast<size_t>(countObj);
  for (int32_t j = 0; j < OldCountRect; ++j) {
    const TRect o = OldRect[j];
    if (RectEmptyEx(o)) continue;
    bool joined = false;
    for (int32_t i = 0; i < count; ++i) {
      TRect& r = bd_ext[bdi[i]];
      TRect overlap;
      if (!RectEmptyEx(r) && vcl::IntersectRect(overlap, r, o)) {
        r = Union(r, o);
        joined = true;
        break;
      }
    }
    if (!joined) {
      EnsureRegionSlots(std::max(static_cast<size_t>(count) + 1, slot + 1));
      bdi[count] = static_cast<int32_t>(slot);
      bd_ext[slot] = o;
      ++slot;
      ++count;
    }
  }
  MergeRegions(count, false);
  OldCountRect = m;
  OldRect.assign(tmpRect.begin(), tmpRect.begin() + m);
  return count;
}

// ---------------------------------------------------------------------------------------------
// Detection

int32_t TZNMotionDetector::DetectChanges(TZNXBitmap* nImg, TZNXBitmap* oImg, TZNXBitmap*& Mask) {
  // First, so that a reset of the own reference happens before its pixels are looked at.
  ApplyParameters();
  Mask = nullptr;
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n = DetectChanges(FrameOf(nImg), FrameOf(oImg), mask);
  if (mask) {
    auto* out = new TZNXBitmap(mask->Width(), mask->Height());
    if (!mask->IsEmpty()) std::memcpy(out->ScanLine(0), mask->Pixels(), PixelCount(mask->Width(), mask->Height()) * 4);
    Mask = out;
  }
  if (oImg == this->oImg && nImg != nullptr &&
      (oImg->GetWidth() != nImg->GetWidth() || oImg->GetHeight() != nImg->GetHeight()))
    oImg->AssignZNXBitmap(nImg);
  return n;
}

int32_t TZNMotionDetector::DetectAndUpdateReference(TZNXBitmap* Frame, TZNBoundsTestMode TestMode) {
  TZNXBitmap* mask = nullptr;
  const int32_t count = DetectChanges(Frame, oImg, mask);
  delete mask;
  if (TestMode != znstmNone) {
    oImg->AssignZNXBitmap(Frame);
  } else {
    for (int32_t i = 0; i < count; ++i) {
      if (!IsRectValid(i)) continue;
      const vcl::TRect r = GetRect(i);
      oImg->CopyRect(r, Frame, r);
    }
  }
  return count;
}

int32_t TZNMotionDetector::DetectChanges(const TZNMotionFrame& nImgIn, const TZNMotionFrame& oImgIn,
                                         std::unique_ptr<TZNMotionImage>& Mask) {
  ApplyParameters();
  Mask.reset();
  const TZNMotionFrame nImg = nImgIn.IsEmpty() ? TZNMotionFrame() : nImgIn;
  const TZNMotionFrame oImg = oImgIn.IsEmpty() ? TZNMotionFrame() : oImgIn;
  const int32_t W = nImg.Width, H = nImg.Height;
  // Remembered rectangles describe a frame of the size they were found in.
  if (W != FFrameW || H != FFrameH) {
    OldCountRect = 0;
    FFrameW = W;
    FFrameH = H;
  }
  if (NeedResizeArea) {
    NeedResizeArea = false;
    ResizeArea(W, H);
  }
  const int32_t minArea = FParams.MinChangeAreaSize;
  const int32_t minSide =
      static_cast<int32_t>(std::min<int64_t>(std::numeric_limits<int32_t>::max(), std::max<int64_t>(15, 5 * int64_t{minArea / 2})));
  const bool autoMode = FParams.ChangedAreaProcessingMode == zncapmAuto;
  int32_t w, h;
  double scaleX = 1.0, scaleY = 1.0;
  TZNMotionFrame current, reference;
  if (autoMode) {
    GetChangedAreaProcessingMode(zncapmAuto, W, H, w, h);
    scaleX = w > 0 ? static_cast<double>(W) / w : 0.0;
    scaleY = h > 0 ? static_cast<double>(H) / h : 0.0;
    if (!nImgS) nImgS = std::make_unique<TZNMotionImage>(w, h);
    if (!oImgS) oImgS = std::make_unique<TZNMotionImage>(w, h);
    if (w == OldW_s && h == OldH_s) {
      // The previous call's scaled frame is the reference.
      std::swap(nImgS, oImgS);
    } else {
      oImgS->SetSize(w, h);
      Stretch(oImg, *oImgS, FColTable, FRowTable);
    }
    nImgS->SetSize(w, h);
    Stretch(nImg, *nImgS, FColTable, FRowTable);
    OldW_s = w;
    OldH_s = h;
    Init(w, h);
    current = nImgS->Frame();
    reference = oImgS->Frame();
  } else {
    w = W;
    h = H;
    OldW_s = OldH_s = -1;
    Init(W, H);
    current = nImg;
    reference = oImg;
  }

  if (FParams.TestMode != znstmNone) {
    auto mask = std::make_unique<TZNMotionImage>();
    MakeChangeMask(w, h, current, reference, *mask, FParams.TestMode == znstmRectangles);
    FRegionCount = SearchRegion(mask.get(), w, h, minArea, minSide, minSide, true);
    if (autoMode) {
      auto full = std::make_unique<TZNMotionImage>(W, H);
      Stretch(mask->Frame(), *full, FColTable, FRowTable);
      mask = std::move(full);
    }
    Mask = std::move(mask);
    return 1;
  }

  MakeChangeLabel(current, reference);
  int32_t n = SearchRegion(nullptr, w, h, minArea, minSide, minSide, false);
  if (autoMode) {
    for (int32_t i = 0; i < n; ++i) {
      TRect& r = bd_ext[bdi[i]];
      if (RectEmptyEx(r)) continue;
      r = CheckBounds(static_cast<int64_t>(std::nearbyint(r.Left * scaleX)),
                      static_cast<int64_t>(std::nearbyint(r.Top * scaleY)),
                      static_cast<int64_t>(std::nearbyint(r.Right * scaleX)),
                      static_cast<int64_t>(std::nearbyint(r.Bottom * scaleY)), W, H);
    }
  }
  n = RememberOldRects(n, scaleX, scaleY, static_cast<uint16_t>(w), static_cast<uint16_t>(h));
  FRegionCount = n;
  return n;
}

TRect TZNMotionDetector::GetRect(int32_t Index) const {
  if (Index < 0 || Index >= FRegionCount || static_cast<size_t>(Index) >= bdi.size()) return TRect();
  const size_t slot = static_cast<size_t>(bdi[Index]);
  return slot < bd_ext.size() ? bd_ext[slot] : TRect();
}

bool TZNMotionDetector::IsRectValid(int32_t Index) const {
  if (Index < 0 || Index >= FRegionCount) return false;
  return !RectEmptyEx(GetRect(Index));
}
