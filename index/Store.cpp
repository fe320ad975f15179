// IndexStore over its two stores: which one a database names, and the
// calls handed to it.
#include "index/Store.h"

#include "index/StoreEngine.h"

namespace vyn::index {

std::string PrefixEnd(std::string prefix) {
  if (prefix.empty()) return "0";  // '/' + 1
  while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
  if (prefix.empty()) return std::string(1, '\xFF') + std::string(4096, '\xFF');
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

bool IsServerDatabase(const std::string& database) {
  return database.starts_with("postgresql://") || database.starts_with("postgres://") ||
         database.find('=') != std::string::npos;
}

bool ParseRootMapping(const std::string& text, RootMapping& mapping, std::string& reason) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    reason = "a root mapping is FROM=TO, as /srv/archive=/mnt/archive";
    return false;
  }
  std::string from = text.substr(0, equals), to = text.substr(equals + 1);
  mapping.host.clear();
  // HOST:/path names the crawler's host; a bare path, any host's tree there.
  const size_t colon = from.find(':');
  if (colon != std::string::npos && colon > 0 && from.find('/') > colon) {
    mapping.host = from.substr(0, colon);
    from.erase(0, colon + 1);
  }
  if (!from.starts_with('/') || !to.starts_with('/')) {
    reason = "both sides of a root mapping are absolute paths: " + text;
    return false;
  }
  if (!from.ends_with('/')) from += '/';
  if (!to.ends_with('/')) to += '/';
  mapping.from = std::move(from);
  mapping.to = std::move(to);
  return true;
}

IndexStore::IndexStore(const std::string& path, Mode mode, Links links, const ServerOptions& server)
    : engine_(IsServerDatabase(path) ? OpenServerStore(path, mode, server) : OpenFileStore(path, mode, links)) {}

IndexStore::IndexStore(std::unique_ptr<Engine> engine) : engine_(std::move(engine)) {}

IndexStore::~IndexStore() = default;

const std::string& IndexStore::Path() const { return engine_->Path(); }
std::unique_ptr<IndexStore> IndexStore::Reopen(Mode mode) const { return engine_->Reopen(mode); }
void IndexStore::LockTree(const std::string& path, bool wait) { engine_->LockTree(path, wait); }
int64_t IndexStore::Bytes() { return engine_->Bytes(); }
void IndexStore::Begin() { engine_->Begin(); }
void IndexStore::Commit() { engine_->Commit(); }
void IndexStore::Rollback() { engine_->Rollback(); }
bool IndexStore::InTransaction() const { return engine_->InTransaction(); }
void IndexStore::Checkpoint() { engine_->Checkpoint(); }
void IndexStore::RecoverFromFull() noexcept { engine_->RecoverFromFull(); }
bool IndexStore::MergeStep(bool first) { return engine_->MergeStep(first); }
std::vector<TreeRecord> IndexStore::Trees() { return engine_->Trees(); }
int64_t IndexStore::AddTree(const std::string& path) { return engine_->AddTree(path); }
void IndexStore::SetTreeUpdated(int64_t tree, int64_t updated) { engine_->SetTreeUpdated(tree, updated); }
void IndexStore::SetTreeStarted(int64_t tree, int64_t started) { engine_->SetTreeStarted(tree, started); }
void IndexStore::SetTreeStale(int64_t tree, bool stale) { engine_->SetTreeStale(tree, stale); }
void IndexStore::AddChanges(int64_t tree, const std::vector<std::string>& paths) { engine_->AddChanges(tree, paths); }
int64_t IndexStore::ChangeCount(int64_t tree) { return engine_->ChangeCount(tree); }
std::vector<std::string> IndexStore::Changes(int64_t tree) { return engine_->Changes(tree); }
void IndexStore::RemoveChanges(const std::vector<std::string>& paths) { engine_->RemoveChanges(paths); }
std::vector<std::string> IndexStore::Verify() { return engine_->Verify(); }
void IndexStore::DeleteTree(int64_t tree) { engine_->DeleteTree(tree); }
void IndexStore::MergeTree(int64_t from, int64_t into) { engine_->MergeTree(from, into); }
std::vector<DirRecord> IndexStore::Dirs(const std::string& prefix) { return engine_->Dirs(prefix); }
std::vector<DirRecord> IndexStore::Subdirs(int64_t dir) { return engine_->Subdirs(dir); }
std::optional<DirRecord> IndexStore::FindDir(const std::string& path) { return engine_->FindDir(path); }
std::optional<DirRecord> IndexStore::DirById(int64_t id) { return engine_->DirById(id); }
int64_t IndexStore::AddDir(const DirRecord& dir) { return engine_->AddDir(dir); }
void IndexStore::SetDirPlace(int64_t dir, int64_t parent, int64_t pos) { engine_->SetDirPlace(dir, parent, pos); }
void IndexStore::DeleteDir(int64_t dir) { engine_->DeleteDir(dir); }
std::vector<FileRecord> IndexStore::Files() { return engine_->Files(); }
std::vector<FileRecord> IndexStore::FilesIn(int64_t dir) { return engine_->FilesIn(dir); }
std::string IndexStore::Check(const std::string& path) { return engine_->Check(path); }
void IndexStore::SetCheck(const std::string& path, const std::string& body) { engine_->SetCheck(path, body); }
int64_t IndexStore::AddFile(const FileRecord& file, const std::vector<GramId>* grams) { return engine_->AddFile(file, grams); }
void IndexStore::SetFileContent(int64_t file, const FileStamp& stamp, const std::vector<GramId>* grams) { engine_->SetFileContent(file, stamp, grams); }
void IndexStore::SetFilePlace(int64_t file, int64_t dir, const std::string& name, int64_t pos, const FileStamp& stamp) { engine_->SetFilePlace(file, dir, name, pos, stamp); }
void IndexStore::DeleteFile(int64_t file) { engine_->DeleteFile(file); }
bool IndexStore::FileGrams(int64_t file, std::vector<GramId>& grams) { return engine_->FileGrams(file, grams); }
void IndexStore::Candidates(const Prefilter& prefilter, const std::function<void(const FileRecord&)>& found) { engine_->Candidates(prefilter, found); }
StoreTotals IndexStore::Totals(int64_t tree) { return engine_->Totals(tree); }

}  // namespace vyn::index
