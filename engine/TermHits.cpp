// The merge of the term searches and of the plain terms' one pass.
#include "engine/TermHits.h"

#include <algorithm>
#include <tuple>

namespace vyn::scan {

// The pass and the hits of its current window, by position and, at one
// position, by term.
struct TermHits::PassHits final : LiteralPass::Sink {
  struct Found {
    int64_t start;
    int64_t end;
    size_t term;
  };
  PassHits(const std::vector<std::string>& terms, const ContentOptions& options, Pump& pump)
      : finder(terms, options.textEncoding == teUTF8, options.matchCase),
        wholeWords(options.wholeWordsOnly),
        pump(pump) {}
  bool Wanted(uint32_t) const override { return true; }
  bool Hit(uint32_t text, int64_t position, int64_t end) override {
    hits.push_back({position, end, text});
    return true;
  }

  LiteralPass finder;
  bool wholeWords;
  Pump& pump;
  std::vector<Found> hits;
  size_t next = 0;
  int64_t window = 0;  // where the next window starts, or -1
};

TermHits::TermHits(ByteSource& source, const std::vector<std::string>& terms, const ContentOptions& options,
                   Pump& pump)
    : view_(source, options.textEncoding == teUTF8, source.Size()) {
  if (terms.size() >= 2 && !options.termByTerm) {
    pass_ = std::make_unique<PassHits>(terms, options, pump);
    if (pass_->finder.TakenCount() < 2) pass_.reset();
  }
  // Only where a hit lies counts here, not what a wildcard matched.
  const TermOptions termOptions{options.matchCase, options.wholeWordsOnly, false, false};
  terms_.reserve(terms.size());
  for (const std::string& term : terms) {
    Pending pending;
    pending.term = static_cast<size_t>(&term - terms.data());
    if (pass_ != nullptr && pass_->finder.Takes(static_cast<uint32_t>(pending.term))) continue;
    pending.searcher = std::make_unique<TermSearcher>(view_, term, termOptions, pump);
    pending.live = pending.searcher->Next(pending.hit);
    if (pending.live) terms_.push_back(std::move(pending));
  }
}

TermHits::~TermHits() = default;

bool TermHits::PassHead() {
  if (pass_ == nullptr) return false;
  PassHits& pass = *pass_;
  while (pass.next == pass.hits.size()) {
    if (pass.window < 0) return false;
    pass.hits.clear();
    pass.next = 0;
    pass.window = pass.finder.FindWindow(view_, pass.wholeWords, pass.pump, pass, pass.window);
    // The pass gives them by position; at one position the terms take
    // their order.
    std::sort(pass.hits.begin(), pass.hits.end(), [](const PassHits::Found& a, const PassHits::Found& b) {
      return std::tie(a.start, a.term) < std::tie(b.start, b.term);
    });
  }
  return true;
}

bool TermHits::Next(HitSpan& hit) {
  size_t term = 0;
  return Next(hit, term);
}

bool TermHits::Next(HitSpan& hit, size_t& term) {
  // Templates hold a handful of terms: a scan for the lowest beats a heap.
  // At one position the first term comes first.
  Pending* lowest = nullptr;
  for (Pending& pending : terms_) {
    if (pending.live && (lowest == nullptr || pending.hit.position < lowest->hit.position)) lowest = &pending;
  }
  if (PassHead()) {
    const PassHits::Found& head = pass_->hits[pass_->next];
    if (lowest == nullptr || std::tie(head.start, head.term) < std::tie(lowest->hit.position, lowest->term)) {
      hit = {head.start, head.end};
      term = head.term;
      ++pass_->next;
      return true;
    }
  }
  if (lowest == nullptr) return false;
  hit = {lowest->hit.position, lowest->hit.end};
  term = lowest->term;
  lowest->live = lowest->searcher->Next(lowest->hit);
  return true;
}

}  // namespace vyn::scan
