// The index component: TVYNSearchIndex builds and refreshes the index of
// directory trees (an SQLite database of each file's trigrams with the
// identity, size and times that tell a change), walking them with a file
// search's masks and filters; it says what an index holds and removes it.
// By default each tree has its own database under the user's cache
// directory.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "platform/Persistent.h"

namespace vyn {

// What an update counted, of one tree or summed over several.
struct TVYNIndexCounts {
  int64_t Dirs = 0;       // directories entered
  int64_t Files = 0;      // regular files the walk found
  int64_t Read = 0;       // files read (new or changed)
  int64_t Bytes = 0;      // bytes read
  int64_t Unchanged = 0;  // size, times and identity as stored: not read
  int64_t Moved = 0;      // a file gone from one place found at another, not read again
  int64_t Removed = 0;    // stored, but no longer found by the walk
  int64_t Failed = 0;     // could not be read: every search reads them
  int64_t Quick = 0;      // trees found unchanged by listing them beside what was stored, without a walk

  // Adds more's counts to these.
  TVYNIndexCounts& operator+=(const TVYNIndexCounts& more);
};

// How an update reads and writes, besides its walk.
struct TVYNIndexRefreshOptions {
  int Threads = 0;  // reading threads; 0: one per processor
  // A batch (one transaction) ends after this many trigrams or files.
  int64_t BatchGrams = 8 << 20;
  int64_t BatchFiles = 20'000;
  // A file changed this close to its reading may change again within the
  // resolution of its times: it is read again by the next update.
  int64_t RecentNs = 2'000'000'000;
  // A tree that the walk takes whole (masks "*", no filter) is first
  // compared with what the last update packed of it, by listing its
  // directories, and packed again by an update that walked it. Cleared:
  // every update walks, and packs nothing.
  bool QuickCheck = true;
  // Files left out by identity (device, inode), besides the database's
  // own files, which an update always leaves out.
  std::vector<std::pair<uint64_t, uint64_t>> LeaveOut;
};

// What an update has done so far.
struct TVYNIndexProgress {
  std::string Database;
  std::string Dir;  // the directory the walk entered last, named as the update was given it
  TVYNIndexCounts Counts;
};

// One tree of an index.
struct TVYNIndexTree {
  std::string Database;
  std::string Path;     // absolute, ending in '/'; empty for a database that cannot be read
  int64_t Updated = 0;  // end of its last complete update, ns since 1970; 0: none
  int64_t Started = 0;  // start of its last update; after Updated: that one did not finish
  bool Stale = false;   // its watcher lost track of changes; searches compare the tree
  int64_t Pending = 0;  // changes its watcher saw and has not read yet
  bool Watched = false;  // a watcher of its database is running
  int64_t Dirs = 0;
  int64_t Files = 0;
  int64_t Indexed = 0;  // files whose trigrams are stored; the others are read by every search
  int64_t Bytes = 0;    // the files' sizes when they were read
  int64_t DatabaseBytes = 0;
  // Why the database cannot be read (a damaged one in the cache
  // directory), or what its check found; empty when all is well.
  std::vector<std::string> Problems;
};

using TVYNQOnIndexProgressEvent = TEvent<TObject*, const TVYNIndexProgress&>;

// What a watcher says as it goes: once it watches every tree, and after
// each batch of changes it took in.
struct TVYNIndexWatchState {
  std::vector<std::string> Trees;  // as the index names them
  std::string Kind;                // what watches them: "fanotify" or "inotify"
  int64_t Watched = 0;             // directories watched
  int64_t Batches = 0;             // batches taken in so far
  int64_t Changed = 0;             // directories the last batch refreshed
  TVYNIndexCounts Counts;          // what the last batch's refreshes did
  // Changes were lost (the event queue overflowed) and the trees were
  // compared with the index again; or the watch limit left directories
  // unwatched, and searches compare the trees with the index.
  bool Lost = false;
  bool LimitReached = false;
};
using TVYNQOnIndexWatchEvent = TEvent<TObject*, const TVYNIndexWatchState&>;

class TVYNSearchIndex : public TComponent {
  VYN_CLASS(TVYNSearchIndex, TComponent);

