#include "platform/FileTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/Exceptions.h"
#include "tests/support/Zone.h"

namespace vyn {
namespace {

constexpr int64_t kSecond = kFileTimeTicksPerSecond;
constexpr int64_t kHour = 3600 * kSecond;

using testing::ScopedTimeZone;

TFileTime At(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s,
             uint16_t ms = 0) {
  TFileTime time;
  TSystemTime record{y, mo, 0, d, h, mi, s, ms};
  EXPECT_TRUE(SystemTimeToFileTime(record, time));
  return time;
}

std::string Show(const TFileTime& time) {
  TSystemTime r;
  if (!FileTimeToSystemTime(time, r)) return "out of range";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", r.Year, r.Month, r.Day,
                r.Hour, r.Minute, r.Second, r.Millisecond);
  return text;
}

TEST(FileTimeTest, PosixTimestampsKeepTheirResolution) {
  EXPECT_EQ(FileTimeFromTimespec(timespec{0, 0}).Ticks, kFileTimeUnixEpoch);
  EXPECT_EQ(FileTimeFromTimespec(timespec{1, 123456789}).Ticks,
            kFileTimeUnixEpoch + kSecond + 1234567);
  EXPECT_EQ(FileTimeFromTimespec(timespec{-1, 500000000}).Ticks,
            kFileTimeUnixEpoch - kSecond / 2);
  statx_timestamp stamp{};
  stamp.tv_sec = 1700000000;
  stamp.tv_nsec = 999999999;
  TFileTime time = FileTimeFromStatx(stamp);
  EXPECT_EQ(time.Ticks, kFileTimeUnixEpoch + 1700000000 * kSecond + 9999999);
  timespec back = FileTimeToTimespec(time);
  EXPECT_EQ(back.tv_sec, 1700000000);
  EXPECT_EQ(back.tv_nsec, 999999900);
  back = FileTimeToTimespec(FileTimeFromTimespec(timespec{-1, 500000000}));
  EXPECT_EQ(back.tv_sec, -1);
  EXPECT_EQ(back.tv_nsec, 500000000);
  // Far beyond the range: clamped, not wrapped.
  EXPECT_GT(FileTimeFromTimespec(timespec{INT64_MAX, 0}).Ticks, 0);
  EXPECT_LT(FileTimeFromTimespec(timespec{INT64_MIN, 0}).Ticks, 0);
}

TEST(FileTimeTest, CalendarRecordsConvertWithoutAnyTimeZone) {
  ScopedTimeZone zone("XST-9");  // nine hours east: any conversion would show
  EXPECT_EQ(At(1601, 1, 1, 0, 0, 0).Ticks, 0);
  EXPECT_EQ(At(1970, 1, 1, 0, 0, 0).Ticks, kFileTimeUnixEpoch);
  EXPECT_EQ(At(2024, 3, 10, 12, 0, 0, 250).Ticks,
            kFileTimeUnixEpoch + 1710072000 * kSecond + 250 * 10000);
  EXPECT_EQ(Show(At(2024, 2, 29, 23, 59, 59, 999)), "2024-02-29 23:59:59.999");
  TSystemTime record;
  ASSERT_TRUE(FileTimeToSystemTime(At(2024, 7, 14, 8, 0, 0), record));
  EXPECT_EQ(record.DayOfWeek, 0);  // a Sunday

  const TSystemTime impossible[] = {
      {2024, 13, 0, 1, 0, 0, 0, 0}, {2023, 2, 0, 29, 0, 0, 0, 0}, {2024, 1, 0, 1, 24, 0, 0, 0},
      {2024, 1, 0, 1, 0, 60, 0, 0}, {2024, 1, 0, 1, 0, 0, 60, 0}, {2024, 1, 0, 1, 0, 0, 0, 1000},
      {1600, 12, 0, 31, 0, 0, 0, 0}, {2024, 0, 0, 1, 0, 0, 0, 0},
  };
  for (const TSystemTime& r : impossible) {
    TFileTime untouched{42};
    EXPECT_FALSE(SystemTimeToFileTime(r, untouched)) << r.Year << "-" << r.Month << "-" << r.Day;
    EXPECT_EQ(untouched.Ticks, 42);
  }
  EXPECT_FALSE(FileTimeToSystemTime(TFileTime{-1}, record));
}

TEST(FileTimeTest, CompareAtFullResolution) {
  TFileTime t = At(2024, 5, 1, 10, 0, 0);
  EXPECT_EQ(CompareFileTime(t, t), 0);
  EXPECT_EQ(CompareFileTime(TFileTime{t.Ticks - 1}, t), -1);
  EXPECT_EQ(CompareFileTime(TFileTime{t.Ticks + 1}, t), 1);
  EXPECT_EQ(CompareFileTime(TFileTime{-5}, TFileTime{5}), -1);
}

TEST(FileTimeTest, PackedFatDateAndTime) {
  struct Row {
    TFileTime time;
    bool ok;
    uint16_t date, time_;
    const char* decoded;
  };
  const Row rows[] = {
      // Odd seconds and fractions round down to an even second.
      {At(1980, 1, 1, 0, 0, 0), true, 0x0021, 0x0000, "1980-01-01 00:00:00.000"},
      {At(2024, 7, 15, 13, 45, 31, 999), true, ((2024 - 1980) << 9) | (7 << 5) | 15,
       (13 << 11) | (45 << 5) | 15, "2024-07-15 13:45:30.000"},
      {At(2107, 12, 31, 23, 59, 59, 999), true, (127 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29, "2107-12-31 23:59:58.000"},
      // The years the format cannot hold.
      {TFileTime{At(1980, 1, 1, 0, 0, 0).Ticks - 1}, false, 0, 0, ""},
      {At(2108, 1, 1, 0, 0, 0), false, 0, 0, ""},
      {At(1601, 1, 1, 0, 0, 0), false, 0, 0, ""},
      {TFileTime{-1}, false, 0, 0, ""},
  };
  for (const Row& row : rows) {
    uint16_t date = 0xAAAA;
    uint16_t time = 0x5555;
    ASSERT_EQ(FileTimeToDosDateTime(row.time, date, time), row.ok) << Show(row.time);
    if (!row.ok) {
      EXPECT_EQ(date, 0xAAAA);
      EXPECT_EQ(time, 0x5555);
      continue;
    }
    EXPECT_EQ(date, row.date) << Show(row.time);
    EXPECT_EQ(time, row.time_) << Show(row.time);
    TDateTime value = DosDateTimeToDateTime(date, time);
    uint16_t y, mo, d, h, mi, s, ms;
    DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", y, mo, d, h, mi, s,
                  ms);
    EXPECT_STREQ(text, row.decoded);
  }
}

TEST(FileTimeTest, PackedWordsThatNameNoDate) {
  const uint16_t goodDate = (44 << 9) | (7 << 5) | 15;
  struct Row {
    uint16_t date, time;
  };
  const Row rows[] = {
      {(44 << 9) | (0 << 5) | 15, 0},         // month 0
      {(44 << 9) | (13 << 5) | 15, 0},        // month 13
      {(43 << 9) | (2 << 5) | 29, 0},         // 29 February 2023
      {(44 << 9) | (7 << 5) | 0, 0},          // day 0
      {goodDate, 24 << 11},                   // hour 24
      {goodDate, 60 << 5},                    // minute 60
      {goodDate, 30},                         // second 60
  };
  for (const Row& row : rows) {
    TDateTime untouched = 3;
    EXPECT_FALSE(TryDosDateTimeToDateTime(row.date, row.time, untouched)) << row.date;
    EXPECT_EQ(untouched, 3);
    EXPECT_THROW(DosDateTimeToDateTime(row.date, row.time), EConvertError);
  }
  TDateTime value = 0;
  EXPECT_TRUE(TryDosDateTimeToDateTime((44 << 9) | (2 << 5) | 29, 0, value));  // 2024 leaps
  EXPECT_EQ(value, EncodeDate(2024, 2, 29));
}

TEST(FileTimeTest, LocalTimeFollowsTheZoneAtTheInstant) {
  // Central European rules written out, so that no zone database is needed:
  // summer time from the last Sunday of March, 01:00 UTC, to the last Sunday
  // of October, 01:00 UTC.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Row {
    TFileTime universal;
    const char* local;
  };
  const Row rows[] = {
      {At(2024, 1, 15, 12, 0, 0), "2024-01-15 13:00:00.000"},
      {At(2024, 7, 15, 12, 0, 0, 123), "2024-07-15 14:00:00.123"},
      {At(2024, 3, 31, 0, 59, 59, 999), "2024-03-31 01:59:59.999"},
      {At(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00.000"},
      {At(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59.000"},
      {At(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00.000"},
      {At(1975, 6, 1, 0, 0, 0), "1975-06-01 02:00:00.000"},
      {At(1960, 1, 15, 0, 0, 0), "1960-01-15 01:00:00.000"},  // before 1970
  };
  for (const Row& row : rows) {
    TFileTime local;
    ASSERT_TRUE(FileTimeToLocalFileTime(row.universal, local));
    EXPECT_EQ(Show(local), row.local) << Show(row.universal);
  }
  // Sub-second units survive the shift.
  TFileTime local;
  ASSERT_TRUE(FileTimeToLocalFileTime(TFileTime{At(2024, 1, 1, 0, 0, 0).Ticks + 7}, local));
  EXPECT_EQ(local.Ticks, At(2024, 1, 1, 1, 0, 0).Ticks + 7);
}

TEST(FileTimeTest, LocalTimeInZonesOffWholeHours) {
  {
    ScopedTimeZone zone("IST-5:30");
    TFileTime local;
    ASSERT_TRUE(FileTimeToLocalFileTime(At(2024, 1, 1, 0, 0, 0), local));
    EXPECT_EQ(Show(local), "2024-01-01 05:30:00.000");
  }
  {
    ScopedTimeZone zone("UTC0");
    TFileTime local;
    ASSERT_TRUE(FileTimeToLocalFileTime(At(2024, 1, 1, 0, 0, 0), local));
    EXPECT_EQ(local.Ticks, At(2024, 1, 1, 0, 0, 0).Ticks);
  }
  {
    ScopedTimeZone zone("XST10");  // ten hours west
    TFileTime local;
    ASSERT_TRUE(FileTimeToLocalFileTime(At(2024, 1, 1, 3, 0, 0), local));
    EXPECT_EQ(local.Ticks, At(2023, 12, 31, 17, 0, 0).Ticks);
    EXPECT_EQ(local.Ticks, At(2024, 1, 1, 3, 0, 0).Ticks - 10 * kHour);
  }
}

}  // namespace
}  // namespace vyn
