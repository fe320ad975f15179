// Where indexes live: the user's cache directory and its checks, the
// default database of a tree there, the database of a tree that holds a
// directory, and a directory's path as an index names its trees.
#include "index/Location.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "io/Descriptor.h"
#include "io/DirLister.h"

namespace vyn::index {

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

namespace {

constexpr const char* kCacheSubdir = "/vynsearch";
constexpr const char* kDatabaseSuffix = ".db";
// Characters of the tree's last component kept in its database's name.
constexpr size_t kMaxNameTail = 40;

bool Exists(const std::string& path) {
  io::Status status;
  return io::StatAt(AT_FDCWD, path.c_str(), true, status);
}

}  // namespace

namespace {

// Creates dir and the directories above it that are missing, for the
// user alone.
void MakeDirs(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      throw EIndexError(part + ": " + std::strerror(errno));
    }
    if (slash == std::string::npos) return;
  }
}

// The directory that holds ours: $XDG_CACHE_HOME, or ~/.cache.
std::string CacheBase() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return cache;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache";
  throw EIndexError("no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path (give --db FILE)");
}

}  // namespace

std::string CacheDir(bool create) {
  std::string base = CacheBase();
  if (create) MakeDirs(base);
  // The base may be a link (a cache on another disk), or lie below one (a
  // home directory elsewhere): named by its real path, since a database
  // is opened with no link anywhere in its path. Ours, below it, is looked
  // at through the base's descriptor, so that what is checked is what the
  // databases are opened in.
  if (char* real = realpath(base.c_str(), nullptr)) {
    base = real;
    std::free(real);
  }
  const std::string dir = base + kCacheSubdir;
  io::Fd holder(io::OpenDirectoryAt(AT_FDCWD, base));
  if (!holder) {
    if (errno == ENOENT) return dir;  // nothing there: no index
    throw EIndexError(base + ": " + std::strerror(errno));
  }
  const char* name = kCacheSubdir + 1;
  if (create && mkdirat(holder.Get(), name, 0700) != 0 && errno != EEXIST) {
    throw EIndexError(dir + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (fstatat(holder.Get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return dir;
    throw EIndexError(dir + ": " + std::strerror(errno));
  }
  const std::string mend = "the index keeps its databases only in a directory of the user's own";
  if (S_ISLNK(status.st_mode)) {
    throw EIndexError(dir + ": is a symbolic link; " + mend + " (remove the link, and vynsearch makes the " +
                      "directory again; or give --db FILE)");
  }
  if (!S_ISDIR(status.st_mode)) throw EIndexError(dir + ": " + std::strerror(ENOTDIR) + " (give --db FILE)");
  if (status.st_uid != geteuid()) {
    throw EIndexError(dir + ": belongs to another user (uid " + std::to_string(status.st_uid) + "); " + mend +
                      " (remove it, and vynsearch makes it again; or give --db FILE)");
  }
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    throw EIndexError(dir + ": may be written by its group or by others (mode " + mode + "); " + mend +
                      " (chmod go-w " + dir + ")");
  }
  return dir;
}

namespace {

// The first byte of the watcher's lock file: this while changes it read
// are not yet recorded, anything else (or nothing) otherwise.
constexpr char kUnrecordedMark = '1';
constexpr char kRecordedMark = '0';

}  // namespace

namespace {

// The file that holds the watcher's lock of database.
std::string WatchFile(const std::string& database) {
  if (!IsServerDatabase(database)) return database + "-watch";
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(database)));
  return CacheDir(true) + "/server-" + hash + "-watch";
}

}  // namespace

