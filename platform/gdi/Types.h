#pragma once
// Points, sizes and rectangles of the drawing layer, and the routines on them.
// Rectangles are half-open: (Left, Top) is inside, (Right, Bottom) is the first point outside.

#include <cstdint>

namespace gdi {

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  constexpr TPoint() = default;
  constexpr TPoint(int32_t x, int32_t y) : X(x), Y(y) {}
  constexpr bool operator==(const TPoint&) const = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  constexpr TSize() = default;
  constexpr TSize(int32_t w, int32_t h) : cx(w), cy(h) {}
  constexpr bool operator==(const TSize&) const = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  constexpr TRect() = default;
  constexpr TRect(int32_t l, int32_t t, int32_t r, int32_t b) : Left(l), Top(t), Right(r), Bottom(b) {}
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr TPoint TopLeft() const { return {Left, Top}; }
  constexpr TPoint BottomRight() const { return {Right, Bottom}; }
  constexpr bool operator==(const TRect&) const = default;
};

constexpr TPoint Point(int32_t X, int32_t Y) { return {X, Y}; }
constexpr TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) { return {Left, Top, Right, Bottom}; }
constexpr TRect Bounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  return {Left, Top, Left + Width, Top + Height};
}

// Empty: no width or no height (Right <= Left or Bottom <= Top).
constexpr bool IsRectEmpty(const TRect& R) { return R.Right <= R.Left || R.Bottom <= R.Top; }
constexpr bool EqualRect(const TRect& A, const TRect& B) { return A == B; }
// The point lies inside; the right and bottom edges are outside.
constexpr bool PtInRect(const TRect& R, const TPoint& P) {
  return P.X >= R.Left && P.X < R.Right && P.Y >= R.Top && P.Y < R.Bottom;
}

// Dest := the overlap of R1 and R2. True when it is not empty; otherwise Dest becomes (0, 0, 0, 0).
bool IntersectRect(TRect& Dest, const TRect& R1, const TRect& R2);
// Dest := the smallest rectangle holding both; an empty rectangle is left out. True when the result
// is not empty; otherwise Dest becomes (0, 0, 0, 0).
bool UnionRect(TRect& Dest, const TRect& R1, const TRect& R2);
// Moves R by (DX, DY). Always True.
bool OffsetRect(TRect& R, int32_t DX, int32_t DY);
// Grows R by DX on the left and right and by DY on the top and bottom (shrinks for negative values).
bool InflateRect(TRect& R, int32_t DX, int32_t DY);

// Number * Numerator / Denominator with a 64-bit intermediate, rounded to the nearest integer with
// halves away from zero; -1 when Denominator is 0 or the result does not fit 32 bits.
int32_t MulDiv(int32_t Number, int32_t Numerator, int32_t Denominator);

}  // namespace gdi
