#pragma once
// The run-time library's GUID record: the Windows layout, 32-bit, two 16-bit values, then 8 bytes.

#include <cstdint>

namespace vcl {

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];
};

}  // namespace vcl
