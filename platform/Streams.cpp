// Memory and file streams.
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace vyn {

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

void TMemoryStream::LoadFromFile(const std::string& path) {
  TFileStream file(path);
  // Pipes and special files report no size: read them to their end.
  std::vector<uint8_t> data;
  uint8_t chunk[1 << 16];
  for (;;) {
    int64_t got = file.Read(chunk, sizeof chunk);
    if (got <= 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  bytes_ = std::move(data);
  position_ = 0;
}

void TMemoryStream::SaveToFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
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

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& path, OpenMode mode) : path_(path) {
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  // A FIFO without a writer would block the open; a non-blocking open
  // returns at once and the type check below refuses it.
  if (mode == OpenMode::kReadRegular) flags |= O_NONBLOCK;
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) {
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    int err = errno;
    ::close(fd_);
    throw EFOpenError("Cannot open file \"" + path + "\". " + std::strerror(err));
  }
  regular_ = S_ISREG(info.st_mode);
  if (mode == OpenMode::kReadRegular) {
    if (!regular_) {
      ::close(fd_);
      throw EFOpenError("Cannot open file \"" + path + "\". Not a regular file");
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  regularSize_ = regular_ ? static_cast<int64_t>(info.st_size) : 0;
}

TFileStream::~TFileStream() {
  if (map_ != nullptr) ::munmap(map_, static_cast<size_t>(regularSize_));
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
    if (static_cast<uint64_t>(regularSize_) <= std::numeric_limits<size_t>::max()) {
      void* p = ::mmap(nullptr, static_cast<size_t>(regularSize_), PROT_READ, MAP_PRIVATE, fd_, 0);
      if (p != MAP_FAILED) {
        map_ = p;
        ::madvise(map_, static_cast<size_t>(regularSize_), MADV_SEQUENTIAL);
      }
    }
  }
  if (map_ == nullptr) return false;
  data = static_cast<const uint8_t*>(map_);
  size = regularSize_;
  return true;
}

}  // namespace vyn
