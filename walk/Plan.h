// What a walk does, as one value: walk::Plan holds the roots, the masks and
// every filter an entry must pass, fixed when the walk begins, and answers
// the questions the walk's sources and the walker ask of it (does an entry
// pass, is a subdirectory entered, what must be known of an entry). The
// file search's properties, the command's options and the window's
// settings all end here; a new filter is a field and its test below.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/Document.h"
#include "io/DirLister.h"
#include "platform/DirEnum.h"
#include "platform/FileTime.h"
#include "platform/Sets.h"
#include "walk/ignore/Selection.h"

namespace vyn::walk {

struct Node;

// The six date limits, in the order of the file search's CheckDates.
// ORDER TVYNQCheckDate: even members are lower limits, odd ones upper.
enum DateLimit : uint8_t {
  kCreatedAfter,
  kCreatedBefore,
  kAccessedAfter,
  kAccessedBefore,
  kModifiedAfter,
  kModifiedBefore,
};
using DateLimits = TSet<DateLimit, uint8_t>;

// Which entries can be hits. ORDER TVYNQEntryKind
enum class Kinds : uint8_t {
  kAny,    // every entry
  kFiles,  // regular files (a link counts by what it leads to)
  kDirs,   // directories (likewise)
};

// Splits at every ';', nothing trimmed: "a;;b" gives "a", "", "b", and the
// empty text one empty part.
std::vector<std::string> SplitList(const std::string& text);
// The parts of a ';' list of masks that can match something.
std::vector<std::string> MaskParts(const std::string& masks);
// True when name matches one of masks.
bool MatchesAny(std::string_view name, const std::vector<std::string>& masks);
// The relative limits, seconds before now (0: unused), as instants.
std::array<std::optional<TFileTime>, 6> RelativeLimits(const std::array<int64_t, 6>& seconds);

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

// A walk, fixed when it begins.
struct Plan {
  // The ';' parts of the directories to walk, in order; a part that names
  // a file (not ending in '/') is searched as the one entry of its directory.
  std::vector<std::string> roots;
  // The masks each directory is enumerated with, in order (an empty one
  // enumerates nothing).
  std::vector<std::string> masks;
  bool recurse = true;

  // Sizes, compared as 64-bit numbers; maxSize 0: no upper limit.
  int64_t minSize = 0;
  int64_t maxSize = 0;
  // ORDER TVYNQCheckDate; a limit of 0 or less is not used. Which of them
  // apply is asked at every entry (DateLimits), since handlers may change it.
  std::array<TDateTime, 6> limits{};
  // The attribute word entries must carry (kAttrAnyFile: none).
  uint16_t attr = kAttrAnyFile;
  // A template is set: directories never pass, files must match.
  bool withTemplate = false;
  std::vector<std::string> excludeMasks;     // empty parts left out
  std::vector<std::string> excludeDirMasks;  // likewise
  int32_t maxDepth = 0;                      // 0: no limit
  bool followLinks = true;
  bool oneFileSystem = false;
  Kinds kinds = Kinds::kAny;
  bool skipHidden = false;
  bool useIgnoreFiles = false;
  // With useIgnoreFiles: .gitignore files count only inside a git work
  // tree (a directory at or below one holding .git); .ignore files always.
  bool gitignoreNeedsWorkTree = false;
  bool skipBinary = false;
  // Globs matched against each entry's path below its root before any other
  // filter of names: one the last matching glob leaves out is neither a hit
  // nor entered; where some glob selects, an entry none matches is no hit
  // (a directory is still entered); with globsOverride, an entry the last
  // matching one selects passes the hidden and ignore-file filters. Null:
  // none.
  std::shared_ptr<const GlobSelection> globs;
  bool globsOverride = false;
  // File types, matched against the names of entries other than
  // directories after the ignore files: one the last matching glob selects
  // passes the hidden filter, one it leaves out is no hit, and where some
  // glob selects, one none matches is no hit. Null: none.
  std::shared_ptr<const GlobSelection> types;
  // Each directory's names in the order of their bytes, so that the walk
  // order is sorted too.
  bool sortNames = false;
  // Documents and archives read as text by the content check (off: as bytes).
  extract::Settings documents;
  // The texts of the documents and members that match are kept for the
  // caller (see KeptText).
  bool keepDocumentText = false;
  // The relative limits as universal instants; ORDER TVYNQCheckDate.
  std::array<std::optional<TFileTime>, 6> relative;

  // What applies as the walk begins: the date limits in force, and whether
  // the hit record shows what needs an entry's status, or its access time.
  DateLimits dateLimits;
  bool recordNeedsStatus = false;
  bool recordShowsAccess = false;

  // Where the names of a directory come from when not from the directory
  // itself (a search that answers from the index): node, open as fd, and
  // the names with their kinds; 0 or an errno. Called on any of the walk's
  // threads.
  std::function<int(const Node& node, int fd, std::vector<io::DirName>& names)> names;
  // Every entry the masks match is examined (ahead, where threads read
  // ahead), for a caller that compares each hit's status.
  bool stamps = false;

  // True when the walk takes every entry under its roots: every name, every
  // depth, no filter, no other source of names.
  bool TakesEverything() const;

  // What the filters need to know of an entry beyond its name and the kind
  // its directory's listing gives: its status (sizes, the read-only
  // attribute, times), or its kind alone where the listing cannot tell it
  // (links, unknown kinds).
  bool NeedsStatus(DateLimits applying) const;
  bool NeedsKind() const;
  // True when the access time of an entry shows, in a filter or the record:
  // reading a file (or listing a directory) changes it.
  bool AccessTimeShows() const;

  // True when entry passes the size, name, attribute and date filters, the
  // filters of names, kinds and relative dates, and the rule that a
  // directory is no hit when a template is set; the ignore files and the
  // content check are left to the caller. applying says which date limits
  // apply now.
  // hiddenLifted: a glob or type selected it, and the hidden filter does
  // not apply.
  bool Passes(const TFileEntry& entry, DateLimits applying, LocalTimes& times, bool hiddenLifted = false) const;
  // Whether the walk enters the subdirectory name, depth levels below its
  // root, as far as the filters tell before it is opened: links, depth,
  // hidden (unless hiddenLifted) and excluded names (the globs and ignore
  // files are the tree's business).
  bool EntersSubdir(uint32_t depth, std::string_view name, bool isLink, bool hiddenLifted = false) const;
  // Whether a directory on device is left out of a walk that began on
  // rootDevice.
  bool LeavesOut(dev_t rootDevice, dev_t device) const { return oneFileSystem && device != rootDevice; }
};

// The message of a directory link that leads back to ancestor.
std::string LoopMessage(const std::string& ancestor);

}  // namespace vyn::walk
