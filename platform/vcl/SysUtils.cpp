/*
 * Converts numbers to text and back, formats argument lists, changes and compares strings, and
 * handles file names and a few file system calls. Floating-point output goes through
 * FloatToDecimal, whose digits and exponent are then laid out in general, exponent, fixed or
 * currency form; Format and FloatToStr share these layouts. Parsing rests on Try functions that
 * report failure by their result, and the raising and defaulting variants wrap them. Case folding
 * covers ASCII letters, except in MapCase, which also maps other characters.
 */
#include "platform/vcl/SysUtils.h"

#include "platform/vcl/Utf8.h"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vcl {

// Read on each call by the overloads that take no settings, so a change shows in the next
// conversion. The reads take no lock.
TFormatSettings FormatSettings;

namespace {

// ---------------------------------------------------------------------------------------------
// Floating point to decimal digits

// A value rounded to decimal digits: 0.Digits × 10^Exponent, Digits without trailing zeros and
// empty for zero.
struct TFloatRec {
  // The place of the point relative to the digits: 12.5 is "125" with Exponent 2, and 0.05 is "5"
  // with Exponent -1.
  int Exponent = 0;
  bool Negative = false;
  std::string Digits;
};

constexpr int kMaxDigits = 17;  // the significant digits a double holds

// Rounds |Value| (finite) to at most Precision significant digits and at most Decimals digits
// after the point. The digits are taken from the correctly rounded 17-digit form and rounded
// half away from zero from there, as the framework's own conversions do.
TFloatRec FloatToDecimal(double Value, int Precision, int Decimals) {
  TFloatRec r;
  // Negative zero compares equal to zero, so it loses its sign here.
  if (Value == 0) return r;
  r.Negative = std::signbit(Value);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific, kMaxDigits - 1);
  // buf holds "d.dddddddddddddddde[+-]xx".
  std::string digits;
  digits.push_back(buf[0]);
  const char* p = buf + 2;
  while (*p != 'e') digits.push_back(*p++);
  ++p;
  if (*p == '+') ++p;
  int exp10 = 0;
  std::from_chars(p, res.ptr, exp10);
  // The scientific form has one digit before the point and the record none: 1.25e1 becomes 0.125 ×
  // 10^2.
  r.Exponent = exp10 + 1;

