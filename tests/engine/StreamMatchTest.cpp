// The one-pass run over a subject in pieces against the whole-input runs:
// random code and texts cut at random places, down to single bytes, in
// both encodings; the answer, the shown hits and each line's and
// paragraph's answer and hits must be the same.
#include "engine/StreamMatch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/TermHits.h"
#include "tests/engine/EngineTestSupport.h"

namespace vyn {
namespace {

using scan::HitSpan;
using scan::StreamSubject;

struct Pieces {
  std::optional<bool> answer;
  // The answer as it stood before the last piece came, if any.
  std::optional<bool> early;
  std::vector<HitSpan> hits;
  std::vector<StreamSubject> subjects;
};

// Feeds text in pieces of random sizes up to maxPiece, scanning after each
// and taking some of the hits or all; the caller keeps no byte, so the run
// drops all it may.
Pieces RunInPieces(const scan::ContentProgram& program, const scan::StreamSettings& settings,
                   const std::string& text, std::mt19937& random, size_t maxPiece) {
  scan::Pump pump([] {});
  scan::StreamMatch stream(program, settings, pump);
  Pieces result;
  // A caller may take only some of the hits before more bytes come.
  std::uniform_int_distribution<int> some(0, 4);
  auto collect = [&](bool all) {
    HitSpan hit;
    size_t term = 0;
    for (int left = all || some(random) == 0 ? INT32_MAX : some(random); left > 0 && stream.NextHit(hit, term); --left) {
      result.hits.push_back(hit);
    }
    StreamSubject subject;
    while (stream.NextSubject(subject)) result.subjects.push_back(subject);
    stream.Keep(stream.End());
  };
  std::uniform_int_distribution<size_t> piece(1, maxPiece);
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min(piece(random), text.size() - at);
    stream.Append(reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int64_t>(n));
    at += n;
    stream.Scan(false);
    collect(false);
  }
  result.early = stream.Answer();
  stream.Scan(true);
  collect(true);
  result.answer = stream.Answer();
  return result;
}

bool WholeAnswer(const scan::ContentProgram& program, const std::string& text, const scan::ContentOptions& options) {
  scan::Pump pump([] {});
  return program.Matches(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int64_t>(text.size()), options,
                         pump);
}

std::vector<HitSpan> WholeHits(const scan::ContentProgram& program, const std::string& text,
                               const scan::ContentOptions& options, int64_t offset = 0) {
  scan::Pump pump([] {});
  scan::ByteSource source(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int64_t>(text.size()));
  scan::TermHits hits(source, program.PositiveTerms(), options, pump);
  std::vector<HitSpan> all;
  HitSpan hit;
  while (hits.Next(hit)) all.push_back({hit.start + offset, hit.end + offset});
  return all;
}

// The code as [0,"A",4] style cells, for failure messages.
std::string Cells(const TSegment& code) {
  std::string text;
  for (int32_t i = 0; i < code.Count(); ++i) {
    Variant cell;
    code.GetCode(i, cell);
    text += (i > 0 ? "," : "") + (cell.IsString() ? "\"" + cell.AsString() + "\"" : cell.AsString());
  }
  return "[" + text + "]";
}

std::string Show(const std::vector<HitSpan>& hits) {
  std::string text;
  for (const HitSpan& hit : hits) text += std::to_string(hit.start) + "-" + std::to_string(hit.end) + " ";
  return text;
}

scan::ContentOptions RandomOptions(std::mt19937& random, int round) {
  static const int kNears[] = {0, 1, 2, 4, 9, 50};
  scan::ContentOptions options;
  options.textEncoding = round % 2 == 0 ? teCodePage : teUTF8;
  options.matchCase = random() % 2 == 0;
  options.wholeWordsOnly = random() % 2 == 0;
  options.nearestLength = kNears[random() % std::size(kNears)];
  return options;
}

std::string RandomInput(std::mt19937& random, int round) {
  return round % 2 == 0 ? testing::RandomText(random, "aAbB .\n", 60) : testing::RandomSubject(random, 40);
}

// The stream searches term by term; the whole-input runs find the plain
// terms of a template in one pass. Every fifth round joins several random
// trees, for templates of more terms.
TEST(StreamMatchTest, AnswersAndHitsAsTheWholeInput) {
  std::mt19937 random(4021);
  TSegment code, more;
  int matches = 0, decidedEarly = 0;
  for (int round = 0; round < 12000; ++round) {
    testing::RandomCode(random, code, round % 3 != 0);
    for (int join = round % 5 == 0 ? 1 + static_cast<int>(random() % 6) : 0; join > 0; --join) {
      testing::RandomCode(random, more, round % 3 != 0);
      for (int32_t i = 0; i < more.Count(); ++i) {
        Variant cell;
        more.GetCode(i, cell);
        code.AddCode(cell);
      }
      code.AddCode(Variant::FromByte(static_cast<uint8_t>(1 + random() % 3)));
    }
    const scan::ContentProgram program(code);
    scan::StreamSettings settings;
    settings.content = RandomOptions(random, round);
    settings.hits = true;
    const std::string text = RandomInput(random, round);
    const Pieces pieces = RunInPieces(program, settings, text, random, round % 4 == 0 ? 1 : 9);
    const bool whole = WholeAnswer(program, text, settings.content);
    const std::string where = "round " + std::to_string(round) + " text \"" + text + "\" code " + Cells(code) +
                              " case " + std::to_string(settings.content.matchCase) + " words " +
                              std::to_string(settings.content.wholeWordsOnly) + " near " +
                              std::to_string(settings.content.nearestLength);
    ASSERT_TRUE(pieces.answer.has_value()) << where;
    ASSERT_EQ(*pieces.answer, whole) << where;
    if (pieces.early) {
      ASSERT_EQ(*pieces.early, whole) << where << " (decided before the end)";
      ++decidedEarly;
    }
    ASSERT_EQ(Show(pieces.hits), Show(WholeHits(program, text, settings.content))) << where;
    matches += whole ? 1 : 0;
  }
  EXPECT_GT(matches, 2000);
  EXPECT_GT(decidedEarly, 1000);
}

// A template without NOT is decided at its first match, whatever follows.
TEST(StreamMatchTest, DecidedAtTheFirstMatch) {
  TSegment code;
  testing::BuildCode(code, {0, "ERROR", 0, "DISK", 3});
  const scan::ContentProgram program(code);
  scan::StreamSettings settings;
  scan::Pump pump([] {});
  scan::StreamMatch stream(program, settings, pump);
  const std::string lines = "ok\nERROR on ";
  stream.Append(reinterpret_cast<const uint8_t*>(lines.data()), static_cast<int64_t>(lines.size()));
  stream.Scan(false);
  EXPECT_FALSE(stream.Answer());
  const std::string more = "DISK 2\n";
  stream.Append(reinterpret_cast<const uint8_t*>(more.data()), static_cast<int64_t>(more.size()));
  stream.Scan(false);
  ASSERT_TRUE(stream.Answer());
  EXPECT_TRUE(*stream.Answer());
}

// Memory stays bounded by the NEAR distance and the terms, not the input:
// a million hits of each term, far apart.
TEST(StreamMatchTest, NearHoldsOnlyItsDistance) {
  TSegment code;
  testing::BuildCode(code, {0, "A", 0, "B", 3, 0, "C", 3});
  const scan::ContentProgram program(code);
  scan::StreamSettings settings;
  settings.content.nearestLength = 4;
  scan::Pump pump([] {});
  scan::StreamMatch stream(program, settings, pump);
  std::string block;
  for (int i = 0; i < 1000; ++i) block += "A ......... B ......... ";
  int64_t most = 0;
  for (int round = 0; round < 1000; ++round) {
    stream.Append(reinterpret_cast<const uint8_t*>(block.data()), static_cast<int64_t>(block.size()));
    stream.Scan(false);
    stream.Keep(stream.End());
    most = std::max(most, stream.Held());
  }
  EXPECT_FALSE(stream.Answer());
  EXPECT_LT(most, int64_t{4} << 20);
  const std::string end = "A B C";
  stream.Append(reinterpret_cast<const uint8_t*>(end.data()), static_cast<int64_t>(end.size()));
  stream.Scan(true);
  EXPECT_TRUE(*stream.Answer());
}

// The line and paragraph scopes against a reference that cuts the input
// into its subjects and answers each one whole.
TEST(StreamMatchTest, EachSubjectAnsweredAlone) {
  std::mt19937 random(9137);
  TSegment code;
  int matched = 0, subjects = 0;
  for (int round = 0; round < 8000; ++round) {
    testing::RandomCode(random, code);
    const scan::ContentProgram program(code);
    scan::StreamSettings settings;
    settings.content = RandomOptions(random, round);
    settings.scope = round % 3 == 0 ? ssParagraph : ssLine;
    settings.hits = true;
    settings.everySubject = round % 2 == 0;
    std::string text = RandomInput(random, round);
    if (round % 5 == 0) text += "\n \n";
    // The reference's subjects.
    std::vector<std::pair<int64_t, int64_t>> spans;
    int64_t paragraph = -1, paragraphEnd = -1;
    for (int64_t at = 0; at < static_cast<int64_t>(text.size());) {
      size_t feed = text.find('\n', static_cast<size_t>(at));
      const int64_t end = feed == std::string::npos ? static_cast<int64_t>(text.size()) : static_cast<int64_t>(feed);
      const std::string line = text.substr(static_cast<size_t>(at), static_cast<size_t>(end - at));
      if (settings.scope == ssLine) {
        spans.emplace_back(at, end);
      } else if (line.find_first_not_of(" \t\r") == std::string::npos) {
        if (paragraph >= 0) spans.emplace_back(paragraph, paragraphEnd);
        paragraph = -1;
      } else {
        if (paragraph < 0) paragraph = at;
        paragraphEnd = end;
      }
      at = end + 1;
    }
    if (paragraph >= 0) spans.emplace_back(paragraph, paragraphEnd);
    std::string expected;
    bool any = false;
    for (const auto& [start, end] : spans) {
      const std::string subject = text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
      const bool answer = WholeAnswer(program, subject, settings.content);
      any = any || answer;
      ++subjects;
      matched += answer ? 1 : 0;
      if (!answer && !settings.everySubject) continue;
      expected += std::to_string(start) + ".." + std::to_string(end) + (answer ? " yes " : " no ");
      if (answer) expected += Show(WholeHits(program, subject, settings.content, start));
      expected += "\n";
    }
    const Pieces pieces = RunInPieces(program, settings, text, random, round % 4 == 0 ? 1 : 7);
    std::string got;
    for (const StreamSubject& subject : pieces.subjects) {
      got += std::to_string(subject.start) + ".." + std::to_string(subject.end) + (subject.matched ? " yes " : " no ");
      if (subject.matched) got += Show(subject.hits);
      got += "\n";
    }
    // The answer-only run in these scopes: whether one of them matches,
    // over the span and through a stream's window.
    scan::ContentOptions scoped = settings.content;
    scoped.scope = settings.scope;
    ASSERT_EQ(WholeAnswer(program, text, scoped), any) << "round " << round;
    {
      scan::Pump pump([] {});
      testing::PlainStream stream(text);
      ASSERT_EQ(program.Matches(stream, scoped, pump), any) << "round " << round << " through a stream";
    }
    ASSERT_EQ(got, expected) << "round " << round << " text \"" << text << "\" scope "
                             << static_cast<int>(settings.scope) << " code " << Cells(code) << " case "
                             << settings.content.matchCase << " words " << settings.content.wholeWordsOnly
                             << " near " << settings.content.nearestLength;
  }
  EXPECT_GT(matched, subjects / 10);
  EXPECT_LT(matched, subjects * 9 / 10);
}

}  // namespace
}  // namespace vyn
