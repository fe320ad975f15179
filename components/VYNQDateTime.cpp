// TVYNQDateTime: a date limit published as six fields. Fields are always
// rebuilt through the date encoding, so an impossible combination raises
// and leaves the value as it was; values before 30 December 1899 go through
// the same encoding and decoding as any other.
#include "components/VYNSearchFileGrep.h"

namespace vyn {
namespace {

// ORDER FIELDS: the indexes of GetWord and SetWord.
enum Field : int { kDay, kMonth, kYear, kHour, kMinute, kSecond };

struct Parts {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;

  explicit Parts(TDateTime value) {
    DecodeDateTime(value, year, month, day, hour, minute, second, millisecond);
  }
  uint16_t& operator[](int index) {
    switch (index) {
      case kDay:
        return day;
      case kMonth:
        return month;
      case kYear:
        return year;
      case kHour:
        return hour;
      case kMinute:
        return minute;
      default:
        return second;
    }
  }
  // A new date keeps hour, minute and second but not the milliseconds; a new
  // time of day keeps the date and the milliseconds.
  TDateTime Encode(bool dateChanged) const {
    return EncodeDateTime(year, month, day, hour, minute, second, dateChanged ? 0 : millisecond);
  }
};

bool IsDateField(int index) { return index <= kYear; }

}  // namespace

VYN_IMPLEMENT_CLASS(TVYNQDateTime);

void TVYNQDateTime::Publish(TPublisher<TVYNQDateTime>& p) {
  // ORDER FIELDS
  static constexpr const char* kNames[] = {"Day", "Month", "Year", "Hour", "Minute", "Second"};
  static constexpr uint16_t kDefaults[] = {1, 1, 1990, 0, 0, 0};
  for (int index = 0; index < kFieldCount; ++index) {
    p.Word(
        kNames[index], [index](const TVYNQDateTime& d) { return d.GetWord(index); },
        [index](TVYNQDateTime& d, uint16_t value) { d.SetWord(index, value); }, kDefaults[index]);
  }
}

TVYNQDateTime::TVYNQDateTime() : dateTime_(EncodeDate(1990, 1, 1)) {}

void TVYNQDateTime::Assign(const TPersistent* source) {
  if (const auto* other = dynamic_cast<const TVYNQDateTime*>(source)) {
    dateTime_ = other->dateTime_;
    return;
  }
  TPersistent::Assign(source);
}

void TVYNQDateTime::SetDateTime(TDateTime value) {
  if (value != dateTime_) dateTime_ = value;
}

void TVYNQDateTime::SetDate(TDateTime value) { ReplaceDate(dateTime_, value); }

void TVYNQDateTime::SetTime(TDateTime value) { ReplaceTime(dateTime_, value); }

uint16_t TVYNQDateTime::GetWord(int index) const {
  if (index < 0 || index >= kFieldCount) return 0;
  const std::optional<uint16_t>& pending = pending_[static_cast<size_t>(index)];
  if (pending) return *pending;
  return Parts(dateTime_)[index];
}

void TVYNQDateTime::SetWord(int index, uint16_t value) {
  if (index < 0 || index >= kFieldCount) return;
  if (Loading()) {
    pending_[static_cast<size_t>(index)] = value;
    return;
  }
  Parts parts(dateTime_);
  if (parts[index] == value) return;
  parts[index] = value;
  dateTime_ = parts.Encode(IsDateField(index));
}

void TVYNQDateTime::BeginLoading() { pending_.fill(std::nullopt); }

void TVYNQDateTime::Loaded() {
  Parts parts(dateTime_);
  bool dateChanged = false;
  bool changed = false;
  for (int index = 0; index < kFieldCount; ++index) {
    std::optional<uint16_t>& pending = pending_[static_cast<size_t>(index)];
    if (!pending) continue;
    if (parts[index] != *pending) {
      parts[index] = *pending;
      changed = true;
      dateChanged = dateChanged || IsDateField(index);
    }
  }
  pending_.fill(std::nullopt);
  // Raises for an impossible stored date; the value stays as it was.
  if (changed) dateTime_ = parts.Encode(dateChanged);
}

void TVYNQDateTime::LoadingAborted() { pending_.fill(std::nullopt); }

}  // namespace vyn
