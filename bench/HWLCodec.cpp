// HWL coding and decoding of video frames beside libjpeg-turbo at the JPEG quality whose file size
// is nearest to the HWL image's. Frames are the natural test pictures of tests/data (640 × 480 and
// 1920 × 1080); JPEG is libjpeg's default (4:2:0, slow integer transform), decoded to B, G, R, A.
// Counters: bytes of the coded image and PSNR (dB) of its decode against the frame. HWL runs on
// all the machine's threads (threads:0) or on one (threads:1); libjpeg-turbo on one.
//
// BM_HWLDecodeMemory decodes 3000 × 3000 colour images with a fresh coder each time and records
// the decode's peak resident memory (peak_MB, and bytes per pixel): a coded picture, a 39-byte
// header that claims that size, and the 87-byte image of all-zero planes of that size.
//
// Run from the source tree's root, or set ZENTRIO_TEST_DATA to the folder of the test pictures.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <malloc.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ZNUWaveletCodec.h"
#include "core/ZNUWavelet.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"

namespace {

struct TPicture {
  uint32_t Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;  // B, G, R, A
};

TPicture Load(const std::string& name) {
  const char* env = std::getenv("ZENTRIO_TEST_DATA");
  const std::string path = std::string(env ? env : "tests/data") + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + " (set ZENTRIO_TEST_DATA)");
  const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> raw(16u << 20);
  uLongf len = uLongf(raw.size());
  if (uncompress(raw.data(), &len, packed.data(), uLong(packed.size())) != Z_OK)
    throw std::runtime_error("bad picture " + path);
  TPicture p;
  std::memcpy(&p.Width, raw.data() + 4, 4);
  std::memcpy(&p.Height, raw.data() + 8, 4);
  p.Pixels.assign(raw.begin() + 12, raw.begin() + 12 + std::ptrdiff_t(p.Width) * p.Height * 4);
  return p;
}

const TPicture& Picture(int64_t width) {
  static std::map<int64_t, TPicture> cache;
  auto it = cache.find(width);
  if (it == cache.end())
    it = cache.emplace(width, Load(width == 640 ? "testsrc2-640x480.bgra.z" : "testsrc2-1920x1080.bgra.z")).first;
  return it->second;
}

