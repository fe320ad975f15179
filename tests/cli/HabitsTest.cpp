// The habits ripgrep, fd and grep users bring, each option against the
// behaviour their manuals document, one row per option: the command line,
// a small fixture tree, the output. Patterns (-e, -f, -F, -S), selection
// (file types, ripgrep's globs, .gitignore only in a work tree), find's
// walk (links, leading "./", -e, --kind), sorting and the line forms
// (--heading, -b).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"
#include "tests/support/TempTree.h"

namespace vyn {
namespace {

using testing::CommandResult;
using Lines = std::vector<std::string>;

using testing::SortedLines;

// A row: the arguments, the exit status, the lines printed (sorted, as a
// walk's order is no part of the behaviour but with --sort).
struct Row {
  std::vector<std::string> args;
  int status;
  Lines out;
};

class HabitsTest : public testing::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    Dir("src");
    File("src/main.cpp", "#include <string>\nstd::string name;\n// C++ and more\n");
    File("src/util.py", "print(\"don't panic\")\n");
    Dir("docs");
    File("docs/guide.md", "A memo on std::string\n");
    File("docs/NOTES.MD", "Memo in capitals\n");
    File("docs.txt", "memo at the top\n");
    Dir("web");
    File("web/app.min.js", "memo minified\n");
    File("web/app.js", "memo script\n");
    File("web/style.css", "memo style\n");
    File("data.csv", "memo,1\n");
    // No work tree holds the fixture: its .gitignore counts for nothing.
    File(".gitignore", "*.csv\n");
    File(".ignore", "*.log\n");
    File("build.log", "memo log\n");
    Dir(".hidden");
    File(".hidden/h.txt", "memo hidden\n");
    // A work tree inside it, as an unpacked repository has it.
    Dir("repo");
    Dir("repo/.git");
    File("repo/.gitignore", "skip.txt\n");
    File("repo/skip.txt", "memo skipped\n");
    File("repo/keep.txt", "memo kept\n");
  }

  CommandResult Run(std::vector<std::string> args, testing::CommandSetup setup = {}) {
    setup.cwd = root_;
    return testing::RunCommand(std::move(args), setup);
  }

  // Runs each row after command, its output compared sorted.
  void Check(const std::string& command, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      std::vector<std::string> args = row.args;
      args.insert(args.begin(), command);
      const CommandResult result = Run(args);
      EXPECT_EQ(SortedLines(result.out), row.out) << ::testing::PrintToString(args);
      EXPECT_EQ(result.status, row.status) << ::testing::PrintToString(args) << " " << result.err;
      EXPECT_EQ(result.err, "") << ::testing::PrintToString(args);
    }
  }

  const Lines allMemos_ = {"data.csv:memo,1",           "docs.txt:memo at the top", "docs/NOTES.MD:Memo in capitals",
                           "docs/guide.md:A memo on std::string", "repo/keep.txt:memo kept",
                           "web/app.js:memo script",    "web/app.min.js:memo minified", "web/style.css:memo style"};
};

