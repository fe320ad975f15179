// The listings of an indexed search: for each listed directory, its index
// (of nested ones, the fresher), the state of its tree, and either the
// stamp pass or the candidates of the last update.
#include "index/IndexedListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "index/Location.h"
#include "index/Prefilter.h"

namespace vyn::index {
namespace {

// The tree of store that holds dir, or null.
const TreeRecord* HoldingTree(const std::vector<TreeRecord>& trees, const std::string& dir) {
  const TreeRecord* holding = nullptr;
  for (const TreeRecord& tree : trees) {
    if (dir.starts_with(tree.path) && (!holding || tree.path.size() > holding->path.size())) holding = &tree;
  }
  return holding;
}

}  // namespace

IndexedListing::IndexedListing(const std::vector<std::string>& dirs, const std::string& database,
                               const TSegment& code, const IndexedSearch& how) {
  const Prefilter prefilter = PrefilterFromCode(code);
  auto say = [](const IndexedSearch::Sink& sink, const std::string& dir, const std::string& text) {
    if (sink) sink(dir, text);
  };
  // One read of each database, for all the directories it holds.
  std::map<std::string, std::unique_ptr<IndexStore>> stores;
  for (const std::string& dir : dirs) {
    Root root{dir, {}, nullptr, nullptr, false};
    std::string reason;
    root.tree = TreePath(dir, reason);
    if (root.tree.empty()) {
      say(how.onError, dir, reason);
      roots_.push_back(std::move(root));
      continue;
    }
    try {
      std::unique_ptr<IndexStore> found;
      if (database.empty()) {
        found = OpenDatabase(root.tree);
        if (!found) throw EIndexError("no index (vynsearch index update " + dir + " builds one)");
      }
      const std::string path = found ? found->Path() : database;
      auto& store = stores[path];
      if (!store) {
        store = found ? std::move(found)
                      : std::make_unique<IndexStore>(path, IndexStore::Mode::kRead, IndexStore::Links::kFollow,
                                                     how.server);
      }
      const std::vector<TreeRecord> trees = store->Trees();
      const TreeRecord* tree = HoldingTree(trees, root.tree);
      if (!tree) {
        throw EIndexError("not in the index " + store->Path() + " (vynsearch index update " + dir + " adds it)");
      }
      if (tree->NeverCompleted()) {
        throw EIndexError("the index of " + dir + " was never completed; run vynsearch index update " + dir);
      }
      bool exact = how.exact;
      std::string way = exact ? "exact, after comparing the tree with it" : "as of its last update";
      if (tree->CutShort()) {
        say(how.onWarning, dir,
            "the last update of its index did not finish; the tree is compared with what the index holds "
            "(vynsearch index update " + dir + " completes it)");
        exact = true;
        way = "exact, after comparing the tree with it";
      }
      // The directories a live watcher has changes pending in, the only
      // ones compared; with none, it has taken in every change. The mark
      // of changes it read and has not recorded is asked first.
      std::vector<std::string> pending;
      bool watched = false;
      if (exact && !tree->CutShort() && !tree->stale) {
        const WatcherState watcher = WatcherOf(path);
        if (watcher.live && !watcher.unrecorded) {
          watched = true;
          for (std::string& changed : store->Changes(tree->id)) {
            if (changed.starts_with(root.tree)) pending.push_back(std::move(changed));
          }
          std::sort(pending.begin(), pending.end());
          if (pending.empty()) {
            exact = false;
            way = "kept current by its watcher";
          } else {
            way = "kept current by its watcher, after comparing the " + std::to_string(pending.size()) +
                  " directories it has changes pending in";
          }
        }
      }
      say(how.onNote, dir, "answered from " + store->Path() + " (tree " + tree->path + ", " + way + ")");
      if (!exact) {
        root.candidates = std::make_shared<const Candidates>(*store, prefilter, root.tree);
      } else if (prefilter.kind == Prefilter::Kind::kEveryFile) {
        root.whole = true;
      } else {
        const Candidates candidates(*store, prefilter, root.tree);
        StoredTree stored;
        LoadStored(*store, *tree, root.tree, stored);
        if (stored.dirs.empty()) {
          root.whole = true;  // nothing known below it: every file is new
        } else {
          StampPassOptions options{how.threads, watched ? &pending : nullptr};
          root.stamps = std::make_shared<const StampPass>(stored, &candidates, options);
        }
      }
    } catch (const EIndexError& error) {
      say(how.onError, dir, error.what());
    }
    roots_.push_back(std::move(root));
  }
}

IndexedListing::~IndexedListing() = default;

const IndexedListing::Root* IndexedListing::RootOf(const std::string& dir) const {
  const Root* listed = nullptr;
  for (const Root& root : roots_) {
    if (dir.starts_with(root.given) && (!listed || root.given.size() > listed->given.size())) listed = &root;
  }
  return listed;
}

std::vector<ListedName> IndexedListing::List(const std::string& dir) const {
  std::vector<ListedName> names;
  const Root* listed = RootOf(dir);
  if (!listed || !listed->candidates) return names;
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
  const Root* listed = RootOf(dir);
  if (listed && (listed->whole || listed->stamps)) {
    if (listed->stamps && listed->stamps->Names(listed->tree + dir.substr(listed->given.size()), names)) return 0;
    return io::ListDirectory(fd, names);
  }
  for (const ListedName& name : List(dir)) {
    io::Status status;
    // Gone since the update: not there, as a listing would not have it.
    if (!io::StatAt(fd, name.name.c_str(), false, status)) continue;
    names.push_back({name.name, static_cast<unsigned char>(IFTODT(status.mode))});
  }
  return 0;
}

int64_t IndexedListing::FileCount() const {
  // A search that lists directories whole has many files to check.
  constexpr int64_t kWholeTree = int64_t{1} << 40;
  int64_t files = 0;
  for (const Root& root : roots_) {
    if (root.whole) return kWholeTree;
    if (root.stamps) files += root.stamps->FileCount();
    if (root.candidates) files += root.candidates->FileCount();
  }
  return files;
}

}  // namespace vyn::index
