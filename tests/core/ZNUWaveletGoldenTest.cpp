// Golden HWL images: the coder's output for a set of pictures, sizes, qualities and colour modes is
// held byte for byte, and the pixels (and re-encoded planes) that each decoder makes of the stored
// images are held by their digests. The stored images include planes no encoder of ours makes
// (random values, odd factors, a picture wider than the quantiser codes), so the decoders'
// arithmetic is held on more than the coder's own output.
//
// ZENTRIO_HWL_WRITE_GOLDEN=1 writes the images and digests into tests/data/hwl-golden instead of
// comparing (run once, on a build whose output is the reference).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "core/ZNUWavelet.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"
#include "tests/core/WaveletTestSupport.h"

namespace {

using wavelet_test::TPicture;
using Bytes = std::vector<uint8_t>;

const std::string GoldenDir() { return std::string(ZENTRIO_TEST_SOURCE_DIR) + "/data/hwl-golden"; }

// Unset, empty or exactly "0" means compare; any other value, "false" included, means write. The
// writing test and the two comparing tests each check this and skip in the opposite mode, so one
// run never compares against files it has just written.
bool Writing() {
  const char* v = std::getenv("ZENTRIO_HWL_WRITE_GOLDEN");
  return v && *v && std::string(v) != "0";
}

// The length is mixed in after the last byte, so empty input returns the start value unchanged.
// The multiplication wraps modulo 2^64, as the hash needs. Changing a constant or the final step
// makes every line of digests.txt stale.
uint64_t Digest(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h ^ n;
}

// Sixteen zero-padded digits and the terminator fill the 17 bytes exactly. The cast matches %llx
// on platforms where uint64_t is unsigned long.
std::string Hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Keeps the top-left corner and packs its rows: the source steps by p.Width * 4 bytes, the result
// by w * 4. The caller must keep w and h within the picture, since neither is checked.
TPicture Crop(const TPicture& p, uint32_t w, uint32_t h) {
  TPicture out{w, h, Bytes(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(out.Pixels.data() + size_t(y) * w * 4, p.Pixels.data() + size_t(y) * p.Width * 4, size_t(w) * 4);
  return out;
}

// Takes its picture by value, so a picture held in the cache of Source is not altered.
TPicture Grey(TPicture p) {
  for (size_t i = 0; i < size_t(p.Width) * p.Height; ++i) {
    uint8_t* px = p.Pixels.data() + i * 4;
    // The sum is an int of at most 765, so the mean fits a byte; it rounds down, e.g. 10, 20, 31
    // gives 61 / 3 = 20. The fourth byte is left as it was.
    px[0] = px[1] = px[2] = uint8_t((px[0] + px[1] + px[2]) / 3);
  }
  return p;
}

// Loads each picture once per process. Map nodes do not move on insertion, so a returned reference
// stays valid when later pictures are added.
const TPicture& Source(const std::string& name) {
  static std::map<std::string, TPicture> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, wavelet_test::LoadTestPicture(name)).first;
  return it->second;
}

// Stored images are zlib streams of their bytes.
std::string StoredPath(const std::string& name) { return GoldenDir() + "/" + name + ".hwl.z"; }

Bytes ReadStored(const std::string& name) {
  const Bytes packed = wavelet_test::ReadFileBytes(StoredPath(name));
  // A zlib stream does not record its unpacked size, so the buffer is a fixed 32 MiB; a larger
  // image makes uncompress fail. Failure returns an empty vector, which then differs from any
  // encoded image. On success len comes back as the real size.
  Bytes out(32u << 20);
  uLongf len = uLongf(out.size());
  if (uncompress(out.data(), &len, packed.data(), uLong(packed.size())) != Z_OK) return {};
  out.resize(len);
  return out;
}

// compressBound covers the worst case, and len goes in as capacity and comes back as bytes used. A
// failed ASSERT leaves only this function, so the caller carries on with the next image.
void WriteStored(const std::string& name, const Bytes& image) {
  Bytes packed(compressBound(uLong(image.size())));
  uLongf len = uLongf(packed.size());
  ASSERT_EQ(compress2(packed.data(), &len, image.data(), uLong(image.size()), 9), Z_OK);
  wavelet_test::WriteFileBytes(StoredPath(name), packed.data(), len);
}

Bytes MemoryBytes(vcl::TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.GetSize()); }

// Joins the rows by index, top row first, at four bytes a pixel, so the digest does not depend on
// how the bitmap lays its rows out in memory. The bitmap must be 32-bit.
Bytes BitmapBytes(vcl::TBitmap* b) {
  Bytes out;
  for (int32_t y = 0; y < b->GetHeight(); ++y) {
    const uint8_t* row = b->ScanLine(y);
    out.insert(out.end(), row, row + size_t(b->GetWidth()) * 4);
  }
  return out;
}

// An encode case: the picture (cropped), the quality, grey or colour.
struct TEncodeCase {
  // Also the stem of the stored file and the first word of its digest lines, so it must be unique
  // and hold no white space.
  const char* name;
  const char* picture;
  uint32_t w, h;
  int quality;
  bool grey;
};

// The coder adds one column and one row: 640 x 480 is coded as 641 x 481, an odd size that allows
// depth 0 only, while 639 x 479 becomes 640 x 480 and can use the deeper levels its quality asks
// for.
const TEncodeCase kEncodeCases[] = {
    {"sender-640x480-q90", "testsrc2-640x480.bgra.z", 640, 480, 90, false},
    {"sender-640x480-q50", "testsrc2-640x480.bgra.z", 640, 480, 50, false},
    {"even-639x479-q50", "testsrc2-640x480.bgra.z", 639, 479, 50, false},
    {"even-639x479-q25", "testsrc2-640x480.bgra.z", 639, 479, 25, false},
    {"even-639x479-q100", "testsrc2-640x480.bgra.z", 639, 479, 100, false},
    {"grey-255x191-q60", "testsrc2-640x480.bgra.z", 255, 191, 60, true},
    {"grey-98x37-q0", "mandelbrot-320x240.bgra.z", 98, 37, 0, true},
    {"mandel-320x240-q75", "mandelbrot-320x240.bgra.z", 320, 240, 75, false},
    {"mandel-255x239-q10", "mandelbrot-320x240.bgra.z", 255, 239, 10, false},
    {"tiny-1x1-q50", "mandelbrot-320x240.bgra.z", 1, 1, 50, false},
    {"tiny-3x2-q80", "mandelbrot-320x240.bgra.z", 3, 2, 80, false},
    {"sender-1920x1080-q90", "testsrc2-1920x1080.bgra.z", 1920, 1080, 90, false},
    {"even-1919x1079-q50", "testsrc2-1920x1080.bgra.z", 1919, 1079, 50, false},
};

Bytes EncodeCase(const TEncodeCase& c) {
  const TPicture pic = c.grey ? Grey(Crop(Source(c.picture), c.w, c.h)) : Crop(Source(c.picture), c.w, c.h);
  TWavelet enc;
  // With 8 bits the coder takes the blue byte as its single plane; Grey has made the three colour
  // bytes equal, so that byte is the grey value.
  if (c.grey) enc.pic_bpp = 8;
  enc.SetSourceImage(pic.Pixels.data(), int32_t(pic.Width), int32_t(pic.Height));
  enc.SetDefault();
  enc.SetCompressionQuality(c.quality);
  vcl::TMemoryStream s;
  enc.WriteHWLToStream(&s);
  return MemoryBytes(s);
}

// Images no encoder of ours writes: random planes with chosen factors, written by the image
// writer.
struct TSyntheticCase {
  const char* name;
  uint32_t w, h, bpp, depth;
  uint32_t qb[3];
  // Each plane in use needs depth + 2 factors: five at depth 3, two at depth 0.
  std::vector<double> tables[3];
};

std::vector<TSyntheticCase> SyntheticCases() {
  const double tiny = 4.9406564584124654e-324;  // the smallest denormal
  return {
      {"synthetic-colour-200x150-d3", 200, 150, 24, 3, {8, 5, 3},
       {{0.37, 1.9, 0.0, 3.25, 0.051}, {12.5, 0.0078125, 7.0, 2.2, 1e-3}, {255.0, 0.5, 0.1, 19.0, 0.33}}},
      {"synthetic-grey-97x61-d0", 97, 61, 8, 0, {7, 0, 0}, {{0.12345, 0.987}}},
      {"synthetic-odd-factors-64x48-d2", 64, 48, 24, 2, {8, 8, 8},
       {{tiny, 1e300, 0.25, 3.0}, {1e-310, 2.0, 0.0, 1.5}, {0.3, 0.7, 1.1, 1e-20}}},
      {"synthetic-wide-3002x4-d0", 3002, 4, 24, 0, {8, 6, 4}, {{0.5, 0.25}, {1.5, 2.0}, {3.0, 0.125}}},
      {"synthetic-wide-grey-4x3003-d1", 4, 3003, 8, 1, {8, 0, 0}, {{0.5, 0.25, 0.75}}},
  };
}

Bytes WriteSynthetic(const TSyntheticCase& c) {
  // The seed depends on the size alone, so a case yields the same planes on each run. Adding,
  // dropping or reordering draws below changes the values that follow, and the stored images no
  // longer match.
  std::mt19937 rng(20261227u + c.w * 7 + c.h);
  const size_t n = size_t(c.w) * c.h;
  const int planes = c.bpp == 8 ? 1 : 3;
  std::vector<int32_t> q[3];
  for (int p = 0; p < planes; ++p) {
    // The bit width bounds the magnitude, with the sign on top: 8 bits give -255 to 255, 3 bits
    // give -7 to 7.
    const int32_t maxv = (1 << c.qb[p]) - 1;
    // kind leaves about a quarter of the coefficients at zero, and no value is drawn for those.
    std::uniform_int_distribution<int32_t> val(-maxv, maxv), kind(0, 3);
    q[p].assign(n, 0);
    for (size_t i = 0; i < n; ++i)
      if (kind(rng) != 0) q[p][i] = val(rng);
  }
  std::vector<double> t[3];
  // A grey case has one table; the other two become zeros of the same length, so the writer gets a
  // real array for every plane.
  for (int p = 0; p < 3; ++p) t[p] = p < planes ? c.tables[p] : std::vector<double>(c.depth + 2, 0.0);
  for (int p = 0; p < 3; ++p)
    if (q[p].empty()) q[p].assign(1, 0);
  vcl::TMemoryStream s;
  WriteHWLToStream(&s, q[0].data(), q[1].data(), q[2].data(), c.w, c.h, c.bpp, c.depth, t[0].data(), t[1].data(),
                   t[2].data(), c.qb[0], c.qb[1], c.qb[2]);
  return MemoryBytes(s);
}

// The digests of what each decoder makes of one stored image: the coder's stream decode (result
// pixels and the re-encoded planes as SaveHWL writes them), its file decode, and HWL2Mem.
std::map<std::string, std::string> DecodeDigests(const Bytes& image) {
  std::map<std::string, std::string> out;
  // Both decoders that save planes write to the same file, so each must digest it before the next
  // one runs.
  wavelet_test::TTempPath file(".hwl"), saved(".hwl");
  wavelet_test::WriteFileBytes(file.Path(), image.data(), image.size());
  auto digest = [](const Bytes& b) { return Hex64(Digest(b.data(), b.size())); };
  // The coder's result pixels and the planes it saves after a decode.
  auto record = [&](const std::string& prefix, TWavelet& dec) {
    out[prefix + "-pixels"] = digest(BitmapBytes(dec.BitmapHWL));
    dec.SaveHWL(saved.Path());
    out[prefix + "-saved"] = digest(wavelet_test::ReadFileBytes(saved.Path()));
  };
  {
    // Each decoder gets a fresh object, because a decode leaves its colour mode and settings
    // behind.
    TWavelet dec;
    vcl::TMemoryStream s;
    s.WriteBuffer(image.data(), int64_t(image.size()));
    // Writing leaves the position at the end; without the rewind the decoder would find no bytes.
    s.SetPosition(0);
    dec.ReadHWLFromStream(&s);
    record("stream", dec);
  }
  {
    TWavelet dec;
    dec.OpenHWL(file.Path());
    record("file", dec);
  }
  {
    std::vector<uint8_t> px;
    HWL_Header h;
    // The true lets HWL2Mem size the buffer itself. A colour image gives four bytes a pixel, a
    // grey one a single byte, so this digest is not comparable with the bitmap ones.
    HWL2Mem(px, h, file.Path(), true);
    out["mem-pixels"] = digest(px);
  }
  return out;
}

// Each line holds three words, keyed by the first two, e.g. "tiny-1x1-q50 file-saved". A missing
// file gives an empty map, which the decoder test rejects.
std::map<std::string, std::string> ReadDigests() {
  std::map<std::string, std::string> out;
  std::ifstream in(GoldenDir() + "/digests.txt");
  std::string name, item, value;
  while (in >> name >> item >> value) out[name + " " + item] = value;
  return out;
}

std::vector<std::string> AllNames() {
  std::vector<std::string> names;
  for (const TEncodeCase& c : kEncodeCases) names.push_back(c.name);
  for (const TSyntheticCase& c : SyntheticCases()) names.push_back(c.name);
  return names;
}

TEST(WaveletGolden, WriteWhenAsked) {
  if (!Writing()) GTEST_SKIP() << "set ZENTRIO_HWL_WRITE_GOLDEN=1 to write the golden images";
  std::ostringstream digests;
  auto store = [&](const std::string& name, const Bytes& image) {
    // Inside the lambda a failed ASSERT ends only this call, so an image with nothing after its
    // header is not stored but the other cases still are.
    ASSERT_GT(image.size(), HWLHeaderSize) << name;
    WriteStored(name, image);
    for (const auto& [item, value] : DecodeDigests(image)) digests << name << ' ' << item << ' ' << value << '\n';
  };
  for (const TEncodeCase& c : kEncodeCases) store(c.name, EncodeCase(c));
  for (const TSyntheticCase& c : SyntheticCases()) store(c.name, WriteSynthetic(c));
  const std::string text = digests.str();
  wavelet_test::WriteFileBytes(GoldenDir() + "/digests.txt", text.data(), text.size());
}

TEST(WaveletGolden, EncoderWritesTheStoredBytes) {
  if (Writing()) GTEST_SKIP();
  for (const TEncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    const Bytes stored = ReadStored(c.name);
    const Bytes ours = EncodeCase(c);
    // Stops the test on a size mismatch, which includes a stored file that could not be read.
    ASSERT_EQ(ours.size(), stored.size());
    EXPECT_TRUE(ours == stored);
  }
  for (const TSyntheticCase& c : SyntheticCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(WriteSynthetic(c) == ReadStored(c.name));
  }
}

TEST(WaveletGolden, DecodersMakeTheStoredPixels) {
  if (Writing()) GTEST_SKIP();
  const std::map<std::string, std::string> expected = ReadDigests();
  ASSERT_FALSE(expected.empty());
  for (const std::string& name : AllNames()) {
    SCOPED_TRACE(name);
    // Decodes the stored bytes, not a new encode, so a change in the coder cannot hide or cause a
    // difference here.
    const Bytes stored = ReadStored(name);
    for (const auto& [item, value] : DecodeDigests(stored)) {
      const auto it = expected.find(name + " " + item);
      // An item without a stored digest fails, so a new case or decoder item needs the golden
      // files written again.
      ASSERT_NE(it, expected.end()) << item;
      EXPECT_EQ(value, it->second) << item;
    }
  }
}

}  // namespace
