// Documents as text: which formats a search reads as text (PDF, Office Open
// XML, OpenDocument, EPUB, UTF-16/32 with a byte-order mark; compressed
// files and archives), how a file is recognised by its first bytes, and what
// an extraction gives: a sequence of parts, each a member's path and its
// text, with the limits that keep a hostile document's cost to itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyn::extract {

// ORDER FORMAT: the formats a search may read as text; kFormatNames below
// spells them as --documents takes them.
enum Format : uint8_t {
  kPdf,
  kDocx,
  kXlsx,
  kPptx,
  kOdt,
  kOds,
  kOdp,
  kEpub,
  kUtf16,  // UTF-16 and UTF-32 text that starts with a byte-order mark
  kFormatCount,
};
// ORDER FORMAT
inline constexpr const char* kFormatNames[kFormatCount] = {"pdf", "docx", "xlsx", "pptx", "odt",
                                                           "ods", "odp",  "epub", "utf16"};
using Formats = uint32_t;  // one bit per Format
inline constexpr Formats kAllFormats = (1u << kFormatCount) - 1;
inline constexpr bool Has(Formats formats, Format format) { return (formats >> format & 1u) != 0; }

// Archives are entered this many levels deep unless a search says otherwise.
inline constexpr int kDefaultArchiveDepth = 2;
// No search enters archives deeper than this.
inline constexpr int kMaxArchiveDepth = 8;

// What a search reads as text: off (both empty) unless a caller asks.
struct Settings {
  Formats documents = 0;
  // Compressed files and archives: their members are entries of their own.
  bool archives = false;
  int archiveDepth = kDefaultArchiveDepth;
  // The extractor helper program; empty: the one installed beside the
  // library or the command.
  std::string helper;
  // A document whose extraction takes longer than this (in milliseconds,
  // on the clock) ends with an error; 0: kDocumentMilliseconds.
  int64_t wallMilliseconds = 0;

  bool Any() const { return documents != 0 || archives; }
  bool operator==(const Settings&) const = default;
};

// Parses "pdf,docx" (empty or "all": every format); false, with error set
// to a message naming the word, for a format it does not know.
bool ParseFormats(std::string_view text, Formats& formats, std::string& error);
// The formats as ParseFormats takes them, "all" for every one.
std::string FormatList(Formats formats);

// ---------------------------------------------------------------- limits
// Each is a cap per document (or per member); reaching one ends that
// document or member with its own message, never the search.

// Text of one part beyond this is refused: the whole of it is searched. A
// member (or a compressed file) that expands beyond this is refused.
inline constexpr int64_t kMaxPartText = int64_t{64} << 20;
// A file whose members, nested ones included, expand beyond this in all is
// read no further: its one note names the member that reached it.
inline constexpr int64_t kMaxArchiveBytes = int64_t{4} << 30;
// A member that expands more than this many times its stored size is a
// bomb, once it holds more than kRatioFloor bytes: the file it lies in,
// however deep, is read no further.
inline constexpr int64_t kMaxExpansionRatio = 1000;
inline constexpr int64_t kRatioFloor = int64_t{16} << 20;
// Members of one archive beyond this many are left out.
inline constexpr int64_t kMaxMembers = 100000;
// A member that is itself a document or an archive is read into memory to
// be opened: at most this much of it.
inline constexpr int64_t kMaxNestedBytes = int64_t{64} << 20;
// An XML part of an office document or e-book: at most this much of it.
inline constexpr int64_t kMaxXmlBytes = int64_t{64} << 20;
// A PDF of more pages than this is read to that page.
inline constexpr int64_t kMaxPages = 100000;
// The extractor's address space and processor time per document, and the
// time on the clock the search waits for it.
inline constexpr int64_t kDocumentMemory = int64_t{1} << 30;
inline constexpr int64_t kDocumentCpuSeconds = 30;
inline constexpr int64_t kDocumentMilliseconds = 60000;

// ---------------------------------------------------------------- kinds

// What the first bytes of a file say it may be.
enum class Kind : uint8_t {
  kPlain,       // none of the below: its bytes are its text
  kPdf,         // "%PDF-"
  kZip,         // a zip: an office document, an e-book or an archive
  kCompressed,  // gzip, bzip2, xz, zstd, lz4
  kArchive,     // tar, 7z
  kOle,         // an OLE compound file: encrypted Office documents are such
  kUnicode,     // UTF-16 or UTF-32 with a byte-order mark
};
// The first bytes needed to tell the kind.
inline constexpr int64_t kHeadBytes = 512;
// The kind of a file whose first bytes are head.
Kind KindOf(std::string_view head);
// True when a file of kind is read through the extractor under settings:
// the formats it may hold are asked for.
bool Extracts(Kind kind, const Settings& settings);

// ---------------------------------------------------------------- parts

// A page of a part: where its text begins.
using PageStarts = std::vector<int64_t>;

// One part of an extraction: the text of a document, or of one member of an
// archive (its path in braces after the archive's name, nested as
// "{inner.zip}{a.txt}"; empty for the file itself).
struct Part {
  Part() = default;
  Part(std::string memberPath, std::string formatName, int64_t bytes)
      : member(std::move(memberPath)), format(std::move(formatName)), size(bytes) {}
  std::string member;
  std::string format;   // "pdf", "docx", ...; empty for a plain member
  int64_t size = 0;     // the member's expanded size (the file's own for "")
  std::string text;
  PageStarts pages;     // PDF: where each page's text begins
};

// A member or document that could not be read: its path as a Part has it,
// and why. encrypted marks one skipped for its encryption.
struct Note {
  Note() = default;
  Note(std::string memberPath, std::string why, bool skippedEncrypted = false)
      : member(std::move(memberPath)), message(std::move(why)), encrypted(skippedEncrypted) {}
  std::string member;
  std::string message;
  bool encrypted = false;
};

// The page (1 on) that holds offset of a part's text; 0 without pages.
int64_t PageAt(const PageStarts& pages, int64_t offset);

}  // namespace vyn::extract
