// The match command, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "vyn_match_" + std::to_string(getpid()) + "_" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs vynsearch with args, standard input from inputPath (or /dev/null).
Result RunVynsearch(std::vector<std::string> args, const std::string& inputPath = "/dev/null") {
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  args.insert(args.begin(), VYNSEARCH_BIN);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(inputPath.c_str(), "r", stdin) ||
        !std::freopen(outPath.c_str(), "w", stdout) ||
        !std::freopen(errPath.c_str(), "w", stderr)) {
      _exit(127);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Result result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, Slurp(outPath), Slurp(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

TEST(MatchCommandTest, CodeAgainstText) {
  Result r = RunVynsearch({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxA B", "--json", "-c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            R"({"subject":null,"match":true,"details":[{"term":"A","positions":[{"position":2,)"
            R"("found":""}]},{"term":"B","positions":[{"position":4,"found":""}]}],"result":[4,2]})"
            "\n");
  // Without -c the subject's a..z count as A..Z.
  r = RunVynsearch({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "--details"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "match\n  A: 2\n  B: 4\n");
  r = RunVynsearch({"match", "--code", R"([0,"A",0,"B",1])", "--text", "xxa b", "-c", "--json"});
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
    Result r = RunVynsearch({"match", "--code", row.code, "--text", "A"});
    EXPECT_EQ(r.status, 2) << row.code;
    EXPECT_EQ(r.out, "") << row.code;
    EXPECT_EQ(r.err.rfind(row.message, 0), 0u) << row.code << ": " << r.err;
  }
  Result r = RunVynsearch({"match", "--code", R"([0,"A"])", "--text", "A", "extra.txt"});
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
  Result r = RunVynsearch({"match", "--code", code, "-w", missing, miss, hit, "--details"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, hit + "\n  HELLO: 0\n  W*: 6 (world)\n");
  EXPECT_EQ(r.err, "vynsearch: " + missing + ": No such file or directory\n");

  r = RunVynsearch({"match", "--code", code, "--json"}, hit);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, R"({"subject":"-","match":true,"details":[{"term":"HELLO","positions":[)"
                   R"({"position":0,"found":""}]},{"term":"W*","positions":[{"position":6,)"
                   R"("found":"w"}]}],"result":[6,0]})"
                   "\n");
  r = RunVynsearch({"match", "-q", "--code", code, miss, hit, missing});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  for (const std::string& path : {hit, miss, code}) std::remove(path.c_str());
}

}  // namespace
