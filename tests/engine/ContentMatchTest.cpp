// The answer-only run of template code against the executer's full run.
#include "engine/ContentMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/PlainStream.h"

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

// The same through a stream without a view, read through a window.
bool WindowedAnswer(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  scan::ContentProgram program(code);
  scan::Pump pump([] {});
  testing::PlainStream stream(text);
  scan::ByteSource source(stream, INT64_MAX);
  return program.Matches(source, options, pump);
}

bool Executed(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  TVYNRefineExecuter executer;
  executer.MatchCase = options.matchCase;
  executer.WholeWordsOnly = options.wholeWordsOnly;
  executer.NearestLength = options.nearestLength;
  executer.TextEncoding = options.textEncoding;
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
    scan::ContentOptions options;
    options.textEncoding = round % 2 == 0 ? teCodePage : teUTF8;
    std::string text = options.textEncoding == teCodePage ? testing::RandomText(random, "aAbB .\n", 40)
                                                           : testing::RandomSubject(random, 24);
    options.matchCase = coin(random) == 1;
    options.wholeWordsOnly = coin(random) == 1;
    options.nearestLength = nears[near(random)];
    bool answer = Answer(code, text, options);
    ASSERT_EQ(answer, Executed(code, text, options))
        << "round " << round << " text \"" << text << "\" matchCase " << options.matchCase
        << " wholeWords " << options.wholeWordsOnly << " near " << options.nearestLength;
    ASSERT_EQ(WindowedAnswer(code, text, options), answer) << "round " << round;
    matches += answer ? 1 : 0;
  }
  // Both answers are common, so the comparison says something.
  EXPECT_GT(matches, 4000);
  EXPECT_LT(matches, 16000);
}

// Open-end runs over prefixes: for code without NOT, a match over a prefix
// is a match over every text that begins with it, closed or open again;
// so the closed run over a whole subject matches whenever one of its
// prefixes does open.
TEST(ContentMatchTest, OpenEndMatchesHoldForEveryExtension) {
  std::mt19937 random(77);
  TSegment code;
  int openMatches = 0, closedMatches = 0, foundEarly = 0;
  for (int round = 0; round < 3000; ++round) {
    testing::RandomCode(random, code, false);
    scan::ContentOptions closed;
    closed.textEncoding = round % 2 == 0 ? teCodePage : teUTF8;
    closed.matchCase = random() % 2 == 0;
    closed.wholeWordsOnly = random() % 2 == 0;
    closed.nearestLength = static_cast<int32_t>(random() % 12);
    scan::ContentOptions open = closed;
    open.openEnd = true;
    const std::string subject = testing::RandomSubject(random, 16);
    const bool whole = Answer(code, subject, closed);
    closedMatches += whole ? 1 : 0;
    bool early = false;
    for (size_t k = 0; k <= subject.size(); ++k) {
      const std::string prefix = subject.substr(0, k);
      if (!Answer(code, prefix, open)) continue;
      ++openMatches;
      early = true;
      ASSERT_TRUE(whole) << "round " << round << " prefix \"" << prefix << "\" of \"" << subject << "\"";
      for (int n = 0; n < 3; ++n) {
        const std::string longer = prefix + testing::RandomSubject(random, 4);
        ASSERT_TRUE(Answer(code, longer, closed)) << "round " << round << " \"" << longer << "\"";
        ASSERT_TRUE(Answer(code, longer, open)) << "round " << round << " \"" << longer << "\" open";
      }
    }
    foundEarly += early ? 1 : 0;
  }
  // Open runs say yes often, and for most subjects that match at all.
  EXPECT_GT(openMatches, 1000);
  EXPECT_GT(foundEarly, closedMatches * 3 / 4);
}

// A stream of size bytes of 'a' that ends in tail, made as it is read and
// never held whole; it keeps the largest read asked of it.
class MadeStream : public TStream {
 public:
  MadeStream(int64_t size, std::string tail) : size_(size), tail_(std::move(tail)) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::clamp<int64_t>(size_ - position_, 0, count);
    auto* out = static_cast<char*>(buffer);
    const int64_t tailStart = size_ - static_cast<int64_t>(tail_.size());
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = position_ + i;
      out[i] = at >= tailStart ? tail_[static_cast<size_t>(at - tailStart)] : 'a';
    }
    position_ += n;
    largestRead_ = std::max(largestRead_, count);
    return n;
  }
  int64_t Write(const void*, int64_t) override { throw EWriteError("read-only"); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    position_ = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : size_) + offset;
    return position_;
  }
  int64_t Position() override { return position_; }
  int64_t Size() override { return size_; }
  int64_t LargestRead() const { return largestRead_; }

 private:
  int64_t size_;
  std::string tail_;
  int64_t position_ = 0;
  int64_t largestRead_ = 0;
};

// A stream without a view is read through a window of its own size,
// whatever the subject's length and however long its words: a word of
// 4 MiB scanned to its end by '*' and by whole words, in both modes.
TEST(ContentMatchTest, WindowsStayBounded) {
  struct Case {
    std::initializer_list<testing::CodeCell> code;
    bool wholeWords;
    bool answer;
  } cases[] = {
      {{0, "NEEDLE"}, false, true},
      {{0, "A*E"}, true, true},
      {{0, "*LE"}, false, true},
      {{0, "A*X"}, false, false},
      {{0, "AAAAA", 0, "NEEDLE", 3}, true, false},
  };
  for (TVYNQTextEncoding encoding : {teCodePage, teUTF8}) {
    for (const Case& c : cases) {
      TSegment code;
      BuildCode(code, c.code);
      scan::ContentProgram program(code);
      scan::ContentOptions options;
      options.matchCase = false;
      options.wholeWordsOnly = c.wholeWords;
      options.textEncoding = encoding;
      MadeStream stream(int64_t{4} << 20, "needle");
      scan::ByteSource source(stream, INT64_MAX);
      scan::Pump pump([] {});
      EXPECT_EQ(program.Matches(source, options, pump), c.answer);
      EXPECT_LE(stream.LargestRead(), int64_t{1} << 18);
    }
  }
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
