#pragma once
// Comparing two pictures in tests: exactly (colour bytes, alpha ignored) or by the mean absolute
// difference of their colour bytes (for lossy codings).

#include <cstdlib>

#include "core/ZNUBitmap.h"

namespace pixels {

inline bool Same(TZNXBitmap& A, TZNXBitmap& B) {
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return false;
  for (int32_t y = 0; y < A.GetHeight(); ++y)
    for (int32_t x = 0; x < A.GetWidth(); ++x)
      if ((A.ScanLine(y)[x] & 0xFFFFFF) != (B.ScanLine(y)[x] & 0xFFFFFF)) return false;
  return true;
}

// A large value when the sizes differ.
inline double MeanDiff(TZNXBitmap& A, TZNXBitmap& B) {
  if (A.GetWidth() != B.GetWidth() || A.GetHeight() != B.GetHeight()) return 1e9;
  double sum = 0;
  for (int32_t y = 0; y < A.GetHeight(); ++y)
    for (int32_t x = 0; x < A.GetWidth(); ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(static_cast<int>(A.ScanLine(y)[x] >> (8 * c) & 0xFF) -
                        static_cast<int>(B.ScanLine(y)[x] >> (8 * c) & 0xFF));
  return sum / (A.GetWidth() * A.GetHeight() * 3.0);
}

}  // namespace pixels
