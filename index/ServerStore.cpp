// The index database on a PostgreSQL server, through libpq: the tables of
// the schema "vynsearch" (made by the administrator, see SchemaScript),
// each file's trigrams (with a dense file's runs of four and its mark) as
// one intarray set under a GIN index, prefilter trees rendered as
// query_int, trees keyed by host and root, and one updater per tree held
// by an advisory lock. Every value goes to the server as a parameter of
// its statement (PQexecParams, PQexecPrepared), never inside the SQL.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <endian.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/Location.h"
#include "index/StoreEngine.h"

namespace vyn::index {
namespace {

// The layout of the tables below; a schema of a later layout is refused.
constexpr int kServerLayout = 1;
// The first key of every advisory lock an updater takes; the second is a
// hash of the tree's host and root.
constexpr int32_t kLockSpace = 0x56594E;
// A host name longer than this is cut (HOST_NAME_MAX on Linux).
constexpr size_t kMaxHostName = 255;
// libpq, loaded when a store on a server is first opened: every other
// command starts without it and the libraries it loads in turn.
constexpr const char* kLibPq = "libpq.so.5";
#define VYN_LIBPQ_CALLS(X)                                                                                     \
  X(PQconninfoParse) X(PQfreemem) X(PQconninfoFree) X(PQconnectdbParams) X(PQstatus) X(PQconninfo)            \
  X(PQexecParams) X(PQresultStatus) X(PQresultErrorField) X(PQclear) X(PQerrorMessage) X(PQresultErrorMessage) \
  X(PQexec) X(PQprepare) X(PQexecPrepared) X(PQntuples) X(PQgetisnull) X(PQgetvalue) X(PQgetlength) X(PQfinish)

struct LibPq {
#define VYN_LIBPQ_FIELD(name) decltype(&::name) name = nullptr;
  VYN_LIBPQ_CALLS(VYN_LIBPQ_FIELD)
#undef VYN_LIBPQ_FIELD
  std::string failure;  // why it could not be loaded
};

LibPq Load() {
  LibPq calls;
  void* library = dlopen(kLibPq, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    calls.failure = std::string("cannot load ") + kLibPq + " (install libpq5): " + (error ? error : "");
    return calls;
  }
#define VYN_LIBPQ_BIND(name)                                                    \
  calls.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));      \
  if (!calls.name && calls.failure.empty()) calls.failure = std::string(kLibPq) + " has no " #name;
  VYN_LIBPQ_CALLS(VYN_LIBPQ_BIND)
#undef VYN_LIBPQ_BIND
  return calls;
}

// The calls, once loaded; raises EIndexError when libpq is not there.
const LibPq& Pq() {
  static const LibPq calls = Load();
  if (!calls.failure.empty()) throw EIndexError("a database on a server: " + calls.failure);
  return calls;
}

// New files go to the server this many in one statement (with their ids
// taken from the sequence as many at a time): one round trip per file made
// an update of the standard library three times as long as the file's.
constexpr size_t kInsertBatch = 1000;
// What an updater's session may sort in memory when a batch fills the
// trigram index's pending list (64 MiB) and it is merged.
constexpr const char* kUpdaterMemory = "SET work_mem = '256MB'";
// The formats of values, to the server and back.
constexpr int kText = 0;
constexpr int kBinary = 1;

// ORDER SCHEMA: the tables every statement below names.
constexpr const char* kSchemaTables = R"sql(CREATE TABLE vynsearch.layout(version integer NOT NULL);
INSERT INTO vynsearch.layout VALUES (1);
CREATE TABLE vynsearch.trees(
  id bigserial PRIMARY KEY,
  host text NOT NULL,
  path bytea NOT NULL,
  updated bigint NOT NULL DEFAULT 0,
  started bigint NOT NULL DEFAULT 0,
  stale boolean NOT NULL DEFAULT false,
  UNIQUE(host, path));
CREATE TABLE vynsearch.dirs(
  id bigserial PRIMARY KEY,
  tree bigint NOT NULL,
  parent bigint NOT NULL,
  path bytea NOT NULL,
  pos bigint NOT NULL,
  UNIQUE(tree, path));
CREATE INDEX dirs_parent ON vynsearch.dirs(parent);
CREATE TABLE vynsearch.files(
  id bigserial PRIMARY KEY,
  dir bigint NOT NULL,
  name bytea NOT NULL,
  pos bigint NOT NULL,
  device bigint NOT NULL,
  inode bigint NOT NULL,
  size bigint NOT NULL,
  modified bigint NOT NULL,
  changed bigint NOT NULL,
  indexed boolean NOT NULL,
  grams integer[],
  UNIQUE(dir, name));
CREATE INDEX files_grams ON vynsearch.files USING gin (grams gin__int_ops) WITH (gin_pending_list_limit = 65536);
CREATE INDEX files_unindexed ON vynsearch.files(id) WHERE NOT indexed;
CREATE TABLE vynsearch.checks(host text NOT NULL, path bytea NOT NULL, body bytea NOT NULL, PRIMARY KEY(host, path));
CREATE TABLE vynsearch.changes(tree bigint NOT NULL, path bytea NOT NULL, PRIMARY KEY(tree, path));
CREATE FUNCTION vynsearch.merge() RETURNS bigint LANGUAGE sql SECURITY DEFINER
  SET search_path = pg_catalog SET maintenance_work_mem = '256MB'
  AS $$ SELECT gin_clean_pending_list('vynsearch.files_grams'::regclass) $$;
REVOKE ALL ON FUNCTION vynsearch.merge() FROM PUBLIC;
)sql";

constexpr const char* kFileColumns =
    "f.id, f.dir, f.name, f.pos, f.device, f.inode, f.size, f.modified, f.changed, f.indexed::int::int8";

