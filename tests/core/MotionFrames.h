#pragma once
// Synthetic 32-bit frames for the motion detector's tests: a plain background with filled blocks.

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/ZNUFuncImg.h"
#include "platform/vcl/Types.h"

namespace gdi {
inline std::ostream& operator<<(std::ostream& os, const TRect& r) {
  return os << "(" << r.Left << ", " << r.Top << ", " << r.Right << ", " << r.Bottom << ")";
}
}  // namespace gdi

namespace motiontest {

// The pixel value of (B, G, R) with alpha 0xFF.
constexpr uint32_t Bgr(uint32_t B, uint32_t G, uint32_t R) { return 0xFF000000u | (R << 16) | (G << 8) | B; }

constexpr uint32_t kGrey = Bgr(100, 100, 100);
constexpr uint32_t kWhite = Bgr(250, 250, 250);

class TFrame {
 public:
  TFrame(int32_t W, int32_t H, uint32_t Color = kGrey)
      : FW(W), FH(H), FPixels(static_cast<size_t>(W > 0 ? W : 0) * static_cast<size_t>(H > 0 ? H : 0), Color) {}

  // Fills the rectangle (clipped to the frame).
  TFrame& Fill(int32_t X, int32_t Y, int32_t W, int32_t H, uint32_t Color = kWhite) {
    for (int32_t y = Y; y < Y + H; ++y)
      for (int32_t x = X; x < X + W; ++x)
        if (x >= 0 && y >= 0 && x < FW && y < FH) At(x, y) = Color;
    return *this;
  }
  uint32_t& At(int32_t X, int32_t Y) { return FPixels[static_cast<size_t>(Y) * FW + X]; }
  TZNMotionFrame Frame() const { return {FPixels.data(), FW, FH}; }
  operator TZNMotionFrame() const { return Frame(); }

 private:
  int32_t FW, FH;
  std::vector<uint32_t> FPixels;
};

// The valid regions of the last detection that returned Count.
inline std::vector<vcl::TRect> Regions(const TZNMotionDetector& D, int32_t Count) {
  std::vector<vcl::TRect> out;
  for (int32_t i = 0; i < Count; ++i)
    if (D.IsRectValid(i)) out.push_back(D.GetRect(i));
  return out;
}

// One detection without a test image.
inline std::vector<vcl::TRect> Detect(TZNMotionDetector& D, const TZNMotionFrame& New, const TZNMotionFrame& Ref) {
  std::unique_ptr<TZNMotionImage> mask;
  const int32_t n = D.DetectChanges(New, Ref, mask);
  return Regions(D, n);
}

inline const char* ModeName(TZNChangedAreaProcessingMode M) { return M == zncapmAuto ? "Auto" : "OriginalSize"; }

}  // namespace motiontest
