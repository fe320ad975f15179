// TVYNSearchIndex: where each tree's database lives, the update that walks
// a tree with the file search and feeds a refresh, and the status and
// removal of indexes.
#include "components/VYNSearchIndex.h"

#include <fcntl.h>
#include <malloc.h>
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
#include "extract/Document.h"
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

// Gives back to the system what a refresh freed: a watcher waits on an
// idle tree holding its watches, not the peak of its last refresh (51 MiB
// held after a refresh of the standard library, 26 MiB once given back).
void ReleaseFreedMemory() { malloc_trim(0); }

// Whether database is there to be read: a file that exists, or any
// server (which says itself when it holds no index).
bool Present(const std::string& database) { return index::IsServerDatabase(database) || Exists(database); }

// On a server, makes store the one updater of the tree that holds root
// (or of the tree root would be) until it closes; a file has ChangeLock.
void LockTreeOf(IndexStore& store, const std::string& database, const std::string& root, bool wait) {
  if (!index::IsServerDatabase(database)) return;
  std::string tree = root;
  for (const index::TreeRecord& known : store.Trees()) {
    if (root.starts_with(known.path)) tree = known.path;
  }
  store.LockTree(tree, wait);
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
  // With wait (a watcher's), waits for an update that holds it. A
  // database on a server has a lock per tree instead (LockTreeOf).
  explicit ChangeLock(const std::string& database, bool wait = false) {
    if (index::IsServerDatabase(database)) return;
    const std::string path = database + "-lock";
    // Kept out of the readers' own tables: the lock ends with this close,
    // not with the last reader thread's end.
    fd_ = io::OpenKeptOut(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw EIndexError(path + ": " + std::strerror(errno));
    int locked = -1;
    while ((locked = flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB))) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      io::CloseKeptOut(fd_);
      throw EIndexError(database + ": another update of this index is running");
    }
  }
  ~ChangeLock() { io::CloseKeptOut(fd_); }
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

