// Descriptors and the system calls on them that a signal may interrupt:
// Fd owns one descriptor, Identity names a file by device and inode, and the
// loops below are the one place that retries a call cut short by EINTR.
// Everything that reads or writes files goes through here.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace vyn::io {

// Owns one open descriptor (or none, -1) and closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (keeping errno as it was) and takes fd.
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A file as the system knows it, whatever its names.
struct Identity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
};
struct IdentityHash {
  size_t operator()(const Identity& id) const {
    return std::hash<uint64_t>()(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
  }
};
// The identity of the open descriptor fd; false with errno set.
bool IdentityOf(int fd, Identity& id);

// How many more descriptors the process may open now: its soft limit less
// those it holds (a count, taken when asked).
int64_t SpareDescriptors();
// Raises the soft limit of descriptors to the hard one; answers the limit.
int64_t RaiseDescriptorLimit();
// True for the errors of an open that ran out of descriptors.
inline bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// The setting that keeps every thread on the process's one descriptor
// table (set to anything but "0"): the path of systems that refuse a
// thread a table of its own, which the tests run on purpose.
inline constexpr const char* kSharedDescriptorsSetting = "VYNSEARCH_SHARED_DESCRIPTORS";

// Gives the calling thread a descriptor table of its own, a copy of the
// process's, so that its opens and closes take no lock that the other
// threads' take (with many threads opening files at once that lock was
// half the time of a tree search); true when it has one. The table stays
// shared, and the answer is false, where the system refuses (a seccomp
// filter, a kernel without unshare), the setting above is given, or the
// build runs under ThreadSanitizer (which knows one table per process).
// The descriptors such a thread opens are its own: it must never hand one
// to another thread. Those the process held at the call stay open in its
// copy until it ends (a pipe's other end sees no end of file until then),
// but for those opened by OpenKeptOut, which it closes in its copy.
bool OwnDescriptorTable();
// True when the calling thread took a table of its own.
bool HasOwnDescriptorTable();
// Opens path (open(2)'s flags and mode) for a descriptor whose file must end
// with its close: a lock that another process waits on, which a thread's
// copy of the table would hold until that thread's end, after it is
// joined. Answers the descriptor, or -1 with errno set.
int OpenKeptOut(const char* path, int flags, mode_t mode = 0);
// Closes a descriptor OpenKeptOut answered.
void CloseKeptOut(int fd);
// True when a new thread would get a table of its own: asked of a thread
// started for it, once per process (the setting is read then).
bool OwnDescriptorTablesAllowed();

// openat(2), again after EINTR; -1 with errno set.
int OpenAt(int dirfd, const char* name, int flags, mode_t mode = 0);
// read(2) of at most count bytes, again after EINTR: the count read, 0 at
// the end, -1 with errno set.
ssize_t ReadSome(int fd, void* buffer, size_t count);
// Reads until count bytes came or the descriptor ended: the count read, or
// -1 with errno set (what was read before the failure is in buffer).
int64_t ReadFull(int fd, void* buffer, int64_t count);
// The same at an offset, with pread(2); the descriptor's offset stays.
int64_t PReadFull(int fd, void* buffer, int64_t count, int64_t offset);
// Writes all of count bytes; false with errno set.
bool WriteFull(int fd, const void* data, int64_t count);

}  // namespace vyn::io
