// vynsearch find, run as a user runs it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::SortedLines;
using Lines = std::vector<std::string>;

// Runs vynsearch find with args, as nobody when unprivileged and we are root.
CommandResult RunFind(std::vector<std::string> args, bool unprivileged) {
  args.insert(args.begin(), "find");
  testing::CommandSetup setup;
  setup.unprivileged = unprivileged;
  return RunCommand(args, setup);
}

class FindCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyn-find-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    chmod(root_.c_str(), 0755);
    Write("a/report.txt", "The quarterly report, with the memo attached.");
    Write("a/old.txt", "An old report and a memo.");
    Write("b/letter.log", "A letter about the report.");
    Write("b/big.bin", std::string(3000, 'x'));
  }
  void TearDown() override {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      chmod(it->path().c_str(), it->is_directory(ignored) ? 0755 : 0644);
    }
    fs::remove_all(root_, ignored);
  }
  void Write(const std::string& name, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    chmod(fs::path(Path(name)).parent_path().c_str(), 0755);
    testing::WriteFile(Path(name), content);
    chmod(Path(name).c_str(), mode);
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string root_;
};

TEST_F(FindCommandTest, PrintsHitsAndExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    Lines out;
  } cases[] = {
      {{"-g", "*.txt"}, 0, {"a/old.txt", "a/report.txt"}},
      {{"-g", "*.txt", "-g", "*.log"}, 0, {"a/old.txt", "a/report.txt", "b/letter.log"}},
      {{"--glob", "r*.txt;*.log"}, 0, {"a/report.txt", "b/letter.log"}},
      {{"--masks=*.log"}, 0, {"b/letter.log"}},
      {{"-t", "report AND memo AND NOT old"}, 0, {"a/report.txt"}},
      {{"-t", "REPORT", "-s"}, 1, {}},
      {{"-t", "REPORT", "--match-case", "-i"}, 0, {"a/old.txt", "a/report.txt", "b/letter.log"}},
      {{"-t", "quarter*", "-w"}, 0, {"a/report.txt"}},
      {{"-t", "quarter", "--word-regexp"}, 1, {}},
      {{"-t", "report NEAR memo", "--near", "15"}, 0, {"a/old.txt"}},
      {{"-g", "*.txt;*.log", "--no-recurse"}, 1, {}},
      {{"--min-size", "2k", "-g", "*.bin"}, 0, {"b/big.bin"}},
      {{"--max-size", "2K", "-g", "*.bin"}, 1, {}},
      {{"--attr", "a", "-g", "b*"}, 0, {"b/big.bin"}},
      {{"--attr", "r", "-g", "b*"}, 1, {}},
      {{"--modified-after", "9999-01-01", "-g", "*.txt"}, 1, {}},
      {{"--modified-before", "2100-01-01T12:00", "-g", "*.log"}, 0, {"b/letter.log"}},
      {{"--threaded", "-t", "letter"}, 0, {"b/letter.log"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), root_);
    CommandResult result = RunFind(args, false);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args) << result.err;
    Lines expected;
    for (const std::string& hit : c.out) expected.push_back(root_ + "/" + hit);
    EXPECT_EQ(SortedLines(result.out), expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
  }
  // "--" ends the options, also after an operand.
  Write("-d/x.txt", "report");
  CommandResult dashed = RunFind({root_ + "/a", "-g", "*.txt", "--", root_ + "/-d", "-t"}, false);
  EXPECT_EQ(dashed.status, 2);
  EXPECT_EQ(SortedLines(dashed.out), (Lines{root_ + "/-d/x.txt", root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  EXPECT_EQ(dashed.err, "vynsearch: -t/: No such file or directory\n");
}

TEST_F(FindCommandTest, OutputForms) {
  CommandResult nul = RunFind({root_ + "/a", "-0", "-g", "*.txt"}, false);
  EXPECT_EQ(SortedLines(nul.out, '\0'), (Lines{root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  for (const char* count : {"-c", "--count"}) {
    CommandResult counted = RunFind({root_, count, "-t", "report"}, false);
    EXPECT_EQ(counted.out, "3\n") << count;
  }
  CommandResult quiet = RunFind({root_, "-q", "-t", "report"}, false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  // JSON: each hit, every directory and entry the masks enumerate with
  // --events, the end last.
  CommandResult json = RunFind({root_ + "/b", "--json", "--events", "--masks", "*.log", "--no-recurse"}, false);
  EXPECT_EQ(json.status, 0);
  std::stringstream lines(json.out);
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(objects.size(), 4u) << json.out;
  EXPECT_EQ(objects[0].dump(), "{\"path\":\"" + root_ + "/b/\",\"type\":\"dir\"}");
  EXPECT_EQ(objects[1]["type"], "file");
  EXPECT_EQ(objects[1]["name"], "letter.log");
  const nlohmann::json& found = objects[2];
  EXPECT_EQ(found["type"], "found");
  EXPECT_EQ(found["path"], root_ + "/b/letter.log");
  EXPECT_EQ(found["dir"], root_ + "/b/");
  EXPECT_EQ(found["filename"], "letter.log");
  EXPECT_EQ(found["attr"], "a");
  EXPECT_EQ(found["size"], 26);
  for (const char* time : {"created", "accessed", "modified"}) {
    ASSERT_TRUE(found[time].is_string()) << time;
    EXPECT_EQ(found[time].get<std::string>().size(), 25u);  // 2021-05-05T10:00:07+00:00
    EXPECT_EQ(found[time].get<std::string>()[10], 'T');
  }
  EXPECT_EQ(objects[3].dump(), "{\"found\":1,\"status\":\"finished\",\"type\":\"end\"}");
  // The key order of the objects is fixed.
  EXPECT_NE(json.out.find("\n{\"type\":\"found\",\"path\":"), std::string::npos);
  EXPECT_NE(json.out.find("\"attr\":\"a\",\"size\":26,\"created\":"), std::string::npos);
}

// File names in JSON: bytes as characters in the 8-bit mode; text, or
// {"bytes":BASE64} when they are not UTF-8, in UTF-8 mode.
TEST_F(FindCommandTest, JsonNamesFollowTheEncoding) {
  Write("n/caf\xC3\xA9.txt", "x");
  Write("n/caf\xE9.txt", "x");
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    const char* names;  // the filenames, sorted as JSON text
    const char* written;  // a piece of the output as written
  } rows[] = {
      {{}, {"--encoding=cp1252"}, R"(["caf\u00c3\u00a9.txt","caf\u00e9.txt"])", "\"caf\\u00c3\\u00a9.txt\""},
      {{}, {}, R"(["caf\u00e9.txt",{"bytes":"Y2Fm6S50eHQ="}])", "\"caf\xC3\xA9.txt\""},
      {{{"LANG", "en_US.UTF-8"}}, {}, R"(["caf\u00e9.txt",{"bytes":"Y2Fm6S50eHQ="}])", "\"caf\xC3\xA9.txt\""},
      {{{"LC_CTYPE", "C.utf8"}, {"LANG", "C"}}, {}, R"(["caf\u00e9.txt",{"bytes":"Y2Fm6S50eHQ="}])",
       "\"caf\xC3\xA9.txt\""},
      {{{"LC_ALL", "fr_FR.ISO-8859-1"}, {"LC_CTYPE", "C.UTF-8"}}, {}, R"(["caf\u00c3\u00a9.txt","caf\u00e9.txt"])",
       "\"caf\\u00e9.txt\""},
  };
  for (const auto& row : rows) {
    testing::CommandSetup setup;
    setup.env = row.env;
    std::vector<std::string> args = {"find", root_ + "/n", "--json"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    CommandResult result = RunCommand(args, setup);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<nlohmann::json> names;
    std::stringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json object = nlohmann::json::parse(line);
      if (object["type"] == "found") names.push_back(object["filename"]);
    }
    std::sort(names.begin(), names.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
      return a.dump() < b.dump();
    });
    EXPECT_EQ(nlohmann::json(names), nlohmann::json::parse(row.names)) << ::testing::PrintToString(row.env);
    EXPECT_NE(result.out.find(row.written), std::string::npos) << result.out;
  }
}

TEST_F(FindCommandTest, RefusesBadArgumentsBeforeAnyWork) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-t", "report AND"},
       "vynsearch: Invalid search expression\nvynsearch: syntax error at the end of the template\n  report AND\n            ^\n"
       "hint: nothing follows AND: put a term after it\n"},
      {{"--min-size", "12q"},
       "vynsearch: --min-size: not a size (bytes, or a number with k, M or G): 12q\nTry 'vynsearch find --help'\n"},
      // Sizes and ages past 64 bits once wrapped round and admitted any file.
      {{"--min-size", "17179869184G"},
       "vynsearch: --min-size: size too large (at most 9223372036854775807 bytes): 17179869184G\n"
       "Try 'vynsearch find --help'\n"},
      {{"--max-size", "8589934592G"},
       "vynsearch: --max-size: size too large (at most 9223372036854775807 bytes): 8589934592G\n"
       "Try 'vynsearch find --help'\n"},
      {{"--modified-within", "999999999999999w"},
       "vynsearch: --modified-within: age too large: 999999999999999w\nTry 'vynsearch find --help'\n"},
      {{"--masks", "sub/x.txt"},
       "vynsearch: --masks: a mask names entries and cannot hold '/': sub/x.txt\nTry 'vynsearch find --help'\n"},
      {{"-g", "*.{md,txt"},
       "vynsearch: --glob: glob '*.{md,txt': an unclosed '{'\nTry 'vynsearch find --help'\n"},
      {{"-g", "x;[ab"},
       "vynsearch: --glob: glob '[ab': an unclosed '[', an unknown [:class:] or a trailing '\\'\n"
       "Try 'vynsearch find --help'\n"},
      // Numbers say what was wrong with them.
      {{"--max-depth", "x"}, "vynsearch: --max-depth: not a number: x\nTry 'vynsearch find --help'\n"},
      {{"--max-depth", "99999999999"}, "vynsearch: --max-depth: at most 2147483647: 99999999999\nTry 'vynsearch find --help'\n"},
      {{"--exclude", "*.txt;a/b"},
       "vynsearch: --exclude: a mask names entries and cannot hold '/': *.txt;a/b\nTry 'vynsearch find --help'\n"},
      {{"--modified-within", "2"},
       "vynsearch: --modified-within: not an age (a number with s, m, h, d or w): 2\nTry 'vynsearch find --help'\n"},
      {{"--max-depth", "0"}, "vynsearch: --max-depth: at least 1: 0\nTry 'vynsearch find --help'\n"},
      {{"--created-after", "2023-02-29"},
       "vynsearch: --created-after: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): 2023-02-29\n"
       "Try 'vynsearch find --help'\n"},
      {{"--accessed-before", "1899-12-31"},
       "vynsearch: --accessed-before: date out of range (1900-01-01 to 9999-12-31): 1899-12-31\n"
       "Try 'vynsearch find --help'\n"},
      {{"--attr", "rx"}, "vynsearch: --attr: unknown attribute letter 'x' (r, h, s or a)\nTry 'vynsearch find --help'\n"},
      {{"--near", "-1"}, "vynsearch: --near: at least 0: -1\nTry 'vynsearch find --help'\n"},
      {{"a;b"}, "vynsearch: a directory name holding ';' cannot be searched: a;b\nTry 'vynsearch find --help'\n"},
      {{"--bogus"}, "vynsearch: The following argument was not expected: --bogus\nTry 'vynsearch find --help'\n"},
      {{"-t"}, "vynsearch: -t/--template: needs TEMPLATE\nTry 'vynsearch find --help'\n"},
      {{"-m", "*"}, "vynsearch: The following argument was not expected: -m\nTry 'vynsearch find --help'\n"},
      {{"--encoding", "latin1"},
       "vynsearch: --encoding: latin1 not in {utf-8,utf8,cp1252}\nTry 'vynsearch find --help'\n"},
  };
  for (const Case& c : cases) {
    CommandResult result = RunFind(c.args, false);
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  for (const std::vector<std::string>& args : {Lines{"--json", "--count"}, Lines{"--events"}, Lines{"-c", "-0"}}) {
    CommandResult result = RunFind(args, false);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(result.err.find("Try 'vynsearch find --help'"), std::string::npos) << result.err;
  }
}

// The walk's filters, each alone: names excluded, depth, links, kinds,
// hidden entries, ignore files, binary files, relative dates, sizes past
// 32 bits, a date alone at either end, a file given as the place to search.
// Names with control characters reach a terminal escaped, a pipe as they
// are: a name cannot retitle or clear the terminal it is shown on.
TEST_F(FindCommandTest, NamesOnATerminalAreEscaped) {
  Write("names/\x1b]0;pwned\x07", "x");
  Write("names/new\nline", "x");
  testing::CommandSetup terminal;
  terminal.out = testing::StandardOutput::kTerminal;
  terminal.env = {{"TERM", "dumb"}};
  const std::string dir = Path("names") + "/";
  CommandResult shown = RunCommand({"find", Path("names"), "-g", "*pwned*"}, terminal);
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, dir + "\\e]0;pwned\\x07\n");
  shown = RunCommand({"find", Path("names"), "-g", "new*"}, terminal);
  EXPECT_EQ(shown.out, dir + "new\\nline\n");
  shown = RunCommand({"grep", "-l", "x", Path("names") + "/new\nline"}, terminal);
  EXPECT_EQ(shown.out, dir + "new\\nline\n");
  // Into a pipe, and with -0 on a terminal, every byte as it is.
  CommandResult piped = RunCommand({"find", Path("names"), "-g", "*pwned*"});
  EXPECT_EQ(piped.out, dir + "\x1b]0;pwned\x07\n");
  piped = RunCommand({"find", Path("names"), "-g", "*pwned*", "-0"}, terminal);
  EXPECT_EQ(piped.out, dir + std::string("\x1b]0;pwned\x07\0", 11));
}

// With few descriptors to spare the walk holds fewer directories and reads
// less ahead, and loses no entry for want of one (it once found half).
TEST_F(FindCommandTest, FewDescriptorsLoseNoHit) {
  for (int dir = 0; dir < 8; ++dir) {
    for (int file = 0; file < 25; ++file) {
      const std::string name = "many/d" + std::to_string(dir) + "/sub/f" + std::to_string(file) + ".txt";
      Write(name, "hello");
    }
  }
  testing::CommandSetup few;
  few.descriptors = 16;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find", Path("many"), "-t", "hello", "-c"},
        std::vector<std::string>{"grep", "-c", "hello", Path("many")}}) {
    CommandResult r = RunCommand(args, few);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, "") << args[0];
    const std::string out = r.out;
    const size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(args[0] == "find" ? out : std::to_string(lines), "200" + std::string(args[0] == "find" ? "\n" : ""))
        << args[0];
  }
}

