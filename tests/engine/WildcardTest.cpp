#include "engine/VYNWildcardUnit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/Application.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Reference.h"

namespace vyn {
namespace {

using testing::Fill;
using testing::PlainStream;

std::string DumpTokens(const TVYNWCTemplateTokens& tokens) {
  std::string text;
  for (const TVYNWCTemplateToken& token : tokens) {
    if (!text.empty()) text += " ";
    if (token.TokenType == ttAnySymbols) {
      text += "*";
    } else if (token.TokenType == ttAnySymbol) {
      text += "?";
    } else {
      text += token.Text == "\x01" ? "|" : "'" + token.Text + "'";
    }
  }
  return text;
}

TEST(WildcardTest, SplitsTerms) {
  EXPECT_EQ(DumpTokens(TVYNWildcardProcessor::SplitTerm("ab?d**", false)), "| 'ab' ? 'd' * *");
  EXPECT_EQ(DumpTokens(TVYNWildcardProcessor::SplitTerm("ab?d**", true)), "| 'ab' ? 'd' * * |");
  EXPECT_EQ(DumpTokens(TVYNWildcardProcessor::SplitTerm("*", false)), "| *");
  EXPECT_EQ(DumpTokens(TVYNWildcardProcessor::SplitTerm("", true)), "");
}

struct Case {
  const char* term;
  const char* text;
  bool wholeWords;
  bool matchCase;
  int64_t start;
  int32_t expected;
  const char* found;
};

TEST(WildcardTest, FindsTerms) {
  const Case rows[] = {
      // Anchoring at a word start.
      {"he?lo", "say hello", false, true, 0, 4, "hello"},
      {"he?lo", "shello", false, true, 0, -1, ""},
      {"hel*", "hello world", false, true, 0, 0, "hel"},
      {"h*o", "ha ho", false, true, 0, 3, "ho"},
      {"a?c", "xx a c", false, true, 0, 3, "a c"},
      {"a?", "x ab", false, true, 0, 2, "ab"},
      {"*", "a b", false, true, 0, 0, ""},
      {"*", "a b", false, true, 1, 2, ""},
      {"*", "", false, true, 0, 0, ""},
      {"?", "", false, true, 0, -1, ""},
      // Whole words: the end of the word, not the separator, ends the text.
      {"hel*", "say hello", true, true, 0, 4, "hello"},
      {"hel*", "hello, world", true, true, 0, 0, "hello"},
      {"ab*", "abc abd", true, true, 0, 0, "abc"},
      {"ab*", "abc abd", true, true, 1, 4, "abd"},
      {"a?", "ab abc", true, true, 0, 0, "ab"},
      {"a?", "abc ab", true, true, 0, 4, "ab"},
      // The earliest continuation wins: '*' covers the shortest stretch.
      {"a*b*c", "axbxbc", false, true, 0, 0, "axbxbc"},
      {"a*b", "abbb", false, true, 0, 0, "ab"},
      {"a*b", "abbb", true, true, 0, 0, "abbb"},
      // A literal after '*' holding a separator is never found; after '?'
      // it is compared in place.
      {"*.txt", "a file.txt", false, true, 0, -1, ""},
      {"?.txt", "a.txt", false, true, 0, 0, "a.txt"},
      {"a*-b", "a-b", false, true, 0, -1, ""},
      // Case: in-place literals fold both sides, scanned ones only the text.
      {"H?LLO", "hello", false, false, 0, 0, "hello"},
      {"h?llo", "hello", false, false, 0, 0, "hello"},
      {"H*LO", "hello", false, false, 0, 0, "hello"},
      {"h*lo", "hello", false, false, 0, -1, ""},
      {"h*lo", "hello", false, true, 0, 0, "hello"},
      // Started inside the text: the separators at or after the start.
      {"b*", "ab b", false, true, 1, 3, "b"},
      {"b*", "ab b", false, true, 3, -1, ""},
  };
  for (const Case& row : rows) {
    for (bool viewed : {true, false}) {
      TMemoryStream memory;
      Fill(memory, row.text);
      PlainStream plain(row.text);
      TStream& stream = viewed ? static_cast<TStream&>(memory) : plain;
      stream.SetPosition(row.start);
      TVYNWildcardProcessor processor;
      processor.SetMatchCase(row.matchCase);
      std::string found = "stale";
      int32_t at = processor.FindWildcard(row.term, stream, found, row.wholeWords);
      EXPECT_EQ(at, row.expected) << row.term << " in " << row.text;
      EXPECT_EQ(found, row.found) << row.term << " in " << row.text;
      if (at >= 0) {
        EXPECT_EQ(stream.Position(), at + static_cast<int64_t>(found.size())) << row.term;
      } else {
        EXPECT_EQ(stream.Position(), std::max<int64_t>(row.start, stream.Size())) << row.term;
      }
    }
  }
}

TEST(WildcardTest, EmptyTermLeavesTheStream) {
  TMemoryStream stream;
  Fill(stream, "abc");
  stream.SetPosition(2);
  TVYNWildcardProcessor processor;
  std::string found = "x";
  EXPECT_EQ(processor.FindWildcard("", stream, found, true), 0);
  EXPECT_EQ(found, "");
  EXPECT_EQ(stream.Position(), 2);
}

TEST(WildcardTest, InternalStepMatchesTokensFromThePosition) {
  TVYNWildcardProcessor processor;
  processor.SetMatchCase(true);
  TMemoryStream stream;
  Fill(stream, "xx ab-ab abc");
  TVYNWCTemplateTokens tokens = TVYNWildcardProcessor::SplitTerm("ab*", false);
  int32_t end = -1;
  // Scanned within the word only, and across separators when asked.
  stream.SetPosition(3);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, true, false), 3);
  EXPECT_EQ(end, 5);
  stream.SetPosition(4);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, true, false), -1);
  stream.SetPosition(4);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, true, true), 6);
  EXPECT_EQ(end, 8);
  // In place; past the last token; the anchor search at index 0.
  stream.SetPosition(9);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, false, true), 9);
  EXPECT_EQ(end, 11);
  EXPECT_EQ(stream.Position(), 11);
  stream.SetPosition(5);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 3, end, false, true), 5);
  EXPECT_EQ(end, 5);
  stream.SetPosition(0);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 0, end, true, true), 3);
  // A '*' then a literal: the literal must be found in the rest of the word.
  tokens = TVYNWildcardProcessor::SplitTerm("ab*c", false);
  stream.SetPosition(3);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, true, false), -1);
  stream.SetPosition(9);
  EXPECT_EQ(processor.InternalFindWildcard(stream, tokens, 1, end, false, true), 9);
  EXPECT_EQ(end, 12);
}

