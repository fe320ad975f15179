// The date value behind the file search's date limits.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/VYNSearchBase.h"
#include "components/VYNSearchFileGrep.h"
#include "platform/Exceptions.h"

namespace vyn {
namespace {

// Values are compared as decoded calendar fields down to the millisecond, not as raw TDateTime
// numbers. The buffer holds even the widest fields: seven 16-bit numbers of five digits, six
// separators and the terminator make 42 of its 64 bytes.
std::string Show(const TVYNQDateTime& d) {
  uint16_t y, mo, dd, h, mi, s, ms;
  DecodeDateTime(d.DateTime(), y, mo, dd, h, mi, s, ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", y, mo, dd, h, mi, s, ms);
  return text;
}

// Time parts left out mean midnight, so At(1990, 1, 31) is the very start of that day.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime(y, mo, d, h, mi, s, ms);
}

TEST(VYNQDateTimeTest, StartsOnTheFirstOfJanuary1990AndStoresNothing) {
  TVYNQDateTime d;
  EXPECT_EQ(Show(d), "1990-01-01 00:00:00.000");
  // Index order is day, month, year, hour, minute, second. SetWord uses the same numbering, so its
  // index 2 is the year.
  const int expected[] = {1, 1, 1990, 0, 0, 0};
  for (int index = 0; index < 6; ++index) EXPECT_EQ(d.GetWord(index), expected[index]) << index;
  // An index outside 0..5 reads as 0 on either side of the range and does not throw.
  EXPECT_EQ(d.GetWord(6), 0);
  EXPECT_EQ(d.GetWord(-1), 0);
  std::string names;
  for (const TPropInfo& prop : TVYNQDateTime::StaticClass().Properties()) {
    names += prop.Name() + " ";
    EXPECT_EQ(prop.Kind(), pkWord);
    // Every property of a new value counts as default, so a form file has nothing to write for it.
    EXPECT_TRUE(prop.IsDefault(d)) << prop.Name();
  }
  EXPECT_EQ(names, "Day Month Year Hour Minute Second ");
}

TEST(VYNQDateTimeTest, SetWordRebuildsTheValue) {
  struct Case {
    const char* what;
    TDateTime start;
    std::function<void(TVYNQDateTime&)> change;
    const char* after;  // nullptr: EConvertError, value unchanged
  } cases[] = {
      // Dates are encoded whole, so an impossible day of the new month fails.
      {"31 January, Month 2", At(1990, 1, 31), [](TVYNQDateTime& d) { d.SetWord(1, 2); }, nullptr},
      {"31 January, Day 28 then Month 2", At(1990, 1, 31),
       [](TVYNQDateTime& d) {
         // The day must come down first. Month 2 on day 31 would ask for 31 February and throw, as
         // the case above shows.
         d.SetWord(0, 28);
         d.SetWord(1, 2);
       },
       "1990-02-28 00:00:00.000"},
      {"Year 0", At(1990, 1, 1), [](TVYNQDateTime& d) { d.SetWord(2, 0); }, nullptr},
      {"29 February 2024, Year 2023", At(2024, 2, 29), [](TVYNQDateTime& d) { d.SetWord(2, 2023); },
       nullptr},
      // A date field drops the milliseconds, a time field keeps them.
      {"Day 2 at 12:30:45.500", At(1990, 1, 1, 12, 30, 45, 500),
       [](TVYNQDateTime& d) { d.SetWord(0, 2); }, "1990-01-02 12:30:45.000"},
      {"Minute 0 at 12:30:45.500", At(1990, 1, 1, 12, 30, 45, 500),
       [](TVYNQDateTime& d) { d.SetWord(4, 0); }, "1990-01-01 12:00:45.500"},
      {"Hour 24", At(1990, 1, 1, 12), [](TVYNQDateTime& d) { d.SetWord(3, 24); }, nullptr},
      {"Second 60", At(1990, 1, 1), [](TVYNQDateTime& d) { d.SetWord(5, 60); }, nullptr},
      {"Hour to its value keeps the milliseconds", At(1990, 1, 1, 12, 0, 0, 7),
       [](TVYNQDateTime& d) { d.SetWord(3, 12); }, "1990-01-01 12:00:00.007"},
      {"index 6", At(1990, 1, 1, 1), [](TVYNQDateTime& d) { d.SetWord(6, 5); }, "1990-01-01 01:00:00.000"},
      // Before 30 December 1899 the same fields come back.
      {"Hour 6 on 1 March 1800", At(1800, 3, 1), [](TVYNQDateTime& d) { d.SetWord(3, 6); },
       "1800-03-01 06:00:00.000"},
      // SetDate and SetTime take one half of their argument.
      {"SetDate keeps the time", At(1990, 1, 1, 8, 15),
       [](TVYNQDateTime& d) { d.SetDate(EncodeDateTime(2001, 5, 6, 23, 0, 0, 0)); },
       "2001-05-06 08:15:00.000"},
      {"SetTime keeps the date", At(1990, 1, 1, 8, 15),
       [](TVYNQDateTime& d) { d.SetTime(EncodeDateTime(2001, 5, 6, 23, 1, 2, 3)); },
       "1990-01-01 23:01:02.003"},
  };
  for (const Case& c : cases) {
    TVYNQDateTime d;
    // Every case goes in through SetDateTime, so the 1990 starting value of a new object plays no
    // part in the result.
    d.SetDateTime(c.start);
    const std::string before = Show(d);
    if (c.after == nullptr) {
      // A refused field must throw and also leave the old value whole: Hour 24 at 12:00 still
      // shows 12:00 afterwards.
      EXPECT_THROW(c.change(d), EConvertError) << c.what;
      EXPECT_EQ(Show(d), before) << c.what;
    } else {
      EXPECT_NO_THROW(c.change(d)) << c.what;
      EXPECT_EQ(Show(d), c.after) << c.what;
    }
  }
}

TEST(VYNQDateTimeTest, AssignTakesOnlyDateValues) {
  TVYNQDateTime d;
  d.SetDateTime(At(2000, 6, 7, 8, 9, 10));
  TVYNQDateTime other;
  other.SetDateTime(At(2010, 1, 2));
  // The time is copied along with the date: 08:09:10 gives way to the midnight of the source.
  d.Assign(&other);
  EXPECT_EQ(Show(d), "2010-01-02 00:00:00.000");
  TVYNSearchOptions options;
  // An object of another class and a null source raise the same exception type, and neither
  // touches the value taken over above.
  EXPECT_THROW(d.Assign(&options), EAssignError);
  EXPECT_THROW(d.Assign(nullptr), EAssignError);
  EXPECT_EQ(Show(d), "2010-01-02 00:00:00.000");
}

}  // namespace
}  // namespace vyn
