/*
 * Implements the GDI calls as thin functions over a TDeviceContext, which supplies the surface,
 * the coordinate mapping, the clip and the selected objects. Copies turn the source rectangle into
 * device coordinates and hand the work to the destination's CopyFrom. Text is split into lines,
 * measured and placed in context coordinates, then painted through a TTarget whose clip is
 * narrowed to the text rectangle. The clip calls compute a new region in a local copy, select it,
 * and report the kind of the resulting drawable region. Missing contexts are answered with an
 * error value before anything is touched.
 */
#include "platform/gdi/Gdi.h"

#include <algorithm>
#include <climits>

#include "platform/gdi/Text.h"

namespace gdi {

// ---- Copies ----

int32_t SetStretchBltMode(HDC DC, int32_t Mode) {
  // The range test relies on the four modes being consecutive, 1 to 4. As 0 is no mode, it can
  // serve as the error result.
  if (DC == nullptr || Mode < BLACKONWHITE || Mode > HALFTONE) return 0;
  return DC->SetStretchBltMode(Mode);
}

int32_t GetStretchBltMode(HDC DC) { return DC ? DC->GetStretchBltMode() : 0; }

bool BitBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source, int32_t XSrc, int32_t YSrc,
            uint32_t Rop) {
  return StretchBlt(Dest, X, Y, Width, Height, Source, XSrc, YSrc, Width, Height, Rop);
}

bool StretchBlt(HDC Dest, int32_t X, int32_t Y, int32_t Width, int32_t Height, HDC Source, int32_t XSrc,
                int32_t YSrc, int32_t WidthSrc, int32_t HeightSrc, uint32_t Rop) {
  if (Dest == nullptr || Width < 0 || Height < 0 || WidthSrc < 0 || HeightSrc < 0) return false;
  TSurface src;
  TRect srcRect;
  // Without a source, src and srcRect keep their defaults and CopyFrom decides, so operations that
  // read no source, such as BLACKNESS, can still run.
  if (Source) {
    src = Source->Surface();
    // Only the source rectangle is mapped here; CopyFrom takes its destination in context
    // coordinates and a rectangle mapped twice would land in the wrong place.
    srcRect = Source->ToDevice(Bounds(XSrc, YSrc, WidthSrc, HeightSrc));
  }
  return Dest->CopyFrom(Bounds(X, Y, Width, Height), src, srcRect, Rop);
}

// ---- Device capabilities ----

int32_t GetDeviceCaps(HDC DC, int32_t Index) {
  if (DC == nullptr) return 0;
  const TSurface s = DC->Surface();
  switch (Index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return DC->PixelsPerInch();
    case HORZRES: return s.Valid() ? s.Width : 0;
    case VERTRES: return s.Valid() ? s.Height : 0;
    case BITSPIXEL: return s.Valid() ? s.BitsPerPixel : 32;
    case PLANES: return 1;
    default: return 0;
  }
}

// ---- Text ----

namespace {

// Saturates instead of wrapping, so text placed near the ends of the 32-bit range stays at that
// end.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Text and Advances run in parallel, one advance per character, and must be cut or extended
// together. Prefix indexes this line's own Text, with -1 for no underline.
struct TLine {
  std::u32string Text;
  int32_t Prefix = -1;  // index of the underlined character
  std::vector<int32_t> Advances;
  int32_t Width = 0;
};

// Removes the "&" marks: "&x" underlines x, "&&" is "&".
std::u32string StripPrefix(const std::u32string& s, int32_t& prefix) {
  std::u32string out;
  prefix = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    // "A&&B &C" becomes "A&B C" with prefix 4. With several marks the last one wins, and a lone
    // "&" at the end is dropped.
    if (s[i] == U'&') {
      if (i + 1 >= s.size()) break;
      ++i;
      if (s[i] != U'&') prefix = static_cast<int32_t>(out.size());
    }
    out.push_back(s[i]);
  }
  return out;
}

