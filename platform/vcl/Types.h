#pragma once
// Points, sizes and rectangles, and the routines on them that drawing code uses: the drawing layer's
// own types under the names the framework's code uses.
// Rectangles are half-open: (Left, Top) is inside, (Right, Bottom) is the first point outside.

#include "platform/gdi/Types.h"

namespace vcl {

using gdi::TPoint;
using gdi::TRect;
using gdi::TSize;

using gdi::Bounds;
using gdi::EqualRect;
using gdi::InflateRect;
using gdi::IntersectRect;
using gdi::IsRectEmpty;
using gdi::MulDiv;
using gdi::OffsetRect;
using gdi::Point;
using gdi::PtInRect;
using gdi::Rect;
using gdi::UnionRect;

}  // namespace vcl