// A value for a statement: text (numbers, arrays) or bytes.
struct Param {
  std::string value;
  int format = kText;
};
Param Int(int64_t value) { return {std::to_string(value), kText}; }
Param Blob(std::string_view value) { return {std::string(value), kBinary}; }
Param Text(std::string_view value) { return {std::string(value), kText}; }

// grams as an intarray literal, "{1,2,3}".
std::string ArrayText(const std::vector<GramId>& grams) {
  std::string text = "{";
  for (size_t i = 0; i < grams.size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string(grams[i]);
  }
  text += '}';
  return text;
}

std::string MachineName() {
  char name[kMaxHostName + 1] = {};
  if (gethostname(name, kMaxHostName) != 0) return "localhost";
  return name;
}

// bytes as lowercase hex, which decode(..., 'hex') reads back.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A query's rows in binary form, freed with it.
class Rows {
 public:
  explicit Rows(PGresult* result) : result_(result) {}
  ~Rows() { Pq().PQclear(result_); }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  Rows(Rows&& other) noexcept : result_(std::exchange(other.result_, nullptr)) {}

  int Count() const { return Pq().PQntuples(result_); }
  bool Null(int row, int column) const { return Pq().PQgetisnull(result_, row, column) != 0; }
  // A bigint, an integer or a boolean, by its width.
  int64_t Int(int row, int column) const {
    const char* data = Pq().PQgetvalue(result_, row, column);
    switch (Pq().PQgetlength(result_, row, column)) {
      case 8: {
        uint64_t value;
        std::memcpy(&value, data, 8);
        return static_cast<int64_t>(be64toh(value));
      }
      case 4: {
        uint32_t value;
        std::memcpy(&value, data, 4);
        return static_cast<int32_t>(ntohl(value));
      }
      case 1:
        return static_cast<unsigned char>(data[0]);
      default:
        return 0;
    }
  }
  std::string Bytes(int row, int column) const {
    return std::string(Pq().PQgetvalue(result_, row, column), static_cast<size_t>(Pq().PQgetlength(result_, row, column)));
  }
  // An integer[] in the server's binary form: dimensions, a null flag,
  // the element type, each dimension's size and bound, then each element
  // as its length and its bytes. False when it is no such array.
  bool Ints(int row, int column, std::vector<GramId>& values) const {
    values.clear();
    if (Null(row, column)) return false;
    const std::string data = Bytes(row, column);
    auto word = [&data](size_t at) {
      uint32_t value;
      std::memcpy(&value, data.data() + at, 4);
      return ntohl(value);
    };
    if (data.size() < 12) return false;
    const uint32_t dimensions = word(0);
    if (dimensions == 0) return true;
    if (dimensions != 1 || data.size() < 20) return false;
    const uint32_t count = word(12);
    if (data.size() != 20 + size_t{count} * 8) return false;
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (word(20 + size_t{i} * 8) != 4) return false;
      values.push_back(word(24 + size_t{i} * 8));
    }
    return true;
  }
  DirRecord Dir(int row) const { return {Int(row, 0), Int(row, 1), Int(row, 2), Bytes(row, 3), Int(row, 4)}; }
  FileRecord File(int row) const {
    FileRecord file;
    file.id = Int(row, 0);
    file.dir = Int(row, 1);
    file.name = Bytes(row, 2);
    file.pos = Int(row, 3);
    file.stamp = {static_cast<uint64_t>(Int(row, 4)), static_cast<uint64_t>(Int(row, 5)), Int(row, 6),
                  Int(row, 7), Int(row, 8)};
    file.indexed = Int(row, 9) != 0;
    return file;
  }

 private:
  PGresult* result_;
};

// The parts of a connection string, or null when it is none.
std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> Parse(const std::string& connection) {
  char* error = nullptr;
  PQconninfoOption* options = Pq().PQconninfoParse(connection.c_str(), &error);
  Pq().PQfreemem(error);
  return {options, Pq().PQconninfoFree};
}

// The connection's settings worth naming, as "key=value" pairs, never its
// password; from options as libpq parsed or used them.
std::string Describe(const PQconninfoOption* options) {
  std::string text;
  for (const char* key : {"service", "host", "hostaddr", "port", "dbname", "user"}) {
    for (const PQconninfoOption* option = options; option && option->keyword; ++option) {
      if (std::strcmp(option->keyword, key) != 0 || !option->val || !*option->val) continue;
      if (!text.empty()) text += ' ';
      text += std::string(key) + "=" + option->val;
    }
  }
  return text.empty() ? "the default server" : text;
}

// The password that connection holds, if any.
std::string PasswordOf(const std::string& connection) {
  auto options = Parse(connection);
  for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option) {
    if (std::strcmp(option->keyword, "password") == 0 && option->val) return option->val;
  }
  return "";
}

// One tree the store sees: its id, its root on the server and where this
// store shows it.
struct SeenTree {
  TreeRecord record;  // path as shown
  std::string host;
  std::string stored;
};

}  // namespace

std::string DatabaseName(const std::string& database) {
  if (!IsServerDatabase(database)) return database;
  auto options = Parse(database);
  return "postgresql: " + (options ? Describe(options.get()) : std::string("an unreadable connection string"));
}

bool HasPassword(const std::string& database) {
  return IsServerDatabase(database) && !PasswordOf(database).empty();
}

// The store on a PostgreSQL server.
class ServerStore final : public IndexStore::Engine {
 public:
  ServerStore(const std::string& connection, Mode mode, const ServerOptions& server);
  ~ServerStore() override { Pq().PQfinish(conn_); }

