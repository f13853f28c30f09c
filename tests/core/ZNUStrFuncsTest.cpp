#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/ZNUStrFuncs.h"
#include "platform/vcl/SysUtils.h"
#include "tests/core/PythonPeer.h"

namespace {

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Utf16LeBytes(const std::u16string& s) {
  std::string out;
  for (char16_t u : s) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::u16string FromUtf16LeBytes(const std::string& bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
  return out;
}

// For each input line "8 <hex>" (UTF-8 bytes) or "16 <hex>" (UTF-16LE bytes) Python prints the
// UTF-16LE form, the UTF-8 form and the low-byte narrowing of the decoded text, each in hex ("-"
// for empty), decoding with replacement of ill-formed parts.
constexpr const char* CodecScript = R"PY(
import sys
def h(b):
    return b.hex() or '-'
for line in sys.stdin:
    kind, data = line.split()
    raw = bytes.fromhex('' if data == '-' else data)
    text = raw.decode('utf-8' if kind == '8' else 'utf-16-le', 'replace')
    units = text.encode('utf-16-le')
    narrow = bytes(units[i] for i in range(0, len(units), 2))
    print(h(units), h(text.encode('utf-8')), h(narrow))
)PY";

struct CodecCase {
  int Kind;         // 8: UTF-8 input, 16: UTF-16 input
  std::string Hex;  // the input bytes
};

const std::vector<CodecCase> CodecCases = {
    {8, ""},
    {8, Hex("plain ASCII")},
    {8, Hex("\xC3\xA9t\xC3\xA9")},                  // été
    {8, Hex("\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9")},  // Русский
    {8, Hex("\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87")},          // 简体中文
    {8, Hex("a\xF0\x9F\x98\x80" "b")},              // a, U+1F600, b: a surrogate pair in UTF-16
    {8, Hex("\xF4\x8F\xBF\xBF")},                   // U+10FFFF
    {8, Hex("\x80")},                               // lone continuation byte
    {8, Hex("\xC0\xAF")},                           // overlong
    {8, Hex("\xE0\x80\xAF")},                       // overlong, three bytes
    {8, Hex("\xED\xA0\x80")},                       // an encoded surrogate
    {8, Hex("\xF4\x90\x80\x80")},                   // above U+10FFFF
    {8, Hex("\xF0\x9F\x98")},                       // cut short at the end
    {8, Hex("\xE2\x82" "A")},                       // cut short before a letter
    {8, Hex("\xF0\x9F" "A\xC3")},                   // two cut sequences
    {8, Hex("\xFF\xFE" "x")},                       // bytes that never occur
    {8, Hex("\xC4\x8D\xC4\x8A")},                   // U+010D U+010A: narrow to CR LF
    {16, Hex(Utf16LeBytes(u"\x0414\x00E9"))},       // Д é
    {16, Hex(Utf16LeBytes(u"\xD83D\xDE00"))},       // a surrogate pair
    {16, Hex(Utf16LeBytes(u"\xD800" "A"))},         // high surrogate alone
    {16, Hex(Utf16LeBytes(u"\xDC00" "A"))},         // low surrogate alone
    {16, Hex(Utf16LeBytes(u"\xDC00\xD800"))},       // a pair in the wrong order
    {16, Hex(Utf16LeBytes(u"\xD800\xD83D\xDE00"))},  // a high surrogate before a pair
    {16, Hex(Utf16LeBytes(u"x\xD83D"))},            // high surrogate at the end
};

TEST(Utf, ConversionsAgreeWithPythonCodecs) {
  std::string input;
  for (const CodecCase& c : CodecCases) input += std::to_string(c.Kind) + " " + (c.Hex.empty() ? "-" : c.Hex) + "\n";
  std::istringstream lines(zentrio_test::RunPython(CodecScript, input));
  for (const CodecCase& c : CodecCases) {
    std::string utf16Hex, utf8Hex, narrowHex;
    ASSERT_TRUE(lines >> utf16Hex >> utf8Hex >> narrowHex);
    const std::string expected16 = utf16Hex == "-" ? "" : Unhex(utf16Hex);
    const std::string expected8 = utf8Hex == "-" ? "" : Unhex(utf8Hex);
    const std::string expectedNarrow = narrowHex == "-" ? "" : Unhex(narrowHex);
    const std::string in = Unhex(c.Hex);
    SCOPED_TRACE(std::to_string(c.Kind) + " " + c.Hex);
    if (c.Kind == 8) {
      EXPECT_EQ(Hex(Utf16LeBytes(ZNUtf8ToUtf16(in))), Hex(expected16));
      EXPECT_EQ(Hex(ZNUtf8ToString(in)), Hex(expected8));
      EXPECT_EQ(Hex(StringToUtf8(in)), Hex(expected8));
      EXPECT_EQ(Hex(ZNUnicodeStringToAnsiString7(in)), Hex(expectedNarrow));
      EXPECT_EQ(ZNUStrFuncs::Utf16Length(in), expected16.size() / 2);
    } else {
      EXPECT_EQ(Hex(ZNUtf16ToUtf8(FromUtf16LeBytes(in))), Hex(expected8));
      EXPECT_EQ(Hex(StringToUtf8(FromUtf16LeBytes(in))), Hex(expected8));
    }
  }
}

TEST(Narrowing, KeepsTheLowByteAndWidensOnlyBelow256) {
  EXPECT_EQ(ZNUnicodeStringToAnsiString7("\xD0\x94"), "\x14");  // Д is U+0414
  EXPECT_EQ(ZNStringToAnsiString7("\xC3\xA9"), "\xE9");
  EXPECT_EQ(ZNAnsiStringToUnicodeString7("\x14"), "\x14");    // not Д again
  EXPECT_EQ(ZNAnsiStringToString7("\xE9"), "\xC3\xA9");
  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
    return s;
  }();
  EXPECT_EQ(ZNUnicodeStringToAnsiString7(ZNAnsiStringToUnicodeString7(all)), all);
}

