// Ignore files: git's documented pattern examples, nesting and precedence,
// the loaders on fixture trees, and agreement with git check-ignore on
// scratch repositories.
#include "walk/ignore/Rules.h"
#include "walk/ignore/WorkTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace vyn::walk {

void PrintTo(IgnoreMatch match, std::ostream* out) {
  *out << (match == IgnoreMatch::kIgnored ? "ignored" : match == IgnoreMatch::kIncluded ? "included" : "none");
}

namespace {

namespace fs = std::filesystem;

constexpr bool kDir = true;
constexpr bool kFile = false;

// What a walk makes of an entry: IgnoreStack's answer, or kBelow when a
// directory above it is ignored, so that the walk never gets there.
enum class Want { kNone, kIgnored, kIncluded, kBelow };

const char* Name(Want want) {
  switch (want) {
    case Want::kNone: return "none";
    case Want::kIgnored: return "ignored";
    case Want::kIncluded: return "included";
    case Want::kBelow: return "below an ignored directory";
  }
  return "?";
}

void PrintTo(Want want, std::ostream* out) { *out << Name(want); }

Want FromMatch(IgnoreMatch match) {
  return match == IgnoreMatch::kIgnored    ? Want::kIgnored
         : match == IgnoreMatch::kIncluded ? Want::kIncluded
                                           : Want::kNone;
}

// Ignore files by their path in the tree: "sub/.gitignore", "sub/.ignore",
// and ".git/info/exclude" for the work tree's exclude file.
using Files = std::map<std::string, std::string>;

std::vector<IgnoreRules> RulesOf(const Files& files, const std::string& dir) {
  std::vector<IgnoreRules> rules;
  std::string prefix = dir.empty() ? "" : dir + "/";
  for (const char* name : {kDotIgnoreName, kGitignoreName}) {
    auto file = files.find(prefix + name);
    if (file != files.end()) rules.push_back(IgnoreRules::Parse(file->second));
  }
  return rules;
}

// Walks down to path as the file walk does: pushes each directory's rules on
// entering it and stops at a directory that the rules ignore.
Want WalkTo(const Files& files, const std::string& path, bool isDir) {
  IgnoreStack stack;
  auto exclude = files.find(".git/info/exclude");
  if (exclude != files.end()) stack.PushAncestor("", {IgnoreRules::Parse(exclude->second)});
  stack.Push("", RulesOf(files, ""));
  for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (stack.Match(dir, kDir) == IgnoreMatch::kIgnored) return Want::kBelow;
    stack.Push(dir, RulesOf(files, dir));
  }
  return FromMatch(stack.Match(path, isDir));
}

struct Row {
  const char* rules;  // the root's .gitignore
  const char* path;
  bool isDir;
  Want want;
};

// Checks each row with its rules as the root's .gitignore.
void ExpectRows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    Want got = WalkTo({{".gitignore", row.rules}}, row.path, row.isDir);
    EXPECT_EQ(got, row.want) << "rules \"" << row.rules << "\", " << (row.isDir ? "directory " : "file ")
                             << row.path << ": got " << Name(got) << ", want " << Name(row.want);
  }
}

constexpr Want kNone = Want::kNone;
constexpr Want kIgnored = Want::kIgnored;
constexpr Want kIncluded = Want::kIncluded;
constexpr Want kBelow = Want::kBelow;

// ---------------------------------------------------------------- pattern format

