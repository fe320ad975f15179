/*
 * Drives TVYNRefine from template to result. A search compiles the template for the case option
 * and encoding in force, runs the code over a string or a stream and fills a details list with the
 * terms and the places where they were found. Compile failures show in ParseMessages and
 * ParseErrorOffset, run failures in SearchError, and both make the search answer false. The tables
 * run each case on a fresh component, while the tests that reuse one component check what a later
 * call replaces or clears.
 */
#include "components/VYNRefineUnit.h"

#include <gtest/gtest.h>

#include <new>

#include "platform/FormFile.h"
#include "platform/Streams.h"
#include "tests/support/FailingStream.h"

namespace vyn {
namespace {

// A plain copy of one details item without its found texts, so that expected results can be
// written as short literals and compared with ==.
struct Hit {
  std::string term;
  std::vector<int32_t> positions;
  bool operator==(const Hit&) const = default;
};

// Keeps the order of the details, so a comparison also checks that terms come in template order
// and positions in the order they were reported.
std::vector<Hit> Hits(const TVYNRefineDetail& details) {
  std::vector<Hit> hits;
  for (const TVYNRefineDetailItem& item : details) {
    Hit hit{item.Term, {}};
    for (const TVYNRefineDetailPositionItem& p : item.Positions) hit.positions.push_back(p.Position);
    hits.push_back(hit);
  }
  return hits;
}

TEST(VYNRefineTest, NewComponentStoresNothing) {
  TVYNRefine refine;
  EXPECT_EQ(refine.NearestLength(), 50);
  EXPECT_FALSE(refine.MatchCase());
  EXPECT_FALSE(refine.WholeWordsOnly());
  EXPECT_EQ(refine.Template(), "");
  // 339 is 256 + 64 + 16 + 2 + 1, so five options are on in a new component.
  EXPECT_EQ(refine.DlgBuilderOptions().ToBits(), 339);
  refine.SetName("Refine1");
  EXPECT_EQ(ComponentToText(refine), "object Refine1: TVYNRefine\nend\n");
}

TEST(VYNRefineTest, FormFileKeepsTheProperties) {
  TVYNRefine refine;
  refine.SetName("Refine1");
  refine.SetNearestLength(10);
  refine.SetMatchCase(true);
  // Each quote of the template is doubled in the text form, and one more pair encloses the whole
  // string, hence the run of three at the end of the expected line.
  refine.SetTemplate("report* AND 'it''s'");
  refine.SetTextEncoding(teUTF8);
  const std::string text = ComponentToText(refine);
  EXPECT_EQ(text,
            "object Refine1: TVYNRefine\n"
            "  NearestLength = 10\n"
            "  MatchCase = True\n"
            "  Template = 'report* AND ''it''''s'''\n"
            "  TextEncoding = teUTF8\n"
            "end\n");
  for (TFormFormat format : {ffBinary, ffText}) {
    TMemoryStream stream;
    WriteComponent(stream, refine, format);
    // Writing leaves the position behind the component, so it has to go back to 0 before the read.
    stream.SetPosition(0);
    TVYNRefine loaded;
    ReadComponent(stream, loaded);
    EXPECT_EQ(loaded.Name(), "Refine1");
    EXPECT_EQ(loaded.NearestLength(), 10);
    EXPECT_TRUE(loaded.MatchCase());
    // WholeWordsOnly was never set and has no line in the file, so the loaded component must still
    // have its default.
    EXPECT_FALSE(loaded.WholeWordsOnly());
    EXPECT_EQ(loaded.Template(), refine.Template());
    EXPECT_EQ(loaded.TextEncoding(), teUTF8);
  }
}

// Without MatchCase the terms are reported upper-cased, with it as written. A term that was not
// found still gets an item with no positions, even if the whole template does not match: \"HELLO
// OR world\" on \"Hello World\" with MatchCase gives two empty items.
TEST(VYNRefineTest, SearchesWithTheCaseOption) {
  struct Case {
    const char* templateText;
    bool matchCase;
    const char* text;
    bool matches;
    std::vector<Hit> hits;
  } cases[] = {
      {"HELLO OR world", false, "Hello World", true, {{"HELLO", {0}}, {"WORLD", {6}}}},
      {"HELLO OR world", true, "Hello World", false, {{"HELLO", {}}, {"world", {}}}},
      {"HELLO OR world", true, "Hello world", true, {{"HELLO", {}}, {"world", {6}}}},
      {"Hello", true, "Hello World", true, {{"Hello", {0}}}},
      // The locale upper-casing maps accented letters of a string subject too.
      {"\xE9t\xE9", false, "\xC9T\xC9 et \xE9t\xE9", true, {{"\xC9T\xC9", {0, 7}}}},
      {"a NEAR b", false, "a b", true, {{"A", {0}}, {"B", {2}}}},
  };
  for (const Case& c : cases) {
    TVYNRefine refine;
    refine.SetTemplate(c.templateText);
    refine.SetMatchCase(c.matchCase);
    TVYNRefineDetail details;
    EXPECT_EQ(refine.SearchTemplateEx(c.text, details), c.matches) << c.templateText;
    EXPECT_EQ(Hits(details), c.hits) << c.templateText;
    // The search without details must reach the same answer as the one that collects them.
    EXPECT_EQ(refine.SearchTemplate(c.text), c.matches) << c.templateText;
  }
}

// UTF-8: words of any script are terms, ignoring case folds by Unicode,
// positions are byte offsets of the subject and found texts its own bytes.
TEST(VYNRefineTest, SearchesUtf8) {
  // Ignoring case, ASCII letters of a term become upper case and other letters take their folded
  // form, so \"caf\\xC3\\xA9\" is held as \"CAF\\xC3\\xA9\" and Greek or Cyrillic capitals turn
  // into small letters. Positions count bytes: the second Japanese word starts at 9, after three
  // characters of three bytes each, and OK at 4, after a four-byte emoji.
  struct Case {
    const char* templateText;
    bool matchCase;
    bool wholeWords;
    std::string text;
    bool matches;
    const char* code;  // the terms, blank-separated
    std::vector<Hit> hits;
  } cases[] = {
      {"caf\xC3\xA9", false, false, "Un CAF\xC3\x89 noir", true, "CAF\xC3\xA9", {{"CAF\xC3\xA9", {3}}}},
      {"caf\xC3\xA9", true, false, "Un CAF\xC3\x89 noir", false, "caf\xC3\xA9", {{"caf\xC3\xA9", {}}}},
      {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91 OR \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", false, true,
       "\xD0\xB2 \xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", true,
       "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1 \xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
       {{"\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1", {}}, {"\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", {3}}}},
      {"\xE6\x97\xA5\xE6\x9C\xAC NEAR \xE6\x9D\xB1\xE4\xBA\xAC", false, false,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\x9D\xB1\xE4\xBA\xAC", true,
       "\xE6\x97\xA5\xE6\x9C\xAC \xE6\x9D\xB1\xE4\xBA\xAC", {{"\xE6\x97\xA5\xE6\x9C\xAC", {0}}, {"\xE6\x9D\xB1\xE4\xBA\xAC", {9}}}},
      // The Kelvin sign and long s fold to K and S, and an ASCII term folds
      // as in the 8-bit mode.
      {"\xE2\x84\xAA" "elvin AND \xC5\xBFun", false, true, "kelvin sun", true, "KELVIN SUN",
       {{"KELVIN", {0}}, {"SUN", {7}}}},
      {"kiss", false, false, "\xE2\x84\xAAi\xC5\xBF\xC5\xBF", true, "KISS", {{"KISS", {0}}}},
      // '?' is one character; the found text keeps the subject's bytes.
      {"na?ve", false, false, "so NA\xC3\x8FVE", true, "NA?VE", {{"NA?VE", {3}}}},
      // Not a letter: an emoji, and a stray byte, separate words.
      {"ok", false, true, "\xF0\x9F\x98\x80OK\xFF", true, "OK", {{"OK", {4}}}},
  };
  for (const Case& c : cases) {
    TVYNRefine refine;
    // The encoding is set before the template here, but the order is free, since each search
    // compiles for the encoding it finds.
    refine.SetTextEncoding(teUTF8);
    refine.SetTemplate(c.templateText);
    refine.SetMatchCase(c.matchCase);
    refine.SetWholeWordsOnly(c.wholeWords);
    TVYNRefineDetail details;
    EXPECT_EQ(refine.SearchTemplateEx(c.text, details), c.matches) << c.templateText;
    EXPECT_EQ(Hits(details), c.hits) << c.templateText;
    std::string terms;
    for (int32_t i = 0; i < refine.TemplateCode().Count(); ++i) {
      // The code mixes term strings with cells of other kinds. Only the strings are collected,
      // which shows the terms as the compiler folded them.
      if (!refine.TemplateCode().Cell(i).IsString()) continue;
      terms += (terms.empty() ? "" : " ") + refine.TemplateCode().Cell(i).AsString();
    }
    EXPECT_EQ(terms, c.code) << c.templateText;
    TMemoryStream stream;
    stream.WriteBuffer(c.text.data(), static_cast<int64_t>(c.text.size()));
    // In UTF-8 mode a stream must give the same hits as a string. The 8-bit mode differs, as
    // StreamSearchStartsAtOffsetZero shows for accented letters.
    EXPECT_EQ(refine.SearchTemplateInStream(stream, details), c.matches) << c.templateText;
    EXPECT_EQ(Hits(details), c.hits) << c.templateText;
  }
  TVYNRefine refine;
  refine.SetTextEncoding(teUTF8);
  refine.SetTemplate("na?ve");
  TVYNRefineDetail details;
  // Stops the test on a failed match, because the next line indexes into the details. The
  // five-character pattern covers six bytes here, as '?' takes a two-byte letter.
  ASSERT_TRUE(refine.SearchTemplateEx("NA\xC3\x8FVE", details));
  EXPECT_EQ(details[0].Positions[0].FoundText, "NA\xC3\x8FVE");
}

// One template, compiled in one mode and then in the other: each search
// compiles for the encoding it runs in.
TEST(VYNRefineTest, CompilesForTheEncodingInForce) {
  TVYNRefine refine;
  refine.SetTemplate("caf\xC3\xA9");
  // Two terms without an operator fail to compile. ParseTemplate does not replace Template, so the
  // searches below still use the one set above.
  EXPECT_FALSE(refine.ParseTemplate("caf\xC3\xA9 x"));
  EXPECT_FALSE(refine.SearchTemplate("CAF\xC3\x89"));  // 8-bit: A9 is not a word byte
  refine.SetTextEncoding(teUTF8);
  // Only the encoding has changed since the last search, and that alone must make the component
  // compile again. Reusing the 8-bit code would answer false.
  EXPECT_TRUE(refine.SearchTemplate("CAF\xC3\x89"));
  EXPECT_EQ(refine.TemplateCode().Cell(1), Variant("CAF\xC3\xA9"));
  refine.SetMatchCase(true);
  EXPECT_FALSE(refine.SearchTemplate("CAF\xC3\x89"));
  EXPECT_EQ(refine.TemplateCode().Cell(1), Variant("caf\xC3\xA9"));
}

// Where a compilation stopped, as a byte offset into the template given.
TEST(VYNRefineTest, ParseErrorOffsets) {
  // The offset is where the parser could not go on: 2 in \"a b\" is the second term, and 5 in \"a
  // AND\" is the end of the text, where an operand was due. An offset of -1 means no error.
  struct Case {
    const char* templateText;
    int32_t offset;
  } cases[] = {
      {"a OR b", -1},
      {"a b", 2},
      {"a AND", 5},
      {"(a OR b", 7},
      {"\xC5\xBF\xC5\xBF \xC3\xA9t\xC3\xA9", 5},  // folding does not move it
      {"x NEAR (y)", 7},
  };
  for (const Case& c : cases) {
    for (TVYNQTextEncoding encoding : {teCodePage, teUTF8}) {
      // The template with the long s is left out for the 8-bit mode, where its bytes are not read
      // as UTF-8 letters. The other templates are plain ASCII and must give equal offsets in both
      // modes.
      if (encoding == teCodePage && c.templateText[0] == '\xC5') continue;
      TVYNRefine refine;
      refine.SetTextEncoding(encoding);
      EXPECT_EQ(refine.ParseTemplate(c.templateText), c.offset < 0) << c.templateText;
      EXPECT_EQ(refine.ParseErrorOffset(), c.offset) << c.templateText;
    }
  }
}

// A stream that runs out of memory as it is read.
class ExhaustingStream : public TMemoryStream {
 public:
  int64_t Read(void*, int64_t) override { throw std::bad_alloc(); }
  // With no direct view of the bytes, the search has to go through Read and so meets the
  // exception.
  bool View(const uint8_t*&, int64_t&) override { return false; }
};

// A failed run answers false as a text that does not match does, and
// SearchError tells the two apart.
TEST(VYNRefineTest, SearchErrorTellsAFailureFromNoMatch) {
  TVYNRefine refine;
  refine.SetTemplate("needle");
  // A marker item: a failed run must leave the caller's details as they were, not cleared or half
  // filled.
  TVYNRefineDetail details = {{"keep", {}}};
  ExhaustingStream exhausting;
  // Writing still works on this stream, and the text would match, so a false answer can only come
  // from the failed read.
  exhausting.WriteBuffer("needle", 6);
  EXPECT_FALSE(refine.SearchTemplateInStream(exhausting, details));
  EXPECT_EQ(refine.SearchError(), "Cannot allocate memory");
  EXPECT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Term, "keep");