  // The number of digits to keep. Decimals counts from the point, so the places before it are
  // added: 12.345 with two decimals keeps 2 + 2 = 4 digits. For 0.004 with two decimals it is -2 +
  // 2 = 0, and the first digit just decides the rounding.
  int n = std::min(Precision, r.Exponent + Decimals);
  // Such a value is less than a tenth of the last place kept, so it cannot round up.
  if (n < 0) return TFloatRec{};
  // With n at 17 nothing is cut, and digits[n] would lie past the end.
  if (n < kMaxDigits) {
    bool up = digits[static_cast<std::size_t>(n)] >= '5';
    digits.resize(static_cast<std::size_t>(n));
    if (up) {
      // The carry runs through nines: 9.996 with two decimals keeps 999, which turns to 000, gets
      // a 1 in front and a higher exponent, and ends as 10. With n = 0 the loop does not run, and
      // 0.006 becomes the single digit 1 with Exponent -1, which is 0.01.
      int i = n - 1;
      while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') digits[static_cast<std::size_t>(i--)] = '0';
      if (i < 0) {
        digits.insert(digits.begin(), '1');
        ++r.Exponent;
      } else {
        ++digits[static_cast<std::size_t>(i)];
      }
    }
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // A value rounded away to nothing gives the same record as zero, without a sign, so -0.001 with
  // two decimals prints as 0.00.
  if (digits.empty()) return TFloatRec{};
  r.Digits = std::move(digits);
  return r;
}

// Takes out the values that have no scientific form for FloatToDecimal to read. Out is left alone
// when the result is false.
bool NonFinite(double Value, std::string& Out) {
  if (std::isnan(Value)) {
    Out = "NAN";
    return true;
  }
  if (std::isinf(Value)) {
    Out = Value < 0 ? "-INF" : "INF";
    return true;
  }
  return false;
}

// ExpDigits is a minimum filled with zeros: exponent 5 with three digits gives E005, or E+005 with
// AlwaysSign.
void AppendExponent(std::string& Out, int Exp, bool AlwaysSign, int ExpDigits) {
  Out.push_back('E');
  if (Exp < 0)
    Out.push_back('-');
  else if (AlwaysSign)
    Out.push_back('+');
  std::string e = std::to_string(Exp < 0 ? -Exp : Exp);
  if (static_cast<int>(e.size()) < ExpDigits) Out.append(static_cast<std::size_t>(ExpDigits) - e.size(), '0');
  Out += e;
}

// The shortest of the fixed and scientific forms with Precision significant digits; the
// scientific form is used from Precision + 1 integer digits on and below 0.0001. Its exponent
// has at least ExpDigits digits and a sign only when negative.
std::string FormatGeneral(double Value, int Precision, int ExpDigits, const TFormatSettings& Fs) {
  std::string out;
  if (NonFinite(Value, out)) return out;
  Precision = std::clamp(Precision, 1, 18);
  // No double has digits as far as 9999 places after the point, so the precision alone limits them
  // here.
  TFloatRec r = FloatToDecimal(Value, std::min(Precision, kMaxDigits), 9999);
  if (r.Digits.empty()) return "0";
  if (r.Negative) out.push_back('-');
  const std::string& d = r.Digits;
  // With a precision of 15, 1E14 still prints in fixed form, but 1E15 has Exponent 16 here and
  // prints as scientific. At the lower end 0.0001 has Exponent -3 and stays fixed, while 0.00001
  // has -4 and does not.
  if (r.Exponent > Precision || r.Exponent < -3) {
    out.push_back(d[0]);
    if (d.size() > 1) {
      out.push_back(Fs.DecimalSeparator);
      out.append(d, 1);
    }
    AppendExponent(out, r.Exponent - 1, false, ExpDigits);
  } else if (r.Exponent <= 0) {
    out.push_back('0');
    out.push_back(Fs.DecimalSeparator);
    // The zeros between the point and the first digit: 0.0025 is "25" with Exponent -2, so two
    // zeros go in.
    out.append(static_cast<std::size_t>(-r.Exponent), '0');
    out += d;
  } else {
    std::size_t e = static_cast<std::size_t>(r.Exponent);
    out.append(d, 0, e);
    // The record carries no trailing zeros, so the integer part is filled up: 1200 is "12" with
    // Exponent 4 and needs two.
    if (d.size() < e) out.append(e - d.size(), '0');
    if (d.size() > e) {
      out.push_back(Fs.DecimalSeparator);
      out.append(d, e);
    }
  }
  return out;
}

// "-d.ddd…E+ddd" with Precision digits in all.
std::string FormatExponent(double Value, int Precision, int ExpDigits, const TFormatSettings& Fs) {
  std::string out;
  if (NonFinite(Value, out)) return out;
  Precision = std::clamp(Precision, 1, 18);
  TFloatRec r = FloatToDecimal(Value, std::min(Precision, kMaxDigits), 9999);
  // The record of zero has Exponent 0; 1 makes the printed exponent 0, as in 0.00E+000.
  if (r.Digits.empty()) r.Exponent = 1;
  std::string d = r.Digits;
  // Puts back the trailing zeros that FloatToDecimal dropped. It cuts nothing, since at most
  // Precision digits were asked for.
  d.resize(static_cast<std::size_t>(Precision), '0');
  if (r.Negative) out.push_back('-');
  out.push_back(d[0]);
  if (Precision > 1) {
    out.push_back(Fs.DecimalSeparator);
    out.append(d, 1);
  }
  AppendExponent(out, r.Exponent - 1, true, ExpDigits);
  return out;
}

// |Value| with Decimals decimals, optionally with thousand separators; Negative tells the sign
// of the rounded value. Values of more than 18 integer digits take the general form.
std::string FormatFixedAbs(double Value, int Decimals, bool Thousands, const TFormatSettings& Fs, bool& Negative) {
  Decimals = std::clamp(Decimals, 0, 18);
  TFloatRec r = FloatToDecimal(Value, kMaxDigits, Decimals);
  Negative = r.Negative;
  if (r.Exponent > 18) {
    Negative = false;
    return FormatGeneral(std::fabs(Value), 15, 3, Fs);
  }
  const std::string& d = r.Digits;
  std::string integer;
  if (r.Exponent <= 0) {
    integer = "0";
  } else {
    std::size_t e = static_cast<std::size_t>(r.Exponent);
    integer.assign(d, 0, std::min(e, d.size()));
    integer.resize(e, '0');
  }
  std::string out;
  if (Thousands && Fs.ThousandSeparator != '\0') {
    for (std::size_t i = 0; i < integer.size(); ++i) {
      // A separator goes in when the digits left, this one included, are a multiple of three:
      // 1234567 gets one at i = 1 with six left and at i = 4 with three left. The test of i keeps
      // 123456 from starting with one.
      if (i > 0 && (integer.size() - i) % 3 == 0) out.push_back(Fs.ThousandSeparator);
      out.push_back(integer[i]);
    }
  } else {
    out = integer;
  }
  if (Decimals > 0) {
    out.push_back(Fs.DecimalSeparator);
    for (int i = 0; i < Decimals; ++i) {
      // The digit that belongs to this decimal place. 0.05 has Exponent -1, so the first decimal
      // looks at -1 and prints 0, and the second looks at 0 and prints 5. Places past the last
      // digit print 0 as well.
      int pos = r.Exponent + i;
      out.push_back(pos >= 0 && pos < static_cast<int>(d.size()) ? d[static_cast<std::size_t>(pos)] : '0');
    }
  }
  return out;
}

std::string FormatFixed(double Value, int Decimals, bool Thousands, const TFormatSettings& Fs) {
  std::string out;
  if (NonFinite(Value, out)) return out;
  bool neg = false;
  std::string abs = FormatFixedAbs(Value, Decimals, Thousands, Fs, neg);
  return neg ? "-" + abs : abs;
}

// Joins the unsigned number and the currency string in the order that CurrencyFormat, or
// NegCurrFormat for a negative rounded value, asks for. With "$" and two decimals, 3.5 in layout 3
// gives "3.50 $", and -3.5 in layout 0 gives "($3.50)". An amount that rounds to zero takes the
// positive layouts.
std::string FormatCurrency(double Value, int Decimals, const TFormatSettings& Fs) {
  std::string out;
  if (NonFinite(Value, out)) return out;
  bool neg = false;
  std::string n = FormatFixedAbs(Value, Decimals, true, Fs, neg);
  const std::string& c = Fs.CurrencyString;
  if (!neg) {
    switch (Fs.CurrencyFormat) {
      case 1: return n + c;
      case 2: return c + " " + n;
      case 3: return n + " " + c;
      default: return c + n;
    }
  }
  // Layout 1 is left to the default, which also takes numbers outside 0 to 15.
  switch (Fs.NegCurrFormat) {
    case 0: return "(" + c + n + ")";
    case 2: return c + "-" + n;
    case 3: return c + n + "-";
    case 4: return "(" + n + c + ")";
    case 5: return "-" + n + c;
    case 6: return n + "-" + c;
    case 7: return n + c + "-";
    case 8: return "-" + n + " " + c;
    case 9: return "-" + c + " " + n;
    case 10: return n + " " + c + "-";
    case 11: return c + " " + n + "-";
    case 12: return c + " -" + n;
    case 13: return n + "- " + c;
    case 14: return "(" + c + " " + n + ")";
    case 15: return "(" + n + " " + c + ")";
    default: return "-" + c + n;
  }
}

// ---------------------------------------------------------------------------------------------
// Format

std::string UnsignedText(uint64_t v, int base) {
  // The largest 64-bit value has 20 decimal digits, and the callers use no base below 10.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  std::string s(buf, res.ptr);
  // to_chars writes the letters of hexadecimal digits in lower case.
  if (base == 16)
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts the bytes that begin a character, so the result is in code points: a two-byte letter
// counts once.
std::size_t CharCount(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !IsContinuation(c); }));
}

