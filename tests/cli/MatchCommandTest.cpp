// The match command, run as a user runs it.
#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::CommandSetup;
using vyn::testing::RunCommand;
using vyn::testing::TempPath;
using vyn::testing::WriteFile;
using Result = CommandResult;

TEST(MatchCommandTest, CodeAgainstText) {
  Result r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxA B", "--json", "-s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"subject":null,"match":true,"details":[{"term":"A","positions":[{"position":2,)"
            R"("found":""}]},{"term":"B","positions":[{"position":4,"found":""}]}],"result":[4,2]})"
            "\n");
  // Without -s the subject's a..z count as A..Z.
  r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "--details"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "match\n  A: 2\n  B: 4\n");
  r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "-s", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, R"({"subject":null,"match":false,"details":[{"term":"A","positions":[]},)"
                   R"({"term":"B","positions":[]}],"result":null})"
                   "\n");
}

TEST(MatchCommandTest, BadCodeIsAnError) {
  const struct {
    const char* code;
    const char* message;
  } rows[] = {
      {R"([0,"x)", "vynsearch: --code: invalid JSON: parse error at line 1, column 6: syntax error"},
      {R"([1e400])", "vynsearch: --code: invalid JSON: number overflow parsing '1e400'\n"},
      {R"([0,"\u0100"])", "vynsearch: --code: cell 1: a character above \\u00ff\n"},
      {R"([0,null])", "vynsearch: --code: cell 1: expected an operation code"},
      {R"(["A"])", "vynsearch: --code: Could not convert variant"},
      // A fault of the JSON comes before one of a cell, wherever it is.
      {R"([null, 0, "x)", "vynsearch: --code: invalid JSON: parse error at line 1"},
      {R"({"ok":true})", "vynsearch: --code: expected a JSON array of cells\n"},
      {R"({"code":[0,"A"],"code":[0,1.5]})", "vynsearch: --code: cell 1: expected an operation code"},
      {R"([0,{"bytes":"QQ=="}])", "vynsearch: --code: cell 1: expected an operation code"},
  };
  for (const auto& row : rows) {
    Result r = RunCommand({"match", "--encoding=cp1252", "--code", row.code, "--text", "A"});
    EXPECT_EQ(r.status, 2) << row.code;
    EXPECT_EQ(r.out, "") << row.code;
    EXPECT_EQ(r.err.rfind(row.message, 0), 0u) << row.code << ": " << r.err;
  }
  // A file that cannot be read: one line naming it, before any subject.
  const std::string missing = TempPath("no-such-code.json");
  const std::string directory = ::testing::TempDir();
  for (const std::string& file : {missing, directory}) {
    Result r = RunCommand({"match", "--code", file, "--text", "A"});
    EXPECT_EQ(r.status, 2) << file;
    EXPECT_EQ(r.out, "") << file;
    EXPECT_EQ(r.err, "vynsearch: " + file + ": " +
                         (file == missing ? "No such file or directory" : "Is a directory") + "\n");
  }
  Result r = RunCommand({"match", "--code", R"([0,"A"])", "--text", "A", "extra.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vynsearch: match: --text cannot be combined with files\nTry 'vynsearch match --help'\n");
}

// Files whose size reads as 0 hold what reading them gives (those of /proc
// and /sys): every command reads them to their end.
TEST(MatchCommandTest, FilesThatReportNoSizeAreReadToTheirEnd) {
  const std::string status = "/proc/self/status";
  if (access(status.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << status;
  Result r = RunCommand({"match", "VmPeak", status});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, status + "\n");
  r = RunCommand({"grep", "-c", "VmPeak", status});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  r = RunCommand({"find", status, "-t", "VmPeak"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, status + "\n");
}

// Code past the cells it takes is refused; and wherever memory runs out,
// the run is an error with the system's reason, never an answer.
TEST(MatchCommandTest, CodeBeyondItsLimitsIsAnError) {
  const std::string code = TempPath("long.json");
  // An OR of that many terms: 3 cells a term, but the first's 2.
  auto orOf = [](int terms) {
    std::string cells = "[0,\"W0\"";
    for (int i = 1; i < terms; ++i) cells += ",0,\"W" + std::to_string(i) + "\",2";
    return cells + "]";
  };
  WriteFile(code, orOf(350'000));
  Result r = RunCommand({"match", "--code", code, "--text", "W5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "vynsearch: --code: too many cells (limit is 1048576)\n");
  WriteFile(code, orOf(300'000));
  r = RunCommand({"match", "--code", code, "--text", "W5"});
  EXPECT_EQ(r.status, 0) << r.err;
#if !defined(__SANITIZE_ADDRESS__)
  // An OR of 12,000 terms: where building its program runs out of memory,
  // the run says so (this once answered "no match").
  std::string words = "w0";
  for (int i = 1; i < 12'000; ++i) words += " OR w" + std::to_string(i);
  const std::string subject = TempPath("w5.txt");
  WriteFile(subject, "w5\n");
  for (rlim_t megabytes : {12, 14, 16, 24}) {
    CommandSetup cramped;
    cramped.addressSpace = megabytes << 20;
    r = RunCommand({"match", words, subject}, cramped);
    EXPECT_TRUE(r.status == 0 || (r.status == 2 && r.err == "vynsearch: Cannot allocate memory\n"))
        << megabytes << " MiB: " << r.status << " " << r.err;
  }
  std::remove(subject.c_str());
  for (rlim_t megabytes : {40, 60, 80, 120}) {
    CommandSetup cramped;
    cramped.addressSpace = megabytes << 20;
    r = RunCommand({"match", "--code", code, "--text", "W5"}, cramped);
    EXPECT_TRUE(r.status == 0 || (r.status == 2 && r.err == "vynsearch: Cannot allocate memory\n"))
        << megabytes << " MiB: " << r.status << " " << r.err;
  }
#endif
  std::remove(code.c_str());
}

class MatchFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(hit_, "hello world\n");
    WriteFile(miss_, "goodbye\n");
    // The code in a file, as compile --json prints it.
    WriteFile(code_, R"({"ok":true,"code":[0,"HELLO",0,"W*",2],"messages":[]})");
  }
  void TearDown() override {
    for (const std::string& path : {hit_, miss_, code_}) std::remove(path.c_str());
  }
  const std::string hit_ = TempPath("hit.txt");
  const std::string miss_ = TempPath("miss.txt");
  const std::string missing_ = TempPath("missing.txt");
  const std::string code_ = TempPath("code.json");
};

TEST_F(MatchFilesTest, FilesAndStandardInput) {
  // The unreadable file is reported and the others are still searched.
  Result r = RunCommand({"match", "--code", code_, "-w", missing_, miss_, hit_, "--details"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, hit_ + "\n  HELLO: 0\n  W*: 6 (world)\n");
  EXPECT_EQ(r.err, "vynsearch: " + missing_ + ": No such file or directory\n");

  r = RunCommand({"match", "--code", code_, "--json"}, hit_);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"subject":"-","match":true,"details":[{"term":"HELLO","positions":[)"
                   R"({"position":0,"found":""}]},{"term":"W*","positions":[{"position":6,)"
                   R"("found":"w"}]}],"result":[6,0]})"
                   "\n");
  r = RunCommand({"match", "-q", "--code", code_, miss_, hit_, missing_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// What each output option prints, and the exit status that goes with it.
TEST_F(MatchFilesTest, OutputForms) {
  const std::string hit = hit_, miss = miss_;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } rows[] = {
      {{miss, hit}, 0, hit + "\n"},
      {{"-l", miss, hit}, 0, hit + "\n"},
      {{"--files-with-matches", "-0", miss, hit}, 0, hit + std::string(1, '\0')},
      {{"--files-without-match", miss, hit}, 0, miss + "\n"},
      {{"--files-without-match", hit}, 1, ""},
      {{"-c", miss, hit}, 0, miss + ":0\n" + hit + ":1\n"},
      {{"--count", "--no-filename", miss, hit}, 0, "0\n1\n"},
      {{"-c", miss}, 1, "0\n"},
      {{"-c", "-H", hit}, 0, hit + ":1\n"},
      {{"-c", "-H", "--no-filename", hit}, 0, "1\n"},
      {{"-c", "-0", miss, hit}, 0, miss + std::string(1, '\0') + "0\n" + hit + std::string(1, '\0') + "1\n"},
      {{"-c", "--text", "hello"}, 0, "1\n"},
      {{"-q", miss}, 1, ""},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = {"match", "hello"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Result r = RunCommand(args);
    EXPECT_EQ(r.status, row.status) << ::testing::PrintToString(row.args) << r.err;
    EXPECT_EQ(r.out, row.out) << ::testing::PrintToString(row.args);
  }
  Result dashed = RunCommand({"match", "hello", "--", hit, "--json"});
  EXPECT_EQ(dashed.out, hit + "\n");
  EXPECT_EQ(dashed.err, "vynsearch: --json: No such file or directory\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-c", "-l"}, {"--json", "-c"}, {"--details", "--files-without-match"},
        {"--files-without-match", "--text", "x"}, {"--near", "-5"}, {"-n", "5"}}) {
    std::vector<std::string> full = {"match", "hello"};
    full.insert(full.end(), args.begin(), args.end());
    Result r = RunCommand(full);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("Try 'vynsearch match --help'"), std::string::npos) << r.err;
  }
}

TEST(MatchCommandTest, TemplatesThroughTheRefineComponent) {
  Result r = RunCommand({"match", "HELLO OR world", "--text", "Hello World", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"subject":null,"match":true,"details":[{"term":"HELLO","positions":[{"position":0,)"
            R"("found":""}]},{"term":"WORLD","positions":[{"position":6,"found":""}]}]})"
            "\n");
  r = RunCommand({"match", "-s", "HELLO OR world", "--text", "Hello World"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  r = RunCommand({"match", "a AND", "--text", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vynsearch: syntax error at the end of the template\n  a AND\n       ^\nhint: nothing follows AND: put a term after it\n");

  const std::string memo = TempPath("memo.txt");
  WriteFile(memo, "memo: see the reports\n");
  r = RunCommand({"match", "memo AND report*", "--details", memo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, memo + "\n  MEMO: 0\n  REPORT*: 14 (report)\n");
  r = RunCommand({"match", "memo NEAR report*", "--near", "5", "-"}, memo);
  EXPECT_EQ(r.status, 1);
  r = RunCommand({"match", "memo NEAR report*", "--near", "20", "-"}, memo);
  EXPECT_EQ(r.status, 0);
  std::remove(memo.c_str());
}

// In UTF-8 mode JSON strings are the text itself; bytes that are not
// UTF-8 come as {"bytes":BASE64}.
TEST(MatchCommandTest, JsonInUtf8Mode) {
  const std::string odd = TempPath("caf\xE9.txt");
  WriteFile(odd, "un caf\xC3\xA9 noir, un caf\xE9 cr\xE8me");
  CommandSetup utf8;
  utf8.env = {{"LC_ALL", "C.UTF-8"}};
  Result r = RunCommand({"match", "-s", "'caf\xC3\xA9' AND 'caf\xE9'", "--json", odd}, utf8);
  EXPECT_EQ(r.status, 0) << r.err;
  const nlohmann::json line = nlohmann::json::parse(r.out);
  EXPECT_EQ(line["subject"].size(), 1u);
  EXPECT_TRUE(line["subject"]["bytes"].is_string());
  EXPECT_EQ(line["details"], nlohmann::json::parse(R"([{"term":"café","positions":[{"position":3,"found":""}]},)"
                                                   R"({"term":{"bytes":"Y2Fm6Q=="},"positions":[)"
                                                   R"({"position":18,"found":""}]}])"));
  EXPECT_NE(r.out.find("\"term\":\"caf\xC3\xA9\""), std::string::npos) << r.out;
  // --encoding overrides the locale either way.
  r = RunCommand({"match", "--encoding=cp1252", "-s", "'caf\xC3\xA9'", "--json", odd}, utf8);
  EXPECT_NE(r.out.find("\"term\":\"caf\\u00c3\\u00a9\""), std::string::npos) << r.out;
  r = RunCommand({"match", "--encoding", "UTF-8", "-s", "'caf\xC3\xA9'", "--json", odd});
  EXPECT_NE(r.out.find("\"term\":\"caf\xC3\xA9\""), std::string::npos) << r.out;
  std::remove(odd.c_str());
}

// --version says which encoding is in force and where it came from.
TEST(MatchCommandTest, VersionNamesTheEncoding) {
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{}, {}, "encoding: utf-8 (LANG unset)"},
      {{{"LANG", "C"}}, {}, "encoding: utf-8 (LANG=C)"},
      {{{"LANG", "POSIX"}, {"LC_CTYPE", "en_GB.UTF-8"}}, {}, "encoding: utf-8 (LC_CTYPE=en_GB.UTF-8)"},
      {{{"LC_ALL", "de_DE.utf8@euro"}, {"LC_CTYPE", "C"}}, {}, "encoding: utf-8 (LC_ALL=de_DE.utf8@euro)"},
      {{{"LC_ALL", ""}, {"LANG", "fr_FR.ISO-8859-1"}}, {}, "encoding: cp1252 (LANG=fr_FR.ISO-8859-1)"},
      {{{"LANG", "C.UTF-8"}}, {"--encoding=cp1252"}, "encoding: cp1252 (--encoding)"},
  };
  for (const auto& row : rows) {
    CommandSetup setup;
    setup.env = row.env;
    std::vector<std::string> args = row.args;
    args.push_back("--version");
    Result r = RunCommand(args, setup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "vynsearch " VYN_VERSION);
    // A git revision may stand between them.
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), row.line + "\n")
        << ::testing::PrintToString(row.env);
  }
}

// Subjects of any size: the answer is for the whole file, and details say
// where they stop.
TEST(MatchCommandTest, FilesBeyondThirtyTwoBitPositions) {
  const std::string huge = TempPath("huge.bin");
  const int64_t hello = (int64_t{1} << 31) + 10;
  {
    const int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, " HELLO ", 7, hello), 7);
    close(fd);
  }
  Result r = RunCommand({"match", "HELLO", huge});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, huge + "\n");
  r = RunCommand({"match", "NOT HELLO", huge});
  EXPECT_EQ(r.status, 1) << r.err;
  // The file search's content check gives the same answer.
  const std::string dir = huge.substr(0, huge.rfind('/'));
  r = RunCommand({"find", dir, "--no-recurse", "-g", huge.substr(dir.size() + 1), "-t", "HELLO"});
  EXPECT_EQ(r.out, huge + "\n") << r.err;
  r = RunCommand({"match", "HELLO", "--json", huge});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out),
            nlohmann::json::parse(R"({"subject":")" + huge +
                                  R"(","match":true,"details":[{"term":"HELLO","positions":[]}],)"
                                  R"("detailsEnd":2147483647})"));
  r = RunCommand({"match", "HELLO", "--details", huge});
  EXPECT_EQ(r.out, huge + "\n  HELLO:\n  (hits from byte 2147483647 on are not listed)\n");
#if !defined(__SANITIZE_ADDRESS__)
  // A file that cannot be mapped whole is read in windows.
  CommandSetup cramped;
  cramped.addressSpace = rlim_t{1} << 30;
  r = RunCommand({"match", "HELLO", huge}, cramped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, huge + "\n");
#endif
  std::remove(huge.c_str());
}

// Details of a thousand-term OR over 100,000 hits each need gigabytes: under
// an address-space limit the refine component's run fails, which is the
// subject's error with its reason, not a subject that does not match. The
// answer alone needs next to nothing.
TEST(MatchCommandTest, FailedRunIsAnErrorNotANo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  const std::string subject = TempPath("ab.txt");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "a b ";
  WriteFile(subject, text);
  std::string manyOrs = "a";
  for (int i = 1; i < 1000; ++i) manyOrs += " OR a";
  CommandSetup cramped;
  cramped.addressSpace = rlim_t{1} << 30;
  Result r = RunCommand({"match", "--details", manyOrs, subject}, cramped);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vynsearch: " + subject + ": Cannot allocate memory\n");
  r = RunCommand({"match", manyOrs, subject}, cramped);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, subject + "\n");
  std::remove(subject.c_str());
}

// Standard input beyond what is held in memory goes to a temporary file;
// the answers and positions are those of the whole input.
TEST(MatchCommandTest, LargeStandardInput) {
  const std::string input = TempPath("large-input.txt");
  const std::string filler(48 << 20, 'x');
  WriteFile(input, filler + " needle ");
  Result r = RunCommand({"match", "needle", "--details", "-"}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "(standard input)\n  NEEDLE: " + std::to_string(filler.size() + 1) + "\n");
  // Nothing goes to disk: the answer alone is had reading as it comes,
  // and what the details need whole is held in memory up to --max-buffer.
  CommandSetup nowhere;
  nowhere.input = input;
  nowhere.env = {{"TMPDIR", TempPath("no-such-dir")}};
  r = RunCommand({"match", "needle"}, nowhere);
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunCommand({"match", "needle", "--details", "--max-buffer", "1M"}, nowhere);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "vynsearch: (standard input): more than 1 MiB to hold in memory for this search (--max-buffer sets the "
            "limit)\n");
  std::remove(input.c_str());
}

// A pipe is answered once what came settles the answer, while it is still
// open; with a NOT the whole input is read.
TEST(MatchCommandTest, PipesAnswerEarly) {
  vyn::testing::PipeRun run = vyn::testing::RunOnOpenPipe({"match", "-q", "needle"}, "a needle\n", "", true);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.result.status, 0) << run.result.err;
  run = vyn::testing::RunOnOpenPipe({"match", "needle"}, "a needle\n", "", true);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.result.out, "(standard input)\n");
  run = vyn::testing::RunOnOpenPipe({"match", "needle AND NOT late"}, "a needle\n", "late\n", false);
  EXPECT_EQ(run.result.status, 1) << run.result.err;
  EXPECT_EQ(run.result.out, "");
}

}  // namespace
