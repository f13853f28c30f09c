/*
 * Converts between calendar fields, Unix seconds and TDateTime, a double counting days from 30
 * December 1899 with the time of day as its fraction, and formats such values as text. Before that
 * day zero the fraction still counts forward from the start of the day, so -1.25 is 06:00 on 29
 * December 1899. Reading goes through SplitDateTime, which rounds to the millisecond, and for
 * calendar fields on through Decode, which also feeds the formatter. Encoding calendar fields goes
 * through TryEncodeDate and TryEncodeTime, which refuse values out of range; the Encode functions
 * turn a refusal into EConvertError.
 */
#include "platform/vcl/DateUtils.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vcl {

namespace {

constexpr int64_t kMSecsPerDay = MSecsPerDay;
// Days from 1 January 0001 to 30 December 1899, plus one: the day number of 1 January 0001 is 1.
constexpr int64_t kDateDelta = 693594;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (the 400-year
// era method, valid for any year).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is made to start in March, so a leap day falls at its end and one formula gives the
  // month offsets. 1 January 1970 counts as year 1969: era 4, yoe 369, doy 306, doe 135080, and 4
  // * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division truncates towards zero, so a negative year is shifted first to get the floor:
  // year -1 lies in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days passed so far are taken out before dividing, or the last day of a leap year
  // would count as the next year. For doe 135080 this is (135080 - 92 + 3 - 0) / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March = 0, so 10 and 11 are January and February; they belong to the next civil
  // year, hence the 1 added to y below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

unsigned DaysInMonth(unsigned Year, unsigned Month) {
  static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month indexes the table unchecked and must be 1 to 12.
  return Month == 2 && IsLeapYear(static_cast<uint16_t>(Year)) ? 29 : days[Month - 1];
}

// The value rounded to the millisecond, split into whole days (towards zero) and the
// milliseconds of that day, counted from its start whatever the sign. False for a value that is
// not a number or lies far outside the calendar.
bool SplitDateTime(TDateTime Value, int64_t& Days, int64_t& MSecs) {
  // The bound also keeps the product below within int64_t: 1e9 days are 8.64e16 milliseconds.
  if (!std::isfinite(Value) || std::fabs(Value) > 1e9) return false;
  int64_t t = std::llrint(Value * static_cast<double>(kMSecsPerDay));
  Days = t / kMSecsPerDay;
  // For -1.25, t is -108000000, which gives Days -1 and 21600000 ms, or 06:00. Values between -1
  // and 0 give Days 0, so -0.25 reads the same as 0.25.
  MSecs = std::llabs(t) % kMSecsPerDay;
  return true;
}

// Month and WeekDay are 0 when the date lies outside years 1 to 9999, so code that indexes name
// tables with them must test for that first.
struct TDateParts {
  uint16_t Year = 0, Month = 0, Day = 0, Hour = 0, Min = 0, Sec = 0, MSec = 0;
  int WeekDay = 0;  // 1 = Sunday
};

TDateParts Decode(TDateTime Value) {
  TDateParts p;
  int64_t days, ms;
  if (!SplitDateTime(Value, days, ms)) return p;
  p.Hour = static_cast<uint16_t>(ms / 3600000);
  p.Min = static_cast<uint16_t>(ms / 60000 % 60);
  p.Sec = static_cast<uint16_t>(ms / 1000 % 60);
  p.MSec = static_cast<uint16_t>(ms % 1000);
  int64_t dayNumber = days + kDateDelta;
  // The time fields are already filled at this point, so a date outside the calendar still yields
  // its time of day.
  if (dayNumber <= 0) return p;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days - UnixDateDelta, y, m, d);
  if (y > 9999) return p;
  p.Year = static_cast<uint16_t>(y);
  p.Month = static_cast<uint16_t>(m);
  p.Day = static_cast<uint16_t>(d);
  // 1 January 0001 has day number 1 and was a Monday: 1 % 7 + 1 = 2. Day zero gives 693594 % 7 + 1
  // = 7, a Saturday.
  p.WeekDay = static_cast<int>(dayNumber % 7) + 1;
  return p;
}

// ---------------------------------------------------------------------------------------------
// FormatDateTime

bool StartsNoCase(std::string_view s, std::size_t i, std::string_view what) {
  // i must not exceed s.size(), or the unsigned subtraction wraps. The length test comes first
  // because a string_view need not end in a zero byte.
  return s.size() - i >= what.size() && strncasecmp(s.data() + i, what.data(), what.size()) == 0;
}

// Formats one value once: the output, the last specifier letter and the 12-hour flag build up
// across Append and its nested calls.
class TDateFormatter {
 public:
  TDateFormatter(TDateTime Value, const TFormatSettings& Fs) : FParts(Decode(Value)), FFs(Fs) {}

