/*
 * Finds a font for a requested name and style through fontconfig, opens it with FreeType at the
 * requested size, and measures or draws text with cached glyph masks. One engine, shared by the
 * whole process, holds the caches. Metrics, measuring and drawing take its mutex, then go from the
 * font request to a resolved file, from there to a sized face, and for text on to one glyph per
 * code point. The conversions between UTF-8 and UTF-32 at the end use no shared state.
 */
#include "platform/gdi/Text.h"

#include "platform/gdi/Utf8.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <atomic>
#include <stdexcept>

namespace gdi {

namespace {
std::atomic<TErrorRaiser> gErrorRaiser{nullptr};
}  // namespace

// Returns the handler that was set before, so a caller can put it back. The engine raises errors
// with its mutex held, so a handler must not call the text functions here.
TErrorRaiser SetErrorRaiser(TErrorRaiser Raiser) { return gErrorRaiser.exchange(Raiser); }

// Does not return: if there is no handler, or the handler comes back, the exception is thrown.
// Callers rely on this and go on without a check after a failed step.
void RaiseError(const std::string& Message) {
  if (const TErrorRaiser raise = gErrorRaiser.load()) raise(Message);
  throw std::runtime_error(Message);
}

namespace {

constexpr const char* kFallbackFamily = "DejaVu Sans";
constexpr int32_t kDefaultEm = 12;     // pixels, for a height of 0
constexpr int32_t kMaxPixelSize = 1000;  // larger requests are drawn at this size
// A full cache is emptied whole rather than entry by entry, so these limits bound memory at the
// cost of loading again.
constexpr size_t kMaxFaces = 64;
constexpr size_t kMaxGlyphsPerFace = 4096;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// One rendered character. Mask holds W x H coverage bytes with no padding between rows, so its
// pitch is W; it stays empty for a blank character, which may still have an advance.
struct TGlyph {
  int32_t Advance = 0;
  int32_t Left = 0;  // from the pen position to the mask's left column
  int32_t Top = 0;   // from the baseline up to the mask's top row
  int32_t W = 0;
  int32_t H = 0;
  std::vector<uint8_t> Mask;
};

// Owns its FT_Face and closes it on destruction, which must happen while the FreeType library is
// still open.
struct TSizedFace {
  FT_Face Face = nullptr;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
  TFontMetrics Metrics;
  std::unordered_map<char32_t, TGlyph> Glyphs;

  ~TSizedFace() {
    if (Face) FT_Done_Face(Face);
  }
};

struct TResolved {
  std::string File;
  int Index = 0;
  std::string Family;
  bool SyntheticBold = false;
  bool SyntheticItalic = false;
};

class TEngine {
 public:
  ~TEngine() {
    // Faces go first: closing the library also frees the faces still open in it, and the
    // destructors of TSizedFace would then release them a second time.
    FFaces.clear();
    if (FLibrary) FT_Done_FreeType(FLibrary);
    if (FConfig) FcConfigDestroy(FConfig);
  }

  std::mutex& Mutex() { return FMutex; }

  // Both of the following are called with the mutex held.
  const TResolved& Resolve(const TFontSpec& spec) {
    // The height is not part of the key, so all sizes of a font share one lookup, and "Arial" and
    // "ARIAL" share one entry.
    auto key = std::make_tuple(Lower(spec.Name), spec.Bold, spec.Italic);
    auto it = FResolved.find(key);
    if (it != FResolved.end()) return it->second;
    TResolved r;
    // The order matters: the named family, then the fallback family, and only then whatever
    // fontconfig thinks nearest to the name. A failure is not stored, so the next request searches
    // again.
    if (!Match(spec.Name, spec.Bold, spec.Italic, true, r) && !Match(kFallbackFamily, spec.Bold, spec.Italic, true, r) &&
        !Match(spec.Name, spec.Bold, spec.Italic, false, r))
      RaiseError("No font is available for \"" + spec.Name + "\"");
    return FResolved.emplace(std::move(key), std::move(r)).first->second;
  }

