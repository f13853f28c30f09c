#include "core/ZNU_libJPEG_IO.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ZNU_libJPEG.h"

// After the codec's header (through ZNU_libJPEG.h): its error codes and the macros that raise them.
#include <jerror.h>

namespace ZNU_libJPEG_IO {

bool InitDone = false;

namespace {

// The last message of each thread, in plain storage that stays valid while threads and the process
// end (the library's unload runs after the main thread's objects are gone).
constexpr size_t kLastErrorSize = 320;
thread_local char tLastError[kLastErrorSize] = "";

void SetLastError(const std::string& Text) { std::snprintf(tLastError, kLastErrorSize, "%s", Text.c_str()); }
void ClearLastError() { tLastError[0] = 0; }

namespace lj = ZNU_libJPEG;

constexpr size_t kBufferSize = 4096;

enum TPixelKind : uint8_t { pkBGR24, pkBGRA32 };

// ---- Error manager ----
// Messages go to LastError. A fatal error aborts the record and jumps back to the call that
// started the work, which destroys the record and returns: control never goes back into the
// library after its error exit.

struct TErrorMgr {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  volatile uint32_t Produced;  // scan lines handed out so far
};

void RecordMessage(j_common_ptr cinfo, const char* Kind) {
  char text[JMSG_LENGTH_MAX] = "";
  (*cinfo->err->format_message)(cinfo, text);
  std::snprintf(tLastError, kLastErrorSize, "%s [%d] %s", Kind, cinfo->err->msg_code, text);
  cinfo->err->msg_code = 0;
}

void ErrorExit(j_common_ptr cinfo) {
  RecordMessage(cinfo, "ERROR");
  lj::jpeg_abort(cinfo);
  std::longjmp(reinterpret_cast<TErrorMgr*>(cinfo->err)->Jump, 1);
}

void OutputMessage(j_common_ptr cinfo) { RecordMessage(cinfo, "OUTPUT"); }

void InitErrors(TErrorMgr& err) {
  std::memset(&err, 0, sizeof err);
  lj::jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.output_message = OutputMessage;
}

// ---- Source manager: 4096-byte reads from the stream; an end-of-image marker when it runs dry ----

struct TSourceMgr {
  jpeg_source_mgr Pub;
  vcl::TStream* Stream;
  JOCTET Buffer[kBufferSize];
};

void InitSource(j_decompress_ptr) {}

void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TSourceMgr*>(cinfo->src);
  int64_t n = 0;
  bool failed = false;
  try {
    n = src->Stream->Read(src->Buffer, kBufferSize);
  } catch (...) {
    failed = true;
  }
  if (failed) ERREXIT(cinfo, JERR_FILE_READ);
  if (n < 1) {
    src->Buffer[0] = 0xFF;
    src->Buffer[1] = JPEG_EOI;
    n = 2;
  }
  src->Pub.next_input_byte = src->Buffer;
  src->Pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

// Skips Count bytes, refilling through the source's own fill routine (both sources below).
void SkipInputData(j_decompress_ptr cinfo, long Count) {
  if (Count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  size_t n = static_cast<size_t>(Count);
  while (n > src->bytes_in_buffer) {
    n -= src->bytes_in_buffer;
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += n;
  src->bytes_in_buffer -= n;
}

// The routines both source managers share, with their own fill routine; nothing buffered yet.
void InitSourcePub(jpeg_source_mgr& Pub, boolean (*Fill)(j_decompress_ptr)) {
  Pub.init_source = InitSource;
  Pub.fill_input_buffer = Fill;
  Pub.skip_input_data = SkipInputData;
  Pub.resync_to_restart = lj::jpeg_resync_to_restart;
  Pub.term_source = TermSource;
  Pub.bytes_in_buffer = 0;
  Pub.next_input_byte = nullptr;
}

TSourceMgr* MakeStreamSource(j_decompress_ptr cinfo) {
  auto* src = static_cast<TSourceMgr*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TSourceMgr)));
  InitSourcePub(src->Pub, FillInputBuffer);
  src->Stream = nullptr;
  return src;
}

// ---- Source manager over a memory stream's bytes: the library reads them where they are ----
// It gives the same bytes as the stream source, and the stream is left where that source's reads
// would have left it.

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

struct TMemorySourceMgr {
  jpeg_source_mgr Pub;
  const JOCTET* Base;
  size_t Size;
  bool Dry;  // every byte was given; the end-of-image marker stands in for more
};

boolean FillMemoryBuffer(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<TMemorySourceMgr*>(cinfo->src);
  src->Dry = true;
  src->Pub.next_input_byte = kEndOfImage;
  src->Pub.bytes_in_buffer = 2;
  return TRUE;
}

TMemorySourceMgr* MakeMemorySource(j_decompress_ptr cinfo) {
  auto* src = static_cast<TMemorySourceMgr*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TMemorySourceMgr)));
  InitSourcePub(src->Pub, FillMemoryBuffer);
  src->Base = nullptr;
  src->Size = 0;
  src->Dry = false;
  return src;
}

