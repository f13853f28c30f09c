/*
 * Checks TZNImageWrapper, which decodes JPEGs into 32-bit frames and encodes frames or bitmaps
 * through libjpeg, the Intel library or the framework coder, along with the helpers that repair
 * AVI1 frames and write multipart capture files. Pictures pass through cjpeg, djpeg and ffmpeg, so
 * results are held against independent programs. Which libraries are loaded is state of the whole
 * process: the fixture's TearDown unloads the Intel library and brings libjpeg back, and a wrapper
 * picks its coder from what is loaded when it is made or given a coder type.
 */
#include "core/ZNUImg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNUGraphicFuncs.h"
#include "core/ZNUIJpeg.h"
#include "core/ZNU_IJL.h"
#include "core/ZNU_libJPEG_IO.h"
#include "platform/ImagePeers.h"
#include "platform/vcl/Jpeg.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Library.h"

using namespace imgtest;
using Bytes = std::vector<uint8_t>;

namespace {

const std::string kStandIn = std::string(ZENTRIO_TEST_BINARY_DIR) + "/peers/ijl/libijl15.so";

// The ASSERT leaves just this helper; a caller carries on after a failed load, with the failure
// recorded.
void LoadIntel() {
  win::SetLibraryMapping("IJL15.DLL", kStandIn);
  ASSERT_TRUE(ijlLoadDll("IJL15.DLL"));
}

void UnloadIntel() {
  ijlFreeDll();
  win::SetLibraryMapping("IJL15.DLL", "");
}

// Writing leaves the position at the end, and the loaders read from the current position, so the
// stream is rewound before it is handed out.
std::unique_ptr<vcl::TMemoryStream> StreamOf(const Bytes& b) {
  auto s = std::make_unique<vcl::TMemoryStream>();
  if (!b.empty()) s->WriteBuffer(b.data(), int64_t(b.size()));
  s->SetPosition(0);
  return s;
}

Bytes BytesOf(vcl::TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.GetSize()); }

// A frame holding an RGB picture.
void FillFrame(TZNXBitmap& f, const TPnm& p) {
  f.SetSize(p.Width, p.Height);
  uint8_t* d = f.Bytes();
  for (size_t i = 0; i < size_t(p.Width) * p.Height; ++i) {
    // The picture has three bytes a pixel in R, G, B order, the frame four in B, G, R, A order:
    // pixel 2 reads picture bytes 6 to 8 and fills frame bytes 8 to 11.
    d[i * 4 + 0] = p.Pixels[i * 3 + 2];
    d[i * 4 + 1] = p.Pixels[i * 3 + 1];
    d[i * 4 + 2] = p.Pixels[i * 3 + 0];
    d[i * 4 + 3] = 0xFF;
  }
  // The pixels were written straight into the buffer, so the change has to be flagged by hand.
  f.ModifiedData = true;
}

// The frame holds the reference's pixels (R, G, B or grey) with A = 0xFF.
bool FrameMatches(TZNXBitmap& f, const TPnm& ref) {
  if (f.GetWidth() != ref.Width || f.GetHeight() != ref.Height) return false;
  const uint8_t* d = f.Bytes();
  for (size_t i = 0; i < size_t(ref.Width) * ref.Height; ++i) {
    if (d[i * 4 + 3] != 0xFF) return false;
    for (int k = 0; k < 3; ++k) {
      const uint8_t want = ref.Channels == 1 ? ref.Pixels[i] : ref.Pixels[i * 3 + 2 - k];
      if (d[i * 4 + k] != want) return false;
    }
  }
  return true;
}

// The markers of a JPEG up to its scan: (code, offset of the FF).
std::vector<std::pair<uint8_t, size_t>> Segments(const Bytes& j) {
  std::vector<std::pair<uint8_t, size_t>> out;
  size_t i = 2;
  while (i + 3 < j.size() && j[i] == 0xFF) {
    out.push_back({j[i + 1], i});
    // Entropy-coded data follows the scan header, and no length leads past it, so the walk ends
    // here with the scan as its last entry.
    if (j[i + 1] == 0xDA) break;
    // The length is big-endian and counts its own two bytes but not the marker, hence the extra 2:
    // a length of 0x0043 = 67 moves on by 69.
    i += 2 + ((size_t(j[i + 2]) << 8) | j[i + 3]);
  }
  return out;
}

