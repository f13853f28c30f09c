// HWL images: the header, the coding of quantised planes into 2-bit classes and packed values, the
// stream and file readers and writers, and the decoding of a file into pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <memory>

#include "core/ZNUWaveFuncs.h"
#include "core/ZNUWaveletCodec.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

namespace {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutF64(uint8_t* p, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
}
double GetF64(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Bytes of a class map of `entries` entries and of `values` values of qb bits, in 64 bits.
uint64_t ClassBytes(uint64_t entries) { return (entries + 3) / 4; }
uint64_t ValueBytes(uint64_t values, uint32_t qb) { return (values * qb + 7) / 8; }

// The coded form of one plane: its class entries and its values, each packed.
struct TCodedPlane {
  uint32_t Entries = 0;
  uint32_t Values = 0;
  std::vector<uint8_t> ClassMap;
  std::vector<uint8_t> ValueBits;
};

// Appends values of a fixed bit width to a buffer sized for all of them, from the lowest bit of
// each byte on.
class TBitWriter {
 public:
  TBitWriter(uint8_t* Out, uint32_t Bits) : FOut(Out), FBits(Bits), FMask((1u << Bits) - 1u) {}
  void Put(uint32_t v) {
    FAcc |= uint64_t(v & FMask) << FCount;
    FCount += FBits;
    if (FCount >= 32) {
      for (int i = 0; i < 4; ++i) FOut[FAt++] = uint8_t(FAcc >> (8 * i));
      FAcc >>= 32;
      FCount -= 32;
    }
  }
  // The bytes written, the last one partly filled.
  size_t Finish() {
    while (FCount > 0) {
      FOut[FAt++] = uint8_t(FAcc);
      FAcc >>= 8;
      FCount = FCount > 8 ? FCount - 8 : 0;
    }
    return FAt;
  }

 private:
  uint8_t* FOut;
  uint32_t FBits, FMask;
  uint64_t FAcc = 0;
  uint32_t FCount = 0;
  size_t FAt = 0;
};

// Codes n coefficients: class 2 / 3 with the magnitude for non-zero values; for a zero, a run of
// the r zeros that follow it (never reaching the last coefficient, at most Rcap) when r > Rmin,
// else class 0. Magnitudes keep their low qb bits (the quantiser never makes larger ones).
template <class T>
TCodedPlane CodePlane(const T* c, uint64_t n, uint32_t qb) {
  TCodedPlane out;
  // Every coefficient makes at most one entry and one value (a run's two entries and one value
  // cover at least eight coefficients).
  out.ClassMap.resize(size_t(n / 4 + 8));
  out.ValueBits.resize(size_t(n + 8));
  TBitWriter classes(out.ClassMap.data(), 2), values(out.ValueBits.data(), qb);
  const uint64_t rmin = (qb + 4) / 2;
  const uint64_t rcap = (uint64_t(1) << (qb + 2)) - 1;
  const uint32_t mask = (1u << qb) - 1u;
  uint64_t entries = 0, nvalues = 0;
  for (uint64_t i = 0; i < n;) {
    const int32_t v = c[i];
    if (v > 0) {
      classes.Put(2);
      values.Put(uint32_t(v));
      ++entries, ++nvalues, ++i;
    } else if (v < 0) {
      classes.Put(3);
      values.Put(uint32_t(0) - uint32_t(v));
      ++entries, ++nvalues, ++i;
    } else {
      // The zeros after i, below the last index and at most Rcap of them.
      const uint64_t limit = std::min<uint64_t>(rcap, n >= i + 2 ? n - i - 2 : 0);
      uint64_t r = 0;
      while (r < limit && c[i + 1 + r] == 0) ++r;
      if (r > rmin) {
        classes.Put(1);
        classes.Put(uint32_t(r >> qb));
        values.Put(uint32_t(r) & mask);
        entries += 2, ++nvalues;
        i += r + 1;
      } else {
        classes.Put(0);
        ++entries, ++i;
      }
    }
  }
  out.ClassMap.resize(classes.Finish());
  out.ValueBits.resize(values.Finish());
  out.Entries = uint32_t(entries);
  out.Values = uint32_t(nvalues);
  return out;
}

// Decodes one plane from its class map and values into c (n entries, cleared first).
template <class T>
void DecodePlane(const uint8_t* classMap, uint32_t entries, const uint8_t* valueBits, uint32_t nvalues,
                 uint32_t qb, T* c, uint64_t n) {
  std::fill(c, c + n, 0);
  auto entry = [&](uint64_t e) -> uint32_t { return (classMap[e >> 2] >> ((e & 3) * 2)) & 3u; };
  // Values are read in order, so a running bit position serves them.
  uint64_t bitPos = 0;
  auto nextValue = [&]() -> uint32_t {
    const uint64_t byte = bitPos >> 3;
    const uint32_t shift = uint32_t(bitPos & 7);
    // A value of up to 8 bits spans at most two bytes; the second exists whenever it is needed.
    uint32_t word = valueBits[byte];
    if (shift + qb > 8) word |= uint32_t(valueBits[byte + 1]) << 8;
    bitPos += qb;
    return (word >> shift) & ((1u << qb) - 1u);
  };
  uint64_t e = 0, v = 0, i = 0;
  while (e < entries && v < nvalues && i < n) {
    switch (entry(e)) {
      case 0:
        c[i] = 0;
        break;
      case 2:
        c[i] = T(nextValue());
        ++v;
        break;
      case 3:
        c[i] = T(-int32_t(nextValue()));
        ++v;
        break;
      default: {  // a run of zeros
        if (e + 1 >= entries) return;
        const uint64_t r = (uint64_t(entry(e + 1)) << qb) + nextValue();
        if (i + r + 1 >= n) return;
        // The coefficients are 0 already.
        i += r;
        ++e;
        ++v;
        break;
      }
    }
    ++e;
    ++i;
  }
}

bool QuantBitsValid(uint32_t qb) { return qb >= 1 && qb <= 8; }

[[noreturn]] void RaiseTooLarge(uint64_t Width, uint64_t Height) {
  throw vcl::EWriteError("HWL pictures are limited to 8192 x 8192 pixels; this one is " + std::to_string(Width) +
                         " x " + std::to_string(Height));
}

// The image's bytes, or nothing when the arguments describe no image a reader could decode.
template <class T>
std::vector<uint8_t> EncodeImage(const T* Plane1, const T* Plane2, const T* Plane3, uint32_t Width,
                                 uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
                                 pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV) {
  if (Bpp != 8 && Bpp != 24) return {};
  const int planes = Bpp == 8 ? 1 : 3;
  const T* plane[3] = {Plane1, Plane2, Plane3};
  pfarray table[3] = {Table1, Table2, Table3};
  const uint32_t qb[3] = {QuantBitsY, QuantBitsU, QuantBitsV};
  if (Depth > HWLMaxDepth || Width > 0xFFFF || Height > 0xFFFF) return {};
  for (int p = 0; p < planes; ++p)
    if (!plane[p] || !table[p] || !QuantBitsValid(qb[p])) return {};
  if (uint64_t(Width) * Height > HWLMaxPixels) RaiseTooLarge(Width, Height);

  HWL_Header h;
  h.width = uint16_t(Width);
  h.height = uint16_t(Height);
  h.bpp = uint8_t(Bpp);
  h.depth = uint8_t(Depth);
  h.quantbitsy = uint8_t(QuantBitsY);
  h.quantbitsu = uint8_t(QuantBitsU);
  h.quantbitsv = uint8_t(QuantBitsV);
  const uint64_t n = uint64_t(Width) * Height;
  TCodedPlane coded[3];
  hwl_codec::ParallelBands(size_t(planes), 1, [&](size_t p0, size_t p1) {
    for (size_t p = p0; p < p1; ++p) coded[p] = CodePlane(plane[p], n, qb[p]);
  });
  h.bitsr = coded[0].Entries;
  h.datar = coded[0].Values;
  if (planes == 3) {
    h.bitsg = coded[1].Entries;
    h.datag = coded[1].Values;
    h.bitsb = coded[2].Entries;
    h.datab = coded[2].Values;
  }

  const size_t tableBytes = (size_t(Depth) + 2) * 8;
  size_t total = HWLHeaderSize + tableBytes * planes;
  for (int p = 0; p < planes; ++p) total += coded[p].ClassMap.size() + coded[p].ValueBits.size();
  std::vector<uint8_t> out(total);
  HWLHeaderToBytes(h, out.data());
  size_t at = HWLHeaderSize;
  for (int p = 0; p < planes; ++p)
    for (uint32_t k = 0; k < Depth + 2; ++k, at += 8) PutF64(out.data() + at, table[p][k]);
  for (int p = 0; p < planes; ++p) {
    std::copy(coded[p].ClassMap.begin(), coded[p].ClassMap.end(), out.begin() + std::ptrdiff_t(at));
    at += coded[p].ClassMap.size();
    std::copy(coded[p].ValueBits.begin(), coded[p].ValueBits.end(), out.begin() + std::ptrdiff_t(at));
    at += coded[p].ValueBits.size();
  }
  return out;
}

enum class TReadResult { Done, Short, BadHeader, OtherBpp };

// Reads one image from the stream's position: header, tables, then each plane's class map and
// values, each read only when the stream holds all of it.
// With Expected, only an image of its size, bpp and depth is read (BadHeader otherwise): the
// caller sized the planes from it.
template <class T>
TReadResult ReadImage(vcl::TStream* Stream, const HWL_Header* Expected, T* Plane1, T* Plane2, T* Plane3,
                      pfarray Table1, pfarray Table2, pfarray Table3) {
  auto remaining = [&]() -> uint64_t {
    const int64_t left = Stream->GetSize() - Stream->GetPosition();
    return left > 0 ? uint64_t(left) : 0;
  };
  auto read = [&](void* buffer, uint64_t count) {
    return count == 0 || Stream->Read(buffer, int64_t(count)) == int64_t(count);
  };
  uint8_t raw[HWLHeaderSize];
  if (remaining() < HWLHeaderSize || !read(raw, HWLHeaderSize)) return TReadResult::Short;
  const HWL_Header h = HWLHeaderFromBytes(raw);
  if (h.bpp != 8 && h.bpp != 24) return TReadResult::OtherBpp;
  if (!HWLHeaderValid(h)) return TReadResult::BadHeader;
  if (Expected && (h.width != Expected->width || h.height != Expected->height || h.bpp != Expected->bpp ||
                   h.depth != Expected->depth))
    return TReadResult::BadHeader;
  const int planes = h.bpp == 8 ? 1 : 3;
  T* plane[3] = {Plane1, Plane2, Plane3};
  pfarray table[3] = {Table1, Table2, Table3};
  for (int p = 0; p < planes; ++p)
    if (!plane[p] || !table[p]) return TReadResult::BadHeader;

  const uint32_t entriesOfTable = uint32_t(h.depth) + 2;
  const uint64_t tableBytes = uint64_t(entriesOfTable) * 8;
  if (remaining() < tableBytes * planes) return TReadResult::Short;
  std::vector<uint8_t> buf(tableBytes * planes);
  if (!read(buf.data(), buf.size())) return TReadResult::Short;
  for (int p = 0; p < planes; ++p)
    for (uint32_t k = 0; k < entriesOfTable; ++k) table[p][k] = GetF64(buf.data() + (p * tableBytes) + k * 8);

  const uint64_t n = uint64_t(h.width) * h.height;
  const uint32_t bits[3] = {h.bitsr, h.bitsg, h.bitsb};
  const uint32_t data[3] = {h.datar, h.datag, h.datab};
  const uint32_t qb[3] = {h.quantbitsy, h.quantbitsu, h.quantbitsv};
  // Each plane's bytes are read in turn; the planes that are all there are then decoded side by
  // side.
  std::vector<uint8_t> classMap[3], values[3];
  int complete = 0;
  for (; complete < planes; ++complete) {
    const int p = complete;
    const uint64_t cb = ClassBytes(bits[p]);
    if (remaining() < cb) break;
    classMap[p].resize(cb);
    if (!read(classMap[p].data(), cb)) break;
    const uint64_t vb = ValueBytes(data[p], qb[p]);
    if (remaining() < vb) break;
    // One spare zero byte lets the value reader look one byte ahead at the end.
    values[p].assign(vb + 1, 0);
    if (!read(values[p].data(), vb)) break;
  }
  hwl_codec::ParallelBands(size_t(complete), 1, [&](size_t p0, size_t p1) {
    for (size_t p = p0; p < p1; ++p)
      DecodePlane(classMap[p].data(), bits[p], values[p].data(), data[p], qb[p], plane[p], n);
  });
  return complete == planes ? TReadResult::Done : TReadResult::Short;
}

[[noreturn]] void RaiseBadImage(const std::string& FileName) {
  throw vcl::EReadError("Invalid HWL image in file \"" + FileName + "\"");
}

// Reads one image from an open file; a short file raises EReadError, a header no reader can
// decode (or, with Expected, another than Expected) raises EReadError naming the file.
template <class T>
void ReadFileImage(vcl::TStream* File, const std::string& FileName, const HWL_Header* Expected, T* Plane1, T* Plane2,
                   T* Plane3, pfarray Table1, pfarray Table2, pfarray Table3) {
  switch (ReadImage(File, Expected, Plane1, Plane2, Plane3, Table1, Table2, Table3)) {
    case TReadResult::Done:
    case TReadResult::OtherBpp:
      return;
    case TReadResult::Short:
      throw vcl::EReadError("Stream read error");
    case TReadResult::BadHeader:
      RaiseBadImage(FileName);
  }
}

}  // namespace

void HWLHeaderToBytes(const HWL_Header& Header, uint8_t* Bytes) {
  for (int i = 0; i < 3; ++i) PutU16(Bytes + 2 * i, uint16_t(Header.ID[i]));
  PutU16(Bytes + 6, Header.width);
  PutU16(Bytes + 8, Header.height);
  Bytes[10] = Header.bpp;
  Bytes[11] = Header.depth;
  PutU32(Bytes + 12, Header.bitsr);
  PutU32(Bytes + 16, Header.bitsg);
  PutU32(Bytes + 20, Header.bitsb);
  PutU32(Bytes + 24, Header.datar);
  PutU32(Bytes + 28, Header.datag);
  PutU32(Bytes + 32, Header.datab);
  Bytes[36] = Header.quantbitsy;
  Bytes[37] = Header.quantbitsu;
  Bytes[38] = Header.quantbitsv;
}

HWL_Header HWLHeaderFromBytes(const uint8_t* Bytes) {
  HWL_Header h;
  for (int i = 0; i < 3; ++i) h.ID[i] = char16_t(GetU16(Bytes + 2 * i));
  h.width = GetU16(Bytes + 6);
  h.height = GetU16(Bytes + 8);
  h.bpp = Bytes[10];
  h.depth = Bytes[11];
  h.bitsr = GetU32(Bytes + 12);
  h.bitsg = GetU32(Bytes + 16);
  h.bitsb = GetU32(Bytes + 20);
  h.datar = GetU32(Bytes + 24);
  h.datag = GetU32(Bytes + 28);
  h.datab = GetU32(Bytes + 32);
  h.quantbitsy = Bytes[36];
  h.quantbitsu = Bytes[37];
  h.quantbitsv = Bytes[38];
  return h;
}

bool HWLHeaderValid(const HWL_Header& Header) {
  if (Header.bpp != 8 && Header.bpp != 24) return false;
  if (Header.depth > HWLMaxDepth) return false;
  const uint64_t n = uint64_t(Header.width) * Header.height;
  if (n > HWLMaxPixels) return false;
  const int planes = Header.bpp == 8 ? 1 : 3;
  const uint32_t bits[3] = {Header.bitsr, Header.bitsg, Header.bitsb};
  const uint32_t data[3] = {Header.datar, Header.datag, Header.datab};
  const uint32_t qb[3] = {Header.quantbitsy, Header.quantbitsu, Header.quantbitsv};
  for (int p = 0; p < planes; ++p) {
    if (!QuantBitsValid(qb[p])) return false;
    // Every entry stands for at least one coefficient and every value belongs to an entry.
    if (bits[p] > n || data[p] > bits[p]) return false;
  }
  return true;
}

uint64_t HWLBytesRead(const HWL_Header& Header, uint64_t Available) {
  if (Available < HWLHeaderSize) return 0;
  uint64_t at = HWLHeaderSize;
  const int planes = Header.bpp == 8 ? 1 : 3;
  const uint64_t tables = (uint64_t(Header.depth) + 2) * 8 * planes;
  if (Available - at < tables) return at;
  at += tables;
  const uint32_t bits[3] = {Header.bitsr, Header.bitsg, Header.bitsb};
  const uint32_t data[3] = {Header.datar, Header.datag, Header.datab};
  const uint32_t qb[3] = {Header.quantbitsy, Header.quantbitsu, Header.quantbitsv};
  for (int p = 0; p < planes; ++p) {
    for (const uint64_t part : {ClassBytes(bits[p]), ValueBytes(data[p], qb[p])}) {
      if (Available - at < part) return at;
      at += part;
    }
  }
  return at;
}

uint64_t HWLImageBytes(const HWL_Header& Header) { return HWLBytesRead(Header, UINT64_MAX); }

void WriteHWLToStream(vcl::TStream* Stream, piarray Plane1, piarray Plane2, piarray Plane3, uint32_t Width,
                      uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
                      pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV) {
  if (!Stream) return;
  const std::vector<uint8_t> bytes =
      EncodeImage<int32_t>(Plane1, Plane2, Plane3, Width, Height, Bpp, Depth, Table1, Table2, Table3, QuantBitsY,
                           QuantBitsU, QuantBitsV);
  if (!bytes.empty()) Stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void WriteHWLToStream(vcl::TStream* Stream, const int16_t* Plane1, const int16_t* Plane2, const int16_t* Plane3,
                      uint32_t Width, uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
                      pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV) {
  if (!Stream) return;
  const std::vector<uint8_t> bytes =
      EncodeImage<int16_t>(Plane1, Plane2, Plane3, Width, Height, Bpp, Depth, Table1, Table2, Table3, QuantBitsY,
                           QuantBitsU, QuantBitsV);
  if (!bytes.empty()) Stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void WriteHWL(const std::string& FileName, piarray Plane1, piarray Plane2, piarray Plane3, uint32_t Width,
              uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2, pfarray Table3,
              uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV) {
  vcl::TFileStream file(FileName, vcl::fmCreate);
  WriteHWLToStream(&file, Plane1, Plane2, Plane3, Width, Height, Bpp, Depth, Table1, Table2, Table3, QuantBitsY,
                   QuantBitsU, QuantBitsV);
}

void WriteHWL(const std::string& FileName, const int16_t* Plane1, const int16_t* Plane2, const int16_t* Plane3,
              uint32_t Width, uint32_t Height, uint32_t Bpp, uint32_t Depth, pfarray Table1, pfarray Table2,
              pfarray Table3, uint32_t QuantBitsY, uint32_t QuantBitsU, uint32_t QuantBitsV) {
  vcl::TFileStream file(FileName, vcl::fmCreate);
  WriteHWLToStream(&file, Plane1, Plane2, Plane3, Width, Height, Bpp, Depth, Table1, Table2, Table3, QuantBitsY,
                   QuantBitsU, QuantBitsV);
}

bool ReadHWLFromStream(vcl::TStream* Stream, piarray Plane1, piarray Plane2, piarray Plane3, pfarray Table1,
                       pfarray Table2, pfarray Table3) {
  if (!Stream) return false;
  return ReadImage(Stream, nullptr, Plane1, Plane2, Plane3, Table1, Table2, Table3) == TReadResult::Done;
}

bool ReadHWLFromStream(vcl::TStream* Stream, const HWL_Header& Expected, piarray Plane1, piarray Plane2,
                       piarray Plane3, pfarray Table1, pfarray Table2, pfarray Table3) {
  if (!Stream) return false;
  return ReadImage(Stream, &Expected, Plane1, Plane2, Plane3, Table1, Table2, Table3) == TReadResult::Done;
}

bool ReadHWLFromStream(vcl::TStream* Stream, const HWL_Header& Expected, int16_t* Plane1, int16_t* Plane2,
                       int16_t* Plane3, pfarray Table1, pfarray Table2, pfarray Table3) {
  if (!Stream) return false;
  return ReadImage(Stream, &Expected, Plane1, Plane2, Plane3, Table1, Table2, Table3) == TReadResult::Done;
}

void ReadHWL(const std::string& FileName, piarray Plane1, piarray Plane2, piarray Plane3, pfarray Table1,
             pfarray Table2, pfarray Table3) {
  vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  ReadFileImage(&file, FileName, nullptr, Plane1, Plane2, Plane3, Table1, Table2, Table3);
}

void ReadHeaderHWL(const std::string& FileName, HWL_Header& Header) {
  vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  uint8_t raw[HWLHeaderSize];
  file.ReadBuffer(raw, HWLHeaderSize);
  Header = HWLHeaderFromBytes(raw);
}

void HWL2Mem(std::vector<uint8_t>& Pixels, HWL_Header& Header, const std::string& FileName, bool Resize) {
  // One open file serves the header and the planes, and the planes are read only when the file
  // still has the header the buffers were sized from.
  vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  uint8_t raw[HWLHeaderSize];
  file.ReadBuffer(raw, HWLHeaderSize);
  Header = HWLHeaderFromBytes(raw);
  if (!HWLHeaderValid(Header)) RaiseBadImage(FileName);
  file.SetPosition(0);
  const uint32_t w = Header.width, h = Header.height, d = Header.depth;
  const size_t n = size_t(w) * h;
  const size_t bytes = Header.bpp == 8 ? n : n * 4;
  if (Resize)
    Pixels.assign(bytes, 0);
  else if (Pixels.size() != bytes)
    throw vcl::EArgumentException("The pixel buffer does not have the size of the HWL picture");

  double tables[3][HWLTableEntries] = {};
  const int planes = Header.bpp == 8 ? 1 : 3;
  std::vector<int16_t> q[3];
  for (int p = 0; p < planes; ++p) q[p].resize(n);
  ReadFileImage(&file, FileName, &Header, q[0].data(), planes == 3 ? q[1].data() : nullptr,
                planes == 3 ? q[2].data() : nullptr, tables[0], tables[1], tables[2]);
  const int16_t* planeQ[3] = {q[0].data(), q[1].data(), q[2].data()};
  const double* planeTables[3] = {tables[0], tables[1], tables[2]};
  hwl_codec::TWorkspace work;
  uint8_t* out = Pixels.data();
  hwl_codec::InvertPlanes(planes, planeQ, planeTables, w, h, d, work, [&](size_t y, const double* const* rows) {
    if (planes == 1) {
      uint8_t* px = out + y * w;
      for (size_t x = 0; x < w; ++x) px[x] = hwl_codec::SampleToByte(rows[0][x]);
      return;
    }
    uint8_t* px = out + y * w * 4;
    for (size_t x = 0; x < w; ++x, px += 4) {
      px[0] = hwl_codec::SampleToByte(rows[2][x]);
      px[1] = hwl_codec::SampleToByte(rows[1][x]);
      px[2] = hwl_codec::SampleToByte(rows[0][x]);
      px[3] = 0;
    }
  });
}