TEST(IgnoreRulesTest, DocumentedPatternFormat) {
  const Row rows[] = {
      // Blank lines and comments; '\' before a leading '#' or '!'.
      {"\n\n# foo\n", "foo", kFile, kNone},
      {"# foo\nfoo", "foo", kFile, kIgnored},
      {"#foo", "#foo", kFile, kNone},
      {"\\#foo", "#foo", kFile, kIgnored},
      {" #foo", " #foo", kFile, kIgnored},
      {"\\!important!.txt", "!important!.txt", kFile, kIgnored},
      // Trailing spaces are cut unless escaped; tabs stay; CRLF and a byte
      // order mark are read as text editors write them.
      {"foo   ", "foo", kFile, kIgnored},
      {"foo\\ ", "foo ", kFile, kIgnored},
      {"foo\\ ", "foo", kFile, kNone},
      {"foo\\  ", "foo ", kFile, kIgnored},
      {"foo \\ ", "foo  ", kFile, kIgnored},
      {"foo\\\\  ", "foo\\", kFile, kIgnored},
      {"foo\t", "foo\t", kFile, kIgnored},
      {"foo\t", "foo", kFile, kNone},
      {"a\r\nfoo\r\n", "foo", kFile, kIgnored},
      {"\xEF\xBB\xBF" "foo", "foo", kFile, kIgnored},
      // Negation: the last matching pattern decides.
      {"*.html\n!foo.html", "foo.html", kFile, kIncluded},
      {"*.html\n!foo.html", "bar.html", kFile, kIgnored},
      {"*.html\n!foo.html", "foo.txt", kFile, kNone},
      {"!foo.html\n*.html", "foo.html", kFile, kIgnored},
      {"!important", "important", kFile, kIncluded},
      {"!\n/\n", "x", kFile, kNone},
      // A trailing '/' matches directories only (and a link is no directory).
      {"foo/", "foo", kDir, kIgnored},
      {"foo/", "foo", kFile, kNone},
      {"foo/", "a/foo", kDir, kIgnored},
      {"foo/", "foo/bar", kFile, kBelow},
      {"frotz/", "a/frotz", kDir, kIgnored},
      {"doc/frotz/", "doc/frotz", kDir, kIgnored},
      {"doc/frotz/", "doc/frotz", kFile, kNone},
      {"doc/frotz/", "a/doc/frotz", kDir, kNone},
      // A '/' at the start or in the middle anchors; otherwise any level.
      {"foo", "a/b/foo", kFile, kIgnored},
      {"/foo", "foo", kFile, kIgnored},
      {"/foo", "a/foo", kFile, kNone},
      {"hello.*", "a/hello.java", kFile, kIgnored},
      {"/hello.*", "hello.txt", kFile, kIgnored},
      {"/hello.*", "hello.c", kFile, kIgnored},
      {"/hello.*", "a/hello.java", kFile, kNone},
      {"doc/frotz", "doc/frotz", kFile, kIgnored},
      {"/doc/frotz", "doc/frotz", kFile, kIgnored},
      {"doc/frotz", "a/doc/frotz", kFile, kNone},
      {"foo/*", "foo/test.json", kFile, kIgnored},
      {"foo/*", "foo/bar", kDir, kIgnored},
      {"foo/*", "foo", kDir, kNone},
      // "*", "?" and "[...]" never match '/'.
      {"*.[oa]", "lib.a", kFile, kIgnored},
      {"*.[oa]", "src/internal.o", kFile, kIgnored},
      {"*.[oa]", "file.c", kFile, kNone},
      {"a/*/c", "a/b/c", kFile, kIgnored},
      {"a/*/c", "a/b/x/c", kFile, kNone},
      {"a?c", "abc", kFile, kIgnored},
      {"x/a?c", "x/a/c", kFile, kNone},
      {"x/a[/]c", "x/a/c", kFile, kNone},
      {"x/a[!b]c", "x/a/c", kFile, kNone},
      {"x/a[!b]c", "x/axc", kFile, kIgnored},
      // Brackets: ranges, '!' and '^', a leading ']', '-' at an end, '\'.
      {"[a-c]x", "bx", kFile, kIgnored},
      {"[a-c]x", "dx", kFile, kNone},
      {"[!a-c]x", "bx", kFile, kNone},
      {"[^a-c]x", "dx", kFile, kIgnored},
      {"[]]", "]", kFile, kIgnored},
      {"[!]]", "]", kFile, kNone},
      {"[!]]", "x", kFile, kIgnored},
      {"[a-]", "-", kFile, kIgnored},
      {"[-a]", "-", kFile, kIgnored},
      {"[\\]a]", "]", kFile, kIgnored},
      {"[a\\-c]", "b", kFile, kNone},
      {"[[:digit:]]*", "9lives", kFile, kIgnored},
      {"[[:digit:]x]", "x", kFile, kIgnored},
      {"[[:space:]]", " ", kFile, kIgnored},
      {"[[:space:]]", "\v", kFile, kNone},
      {"[[:alpha:]]", "\xC3", kFile, kNone},
      {"[[:x]", ":", kFile, kIgnored},
      // Patterns that can never match, as in git.
      {"x[", "x[", kFile, kNone},
      {"x[ab", "xa", kFile, kNone},
      {"[[:nope:]]", "a", kFile, kNone},
      {"foo\\", "foo\\", kFile, kNone},
      {"foo\\", "foo", kFile, kNone},
      // Escapes.
      {"\\*", "*", kFile, kIgnored},
      {"\\*", "a", kFile, kNone},
      {"a\\?", "a?", kFile, kIgnored},
      {"a\\?", "ab", kFile, kNone},
      {"\\a\\b", "ab", kFile, kIgnored},
      // Bytes, case-sensitive: '?' is one byte of a UTF-8 character.
      {"caf\xC3\xA9", "caf\xC3\xA9", kFile, kIgnored},
      {"caf?", "caf\xC3\xA9", kFile, kNone},
      {"caf??", "caf\xC3\xA9", kFile, kIgnored},
      {"Foo", "foo", kFile, kNone},
      {"*.C", "a.c", kFile, kNone},
  };
  ExpectRows(rows);
}

