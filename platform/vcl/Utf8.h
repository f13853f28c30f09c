#pragma once
// UTF-8 encoding of one code point, shared by every text routine of the library.

#include "platform/gdi/Utf8.h"

namespace vcl {
using gdi::AppendUtf8;
}  // namespace vcl