// The bytes of the memory source that the library took.
size_t MemoryConsumed(const TMemorySourceMgr& Src) {
  if (Src.Dry || Src.Base == nullptr) return Src.Size;
  return static_cast<size_t>(Src.Pub.next_input_byte - Src.Base);
}

// ---- Destination manager: 4096-byte writes to the stream ----

struct TDestMgr {
  jpeg_destination_mgr Pub;
  vcl::TStream* Stream;
  JOCTET Buffer[kBufferSize];
};

void InitDestination(j_compress_ptr) {}

void WriteOut(j_compress_ptr cinfo, size_t Count) {
  auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
  bool failed = false;
  try {
    if (Count > 0) dest->Stream->WriteBuffer(dest->Buffer, static_cast<int64_t>(Count));
  } catch (...) {
    failed = true;
  }
  if (failed) ERREXIT(cinfo, JERR_FILE_WRITE);
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
  WriteOut(cinfo, kBufferSize);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = kBufferSize;
  return TRUE;
}

// The bytes of the buffer that the library filled, and nothing after them.
void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TDestMgr*>(cinfo->dest);
  WriteOut(cinfo, kBufferSize - dest->Pub.free_in_buffer);
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = kBufferSize;
}

void InstallDestination(j_compress_ptr cinfo, vcl::TStream* Stream) {
  auto* dest = static_cast<TDestMgr*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(TDestMgr)));
  dest->Pub.init_destination = InitDestination;
  dest->Pub.empty_output_buffer = EmptyOutputBuffer;
  dest->Pub.term_destination = TermDestination;
  dest->Pub.next_output_byte = dest->Buffer;
  dest->Pub.free_in_buffer = kBufferSize;
  dest->Stream = Stream;
  cinfo->dest = &dest->Pub;
}

// A 16-byte aligned row of Bytes bytes from one of the record's pools.
JSAMPROW AlignedRow(j_common_ptr cinfo, size_t Bytes, int Pool = JPOOL_PERMANENT) {
  auto* p = static_cast<uint8_t*>((*cinfo->mem->alloc_small)(cinfo, Pool, Bytes + 16));
  return reinterpret_cast<JSAMPROW>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
}

// ---- Decoding ----

// Where a decoded picture goes: Size is called once with the picture's size and gives the first
// row and the distance between rows, or nullptr to refuse the picture. It never throws.
class TTarget {
 public:
  explicit TTarget(TPixelKind Kind) : Kind(Kind) {}
  virtual ~TTarget() = default;
  virtual uint8_t* Size(int32_t Width, int32_t Height, ptrdiff_t& Stride) noexcept = 0;
  const TPixelKind Kind;
};

class TBitmapTarget : public TTarget {
 public:
  explicit TBitmapTarget(vcl::TBitmap* Bitmap) : TTarget(pkBGR24), FBitmap(Bitmap) {}
  uint8_t* Size(int32_t Width, int32_t Height, ptrdiff_t& Stride) noexcept override {
    try {
      if (FBitmap->GetPixelFormat() != vcl::pf24bit) {
        FBitmap->SetSize(0, 0);
        FBitmap->SetPixelFormat(vcl::pf24bit);
      }
      FBitmap->SetSize(Width, Height);
      Stride = FBitmap->GetBytesPerLine();
      return FBitmap->ScanLine(0);
    } catch (...) {
      return nullptr;
    }
  }

 private:
  vcl::TBitmap* FBitmap;
};

class TFrameTarget : public TTarget {
 public:
  explicit TFrameTarget(const TZNJpegFrameAllocator& Allocate) : TTarget(pkBGRA32), FAllocate(Allocate) {}
  uint8_t* Size(int32_t Width, int32_t Height, ptrdiff_t& Stride) noexcept override {
    try {
      Stride = static_cast<ptrdiff_t>(Width) * 4;
      return FAllocate ? FAllocate(Width, Height) : nullptr;
    } catch (...) {
      return nullptr;
    }
  }

 private:
  const TZNJpegFrameAllocator& FAllocate;
};

