// The hits of one template term in a view, in ascending order: plain terms
// through their term text (overlapping hits, the whole-word test on the
// characters around each), wildcard terms through the wildcard matcher. The
// executer takes every hit; a check that needs only the answer may stop at
// the first one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ByteScan.h"
#include "engine/CharScan.h"
#include "engine/WildcardMatch.h"

namespace vyn::scan {

struct TermHit {
  int64_t position = -1;
  // Just after the hit's last byte: position + the term's length for a
  // plain term, the end of what a wildcard term matched (without a
  // separator its trailing boundary consumed).
  int64_t end = -1;
  // The bytes a wildcard term matched; empty for a plain term.
  std::string foundText;
};

// How a term is searched.
struct TermOptions {
  // False: scanned characters count by their keys (8-bit: a..z as A..Z);
  // the term is taken as given.
  bool matchCase = true;
  // Plain hits stand as whole words, wildcard matches end a word.
  bool wholeWordsOnly = false;
  // The view ends before the subject does: no hit rests on what follows
  // its end (see WildcardMatcher), and hits found are hits of every longer
  // subject that the view begins.
  bool openEnd = false;
  // Wildcard hits carry the bytes they matched.
  bool foundText = true;
};

// Whether the hit [position, end) of a plain term stands as a whole word:
// a separator or the view's start before it, and one or the view's end
// after it (with openEnd, the end does not count, as what follows is not
// known yet).
bool WholeWordAt(CharView& view, int64_t position, int64_t end, bool openEnd);

class TermSearcher {
 public:
  // The search of the view's characters; a term is a wildcard term when it
  // holds '*' or '?'.
  TermSearcher(CharView& view, std::string term, const TermOptions& options, Pump& pump);
  ~TermSearcher();
  TermSearcher(const TermSearcher&) = delete;
  TermSearcher& operator=(const TermSearcher&) = delete;

  static bool IsWildcardTerm(const std::string& term);

  // Finds the next accepted hit (the first one from offset 0, then each
  // from one byte after the previous hit); false when none is left.
  bool Next(TermHit& hit);
  // Where the byte-wise search leaves the stream once Next answered false.
  int64_t FinalPosition() const { return finalPosition_; }

  // A search of a subject read in pieces, over a view that ends before the
  // subject does (openEnd): it starts from from, a place Resume gave, as if
  // every hit before from had been found. Once Next answers false, Resume
  // is the place from which the search of a longer view finds every hit not
  // yet given (and some already given, which the caller leaves out: those
  // at or before its last). A hit given is one of every longer view, at the
  // same place and with the same end.
  void StartFrom(int64_t from);
  int64_t Resume() const { return resume_; }
  // Once Next answered false in open-end mode: every hit that starts below
  // this has been given (at or above Resume: a wildcard resumes at the
  // separator before its anchor).
  int64_t Settled() const { return settled_; }

 private:
  CharView& view_;
  Pump& pump_;
  std::string term_;
  TermOptions options_;
  bool boundary_ = false;
  TermText text_;
  TVYNWCTemplateTokens tokens_;
  std::unique_ptr<WildcardMatcher> wildcard_;
  int64_t from_ = 0;
  int64_t finalPosition_ = 0;
  int64_t resume_ = 0;
  int64_t settled_ = 0;
  bool done_ = false;
};

}  // namespace vyn::scan
