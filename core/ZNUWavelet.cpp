/*
 * Codes bitmaps into HWL wavelet images and decodes them again, leaving the transform itself to
 * hwl_codec. On the way out, a source picture lands in pic_bitmap, CodeBitmap turns it into 16-bit
 * planes plus tables of doubles, and these go to a stream. On the way in, a header sets the size,
 * depth and bit widths, the planes are read and inverted to double samples in FWork, coded once
 * more, and inverted into BitmapHWL. Each step works from the shared pic_ fields, so size, pic_bpp
 * and depth must match what the planes hold before a step runs. pic_bpp selects one grey plane (8)
 * or three colour planes.
 */
#include "core/ZNUWavelet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/ZNUBitmap.h"
#include "core/ZNUWaveletCodec.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Streams.h"
#include "platform/vcl/SysUtils.h"

namespace {

// Grows (never shrinks) a plane to n entries.
template <class T>
void SizePlane(std::vector<T>& plane, size_t n) {
  if (plane.size() < n) plane.resize(n);
}

// Swapping with an empty temporary gives the memory back at once; clear() would keep the capacity.
template <class T>
void ReleasePlane(std::vector<T>& plane) {
  std::vector<T>().swap(plane);
}

// Guards every loop that steps 4 bytes per pixel: a null bitmap, another pixel format or a size
// other than w x h all give false.
bool Is32Bit(const vcl::TBitmap* b, uint32_t w, uint32_t h) {
  return b && b->GetPixelFormat() == vcl::pf32bit && uint32_t(b->GetWidth()) == w &&
         uint32_t(b->GetHeight()) == h;
}

// The rows of a 32-bit bitmap of h rows, looked up once (before any thread uses them).
std::vector<uint8_t*> Rows(vcl::TBitmap* b, uint32_t h) {
  std::vector<uint8_t*> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = b->ScanLine(int32_t(y));
  return rows;
}

}  // namespace

TWavelet::TWavelet() : FWork(std::make_unique<hwl_codec::TWorkspace>()) { Init(); }

TWavelet::~TWavelet() { FreeData(); }

void TWavelet::Init() {
  // A 1 x 1 picture at 24 bits is the starting state. The tables get their full length here
  // because the codec is handed raw pointers to them.
  pic_bitmap = new vcl::TBitmap();
  BitmapHWL = new vcl::TBitmap();
  pic_width = pic_height = 1;
  pic_bpp = 24;
  for (auto* t : {&pic_quantfactor, &pic_quantfactorr, &pic_quantfactorg, &pic_quantfactorb})
    t->assign(HWLTableEntries, 0.0);
  init_dirty_flag = true;
}

// Pointers are nulled after the delete, so a second call deletes nothing twice. The destructor can
// call this because FWork, which both freeMem methods use, is destroyed only after the destructor
// body ends.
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

// Only the working bitmap changes here; pic_width and pic_height follow later, when
// WriteHWLToStream takes them from it.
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

// Pixels must hold Width * Height * 4 bytes with no padding between rows. Null pixels or a size of
// zero or less leave a 1 x 1 bitmap, which WriteHWLToStream declines to write.
void TWavelet::SetSourceImage(const uint8_t* Pixels, int32_t Width, int32_t Height) {
  if (!Pixels || Width <= 0 || Height <= 0) Width = Height = 0;
  pic_bitmap->Assign(nullptr);
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  pic_bitmap->SetSize(Width + 1, Height + 1);
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = pic_bitmap->ScanLine(y);
    // Copied row by row, as the bitmap's rows are one pixel wider than the source's. The size_t
    // casts keep the offset from overflowing 32 bits.
    std::memcpy(row, Pixels + size_t(y) * size_t(Width) * 4, size_t(Width) * 4);
  }
}

// Uses the deepest level found by the last getMaxSubdivisionDepth call, so the size should be
// known first.
void TWavelet::SetDefault() {
  pic_subdivisiondepth = MaxSubdivisionSpin;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
}

