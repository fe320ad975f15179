// The glob engine alone: the kind each pattern takes and the text it keeps,
// which decide what a match costs though not its answer, and the bytes a
// subject can start and end with, by which the rule sets index patterns.
#include "walk/ignore/Glob.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vyn::walk {
namespace {

const char* Name(GlobKind kind) {
  switch (kind) {
    case GlobKind::kLiteral: return "literal";
    case GlobKind::kPrefix: return "prefix";
    case GlobKind::kSuffix: return "suffix";
    case GlobKind::kWildcard: return "wildcard";
    case GlobKind::kPathLiteral: return "path literal";
    case GlobKind::kPathPrefix: return "path prefix";
    case GlobKind::kPathWildcard: return "path wildcard";
  }
  return "?";
}

// "kind:text", or "never" for a pattern that can never match.
std::string Dump(const std::optional<Glob>& glob) {
  return glob ? std::string(Name(glob->Kind())) + ":" + glob->Text() : "never";
}

// "*" for every byte, the members when they are few, else "all but" the rest.
std::string Dump(const ByteSet& set) {
  if (set.Count() == 256) return "*";
  bool few = set.Count() <= 128;
  std::string text = few ? "" : "all but ";
  for (int byte = 0; byte < 256; ++byte) {
    if (set.Has(static_cast<unsigned char>(byte)) == few) text += static_cast<char>(byte);
  }
  return text;
}

TEST(GlobTest, PatternsTakeTheCheapestKind) {
  struct Row {
    const char* pattern;
    const char* want;
  };
  const Row rows[] = {
      // Names: plain, escaped, or found at any depth.
      {"Makefile", "literal:Makefile"},
      {"\\*", "literal:*"},
      {"a\\ b", "literal:a b"},
      {"**/foo", "literal:foo"},
      {"**/**/foo", "literal:foo"},
      // A star at one end, runs of stars being one.
      {"foo*", "prefix:foo"},
      {"foo**", "prefix:foo"},
      {"**", "prefix:"},
      {"*", "suffix:"},
      {"*.tar.gz", "suffix:.tar.gz"},
      {"**.o", "suffix:.o"},
      {"***/*.o", "suffix:.o"},
      {"*a*", "wildcard:"},
      {"a?c", "wildcard:"},
      {"*.[oa]", "wildcard:"},
      // Paths: a '/' anywhere, even escaped, but a trailing one is the rules'.
      {"/build", "path literal:build"},
      {"doc/frotz", "path literal:doc/frotz"},
      {"a\\/b", "path literal:a/b"},
      {"build/**", "path prefix:build/"},
      {"/**", "path prefix:"},
      {"doc/*.md", "path wildcard:doc/"},
      {"a/**/b", "path wildcard:a/"},
      {"**/x/y", "path wildcard:"},
      {"x/**/**", "path wildcard:x/"},
      // Patterns that can never match.
      {"x[", "never"},
      {"[[:nope:]]", "never"},
      {"foo\\", "never"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Dump(Glob::Parse(row.pattern)), row.want) << row.pattern;
  }
}

TEST(GlobTest, EndsBoundTheSubject) {
  struct Row {
    const char* pattern;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"*.o", "*", "o"},
      {"foo*", "f", "*"},
      {"[ba]*[0-2]", "ab", "012"},
      {"[!a]b", "all but /a", "b"},
      {"?x*", "*", "*"},
      {"doc/*.md", "d", "d"},
      {"**/x/[zy]", "*", "yz"},
      {"build/**", "b", "*"},
  };
  for (const Row& row : rows) {
    std::optional<Glob> glob = Glob::Parse(row.pattern);
    ASSERT_TRUE(glob) << row.pattern;
    EXPECT_EQ(Dump(glob->FirstBytes()), row.first) << row.pattern;
    EXPECT_EQ(Dump(glob->LastBytes()), row.last) << row.pattern;
  }
}

}  // namespace
}  // namespace vyn::walk
