/*
 * Checks JPEG decoding and encoding by comparing the results byte for byte with what the cjpeg and
 * djpeg tools make of the same synthetic pictures. A picture is written as a PNM file, encoded by
 * cjpeg, then decoded both by djpeg and by the code under test; encoding is compared the same way
 * in the other direction. Bitmaps and raw four-byte frames take parallel routes, and conversion
 * helpers bridge the R, G, B order of the reference files and the B, G, R order in memory. The
 * tests share process-wide state, namely the library binding and the B, G, R switch, so the
 * fixtures put both back after a test. LastError describes the latest call on the current thread
 * and has to be read before the next one.
 */
#include "core/ZNU_libJPEG_IO.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ZNU_libJPEG.h"
#include "platform/ImagePeers.h"
#include "platform/vcl/Streams.h"
#include "platform/win/Library.h"

using namespace imgtest;
using namespace ZNU_libJPEG_IO;

namespace {

// A 32-bit picture the decoder writes into.
struct TFrame {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;
  // The returned function holds a pointer to this frame, so the frame must stay where it is until
  // decoding ends. The 0x11 fill makes an unwritten pixel visible: FrameMatches wants 0xFF in the
  // fourth byte, which the fill can't supply.
  TZNJpegFrameAllocator Allocator() {
    return [this](int32_t w, int32_t h) {
      Width = w;
      Height = h;
      Pixels.assign(size_t(w) * h * 4, 0x11);
      return Pixels.data();
    };
  }
};

// Turns R, G, B triples into B, G, R plus a fourth byte, so p needs three samples a pixel. Pixel 1
// takes samples 5, 4, 3 into bytes 4, 5, 6, and byte 7 becomes 1. That running fourth byte is
// noise: if an encoder let it leak into the colours, its output would differ from the reference.
TFrame FrameOf(const TPnm& p) {
  TFrame f;
  f.Width = p.Width;
  f.Height = p.Height;
  f.Pixels.resize(size_t(p.Width) * p.Height * 4);
  for (size_t i = 0; i < size_t(p.Width) * p.Height; ++i) {
    f.Pixels[i * 4 + 0] = p.Pixels[i * 3 + 2];
    f.Pixels[i * 4 + 1] = p.Pixels[i * 3 + 1];
    f.Pixels[i * 4 + 2] = p.Pixels[i * 3 + 0];
    f.Pixels[i * 4 + 3] = uint8_t(i);
  }
  return f;
}

// Fills row by row through ScanLine, so nothing is assumed about how rows lie in memory. Only the
// 24-bit and 32-bit formats fit the byte step used here; for 32 bits the fourth byte is left as
// the bitmap had it. In 24 bits, x = 2 and k = 0 puts sample 8 of the row, the blue one, into byte
// 6.
std::unique_ptr<vcl::TBitmap> BitmapOf(const TPnm& p, vcl::TPixelFormat format = vcl::pf24bit) {
  auto b = std::make_unique<vcl::TBitmap>();
  b->SetPixelFormat(format);
  b->SetSize(p.Width, p.Height);
  const int bpp = format == vcl::pf32bit ? 4 : 3;
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x)
      for (int k = 0; k < 3; ++k) b->ScanLine(y)[x * bpp + k] = p.Pixels[(size_t(y) * p.Width + x) * 3 + 2 - k];
  return b;
}

std::unique_ptr<vcl::TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<vcl::TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  // Writing leaves the position at the end, and the readers start at the current position, so
  // without the rewind they would find no data.
  s->SetPosition(0);
  return s;
}

// Copies from the stream's memory whatever its position is; from must not exceed the size.
std::vector<uint8_t> BytesOf(vcl::TMemoryStream& s, int64_t from = 0) {
  return std::vector<uint8_t>(s.Memory() + from, s.Memory() + s.GetSize());
}

