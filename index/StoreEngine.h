// What each kind of index database implements behind IndexStore: the
// SQLite file (SqliteStore.cpp) and the PostgreSQL server (ServerStore.cpp),
// each the one place that speaks its SQL. Included by the stores alone.
#pragma once

#include <memory>

#include "index/Store.h"

namespace vyn::index {

class IndexStore::Engine {
 public:
  using Mode = IndexStore::Mode;
  using Links = IndexStore::Links;
  virtual ~Engine() = default;

  // Each as IndexStore's of the same name says.
  virtual const std::string& Path() const = 0;
  virtual std::unique_ptr<IndexStore> Reopen(Mode mode) const = 0;
  virtual void LockTree(const std::string& tree, bool wait) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual bool InTransaction() const = 0;
  virtual void Checkpoint() = 0;
  virtual void RecoverFromFull() noexcept = 0;
  virtual bool MergeStep(bool first) = 0;
  virtual std::vector<TreeRecord> Trees() = 0;
  virtual int64_t AddTree(const std::string& path) = 0;
  virtual void SetTreeUpdated(int64_t tree, int64_t updated) = 0;
  virtual void SetTreeStarted(int64_t tree, int64_t started) = 0;
  virtual void SetTreeStale(int64_t tree, bool stale) = 0;
  virtual void AddChanges(int64_t tree, const std::vector<std::string>& paths) = 0;
  virtual int64_t ChangeCount(int64_t tree) = 0;
  virtual std::vector<std::string> Changes(int64_t tree) = 0;
  virtual void RemoveChanges(const std::vector<std::string>& paths) = 0;
  virtual std::vector<std::string> Verify() = 0;
  virtual void DeleteTree(int64_t tree) = 0;
  virtual void MergeTree(int64_t from, int64_t into) = 0;
  virtual std::vector<DirRecord> Dirs(const std::string& prefix) = 0;
  virtual std::vector<DirRecord> Subdirs(int64_t dir) = 0;
  virtual std::optional<DirRecord> FindDir(const std::string& path) = 0;
  virtual std::optional<DirRecord> DirById(int64_t id) = 0;
  virtual int64_t AddDir(const DirRecord& dir) = 0;
  virtual void SetDirPlace(int64_t dir, int64_t parent, int64_t pos) = 0;
  virtual void DeleteDir(int64_t dir) = 0;
  virtual std::vector<FileRecord> Files() = 0;
  virtual std::vector<FileRecord> FilesIn(int64_t dir) = 0;
  virtual std::string Check(const std::string& path) = 0;
  virtual void SetCheck(const std::string& path, const std::string& body) = 0;
  virtual int64_t AddFile(const FileRecord& file, const std::vector<GramId>* grams) = 0;
  virtual void SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) = 0;
  virtual void SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos,
                            const FileStamp& stamp) = 0;
  virtual void DeleteFile(int64_t file) = 0;
  virtual bool FileGrams(int64_t file, std::vector<GramId>& grams) = 0;
  virtual void Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) = 0;
  virtual StoreTotals Totals(int64_t tree) = 0;
  virtual int64_t Bytes() = 0;
};

// The paths that start with prefix are those from prefix up to (not
// including) the prefix's end: the shortest text above all of them. Every
// stored path starts with '/', so "" stands for them all.
std::string PrefixEnd(std::string prefix);

// The store in the SQLite file at path.
std::unique_ptr<IndexStore::Engine> OpenFileStore(const std::string& path, IndexStore::Mode mode,
                                                  IndexStore::Links links);
// The store on the PostgreSQL server that connection names.
std::unique_ptr<IndexStore::Engine> OpenServerStore(const std::string& connection, IndexStore::Mode mode,
                                                    const ServerOptions& server);

}  // namespace vyn::index
