#pragma once
// Small drawing and colour routines shared by the views, the meters and the frame buffer: colour
// packing and mixing, a luminance change through HLS, rectangle routines with their own emptiness
// rule, scaling by the screen's pixels per inch, and one-line wrappers around the canvas and GDI so
// that all drawing code speaks one vocabulary.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Types.h"

// ---- Types ----

using TZNXPoint = vcl::TPoint;
using TZNXRect = vcl::TRect;

enum TZNXPenStyle : uint8_t { znxpsClear, znxpsSolid, znxpsDot, znxpsDashDot, znxpsDashDotDot };
enum TZNXBrushStyle : uint8_t { znxbsNone, znxbsSolid };
enum TZNXBitmapScaleQuality : uint8_t { znxbsqLow, znxbsqNormal };

// ---- Colour values ----

// R, G and B each taken modulo 256. Reverse false: R | G << 8 | B << 16 (colour order); Reverse true:
// B | G << 8 | R << 16 (frame-buffer pixel order).
uint32_t znxRGB(uint32_t R, uint32_t G, uint32_t B, bool Reverse);
// As znxRGB with A << 24 added (A is not masked).
uint32_t znxRGBA(uint32_t R, uint32_t G, uint32_t B, uint32_t A, bool Reverse);
inline uint8_t ZNXGetRValue(uint32_t Color) { return static_cast<uint8_t>(Color & 0xFF); }
inline uint8_t ZNXGetGValue(uint32_t Color) { return static_cast<uint8_t>((Color >> 8) & 0xFF); }
inline uint8_t ZNXGetBValue(uint32_t Color) { return static_cast<uint8_t>((Color >> 16) & 0xFF); }
// System colours resolved to their RGB value.
vcl::TColor ZNXColorToRGB(vcl::TColor Color);
// The top byte as a fraction: (Color >> 24) / 255.
float GetColorOpacity(uint32_t Color);
// Each channel := (a * c1 + (255 - a) * c2) >> 8 with a := Round(Ratio * 255) and 0xFF; the top
// byte of the result is 0. The colours are used as given (system colours are not resolved).
vcl::TColor MixerColors(vcl::TColor C1, vcl::TColor C2, float Ratio);
// The colour with its HLS lightness multiplied by Factor (rounded); hue and saturation kept.
vcl::TColor ZNXChangeColorLuminance(vcl::TColor Color, float Factor);

// ---- Rectangles and points ----

inline TZNXPoint ZNXPoint(int32_t X, int32_t Y) { return {X, Y}; }
inline TZNXRect ZNXRect(int32_t L, int32_t T, int32_t R, int32_t B) { return {L, T, R, B}; }
inline TZNXRect ZNXBounds(int32_t L, int32_t T, int32_t W, int32_t H) { return vcl::Bounds(L, T, W, H); }
inline TZNXRect RectToZNXRect(const vcl::TRect& R) { return R; }
inline vcl::TRect ZNXRectToRect(const TZNXRect& R) { return R; }
// The run-time library's union and intersection: true when the result is not empty.
bool ZNXUnionRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2);
bool ZNXIntersectRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2);
// Empty when Right < Left, or Bottom < Top, or Right = Left and Bottom = Top together: a rectangle
// of zero width and positive height (or the reverse) is not empty.
bool ZNXIsRectEmptyEx(const TZNXRect& R);
// True when the rectangles overlap or share an edge (their overlap is not empty by the rule above).
bool ZNXIntersectRectEx2(const TZNXRect& R1, const TZNXRect& R2);
// Dest := the intersection of both rectangles grown by one pixel on every side; false when that is
// empty (by IntersectRect, then by ZNXIsRectEmptyEx).
bool ZNXIntersectInflatedRect(TZNXRect& Dest, const TZNXRect& R1, const TZNXRect& R2);
// Left and Right clamped into 0 .. W - 1, Top and Bottom into 0 .. H - 1.
void ZNXCheckBounds(TZNXRect& R, int32_t W, int32_t H);
// Bounds(Round(Left * ScaleX), Round(Top * ScaleY), Round(width * ScaleX), Round(height * ScaleY)).
vcl::TRect ZNXScaleRect(const vcl::TRect& R, long double ScaleX, long double ScaleY);
// The screen rectangle of a control's window (a form's window, or a control's area on its form's
// window); false (R unchanged) for nullptr or a control whose form shows no window.
bool ZNXGetWindowRect(const vcl::TControl* Handle, vcl::TRect& R);

