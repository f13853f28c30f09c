#pragma once
// The text engine behind the canvas: fonts found with fontconfig by family name and style (falling
// back to DejaVu Sans), glyphs rendered by FreeType and blended anti-aliased onto a surface.
//
// One engine serves the process; every call may come from any thread (calls are serialised).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/Raster.h"

namespace gdi {

// The font a text is drawn in.
struct TFontSpec {
  std::string Name = "Tahoma";
  // < 0: the character height (em size) in pixels; > 0: the cell height (ascent + descent) in pixels;
  // 0: a default size.
  int32_t Height = -11;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
};

// Measures of a font in pixels. A line of text occupies Height = Ascent + Descent rows; its baseline
// lies Ascent rows below the top of the line.
struct TFontMetrics {
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Height = 0;
  int32_t UnderlineOffset = 0;  // rows from the baseline down to the top of the underline
  int32_t StrikeOutOffset = 0;  // rows from the baseline up to the top of the strike-out line
  int32_t LineThickness = 1;
};

TFontMetrics GetFontMetrics(const TFontSpec& Font);
// The advance in pixels of each character of Text, in order; TextWidth is their sum.
std::vector<int32_t> CharAdvances(const TFontSpec& Font, std::u32string_view Text);
int32_t TextWidth(const TFontSpec& Font, std::u32string_view Text);
// Draws Text with the top-left corner of its line at (X, Top), in Colour, into the target's clip;
// underline and strike-out as the font asks. Returns the width drawn.
int32_t RenderText(const TTarget& Target, const TFontSpec& Font, int32_t X, int32_t Top, std::u32string_view Text,
                   TPixel Colour);

// The font file and family a font resolves to (fontconfig's match when it is of the asked family,
// otherwise DejaVu Sans). Raises an error (RaiseError) when no font can be found at all.
struct TFontFace {
  std::string File;
  std::string Family;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
};
TFontFace ResolveFont(const TFontSpec& Font);

// The family names of the installed fonts, sorted, each once.
std::vector<std::string> FontFamilies();

// The errors of the text engine (no font at all, a font file that cannot be read): RaiseError hands
// the message to the raiser set by SetErrorRaiser, which throws the exception type of the layer
// above; without one, or when it returns, RaiseError throws std::runtime_error. Any thread may raise.
using TErrorRaiser = void (*)(const std::string& Message);
// Returns the raiser set before.
TErrorRaiser SetErrorRaiser(TErrorRaiser Raiser);
[[noreturn]] void RaiseError(const std::string& Message);

// Text conversion: invalid UTF-8 becomes U+FFFD.
std::u32string Utf8ToUtf32(std::string_view Text);
std::string Utf32ToUtf8(std::u32string_view Text);

}  // namespace gdi
