// The wildcard matcher behind TVYNWildcardProcessor: the token list's
// recursive backtracking, run over a byte source with a memory of failed
// states so that no (token, position, scan) state is tried twice.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/VYNWildcardUnit.h"

namespace vyn::scan {

// A successful match: its anchor, the offset just after the last token's
// match, and whether that last token (a boundary) consumed a separator,
// which the found text leaves out.
struct WildcardMatch {
  int64_t start = -1;
  int64_t end = -1;
  bool consumedSeparator = false;
  int64_t FoundLength() const { return end - start - (consumedSeparator ? 1 : 0); }
};

// One matcher per token list and source. Failures it learns stay valid for
// the source's bytes, so successive searches of one term share them.
class WildcardMatcher {
 public:
  WildcardMatcher(ByteSource& source, const TVYNWCTemplateTokens& tokens, bool matchCase,
                  Pump& pump);

  // The anchor search: the first match whose anchor is 0 (only when from is
  // 0) or just after a separator at or after from, in ascending order.
  bool FindAnchored(int64_t from, WildcardMatch& match);

  // One step at tokens[index] from position; returns the token's position
  // or -1, with match.end and match.consumedSeparator set on success.
  int64_t Step(int64_t position, size_t index, bool scan, bool crossSeparators,
               WildcardMatch& match);

 private:
  enum class Kind : uint8_t { kLiteral, kAnyRun, kAnyByte, kBoundary };
  struct Item {
    Kind kind = Kind::kLiteral;
    // A literal found by scanning: its bytes as given, the scanned bytes
    // folded when case is ignored.
    TextFinder scanned;
    // A literal compared in place: upper-cased like the bytes when case is
    // ignored.
    TextFinder placed;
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
  ChainEnd RunChain(size_t& index, int64_t& position, bool& scan, bool& consumed);
  bool OpenFrame(size_t token, int64_t position, bool bounded, int64_t& failEnd);
  int64_t NextCandidate(const Frame& frame, int64_t from);
  bool TryAnchor(int64_t anchor, WildcardMatch& match);
  int64_t WordEnd(int64_t position);
  // The start of the word holding position: just after the last separator
  // before it, when that separator lies at lowest - 1 or later; else -1.
  int64_t WordStart(int64_t position, int64_t lowest);
  bool KnownFailure(size_t token, int64_t position, int64_t& failEnd) const;
  int64_t KnownFailureAfter(size_t token, int64_t position, int64_t wordEnd) const;
  void RecordFailure(const Frame& frame);
  void Forget(int64_t before);

  ByteSource& source_;
  Pump& pump_;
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
};

}  // namespace vyn::scan
