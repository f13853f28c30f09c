/*
 * Holds a picture either as JPEG bytes in FData or as a bitmap in FPending that is not yet
 * compressed, and converts between the two with libjpeg only when needed. SetData checks the
 * header and keeps the bytes undecoded; assigning a bitmap stores a copy and drops the bytes.
 * Compress turns the pending bitmap into bytes for GetData and saving, while DecodeInto supplies
 * pixels for drawing and for assigning to a bitmap. Codec failures come back from the helpers as
 * text, which the members throw as EJPEG.
 */
#include "platform/vcl/Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The codec's header needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "platform/vcl/Streams.h"

namespace vcl {

namespace {

// Pictures above this many pixels are refused before anything is allocated for them.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// The codec's fatal errors jump back to the call that started the work; warnings are dropped
// (a picture that ends early decodes with what it has).
struct TErrorManager {
  // Must stay the first member: the codec holds a pointer to it, and ErrorExit casts that pointer
  // back to the whole struct.
  jpeg_error_mgr Pub;
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
};

// The codec requires that this does not return. The text is formatted before the jump, while cinfo
// is still alive, because the landing code destroys it.
void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->Message);
  std::longjmp(err->Jump, 1);
}

void OutputMessage(j_common_ptr) {}

void InitErrors(TErrorManager& err) {
  std::memset(&err, 0, sizeof err);
  // Fills in the default handlers, so the two replacements have to be set after it.
  jpeg_std_error(&err.Pub);
  err.Pub.error_exit = ErrorExit;
  err.Pub.output_message = OutputMessage;
}

// A destination that collects the JPEG in a growing block of malloc'd memory, which the caller
// frees whatever happens.
struct TMemoryDestination {
  // First member for the same reason as in TErrorManager: cinfo->dest is cast back to the whole
  // struct.
  jpeg_destination_mgr Pub;
  uint8_t* Buffer;
  size_t Capacity;
};

// Nothing to do, as Encode sets up the buffer before it starts the codec.
void InitDestination(j_compress_ptr) {}