  std::string Run(std::string_view Fmt) {
    Append(Fmt.empty() ? std::string_view("c") : Fmt, 0);
    return FOut;
  }

 private:
  // digits is a minimum width: 7 with 2 digits gives 07, and a longer number is not cut.
  void Number(unsigned v, int digits) {
    std::string s = std::to_string(v);
    if (static_cast<int>(s.size()) < digits) FOut.append(static_cast<std::size_t>(digits) - s.size(), '0');
    FOut += s;
  }

  // A format given by the settings; they may nest once more, no deeper.
  void Nested(const std::string& Fmt, int Level) {
    // The caller's format runs at level 0, settings formats at 1 and 2. The limit ends the
    // recursion when a settings format refers to itself, such as a ShortDateFormat containing c.
    if (Level < 2) Append(Fmt, Level + 1);
  }

  // Whether an am/pm specifier follows before the next hour specifier.
  static bool TwelveHourAhead(std::string_view f, std::size_t i) {
    bool quoted = false;
    char quote = 0;
    for (; i < f.size(); ++i) {
      char c = f[i];
      // Quoted text is passed over, so an a or h inside a literal does not decide the question.
      if (quoted) {
        if (c == quote) quoted = false;
      } else if (c == '\'' || c == '"') {
        quoted = true;
        quote = c;
      } else if (c == 'a' || c == 'A') {
        return StartsNoCase(f, i, "am/pm") || StartsNoCase(f, i, "a/p") || StartsNoCase(f, i, "ampm");
      } else if (c == 'h' || c == 'H') {
        return false;
      }
    }
    return false;
  }

