#pragma once
// Dates and times as TDateTime: a double counting days since 30 December 1899 00:00, its
// fraction the time of day. Before that day the value is negative and its fraction still counts
// from the start of the day: -1.25 is 29 December 1899, 06:00.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

namespace vcl {

using TDateTime = double;

inline constexpr int32_t HoursPerDay = 24;
inline constexpr int32_t MinsPerDay = 24 * 60;
inline constexpr int32_t SecsPerDay = 24 * 60 * 60;
inline constexpr int32_t MSecsPerDay = SecsPerDay * 1000;
// Days from 30 December 1899 to 1 January 1970.
inline constexpr int32_t UnixDateDelta = 25569;

// The local date and time; the date alone (midnight); the time of day alone.
TDateTime Now();
TDateTime Date();
TDateTime Time();

bool IsLeapYear(uint16_t Year);

// Years 1 to 9999. EncodeDate raises EConvertError "Invalid argument to date encode".
bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Value);
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);
// Hour < 24, Min < 60, Sec < 60, MSec < 1000. EncodeTime raises EConvertError
// "Invalid argument to time encode".
bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Value);
TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec);
// Date and time together (negative dates subtract the time, see above); EncodeDateTime raises
// EConvertError as the two above.
bool TryEncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min, uint16_t Sec,
                       uint16_t MSec, TDateTime& Value);
TDateTime EncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min, uint16_t Sec,
                         uint16_t MSec);

// The parts of a value rounded to the millisecond. A date outside the years 1 to 9999 (or a value
// that is not a number) decodes as 0/0/0.
void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
void DecodeDateTime(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime DateTime);

// Seconds since 1970-01-01 00:00 (rounded to the second), and back.
int64_t DateTimeToUnix(TDateTime Value);
TDateTime UnixToDateTime(int64_t Value);

// The value written by the format: y/yy (two-digit year), yyyy; m, mm, mmm, mmmm (month number or
// names; an m right after an h stands for minutes); d, dd, ddd, dddd (day number or week-day
// names), ddddd (ShortDateFormat), dddddd (LongDateFormat); h, hh; n, nn; s, ss; z, zzz; am/pm,
// a/p (in the format's own case), ampm (TimeAMString/TimePMString), any of which turns h into
// the 12-hour clock; t (ShortTimeFormat), tt (LongTimeFormat); c (ShortDateFormat, and
// LongTimeFormat unless the time is midnight); '/' and ':' (the date and time separators);
// text in single or double quotes as it stands. An empty format is "c".
std::string FormatDateTime(std::string_view Fmt, TDateTime DateTime);
std::string FormatDateTime(std::string_view Fmt, TDateTime DateTime, const TFormatSettings& Settings);
std::string DateTimeToStr(TDateTime DateTime);
std::string DateToStr(TDateTime DateTime);
std::string TimeToStr(TDateTime DateTime);

}  // namespace vcl
