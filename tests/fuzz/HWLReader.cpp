// Fuzzes the HWL readers with bytes from outside, and the coder with planes made from them. The
// first byte picks the case:
//   0: the image reader into planes sized from the header (when the header is one a reader takes;
//      large sizes are folded into 128 × 128);
//   1: the coder's decode (read, inverse, re-encode, result image), with the header's size folded
//      into 1 .. 64 so that a run stays fast;
//   2: a plane made from the bytes is written and read back, and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "core/ZNUWavelet.h"
#include "platform/vcl/Streams.h"

namespace {

void Fill(vcl::TMemoryStream& s, const uint8_t* data, size_t size) {
  if (size) s.WriteBuffer(data, static_cast<int64_t>(size));
  s.SetPosition(0);
}

void ReadIntoPlanes(const uint8_t* data, size_t size) {
  if (size < HWLHeaderSize) return;
  std::vector<uint8_t> bytes(data, data + size);
  data = bytes.data();
  HWL_Header h = HWLHeaderFromBytes(data);
  if (HWLHeaderValid(h) && size_t(h.width) * h.height > 16384) {
    // Large pictures only cost time here: fold them into 128 × 128.
    h.width = uint16_t(1 + h.width % 128);
    h.height = uint16_t(1 + h.height % 128);
    HWLHeaderToBytes(h, bytes.data());
  }
  if (!HWLHeaderValid(h)) {
    vcl::TMemoryStream s;
    Fill(s, data, size);
    double t[HWLTableEntries];
    int32_t dummy[1];
    // Refused before the planes are touched.
    if (ReadHWLFromStream(&s, dummy, dummy, dummy, t, t, t)) std::abort();
    return;
  }
  const size_t n = size_t(h.width) * h.height;
  std::vector<int32_t> p1(n), p2(n), p3(n);
  double t1[HWLTableEntries], t2[HWLTableEntries], t3[HWLTableEntries];
  vcl::TMemoryStream s;
  Fill(s, data, size);
  ReadHWLFromStream(&s, p1.data(), p2.data(), p3.data(), t1, t2, t3);
}

void DecodeWithCoder(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (bytes.size() >= HWLHeaderSize) {
    HWL_Header h = HWLHeaderFromBytes(bytes.data());
    h.width = uint16_t(1 + h.width % 64);
    h.height = uint16_t(1 + h.height % 64);
    HWLHeaderToBytes(h, bytes.data());
  }
  vcl::TMemoryStream s;
  Fill(s, bytes.data(), bytes.size());
  TWavelet wl;
  wl.ReadHWLFromStream(&s);
}

void WriteAndReadBack(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t qb = 1 + data[0] % 8;
  const uint32_t w = 1 + data[1] % 64;
  data += 2;
  size -= 2;
  const uint32_t h = uint32_t(1 + size / w);
  const int32_t maxv = (1 << qb) - 1;
  std::vector<int32_t> plane(size_t(w) * h, 0);
  for (size_t i = 0; i < size; ++i) {
    // Mostly zeros, so that runs of every length occur.
    const int8_t v = int8_t(data[i]);
    plane[i] = (v & 3) ? 0 : (v >> 2) % (maxv + 1);
  }
  double table[2] = {1.0, 2.0};
  vcl::TMemoryStream s;
  WriteHWLToStream(&s, plane.data(), nullptr, nullptr, w, h, 8, 0, table, nullptr, nullptr, qb, 0, 0);
  s.SetPosition(0);
  std::vector<int32_t> back(plane.size(), 7);
  double t[HWLTableEntries];
  if (!ReadHWLFromStream(&s, back.data(), nullptr, nullptr, t, nullptr, nullptr) || back != plane) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 3;
  ++data;
  --size;
  switch (mode) {
    case 0:
      ReadIntoPlanes(data, size);
      break;
    case 1:
      DecodeWithCoder(data, size);
      break;
    default:
      WriteAndReadBack(data, size);
      break;
  }
  return 0;
}
