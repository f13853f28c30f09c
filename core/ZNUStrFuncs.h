#pragma once
// Conversions between the library's texts (UTF-8), UTF-16 and the 8-bit texts of the network and
// the camera protocols, which carry no code page; number, Boolean, search and case routines.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// UTF-8 to UTF-16. Each ill-formed sequence becomes U+FFFD, one per maximal ill-formed part (the
// practice of the Unicode standard).
std::u16string ZNUtf8ToUtf16(std::string_view S);
// UTF-16 to UTF-8. A surrogate without its partner becomes U+FFFD.
std::string ZNUtf16ToUtf8(std::u16string_view S);

// Each UTF-16 unit of S becomes its low 8 bits; the result has as many bytes as S has units.
std::string ZNUnicodeStringToAnsiString7(const std::string& S);
std::string ZNStringToAnsiString7(const std::string& S);
// Each byte becomes the character of that code (0 to 255).
std::string ZNAnsiStringToUnicodeString7(const std::string& S);
std::string ZNAnsiStringToString7(const std::string& S);

// The first Count bytes of Buffer (no more than it holds; nothing for a negative Count).
std::string ConvertToString(std::span<const char> Buffer, int32_t Count);

std::string ZNIntToStr(int32_t Value);
// The general form with up to 15 significant digits, with the decimal separator of the process's
// format settings (vcl::FormatSettings).
std::string ZNFloatToStr(double Value);
std::string ZNBoolToStr(bool Value);
// 1-based position of the first occurrence of SubStr in S; 0 when absent or SubStr is empty.
int32_t ZNPos(const std::string& SubStr, const std::string& S);
// Lower case by the Windows-1252 rules, byte by byte. Bytes of well-formed UTF-8 sequences are
// left as they are, so UTF-8 text keeps its non-ASCII characters intact.
std::string ZNLowerCase(const std::string& S);

// The UTF-8 form of a text; ill-formed sequences become U+FFFD.
std::string StringToUtf8(const std::string& S);
std::string StringToUtf8(std::u16string_view S);
// The text of UTF-8 bytes; ill-formed sequences become U+FFFD.
std::string ZNUtf8ToString(const std::string& S);

namespace ZNUStrFuncs {
// The length of S in UTF-16 units (of its well-formed form).
std::size_t Utf16Length(std::string_view S);
// S cut to at most MaxUnits UTF-16 units, never inside a character.
std::string CutToUtf16Units(std::string_view S, std::size_t MaxUnits);
}  // namespace ZNUStrFuncs
