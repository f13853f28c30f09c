#include "core/ZNUWavelet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/ZNUBitmap.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Sample to byte: not a number or <= 0 gives 0, >= 255 gives 255, otherwise rounded to nearest with
// halves to even.
uint8_t SampleToByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(std::nearbyint(v));
}

// Grows (never shrinks) a plane to n entries; the first n are 0 afterwards.
template <class T>
void PreparePlane(std::vector<T>& plane, size_t n) {
  if (plane.size() < n) {
    plane.assign(n, T(0));
  } else {
    std::fill(plane.begin(), plane.begin() + std::ptrdiff_t(n), T(0));
  }
}

template <class T>
void ReleasePlane(std::vector<T>& plane) {
  std::vector<T>().swap(plane);
}

bool Is32Bit(const vcl::TBitmap* b, uint32_t w, uint32_t h) {
  return b && b->GetPixelFormat() == vcl::pf32bit && uint32_t(b->GetWidth()) == w &&
         uint32_t(b->GetHeight()) == h;
}

}  // namespace

TWavelet::TWavelet() { Init(); }

TWavelet::~TWavelet() { FreeData(); }

void TWavelet::Init() {
  pic_bitmap = new vcl::TBitmap();
  BitmapHWL = new vcl::TBitmap();
  pic_width = pic_height = 1;
  pic_bpp = 24;
  for (auto* t : {&pic_quantfactor, &pic_quantfactorr, &pic_quantfactorg, &pic_quantfactorb})
    t->assign(HWLTableEntries, 0.0);
  init_dirty_flag = true;
}

void TWavelet::FreeData() {
  delete pic_bitmap;
  pic_bitmap = nullptr;
  delete BitmapHWL;
  BitmapHWL = nullptr;
  delete FZNBitmapHWL;
  FZNBitmapHWL = nullptr;
  for (auto* t : {&pic_quantfactor, &pic_quantfactorr, &pic_quantfactorg, &pic_quantfactorb}) ReleasePlane(*t);
  freeMemGS();
  freeMemRGB();
}

void TWavelet::SetSourceImage(vcl::TBitmap* Image) {
  if (!Image) return;
  pic_bitmap->Assign(Image);
  // The bitmap grows by a column and a row; the new pixels are 0 (black).
  pic_bitmap->SetSize(Image->GetWidth() + 1, Image->GetHeight() + 1);
}

void TWavelet::SetSourceImage(TZNXBitmap* Image) {
  if (!Image) return;
  SetSourceImage(Image->Bytes(), Image->GetWidth(), Image->GetHeight());
}

void TWavelet::SetSourceImage(const uint8_t* Pixels, int32_t Width, int32_t Height) {
  if (!Pixels || Width <= 0 || Height <= 0) Width = Height = 0;
  pic_bitmap->Assign(nullptr);
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  pic_bitmap->SetSize(Width + 1, Height + 1);
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = pic_bitmap->ScanLine(y);
    std::memcpy(row, Pixels + size_t(y) * size_t(Width) * 4, size_t(Width) * 4);
  }
}

void TWavelet::SetDefault() {
  pic_subdivisiondepth = MaxSubdivisionSpin;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
}

void TWavelet::SetBest() {
  pic_subdivisiondepth = 0;
  pic_eps = 0;
  pic_quantbitsy = pic_quantbitsu = pic_quantbitsv = 8;
}

void TWavelet::SetCompressionQuality(int32_t Q) {
  Q = std::clamp(Q, 0, 100);
  const int32_t e = 100 - Q;
  pic_eps = uint32_t(e / 5);
  pic_subdivisiondepth = uint32_t(std::min(e / 14, 7));
  const int32_t t = Q / 14;
  pic_quantbitsy = uint32_t(std::max(t + 1, 3));
  pic_quantbitsu = pic_quantbitsv = uint32_t(std::min(t, 7) + 1);
}

int32_t TWavelet::GetCompressionQuality() const { return 100 - int32_t(pic_eps); }

void TWavelet::getMaxSubdivisionDepth() {
  uint32_t n = 0;
  uint32_t w = pic_width, h = pic_height;
  while (w > 0 && h > 0) {
    ++n;
    if ((w & 1) || (h & 1)) break;
    w /= 2;
    h /= 2;
  }
  MaxSubdivisionSpin = n > 2 ? n - 2 : 0;
  if (pic_subdivisiondepth > MaxSubdivisionSpin) pic_subdivisiondepth = MaxSubdivisionSpin;
}

