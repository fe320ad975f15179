// The index database in an SQLite file, through SQLite's C API: schema,
// statements, the MATCH expressions of prefilter trees, and the trigram
// documents of the FTS5 table, which keeps no copy of what it indexes: each
// file's set is kept compact in a table of its own (apart from the small
// rows that every refresh reads) and given back when the file's entry is
// replaced or goes.
#include "index/StoreEngine.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "io/Descriptor.h"

namespace vyn::index {
namespace {

// "VYNI" in the database header: files of ours, whatever their name.
constexpr int32_t kApplicationId = 0x56594E49;
// The layout of the tables below; a database of a later layout is refused.
// Layout 2 stores the runs of four of dense files beside their trigrams;
// a layout 1 database (trigrams only) reads the same, and is marked
// layout 2 when written to, so that a version that reads only trigrams
// refuses it from then on. Layout 3 adds each tree's start of its last
// update and its stale mark, and the changes a watcher saw; an older
// database reads as one whose updates all finished, and gets them when
// first written to.
constexpr int kSchemaVersion = 3;
constexpr int kBusyTimeoutMs = 10'000;
// Pages kept in memory per connection, in KiB (negative: KiB for SQLite).
constexpr int kCacheKiB = 64 << 10;

constexpr const char* kSchema = R"sql(
CREATE TABLE trees(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  updated INTEGER NOT NULL DEFAULT 0,
  started INTEGER NOT NULL DEFAULT 0,
  stale INTEGER NOT NULL DEFAULT 0);
CREATE TABLE dirs(
  id INTEGER PRIMARY KEY,
  tree INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  path BLOB NOT NULL UNIQUE,
  pos INTEGER NOT NULL);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  dir INTEGER NOT NULL,
  name BLOB NOT NULL,
  pos INTEGER NOT NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  changed INTEGER NOT NULL,
  indexed INTEGER NOT NULL,
  UNIQUE(dir, name));
CREATE INDEX files_unindexed ON files(id) WHERE indexed = 0;
CREATE TABLE sets(
  file INTEGER PRIMARY KEY,
  grams BLOB NOT NULL);
CREATE VIRTUAL TABLE grams USING fts5(body, tokenize='ascii', detail=none, content='', columnsize=0);
)sql";

// What a refresh compares a tree's listings with, packed; every change
// to the trees, directories or files drops them all.
constexpr const char* kChecksSchema = "CREATE TABLE IF NOT EXISTS checks(path BLOB PRIMARY KEY, body BLOB NOT NULL)";
// What a watcher saw change and has not read again.
constexpr const char* kChangesSchema =
    "CREATE TABLE IF NOT EXISTS changes(path BLOB PRIMARY KEY, tree INTEGER NOT NULL)";
// What layout 3 adds to the trees of an older database.
constexpr const char* kTreeStates =
    "ALTER TABLE trees ADD COLUMN started INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE trees ADD COLUMN stale INTEGER NOT NULL DEFAULT 0";

// ORDER STATEMENTS: one slot per statement, prepared when first used.
enum Slot {
  kBegin,
  kCommit,
  kRollback,
  kTrees,
  kAddTree,
  kSetTreeUpdated,
  kSetTreeStarted,
  kSetTreeStale,
  kAddChange,
  kChangeCount,
  kChanges,
  kRemoveChange,
  kMergeStep,
  kMergeTree,
  kDropTree,
  kDirs,
  kSubdirs,
  kFindDir,
  kDirById,
  kAddDir,
  kSetDirPlace,
  kDeleteDir,
  kFiles,
  kFilesIn,
  kLastFile,
  kAddFile,
  kSetFileContent,
  kSetFilePlace,
  kDeleteFile,
  kFileGrams,
  kInsertSet,
  kDeleteSet,
  kInsertGrams,
  kDeleteGrams,
  kEveryFile,
  kUnindexed,
  kMatching,
  kTotals,
  kDirCount,
  kCheck,
  kSetCheck,
  kDropChecks,
  kSlotCount,
};

constexpr const char* kFileColumns =
    "f.id, f.dir, f.name, f.pos, f.device, f.inode, f.size, f.modified, f.changed, f.indexed";

