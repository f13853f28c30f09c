#pragma once
// Reading an X server's screen back in the tests that show forms on one.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace viewstest {

// The screen's pixels of a rectangle, as 0x00RRGGBB values row by row (empty when it cannot be read).
inline std::vector<uint32_t> Grab(Display* Dpy, int X, int Y, int W, int H) {
  std::vector<uint32_t> out;
  XImage* img = XGetImage(Dpy, DefaultRootWindow(Dpy), X, Y, static_cast<unsigned>(W), static_cast<unsigned>(H),
                          AllPlanes, ZPixmap);
  if (img == nullptr) return out;
  out.reserve(static_cast<size_t>(W) * static_cast<size_t>(H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu);
  XDestroyImage(img);
  return out;
}

// Mean absolute difference per channel of two pixel lists (huge when their sizes differ).
inline double MeanDifference(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
  if (A.empty() || A.size() != B.size()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (int shift : {0, 8, 16})
      sum += std::abs(static_cast<int>((A[i] >> shift) & 0xFF) - static_cast<int>((B[i] >> shift) & 0xFF));
  return sum / (static_cast<double>(A.size()) * 3);
}

}  // namespace viewstest
