// The frame buffer's BMP streams and files. The layout is this library's own and stays as it is
// (other parts of the system read it): the pixels go from the buffer's last pixel back to its first,
// rows unpadded, each pixel as R, G, B (24-bit) or R, G, B, A (32-bit).
#include <cstring>
#include <vector>

#include "core/ZNUCustomBitmap.h"
#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/Streams.h"

namespace {

constexpr uint32_t k24DataOffset = vcl::kBmpFileHeaderSize + vcl::kBmpInfoHeaderSize;  // 54
constexpr uint32_t k32DataOffset = vcl::kBmpFileHeaderSize + vcl::kBmpV5HeaderSize;    // 138
constexpr int32_t kPelsPerMeter = 3780;
// Pictures read from streams are at most this many pixels (of any shape).
constexpr int64_t kMaxBmpPixels = int64_t{8192} * 8192;

[[noreturn]] void Refuse() { throw vcl::EInvalidGraphic("Bitmap image is not valid"); }

}  // namespace

void TZNXCustomBitmap::SaveToStream(vcl::TStream* Stream) {
  const size_t n = Data.size();
  vcl::TBitmapFileHeader fh;
  fh.Size = static_cast<uint32_t>(n * 3 + k24DataOffset);
  fh.OffBits = k24DataOffset;
  vcl::TBitmapInfoHeader ih;
  ih.Width = FWidth;
  ih.Height = FHeight;
  ih.BitCount = 24;
  // The padded size of the rows, although the rows below are not padded.
  ih.SizeImage = static_cast<uint32_t>(((24 * static_cast<int64_t>(FWidth) + 31) & ~int64_t{31}) / 8 * FHeight);
  ih.XPelsPerMeter = kPelsPerMeter;
  ih.YPelsPerMeter = kPelsPerMeter;
  vcl::WriteBmpFileHeader(Stream, fh);
  vcl::WriteBmpInfoHeader(Stream, ih);

  std::vector<uint8_t> out(n * 3);
  const uint32_t* s = Data.data();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = s[n - 1 - i];
    out[3 * i] = static_cast<uint8_t>(p >> 16);
    out[3 * i + 1] = static_cast<uint8_t>(p >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(p);
  }
  Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TZNXCustomBitmap::SaveToStream32bit(vcl::TStream* Stream) {
  const size_t n = Data.size();
  vcl::TBitmapFileHeader fh;
  fh.Size = static_cast<uint32_t>(n * 4 + k32DataOffset);
  fh.OffBits = k32DataOffset;
  vcl::TBitmapInfoHeader ih;
  ih.Size = vcl::kBmpV5HeaderSize;
  ih.Width = FWidth;
  ih.Height = FHeight;
  ih.BitCount = 32;
  ih.Compression = vcl::BI_BITFIELDS;
  ih.SizeImage = static_cast<uint32_t>(n * 4);
  vcl::WriteBmpFileHeader(Stream, fh);
  vcl::WriteBmpInfoHeader(Stream, ih);
  // The rest of the version-5 header: the red, green, blue and alpha masks, then zeros.
  uint8_t rest[vcl::kBmpV5HeaderSize - vcl::kBmpInfoHeaderSize] = {};
  vcl::PutLE32(rest, 0x00FF0000u);
  vcl::PutLE32(rest + 4, 0x0000FF00u);
  vcl::PutLE32(rest + 8, 0x000000FFu);
  vcl::PutLE32(rest + 12, 0xFF000000u);
  Stream->WriteBuffer(rest, sizeof rest);

  std::vector<uint8_t> out(n * 4);
  const uint32_t* s = Data.data();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = s[n - 1 - i];
    out[4 * i] = static_cast<uint8_t>(p >> 16);
    out[4 * i + 1] = static_cast<uint8_t>(p >> 8);
    out[4 * i + 2] = static_cast<uint8_t>(p);
    out[4 * i + 3] = static_cast<uint8_t>(p >> 24);
  }
  Stream->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TZNXCustomBitmap::LoadFromStream(vcl::TStream* Stream) {
  const int64_t start = Stream->GetPosition();
  const vcl::TBitmapFileHeader fh = vcl::ReadBmpFileHeader(Stream);
  const vcl::TBitmapInfoHeader ih = vcl::ReadBmpInfoHeader(Stream);
  // Everything is checked before the buffer changes: the picture's size, and that the stream holds
  // the pixels the header announces.
  if (fh.Type != vcl::kBmpSignature || ih.Width <= 0 || ih.Height <= 0 ||
      static_cast<int64_t>(ih.Width) * ih.Height > kMaxBmpPixels)
    Refuse();
  // The header size tells the layout: 40 bytes for three bytes per pixel, 124 for four. Other
  // headers are not this library's and have no pixels it could read.
  const int64_t entry = ih.Size == vcl::kBmpInfoHeaderSize ? 3 : (ih.Size == vcl::kBmpV5HeaderSize ? 4 : 0);
  const int64_t n = static_cast<int64_t>(ih.Width) * ih.Height;
  const int64_t dataPos = start + fh.OffBits;
  if (entry == 0 || fh.OffBits < k24DataOffset || dataPos + n * entry > Stream->GetSize()) Refuse();

  SetSize(ih.Width, ih.Height);
  ModifiedData = true;
  Stream->SetPosition(dataPos);
  std::vector<uint8_t> in(static_cast<size_t>(n * entry));
  Stream->ReadBuffer(in.data(), static_cast<int64_t>(in.size()));
  uint32_t* d = Data.data();
  const size_t count = static_cast<size_t>(n), step = static_cast<size_t>(entry);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &in[i * step];
    d[count - 1 - i] = (static_cast<uint32_t>(e[0]) << 16) | (static_cast<uint32_t>(e[1]) << 8) | e[2];
  }
}

void TZNXCustomBitmap::SaveToFile(const std::string& FileName, TZNXTypeBitmap Kind) {
  // A file that exists is replaced whole, so that no tail of a larger picture stays behind.
  vcl::TFileStream f(FileName, vcl::fmCreate);
  if (Kind == znxtb32)
    SaveToStream32bit(&f);
  else
    SaveToStream(&f);
}

void TZNXCustomBitmap::LoadFromFile(const std::string& FileName) {
  vcl::TFileStream f(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  LoadFromStream(&f);
}
