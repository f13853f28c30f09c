// The streaming protocol's framing: golden bytes from an independent python3 script, round trips
// through the readers, refusal of truncated and malformed input, the marker search over memory and
// file streams, and zlib against python3's zlib.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/PythonPeer.h"
#include "platform/vcl/Streams.h"
#include "core/ZNUGUIDFuncs.h"
#include "core/ZNUStreamFuncs.h"

namespace {

// Four different GUIDs, so a header that puts one of them in another's field gives different bytes
// in the comparisons below.
const vcl::TGUID kFrom = StringToGUIDA("{6B29FC40-CA47-1067-B31D-00DD010662DA}");
const vcl::TGUID kTo = StringToGUIDA("{00112233-4455-6677-8899-AABBCCDDEEFF}");
const vcl::TGUID kGroup = StringToGUIDA("{F0E1D2C3-B4A5-9687-7869-5A4B3C2D1E0F}");
const vcl::TGUID kFile = StringToGUIDA("{12345678-9ABC-DEF0-0FED-CBA987654321}");
// A null GUID is left out of a data header even when useGUID is true: video_to_only has 18 fixed
// bytes, 16 for To alone and 1 for the encoding, 35 in all.
const vcl::TGUID kNull{};
// All bits set. Zero can't mean "not found", because a marker may stand at offset 0.
constexpr uint64_t kNotFound = ~uint64_t(0);

// High digit first, so 0x4A gives "4a". Comparing hex text instead of raw bytes keeps a failed
// expectation readable.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// Built from iterators, not from a C string, so zero bytes inside the data survive.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::vector<uint8_t> ToVector(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The reference bytes of the python3 script, by case name.
const std::map<std::string, std::string>& Golden() {
  // A function-local static is set up once, so the script runs a single time per process however
  // many tests ask for it. If popen fails the map stays empty; the data header test asserts
  // against that, while the other users call at(), which throws for a missing name.
  static const std::map<std::string, std::string> cases = [] {
    std::map<std::string, std::string> m;
    std::string cmd = "python3 " ZENTRIO_TEST_SOURCE_DIR "/core/stream_headers_golden.py";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    if (p) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    // The script's output is read as pairs of words, a case name and its hex bytes, so neither may
    // contain a space.
    std::istringstream lines(out);
    std::string name, hex;
    while (lines >> name >> hex) m[name] = hex;
    return m;
  }();
  return cases;
}

TZNInfo VideoInfo(uint16_t mediaIndex, TZNEncodingType e) {
  TZNInfo info;
  info.MediaIndex = mediaIndex;
  info.VideoInfo.Encoding = e;
  return info;
}

TZNInfo AudioInfo(uint16_t mediaIndex, int32_t rate, TZNBitsPerSample bits, int32_t channels) {
  TZNInfo info;
  info.MediaIndex = mediaIndex;
  info.AudioInfo.SamplesPerSec = rate;
  info.AudioInfo.BitsPerSample = bits;
  info.AudioInfo.Channels = channels;
  return info;
}

// Each file block built here carries kFile, so a test that needs a different GUID has to set it
// afterwards, as the CompareInfo test does.
TZNInfo FileInfo(const std::string& name, int64_t offs, int64_t total) {
  TZNInfo info;
  info.FileInfo.FileName = name;
  info.FileInfo.FileGUID = kFile;
  info.FileInfo.FileOffs = offs;
  info.FileInfo.TotalFileSize = total;
  return info;
}

// One data header as the writer gives it, with the length routine's view of it.
struct THeader {
  // Begins at the header's first byte; the bytes before a non-zero offset are not included.
  std::vector<uint8_t> Bytes;
  int32_t Length = 0;  // GetLengthHeader for the same block
};

// Runs the writer and the length routine on the same arguments, so a test can check that they
// agree. The result holds the header without any payload, since size is just a number written into
// it.
THeader Fill(uint16_t dataType, TZNCompressionType compression, uint16_t part, uint64_t size,
             const vcl::TGUID& from, const vcl::TGUID& to, const vcl::TGUID& group,
             const TZNInfo& info, bool useGUID, TZNProtocol protocol = znpTCP,
             uint32_t packetSize = 65536, uint64_t offset = 0) {
  // The 0xEE filling makes a byte that the writer skipped show up as "ee" in the hex comparison.
  // 1024 bytes are ample: the longest header is 18 fixed bytes, 48 of GUIDs and a file block of 33
  // + 254, 353 together.
  std::vector<uint8_t> buf(offset + 1024, 0xEE);
  // The returned end counts from the start of the buffer, not from offset. With offset 60 and a
  // 35-byte header it is 95, which is why the copy below runs from offset to end.
  int32_t end = FillHeader(buf.data(), packetSize, dataType, compression, part, size, from, to, group,
                           info, offset, useGUID, protocol);
  THeader h;
  h.Bytes.assign(buf.begin() + static_cast<long>(offset), buf.begin() + end);
  // The length routine picks the destination pair by the data type: give it as every pair.
  h.Length = GetLengthHeader(dataType, info, useGUID, from, to, group, to, group, to, group, to, group);
  return h;
}

// The fields of a data header, read back: the fixed part here, the type block by the library.
struct TParsed {
  // The low five bits give the data type (1 video, 2 audio, 16 file; 4 and 8 have no type block).
  // 0x0100, 0x0200 and 0x0400 tell whether From, To and Group follow.
  uint16_t Word = 0;
  vcl::TGUID From{}, To{}, Group{};
  uint16_t MediaIndex = 0, PartIndex = 0;
  uint64_t Size = 0;
  TZNInfo Info;
  // Stays false for types 4 and 8, which have nothing to read after the fixed part.
  bool TypeBlockRead = false;
  // Stream position after the type block. It equals the header's size when reader and writer agree
  // on the layout.
  int64_t End = 0;
};

// Walks the layout in wire order: marker (4 bytes), word (2), up to three GUIDs (16 each), media
// index (2), part index (2), size (8), type block. Numbers are little-endian. Without GUIDs the
// fixed part is 18 bytes, a figure the tests below use again and again.
TParsed Parse(const std::vector<uint8_t>& bytes) {
  TParsed r;
  vcl::TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s.SetPosition(0);
  uint8_t b[16];
  s.ReadBuffer(b, 4);
  EXPECT_EQ(std::memcmp(b, "mdBD", 4), 0);
  s.ReadBuffer(b, 2);
  r.Word = static_cast<uint16_t>(b[0] | b[1] << 8);
  // The order From, To, Group is part of the format: an absent GUID takes no space, so the next
  // one moves up and the flags alone tell which is which.
  for (auto [flag, g] : {std::pair{0x100, &r.From}, std::pair{0x200, &r.To}, std::pair{0x400, &r.Group}}) {
    if (r.Word & flag) {
      s.ReadBuffer(b, 16);
      *g = vcl::GUIDFromBytes(b);
    }
  }
  s.ReadBuffer(b, 12);
  r.MediaIndex = static_cast<uint16_t>(b[0] | b[1] << 8);
  r.PartIndex = static_cast<uint16_t>(b[2] | b[3] << 8);
  // The size sits in b[4] to b[11] with its lowest byte first, so the loop starts at b[11] and
  // shifts each lower byte in behind it.
  for (int i = 7; i >= 0; --i) r.Size = (r.Size << 8) | b[4 + i];
  uint32_t count = 0;
  if (r.Word & 1)
    r.TypeBlockRead = LoadVideoInfo(r.Info, s, count);
  else if (r.Word & 2)
    r.TypeBlockRead = LoadAudioInfo(r.Info, s, count);
  else if (r.Word & 16)
    r.TypeBlockRead = LoadFileInfo(r.Info.FileInfo, s, count);
  r.End = s.GetPosition();
  return r;
}

// The caller owns the stream; the tests put it straight into a unique_ptr. It is rewound after the
// write, since writing leaves the position at the end.
vcl::TMemoryStream* NewStream(const std::vector<uint8_t>& bytes) {
  auto* s = new vcl::TMemoryStream();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// Copies the whole buffer whatever the current position is, and does not move that position.
std::vector<uint8_t> Content(vcl::TMemoryStream& s) {
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// The standard fixes mt19937's sequence for a given seed, so a failure comes back on the next run
// with the same bytes.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Bytes that compress: repeated words with some noise.
std::vector<uint8_t> TextBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  const char* words[] = {"camera ", "frame ", "header ", "marker ", "zentrio ", "\n"};
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[gen() % 6];
    v.insert(v.end(), w, w + std::strlen(w));
  }
  // The last word usually runs past n, so the excess is cut off to give exactly n bytes.
  v.resize(n);
  return v;
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& in, int level = Z_DEFAULT_COMPRESSION) {
  // compressBound gives the largest size the output can need. compress2 then replaces n with the
  // size really used, and the vector is cut to it.
  uLongf n = compressBound(in.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), in.size(), level);
  out.resize(n);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Golden bytes

TEST(ZNUStreamFuncs, DataHeadersMatchTheReferenceBytes) {
  const auto& golden = Golden();
  ASSERT_FALSE(golden.empty()) << "python3 reference script did not run";
  const struct {
    const char* Name;
    THeader H;
    // Expected header length. video_guids has 18 fixed bytes, 3 x 16 for GUIDs and 1 for the
    // encoding, 67; file has 18 + 33 for length byte, GUID, offset and total, plus 10 for the five
    // units of "a.txt", 61.
    size_t Size;
  } cases[] = {
      {"video_guids", Fill(1, zntcNone, 7, 123456, kFrom, kTo, kGroup, VideoInfo(2, znetHWL), true), 67},
      {"video_plain", Fill(1, zntcNone, 7, 123456, kFrom, kTo, kGroup, VideoInfo(2, znetHWL), false), 19},
      {"video_to_only", Fill(1, zntcNone, 0, 5, kNull, kTo, kNull, VideoInfo(0, znetJPEG), true), 35},
      {"audio", Fill(2, zntcNone, 65535, (1ull << 40) + 3, kFrom, kNull, kNull,
                     AudioInfo(1, 44100, znbps16, 2), true),
       40},
      {"file", Fill(16, zntcNone, 3, 999, kFrom, kTo, kGroup, FileInfo("C:\\data\\a.txt", 4096, 1ll << 33), false),
       61},
      {"file_unicode", Fill(16, zntcNone, 0, 1, kNull, kNull, kNull,
                            FileInfo("/srv/caf\xC3\xA9 \xF0\x9F\x98\x80.bin", 0, 1), true),
       73},
      {"file_long", Fill(16, zntcNone, 0, 1, kNull, kNull, kNull, FileInfo(std::string(200, 'x') + ".jpeg", 0, 1),
                         false),
       18 + 33 + 254},
      {"user_parts", Fill(4, zntcParts, 1, 77, kFrom, kTo, kGroup, TZNInfo{}, false), 18},
      {"cmd_fully", Fill(8, zntcFully, 1, 77, kFrom, kTo, kGroup, TZNInfo{}, true), 66},
      {"udp_capped", Fill(1, zntcNone, 9, 100000, kFrom, kNull, kNull, VideoInfo(0, znetJPEGChange), true,
                          znpUDP, 8192, 60),
       35},
      {"udp_small", Fill(1, zntcNone, 9, 1000, kFrom, kNull, kNull, VideoInfo(0, znetJPEGChange), true, znpUDP,
                         8192, 60),
       35},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(golden.count(c.Name)) << c.Name;
    EXPECT_EQ(Hex(c.H.Bytes), golden.at(c.Name)) << c.Name;
    EXPECT_EQ(c.H.Bytes.size(), c.Size) << c.Name;
    // A caller may reserve space by GetLengthHeader before it fills the header, so the two must
    // agree for every data type and flag in the table.
    EXPECT_EQ(static_cast<size_t>(c.H.Length), c.H.Bytes.size()) << c.Name;
  }
}

TEST(ZNUStreamFuncs, AudioHeaderEndsWithItsDescription) {
  THeader h = Fill(2, zntcNone, 0, 0, kNull, kNull, kNull, AudioInfo(0, 44100, znbps16, 2), false);
  ASSERT_EQ(h.Bytes.size(), 24u);
  // The audio block starts at byte 18: 44100 is 0xAC44, stored as 44 ac 00 00, then one byte for
  // the bits ordinal (znbps16 is 1) and one for the channels.
  EXPECT_EQ(Hex(h.Bytes.data() + 18, 6), "44ac00000102");
}

TEST(ZNUStreamFuncs, FileHeaderCarriesOnlyTheBaseName) {
  THeader h = Fill(16, zntcNone, 0, 0, kNull, kNull, kNull, FileInfo("C:\\data\\a.txt", 0, 0), false);
  EXPECT_EQ(h.Bytes[18], 10);  // "a.txt": five UTF-16 units
  // GetLengthFileHeader counts the file block alone, without the 18 fixed bytes: 33 + 10 = 43.
  // Both "\" and "/" end a folder, so the two paths give the same length.
  EXPECT_EQ(GetLengthFileHeader(FileInfo("C:\\data\\a.txt", 0, 0)), 43);
  EXPECT_EQ(GetLengthFileHeader(FileInfo("/home/u/a.txt", 0, 0)), 43);
}

TEST(ZNUStreamFuncs, PacketAndSessionRecordsMatchTheReferenceBytes) {
  const auto& golden = Golden();
  // 4 bytes of marker, 8 of length and three GUIDs of 16 make 60.
  uint8_t buf[60];
  TZNHeaderPack h;
  SetBeginMarker(h, znpTCP);
  h.LenPack = 1234567890123;
  h.GUIDTo = kTo;
  h.GUIDFrom = kFrom;
  h.GUIDGroup = kGroup;
  WriteHeaderPack(h, buf);
  EXPECT_EQ(Hex(buf, 60), golden.at("header_pack_tcp"));
  TZNHeaderPack back;
  ASSERT_TRUE(ReadHeaderPack(buf, 60, back));
  EXPECT_EQ(std::string(back.MARKER, 4), "hmHT");
  EXPECT_EQ(back.LenPack, h.LenPack);
  EXPECT_EQ(back.GUIDTo, kTo);
  EXPECT_EQ(back.GUIDFrom, kFrom);
  EXPECT_EQ(back.GUIDGroup, kGroup);

  TZNHeaderPack u;
  SetBeginMarker(u, znpUDP);
  u.GUIDFrom = kFrom;
  WriteHeaderPack(u, buf);
  EXPECT_EQ(Hex(buf, 60), golden.at("header_pack_udp"));
  // HTTP shares the TCP marker, so the marker by itself can't tell those two protocols apart.
  SetBeginMarker(u, znpHTTP);
  EXPECT_EQ(std::string(u.MARKER, 4), "hmHT");

  TZNSessionPack sp;
  std::memcpy(sp.MARKER, MARKER_SESSION_BEGIN, 4);
  // The key has its top bit set and the length needs more than 32 bits, so a reader that used a
  // signed or a shorter type would not give them back.
  sp.SessionKey = 0xDEADBEEF;
  sp.DataLen = 1ll << 40;
  WriteSessionPack(sp, buf);
  // A session record is 16 bytes: marker in 0 to 3, key in 4 to 7, data length in 8 to 15.
  EXPECT_EQ(Hex(buf, 16), golden.at("session_pack"));
  TZNSessionPack sback;
  ASSERT_TRUE(ReadSessionPack(buf, 16, sback));
  EXPECT_EQ(sback.SessionKey, 0xDEADBEEFu);
  EXPECT_EQ(sback.DataLen, 1ll << 40);
}

TEST(ZNUStreamFuncs, RecordReadersRefuseShortOrNegativeRecords) {
  uint8_t buf[60] = {};
  TZNHeaderPack h;
  EXPECT_FALSE(ReadHeaderPack(buf, 59, h));
  EXPECT_FALSE(ReadHeaderPack(nullptr, 60, h));
  // LenPack fills bytes 4 to 11 with the lowest first, so byte 11 holds the sign bit.
  buf[11] = 0x80;  // LenPack negative
  EXPECT_FALSE(ReadHeaderPack(buf, 60, h));
  TZNSessionPack s;
  EXPECT_FALSE(ReadSessionPack(buf, 15, s));
  uint8_t sp[16] = {'h', 'm', 'S', 'D', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_FALSE(ReadSessionPack(sp, 16, s));
  // Clearing the top byte makes DataLen 0 and the same record is accepted. The sign was the reason
  // for the refusal, and a length of zero is valid.
  sp[15] = 0;
  EXPECT_TRUE(ReadSessionPack(sp, 16, s));
  EXPECT_EQ(s.SessionKey, 1u);
}

// The lengths are given explicitly, 4 for each marker but MARKER_NULL, which has 8. The search
// functions take the index of the last character instead, so the tests pass 3 and 7 there.
TEST(ZNUStreamFuncs, MarkersAreTheirCharacters) {
  EXPECT_EQ(std::string(HEADER_MARKER_TCP, 4), "hmHT");
  EXPECT_EQ(std::string(HEADER_MARKER_UDP, 4), "hmHU");
  EXPECT_EQ(std::string(MARKER, 4), "mdBD");
  EXPECT_EQ(std::string(MARKER_COMPRESSION_BEGIN, 4), "mcBD");
  EXPECT_EQ(std::string(MARKER_COMPRESSION_END, 4), "mcED");
  EXPECT_EQ(std::string(MARKER_SESSION_NODATA, 4), "hmSN");
  EXPECT_EQ(std::string(MARKER_SESSION_BEGIN, 4), "hmSB");
  EXPECT_EQ(std::string(MARKER_SESSION_END, 4), "hmSE");
  EXPECT_EQ(std::string(MARKER_SESSION_DATA, 4), "hmSD");
  EXPECT_EQ(std::string(MARKER_NULL, 8), "CON_NULL");
}

// ---------------------------------------------------------------------------------------------
// Writer rules

TEST(ZNUStreamFuncs, FillHeaderFlagRules) {
  // The server's bit is never written; a compression flag already in the word stays one flag.
  THeader h = Fill(0x8000 | 0x0800 | 1, zntcFully, 0, 0, kNull, kNull, kNull, VideoInfo(0, znetJPEG), true);
  // useGUID is true here, but the three GUIDs are null, so none of their flags appears in the
  // word.
  EXPECT_EQ(Parse(h.Bytes).Word, 0x0801);
  // GUID flags the caller set are honoured: the GUID follows, and the length agrees.
  h = Fill(4 | 0x0100, zntcNone, 0, 0, kFrom, kNull, kNull, TZNInfo{}, false);
  TParsed p = Parse(h.Bytes);
  EXPECT_EQ(p.Word, 0x0104);
  EXPECT_EQ(p.From, kFrom);
  // 18 fixed bytes and one GUID make 34. useGUID being false does not take away a flag that the
  // caller put into the data type.
  EXPECT_EQ(h.Bytes.size(), 34u);
  EXPECT_EQ(h.Length, 34);
}

TEST(ZNUStreamFuncs, UdpSizeFieldIsTheDatagramLengthCapped) {
  for (uint64_t size : {0ull, 1ull, 8192ull, ~0ull}) {
    THeader h = Fill(1, zntcNone, 0, size, kNull, kNull, kNull, VideoInfo(0, znetJPEG), false, znpUDP, 8192, 10);
    // The sum is the 10 bytes before the header, the 18 fixed bytes and the data; the one-byte
    // video block is not in it. Size 1 gives 29, and 8192 would give 8220 and is capped. Sizes
    // above the cap are sorted out first, because 10 + 18 + ~0 would wrap round to 27.
    uint64_t want = std::min<uint64_t>(8192, size > 8192 ? 8192 : 10 + 18 + size);
    EXPECT_EQ(Parse(h.Bytes).Size, want) << size;
  }
  // Over TCP the size is the one given.
  THeader h = Fill(1, zntcNone, 0, ~0ull, kNull, kNull, kNull, VideoInfo(0, znetJPEG), false, znpTCP, 8192);
  EXPECT_EQ(Parse(h.Bytes).Size, ~0ull);
}

TEST(ZNUStreamFuncs, LongNamesAreCutToWhatTheLengthByteHolds) {
  // 200 characters and an extension: 127 UTF-16 units with the extension kept.
  std::string name = std::string(200, 'n') + ".jpeg";
  // The length byte counts bytes and UTF-16 units take two, so 254 bytes or 127 units is the most
  // it can hold. ".jpeg" takes 5 units, which leaves 122 for the stem.
  THeader h = Fill(16, zntcNone, 0, 0, kNull, kNull, kNull, FileInfo(name, 0, 0), false);
  EXPECT_EQ(h.Bytes[18], 254);
  TParsed p = Parse(h.Bytes);
  ASSERT_TRUE(p.TypeBlockRead);
  EXPECT_EQ(p.Info.FileInfo.FileName, std::string(122, 'n') + ".jpeg");

  // A pair of surrogates at the cut is left out whole.
  std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two units
  std::string pairs;
  for (int i = 0; i < 100; ++i) pairs += emoji;
  h = Fill(16, zntcNone, 0, 0, kNull, kNull, kNull, FileInfo(pairs, 0, 0), false);
  // The limit of 127 units would fall in the middle of the 64th pair, so the name stops one unit
  // earlier.
  EXPECT_EQ(h.Bytes[18], 252);  // 63 pairs, 126 units
  p = Parse(h.Bytes);
  std::string want;
  for (int i = 0; i < 63; ++i) want += emoji;
  EXPECT_EQ(p.Info.FileInfo.FileName, want);
  // The length routine has to cut the name by the same rule as the writer, otherwise the reserved
  // space would differ from the bytes written.
  EXPECT_EQ(GetLengthFileHeader(FileInfo(pairs, 0, 0)), 33 + 252);

  // Without an extension (or one too long to keep) the name is cut at its end.
  EXPECT_EQ(ZNUStreamFuncs::WireFileName(std::string(300, 'a')).size(), 127u);
  EXPECT_EQ(ZNUStreamFuncs::WireFileName("a." + std::string(300, 'b')).size(), 127u);
  // Exactly 127 units is still within the limit, and the name passes unchanged.
  EXPECT_EQ(ZNUStreamFuncs::WireFileName(std::string(127, 'a')), std::u16string(127, u'a'));
}

// ---------------------------------------------------------------------------------------------
// Readers

TEST(ZNUStreamFuncs, EveryDataHeaderRoundTripsThroughItsReader) {
  struct {
    uint16_t DataType;
    TZNInfo Info;
  } blocks[] = {
      {1, VideoInfo(3, znetMixFormatChange)},
      {2, AudioInfo(9, 8000, znbps8, 1)},
      {2, AudioInfo(0, 384000, znbps16, 8)},
      {16, FileInfo("D:\\x\\y\\report 2024.pdf", 123456789012, 223456789012)},
      {16, FileInfo("", 0, 0)},
      {4, TZNInfo{}},
      {8, TZNInfo{}},
  };
  for (const auto& b : blocks) {
    for (bool useGUID : {false, true}) {
      THeader h = Fill(b.DataType, zntcParts, 4321, 987654, kFrom, kNull, kGroup, b.Info, useGUID);
      TParsed p = Parse(h.Bytes);
      // The word also carries the compression and GUID flags, so the type bits are masked out
      // before the comparison.
      EXPECT_EQ(p.Word & 0x1F, b.DataType);
      EXPECT_EQ(p.From, useGUID ? kFrom : kNull);
      EXPECT_EQ(p.To, kNull);
      EXPECT_EQ(p.Group, useGUID ? kGroup : kNull);
      EXPECT_EQ(p.MediaIndex, b.Info.MediaIndex);
      EXPECT_EQ(p.PartIndex, 4321);
      EXPECT_EQ(p.Size, 987654u);
      EXPECT_EQ(p.End, static_cast<int64_t>(h.Bytes.size())) << b.DataType;
      // 0x13 is 1, 2 and 16 together, the types that have a type block.
      if (b.DataType & 0x13) {
        ASSERT_TRUE(p.TypeBlockRead);
        TZNInfo want = b.Info;
        // FillHeader writes the base name only, so "D:\x\y\report 2024.pdf" is expected back as
        // "report 2024.pdf".
        want.FileInfo.FileName = ZNUStreamFuncs::BaseName(want.FileInfo.FileName);
        EXPECT_TRUE(CompareInfo(b.DataType, p.Info, want));
        // CompareInfo does not look at the offset and the total size, so they are checked here.
        // For other types they must keep their default of 0.
        EXPECT_EQ(p.Info.FileInfo.FileOffs, b.DataType == 16 ? b.Info.FileInfo.FileOffs : 0);
        EXPECT_EQ(p.Info.FileInfo.TotalFileSize, b.DataType == 16 ? b.Info.FileInfo.TotalFileSize : 0);
      }
    }
  }
}

TEST(ZNUStreamFuncs, TruncatedTypeBlocksReadNothing) {
  const struct {
    const char* Name;
    std::vector<uint8_t> Block;
    int Kind;  // 0 video, 1 audio, 2 file
  } blocks[] = {
      {"video", {0x02}, 0},
      {"audio", {0x44, 0xAC, 0x00, 0x00, 0x01, 0x02}, 1},
      {"file", [] {
         std::vector<uint8_t> v = {4, 'a', 0, 'b', 0};
         // The GUID, offset and total take 16 + 8 + 8 = 32 bytes, so with the length byte and "ab"
         // in UTF-16 the block is 37 bytes.
         v.resize(v.size() + 32, 0);
         return v;
       }(), 2},
  };
  for (const auto& b : blocks) {
    // Tries each length from nothing up to the full block; the last round is the one that must
    // succeed.
    for (size_t cut = 0; cut <= b.Block.size(); ++cut) {
      std::vector<uint8_t> bytes = {0xAA, 0xBB};  // a prefix before the block
      bytes.insert(bytes.end(), b.Block.begin(), b.Block.begin() + static_cast<long>(cut));
      std::unique_ptr<vcl::TMemoryStream> s(NewStream(bytes));
      s->SetPosition(2);
      // These values differ from those in the blocks, so a reader that stored a field before it
      // had the whole block would be caught.
      TZNInfo info = AudioInfo(5, 11025, znbps8, 1);
      info.VideoInfo.Encoding = znetBMP;
      info.FileInfo.FileName = "keep";
      // Starting at 7 shows that the readers add to the count instead of setting it: a whole file
      // block gives 7 + 37 = 44.
      uint32_t count = 7;
      bool ok = b.Kind == 0 ? LoadVideoInfo(info, *s, count)
                : b.Kind == 1 ? LoadAudioInfo(info, *s, count)
                              : LoadFileInfo(info.FileInfo, *s, count);
      if (cut == b.Block.size()) {
        EXPECT_TRUE(ok) << b.Name;
        EXPECT_EQ(count, 7 + cut) << b.Name;
        EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(2 + cut));
      } else {
        EXPECT_FALSE(ok) << b.Name << " cut at " << cut;
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(s->GetPosition(), 2);
        EXPECT_EQ(info.AudioInfo.SamplesPerSec, 11025);
        EXPECT_EQ(info.VideoInfo.Encoding, znetBMP);
        EXPECT_EQ(info.FileInfo.FileName, "keep");
      }
    }
  }
}

TEST(ZNUStreamFuncs, MalformedTypeBlocksAreRefused) {
  // True only if the block was refused and neither the position nor the count moved, so a caller
  // can try again from the same place.
  auto refusedAudio = [](std::vector<uint8_t> block) {
    std::unique_ptr<vcl::TMemoryStream> s(NewStream(block));
    TZNInfo info;
    uint32_t count = 0;
    bool ok = LoadAudioInfo(info, *s, count);
    return !ok && s->GetPosition() == 0 && count == 0;
  };
  EXPECT_TRUE(refusedAudio({0, 0, 0, 0, 1, 2}));           // rate 0
  EXPECT_TRUE(refusedAudio({0x01, 0xDC, 0x05, 0, 1, 2}));  // 384 001 Hz
  EXPECT_TRUE(refusedAudio({0x44, 0xAC, 0, 0, 2, 2}));     // bits ordinal 2
  EXPECT_TRUE(refusedAudio({0x44, 0xAC, 0, 0, 1, 0}));     // no channels
  EXPECT_TRUE(refusedAudio({0x44, 0xAC, 0, 0, 1, 9}));     // nine channels
  // 0x05DC00 is 384000. The highest rate and eight channels are both still accepted, while one
  // more of either is refused above.
  EXPECT_FALSE(refusedAudio({0x00, 0xDC, 0x05, 0, 1, 8}));  // 384 000 Hz, 8 channels

  std::unique_ptr<vcl::TMemoryStream> v(NewStream({10}));
  TZNInfo info;
  uint32_t count = 0;
  EXPECT_FALSE(LoadVideoInfo(info, *v, count));  // no such encoding
  EXPECT_EQ(v->GetPosition(), 0);

  auto refusedFile = [](uint8_t len, int64_t offs, int64_t total) {
    std::vector<uint8_t> b = {len};
    // Resizing keeps the length byte and fills the name and the GUID with 'a'. Offset and total
    // follow, lowest byte first; -1 is cast to unsigned before the shift and becomes eight 0xFF
    // bytes.
    b.resize(1 + len + 16, 'a');
    for (int64_t x : {offs, total})
      for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    std::unique_ptr<vcl::TMemoryStream> s(NewStream(b));
    TZNFileInfo fi;
    uint32_t c = 0;
    bool ok = LoadFileInfo(fi, *s, c);
    return !ok && s->GetPosition() == 0 && c == 0;
  };
  EXPECT_TRUE(refusedFile(3, 0, 0));    // odd byte count: not UTF-16
  EXPECT_TRUE(refusedFile(4, -1, 10));  // negative offset
  EXPECT_TRUE(refusedFile(4, 0, -10));  // negative size
  EXPECT_FALSE(refusedFile(4, 0, 10));
  EXPECT_FALSE(refusedFile(254, 5, 10));  // the longest name
}

TEST(ZNUStreamFuncs, FileNamesReachTheReaderAsWritten) {
  // Folders, "..", control characters: the reader hands the name on as the peer wrote it.
  std::vector<uint8_t> b;
  // The "/" also ends the hex escape, which would otherwise take in any hex digits that followed.
  std::u16string name = u"..\\..\\etc\x0001/passwd";
  b.push_back(static_cast<uint8_t>(name.size() * 2));
  for (char16_t c : name) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.resize(b.size() + 32, 0);
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(b));
  TZNFileInfo fi;
  uint32_t c = 0;
  ASSERT_TRUE(LoadFileInfo(fi, *s, c));
  EXPECT_EQ(fi.FileName, std::string("..\\..\\etc\x01/passwd"));
  // An unpaired surrogate becomes U+FFFD.
  std::vector<uint8_t> lone = {2, 0x00, 0xD8};
  // The two name bytes are 0xD800 with the low byte first, a high surrogate with no partner.
  lone.resize(lone.size() + 32, 0);
  std::unique_ptr<vcl::TMemoryStream> s2(NewStream(lone));
  ASSERT_TRUE(LoadFileInfo(fi, *s2, c));
  EXPECT_EQ(fi.FileName, "\xEF\xBF\xBD");
}