// Does the pf24bit bitmap hold the reference's R, G, B as B, G, R?
bool BitmapMatches(vcl::TBitmap& b, const TPnm& ref) {
  // The size is compared first, so the loops below can't run past either picture. The format check
  // also proves that the reader changed a bitmap that came in with another format.
  if (b.GetWidth() != ref.Width || b.GetHeight() != ref.Height || b.GetPixelFormat() != vcl::pf24bit) return false;
  for (int y = 0; y < ref.Height; ++y)
    for (int x = 0; x < ref.Width; ++x)
      for (int k = 0; k < 3; ++k)
        if (b.ScanLine(y)[x * 3 + k] != ref.Pixels[(size_t(y) * ref.Width + x) * 3 + 2 - k]) return false;
  return true;
}

bool FrameMatches(const TFrame& f, const TPnm& ref) {
  if (f.Width != ref.Width || f.Height != ref.Height) return false;
  for (size_t i = 0; i < size_t(ref.Width) * ref.Height; ++i) {
    if (f.Pixels[i * 4 + 3] != 0xFF) return false;
    for (int k = 0; k < 3; ++k)
      if (f.Pixels[i * 4 + k] != ref.Pixels[i * 3 + 2 - k]) return false;
  }
  return true;
}

class LibJpeg : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without its tools or
  // the library.
  void SetUp() override {
    ASSERT_TRUE(HaveTool("cjpeg") && HaveTool("djpeg")) << "the JPEG command-line tools are missing (scripts/deps)";
    ASSERT_TRUE(InitDone) << "libjpeg did not load at library start";
  }
  // Runs even when an ASSERT leaves a test early, so a switch turned off in a loop doesn't carry
  // over to the next test.
  void TearDown() override { ZNU_libJPEG::UseBGRExtensions(true); }
  // A JPEG of a synthetic picture made by the reference encoder.
  std::vector<uint8_t> MakeJpeg(int w, int h, const std::string& options, int channels = 3) {
    // Each call overwrites src.pnm and a.jpg. Reference reads a.jpg, so it describes the JPEG made
    // last and must be called before the next MakeJpeg.
    WritePnm(dir / "src.pnm", MakePicture(w, h, channels));
    EXPECT_EQ(Shell("cjpeg " + options + " " + (dir / "src.pnm") + " > " + (dir / "a.jpg")), 0);
    return ReadFile(dir / "a.jpg");
  }
  // The reference decoder's R, G, B for the JPEG at file a.jpg.
  TPnm Reference(const std::string& options) {
    TPnm ref;
    // With -rgb a grayscale JPEG also comes out with three samples a pixel, which the match
    // functions rely on.
    EXPECT_EQ(Shell("djpeg -rgb -pnm " + options + " " + (dir / "a.jpg") + " > " + (dir / "ref.ppm")), 0);
    EXPECT_TRUE(ReadPnm(dir / "ref.ppm", ref));
    return ref;
  }
  TScratch dir;
};

}  // namespace