 public:
  explicit TVYNSearchIndex(TComponent* owner = nullptr);
  ~TVYNSearchIndex() override;

  // The database file. Empty (the default): each tree's own database under
  // the cache directory (VYNQIndexDefaultDatabase), or the one of a tree
  // that holds it.
  const std::string& Database() const { return database_; }
  void SetDatabase(const std::string& value) { database_ = value; }
  // Threads that read files during an update; 0 (the default) one per
  // processor.
  int Threads() const { return options_.Threads; }
  void SetThreads(int value) { options_.Threads = value < 0 ? 0 : value; }
  // The batch sizes of an update, how recent a change must be for a file
  // to be read again at the next update and the quick check, besides
  // Threads.
  const TVYNIndexRefreshOptions& RefreshOptions() const { return options_; }
  void SetRefreshOptions(const TVYNIndexRefreshOptions& value) { options_ = value; }

  // The walk of an update: its Dirs are the trees (or parts of trees) to
  // index, its masks (here "*" to begin with) and filters say which files.
  // Its template, threading, found list and events are the update's own
  // while Update runs.
  TVYNSearchFileGrep& Walk() { return *walk_; }

  // Builds or refreshes the index of each of Walk's Dirs: files that are
  // new or whose size, times or identity changed are read (on Threads
  // threads), files the walk no longer finds are removed, a file moved
  // within the tree is taken over without reading; when the walk takes
  // every entry (masks "*", no filter), each tree is first compared with
  // what the last update packed of it, by listing its directories, and one
  // where nothing changed is not walked. Writes one transaction
  // per batch. False when cancelled: the batch under way is undone, the
  // batches before it stay. A directory that cannot be indexed is reported
  // through OnFileError and the others go on. Raises index::EIndexError
  // when a database cannot be opened or written.
  bool Update();
  // Asks a running update to stop at its next entry; may be called from
  // any thread and from a signal handler.
  void Cancel();
  // After an update that Cancel stopped: whether it undid a batch under
  // way (false when it stopped after a tree's last commit, that tree's
  // index complete).
  bool LastUndidBatch() const { return undone_; }
  // Keeps the index of each of Walk's Dirs current until Cancel: watches
  // every directory of each tree (inotify), holds the lock that tells
  // searches a watcher is live, records in the database the directories
  // whose entries changed as the changes come, a batch at a time, and
  // refreshes each of them. A tree is marked stale, so that searches
  // compare it with the index, from the start until a refresh of the whole
  // tree has taken in what changed before, after the event queue
  // overflowed until the same, and for as long as the watch limit leaves
  // directories unwatched. Stopped, the database stays whole (a refresh
  // under way is undone). Raises index::EIndexError when it cannot start
  // (another watcher of an index runs, no inotify).
  void Watch();
  // Whether Watch marks the file systems of its trees with fanotify, where
  // the process may (CAP_SYS_ADMIN) and each can be marked: one mark for
  // all of a file system's directories, whatever the watch limit, but
  // events of the whole file system to pass over. Cleared, or where it may
  // not, inotify watches each directory. Set by default.
  bool FilesystemMarks() const { return filesystemMarks_; }
  void SetFilesystemMarks(bool value) { filesystemMarks_ = value; }
  const TVYNQOnIndexWatchEvent& OnWatch() const { return onWatch_; }
  void SetOnWatch(TVYNQOnIndexWatchEvent handler) { onWatch_ = std::move(handler); }

  // The counts of the last update, summed over its directories.
  const TVYNIndexCounts& LastCounts() const { return lastCounts_; }

