// Local times of universal ones, through the C library's zone.
#include "print/LocalTime.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vyn::print {

bool ToLocalTime(int64_t unixSeconds, LocalTime& local) {
  const auto when = static_cast<time_t>(unixSeconds);
  tm fields{};
  if (localtime_r(&when, &fields) == nullptr) return false;
  local = {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec,
           fields.tm_gmtoff};
  return true;
}

bool ToLocalTime(const TFileTime& universal, LocalTime& local) {
  // The timespec's seconds are rounded down, its nanoseconds never negative.
  return universal.Ticks != 0 && ToLocalTime(FileTimeToTimespec(universal).tv_sec, local);
}

std::string LocalTimeText(const LocalTime& local) {
  // Whole minutes: a zone's offset of the 19th century may hold seconds.
  const long offset = local.offsetSeconds / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.year, local.month, local.day,
                local.hour, local.minute, local.second, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return text;
}

std::string LocalTimeText(int64_t unixSeconds) {
  LocalTime local;
  return ToLocalTime(unixSeconds, local) ? LocalTimeText(local) : std::string();
}

std::string LocalTimeText(const TFileTime& universal) {
  LocalTime local;
  return ToLocalTime(universal, local) ? LocalTimeText(local) : std::string();
}

}  // namespace vyn::print