TEST(ZNUStreamFuncs, CompareInfoLooksAtTheDataTypesFields) {
  // The media indexes differ, and the next line makes the sample rates differ too; neither counts
  // when the data type is video.
  TZNInfo a = VideoInfo(0, znetJPEG), b = VideoInfo(5, znetJPEG);
  a.AudioInfo.SamplesPerSec = 1;
  EXPECT_TRUE(CompareInfo(1, a, b));
  b.VideoInfo.Encoding = znetPNG;
  EXPECT_FALSE(CompareInfo(1, a, b));
  EXPECT_TRUE(CompareInfo(4, a, b));
  EXPECT_TRUE(CompareInfo(8, a, b));
  EXPECT_FALSE(CompareInfo(2, a, b));  // rates differ
  TZNInfo x = AudioInfo(0, 8000, znbps16, 2), y = x;
  EXPECT_TRUE(CompareInfo(2, x, y));
  y.AudioInfo.Channels = 1;
  EXPECT_FALSE(CompareInfo(2, x, y));
  // Offset and total size differ on purpose: blocks from different places of one file still
  // compare as equal, while a different GUID does not.
  TZNInfo f = FileInfo("a.txt", 0, 0), g = FileInfo("a.txt", 5, 9);
  EXPECT_TRUE(CompareInfo(16, f, g));
  g.FileInfo.FileGUID = kFrom;
  EXPECT_FALSE(CompareInfo(16, f, g));
}

