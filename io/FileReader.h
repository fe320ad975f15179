// The one file reader: every file the search reads is opened and read
// here. It opens by name relative to a directory's descriptor with the
// flags a walk needs (never blocking on a FIFO, a link followed only when
// asked), checks what it opened, reads at offsets in bounded windows or
// maps the file whole, and keeps one rule for a file that changes while it
// is read: each read gives the file as it is at that moment (never bytes
// it does not hold), and the reader says whether the file is still what it
// was when it was opened.
#pragma once

#include <atomic>
#include <cstdint>

#include "io/Descriptor.h"
#include "io/DirLister.h"

namespace vyn::io {

// How a file differs from what it was when it was opened.
enum class Change : uint8_t {
  kNone,
  kGrew,       // longer, its first bytes as they were read
  kShrank,     // shorter: a read came short, or a mapped page was lost
  kRewritten,  // as long, but written since it was opened
};

class FileReader {
 public:
  // What Open accepts.
  enum class Kind : uint8_t {
    kRegular,  // regular files alone; anything else answers kNotRegular
    kAny,      // also FIFOs, sockets, devices: read as they come
  };
  // Open's answer for what kRegular refuses.
  static constexpr int kNotRegular = -1;

  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens name in the directory open as dirfd (AT_FDCWD: name is a path
  // from the working directory) for reading, without making it a
  // controlling terminal (kRegular: without blocking on a FIFO); a link at
  // name is followed only with follow. Answers 0, kNotRegular, or the errno of the open (ENOENT: gone;
  // ELOOP: a link not followed).
  int Open(int dirfd, const char* name, Kind kind = Kind::kRegular, bool follow = true);
  // Takes fd, open for reading (standard input, say); 0 or the errno of its
  // status query.
  int Adopt(int fd);
  // Closes the file; the reader may open another.
  void Close();

  int Descriptor() const { return fd_.Get(); }
  bool IsOpen() const { return fd_.Valid(); }
  // The status as the file was opened.
  const Status& Opened() const { return opened_; }
  Identity Id() const {
    return {static_cast<uint64_t>(opened_.device), static_cast<uint64_t>(opened_.inode)};
  }
  bool Regular() const;
  // The size at the open; 0 for what is not a regular file.
  int64_t Size() const { return Regular() ? opened_.size : 0; }

  // Reads up to count bytes at offset as the file is now: fewer only at its
  // current end. -1 with errno set. A regular file that gives fewer bytes
  // than it held at the open has shrunk. Several threads may read one file
  // at once.
  int64_t ReadAt(void* buffer, int64_t count, int64_t offset);
  // The next run of data at or after offset, as the file system tells it
  // now, as [start, end): the bytes between runs are holes, which read as
  // zeros. False past the last run. A file system that cannot tell, or a
  // file that is not regular, gives the rest of the file as one run, end
  // kToTheEnd.
  static constexpr int64_t kToTheEnd = INT64_MAX;
  bool NextData(int64_t offset, int64_t& start, int64_t& end) const;
  // Reads what comes next from a file that is not regular (a pipe, a
  // device): up to count bytes, waiting only when none are there; 0 at the
  // end, -1 with errno set.
  int64_t ReadNext(void* buffer, int64_t count);

  // The Size() bytes of a regular file, mapped; null when it cannot be
  // mapped (or is empty). Pages the file loses while mapped read as zeros,
  // and the file counts as shrunk. Valid until Close.
  const uint8_t* Map();

  // True when a page of the mapping read as zeros because the file lost it.
  bool LostPages() const;

  // Whether the file is still what it was at the open, asked of the file
  // now: what reads and the mapping saw, then its size and time of last
  // write. Not regular files never change.
  Change Changed();

 private:
  Fd fd_;
  Status opened_;
  std::atomic<bool> shortRead_{false};
  const uint8_t* map_ = nullptr;
  bool mapTried_ = false;
};

// Called after every open that FileReader::Open made, with the new
// descriptor, while set: tests change a file at that moment, between its
// open and its reading, where a race would.
using OpenedHook = void (*)(int fd, void* context);
void SetOpenedHook(OpenedHook hook, void* context);

// The text of a change that makes a read worthless, for messages.
inline constexpr const char* kChangedWhileRead = "changed while it was read";

}  // namespace vyn::io