void TWavelet::getBPP() {
  if (!Is32Bit(pic_bitmap, pic_width, pic_height)) return;
  for (uint32_t y = 0; y < pic_height; ++y) {
    const uint8_t* row = pic_bitmap->ScanLine(int32_t(y));
    for (uint32_t x = 0; x < pic_width; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      if (p[0] != p[1] || p[1] != p[2]) {
        pic_bpp = 24;
        return;
      }
    }
  }
  pic_bpp = 8;
}

void TWavelet::allocMemGS() {
  const size_t n = PixelCount();
  for (auto* p : {&pic_oBMP, &pic_BMP, &pic_oHWL, &pic_HWL}) PreparePlane(*p, n);
  PreparePlane(pic_qHWL, n);
  BufSizeGS = std::max<int64_t>(BufSizeGS, int64_t(n * sizeof(double)));
}

void TWavelet::freeMemGS() {
  for (auto* p : {&pic_oBMP, &pic_BMP, &pic_oHWL, &pic_HWL}) ReleasePlane(*p);
  ReleasePlane(pic_qHWL);
  BufSizeGS = 0;
}

void TWavelet::allocMemRGB() {
  const size_t n = PixelCount();
  for (auto* p : {&pic_oBMPr, &pic_BMPr, &pic_oBMPg, &pic_BMPg, &pic_oBMPb, &pic_BMPb, &pic_oHWLr, &pic_HWLr,
                  &pic_oHWLg, &pic_HWLg, &pic_oHWLb, &pic_HWLb})
    PreparePlane(*p, n);
  for (auto* p : {&pic_qHWLr, &pic_qHWLg, &pic_qHWLb}) PreparePlane(*p, n);
  BufSizeRGB = std::max<int64_t>(BufSizeRGB, int64_t(n * sizeof(double)));
}

void TWavelet::freeMemRGB() {
  for (auto* p : {&pic_oBMPr, &pic_BMPr, &pic_oBMPg, &pic_BMPg, &pic_oBMPb, &pic_BMPb, &pic_oHWLr, &pic_HWLr,
                  &pic_oHWLg, &pic_HWLg, &pic_oHWLb, &pic_HWLb})
    ReleasePlane(*p);
  for (auto* p : {&pic_qHWLr, &pic_qHWLg, &pic_qHWLb}) ReleasePlane(*p);
  BufSizeRGB = 0;
}

bool TWavelet::PlanesHold(size_t n) const {
  if (pic_bpp == 8)
    return pic_oBMP.size() >= n && pic_BMP.size() >= n && pic_oHWL.size() >= n && pic_HWL.size() >= n &&
           pic_qHWL.size() >= n;
  for (auto* p : {&pic_oBMPr, &pic_BMPr, &pic_oBMPg, &pic_BMPg, &pic_oBMPb, &pic_BMPb, &pic_oHWLr, &pic_HWLr,
                  &pic_oHWLg, &pic_HWLg, &pic_oHWLb, &pic_HWLb})
    if (p->size() < n) return false;
  return pic_qHWLr.size() >= n && pic_qHWLg.size() >= n && pic_qHWLb.size() >= n;
}

void TWavelet::copyBitmap2DoubleGS() {
  if (!Is32Bit(pic_bitmap, pic_width, pic_height) || pic_oBMP.size() < PixelCount()) return;
  for (uint32_t y = 0; y < pic_height; ++y) {
    const uint8_t* row = pic_bitmap->ScanLine(int32_t(y));
    double* out = pic_oBMP.data() + size_t(y) * pic_width;
    for (uint32_t x = 0; x < pic_width; ++x) out[x] = row[size_t(x) * 4];
  }
}

void TWavelet::copyBitmap2DoubleRGB() {
  const size_t n = PixelCount();
  if (!Is32Bit(pic_bitmap, pic_width, pic_height) || pic_oBMPr.size() < n || pic_oBMPg.size() < n ||
      pic_oBMPb.size() < n)
    return;
  for (uint32_t y = 0; y < pic_height; ++y) {
    const uint8_t* row = pic_bitmap->ScanLine(int32_t(y));
    const size_t at = size_t(y) * pic_width;
    for (uint32_t x = 0; x < pic_width; ++x) {
      const uint8_t* p = row + size_t(x) * 4;
      pic_oBMPb[at + x] = p[0];
      pic_oBMPg[at + x] = p[1];
      pic_oBMPr[at + x] = p[2];
    }
  }
}