TEST_F(LibJpeg, DecodesExactlyAsTheReferenceDecoderIntoBitmapsAndFrames) {
  struct Case {
    int W, H;
    const char* Encode;
    int Channels;
  };
  // Most sizes are no multiple of the coding block, so padding has to be cropped. With 2x2
  // sampling a block covers 16 x 16 pixels: 61 x 37 is coded as 64 x 48, and 3 columns and 11 rows
  // must not reach the output.
  const Case cases[] = {
      {64, 48, "-quality 90 -sample 2x2", 3}, {61, 37, "-quality 75 -sample 2x2", 3},
      {61, 37, "-quality 75 -sample 2x1", 3}, {33, 17, "-quality 95 -sample 1x1", 3},
      {45, 29, "-quality 80", 1},             {45, 29, "-quality 80 -grayscale", 3},
      {40, 40, "-quality 85 -restart 1", 3},  {7, 300, "-quality 60 -sample 2x2", 3},
  };
  for (bool extensions : {true, false}) {
    ZNU_libJPEG::UseBGRExtensions(extensions);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Encode) + (extensions ? " (library writes B, G, R)" : " (coder reorders)"));
      const std::vector<uint8_t> jpeg = MakeJpeg(c.W, c.H, c.Encode, c.Channels);
      for (bool accurate : {false, true}) {
        // The comparison allows no rounding difference, so djpeg must use the same inverse
        // transform as the accurate flag selects, and the plain upsampling that -nosmooth gives.
        const TPnm ref = Reference(accurate ? "-dct int -nosmooth" : "-dct fast -nosmooth");
        auto in = StreamOf(jpeg);
        vcl::TBitmap bmp;
        bmp.SetPixelFormat(vcl::pf32bit);
        EXPECT_TRUE(ReadJpegStream(in.get(), &bmp, accurate));
        EXPECT_TRUE(BitmapMatches(bmp, ref));
        EXPECT_EQ(LastError(), "");

        auto in2 = StreamOf(jpeg);
        TFrame frame;
        EXPECT_TRUE(ReadJpegStreamBGRA(in2.get(), frame.Allocator(), accurate));
        EXPECT_TRUE(FrameMatches(frame, ref));
      }
    }
  }
  // The loop ends with the extensions switched off, so they are switched on again before the
  // query.
  ZNU_libJPEG::UseBGRExtensions(true);
  EXPECT_TRUE(ZNU_libJPEG::HasBGRExtensions()) << "the system's libjpeg writes B, G, R, A itself";
}

TEST_F(LibJpeg, EncodesTheReferenceEncodersBytesFromBitmapsAndFrames) {
  const TPnm picture = MakePicture(77, 45);
  WritePnm(dir / "in.ppm", picture);
  for (bool extensions : {true, false}) {
    ZNU_libJPEG::UseBGRExtensions(extensions);
    for (int quality : {95, 75, 5}) {
      SCOPED_TRACE(std::to_string(quality) + (extensions ? " (library reads B, G, R)" : " (coder reorders)"));
      // The -baseline option caps quantization entries at 255. It matters at quality 5, where the
      // standard tables are scaled by 5000 / 5 = 1000 percent and an entry of 99 would become 990.
      ASSERT_EQ(Shell("cjpeg -baseline -quality " + std::to_string(quality) + " " + (dir / "in.ppm") + " > " +
                      (dir / "ref.jpg")),
                0);
      const std::vector<uint8_t> ref = ReadFile(dir / "ref.jpg");
      // Keeps an empty or truncated reference from being compared as if it were a picture.
      ASSERT_GT(ref.size(), 100u);

      auto bmp = BitmapOf(picture);
      vcl::TMemoryStream out;
      EXPECT_TRUE(WriteJpegStream(bmp.get(), &out, quality, ""));
      EXPECT_TRUE(BytesOf(out) == ref);

      const TFrame frame = FrameOf(picture);
      vcl::TMemoryStream out2;
      const char prefix[] = "0123456789";
      // The array has 11 bytes with its terminating zero, and only the ten digits are written.
      // Encoding then starts at position 10, and the last check shows that the digits were not
      // overwritten.
      out2.WriteBuffer(prefix, 10);
      EXPECT_TRUE(WriteJpegStreamBGRA(frame.Pixels.data(), frame.Width, frame.Height, &out2, quality, ""));
      EXPECT_TRUE(BytesOf(out2, 10) == ref) << "written at the stream's position, ending at its EOI";
      EXPECT_EQ(std::memcmp(out2.Memory(), prefix, 10), 0);
    }
  }
}

