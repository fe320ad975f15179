// A file search that answers from the index: for each directory the search
// lists, the candidates its index gives for the search's template code,
// and the names a walk over them finds in each directory (the candidate
// files, then the subdirectories that lead to more), in the order the
// update's walk met them. The walk then visits, filters and checks each
// of them as it is now.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "index/Candidates.h"
#include "io/DirLister.h"

namespace vyn::index {

struct ListedName {
  std::string name;
  bool directory = false;  // a subdirectory that leads to candidates
};

class IndexedListing {
 public:
  using ErrorSink = std::function<void(const std::string& dir, const std::string& reason)>;

  // dirs are the listed directories as the walk names them (ending in
  // '/'); database is the index to use, or empty for each directory's
  // default one. A directory without an index, or whose index cannot be
  // read, goes to onError and lists nothing.
  IndexedListing(const std::vector<std::string>& dirs, const std::string& database, const TSegment& code,
                 const ErrorSink& onError);
  ~IndexedListing();

  // What the walk finds in dir (ending in '/'), a directory at or below a
  // listed directory, as the walk names it.
  std::vector<ListedName> List(const std::string& dir) const;
  // The names of List(dir) that the directory, open as fd, still holds,
  // each with its kind as the directory lists it; 0. May be called from
  // any thread.
  int Names(const std::string& dir, int fd, std::vector<io::DirName>& names) const;
  // The candidate files of all listed directories.
  int64_t FileCount() const;

 private:
  struct Root {
    std::string given;  // as the walk names it
    std::string tree;   // the same directory as the index names it
    std::shared_ptr<const Candidates> candidates;
  };
  std::vector<Root> roots_;
};

}  // namespace vyn::index
