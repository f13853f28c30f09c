/*
 * Makes random GUIDs and converts the struct to and from 16 bytes. CreateGUID reads its random
 * block through GUIDFromBytes, then overwrites the version and variant bits, so that step has to
 * come last.
 */
#include "platform/vcl/Guid.h"

#include "platform/win/Files.h"

namespace vcl {

TGUID CreateGUID() {
  uint8_t bytes[16];
  win::FillRandom(bytes, sizeof bytes);
  TGUID guid = GUIDFromBytes(bytes);
  // The top four bits are replaced and the other twelve stay random: 0xABCD becomes 0x4BCD.
  guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);       // version 4
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);     // variant 10xx
  return guid;
}

void GUIDToBytes(const TGUID& guid, uint8_t out[16]) {
  // Shifting fixes the byte order whatever the machine uses: 0x11223344 is stored as 44 33 22 11.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(guid.D1 >> (8 * i));
  out[4] = static_cast<uint8_t>(guid.D2);
  out[5] = static_cast<uint8_t>(guid.D2 >> 8);
  out[6] = static_cast<uint8_t>(guid.D3);
  out[7] = static_cast<uint8_t>(guid.D3 >> 8);
  for (int i = 0; i < 8; ++i) out[8 + i] = guid.D4[i];
}

TGUID GUIDFromBytes(const uint8_t in[16]) {
  // D1 is built up with OR below, so it has to start at zero.
  TGUID guid{};
  for (int i = 0; i < 4; ++i) guid.D1 |= static_cast<uint32_t>(in[i]) << (8 * i);
  guid.D2 = static_cast<uint16_t>(in[4] | (in[5] << 8));
  guid.D3 = static_cast<uint16_t>(in[6] | (in[7] << 8));
  for (int i = 0; i < 8; ++i) guid.D4[i] = in[8 + i];
  return guid;
}

}  // namespace vcl