TEST_F(HabitsTest, Patterns) {
  Check("grep", {
      // -F: the whole template one phrase, no quoting rules.
      {{"-F", "std::string"}, 0, {"docs/guide.md:A memo on std::string", "src/main.cpp:std::string name;"}},
      {{"-F", "#include"}, 0, {"src/main.cpp:#include <string>"}},
      {{"-F", "C++"}, 0, {"src/main.cpp:// C++ and more"}},
      {{"-F", "don't"}, 0, {"src/util.py:print(\"don't panic\")"}},
      {{"-F", "memo OR panic"}, 1, {}},
      // -e, repeatable, joined by OR; then every operand is a path.
      {{"-e", "panic", "-e", "capitals"}, 0, {"docs/NOTES.MD:Memo in capitals", "src/util.py:print(\"don't panic\")"}},
      {{"-e", "panic", "src"}, 0, {"src/util.py:print(\"don't panic\")"}},
      {{"-F", "-e", "std::string", "-e", "C++", "src"}, 0, {"src/main.cpp:// C++ and more", "src/main.cpp:std::string name;"}},
      // -r and -R are grep's words for the default.
      {{"-r", "-l", "panic"}, 0, {"src/util.py"}},
      {{"-R", "-l", "panic"}, 0, {"src/util.py"}},
      // -S: case ignored unless a term holds a capital (operators do not count).
      {{"-S", "-l", "memo"}, 0, {"data.csv", "docs.txt", "docs/NOTES.MD", "docs/guide.md", "repo/keep.txt",
                                 "web/app.js", "web/app.min.js", "web/style.css"}},
      {{"-S", "-l", "Memo AND NOT xyz"}, 0, {"docs/NOTES.MD"}},
      {{"-s", "-S", "-l", "MEMO"}, 1, {}},
      {{"-S", "-i", "-l", "MEMO", "docs"}, 0, {"docs/NOTES.MD", "docs/guide.md"}},
  });
  // -f: one template a line, blank lines left out; '-' is standard input,
  // which then holds no subject.
  const std::string templates = testing::TempPath("templates.txt");
  testing::WriteFile(templates, "panic\n\ncapitals\r\n");
  Check("grep", {{{"-f", templates, "src", "docs"}, 0,
                  {"docs/NOTES.MD:Memo in capitals", "src/util.py:print(\"don't panic\")"}}});
  // A file of no template matches nothing, as grep and ripgrep read one.
  testing::WriteFile(templates, "\n\n");
  Check("grep", {{{"-f", templates, "src"}, 1, {}},
                 {{"-f", templates, "--files-without-match", "src"}, 0, {"src/main.cpp", "src/util.py"}},
                 {{"-f", templates, "-e", "panic", "-l", "src"}, 0, {"src/util.py"}}});
  Check("find", {{{"-f", templates, "src"}, 1, {}}});
  std::remove(templates.c_str());
  testing::CommandSetup piped;
  piped.piped = std::string("capitals\n");
  const CommandResult fromInput = Run({"grep", "-f", "-", "-l"}, piped);
  EXPECT_EQ(fromInput.out, "docs/NOTES.MD\n") << fromInput.err;
  // match takes the same.
  Check("match", {{{"-e", "panic", "-e", "capitals", "src/util.py", "docs/NOTES.MD", "docs/guide.md"}, 0,
                   {"docs/NOTES.MD", "src/util.py"}},
                  {{"-F", "don't", "src/util.py"}, 0, {"src/util.py"}}});
}

TEST_F(HabitsTest, PatternErrorsNameTheirTemplate) {
  testing::WriteFile(Path("bad.txt"), "panic\nmemo report\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"grep", "-e", "panic", "-e", "memo report"},
       "vynsearch: -e 'memo report': syntax error at column 6\n  memo report\n       ^\n"
       "hint: join terms with AND, OR or NEAR\n"},
      {{"grep", "-f", "bad.txt"},
       "vynsearch: bad.txt:2: syntax error at column 6\n  memo report\n       ^\nhint: join terms with AND, OR or NEAR\n"},
      {{"grep", "-F", "-e", "it's \"x\"", "-e", "y"},
       "vynsearch: -e 'it's \"x\"': -F: a phrase cannot hold both a double and a single quote\n"},
      {{"grep", "-f", "missing.txt"}, "vynsearch: missing.txt: No such file or directory\n"},
      {{"find", "-t", "panic", "-t", "  "}, "vynsearch: -t '  ': the template is empty\n"},
  };
  for (const auto& row : rows) {
    const CommandResult result = Run(row.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.err, row.err) << ::testing::PrintToString(row.args);
  }
}