TEST(ZNUStreamFuncs, WriteFileHeaderPutsTheHeaderInFront) {
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(ToVector("payload")));
  // A position in the middle shows that the header goes to the front of the stream wherever it
  // stands, and that the position ends at 0.
  s->SetPosition(3);
  TZNFileInfo fi;
  fi.FileName = "C:\\data\\a.txt";
  fi.FileGUID = kFile;
  fi.FileOffs = 10;
  fi.TotalFileSize = 20;
  WriteFileHeader(*s, fi);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_EQ(Hex(Content(*s)), Golden().at("file_header"));
  // Here the whole path is kept, not the base name: 13 characters take 26 bytes. The other 41 are
  // the length byte, the GUID, the offset, the total and an 8-byte data length; the payload adds
  // 7.
  EXPECT_EQ(s->GetSize(), 41 + 26 + 7);

  // Read back: the file block, then the data length, then the data.
  TZNFileInfo back;
  uint32_t count = 0;
  ASSERT_TRUE(LoadFileInfo(back, *s, count));
  EXPECT_EQ(back.FileName, fi.FileName);
  EXPECT_EQ(back.FileGUID, kFile);
  EXPECT_EQ(back.FileOffs, 10);
  EXPECT_EQ(back.TotalFileSize, 20);
  uint8_t len[8];
  s->ReadBuffer(len, 8);
  EXPECT_EQ(len[0], 7);
  char data[7];
  s->ReadBuffer(data, 7);
  EXPECT_EQ(std::string(data, 7), "payload");

  // An empty stream gets the header alone.
  std::unique_ptr<vcl::TMemoryStream> e(NewStream({}));
  WriteFileHeader(*e, fi);
  EXPECT_EQ(e->GetSize(), 41 + 26);
}

