#pragma once
// The affine transform record of GDI: a point (x, y) maps to
// (x * eM11 + y * eM21 + eDx, x * eM12 + y * eM22 + eDy).

namespace gdi {

struct XFORM {
  float eM11 = 1;
  float eM12 = 0;
  float eM21 = 0;
  float eM22 = 1;
  float eDx = 0;
  float eDy = 0;
};

}  // namespace gdi
