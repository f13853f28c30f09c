/*
 * Turns PNG streams into bitmaps and back through libpng, and keeps the picture for drawing and
 * assigning. Decode and Encode each run one libpng session: a codec error jumps back to their
 * setjmp and comes out as a text, which LoadFromStream and SaveToStream raise as EPNGError after
 * libpng's structures are freed. Stream exceptions are caught inside the callbacks, so they do not
 * cross libpng's C frames. FAlpha and the pixel format of FBitmap must agree, pf32bit with alpha
 * and pf24bit without, because Encode and Draw take the bytes per pixel from FAlpha.
 */
#include "platform/vcl/PngImage.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/vcl/Streams.h"

namespace vcl {

namespace {

// Pictures above this many pixels are refused before anything is allocated for them.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// The most bytes deflate gives for one byte of its stream.
constexpr uint64_t kMaxDeflateRatio = 1032;

// What the codec's callbacks share with the call that runs it.
struct TPngContext {
  TStream* Stream = nullptr;
  // Stays empty until ErrorFn fills it; an empty text is reported as "PNG error".
  char Message[256] = "";
};

// libpng requires that its error handler does not return. The text is copied into the context, cut
// to 255 characters, because the jump abandons the frames that raised it.
[[noreturn]] void ErrorFn(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<TPngContext*>(png_get_error_ptr(png));
  if (ctx != nullptr) std::snprintf(ctx->Message, sizeof ctx->Message, "%s", message ? message : "PNG error");
  png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on; with no handler given, libpng would print them to
// stderr.
void WarningFn(png_structp, png_const_charp) {}

// Stream errors become codec errors outside the handler, so that the jump never leaves a handler.
void ReadFn(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(png));
  int64_t got = -1;
  try {
    got = ctx->Stream->Read(data, static_cast<int64_t>(length));
  } catch (...) {
    got = -1;
  }
  // libpng has no notion of a partial read, so fewer bytes than asked for is an error, just like
  // an exception from the stream.
  if (got != static_cast<int64_t>(length)) png_error(png, "PNG data ends early");
}

void WriteFn(png_structp png, png_bytep data, size_t length) {
  auto* ctx = static_cast<TPngContext*>(png_get_io_ptr(png));
  bool ok = false;
  try {
    ctx->Stream->WriteBuffer(data, static_cast<int64_t>(length));
    ok = true;
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "Stream write error");
}

// Nothing is buffered here, but the function must exist: given a null flush callback, libpng uses
// its own, which treats the io pointer as a FILE.
void FlushFn(png_structp) {}

// Reads one PNG into Bitmap (pf24bit or pf32bit). Returns "" on success, else the reason.
std::string Decode(TStream* Stream, TBitmap& Bitmap, bool& Alpha) {
  TPngContext ctx;
  ctx.Stream = Stream;
  std::vector<png_bytep> rows;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, ErrorFn, WarningFn);
  if (png == nullptr) return "Out of memory";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "Out of memory";
  }
  // Codec errors raised below, png_error calls included, land here with a nonzero result, and both
  // structures are freed before the text is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ctx.Message[0] ? std::string(ctx.Message) : std::string("PNG error");
  }
  png_set_read_fn(png, &ctx, ReadFn);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  // The product is taken in 64 bits. 16384 x 16384 is exactly the limit and passes; one more row
  // is refused.
  if (uint64_t(w) * h > kMaxPixels || w > 0x7FFFFFFF || h > 0x7FFFFFFF) png_error(png, "PNG image is too large");
  // The pixels cannot be more than the rest of the stream inflates to (deflate packs at most
  // kMaxDeflateRatio bytes into one): a header that promises more is refused before anything is
  // allocated for it.
  const uint64_t bitsPerPixel = uint64_t(png_get_bit_depth(png, info)) * png_get_channels(png, info);
  // Rows are rounded up to whole bytes in the file's own format, before expansion: 10 pixels of 1
  // bit take (10 + 7) / 8 = 2 bytes.
  const uint64_t packed = (uint64_t(w) * bitsPerPixel + 7) / 8 * h;
  int64_t left = -1;
  try {
    left = Stream->GetSize() - Stream->GetPosition();
  } catch (...) {
    left = -1;
  }
  // A 1000 x 1000 picture of 24 bits needs 3000000 bytes, so 2906 bytes left pass (2907 * 1032 =
  // 3000024) and 2905 do not. When the stream can't tell its size, left is -1 and the test is
  // skipped.
  if (left >= 0 && packed > (uint64_t(left) + 1) * kMaxDeflateRatio) png_error(png, "PNG image is larger than its data");
  // Taken from the file's own colour type and tRNS chunk, since the expansion below turns a
  // transparent colour into an alpha channel.
  const bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // These requests bring the various PNG layouts to 8-bit B, G, R with an optional A. They must
  // come before png_read_update_info, which makes png_get_rowbytes answer for the converted rows.
  png_set_expand(png);
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // libpng will write rowBytes bytes into each bitmap row, so a size other than 3 or 4 bytes per
  // pixel must stop here.
  if (rowBytes != size_t(w) * (alpha ? 4 : 3)) png_error(png, "Unsupported PNG pixel layout");

  std::string failure;
  try {
    // Emptied first, so that the format changes while there are no pixels to convert.
    Bitmap.SetSize(0, 0);
    Bitmap.SetPixelFormat(alpha ? pf32bit : pf24bit);
    Bitmap.SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h));
    rows.resize(h);
    // libpng decodes straight into the bitmap's memory, so the bitmap must not be resized or
    // reformatted until reading has ended.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = Bitmap.ScanLine(static_cast<int32_t>(y));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    png_destroy_read_struct(&png, &info, nullptr);
    return failure;
  }
  png_read_image(png, rows.data());
  // Reads on through the end chunk, which leaves the stream positioned after this PNG.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  // Set on success only; on the failure paths the caller's value is untouched.
  Alpha = alpha;
  return "";
}