  TMemoryStream memory;
  memory.WriteBuffer("needle", 6);
  testing::FailingStream failing(memory, 1, testing::FailingStream::Fault::kRaise, true);
  EXPECT_FALSE(refine.SearchTemplateInStream(failing, details));
  EXPECT_EQ(refine.SearchError(), "Stream seek error");  // its first call, as the window is filled

  // An ordinary miss must also clear the message of the failed run before it, or a caller would
  // take the miss for a failure.
  EXPECT_FALSE(refine.SearchTemplate("haystack"));
  EXPECT_EQ(refine.SearchError(), "");
  EXPECT_TRUE(refine.SearchTemplate("a needle"));
  EXPECT_EQ(refine.SearchError(), "");
}

// The two templates differ in kind: \"a AND\" is a syntax error, while an empty one compiles
// without a message but yields no code. Searching with either answers false and leaves the details
// alone, unlike a valid template that finds nothing, which still lists its terms.
TEST(VYNRefineTest, InvalidAndEmptyTemplates) {
  const TVYNRefineDetail untouched = {{"keep", {{"", 3}}}};
  for (const char* templateText : {"a AND", ""}) {
    TVYNRefine refine;
    refine.SetTemplate(templateText);
    TVYNRefineDetail details = untouched;
    EXPECT_FALSE(refine.SearchTemplateEx("a b c", details)) << templateText;
    EXPECT_EQ(details, untouched);
    EXPECT_FALSE(refine.SearchTemplate("a"));
    EXPECT_EQ(refine.TemplateCode().Count(), 0);
  }
  TVYNRefine refine;
  EXPECT_FALSE(refine.ParseTemplate("a AND"));
  ASSERT_EQ(refine.ParseMessages().Count(), 1);
  EXPECT_EQ(refine.ParseMessages()[0], "syntax error at line 2");
  // A successful compile removes the messages of the one before.
  EXPECT_TRUE(refine.ParseTemplate(""));
  EXPECT_EQ(refine.ParseMessages().Count(), 0);
}

// Repeat(\"a + \", 511) + \"a\" makes 512 terms joined by 511 operators, so the count given is
// that of the operators.
std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Each limit of the compiler at its edge and one past it, compiled and run
// through the component: the edge compiles and its code runs to the right
// answer, one past it is refused with its own message and matches nothing.
TEST(VYNRefineTest, LimitsAtTheEdgeAndOnePast) {
  // One word of 1,048,576 bytes without a 'b'. Against 254 wildcards and a 'b', a matcher that
  // tried every way of splitting the word would not finish in any useful time.
  const std::string word(1 << 20, 'a');
  // The texts are chosen so that a refused template would match if it ran. An even number of NOTs
  // cancels out, so 1022 of them match \"a\"; 1023 would match \"b\", and the expected false
  // therefore proves the refusal.
  struct Case {
    const char* name;
    std::string templateText;
    std::string text;
    const char* message;  // nullptr: compiles
    bool matches;
  } cases[] = {
      {"511 symbol operators", Repeat("a + ", 511) + "a", "a", nullptr, true},
      {"512 symbol operators", Repeat("a + ", 512) + "a", "a", "yyparse stack overflow at line 1", false},
      {"1021 nested groups", Repeat("(", 1021) + "a" + Repeat(")", 1021), "a", nullptr, true},
      {"1022 nested groups", Repeat("(", 1022) + "a" + Repeat(")", 1022), "a", "yyparse stack overflow at line 1",
       false},
      {"1022 NOTs", Repeat("NOT ", 1022) + "a", "a", nullptr, true},
      {"1023 NOTs", Repeat("NOT ", 1023) + "a", "b", "yyparse stack overflow at line 1", false},
      {"255-byte term", std::string(255, 'w'), "x " + std::string(255, 'w'), nullptr, true},
      {"256-byte term", std::string(256, 'w'), std::string(256, 'w'), "term too long at line 1", false},
      {"255 wildcards on a 1 MiB word", std::string(255, '*'), word, nullptr, true},
      {"254 wildcards and a missing byte", std::string(254, '*') + "b", word, nullptr, false},
      {"256 wildcards", std::string(256, '*'), word, "term too long at line 1", false},
  };
  for (const Case& c : cases) {
    TVYNRefine refine;
    refine.SetTemplate(c.templateText);
    EXPECT_EQ(refine.SearchTemplate(c.text), c.matches) << c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(refine.ParseMessages().Count(), 0) << c.name;
      // Tells a template that ran and found nothing, such as the 254 wildcards with a missing
      // byte, from one that was refused and has no code.
      EXPECT_GT(refine.TemplateCode().Count(), 0) << c.name;
    } else {
      ASSERT_EQ(refine.ParseMessages().Count(), 1) << c.name;
      EXPECT_EQ(refine.ParseMessages()[0], c.message) << c.name;
      EXPECT_EQ(refine.TemplateCode().Count(), 0) << c.name;
    }
  }
}

