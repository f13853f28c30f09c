#pragma once
// The image wrapper: one frame buffer together with the choice of JPEG coder, through which every
// component turns JPEG bytes into frames and frames into JPEG bytes; and the framework coder's
// decoder with the repair of Motion-JPEG frames that carry no Huffman tables.
//
// Coders: the framework's JPEG image (always there), libjpeg and the Intel JPEG Library (both
// optional, loaded at library start). The choice is made once, when the coder type is set:
// znctAuto takes libjpeg when it is loaded, else the Intel library when it is loaded, else the
// framework's coder; znctLibJpeg and znctIntelJpeg fall back to the framework's coder when their
// library is missing; znctImgDecmp always does.
//
// Decoding results by coder: the framework's coder reads to the end of the stream and fails (False,
// IsImgError set) on any decoder error; libjpeg decodes straight into the frame's pixels and fails
// (False, IsImgError set) when no scan line came out, while a frame cut short still succeeds
// (ZNU_libJPEG_IO::LastError() has the library's message); the Intel coder decodes Size bytes and
// leaves the stream's position after them. A wrapper is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUType.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"

enum TZNCoderType : uint8_t { znctAuto, znctStandart, znctLibJpeg, znctIntelJpeg, znctImgDecmp };

class TZNImageWrapper : public vcl::TObject {
 public:
  // An empty frame buffer; coder znctAuto.
  TZNImageWrapper();
  ~TZNImageWrapper() override;

  // The wrapper's own frame buffer.
  TZNXBitmap* GetBitmap() { return FBitmap.get(); }
  TZNCoderType GetCoderType() const { return FCoderType; }
  // Chooses the coders for loading and saving (see above).
  void SetCoderType(TZNCoderType Value);

  static bool IsLibJpegAvailable();
  static bool IsIntelJpegAvailable();
  static bool IsImgDecmpAvailable() { return false; }

  // Decodes the JPEG at the stream's position into Bitmap, or into the wrapper's frame buffer when
  // Bitmap is nullptr. Size < 1: up to the end of the stream.
  bool LoadFromStream(vcl::TStream* Stream, int32_t Size = 0, TZNXBitmap* Bitmap = nullptr);
  // Encodes Bitmap, or the wrapper's frame buffer when Bitmap is nullptr, at Quality (1 to 100) at
  // the stream's position. The Intel coder needs a memory stream and raises EZNMediaError "Error
  // writing JPEG to stream" on failure; the other coders answer False.
  bool SaveToStream(vcl::TStream* Stream, vcl::TBitmap* Bitmap, int32_t Quality);
  bool LoadFromFile(const std::string& FileName, TZNXBitmap* Bitmap = nullptr);
  // The Intel coder raises EWriteError "Error writing JPEG to file" on failure.
  bool SaveToFile(const std::string& FileName, vcl::TBitmap* Bitmap, int32_t Quality);

  TZNCoderType CurCoderTypeL = znctStandart;  // the coder used for loading
  TZNCoderType CurCoderTypeS = znctStandart;  // the coder used for saving
  std::unique_ptr<vcl::TMemoryStream> MemoryStream;  // made when the Intel coder is chosen
  bool IsImgError = false;                    // a decode failed (never cleared by the wrapper)

 private:
  bool LibJpegLoad(vcl::TStream* Stream, TZNXBitmap* Target);
  bool LibJpegSave(vcl::TStream* Stream, vcl::TBitmap* Bitmap, int32_t Quality);

  std::unique_ptr<TZNXBitmap> FBitmap;
  TZNCoderType FCoderType = znctAuto;
};

// The framework coder's decoder: decodes the JPEG at the stream's position (to the end of the
// stream) into the frame buffer's mirror and takes the mirror into the pixels. A Motion-JPEG frame
// of the AVI1 kind without Huffman tables gets the standard tables first. Decoder errors raise.
void VclLoadImgFromStream(vcl::TStream* Stream, TZNXBitmap* Bitmap);

// At least 11 bytes remain, and they begin FF D8 FF E0, two length bytes, "AVI1" and a zero: a
// Motion-JPEG frame of the AVI1 kind. The stream's position does not move.
bool IsAVI1Frame(vcl::TStream* Stream);
// When a baseline start of frame (FF C0) comes before any Huffman table segment (FF C4) in the
// stream's content, inserts the 420-byte segment of the standard tables (ITU-T T.81 K.3) just
// before it and answers True; otherwise leaves the stream as it is. The position is left at 0.
bool InsertStandardHuffmanTables(vcl::TMemoryStream* Stream);
