// A stand-in for the Intel JPEG Library 1.5, for the tests of the library's binding: the six entry
// points over the JPEG codec, on the properties record that the binding declares.
//
// Reading: the parameters of a JPEG (size, channels, colour), or its pixels at full size, one
// half, one quarter or one eighth (the codec's own scaling, so sizes round up), into a DIB of one
// grey or three B, G, R channels, rows top-down for a negative DIB height, an optional region of
// interest, the fast transform when the record's decoding option is set. Damaged data that still
// decodes gives 1 (a warning). Writing: a DIB of one or three channels to a colour (YCbCr, 2 x 2
// subsampled) or grey JPEG at the record's quality, into a file or into the caller's buffer, which
// must hold the whole JPEG.

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define ZNU_IJL_LIBRARY_SIDE
#include "core/ZNU_IJL.h"

// The codec's header needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

// Gives an entry point an unmangled C name and keeps it visible in the shared library even when
// the build hides symbols by default, so it can be looked up by name.
#define IJL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Comes to 67,108,864 pixels. It limits pixel reads and writes; a read of the parameters alone is
// not held to it.
constexpr uint64_t kMaxPixels = uint64_t(8192) * 8192;
constexpr uint32_t kInitMark = 0x314C4A49;  // "IJL1" in the record's state once ijlInit ran

// Kept apart from the record because a successful buffer write replaces JpegBufferSize with the
// length of the JPEG.
std::atomic<int32_t> gLastBufferSize{0};  // the buffer size the last buffer write was given

// Pub must stay the first member: the codec only knows a pointer to it, and ErrorExit casts that
// pointer back to the whole TErrors.
struct TErrors {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  int32_t Code;
};

// Translates the codec's message codes into the binding's. Any code not listed counts as broken
// data, so a caller that wants another result must set TErrors::Code before it raises the error.
int32_t CodeFor(int MessageCode) {
  switch (MessageCode) {
    case JERR_NO_SOI: return ijlErrNotJpeg;
    case JERR_OUT_OF_MEMORY: return ijlErrMemory;
    case JERR_FILE_READ:
    case JERR_FILE_WRITE:
    case JERR_INPUT_EOF: return ijlErrFile;
    case JERR_BUFFER_SIZE: return ijlErrBufferTooSmall;
    case JERR_CONVERSION_NOTIMPL:
    case JERR_BAD_IN_COLORSPACE: return ijlErrUnsupported;
    default: return ijlErrData;
  }
}

// The codec requires that this handler does not return. It jumps back to the setjmp in ReadWith or
// WriteWith, which destroys the codec object and returns Code; a code that is already set wins
// over the translated one.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TErrors*>(cinfo->err);
  if (err->Code == 0) err->Code = CodeFor(cinfo->err->msg_code);
  std::longjmp(err->Jump, 1);
}

// Replaces the default output to stderr. Warnings are still counted in num_warnings, which
// ReadWith checks at the end.
void Quiet(j_common_ptr) {}

// The order matters: clearing comes first, then the codec's defaults, then the two handlers that
// replace defaults. Code starts at 0, which ErrorExit takes as not yet set.
void InitErrors(TErrors& err) {
  std::memset(&err, 0, sizeof err);
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.output_message = Quiet;
}

bool Initialised(const TIJLProperties* p) {
  uint32_t mark = 0;
  std::memcpy(&mark, p->State, sizeof mark);
  return mark == kInitMark;
}

// A destination of fixed size: the caller's buffer.
struct TBufferDest {
  jpeg_destination_mgr Pub;
};

// Nothing to prepare: WriteWith has already pointed the manager at the caller's buffer when
// jpeg_start_compress calls this.
void InitDest(j_compress_ptr) {}
// The codec calls this when no space is left. There is nowhere to flush to, so the write ends with
// ijlErrBufferTooSmall; ERREXIT jumps away and the return only satisfies the signature.
boolean FullBuffer(j_compress_ptr cinfo) {
  ERREXIT(cinfo, JERR_BUFFER_SIZE);
  return FALSE;
}
void TermDest(j_compress_ptr) {}

// Where row Row of the DIB starts.
uint8_t* DibRow(const TIJLProperties* p, int32_t Row) {
  const int32_t h = p->DibHeight < 0 ? -p->DibHeight : p->DibHeight;
  // Bytes from one row to the next, padding included: 3 pixels of 3 channels with 3 padding bytes
  // give 12.
  const ptrdiff_t stride = ptrdiff_t(p->DibWidth) * p->DibChannels + p->DibPadBytes;
  // Row counts from the top of the picture. In a bottom-up DIB of height 4, row 0 is therefore the
  // last one stored, at index 3.
  const int32_t r = p->DibHeight < 0 ? Row : h - 1 - Row;
  return p->DibBits + stride * r;
}

