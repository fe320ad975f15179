// The stamp pass of an exact search from the index: lists the directories
// the index holds of a tree, on threads of its own, compares each entry
// with what is stored, and keeps for the walk the files that are new,
// changed or not indexed, the index's candidates among the rest, and the
// directories that lead to any of them or that the index does not know.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "index/Candidates.h"
#include "index/QuickCheck.h"
#include "index/Store.h"
#include "io/DirLister.h"

namespace vyn::index {

// What the store holds of the tree at or below root (absolute, ending in
// '/'), each directory after the one that holds it: the packed form of the
// last update when it is there (a few milliseconds to read), else the
// rows. Empty when the store knows no directory at root.
struct StoredTree {
  std::vector<StoredDir> dirs;
  // What the names lie in.
  std::string packed;
  std::vector<FileRecord> rows;
};
void LoadStored(IndexStore& store, const TreeRecord& tree, const std::string& root, StoredTree& stored);

struct StampPassOptions {
  int threads = 0;  // 0: one per processor
  // Null: every directory is listed. Otherwise only those named here
  // (sorted; a live watcher's pending ones), and the others are taken as
  // the index holds them: their candidates, the files whose stamps it does
  // not trust, and the subdirectories that lead to those, each of a kind
  // the walk looks at.
  const std::vector<std::string>* only = nullptr;
};

class StampPass {
 public:
  // Lists the directories of stored (options.only says which) and
  // compares them; candidates are the index's candidates below stored's
  // first directory (null: every file is one).
  StampPass(const StoredTree& stored, const Candidates* candidates, const StampPassOptions& options);

  // The names the walk finds in dir (absolute, ending in '/'), in the
  // order the directory lists them, with their kinds; false when the pass
  // did not list it (a directory the index does not know, or one that
  // could not be listed): the walk lists it whole.
  bool Names(const std::string& dir, std::vector<io::DirName>& names) const;
  // The files kept, and those of them kept because they differ from what
  // is stored (or are not indexed).
  int64_t FileCount() const { return kept_; }
  int64_t Differing() const { return differing_; }

 private:
  std::unordered_map<std::string, std::vector<io::DirName>> names_;
  int64_t kept_ = 0;
  int64_t differing_ = 0;
};

}  // namespace vyn::index
