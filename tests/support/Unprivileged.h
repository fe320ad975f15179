// Running a piece of a test as an unprivileged user, for tests that need a
// permission to be refused: root reads anything, so as root the piece runs
// in a child process that has become nobody.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vyn::testing {

// What AsUnprivileged answers when the child could not become nobody.
inline constexpr const char* kCouldNotDropPrivileges = "could not drop privileges";

// Runs body (which returns a std::string) in a child process once prepare
// (which may drop rights or lower limits there) answered true; returns
// what body returned there, or failed when prepare answered false.
template <typename Prepare, typename Body>
std::string InChild(Prepare prepare, Body body, const char* failed = "could not prepare the child") {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "no pipe";
  pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    std::string text = failed;
    if (prepare()) text = body();
    ssize_t written = write(pipeEnds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

// Runs body (which returns a std::string) in a child process, as nobody
// when we are root; returns what body returned there.
template <typename Body>
std::string AsUnprivileged(Body body) {
  return InChild(
      [] { return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0); }, body,
      kCouldNotDropPrivileges);
}

}  // namespace vyn::testing
