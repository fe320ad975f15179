// Reading unseekable subjects: in memory up to the threshold, spilled to an
// unlinked temporary file beyond it.
#include "cli/Subject.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ByteScan.h"
#include "io/Descriptor.h"
#include "io/Map.h"
#include "platform/Exceptions.h"

namespace vyn::cli {
namespace {

constexpr int64_t kFirstBlock = int64_t{64} << 10;
constexpr size_t kCopyBlock = size_t{1} << 20;

// Reads into buffer until it is full or fd ends; answers the count.
int64_t ReadSome(int fd, uint8_t* buffer, int64_t room) {
  const int64_t got = io::ReadFull(fd, buffer, room);
  if (got < 0) throw EReadError(std::strerror(errno));
  return got;
}

// The directory spills go to: $TMPDIR, else /tmp.
std::string SpillDir() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

void WriteAll(int fd, const uint8_t* data, int64_t size) {
  if (!io::WriteFull(fd, data, size)) {
    throw EWriteError("cannot spill to a temporary file in " + SpillDir() + ": " + std::strerror(errno));
  }
}

// A file in $TMPDIR (else /tmp) that has no name, so that nothing is left
// behind however the command ends.
int OpenUnlinkedFile() {
  const std::string dir = SpillDir();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = dir + "/vynsearch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    throw EWriteError("cannot spill to a temporary file in " + dir + ": " + std::strerror(errno));
  }
  return fd;
}

// The spilled subject: a read-only stream over the temporary file, mapped
// on the first View.
class SpillStream : public TStream {
 public:
  SpillStream(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~SpillStream() override {
    if (map_ != nullptr) io::UnmapFile(map_, size_);
    ::close(fd_);
  }
  SpillStream(const SpillStream&) = delete;
  SpillStream& operator=(const SpillStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t want = std::clamp<int64_t>(size_ - position_, 0, count);
    const int64_t got = io::PReadFull(fd_, buffer, want, position_);
    if (got < 0) throw EReadError(std::strerror(errno));
    position_ += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("Stream write error"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    if (base + offset < 0) throw EStreamError("Seek before the start of the stream");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return size_; }
  bool View(const uint8_t*& data, int64_t& size) override {
    if (map_ == nullptr && !mapTried_) {
      mapTried_ = true;
      map_ = io::MapFile(fd_, size_);
    }
    if (map_ == nullptr) return false;
    data = map_;
    size = size_;
    return true;
  }

 private:
  int fd_;
  int64_t size_;
  int64_t position_ = 0;
  const uint8_t* map_ = nullptr;
  bool mapTried_ = false;
};


// Reads what fd has, at most room bytes, waiting only when it has nothing;
// answers the count, 0 at its end.
int64_t ReadAvailable(int fd, uint8_t* buffer, int64_t room) {
  const ssize_t n = io::ReadSome(fd, buffer, static_cast<size_t>(room));
  if (n < 0) throw EReadError(std::strerror(errno));
  return n;
}

}  // namespace

bool ReadyToRead(int fd) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;
}

std::unique_ptr<TStream> ReadToEnd(int fd, const Settled& settled) {
  // In memory, in blocks that double up to the threshold.
  auto memory = std::make_unique<TMemoryStream>();
  int64_t held = 0;
  int64_t room = kFirstBlock;
  int64_t asked = 0;
  memory->SetSize(room);
  for (;;) {
    if (held == room) {
      if (room == kSpillThreshold) break;
      room = std::min(room * 2, kSpillThreshold);
      memory->SetSize(room);
    }
    // Asked when the input pauses, or has doubled since: at most twice the
    // work of one answer over all of it.
    if (settled && held > asked && (held >= 2 * std::max(asked, kFirstBlock) || !ReadyToRead(fd))) {
      asked = held;
      if (settled(memory->Memory(), held)) return nullptr;
    }
    const int64_t got = ReadAvailable(fd, memory->Memory() + held, room - held);
    if (got == 0) {
      memory->SetSize(held);
      return memory;
    }
    held += got;
  }
  // Past the threshold: what is held goes first to the file, the rest after it.
  const int spill = OpenUnlinkedFile();
  try {
    WriteAll(spill, memory->Memory(), held);
    memory.reset();
    std::vector<uint8_t> block(kCopyBlock);
    for (;;) {
      const int64_t got = ReadSome(fd, block.data(), static_cast<int64_t>(block.size()));
      if (got == 0) break;
      WriteAll(spill, block.data(), got);
      held += got;
    }
  } catch (...) {
    ::close(spill);
    throw;
  }
  return std::make_unique<SpillStream>(spill, held);
}

std::unique_ptr<TStream> OpenSubject(const std::string& path, const Settled& settled) {
  if (path == "-") return ReadToEnd(STDIN_FILENO, settled);
  auto file = std::make_unique<TFileStream>(path);
  struct stat info {};
  if (::fstat(file->Handle(), &info) != 0) throw EReadError(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw EReadError(std::strerror(EISDIR));
  // A regular file whose size reads as 0 (those of /proc and /sys) holds
  // what reading it gives, as a pipe does.
  if (S_ISREG(info.st_mode) && info.st_size > 0) return file;
  return ReadToEnd(file->Handle(), settled);
}

std::string_view SubjectBytes(TStream& subject) {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  if (subject.Size() == 0) return {};
  if (!subject.View(data, size)) throw EReadError(std::string("cannot be mapped: ") + std::strerror(ENOMEM));
  return std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
}

ReleaseMappedPages::ReleaseMappedPages(TStream& stream) {
  // Memory streams hold their bytes themselves: only mappings are dropped.
  if (dynamic_cast<TMemoryStream*>(&stream) != nullptr || stream.Size() == 0) return;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  if (!stream.View(data, size)) return;
  previous_ = Application().SetPump([this, data, size] {
    scanned_ += scan::kPumpInterval;
    if (scanned_ >= kReleaseInterval) {
      scanned_ = 0;
      ::madvise(const_cast<uint8_t*>(data), static_cast<size_t>(size), MADV_DONTNEED);
    }
    if (previous_) previous_();
  });
  installed_ = true;
}

ReleaseMappedPages::~ReleaseMappedPages() {
  if (installed_) Application().SetPump(std::move(previous_));
}

}  // namespace vyn::cli