// The frame without its Huffman tables and with an AVI1 header in place of the JFIF one.
Bytes StripToAVI1(const Bytes& j) {
  Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0x00};
  // The 11 bytes above and these 9 zeros make 20: the start marker (2), the APP0 marker (2) and
  // the segment length of 0x10 = 16.
  out.resize(out.size() + 9, 0);
  const auto segs = Segments(j);
  for (size_t n = 0; n < segs.size(); ++n) {
    const auto [code, at] = segs[n];
    // The scan is the last entry, so it takes the rest of the file with the picture data and end
    // marker; others end where the next begins.
    const size_t end = code == 0xDA ? j.size() : segs[n + 1].second;
    if (code == 0xC4 || code == 0xE0) continue;
    out.insert(out.end(), j.begin() + long(at), j.begin() + long(end));
  }
  return out;
}

class ImageWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(HaveTool("cjpeg") && HaveTool("djpeg") && HaveTool("ffmpeg"));
    ASSERT_TRUE(ZNU_libJPEG_IO::InitDone);
  }
  void TearDown() override {
    UnloadIntel();
    // The coder table finalizes libjpeg, and SetUp demands it initialised for the next test.
    if (!ZNU_libJPEG_IO::InitDone) ZNU_libJPEG_IO::ZNU_libJPEG_IOInitialization();
  }
  Bytes MakeJpeg(int w, int h, const std::string& options, int channels = 3) {
    picture = MakePicture(w, h, channels);
    WritePnm(dir / "src.pnm", picture);
    EXPECT_EQ(Shell("cjpeg " + options + " " + (dir / "src.pnm") + " > " + (dir / "a.jpg")), 0);
    return ReadFile(dir / "a.jpg");
  }
  TPnm Reference(const std::string& options, const std::string& file = "a.jpg") {
    TPnm ref;
    EXPECT_EQ(Shell("djpeg -pnm " + options + " " + (dir / file) + " > " + (dir / "ref.pnm")), 0);
    EXPECT_TRUE(ReadPnm(dir / "ref.pnm", ref));
    return ref;
  }
  TScratch dir;
  TPnm picture;
};

}  // namespace

TEST_F(ImageWrapper, TheCoderIsChosenOnceFromWhatIsLoaded) {
  struct Case {
    bool Lib, Intel;
    TZNCoderType Asked, Got;
  };
  // Rows read: libjpeg loaded, Intel loaded, coder asked for, coder expected. Auto prefers
  // libjpeg, then Intel, then the framework coder. A named coder that is not there falls back to
  // the framework coder and not to the other library, as {false, true, znctLibJpeg} shows;
  // znctImgDecmp ends there in both of its rows.
  const Case cases[] = {
      {false, false, znctAuto, znctStandart},     {false, false, znctLibJpeg, znctStandart},
      {false, false, znctIntelJpeg, znctStandart}, {false, false, znctImgDecmp, znctStandart},
      {true, true, znctAuto, znctLibJpeg},         {true, true, znctIntelJpeg, znctIntelJpeg},
      {true, true, znctLibJpeg, znctLibJpeg},      {true, true, znctStandart, znctStandart},
      {true, true, znctImgDecmp, znctStandart},    {false, true, znctAuto, znctIntelJpeg},
      {false, true, znctLibJpeg, znctStandart},    {true, false, znctIntelJpeg, znctStandart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Lib) + std::to_string(c.Intel) + " asked " + std::to_string(c.Asked));
    if (c.Lib != ZNU_libJPEG_IO::InitDone)
      c.Lib ? ZNU_libJPEG_IO::ZNU_libJPEG_IOInitialization() : ZNU_libJPEG_IO::ZNU_libJPEG_IOFinalization();
    if (c.Intel)
      LoadIntel();
    else
      UnloadIntel();
    EXPECT_EQ(TZNImageWrapper::IsLibJpegAvailable(), c.Lib);
    EXPECT_EQ(TZNImageWrapper::IsIntelJpegAvailable(), c.Intel);
    EXPECT_FALSE(TZNImageWrapper::IsImgDecmpAvailable());
    TZNImageWrapper w;
    w.SetCoderType(c.Asked);
    EXPECT_EQ(w.GetCoderType(), c.Asked);
    EXPECT_EQ(w.CurCoderTypeL, c.Got);
    EXPECT_EQ(w.CurCoderTypeS, c.Got);
    if (c.Got == znctIntelJpeg) {
      EXPECT_NE(w.MemoryStream, nullptr);
    }
    // The choice stays when the libraries change later.
    UnloadIntel();
    EXPECT_EQ(w.CurCoderTypeL, c.Got);
  }
  TZNImageWrapper fresh;
  EXPECT_EQ(fresh.GetCoderType(), znctAuto);
  EXPECT_FALSE(fresh.IsImgError);
  EXPECT_TRUE(fresh.GetBitmap()->IsEmpty());
}

