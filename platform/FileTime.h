// File times: a signed 64-bit count of 100 ns units since 1 January 1601,
// 00:00:00, proleptic Gregorian. A file time read from the file system is
// universal time (UTC); FileTimeToLocalFileTime gives the same count on the
// local wall clock. Also the packed date and time of the file-allocation-
// table format and the calendar-record conversions, none of which applies
// any time zone.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <cstdint>
#include <ctime>

#include "platform/DateTime.h"

namespace vyn {

struct TFileTime {
  int64_t Ticks = 0;  // 100 ns units since 1601-01-01 00:00:00
  friend auto operator<=>(const TFileTime&, const TFileTime&) = default;
};

inline constexpr int64_t kFileTimeTicksPerSecond = 10'000'000;
// 1970-01-01 00:00:00 as a file time.
inline constexpr int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

// Convert from POSIX timestamps at full resolution; nanoseconds are cut to
// whole 100 ns units. Seconds beyond the file time's range are clamped.
TFileTime FileTimeFromTimespec(const timespec& time);
TFileTime FileTimeFromStatx(const statx_timestamp& time);
// The same instant as a timespec (for setting file times).
timespec FileTimeToTimespec(TFileTime time);

// Turns a universal file time into the local wall-clock time of the same
// instant, with the offset (daylight saving included) that the system's time
// zone has at that instant. Returns false when the zone cannot express it.
bool FileTimeToLocalFileTime(const TFileTime& universal, TFileTime& local);

// Packs a file time into the file-allocation-table date (bits 15-9 years
// since 1980, 8-5 month, 4-0 day) and time (bits 15-11 hour, 10-5 minute,
// 4-0 seconds / 2, so odd seconds round down). Returns false outside the
// years 1980..2107, leaving both words unchanged.
bool FileTimeToDosDateTime(const TFileTime& time, uint16_t& dosDate, uint16_t& dosTime);
// Unpacks those words. The Try form returns false for fields that name no
// date or time (month 0, 30 February, hour 24, ...); the other raises
// EConvertError for them.
bool TryDosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime, TDateTime& result);
TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);

// Turns calendar fields into a file time as they stand, with no time-zone
// conversion (so a local limit compares with a local file time). DayOfWeek
// is ignored. Returns false for an impossible date or time or a year outside
// 1601..30827, leaving time unchanged.
bool SystemTimeToFileTime(const TSystemTime& record, TFileTime& time);
// The reverse, DayOfWeek included; false when the year leaves 1601..30827.
bool FileTimeToSystemTime(const TFileTime& time, TSystemTime& record);

// Returns -1, 0 or 1 as first is earlier than, equal to or later than
// second, at the full 100 ns resolution.
int CompareFileTime(const TFileTime& first, const TFileTime& second);

}  // namespace vyn
