// Output conventions of the command: diagnostics, standard output with its
// write errors and broken pipes.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <new>
#include <cstring>

#include "cli/Cli.h"
#include "platform/Exceptions.h"
#include "print/LocalTime.h"
#include "print/Names.h"

namespace vyn::cli {
namespace {

// The reader of standard output has gone: end as the default SIGPIPE action
// ends a process, whatever disposition we were started with.
[[noreturn]] void EndOnBrokenPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

}  // namespace

void Diagnose(std::string_view message) {
  Output::Get().Flush();
  std::fprintf(stderr, "vynsearch: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

void DiagnosePath(std::string_view path, std::string_view reason) {
  // A name's control characters never reach a terminal as they are.
  std::string text = isatty(STDERR_FILENO) ? print::TerminalName(path) : std::string(path);
  text += ": ";
  text += reason;
  Diagnose(text);
}

std::string FailureReason(const std::exception& failure) {
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return std::strerror(ENOMEM);
  if (const auto* open = dynamic_cast<const EFOpenError*>(&failure)) return open->Reason();
  return failure.what();
}

std::string LocalTimeText(int64_t unixSeconds) { return print::LocalTimeText(unixSeconds); }

void GuardStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Open the wrong way round, so that using it fails as a closed one does;
    // open takes the lowest free descriptor, which is fd.
    ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  }
}

Output& Output::Get() {
  static Output output;
  return output;
}

// One block: about what a pipe takes at once.
constexpr size_t kBlockSize = size_t{64} << 10;

Output::Output() : gather_(isatty(STDOUT_FILENO) == 0) {
  if (gather_) block_.reserve(kBlockSize);
}

void Output::Fail(int error) {
  if (error == EPIPE) EndOnBrokenPipe();
  if (error_ == 0) error_ = error != 0 ? error : EIO;
}

void Output::Write(std::string_view text) {
  if (error_ != 0 || text.empty()) return;
  if (gather_) {
    block_.append(text);
    if (block_.size() >= kBlockSize) Drain();
  } else {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) Fail(errno);
  }
  if (lineBuffered_ && text.back() == '\n') Flush();
}

void Output::Drain() {
  if (block_.empty()) return;
  errno = 0;
  if (std::fwrite(block_.data(), 1, block_.size(), stdout) != block_.size()) Fail(errno);
  block_.clear();
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\n");
}

size_t Output::JsonLine(const nlohmann::ordered_json& object) {
  // The 8-bit mode writes every character above 0x7F as \u00XX; in UTF-8
  // mode the strings are well-formed text and are written as they are.
  const std::string line = object.dump(-1, ' ', Encoding() != teUTF8);
  Line(line);
  return line.size() + 1;
}

void Output::Flush() {
  if (error_ != 0) return;
  Drain();
  if (error_ != 0) return;
  errno = 0;
  if (std::fflush(stdout) != 0) Fail(errno);
}

int Output::Finish(int status) {
  Flush();
  if (error_ == 0 && std::ferror(stdout)) error_ = EIO;
  if (error_ != 0) {
    std::fprintf(stderr, "vynsearch: write error: %s\n", std::strerror(error_));
    return kExitError;
  }
  return status;
}

}  // namespace vyn::cli
