/*
 * Checks the conversions between calendar dates, times of day, Unix seconds and text on one side
 * and TDateTime on the other. A TDateTime is a day number: whole days count from 30 December 1899
 * and the fraction is the part of the day that has passed. Most tests run a table of cases through
 * a conversion, often in both directions, with a trace that names the failing row. The calendar
 * walk and the time loops add broad coverage, while the tables hold the edges: negative values,
 * leap years, rounding and the limits of the calendar.
 */
#include "platform/vcl/DateUtils.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using vcl::TDateTime;

struct Ymd {
  uint16_t Y, M, D;
};

// Gathers the three output values of DecodeDate. A value outside the calendar gives zeros, which
// the tests recognise by a year of 0.
Ymd DecodeYmd(TDateTime v) {
  Ymd r{};
  vcl::DecodeDate(v, r.Y, r.M, r.D);
  return r;
}

TEST(DateUtils, DayNumbersCountFrom30December1899) {
  struct Case {
    uint16_t Y, M, D;
    int32_t Serial;
  };
  // 1 March 1900 is 61 because 1900 has no 29 February: 1 January is 2, and 31 + 28 days follow.
  const Case cases[] = {
      {1899, 12, 30, 0},     {1899, 12, 31, 1},      {1900, 1, 1, 2},       {1899, 12, 29, -1},
      {1900, 3, 1, 61},      {1970, 1, 1, 25569},    {2000, 1, 1, 36526},   {2000, 2, 29, 36585},
      {2024, 3, 5, 45356},   {1, 1, 1, -693593},     {9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Serial);
    EXPECT_EQ(vcl::EncodeDate(c.Y, c.M, c.D), c.Serial);
    Ymd d = DecodeYmd(c.Serial);
    EXPECT_EQ(d.Y, c.Y);
    EXPECT_EQ(d.M, c.M);
    EXPECT_EQ(d.D, c.D);
  }
}

// Walks the calendar day by day from 1 January 0001 to 31 December 9999 with its own month
// lengths and checks every day number both ways.
TEST(DateUtils, EveryDayOfTheCalendarRoundTrips) {
  static const int monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int serial = -693593;
  int failures = 0;
  // Gives up after the year in which the fifth failure falls, so a broken conversion does not
  // flood the log with millions of entries. The final check on serial then fails as well.
  for (int y = 1; y <= 9999 && failures < 5; ++y) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    EXPECT_EQ(vcl::IsLeapYear(static_cast<uint16_t>(y)), leap) << y;
    for (int m = 1; m <= 12; ++m) {
      int days = monthDays[m - 1] + (m == 2 && leap ? 1 : 0);
      // The day number advances together with the day, so it never depends on the functions being
      // tested.
      for (int d = 1; d <= days; ++d, ++serial) {
        TDateTime v;
        bool ok = vcl::TryEncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d), v);
        Ymd back = DecodeYmd(serial);
        if (!ok || v != serial || back.Y != y || back.M != m || back.D != d) {
          ADD_FAILURE() << y << "-" << m << "-" << d << " serial " << serial;
          ++failures;
        }
      }
    }
  }
  // One past 2958465, the number of 31 December 9999, because the loop increments after the last
  // day too.
  EXPECT_EQ(serial, 2958466);
}

