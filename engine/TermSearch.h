// The hits of one template term in a byte source, in ascending order: plain
// terms through the text finder (overlapping hits, the whole-word test on
// the bytes around each), wildcard terms through the wildcard matcher. The
// executer takes every hit; a check that needs only the answer may stop at
// the first one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ByteScan.h"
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

class TermSearcher {
 public:
  // A term is a wildcard term when it holds '*' or '?'. With matchCase
  // false the scanned bytes' a..z count as A..Z (the term is taken as
  // given). wholeWordsOnly makes plain hits stand as whole words and
  // wildcard matches end a word.
  TermSearcher(ByteSource& source, std::string term, bool matchCase, bool wholeWordsOnly,
               Pump& pump);
  ~TermSearcher();
  TermSearcher(const TermSearcher&) = delete;
  TermSearcher& operator=(const TermSearcher&) = delete;

  static bool IsWildcardTerm(const std::string& term);
  bool IsWildcard() const { return wildcard_ != nullptr; }

  // Finds the next accepted hit (the first one from offset 0, then each
  // from one byte after the previous hit); false when none is left.
  bool Next(TermHit& hit);
  // Where the byte-wise search leaves the stream once Next answered false.
  int64_t FinalPosition() const { return finalPosition_; }

 private:
  bool WholeWordAt(int64_t position);

  ByteSource& source_;
  Pump& pump_;
  std::string term_;
  bool wholeWordsOnly_;
  bool boundary_ = false;
  TextFinder finder_;
  TVYNWCTemplateTokens tokens_;
  std::unique_ptr<WildcardMatcher> wildcard_;
  int64_t from_ = 0;
  int64_t finalPosition_ = 0;
  bool done_ = false;
};

}  // namespace vyn::scan
