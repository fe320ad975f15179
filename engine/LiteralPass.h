// The plain terms of a template found together: one LiteralSet pass over a
// view gives the candidate starts of every term it takes, and each
// candidate is verified by that term's own text, so the hits are exactly
// those its TermSearcher gives, whatever the number of terms.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/CharScan.h"
#include "engine/LiteralSet.h"

namespace vyn::scan {

class LiteralPass {
 public:
  // Terms longer than this are found by a prefix of this many bytes (and
  // verified whole), so that a window holds its starts and one such prefix.
  static constexpr size_t kMaxLiteralBytes = 256;
  // UTF-8 ignoring case, a term that begins with a character outside
  // ASCII is found by the case variants of its first characters, as many
  // as keep the variants at most this many (and at least its first
  // character's).
  static constexpr size_t kMaxFoldVariants = 4;
  // The starts one LiteralSet call covers, and the candidates held before
  // they are verified (verifying reads the source, which may move a
  // buffered source's window away from the bytes being scanned). A
  // window, its overlap and a buffered source's margin stay below the
  // allocator's threshold for mapping a block of its own (128 KiB), which
  // a block per file read through a buffer crossed, each unmapping
  // stopping every thread of a search for its TLB.
  static constexpr int64_t kWindowBytes = 32 * 1024;
  static constexpr size_t kMaxHeldCandidates = 1024;
  // The exact literals beside folding ones are looked for this far at a
  // time, as the folding ones' candidates come.
  static constexpr int64_t kBesideStretch = 4096;

  // Told of the hits: Wanted(text) false lets that text's candidates go
  // unverified; Hit(text, position, end) false ends the pass.
  class Sink {
   public:
    virtual bool Wanted(uint32_t text) const = 0;
    virtual bool Hit(uint32_t text, int64_t position, int64_t end) = 0;

   protected:
    ~Sink() = default;
  };

  // The pass over texts (distinct term texts) as the term search takes
  // them in the mode given; texts it cannot take (wildcard terms, the
  // boundary text, empty or impossible texts, UTF-8 texts that begin with
  // a stray byte or with too many variants) are left to their own
  // searchers.
  LiteralPass(const std::vector<std::string>& texts, bool utf8, bool matchCase);
  ~LiteralPass();

  bool Takes(uint32_t text) const { return taken_[text]; }
  // The number of texts taken; the caller runs term by term below two.
  size_t TakenCount() const { return takenCount_; }

  // Gives sink every hit of the texts taken in the view (its source read
  // from the view's start to its end, which must be the subject's end), by
  // ascending position; a hit stands as a whole word when wholeWords says
  // so. Accounts the bytes to pump.
  void Find(CharView& view, bool wholeWords, Pump& pump, Sink& sink) const;
  // The same for the hits that start in one window, [from, from +
  // kWindowBytes) of the view; returns where the next window starts, or -1
  // when the view's end or the sink ended the pass.
  int64_t FindWindow(CharView& view, bool wholeWords, Pump& pump, Sink& sink, int64_t from) const;

 private:
  // A text found by a literal, the literal lying offset bytes after the
  // start of the text's hit.
  struct Owner {
    uint32_t text;
    int64_t offset;
  };
  struct Candidate {
    int64_t start;
    uint32_t text;
  };
  // The literals that fold a..z (the 8-bit mode ignoring case, and UTF-8
  // ignoring case where ASCII begins a term) and those compared exactly
  // (case counting, and the rest of UTF-8 ignoring case), each a set of
  // its own, their candidates merged by start. The folding set's literals
  // are numbered first; for each, the texts it finds, and the largest
  // offset of all (only exact literals have offsets).
  struct Sets {
    std::unique_ptr<LiteralSet> folding;
    std::unique_ptr<LiteralSet> exact;
    std::vector<std::vector<Owner>> owners;
    int64_t maxOffset = 0;
    size_t Size() const { return owners.size(); }
    std::string Literal(uint32_t literal) const;
  };
  // Raises std::length_error as LiteralSet does.
  static void Build(Sets& sets, const std::vector<std::string>& folding, const std::vector<std::string>& exact,
                    std::vector<std::vector<Owner>> owners);
  // The literals of sets with an owner the sink still wants, and a set of
  // only those, made once hits have left others unwanted.
  static size_t Wanted(const Sets& sets, const Sink& sink);
  static std::unique_ptr<Sets> Narrowed(const Sets& sets, const Sink& sink);

  static bool AnyWanted(const Sets& sets, const Sink& sink, uint32_t literal);
  // The hits of one text from from on, by its own search.
  void FindAlone(uint32_t text, CharView& view, bool wholeWords, Pump& pump, Sink& sink, int64_t from) const;
  int64_t FindWindow(const Sets& sets, CharView& view, bool wholeWords, Pump& pump, Sink& sink, int64_t from) const;
  // Verifies the held candidates in order; false when the sink ended the pass.
  bool Verify(CharView& view, bool wholeWords, Pump& pump, Sink& sink, const std::vector<Candidate>& held) const;

  std::vector<TermText> texts_;
  // UTF-8 texts that begin with a continuation byte: verified where a
  // character of the subject starts, by a search.
  std::vector<bool> startsInside_;
  std::vector<bool> taken_;
  size_t takenCount_ = 0;
  Sets sets_;
};

}  // namespace vyn::scan