  const std::string& Path() const override { return name_; }
  std::unique_ptr<IndexStore> Reopen(Mode mode) const override {
    return std::make_unique<IndexStore>(std::make_unique<ServerStore>(connection_, mode, server_));
  }
  void LockTree(const std::string& tree, bool wait) override;
  void Begin() override {
    Exec("BEGIN");
    inTransaction_ = true;
    checksDropped_ = false;
  }
  void Commit() override {
    Exec("COMMIT");
    inTransaction_ = false;
  }
  void Rollback() override {
    newFiles_ = {};
    if (!inTransaction_) return;
    inTransaction_ = false;
    Exec("ROLLBACK");
  }
  bool InTransaction() const override { return inTransaction_; }
  void Checkpoint() override {}
  void RecoverFromFull() noexcept override {
    newFiles_ = {};
    Pq().PQclear(Pq().PQexec(conn_, "ROLLBACK"));
    inTransaction_ = false;
  }
  // The trigram index's pending list (where new sets wait, cheap to add
  // to and read whole by every search) merged into its trees at once, by
  // the function the owner made for updaters.
  bool MergeStep(bool first) override {
    if (first) Run("merge", "SELECT vynsearch.merge()", {});
    return false;
  }
  std::vector<TreeRecord> Trees() override;
  int64_t AddTree(const std::string& path) override;
  void SetTreeUpdated(int64_t tree, int64_t updated) override {
    Run("tree_updated", "UPDATE vynsearch.trees SET updated = $2 WHERE id = $1", {Int(tree), Int(updated)});
  }
  void SetTreeStarted(int64_t tree, int64_t started) override {
    Run("tree_started", "UPDATE vynsearch.trees SET started = $2 WHERE id = $1", {Int(tree), Int(started)});
  }
  void SetTreeStale(int64_t tree, bool stale) override {
    Run("tree_stale", "UPDATE vynsearch.trees SET stale = $2 WHERE id = $1", {Int(tree), Text(stale ? "t" : "f")});
  }
  void AddChanges(int64_t tree, const std::vector<std::string>& paths) override {
    for (const std::string& path : paths) {
      Run("add_change", "INSERT INTO vynsearch.changes(tree, path) VALUES ($1, $2) ON CONFLICT DO NOTHING",
          {Int(tree), Blob(Stored(tree, path))});
    }
  }
  int64_t ChangeCount(int64_t tree) override {
    return Run("change_count", "SELECT count(*) FROM vynsearch.changes WHERE tree = $1", {Int(tree)}).Int(0, 0);
  }
  std::vector<std::string> Changes(int64_t tree) override {
    Rows rows = Run("changes", "SELECT path FROM vynsearch.changes WHERE tree = $1 ORDER BY path", {Int(tree)});
    std::vector<std::string> paths;
    for (int i = 0; i < rows.Count(); ++i) paths.push_back(Shown(tree, rows.Bytes(i, 0)));
    return paths;
  }
  void RemoveChanges(const std::vector<std::string>& paths) override {
    for (const std::string& path : paths) {
      Run("remove_change", "DELETE FROM vynsearch.changes WHERE path = $1 AND tree = ANY($2::int8[])",
          {Blob(path), Text(SeenIds())});
    }
  }
  void DeleteTree(int64_t tree) override;
  void MergeTree(int64_t from, int64_t into) override;
  // Directories, as this store shows them.
  int64_t AddDir(const DirRecord& dir) override;
  std::optional<DirRecord> FindDir(const std::string& path) override;
  std::optional<DirRecord> DirById(int64_t id) override;
  std::vector<DirRecord> Dirs(const std::string& prefix) override;
  std::vector<DirRecord> Subdirs(int64_t dir) override;
  void SetDirPlace(int64_t dir, int64_t parent, int64_t pos) override {
    Changing();
    Run("dir_place", "UPDATE vynsearch.dirs SET parent = $2, pos = $3 WHERE id = $1", {Int(dir), Int(parent), Int(pos)});
  }
  void DeleteDir(int64_t dir) override {
    Changing();
    Run("delete_dir", "DELETE FROM vynsearch.dirs WHERE id = $1", {Int(dir)});
  }
  // Files; AddFile holds new ones back for one statement of many.
  int64_t AddFile(const FileRecord& file, const std::vector<GramId>* grams) override;
  std::vector<FileRecord> Files() override;
  std::vector<FileRecord> FilesIn(int64_t dir) override;
  std::string Check(const std::string& path) override;
  void SetCheck(const std::string& path, const std::string& body) override;
  void SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) override;
  void SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                    const FileStamp& stamp) override;
  void DeleteFile(int64_t file) override {
    Changing();
    Run("delete_file", "DELETE FROM vynsearch.files WHERE id = $1", {Int(file)});
  }
  bool FileGrams(int64_t file, std::vector<GramId>& grams) override;
  void Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) override;
  StoreTotals Totals(int64_t tree) override;
  std::vector<std::string> Verify() override;
  int64_t Bytes() override {
    return Run("bytes",
               "SELECT coalesce(sum(pg_total_relation_size(c.oid)), 0)::int8 FROM pg_class c"
               " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'vynsearch' AND c.relkind = 'r'",
               {})
        .Int(0, 0);
  }

 private:
  // Everything of opening after the connection: the layout, the session,
  // the trees seen.
  void Open();
  [[noreturn]] void Fail(const std::string& what, const PGresult* result = nullptr) const;
  void Exec(const char* sql);
  Rows Run(const char* name, const char* sql, const std::vector<Param>& params);
  void Changing();
  // The trees this store sees, read again.
  void LoadTrees();
  const SeenTree* TreeById(int64_t id) const;
  // The seen tree that holds path as shown (the innermost), or null.
  const SeenTree* TreeOf(const std::string& path) const;
  std::string Shown(int64_t tree, const std::string& stored) const;
  std::string Stored(int64_t tree, const std::string& shown) const;
  std::optional<DirRecord> ShownDir(const Rows& rows, int row) const;
  // The ids of the trees seen, as an array literal.
  std::string SeenIds() const;
  // Sends the files that AddFile holds back; every other statement does
  // this first.
  void Flush();

  // The files AddFile holds back: their columns as array literals' items,
  // each one's trigrams as where they start in all of them and how many
  // they are, and all of their trigrams as one integer[] in the server's
  // binary form (which the server reads without parsing a digit).
  struct NewFiles {
    size_t count = 0;
    std::vector<std::string> columns = std::vector<std::string>(12);
    std::string grams;
    uint32_t gramCount = 0;
  };
  NewFiles newFiles_;
  std::vector<int64_t> freeIds_;  // taken from the sequence, not used yet
  std::string connection_;
  std::string name_;
  std::string password_;
  ServerOptions server_;
  Mode mode_;
  PGconn* conn_ = nullptr;
  std::unordered_set<std::string> prepared_;
  std::unordered_set<std::string> used_;  // run once, not prepared yet
  // A search's directories by id, loaded at its first DirById.
  std::unordered_map<int64_t, DirRecord> dirs_;
  bool dirsLoaded_ = false;
  std::vector<SeenTree> seen_;
  bool inTransaction_ = false;
  bool checksDropped_ = false;
};

