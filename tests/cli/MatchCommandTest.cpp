// The match command, run as a user runs it.
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::RunCommand;
using vyn::testing::TempPath;
using vyn::testing::WriteFile;
using Result = CommandResult;

TEST(MatchCommandTest, CodeAgainstText) {
  Result r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxA B", "--json", "-c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"subject":null,"match":true,"details":[{"term":"A","positions":[{"position":2,)"
            R"("found":""}]},{"term":"B","positions":[{"position":4,"found":""}]}],"result":[4,2]})"
            "\n");
  // Without -c the subject's a..z count as A..Z.
  r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "--details"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "match\n  A: 2\n  B: 4\n");
  r = RunCommand({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "-c", "--json"});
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
      {R"([0,"x)", "vynsearch: --code: invalid JSON: "},
      {R"([0,"\u0100"])", "vynsearch: --code: cell 1: a character above \\u00ff\n"},
      {R"([0,null])", "vynsearch: --code: cell 1: expected an operation code"},
      {R"(["A"])", "vynsearch: --code: Could not convert variant"},
  };
  for (const auto& row : rows) {
    Result r = RunCommand({"match", "--code", row.code, "--text", "A"});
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
  EXPECT_EQ(r.err, "vynsearch: match: --text cannot be combined with files\nTry 'vynsearch --help'\n");
}

TEST(MatchCommandTest, FilesAndStandardInput) {
  const std::string hit = TempPath("hit.txt");
  const std::string miss = TempPath("miss.txt");
  const std::string missing = TempPath("missing.txt");
  const std::string code = TempPath("code.json");
  WriteFile(hit, "hello world\n");
  WriteFile(miss, "goodbye\n");
  // The code in a file, as compile --json prints it.
  WriteFile(code, R"({"ok":true,"code":[0,"HELLO",0,"W*",2],"messages":[]})");

  // The unreadable file is reported and the others are still searched.
  Result r = RunCommand({"match", "--code", code, "-w", missing, miss, hit, "--details"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, hit + "\n  HELLO: 0\n  W*: 6 (world)\n");
  EXPECT_EQ(r.err, "vynsearch: " + missing + ": No such file or directory\n");

  r = RunCommand({"match", "--code", code, "--json"}, hit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"subject":"-","match":true,"details":[{"term":"HELLO","positions":[)"
                   R"({"position":0,"found":""}]},{"term":"W*","positions":[{"position":6,)"
                   R"("found":"w"}]}],"result":[6,0]})"
                   "\n");
  r = RunCommand({"match", "-q", "--code", code, miss, hit, missing});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  for (const std::string& path : {hit, miss, code}) std::remove(path.c_str());
}

}  // namespace

namespace {

TEST(MatchCommandTest, TemplatesThroughTheRefineComponent) {
  Result r = RunCommand({"match", "HELLO OR world", "--text", "Hello World", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"subject":null,"match":true,"details":[{"term":"HELLO","positions":[{"position":0,)"
            R"("found":""}]},{"term":"WORLD","positions":[{"position":6,"found":""}]}]})"
            "\n");
  r = RunCommand({"match", "-c", "HELLO OR world", "--text", "Hello World"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");

  r = RunCommand({"match", "a AND", "--text", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vynsearch: syntax error at line 2\n");

  const std::string memo = TempPath("memo.txt");
  WriteFile(memo, "memo: see the reports\n");
  r = RunCommand({"match", "memo AND report*", "--details", memo});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, memo + "\n  MEMO: 0\n  REPORT*: 14 (report)\n");
  r = RunCommand({"match", "memo NEAR report*", "-n", "5", "-"}, memo);
  EXPECT_EQ(r.status, 1);
  std::remove(memo.c_str());
}

}  // namespace
