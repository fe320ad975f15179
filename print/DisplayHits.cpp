// The shown hits: the term searches' merge, and the spans it makes.
#include "print/DisplayHits.h"

#include <algorithm>
#include <cstdint>

#include "engine/Utf8Text.h"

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

int64_t StreamHits::WordEnd(size_t term, int64_t end, int64_t limit, bool known) {
  if (!terms_.ToWordEnd(term) || end >= limit) return end;
  const bool utf8 = terms_.Options().textEncoding == teUTF8;
  int64_t held = match_.End();
  if (utf8 && !known) {
    // A character the input cuts short is no separator yet.
    const int64_t tail = std::min<int64_t>(held - end, 3);
    held -= utf8::CutTail(match_.Data(held - tail), tail);
    limit = std::min(limit, held);
  }
  scan::ByteSource source(match_.Data(match_.Base()), match_.Base(), match_.End());
  scan::CharView view(source, utf8, held);
  const int64_t separator = view.FindSeparator(end, limit, pump_);
  if (separator >= 0) return separator;
  return known ? limit : -1;
}

bool StreamHits::Next(scan::HitSpan& hit) {
  if (!holding_) holding_ = match_.NextHit(pending_, pendingTerm_);
  if (!holding_) return false;
  if (terms_.ToWordEnd(pendingTerm_)) {
    const int64_t end = WordEnd(pendingTerm_, pending_.end, match_.End(), match_.Final());
    if (end < 0) return false;
    pending_.end = end;
  }
  hit = pending_;
  holding_ = false;
  return true;
}

int64_t StreamHits::Settled() const {
  const int64_t settled = match_.HitsSettled();
  return holding_ ? std::min(settled, pending_.start) : settled;
}

void StreamHits::Extend(scan::StreamSubject& subject) {
  for (size_t i = 0; i < subject.hits.size(); ++i) {
    subject.hits[i].end = WordEnd(subject.hitTerms[i], subject.hits[i].end, subject.end, true);
  }
}

}  // namespace vyn::print