TEST(IgnoreRulesTest, DocumentedTwoAsterisks) {
  const Row rows[] = {
      // A leading "**/" matches in all directories.
      {"**/foo", "foo", kFile, kIgnored},
      {"**/foo", "a/b/foo", kDir, kIgnored},
      {"**/foo/bar", "foo/bar", kFile, kIgnored},
      {"**/foo/bar", "x/y/foo/bar", kFile, kIgnored},
      {"**/foo/bar", "x/bar", kFile, kNone},
      {"**/foo/bar", "foo/x/bar", kFile, kNone},
      {"/**/foo", "a/foo", kFile, kIgnored},
      // A trailing "/**" matches everything inside, not the directory.
      {"abc/**", "abc/x", kFile, kIgnored},
      {"abc/**", "abc/x", kDir, kIgnored},
      {"abc/**", "abc", kDir, kNone},
      {"abc/**", "x/abc/y", kFile, kNone},
      {"a*/**", "ab", kDir, kNone},
      {"a*/**", "ab/c", kFile, kIgnored},
      {"abc/**/", "abc/x", kFile, kNone},
      {"abc/**/", "abc/x", kDir, kIgnored},
      // "/**/" matches zero or more directories.
      {"a/**/b", "a/b", kFile, kIgnored},
      {"a/**/b", "a/x/b", kFile, kIgnored},
      {"a/**/b", "a/x/y/b", kFile, kIgnored},
      {"a/**/b", "a/xb", kFile, kNone},
      {"a/**/b", "b", kFile, kNone},
      {"a/**/b/**/c", "a/b/c", kFile, kIgnored},
      {"a/**/b/**/c", "a/x/b/y/z/c", kFile, kIgnored},
      {"a/**/**/b", "a/b", kFile, kIgnored},
      {"**", "x", kFile, kIgnored},
      {"/**", "x", kDir, kIgnored},
      // Other runs of asterisks are one "*".
      {"a**b", "axxb", kFile, kIgnored},
      {"a/**b", "a/xb", kFile, kIgnored},
      {"a/**b", "a/x/b", kFile, kNone},
      {"a/b**/c", "a/bx/y/c", kFile, kNone},
      {"foo***", "foobar", kFile, kIgnored},
      {"***/foo", "a/b/foo", kFile, kIgnored},
  };
  ExpectRows(rows);
}

// "foo/*" does not match foo/bar/hello.c itself; the walk never gets there
// because foo/bar is ignored.
TEST(IgnoreRulesTest, PatternMatchesOnlyItsOwnLevel) {
  IgnoreRules rules = IgnoreRules::Parse("foo/*\n");
  EXPECT_EQ(rules.Match("foo/bar/hello.c", "hello.c", kFile), IgnoreMatch::kNone);
  EXPECT_EQ(rules.Match("foo/bar", "bar", kDir), IgnoreMatch::kIgnored);
  EXPECT_EQ(WalkTo({{".gitignore", "foo/*"}}, "foo/bar/hello.c", kFile), kBelow);
}

// ---------------------------------------------------------------- nesting and precedence

struct NestedRow {
  Files files;
  const char* path;
  bool isDir;
  Want want;
};

