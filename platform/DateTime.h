// Date-time values: a double whose whole part counts the days since
// 30 December 1899 and whose fraction is the time of day (0.5 is noon), with
// the encoding, decoding and replacing rules that date limits and hit records
// rely on. The calendar is the proleptic Gregorian one, years 1 to 9999.
#pragma once

#include <cstdint>

namespace vyn {

using TDateTime = double;

// A date and time as calendar fields. DayOfWeek counts from Sunday (0) to
// Saturday (6); functions that take a record ignore it.
struct TSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t DayOfWeek = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Millisecond = 0;
};

inline constexpr int kHoursPerDay = 24;
inline constexpr int kMinsPerHour = 60;
inline constexpr int kSecsPerMin = 60;
inline constexpr int kMSecsPerSec = 1000;
inline constexpr int64_t kMSecsPerDay = 86'400'000;
// Day number of 1 January 1970, the start of POSIX time.
inline constexpr int kUnixDateDelta = 25569;
inline constexpr int kMinYear = 1;
inline constexpr int kMaxYear = 9999;

bool IsLeapYear(int year);
// Returns the number of days of the month, or 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Return false for an impossible date (year outside 1..9999, month outside
// 1..12, day outside the month) or time (hour above 23, minute or second
// above 59, millisecond above 999); the result is then unchanged.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& result);
// Return the date (whole days) or the time of day (a fraction below 1);
// raise EConvertError with a message naming the impossible field.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// Returns the date plus the time of day; before 30 December 1899 the time
// counts away from zero, as the decoding functions read it.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);

// The decoding functions round the value to the nearest millisecond first,
// so 23:59:59.9999 decodes as midnight of the next day, and a value built
// from 12:30:45.500 decodes to exactly that. A value before 30 December 1899
// is read as a negative day count plus a positive time of day (-1.25 is
// 29 December 1899, 06:00). A value outside years 1..9999 (or not a number)
// decodes to all zeros.
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& minute, uint16_t& second,
                uint16_t& millisecond);
void DecodeDateTime(TDateTime value, uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& hour,
                    uint16_t& minute, uint16_t& second, uint16_t& millisecond);
// Fills every field, DayOfWeek included (all zeros as above).
void DateTimeToSystemTime(TDateTime value, TSystemTime& record);
// Ignores DayOfWeek; raises EConvertError for an impossible date or time.
TDateTime SystemTimeToDateTime(const TSystemTime& record);

// The whole-day part (towards zero) and the time of day (never negative).
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
// Keeps the time of day of value and takes the whole-day part of newDate.
void ReplaceDate(TDateTime& value, TDateTime newDate);
// Keeps the whole-day part of value and takes the time of day of newTime.
void ReplaceTime(TDateTime& value, TDateTime newTime);

// Day of the week from Sunday (0) to Saturday (6).
int DayOfWeek(TDateTime value);

// The current local date and time, to the millisecond.
TDateTime Now();

}  // namespace vyn