// The memoised matcher against plain recursive backtracking on random
// terms and texts: answers, found texts and final positions.
TEST(WildcardTest, AgreesWithBacktracking) {
  struct Config {
    const char* textAlphabet;
    size_t textLength;
    const char* termAlphabet;
    size_t termLength;
    int rounds;
  };
  const Config configs[] = {
      // Separators of every kind, boundary bytes in terms and texts.
      {"aabbAB  ,.\x01\xe0", 20, "aabAB**??.\x01", 6, 30000},
      // Long words and many stars: the failure memory and its skips.
      {"aaaaab a", 48, "aab***?", 9, 4000},
  };
  std::mt19937 random(424242);
  for (const Config& config : configs) {
    for (int round = 0; round < config.rounds; ++round) {
      std::string text = testing::RandomText(random, config.textAlphabet, config.textLength);
      std::string term = testing::RandomText(random, config.termAlphabet, config.termLength);
      if (term.find_first_of("*?") == std::string::npos) term += "*";
      bool matchCase = random() % 2 == 0;
      bool wholeWords = random() % 2 == 0;
      int64_t start =
          random() % 3 == 0 ? 0 : static_cast<int64_t>(random() % (text.size() + 2));

      TMemoryStream expectedStream;
      Fill(expectedStream, text);
      expectedStream.SetPosition(start);
      std::string wantFound;
      int64_t want =
          reference::Wildcard(matchCase).Find(term, expectedStream, wantFound, wholeWords);

      std::string label = "term '" + term + "' in '" + text + "' from " + std::to_string(start) +
                          (matchCase ? " case" : " nocase") + (wholeWords ? " words" : "");
      for (bool viewed : {true, false}) {
        TMemoryStream memory;
        Fill(memory, text);
        PlainStream plain(text);
        TStream& stream = viewed ? static_cast<TStream&>(memory) : plain;
        stream.SetPosition(start);
        TVYNWildcardProcessor processor;
        processor.SetMatchCase(matchCase);
        std::string found;
        ASSERT_EQ(processor.FindWildcard(term, stream, found, wholeWords), want) << label;
        ASSERT_EQ(found, wantFound) << label;
        ASSERT_EQ(stream.Position(), expectedStream.Position()) << label;
      }
    }
  }
}

