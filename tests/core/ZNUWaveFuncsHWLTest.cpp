// HWL images: byte layout, plane coding, readers and writers, hostile headers, and the exchange with
// the independent reference coder in tests/peers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"
#include "tests/core/WaveletTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using QPlane = std::vector<int32_t>;

// Copies the whole stream from its first byte, whatever the current position is.
Bytes StreamBytes(vcl::TMemoryStream& s) {
  return Bytes(s.Memory(), s.Memory() + s.GetSize());
}

// Formats up to count bytes from index from as upper-case pairs separated by spaces. Comparing i -
// from with count, rather than i with from + count, keeps the default SIZE_MAX from overflowing.
std::string Hex(const Bytes& b, size_t from = 0, size_t count = SIZE_MAX) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = from; i < b.size() && i - from < count; ++i) {
    if (!out.empty()) out += ' ';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// One grey image of the plane with a table of depth + 2 entries (1.0, 2.0, ...).
Bytes WriteGrey(const QPlane& plane, uint32_t w, uint32_t h, uint32_t qb, uint32_t depth = 0) {
  // An image of depth d has d detail bands and one more, plus the approximation band, hence d + 2
  // factors. The coder stores them as given, so simple numbers will do.
  std::vector<double> table(depth + 2);
  for (size_t i = 0; i < table.size(); ++i) table[i] = double(i + 1);
  vcl::TMemoryStream s;
  WriteHWLToStream(&s, const_cast<int32_t*>(plane.data()), nullptr, nullptr, w, h, 8, depth, table.data(), nullptr,
                   nullptr, qb, 0, 0);
  return StreamBytes(s);
}

// The image may start inside a larger buffer; a full header must be present from index at.
HWL_Header HeaderOf(const Bytes& image, size_t at = 0) { return HWLHeaderFromBytes(image.data() + at); }

// The class map and value bytes of a grey image (after header and table).
Bytes PlaneBytes(const Bytes& image, uint32_t depth = 0) {
  // At depth 0 this skips 39 header bytes and two 8-byte table entries, so the class map starts at
  // byte 55.
  return Bytes(image.begin() + HWLHeaderSize + (depth + 2) * 8, image.end());
}

TEST(HWLFormat, WorkedExamplesCodeByteForByte) {
  struct TCase {
    const char* name;
    QPlane plane;
    uint32_t qb;
    uint32_t bits, data;
    std::string bytes;  // class map, then value bytes
  };
  QPlane fiveThree = {5, -3};
  fiveThree.resize(16, 0);
  QPlane run7(10, 0), run6(9, 0);
  run7[8] = run7[9] = 1;  // a zero followed by 7 zeros: Rmin + 1 (qb 8), a run
  run6[7] = run6[8] = 1;  // a zero followed by 6 zeros: Rmin, no run
  // The class map holds 2-bit entries, lowest bits first: 0 is a single zero, 2 a positive value,
  // 3 a negative one, and 1 starts a run. The entry after a 1 gives the upper two bits of r, and
  // the next value gives the lower qb bits; the run covers r + 1 zeros. In the first case 1E 00
  // reads 2, 3, 1, 0, 0, with the values 5, 3 and 12. The run therefore covers 13 zeros, and the
  // fourteenth, being the last coefficient, gets its own class 0.
  const TCase cases[] = {
      {"5, -3 and fourteen zeros, qb 8", fiveThree, 8, 5, 3, "1E 00 05 03 0C"},
      {"the same with qb 4", fiveThree, 4, 5, 3, "1E 00 35 0C"},
      {"four zeros", QPlane(4, 0), 8, 4, 0, "00"},
      // Runs of r = 1023 (entries 1, 3, value 255) and r = 74 (entries 1, 0, value 74), then class 0.
      {"1100 zeros", QPlane(1100, 0), 8, 5, 2, "1D 00 FF 4A"},
      {"3-bit values", QPlane{5, 3, 7, 1}, 3, 4, 4, "AA DD 03"},
      // Entries 1, 0 (run r = 7, value 7), then 2, 2: 1 | 0 << 2 | 2 << 4 | 2 << 6.
      {"run of Rmin + 1", run7, 8, 4, 3, "A1 07 01 01"},
      {"no run of Rmin", run6, 8, 9, 2, "00 80 02 01 01"},
      // The last coefficient is never in a run: 2 + 6 zeros then a zero at the end.
      {"zeros up to the end", QPlane{1, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 9, 1, "02 00 00 01"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    const uint32_t n = uint32_t(t.plane.size());
    const Bytes image = WriteGrey(t.plane, n, 1, t.qb);
    const HWL_Header h = HeaderOf(image);
    // bitsr counts class entries and datar counts values; neither is a number of bytes. Five
    // entries take two bytes, and with qb 4 three values also take two.
    EXPECT_EQ(h.bitsr, t.bits);
    EXPECT_EQ(h.datar, t.data);
    EXPECT_EQ(Hex(PlaneBytes(image)), t.bytes);
    // And back.
    QPlane back(n, 77);
    double table[HWLTableEntries];
    vcl::TMemoryStream s;
    s.WriteBuffer(image.data(), int64_t(image.size()));
    s.SetPosition(0);
    EXPECT_TRUE(ReadHWLFromStream(&s, back.data(), nullptr, nullptr, table, nullptr, nullptr));
    EXPECT_EQ(back, t.plane);
    // The reader must consume exactly the image's bytes, so that whatever follows in the stream
    // can be read next.
    EXPECT_EQ(s.GetPosition(), s.GetSize());
  }
}

TEST(HWLFormat, HeaderAndTablesAreLittleEndianFieldByField) {
  QPlane plane = {5, -3};
  plane.resize(16, 0);
  const Bytes image = WriteGrey(plane, 4, 4, 8, 0);
  // Header, two table entries, and 5 plane bytes: two for the class map and three for the values.
  ASSERT_EQ(image.size(), 39u + 16u + 5u);
  EXPECT_EQ(Hex(image, 0, 39),
            "48 00 57 00 4C 00 "  // "HWL" in UTF-16LE
            "04 00 04 00 "        // width, height
            "08 00 "              // bpp, depth
            "05 00 00 00 00 00 00 00 00 00 00 00 "
            "03 00 00 00 00 00 00 00 00 00 00 00 "
            "08 00 00");          // bit widths as given
  // Table entries 1.0 and 2.0 as little-endian binary64.
  EXPECT_EQ(Hex(image, 39, 16), "00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40");
}

// A colour image as the writer takes it: quantised planes of w * h coefficients, and for each
// plane its bit width and depth + 2 table entries.
struct TColourImage {
  uint32_t w, h, depth;
  uint32_t qb[3];
  QPlane planes[3];
  std::vector<double> tables[3];
};

// Planes with long zero stretches, runs around the limits, and magnitudes up to 2^qb - 1.
QPlane RandomPlane(std::mt19937& rng, size_t n, uint32_t qb) {
  QPlane p(n, 0);
  const int32_t maxv = (1 << qb) - 1;
  std::uniform_int_distribution<int32_t> mag(1, maxv), kind(0, 9), stretch(0, 1200);
  // The plane starts out all zero, so zeros are made by moving i on. A stretch may carry i past n,
  // which just ends the loop.
  for (size_t i = 0; i < n;) {
    const int k = kind(rng);
    if (k < 3) {
      // The longest single run covers 4 << qb zeros, for example 8 at qb 1 and 1024 at qb 8. One
      // stretch stays below that, but neighbouring stretches can join and force the coder to split
      // them.
      i += size_t(stretch(rng)) % (size_t(4) << qb);  // a zero stretch around the run limits
    } else if (k < 8) {
      // Of the kinds 3 to 7, the odd ones give negative values. The magnitude is never 0, as the
      // sign lives in the class and zeros have classes of their own.
      p[i++] = mag(rng) * (k & 1 ? -1 : 1);
    } else {
      ++i;
    }
  }
  return p;
}

TColourImage RandomImage(std::mt19937& rng, uint32_t w, uint32_t h, uint32_t depth, uint32_t qy, uint32_t qu,
                         uint32_t qv) {
  TColourImage img{w, h, depth, {qy, qu, qv}, {}, {}};
  std::uniform_real_distribution<double> f(0, 300);
  for (int p = 0; p < 3; ++p) {
    img.planes[p] = RandomPlane(rng, size_t(w) * h, img.qb[p]);
    img.tables[p].resize(depth + 2);
    // Arbitrary fractions rather than real factors: the tables must come back bit for bit, and the
    // planes do not depend on them.
    for (double& t : img.tables[p]) t = f(rng);
  }
  return img;
}

void WriteColour(vcl::TStream* s, TColourImage& img) {
  WriteHWLToStream(s, img.planes[0].data(), img.planes[1].data(), img.planes[2].data(), img.w, img.h, 24,
                   img.depth, img.tables[0].data(), img.tables[1].data(), img.tables[2].data(), img.qb[0],
                   img.qb[1], img.qb[2]);
}

TEST(HWLFormat, ColourImageAtAnOffsetRewritesItsOwnHeader) {
  std::mt19937 rng(5);
  TColourImage img = RandomImage(rng, 40, 30, 2, 6, 8, 3);
  vcl::TMemoryStream s;
  // Seven bytes ahead of the image show that header and data go to the stream's current position,
  // not to its start.
  const Bytes prefix = {1, 2, 3, 4, 5, 6, 7};
  s.WriteBuffer(prefix.data(), int64_t(prefix.size()));
  WriteColour(&s, img);
  const int64_t end = s.GetPosition();
  EXPECT_EQ(end, s.GetSize());
  const Bytes all = StreamBytes(s);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 7), prefix);
  const HWL_Header h = HeaderOf(all, 7);
  EXPECT_EQ(h.width, 40);
  EXPECT_EQ(h.height, 30);
  EXPECT_EQ(h.bpp, 24);
  EXPECT_EQ(h.depth, 2);
  EXPECT_EQ(h.quantbitsy, 6);
  EXPECT_EQ(h.quantbitsu, 8);
  EXPECT_EQ(h.quantbitsv, 3);
  // All six counts are in the header at the image's start, and they account for every byte.
  for (uint32_t c : {h.bitsr, h.bitsg, h.bitsb, h.datar, h.datag, h.datab}) EXPECT_GT(c, 0u);
  // Depth 2 gives 4 entries of 8 bytes for each of the 3 planes, after the 39-byte header.
  uint64_t size = 39 + 3 * 4 * 8;
  const uint32_t bits[3] = {h.bitsr, h.bitsg, h.bitsb}, data[3] = {h.datar, h.datag, h.datab};
  // Class maps and values are rounded up to whole bytes separately for each plane: four entries
  // per byte, then datar values of qb bits. At qb 3, for instance, 5 values take (15 + 7) / 8 = 2
  // bytes.
  for (int p = 0; p < 3; ++p) size += (bits[p] + 3) / 4 + (uint64_t(data[p]) * img.qb[p] + 7) / 8;
  EXPECT_EQ(uint64_t(end - 7), size);

  s.SetPosition(7);
  // 40 × 30 coefficients, preset to 9 so that a zero the reader failed to write would show.
  QPlane back[3] = {QPlane(1200, 9), QPlane(1200, 9), QPlane(1200, 9)};
  double tables[3][HWLTableEntries];
  ASSERT_TRUE(ReadHWLFromStream(&s, back[0].data(), back[1].data(), back[2].data(), tables[0], tables[1], tables[2]));
  EXPECT_EQ(s.GetPosition(), end);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(back[p], img.planes[p]) << p;
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(tables[p][k], img.tables[p][k]);
  }
}

