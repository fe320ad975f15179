// Directory enumeration over readdir: names are matched before anything else
// is asked of an entry, and an entry is examined with a status query relative
// to the open directory (never opened), so an enumeration streams and costs one
// status query per admitted entry.
#include "platform/DirEnum.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/DirLister.h"

namespace vyn {

struct TSearchRec::Handle {
  DIR* dir = nullptr;
  std::string mask;
  int exclude = 0;  // attribute bits that drop an entry

  ~Handle() {
    if (dir != nullptr) closedir(dir);
  }
};

TSearchRec::TSearchRec() = default;
TSearchRec::TSearchRec(TSearchRec&&) noexcept = default;
TSearchRec& TSearchRec::operator=(TSearchRec&&) noexcept = default;
TSearchRec::~TSearchRec() = default;

namespace {

// A time of a status on the file-time scale.
TFileTime FileTimeOf(const io::StatTime& time) {
  timespec value{};
  value.tv_sec = static_cast<time_t>(time.seconds);
  value.tv_nsec = static_cast<long>(time.nanoseconds);
  return FileTimeFromTimespec(value);
}

bool Query(int fd, const char* name, bool follow, io::Status& status) { return io::StatAt(fd, name, follow, status); }

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// "." and ".." start with a dot but are the directory and its parent, not
// hidden entries.
bool IsHiddenName(const char* name) { return name[0] == '.' && !IsDotEntry(name); }

int KindAttr(mode_t mode) {
  if (S_ISDIR(mode)) return kAttrDirectory;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) return kAttrSystem;
  return kAttrArchive;
}

// The attribute bits that readdir's type alone settles, or -1 when only a
// status query can tell (links, unknown types).
int AttrOfType(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return kAttrDirectory;
    case DT_REG:
      return kAttrArchive;
    case DT_CHR:
    case DT_BLK:
    case DT_FIFO:
    case DT_SOCK:
      return kAttrSystem;
    default:
      return -1;
  }
}

// Fills rec from one directory entry; false when the entry vanished since
// the directory listed it.
bool Examine(int fd, const char* name, unsigned char type, TFileEntry& rec, bool follow = true) {
  // Nothing of an entry examined before into the same record stays.
  rec = TFileEntry();
  io::Status status;
  bool known = false;
  bool isLink = type == DT_LNK;
  int error = 0;
  // Not following links, an entry is what it is itself, whatever kind the
  // listing gave.
  if (type == DT_UNKNOWN || !follow) {
    if (Query(fd, name, false, status)) {
      isLink = S_ISLNK(status.mode);
      // Not following, a link's own status is the answer.
      known = !isLink || !follow;
    } else if (errno == ENOENT) {
      return false;
    } else {
      error = errno;
    }
  }
  if (!known && !(error != 0 && !follow)) {
    if (Query(fd, name, true, status)) {
      known = true;
    } else {
      error = errno;
      if (isLink || error == ENOENT || error == ELOOP) {
        // A link whose target is missing, unreachable or itself: the link's
        // own data stands for it.
        if (Query(fd, name, false, status)) {
          known = true;
          isLink = S_ISLNK(status.mode);
          rec.Dangling = isLink;
          if (isLink) rec.LinkError = error;
        } else if (errno == ENOENT) {
          return false;
        }
      }
    }
  }
  rec.Name = name;
  rec.IsLink = isLink;
  if (!known) {
    // Listed but not queryable (a directory that may be read but not
    // searched): the name and the kind from the listing are all there is.
    rec.StatError = error;
    int kind = AttrOfType(type);
    rec.Attr = (kind < 0 ? kAttrArchive : kind) | (IsHiddenName(name) ? kAttrHidden : 0);
    rec.Mode = DTTOIF(type);
    return true;
  }
  rec.Mode = status.mode;
  rec.Device = status.device;
  rec.Inode = status.inode;
  rec.Size = S_ISDIR(status.mode) ? 0 : status.size;
  rec.LastAccessTime = FileTimeOf(status.access);
  rec.LastWriteTime = FileTimeOf(status.write);
  rec.ModifiedNs = status.write.Nanos();
  rec.ChangedNs = status.change.Nanos();
  rec.HasBirthTime = status.hasBirth;
  rec.CreationTime = FileTimeOf(status.hasBirth ? status.birth : status.change);
  rec.Attr = KindAttr(status.mode) | ((status.mode & S_IWUSR) == 0 ? kAttrReadOnly : 0) |
             (IsHiddenName(name) ? kAttrHidden : 0);
  return true;
}

