// Fuzzes the JPEG paths that take bytes from cameras and peers: the frame-end counter over chunks,
// the marker walk of a buffered frame in both modes, and decoding through the run-time bound
// libjpeg (into 32-bit pictures and into bitmaps, from memory and from a plain stream) and through
// the framework's JPEG image, alone and after the Huffman-table repair of Motion-JPEG frames.
// Pictures are decoded only when their header promises at most a million pixels, so that each run
// stays small. Besides raw inputs, some runs patch a valid frame made here (the input gives the
// patches and where to cut it), so that the decoders' deeper stages are reached without a corpus.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUImg.h"
#include "core/ZNU_libJPEG_IO.h"
#include "fuzz/FuzzPictures.h"
#include "platform/vcl/Jpeg.h"
#include "platform/vcl/Streams.h"

namespace {

// A stream that is not a memory stream and hands out at most 700 bytes a read.
class TTrickleStream : public vcl::TStream {
 public:
  TTrickleStream(const uint8_t* data, size_t size) : FData(data), FSize(int64_t(size)) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>({Count, FSize - FPos, 700}));
    if (n > 0) std::memcpy(Buffer, FData + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, vcl::TSeekOrigin Origin) override {
    const int64_t base = Origin == vcl::soBeginning ? 0 : Origin == vcl::soCurrent ? FPos : FSize;
    FPos = std::clamp<int64_t>(base + Offset, 0, FSize);
    return FPos;
  }

 private:
  const uint8_t* FData;
  int64_t FSize;
  int64_t FPos = 0;
};

constexpr int64_t kMaxFuzzPixels = 1 << 20;

// The header's promise is small enough to decode in a fuzz run.
bool SmallPicture(const uint8_t* data, size_t size) { return fuzz_pictures::SmallJpeg(data, size, kMaxFuzzPixels); }

// A valid baseline frame of 48 x 32 pixels.
const std::vector<uint8_t>& BaseFrame() {
  static const std::vector<uint8_t> frame = [] {
    std::vector<uint8_t> px(48 * 32 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + (i >> 7) * 13);
    vcl::TMemoryStream s;
    ZNU_libJPEG_IO::WriteJpegStreamBGRA(px.data(), 48, 32, &s, 80, "fuzz");
    return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
  }();
  return frame;
}

// The same frame as a Motion-JPEG frame of the AVI1 kind: an AVI1 header, no Huffman tables.
const std::vector<uint8_t>& BaseAVI1Frame() {
  static const std::vector<uint8_t> frame = [] {
    const std::vector<uint8_t>& j = BaseFrame();
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    size_t i = 2;
    while (i + 3 < j.size() && j[i] == 0xFF) {
      const uint8_t code = j[i + 1];
      const size_t end = code == 0xDA ? j.size() : i + 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
      if (code != 0xC4 && code != 0xE0) out.insert(out.end(), j.begin() + long(i), j.begin() + long(std::min(end, j.size())));
      if (code == 0xDA) break;
      i = end;
    }
    return out;
  }();
  return frame;
}

// The base frame with the input's patches (a two-byte offset and a byte each), cut to a length the
// first input byte picks.
std::vector<uint8_t> PatchedFrame(const uint8_t* data, size_t size, bool Avi1) {
  std::vector<uint8_t> f = Avi1 ? BaseAVI1Frame() : BaseFrame();
  if (size == 0 || f.empty()) return f;
  for (size_t i = 1; i + 2 < size; i += 3) f[((size_t(data[i]) << 8) | data[i + 1]) % f.size()] = data[i + 2];
  if (data[0] < 128) f.resize(f.size() * (64 + data[0]) / 192);
  return f;
}

int Run(uint8_t mode, const uint8_t* data, size_t size);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  if (mode % 8 >= 6) {
    const std::vector<uint8_t> f = PatchedFrame(data + 1, size - 1, mode % 8 == 7);
    for (uint8_t m : {1, 2, 3, 5}) Run(uint8_t(m | (mode & 0x80)), f.data(), f.size());
    return 0;
  }
  return Run(mode, data + 1, size - 1);
}

namespace {

int Run(uint8_t mode, const uint8_t* data, size_t size) {
  vcl::TMemoryStream memory;
  if (size > 0) memory.WriteBuffer(data, int64_t(size));
  memory.SetPosition(0);

  switch (mode % 8) {
    case 0: {  // the frame-end counter, over chunks whose size the next byte picks
      const size_t chunk = size > 0 ? 1 + data[0] % 64 : 1;
      uint8_t last = 0;
      bool inFrame = false, waitStart = true;
      for (size_t i = 0; i < size; i += chunk)
        CheckJPEG(data + i, int32_t(std::min(chunk, size - i)), last, inFrame, waitStart);
      break;
    }
    case 1: {  // the marker walk, both modes, from every start the stream offers
      for (TZNJpegIntegrity m : {znjiFast, znjiFull}) {
        memory.SetPosition(size > 0 ? data[0] % (size + 1) : 0);
        uint64_t start = 0, frameSize = 0;
        CheckJpegIntegrity(&memory, start, frameSize, m);
        if (start > size || start + frameSize > size) __builtin_trap();
      }
      break;
    }
    case 2: {  // libjpeg into a 32-bit picture, from memory and from a trickling stream
      if (!SmallPicture(data, size)) break;
      std::vector<uint8_t> pixels;
      auto allocate = [&](int32_t w, int32_t h) {
        pixels.assign(size_t(w) * size_t(h) * 4, 0);
        return pixels.data();
      };
      ZNU_libJPEG_IO::ReadJpegStreamBGRA(&memory, allocate, mode & 0x80);
      TTrickleStream trickle(data, size);
      ZNU_libJPEG_IO::ReadJpegStreamBGRA(&trickle, allocate, false);
      break;
    }
    case 3: {  // libjpeg into a bitmap
      if (!SmallPicture(data, size)) break;
      vcl::TBitmap bmp;
      ZNU_libJPEG_IO::ReadJpegStream(&memory, &bmp, mode & 0x80);
      break;
    }
    case 4: {  // the framework's JPEG image
      if (!SmallPicture(data, size)) break;
      try {
        vcl::TJPEGImage jpeg;
        jpeg.LoadFromStream(&memory);
        vcl::TBitmap bmp;
        bmp.Assign(&jpeg);
      } catch (const vcl::Exception&) {
      }
      break;
    }
    case 5: {  // the framework coder's decoder into a frame, with the Motion-JPEG table repair
      if (!SmallPicture(data, size)) break;
      vcl::TMemoryStream repaired;
      repaired.WriteBuffer(data, int64_t(size));
      InsertStandardHuffmanTables(&repaired);
      TZNXBitmap frame;
      try {
        VclLoadImgFromStream(&repaired, &frame);
      } catch (const vcl::Exception&) {
      }
      break;
    }
  }
  return 0;
}

}  // namespace