TEST_F(LibJpeg, CommentGoesIntoAMarkerRightAfterTheHeader) {
  const TPnm picture = MakePicture(20, 20);
  WritePnm(dir / "in.ppm", picture);
  ASSERT_EQ(Shell("cjpeg -baseline -quality 90 " + (dir / "in.ppm") + " > " + (dir / "ref.jpg")), 0);
  const std::vector<uint8_t> ref = ReadFile(dir / "ref.jpg");
  auto bmp = BitmapOf(picture);
  vcl::TMemoryStream out;
  const std::string comment = "camera 1";
  ASSERT_TRUE(WriteJpegStream(bmp.get(), &out, 90, comment));
  const std::vector<uint8_t> got = BytesOf(out);
  // SOI and the JFIF segment, then the comment segment, then what the reference encoder writes.
  const size_t header = 2 + 2 + 16;
  // The segment adds a two-byte marker, a two-byte length and the text: 4 + 8 = 12 bytes for
  // "camera 1". Its length field counts itself but not the marker, so it holds 10. The high length
  // byte expected below is 0, which holds for comments of up to 253 characters.
  ASSERT_EQ(got.size(), ref.size() + 4 + comment.size());
  EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + header, got.begin()));
  const std::vector<uint8_t> com = {0xFF, 0xFE, 0, uint8_t(2 + comment.size())};
  EXPECT_TRUE(std::equal(com.begin(), com.end(), got.begin() + header));
  EXPECT_EQ(std::string(got.begin() + header + 4, got.begin() + header + 4 + long(comment.size())), comment);
  EXPECT_TRUE(std::equal(ref.begin() + header, ref.end(), got.begin() + header + 4 + long(comment.size())));
  WriteFile(dir / "c.jpg", got);
  EXPECT_EQ(RunOutput("rdjpgcom " + (dir / "c.jpg")), comment + "\n");
}

TEST_F(LibJpeg, FilesAndLargeJpegsGoThroughManyBufferFills) {
  const TPnm picture = MakePicture(400, 300);
  auto bmp = BitmapOf(picture);
  const std::string file = dir / "big.jpg";
  ASSERT_TRUE(WriteJpeg(bmp.get(), file, 100, ""));
  const std::vector<uint8_t> bytes = ReadFile(file);
  // Makes sure the data really spans several 4096-byte buffers; the end marker checked next then
  // shows that the last, partly filled one was written too.
  ASSERT_GT(bytes.size(), 3 * 4096u);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
  vcl::TBitmap back;
  ASSERT_TRUE(ReadJpeg(file, &back, true));
  // Reference decodes only a.jpg, so the file is copied to that name.
  Shell("cp " + file + " " + (dir / "a.jpg"));
  EXPECT_TRUE(BitmapMatches(back, Reference("-dct int -nosmooth")));

  EXPECT_FALSE(ReadJpeg(dir / "missing.jpg", &back, true));
  EXPECT_NE(LastError().find("ERROR"), std::string::npos);
  EXPECT_FALSE(WriteJpeg(bmp.get(), dir / "no/such/folder/x.jpg", 90, ""));
}

TEST_F(LibJpeg, OnlyA24BitBitmapIsEncoded) {
  for (vcl::TPixelFormat format : {vcl::pf32bit, vcl::pf8bit}) {
    auto bmp = BitmapOf(MakePicture(10, 10), vcl::pf24bit);
    // The pixels are set in 24 bits and converted afterwards, so the bitmap is a filled one and is
    // refused for its format alone. That refusal returns false with an empty LastError and creates
    // no file.
    bmp->SetPixelFormat(format);
    vcl::TMemoryStream out;
    EXPECT_FALSE(WriteJpegStream(bmp.get(), &out, 90, ""));
    EXPECT_EQ(out.GetSize(), 0);
    EXPECT_EQ(LastError(), "");
    EXPECT_FALSE(WriteJpeg(bmp.get(), dir / "x.jpg", 90, ""));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.jpg"));
  }
  // An empty bitmap has the right format and gets past that check, so here the failure does leave
  // a message. Calling rfind with position 0 tests whether the text starts with the prefix.
  vcl::TBitmap empty;
  empty.SetPixelFormat(vcl::pf24bit);
  vcl::TMemoryStream out;
  EXPECT_FALSE(WriteJpegStream(&empty, &out, 90, ""));
  EXPECT_EQ(LastError().rfind("ERROR [", 0), 0u) << LastError();
}

