#pragma once
// Graphics: colours, pens, brushes and fonts, bitmaps, and the canvas that draws on bitmaps and on
// the 32-bit surfaces of windows.
//
// Colours are TColor values 0x00BBGGRR (red in the low byte), or system colours (0xFF0000nn)
// resolved by ColorToRGB. Pixels in 32-bit surfaces are the bytes B, G, R, A (0xAARRGGBB as a
// little-endian 32-bit value); drawing writes A = 0xFF. Drawing follows the GDI rules: rectangles
// leave out their right and bottom edges, and a line leaves out its end point.

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Raster.h"
#include "platform/gdi/Text.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Set.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/Types.h"

namespace vcl {
class TCanvas;
class TStream;
}  // namespace vcl

namespace vcl {

// ---- Colours ----

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clLtGray = 0xC0C0C0;
constexpr TColor clDkGray = 0x808080;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

// System colours: clSystemColor plus the element's index.
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clMenuHighlight = clSystemColor | 29;
constexpr TColor clMenuBar = clSystemColor | 30;

// The colour value R | G << 8 | B << 16.
constexpr TColor RGB(uint8_t R, uint8_t G, uint8_t B) {
  return static_cast<TColor>(R | (static_cast<uint32_t>(G) << 8) | (static_cast<uint32_t>(B) << 16));
}
constexpr uint8_t GetRValue(uint32_t Color) { return static_cast<uint8_t>(Color); }
constexpr uint8_t GetGValue(uint32_t Color) { return static_cast<uint8_t>(Color >> 8); }
constexpr uint8_t GetBValue(uint32_t Color) { return static_cast<uint8_t>(Color >> 16); }

// A system colour becomes the fixed RGB value of its element (the standard defaults of the platform);
// every other value is returned as it is.
TColor ColorToRGB(TColor Color);

// The screen's pixels per inch: 96 unless set. A value below 1 sets 96 again.
int32_t ScreenPixelsPerInch();
void SetScreenPixelsPerInch(int32_t Value);

// ---- Exceptions ----

class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidGraphicOperation : public Exception {
 public:
  using Exception::Exception;
};

// ---- Pens, brushes, fonts ----

// Base of pens, brushes and fonts: OnChange fires after every change.
class TGraphicsObject : public TPersistent {
 public:
  std::function<void(TObject* Sender)> OnChange;

 protected:
  void Changed();
};

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

class TPen : public TGraphicsObject {
 public:
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  int32_t GetWidth() const { return FWidth; }
  void SetWidth(int32_t Value);  // values below 1 become 1
  TPenStyle GetStyle() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  void Assign(TPersistent* Source) override;

 private:
  TColor FColor = clBlack;
  int32_t FWidth = 1;
  TPenStyle FStyle = psSolid;
};

enum TBrushStyle : uint8_t { bsSolid, bsClear };

class TBrush : public TGraphicsObject {
 public:
  TColor GetColor() const { return FColor; }
  // Choosing a colour makes a bsClear brush bsSolid again.
  void SetColor(TColor Value);
  TBrushStyle GetStyle() const { return FStyle; }
  void SetStyle(TBrushStyle Value);
  void Assign(TPersistent* Source) override;

 private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
};

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle, 4>;

using TFontCharset = uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;
constexpr TFontCharset GB2312_CHARSET = 134;
constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
constexpr TFontCharset RUSSIAN_CHARSET = 204;

// A font: a family name, found among the installed fonts by name and style (DejaVu Sans when there is
// no such family), and a size, either in points (Size) or in pixels (Height), tied by the font's
// pixels per inch: Height = -MulDiv(Size, PixelsPerInch, 72). A negative Height is the character
// height, a positive one the cell height (ascent plus descent).
class TFont : public TGraphicsObject {
 public:
  TFont();  // "Tahoma", 8 points at the screen's pixels per inch, clWindowText, no style

  const std::string& GetName() const { return FName; }
  void SetName(const std::string& Value);
  int32_t GetSize() const;
  void SetSize(int32_t Value);
  int32_t GetHeight() const { return FHeight; }
  void SetHeight(int32_t Value);
  TFontStyles GetStyle() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  TColor GetColor() const { return FColor; }
  void SetColor(TColor Value);
  TFontCharset GetCharset() const { return FCharset; }
  void SetCharset(TFontCharset Value);
  // Taken from the screen when the font is made; changing it keeps Height.
  int32_t GetPixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int32_t Value);

