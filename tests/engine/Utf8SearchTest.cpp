// The executer in both text encodings: term hits, whole words and wildcards
// over several scripts and ill-formed bytes, and the UTF-8 fast paths
// against the character-wise reference on random text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/Utf8Text.h"
#include "engine/VYNBaseRefine.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Reference.h"

namespace vyn {
namespace {

using testing::BuildCode;
using testing::CodeCell;
using testing::Dump;
using testing::Fill;

struct ModeCase {
  const char* name;
  std::initializer_list<CodeCell> code;
  std::string text;
  bool matchCase;
  bool wholeWords;
  std::string codePage;  // Dump(Details) in the 8-bit mode
  std::string utf8;      // and in UTF-8
};

std::string RunDetails(const ModeCase& row, TVYNQTextEncoding encoding) {
  TSegment code;
  BuildCode(code, row.code);
  TVYNRefineExecuter executer;
  executer.MatchCase = row.matchCase;
  executer.WholeWordsOnly = row.wholeWords;
  executer.TextEncoding = encoding;
  executer.ExecuteCode(code, row.text);
  return Dump(executer.Details);
}

TEST(Utf8SearchTest, TermsInBothModes) {
  const ModeCase rows[] = {
      // ASCII reads the same in both.
      {"ASCII", {0, "CAT"}, "a Cat, concat", false, true, "CAT:2", "CAT:2"},
      // Case folding beyond a..z: accented Latin, Greek, Cyrillic.
      {"accented", {0, "CAF\xC3\xA9"}, "Un CAF\xC3\x89 noir", false, false, "CAF\xC3\xA9:", "CAF\xC3\xA9:3"},
      {"Greek", {0, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},
       "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91 \xCE\xBA\xCE\xB1\xCE\xB9 \xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1",
       false, false, "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1:18", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1:0,18"},
      {"Cyrillic", {0, "\xD0\xBC\xD0\xB8\xD1\x80"}, "\xD0\x9C\xD0\x98\xD0\xA0", false, false,
       "\xD0\xBC\xD0\xB8\xD1\x80:", "\xD0\xBC\xD0\xB8\xD1\x80:0"},
      // The Kelvin sign and long s are K and S.
      {"Kelvin", {0, "K"}, "k K \xE2\x84\xAA", false, false, "K:0,2", "K:0,2,4"},
      {"long s", {0, "SS"}, "\xC5\xBFs ss", false, false, "SS:4", "SS:0,4"},
      {"Kelvin, whole word", {0, "K"}, "x\xE2\x84\xAAy \xE2\x84\xAA", false, true, "K:", "K:6"},
      {"Kelvin counts by case", {0, "K"}, "\xE2\x84\xAA", true, false, "K:", "K:"},
      // Whole words: letters, digits and marks of any script make words;
      // other characters and stray bytes separate them.
      {"CJK full stop", {0, "\xE6\x9C\xAC"}, "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82\xE6\x9C\xAC", true, true,
       "\xE6\x9C\xAC:", "\xE6\x9C\xAC:9"},
      {"emoji", {0, "ok"}, "\xF0\x9F\x98\x80ok\xF0\x9F\x98\x80", true, true, "ok:", "ok:4"},
      {"no-break space", {0, "word"}, "a\xC2\xA0word\xC2\xA0", true, true, "word:", "word:3"},
      {"combining mark", {0, "e"}, "e\xCC\x81 e", true, true, "e:4", "e:4"},
      {"stray bytes", {0, "ab"}, "\xFF" "ab\xFF", true, true, "ab:", "ab:1"},
      // A stray byte equals only itself, never a byte of a character.
      {"stray lead", {0, "\xC3"}, "\xC3\xA9 \xC3 x", true, false, "\xC3:0,3", "\xC3:3"},
      {"stray continuation", {0, "\xA9"}, "\xC3\xA9 \xA9", false, false, "\xA9:1,3", "\xA9:3"},
      {"well-formed in stray bytes", {0, "\xE2\x82\xAC"}, "\xE2\xE2\x82\xAC\x82", true, false,
       "\xE2\x82\xAC:1", "\xE2\x82\xAC:1"},
  };
  for (const ModeCase& row : rows) {
    EXPECT_EQ(RunDetails(row, teCodePage), row.codePage) << row.name;
    EXPECT_EQ(RunDetails(row, teUTF8), row.utf8) << row.name;
  }
}

TEST(Utf8SearchTest, WildcardsInBothModes) {
  const ModeCase rows[] = {
      // '?' is one character.
      {"accented", {0, "NA?VE"}, "so na\xC3\xAFve", false, false, "NA?VE:", "NA?VE:3=na\xC3\xAFve"},
      {"whole character", {0, "CAF?"}, "caf\xC3\xA9!", false, true, "CAF?:", "CAF?:0=caf\xC3\xA9"},
      {"emoji", {0, "x?y"}, "x\xF0\x9F\x98\x80y", true, false, "x?y:", "x?y:0=x\xF0\x9F\x98\x80y"},
      {"stray byte", {0, "x?y"}, "x\xFFy", true, false, "x?y:0=x\xFFy", "x?y:0=x\xFFy"},
      // '*' stays inside a word, and words end at separator characters.
      {"em dash", {0, "a*b"}, "a\xE2\x80\x94" "b ab", true, false, "a*b:0=a\xE2\x80\x94" "b,6=ab", "a*b:6=ab"},
      {"scanned Greek", {0, "*\xCE\xB1\xCF\x83"}, "\xCE\x9C\xCE\x91\xCE\xA3 \xCE\xBC\xCE\xB1\xCF\x82", false, false,
       "*\xCE\xB1\xCF\x83:", "*\xCE\xB1\xCF\x83:0=\xCE\x9C\xCE\x91\xCE\xA3,7=\xCE\xBC\xCE\xB1\xCF\x82"},
      // A whole word ends at a separator of any length, left out of the
      // found text.
      {"ends at a dash", {0, "ab*"}, "abc\xE2\x80\x94x", true, true, "ab*:0=abc\xE2\x80\x94x", "ab*:0=abc"},
      {"Kelvin in place", {0, "?ELVIN"}, "\xE2\x84\xAA" "elvin", false, true, "?ELVIN:", "?ELVIN:0=\xE2\x84\xAA" "elvin"},
      // Anchors follow separator characters.
      {"anchored after a dash", {0, "b*"}, "a\xE2\x80\x94" "bc", true, false, "b*:", "b*:4=b"},
  };
  for (const ModeCase& row : rows) {
    EXPECT_EQ(RunDetails(row, teCodePage), row.codePage) << row.name;
    EXPECT_EQ(RunDetails(row, teUTF8), row.utf8) << row.name;
  }
}

// Pieces of random UTF-8: ASCII letters and separators, letters of several
// scripts in both cases, a combining mark, CJK, an emoji, the Kelvin sign
// and ſ, and bytes that begin or continue sequences they do not finish;
// then '_' and a digit, which are word characters, and '~', DEL and ²,
// which are not.
const char* const kPieces[] = {
    "a",  "b",  "k",  "s",  "A",  "S",  " ",  ",",  ".",  "\xC3\xA9", "\xC3\x89", "\xCF\x83", "\xCE\xA3",
    "\xCF\x82", "\xD0\xB6", "\xD0\x96", "\xCC\x81", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xE2\x84\xAA",
    "\xC5\xBF", "\xC2\xA0", "\xE2\x80\x94", "\xC3", "\xA9", "\xE2\x82", "\xFF", "\x01",
    "_",  "7",  "~",  "\x7F", "\xC2\xB2",
};

std::string RandomUtf8(std::mt19937& random, size_t maxPieces, size_t pieces = std::size(kPieces)) {
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, pieces - 1);
  std::string text;
  for (size_t n = count(random); n > 0; --n) text += kPieces[pick(random)];
  return text;
}

// A term of the same pieces, sometimes with wildcards, folded to keys half
// of the time as the refine component folds them.
std::string RandomTerm(std::mt19937& random, bool wildcard) {
  std::string term = RandomUtf8(random, 3);
  if (wildcard) {
    std::uniform_int_distribution<size_t> at(0, term.size());
    term.insert(at(random), random() % 2 ? "*" : "?");
    if (random() % 3 == 0) term.insert(at(random) % (term.size() + 1), "*");
  }
  return random() % 2 ? utf8::KeyText(term) : term;
}

TEST(Utf8SearchTest, TermHitsAgreeWithTheReference) {
  std::mt19937 random(8);
  int hits = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string text = RandomUtf8(random, 14);
    const std::string term = RandomTerm(random, round % 2 == 1);
    const bool matchCase = random() % 2 == 0;
    const bool wholeWords = random() % 2 == 0;
    const std::vector<reference::Hit> want = reference::utf8::Matcher(text, matchCase, wholeWords).Hits(term);
    const std::string label = "term '" + term + "' in '" + text + "'" + (matchCase ? " case" : " nocase") +
                              (wholeWords ? " words" : "");
    for (bool viewed : {true, false}) {
      const testing::TermRun got = testing::RunTerm(term, text, viewed, matchCase, wholeWords, teUTF8);
      ASSERT_EQ(got.matched, !want.empty()) << label;
      ASSERT_EQ(got.hits, want) << label;
    }
    hits += want.empty() ? 0 : 1;
  }
  EXPECT_GT(hits, 2000);
}

// Long words of letters of every length and stray bytes, across the edges
// of a buffered stream's window and of the scans' blocks.
TEST(Utf8SearchTest, LongTextsAgreeWithTheReference) {
  std::mt19937 random(99);
  std::string text;
  while (text.size() < 200000) {
    const size_t pieces = random() % 8 == 0 ? 2000 + random() % 3000 : 1 + random() % 6;
    for (size_t n = 0; n < pieces; ++n) {
      static const char* const kLetters[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xE2\x84\xAA", "\xC5\xBF",
                                             "s",  "\xF0\x90\x90\xA8", "\xC3"};
      text += kLetters[random() % (random() % 16 == 0 ? 8 : 7)];
    }
    static const char* const kSeparators[] = {" ", " ", " ", "~", "\x7F", "\xE2\x80\x94"};
    text += kSeparators[random() % std::size(kSeparators)];
  }
  for (const char* term : {"\xC3\xA9" "a", "SA", "KS", "a*\xC3\xA9", "*\xE6\x97\xA5S", "?a?", "s*k*a",
                           "\xF0\x90\x90\xA8\xC3\xA9"}) {
    for (bool wholeWords : {false, true}) {
      const std::vector<reference::Hit> want = reference::utf8::Matcher(text, false, wholeWords).Hits(term);
      for (bool viewed : {true, false}) {
        const testing::TermRun got = testing::RunTerm(term, text, viewed, false, wholeWords, teUTF8);
        ASSERT_EQ(got.hits.size(), want.size()) << term << (viewed ? " viewed" : " buffered");
        ASSERT_TRUE(got.hits == want) << term << (viewed ? " viewed" : " buffered");
      }
    }
  }
}

// A text without bytes above 0x7F (nor '~' or DEL, which separate words in
// UTF-8 only) answers the same in both modes, whatever the code.
TEST(Utf8SearchTest, AsciiTextsAnswerAlike) {
  std::mt19937 random(12);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = testing::RandomText(random, "aAbBkKsS .,-\x01", 30);
    const std::string term = testing::RandomText(random, round % 2 ? "abkKsS" : "aAkS*?.", 4);
    TSegment code;
    BuildCode(code, {0, term.c_str(), 0, "S", 2});
    for (bool matchCase : {false, true}) {
      for (bool wholeWords : {false, true}) {
        TVYNRefineExecuter codePage, unicode;
        for (TVYNRefineExecuter* executer : {&codePage, &unicode}) {
          executer->MatchCase = matchCase;
          executer->WholeWordsOnly = wholeWords;
        }
        unicode.TextEncoding = teUTF8;
        ASSERT_EQ(codePage.ExecuteCode(code, text), unicode.ExecuteCode(code, text)) << term << " in " << text;
        ASSERT_EQ(codePage.Details, unicode.Details) << term << " in " << text;
      }
    }
  }
}

}  // namespace
}  // namespace vyn
