// The extractors themselves, run in the helper process (and by the fuzz
// targets): a file or a span of bytes in, its parts out to a sink. Archives
// and compressed files go through libarchive, office documents and e-books
// through their XML (expat, no DTD expansion), PDF through the PDF module.
// Every cap of Document.h is kept here, each with its own message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/Document.h"

namespace vyn::extract {

// A document or member that cannot be read: its message is the reason.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message, bool encrypted = false)
      : std::runtime_error(message), encrypted_(encrypted) {}
  bool Encrypted() const { return encrypted_; }

 private:
  bool encrypted_;
};

// Receives an extraction's parts and notes in order.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Take(Part&& part) = 0;
  virtual void Take(Note&& note) = 0;
};

// What the PDF module gives: the text of each page, in order. Answers an
// empty string, or the reason it could not; encrypted set for a document
// it cannot open without a password. Installed by the helper when the
// module loads; without one a PDF fails with kNoPdfModule.
using PdfExtractor = std::string (*)(const char* path, std::string_view bytes, std::string& text, PageStarts& pages,
                                     bool& encrypted);
void SetPdfExtractor(PdfExtractor extractor);
inline constexpr const char* kNoPdfModule = "PDF text needs the PDF module, which is not installed";

// Extracts the file open as fd (a regular file, read from its start).
// plain set and nothing sent when the file holds none of what settings ask
// for (a zip that is no document while archives are off): its bytes are its
// text. A failure of the whole file raises Failure.
void ExtractFile(int fd, const Settings& settings, Sink& sink, bool& plain);
// The same over bytes held in memory, under the member path given.
void ExtractBytes(std::string_view bytes, const Settings& settings, Sink& sink, bool& plain);

// UTF-16 or UTF-32 text after its byte-order mark, as UTF-8 (units that are
// no character as U+FFFD); at most kMaxPartText bytes, then Failure.
std::string TranscodeUnicode(std::string_view bytes);

// Appends the UTF-8 bytes of the character code (below 0x110000).
void AppendUtf8(std::string& text, uint32_t code);

// The text of an office document or e-book held in a zip, by the names and
// bytes of its members (what a zip holds, read once); format receives its
// name. False when the zip is no document of formats.
bool OfficeText(const std::vector<std::pair<std::string, std::string>>& members, Formats formats, Part& part);
// Which members OfficeText reads: the others need not be held.
bool OfficeMember(std::string_view name);

}  // namespace vyn::extract
