// The configuration file VYNSEARCH_CONFIG_PATH names, as ripgrep reads
// RIPGREP_CONFIG_PATH: its arguments before the command line's, comments
// and blank lines, values on the next line, sections per subcommand,
// errors naming the file and line, --no-config; and --help as it is
// wrapped and grouped, with the messages of usage errors.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"
#include "tests/support/TempTree.h"

namespace vyn {
namespace {

using testing::CommandResult;

class ConfigTest : public testing::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    File("notes.txt", "Memo one\nmemo two\n");
    File("page.md", "memo on a page\n");
    File("script.js", "memo in a script\n");
    config_ = testing::TempPath("config");
  }
  void TearDown() override {
    std::remove(config_.c_str());
    TempTreeTest::TearDown();
  }

  // Runs args in the tree with the configuration text (none: unset).
  CommandResult Run(std::vector<std::string> args, const std::optional<std::string>& text) {
    testing::CommandSetup setup;
    setup.cwd = root_;
    if (text) {
      testing::WriteFile(config_, *text);
      setup.env.push_back({"VYNSEARCH_CONFIG_PATH", config_});
    }
    return testing::RunCommand(std::move(args), setup);
  }

  std::string config_;
};

TEST_F(ConfigTest, ArgumentsComeBeforeTheCommandLine) {
  const struct {
    const char* config;
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      // Comments, blank lines and blanks around a line are left out.
      {"# defaults\n\n   -n   \n", {"grep", "one", "notes.txt"}, "1:Memo one\n"},
      // Where the last one given wins, the command line does.
      {"-s\n", {"grep", "-c", "memo", "notes.txt"}, "1\n"},
      {"-s\n", {"grep", "-i", "-c", "memo", "notes.txt"}, "2\n"},
      {"--sortr=path\n", {"grep", "--sort", "path", "-l", "memo"}, "notes.txt\npage.md\nscript.js\n"},
      {"--heading\n", {"grep", "--no-heading", "--sort", "path", "one"}, "notes.txt:Memo one\n"},
      // A value on the next line; repeatable options gather.
      {"--type-add\nfront:*.{md,js}\n-g\n!*.js\n", {"grep", "-t", "front", "-l", "memo"}, "page.md\n"},
      {"-t\nfront\n", {"grep", "--type-add", "front:*.md", "-l", "memo"}, "page.md\n"},
      // Lines for one subcommand; the others go where the option is known.
      {"--heading\n[find]\n-e\nmd\n[grep]\n-n\n", {"find"}, "page.md\n"},
      {"--heading\n[find]\n-e\nmd\n[grep]\n-n\n", {"grep", "two", "notes.txt"}, "2:memo two\n"},
      {"--smart-case\n--json\n", {"compile", "Memo"}, "{\"ok\":true,\"code\":[0,\"MEMO\"],\"messages\":[]}\n"},
      {"[index update]\n-q\n", {"grep", "-l", "page"}, "page.md\n"},
      // The stream, document and index options as the others; a value that
      // may be left out is never taken from the next line.
      {"--scope=line\n", {"grep", "-c", "memo AND two", "notes.txt"}, "1\n"},
      {"--documents\n-n\n", {"grep", "one", "notes.txt"}, "1:Memo one\n"},
      {"-z\n--archive-depth=2\n--max-buffer=1M\n--line-buffered\n", {"grep", "-l", "page"}, "page.md\n"},
      // An option that a subcommand has only to refuse it is not its own:
      // match's --index, grep's -P (find's --no-follow).
      {"--index=as-of-update\n", {"match", "page", "page.md"}, "page.md\n"},
      {"-P\n", {"grep", "-l", "page"}, "page.md\n"},
      // --no-config leaves the file unread, broken or not.
      {"--bogus\n", {"grep", "--no-config", "-l", "page"}, "page.md\n"},
      {"--bogus\n", {"--no-config", "grep", "-l", "page"}, "page.md\n"},
  };
  for (const auto& row : rows) {
    const CommandResult result = Run(row.args, std::string(row.config));
    EXPECT_EQ(result.out, row.out) << row.config << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.err, "") << row.config << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.status, 0) << row.config;
  }
  // Unset or empty, no file is read.
  EXPECT_EQ(Run({"grep", "-c", "memo", "notes.txt"}, std::nullopt).out, "2\n");
  testing::CommandSetup empty;
  empty.cwd = root_;
  empty.env.push_back({"VYNSEARCH_CONFIG_PATH", ""});
  EXPECT_EQ(testing::RunCommand({"grep", "-c", "memo", "notes.txt"}, empty).status, 0);
}