double PSNR(const TPicture& a, const uint8_t* b, size_t bStride) {
  double se = 0;
  for (uint32_t y = 0; y < a.Height; ++y)
    for (uint32_t x = 0; x < a.Width; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.Pixels[(size_t(y) * a.Width + x) * 4 + c]) - double(b[y * bStride + x * 4 + c]);
        se += d * d;
      }
  const double mse = se / (double(a.Width) * a.Height * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> EncodeHWL(TWavelet& wl, const TPicture& p, int quality) {
  wl.SetSourceImage(p.Pixels.data(), int32_t(p.Width), int32_t(p.Height));
  wl.SetDefault();
  wl.SetCompressionQuality(quality);
  vcl::TMemoryStream s;
  wl.WriteHWLToStream(&s);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

void DecodeHWL(TWavelet& wl, const std::vector<uint8_t>& image) {
  vcl::TMemoryStream s;
  s.WriteBuffer(image.data(), int64_t(image.size()));
  s.SetPosition(0);
  wl.ReadHWLFromStream(&s);
}

std::vector<uint8_t> EncodeJPEG(const TPicture& p, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = p.Width;
  c.image_height = p.Height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(p.Pixels.data()) + size_t(c.next_scanline) * p.Width * 4;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  std::free(out);
  return bytes;
}

void DecodeJPEG(const std::vector<uint8_t>& jpg, std::vector<uint8_t>& pixels) {
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpg.data(), jpg.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&d);
  pixels.resize(size_t(d.output_width) * d.output_height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = pixels.data() + size_t(d.output_scanline) * d.output_width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
}

// The JPEG quality whose file is nearest in size to `bytes`.
int MatchingJPEGQuality(const TPicture& p, size_t bytes) {
  int best = 1;
  size_t bestDiff = SIZE_MAX;
  for (int q = 1; q <= 100; ++q) {
    const size_t s = EncodeJPEG(p, q).size();
    const size_t diff = s > bytes ? s - bytes : bytes - s;
    if (diff < bestDiff) best = q, bestDiff = diff;
  }
  return best;
}

// One case: the frame (640 or 1920 wide), the HWL quality, and the path:
//   0: the sender's, the frame as it is (coded one column and one row larger: one level);
//   1: the frame less one column and one row, so that the coded size halves evenly and the
//      depth that the quality asks for is used.
struct TCase {
  TPicture Frame;
  std::vector<uint8_t> HWL;
  int JPEGQuality = 0;
  std::vector<uint8_t> JPEG;
};

const TCase& Case(const benchmark::State& state) {
  static std::map<std::vector<int64_t>, TCase> cache;
  const std::vector<int64_t> key = {state.range(0), state.range(1), state.range(2)};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  TCase c;
  const TPicture& full = Picture(state.range(0));
  if (state.range(2) == 0) {
    c.Frame = full;
  } else {
    c.Frame.Width = full.Width - 1;
    c.Frame.Height = full.Height - 1;
    c.Frame.Pixels.resize(size_t(c.Frame.Width) * c.Frame.Height * 4);
    for (uint32_t y = 0; y < c.Frame.Height; ++y)
      std::memcpy(c.Frame.Pixels.data() + size_t(y) * c.Frame.Width * 4, full.Pixels.data() + size_t(y) * full.Width * 4,
                  size_t(c.Frame.Width) * 4);
  }
  TWavelet enc;
  c.HWL = EncodeHWL(enc, c.Frame, int(state.range(1)));
  c.JPEGQuality = MatchingJPEGQuality(c.Frame, c.HWL.size());
  c.JPEG = EncodeJPEG(c.Frame, c.JPEGQuality);
  return cache.emplace(key, std::move(c)).first->second;
}

// Sets the thread limit of the HWL passes for one benchmark and back to all threads after it.
struct TThreads {
  explicit TThreads(int64_t n) { hwl_codec::SetWorkerLimit(size_t(n)); }
  ~TThreads() { hwl_codec::SetWorkerLimit(0); }
};

void BM_HWLEncode(benchmark::State& state) {
  const TCase& c = Case(state);
  const TThreads threads(state.range(3));
  TWavelet wl;
  std::vector<uint8_t> image;
  for (auto _ : state) {
    image = EncodeHWL(wl, c.Frame, int(state.range(1)));
    benchmark::DoNotOptimize(image.data());
  }
  TWavelet dec;
  DecodeHWL(dec, image);
  state.counters["bytes"] = double(image.size());
  state.counters["PSNR"] = PSNR(c.Frame, dec.BitmapHWL->ScanLine(0), size_t(dec.BitmapHWL->GetBytesPerLine()));
}

void BM_HWLDecode(benchmark::State& state) {
  const TCase& c = Case(state);
  const TThreads threads(state.range(3));
  TWavelet wl;
  for (auto _ : state) {
    DecodeHWL(wl, c.HWL);
    benchmark::DoNotOptimize(wl.BitmapHWL->ScanLine(0));
  }
  state.counters["bytes"] = double(c.HWL.size());
  state.counters["PSNR"] = PSNR(c.Frame, wl.BitmapHWL->ScanLine(0), size_t(wl.BitmapHWL->GetBytesPerLine()));
}

// JPEG of the same frame at the quality whose size is nearest to the HWL image's.
void BM_JPEGEncode(benchmark::State& state) {
  const TCase& c = Case(state);
  std::vector<uint8_t> jpg;
  for (auto _ : state) {
    jpg = EncodeJPEG(c.Frame, c.JPEGQuality);
    benchmark::DoNotOptimize(jpg.data());
  }
  std::vector<uint8_t> px;
  DecodeJPEG(jpg, px);
  state.counters["jpeg_quality"] = c.JPEGQuality;
  state.counters["bytes"] = double(jpg.size());
  state.counters["PSNR"] = PSNR(c.Frame, px.data(), size_t(c.Frame.Width) * 4);
}

void BM_JPEGDecode(benchmark::State& state) {
  const TCase& c = Case(state);
  std::vector<uint8_t> px;
  for (auto _ : state) {
    DecodeJPEG(c.JPEG, px);
    benchmark::DoNotOptimize(px.data());
  }
  state.counters["jpeg_quality"] = c.JPEGQuality;
  state.counters["bytes"] = double(c.JPEG.size());
  state.counters["PSNR"] = PSNR(c.Frame, px.data(), size_t(c.Frame.Width) * 4);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"width", "quality", "even", "threads"});
  for (int64_t w : {640, 1920}) {
    b->Args({w, 90, 0, 0});  // the sender's default quality
    b->Args({w, 50, 0, 0});
    b->Args({w, 50, 1, 0});
    b->Args({w, 25, 1, 0});
  }
  b->Args({1920, 90, 0, 1});
  b->Args({1920, 50, 1, 1});
  b->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

// Resident memory of this process from /proc/self/status (kB): the current and the peak since the
// last ResetPeak.
int64_t StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::atoll(line.c_str() + prefix.size());
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Case 0: a coded 3000 × 3000 picture (the 1920 × 1080 frame tiled, less the column and row the
// coder adds, quality 90: one level); 1: its first 39 bytes; 2: all-zero planes of that size (87
// bytes); 3: the picture at quality 50 (three levels).
const std::vector<uint8_t>& MemoryCase(int64_t which) {
  static std::map<int64_t, std::vector<uint8_t>> cache;
  auto it = cache.find(which);
  if (it != cache.end()) return it->second;
  std::vector<uint8_t> image;
  if (which == 2) {
    // Every class and value count 0: nothing to decode, the planes stay zero.
    HWL_Header h;
    h.width = h.height = 3000;
    h.bpp = 24;
    h.quantbitsy = h.quantbitsu = h.quantbitsv = 8;
    image.resize(HWLHeaderSize + 3 * 2 * 8, 0);  // three tables of two zero factors
    HWLHeaderToBytes(h, image.data());
  } else {
    const TPicture& frame = Picture(1920);
    TPicture big;
    big.Width = big.Height = 2999;
    big.Pixels.resize(size_t(big.Width) * big.Height * 4);
    for (uint32_t y = 0; y < big.Height; ++y)
      for (uint32_t x = 0; x < big.Width; ++x)
        std::memcpy(&big.Pixels[(size_t(y) * big.Width + x) * 4],
                    &frame.Pixels[(size_t(y % frame.Height) * frame.Width + x % frame.Width) * 4], 4);
    TWavelet enc;
    image = EncodeHWL(enc, big, which == 3 ? 50 : 90);
    if (which == 1) image.resize(HWLHeaderSize);
  }
  return cache.emplace(which, std::move(image)).first->second;
}

void BM_HWLDecodeMemory(benchmark::State& state) {
  const std::vector<uint8_t>& image = MemoryCase(state.range(0));
  int64_t peakKB = 0;
  for (auto _ : state) {
    TWavelet wl;
    vcl::TMemoryStream s;
    s.WriteBuffer(image.data(), int64_t(image.size()));
    s.SetPosition(0);
    state.PauseTiming();
    // Freed memory goes back to the system first, so that what the decode uses shows as growth.
    malloc_trim(0);
    ResetPeak();
    const int64_t before = StatusKB("VmRSS");
    state.ResumeTiming();
    wl.ReadHWLFromStream(&s);
    benchmark::DoNotOptimize(wl.BitmapHWL);
    peakKB = std::max(peakKB, StatusKB("VmHWM") - before);
  }
  state.counters["image_bytes"] = double(image.size());
  state.counters["peak_MB"] = double(peakKB) / 1024.0;
  state.counters["B_per_pixel"] = double(peakKB) * 1024.0 / (3000.0 * 3000.0);
}
BENCHMARK(BM_HWLDecodeMemory)->ArgName("image")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_HWLEncode)->Apply(Cases);
BENCHMARK(BM_HWLDecode)->Apply(Cases);
BENCHMARK(BM_JPEGEncode)->Apply(Cases);
BENCHMARK(BM_JPEGDecode)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
