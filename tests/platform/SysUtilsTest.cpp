/*
 * Checks the vcl system routines: Format, conversions between text and numbers or booleans, text
 * and file name helpers, file operations and the exception classes. Most conversion tests loop
 * over a table of inputs and expected results, with SCOPED_TRACE naming the row that failed.
 * Format rows hold a deferred call, so one table type serves both results and expected exceptions.
 * The global format settings are process-wide state: the one test that changes them puts them back
 * before it checks anything. The file tests work in a temporary directory of their own.
 */
#include "platform/vcl/SysUtils.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using vcl::Format;

// Gives Format an argument of pointer type from a plain number; the tests only print the address.
const void* Ptr(uintptr_t v) { return reinterpret_cast<const void*>(v); }

// Run is deferred so that Format executes inside the checking loop, where an exception can be
// caught and traced to its row. Want holds the result, or the exception message in the error test.
struct FormatCase {
  const char* Fmt;
  std::function<std::string()> Run;
  const char* Want;
};

// Takes the wanted text first, though the struct stores it last. The format is used twice, as the
// trace label and in the call. The lambda captures nothing, so the arguments must be constants or
// names visible without a capture.
#define FMT(want, fmt, ...) \
  FormatCase { fmt, [] { return Format(fmt, {__VA_ARGS__}); }, want }

