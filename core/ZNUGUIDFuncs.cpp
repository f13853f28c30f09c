/*
 * Converts GUIDs to and from their braced text and compares them. Parsing checks the length and
 * punctuation first, then reads each group at a fixed offset; formatting writes the same groups in
 * the same order, so its output parses back to an equal GUID. Both failure paths raise the same
 * exception.
 */
#include "core/ZNUGUIDFuncs.h"

#include "core/ZNUStr.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void PutHex(std::string& out, uint64_t value, int digits) {
  // Goes from the highest digit down, so leading zeros are kept: value 0xA with 2 digits uses
  // shifts 4 and 0 and gives "0A".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HexDigits[(value >> shift) & 0xF];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

[[noreturn]] void RaiseInvalidGUID() { throw vcl::EConvertError(LoadResString(_znumsgErrorInvalidGUID)); }

// Reads `digits` hexadecimal digits of S from pos on.
uint64_t GetHex(const std::string& S, std::size_t pos, int digits) {
  uint64_t value = 0;
  for (int i = 0; i < digits; ++i) {
    // No bounds check here: the caller must have made sure that pos + digits stays within S.
    const int v = HexValue(S[pos + static_cast<std::size_t>(i)]);
    if (v < 0) RaiseInvalidGUID();
    value = value << 4 | static_cast<uint64_t>(v);
  }
  return value;
}

}  // namespace

vcl::TGUID EmptyGUID() { return vcl::TGUID{}; }

bool IsNull(const vcl::TGUID& G) { return CompareGUID(G, EmptyGUID()); }

bool CompareGUID(const vcl::TGUID& A, const vcl::TGUID& B) {
  if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
  for (int i = 0; i < 8; ++i)
    if (A.D4[i] != B.D4[i]) return false;
  return true;
}

vcl::TGUID StringToGUIDA(const std::string& S) {
  if (S.empty()) return EmptyGUID();
  // The size test must come first, as short-circuiting then keeps the fixed indexes inside S.
  if (S.size() != 38 || S[0] != '{' || S[37] != '}' || S[9] != '-' || S[14] != '-' || S[19] != '-' ||
      S[24] != '-')
    RaiseInvalidGUID();
  vcl::TGUID g{};
  g.D1 = static_cast<uint32_t>(GetHex(S, 1, 8));
  g.D2 = static_cast<uint16_t>(GetHex(S, 10, 4));
  g.D3 = static_cast<uint16_t>(GetHex(S, 15, 4));
  g.D4[0] = static_cast<uint8_t>(GetHex(S, 20, 2));
  g.D4[1] = static_cast<uint8_t>(GetHex(S, 22, 2));
  // The last group starts at 25, after the dash at 24; i = 5 reads characters 35 and 36, just
  // before the closing brace.
  for (std::size_t i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(GetHex(S, 25 + 2 * i, 2));
  return g;
}

vcl::TGUID ConvertGUID(const std::string& S) { return StringToGUIDA(S); }

std::string GUIDToStringA(const vcl::TGUID& G) {
  std::string out;
  out.reserve(38);
  out += '{';
  PutHex(out, G.D1, 8);
  out += '-';
  PutHex(out, G.D2, 4);
  out += '-';
  PutHex(out, G.D3, 4);
  out += '-';
  PutHex(out, G.D4[0], 2);
  PutHex(out, G.D4[1], 2);
  out += '-';
  for (int i = 2; i < 8; ++i) PutHex(out, G.D4[i], 2);
  out += '}';
  return out;
}

std::string ConvertGUIDToStr(const vcl::TGUID& G) { return GUIDToStringA(G); }
