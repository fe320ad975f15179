#include "components/VYNRefineUnit.h"

#include <gtest/gtest.h>

#include "platform/FormFile.h"
#include "platform/Streams.h"

namespace vyn {
namespace {

struct Hit {
  std::string term;
  std::vector<int32_t> positions;
  bool operator==(const Hit&) const = default;
};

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
  EXPECT_EQ(refine.DlgBuilderOptions().ToBits(), 339);
  refine.SetName("Refine1");
  EXPECT_EQ(ComponentToText(refine), "object Refine1: TVYNRefine\nend\n");
}

TEST(VYNRefineTest, FormFileKeepsTheProperties) {
  TVYNRefine refine;
  refine.SetName("Refine1");
  refine.SetNearestLength(10);
  refine.SetMatchCase(true);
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
    stream.SetPosition(0);
    TVYNRefine loaded;
    ReadComponent(stream, loaded);
    EXPECT_EQ(loaded.Name(), "Refine1");
    EXPECT_EQ(loaded.NearestLength(), 10);
    EXPECT_TRUE(loaded.MatchCase());
    EXPECT_FALSE(loaded.WholeWordsOnly());
    EXPECT_EQ(loaded.Template(), refine.Template());
    EXPECT_EQ(loaded.TextEncoding(), teUTF8);
  }
}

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
    EXPECT_EQ(refine.SearchTemplate(c.text), c.matches) << c.templateText;
  }
}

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
  EXPECT_TRUE(refine.ParseTemplate(""));
  EXPECT_EQ(refine.ParseMessages().Count(), 0);
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Each limit of the compiler at its edge and one past it, compiled and run
// through the component: the edge compiles and its code runs to the right
// answer, one past it is refused with its own message and matches nothing.
TEST(VYNRefineTest, LimitsAtTheEdgeAndOnePast) {
  const std::string word(1 << 20, 'a');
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
  EXPECT_EQ(refine.TemplateCode().Count(), 5);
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
  ASSERT_TRUE(refine.SearchTemplateInStream(stream, details));
  EXPECT_EQ(Hits(details), (std::vector<Hit>{{"MEMO", {0}}, {"REPORT*", {14}}}));
  EXPECT_EQ(details[1].Positions[0].FoundText, "report");
  // A stream's bytes fold a..z only: an accented template letter matches its
  // upper-case form alone.
  TMemoryStream accented;
  accented.WriteBuffer("\xE9t\xE9", 3);
  refine.SetTemplate("\xE9t\xE9");
  EXPECT_FALSE(refine.SearchTemplateInStream(accented, details));
}

TEST(VYNRefineTest, SetTemplateComparesExactly) {
  TVYNRefine refine;
  refine.SetTemplate("abc");
  refine.SetTemplate("ABC");
  EXPECT_EQ(refine.Template(), "ABC");
  // The base's template accessors stay those of the base.
  TVYNSearchBaseDlgComponent& base = refine;
  base.SetTemplate("other");
  EXPECT_EQ(base.GetTemplate(), "");
  EXPECT_EQ(refine.Template(), "ABC");
}

TEST(VYNRefineTest, ShowDialogWithoutTheBuilderChangesNothing) {
  TVYNShowDialogHook previous = VYNQSetShowDialogHook(nullptr);
  TVYNRefine refine;
  refine.SetTemplate("x");
  EXPECT_FALSE(refine.ShowDialog());
  EXPECT_EQ(refine.Template(), "x");
  VYNQSetShowDialogHook(previous);
}

}  // namespace
}  // namespace vyn
