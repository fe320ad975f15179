// Memory and file streams.
#include "platform/Streams.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

// verb is "open" or "create".
EFOpenError OpenFailure(const char* verb, const std::string& path, const std::string& reason) {
  return EFOpenError(std::string("Cannot ") + verb + " file \"" + path + "\". " + reason, reason);
}

}  // namespace

// ---------------------------------------------------------------- TStream

int64_t TStream::Position() { return Seek(0, TSeekOrigin::soCurrent); }

int64_t TStream::Size() {
  int64_t here = Seek(0, TSeekOrigin::soCurrent);
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t got = Read(out, count);
    if (got <= 0) throw EReadError("Stream read error");
    out += got;
    count -= got;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 1 << 16)));
  while (count > 0) {
    int64_t step = std::min<int64_t>(count, static_cast<int64_t>(chunk.size()));
    source.ReadBuffer(chunk.data(), step);
    WriteBuffer(chunk.data(), step);
    count -= step;
  }
  return total;
}

bool TStream::View(const uint8_t*&, int64_t&) { return false; }

// ---------------------------------------------------------------- TMemoryStream

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  int64_t available = Size() - position_;
  if (count <= 0 || available <= 0) return 0;
  int64_t n = std::min(count, available);
  std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  int64_t end = position_ + count;
  if (end > Size()) bytes_.resize(static_cast<size_t>(end));
  std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? position_
                                                    : Size();
  int64_t target = base + offset;
  if (target < 0) throw EStreamError("Invalid stream position");
  position_ = target;
  return position_;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  bytes_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

bool TMemoryStream::View(const uint8_t*& data, int64_t& size) {
  data = bytes_.data();
  size = Size();
  return true;
}

void TMemoryStream::Clear() {
  bytes_.clear();
  bytes_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  int64_t size = source.Size();
  bytes_.resize(static_cast<size_t>(size));
  if (size > 0) source.ReadBuffer(bytes_.data(), size);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& target) {
  if (!bytes_.empty()) target.WriteBuffer(bytes_.data(), Size());
}

void TMemoryStream::LoadFromDescriptor(int fd) {
  // Pipes and special files report no size: read them to their end.
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(std::strerror(errno));
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  bytes_ = std::move(data);
  position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path);
  try {
    LoadFromDescriptor(file.Handle());
  } catch (const EReadError& e) {
    throw EReadError("Cannot read file \"" + path + "\". " + e.what());
  }
}

void TMemoryStream::SaveToFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw OpenFailure("create", path, std::strerror(errno));
  }
  size_t done = 0;
  while (done < bytes_.size()) {
    ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(errno));
  }
}

// ---------------------------------------------------------------- guarded mappings

namespace {

// The live mappings, read by the SIGBUS handler without locks: end is
// stored before begin, and begin cleared first, so the handler never sees a
// slot half made.
struct MapSlot {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};
MapSlot gMapSlots[kMaxGuardedMaps];
std::mutex gMapSlotsLock;  // for taking and giving back slots
std::once_flag gBusHandlerOnce;
struct sigaction gPreviousBusAction {};
uintptr_t gPageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  // Only faults the kernel raised (si_code above 0) carry an address.
  for (MapSlot& slot : info->si_code > 0 ? gMapSlots : std::span<MapSlot>()) {
    const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
    // A page the file lost: put a page of zeros in its place and let the
    // faulting read run again.
    void* page = reinterpret_cast<void*>(address & ~(gPageSize - 1));
    if (::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      return;
    }
    break;
  }
  // Not one of ours: do what would have happened without us.
  const struct sigaction& previous = gPreviousBusAction;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
             previous.sa_handler != nullptr) {
    previous.sa_handler(signal);
  } else {
    // Pending until the handler returns, then the default action ends the process.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(signal);
  }
}

void InstallBusHandler() {
  gPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &gPreviousBusAction);
}

}  // namespace