TEST_F(ConfigTest, ErrorsNameTheFileAndLine) {
  const struct {
    const char* config;
    std::string err;  // after "vynsearch: CONFIG:"
  } rows[] = {
      {"-n\n--bogus\n", "2: no subcommand has the option --bogus\nTry 'vynsearch grep --help'\n"},
      {"[grep]\n--extension\nmd\n", "2: no subcommand grep has the option --extension\nTry 'vynsearch grep --help'\n"},
      {"# a template is no default\nmemo\n",
       "2: not an option: memo (the file holds options, one a line, each value on its option's line or the "
       "next)\nTry 'vynsearch grep --help'\n"},
      {"-n\n--color=sometimes\n", "2: --color: sometimes not in {auto,always,never}\nTry 'vynsearch grep --help'\n"},
      {"\n-A\nx\n", "3: -A/--after-context: not a number: x\nTry 'vynsearch grep --help'\n"},
      {"--max-depth=0\n", "1: --max-depth: at least 1: 0\nTry 'vynsearch grep --help'\n"},
      // Types and globs are refused at their lines too, a -t once all is read.
      {"--type-add\nweb\n",
       "2: --type-add: write NAME:GLOB[,GLOB...] or NAME:include:TYPE[,TYPE...]: web\nTry 'vynsearch grep --help'\n"},
      {"[grep]\n-t\nnosuch\n",
       "3: -t: no file type 'nosuch' (--type-list lists them, --type-add defines one)\nTry 'vynsearch grep --help'\n"},
      {"-g\n*.{md\n", "2: --glob: glob '*.{md': an unclosed '{'\nTry 'vynsearch grep --help'\n"},
      // A value missing at the end would be the command line's first argument.
      {"-n\n--color\n",
       "2: --color: no value (give it on the option's line, --color=VALUE, or on the next)\n"
       "Try 'vynsearch grep --help'\n"},
      {"[grep]\n-A\n[find]\n-e\nmd\n",
       "2: -A: no value (give it on the option's line, -AVALUE, or on the next)\nTry 'vynsearch grep --help'\n"},
  };
  for (const auto& row : rows) {
    const CommandResult result = Run({"grep", "memo", "notes.txt"}, std::string(row.config));
    EXPECT_EQ(result.status, 2) << row.config;
    EXPECT_EQ(result.out, "") << row.config;
    EXPECT_EQ(result.err, "vynsearch: " + config_ + ":" + row.err) << row.config;
  }
  // The line whose option the command line's own arguments leave wanting
  // is the one named, not the next; where the command line's own are at
  // fault, the file is not named.
  const struct {
    const char* config;
    std::vector<std::string> args;
    std::string err;
  } blamed[] = {
      {"-n\n--index\n-s\n", {"find"}, "vynsearch: CONFIG:2: --index requires --template\nTry 'vynsearch find --help'\n"},
      {"--index\n", {"find", "-t", "memo", "--bogus"},
       "vynsearch: The following argument was not expected: --bogus\nTry 'vynsearch find --help'\n"},
  };
  for (const auto& row : blamed) {
    const CommandResult result = Run(row.args, std::string(row.config));
    std::string err = row.err;
    if (const size_t at = err.find("CONFIG"); at != std::string::npos) err.replace(at, 6, config_);
    EXPECT_EQ(result.status, 2) << row.config;
    EXPECT_EQ(result.err, err) << row.config;
  }
  // A file that cannot be read is reported and left out.
  testing::CommandSetup missing;
  missing.cwd = root_;
  missing.env.push_back({"VYNSEARCH_CONFIG_PATH", Path("none")});
  const CommandResult result = testing::RunCommand({"grep", "-c", "memo", "notes.txt"}, missing);
  EXPECT_EQ(result.out, "2\n");
  EXPECT_EQ(result.err, "vynsearch: " + Path("none") +
                            ": No such file or directory (the configuration file VYNSEARCH_CONFIG_PATH names; "
                            "left out)\n");
}

// Every line of every --help, into a pipe, within 80 columns; each
// subcommand's first screen holds its synopsis and the options people use
// most, the rest in groups below.
TEST(HelpTest, WrappedAtEightyColumnsAndGroupedIntoAPipe) {
  const std::vector<std::vector<std::string>> commands = {
      {}, {"grep"}, {"find"}, {"match"}, {"compile"}, {"tokens"}, {"builder"}, {"gui"},
      {"index"}, {"index", "update"}, {"index", "watch"}, {"index", "status"}, {"index", "drop"}};
  for (std::vector<std::string> args : commands) {
    args.push_back("--help");
    const CommandResult result = testing::RunCommand(args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args);
    std::stringstream lines(result.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_LE(line.size(), 80u) << ::testing::PrintToString(args) << ": " << line;
    }
    EXPECT_GT(count, 5) << ::testing::PrintToString(args);
  }
  for (const std::string command : {"grep", "find", "match", "index update", "index watch"}) {
    std::vector<std::string> args;
    std::istringstream words(command + " --help");
    for (std::string word; words >> word;) args.push_back(word);
    const std::string out = testing::RunCommand(args).out;
    const size_t mostUsed = out.find("\nMost used:\n");
    const std::string firstScreen = out.substr(0, out.find("\n\n", mostUsed + 1) + 1);
    EXPECT_EQ(out.rfind("Usage: vynsearch " + command, 0), 0u) << out;
    EXPECT_NE(mostUsed, std::string::npos) << command;
    EXPECT_LE(std::count(firstScreen.begin(), firstScreen.end(), '\n'), 24) << command << "\n" << firstScreen;
  }
  // Each option in its group, whichever subcommand has it.
  const struct {
    const char* group;
    std::vector<const char*> options;
  } groups[] = {
      {"Templates", {"--scope"}},
      {"Documents and archives", {"--documents", "--search-zip", "--archive-depth"}},
      {"Output", {"--max-buffer", "--sort"}},
      {"Index", {"--index", "--db", "--verbose"}},
  };
  for (const char* command : {"grep", "find", "match"}) {
    const std::string out = testing::RunCommand({command, "--help"}).out;
    for (const auto& group : groups) {
      const size_t start = out.find("\n" + std::string(group.group) + ":\n");
      const size_t end = out.find(":\n", start + std::strlen(group.group) + 3);
      for (const char* option : group.options) {
        const size_t at = out.find(std::string(option) + " ");
        if (at == std::string::npos) continue;  // not an option of command
        EXPECT_TRUE(start != std::string::npos && at > start && at < end) << command << " " << option;
      }
    }
  }
  const std::string grep = testing::RunCommand({"grep", "--help"}).out;
  for (const char* group : {"\nTemplates:\n", "\nWhich files:\n", "\nSizes, attributes and dates:\n", "\nOutput:\n",
                            "\nOther options:\n"}) {
    EXPECT_NE(grep.find(group), std::string::npos) << group;
  }
}

