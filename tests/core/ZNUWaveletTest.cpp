// The HWL image coder: quality settings, depth limit, colour mode, the sender's and receiver's
// call sequences, files, the frame buffer, and quality on natural pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/ZNUBitmap.h"
#include "core/ZNUWaveFuncs.h"
#include "core/ZNUWavelet.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"
#include "tests/core/WaveletTestSupport.h"

namespace {

using wavelet_test::TPicture;
using Bytes = std::vector<uint8_t>;

TPicture Crop(const TPicture& p, uint32_t w, uint32_t h) {
  TPicture out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(out.Pixels.data() + size_t(y) * w * 4, p.Pixels.data() + size_t(y) * p.Width * 4, size_t(w) * 4);
  return out;
}

TPicture Grey(const TPicture& p) {
  TPicture out = p;
  for (size_t i = 0; i < size_t(p.Width) * p.Height; ++i) {
    uint8_t* px = out.Pixels.data() + i * 4;
    px[0] = px[1] = px[2] = uint8_t((px[0] + px[1] + px[2]) / 3);
  }
  return out;
}

// The top-left w × h pixels of a 32-bit bitmap.
TPicture Pixels(vcl::TBitmap* b, uint32_t w, uint32_t h) {
  TPicture out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y) std::memcpy(out.Pixels.data() + size_t(y) * w * 4, b->ScanLine(int32_t(y)), w * 4);
  return out;
}

Bytes Encode(TWavelet& wl, const TPicture& p, int quality) {
  wl.SetSourceImage(p.Pixels.data(), int32_t(p.Width), int32_t(p.Height));
  wl.SetDefault();
  wl.SetCompressionQuality(quality);
  vcl::TMemoryStream s;
  wl.WriteHWLToStream(&s);
  return Bytes(s.Memory(), s.Memory() + s.GetSize());
}

void Decode(TWavelet& wl, const Bytes& image) {
  vcl::TMemoryStream s;
  if (!image.empty()) s.WriteBuffer(image.data(), int64_t(image.size()));
  s.SetPosition(0);
  wl.ReadHWLFromStream(&s);
}

double PSNROf(const TPicture& original, TWavelet& decoded) {
  const TPicture got = Pixels(decoded.BitmapHWL, original.Width, original.Height);
  return wavelet_test::PSNR(original.Pixels.data(), got.Pixels.data(), size_t(original.Width) * original.Height);
}

TEST(Wavelet, QualityMapsToThresholdDepthAndBitWidths) {
  struct TCase {
    int32_t q;
    uint32_t eps, depth, y, uv;
    int32_t readBack;
  };
  const TCase cases[] = {
      {100, 0, 0, 8, 8, 100}, {75, 5, 1, 6, 6, 95}, {50, 10, 3, 4, 4, 90}, {25, 15, 5, 3, 2, 85},
      {0, 20, 7, 3, 1, 80},   {-40, 20, 7, 3, 1, 80}, {250, 0, 0, 8, 8, 100}, {99, 0, 0, 8, 8, 100},
  };
  for (const TCase& c : cases) {
    TWavelet wl;
    wl.SetCompressionQuality(c.q);
    EXPECT_EQ(wl.pic_eps, c.eps) << c.q;
    EXPECT_EQ(wl.pic_subdivisiondepth, c.depth) << c.q;
    EXPECT_EQ(wl.pic_quantbitsy, c.y) << c.q;
    EXPECT_EQ(wl.pic_quantbitsu, c.uv) << c.q;
    EXPECT_EQ(wl.pic_quantbitsv, c.uv) << c.q;
    EXPECT_EQ(wl.GetCompressionQuality(), c.readBack) << c.q;
  }
  TWavelet wl;
  wl.SetBest();
  EXPECT_EQ(wl.pic_subdivisiondepth, 0u);
  EXPECT_EQ(wl.pic_eps, 0u);
  EXPECT_EQ(wl.pic_quantbitsy + wl.pic_quantbitsu + wl.pic_quantbitsv, 24u);
}

TEST(Wavelet, DepthLimitCountsEvenHalvings) {
  struct TCase {
    uint32_t w, h, max;
  };
  const TCase cases[] = {{640, 480, 4}, {641, 481, 0}, {512, 512, 8}, {2, 2, 0}, {8, 8, 2}, {1920, 1080, 2},
                         {1, 1, 0},     {0, 0, 0},     {640, 482, 0}, {4, 6, 0}};
  for (const TCase& c : cases) {
    TWavelet wl;
    wl.pic_width = c.w;
    wl.pic_height = c.h;
    wl.pic_subdivisiondepth = 7;
    wl.getMaxSubdivisionDepth();
    EXPECT_EQ(wl.MaxSubdivisionSpin, c.max) << c.w << "x" << c.h;
    EXPECT_EQ(wl.pic_subdivisiondepth, std::min(7u, c.max)) << c.w << "x" << c.h;
  }
}

