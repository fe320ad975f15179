// Opening the subjects the command names, and holding in memory what
// cannot be mapped where a search needs the whole at once.
#include "cli/Subject.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "engine/ByteScan.h"
#include "io/Descriptor.h"
#include "platform/Exceptions.h"

namespace vyn::cli {
namespace {

constexpr int64_t kFirstBlock = int64_t{64} << 10;

}  // namespace

std::string BufferFullText(int64_t limit) {
  static const struct {
    int shift;
    const char* unit;
  } kUnits[] = {{30, " GiB"}, {20, " MiB"}, {10, " KiB"}};
  std::string size = std::to_string(limit) + " bytes";
  for (const auto& unit : kUnits) {
    if (limit >= (int64_t{1} << unit.shift) && limit % (int64_t{1} << unit.shift) == 0) {
      size = std::to_string(limit >> unit.shift) + unit.unit;
      break;
    }
  }
  return "more than " + size + " to hold in memory for this search (--max-buffer sets the limit)";
}

NamedSubject OpenNamed(const std::string& path) {
  NamedSubject subject;
  if (path == "-") {
    subject.fd = STDIN_FILENO;
    return subject;
  }
  subject.file = std::make_unique<TFileStream>(path);
  subject.fd = subject.file->Handle();
  struct stat info {};
  if (::fstat(subject.fd, &info) != 0) throw EReadError(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw EReadError(std::strerror(EISDIR));
  subject.whole = S_ISREG(info.st_mode) && info.st_size > 0;
  return subject;
}

std::unique_ptr<TStream> ReadToEnd(int fd, int64_t limit) {
  // In blocks that double, up to the limit.
  auto memory = std::make_unique<TMemoryStream>();
  int64_t held = 0;
  int64_t room = std::min(kFirstBlock, limit + 1);
  memory->SetSize(room);
  for (;;) {
    if (held == room) {
      if (room > limit) throw EBufferFull(BufferFullText(limit));
      room = std::min(room * 2, limit + 1);
      memory->SetSize(room);
    }
    const ssize_t got = io::ReadSome(fd, memory->Memory() + held, static_cast<size_t>(room - held));
    if (got < 0) throw EReadError(std::strerror(errno));
    if (got == 0) break;
    held += got;
  }
  memory->SetSize(held);
  return memory;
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