TEST_F(LibJpeg, CutAndBrokenDataNeverPassAsAPictureUnlessRowsCameOut) {
  const std::vector<uint8_t> jpeg = MakeJpeg(64, 64, "-quality 90");

  // Cut inside the entropy-coded data: the declared size, rows as far as they came, and a warning.
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
  auto in = StreamOf(cut);
  TFrame frame;
  // Missing data is only a warning once rows have come out: the call succeeds, and the message
  // starts with OUTPUT instead of ERROR. Callers who need a complete picture must look at
  // LastError too.
  EXPECT_TRUE(ReadJpegStreamBGRA(in.get(), frame.Allocator(), false));
  EXPECT_EQ(frame.Width, 64);
  EXPECT_EQ(frame.Height, 64);
  EXPECT_EQ(LastError().rfind("OUTPUT [", 0), 0u) << LastError();

  // Nothing at all: the source hands over an end marker, which is no JPEG.
  auto none = StreamOf({});
  vcl::TBitmap bmp;
  EXPECT_FALSE(ReadJpegStream(none.get(), &bmp, false));
  EXPECT_EQ(LastError().rfind("ERROR [", 0), 0u) << LastError();
  EXPECT_NE(LastError().find("Not a JPEG file"), std::string::npos) << LastError();

  // Headers only, garbage, a header cut short.
  std::vector<uint8_t> header(jpeg.begin(), jpeg.begin() + 300);
  // None of these reaches the picture data: five letters without a start marker, 20 bytes that end
  // with the JFIF segment, and 300 bytes that stop within the headers.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20),
        header}) {
    auto s = StreamOf(bad);
    TFrame f;
    EXPECT_FALSE(ReadJpegStreamBGRA(s.get(), f.Allocator(), false));
    EXPECT_EQ(LastError().rfind("ERROR [", 0), 0u) << LastError();
  }
}

TEST_F(LibJpeg, HugePicturesAndRefusedBuffersFailBeforeDecoding) {
  std::vector<uint8_t> jpeg = MakeJpeg(16, 16, "-quality 90");
  // Patch the frame header to promise 9000 x 9000 pixels.
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      // After the two marker bytes come a two-byte length and one precision byte, so height starts
      // at offset 5 and width at 7, high byte first. 9000 is stored as 35 and 40, since 35 * 256 +
      // 40 = 9000.
      jpeg[i + 5] = 9000 >> 8;
      jpeg[i + 6] = 9000 & 0xFF;
      jpeg[i + 7] = 9000 >> 8;
      jpeg[i + 8] = 9000 & 0xFF;
      break;
    }
  auto in = StreamOf(jpeg);
  bool asked = false;
  // The allocator only records that it was called; asked staying false proves that the size is
  // rejected before a buffer is requested.
  EXPECT_FALSE(ReadJpegStreamBGRA(in.get(), [&](int32_t, int32_t) { asked = true; return nullptr; }, false));
  EXPECT_FALSE(asked);
  EXPECT_NE(LastError().find("too large"), std::string::npos) << LastError();

  auto in2 = StreamOf(MakeJpeg(16, 16, "-quality 90"));
  // An allocator may refuse by returning null or by throwing. Both end as a false result, and the
  // exception must not leave the call.
  EXPECT_FALSE(ReadJpegStreamBGRA(in2.get(), [](int32_t, int32_t) -> uint8_t* { return nullptr; }, false));
  auto in3 = StreamOf(MakeJpeg(16, 16, "-quality 90"));
  EXPECT_FALSE(ReadJpegStreamBGRA(
      in3.get(), [](int32_t, int32_t) -> uint8_t* { throw std::runtime_error("no memory"); }, false));
}

