// The tokens and compile commands, run as a user runs them.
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

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Result RunCommand(std::vector<std::string> args) {
  const std::string base = ::testing::TempDir() + "vyn_cli_" + std::to_string(getpid());
  const std::string outPath = base + ".out";
  const std::string errPath = base + ".err";
  args.insert(args.begin(), VYNSEARCH_BIN);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr)) {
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

TEST(CompileCommandTest, Json) {
  Result ok = RunCommand({"compile", "--json", "report* AND (memo OR letter)"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"ok\":true,\"code\":[0,\"REPORT*\",0,\"MEMO\",0,\"LETTER\",2,1],\"messages\":[]}\n");
  Result kept = RunCommand({"compile", "-c", "--json", "Caf\xE9 - x"});
  EXPECT_EQ(kept.out, "{\"ok\":true,\"code\":[0,\"Caf\\u00e9\",0,\"x\",4,1],\"messages\":[]}\n");
  Result bad = RunCommand({"compile", "--json", "a b"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "{\"ok\":false,\"code\":[],\"messages\":[\"syntax error at line 1\"]}\n");
}

TEST(CompileCommandTest, Plain) {
  Result ok = RunCommand({"compile", "caf\xE9 NEAR \"a b\""});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "rcWord \"CAF\xC9\"\nrcWord \"A B\"\nrcNear\n");
  Result bad = RunCommand({"compile", "a AND"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vynsearch: syntax error at line 2\n");
  Result tooLong = RunCommand({"compile", std::string(300, 'w')});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err, "vynsearch: term too long at line 1\n");
}

TEST(CompileCommandTest, Tokens) {
  Result json = RunCommand({"tokens", "--json", "report* AND (x) 'y z'"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"tokens\":[[261,\"report*\"],[257],[40],[261,\"x\"],[41],[262,\"y z\"],[0]]}\n");
  Result plain = RunCommand({"tokens", "not a\v"});
  EXPECT_EQ(plain.out, "259 NOT\n261 WORD a\n11 '\\x0b'\n0 end\n");
  Result usage = RunCommand({"tokens"});
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
