// Opening, reading and mapping one file, and telling whether it changed.
#include "io/FileReader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "io/Map.h"

namespace vyn::io {
namespace {

std::atomic<OpenedHook> gOpenedHook{nullptr};
std::atomic<void*> gOpenedContext{nullptr};

}  // namespace

void SetOpenedHook(OpenedHook hook, void* context) {
  gOpenedContext.store(context);
  gOpenedHook.store(hook);
}

FileReader::~FileReader() { Close(); }

void FileReader::Close() {
  if (map_ != nullptr) UnmapFile(map_, opened_.size);
  map_ = nullptr;
  mapTried_ = false;
  shortRead_ = false;
  fd_.Reset();
  opened_ = Status();
}

int FileReader::Open(int dirfd, const char* name, Kind kind, bool follow) {
  Close();
  // Regular files alone: never blocking on a FIFO, whose kind is checked on
  // the open descriptor. Any kind: a FIFO waits for its writer, as asked.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (kind == Kind::kRegular ? O_NONBLOCK : 0) |
                    (follow ? 0 : O_NOFOLLOW);
  const int fd = OpenAt(dirfd, name, flags);
  if (fd < 0) return errno;
  fd_.Reset(fd);
  if (!StatOf(fd, opened_)) {
    const int error = errno;
    Close();
    return error;
  }
  if (kind == Kind::kRegular && !Regular()) {
    Close();
    return kNotRegular;
  }
  if (OpenedHook hook = gOpenedHook.load(std::memory_order_acquire)) hook(fd, gOpenedContext.load());
  return 0;
}

int FileReader::Adopt(int fd) {
  Close();
  fd_.Reset(fd);
  return StatOf(fd, opened_) ? 0 : errno;
}

bool FileReader::Regular() const { return S_ISREG(opened_.mode); }

int64_t FileReader::ReadAt(void* buffer, int64_t count, int64_t offset) {
  const int64_t got = PReadFull(fd_.Get(), buffer, count, offset);
  if (got >= 0 && got < count && Regular() && offset + got < opened_.size) shortRead_ = true;
  return got;
}

bool FileReader::NextData(int64_t offset, int64_t& start, int64_t& end) const {
  const off_t data = Regular() ? ::lseek(fd_.Get(), offset, SEEK_DATA) : -1;
  if (data < 0) {
    // ENXIO: no data at or past offset. Anything else (EINVAL, an old file
    // system): no answer, so everything is data.
    if (errno == ENXIO && Regular()) return false;
    start = offset;
    end = kToTheEnd;
    return true;
  }
  const off_t hole = ::lseek(fd_.Get(), data, SEEK_HOLE);
  start = data;
  end = hole < 0 ? kToTheEnd : hole;
  return true;
}

int64_t FileReader::ReadNext(void* buffer, int64_t count) {
  return ReadSome(fd_.Get(), buffer, static_cast<size_t>(count));
}

const uint8_t* FileReader::Map() {
  if (!mapTried_ && Regular() && opened_.size > 0) {
    mapTried_ = true;
    map_ = MapFile(fd_.Get(), opened_.size);
    if (map_ != nullptr) ::madvise(const_cast<uint8_t*>(map_), static_cast<size_t>(opened_.size), MADV_SEQUENTIAL);
  }
  return map_;
}

bool FileReader::LostPages() const { return map_ != nullptr && MappedPagesLost(map_); }

Change FileReader::Changed() {
  if (!Regular()) return Change::kNone;
  if (shortRead_ || LostPages()) return Change::kShrank;
  struct stat now {};
  if (::fstat(fd_.Get(), &now) != 0) return Change::kNone;
  const auto size = static_cast<int64_t>(now.st_size);
  if (size < opened_.size) return Change::kShrank;
  if (size > opened_.size) return Change::kGrew;
  const bool written = now.st_mtim.tv_sec != opened_.write.seconds ||
                       static_cast<uint32_t>(now.st_mtim.tv_nsec) != opened_.write.nanoseconds;
  return written ? Change::kRewritten : Change::kNone;
}

}  // namespace vyn::io
