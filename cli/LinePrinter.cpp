// The plain printer: grep's line format and colours.
#include "cli/LinePrinter.h"

#include <algorithm>
#include <charconv>

#include "print/Names.h"

namespace vyn::cli {
namespace {

std::string_view Digits(uint64_t value, char (&buffer)[24]) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string_view(buffer, static_cast<size_t>(result.ptr - buffer));
}

// The line without its line feed.
std::string_view Bare(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

}  // namespace

void PlainPrinter::Begin(std::string_view path) {
  path_ = format_.escapeNames ? print::TerminalName(path) : std::string(path);
  subjectStarted_ = false;
}

void PlainPrinter::StartGroup() {
  if (subjectStarted_) return;
  subjectStarted_ = true;
  const bool heading = format_.heading && format_.withPath;
  if (heading) {
    if (groupsPrinted_) out_.Write("\n");
    Colored(kColorPath, path_);
    out_.Write(format_.null ? std::string_view("\0", 1) : "\n");
  } else if (format_.context && groupsPrinted_) {
    Break();
  }
  groupsPrinted_ = true;
}

void PlainPrinter::Colored(std::string_view color, std::string_view text) {
  if (!format_.color) {
    out_.Write(text);
    return;
  }
  out_.Write(color);
  out_.Write(text);
  out_.Write(kColorReset);
}

void PlainPrinter::PathPrefix(std::string_view path, char separator) {
  Colored(kColorPath, path);
  if (format_.null) {
    out_.Write(std::string_view("\0", 1));
  } else {
    Colored(kColorSeparator, std::string_view(&separator, 1));
  }
}

void PlainPrinter::Prefix(uint64_t lineNumber, int64_t column, int64_t offset, char separator) {
  const std::string_view mark(&separator, 1);
  if (format_.withPath && !format_.heading) PathPrefix(path_, separator);
  char digits[24];
  if (format_.lineNumbers) {
    Colored(kColorLineNumber, Digits(lineNumber, digits));
    Colored(kColorSeparator, mark);
  }
  if (column > 0) {
    Colored(kColorLineNumber, Digits(static_cast<uint64_t>(column), digits));
    Colored(kColorSeparator, mark);
  }
  if (format_.byteOffset) {
    out_.Write(Digits(static_cast<uint64_t>(offset), digits));
    Colored(kColorSeparator, mark);
  }
}

void PlainPrinter::LineText(std::string_view line, int64_t lineStart, const print::LineBlock& block) {
  if (!format_.color) {
    out_.Write(line);
    return;
  }
  const int64_t lineEnd = lineStart + static_cast<int64_t>(line.size());
  int64_t at = lineStart;
  for (const scan::HitSpan& span : block.spans) {
    const int64_t start = std::max(span.start, at);
    const int64_t end = std::min(span.end, lineEnd);
    if (end <= start) continue;
    out_.Write(line.substr(static_cast<size_t>(at - lineStart), static_cast<size_t>(start - at)));
    Colored(kColorHit, line.substr(static_cast<size_t>(start - lineStart), static_cast<size_t>(end - start)));
    at = end;
  }
  out_.Write(line.substr(static_cast<size_t>(at - lineStart)));
}

void PlainPrinter::Matched(const print::LineBlock& block) {
  StartGroup();
  const std::string_view text = block.text;
  if (format_.onlyMatching) {
    // Line numbers and columns of the spans, found as the spans go.
    uint64_t lineNumber = block.lineNumber;
    int64_t lineStart = 0;
    int64_t scanned = 0;
    for (const scan::HitSpan& span : block.spans) {
      for (; scanned < span.start; ++scanned) {
        if (text[static_cast<size_t>(scanned)] != '\n') continue;
        ++lineNumber;
        lineStart = scanned + 1;
      }
      if (span.end <= span.start) continue;
      Prefix(lineNumber, format_.column ? span.start - lineStart + 1 : 0, block.offset + span.start, ':');
      const std::string_view hit = text.substr(static_cast<size_t>(span.start),
                                               static_cast<size_t>(span.end - span.start));
      Colored(kColorHit, Bare(hit));
      out_.Write("\n");
    }
    return;
  }
  uint64_t lineNumber = block.lineNumber;
  size_t spanIndex = 0;
  for (size_t lineStart = 0; lineStart < text.size();) {
    const size_t feed = text.find('\n', lineStart);
    const size_t lineEnd = feed == std::string_view::npos ? text.size() : feed + 1;
    int64_t column = 0;
    if (format_.column) {
      // The first span that is not wholly above this line.
      const auto above = [lineStart](const scan::HitSpan& span) {
        return span.start < static_cast<int64_t>(lineStart) && span.end <= static_cast<int64_t>(lineStart);
      };
      while (spanIndex < block.spans.size() && above(block.spans[spanIndex])) ++spanIndex;
      const int64_t first = spanIndex < block.spans.size() ? block.spans[spanIndex].start : 0;
      column = std::max<int64_t>(first - static_cast<int64_t>(lineStart), 0) + 1;
    }
    Prefix(lineNumber++, column, block.offset + static_cast<int64_t>(lineStart), ':');
    LineText(Bare(text.substr(lineStart, lineEnd - lineStart)), static_cast<int64_t>(lineStart), block);
    out_.Write("\n");
    lineStart = lineEnd;
  }
}

void PlainPrinter::Context(const print::LineBlock& line) {
  if (format_.onlyMatching) return;
  StartGroup();
  Prefix(line.lineNumber, 0, line.offset, '-');
  out_.Write(Bare(line.text));
  out_.Write("\n");
}

void PlainPrinter::Break() {
  if (format_.onlyMatching) return;
  Colored(kColorSeparator, "--");
  out_.Write("\n");
}

void PlainPrinter::End(const SubjectSummary& summary) {
  if (!summary.binaryOffset) return;
  StartGroup();
  const bool pathFirst = format_.withPath && !format_.heading;
  if (pathFirst) PathPrefix(path_, ':');
  if (pathFirst && !format_.null) out_.Write(" ");
  char digits[24];
  out_.Write("binary file matches (found \"\\0\" byte around offset ");
  out_.Write(Digits(static_cast<uint64_t>(*summary.binaryOffset), digits));
  out_.Write(")\n");
}

void PlainPrinter::Path(std::string_view path) {
  Colored(kColorPath, format_.escapeNames ? print::TerminalName(path) : std::string(path));
  out_.Write(format_.null ? std::string_view("\0", 1) : "\n");
}

void PlainPrinter::Count(std::string_view path, uint64_t count) {
  if (format_.withPath) PathPrefix(format_.escapeNames ? print::TerminalName(path) : std::string(path), ':');
  char digits[24];
  out_.Write(Digits(count, digits));
  out_.Write("\n");
}

}  // namespace vyn::cli