TEST(HWLFormat, RoundTripOfRandomPlanesAtEveryBitWidth) {
  std::mt19937 rng(11);
  // The bit width sets the packing of the values as well as the shortest and longest run, so each
  // width has limits of its own.
  for (uint32_t qb = 1; qb <= 8; ++qb) {
    for (uint32_t trial = 0; trial < 4; ++trial) {
      const uint32_t w = 1 + rng() % 90, h = 1 + rng() % 40;
      const QPlane plane = RandomPlane(rng, size_t(w) * h, qb);
      const Bytes image = WriteGrey(plane, w, h, qb);
      vcl::TMemoryStream s;
      s.WriteBuffer(image.data(), int64_t(image.size()));
      s.SetPosition(0);
      QPlane back(plane.size(), 1);
      double table[HWLTableEntries];
      ASSERT_TRUE(ReadHWLFromStream(&s, back.data(), nullptr, nullptr, table, nullptr, nullptr));
      ASSERT_EQ(back, plane) << "qb " << qb << " " << w << "x" << h;
    }
  }
}

// Builds an image from a header and raw plane bytes (no table check of its own).
Bytes RawImage(HWL_Header h, const Bytes& afterHeader) {
  // The header is stored unchecked, so tests can combine counts and plane bytes that the writer
  // would not produce.
  Bytes out(HWLHeaderSize);
  HWLHeaderToBytes(h, out.data());
  out.insert(out.end(), afterHeader.begin(), afterHeader.end());
  return out;
}

