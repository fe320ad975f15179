// Date-time values: calendar arithmetic through std::chrono's civil calendar,
// rounding to whole milliseconds before any value is split into fields.
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

namespace chr = std::chrono;

// 30 December 1899 as a day count from 1 January 1970.
constexpr chr::sys_days kEpoch = chr::sys_days{chr::days{-kUnixDateDelta}};

// Day numbers of 1 January 1 and 31 December 9999.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

// Patterns take three or four ints; for a three-field pattern d is passed as well and snprintf
// ignores it. Output beyond 95 characters would be cut.
std::string Format(const char* pattern, int a, int b, int c, int d = 0) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
  return buffer;
}

// Why the date cannot be encoded, or empty when it can.
std::string DateProblem(int year, int month, int day) {
  if (year < kMinYear || year > kMaxYear) return "year outside 1..9999";
  if (month < 1 || month > 12) return "month outside 1..12";
  // The month must have passed its check by now: DaysInMonth gives 0 for a bad one, and month - 1
  // indexes kMonthNames below.
  int length = DaysInMonth(year, month);
  if (day < 1 || day > length) {
    return "day outside 1.." + std::to_string(length) + " (" + kMonthNames[month - 1] + " " +
           std::to_string(year) + ")";
  }
  return std::string();
}

std::string TimeProblem(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour >= kHoursPerDay) return "hour outside 0..23";
  if (minute < 0 || minute >= kMinsPerHour) return "minute outside 0..59";
  if (second < 0 || second >= kSecsPerMin) return "second outside 0..59";
  if (millisecond < 0 || millisecond >= kMSecsPerSec) return "millisecond outside 0..999";
  return std::string();
}

// Expects fields that DateProblem accepted. Counts days from kEpoch, so 1 January 1970 gives 25569
// and dates before 30 December 1899 come out negative.
TDateTime DayNumber(int year, int month, int day) {
  chr::sys_days date{chr::year{year} / chr::month{static_cast<unsigned>(month)} /
                     chr::day{static_cast<unsigned>(day)}};
  return static_cast<TDateTime>((date - kEpoch).count());
}

// The value as whole days and milliseconds of the day, rounded to the
// nearest millisecond; false outside years 1..9999.
bool Split(TDateTime value, int64_t& days, int64_t& msOfDay) {
  // A coarse test that keeps the product below well inside int64_t, as llround has no defined
  // result for a value out of range. The extra day on each side lets times on the first and last
  // day through, such as -693593.5.
  if (!std::isfinite(value) || value < kMinDay - 1 || value > kMaxDay + 1) return false;
  int64_t total = std::llround(value * static_cast<double>(kMSecsPerDay));
  // Division truncates towards zero and the remainder is taken from the magnitude, which gives the
  // negative-day reading: -1.25 is -108,000,000 ms, so days is -1 and msOfDay is 21,600,000, or
  // 06:00.
  days = total / kMSecsPerDay;
  msOfDay = (total < 0 ? -total : total) % kMSecsPerDay;
  // Tested again after rounding, which can carry the last moment of year 9999 into day 2958466.
  return days >= kMinDay && days <= kMaxDay;
}

// Inverse of Split for a whole-day date and a time from 0 up to 1: day -1 at 06:00 becomes -1 -
// 0.25 = -1.25, where adding would give -0.75, a time on day 0.
TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

}  // namespace

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static const int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kLengths[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (!DateProblem(year, month, day).empty()) return false;
  result = DayNumber(year, month, day);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result) {
  if (!TimeProblem(hour, minute, second, millisecond).empty()) return false;
  // Summed in 64-bit integers and divided once, so the only rounding is in that division: 18:00 is
  // 64,800,000 / 86,400,000 = 0.75.
  int64_t ms =
      ((int64_t{hour} * kMinsPerHour + minute) * kSecsPerMin + second) * kMSecsPerSec + millisecond;
  result = static_cast<TDateTime>(ms) / static_cast<TDateTime>(kMSecsPerDay);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  std::string problem = DateProblem(year, month, day);
  if (!problem.empty()) {
    throw EConvertError(Format("impossible date %04d-%02d-%02d: ", year, month, day) + problem);
  }
  return DayNumber(year, month, day);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  std::string problem = TimeProblem(hour, minute, second, millisecond);
  if (!problem.empty()) {
    throw EConvertError(
        Format("impossible time %02d:%02d:%02d.%03d: ", hour, minute, second, millisecond) +
        problem);
  }
  TDateTime result = 0;
  // The fields have passed the same check above, so this cannot fail and its result is not tested.
  TryEncodeTime(hour, minute, second, millisecond, result);
  return result;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  // Encoded first, so when both date and time are impossible the exception names the date.
  TDateTime date = EncodeDate(year, month, day);
  return Combine(date, EncodeTime(hour, minute, second, millisecond));
}