int64_t Signed(uint64_t value) { return static_cast<int64_t>(value); }

}  // namespace

// The store in an SQLite file.
class SqliteStore final : public IndexStore::Engine {
 public:
  SqliteStore(const std::string& path, Mode mode, Links links);
  ~SqliteStore() override;

  const std::string& Path() const override { return path_; }
  std::unique_ptr<IndexStore> Reopen(Mode mode) const override { return std::make_unique<IndexStore>(path_, mode); }
  void LockTree(const std::string&, bool) override {}
  void Begin() override;
  void Commit() override;
  void Rollback() override;
  bool InTransaction() const override { return inTransaction_; }
  void Checkpoint() override;
  void RecoverFromFull() noexcept override;
  bool MergeStep(bool first) override;
  std::vector<TreeRecord> Trees() override;
  int64_t AddTree(const std::string& path) override;
  void SetTreeUpdated(int64_t tree, int64_t updated) override;
  void SetTreeStarted(int64_t tree, int64_t started) override;
  void SetTreeStale(int64_t tree, bool stale) override;
  void AddChanges(int64_t tree, const std::vector<std::string>& paths) override;
  int64_t ChangeCount(int64_t tree) override;
  std::vector<std::string> Changes(int64_t tree) override;
  void RemoveChanges(const std::vector<std::string>& paths) override;
  std::vector<std::string> Verify() override;
  void DeleteTree(int64_t tree) override;
  void MergeTree(int64_t from, int64_t into) override;
  std::vector<DirRecord> Dirs(const std::string& prefix) override;
  std::vector<DirRecord> Subdirs(int64_t dir) override;
  std::optional<DirRecord> FindDir(const std::string& path) override;
  std::optional<DirRecord> DirById(int64_t id) override;
  int64_t AddDir(const DirRecord& dir) override;
  void SetDirPlace(int64_t dir, int64_t parent, int64_t pos) override;
  void DeleteDir(int64_t dir) override;
  std::vector<FileRecord> Files() override;
  std::vector<FileRecord> FilesIn(int64_t dir) override;
  std::string Check(const std::string& path) override;
  void SetCheck(const std::string& path, const std::string& body) override;
  int64_t AddFile(const FileRecord& file, const std::vector<GramId>* grams) override;
  void SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) override;
  void SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                    const FileStamp& stamp) override;
  void DeleteFile(int64_t file) override;
  bool FileGrams(int64_t file, std::vector<GramId>& grams) override;
  void Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) override;
  StoreTotals Totals(int64_t tree) override;
  int64_t Bytes() override;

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

// ---------------------------------------------------------------- Statement

