// TVYNDocumentText: the text of a document (PDF, Office Open XML,
// OpenDocument, EPUB, UTF-16/32) or of the members of a compressed file or
// archive, as the file search reads them, for a C++ caller to hand to the
// refine component (SearchTemplateInStream) or search otherwise. Positions
// in that text are offsets in the extracted text, which is UTF-8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace vyn {

class TVYNDocumentText {
 public:
  // documents: the formats, as TVYNSearchFileGrep::Documents takes them
  // ("all", "pdf,docx", or empty for none); archives and depth as its
  // SearchArchives and ArchiveDepth.
  explicit TVYNDocumentText(const std::string& documents = "all", bool archives = false, int32_t depth = 2);
  ~TVYNDocumentText();
  TVYNDocumentText(const TVYNDocumentText&) = delete;
  TVYNDocumentText& operator=(const TVYNDocumentText&) = delete;

  // Opens the file at path; false when it is none of the documents asked
  // for (its bytes are its text). Raises EFOpenError when it cannot be
  // opened, EReadError with the reason when it cannot be read as one.
  bool Open(const std::string& path);
  // The next part: its member's path after the file's name ("" for the
  // file itself, "{2024/refund.docx}" for a member), its text in text
  // (replaced, position 0); false after the last. A member that cannot be
  // read is skipped, its reason in Skipped(). Raises EReadError when the
  // document ends in a failure.
  bool Next(std::string& member, TMemoryStream& text);
  // Of the part Next gave last: its format ("pdf", "docx"...; empty for a
  // member that is no document) and where each of its pages begins (PDF).
  const std::string& Format() const;
  const std::vector<int64_t>& Pages() const;
  // The members skipped since Open, each "MEMBER: reason".
  const std::vector<std::string>& Skipped() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vyn
