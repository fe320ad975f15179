// The answer-only run of template code against the executer's full run.
#include "engine/ContentMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "tests/engine/EngineTestSupport.h"

namespace vyn {
namespace {

using testing::BuildCode;
using testing::Fill;

bool Answer(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  scan::ContentProgram program(code);
  scan::Pump pump([] {});
  return program.Matches(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()),
                         options, pump);
}

bool Executed(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  TVYNRefineExecuter executer;
  executer.MatchCase = options.matchCase;
  executer.WholeWordsOnly = options.wholeWordsOnly;
  executer.NearestLength = options.nearestLength;
  TMemoryStream stream;
  Fill(stream, text);
  try {
    return executer.ExecuteCodeByStream(code, stream);
  } catch (const std::exception&) {
    return false;  // as the refine component answers a failed run
  }
}

TEST(ContentMatchTest, AnswersAsTheExecuter) {
  struct Case {
    const char* what;
    std::initializer_list<testing::CodeCell> code;
    std::string text;
    bool answer;
  } cases[] = {
      {"a term", {0, "HELLO"}, "HELLO WORLD", true},
      {"AND with one side missing", {0, "A", 0, "B", 1}, "A only", false},
      {"OR with one side", {0, "A", 0, "B", 2}, "xx B", true},
      {"NOT of a missing term", {0, "A", 4}, "nothing", true},
      {"NOT of a present term", {0, "A", 4}, "A", false},
      {"NEAR within the distance", {0, "A", 0, "B", 3}, "A......................B", true},
      {"NEAR at the distance", {0, "A", 0, "B", 3}, "A" + std::string(49, '.') + "B", false},
      // NOT gives position 0, which a NEAR above it measures like any hit.
      {"NEAR on NOT", {0, "Z", 4, 0, "B", 3}, "..B", true},
      {"NEAR on NOT, far", {0, "Z", 4, 0, "B", 3}, std::string(60, '.') + "B", false},
      // Only the last value pushed decides; unknown codes are skipped.
      {"two values, the top is Empty", {0, "A", 0, "B"}, "A", false},
      {"a skipped cell", {0, "A", 7}, "A", true},
      {"AND on an empty stack", {1}, "A", false},
      {"NOT on an empty stack", {4}, "", true},
      {"rcWord in the last cell", {0}, "A", false},
      {"empty code", {}, "A", false},
      {"a cell that does not convert", {0, "A", "x", 4}, "B", false},
      {"a numeric string cell", {0, "A", "4"}, "B", true},
      {"NEAR of an AND", {0, "A", 0, "B", 1, 0, "C", 3}, "A.....B" "\n" "........................C", true},
  };
  for (const Case& c : cases) {
    TSegment code;
    BuildCode(code, c.code);
    scan::ContentOptions options;
    EXPECT_EQ(Answer(code, c.text, options), c.answer) << c.what;
    EXPECT_EQ(Executed(code, c.text, options), c.answer) << c.what << " (executer)";
  }
}

TEST(ContentMatchTest, AgreesWithTheExecuterOnRandomCode) {
  std::mt19937 random(20240611);
  const int nears[] = {-1, 0, 1, 2, 4, 9, 50};
  std::uniform_int_distribution<int> coin(0, 1);
  std::uniform_int_distribution<size_t> near(0, std::size(nears) - 1);
  TSegment code;
  int matches = 0;
  for (int round = 0; round < 20000; ++round) {
    testing::RandomCode(random, code);
    std::string text = testing::RandomText(random, "aAbB .\n", 40);
    scan::ContentOptions options;
    options.matchCase = coin(random) == 1;
    options.wholeWordsOnly = coin(random) == 1;
    options.nearestLength = nears[near(random)];
    bool answer = Answer(code, text, options);
    ASSERT_EQ(answer, Executed(code, text, options))
        << "round " << round << " text \"" << text << "\" matchCase " << options.matchCase
        << " wholeWords " << options.wholeWordsOnly << " near " << options.nearestLength;
    matches += answer ? 1 : 0;
  }
  // Both answers are common, so the comparison says something.
  EXPECT_GT(matches, 4000);
  EXPECT_LT(matches, 16000);
}

// Deep code (a thousand NOTs and more) runs without recursion to the same answer.
TEST(ContentMatchTest, DeepCode) {
  TSegment code;
  BuildCode(code, {0, "A"});
  for (int i = 0; i < 5001; ++i) code.AddCode(Variant::FromByte(4));
  EXPECT_TRUE(Answer(code, "B", {}));
  EXPECT_FALSE(Answer(code, "A", {}));
  EXPECT_EQ(Answer(code, "A", {}), Executed(code, "A", {}));
}

// A tick that raises abandons the run.
TEST(ContentMatchTest, TickMayAbandon) {
  TSegment code;
  BuildCode(code, {0, "ZZ"});
  std::string text(1 << 20, 'a');
  scan::ContentProgram program(code);
  int ticks = 0;
  scan::Pump pump([&ticks] {
    if (++ticks > 2) throw std::runtime_error("stop");
  });
  EXPECT_THROW(program.Matches(reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<int64_t>(text.size()), {}, pump),
               std::runtime_error);
}

}  // namespace
}  // namespace vyn