TEST(Text, Positions) {
  EXPECT_EQ(ZNPos("lo", "hello"), 4);
  EXPECT_EQ(ZNPos("hello", "hello"), 1);
  EXPECT_EQ(ZNPos("x", "hello"), 0);
  EXPECT_EQ(ZNPos("", "hello"), 0);
  EXPECT_EQ(ZNPos("hello!", "hello"), 0);
}

TEST(Text, LowerCaseByWindows1252KeepsUtf8Intact) {
  EXPECT_EQ(ZNLowerCase("Camera-ABC 09"), "camera-abc 09");
  EXPECT_EQ(ZNLowerCase("\xC9" "COLE"), "\xE9" "cole");       // narrowed É
  EXPECT_EQ(ZNLowerCase("\x8A\x8C\x8E\x9F\xD7\xDE"), "\x9A\x9C\x9E\xFF\xD7\xFE");
  EXPECT_EQ(ZNLowerCase("\xC3\x89" "COLE"), "\xC3\x89" "cole");  // É in UTF-8 stays a character
  EXPECT_EQ(ZNLowerCase("\xD0\x94\xC3"), "\xD0\x94\xE3");        // a cut sequence is 8-bit text
}

TEST(Text, ConvertToStringTakesNoMoreThanTheBuffer) {
  const char buffer[5] = {'a', 'b', '\0', 'd', 'e'};
  EXPECT_EQ(ConvertToString(buffer, 4), std::string("ab\0d", 4));
  EXPECT_EQ(ConvertToString(buffer, 50), std::string(buffer, 5));
  EXPECT_EQ(ConvertToString(buffer, -1), "");
}

TEST(Numbers, IntegerAndBooleanTexts) {
  EXPECT_EQ(ZNIntToStr(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(ZNIntToStr(0), "0");
  EXPECT_EQ(ZNBoolToStr(true), "True");
  EXPECT_EQ(ZNBoolToStr(false), "False");
}

TEST(Numbers, FloatTextHasFifteenDigitsAndFrameworkExponents) {
  struct Case {
    double Value;
    const char* Text;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {-2.0 / 3, "-0.666666666666667"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {123456789012345678.0, "1.23456789012346E17"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-2.5e-10, "-2.5E-10"},
      {1.5e300, "1.5E300"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZNFloatToStr(c.Value), c.Text);

  // The decimal separator is the process's.
  const char saved = vcl::FormatSettings.DecimalSeparator;
  vcl::FormatSettings.DecimalSeparator = ',';
  EXPECT_EQ(ZNFloatToStr(-1.25), "-1,25");
  vcl::FormatSettings.DecimalSeparator = saved;
}

TEST(Text, CutNeverSplitsACharacter) {
  const std::string pair = "a\xF0\x9F\x98\x80" "b";  // a, U+1F600 (two units), b
  EXPECT_EQ(ZNUStrFuncs::CutToUtf16Units(pair, 2), "a");
  EXPECT_EQ(ZNUStrFuncs::CutToUtf16Units(pair, 3), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(ZNUStrFuncs::CutToUtf16Units(pair, 10), pair);
  std::string long_;
  for (int i = 0; i < 300; ++i) long_ += "\xC3\xA9";
  const std::string cut = ZNUStrFuncs::CutToUtf16Units(long_, 200);
  EXPECT_EQ(ZNUStrFuncs::Utf16Length(cut), 200u);
  EXPECT_EQ(cut.size(), 400u);
}

}  // namespace
