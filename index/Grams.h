// The trigrams of the index: three ASCII letters or digits, letters folded
// to lower case. A file is stored as the set of trigrams its bytes hold and
// a term asks for the trigrams of its literal runs; both halves of that rule
// live here, so that they cannot drift apart. A file that holds most of the
// trigrams there are (hashes, encoded keys, binary data) would pass nearly
// every condition on them, so its set also holds its runs of four, with a
// mark that says so, and a term's runs of four or more are asked of it too.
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
inline constexpr int kFourGramCount = kGramCount * kGramAlphabet;
// A file with this many different trigrams (of 46,656) is dense: its runs
// of four are stored too. Of Python's standard library 22 files of 46,267
// reach it: hashes, certificate bundles, archives, compiled libraries.
inline constexpr int kDenseGrams = 8'000;

// The most bytes a run of four can span: four letters, each a character
// of up to three bytes. Bytes fed from that far before a window's start
// give every trigram and run of four that ends inside it.
inline constexpr size_t kMostRunBytes = 4 * 3;

// One id space, in the order of the stored sets: the trigrams, then the
// runs of four, then the mark of a set that holds the runs of four.
using GramId = uint32_t;
inline constexpr GramId kFirstFourGram = kGramCount;
inline constexpr GramId kDenseMark = kGramCount + kFourGramCount;

// The characters of a trigram or a run of four, lower case; "4g" for the
// mark (no other text of the table has two characters).
std::string GramText(GramId gram);

// The trigrams of a term's literal text: every run of three or more ASCII
// letters or digits gives the trigrams inside it, letters folded. Any other
// byte (blank, punctuation, a wildcard, a byte of a multi-byte character)
// ends a run, so it never makes a condition. In the order found, repeats
// left in.
std::vector<GramId> TermGrams(std::string_view term);
// The runs of four of a term's literal text, by the same rule.
std::vector<GramId> TermFourGrams(std::string_view term);

// Runs of letters as both halves read them: given each letter (0 to 35)
// or a break (negative), Next answers the trigram that letter completes, or
// -1; FourGram then answers the run of four it completes, or -1.
class GramRun {
 public:
  int Next(int letter) {
    if (letter < 0) {
      last_ = pair_ = trigram_ = fourGram_ = -1;
      return -1;
    }
    fourGram_ = trigram_ < 0 ? -1 : static_cast<int>(kFirstFourGram) + trigram_ * kGramAlphabet + letter;
    trigram_ = pair_ < 0 ? -1 : pair_ * kGramAlphabet + letter;
    pair_ = last_ < 0 ? -1 : last_ * kGramAlphabet + letter;
    last_ = letter;
    return trigram_;
  }
  int FourGram() const { return fourGram_; }

 private:
  // The run so far, as the ids of its last one, two, three and four
  // letters; -1 where it is shorter.
  int last_ = -1;
  int pair_ = -1;
  int trigram_ = -1;
  int fourGram_ = -1;
};

// The set of trigrams in a file's bytes, fed in pieces of any size, and
// when asked its runs of four. Any byte sequence is accepted. Besides the
// ASCII letters and digits, the UTF-8 characters that compare equal to an
// ASCII letter when case is ignored (the Kelvin sign as k, long s as s)
// count as that letter, so that a file holds every trigram and run of four
// that a match of a term's literal run can need, in either text encoding.
class GramSet {
 public:
  GramSet() { Clear(); }

  void Feed(const uint8_t* data, size_t size);
  // Forgets what was fed so far; with fourGrams, the runs of four of what
  // is fed next are gathered too.
  void Clear(bool fourGrams = false);
  // Takes in what other gathered (its runs of four where both gather
  // them): the set of a file read in windows, each fed from a few bytes
  // before its start, is the union of the windows' sets.
  void Merge(const GramSet& other);

  // The number of trigrams.
  int Count() const;
  // The ids in ascending order: the trigrams, then (when gathered) the runs
  // of four and the mark.
  std::vector<GramId> Grams() const;

 private:
  void Push(int letter);

  std::array<uint64_t, (kGramCount + 63) / 64> bits_;
  // The runs of four, when gathered; kept between files once allocated.
  std::vector<uint64_t> fourBits_;
  bool fourGrams_ = false;
  GramRun run_;
  // The first bytes of a character that may stand for a letter, with
  // room for the byte that completes it.
  uint8_t pending_[3] = {0, 0, 0};
  int pendingCount_ = 0;
};

// Ascending ids as the index stores them (each as the varint of its
// distance from the previous one), and back; DecodeGrams answers false for
// bytes that EncodeGrams cannot have written.
std::string EncodeGrams(const std::vector<GramId>& grams);
bool DecodeGrams(std::string_view stored, std::vector<GramId>& grams);

// The text that the trigram table indexes for a set: the text of each id,
// then a blank. Tokenised by the table's ascii tokenizer, it gives exactly
// the ids of the set.
std::string GramsDocument(const std::vector<GramId>& grams);

}  // namespace vyn::index
