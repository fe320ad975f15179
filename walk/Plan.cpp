// The walk's plan: lists, filters and times.
#include "walk/Plan.h"

#include <sys/stat.h>

#include <ctime>

namespace vyn::walk {
namespace {

// ORDER TIMES
constexpr int kCreation = 0;
constexpr int kAccess = 1;
constexpr int kWrite = 2;

// A limit as a file time, its fields taken as they stand (local time).
bool LimitTime(TDateTime limit, TFileTime& time) {
  TSystemTime fields;
  DateTimeToSystemTime(limit, fields);
  return SystemTimeToFileTime(fields, time);
}

// True when the entry time lies on the allowed side of the limit, or the
// limit does not apply.
bool WithinLimit(DateLimits applying, DateLimit which, TDateTime limit,
                 const TFileTime& entryTime, bool before) {
  if (!applying.Contains(which) || limit <= 0) return true;
  TFileTime limitTime;
  if (!LimitTime(limit, limitTime)) return true;
  int order = CompareFileTime(entryTime, limitTime);
  return before ? order <= 0 : order >= 0;
}

// True when a date limit of the times of kind which (ORDER TIMES) applies.
bool DateLimitApplies(const Plan& plan, DateLimits applying, int which) {
  // ORDER TVYNQCheckDate: even members are lower limits, odd ones upper.
  auto after = static_cast<DateLimit>(2 * which);
  auto before = static_cast<DateLimit>(2 * which + 1);
  return (applying.Contains(after) && plan.limits[after] > 0) ||
         (applying.Contains(before) && plan.limits[before] > 0);
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t semicolon = text.find(';', start);
    if (semicolon == std::string::npos) break;
    parts.push_back(text.substr(start, semicolon - start));
    start = semicolon + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string> MaskParts(const std::string& masks) {
  std::vector<std::string> parts = SplitList(masks);
  std::erase(parts, std::string());
  return parts;
}

bool MatchesAny(std::string_view name, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks) {
    if (MatchesMask(name, mask)) return true;
  }
  return false;
}

std::array<std::optional<TFileTime>, 6> RelativeLimits(const std::array<int64_t, 6>& seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const TFileTime start = FileTimeFromTimespec(now);
  std::array<std::optional<TFileTime>, 6> limits;
  for (size_t i = 0; i < limits.size(); ++i) {
    if (seconds[i] == 0) continue;
    // Clamped at the start of file time: older than that is everything.
    const int64_t span = seconds[i] > start.Ticks / kFileTimeTicksPerSecond ? start.Ticks
                                                                             : seconds[i] * kFileTimeTicksPerSecond;
    limits[i] = TFileTime{start.Ticks - span};
  }
  return limits;
}

bool Plan::TakesEverything() const {
  for (const std::optional<TFileTime>& limit : relative) {
    if (limit) return false;
  }
  return masks == std::vector<std::string>{"*"} && recurse && minSize == 0 && maxSize == 0 &&
         (attr & kAttrAnyFile) == kAttrAnyFile && dateLimits.Empty() && excludeMasks.empty() &&
         excludeDirMasks.empty() && maxDepth == 0 && followLinks && !oneFileSystem && !skipHidden &&
         !useIgnoreFiles && !skipBinary && !names;
}

bool Plan::NeedsStatus(DateLimits applying) const {
  if (minSize > 0 || maxSize != 0) return true;
  for (const std::optional<TFileTime>& limit : relative) {
    if (limit) return true;
  }
  // Hidden, system and archive follow from the name and the listed kind.
  if ((attr & kAttrAnyFile) != kAttrAnyFile && (attr & kAttrReadOnly) != 0) return true;
  for (int which : {kCreation, kAccess, kWrite}) {
    if (DateLimitApplies(*this, applying, which)) return true;
  }
  return false;
}

bool Plan::NeedsKind() const {
  return withTemplate || (attr & kAttrAnyFile) != kAttrAnyFile || kinds != Kinds::kAny || useIgnoreFiles ||
         skipBinary;
}

bool Plan::AccessTimeShows() const {
  return recordShowsAccess || DateLimitApplies(*this, dateLimits, kAccess) || relative[kAccessedAfter] ||
         relative[kAccessedBefore];
}

const TFileTime& LocalTimes::Get(int which) {
  auto index = static_cast<size_t>(which);
  if (!done_[index]) {
    const TFileTime& universal = which == kCreation ? entry_.CreationTime
                                 : which == kAccess ? entry_.LastAccessTime
                                                    : entry_.LastWriteTime;
    // A time the zone cannot shift is compared as it stands.
    if (!FileTimeToLocalFileTime(universal, local_[index])) local_[index] = universal;
    done_[index] = true;
  }
  return local_[index];
}

bool Plan::Passes(const TFileEntry& entry, DateLimits applying, LocalTimes& times) const {
  // Sizes are compared as 64-bit numbers.
  if (entry.Size < minSize) return false;
  if (maxSize != 0 && entry.Size > maxSize) return false;
  if (entry.Name == "." || entry.Name == "..") return false;
  if ((attr & kAttrAnyFile) != kAttrAnyFile) {
    for (int bit : {kAttrArchive, kAttrReadOnly, kAttrSystem, kAttrHidden}) {
      if ((attr & bit) != 0 && (entry.Attr & bit) == 0) return false;
    }
  }
  for (int which : {kCreation, kAccess, kWrite}) {
    if (!DateLimitApplies(*this, applying, which)) continue;
    auto after = static_cast<DateLimit>(2 * which);
    auto before = static_cast<DateLimit>(2 * which + 1);
    const TFileTime& time = times.Get(which);
    if (!WithinLimit(applying, before, limits[before], time, true)) return false;
    if (!WithinLimit(applying, after, limits[after], time, false)) return false;
  }
  for (size_t which = 0; which < relative.size(); ++which) {
    const std::optional<TFileTime>& limit = relative[which];
    if (!limit) continue;
    // ORDER TIMES, universal: the relative limits are instants.
    const TFileTime& time = which / 2 == kCreation ? entry.CreationTime
                            : which / 2 == kAccess ? entry.LastAccessTime
                                                   : entry.LastWriteTime;
    if (which % 2 == 0 ? time < *limit : time > *limit) return false;
  }
  if (MatchesAny(entry.Name, excludeMasks)) return false;
  if (skipHidden && entry.Name[0] == '.') return false;
  const bool directory = (entry.Attr & kAttrDirectory) != 0;
  if (kinds == Kinds::kDirs && !directory) return false;
  if (kinds == Kinds::kFiles && !S_ISREG(entry.Mode)) return false;
  if (withTemplate && directory) return false;
  return true;
}

bool Plan::EntersSubdir(uint32_t depth, std::string_view name, bool isLink) const {
  if (isLink && !followLinks) return false;
  // Its entries lie one level below it.
  if (maxDepth != 0 && static_cast<int64_t>(depth) + 2 > maxDepth) return false;
  if (skipHidden && name[0] == '.') return false;
  return !MatchesAny(name, excludeDirMasks);
}

std::string LoopMessage(const std::string& ancestor) {
  return "directory link loop: leads back to " + ancestor;
}

}  // namespace vyn::walk
