// The answer-only run of template code against the executer's full run.
#include "engine/ContentMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/LiteralPass.h"
#include "engine/TermHits.h"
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
      // The one pass verifies its candidates a batch at a time: the first
      // start past a full batch is searched again.
      {"a hit just past a batch", {0, "C", 0, "B", 3}, std::string(scan::LiteralPass::kMaxHeldCandidates, 'C') + "B", true},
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

// Every hit TermHits gives, "start-end:term" each, in its order.
std::string ShownHits(const TSegment& code, const std::string& text, const scan::ContentOptions& options) {
  scan::ContentProgram program(code);
  scan::Pump pump([] {});
  testing::PlainStream stream(text);
  scan::ByteSource source(stream, INT64_MAX);
  scan::TermHits hits(source, program.PositiveTerms(), options, pump);
  std::string shown;
  scan::HitSpan hit;
  size_t term = 0;
  while (hits.Next(hit, term)) {
    shown += std::to_string(hit.start) + "-" + std::to_string(hit.end) + ":" + std::to_string(term) + " ";
  }
  return shown;
}

// The one pass over the plain terms against the term-by-term run, on
// random templates of 1 to 200 terms (words, phrases, wildcards and the
// boundary text under AND, OR, NOT and NEAR) over texts of the same
// pieces, both case modes and encodings, whole words or not: the answers,
// and every hit shown with its end and its term. Some texts are longer
// than the pass's window, and a word planted across its end.
TEST(ContentMatchTest, OnePassAgreesWithTermByTerm) {
  static const char* const kPieces[] = {"a", "b", "A", "B", "k", "K", "s", "S", "\xC3\xA9", "\xC3\x89",
                                        "\xE2\x84\xAA", "\xC5\xBF", "\xC3"};
  static const char* const kGaps[] = {" ", " ", ".", "\n", "", "\xE2\x80\x94"};
  std::mt19937 random(29);
  auto word = [&](int longest) {
    std::string text;
    for (int n = 1 + static_cast<int>(random() % static_cast<unsigned>(longest)); n > 0; --n) {
      text += kPieces[random() % std::size(kPieces)];
    }
    return text;
  };
  auto term = [&]() -> std::string {
    switch (random() % 10) {
      case 0:
        return word(3) + " " + word(3);
      case 1:
        return word(3) + "*";
      case 2:
        return "?" + word(2);
      case 3:
        return random() % 4 == 0 ? std::string("\x01") : std::string();
      default:
        return word(4);
    }
  };
  const int nears[] = {0, 1, 3, 12, 50};
  TSegment code;
  int matches = 0, rounds = 0;
  for (int round = 0; round < 1500; ++round) {
    // A random tree over count terms, built bottom up from the code's stack.
    // Every tenth round over a long text with few terms, and every tenth
    // with up to 200.
    const int count = 1 + static_cast<int>(random() % (round % 10 == 5 ? 200 : round % 10 == 0 ? 4 : 12));
    code.Clear();
    std::vector<std::string> words;
    int stacked = 0, left = count;
    while (left > 0 || stacked > 1) {
      if (left > 0 && (stacked < 2 || random() % 3 != 0)) {
        code.AddCode(Variant::FromByte(0));
        code.AddCode(Variant(words.emplace_back(term())));
        ++stacked;
        --left;
        if (random() % 8 == 0) code.AddCode(Variant::FromByte(4));
        continue;
      }
      static const uint8_t kOperators[] = {1, 2, 2, 3};
      code.AddCode(Variant::FromByte(kOperators[random() % std::size(kOperators)]));
      --stacked;
    }
    scan::ContentOptions options;
    options.textEncoding = round % 2 == 0 ? teCodePage : teUTF8;
    options.matchCase = random() % 2 == 0;
    options.wholeWordsOnly = random() % 3 == 0;
    options.nearestLength = nears[random() % std::size(nears)];
    std::string text;
    if (round % 10 == 0) {
      // Past the pass's window, where none of the pieces is but one of
      // the terms, from one byte to its length before the window's end.
      constexpr size_t kWindow = scan::LiteralPass::kWindowBytes;
      const std::string& planted = words[random() % words.size()];
      const size_t before = round % 30 == 0 ? 1 : 1 + random() % std::max<size_t>(planted.size(), 1);
      // Or, every third time, dense with hits, more than the pass holds
      // at a time.
      const bool dense = round % 30 == 20;
      for (text = "x"; text.size() + before < kWindow;) {
        text += dense ? word(2) : "x";
        text += random() % 4 == 0 ? " " : "";
      }
      text.resize(kWindow - before);
      text += planted + " xx" + std::string(64, 'x');
    } else {
      for (size_t length = random() % 200; text.size() < length;) {
        text += word(4);
        text += kGaps[random() % std::size(kGaps)];
      }
    }
    scan::ContentOptions termByTerm = options;
    termByTerm.termByTerm = true;
    const bool answer = Answer(code, text, termByTerm);
    ASSERT_EQ(Answer(code, text, options), answer)
        << "round " << round << " terms " << count << " matchCase " << options.matchCase << " wholeWords "
        << options.wholeWordsOnly << " near " << options.nearestLength << " utf8 "
        << (options.textEncoding == teUTF8) << " text \"" << text.substr(0, 200) << "\"";
    if (round % 5 == 0) {
      ASSERT_EQ(WindowedAnswer(code, text, options), answer) << "round " << round;
    }
    ASSERT_EQ(ShownHits(code, text, options), ShownHits(code, text, termByTerm)) << "round " << round;
    matches += answer ? 1 : 0;
    ++rounds;
  }
  EXPECT_GT(matches, rounds / 5);
  EXPECT_LT(matches, rounds * 4 / 5);
}

