// The two sources of a tree's changes and what they share: the listing of
// a tree that sets the watches (each directory opened from its holder's
// descriptor, and reached by the kernel through /proc/self/fd or its file
// handle, so that no path is built to reach it), the paths that lead to
// each watched directory (more than one where links lead there too), and
// the wait that gathers a burst of events into one batch.
#include "index/Watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include "index/Store.h"
#include "io/Descriptor.h"
#include "io/DirLister.h"

namespace vyn::index {
namespace {

// One read of events; an event is at most NAME_MAX + 1 bytes past its head
// (inotify), or its head, a file handle and a name (fanotify).
constexpr size_t kEventBlock = 64 << 10;

void Unique(std::vector<std::string>& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

}  // namespace

// ---------------------------------------------------------------- what both share

TreeWatcher::~TreeWatcher() = default;

bool TreeWatcher::ListTree(const std::string& root, bool follow,
                           const std::function<std::string(const std::string&, int, bool&)>& watch) {
  follow_ = follow;
  // Depth first, each directory opened from its holder's descriptor, with
  // the identities of those on its way, which a link must not lead back to.
  struct Level {
    std::string path;
    io::Fd fd;
    std::vector<io::Identity> way;
  };
  std::vector<Level> stack;
  stack.push_back({root, io::Fd(io::OpenDirectoryAt(AT_FDCWD, root, false)), {}});
  std::vector<io::DirName> names;
  bool whole = true;
  while (!stack.empty()) {
    Level level = std::move(stack.back());
    stack.pop_back();
    if (!level.fd) continue;  // gone meanwhile: its holder's event tells
    io::Identity self;
    if (!io::IdentityOf(level.fd.Get(), self) ||
        std::find(level.way.begin(), level.way.end(), self) != level.way.end()) {
      continue;  // a link round to a directory on the way: the walk goes no further either
    }
    bool full = false;
    const std::string key = watch(level.path, level.fd.Get(), full);
    if (key.empty()) {
      whole = whole && !full;
      continue;
    }
    std::vector<std::string>& paths = byKey_[key];
    if (std::find(paths.begin(), paths.end(), level.path) == paths.end()) paths.push_back(level.path);
    byPath_[level.path] = key;
    names.clear();
    if (io::ListDirectory(level.fd.Get(), names) != 0) continue;
    level.way.push_back(self);
    for (const io::DirName& name : names) {
      if (name.Name == "." || name.Name == "..") continue;
      const bool maybeDir = name.Type == DT_DIR || name.Type == DT_UNKNOWN || (follow && name.Type == DT_LNK);
      if (!maybeDir) continue;
      io::Fd below(io::OpenDirectoryAt(level.fd.Get(), name.Name, follow));
      if (below) stack.push_back({level.path + name.Name + "/", std::move(below), level.way});
    }
  }
  return whole;
}

const std::vector<std::string>* TreeWatcher::PathsOf(const std::string& key) const {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : &it->second;
}

void TreeWatcher::Forget(const std::string& dir) {
  for (auto it = byPath_.lower_bound(dir); it != byPath_.end() && it->first.starts_with(dir);) {
    auto paths = byKey_.find(it->second);
    if (paths != byKey_.end()) {
      std::erase(paths->second, it->first);
      if (paths->second.empty()) {
        Unwatch(it->second);
        byKey_.erase(paths);
      }
    }
    it = byPath_.erase(it);
  }
}

bool TreeWatcher::Came(const std::string& path, const std::string& name, bool isDir, WatchChanges& changes) {
  if (!isDir) {
    // A link that came leads to a directory the walk enters, when it
    // follows links.
    struct stat status {};
    if (!follow_ || fstatat(AT_FDCWD, (path + name).c_str(), &status, 0) != 0 || !S_ISDIR(status.st_mode)) {
      return true;
    }
  }
  const std::string below = path + name + "/";
  changes.created.push_back(below);
  // Watched from now on; what it already holds, the refresh of it whole
  // finds.
  return Add(below, follow_);
}

void TreeWatcher::Wait(int wake, int settleMs, WatchChanges& changes,
                       const std::function<void(const WatchChanges&)>& read) {
  using Clock = std::chrono::steady_clock;
  pollfd waits[2] = {{Descriptor(), POLLIN, 0}, {wake, POLLIN, 0}};
  // Settling from the first event that told something (or at once, with
  // changes carried in), until settleMs after the last one or
  // kMaxSettleMs after the first. Events that tell nothing (another file
  // system's, the database's own) neither start nor prolong it.
  bool settling = !changes.dirs.empty() || changes.lost;
  Clock::time_point first = Clock::now(), last = first;
  for (;;) {
    int timeout = -1;
    if (settling) {
      const Clock::time_point now = Clock::now();
      const Clock::time_point end = std::min(last + std::chrono::milliseconds(settleMs),
                                             first + std::chrono::milliseconds(kMaxSettleMs));
      if (now >= end) break;
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    }
    waits[0].revents = waits[1].revents = 0;
    const int ready = poll(waits, 2, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waits[1].revents & (POLLIN | POLLHUP)) != 0) break;
    if (ready == 0 || !ReadNow(changes)) continue;
    if (read) read(changes);
    last = Clock::now();
    if (!settling) first = last;
    settling = true;
  }
}

bool TreeWatcher::ReadNow(WatchChanges& changes) {
  const size_t dirs = changes.dirs.size(), created = changes.created.size();
  const bool lost = changes.lost;
  Read(changes);
  Unique(changes.dirs);
  Unique(changes.created);
  return changes.dirs.size() != dirs || changes.created.size() != created || changes.lost != lost;
}

// ---------------------------------------------------------------- inotify

namespace {

// What changes the entries of a directory, or the directory itself.
constexpr uint32_t kInotifyEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string WatchKey(int wd) { return std::to_string(wd); }

class InotifyWatcher : public TreeWatcher {
 public:
  InotifyWatcher() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!fd_) throw EIndexError(std::string("cannot watch for changes: ") + std::strerror(errno));
  }