  void Append(std::string_view f, int Level) {
    const TDateParts& p = FParts;
    std::size_t i = 0;
    while (i < f.size()) {
      char c = f[i];
      char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      bool letter = token >= 'A' && token <= 'Z';
      if (letter) {
        // An m whose last preceding specifier was the hour means minutes. Separators and quoted
        // text leave FLastToken alone, so in "hh:mm dd/mm" the first mm is minutes and the second
        // the month.
        if (token == 'M' && FLastToken == 'H') token = 'N';
        FLastToken = token;
      }
      // The run of the same character that makes up a specifier.
      std::size_t count = 1;
      if (letter)
        while (i + count < f.size() && f[i + count] == c) ++count;
      switch (token) {
        case 'Y':
          if (count <= 2)
            Number(p.Year % 100u, 2);
          else
            Number(p.Year, 4);
          break;
        case 'M':
          if (count <= 2)
            Number(p.Month, static_cast<int>(count));
          else if (p.Month >= 1)
            FOut += count == 3 ? FFs.ShortMonthNames[p.Month - 1] : FFs.LongMonthNames[p.Month - 1];
          break;
        case 'D':
          if (count <= 2)
            Number(p.Day, static_cast<int>(count));
          else if (count == 5)
            Nested(FFs.ShortDateFormat, Level);
          else if (count >= 6)
            Nested(FFs.LongDateFormat, Level);
          else if (p.WeekDay >= 1)
            FOut += count == 3 ? FFs.ShortDayNames[p.WeekDay - 1] : FFs.LongDayNames[p.WeekDay - 1];
          break;
        case 'H': {
          // The am/pm specifier usually follows the hour, so the format is searched ahead before
          // the hour is written. On the 12-hour clock 0 becomes 12, 12 stays and 15 becomes 3.
          if (TwelveHourAhead(f, i + count)) FTwelveHour = true;
          unsigned h = p.Hour;
          if (FTwelveHour) h = h == 0 ? 12 : h > 12 ? h - 12 : h;
          Number(h, count >= 2 ? 2 : 1);
          break;
        }
        case 'N':
          Number(p.Min, count >= 2 ? 2 : 1);
          break;
        case 'S':
          Number(p.Sec, count >= 2 ? 2 : 1);
          break;
        case 'Z':
          Number(p.MSec, count >= 3 ? 3 : 1);
          break;
        case 'T':
          Nested(count == 1 ? FFs.ShortTimeFormat : FFs.LongTimeFormat, Level);
          break;
        case 'C':
          Nested(FFs.ShortDateFormat, Level);
          // At exactly midnight, to the millisecond, the date stands alone.
          if (p.Hour != 0 || p.Min != 0 || p.Sec != 0 || p.MSec != 0) {
            FOut.push_back(' ');
            Nested(FFs.LongTimeFormat, Level);
          }
          break;
        case 'A':
          // Drops the run length counted above: an a that starts no am/pm specifier is copied
          // singly, and the next one is tested afresh.
          count = 1;
          if (StartsNoCase(f, i, "am/pm")) {
            // The text is cut from the format itself, which keeps its case: at 15:00 "AM/PM" gives
            // the two characters from i + 3, PM.
            FOut.append(f.substr(p.Hour >= 12 ? i + 3 : i, 2));
            count = 5;
            FTwelveHour = true;
          } else if (StartsNoCase(f, i, "a/p")) {
            FOut.push_back(f[p.Hour >= 12 ? i + 2 : i]);
            count = 3;
            FTwelveHour = true;
          } else if (StartsNoCase(f, i, "ampm")) {
            FOut += p.Hour >= 12 ? FFs.TimePMString : FFs.TimeAMString;
            count = 4;
            FTwelveHour = true;
          } else {
            FOut.push_back(c);
          }
          break;
        case '/':
          FOut.push_back(FFs.DateSeparator);
          break;
        case ':':
          FOut.push_back(FFs.TimeSeparator);
          break;
        case '\'':
        case '"': {
          std::size_t end = f.find(c, i + 1);
          // An unclosed quote takes the rest of the format as literal text; count then has no
          // closing quote to step over.
          if (end == std::string_view::npos) end = f.size();
          FOut.append(f.substr(i + 1, end - i - 1));
          count = end < f.size() ? end - i + 1 : end - i;
          break;
        }
        default:
          // Copies the original character, not the upper-cased token, so unknown letters keep
          // their case.
          FOut.append(count, c);
          break;
      }
      i += count;
    }
  }

  TDateParts FParts;
  // Held by reference, so the settings must outlive the formatter.
  const TFormatSettings& FFs;
  std::string FOut;
  char FLastToken = ' ';
  bool FTwelveHour = false;
};

}  // namespace

TDateTime Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  // The result is local time. The clock may report a leap second as 60, which EncodeTime would
  // refuse by throwing, so seconds stop at 59.
  return EncodeDateTime(static_cast<uint16_t>(local.tm_year + 1900), static_cast<uint16_t>(local.tm_mon + 1),
                        static_cast<uint16_t>(local.tm_mday), static_cast<uint16_t>(local.tm_hour),
                        static_cast<uint16_t>(local.tm_min), static_cast<uint16_t>(std::min(local.tm_sec, 59)),
                        static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  TDateTime n = Now();
  return n - std::trunc(n);
}

bool IsLeapYear(uint16_t Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

bool TryEncodeDate(uint16_t Year, uint16_t Month, uint16_t Day, TDateTime& Value) {
  // The month is tested before DaysInMonth uses it as an index. On failure Value is left
  // untouched.
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Value = static_cast<TDateTime>(DaysFromCivil(Year, Month, Day) + UnixDateDelta);
  return true;
}

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day) {
  TDateTime v;
  if (!TryEncodeDate(Year, Month, Day, v)) throw EConvertError("Invalid argument to date encode");
  return v;
}