  // Copies name, height, pixels per inch, style, colour and charset of another font.
  void Assign(TPersistent* Source) override;
  // The description the text engine draws with.
  gdi::TFontSpec Spec() const;

 private:
  std::string FName = "Tahoma";
  int32_t FPixelsPerInch = 96;
  int32_t FHeight = -11;
  TFontStyles FStyle;
  TColor FColor = clWindowText;
  TFontCharset FCharset = DEFAULT_CHARSET;
};

// ---- Graphics and bitmaps ----

// A picture that can draw itself on a canvas and be read from and written to a stream.
class TGraphic : public TPersistent {
 public:
  virtual int32_t GetWidth() const = 0;
  virtual int32_t GetHeight() const = 0;
  virtual void SetWidth(int32_t Value) = 0;
  virtual void SetHeight(int32_t Value) = 0;
  virtual bool GetEmpty() const { return GetWidth() <= 0 || GetHeight() <= 0; }
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;

 protected:
  friend class TCanvas;
  // Draws the picture into Rect of ACanvas, scaled to it.
  virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
};

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A bitmap in memory: rows top-down, each row starting on a 4-byte boundary. pf32bit pixels are
// B, G, R, A; pf24bit and pfDevice pixels B, G, R; pf8bit pixels are indexes into a palette of 256
// colours (grey levels unless set). Other pixel formats are refused. A new bitmap is empty and
// pfDevice; pixels that a resize adds are 0.
class TBitmap : public TGraphic {
 public:
  TBitmap();
  TBitmap(int32_t Width, int32_t Height);
  ~TBitmap() override;

  int32_t GetWidth() const override { return FWidth; }
  int32_t GetHeight() const override { return FHeight; }
  void SetWidth(int32_t Value) override { SetSize(Value, FHeight); }
  void SetHeight(int32_t Value) override { SetSize(FWidth, Value); }
  // Keeps the pixels that both sizes share.
  void SetSize(int32_t Width, int32_t Height);
  TPixelFormat GetPixelFormat() const { return FPixelFormat; }
  // Converts the pixels to the new format (to the nearest palette colour for pf8bit).
  void SetPixelFormat(TPixelFormat Value);

  // The first byte of row Row (0 is the top row). Raises EInvalidGraphicOperation when Row is out of
  // range.
  uint8_t* ScanLine(int32_t Row);
  const uint8_t* ScanLine(int32_t Row) const;
  // Bytes from one row to the next.
  int32_t GetBytesPerLine() const { return FStride; }

  // The palette of pf8bit bitmaps, as TColor values. Setting it keeps the pixel indexes; entries past
  // the given ones are black.
  std::vector<TColor> GetPalette() const;
  void SetPalette(const std::vector<TColor>& Colors);

  // The bitmap's canvas, made on first use; it draws on the bitmap's current pixels.
  TCanvas* Canvas();
  // The pixels as a surface (empty while the bitmap is).
  gdi::TSurface Surface();

  // From another bitmap: size, format, palette and pixels; nullptr empties the bitmap. Other sources
  // assign themselves (AssignTo).
  void Assign(TPersistent* Source) override;

  // BMP streams. The writer stores 8-bit bitmaps with their palette, 24- and 32-bit bitmaps as they
  // are (pfDevice as 24-bit), rows bottom-up. The reader takes uncompressed 8-, 24- and 32-bit files
  // (32-bit also with B, G, R bit fields), rows either way up, and raises EInvalidGraphic for anything
  // else and for headers that do not describe data present in the stream (this bitmap is then left
  // as it was).
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;

 protected:
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

 private:
  static int32_t BitsFor(TPixelFormat Format);
  static int32_t StrideFor(int32_t Width, int32_t Bits);
  void Reallocate(int32_t Width, int32_t Height, TPixelFormat Format);

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FStride = 0;
  TPixelFormat FPixelFormat = pfDevice;
  std::vector<uint8_t> FBits;
  std::vector<gdi::TPixel> FPalette;
  std::unique_ptr<TCanvas> FCanvas;
};

// ---- Canvas ----

