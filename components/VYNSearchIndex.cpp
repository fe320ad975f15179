// TVYNSearchIndex: where each tree's database lives, the update that walks
// a tree with the file search and feeds a refresh, and the status and
// removal of indexes.
#include "components/VYNSearchIndex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "components/SearchPlan.h"
#include "index/Location.h"
#include "index/QuickCheck.h"
#include "index/Refresh.h"
#include "index/Watcher.h"
#include "io/Descriptor.h"

namespace vyn {
namespace {

using index::EIndexError;
using index::IndexStore;

// An update that read at least one in this many of the files it found
// merges the trigram table's segments.
constexpr int64_t kMergeShare = 4;

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

int64_t DatabaseBytes(const std::string& database) {
  int64_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat status {};
    if (stat((database + suffix).c_str(), &status) == 0) bytes += status.st_size;
  }
  return bytes;
}

void RemoveDatabase(const std::string& database) {
  for (const char* suffix : index::kDatabaseFiles) {
    const std::string path = database + suffix;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) throw EIndexError(path + ": " + std::strerror(errno));
  }
}

// The right to change a database, held while an update or a removal runs,
// so that two updates never interleave their batches.
class ChangeLock {
 public:
  explicit ChangeLock(const std::string& database) {
    const std::string path = database + "-lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw EIndexError(path + ": " + std::strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      throw EIndexError(database + ": another update of this index is running");
    }
  }
  ~ChangeLock() { close(fd_); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

namespace {

TVYNIndexCounts CountsOf(const index::RefreshCounts& c) {
  return {c.dirs, c.files, c.read, c.bytes, c.unchanged, c.moved, c.removed, c.failed, c.quick};
}

// The refresh's options from the component's; namesRepeat is the
// update's to set.
index::RefreshOptions RefreshOptionsOf(const TVYNIndexRefreshOptions& o) {
  index::RefreshOptions options;
  options.threads = o.Threads;
  options.batchGrams = o.BatchGrams;
  options.batchFiles = o.BatchFiles;
  options.recentNs = o.RecentNs;
  options.quickCheck = o.QuickCheck;
  for (const auto& [device, inode] : o.LeaveOut) options.leaveOut.push_back({device, inode});
  return options;
}

// What the walk's look at a found entry tells the refresh. Where the walk
// could not look, the refresh looks itself.
index::Looked LookedAt(const TFileEntry& entry) {
  index::Looked looked;
  if (entry.StatError != 0) return looked;
  if (!S_ISREG(entry.Mode)) {
    looked.kind = index::Looked::kOther;
    return looked;
  }
  looked.kind = index::Looked::kRegular;
  looked.stamp = {static_cast<uint64_t>(entry.Device), static_cast<uint64_t>(entry.Inode), entry.Size,
                  entry.ModifiedNs, entry.ChangedNs};
  return looked;
}

// True when the walk takes every entry under its directories (every name,
// every depth, no filter), so that what an update stored of a tree can be
// compared with the tree's listings directly.
bool TakesEverything(const TVYNSearchFileGrep& walk) { return SearchPlan(walk, OwnArguments(walk)).TakesEverything(); }

// path (absolute, as the update walks it) as the user named it: under
// root, the tree's resolved path, it begins with given, the directory as
// given, as a walk of given names it; elsewhere it stays as it is.
std::string AsGiven(const std::string& path, const std::string& root, const std::string& given) {
  if (!path.starts_with(root) || given.empty()) return path;
  return given + (given.back() == '/' ? "" : "/") + path.substr(root.size());
}

// The walk's settings that an update replaces, put back when it ends.
class WalkScope {
 public:
  explicit WalkScope(TVYNSearchFileGrep& walk)
      : walk_(walk),
        dirs_(walk.Dirs()),
        template_(walk.GetTemplate()),
        threaded_(walk.ThreadedSearch()),
        foundList_(walk.InternalFoundList()),
        results_(walk.ResultValues()),
        kind_(walk.EntryKind()),
        ahead_(walk.ListAhead()),
        threads_(walk.ContentThreads()) {
    walk.SetTemplate("");
    walk.SetThreadedSearch(false);
    // The update's handlers change nothing in the tree: it may be listed
    // ahead.
    walk.SetListAhead(true);
    walk.SetInternalFoundList(false);
    // Regular files alone, named; the walk looks at each one's status
    // ahead (the refresh's handler asks for it).
    walk.SetResultValues({srsDir, srsFilename});
    walk.SetEntryKind(ekFiles);
  }
  ~WalkScope() {
    walk_.SetOnDirChange({});
    walk_.SetOnFoundEntry({});
    walk_.SetOnFileError({});
    walk_.SetOnCancel({});
    walk_.SetDirs(dirs_);
    walk_.SetTemplate(template_);
    walk_.SetThreadedSearch(threaded_);
    walk_.SetInternalFoundList(foundList_);
    walk_.SetResultValues(results_);
    walk_.SetEntryKind(kind_);
    walk_.SetListAhead(ahead_);
    walk_.SetContentThreads(threads_);
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

  const std::string& Dirs() const { return dirs_; }

 private:
  TVYNSearchFileGrep& walk_;
  std::string dirs_;
  TVYNSearchTemplate template_;
  bool threaded_;
  bool foundList_;
  TVYNQResults results_;
  TVYNQEntryKind kind_;
  bool ahead_;
  int threads_;
};

}  // namespace

// ---------------------------------------------------------------- paths

std::string VYNQIndexCacheDir() { return index::CacheDir(); }
std::string VYNQIndexDefaultDatabase(const std::string& dir) { return index::DefaultDatabase(dir); }
std::string VYNQIndexFindDatabase(const std::string& dir) { return index::FindDatabase(dir); }
std::string VYNQIndexTreePath(const std::string& dir, std::string& reason) { return index::TreePath(dir, reason); }

// ---------------------------------------------------------------- the component

TVYNIndexCounts& TVYNIndexCounts::operator+=(const TVYNIndexCounts& more) {
  Dirs += more.Dirs;
  Files += more.Files;
  Read += more.Read;
  Bytes += more.Bytes;
  Unchanged += more.Unchanged;
  Moved += more.Moved;
  Removed += more.Removed;
  Failed += more.Failed;
  Quick += more.Quick;
  return *this;
}

VYN_IMPLEMENT_CLASS(TVYNSearchIndex);

void TVYNSearchIndex::Publish(TPublisher<TVYNSearchIndex>& p) {
  using Self = TVYNSearchIndex;
  p.String("Database", &Self::database_, &Self::database_);
  p.Integer("Threads", &Self::Threads, &Self::SetThreads, 0);
  p.Event("OnProgress", &Self::onProgress_, &Self::onProgress_);
  p.Event("OnFileError", &Self::onFileError_, &Self::onFileError_);
}

TVYNSearchIndex::TVYNSearchIndex(TComponent* owner) : TComponent(owner) {
  walk_ = std::make_unique<TVYNSearchFileGrep>();
  walk_->SetThreadedSearch(false);
  walk_->SetFileMasks("*");
}

TVYNSearchIndex::~TVYNSearchIndex() = default;

void TVYNSearchIndex::ReportError(const std::string& path, const std::string& reason) {
  if (onFileError_) onFileError_(this, path, reason);
}

std::string TVYNSearchIndex::TreePath(const std::string& dir) {
  std::string reason;
  std::string root = VYNQIndexTreePath(dir, reason);
  if (root.empty()) ReportError(dir, reason);
  return root;
}

void TVYNSearchIndex::Cancel() {
  cancel_ = true;
  watchStop_ = true;
  // A signal handler may write: the watcher's wait ends.
  if (const int wake = wake_.load(); wake >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wake, &byte, 1);
  }
}

bool TVYNSearchIndex::Update() {
  cancel_ = false;
  undone_ = false;
  lastCounts_ = {};
  WalkScope scope(*walk_);
  // The walk reads on as many threads as the update, and no more.
  walk_->SetContentThreads(options_.Threads);
  for (const std::string& dir : walk::SplitList(scope.Dirs())) {
    if (!UpdateDir(dir, lastCounts_)) {
      undone_ = true;
      return false;
    }
    if (cancel_) return false;  // after the tree's last commit: nothing was undone
  }
  return !cancel_;
}

bool TVYNSearchIndex::UpdateDir(const std::string& dir, TVYNIndexCounts& total) {
  const std::string root = TreePath(dir);
  if (root.empty()) return true;
  std::string database = database_;
  if (database.empty()) {
    index::CacheDir(true);
    database = VYNQIndexFindDatabase(root);
    if (database.empty()) database = VYNQIndexDefaultDatabase(root);
  }
  ChangeLock lock(database);
  std::unique_ptr<IndexStore> opened;
  try {
    opened = std::make_unique<IndexStore>(database, IndexStore::Mode::kWrite,
                                          database_.empty() ? IndexStore::Links::kRefuse : IndexStore::Links::kFollow);
  } catch (const EIndexError& error) {
    // A default database is ours by its name: one that cannot be read is
    // damaged, and can go.
    if (!database_.empty()) throw;
    throw EIndexError(std::string(error.what()) + " (vynsearch index drop " + dir +
                      " removes the damaged index; vynsearch index update " + dir + " then builds it again)");
  }
  IndexStore& store = *opened;

  // The tree that holds root, refreshed from the nearest directory it
  // knows; or a new tree, which takes in the trees below it.
  int64_t tree = 0;
  std::string start = root;
  store.Begin();
  for (const index::TreeRecord& known : store.Trees()) {
    if (root.starts_with(known.path)) {
      tree = known.id;
      while (start != known.path && !store.FindDir(start)) start = index::ParentDir(start);
      // What an update that did not finish left is made whole by one of
      // the whole tree.
      if (known.NeverCompleted() || known.CutShort()) start = known.path;
      break;
    }
  }
  if (tree == 0) {
    tree = store.AddTree(root);
    for (const index::TreeRecord& known : store.Trees()) {
      if (known.id != tree && known.path.starts_with(root)) store.MergeTree(known.id, tree);
    }
  }
  // Committed before the first batch: a search tells an update that did
  // not get to its end by this start after its end.
  store.SetTreeStarted(tree, index::Now());
  store.Commit();

  index::RefreshOptions options = RefreshOptionsOf(options_);
  options.namesRepeat = walk_->FileMasks().find(';') != std::string::npos;
  // An index of a tree that holds it (of the home directory, say) does
  // not index itself.
  for (const char* suffix : index::kDatabaseFiles) {
    struct stat status {};
    if (stat((database + suffix).c_str(), &status) == 0) {
      options.leaveOut.push_back({static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
    }
  }
  TVYNIndexProgress progress{database, AsGiven(start, root, dir), {}};
  options.quickCheck = options.quickCheck && TakesEverything(*walk_);
  if (options.quickCheck) {
    index::CheckOptions check{options.threads, options.leaveOut, &cancel_};
    const std::string packed = store.Check(start);
    index::RefreshCounts counts;
    if (!packed.empty() && index::Unchanged(packed, start, check, counts)) {
      progress.Counts = CountsOf(counts);
      store.Begin();
      store.SetTreeUpdated(tree, index::Now());
      store.Commit();
      store.Checkpoint();
      if (onProgress_) onProgress_(this, progress);
      total += progress.Counts;
      return true;
    }
    if (cancel_) return false;
  }
  index::Refresh refresh(store, tree, start, options);
  // Both on this thread: the refresh's own errors and its progress.
  auto report = [this, &progress, &refresh, &root, &dir] {
    for (const index::RefreshError& error : refresh.TakeErrors()) {
      ReportError(AsGiven(error.path, root, dir), error.reason);
    }
    progress.Counts = CountsOf(refresh.Counts());
    if (onProgress_) onProgress_(this, progress);
  };

  TVYNSearchFileGrep& walk = *walk_;
  walk.SetDirs(start);
  walk.SetOnDirChange(TVYNQOnFileChangeEvent([&](TObject*, std::string path) {
    if (cancel_ || refresh.Failed()) walk.Cancel();
    refresh.Dir(path);
    progress.Dir = AsGiven(path, root, dir);
    report();
  }));
  // Two pointers: the walk copies the handler for every file, and so
  // copied it needs no memory of its own.
  walk.SetOnFoundEntry([this, &refresh](const std::string& in, int, const TFileEntry& entry) {
    if (cancel_ || refresh.Failed()) walk_->Cancel();
    refresh.File(in, entry.Name, LookedAt(entry));
  });
  walk.SetOnFileError(TVYNQOnFileErrorEvent([this, &root, &dir](TObject*, std::string path, std::string why) {
    ReportError(AsGiven(path, root, dir), why);
  }));
  walk.Execute();
  bool done = false;
  if (cancel_ && !refresh.Failed()) {
    refresh.Abandon();
  } else {
    done = refresh.Finish([&] {
      report();
      return cancel_.load();
    });
  }
  report();
  const TVYNIndexCounts counts = CountsOf(refresh.Counts());
  if (done) {
    // Merging costs a rewrite of the whole table (a second and a half for
    // the standard library's): worth it after an update that read a good
    // part of the tree, not after a few files; between those, the table's
    // own merging keeps the segments few. Ctrl-C stops it between steps,
    // the table whole either way.
    if (counts.Read > 0 && counts.Read * kMergeShare >= counts.Files) {
      for (bool first = true; !cancel_ && store.MergeStep(first); first = false) {
      }
    }
    // A search opening the database then has no log to read through.
    store.Checkpoint();
  }
  total += counts;
  return done;
}

// ---------------------------------------------------------------- status and removal

std::vector<TVYNIndexTree> TVYNSearchIndex::Status(const std::vector<std::string>& dirs, bool check) {
  // Each database with the roots its trees must hold (none: every tree).
  std::vector<std::pair<std::string, std::vector<std::string>>> wanted;
  auto want = [&wanted](const std::string& database, const std::string& root) {
    for (auto& entry : wanted) {
      if (entry.first == database) {
        if (!root.empty()) entry.second.push_back(root);
        return;
      }
    }
    wanted.push_back({database, root.empty() ? std::vector<std::string>{} : std::vector<std::string>{root}});
  };
  bool listing = false;
  if (dirs.empty()) {
    if (!database_.empty()) {
      want(database_, "");
    } else {
      listing = true;
      for (const std::string& database : index::CachedDatabases()) want(database, "");
    }
  }
  for (const std::string& dir : dirs) {
    const std::string root = TreePath(dir);
    if (root.empty()) continue;
    const std::string database = database_.empty() ? VYNQIndexFindDatabase(root) : database_;
    if (!database.empty()) want(database, root);
  }

  std::vector<TVYNIndexTree> trees;
  for (const auto& [database, roots] : wanted) {
    if (!Exists(database)) continue;
    const IndexStore::Links links = database_.empty() ? IndexStore::Links::kRefuse : IndexStore::Links::kFollow;
    try {
      IndexStore store(database, IndexStore::Mode::kRead, links);
      std::vector<std::string> problems;
      if (check) problems = store.Verify();
      const bool watched = index::WatcherLive(database);
      for (const index::TreeRecord& tree : store.Trees()) {
        bool holds = roots.empty();
        for (const std::string& root : roots) holds = holds || root.starts_with(tree.path);
        if (!holds) continue;
        const index::StoreTotals totals = store.Totals(tree.id);
        trees.push_back({database, tree.path, tree.updated, tree.started, tree.stale, store.ChangeCount(tree.id),
                         watched, totals.dirs, totals.files, totals.indexed, totals.bytes, DatabaseBytes(database),
                         problems});
      }
    } catch (const EIndexError& error) {
      // Listing the cache directory shows what is damaged there, as
      // neither index's nor another's.
      if (!listing) throw;
      TVYNIndexTree damaged;
      damaged.Database = database;
      damaged.DatabaseBytes = DatabaseBytes(database);
      damaged.Problems.push_back(error.what());
      trees.push_back(std::move(damaged));
    }
  }
  return trees;
}

std::vector<std::string> TVYNSearchIndex::Drop(const std::vector<std::string>& dirs) {
  std::vector<std::string> dropped;
  if (!database_.empty()) {
    if (!Exists(database_)) return dropped;
    ChangeLock lock(database_);
    bool empty = dirs.empty();
    {
      IndexStore store(database_, IndexStore::Mode::kWrite);
      if (!empty) {
        store.Begin();
        for (const std::string& dir : dirs) {
          const std::string root = TreePath(dir);
          if (root.empty()) continue;
          bool found = false;
          for (const index::TreeRecord& tree : store.Trees()) {
            if (tree.path != root) continue;
            store.DeleteTree(tree.id);
            found = true;
          }
          if (!found) ReportError(dir, "no tree of its own in " + database_);
        }
        store.Commit();
        empty = store.Trees().empty();
      }
    }
    if (empty) RemoveDatabase(database_);
    dropped.push_back(database_);
    return dropped;
  }
  for (const std::string& dir : dirs) {
    const std::string root = TreePath(dir);
    if (root.empty()) continue;
    const std::string database = VYNQIndexDefaultDatabase(root);
    if (!Exists(database)) {
      const std::string holder = VYNQIndexFindDatabase(root);
      if (!holder.empty()) ReportError(dir, "part of the index in " + holder + "; drop that one");
      continue;
    }
    // A default database is ours by its name: removed also when damaged.
    ChangeLock lock(database);
    RemoveDatabase(database);
    dropped.push_back(database);
  }
  return dropped;
}

}  // namespace vyn

// ---------------------------------------------------------------- the watcher

namespace vyn {
namespace {

// Events are gathered until none came for this long, and taken in as one
// batch: a burst of writes costs one refresh of each directory.
constexpr int kSettleMs = 50;

// The lock a live watcher holds on its database, which searches test.
class WatchLock {
 public:
  explicit WatchLock(const std::string& database) {
    const std::string path = database + "-watch";
    fd_ = io::Fd(io::OpenAt(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_) throw EIndexError(path + ": " + std::strerror(errno));
    if (flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) throw EIndexError(database + ": another watcher of this index is running");
  }

 private:
  io::Fd fd_;
};

// Whether dir is there to be refreshed.
bool IsDir(const std::string& dir) {
  struct stat status {};
  return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

void TVYNSearchIndex::Watch() {
  cancel_ = false;
  watchStop_ = false;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) throw EIndexError(std::string("cannot watch: ") + std::strerror(errno));
  io::Fd wakeRead(pipeEnds[0]), wakeWrite(pipeEnds[1]);
  wake_ = wakeWrite.Get();
  struct Unset {
    std::atomic<int>& wake;
    ~Unset() { wake = -1; }
  } unset{wake_};

  struct Tree {
    std::string root;
    std::string database;
    std::unique_ptr<WatchLock> lock;
  };
  std::vector<Tree> trees;
  const std::string given = walk_->Dirs();
  for (const std::string& dir : walk::SplitList(given)) {
    Tree tree;
    tree.root = TreePath(dir);
    if (tree.root.empty()) continue;
    tree.database = database_;
    if (tree.database.empty()) {
      index::CacheDir(true);
      tree.database = VYNQIndexFindDatabase(tree.root);
      if (tree.database.empty()) tree.database = VYNQIndexDefaultDatabase(tree.root);
    }
    for (const Tree& other : trees) {
      if (other.database == tree.database) tree.database.clear();  // one lock per database
    }
    if (!tree.database.empty()) tree.lock = std::make_unique<WatchLock>(tree.database);
    if (tree.database.empty()) tree.database = database_.empty() ? VYNQIndexFindDatabase(tree.root) : database_;
    trees.push_back(std::move(tree));
  }
  const IndexStore::Links links = database_.empty() ? IndexStore::Links::kRefuse : IndexStore::Links::kFollow;
  // Marks the tree at root stale or not, where the database knows it.
  auto mark = [links](const Tree& tree, bool stale) {
    if (!Exists(tree.database)) return;
    ChangeLock lock(tree.database);
    IndexStore store(tree.database, IndexStore::Mode::kWrite, links);
    store.Begin();
    for (const index::TreeRecord& known : store.Trees()) {
      if (tree.root.starts_with(known.path)) store.SetTreeStale(known.id, stale);
    }
    store.Commit();
  };
  // Refreshes dir, its changes recorded as pending meanwhile; false when
  // stopped.
  auto refresh = [&](const Tree& tree, const std::vector<std::string>& dirs) {
    if (Exists(tree.database)) {
      ChangeLock lock(tree.database);
      IndexStore store(tree.database, IndexStore::Mode::kWrite, links);
      store.Begin();
      for (const index::TreeRecord& known : store.Trees()) {
        if (tree.root.starts_with(known.path)) store.AddChanges(known.id, dirs);
      }
      store.Commit();
    }
    for (const std::string& dir : dirs) {
      if (watchStop_) return false;
      walk_->SetDirs(dir);
      const bool done = Update();
      walk_->SetDirs(given);
      if (!done) return false;
    }
    ChangeLock lock(tree.database);
    IndexStore store(tree.database, IndexStore::Mode::kWrite, links);
    store.Begin();
    store.RemoveChanges(dirs);
    store.Commit();
    return true;
  };

  index::TreeWatcher watcher;
  TVYNIndexWatchState state;
  // Watched first, so that nothing that changes during the first refresh
  // is missed; stale until that refresh has taken in what changed while
  // no watcher ran.
  auto catchUp = [&] {
    for (const Tree& tree : trees) {
      mark(tree, true);
      const bool whole = watcher.Add(tree.root);
      state.LimitReached = state.LimitReached || !whole;
      if (!refresh(tree, {tree.root})) return false;
      if (whole) mark(tree, false);
    }
    state.Watched = static_cast<int64_t>(watcher.Count());
    return true;
  };
  for (const Tree& tree : trees) state.Trees.push_back(tree.root);
  if (!catchUp()) return;
  if (onWatch_) onWatch_(this, state);
  while (!watchStop_) {
    index::TreeWatcher::Changes changes = watcher.Wait(wakeRead.Get(), kSettleMs);
    if (watchStop_) break;
    state.Lost = changes.lost;
    state.Changed = 0;
    if (changes.lost) {
      if (!catchUp()) return;
    } else {
      for (const Tree& tree : trees) {
        // Each directory once, and none below one that is refreshed.
        std::vector<std::string> dirs;
        for (std::string dir : changes.dirs) {
          if (!dir.starts_with(tree.root)) continue;
          while (dir != tree.root && !IsDir(dir)) dir = index::ParentDir(dir);
          if (dirs.empty() || !dir.starts_with(dirs.back())) dirs.push_back(dir);
        }
        std::sort(dirs.begin(), dirs.end());
        std::vector<std::string> covering;
        for (const std::string& dir : dirs) {
          if (covering.empty() || !dir.starts_with(covering.back())) covering.push_back(dir);
        }
        if (covering.empty()) continue;
        state.Changed += static_cast<int64_t>(covering.size());
        if (!refresh(tree, covering)) return;
      }
    }
    ++state.Batches;
    state.Watched = static_cast<int64_t>(watcher.Count());
    if (onWatch_) onWatch_(this, state);
  }
}

}  // namespace vyn
