// File times: conversions between POSIX timestamps, 100 ns counts since 1601,
// calendar records and the packed file-allocation-table words.
#include "platform/FileTime.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

namespace chr = std::chrono;

constexpr int64_t kTicksPerMillisecond = 10'000;
constexpr int64_t kTicksPerDay = kFileTimeTicksPerSecond * 86'400;
// Counted from chrono's own epoch, 1 January 1970. The 134,774 days of 86,400 s are the same span
// that kFileTimeUnixEpoch holds in ticks, so the two constants must stay in step.
constexpr chr::sys_days kFileTimeEpoch = chr::sys_days{chr::days{-134'774}};  // 1601-01-01
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;
constexpr int kDosFirstYear = 1980;
constexpr int kDosLastYear = 2107;

// Seconds that keep seconds * 10^7 + kFileTimeUnixEpoch inside 64 bits.
constexpr int64_t kMaxSeconds =
    (std::numeric_limits<int64_t>::max() - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond - 1;
// The spare second in kMaxSeconds leaves room for the fraction that FromSeconds adds after
// clamping.
constexpr int64_t kMinSeconds = std::numeric_limits<int64_t>::min() / kFileTimeTicksPerSecond + 1;

// Rounds toward minus infinity, where plain division rounds toward zero; the divisor must be
// positive. One tick before 1970 gives -1 / 10,000,000 with quotient 0 and remainder -1, so the
// answer is -1.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

TFileTime FromSeconds(int64_t seconds, int64_t nanoseconds) {
  // Clamping has to precede the multiplication, which could otherwise overflow.
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  if (seconds < kMinSeconds) seconds = kMinSeconds;
  return TFileTime{seconds * kFileTimeTicksPerSecond + kFileTimeUnixEpoch + nanoseconds / 100};
}

bool ValidRecord(const TSystemTime& r) {
  // The month is checked before DaysInMonth is asked about it. Second 60 is refused, so a leap
  // second has no file time.
  return r.Year >= kFirstYear && r.Year <= kLastYear && r.Month >= 1 && r.Month <= 12 &&
         r.Day >= 1 && r.Day <= DaysInMonth(r.Year, r.Month) && r.Hour < 24 && r.Minute < 60 &&
         r.Second < 60 && r.Millisecond < 1000;
}

}  // namespace

TFileTime FileTimeFromTimespec(const timespec& time) {
  return FromSeconds(static_cast<int64_t>(time.tv_sec), static_cast<int64_t>(time.tv_nsec));
}

TFileTime FileTimeFromStatx(const statx_timestamp& time) {
  return FromSeconds(time.tv_sec, static_cast<int64_t>(time.tv_nsec));
}

timespec FileTimeToTimespec(TFileTime time) {
  int64_t sinceUnix = time.Ticks - kFileTimeUnixEpoch;
  // Flooring keeps tv_nsec non-negative, as a timespec requires, even before 1970: -1 tick becomes
  // -1 s and 999,999,900 ns.
  int64_t seconds = FloorDiv(sinceUnix, kFileTimeTicksPerSecond);
  timespec result{};
  result.tv_sec = static_cast<time_t>(seconds);
  result.tv_nsec = static_cast<long>((sinceUnix - seconds * kFileTimeTicksPerSecond) * 100);
  return result;
}

bool FileTimeToLocalFileTime(const TFileTime& universal, TFileTime& local) {
  time_t seconds =
      static_cast<time_t>(FloorDiv(universal.Ticks - kFileTimeUnixEpoch, kFileTimeTicksPerSecond));
  std::tm fields{};
  if (localtime_r(&seconds, &fields) == nullptr) return false;
  // Only the zone's offset is taken from the broken-down time; adding it to the count preserves
  // the sub-second part. Two hours east is 7,200 s, or 72,000,000,000 ticks.
  int64_t offset = static_cast<int64_t>(fields.tm_gmtoff) * kFileTimeTicksPerSecond;
  // The limit is moved by the offset because the signed sum itself could overflow.
  if (offset > 0 ? universal.Ticks > std::numeric_limits<int64_t>::max() - offset
                 : universal.Ticks < std::numeric_limits<int64_t>::min() - offset) {
    return false;
  }
  local.Ticks = universal.Ticks + offset;
  return true;
}

bool FileTimeToSystemTime(const TFileTime& time, TSystemTime& record) {
  // Refusing counts before 1601 also keeps the quotient and remainder below non-negative.
  if (time.Ticks < 0) return false;
  int64_t days = time.Ticks / kTicksPerDay;
  int64_t ticksOfDay = time.Ticks % kTicksPerDay;
  chr::year_month_day date{kFileTimeEpoch + chr::days{days}};
  int year = static_cast<int>(date.year());
  if (year > kLastYear) return false;
  record.Year = static_cast<uint16_t>(year);
  record.Month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  record.Day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  // 1 January 1601 was a Monday.
  record.DayOfWeek = static_cast<uint16_t>((days + 1) % 7);
  // Ticks below a millisecond are dropped here. The rest is peeled off by remainder and quotient:
  // 3,723,004 ms gives 4 ms, 3 s, 2 min and 1 h.
  int64_t ms = ticksOfDay / kTicksPerMillisecond;
  record.Millisecond = static_cast<uint16_t>(ms % 1000);
  ms /= 1000;
  record.Second = static_cast<uint16_t>(ms % 60);
  ms /= 60;
  record.Minute = static_cast<uint16_t>(ms % 60);
  record.Hour = static_cast<uint16_t>(ms / 60);
  return true;
}

bool SystemTimeToFileTime(const TSystemTime& record, TFileTime& time) {
  // This must come first, since chrono would silently turn 30 February into a day in March.
  if (!ValidRecord(record)) return false;
  chr::sys_days date{chr::year{record.Year} / chr::month{record.Month} / chr::day{record.Day}};
  int64_t days = (date - kFileTimeEpoch).count();
  int64_t ms = ((int64_t{record.Hour} * 60 + record.Minute) * 60 + record.Second) * 1000 +
               record.Millisecond;
  time.Ticks = days * kTicksPerDay + ms * kTicksPerMillisecond;
  return true;
}

bool FileTimeToDosDateTime(const TFileTime& time, uint16_t& dosDate, uint16_t& dosTime) {
  TSystemTime r;
  // The year is read only after the conversion has filled r. The limits keep the year offset
  // within 0..127, which fits its seven bits.
  if (!FileTimeToSystemTime(time, r) || r.Year < kDosFirstYear || r.Year > kDosLastYear) {
    return false;
  }
  // 15 March 2024, 13:45:31 packs to 0x586F (44, 3, 15) and 0x6DAF (13, 45, 15).
  dosDate = static_cast<uint16_t>(((r.Year - kDosFirstYear) << 9) | (r.Month << 5) | r.Day);
  dosTime = static_cast<uint16_t>((r.Hour << 11) | (r.Minute << 5) | (r.Second / 2));
  return true;
}

bool TryDosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime, TDateTime& result) {
  TDateTime date = 0;
  TDateTime timeOfDay = 0;
  // Both parts go into locals first, so result changes only when date and time are both valid.
  if (!TryEncodeDate((dosDate >> 9) + kDosFirstYear, (dosDate >> 5) & 15, dosDate & 31, date) ||
      !TryEncodeTime(dosTime >> 11, (dosTime >> 5) & 63, (dosTime & 31) * 2, 0, timeOfDay)) {
    return false;
  }
  result = date + timeOfDay;
  return true;
}

TDateTime DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
  return EncodeDate((dosDate >> 9) + kDosFirstYear, (dosDate >> 5) & 15, dosDate & 31) +
         EncodeTime(dosTime >> 11, (dosTime >> 5) & 63, (dosTime & 31) * 2, 0);
}

int CompareFileTime(const TFileTime& first, const TFileTime& second) {
  // Compared rather than subtracted, since a 64-bit difference could overflow or lose its sign in
  // an int.
  return first.Ticks < second.Ticks ? -1 : (first.Ticks > second.Ticks ? 1 : 0);
}

}  // namespace vyn
