// The index database: the trees it covers, their directories and files
// with what a refresh compares (device, inode, size, times), the walk's
// order, and each file's trigrams in an FTS5 table. The one unit that speaks
// SQLite's C API and FTS5's query language, into which it renders a
// prefilter's tree; everything it hands out is plain C++.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/Grams.h"
#include "index/Prefilter.h"
#include "platform/Exceptions.h"

struct sqlite3;

namespace vyn::index {

// A database that cannot be opened, read or written, or a file that is not
// an index of ours. The message names the database.
class EIndexError : public Exception {
 public:
  using Exception::Exception;
};
// No room to write (a full disk, the user's quota, the file size limit):
// what the database was writing is undone, and what it held before stays
// whole.
class EIndexFull : public EIndexError {
 public:
  using EIndexError::EIndexError;
};

// What a refresh compares to tell that a file may have changed.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified = 0;  // nanoseconds since 1970
  int64_t changed = 0;   // status change, nanoseconds since 1970
  bool operator==(const FileStamp&) const = default;
};

struct TreeRecord {
  int64_t id = 0;
  std::string path;      // absolute, ending in '/'
  int64_t updated = 0;   // end of the last complete update, ns since 1970; 0: none yet
  int64_t started = 0;   // start of the last update, ns since 1970; after updated: it did not finish
  // A watcher lost track of it (a restart, a full event queue, too few
  // watches): what it holds is as of its last update until one completes.
  bool stale = false;

  // Whether the first update never finished, and whether a later one was
  // cut short.
  bool NeverCompleted() const { return updated == 0; }
  bool CutShort() const { return updated != 0 && started > updated; }
};

// A directory; the walk entered it as the pos-th subdirectory of parent.
// The directory that holds dir (both ending in '/'); "" for "/".
std::string ParentDir(const std::string& dir);

struct DirRecord {
  int64_t id = 0;
  int64_t tree = 0;
  int64_t parent = 0;  // 0 for a tree's own directory
  std::string path;    // absolute, ending in '/'
  int64_t pos = 0;
};

// A file; the walk reported it as the pos-th entry of its directory.
struct FileRecord {
  int64_t id = 0;
  int64_t dir = 0;
  std::string name;
  int64_t pos = 0;
  FileStamp stamp;
  // Its trigrams are in the table; otherwise it was not read (an error, or
  // too large) and every search reads it.
  bool indexed = false;
};

// ---------------------------------------------------------------- the trigram table's queries

// Groups nested deeper than this in a MATCH expression are left out (they
// admit every file), which keeps the FTS5 parser within its stack.
inline constexpr int kMaxMatchDepth = 32;

// The FTS5 MATCH expression over the trigram table for a kMatch prefilter:
// the files whose sets satisfy its tree, or more where the depth limit
// cuts the tree. Empty when so cut it admits every file, and for the other
// kinds, which no expression states.
std::string Fts5Match(const Prefilter& prefilter);

// text as one FTS5 string: in double quotes, each double quote doubled, so
// that nothing in it is read as syntax.
std::string QuoteMatchString(std::string_view text);

// ---------------------------------------------------------------- the store

struct StoreTotals {
  int64_t dirs = 0;
  int64_t files = 0;
  int64_t indexed = 0;  // files whose trigrams are stored
  int64_t bytes = 0;    // their sizes at the update
};

class IndexStore {
 public:
  enum class Mode { kRead, kWrite };
  // Whether a link at path itself is followed: a default database under
  // the cache directory never is, a database the user named is opened as
  // given. A database is never created through a link either way.
  enum class Links { kFollow, kRefuse };

  // Opens the index at path; kWrite creates it (for its owner alone) when
  // it does not exist. A file that is not an index of ours, or of a newer
  // layout, is refused (and left untouched).
  IndexStore(const std::string& path, Mode mode, Links links = Links::kFollow);
  ~IndexStore();
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

  const std::string& Path() const { return path_; }

