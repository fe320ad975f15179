// The hits a view shows: only terms outside every NOT, spans exact in the
// subject also where UTF-8 folding changes lengths, and the joined spans
// against the line view's on random texts, as grep and the window differ
// only in what they make of the same hits.
#include "print/DisplayHits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "print/LineView.h"

namespace vyn {
namespace {

void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

print::HitTerms Compile(const std::string& templateText, TVYNQTextEncoding encoding, bool matchCase = false) {
  TVYNRefine refine;
  refine.SetTextEncoding(encoding);
  refine.SetMatchCase(matchCase);
  EXPECT_TRUE(refine.ParseTemplate(templateText)) << templateText;
  return print::HitTerms(refine);
}

// "start-end" for each span NextSpan gives.
std::string Spans(const print::HitTerms& terms, const std::string& text) {
  TMemoryStream stream;
  Fill(stream, text);
  scan::Pump pump([] {});
  print::DisplayHits hits(stream, terms, pump);
  std::string shown;
  for (scan::HitSpan span; hits.NextSpan(span);) {
    shown += (shown.empty() ? "" : " ") + std::to_string(span.start) + "-" + std::to_string(span.end);
  }
  return shown;
}

TEST(DisplayHitsTest, SpansOfTheTermsOutsideEveryNot) {
  struct Case {
    const char* templ;
    TVYNQTextEncoding encoding;
    const char* text;
    const char* spans;
  } cases[] = {
      // Terms under a NOT are never shown.
      {"alpha OR NOT beta", teCodePage, "alpha beta alpha", "0-5 11-16"},
      {"alpha AND NOT gamma", teCodePage, "beta alpha", "5-10"},
      {"beta AND NOT (alpha AND gamma)", teCodePage, "alpha beta", "6-10"},
      {"NOT alpha", teCodePage, "alpha", ""},
      // Overlapping hits join; touching ones stay apart.
      {"abc OR bcd", teCodePage, "abcde", "0-4"},
      {"ab OR cd", teCodePage, "abcd", "0-2 2-4"},
      {"rep* OR port", teCodePage, "report", "0-6"},
      // In UTF-8 ignoring case a span covers the characters as the file has
      // them, whatever length their folded forms have.
      {"caf\xC3\xA9", teUTF8, "Un CAF\xC3\x89 noir", "3-8"},
      {"\xC3\x9F", teUTF8, "Stra\xC3\x9F" "e", "4-6"},
      {"k", teUTF8, "\xE2\x84\xAA" "k", "0-3 3-4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Spans(Compile(c.templ, c.encoding), c.text), c.spans) << c.templ << " in " << c.text;
  }
}

// A wildcard term that ends in '*' is shown to the end of the word it
// matched, by each mode's separators; elsewhere a wildcard shows what it
// matched.
TEST(DisplayHitsTest, TrailingStarShowsTheWord) {
  const struct {
    const char* templ;
    const char* text;
    const char* codePage;  // the spans in the 8-bit mode
    const char* utf8;      // and in UTF-8
  } cases[] = {
      {"report*", "the reporting of reports", "4-13 17-24", "4-13 17-24"},
      {"re*t*", "reportage", "0-9", "0-9"},
      {"*", "ab cd", "0-2 3-5", "0-2 3-5"},
      {"report* AND NOT x*", "reports x", "0-7", "0-7"},
      // A '*' that is not the last character keeps the match.
      {"rep*rt", "reporting", "0-6", "0-6"},
      {"re?", "reporting", "0-3", "0-3"},
      // Each mode's word characters: bytes above 0x7F are word bytes in the
      // 8-bit mode, a stray one separates in UTF-8; '~' is a word byte only
      // in the 8-bit mode.
      {"caf*", "un caf\xC3\xA9t\xC3\xA9ria noir", "3-14", "3-14"},
      {"caf*", "un caf\xE9t\xE9ria noir", "3-12", "3-6"},
      {"self*", "x selfish~y", "2-11", "2-9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Spans(Compile(c.templ, teCodePage), c.text), c.codePage) << c.templ << " in " << c.text;
    EXPECT_EQ(Spans(Compile(c.templ, teUTF8), c.text), c.utf8) << c.templ << " in " << c.text << " (UTF-8)";
  }
}

// The spans NextSpan gives are those the line view shows (that grep -o
// prints), for any text and template over a small alphabet.
TEST(DisplayHitsTest, SpansAreTheLineViewsSpans) {
  const char* const terms[] = {"ab", "ba", "a*", "b?", "?a", "*", "aa", "b"};
  std::mt19937 random(9);
  std::uniform_int_distribution<int> letter(0, 4);
  std::uniform_int_distribution<size_t> term(0, std::size(terms) - 1);
  for (int round = 0; round < 3000; ++round) {
    std::string text(static_cast<size_t>(std::uniform_int_distribution<int>(0, 30)(random)), 'a');
    for (char& c : text) c = "ab \n"[std::min(letter(random), 3)];
    std::string templ = terms[term(random)];
    for (int more = std::uniform_int_distribution<int>(0, 2)(random); more > 0; --more) {
      templ += std::string(letter(random) == 0 ? " AND NOT " : " OR ") + terms[term(random)];
    }
    const print::HitTerms compiled = Compile(templ, teCodePage, true);

    TMemoryStream stream;
    Fill(stream, text);
    scan::Pump pump([] {});
    print::DisplayHits hits(stream, compiled, pump);
    std::string viewed;
    struct Collector : print::LineSink {
      std::string* shown;
      void Matched(const print::LineBlock& block) override {
        for (const scan::HitSpan& span : block.spans) {
          if (span.end <= span.start) continue;
          *shown += (shown->empty() ? "" : " ") + std::to_string(block.offset + span.start) + "-" +
                    std::to_string(block.offset + span.end);
        }
      }
      void Context(const print::LineBlock&) override {}
      void Break() override {}
    } collector;
    collector.shown = &viewed;
    print::ViewLines(text, [&hits](scan::HitSpan& hit) { return hits.Next(hit); }, {}, &collector);
    ASSERT_EQ(Spans(compiled, text), viewed) << "round " << round << ": " << templ << " in \"" << text << "\"";
  }
}

}  // namespace
}  // namespace vyn