// Raster operations of Draw, StretchDraw and CopyRect.
using TCopyMode = uint32_t;
constexpr TCopyMode cmSrcCopy = 0x00CC0020;
constexpr TCopyMode cmSrcPaint = 0x00EE0086;
constexpr TCopyMode cmSrcAnd = 0x008800C6;
constexpr TCopyMode cmSrcInvert = 0x00660046;
constexpr TCopyMode cmNotSrcCopy = 0x00330008;
constexpr TCopyMode cmDstInvert = 0x00550009;
constexpr TCopyMode cmBlackness = 0x00000042;
constexpr TCopyMode cmWhiteness = 0x00FF0062;

// Formats of TextRect, as the DT_ flags of gdi::DrawText.
enum TTextFormats : uint8_t {
  tfBottom,
  tfCalcRect,
  tfCenter,
  tfEndEllipsis,
  tfLeft,
  tfModifyString,
  tfNoClip,
  tfNoPrefix,
  tfRight,
  tfSingleLine,
  tfTop,
  tfVerticalCenter,
  tfWordBreak
};
using TTextFormat = TSet<TTextFormats, 13>;

// Draws with its pen (lines and outlines), brush (fills, and the background of text unless the brush
// is bsClear) and font (text) on a surface: the pixels of its bitmap, or a 32-bit surface handed to
// it. Coordinates are the canvas's own; Origin is where (0, 0) lies on the surface. Drawing stays
// inside the surface, inside the device limit when one is set, and inside the clip region when one is
// selected (in the canvas's coordinates). A canvas without a surface draws nothing.
class TCanvas : public TPersistent, public gdi::TDeviceContext {
 public:
  TCanvas();
  ~TCanvas() override;

  // ---- The surface ----
  // A 32-bit surface of Width x Height pixels whose rows lie Stride bytes apart; the canvas does not
  // own it.
  void SetSurface(uint8_t* Bits, int32_t Width, int32_t Height, ptrdiff_t Stride);
  void SetSurface(const gdi::TSurface& Surface);
  void ClearSurface();
  gdi::TSurface Surface() const override;
  bool HandleAllocated() const { return Surface().Valid(); }
  // The canvas as the device context that the gdi calls take.
  gdi::HDC Handle() { return this; }
  // The canvas behind a handle that Handle gave; nullptr for any other device context.
  static TCanvas* FromHandle(gdi::HDC DC) { return dynamic_cast<TCanvas*>(DC); }
  // Draws on what DC draws on: its surface, origin, device limit and clip region (nullptr: on
  // nothing). The DC must outlive this use; a DC that is not a canvas's raises
  // EInvalidGraphicOperation.
  void SetHandle(gdi::HDC DC);
  TPoint GetOrigin() const { return FOrigin; }
  void SetOrigin(const TPoint& Value) { FOrigin = Value; }
  // A rectangle of the surface (its own coordinates) outside of which nothing is drawn.
  void SetDeviceLimit(const TRect& DeviceRect);
  void ClearDeviceLimit() { FHasLimit = false; }
  // The own window of the control the canvas draws for (nullptr: none); SetHandle takes the DC's.
  void SetNativeWindow(gdi::TNativeWindow* Window) { FNative = Window; }
  gdi::TNativeWindow* NativeWindow() const override { return FNative; }

  // ---- Locking (for callers that share the canvas between threads) ----
  void Lock();
  bool TryLock();
  void Unlock();
  int32_t LockCount() const { return FLockCount.load(); }

  // ---- Tools ----
  TPen* Pen() { return &FPen; }
  TBrush* Brush() { return &FBrush; }
  TFont* Font() { return &FFont; }
  void SetPen(TPen* Value) { FPen.Assign(Value); }
  void SetBrush(TBrush* Value) { FBrush.Assign(Value); }
  void SetFont(TFont* Value) { FFont.Assign(Value); }
  TPoint GetPenPos() const { return FPenPos; }
  void SetPenPos(const TPoint& Value) { FPenPos = Value; }
  TCopyMode GetCopyMode() const { return FCopyMode; }
  void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
  // The stretch mode of scaled copies (gdi::COLORONCOLOR nearest pixel, gdi::HALFTONE area mean;
  // the other modes take the nearest pixel). Returns the previous mode.
  int32_t GetStretchBltMode() const override { return FStretchBltMode; }
  int32_t SetStretchBltMode(int32_t Mode) override;

  // ---- Clipping ----
  // The smallest rectangle holding everything that can be drawn now (in the canvas's coordinates).
  TRect GetClipRect() const;
  bool HasClipRegion() const override { return FHasClip; }
  const gdi::TRegion& ClipRegion() const override { return FClip; }
  // Selects a copy of Region as the clip region; nullptr removes it.
  void SelectClipRegion(const gdi::TRegion* Region) override;
  // Everything drawable now as a region (the clip region, or the surface's area without one).
  gdi::TRegion DrawableRegion() const override;