TEST(IgnoreRulesTest, NestedFilesAndPrecedence) {
  const NestedRow rows[] = {
      // Deeper files override shallower ones.
      {{{".gitignore", "*.log"}, {"sub/.gitignore", "!keep.log"}}, "sub/keep.log", kFile, kIncluded},
      {{{".gitignore", "*.log"}, {"sub/.gitignore", "!keep.log"}}, "keep.log", kFile, kIgnored},
      {{{".gitignore", "*.log"}, {"sub/.gitignore", "!keep.log"}}, "sub/x/a.log", kFile, kIgnored},
      {{{".gitignore", "!keep.log"}, {"sub/.gitignore", "*.log"}}, "sub/keep.log", kFile, kIgnored},
      // A pattern is relative to its own file's directory.
      {{{"sub/.gitignore", "/build"}}, "sub/build", kDir, kIgnored},
      {{{"sub/.gitignore", "/build"}}, "build", kDir, kNone},
      {{{"sub/.gitignore", "/build"}}, "sub/x/build", kDir, kNone},
      {{{"sub/.gitignore", "a/b"}}, "sub/a/b", kFile, kIgnored},
      {{{"sub/.gitignore", "a/b"}}, "a/b", kFile, kNone},
      {{{"a/.gitignore", "**/c"}}, "a/b/c", kFile, kIgnored},
      // The documented kernel example: a deeper file includes again.
      {{{".gitignore", "vmlinux*"}, {"arch/foo/kernel/.gitignore", "!/vmlinux*"}},
       "arch/foo/kernel/vmlinux.lds.S", kFile, kIncluded},
      {{{".gitignore", "vmlinux*"}, {"arch/foo/kernel/.gitignore", "!/vmlinux*"}},
       "arch/foo/vmlinux.lds.S", kFile, kIgnored},
      {{{".gitignore", "vmlinux*"}, {"arch/foo/kernel/.gitignore", "!/vmlinux*"}},
       "arch/foo/kernel/x/vmlinux.lds.S", kFile, kIgnored},
      // The documented exclude file and Documentation/.gitignore.
      {{{".git/info/exclude", "*.[oa]"}, {"Documentation/.gitignore", "*.html\n!foo.html"}},
       "Documentation/foo.html", kFile, kIncluded},
      {{{".git/info/exclude", "*.[oa]"}, {"Documentation/.gitignore", "*.html\n!foo.html"}},
       "Documentation/gitignore.html", kFile, kIgnored},
      {{{".git/info/exclude", "*.[oa]"}, {"Documentation/.gitignore", "*.html\n!foo.html"}},
       "src/internal.o", kFile, kIgnored},
      // Everything but foo/bar.
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "x", kFile, kIgnored},
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "foo", kDir, kIncluded},
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "foo/y", kFile, kIgnored},
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "foo/bar", kDir, kIncluded},
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "foo/bar/z", kFile, kNone},
      {{{".gitignore", "/*\n!/foo\n/foo/*\n!/foo/bar"}}, "x/z", kFile, kBelow},
      // Nothing includes a file again below an ignored directory.
      {{{".gitignore", "build/\n!build/keep"}}, "build/keep", kFile, kBelow},
      {{{".gitignore", "build/"}, {"build/.gitignore", "!keep"}}, "build/keep", kFile, kBelow},
      // At one level .ignore comes before .gitignore, which comes before
      // the exclude file; a deeper level comes before both.
      {{{".gitignore", "!x"}, {".ignore", "x"}}, "x", kFile, kIgnored},
      {{{".gitignore", "x"}, {".ignore", "!x"}}, "x", kFile, kIncluded},
      {{{".gitignore", "x"}, {".ignore", "y"}}, "x", kFile, kIgnored},
      {{{".git/info/exclude", "*.o"}, {".gitignore", "!keep.o"}}, "keep.o", kFile, kIncluded},
      {{{".git/info/exclude", "!main.o"}, {".gitignore", "*.o"}}, "main.o", kFile, kIgnored},
      {{{".git/info/exclude", "*.o"}, {".gitignore", "*.c"}}, "sub/a.o", kFile, kIgnored},
      {{{".ignore", "*.tmp"}, {"sub/.gitignore", "!a.tmp"}}, "sub/a.tmp", kFile, kIncluded},
  };
  for (const NestedRow& row : rows) {
    Want got = WalkTo(row.files, row.path, row.isDir);
    std::string files;
    for (const auto& [path, text] : row.files) files += path + ": \"" + text + "\" ";
    EXPECT_EQ(got, row.want) << files << (row.isDir ? "directory " : "file ") << row.path << ": got "
                             << Name(got) << ", want " << Name(row.want);
  }
}

// A walk that starts below the top of the work tree sees the ancestors'
// patterns from their own directories.
TEST(IgnoreRulesTest, AncestorsSeePathsFromTheirOwnDirectory) {
  IgnoreStack stack("x/y");
  stack.PushAncestor("", {IgnoreRules::Parse("*.o\n")});
  stack.PushAncestor("", {IgnoreRules::Parse("/x/y/gen\nx/*/tmp/\n/top\n")});
  stack.PushAncestor("x", {IgnoreRules::Parse("y/only/\n!keep.o\n")});
  stack.Push("", {IgnoreRules::Parse("local\n")});
  struct {
    const char* path;
    bool isDir;
    IgnoreMatch want;
  } rows[] = {
      {"gen", kFile, IgnoreMatch::kIgnored},
      {"tmp", kDir, IgnoreMatch::kIgnored},
      {"tmp", kFile, IgnoreMatch::kNone},
      {"top", kFile, IgnoreMatch::kNone},
      {"only", kDir, IgnoreMatch::kIgnored},
      {"a.o", kFile, IgnoreMatch::kIgnored},
      {"keep.o", kFile, IgnoreMatch::kIncluded},
      {"local", kFile, IgnoreMatch::kIgnored},
      {"sub/gen", kFile, IgnoreMatch::kNone},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(stack.Match(row.path, row.isDir), row.want) << row.path;
  }
}

