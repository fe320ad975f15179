// Lists, filters and times for the file search.
#include "components/GrepWalk.h"

#include <sys/stat.h>

#include <ctime>

namespace vyn::grep {
namespace {

// ORDER TIMES
constexpr int kCreation = 0;
// These values do double duty: LocalTimes::Get uses them as array indexes, and twice the value
// gives the place of a kind's lower limit among the six date limits. Renumbering one means
// changing both.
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
bool WithinLimit(TVYNQCheckDates checkDates, TVYNQCheckDate which, TDateTime limit,
                 const TFileTime& entryTime, bool before) {
  if (!checkDates.Contains(which) || limit <= 0) return true;
  TFileTime limitTime;
  // A limit that cannot be turned into a file time rejects nothing, the same as one that is
  // switched off.
  if (!LimitTime(limit, limitTime)) return true;
  int order = CompareFileTime(entryTime, limitTime);
  // Both sides include the limit itself: an entry whose time equals it passes as "before" and as
  // "after".
  return before ? order <= 0 : order >= 0;
}

// True when a date limit of the times of kind which (ORDER TIMES) applies.
bool DateLimitApplies(const Filters& filters, TVYNQCheckDates checkDates, int which) {
  // ORDER TVYNQCheckDate: even members are lower limits, odd ones upper.
  auto after = static_cast<TVYNQCheckDate>(2 * which);
  // For kWrite (2) the pair is members 4 and 5, for kAccess (1) members 2 and 3.
  auto before = static_cast<TVYNQCheckDate>(2 * which + 1);
  return (checkDates.Contains(after) && filters.limits[after] > 0) ||
         (checkDates.Contains(before) && filters.limits[before] > 0);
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
  // The text after the last ';' is a part even when empty, so "a;" gives "a" and "" and the result
  // has at least one part.
  parts.push_back(text.substr(start));
  return parts;
}

std::vector<std::string> MaskParts(const std::string& masks) {
  std::vector<std::string> parts = SplitList(masks);
  std::erase(parts, std::string());
  return parts;
}

bool MatchesAny(const std::string& name, const std::vector<std::string>& masks) {
  for (const std::string& mask : masks) {
    if (MatchesMask(name, mask)) return true;
  }
  // An empty mask list matches nothing, so a search without exclude masks excludes no entry.
  return false;
}

std::array<std::optional<TFileTime>, 6> RelativeLimits(const std::array<int64_t, 6>& seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The clock is read once, so that all six limits count back from the same instant.
  const TFileTime start = FileTimeFromTimespec(now);
  std::array<std::optional<TFileTime>, 6> limits;
  for (size_t i = 0; i < limits.size(); ++i) {
    if (seconds[i] == 0) continue;
    // Clamped at the start of file time: older than that is everything.
    const int64_t span = seconds[i] > start.Ticks / kFileTimeTicksPerSecond ? start.Ticks
                                                                             : seconds[i] * kFileTimeTicksPerSecond;
    // The test above divides the clock instead of multiplying the seconds, so a huge count cannot
    // overflow. A clamped span equals start.Ticks and gives a limit of 0 ticks.
    limits[i] = TFileTime{start.Ticks - span};
  }
  return limits;
}

// Has to stay in step with PassesFilters: a test there that reads the size, a time or the
// read-only bit needs its condition here too, or it would judge an entry whose status was not
// queried.
bool FiltersNeedStatus(const Filters& filters, TVYNQCheckDates checkDates) {
  if (filters.minSize > 0 || filters.maxSize != 0) return true;
  for (const std::optional<TFileTime>& limit : filters.relative) {
    if (limit) return true;
  }
  // Hidden, system and archive follow from the name and the listed kind.
  if ((filters.attr & kAttrAnyFile) != kAttrAnyFile && (filters.attr & kAttrReadOnly) != 0) return true;
  for (int which : {kCreation, kAccess, kWrite}) {
    if (DateLimitApplies(filters, checkDates, which)) return true;
  }
  return false;
}

bool ResultsNeedStatus(TVYNQResults results) {
  for (TVYNQResult member : {srsAttr, srsSize, srsCreateDate, srsLastAccessDate, srsLastModifiedDate}) {
    if (results.Contains(member)) return true;
  }
  return false;
}

// A template and entryKind make PassesFilters look at the kind, and ignore patterns ending in '/'
// match directories only.
bool FiltersNeedKind(const Filters& filters) {
  return filters.withTemplate || (filters.attr & kAttrAnyFile) != kAttrAnyFile || filters.entryKind != ekAny ||
         filters.useIgnoreFiles || filters.skipBinary;
}

bool AccessTimeShows(const Filters& filters, TVYNQCheckDates checkDates, TVYNQResults results) {
  return results.Contains(srsLastAccessDate) || DateLimitApplies(filters, checkDates, kAccess) ||
         filters.relative[scdAccessedAfter] || filters.relative[scdAccessedBefore];
}

// The entry is held by reference, so it must outlive this object, and the result refers into the
// object itself. which must be one of the three ORDER TIMES values.
const TFileTime& LocalTimes::Get(int which) {
  auto index = static_cast<size_t>(which);
  if (!done_[index]) {
    const TFileTime& universal = which == kCreation ? entry_.CreationTime
                                 : which == kAccess ? entry_.LastAccessTime
                                                    : entry_.LastWriteTime;
    // A time the zone cannot shift is compared as it stands.
    if (!FileTimeToLocalFileTime(universal, local_[index])) local_[index] = universal;
    // Set after a failed conversion too, so the fallback is kept and the conversion is not tried
    // again.
    done_[index] = true;
  }
  return local_[index];
}

// times must have been built from this same entry. Every test can only reject, so an entry passes
// when none of them does.
bool PassesFilters(const TFileEntry& entry, const Filters& filters, TVYNQCheckDates checkDates,
                   LocalTimes& times) {
  // Sizes are compared as 64-bit numbers.
  if (entry.Size < filters.minSize) return false;
  // The limit is inclusive: with maxSize 1000 an entry of 1000 bytes passes and one of 1001 does
  // not.
  if (filters.maxSize != 0 && entry.Size > filters.maxSize) return false;
  if (entry.Name == "." || entry.Name == "..") return false;
  if ((filters.attr & kAttrAnyFile) != kAttrAnyFile) {
    for (int bit : {kAttrArchive, kAttrReadOnly, kAttrSystem, kAttrHidden}) {
      // Each requested bit must be present: asking for read-only and hidden rejects an entry that
      // is only hidden. Other bits in filters.attr are not tested here.
      if ((filters.attr & bit) != 0 && (entry.Attr & bit) == 0) return false;
    }
  }
  for (int which : {kCreation, kAccess, kWrite}) {
    // Leaving here before times.Get spares the conversion to local time for kinds without a limit.
    if (!DateLimitApplies(filters, checkDates, which)) continue;
    auto after = static_cast<TVYNQCheckDate>(2 * which);
    auto before = static_cast<TVYNQCheckDate>(2 * which + 1);
    const TFileTime& time = times.Get(which);
    // Only one of the two limits may be in use; WithinLimit lets the unused side pass.
    if (!WithinLimit(checkDates, before, filters.limits[before], time, true)) return false;
    if (!WithinLimit(checkDates, after, filters.limits[after], time, false)) return false;
  }
  for (size_t which = 0; which < filters.relative.size(); ++which) {
    const std::optional<TFileTime>& limit = filters.relative[which];
    if (!limit) continue;
    // ORDER TIMES, universal: the relative limits are instants.
    const TFileTime& time = which / 2 == kCreation ? entry.CreationTime
                            : which / 2 == kAccess ? entry.LastAccessTime
                                                   : entry.LastWriteTime;
    // Half the index names the time and its parity the side: 5 is the upper limit of the last
    // write, as 5 / 2 is 2 and 5 is odd. A time equal to the limit passes.
    if (which % 2 == 0 ? time < *limit : time > *limit) return false;
  }
  if (MatchesAny(entry.Name, filters.excludeMasks)) return false;
  // This goes by the leading dot and drops entries, whereas kAttrHidden in filters.attr demands
  // hidden ones.
  if (filters.skipHidden && entry.Name[0] == '.') return false;
  const bool directory = (entry.Attr & kAttrDirectory) != 0;
  if (filters.entryKind == ekDirs && !directory) return false;
  // Stricter than "no directory": FIFOs, sockets and devices are rejected as well.
  if (filters.entryKind == ekFiles && !S_ISREG(entry.Mode)) return false;
  if (filters.withTemplate && directory) return false;
  return true;
}

TDateTime FileTimeToRecordDate(const TFileTime& local) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  TDateTime result = 0;
  if (!FileTimeToDosDateTime(local, dosDate, dosTime)) return 0;
  // Packing and unpacking can each fail, and both failures give the same 0.
  if (!TryDosDateTimeToDateTime(dosDate, dosTime, result)) return 0;
  return result;
}

// The order of the tests fixes the order of the letters: a hidden, read-only directory gives
// "rdh", and no bits give an empty text.
std::string AttrLetters(int attr) {
  std::string letters;
  if ((attr & kAttrReadOnly) != 0) letters += 'r';
  if ((attr & kAttrArchive) != 0) letters += 'a';
  if ((attr & kAttrSystem) != 0) letters += 's';
  if ((attr & kAttrVolume) != 0) letters += 'v';
  if ((attr & kAttrDirectory) != 0) letters += 'd';
  if ((attr & kAttrHidden) != 0) letters += 'h';
  return letters;
}

// The volume and directory bits, which AttrLetters shows, have no member set here.
TVYNQFileAttributes RecordAttributes(int attr) {
  TVYNQFileAttributes set;
  if ((attr & kAttrReadOnly) != 0) set.Include(fmReadOnly);
  if ((attr & kAttrArchive) != 0) set.Include(fmArchive);
  if ((attr & kAttrSystem) != 0) set.Include(fmSystem);
  if ((attr & kAttrHidden) != 0) set.Include(fmHidden);
  return set;
}

std::string LoopMessage(const std::string& ancestor) {
  return "directory link loop: leads back to " + ancestor;
}

}  // namespace vyn::grep