  bool Add(const std::string& dir, bool follow) override {
    return ListTree(dir, follow, [this](const std::string&, int fd, bool& full) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      const int wd = inotify_add_watch(fd_.Get(), self.c_str(), kInotifyEvents);
      if (wd < 0) {
        full = errno == ENOSPC;
        return std::string();
      }
      return WatchKey(wd);
    });
  }
  const char* Kind() const override { return "inotify"; }

 protected:
  int Descriptor() const override { return fd_.Get(); }
  void Unwatch(const std::string& key) override { inotify_rm_watch(fd_.Get(), std::stoi(key)); }

  void Read(WatchChanges& changes) override {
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
        const std::vector<std::string>* found = PathsOf(WatchKey(event->wd));
        if (!found) continue;
        const std::vector<std::string> paths = *found;  // what follows may change them
        if ((event->mask & IN_IGNORED) != 0) {
          for (const std::string& path : paths) Forget(path);
          continue;
        }
        for (const std::string& path : paths) {
          if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            changes.dirs.push_back(ParentDir(path).empty() ? path : ParentDir(path));
            continue;
          }
          if (event->len != 0 && Ignored(path, event->name)) continue;
          changes.dirs.push_back(path);
          if (event->len == 0) continue;
          const std::string name = event->name;
          if ((event->mask & (IN_MOVED_FROM | IN_DELETE)) != 0) Went(path, name);
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
              !Came(path, name, (event->mask & IN_ISDIR) != 0, changes)) {
            changes.lost = true;
          }
        }
      }
    }
  }

 private:
  io::Fd fd_;
};

// ---------------------------------------------------------------- fanotify

// What changes the entries of a directory, or the directory itself, with
// the events on directories as well as files.
constexpr uint64_t kFanotifyEvents = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY |
                                     FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR;

// A directory as fanotify names it: its file system's id and its handle.
std::string HandleKey(const __kernel_fsid_t& fsid, const file_handle& handle) {
  std::string key(reinterpret_cast<const char*>(&fsid), sizeof fsid);
  key.append(reinterpret_cast<const char*>(&handle.handle_type), sizeof handle.handle_type);
  key.append(reinterpret_cast<const char*>(handle.f_handle), handle.handle_bytes);
  return key;
}