  TSizedFace& Face(const TFontSpec& spec) {
    const TResolved& r = Resolve(spec);
    const int32_t height = std::clamp(spec.Height, -kMaxPixelSize, kMaxPixelSize);
    // Keyed by file rather than by name, so two names that resolve to the same file share one
    // face. Heights beyond the limit share one too: -5000 and -1000 both give -1000.
    auto key = std::make_tuple(r.File, r.Index, height, r.SyntheticBold, r.SyntheticItalic);
    auto it = FFaces.find(key);
    if (it != FFaces.end()) return *it->second;
    // This invalidates every face reference handed out before, so a caller must not keep one
    // across another call of Face.
    if (FFaces.size() >= kMaxFaces) FFaces.clear();

    auto face = std::make_unique<TSizedFace>();
    if (FT_New_Face(Library(), r.File.c_str(), r.Index, &face->Face) != 0)
      RaiseError("Cannot load the font file of \"" + r.Family + "\"");
    face->SyntheticBold = r.SyntheticBold;
    face->SyntheticItalic = r.SyntheticItalic;
    FT_Error err;
    // A positive height is that of ascender plus descender, given to FreeType in 1/64 pixel (20
    // becomes 1280). A negative one is the em size: -16 gives an em of 16 pixels, and 0 gives the
    // default.
    if (height > 0) {
      FT_Size_RequestRec req{};
      req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
      req.height = static_cast<FT_Long>(height) * 64;
      err = FT_Request_Size(face->Face, &req);
    } else {
      const FT_UInt em = height < 0 ? static_cast<FT_UInt>(-height) : kDefaultEm;
      err = FT_Set_Pixel_Sizes(face->Face, 0, em);
    }
    if (err != 0) RaiseError("Cannot size the font \"" + r.Family + "\"");
    // The size must be set first, since the metrics are read from the scaled values.
    ComputeMetrics(*face);
    return *FFaces.emplace(std::move(key), std::move(face)).first->second;
  }

  // The reference holds until a later call finds the cache full and clears it, so use it before
  // asking for the next glyph. Glyphs that fail to load are cached as well, empty and with no
  // advance.
  const TGlyph& Glyph(TSizedFace& f, char32_t cp) {
    auto it = f.Glyphs.find(cp);
    if (it != f.Glyphs.end()) return it->second;
    if (f.Glyphs.size() >= kMaxGlyphsPerFace) f.Glyphs.clear();
    TGlyph g;
    // Control characters take no room and show nothing.
    if (cp >= 0x20 && cp != 0x7F) {
      // A character the font lacks gives index 0, the font's own missing-glyph shape.
      const FT_UInt index = FT_Get_Char_Index(f.Face, cp);
      // Embedded bitmaps are left out so that the slot holds an outline, which the slanting below
      // needs.
      if (FT_Load_Glyph(f.Face, index, FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) == 0) {
        FT_GlyphSlot slot = f.Face->glyph;
        if (f.SyntheticItalic) FT_GlyphSlot_Oblique(slot);
        if (f.SyntheticBold) FT_GlyphSlot_Embolden(slot);
        // Rounds 1/64 pixels to the nearest whole: 620 gives 652 >> 6 = 10. It is read after
        // emboldening, which can widen the advance, and before rendering, so a glyph without a
        // usable bitmap still moves the pen.
        g.Advance = static_cast<int32_t>((slot->advance.x + 32) >> 6);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
          const FT_Bitmap& bm = slot->bitmap;
          g.Left = slot->bitmap_left;
          g.Top = slot->bitmap_top;
          g.W = static_cast<int32_t>(bm.width);
          g.H = static_cast<int32_t>(bm.rows);
          g.Mask.resize(static_cast<size_t>(g.W) * static_cast<size_t>(g.H));
          for (int32_t y = 0; y < g.H; ++y) {
            // The slot's bitmap is overwritten by the next load and its rows may be padded, so
            // each row is copied into the packed mask.
            const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
            std::copy(src, src + g.W, g.Mask.begin() + static_cast<ptrdiff_t>(y) * g.W);
          }
        }
      }
    }
    return f.Glyphs.emplace(cp, std::move(g)).first->second;
  }

