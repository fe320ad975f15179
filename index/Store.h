// The index database: the trees it covers, their directories and files
// with what a refresh compares (device, inode, size, times), the walk's
// order, and each file's trigrams. One interface over two stores, an SQLite
// file (trigrams in an FTS5 table) and a PostgreSQL server (trigrams as
// intarray sets); each renders a prefilter's tree in its own query language,
// and everything they hand out is plain C++.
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

// The query_int expression (PostgreSQL's intarray) over a file's set for a
// kMatch prefilter, cut at the same depth as the MATCH expression; empty
// where that leaves nothing, and for the other kinds.
std::string QueryInt(const Prefilter& prefilter);

// ---------------------------------------------------------------- the server

// Whether database names a PostgreSQL server rather than an SQLite file: a
// postgresql:// or postgres:// URI, or a libpq connection string (one that
// holds '=', as "host=... dbname=..." or "service=...").
bool IsServerDatabase(const std::string& database);

// A searcher's mount of a tree that a crawler indexed under another root:
// the trees of host (any host when empty) at or below from are seen under
// to. Both absolute, ending in '/'.
struct RootMapping {
  std::string host;
  std::string from;
  std::string to;
};
// "FROM=TO" or "HOST:FROM=TO" as a mapping, paths made to end in '/';
// false with reason set when it is not one.
bool ParseRootMapping(const std::string& text, RootMapping& mapping, std::string& reason);

// How a store on a server names the trees: each is keyed by the host that
// indexed it and its root there. A store sees the trees of host (this
// machine's name when empty) under their own roots, and those that roots
// map under their mapped ones.
struct ServerOptions {
  std::string host;
  std::vector<RootMapping> roots;
};

// database as messages name it: a file as it is, a server's connection as
// its settings without a password.
std::string DatabaseName(const std::string& database);
// Whether database is a server's connection string that holds a password,
// which would show in the process list and in the user's shell history.
bool HasPassword(const std::string& database);

// The roles of an index on a server: the owner of its schema, the updaters
// (who write the trees) and the searchers (who only read).
struct ServerRoles {
  std::string owner = "vynsearch_owner";
  std::string updater = "vynsearch_updater";
  std::string searcher = "vynsearch_searcher";
};
// The SQL that an administrator runs (psql) to make the index on the
// server that database names: the roles, a database of the name that
// database gives (or "vynsearch") owned by the owner, the intarray
// extension, the schema and its tables, and the grants. Creates no
// password.
std::string SchemaScript(const std::string& database, const ServerRoles& roles = {});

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

  // The interface each store implements (StoreEngine.h).
  class Engine;

  // Opens the index at path; kWrite creates it (for its owner alone) when
  // it does not exist. A file that is not an index of ours, or of a newer
  // layout, is refused (and left untouched). A path that IsServerDatabase
  // connects to that server instead, whose schema the administrator made
  // (vynsearch index init), with server saying which trees it sees; links
  // do not apply there.
  IndexStore(const std::string& path, Mode mode, Links links = Links::kFollow, const ServerOptions& server = {});
  explicit IndexStore(std::unique_ptr<Engine> engine);
  ~IndexStore();
  IndexStore(const IndexStore&) = delete;
  IndexStore& operator=(const IndexStore&) = delete;

  // The database as messages name it: the file, or the server's connection
  // without its password.
  const std::string& Path() const;
  // Another connection to the same database, as this one was opened.
  std::unique_ptr<IndexStore> Reopen(Mode mode) const;
  // Makes this connection the one updater of the tree at path (as Trees
  // name it) until it closes: on a server, another updater of that tree
  // makes it wait, or without wait raise EIndexError naming that updater.
  // A file has its own lock beside it (taken by the component), and this
  // does nothing there.
  void LockTree(const std::string& path, bool wait);
  // The room the database takes: the file and its log, or on a server the
  // tables of the trees it sees.
  int64_t Bytes();

  // All writes go between Begin and Commit; Rollback undoes everything
  // since Begin.
  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // Moves what the write-ahead log holds into the database and empties
  // the log, so that the next connection finds nothing to read in it; a
  // server keeps its own log, and this does nothing there.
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
  std::unique_ptr<Engine> engine_;
};

}  // namespace vyn::index
