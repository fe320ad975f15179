// The printers of the grep subcommand's line view: what every printer is
// told about a subject, and the plain form as grep prints it (path, line
// number and column before each line, hits highlighted, "--" between
// groups of context). The JSON Lines form lives in cli/JsonPrinter.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "extract/Document.h"
#include "print/LineView.h"
#include "cli/Options.h"

namespace vyn::cli {

// What the line view of one subject came to.
struct SubjectSummary {
  int64_t bytesSearched = 0;
  print::LineCounts counts;
  // Where a binary subject's first NUL byte lies; its lines are not shown.
  std::optional<int64_t> binaryOffset;
  std::chrono::nanoseconds elapsed{0};
};

// A printer is told of each subject whose lines follow, then of its lines,
// then that it ended; Finish comes once, after the last subject.
class SubjectPrinter : public print::LineSink {
 public:
  // path: the bytes to show for the subject.
  virtual void Begin(std::string_view path) = 0;
  // The next subject is a document's extracted text, of format ("pdf"; a
  // member that is no document: "member"), with its pages' starts (PDF).
  virtual void Document(std::string_view /*format*/, const extract::PageStarts& /*pages*/) {}
  virtual void End(const SubjectSummary& summary) = 0;
  virtual void Finish() {}
};

struct PlainFormat {
  bool withPath = false;
  bool lineNumbers = false;
  bool column = false;
  bool onlyMatching = false;
  bool color = false;
  // -0: a NUL byte after each path instead of the separator or line end.
  bool null = false;
  // Context lines are asked for: groups of different subjects are
  // separated too.
  bool context = false;
  // Paths go to a terminal: their control characters are shown escaped.
  bool escapeNames = false;
  // --heading: the path once on a line of its own above its subject's
  // lines (when paths are shown), a blank line between subjects.
  bool heading = false;
  // -b: the byte offset (from 0) of each line, or with -o of each hit,
  // after the line number and column.
  bool byteOffset = false;
};

class PlainPrinter : public SubjectPrinter {
 public:
  explicit PlainPrinter(const PlainFormat& format) : format_(format) {}

  void Begin(std::string_view path) override;
  void Matched(const print::LineBlock& block) override;
  void Context(const print::LineBlock& line) override;
  void Break() override;
  // A binary subject that matched: its lines are not shown, but said to
  // match, with where its first NUL byte lies.
  void End(const SubjectSummary& summary) override;

  // The path alone, for -l and --files-without-match.
  void Path(std::string_view path);
  // The path (when paths are shown) and a count, for -c.
  void Count(std::string_view path, uint64_t count);

 private:
  void StartGroup();
  void PathPrefix(std::string_view path, char separator);
  void Prefix(uint64_t lineNumber, int64_t column, int64_t offset, char separator);
  void Colored(std::string_view color, std::string_view text);
  // One line of a block with the parts of spans that lie in it highlighted.
  void LineText(std::string_view line, int64_t lineStart, const print::LineBlock& block);

  PlainFormat format_;
  std::string path_;
  bool groupsPrinted_ = false;
  bool subjectStarted_ = false;
  Output& out_ = Output::Get();
};

}  // namespace vyn::cli
