/*
 * Appends integers to a stream byte by byte, lowest first, so the block layout does not depend on
 * the machine's byte order; Put64 shifts an unsigned copy, which keeps negative values well
 * defined.
 */
#pragma once
// Little-endian writers of the sender's blocks.
#include <cstdint>

#include "platform/vcl/Streams.h"

namespace znsender {

inline void Put16(vcl::TStream& S, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  S.WriteBuffer(b, 2);
}
inline void Put32(vcl::TStream& S, uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  S.WriteBuffer(b, 4);
}
inline void Put64(vcl::TStream& S, int64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
  S.WriteBuffer(b, 8);
}

}  // namespace znsender
