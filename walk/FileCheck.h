// The file walk's content check: a checker that reads one file in bounded
// windows (small files whole, larger ones a window at a time, so memory
// never grows with a file's size) and answers with the engine's answer-only
// run, on whichever thread runs it; and what the walk asks of its caller
// for the program to run. Every failure on a file is that file's answer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ContentMatch.h"
#include "extract/Document.h"
#include "platform/DirEnum.h"
#include "platform/FileTime.h"

namespace vyn::io {
class FileReader;
}

namespace vyn::walk {

// How a content check ended.
enum class Answer : uint8_t {
  kMatch,
  kNoMatch,   // also every file that is not a regular one
  kFailed,    // could not be read; the checker says why
  kVanished,  // gone since it was listed: neither a hit nor an error
  kAbandoned, // its pump gave up (the search ended or was cancelled)
  kNoDescriptor,  // no descriptor was to be had: the check may run again where one is
};

// Raised by a check's pump to abandon the check.
struct Abandoned {};

// The extracted text of a part a check matched, kept for a caller that
// shows its lines, so that the document is not extracted a second time.
// All kept texts together stay within kMaxKeptText; a part beyond that
// is not kept (null), and such a caller extracts it again.
using KeptText = std::shared_ptr<const extract::Part>;
inline constexpr int64_t kMaxKeptText = int64_t{256} << 20;

// A member of an archive that matched: its path after the archive's name
// ("{2024/refund.docx}"), its expanded size, and its text where kept.
struct MemberHit {
  std::string member;
  int64_t size = 0;
  KeptText text;
};

// What a content check saw of the file it opened: enough to tell later
// that a file opened again is that file, unchanged; for an archive, the
// members that matched (each a hit of its own) and the members that could
// not be read (each an error of its own).
struct Opened {
  uint64_t device = 0;
  uint64_t inode = 0;  // 0: nothing was opened
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  std::vector<MemberHit> members;
  std::vector<extract::Note> notes;
  // A document that matched as a whole: its text, where kept.
  KeptText text;
};

// The reason of a file that is not the one its directory listed.
inline constexpr const char* kFileReplaced = "file moved or replaced during the search";

// The reason a failure gives for its file: the system's text for exhausted
// memory, else its message.
std::string FailureReason(const std::exception& failure);

// Told of each read of a file or a directory before its bytes are read,
// with what it was before: the fast walk keeps these, so that an entry
// visited after another visit's read shows the access time that read left,
// and one visited before it the one it had.
class ReadNotes {
 public:
  virtual ~ReadNotes() = default;
  virtual void BeforeRead(dev_t device, ino_t inode, const TFileTime& access) = 0;
};

// Reads and checks files; one per thread, since it keeps its buffer.
class FileChecker {
 public:
  // Files up to this size are read whole, larger ones a window at a time
  // through the same buffer.
  static constexpr int64_t kWholeRead = 128 << 10;

  FileChecker();
  ~FileChecker();

  // A file whose first kBinaryBlock bytes hold a NUL byte is binary.
  static constexpr int64_t kBinaryBlock = 64 << 10;

  // Documents and archives are read as text as settings say (never when
  // null, the default); settings must outlive the checker's checks.
  void SetDocuments(const extract::Settings* settings) { documents_ = settings; }
  // Whether the texts of the parts that match are kept (see KeptText).
  void SetKeepText(bool keep) { keepText_ = keep; }

  // Opens the entry (by its name, in the directory open as dirfd) without
  // blocking, through a link only where the entry is one and followLinks
  // says so, and when the entry's status was examined checks that it opened
  // to that file; if it is a regular file (and, with skipBinary, not a
  // binary one) runs program over its bytes; without a program it matches.
  // error receives the reason of kFailed. notes, when given, hears of the
  // read first; opened, when given, gets the status of the file as it was
  // opened (its inode stays 0 when none was).
  Answer Check(int dirfd, const TFileEntry& entry, bool followLinks, const scan::ContentProgram* program,
               const scan::ContentOptions& options, bool skipBinary, scan::Pump& pump, ReadNotes* notes,
               std::string& error, Opened* opened = nullptr);

 private:
  // Aligned to a cache line: the system copies into such a buffer several
  // times faster than into one that is not.
  struct alignas(64) Buffer {
    uint8_t bytes[kWholeRead];
  };
  std::unique_ptr<Buffer> buffer_;
  // What a file that reports no size holds, read to its end: at most
  // kMaxUnsized bytes, a larger one is refused.
  static constexpr int64_t kMaxUnsized = int64_t{64} << 20;
  int64_t ReadUnsized(io::FileReader& file, std::string& error);
  std::vector<uint8_t> unsized_;
  // The check of a document or archive: each part its own answer.
  Answer CheckDocument(io::FileReader& file, extract::Kind kind, const scan::ContentProgram* program,
                       const scan::ContentOptions& options, bool skipBinary, scan::Pump& pump, std::string& error,
                       Opened* opened, bool& plain);
  const extract::Settings* documents_ = nullptr;
  bool keepText_ = false;
};

// What decides a file's answer besides its bytes: the template and the
// options in force at the time of the check.
struct CheckKey {
  std::string templateText;
  bool matchCase = false;
  bool wholeWordsOnly = false;
  int32_t nearestLength = 0;
  TVYNQTextEncoding textEncoding = teCodePage;
  TVYNQSubjectScope scope = ssFile;
  bool operator==(const CheckKey&) const = default;
  // The settings a check runs with.
  scan::ContentOptions Options() const {
    scan::ContentOptions options{matchCase, wholeWordsOnly, nearestLength, textEncoding};
    options.scope = scope;
    return options;
  }
};

// The program a search checks files with, as its caller keeps it: the one
// to run now (handlers may change the template while the search runs) and
// the one the search began with, which checks run ahead of the walk use.
class ContentSource {
 public:
  virtual ~ContentSource() = default;
  // The program to run now, or null when nothing can match; options and
  // key receive what it runs with. Walk's thread only.
  virtual const scan::ContentProgram* Prepare(scan::ContentOptions& options, CheckKey& key) = 0;
  // What the first Prepare gave; null when nothing could match then.
  virtual std::shared_ptr<const scan::ContentProgram> FirstProgram() const = 0;
  virtual const CheckKey& FirstKey() const = 0;
  // True when the last Prepare gave what the first one gave.
  virtual bool Unchanged() const = 0;
};

}  // namespace vyn::walk
