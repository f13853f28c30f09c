/*
 * Loads and saves JPEG pictures through one of three coders: libjpeg, the Intel library or the
 * VCL's own JPEG class. SetCoderType makes the choice, and the load and save methods switch on the
 * coder it settled on. A null bitmap argument stands for the wrapper's own frame buffer. The
 * libjpeg path decodes straight into the frame's pixels, while the other two fill its mirror
 * bitmap and then need UpdateData. Failures mostly come back as false, but some paths let
 * exceptions through.
 */
#include "core/ZNUImg.h"

#include <algorithm>
#include <cstring>

#include "core/ZNUIJpeg.h"
#include "core/ZNU_libJPEG_IO.h"
#include "platform/vcl/Jpeg.h"

namespace {

// The standard Huffman tables of ITU-T T.81 Annex K.3 as one table segment: luminance DC,
// chrominance DC, luminance AC, chrominance AC.
const uint8_t kStandardHuffmanTables[420] = {
    0xFF, 0xC4, 0x01, 0xA2,
    // luminance DC (class 0, id 0)
    0x00, 0x00, 0x01, 0x05, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // chrominance DC (class 0, id 1)
    0x01, 0x00, 0x03, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B,
    // luminance AC (class 1, id 0)
    0x10, 0x00, 0x02, 0x01, 0x03, 0x03, 0x02, 0x04, 0x03, 0x05, 0x05, 0x04, 0x04, 0x00, 0x00, 0x01, 0x7D,
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5,
    0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2,
    0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
    // chrominance AC (class 1, id 1)
    0x11, 0x00, 0x02, 0x01, 0x02, 0x04, 0x04, 0x03, 0x04, 0x07, 0x05, 0x04, 0x04, 0x00, 0x01, 0x02, 0x77,
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0,
    0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26,
    0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5,
    0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3,
    0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8,
    0xF9, 0xFA,
};

// The frame buffer as the destination of a direct decode: sized to the picture, its pixels marked
// changed (the mirror is brought up to date when someone asks for it).
ZNU_libJPEG_IO::TZNJpegFrameAllocator FrameOf(TZNXBitmap* Target) {
  return [Target](int32_t Width, int32_t Height) -> uint8_t* {
    // Sizing comes before Bytes(), because the pointer must belong to the buffer of the new size.
    // The lambda holds a bare pointer, so Target must outlive the decode.
    Target->SetSize(Width, Height);
    Target->ModifiedData = true;
    return Target->Bytes();
  };
}

// The frame's pixels came in without the mirror: stamp the update as the mirror path does, without
// taking the (stale) mirror into the pixels.
void StampUpdate(TZNXBitmap* Target) { Target->TZNXCustomBitmap::UpdateData(); }

}  // namespace

// Choosing a coder here means the wrapper can load and save without any further setup.
TZNImageWrapper::TZNImageWrapper() : FBitmap(std::make_unique<TZNXBitmap>()) { SetCoderType(znctAuto); }

TZNImageWrapper::~TZNImageWrapper() = default;

bool TZNImageWrapper::IsLibJpegAvailable() { return ZNU_libJPEG_IO::InitDone; }

bool TZNImageWrapper::IsIntelJpegAvailable() { return IsIJL(); }

void TZNImageWrapper::SetCoderType(TZNCoderType Value) {
  FCoderType = Value;
  // Starts from the VCL coder and moves away only if the requested library is there. Auto prefers
  // libjpeg, then Intel. An explicit request does not fall over to the other library: znctLibJpeg
  // without libjpeg gives the VCL coder. FCoderType keeps the request itself.
  CurCoderTypeL = CurCoderTypeS = znctStandart;
  if ((Value == znctAuto || Value == znctLibJpeg) && IsLibJpegAvailable())
    CurCoderTypeL = CurCoderTypeS = znctLibJpeg;
  else if ((Value == znctAuto || Value == znctIntelJpeg) && IsIntelJpegAvailable())
    CurCoderTypeL = CurCoderTypeS = znctIntelJpeg;
  if (CurCoderTypeL == znctIntelJpeg && !MemoryStream) MemoryStream = std::make_unique<vcl::TMemoryStream>();
}

bool TZNImageWrapper::LibJpegLoad(vcl::TStream* Stream, TZNXBitmap* Target) {
  // The allocator from FrameOf sizes the target during the decode, so the pixels arrive without a
  // copy through the mirror.
  const bool ok = ZNU_libJPEG_IO::ReadJpegStreamBGRA(Stream, FrameOf(Target), false);
  if (ok)
    StampUpdate(Target);
  else
    IsImgError = true;
  return ok;
}