// The first Count characters of s, never splitting a UTF-8 sequence.
std::string_view FirstChars(std::string_view s, std::size_t Count) {
  std::size_t i = 0, chars = 0;
  while (i < s.size()) {
    // The counter moves on starting bytes alone, and the loop ends at the start of the character
    // after the last one wanted. The continuation bytes of that last one are thus still taken.
    if (!IsContinuation(s[i]) && chars++ == Count) break;
    ++i;
  }
  return s.substr(0, i);
}

// Works through one format string: Run copies the literal text and hands each specifier to
// Specifier, which reads index, '-', width, precision and type in this order. FPos is the reading
// place and FNext the next argument; Run does not reset FNext, so an object serves a single Run.
// The format is held as a view and the settings as a reference, so both must outlive the object.
class TFormatter {
 public:
  TFormatter(std::string_view Fmt, TVarRecs Args, const TFormatSettings& Fs) : FFmt(Fmt), FArgs(Args), FFs(Fs) {}

  std::string Run() {
    std::string out;
    std::size_t i = 0;
    while (i < FFmt.size()) {
      std::size_t p = FFmt.find('%', i);
      if (p == std::string_view::npos) {
        out.append(FFmt, i);
        break;
      }
      out.append(FFmt, i, p - i);
      FPos = p + 1;
      // A doubled percent sign is settled before any parsing and takes no argument. "%5%" does
      // reach Specifier and raises there.
      if (At() == '%') {
        out.push_back('%');
        i = FPos + 1;
        continue;
      }
      Specifier(out);
      i = FPos;
    }
    return out;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + std::string(FFmt) + "' invalid or incompatible with argument");
  }
  [[noreturn]] void Missing() const { throw EConvertError("No argument for format '" + std::string(FFmt) + "'"); }

  // Past the end this gives a character that no test in the parser accepts, so the parser can look
  // ahead without its own bounds checks.
  char At() const { return FPos < FFmt.size() ? FFmt[FPos] : '\0'; }

  const TVarRec& NextArg() {
    // An index written in the format is checked here too, when its argument is fetched.
    if (FNext >= FArgs.size()) Missing();
    return FArgs.begin()[FNext++];
  }

  // A number written in the format, or "*" for the next argument (an integer).
  bool Number(int& Value) {
    // A negative argument passes: as an index it raises in Specifier, as a width it adds no
    // padding, and as a precision it counts as not given.
    if (At() == '*') {
      ++FPos;
      const TVarRec& a = NextArg();
      int64_t v = 0;
      if (a.Kind() == TVarRec::vtInt32 || a.Kind() == TVarRec::vtInt64)
        v = a.AsInt64();
      else if ((a.Kind() == TVarRec::vtUInt32 || a.Kind() == TVarRec::vtUInt64) && a.AsUInt64() <= INT_MAX)
        v = static_cast<int64_t>(a.AsUInt64());
      else
        Invalid();
      if (v < INT_MIN || v > INT_MAX) Invalid();
      Value = static_cast<int>(v);
      return true;
    }
    // No number is not an error here: Value stays as it was and the caller decides.
    if (At() < '0' || At() > '9') return false;
    int64_t v = 0;
    while (At() >= '0' && At() <= '9') {
      v = v * 10 + (At() - '0');
      // Testing after each digit keeps v small enough that the next multiplication cannot
      // overflow.
      if (v > INT_MAX) Invalid();
      ++FPos;
    }
    Value = static_cast<int>(v);
    return true;
  }

  void Specifier(std::string& out) {
    int num = 0;
    // The first number may be an index or a width, and the ':' after it tells which. In "%1:8s"
    // the 1 selects the argument and 8 is read next as the width; in "%8s" the 8 is the width at
    // once.
    bool have = Number(num);
    if (have && At() == ':') {
      if (num < 0) Invalid();
      // Indexes count from 0, and later specifiers go on from here: "%1:s %s" with A, B and C
      // gives "B C".
      FNext = static_cast<std::size_t>(num);
      ++FPos;
      have = Number(num);
    }
    bool left = false;
    if (!have && At() == '-') {
      left = true;
      ++FPos;
      have = Number(num);
    }
    int width = have ? num : -1;
    int prec = -1;
    if (At() == '.') {
      ++FPos;
      // A point without a number means precision 0, so "%.f" of 2.5 gives "3".
      if (!Number(prec)) prec = 0;
    }
    // A format that ends inside a specifier raises, which also keeps the read below in bounds.
    if (FPos >= FFmt.size()) Invalid();
    char type = static_cast<char>(std::toupper(static_cast<unsigned char>(FFmt[FPos++])));

    std::string text;
    std::string_view view;
    bool isView = false;
    switch (type) {
      case 'D':
      case 'U':
      case 'X': {
        const TVarRec& a = NextArg();
        if (!a.IsInteger()) Invalid();
        bool neg = false;
        uint64_t mag = 0;
        bool isSigned = a.Kind() == TVarRec::vtInt32 || a.Kind() == TVarRec::vtInt64;
        if (type == 'D' && isSigned) {
          int64_t v = a.AsInt64();
          neg = v < 0;
          // Negated as unsigned, because the magnitude of the smallest int64_t does not fit in an
          // int64_t.
          mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        } else if (isSigned) {
          // The two's complement of the argument's own width.
          mag = static_cast<uint64_t>(a.AsInt64());
          // A 32-bit -1 is 64 one bits after widening; the mask makes %x print FFFFFFFF and %u
          // 4294967295.
          if (a.Kind() == TVarRec::vtInt32) mag &= 0xFFFFFFFFu;
        } else {
          mag = a.AsUInt64();
        }
        std::string digits = UnsignedText(mag, type == 'X' ? 16 : 10);
        // Precision is the least number of digits, not counting the sign: "%.4d" of -7 gives
        // "-0007".
        if (prec > static_cast<int>(digits.size())) digits.insert(0, static_cast<std::size_t>(prec) - digits.size(), '0');
        text = neg ? "-" + digits : digits;
        break;
      }
      case 'E':
      case 'F':
      case 'G':
      case 'N':
      case 'M': {
        const TVarRec& a = NextArg();
        // Integers are not converted, so "%f" with an integer argument raises.
        if (a.Kind() != TVarRec::vtFloat) Invalid();
        double v = a.AsFloat();
        if (type == 'E')
          text = FormatExponent(v, prec < 0 ? 15 : prec, 3, FFs);
        else if (type == 'G')
          text = FormatGeneral(v, prec < 0 ? 15 : prec, 3, FFs);
        else if (type == 'F')
          text = FormatFixed(v, prec < 0 ? 2 : prec, false, FFs);
        else if (type == 'N')
          text = FormatFixed(v, prec < 0 ? 2 : prec, true, FFs);
        else
          text = FormatCurrency(v, prec < 0 ? FFs.CurrencyDecimals : prec, FFs);
        break;
      }
      case 'P': {
        const TVarRec& a = NextArg();
        if (a.Kind() != TVarRec::vtPointer) Invalid();
        text = UnsignedText(reinterpret_cast<uintptr_t>(a.AsPointer()), 16);
        // Two digits for each byte of a pointer. The text cannot be longer than that, so the count
        // does not go below zero.
        text.insert(0, sizeof(void*) * 2 - text.size(), '0');
        break;
      }
      case 'S': {
        const TVarRec& a = NextArg();
        if (a.Kind() == TVarRec::vtString) {
          view = a.AsText();
        } else if (a.Kind() == TVarRec::vtChar) {
          // The character needs storage that lasts until the padding below, so it goes into text
          // and view refers to it.
          text.assign(1, a.AsChar());
          view = text;
        } else {
          Invalid();
        }
        if (prec >= 0) view = FirstChars(view, static_cast<std::size_t>(prec));
        // Keeps view, perhaps shortened by the precision, from being replaced by text below.
        isView = true;
        break;
      }
      default:
        Invalid();
    }
    if (!isView) view = text;
    std::size_t chars = CharCount(view);
    // Width is a minimum in characters: "%5s" of a two-character text gets three spaces, however
    // many bytes it has, and a longer text is not cut.
    std::size_t pad = width > 0 && static_cast<std::size_t>(width) > chars ? static_cast<std::size_t>(width) - chars : 0;
    if (!left) out.append(pad, ' ');
    out.append(view);
    if (left) out.append(pad, ' ');
  }

  std::string_view FFmt;
  TVarRecs FArgs;
  const TFormatSettings& FFs;
  std::size_t FPos = 0;
  std::size_t FNext = 0;
};