// The matcher step on its own, from any token and with every flag.
TEST(WildcardTest, StepAgreesWithBacktracking) {
  std::mt19937 random(99);
  for (int round = 0; round < 20000; ++round) {
    std::string text = testing::RandomText(random, "aabAB  ,\x01", 16);
    std::string term = testing::RandomText(random, "aabA*?,\x01", 6);
    bool wholeWords = random() % 2 == 0;
    TVYNWCTemplateTokens tokens = reference::SplitTerm(term, wholeWords);
    bool matchCase = random() % 2 == 0;
    bool scan = random() % 2 == 0;
    bool cross = random() % 2 == 0;
    auto index = static_cast<int32_t>(1 + random() % tokens.size());
    int64_t start = static_cast<int64_t>(random() % (text.size() + 1));

    TMemoryStream expectedStream;
    Fill(expectedStream, text);
    expectedStream.SetPosition(start);
    int64_t wantEnd = 0;
    int64_t want = reference::Wildcard(matchCase).Step(expectedStream, tokens,
                                                       static_cast<size_t>(index), wantEnd, scan,
                                                       cross);
    TMemoryStream stream;
    Fill(stream, text);
    stream.SetPosition(start);
    TVYNWildcardProcessor processor;
    processor.SetMatchCase(matchCase);
    int32_t end = -1;
    std::string label = "term '" + term + "' index " + std::to_string(index) + " in '" + text +
                        "' from " + std::to_string(start) + (scan ? " scan" : "") +
                        (cross ? " cross" : "") + (matchCase ? " case" : "");
    ASSERT_EQ(processor.InternalFindWildcard(stream, tokens, index, end, scan, cross), want)
        << label;
    if (want >= 0) {
      ASSERT_EQ(end, wantEnd) << label;
    }
  }
}

// Terms that make plain backtracking explode run in linear time; these
// would take hours without the failure memory.
TEST(WildcardTest, ManyWildcardsOverALongWord) {
  const std::string word(1 << 20, 'a');
  std::string term = "a";
  for (int i = 0; i < 255; ++i) term += "*a";
  term += "*b";
  TMemoryStream stream;
  Fill(stream, word + " " + word + "b");
  TVYNWildcardProcessor processor;
  processor.SetMatchCase(true);
  std::string found;
  EXPECT_EQ(processor.FindWildcard(term, stream, found, false), (1 << 20) + 1);
  EXPECT_EQ(found.size(), (1u << 20) + 1);

  std::string questions = "a";
  for (int i = 0; i < 127; ++i) questions += "*a?";
  questions += "*b";
  Fill(stream, word);
  EXPECT_EQ(processor.FindWildcard(questions, stream, found, true), -1);

  std::string stars(255, '*');
  Fill(stream, word);
  EXPECT_EQ(processor.FindWildcard(stars + "b", stream, found, false), -1);
  EXPECT_EQ(processor.FindWildcard(stars, stream, found, true), -1);
  stream.SetPosition(0);
  EXPECT_EQ(processor.FindWildcard(stars, stream, found, true), 0);
  EXPECT_EQ(found.size(), 1u << 20);
}

TEST(WildcardTest, PumpsDuringLongScans) {
  int pumped = 0;
  Application().SetPump([&pumped] { ++pumped; });
  TMemoryStream stream;
  Fill(stream, std::string(1 << 20, 'a'));
  TVYNWildcardProcessor processor;
  std::string found;
  EXPECT_EQ(processor.FindWildcard("a*b", stream, found, false), -1);
  EXPECT_GE(pumped, 16);
  Application().SetPump(nullptr);
}

}  // namespace
}  // namespace vyn
