// The progress line of a long subcommand: one line on standard error,
// redrawn at most ten times a second and erased before anything else is
// written there; a long path at its end loses its beginning.
#pragma once

#include <chrono>
#include <string>

namespace vyn::cli {

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // True when the line is shown and the last redraw is long enough ago.
  bool Due();
  // Redraws the line: counts, then as much of path as the terminal's
  // width leaves.
  void Draw(const std::string& counts, const std::string& path);
  void Clear();

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace vyn::cli