// Splits s into the ranges of the lines that fit maxWidth, breaking between words; a word wider than
// the line stands on a line of its own. The spaces at a break belong to no line.
std::vector<std::pair<size_t, size_t>> WrapRanges(const std::u32string& s, const std::vector<int32_t>& adv,
                                                  int32_t maxWidth) {
  // With advances of 10 and maxWidth 50, "aa bb cc" gives [0, 5) and [6, 8): "aa bb" is exactly 50
  // wide, and the space at index 5 is skipped. An empty string gives the single range [0, 0), so a
  // blank line keeps its height.
  std::vector<std::pair<size_t, size_t>> ranges;
  const size_t n = s.size();
  size_t i = 0;
  for (;;) {
    const size_t start = i;
    int64_t width = 0;
    size_t fitEnd = std::u32string::npos;
    size_t j = i, end = n;
    while (j < n) {
      size_t k = j;
      int64_t w = 0;
      while (k < n && s[k] == U' ') w += adv[k++];
      while (k < n && s[k] != U' ') w += adv[k++];
      // Each step measures a word together with the spaces before it. The fitEnd test accepts the
      // first word whatever its width; without it an overlong word would never be consumed and the
      // loop would not advance.
      if (width + w > maxWidth && fitEnd != std::u32string::npos) {
        end = fitEnd;
        break;
      }
      width += w;
      fitEnd = k;
      j = k;
    }
    ranges.emplace_back(start, end);
    if (end >= n) break;
    i = end;
    while (i < n && s[i] == U' ') ++i;
    if (i >= n) break;
  }
  return ranges;
}

int32_t Sum(const std::vector<int32_t>& v, size_t count) {
  int64_t s = 0;
  for (size_t i = 0; i < count && i < v.size(); ++i) s += v[i];
  return static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
}

// Shortens a line wider than maxWidth to the most characters that fit followed by "...".
bool EndEllipsis(const TFontSpec& spec, TLine& line, int32_t maxWidth) {
  // With advances of 10, dots of 5 each and maxWidth 50, three characters stay: 15 + 30 = 45, and
  // a fourth would make 55. When even the dots are too wide, they alone remain.
  if (line.Width <= maxWidth) return false;
  static const std::u32string kDots = U"...";
  const std::vector<int32_t> dots = CharAdvances(spec, kDots);
  const int32_t dotsWidth = Sum(dots, dots.size());
  size_t keep = 0;
  int64_t width = dotsWidth;
  while (keep < line.Text.size() && width + line.Advances[keep] <= maxWidth) width += line.Advances[keep++];
  line.Text.resize(keep);
  line.Advances.resize(keep);
  line.Text += kDots;
  line.Advances.insert(line.Advances.end(), dots.begin(), dots.end());
  line.Width = Sum(line.Advances, line.Advances.size());
  // The underlined character was cut off, so the underline must not end up beneath the dots.
  if (line.Prefix >= static_cast<int32_t>(keep)) line.Prefix = -1;
  return true;
}