// ---- Screen DPI ----
// Control is accepted and not used: the screen's pixels per inch apply.

int32_t ZNConvertFrom96DPI(int32_t Value, const vcl::TObject* Control = nullptr);
int32_t ZNConvertTo96DPI(int32_t Value, const vcl::TObject* Control = nullptr);
vcl::TRect ZNConvertRectFrom96DPI(const vcl::TRect& R, const vcl::TObject* Control = nullptr);

// ---- Canvas wrappers ----

// Text on one line in R, clipped, ending in "..." when too long, without prefix handling; VCenter
// centres it vertically. Drawn with a clear brush; the brush is solid afterwards.
void ZNXDrawText(vcl::TCanvas* Canvas, const vcl::TRect& R, const std::string& Text, bool VCenter);
void ZNXSetFontName(vcl::TFont* Font, const std::string& Name);
void ZNXSetFontColor(vcl::TFont* Font, vcl::TColor Color);
void ZNXSetCharset(vcl::TFont* Font, vcl::TFontCharset Charset);
// The canvas's font := Font, then its colour := Color.
void ZNXSetFont(vcl::TCanvas* Canvas, vcl::TFont* Font, vcl::TColor Color);
void ZNXSetBrushColor(vcl::TCanvas* Canvas, vcl::TColor Color);
void ZNXSetPenColor(vcl::TCanvas* Canvas, vcl::TColor Color);
void ZNXSetPenThickness(vcl::TCanvas* Canvas, int32_t Width);
void ZNXSetPenStyle(vcl::TCanvas* Canvas, TZNXPenStyle Style);
void ZNXSetBrushStyle(vcl::TCanvas* Canvas, TZNXBrushStyle Style);
// The canvas's rectangle: outline with the pen, inside with the brush.
void ZNXDrawRect(vcl::TCanvas* Canvas, const vcl::TRect& R);
void ZNXRectangle(vcl::TCanvas* Canvas, const vcl::TRect& R);
void ZNXFillRect(vcl::TCanvas* Canvas, const vcl::TRect& R);
// The outline through the four corners (L, T), (R - 1, T), (R - 1, B - 1), (L, B - 1) and back.
void ZNXDrawFrame(vcl::TCanvas* Canvas, const vcl::TRect& R);
void ZNXDrawLine(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
void ZNXEllipse(vcl::TCanvas* Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
void ZNXDrawPolygon(vcl::TCanvas* Canvas, const std::vector<vcl::TPoint>& Points);
void ZNXSetPixel(int32_t X, int32_t Y, vcl::TColor Color, vcl::TCanvas* Canvas);
vcl::TColor ZNXGetPixel(int32_t X, int32_t Y, vcl::TCanvas* Canvas);
// Mixes the pen colour into the pixel: per channel (a * pen + (255 - a) * old) >> 8 with
// a := Round(Ratio * 255) as a byte. Pixels outside what can be drawn are left alone.
void ZNXSetMixerPixel(int32_t X, int32_t Y, double Ratio, vcl::TCanvas* Canvas);
// The whole bitmap scaled into R: nearest pixel for znxbsqLow, area mean for znxbsqNormal.
void ZNXStretchDraw(vcl::TCanvas* Canvas, const vcl::TRect& R, vcl::TBitmap* Bitmap, TZNXBitmapScaleQuality Quality);
// The whole bitmap copied with its top-left corner at (X, Y); Control is not used.
void ZNXDrawBitmap(vcl::TCanvas* Canvas, int32_t X, int32_t Y, vcl::TBitmap* Bitmap,
                   const vcl::TObject* Control = nullptr);