// ---------------------------------------------------------------------------------------------
// Marker search

namespace {

// The same bytes in a memory stream and in a file stream (which is read in windows).
struct TBothStreams {
  // Members are built in this order, so the file exists before Disk opens it. They are destroyed
  // in reverse, so Disk is closed before File goes.
  zentrio_test::TempFile File;
  std::unique_ptr<vcl::TMemoryStream> Memory;
  std::unique_ptr<vcl::TFileStream> Disk;
  explicit TBothStreams(const std::vector<uint8_t>& bytes)
      : File(Bytes(bytes)), Memory(NewStream(bytes)),
        Disk(new vcl::TFileStream(File.Path(), vcl::fmOpenReadWrite)) {}
  // The pointers stay owned by the struct and are valid only as long as it lives.
  std::vector<vcl::TStream*> Both() { return {Memory.get(), Disk.get()}; }
};

uint64_t Naive(const std::vector<uint8_t>& b, uint64_t from, const std::string& m) {
  // Checked first because an iterator past the end may not even be formed. A start equal to the
  // size passes and finds nothing in the empty range.
  if (from > b.size()) return kNotFound;
  auto it = std::search(b.begin() + static_cast<long>(from), b.end(), m.begin(), m.end());
  return it == b.end() ? kNotFound : static_cast<uint64_t>(it - b.begin());
}

}  // namespace