ServerStore::ServerStore(const std::string& connection, Mode mode, const ServerOptions& server)
    : connection_(connection), password_(PasswordOf(connection)), server_(server), mode_(mode) {
  name_ = DatabaseName(connection);
  if (server_.host.empty()) server_.host = MachineName();
  // The server's view of who holds a tree's lock names this.
  const std::string application = "vynsearch on " + server_.host + " (pid " + std::to_string(getpid()) + ")";
  const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
  const char* values[] = {connection_.c_str(), application.c_str(), nullptr};
  conn_ = Pq().PQconnectdbParams(keywords, values, 1);
  if (!conn_) throw EIndexError(name_ + ": out of memory");
  try {
    Open();
  } catch (...) {
    // No destructor runs for a store that never was.
    Pq().PQfinish(conn_);
    throw;
  }
}

void ServerStore::Open() {
  if (Pq().PQstatus(conn_) != CONNECTION_OK) Fail("cannot connect");
  // Named from what libpq used, defaults and the service file included.
  if (PQconninfoOption* used = Pq().PQconninfo(conn_)) {
    name_ = "postgresql: " + Describe(used);
    Pq().PQconninfoFree(used);
  }
  PGresult* layout = Pq().PQexecParams(conn_, "SELECT max(version)::int8 FROM vynsearch.layout", 0, nullptr, nullptr,
                                  nullptr, nullptr, kBinary);
  if (Pq().PQresultStatus(layout) != PGRES_TUPLES_OK) {
    const char* state = Pq().PQresultErrorField(layout, PG_DIAG_SQLSTATE);
    const bool missing = state && (std::strcmp(state, "42P01") == 0 || std::strcmp(state, "3F000") == 0);
    if (missing) {
      Pq().PQclear(layout);
      throw EIndexError(name_ +
                        ": holds no vynsearch index (vynsearch index init --db prints the SQL that its "
                        "administrator runs to make one)");
    }
    Fail("cannot read the index's layout", layout);
  }
  const int64_t version = Rows(layout).Int(0, 0);
  if (version > kServerLayout) {
    throw EIndexError(name_ + ": made by a newer vynsearch (layout " + std::to_string(version) + ")");
  }
  // A search sees one committed state from start to end, whatever
  // updates commit meanwhile.
  if (mode_ == Mode::kRead) Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
  // The pending list's merge during an update sorts this much in memory.
  if (mode_ == Mode::kWrite) Exec(kUpdaterMemory);
  LoadTrees();
}

void ServerStore::Fail(const std::string& what, const PGresult* result) const {
  std::string reason = result ? Pq().PQresultErrorMessage(result) : Pq().PQerrorMessage(conn_);
  if (result) Pq().PQclear(const_cast<PGresult*>(result));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  // libpq may repeat what it was given, the password too.
  if (!password_.empty()) {
    for (size_t at; (at = reason.find(password_)) != std::string::npos;) reason.replace(at, password_.size(), "********");
  }
  for (size_t at; (at = reason.find('\n')) != std::string::npos;) reason.replace(at, 1, "; ");
  throw EIndexError(name_ + ": " + what + ": " + reason);
}

void ServerStore::Exec(const char* sql) {
  if (newFiles_.count > 0) Flush();
  PGresult* result = Pq().PQexec(conn_, sql);
  if (Pq().PQresultStatus(result) != PGRES_COMMAND_OK) Fail("cannot run a statement", result);
  Pq().PQclear(result);
}

Rows ServerStore::Run(const char* name, const char* sql, const std::vector<Param>& params) {
  if (newFiles_.count > 0) Flush();
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    values.push_back(param.value.data());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.format);
  }
  const int count = static_cast<int>(params.size());
  PGresult* result = nullptr;
  if (prepared_.contains(name)) {
    result = Pq().PQexecPrepared(conn_, name, count, values.data(), lengths.data(), formats.data(), kBinary);
  } else if (used_.insert(name).second) {
    // Used once, as most of a search's are: one round trip, not two.
    result = Pq().PQexecParams(conn_, sql, count, nullptr, values.data(), lengths.data(), formats.data(), kBinary);
  } else {
    PGresult* prepared = Pq().PQprepare(conn_, name, sql, 0, nullptr);
    if (Pq().PQresultStatus(prepared) != PGRES_COMMAND_OK) Fail("cannot prepare a statement", prepared);
    Pq().PQclear(prepared);
    prepared_.insert(name);
    result = Pq().PQexecPrepared(conn_, name, count, values.data(), lengths.data(), formats.data(), kBinary);
  }
  const ExecStatusType status = Pq().PQresultStatus(result);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) Fail("cannot run a statement", result);
  return Rows(result);
}

void ServerStore::Changing() {
  if (checksDropped_) return;
  Run("drop_checks", "DELETE FROM vynsearch.checks WHERE host = $1", {Text(server_.host)});
  checksDropped_ = true;
}

// ---------------------------------------------------------------- trees and what they are seen as