  // ---- Drawing ----
  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void Polyline(const TPoint* Points, size_t Count);
  void Polyline(const std::vector<TPoint>& Points) { Polyline(Points.data(), Points.size()); }
  void Polygon(const TPoint* Points, size_t Count);
  void Polygon(const std::vector<TPoint>& Points) { Polygon(Points.data(), Points.size()); }
  void Rectangle(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void Ellipse(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(int32_t X1, int32_t Y1, int32_t X2, int32_t Y2, int32_t X3, int32_t Y3);
  // Pixels: the colour at (X, Y), or -1 (no colour) outside what can be drawn.
  TColor GetPixels(int32_t X, int32_t Y) const;
  void SetPixels(int32_t X, int32_t Y, TColor Color);

  // ---- Text (UTF-8) ----
  // Draws Text with the top-left corner of its line at (X, Y); moves the pen to (X + width, Y).
  void TextOut(int32_t X, int32_t Y, const std::string& Text);
  int32_t TextWidth(const std::string& Text);
  int32_t TextHeight(const std::string& Text);
  TSize TextExtent(const std::string& Text);
  // Draws Text at (X, Y) clipped to Rect; an opaque brush fills Rect first.
  void TextRect(const TRect& Rect, int32_t X, int32_t Y, const std::string& Text);
  // Draws Text in Rect laid out by Format (see gdi::DrawText); tfCalcRect only measures, into Rect;
  // tfModifyString with tfEndEllipsis writes the shortened text back into Text.
  int32_t TextRect(TRect& Rect, std::string& Text, TTextFormat Format);

  // ---- Pictures ----
  void Draw(int32_t X, int32_t Y, TGraphic* Graphic);
  void StretchDraw(const TRect& Rect, TGraphic* Graphic);
  // Copies Source of Canvas into Dest of this canvas, scaled by the stretch mode, with CopyMode.
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);

  // ---- For the drawing layer ----
  // The surface and the device rectangles that drawing may touch now.
  gdi::TTarget Target() const override;
  // Canvas coordinates on the surface (saturated to the 32-bit range).
  TPoint ToDevice(int32_t X, int32_t Y) const override { return {Shift(X, FOrigin.X), Shift(Y, FOrigin.Y)}; }
  TRect ToDevice(const TRect& R) const override {
    return {Shift(R.Left, FOrigin.X), Shift(R.Top, FOrigin.Y), Shift(R.Right, FOrigin.X), Shift(R.Bottom, FOrigin.Y)};
  }
  // Copies a surface's rectangle into Dest (canvas coordinates) by the stretch mode and Rop; false
  // when nothing could be copied (unknown Rop, empty rectangles, no source).
  bool CopyFrom(const TRect& Dest, const gdi::TSurface& Source, const TRect& SourceRect, uint32_t Rop) override;
  // The screen's pixels per inch.
  int32_t PixelsPerInch() const override;
  // The font's description and colour; the brush's colour unless the brush is bsClear.
  gdi::TFontSpec TextFont() const override;
  gdi::TPixel TextColor() const override;
  bool TextBackground(gdi::TPixel& Colour) const override;

 private:
  friend class TBitmap;
  explicit TCanvas(TBitmap* Owner);
  TRect DeviceArea() const;  // surface bounds within the device limit
  bool Drawable(int32_t X, int32_t Y, TPoint& Device) const;
  static int32_t Shift(int32_t V, int32_t By) {
    const int64_t r = static_cast<int64_t>(V) + By;
    return r > INT32_MAX ? INT32_MAX : (r < INT32_MIN ? INT32_MIN : static_cast<int32_t>(r));
  }

  TBitmap* FBitmap = nullptr;
  gdi::TSurface FSurface;
  gdi::TNativeWindow* FNative = nullptr;  // not owned
  TPoint FOrigin;
  bool FHasLimit = false;
  TRect FLimit;
  bool FHasClip = false;
  gdi::TRegion FClip;
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
  TPoint FPenPos;
  TCopyMode FCopyMode = cmSrcCopy;
  int32_t FStretchBltMode = 1;
  std::recursive_mutex FLock;
  std::atomic<int32_t> FLockCount{0};
};

}  // namespace vcl
