// The progress line on standard error.
#include "cli/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "print/Names.h"

namespace vyn::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

size_t Width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

}  // namespace

bool ProgressLine::Due() {
  if (!enabled_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < kRedrawInterval) return false;
  last_ = now;
  return true;
}

void ProgressLine::Draw(const std::string& counts, const std::string& shown) {
  // The line is on a terminal: the path's control characters are escaped.
  const std::string path = print::TerminalName(shown);
  std::string line = counts + "  ";
  const size_t width = Width();
  if (line.size() + path.size() >= width) {
    const size_t room = width > line.size() + 4 ? width - line.size() - 4 : 0;
    line += "..." + path.substr(path.size() - std::min(room, path.size()));
  } else {
    line += path;
  }
  if (line.size() >= width) line.resize(width - 1);
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressLine::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace vyn::cli