// These are also the settings of the decoder's second coding, so ReadHWLFromStream calls this to
// make the fields describe the recoded planes.
void TWavelet::SetBest() {
  pic_subdivisiondepth = 0;
  pic_eps = 0;
  pic_quantbitsy = pic_quantbitsu = pic_quantbitsv = 8;
}

// Maps quality to threshold, depth and bit widths by integer division. Q = 75 gives e = 25, so
// pic_eps 5 and depth 1; t = 5, so 6 bits for all three widths. Q = 100 gives threshold 0, depth 0
// and 8 bits; Q = 0 gives threshold 20, depth 7, 3 bits for y and 1 for u and v. The depth may
// exceed what the picture allows until getMaxSubdivisionDepth lowers it.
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

// Counts how often both sides halve evenly, then holds back two levels. For 640 x 480 the loop
// sees 640x480, 320x240, 160x120, 80x60, 40x30 and 20x15, where 15 is odd: n = 6 and the limit is
// 4. An odd side at the start gives 0. A deeper pic_subdivisiondepth is overwritten with the limit
// and stays lowered for later pictures.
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

// Calls the picture grey only if blue, green and red agree in every pixel; the first coloured
// pixel ends the scan. A bitmap that is not 32-bit at the current size leaves pic_bpp as it was,
// which is why ReLoad converts the format first.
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
  SizePlane(pic_qHWL, n);
  // The byte count is that of the largest plane asked for since the last free, matching a plane
  // that never shrinks.
  BufSizeGS = std::max<int64_t>(BufSizeGS, int64_t(n * sizeof(int16_t)));
}

// The workspace is shared by grey and colour work, so freeing either kind also drops the decoded
// samples in FWork.
void TWavelet::freeMemGS() {
  ReleasePlane(pic_qHWL);
  for (auto& s : FWork->Samples) s.Release();
  *FWork = hwl_codec::TWorkspace();
  BufSizeGS = 0;
}

void TWavelet::allocMemRGB() {
  const size_t n = PixelCount();
  for (auto* p : {&pic_qHWLr, &pic_qHWLg, &pic_qHWLb}) SizePlane(*p, n);
  // Counts the bytes of one plane, not of the three together.
  BufSizeRGB = std::max<int64_t>(BufSizeRGB, int64_t(n * sizeof(int16_t)));
}

void TWavelet::freeMemRGB() {
  for (auto* p : {&pic_qHWLr, &pic_qHWLg, &pic_qHWLb}) ReleasePlane(*p);
  *FWork = hwl_codec::TWorkspace();
  BufSizeRGB = 0;
}

// Tests with >= because planes keep their length when a smaller picture follows a larger one; for
// the same reason, loops run to the pixel count and not to size().
bool TWavelet::PlanesHold(size_t n) const {
  if (pic_bpp == 8) return pic_qHWL.size() >= n;
  return pic_qHWLr.size() >= n && pic_qHWLg.size() >= n && pic_qHWLb.size() >= n;
}

