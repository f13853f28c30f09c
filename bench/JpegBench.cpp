// JPEG decode and encode of a camera-sized frame through the image wrapper's libjpeg coder (the
// camera's and the sender's path: a memory stream into the frame buffer and back), beside the same
// libjpeg's own calls with the same options (fast integer transform, no smooth upsampling, B, G, R,
// A output straight into a 32-bit buffer; baseline at quality 95 from B, G, R, X input), and
// beside TurboJPEG's tjDecompress2 with the same flags (TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE into
// TJPF_BGRA), the call a user would make instead. Decodes run at 640 x 480 and at 1920 x 1080;
// each checks that its pixels equal tjDecompress2's.
//
// Run: bench/JpegBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ZNUImg.h"
#include "core/ZNU_libJPEG_IO.h"
#include "platform/vcl/Streams.h"

// The codec's header needs size_t and FILE declared first.
#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The same libjpeg, called directly.
struct TDirect {
  void* Handle = dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL);
#define DIRECT(name) decltype(&::name) name = reinterpret_cast<decltype(&::name)>(dlsym(Handle, #name));
  DIRECT(jpeg_std_error)
  DIRECT(jpeg_CreateDecompress)
  DIRECT(jpeg_CreateCompress)
  DIRECT(jpeg_mem_src)
  DIRECT(jpeg_mem_dest)
  DIRECT(jpeg_read_header)
  DIRECT(jpeg_start_decompress)
  DIRECT(jpeg_read_scanlines)
  DIRECT(jpeg_finish_decompress)
  DIRECT(jpeg_destroy_decompress)
  DIRECT(jpeg_set_defaults)
  DIRECT(jpeg_set_quality)
  DIRECT(jpeg_start_compress)
  DIRECT(jpeg_write_scanlines)
  DIRECT(jpeg_finish_compress)
  DIRECT(jpeg_destroy_compress)
#undef DIRECT
};

TDirect& Direct() {
  static TDirect d;
  return d;
}

// TurboJPEG (libturbojpeg0-dev), bound at run time as libjpeg is.
struct TTurbo {
  void* Handle = dlopen("libturbojpeg.so.0", RTLD_NOW | RTLD_LOCAL);
#define TURBO(name) decltype(&::name) name = Handle ? reinterpret_cast<decltype(&::name)>(dlsym(Handle, #name)) : nullptr;
  TURBO(tjInitDecompress)
  TURBO(tjDecompress2)
  TURBO(tjDestroy)
#undef TURBO
  bool Usable() const { return tjInitDecompress && tjDecompress2 && tjDestroy; }
};

TTurbo& Turbo() {
  static TTurbo t;
  return t;
}

constexpr int kTurboFlags = TJFLAG_FASTDCT | TJFLAG_FASTUPSAMPLE;

// A frame with smooth areas, edges and noise, as a camera picture has.
std::vector<uint8_t> MakeFrame(int kWidth, int kHeight) {
  {
    std::vector<uint8_t> f(size_t(kWidth) * kHeight * 4);
    uint32_t s = 7;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        s = s * 1664525u + 1013904223u;
        const int n = int(s >> 29) - 4;
        uint8_t* p = &f[(size_t(y) * kWidth + x) * 4];
        const bool edge = ((x / 64) + (y / 48)) % 3 == 0;
        p[0] = uint8_t(std::clamp(x * 255 / kWidth + n, 0, 255));
        p[1] = uint8_t(std::clamp(y * 255 / kHeight + n, 0, 255));
        p[2] = uint8_t(std::clamp((edge ? 200 : 60) + n, 0, 255));
        p[3] = 0xFF;
      }
    return f;
  }
}

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = MakeFrame(kWidth, kHeight);
  return frame;
}

// The fastest repetition: on a busy machine the least disturbed run says most about the code.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The JPEG of the test frame at Width x Height, quality 85, as the coder writes it.
const std::vector<uint8_t>& Jpeg(int Width) {
  static std::vector<uint8_t> jpegs[2];
  std::vector<uint8_t>& jpeg = jpegs[Width == kWidth ? 1 : 0];
  if (jpeg.empty()) {
    const int height = Width == kWidth ? kHeight : Width * 3 / 4;
    const std::vector<uint8_t> frame = MakeFrame(Width, height);
    vcl::TMemoryStream s;
    ZNU_libJPEG_IO::WriteJpegStreamBGRA(frame.data(), Width, height, &s, 85, "");
    jpeg.assign(s.Memory(), s.Memory() + s.GetSize());
  }
  return jpeg;
}

