// The quick refresh of a tree that has not changed. An update that walked
// every entry under a directory packs what the store then holds of it:
// each directory's subdirectories and files in the walk's order, with the
// files' stamps. The next refresh first lists those directories itself, by
// descriptor on threads of its own, and looks at each file's status; when
// every entry is the one packed, at its place and with its stamp, a walk
// would change nothing, and the refresh ends there. Anything else (a new,
// changed or missing entry, an entry a walk might take otherwise, an
// error) sends it to the walk.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/Refresh.h"
#include "index/Store.h"
#include "io/Descriptor.h"

namespace vyn::index {

// What the store holds under root (dirs and their files, by directory and
// position), packed; empty when it cannot be compared so: a directory out
// of its place. A file whose stamp a refresh would not trust (taken too
// close to a change, or of a file that could not be read) is packed with
// no change time, which no file's status ever shows: the check finds it
// changed, and a search reads it.
std::string PackCheck(const std::string& root, const std::vector<DirRecord>& dirs,
                      const std::vector<FileRecord>& files);

struct CheckOptions {
  int threads = 0;  // 0: one per processor
  // Files the walk leaves out by identity: a refresh passes over them.
  std::vector<io::Identity> leaveOut;
  // Asked between directories; when set, the check gives up.
  const std::atomic<bool>* cancel = nullptr;
};

// True when the tree under root is as packed; counts then says what a
// refresh that walked it would have counted.
bool Unchanged(std::string_view packed, const std::string& root, const CheckOptions& options,
               RefreshCounts& counts);

// One directory of what an index holds, as a search compares it with the
// tree: its path, the one that holds it, its subdirectories' names and its
// files, in walk order. The names lie in what they were read from.
struct StoredFile {
  std::string_view name;
  FileStamp stamp;
  // Indexed, with a stamp a refresh trusts: as stored unless its stamp
  // differs. Any other file is read by every search.
  bool trusted = false;
};
struct StoredDir {
  std::string path;   // absolute, ending in '/'
  size_t holder = 0;  // its place among the directories; the first holds itself
  std::vector<std::string_view> subdirs;
  std::vector<StoredFile> files;
  // Of a packed form, the files still packed, read when they are needed
  // (StoredFiles): there are many, and each thread of a search reads those
  // of the directories it compares.
  std::string_view packedFiles;
  uint64_t packedCount = 0;
};

// The directories of a packed form at or below root, each after the one
// that holds it, their names in packed; false when the form cannot be
// read.
bool UnpackCheck(std::string_view packed, const std::string& root, std::vector<StoredDir>& dirs);
// The files of dir, read from its packed form where they are still packed
// (files then holds them); false when the form cannot be read.
bool StoredFiles(const StoredDir& dir, std::vector<StoredFile>& files, const std::vector<StoredFile>*& found);

}  // namespace vyn::index