  std::vector<std::string> Families() {
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fs = FcFontList(Config(), pat, os);
    std::vector<std::string> out;
    if (fs) {
      for (int i = 0; i < fs->nfont; ++i) {
        FcChar8* fam = nullptr;
        // A font can carry several family names, for instance in different languages; each one is
        // listed.
        for (int k = 0; FcPatternGetString(fs->fonts[i], FC_FAMILY, k, &fam) == FcResultMatch; ++k)
          out.emplace_back(reinterpret_cast<const char*>(fam));
      }
      FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    // Sorting comes first because unique drops only neighbouring duplicates.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

 private:
  FT_Library Library() {
    if (!FLibrary && FT_Init_FreeType(&FLibrary) != 0) {
      // Leaves the pointer null so that a later call tries again and the destructor has nothing to
      // close.
      FLibrary = nullptr;
      RaiseError("The font engine cannot start");
    }
    return FLibrary;
  }

  FcConfig* Config() {
    if (!FConfig) {
      FConfig = FcInitLoadConfigAndFonts();
      if (!FConfig) RaiseError("The font configuration cannot be loaded");
    }
    return FConfig;
  }

  // Looks Family up; with Strict, only a match of that family (or any match for a generic family
  // name) counts.
  bool Match(const std::string& family, bool bold, bool italic, bool strict, TResolved& out) {
    static const char* const kGeneric[] = {"sans-serif", "sans", "serif", "monospace", "mono", "system-ui"};
    const std::string want = Lower(family);
    bool generic = false;
    // A generic name stands for whichever font the configuration picks, so the family name of the
    // result is not compared with it.
    for (const char* g : kGeneric) generic = generic || want == g;

    FcPattern* pat = FcPatternCreate();
    if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have been applied to the pattern.
    FcConfigSubstitute(Config(), pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    // The result is the nearest font, which may belong to quite another family; that is why its
    // names are checked below.
    FcPattern* m = FcFontMatch(Config(), pat, &result);
    FcPatternDestroy(pat);
    if (!m) return false;

    bool ok = false;
    FcChar8* file = nullptr;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
      FcChar8* fam = nullptr;
      bool familyMatches = generic || !strict;
      std::string first;
      // All names of the font are compared, ignoring case. The one that matches is reported as the
      // family, otherwise the first.
      for (int k = 0; FcPatternGetString(m, FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
        const std::string f(reinterpret_cast<const char*>(fam));
        if (k == 0) first = f;
        if (Lower(f) == want) {
          familyMatches = true;
          first = f;
        }
      }
      if (familyMatches) {
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(m, FC_INDEX, 0, &index);
        FcPatternGetInteger(m, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(m, FC_SLANT, 0, &slant);
        out.File = reinterpret_cast<const char*>(file);
        out.Index = index;
        out.Family = first;
        // A style is imitated only when the font found lacks it: demibold already passes for bold,
        // and an oblique face for italic. A font that states no weight or slant counts as regular
        // and upright.
        out.SyntheticBold = bold && weight < FC_WEIGHT_DEMIBOLD;
        out.SyntheticItalic = italic && slant == FC_SLANT_ROMAN;
        ok = true;
      }
    }
    // The file and family strings belong to this pattern, so they had to be copied before it is
    // destroyed.
    FcPatternDestroy(m);
    return ok;
  }

  static void ComputeMetrics(TSizedFace& f) {
    const FT_Size_Metrics& sm = f.Face->size->metrics;
    TFontMetrics& m = f.Metrics;
    // Rounded up so that no part is cut off: an ascender of 900/64 gives 15, a descender of
    // -200/64 gives 4, and the height is then 19.
    m.Ascent = static_cast<int32_t>((sm.ascender + 63) >> 6);
    m.Descent = static_cast<int32_t>((-sm.descender + 63) >> 6);
    m.Height = m.Ascent + m.Descent;
    auto toPixels = [&](FT_Short units) {
      return static_cast<int32_t>((FT_MulFix(units, sm.y_scale) + 32) >> 6);
    };
    m.LineThickness = std::max(1, toPixels(f.Face->underline_thickness));
    // FreeType gives the centre of the underline, negative below the baseline. Half the thickness
    // is taken off to reach its top edge: a centre 3 pixels down with thickness 2 gives 2. At
    // least one pixel stays free of the baseline.
    m.UnderlineOffset = std::max(1, -toPixels(f.Face->underline_position) - m.LineThickness / 2);
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.Face, FT_SFNT_OS2));
    if (os2 && os2->yStrikeoutPosition > 0)
      m.StrikeOutOffset = toPixels(os2->yStrikeoutPosition) + m.LineThickness / 2;
    else
      m.StrikeOutOffset = m.Ascent / 3;
    // Done last, so the offsets above come from the normal thickness. 2 becomes 3, while 1 stays
    // 1.
    if (f.SyntheticBold) m.LineThickness += m.LineThickness / 2;
  }

  // Not recursive: a function that holds it must not call another that locks it.
  std::mutex FMutex;
  FT_Library FLibrary = nullptr;
  FcConfig* FConfig = nullptr;
  std::map<std::tuple<std::string, bool, bool>, TResolved> FResolved;
  std::map<std::tuple<std::string, int, int32_t, bool, bool>, std::unique_ptr<TSizedFace>> FFaces;
};

TEngine& Engine() {
  static TEngine engine;
  return engine;
}

}  // namespace

TFontMetrics GetFontMetrics(const TFontSpec& Font) {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  return e.Face(Font).Metrics;
}

// One entry for each code point, in order, with no kerning between neighbours.
std::vector<int32_t> CharAdvances(const TFontSpec& Font, std::u32string_view Text) {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  TSizedFace& f = e.Face(Font);
  std::vector<int32_t> out;
  out.reserve(Text.size());
  for (char32_t c : Text) out.push_back(e.Glyph(f, c).Advance);
  return out;
}

int32_t TextWidth(const TFontSpec& Font, std::u32string_view Text) {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  TSizedFace& f = e.Face(Font);
  // Summed in 64 bits and capped, so a very long text cannot wrap to a negative width.
  int64_t w = 0;
  for (char32_t c : Text) w += e.Glyph(f, c).Advance;
  return static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX));
}