void TWavelet::copyDouble2BitmapGS() {
  if (!Is32Bit(BitmapHWL, pic_width, pic_height) || pic_BMP.size() < PixelCount()) return;
  for (uint32_t y = 0; y < pic_height; ++y) {
    uint8_t* row = BitmapHWL->ScanLine(int32_t(y));
    const double* in = pic_BMP.data() + size_t(y) * pic_width;
    for (uint32_t x = 0; x < pic_width; ++x) {
      const uint8_t v = SampleToByte(in[x]);
      uint8_t* p = row + size_t(x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 0;
    }
  }
}

void TWavelet::copyDouble2BitmapRGB() {
  const size_t n = PixelCount();
  if (!Is32Bit(BitmapHWL, pic_width, pic_height) || pic_BMPr.size() < n || pic_BMPg.size() < n ||
      pic_BMPb.size() < n)
    return;
  for (uint32_t y = 0; y < pic_height; ++y) {
    uint8_t* row = BitmapHWL->ScanLine(int32_t(y));
    const size_t at = size_t(y) * pic_width;
    for (uint32_t x = 0; x < pic_width; ++x) {
      uint8_t* p = row + size_t(x) * 4;
      p[0] = SampleToByte(pic_BMPb[at + x]);
      p[1] = SampleToByte(pic_BMPg[at + x]);
      p[2] = SampleToByte(pic_BMPr[at + x]);
      p[3] = 0;
    }
  }
}

void TWavelet::ReCalcHWL() {
  const size_t n = PixelCount();
  const uint32_t w = pic_width, h = pic_height, d = pic_subdivisiondepth;
  // The tables hold the bands of at most HWLMaxDepth + 1 levels.
  if (d > HWLMaxDepth || (pic_bpp != 8 && pic_bpp != 24) || !PlanesHold(n)) return;
  const double eps = pic_eps;
  const int32_t sw = int32_t(w), sh = int32_t(h), sd = int32_t(d);
  if (pic_bpp == 8) {
    std::copy_n(pic_oBMP.begin(), n, pic_BMP.begin());
    WaveletGS(pic_BMP.data(), pic_oHWL.data(), w, h, w, h, d);
    WaveletZeroOutGS(pic_oHWL.data(), eps, uint8_t(pic_quantbitsy), w, h, d);
    WaveletQuantGS(pic_oHWL.data(), pic_qHWL.data(), w, h, d, uint8_t(pic_quantbitsy), pic_quantfactor.data());
    WaveletCountZerosGS(pic_qHWL.data(), w, h, d);
    DeWaveletQuantGS(pic_qHWL.data(), pic_HWL.data(), sw, sh, sd, pic_quantfactor.data());
    DeWaveletGS(pic_HWL.data(), pic_BMP.data(), w, h, w, h, sd);
    return;
  }
  std::copy_n(pic_oBMPr.begin(), n, pic_BMPr.begin());
  std::copy_n(pic_oBMPg.begin(), n, pic_BMPg.begin());
  std::copy_n(pic_oBMPb.begin(), n, pic_BMPb.begin());
  WaveletRGB(pic_BMPr.data(), pic_BMPg.data(), pic_BMPb.data(), pic_oHWLr.data(), pic_oHWLg.data(), pic_oHWLb.data(),
             w, h, w, h, d);
  WaveletZeroOutGS(pic_oHWLb.data(), eps, uint8_t(pic_quantbitsv), w, h, d);
  WaveletZeroOutGS(pic_oHWLg.data(), eps, uint8_t(pic_quantbitsu), w, h, d);
  WaveletZeroOutGS(pic_oHWLr.data(), eps, uint8_t(pic_quantbitsy), w, h, d);
  WaveletQuantRGB(pic_oHWLr.data(), pic_oHWLg.data(), pic_oHWLb.data(), pic_qHWLr.data(), pic_qHWLg.data(),
                  pic_qHWLb.data(), w, h, d, uint8_t(pic_quantbitsy), uint8_t(pic_quantbitsu),
                  uint8_t(pic_quantbitsv), pic_quantfactorr.data(), pic_quantfactorg.data(),
                  pic_quantfactorb.data());
  WaveletCountZerosGS(pic_qHWLr.data(), w, h, d);
  WaveletCountZerosGS(pic_qHWLg.data(), w, h, d);
  WaveletCountZerosGS(pic_qHWLb.data(), w, h, d);
  DeWaveletQuantRGB(pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_HWLr.data(), pic_HWLg.data(),
                    pic_HWLb.data(), sw, sh, sd, pic_quantfactorr.data(), pic_quantfactorg.data(),
                    pic_quantfactorb.data());
  DeWaveletRGB(pic_HWLr.data(), pic_HWLg.data(), pic_HWLb.data(), pic_BMPr.data(), pic_BMPg.data(), pic_BMPb.data(),
               w, h, w, h, sd);
}

void TWavelet::WriteHWLToStream(vcl::TStream* Stream) {
  if (!Stream) return;
  const int32_t w = pic_bitmap->GetWidth(), h = pic_bitmap->GetHeight();
  // An HWL header holds sizes up to 65535; nothing larger could be written.
  if (w < 2 || h < 2 || w > 0xFFFF || h > 0xFFFF) return;
  pic_width = uint32_t(w);
  pic_height = uint32_t(h);
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  getMaxSubdivisionDepth();
  if (pic_bpp == 8) {
    allocMemGS();
    copyBitmap2DoubleGS();
  } else if (pic_bpp == 24) {
    allocMemRGB();
    copyBitmap2DoubleRGB();
  }
  ReCalcHWL();
  if (pic_bpp == 8)
    ::WriteHWLToStream(Stream, pic_qHWL.data(), nullptr, nullptr, pic_width, pic_height, 8, pic_subdivisiondepth,
                       pic_quantfactor.data(), nullptr, nullptr, pic_quantbitsy, pic_quantbitsu, pic_quantbitsv);
  else if (pic_bpp == 24)
    ::WriteHWLToStream(Stream, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_width, pic_height, 24,
                       pic_subdivisiondepth, pic_quantfactorr.data(), pic_quantfactorg.data(),
                       pic_quantfactorb.data(), pic_quantbitsy, pic_quantbitsu, pic_quantbitsv);
}

void TWavelet::SetHWL(const HWL_Header& Header) {
  pic_width = Header.width;
  pic_height = Header.height;
  pic_bpp = Header.bpp;
  pic_subdivisiondepth = Header.depth;
  pic_quantbitsy = Header.quantbitsy;
  pic_quantbitsu = Header.quantbitsu;
  pic_quantbitsv = Header.quantbitsv;
  pic_eps = 0;
  pic_bitmap->SetSize(int32_t(pic_width), int32_t(pic_height));
}

void TWavelet::ReLoadHWL() {
  BitmapHWL->SetPixelFormat(vcl::pf32bit);
  BitmapHWL->SetSize(int32_t(pic_width), int32_t(pic_height));
}

void TWavelet::ReadHWLFromStream(vcl::TStream* Stream) {
  if (!Stream) return;
  const int64_t start = Stream->GetPosition();
  if (Stream->GetSize() - start < int64_t(HWLHeaderSize)) return;
  uint8_t raw[HWLHeaderSize];
  Stream->ReadBuffer(raw, HWLHeaderSize);
  const HWL_Header header = HWLHeaderFromBytes(raw);
  // A header no reader can decode changes nothing: its sizes would size every plane.
  if (!HWLHeaderValid(header)) return;
  SetHWL(header);
  ReLoadHWL();
  Stream->SetPosition(start);
  const uint32_t w = pic_width, h = pic_height, d = pic_subdivisiondepth;
  if (pic_bpp == 8) {
    allocMemGS();
    if (!::ReadHWLFromStream(Stream, header, pic_qHWL.data(), nullptr, nullptr, pic_quantfactor.data(), nullptr,
                             nullptr))
      return;
    DeWaveletQuantGS(pic_qHWL.data(), pic_oHWL.data(), int32_t(w), int32_t(h), int32_t(d), pic_quantfactor.data());
    DeWaveletGS(pic_oHWL.data(), pic_oBMP.data(), w, h, w, h, int32_t(d));
  } else {
    allocMemRGB();
    if (!::ReadHWLFromStream(Stream, header, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(),
                             pic_quantfactorr.data(), pic_quantfactorg.data(), pic_quantfactorb.data()))
      return;
    DeWaveletQuantRGB(pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_oHWLr.data(), pic_oHWLg.data(),
                      pic_oHWLb.data(), int32_t(w), int32_t(h), int32_t(d), pic_quantfactorr.data(),
                      pic_quantfactorg.data(), pic_quantfactorb.data());
    DeWaveletRGB(pic_oHWLr.data(), pic_oHWLg.data(), pic_oHWLb.data(), pic_oBMPr.data(), pic_oBMPg.data(),
                 pic_oBMPb.data(), w, h, w, h, int32_t(d));
  }
  // The decoded picture is coded once more at depth 0, threshold 0 and 8-bit widths; that
  // reconstruction is the result image.
  SetBest();
  ReCalcHWL();
  copyBitmap();
}

void TWavelet::OpenHWL(const std::string& Filename) {
  // One open file serves the header and the planes.
  vcl::TFileStream file(Filename, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  uint8_t raw[HWLHeaderSize];
  file.ReadBuffer(raw, HWLHeaderSize);
  const HWL_Header header = HWLHeaderFromBytes(raw);
  if (!HWLHeaderValid(header)) throw vcl::EReadError("Invalid HWL image in file \"" + Filename + "\"");
  SetHWL(header);
  file.SetPosition(0);
  const uint32_t w = pic_width, h = pic_height, d = pic_subdivisiondepth;
  if (pic_bpp == 8) {
    allocMemGS();
    if (!::ReadHWLFromStream(&file, header, pic_qHWL.data(), nullptr, nullptr, pic_quantfactor.data(), nullptr,
                             nullptr))
      throw vcl::EReadError("Stream read error");
    DeWaveletQuantGS(pic_qHWL.data(), pic_oHWL.data(), int32_t(w), int32_t(h), int32_t(d), pic_quantfactor.data());
    DeWaveletGS(pic_oHWL.data(), pic_oBMP.data(), w, h, w, h, int32_t(d));
  } else {
    allocMemRGB();
    if (!::ReadHWLFromStream(&file, header, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(),
                             pic_quantfactorr.data(), pic_quantfactorg.data(), pic_quantfactorb.data()))
      throw vcl::EReadError("Stream read error");
    DeWaveletQuantRGB(pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_oHWLr.data(), pic_oHWLg.data(),
                      pic_oHWLb.data(), int32_t(w), int32_t(h), int32_t(d), pic_quantfactorr.data(),
                      pic_quantfactorg.data(), pic_quantfactorb.data());
    DeWaveletRGB(pic_oHWLr.data(), pic_oHWLg.data(), pic_oHWLb.data(), pic_oBMPr.data(), pic_oBMPg.data(),
                 pic_oBMPb.data(), w, h, w, h, int32_t(d));
  }
  getMaxSubdivisionDepth();
  ReLoadHWL();
  ReCalcHWL();
  copyBitmap();
}

void TWavelet::SaveHWL(const std::string& Filename) {
  const size_t n = PixelCount();
  if ((pic_bpp != 8 && pic_bpp != 24) || !PlanesHold(n))
    throw vcl::EInvalidOperation("No HWL image has been coded");
  if (pic_bpp == 8)
    WriteHWL(Filename, pic_qHWL.data(), nullptr, nullptr, pic_width, pic_height, 8, pic_subdivisiondepth,
             pic_quantfactor.data(), nullptr, nullptr, pic_quantbitsy, 0, 0);
  else
    WriteHWL(Filename, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_width, pic_height, 24,
             pic_subdivisiondepth, pic_quantfactorr.data(), pic_quantfactorg.data(), pic_quantfactorb.data(),
             pic_quantbitsy, pic_quantbitsu, pic_quantbitsv);
}

void TWavelet::LoadFileBMP(const std::string& Filename) {
  if (!init_dirty_flag) return;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
  {
    vcl::TFileStream file(Filename, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    pic_bitmap->LoadFromStream(&file);
  }
  ReLoad();
  pic_subdivisiondepth = 3;
  ReLoadHWL();
  init_dirty_flag = false;
}

void TWavelet::ReLoad() {
  pic_width = uint32_t(std::max(pic_bitmap->GetWidth(), 0));
  pic_height = uint32_t(std::max(pic_bitmap->GetHeight(), 0));
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  getBPP();
  getMaxSubdivisionDepth();
  if (pic_bpp == 8) {
    allocMemGS();
    copyBitmap2DoubleGS();
  } else {
    allocMemRGB();
    copyBitmap2DoubleRGB();
  }
  ReLoadHWL();
  pic_subdivisiondepth = MaxSubdivisionSpin;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
}

void TWavelet::copyBitmap() {
  if (pic_bpp == 8)
    copyDouble2BitmapGS();
  else if (pic_bpp == 24)
    copyDouble2BitmapRGB();
  if (FZNBitmapHWL) FZNBitmapHWL->AssignBitmap(BitmapHWL, false, false);
}

TZNXBitmap* TWavelet::GetBitmapHWL() {
  if (!FZNBitmapHWL) {
    FZNBitmapHWL = new TZNXBitmap();
    FZNBitmapHWL->AssignBitmap(BitmapHWL, false, false);
  }
  return FZNBitmapHWL;
}