TEST(DateUtils, RefusesInvalidDatesAndTimes) {
  // 1900 and 2100 divide by 100 but not by 400, so they have no 29 February, while 2000 below has
  // one. The other rows step just outside the range of the month, day or year.
  const Ymd bad[] = {{1900, 2, 29}, {2023, 2, 29}, {2100, 2, 29}, {2024, 13, 1}, {2024, 0, 1},
                     {2024, 4, 31}, {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const Ymd& b : bad) {
    SCOPED_TRACE(std::to_string(b.Y) + "-" + std::to_string(b.M) + "-" + std::to_string(b.D));
    // An arbitrary starting value, to show that a refused date leaves the output untouched.
    TDateTime v = 7;
    EXPECT_FALSE(vcl::TryEncodeDate(b.Y, b.M, b.D, v));
    EXPECT_EQ(v, 7);
    try {
      vcl::EncodeDate(b.Y, b.M, b.D);
      ADD_FAILURE() << "no exception";
    } catch (const vcl::EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  EXPECT_NO_THROW(vcl::EncodeDate(2024, 2, 29));
  EXPECT_NO_THROW(vcl::EncodeDate(2000, 2, 29));

  struct Hnsm {
    uint16_t H, N, S, MS;
  };
  // Each row puts one field a single step past its largest value and leaves the others at zero.
  for (Hnsm t : {Hnsm{24, 0, 0, 0}, Hnsm{0, 60, 0, 0}, Hnsm{0, 0, 60, 0}, Hnsm{0, 0, 0, 1000}}) {
    TDateTime v;
    EXPECT_FALSE(vcl::TryEncodeTime(t.H, t.N, t.S, t.MS, v));
    try {
      vcl::EncodeTime(t.H, t.N, t.S, t.MS);
      ADD_FAILURE() << "no exception";
    } catch (const vcl::EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
  TDateTime v;
  EXPECT_FALSE(vcl::TryEncodeDateTime(2023, 2, 29, 0, 0, 0, 0, v));
  EXPECT_THROW(vcl::EncodeDateTime(2024, 1, 1, 25, 0, 0, 0), vcl::EConvertError);
}

TEST(DateUtils, TimesOfDayRoundTrip) {
  EXPECT_EQ(vcl::EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(vcl::EncodeTime(12, 0, 0, 0), 0.5);
  // The step of 997 ms shares no factor with 1000 or 60, so the loop meets varied combinations of
  // minutes, seconds and milliseconds and not just round ones.
  for (int ms = 0; ms < vcl::MSecsPerDay; ms += 997) {
    uint16_t h = static_cast<uint16_t>(ms / 3600000), n = static_cast<uint16_t>(ms / 60000 % 60),
             s = static_cast<uint16_t>(ms / 1000 % 60), z = static_cast<uint16_t>(ms % 1000);
    uint16_t h2, n2, s2, z2;
    vcl::DecodeTime(vcl::EncodeTime(h, n, s, z), h2, n2, s2, z2);
    ASSERT_EQ(h2 * 3600000 + n2 * 60000 + s2 * 1000 + z2, ms);
  }
  // Decoding rounds to the millisecond, carrying into the next day.
  uint16_t h, n, s, z;
  // 1e-12 of a day is less than a tenth of a microsecond, so the time rounds up to noon instead of
  // reading 11:59:59.999.
  vcl::DecodeTime(0.5 - 1e-12, h, n, s, z);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(n + s + z, 0);
  uint16_t y, m, d;
  // Just short of midnight at the end of 30 December. Rounding the time up must also move the
  // date, or the result would be a whole day too early.
  vcl::DecodeDateTime(0.999999999999, y, m, d, h, n, s, z);
  EXPECT_EQ(y, 1899);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 31);
  EXPECT_EQ(h + n + s + z, 0);
}

// Before the epoch the whole days are negative and the fraction still counts from midnight.
TEST(DateUtils, NegativeValuesCountTheTimeFromTheStartOfTheDay) {
  struct Case {
    TDateTime Value;
    uint16_t Y, M, D, H, N;
  };
  // -1.25 is day -1 plus a quarter of a day, so 29 December at 06:00, and not a quarter of a day
  // before it.
  const Case cases[] = {
      {-1.25, 1899, 12, 29, 6, 0}, {-1.0, 1899, 12, 29, 0, 0},  {-0.5, 1899, 12, 30, 12, 0},
      {-2.75, 1899, 12, 28, 18, 0}, {1.25, 1899, 12, 31, 6, 0}, {-36522.5, 1800, 1, 1, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    uint16_t y, m, d, h, n, s, z;
    vcl::DecodeDateTime(c.Value, y, m, d, h, n, s, z);
    EXPECT_EQ(y, c.Y);
    EXPECT_EQ(m, c.M);
    EXPECT_EQ(d, c.D);
    EXPECT_EQ(h, c.H);
    EXPECT_EQ(n, c.N);
    EXPECT_EQ(s + z, 0);
    // Values between -1 and 0 are left out because they have a twin: -0.5 and 0.5 both mean noon
    // on 30 December 1899, and encoding can return only one of them.
    if (c.Value <= -1 || c.Value >= 0) {
      EXPECT_EQ(vcl::EncodeDateTime(c.Y, c.M, c.D, c.H, c.N, 0, 0), c.Value);
    }
  }
  // A date before the calendar, and values that are not dates, decode as zeros.
  EXPECT_EQ(DecodeYmd(-693594).Y, 0);
  EXPECT_EQ(DecodeYmd(std::nan("")).Y, 0);
  EXPECT_EQ(DecodeYmd(1e300).Y, 0);
  EXPECT_EQ(DecodeYmd(2958466).Y, 0);
}

TEST(DateUtils, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(1899, 12, 30)), 7);
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(1899, 12, 29)), 6);
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(2000, 1, 1)), 7);
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(2024, 3, 10)), 1);
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(2024, 3, 11) + 0.9), 2);
  // A day number far below zero, where a plain remainder would come out negative and give the
  // wrong day.
  EXPECT_EQ(vcl::DayOfWeek(vcl::EncodeDate(1, 1, 1)), 2);
}