TEST(Wavelet, ConstructionDefaults) {
  TWavelet wl;
  EXPECT_TRUE(wl.init_dirty_flag);
  EXPECT_EQ(wl.pic_width, 1u);
  EXPECT_EQ(wl.pic_height, 1u);
  EXPECT_EQ(wl.pic_bpp, 24u);
  EXPECT_EQ(wl.BufSizeGS, 0);
  EXPECT_EQ(wl.BufSizeRGB, 0);
  EXPECT_EQ(wl.pic_quantfactor.size(), 18u);
  EXPECT_EQ(wl.pic_quantfactorb.size(), 18u);
  ASSERT_NE(wl.BitmapHWL, nullptr);
  EXPECT_TRUE(wl.BitmapHWL->GetEmpty());
}

TEST(Wavelet, SenderCodesA640x480FrameAs641x481AtDepth0) {
  const TPicture frame = wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z");
  TWavelet sender;
  const Bytes image = Encode(sender, frame, 50);  // quality 50 asks for depth 3
  ASSERT_GE(image.size(), HWLHeaderSize);
  const HWL_Header h = HWLHeaderFromBytes(image.data());
  EXPECT_EQ(h.width, 641);
  EXPECT_EQ(h.height, 481);
  EXPECT_EQ(h.bpp, 24);
  EXPECT_EQ(h.depth, 0);  // an odd size allows one level only
  EXPECT_EQ(h.quantbitsy, 4);
  EXPECT_EQ(h.quantbitsu, 4);
  EXPECT_EQ(sender.MaxSubdivisionSpin, 0u);

  TWavelet receiver;
  Decode(receiver, image);
  ASSERT_EQ(receiver.BitmapHWL->GetWidth(), 641);
  ASSERT_EQ(receiver.BitmapHWL->GetHeight(), 481);
  EXPECT_EQ(receiver.BitmapHWL->GetPixelFormat(), vcl::pf32bit);
  // The added column and row are left out of the transform and decode black.
  const TPicture all = Pixels(receiver.BitmapHWL, 641, 481);
  for (uint32_t y = 0; y < 481; ++y)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(all.Pixels[(size_t(y) * 641 + 640) * 4 + c], 0) << y;
  for (uint32_t x = 0; x < 641; ++x)
    for (int c = 0; c < 4; ++c) ASSERT_EQ(all.Pixels[(size_t(480) * 641 + x) * 4 + c], 0) << x;
  EXPECT_GT(PSNROf(frame, receiver), 28.0);
  // The receiver's object now holds the decode's settings.
  EXPECT_EQ(receiver.pic_subdivisiondepth, 0u);
  EXPECT_EQ(receiver.pic_quantbitsy, 8u);
  EXPECT_EQ(receiver.GetCompressionQuality(), 100);
}

TEST(Wavelet, SenderKeepsNothingOfAnEarlierLargerFrame) {
  // The working bitmap's added column and row are black even when the previous frame was larger.
  const TPicture frame = wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z");
  TWavelet sender;
  Encode(sender, frame, 75);
  const TPicture small = Crop(frame, 300, 200);
  const Bytes second = Encode(sender, small, 75);
  TWavelet fresh;
  EXPECT_EQ(Encode(fresh, small, 75), second);
}

TEST(Wavelet, PsnrRisesWithQualityOnANaturalPicture) {
  struct TCase {
    const char* name;
    double best;  // PSNR at quality 100 is at least this
  };
  for (const TCase& c : {TCase{"testsrc2-640x480.bgra.z", 38.5}, TCase{"mandelbrot-320x240.bgra.z", 40.0}}) {
    SCOPED_TRACE(c.name);
    const TPicture full = wavelet_test::LoadTestPicture(c.name);
    // One column and one row less, so that the coded size (one more each) halves evenly and the
    // depth that the quality asks for is used.
    const TPicture pic = Crop(full, full.Width - 1, full.Height - 1);
    double lastPsnr = 0;
    size_t sizeAt100 = 0, largestBelow = 0;
    for (int q : {0, 25, 50, 75, 100}) {
      TWavelet enc, dec;
      const Bytes image = Encode(enc, pic, q);
      Decode(dec, image);
      const double psnr = PSNROf(pic, dec);
      EXPECT_EQ(HWLHeaderFromBytes(image.data()).depth, std::min(enc.MaxSubdivisionSpin, uint32_t((100 - q) / 14)));
      EXPECT_GT(psnr, lastPsnr) << "quality " << q;
      lastPsnr = psnr;
      if (q == 100)
        sizeAt100 = image.size();
      else
        largestBelow = std::max(largestBelow, image.size());
      std::printf("  %s quality %3d: %7zu bytes, PSNR %.2f dB\n", c.name, q, image.size(), psnr);
    }
    // Quality 100: no threshold, one level, 8-bit widths; the largest file. (Below it the size
    // need not fall with the quality: 1-bit planes code zeros in shorter runs than 2-bit ones.)
    EXPECT_GT(lastPsnr, c.best);
    EXPECT_GT(sizeAt100, largestBelow);
  }
}

