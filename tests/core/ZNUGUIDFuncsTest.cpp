#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ZNUGUIDFuncs.h"
#include "tests/core/PythonPeer.h"

namespace {

// The 16 bytes of a GUID as the wire carries them (Windows layout, little-endian fields).
std::string BytesLeHex(const vcl::TGUID& g) {
  unsigned char b[16] = {
      static_cast<unsigned char>(g.D1), static_cast<unsigned char>(g.D1 >> 8),
      static_cast<unsigned char>(g.D1 >> 16), static_cast<unsigned char>(g.D1 >> 24),
      static_cast<unsigned char>(g.D2), static_cast<unsigned char>(g.D2 >> 8),
      static_cast<unsigned char>(g.D3), static_cast<unsigned char>(g.D3 >> 8)};
  for (int i = 0; i < 8; ++i) b[8 + i] = g.D4[i];
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// For each line of 16 bytes in hex (the GUID's bytes_le), Python prints the upper-case braced
// text and the lower-case braced text of the same GUID.
constexpr const char* UuidScript = R"PY(
import sys, uuid
for line in sys.stdin:
    u = uuid.UUID(bytes_le=bytes.fromhex(line.strip()))
    print('{%s}' % str(u).upper(), '{%s}' % str(u))
)PY";

TEST(GUIDText, AgreesWithPythonUuid) {
  std::mt19937_64 rng(42);
  std::vector<vcl::TGUID> guids;
  guids.push_back(vcl::TGUID{});
  vcl::TGUID ones;
  ones.D1 = 0xFFFFFFFF;
  ones.D2 = ones.D3 = 0xFFFF;
  for (auto& b : ones.D4) b = 0xFF;
  guids.push_back(ones);
  for (int i = 0; i < 200; ++i) {
    vcl::TGUID g;
    g.D1 = static_cast<uint32_t>(rng());
    g.D2 = static_cast<uint16_t>(rng());
    g.D3 = static_cast<uint16_t>(rng());
    for (auto& b : g.D4) b = static_cast<uint8_t>(rng());
    guids.push_back(g);
  }
  std::string input;
  for (const auto& g : guids) input += BytesLeHex(g) + "\n";
  std::istringstream lines(zentrio_test::RunPython(UuidScript, input));
  for (const auto& g : guids) {
    std::string upper, lower;
    ASSERT_TRUE(lines >> upper >> lower);
    EXPECT_EQ(GUIDToStringA(g), upper);
    EXPECT_EQ(ConvertGUIDToStr(g), upper);
    EXPECT_TRUE(CompareGUID(StringToGUIDA(upper), g)) << upper;
    EXPECT_TRUE(CompareGUID(ConvertGUID(lower), g)) << lower;
  }
}

TEST(GUIDText, EmptyTextIsTheNullGUID) {
  EXPECT_TRUE(IsNull(StringToGUIDA("")));
  EXPECT_TRUE(IsNull(EmptyGUID()));
  vcl::TGUID g{};
  g.D4[7] = 1;
  EXPECT_FALSE(IsNull(g));
  EXPECT_FALSE(CompareGUID(g, EmptyGUID()));
}

TEST(GUIDText, MalformedTextIsAConversionError) {
  const char* bad[] = {
      "6B29FC40-CA47-1067-B31D-00DD010662DA",      // no braces
      "{6B29FC40-CA47-1067-B31D-00DD010662D}",     // one digit short
      "{6B29FC40-CA47-1067-B31D-00DD010662DAA}",   // one digit too many
      "{6B29FC40-CA47-1067-B31D_00DD010662DA}",    // wrong separator
      "{6B29FC40CA47-1067-B31D-00DD0-10662DA}",    // separator misplaced
      "{6B29FC4G-CA47-1067-B31D-00DD010662DA}",    // not a hexadecimal digit
      "{6B29FC40-CA47-1067-B31D-00DD010662D }",    // blank
      " {6B29FC40-CA47-1067-B31D-00DD010662DA}",   // leading blank
      "(6B29FC40-CA47-1067-B31D-00DD010662DA)",    // wrong brackets
      "{+B29FC40-CA47-1067-B31D-00DD010662DA}",    // sign
  };
  for (const char* text : bad) {
    try {
      StringToGUIDA(text);
      ADD_FAILURE() << text;
    } catch (const vcl::EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid GUID value") << text;
    }
  }
}

}  // namespace
