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
  // The lines that hold no hit are the ones shown (grep's -v), the lines
  // with hits their context; maxLines and the counts count them.
  bool invert = false;
};

struct LineCounts {
  uint64_t matchedLines = 0;
  uint64_t spans = 0;
};

// Gives the next hit, in ascending order of start; false when none is left.
using HitSource = std::function<bool(scan::HitSpan&)>;

// The line view of a subject read in pieces, or whole. It is fed the
// bytes held, the hits (or whole blocks) as they settle, and hands the sink
// every line as soon as no later piece can change it; Release says from
// which byte on it may still read.
class LineViewer {
 public:
  // sink null: nothing is handed, only counted. The bytes the view reads
  // through are accounted to pump (null: none).
  LineViewer(const LineSettings& settings, LineSink* sink, scan::Pump* pump = nullptr);

  // The subject's bytes [base, end) are at data (the byte at base); final:
  // it ends at end. Called before each step with what is held.
  void Bytes(const char* data, int64_t base, int64_t end, bool final);
  // Takes hits (ascending by start) while hits gives them: once it answers
  // false, every hit that starts below settled() has been given. A hit must
  // lie in the bytes.
  void TakeHits(const HitSource& hits, const std::function<int64_t()>& settled);
  // A subject shown whole: its lines from start to the line end at or
  // after end, with spans (subject offsets) marked; blocks come in order.
  void TakeBlock(int64_t start, int64_t end, const std::vector<scan::HitSpan>& spans);
  // After blocks: none starts below settled, so the context up to there
  // may go out.
  void Settle(int64_t settled);
  // The first byte the view may still read; what lies below may be
  // dropped.
  int64_t Release();
  // True once -m's lines were handed and their trailing context too: no
  // more input changes what is shown.
  bool Done() const;
  // True once -m's lines were handed: no further hit is looked at.
  bool Full() const { return full_; }
  LineCounts Counts() const { return counts_; }

 private:
  char At(int64_t pos) const { return data_[pos - base_]; }
  const char* Pointer(int64_t pos) const { return data_ + (pos - base_); }
  int64_t LineStart(int64_t pos) const;
  int64_t LineStartAbove(int64_t pos, int64_t lowest) const;
  int64_t LineEnd(int64_t pos) const;
  uint64_t LinesIn(int64_t start, int64_t end) const;
  uint64_t CountFeeds(int64_t start, int64_t end) const;
  uint64_t LineNumber(int64_t pos);
  bool Take(const HitSource& hits);
  static void AddSpan(std::vector<scan::HitSpan>& spans, scan::HitSpan span);
  void Emit(int64_t start, int64_t end, std::vector<scan::HitSpan>& spans);
  void CloseBlock();
  void EmitContext(int64_t start, int64_t end);
  void Trail(int64_t limit);
  void Lead(int64_t start);
  void Selected(int64_t limit);
  int64_t Limit(int64_t settled) const;

  const LineSettings& settings_;
  LineSink* sink_;
  scan::Pump* pump_;
  const char* data_ = nullptr;
  int64_t base_ = 0;
  int64_t end_ = 0;
  bool final_ = false;
  bool endsWithFeed_ = false;
  LineCounts counts_;
  bool full_ = false;
  // Blocks begin at or after this line start.
  int64_t floor_ = 0;
  int64_t printedEnd_ = 0;
  int64_t afterLeft_ = 0;
  bool printed_ = false;
  int64_t countedTo_ = 0;
  uint64_t counted_ = 0;
  int64_t settled_ = 0;
  // The hit read past the block being built.
  scan::HitSpan held_;
  bool holding_ = false;
  // The block being built from hits.
  bool inBlock_ = false;
  int64_t blockStart_ = 0;
  int64_t blockEnd_ = 0;
  std::vector<scan::HitSpan> spans_;
  // With invert: the end of the last block of hits, where the lines that
  // hold none go on.
  int64_t coveredEnd_ = 0;
};

// Hands sink (null: nothing is handed, only counted) the lines of subject
// that the hits give, with the context settings asks for, and answers how
// many lines held hits and how many spans they showed. Hits must lie in
// the subject; an empty one just past a final line feed shows nothing.
// The bytes the view reads through are accounted to pump (null: none), so
// that a host may act during a long view, as it may during a scan.
LineCounts ViewLines(std::string_view subject, const HitSource& hits, const LineSettings& settings,
                     LineSink* sink, scan::Pump* pump = nullptr);

}  // namespace vyn::print
