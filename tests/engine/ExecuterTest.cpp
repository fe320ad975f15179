/*
 * Runs small pieces of refine code through TVYNRefineExecuter and checks the answer, the Stack,
 * the Details and where the stream is left. Code is a flat list of cells: code 0 takes the next
 * cell as a term and pushes its hits, the operators replace their operands with one result, and
 * the top value at the end gives the answer. Some tests compare with results written out by hand,
 * others compare seeded random or generated texts with a plain loop or the reference search.
 * Options are set before a run, which goes over a text, over a stream, or one command at a time
 * with Code and Stream set by the test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "engine/VYNBaseRefine.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Reference.h"

namespace vyn {
namespace {

using testing::BuildCode;
using testing::CodeCell;
using testing::Dump;
using testing::Fill;

// The initializer_list only refers to its cells, which live as long as the array of rows, so a
// copy of a row must not outlive that array. As text is a C string, a subject in the table cannot
// contain a NUL byte.
struct RunCase {
  const char* name;
  std::initializer_list<CodeCell> code;
  const char* text;
  int32_t nearest;
  bool wholeWords;
  bool matchCase;
  bool answer;
  const char* top;      // the top of the stack, "-" for none
  const char* details;  // Dump(Details)
};

// In the "near" row B is at 3 and A at 0; their distance 3 is below the limit 4, so the pair is
// pushed with the right operand first, as [3,0]. In "not under and" the missing B turns into [0],
// which then precedes A's hit and gives [0,1].
TEST(ExecuterTest, RunsCode) {
  const RunCase rows[] = {
      // Terms.
      {"at the start", {0, "HELLO"}, "HELLO WORLD", 50, false, true, true, "[0]", "HELLO:0"},
      {"overlapping", {0, "aa"}, "aaaa", 50, false, true, true, "[0,1,2]", "aa:0,1,2"},
      {"whole words", {0, "cat"}, "cat concat cat.", 50, true, true, true, "[0,11]", "cat:0,11"},
      {"whole word at the end", {0, "cat"}, "a cat", 50, true, true, true, "[2]", "cat:2"},
      {"folded subject", {0, "CAT"}, "a Cat", 50, false, false, true, "[2]", "CAT:2"},
      {"lower-case term, folded", {0, "cat"}, "a cat", 50, false, false, false, "Empty", "cat:"},
      {"wildcard", {0, "W*"}, "HELLO WORLD WIDE", 50, true, true, true, "[6,12]",
       "W*:6=WORLD,12=WIDE"},
      {"empty term", {0, ""}, "abc", 50, false, true, false, "Empty", ":"},
      {"term in the last cell", {0}, "abc", 50, false, true, false, "Empty", ":"},
      {"boundary text finds separators", {0, "\x01"}, "a b,c", 50, false, true, true, "[1,3]",
       "\x01:1,3"},
      {"boundary text, whole words", {0, "\x01"}, "a   b", 50, true, true, true, "[2]",
       "\x01:2"},
      // Operators: the right operand's elements come first.
      {"and, one missing", {0, "A", 0, "B", 1}, "xxA", 50, false, true, false, "Empty", "A:2 B:"},
      {"and", {0, "A", 0, "B", 1}, "A   B     A", 50, false, true, true, "[4,0,10]",
       "A:0,10 B:4"},
      {"or, one missing", {0, "A", 0, "B", 2}, "xxxxxB", 50, false, true, true, "[5]",
       "A: B:5"},
      {"or", {0, "A", 0, "B", 2}, "A B", 50, false, true, true, "[2,0]", "A:0 B:2"},
      {"or, none", {0, "A", 0, "B", 2}, "xx", 50, false, true, false, "Empty", "A: B:"},
      {"near, one missing", {0, "A", 0, "B", 3}, "A..", 50, false, true, false, "Empty", "A:0 B:"},
      {"near", {0, "A", 0, "B", 3}, "A..B", 4, false, true, true, "[3,0]", "A:0 B:3"},
      {"not, absent", {0, "A", 4}, "xyz", 50, false, true, true, "[0]", "A:"},
      {"not, present", {0, "A", 4}, "xAz", 50, false, true, false, "Empty", "A:1"},
      {"not on an empty text", {0, "A", 4}, "", 50, false, true, true, "[0]", "A:"},
      {"not under and", {0, "A", 0, "B", 4, 1}, "xA", 50, false, true, true, "[0,1]", "A:1 B:"},
      // Malformed code.
      {"empty code", {}, "abc", 50, false, true, false, "-", ""},
      {"unknown codes skipped", {0, "A", 7, 0, "B", 255, 2}, "AB", 50, false, true, true, "[1,0]",
       "A:0 B:1"},
      {"pops from an empty stack", {1, 2, 3}, "abc", 50, false, true, false, "Empty", ""},
      {"not of nothing", {4}, "abc", 50, false, true, true, "[0]", ""},
      {"only the top decides", {0, "A", 0, "B"}, "A", 50, false, true, false, "Empty", "A:0 B:"},
  };
  // Each row gets its own executer, so no stack, details or options carry over from the row
  // before.
  for (const RunCase& row : rows) {
    TSegment code;
    BuildCode(code, row.code);
    TVYNRefineExecuter executer;
    executer.NearestLength = row.nearest;
    executer.WholeWordsOnly = row.wholeWords;
    executer.MatchCase = row.matchCase;
    EXPECT_EQ(executer.ExecuteCode(code, row.text), row.answer) << row.name;
    // A stack with no value at all ("-") is told apart from one whose top is Empty, although both
    // answer false. Only the row with no code leaves the stack bare; popping from an empty stack
    // still pushes a result.
    EXPECT_EQ(executer.Stack.Count() == 0 ? "-" : Dump(executer.Stack.Cell(executer.Stack.Count() - 1)),
              row.top)
        << row.name;
    // Details record what each term found, whatever the operators made of it: a NOT over a present
    // A leaves Empty on the stack but keeps "A:1" here, and a term without hits keeps its entry.
    EXPECT_EQ(Dump(executer.Details), row.details) << row.name;
    EXPECT_EQ(executer.Stream, nullptr) << row.name;
  }
}

TEST(ExecuterTest, NearPairsRightWithLeft) {
  // A at 0 and 100, B at 30; the right operand's positions lead each pair.
  std::string text(120, '.');
  text[0] = text[100] = 'A';
  text[30] = 'B';
  TSegment code;
  BuildCode(code, {0, "A", 0, "B", 3});
  TVYNRefineExecuter executer;
  // NearestLength is still at its default here. Only the A at distance 30 pairs and the one at
  // distance 70 does not, so this result needs a default from 31 to 70.
  EXPECT_TRUE(executer.ExecuteCode(code, text));
  EXPECT_EQ(Dump(executer.Stack.Cell(executer.Stack.Count() - 1)), "[30,0]");
  executer.NearestLength = 30;  // distance 30 is not below 30
  EXPECT_FALSE(executer.ExecuteCode(code, text));
  // No distance is below 0, so a limit of zero rejects every pair, even one at the same position.
  executer.NearestLength = 0;
  EXPECT_FALSE(executer.ExecuteCode(code, text));
  // The A at 100 is 70 away from B, just under 71, so a second pair joins the first.
  executer.NearestLength = 71;
  EXPECT_TRUE(executer.ExecuteCode(code, text));
  EXPECT_EQ(Dump(executer.Stack.Cell(executer.Stack.Count() - 1)), "[30,0,30,100]");
}

// NEAR on arrays that are not sorted (as malformed code can give) pairs in
// the same order as on sorted ones.
TEST(ExecuterTest, NearOnUnsortedOperands) {
  TSegment code;
  // (B OR A) NEAR C: the left operand is [B's, A's] = [5, 0].
  BuildCode(code, {0, "A", 0, "B", 2, 0, "C", 3});
  TVYNRefineExecuter executer;
  executer.NearestLength = 10;
  EXPECT_TRUE(executer.ExecuteCode(code, "A....B.C.C"));
  // C is at 7 and 9. For each C in turn the left elements are taken in their stored order, 5 then
  // 0, and all four distances (2, 7, 4, 9) are below 10.
  EXPECT_EQ(Dump(executer.Stack.Cell(executer.Stack.Count() - 1)), "[7,5,7,0,9,5,9,0]");
}

// NEAR against the plain double loop over the operands' elements, with a
// sorted left operand (a term) and an unsorted one (B OR A: B's, then A's).
TEST(ExecuterTest, NearAgreesWithAllPairs) {
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::string text = testing::RandomText(random, "....ABC", 40);
    // Gives limits from -1 to 10; at -1 and 0 there can be no pair.
    auto nearest = static_cast<int32_t>(random() % 12) - 1;
    bool unsorted = random() % 2 == 0;
    auto hits = [&text](char c) {
      Variant::IntArray at;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == c) at.push_back(static_cast<int32_t>(i));
      }
      return at;
    };
    Variant::IntArray left = hits('A');
    if (unsorted) {
      Variant::IntArray b = hits('B');
      // Both branches put the B's before the A's, the order OR leaves on the stack: A at 0 and B
      // at 5 give [5,0], so the list need not ascend.
      if (left.empty() || b.empty()) {
        left.insert(left.begin(), b.begin(), b.end());
      } else {
        b.insert(b.end(), left.begin(), left.end());
        left = b;
      }
    }
    Variant::IntArray pairs;
    // The right operand drives the outer loop, because the order of the pairs is compared and not
    // just their set.
    for (int32_t r : hits('C')) {
      for (int32_t l : left) {
        if (std::abs(r - l) < nearest) {
          pairs.push_back(r);
          pairs.push_back(l);
        }
      }
    }
    TSegment code;
    if (unsorted) {
      BuildCode(code, {0, "A", 0, "B", 2, 0, "C", 3});
    } else {
      BuildCode(code, {0, "A", 0, "C", 3});
    }
    TVYNRefineExecuter executer;
    executer.NearestLength = nearest;
    EXPECT_EQ(executer.ExecuteCode(code, text), !pairs.empty());
    // When nothing pairs the stack must hold Empty, not an array without elements, which Dump
    // would write as "[]".
    ASSERT_EQ(Dump(executer.Stack.Cell(executer.Stack.Count() - 1)),
              pairs.empty() ? "Empty" : Dump(Variant(pairs)))
        << text << " near " << nearest;
  }
}

// Long chains of AND and OR, leaning left (as AND and OR group) and right
// (as the symbol operators do), joined without copying: the arrays keep
// the order each operator gives them, run whole or stepped one instruction
// at a time on the Stack.
TEST(ExecuterTest, LongChainsKeepTheirOrder) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += i % 3 == 0 ? "A " : i % 3 == 1 ? "B " : "C ";
  const char* const terms[] = {"A", "B", "C", "Z"};
  for (uint8_t op : {uint8_t{rcAnd}, uint8_t{rcOr}}) {
    for (bool leftDeep : {true, false}) {
      TSegment code;
      for (int i = 0; i < 300; ++i) {
        code.AddCode(Variant::FromByte(rcWord));
        // Z does not occur in the text. One missing operand would make a whole AND chain Empty, so
        // AND cycles through A, B and C only, while OR also meets operands without hits.
        code.AddCode(Variant(terms[i % (op == rcAnd ? 3 : 4)]));
        // Leaning left, each operator follows its term at once (A B op C op), so the stack never
        // holds more than two values.
        if (leftDeep && i > 0) code.AddCode(Variant::FromByte(op));
      }
      if (!leftDeep) {
        // Leaning right, all 300 terms are pushed before the first of the 299 operators runs, so
        // the stack grows to 300 values.
        for (int i = 1; i < 300; ++i) code.AddCode(Variant::FromByte(op));
      }
      TMemoryStream stream;
      Fill(stream, text);
      reference::CodeRun want = reference::Execute(code, stream, true, false, 50);
      TVYNRefineExecuter executer;
      ASSERT_TRUE(executer.ExecuteCode(code, text));
      ASSERT_EQ(executer.Stack.Cell(executer.Stack.Count() - 1), want.top) << int{op} << leftDeep;
      TVYNRefineExecuter stepped;
      // Stepping uses the caller's code and stream through plain pointers, so both must stay alive
      // until the last command.
      stepped.Code = &code;
      stepped.Stream = &stream;
      // The condition does the work: each call runs one command, and false means the code has run
      // out.
      while (stepped.ExecuteCommand()) {
      }
      ASSERT_EQ(stepped.Stack.Count(), 1);
      ASSERT_EQ(stepped.Stack.Cell(0), want.top);
    }
  }
}

TEST(ExecuterTest, CellsThatDoNotConvert) {
  TVYNRefineExecuter executer;
  TSegment code;
  // Null cannot be read as an operation code. The run throws, yet Stream must be cleared on that
  // path too, and the same executer must still be usable for the runs below.
  code.AddCode(Variant::Null());
  EXPECT_THROW(executer.ExecuteCode(code, "abc"), EVariantError);
  EXPECT_EQ(executer.Stream, nullptr);
  // A numeric string is an operation code like any other integer.
  BuildCode(code, {0, "b"});
  code.AddCode(Variant("4"));
  // The text has a "b", so the "4", run as NOT, turns the hit into false.
  EXPECT_FALSE(executer.ExecuteCode(code, "abc"));
  BuildCode(code, {0});
  // Here the bad cell stands where a term's text is expected, and an array does not convert to a
  // string.
  code.AddCode(Variant(Variant::IntArray{1}));
  EXPECT_THROW(executer.ExecuteCode(code, "abc"), EVariantError);
}

TEST(ExecuterTest, RunsAreIndependent) {
  TSegment code;
  BuildCode(code, {0, "A"});
  TVYNRefineExecuter executer;
  EXPECT_TRUE(executer.ExecuteCode(code, "xA"));
  // The second run must drop the first one's hit and its stack value; otherwise Details would
  // still show position 1 and the stack would hold two values.
  EXPECT_FALSE(executer.ExecuteCode(code, "xx"));
  EXPECT_EQ(Dump(executer.Details), "A:");
  EXPECT_EQ(executer.Stack.Count(), 1);
}

TEST(ExecuterTest, StepsThroughCode) {
  TSegment code;
  BuildCode(code, {0, "b", 4});
  TMemoryStream stream;
  Fill(stream, "abc");
  TVYNRefineExecuter executer;
  executer.Code = &code;
  executer.Stream = &stream;
  EXPECT_TRUE(executer.ExecuteCommand());
  // A term takes two cells, its code and its text, so one command moves the index from 0 to 2,
  // onto the NOT.
  EXPECT_EQ(executer.CodeIndex, 2);
  EXPECT_TRUE(executer.ExecuteCommand());
  EXPECT_FALSE(executer.ExecuteCommand());
  EXPECT_EQ(Dump(executer.Stack.Cell(0)), "Empty");
}

// Streams are searched from offset 0 whatever their position, and are left
// where the byte-wise search would leave them.
TEST(ExecuterTest, SearchesStreamsFromTheirStart) {
  TSegment code;
  BuildCode(code, {0, "ab", 0, "a*", 1});
  TMemoryStream stream;
  Fill(stream, "ab ab");
  // This is the end of the text, where a search from the current position would find nothing.
  stream.SetPosition(5);
  TVYNRefineExecuter executer;
  EXPECT_TRUE(executer.ExecuteCodeByStream(code, stream));
  EXPECT_EQ(Dump(executer.Details), "ab:0,3 a*:0=a,3=a");
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(executer.Stream, nullptr);
}

// Each term's hits and the stream's final position against the byte-wise
// hit loop, plain and wildcard terms, on streams with and without a view.
TEST(ExecuterTest, TermHitsAgreeWithByteWiseSearch) {
  std::mt19937 random(31337);
  for (int round = 0; round < 12000; ++round) {
    std::string text = testing::RandomText(random, "aabAB  ,.\xa6", 24);
    // Odd rounds draw plain terms, even ones may hold wildcards. The length starts at 0, so the
    // empty term is tried as well.
    std::string term = testing::RandomText(random, round % 2 ? "aabA" : "aaA*?.", 4);
    bool matchCase = random() % 2 == 0;
    bool wholeWords = random() % 2 == 0;

    TMemoryStream expectedStream;
    Fill(expectedStream, text);
    int64_t wantPosition = 0;
    std::vector<reference::Hit> want =
        reference::TermHits(expectedStream, term, matchCase, wholeWords, wantPosition);

    std::string label = "term '" + term + "' in '" + text + "'" +
                        (matchCase ? " case" : " nocase") + (wholeWords ? " words" : "");
    // The expected hits are worked out once, and both kinds of stream must give them, along with
    // the same final position.
    for (bool viewed : {true, false}) {
      const testing::TermRun got = testing::RunTerm(term, text, viewed, matchCase, wholeWords);
      ASSERT_EQ(got.matched, !want.empty()) << label;
      ASSERT_EQ(got.hits, want) << label;
      ASSERT_EQ(got.finalPosition, wantPosition) << label;
    }
  }
}

// Texts longer than a buffered stream's window, with words that straddle
// its edges: plain and wildcard hits on both kinds of stream.
TEST(ExecuterTest, LongTextsAgreeWithByteWiseSearch) {
  std::mt19937 random(77);
  std::string text;
  while (text.size() < 150000) {
    // About one word in eight may be thousands of bytes long. RandomText draws a length from 0 up
    // to this number, so it is a cap, and a word can even come out empty.
    size_t length = random() % 8 == 0 ? 3000 + random() % 5000 : 1 + random() % 9;
    text += testing::RandomText(random, "aab", length).substr(0, length);
    text += random() % 4 == 0 ? ", " : " ";
  }
  for (const char* term : {"ab", "bab", "a*b", "*ab", "b?a*", "?a?", "aa*b*a"}) {
    for (bool wholeWords : {false, true}) {
      TMemoryStream expectedStream;
      Fill(expectedStream, text);
      int64_t wantPosition = 0;
      std::vector<reference::Hit> want =
          reference::TermHits(expectedStream, term, true, wholeWords, wantPosition);
      for (bool viewed : {true, false}) {
        const testing::TermRun got = testing::RunTerm(term, text, viewed, true, wholeWords);
        ASSERT_EQ(got.hits.size(), want.size()) << term << (viewed ? " viewed" : " buffered");
        // Comparing as a bool keeps a failure from printing the two long hit lists.
        ASSERT_TRUE(got.hits == want) << term << (viewed ? " viewed" : " buffered");
        ASSERT_EQ(got.finalPosition, wantPosition);
      }
    }
  }
}

TEST(ExecuterTest, PumpsForEveryTerm) {
  int pumped = 0;
  Application().SetPump([&pumped] { ++pumped; });
  TSegment code;
  BuildCode(code, {0, "A", 0, "B", 1, 0, "C*", 2});
  TVYNRefineExecuter executer;
  executer.ExecuteCode(code, "");
  // Even over an empty text each of the three terms pumps at least once.
  EXPECT_GE(pumped, 3);
  pumped = 0;
  executer.ExecuteCode(code, std::string(1 << 20, 'x'));
  // The text is 1 MiB, so 16 pumps a term means at least one for every 64 KiB on average.
  EXPECT_GE(pumped, 3 * 16);
  // The pump refers to the local counter and Application outlives this test, so it must be taken
  // out before the counter goes. The checks above are EXPECTs, which let the test reach this line
  // even when they fail.
  Application().SetPump(nullptr);
}

}  // namespace
}  // namespace vyn
