// The shown hits: the term searches' merge, and the spans it makes.
#include "print/DisplayHits.h"

#include <algorithm>
#include <cstdint>

namespace vyn::print {

HitTerms::HitTerms(const scan::ContentProgram& program, const scan::ContentOptions& options)
    : terms_(program.PositiveTerms()), options_(options) {}

HitTerms::HitTerms(const TVYNRefine& refine)
    : HitTerms(scan::ContentProgram(refine.TemplateCode()),
               {refine.MatchCase(), refine.WholeWordsOnly(), refine.NearestLength(), refine.TextEncoding()}) {}

DisplayHits::DisplayHits(TStream& subject, const HitTerms& terms, scan::Pump& pump)
    : source_(subject, INT64_MAX), hits_(source_, terms.Terms(), terms.Options(), pump) {}

bool DisplayHits::Next(scan::HitSpan& hit) { return hits_.Next(hit); }

bool DisplayHits::NextSpan(scan::HitSpan& span) {
  do {
    if (!holding_ && !hits_.Next(held_)) return false;
    holding_ = false;
    span = held_;
  } while (span.end <= span.start);
  while (hits_.Next(held_)) {
    if (held_.start >= span.end) {
      holding_ = true;
      break;
    }
    span.end = std::max(span.end, held_.end);
  }
  return true;
}

}  // namespace vyn::print