void RefusePicture(const char* Why, uint32_t Width, uint32_t Height) {
  std::snprintf(tLastError, kLastErrorSize, "ERROR [0] %s (%u x %u)", Why, Width, Height);
}

// The decompressor a thread keeps between pictures, with both source managers in its permanent
// pool: making one costs more than decoding a small picture. Released when the thread ends; one
// left from an earlier binding of the library is not touched again.
struct TDecoder {
  jpeg_decompress_struct Info{};
  TErrorMgr Err{};
  TSourceMgr* StreamSource = nullptr;
  TMemorySourceMgr* MemorySource = nullptr;
  uint32_t Generation = 0;
  std::vector<JSAMPROW> Rows;

  // Creates the record; False when the library could not (it only allocates there).
  bool Make() {
    InitErrors(Err);
    std::memset(&Info, 0, sizeof Info);
    Info.err = &Err.Pub;
    Generation = lj::BindingGeneration();
    if (setjmp(Err.Jump)) {
      lj::jpeg_destroy_decompress(&Info);
      return false;
    }
    lj::jpeg_create_decompress(&Info);
    StreamSource = MakeStreamSource(&Info);
    MemorySource = MakeMemorySource(&Info);
    return true;
  }
  TDecoder() = default;
  ~TDecoder() {
    if (Info.mem != nullptr && Generation == lj::BindingGeneration() && lj::jpeg_destroy_decompress)
      lj::jpeg_destroy_decompress(&Info);
  }
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;
};

// Decompressors of an earlier binding: kept where they can be found, never used again.
std::mutex gStaleLock;
std::vector<std::unique_ptr<TDecoder>>* gStale = nullptr;

// The calling thread's decompressor. A plain pointer, so that it can still be read after the
// thread's own objects are gone (the library's unload runs after those of the main thread); the
// release object frees it when the thread ends.
thread_local TDecoder* tDecoder = nullptr;

void ReleaseThreadDecoder() {
  delete tDecoder;
  tDecoder = nullptr;
}

struct TDecoderRelease {
  ~TDecoderRelease() { ReleaseThreadDecoder(); }
};
thread_local TDecoderRelease tDecoderRelease;

// The calling thread's decompressor for the bound library; nullptr when none can be made (the
// library's error exit while making it).
TDecoder* ThreadDecoder() {
  if (tDecoder != nullptr && tDecoder->Generation != lj::BindingGeneration()) {
    std::lock_guard<std::mutex> lock(gStaleLock);
    if (gStale == nullptr) gStale = new std::vector<std::unique_ptr<TDecoder>>;
    gStale->emplace_back(tDecoder);
    tDecoder = nullptr;
  }
  if (tDecoder == nullptr) {
    try {
      auto made = std::make_unique<TDecoder>();
      if (!made->Make()) return nullptr;
      (void)&tDecoderRelease;  // its release at the thread's end is registered with the first use
      tDecoder = made.release();
    } catch (...) {
      return nullptr;
    }
  }
  return tDecoder;
}

// The position the stream source would have left the stream at: every 4096-byte read that the
// bytes the library took needed, and no further than the stream's end.
void PlaceMemoryStream(vcl::TStream* Stream, int64_t Start, const TMemorySourceMgr& Src) {
  const size_t consumed = MemoryConsumed(Src);
  const size_t read = (consumed + kBufferSize - 1) / kBufferSize * kBufferSize;
  Stream->SetPosition(Start + static_cast<int64_t>(read < Src.Size ? read : Src.Size));
}