TEST(IgnoreRulesTest, PopRemovesWhatTheLastPushAdded) {
  IgnoreStack stack;
  EXPECT_TRUE(stack.Empty());
  stack.Push("", {IgnoreRules::Parse("*.log\n")});
  stack.Push("a", {});
  stack.Push("a/b", {IgnoreRules::Parse("!x.log\n"), IgnoreRules::Parse("# nothing\n")});
  EXPECT_EQ(stack.Match("a/b/x.log", kFile), IgnoreMatch::kIncluded);
  IgnoreStack copy = stack;
  stack.Pop();
  EXPECT_EQ(stack.Match("a/x.log", kFile), IgnoreMatch::kIgnored);
  EXPECT_EQ(copy.Match("a/b/x.log", kFile), IgnoreMatch::kIncluded);
  stack.Pop();
  stack.Pop();
  EXPECT_TRUE(stack.Empty());
  EXPECT_EQ(stack.Match("x.log", kFile), IgnoreMatch::kNone);
}

// ---------------------------------------------------------------- random rules

// Patterns, names and paths over a small alphabet, so that they meet often.
class RandomRules {
 public:
  explicit RandomRules(unsigned seed) : random_(seed) {}

  int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  bool Chance(int percent) { return Between(0, 99) < percent; }
  std::string Name() { return Pick({"a", "b", "ab", "ba", "a.b", "b.a", ".a", "aa.b"}); }
  std::string Path() {
    std::string path = Name();
    for (int count = Between(0, 3); count > 0; --count) path += "/" + Name();
    return path;
  }
  // Two to sixteen patterns, one a line.
  std::string Rules() {
    std::string text;
    for (int count = Between(2, 16); count > 0; --count) text += Pattern() + "\n";
    return text;
  }

 private:
  std::string Pick(const std::vector<std::string>& choices) {
    return choices[static_cast<size_t>(Between(0, static_cast<int>(choices.size()) - 1))];
  }
  std::string Pattern() {
    std::string text = Chance(20) ? "!" : "";
    if (Chance(25)) text += "/";
    for (int count = Between(1, 3); count > 0; --count) {
      text += Segment();
      if (count > 1) text += "/";
    }
    if (Chance(25)) text += "/";
    return text;
  }
  // One component: "**", or up to three pieces, no two stars in a row.
  std::string Segment() {
    if (Chance(20)) return "**";
    std::string text;
    for (int count = Between(1, 3); count > 0; --count) {
      std::string piece = Pick({"a", "b", ".", "*", "?", "[ab]", "[!a]", "a", "b", "\\b", "[a-b]",
                                "[[:alpha:]]", "[!.]"});
      if (piece == "*" && !text.empty() && text.back() == '*') continue;
      text += piece;
    }
    return text;
  }

  std::mt19937 random_;
};

// Rule sets large enough are indexed by byte; patterns that can match none
// of the random paths put in front of a set make it so, and must change no
// answer.
TEST(IgnoreRulesTest, IndexedRulesAnswerAsTriedInTurn) {
  const std::string padding =
      "x*y\n*x\nx*\n/x/**/y*\n[xy]?z\nx/**\n*.x?\n!**/x*/y\n";
  RandomRules random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text = random.Rules();
    IgnoreRules plain = IgnoreRules::Parse(text);
    IgnoreRules indexed = IgnoreRules::Parse(padding + text);
    for (int probe = 0; probe < 20; ++probe) {
      std::string path = random.Path();
      std::string name = path.substr(path.rfind('/') + 1);
      bool isDir = random.Chance(50);
      ASSERT_EQ(indexed.Match(path, name, isDir), plain.Match(path, name, isDir))
          << text << (isDir ? "directory " : "file ") << path;
    }
  }
}

// ---------------------------------------------------------------- loading

