// The listings of an indexed search.
#include "index/IndexedListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>

#include "index/Prefilter.h"
#include "index/Location.h"

namespace vyn::index {

IndexedListing::IndexedListing(const std::vector<std::string>& dirs, const std::string& database,
                               const TSegment& code, const ErrorSink& onError) {
  const Prefilter prefilter = PrefilterFromCode(code);
  // One read of each database, for all the directories it holds.
  std::map<std::string, std::unique_ptr<IndexStore>> stores;
  for (const std::string& dir : dirs) {
    Root root{dir, {}, nullptr};
    std::string reason;
    root.tree = TreePath(dir, reason);
    if (root.tree.empty()) {
      onError(dir, reason);
    } else {
      try {
        std::unique_ptr<IndexStore> found;
        if (database.empty()) {
          found = OpenDatabase(root.tree);
          if (!found) throw EIndexError("no index (vynsearch index update " + dir + " builds one)");
        }
        const std::string path = found ? found->Path() : database;
        auto& store = stores[path];
        if (!store) store = found ? std::move(found) : std::make_unique<IndexStore>(path, IndexStore::Mode::kRead);
        bool held = false;
        for (const TreeRecord& tree : store->Trees()) held = held || root.tree.starts_with(tree.path);
        if (!held) throw EIndexError("not in the index " + path + " (vynsearch index update " + dir + " adds it)");
        root.candidates = std::make_shared<const Candidates>(*store, prefilter, root.tree);
      } catch (const EIndexError& error) {
        onError(dir, error.what());
      }
    }
    roots_.push_back(std::move(root));
  }
}

IndexedListing::~IndexedListing() = default;

std::vector<ListedName> IndexedListing::List(const std::string& dir) const {
  std::vector<ListedName> names;
  // Of nested listed directories, the innermost names it most closely.
  const Root* listed = nullptr;
  for (const Root& root : roots_) {
    if (root.candidates && dir.starts_with(root.given) && (!listed || root.given.size() > listed->given.size())) {
      listed = &root;
    }
  }
  if (!listed) return names;
  const Candidates::Dir* found = listed->candidates->Find(listed->tree + dir.substr(listed->given.size()));
  if (!found) return names;
  for (const std::string& name : found->names) names.push_back({name, false});
  for (const Candidates::Dir* subdir : found->subdirs) {
    // The last component of its path, which ends in '/'.
    const size_t end = subdir->path.size() - 1;
    const size_t start = subdir->path.rfind('/', end - 1) + 1;
    names.push_back({subdir->path.substr(start, end - start), true});
  }
  return names;
}

int IndexedListing::Names(const std::string& dir, int fd, std::vector<io::DirName>& names) const {
  for (const ListedName& listed : List(dir)) {
    io::Status status;
    // Gone since the update: not there, as a listing would not have it.
    if (!io::StatAt(fd, listed.name.c_str(), false, status)) continue;
    names.push_back({listed.name, static_cast<unsigned char>(IFTODT(status.mode))});
  }
  return 0;
}

int64_t IndexedListing::FileCount() const {
  int64_t files = 0;
  for (const Root& root : roots_) files += root.candidates ? root.candidates->FileCount() : 0;
  return files;
}

}  // namespace vyn::index
