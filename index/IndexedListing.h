// A file search that answers from the index: for each directory the search
// lists, the names a walk finds in each directory below it. Exact (the
// default): the stamp pass lists the tree and keeps the files that are
// new, changed or not indexed with the index's candidates among the rest,
// in the order the directories list them now; skipped where a live
// watcher has nothing pending. As of the update: the candidate files, then
// the subdirectories that lead to more, in the order the update's walk met
// them. The walk then visits, filters and checks each name as it is now.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "index/Candidates.h"
#include "index/StampPass.h"
#include "io/DirLister.h"

namespace vyn::index {

struct ListedName {
  std::string name;
  bool directory = false;  // a subdirectory that leads to candidates
};

// How an indexed search answers, and where it says what it has to.
struct IndexedSearch {
  using Sink = std::function<void(const std::string& dir, const std::string& text)>;
  // False: as of the last update, unless that update was cut short.
  bool exact = true;
  int threads = 0;  // of the stamp pass; 0: one per processor
  // Which trees a database on a server shows, and where (--root-map).
  ServerOptions server;
  // Errors: the directory then lists nothing.
  Sink onError;
  // Warnings, and which index answers for each directory and how.
  Sink onWarning;
  Sink onNote;
};

class IndexedListing {
 public:
  // dirs are the listed directories as the walk names them (ending in
  // '/'); database is the index to use, or empty for each directory's
  // default one (of nested ones, the one updated last). A directory
  // without an index, whose index cannot be read or whose first update
  // never finished goes to onError and lists nothing.
  IndexedListing(const std::vector<std::string>& dirs, const std::string& database, const TSegment& code,
                 const IndexedSearch& how);
  ~IndexedListing();

  // What the walk finds in dir (ending in '/'), a directory at or below a
  // listed directory, as the walk names it, when the search answers as of
  // the update there.
  std::vector<ListedName> List(const std::string& dir) const;
  // The names the walk finds in dir, open as fd, each with its kind as the
  // directory lists it; 0 or the errno of a listing. May be called from
  // any thread.
  int Names(const std::string& dir, int fd, std::vector<io::DirName>& names) const;
  // The files the walk is given to check, over all listed directories.
  int64_t FileCount() const;

 private:
  struct Root {
    std::string given;  // as the walk names it
    std::string tree;   // the same directory as the index names it
    // As of the update: the candidates.
    std::shared_ptr<const Candidates> candidates;
    // Exact: the stamp pass; whole for code that admits every file, where
    // there is nothing to compare and the walk lists each directory whole.
    std::shared_ptr<const StampPass> stamps;
    bool whole = false;
  };
  // The listed directory that names dir most closely.
  const Root* RootOf(const std::string& dir) const;
  std::vector<Root> roots_;
};

}  // namespace vyn::index