TEST(ZNUStreamFuncs, SearchFindsTheFirstMarkerAndLeavesTheStreamAfterIt) {
  std::vector<uint8_t> b = ToVector("..mdBD..mdBDxx");
  TBothStreams s(b);
  for (vcl::TStream* st : s.Both()) {
    EXPECT_EQ(SearchMarkerSingle(0, *st, MARKER, 3), 2u);
    EXPECT_EQ(st->GetPosition(), 6);
    // Offset 3 lies inside the first marker, so that one no longer matches and the next, at 8, is
    // found.
    EXPECT_EQ(SearchMarkerSingle(3, *st, MARKER, 3), 8u);
    EXPECT_EQ(st->GetPosition(), 12);
    EXPECT_EQ(SearchMarkerSingle(9, *st, MARKER, 3), kNotFound);
    EXPECT_EQ(st->GetPosition(), 14);  // at the end
    EXPECT_EQ(SearchMarkerSingle(11, *st, MARKER, 3), kNotFound);  // fewer bytes than the marker
    EXPECT_EQ(SearchMarkerSingle(1000, *st, MARKER, 3), kNotFound);
    EXPECT_TRUE(SearchMarkerFast(0, *st, MARKER, 3));
    EXPECT_FALSE(SearchMarkerFast(0, *st, MARKER_NULL, 7));
    // A last index of -1 describes a marker with no characters, and it is reported as not found
    // instead of matching everywhere.
    EXPECT_EQ(SearchMarkerSingle(0, *st, MARKER, -1), kNotFound);
  }
}