TEST_F(HabitsTest, FileTypesAndGlobs) {
  Check("grep", {
      // Types as ripgrep has them: by name, case counting.
      {{"-t", "md", "memo"}, 0, {"docs/guide.md:A memo on std::string"}},
      {{"-t", "py", "-t", "cpp", "-l", "std* OR panic"}, 0, {"src/main.cpp", "src/util.py"}},
      {{"-T", "js", "-T", "css", "-T", "txt", "memo"}, 0,
       {"data.csv:memo,1", "docs/NOTES.MD:Memo in capitals", "docs/guide.md:A memo on std::string"}},
      // The last of -t and -T that names a file's type wins.
      {{"-t", "js", "-T", "js", "memo"}, 1, {}},
      {{"--type-add", "web:*.{js,css}", "-t", "web", "-l", "memo"}, 0, {"web/app.js", "web/app.min.js", "web/style.css"}},
      {{"--type-add", "front:include:js,css", "-t", "front", "-l", "memo"}, 0,
       {"web/app.js", "web/app.min.js", "web/style.css"}},
      // ripgrep's globs: braces, '!', "**", case counting; --iglob ignores it.
      {{"-g", "*.{md,csv}", "-l", "memo"}, 0, {"data.csv", "docs/guide.md"}},
      {{"-g", "*.md", "-l", "memo"}, 0, {"docs/guide.md"}},
      {{"--iglob", "*.md", "-l", "memo"}, 0, {"docs/NOTES.MD", "docs/guide.md"}},
      {{"-g", "!*.min.js", "-t", "js", "-l", "memo"}, 0, {"web/app.js"}},
      {{"-g", "web/**", "-g", "!*.css", "-l", "memo"}, 0, {"web/app.js", "web/app.min.js"}},
      {{"-g", "!web/", "-g", "!docs*", "-l", "memo"}, 0, {"data.csv", "repo/keep.txt"}},
      // What a glob selects is searched whatever the hidden and ignore-file
      // filters say, as ripgrep documents.
      {{"-g", "*.log", "-l", "memo"}, 0, {"build.log"}},
      {{"-g", "{.hidden,.hidden/**}", "-l", "memo"}, 0, {".hidden/h.txt"}},
      // The component's own masks keep their meaning: case ignored.
      {{"--masks", "*.md", "-l", "memo"}, 0, {"docs/NOTES.MD", "docs/guide.md"}},
  });
  const CommandResult list = Run({"grep", "--type-list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.out.find("\npy: *.py, *.pyi\n"), std::string::npos) << list.out;
  EXPECT_NE(Run({"grep", "--type-add", "web:*.{html,css}", "--type-list"}).out.find("\nweb: *.{html,css}\n"),
            std::string::npos);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"-t", "nosuch", "memo"},
       "vynsearch: -t: no file type 'nosuch' (--type-list lists them, --type-add defines one)\n"
       "Try 'vynsearch grep --help'\n"},
      {{"--type-add", "web", "memo"},
       "vynsearch: --type-add: write NAME:GLOB[,GLOB...] or NAME:include:TYPE[,TYPE...]: web\n"
       "Try 'vynsearch grep --help'\n"},
      {{"--type-add", "web:include:nosuch", "memo"},
       "vynsearch: --type-add: no type 'nosuch': web:include:nosuch\nTry 'vynsearch grep --help'\n"},
      {{"-g", "*.{md", "memo"}, "vynsearch: --glob: glob '*.{md': an unclosed '{'\nTry 'vynsearch grep --help'\n"},
  };
  for (const auto& row : refused) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "grep");
    const CommandResult result = Run(args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(result.err, row.err) << ::testing::PrintToString(args);
  }
}

