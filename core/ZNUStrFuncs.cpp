/*
 * Converts text between UTF-8, UTF-16 and 8-bit strings. DecodeUtf8 is the base: conversion,
 * lower-casing, measuring and cutting all step through a string with it, and it moves the index on
 * by at least one byte, so their loops end on malformed input too. The 8-bit routines map by
 * character code and consult no code page. Nothing here keeps state between calls.
 */
#include "core/ZNUStrFuncs.h"

#include "platform/vcl/Utf8.h"

#include <algorithm>

#include "platform/vcl/SysUtils.h"

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one character of UTF-8 at S[i], advancing i. An ill-formed sequence gives U+FFFD and
// advances past its maximal part only, so the next byte starts the next character; Ok tells the two
// cases apart.
char32_t DecodeUtf8(std::string_view S, std::size_t& i, bool* Ok = nullptr) {
  if (Ok) *Ok = false;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(S[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    if (Ok) *Ok = true;
    return b0;
  }
  int length;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  char32_t cp;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so none of
  // them is accepted as a first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0F;
    // The narrowed second byte rules out overlong forms after E0 and surrogates (D800 to DFFF)
    // after ED.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07;
    // Likewise, F0 must not encode values below 0x10000, nor F4 values above 0x10FFFF.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    ++i;
    return Replacement;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < length; ++n, ++k) {
    if (k >= S.size()) {
      i = k;
      return Replacement;
    }
    const unsigned char b = byte(k);
    const unsigned char lo = n == 1 ? low : 0x80;
    const unsigned char hi = n == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      // The offending byte is not consumed: E2 82 41 gives U+FFFD, and the next call decodes 41 as
      // "A".
      i = k;
      return Replacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  if (Ok) *Ok = true;
  return cp;
}


void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // Splits the remaining 20 bits into two halves of ten: U+1F600 leaves 0xF600 and becomes D83D
    // DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Windows-1252 upper-case letters above 0x7F and their lower-case forms.
unsigned char LowerCp1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A: return 0x9A;  // S caron
    case 0x8C: return 0x9C;  // OE
    case 0x8E: return 0x9E;  // Z caron
    case 0x9F: return 0xFF;  // Y diaeresis
    default: break;
  }
  // D7 is the multiplication sign, which has no lower case; DF is already a lower-case letter.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 0x20);
  return c;
}

}  // namespace

std::u16string ZNUtf8ToUtf16(std::string_view S) {
  std::u16string out;
  // Enough for any input, since a character never takes more UTF-16 units than it has UTF-8 bytes.
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size();) AppendUtf16(out, DecodeUtf8(S, i));
  return out;
}

std::string ZNUtf16ToUtf8(std::u16string_view S) {
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size(); ++i) {
    char32_t cp = S[i];
    // The length test comes before S[i + 1] is read; a high surrogate at the very end falls
    // through to the replacement.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < S.size() && S[i + 1] >= 0xDC00 && S[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (S[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = Replacement;
    }
    vcl::AppendUtf8(out, cp);
  }
  return out;
}

std::string ZNUnicodeStringToAnsiString7(const std::string& S) {
  const std::u16string units = ZNUtf8ToUtf16(S);
  std::string out(units.size(), '\0');
  // Lossy above 0xFF: U+20AC becomes the byte AC, and a character beyond U+FFFF becomes two bytes,
  // one per surrogate.
  for (std::size_t i = 0; i < units.size(); ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  return out;
}

std::string ZNStringToAnsiString7(const std::string& S) { return ZNUnicodeStringToAnsiString7(S); }

std::string ZNAnsiStringToUnicodeString7(const std::string& S) {
  std::string out;
  out.reserve(S.size());
  // The cast to unsigned char keeps bytes above 0x7F from turning negative: E9 becomes U+00E9,
  // stored as C3 A9.
  for (char c : S) vcl::AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::string ZNAnsiStringToString7(const std::string& S) { return ZNAnsiStringToUnicodeString7(S); }

std::string ConvertToString(std::span<const char> Buffer, int32_t Count) {
  // Tested before the cast to size_t, where a negative count would become a huge one.
  if (Count <= 0) return {};
  const std::size_t n = std::min(Buffer.size(), static_cast<std::size_t>(Count));
  return std::string(Buffer.data(), n);
}

std::string ZNIntToStr(int32_t Value) { return vcl::IntToStr(Value); }

std::string ZNFloatToStr(double Value) { return ZNUnicodeStringToAnsiString7(vcl::FloatToStr(Value)); }

std::string ZNBoolToStr(bool Value) { return vcl::BoolToStr(Value, true); }

int32_t ZNPos(const std::string& SubStr, const std::string& S) {
  if (SubStr.empty()) return 0;
  const auto pos = S.find(SubStr);
  // Counts bytes, not characters: "bc" in "abc" is found at offset 1 and gives 2.
  return pos == std::string::npos ? 0 : static_cast<int32_t>(pos + 1);
}

std::string ZNLowerCase(const std::string& S) {
  std::string out = S;
  for (std::size_t i = 0; i < S.size();) {
    const auto c = static_cast<unsigned char>(S[i]);
    std::size_t next = i;
    bool wellFormed = false;
    DecodeUtf8(S, next, &wellFormed);
    // Only multi-byte characters are skipped. ASCII and ill-formed bytes go through the
    // Windows-1252 table, so a lone C9 becomes E9 while the pair C3 89 stays.
    if (wellFormed && next - i > 1) {
      i = next;  // a UTF-8 character: kept as it is
      continue;
    }
    out[i] = static_cast<char>(LowerCp1252(c));
    // Moves on by one byte, not to next, so every byte of an ill-formed part is mapped. The length
    // never changes, which lets out share its index with S.
    ++i;
  }
  return out;
}

// The round trip through UTF-16 leaves well-formed text unchanged and replaces only ill-formed
// parts.
std::string StringToUtf8(const std::string& S) { return ZNUtf16ToUtf8(ZNUtf8ToUtf16(S)); }

std::string StringToUtf8(std::u16string_view S) { return ZNUtf16ToUtf8(S); }

std::string ZNUtf8ToString(const std::string& S) { return ZNUtf16ToUtf8(ZNUtf8ToUtf16(S)); }

namespace ZNUStrFuncs {

std::size_t Utf16Length(std::string_view S) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < S.size();) units += DecodeUtf8(S, i) >= 0x10000 ? 2 : 1;
  return units;
}

std::string CutToUtf16Units(std::string_view S, std::size_t MaxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < S.size()) {
    std::size_t next = i;
    const std::size_t width = DecodeUtf8(S, next) >= 0x10000 ? 2 : 1;
    // A surrogate pair that would only half fit ends the cut: "a" followed by U+1F600 with
    // MaxUnits 2 gives "a".
    if (units + width > MaxUnits) break;
    units += width;
    i = next;
  }
  // Copies the original bytes, so an ill-formed part within the limit counts as one unit but is
  // not replaced.
  return std::string(S.substr(0, i));
}

}  // namespace ZNUStrFuncs
