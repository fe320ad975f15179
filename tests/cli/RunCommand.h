// Runs the built vynsearch binary as a user would, in a child process with
// the locale cleared (so that the 8-bit code page is in force unless a test
// sets one), and collects its exit status and both outputs.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vyn::testing {

struct CommandResult {
  int status = -1;  // the exit status, or -1 when the command did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// Where the child's standard output goes.
enum class StandardOutput {
  kCaptured,
  kFull,        // /dev/full
  kClosed,      // not open at all
  kBrokenPipe,  // a pipe nobody reads from
  kTerminal,    // a terminal (a pseudo-terminal in raw mode), its bytes captured
};

struct CommandSetup {
  std::string program = VYNSEARCH_BIN;  // the command to run
  std::string input = "/dev/null";  // standard input is read from this file
  // Unless these bytes are set: they come on a pipe instead.
  std::optional<std::string> piped;
  // The child's working directory; empty: ours.
  std::string cwd;
  // Set in the child after LC_ALL, LC_CTYPE and LANG have been removed.
  std::vector<std::pair<std::string, std::string>> env;
  StandardOutput out = StandardOutput::kCaptured;
  // With kTerminal: the terminal's width in columns (0: none set).
  unsigned short columns = 0;
  // Standard error goes to a terminal, its bytes captured as err (with
  // kTerminal the same terminal: out and err both hold all of them).
  bool errorOnTerminal = false;
  bool ignoreSigpipe = false;
  // Run as nobody when we are root.
  bool unprivileged = false;
  // An address-space limit in bytes, 0 for none.
  rlim_t addressSpace = 0;
  // A limit of open descriptors (soft and hard), 0 for none.
  rlim_t descriptors = 0;
  // A limit of the size of the files the child writes, 0 for none; with
  // SIGXFSZ ignored, a write past it fails (EFBIG) as one to a full disk.
  rlim_t fileSize = 0;
};

// While it lives, the command keeps its default databases under dir
// (XDG_CACHE_HOME); afterwards the variable is as it was.
class CacheHome {
 public:
  explicit CacheHome(const std::string& dir) {
    if (const char* now = std::getenv("XDG_CACHE_HOME")) saved_ = now;
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  ~CacheHome() {
    if (saved_) {
      setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
  }
  CacheHome(const CacheHome&) = delete;
  CacheHome& operator=(const CacheHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A path in the test's temporary directory, unique to this process.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "vyn_cli_" + std::to_string(getpid()) + "_" + name;
}

// The lines of text (ended by end), sorted: what a walk lists comes in the
// tree's order.
inline std::vector<std::string> SortedLines(const std::string& text, char end = '\n') {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line, end);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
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

// In the child: everything but exec. Answers false when a step failed.
// terminal is the name of the terminal standard output goes to, for
// kTerminal.
inline bool PrepareChild(const CommandSetup& setup, int inputPipe, const std::string& outPath,
                         const std::string& errPath, const char* terminal = nullptr) {
  if (inputPipe >= 0 ? dup2(inputPipe, STDIN_FILENO) < 0 : !std::freopen(setup.input.c_str(), "r", stdin)) {
    return false;
  }
  if (setup.errorOnTerminal) {
    const int slave = terminal != nullptr ? open(terminal, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0 || dup2(slave, STDERR_FILENO) < 0) return false;
    close(slave);
  } else if (!std::freopen(errPath.c_str(), "w", stderr)) {
    return false;
  }
  if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) return false;
  switch (setup.out) {
    case StandardOutput::kCaptured:
      if (!std::freopen(outPath.c_str(), "w", stdout)) return false;
      break;
    case StandardOutput::kFull:
      if (!std::freopen("/dev/full", "w", stdout)) return false;
      break;
    case StandardOutput::kClosed:
      close(STDOUT_FILENO);
      break;
    case StandardOutput::kBrokenPipe: {
      int ends[2];
      if (pipe(ends) != 0 || dup2(ends[1], STDOUT_FILENO) < 0) return false;
      close(ends[0]);
      close(ends[1]);
      break;
    }
    case StandardOutput::kTerminal: {
      const int slave = terminal != nullptr ? open(terminal, O_RDWR | O_NOCTTY) : -1;
      if (slave < 0 || dup2(slave, STDOUT_FILENO) < 0) return false;
      close(slave);
      // Raw: the bytes come as they were written, line feeds untouched.
      termios mode{};
      if (tcgetattr(STDOUT_FILENO, &mode) != 0) return false;
      cfmakeraw(&mode);
      if (tcsetattr(STDOUT_FILENO, TCSANOW, &mode) != 0) return false;
      break;
    }
  }
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) unsetenv(name);
  for (const auto& [name, value] : setup.env) setenv(name.c_str(), value.c_str(), 1);
  if (setup.ignoreSigpipe) signal(SIGPIPE, SIG_IGN);
  if (setup.addressSpace != 0) {
    const rlimit limit{setup.addressSpace, setup.addressSpace};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return false;
  }
  if (setup.descriptors != 0) {
    const rlimit limit{setup.descriptors, setup.descriptors};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  }
  if (setup.fileSize != 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{setup.fileSize, setup.fileSize};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (setup.unprivileged && geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    return false;
  }
  return true;
}

// In the child: runs the program args name, with them; never returns.
[[noreturn]] inline void ExecArgs(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// Runs vynsearch with args as setup says.
inline CommandResult RunCommand(std::vector<std::string> args, const CommandSetup& setup) {
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  args.insert(args.begin(), setup.program);
  int input[2] = {-1, -1};
  if (setup.piped && pipe(input) != 0) return {};
  int master = -1;
  std::string terminal;
  if (setup.out == StandardOutput::kTerminal || setup.errorOnTerminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {};
    terminal = ptsname(master);
    const winsize size{24, setup.columns, 0, 0};
    if (setup.columns != 0 && ioctl(master, TIOCSWINSZ, &size) != 0) return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    if (input[1] >= 0) close(input[1]);
    if (master >= 0) close(master);
    if (!PrepareChild(setup, input[0], outPath, errPath, terminal.empty() ? nullptr : terminal.c_str())) _exit(126);
    ExecArgs(args);
  }
  std::string fromTerminal;
  if (master >= 0) {
    // Until the child and all it started have closed the terminal.
    char block[4096];
    for (ssize_t n; (n = read(master, block, sizeof block)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) fromTerminal.append(block, static_cast<size_t>(n));
    }
    close(master);
  }
  if (setup.piped) {
    close(input[0]);
    // The child may stop reading early: a write it no longer reads fails.
    signal(SIGPIPE, SIG_IGN);
    for (size_t done = 0; done < setup.piped->size();) {
      const ssize_t n = write(input[1], setup.piped->data() + done, setup.piped->size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(input[1]);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  const bool outOnTerminal = setup.out == StandardOutput::kTerminal;
  CommandResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
                       WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0,
                       outOnTerminal ? fromTerminal : Slurp(outPath),
                       setup.errorOnTerminal ? fromTerminal : Slurp(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

// Runs vynsearch with args, standard input from inputPath.
inline CommandResult RunCommand(std::vector<std::string> args, const std::string& inputPath = "/dev/null") {
  CommandSetup setup;
  setup.input = inputPath;
  return RunCommand(std::move(args), setup);
}

// Runs vynsearch with args and its output on a pipe of one page; once
// the first line has come, sends SIGINT while the command is still walking
// (it cannot end before the test reads more: the pipe is full), then reads
// the rest.
inline CommandResult InterruptAfterFirstLine(std::vector<std::string> args) {
  const std::string errPath = TempPath("interrupted_err");
  args.insert(args.begin(), VYNSEARCH_BIN);
  int ends[2];
  if (pipe(ends) != 0) return {};
  fcntl(ends[0], F_SETPIPE_SZ, 4096);
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(ends[1], STDOUT_FILENO) < 0 || !std::freopen("/dev/null", "r", stdin) ||
        !std::freopen(errPath.c_str(), "w", stderr)) {
      _exit(126);
    }
    close(ends[0]);
    close(ends[1]);
    ExecArgs(args);
  }
  close(ends[1]);
  std::string out;
  char block[4096];
  bool interrupted = false;
  for (;;) {
    const ssize_t got = read(ends[0], block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(block, static_cast<size_t>(got));
    if (!interrupted && out.find('\n') != std::string::npos) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  close(ends[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  CommandResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0,
                       out, Slurp(errPath)};
  std::remove(errPath.c_str());
  return result;
}

// Runs vynsearch with args reading a pipe: writes first, waits until the
// command has read it all (the pipe is empty again), then, with waitForEnd,
// waits for the command to end (failing after patience); writes rest and
// closes the pipe. ended tells whether the command ended before rest came.
struct PipeRun {
  bool ended = false;
  CommandResult result;
};
inline PipeRun RunOnOpenPipe(std::vector<std::string> args, const std::string& first, const std::string& rest,
                             bool waitForEnd) {
  const std::string outPath = TempPath("pipe_out");
  const std::string errPath = TempPath("pipe_err");
  const auto patience = std::chrono::seconds(60);
  args.insert(args.begin(), VYNSEARCH_BIN);
  int input[2];
  if (pipe(input) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(input[1]);
    CommandSetup setup;
    if (!PrepareChild(setup, input[0], outPath, errPath)) _exit(126);
    ExecArgs(args);
  }
  signal(SIGPIPE, SIG_IGN);
  PipeRun run;
  int wstatus = 0;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto ended = [&] { return waitpid(pid, &wstatus, WNOHANG) == pid; };
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  if (write(input[1], first.data(), first.size()) == static_cast<ssize_t>(first.size())) {
    int pending = 1;
    while (ioctl(input[0], FIONREAD, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < deadline) {
      pause();
    }
    while (waitForEnd && !(run.ended = ended()) && std::chrono::steady_clock::now() < deadline) pause();
  }
  close(input[0]);
  if (!run.ended && !rest.empty()) {
    [[maybe_unused]] ssize_t written = write(input[1], rest.data(), rest.size());
  }
  close(input[1]);
  if (!run.ended) waitpid(pid, &wstatus, 0);
  run.result = {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0,
                Slurp(outPath), Slurp(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

}  // namespace vyn::testing
