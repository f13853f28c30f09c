/*
 * Does the rectangle arithmetic and the scaled division of the drawing layer. The rectangle
 * routines write through their first parameter and use the return value to say whether the result
 * is non-empty.
 */
#include "platform/gdi/Types.h"

#include <algorithm>
#include <limits>

namespace gdi {

bool IntersectRect(TRect& Dest, const TRect& R1, const TRect& R2) {
  // Built in a local first, so Dest may be the same object as R1 or R2.
  TRect r(std::max(R1.Left, R2.Left), std::max(R1.Top, R2.Top), std::min(R1.Right, R2.Right),
          std::min(R1.Bottom, R2.Bottom));
  if (IsRectEmpty(r)) {
    Dest = TRect();
    return false;
  }
  Dest = r;
  return true;
}

bool UnionRect(TRect& Dest, const TRect& R1, const TRect& R2) {
  const bool e1 = IsRectEmpty(R1);
  const bool e2 = IsRectEmpty(R2);
  if (e1 && e2) {
    Dest = TRect();
    return false;
  }
  if (e1) {
    Dest = R2;
  } else if (e2) {
    Dest = R1;
  } else {
    Dest = TRect(std::min(R1.Left, R2.Left), std::min(R1.Top, R2.Top), std::max(R1.Right, R2.Right),
                 std::max(R1.Bottom, R2.Bottom));
  }
  return true;
}

bool OffsetRect(TRect& R, int32_t DX, int32_t DY) {
  R.Left += DX;
  R.Right += DX;
  R.Top += DY;
  R.Bottom += DY;
  return true;
}

bool InflateRect(TRect& R, int32_t DX, int32_t DY) {
  R.Left -= DX;
  R.Right += DX;
  R.Top -= DY;
  R.Bottom += DY;
  return true;
}

int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator) {
  if (Denominator == 0) return -1;
  int64_t p = static_cast<int64_t>(Number) * Numerator;
  int64_t d = Denominator;
  const bool negative = (p < 0) != (d < 0);
  uint64_t up = p < 0 ? static_cast<uint64_t>(-p) : static_cast<uint64_t>(p);
  uint64_t ud = d < 0 ? static_cast<uint64_t>(-d) : static_cast<uint64_t>(d);
  // Adding half the divisor before dividing rounds the magnitude: 5 * 1 / 2 gives (5 + 1) / 2 = 3,
  // and -5 gives -3.
  uint64_t q = (up + ud / 2) / ud;  // half away from zero
  // A negative result may reach 2147483648 in magnitude, one more than a positive one.
  if (q > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) + (negative ? 1u : 0u)) return -1;
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(q)) : static_cast<int32_t>(q);
}

}  // namespace gdi
