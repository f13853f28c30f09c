#pragma once
// Exceptions and the general routines of the run-time library: formatting with Delphi's rules,
// number and Boolean conversions, string and file-name routines, files and the environment.
// Numbers are written and read with the process's format settings (FormatSettings), never with
// the C locale, so the decimal separator is '.' unless the application changes it.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/vcl/Set.h"

namespace vcl {

// ---------------------------------------------------------------------------------------------
// Format settings

struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  // Currency: CurrencyFormat 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; NegCurrFormat 0 to 15 as
  // "($1)", "-$1", "$-1", "$1-", "(1$)", "-1$", "1-$", "1$-", "-1 $", "-$ 1", "1 $-", "$ 1-",
  // "$ -1", "1- $", "($ 1)", "(1 $)".
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 1;
  uint8_t CurrencyDecimals = 2;
  // Dates and times, in FormatDateTime's notation.
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AMPM";
  std::string LongTimeFormat = "h:mm:ss AMPM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::string ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};
  std::string ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::string LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

// The process's settings, read by every routine without a settings argument. Change them only
// while no other thread formats; routines that take a TFormatSettings are safe on any thread.
extern TFormatSettings FormatSettings;

// ---------------------------------------------------------------------------------------------
// Format's argument list

// One argument of Format: an integer (with its width, as the hexadecimal form of a negative
// number depends on it), a floating-point number, a text, a character or a pointer. A TVarRec
// refers to the text it was made from and lives only in the argument list of the call, so it
// cannot be copied. A Boolean is not an argument (write BoolToStr(b) or an integer).
class TVarRec {
 public:
  enum TKind : uint8_t { vtInt32, vtUInt32, vtInt64, vtUInt64, vtFloat, vtString, vtChar, vtPointer };

  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  TVarRec(T v) {
    if constexpr (std::is_signed_v<T>) {
      FKind = sizeof(T) <= 4 ? vtInt32 : vtInt64;
      FInt = static_cast<int64_t>(v);
    } else {
      FKind = sizeof(T) <= 4 ? vtUInt32 : vtUInt64;
      FUInt = static_cast<uint64_t>(v);
    }
  }
  template <std::floating_point T>
  TVarRec(T v) : FKind(vtFloat), FFloat(static_cast<double>(v)) {}
  TVarRec(bool) = delete;
  TVarRec(char c) : FKind(vtChar), FChar(c) {}
  TVarRec(const char* s) : FKind(vtString), FText(s ? std::string_view(s) : std::string_view()) {}
  TVarRec(std::string_view s) : FKind(vtString), FText(s) {}
  TVarRec(const std::string& s) : FKind(vtString), FText(s) {}
  TVarRec(const void* p) : FKind(vtPointer), FPointer(p) {}
  TVarRec(std::nullptr_t) : FKind(vtPointer), FPointer(nullptr) {}
  TVarRec(const TVarRec&) = delete;
  TVarRec& operator=(const TVarRec&) = delete;

  TKind Kind() const { return FKind; }
  bool IsInteger() const { return FKind <= vtUInt64; }
  int64_t AsInt64() const { return FInt; }     // vtInt32, vtInt64
  uint64_t AsUInt64() const { return FUInt; }  // vtUInt32, vtUInt64
  double AsFloat() const { return FFloat; }
  std::string_view AsText() const { return FText; }
  char AsChar() const { return FChar; }
  const void* AsPointer() const { return FPointer; }

 private:
  TKind FKind;
  union {
    int64_t FInt;
    uint64_t FUInt;
    double FFloat;
    char FChar;
    const void* FPointer;
  };
  std::string_view FText;
};

using TVarRecs = std::initializer_list<TVarRec>;

// Delphi's Format: "%" [index ":"] ["-"] [width] ["." prec] type, with the types
// d u x (integers; prec is the least number of digits, x is upper-case hexadecimal and shows a
// negative number in two's complement of its own width), e f g n m (floating point: e is
// "-d.dddE+ddd" with prec significant digits, 15 by default; f, n (with thousand separators) and
// m (currency) have prec decimals, 2 or CurrencyDecimals by default; g is the shortest of the
// fixed and the scientific forms with prec significant digits), p (a pointer as 16 upper-case
// hexadecimal digits), s (a text or character; prec cuts it) and "%%". The type letter may be
// upper or lower case. "*" takes the index, width or precision from the next argument. An index
// sets the position of the following arguments too. Width and precision count characters.
// Raises EConvertError "Format '<fmt>' invalid or incompatible with argument" for a bad
// specifier or an argument of the wrong type, and "No argument for format '<fmt>'" when the
// arguments run out.
std::string Format(std::string_view Fmt, TVarRecs Args);
std::string Format(std::string_view Fmt, TVarRecs Args, const TFormatSettings& Settings);

// ---------------------------------------------------------------------------------------------
// Exceptions

// Base of every exception the library raises; the message is UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  // The message made by Format (Delphi's CreateFmt): Exception("Bad value %d", {v}).
  Exception(std::string_view fmt, TVarRecs args) : FMessage(Format(fmt, args)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }

