#pragma once
// The HWL wavelet image coder: turns a bitmap into an HWL image and back. It owns every plane, table
// and bitmap the kernels of ZNUWaveFuncs work on, chooses the colour mode, the transform depth, the
// threshold and the bit widths, and calls the HWL readers and writers.
//
// One object is used by one thread at a time; it has no lock. Settings persist between calls: a
// decode leaves its colour mode, size and settings behind for a later encode on the same object.

#include <cstdint>
#include <string>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "platform/vcl/Classes.h"

namespace vcl {
class TBitmap;
class TStream;
}  // namespace vcl
class TZNXBitmap;

class TWavelet : public vcl::TObject {
 public:
  TWavelet();
  ~TWavelet() override;

  // Copies Image into the working bitmap and makes that one pixel wider and one pixel taller (the
  // added column and row are black). The second form takes Width × Height B, G, R, A pixels, rows
  // top-down without padding.
  void SetSourceImage(vcl::TBitmap* Image);
  void SetSourceImage(TZNXBitmap* Image);
  void SetSourceImage(const uint8_t* Pixels, int32_t Width, int32_t Height);
  // Depth as deep as the size allows, threshold 25, bit widths Y 6, U 8, V 8.
  void SetDefault();
  // Depth 0, threshold 0, bit widths 8, 8, 8.
  void SetBest();
  // Depth, threshold and bit widths from a quality of 0 .. 100 (values outside are limited).
  void SetCompressionQuality(int32_t Q);
  // 100 - threshold: for a quality set before, 100 - (100 - Q) div 5.
  int32_t GetCompressionQuality() const;

  // Encodes the working bitmap and writes one HWL image at the stream's position. Nothing is
  // written for a bitmap narrower or lower than 2 pixels, or wider or taller than 65535.
  void WriteHWLToStream(vcl::TStream* Stream);
  // Reads one HWL image from the stream's position and makes the result image. A stream with
  // fewer than 39 bytes left, or a header no reader can decode, changes nothing; a stream cut
  // after the header takes the header's settings and size and makes no new image.
  void ReadHWLFromStream(vcl::TStream* Stream);
  // The result image as a frame buffer: made from BitmapHWL on the first call, refreshed by every
  // later result (not by changes to BitmapHWL in between). Owned by this object.
  TZNXBitmap* GetBitmapHWL();

  // First call only: loads a bitmap (BMP) file into the working bitmap and prepares it for coding
  // (colour mode from its pixels, depth 3, threshold 25, bit widths 6, 8, 8). Raises EFOpenError and
  // the bitmap's image-loading errors.
  void LoadFileBMP(const std::string& Filename);
  // Decodes an HWL file and makes the result image. Raises EFOpenError, or EReadError for a file
  // that is short or whose header no reader can decode (a header that is refused leaves the object
  // unchanged).
  void OpenHWL(const std::string& Filename);
  // Writes the quantised planes as the last encode or decode left them to an HWL file. Raises
  // EFCreateError, or EInvalidOperation when nothing has been coded.
  void SaveHWL(const std::string& Filename);
  // Takes size, colour mode, depth and bit widths from a header; threshold 0; sizes the working
  // bitmap to the header's size.
  void SetHWL(const HWL_Header& Header);
  // Encodes the source planes and reconstructs them from the quantised planes.
  void ReCalcHWL();

  // Steps of the above.
  void ReLoad();
  void ReLoadHWL();
  void copyBitmap();
  void getMaxSubdivisionDepth();
  void getBPP();
  void allocMemGS();
  void freeMemGS();
  void allocMemRGB();
  void freeMemRGB();
  void copyBitmap2DoubleGS();
  void copyBitmap2DoubleRGB();
  void copyDouble2BitmapGS();
  void copyDouble2BitmapRGB();

  bool init_dirty_flag = true;
  uint32_t MaxSubdivisionSpin = 0;
  // Bytes of each grey (colour) plane now allocated.
  int64_t BufSizeGS = 0;
  int64_t BufSizeRGB = 0;
  uint32_t pic_height = 1, pic_width = 1;
  uint32_t pic_bpp = 24;
  uint32_t pic_subdivisiondepth = 0;
  uint32_t pic_eps = 0;
  uint32_t pic_quantbitsy = 0, pic_quantbitsu = 0, pic_quantbitsv = 0;
  // Quantisation tables (18 entries each): grey, then Y, U, V.
  std::vector<double> pic_quantfactor, pic_quantfactorr, pic_quantfactorg, pic_quantfactorb;
  // Grey source samples and reconstruction; R, G, B ones.
  std::vector<double> pic_oBMP, pic_BMP;
  std::vector<double> pic_oBMPr, pic_BMPr, pic_oBMPg, pic_BMPg, pic_oBMPb, pic_BMPb;
  // Coefficients before quantisation and after dequantisation: grey; Y (r), U (g), V (b).
  std::vector<double> pic_oHWL, pic_HWL;
  std::vector<double> pic_oHWLr, pic_HWLr, pic_oHWLg, pic_HWLg, pic_oHWLb, pic_HWLb;
  // Quantised planes: grey; Y, U, V.
  std::vector<int32_t> pic_qHWL;
  std::vector<int32_t> pic_qHWLr, pic_qHWLg, pic_qHWLb;
  // The working copy of the image to encode.
  vcl::TBitmap* pic_bitmap = nullptr;
  // The result image: the reconstruction, 32 bits per pixel, pic_width × pic_height.
  vcl::TBitmap* BitmapHWL = nullptr;

 private:
  void Init();
  void FreeData();
  // The frame-buffer mirror of the result image, made on first request.
  TZNXBitmap* FZNBitmapHWL = nullptr;

  size_t PixelCount() const { return size_t(pic_width) * pic_height; }
  bool PlanesHold(size_t n) const;
};
