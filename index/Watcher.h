// The changes of watched trees, told as the directories whose entries
// changed. Two sources behind one interface: inotify, a watch on each
// directory, set as the tree is listed by descriptor; and fanotify's
// filesystem marks, one on each file system a tree lies on, where the
// process may set them (CAP_SYS_ADMIN), each directory known by its file
// handle. What the kernel could not tell (its queue overflowed, the watch
// limit was reached) is said as lost: the caller then compares the tree
// with its index.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyn::index {

// What the events of one wait tell.
struct WatchChanges {
  std::vector<std::string> dirs;     // whose own entries changed, each once, ending in '/'
  std::vector<std::string> created;  // directories that came (made, or moved in): taken in whole
  bool lost = false;                 // the queue overflowed, or a new directory found no watch
};

class TreeWatcher {
 public:
  virtual ~TreeWatcher();

  // Watches dir (absolute, ending in '/') and every directory below it,
  // through links to directories with follow (never round a loop of
  // them); false when the watch limit stopped it (some are not watched).
  virtual bool Add(const std::string& dir, bool follow) = 0;
  // The directories watched, each path that leads to one counted.
  size_t Count() const { return byPath_.size(); }
  // "inotify" or "fanotify", for messages.
  virtual const char* Kind() const = 0;

  // Events on the file at path (the database and its side files, where
  // they lie in a tree) tell nothing: writing them is no change to watch.
  void Ignore(const std::string& path) { ignored_.insert(path); }

  // Waits for events until wake (a descriptor) is readable or, once
  // events came, for more until settleMs pass without one (or kMaxSettleMs
  // since the first), adding what they tell to changes. Blocks without a
  // timeout until the first event, unless changes already tells something.
  // read is called after each read of events that told something new,
  // with all that came so far.
  void Wait(int wake, int settleMs, WatchChanges& changes, const std::function<void(const WatchChanges&)>& read);
  // Reads the events there are now, without waiting, into changes; true
  // when they told something.
  bool ReadNow(WatchChanges& changes);

  // Events settle for at most this long in all: under changes that never
  // pause, what came is still taken in.
  static constexpr int kMaxSettleMs = 500;

 protected:
  TreeWatcher() = default;
  virtual int Descriptor() const = 0;
  // Reads the events there are into changes.
  virtual void Read(WatchChanges& changes) = 0;
  // Stops watching what the kernel knows as key, no path leading there.
  virtual void Unwatch(const std::string& key) = 0;

  // Lists the tree at root depth first, each directory opened from its
  // holder's descriptor; watch is called with each directory's path and
  // descriptor and answers its key, empty when it could not be watched
  // (with full set when a limit was reached). Links to directories are
  // followed with follow, unless they lead back to a directory on the way.
  bool ListTree(const std::string& root, bool follow, const std::function<std::string(const std::string&, int, bool&)>& watch);
  // The paths that lead to what the kernel knows as key.
  const std::vector<std::string>* PathsOf(const std::string& key) const;
  // Forgets dir and every path below it; what no path leads to any more
  // is unwatched.
  void Forget(const std::string& dir);
  // What a change of name in the directory at path tells: a directory (or,
  // with follow, a link to one) that came is watched and taken in whole;
  // one that went is forgotten. False when a new one found no watch.
  bool Came(const std::string& path, const std::string& name, bool isDir, WatchChanges& changes);
  void Went(const std::string& path, const std::string& name) { Forget(path + name + "/"); }

  // Whether an event on name in the directory at path is one to pass over.
  bool Ignored(const std::string& path, const std::string& name) const {
    return !ignored_.empty() && ignored_.contains(path + name);
  }

  bool follow_ = true;

 private:
  std::set<std::string> ignored_;
  std::unordered_map<std::string, std::vector<std::string>> byKey_;
  std::map<std::string, std::string> byPath_;
};

// A watcher of the trees at roots: with filesystemMarks, fanotify's where
// the process may mark the file system of each root, else inotify's.
// Raises EIndexError when neither can be had.
std::unique_ptr<TreeWatcher> MakeTreeWatcher(bool filesystemMarks, const std::vector<std::string>& roots);

}  // namespace vyn::index
