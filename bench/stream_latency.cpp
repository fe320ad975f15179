// How long a line written to a search's standard input takes to appear on
// the terminal it prints to, as `tail -f LOG | COMMAND` shows it: the
// command's standard output is a pseudo-terminal, its input a pipe kept
// open; each round writes one line that the command prints and waits until
// the line has come out. Prints the median and the largest of the rounds
// in milliseconds.
//
//   stream_latency ROUNDS LINE COMMAND [ARG...]
//
// LINE holds "%d", replaced by the round's number, so that each line is
// told from the others.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A round waits this long at most for its line.
constexpr int kPatienceMilliseconds = 10000;

std::string Line(const std::string& pattern, int round) {
  std::string line = pattern;
  const size_t at = line.find("%d");
  if (at != std::string::npos) line.replace(at, 2, std::to_string(round));
  return line + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: stream_latency ROUNDS LINE COMMAND [ARG...]\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  const std::string pattern = argv[2];
  int input[2];
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (pipe(input) != 0 || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::perror("stream_latency");
    return 2;
  }
  const std::string terminal = ptsname(master);
  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    termios mode{};
    if (slave < 0 || tcgetattr(slave, &mode) != 0) _exit(126);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    dup2(input[0], STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    close(input[0]);
    close(input[1]);
    close(slave);
    close(master);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  close(input[0]);
  signal(SIGPIPE, SIG_IGN);
  std::vector<double> took;
  std::string out;
  for (int round = 0; round < rounds; ++round) {
    const std::string line = Line(pattern, round);
    const auto start = std::chrono::steady_clock::now();
    if (write(input[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    bool seen = false;
    while (!seen) {
      pollfd entry{master, POLLIN, 0};
      if (poll(&entry, 1, kPatienceMilliseconds) <= 0) break;
      char block[4096];
      const ssize_t n = read(master, block, sizeof block);
      if (n <= 0) break;
      out.append(block, static_cast<size_t>(n));
      seen = out.find(line) != std::string::npos;
    }
    if (!seen) {
      std::fprintf(stderr, "stream_latency: round %d: the line did not come out\n", round);
      kill(pid, SIGKILL);
      return 1;
    }
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    out.erase(0, out.find(line) + line.size());
  }
  close(input[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::sort(took.begin(), took.end());
  std::printf("%.2f %.2f\n", took[took.size() / 2], took.back());
  return 0;
}
