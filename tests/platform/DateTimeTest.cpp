/*
 * Checks the conversions between calendar fields and TDateTime, a floating-point day count whose
 * day 0 is 30 December 1899 and whose fraction is the time of day. Most tests encode or alter a
 * value, then compare the text that Show makes from its decoded fields. Failures are compared as
 * text too, through ConvertErrorOf. The later tests cover replacing one half of a value, weekdays
 * and the local clock.
 */
#include "platform/DateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

struct Fields {
  int year, month, day, hour, minute, second, ms;
};

// Pads the fields to fixed widths, so a value that cannot be decoded shows as a row of zeros and
// the round-trip test can build the same text from its own input.
std::string Show(TDateTime value) {
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", y, mo, d, h, mi, s, ms);
  return text;
}

// Turns the outcome of a call into text: a call that raises nothing gives "no error", which then
// fails the comparison with the expected message. Exceptions of other types pass through.
template <typename Call>
std::string ConvertErrorOf(Call call) {
  try {
    call();
  } catch (const EConvertError& error) {
    return error.what();
  }
  return "no error";
}

TEST(DateTimeTest, EncodeDecodeRoundTrips) {
  struct Row {
    Fields f;
    double value;  // NaN: not checked
  };
  const double kAny = std::nan("");
  const Row rows[] = {
      // The origin and its neighbours.
      {{1899, 12, 30, 0, 0, 0, 0}, 0},
      {{1899, 12, 31, 0, 0, 0, 0}, 1},
      {{1900, 1, 1, 12, 0, 0, 0}, 2.5},
      {{1990, 1, 1, 0, 0, 0, 0}, 32874},
      {{1970, 1, 1, 0, 0, 0, 0}, kUnixDateDelta},
      // Leap days and the ends of the calendar.
      {{2000, 2, 29, 0, 0, 0, 0}, 36585},
      {{2024, 2, 29, 6, 0, 0, 0}, 45351.25},
      {{9999, 12, 31, 23, 59, 59, 999}, kAny},
      // Times whose fractions are not exact in binary.
      {{1990, 1, 1, 12, 30, 45, 500}, kAny},
      {{2024, 7, 15, 23, 59, 59, 999}, kAny},
      {{2024, 7, 15, 0, 0, 0, 1}, kAny},
      {{2107, 12, 31, 13, 14, 15, 16}, kAny},
      // Before the origin the time counts away from zero.
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
      {{1, 1, 1, 0, 0, 0, 0}, -693593},
  };
  for (const Row& row : rows) {
    const Fields& f = row.f;
    // Before the origin the whole part and the fraction are both negative: 29 December 1899, 06:00
    // is day -1 with a quarter day counted away from zero, so -1.25 and not -0.75.
    TDateTime value = EncodeDateTime(f.year, f.month, f.day, f.hour, f.minute, f.second, f.ms);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d.%03d", f.year,
                  f.month, f.day, f.hour, f.minute, f.second, f.ms);
    EXPECT_EQ(Show(value), expected);
    // NaN is unequal even to itself, hence isnan. Rows without a known value still go through the
    // text and record checks.
    if (!std::isnan(row.value)) {
      EXPECT_DOUBLE_EQ(value, row.value) << expected;
    }
    TSystemTime record;
    DateTimeToSystemTime(value, record);
    // Compared exactly: going through whole milliseconds and back has to give the identical
    // double, not merely a close one.
    EXPECT_EQ(SystemTimeToDateTime(record), value) << expected;
  }
}

TEST(DateTimeTest, DecodingRoundsToTheMillisecond) {
  // Just below midnight is midnight of the next day, for date and time alike.
  TDateTime almost = EncodeDate(2023, 12, 31) + (kMSecsPerDay - 0.01) / kMSecsPerDay;
  EXPECT_EQ(Show(almost), "2024-01-01 00:00:00.000");
  EXPECT_EQ(Show(EncodeDate(2023, 12, 31) + 0.4 / kMSecsPerDay), "2023-12-31 00:00:00.000");
  // DecodeTime and DecodeDate alone give the same fields.
  TDateTime value = EncodeDateTime(2024, 5, 6, 12, 30, 45, 500);
  uint16_t h, mi, s, ms, y, mo, d;
  DecodeTime(value, h, mi, s, ms);
  DecodeDate(value, y, mo, d);
  EXPECT_EQ(std::to_string(h) + ":" + std::to_string(mi) + ":" + std::to_string(s) + "." +
                std::to_string(ms),
            "12:30:45.500");
  EXPECT_EQ(std::to_string(y) + "-" + std::to_string(mo) + "-" + std::to_string(d), "2024-5-6");
}

TEST(DateTimeTest, ValuesOutsideTheCalendarDecodeToZeros) {
  // The finite rows near the limits lie just outside them: day -693593 is 1 January of year 1, and
  // 2958465 is 31 December 9999.
  const double rows[] = {-1e300,
                         1e300,
                         -693594.5,
                         2958466.0,
                         std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()};
  for (double value : rows) {
    EXPECT_EQ(Show(value), "0000-00-00 00:00:00.000") << value;
    EXPECT_EQ(DayOfWeek(value), 0);
  }
}