namespace {

// A stream that is no memory stream and may fail: reads raise after Good bytes (never when Good is
// negative: at the end they give nothing), writes take nothing.
class TFailingStream : public vcl::TStream {
 public:
  explicit TFailingStream(std::vector<uint8_t> Data, int64_t Good = -1) : FData(std::move(Data)), FGood(Good) {}
  int64_t Read(void* Buffer, int64_t Count) override {
    // The limit raises only once it has been reached; a read that crosses it is shortened first.
    // With Good = 100, a request for 4096 bytes at position 0 gives 100, and the next read raises.
    if (FGood >= 0 && FPos >= FGood) throw vcl::EReadError("Stream read error");
    const int64_t last = FGood >= 0 ? FGood : int64_t(FData.size());
    // Seek doesn't clamp, so the position may lie past the end; the lower bound of 0 turns that
    // into an empty read instead of a negative count.
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, last - FPos));
    if (n > 0) std::memcpy(Buffer, FData.data() + FPos, size_t(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t Offset, vcl::TSeekOrigin Origin) override {
    FPos = Origin == vcl::soBeginning ? Offset : Origin == vcl::soCurrent ? FPos + Offset : int64_t(FData.size()) + Offset;
    return FPos;
  }

 private:
  std::vector<uint8_t> FData;
  int64_t FGood;
  int64_t FPos = 0;
};

}  // namespace

// A memory stream is decoded where its bytes are; pixels, result, message and the position the
// stream is left at equal those of a stream read in 4096-byte pieces (bytes before and after the
// picture, a picture cut short, a long comment the decoder skips). The decoder a thread keeps
// between pictures serves all of them in turn.
TEST_F(LibJpeg, MemoryStreamsDecodeInPlaceAsOtherStreamsDo) {
  const TPnm picture = MakePicture(400, 300);
  auto bmp = BitmapOf(picture);
  vcl::TMemoryStream plain, commented;
  ASSERT_TRUE(WriteJpegStream(bmp.get(), &plain, 95, ""));
  // 9000 characters are more than two 4096-byte pieces, so skipping the comment has to carry on
  // across refills.
  ASSERT_TRUE(WriteJpegStream(bmp.get(), &commented, 95, std::string(9000, 'c')));
  const std::vector<uint8_t> jpeg = BytesOf(plain), withComment = BytesOf(commented);
  ASSERT_GT(jpeg.size(), 3 * 4096u);
  // The 77 leading bytes check that decoding starts at the stream's position, and the 10000
  // trailing ones that both routes leave the stream at the same place although more data follows.
  std::vector<uint8_t> padded(77, 0x42);
  padded.insert(padded.end(), jpeg.begin(), jpeg.end());
  padded.insert(padded.end(), 10000, 0x42);
  const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
  const struct {
    const char* Name;
    const std::vector<uint8_t>& Bytes;
    int64_t Start;
  } cases[] = {{"whole", jpeg, 0}, {"padded", padded, 77}, {"cut", cut, 0}, {"comment", withComment, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const bool frame : {false, true}) {
      auto memory = StreamOf(c.Bytes);
      memory->SetPosition(c.Start);
      // Without a limit this stream never raises. Not being a memory stream, it takes the route
      // that reads in pieces.
      TFailingStream pieces(c.Bytes);
      pieces.SetPosition(c.Start);
      TFrame f1, f2;
      vcl::TBitmap b1, b2;
      const bool r1 = frame ? ReadJpegStreamBGRA(memory.get(), f1.Allocator(), false) : ReadJpegStream(memory.get(), &b1, false);
      // Must be saved here, because the second read replaces the thread's message.
      const std::string e1 = LastError();
      const bool r2 = frame ? ReadJpegStreamBGRA(&pieces, f2.Allocator(), false) : ReadJpegStream(&pieces, &b2, false);
      EXPECT_TRUE(r1);
      EXPECT_EQ(r1, r2);
      EXPECT_EQ(e1, LastError());
      EXPECT_EQ(memory->GetPosition(), pieces.GetPosition());
      if (frame) {
        EXPECT_TRUE(f1.Pixels == f2.Pixels);
      } else {
        ASSERT_EQ(b1.GetHeight(), b2.GetHeight());
        for (int y = 0; y < b1.GetHeight(); ++y)
          ASSERT_EQ(std::memcmp(b1.ScanLine(y), b2.ScanLine(y), size_t(b1.GetWidth()) * 3), 0) << y;
      }
    }
  }
}

