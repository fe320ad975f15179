// Where a template's match shows in a subject: every hit of the terms that
// can make it match (those outside every NOT), merged from the terms'
// searches into ascending order. Plain terms, where two or more are, come
// from one multi-literal pass over the subject (LiteralPass), the others
// from their own searches. Positions and ends are 64-bit byte offsets, so
// a subject of any size is covered, and the searches advance side by side,
// so memory stays one pending hit per term and the pass's hits of one
// window.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ByteScan.h"
#include "engine/CharScan.h"
#include "engine/ContentMatch.h"
#include "engine/LiteralPass.h"
#include "engine/TermSearch.h"

namespace vyn::scan {

// One hit: the bytes [start, end) of the subject. A wildcard term's hit may
// be empty (a lone '*' covers nothing).
struct HitSpan {
  int64_t start = 0;
  int64_t end = 0;
};

class TermHits {
 public:
  // The hits of terms (as PositiveTerms gives them) over the whole of
  // source, searched with options as the answer-only run searches them (in
  // either encoding; openEnd is not looked at); make source with a limit
  // that covers the subject. pump accounts the bytes scanned.
  TermHits(ByteSource& source, const std::vector<std::string>& terms, const ContentOptions& options,
           Pump& pump);
  ~TermHits();
  TermHits(const TermHits&) = delete;
  TermHits& operator=(const TermHits&) = delete;

  // Gives the next hit in ascending order of start (at one start, in the
  // order of terms); false when none is left. Read errors of the source's
  // stream propagate.
  bool Next(HitSpan& hit);
  // The same, with the index in terms of the term that hit.
  bool Next(HitSpan& hit, size_t& term);

 private:
  struct Pending {
    std::unique_ptr<TermSearcher> searcher;
    TermHit hit;
    size_t term = 0;
    bool live = false;
  };
  struct PassHits;
  // Moves to the pass's next hit, searching its next windows as needed;
  // false when the pass has none left.
  bool PassHead();

  CharView view_;
  std::vector<Pending> terms_;
  std::unique_ptr<PassHits> pass_;
};

}  // namespace vyn::scan