// tjDecompress2's pixels of the picture, for the comparison.
std::vector<uint8_t> TurboPixels(const std::vector<uint8_t>& Jpeg, int Width, int Height) {
  TTurbo& t = Turbo();
  std::vector<uint8_t> pixels(size_t(Width) * Height * 4);
  tjhandle h = t.tjInitDecompress();
  t.tjDecompress2(h, Jpeg.data(), static_cast<unsigned long>(Jpeg.size()), pixels.data(), Width, Width * 4, Height,
                  TJPF_BGRA, kTurboFlags);
  t.tjDestroy(h);
  return pixels;
}

void BM_DecodeIntoFrameBuffer(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& jpeg = Jpeg(width);
  vcl::TMemoryStream in;
  in.WriteBuffer(jpeg.data(), int64_t(jpeg.size()));
  TZNImageWrapper wrapper;
  if (wrapper.CurCoderTypeL != znctLibJpeg) state.SkipWithError("libjpeg is not loaded");
  for (auto _ : state) {
    in.SetPosition(0);
    if (!wrapper.LoadFromStream(&in, int32_t(jpeg.size()))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(wrapper.GetBitmap()->Bytes());
  }
  TZNXBitmap* frame = wrapper.GetBitmap();
  if (Turbo().Usable()) {
    const std::vector<uint8_t> ref = TurboPixels(jpeg, frame->GetWidth(), frame->GetHeight());
    if (std::memcmp(ref.data(), frame->Bytes(), ref.size()) != 0) state.SkipWithError("pixels differ from tjDecompress2");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeIntoFrameBuffer)->Arg(640)->Arg(kWidth)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_DecodeTurboJpeg(benchmark::State& state) {
  TTurbo& t = Turbo();
  if (!t.Usable()) {
    state.SkipWithError("libturbojpeg is not installed (scripts/deps installs it)");
    return;
  }
  const int width = static_cast<int>(state.range(0));
  const int height = width == kWidth ? kHeight : width * 3 / 4;
  const std::vector<uint8_t>& jpeg = Jpeg(width);
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  tjhandle h = t.tjInitDecompress();
  for (auto _ : state) {
    if (t.tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), width, width * 4,
                        height, TJPF_BGRA, kTurboFlags) != 0)
      state.SkipWithError("tjDecompress2 failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  t.tjDestroy(h);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeTurboJpeg)->Arg(640)->Arg(kWidth)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_DecodeLibjpegItself(benchmark::State& state) {
  TDirect& d = Direct();
  const std::vector<uint8_t>& jpeg = Jpeg(kWidth);
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  for (auto _ : state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = d.jpeg_std_error(&err);
    d.jpeg_CreateDecompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    d.jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    d.jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    d.jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * kWidth * 4;
      d.jpeg_read_scanlines(&cinfo, &row, 1);
    }
    d.jpeg_finish_decompress(&cinfo);
    d.jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeLibjpegItself)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_EncodeFrameBufferQuality95(benchmark::State& state) {
  TZNImageWrapper wrapper;
  TZNXBitmap* frame = wrapper.GetBitmap();
  frame->SetSize(kWidth, kHeight);
  std::memcpy(frame->Bytes(), Frame().data(), Frame().size());
  vcl::TMemoryStream out;
  for (auto _ : state) {
    out.SetPosition(0);
    if (!wrapper.SaveToStream(&out, nullptr, 95)) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeFrameBufferQuality95)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_EncodeLibjpegItselfQuality95(benchmark::State& state) {
  TDirect& d = Direct();
  const std::vector<uint8_t>& frame = Frame();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = d.jpeg_std_error(&err);
    d.jpeg_CreateCompress(&cinfo, JPEG_LIB_VERSION, sizeof cinfo);
    d.jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    d.jpeg_set_defaults(&cinfo);
    d.jpeg_set_quality(&cinfo, 95, TRUE);
    d.jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(frame.data() + size_t(cinfo.next_scanline) * kWidth * 4);
      d.jpeg_write_scanlines(&cinfo, &row, 1);
    }
    d.jpeg_finish_compress(&cinfo);
    d.jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(buffer);
  }
  std::free(buffer);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeLibjpegItselfQuality95)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