TEST_F(LibJpeg, StreamFailuresEndTheCallWithAnError) {
  const std::vector<uint8_t> jpeg = MakeJpeg(64, 64, "-quality 90");
  // The first 100 bytes arrive and the next read raises, so the stream's own exception has to come
  // back as a false result with a message.
  TFailingStream early(jpeg, 100);
  vcl::TBitmap bmp;
  EXPECT_FALSE(ReadJpegStream(&early, &bmp, false));
  EXPECT_EQ(LastError().rfind("ERROR [", 0), 0u) << LastError();

  // Writes report 0 bytes taken and don't raise, so the encoder has to notice the short count
  // itself.
  TFailingStream sink({}, 0);
  auto picture = BitmapOf(MakePicture(64, 64));
  EXPECT_FALSE(WriteJpegStream(picture.get(), &sink, 90, ""));
  EXPECT_EQ(LastError().rfind("ERROR [", 0), 0u) << LastError();
}

TEST_F(LibJpeg, EightThreadsDecodeAtOnceEachWithItsOwnLastError) {
  const std::vector<uint8_t> jpeg = MakeJpeg(96, 64, "-quality 85");
  const TPnm ref = Reference("-dct fast -nosmooth");
  std::atomic<int> good{0}, errorsSeen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Failures and good decodes alternate on each thread, so a good one must also clear the
      // message an earlier failure left there.
      for (int i = 0; i < 20; ++i) {
        if ((t + i) % 4 == 0) {
          auto s = StreamOf({1, 2, 3});
          TFrame f;
          if (!ReadJpegStreamBGRA(s.get(), f.Allocator(), false) && LastError().rfind("ERROR [", 0) == 0) ++errorsSeen;
        } else {
          auto s = StreamOf(jpeg);
          TFrame f;
          if (ReadJpegStreamBGRA(s.get(), f.Allocator(), false) && FrameMatches(f, ref) && LastError().empty()) ++good;
        }
      }
    });
  for (auto& th : threads) th.join();
  // Each thread passes through 20 consecutive values of t + i, of which 5 are divisible by 4
  // whatever t is. That gives 8 * 5 = 40 failures and 8 * 15 = 120 good pictures.
  EXPECT_EQ(errorsSeen.load(), 40);
  EXPECT_EQ(good.load(), 120);
}

