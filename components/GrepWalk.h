// The parts of the file search's walk that know nothing of events or
// templates: splitting the ';' lists, the filters an entry must pass, the
// local times of an entry, and the record of the directories on the walk's
// path that ends link loops.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/DirEnum.h"
#include "platform/FileTime.h"

namespace vyn::grep {

// The attribute mask of a directory's entry scan and of its subdirectory scan.
inline constexpr int kEntryScanAttr = kAttrAnyFile;
inline constexpr int kSubdirScanAttr = kAttrDirectory | kAttrSystem | kAttrHidden;

// True for a mask that FindFirst matches with every name: "*.*", or stars only.
bool MatchesEveryName(const std::string& mask);

// Splits at every ';', nothing trimmed: "a;;b" gives "a", "", "b", and the
// empty text one empty part.
std::vector<std::string> SplitList(const std::string& text);

// What GrepFiles was handed: fixed for the whole search.
struct Filters {
  int32_t minSize = 0;
  int32_t maxSize = 0;  // 0: no upper limit
  // ORDER TVYNQCheckDate; a limit of 0 or less is not used.
  std::array<TDateTime, 6> limits{};
  uint16_t attr = kAttrAnyFile;
  // A template is set: directories never pass, files must match.
  bool withTemplate = false;
};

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

// True when entry passes the size, name, attribute and date filters and the
// rule that a directory is no hit when a template is set; the content check
// is left to the caller. checkDates says which limits apply.
bool PassesFilters(const TFileEntry& entry, const Filters& filters, TVYNQCheckDates checkDates,
                   LocalTimes& times);

// A local file time as the hit record holds it: the packed file-allocation-
// table date and time (even seconds, years 1980 to 2107) as a TDateTime, 0
// when it cannot be packed.
TDateTime FileTimeToRecordDate(const TFileTime& local);

// The attribute letters of an entry: r a s v d h for the bits it has.
std::string AttrLetters(int attr);
TVYNQFileAttributes RecordAttributes(int attr);

// The directories on the walk's path from the listed directory down, by
// identity, so that a directory link back to one of them is not entered.
class WalkPath {
 public:
  // The directory of path as the system resolves it; false when it cannot
  // be queried (it is then walked without an identity).
  static bool Identify(const std::string& path, dev_t& device, ino_t& inode);
  // The path of the directory on the walk's path with this identity, or null.
  const std::string* Find(dev_t device, ino_t inode) const;
  void Push(dev_t device, ino_t inode, std::string path) {
    path_.push_back({device, inode, std::move(path)});
  }
  void Pop() { path_.pop_back(); }
  // The identities on the path, from the top down.
  std::vector<std::pair<dev_t, ino_t>> Identities() const {
    std::vector<std::pair<dev_t, ino_t>> ids;
    for (const Step& step : path_) ids.emplace_back(step.device, step.inode);
    return ids;
  }

 private:
  struct Step {
    dev_t device;
    ino_t inode;
    std::string path;
  };
  std::vector<Step> path_;
};

// The subdirectories of a directory in the order it lists them: the
// entries that FindFirst(dir + "*.*", kSubdirScanAttr) gives as
// directories ('.' and '..' left out), links to directories included,
// found without a status query of every other entry.
class SubdirScan {
 public:
  struct Subdir {
    std::string name;
    bool known = false;  // device and inode could be queried
    dev_t device = 0;
    ino_t inode = 0;
  };
  explicit SubdirScan(const std::string& dir);
  ~SubdirScan();
  SubdirScan(const SubdirScan&) = delete;
  SubdirScan& operator=(const SubdirScan&) = delete;

  // The next subdirectory; false at the end, or with Error() set when the
  // directory cannot be opened or read.
  bool Next(Subdir& subdir);
  // The errno of the failure, or 0.
  int Error() const { return error_; }

 private:
  void* dir_ = nullptr;  // DIR*
  int error_ = 0;
};

// The message of a directory link that leads back to ancestor.
std::string LoopMessage(const std::string& ancestor);

}  // namespace vyn::grep
