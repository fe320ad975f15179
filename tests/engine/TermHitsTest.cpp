// The hits that show where a template matched: which terms count, the
// merged order, the spans, and positions past 32 bits.
#include "engine/TermHits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "platform/Streams.h"
#include "tests/engine/EngineTestSupport.h"

namespace vyn {
namespace {

using testing::BuildCode;

// A space goes in only once text is non-empty, so {"A", "B"} gives "A B", an empty list gives "",
// and empty parts at the front leave no trace.
std::string Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// Collects the hits by calling Next until it returns false. The terms come from PositiveTerms, so
// a term under a NOT is never searched for. The stream, source and pump are declared before hits,
// which is built on them, and are therefore destroyed after it.
std::vector<scan::HitSpan> AllHits(const TSegment& code, const std::string& text,
                                   const scan::ContentOptions& options) {
  scan::ContentProgram program(code);
  TMemoryStream stream;
  testing::Fill(stream, text);
  scan::ByteSource source(stream, INT64_MAX);
  scan::Pump pump([] {});
  scan::TermHits hits(source, program.PositiveTerms(), options, pump);
  std::vector<scan::HitSpan> all;
  // One hit object serves the whole loop; push_back copies it before the following Next call
  // overwrites it.
  scan::HitSpan hit;
  while (hits.Next(hit)) all.push_back(hit);
  return all;
}

// "start-end" for each hit, in the order given.
std::string Hits(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  std::vector<std::string> parts;
  for (const scan::HitSpan& hit : AllHits(code, text, options)) {
    parts.push_back(std::to_string(hit.start) + "-" + std::to_string(hit.end));
  }
  return Join(parts);
}

// The terms that show a match, and whether a NOT takes part in the answer.
TEST(TermHitsTest, TermsOutsideEveryNot) {
  // The braced cell lists stay valid for as long as cases does, because aggregate initialization
  // extends the life of their backing arrays. A Case built from a list that ends sooner would
  // dangle.
  struct Case {
    const char* what;
    std::initializer_list<testing::CodeCell> code;
    // The expected terms in program order, joined by single spaces; "" stands for no terms. For
    // AND NOT, A and B are pushed, 4 negates B and 1 combines the two, which leaves only "A".
    const char* terms;
    bool dependsOnNot;
  } cases[] = {
      {"one term", {0, "A"}, "A", false},
      {"AND NOT", {0, "A", 0, "B", 4, 1}, "A", true},
      {"NOT of a group", {0, "A", 0, "B", 2, 4, 0, "C", 1}, "C", true},
      {"NOT NOT", {0, "A", 4, 4}, "", true},
      {"NEAR", {0, "A", 0, "B", 3}, "A B", false},
      {"a term twice", {0, "A", 0, "B", 2, 0, "A", 1}, "A B", false},
      // Only the last value pushed decides whether the code matches.
      {"two values left", {0, "A", 0, "B"}, "B", false},
      {"a NOT below the top", {0, "A", 4, 0, "B"}, "B", false},
      {"a skipped cell", {0, "A", 7}, "A", false},
      {"an operator on an empty stack", {0, "A", 1}, "A", false},
      {"empty code", {}, "", false},
      {"a cell that does not convert", {0, "A", "x"}, "", false},
  };
  for (const Case& c : cases) {
    TSegment code;
    BuildCode(code, c.code);
    const scan::ContentProgram program(code);
    EXPECT_EQ(Join(program.PositiveTerms()), c.terms) << c.what;
    EXPECT_EQ(program.DependsOnNot(), c.dependsOnNot) << c.what;
  }
}

TEST(TermHitsTest, SpansInAscendingOrder) {
  struct Case {
    const char* what;
    std::initializer_list<testing::CodeCell> code;
    std::string text;
    bool matchCase;
    bool wholeWords;
    const char* hits;
    TVYNQTextEncoding encoding = teCodePage;
  } cases[] = {
      {"overlapping hits", {0, "AA"}, "aaaa", false, false, "0-2 1-3 2-4"},
      {"two terms merged", {0, "B", 0, "A", 2}, "a b a b", false, false, "0-1 2-3 4-5 6-7"},
      {"a start shared, in term order", {0, "AB", 0, "A", 2}, "ab", false, false, "0-2 0-1"},
      {"NOT terms never show", {0, "A", 0, "B", 4, 1}, "a a", false, false, "0-1 2-3"},
      {"case counts", {0, "A"}, "a A", true, false, "2-3"},
      {"whole words", {0, "CAT"}, "cat concat cat.", false, true, "0-3 11-14"},
      // A wildcard's span ends where its match does, without the separator
      // its trailing boundary consumed.
      {"wildcard", {0, "HEL*"}, "say hello, help", false, true, "4-9 11-15"},
      {"a lone star covers nothing", {0, "*"}, "a b", false, false, "0-0 2-2"},
      {"a question mark spans a line end", {0, "A?B"}, "x a\nb", false, false, "2-5"},
      {"no terms", {0, "A", 4}, "b", false, false, ""},
      // Two terms go to one pass, where a long s may stand for any of the S.
      {"long s twice in one hit", {0, "SSS", 0, "Q", 2}, "\xC5\xBF\xC5\xBFs", false, false, "0-5", teUTF8},
      {"the Kelvin sign inside", {0, "OK", 0, "Q", 2}, "o\xE2\x84\xAA ok", false, false, "0-4 5-7", teUTF8},
  };
  for (const Case& c : cases) {
    TSegment code;
    BuildCode(code, c.code);
    scan::ContentOptions options;
    options.matchCase = c.matchCase;
    options.wholeWordsOnly = c.wholeWords;
    options.textEncoding = c.encoding;
    EXPECT_EQ(Hits(code, c.text, options), c.hits) << c.what;
  }
}

// Against the executer's details of the same terms on random code and
// texts, in both encodings. A plain term's hit ends a term's length after
// its start unless UTF-8 folding matched characters of other lengths.
TEST(TermHitsTest, AgreesWithTheExecutersDetails) {
  // The fixed seed makes every run draw the same codes and texts, so a reported round number can
  // be reproduced. Adding or reordering draws changes all later rounds.
  std::mt19937 random(7031);
  std::uniform_int_distribution<int> coin(0, 1);
  TSegment code;
  size_t hitsSeen = 0;
  for (int round = 0; round < 6000; ++round) {
    testing::RandomCode(random, code);
    scan::ContentOptions options;
    options.textEncoding = round % 2 == 0 ? teCodePage : teUTF8;
    const std::string text = options.textEncoding == teCodePage ? testing::RandomText(random, "aAbB .\n", 40)
                                                                : testing::RandomSubject(random, 24);
    options.matchCase = coin(random) == 1;
    options.wholeWordsOnly = coin(random) == 1;
    // A new executer each round keeps settings and details from carrying over to the next code.
    TVYNRefineExecuter executer;
    executer.MatchCase = options.matchCase;
    executer.WholeWordsOnly = options.wholeWordsOnly;
    executer.TextEncoding = options.textEncoding;
    TMemoryStream stream;
    testing::Fill(stream, text);
    try {
      executer.ExecuteCodeByStream(code, stream);
    } catch (const std::exception&) {
      continue;  // a cell that does not convert: no terms, checked above
    }
    struct Expected {
      int64_t start, end;  // end -1: not known from the details
    };
    std::vector<Expected> expected;
    // The list is held by value, so it outlives the temporary program it is taken from.
    const std::vector<std::string> terms = scan::ContentProgram(code).PositiveTerms();
    // Folding in UTF-8 can match characters of different sizes: the term "K" is one byte, but the
    // Kelvin sign it matches takes three. Start plus term length is then no reliable end.
    const bool lengthsVary = options.textEncoding == teUTF8 && !options.matchCase;
    for (const std::string& term : terms) {
      const auto item = std::find_if(executer.Details.begin(), executer.Details.end(),
                                     [&](const TVYNRefineDetailItem& d) { return d.Term == term; });
      // Has to stop the test here, since the loop below dereferences item.
      ASSERT_NE(item, executer.Details.end());
      const bool wildcard = scan::TermSearcher::IsWildcardTerm(term);
      for (const TVYNRefineDetailPositionItem& hit : item->Positions) {
        // A wildcard's length is that of the text it found, not of its pattern: "HEL*" finding
        // "hello" at 4 ends at 9, where the pattern's own length would give 8.
        const auto length = static_cast<int64_t>(wildcard ? hit.FoundText.size() : term.size());
        expected.push_back({hit.Position, wildcard || !lengthsVary ? hit.Position + length : -1});
      }
    }
    // The list was filled term by term, so a stable sort keeps term order among equal starts, as
    // in 0-2 0-1 for "AB" before "A". A plain sort could swap them and fail at random.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return a.start < b.start; });
    const std::vector<scan::HitSpan> hits = AllHits(code, text, options);
    // Equal sizes are required before the loop indexes both lists with the same i.
    ASSERT_EQ(hits.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].start, expected[i].start) << "round " << round << " hit " << i;
      if (expected[i].end >= 0) {
        ASSERT_EQ(hits[i].end, expected[i].end) << "round " << round << " hit " << i;
      }
      // Checked even where the exact end is unknown. Equality is allowed because a lone star gives
      // empty spans.
      ASSERT_GE(hits[i].end, hits[i].start) << "round " << round << " hit " << i;
    }
    hitsSeen += expected.size();
  }
  // Guards against passing without testing much: rounds skipped by the catch, or without hits, add
  // nothing to the count.
  EXPECT_GT(hitsSeen, 10000u);
}