TEST(ZNUStreamFuncs, SearchProtocolTakesWhicheverHeaderComesFirst) {
  TBothStreams s(ToVector("xxhmHUyyhmHT"));
  for (vcl::TStream* st : s.Both()) {
    // A hit reports UDP or TCP here, so starting from HTTP shows whether the call changed the
    // value.
    TZNProtocol p = znpHTTP;
    EXPECT_EQ(SearchMarkerProtocol(0, *st, p), 2u);
    EXPECT_EQ(p, znpUDP);
    EXPECT_EQ(st->GetPosition(), 6);
    EXPECT_EQ(SearchMarkerProtocol(3, *st, p), 8u);
    EXPECT_EQ(p, znpTCP);
    p = znpHTTP;
    EXPECT_EQ(SearchMarkerProtocol(9, *st, p), kNotFound);
    EXPECT_EQ(p, znpHTTP);  // unchanged
  }
  // "hmH" followed by anything else is no header.
  TBothStreams t(ToVector("hmHXhmhmHhmHT"));
  for (vcl::TStream* st : t.Both()) {
    TZNProtocol p = znpUDP;
    // "hmH" at 6 fails on the "h" at 9, which itself begins the real marker. A search that skipped
    // the byte it failed on would miss it.
    EXPECT_EQ(SearchMarkerProtocol(0, *st, p), 9u);
    EXPECT_EQ(p, znpTCP);
  }
}

TEST(ZNUStreamFuncs, MarkerAcrossTheOneMebibyteWindowIsFound) {
  // The first three offsets leave 3, 2 and 1 bytes of the marker before the 1 MiB edge, the fourth
  // starts right on it, and the last straddles the 2 MiB edge.
  for (uint64_t at : {1048576ull - 3, 1048576ull - 2, 1048576ull - 1, 1048576ull, 2097152ull - 2}) {
    std::vector<uint8_t> b(3 * 1048576, 'z');
    std::memcpy(b.data() + at, "hmHU", 4);
    std::memcpy(b.data() + at + 1000, "mdBD", 4);
    TBothStreams s(b);
    for (vcl::TStream* st : s.Both()) {
      TZNProtocol p = znpTCP;
      EXPECT_EQ(SearchMarkerProtocol(0, *st, p), at);
      EXPECT_EQ(p, znpUDP);
      EXPECT_EQ(SearchMarkerSingle(0, *st, MARKER, 3), at + 1000);
      // The second marker starts 1000 bytes after the first, and the position ends behind its four
      // characters.
      EXPECT_EQ(st->GetPosition(), static_cast<int64_t>(at + 1004));
    }
  }
}

TEST(ZNUStreamFuncs, SearchAgreesWithANaiveSearch) {
  std::mt19937 gen(42);
  for (int round = 0; round < 40; ++round) {
    // Few distinct bytes, so that partial markers abound.
    std::vector<uint8_t> b(1 + gen() % 3000);
    const char alphabet[] = "mdBD";
    // Modulo 4 leaves out the array's terminating zero, so the data consists of the marker's own
    // characters.
    for (auto& c : b) c = static_cast<uint8_t>(alphabet[gen() % 4]);
    TBothStreams s(b);
    for (int k = 0; k < 10; ++k) {
      // Reaches up to four bytes past the end, so starts beyond the data and starts with too few
      // bytes left are tried as well.
      uint64_t from = gen() % (b.size() + 5);
      for (vcl::TStream* st : s.Both()) EXPECT_EQ(SearchMarkerSingle(from, *st, MARKER, 3), Naive(b, from, "mdBD"));
    }
  }
}