// Reads a grey image into a plane the caller has already sized to width * height. The table is
// read but dropped.
bool ReadGrey(const Bytes& image, QPlane& plane) {
  vcl::TMemoryStream s;
  if (!image.empty()) s.WriteBuffer(image.data(), int64_t(image.size()));
  s.SetPosition(0);
  double table[HWLTableEntries];
  return ReadHWLFromStream(&s, plane.data(), nullptr, nullptr, table, nullptr, nullptr);
}

TEST(HWLFormat, DecodingStopsWhereTheCodedDataEnds) {
  HWL_Header h;
  h.width = 12;
  h.height = 1;
  h.bpp = 8;
  h.quantbitsy = 8;
  // Two table entries for depth 0, all zero bytes; only the plane is compared here.
  const Bytes table(16, 0);
  struct TCase {
    const char* name;
    uint32_t bits, data;
    Bytes planeBytes;
    QPlane expect;
  };
  const TCase cases[] = {
      // Classes 2, 0, 2, 0 with only one value: decoding ends when the values run out.
      {"values run out", 4, 1, {0x22, 9}, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Class 2, then a run at the last entry: ends there.
      {"run at the last entry", 2, 2, {0x06, 4, 3}, {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Class 2, run r = 10 from index 1 would reach index 11 (the last): ends there; the 5 after
      // it is never read.
      {"run reaching the last coefficient", 4, 3, {0x86, 1, 10, 5}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // Run r = 9 covers 1 .. 10, then class 2 for index 11.
      {"run just short of the last", 4, 3, {0x86, 1, 9, 5}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    HWL_Header hh = h;
    hh.bitsr = t.bits;
    hh.datar = t.data;
    Bytes rest = table;
    rest.insert(rest.end(), t.planeBytes.begin(), t.planeBytes.end());
    // Preset to 66, so the expected zeros prove that the reader clears the coefficients the coded
    // data does not reach. Ending early in this way still counts as success.
    QPlane plane(12, 66);
    EXPECT_TRUE(ReadGrey(RawImage(hh, rest), plane));
    EXPECT_EQ(plane, t.expect);
  }
}

TEST(HWLFormat, CutStreamsReturnFalseAndKeepWhatWasDecoded) {
  std::mt19937 rng(3);
  TColourImage img = RandomImage(rng, 30, 20, 1, 8, 5, 5);
  vcl::TMemoryStream full;
  WriteColour(&full, img);
  const Bytes all = StreamBytes(full);
  const HWL_Header h = HeaderOf(all);
  // All three tables come first, at depth 1 three entries of 8 bytes each, and then the planes one
  // after another, each with its class map followed by its values.
  const size_t tables = 39 + 3 * 3 * 8;
  // Plane 1 uses 8 bits per value, so datar is also its size in bytes.
  const size_t plane1 = (h.bitsr + 3) / 4 + h.datar;
  const size_t plane2Classes = (h.bitsg + 3) / 4;
  struct TCut {
    const char* name;
    size_t size;
    int planesDecoded;
  };
  const TCut cuts[] = {
      {"empty", 0, 0},
      {"inside the header", 38, 0},
      {"inside the tables", tables - 1, 0},
      {"inside plane 1's values", tables + plane1 - 1, 0},
      {"inside plane 2's values", tables + plane1 + plane2Classes + 1, 1},
      {"one byte short", all.size() - 1, 2},
  };
  for (const TCut& c : cuts) {
    SCOPED_TRACE(c.name);
    vcl::TMemoryStream s;
    if (c.size) s.WriteBuffer(all.data(), int64_t(c.size));
    s.SetPosition(0);
    QPlane back[3] = {QPlane(600, 0), QPlane(600, 0), QPlane(600, 0)};
    double t[3][HWLTableEntries];
    EXPECT_FALSE(ReadHWLFromStream(&s, back[0].data(), back[1].data(), back[2].data(), t[0], t[1], t[2]));
    // Only planes completed before the cut are compared; nothing is asserted about the one that
    // was cut.
    for (int p = 0; p < c.planesDecoded; ++p) EXPECT_EQ(back[p], img.planes[p]) << p;
  }
}

TEST(HWLFormat, HostileHeadersAreRefusedBeforeAnythingIsRead) {
  std::mt19937 rng(9);
  QPlane plane = RandomPlane(rng, 64, 8);
  // A valid 8 × 8 image to start from. Each case changes only the fields it names, so a refusal
  // can be traced to them.
  const Bytes good = WriteGrey(plane, 8, 8, 8, 1);
  const HWL_Header base = HeaderOf(good);
  ASSERT_TRUE(HWLHeaderValid(base));
  struct TCase {
    const char* name;
    void (*change)(HWL_Header&);
  };
  const TCase cases[] = {
      {"depth 17", [](HWL_Header& h) { h.depth = 17; }},
      {"depth 255", [](HWL_Header& h) { h.depth = 255; }},
      {"bpp 16", [](HWL_Header& h) { h.bpp = 16; }},
      {"bpp 0", [](HWL_Header& h) { h.bpp = 0; }},
      {"bit width 0", [](HWL_Header& h) { h.quantbitsy = 0; }},
      {"bit width 9", [](HWL_Header& h) { h.quantbitsy = 9; }},
      {"bit width 255", [](HWL_Header& h) { h.quantbitsy = 255; }},
      {"more entries than coefficients", [](HWL_Header& h) { h.bitsr = 65; }},
      {"more values than entries", [](HWL_Header& h) { h.datar = h.bitsr + 1; }},
      {"entries near 2^32", [](HWL_Header& h) { h.bitsr = 0xFFFFFFFFu; }},
      {"values near 2^32", [](HWL_Header& h) { h.datar = 0xFFFFFFFFu; }},
      {"65535 × 65535 pixels", [](HWL_Header& h) { h.width = h.height = 0xFFFF; }},
      {"just over the pixel cap", [](HWL_Header& h) {
         // 8192 × 8193 is 67 117 056 pixels, one row more than a square of 8192. The strip below
         // has 67 173 375, so the product decides and not either side alone.
         h.width = 8192;
         h.height = 8193;
       }},
      {"over the pixel cap in a long strip", [](HWL_Header& h) {
         h.width = 65535;
         h.height = 1025;
       }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    HWL_Header h = base;
    t.change(h);
    EXPECT_FALSE(HWLHeaderValid(h));
    Bytes image = good;
    HWLHeaderToBytes(h, image.data());
    vcl::TMemoryStream s;
    s.WriteBuffer(image.data(), int64_t(image.size()));
    s.SetPosition(0);
    QPlane back(64, 5);
    double table[HWLTableEntries];
    EXPECT_FALSE(ReadHWLFromStream(&s, back.data(), nullptr, nullptr, table, nullptr, nullptr));
    // The header has to be read to be judged; tables and planes must stay unread and the caller's
    // plane untouched.
    EXPECT_EQ(s.GetPosition(), 39);  // nothing after the header was read
    EXPECT_EQ(back, QPlane(64, 5));
  }
  // Bit widths of unused planes do not matter for grey images; for colour images they do.
  HWL_Header grey = base;
  grey.quantbitsu = 0;
  grey.quantbitsv = 99;
  // The grey base has bpp 8, so only quantbitsy is checked and the 0 and 99 are ignored.
  EXPECT_TRUE(HWLHeaderValid(grey));
  HWL_Header colour = base;
  colour.bpp = 24;
  colour.quantbitsu = 8;
  colour.quantbitsv = 0;
  EXPECT_FALSE(HWLHeaderValid(colour));
  // Counts that fit the size but not the bytes that remain stop at the step that lacks them.
  HWL_Header big = base;
  big.width = 3000;
  big.height = 3000;
  // Nine million entries match 3000 × 3000 and pass the header check, but their class map alone
  // needs 2 250 000 bytes, far more than this small stream holds.
  big.bitsr = 9000000;
  big.datar = 9000000;
  EXPECT_TRUE(HWLHeaderValid(big));
  Bytes image = good;
  HWLHeaderToBytes(big, image.data());
  vcl::TMemoryStream s;
  s.WriteBuffer(image.data(), int64_t(image.size()));
  s.SetPosition(0);
  // Sized for the full 3000 × 3000 because the reader fills memory according to the header, even
  // when the read then fails.
  QPlane huge(9000000);
  double table[HWLTableEntries];
  EXPECT_FALSE(ReadHWLFromStream(&s, huge.data(), nullptr, nullptr, table, nullptr, nullptr));
}

TEST(HWLFormat, ExpectedHeaderGuardsPlanesSizedBefore) {
  QPlane plane(16, 3);
  const Bytes image = WriteGrey(plane, 4, 4, 8);
  HWL_Header expect = HeaderOf(image);
  vcl::TMemoryStream s;
  s.WriteBuffer(image.data(), int64_t(image.size()));
  QPlane back(16);
  double table[HWLTableEntries];
  s.SetPosition(0);
  EXPECT_TRUE(ReadHWLFromStream(&s, expect, back.data(), nullptr, nullptr, table, nullptr, nullptr));
  EXPECT_EQ(back, plane);
  // The caller sizes its planes from a header read earlier. If the stream's header differs from
  // that one, the read must fail, as the planes might be too small for the new size.
  expect.width = 2;
  s.SetPosition(0);
  EXPECT_FALSE(ReadHWLFromStream(&s, expect, back.data(), nullptr, nullptr, table, nullptr, nullptr));
}

TEST(HWLFormat, WriterRefusesArgumentsNoReaderCouldDecode) {
  // The plane has just 16 values while one case claims 65536 × 1, so the writer has to refuse
  // before it touches the coefficients.
  QPlane plane(16, 1);
  double table[HWLTableEntries] = {};
  struct TCase {
    const char* name;
    uint32_t w, h, bpp, depth, qb;
  };
  const TCase cases[] = {
      {"bpp 16", 4, 4, 16, 0, 8}, {"depth 17", 4, 4, 8, 17, 8}, {"bit width 0", 4, 4, 8, 0, 0},
      {"bit width 9", 4, 4, 8, 0, 9}, {"width over 65535", 65536, 1, 8, 0, 8},
  };
  for (const TCase& t : cases) {
    vcl::TMemoryStream s;
    WriteHWLToStream(&s, plane.data(), nullptr, nullptr, t.w, t.h, t.bpp, t.depth, table, nullptr, nullptr, t.qb, 0,
                     0);
    // An empty stream shows that not even a header was written before the refusal.
    EXPECT_EQ(s.GetSize(), 0) << t.name;
  }
  // Colour needs all three planes.
  vcl::TMemoryStream s;
  WriteHWLToStream(&s, plane.data(), nullptr, nullptr, 4, 4, 24, 0, table, table, table, 8, 8, 8);
  EXPECT_EQ(s.GetSize(), 0);
}

TEST(HWLFormat, FileReadersAndWriters) {
  wavelet_test::TTempPath path(".hwl");
  std::mt19937 rng(21);
  TColourImage img = RandomImage(rng, 17, 9, 0, 7, 4, 2);
  WriteHWL(path.Path(), img.planes[0].data(), img.planes[1].data(), img.planes[2].data(), img.w, img.h, 24, 0,
           img.tables[0].data(), img.tables[1].data(), img.tables[2].data(), 7, 4, 2);
  HWL_Header h;
  ReadHeaderHWL(path.Path(), h);
  EXPECT_EQ(h.width, 17);
  EXPECT_EQ(h.bpp, 24);
  // 17 × 9 = 153 coefficients per plane.
  QPlane back[3] = {QPlane(153), QPlane(153), QPlane(153)};
  double t[3][HWLTableEntries];
  ReadHWL(path.Path(), back[0].data(), back[1].data(), back[2].data(), t[0], t[1], t[2]);
  for (int p = 0; p < 3; ++p) EXPECT_EQ(back[p], img.planes[p]);

  // Writing again overwrites: a smaller image leaves nothing of the larger one behind.
  QPlane small(4, 1);
  double table[2] = {1, 1};
  WriteHWL(path.Path(), small.data(), nullptr, nullptr, 2, 2, 8, 0, table, nullptr, nullptr, 8, 0, 0);
  // Header, two table entries, one class byte for four entries, and four values of one byte each.
  // Leftovers of the 17 × 9 image would make the file longer.
  EXPECT_EQ(wavelet_test::ReadFileBytes(path.Path()).size(), 39u + 16u + 1u + 4u);

  EXPECT_THROW(ReadHeaderHWL(path.Path() + ".missing", h), vcl::EFOpenError);
  EXPECT_THROW(ReadHWL(path.Path() + ".missing", back[0].data(), nullptr, nullptr, t[0], nullptr, nullptr),
               vcl::EFOpenError);
  // A file cut short raises the read error.
  Bytes bytes = wavelet_test::ReadFileBytes(path.Path());
  wavelet_test::WriteFileBytes(path.Path(), bytes.data(), bytes.size() - 1);
  EXPECT_THROW(ReadHWL(path.Path(), back[0].data(), nullptr, nullptr, t[0], nullptr, nullptr), vcl::EReadError);
  // 20 bytes end inside the 39-byte header, so even the header reader fails.
  wavelet_test::WriteFileBytes(path.Path(), bytes.data(), 20);
  EXPECT_THROW(ReadHeaderHWL(path.Path(), h), vcl::EReadError);
  // A hostile header raises the read error; another bpp returns without reading.
  HWL_Header bad = HeaderOf(bytes);
  bad.depth = 40;
  HWLHeaderToBytes(bad, bytes.data());
  wavelet_test::WriteFileBytes(path.Path(), bytes.data(), bytes.size());
  EXPECT_THROW(ReadHWL(path.Path(), back[0].data(), nullptr, nullptr, t[0], nullptr, nullptr), vcl::EReadError);
  // Depth is put right again so that bpp is the only field at fault. In contrast to the other bad
  // headers, this one raises nothing, and the preset 8s show that the plane was left alone.
  bad.depth = 0;
  bad.bpp = 32;
  HWLHeaderToBytes(bad, bytes.data());
  wavelet_test::WriteFileBytes(path.Path(), bytes.data(), bytes.size());
  back[0].assign(4, 8);
  EXPECT_NO_THROW(ReadHWL(path.Path(), back[0].data(), nullptr, nullptr, t[0], nullptr, nullptr));
  EXPECT_EQ(back[0], QPlane(4, 8));
}

// ---------------------------------------------------------------------------------------------
// Exchange with the reference coder

void WriteDump(const std::string& path, const TColourImage& img, uint32_t bpp) {
  // The dump is a plain exchange format for the reference script: a four-byte mark, seven
  // little-endian 32-bit words, then for each plane its table as doubles and its coefficients as
  // 32-bit integers.
  Bytes out = {'P', 'L', 'N', '1'};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  u32(img.w), u32(img.h), u32(bpp), u32(img.depth), u32(img.qb[0]), u32(img.qb[1]), u32(img.qb[2]);
  // A grey dump carries only the first plane, although img has three.
  for (int p = 0; p < (bpp == 8 ? 1 : 3); ++p) {
    const auto* t = reinterpret_cast<const uint8_t*>(img.tables[p].data());
    out.insert(out.end(), t, t + img.tables[p].size() * 8);
    const auto* q = reinterpret_cast<const uint8_t*>(img.planes[p].data());
    out.insert(out.end(), q, q + img.planes[p].size() * 4);
  }
  wavelet_test::WriteFileBytes(path, out.data(), out.size());
}

// Dumps the expected image through WriteDump and compares the two files as bytes, so table entries
// must match in every bit, not just within a tolerance.
void ExpectDumpEquals(const std::string& path, const TColourImage& img, uint32_t bpp) {
  const Bytes in = wavelet_test::ReadFileBytes(path);
  TColourImage copy = img;
  const std::string expect(reinterpret_cast<const char*>(in.data()), in.size());
  wavelet_test::TTempPath mine;
  WriteDump(mine.Path(), copy, bpp);
  const Bytes m = wavelet_test::ReadFileBytes(mine.Path());
  ASSERT_EQ(in.size(), m.size());
  EXPECT_TRUE(in == m) << "the reference decoded other planes or tables";
}

TEST(HWLFormat, ReferenceCoderReadsWhatWeWriteAndWeReadWhatItWrites) {
  const std::string script = wavelet_test::PeerScript("hwl_reference.py");
  std::mt19937 rng(77);
  struct TCase {
    uint32_t w, h, depth, bpp, qy, qu, qv;
    size_t offset;
  };
  // The rows mix grey and colour, bit widths from 1 to 8 and images that do not start at byte 0.
  // Depth 16 is the largest the header check accepts and gives 18 table entries per plane.
  const TCase cases[] = {
      {64, 48, 3, 24, 6, 8, 8, 0}, {33, 17, 0, 8, 1, 0, 0, 5}, {50, 40, 2, 24, 3, 2, 1, 13},
      {100, 30, 1, 8, 8, 0, 0, 0}, {7, 7, 16, 24, 5, 4, 7, 1}, {200, 10, 0, 24, 2, 8, 4, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << c.bpp << " qb " << c.qy);
    // A width of 0 would ask RandomPlane for magnitudes from 1 to 0, an invalid range, so grey
    // images generate their unused planes with 1. The next line restores the case's widths, which
    // do end up in the header.
    TColourImage img = RandomImage(rng, c.w, c.h, c.depth, c.qy, c.bpp == 8 ? 1 : c.qu, c.bpp == 8 ? 1 : c.qv);
    if (c.bpp == 8) img.qb[1] = c.qu, img.qb[2] = c.qv;
    vcl::TMemoryStream s;
    // Filler ahead of the image; the script is told its length so that it can find the header.
    const Bytes prefix(c.offset, 0xEE);
    if (c.offset) s.WriteBuffer(prefix.data(), int64_t(c.offset));
    if (c.bpp == 24)
      WriteColour(&s, img);
    else
      WriteHWLToStream(&s, img.planes[0].data(), nullptr, nullptr, img.w, img.h, 8, img.depth, img.tables[0].data(),
                       nullptr, nullptr, img.qb[0], img.qb[1], img.qb[2]);
    const Bytes ours = StreamBytes(s);
    wavelet_test::TTempPath hwl(".hwl"), dump(".dump"), dumpIn(".dump"), theirs(".hwl");
    wavelet_test::WriteFileBytes(hwl.Path(), ours.data(), ours.size());
    // It decodes ours into the planes and tables we coded.
    EXPECT_EQ(wavelet_test::RunPython(script, "decode '" + hwl.Path() + "' '" + dump.Path() + "' " +
                                                  std::to_string(c.offset)),
              "OK\n");
    ExpectDumpEquals(dump.Path(), img, c.bpp);
    // It codes those planes into our bytes.
    WriteDump(dumpIn.Path(), img, c.bpp);
    EXPECT_EQ(wavelet_test::RunPython(script, "encode '" + dumpIn.Path() + "' '" + theirs.Path() + "'"), "OK\n");
    const Bytes ref = wavelet_test::ReadFileBytes(theirs.Path());
    // The script writes its image at the start of the file, so our bytes are compared from the
    // offset on. Equal bytes mean that both coders split runs and pack values alike.
    EXPECT_TRUE(ref == Bytes(ours.begin() + std::ptrdiff_t(c.offset), ours.end())) << "bytes differ";
    // And we decode its bytes.
    vcl::TMemoryStream r;
    r.WriteBuffer(ref.data(), int64_t(ref.size()));
    r.SetPosition(0);
    const size_t n = size_t(c.w) * c.h;
    QPlane back[3] = {QPlane(n), QPlane(n), QPlane(n)};
    double t[3][HWLTableEntries];
    // All three planes are passed even for grey images, where only the first one is compared
    // afterwards.
    ASSERT_TRUE(ReadHWLFromStream(&r, back[0].data(), back[1].data(), back[2].data(), t[0], t[1], t[2]));
    for (int p = 0; p < (c.bpp == 8 ? 1 : 3); ++p) EXPECT_EQ(back[p], img.planes[p]) << p;
  }
}

}  // namespace