// A negative height is allowed and means top-down; zero is not. The channel count and the colour
// must agree, as only B, G, R triples and single grey bytes are handled.
bool DibUsable(const TIJLProperties* p) {
  if (p->DibBits == nullptr || p->DibWidth <= 0 || p->DibHeight == 0 || p->DibPadBytes < 0) return false;
  return (p->DibChannels == 3 && p->DibColor == ijlcBGR) || (p->DibChannels == 1 && p->DibColor == ijlcGrey);
}

// Lives in Read and Write, outside the functions that the error jump leaves, so its destructor
// runs after failures of the codec as well.
struct TFileHolder {
  FILE* F = nullptr;
  ~TFileHolder() {
    if (F) std::fclose(F);
  }
};

// What one read does; kept out of the function that sets the jump point.
struct TReadJob {
  bool Params = false;
  bool File = false;
  unsigned Denom = 1;
};

int32_t ReadWith(TIJLProperties* p, const TReadJob& job, FILE* f);

int32_t Read(TIJLProperties* p, int32_t Op) {
  TReadJob job;
  bool& params = job.Params;
  bool& file = job.File;
  unsigned& denom = job.Denom;
  switch (Op) {
    case ijlopReadParamsFile: params = file = true; break;
    case ijlopReadParamsBuffer: params = true; break;
    case ijlopReadFile: file = true; break;
    case ijlopReadBuffer: break;
    case ijlopReadHalfFile: file = true; denom = 2; break;
    case ijlopReadHalfBuffer: denom = 2; break;
    case ijlopReadQuarterFile: file = true; denom = 4; break;
    case ijlopReadQuarterBuffer: denom = 4; break;
    case ijlopReadEighthFile: file = true; denom = 8; break;
    case ijlopReadEighthBuffer: denom = 8; break;
    default: return ijlErrArgument;
  }
  if (file ? p->JpegFileName == nullptr : (p->JpegBuffer == nullptr || p->JpegBufferSize <= 0)) return ijlErrArgument;
  // A parameter read needs no DIB, so a caller can ask for the size first and allocate the pixels
  // afterwards.
  if (!params && !DibUsable(p)) return ijlErrArgument;
  TFileHolder holder;
  if (file) {
    holder.F = std::fopen(p->JpegFileName, "rb");
    if (holder.F == nullptr) return ijlErrFile;
  }
  return ReadWith(p, job, holder.F);
}

