// Term hits.
#include "engine/TermSearch.h"

#include <algorithm>
#include <utility>

namespace vyn::scan {

TermSearcher::TermSearcher(ByteSource& source, std::string term, bool matchCase,
                           bool wholeWordsOnly, Pump& pump)
    : source_(source), pump_(pump), term_(std::move(term)), wholeWordsOnly_(wholeWordsOnly) {
  if (IsWildcardTerm(term_)) {
    tokens_ = TVYNWildcardProcessor::SplitTerm(term_, wholeWordsOnly_);
    wildcard_ = std::make_unique<WildcardMatcher>(source_, tokens_, matchCase, pump_);
  } else {
    finder_ = TextFinder(term_, !matchCase);
    // The boundary text finds separators, as the stream search defines it.
    boundary_ = term_ == kBoundaryText;
  }
}

TermSearcher::~TermSearcher() = default;

bool TermSearcher::IsWildcardTerm(const std::string& term) {
  return term.find_first_of("*?") != std::string::npos;
}

bool TermSearcher::Next(TermHit& hit) {
  hit.foundText.clear();
  if (done_) return false;
  const int64_t size = source_.Size();
  if (wildcard_ != nullptr) {
    WildcardMatch match;
    if (!wildcard_->FindAnchored(from_, match)) {
      done_ = true;
      finalPosition_ = std::max(from_, size);
      return false;
    }
    hit.position = match.start;
    hit.end = match.start + match.FoundLength();
    hit.foundText = source_.Bytes(match.start, match.FoundLength());
    from_ = match.start + 1;
    return true;
  }
  // An empty term is never found and leaves the stream where it was.
  if (finder_.Length() == 0) {
    done_ = true;
    finalPosition_ = from_;
    return false;
  }
  for (;;) {
    int64_t found = from_ >= size ? -1
                    : boundary_   ? FindSeparator(source_, from_, size, pump_)
                                  : finder_.Find(source_, from_, size, pump_);
    if (found < 0) {
      done_ = true;
      finalPosition_ = std::max(from_, size);
      return false;
    }
    from_ = found + 1;
    if (!wholeWordsOnly_ || WholeWordAt(found)) {
      hit.position = found;
      hit.end = found + finder_.Length();
      return true;
    }
  }
}

bool TermSearcher::WholeWordAt(int64_t position) {
  const int64_t end = position + finder_.Length();
  if (position > 0 && !IsSeparator(source_.At(position - 1))) return false;
  return end >= source_.Size() || IsSeparator(source_.At(end));
}

}  // namespace vyn::scan