TEST_F(ImageWrapper, LibJpegDecodesStraightIntoTheFrame) {
  const Bytes jpeg = MakeJpeg(75, 43, "-quality 85");
  // These djpeg options are the settings the libjpeg path decodes with: fast transform and plain
  // chroma upsampling. Other options would give slightly different pixels and fail the exact
  // match.
  const TPnm ref = Reference("-rgb -dct fast -nosmooth");
  TZNImageWrapper w;
  ASSERT_EQ(w.CurCoderTypeL, znctLibJpeg);
  // A mirror from an earlier frame must not come back over the new pixels.
  TZNXBitmap* frame = w.GetBitmap();
  frame->SetSize(10, 10);
  frame->Reset();
  frame->GetBitmap();
  const int32_t index = frame->UpdateIndex;
  auto in = StreamOf(jpeg);
  ASSERT_TRUE(w.LoadFromStream(in.get()));
  EXPECT_TRUE(FrameMatches(*frame, ref));
  EXPECT_EQ(frame->UpdateIndex, index + 1);
  vcl::TBitmap* mirror = frame->GetBitmap();
  ASSERT_EQ(mirror->GetWidth(), 75);
  // Pixel (7, 5): byte 7 * 3 + 2 = 23 of the line is red in B, G, R order, and the reference has
  // red at (5 * 75 + 7) * 3 = 1146.
  EXPECT_EQ(mirror->ScanLine(5)[7 * 3 + 2], ref.Pixels[(5 * 75 + 7) * 3 + 0]);

  // Into another frame; from a file.
  TZNXBitmap other;
  auto again = StreamOf(jpeg);
  ASSERT_TRUE(w.LoadFromStream(again.get(), 0, &other));
  EXPECT_TRUE(FrameMatches(other, ref));
  TZNXBitmap fromFile;
  ASSERT_TRUE(w.LoadFromFile(dir / "a.jpg", &fromFile));
  EXPECT_TRUE(FrameMatches(fromFile, ref));
  EXPECT_FALSE(w.IsImgError);

  // A frame cut short decodes; garbage and a missing file do not, and mark the wrapper.
  Bytes cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2));
  auto half = StreamOf(cut);
  EXPECT_TRUE(w.LoadFromStream(half.get()));
  // rfind with position 0 tests for a prefix: the warning is recorded as text, yet neither the
  // result nor IsImgError reports a failure.
  EXPECT_EQ(ZNU_libJPEG_IO::LastError().rfind("OUTPUT [", 0), 0u);
  EXPECT_FALSE(w.IsImgError);
  auto junk = StreamOf({'n', 'o', 'p', 'e'});
  EXPECT_FALSE(w.LoadFromStream(junk.get()));
  EXPECT_TRUE(w.IsImgError);
  TZNImageWrapper w2;
  EXPECT_FALSE(w2.LoadFromFile(dir / "missing.jpg"));
  EXPECT_TRUE(w2.IsImgError);
}

TEST_F(ImageWrapper, TheFrameworkCoderDecodesWithItsOwnSettings) {
  for (int channels : {3, 1}) {
    SCOPED_TRACE(channels);
    const Bytes jpeg = MakeJpeg(61, 37, "-quality 80", channels);
    // Accurate integer transform and smooth upsampling, unlike the libjpeg path; the grey picture
    // yields a one-channel reference, which FrameMatches compares with the three colours.
    const TPnm ref = Reference("-dct int");
    TZNImageWrapper w;
    w.SetCoderType(znctStandart);
    auto in = StreamOf(jpeg);
    ASSERT_TRUE(w.LoadFromStream(in.get()));
    EXPECT_EQ(in->GetPosition(), in->GetSize()) << "reads to the end of the stream";
    EXPECT_TRUE(FrameMatches(*w.GetBitmap(), ref));
    TZNXBitmap f;
    ASSERT_TRUE(w.LoadFromFile(dir / "a.jpg", &f));
    EXPECT_TRUE(FrameMatches(f, ref));
    EXPECT_FALSE(w.IsImgError);
  }
  TZNImageWrapper w;
  w.SetCoderType(znctStandart);
  // Start marker followed at once by the end marker: the signature is right but there is no frame
  // in it.
  auto junk = StreamOf({0xFF, 0xD8, 0xFF, 0xD9, 1, 2, 3});
  EXPECT_FALSE(w.LoadFromStream(junk.get()));
  EXPECT_TRUE(w.IsImgError);
}

