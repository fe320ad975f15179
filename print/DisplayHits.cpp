// The shown hits: the term searches' merge, and the spans it makes.
#include "print/DisplayHits.h"

#include <algorithm>
#include <cstdint>

namespace vyn::print {

HitTerms::HitTerms(const scan::ContentProgram& program, const scan::ContentOptions& options)
    : terms_(program.PositiveTerms()), options_(options) {
  for (const std::string& term : terms_) toWordEnd_.push_back(!term.empty() && term.back() == '*');
}

HitTerms::HitTerms(const TVYNRefine& refine)
    : HitTerms(scan::ContentProgram(refine.TemplateCode()),
               {refine.MatchCase(), refine.WholeWordsOnly(), refine.NearestLength(), refine.TextEncoding()}) {}

DisplayHits::DisplayHits(TStream& subject, const HitTerms& terms, scan::Pump& pump)
    : terms_(terms),
      pump_(pump),
      source_(subject, INT64_MAX),
      view_(source_, terms.Options().textEncoding == teUTF8, source_.Size()),
      hits_(source_, terms.Terms(), terms.Options(), pump) {}

bool DisplayHits::Next(scan::HitSpan& hit) {
  size_t term = 0;
  if (!hits_.Next(hit, term)) return false;
  // The trailing '*' matched as little as it could; the word goes on to
  // the next separator (under -w the match already ends there).
  if (terms_.ToWordEnd(term) && hit.end < view_.End()) {
    const int64_t separator = view_.FindSeparator(hit.end, view_.End(), pump_);
    hit.end = separator >= 0 ? separator : view_.End();
  }
  return true;
}

bool DisplayHits::NextSpan(scan::HitSpan& span) {
  do {
    if (!holding_ && !Next(held_)) return false;
    holding_ = false;
    span = held_;
  } while (span.end <= span.start);
  while (Next(held_)) {
    if (held_.start >= span.end) {
      holding_ = true;
      break;
    }
    span.end = std::max(span.end, held_.end);
  }
  return true;
}

}  // namespace vyn::print