int32_t DrawTextImpl(HDC DC, const std::string& Text, std::string* Modify, TRect& Rect, uint32_t Format) {
  if (DC == nullptr) return 0;
  const TFontSpec spec = DC->TextFont();
  const TFontMetrics m = GetFontMetrics(spec);
  const bool single = (Format & DT_SINGLELINE) != 0;
  // The subtraction is done in 64 bits, and a rectangle with Right left of Left counts as width 0.
  const int32_t maxWidth = Clamp32(std::max<int64_t>(0, static_cast<int64_t>(Rect.Right) - Rect.Left));

  // Raw lines.
  const std::u32string all = Utf8ToUtf32(Text);
  std::vector<std::u32string> raw;
  if (single) {
    raw.push_back(all);
  } else {
    std::u32string cur;
    for (size_t i = 0; i < all.size(); ++i) {
      const char32_t c = all[i];
      // CR, LF and CR LF each count as one break, so "a\r\n\nb" gives "a", "" and "b".
      if (c == U'\r' || c == U'\n') {
        raw.push_back(cur);
        cur.clear();
        if (c == U'\r' && i + 1 < all.size() && all[i + 1] == U'\n') ++i;
      } else {
        cur.push_back(c);
      }
    }
    // Added even when empty, so there is at least one line and lines.front() below is valid.
    raw.push_back(cur);
  }

  // Prefixes, breaking and ellipsis.
  std::vector<TLine> lines;
  bool shortened = false;
  for (const std::u32string& r : raw) {
    TLine whole;
    whole.Text = (Format & DT_NOPREFIX) ? r : StripPrefix(r, whole.Prefix);
    whole.Advances = CharAdvances(spec, whole.Text);
    if (!single && (Format & DT_WORDBREAK)) {
      for (const auto& [a, b] : WrapRanges(whole.Text, whole.Advances, maxWidth)) {
        TLine l;
        l.Text = whole.Text.substr(a, b - a);
        l.Advances.assign(whole.Advances.begin() + static_cast<ptrdiff_t>(a),
                          whole.Advances.begin() + static_cast<ptrdiff_t>(b));
        // The underline moves to the line that holds its character, re-based to that line's start.
        // If the character is a space dropped at a break, no line takes it.
        if (whole.Prefix >= static_cast<int32_t>(a) && whole.Prefix < static_cast<int32_t>(b))
          l.Prefix = whole.Prefix - static_cast<int32_t>(a);
        lines.push_back(std::move(l));
      }
    } else {
      lines.push_back(std::move(whole));
    }
  }
  int32_t widest = 0;
  for (TLine& l : lines) {
    l.Width = Sum(l.Advances, l.Advances.size());
    // EndEllipsis stands first in the "||" so that it runs for each line; the other order would
    // stop shortening after the first hit.
    if (Format & DT_END_ELLIPSIS) shortened = EndEllipsis(spec, l, maxWidth) || shortened;
    widest = std::max(widest, l.Width);
  }
  const int32_t total = Clamp32(static_cast<int64_t>(lines.size()) * m.Height);

  // Measuring ends here, before the surface is used. Left and Top stay, and widest already
  // reflects any shortening.
  if (Format & DT_CALCRECT) {
    Rect.Right = Clamp32(static_cast<int64_t>(Rect.Left) + widest);
    Rect.Bottom = Clamp32(static_cast<int64_t>(Rect.Top) + total);
    return total;
  }
  if (Modify && single && shortened && (Format & DT_MODIFYSTRING)) *Modify = Utf32ToUtf8(lines.front().Text);

  int64_t top = Rect.Top;
  // A 16-high line in a 30-high rectangle starts 7 below its top. A 40-high line starts 5 above it
  // and overhangs both edges equally.
  if (single && (Format & DT_VCENTER))
    top = Rect.Top + (static_cast<int64_t>(Rect.Bottom) - Rect.Top - m.Height) / 2;
  else if (single && (Format & DT_BOTTOM))
    top = static_cast<int64_t>(Rect.Bottom) - m.Height;

  // A local copy, so clipping to Rect leaves the context's own clip selection alone. If no overlap
  // remains, the clip list is empty and the drawing loop does not start.
  TTarget t = DC->Target();
  if (!(Format & DT_NOCLIP)) {
    const TRect r = DC->ToDevice(Rect);
    std::vector<TRect> clip;
    for (const TRect& c : t.Clip) {
      TRect i;
      if (IntersectRect(i, c, r)) clip.push_back(i);
    }
    t.Clip = std::move(clip);
  }
  TPixel back = 0;
  const bool opaque = DC->TextBackground(back);
  const TPixel ink = DC->TextColor();

  for (size_t i = 0; i < lines.size() && !t.Clip.empty(); ++i) {
    const TLine& l = lines[i];
    const int32_t y = Clamp32(top + static_cast<int64_t>(i) * m.Height);
    int64_t x = Rect.Left;
    if (Format & DT_CENTER)
      x = Rect.Left + (static_cast<int64_t>(Rect.Right) - Rect.Left - l.Width) / 2;
    else if (Format & DT_RIGHT)
      x = static_cast<int64_t>(Rect.Right) - l.Width;
    const TPoint d = DC->ToDevice(Clamp32(x), y);
    // The background goes first, since it would otherwise cover the glyphs.
    if (opaque)
      FillRect(t, TRect(d.X, d.Y, Clamp32(static_cast<int64_t>(d.X) + l.Width), Clamp32(static_cast<int64_t>(d.Y) + m.Height)),
               back);
    RenderText(t, spec, d.X, d.Y, l.Text, ink);
    // The advances before the marked character give the underline's start: with advances of 10 and
    // Prefix 4 it begins 40 to the right of the line.
    if (l.Prefix >= 0 && l.Prefix < static_cast<int32_t>(l.Advances.size())) {
      const int32_t px = Clamp32(static_cast<int64_t>(d.X) + Sum(l.Advances, static_cast<size_t>(l.Prefix)));
      const int32_t py = Clamp32(static_cast<int64_t>(d.Y) + m.Ascent + m.UnderlineOffset);
      FillRect(t,
               TRect(px, py, Clamp32(static_cast<int64_t>(px) + l.Advances[static_cast<size_t>(l.Prefix)]),
                     Clamp32(static_cast<int64_t>(py) + m.LineThickness)),
               ink);
    }
  }
  // For the 16-high line centred in 30 this gives 7 + 16 = 23.
  if (single && (Format & (DT_VCENTER | DT_BOTTOM))) return Clamp32(top - Rect.Top + total);
  return total;
}

}  // namespace

