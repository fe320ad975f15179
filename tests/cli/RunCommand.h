// Runs the built vynsearch binary as a user would, with its standard input
// taken from a file, and collects its exit status and both outputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vyn::testing {

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the command did not exit
  std::string out;
  std::string err;
};

// A path in the test's temporary directory, unique to this process.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "vyn_cli_" + std::to_string(getpid()) + "_" + name;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs program with args, standard input from inputPath.
inline CommandResult RunProgram(const std::string& program, std::vector<std::string> args,
                                const std::string& inputPath = "/dev/null") {
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  args.insert(args.begin(), program);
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
  CommandResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, Slurp(outPath),
                       Slurp(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

// Runs vynsearch with args, standard input from inputPath.
inline CommandResult RunCommand(std::vector<std::string> args,
                                const std::string& inputPath = "/dev/null") {
  return RunProgram(VYNSEARCH_BIN, std::move(args), inputPath);
}

}  // namespace vyn::testing