TEST_F(ImageWrapper, TheIntelCoderDecodesSizeBytesAndMovesPastThem) {
  LoadIntel();
  const Bytes first = MakeJpeg(64, 48, "-quality 90");
  const TPnm firstRef = Reference("-rgb");
  const Bytes second = MakeJpeg(32, 16, "-quality 70");
  const TPnm secondRef = Reference("-rgb");
  // Two JPEGs back to back show that the size argument bounds the decode and that the position
  // ends where the next one starts.
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  TZNImageWrapper w;
  ASSERT_EQ(w.CurCoderTypeL, znctLibJpeg);
  w.SetCoderType(znctIntelJpeg);
  ASSERT_EQ(w.CurCoderTypeL, znctIntelJpeg);
  auto in = StreamOf(both);
  ASSERT_TRUE(w.LoadFromStream(in.get(), int32_t(first.size())));
  EXPECT_EQ(in->GetPosition(), int64_t(first.size()));
  EXPECT_TRUE(FrameMatches(*w.GetBitmap(), firstRef));
  // A size beyond the stream is cut to what it holds.
  ASSERT_TRUE(w.LoadFromStream(in.get(), 1 << 30));
  EXPECT_EQ(in->GetPosition(), in->GetSize());
  EXPECT_TRUE(FrameMatches(*w.GetBitmap(), secondRef));
  EXPECT_FALSE(w.IsImgError);

  // Other streams are copied first; a failure there marks the wrapper.
  {
    vcl::TFileStream file(dir / "a.jpg", vcl::fmOpenRead);
    TZNXBitmap f;
    ASSERT_TRUE(w.LoadFromStream(&file, 0, &f));
    EXPECT_TRUE(FrameMatches(f, secondRef));
  }
  WriteFile(dir / "junk.bin", {1, 2, 3, 4, 5});
  vcl::TFileStream junk(dir / "junk.bin", vcl::fmOpenRead);
  EXPECT_FALSE(w.LoadFromStream(&junk));
  EXPECT_TRUE(w.IsImgError);
  // The copy took the five bytes before decoding failed, so the stream is at its end.
  EXPECT_EQ(junk.GetPosition(), 5);
  TZNXBitmap f;
  ASSERT_TRUE(w.LoadFromFile(dir / "a.jpg", &f));
  EXPECT_TRUE(FrameMatches(f, secondRef));
}

TEST_F(ImageWrapper, SavingGivesTheReferenceEncodersBytesWithLibJpegAndTheFrameworkCoder) {
  const TPnm pic = MakePicture(70, 50);
  WritePnm(dir / "in.ppm", pic);
  ASSERT_EQ(Shell("cjpeg -baseline -quality 95 " + (dir / "in.ppm") + " > " + (dir / "ref.jpg")), 0);
  const Bytes ref = ReadFile(dir / "ref.jpg");
  for (TZNCoderType coder : {znctLibJpeg, znctStandart}) {
    SCOPED_TRACE(int(coder));
    TZNImageWrapper w;
    w.SetCoderType(coder);
    FillFrame(*w.GetBitmap(), pic);
    vcl::TMemoryStream own;
    ASSERT_TRUE(w.SaveToStream(&own, nullptr, 95));
    // Equality of the whole file covers headers and tables too, so subsampling, quality scaling
    // and marker order must agree with cjpeg.
    EXPECT_TRUE(BytesOf(own) == ref);
    // The frame's own bitmap, passed explicitly, has to give the same bytes as nullptr, which
    // stands for the wrapper's frame.
    vcl::TMemoryStream given;
    ASSERT_TRUE(w.SaveToStream(&given, w.GetBitmap()->GetBitmap(), 95));
    EXPECT_TRUE(BytesOf(given) == ref);
    ASSERT_TRUE(w.SaveToFile(dir / "out.jpg", nullptr, 95));
    EXPECT_TRUE(ReadFile(dir / "out.jpg") == ref);
  }
  // libjpeg takes only 24-bit bitmaps; the framework coder takes 32-bit ones too.
  vcl::TBitmap wide(8, 8);
  wide.SetPixelFormat(vcl::pf32bit);
  TZNImageWrapper lib;
  vcl::TMemoryStream out;
  EXPECT_FALSE(lib.SaveToStream(&out, &wide, 90));
  TZNImageWrapper std;
  std.SetCoderType(znctStandart);
  EXPECT_TRUE(std.SaveToStream(&out, &wide, 90));
}