void ServerStore::LoadTrees() {
  Rows rows = Run("trees", "SELECT id, host, path, updated, started, stale::int::int8 FROM vynsearch.trees ORDER BY id", {});
  seen_.clear();
  for (int i = 0; i < rows.Count(); ++i) {
    SeenTree tree{{rows.Int(i, 0), rows.Bytes(i, 2), rows.Int(i, 3), rows.Int(i, 4), rows.Int(i, 5) != 0},
                  rows.Bytes(i, 1), rows.Bytes(i, 2)};
    bool seen = tree.host == server_.host;
    // An updater writes the trees of its own host, as they are named there.
    if (mode_ == Mode::kRead) {
      for (const RootMapping& mapping : server_.roots) {
        if ((!mapping.host.empty() && mapping.host != tree.host) || !tree.stored.starts_with(mapping.from)) continue;
        tree.record.path = mapping.to + tree.stored.substr(mapping.from.size());
        seen = true;
        break;
      }
    }
    if (!seen) continue;
    for (const SeenTree& other : seen_) {
      if (other.record.path == tree.record.path) {
        throw EIndexError(name_ + ": " + tree.record.path + " is the tree of both " + other.host + " and " +
                          tree.host + " (map one of them as HOST:FROM=TO)");
      }
    }
    seen_.push_back(std::move(tree));
  }
}

std::vector<TreeRecord> ServerStore::Trees() {
  // A search holds one snapshot; an updater sees what others committed.
  if (mode_ == Mode::kWrite) LoadTrees();
  std::vector<TreeRecord> trees;
  for (const SeenTree& tree : seen_) trees.push_back(tree.record);
  return trees;
}

int64_t ServerStore::AddTree(const std::string& path) {
  Changing();
  const int64_t id = Run("add_tree", "INSERT INTO vynsearch.trees(host, path) VALUES ($1, $2) RETURNING id",
                         {Text(server_.host), Blob(path)})
                         .Int(0, 0);
  seen_.push_back({{id, path, 0, 0, false}, server_.host, path});
  return id;
}

const SeenTree* ServerStore::TreeById(int64_t id) const {
  for (const SeenTree& tree : seen_) {
    if (tree.record.id == id) return &tree;
  }
  return nullptr;
}

const SeenTree* ServerStore::TreeOf(const std::string& path) const {
  const SeenTree* holding = nullptr;
  for (const SeenTree& tree : seen_) {
    if (path.starts_with(tree.record.path) && (!holding || tree.record.path.size() > holding->record.path.size())) {
      holding = &tree;
    }
  }
  return holding;
}

std::string ServerStore::Shown(int64_t tree, const std::string& stored) const {
  const SeenTree* seen = TreeById(tree);
  if (!seen || !stored.starts_with(seen->stored)) return stored;
  return seen->record.path + stored.substr(seen->stored.size());
}

std::string ServerStore::Stored(int64_t tree, const std::string& shown) const {
  const SeenTree* seen = TreeById(tree);
  if (!seen || !shown.starts_with(seen->record.path)) return shown;
  return seen->stored + shown.substr(seen->record.path.size());
}

std::string ServerStore::SeenIds() const {
  std::string ids = "{";
  for (const SeenTree& tree : seen_) {
    if (ids.size() > 1) ids += ',';
    ids += std::to_string(tree.record.id);
  }
  return ids + "}";
}

void ServerStore::LockTree(const std::string& tree, bool wait) {
  const int32_t key = static_cast<int32_t>(Fnv1a(server_.host + '\0' + tree) & INT32_MAX);
  const std::vector<Param> keys{Int(kLockSpace), Int(key)};
  if (wait) {
    Run("lock_wait", "SELECT pg_advisory_lock($1::int4, $2::int4)", keys);
    return;
  }
  if (Run("lock", "SELECT pg_try_advisory_lock($1::int4, $2::int4)::int::int8", keys).Int(0, 0) != 0) return;
  // Who holds it, as far as this role may see.
  Rows holder = Run("lock_holder",
                    "SELECT coalesce(a.application_name, ''), l.pid::int8 FROM pg_locks l"
                    " LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'advisory'"
                    " AND l.classid = $1::int4::oid AND l.objid = $2::int4::oid AND l.objsubid = 2 AND l.granted",
                    keys);
  std::string who = "another connection";
  if (holder.Count() > 0) {
    const std::string application = holder.Bytes(0, 0);
    who = (application.empty() ? std::string("a connection") : application) + ", server process " +
          std::to_string(holder.Int(0, 1));
  }
  throw EIndexError(name_ + ": another update of " + server_.host + ":" + tree + " is running (" + who + ")");
}

void ServerStore::DeleteTree(int64_t tree) {
  Changing();
  Run("delete_tree_files", "DELETE FROM vynsearch.files WHERE dir IN (SELECT id FROM vynsearch.dirs WHERE tree = $1)",
      {Int(tree)});
  Run("delete_tree_dirs", "DELETE FROM vynsearch.dirs WHERE tree = $1", {Int(tree)});
  Run("delete_tree_changes", "DELETE FROM vynsearch.changes WHERE tree = $1", {Int(tree)});
  Run("delete_tree", "DELETE FROM vynsearch.trees WHERE id = $1", {Int(tree)});
  std::erase_if(seen_, [tree](const SeenTree& seen) { return seen.record.id == tree; });
}

void ServerStore::MergeTree(int64_t from, int64_t into) {
  Changing();
  Run("merge_tree", "UPDATE vynsearch.dirs SET tree = $2 WHERE tree = $1", {Int(from), Int(into)});
  Run("merge_changes",
      "INSERT INTO vynsearch.changes(tree, path) SELECT $2, path FROM vynsearch.changes WHERE tree = $1"
      " ON CONFLICT DO NOTHING",
      {Int(from), Int(into)});
  Run("delete_tree_changes", "DELETE FROM vynsearch.changes WHERE tree = $1", {Int(from)});
  Run("delete_tree", "DELETE FROM vynsearch.trees WHERE id = $1", {Int(from)});
  std::erase_if(seen_, [from](const SeenTree& seen) { return seen.record.id == from; });
}