// Rows depend on the argument's C++ type as well as its value: -2 under %u is 4294967294 as a
// 32-bit int but 18446744073709551614 as int64_t.
TEST(Format, FollowsTheFrameworkRules) {
  // Some rows worked through: "%6.3d" with -5 first makes the digits 005, then adds the sign and
  // pads -005 to six. "%.3e" counts significant digits, so 999.5 becomes 1.00E+003. After "%0:d"
  // the next plain %d takes argument 1, and arguments left over are no error. In "%*:s" the star
  // consumes argument 0, whose value 2 is an index into the whole list, which selects "b".
  const std::vector<FormatCase> cases = {
      // Integers: width, left justification, precision as the least number of digits.
      FMT("42", "%d", 42),
      FMT("   42", "%5d", 42),
      FMT("42   |", "%-5d|", 42),
      FMT("00042", "%.5d", 42),
      FMT("-005", "%.3d", -5),
      FMT("  -005", "%6.3d", -5),
      FMT("12345", "%2d", 12345),
      FMT("-9223372036854775808", "%d", std::numeric_limits<int64_t>::min()),
      FMT("18446744073709551615", "%d", std::numeric_limits<uint64_t>::max()),
      FMT("4294967294", "%u", -2),
      FMT("18446744073709551614", "%u", int64_t{-2}),
      FMT("200", "%d", uint8_t{200}),
      // Hexadecimal: upper case, negative numbers in two's complement of their own width.
      FMT("FF", "%x", 255),
      FMT("00FF", "%.4x", 255),
      FMT("FFFFFFFF", "%x", -1),
      FMT("FFFFFFFFFFFFFFFF", "%x", int64_t{-1}),
      FMT("80004005", "%X", static_cast<int32_t>(0x80004005u)),
      FMT(" ($80004005).", " ($%x).", static_cast<int32_t>(0x80004005u)),
      FMT("ABC", "%x", 0xABCu),
      // Scientific: 15 digits by default, a sign and three digits in the exponent.
      FMT("1.23456789000000E+003", "%e", 1234.56789),
      FMT("1.23E+003", "%.3e", 1234.56789),
      FMT("-1.23000000000000E-004", "%e", -0.000123),
      FMT("0.00000000000000E+000", "%e", 0.0),
      FMT("1.0E+100", "%.2e", 1e100),
      FMT("9.99E+002", "%.3e", 999.4),
      FMT("1.00E+003", "%.3e", 999.5),
      // Fixed: 2 decimals by default, halves away from zero.
      FMT("3.14", "%f", 3.14159),
      FMT("3.1416", "%.4f", 3.14159),
      FMT("3", "%.0f", 2.5),
      FMT("0.13", "%.2f", 0.125),
      FMT("-1.50", "%f", -1.5),
      FMT("0.00", "%f", -0.001),
      FMT("100.00", "%.2f", 99.999),
      FMT("1234567.00", "%f", 1234567.0),
      FMT("   3.14", "%7.2f", 3.14159),
      FMT("3.14", "%f", 3.14159f),
      // General: the shorter form, 15 significant digits, three exponent digits.
      FMT("123.456", "%g", 123.456),
      FMT("2", "%g", 2.0),
      FMT("0.0001", "%g", 0.0001),
      FMT("1E-006", "%g", 0.000001),
      FMT("1E020", "%g", 1e20),
      FMT("1.2E008", "%.2g", 123456789.123),
      FMT("0.333333333333333", "%g", 1.0 / 3),
      // Number and money: thousand separators.
      FMT("1,234,567.89", "%n", 1234567.891),
      FMT("1,235", "%.0n", 1234.5),
      FMT("-1,234.50", "%n", -1234.5),
      FMT("999.00", "%n", 999.0),
      FMT("0.50", "%n", 0.5),
      FMT("$1,234.50", "%m", 1234.5),
      FMT("-$1,234.50", "%m", -1234.5),
      FMT("$0.00", "%m", 0.0),
      FMT("$1,234.568", "%.3m", 1234.5678),
      // Pointers: 16 upper-case digits.
      FMT("0000000000001234", "%p", Ptr(0x1234)),
      FMT("00000000DEADBEEF", "%p", Ptr(0xDEADBEEF)),
      FMT("0000000000000000", "%p", nullptr),
      // Texts and characters: width and precision count characters, not bytes.
      FMT("abc", "%s", "abc"),
      FMT("  abc", "%5s", std::string("abc")),
      FMT("abc  |", "%-5s|", std::string_view("abc")),
      FMT("ab", "%.2s", "abcdef"),
      FMT(" ab", "%3.2s", "abcdef"),
      FMT("\xC3\xA9", "%.1s", "\xC3\xA9" "a"),
      FMT("  \xC3\xA9", "%3s", "\xC3\xA9"),
      FMT("x", "%s", 'x'),
      FMT("[]", "[%s]", static_cast<const char*>(nullptr)),
      // Percent signs and plain text.
      FMT("100%", "%d%%", 100),
      FMT("%", "%%"),
      FMT("plain", "plain"),
      // Indexes move the position of the arguments that follow.
      FMT("3rd 2nd 1st", "%2:s %1:s %0:s", "1st", "2nd", "3rd"),
      FMT("1 2 3 1 2", "%d %d %d %0:d %d", 1, 2, 3, 4),
      FMT("b a", "%1:s %0:s", "a", "b"),
      // "*" takes the index, width or precision from the arguments.
      FMT("   42", "%*d", 5, 42),
      FMT("3.142   |", "%-*.*f|", 8, 3, 3.14159),
      FMT("b", "%*:s", 2, "a", "b"),
      FMT("  abc", "%*s", 5u, "abc"),
      // Type letters in either case.
      FMT("42 ABC 1.50", "%D %S %F", 42, "ABC", 1.5),
      FMT("Accessing camera at 10.0.0.1:80...", "Accessing camera at %s...", "10.0.0.1:80"),
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.Fmt);
    EXPECT_EQ(c.Run(), c.Want);
  }
}