TEST(ZNUStreamFuncs, IsMarkerAtKeepsThePosition) {
  TBothStreams s(ToVector("abmcBDcd"));
  for (vcl::TStream* st : s.Both()) {
    st->SetPosition(5);
    EXPECT_TRUE(IsMarkerAt(*st, 2, MARKER_COMPRESSION_BEGIN, 3));
    EXPECT_FALSE(IsMarkerAt(*st, 3, MARKER_COMPRESSION_BEGIN, 3));
    EXPECT_FALSE(IsMarkerAt(*st, 5, MARKER_COMPRESSION_BEGIN, 3));  // three bytes left
    EXPECT_FALSE(IsMarkerAt(*st, 100, MARKER_COMPRESSION_BEGIN, 3));
    EXPECT_EQ(st->GetPosition(), 5);
  }
}

TEST(ZNUStreamFuncs, GetMarkerOffsGivesOneBlockBetweenMarkers) {
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(ToVector("..mdBDaaaamdBDbb")));
  uint64_t o1 = 0, o2 = 0;
  // With true the call looks for the first marker from o1 on and moves o1 to it, then sets o2 to
  // the next one. Starting at 0, that gives 2 and 10, so the block includes its own opening
  // marker.
  ASSERT_TRUE(GetMarkerOffs(*s, o1, o2, true));
  EXPECT_EQ(o1, 2u);
  EXPECT_EQ(o2, 10u);
  o1 = 10;
  ASSERT_TRUE(GetMarkerOffs(*s, o1, o2, false));
  EXPECT_EQ(o2, 16u);  // no further marker: the stream's size
  o1 = 11;
  // No marker starts at 11 or later, so the call fails and o1 keeps its value.
  EXPECT_FALSE(GetMarkerOffs(*s, o1, o2, true));
  EXPECT_EQ(o1, 11u);
}

TEST(ZNUStreamFuncs, RemoveFromBeginning) {
  std::vector<uint8_t> small = ToVector("0123456789");
  for (uint64_t count : {0ull, 1ull, 4ull, 9ull, 10ull, 11ull}) {
    TBothStreams s(small);
    for (vcl::TStream* st : s.Both()) {
      st->SetPosition(6);
      ZNXRemoveFromBeginning(*st, count);
      // Removing more than the stream holds, as 11 of 10 does, empties it and is not an error.
      std::vector<uint8_t> want(small.begin() + static_cast<long>(std::min<uint64_t>(count, 10)), small.end());
      ASSERT_EQ(st->GetSize(), static_cast<int64_t>(want.size())) << count;
      std::vector<uint8_t> got(want.size());
      st->SetPosition(0);
      if (!got.empty()) st->ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
      EXPECT_EQ(got, want) << count;
    }
  }
  // The position stays on its byte.
  std::unique_ptr<vcl::TMemoryStream> m(NewStream(small));
  m->SetPosition(6);
  ZNXRemoveFromBeginning(*m, 4);
  EXPECT_EQ(m->GetPosition(), 2);
  ZNXRemoveFromBeginning(*m, 5);
  // Byte 2 is among the five removed, so the position can't stay on it and becomes 0.
  EXPECT_EQ(m->GetPosition(), 0);

  // More than one 10 MiB piece through a file stream.
  std::vector<uint8_t> big = RandomBytes(23 * 1048576 + 17, 5);
  zentrio_test::TempFile f(Bytes(big));
  vcl::TFileStream fs(f.Path(), vcl::fmOpenReadWrite);
  // About 22 MiB remain to be moved, which takes three pieces. The shift is shorter than a piece,
  // so source and target overlap, and the copy has to run from front to back to avoid overwriting
  // bytes not yet read.
  ZNXRemoveFromBeginning(fs, 1048576 + 3);
  ASSERT_EQ(fs.GetSize(), static_cast<int64_t>(big.size() - 1048576 - 3));
  std::vector<uint8_t> got(static_cast<size_t>(fs.GetSize()));
  fs.SetPosition(0);
  fs.ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin() + 1048576 + 3));
}

// ---------------------------------------------------------------------------------------------
// zlib

TEST(ZNUStreamFuncs, PackStreamIsReadByPythonZlib) {
  std::vector<uint8_t> data = TextBytes(300000, 1);
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(data));
  // Python gives back all of the data below, so PackStream packs from the start of the stream
  // whatever the position was.
  s->SetPosition(100);
  PackStream(*s);
  EXPECT_EQ(s->GetPosition(), 0);
  EXPECT_LT(s->GetSize(), static_cast<int64_t>(data.size() / 4));
  std::string out = zentrio_test::RunPython(
      "import sys,zlib\nsys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read()))\n",
      Bytes(Content(*s)));
  EXPECT_EQ(out, Bytes(data));
}

TEST(ZNUStreamFuncs, UnPackStreamReadsPythonZlibInPlace) {
  std::vector<uint8_t> data = TextBytes(200000, 2);
  // Level 0 only stores the data, so the packed form is longer than the result and a tail moves
  // towards the front; at the other levels it is pushed back.
  for (int level : {0, 1, 6, 9}) {
    std::string z = zentrio_test::RunPython(
        "import sys,zlib\nsys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), " +
            std::to_string(level) + "))\n",
        Bytes(data));
    std::vector<uint8_t> packed = ToVector(z);

    // head | 3 bytes to drop | compressed | tail: the result replaces the 3 bytes and the data.
    for (bool withTail : {false, true}) {
      std::vector<uint8_t> bytes = ToVector("HEAD");
      bytes.insert(bytes.end(), {'x', 'y', 'z'});
      bytes.insert(bytes.end(), packed.begin(), packed.end());
      if (withTail) bytes.insert(bytes.end(), {'T', 'A', 'I', 'L'});
      std::unique_ptr<vcl::TMemoryStream> s(NewStream(bytes));
      s->SetPosition(4);
      int32_t outSize = -1;
      // From position 4, the call drops 3 bytes and inflates packed.size() bytes after them. HEAD
      // in front and TAIL behind must come through untouched.
      ASSERT_TRUE(UnPackStream(*s, outSize, 3, packed.size())) << level;
      EXPECT_EQ(outSize, static_cast<int32_t>(data.size()));
      // The position ends right behind the inflated data, in front of any tail: 4 + 200000.
      EXPECT_EQ(s->GetPosition(), static_cast<int64_t>(4 + data.size()));
      std::vector<uint8_t> want = ToVector("HEAD");
      want.insert(want.end(), data.begin(), data.end());
      if (withTail) want.insert(want.end(), {'T', 'A', 'I', 'L'});
      EXPECT_EQ(Content(*s), want) << level << withTail;
    }
  }
}

