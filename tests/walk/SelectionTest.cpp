// Selections of globs and types: braces and case folding as text, the
// answers of ordered globs as ripgrep documents --glob, and the globs that
// are refused with their reasons.
#include "walk/ignore/Selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::walk {
namespace {

TEST(SelectionTest, Braces) {
  const struct {
    const char* pattern;
    std::vector<std::string> expanded;
  } cases[] = {
      {"*.md", {"*.md"}},
      {"*.{md,csv}", {"*.md", "*.csv"}},
      {"a{b,c{d,e}}f", {"abf", "acdf", "acef"}},
      {"{a,b}{c,d}", {"ac", "ad", "bc", "bd"}},
      {"x{,y}", {"x", "xy"}},
      // Escaped braces and braces in a class are bytes; a ',' outside braces too.
      {"\\{a,b\\}", {"\\{a,b\\}"}},
      {"[{]*", {"[{]*"}},
      {"a,b", {"a,b"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expanded;
    std::string reason;
    ASSERT_TRUE(ExpandBraces(c.pattern, expanded, reason)) << c.pattern << ": " << reason;
    EXPECT_EQ(expanded, c.expanded) << c.pattern;
  }
  const struct {
    const char* pattern;
    const char* reason;
  } refused[] = {
      {"*.{md,csv", "an unclosed '{'"},
      {"*.md}", "a '}' that no '{' opens"},
      {"{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}", "too many alternatives (limit is 4096)"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> expanded;
    std::string reason;
    EXPECT_FALSE(ExpandBraces(c.pattern, expanded, reason)) << c.pattern;
    EXPECT_EQ(reason, c.reason) << c.pattern;
  }
}

TEST(SelectionTest, FoldedCase) {
  const struct {
    const char* pattern;
    const char* folded;
  } cases[] = {
      {"*.txt", "*.[tT][xX][tT]"},
      {"A1_", "[Aa]1_"},
      {"[a-c]", "[a-cA-C]"},
      {"[!x0-9]", "[!x0-9X]"},
      {"[[:upper:]]", "[[:upper:][:lower:]]"},
      {"\\q*", "[qQ]*"},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldCase(c.pattern), c.folded) << c.pattern;
}

// One entry asked of a selection: its path below the root, whether it is a
// directory, and the choice wanted.
struct Ask {
  const char* path;
  bool isDir;
  Choice want;
};

void ExpectChoices(const std::vector<SelectionGlob>& globs, const std::vector<Ask>& asks) {
  std::string reason;
  std::optional<GlobSelection> selection = GlobSelection::Make(globs, reason);
  ASSERT_TRUE(selection) << reason;
  for (const Ask& ask : asks) {
    const std::string_view path = ask.path;
    const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    EXPECT_EQ(selection->Match(path, name, ask.isDir), ask.want)
        << globs.front().pattern << " ... on " << ask.path;
  }
}

constexpr bool kDir = true;
constexpr bool kFile = false;

TEST(SelectionTest, ChoicesAsRipgrepDocumentsThem) {
  // A glob without '/' looks at the name at any depth; '!' leaves out.
  ExpectChoices({{"*.md"}}, {{"a.md", kFile, Choice::kSelected},
                             {"doc/b.md", kFile, Choice::kSelected},
                             {"a.MD", kFile, Choice::kNone},
                             {"a.txt", kFile, Choice::kNone}});
  ExpectChoices({{"!*.min.js"}}, {{"app.min.js", kFile, Choice::kLeftOut}, {"app.js", kFile, Choice::kNone}});
  // The later glob wins where several match.
  ExpectChoices({{"*.js"}, {"!*.min.js"}}, {{"app.min.js", kFile, Choice::kLeftOut}, {"app.js", kFile, Choice::kSelected}});
  ExpectChoices({{"!*.min.js"}, {"*.js"}}, {{"app.min.js", kFile, Choice::kSelected}});
  // Braces; case folded only where asked.
  ExpectChoices({{"*.{md,csv}"}}, {{"a.csv", kFile, Choice::kSelected}, {"a.md", kFile, Choice::kSelected},
                                   {"a.txt", kFile, Choice::kNone}});
  ExpectChoices({{"*.txt", true}}, {{"A.TXT", kFile, Choice::kSelected}, {"a.txt", kFile, Choice::kSelected}});
  // A '/' anchors the glob at the root; "**" spans directories; "foo" does
  // not reach into foo (ripgrep's own example: write foo/**).
  ExpectChoices({{"src/*.h"}}, {{"src/a.h", kFile, Choice::kSelected},
                                {"lib/src/a.h", kFile, Choice::kNone},
                                {"src/x/a.h", kFile, Choice::kNone}});
  ExpectChoices({{"src/**/*.h"}}, {{"src/x/y/a.h", kFile, Choice::kSelected}, {"src/a.h", kFile, Choice::kSelected}});
  ExpectChoices({{"foo"}}, {{"foo", kDir, Choice::kSelected}, {"foo/bar", kFile, Choice::kNone}});
  ExpectChoices({{"foo/**"}}, {{"foo/bar", kFile, Choice::kSelected}, {"foo", kDir, Choice::kNone}});
  // A trailing '/' names directories only.
  ExpectChoices({{"!build/"}}, {{"build", kDir, Choice::kLeftOut}, {"build", kFile, Choice::kNone}});
  // A leading '#' and trailing blanks are part of the name.
  ExpectChoices({{"#notes"}, {"x "}}, {{"#notes", kFile, Choice::kSelected},
                                      {"x ", kFile, Choice::kSelected},
                                      {"x", kFile, Choice::kNone}});
}

TEST(SelectionTest, WhetherSomeGlobSelects) {
  std::string reason;
  EXPECT_TRUE(GlobSelection::Make({{"!a"}, {"b"}}, reason)->Selects());
  EXPECT_FALSE(GlobSelection::Make({{"!a"}, {"!b"}}, reason)->Selects());
  EXPECT_TRUE(GlobSelection::Make({{"a/*"}}, reason)->NeedsPath());
  EXPECT_FALSE(GlobSelection::Make({{"*.a"}}, reason)->NeedsPath());
}

TEST(SelectionTest, RefusedGlobs) {
  const struct {
    const char* pattern;
    const char* reason;
  } cases[] = {
      {"[a", "glob '[a': an unclosed '[', an unknown [:class:] or a trailing '\\'"},
      {"*.{a,b", "glob '*.{a,b': an unclosed '{'"},
      {"!", "glob '!': names nothing"},
      {"/", "glob '/': names nothing"},
      {"a\nb", "glob 'a\nb': a glob cannot hold a line feed"},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_FALSE(GlobSelection::Make({{"ok"}, {c.pattern}}, reason)) << c.pattern;
    EXPECT_EQ(reason, c.reason);
  }
}

}  // namespace
}  // namespace vyn::walk