int32_t ReadWith(TIJLProperties* p, const TReadJob& job, FILE* f) {
  jpeg_decompress_struct cinfo;
  TErrors err;
  InitErrors(err);
  // Cleared before the jump point is set, so that jpeg_destroy_decompress finds null pointers if
  // creating the object itself fails.
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.Code;
  }
  jpeg_create_decompress(&cinfo);
  if (job.File)
    jpeg_stdio_src(&cinfo, f);
  else
    jpeg_mem_src(&cinfo, p->JpegBuffer, static_cast<unsigned long>(p->JpegBufferSize));
  jpeg_read_header(&cinfo, TRUE);
  // The record gets the full size even when a scaled read follows, and it keeps these values if a
  // later step fails.
  p->JpegWidth = static_cast<int32_t>(cinfo.image_width);
  p->JpegHeight = static_cast<int32_t>(cinfo.image_height);
  p->JpegChannels = cinfo.num_components;
  p->JpegColor = cinfo.jpeg_color_space == JCS_GRAYSCALE ? ijlcGrey
                 : cinfo.jpeg_color_space == JCS_YCbCr   ? ijlcYCbCr
                 : cinfo.jpeg_color_space == JCS_RGB     ? ijlcRGB
                                                         : ijlcOther;
  if (job.Params) {
    jpeg_destroy_decompress(&cinfo);
    return ijlOk;
  }
  // Tested on the full size, whatever the scale, and before jpeg_start_decompress allocates its
  // working memory.
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    err.Code = ijlErrMemory;
    ERREXIT(&cinfo, JERR_OUT_OF_MEMORY);
  }
  // The extended B, G, R order of libjpeg-turbo matches the DIB's byte order, so rows need no
  // swapping.
  cinfo.out_color_space = p->DibChannels == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
  cinfo.scale_num = 1;
  cinfo.scale_denom = job.Denom;
  cinfo.dct_method = p->FastTransform ? JDCT_IFAST : JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);

  const int32_t dibH = p->DibHeight < 0 ? -p->DibHeight : p->DibHeight;
  int32_t x0 = 0, y0 = 0;
  // The region is given in full-size coordinates and its corner is scaled down, rounding towards
  // zero: Left 20 at one quarter becomes 5. Its extent is taken from the DIB's own width and
  // height.
  if (p->RoiSet) {
    x0 = p->Roi.Left / int32_t(job.Denom);
    y0 = p->Roi.Top / int32_t(job.Denom);
  }
  // Compares with the scaled size, known only after jpeg_start_decompress. A region may end
  // exactly at the edge: with an output 50 wide and x0 at 20, a DIB of 30 fits and one of 31 does
  // not. Without a region both sizes must be equal.
  const bool fits = p->RoiSet ? (x0 >= 0 && y0 >= 0 && uint32_t(x0 + p->DibWidth) <= cinfo.output_width &&
                                 uint32_t(y0 + dibH) <= cinfo.output_height)
                              : (uint32_t(p->DibWidth) == cinfo.output_width && uint32_t(dibH) == cinfo.output_height);
  if (!fits) {
    // Set before the error is raised, because CodeFor would turn JERR_IMAGE_TOO_BIG into
    // ijlErrData.
    err.Code = ijlErrDibSize;
    ERREXIT(&cinfo, JERR_IMAGE_TOO_BIG);
  }
  const size_t ch = size_t(p->DibChannels);
  // Comes from the codec's image pool, so it is released with the codec object on the error path
  // too.
  JSAMPROW temp = p->RoiSet ? static_cast<JSAMPROW>((*cinfo.mem->alloc_small)(
                                  reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * ch))
                            : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    const int32_t y = static_cast<int32_t>(cinfo.output_scanline);
    if (!p->RoiSet) {
      JSAMPROW row = DibRow(p, y);
      jpeg_read_scanlines(&cinfo, &row, 1);
      continue;
    }
    // Rows above and below the region are decoded as well: the codec works in sequence, and
    // jpeg_finish_decompress raises an error when rows are left unread.
    jpeg_read_scanlines(&cinfo, &temp, 1);
    if (y >= y0 && y < y0 + dibH) std::memcpy(DibRow(p, y - y0), temp + size_t(x0) * ch, size_t(p->DibWidth) * ch);
  }
  jpeg_finish_decompress(&cinfo);
  // Read after jpeg_finish_decompress, which still reads up to the end marker and may add warnings
  // of its own.
  const bool damaged = cinfo.err->num_warnings > 0;
  jpeg_destroy_decompress(&cinfo);
  return damaged ? 1 : ijlOk;
}

struct TWriteJob {
  bool File = false;
  bool Colour = false;
  int32_t DibHeight = 0;
};

int32_t WriteWith(TIJLProperties* p, const TWriteJob& job, FILE* f);

// All checks come before the file is opened, since mode "wb" empties an existing file; a refused
// call leaves it as it was.
int32_t Write(TIJLProperties* p, int32_t Op) {
  if (Op != ijlopWriteFile && Op != ijlopWriteBuffer) return ijlErrArgument;
  TWriteJob job;
  const bool file = job.File = Op == ijlopWriteFile;
  if (!DibUsable(p)) return ijlErrArgument;
  const int32_t dibH = p->DibHeight < 0 ? -p->DibHeight : p->DibHeight;
  if (p->JpegWidth != p->DibWidth || p->JpegHeight != dibH) return ijlErrDibSize;
  job.DibHeight = dibH;
  // Two targets are accepted, three-channel YCbCr and one-channel grey. Either can be made from a
  // colour or a grey DIB.
  const bool colour = job.Colour = p->JpegChannels == 3 && p->JpegColor == ijlcYCbCr;
  if (!colour && !(p->JpegChannels == 1 && p->JpegColor == ijlcGrey)) return ijlErrUnsupported;
  if (file ? p->JpegFileName == nullptr : (p->JpegBuffer == nullptr || p->JpegBufferSize <= 0)) return ijlErrArgument;
  if (uint64_t(p->DibWidth) * dibH > kMaxPixels) return ijlErrMemory;
  TFileHolder holder;
  if (file) {
    holder.F = std::fopen(p->JpegFileName, "wb");
    if (holder.F == nullptr) return ijlErrFile;
  } else {
    gLastBufferSize = p->JpegBufferSize;
  }
  return WriteWith(p, job, holder.F);
}

