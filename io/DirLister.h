// Directories by descriptor: opening one relative to another by its name,
// listing every name with the kind the listing gives (getdents, so that a
// directory of any size streams in fixed blocks), and the status of one of
// its entries (statx, with fstatat where the system refuses statx). Paths
// are never built: a directory at any depth is reached from its parent's
// descriptor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::io {

// One name of a directory as the system lists it, with the kind the listing
// gives: a DT_ value of <dirent.h>, DT_UNKNOWN where the file system tells
// none, DT_LNK for a symbolic link whatever it leads to.
struct DirName {
  std::string Name;
  unsigned char Type = 0;
};

// The names of a directory in one block: the bytes of every name in one
// arena (each ended by a NUL, for the calls that take it), and for each
// entry its place, its length and its listed kind, in 8 bytes. A listing
// costs its names' bytes and 8 more an entry.
class DirNames {
 public:
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  std::string_view Name(size_t i) const {
    return std::string_view(arena_.data() + entries_[i].offset, entries_[i].length);
  }
  const char* CName(size_t i) const { return arena_.data() + entries_[i].offset; }
  unsigned char Type(size_t i) const { return entries_[i].type; }
  void Add(std::string_view name, unsigned char type);
  void Clear() {
    arena_.clear();
    entries_.clear();
  }

 private:
  struct Entry {
    uint32_t offset;
    uint16_t length;
    unsigned char type;
  };
  std::string arena_;
  std::vector<Entry> entries_;
};

// Called after every listing that ListDirectory made, with the directory's
// descriptor, while set: tests change a tree at that moment, between a
// directory's listing and the use of its names, where a race would.
using ListedHook = void (*)(int fd, void* context);
void SetListedHook(ListedHook hook, void* context);

// Opens the directory name in the directory open as dirfd (AT_FDCWD: the
// working directory) for listing; the empty name is dirfd itself. A link
// in name's last component is followed only with follow (a trailing '/'
// would follow it whatever the flags say, so name must not end in one).
// -1 with errno set.
int OpenDirectoryAt(int dirfd, const std::string& name, bool follow = true);

// Reads every name of the directory open as fd, from its start, in the
// order the system lists them ("." and ".." included), appending them to
// names. Returns 0, or the errno of the read that failed (names then holds
// what came before it).
int ListDirectory(int fd, std::vector<DirName>& names);
// The same into one block.
int ListDirectory(int fd, DirNames& names);

// A time of a status, since 1970.
struct StatTime {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  int64_t Nanos() const { return seconds * 1'000'000'000 + nanoseconds; }
};

// What a status query tells of a file.
struct Status {
  mode_t mode = 0;
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  StatTime access, write, change, birth;
  // The file system recorded the birth time (and it is not 0, which is what
  // file systems give for files whose birth they did not record).
  bool hasBirth = false;
};

// The status of name in the directory open as dirfd (of what a link leads
// to with follow, of the link itself without); false with errno set.
bool StatAt(int dirfd, const char* name, bool follow, Status& status);
// The status of the open descriptor fd; false with errno set.
bool StatOf(int fd, Status& status);

}  // namespace vyn::io
