#pragma once
// The HWL wavelet image coder: turns a bitmap into an HWL image and back. It owns every plane, table
// and bitmap the kernels of ZNUWaveFuncs work on, chooses the colour mode, the transform depth, the
// threshold and the bit widths, and calls the HWL readers and writers.
//
// One object is used by one thread at a time; it has no lock. Settings persist between calls: a
// decode leaves its colour mode, size and settings behind for a later encode on the same object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ZNUWaveFuncs.h"
#include "platform/vcl/Classes.h"

namespace vcl {
class TBitmap;
class TStream;
}  // namespace vcl
class TZNXBitmap;
namespace hwl_codec {
struct TWorkspace;
}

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
  // written for a bitmap narrower or lower than 2 pixels; one that no HWL reader would take (wider
  // or taller than 65535, or more than 8192 × 8192 pixels) raises EWriteError.
  void WriteHWLToStream(vcl::TStream* Stream);
  // Reads one HWL image from the stream's position and makes the result image. A stream with
  // fewer than 39 bytes left, or a header no reader can decode, changes nothing; a stream cut
  // after the header takes the header's settings and size and makes no new image (nothing is
  // allocated for its planes; the coded planes of earlier calls are dropped). A decode needs
  // about 38 bytes a pixel of the picture at its peak for colour (result and working bitmaps,
  // 16-bit planes, sample planes), and runs its passes on all the machine's threads.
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

  // Steps of the above.
  void ReLoad();
  void ReLoadHWL();
  void getMaxSubdivisionDepth();
  void getBPP();
  // Size the quantised planes (grey, or Y, U, V) to the picture; the free forms release them and
  // the work memory of the passes.
  void allocMemGS();
  void freeMemGS();
  void allocMemRGB();
  void freeMemRGB();

  bool init_dirty_flag = true;
  uint32_t MaxSubdivisionSpin = 0;
  // Bytes of each grey (colour) quantised plane now allocated.
  int64_t BufSizeGS = 0;
  int64_t BufSizeRGB = 0;
  uint32_t pic_height = 1, pic_width = 1;
  uint32_t pic_bpp = 24;
  uint32_t pic_subdivisiondepth = 0;
  uint32_t pic_eps = 0;
  uint32_t pic_quantbitsy = 0, pic_quantbitsu = 0, pic_quantbitsv = 0;
  // Quantisation tables (18 entries each): grey, then Y, U, V.
  std::vector<double> pic_quantfactor, pic_quantfactorr, pic_quantfactorg, pic_quantfactorb;
  // Quantised planes as the last encode or decode left them: grey; Y, U, V.
  // Their magnitudes never exceed 2^15 - 1 (255 for every bit width a writer takes).
  std::vector<int16_t> pic_qHWL;
  std::vector<int16_t> pic_qHWLr, pic_qHWLg, pic_qHWLb;
  // The working copy of the image to encode.
  vcl::TBitmap* pic_bitmap = nullptr;
  // The result image: the reconstruction, 32 bits per pixel, pic_width × pic_height.
  vcl::TBitmap* BitmapHWL = nullptr;

 private:
  void Init();
  void FreeData();
  // Codes the working bitmap's pixels into the quantised planes and tables (the encode's
  // transform, threshold and quantiser).
  void CodeBitmap();
  // Inverts the quantised planes just read (with the header's depth) into the sample planes; with
  // RecodeAtDepth0, codes them on the way at depth 0, threshold 0 and 8 bits into the quantised
  // planes (the decoder's re-encode; the sample planes then hold its coefficients).
  void InvertToSamples(bool RecodeAtDepth0);
  // Codes the sample planes once more with the current settings and makes the result image of
  // what a decoder reconstructs from that code.
  void RecodeSamplesToResult();
  // Makes the result image from the quantised planes at the current depth.
  void ResultFromPlanes();
  // Decodes the image the stream holds at its position into the sample planes: the stream must
  // hold the whole image, whose header was read and taken before.
  bool ReadPlanes(vcl::TStream* Stream, const HWL_Header& Header, bool RecodeAtDepth0);
  // The frame-buffer mirror of the result image, made on first request.
  TZNXBitmap* FZNBitmapHWL = nullptr;
  // Sample planes and the work memory of the passes.
  std::unique_ptr<hwl_codec::TWorkspace> FWork;

  size_t PixelCount() const { return size_t(pic_width) * pic_height; }
  bool PlanesHold(size_t n) const;
};
