// vynsearch find, run as a user runs it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using Lines = std::vector<std::string>;

// Runs vynsearch in a child, as nobody when we are root; sends SIGINT
// after interruptAfter when given.
CommandResult RunFind(std::vector<std::string> args, bool unprivileged,
                      std::chrono::milliseconds interruptAfter = std::chrono::milliseconds(0)) {
  const std::string outPath = testing::TempPath("find_out");
  const std::string errPath = testing::TempPath("find_err");
  args.insert(args.begin(), {VYNSEARCH_BIN, "find"});
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(outPath.c_str(), "w", stdout) ||
        !std::freopen(errPath.c_str(), "w", stderr)) {
      _exit(127);
    }
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (interruptAfter.count() > 0) {
    std::this_thread::sleep_for(interruptAfter);
    kill(pid, SIGINT);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, testing::Slurp(outPath),
                       testing::Slurp(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

Lines SortedLines(const std::string& text, char end = '\n') {
  Lines lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line, end);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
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
      {{"-m", "*.txt"}, 0, {"a/old.txt", "a/report.txt"}},
      {{"-t", "report AND memo AND NOT old"}, 0, {"a/report.txt"}},
      {{"-t", "REPORT", "-c"}, 1, {}},
      {{"-t", "quarter*", "-w"}, 0, {"a/report.txt"}},
      {{"-t", "report NEAR memo", "-n", "15"}, 0, {"a/old.txt"}},
      {{"-m", "*.txt;*.log", "--no-recurse"}, 1, {}},
      {{"--min-size", "2k", "-m", "*.bin"}, 0, {"b/big.bin"}},
      {{"--max-size", "2K", "-m", "*.bin"}, 1, {}},
      {{"--attr", "a", "-m", "b*"}, 0, {"b/big.bin"}},
      {{"--attr", "r", "-m", "b*"}, 1, {}},
      {{"--modified-after", "9999-01-01", "-m", "*.txt"}, 1, {}},
      {{"--modified-before", "2100-01-01T12:00", "-m", "*.log"}, 0, {"b/letter.log"}},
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
}

TEST_F(FindCommandTest, OutputForms) {
  CommandResult nul = RunFind({root_ + "/a", "-0", "-m", "*.txt"}, false);
  EXPECT_EQ(SortedLines(nul.out, '\0'), (Lines{root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  CommandResult count = RunFind({root_, "--count", "-t", "report"}, false);
  EXPECT_EQ(count.out, "3\n");
  CommandResult quiet = RunFind({root_, "-q", "-t", "report"}, false);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  // JSON: each hit, every directory and entry with --events, the end last.
  CommandResult json = RunFind({root_ + "/b", "--json", "--events", "-m", "*.log", "--no-recurse"}, false);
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
    EXPECT_EQ(found[time].get<std::string>().size(), 19u);
    EXPECT_EQ(found[time].get<std::string>()[10], 'T');
  }
  EXPECT_EQ(objects[3].dump(), "{\"found\":1,\"status\":\"finished\",\"type\":\"end\"}");
  // The key order of the objects is fixed.
  EXPECT_NE(json.out.find("\n{\"type\":\"found\",\"path\":"), std::string::npos);
  EXPECT_NE(json.out.find("\"attr\":\"a\",\"size\":26,\"created\":"), std::string::npos);
}

TEST_F(FindCommandTest, RefusesBadArgumentsBeforeAnyWork) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-t", "report AND"}, "vynsearch: Invalid search expression\n"},
      {{"--min-size", "12q"},
       "vynsearch: --min-size: not a size (bytes, or a number with k, M or G): 12q\nTry 'vynsearch --help'\n"},
      {{"--max-size", "3G"},
       "vynsearch: --max-size: size too large (at most 2147483647 bytes): 3G\nTry 'vynsearch --help'\n"},
      {{"--created-after", "2023-02-29"},
       "vynsearch: --created-after: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS]): 2023-02-29\n"
       "Try 'vynsearch --help'\n"},
      {{"--accessed-before", "1899-12-31"},
       "vynsearch: --accessed-before: date out of range (1900-01-01 to 9999-12-31): 1899-12-31\n"
       "Try 'vynsearch --help'\n"},
      {{"--attr", "rx"}, "vynsearch: --attr: unknown attribute letter 'x' (r, h, s or a)\nTry 'vynsearch --help'\n"},
      {{"a;b"}, "vynsearch: find: a directory name holding ';' cannot be searched: a;b\nTry 'vynsearch --help'\n"},
      {{"--bogus"}, "vynsearch: The following argument was not expected: --bogus\nTry 'vynsearch --help'\n"},
      {{"-t"}, "vynsearch: --template: 1 required TEMPLATE missing\nTry 'vynsearch --help'\n"},
  };
  for (const Case& c : cases) {
    CommandResult result = RunFind(c.args, false);
    EXPECT_EQ(result.status, 2) << c.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
  }
  CommandResult both = RunFind({"--json", "--count"}, false);
  EXPECT_EQ(both.status, 2);
  CommandResult events = RunFind({"--events"}, false);
  EXPECT_EQ(events.status, 2);
}

// Unreadable entries are reported one per line; the hits are still
// printed and the exit status is 2.
TEST_F(FindCommandTest, ReportsEntriesItCannotRead) {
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
  for (const char* mode : {"--no-recurse", "--threaded"}) {
    // A fresh sparse file for each run, so that reading it takes a while.
    const std::string dir = Path(std::string("huge") + mode);
    fs::create_directories(dir);
    int fd = open((dir + "/huge").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, int64_t{4} << 30), 0);
    close(fd);
    CommandResult result = RunFind({dir, mode, "--json", "-t", "needle"}, false, std::chrono::milliseconds(200));
    EXPECT_EQ(result.status, 130) << mode << result.err;
    EXPECT_EQ(result.out, "{\"type\":\"end\",\"status\":\"cancelled\",\"found\":0}\n") << mode;
    fs::remove_all(dir);
  }
}

TEST_F(FindCommandTest, ProgressIsErasedBeforeOtherOutput) {
  CommandResult result = RunFind({root_, "--progress", "-m", "*.txt"}, false);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(SortedLines(result.out), (Lines{root_ + "/a/old.txt", root_ + "/a/report.txt"}));
  ASSERT_NE(result.err.find(" dirs, "), std::string::npos) << result.err;
  // Every line drawn is erased again: the last thing written is the erase.
  EXPECT_EQ(result.err.substr(result.err.size() - 4), "\r\x1b[K");
  EXPECT_EQ(result.err.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace vyn
