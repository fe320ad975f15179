// Opening, listing and querying directories by descriptor.
#include "io/DirLister.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "io/Descriptor.h"

namespace vyn::io {
namespace {

// A listing reads the directory this much at a time.
constexpr size_t kListBlock = 32 * 1024;

// Cleared when the kernel (or a sandbox) refuses statx; fstatat then serves.
std::atomic<bool> gHaveStatx{true};

std::atomic<ListedHook> gListedHook{nullptr};
std::atomic<void*> gListedContext{nullptr};

StatTime FromStatx(const statx_timestamp& time) { return {time.tv_sec, time.tv_nsec}; }
StatTime FromTimespec(const timespec& time) {
  return {static_cast<int64_t>(time.tv_sec), static_cast<uint32_t>(time.tv_nsec)};
}

}  // namespace

int OpenDirectoryAt(int dirfd, const std::string& name, bool follow) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  return OpenAt(dirfd, name.empty() ? "." : name.c_str(), flags);
}

void SetListedHook(ListedHook hook, void* context) {
  gListedContext.store(context);
  gListedHook.store(hook);
}

void DirNames::Add(std::string_view name, unsigned char type) {
  entries_.push_back({static_cast<uint32_t>(arena_.size()), static_cast<uint16_t>(name.size()), type});
  arena_.append(name);
  arena_.push_back('\0');
}

namespace {

// Lists fd, handing each name and kind to add; 0 or the errno of the read
// that failed.
template <typename Add>
int List(int fd, const Add& add) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return errno;
  alignas(dirent64) char buffer[kListBlock];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) {
      if (ListedHook hook = gListedHook.load(std::memory_order_acquire)) hook(fd, gListedContext.load());
      return 0;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      add(std::string_view(entry->d_name), entry->d_type);
      at += entry->d_reclen;
    }
  }
}

}  // namespace

int ListDirectory(int fd, std::vector<DirName>& names) {
  return List(fd, [&names](std::string_view name, unsigned char type) { names.push_back({std::string(name), type}); });
}

int ListDirectory(int fd, DirNames& names) {
  return List(fd, [&names](std::string_view name, unsigned char type) { names.Add(name, type); });
}

namespace {

bool Query(int dirfd, const char* name, int flags, Status& status) {
  if (gHaveStatx.load(std::memory_order_relaxed)) {
    struct statx sx {};
    if (statx(dirfd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
      status.mode = sx.stx_mode;
      status.size = static_cast<int64_t>(sx.stx_size);
      status.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
      status.inode = static_cast<ino_t>(sx.stx_ino);
      status.access = FromStatx(sx.stx_atime);
      status.write = FromStatx(sx.stx_mtime);
      status.change = FromStatx(sx.stx_ctime);
      status.hasBirth = (sx.stx_mask & STATX_BTIME) != 0 && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
      status.birth = status.hasBirth ? FromStatx(sx.stx_btime) : StatTime{};
      return true;
    }
    if (errno != ENOSYS && errno != EPERM) return false;
    gHaveStatx.store(false, std::memory_order_relaxed);
  }
  struct stat st {};
  if (fstatat(dirfd, name, &st, flags) != 0) return false;
  status.mode = st.st_mode;
  status.size = static_cast<int64_t>(st.st_size);
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.access = FromTimespec(st.st_atim);
  status.write = FromTimespec(st.st_mtim);
  status.change = FromTimespec(st.st_ctim);
  status.birth = {};
  status.hasBirth = false;
  return true;
}

}  // namespace

bool StatAt(int dirfd, const char* name, bool follow, Status& status) {
  return Query(dirfd, name, follow ? 0 : AT_SYMLINK_NOFOLLOW, status);
}

bool StatOf(int fd, Status& status) { return Query(fd, "", AT_EMPTY_PATH, status); }

}  // namespace vyn::io
