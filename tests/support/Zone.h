// Times for tests that show them: the process's time zone set for a scope
// (POSIX rules, so that no zone database is needed and every year follows
// the same rule), and universal times written as calendar fields.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/FileTime.h"

namespace vyn::testing {

// Central Europe, and Newfoundland: half an hour off, west of UTC.
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
inline constexpr const char* kNewfoundland = "NST3:30NDT,M3.2.0,M11.1.0";

// Runs a test under a fixed time zone and restores the process's own.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A universal time.
inline timespec UniversalTime(int year, int month, int day, int hour, int minute, int second, long nanoseconds = 0) {
  tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return {timegm(&fields), nanoseconds};
}

}  // namespace vyn::testing