TEST(DateTimeTest, ImpossibleDatesAndTimesRaiseConvertErrors) {
  struct Row {
    int y, m, d;
    const char* message;
  };
  const Row dates[] = {
      {1990, 2, 31, "impossible date 1990-02-31: day outside 1..28 (February 1990)"},
      {2023, 2, 29, "impossible date 2023-02-29: day outside 1..28 (February 2023)"},
      {1900, 2, 29, "impossible date 1900-02-29: day outside 1..28 (February 1900)"},
      {1990, 4, 31, "impossible date 1990-04-31: day outside 1..30 (April 1990)"},
      {1990, 1, 0, "impossible date 1990-01-00: day outside 1..31 (January 1990)"},
      {1990, 13, 1, "impossible date 1990-13-01: month outside 1..12"},
      {1990, 0, 1, "impossible date 1990-00-01: month outside 1..12"},
      {0, 1, 1, "impossible date 0000-01-01: year outside 1..9999"},
      {10000, 1, 1, "impossible date 10000-01-01: year outside 1..9999"},
  };
  for (const Row& row : dates) {
    EXPECT_EQ(ConvertErrorOf([&] { EncodeDate(row.y, row.m, row.d); }), row.message);
    // The 7 is an arbitrary marker that shows a failed TryEncodeDate leaves its output alone.
    TDateTime untouched = 7;
    EXPECT_FALSE(TryEncodeDate(row.y, row.m, row.d, untouched));
    EXPECT_EQ(untouched, 7);
  }
  struct TimeRow {
    int h, mi, s, ms;
    const char* message;
  };
  const TimeRow times[] = {
      {24, 0, 0, 0, "impossible time 24:00:00.000: hour outside 0..23"},
      {12, 60, 0, 0, "impossible time 12:60:00.000: minute outside 0..59"},
      {12, 0, 60, 0, "impossible time 12:00:60.000: second outside 0..59"},
      {12, 0, 0, 1000, "impossible time 12:00:00.1000: millisecond outside 0..999"},
  };
  for (const TimeRow& row : times) {
    EXPECT_EQ(ConvertErrorOf([&] { EncodeTime(row.h, row.mi, row.s, row.ms); }), row.message);
  }
  // The third field is the day of the week, so the day of the month, 29, comes fourth.
  TSystemTime record{2023, 2, 0, 29, 0, 0, 0, 0};
  EXPECT_EQ(ConvertErrorOf([&] { SystemTimeToDateTime(record); }),
            "impossible date 2023-02-29: day outside 1..28 (February 2023)");
}

TEST(DateTimeTest, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
  EXPECT_EQ(DaysInMonth(2024, 2), 29);
  // 2100 divides by 100 but not by 400, so it is no leap year, while 2000 is one.
  EXPECT_EQ(DaysInMonth(2100, 2), 28);
  EXPECT_EQ(DaysInMonth(2023, 12), 31);
  // A month outside the year gives 0 here instead of raising an error.
  EXPECT_EQ(DaysInMonth(2023, 13), 0);
  EXPECT_NO_THROW(EncodeDate(2024, 2, 29));
}

TEST(DateTimeTest, ReplaceDateAndReplaceTime) {
  const TDateTime noonOn2Jan = EncodeDateTime(1990, 1, 2, 12, 30, 45, 500);
  const TDateTime morning2024 = EncodeDateTime(2024, 3, 10, 6, 15, 0, 0);

  TDateTime value = noonOn2Jan;
  ReplaceDate(value, morning2024);  // the new date's time of day is ignored
  EXPECT_EQ(Show(value), "2024-03-10 12:30:45.500");

  value = noonOn2Jan;
  ReplaceTime(value, morning2024);  // the new time's date is ignored
  EXPECT_EQ(Show(value), "1990-01-02 06:15:00.000");

  // Before the origin the time of day stays positive in meaning.
  value = -1.25;  // 29 December 1899, 06:00
  // The result is -1.75: day -1 with the new fraction counted away from zero. Simply adding 0.75
  // to -1 would give -0.25, which is 06:00 on 30 December.
  ReplaceTime(value, 0.75);
  EXPECT_EQ(Show(value), "1899-12-29 18:00:00.000");
  value = 0.75;
  // The sign changes with the new date: 0.75 moved to day -2 becomes -2.75, still 18:00.
  ReplaceDate(value, -2.0);
  EXPECT_EQ(Show(value), "1899-12-28 18:00:00.000");

  EXPECT_EQ(DateOf(noonOn2Jan), 32875);
  // With the date removed the value falls on day 0, so the origin's date shows.
  EXPECT_EQ(Show(TimeOf(noonOn2Jan)), "1899-12-30 12:30:45.500");
}

TEST(DateTimeTest, DaysOfTheWeek) {
  EXPECT_EQ(DayOfWeek(0), 6);                        // Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 1);   // Monday
  // This is day -1, where a plain remainder by 7 would be negative; the weekday has to wrap back
  // from Saturday to Friday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 29)), 5); // Friday
  TSystemTime record;
  DateTimeToSystemTime(EncodeDate(2024, 7, 14), record);
  EXPECT_EQ(record.DayOfWeek, 0);  // Sunday
}

TEST(DateTimeTest, NowIsTheLocalClock) {
  auto localDay = [](time_t t) {
    std::tm fields{};
    localtime_r(&t, &fields);
    // tm_year counts from 1900 and tm_mon from 0. Milliseconds are left at 0, so the result is the
    // start of the second.
    return EncodeDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                          fields.tm_hour, fields.tm_min, fields.tm_sec, 0);
  };
  // time() reads a coarser clock that may lag behind; ask the same one.
  timespec before{};
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &before);
  TDateTime now = Now();
  clock_gettime(CLOCK_REALTIME, &after);
  // Now() was read between the two samples. Both are cut to whole seconds, so the lower bound
  // holds as it is and the upper one needs one more second, 1/86400 of a day.
  EXPECT_GE(now, localDay(before.tv_sec));
  EXPECT_LT(now, localDay(after.tv_sec) + 1.0 / 86400);
}

}  // namespace
}  // namespace vyn
