// The file search component driven from the command: Ctrl-C cancels it
// through Cancel, the message box it may show goes to standard error, and
// the main thread waits for a threaded search instead of spinning. find and
// grep run their searches through this.
#pragma once

#include <signal.h>

#include <functional>
#include <string>

#include "components/VYNSearchFileGrep.h"
#include "platform/MessageBox.h"

namespace vyn::cli {

// While one lives, the first Ctrl-C is caught and only noted (a second one
// ends the process as usual); onInterrupt, when given, then runs in the
// signal handler, so it may only do what a handler may (set a lock-free
// flag).
class InterruptScope {
 public:
  explicit InterruptScope(void (*onInterrupt)() = nullptr);
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  // True once Ctrl-C came.
  static bool Interrupted();

 private:
  struct sigaction old_ {};
};

class SearchSession {
 public:
  // beforeDiagnostic runs before a message is written (a progress line
  // erases itself).
  explicit SearchSession(TVYNSearchFileGrep& grep, std::function<void()> beforeDiagnostic = {});
  ~SearchSession();
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  // Sets the component's template; false when the component refused it,
  // its message diagnosed.
  bool SetTemplate(const std::string& text);

  // Executes the search and returns once it has ended. tick runs from the
  // message pump, onEnd from the component's OnEnd.
  void Run(const std::function<void()>& tick, const std::function<void()>& onEnd = {});
  // Asks the running search to stop at its next entry.
  void Stop();
  // Stops the search when Ctrl-C came; handlers that run long call it.
  void CheckInterrupt();

  // Whether the search ended with OnCancel.
  bool Cancelled() const { return cancelled_; }

 private:
  TVYNSearchFileGrep& grep_;
  std::function<void()> beforeDiagnostic_;
  TMessageBoxService oldService_;
  bool refused_ = false;
  bool stopping_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
};

}  // namespace vyn::cli