std::vector<std::string> ServerStore::Verify() {
  std::vector<std::string> problems;
  Rows rows = Run("verify",
                  "SELECT (SELECT count(*) FROM vynsearch.files f WHERE NOT EXISTS"
                  "   (SELECT 1 FROM vynsearch.dirs d WHERE d.id = f.dir)),"
                  " (SELECT count(*) FROM vynsearch.files WHERE indexed AND grams IS NULL),"
                  " (SELECT count(*) FROM vynsearch.dirs d WHERE NOT EXISTS"
                  "   (SELECT 1 FROM vynsearch.trees t WHERE t.id = d.tree))",
                  {});
  if (rows.Int(0, 0) != 0) problems.push_back(std::to_string(rows.Int(0, 0)) + " files in no directory");
  if (rows.Int(0, 1) != 0) problems.push_back(std::to_string(rows.Int(0, 1)) + " indexed files without trigrams");
  if (rows.Int(0, 2) != 0) problems.push_back(std::to_string(rows.Int(0, 2)) + " directories in no tree");
  return problems;
}

// ---------------------------------------------------------------- directories

std::optional<DirRecord> ServerStore::ShownDir(const Rows& rows, int row) const {
  DirRecord dir = rows.Dir(row);
  if (!TreeById(dir.tree)) return std::nullopt;
  dir.path = Shown(dir.tree, dir.path);
  return dir;
}

std::vector<DirRecord> ServerStore::Dirs(const std::string& prefix) {
  std::vector<DirRecord> dirs;
  for (const SeenTree& tree : seen_) {
    // The part of the tree at or below prefix, as the server names it.
    std::string from;
    if (tree.record.path.starts_with(prefix)) {
      from = tree.stored;
    } else if (prefix.starts_with(tree.record.path)) {
      from = tree.stored + prefix.substr(tree.record.path.size());
    } else {
      continue;
    }
    Rows rows = Run("dirs",
                    "SELECT id, tree, parent, path, pos FROM vynsearch.dirs WHERE tree = $1 AND path >= $2 AND path < $3",
                    {Int(tree.record.id), Blob(from), Blob(PrefixEnd(from))});
    for (int i = 0; i < rows.Count(); ++i) {
      if (std::optional<DirRecord> dir = ShownDir(rows, i)) dirs.push_back(std::move(*dir));
    }
  }
  return dirs;
}

std::vector<DirRecord> ServerStore::Subdirs(int64_t dir) {
  Rows rows = Run("subdirs",
                  "SELECT id, tree, parent, path, pos FROM vynsearch.dirs WHERE parent = $1 AND id != $1 ORDER BY pos",
                  {Int(dir)});
  std::vector<DirRecord> dirs;
  for (int i = 0; i < rows.Count(); ++i) {
    if (std::optional<DirRecord> found = ShownDir(rows, i)) dirs.push_back(std::move(*found));
  }
  return dirs;
}

std::optional<DirRecord> ServerStore::FindDir(const std::string& path) {
  const SeenTree* tree = TreeOf(path);
  if (!tree) return std::nullopt;
  Rows rows = Run("find_dir", "SELECT id, tree, parent, path, pos FROM vynsearch.dirs WHERE tree = $1 AND path = $2",
                  {Int(tree->record.id), Blob(Stored(tree->record.id, path))});
  if (rows.Count() == 0) return std::nullopt;
  return ShownDir(rows, 0);
}

std::optional<DirRecord> ServerStore::DirById(int64_t id) {
  // A search, which holds one snapshot, asks for many: all of them in one
  // round trip, the first time.
  if (mode_ == Mode::kRead) {
    if (!dirsLoaded_) {
      Rows all = Run("all_dirs", "SELECT id, tree, parent, path, pos FROM vynsearch.dirs WHERE tree = ANY($1::int8[])",
                     {Text(SeenIds())});
      for (int i = 0; i < all.Count(); ++i) {
        if (std::optional<DirRecord> dir = ShownDir(all, i)) dirs_.emplace(dir->id, std::move(*dir));
      }
      dirsLoaded_ = true;
    }
    auto found = dirs_.find(id);
    return found == dirs_.end() ? std::nullopt : std::optional<DirRecord>(found->second);
  }
  Rows rows = Run("dir_by_id", "SELECT id, tree, parent, path, pos FROM vynsearch.dirs WHERE id = $1", {Int(id)});
  if (rows.Count() == 0) return std::nullopt;
  return ShownDir(rows, 0);
}

int64_t ServerStore::AddDir(const DirRecord& dir) {
  Changing();
  return Run("add_dir",
             "INSERT INTO vynsearch.dirs(tree, parent, path, pos) VALUES ($1, $2, $3, $4) RETURNING id",
             {Int(dir.tree), Int(dir.parent), Blob(Stored(dir.tree, dir.path)), Int(dir.pos)})
      .Int(0, 0);
}

// ---------------------------------------------------------------- files

std::vector<FileRecord> ServerStore::Files() {
  static const std::string sql = std::string("SELECT ") + kFileColumns +
                                 " FROM vynsearch.files f JOIN vynsearch.dirs d ON d.id = f.dir"
                                 " WHERE d.tree = ANY($1::int8[])";
  Rows rows = Run("files", sql.c_str(), {Text(SeenIds())});
  std::vector<FileRecord> files;
  files.reserve(static_cast<size_t>(rows.Count()));
  for (int i = 0; i < rows.Count(); ++i) files.push_back(rows.File(i));
  return files;
}

std::vector<FileRecord> ServerStore::FilesIn(int64_t dir) {
  static const std::string sql =
      std::string("SELECT ") + kFileColumns + " FROM vynsearch.files f WHERE f.dir = $1 ORDER BY f.pos";
  Rows rows = Run("files_in", sql.c_str(), {Int(dir)});
  std::vector<FileRecord> files;
  for (int i = 0; i < rows.Count(); ++i) files.push_back(rows.File(i));
  return files;
}