 private:
  std::string FMessage;
};

#define VCL_EXCEPTION_CLASS(Name, Base) \
  class Name : public Base {            \
   public:                              \
    using Base::Base;                   \
  }

// A text that does not convert to the wanted type.
VCL_EXCEPTION_CLASS(EConvertError, Exception);
// An Assert that failed.
VCL_EXCEPTION_CLASS(EAssertionFailed, Exception);
// The silent exception: it ends an operation without an error being shown.
VCL_EXCEPTION_CLASS(EAbort, Exception);
VCL_EXCEPTION_CLASS(EOutOfMemory, Exception);
// The system has no more of a resource (timers, handles).
VCL_EXCEPTION_CLASS(EOutOfResources, EOutOfMemory);
VCL_EXCEPTION_CLASS(EArgumentException, Exception);
VCL_EXCEPTION_CLASS(EArgumentOutOfRangeException, EArgumentException);
// An index out of a list's range, or a list operation that is not allowed.
VCL_EXCEPTION_CLASS(EListError, Exception);
// Streams and files.
VCL_EXCEPTION_CLASS(EStreamError, Exception);
VCL_EXCEPTION_CLASS(EReadError, EStreamError);
VCL_EXCEPTION_CLASS(EWriteError, EStreamError);
VCL_EXCEPTION_CLASS(EFOpenError, EStreamError);
VCL_EXCEPTION_CLASS(EFCreateError, EStreamError);
// An operation that the object's state does not allow.
VCL_EXCEPTION_CLASS(EInvalidOperation, Exception);
// A call of an operation that the object's class declares without a body ("Abstract Error").
VCL_EXCEPTION_CLASS(EAbstractError, Exception);

#undef VCL_EXCEPTION_CLASS