class SqliteStore::Statement {
 public:
  Statement(SqliteStore& store, const char* sql) : store_(store) {
    if (sqlite3_prepare_v3(store.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
      store.Fail("cannot prepare a statement");
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  // Bytes as a blob; the empty text binds the empty blob, not NULL.
  Statement& Bind(int index, std::string_view bytes) {
    Check(sqlite3_bind_blob64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindText(int index, std::string_view text) {
    Check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }

  // True with a row to read; false when done (the statement is then reset).
  bool Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) {
      sqlite3_clear_bindings(stmt_);
      store_.Fail("cannot run a statement");
    }
    sqlite3_clear_bindings(stmt_);
    return false;
  }
  // Runs a statement that gives no rows.
  void Run() {
    while (Step()) {
    }
  }
  // Ends a query before its last row.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }

  DirRecord Dir() const { return {Int(0), Int(1), Int(2), Bytes(3), Int(4)}; }

  FileRecord File() const {
    FileRecord file;
    file.id = Int(0);
    file.dir = Int(1);
    file.name = Bytes(2);
    file.pos = Int(3);
    file.stamp = {static_cast<uint64_t>(Int(4)), static_cast<uint64_t>(Int(5)), Int(6), Int(7), Int(8)};
    file.indexed = Int(9) != 0;
    return file;
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) store_.Fail("cannot bind a value");
  }

  SqliteStore& store_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ---------------------------------------------------------------- opening

SqliteStore::SqliteStore(const std::string& path, Mode mode, Links links) : path_(path), statements_(kSlotCount) {
  // What the index holds tells what the indexed files hold: a new database
  // is its owner's alone (SQLite gives its log the database's mode), and
  // never made through a link (O_EXCL refuses one, even one that leads
  // nowhere). SQLite opens its log and its shared memory without
  // following a link.
  if (path != ":memory:") {
    // SQLite's own files beside it are never links (it would make them
    // through one), nor, in the cache directory, the database itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status {};
      if (links == Links::kFollow && suffix[0] == '\0') continue;
      if (lstat((path + suffix).c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        throw EIndexError(path + suffix + ": is a symbolic link, which the files of an index never are (remove it)");
      }
    }
  }
  if (mode == Mode::kWrite && path != ":memory:") {
    io::Fd(io::OpenAt(AT_FDCWD, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // A database named as a link is opened through it, never made there.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 && errno == ENOENT) {
      throw EIndexError(path + ": is a symbolic link that leads nowhere; an index is never made through a link");
    }
  }
  const int nofollow = links == Links::kRefuse ? SQLITE_OPEN_NOFOLLOW : 0;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | nofollow;
  if (mode == Mode::kWrite) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_CANTOPEN_SYMLINK && mode == Mode::kRead) {
    // A reader may lack write access to the database.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | nofollow, nullptr);
  }
  if (rc == SQLITE_CANTOPEN_SYMLINK) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw EIndexError(path + ": is a symbolic link, which an index in the cache directory never is (remove it)");
  }
  if (rc != SQLITE_OK) {
    std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw EIndexError(path + ": " + reason);
  }
  try {
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // The write-ahead log and its index stay beside the database when the
    // last connection closes: every search would create and remove them
    // otherwise.
    int persist = 1;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Statement header(*this, "SELECT (SELECT application_id FROM pragma_application_id),"
                            " (SELECT user_version FROM pragma_user_version),"
                            " (SELECT count(*) FROM sqlite_schema),"
                            " (SELECT count(*) FROM sqlite_schema WHERE name = 'checks'),"
                            " (SELECT count(*) FROM pragma_table_info('trees') WHERE name = 'stale')");
    if (!header.Step()) Fail("cannot read the database header");
    const int64_t applicationId = header.Int(0), version = header.Int(1), objects = header.Int(2);
    const bool checks = header.Int(3) != 0;
    const bool states = header.Int(4) != 0;
    header.Reset();
    if (objects == 0 && applicationId == 0 && mode == Mode::kWrite) {
      CreateSchema();
    } else if (applicationId != kApplicationId) {
      throw EIndexError(path + ": not a vynsearch index");
    } else if (version > kSchemaVersion) {
      throw EIndexError(path + ": made by a newer vynsearch (layout " + std::to_string(version) + ")");
    }
    Exec(("PRAGMA cache_size = -" + std::to_string(kCacheKiB)).c_str());
    if (mode == Mode::kWrite) {
      Exec("PRAGMA synchronous = NORMAL");
      if (objects != 0 && version < kSchemaVersion) {
        Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
      }
      // Databases made before the checks, the trees' states and the
      // changes get them when first opened for writing.
      if (objects != 0 && !checks) Exec(kChecksSchema);
      if (objects != 0 && !states) Exec(kTreeStates);
      Exec(kChangesSchema);
    }
    layout_ = mode == Mode::kWrite || states ? kSchemaVersion : 2;
  } catch (...) {
    statements_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw;
  }
}

SqliteStore::~SqliteStore() {
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  statements_.clear();
  sqlite3_close_v2(db_);
}

namespace {

// What left no room for the last write of db (at path), or null: a full
// disk (SQLite's own code for ENOSPC), the user's quota, or the limit of
// the size of a file. A write that failed otherwise tells SQLite no errno,
// so the disk and the limit are asked.
const char* NoRoom(sqlite3* db, const std::string& path) {
  if (!db) return nullptr;
  const int code = sqlite3_extended_errcode(db);
  if ((code & 0xff) == SQLITE_FULL) return "the disk is full";
  if (code != SQLITE_IOERR_WRITE && code != SQLITE_IOERR_FSYNC && code != SQLITE_IOERR_TRUNCATE) return nullptr;
  if (sqlite3_system_errno(db) == EDQUOT) return "the disk quota is used up";
  // A file written up to the limit, give or take a log frame of the
  // largest page.
  constexpr off_t kLargestFrame = (64 << 10) + 24;
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat status {};
      if (stat((path + suffix).c_str(), &status) == 0 &&
          static_cast<rlim_t>(status.st_size + kLargestFrame) >= limit.rlim_cur) {
        return "a file of the index reached the file size limit";
      }
    }
  }
  const size_t slash = path.rfind('/');
  struct statvfs disk {};
  if (statvfs(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(), &disk) == 0 &&
      disk.f_bavail == 0) {
    return "the disk is full";
  }
  return nullptr;
}

}  // namespace

