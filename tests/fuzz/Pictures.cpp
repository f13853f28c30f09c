// Fuzzes the readers of BMP, PNG and raw frame-buffer pictures with bytes from outside. The
// first byte picks the reader:
//   0: the framework bitmap's BMP reader (and its headers' readers), from the stream's start and
//      after a prefix;
//   1: the frame buffer's BMP reader (the network BMP layout), which must leave a refused buffer
//      as it was and read its own writing back the same;
//   2: the PNG image;
//   3: a raw frame (size and depth from the next bytes) as the decoder's bitmap mode takes it,
//      checked against what the bytes hold before it is read;
//   4: the graphic loader of the frame buffer, which tells the format by its signature.
// Pictures must stay small: a header that promises more than the bytes hold is refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUImg.h"
#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/PngImage.h"
#include "platform/vcl/Streams.h"

namespace {

void Fill(vcl::TMemoryStream& s, const uint8_t* data, size_t size) {
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
}

void VclBmp(const uint8_t* data, size_t size) {
  for (size_t prefix : {size_t(0), size_t(3)}) {
    vcl::TMemoryStream s;
    const uint8_t pad[3] = {1, 2, 3};
    if (prefix) s.WriteBuffer(pad, 3);
    if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
    s.SetPosition(static_cast<int64_t>(prefix));
    vcl::TBitmap b;
    b.SetPixelFormat(vcl::pf24bit);
    b.SetSize(2, 2);
    try {
      b.LoadFromStream(&s);
      if (int64_t(b.GetWidth()) * b.GetHeight() > int64_t(size) * 8 + 8) __builtin_trap();
      vcl::TMemoryStream out;
      b.SaveToStream(&out);
    } catch (const vcl::Exception&) {
      if (b.GetWidth() != 2 || b.GetHeight() != 2) __builtin_trap();  // refused: left as it was
    }
  }
  vcl::TMemoryStream s;
  Fill(s, data, size);
  try {
    vcl::ReadBmpFileHeader(&s);
    vcl::ReadBmpInfoHeader(&s);
  } catch (const vcl::Exception&) {
  }
}

void FrameBufferBmp(const uint8_t* data, size_t size) {
  vcl::TMemoryStream s;
  Fill(s, data, size);
  TZNXBitmap b(3, 1);
  b.Data = {1, 2, 3};
  try {
    b.LoadFromStream(&s);
  } catch (const vcl::Exception&) {
    if (b.GetWidth() != 3 || b.GetHeight() != 1 || b.Data != std::vector<uint32_t>{1, 2, 3}) __builtin_trap();
    return;
  }
  if (int64_t(b.GetWidth()) * b.GetHeight() * 3 > int64_t(size)) __builtin_trap();
  // Its own layouts read back the same (alpha is not kept).
  for (bool wide : {false, true}) {
    vcl::TMemoryStream out;
    if (wide)
      b.SaveToStream32bit(&out);
    else
      b.SaveToStream(&out);
    out.SetPosition(0);
    TZNXBitmap back;
    back.LoadFromStream(&out);
    if (back.GetWidth() != b.GetWidth() || back.GetHeight() != b.GetHeight()) __builtin_trap();
    for (size_t i = 0; i < b.Data.size(); ++i)
      if ((back.Data[i] & 0xFFFFFF) != (b.Data[i] & 0xFFFFFF)) __builtin_trap();
  }
}

void Png(const uint8_t* data, size_t size) {
  vcl::TMemoryStream s;
  Fill(s, data, size);
  vcl::TPngImage png;
  try {
    png.LoadFromStream(&s);
    vcl::TBitmap b;
    b.Assign(&png);
    vcl::TMemoryStream out;
    if (!png.Bitmap().GetEmpty()) png.SaveToStream(&out);
  } catch (const vcl::Exception&) {
  }
}

void RawFrame(const uint8_t* data, size_t size) {
  if (size < 4) return;
  static const int32_t kDepths[] = {32, 24, 16, 15, 8, 0};
  const int64_t bpp = kDepths[data[0] % 6];
  const int64_t width = (data[1] | (data[2] & 0x0F) << 8);
  const int64_t height = 1 + data[3] % 64;
  const bool bottomUp = data[2] & 0x10, swap = data[2] & 0x20;
  data += 4;
  size -= 4;
  // As the decoder's bitmap mode checks a raw frame: rows padded to 4 bytes, 15-bit pixels in
  // 16-bit words.
  const bool depthOk = bpp == 32 || bpp == 24 || bpp == 16 || bpp == 15;
  const int64_t rowBytes = depthOk ? ((width * (bpp == 15 ? 16 : bpp) + 31) / 32) * 4 : 0;
  if (!depthOk || width <= 0 || rowBytes * height > static_cast<int64_t>(size)) return;
  // The bytes exactly, so that a read past them is seen.
  std::vector<uint8_t> bits(data, data + rowBytes * height);
  TZNXBitmap b;
  b.AssignFromDIB(static_cast<int32_t>(bpp), static_cast<int32_t>(width), static_cast<int32_t>(height), bits.data(),
                  bottomUp, swap);
  if (b.GetWidth() != width || b.GetHeight() != height) __builtin_trap();
  const std::vector<uint8_t> dib = b.GetDIB24();
  TZNXBitmap c(static_cast<int32_t>(width), static_cast<int32_t>(height));
  c.SetDIB24(dib.data());
  for (size_t i = 0; i < b.Data.size(); ++i)
    if ((c.Data[i] & 0xFFFFFF) != (b.Data[i] & 0xFFFFFF)) __builtin_trap();
}

void Loader(const uint8_t* data, size_t size) {
  vcl::TMemoryStream s;
  Fill(s, data, size);
  TZNXBitmap b;
  try {
    VclLoadImgFromStream(&s, &b);
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 5;
  ++data;
  --size;
  switch (mode) {
    case 0: VclBmp(data, size); break;
    case 1: FrameBufferBmp(data, size); break;
    case 2: Png(data, size); break;
    case 3: RawFrame(data, size); break;
    default: Loader(data, size); break;
  }
  return 0;
}