TEST_F(HabitsTest, GitignoreOnlyInsideAWorkTree) {
  const Lines unignored = [this] {
    Lines lines = allMemos_;
    lines.push_back("repo/skip.txt:memo skipped");
    std::sort(lines.begin(), lines.end());
    return lines;
  }();
  Lines ignoredEverywhere = allMemos_;
  std::erase(ignoredEverywhere, "data.csv:memo,1");
  Check("grep", {
      // The fixture's own .gitignore is outside any work tree; repo's is inside one.
      {{"memo"}, 0, allMemos_},
      {{"--no-require-git", "memo"}, 0, ignoredEverywhere},
      {{"--no-require-git", "--require-git", "memo"}, 0, allMemos_},
      // A walk that starts inside the work tree reads it too; .ignore counts everywhere.
      {{"memo", "repo"}, 0, {"repo/keep.txt:memo kept"}},
      {{"--no-ignore", "memo"}, 0, [&] {
         Lines lines = unignored;
         lines.push_back("build.log:memo log");
         std::sort(lines.begin(), lines.end());
         return lines;
       }()},
  });
  // find reads ignore files only when asked, by the same rule.
  Check("find", {{{"--ignore", "-g", "*.csv"}, 0, {"data.csv"}},
                 {{"--ignore", "--no-require-git", "-g", "*.csv"}, 1, {}},
                 {{"--ignore", "-g", "skip.txt"}, 1, {}}});
}

TEST_F(HabitsTest, FindWalksAsFindAndFdDo) {
  Link("web", "lnk");
  Link(".", "loop");
  Check("find", {
      // No directory given: no leading "./", as fd prints them.
      {{"-e", "md"}, 0, {"docs/NOTES.MD", "docs/guide.md"}},
      {{".", "-e", ".md"}, 0, {"./docs/NOTES.MD", "./docs/guide.md"}},
      {{"-e", "md", "-e", "csv", "--no-recurse"}, 0, {"data.csv"}},
      // Links are entries of their own unless -L: no loop to report.
      {{"-g", "*.css"}, 0, {"web/style.css"}},
      {{"--kind", "d", "--max-depth", "1", "--skip-hidden"}, 0, {"docs", "repo", "src", "web"}},
      {{"--type", "d", "--max-depth", "1", "-L", "-g", "l*"}, 0, {"lnk", "loop"}},
      {{"-L", "-g", "*.css", "--exclude-dir", "loop"}, 0, {"lnk/style.css", "web/style.css"}},
      // -t repeatable, joined by OR; -F makes each a phrase.
      {{"-t", "panic", "-t", "capitals"}, 0, {"docs/NOTES.MD", "src/util.py"}},
      {{"-F", "-t", "std::string", "--kind", "f"}, 0, {"docs/guide.md", "src/main.cpp"}},
  });
  const CommandResult followed = Run({"find", "-L", "-g", "*.css"});
  EXPECT_EQ(followed.status, 2) << followed.err;
  EXPECT_NE(followed.err.find("directory link loop"), std::string::npos) << followed.err;
  EXPECT_EQ(Run({"find", "-e", "md", "--masks", "*"}).status, 2);
}