TEST(ZNUStreamFuncs, UnPackStreamRefusesBadInputAndLeavesTheStream) {
  std::vector<uint8_t> data = TextBytes(50000, 3);
  std::vector<uint8_t> packed = Compress(data);
  auto attempt = [&](std::vector<uint8_t> bytes, uint64_t count, uint64_t max = cZNDefaultInflateLimit) {
    std::unique_ptr<vcl::TMemoryStream> s(NewStream(bytes));
    s->SetPosition(0);
    // Starts at -1 so that the 0 expected after a refusal has to come from the call.
    int32_t outSize = -1;
    bool ok = UnPackStream(*s, outSize, 0, count, max);
    if (!ok) {
      EXPECT_EQ(Content(*s), bytes);
      EXPECT_EQ(s->GetPosition(), 0);
      EXPECT_EQ(outSize, 0);
    }
    return ok;
  };
  EXPECT_TRUE(attempt(packed, packed.size()));
  std::vector<uint8_t> corrupt = packed;
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_FALSE(attempt(corrupt, corrupt.size()));
  std::vector<uint8_t> badSum = packed;
  // A zlib stream ends with its four checksum bytes. The data itself still inflates, so this fails
  // only if the checksum is compared.
  badSum.at(badSum.size() - 1) ^= 1;  // the Adler-32 check
  EXPECT_FALSE(attempt(badSum, badSum.size()));
  EXPECT_FALSE(attempt(packed, packed.size() - 10));  // truncated
  EXPECT_FALSE(attempt(packed, packed.size() + 1));   // more than the stream holds
  EXPECT_FALSE(attempt(packed, 0));
  EXPECT_FALSE(attempt(RandomBytes(1000, 4), 1000));
  // The input is a complete zlib stream, but an empty result counts as a failure.
  EXPECT_FALSE(attempt(Compress({}), Compress({}).size()));  // inflates to nothing
  // The limit: exactly the size passes, one byte less is refused.
  EXPECT_TRUE(attempt(packed, packed.size(), data.size()));
  EXPECT_FALSE(attempt(packed, packed.size(), data.size() - 1));
}

TEST(ZNUStreamFuncs, SmallDecompressionBombStopsAtTheCap) {
  // 64 MiB of zeros in about 64 KiB.
  std::vector<uint8_t> bomb;
  {
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(1 << 20, 0), out(1 << 20);
    for (int i = 0; i < 64; ++i) {
      z.next_in = zeros.data();
      z.avail_in = static_cast<uInt>(zeros.size());
      // A full output buffer may mean that deflate has more to give, so it is called again until
      // some room is left over.
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // Finishing on the last round alone keeps all 64 pieces in one zlib stream.
        deflate(&z, i == 63 ? Z_FINISH : Z_NO_FLUSH);
        bomb.insert(bomb.end(), out.data(), out.data() + (out.size() - z.avail_out));
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
  }
  ASSERT_LT(bomb.size(), 1u << 18);
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(bomb));
  int32_t outSize = -1;
  EXPECT_FALSE(UnPackStream(*s, outSize, 0, bomb.size()));  // the default 10 MiB cap
  EXPECT_EQ(s->GetSize(), static_cast<int64_t>(bomb.size()));
  vcl::TMemoryStream dest;
  s->SetPosition(0);
  // The cap is 1 MiB here, and nothing that was inflated before reaching it may remain in dest.
  EXPECT_FALSE(UnPackStreamEx(*s, dest, bomb.size(), 1 << 20));
  EXPECT_EQ(dest.GetSize(), 0);
}

TEST(ZNUStreamFuncs, UnPackStreamExAppendsAndKeepsTheSourcePosition) {
  std::vector<uint8_t> a = TextBytes(70000, 5), b = TextBytes(1000, 6);
  std::vector<uint8_t> pa = Compress(a), pb = Compress(b, 9);
  std::vector<uint8_t> bytes = ToVector("mcBD");
  bytes.insert(bytes.end(), pa.begin(), pa.end());
  bytes.insert(bytes.end(), pb.begin(), pb.end());
  TBothStreams s(bytes);
  for (vcl::TStream* st : s.Both()) {
    vcl::TMemoryStream dest;
    dest.WriteBuffer("pre", 3);
    st->SetPosition(4);
    ASSERT_TRUE(UnPackStreamEx(*st, dest, pa.size()));
    EXPECT_EQ(st->GetPosition(), 4);
    // UnPackStreamEx puts the source back where it was, so the caller steps over the first block
    // itself to reach the second.
    st->SetPosition(static_cast<int64_t>(4 + pa.size()));
    ASSERT_TRUE(UnPackStreamEx(*st, dest, pb.size()));
    std::vector<uint8_t> want = ToVector("pre");
    want.insert(want.end(), a.begin(), a.end());
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(Content(dest), want);

    // Fewer bytes than Count, corrupt bytes, or a destination that would pass its cap: nothing.
    st->SetPosition(static_cast<int64_t>(4 + pa.size()));
    EXPECT_FALSE(UnPackStreamEx(*st, dest, pb.size() + 1));
    st->SetPosition(0);
    // The four bytes at 0 are the marker, which is no zlib header.
    EXPECT_FALSE(UnPackStreamEx(*st, dest, 4));
    st->SetPosition(4);
    // The cap applies to the destination's whole size, not to what is added: dest holds 71003
    // bytes and would grow to 141003, one more than allowed.
    EXPECT_FALSE(UnPackStreamEx(*st, dest, pa.size(), dest.GetSize() + a.size() - 1));
    EXPECT_EQ(Content(dest), want);
  }
}

TEST(ZNUStreamFuncs, PythonReadsWhatWeInflateAndWeReadWhatItCompresses) {
  // Random bytes through both directions: ours packed, python inflates; python packs, ours inflate.
  std::vector<uint8_t> data = RandomBytes(100000, 7);
  std::unique_ptr<vcl::TMemoryStream> s(NewStream(data));
  // Random bytes give deflate nothing to shorten, so this covers packing that does not make the
  // stream smaller.
  PackStream(*s);
  std::string round = zentrio_test::RunPython(
      "import sys,zlib\nd=zlib.decompress(sys.stdin.buffer.read())\n"
      "sys.stdout.buffer.write(zlib.compress(d[::-1], 9))\n",
      Bytes(Content(*s)));
  std::unique_ptr<vcl::TMemoryStream> back(NewStream(ToVector(round)));
  int32_t outSize = 0;
  ASSERT_TRUE(UnPackStream(*back, outSize, 0, round.size()));
  // Python reverses the data before it packs it again, so the result can't match by merely handing
  // back the bytes it was sent.
  EXPECT_EQ(Content(*back), std::vector<uint8_t>(data.rbegin(), data.rend()));
}
