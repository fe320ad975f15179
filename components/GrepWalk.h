// The parts of the file search's walk that know nothing of events,
// templates or threads: splitting the ';' lists, the filters an entry must
// pass and what they need to know of it, and the local times of an entry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/DirEnum.h"
#include "platform/FileTime.h"

namespace vyn::grep {

// Splits at every ';', nothing trimmed: "a;;b" gives "a", "", "b", and the
// empty text one empty part.
std::vector<std::string> SplitList(const std::string& text);

// What GrepFiles was handed, and the walk's filters as the search began:
// fixed for the whole search.
struct Filters {
  int64_t minSize = 0;
  int64_t maxSize = 0;  // 0: no upper limit
  // ORDER TVYNQCheckDate; a limit of 0 or less is not used.
  std::array<TDateTime, 6> limits{};
  uint16_t attr = kAttrAnyFile;
  // A template is set: directories never pass, files must match.
  bool withTemplate = false;
  std::vector<std::string> excludeMasks;     // empty parts left out
  std::vector<std::string> excludeDirMasks;  // likewise
  int32_t maxDepth = 0;                      // 0: no limit
  bool followLinks = true;
  bool oneFileSystem = false;
  TVYNQEntryKind entryKind = ekAny;
  bool skipHidden = false;
  bool useIgnoreFiles = false;
  bool skipBinary = false;
  // The relative limits as universal instants; ORDER TVYNQCheckDate.
  std::array<std::optional<TFileTime>, 6> relative;
};

// The parts of a ';' list of masks that can match something.
std::vector<std::string> MaskParts(const std::string& masks);
// True when name matches one of masks.
bool MatchesAny(const std::string& name, const std::vector<std::string>& masks);
// The relative limits, seconds before now (0: unused), as instants.
std::array<std::optional<TFileTime>, 6> RelativeLimits(const std::array<int64_t, 6>& seconds);

// What the filters and the hit record need to know of an entry beyond its
// name and the kind its directory's listing gives. The status (a query of
// the entry) is needed for sizes, the read-only attribute and the times;
// the kind alone where the listing cannot tell it (links, unknown kinds)
// and something depends on it.
bool FiltersNeedStatus(const Filters& filters, TVYNQCheckDates checkDates);
bool ResultsNeedStatus(TVYNQResults results);
bool FiltersNeedKind(const Filters& filters);
// True when the access time of an entry shows, in a filter or the record:
// reading a file (or listing a directory) changes it.
bool AccessTimeShows(const Filters& filters, TVYNQCheckDates checkDates, TVYNQResults results);

// The three times of an entry on the local clock, converted once when
// first asked for.
class LocalTimes {
 public:
  explicit LocalTimes(const TFileEntry& entry) : entry_(entry) {}
  // ORDER TIMES: creation, last access, last write.
  const TFileTime& Get(int which);

 private:
  const TFileEntry& entry_;
  std::array<TFileTime, 3> local_{};
  std::array<bool, 3> done_{};
};

// True when entry passes the size, name, attribute and date filters, the
// walk's filters of names, kinds and relative dates, and the rule that a
// directory is no hit when a template is set; the ignore files and the
// content check are left to the caller. checkDates says which limits apply.
bool PassesFilters(const TFileEntry& entry, const Filters& filters, TVYNQCheckDates checkDates,
                   LocalTimes& times);

// A local file time as the hit record holds it: the packed file-allocation-
// table date and time (even seconds, years 1980 to 2107) as a TDateTime, 0
// when it cannot be packed.
TDateTime FileTimeToRecordDate(const TFileTime& local);

// The attribute letters of an entry: r a s v d h for the bits it has.
std::string AttrLetters(int attr);
TVYNQFileAttributes RecordAttributes(int attr);

// The message of a directory link that leads back to ancestor.
std::string LoopMessage(const std::string& ancestor);

}  // namespace vyn::grep