int32_t DrawText(HDC DC, std::string& Text, TRect& Rect, uint32_t Format) {
  return DrawTextImpl(DC, Text, &Text, Rect, Format);
}

int32_t DrawText(HDC DC, const std::string& Text, TRect& Rect, uint32_t Format) {
  return DrawTextImpl(DC, Text, nullptr, Rect, Format);
}

// ---- Regions and clipping ----

namespace {
// Holds only while Complexity() counts 0, 1, 2 in the order of NULLREGION, SIMPLEREGION and
// COMPLEXREGION.
int32_t Kind(const TRegion& R) { return NULLREGION + R.Complexity(); }

// The clip region of DC, or everything drawable when it has none.
TRegion CurrentClip(HDC DC) { return DC->HasClipRegion() ? DC->ClipRegion() : DC->DrawableRegion(); }
}  // namespace

HRGN CreateRectRgn(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  // The caller owns the region and frees it with DeleteObject. Swapped corners are put in order
  // first.
  auto* r = new TRegion;
  r->Set(TRect(std::min(Left, Right), std::min(Top, Bottom), std::max(Left, Right), std::max(Top, Bottom)));
  return r;
}

bool DeleteObject(HRGN Region) {
  if (Region == nullptr) return false;
  delete Region;
  return true;
}

int32_t GetClipRgn(HDC DC, HRGN Region) {
  if (DC == nullptr || Region == nullptr) return -1;
  if (!DC->HasClipRegion()) return 0;
  *Region = DC->ClipRegion();
  return 1;
}

int32_t SelectClipRgn(HDC DC, HRGN Region) {
  if (DC == nullptr) return RGN_ERROR;
  DC->SelectClipRegion(Region);
  // The kind describes what can be drawn now, not Region itself.
  return Kind(DC->DrawableRegion());
}

int32_t ExtSelectClipRgn(HDC DC, HRGN Region, int32_t Mode) {
  if (DC == nullptr) return RGN_ERROR;
  // Tested before the null check because a null region is legal in this mode only.
  if (Mode == RGN_COPY) return SelectClipRgn(DC, Region);
  if (Region == nullptr) return RGN_ERROR;
  TRegion clip = CurrentClip(DC);
  switch (Mode) {
    case RGN_AND: clip.Intersect(*Region); break;
    case RGN_OR: clip.Union(*Region); break;
    case RGN_XOR: clip.Xor(*Region); break;
    case RGN_DIFF: clip.Subtract(*Region); break;
    // Nothing has been selected yet, so an unknown mode leaves the context unchanged.
    default: return RGN_ERROR;
  }
  DC->SelectClipRegion(&clip);
  return Kind(DC->DrawableRegion());
}

int32_t IntersectClipRect(HDC DC, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  if (DC == nullptr) return RGN_ERROR;
  // On a context without a clip region this starts from everything drawable, and the context has a
  // clip region afterwards.
  TRegion clip = CurrentClip(DC);
  clip.Intersect(TRect(Left, Top, Right, Bottom));
  DC->SelectClipRegion(&clip);
  return Kind(DC->DrawableRegion());
}

int32_t GetClipBox(HDC DC, TRect* Rect) {
  if (DC == nullptr || Rect == nullptr) return RGN_ERROR;
  const TRegion r = DC->DrawableRegion();
  *Rect = r.Box();
  // Box and kind come from the same region; for a complex one the box also covers its gaps.
  return Kind(r);
}

}  // namespace gdi