  // The trees of Database, or without one, of the databases that hold each
  // of dirs (all the default databases when dirs is empty, a damaged one
  // as an entry without a tree that says why). A directory without an
  // index gives nothing. With check, each database is also checked
  // (SQLite's quick check, the trigram table's integrity check).
  std::vector<TVYNIndexTree> Status(const std::vector<std::string>& dirs, bool check = false);
  // Removes the index of each of dirs: with Database, those trees from it
  // (the whole database when dirs is empty or none is left), otherwise each
  // directory's own default database, also one that is damaged. Answers
  // the databases removed or changed. A directory that is only part of an indexed tree is reported
  // through OnFileError; one without any index is passed over.
  std::vector<std::string> Drop(const std::vector<std::string>& dirs);

  // Called on the caller's thread as an update goes, after each directory
  // and while the last writes are made.
  const TVYNQOnIndexProgressEvent& OnProgress() const { return onProgress_; }
  void SetOnProgress(TVYNQOnIndexProgressEvent handler) { onProgress_ = std::move(handler); }
  // A path that could not be indexed or read, and why.
  const TVYNQOnFileErrorEvent& OnFileError() const { return onFileError_; }
  void SetOnFileError(TVYNQOnFileErrorEvent handler) { onFileError_ = std::move(handler); }

  // After Name and Tag: Database, Threads, OnProgress, OnFileError.
  static void Publish(TPublisher<TVYNSearchIndex>& p);

 private:
  // One refresh fed by the walk, and one tree of a watcher; in
  // VYNSearchIndex.cpp.
  struct Refreshing;
  struct WatchedTree;
  bool UpdateDir(const std::string& dir, TVYNIndexCounts& total);
  // A watcher's work on one tree's database: its stale mark; the
  // directories pending (added, or removed: with none named, all); the
  // refresh of the own entries of the directories in own and of those
  // that came whole. RefreshOwn answers false when stopped.
  void MarkStale(const WatchedTree& tree, bool stale);
  void Pending(const WatchedTree& tree, const std::vector<std::string>& dirs, bool add);
  bool RefreshOwn(const WatchedTree& tree, const std::vector<std::string>& own, std::vector<std::string> created);
  void ReportError(const std::string& path, const std::string& reason);
  // The tree path of dir (VYNQIndexTreePath), or empty once reported.
  std::string TreePath(const std::string& dir);

  std::string database_;
  TVYNIndexRefreshOptions options_;
  std::unique_ptr<TVYNSearchFileGrep> walk_;
  std::atomic<bool> cancel_{false};
  bool undone_ = false;
  // While Watch runs: stops it. The pipe that wakes its wait is made by
  // the first Watch and kept until the index goes, so that a Cancel (from
  // another thread or a signal handler) never writes to a descriptor
  // closed, or open for something else, since it read wake_.
  std::atomic<bool> watchStop_{false};
  std::atomic<int> wake_{-1};
  int wakeRead_ = -1;
  bool filesystemMarks_ = true;
  TVYNQOnIndexWatchEvent onWatch_;
  TVYNIndexCounts lastCounts_;
  TVYNQOnIndexProgressEvent onProgress_;
  TVYNQOnFileErrorEvent onFileError_;
};

// The directory of the default databases: $XDG_CACHE_HOME/vynsearch when
// that is an absolute path, else ~/.cache/vynsearch. Raises
// index::EIndexError when neither can be found.
std::string VYNQIndexCacheDir();
// The default database of the tree at dir (absolute, ending in '/'): a file
// in the cache directory named after the tree's last component and a hash
// of its whole path.
std::string VYNQIndexDefaultDatabase(const std::string& dir);
// The default database of a tree that holds dir (absolute, ending in '/'),
// or empty when there is none.
std::string VYNQIndexFindDatabase(const std::string& dir);
// The absolute path of dir with symbolic links resolved, ending in '/';
// empty with reason set when it cannot be resolved or is no directory.
std::string VYNQIndexTreePath(const std::string& dir, std::string& reason);

}  // namespace vyn
