// Candidates of an indexed search, arranged by directory in walk order.
#include "index/Candidates.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace vyn::index {

Candidates::Candidates(IndexStore& store, const Prefilter& prefilter, const std::string& dir) : root_(dir) {
  std::vector<FileRecord> found;
  store.Candidates(prefilter, [&found](const FileRecord& file) { found.push_back(file); });
  // The directories below dir that hold candidates and those on the way to
  // them: all of them when every file is one, else those of the
  // candidates, looked up one by one.
  std::vector<DirRecord> known;
  std::unordered_map<int64_t, size_t> byId;
  auto add = [&](DirRecord record) {
    byId[record.id] = known.size();
    known.push_back(std::move(record));
  };
  if (prefilter.kind == Prefilter::Kind::kEveryFile) {
    for (DirRecord& record : store.Dirs(dir)) add(std::move(record));
  } else {
    // Directories of the database that lie outside dir, each looked up once.
    std::unordered_set<int64_t> outside;
    for (const FileRecord& file : found) {
      for (int64_t id = file.dir; id != 0 && !byId.contains(id) && !outside.contains(id);) {
        std::optional<DirRecord> record = store.DirById(id);
        if (!record || !record->path.starts_with(dir)) {
          outside.insert(id);
          break;
        }
        id = record->path == dir ? 0 : record->parent;
        add(std::move(*record));
      }
    }
  }
  struct Place {
    std::vector<std::pair<int64_t, std::string>> files;  // position, name
    std::vector<std::pair<int64_t, const Dir*>> subdirs;
    bool used = false;
    Dir* node = nullptr;
  };
  std::vector<Place> places(known.size());
  for (FileRecord& file : found) {
    auto it = byId.find(file.dir);
    if (it != byId.end()) places[it->second].files.push_back({file.pos, std::move(file.name)});
  }
  auto parentOf = [&](size_t i) -> size_t {
    auto it = known[i].path == dir ? byId.end() : byId.find(known[i].parent);
    return it == byId.end() ? known.size() : it->second;
  };
  // A directory is kept when a candidate lies in it or below it.
  for (size_t i = 0; i < known.size(); ++i) {
    if (places[i].files.empty()) continue;
    for (size_t j = i; j < known.size() && !places[j].used; j = parentOf(j)) places[j].used = true;
  }
  for (size_t i = 0; i < known.size(); ++i) {
    if (!places[i].used) continue;
    auto node = std::make_unique<Dir>();
    node->path = known[i].path;
    std::sort(places[i].files.begin(), places[i].files.end());
    for (auto& [pos, name] : places[i].files) node->names.push_back(std::move(name));
    files_ += static_cast<int64_t>(node->names.size());
    places[i].node = node.get();
    byPath_[node->path] = node.get();
    dirs_.push_back(std::move(node));
  }
  for (size_t i = 0; i < known.size(); ++i) {
    const size_t parent = parentOf(i);
    if (places[i].used && parent < known.size()) places[parent].subdirs.push_back({known[i].pos, places[i].node});
  }
  for (Place& place : places) {
    if (!place.used) continue;
    std::sort(place.subdirs.begin(), place.subdirs.end());
    for (const auto& [pos, node] : place.subdirs) place.node->subdirs.push_back(node);
  }
}

const Candidates::Dir* Candidates::Find(const std::string& path) const {
  auto it = byPath_.find(path);
  return it == byPath_.end() ? nullptr : it->second;
}

}  // namespace vyn::index
