// The changes of a watched tree: an inotify watch on each of its
// directories, set by listing them by descriptor, and the events read back
// as the directories whose entries changed. What the kernel could not tell
// (its queue overflowed, the user's watch limit was reached) is said as
// lost: the caller then compares the tree with its index.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "io/Descriptor.h"

namespace vyn::index {

class TreeWatcher {
 public:
  // Raises EIndexError when inotify cannot be had.
  TreeWatcher();
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // Watches dir (absolute, ending in '/') and every directory below it;
  // false when the watch limit stopped it (some are not watched). Links
  // are not followed.
  bool Add(const std::string& dir);
  // The number of directories watched.
  size_t Count() const { return paths_.size(); }

  // What one read of the events tells.
  struct Changes {
    std::vector<std::string> dirs;  // whose entries changed, each once, ending in '/'
    bool lost = false;              // the queue overflowed, or a new directory found no watch
  };
  // Waits for events until wake (a descriptor) is readable or, once
  // events came, for more until settle milliseconds pass without one;
  // answers what they tell. Blocks without a timeout until the first one.
  Changes Wait(int wake, int settleMs);

 private:
  void Read(Changes& changes);
  void Forget(const std::string& dir);

  io::Fd fd_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor: directory
};

}  // namespace vyn::index