void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& minute, uint16_t& second, uint16_t& millisecond) {
  int64_t days = 0;
  int64_t ms = 0;
  // Year 0 is no valid year, so callers can tell this failure from midnight by testing year.
  if (!Split(value, days, ms)) {
    year = month = day = hour = minute = second = millisecond = 0;
    return;
  }
  chr::year_month_day date{kEpoch + chr::days{days}};
  year = static_cast<uint16_t>(static_cast<int>(date.year()));
  month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  // Peels fields off from the smallest up: 45,045,500 ms leaves 500 ms and 45,045 s, then 45 s and
  // 750 min, then 30 min and 12 h.
  millisecond = static_cast<uint16_t>(ms % kMSecsPerSec);
  ms /= kMSecsPerSec;
  second = static_cast<uint16_t>(ms % kSecsPerMin);
  ms /= kSecsPerMin;
  minute = static_cast<uint16_t>(ms % kMinsPerHour);
  hour = static_cast<uint16_t>(ms / kMinsPerHour);
}

// Goes through the full decoding so that the date carries over with the rounded time; dropping the
// fraction instead would disagree with DecodeTime just before midnight.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day) {
  uint16_t hour, minute, second, millisecond;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second,
                uint16_t& millisecond) {
  uint16_t year, month, day;
  DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
}

void DateTimeToSystemTime(TDateTime value, TSystemTime& record) {
  DecodeDateTime(value, record.Year, record.Month, record.Day, record.Hour, record.Minute,
                 record.Second, record.Millisecond);
  // A zero Year marks a value that could not be decoded, and the weekday is then zero like the
  // other fields.
  record.DayOfWeek = record.Year == 0 ? 0 : static_cast<uint16_t>(DayOfWeek(value));
}

TDateTime SystemTimeToDateTime(const TSystemTime& record) {
  return EncodeDateTime(record.Year, record.Month, record.Day, record.Hour, record.Minute,
                        record.Second, record.Millisecond);
}

// Truncates without rounding to milliseconds, so a value a fraction of a millisecond before
// midnight keeps its day here while DecodeDate already reports the next one.
TDateTime DateOf(TDateTime value) { return std::trunc(value); }

// The fraction of a negative value is negative too; fabs turns -1.25 into 0.25, the 06:00 that
// Split reads.
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

void ReplaceDate(TDateTime& value, TDateTime newDate) {
  // Combine picks the sign from the new date, so moving a time across 30 December 1899 keeps it:
  // 2.25 with new date -3 becomes -3.25, still 06:00.
  value = Combine(std::trunc(newDate), TimeOf(value));
}

void ReplaceTime(TDateTime& value, TDateTime newTime) {
  value = Combine(std::trunc(value), TimeOf(newTime));
}

int DayOfWeek(TDateTime value) {
  int64_t days = 0;
  int64_t ms = 0;
  if (!Split(value, days, ms)) return 0;
  // Day 0, 30 December 1899, was a Saturday.
  int64_t weekday = (days + 6) % 7;
  // The C++ remainder takes the sign of the dividend: day -7 gives -1, which becomes 6, again a
  // Saturday.
  return static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
}

TDateTime Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0. A leap second can show as 60, which EncodeTime
  // would reject with an exception, so it is held at 59. Nanoseconds are cut, not rounded, to keep
  // milliseconds at most 999.
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                        static_cast<int>(now.tv_nsec / 1'000'000));
}

}  // namespace vyn
