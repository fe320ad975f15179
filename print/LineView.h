// The line view of a subject: from the hits of a template's terms, the
// lines that hold them (a hit that spans lines brings every line it
// touches), the context lines around them and the breaks between groups,
// handed in order to a sink that prints them. It knows nothing of output
// forms, and reads the subject once from its start: its cost is linear in
// the subject's size plus the hits.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "engine/TermHits.h"

namespace vyn::print {

// Whole lines of a subject, each with its line feed (the last line of a
// subject may have none).
struct LineBlock {
  std::string_view text;
  int64_t offset = 0;       // of the first byte, in the subject
  uint64_t lineNumber = 0;  // of the first line, from 1; 0 when not counted
  // The hits in the lines, joined where they overlap, as [start, end)
  // offsets into text in ascending order; none for a context line.
  std::vector<scan::HitSpan> spans;
};

class LineSink {
 public:
  virtual ~LineSink() = default;
  // Lines that hold hits: one, or several that hits join.
  virtual void Matched(const LineBlock& block) = 0;
  // One line before or after them.
  virtual void Context(const LineBlock& line) = 0;
  // Lines were left out between the previous group of lines and the next.
  virtual void Break() = 0;
};

struct LineSettings {
  int64_t before = 0;  // context lines before each group
  int64_t after = 0;   // and after it
  // Stop once this many lines have held hits (a block is never cut).
  uint64_t maxLines = std::numeric_limits<uint64_t>::max();
  bool lineNumbers = false;
};

struct LineCounts {
  uint64_t matchedLines = 0;
  uint64_t spans = 0;
};

// Gives the next hit, in ascending order of start; false when none is left.
using HitSource = std::function<bool(scan::HitSpan&)>;

// Hands sink (null: nothing is handed, only counted) the lines of subject
// that the hits give, with the context settings asks for, and answers how
// many lines held hits and how many spans they showed. Hits must lie in
// the subject; an empty one just past a final line feed shows nothing.
// The bytes the view reads through are accounted to pump (null: none), so
// that a host may act during a long view, as it may during a scan.
LineCounts ViewLines(std::string_view subject, const HitSource& hits, const LineSettings& settings,
                     LineSink* sink, scan::Pump* pump = nullptr);

}  // namespace vyn::print