bool TZNImageWrapper::LoadFromStream(vcl::TStream* Stream, int32_t Size, TZNXBitmap* Bitmap) {
  TZNXBitmap* target = Bitmap ? Bitmap : FBitmap.get();
  if (Stream == nullptr) return false;
  switch (CurCoderTypeL) {
    case znctLibJpeg: return LibJpegLoad(Stream, target);
    case znctIntelJpeg: {
      const int64_t pos = Stream->GetPosition();
      const int64_t left = std::max<int64_t>(0, Stream->GetSize() - pos);
      // The JPEG's bytes, never more than the stream holds.
      const int64_t n = std::min<int64_t>(Size < 1 ? left : Size, std::min<int64_t>(left, INT32_MAX));
      bool ok = false;
      if (auto* memory = dynamic_cast<vcl::TMemoryStream*>(Stream)) {
        // A memory stream is decoded in place. This does not move its position, which is why it is
        // set explicitly below.
        ok = n > 0 && LoadBmpFromJpegInMemory(target, memory->Memory() + pos, static_cast<int32_t>(n), true, ijlFullSize);
      } else {
        vcl::TMemoryStream copy;
        try {
          // Other streams have no memory to point at, so their bytes are copied first; a read
          // error becomes a false result.
          if (n > 0) copy.CopyFrom(Stream, n);
          ok = LoadBmpFromJpegInMemory(target, copy.Memory(), static_cast<int32_t>(copy.GetSize()), true, ijlFullSize);
        } catch (...) {
          ok = false;
        }
        // An error noted earlier stays noted: a later success does not clear the flag.
        IsImgError = IsImgError || !ok;
      }
      // The decoder filled only the mirror, and this takes it into the frame's pixels. It is
      // skipped on failure, when the mirror may hold no picture.
      if (ok) target->UpdateData();
      // The stream ends up behind the JPEG's bytes whether or not they could be decoded.
      Stream->SetPosition(pos + n);
      return ok;
    }
    default:
      try {
        VclLoadImgFromStream(Stream, target);
        // Loading without an exception is not enough: a picture of zero width counts as a failure.
        return target->GetWidth() != 0;
      } catch (...) {
        IsImgError = true;
        return false;
      }
  }
}

bool TZNImageWrapper::LibJpegSave(vcl::TStream* Stream, vcl::TBitmap* Bitmap, int32_t Quality) {
  if (Bitmap != nullptr) return ZNU_libJPEG_IO::WriteJpegStream(Bitmap, Stream, Quality, "");
  // The frame buffer's own pixels, without going through its mirror.
  return ZNU_libJPEG_IO::WriteJpegStreamBGRA(FBitmap->Bytes(), FBitmap->GetWidth(), FBitmap->GetHeight(), Stream,
                                             Quality, "");
}

bool TZNImageWrapper::SaveToStream(vcl::TStream* Stream, vcl::TBitmap* Bitmap, int32_t Quality) {
  if (Stream == nullptr) return false;
  switch (CurCoderTypeS) {
    case znctLibJpeg: return LibJpegSave(Stream, Bitmap, Quality);
    case znctIntelJpeg: {
      // This coder reports failure by throwing EZNMediaError, which passes through to the caller,
      // and it accepts only memory streams.
      if (Bitmap == nullptr) return SaveBmpToJpegStream(FBitmap.get(), Stream, Quality);
      // The coder takes a frame buffer, so the plain bitmap is wrapped in a temporary one for the
      // call.
      TZNXBitmap buffer(Bitmap);
      return SaveBmpToJpegStream(&buffer, Stream, Quality);
    }
    default:
      try {
        vcl::TJPEGImage jpeg;
        jpeg.Assign(Bitmap ? Bitmap : FBitmap->GetBitmap());
        // The quality must be set before Compress, which does the encoding.
        jpeg.SetCompressionQuality(Quality);
        jpeg.Compress();
        jpeg.SaveToStream(Stream);
        return true;
      } catch (...) {
        return false;
      }
  }
}

bool TZNImageWrapper::LoadFromFile(const std::string& FileName, TZNXBitmap* Bitmap) {
  TZNXBitmap* target = Bitmap ? Bitmap : FBitmap.get();
  switch (CurCoderTypeL) {
    case znctLibJpeg:
      // Opening the file can throw as well; here that becomes false with IsImgError set.
      try {
        vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
        return LibJpegLoad(&file, target);
      } catch (...) {
        IsImgError = true;
        return false;
      }
    case znctIntelJpeg: {
      // The library opens the file by its name, so no stream is needed. The format may be
      // adjusted, at full size and without a region.
      const bool ok = LoadBmpFromJpegFile(target, FileName, true, ijlFullSize, false, nullptr);
      if (ok) target->UpdateData();
      return ok;
    }
    default: {
      // Nothing is caught in this branch, so a missing file or a broken picture reaches the caller
      // as an exception.
      vcl::TFileStream file(FileName, vcl::fmOpenRead | vcl::fmShareDenyWrite);
      VclLoadImgFromStream(&file, target);
      return true;
    }
  }
}