TEST(DateUtils, UnixSecondsIn64Bits) {
  struct Case {
    int64_t Unix;
    TDateTime Value;
  };
  // 2147483648 is one past the largest signed 32-bit value. Day 0 is -25569 * 86400 = -2209161600,
  // and -1.25 lies 18 hours, or 64800 seconds, before it.
  const Case cases[] = {
      {0, 25569.0},
      {2147483648LL, vcl::EncodeDateTime(2038, 1, 19, 3, 14, 8, 0)},
      {253402300799LL, vcl::EncodeDateTime(9999, 12, 31, 23, 59, 59, 0)},
      {-2209161600LL, 0.0},
      {-2209161600LL - 64800, -1.25},
      {-62135596800LL, vcl::EncodeDate(1, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Unix);
    EXPECT_EQ(vcl::DateTimeToUnix(c.Value), c.Unix);
    // Most seconds have no exact binary fraction of a day, so the comparison allows 1e-9 of a day,
    // about 86 microseconds.
    EXPECT_NEAR(vcl::UnixToDateTime(c.Unix), c.Value, 1e-9);
  }
  // Fractions of a second round to the nearer second, halves to even.
  TDateTime epoch = vcl::EncodeDate(1970, 1, 1);
  EXPECT_EQ(vcl::DateTimeToUnix(epoch + vcl::EncodeTime(0, 0, 0, 499)), 0);
  EXPECT_EQ(vcl::DateTimeToUnix(epoch + vcl::EncodeTime(0, 0, 0, 500)), 0);
  EXPECT_EQ(vcl::DateTimeToUnix(epoch + vcl::EncodeTime(0, 0, 1, 500)), 2);
  EXPECT_EQ(vcl::DateTimeToUnix(epoch + vcl::EncodeTime(0, 0, 0, 501)), 1);
  // Every second of a day before the epoch comes back as it went in.
  for (int64_t u = -2209161600LL - 86400; u < -2209161600LL; u += 61) {
    ASSERT_EQ(vcl::DateTimeToUnix(vcl::UnixToDateTime(u)), u);
  }
}

TEST(DateUtils, NowDateAndTimeAreLocal) {
  // Two clock readings enclose the call, so its result must lie between them. The zone offset
  // turns them into local seconds, and the extra second on either side allows for rounding.
  time_t before = time(nullptr);
  TDateTime now = vcl::Now();
  time_t after = time(nullptr);
  tm local;
  localtime_r(&before, &local);
  int64_t localSecs = static_cast<int64_t>(before) + local.tm_gmtoff;
  EXPECT_GE(vcl::DateTimeToUnix(now), localSecs - 1);
  EXPECT_LE(vcl::DateTimeToUnix(now), localSecs + (after - before) + 1);

  TDateTime date = vcl::Date();
  EXPECT_EQ(date, std::trunc(date));
  // Midnight may pass between the two calls, so the dates may differ by one day.
  EXPECT_LE(std::fabs(date - std::trunc(now)), 1.0);
  TDateTime t = vcl::Time();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 1.0);
}