TEST_F(ImageWrapper, TheIntelCoderSavesFramesAndBitmaps) {
  LoadIntel();
  const TPnm pic = MakePicture(40, 30);
  TZNImageWrapper w;
  w.SetCoderType(znctIntelJpeg);
  FillFrame(*w.GetBitmap(), pic);
  vcl::TMemoryStream out;
  ASSERT_TRUE(w.SaveToStream(&out, nullptr, 95));
  WriteFile(dir / "a.jpg", BytesOf(out));
  TPnm back = Reference("-rgb");
  ASSERT_EQ(back.Width, 40);
  EXPECT_GT(Psnr(back.Pixels.data(), pic.Pixels.data(), pic.Pixels.size()), 20.0);
  // A 32-bit bitmap goes through a frame buffer first.
  vcl::TBitmap wide(12, 10);
  wide.SetPixelFormat(vcl::pf32bit);
  vcl::TMemoryStream out2;
  EXPECT_TRUE(w.SaveToStream(&out2, &wide, 80));
  ASSERT_TRUE(w.SaveToFile(dir / "b.jpg", &wide, 80));
  EXPECT_EQ(Reference("-rgb", "b.jpg").Width, 12);
  vcl::TFileStream file(dir / "c.jpg", vcl::fmCreate);
  EXPECT_THROW(w.SaveToStream(&file, nullptr, 80), EZNMediaError);
}