TEST_F(HabitsTest, SortedOutput) {
  // Times a file apart each, in an order of their own.
  const char* byAge[] = {"web/style.css", "docs.txt", "data.csv", "docs/guide.md", "repo/keep.txt",
                         "web/app.min.js", "docs/NOTES.MD", "web/app.js"};
  for (size_t i = 0; i < std::size(byAge); ++i) {
    const timespec when{static_cast<time_t>(1600000000 + 1000 * i), 0};
    Times(byAge[i], when, when);
  }
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      // Access times first, before a search reads a file (and relatime moves them).
      {{"find", "--sort", "accessed", "-g", "{*.css,*.csv,docs.txt}"}, "web/style.css\ndocs.txt\ndata.csv\n"},
      {{"find", "--sortr", "accessed", "-g", "{*.css,*.csv,docs.txt}"}, "data.csv\ndocs.txt\nweb/style.css\n"},
      {{"find", "--sortr", "size", "-g", "app*.js"}, "web/app.min.js\nweb/app.js\n"},
      {{"find", "--sort", "none", "--sort", "size", "-g", "app*.js"}, "web/app.js\nweb/app.min.js\n"},
      // By path as ripgrep sorts them: name by name, "docs/" before "docs.txt".
      {{"grep", "--sort", "path", "-l", "memo"},
       "data.csv\ndocs/NOTES.MD\ndocs/guide.md\ndocs.txt\nrepo/keep.txt\nweb/app.js\nweb/app.min.js\nweb/style.css\n"},
      {{"grep", "--sortr", "path", "-l", "memo"},
       "web/style.css\nweb/app.min.js\nweb/app.js\nrepo/keep.txt\ndocs.txt\ndocs/guide.md\ndocs/NOTES.MD\ndata.csv\n"},
      {{"grep", "--sort", "modified", "-l", "memo"},
       "web/style.css\ndocs.txt\ndata.csv\ndocs/guide.md\nrepo/keep.txt\nweb/app.min.js\ndocs/NOTES.MD\nweb/app.js\n"},
      {{"grep", "--sortr", "modified", "-l", "memo"},
       "web/app.js\ndocs/NOTES.MD\nweb/app.min.js\nrepo/keep.txt\ndocs/guide.md\ndata.csv\ndocs.txt\nweb/style.css\n"},
      {{"grep", "--sort", "size", "-c", "memo", "web"}, "web/style.css:1\nweb/app.js:1\nweb/app.min.js:1\n"},
      {{"grep", "--sort", "path", "-n", "memo", "docs", "web"},
       "docs/NOTES.MD:1:Memo in capitals\ndocs/guide.md:1:A memo on std::string\nweb/app.js:1:memo script\n"
       "web/app.min.js:1:memo minified\nweb/style.css:1:memo style\n"},
      // --sort none and the last of --sort and --sortr win.
      {{"grep", "--sortr", "path", "--sort", "path", "-l", "memo", "web"}, "web/app.js\nweb/app.min.js\nweb/style.css\n"},
      // find sorts directories among their names too.
      {{"find", "--sort", "path", "--max-depth", "2", "--skip-hidden", "-g", "d*"},
       "data.csv\ndocs\ndocs.txt\n"},
      {{"find", "--sort", "path", "-g", "docs{,/**}"}, "docs\ndocs/NOTES.MD\ndocs/guide.md\n"},
      {{"find", "--sortr", "modified", "-e", "md"}, "docs/NOTES.MD\ndocs/guide.md\n"},
  };
  for (const auto& row : rows) {
    const CommandResult result = Run(row.args);
    EXPECT_EQ(result.out, row.out) << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(row.args) << result.err;
  }
}

TEST_F(HabitsTest, HeadingAndByteOffsets) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      // ripgrep's heading: the path once, its lines, a blank line between files.
      {{"--heading", "--sort", "path", "-n", "memo", "docs", "web/app.js"},
       "docs/NOTES.MD\n1:Memo in capitals\n\ndocs/guide.md\n1:A memo on std::string\n\nweb/app.js\n1:memo script\n"},
      {{"--heading", "--no-heading", "--sort", "path", "memo", "docs"},
       "docs/NOTES.MD:Memo in capitals\ndocs/guide.md:A memo on std::string\n"},
      // A single file shows no path, heading or not.
      {{"--heading", "panic", "src/util.py"}, "print(\"don't panic\")\n"},
      // -b: the offset of each line from 0, or with -o of each hit; after
      // the line number and column, as ripgrep orders them.
      {{"-b", "-F", "std::string", "src/main.cpp"}, "18:std::string name;\n"},
      {{"-b", "-n", "--column", "name", "src/main.cpp"}, "2:13:18:std::string name;\n"},
      {{"-b", "-o", "-F", "string", "src/main.cpp"}, "10:string\n23:string\n"},
      {{"-b", "-C1", "name", "src/main.cpp"}, "0-#include <string>\n18:std::string name;\n36-// C++ and more\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "grep");
    const CommandResult result = Run(args);
    EXPECT_EQ(result.out, row.out) << ::testing::PrintToString(args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args) << result.err;
  }
}

}  // namespace
}  // namespace vyn