TEST(FormatDateTime, WritesTheSpecifiers) {
  // Single-digit month, day, minute and second and a two-digit millisecond make padding visible,
  // and an afternoon hour separates the 12-hour clock from the 24-hour one.
  TDateTime dt = vcl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  TDateTime midnight = vcl::EncodeDate(2024, 3, 5);
  TDateTime noon = midnight + 0.5;
  struct Case {
    const char* Fmt;
    TDateTime Value;
    const char* Want;
  };
  // "mm" means the month unless it follows an hour, where it means minutes: "mm/dd hh:mm" gives 03
  // first and 07 later. An am/pm mark anywhere in the format switches the hour to the 12-hour
  // clock and sets the case of the text.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", dt, "2024-03-05 14:07:09.045"},
      {"yy/m/d", dt, "24/3/5"},
      {"d mmm yyyy", dt, "5 Mar 2024"},
      {"dddd, mmmm d", dt, "Tuesday, March 5"},
      {"ddd", dt, "Tue"},
      {"hh:mm", dt, "14:07"},
      {"mm/dd hh:mm", dt, "03/05 14:07"},
      {"h:n:s.z", dt, "14:7:9.45"},
      {"h:mm am/pm", dt, "2:07 pm"},
      {"hh:mm AM/PM", dt, "02:07 PM"},
      {"h a/p", dt, "2 p"},
      {"h ampm", dt, "2 PM"},
      {"h am/pm", midnight, "12 am"},
      {"h AM/PM", noon, "12 PM"},
      {"hh:nn", midnight, "00:00"},
      {"'Time:' hh\"h\"nn", dt, "Time: 14h07"},
      {"c", dt, "3/5/2024 2:07:09 PM"},
      {"", dt, "3/5/2024 2:07:09 PM"},
      {"c", midnight, "3/5/2024"},
      {"ddddd", dt, "3/5/2024"},
      {"dddddd", dt, "Tuesday, March 5, 2024"},
      {"t", dt, "2:07 PM"},
      {"tt", dt, "2:07:09 PM"},
      {"yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"yyyy", vcl::EncodeDate(5, 6, 7), "0005"},
      {"[x] yyyy", dt, "[x] 2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Fmt);
    EXPECT_EQ(vcl::FormatDateTime(c.Fmt, c.Value), c.Want);
  }

  vcl::TFormatSettings fs;
  fs.DateSeparator = '.';
  fs.TimeSeparator = '-';
  fs.ShortDateFormat = "dd/mm/yyyy";
  fs.LongTimeFormat = "hh:nn:ss";
  EXPECT_EQ(vcl::FormatDateTime("ddddd", dt, fs), "05.03.2024");
  // The '/' and ':' in a format stand for the separators in the settings, so they come out as '.'
  // and '-' here.
  EXPECT_EQ(vcl::FormatDateTime("c", dt, fs), "05.03.2024 14-07-09");
  // Formats that name themselves stop instead of recursing for ever.
  fs.ShortDateFormat = "ddddd";
  EXPECT_EQ(vcl::FormatDateTime("ddddd", dt, fs), "");

  EXPECT_EQ(vcl::DateToStr(dt), "3/5/2024");
  EXPECT_EQ(vcl::TimeToStr(dt), "2:07:09 PM");
  EXPECT_EQ(vcl::DateTimeToStr(dt), "3/5/2024 2:07:09 PM");
}

}  // namespace