TEST(VYNRefineTest, ParseTemplateLeavesTemplateAlone) {
  TVYNRefine refine;
  refine.SetTemplate("a");
  EXPECT_TRUE(refine.ParseTemplate("b OR c"));
  EXPECT_EQ(refine.Template(), "a");
  // The code now belongs to the parsed text and not to Template: two terms and an OR take five
  // cells, where the single term below takes two.
  EXPECT_EQ(refine.TemplateCode().Count(), 5);
  // The search must compile Template again instead of running the code left by ParseTemplate,
  // which would look for b or c and miss.
  EXPECT_TRUE(refine.SearchTemplate("A"));
  EXPECT_EQ(refine.TemplateCode().Count(), 2);
  EXPECT_EQ(refine.TemplateCode().Cell(1), Variant("A"));
}

TEST(VYNRefineTest, StreamSearchStartsAtOffsetZero) {
  TMemoryStream stream;
  stream.WriteBuffer("memo from the report", 20);  // positioned at its end
  TVYNRefine refine;
  refine.SetTemplate("memo AND report*");
  TVYNRefineDetail details;
  // Nothing rewinds the stream first. A search from the current position would see no bytes, so
  // the hits at 0 and 14 prove that it starts at the beginning.
  ASSERT_TRUE(refine.SearchTemplateInStream(stream, details));
  EXPECT_EQ(Hits(details), (std::vector<Hit>{{"MEMO", {0}}, {"REPORT*", {14}}}));
  // The found text is what the pattern covered in the stream, in its own case, not the upper-cased
  // term with its wildcard.
  EXPECT_EQ(details[1].Positions[0].FoundText, "report");
  // A stream's bytes fold a..z only: an accented template letter matches its
  // upper-case form alone.
  TMemoryStream accented;
  accented.WriteBuffer("\xE9t\xE9", 3);
  // Ignoring case, the term is held as \"\\xC9T\\xC9\". The stream's \\xE9 bytes are not raised to
  // \\xC9, so the two never meet.
  refine.SetTemplate("\xE9t\xE9");
  EXPECT_FALSE(refine.SearchTemplateInStream(accented, details));
}