int32_t WriteWith(TIJLProperties* p, const TWriteJob& job, FILE* f) {
  jpeg_compress_struct cinfo;
  TErrors err;
  TBufferDest dest;
  InitErrors(err);
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&dest, 0, sizeof dest);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    return err.Code;
  }
  jpeg_create_compress(&cinfo);
  if (job.File) {
    jpeg_stdio_dest(&cinfo, f);
  } else {
    // The codec advances this pointer and lowers free_in_buffer as it writes; the remainder gives
    // the JPEG's length at the end.
    dest.Pub.next_output_byte = p->JpegBuffer;
    dest.Pub.free_in_buffer = size_t(p->JpegBufferSize);
    dest.Pub.init_destination = InitDest;
    dest.Pub.empty_output_buffer = FullBuffer;
    dest.Pub.term_destination = TermDest;
    cinfo.dest = &dest.Pub;
  }
  // A grey DIB coded as colour is widened to B, G, R first.
  const bool widen = job.Colour && p->DibChannels == 1;
  cinfo.image_width = static_cast<JDIMENSION>(p->DibWidth);
  cinfo.image_height = static_cast<JDIMENSION>(job.DibHeight);
  cinfo.input_components = p->DibChannels == 3 || widen ? 3 : 1;
  cinfo.in_color_space = p->DibChannels == 3 || widen ? JCS_EXT_BGR : JCS_GRAYSCALE;
  // Needs in_color_space to be set already. B, G, R input defaults to YCbCr with 2 x 2
  // subsampling, so only a grey target has to be chosen explicitly afterwards.
  jpeg_set_defaults(&cinfo);
  if (!job.Colour) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  // Quality is clamped to 1..100, and TRUE keeps the quantisation tables within the baseline
  // range.
  jpeg_set_quality(&cinfo, p->Quality < 1 ? 1 : (p->Quality > 100 ? 100 : p->Quality), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPROW wide = widen ? static_cast<JSAMPROW>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                                         JPOOL_IMAGE, size_t(p->DibWidth) * 3))
                        : nullptr;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = DibRow(p, static_cast<int32_t>(cinfo.next_scanline));
    if (widen) {
      for (int32_t x = 0; x < p->DibWidth; ++x) wide[x * 3] = wide[x * 3 + 1] = wide[x * 3 + 2] = row[x];
      row = wide;
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Must follow jpeg_finish_compress, which writes out the remaining data and the end marker. A
  // buffer of 10000 bytes with 4000 left free gives 6000.
  if (!job.File) p->JpegBufferSize = static_cast<int32_t>(size_t(p->JpegBufferSize) - dest.Pub.free_in_buffer);
  jpeg_destroy_compress(&cinfo);
  return ijlOk;
}

const TIJLLibVersion kVersion = {1, 5, 4, "JPEG library stand-in", "1.5.4"};

}  // namespace

// Sets defaults for a colour DIB and a YCbCr JPEG, then marks the record as ready. Pointers, sizes
// and the other fields not set here keep what the caller put there.
IJL_EXPORT int32_t ijlInit(TIJLProperties* p) {
  if (p == nullptr) return ijlErrArgument;
  p->DibChannels = 3;
  p->DibColor = ijlcBGR;
  p->JpegChannels = 3;
  p->JpegColor = ijlcYCbCr;
  p->JpegSubsampling = 1;
  p->Quality = 75;
  std::memcpy(p->State, &kInitMark, sizeof kInitMark);
  return ijlOk;
}

IJL_EXPORT int32_t ijlFree(TIJLProperties* p) {
  if (p == nullptr || !Initialised(p)) return ijlErrArgument;
  // Removes the mark, so later calls on this record return ijlErrArgument until ijlInit runs
  // again.
  std::memset(p->State, 0, sizeof kInitMark);
  return ijlOk;
}

IJL_EXPORT int32_t ijlRead(TIJLProperties* p, int32_t IoType) {
  if (p == nullptr || !Initialised(p)) return ijlErrArgument;
  return Read(p, IoType);
}

IJL_EXPORT int32_t ijlWrite(TIJLProperties* p, int32_t IoType) {
  if (p == nullptr || !Initialised(p)) return ijlErrArgument;
  return Write(p, IoType);
}

IJL_EXPORT const char* ijlErrorStr(int32_t Code) {
  switch (Code) {
    case ijlOk: return "No error";
    case 1: return "The JPEG data is damaged; the picture was decoded as far as it goes";
    case ijlErrArgument: return "Invalid arguments";
    case ijlErrNotJpeg: return "Not a JPEG";
    case ijlErrUnsupported: return "Unsupported channels or colour";
    case ijlErrData: return "Broken JPEG data";
    case ijlErrFile: return "File error";
    case ijlErrBufferTooSmall: return "The JPEG does not fit the buffer";
    case ijlErrMemory: return "Out of memory";
    case ijlErrDibSize: return "The DIB does not fit the picture";
    default: return "Unknown error";
  }
}

// Points to static data that the caller must not free.
IJL_EXPORT const TIJLLibVersion* ijlGetLibVersion() { return &kVersion; }

// For the tests: the buffer size that the last buffer write was given.
IJL_EXPORT int32_t ijlStandInLastBufferSize() { return gLastBufferSize; }
