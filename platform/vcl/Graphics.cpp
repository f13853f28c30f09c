/*
 * Holds the drawing tools, the bitmap with its BMP reading and writing, and the canvas that turns
 * drawing calls into pixels. Pens, brushes and fonts report a real change through OnChange. A
 * canvas draws either on its bitmap or on a surface set from outside; drawing calls shift their
 * coordinates by the origin and get from Target the surface and the rectangles they may touch,
 * which the gdi functions then fill. Bitmaps keep their rows top-down and padded to four bytes,
 * while BMP streams are written bottom-up, so loading and saving turn the rows over.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/Text.h"
#include "platform/vcl/BmpFormat.h"
#include "platform/vcl/Streams.h"

namespace vcl {

// ---- Colours ----

namespace {

// The platform's standard default colours of the screen elements, by element index.
constexpr TColor kSystemColors[] = {
    RGB(200, 200, 200),  // 0 scroll bar
    RGB(0, 0, 0),        // 1 background
    RGB(153, 180, 209),  // 2 active caption
    RGB(191, 205, 219),  // 3 inactive caption
    RGB(240, 240, 240),  // 4 menu
    RGB(255, 255, 255),  // 5 window
    RGB(100, 100, 100),  // 6 window frame
    RGB(0, 0, 0),        // 7 menu text
    RGB(0, 0, 0),        // 8 window text
    RGB(0, 0, 0),        // 9 caption text
    RGB(180, 180, 180),  // 10 active border
    RGB(244, 247, 252),  // 11 inactive border
    RGB(171, 171, 171),  // 12 application work space
    RGB(0, 120, 215),    // 13 highlight
    RGB(255, 255, 255),  // 14 highlight text
    RGB(240, 240, 240),  // 15 button face
    RGB(160, 160, 160),  // 16 button shadow
    RGB(109, 109, 109),  // 17 grey text
    RGB(0, 0, 0),        // 18 button text
    RGB(0, 0, 0),        // 19 inactive caption text
    RGB(255, 255, 255),  // 20 button highlight
    RGB(105, 105, 105),  // 21 3-D dark shadow
    RGB(227, 227, 227),  // 22 3-D light
    RGB(0, 0, 0),        // 23 tool-tip text
    RGB(255, 255, 225),  // 24 tool-tip background
    RGB(0, 0, 0),        // 25 (unused)
    RGB(0, 102, 204),    // 26 hot-tracked item
    RGB(185, 209, 234),  // 27 gradient of the active caption
    RGB(215, 228, 242),  // 28 gradient of the inactive caption
    RGB(0, 120, 215),    // 29 highlighted menu item
    RGB(240, 240, 240),  // 30 menu bar
};

// Atomic, so it can be read and set from different threads without a lock.
std::atomic<int32_t> gPixelsPerInch{96};

// Resolves system colours first, so callers may pass either kind of TColor.
gdi::TPixel ToPixel(TColor Color) {
  const uint32_t c = static_cast<uint32_t>(ColorToRGB(Color));
  return gdi::MakePixel(GetRValue(c), GetGValue(c), GetBValue(c));
}

// A pixel has red in bits 16 to 23, a TColor has it in the lowest byte. 0x00FF8000 therefore
// becomes 0x000080FF, and the pixel's top byte is dropped.
TColor FromPixel(gdi::TPixel P) {
  return RGB(static_cast<uint8_t>(P >> 16), static_cast<uint8_t>(P >> 8), static_cast<uint8_t>(P));
}

// The default covers psSolid and psInsideFrame as well as psClear; the drawing methods test for
// psClear themselves before they draw a line.
gdi::TLineStyle LineStyle(TPenStyle Style) {
  switch (Style) {
    case psDash: return gdi::TLineStyle::Dash;
    case psDot: return gdi::TLineStyle::Dot;
    case psDashDot: return gdi::TLineStyle::DashDot;
    case psDashDotDot: return gdi::TLineStyle::DashDotDot;
    default: return gdi::TLineStyle::Solid;
  }
}

// Lets callers name any two opposite corners. From here on Left <= Right and Top <= Bottom hold.
TRect Normalized(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  return {std::min(X1, X2), std::min(Y1, Y2), std::max(X1, X2), std::max(Y1, Y2)};
}

}  // namespace

// A negative value is a system colour with its table index in the low byte: 0x80000005 gives entry
// 5, white. An index past the last entry, 30, gives black, and other colours come back unchanged.
TColor ColorToRGB(TColor Color) {
  if (Color < 0) {
    const uint32_t index = static_cast<uint32_t>(Color) & 0xFF;
    return index < std::size(kSystemColors) ? kSystemColors[index] : clBlack;
  }
  return Color;
}

int32_t ScreenPixelsPerInch() { return gPixelsPerInch.load(); }

// Values below 1 become 96, which keeps the divisor in the font size arithmetic above zero. Fonts
// that already exist keep the density they were made with.
void SetScreenPixelsPerInch(int32_t Value) { gPixelsPerInch.store(Value < 1 ? 96 : Value); }

// ---- Pens, brushes, fonts ----

void TGraphicsObject::Changed() {
  if (OnChange) OnChange(this);
}

void TPen::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Changed();
}

void TPen::SetWidth(int32_t Value) {
  // Raised to 1 before the comparison, so setting 0 on a pen of width 1 is no change and raises no
  // OnChange.
  Value = std::max(Value, 1);
  if (Value == FWidth) return;
  FWidth = Value;
  Changed();
}

void TPen::SetStyle(TPenStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

// Copies the fields directly and reports once, where the setters would report up to three times.
// Assigning a pen to itself does nothing, and other source types go to the base class.
void TPen::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TPen*>(Source)) {
    if (p == this) return;
    FColor = p->FColor;
    FWidth = p->FWidth;
    FStyle = p->FStyle;
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

void TBrush::SetColor(TColor Value) {
  // Choosing a colour makes a clear brush solid again.
  if (Value == FColor && FStyle != bsClear) return;
  FColor = Value;
  if (FStyle == bsClear) FStyle = bsSolid;
  Changed();
}

void TBrush::SetStyle(TBrushStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

void TBrush::Assign(TPersistent* Source) {
  if (auto* b = dynamic_cast<TBrush*>(Source)) {
    if (b == this) return;
    FColor = b->FColor;
    FStyle = b->FStyle;
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// Starts at 8 points. At 96 pixels per inch that is 8 * 96 / 72 = 10.67, rounded to 11 and stored
// as -11; a negative height is the Windows way to give the character height.
TFont::TFont() : FPixelsPerInch(ScreenPixelsPerInch()) { FHeight = -MulDiv(8, FPixelsPerInch, 72); }

void TFont::SetName(const std::string& Value) {
  if (Value == FName) return;
  FName = Value;
  Changed();
}

// The reverse of SetSize: -11 at 96 pixels per inch gives 8.25, rounded to 8. The size is computed
// from the height each time, so rounding can make it differ from the size once set.
int32_t TFont::GetSize() const { return -MulDiv(FHeight, 72, FPixelsPerInch); }

void TFont::SetSize(int32_t Value) { SetHeight(-MulDiv(Value, FPixelsPerInch, 72)); }

void TFont::SetHeight(int32_t Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Changed();
}

void TFont::SetCharset(TFontCharset Value) {
  if (Value == FCharset) return;
  FCharset = Value;
  Changed();
}

// The height in pixels stays, so the point size changes: a height of -11 reads as 8 points at 96
// and as 4 at 192. Values below 1 are ignored, as GetSize divides by this.
void TFont::SetPixelsPerInch(int32_t Value) {
  if (Value < 1 || Value == FPixelsPerInch) return;
  FPixelsPerInch = Value;
  Changed();
}

void TFont::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    if (f == this) return;
    FName = f->FName;
    // The density travels with the height, so the copy reports the same point size as its source.
    FPixelsPerInch = f->FPixelsPerInch;
    FHeight = f->FHeight;
    FStyle = f->FStyle;
    FColor = f->FColor;
    FCharset = f->FCharset;
    Changed();
    return;
  }
  TGraphicsObject::Assign(Source);
}

// Carries what shapes the glyphs. The colour is not part of it; drawing methods pass that
// separately.
gdi::TFontSpec TFont::Spec() const {
  gdi::TFontSpec s;
  s.Name = FName;
  s.Height = FHeight;
  s.Bold = FStyle.Contains(fsBold);
  s.Italic = FStyle.Contains(fsItalic);
  s.Underline = FStyle.Contains(fsUnderline);
  s.StrikeOut = FStyle.Contains(fsStrikeOut);
  return s;
}

// ---- Bitmaps ----

TBitmap::TBitmap() : FPalette(256) {
  // The starting palette is a grey ramp, index 0 black to 255 white, so an 8-bit bitmap without
  // its own palette shows as greyscale.
  for (uint32_t i = 0; i < 256; ++i) FPalette[i] = gdi::MakePixel(uint8_t(i), uint8_t(i), uint8_t(i));
}

TBitmap::TBitmap(int32_t Width, int32_t Height) : TBitmap() { SetSize(Width, Height); }

TBitmap::~TBitmap() = default;

// Zero marks a format that cannot be stored, and Reallocate refuses it. pfDevice is kept as 24
// bits.
int32_t TBitmap::BitsFor(TPixelFormat Format) {
  switch (Format) {
    case pf8bit: return 8;
    case pf24bit:
    case pfDevice: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

// Rounds a row up to whole 32-bit units. Five pixels of 24 bits are 120 bits, so (120 + 31) / 32 =
// 4 units or 16 bytes, one of them padding. The product is taken in 64 bits.
int32_t TBitmap::StrideFor(int32_t Width, int32_t Bits) {
  return static_cast<int32_t>(((static_cast<int64_t>(Width) * Bits + 31) / 32) * 4);
}

// Changes size and format in one step, keeping the shared top-left part. The new buffer is
// complete before any field is changed, so an exception leaves the bitmap as it was.
void TBitmap::Reallocate(int32_t Width, int32_t Height, TPixelFormat Format) {
  if (Width < 0 || Height < 0) throw EInvalidGraphicOperation("Invalid bitmap size");
  const int32_t bits = BitsFor(Format);
  if (bits == 0) throw EInvalidGraphicOperation("Unsupported pixel format");
  // Rows and the whole image stay addressable with 32-bit offsets.
  const int64_t stride = ((static_cast<int64_t>(Width) * bits + 31) / 32) * 4;
  if (stride * Height > std::numeric_limits<int32_t>::max()) throw EInvalidGraphic("Bitmap is too large");
  const int32_t newStride = static_cast<int32_t>(stride);
  // Filled with zero, so newly gained area is black, or palette index 0 in an 8-bit bitmap.
  std::vector<uint8_t> bitsNew(static_cast<size_t>(stride * Height), 0);

  // Keep the pixels both shapes share, converted to the new format.
  const int32_t w = std::min(Width, FWidth), h = std::min(Height, FHeight);
  if (w > 0 && h > 0) {
    gdi::TSurface from = Surface();
    gdi::TSurface to;
    to.Bits = bitsNew.data();
    to.Width = Width;
    to.Height = Height;
    to.Stride = newStride;
    to.BitsPerPixel = bits;
    to.Palette = FPalette.data();
    // With equal depth the bytes are copied as they are. Otherwise each row passes through full
    // pixels, and the palette translates to or from 8-bit indexes.
    if (from.BitsPerPixel == bits) {
      const size_t rowBytes = static_cast<size_t>(w) * static_cast<size_t>(bits / 8);
      for (int32_t y = 0; y < h; ++y) std::memcpy(to.Row(y), from.Row(y), rowBytes);
    } else {
      std::vector<gdi::TPixel> row(static_cast<size_t>(w));
      for (int32_t y = 0; y < h; ++y) {
        gdi::ReadRow(from, y, 0, w, row.data());
        gdi::WriteRow(to, y, 0, w, row.data());
      }
    }
  }
  // From here on, earlier ScanLine pointers and surfaces of this bitmap refer to the old buffer
  // and must not be used.
  FBits = std::move(bitsNew);
  FWidth = Width;
  FHeight = Height;
  FStride = newStride;
  FPixelFormat = Format;
}

void TBitmap::SetSize(int32_t Width, int32_t Height) {
  if (Width == FWidth && Height == FHeight) return;
  Reallocate(Width, Height, FPixelFormat);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  Reallocate(FWidth, FHeight, Value);
}

// Row 0 is the top row. The pointer covers one padded row and holds until the bitmap is resized,
// converted, assigned or loaded.
uint8_t* TBitmap::ScanLine(int32_t Row) {
  if (Row < 0 || Row >= FHeight || FWidth <= 0) throw EInvalidGraphicOperation("Scan line index out of range");
  return FBits.data() + static_cast<ptrdiff_t>(Row) * FStride;
}

// The const_cast is harmless here, because the other overload just checks the row and computes an
// address.
const uint8_t* TBitmap::ScanLine(int32_t Row) const { return const_cast<TBitmap*>(this)->ScanLine(Row); }

std::vector<TColor> TBitmap::GetPalette() const {
  std::vector<TColor> out;
  out.reserve(FPalette.size());
  for (gdi::TPixel p : FPalette) out.push_back(FromPixel(p));
  return out;
}

// Fills the whole palette: entries missing from Colors become black and surplus ones are ignored.
// The pixel indexes stay, so an 8-bit picture changes its look.
void TBitmap::SetPalette(const std::vector<TColor>& Colors) {
  for (size_t i = 0; i < FPalette.size(); ++i)
    FPalette[i] = i < Colors.size() ? ToPixel(Colors[i]) : gdi::MakePixel(0, 0, 0);
}

// Made on first use and owned by the bitmap. It asks the bitmap for its surface on each use, so it
// keeps working after a resize or a load.
TCanvas* TBitmap::Canvas() {
  if (!FCanvas) FCanvas.reset(new TCanvas(this));
  return FCanvas.get();
}

// A view of the bitmap's own memory, not a copy. An empty bitmap gives a default surface without
// bits.
gdi::TSurface TBitmap::Surface() {
  gdi::TSurface s;
  if (FWidth <= 0 || FHeight <= 0) return s;
  s.Bits = FBits.data();
  s.Width = FWidth;
  s.Height = FHeight;
  s.Stride = FStride;
  s.BitsPerPixel = BitsFor(FPixelFormat);
  s.Palette = FPalette.data();
  return s;
}

void TBitmap::Assign(TPersistent* Source) {
  // Null empties the bitmap but keeps its pixel format and palette for the next SetSize.
  if (Source == nullptr) {
    FBits.clear();
    FWidth = FHeight = FStride = 0;
    return;
  }
  if (auto* b = dynamic_cast<TBitmap*>(Source)) {
    if (b == this) return;
    // The pixels are copied, so the two bitmaps are independent afterwards. The canvas is left
    // out, since each bitmap's canvas draws on its own bitmap.
    FBits = b->FBits;
    FWidth = b->FWidth;
    FHeight = b->FHeight;
    FStride = b->FStride;
    FPixelFormat = b->FPixelFormat;
    FPalette = b->FPalette;
    return;
  }
  TGraphic::Assign(Source);
}

// ---- BMP streams ----

namespace {

// Bitmaps read from streams are at most this many pixels (of any shape).
constexpr int64_t kMaxStreamPixels = int64_t{8192} * 8192;

// Marked noreturn, so the switch over the bit count may leave format unset in its default branch.
[[noreturn]] void InvalidBmp() { throw EInvalidGraphic("Bitmap image is not valid"); }

}  // namespace

void TBitmap::LoadFromStream(TStream* Stream) {
  if (Stream == nullptr) throw EInvalidGraphicOperation("No stream");
  // Offsets in the file count from here, so a bitmap may be stored in the middle of a longer
  // stream.
  const int64_t start = Stream->GetPosition();
  const int64_t end = Stream->GetSize();
  const TBitmapFileHeader fh = ReadBmpFileHeader(Stream);
  const TBitmapInfoHeader ih = ReadBmpInfoHeader(Stream);
  if (fh.Type != kBmpSignature || ih.Size < kBmpInfoHeaderSize || ih.Size > 4096 || ih.Planes != 1) InvalidBmp();

  TPixelFormat format;
  switch (ih.BitCount) {
    case 8: format = pf8bit; break;
    case 24: format = pf24bit; break;
    case 32: format = pf32bit; break;
    default: InvalidBmp();
  }
  // 32-bit pixels may come with bit fields, if they describe the B, G, R, A byte order.
  if (ih.Compression == BI_BITFIELDS && ih.BitCount == 32) {
    // The masks follow the 40 bytes read: behind a 40-byte header, or inside a longer one.
    uint8_t masks[12];
    if (ih.Size != kBmpInfoHeaderSize && ih.Size < kBmpInfoHeaderSize + sizeof masks) InvalidBmp();
    Stream->ReadBuffer(masks, sizeof masks);
    // The masks for red, green and blue must match the memory order of 32-bit pixels here, so rows
    // can be copied without rearranging bytes.
    if (GetLE32(masks) != 0x00FF0000u || GetLE32(masks + 4) != 0x0000FF00u || GetLE32(masks + 8) != 0x000000FFu)
      InvalidBmp();
  } else if (ih.Compression != BI_RGB) {
    InvalidBmp();
  }

  // A negative height means rows stored top-down. It is negated in 64 bits, because the lowest
  // 32-bit value has no positive counterpart.
  const int64_t width = ih.Width, height = ih.Height < 0 ? -static_cast<int64_t>(ih.Height) : ih.Height;
  const bool topDown = ih.Height < 0;
  // Each side is checked against 67,108,864 before the two are multiplied, so the product stays
  // below 2^53 and cannot overflow.
  if (width < 0 || width > kMaxStreamPixels || height > kMaxStreamPixels || width * height > kMaxStreamPixels)
    InvalidBmp();

  // The palette follows the information header (and the masks of a 40-byte header).
  std::vector<TColor> palette;
  if (format == pf8bit) {
    // A count of zero stands for the full 256 colours in the BMP format. Fewer entries leave the
    // rest of the palette black through SetPalette.
    const uint32_t used = ih.ClrUsed == 0 ? 256 : ih.ClrUsed;
    if (used > 256) InvalidBmp();
    const int64_t at = start + kBmpFileHeaderSize + ih.Size;
    if (at + 4 * static_cast<int64_t>(used) > end) InvalidBmp();
    std::vector<uint8_t> entries(4 * size_t{used});
    Stream->SetPosition(at);
    Stream->ReadBuffer(entries.data(), static_cast<int64_t>(entries.size()));
    // Entries are stored as blue, green, red and a spare byte, so the order is reversed for RGB.
    for (uint32_t i = 0; i < used; ++i) palette.push_back(RGB(entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]));
  }

  const int64_t stride = ((width * ih.BitCount + 31) / 32) * 4;
  const int64_t dataPos = start + fh.OffBits;
  // The pixels must start behind both headers and end inside the stream. This is tested before the
  // bitmap and row buffer are allocated, so a header claiming more rows than the stream holds
  // costs no memory.
  if (fh.OffBits < kBmpFileHeaderSize + kBmpInfoHeaderSize || dataPos + stride * height > end) InvalidBmp();

  // Read into a new bitmap, so that a failure leaves this one as it was.
  TBitmap tmp;
  tmp.SetPixelFormat(format);
  tmp.SetSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
  if (format == pf8bit) tmp.SetPalette(palette);
  if (width > 0 && height > 0) {
    std::vector<uint8_t> rows(static_cast<size_t>(stride * height));
    Stream->SetPosition(dataPos);
    Stream->ReadBuffer(rows.data(), static_cast<int64_t>(rows.size()));
    // Leaves out the padding: five 24-bit pixels copy 15 of the 16 bytes in a row.
    const size_t rowBytes = static_cast<size_t>(width * ih.BitCount / 8);
    for (int64_t y = 0; y < height; ++y) {
      // Turns a bottom-up file over. With three rows, row 0 of the bitmap is read from file row 2.
      const int64_t from = topDown ? y : height - 1 - y;
      std::memcpy(tmp.ScanLine(static_cast<int32_t>(y)), rows.data() + from * stride, rowBytes);
    }
  }
  // Nothing after this point can fail. The canvas is not swapped, so a canvas obtained earlier
  // goes on drawing on this bitmap.
  FBits.swap(tmp.FBits);
  FPalette.swap(tmp.FPalette);
  FWidth = tmp.FWidth;
  FHeight = tmp.FHeight;
  FStride = tmp.FStride;
  FPixelFormat = tmp.FPixelFormat;
}

// Writes the two headers, then 256 palette entries for 8-bit bitmaps, then the rows. An empty
// bitmap ends after the headers and palette.
void TBitmap::SaveToStream(TStream* Stream) {
  if (Stream == nullptr) throw EInvalidGraphicOperation("No stream");
  const int32_t bits = BitsFor(FPixelFormat);
  const uint32_t paletteBytes = bits == 8 ? 256 * 4 : 0;
  const int64_t stride = StrideFor(FWidth, bits);
  const int64_t imageBytes = stride * FHeight;
  TBitmapFileHeader fh;
  // The pixels start at 14 + 40 = 54 bytes, or at 54 + 1024 = 1078 when a palette comes between.
  fh.OffBits = kBmpFileHeaderSize + kBmpInfoHeaderSize + paletteBytes;
  fh.Size = static_cast<uint32_t>(fh.OffBits + imageBytes);
  TBitmapInfoHeader ih;
  ih.Width = FWidth;
  ih.Height = FHeight;  // rows bottom-up
  ih.BitCount = static_cast<uint16_t>(bits);
  ih.SizeImage = static_cast<uint32_t>(imageBytes);
  ih.ClrUsed = bits == 8 ? 256 : 0;
  WriteBmpFileHeader(Stream, fh);
  WriteBmpInfoHeader(Stream, ih);
  if (bits == 8) {
    std::vector<uint8_t> entries(paletteBytes, 0);
    for (size_t i = 0; i < 256 && i < FPalette.size(); ++i) {
      const gdi::TPixel p = FPalette[i];
      entries[4 * i] = static_cast<uint8_t>(p);
      entries[4 * i + 1] = static_cast<uint8_t>(p >> 8);
      entries[4 * i + 2] = static_cast<uint8_t>(p >> 16);
    }
    Stream->WriteBuffer(entries.data(), paletteBytes);
  }
  if (imageBytes == 0) return;
  // Zero-filled, so the padding at the end of each row is written as zeros.
  std::vector<uint8_t> rows(static_cast<size_t>(imageBytes), 0);
  const size_t rowBytes = static_cast<size_t>(FWidth) * static_cast<size_t>(bits / 8);
  // The top row goes last: in a bitmap of three rows, row 0 lands in file row 2, as the positive
  // height in the header says.
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(rows.data() + static_cast<size_t>(FHeight - 1 - y) * static_cast<size_t>(stride), ScanLine(y),
                rowBytes);
  Stream->WriteBuffer(rows.data(), imageBytes);
}

// Stretches the whole bitmap into Rect with the canvas's copy mode. TCanvas::Draw and StretchDraw
// end up here for bitmaps.
void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (ACanvas == nullptr || GetEmpty()) return;
  ACanvas->CopyFrom(Rect, Surface(), TRect(0, 0, FWidth, FHeight), ACanvas->GetCopyMode());
}

// ---- Canvas ----

TCanvas::TCanvas() = default;

// Owner is the bitmap that owns this canvas, so the pointer is plain and is not freed here.
TCanvas::TCanvas(TBitmap* Owner) : FBitmap(Owner) {}

TCanvas::~TCanvas() = default;

// Takes raw memory as 32-bit pixels. The canvas keeps the pointer only, so the memory must outlive
// its use.
void TCanvas::SetSurface(uint8_t* Bits, int32_t Width, int32_t Height, ptrdiff_t Stride) {
  gdi::TSurface s;
  s.Bits = Bits;
  s.Width = Width;
  s.Height = Height;
  s.Stride = Stride;
  s.BitsPerPixel = 32;
  SetSurface(s);
}

void TCanvas::SetSurface(const gdi::TSurface& Surface) {
  // Surface() prefers a bitmap when there is one, so the link must be cut for the new surface to
  // take effect. Origin, limit, clip and native window stay as they were.
  FBitmap = nullptr;
  FSurface = Surface;
}

void TCanvas::ClearSurface() {
  FBitmap = nullptr;
  FNative = nullptr;
  FSurface = gdi::TSurface();
}

// Makes this canvas draw where another one draws. Target, origin, limit and clip are copied at
// this moment and do not follow later changes; pen, brush and font remain this canvas's own. Null
// resets the same set.
void TCanvas::SetHandle(gdi::HDC DC) {
  if (DC == Handle()) return;
  if (DC == nullptr) {
    ClearSurface();
    FOrigin = TPoint();
    FHasLimit = false;
    SelectClipRegion(nullptr);
    return;
  }
  const TCanvas* from = FromHandle(DC);
  // Raised before any field changes, so an unknown handle leaves the canvas as it was.
  if (from == nullptr) throw EInvalidGraphicOperation("The device context is not a canvas's");
  FBitmap = from->FBitmap;
  FSurface = from->FSurface;
  FNative = from->FNative;
  FOrigin = from->FOrigin;
  FHasLimit = from->FHasLimit;
  FLimit = from->FLimit;
  SelectClipRegion(from->FHasClip ? &from->FClip : nullptr);
}

// Fetched anew for each call, because a resize of the bitmap moves its memory.
gdi::TSurface TCanvas::Surface() const { return FBitmap ? FBitmap->Surface() : FSurface; }

// The limit is in device coordinates and is unaffected by the origin, unlike the clip region.
void TCanvas::SetDeviceLimit(const TRect& DeviceRect) {
  FHasLimit = true;
  FLimit = DeviceRect;
}

// The count is raised after the lock is taken and, in Unlock, lowered before it is released, so it
// changes only in the hands of the holder. Each Lock or successful TryLock needs its own Unlock.
void TCanvas::Lock() {
  FLock.lock();
  FLockCount.fetch_add(1);
}

bool TCanvas::TryLock() {
  if (!FLock.try_lock()) return false;
  FLockCount.fetch_add(1);
  return true;
}

void TCanvas::Unlock() {
  FLockCount.fetch_sub(1);
  FLock.unlock();
}

// Returns the former mode, so a caller can restore it. CopyFrom reads the mode to choose its
// filter.
int32_t TCanvas::SetStretchBltMode(int32_t Mode) {
  const int32_t old = FStretchBltMode;
  FStretchBltMode = Mode;
  return old;
}

// The part of the surface that may be drawn on, in device coordinates and before the clip region.
// It is empty without a usable surface or when the limit lies outside it.
TRect TCanvas::DeviceArea() const {
  const gdi::TSurface s = Surface();
  if (!s.Valid()) return TRect();
  TRect area = s.Bounds();
  if (FHasLimit && !IntersectRect(area, area, FLimit)) return TRect();
  return area;
}

int32_t TCanvas::PixelsPerInch() const { return ScreenPixelsPerInch(); }

gdi::TFontSpec TCanvas::TextFont() const { return FFont.Spec(); }

gdi::TPixel TCanvas::TextColor() const { return ToPixel(FFont.GetColor()); }

// False means text has no background, and Colour is then left untouched.
bool TCanvas::TextBackground(gdi::TPixel& Colour) const {
  if (FBrush.GetStyle() == bsClear) return false;
  Colour = ToPixel(FBrush.GetColor());
  return true;
}

// Builds what the gdi calls need: the surface and the device rectangles open to drawing. No
// rectangles means nothing is drawn, as with an empty clip region; having no clip region opens the
// whole area.
gdi::TTarget TCanvas::Target() const {
  gdi::TTarget t;
  t.Surface = Surface();
  const TRect area = DeviceArea();
  if (IsRectEmpty(area)) return t;
  if (!FHasClip) {
    t.Clip.push_back(area);
  } else {
    for (TRect r : FClip.Rects()) {
      // The clip region is kept in canvas coordinates. With an origin of 100, a span of 0..10
      // becomes 100..110 before it is cut to the area.
      OffsetRect(r, FOrigin.X, FOrigin.Y);
      if (IntersectRect(r, r, area)) t.Clip.push_back(r);
    }
  }
  // What is drawn now on the surface is what the control's own window is to show there.
  gdi::TNativeWindow* own = NativeWindow();
  // Asking for a target counts as drawing on its whole clip. Code that merely wants to read should
  // use Surface or DrawableRegion instead.
  if (own != nullptr && !own->Direct.Empty()) {
    gdi::TRegion drawn;
    for (const TRect& r : t.Clip) drawn.Union(r);
    own->SurfaceDrawn(drawn);
  }
  return t;
}

// The counterpart of Target in canvas coordinates: the area moves back by the origin and then
// meets the clip region, which needs no shift.
gdi::TRegion TCanvas::DrawableRegion() const {
  gdi::TRegion r;
  TRect area = DeviceArea();
  OffsetRect(area, -FOrigin.X, -FOrigin.Y);
  r.Set(area);
  if (FHasClip) r.Intersect(FClip);
  return r;
}

TRect TCanvas::GetClipRect() const { return DrawableRegion().Box(); }

// Null removes clipping, while an empty region blocks drawing. The region is copied, so the caller
// may change or free its own afterwards.
void TCanvas::SelectClipRegion(const gdi::TRegion* Region) {
  if (Region == nullptr) {
    FHasClip = false;
    FClip.Clear();
    return;
  }
  if (Region != &FClip) FClip = *Region;
  FHasClip = true;
}

void TCanvas::MoveTo(int32_t X, int32_t Y) { FPenPos = {X, Y}; }

void TCanvas::LineTo(int32_t X, int32_t Y) {
  if (FPen.GetStyle() != psClear)
    gdi::DrawLine(Target(), ToDevice(FPenPos.X, FPenPos.Y), ToDevice(X, Y), ToPixel(FPen.GetColor()), FPen.GetWidth(),
                  LineStyle(FPen.GetStyle()));
  // The pen position moves even when a clear pen draws nothing, so a chain of LineTo calls stays
  // connected.
  FPenPos = {X, Y};
}

void TCanvas::Polyline(const TPoint* Points, size_t Count) {
  if (Points == nullptr || Count < 2 || FPen.GetStyle() == psClear) return;
  // One target serves the whole line, so the clip rectangles are built once rather than for each
  // segment.
  const gdi::TTarget t = Target();
  const gdi::TPixel p = ToPixel(FPen.GetColor());
  for (size_t i = 0; i + 1 < Count; ++i)
    gdi::DrawLine(t, ToDevice(Points[i].X, Points[i].Y), ToDevice(Points[i + 1].X, Points[i + 1].Y), p,
                  FPen.GetWidth(), LineStyle(FPen.GetStyle()));
}

void TCanvas::Polygon(const TPoint* Points, size_t Count) {
  if (Points == nullptr || Count < 2) return;
  const gdi::TTarget t = Target();
  std::vector<TPoint> dev(Count);
  for (size_t i = 0; i < Count; ++i) dev[i] = ToDevice(Points[i].X, Points[i].Y);
  // Filled before the outline is drawn, so the pen stays visible on top.
  if (FBrush.GetStyle() != bsClear) gdi::FillPolygon(t, dev.data(), dev.size(), ToPixel(FBrush.GetColor()));
  if (FPen.GetStyle() != psClear) {
    const gdi::TPixel p = ToPixel(FPen.GetColor());
    for (size_t i = 0; i < Count; ++i)
      gdi::DrawLine(t, dev[i], dev[(i + 1) % Count], p, FPen.GetWidth(), LineStyle(FPen.GetStyle()));
  }
}

// Right and bottom edges are exclusive, so 0,0,10,10 covers pixels 0 to 9 each way. The cases are
// a clear pen, a solid or wide pen drawn as one shape, and a thin styled pen drawn side by side.
void TCanvas::Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const TRect r = ToDevice(Normalized(X1, Y1, X2, Y2));
  if (IsRectEmpty(r)) return;
  const gdi::TTarget t = Target();
  const bool fill = FBrush.GetStyle() != bsClear;
  const gdi::TPixel brush = ToPixel(FBrush.GetColor());
  if (FPen.GetStyle() == psClear) {
    // Without a pen the filled area is one pixel smaller on the right and at the bottom.
    if (fill) gdi::FillRect(t, TRect(r.Left, r.Top, r.Right - 1, r.Bottom - 1), brush);
    return;
  }
  const gdi::TPixel pen = ToPixel(FPen.GetColor());
  const TPenStyle style = FPen.GetStyle();
  // Dash styles apply to pens one pixel wide. A wider pen is drawn solid whatever its style.
  if (style == psSolid || style == psInsideFrame || FPen.GetWidth() > 1) {
    gdi::DrawShape(t, gdi::TRoundRect{r, 0, 0}, pen, FPen.GetWidth(), fill, brush);
    return;
  }
  // A styled outline: the inside first, then the four sides as one closed path.
  if (fill) gdi::FillRect(t, TRect(r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1), brush);
  // One is taken off right and bottom because lines run through pixels: for 0,0,10,10 the corners
  // are at 0 and 9.
  const TPoint path[] = {{r.Left, r.Top}, {r.Right - 1, r.Top}, {r.Right - 1, r.Bottom - 1}, {r.Left, r.Bottom - 1}};
  for (int i = 0; i < 4; ++i) gdi::DrawLine(t, path[i], path[(i + 1) % 4], pen, 1, LineStyle(style));
}

void TCanvas::FillRect(const TRect& R) {
  if (FBrush.GetStyle() == bsClear) return;
  gdi::FillRect(Target(), ToDevice(R), ToPixel(FBrush.GetColor()));
}

// Draws a frame one pixel thick with the brush, not the pen. The left and right strips leave out
// the top and bottom rows, which are already filled.
void TCanvas::FrameRect(const TRect& R) {
  if (FBrush.GetStyle() == bsClear || IsRectEmpty(R)) return;
  const TRect r = ToDevice(R);
  const gdi::TTarget t = Target();
  const gdi::TPixel p = ToPixel(FBrush.GetColor());
  gdi::FillRect(t, TRect(r.Left, r.Top, r.Right, r.Top + 1), p);
  gdi::FillRect(t, TRect(r.Left, r.Bottom - 1, r.Right, r.Bottom), p);
  gdi::FillRect(t, TRect(r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1), p);
  gdi::FillRect(t, TRect(r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1), p);
}

void TCanvas::Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  const TRect r = Normalized(X1, Y1, X2, Y2);
  // An ellipse is a rounded rectangle whose corner ellipse is as large as the whole. The
  // difference is taken in 64 bits and capped, since the distance between two 32-bit coordinates
  // may not fit in 32 bits.
  auto extent = [](int32_t a, int32_t b) {
    return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(b) - a, INT32_MAX));
  };
  RoundRect(r.Left, r.Top, r.Right, r.Bottom, extent(r.Left, r.Right), extent(r.Top, r.Bottom));
}

void TCanvas::RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3) {
  const TRect r = ToDevice(Normalized(X1, Y1, X2, Y2));
  if (IsRectEmpty(r)) return;
  const gdi::TTarget t = Target();
  const gdi::TRoundRect shape{r, X3, Y3};
  const bool fill = FBrush.GetStyle() != bsClear;
  if (FPen.GetStyle() == psClear) {
    if (fill) gdi::FillShape(t, shape, ToPixel(FBrush.GetColor()));
    return;
  }
  gdi::DrawShape(t, shape, ToPixel(FPen.GetColor()), FPen.GetWidth(), fill, ToPixel(FBrush.GetColor()));
}

// Tests the shifted point against the device area and the unshifted one against the clip region,
// each in its own coordinates. Device is set even when the answer is false.
bool TCanvas::Drawable(int32_t X, int32_t Y, TPoint& Device) const {
  Device = ToDevice(X, Y);
  if (!PtInRect(DeviceArea(), Device)) return false;
  return !FHasClip || FClip.Contains(X, Y);
}

TColor TCanvas::GetPixels(int32_t X, int32_t Y) const {
  TPoint d;
  // A point outside the drawable area reads as -1, which is not a colour; SetPixels ignores such a
  // point.
  if (!Drawable(X, Y, d)) return -1;
  return FromPixel(gdi::ReadPixel(Surface(), d.X, d.Y));
}

void TCanvas::SetPixels(int32_t X, int32_t Y, TColor Color) {
  TPoint d;
  if (Drawable(X, Y, d)) gdi::WritePixel(Surface(), d.X, d.Y, ToPixel(Color));
}

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  const gdi::TFontSpec spec = FFont.Spec();
  const std::u32string text = gdi::Utf8ToUtf32(Text);
  const gdi::TTarget t = Target();
  const TPoint d = ToDevice(X, Y);
  const int32_t width = gdi::TextWidth(spec, text);
  // The background reaches over the measured text width and the font's full height, and is filled
  // first so the glyphs lie on top.
  if (FBrush.GetStyle() != bsClear) {
    const gdi::TFontMetrics m = gdi::GetFontMetrics(spec);
    gdi::FillRect(t, TRect(d.X, d.Y, Shift(d.X, width), Shift(d.Y, m.Height)), ToPixel(FBrush.GetColor()));
  }
  gdi::RenderText(t, spec, d.X, d.Y, text, ToPixel(FFont.GetColor()));
  // The pen position ends at the right of the text, so the next text can start there.
  FPenPos = {Shift(X, width), Y};
}

int32_t TCanvas::TextWidth(const std::string& Text) { return TextExtent(Text).cx; }

int32_t TCanvas::TextHeight(const std::string& Text) { return TextExtent(Text).cy; }

// The height comes from the font alone, so an empty text has no width of its own but still a full
// line's height.
TSize TCanvas::TextExtent(const std::string& Text) {
  const gdi::TFontSpec spec = FFont.Spec();
  return {gdi::TextWidth(spec, gdi::Utf8ToUtf32(Text)), gdi::GetFontMetrics(spec).Height};
}

void TCanvas::TextRect(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text) {
  gdi::TTarget t = Target();
  const TRect r = ToDevice(Rect);
  std::vector<TRect> clip;
  // Narrows the target to Rect before filling or drawing, so long text is cut at its edges. Unlike
  // TextOut, the background covers the whole of Rect.
  for (const TRect& c : t.Clip) {
    TRect i;
    if (IntersectRect(i, c, r)) clip.push_back(i);
  }
  t.Clip = std::move(clip);
  if (FBrush.GetStyle() != bsClear) gdi::FillRect(t, r, ToPixel(FBrush.GetColor()));
  const TPoint d = ToDevice(X, Y);
  gdi::RenderText(t, FFont.Spec(), d.X, d.Y, gdi::Utf8ToUtf32(Text), ToPixel(FFont.GetColor()));
}

int32_t TCanvas::TextRect(TRect& Rect, std::string& Text, TTextFormat Format) {
  static const struct {
    TTextFormats Format;
    uint32_t Flag;
  } kFlags[] = {{tfBottom, gdi::DT_BOTTOM},         {tfCalcRect, gdi::DT_CALCRECT},
                {tfCenter, gdi::DT_CENTER},         {tfEndEllipsis, gdi::DT_END_ELLIPSIS},
                {tfLeft, gdi::DT_LEFT},             {tfModifyString, gdi::DT_MODIFYSTRING},
                {tfNoClip, gdi::DT_NOCLIP},         {tfNoPrefix, gdi::DT_NOPREFIX},
                {tfRight, gdi::DT_RIGHT},           {tfSingleLine, gdi::DT_SINGLELINE},
                {tfTop, gdi::DT_TOP},               {tfVerticalCenter, gdi::DT_VCENTER},
                {tfWordBreak, gdi::DT_WORDBREAK}};
  // The set is translated into DrawText flags one by one. Text and Rect are passed on as the
  // caller's own variables, since some of these formats return a new text or rectangle in them.
  uint32_t flags = 0;
  for (const auto& f : kFlags)
    if (Format.Contains(f.Format)) flags |= f.Flag;
  return gdi::DrawText(this, Text, Rect, flags);
}

void TCanvas::Draw(int32_t X, int32_t Y, TGraphic* Graphic) {
  if (Graphic == nullptr || Graphic->GetEmpty()) return;
  // The graphic draws itself at its natural size, so this works for any TGraphic; StretchDraw
  // differs just in the rectangle.
  Graphic->Draw(this, Bounds(X, Y, Graphic->GetWidth(), Graphic->GetHeight()));
}

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic) {
  if (Graphic == nullptr || Graphic->GetEmpty()) return;
  Graphic->Draw(this, Rect);
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  if (Canvas == nullptr) return;
  // Source is converted with the other canvas's origin, because its raw surface knows device
  // coordinates only. Dest is still in this canvas's coordinates, and CopyFrom shifts it.
  CopyFrom(Dest, Canvas->Surface(), Canvas->ToDevice(Source), FCopyMode);
}

// SourceRect must already be in the source surface's pixels. HALFTONE selects the area filter for
// scaling, and any other mode takes the nearest pixel.
bool TCanvas::CopyFrom(const TRect& Dest, const gdi::TSurface& Source, const TRect& SourceRect, uint32_t Rop) {
  const gdi::TStretchFilter filter =
      FStretchBltMode == gdi::HALFTONE ? gdi::TStretchFilter::Area : gdi::TStretchFilter::Nearest;
  return gdi::StretchCopy(Target(), ToDevice(Dest), Source, SourceRect, filter, Rop);
}

}  // namespace vcl