bool Decode(vcl::TStream* Stream, TTarget& Target, bool AccurateDCT) {
  TDecoder* const decoder = ThreadDecoder();
  if (decoder == nullptr) {
    SetLastError("ERROR [0] No memory for the decompressor");
    return false;
  }
  jpeg_decompress_struct& cinfo = decoder->Info;
  TErrorMgr& err = decoder->Err;
  err.Produced = 0;
  auto* const memory = dynamic_cast<vcl::TCustomMemoryStream*>(Stream);
  int64_t start = 0;
  if (memory != nullptr) {
    start = memory->GetPosition();
    const int64_t size = memory->GetSize();
    TMemorySourceMgr& src = *decoder->MemorySource;
    src.Base = memory->Memory() + (start < size ? start : size);
    src.Size = start < size ? static_cast<size_t>(size - start) : 0;
    src.Dry = false;
    src.Pub.next_input_byte = src.Base;
    src.Pub.bytes_in_buffer = src.Size;
    cinfo.src = &src.Pub;
  } else {
    decoder->StreamSource->Stream = Stream;
    decoder->StreamSource->Pub.next_input_byte = nullptr;
    decoder->StreamSource->Pub.bytes_in_buffer = 0;
    cinfo.src = &decoder->StreamSource->Pub;
  }
  // Every way out leaves the record ready for the next picture, and a memory stream where the
  // stream source would have left it.
  const auto done = [&](bool Result) {
    lj::jpeg_abort_decompress(&cinfo);
    if (memory != nullptr) PlaceMemoryStream(memory, start, *decoder->MemorySource);
    return Result;
  };
  if (setjmp(err.Jump)) return done(err.Produced > 0);
  lj::jpeg_read_header(&cinfo, FALSE);

  const bool direct = lj::HasBGRExtensions();
  cinfo.out_color_space = !direct ? JCS_RGB : Target.Kind == pkBGRA32 ? JCS_EXT_BGRA : JCS_EXT_BGR;
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  cinfo.dct_method = AccurateDCT ? JDCT_ISLOW : JDCT_IFAST;
  cinfo.do_fancy_upsampling = FALSE;
  cinfo.do_block_smoothing = FALSE;
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    RefusePicture("Picture too large", cinfo.image_width, cinfo.image_height);
    return done(false);
  }
  lj::jpeg_start_decompress(&cinfo);

  const uint32_t w = cinfo.output_width;
  const uint32_t h = cinfo.output_height;
  ptrdiff_t stride = 0;
  uint8_t* first = Target.Size(static_cast<int32_t>(w), static_cast<int32_t>(h), stride);
  if (first == nullptr) {
    RefusePicture("No room for the picture", w, h);
    return done(false);
  }
  if (direct) {
    // The library writes the picture's rows itself, as many at a time as it has.
    std::vector<JSAMPROW>& rows = decoder->Rows;
    try {
      rows.resize(h);
    } catch (...) {
      RefusePicture("No room for the picture", w, h);
      return done(false);
    }
    for (uint32_t y = 0; y < h; ++y) rows[y] = first + stride * static_cast<ptrdiff_t>(y);
    while (cinfo.output_scanline < h) {
      const JDIMENSION got =
          lj::jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, h - cinfo.output_scanline);
      if (got == 0) return done(err.Produced > 0);
      err.Produced = err.Produced + got;
    }
  } else {
    JSAMPROW rgb = AlignedRow(reinterpret_cast<j_common_ptr>(&cinfo), size_t(w) * 3, JPOOL_IMAGE);
    while (cinfo.output_scanline < h) {
      uint8_t* dst = first + stride * static_cast<ptrdiff_t>(cinfo.output_scanline);
      if (lj::jpeg_read_scanlines(&cinfo, &rgb, 1) != 1) return done(err.Produced > 0);
      if (Target.Kind == pkBGRA32) {
        for (uint32_t x = 0; x < w; ++x) {
          dst[x * 4 + 0] = rgb[x * 3 + 2];
          dst[x * 4 + 1] = rgb[x * 3 + 1];
          dst[x * 4 + 2] = rgb[x * 3 + 0];
          dst[x * 4 + 3] = 0xFF;
        }
      } else {
        for (uint32_t x = 0; x < w; ++x) {
          dst[x * 3 + 0] = rgb[x * 3 + 2];
          dst[x * 3 + 1] = rgb[x * 3 + 1];
          dst[x * 3 + 2] = rgb[x * 3 + 0];
        }
      }
      err.Produced = err.Produced + 1;
    }
  }
  lj::jpeg_finish_decompress(&cinfo);
  return done(true);
}

// ---- Encoding ----