namespace {

// Where the loader found a shared object that is loaded now, by one of its symbols.
bool IsLoaded(const std::string& path) {
  // With RTLD_NOLOAD nothing gets loaded, but a handle to a library already present still adds a
  // reference. Without the dlclose, asking would keep the library in memory.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Rebinds libjpeg as library start does, under the mappings a test sets; the normal binding is
// back afterwards.
class LibJpegLoading : public ::testing::Test {
 protected:
  // Drops the binding made at library start, so a test begins unloaded and can set mappings before
  // it initializes.
  void SetUp() override { ZNU_libJPEG_IOFinalization(); }
  // The order matters: the test's library is released first, then the mappings are reset, and only
  // then is libjpeg bound again, since binding looks the names up through them.
  void TearDown() override {
    ZNU_libJPEG_IOFinalization();
    win::SetLibraryMapping("jpeg62_32.dll", "");
    win::SetLibraryMapping("jpeg62.dll", "");
    ZNU_libJPEG_IOInitialization();
    EXPECT_TRUE(InitDone);
  }
  TScratch dir;
};

}  // namespace

TEST_F(LibJpegLoading, MissingLibraryMeansNotLoadedAndEveryCallFails) {
  EXPECT_FALSE(InitDone);
  EXPECT_EQ(ZNU_libJPEG::LoadCount(), 0);
  EXPECT_EQ(ZNU_libJPEG::jpeg_read_header, nullptr);
  // Both names lead to a file that doesn't exist in the scratch folder, so neither can be bound.
  win::SetLibraryMapping("jpeg62_32.dll", dir / "libjpeg.so.62");
  win::SetLibraryMapping("jpeg62.dll", dir / "libjpeg.so.62");
  ZNU_libJPEG_IOInitialization();
  EXPECT_FALSE(InitDone);
  vcl::TMemoryStream s;
  vcl::TBitmap bmp(4, 4);
  // A 24-bit bitmap with pixels rules out the format check as the cause, leaving the missing
  // library as the reason for the failed writes.
  bmp.SetPixelFormat(vcl::pf24bit);
  EXPECT_FALSE(ReadJpegStream(&s, &bmp, false));
  EXPECT_FALSE(WriteJpegStream(&bmp, &s, 90, ""));
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_FALSE(WriteJpeg(&bmp, dir / "x.jpg", 90, ""));
  EXPECT_FALSE(std::filesystem::exists(dir / "x.jpg"));
}

TEST_F(LibJpegLoading, TheSecondNameServesWhenTheFirstIsMissingOrNoJpegLibrary) {
  for (const char* first : {"missing", "libz.so.1"}) {
    SCOPED_TRACE(first);
    // Releases what the previous round bound; otherwise the count of 1 expected below could come
    // from that round.
    ZNU_libJPEG_IOFinalization();
    // The two rounds fail differently: a path with no file can't be opened, while libz opens but
    // has no JPEG functions, so it must be given up for the second name.
    win::SetLibraryMapping("jpeg62_32.dll", std::string(first) == "missing" ? dir / "libjpeg.so.62" : first);
    win::SetLibraryMapping("jpeg62.dll", "");
    ZNU_libJPEG_IOInitialization();
    EXPECT_TRUE(InitDone);
    EXPECT_EQ(ZNU_libJPEG::LoadCount(), 1);
    EXPECT_NE(ZNU_libJPEG::jpeg_read_header, nullptr);
  }
}

TEST_F(LibJpegLoading, TheFirstNameWinsAndUsesAreCounted) {
  // Point the second name at a library that is loaded by nothing else: it must stay unloaded.
  const std::string other = std::string(ZENTRIO_TEST_BINARY_DIR) + "/peers/ijl/libijl15.so";
  // If the file were absent, the later check that it isn't loaded would pass without proving
  // anything.
  ASSERT_TRUE(std::filesystem::exists(other));
  win::SetLibraryMapping("jpeg62.dll", other);
  ZNU_libJPEG_IOInitialization();
  EXPECT_TRUE(InitDone);
  EXPECT_FALSE(IsLoaded(other));

  // A further init only adds a use, taking the count from 1 to 2. The function pointers survive
  // the first quit and become null when the second brings the count to 0.
  EXPECT_TRUE(ZNU_libJPEG::init_libJPEG("jpeg62_32.dll"));
  EXPECT_EQ(ZNU_libJPEG::LoadCount(), 2);
  ZNU_libJPEG::quit_libJPEG();
  EXPECT_EQ(ZNU_libJPEG::LoadCount(), 1);
  EXPECT_NE(ZNU_libJPEG::jpeg_std_error, nullptr);
  ZNU_libJPEG::quit_libJPEG();
  EXPECT_EQ(ZNU_libJPEG::LoadCount(), 0);
  EXPECT_EQ(ZNU_libJPEG::jpeg_std_error, nullptr);
  EXPECT_FALSE(ZNU_libJPEG::HasBGRExtensions());
  // Puts back the use that initialization had taken, so TearDown's finalization finds a balanced
  // count.
  EXPECT_TRUE(ZNU_libJPEG::init_libJPEG("jpeg62_32.dll"));
}
