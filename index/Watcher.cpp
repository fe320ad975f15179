// inotify for a tree: one watch per directory, set as the tree is listed
// from each directory's descriptor (the watch is set through
// /proc/self/fd, so that no path is built to reach it), and the events
// read back in blocks.
#include "index/Watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "index/Store.h"
#include "io/DirLister.h"

namespace vyn::index {
namespace {

// What changes the entries of a directory, or the directory itself.
constexpr uint32_t kWatched = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// One read of events; an event is at most NAME_MAX + 1 bytes past its head.
constexpr size_t kEventBlock = 64 << 10;

}  // namespace

TreeWatcher::TreeWatcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (!fd_) throw EIndexError(std::string("cannot watch for changes: ") + std::strerror(errno));
}

bool TreeWatcher::Add(const std::string& root) {
  // Depth first, each directory opened from its holder's descriptor.
  struct Level {
    std::string path;
    io::Fd fd;
  };
  std::vector<Level> stack;
  stack.push_back({root, io::Fd(io::OpenDirectoryAt(AT_FDCWD, root, false))});
  std::vector<io::DirName> names;
  bool whole = true;
  while (!stack.empty()) {
    Level level = std::move(stack.back());
    stack.pop_back();
    if (!level.fd) continue;  // gone meanwhile: its holder's event tells
    const std::string self = "/proc/self/fd/" + std::to_string(level.fd.Get());
    const int wd = inotify_add_watch(fd_.Get(), self.c_str(), kWatched & ~IN_DONT_FOLLOW);
    if (wd < 0) {
      if (errno == ENOSPC) whole = false;
      continue;
    }
    paths_[wd] = level.path;
    names.clear();
    if (io::ListDirectory(level.fd.Get(), names) != 0) continue;
    for (const io::DirName& name : names) {
      if (name.Name == "." || name.Name == ".." || (name.Type != DT_DIR && name.Type != DT_UNKNOWN)) continue;
      io::Fd below(io::OpenDirectoryAt(level.fd.Get(), name.Name, false));
      if (below) stack.push_back({level.path + name.Name + "/", std::move(below)});
    }
  }
  return whole;
}

void TreeWatcher::Forget(const std::string& dir) {
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (it->second.starts_with(dir)) {
      inotify_rm_watch(fd_.Get(), it->first);
      it = paths_.erase(it);
    } else {
      ++it;
    }
  }
}

TreeWatcher::Changes TreeWatcher::Wait(int wake, int settleMs) {
  Changes changes;
  pollfd waits[2] = {{fd_.Get(), POLLIN, 0}, {wake, POLLIN, 0}};
  int timeout = -1;
  for (;;) {
    waits[0].revents = waits[1].revents = 0;
    const int ready = poll(waits, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (waits[1].revents & (POLLIN | POLLHUP)) != 0) break;
    Read(changes);
    timeout = settleMs;
  }
  std::sort(changes.dirs.begin(), changes.dirs.end());
  changes.dirs.erase(std::unique(changes.dirs.begin(), changes.dirs.end()), changes.dirs.end());
  return changes;
}

void TreeWatcher::Read(Changes& changes) {
  alignas(inotify_event) char buffer[kEventBlock];
  for (;;) {
    const ssize_t got = read(fd_.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        changes.lost = true;
        continue;
      }
      auto it = paths_.find(event->wd);
      if (it == paths_.end()) continue;
      const std::string dir = it->second;
      if ((event->mask & IN_IGNORED) != 0) {
        paths_.erase(it);
        continue;
      }
      if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
        changes.dirs.push_back(ParentDir(dir).empty() ? dir : ParentDir(dir));
        continue;
      }
      changes.dirs.push_back(dir);
      if ((event->mask & IN_ISDIR) == 0 || event->len == 0) continue;
      const std::string below = dir + event->name + "/";
      if ((event->mask & (IN_MOVED_FROM | IN_DELETE)) != 0) Forget(below);
      // A directory that came: watched from now on, what it already holds
      // found by the refresh of its holder.
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !Add(below)) changes.lost = true;
    }
  }
}

}  // namespace vyn::index
