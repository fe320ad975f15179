// The hits that show where a template matched: every hit of the terms that
// can make it match (those outside every NOT), in ascending order, as the
// grep command's lines, the window's preview marks and its hit counts show
// them. A wildcard term that ends in '*' shows the word it matched, to the
// word's end, where the engine finds (and match --details lists) the
// shortest match: report* shows "reporting", not "report". A subject is
// read once from its start with 64-bit offsets, and memory stays one
// pending hit per term whatever its size.
#pragma once

#include <string>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "engine/ByteScan.h"
#include "engine/CharScan.h"
#include "engine/ContentMatch.h"
#include "engine/StreamMatch.h"
#include "engine/TermHits.h"

namespace vyn::print {

// The terms whose hits are shown and how they are searched, found once for
// any number of subjects; threads may share it.
class HitTerms {
 public:
  HitTerms() = default;
  // The positive terms of program, searched with options (openEnd is not
  // looked at).
  HitTerms(const scan::ContentProgram& program, const scan::ContentOptions& options);
  // Those of the template refine compiled last, with refine's settings.
  explicit HitTerms(const TVYNRefine& refine);

  // The terms, each text once in code order, and their search settings.
  const std::vector<std::string>& Terms() const { return terms_; }
  const scan::ContentOptions& Options() const { return options_; }
  // Whether the hits of Terms()[term] are shown to the end of their word.
  bool ToWordEnd(size_t term) const { return toWordEnd_[term]; }

 private:
  std::vector<std::string> terms_;
  std::vector<bool> toWordEnd_;
  scan::ContentOptions options_;
};

// The hits of terms in one subject.
class DisplayHits {
 public:
  // Over all bytes of subject, whatever its size; pump accounts the bytes
  // scanned, and its tick may raise to abandon the subject. terms and pump
  // must outlive this.
  DisplayHits(TStream& subject, const HitTerms& terms, scan::Pump& pump);
  DisplayHits(const DisplayHits&) = delete;
  DisplayHits& operator=(const DisplayHits&) = delete;

  // Gives the next hit in ascending order of start (an empty one too, as a
  // lone '*' gives where a word ends at once), as the line view takes them;
  // false when none is left. Read errors of the subject propagate.
  bool Next(scan::HitSpan& hit);
  // Gives the next span a view marks instead: the hits joined where they
  // overlap, as the line view joins them, and none that covers nothing.
  // One subject is read through either Next or NextSpan, not both.
  bool NextSpan(scan::HitSpan& span);

 private:
  const HitTerms& terms_;
  scan::Pump& pump_;
  scan::ByteSource source_;
  // The subject's characters, where a hit is taken to its word's end.
  scan::CharView view_;
  scan::TermHits hits_;
  // The hit NextSpan read past the span it gave.
  scan::HitSpan held_;
  bool holding_ = false;
};

// The same hits of a subject read in pieces, from the one-pass run that
// answers it (made with StreamSettings::hits and terms' program).
class StreamHits {
 public:
  StreamHits(scan::StreamMatch& match, const HitTerms& terms, scan::Pump& pump)
      : match_(match), terms_(terms), pump_(pump) {}

  // The next hit whose end is known (the word's end may still be to come);
  // false when none is yet.
  bool Next(scan::HitSpan& hit);
  // Every hit that starts below this has been given.
  int64_t Settled() const;
  // Takes a line's or paragraph's hits to their words' ends inside it.
  void Extend(scan::StreamSubject& subject);

 private:
  // The end of the word a hit of term ends in, below limit; -1 while the
  // word may go on past what is held.
  int64_t WordEnd(size_t term, int64_t end, int64_t limit, bool known);

  scan::StreamMatch& match_;
  const HitTerms& terms_;
  scan::Pump& pump_;
  scan::HitSpan pending_;
  size_t pendingTerm_ = 0;
  bool holding_ = false;
};

}  // namespace vyn::print
