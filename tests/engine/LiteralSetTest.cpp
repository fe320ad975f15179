// The multi-literal finder against a naive search in the test: random sets
// of 1 to 200 literals over small alphabets (so that occurrences are many
// and overlap), both case modes, every matcher forced, spans cut at every
// offset, windows that end inside occurrences, and a sink that stops.
#include "engine/LiteralSet.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vyn {
namespace {

using scan::LiteralSet;
using Occurrence = std::pair<int64_t, uint32_t>;
using Occurrences = std::vector<Occurrence>;

constexpr LiteralSet::Engine kEngines[] = {LiteralSet::Engine::kAuto, LiteralSet::Engine::kVectorAvx2,
                                           LiteralSet::Engine::kVectorTable, LiteralSet::Engine::kAutomaton};

// THIS IS A TEST ORACLE: deliberately simple, never used by the library.
// Every start in [from, to), every literal in index order, compared byte
// by byte as the case mode says.
Occurrences Naive(const std::vector<std::string>& literals, bool fold, const std::string& text, int64_t from,
                  int64_t to) {
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; };
  Occurrences found;
  for (int64_t p = from; p < to; ++p) {
    for (uint32_t i = 0; i < literals.size(); ++i) {
      const std::string& literal = literals[i];
      if (literal.empty() || p + static_cast<int64_t>(literal.size()) > static_cast<int64_t>(text.size())) continue;
      bool same = true;
      for (size_t k = 0; k < literal.size() && same; ++k) {
        const auto t = static_cast<unsigned char>(text[static_cast<size_t>(p) + k]);
        same = (fold ? upper(t) : t) == static_cast<unsigned char>(literal[k]);
      }
      if (same) found.emplace_back(p, i);
    }
  }
  return found;
}

Occurrences Found(const LiteralSet& set, const std::string& text, int64_t size, int64_t from, int64_t to,
                  int64_t offset = 0) {
  Occurrences found;
  const auto* data = reinterpret_cast<const uint8_t*>(text.data()) + offset;
  const int64_t stopped = set.Find(data, size, from, to, [&](int64_t start, uint32_t literal) {
    found.emplace_back(start + offset, literal);
    return true;
  });
  EXPECT_EQ(stopped, -1);
  return found;
}

std::string Show(const Occurrences& found) {
  std::string text;
  for (const auto& [start, literal] : found) text += " " + std::to_string(start) + ":" + std::to_string(literal);
  return text;
}

// Cases by hand.
TEST(LiteralSetTest, Cases) {
  const struct {
    std::vector<std::string> literals;
    bool fold;
    std::string text;
    Occurrences expected;
  } kCases[] = {
      // Base cases
      {{"abc"}, false, "xxabcxabc", {{2, 0}, {6, 0}}},
      {{"he", "she", "his", "hers"}, false, "ushers", {{1, 1}, {2, 0}, {2, 3}}},
      {{"a", "aa", "aaa"}, false, "aaa", {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {2, 0}}},
      // The same literal twice: both reported, in index order.
      {{"ab", "x", "ab"}, false, "abab", {{0, 0}, {0, 2}, {2, 0}, {2, 2}}},
      // Folding: the span's a..z match the literal's A..Z; a literal with
      // a..z is never found; bytes above 0x7F are compared as they are.
      {{"MEMO"}, true, "a Memo, a MEMO, a memo", {{2, 0}, {10, 0}, {18, 0}}},
      {{"memo", "MEMO"}, true, "memo", {{0, 1}}},
      {{"\xC9T\xC9"}, true, "\xE9t\xE9 \xC9t\xC9", {{4, 0}}},
      {{"MEMO"}, false, "memo MEMO", {{5, 0}}},
      // Edges: empty literals, literals longer than the span, NUL bytes.
      {{""}, false, "abc", {}},
      {{"", "b"}, false, "abc", {{1, 1}}},
      {{"abcd"}, false, "abc", {}},
      {{std::string("\0\xFF", 2)}, false, std::string("a\0\xFF\0\xFF", 5), {{1, 0}, {3, 0}}},
  };
  for (const auto& c : kCases) {
    for (LiteralSet::Engine engine : kEngines) {
      const LiteralSet set(c.literals, c.fold ? LiteralSet::Fold::kAscii : LiteralSet::Fold::kExact, engine);
      const auto n = static_cast<int64_t>(c.text.size());
      EXPECT_EQ(Show(Found(set, c.text, n, 0, n)), Show(c.expected))
          << "text '" << c.text << "' engine " << static_cast<int>(engine);
    }
  }
}

