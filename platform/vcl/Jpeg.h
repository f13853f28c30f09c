#pragma once
// The framework's JPEG image: a picture held as JPEG bytes, decoded when it is assigned to a bitmap
// or drawn, and encoded from a bitmap when it is compressed or saved.
//
// Decoding uses the accurate integer transform with smooth (fancy) chroma upsampling and block
// smoothing; a colour picture decodes into a pf24bit bitmap (B, G, R), a one-component (grey)
// picture into a pf8bit bitmap with the grey palette. Encoding writes baseline JFIF with 2 x 2
// chroma subsampling at CompressionQuality. Data that is not JPEG, or that the decoder cannot
// read, raises EJPEG with the decoder's text; a picture that ends early decodes with what it
// holds (the rest is grey).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Graphics.h"

namespace vcl {

class EJPEG : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

class TJPEGImage : public TGraphic {
 public:
  TJPEGImage();
  ~TJPEGImage() override;

  // The picture's size: from the JPEG header, or from the bitmap assigned and not yet compressed.
  int32_t GetWidth() const override;
  int32_t GetHeight() const override;
  // A JPEG picture is sized by its content: both do nothing.
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  bool GetEmpty() const override;
  // The JPEG holds one component (a grey picture).
  bool GetGrayscale() const;

  // 1 to 100 (values outside are clamped); 90 unless set. Used by Compress.
  int32_t GetCompressionQuality() const { return FQuality; }
  void SetCompressionQuality(int32_t Value);

  // Encodes the bitmap assigned last at CompressionQuality; the JPEG bytes replace the old ones.
  // Nothing when no bitmap waits to be compressed.
  void Compress();

  // Reads the rest of Stream as the JPEG bytes and checks the header (EJPEG when it is not a JPEG
  // header; the image is then empty).
  void LoadFromStream(TStream* Stream) override;
  // Writes the JPEG bytes, compressing a waiting bitmap first.
  void SaveToStream(TStream* Stream) override;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

  // The JPEG bytes (compressing a waiting bitmap first).
  const std::vector<uint8_t>& GetData();

  // From another JPEG image: its bytes and quality. From a bitmap: the picture, to be compressed
  // (pf8bit through its palette, pf32bit without the fourth byte). nullptr empties the image.
  void Assign(TPersistent* Source) override;

 protected:
  // Into a bitmap: decodes the JPEG (sizing the bitmap and setting its pixel format).
  void AssignTo(TPersistent* Dest) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

 private:
  void SetData(std::vector<uint8_t> Data);
  void DecodeInto(TBitmap* Bitmap);

  std::vector<uint8_t> FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FGrayscale = false;
  int32_t FQuality = 90;
  std::unique_ptr<TBitmap> FPending;  // assigned, not yet compressed
};

}  // namespace vcl