bool Encode(const uint8_t* First, ptrdiff_t Stride, int32_t Width, int32_t Height, TPixelKind Kind,
            vcl::TStream* Stream, int32_t Quality, const std::string& Comment) {
  jpeg_compress_struct cinfo;
  TErrorMgr err;
  InitErrors(err);
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    lj::jpeg_destroy_compress(&cinfo);
    return false;
  }
  lj::jpeg_create_compress(&cinfo);
  InstallDestination(&cinfo, Stream);
  const bool direct = lj::HasBGRExtensions();
  cinfo.image_width = static_cast<JDIMENSION>(Width > 0 ? Width : 0);
  cinfo.image_height = static_cast<JDIMENSION>(Height > 0 ? Height : 0);
  cinfo.input_components = direct && Kind == pkBGRA32 ? 4 : 3;
  cinfo.in_color_space = !direct ? JCS_RGB : Kind == pkBGRA32 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  lj::jpeg_set_defaults(&cinfo);
  lj::jpeg_set_quality(&cinfo, Quality, TRUE);
  lj::jpeg_start_compress(&cinfo, TRUE);
  if (!Comment.empty()) {
    const size_t n = Comment.size() < 65533 ? Comment.size() : 65533;
    lj::jpeg_write_marker(&cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(Comment.data()), static_cast<unsigned>(n));
  }
  const int bpp = Kind == pkBGRA32 ? 4 : 3;
  JSAMPROW rgb = direct ? nullptr : AlignedRow(reinterpret_cast<j_common_ptr>(&cinfo), size_t(cinfo.image_width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = First + Stride * static_cast<ptrdiff_t>(cinfo.next_scanline);
    JSAMPROW row = const_cast<JSAMPROW>(src);
    if (!direct) {
      for (uint32_t x = 0; x < cinfo.image_width; ++x) {
        rgb[x * 3 + 0] = src[x * bpp + 2];
        rgb[x * 3 + 1] = src[x * bpp + 1];
        rgb[x * 3 + 2] = src[x * bpp + 0];
      }
      row = rgb;
    }
    lj::jpeg_write_scanlines(&cinfo, &row, 1);
  }
  lj::jpeg_finish_compress(&cinfo);
  lj::jpeg_destroy_compress(&cinfo);
  return true;
}

std::string ExceptionText(const std::exception& e) { return std::string("ERROR [0] ") + e.what(); }

}  // namespace

std::string LastError() { return tLastError; }

bool ReadJpegStream(vcl::TStream* Stream, vcl::TBitmap* Bitmap, bool AccurateDCT) {
  ClearLastError();
  if (!InitDone || Stream == nullptr || Bitmap == nullptr) return false;
  TBitmapTarget target(Bitmap);
  return Decode(Stream, target, AccurateDCT);
}

bool ReadJpeg(const std::string& FileName, vcl::TBitmap* Bitmap, bool AccurateDCT) {
  ClearLastError();
  if (!InitDone || Bitmap == nullptr) return false;
  try {
    vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    return ReadJpegStream(&file, Bitmap, AccurateDCT);
  } catch (const std::exception& e) {
    SetLastError(ExceptionText(e));
    return false;
  }
}

bool WriteJpegStream(vcl::TBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality, const std::string& Comment) {
  ClearLastError();
  if (!InitDone || Bitmap == nullptr || Stream == nullptr || Bitmap->GetPixelFormat() != vcl::pf24bit) return false;
  const bool empty = Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0;
  return Encode(empty ? nullptr : Bitmap->ScanLine(0), Bitmap->GetBytesPerLine(), Bitmap->GetWidth(),
                Bitmap->GetHeight(), pkBGR24, Stream, Quality, Comment);
}

bool WriteJpeg(vcl::TBitmap* Bitmap, const std::string& FileName, int32_t Quality, const std::string& Comment) {
  ClearLastError();
  if (!InitDone || Bitmap == nullptr || Bitmap->GetPixelFormat() != vcl::pf24bit) return false;
  try {
    vcl::TFileStream file(FileName, vcl::fmCreate);
    return WriteJpegStream(Bitmap, &file, Quality, Comment);
  } catch (const std::exception& e) {
    SetLastError(ExceptionText(e));
    return false;
  }
}

bool ReadJpegStreamBGRA(vcl::TStream* Stream, const TZNJpegFrameAllocator& Allocate, bool AccurateDCT) {
  ClearLastError();
  if (!InitDone || Stream == nullptr) return false;
  TFrameTarget target(Allocate);
  return Decode(Stream, target, AccurateDCT);
}

bool WriteJpegStreamBGRA(const uint8_t* Pixels, int32_t Width, int32_t Height, vcl::TStream* Stream,
                         int32_t Quality, const std::string& Comment) {
  ClearLastError();
  if (!InitDone || Stream == nullptr) return false;
  const bool empty = Pixels == nullptr || Width <= 0 || Height <= 0;
  return Encode(empty ? nullptr : Pixels, static_cast<ptrdiff_t>(Width) * 4, empty ? 0 : Width, empty ? 0 : Height,
                pkBGRA32, Stream, Quality, Comment);
}

void ZNU_libJPEG_IOInitialization() {
  InitDone = ZNU_libJPEG::init_libJPEG("jpeg62_32.dll");
  if (!InitDone) InitDone = ZNU_libJPEG::init_libJPEG("jpeg62.dll");
}

void ZNU_libJPEG_IOFinalization() {
  ReleaseThreadDecoder();  // while the library that made it is still bound
  if (InitDone) ZNU_libJPEG::quit_libJPEG();
  InitDone = false;
  ClearLastError();
}

}  // namespace ZNU_libJPEG_IO