// Past the first window the pass looks only for the terms still wanted,
// and by a term's own search when one is left.
TEST(ContentMatchTest, OnePassNarrowsToTheTermsLeft) {
  const std::string far(scan::LiteralPass::kWindowBytes + 10, '.');
  struct Case {
    const char* what;
    std::initializer_list<testing::CodeCell> code;
    std::string text;
    TVYNQTextEncoding encoding;
    bool wholeWords;
    bool answer;
  } cases[] = {
      {"one left, inside a word", {0, "A", 0, "B", 1}, "A " + far + " xB yB", teCodePage, true, false},
      {"one left, a word", {0, "A", 0, "B", 1}, "A " + far + " xB B", teCodePage, true, true},
      {"two left", {0, "A", 0, "B", 1, 0, "C", 1}, "A " + far + " xB C B", teCodePage, true, true},
      {"one left, folded", {0, "A", 0, "\xC3\xA9T\xC3\xA9", 1}, "a " + far + " \xC3\x89t\xC3\xA9", teUTF8, false, true},
      {"one left, the Kelvin sign", {0, "A", 0, "OK", 1}, "a " + far + " o\xE2\x84\xAA", teUTF8, true, true},
      {"NEAR keeps every position", {0, "A", 0, "B", 3, 0, "C", 1}, "A " + far + " C A B", teCodePage, false, true},
  };
  for (const Case& c : cases) {
    TSegment code;
    BuildCode(code, c.code);
    scan::ContentOptions options;
    options.matchCase = false;
    options.wholeWordsOnly = c.wholeWords;
    options.textEncoding = c.encoding;
    EXPECT_EQ(Answer(code, c.text, options), c.answer) << c.what;
    EXPECT_EQ(WindowedAnswer(code, c.text, options), c.answer) << c.what << " (windowed)";
    options.termByTerm = true;
    EXPECT_EQ(Answer(code, c.text, options), c.answer) << c.what << " (term by term)";
  }
}

// The plain terms of a template are searched in one pass: the bytes a
// run scans, which its pump counts in ticks, do not grow with the number
// of terms, in both encodings and case modes; term by term they do.
TEST(ContentMatchTest, OnePassScansOnce) {
  std::string text;
  while (text.size() < (size_t{4} << 20)) text += "lorem ipsum dolor sit amet, consectetur adipiscing elit\n";
  auto ticks = [&text](int terms, const scan::ContentOptions& options) {
    TSegment code;
    for (int t = 0; t < terms; ++t) {
      code.AddCode(Variant::FromByte(0));
      code.AddCode(Variant("ABSENT" + std::to_string(t)));
      if (t > 0) code.AddCode(Variant::FromByte(2));
    }
    scan::ContentProgram program(code);
    int count = 0;
    scan::Pump pump([&count] { ++count; });
    EXPECT_FALSE(program.Matches(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()),
                                 options, pump));
    return count;
  };
  for (TVYNQTextEncoding encoding : {teCodePage, teUTF8}) {
    for (bool matchCase : {true, false}) {
      scan::ContentOptions options;
      options.textEncoding = encoding;
      options.matchCase = matchCase;
      const int one = ticks(1, options);
      EXPECT_GE(one, 60);
      for (int terms : {2, 20, 200}) EXPECT_LE(ticks(terms, options), one + 1) << terms << " terms";
      options.termByTerm = true;
      EXPECT_GE(ticks(20, options), 20 * (one - 1));
    }
  }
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