// Reads pic_bitmap and fills the planes and tables. When a precondition fails it returns silently
// and the planes keep their old content, so the caller has to set size, format and allocation
// beforehand.
void TWavelet::CodeBitmap() {
  const uint32_t w = pic_width, h = pic_height, d = pic_subdivisiondepth;
  const size_t n = PixelCount();
  // The tables hold the bands of at most HWLMaxDepth + 1 levels.
  if (d > HWLMaxDepth || (pic_bpp != 8 && pic_bpp != 24) || !PlanesHold(n) || !Is32Bit(pic_bitmap, w, h)) return;
  const bool grey = pic_bpp == 8;
  // Plane order is red, green, blue, and a grey picture uses slot 0 alone.
  int16_t* q[3] = {grey ? pic_qHWL.data() : pic_qHWLr.data(), grey ? nullptr : pic_qHWLg.data(),
                   grey ? nullptr : pic_qHWLb.data()};
  if (w > 3000 || h > 3000) {
    // The quantiser codes no plane this large: the planes are written as zeros.
    for (int p = 0; p < (grey ? 1 : 3); ++p) std::fill_n(q[p], n, 0);
    return;
  }
  double* tables[3] = {grey ? pic_quantfactor.data() : pic_quantfactorr.data(), pic_quantfactorg.data(),
                       pic_quantfactorb.data()};
  const uint32_t qb[3] = {pic_quantbitsy, pic_quantbitsu, pic_quantbitsv};
  const std::vector<uint8_t*> rows = Rows(pic_bitmap, h);
  hwl_codec::CodePlanes(
      grey ? 1 : 3,
      [&](size_t y, double* r, double* g, double* b) {
        const uint8_t* px = rows[y];
        if (grey) {
          // In a grey picture the three colour bytes are equal, so the first one stands for the
          // pixel.
          for (uint32_t x = 0; x < w; ++x) r[x] = px[size_t(x) * 4];
          return;
        }
        for (uint32_t x = 0; x < w; ++x, px += 4) {
          // Bitmap bytes run blue, green, red: the bytes 10, 20, 30 give b = 10, g = 20, r = 30.
          // The fourth byte is skipped.
          b[x] = px[0];
          g[x] = px[1];
          r[x] = px[2];
        }
      },
      w, h, d, double(pic_eps), qb, q, tables, *FWork);
}

// Inverts the quantised planes into the sample planes in FWork. With RecodeAtDepth0 it also codes
// those samples again, and the new code replaces the planes and tables it was decoded from;
// without it, they stay for RecodeSamplesToResult to pick up.
void TWavelet::InvertToSamples(bool RecodeAtDepth0) {
  const uint32_t w = pic_width, h = pic_height;
  const bool grey = pic_bpp == 8;
  const int planes = grey ? 1 : 3;
  const int16_t* q[3] = {grey ? pic_qHWL.data() : pic_qHWLr.data(), grey ? nullptr : pic_qHWLg.data(),
                         grey ? nullptr : pic_qHWLb.data()};
  const double* tables[3] = {grey ? pic_quantfactor.data() : pic_quantfactorr.data(), pic_quantfactorg.data(),
                             pic_quantfactorb.data()};
  double* S[3] = {};
  for (int p = 0; p < planes; ++p) S[p] = FWork->Samples[p].Get(PixelCount());
  // The decoder's re-encode takes each pair of rows as soon as it is there.
  hwl_codec::TRecodeDepth0 recode(planes, S, w, h);
  const bool fused = RecodeAtDepth0 && recode.Active();
  hwl_codec::InvertPlanes(planes, q, tables, w, h, pic_subdivisiondepth, *FWork,
                          [&](size_t y, const double* const* rows) {
                            for (int p = 0; p < planes; ++p) std::copy_n(rows[p], w, S[p] + y * w);
                            // A pair is complete once its odd row is in: row 1 hands over pair 0,
                            // row 3 pair 1. With h = 5, row 4 has no partner and triggers no pair.
                            if (fused && (y & 1) && y / 2 < h / 2) recode.Pair(y / 2);
                          });
  if (!RecodeAtDepth0) return;
  int16_t* out[3] = {grey ? pic_qHWL.data() : pic_qHWLr.data(), grey ? nullptr : pic_qHWLg.data(),
                     grey ? nullptr : pic_qHWLb.data()};
  double* outTables[3] = {grey ? pic_quantfactor.data() : pic_quantfactorr.data(), pic_quantfactorg.data(),
                          pic_quantfactorb.data()};
  // Must come after InvertPlanes has returned, because it writes to the very planes and tables the
  // inverse reads. It also runs when recode was not active and no pair was handed over.
  recode.Finish(out, outTables);
}

