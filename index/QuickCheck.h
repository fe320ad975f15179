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
// of its place, or a file whose stamp a refresh would not trust.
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

}  // namespace vyn::index
