// The candidates of a search that answers from the index: the files below
// a directory that the prefilter admits (and every file that was not
// indexed), with the directories that lead to them, each in the order in
// which the update's walk met them, so that a walk over them visits them
// in the order a walk of the tree would.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "index/Prefilter.h"
#include "index/Store.h"

namespace vyn::index {

class Candidates {
 public:
  struct Dir {
    std::string path;                 // absolute, ending in '/'
    std::vector<std::string> names;   // its candidate files, in walk order
    std::vector<const Dir*> subdirs;  // those with candidates below them, in walk order
  };

  // The candidates below dir (absolute, ending in '/'), which the store
  // knows as a directory or which lies inside one of its trees.
  Candidates(IndexStore& store, const Prefilter& prefilter, const std::string& dir);

  // The directory at path (ending in '/'), or null when no candidate lies
  // at or below it.
  const Dir* Find(const std::string& path) const;
  // The directory the candidates were asked for, or null without any.
  const Dir* Root() const { return Find(root_); }
  int64_t FileCount() const { return files_; }

 private:
  std::string root_;
  std::vector<std::unique_ptr<Dir>> dirs_;
  std::unordered_map<std::string, const Dir*> byPath_;
  int64_t files_ = 0;
};

}  // namespace vyn::index
