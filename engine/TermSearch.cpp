// Term hits.
#include "engine/TermSearch.h"

#include <algorithm>
#include <utility>

namespace vyn::scan {

TermSearcher::TermSearcher(CharView& view, std::string term, const TermOptions& options, Pump& pump)
    : view_(view), pump_(pump), term_(std::move(term)), options_(options) {
  if (IsWildcardTerm(term_)) {
    tokens_ = TVYNWildcardProcessor::SplitTerm(term_, options_.wholeWordsOnly);
    wildcard_ = std::make_unique<WildcardMatcher>(view_, tokens_, options_.matchCase, pump_, options_.openEnd);
  } else {
    text_ = TermText(term_, view_.Utf8(), !options_.matchCase);
    // The boundary text finds separators, as the stream search defines it.
    boundary_ = term_ == kBoundaryText;
  }
}

TermSearcher::~TermSearcher() = default;

bool TermSearcher::IsWildcardTerm(const std::string& term) {
  return term.find_first_of("*?") != std::string::npos;
}

void TermSearcher::StartFrom(int64_t from) {
  from_ = from;
  resume_ = settled_ = from;
}

bool TermSearcher::Next(TermHit& hit) {
  hit.foundText.clear();
  if (done_) return false;
  const int64_t size = view_.Source().Size();
  const int64_t end = view_.End();
  if (wildcard_ != nullptr) {
    WildcardMatch match;
    if (!wildcard_->FindAnchored(from_, match)) {
      done_ = true;
      finalPosition_ = std::max(from_, size);
      resume_ = options_.openEnd ? std::max(from_, wildcard_->Resume()) : end;
      settled_ = options_.openEnd ? std::max(resume_, wildcard_->Settled()) : end;
      return false;
    }
    hit.position = match.start;
    hit.end = match.start + match.FoundLength();
    if (options_.foundText) hit.foundText = view_.Source().Bytes(match.start, match.FoundLength());
    from_ = match.start + 1;
    return true;
  }
  // An empty term is never found and leaves the stream where it was.
  if (text_.Empty()) {
    done_ = true;
    finalPosition_ = from_;
    resume_ = settled_ = end;
    return false;
  }
  for (;;) {
    int64_t hitEnd = 0;
    int64_t found = -1;
    if (from_ < end) {
      if (boundary_) {
        found = view_.FindSeparator(from_, end, pump_);
        int length = 1;
        if (found >= 0) view_.SeparatorAt(found, length);
        hitEnd = found + length;
      } else {
        found = text_.Find(view_, from_, end, end, pump_, hitEnd);
      }
    }
    if (found < 0) {
      done_ = true;
      finalPosition_ = std::max(from_, size);
      // A match not found may still begin in the last bytes and end past
      // the view's end.
      resume_ = boundary_ || !options_.openEnd ? std::max(from_, end) : text_.PartialStart(view_, from_);
      settled_ = resume_;
      return false;
    }
    // Whether the hit stands may rest on the byte after it, which an open
    // end does not show yet: the search stops there.
    if (options_.openEnd && hitEnd >= end && (options_.wholeWordsOnly || text_.EndsInStray())) {
      done_ = true;
      finalPosition_ = std::max(from_, size);
      resume_ = settled_ = found;
      return false;
    }
    from_ = found + 1;
    if (!options_.wholeWordsOnly || WholeWordAt(view_, found, hitEnd, options_.openEnd)) {
      hit.position = found;
      hit.end = hitEnd;
      return true;
    }
  }
}

bool WholeWordAt(CharView& view, int64_t position, int64_t end, bool openEnd) {
  int64_t start = 0;
  if (position > 0 && !view.SeparatorBefore(position, start)) return false;
  if (end >= view.End()) return !openEnd;
  int length = 0;
  return view.SeparatorAt(end, length);
}

}  // namespace vyn::scan