// Inverts the planes with the current pic_subdivisiondepth, which therefore has to be the depth
// they were last coded at. BitmapHWL must already be 32-bit at the picture's size, as ReLoadHWL
// makes it; otherwise nothing is drawn.
void TWavelet::ResultFromPlanes() {
  const uint32_t w = pic_width, h = pic_height;
  const bool grey = pic_bpp == 8;
  if (!Is32Bit(BitmapHWL, w, h) || !PlanesHold(PixelCount()) || w == 0 || h == 0) return;
  const int16_t* q[3] = {grey ? pic_qHWL.data() : pic_qHWLr.data(), grey ? nullptr : pic_qHWLg.data(),
                         grey ? nullptr : pic_qHWLb.data()};
  const double* tables[3] = {grey ? pic_quantfactor.data() : pic_quantfactorr.data(), pic_quantfactorg.data(),
                             pic_quantfactorb.data()};
  const std::vector<uint8_t*> out = Rows(BitmapHWL, h);
  hwl_codec::InvertPlanes(grey ? 1 : 3, q, tables, w, h, pic_subdivisiondepth, *FWork,
                          [&](size_t y, const double* const* rows) {
                            uint8_t* px = out[y];
                            if (grey) {
                              for (uint32_t x = 0; x < w; ++x, px += 4) {
                                px[0] = px[1] = px[2] = hwl_codec::SampleToByte(rows[0][x]);
                                px[3] = 0;
                              }
                              return;
                            }
                            for (uint32_t x = 0; x < w; ++x, px += 4) {
                              // Plane 2 is blue and goes to the first byte, the reverse of the
                              // unpacking in CodeBitmap. The fourth byte is written as 0.
                              px[0] = hwl_codec::SampleToByte(rows[2][x]);
                              px[1] = hwl_codec::SampleToByte(rows[1][x]);
                              px[2] = hwl_codec::SampleToByte(rows[0][x]);
                              px[3] = 0;
                            }
                          });
  // Keeps the copy that GetBitmapHWL handed out in step with the new result.
  if (FZNBitmapHWL) FZNBitmapHWL->AssignBitmap(BitmapHWL, false, false);
}

// Needs the samples that InvertToSamples(false) left in FWork for the same picture size. They are
// coded with the current settings, overwriting planes and tables, and then drawn into BitmapHWL.
void TWavelet::RecodeSamplesToResult() {
  const uint32_t w = pic_width, h = pic_height, d = pic_subdivisiondepth;
  const bool grey = pic_bpp == 8;
  const int planes = grey ? 1 : 3;
  int16_t* q[3] = {grey ? pic_qHWL.data() : pic_qHWLr.data(), grey ? nullptr : pic_qHWLg.data(),
                   grey ? nullptr : pic_qHWLb.data()};
  double* tables[3] = {grey ? pic_quantfactor.data() : pic_quantfactorr.data(), pic_quantfactorg.data(),
                       pic_quantfactorb.data()};
  double* S[3] = {};
  for (int p = 0; p < planes; ++p) S[p] = FWork->Samples[p].Get(PixelCount());
  // The u and v widths are ignored for grey, which has a single plane; SaveHWL writes them as 0
  // there, so testing them would keep such files off this path.
  if (d == 0 && pic_eps == 0 && pic_quantbitsy == 8 && (grey || (pic_quantbitsu == 8 && pic_quantbitsv == 8))) {
    // The decoder's re-encode: depth 0 and 8 bits, in place in the sample planes.
    hwl_codec::RecodeSamplesDepth0(planes, S, w, h, q, tables);
  } else {
    const uint32_t qb[3] = {pic_quantbitsy, pic_quantbitsu, pic_quantbitsv};
    hwl_codec::CodePlanes(
        planes,
        [&](size_t y, double* r, double* g, double* b) {
          double* out[3] = {r, g, b};
          // The samples take the place of bitmap rows as the coder's input.
          for (int p = 0; p < planes; ++p) std::copy_n(S[p] + y * w, w, out[p]);
        },
        w, h, d, double(pic_eps), qb, q, tables, *FWork);
  }
  ResultFromPlanes();
}