std::string ServerStore::Check(const std::string& path) {
  // A key that is no path (a tree's settings) is this host's own.
  const SeenTree* tree = path.starts_with('/') ? TreeOf(path) : nullptr;
  const std::string host = tree ? tree->host : server_.host;
  const std::string key = tree ? Stored(tree->record.id, path) : path;
  Rows rows = Run("check", "SELECT body FROM vynsearch.checks WHERE host = $1 AND path = $2", {Text(host), Blob(key)});
  return rows.Count() == 0 ? std::string() : rows.Bytes(0, 0);
}

void ServerStore::SetCheck(const std::string& path, const std::string& body) {
  Run("set_check",
      "INSERT INTO vynsearch.checks(host, path, body) VALUES ($1, $2, $3)"
      " ON CONFLICT (host, path) DO UPDATE SET body = excluded.body",
      {Text(server_.host), Blob(path), Blob(body)});
}

int64_t ServerStore::AddFile(const FileRecord& file, const std::vector<GramId>* grams) {
  Changing();
  if (freeIds_.empty()) {
    Rows ids = Run("file_ids", "SELECT nextval('vynsearch.files_id_seq') FROM generate_series(1, $1)",
                   {Int(static_cast<int64_t>(kInsertBatch))});
    for (int i = ids.Count() - 1; i >= 0; --i) freeIds_.push_back(ids.Int(i, 0));
  }
  const int64_t id = freeIds_.back();
  freeIds_.pop_back();
  const std::string items[] = {std::to_string(id),
                               std::to_string(file.dir),
                               Hex(file.name),
                               std::to_string(file.pos),
                               std::to_string(static_cast<int64_t>(file.stamp.device)),
                               std::to_string(static_cast<int64_t>(file.stamp.inode)),
                               std::to_string(file.stamp.size),
                               std::to_string(file.stamp.modified),
                               std::to_string(file.stamp.changed),
                               grams ? "t" : "f",
                               std::to_string(newFiles_.gramCount + 1),
                               std::to_string(grams ? grams->size() : 0)};
  if (grams) {
    for (GramId gram : *grams) {
      const uint32_t item[2] = {htonl(4), htonl(gram)};
      newFiles_.grams.append(reinterpret_cast<const char*>(item), sizeof item);
    }
    newFiles_.gramCount += static_cast<uint32_t>(grams->size());
  }
  for (size_t column = 0; column < newFiles_.columns.size(); ++column) {
    std::string& into = newFiles_.columns[column];
    into += newFiles_.count == 0 ? "{" : ",";
    into += items[column];
  }
  if (++newFiles_.count >= kInsertBatch) Flush();
  return id;
}

void ServerStore::Flush() {
  NewFiles files = std::move(newFiles_);
  newFiles_ = {};
  std::vector<Param> params;
  for (std::string& column : files.columns) params.push_back(Text(column + "}"));
  // One dimension (none when empty), no null, of int4 (type 23), from 1.
  const uint32_t header[5] = {htonl(files.gramCount == 0 ? 0 : 1), 0, htonl(23), htonl(files.gramCount), htonl(1)};
  const size_t headerBytes = files.gramCount == 0 ? 12 : sizeof header;
  params.push_back({std::string(reinterpret_cast<const char*>(header), headerBytes) + files.grams, kBinary});
  Run("add_files",
      "INSERT INTO vynsearch.files(id, dir, name, pos, device, inode, size, modified, changed, indexed, grams)"
      " SELECT u.id, u.dir, decode(u.name, 'hex'), u.pos, u.device, u.inode, u.size, u.modified, u.changed,"
      " u.indexed, CASE WHEN u.n = 0 THEN '{}'::int4[] ELSE ($13::int4[])[u.s : u.s + u.n - 1] END"
      " FROM unnest($1::int8[], $2::int8[], $3::text[], $4::int8[], $5::int8[], $6::int8[], $7::int8[],"
      " $8::int8[], $9::int8[], $10::bool[], $11::int4[], $12::int4[])"
      " AS u(id, dir, name, pos, device, inode, size, modified, changed, indexed, s, n)",
      params);
}

void ServerStore::SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) {
  Changing();
  Run("file_content",
      "UPDATE vynsearch.files SET device = $2, inode = $3, size = $4, modified = $5, changed = $6, indexed = $7,"
      " grams = $8::int4[] WHERE id = $1",
      {Int(file), Int(static_cast<int64_t>(stamp.device)), Int(static_cast<int64_t>(stamp.inode)), Int(stamp.size),
       Int(stamp.modified), Int(stamp.changed), Text(grams ? "t" : "f"), Text(grams ? ArrayText(*grams) : "{}")});
}

void ServerStore::SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                               const FileStamp& stamp) {
  Changing();
  Run("file_place",
      "UPDATE vynsearch.files SET dir = $2, name = $3, pos = $4, device = $5, inode = $6, size = $7, modified = $8,"
      " changed = $9 WHERE id = $1",
      {Int(file), Int(dir), Blob(name), Int(pos), Int(static_cast<int64_t>(stamp.device)),
       Int(static_cast<int64_t>(stamp.inode)), Int(stamp.size), Int(stamp.modified), Int(stamp.changed)});
}

bool ServerStore::FileGrams(int64_t file, std::vector<GramId>& grams) {
  Rows rows = Run("file_grams", "SELECT grams FROM vynsearch.files WHERE id = $1 AND indexed", {Int(file)});
  grams.clear();
  if (rows.Count() == 0) return false;
  if (!rows.Ints(0, 0, grams)) {
    throw EIndexError(name_ + ": the stored trigrams of a file are damaged (drop the index and build it again)");
  }
  // As the file store: an empty set is none.
  return !grams.empty();
}

// ---------------------------------------------------------------- query_int expressions