// Random sets against the oracle, over whole spans, spans cut in two at
// every offset, windows that end at every offset (inside occurrences) and
// spans that begin at every offset (any alignment).
TEST(LiteralSetTest, RandomSetsAgainstTheNaiveSearch) {
  std::mt19937 random(29);
  const std::string kAlphabets[] = {"ab", "abc", "aAbB", "abcd ", std::string("a\0\xFF\x80", 4), "ACGT"};
  const size_t kCounts[] = {1, 2, 3, 5, 8, 9, 16, 20, 33, 64, 65, 200};
  auto below = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  for (int round = 0; round < 36; ++round) {
    const std::string& alphabet = kAlphabets[below(std::size(kAlphabets))];
    const size_t count = kCounts[below(std::size(kCounts))];
    const bool fold = below(2) == 0;
    std::vector<std::string> literals(count);
    for (std::string& literal : literals) {
      // Mostly short, so that occurrences are frequent; some up to 40.
      const size_t length = below(4) == 0 ? 1 + below(40) : 1 + below(5);
      for (size_t k = 0; k < length; ++k) literal += alphabet[below(alphabet.size())];
      if (fold && below(2) == 0) {
        for (char& c : literal) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
      }
    }
    std::string text;
    const size_t length = 1 + below(120);
    for (size_t k = 0; k < length; ++k) text += alphabet[below(alphabet.size())];
    // Plant some literals whole, folded to lower case now and then.
    for (int k = 0; k < 4; ++k) {
      std::string planted = literals[below(count)];
      if (fold && below(2) == 0) {
        for (char& c : planted) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
      text.insert(below(text.size() + 1), planted);
    }
    const auto n = static_cast<int64_t>(text.size());
    const Occurrences all = Naive(literals, fold, text, 0, n);
    for (LiteralSet::Engine engine : kEngines) {
      const LiteralSet set(literals, fold ? LiteralSet::Fold::kAscii : LiteralSet::Fold::kExact, engine);
      const std::string where = "round " + std::to_string(round) + " engine " + std::to_string(static_cast<int>(engine)) +
                                " count " + std::to_string(count) + (fold ? " folded" : " exact");
      ASSERT_EQ(Found(set, text, n, 0, n), all) << where;
      for (int64_t cut = 0; cut <= n; ++cut) {
        Occurrences halves = Found(set, text, n, 0, cut);
        const Occurrences rest = Found(set, text, n, cut, n);
        halves.insert(halves.end(), rest.begin(), rest.end());
        ASSERT_EQ(halves, all) << where << " cut " << cut;
        Occurrences inWindow, fromCut;
        for (const auto& [start, literal] : all) {
          if (start + static_cast<int64_t>(literals[literal].size()) <= cut) inWindow.emplace_back(start, literal);
          if (start >= cut) fromCut.emplace_back(start, literal);
        }
        ASSERT_EQ(Found(set, text, cut, 0, cut), inWindow) << where << " window " << cut;
        ASSERT_EQ(Found(set, text, n - cut, 0, n - cut, cut), fromCut) << where << " from " << cut;
      }
    }
  }
}

// A sink that says stop ends the search at that occurrence, after the
// ones before it, and the search says where.
TEST(LiteralSetTest, TheSinkStopsTheSearch) {
  const std::vector<std::string> literals = {"ab", "b", "abab", "ba"};
  const std::string text = "abababab";
  const auto n = static_cast<int64_t>(text.size());
  const Occurrences all = Naive(literals, false, text, 0, n);
  for (LiteralSet::Engine engine : kEngines) {
    const LiteralSet set(literals, LiteralSet::Fold::kExact, engine);
    for (size_t stopAt = 0; stopAt < all.size(); ++stopAt) {
      Occurrences found;
      const int64_t stopped = set.Find(reinterpret_cast<const uint8_t*>(text.data()), n, 0, n,
                                       [&](int64_t start, uint32_t literal) {
                                         found.emplace_back(start, literal);
                                         return found.size() <= stopAt;
                                       });
      EXPECT_EQ(stopped, all[stopAt].first) << static_cast<int>(engine) << " " << stopAt;
      EXPECT_EQ(Show(found), Show(Occurrences(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(stopAt) + 1)));
    }
  }
}

// Which matcher runs, and the limit of the automaton.
TEST(LiteralSetTest, ChoiceAndLimits) {
  const std::vector<std::string> few(LiteralSet::kMaxVectorLiterals, "x");
  const std::vector<std::string> many(LiteralSet::kMaxVectorLiterals + 1, "x");
  EXPECT_NE(LiteralSet(few, LiteralSet::Fold::kExact).Chosen(), LiteralSet::Engine::kAutomaton);
  EXPECT_EQ(LiteralSet(many, LiteralSet::Fold::kExact).Chosen(), LiteralSet::Engine::kAutomaton);
  EXPECT_EQ(LiteralSet({"ab", "abcdef"}, LiteralSet::Fold::kExact).MaxLength(), 6);
  // Every byte value in literals of 64 bytes: a state per byte, 256 classes.
  std::mt19937 random(7);
  std::vector<std::string> huge(1100);
  for (std::string& literal : huge) {
    for (int k = 0; k < 64; ++k) literal += static_cast<char>(random());
  }
  try {
    LiteralSet set(huge, LiteralSet::Fold::kExact);
    FAIL() << "no error";
  } catch (const std::length_error& error) {
    EXPECT_STREQ(error.what(), "literal set too large for the automaton");
  }
}

}  // namespace
}  // namespace vyn
