/*
 * Decodes and encodes JPEGs through the library's bound entry points, with one properties record
 * for each call. Decode reads the picture's parameters first, checks and sizes the bitmap from
 * them, and only then reads the pixels into it. The savers describe the bitmap in the same record,
 * add the JPEG settings and write. Loaders report failure as false, while savers throw a single
 * kind of error whatever went wrong inside.
 */
#include "core/ZNUIJpegVcl.h"

#include <algorithm>
#include <memory>

#include "core/ZNUStr.h"
#include "core/ZNUType.h"
#include "core/ZNU_IJL.h"

namespace {

// pf8bit: one grey channel; pf24bit: B, G, R; anything else cannot be coded.
int32_t ChannelsOf(vcl::TBitmap* Bitmap) {
  switch (Bitmap->GetPixelFormat()) {
    case vcl::pf8bit: return 1;
    case vcl::pf24bit: return 3;
    // Zero marks a format that cannot be coded: the savers refuse it, and Decode accepts it only
    // when it may change the format.
    default: return 0;
  }
}

// The entry points the coders call are all bound.
bool CodersBound() { return ijlInit && ijlFree && ijlRead && ijlWrite; }

// Divides rounding up, so a small picture never shrinks to nothing: 101 pixels become 51, 26 or
// 13, and 1 stays 1.
int32_t Reduce(int32_t Value, TIJLScale Scale) {
  switch (Scale) {
    case ijlHalf: return (Value + 1) / 2;
    case ijlQuarter: return (Value + 3) / 4;
    case ijlEighth: return (Value + 7) / 8;
    default: return Value;
  }
}

// The operation chosen here must scale as Reduce does, because the bitmap is sized by Reduce and
// the library writes straight into it.
int32_t PixelRead(TIJLScale Scale, bool File) {
  switch (Scale) {
    case ijlHalf: return File ? ijlopReadHalfFile : ijlopReadHalfBuffer;
    case ijlQuarter: return File ? ijlopReadQuarterFile : ijlopReadQuarterBuffer;
    case ijlEighth: return File ? ijlopReadEighthFile : ijlopReadEighthBuffer;
    default: return File ? ijlopReadFile : ijlopReadBuffer;
  }
}

// One operation's properties record: zeroed, initialised by the library, released with it.
class TProperties {
 public:
  // A result of 0 is success. FInit remembers it, so that the destructor frees only a record the
  // library has initialised.
  TProperties() : FProps(std::make_unique<TIJLProperties>()) { FInit = ijlInit(FProps.get()) == 0; }
  ~TProperties() {
    if (FInit) ijlFree(FProps.get());
  }
  TProperties(const TProperties&) = delete;
  TProperties& operator=(const TProperties&) = delete;
  bool Initialised() const { return FInit; }
  TIJLProperties* operator->() { return FProps.get(); }
  TIJLProperties* Get() { return FProps.get(); }

