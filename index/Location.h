// Where indexes live. By default each tree has its own database under the
// user's cache directory, named after the tree's last component and a hash
// of its whole path; the cache directory must be the user's own, written
// by nobody else and no link, or it is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/Store.h"
#include "io/Descriptor.h"

namespace vyn::index {

// The directory of the default databases: $XDG_CACHE_HOME/vynsearch when
// that is an absolute path, else ~/.cache/vynsearch, made (for the user
// alone) with create. Raises EIndexError, saying what is wrong and how to
// mend it, when neither can be found, or when the directory is a link,
// another user's, or may be written by its group or others.
std::string CacheDir(bool create = false);
// The databases in the cache directory, by name.
std::vector<std::string> CachedDatabases();
// The default database of the tree at dir (absolute, ending in '/').
std::string DefaultDatabase(const std::string& dir);
// The 64-bit FNV-1a hash of text: the names of default databases, and the
// keys of a server's tree locks.
uint64_t Fnv1a(std::string_view text);
// The default database of a tree that holds dir (absolute, ending in '/'),
// opened for reading, or null; of nested ones, the one whose tree that
// holds dir was updated last.

std::unique_ptr<IndexStore> OpenDatabase(const std::string& dir);
// The path of the innermost default database of a tree that holds dir,
// the one an update of dir refreshes; empty when there is none.
std::string FindDatabase(const std::string& dir);
// The absolute path of dir with symbolic links resolved, ending in '/';
// empty with reason set when it cannot be resolved or is no directory.
std::string TreePath(const std::string& dir, std::string& reason);

// The suffixes of the files of a database: the database, SQLite's log and
// shared memory, the lock of updates and the lock a live watcher holds.
inline constexpr const char* kDatabaseFiles[] = {"", "-wal", "-shm", "-lock", "-watch"};
// What a search learns of the watcher of a database: whether one runs (it
// holds its lock), and whether it has read changes that it has not yet
// recorded in the database as pending (then nothing the database says of
// the tree's freshness holds). Asked before the pending changes are, so
// that a change the watcher records meanwhile is seen one way or the other.
struct WatcherState {
  bool live = false;
  bool unrecorded = false;
};
// A database on a server has its watcher's lock in the cache directory, so
// that only searches on the watcher's machine see it (the others compare
// the trees, as without a watcher).
WatcherState WatcherOf(const std::string& database);

// The lock a watcher holds on its database while it runs, and the mark
// in it that tells searches of changes read and not yet recorded.
class WatcherLock {
 public:
  // Raises EIndexError when the lock cannot be had (another watcher runs).
  explicit WatcherLock(const std::string& database);
  WatcherLock(const WatcherLock&) = delete;
  WatcherLock& operator=(const WatcherLock&) = delete;
  // Sets or clears the mark.
  void SetUnrecorded(bool unrecorded);

 private:
  io::Fd fd_;
};

}  // namespace vyn::index