class FanotifyWatcher : public TreeWatcher {
 public:
  // Raises EIndexError where the process may not use fanotify.
  FanotifyWatcher()
      : fd_(fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                          O_RDONLY | O_CLOEXEC | O_LARGEFILE)) {
    if (!fd_) throw EIndexError(std::string("fanotify: ") + std::strerror(errno));
  }

  // Marks the file system that the directory open as fd lies on; false
  // when it cannot be marked, or its directories have no handles.
  bool Mark(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return false;
    if (marked_.contains(status.st_dev)) return true;
    if (fanotify_mark(fd_.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kFanotifyEvents, fd, nullptr) != 0) return false;
    marked_.insert(status.st_dev);
    return true;
  }
  // Whether the tree at root can be watched so.
  bool Marks(const std::string& root) {
    io::Fd fd(io::OpenDirectoryAt(AT_FDCWD, root, false));
    return fd && Mark(fd.Get()) && !KeyOf(fd.Get()).empty();
  }

  bool Add(const std::string& dir, bool follow) override {
    return ListTree(dir, follow, [this](const std::string&, int fd, bool& full) {
      // A file system that cannot be marked is watched by nobody: the tree
      // counts as not watched whole.
      if (!Mark(fd)) {
        full = true;
        return std::string();
      }
      std::string key = KeyOf(fd);
      full = key.empty();
      return key;
    });
  }
  const char* Kind() const override { return "fanotify"; }

 protected:
  int Descriptor() const override { return fd_.Get(); }
  // A mark covers a whole file system: nothing to take back for one
  // directory.
  void Unwatch(const std::string&) override {}

  void Read(WatchChanges& changes) override {
    alignas(fanotify_event_metadata) char buffer[kEventBlock];
    for (;;) {
      const ssize_t got = read(fd_.Get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      // An event with file handles may end off the alignment of the next
      // one's fields: each is read from a copy that starts aligned.
      alignas(fanotify_event_metadata) char one[kEventBlock];
      for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= static_cast<size_t>(got);) {
        fanotify_event_metadata head;
        std::memcpy(&head, buffer + at, sizeof head);
        if (head.event_len < sizeof head || at + head.event_len > static_cast<size_t>(got)) break;
        std::memcpy(one, buffer + at, head.event_len);
        at += head.event_len;
        const auto* event = reinterpret_cast<const fanotify_event_metadata*>(one);
        if (event->vers != FANOTIFY_METADATA_VERSION) continue;
        if ((event->mask & FAN_Q_OVERFLOW) != 0) {
          changes.lost = true;
          continue;
        }
        Take(*event, changes);
      }
    }
  }

 private:
  // The key of the directory open as fd, or empty.
  std::string KeyOf(int fd) const {
    struct statfs system {};
    if (fstatfs(fd, &system) != 0) return {};
    alignas(file_handle) char room[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(room);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    if (name_to_handle_at(fd, "", handle, &mount, AT_EMPTY_PATH) != 0) return {};
    __kernel_fsid_t fsid{};
    std::memcpy(&fsid, &system.f_fsid, sizeof fsid);
    return HandleKey(fsid, *handle);
  }

  // One event: its record of the directory and the name in it.
  void Take(const fanotify_event_metadata& event, WatchChanges& changes) {
    const char* at = reinterpret_cast<const char*>(&event) + event.metadata_len;
    const char* end = reinterpret_cast<const char*>(&event) + event.event_len;
    while (at + sizeof(fanotify_event_info_header) <= end) {
      const auto* header = reinterpret_cast<const fanotify_event_info_header*>(at);
      if (header->len == 0 || at + header->len > end) return;
      if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
        const auto* info = reinterpret_cast<const fanotify_event_info_fid*>(at);
        const auto* handle = reinterpret_cast<const file_handle*>(info->handle);
        const std::string name(reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes);
        if (const std::vector<std::string>* found = PathsOf(HandleKey(info->fsid, *handle))) {
          const std::vector<std::string> paths = *found;  // what follows may change them
          for (const std::string& path : paths) Changed(path, name, event.mask, changes);
        }
      }
      at += header->len;
    }
  }

  // An event on name in the directory at path ("." the directory itself).
  void Changed(const std::string& path, const std::string& name, uint64_t mask, WatchChanges& changes) {
    if (name == ".") {
      changes.dirs.push_back((mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) != 0 && !ParentDir(path).empty()
                                 ? ParentDir(path)
                                 : path);
      if ((mask & FAN_DELETE_SELF) != 0) Forget(path);
      return;
    }
    if (Ignored(path, name)) return;
    changes.dirs.push_back(path);
    if ((mask & (FAN_MOVED_FROM | FAN_DELETE)) != 0) Went(path, name);
    if ((mask & (FAN_CREATE | FAN_MOVED_TO)) != 0 && !Came(path, name, (mask & FAN_ONDIR) != 0, changes)) {
      changes.lost = true;
    }
  }

  io::Fd fd_;
  std::set<dev_t> marked_;
};

}  // namespace

std::unique_ptr<TreeWatcher> MakeTreeWatcher(bool filesystemMarks, const std::vector<std::string>& roots) {
  if (filesystemMarks) {
    try {
      auto marks = std::make_unique<FanotifyWatcher>();
      bool all = true;
      for (const std::string& root : roots) all = all && marks->Marks(root);
      if (all) return marks;
    } catch (const EIndexError&) {
      // Not permitted here (no CAP_SYS_ADMIN), or no fanotify: inotify.
    }
  }
  return std::make_unique<InotifyWatcher>();
}

}  // namespace vyn::index
