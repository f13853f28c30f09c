#pragma once
// The framework's PNG image: a picture held as a bitmap, read from and written to PNG streams.
//
// A PNG with an alpha channel or a transparent colour becomes a pf32bit bitmap (B, G, R, A,
// alpha not premultiplied); every other PNG a pf24bit bitmap. Palette, grey and 16-bit PNGs are
// expanded to 8 bits per channel. Pictures assigned from bitmaps are written as RGB (the fourth
// byte of a pf32bit bitmap is dropped); a PNG read with alpha is written with it. Drawing blends
// the picture by its alpha. Malformed PNG data raises EPNGError with the decoder's text.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/Graphics.h"

namespace vcl {

class EPNGError : public EInvalidGraphic {
 public:
  using EInvalidGraphic::EInvalidGraphic;
};

class TPngImage : public TGraphic {
 public:
  TPngImage();
  ~TPngImage() override;

  int32_t GetWidth() const override { return FBitmap.GetWidth(); }
  int32_t GetHeight() const override { return FBitmap.GetHeight(); }
  // Resizes the picture, keeping the pixels both sizes share.
  void SetWidth(int32_t Value) override;
  void SetHeight(int32_t Value) override;
  // The picture carries alpha (it came from a PNG with an alpha channel or a transparent colour).
  bool GetHasAlpha() const { return FAlpha; }

  // zlib level 0 (none) to 9 (smallest); 7 unless set; values outside are clamped.
  int32_t GetCompressionLevel() const { return FLevel; }
  void SetCompressionLevel(int32_t Value);

  // Reads one PNG from the stream's position; the position is left after its end chunk.
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName);

  // From another PNG image, or from a bitmap (its picture); nullptr empties the image.
  void Assign(TPersistent* Source) override;

  // The picture: pf32bit when it has alpha, else pf24bit.
  const TBitmap& Bitmap() const { return FBitmap; }

 protected:
  // Into a bitmap: a copy of the picture (pf32bit with alpha, else pf24bit).
  void AssignTo(TPersistent* Dest) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

 private:
  TBitmap FBitmap;
  bool FAlpha = false;
  int32_t FLevel = 7;
};

}  // namespace vcl