  // All writes go between Begin and Commit; Rollback undoes everything
  // since Begin.
  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }
  // Moves what the write-ahead log holds into the database and empties
  // the log, so that the next connection finds nothing to read in it.
  void Checkpoint();
  // After a write that found the disk full: undoes the transaction under
  // way and gives back the room its pages took in the log, where the log
  // can be emptied; never raises.
  void RecoverFromFull() noexcept;
  // Merges the trigram table's segments into one, a step (some 0.3 s) at
  // a time, the first step with first set; false once nothing was left to
  // merge. Each batch of an update writes a segment, and every query reads
  // each segment's entries for its trigrams: after a full update of the
  // standard library eleven of them made a rare term's query take three
  // times as long.
  bool MergeStep(bool first);

  std::vector<TreeRecord> Trees();
  int64_t AddTree(const std::string& path);
  void SetTreeUpdated(int64_t tree, int64_t updated);
  // Marks the start of an update, committed before its first batch, so
  // that one cut short is told by its start after its end.
  void SetTreeStarted(int64_t tree, int64_t started);
  void SetTreeStale(int64_t tree, bool stale);

  // The paths a watcher saw change in tree and has not read again yet:
  // directories (ending in '/') and files. Added, counted and removed in
  // whatever transaction is open (each alone in one of its own without).
  void AddChanges(int64_t tree, const std::vector<std::string>& paths);
  int64_t ChangeCount(int64_t tree);
  std::vector<std::string> Changes(int64_t tree);
  void RemoveChanges(const std::vector<std::string>& paths);

  // SQLite's quick_check and the trigram table's own integrity check: the
  // problems found, empty when there are none.
  std::vector<std::string> Verify();
  // Removes the tree with its directories, files and trigrams.
  void DeleteTree(int64_t tree);
  // Moves the directories of tree from into tree into, and removes from.
  void MergeTree(int64_t from, int64_t into);

  // The directories whose path starts with prefix (all with "").
  std::vector<DirRecord> Dirs(const std::string& prefix);
  // The directories that dir holds, by position.
  std::vector<DirRecord> Subdirs(int64_t dir);
  // The directory at path, or of that id, if the index knows it.
  std::optional<DirRecord> FindDir(const std::string& path);
  std::optional<DirRecord> DirById(int64_t id);
  int64_t AddDir(const DirRecord& dir);
  void SetDirPlace(int64_t dir, int64_t parent, int64_t pos);
  void DeleteDir(int64_t dir);

  // Every file, in the order they were stored.
  std::vector<FileRecord> Files();
  // The files of one directory, by position.
  std::vector<FileRecord> FilesIn(int64_t dir);
  // What a refresh compares the tree under path with, packed (empty when
  // none is stored); any change to the trees, directories or files drops
  // every one.
  std::string Check(const std::string& path);
  void SetCheck(const std::string& path, const std::string& body);
  // Adds a file with its trigrams, ascending (or, with grams null, as not
  // indexed); answers its id.
  int64_t AddFile(const FileRecord& file, const std::vector<GramId>* grams);
  // New content: the stamp and the trigrams (null: not indexed).
  void SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams);
  // The same content under another place (a move, a rename, a new walk
  // order); the stamp may differ in its status-change time.
  void SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                    const FileStamp& stamp);
  void DeleteFile(int64_t file);
  // The trigrams (and runs of four) stored of file, ascending; false for a
  // file that is not indexed.
  bool FileGrams(int64_t file, std::vector<GramId>& grams);

  // The files that prefilter admits: those whose trigrams satisfy it, and
  // every file that is not indexed. Each is handed to found with its
  // directory's id, its name and its position.
  void Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found);

  StoreTotals Totals(int64_t tree);

 private:
  class Statement;
  Statement& Prepare(int slot, const char* sql);
  std::optional<DirRecord> OneDir(Statement& query);
  [[noreturn]] void Fail(const std::string& what) const;
  void Exec(const char* sql);
  void CreateSchema();
  void InsertGrams(int64_t file, const std::vector<GramId>& grams);
  // Before the first change to the trees, directories or files in a
  // transaction: what refreshes compare with no longer holds.
  void Changing();
  void DeleteGrams(int64_t file);

  std::string path_;
  int layout_ = 0;
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Statement>> statements_;
  bool inTransaction_ = false;
  bool checksDropped_ = false;
};

}  // namespace vyn::index