 private:
  std::unique_ptr<TIJLProperties> FProps;
  bool FInit = false;
};

// The DIB side of the record from the bitmap's pixels (rows top-down, padded to 4 bytes).
bool DescribeDib(TIJLProperties* Props, vcl::TBitmap* Bitmap, int32_t Channels) {
  const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (w <= 0 || h <= 0) return false;
  Props->DibBits = Bitmap->ScanLine(0);
  Props->DibWidth = w;
  Props->DibHeight = -h;
  Props->DibChannels = Channels;
  Props->DibColor = Channels == 3 ? ijlcBGR : ijlcGrey;
  // The bytes left at the end of a row: a 24-bit row 5 pixels wide uses 15 of its 16 bytes, which
  // gives 1.
  Props->DibPadBytes = Bitmap->GetBytesPerLine() - w * Channels;
  return true;
}

bool Decode(vcl::TBitmap* Bitmap, bool AdjustFormat, TIJLScale Scale, const std::string* FileName, const void* Data,
            int32_t Size, bool ExtraOption, const vcl::TRect* Rect) {
  if (Bitmap == nullptr) return false;
  int32_t channels = ChannelsOf(Bitmap);
  if (channels == 0 && !AdjustFormat) return false;
  if (!CodersBound()) return false;
  TProperties props;
  if (!props.Initialised()) return false;
  const bool file = FileName != nullptr;
  if (file) {
    props->JpegFileName = FileName->c_str();
  } else {
    props->JpegBuffer = static_cast<uint8_t*>(const_cast<void*>(Data));
    props->JpegBufferSize = Size;
  }
  // Fills in the width, height and channel count that the checks below and the bitmap's size
  // depend on.
  if (ijlRead(props.Get(), file ? ijlopReadParamsFile : ijlopReadParamsBuffer) != 0) return false;
  int32_t w = props->JpegWidth, h = props->JpegHeight;
  if (w <= 0 || h <= 0) return false;
  if (file && Rect != nullptr) {
    vcl::TRect part;
    // The part is clipped to the picture, and a part wholly outside it fails. In a 640x480
    // picture, (600, 400, 700, 500) becomes (600, 400, 640, 480), which is 40x80.
    if (!vcl::IntersectRect(part, vcl::Rect(0, 0, w, h), *Rect)) return false;
    w = part.Width();
    h = part.Height();
    props->RoiSet = 1;
    props->Roi = {part.Left, part.Top, part.Right, part.Bottom};
  }
  // Scaling comes after clipping, since the region stays in full-size coordinates: the 40x80 part
  // at half scale needs a 20x40 bitmap.
  w = Reduce(w, Scale);
  h = Reduce(h, Scale);
  if (props->JpegChannels != 1 && props->JpegChannels != 3) return false;
  // The limit applies to the clipped and scaled size, so a 16384x16384 picture passes at quarter
  // scale as 4096x4096. The 64-bit product cannot overflow.
  if (uint64_t(w) * uint64_t(h) > kIJLMaxPixels) return false;
  try {
    // Emptied first, so the format changes with no old pixels to convert. From here on the
    // previous picture is gone, even if the call returns false.
    Bitmap->SetSize(0, 0);
    if (AdjustFormat) {
      // DescribeDib needs the channel count of the new format, not the one found on entry.
      channels = props->JpegChannels;
      Bitmap->SetPixelFormat(channels == 1 ? vcl::pf8bit : vcl::pf24bit);
    }
    Bitmap->SetSize(w, h);
  } catch (...) {
    return false;
  }
  if (!DescribeDib(props.Get(), Bitmap, channels)) return false;
  if (ExtraOption) props->FastTransform = 1;
  // A positive result also counts as success here, unlike in the parameter read, which must return
  // exactly 0.
  return ijlRead(props.Get(), PixelRead(Scale, file)) >= 0;
}

// A buffer that holds any baseline JPEG of the picture: 6 bytes a pixel of the picture padded to
// whole blocks, and room for the headers.
int64_t WorstCaseSize(int32_t Width, int32_t Height) {
  // For 100x50 the padded size is 112x64, so the result is 7168 * 6 + 2048 = 45056 bytes. The
  // 64-bit casts keep the product from overflowing.
  return ((int64_t(Width) + 15) / 16 * 16) * ((int64_t(Height) + 15) / 16 * 16) * 6 + 2048;
}

}  // namespace

bool IsIJL_() { return ijlLibHandle() != 0 && CodersBound(); }

bool LoadBmpFromJpegInMemory_(vcl::TBitmap* Bitmap, const void* Data, int32_t Size, bool AdjustFormat,
                              TIJLScale Scale) {
  if (Data == nullptr || Size <= 0) return false;
  return Decode(Bitmap, AdjustFormat, Scale, nullptr, Data, Size, false, nullptr);
}

bool LoadBmpFromJpegFile_(vcl::TBitmap* Bitmap, const std::string& FileName, bool AdjustFormat, TIJLScale Scale,
                          bool ExtraOption, const vcl::TRect* Rect) {
  if (Bitmap == nullptr || !vcl::FileExists(FileName)) return false;
  // The non-null name is what makes Decode use the file operations; the data pointer and size are
  // then ignored.
  return Decode(Bitmap, AdjustFormat, Scale, &FileName, nullptr, 0, ExtraOption, Rect);
}