// Wrong types are refused, not converted: an integer does not satisfy %f, nor a floating-point
// number %d.
TEST(Format, RaisesOnBadSpecifiersAndArguments) {
  const std::string invalid = "invalid or incompatible with argument";
  // The message quotes the whole format text, not just the failing specifier. A star uses up an
  // argument too: "%*d" with only 5 takes it as the width and has nothing left to print.
  const std::vector<FormatCase> cases = {
      FMT("Format '%d' invalid or incompatible with argument", "%d", "abc"),
      FMT("Format 'Value %s' invalid or incompatible with argument", "Value %s", 1),
      FMT("Format '%f' invalid or incompatible with argument", "%f", 1),
      FMT("Format '%d' invalid or incompatible with argument", "%d", 1.5),
      FMT("Format '%x' invalid or incompatible with argument", "%x", 1.5),
      FMT("Format '%p' invalid or incompatible with argument", "%p", 1),
      FMT("Format '%s' invalid or incompatible with argument", "%s", Ptr(1)),
      FMT("Format '%' invalid or incompatible with argument", "%", 1),
      FMT("Format 'abc %' invalid or incompatible with argument", "abc %", 1),
      FMT("Format '%-' invalid or incompatible with argument", "%-", 1),
      FMT("Format '%.2' invalid or incompatible with argument", "%.2", 1.0),
      FMT("Format '%k' invalid or incompatible with argument", "%k", 1),
      FMT("Format '%*d' invalid or incompatible with argument", "%*d", "x", 1),
      FMT("No argument for format '%d'", "%d"),
      FMT("No argument for format '%d %d'", "%d %d", 1),
      FMT("No argument for format '%5:d'", "%5:d", 1),
      FMT("No argument for format '%*d'", "%*d", 5),
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.Fmt);
    try {
      // Kept only so that the failure message can show what came back in place of the exception.
      std::string got = c.Run();
      ADD_FAILURE() << "no exception, got \"" << got << "\"";
    } catch (const vcl::EConvertError& e) {
      EXPECT_EQ(e.Message(), c.Want);
    }
  }
}

#undef FMT

// Settings that differ from the defaults in separators and currency layout. Format 3 puts the
// currency after the amount with a blank between, and negative format 8 does the same with a
// leading minus. Fields not set here keep their defaults.
vcl::TFormatSettings German() {
  vcl::TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  fs.CurrencyString = "EUR";
  fs.CurrencyFormat = 3;
  fs.NegCurrFormat = 8;
  return fs;
}

TEST(Format, UsesTheGivenSettings) {
  vcl::TFormatSettings fs = German();
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1.234,50");
  EXPECT_EQ(Format("%f", {1234.5}, fs), "1234,50");
  EXPECT_EQ(Format("%e", {1.5}, fs), "1,50000000000000E+000");
  EXPECT_EQ(Format("%m", {1234.5}, fs), "1.234,50 EUR");
  EXPECT_EQ(Format("%m", {-1234.5}, fs), "-1.234,50 EUR");
  // Layout 0 puts the currency directly before the amount, and its negative form uses parentheses
  // in place of a minus sign.
  fs.NegCurrFormat = 0;
  fs.CurrencyFormat = 0;
  fs.CurrencyString = "$";
  EXPECT_EQ(Format("%m", {-1.5}, fs), "($1,50)");
  fs.CurrencyDecimals = 0;
  // With no decimals, 2.5 rounds away from zero to 3.
  EXPECT_EQ(Format("%m", {2.5}, fs), "$3");
}

// The global settings change what the routines without a settings argument write.
TEST(Format, FollowsTheProcessSettings) {
  // The globals are copied, changed, and restored before the first check, so neither the checks
  // nor later tests run with the German settings.
  vcl::TFormatSettings saved = vcl::FormatSettings;
  vcl::FormatSettings = German();
  std::string n = Format("%.1f", {2.25});
  std::string f = vcl::FloatToStr(0.5);
  vcl::FormatSettings = saved;
  EXPECT_EQ(n, "2,3");
  EXPECT_EQ(f, "0,5");
  EXPECT_EQ(Format("%.1f", {2.25}), "2.3");
}

// Plain notation covers numbers from 0.0001 up to 15 integer digits; beyond that comes an exponent
// without padding, as in 1E-5, where %g writes 1E-005. Rounding to 15 digits turns 0.1 + 0.2 into
// 0.3.
TEST(FloatToStr, WritesTheGeneralFormWith15Digits) {
  struct Case {
    double Value;
    const char* Want;
  };
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {0.5, "0.5"},
      {1.0, "1"},
      {-2.5, "-2.5"},
      {100.0, "100"},
      {12345.678, "12345.678"},
      {1e20, "1E20"},
      {1.5e-5, "1.5E-5"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {-1e-10, "-1E-10"},
      {999999999999999.0, "999999999999999"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e15, "1E15"},
      {1e16, "1E16"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {3.14159265358979, "3.14159265358979"},
      {1e-300, "1E-300"},
      {DBL_MAX, "1.79769313486232E308"},
      {std::nan(""), "NAN"},
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Want);
    EXPECT_EQ(vcl::FloatToStr(c.Value), c.Want);
  }
  EXPECT_EQ(vcl::FloatToStr(0.1, German()), "0,1");
}