// ---------------------------------------------------------------------------------------------
// Text to numbers

// Leading spaces, a sign, then decimal digits, or hexadecimal ones after "$", "0x" or "x".
// Decimal values must fit the signed range of Bits bits, hexadecimal ones the unsigned range;
// the result is the value's two's complement in Bits bits, sign-extended.
bool ParseInteger(std::string_view S, int Bits, int64_t& Value) {
  std::size_t i = 0, n = S.size();
  while (i < n && S[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (S[i] == '+' || S[i] == '-')) neg = S[i++] == '-';
  bool hex = false;
  if (i < n && S[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < n && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < n && (S[i] == 'x' || S[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Refuses an empty text, spaces alone, and a sign or prefix with nothing after it.
  if (i >= n) return false;
  // For 32 bits this is 2147483647; a negative decimal may go one further, to -2147483648.
  // Hexadecimal digits may fill all the bits. 64 has its own case below because a shift by the
  // full width is undefined.
  const uint64_t signedMax = (uint64_t{1} << (Bits - 1)) - 1;
  const uint64_t limit = hex ? (Bits == 64 ? UINT64_MAX : (uint64_t{1} << Bits) - 1) : signedMax + (neg ? 1 : 0);
  const unsigned base = hex ? 16 : 10;
  uint64_t mag = 0;
  for (; i < n; ++i) {
    char c = S[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    // Asks whether mag * base + d would pass the limit without computing it, as the product could
    // wrap. In 32-bit decimals with mag 214748364, the digit 7 gives (2147483647 - 7) / 10 =
    // 214748364 and passes; 8 gives 214748363 and is refused.
    if (mag > (limit - d) / base) return false;
    mag = mag * base + d;
  }
  uint64_t u = neg ? 0 - mag : mag;
  // The narrowing makes bit 31 the sign, so "$FFFFFFFF" read as 32 bits becomes -1.
  Value = Bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(u))) : static_cast<int64_t>(u);
  return true;
}

[[noreturn]] void InvalidInteger(std::string_view S) {
  throw EConvertError("'" + std::string(S) + "' is not a valid integer value");
}

// ---------------------------------------------------------------------------------------------
// Letter case

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A locale whose character classes cover Unicode, for case mapping only; the process's own
// locale is neither used nor changed.
locale_t UnicodeLocale() {
  // Made at the first call and kept from then on. It is null when neither locale can be had, and
  // MapCase then copies characters beyond ASCII as they are.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
    if (l == locale_t(nullptr)) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(nullptr));
    return l;
  }();
  return loc;
}

// Decodes one UTF-8 sequence at s[i]; false (and Len 1) for an invalid one.
bool DecodeUtf8(std::string_view s, std::size_t i, char32_t& Cp, std::size_t& Len) {
  // The index must lie within s; the length check further down covers the bytes after the first.
  unsigned char b = static_cast<unsigned char>(s[i]);
  Len = 1;
  if (b < 0x80) {
    Cp = b;
    return true;
  }
  std::size_t n;
  char32_t min;
  if ((b & 0xE0) == 0xC0) {
    n = 2, Cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, Cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, Cp = b & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (i + n > s.size()) return false;
  for (std::size_t k = 1; k < n; ++k) {
    if (!IsContinuation(s[i + k])) return false;
    Cp = (Cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // Refuses overlong forms (C0 80 would decode to 0, below the minimum of 0x80), surrogates and
  // values beyond Unicode. Cp has been written by then, so it means something just when the result
  // is true.
  if (Cp < min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) return false;
  Len = n;
  return true;
}


// Maps one code point to one code point, so the result may differ from S in byte length, but a
// letter never expands into several. An invalid byte is copied alone and decoding resumes at the
// next one.
std::string MapCase(std::string_view S, bool Upper) {
  locale_t loc = UnicodeLocale();
  std::string out;
  out.reserve(S.size());
  for (std::size_t i = 0; i < S.size();) {
    char32_t cp;
    std::size_t len;
    if (!DecodeUtf8(S, i, cp, len)) {
      out.push_back(S[i++]);
      continue;
    }
    if (cp < 0x80) {
      out.push_back(Upper ? AsciiUpper(static_cast<char>(cp)) : AsciiLower(static_cast<char>(cp)));
    } else if (loc != locale_t(nullptr)) {
      wint_t m = Upper ? towupper_l(static_cast<wint_t>(cp), loc) : towlower_l(static_cast<wint_t>(cp), loc);
      AppendUtf8(out, static_cast<char32_t>(m));
    } else {
      out.append(S, i, len);
    }
    i += len;
  }
  return out;
}

// An empty Sub would match at once; StringReplace returns before calling with one.
std::size_t FindIgnoreCase(std::string_view S, std::string_view Sub, std::size_t From) {
  if (Sub.size() > S.size()) return std::string_view::npos;
  for (std::size_t i = From; i + Sub.size() <= S.size(); ++i) {
    std::size_t k = 0;
    while (k < Sub.size() && AsciiUpper(S[i + k]) == AsciiUpper(Sub[k])) ++k;
    if (k == Sub.size()) return i;
  }
  return std::string_view::npos;
}

// Control characters such as tabs and line breaks count as blank too. Without the cast, bytes from
// 0x80 on could be negative and Trim would eat into UTF-8 text.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string Format(std::string_view Fmt, TVarRecs Args) { return Format(Fmt, Args, FormatSettings); }

std::string Format(std::string_view Fmt, TVarRecs Args, const TFormatSettings& Settings) {
  return TFormatter(Fmt, Args, Settings).Run();
}

void Abort() { throw EAbort("Operation aborted"); }

void Assert(bool Condition, const std::string& Msg) {
  if (!Condition) throw EAssertionFailed(Msg.empty() ? std::string("Assertion failed") : Msg);
}

std::string SysErrorMessage(int ErrorCode) {
  char buf[256];
  // This strerror_r returns the text's address, which need not be buf; the result is copied into
  // the string before buf goes away.
  return strerror_r(ErrorCode, buf, sizeof buf);
}

std::string IntToStr(int64_t Value) { return std::to_string(Value); }

std::string UIntToStr(uint64_t Value) { return std::to_string(Value); }

std::string IntToHex(uint64_t Value, int Digits) {
  std::string s = UnsignedText(Value, 16);
  // Digits is a minimum: 0x1F with four digits gives "001F", while 0x12345 stays whole.
  if (Digits > static_cast<int>(s.size())) s.insert(0, static_cast<std::size_t>(Digits) - s.size(), '0');
  return s;
}

// Value is written on success alone, which holds for the other Try functions here as well.
bool TryStrToInt(std::string_view S, int32_t& Value) {
  int64_t v;
  if (!ParseInteger(S, 32, v)) return false;
  Value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view S, int64_t& Value) { return ParseInteger(S, 64, Value); }

int32_t StrToInt(std::string_view S) {
  int32_t v;
  if (!TryStrToInt(S, v)) InvalidInteger(S);
  return v;
}

int64_t StrToInt64(std::string_view S) {
  int64_t v;
  if (!TryStrToInt64(S, v)) InvalidInteger(S);
  return v;
}

int32_t StrToIntDef(std::string_view S, int32_t Default) {
  int32_t v;
  return TryStrToInt(S, v) ? v : Default;
}

int64_t StrToInt64Def(std::string_view S, int64_t Default) {
  int64_t v;
  return TryStrToInt64(S, v) ? v : Default;
}

std::string FloatToStr(double Value) { return FloatToStr(Value, FormatSettings); }

// Fifteen digits hide the binary remainder, so 0.1 + 0.2 prints as 0.3, but the text need not read
// back as the same double. The 0 leaves exponents unpadded, as in "1E20".
std::string FloatToStr(double Value, const TFormatSettings& Settings) { return FormatGeneral(Value, 15, 0, Settings); }

bool TryStrToFloat(std::string_view S, double& Value) { return TryStrToFloat(S, Value, FormatSettings); }

bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& Settings) {
  std::size_t b = 0, e = S.size();
  while (b < e && S[b] == ' ') ++b;
  while (e > b && S[e - 1] == ' ') --e;
  // Rewrite into the form from_chars reads: no '+', '.' as the separator.
  std::string t;
  std::size_t i = b;
  // Copies a run of digits to t, moves i past it and returns its length, so that an empty run can
  // be told.
  auto digits = [&] {
    std::size_t start = i;
    while (i < e && S[i] >= '0' && S[i] <= '9') t.push_back(S[i++]);
    return i - start;
  };
  if (i < e && (S[i] == '+' || S[i] == '-')) {
    if (S[i] == '-') t.push_back('-');
    ++i;
  }
  std::size_t mantissa = digits();
  if (i < e && S[i] == Settings.DecimalSeparator) {
    ++i;
    t.push_back('.');
    mantissa += digits();
  }
  // Digits on either side of the point will do: "5." and ".5" pass with '.' as the separator, "."
  // does not. Words such as INF, which from_chars would accept, end here as well.
  if (mantissa == 0) return false;
  if (i < e && (S[i] == 'e' || S[i] == 'E')) {
    ++i;
    t.push_back('e');
    if (i < e && (S[i] == '+' || S[i] == '-')) {
      if (S[i] == '-') t.push_back('-');
      ++i;
    }
    if (digits() == 0) return false;
  }
  if (i != e) return false;
  double v;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v);
  // A number outside the range of a double, such as 1e999, fails here although its form is right.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  Value = v;
  return true;
}

double StrToFloat(std::string_view S) {
  double v;
  if (!TryStrToFloat(S, v)) throw EConvertError("'" + std::string(S) + "' is not a valid floating point value");
  return v;
}

double StrToFloatDef(std::string_view S, double Default) {
  double v;
  return TryStrToFloat(S, v) ? v : Default;
}

std::string BoolToStr(bool B, bool UseBoolStrs) {
  if (UseBoolStrs) return B ? "True" : "False";
  // Both texts read back through TryStrToBool, which takes a nonzero number as true.
  return B ? "-1" : "0";
}

bool TryStrToBool(std::string_view S, bool& Value) {
  double v;
  // Numbers come first: 0 is false and other numbers are true. Spaces around a number are
  // accepted, but not around the words, so " 1 " passes and " True" fails.
  if (TryStrToFloat(S, v)) {
    Value = v != 0;
    return true;
  }
  if (SameText(S, "True")) {
    Value = true;
    return true;
  }
  if (SameText(S, "False")) {
    Value = false;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view S) {
  bool v;
  if (!TryStrToBool(S, v)) throw EConvertError("'" + std::string(S) + "' is not a valid boolean value");
  return v;
}

bool StrToBoolDef(std::string_view S, bool Default) {
  bool v;
  return TryStrToBool(S, v) ? v : Default;
}

std::string Trim(std::string_view S) { return TrimRight(TrimLeft(S)); }

std::string TrimLeft(std::string_view S) {
  std::size_t i = 0;
  while (i < S.size() && IsBlank(S[i])) ++i;
  return std::string(S.substr(i));
}

std::string TrimRight(std::string_view S) {
  std::size_t n = S.size();
  while (n > 0 && IsBlank(S[n - 1])) --n;
  return std::string(S.substr(0, n));
}

std::string UpperCase(std::string_view S) {
  std::string r(S);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view S) {
  std::string r(S);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

std::string AnsiUpperCase(std::string_view S) { return MapCase(S, true); }

std::string AnsiLowerCase(std::string_view S) { return MapCase(S, false); }

int CompareStr(std::string_view S1, std::string_view S2) {
  // The bytes compare as unsigned, which for valid UTF-8 is the order of the code points.
  int c = S1.compare(S2);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Folding to upper case decides where the characters between 'Z' and 'a' sort: "a_" comes after
// "ab" here but before it in CompareStr. When one text begins the other, the shorter comes first.
int CompareText(std::string_view S1, std::string_view S2) {
  std::size_t n = std::min(S1.size(), S2.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(AsciiUpper(S1[i]));
    unsigned char b = static_cast<unsigned char>(AsciiUpper(S2[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return S1.size() < S2.size() ? -1 : S1.size() > S2.size() ? 1 : 0;
}

bool SameText(std::string_view S1, std::string_view S2) { return S1.size() == S2.size() && CompareText(S1, S2) == 0; }

std::string StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                          TReplaceFlags Flags) {
  // An empty pattern would be found again and again at the same place, and rfReplaceAll would
  // never end.
  if (OldPattern.empty()) return std::string(S);
  bool ignoreCase = Flags.Contains(rfIgnoreCase);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t f = ignoreCase ? FindIgnoreCase(S, OldPattern, pos) : S.find(OldPattern, pos);
    if (f == std::string_view::npos) break;
    out.append(S, pos, f - pos);
    out.append(NewPattern);
    // The search goes on in S behind the match, so inserted text is not searched: replacing each
    // "a" by "aa" in "aba" gives "aabaa".
    pos = f + OldPattern.size();
    if (!Flags.Contains(rfReplaceAll)) break;
  }
  out.append(S, pos);
  return out;
}

// Positions are bytes counted from 1, and 0 means not found: looking for "b" in "abcb" from Offset
// 3 gives 4.
std::size_t Pos(std::string_view SubStr, std::string_view S, std::size_t Offset) {
  if (SubStr.empty() || Offset < 1 || Offset > S.size()) return 0;
  std::size_t f = S.find(SubStr, Offset - 1);
  return f == std::string_view::npos ? 0 : f + 1;
}

std::string Copy(std::string_view S, std::ptrdiff_t Index, std::ptrdiff_t Count) {
  std::ptrdiff_t len = static_cast<std::ptrdiff_t>(S.size());
  std::ptrdiff_t start = Index < 1 ? 0 : std::min(Index - 1, len);
  // Count is cut to what is left, so five bytes from Index 5 of "abcdef" give "ef"; a negative
  // Count or an Index past the end gives "".
  std::ptrdiff_t n = std::clamp<std::ptrdiff_t>(Count, 0, len - start);
  return std::string(S.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)));
}

std::string QuotedStr(std::string_view S) {
  std::string r = "'";
  for (char c : S) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}

std::string IncludeTrailingPathDelimiter(std::string_view S) {
  std::string r(S);
  if (r.empty() || r.back() != PathDelim) r.push_back(PathDelim);
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view S) {
  if (!S.empty() && S.back() == PathDelim) S.remove_suffix(1);
  return std::string(S);
}

std::string ExtractFileName(std::string_view FileName) {
  std::size_t p = FileName.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? FileName : FileName.substr(p + 1));
}

std::string ExtractFilePath(std::string_view FileName) {
  std::size_t p = FileName.rfind(PathDelim);
  // The delimiter stays, so this result followed by that of ExtractFileName is the input again.
  return p == std::string_view::npos ? std::string() : std::string(FileName.substr(0, p + 1));
}

std::string ExtractFileExt(std::string_view FileName) {
  // Looks for the later of point and slash, so the point in "a.b/c" belongs to the directory and
  // there is no extension. A name like ".profile" is an extension as a whole.
  std::size_t p = FileName.find_last_of("./");
  return p != std::string_view::npos && FileName[p] == '.' ? std::string(FileName.substr(p)) : std::string();
}

std::string ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  std::size_t p = FileName.find_last_of("./");
  // Without an extension the new one goes at the end: "a.b/c" with ".txt" becomes "a.b/c.txt".
  // Extension has to bring its own point.
  if (p == std::string_view::npos || FileName[p] != '.') p = FileName.size();
  std::string r(FileName.substr(0, p));
  r.append(Extension);
  return r;
}

bool FileExists(const std::string& FileName) {
  struct stat st;
  // stat follows symbolic links, so a link counts as what it points to and a dangling one as
  // absent. Devices and pipes count as files here.
  return !FileName.empty() && stat(FileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& Directory) {
  struct stat st;
  return !Directory.empty() && stat(Directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& Dir) {
  // Otherwise the parent of "a/b/" would come out as "a/b", the same directory. The size test
  // keeps the root "/" whole.
  std::string d = Dir;
  while (d.size() > 1 && d.back() == PathDelim) d.pop_back();
  if (d.empty()) return false;
  if (DirectoryExists(d)) return true;
  // Missing parents are made from the outside in: for "a/b/c" with just "a" there, b is made
  // before c. A single name, or one directly under the root, gives an empty parent and ends the
  // recursion.
  std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(d));
  if (!parent.empty() && !ForceDirectories(parent)) return false;
  // EEXIST is a success when something else made the directory since the check above, but not when
  // a file has that name.
  return mkdir(d.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(d));
}

bool DeleteFile(const std::string& FileName) { return !FileName.empty() && unlink(FileName.c_str()) == 0; }

std::string GetEnvironmentVariable(const std::string& Name) {
  const char* v = std::getenv(Name.c_str());
  // An unset variable and an empty one give the same result.
  return v ? std::string(v) : std::string();
}

void RaiseAssertionFailure(const char* File, int Line) {
  std::string_view file(File ? File : "");
  // Cuts at either kind of slash so that the message holds just the file's name; a null File gives
  // an empty one.
  const size_t slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  throw EAssertionFailed("Assertion failure (" + std::string(file) + ", line " + std::to_string(Line) + ")");
}

}  // namespace vcl