bool TZNImageWrapper::SaveToFile(const std::string& FileName, vcl::TBitmap* Bitmap, int32_t Quality) {
  switch (CurCoderTypeS) {
    case znctLibJpeg:
      if (Bitmap != nullptr) return ZNU_libJPEG_IO::WriteJpeg(Bitmap, FileName, Quality, "");
      try {
        // fmCreate empties an existing file before the encoding starts, so a failed save does not
        // keep the old contents.
        vcl::TFileStream file(FileName, vcl::fmCreate);
        return LibJpegSave(&file, nullptr, Quality);
      } catch (...) {
        return false;
      }
    case znctIntelJpeg: {
      // As in SaveToStream, this coder throws on failure, here EWriteError.
      if (Bitmap == nullptr) return SaveBmpToJpegFile(FBitmap.get(), FileName, Quality);
      TZNXBitmap buffer(Bitmap);
      return SaveBmpToJpegFile(&buffer, FileName, Quality);
    }
    default:
      try {
        vcl::TJPEGImage jpeg;
        jpeg.Assign(Bitmap ? Bitmap : FBitmap->GetBitmap());
        jpeg.SetCompressionQuality(Quality);
        jpeg.Compress();
        jpeg.SaveToFile(FileName);
        return true;
      } catch (...) {
        return false;
      }
  }
}

// Looks at the first 11 bytes without using them up: 4 for the start and segment markers, 2 for
// the segment's length and 5 for the tag. A shorter stream gives false.
bool IsAVI1Frame(vcl::TStream* Stream) {
  if (Stream == nullptr) return false;
  const int64_t pos = Stream->GetPosition();
  if (Stream->GetSize() - pos < 11) return false;
  uint8_t head[11];
  const int64_t got = Stream->Read(head, 11);
  // Put back before the comparison, so the caller can load the frame from its beginning whatever
  // the answer is.
  Stream->SetPosition(pos);
  static const uint8_t kStart[4] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const uint8_t kAvi1[5] = {'A', 'V', 'I', '1', 0};
  // Bytes 4 and 5 hold the segment's length, which may vary, so they are not compared.
  return got == 11 && std::memcmp(head, kStart, 4) == 0 && std::memcmp(head + 6, kAvi1, 5) == 0;
}

bool InsertStandardHuffmanTables(vcl::TMemoryStream* Stream) {
  if (Stream == nullptr) return false;
  const uint8_t* d = Stream->Memory();
  const int64_t size = Stream->GetSize();
  int64_t frame = -1;
  // Looks for whichever comes first, a Huffman table marker (FF C4) or a baseline frame header (FF
  // C0). If tables come first the frame already has its own, and nothing is inserted.
  for (int64_t i = 0; i + 1 < size; ++i) {
    if (d[i] != 0xFF) continue;
    if (d[i + 1] == 0xC4) break;
    if (d[i + 1] == 0xC0) {
      frame = i;
      break;
    }
  }
  if (frame < 0) {
    // Both outcomes leave the stream at its start, so the caller can read it straight away.
    Stream->SetPosition(0);
    return false;
  }
  // The tail is copied out first, because SetSize cuts it off and may move the memory d points to.
  const std::vector<uint8_t> tail(d + frame, d + size);
  Stream->SetSize(frame);
  Stream->SetPosition(frame);
  // The tables go in just before the frame header, ahead of the scan that needs them. They add 420
  // bytes, so a frame of 30000 bytes becomes 30420.
  Stream->WriteBuffer(kStandardHuffmanTables, sizeof kStandardHuffmanTables);
  Stream->WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  Stream->SetPosition(0);
  return true;
}

void VclLoadImgFromStream(vcl::TStream* Stream, TZNXBitmap* Bitmap) {
  vcl::TJPEGImage jpeg;
  if (!IsAVI1Frame(Stream)) {
    jpeg.LoadFromStream(Stream);
  } else {
    vcl::TMemoryStream frame;
    // The tables are inserted into a copy, so the caller's stream keeps its contents and is only
    // read to its end.
    frame.CopyFrom(Stream, Stream->GetSize() - Stream->GetPosition());
    InsertStandardHuffmanTables(&frame);
    frame.SetPosition(0);
    jpeg.LoadFromStream(&frame);
  }
  // The picture goes into the mirror first, and UpdateData then takes it into the frame's pixels;
  // the order matters.
  Bitmap->GetBitmap()->Assign(&jpeg);
  Bitmap->UpdateData();
}
