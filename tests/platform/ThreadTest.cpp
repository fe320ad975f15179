/*
 * Checks a thread class against a running main thread: handing calls over to it, waiting,
 * self-deletion, termination, kept exceptions and priority. Each test passes a function to
 * TestThread, whose Execute runs it on the worker. Calls made through Synchronize come back to the
 * main thread, which serves them inside WaitFor or PumpUntil. Most workers are created suspended,
 * so that handlers and expectations are in place before Start. Flags shared between threads are
 * atomic, while the event lists are touched on the main thread alone.
 */
#include "platform/Thread.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"

namespace vyn {
namespace {

// A thread whose work is a function given by the test.
class TestThread : public TThread {
 public:
  TestThread(bool suspended, std::function<void(TestThread&)> work,
             std::atomic<bool>* destroyed = nullptr, bool freeItself = false)
      : TThread(suspended), work_(std::move(work)), destroyed_(destroyed) {
    SetFreeOnTerminate(freeItself);
  }
  // Execute uses work_, so the thread must have ended before the members go. A thread that was
  // never started has nothing to wait for, and WaitFor throws for one that frees itself. The flag
  // is stored last, so a test that sees it knows the waiting is over.
  ~TestThread() override {
    Terminate();
    if (Started() && !FreeOnTerminate()) WaitFor();
    if (destroyed_ != nullptr) destroyed_->store(true);
  }

  using TThread::SetReturnValue;

 protected:
  void Execute() override { work_(*this); }

