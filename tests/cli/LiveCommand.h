// Runs vynsearch on a pipe the test writes to while it runs, its output on
// a pipe or a terminal the test reads as it comes: a test can write a line,
// wait until the line has come out, look whether the command waits for
// input, and close the pipe or send a signal. Every wait is for a sign
// from the command; the patience only ends a test whose command hangs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn::testing {

class LiveCommand {
 public:
  // out: kCaptured (a pipe) or kTerminal.
  explicit LiveCommand(std::vector<std::string> args, StandardOutput out = StandardOutput::kCaptured) {
    errPath_ = TempPath("live_err");
    args.insert(args.begin(), VYNSEARCH_BIN);
    int input[2];
    int output[2] = {-1, -1};
    if (pipe(input) != 0) return;
    std::string terminal;
    if (out == StandardOutput::kTerminal) {
      output[0] = posix_openpt(O_RDWR | O_NOCTTY);
      if (output[0] < 0 || grantpt(output[0]) != 0 || unlockpt(output[0]) != 0) return;
      terminal = ptsname(output[0]);
    } else if (pipe(output) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(input[1]);
      close(output[0]);
      CommandSetup setup;
      setup.out = out;
      if (!PrepareChild(setup, input[0], "/dev/null", errPath_, terminal.empty() ? nullptr : terminal.c_str())) {
        _exit(126);
      }
      if (out != StandardOutput::kTerminal && dup2(output[1], STDOUT_FILENO) < 0) _exit(126);
      ExecArgs(args);
    }
    close(input[0]);
    if (output[1] >= 0) close(output[1]);
    input_ = input[1];
    output_ = output[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~LiveCommand() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    std::remove(errPath_.c_str());
  }
  LiveCommand(const LiveCommand&) = delete;
  LiveCommand& operator=(const LiveCommand&) = delete;

  bool Write(const std::string& bytes) {
    return write(input_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void CloseInput() {
    close(input_);
    input_ = -1;
  }
  void Signal(int number) { kill(pid_, number); }

  // Reads output until it holds text; false when the command ended, or the
  // patience ran out, first.
  bool AwaitOutput(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (out_.find(text) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // True once the command has read all that was written and waits for
  // more: the pipe is empty and it sleeps in poll.
  bool AwaitWaitingForInput() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (InputDrained() && InPoll()) return true;
      usleep(1000);
    }
    return false;
  }

  // Waits for the command to end (reading its output to the end);
  // answers what it gave.
  CommandResult Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (ReadSome(deadline)) {
    }
    int wstatus = 0;
    if (!ended_) {
      waitpid(pid_, &wstatus, 0);
      ended_ = true;
      result_.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      result_.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    }
    result_.out = out_;
    result_.err = Slurp(errPath_);
    return result_;
  }

  const std::string& Output() const { return out_; }

 private:
  static constexpr auto kPatience = std::chrono::seconds(60);

  // Reads what the output gives; false at its end or past the deadline.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{output_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char block[4096];
    const ssize_t n = read(output_, block, sizeof block);
    if (n <= 0) return false;
    out_.append(block, static_cast<size_t>(n));
    return true;
  }
  bool InputDrained() const {
    int pending = 0;
    return ioctl(input_, FIONREAD, &pending) == 0 && pending == 0;
  }
  // The command's thread is in poll or ppoll, as /proc shows its system call.
  bool InPoll() const {
    std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) return false;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool ended_ = false;
  std::string out_;
  std::string errPath_;
  CommandResult result_;
};

}  // namespace vyn::testing
