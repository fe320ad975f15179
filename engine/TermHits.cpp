// The merge of the term searches.
#include "engine/TermHits.h"

namespace vyn::scan {

TermHits::TermHits(ByteSource& source, const std::vector<std::string>& terms, const ContentOptions& options,
                   Pump& pump)
    : view_(source, options.textEncoding == teUTF8, source.Size()) {
  // Only where a hit lies counts here, not what a wildcard matched.
  const TermOptions termOptions{options.matchCase, options.wholeWordsOnly, false, false};
  terms_.reserve(terms.size());
  for (const std::string& term : terms) {
    Pending pending;
    pending.term = static_cast<size_t>(&term - terms.data());
    pending.searcher = std::make_unique<TermSearcher>(view_, term, termOptions, pump);
    pending.live = pending.searcher->Next(pending.hit);
    if (pending.live) terms_.push_back(std::move(pending));
  }
}

TermHits::~TermHits() = default;

bool TermHits::Next(HitSpan& hit) {
  size_t term = 0;
  return Next(hit, term);
}

bool TermHits::Next(HitSpan& hit, size_t& term) {
  // Templates hold a handful of terms: a scan for the lowest beats a heap.
  Pending* lowest = nullptr;
  for (Pending& pending : terms_) {
    if (pending.live && (lowest == nullptr || pending.hit.position < lowest->hit.position)) lowest = &pending;
  }
  if (lowest == nullptr) return false;
  hit = {lowest->hit.position, lowest->hit.end};
  term = lowest->term;
  lowest->live = lowest->searcher->Next(lowest->hit);
  return true;
}

}  // namespace vyn::scan