bool TryEncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec, TDateTime& Value) {
  if (Hour >= 24 || Min >= 60 || Sec >= 60 || MSec >= 1000) return false;
  // 06:00 gives 21600000 / 86400000 = 0.25. The result stays below 1, so adding it to a date
  // cannot reach the next day's number.
  Value = (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec) {
  TDateTime v;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, v)) throw EConvertError("Invalid argument to time encode");
  return v;
}

bool TryEncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min, uint16_t Sec,
                       uint16_t MSec, TDateTime& Value) {
  TDateTime d, t;
  if (!TryEncodeDate(Year, Month, Day, d) || !TryEncodeTime(Hour, Min, Sec, MSec, t)) return false;
  // Before day zero the time is subtracted, to move away from zero: 29 December 1899 at 06:00 is
  // -1 - 0.25 = -1.25.
  Value = d >= 0 ? d + t : d - t;
  return true;
}

TDateTime EncodeDateTime(uint16_t Year, uint16_t Month, uint16_t Day, uint16_t Hour, uint16_t Min, uint16_t Sec,
                         uint16_t MSec) {
  TDateTime d = EncodeDate(Year, Month, Day);
  TDateTime t = EncodeTime(Hour, Min, Sec, MSec);
  return d >= 0 ? d + t : d - t;
}

void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day) {
  TDateParts p = Decode(DateTime);
  Year = p.Year;
  Month = p.Month;
  Day = p.Day;
}

void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  TDateParts p = Decode(DateTime);
  Hour = p.Hour;
  Min = p.Min;
  Sec = p.Sec;
  MSec = p.MSec;
}

void DecodeDateTime(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day, uint16_t& Hour,
                    uint16_t& Min, uint16_t& Sec, uint16_t& MSec) {
  TDateParts p = Decode(DateTime);
  Year = p.Year;
  Month = p.Month;
  Day = p.Day;
  Hour = p.Hour;
  Min = p.Min;
  Sec = p.Sec;
  MSec = p.MSec;
}

// Gives 1 for Sunday to 7 for Saturday, and 0 for a date outside the calendar.
int DayOfWeek(TDateTime DateTime) { return Decode(DateTime).WeekDay; }

int64_t DateTimeToUnix(TDateTime Value) {
  int64_t days, ms;
  // A value that cannot be split gives 0, the same result as 1 January 1970. No time zone shift is
  // applied.
  if (!SplitDateTime(Value, days, ms)) return 0;
  // Milliseconds on one continuous line, then whole seconds, halves to even.
  int64_t line = (days - UnixDateDelta) * kMSecsPerDay + ms;
  int64_t q = line / 1000, r = line % 1000;
  // Makes the remainder non-negative so that q is the floor: -1500 ms becomes q -2 and r 500, and
  // as q is even it stays -2.
  if (r < 0) {
    --q;
    r += 1000;
  }
  if (r > 500 || (r == 500 && (q & 1) != 0)) ++q;
  return q;
}

TDateTime UnixToDateTime(int64_t Value) {
  int64_t days = Value / SecsPerDay, secs = Value % SecsPerDay;
  // Borrows a day so that secs counts forward from midnight: -1 becomes day -1 with 86399 seconds.
  if (secs < 0) {
    --days;
    secs += SecsPerDay;
  }
  days += UnixDateDelta;
  double t = static_cast<double>(secs) / SecsPerDay;
  return days >= 0 ? static_cast<double>(days) + t : static_cast<double>(days) - t;
}

std::string FormatDateTime(std::string_view Fmt, TDateTime DateTime) {
  return FormatDateTime(Fmt, DateTime, FormatSettings);
}

std::string FormatDateTime(std::string_view Fmt, TDateTime DateTime, const TFormatSettings& Settings) {
  return TDateFormatter(DateTime, Settings).Run(Fmt);
}

std::string DateTimeToStr(TDateTime DateTime) { return FormatDateTime("c", DateTime); }

std::string DateToStr(TDateTime DateTime) { return FormatDateTime("ddddd", DateTime); }

std::string TimeToStr(TDateTime DateTime) { return FormatDateTime("tt", DateTime); }

}  // namespace vcl