bool SaveBmpToJpegStream_(vcl::TBitmap* Bitmap, vcl::TStream* Stream, int32_t Quality) {
  const std::string failure = LoadResString(_znumsgErrorWritingJPEGToStream);
  if (!CodersBound()) throw EZNMediaError(failure);
  TProperties props;
  if (!props.Initialised()) throw EZNMediaError(failure);
  // Any other kind of stream gives null here, which skips the encoding and ends in the exception
  // below.
  auto* memory = dynamic_cast<vcl::TMemoryStream*>(Stream);
  bool ok = false;
  int64_t pos = 0, oldSize = 0;
  bool grown = false;
  try {
    const int32_t channels = Bitmap ? ChannelsOf(Bitmap) : 0;
    // This only leaves the block: the handler below catches it, and the caller gets EZNMediaError
    // with the general stream message.
    if (channels == 0) throw EZNMediaError(LoadResString(_znumsgErrorUnsupportedBitmapPixelFormat));
    const int32_t w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (memory != nullptr && uint64_t(w) * uint64_t(h) <= kIJLMaxPixels && DescribeDib(props.Get(), Bitmap, channels)) {
      pos = memory->GetPosition();
      oldSize = memory->GetSize();
      // The stream grows once by an estimate; a JPEG that does not fit is written again into a
      // buffer that holds any JPEG of the picture.
      int64_t room = std::max<int64_t>(int64_t(w) * h * channels, 1000);
      for (int attempt = 0; attempt < 2 && !ok; ++attempt, room = WorstCaseSize(w, h)) {
        memory->SetSize(pos + room);
        grown = true;
        // Taken anew after each SetSize, which may move the stream's memory.
        props->JpegBuffer = memory->Memory() + pos;
        // Set again for each attempt, because the library replaces it with the number of bytes
        // written.
        props->JpegBufferSize = static_cast<int32_t>(room);
        props->JpegWidth = w;
        props->JpegHeight = h;
        // Grey bitmaps are written as three-channel JPEGs too; only the bitmap side of the record
        // says one channel.
        props->JpegChannels = 3;
        props->JpegColor = ijlcYCbCr;
        props->Quality = Quality;
        if (ijlWrite(props.Get(), ijlopWriteBuffer) == 0 && props->JpegBufferSize > 0 &&
            props->JpegBufferSize <= room) {
          // Cuts off the unused room, and with it anything the stream held beyond this point.
          memory->SetSize(pos + props->JpegBufferSize);
          memory->SetPosition(pos + props->JpegBufferSize);
          ok = true;
        }
      }
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    if (grown) {
      // Size and position go back to their old values. An error while doing so is swallowed, so
      // that the caller still gets the EZNMediaError.
      try {
        memory->SetSize(oldSize);
        memory->SetPosition(pos);
      } catch (...) {
      }
    }
    throw EZNMediaError(failure);
  }
  return true;
}

bool SaveBmpToJpegFile_(vcl::TBitmap* Bitmap, const std::string& FileName, int32_t Quality) {
  const std::string failure = LoadResString(_znumsgErrorWritingJPEGToFile);
  if (!CodersBound()) throw vcl::EWriteError(failure);
  TProperties props;
  if (!props.Initialised()) throw vcl::EWriteError(failure);
  bool ok = false;
  try {
    const int32_t channels = Bitmap ? ChannelsOf(Bitmap) : 0;
    // Caught below as well; the caller sees only EWriteError with the file message.
    if (channels == 0) throw vcl::EInvalidOperation(LoadResString(_znumsgErrorUnsupportedBitmapPixelFormat));
    if (DescribeDib(props.Get(), Bitmap, channels)) {
      // The record keeps only the pointer, which stays valid because FileName outlives the call to
      // the library.
      props->JpegFileName = FileName.c_str();
      props->JpegWidth = Bitmap->GetWidth();
      props->JpegHeight = Bitmap->GetHeight();
      props->JpegChannels = 3;
      props->JpegColor = ijlcYCbCr;
      props->Quality = Quality;
      ok = ijlWrite(props.Get(), ijlopWriteFile) == 0;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) throw vcl::EWriteError(failure);
  return true;
}
