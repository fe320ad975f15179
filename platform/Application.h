// The application object: the message pump that long searches call to keep
// a host responsive, the terminated flag, and the main thread's queue of
// synchronise requests from worker threads.
#pragma once

#include <chrono>
#include <functional>

namespace vyn {

class TApplication {
 public:
  using Pump = std::function<void()>;

  // Runs the pending synchronise requests, then the host's pump. Cheap when
  // nothing is pending and no pump is installed. Returns whether anything
  // ran (a request or the pump), that is, whether code ran that may have
  // changed what the caller looks at.
  bool ProcessMessages();
  // Installs the host's pump (a GUI toolkit's event processing); an empty
  // function removes it. Returns the pump it replaces.
  Pump SetPump(Pump pump);

  bool Terminated() const;
  // Asks every long-running operation to stop at its next stop test.
  void Terminate();
  // Clears the terminated flag again (for hosts that run several sessions).
  void ResetTerminated();

  // True on the thread that the application counts as its main thread: the
  // thread that started the program, unless a host rebinds it.
  bool IsMainThread() const;
  // Makes the calling thread the main thread.
  void SetMainThread();

  // Runs call on the main thread and returns when it has run; on the main
  // thread it runs at once. An exception of call reaches the caller.
  void Synchronize(const std::function<void()>& call);
  // Runs the pending synchronise requests without the host's pump; returns
  // true when it ran any. Only the main thread runs requests; elsewhere this
  // does nothing.
  bool CheckSynchronize();
  // True when a synchronise request waits for the main thread.
  bool HasPendingRequests() const;
  // Blocks the main thread until a synchronise request arrives, Wake is
  // called or timeout passes; console hosts call this instead of spinning.
  // Returns true when a request is pending.
  bool WaitForWork(std::chrono::milliseconds timeout);
  // Makes the current or the next WaitForWork return at once (a thread that
  // ended calls it, so that a main thread waiting for it looks again).
  void Wake();
  // Called, from the requesting thread, whenever a request is queued, so
  // that a host's event loop can wake up and call ProcessMessages.
  void SetWakeHook(std::function<void()> hook);
};

// The one application object of the process.
TApplication& Application();

}  // namespace vyn
