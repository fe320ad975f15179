// The wildcard matcher behind TVYNWildcardProcessor and the term search:
// the token list's recursive backtracking, run over the characters of a
// view with a memory of failed states so that no (token, position, scan)
// state is tried twice. '?' is one character and words end at separator
// characters, single bytes in the 8-bit mode.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/CharScan.h"
#include "engine/VYNWildcardUnit.h"

namespace vyn::scan {

// A successful match: its anchor, the offset just after the last token's
// match, and the bytes of the separator that last token (a boundary)
// consumed, which the found text leaves out.
struct WildcardMatch {
  int64_t start = -1;
  int64_t end = -1;
  int64_t consumed = 0;
  int64_t FoundLength() const { return end - start - consumed; }
};

// One matcher per token list and view. Failures it learns stay valid for
// the view's bytes, so successive searches of one term share them.
class WildcardMatcher {
 public:
  // With openEnd the view's end is not the subject's: a test that would
  // look at what follows it fails instead (no boundary at the end, '?' and
  // a scan do not reach past it), and the anchor search stops at the first
  // anchor whose failure rests on such a test. A match found then is a
  // match, at the same anchor, in every text that the view begins.
  WildcardMatcher(CharView& view, const TVYNWCTemplateTokens& tokens, bool matchCase, Pump& pump,
                  bool openEnd = false);

  // The anchor search: the first match whose anchor is 0 (only when from is
  // 0) or just after a separator that starts at or after from, in
  // ascending order. In open-end mode an anchor whose attempt rested on the
  // view's end is neither a match nor a failure: the search stops there.
  bool FindAnchored(int64_t from, WildcardMatch& match);
  // Once FindAnchored answered false in open-end mode: the from with which
  // the search of a longer view tries every anchor not yet decided (and
  // perhaps some decided ones again).
  int64_t Resume() const { return resume_; }

  // One step at tokens[index] from position; returns the token's position
  // or -1, with match.end and match.consumedSeparator set on success.
  int64_t Step(int64_t position, size_t index, bool scan, bool crossSeparators,
               WildcardMatch& match);

 private:
  enum class Kind : uint8_t { kLiteral, kAnyRun, kAnyByte, kBoundary };
  struct Item {
    Kind kind = Kind::kLiteral;
    // A literal found by scanning: its characters as given, the scanned
    // ones folded when case is ignored.
    TermText scanned;
    // A literal compared in place: folded like the scanned characters when
    // case is ignored.
    TermText placed;
    // Never found by a scan that stops at separators.
    bool neverInWord = false;
    // The tokens after this literal up to the next scanned literal have
    // fixed lengths: a candidate at s reaches that literal at s + chainLength.
    bool chainFixed = false;
    int64_t chainLength = 0;
    // Scans of this literal are remembered when they fail. The first
    // scanned literal reached from the anchor by fixed-length tokens is
    // entered at a new position by every anchor, so it needs no memory.
    bool remember = true;
  };
  // A choice point: a scanned literal and the candidate being tried.
  struct Frame {
    size_t token;
    int64_t entry;     // where the scan began
    int64_t wordEnd;   // first separator at or after entry, or the size
    int64_t limit;     // candidates start before this
    int64_t candidate;
    int64_t candidateEnd;
    bool bounded;      // false: the scan may cross separators
  };
  // Scan states known to fail, per token: disjoint runs [first, wordEnd]
  // sorted by first. A failure at p holds for every later p of the word.
  struct FailedRuns {
    std::vector<std::pair<int64_t, int64_t>> runs;
  };
  enum class ChainEnd { kComplete, kFail, kScan };
  struct WordRange {
    int64_t first = INT64_MAX;
    int64_t end = INT64_MAX;
  };

  bool Run(size_t index, int64_t position, bool scan, bool crossAtEntry, WildcardMatch& match);
  ChainEnd RunChain(size_t& index, int64_t& position, bool& scan, int64_t& consumed);
  bool OpenFrame(size_t token, int64_t position, bool bounded, int64_t& failEnd);
  int64_t NextCandidate(const Frame& frame, int64_t from, int64_t& end);
  bool TryAnchor(int64_t anchor, WildcardMatch& match);
  // Whether anchor follows a separator that starts at or after from.
  bool AfterSeparator(int64_t anchor, int64_t from);
  // The start of the first separator at or after position, or the end.
  int64_t WordEnd(int64_t position);
  // The start of the word holding position: just after the last separator
  // that ends at or before it and starts at or after from; else -1.
  int64_t WordStart(int64_t position, int64_t from);
  int SeparatorLength(int64_t separator);
  // The start of the separator that ends at anchor (0 for anchor 0).
  int64_t SeparatorStart(int64_t anchor);
  // Notes a failure that rests on the view's end.
  void AtTheEnd() { undecided_ = true; }
  bool KnownFailure(size_t token, int64_t position, int64_t& failEnd) const;
  int64_t KnownFailureAfter(size_t token, int64_t position, int64_t wordEnd) const;
  void RecordFailure(const Frame& frame);
  void Forget(int64_t before);

  CharView& view_;
  Pump& pump_;
  bool openEnd_;
  // The current anchor's attempt rested on the view's end.
  bool undecided_ = false;
  std::vector<Item> items_;
  std::vector<FailedRuns> failed_;
  std::vector<Frame> frames_;
  std::array<WordRange, 8> words_;
  size_t nextWord_ = 0;
  size_t lastWord_ = 0;
  // The anchor search's literal: the longest literal of the fixed-length
  // tokens right after the leading boundary, at anchorOffset_ from the anchor.
  int64_t anchorToken_ = -1;
  int64_t anchorOffset_ = 0;
  // The first scanned literal when only '*' tokens lead to it, else -1.
  int64_t leadingScan_ = -1;
  int64_t anchorsTried_ = 0;
  int64_t resume_ = 0;
};

}  // namespace vyn::scan
