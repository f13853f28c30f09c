#pragma once
// The headers of BMP files, read and written field by field in little-endian order: the 14-byte file
// header and the 40-byte information header (the first 40 bytes of the longer versions).

#include <cstdint>

namespace vcl {

class TStream;

constexpr uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr uint32_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr uint32_t kBmpV5HeaderSize = 124;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

struct TBitmapFileHeader {
  uint16_t Type = kBmpSignature;
  uint32_t Size = 0;  // of the whole file
  uint16_t Reserved1 = 0;
  uint16_t Reserved2 = 0;
  uint32_t OffBits = 0;  // from the file's start to the pixels
};

struct TBitmapInfoHeader {
  uint32_t Size = kBmpInfoHeaderSize;  // of the whole information header
  int32_t Width = 0;
  int32_t Height = 0;  // positive: rows bottom-up; negative: top-down
  uint16_t Planes = 1;
  uint16_t BitCount = 0;
  uint32_t Compression = BI_RGB;
  uint32_t SizeImage = 0;
  int32_t XPelsPerMeter = 0;
  int32_t YPelsPerMeter = 0;
  uint32_t ClrUsed = 0;
  uint32_t ClrImportant = 0;
};

inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Write the header's bytes at the stream's position (EWriteError when the stream takes fewer).
void WriteBmpFileHeader(TStream* Stream, const TBitmapFileHeader& Header);
void WriteBmpInfoHeader(TStream* Stream, const TBitmapInfoHeader& Header);
// Read the header's bytes from the stream's position (EReadError when the stream has fewer).
TBitmapFileHeader ReadBmpFileHeader(TStream* Stream);
TBitmapInfoHeader ReadBmpInfoHeader(TStream* Stream);

}  // namespace vcl