// The stream must stand at the start of the image, header included, so both callers seek back
// after peeking at it. pic_bpp must already come from that header. False means the planes could
// not be read, and no samples are made.
bool TWavelet::ReadPlanes(vcl::TStream* Stream, const HWL_Header& Header, bool RecodeAtDepth0) {
  if (pic_bpp == 8) {
    allocMemGS();
    if (!::ReadHWLFromStream(Stream, Header, pic_qHWL.data(), nullptr, nullptr, pic_quantfactor.data(), nullptr,
                             nullptr))
      return false;
  } else {
    allocMemRGB();
    if (!::ReadHWLFromStream(Stream, Header, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(),
                             pic_quantfactorr.data(), pic_quantfactorg.data(), pic_quantfactorb.data()))
      return false;
  }
  InvertToSamples(RecodeAtDepth0);
  return true;
}

void TWavelet::WriteHWLToStream(vcl::TStream* Stream) {
  if (!Stream) return;
  const int32_t w = pic_bitmap->GetWidth(), h = pic_bitmap->GetHeight();
  // An empty source still yields a 1 x 1 bitmap through the added row and column, and it stops
  // here.
  if (w < 2 || h < 2) return;
  // What no reader would take is not written.
  if (w > 0xFFFF || h > 0xFFFF || uint64_t(w) * uint64_t(h) > HWLMaxPixels)
    throw vcl::EWriteError("HWL pictures are limited to 8192 x 8192 pixels (and 65535 on a side); this one is " +
                           std::to_string(w) + " x " + std::to_string(h));
  pic_width = uint32_t(w);
  pic_height = uint32_t(h);
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  // The added row and column count here: a 639 x 479 source is coded as 640 x 480 and may go to
  // depth 4, while a 640 x 480 source becomes 641 x 481, which is odd and forces depth 0.
  getMaxSubdivisionDepth();
  if (pic_bpp == 8)
    allocMemGS();
  else if (pic_bpp == 24)
    allocMemRGB();
  else
    return;
  CodeBitmap();
  if (pic_bpp == 8)
    ::WriteHWLToStream(Stream, pic_qHWL.data(), nullptr, nullptr, pic_width, pic_height, 8, pic_subdivisiondepth,
                       pic_quantfactor.data(), nullptr, nullptr, pic_quantbitsy, pic_quantbitsu, pic_quantbitsv);
  else
    ::WriteHWLToStream(Stream, pic_qHWLr.data(), pic_qHWLg.data(), pic_qHWLb.data(), pic_width, pic_height, 24,
                       pic_subdivisiondepth, pic_quantfactorr.data(), pic_quantfactorg.data(),
                       pic_quantfactorb.data(), pic_quantbitsy, pic_quantbitsu, pic_quantbitsv);
}

// Takes over the header's values unchecked, so callers test HWLHeaderValid first. The threshold
// becomes 0, which the depth 0 shortcut in RecodeSamplesToResult requires.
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

// Only shapes the result bitmap; ResultFromPlanes fills it.
void TWavelet::ReLoadHWL() {
  BitmapHWL->SetPixelFormat(vcl::pf32bit);
  BitmapHWL->SetSize(int32_t(pic_width), int32_t(pic_height));
}

void TWavelet::ReadHWLFromStream(vcl::TStream* Stream) {
  if (!Stream) return;
  const int64_t start = Stream->GetPosition();
  // A stream too short for a header is left at its position with no field changed.
  if (Stream->GetSize() - start < int64_t(HWLHeaderSize)) return;
  uint8_t raw[HWLHeaderSize];
  Stream->ReadBuffer(raw, HWLHeaderSize);
  const HWL_Header header = HWLHeaderFromBytes(raw);
  // A header no reader can decode changes nothing: its sizes would size every plane.
  if (!HWLHeaderValid(header)) return;
  SetHWL(header);
  ReLoadHWL();
  // Back to the header, since ReadPlanes expects the whole image from its first byte.
  Stream->SetPosition(start);
  // A cut image makes no new picture. Nothing is allocated for its planes (a short packet can
  // claim a large picture), and the stream is left where the image reader stops.
  const uint64_t available = uint64_t(Stream->GetSize() - start);
  if (available < HWLImageBytes(header)) {
    freeMemGS();
    freeMemRGB();
    Stream->SetPosition(start + int64_t(HWLBytesRead(header, available)));
    return;
  }
  // The decoded picture is coded once more at depth 0, threshold 0 and 8-bit widths (while it is
  // decoded); that reconstruction is the result image.
  if (!ReadPlanes(Stream, header, true)) return;
  // Has to stand between these two calls. ReadPlanes needs the file's own depth to invert the
  // planes, but leaves them recoded at depth 0, and ResultFromPlanes must invert them at that
  // depth.
  SetBest();
  ResultFromPlanes();
}