class IgnoreFilesTest : public testing::TempTreeTest {
 protected:
  int OpenRoot() { return open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  std::vector<std::string> ErrorTexts(const std::vector<IgnoreFileError>& errors) {
    std::vector<std::string> texts;
    for (const IgnoreFileError& error : errors) texts.push_back(error.path + ": " + error.reason);
    return texts;
  }
};

TEST_F(IgnoreFilesTest, DirectoryRulesComeInOrderAndProblemsAreReported) {
  File(".ignore", "!x\n");
  File(".gitignore", "x\ny\n");
  int dir = OpenRoot();
  ASSERT_GE(dir, 0);
  std::vector<IgnoreFileError> errors;
  std::vector<IgnoreRules> rules = LoadDirectoryRules(dir, "top", IgnoreFiles{}, errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Size(), 1u);
  EXPECT_EQ(rules[1].Size(), 2u);
  EXPECT_EQ(LoadDirectoryRules(dir, "top", {.dotIgnore = false, .gitignore = true}, errors).size(), 1u);
  close(dir);

  // Links are not followed, FIFOs not opened, and the size is bounded.
  Dir("link");
  Link("../.gitignore", "link/.gitignore");
  Dir("fifo");
  Fifo("fifo/.ignore");
  Dir("dir");
  Dir("dir/.gitignore");
  Dir("large");
  Sparse("large/.gitignore", kMaxIgnoreFileBytes + 1);
  Dir("empty");
  File("empty/.gitignore", "# only a comment\n");
  for (const char* name : {"link", "fifo", "dir", "large", "empty"}) {
    dir = open(Path(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_TRUE(LoadDirectoryRules(dir, name, IgnoreFiles{}, errors).empty()) << name;
    close(dir);
  }
  EXPECT_EQ(ErrorTexts(errors), (std::vector<std::string>{
                                    "link/.gitignore: symbolic link not followed",
                                    "fifo/.ignore: not a regular file",
                                    "dir/.gitignore: not a regular file",
                                    "large/.gitignore: file too large (limit is 16 MiB)",
                                }));
}

TEST_F(IgnoreFilesTest, UnreadableFileIsReportedNotFatal) {
  File(".gitignore", "x\n", 0);
  File(".ignore", "y\n");
  std::string result = testing::AsUnprivileged([&] {
    int dir = OpenRoot();
    if (dir < 0) return std::string("cannot open the tree");
    std::vector<IgnoreFileError> errors;
    std::vector<IgnoreRules> rules = LoadDirectoryRules(dir, root_, IgnoreFiles{}, errors);
    close(dir);
    std::string text = std::to_string(rules.size()) + " loaded";
    for (const std::string& error : ErrorTexts(errors)) text += "; " + error;
    return text;
  });
  if (result == testing::kCouldNotDropPrivileges || result == "cannot open the tree") GTEST_SKIP() << result;
  EXPECT_EQ(result, "1 loaded; " + root_ + "/.gitignore: Permission denied");
}

TEST_F(IgnoreFilesTest, FindsTheWorkTreeAndItsGitDirectory) {
  Dir("repo");
  Dir("repo/.git");
  Dir("repo/x");
  Dir("repo/x/y");
  std::optional<WorkTree> tree = FindWorkTree(Path("repo/x/y"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root, fs::canonical(Path("repo")).string());
  EXPECT_EQ(tree->gitDir, tree->root + "/.git");
  EXPECT_EQ(tree->dirInTree, "x/y");
  tree = FindWorkTree(Path("repo"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->dirInTree, "");

  // A linked work tree: .git is a file naming its git directory, whose
  // commondir names the shared one that holds info/exclude.
  Dir("main");
  Dir("main/.git");
  Dir("main/.git/worktrees");
  Dir("main/.git/worktrees/wt");
  File("main/.git/worktrees/wt/commondir", "../..\n");
  Dir("wt");
  File("wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  tree = FindWorkTree(Path("wt"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(fs::canonical(tree->gitDir), fs::canonical(Path("main/.git")));
  // A submodule's .git file, with an absolute path and no commondir.
  Dir("module");
  File("module/.git", "gitdir: " + Path("main/.git") + "\r\n");
  tree = FindWorkTree(Path("module"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->gitDir, Path("main/.git"));

  // Outside any work tree of ours (the temporary directory itself might lie
  // in someone's).
  Dir("plain");
  tree = FindWorkTree(Path("plain"));
  if (tree) {
    EXPECT_EQ(fs::canonical(root_).string().rfind(tree->root, 0), 0u) << tree->root;
  }
  EXPECT_FALSE(FindWorkTree(Path("missing")));
}

TEST_F(IgnoreFilesTest, AncestorStackReadsUpToTheWorkTreeRoot) {
  Dir("repo");
  Dir("repo/.git");
  Dir("repo/.git/info");
  File("repo/.git/info/exclude", "*.o\n");
  File("repo/.gitignore", "/x/y/gen\n*.log\n");
  Dir("repo/x");
  File("repo/x/.ignore", "!keep.log\n");
  Dir("repo/x/y");
  File("repo/x/y/.gitignore", "own\n");  // the walk pushes the start's own
  std::vector<IgnoreFileError> errors;
  IgnoreStack stack = AncestorStack(Path("repo/x/y"), IgnoreFiles{}, errors);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(stack.Match("gen", kDir), IgnoreMatch::kIgnored);
  EXPECT_EQ(stack.Match("a.log", kFile), IgnoreMatch::kIgnored);
  EXPECT_EQ(stack.Match("z/keep.log", kFile), IgnoreMatch::kIncluded);
  EXPECT_EQ(stack.Match("a.o", kFile), IgnoreMatch::kIgnored);
  EXPECT_EQ(stack.Match("own", kFile), IgnoreMatch::kNone);

  IgnoreStack noExclude = AncestorStack(Path("repo/x/y"), {.gitExclude = false}, errors);
  EXPECT_EQ(noExclude.Match("a.o", kFile), IgnoreMatch::kNone);
  // At the root only the exclude file lies above the walk.
  IgnoreStack atRoot = AncestorStack(Path("repo"), IgnoreFiles{}, errors);
  EXPECT_EQ(atRoot.Match("x/a.o", kFile), IgnoreMatch::kIgnored);
  EXPECT_EQ(atRoot.Match("a.log", kFile), IgnoreMatch::kNone);
  EXPECT_TRUE(AncestorStack(Path("missing"), IgnoreFiles{}, errors).Empty());
  EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------- against git

// Scratch repositories checked entry by entry with git check-ignore.
class AgainstGitTest : public testing::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    std::string output;
    if (Git({"--version"}, "", output) != 0) GTEST_SKIP() << "git cannot be run here";
    repo_ = Path("repo");
  }

  // Runs git with args and input on its standard input,
  // away from the user's and the system's configuration; its exit status,
  // or 127 when it cannot be started.
  int Git(const std::vector<std::string>& args, const std::string& input, std::string& output) {
    std::string inputPath = Path("git-input");
    {
      int fd = open(inputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) return 127;
      close(fd);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 127;
    pid_t child = fork();
    if (child == 0) {
      int in = open(inputPath.c_str(), O_RDONLY);
      if (in < 0 || dup2(in, 0) < 0 || dup2(ends[1], 1) < 0) _exit(127);
      setenv("HOME", root_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
      setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
      setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
      setenv("LC_ALL", "C", 1);
      std::vector<const char*> argv{"git"};
      for (const std::string& arg : args) argv.push_back(arg.c_str());
      argv.push_back(nullptr);
      execvp("git", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(ends[1]);
    output.clear();
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

  // A fresh repository "repo" in the tree.
  void InitRepo() {
    fs::remove_all(Path("repo"));
    Dir("repo");
    std::string output;
    ASSERT_EQ(Git({"-C", repo_, "init", "-q"}, "", output), 0) << output;
  }

  struct Entry {
    std::string path;
    Want want;
  };

  // Walks repo as the file walk does, answering for every entry it reaches.
  void Walk(IgnoreStack& stack, const std::string& dir, std::vector<Entry>& entries) {
    std::string full = dir.empty() ? Path("repo") : Path("repo/" + dir);
    int fd = open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << full;
    std::vector<IgnoreFileError> errors;
    stack.Push(dir, LoadDirectoryRules(fd, full, IgnoreFiles{}, errors));
    EXPECT_TRUE(errors.empty());
    DIR* listing = fdopendir(fd);
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    while (dirent* entry = readdir(listing)) names.push_back(entry->d_name);
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name == "." || name == ".." || (dir.empty() && name == ".git")) continue;
      std::string path = dir.empty() ? name : dir + "/" + name;
      struct stat status {};
      ASSERT_EQ(lstat((full + "/" + name).c_str(), &status), 0);
      bool isDir = S_ISDIR(status.st_mode);
      IgnoreMatch match = stack.Match(path, isDir);
      entries.push_back({path, FromMatch(match)});
      if (isDir && match != IgnoreMatch::kIgnored) Walk(stack, path, entries);
    }
    stack.Pop();
  }

  // Compares every entry the walk reaches with git's answer for it.
  void CompareWithGit(const std::string& what) {
    std::vector<IgnoreFileError> errors;
    IgnoreStack stack = AncestorStack(Path("repo"), IgnoreFiles{}, errors);
    EXPECT_TRUE(errors.empty());
    std::vector<Entry> entries;
    Walk(stack, "", entries);
    std::string input;
    for (const Entry& entry : entries) input += entry.path + '\0';
    std::string output;
    int status = Git({"-C", repo_, "check-ignore", "--no-index", "--stdin", "-z", "-v", "-n"}, input, output);
    ASSERT_TRUE(status == 0 || status == 1) << output;
    // Four fields per path: source, line, pattern, path; empty when none matched.
    std::vector<std::string> fields;
    for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(output.substr(start, end - start));
    }
    ASSERT_EQ(fields.size(), 4 * entries.size()) << what;
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& pattern = fields[4 * i + 2];
      ASSERT_EQ(fields[4 * i + 3], entries[i].path);
      Want git = pattern.empty() ? kNone : pattern[0] == '!' ? kIncluded : kIgnored;
      EXPECT_EQ(entries[i].want, git) << what << "\n" << entries[i].path << ": ours " << Name(entries[i].want)
                                      << ", git's " << Name(git) << " (" << fields[4 * i] << ":"
                                      << fields[4 * i + 1] << " " << pattern << ")";
    }
  }

  std::string repo_;
};

TEST_F(AgainstGitTest, FixtureRepositoryAgrees) {
  InitRepo();
  File("repo/.git/info/exclude", "*.swp\n!main.o\n");
  File("repo/.gitignore",
       "# objects, but not all\n*.o\n!keep.o\n/build/\ndoc/frotz/\nfrotz/\n\\#hash\n\\!bang\n"
       "trail\\ \nspaces   \n*.[ch]~\n[!x]y.tmp\n**/deep/leaf\ntop/**\na/**/z\n**/cache\n"
       "logs/*.log\n!logs/keep.log\ncaf\xC3\xA9\nlinkdir/\n[[:digit:]][[:upper:]]*\ntail\\\n");
  for (const char* dir : {"build", "doc", "doc/frotz", "a", "a/doc", "a/doc/frotz", "b", "b/frotz", "p",
                          "p/deep", "deep", "top", "top/y", "a/b", "a/b/c", "q", "q/cache", "logs",
                          "logs/sub", "sub", "sub/x", "sub/nested", "sub/build"}) {
    Dir(std::string("repo/") + dir);
  }
  for (const char* file : {"keep.o", "main.o", "a.o", "build/f", "doc/frotz/x", "a/doc/frotz/x", "b/frotz/y",
                           "#hash", "!bang", "trail ", "trail", "spaces", "x.c~", "ay.tmp", "xy.tmp",
                           "p/deep/leaf", "deep/leaf", "top/x", "top/y/z", "a/b/c/z", "a/z", "q/cache/f",
                           "logs/a.log", "logs/keep.log", "logs/sub/b.log", "caf\xC3\xA9", "file.swp",
                           "1Up", "1up", "sub/only-here", "sub/x/only-here", "sub/a.o", "sub/nested/f",
                           "sub/x.tmp", "sub/y.tmp", "sub/build/g", "tail", "tail\\"}) {
    File(std::string("repo/") + file);
  }
  Link("build", "repo/linkdir");
  File("repo/sub/.gitignore", "/only-here\r\n!*.o\r\nnested/\r\nx.tmp\r\n");
  File("repo/sub/x/.gitignore", "!only-here\n");
  CompareWithGit("fixture");
}

// Random patterns over a small alphabet, on random trees: whatever git
// answers, we must too. The corner where git lets a "**" after other
// characters span directories is left out (see Glob).
TEST_F(AgainstGitTest, RandomRepositoriesAgree) {
  RandomRules random(20240613);
  std::vector<std::string> dirs;
  // Two to five entries in dir, some of them directories to the given depth.
  std::function<void(const std::string&, int)> grow = [&](const std::string& dir, int depth) {
    std::set<std::string> used;
    for (int count = random.Between(2, 5); count > 0; --count) {
      std::string name = random.Name();
      if (!used.insert(name).second) continue;
      std::string path = dir + "/" + name;
      if (depth < 3 && random.Chance(45)) {
        Dir(path);
        dirs.push_back(path);
        grow(path, depth + 1);
      } else {
        File(path);
      }
    }
  };
  for (int round = 0; round < 40; ++round) {
    InitRepo();
    dirs.clear();
    grow("repo", 0);
    std::string top = random.Rules();
    File("repo/.gitignore", top);
    std::string what = "round " + std::to_string(round) + "\n.gitignore:\n" + top;
    if (!dirs.empty()) {
      std::string dir = dirs[static_cast<size_t>(random.Between(0, static_cast<int>(dirs.size()) - 1))];
      std::string nested = random.Rules();
      File(dir + "/.gitignore", nested);
      what += dir + "/.gitignore:\n" + nested;
    }
    CompareWithGit(what);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vyn::walk