// The whole text must be a number: blanks around it are accepted, but not inside it, and thousands
// grouping is not understood. A value too large for a double, such as 1e400, is a failure and not
// infinity.
TEST(StrToFloat, ReadsDecimalTextWithTheSettingsSeparator) {
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  };
  const Case cases[] = {
      {"1.5", true, 1.5},      {" -2.5e3 ", true, -2500}, {"+7", true, 7},         {".5", true, 0.5},
      {"5.", true, 5},         {"1E-2", true, 0.01},      {"0", true, 0},          {"1e400", false, 0},
      {"abc", false, 0},       {"1,5", false, 0},         {"", false, 0},          {" ", false, 0},
      {"e5", false, 0},        {"1e", false, 0},          {"1.5x", false, 0},      {"--1", false, 0},
      {"1 000", false, 0},     {".", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    double v = -123;
    EXPECT_EQ(vcl::TryStrToFloat(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Value);
    }
    // No row has the value -1, so the default cannot be mistaken for a parsed number.
    EXPECT_DOUBLE_EQ(vcl::StrToFloatDef(c.Text, -1), c.Ok ? c.Value : -1);
  }
  double v = 0;
  EXPECT_TRUE(vcl::TryStrToFloat("1,5", v, German()));
  EXPECT_DOUBLE_EQ(v, 1.5);
  // The settings' separator replaces the point; it is not accepted in addition to it.
  EXPECT_FALSE(vcl::TryStrToFloat("1.5", v, German()));
  try {
    vcl::StrToFloat("x1");
    ADD_FAILURE() << "no exception";
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }
  // Every FloatToStr text reads back as a value that writes the same text.
  for (double d : {0.1, 1.0 / 3, 1e20, 1.5e-5, -123.456, 6.02214076e23}) {
    std::string text = vcl::FloatToStr(d);
    EXPECT_EQ(vcl::FloatToStr(vcl::StrToFloat(text)), text);
    // Rounding to 15 significant digits shifts a value by at most 5 parts in 10^15, so a relative
    // tolerance of 1e-14 leaves room for it.
    EXPECT_NEAR(vcl::StrToFloat(text), d, std::fabs(d) * 1e-14);
  }
}

// Hexadecimal text is introduced by $, x or 0x and may fill all the bits of the target: $FFFFFFFF
// is -1 in 32 bits but 4294967295 in 64. Decimal text must fit the signed range, so 2147483648
// fails in 32 bits. Leading blanks are skipped, while a trailing one is an error, unlike in the
// floating-point routines.
TEST(StrToInt, ReadsDecimalAndHexadecimalText) {
  // The two widths have separate results, since a text can fit 64 bits and still fail in 32.
  struct Case {
    const char* Text;
    bool Ok32;
    int32_t Value32;
    bool Ok64;
    int64_t Value64;
  };
  const Case cases[] = {
      {"0", true, 0, true, 0},
      {"123", true, 123, true, 123},
      {"-123", true, -123, true, -123},
      {"+7", true, 7, true, 7},
      {"  42", true, 42, true, 42},
      {"007", true, 7, true, 7},
      {"$FF", true, 255, true, 255},
      {"$ff", true, 255, true, 255},
      {"0x1A", true, 26, true, 26},
      {"0X1a", true, 26, true, 26},
      {"x10", true, 16, true, 16},
      {"-$10", true, -16, true, -16},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFF},
      {"$7FFFFFFF", true, INT32_MAX, true, INT32_MAX},
      {"2147483647", true, INT32_MAX, true, INT32_MAX},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN},
      {"2147483648", false, 0, true, 2147483648LL},
      {"-2147483649", false, 0, true, -2147483649LL},
      {"$100000000", false, 0, true, 0x100000000LL},
      {"9223372036854775807", false, 0, true, INT64_MAX},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"9223372036854775808", false, 0, false, 0},
      {"$FFFFFFFFFFFFFFFF", false, 0, true, -1},
      {"$10000000000000000", false, 0, false, 0},
      {"99999999999999999999", false, 0, false, 0},
      {"42 ", false, 0, false, 0},
      {"", false, 0, false, 0},
      {" ", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"abc", false, 0, false, 0},
      {"12a", false, 0, false, 0},
      {"1.5", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"$G", false, 0, false, 0},
      {"- 1", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // No row expects -99, so it serves both as a start value and as a default that can be told
    // from a parsed result.
    int32_t v32 = -99;
    int64_t v64 = -99;
    EXPECT_EQ(vcl::TryStrToInt(c.Text, v32), c.Ok32);
    if (c.Ok32) {
      EXPECT_EQ(v32, c.Value32);
    }
    EXPECT_EQ(vcl::TryStrToInt64(c.Text, v64), c.Ok64);
    if (c.Ok64) {
      EXPECT_EQ(v64, c.Value64);
    }
    EXPECT_EQ(vcl::StrToIntDef(c.Text, -99), c.Ok32 ? c.Value32 : -99);
    EXPECT_EQ(vcl::StrToInt64Def(c.Text, -99), c.Ok64 ? c.Value64 : -99);
  }
  try {
    vcl::StrToInt("abc");
    ADD_FAILURE() << "no exception";
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid integer value");
  }
  EXPECT_THROW(vcl::StrToInt64("1e3"), vcl::EConvertError);
}