TEST_F(ImageWrapper, AnAVI1FrameWithoutTablesGetsTheStandardOnesAndDecodesAsTheOriginal) {
  // -huffman default makes ffmpeg code the picture with the standard tables; with optimised ones
  // the stripped frame could not be decoded from the standard set.
  ASSERT_EQ(Shell("ffmpeg -y -loglevel error -f lavfi -i testsrc=size=160x120 -frames:v 1 -c:v mjpeg -huffman default "
                  "-q:v 3 " +
                  (dir / "orig.jpg")),
            0);
  const Bytes orig = ReadFile(dir / "orig.jpg");
  const Bytes avi1 = StripToAVI1(orig);
  ASSERT_LT(avi1.size(), orig.size());

  auto s = StreamOf(avi1);
  s->SetPosition(0);
  EXPECT_TRUE(IsAVI1Frame(s.get()));
  EXPECT_EQ(s->GetPosition(), 0);
  vcl::TMemoryStream m;
  m.WriteBuffer(avi1.data(), int64_t(avi1.size()));
  ASSERT_TRUE(InsertStandardHuffmanTables(&m));
  const Bytes repaired = BytesOf(m);
  // 420 = marker 2 + length 2 + two DC tables of 1 + 16 + 12 = 29 bytes + two AC tables of 1 + 16
  // + 162 = 179 bytes. The length field counts itself but not the marker: 418 = 0x01A2, the bytes
  // checked below.
  ASSERT_EQ(repaired.size(), avi1.size() + 420);
  size_t sof = 0;
  for (auto [code, at] : Segments(avi1))
    if (code == 0xC0) sof = at;
  ASSERT_GT(sof, 0u);
  // The segment goes in directly before the frame header (0xC0), and the bytes on both sides stay
  // as they were.
  EXPECT_TRUE(std::equal(avi1.begin(), avi1.begin() + long(sof), repaired.begin()));
  EXPECT_TRUE(std::equal(avi1.begin() + long(sof), avi1.end(), repaired.begin() + long(sof) + 420));
  const Bytes segment(repaired.begin() + long(sof), repaired.begin() + long(sof) + 420);
  EXPECT_EQ(segment[0], 0xFF);
  EXPECT_EQ(segment[1], 0xC4);
  EXPECT_EQ(segment[2], 0x01);
  EXPECT_EQ(segment[3], 0xA2);

  // The tables are the reference encoder's standard ones, in the order DC 0, DC 1, AC 0, AC 1.
  WritePnm(dir / "in.ppm", MakePicture(16, 16));
  ASSERT_EQ(Shell("cjpeg " + (dir / "in.ppm") + " > " + (dir / "std.jpg")), 0);
  const Bytes stdJpeg = ReadFile(dir / "std.jpg");
  std::vector<Bytes> tables;
  // Cuts out the table bodies: the 4 bytes of marker and length are skipped, and the end is at + 2
  // + length because the length counts itself.
  for (auto [code, at] : Segments(stdJpeg))
    if (code == 0xC4) tables.emplace_back(stdJpeg.begin() + long(at) + 4,
                                          stdJpeg.begin() + long(at) + 2 + ((stdJpeg[at + 2] << 8) | stdJpeg[at + 3]));
  ASSERT_EQ(tables.size(), 4u);
  Bytes expected;
  // The high digit of the id is the class (0 DC, 1 AC), the low one the table number.
  for (uint8_t id : {0x00, 0x01, 0x10, 0x11})
    for (const Bytes& t : tables)
      if (t[0] == id) expected.insert(expected.end(), t.begin(), t.end());
  EXPECT_TRUE(Bytes(segment.begin() + 4, segment.end()) == expected);

  // The framework coder decodes the table-less frame exactly as the original.
  TZNImageWrapper w;
  w.SetCoderType(znctStandart);
  auto a = StreamOf(orig);
  auto b = StreamOf(avi1);
  TZNXBitmap fa, fb;
  ASSERT_TRUE(w.LoadFromStream(a.get(), 0, &fa));
  ASSERT_TRUE(w.LoadFromStream(b.get(), 0, &fb));
  ASSERT_EQ(fa.GetWidth(), 160);
  EXPECT_EQ(fa.Data, fb.Data);
  WriteFile(dir / "r.jpg", repaired);
  EXPECT_TRUE(FrameMatches(fb, Reference("-dct int", "orig.jpg")));

  // Left alone: an AVI1 frame with its tables, a plain JFIF frame, streams too short to tell.
  Bytes withTables = orig;
  // Overwrites bytes 2 to 19 in place, so the segments after them keep their offsets.
  std::copy(avi1.begin() + 2, avi1.begin() + 20, withTables.begin() + 2);  // AVI1 header, tables kept
  for (const Bytes& keep : {withTables, orig}) {
    vcl::TMemoryStream k;
    k.WriteBuffer(keep.data(), int64_t(keep.size()));
    EXPECT_FALSE(InsertStandardHuffmanTables(&k));
    EXPECT_TRUE(BytesOf(k) == keep);
  }
  EXPECT_TRUE(IsAVI1Frame(StreamOf(withTables).get()));
  EXPECT_FALSE(IsAVI1Frame(StreamOf(orig).get()));
  // Ten bytes reach just past the AVI1 signature (offsets 6 to 9), and still count as too short.
  EXPECT_FALSE(IsAVI1Frame(StreamOf(Bytes(avi1.begin(), avi1.begin() + 10)).get()));
  auto tail = StreamOf(avi1);
  // The signature is looked for from the current position, not from the start of the stream.
  tail->SetPosition(int64_t(avi1.size()) - 10);
  EXPECT_FALSE(IsAVI1Frame(tail.get()));
}