// On a terminal, help takes the terminal's width; one that says none gets 80.
TEST(HelpTest, WrappedAtTheTerminalsWidth) {
  for (unsigned short columns : {0, 60, 120}) {
    testing::CommandSetup terminal;
    terminal.out = testing::StandardOutput::kTerminal;
    terminal.columns = columns;
    const CommandResult result = testing::RunCommand({"grep", "--help"}, terminal);
    EXPECT_EQ(result.status, 0);
    const size_t width = columns == 0 ? 80 : columns;
    size_t widest = 0;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) widest = std::max(widest, line.size());
    EXPECT_LE(widest, width) << columns;
    EXPECT_GT(widest, width - 10) << columns;
  }
}

TEST(HelpTest, UsageErrorsSayWhatWasWrong) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"frob"},
       "vynsearch: unknown subcommand 'frob' (the subcommands: match, tokens, compile, find, grep, builder, gui, "
       "index)\nTry 'vynsearch --help'\n"},
      {{}, "vynsearch: give a subcommand: match, tokens, compile, find, grep, builder, gui, index\n"
           "Try 'vynsearch --help'\n"},
      {{"grep", "-A", "x", "memo"}, "vynsearch: -A/--after-context: not a number: x\nTry 'vynsearch grep --help'\n"},
      {{"grep", "-C", "-2", "memo"}, "vynsearch: -C/--context: at least 0: -2\nTry 'vynsearch grep --help'\n"},
      {{"grep", "-m", "99999999999999999999", "memo"},
       "vynsearch: -m/--max-count: at most 9223372036854775807: 99999999999999999999\nTry 'vynsearch grep --help'\n"},
      {{"find", "--max-depth", "x"}, "vynsearch: --max-depth: not a number: x\nTry 'vynsearch find --help'\n"},
      {{"match", "--near", "1e3", "x"}, "vynsearch: --near: not a number: 1e3\nTry 'vynsearch match --help'\n"},
      {{"index", "frob"},
       "vynsearch: unknown subcommand 'index frob' (the subcommands of index: update, watch, status, init, drop)\n"
       "Try 'vynsearch index --help'\n"},
      {{"index"}, "vynsearch: give a subcommand of index: update, watch, status, init, drop\nTry 'vynsearch index --help'\n"},
      {{"index", "update", "--threads", "x"},
       "vynsearch: --threads: not a number: x\nTry 'vynsearch index update --help'\n"},
      {{"index", "watch", "--threads", "-1"},
       "vynsearch: --threads: at least 0: -1\nTry 'vynsearch index watch --help'\n"},
      {{"grep", "--archive-depth", "x", "memo"},
       "vynsearch: --archive-depth: not a number: x\nTry 'vynsearch grep --help'\n"},
      {{"find", "--archive-depth", "9"}, "vynsearch: --archive-depth: at most 8: 9\nTry 'vynsearch find --help'\n"},
      // A value left out: the option's names, and what it needs.
      {{"grep", "memo", "-A"}, "vynsearch: -A/--after-context: needs NUM\nTry 'vynsearch grep --help'\n"},
      {{"grep", "memo", "--color"},
       "vynsearch: --color: needs WHEN: auto, always or never\nTry 'vynsearch grep --help'\n"},
      {{"grep", "-e"}, "vynsearch: -e/--template/--regexp: needs TEMPLATE\nTry 'vynsearch grep --help'\n"},
      {{"index", "update", "--db"}, "vynsearch: --db: needs FILE\nTry 'vynsearch index update --help'\n"},
      {{"index", "update", "--bogus"},
       "vynsearch: The following argument was not expected: --bogus\nTry 'vynsearch index update --help'\n"},
  };
  for (const auto& row : rows) {
    const CommandResult result = testing::RunCommand(row.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.err, row.err) << ::testing::PrintToString(row.args);
  }
}

}  // namespace
}  // namespace vyn
