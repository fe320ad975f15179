// The application object.
#include "platform/Application.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace vyn {
namespace {

// Synchronize on a worker thread queues one of these and sleeps until done is set;
// CheckSynchronize on the main thread takes requests in arrival order, runs call and keeps what it
// threw in error for the requester to rethrow. Queue and requester share ownership, so the object
// outlives whichever side lets go first.
struct Request {
  std::function<void()> call;
  std::exception_ptr error;
  bool done = false;
};

struct State {
  std::mutex mutex;
  std::condition_variable queued;    // a request arrived (main thread waits)
  std::condition_variable finished;  // a request ran (requesters wait)
  std::deque<std::shared_ptr<Request>> requests;
  bool woken = false;                // Wake() ran since the last wait
  // Changed under mutex together with the queue but read without it, so polling an idle queue
  // costs one atomic load.
  std::atomic<bool> pending{false};
  std::atomic<bool> terminated{false};
  std::thread::id mainThread = std::this_thread::get_id();
  TApplication::Pump pump;
  std::function<void()> wakeHook;
};

// Constructed during static initialisation, on the thread that starts the
// program, which so becomes the main thread. Never destroyed: a worker that
// still waits in Synchronize when the process exits must not find its mutex
// and condition gone (destroying a condition variable with a waiter hangs).
State& GlobalState() {
  static State& state = *new State;
  return state;
}
[[maybe_unused]] State& kBindMainThread = GlobalState();

TApplication gApplication;

}  // namespace

TApplication& Application() { return gApplication; }

bool TApplication::CheckSynchronize() {
  State& s = GlobalState();
  if (!s.pending.load(std::memory_order_acquire) || !IsMainThread()) return false;
  bool ran = false;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(s.mutex);
      if (s.requests.empty()) {
        // Synchronize queues and raises the flag under this same mutex, so clearing it here cannot
        // hide a request that arrives meanwhile.
        s.pending.store(false, std::memory_order_release);
        break;
      }
      // The request leaves the queue first and then runs with the mutex free: call may use methods
      // that lock this non-recursive mutex, and a nested CheckSynchronize goes on with the next
      // request.
      request = s.requests.front();
      s.requests.pop_front();
    }
    try {
      request->call();
    } catch (...) {
      request->error = std::current_exception();
    }
    {
      std::lock_guard lock(s.mutex);
      // Set under the mutex and after error, so a requester can neither miss the notification
      // between its test and its sleep nor see done without the exception.
      request->done = true;
    }
    s.finished.notify_all();
    ran = true;
  }
  return ran;
}

bool TApplication::ProcessMessages() {
  State& s = GlobalState();
  bool ran = CheckSynchronize();
  Pump pump;
  {
    std::lock_guard lock(s.mutex);
    // Copied so that the pump runs unlocked and may itself call SetPump or IsMainThread.
    pump = s.pump;
  }
  if (!pump) return ran;
  pump();
  return true;
}

TApplication::Pump TApplication::SetPump(Pump pump) {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  std::swap(s.pump, pump);
  return pump;
}

bool TApplication::Terminated() const {
  return GlobalState().terminated.load(std::memory_order_acquire);
}

void TApplication::Terminate() { GlobalState().terminated.store(true, std::memory_order_release); }

void TApplication::ResetTerminated() {
  GlobalState().terminated.store(false, std::memory_order_release);
}

bool TApplication::IsMainThread() const {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  return s.mainThread == std::this_thread::get_id();
}

void TApplication::SetMainThread() {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  s.mainThread = std::this_thread::get_id();
}

void TApplication::Synchronize(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  State& s = GlobalState();
  auto request = std::make_shared<Request>();
  request->call = call;
  std::function<void()> wake;
  {
    std::lock_guard lock(s.mutex);
    s.requests.push_back(request);
    s.pending.store(true, std::memory_order_release);
    wake = s.wakeHook;
  }
  s.queued.notify_all();
  if (wake) wake();
  std::unique_lock lock(s.mutex);
  // All requesters share this condition, so each tests its own request; one that has already run
  // ends the wait at once.
  s.finished.wait(lock, [&] { return request->done; });
  if (request->error) std::rethrow_exception(request->error);
}

bool TApplication::HasPendingRequests() const {
  return GlobalState().pending.load(std::memory_order_acquire);
}

bool TApplication::WaitForWork(std::chrono::milliseconds timeout) {
  State& s = GlobalState();
  std::unique_lock lock(s.mutex);
  s.queued.wait_for(lock, timeout, [&] { return s.woken || !s.requests.empty(); });
  // Consumes the wake-up, so one Wake does not end later waits too. The result is false after a
  // timeout or a bare Wake.
  s.woken = false;
  return !s.requests.empty();
}

void TApplication::Wake() {
  State& s = GlobalState();
  {
    std::lock_guard lock(s.mutex);
    s.woken = true;
  }
  s.queued.notify_all();
}

void TApplication::SetWakeHook(std::function<void()> hook) {
  State& s = GlobalState();
  std::lock_guard lock(s.mutex);
  s.wakeHook = std::move(hook);
}

}  // namespace vyn