// Writes Bitmap (pf24bit, or pf32bit when Alpha) as a PNG. Returns "" on success.
std::string Encode(const TBitmap& Bitmap, bool Alpha, int32_t Level, TStream* Stream) {
  TPngContext ctx;
  ctx.Stream = Stream;
  const int32_t w = Bitmap.GetWidth(), h = Bitmap.GetHeight();
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  // The cast only satisfies libpng's signature: it copies each row before transforming it, so the
  // const bitmap is not changed. The vector is built before setjmp, so an error jump does not skip
  // its destructor.
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = const_cast<png_bytep>(Bitmap.ScanLine(y));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &ctx, ErrorFn, WarningFn);
  if (png == nullptr) return "Out of memory";
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return "Out of memory";
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return ctx.Message[0] ? std::string(ctx.Message) : std::string("PNG error");
  }
  png_set_write_fn(png, &ctx, WriteFn, FlushFn);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               Alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, Level);
  png_write_info(png, info);
  // Tells libpng that the rows in memory are B, G, R; the file still gets R, G, B as the header
  // declares.
  png_set_bgr(png);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return "";
}

}  // namespace

TPngImage::TPngImage() { FBitmap.SetPixelFormat(pf24bit); }

TPngImage::~TPngImage() = default;

void TPngImage::SetWidth(int32_t Value) { FBitmap.SetWidth(Value); }

void TPngImage::SetHeight(int32_t Value) { FBitmap.SetHeight(Value); }

// zlib also takes -1 as "default level"; clamping turns it into 0, no compression.
void TPngImage::SetCompressionLevel(int32_t Value) { FLevel = std::clamp(Value, 0, 9); }

void TPngImage::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EPNGError("No stream to read the PNG image from");
  // Decoding goes into a local bitmap, so a stream that fails to decode leaves the present picture
  // and its alpha flag as they were.
  TBitmap picture;
  bool alpha = false;
  const std::string why = Decode(Stream, picture, alpha);
  if (!why.empty()) throw EPNGError(why);
  FBitmap.Assign(&picture);
  FAlpha = alpha;
}

void TPngImage::SaveToStream(TStream* Stream) {
  if (Stream == nullptr) throw EPNGError("No stream to write the PNG image to");
  if (FBitmap.GetEmpty()) throw EPNGError("PNG image is empty");
  const std::string why = Encode(FBitmap, FAlpha, FLevel, Stream);
  if (!why.empty()) throw EPNGError(why);
}

void TPngImage::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TPngImage::SaveToFile(const std::string& FileName) {
  // Tested before the file is opened, because fmCreate would already have emptied an existing file
  // by the time SaveToStream refuses.
  if (FBitmap.GetEmpty()) throw EPNGError("PNG image is empty");
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

void TPngImage::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    FBitmap.Assign(nullptr);
    FBitmap.SetPixelFormat(pf24bit);
    FAlpha = false;
    return;
  }
  // Must be tested before the general TGraphic case, which this class would also match and which
  // drops alpha.
  if (auto* p = dynamic_cast<TPngImage*>(Source)) {
    if (p == this) return;
    FBitmap.Assign(&p->FBitmap);
    FAlpha = p->FAlpha;
    FLevel = p->FLevel;
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    // The conversion runs on a copy, so the caller's bitmap keeps its format. FLevel is kept here,
    // while a PNG source brings its own.
    TBitmap copy;
    copy.Assign(b);
    copy.SetPixelFormat(pf24bit);
    FBitmap.Assign(&copy);
    FAlpha = false;
    return;
  }
  if (auto* g = dynamic_cast<TGraphic*>(Source)) {
    TBitmap copy;
    copy.Assign(g);
    copy.SetPixelFormat(pf24bit);
    FBitmap.Assign(&copy);
    FAlpha = false;
    return;
  }
  TGraphic::Assign(Source);
}

void TPngImage::AssignTo(TPersistent* Dest) {
  if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
    b->Assign(&FBitmap);
    return;
  }
  TGraphic::AssignTo(Dest);
}

void TPngImage::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (ACanvas == nullptr || GetEmpty()) return;
  if (!FAlpha) {
    ACanvas->StretchDraw(Rect, &FBitmap);
    return;
  }
  // Blend by alpha, sampling the nearest source pixel.
  const gdi::TTarget t = ACanvas->Target();
  const TRect d = ACanvas->ToDevice(Rect);
  const int64_t dw = d.Width(), dh = d.Height();
  if (dw <= 0 || dh <= 0) return;
  const int64_t sw = FBitmap.GetWidth(), sh = FBitmap.GetHeight();
  for (const TRect& clip : t.Clip) {
    // r lies inside d, so y - d.Top stays below dh and the scaled row below sh. Pixels are blended
    // once per clip rectangle that covers them.
    TRect r;
    if (!IntersectRect(r, clip, d)) continue;
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
      const uint8_t* src = FBitmap.ScanLine(static_cast<int32_t>((y - d.Top) * sh / dh));
      for (int32_t x = r.Left; x < r.Right; ++x) {
        // Nearest pixel by integer division: 2 source columns drawn 6 wide give column 0 for
        // offsets 0 to 2 and column 1 for 3 to 5. The products are 64-bit, and the 4 is the
        // pf32bit pixel size.
        const uint8_t* p = src + ((x - d.Left) * sw / dw) * 4;
        gdi::BlendPixel(t, x, y, gdi::MakePixel(p[2], p[1], p[0]), p[3]);
      }
    }
  }
}

}  // namespace vcl