void SqliteStore::Fail(const std::string& what) const {
  if (const char* room = NoRoom(db_, path_)) throw EIndexFull(path_ + ": " + room + " (" + sqlite3_errmsg(db_) + ")");
  const char* reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
  throw EIndexError(path_ + ": " + what + ": " + reason);
}

void SqliteStore::Exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string reason = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    if (const char* room = NoRoom(db_, path_)) throw EIndexFull(path_ + ": " + room + " (" + reason + ")");
    throw EIndexError(path_ + ": " + reason);
  }
}

void SqliteStore::CreateSchema() {
  // WAL lets searches read while an update writes.
  Exec("PRAGMA journal_mode = WAL");
  Exec("BEGIN IMMEDIATE");
  try {
    Exec(kSchema);
    Exec(kChecksSchema);
    Exec(kChangesSchema);
    Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    Exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

SqliteStore::Statement& SqliteStore::Prepare(int slot, const char* sql) {
  auto& statement = statements_[static_cast<size_t>(slot)];
  if (!statement) statement = std::make_unique<Statement>(*this, sql);
  return *statement;
}

// ---------------------------------------------------------------- transactions

void SqliteStore::Begin() {
  Prepare(kBegin, "BEGIN IMMEDIATE").Run();
  inTransaction_ = true;
  checksDropped_ = false;
}

void SqliteStore::Changing() {
  if (checksDropped_) return;
  Prepare(kDropChecks, "DELETE FROM checks").Run();
  checksDropped_ = true;
}

void SqliteStore::Commit() {
  Prepare(kCommit, "COMMIT").Run();
  inTransaction_ = false;
}

void SqliteStore::Rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  Prepare(kRollback, "ROLLBACK").Run();
}

void SqliteStore::Checkpoint() { Exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

void SqliteStore::RecoverFromFull() noexcept {
  // SQLite may have rolled the transaction back itself; then this finds
  // none to undo.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  inTransaction_ = false;
  // The log's committed part goes into the database, and the log is cut
  // back to nothing: the room the undone pages took is free again. With
  // no room for the database to grow by what it takes in, the log stays
  // as it is, whole, and the next writer writes over the undone pages.
  sqlite3_exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

bool SqliteStore::MergeStep(bool first) {
  // Pages written per step. A first step with a negative count takes in
  // every segment; the next ones carry on with the merge it began, and
  // one that finds nothing to merge changes less than two rows.
  constexpr int64_t kMergePages = 1000;
  const int64_t before = sqlite3_total_changes64(db_);
  Prepare(kMergeStep, "INSERT INTO grams(grams, rank) VALUES ('merge', ?1)")
      .Bind(1, first ? -kMergePages : kMergePages)
      .Run();
  return sqlite3_total_changes64(db_) - before >= 2;
}

// ---------------------------------------------------------------- trees and directories

std::vector<TreeRecord> SqliteStore::Trees() {
  Statement& query = Prepare(kTrees, layout_ >= 3 ? "SELECT id, path, updated, started, stale FROM trees ORDER BY id"
                                                  : "SELECT id, path, updated, 0, 0 FROM trees ORDER BY id");
  std::vector<TreeRecord> trees;
  while (query.Step()) trees.push_back({query.Int(0), query.Bytes(1), query.Int(2), query.Int(3), query.Int(4) != 0});
  return trees;
}

void SqliteStore::SetTreeStarted(int64_t tree, int64_t started) {
  Prepare(kSetTreeStarted, "UPDATE trees SET started = ?2 WHERE id = ?1").Bind(1, tree).Bind(2, started).Run();
}

void SqliteStore::SetTreeStale(int64_t tree, bool stale) {
  Prepare(kSetTreeStale, "UPDATE trees SET stale = ?2 WHERE id = ?1").Bind(1, tree).Bind(2, int64_t{stale}).Run();
}

// ---------------------------------------------------------------- a watcher's changes

void SqliteStore::AddChanges(int64_t tree, const std::vector<std::string>& paths) {
  Statement& insert = Prepare(kAddChange, "INSERT OR IGNORE INTO changes(path, tree) VALUES (?1, ?2)");
  for (const std::string& path : paths) insert.Bind(1, path).Bind(2, tree).Run();
}

int64_t SqliteStore::ChangeCount(int64_t tree) {
  if (layout_ < 3) return 0;
  Statement& query = Prepare(kChangeCount, "SELECT count(*) FROM changes WHERE tree = ?1");
  query.Bind(1, tree);
  int64_t count = 0;
  if (query.Step()) {
    count = query.Int(0);
    query.Reset();
  }
  return count;
}

std::vector<std::string> SqliteStore::Changes(int64_t tree) {
  std::vector<std::string> paths;
  if (layout_ < 3) return paths;
  Statement& query = Prepare(kChanges, "SELECT path FROM changes WHERE tree = ?1 ORDER BY path");
  query.Bind(1, tree);
  while (query.Step()) paths.push_back(query.Bytes(0));
  return paths;
}

void SqliteStore::RemoveChanges(const std::vector<std::string>& paths) {
  Statement& remove = Prepare(kRemoveChange, "DELETE FROM changes WHERE path = ?1");
  for (const std::string& path : paths) remove.Bind(1, path).Run();
}

std::vector<std::string> SqliteStore::Verify() {
  std::vector<std::string> problems;
  {
    Statement check(*this, "PRAGMA quick_check");
    while (check.Step()) {
      std::string line = check.Bytes(0);
      if (line != "ok") problems.push_back(std::move(line));
    }
  }
  // The trigram table keeps no copy of the texts: its index is checked
  // against itself alone.
  char* message = nullptr;
  if (sqlite3_exec(db_, "INSERT INTO grams(grams, rank) VALUES ('integrity-check', 0)", nullptr, nullptr,
                   &message) != SQLITE_OK) {
    problems.push_back(std::string("the trigram table: ") + (message ? message : sqlite3_errmsg(db_)));
  }
  sqlite3_free(message);
  return problems;
}

int64_t SqliteStore::AddTree(const std::string& path) {
  Changing();
  Prepare(kAddTree, "INSERT INTO trees(path) VALUES (?1)").Bind(1, path).Run();
  return sqlite3_last_insert_rowid(db_);
}

void SqliteStore::SetTreeUpdated(int64_t tree, int64_t updated) {
  Prepare(kSetTreeUpdated, "UPDATE trees SET updated = ?2 WHERE id = ?1").Bind(1, tree).Bind(2, updated).Run();
}

void SqliteStore::DeleteTree(int64_t tree) {
  Changing();
  std::vector<DirRecord> dirs = Dirs("");
  std::erase_if(dirs, [tree](const DirRecord& dir) { return dir.tree != tree; });
  std::unordered_set<int64_t> ids;
  for (const DirRecord& dir : dirs) ids.insert(dir.id);
  for (const FileRecord& file : Files()) {
    if (ids.contains(file.dir)) DeleteFile(file.id);
  }
  for (const DirRecord& dir : dirs) DeleteDir(dir.id);
  Prepare(kDropTree, "DELETE FROM trees WHERE id = ?1").Bind(1, tree).Run();
}

void SqliteStore::MergeTree(int64_t from, int64_t into) {
  Changing();
  Prepare(kMergeTree, "UPDATE dirs SET tree = ?2 WHERE tree = ?1").Bind(1, from).Bind(2, into).Run();
  Prepare(kDropTree, "DELETE FROM trees WHERE id = ?1").Bind(1, from).Run();
}

// The one directory a query gives, if any.
std::optional<DirRecord> SqliteStore::OneDir(Statement& query) {
  if (!query.Step()) return std::nullopt;
  DirRecord dir = query.Dir();
  query.Reset();
  return dir;
}

std::optional<DirRecord> SqliteStore::FindDir(const std::string& path) {
  return OneDir(Prepare(kFindDir, "SELECT id, tree, parent, path, pos FROM dirs WHERE path = ?1").Bind(1, path));
}

std::optional<DirRecord> SqliteStore::DirById(int64_t id) {
  return OneDir(Prepare(kDirById, "SELECT id, tree, parent, path, pos FROM dirs WHERE id = ?1").Bind(1, id));
}

std::vector<DirRecord> SqliteStore::Dirs(const std::string& prefix) {
  Statement& query = Prepare(kDirs, "SELECT id, tree, parent, path, pos FROM dirs WHERE path >= ?1 AND path < ?2");
  query.Bind(1, prefix).Bind(2, PrefixEnd(prefix));
  std::vector<DirRecord> dirs;
  while (query.Step()) dirs.push_back(query.Dir());
  return dirs;
}

std::vector<DirRecord> SqliteStore::Subdirs(int64_t dir) {
  Statement& query =
      Prepare(kSubdirs, "SELECT id, tree, parent, path, pos FROM dirs WHERE parent = ?1 AND id != ?1 ORDER BY pos");
  query.Bind(1, dir);
  std::vector<DirRecord> dirs;
  while (query.Step()) dirs.push_back(query.Dir());
  return dirs;
}

int64_t SqliteStore::AddDir(const DirRecord& dir) {
  Changing();
  Prepare(kAddDir, "INSERT INTO dirs(tree, parent, path, pos) VALUES (?1, ?2, ?3, ?4)")
      .Bind(1, dir.tree)
      .Bind(2, dir.parent)
      .Bind(3, dir.path)
      .Bind(4, dir.pos)
      .Run();
  return sqlite3_last_insert_rowid(db_);
}

void SqliteStore::SetDirPlace(int64_t dir, int64_t parent, int64_t pos) {
  Changing();
  Prepare(kSetDirPlace, "UPDATE dirs SET parent = ?2, pos = ?3 WHERE id = ?1")
      .Bind(1, dir)
      .Bind(2, parent)
      .Bind(3, pos)
      .Run();
}

void SqliteStore::DeleteDir(int64_t dir) {
  Changing();
  Prepare(kDeleteDir, "DELETE FROM dirs WHERE id = ?1").Bind(1, dir).Run();
}

// ---------------------------------------------------------------- files

std::vector<FileRecord> SqliteStore::Files() {
  static const std::string sql = std::string("SELECT ") + kFileColumns + " FROM files f";
  Statement& query = Prepare(kFiles, sql.c_str());
  std::vector<FileRecord> files;
  // Room for them at once (the ids run from 1 up, with few gaps), so that
  // the rows are not moved as the list grows.
  constexpr int64_t kMostReserved = int64_t{1} << 24;
  Statement& last = Prepare(kLastFile, "SELECT max(id) FROM files");
  if (last.Step()) files.reserve(static_cast<size_t>(std::clamp<int64_t>(last.Int(0), 0, kMostReserved)));
  last.Reset();
  while (query.Step()) files.push_back(query.File());
  return files;
}

std::vector<FileRecord> SqliteStore::FilesIn(int64_t dir) {
  static const std::string sql = std::string("SELECT ") + kFileColumns + " FROM files f WHERE f.dir = ?1 ORDER BY f.pos";
  Statement& query = Prepare(kFilesIn, sql.c_str());
  query.Bind(1, dir);
  std::vector<FileRecord> files;
  while (query.Step()) files.push_back(query.File());
  return files;
}

std::string SqliteStore::Check(const std::string& path) {
  Statement& query = Prepare(kCheck, "SELECT body FROM checks WHERE path = ?1");
  query.Bind(1, path);
  if (!query.Step()) return {};
  std::string body = query.Bytes(0);
  query.Reset();
  return body;
}

void SqliteStore::SetCheck(const std::string& path, const std::string& body) {
  Prepare(kSetCheck, "INSERT OR REPLACE INTO checks(path, body) VALUES (?1, ?2)").Bind(1, path).Bind(2, body).Run();
}

int64_t SqliteStore::AddFile(const FileRecord& file, const std::vector<GramId>* grams) {
  Changing();
  Statement& insert = Prepare(kAddFile,
                              "INSERT INTO files(dir, name, pos, device, inode, size, modified, changed, indexed)"
                              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert.Bind(1, file.dir)
      .Bind(2, file.name)
      .Bind(3, file.pos)
      .Bind(4, Signed(file.stamp.device))
      .Bind(5, Signed(file.stamp.inode))
      .Bind(6, file.stamp.size)
      .Bind(7, file.stamp.modified)
      .Bind(8, file.stamp.changed)
      .Bind(9, int64_t{grams != nullptr})
      .Run();
  const int64_t id = sqlite3_last_insert_rowid(db_);
  if (grams) InsertGrams(id, *grams);
  return id;
}

void SqliteStore::SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) {
  Changing();
  DeleteGrams(file);
  Statement& update = Prepare(kSetFileContent,
                              "UPDATE files SET device = ?2, inode = ?3, size = ?4, modified = ?5, changed = ?6,"
                              " indexed = ?7 WHERE id = ?1");
  update.Bind(1, file)
      .Bind(2, Signed(stamp.device))
      .Bind(3, Signed(stamp.inode))
      .Bind(4, stamp.size)
      .Bind(5, stamp.modified)
      .Bind(6, stamp.changed)
      .Bind(7, int64_t{grams != nullptr})
      .Run();
  if (grams) InsertGrams(file, *grams);
}

void SqliteStore::SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                              const FileStamp& stamp) {
  Changing();
  Prepare(kSetFilePlace,
          "UPDATE files SET dir = ?2, name = ?3, pos = ?4, device = ?5, inode = ?6, size = ?7,"
          " modified = ?8, changed = ?9 WHERE id = ?1")
      .Bind(1, file)
      .Bind(2, dir)
      .Bind(3, name)
      .Bind(4, pos)
      .Bind(5, Signed(stamp.device))
      .Bind(6, Signed(stamp.inode))
      .Bind(7, stamp.size)
      .Bind(8, stamp.modified)
      .Bind(9, stamp.changed)
      .Run();
}

void SqliteStore::DeleteFile(int64_t file) {
  Changing();
  DeleteGrams(file);
  Prepare(kDeleteFile, "DELETE FROM files WHERE id = ?1").Bind(1, file).Run();
}

void SqliteStore::InsertGrams(int64_t file, const std::vector<GramId>& grams) {
  if (grams.empty()) return;
  Prepare(kInsertSet, "INSERT INTO sets(file, grams) VALUES (?1, ?2)").Bind(1, file).Bind(2, EncodeGrams(grams)).Run();
  Prepare(kInsertGrams, "INSERT INTO grams(rowid, body) VALUES (?1, ?2)")
      .Bind(1, file)
      .BindText(2, GramsDocument(grams))
      .Run();
}

// A table without its own copy of the texts removes a document only when
// given the very text it indexed; the stored set gives it back.
bool SqliteStore::FileGrams(int64_t file, std::vector<GramId>& grams) {
  Statement& query = Prepare(kFileGrams, "SELECT grams FROM sets WHERE file = ?1");
  query.Bind(1, file);
  grams.clear();
  if (!query.Step()) return false;
  const std::string stored = query.Bytes(0);
  query.Reset();
  if (!DecodeGrams(stored, grams)) {
    throw EIndexError(path_ + ": the stored trigrams of a file are damaged (drop the index and build it again)");
  }
  return true;
}

void SqliteStore::DeleteGrams(int64_t file) {
  std::vector<GramId> grams;
  if (!FileGrams(file, grams)) return;
  Prepare(kDeleteGrams, "INSERT INTO grams(grams, rowid, body) VALUES ('delete', ?1, ?2)")
      .Bind(1, file)
      .BindText(2, GramsDocument(grams))
      .Run();
  Prepare(kDeleteSet, "DELETE FROM sets WHERE file = ?1").Bind(1, file).Run();
}

// ---------------------------------------------------------------- MATCH expressions

namespace {

using Kind = Condition::Kind;

bool IsGroup(const Condition& condition) { return condition.kind == Kind::kAnd || condition.kind == Kind::kOr; }

void Render(const Condition& condition, std::string& out);

void RenderItem(const Condition& item, std::string& out) {
  if (IsGroup(item)) out += '(';
  Render(item, out);
  if (IsGroup(item)) out += ')';
}

void Render(const Condition& condition, std::string& out) {
  if (condition.kind == Kind::kGram) {
    out += QuoteMatchString(GramText(condition.gram));
    return;
  }
  const char* separator = condition.kind == Kind::kAnd ? " AND " : " OR ";
  const bool dense = condition.HoldsDense();
  // FTS5 has no NOT of one operand ("a NOT b" is a without b), so an AND
  // with a dense condition takes away the files that hold the mark but not
  // the runs of four: (rest) NOT ("4g" NOT (runs)).
  if (dense) out += '(';
  for (size_t i = 0; i + (dense ? 1 : 0) < condition.items.size(); ++i) {
    if (i > 0) out += separator;
    RenderItem(condition.items[i], out);
  }
  if (!dense) return;
  out += ") NOT (" + QuoteMatchString(GramText(kDenseMark)) + " NOT ";
  RenderItem(condition.items.back().items.front(), out);
  out += ')';
}

}  // namespace

std::string Fts5Match(const Prefilter& prefilter) {
  std::string match;
  if (const std::optional<Condition> tree = TreeToRender(prefilter, kMaxMatchDepth)) Render(*tree, match);
  return match;
}

std::string QuoteMatchString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// ---------------------------------------------------------------- searching and counting

void SqliteStore::Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) {
  static const std::string every = std::string("SELECT ") + kFileColumns + " FROM files f";
  static const std::string unindexed = every + " WHERE f.indexed = 0";
  static const std::string matching =
      every + " WHERE f.id IN (SELECT rowid FROM grams WHERE grams MATCH ?1) UNION ALL " + unindexed;
  const std::string match = Fts5Match(prefilter);
  Statement* query = nullptr;
  if (prefilter.kind == Prefilter::Kind::kNoFile) {
    query = &Prepare(kUnindexed, unindexed.c_str());
  } else if (match.empty()) {
    query = &Prepare(kEveryFile, every.c_str());
  } else {
    query = &Prepare(kMatching, matching.c_str());
    query->BindText(1, match);
  }
  try {
    while (query->Step()) found(query->File());
  } catch (...) {
    query->Reset();
    throw;
  }
}

StoreTotals SqliteStore::Totals(int64_t tree) {
  StoreTotals totals;
  Statement& files = Prepare(kTotals,
                             "SELECT count(*), total(f.indexed), total(f.size)"
                             " FROM dirs d JOIN files f ON f.dir = d.id WHERE d.tree = ?1");
  files.Bind(1, tree);
  if (files.Step()) {
    totals.files = files.Int(0);
    totals.indexed = files.Int(1);
    totals.bytes = files.Int(2);
    files.Reset();
  }
  Statement& dirs = Prepare(kDirCount, "SELECT count(*) FROM dirs WHERE tree = ?1");
  dirs.Bind(1, tree);
  if (dirs.Step()) {
    totals.dirs = dirs.Int(0);
    dirs.Reset();
  }
  return totals;
}

int64_t SqliteStore::Bytes() {
  int64_t bytes = 0;
  for (const char* suffix : {"", "-wal"}) {
    struct stat status {};
    if (stat((path_ + suffix).c_str(), &status) == 0) bytes += status.st_size;
  }
  return bytes;
}

std::unique_ptr<IndexStore::Engine> OpenFileStore(const std::string& path, IndexStore::Mode mode,
                                                  IndexStore::Links links) {
  return std::make_unique<SqliteStore>(path, mode, links);
}

std::string ParentDir(const std::string& dir) {
  if (dir.size() < 2) return "";
  const size_t slash = dir.rfind('/', dir.size() - 2);
  return slash == std::string::npos ? "" : dir.substr(0, slash + 1);
}

}  // namespace vyn::index