WatcherState WatcherOf(const std::string& database) {
  WatcherState state;
  io::Fd lock(io::OpenAt(AT_FDCWD, WatchFile(database).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!lock) return state;
  if (flock(lock.Get(), LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return state;
  state.live = true;
  char mark = kRecordedMark;
  state.unrecorded = pread(lock.Get(), &mark, 1, 0) == 1 && mark == kUnrecordedMark;
  return state;
}

WatcherLock::WatcherLock(const std::string& database) {
  const std::string path = WatchFile(database);
  fd_ = io::Fd(io::OpenAt(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd_) throw EIndexError(path + ": " + std::strerror(errno));
  if (flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    throw EIndexError(database + ": another watcher of this index is running");
  }
  // What a watcher before this one left there holds no more.
  SetUnrecorded(false);
}

void WatcherLock::SetUnrecorded(bool unrecorded) {
  const char mark = unrecorded ? kUnrecordedMark : kRecordedMark;
  // Not synced: only processes on this machine read it, from the cache.
  [[maybe_unused]] const ssize_t written = pwrite(fd_.Get(), &mark, 1, 0);
}

std::vector<std::string> CachedDatabases() {
  const std::string cache = CacheDir();
  std::vector<std::string> databases;
  io::Fd dir(io::OpenDirectoryAt(AT_FDCWD, cache));
  std::vector<io::DirName> names;
  if (!dir || io::ListDirectory(dir.Get(), names) != 0) return databases;
  for (const io::DirName& name : names) {
    if (name.Name.ends_with(kDatabaseSuffix)) databases.push_back(cache + "/" + name.Name);
  }
  std::sort(databases.begin(), databases.end());
  return databases;
}

std::string DefaultDatabase(const std::string& dir) {
  std::string tail;
  const size_t start = ParentDir(dir).size();
  const std::string name = dir.size() > 1 ? dir.substr(start, dir.size() - start - 1) : "";
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-';
    if (tail.size() < kMaxNameTail) tail += plain ? c : '_';
  }
  if (tail.empty() || tail[0] == '.') tail = "root" + tail;
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(dir)));
  return CacheDir() + "/" + tail + "-" + hash + kDatabaseSuffix;
}

std::string TreePath(const std::string& dir, std::string& reason) {
  char resolved[PATH_MAX];
  if (!realpath(dir.empty() ? "." : dir.c_str(), resolved)) {
    reason = std::strerror(errno);
    return "";
  }
  io::Status status;
  if (!io::StatAt(AT_FDCWD, resolved, true, status) || !S_ISDIR(status.mode)) {
    reason = std::strerror(ENOTDIR);
    return "";
  }
  std::string path = resolved;
  if (path.back() != '/') path += '/';
  return path;
}

std::unique_ptr<IndexStore> OpenDatabase(const std::string& root) {
  std::unique_ptr<IndexStore> fresher;
  int64_t fresherUpdated = -1;
  for (std::string dir = root; !dir.empty(); dir = ParentDir(dir)) {
    const std::string candidate = DefaultDatabase(dir);
    if (!Exists(candidate)) continue;
    try {
      auto store = std::make_unique<IndexStore>(candidate, IndexStore::Mode::kRead, IndexStore::Links::kRefuse);
      for (const TreeRecord& tree : store->Trees()) {
        if (!root.starts_with(tree.path) || tree.updated <= fresherUpdated) continue;
        fresherUpdated = tree.updated;
        fresher = std::move(store);
        break;
      }
    } catch (const EIndexError&) {
      // Not ours, or unreadable: not the index of this tree.
    }
  }
  return fresher;
}

std::string FindDatabase(const std::string& root) {
  for (std::string dir = root; !dir.empty(); dir = ParentDir(dir)) {
    const std::string candidate = DefaultDatabase(dir);
    if (!Exists(candidate)) continue;
    try {
      IndexStore store(candidate, IndexStore::Mode::kRead, IndexStore::Links::kRefuse);
      for (const TreeRecord& tree : store.Trees()) {
        if (root.starts_with(tree.path)) return candidate;
      }
    } catch (const EIndexError&) {
      // Not ours, or unreadable: not the index of this tree.
    }
  }
  return "";
}

}  // namespace vyn::index
