// Threads: TThread runs its Execute on a thread of its own, with a
// terminate flag that Execute polls, an optional self-deletion when it ends,
// a priority, and Synchronize to run a call on the application's main
// thread (see platform/Application.h).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Object.h"

namespace vyn {

// ORDER PRIORITY: kThreadPriorityNames follows this order.
enum TThreadPriority : uint8_t {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical,
};
inline constexpr const char* kThreadPriorityNames[] = {
    "tpIdle", "tpLowest", "tpLower", "tpNormal", "tpHigher", "tpHighest", "tpTimeCritical"};

// Misuse of a thread object: starting it twice, waiting for itself, waiting
// for one that frees itself.
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// A thread of work. Derive, override Execute, and start it:
//
//   auto* worker = TThread::New<MyThread>(args...);   // created running
//
// Construction never starts the thread itself, because Execute must not run
// before the derived object is complete: a thread created with
// CreateSuspended false starts in AfterConstruction, which New calls; one
// created suspended starts with Start.
//
// Ending: after Execute returns (or raises; the exception is kept as
// FatalException), Finished turns true and DoTerminate runs on the thread;
// it fires OnTerminate on the main thread through Synchronize, so when
// OnTerminate is assigned the thread does not end, is not freed and WaitFor
// off the main thread does not return until the main thread runs its
// synchronise requests (ProcessMessages, CheckSynchronize, WaitFor on the
// main thread). A console host that assigns OnTerminate must keep pumping
// until the thread ended. Assign OnTerminate before the thread starts.
//
// FreeOnTerminate: the object deletes itself after DoTerminate. Others may
// keep a pointer to it only as long as they know it has not ended (for
// instance while it waits in Synchronize for a call that they are running);
// never delete such a thread once it has started, and never WaitFor it.
//
// Destroying a thread that has not ended sets Terminated and waits for it.
// That wait happens after the derived part is gone, so a derived class whose
// Execute may still run at that point calls Terminate and WaitFor in its own
// destructor.
class TThread : public TObject {
 public:
  explicit TThread(bool CreateSuspended);
  ~TThread() override;

  // Creates a T (derived from TThread) and calls AfterConstruction on it.
  // With FreeOnTerminate set in T's constructor the returned pointer may
  // dangle as soon as the thread has ended.
  template <typename T, typename... Args>
  static T* New(Args&&... args) {
    T* thread = new T(std::forward<Args>(args)...);
    thread->AfterConstruction();
    return thread;
  }
  // Starts the thread unless it was created suspended.
  void AfterConstruction();
  // Start a thread that has not started; raise EThread on one that has.
  void Start();
  void Resume() { Start(); }

  // Sets Terminated; Execute is expected to poll it and return. A thread
  // terminated before it starts skips Execute.
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  // Waits until the thread has ended (DoTerminate included) and returns
  // ReturnValue. On the main thread it runs synchronise requests while it
  // waits, so a thread that synchronises cannot deadlock it. Raises EThread
  // for a thread that has not started, frees itself, or is the caller.
  int WaitFor();

  bool FreeOnTerminate() const { return freeOnTerminate_.load(std::memory_order_acquire); }
  void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value, std::memory_order_release); }

  // The stored priority. Applied to the running thread as a nice value
  // relative to the creating thread's (idle the lowest, time-critical the
  // highest the system has); where the system refuses a raise, the thread
  // keeps what it had and the stored value still changes.
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority priority);

  // Runs method on the main thread and returns when it has run.
  void Synchronize(const std::function<void()>& method);

  bool Started() const;
  // True for a thread created suspended that has not been started.
  bool Suspended() const;
  // True once Execute has returned.
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // The kernel's id of the running thread; 0 before it starts and after it
  // ended.
  pid_t ThreadID() const;
  // What Execute raised, once Finished; null when it returned normally.
  std::exception_ptr FatalException() const;
  int ReturnValue() const { return returnValue_.load(std::memory_order_acquire); }

  // Fired on the main thread when the thread ends; Sender is the thread.
  TNotifyEvent OnTerminate;

  std::string ClassName() const override { return "TThread"; }

 protected:
  // The thread's work.
  virtual void Execute() = 0;
  // Runs on the thread after Execute; fires OnTerminate through
  // Synchronize when it is assigned.
  virtual void DoTerminate();
  void SetReturnValue(int value) { returnValue_.store(value, std::memory_order_release); }

 private:
  void Run();
  void ApplyPriorityLocked();
  void WaitUntilEnded();
  void JoinHandle();

  mutable std::mutex mutex_;
  std::condition_variable endSignal_;
  std::thread thread_;
  std::thread::id threadId_;  // of thread_, kept after the handle is joined
  bool createSuspended_;
  bool started_ = false;
  bool ended_ = false;  // Run is done with the object
  pid_t tid_ = 0;
  int baseNice_ = 0;
  TThreadPriority priority_ = tpNormal;
  std::exception_ptr fatal_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  std::atomic<int> returnValue_{0};
};

}  // namespace vyn
