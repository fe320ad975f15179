// Lists, filters, times and the walk's path for the file search.
#include "components/GrepWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace vyn::grep {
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
bool WithinLimit(TVYNQCheckDates checkDates, TVYNQCheckDate which, TDateTime limit,
                 const TFileTime& entryTime, bool before) {
  if (!checkDates.Contains(which) || limit <= 0) return true;
  TFileTime limitTime;
  if (!LimitTime(limit, limitTime)) return true;
  int order = CompareFileTime(entryTime, limitTime);
  return before ? order <= 0 : order >= 0;
}

}  // namespace

bool MatchesEveryName(const std::string& mask) {
  return mask == "*.*" || (!mask.empty() && mask.find_first_not_of('*') == std::string::npos);
}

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

bool PassesFilters(const TFileEntry& entry, const Filters& filters, TVYNQCheckDates checkDates,
                   LocalTimes& times) {
  // Sizes are compared as 64-bit numbers.
  if (entry.Size < filters.minSize) return false;
  if (filters.maxSize != 0 && entry.Size > filters.maxSize) return false;
  if (entry.Name == "." || entry.Name == "..") return false;
  if ((filters.attr & kAttrAnyFile) != kAttrAnyFile) {
    for (int bit : {kAttrArchive, kAttrReadOnly, kAttrSystem, kAttrHidden}) {
      if ((filters.attr & bit) != 0 && (entry.Attr & bit) == 0) return false;
    }
  }
  // ORDER TVYNQCheckDate: even members are lower limits, odd ones upper.
  for (int which : {kCreation, kAccess, kWrite}) {
    auto after = static_cast<TVYNQCheckDate>(2 * which);
    auto before = static_cast<TVYNQCheckDate>(2 * which + 1);
    bool applies = (checkDates.Contains(after) && filters.limits[after] > 0) ||
                   (checkDates.Contains(before) && filters.limits[before] > 0);
    if (!applies) continue;
    const TFileTime& time = times.Get(which);
    if (!WithinLimit(checkDates, before, filters.limits[before], time, true)) return false;
    if (!WithinLimit(checkDates, after, filters.limits[after], time, false)) return false;
  }
  if (filters.withTemplate && (entry.Attr & kAttrDirectory) != 0) return false;
  return true;
}

TDateTime FileTimeToRecordDate(const TFileTime& local) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  TDateTime result = 0;
  if (!FileTimeToDosDateTime(local, dosDate, dosTime)) return 0;
  if (!TryDosDateTimeToDateTime(dosDate, dosTime, result)) return 0;
  return result;
}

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

TVYNQFileAttributes RecordAttributes(int attr) {
  TVYNQFileAttributes set;
  if ((attr & kAttrReadOnly) != 0) set.Include(fmReadOnly);
  if ((attr & kAttrArchive) != 0) set.Include(fmArchive);
  if ((attr & kAttrSystem) != 0) set.Include(fmSystem);
  if ((attr & kAttrHidden) != 0) set.Include(fmHidden);
  return set;
}

bool WalkPath::Identify(const std::string& path, dev_t& device, ino_t& inode) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  device = info.st_dev;
  inode = info.st_ino;
  return true;
}

const std::string* WalkPath::Find(dev_t device, ino_t inode) const {
  for (const Step& step : path_) {
    if (step.device == device && step.inode == inode) return &step.path;
  }
  return nullptr;
}

SubdirScan::SubdirScan(const std::string& dir) {
  DIR* handle = opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) error_ = errno;
  dir_ = handle;
}

SubdirScan::~SubdirScan() {
  if (dir_ != nullptr) closedir(static_cast<DIR*>(dir_));
}

bool SubdirScan::Next(Subdir& subdir) {
  auto* handle = static_cast<DIR*>(dir_);
  if (handle == nullptr) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(handle);
    if (entry == nullptr) {
      error_ = errno;
      return false;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const unsigned char type = entry->d_type;
    if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
    struct stat info {};
    bool known = fstatat(dirfd(handle), name, &info, 0) == 0;
    // A link counts by what it leads to; one that leads nowhere is no directory.
    if (known ? !S_ISDIR(info.st_mode) : type != DT_DIR) continue;
    subdir.name = name;
    subdir.known = known;
    subdir.device = known ? info.st_dev : 0;
    subdir.inode = known ? info.st_ino : 0;
    return true;
  }
}

std::string LoopMessage(const std::string& ancestor) {
  return "directory link loop: leads back to " + ancestor;
}

}  // namespace vyn::grep