TEST_F(FindCommandTest, WalkFilters) {
  Write(".hidden/h.txt", "report");
  Write("b/.gitignore", "*.bin\n");
  Write("b/zero.dat", std::string("report\0", 7));
  Write("c/ancient.txt", "report");
  ASSERT_EQ(system(("touch -d '2001-02-03 04:05:06' " + Path("c/ancient.txt")).c_str()), 0);
  ASSERT_EQ(symlink(Path("a").c_str(), Path("link").c_str()), 0);
  {
    const int fd = open(Path("c/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, int64_t{3} << 30), 0);
    close(fd);
  }
  struct Case {
    std::vector<std::string> args;
    Lines out;
  } cases[] = {
      // Links are not followed unless -L says so.
      {{"--exclude", "*.log", "--exclude", "b*;.*", "-g", "*.txt;*.log;*.bin"},
       {".hidden/h.txt", "a/old.txt", "a/report.txt", "c/ancient.txt"}},
      {{"-L", "--exclude", "*.log", "--exclude", "b*;.*", "-g", "*.txt;*.log;*.bin"},
       {".hidden/h.txt", "a/old.txt", "a/report.txt", "c/ancient.txt", "link/old.txt", "link/report.txt"}},
      {{"--exclude-dir", "a;.hidden;link", "--exclude", "huge", "-t", "report", "-a"},
       {"b/letter.log", "b/zero.dat", "c/ancient.txt"}},
      {{"--max-depth", "1"}, {".hidden", "a", "b", "c", "link"}},
      {{"-P", "-g", "link;*.txt", "--skip-hidden"}, {"a/old.txt", "a/report.txt", "c/ancient.txt", "link"}},
      {{"-P", "-L", "-g", "r*", "--hidden"}, {"a/report.txt", "link/report.txt"}},
      {{"--type", "d"}, {".hidden", "a", "b", "c"}},
      {{"--kind", "d", "-L"}, {".hidden", "a", "b", "c", "link"}},
      {{"--type", "f", "-g", "*.bin;*.dat;huge"}, {"b/big.bin", "b/zero.dat", "c/huge"}},
      // A .gitignore counts only inside a git work tree, as in fd and ripgrep.
      {{"--ignore", "-g", "*.bin;*.log"}, {"b/big.bin", "b/letter.log"}},
      {{"--ignore", "--no-require-git", "-g", "*.bin;*.log"}, {"b/letter.log"}},
      {{"--ignore", "-u", "-g", "*.bin"}, {"b/big.bin"}},
      {{"--skip-binary", "-t", "report", "--exclude-dir", "link"},
       {".hidden/h.txt", "a/old.txt", "a/report.txt", "b/letter.log", "c/ancient.txt"}},
      {{"--modified-older", "1w", "-g", "*.txt"}, {"c/ancient.txt"}},
      {{"--modified-within", "1d", "-g", "*.txt", "-x", "--exclude-dir", "link;.hidden"}, {"a/old.txt", "a/report.txt"}},
      {{"--min-size", "3G"}, {"c/huge"}},
      {{"--max-size", "2G", "--min-size", "2k"}, {"b/big.bin"}},
      // A date alone is the start of that day at the lower ends, its end at the upper ones.
      {{"--modified-after", "2001-02-03", "--modified-before", "2001-02-03"}, {"c/ancient.txt"}},
      {{"--modified-after", "2001-02-03T04:05:07", "-g", "ancient.txt"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), root_);
    CommandResult result = RunFind(args, false);
    EXPECT_EQ(result.status, c.out.empty() ? 1 : 0) << ::testing::PrintToString(c.args) << result.err;
    Lines expected;
    for (const std::string& hit : c.out) expected.push_back(root_ + "/" + hit);
    EXPECT_EQ(SortedLines(result.out), expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
  }
  // A file is searched as itself.
  CommandResult file = RunFind({Path("a/report.txt"), "-t", "memo"}, false);
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(file.out, Path("a/report.txt") + "\n");
  // JSON times are the real ones, local with the zone's offset.
  testing::CommandSetup setup;
  setup.env = {{"TZ", "UTC"}};
  CommandResult json = RunCommand({"find", Path("c"), "-g", "ancient.txt", "--json"}, setup);
  EXPECT_NE(json.out.find("\"modified\":\"2001-02-03T04:05:06+00:00\""), std::string::npos) << json.out;
}

// Unreadable entries are reported one per line; the hits are still
// printed and the exit status is 2.
TEST_F(FindCommandTest, ReportsEntriesItCannotRead) {
  // As root the command runs as nobody, who must be able to reach the
  // build and the fixture: not so in a clone under a closed directory.
  CommandResult probe = RunFind({root_ + "/a", "-g", "report.txt"}, true);
  if (probe.status != 0) {
    GTEST_SKIP() << "the unprivileged user cannot run " << VYNSEARCH_BIN << " on " << root_
                 << " (a directory above one of them is closed to others): status " << probe.status << ", "
                 << probe.err;
  }
  Write("c/secret.txt", "report", 0);
  fs::create_directories(Path("c/locked"));
  chmod(Path("c/locked").c_str(), 0);
  CommandResult result = RunFind({root_ + "/c", root_ + "/a", root_ + "/missing", "-t", "report"}, true);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(SortedLines(result.out), (Lines{root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  EXPECT_EQ(SortedLines(result.err), (Lines{"vynsearch: " + root_ + "/c/locked/: Permission denied",
                                           "vynsearch: " + root_ + "/c/secret.txt: Permission denied",
                                           "vynsearch: " + root_ + "/missing/: No such file or directory"}));
}

// Ctrl-C cancels: the closing events still come, and the status is 130.
TEST_F(FindCommandTest, InterruptCancels) {
  for (int i = 0; i < 2000; ++i) Write("many/f" + std::to_string(i), "");
  for (const char* mode : {"--no-recurse", "--threaded"}) {
    CommandResult result = testing::InterruptAfterFirstLine({"find", Path("many"), mode, "--json", "--events"});
    EXPECT_EQ(result.status, 130) << mode << result.err;
    EXPECT_EQ(result.err, "") << mode;
    const size_t last = result.out.rfind('\n', result.out.size() - 2);
    ASSERT_NE(last, std::string::npos) << mode;
    const nlohmann::json end = nlohmann::json::parse(result.out.substr(last + 1));
    EXPECT_EQ(end["type"], "end") << mode;
    EXPECT_EQ(end["status"], "cancelled") << mode;
    EXPECT_LT(end["found"].get<int>(), 2000) << mode;
  }
}

// The line is drawn where results go to the terminal it is on: never beside
// results that go to a pipe or a file (cat, head, less), which it would
// garble; --progress asks for it anyway, --no-progress never.
TEST_F(FindCommandTest, ProgressOnlyWhereResultsGoToTheTerminal) {
  const struct {
    std::vector<std::string> options;
    bool resultsOnTerminal;
    bool drawn;
  } rows[] = {{{}, false, false}, {{"--progress"}, false, true}, {{"--no-progress"}, false, false},
              {{}, true, true}, {{"--no-progress"}, true, false}};
  for (const auto& row : rows) {
    testing::CommandSetup errorTerminal;
    errorTerminal.errorOnTerminal = true;
    if (row.resultsOnTerminal) errorTerminal.out = testing::StandardOutput::kTerminal;
    std::vector<std::string> args = {"find", root_, "-g", "*.txt"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const CommandResult result = testing::RunCommand(args, errorTerminal);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(row.options);
    EXPECT_NE(result.out.find(root_ + "/a/report.txt"), std::string::npos);
    EXPECT_EQ(result.err.find(" dirs, ") != std::string::npos, row.drawn)
        << ::testing::PrintToString(row.options) << result.err;
  }
}

TEST_F(FindCommandTest, ProgressIsErasedBeforeOtherOutput) {
  CommandResult result = RunFind({root_, "--progress", "-g", "*.txt"}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(SortedLines(result.out), (Lines{root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  ASSERT_NE(result.err.find(" dirs, "), std::string::npos) << result.err;
  // Every line drawn is erased again: the last thing written is the erase.
  EXPECT_EQ(result.err.substr(result.err.size() - 4), "\r\x1b[K");
  EXPECT_EQ(result.err.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vyn