TEST_F(ImageWrapper, CaptureFilesAreReadByFfmpegFrameForFrame) {
  const int kFrames = 5;
  std::vector<Bytes> expected;
  {
    // The inner block closes the file before it is read back.
    vcl::TFileStream file(dir / "capture.mjpg", vcl::fmCreate);
    for (int i = 0; i < kFrames; ++i) {
      TZNXBitmap frame;
      // Width and seed change with each frame, 64 to 128 wide, so a swapped or repeated frame
      // would show.
      FillFrame(frame, MakePicture(64 + 16 * i, 48, 3, uint32_t(i + 1)));
      SaveToStreamMJPEG_(&file, &frame);
      TZNImageWrapper w;
      vcl::TMemoryStream m;
      // The expected bytes come from a second encoding at quality 95, so the capture writer has to
      // use that quality too.
      ASSERT_TRUE(w.SaveToStream(&m, frame.GetBitmap(), 95));
      expected.push_back(BytesOf(m));
    }
  }
  // The layout: header, JPEG, header, JPEG ... and nothing else.
  const Bytes file = ReadFile(dir / "capture.mjpg");
  size_t at = 0;
  for (const Bytes& jpeg : expected) {
    const std::string head =
        "--myboundary\r\nContent-length: " + std::to_string(jpeg.size()) + "\r\nContent-type: image/jpeg\r\n\r\n";
    ASSERT_LE(at + head.size() + jpeg.size(), file.size());
    EXPECT_EQ(std::string(file.begin() + long(at), file.begin() + long(at + head.size())), head);
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), file.begin() + long(at + head.size())));
    at += head.size() + jpeg.size();
  }
  EXPECT_EQ(at, file.size());

  EXPECT_EQ(RunOutput("ffprobe -v error -f mjpeg -count_frames -select_streams v:0 -show_entries "
                      "stream=nb_read_frames -of csv=p=0 " +
                      (dir / "capture.mjpg")),
            std::to_string(kFrames) + "\n");
  // Copied out as a Motion-JPEG stream, every packet holds its frame's JPEG whole (the raw reader
  // splits at the JPEG markers, so the part texts between frames travel in the packets too); read as
  // a multipart stream, the packets are exactly the JPEGs.
  ASSERT_EQ(Shell("ffmpeg -y -loglevel error -f mjpeg -i " + (dir / "capture.mjpg") + " -c copy -f image2 " +
                  (dir / "raw%03d.jpg")),
            0);
  ASSERT_EQ(Shell("ffmpeg -y -loglevel error -f mpjpeg -i " + (dir / "capture.mjpg") + " -c copy -f image2 " +
                  (dir / "part%03d.jpg")),
            0);
  for (int i = 0; i < kFrames; ++i) {
    char raw[32], part[32];
    std::snprintf(raw, sizeof raw, "raw%03d.jpg", i + 1);
    std::snprintf(part, sizeof part, "part%03d.jpg", i + 1);
    const Bytes packet = ReadFile(dir / raw);
    const Bytes& jpeg = expected[size_t(i)];
    EXPECT_NE(std::search(packet.begin(), packet.end(), jpeg.begin(), jpeg.end()), packet.end()) << raw;
    EXPECT_TRUE(ReadFile(dir / part) == jpeg) << part;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "raw006.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "part006.jpg"));
}

TEST_F(ImageWrapper, AFourDigitJpegHasASixtyFourByteHeader) {
  // A frame whose JPEG at quality 95 is between 1000 and 9999 bytes.
  TZNXBitmap frame;
  FillFrame(frame, MakePicture(40, 32));
  vcl::TFileStream file(dir / "c.mjpg", vcl::fmCreate);
  SaveToStreamMJPEG_(&file, &frame);
  const Bytes bytes = ReadFile(dir / "c.mjpg");
  const std::string text(bytes.begin(), bytes.end());
  const size_t start = text.find("\r\n\r\n");
  // 14 for the boundary line, 16 + 4 + 2 for the length line, 24 for the type and 4 for the line
  // ends: 64. The number itself starts at 14 + 16 = 30.
  ASSERT_EQ(start + 4, 64u);
  const size_t n = bytes.size() - 64;
  ASSERT_GE(n, 1000u);
  ASSERT_LE(n, 9999u);
  EXPECT_EQ(text.substr(30, 4), std::to_string(n));
  EXPECT_EQ(bytes[64], 0xFF);
  EXPECT_EQ(bytes[65], 0xD8);
}

TEST_F(ImageWrapper, EightThreadsDecodeAtOnceWithTheirOwnWrappers) {
  LoadIntel();
  const Bytes jpeg = MakeJpeg(96, 64, "-quality 85");
  const TPnm libRef = Reference("-rgb -dct fast -nosmooth");
  const TPnm intelRef = Reference("-rgb");
  // Threads count successes instead of asserting, so one total, 8 * 15 = 120, decides at the end.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while threads start; the rest is shared by
  // reference and outlives the joins below.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      TZNImageWrapper w;
      // Odd threads use the Intel library and even ones libjpeg, so both run side by side.
      w.SetCoderType(t % 2 ? znctIntelJpeg : znctLibJpeg);
      for (int i = 0; i < 15; ++i) {
        vcl::TMemoryStream in;
        in.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
        in.SetPosition(0);
        if (w.LoadFromStream(&in, int32_t(jpeg.size())) && FrameMatches(*w.GetBitmap(), t % 2 ? intelRef : libRef))
          ++good;
        vcl::TMemoryStream out;
        w.SaveToStream(&out, nullptr, 90);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8 * 15);
}