 private:
  std::function<void(TestThread&)> work_;
  std::atomic<bool>* destroyed_;
};

// Lets the main thread serve synchronise requests until done holds.
void PumpUntil(const std::function<bool()>& done) {
  TApplication& app = Application();
  while (!done()) {
    // The wait is bounded because done can turn true without a request arriving, as when a worker
    // only sets a flag; the condition is then checked again after at most about 20 ms.
    app.WaitForWork(std::chrono::milliseconds(20));
    app.ProcessMessages();
  }
}

TEST(ThreadTest, SynchronizeRunsOnTheMainThread) {
  ASSERT_TRUE(Application().IsMainThread());
  std::vector<std::string> events;  // touched only on the main thread
  std::thread::id mainId = std::this_thread::get_id();
  std::atomic<bool> inWorker{false};
  TestThread worker(true, [&](TestThread& self) {
    inWorker = std::this_thread::get_id() != mainId;
    self.Synchronize([&] {
      events.push_back(std::this_thread::get_id() == mainId ? "first on main" : "first elsewhere");
    });
    self.Synchronize([&] { events.push_back("second"); });
    self.SetReturnValue(7);
  });
  // From the main thread the call runs at once.
  worker.Synchronize([&] { events.push_back("direct"); });
  EXPECT_EQ(events, std::vector<std::string>{"direct"});
  worker.Start();
  EXPECT_EQ(worker.WaitFor(), 7);  // serves the requests while it waits
  EXPECT_TRUE(inWorker);
  // "second" can only follow "first on main" because Synchronize holds the worker until its call
  // has run.
  EXPECT_EQ(events, (std::vector<std::string>{"direct", "first on main", "second"}));
  EXPECT_TRUE(worker.Finished());
  EXPECT_FALSE(Application().HasPendingRequests());
}

TEST(ThreadTest, WaitsOnlyForThePumpOfTheMainThread) {
  std::atomic<bool> synchronized{false};
  std::atomic<bool> ended{false};
  TestThread worker(true, [&](TestThread& self) {
    self.Synchronize([&] { synchronized = true; });
    ended = true;
  });
  worker.Start();
  // Nothing runs the request until the main thread pumps.
  while (!Application().HasPendingRequests()) std::this_thread::yield();
  // The worker is held inside its first Synchronize and this thread has only yielded, so both
  // flags are certain to be false here, not just likely.
  EXPECT_FALSE(synchronized);
  EXPECT_FALSE(ended);
  PumpUntil([&] { return ended.load(); });
  EXPECT_TRUE(synchronized);
  // ended is set inside the work, so the thread may still be finishing when the pump stops.
  worker.WaitFor();
}

TEST(ThreadTest, FreeOnTerminateDeletesTheObjectAfterOnTerminate) {
  std::atomic<bool> destroyed{false};
  std::vector<std::string> events;
  std::thread::id mainId = std::this_thread::get_id();
  // Created with new and never deleted here, since the object deletes itself when its thread ends.
  auto* worker = new TestThread(true, [&](TestThread& self) {
    self.Synchronize([&] { events.push_back("work"); });
  }, &destroyed);
  worker->SetFreeOnTerminate(true);
  worker->OnTerminate = TNotifyEvent([&](TObject* sender) {
    events.push_back(sender == worker && std::this_thread::get_id() == mainId ? "terminate on main"
                                                                             : "terminate wrong");
    events.push_back(destroyed ? "already destroyed" : "alive");
  });
  EXPECT_THROW(worker->WaitFor(), EThread);  // not started
  worker->Start();
  // The object still exists for this call: its work needs a Synchronize that is not served before
  // PumpUntil below.
  EXPECT_THROW(worker->WaitFor(), EThread);  // frees itself: no waiting for it
  PumpUntil([&] { return destroyed.load(); });
  EXPECT_EQ(events, (std::vector<std::string>{"work", "terminate on main", "alive"}));
}

TEST(ThreadTest, FreeOnTerminateWithoutHandlerNeedsNoPump) {
  std::atomic<bool> destroyed{false};
  // The self-free flag goes in through the constructor, because setting it after New returns could
  // come too late for a thread that is already running.
  TThread* worker = TThread::New<TestThread>(false, [](TestThread&) {}, &destroyed, true);
  (void)worker;  // may be gone already; nobody waits for it
  // No synchronise request: the thread ends and frees itself on its own.
  while (!destroyed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(Application().HasPendingRequests());
}

TEST(ThreadTest, TerminateIsAFlagThatExecutePolls) {
  std::atomic<int> rounds{0};
  TestThread worker(true, [&](TestThread& self) {
    while (!self.Terminated()) {
      ++rounds;
      std::this_thread::yield();
    }
    self.SetReturnValue(rounds > 0 ? 1 : 2);
  });
  EXPECT_TRUE(worker.Suspended());
  EXPECT_FALSE(worker.Started());
  worker.Start();
  EXPECT_THROW(worker.Start(), EThread);
  while (rounds == 0) std::this_thread::yield();
  // At least one round has run by now, so Terminate cannot arrive before Execute and make the
  // thread skip it; the result is then 1.
  EXPECT_FALSE(worker.Terminated());
  worker.Terminate();
  EXPECT_TRUE(worker.Terminated());
  EXPECT_EQ(worker.WaitFor(), 1);
  EXPECT_EQ(worker.ThreadID(), 0);

  // Terminated before it starts, a thread skips Execute.
  std::atomic<bool> ran{false};
  TestThread early(true, [&](TestThread&) { ran = true; });
  early.Terminate();
  early.Start();
  early.WaitFor();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(early.Finished());
}

TEST(ThreadTest, ExceptionsOfExecuteAreKept) {
  TestThread worker(true, [](TestThread&) { throw std::runtime_error("broken"); });
  worker.Start();
  worker.WaitFor();
  // An assertion that stops the test, since rethrowing a null exception pointer is undefined.
  ASSERT_TRUE(worker.FatalException());
  try {
    std::rethrow_exception(worker.FatalException());
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "broken");
  }
}

int NiceOf(TestThread& self) {
  // getpriority may return -1 as a valid nice value, so only errno tells a failure. The answer
  // 1000 lies outside the nice range of -20 to 19.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(self.ThreadID()));
  return errno == 0 ? nice : 1000;
}

TEST(ThreadTest, PriorityIsStoredAndLowersTheThread) {
  errno = 0;
  int base = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // The test needs room below 19: from base 10, tpLower gives 15, still distinct from the 19 of
  // tpIdle.
  if (base > 10) GTEST_SKIP() << "already running at nice " << base;

  std::atomic<int> niceAtStart{1000};
  std::atomic<bool> lowered{false};
  std::atomic<int> niceLowered{1000};
  TestThread worker(true, [&](TestThread& self) {
    niceAtStart = NiceOf(self);
    while (!lowered) std::this_thread::yield();
    niceLowered = NiceOf(self);
  });
  EXPECT_EQ(worker.Priority(), tpNormal);
  worker.SetPriority(tpLower);  // stored now, applied when it starts
  EXPECT_EQ(worker.Priority(), tpLower);
  worker.Start();
  while (niceAtStart == 1000) std::this_thread::yield();
  // The priority changes before the flag is set, so the worker's second reading cannot come too
  // early.
  worker.SetPriority(tpIdle);
  lowered = true;
  worker.WaitFor();
  EXPECT_EQ(niceAtStart, base + 5);
  EXPECT_EQ(niceLowered, 19);
  EXPECT_EQ(worker.Priority(), tpIdle);
  // A raise the system may refuse still changes the stored value.
  worker.SetPriority(tpTimeCritical);
  EXPECT_EQ(worker.Priority(), tpTimeCritical);
  EXPECT_STREQ(kThreadPriorityNames[tpTimeCritical], "tpTimeCritical");
}

}  // namespace
}  // namespace vyn
