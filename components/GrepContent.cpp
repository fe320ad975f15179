// The content check: reading a file in bounded windows, and compiling as
// each check compiles.
#include "components/GrepContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "components/VYNRefineUnit.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::grep {
namespace {

// The bytes of an open regular file by offset, read through the engine's
// window (no view, so nothing but that window is ever held). The size is
// the one seen at open: a file cut short meanwhile reads as zeros where it
// lost its bytes, one that grew is searched as far as it was.
class FileWindows : public TStream {
 public:
  FileWindows(int fd, int64_t size) : fd_(fd), size_(size) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::clamp<int64_t>(size_ - position_, 0, count);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd_, out + got, static_cast<size_t>(count - got), position_ + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError(std::strerror(errno));
      if (n == 0) break;
      got += n;
    }
    std::memset(out + got, 0, static_cast<size_t>(count - got));
    position_ += count;
    return count;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("The file is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_;
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return size_; }

 private:
  int fd_;
  int64_t size_;
  int64_t position_ = 0;
};

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

std::string FailureReason(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return std::strerror(ENOMEM);
  return failure.what();
}

// ---------------------------------------------------------------- FileChecker

FileChecker::FileChecker() = default;
FileChecker::~FileChecker() = default;

Answer FileChecker::Check(int dirfd, const std::string& name, const scan::ContentProgram* program,
                          const scan::ContentOptions& options, bool skipBinary, scan::Pump& pump,
                          ReadNotes* notes, std::string& error) {
  // Never blocking on a FIFO; the kind is checked on the open descriptor.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Answer::kVanished;
    error = std::strerror(errno);
    return Answer::kFailed;
  }
  Descriptor closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    return Answer::kFailed;
  }
  if (!S_ISREG(info.st_mode)) return Answer::kNoMatch;
  if (notes != nullptr) notes->BeforeRead(info.st_dev, info.st_ino, FileTimeFromTimespec(info.st_atim));
  const auto size = static_cast<int64_t>(info.st_size);
  // Reads up to count bytes from offset 0 into the buffer; the count read,
  // or -1 with error set.
  auto readStart = [&](int64_t count, uint8_t* bytes) -> int64_t {
    int64_t got = 0;
    while (got < count) {
      ssize_t n = ::pread(fd, bytes + got, static_cast<size_t>(count - got), got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        return -1;
      }
      if (n == 0) break;  // it shrank: what is left
      got += n;
    }
    return got;
  };
  try {
    if (!buffer_) buffer_ = std::make_unique<Buffer>();
    uint8_t* bytes = buffer_->bytes;
    // A large file is read whole only as far as the test for binary files needs.
    const int64_t got = readStart(size > kWholeRead ? (skipBinary ? kBinaryBlock : 0) : size, bytes);
    if (got < 0) return Answer::kFailed;
    if (skipBinary && std::memchr(bytes, 0, static_cast<size_t>(std::min(got, kBinaryBlock))) != nullptr) {
      return Answer::kNoMatch;
    }
    if (program == nullptr) return Answer::kMatch;
    if (size > kWholeRead) {
      FileWindows windows(fd, size);
      return program->Matches(windows, options, pump) ? Answer::kMatch : Answer::kNoMatch;
    }
    return program->Matches(bytes, got, options, pump) ? Answer::kMatch : Answer::kNoMatch;
  } catch (const Abandoned&) {
    return Answer::kAbandoned;
  } catch (const std::exception& failure) {
    error = FailureReason(failure);
  }
  return Answer::kFailed;
}

// ---------------------------------------------------------------- ContentCheck

ContentCheck::ContentCheck(TVYNRefine& refine, std::string searchTemplate)
    : refine_(refine), searchTemplate_(std::move(searchTemplate)) {
  Compile();
  first_ = program_;
  firstKey_ = key_;
}

void ContentCheck::Compile() {
  key_ = {refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength(),
          refine_.TextEncoding()};
  program_.reset();
  if (!refine_.ParseTemplate(searchTemplate_)) return;
  refine_.ParseTemplate(refine_.Template());
  auto program = std::make_shared<const scan::ContentProgram>(refine_.TemplateCode());
  if (!program->NeverMatches()) program_ = std::move(program);
}

const scan::ContentProgram* ContentCheck::Prepare(scan::ContentOptions& options, CheckKey& key) {
  CheckKey now{refine_.Template(), refine_.MatchCase(), refine_.WholeWordsOnly(), refine_.NearestLength(),
               refine_.TextEncoding()};
  if (now.templateText != key_.templateText || now.matchCase != key_.matchCase ||
      now.textEncoding != key_.textEncoding) {
    Compile();
  }
  key_ = now;
  key = now;
  options = {now.matchCase, now.wholeWordsOnly, now.nearestLength, now.textEncoding};
  return program_.get();
}

}  // namespace vyn::grep