namespace {

// The key under which a tree's documents setting is kept beside its packed
// checks (whose keys are absolute paths, so never this).
constexpr const char* kDocumentsKey = "documents\n";

// The documents setting as stored: what decides a file's indexed text.
std::string DocumentsStamp(const extract::Settings& settings) {
  if (!settings.Any()) return {};
  return "formats=" + extract::FormatList(settings.documents) + ";archives=" + (settings.archives ? "1" : "0") +
         ";depth=" + std::to_string(settings.archiveDepth);
}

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

// An index of a tree that holds it (of the home directory, say) does not
// index itself.
void LeaveOutDatabase(const std::string& database, index::RefreshOptions& options) {
  for (const char* suffix : index::kDatabaseFiles) {
    struct stat status {};
    if (stat((database + suffix).c_str(), &status) == 0) {
      options.leaveOut.push_back({static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
    }
  }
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

TVYNSearchIndex::~TVYNSearchIndex() {
  // Closed as they go out of scope (-1 when no Watch made them).
  const io::Fd readEnd(wakeRead_), writeEnd(wake_.exchange(-1));
}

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

// One refresh fed by the update's walk: its progress and messages, each
// path named as the update was given its tree (given, for root).
struct TVYNSearchIndex::Refreshing {
  TVYNSearchIndex& index;
  index::Refresh& refresh;
  TVYNIndexProgress& progress;
  const std::string& root;
  const std::string& given;

  // Walks dir (with the walk's recursion as set), each entry to the
  // refresh.
  void Walk(const std::string& dir) {
    TVYNSearchFileGrep& walk = *index.walk_;
    walk.SetDirs(dir);
    walk.SetOnDirChange(TVYNQOnFileChangeEvent([this, &walk](TObject*, std::string path) {
      if (index.cancel_ || refresh.Failed()) walk.Cancel();
      refresh.Dir(path);
      progress.Dir = AsGiven(path, root, given);
      Report();
    }));
    // Two pointers: the walk copies the handler for every file, and so
    // copied it needs no memory of its own.
    walk.SetOnFoundEntry([this, &walk](const std::string& in, int, const TFileEntry& entry) {
      if (index.cancel_ || refresh.Failed()) walk.Cancel();
      refresh.File(in, entry.Name, LookedAt(entry));
    });
    walk.SetOnFileError(TVYNQOnFileErrorEvent(
        [this](TObject*, std::string path, std::string why) { index.ReportError(AsGiven(path, root, given), why); }));
    walk.Execute();
  }
  // The refresh's own errors and its progress, on this thread.
  void Report() {
    for (const index::RefreshError& error : refresh.TakeErrors()) {
      index.ReportError(AsGiven(error.path, root, given), error.reason);
    }
    progress.Counts = CountsOf(refresh.Counts());
    if (index.onProgress_) index.onProgress_(&index, progress);
  }
  // After the walks: the refresh finished, or abandoned when cancelled;
  // true when it completed.
  bool Finish() {
    bool done = false;
    if (index.cancel_ && !refresh.Failed()) {
      refresh.Abandon();
    } else {
      done = refresh.Finish([this] {
        Report();
        return index.cancel_.load();
      });
    }
    Report();
    return done;
  }
};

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
  LockTreeOf(store, database, root, false);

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
  // The text of documents and archives as the walk's settings read it,
  // stored with the tree: when it changes, every file is read again.
  options.documents = DocumentSettings(*walk_);
  const std::string documentsKey = std::string(kDocumentsKey) + root;
  const std::string documentsNow = DocumentsStamp(options.documents);
  options.rereadAll = store.Check(documentsKey) != documentsNow;
  LeaveOutDatabase(database, options);
  TVYNIndexProgress progress{index::DatabaseName(database), AsGiven(start, root, dir), {}};
  options.quickCheck = options.quickCheck && TakesEverything(*walk_) && !options.rereadAll;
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
  Refreshing run{*this, refresh, progress, root, dir};
  bool done = false;
  try {
    run.Walk(start);
    done = run.Finish();
  } catch (const index::EIndexFull& full) {
    throw index::EIndexFull(std::string(full.what()) + ": the batch under way was undone, and the index of " + dir +
                            " holds what the batches before it wrote; searches compare the tree with it until "
                            "vynsearch index update " + dir + " completes, once there is room");
  }
  const TVYNIndexCounts counts = CountsOf(refresh.Counts());
  if (done && options.rereadAll) {
    store.Begin();
    store.SetCheck(documentsKey, documentsNow);
    store.Commit();
  }
  if (done) {
    try {
      // Merging costs a rewrite of the whole table (a second and a half
      // for the standard library's): worth it after an update that read a
      // good part of the tree, not after a few files; between those, the
      // table's own merging keeps the segments few. Ctrl-C stops it
      // between steps, the table whole either way.
      if (counts.Read > 0 && counts.Read * kMergeShare >= counts.Files) {
        for (bool first = true; !cancel_ && store.MergeStep(first); first = false) {
        }
      }
      // A search opening the database then has no log to read through.
      store.Checkpoint();
    } catch (const index::EIndexFull& full) {
      // The update is complete all the same: what it wrote is committed.
      store.RecoverFromFull();
      std::string what = full.what();
      if (what.starts_with(database + ": ")) what.erase(0, database.size() + 2);
      ReportError(database, what + ": the index of " + dir +
                                " is complete, but its log could not be merged into it (the next update does that, "
                                "once there is room)");
    }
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
    if (!Present(database)) continue;
    const IndexStore::Links links = database_.empty() ? IndexStore::Links::kRefuse : IndexStore::Links::kFollow;
    try {
      IndexStore store(database, IndexStore::Mode::kRead, links);
      std::vector<std::string> problems;
      if (check) problems = store.Verify();
      const bool watched = index::WatcherOf(database).live;
      for (const index::TreeRecord& tree : store.Trees()) {
        bool holds = roots.empty();
        for (const std::string& root : roots) holds = holds || root.starts_with(tree.path);
        if (!holds) continue;
        const index::StoreTotals totals = store.Totals(tree.id);
        trees.push_back({store.Path(), tree.path, tree.updated, tree.started, tree.stale, store.ChangeCount(tree.id),
                         watched, totals.dirs, totals.files, totals.indexed, totals.bytes,
                         index::IsServerDatabase(database) ? store.Bytes() : DatabaseBytes(database),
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
    if (!Present(database_)) return dropped;
    ChangeLock lock(database_);
    const bool server = index::IsServerDatabase(database_);
    bool empty = dirs.empty();
    {
      IndexStore store(database_, IndexStore::Mode::kWrite);
      if (empty && server) {
        // The schema is its owner's: what goes is every tree of this host.
        for (const index::TreeRecord& tree : store.Trees()) store.LockTree(tree.path, false);
        store.Begin();
        for (const index::TreeRecord& tree : store.Trees()) store.DeleteTree(tree.id);
        store.Commit();
      } else if (!empty) {
        store.Begin();
        for (const std::string& dir : dirs) {
          const std::string root = TreePath(dir);
          if (root.empty()) continue;
          bool found = false;
          for (const index::TreeRecord& tree : store.Trees()) {
            if (tree.path != root) continue;
            if (server) store.LockTree(tree.path, false);
            store.DeleteTree(tree.id);
            found = true;
          }
          if (!found) ReportError(dir, "no tree of its own in " + index::DatabaseName(database_));
        }
        store.Commit();
        empty = store.Trees().empty();
      }
    }
    if (empty && !server) RemoveDatabase(database_);
    dropped.push_back(index::DatabaseName(database_));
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
//
// NOTES ON THE DESIGN OF THE WATCHER
//
// One thread (W, the caller of Watch) does everything; signal handlers
// only call Cancel, which sets flags and writes a byte to the wake pipe.
// A batch of changes goes through these states:
//
//   WAITING    no event read                              W: TreeWatcher::Wait
//   READING    events there to be read: the lock's mark    W: Wait's reading
//              says so to searches (unrecorded)
//   RECORDED   the directories they name are pending in    W: Wait's read
//              the database (changes), the mark cleared
//   SETTLED    no event for kSettleMs (or kMaxSettleMs     W: Wait returns
//              since the first)
//   REFRESHED  each pending directory's own entries, and   W: RefreshOwn,
//              the directories that came, whole              or Update
//   DONE       the pending directories removed (the mark   W: Settle
//              set first when more events wait)
//
// Invariants:
//   1. A directory whose entries changed is pending in the database, or
//      the mark is set, from the moment its events are read until a
//      refresh that began after them has committed (searches that find
//      neither skip the comparison of the tree).
//   2. A tree is marked stale from the start, and after events were lost,
//      until a refresh of the whole tree has taken in what changed before;
//      for as long as a limit leaves directories unwatched, it stays so.
//   3. The watches are set before the refresh that catches up, so that no
//      change in between goes unseen.
//   4. Stopped at any point, the database is whole: a refresh under way is
//      undone, and what is pending stays pending.
namespace vyn {
namespace {

// Events are gathered until none came for this long, and taken in as one
// batch: a burst of writes costs one refresh of each directory.
constexpr int kSettleMs = 50;

// Whether a link at a database's path is followed: only at one the user
// named (named is the component's Database).
IndexStore::Links LinksFor(const std::string& named) {
  return named.empty() ? IndexStore::Links::kRefuse : IndexStore::Links::kFollow;
}

// Whether dir is there to be refreshed.
bool IsDir(const std::string& dir) {
  struct stat status {};
  return stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// paths without those that lie below another of them, sorted.
std::vector<std::string> Outermost(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<std::string> outer;
  for (std::string& path : paths) {
    if (outer.empty() || !path.starts_with(outer.back())) outer.push_back(std::move(path));
  }
  return outer;
}

// The names of the subdirectories of the directory at dir that a walk
// enters, in the order it lists them; false when it cannot be listed.
bool ListSubdirs(const std::string& dir, bool follow, std::vector<std::string>& subdirs) {
  io::Fd fd(io::OpenDirectoryAt(AT_FDCWD, dir, false));
  std::vector<io::DirName> names;
  if (!fd || io::ListDirectory(fd.Get(), names) != 0) return false;
  for (const io::DirName& name : names) {
    if (name.Name == "." || name.Name == "..") continue;
    bool directory = name.Type == DT_DIR;
    if (name.Type == DT_UNKNOWN || (follow && name.Type == DT_LNK)) {
      io::Status status;
      directory = io::StatAt(fd.Get(), name.Name.c_str(), follow, status) && S_ISDIR(status.mode);
    }
    if (directory) subdirs.push_back(name.Name);
  }
  return true;
}

}  // namespace

// One tree a watcher keeps current, with the database that holds it and,
// for the first tree of each database, the lock of its watcher.
struct TVYNSearchIndex::WatchedTree {
  std::string root;
  std::string database;
  std::unique_ptr<index::WatcherLock> lock;
  index::WatcherLock* mark = nullptr;  // the lock of its database
};

void TVYNSearchIndex::MarkStale(const WatchedTree& tree, bool stale) {
  if (!Present(tree.database)) return;
  ChangeLock lock(tree.database, true);
  IndexStore store(tree.database, IndexStore::Mode::kWrite, LinksFor(database_));
  LockTreeOf(store, tree.database, tree.root, true);
  store.Begin();
  for (const index::TreeRecord& known : store.Trees()) {
    if (tree.root.starts_with(known.path)) store.SetTreeStale(known.id, stale);
  }
  store.Commit();
}

void TVYNSearchIndex::Pending(const WatchedTree& tree, const std::vector<std::string>& dirs, bool add) {
  if ((add && dirs.empty()) || !Present(tree.database)) return;
  ChangeLock lock(tree.database, true);
  IndexStore store(tree.database, IndexStore::Mode::kWrite, LinksFor(database_));
  LockTreeOf(store, tree.database, tree.root, true);
  store.Begin();
  for (const index::TreeRecord& known : store.Trees()) {
    if (!tree.root.starts_with(known.path)) continue;
    if (add) {
      store.AddChanges(known.id, dirs);
    } else {
      // None named: all of the tree's, taken in by a refresh of it whole.
      store.RemoveChanges(dirs.empty() ? store.Changes(known.id) : dirs);
    }
  }
  store.Commit();
}

bool TVYNSearchIndex::RefreshOwn(const WatchedTree& tree, const std::vector<std::string>& own,
                                 std::vector<std::string> created) {
  if (!Present(tree.database)) return true;
  ChangeLock lock(tree.database, true);
  IndexStore store(tree.database, IndexStore::Mode::kWrite, LinksFor(database_));
  LockTreeOf(store, tree.database, tree.root, true);
  const index::TreeRecord* holding = nullptr;
  const std::vector<index::TreeRecord> trees = store.Trees();
  for (const index::TreeRecord& known : trees) {
    if (tree.root.starts_with(known.path)) holding = &known;
  }
  if (!holding) return true;
  const bool follow = walk_->FollowLinks();
  // A directory the index does not know is taken in whole, from the
  // nearest one it knows; of those it knows, the subdirectories that came
  // are taken in whole and those gone go with all they held.
  std::vector<std::string> known, whole = std::move(created);
  for (const std::string& dir : own) {
    std::string at = dir;
    while (at != holding->path && !store.FindDir(at)) {
      whole.push_back(at);
      at = index::ParentDir(at);
    }
    known.push_back(at);
  }
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());
  for (const std::string& dir : known) {
    const std::optional<index::DirRecord> record = store.FindDir(dir);
    std::vector<std::string> present;
    if (!record || !ListSubdirs(dir, follow, present)) continue;
    std::vector<std::string> stored;
    for (const index::DirRecord& subdir : store.Subdirs(record->id)) stored.push_back(subdir.path);
    for (const std::string& name : present) {
      if (std::find(stored.begin(), stored.end(), dir + name + "/") == stored.end()) whole.push_back(dir + name + "/");
    }
    for (const std::string& path : stored) {
      const std::string name = path.substr(dir.size(), path.size() - dir.size() - 1);
      if (std::find(present.begin(), present.end(), name) == present.end()) whole.push_back(path);
    }
  }
  whole = Outermost(std::move(whole));
  // What lies in a directory taken in whole is covered by it.
  std::erase_if(known, [&whole](const std::string& dir) {
    return std::any_of(whole.begin(), whole.end(), [&dir](const std::string& w) { return dir.starts_with(w); });
  });

  index::RefreshOptions options = RefreshOptionsOf(options_);
  options.namesRepeat = walk_->FileMasks().find(';') != std::string::npos;
  options.quickCheck = false;
  options.own = known;
  options.whole = whole;
  LeaveOutDatabase(tree.database, options);
  TVYNIndexProgress progress{index::DatabaseName(tree.database), tree.root, {}};
  index::Refresh refresh(store, holding->id, holding->path, options);
  Refreshing run{*this, refresh, progress, tree.root, tree.root};
  // The walk as an update sets it, put back when this ends.
  WalkScope scope(*walk_);
  walk_->SetContentThreads(options_.Threads);
  const bool recurse = walk_->RecurseSubDirs();
  walk_->SetRecurseSubDirs(false);
  for (const std::string& dir : known) {
    if (!cancel_) run.Walk(dir);
  }
  walk_->SetRecurseSubDirs(recurse);
  for (const std::string& dir : whole) {
    if (!cancel_ && IsDir(dir)) run.Walk(dir);
  }
  const bool done = run.Finish();
  lastCounts_ = CountsOf(refresh.Counts());
  return done;
}

void TVYNSearchIndex::Watch() {
  cancel_ = false;
  watchStop_ = false;
  if (wakeRead_ < 0) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw EIndexError(std::string("cannot watch: ") + std::strerror(errno));
    }
    wakeRead_ = pipeEnds[0];
    wake_ = pipeEnds[1];
  }
  // What an earlier Cancel wrote wakes nothing now.
  for (char drained[64]; read(wakeRead_, drained, sizeof drained) > 0;) {
  }

  std::vector<WatchedTree> trees;
  const std::string given = walk_->Dirs();
  for (const std::string& dir : walk::SplitList(given)) {
    WatchedTree tree;
    tree.root = TreePath(dir);
    if (tree.root.empty()) continue;
    tree.database = database_;
    if (tree.database.empty()) {
      index::CacheDir(true);
      tree.database = VYNQIndexFindDatabase(tree.root);
      if (tree.database.empty()) tree.database = VYNQIndexDefaultDatabase(tree.root);
    }
    for (WatchedTree& other : trees) {
      if (other.database == tree.database) tree.mark = other.mark;  // one lock per database
    }
    if (!tree.mark) {
      tree.lock = std::make_unique<index::WatcherLock>(tree.database);
      tree.mark = tree.lock.get();
    }
    trees.push_back(std::move(tree));
  }
  std::vector<std::string> roots;
  for (const WatchedTree& tree : trees) roots.push_back(tree.root);
  const std::unique_ptr<index::TreeWatcher> watcher = index::MakeTreeWatcher(filesystemMarks_, roots);
  // Its own writes are no changes, where a database lies in its tree
  // (named as the tree names it, its links resolved).
  for (const WatchedTree& tree : trees) {
    const size_t slash = tree.database.rfind('/');
    std::string reason;
    const std::string holder =
        index::TreePath(slash == std::string::npos ? "." : tree.database.substr(0, slash + 1), reason);
    if (holder.empty()) continue;
    const std::string name = tree.database.substr(slash == std::string::npos ? 0 : slash + 1);
    for (const char* suffix : index::kDatabaseFiles) watcher->Ignore(holder + name + suffix);
  }
  const bool follow = walk_->FollowLinks();
  // A walk that leaves entries out is refreshed from each changed
  // directory down, as an update of it is; one that takes everything, one
  // directory's own entries at a time.
  const bool byDirectory = TakesEverything(*walk_);

  // Refreshes the whole tree, through an update of it; false when stopped.
  auto refreshTree = [&](const WatchedTree& tree) {
    walk_->SetDirs(tree.root);
    const bool done = Update();
    walk_->SetDirs(given);
    return done;
  };
  TVYNIndexWatchState state;
  state.Kind = watcher->Kind();
  // Watched first, so that nothing that changes during the first refresh
  // is missed; stale until that refresh has taken in what changed while
  // no watcher ran (invariants 2, 3).
  auto catchUp = [&] {
    for (const WatchedTree& tree : trees) {
      MarkStale(tree, true);
      const bool whole = watcher->Add(tree.root, follow);
      state.LimitReached = state.LimitReached || !whole;
      if (!refreshTree(tree)) return false;
      Pending(tree, {}, false);
      if (whole) MarkStale(tree, false);
    }
    state.Watched = static_cast<int64_t>(watcher->Count());
    return true;
  };
  for (const WatchedTree& tree : trees) state.Trees.push_back(tree.root);
  if (!catchUp()) return;
  if (onWatch_) onWatch_(this, state);
  ReleaseFreedMemory();

  // What each tree has pending in its database, of this batch. The mark
  // is set from the read of events that told something until their
  // directories are recorded (invariant 1).
  std::vector<std::vector<std::string>> recorded(trees.size());
  auto read = [&](const index::WatchChanges& changes) {
    for (size_t t = 0; t < trees.size(); ++t) {
      std::vector<std::string> fresh;
      for (const std::string& dir : changes.dirs) {
        if (dir.starts_with(trees[t].root) &&
            std::find(recorded[t].begin(), recorded[t].end(), dir) == recorded[t].end()) {
          fresh.push_back(dir);
        }
      }
      if (fresh.empty()) continue;
      trees[t].mark->SetUnrecorded(true);
      Pending(trees[t], fresh, true);
      recorded[t].insert(recorded[t].end(), fresh.begin(), fresh.end());
    }
    for (const WatchedTree& tree : trees) tree.mark->SetUnrecorded(false);
  };
  // Events read after a batch's refresh, for the next.
  index::WatchChanges next;
  while (!watchStop_) {
    index::WatchChanges changes = std::move(next);
    next = {};
    watcher->Wait(wakeRead_, kSettleMs, changes, read);
    if (watchStop_) break;
    state.Lost = changes.lost;
    state.Changed = 0;
    state.Counts = {};
    if (changes.lost) {
      for (auto& dirs : recorded) dirs.clear();
      if (!catchUp()) return;
    } else {
      std::vector<std::vector<std::string>> refreshed(trees.size());
      for (size_t t = 0; t < trees.size(); ++t) {
        const WatchedTree& tree = trees[t];
        std::vector<std::string> dirs, created;
        for (std::string dir : changes.dirs) {
          if (!dir.starts_with(tree.root)) continue;
          while (dir != tree.root && !IsDir(dir)) dir = index::ParentDir(dir);
          dirs.push_back(dir);
        }
        for (const std::string& dir : changes.created) {
          if (dir.starts_with(tree.root) && IsDir(dir)) created.push_back(dir);
        }
        std::sort(dirs.begin(), dirs.end());
        dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
        if (dirs.empty()) continue;
        state.Changed += static_cast<int64_t>(dirs.size());
        bool done = true;
        if (byDirectory) {
          done = RefreshOwn(tree, dirs, created);
          state.Counts += lastCounts_;
        } else {
          for (const std::string& dir : Outermost(dirs)) {
            if (!done || watchStop_) break;
            walk_->SetDirs(dir);
            done = Update();
            walk_->SetDirs(given);
            state.Counts += lastCounts_;
          }
        }
        if (!done || watchStop_) return;  // what is pending stays so (invariant 4)
        refreshed[t] = std::move(recorded[t]);
        recorded[t].clear();
      }
      // What came during the refreshes is recorded before what they took
      // in is no longer pending, and stays so for the next batch.
      watcher->ReadNow(next);
      read(next);
      for (size_t t = 0; t < trees.size(); ++t) {
        std::erase_if(refreshed[t], [&](const std::string& dir) {
          return std::find(recorded[t].begin(), recorded[t].end(), dir) != recorded[t].end();
        });
        if (!refreshed[t].empty()) Pending(trees[t], refreshed[t], false);
      }
    }
    ++state.Batches;
    state.Watched = static_cast<int64_t>(watcher->Count());
    if (onWatch_) onWatch_(this, state);
    ReleaseFreedMemory();
  }
}

}  // namespace vyn