// Reads entries until one is admitted; the answer of FindFirst / FindNext.
int Advance(TSearchRec& rec) {
  TSearchRec::Handle& h = *rec.handle;
  if (h.dir == nullptr) return kNoMoreFiles;
  int fd = dirfd(h.dir);
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(h.dir);
    if (entry == nullptr) {
      if (errno != 0) {
        rec.Error = errno;
        return rec.Error;
      }
      return kNoMoreFiles;
    }
    if (!MatchesMask(entry->d_name, h.mask)) continue;
    // Settle what the name and the listed type allow before any query.
    if ((h.exclude & kAttrHidden) != 0 && IsHiddenName(entry->d_name)) continue;
    int kind = AttrOfType(entry->d_type);
    if (kind > 0 && (kind & h.exclude) != 0) continue;
    TFileEntry found;
    if (!Examine(fd, entry->d_name, entry->d_type, found)) continue;
    if ((found.Attr & h.exclude) != 0) continue;
    static_cast<TFileEntry&>(rec) = std::move(found);
    return 0;
  }
}

int FoldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Length of the UTF-8 character at name[i], or 1 for a byte that starts
// none.
size_t CharLength(std::string_view name, size_t i) {
  unsigned char lead = static_cast<unsigned char>(name[i]);
  size_t length = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
  if (length == 1 || i + length > name.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  constexpr size_t kNone = std::string::npos;
  size_t n = 0;
  size_t m = 0;
  size_t starMask = kNone;  // mask position after the last "*" seen
  size_t starName = 0;      // name position that "*" has taken up to
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = ++m;
      starName = n;
    } else if (m < mask.size() && mask[m] == '?') {
      n += CharLength(name, n);
      ++m;
    } else if (m < mask.size() && FoldAscii(static_cast<unsigned char>(mask[m])) ==
                                      FoldAscii(static_cast<unsigned char>(name[n]))) {
      ++n;
      ++m;
    } else if (starMask != kNone) {
      // Let the last "*" take one more character and retry from there.
      starName += CharLength(name, starName);
      n = starName;
      m = starMask;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool ExamineEntry(int fd, const std::string& name, unsigned char type, TFileEntry& entry, bool follow) {
  // Callers reuse one record for a directory's entries: nothing of the
  // entry before (a link's error, above all) may stay.
  entry = TFileEntry{};
  return Examine(fd, name.c_str(), type, entry, follow);
}

void FillListedEntry(const std::string& name, unsigned char type, TFileEntry& entry) {
  entry = TFileEntry();
  entry.Name = name;
  int kind = AttrOfType(type);
  entry.Attr = (kind < 0 ? kAttrArchive : kind) | (IsHiddenName(name.c_str()) ? kAttrHidden : 0);
  entry.Mode = type == DT_UNKNOWN || type == DT_LNK ? 0 : DTTOIF(type);
  entry.IsLink = type == DT_LNK;
}

int FindFirst(const std::string& path, int attr, TSearchRec& rec) {
  FindClose(rec);
  rec.Error = 0;
  rec.handle = std::make_unique<TSearchRec::Handle>();
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  rec.handle->mask = slash == std::string::npos ? path : path.substr(slash + 1);
  rec.handle->exclude = ~attr & (kAttrHidden | kAttrSystem | kAttrVolume | kAttrDirectory);
  if (rec.handle->mask.empty()) return kNoMoreFiles;
  rec.handle->dir = opendir(dir.c_str());
  if (rec.handle->dir == nullptr) {
    rec.Error = errno;
    return rec.Error;
  }
  return Advance(rec);
}

int FindNext(TSearchRec& rec) {
  if (!rec.handle) return kNoMoreFiles;
  return Advance(rec);
}

void FindClose(TSearchRec& rec) { rec.handle.reset(); }

std::string FindErrorMessage(int error) {
  if (error == kNoMoreFiles) return "No matching entries";
  char buffer[256];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace vyn
