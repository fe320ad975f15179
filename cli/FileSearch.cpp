// Running the file search from the command.
#include "cli/FileSearch.h"

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cli/Cli.h"
#include "platform/Application.h"

namespace vyn::cli {
namespace {

constexpr auto kWaitInterval = std::chrono::milliseconds(100);

volatile std::sig_atomic_t gInterrupted = 0;
void (*gOnInterrupt)() = nullptr;

void OnInterrupt(int) {
  gInterrupted = 1;
  if (gOnInterrupt) gOnInterrupt();
}

}  // namespace

// ---------------------------------------------------------------- InterruptScope

InterruptScope::InterruptScope(void (*onInterrupt)()) {
  gOnInterrupt = onInterrupt;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  // Restarted, a write that Ctrl-C interrupts goes on: the search then
  // ends at its next entry, with its closing output printed.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &old_);
}

InterruptScope::~InterruptScope() {
  sigaction(SIGINT, &old_, nullptr);
  gOnInterrupt = nullptr;
}

bool InterruptScope::Interrupted() { return gInterrupted != 0; }

// ---------------------------------------------------------------- SearchSession

SearchSession::SearchSession(TVYNSearchFileGrep& grep, std::function<void()> beforeDiagnostic)
    : grep_(grep), beforeDiagnostic_(std::move(beforeDiagnostic)) {
  oldService_ = SetMessageBoxService([this](const TMessageBoxRequest& request) {
    if (beforeDiagnostic_) beforeDiagnostic_();
    Diagnose(request.text);
    refused_ = true;
    return static_cast<int>(mrYes);
  });
}

SearchSession::~SearchSession() { SetMessageBoxService(std::move(oldService_)); }

bool SearchSession::SetTemplate(const std::string& text) {
  refused_ = false;
  grep_.SetTemplate(text);
  return !refused_;
}

void SearchSession::Stop() {
  if (stopping_) return;
  stopping_ = true;
  grep_.Cancel();
}

void SearchSession::CheckInterrupt() {
  if (InterruptScope::Interrupted()) Stop();
}

void SearchSession::Run(const std::function<void()>& tick, const std::function<void()>& onEnd) {
  grep_.SetOnCancel(TNotifyEvent([this](TObject*) { cancelled_ = true; }));
  grep_.SetOnEnd(TNotifyEvent([this, onEnd](TObject*) {
    ended_ = true;
    if (onEnd) onEnd();
  }));
  TApplication::Pump oldPump = Application().SetPump([this, &tick] {
    CheckInterrupt();
    if (tick) tick();
  });
  struct RestorePump {
    TApplication::Pump pump;
    ~RestorePump() { Application().SetPump(std::move(pump)); }
  } restorePump{std::move(oldPump)};

  try {
    grep_.Execute();
  } catch (const std::system_error& failure) {
    // The worker of a threaded search could not be started.
    throw std::runtime_error("cannot start the search's thread: " + failure.code().message());
  }
  while (!ended_) {
    // The threaded search runs here, when the worker's request arrives.
    Application().WaitForWork(kWaitInterval);
    Application().ProcessMessages();
    CheckInterrupt();
  }
}

}  // namespace vyn::cli
