// The descriptor owner and the loops that retry interrupted calls.
#include "io/Descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vyn::io {
namespace {

thread_local bool tOwnTable = false;

// The descriptors OpenKeptOut gave; a thread takes its copy of the table
// and closes these in it under the mutex, so that none opens or closes
// between the two.
struct KeptOut {
  std::mutex mutex;
  std::vector<int> fds;
};

// Never destroyed, so that a thread starting during exit still finds it.
KeptOut& KeptOutDescriptors() {
  static KeptOut& kept = *new KeptOut;
  return kept;
}

}  // namespace

void Fd::Reset(int fd) {
  if (fd_ >= 0) {
    const int error = errno;
    ::close(fd_);
    errno = error;
  }
  fd_ = fd;
}

bool IdentityOf(int fd, Identity& id) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  id = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  return true;
}

int64_t SpareDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT32_MAX;
  int64_t held = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(fds)) held += entry->d_name[0] != '.';
    ::closedir(fds);
  } else {
    held = 3;  // standard input, output and error, at least
  }
  return std::max<int64_t>(0, static_cast<int64_t>(limit.rlim_cur) - held);
}

// ThreadSanitizer models one descriptor table per process: a number that
// two tables hold at once looks to it like a race on one descriptor.
#if defined(__SANITIZE_THREAD__)
constexpr bool kTablesOfTheirOwn = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kTablesOfTheirOwn = false;
#else
constexpr bool kTablesOfTheirOwn = true;
#endif
#else
constexpr bool kTablesOfTheirOwn = true;
#endif

bool OwnDescriptorTable() {
  if (tOwnTable) return true;
  if (!kTablesOfTheirOwn) return false;
  const char* shared = std::getenv(kSharedDescriptorsSetting);
  if (shared != nullptr && std::strcmp(shared, "0") != 0) return false;
  KeptOut& kept = KeptOutDescriptors();
  std::lock_guard lock(kept.mutex);
  tOwnTable = ::unshare(CLONE_FILES) == 0;
  if (tOwnTable) {
    for (const int fd : kept.fds) ::close(fd);
  }
  return tOwnTable;
}

int OpenKeptOut(const char* path, int flags, mode_t mode) {
  KeptOut& kept = KeptOutDescriptors();
  std::lock_guard lock(kept.mutex);
  const int fd = OpenAt(AT_FDCWD, path, flags, mode);
  // The numbers kept are those of the process's table, the one a thread
  // copies; a thread with a table of its own keeps its descriptor to itself.
  if (fd >= 0 && !tOwnTable) kept.fds.push_back(fd);
  return fd;
}

void CloseKeptOut(int fd) {
  KeptOut& kept = KeptOutDescriptors();
  std::lock_guard lock(kept.mutex);
  if (!tOwnTable) std::erase(kept.fds, fd);
  ::close(fd);
}

bool HasOwnDescriptorTable() { return tOwnTable; }

bool OwnDescriptorTablesAllowed() {
  static const bool allowed = [] {
    bool own = false;
    try {
      std::thread probe([&own] { own = OwnDescriptorTable(); });
      probe.join();
    } catch (const std::system_error&) {
      // No thread to be had: nothing to share a table with either.
    }
    return own;
  }();
  return allowed;
}

int64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? INT64_MAX : static_cast<int64_t>(limit.rlim_cur);
}

int OpenAt(int dirfd, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dirfd, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

ssize_t ReadSome(int fd, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

int64_t ReadFull(int fd, void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const ssize_t n = ReadSome(fd, out + got, static_cast<size_t>(count - got));
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

int64_t PReadFull(int fd, void* buffer, int64_t count, int64_t offset) {
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, out + got, static_cast<size_t>(count - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

bool WriteFull(int fd, const void* data, int64_t count) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (count > 0) {
    const ssize_t n = ::write(fd, in, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    in += n;
    count -= n;
  }
  return true;
}

}  // namespace vyn::io
