// Where indexes live. By default each tree has its own database under the
// user's cache directory, named after the tree's last component and a hash
// of its whole path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "index/Store.h"

namespace vyn::index {

// The directory of the default databases: $XDG_CACHE_HOME/vynsearch when
// that is an absolute path, else ~/.cache/vynsearch. Raises EIndexError
// when neither can be found.
std::string CacheDir();
// The databases in the cache directory, by name.
std::vector<std::string> CachedDatabases();
// The default database of the tree at dir (absolute, ending in '/').
std::string DefaultDatabase(const std::string& dir);
// The default database of a tree that holds dir (absolute, ending in '/'),
// opened for reading, or null; FindDatabase answers its path, or empty.
std::unique_ptr<IndexStore> OpenDatabase(const std::string& dir);
std::string FindDatabase(const std::string& dir);
// The absolute path of dir with symbolic links resolved, ending in '/';
// empty with reason set when it cannot be resolved or is no directory.
std::string TreePath(const std::string& dir, std::string& reason);

}  // namespace vyn::index