TEST(IntToStr, WritesEveryIntegerType) {
  EXPECT_EQ(vcl::IntToStr(-5), "-5");
  EXPECT_EQ(vcl::IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(vcl::IntToStr(std::numeric_limits<uint32_t>::max()), "4294967295");
  EXPECT_EQ(vcl::IntToStr(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  // An 8-bit value is written as a number, not as the character with that code.
  EXPECT_EQ(vcl::IntToStr(uint8_t{200}), "200");
  EXPECT_EQ(vcl::IntToStr(static_cast<int16_t>(-300)), "-300");

  EXPECT_EQ(vcl::IntToHex(255, 4), "00FF");
  EXPECT_EQ(vcl::IntToHex(0, 0), "0");
  // The digit count is a minimum, so longer numbers are not cut. A negative number shows the bits
  // of its own type: eight digits for int, sixteen for int64_t.
  EXPECT_EQ(vcl::IntToHex(-1, 1), "FFFFFFFF");
  EXPECT_EQ(vcl::IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(vcl::IntToHex(uint64_t{0xABCDEF}, 8), "00ABCDEF");
  EXPECT_EQ(vcl::IntToHex(0x12345u, 2), "12345");
}

TEST(BoolToStr, WritesAndReadsBooleans) {
  // The default form is numeric, with -1 for true; the second argument selects the words.
  EXPECT_EQ(vcl::BoolToStr(true), "-1");
  EXPECT_EQ(vcl::BoolToStr(false), "0");
  EXPECT_EQ(vcl::BoolToStr(true, true), "True");
  EXPECT_EQ(vcl::BoolToStr(false, true), "False");

  struct Case {
    const char* Text;
    bool Ok;
    bool Value;
  };
  // Words match without regard to case. Other text is read as a number, where anything but zero is
  // true, so "2.5" is true and "0.0" false; "yes" is neither.
  const Case cases[] = {{"True", true, true}, {"true", true, true},   {"FALSE", true, false}, {"-1", true, true},
                        {"0", true, false},   {"2.5", true, true},    {"0.0", true, false},   {"yes", false, false},
                        {"", false, false},   {"Truex", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // Starts as the opposite of the wanted value, so a routine that reports success without
    // storing a result is caught.
    bool v = !c.Value;
    EXPECT_EQ(vcl::TryStrToBool(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Value);
    }
  }
  EXPECT_TRUE(vcl::StrToBoolDef("maybe", true));
  try {
    vcl::StrToBool("yes");
    ADD_FAILURE() << "no exception";
  } catch (const vcl::EConvertError& e) {
    EXPECT_EQ(e.Message(), "'yes' is not a valid boolean value");
  }
}

TEST(Strings, TrimAndCase) {
  EXPECT_EQ(vcl::Trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(vcl::TrimLeft("  a "), "a ");
  // Trimming removes control characters as well as blanks, here the byte 1 at the end.
  EXPECT_EQ(vcl::TrimRight("  a \x01"), "  a");
  EXPECT_EQ(vcl::Trim(" \xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(vcl::Trim(" \t "), "");

  // The plain case routines change ASCII letters only and pass other bytes through, so the
  // accented letter keeps its case.
  EXPECT_EQ(vcl::UpperCase("abc\xC3\xA9xyz"), "ABC\xC3\xA9XYZ");
  EXPECT_EQ(vcl::LowerCase("ABC\xC3\x89XYZ"), "abc\xC3\x89xyz");
  // "abcéßÿ" and "ÀÉÎ ŁŻ ПРИВЕТ".
  EXPECT_EQ(vcl::AnsiUpperCase("abc\xC3\xA9\xC3\x9F\xC3\xBF"), "ABC\xC3\x89\xC3\x9F\xC5\xB8");
  // Mapping works on whole characters, not single bytes: the Cyrillic letter D0 A0 becomes D1 80,
  // where both bytes change.
  EXPECT_EQ(vcl::AnsiLowerCase("\xC3\x80\xC3\x89\xC3\x8E \xC5\x81\xC5\xBB \xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2"),
            "\xC3\xA0\xC3\xA9\xC3\xAE \xC5\x82\xC5\xBC \xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  // Bytes that are not UTF-8 stay as they are.
  EXPECT_EQ(vcl::AnsiUpperCase("a\xFF" "b\xC3"), "A\xFF" "B\xC3");
}

TEST(Strings, Comparisons) {
  EXPECT_TRUE(vcl::SameText("Abc", "aBC"));
  EXPECT_FALSE(vcl::SameText("abc", "abd"));
  EXPECT_FALSE(vcl::SameText("abc", "ab"));
  // Only the sign of a comparison is checked, not its size. A text that is a prefix of another
  // sorts before it.
  EXPECT_LT(vcl::CompareText("abc", "ABD"), 0);
  EXPECT_GT(vcl::CompareText("b", "A"), 0);
  EXPECT_LT(vcl::CompareText("ab", "AB c"), 0);
  EXPECT_EQ(vcl::CompareText("HeLLo", "hello"), 0);
  // CompareStr goes by character code: 'a' is 97 and 'B' is 66, so lower case sorts after upper
  // case.
  EXPECT_GT(vcl::CompareStr("a", "B"), 0);
  EXPECT_EQ(vcl::CompareStr("abc", "abc"), 0);
  EXPECT_LT(vcl::CompareStr("abc", "abcd"), 0);
}

TEST(Strings, ReplaceFindCopyQuote) {
  using vcl::rfIgnoreCase;
  using vcl::rfReplaceAll;
  // Without flags only the first match is replaced, and case counts.
  EXPECT_EQ(vcl::StringReplace("a-b-c", "-", "+", {}), "a+b-c");
  EXPECT_EQ(vcl::StringReplace("a-b-c", "-", "+", {rfReplaceAll}), "a+b+c");
  EXPECT_EQ(vcl::StringReplace("Hello hello", "HELLO", "x", {rfReplaceAll, rfIgnoreCase}), "x x");
  EXPECT_EQ(vcl::StringReplace("Hello hello", "HELLO", "x", {rfReplaceAll}), "Hello hello");
  EXPECT_EQ(vcl::StringReplace("abc", "", "x", {rfReplaceAll}), "abc");
  // The search goes on after the replaced part and does not look at the replacement again: "aa"
  // becomes "a", the last "a" remains, and the result is "aa".
  EXPECT_EQ(vcl::StringReplace("aaa", "aa", "a", {rfReplaceAll}), "aa");
  // The pattern is literal text, so question marks and brackets have no special meaning.
  EXPECT_EQ(vcl::StringReplace("?[WIDTH]x[HEIGHT]&a", "?[WIDTH]x[HEIGHT]", "", {rfReplaceAll}), "&a");

  // Positions count from 1, which leaves 0 to mean not found. An empty search text or a start
  // beyond the end also gives 0.
  EXPECT_EQ(vcl::Pos("b", "abcb"), 2u);
  EXPECT_EQ(vcl::Pos("b", "abcb", 3), 4u);
  EXPECT_EQ(vcl::Pos("x", "abc"), 0u);
  EXPECT_EQ(vcl::Pos("", "abc"), 0u);
  EXPECT_EQ(vcl::Pos("c", "abc", 9), 0u);

  EXPECT_EQ(vcl::Copy("abcdef", 2, 3), "bcd");
  // A start below 1 is taken as 1 without shortening the count, hence two characters. A count past
  // the end is cut to what is there, and a negative one gives empty text.
  EXPECT_EQ(vcl::Copy("abc", 0, 2), "ab");
  EXPECT_EQ(vcl::Copy("abc", 3, 10), "c");
  EXPECT_EQ(vcl::Copy("abc", 5, 1), "");
  EXPECT_EQ(vcl::Copy("abc", 1, -1), "");

  // A quote inside the text is doubled, so the result can be told from one that ends there.
  EXPECT_EQ(vcl::QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(vcl::QuotedStr(""), "''");
}

TEST(FileNames, SplitAndJoin) {
  EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/tmp"), "/tmp/");
  EXPECT_EQ(vcl::IncludeTrailingPathDelimiter("/tmp/"), "/tmp/");
  // Empty text becomes the root directory, so joining a file name to it gives an absolute path.
  EXPECT_EQ(vcl::IncludeTrailingPathDelimiter(""), "/");
  EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/tmp/"), "/tmp");
  EXPECT_EQ(vcl::ExcludeTrailingPathDelimiter("/tmp"), "/tmp");

  EXPECT_EQ(vcl::ExtractFileName("/a/b.txt"), "b.txt");
  EXPECT_EQ(vcl::ExtractFileName("b.txt"), "b.txt");
  EXPECT_EQ(vcl::ExtractFileName("/a/"), "");
  // The path keeps its trailing slash, so path and file name put together give the original text.
  EXPECT_EQ(vcl::ExtractFilePath("/a/b.txt"), "/a/");
  EXPECT_EQ(vcl::ExtractFilePath("b"), "");

  EXPECT_EQ(vcl::ExtractFileExt("/a/b.tar.gz"), ".gz");
  // Only a dot after the last slash starts an extension, so a dotted directory does not count. A
  // name that begins with its only dot is all extension.
  EXPECT_EQ(vcl::ExtractFileExt("/a.b/c"), "");
  EXPECT_EQ(vcl::ExtractFileExt("/a/.hidden"), ".hidden");
  EXPECT_EQ(vcl::ExtractFileExt("noext"), "");

  EXPECT_EQ(vcl::ChangeFileExt("/a/b.txt", ".jpg"), "/a/b.jpg");
  EXPECT_EQ(vcl::ChangeFileExt("/a.b/c", ".x"), "/a.b/c.x");
  // The dot belongs to the extension, so an empty replacement removes it as well.
  EXPECT_EQ(vcl::ChangeFileExt("b.txt", ""), "b");
}

// Gives each test a fresh directory, which is deleted with everything in it afterwards, so tests
// can create files without cleaning up themselves.
class SysUtilsFiles : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "sysutils-XXXXXX";
    // mkdtemp replaces the X characters in place, so the string itself then holds the real name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }
  std::string FDir;
};

TEST_F(SysUtilsFiles, CreateFindAndDelete) {
  std::string deep = FDir + "/x/y/z/";
  EXPECT_TRUE(vcl::ForceDirectories(deep));
  EXPECT_TRUE(vcl::DirectoryExists(FDir + "/x/y/z"));
  EXPECT_TRUE(vcl::ForceDirectories(deep));  // already there

  std::string file = FDir + "/x/f.txt";
  EXPECT_FALSE(vcl::FileExists(file));
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next check.
  std::ofstream(file) << "data";
  EXPECT_TRUE(vcl::FileExists(file));
  // FileExists and DirectoryExists exclude each other: a directory is not a file, nor a file a
  // directory.
  EXPECT_FALSE(vcl::FileExists(FDir));
  EXPECT_FALSE(vcl::DirectoryExists(file));
  // A regular file in the middle of the path cannot hold a subdirectory, and the failure is
  // returned, not thrown.
  EXPECT_FALSE(vcl::ForceDirectories(file + "/sub"));

  // DeleteFile refuses a directory, even an empty one like this.
  EXPECT_FALSE(vcl::DeleteFile(FDir + "/x/y/z"));
  EXPECT_TRUE(vcl::DeleteFile(file));
  EXPECT_FALSE(vcl::FileExists(file));
  EXPECT_FALSE(vcl::DeleteFile(file));
  EXPECT_FALSE(vcl::FileExists(""));
  EXPECT_FALSE(vcl::ForceDirectories(""));
}

TEST(Environment, ReadsVariables) {
  ASSERT_EQ(setenv("ZENTRIO_SYSUTILS_TEST", "value", 1), 0);
  EXPECT_EQ(vcl::GetEnvironmentVariable("ZENTRIO_SYSUTILS_TEST"), "value");
  unsetenv("ZENTRIO_SYSUTILS_TEST");
  // A variable that is not set reads as empty text and raises nothing.
  EXPECT_EQ(vcl::GetEnvironmentVariable("ZENTRIO_SYSUTILS_TEST"), "");
}

TEST(Exceptions, ClassesMessagesAndHelpers) {
  // The arguments go through the same specifiers as Format while the exception is being
  // constructed.
  vcl::EConvertError fmt("Bad value %d in %s", {5, "x"});
  EXPECT_EQ(fmt.Message(), "Bad value 5 in x");
  EXPECT_STREQ(fmt.what(), "Bad value 5 in x");

  try {
    // Thrown as the derived class and caught as its base, which checks the inheritance that
    // handlers rely on; the stream error below is tested the same way.
    throw vcl::EArgumentOutOfRangeException("index");
  } catch (const vcl::EArgumentException& e) {
    EXPECT_EQ(e.Message(), "index");
  }
  try {
    throw vcl::EFOpenError("cannot open");
  } catch (const vcl::EStreamError& e) {
    EXPECT_EQ(e.Message(), "cannot open");
  }
  try {
    throw vcl::EOSError(vcl::SysErrorMessage(ENOENT), ENOENT);
  } catch (const vcl::Exception& e) {
    // Caught as the general base class, the object still has its real type, so a handler can reach
    // the error code through a cast.
    auto* os = dynamic_cast<const vcl::EOSError*>(&e);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->ErrorCode(), ENOENT);
    EXPECT_EQ(e.Message(), "No such file or directory");
  }
  try {
    vcl::Abort();
  } catch (const vcl::EAbort& e) {
    EXPECT_EQ(e.Message(), "Operation aborted");
  }
  EXPECT_NO_THROW(vcl::Assert(true, "fine"));
  try {
    vcl::Assert(false, "list unchanged");
    ADD_FAILURE() << "no exception";
  } catch (const vcl::EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "list unchanged");
  }
  try {
    // Without a message a fixed text is used. Catching std::exception shows that standard handlers
    // receive these classes too.
    vcl::Assert(false);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Assertion failed");
  }
}

// Workers format and convert while the main thread does the same; nothing is shared but the
// read-only settings and the case-mapping tables.
TEST(Strings, RoutinesRunOnSeveralThreads) {
  std::vector<std::thread> workers;
  // Each worker writes only its own element, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the worker runs. Workers
    // count failures and leave the checks to the main thread.
    workers.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        if (vcl::AnsiUpperCase("\xC3\xA9t\xC3\xA9") != "\xC3\x89T\xC3\x89") ++failures[t];
        if (Format("%d:%.1f:%s", {i, 0.5, "x"}) != std::to_string(i) + ":0.5:x") ++failures[t];
        if (vcl::StrToInt(vcl::IntToStr(i * t)) != i * t) ++failures[t];
      }
    });
  }
  // The counters may be read only after the joins, which make the workers' writes visible here.
  for (std::thread& w : workers) w.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
