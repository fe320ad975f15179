// Moments as this system shows them: the local wall-clock time of a
// universal time, to the second (rounded down, also before 1970), with the
// offset the system's zone has at that moment. The command's JSON, the
// window's list and its exports all take their times from here.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileTime.h"

namespace vyn::print {

// A moment on the local wall clock.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  // Ahead of UTC, daylight saving included.
  long offsetSeconds = 0;
};

// Breaks a moment (seconds since 1970, UTC) into its local time; false when
// the zone cannot express it.
bool ToLocalTime(int64_t unixSeconds, LocalTime& local);
// The same for a file time, rounded down to its second; false also for a
// file time of 0, which stands for none.
bool ToLocalTime(const TFileTime& universal, LocalTime& local);

// The text of a local time, to the second, with its offset in hours and
// minutes: 2021-05-05T10:00:07+02:00.
std::string LocalTimeText(const LocalTime& local);
// The text of a moment or of a file time; "" for none and for one the zone
// cannot express.
std::string LocalTimeText(int64_t unixSeconds);
std::string LocalTimeText(const TFileTime& universal);

}  // namespace vyn::print
