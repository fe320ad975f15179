// Searching a subject as it arrives: standard input, a pipe, a device, a
// file that reports no size, and any subject searched a line or paragraph
// at a time. One pass answers the template and finds the lines to show;
// what is held is what may still be shown, bounded by --max-buffer, and
// lines go out as soon as the answer says they are shown: at once for a
// template without NOT that has matched, for a line or paragraph once it
// has ended, else at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "cli/Subject.h"
#include "engine/ContentMatch.h"
#include "print/DisplayHits.h"
#include "print/LineView.h"

namespace vyn::cli {

struct StreamSearch {
  const scan::ContentProgram* program = nullptr;
  const print::HitTerms* terms = nullptr;
  // The scope is the one the search answers for.
  scan::ContentOptions content;
  // invert: grep's -v (the file scope's lines without hits; the line and
  // paragraph scopes' subjects that do not match).
  print::LineSettings lines;
  // Only the answer is wanted (-q, -l, --files-without-match): the reading
  // stops once it is known.
  bool answerOnly = false;
  // A NUL byte among the first bytes makes the subject binary: its lines
  // are not shown.
  bool probeBinary = true;
  int64_t maxBuffer = int64_t{256} << 20;
};

struct StreamResult {
  // The template matched (the line and paragraph scopes: some subject did).
  bool matched = false;
  // Lines were shown or counted: begin ran, and End is due.
  bool began = false;
  print::LineCounts counts;
  // The lines or paragraphs shown (or counted).
  uint64_t subjects = 0;
  std::optional<int64_t> binaryOffset;
  int64_t bytes = 0;
};

// Reads fd from its offset to its end, or until -m's lines are shown, the
// answer is known when only that is wanted, or stopped() answers true
// (asked while waiting for input too, which a signal interrupts), and
// searches what it reads. Lines go to sink (null: only counted); begin
// runs once, before the first of them, and for a matching subject that
// shows none. Raises EReadError for a read that fails, EBufferFull, and
// what pump's tick raises.
StreamResult SearchStream(int fd, const StreamSearch& search, print::LineSink* sink,
                          const std::function<void()>& begin, scan::Pump& pump,
                          const std::function<bool()>& stopped);

}  // namespace vyn::cli
