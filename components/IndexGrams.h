// The trigrams of the index: three ASCII letters or digits, letters folded
// to lower case. A file is stored as the set of trigrams its bytes hold and
// a term asks for the trigrams of its literal runs; both halves of that rule
// live here, so that they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::index {

// Ten digits and twenty-six letters.
inline constexpr int kGramAlphabet = 36;
inline constexpr int kGramCount = kGramAlphabet * kGramAlphabet * kGramAlphabet;
// The number of letters and digits in a row that make a trigram.
inline constexpr int kGramLength = 3;

using GramId = uint16_t;

// The three characters of a trigram, lower case.
std::string GramText(GramId gram);

// The trigrams of a term's literal text: every run of three or more ASCII
// letters or digits gives the trigrams inside it, letters folded. Any other
// byte (blank, punctuation, a wildcard, a byte of a multi-byte character)
// ends a run, so it never makes a condition. In the order found, repeats
// left in.
std::vector<GramId> TermGrams(std::string_view term);

// Runs of letters as both halves read them: given each letter (0 to 35)
// or a break (negative), Next answers the trigram that letter completes, or
// -1.
class GramRun {
 public:
  int Next(int letter) {
    if (letter < 0) {
      previous_ = beforePrevious_ = -1;
      return -1;
    }
    const int gram = beforePrevious_ < 0 ? -1 : (beforePrevious_ * kGramAlphabet + previous_) * kGramAlphabet + letter;
    beforePrevious_ = previous_;
    previous_ = letter;
    return gram;
  }

 private:
  // The letters before the current one, -1 where a run was broken.
  int previous_ = -1;
  int beforePrevious_ = -1;
};

// The set of trigrams in a file's bytes, fed in pieces of any size. Any
// byte sequence is accepted. Besides the ASCII letters and digits, the
// UTF-8 characters that compare equal to an ASCII letter when case is
// ignored (the Kelvin sign as k, long s as s) count as that letter, so
// that a file holds every trigram that a match of a term's literal run can
// need, in either text encoding.
class GramSet {
 public:
  GramSet() { Clear(); }

  void Feed(const uint8_t* data, size_t size);
  // Forgets the trigrams and the bytes fed so far.
  void Clear();

  bool Has(GramId gram) const { return (bits_[gram >> 6] >> (gram & 63)) & 1; }
  int Count() const;
  // The trigrams in ascending order.
  std::vector<GramId> Grams() const;

 private:
  void Push(int letter);

  std::array<uint64_t, (kGramCount + 63) / 64> bits_;
  GramRun run_;
  // The first bytes of a character that may stand for a letter, with
  // room for the byte that completes it.
  uint8_t pending_[3] = {0, 0, 0};
  int pendingCount_ = 0;
};

// Ascending trigrams as the index stores them (each as the varint of its
// distance from the previous one), and back; DecodeGrams answers false for
// bytes that EncodeGrams cannot have written.
std::string EncodeGrams(const std::vector<GramId>& grams);
bool DecodeGrams(std::string_view stored, std::vector<GramId>& grams);

// The text that the trigram table indexes for a set of trigrams: each
// trigram, then a blank. Tokenised by the table's ascii tokenizer, it gives
// exactly the trigrams of the set.
std::string GramsDocument(const std::vector<GramId>& grams);

}  // namespace vyn::index
