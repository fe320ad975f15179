// Where indexes live: the user's cache directory, the default database of
// a tree there, the database of a tree that holds a directory, and a
// directory's path as an index names its trees.
#include "index/Location.h"

#include <fcntl.h>
#include <sys/stat.h>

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
namespace {

constexpr const char* kCacheSubdir = "/vynsearch";
constexpr const char* kDatabaseSuffix = ".db";
// Characters of the tree's last component kept in its database's name.
constexpr size_t kMaxNameTail = 40;

uint64_t Fnv1a(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

bool Exists(const std::string& path) {
  io::Status status;
  return io::StatAt(AT_FDCWD, path.c_str(), true, status);
}

}  // namespace

std::string CacheDir() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + kCacheSubdir;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache" + kCacheSubdir;
  throw EIndexError("no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path (give --db FILE)");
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
  for (std::string dir = root; !dir.empty(); dir = ParentDir(dir)) {
    const std::string candidate = DefaultDatabase(dir);
    if (!Exists(candidate)) continue;
    try {
      auto store = std::make_unique<IndexStore>(candidate, IndexStore::Mode::kRead);
      for (const TreeRecord& tree : store->Trees()) {
        if (root.starts_with(tree.path)) return store;
      }
    } catch (const EIndexError&) {
      // Not ours, or unreadable: not the index of this tree.
    }
  }
  return nullptr;
}

std::string FindDatabase(const std::string& root) {
  std::unique_ptr<IndexStore> store = OpenDatabase(root);
  return store ? store->Path() : "";
}

}  // namespace vyn::index