namespace {

using Kind = Condition::Kind;

void RenderInt(const Condition& condition, std::string& out);

void RenderIntItem(const Condition& item, std::string& out) {
  const bool group = item.kind == Kind::kAnd || item.kind == Kind::kOr;
  if (group) out += '(';
  RenderInt(item, out);
  if (group) out += ')';
}

void RenderInt(const Condition& condition, std::string& out) {
  switch (condition.kind) {
    case Kind::kGram:
      out += std::to_string(condition.gram);
      return;
    case Kind::kDense:
      // A set without the mark satisfies it; one with it, the runs.
      out += "(!" + std::to_string(kDenseMark) + " | ";
      RenderIntItem(condition.items.front(), out);
      out += ')';
      return;
    case Kind::kAnd:
    case Kind::kOr:
      for (size_t i = 0; i < condition.items.size(); ++i) {
        if (i > 0) out += condition.kind == Kind::kAnd ? " & " : " | ";
        RenderIntItem(condition.items[i], out);
      }
      return;
    case Kind::kTrue:
    case Kind::kFalse:
      return;
  }
}

}  // namespace

std::string QueryInt(const Prefilter& prefilter) {
  std::string query;
  if (const std::optional<Condition> tree = TreeToRender(prefilter, kMaxMatchDepth)) RenderInt(*tree, query);
  return query;
}

// ---------------------------------------------------------------- searching and counting

void ServerStore::Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) {
  static const std::string every = std::string("SELECT ") + kFileColumns +
                                   " FROM vynsearch.files f JOIN vynsearch.dirs d ON d.id = f.dir"
                                   " WHERE d.tree = ANY($1::int8[])";
  static const std::string unindexed = every + " AND NOT f.indexed";
  static const std::string matching = every + " AND f.indexed AND f.grams @@ $2::query_int UNION ALL " + unindexed;
  const std::string query = QueryInt(prefilter);
  std::optional<Rows> rows;
  if (prefilter.kind == Prefilter::Kind::kNoFile) {
    rows.emplace(Run("unindexed", unindexed.c_str(), {Text(SeenIds())}));
  } else if (query.empty()) {
    rows.emplace(Run("every_file", every.c_str(), {Text(SeenIds())}));
  } else {
    rows.emplace(Run("matching", matching.c_str(), {Text(SeenIds()), Text(query)}));
  }
  for (int i = 0; i < rows->Count(); ++i) found(rows->File(i));
}

StoreTotals ServerStore::Totals(int64_t tree) {
  StoreTotals totals;
  Rows files = Run("totals",
                   "SELECT count(*), coalesce(sum(f.indexed::int), 0)::int8, coalesce(sum(f.size), 0)::int8"
                   " FROM vynsearch.dirs d JOIN vynsearch.files f ON f.dir = d.id WHERE d.tree = $1",
                   {Int(tree)});
  totals.files = files.Int(0, 0);
  totals.indexed = files.Int(0, 1);
  totals.bytes = files.Int(0, 2);
  totals.dirs = Run("dir_count", "SELECT count(*) FROM vynsearch.dirs WHERE tree = $1", {Int(tree)}).Int(0, 0);
  return totals;
}

// ---------------------------------------------------------------- the schema

std::string SchemaScript(const std::string& database, const ServerRoles& roles) {
  auto options = Parse(database);
  std::string dbname;
  for (const PQconninfoOption* option = options.get(); option && option->keyword; ++option) {
    if (std::strcmp(option->keyword, "dbname") == 0 && option->val) dbname = option->val;
  }
  if (dbname.empty()) dbname = "vynsearch";
  // Names go into the script as identifiers, quoted as SQL quotes them.
  auto quoted = [](const std::string& name) {
    std::string text = "\"";
    for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
  };
  const std::string owner = quoted(roles.owner), updater = quoted(roles.updater), searcher = quoted(roles.searcher);
  std::string script;
  script += "-- The vynsearch index on this server: run as a role that may create roles and databases\n";
  script += "-- (psql -v ON_ERROR_STOP=1 -f this file). vynsearch itself never needs more than the\n";
  script += "-- updater and searcher roles below. Give them passwords with psql's \\password, or\n";
  script += "-- other authentication in pg_hba.conf; keep passwords in ~/.pgpass, never in --db.\n";
  script += "CREATE ROLE " + owner + " NOLOGIN;\n";
  script += "CREATE ROLE " + updater + " LOGIN;\n";
  script += "CREATE ROLE " + searcher + " LOGIN;\n";
  script += "CREATE DATABASE " + quoted(dbname) + " OWNER " + owner + ";\n";
  script += "\\connect " + quoted(dbname) + "\n";
  script += "CREATE EXTENSION IF NOT EXISTS intarray;\n";
  script += "CREATE SCHEMA vynsearch AUTHORIZATION " + owner + ";\n";
  script += "SET ROLE " + owner + ";\n";
  script += kSchemaTables;
  script += "GRANT USAGE ON SCHEMA vynsearch TO " + updater + ", " + searcher + ";\n";
  script += "GRANT SELECT ON ALL TABLES IN SCHEMA vynsearch TO " + searcher + ";\n";
  script += "GRANT SELECT, INSERT, UPDATE, DELETE ON vynsearch.trees, vynsearch.dirs, vynsearch.files,"
            " vynsearch.checks, vynsearch.changes TO " + updater + ";\n";
  script += "GRANT SELECT ON vynsearch.layout TO " + updater + ";\n";
  script += "GRANT USAGE ON ALL SEQUENCES IN SCHEMA vynsearch TO " + updater + ";\n";
  script += "GRANT EXECUTE ON FUNCTION vynsearch.merge() TO " + updater + ";\n";
  script += "RESET ROLE;\n";
  return script;
}

std::unique_ptr<IndexStore::Engine> OpenServerStore(const std::string& connection, IndexStore::Mode mode,
                                                    const ServerOptions& server) {
  return std::make_unique<ServerStore>(connection, mode, server);
}

}  // namespace vyn::index