const uint8_t* MapFile(int fd, int64_t size) {
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max()) return nullptr;
  std::call_once(gBusHandlerOnce, InstallBusHandler);
  std::lock_guard<std::mutex> hold(gMapSlotsLock);
  MapSlot* vacant = nullptr;
  for (MapSlot& slot : gMapSlots) {
    if (slot.begin.load(std::memory_order_relaxed) == 0) {
      vacant = &slot;
      break;
    }
  }
  if (vacant == nullptr) return nullptr;
  void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return nullptr;
  const auto begin = reinterpret_cast<uintptr_t>(map);
  vacant->end.store(begin + static_cast<uintptr_t>(size), std::memory_order_release);
  vacant->begin.store(begin, std::memory_order_release);
  return static_cast<const uint8_t*>(map);
}

void UnmapFile(const uint8_t* data, int64_t size) {
  if (data == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gMapSlotsLock);
    for (MapSlot& slot : gMapSlots) {
      if (slot.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(data)) {
        slot.begin.store(0, std::memory_order_release);
        slot.end.store(0, std::memory_order_release);
        break;
      }
    }
  }
  ::munmap(const_cast<uint8_t*>(data), static_cast<size_t>(size));
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& path, OpenMode mode) : path_(path) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // A FIFO without a writer would block the open; a non-blocking open
  // returns at once and the type check below refuses it.
  if (mode == OpenMode::kReadRegular) flags |= O_NONBLOCK;
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    throw OpenFailure("open", path, std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    int err = errno;
    ::close(fd_);
    throw OpenFailure("open", path, std::strerror(err));
  }
  regular_ = S_ISREG(info.st_mode);
  if (mode == OpenMode::kReadRegular) {
    if (!regular_) {
      ::close(fd_);
      throw OpenFailure("open", path, "Not a regular file");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  regularSize_ = regular_ ? static_cast<int64_t>(info.st_size) : 0;
}

TFileStream::~TFileStream() {
  UnmapFile(static_cast<const uint8_t*>(map_), regularSize_);
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (regular_) {
    // The size seen at open bounds every access, so reads and the view agree.
    int64_t available = regularSize_ - position_;
    if (available <= 0) return 0;
    count = std::min(count, available);
    if (map_ != nullptr) {
      std::memcpy(buffer, static_cast<const uint8_t*>(map_) + position_,
                  static_cast<size_t>(count));
      position_ += count;
      return count;
    }
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, static_cast<size_t>(count), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
      position_ += n;
      return n;
    }
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n < 0) throw EReadError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
    return n;
  }
}

int64_t TFileStream::Write(const void*, int64_t) {
  throw EWriteError("Cannot write file \"" + path_ + "\". The stream is read-only");
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (regular_) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : regularSize_;
    int64_t target = base + offset;
    if (target < 0) throw EStreamError("Invalid stream position");
    position_ = target;
    return position_;
  }
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t result = ::lseek(fd_, offset, whence);
  if (result < 0) {
    // Pipes cannot seek; asking for the position answers 0.
    if (errno == ESPIPE && offset == 0 && origin != TSeekOrigin::soBeginning) return 0;
    throw EStreamError("Cannot seek in file \"" + path_ + "\". " + std::strerror(errno));
  }
  return result;
}

int64_t TFileStream::Position() { return regular_ ? position_ : Seek(0, TSeekOrigin::soCurrent); }

int64_t TFileStream::Size() {
  if (regular_) return regularSize_;
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && (S_ISBLK(info.st_mode) || S_ISCHR(info.st_mode))) {
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (here >= 0) ::lseek(fd_, here, SEEK_SET);
    return end > 0 ? end : 0;
  }
  return 0;
}

bool TFileStream::View(const uint8_t*& data, int64_t& size) {
  if (!regular_) return false;
  if (regularSize_ == 0) {
    static const uint8_t kNothing = 0;
    data = &kNothing;
    size = 0;
    return true;
  }
  if (!mapTried_) {
    mapTried_ = true;
    if (const uint8_t* map = MapFile(fd_, regularSize_)) {
      map_ = const_cast<uint8_t*>(map);
      ::madvise(map_, static_cast<size_t>(regularSize_), MADV_SEQUENTIAL);
    }
  }
  if (map_ == nullptr) return false;
  data = static_cast<const uint8_t*>(map_);
  size = regularSize_;
  return true;
}

}  // namespace vyn