// Zero bytes with one text at an offset, as large as asked, read through
// the buffered path.
class SparseStream : public TStream {
 public:
  SparseStream(int64_t at, std::string text) : at_(at), text_(std::move(text)) {}
  int64_t Read(void* buffer, int64_t count) override {
    // At or past the end the remainder is zero or negative and is clamped to 0, so the read
    // returns 0. The clamp needs count to be at least 0.
    const int64_t n = std::clamp<int64_t>(Size() - position_, 0, count);
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::memset(bytes, 0, static_cast<size_t>(n));
    // Copies only the overlap of this read with the text. With position_ at at_ - 4 and a count of
    // 8, i runs from at_ to at_ + 3 and fills bytes 4 to 7 with "a ne".
    for (int64_t i = std::max(position_, at_); i < std::min(position_ + n, Size()); ++i) {
      bytes[i - position_] = static_cast<uint8_t>(text_[static_cast<size_t>(i - at_)]);
    }
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0
                         : origin == TSeekOrigin::soCurrent ? position_
                                                            : Size();
    // The result is not limited to the stream's size; Read copes with a position past the end.
    position_ = base + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return at_ + static_cast<int64_t>(text_.size()); }

 private:
  int64_t at_;
  std::string text_;
  int64_t position_ = 0;
};

// A hit past 2^31 bytes keeps its 64-bit position.
TEST(TermHitsTest, PositionsPast32Bits) {
  // This is 2147483665, already beyond the largest signed 32-bit value, so a position narrowed to
  // 32 bits anywhere on the way would not compare equal.
  const int64_t at = (int64_t{1} << 31) + 17;
  SparseStream stream(at, "a needle");
  scan::ByteSource source(stream, INT64_MAX);
  scan::Pump pump([] {});
  scan::TermHits hits(source, {"NEEDLE"}, {false, false, 50}, pump);
  scan::HitSpan hit;
  ASSERT_TRUE(hits.Next(hit));
  // "needle" starts 2 bytes into "a needle" and is 6 long, so the span is 2147483667 to
  // 2147483673. Its end is also the end of the stream, which leaves nothing for a second hit.
  EXPECT_EQ(hit.start, at + 2);
  EXPECT_EQ(hit.end, at + 8);
  EXPECT_FALSE(hits.Next(hit));
}

}  // namespace
}  // namespace vyn