TEST(VYNRefineTest, SetTemplateComparesExactly) {
  TVYNRefine refine;
  refine.SetTemplate("abc");
  // The values differ only in case, so a setter that skipped the change after a case-blind
  // comparison would keep \"abc\".
  refine.SetTemplate("ABC");
  EXPECT_EQ(refine.Template(), "ABC");
  // The base's template accessors stay those of the base.
  TVYNSearchBaseDlgComponent& base = refine;
  // A call through the base reference does not reach the component's own template, so code that
  // holds only the base type cannot set what is searched for.
  base.SetTemplate("other");
  EXPECT_EQ(base.GetTemplate(), "");
  EXPECT_EQ(refine.Template(), "ABC");
}

TEST(VYNRefineTest, ShowDialogWithoutTheBuilderChangesNothing) {
  // The hook is shared by the whole process, so the previous one is kept and put back at the end.
  // The checks in between are EXPECTs, which do not return early and skip that step.
  TVYNShowDialogHook previous = VYNQSetShowDialogHook(nullptr);
  TVYNRefine refine;
  refine.SetTemplate("x");
  EXPECT_FALSE(refine.ShowDialog());
  EXPECT_EQ(refine.Template(), "x");
  VYNQSetShowDialogHook(previous);
}

}  // namespace
}  // namespace vyn
