// Memory and file streams.
#include "platform/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/Descriptor.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"

namespace vyn {
namespace {

// verb is "open" or "create".
EFOpenError OpenFailure(const char* verb, const std::string& path, const std::string& reason, int error = 0) {
  return EFOpenError(std::string("Cannot ") + verb + " file \"" + path + "\". " + reason, reason, error);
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
    const ssize_t got = io::ReadSome(fd, chunk, sizeof chunk);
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
  if (!io::WriteFull(fd, bytes_.data(), Size())) {
    int err = errno;
    ::close(fd);
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(err));
  }
  if (::close(fd) != 0) {
    throw EWriteError("Cannot write file \"" + path + "\". " + std::strerror(errno));
  }
}

// ---------------------------------------------------------------- TFileStream

TFileStream::TFileStream(const std::string& path, OpenMode mode) : TFileStream(AT_FDCWD, path, mode, true) {}

TFileStream::TFileStream(int dirfd, const std::string& name, OpenMode mode, bool follow)
    : path_(name), reader_(std::make_unique<io::FileReader>()) {
  const bool regularOnly = mode == OpenMode::kReadRegular;
  const int error = reader_->Open(dirfd, name.c_str(), regularOnly ? io::FileReader::Kind::kRegular
                                                                  : io::FileReader::Kind::kAny, follow);
  if (error == io::FileReader::kNotRegular) throw OpenFailure("open", name, "Not a regular file");
  if (error != 0) throw OpenFailure("open", name, std::strerror(error), error);
}

TFileStream::~TFileStream() = default;

int TFileStream::Handle() const { return reader_->Descriptor(); }

bool TFileStream::Is(const TFileEntry& entry) const {
  const io::Status& opened = reader_->Opened();
  return opened.device == entry.Device && opened.inode == entry.Inode && opened.size == entry.Size &&
         opened.write.Nanos() == entry.ModifiedNs;
}

bool TFileStream::LostPages() const { return reader_->LostPages(); }

bool TFileStream::Changed() {
  const io::Change change = reader_->Changed();
  return change == io::Change::kShrank || change == io::Change::kRewritten;
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (reader_->Regular()) {
    // The size seen at open bounds every access, so reads and the view agree.
    const int64_t available = reader_->Size() - position_;
    if (available <= 0) return 0;
    count = std::min(count, available);
    if (map_ != nullptr) {
      std::memcpy(buffer, map_ + position_, static_cast<size_t>(count));
      position_ += count;
      return count;
    }
    const int64_t got = reader_->ReadAt(buffer, count, position_);
    if (got < 0) throw EReadError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
    position_ += got;
    return got;
  }
  const int64_t got = reader_->ReadNext(buffer, count);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  if (got < 0) throw EReadError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
  return got;
}

int64_t TFileStream::Write(const void*, int64_t) {
  throw EWriteError("Cannot write file \"" + path_ + "\". The stream is read-only");
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (reader_->Regular()) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0
                   : origin == TSeekOrigin::soCurrent ? position_
                                                      : reader_->Size();
    int64_t target = base + offset;
    if (target < 0) throw EStreamError("Invalid stream position");
    position_ = target;
    return position_;
  }
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t result = ::lseek(Handle(), offset, whence);
  if (result < 0) {
    // Pipes cannot seek; asking for the position answers 0.
    if (errno == ESPIPE && offset == 0 && origin != TSeekOrigin::soBeginning) return 0;
    throw EStreamError("Cannot seek in file \"" + path_ + "\". " + std::strerror(errno));
  }
  return result;
}

int64_t TFileStream::Position() { return reader_->Regular() ? position_ : Seek(0, TSeekOrigin::soCurrent); }

int64_t TFileStream::Size() {
  if (reader_->Regular()) return reader_->Size();
  const mode_t mode = reader_->Opened().mode;
  if (S_ISBLK(mode) || S_ISCHR(mode)) {
    off_t here = ::lseek(Handle(), 0, SEEK_CUR);
    off_t end = ::lseek(Handle(), 0, SEEK_END);
    if (here >= 0) ::lseek(Handle(), here, SEEK_SET);
    return end > 0 ? end : 0;
  }
  return 0;
}

bool TFileStream::View(const uint8_t*& data, int64_t& size) {
  if (!reader_->Regular()) return false;
  if (reader_->Size() == 0) {
    static const uint8_t kNothing = 0;
    data = &kNothing;
    size = 0;
    return true;
  }
  map_ = reader_->Map();
  if (map_ == nullptr) return false;
  data = map_;
  size = reader_->Size();
  return true;
}

}  // namespace vyn