int32_t RenderText(const TTarget& Target, const TFontSpec& Font, int32_t X, int32_t Top, std::u32string_view Text,
                   TPixel Colour) {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  TSizedFace& f = e.Face(Font);
  // Top is the upper edge of the line of text, so the baseline lies one ascent below it.
  const int64_t baseline = static_cast<int64_t>(Top) + f.Metrics.Ascent;
  const TRect box = Target.ClipBox();
  int64_t pen = X;
  for (char32_t c : Text) {
    const TGlyph& g = e.Glyph(f, c);
    const int64_t gx = pen + g.Left, gy = baseline - g.Top;
    // Besides skipping glyphs outside the clip box, this test keeps gx and gy within the range of
    // the 32-bit casts. The pen moves on either way, so the returned width does not depend on
    // clipping.
    if (g.W > 0 && g.H > 0 && gx < box.Right && gx + g.W > box.Left && gy < box.Bottom && gy + g.H > box.Top)
      BlendMask(Target, static_cast<int32_t>(gx), static_cast<int32_t>(gy), g.W, g.H, g.Mask.data(), g.W, Colour);
    pen += g.Advance;
  }
  const int32_t width = static_cast<int32_t>(std::min<int64_t>(pen - X, INT32_MAX));
  auto line = [&](int64_t y) {
    // Keeps the lower edge, y plus the thickness, from overflowing.
    if (y < INT32_MIN || y > INT32_MAX - f.Metrics.LineThickness) return;
    const int32_t right = static_cast<int32_t>(std::min<int64_t>(pen, INT32_MAX));
    FillRect(Target, TRect(X, static_cast<int32_t>(y), right, static_cast<int32_t>(y) + f.Metrics.LineThickness),
             Colour);
  };
  if (Font.Underline) line(baseline + f.Metrics.UnderlineOffset);
  if (Font.StrikeOut) line(baseline - f.Metrics.StrikeOutOffset);
  return width;
}

TFontFace ResolveFont(const TFontSpec& Font) {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  // Only the lookup runs; no font file is opened by FreeType for this.
  const TResolved& r = e.Resolve(Font);
  return {r.File, r.Family, r.SyntheticBold, r.SyntheticItalic};
}

std::vector<std::string> FontFamilies() {
  TEngine& e = Engine();
  std::lock_guard<std::mutex> lock(e.Mutex());
  return e.Families();
}

// Malformed input gives U+FFFD and moves on by a single byte, so a valid character right after it
// is kept: E2 82 41 becomes U+FFFD, U+FFFD, "A".
std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text fails here, and the loop then reads none of its
    // bytes.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Over-long forms, surrogates and values past U+10FFFF are refused.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the sequence length. C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach, and is refused.
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  // Only a starting size, enough for ASCII; longer sequences make the string grow.
  out.reserve(s.size());
  for (char32_t cp : s) AppendUtf8(out, cp);
  return out;
}

}  // namespace gdi
