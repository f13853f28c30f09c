/*
 * Turns the two fixed-size BMP headers into little-endian bytes and back. Each function goes
 * through a local byte array and makes one stream call, so neither host byte order nor struct
 * padding matters; alignment of Size would commonly make the file header struct 16 bytes, not 14.
 * Readers and writers share the same offsets, which must change together.
 */
#include "platform/vcl/BmpFormat.h"

#include "platform/vcl/Streams.h"

namespace vcl {

void WriteBmpFileHeader(TStream* Stream, const TBitmapFileHeader& Header) {
  uint8_t b[kBmpFileHeaderSize];
  PutLE16(b, Header.Type);
  PutLE32(b + 2, Header.Size);
  PutLE16(b + 6, Header.Reserved1);
  PutLE16(b + 8, Header.Reserved2);
  PutLE32(b + 10, Header.OffBits);
  Stream->WriteBuffer(b, sizeof b);
}

void WriteBmpInfoHeader(TStream* Stream, const TBitmapInfoHeader& Header) {
  uint8_t b[kBmpInfoHeaderSize];
  PutLE32(b, Header.Size);
  PutLE32(b + 4, static_cast<uint32_t>(Header.Width));
  // A negative Height goes out as its two's complement bits: -2 becomes FE FF FF FF, and the
  // reader's cast restores it.
  PutLE32(b + 8, static_cast<uint32_t>(Header.Height));
  PutLE16(b + 12, Header.Planes);
  PutLE16(b + 14, Header.BitCount);
  PutLE32(b + 16, Header.Compression);
  PutLE32(b + 20, Header.SizeImage);
  PutLE32(b + 24, static_cast<uint32_t>(Header.XPelsPerMeter));
  PutLE32(b + 28, static_cast<uint32_t>(Header.YPelsPerMeter));
  PutLE32(b + 32, Header.ClrUsed);
  PutLE32(b + 36, Header.ClrImportant);
  Stream->WriteBuffer(b, sizeof b);
}

TBitmapFileHeader ReadBmpFileHeader(TStream* Stream) {
  uint8_t b[kBmpFileHeaderSize];
  Stream->ReadBuffer(b, sizeof b);
  TBitmapFileHeader h;
  h.Type = GetLE16(b);
  h.Size = GetLE32(b + 2);
  h.Reserved1 = GetLE16(b + 6);
  h.Reserved2 = GetLE16(b + 8);
  h.OffBits = GetLE32(b + 10);
  return h;
}

TBitmapInfoHeader ReadBmpInfoHeader(TStream* Stream) {
  uint8_t b[kBmpInfoHeaderSize];
  // Takes 40 bytes whatever Size says; with a Size of 124, the caller still has 84 header bytes
  // ahead.
  Stream->ReadBuffer(b, sizeof b);
  TBitmapInfoHeader h;
  h.Size = GetLE32(b);
  h.Width = static_cast<int32_t>(GetLE32(b + 4));
  h.Height = static_cast<int32_t>(GetLE32(b + 8));
  h.Planes = GetLE16(b + 12);
  h.BitCount = GetLE16(b + 14);
  h.Compression = GetLE32(b + 16);
  h.SizeImage = GetLE32(b + 20);
  h.XPelsPerMeter = static_cast<int32_t>(GetLE32(b + 24));
  h.YPelsPerMeter = static_cast<int32_t>(GetLE32(b + 28));
  h.ClrUsed = GetLE32(b + 32);
  h.ClrImportant = GetLE32(b + 36);
  return h;
}

}  // namespace vcl
