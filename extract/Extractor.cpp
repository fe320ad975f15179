// The extraction of one file: its kind from its first bytes, then the
// extractor for it. Archives and compressed files are read through
// libarchive member by member, each member's expansion watched as it is
// read (its size, its ratio to what it took of the archive, the archive's
// total), so that a bomb ends after a bounded amount of work.
#include "extract/Extractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace vyn::extract {
namespace {

PdfExtractor pdfExtractor = nullptr;

std::string MiB(int64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }
std::string GiB(int64_t bytes) { return std::to_string(bytes >> 30) + " GiB"; }

// Where an extraction reads from: an open file or bytes in memory.
struct Source {
  int fd = -1;
  std::string_view bytes;

  std::string Head() const {
    if (fd < 0) return std::string(bytes.substr(0, kHeadBytes));
    std::string head(kHeadBytes, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    head.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return head;
  }
  // At most limit bytes, the whole source or Failure(tooLarge).
  std::string All(int64_t limit, const std::string& tooLarge) const {
    if (fd < 0) {
      if (static_cast<int64_t>(bytes.size()) > limit) throw Failure(tooLarge);
      return std::string(bytes);
    }
    std::string all;
    char chunk[1 << 16];
    for (int64_t offset = 0;;) {
      const ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Failure(std::strerror(errno));
      if (got == 0) return all;
      if (static_cast<int64_t>(all.size()) + got > limit) throw Failure(tooLarge);
      all.append(chunk, static_cast<size_t>(got));
      offset += got;
    }
  }
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// An archive reader open on source; raw, for a compressed file alone.
ArchivePtr OpenArchive(const Source& source, bool raw) {
  ArchivePtr a(archive_read_new());
  if (!a) throw Failure("out of memory");
  archive_read_support_filter_all(a.get());
  // The archive formats, without those that read plain text as an archive
  // (mtree takes any text for its listing, and a compressed text file would
  // fail as one): tar and its relatives, zip, 7z and the other containers.
  for (auto support : {archive_read_support_format_tar, archive_read_support_format_cpio,
                       archive_read_support_format_zip, archive_read_support_format_7zip,
                       archive_read_support_format_ar, archive_read_support_format_cab,
                       archive_read_support_format_iso9660, archive_read_support_format_lha,
                       archive_read_support_format_rar, archive_read_support_format_rar5,
                       archive_read_support_format_xar}) {
    support(a.get());
  }
  if (raw) archive_read_support_format_raw(a.get());
  int result;
  if (source.fd >= 0) {
    if (::lseek(source.fd, 0, SEEK_SET) != 0) throw Failure(std::strerror(errno));
    result = archive_read_open_fd(a.get(), source.fd, 1 << 16);
  } else {
    result = archive_read_open_memory(a.get(), source.bytes.data(), source.bytes.size());
  }
  if (result != ARCHIVE_OK) {
    const char* why = archive_error_string(a.get());
    throw Failure(std::string("cannot be read as an archive: ") + (why != nullptr ? why : "unknown format"));
  }
  return a;
}

std::string ArchiveError(archive* a) {
  const char* why = archive_error_string(a);
  return why != nullptr ? why : "damaged archive";
}

// A cap that no part of the file gets past: the member that reached it is
// its one note, and the rest of the file is not read (a bomb nests its
// members by the thousand, each of them a bomb).
class FileCap : public Failure {
 public:
  using Failure::Failure;
};
// Raised after that note, to end the extraction as a whole.
struct FileEnded {};

class Extraction {
 public:
  Extraction(const Settings& settings, Sink& sink) : settings_(settings), sink_(sink) {}

  // Extracts source as the member path member (empty: the file itself),
  // depth archives deep; plain set when it is none of what is asked for.
  void Run(const Source& source, const std::string& member, int depth, int64_t size, bool& plain) {
    plain = false;
    const std::string head = source.Head();
    const Kind kind = KindOf(head);
    if (!Wanted(kind, depth)) {
      plain = true;
      return;
    }
    switch (kind) {
      case Kind::kPdf: Pdf(source, member, size); return;
      case Kind::kUnicode: {
        Part part(member, kFormatNames[kUtf16], size);
        part.text = TranscodeUnicode(source.All(2 * kMaxPartText + 4, "its text is larger than " + MiB(kMaxPartText)));
        sink_.Take(std::move(part));
        return;
      }
      case Kind::kOle: {
        // The container of an encrypted Office document names its stream.
        const std::string bytes = source.All(kMaxNestedBytes, "larger than " + MiB(kMaxNestedBytes));
        static const std::string kEncrypted("E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0", 32);
        if (bytes.find(kEncrypted) != std::string::npos) throw Failure("encrypted document, skipped", true);
        plain = true;
        return;
      }
      case Kind::kZip:
        if (Zip(source, member, size)) return;
        if (!settings_.archives || depth >= settings_.archiveDepth) {
          plain = true;
          return;
        }
        Archive(source, member, depth + 1, false);
        return;
      case Kind::kCompressed:
      case Kind::kArchive: Archive(source, member, depth + 1, kind == Kind::kCompressed); return;
      case Kind::kPlain: plain = true; return;
    }
  }

 private:
  bool Wanted(Kind kind, int depth) const {
    if (!Extracts(kind, settings_)) return false;
    // Archives nest only so deep; a zip may still be a document.
    if ((kind == Kind::kCompressed || kind == Kind::kArchive) && depth >= settings_.archiveDepth) return false;
    return kind != Kind::kZip || (settings_.documents != 0 || depth < settings_.archiveDepth);
  }

  void Pdf(const Source& source, const std::string& member, int64_t size) {
    if (pdfExtractor == nullptr) throw Failure(kNoPdfModule);
    Part part(member, kFormatNames[kPdf], size);
    bool encrypted = false;
    const std::string path = source.fd >= 0 ? "/proc/self/fd/" + std::to_string(source.fd) : std::string();
    const std::string failure =
        pdfExtractor(source.fd >= 0 ? path.c_str() : nullptr, source.bytes, part.text, part.pages, encrypted);
    if (encrypted) throw Failure("encrypted document, skipped", true);
    if (!failure.empty()) throw Failure(failure);
    sink_.Take(std::move(part));
  }

  // An office document or e-book in a zip: true when it was one.
  bool Zip(const Source& source, const std::string& member, int64_t size) {
    if ((settings_.documents & ~(1u << kPdf | 1u << kUtf16)) == 0) return false;
    ArchivePtr a = OpenArchive(source, false);
    std::vector<std::pair<std::string, std::string>> members;
    bool encrypted = false;
    int64_t held = 0;
    archive_entry* entry = nullptr;
    for (int64_t count = 0;; ++count) {
      const int result = archive_read_next_header(a.get(), &entry);
      if (result == ARCHIVE_EOF) break;
      if (result < ARCHIVE_WARN) {
        // A damaged zip that holds no document parts is left to the archive reader.
        if (members.empty()) return false;
        throw Failure(ArchiveError(a.get()));
      }
      if (count >= kMaxMembers) break;
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || !OfficeMember(name)) continue;
      if (archive_entry_is_encrypted(entry)) {
        encrypted = true;
        continue;
      }
      std::string bytes;
      char chunk[1 << 16];
      for (;;) {
        const la_ssize_t got = archive_read_data(a.get(), chunk, sizeof chunk);
        if (got < 0) throw Failure(std::string(name) + ": " + ArchiveError(a.get()));
        if (got == 0) break;
        if (static_cast<int64_t>(bytes.size()) + got > kMaxXmlBytes) {
          throw Failure(std::string(name) + ": larger than " + MiB(kMaxXmlBytes));
        }
        held += got;
        if (held > 4 * kMaxXmlBytes) throw Failure("its parts hold more than " + MiB(4 * kMaxXmlBytes));
        bytes.append(chunk, static_cast<size_t>(got));
      }
      members.emplace_back(name, std::move(bytes));
    }
    Part part(member, "", size);
    if (!OfficeText(members, settings_.documents, part)) {
      // An Office document whose parts are encrypted is one all the same.
      if (encrypted && !members.empty()) throw Failure("encrypted document, skipped", true);
      return false;
    }
    if (encrypted) throw Failure("encrypted document, skipped", true);
    sink_.Take(std::move(part));
    return true;
  }

  // The members of an archive (or the content of a compressed file, raw),
  // each a part or a note of its own.
  void Archive(const Source& source, const std::string& prefix, int depth, bool raw) {
    ArchivePtr a = OpenArchive(source, raw);
    archive_entry* entry = nullptr;
    for (int64_t count = 0;; ++count) {
      const int result = archive_read_next_header(a.get(), &entry);
      if (result == ARCHIVE_EOF) return;
      if (result < ARCHIVE_WARN) throw Failure(ArchiveError(a.get()));
      if (count >= kMaxMembers) {
        sink_.Take(Note(prefix, "more than " + std::to_string(kMaxMembers) + " members: the rest left out"));
        return;
      }
      const bool whole = archive_format(a.get()) == ARCHIVE_FORMAT_RAW;
      if (!whole && archive_entry_filetype(entry) != AE_IFREG) continue;
      const char* name = archive_entry_pathname(entry);
      const std::string member = whole ? prefix : prefix + "{" + (name != nullptr ? name : "") + "}";
      if (archive_entry_is_encrypted(entry)) {
        sink_.Take(Note(member, "encrypted, skipped", true));
        continue;
      }
      try {
        Member(a.get(), member, depth);
      } catch (const Failure& failure) {
        if (whole) throw;
        sink_.Take(Note(member, failure.what(), failure.Encrypted()));
        if (dynamic_cast<const FileCap*>(&failure) != nullptr) throw FileEnded{};
      }
    }
  }

  // One member's bytes, read with its caps: its text, or, where it is a
  // document or an archive itself, what that holds.
  void Member(archive* a, const std::string& member, int depth) {
    const int64_t startRaw = archive_filter_bytes(a, -1);
    std::string bytes;
    bool nested = false;
    int64_t limit = kMaxPartText;
    for (bool first = true;; first = false) {
      // The blocks as libarchive holds them; a sparse member's holes are zeros.
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(a, &block, &length, &offset);
      if (result == ARCHIVE_EOF) break;
      if (result < ARCHIVE_WARN) throw Failure(ArchiveError(a));
      const char* chunk = static_cast<const char*>(block);
      if (offset < static_cast<la_int64_t>(bytes.size())) throw Failure("damaged archive: blocks out of order");
      const int64_t hole = offset - static_cast<int64_t>(bytes.size());
      const int64_t got = hole + static_cast<int64_t>(length);
      if (first && length > 0) {
        nested = Wanted(KindOf(std::string_view(chunk, length)), depth);
        if (nested) limit = kMaxNestedBytes;
      }
      expanded_ += got;
      if (expanded_ > kMaxArchiveBytes) throw FileCap("the archive expands beyond " + GiB(kMaxArchiveBytes));
      const int64_t expanded = static_cast<int64_t>(bytes.size()) + got;
      const int64_t stored = std::max<int64_t>(1, archive_filter_bytes(a, -1) - startRaw);
      if (expanded > kRatioFloor && expanded / stored > kMaxExpansionRatio) {
        throw FileCap("expands more than " + std::to_string(kMaxExpansionRatio) + " times its size (a bomb?)");
      }
      if (expanded > limit) {
        throw Failure(nested ? "a nested document or archive larger than " + MiB(limit)
                             : "its text is larger than " + MiB(limit));
      }
      bytes.append(static_cast<size_t>(hole), '\0');
      bytes.append(chunk, length);
    }
    if (nested) {
      bool plain = false;
      Run(Source{-1, bytes}, member, depth, static_cast<int64_t>(bytes.size()), plain);
      if (!plain) return;
      if (static_cast<int64_t>(bytes.size()) > kMaxPartText) {
        throw Failure("its text is larger than " + MiB(kMaxPartText));
      }
    }
    Part part(member, "", static_cast<int64_t>(bytes.size()));
    part.text = std::move(bytes);
    sink_.Take(std::move(part));
  }

  const Settings& settings_;
  Sink& sink_;
  // What the file's members expanded to, nested ones included.
  int64_t expanded_ = 0;
};

}  // namespace

void SetPdfExtractor(PdfExtractor extractor) { pdfExtractor = extractor; }

void ExtractFile(int fd, const Settings& settings, Sink& sink, bool& plain) {
  Extraction extraction(settings, sink);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  try {
    extraction.Run(Source{fd, {}}, "", 0, size < 0 ? 0 : size, plain);
  } catch (const FileEnded&) {
    plain = false;
  }
}

void ExtractBytes(std::string_view bytes, const Settings& settings, Sink& sink, bool& plain) {
  Extraction extraction(settings, sink);
  try {
    extraction.Run(Source{-1, bytes}, "", 0, static_cast<int64_t>(bytes.size()), plain);
  } catch (const FileEnded&) {
    plain = false;
  }
}

}  // namespace vyn::extract
