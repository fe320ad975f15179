// Trigram extraction for terms and files, and the stored form of a set.
#include "index/Grams.h"

#include <bit>

namespace vyn::index {
namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// What a byte is to a run: a letter 0..35, a break, or the first byte of a
// character that may stand for a letter.
constexpr int kBreak = -1;
constexpr int kLead = -2;

constexpr std::array<int8_t, 256> MakeLetters() {
  std::array<int8_t, 256> letters{};
  for (int b = 0; b < 256; ++b) {
    int8_t value = kBreak;
    if (b >= '0' && b <= '9') value = static_cast<int8_t>(b - '0');
    if (b >= 'a' && b <= 'z') value = static_cast<int8_t>(10 + b - 'a');
    if (b >= 'A' && b <= 'Z') value = static_cast<int8_t>(10 + b - 'A');
    if (b == 0xC5 || b == 0xE2) value = kLead;
    letters[static_cast<size_t>(b)] = value;
  }
  return letters;
}
constexpr std::array<int8_t, 256> kLetters = MakeLetters();

constexpr int Letter(char c) { return static_cast<int>(kAlphabet.find(c)); }

// The characters that ignoring case (Unicode simple case folding) makes
// equal to an ASCII letter, in UTF-8: U+017F long s (s) and U+212A Kelvin
// sign (k). Their first bytes are the kLead bytes above.
struct Sequence {
  uint8_t bytes[3];
  int length;
  int letter;
};
constexpr Sequence kSequences[] = {
    {{0xC5, 0xBF, 0}, 2, Letter('s')},
    {{0xE2, 0x84, 0xAA}, 3, Letter('k')},
};

constexpr std::string_view kMarkText = "4g";

// Writes the characters of gram at out; answers how many.
size_t WriteGram(GramId gram, char* out) {
  if (gram == kDenseMark) {
    kMarkText.copy(out, kMarkText.size());
    return kMarkText.size();
  }
  const bool four = gram >= kFirstFourGram;
  size_t id = four ? gram - kFirstFourGram : gram;
  const size_t length = four ? kGramLength + 1 : kGramLength;
  for (size_t i = length; i-- > 0; id /= kGramAlphabet) out[i] = kAlphabet[id % kGramAlphabet];
  return length;
}

void AppendVarint(std::string& out, uint32_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace

std::string GramText(GramId gram) {
  char text[kGramLength + 1];
  return std::string(text, WriteGram(gram, text));
}

namespace {

// The trigrams of a term's runs, or with fourGrams their runs of four.
std::vector<GramId> TermRuns(std::string_view term, bool fourGrams) {
  std::vector<GramId> grams;
  GramRun run;
  for (char c : term) {
    const int trigram = run.Next(kLetters[static_cast<uint8_t>(c)]);
    const int gram = fourGrams ? run.FourGram() : trigram;
    if (gram >= 0) grams.push_back(static_cast<GramId>(gram));
  }
  return grams;
}

}  // namespace

std::vector<GramId> TermGrams(std::string_view term) { return TermRuns(term, false); }

std::vector<GramId> TermFourGrams(std::string_view term) { return TermRuns(term, true); }

// ---------------------------------------------------------------- GramSet

void GramSet::Clear(bool fourGrams) {
  bits_.fill(0);
  fourGrams_ = fourGrams;
  if (fourGrams) fourBits_.assign((kFourGramCount + 63) / 64, 0);
  run_ = GramRun();
  pendingCount_ = 0;
}

void GramSet::Push(int letter) {
  const int gram = run_.Next(letter);
  if (gram < 0) return;
  bits_[static_cast<size_t>(gram >> 6)] |= uint64_t{1} << (gram & 63);
  if (!fourGrams_ || run_.FourGram() < 0) return;
  const int four = run_.FourGram() - static_cast<int>(kFirstFourGram);
  fourBits_[static_cast<size_t>(four >> 6)] |= uint64_t{1} << (four & 63);
}

void GramSet::Feed(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (pendingCount_ > 0) {
      // Extend the character begun before; a byte that does not fit breaks
      // the run and is then taken on its own.
      const int length = pendingCount_ + 1;
      pending_[pendingCount_] = byte;
      const Sequence* partial = nullptr;
      for (const Sequence& sequence : kSequences) {
        bool fits = sequence.length >= length;
        for (int k = 0; fits && k < length; ++k) fits = sequence.bytes[k] == pending_[k];
        if (fits) {
          partial = &sequence;
          break;
        }
      }
      if (partial == nullptr) {
        pendingCount_ = 0;
        Push(kBreak);
      } else if (partial->length == length) {
        pendingCount_ = 0;
        Push(partial->letter);
        continue;
      } else {
        pendingCount_ = length;
        continue;
      }
    }
    const int letter = kLetters[byte];
    if (letter == kLead) {
      pending_[0] = byte;
      pendingCount_ = 1;
    } else {
      Push(letter);
    }
  }
}

void GramSet::Merge(const GramSet& other) {
  for (size_t w = 0; w < bits_.size(); ++w) bits_[w] |= other.bits_[w];
  if (!fourGrams_ || !other.fourGrams_) return;
  for (size_t w = 0; w < fourBits_.size(); ++w) fourBits_[w] |= other.fourBits_[w];
}

int GramSet::Count() const {
  int count = 0;
  for (uint64_t word : bits_) count += std::popcount(word);
  return count;
}

namespace {

void AppendBits(const uint64_t* words, size_t count, GramId first, std::vector<GramId>& grams) {
  for (size_t w = 0; w < count; ++w) {
    for (uint64_t word = words[w]; word != 0; word &= word - 1) {
      grams.push_back(first + static_cast<GramId>(w * 64 + static_cast<size_t>(std::countr_zero(word))));
    }
  }
}

}  // namespace

std::vector<GramId> GramSet::Grams() const {
  std::vector<GramId> grams;
  grams.reserve(static_cast<size_t>(Count()));
  AppendBits(bits_.data(), bits_.size(), 0, grams);
  if (fourGrams_) {
    AppendBits(fourBits_.data(), fourBits_.size(), kFirstFourGram, grams);
    grams.push_back(kDenseMark);
  }
  return grams;
}

std::string EncodeGrams(const std::vector<GramId>& grams) {
  std::string out;
  int64_t previous = -1;
  for (GramId gram : grams) {
    AppendVarint(out, static_cast<uint32_t>(gram - previous));
    previous = gram;
  }
  return out;
}

bool DecodeGrams(std::string_view stored, std::vector<GramId>& grams) {
  grams.clear();
  int64_t previous = -1;
  uint32_t value = 0;
  int shift = 0;
  for (char c : stored) {
    const auto byte = static_cast<uint8_t>(c);
    if (shift > 14) return false;  // 21 bits hold every id
    value |= static_cast<uint32_t>(byte & 0x7F) << shift;
    if (byte & 0x80) {
      shift += 7;
      continue;
    }
    if (value == 0 || previous + static_cast<int64_t>(value) > kDenseMark) return false;
    previous += static_cast<int64_t>(value);
    grams.push_back(static_cast<GramId>(previous));
    value = 0;
    shift = 0;
  }
  return shift == 0;
}

std::string GramsDocument(const std::vector<GramId>& grams) {
  std::string text(grams.size() * (kGramLength + 2), ' ');
  char* out = text.data();
  for (GramId gram : grams) out += WriteGram(gram, out) + 1;
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

}  // namespace vyn::index
