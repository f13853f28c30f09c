#pragma once
// The GDI calls that drawing code makes on device contexts (HDC, see DeviceContext.h); the calls act
// on the context's surface, clip region and selected stretch mode and text font and colours.
// Coordinates are the context's own.

#include <cstdint>
#include <string>

#include "platform/gdi/DeviceContext.h"
#include "platform/gdi/Types.h"

namespace gdi {

// ---- Copies ----

constexpr int32_t BLACKONWHITE = 1;
constexpr int32_t WHITEONBLACK = 2;
constexpr int32_t COLORONCOLOR = 3;
constexpr int32_t HALFTONE = 4;
constexpr int32_t STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int32_t STRETCH_ORSCANS = WHITEONBLACK;
constexpr int32_t STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int32_t STRETCH_HALFTONE = HALFTONE;

// Returns the previous mode, or 0 for a missing DC or an unknown mode.
int32_t SetStretchBltMode(HDC DC, int32_t Mode);
int32_t GetStretchBltMode(HDC DC);
bool BitBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source, int32_t XSrc, int32_t YSrc,
            uint32_t Rop);
// Scales by the destination's stretch mode (HALFTONE: area mean; otherwise nearest pixel).
// Negative sizes (mirroring) are not supported and give false.
bool StretchBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source, int32_t XSrc,
                int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc, uint32_t Rop);

// ---- Device capabilities ----

constexpr int32_t HORZRES = 8;
constexpr int32_t VERTRES = 10;
constexpr int32_t BITSPIXEL = 12;
constexpr int32_t PLANES = 14;
constexpr int32_t LOGPIXELSX = 88;
constexpr int32_t LOGPIXELSY = 90;

// LOGPIXELSX and LOGPIXELSY give the screen's pixels per inch; HORZRES, VERTRES and BITSPIXEL the
// surface's size and depth; PLANES 1; anything else 0.
int32_t GetDeviceCaps(HDC DC, int32_t Index);

// ---- Text ----

constexpr uint32_t DT_TOP = 0x0000;
constexpr uint32_t DT_LEFT = 0x0000;
constexpr uint32_t DT_CENTER = 0x0001;
constexpr uint32_t DT_RIGHT = 0x0002;
constexpr uint32_t DT_VCENTER = 0x0004;
constexpr uint32_t DT_BOTTOM = 0x0008;
constexpr uint32_t DT_WORDBREAK = 0x0010;
constexpr uint32_t DT_SINGLELINE = 0x0020;
constexpr uint32_t DT_NOCLIP = 0x0100;
constexpr uint32_t DT_CALCRECT = 0x0400;
constexpr uint32_t DT_NOPREFIX = 0x0800;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;
constexpr uint32_t DT_MODIFYSTRING = 0x10000;

// Draws UTF-8 Text in Rect with the DC's text font and colour; the DC's text background behind each
// line when it has one.
// - Lines: DT_SINGLELINE draws one line; otherwise the text breaks at line feeds, and with
//   DT_WORDBREAK also between words so that lines fit Rect's width.
// - Placement: DT_CENTER, DT_RIGHT across; DT_VCENTER, DT_BOTTOM down (single line only).
// - DT_END_ELLIPSIS: a line wider than Rect ends in "..." so that it fits; with DT_MODIFYSTRING the
//   shortened single line is written back into Text.
// - Without DT_NOPREFIX "&" underlines the next character and "&&" stands for "&".
// - Drawing is clipped to Rect unless DT_NOCLIP.
// - DT_CALCRECT draws nothing: Rect's right and bottom are set to bound the text.
// Returns the height of the text (with DT_VCENTER or DT_BOTTOM: from Rect's top to the bottom of the
// text); 0 for a missing DC.
int32_t DrawText(HDC DC, std::string& Text, TRect& Rect, uint32_t Format);
int32_t DrawText(HDC DC, const std::string& Text, TRect& Rect, uint32_t Format);
inline int32_t DrawTextW(HDC DC, std::string& Text, TRect& Rect, uint32_t Format) {
  return DrawText(DC, Text, Rect, Format);
}
inline int32_t DrawTextW(HDC DC, const std::string& Text, TRect& Rect, uint32_t Format) {
  return DrawText(DC, Text, Rect, Format);
}

// ---- Regions and clipping ----

constexpr int32_t RGN_ERROR = 0;
constexpr int32_t NULLREGION = 1;
constexpr int32_t SIMPLEREGION = 2;
constexpr int32_t COMPLEXREGION = 3;

constexpr int32_t RGN_AND = 1;
constexpr int32_t RGN_OR = 2;
constexpr int32_t RGN_XOR = 3;
constexpr int32_t RGN_DIFF = 4;
constexpr int32_t RGN_COPY = 5;

HRGN CreateRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
bool DeleteObject(HRGN Region);
// 1 and a copy of the DC's clip region in Region when it has one; 0 when it has none; -1 on error.
int32_t GetClipRgn(HDC DC, HRGN Region);
// Selects a copy of Region as the clip region (nullptr removes it). Returns the new clip's kind.
int32_t SelectClipRgn(HDC DC, HRGN Region);
// Combines the clip region (everything drawable when there is none) with Region by Mode; with
// RGN_COPY and nullptr the clip region is removed.
int32_t ExtSelectClipRgn(HDC DC, HRGN Region, int32_t Mode);
int32_t IntersectClipRect(HDC DC, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom);
// The box of what can be drawn now; returns its kind.
int32_t GetClipBox(HDC DC, TRect* Rect);

}  // namespace gdi
