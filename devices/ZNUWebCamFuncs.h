#pragma once
// Texts of web camera capture modes, for applications' mode lists.

#include <string>

#include "core/ZNUType.h"

// "<width> × <height> (<pixel format>)", e.g. "640 × 480 (YUY2)".
std::string DescribeVideoMode(const TZNCamVideoMode& Mode);
// The name of the mode's subtype ("Other" when it has none).
std::string DescribeVideoModePixelFormat(const TZNCamVideoMode& Mode);
