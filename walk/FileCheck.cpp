// The content check: reading a file in bounded windows.
#include "walk/FileCheck.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "extract/Client.h"
#include "io/FileReader.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

namespace vyn::walk {
namespace {

// The bytes of the kept texts that are still held, by every checker.
std::atomic<int64_t> keptTextBytes{0};

// part, kept while all kept texts stay within kMaxKeptText; else null.
KeptText Keep(extract::Part&& part) {
  const int64_t size = static_cast<int64_t>(part.text.size());
  if (keptTextBytes.fetch_add(size) + size > kMaxKeptText) {
    keptTextBytes.fetch_sub(size);
    return nullptr;
  }
  return KeptText(new extract::Part(std::move(part)), [size](const extract::Part* kept) {
    keptTextBytes.fetch_sub(size);
    delete kept;
  });
}

// The bytes of an open regular file by offset, read through the engine's
// window (no view, so nothing but that window is ever held), each window
// as the file is when it is read; its size is the one seen at open.
class ReaderStream : public TStream {
 public:
  explicit ReaderStream(io::FileReader& file) : file_(file) {}

  int64_t Read(void* buffer, int64_t count) override {
    count = std::clamp<int64_t>(file_.Size() - position_, 0, count);
    const int64_t got = file_.ReadAt(buffer, count, position_);
    if (got < 0) throw EReadError(std::strerror(errno));
    position_ += got;
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("The file is read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
    if (base + offset < 0) throw EStreamError("Invalid stream position");
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return file_.Size(); }

 private:
  io::FileReader& file_;
  int64_t position_ = 0;
};

// A read that a change of the file made worthless.
bool ChangedWhileRead(io::FileReader& file) {
  const io::Change change = file.Changed();
  return change == io::Change::kShrank || change == io::Change::kRewritten;
}

}  // namespace

std::string FailureReason(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return std::strerror(ENOMEM);
  return failure.what();
}

// ---------------------------------------------------------------- FileChecker

FileChecker::FileChecker() = default;
FileChecker::~FileChecker() = default;

int64_t FileChecker::ReadUnsized(io::FileReader& file, std::string& error) {
  // What the buffer holds comes first.
  unsized_.assign(buffer_->bytes, buffer_->bytes + kWholeRead);
  for (;;) {
    if (unsized_.size() >= static_cast<size_t>(kMaxUnsized)) {
      error = "reports no size and holds more than " + std::to_string(kMaxUnsized >> 20) + " MiB";
      return -1;
    }
    const size_t at = unsized_.size();
    unsized_.resize(at + kWholeRead);
    const int64_t got = file.ReadAt(unsized_.data() + at, kWholeRead, static_cast<int64_t>(at));
    if (got < 0) {
      error = std::strerror(errno);
      return -1;
    }
    unsized_.resize(at + static_cast<size_t>(got));
    if (got == 0) return static_cast<int64_t>(unsized_.size());
  }
}

Answer FileChecker::Check(int dirfd, const TFileEntry& entry, bool followLinks, const scan::ContentProgram* program,
                          const scan::ContentOptions& options, bool skipBinary, scan::Pump& pump,
                          ReadNotes* notes, std::string& error, Opened* opened) {
  io::FileReader file;
  const int result =
      file.Open(dirfd, entry.Name.c_str(), io::FileReader::Kind::kRegular, followLinks && entry.IsLink);
  if (result == io::FileReader::kNotRegular) return Answer::kNoMatch;
  if (result == ENOENT) return Answer::kVanished;
  if (io::OutOfDescriptors(result)) return Answer::kNoDescriptor;
  const bool examined = entry.StatError == 0 && entry.Inode != 0;
  if (result == ELOOP ||
      (result == 0 && examined &&
       !(file.Id() == io::Identity{static_cast<uint64_t>(entry.Device), static_cast<uint64_t>(entry.Inode)}))) {
    // A link where a file was listed, or another file: never read.
    error = kFileReplaced;
    return Answer::kFailed;
  }
  if (result != 0) {
    error = std::strerror(result);
    return Answer::kFailed;
  }
  const io::Status& status = file.Opened();
  if (opened != nullptr) {
    opened->device = static_cast<uint64_t>(status.device);
    opened->inode = static_cast<uint64_t>(status.inode);
    opened->size = status.size;
    opened->modifiedNs = status.write.Nanos();
    opened->changedNs = status.change.Nanos();
  }
  if (notes != nullptr) {
    timespec access{static_cast<time_t>(status.access.seconds), static_cast<long>(status.access.nanoseconds)};
    notes->BeforeRead(status.device, status.inode, FileTimeFromTimespec(access));
  }
  const int64_t size = file.Size();
  if (documents_ != nullptr && documents_->Any() && size > 0) {
    char head[extract::kHeadBytes];
    const int64_t got = file.ReadAt(head, std::min<int64_t>(size, extract::kHeadBytes), 0);
    const extract::Kind kind = extract::KindOf(std::string_view(head, got > 0 ? static_cast<size_t>(got) : 0));
    if (extract::Extracts(kind, *documents_)) {
      bool plain = false;
      Opened seen;
      const Answer answer =
          CheckDocument(file, kind, program, options, skipBinary, pump, error, opened != nullptr ? opened : &seen,
                        plain);
      if (!plain) return answer;
    }
  }
  Answer answer = Answer::kFailed;
  try {
    if (!buffer_) buffer_ = std::make_unique<Buffer>();
    uint8_t* bytes = buffer_->bytes;
    int64_t got = 0;
    if (size == 0) {
      // A file whose size reads as 0 (those of /proc and /sys) holds what a
      // read gives, to its end; most such files are empty.
      got = file.ReadAt(bytes, kWholeRead, 0);
      if (got == kWholeRead) {
        got = ReadUnsized(file, error);
        if (got < 0) return Answer::kFailed;
        bytes = unsized_.data();
      }
    } else {
      // A large file is read whole only as far as the test for binary files needs.
      got = file.ReadAt(bytes, size > kWholeRead ? (skipBinary ? kBinaryBlock : 0) : size, 0);
    }
    if (got < 0) {
      error = std::strerror(errno);
      return Answer::kFailed;
    }
    if (skipBinary && std::memchr(bytes, 0, static_cast<size_t>(std::min(got, kBinaryBlock))) != nullptr) {
      answer = Answer::kNoMatch;
    } else if (program == nullptr) {
      answer = Answer::kMatch;
    } else if (size > kWholeRead) {
      ReaderStream windows(file);
      answer = program->Matches(windows, options, pump) ? Answer::kMatch : Answer::kNoMatch;
    } else {
      answer = program->Matches(bytes, got, options, pump) ? Answer::kMatch : Answer::kNoMatch;
    }
  } catch (const Abandoned&) {
    return Answer::kAbandoned;
  } catch (const std::exception& failure) {
    error = FailureReason(failure);
  }
  // An answer over bytes the file no longer holds is none.
  if (size != 0 && ChangedWhileRead(file)) {
    error = io::kChangedWhileRead;
    return Answer::kFailed;
  }
  return answer;
}

Answer FileChecker::CheckDocument(io::FileReader& file, extract::Kind kind, const scan::ContentProgram* program,
                                  const scan::ContentOptions& options, bool skipBinary, scan::Pump& pump,
                                  std::string& error, Opened* opened, bool& plain) {
  plain = false;
  bool whole = false;
  try {
    extract::Reader reader(*documents_, [&pump] { pump.Account(scan::kPumpInterval); });
    extract::DocumentFailure failure;
    if (!reader.Begin(file.Descriptor(), kind, failure)) {
      if (failure.message.empty()) {
        plain = true;
        return Answer::kNoMatch;
      }
      error = failure.message;
      return Answer::kFailed;
    }
    extract::Item item;
    while (reader.Next(item, failure) != extract::Item::Type::kEnd) {
      if (item.type == extract::Item::Type::kNote) {
        opened->notes.push_back(std::move(item.note));
        continue;
      }
      const std::string& text = item.part.text;
      // A member that is no document is skipped as a binary file would be.
      if (skipBinary && item.part.format.empty() &&
          std::memchr(text.data(), 0, std::min<size_t>(text.size(), kBinaryBlock)) != nullptr) {
        continue;
      }
      const bool matched =
          program == nullptr ||
          program->Matches(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), options,
                           pump);
      if (!matched) continue;
      if (item.part.member.empty()) {
        whole = true;
        if (keepText_) opened->text = Keep(std::move(item.part));
      } else {
        opened->members.push_back({item.part.member, item.part.size, nullptr});
        if (keepText_) opened->members.back().text = Keep(std::move(item.part));
      }
    }
    if (!failure.message.empty()) {
      // What matched before the failure still did.
      if (!whole && opened->members.empty()) {
        error = failure.message;
        return Answer::kFailed;
      }
      opened->notes.emplace_back("", failure.message, failure.encrypted);
    }
  } catch (const Abandoned&) {
    return Answer::kAbandoned;
  } catch (const std::exception& failure) {
    error = FailureReason(failure);
    return Answer::kFailed;
  }
  if (ChangedWhileRead(file)) {
    error = io::kChangedWhileRead;
    return Answer::kFailed;
  }
  return whole || !opened->members.empty() ? Answer::kMatch : Answer::kNoMatch;
}

}  // namespace vyn::walk
