#pragma once
// The 16-byte GUID in the Windows layout, random GUIDs, and its byte form on the wire.

#include <cstdint>

namespace vcl {

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  uint8_t D4[8];

  friend constexpr bool operator==(const TGUID&, const TGUID&) = default;
};

inline constexpr TGUID GUID_NULL{};

constexpr bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

// A new random GUID (version 4, variant 10xx as RFC 4122 gives), from the kernel's random source.
TGUID CreateGUID();

// The 16 bytes as stored and sent: D1, D2 and D3 little-endian, then D4 as it is.
void GUIDToBytes(const TGUID& guid, uint8_t out[16]);
TGUID GUIDFromBytes(const uint8_t in[16]);

}  // namespace vcl