TEST(Wavelet, HighestQualityRoundTripOfUniformPicturesIsExact) {
  // Uniform grey goes through the colour transform with U = V = 0; the rounded inverse constants
  // leave G a little below the sample (128 gives 127.99998), which rounds back to it. Uniform
  // colours keep every pair flat, so nothing is smoothed either.
  const uint8_t colours[][3] = {{128, 128, 128}, {0, 0, 0}, {255, 255, 255}, {17, 17, 17}, {200, 40, 90}};
  for (const auto& bgr : colours) {
    TPicture pic{63, 31, std::vector<uint8_t>(63 * 31 * 4)};
    for (size_t i = 0; i < 63 * 31; ++i) std::copy(bgr, bgr + 3, pic.Pixels.begin() + std::ptrdiff_t(i) * 4);
    TWavelet enc, dec;
    Decode(dec, Encode(enc, pic, 100));
    const TPicture got = Pixels(dec.BitmapHWL, 63, 31);
    for (size_t i = 0; i < 63 * 31; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(got.Pixels[i * 4 + c], pic.Pixels[i * 4 + c]) << int(bgr[0]) << " " << i;
  }
}

TEST(Wavelet, HighestQualityRoundTripOfANaturalGreyPicture) {
  // Flat pairs next to edges are smoothed by the inverse (towards neighbours that differ), so
  // even the highest quality is not lossless on pictures with hard edges.
  const TPicture pic = Grey(Crop(wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z"), 255, 191));
  TWavelet enc, dec;
  Decode(dec, Encode(enc, pic, 100));
  EXPECT_GT(PSNROf(pic, dec), 40.0);
}

TEST(Wavelet, FileDecodeIsWhatThePlaneKernelsMake) {
  // HWL2Mem's pixels are those of the plane-by-plane kernels (dequantiser, inverse transform,
  // inverse colour transform) run on the planes the coder saved.
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z"), 255, 127);
  for (int q : {30, 80}) {
    TWavelet enc;
    Encode(enc, pic, q);
    wavelet_test::TTempPath path(".hwl");
    enc.SaveHWL(path.Path());
    std::vector<uint8_t> px;
    HWL_Header h;
    HWL2Mem(px, h, path.Path(), true);
    ASSERT_EQ(h.width, 256);
    ASSERT_EQ(h.height, 128);
    ASSERT_EQ(px.size(), 256u * 128u * 4u);
    const size_t n = 256 * 128;
    std::vector<double> y(n), u(n), v(n), r(n), g(n), b(n);
    std::vector<int32_t> qy(enc.pic_qHWLr.begin(), enc.pic_qHWLr.begin() + n),
        qu(enc.pic_qHWLg.begin(), enc.pic_qHWLg.begin() + n), qv(enc.pic_qHWLb.begin(), enc.pic_qHWLb.begin() + n);
    DeWaveletQuantRGB(qy.data(), qu.data(), qv.data(), y.data(), u.data(), v.data(), 256, 128, int32_t(h.depth),
                      enc.pic_quantfactorr.data(), enc.pic_quantfactorg.data(), enc.pic_quantfactorb.data());
    DeWaveletRGB(y.data(), u.data(), v.data(), r.data(), g.data(), b.data(), 256, 128, 256, 128, int32_t(h.depth));
    auto conv = [](double v) -> int { return !(v > 0) ? 0 : v >= 255 ? 255 : int(std::nearbyint(v)); };
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(px[i * 4 + 0], conv(b[i])) << i;
      ASSERT_EQ(px[i * 4 + 1], conv(g[i])) << i;
      ASSERT_EQ(px[i * 4 + 2], conv(r[i])) << i;
      ASSERT_EQ(px[i * 4 + 3], 0);
    }
    // A buffer of the wrong size is refused without resizing.
    std::vector<uint8_t> small(10);
    EXPECT_THROW(HWL2Mem(small, h, path.Path(), false), vcl::EArgumentException);
    std::vector<uint8_t> fits(256 * 128 * 4);
    HWL2Mem(fits, h, path.Path(), false);
    EXPECT_EQ(fits, px);
  }
}

TEST(Wavelet, GreyStreamsDecodeToGreyImages) {
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z"), 127, 95);
  TWavelet enc;
  enc.pic_bpp = 8;  // codes the blue byte as one grey plane
  const Bytes image = Encode(enc, pic, 75);
  const HWL_Header h = HWLHeaderFromBytes(image.data());
  EXPECT_EQ(h.bpp, 8);
  EXPECT_EQ(h.bitsg, 0u);
  EXPECT_EQ(h.datab, 0u);
  TWavelet dec;
  Decode(dec, image);
  EXPECT_EQ(dec.pic_bpp, 8u);
  const TPicture got = Pixels(dec.BitmapHWL, 128, 96);
  TPicture blue = pic;
  for (size_t i = 0; i < size_t(pic.Width) * pic.Height; ++i) {
    uint8_t* p = blue.Pixels.data() + i * 4;
    p[1] = p[2] = p[0];
  }
  for (size_t i = 0; i < 128 * 96; ++i) {
    const uint8_t* p = got.Pixels.data() + i * 4;
    ASSERT_EQ(p[0], p[1]);
    ASSERT_EQ(p[1], p[2]);
    ASSERT_EQ(p[3], 0);
  }
  EXPECT_GT(PSNROf(blue, dec), 25.0);
  // An encode after a grey decode on the same object codes grey (the decode's mode persists).
  const Bytes again = Encode(dec, pic, 75);
  EXPECT_EQ(HWLHeaderFromBytes(again.data()).bpp, 8);
}

TEST(Wavelet, SecondDecodeHoldsNothingOfTheFirst) {
  const TPicture big = wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z");
  // A smaller picture whose lower half is black, so its planes end in zeros.
  TPicture small = Crop(big, 200, 100);
  std::fill(small.Pixels.begin() + 200 * 50 * 4, small.Pixels.end(), 0);
  TWavelet enc;
  const Bytes first = Encode(enc, big, 60);
  const Bytes second = Encode(enc, small, 60);
  TWavelet both, fresh;
  Decode(both, first);
  Decode(both, second);
  Decode(fresh, second);
  ASSERT_EQ(both.BitmapHWL->GetWidth(), 201);
  ASSERT_EQ(both.BitmapHWL->GetHeight(), 101);
  EXPECT_EQ(Pixels(both.BitmapHWL, 201, 101).Pixels, Pixels(fresh.BitmapHWL, 201, 101).Pixels);
  const size_t n = 201 * 101;
  EXPECT_TRUE(std::equal(fresh.pic_qHWLr.begin(), fresh.pic_qHWLr.begin() + n, both.pic_qHWLr.begin()));
  EXPECT_TRUE(std::equal(fresh.pic_qHWLb.begin(), fresh.pic_qHWLb.begin() + n, both.pic_qHWLb.begin()));
}

TEST(Wavelet, ShortAndHostileStreams) {
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z"), 63, 47);
  TWavelet enc;
  const Bytes image = Encode(enc, pic, 70);
  TWavelet dec;
  Decode(dec, image);
  const TPicture before = Pixels(dec.BitmapHWL, 64, 48);

  // Fewer than 39 bytes: nothing changes.
  Decode(dec, Bytes(image.begin(), image.begin() + 38));
  EXPECT_EQ(dec.pic_width, 64u);
  EXPECT_EQ(Pixels(dec.BitmapHWL, 64, 48).Pixels, before.Pixels);

  // A header no reader can decode: nothing changes, whatever size it claims.
  for (auto change : {+[](HWL_Header& h) { h.width = h.height = 0xFFFF; }, +[](HWL_Header& h) { h.depth = 200; },
                      +[](HWL_Header& h) { h.quantbitsu = 0; }, +[](HWL_Header& h) { h.bpp = 32; }}) {
    Bytes bad = image;
    HWL_Header h = HWLHeaderFromBytes(bad.data());
    change(h);
    HWLHeaderToBytes(h, bad.data());
    Decode(dec, bad);
    EXPECT_EQ(dec.pic_width, 64u);
    EXPECT_EQ(dec.pic_height, 48u);
    EXPECT_EQ(dec.pic_bpp, 24u);
    EXPECT_EQ(dec.BitmapHWL->GetWidth(), 64);
    EXPECT_EQ(Pixels(dec.BitmapHWL, 64, 48).Pixels, before.Pixels);
  }

  // Cut after the header: the header's settings and size are taken, no new image is made.
  TPicture other = Crop(pic, 31, 21);
  TWavelet enc2;
  const Bytes otherImage = Encode(enc2, other, 40);
  Decode(dec, Bytes(otherImage.begin(), otherImage.begin() + 100));
  EXPECT_EQ(dec.pic_width, 32u);
  EXPECT_EQ(dec.pic_height, 22u);
  EXPECT_EQ(dec.BitmapHWL->GetWidth(), 32);
  EXPECT_EQ(dec.BitmapHWL->GetHeight(), 22);
}

TEST(Wavelet, TinyAndOversizedSourcesWriteNothing) {
  TWavelet wl;
  const uint8_t px[4] = {1, 2, 3, 0};
  wl.SetSourceImage(px, 1, 0);  // empty: the working bitmap is 1 × 1
  wl.SetDefault();
  vcl::TMemoryStream s;
  wl.WriteHWLToStream(&s);
  EXPECT_EQ(s.GetSize(), 0);
  wl.SetSourceImage(px, 1, 1);  // 2 × 2 working bitmap: coded
  wl.WriteHWLToStream(&s);
  EXPECT_GT(s.GetSize(), 39);
  // Nothing was coded by a fresh object: SaveHWL refuses.
  TWavelet fresh;
  wavelet_test::TTempPath path(".hwl");
  EXPECT_THROW(fresh.SaveHWL(path.Path()), vcl::EInvalidOperation);
}

TEST(Wavelet, SaveAndOpenFiles) {
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z"), 159, 119);
  TWavelet enc;
  const Bytes streamed = Encode(enc, pic, 60);
  wavelet_test::TTempPath path(".hwl");
  enc.SaveHWL(path.Path());
  // A colour image saves as the bytes the stream writer wrote.
  EXPECT_EQ(wavelet_test::ReadFileBytes(path.Path()), streamed);

  TWavelet dec;
  dec.OpenHWL(path.Path());
  EXPECT_EQ(dec.pic_width, 160u);
  EXPECT_EQ(dec.pic_height, 120u);
  EXPECT_EQ(dec.BitmapHWL->GetWidth(), 160);
  // OpenHWL codes once more with the file's own depth and bit widths.
  EXPECT_EQ(dec.pic_subdivisiondepth, HWLHeaderFromBytes(streamed.data()).depth);
  EXPECT_GT(PSNROf(pic, dec), 24.0);

  // Errors: missing, short, hostile; a refused header leaves the object as it was.
  EXPECT_THROW(dec.OpenHWL(path.Path() + ".none"), vcl::EFOpenError);
  wavelet_test::WriteFileBytes(path.Path(), streamed.data(), 30);
  EXPECT_THROW(dec.OpenHWL(path.Path()), vcl::EReadError);
  wavelet_test::WriteFileBytes(path.Path(), streamed.data(), streamed.size() - 5);
  EXPECT_THROW(dec.OpenHWL(path.Path()), vcl::EReadError);
  Bytes hostile = streamed;
  HWL_Header h = HWLHeaderFromBytes(hostile.data());
  h.width = h.height = 0xFFFF;
  HWLHeaderToBytes(h, hostile.data());
  wavelet_test::WriteFileBytes(path.Path(), hostile.data(), hostile.size());
  TWavelet clean;
  EXPECT_THROW(clean.OpenHWL(path.Path()), vcl::EReadError);
  EXPECT_EQ(clean.pic_width, 1u);
  EXPECT_EQ(clean.BitmapHWL->GetWidth(), 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The reference coder reads the coder's images of natural pictures, and codes their planes into
// the same bytes.

namespace {

void WritePlaneDump(const std::string& path, TWavelet& wl) {
  Bytes out = {'P', 'L', 'N', '1'};
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  const bool grey = wl.pic_bpp == 8;
  u32(wl.pic_width), u32(wl.pic_height), u32(wl.pic_bpp), u32(wl.pic_subdivisiondepth);
  u32(wl.pic_quantbitsy), u32(wl.pic_quantbitsu), u32(wl.pic_quantbitsv);
  const size_t n = size_t(wl.pic_width) * wl.pic_height;
  const std::vector<double>* tables[3] = {grey ? &wl.pic_quantfactor : &wl.pic_quantfactorr, &wl.pic_quantfactorg,
                                          &wl.pic_quantfactorb};
  const std::vector<int16_t>* planes[3] = {grey ? &wl.pic_qHWL : &wl.pic_qHWLr, &wl.pic_qHWLg, &wl.pic_qHWLb};
  for (int p = 0; p < (grey ? 1 : 3); ++p) {
    const auto* t = reinterpret_cast<const uint8_t*>(tables[p]->data());
    out.insert(out.end(), t, t + (wl.pic_subdivisiondepth + 2) * 8);
    for (size_t i = 0; i < n; ++i) u32(uint32_t(int32_t((*planes[p])[i])));
  }
  wavelet_test::WriteFileBytes(path, out.data(), out.size());
}

TEST(Wavelet, ReferenceCoderExchangesImagesOfNaturalPictures) {
  const std::string script = wavelet_test::PeerScript("hwl_reference.py");
  const TPicture mandel = wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z");
  const TPicture test = wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z");
  struct TCase {
    const char* name;
    TPicture pic;
    int quality;
    bool grey;
  };
  const TCase cases[] = {
      {"sender path, colour", mandel, 90, false},
      {"even size, colour, four levels", Crop(test, 255, 191), 40, false},
      {"grey", Grey(Crop(test, 239, 179)), 60, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TWavelet enc;
    if (c.grey) enc.pic_bpp = 8;
    const Bytes ours = Encode(enc, c.pic, c.quality);
    ASSERT_GT(ours.size(), HWLHeaderSize);
    wavelet_test::TTempPath hwl(".hwl"), dump(".dump"), mine(".dump"), theirs(".hwl");
    wavelet_test::WriteFileBytes(hwl.Path(), ours.data(), ours.size());
    // It decodes our image into exactly the planes and tables the coder quantised.
    EXPECT_EQ(wavelet_test::RunPython(script, "decode '" + hwl.Path() + "' '" + dump.Path() + "'"), "OK\n");
    WritePlaneDump(mine.Path(), enc);
    EXPECT_TRUE(wavelet_test::ReadFileBytes(dump.Path()) == wavelet_test::ReadFileBytes(mine.Path()));
    // It codes those planes into our bytes, and our decoder reads its image.
    EXPECT_EQ(wavelet_test::RunPython(script, "encode '" + mine.Path() + "' '" + theirs.Path() + "'"), "OK\n");
    const Bytes ref = wavelet_test::ReadFileBytes(theirs.Path());
    EXPECT_TRUE(ref == ours);
    TWavelet a, b;
    Decode(a, ours);
    Decode(b, ref);
    EXPECT_GT(PSNROf(c.pic, b), 20.0);
    EXPECT_EQ(Pixels(a.BitmapHWL, c.pic.Width + 1, c.pic.Height + 1).Pixels,
              Pixels(b.BitmapHWL, c.pic.Width + 1, c.pic.Height + 1).Pixels);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The frame buffer and bitmap files.


namespace {

TEST(Wavelet, ResultAsAFrameBufferFollowsEveryDecode) {
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z"), 99, 59);
  TWavelet enc;
  const Bytes first = Encode(enc, pic, 80);
  const Bytes second = Encode(enc, Crop(pic, 49, 29), 80);
  TWavelet dec;
  Decode(dec, first);
  // The receiver narrows the result by one column before it first asks for the frame buffer.
  dec.BitmapHWL->SetWidth(dec.BitmapHWL->GetWidth() - 1);
  TZNXBitmap* frame = dec.GetBitmapHWL();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWidth(), 99);
  EXPECT_EQ(frame->GetHeight(), 60);
  const TPicture expect = Pixels(dec.BitmapHWL, 99, 60);
  EXPECT_TRUE(std::equal(expect.Pixels.begin(), expect.Pixels.end(), frame->Bytes()));
  EXPECT_EQ(dec.GetBitmapHWL(), frame);  // kept
  // A later decode refreshes it, at the decoded size.
  Decode(dec, second);
  EXPECT_EQ(frame->GetWidth(), 50);
  EXPECT_EQ(frame->GetHeight(), 30);
  const TPicture now = Pixels(dec.BitmapHWL, 50, 30);
  EXPECT_TRUE(std::equal(now.Pixels.begin(), now.Pixels.end(), frame->Bytes()));
}

TEST(Wavelet, FrameBufferSourceCodesLikeItsPixels) {
  const TPicture pic = Crop(wavelet_test::LoadTestPicture("testsrc2-640x480.bgra.z"), 120, 90);
  TZNXBitmap frame(120, 90);
  std::memcpy(frame.Bytes(), pic.Pixels.data(), pic.Pixels.size());
  TWavelet a, b;
  a.SetSourceImage(&frame);
  a.SetDefault();
  a.SetCompressionQuality(70);
  vcl::TMemoryStream s;
  a.WriteHWLToStream(&s);
  EXPECT_EQ(Bytes(s.Memory(), s.Memory() + s.GetSize()), Encode(b, pic, 70));
}

void SaveBMP(const std::string& path, const TPicture& p) {
  vcl::TBitmap b;
  b.SetPixelFormat(vcl::pf32bit);
  b.SetSize(int32_t(p.Width), int32_t(p.Height));
  for (uint32_t y = 0; y < p.Height; ++y)
    std::memcpy(b.ScanLine(int32_t(y)), p.Pixels.data() + size_t(y) * p.Width * 4, size_t(p.Width) * 4);
  vcl::TFileStream f(path, vcl::fmCreate);
  b.SaveToStream(&f);
}

TEST(Wavelet, BitmapFilesChooseTheColourModeOnce) {
  TPicture grey = Grey(Crop(wavelet_test::LoadTestPicture("mandelbrot-320x240.bgra.z"), 256, 240));
  // 512 × 512 from the grey picture, tiled.
  TPicture big{512, 512, std::vector<uint8_t>(512 * 512 * 4)};
  for (uint32_t y = 0; y < 512; ++y)
    for (uint32_t x = 0; x < 512; ++x)
      std::memcpy(&big.Pixels[(size_t(y) * 512 + x) * 4], &grey.Pixels[(size_t(y % 240) * 256 + x % 256) * 4], 4);
  wavelet_test::TTempPath greyFile(".bmp"), colourFile(".bmp");
  SaveBMP(greyFile.Path(), big);
  TPicture colour = big;
  colour.Pixels[(100 * 512 + 7) * 4 + 1] ^= 1;  // one pixel with G != R
  SaveBMP(colourFile.Path(), colour);

  TWavelet wl;
  wl.LoadFileBMP(greyFile.Path());
  EXPECT_FALSE(wl.init_dirty_flag);
  EXPECT_EQ(wl.pic_bpp, 8u);
  EXPECT_EQ(wl.pic_width, 512u);
  EXPECT_EQ(wl.MaxSubdivisionSpin, 8u);
  EXPECT_EQ(wl.pic_subdivisiondepth, 3u);
  EXPECT_EQ(wl.pic_eps, 25u);
  EXPECT_EQ(wl.pic_quantbitsy, 6u);
  EXPECT_EQ(wl.BitmapHWL->GetWidth(), 512);
  vcl::TMemoryStream s;
  wl.WriteHWLToStream(&s);
  const HWL_Header h = HWLHeaderFromBytes(s.Memory());
  EXPECT_EQ(h.bpp, 8);  // one plane
  EXPECT_EQ(h.width, 512);
  EXPECT_EQ(h.depth, 3);
  EXPECT_EQ(h.quantbitsy, 6);
  TWavelet dec;
  s.SetPosition(0);
  dec.ReadHWLFromStream(&s);
  EXPECT_GT(PSNROf(big, dec), 25.0);
  // Later calls do nothing.
  wl.LoadFileBMP(colourFile.Path());
  EXPECT_EQ(wl.pic_bpp, 8u);

  TWavelet c;
  c.LoadFileBMP(colourFile.Path());
  EXPECT_EQ(c.pic_bpp, 24u);
  TWavelet missing;
  EXPECT_THROW(missing.LoadFileBMP(greyFile.Path() + ".none"), vcl::EFOpenError);
  EXPECT_TRUE(missing.init_dirty_flag);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sizes around the picture cap: what the writer writes, every reader takes, and what every
// reader refuses, the writer refuses with an error.

namespace {

TEST(Wavelet, WriterAndReadersAgreeAroundThePictureCap) {
  struct TCase {
    const char* name;
    uint32_t w, h;  // the coded size
    bool grey;
    bool fits;
  };
  const TCase cases[] = {
      {"3000 x 3000, the largest the quantiser codes", 3000, 3000, false, true},
      {"3001 x 3001, written with zero planes", 3001, 3001, false, true},
      {"3840 x 2160", 3840, 2160, true, true},
      {"8192 x 8193, over the cap", 8192, 8193, true, false},
      {"65535 x 1025, over the cap in a strip", 65535, 1025, true, false},
      {"65536 x 2, wider than a header holds", 65536, 2, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // The coder runs on the test's one thread: under ThreadSanitizer the large pictures only cost
    // minutes, so only the refusals are checked there.
    if (c.fits) continue;
#endif
    // A picture of the size less the column and row the coder adds, with some content.
    TPicture pic{c.w - 1, c.h - 1, {}};
    if (c.fits) {
      pic.Pixels.resize(size_t(pic.Width) * pic.Height * 4);
      for (size_t i = 0; i < pic.Pixels.size(); ++i) pic.Pixels[i] = uint8_t((i * 7 + i / 4096) & 0xFF);
    }
    if (!c.fits) {
      // Refused before anything is coded (a working bitmap of that size, at one byte a pixel).
      TWavelet enc;
      enc.pic_bitmap->SetPixelFormat(vcl::pf8bit);
      enc.pic_bitmap->SetSize(int32_t(c.w), int32_t(c.h));
      vcl::TMemoryStream s;
      EXPECT_THROW(enc.WriteHWLToStream(&s), vcl::EWriteError);
      EXPECT_EQ(s.GetSize(), 0);
      HWL_Header h;
      h.width = uint16_t(std::min<uint32_t>(c.w, 0xFFFF));
      h.height = uint16_t(std::min<uint32_t>(c.h, 0xFFFF));
      h.bpp = 8;
      h.quantbitsy = 8;
      if (c.w <= 0xFFFF && c.h <= 0xFFFF) {
        EXPECT_FALSE(HWLHeaderValid(h));
      }
      continue;
    }
    const Bytes image = [&] {
      TWavelet enc;
      if (c.grey) enc.pic_bpp = 8;
      return Encode(enc, pic, 50);
    }();
    ASSERT_GT(image.size(), HWLHeaderSize);
    const HWL_Header h = HWLHeaderFromBytes(image.data());
    EXPECT_EQ(h.width, c.w);
    EXPECT_EQ(h.height, c.h);
    EXPECT_TRUE(HWLHeaderValid(h));
    // The stream decoder makes a result of that size; above 3000 on a side the planes are zero
    // and the picture decodes black.
    {
      TWavelet dec;
      Decode(dec, image);
      ASSERT_EQ(dec.BitmapHWL->GetWidth(), int32_t(c.w));
      ASSERT_EQ(dec.BitmapHWL->GetHeight(), int32_t(c.h));
      const bool coded = c.w <= 3000 && c.h <= 3000;
      if (coded) {
        EXPECT_GT(PSNROf(pic, dec), 20.0);
      } else {
        const uint8_t* row = dec.BitmapHWL->ScanLine(int32_t(c.h / 2));
        EXPECT_TRUE(std::all_of(row, row + size_t(c.w) * 4, [](uint8_t v) { return v == 0; }));
      }
    }
    // The file decoders take it too.
    wavelet_test::TTempPath path(".hwl");
    wavelet_test::WriteFileBytes(path.Path(), image.data(), image.size());
    {
      std::vector<uint8_t> px;
      HWL_Header fh;
      EXPECT_NO_THROW(HWL2Mem(px, fh, path.Path(), true));
      EXPECT_EQ(px.size(), size_t(c.w) * c.h * (c.grey ? 1 : 4));
    }
    {
      TWavelet file;
      EXPECT_NO_THROW(file.OpenHWL(path.Path()));
      EXPECT_EQ(file.BitmapHWL->GetWidth(), int32_t(c.w));
    }
    // The independent reference coder reads the image completely.
    if (c.w == 3001) {
      wavelet_test::TTempPath dump(".dump");
      EXPECT_EQ(wavelet_test::RunPython(wavelet_test::PeerScript("hwl_reference.py"),
                                        "decode '" + path.Path() + "' '" + dump.Path() + "'"),
                "OK\n");
    }
  }
}

TEST(Wavelet, ImageWriterAndReaderAgreeAtThePictureCap) {
  // The largest picture the cap allows, as a grey image of zero coefficients: written and read.
  // One pixel more is refused by both: the writer with an error, the reader by its header check.
  const uint32_t w = 8192, h = 8192;
  std::vector<int32_t> plane(size_t(w) * h, 0);
  double table[2] = {0.5, 0.25};
  vcl::TMemoryStream s;
  WriteHWLToStream(&s, plane.data(), nullptr, nullptr, w, h, 8, 0, table, nullptr, nullptr, 8, 0, 0);
  ASSERT_GT(s.GetSize(), int64_t(HWLHeaderSize));
  EXPECT_TRUE(HWLHeaderValid(HWLHeaderFromBytes(s.Memory())));
  s.SetPosition(0);
  plane.assign(plane.size(), 9);
  double back[HWLTableEntries];
  EXPECT_TRUE(ReadHWLFromStream(&s, plane.data(), nullptr, nullptr, back, nullptr, nullptr));
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](int32_t v) { return v == 0; }));
  plane.resize(size_t(w) * (h + 1));
  vcl::TMemoryStream over;
  EXPECT_THROW(WriteHWLToStream(&over, plane.data(), nullptr, nullptr, w, h + 1, 8, 0, table, nullptr, nullptr, 8, 0, 0),
               vcl::EWriteError);
  EXPECT_EQ(over.GetSize(), 0);
}

}  // namespace