// A failed system call, with the system's error code (errno).
class EOSError : public Exception {
 public:
  EOSError(std::string message, int errorCode) : Exception(std::move(message)), FErrorCode(errorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Raises EAbort "Operation aborted".
[[noreturn]] void Abort();
// Raises EAssertionFailed with Msg ("Assertion failed" when Msg is empty) unless Condition holds.
// Raises EAssertionFailed "Assertion failure (file, line n)" naming the caller's source file (without
// its folders) and line.
[[noreturn]] void RaiseAssertionFailure(const char* File = __builtin_FILE(), int Line = __builtin_LINE());
void Assert(bool Condition, const std::string& Msg = std::string());
// The system's text for an error code (errno).
std::string SysErrorMessage(int ErrorCode);

// ---------------------------------------------------------------------------------------------
// Numbers and Booleans

// Decimal text of any integer type.
std::string IntToStr(int64_t Value);
std::string UIntToStr(uint64_t Value);
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string IntToStr(T Value) {
  if constexpr (std::is_signed_v<T>)
    return IntToStr(static_cast<int64_t>(Value));
  else
    return UIntToStr(static_cast<uint64_t>(Value));
}

// Upper-case hexadecimal with at least Digits digits; a negative number shows the two's
// complement of 32 bits (for types up to 32 bits) or of 64 bits.
std::string IntToHex(uint64_t Value, int Digits);
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string IntToHex(T Value, int Digits) {
  if constexpr (sizeof(T) <= 4)
    return IntToHex(static_cast<uint64_t>(static_cast<uint32_t>(Value)), Digits);
  else
    return IntToHex(static_cast<uint64_t>(Value), Digits);
}

// Integers from text: leading spaces, then an optional sign, then decimal digits or hexadecimal
// ones after "$", "0x" or "x". Hexadecimal covers the type's unsigned range ("$FFFFFFFF" is
// -1), decimal its signed range. StrToInt and StrToInt64 raise EConvertError
// "'<text>' is not a valid integer value".
bool TryStrToInt(std::string_view S, int32_t& Value);
bool TryStrToInt64(std::string_view S, int64_t& Value);
int32_t StrToInt(std::string_view S);
int64_t StrToInt64(std::string_view S);
int32_t StrToIntDef(std::string_view S, int32_t Default);
int64_t StrToInt64Def(std::string_view S, int64_t Default);

// The general form with 15 significant digits: "0.1", "1E20", "1.5E-5", "-2.5", "0".
std::string FloatToStr(double Value);
std::string FloatToStr(double Value, const TFormatSettings& Settings);
// Floating point from text: an optional sign, digits with the decimal separator, an optional
// exponent ("E+5", "e-3"), with blanks allowed around it. StrToFloat raises EConvertError
// "'<text>' is not a valid floating point value".
bool TryStrToFloat(std::string_view S, double& Value);
bool TryStrToFloat(std::string_view S, double& Value, const TFormatSettings& Settings);
double StrToFloat(std::string_view S);
double StrToFloatDef(std::string_view S, double Default);

// "-1"/"0", or with UseBoolStrs "True"/"False".
std::string BoolToStr(bool B, bool UseBoolStrs = false);
// "True" and "False" in any case, or a number (non-zero is True). StrToBool raises
// EConvertError "'<text>' is not a valid boolean value".
bool TryStrToBool(std::string_view S, bool& Value);
bool StrToBool(std::string_view S);
bool StrToBoolDef(std::string_view S, bool Default);

// ---------------------------------------------------------------------------------------------
// Strings

// Remove the characters up to ' ' (spaces and control characters) at either end.
std::string Trim(std::string_view S);
std::string TrimLeft(std::string_view S);
std::string TrimRight(std::string_view S);
// ASCII letters only.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);
// Every letter of the UTF-8 text (Latin, Greek, Cyrillic, ...); invalid bytes stay as they are.
std::string AnsiUpperCase(std::string_view S);
std::string AnsiLowerCase(std::string_view S);
// Comparisons: < 0, 0 or > 0. CompareText and SameText ignore the case of ASCII letters.
int CompareStr(std::string_view S1, std::string_view S2);
int CompareText(std::string_view S1, std::string_view S2);
bool SameText(std::string_view S1, std::string_view S2);

enum TReplaceFlag : uint8_t { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = TSet<TReplaceFlag, 2>;
// Replaces the first (or with rfReplaceAll every) occurrence of OldPattern; rfIgnoreCase
// ignores the case of ASCII letters. An empty OldPattern changes nothing.
std::string StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                          TReplaceFlags Flags);
// 1-based position of SubStr in S at or after Offset, 0 when absent.
std::size_t Pos(std::string_view SubStr, std::string_view S, std::size_t Offset = 1);
// Count bytes of S from the 1-based Index, cut to what S holds.
std::string Copy(std::string_view S, std::ptrdiff_t Index, std::ptrdiff_t Count);
// S in single quotes, its quotes doubled.
std::string QuotedStr(std::string_view S);

// ---------------------------------------------------------------------------------------------
// File names, files and the environment

inline constexpr char PathDelim = '/';
std::string IncludeTrailingPathDelimiter(std::string_view S);
std::string ExcludeTrailingPathDelimiter(std::string_view S);
// The part after the last '/'.
std::string ExtractFileName(std::string_view FileName);
// The part up to and including the last '/'.
std::string ExtractFilePath(std::string_view FileName);
// The extension with its dot (".jpg"), "" when the name has none.
std::string ExtractFileExt(std::string_view FileName);
// FileName with its extension replaced by Extension (which carries its dot), or added.
std::string ChangeFileExt(std::string_view FileName, std::string_view Extension);

// A file that is not a folder.
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Directory);
// Creates the folder and any missing parents; True when it exists afterwards.
bool ForceDirectories(const std::string& Dir);
// Removes a file (not a folder); False when it could not.
bool DeleteFile(const std::string& FileName);
// The variable's value, "" when it is not set.
std::string GetEnvironmentVariable(const std::string& Name);

// Misuse of a thread or of the main thread's loop (a second Start, a wait that could never end).
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A component name that is invalid or already taken.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace vcl