boolean EmptyOutput(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
  // The codec calls this when the block is full and expects all of it to count as used, whatever
  // free_in_buffer says. A block of 65536 bytes grows to 131072, with writing resumed at offset
  // 65536.
  const size_t used = dest->Capacity;
  const size_t grown = used * 2;
  // The result is kept apart until checked: on failure dest->Buffer still names the old block,
  // which the error branch in Encode frees.
  auto* p = static_cast<uint8_t*>(std::realloc(dest->Buffer, grown));
  if (p == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  dest->Buffer = p;
  dest->Capacity = grown;
  dest->Pub.next_output_byte = p + used;
  dest->Pub.free_in_buffer = grown - used;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

// Reads the header of Data; false with the codec's text in Message when it is not a JPEG header.
bool ReadHeader(const std::vector<uint8_t>& Data, int32_t& Width, int32_t& Height, bool& Grey,
                std::string& Message) {
  jpeg_decompress_struct cinfo;
  TErrorManager err;
  InitErrors(err);
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.Pub;
  // Set before the codec object is created, so an error during creation lands here too. The zeroed
  // cinfo makes the destroy call harmless in that case.
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    Message = err.Message;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The codec reads straight from Data without copying, so Data must outlive cinfo.
  jpeg_mem_src(&cinfo, Data.data(), static_cast<unsigned long>(Data.size()));
  jpeg_read_header(&cinfo, TRUE);
  Width = static_cast<int32_t>(cinfo.image_width);
  Height = static_cast<int32_t>(cinfo.image_height);
  Grey = cinfo.num_components == 1;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Decodes Data into Bitmap. Returns "" on success, else the reason.
std::string Decode(const std::vector<uint8_t>& Data, TBitmap* Bitmap) {
  jpeg_decompress_struct cinfo;
  TErrorManager err;
  InitErrors(err);
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err.Message[0] ? std::string(err.Message) : std::string("JPEG error");
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, Data.data(), static_cast<unsigned long>(Data.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Output settings belong between reading the header, which sets their defaults, and starting
  // decompression, which uses them. A colour space that the codec cannot turn into BGR ends in the
  // error branch above.
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.do_block_smoothing = TRUE;
  // Checked before decompression starts and allocates its working memory. 16384 x 16384 is exactly
  // the limit and passes; one more column is refused.
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    jpeg_destroy_decompress(&cinfo);
    return "JPEG image is too large";
  }
  jpeg_start_decompress(&cinfo);
  const int32_t w = static_cast<int32_t>(cinfo.output_width);
  const int32_t h = static_cast<int32_t>(cinfo.output_height);
  std::string failure;
  // An exception from the bitmap is turned into text so that the codec object is destroyed before
  // returning.
  try {
    // Emptied first, so the format change has no old pixels to work on.
    Bitmap->SetSize(0, 0);
    Bitmap->SetPixelFormat(grey ? pf8bit : pf24bit);
    Bitmap->SetSize(w, h);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (!failure.empty()) {
    jpeg_destroy_decompress(&cinfo);
    return failure;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    // The codec writes directly into the bitmap's row, and each successful read advances
    // output_scanline.
    JSAMPROW row = Bitmap->ScanLine(static_cast<int32_t>(cinfo.output_scanline));
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return "";
}

// Encodes Bitmap (pf24bit, pf32bit or pf8bit) at Quality into Out. Returns "" on success.
std::string Encode(TBitmap* Bitmap, int32_t Quality, std::vector<uint8_t>& Out) {
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const TPixelFormat format = Bitmap->GetPixelFormat();
  std::vector<uint8_t> rowBuffer;
  std::vector<TColor> palette;
  // Palette pixels are expanded to BGR one row at a time. The two vectors are built before setjmp,
  // so a jump back does not skip their construction or destruction.
  if (format == pf8bit) {
    rowBuffer.resize(static_cast<size_t>(w > 0 ? w : 0) * 3);
    palette = Bitmap->GetPalette();
  }

  jpeg_compress_struct cinfo;
  TErrorManager err;
  TMemoryDestination dest;
  InitErrors(err);
  std::memset(&cinfo, 0, sizeof cinfo);
  // Leaves Buffer null, so the error branch can call free even if the block was never allocated.
  std::memset(&dest, 0, sizeof dest);
  cinfo.err = &err.Pub;
  if (setjmp(err.Jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(dest.Buffer);
    return err.Message[0] ? std::string(err.Message) : std::string("JPEG error");
  }
  jpeg_create_compress(&cinfo);
  dest.Capacity = 65536;
  dest.Buffer = static_cast<uint8_t*>(std::malloc(dest.Capacity));
  // Goes through ErrorExit and so lands in the setjmp branch above.
  if (dest.Buffer == nullptr) ERREXIT1(&cinfo, JERR_OUT_OF_MEMORY, 11);
  dest.Pub.next_output_byte = dest.Buffer;
  dest.Pub.free_in_buffer = dest.Capacity;
  dest.Pub.init_destination = InitDestination;
  dest.Pub.empty_output_buffer = EmptyOutput;
  dest.Pub.term_destination = TermDestination;
  cinfo.dest = &dest.Pub;
  // An empty bitmap gives a size of 0, which the codec refuses, so Encode returns an error text
  // for it.
  cinfo.image_width = static_cast<JDIMENSION>(w > 0 ? w : 0);
  cinfo.image_height = static_cast<JDIMENSION>(h > 0 ? h : 0);
  // pf32bit rows go in as they are, with the fourth byte ignored; pf8bit counts as three
  // components because its rows are expanded first.
  cinfo.input_components = format == pf32bit ? 4 : 3;
  cinfo.in_color_space = format == pf32bit ? JCS_EXT_BGRX : JCS_EXT_BGR;
  // Needs in_color_space already set. It also sets a default quality, so jpeg_set_quality has to
  // follow it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, Quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const int32_t y = static_cast<int32_t>(cinfo.next_scanline);
    JSAMPROW row;
    if (format == pf8bit) {
      const uint8_t* src = Bitmap->ScanLine(y);
      for (int32_t x = 0; x < w; ++x) {
        const TColor c = palette[src[x]];
        rowBuffer[size_t(x) * 3 + 0] = GetBValue(uint32_t(c));
        rowBuffer[size_t(x) * 3 + 1] = GetGValue(uint32_t(c));
        rowBuffer[size_t(x) * 3 + 2] = GetRValue(uint32_t(c));
      }
      row = rowBuffer.data();
    } else {
      row = Bitmap->ScanLine(y);
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // What is left free in the block is not part of the picture: a capacity of 131072 with 31072
  // free gives 100000 bytes.
  const size_t length = dest.Capacity - dest.Pub.free_in_buffer;
  jpeg_destroy_compress(&cinfo);
  Out.assign(dest.Buffer, dest.Buffer + length);
  std::free(dest.Buffer);
  return "";
}

}  // namespace

TJPEGImage::TJPEGImage() = default;

TJPEGImage::~TJPEGImage() = default;

int32_t TJPEGImage::GetWidth() const { return FPending ? FPending->GetWidth() : FWidth; }

int32_t TJPEGImage::GetHeight() const { return FPending ? FPending->GetHeight() : FHeight; }

// The size comes from the picture itself, so requests to change it are ignored here and in
// SetHeight.
void TJPEGImage::SetWidth(int32_t) {}

void TJPEGImage::SetHeight(int32_t) {}

bool TJPEGImage::GetEmpty() const { return FPending ? FPending->GetEmpty() : FData.empty(); }

// A pending bitmap is never grey, because Encode writes every format as colour.
bool TJPEGImage::GetGrayscale() const { return !FPending && FGrayscale; }

// Limits the value to 1..100, so 0 becomes 1 and 250 becomes 100. It applies to the next Compress;
// bytes already held are not encoded again.
void TJPEGImage::SetCompressionQuality(int32_t Value) { FQuality = Value < 1 ? 1 : (Value > 100 ? 100 : Value); }

void TJPEGImage::SetData(std::vector<uint8_t> Data) {
  // The old picture is dropped before the header is checked, so bad data leaves the image empty
  // when EJPEG is thrown.
  FPending.reset();
  FData.clear();
  FWidth = FHeight = 0;
  FGrayscale = false;
  if (Data.empty()) return;
  int32_t w = 0, h = 0;
  bool grey = false;
  std::string why;
  if (!ReadHeader(Data, w, h, grey, why)) throw EJPEG(why);
  FData = std::move(Data);
  FWidth = w;
  FHeight = h;
  FGrayscale = grey;
}

// Does nothing without a pending bitmap, so callers may repeat it. When encoding fails the bitmap
// is kept. After success the exact pixels are gone, and DecodeInto returns what the lossy JPEG
// gives.
void TJPEGImage::Compress() {
  if (!FPending) return;
  std::vector<uint8_t> out;
  const std::string why = Encode(FPending.get(), FQuality, out);
  if (!why.empty()) throw EJPEG(why);
  // The size has to be read before FPending is released.
  const int32_t w = FPending->GetWidth(), h = FPending->GetHeight();
  FPending.reset();
  FData = std::move(out);
  FWidth = w;
  FHeight = h;
  FGrayscale = false;
}

// Not const, because it may have to compress first. The reference is to FData itself, so a later
// load or assignment changes what it shows.
const std::vector<uint8_t>& TJPEGImage::GetData() {
  Compress();
  return FData;
}

void TJPEGImage::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EJPEG("No stream to read the JPEG image from");
  // Takes everything from the current position to the end of the stream, so the JPEG has to be the
  // last thing in it.
  const int64_t left = Stream->GetSize() - Stream->GetPosition();
  std::vector<uint8_t> data(static_cast<size_t>(left > 0 ? left : 0));
  // Shrinks the buffer to the number of bytes actually read.
  if (!data.empty()) data.resize(static_cast<size_t>(Stream->Read(data.data(), static_cast<int64_t>(data.size()))));
  if (data.empty()) {
    SetData({});
    throw EJPEG("JPEG image is empty");
  }
  // A failed load leaves the image empty, and the same exception goes on to the caller.
  try {
    SetData(std::move(data));
  } catch (...) {
    SetData({});
    throw;
  }
}

void TJPEGImage::SaveToStream(TStream* Stream) {
  if (Stream == nullptr) throw EJPEG("No stream to write the JPEG image to");
  Compress();
  if (!FData.empty()) Stream->WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TJPEGImage::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&file);
}

void TJPEGImage::SaveToFile(const std::string& FileName) {
  // Done before the file is created, so an encoding error leaves an existing file untouched. The
  // second Compress inside SaveToStream then returns at once.
  Compress();
  TFileStream file(FileName, fmCreate);
  SaveToStream(&file);
}

void TJPEGImage::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    SetData({});
    return;
  }
  if (auto* j = dynamic_cast<TJPEGImage*>(Source)) {
    // Without this, the reset of FPending below would destroy the bitmap that is about to be
    // copied.
    if (j == this) return;
    FData = j->FData;
    FWidth = j->FWidth;
    FHeight = j->FHeight;
    FGrayscale = j->FGrayscale;
    FQuality = j->FQuality;
    // Each image owns its own pending bitmap, so the pixels are copied rather than shared.
    FPending.reset(j->FPending ? new TBitmap : nullptr);
    if (FPending) FPending->Assign(j->FPending.get());
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    auto copy = std::make_unique<TBitmap>();
    copy->Assign(b);
    const TPixelFormat f = copy->GetPixelFormat();
    // Encode handles just these three formats. The conversion is made on the copy and leaves the
    // source as it was.
    if (f != pf24bit && f != pf32bit && f != pf8bit) copy->SetPixelFormat(pf24bit);
    // The old picture is given up only after the copy and conversion have succeeded.
    FData.clear();
    FWidth = FHeight = 0;
    FGrayscale = false;
    FPending = std::move(copy);
    return;
  }
  TGraphic::Assign(Source);
}

// A pending bitmap is copied without going through JPEG, so it loses nothing. An image with no
// data gives a 0 x 0 bitmap rather than an error.
void TJPEGImage::DecodeInto(TBitmap* Bitmap) {
  if (FPending) {
    Bitmap->Assign(FPending.get());
    return;
  }
  if (FData.empty()) {
    Bitmap->SetSize(0, 0);
    return;
  }
  const std::string why = Decode(FData, Bitmap);
  if (!why.empty()) throw EJPEG(why);
}

void TJPEGImage::AssignTo(TPersistent* Dest) {
  if (auto* b = dynamic_cast<TBitmap*>(Dest)) {
    DecodeInto(b);
    return;
  }
  TGraphic::AssignTo(Dest);
}

void TJPEGImage::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (ACanvas == nullptr || GetEmpty()) return;
  // The decoded picture is not kept, so each Draw of JPEG data decodes it again.
  TBitmap picture;
  DecodeInto(&picture);
  ACanvas->StretchDraw(Rect, &picture);
}

}  // namespace vcl