// Unlike ReadHWLFromStream, this reports a bad header or a short file by throwing, and it codes
// the second time with the file's settings instead of the best ones.
void TWavelet::OpenHWL(const std::string& Filename) {
  // One open file serves the header and the planes.
  vcl::TFileStream file(Filename, vcl::fmOpenRead | vcl::fmShareDenyWrite);
  uint8_t raw[HWLHeaderSize];
  file.ReadBuffer(raw, HWLHeaderSize);
  const HWL_Header header = HWLHeaderFromBytes(raw);
  if (!HWLHeaderValid(header)) throw vcl::EReadError("Invalid HWL image in file \"" + Filename + "\"");
  SetHWL(header);
  file.SetPosition(0);
  // The length is tested first, so a cut file throws before any plane is allocated.
  if (uint64_t(file.GetSize()) < HWLImageBytes(header) || !ReadPlanes(&file, header, false))
    throw vcl::EReadError("Stream read error");
  // Coded once more with the file's own depth (as far as the size allows) and bit widths.
  getMaxSubdivisionDepth();
  ReLoadHWL();
  RecodeSamplesToResult();
}

// Writes the planes as they stand, without coding pic_bitmap again. Planes too small for the
// current size count as no image and throw.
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
  // The flag set by Init lets one load through; later calls return without opening the file. It is
  // cleared last, so a load that throws can be tried again.
  if (!init_dirty_flag) return;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
  {
    // The inner block closes the file before the picture is prepared.
    vcl::TFileStream file(Filename, vcl::fmOpenRead | vcl::fmShareDenyWrite);
    pic_bitmap->LoadFromStream(&file);
  }
  ReLoad();
  // Replaces the depth ReLoad has just chosen. If the size allows less than 3, WriteHWLToStream
  // lowers it before coding.
  pic_subdivisiondepth = 3;
  ReLoadHWL();
  init_dirty_flag = false;
}

// Prepares everything for the picture now in pic_bitmap. The order matters: getBPP needs the size
// and the 32-bit format, and the allocation needs the pic_bpp it finds.
void TWavelet::ReLoad() {
  pic_width = uint32_t(std::max(pic_bitmap->GetWidth(), 0));
  pic_height = uint32_t(std::max(pic_bitmap->GetHeight(), 0));
  pic_bitmap->SetPixelFormat(vcl::pf32bit);
  getBPP();
  getMaxSubdivisionDepth();
  // Prepared planes are cleared; the pixels are read from the working bitmap when it is coded.
  if (pic_bpp == 8) {
    allocMemGS();
    std::fill_n(pic_qHWL.begin(), PixelCount(), 0);
  } else {
    allocMemRGB();
    for (auto* p : {&pic_qHWLr, &pic_qHWLg, &pic_qHWLb}) std::fill_n(p->begin(), PixelCount(), 0);
  }
  ReLoadHWL();
  // Starts from the deepest level allowed, with the same values as SetDefault.
  pic_subdivisiondepth = MaxSubdivisionSpin;
  pic_eps = 25;
  pic_quantbitsy = 6;
  pic_quantbitsu = 8;
  pic_quantbitsv = 8;
}

// Makes the copy on first request and returns the same object afterwards, which ResultFromPlanes
// refreshes. It belongs to this object and is deleted in FreeData, so callers must not delete it
// or keep it longer.
TZNXBitmap* TWavelet::GetBitmapHWL() {
  if (!FZNBitmapHWL) {
    FZNBitmapHWL = new TZNXBitmap();
    FZNBitmapHWL->AssignBitmap(BitmapHWL, false, false);
  }
  return FZNBitmapHWL;
}
