/*
 * Checks how closures passed to Synchronize by worker threads get run on the main thread, along
 * with the pump hook, the terminated flag and the wake-up. The tests share the one object that
 * Application() returns, so those that change its pump or flag put it back. While a worker sits in
 * Synchronize, the main thread has to keep serving requests, or neither would go on.
 */
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vyn {
namespace {

TEST(ApplicationTest, SynchronizeRunsOnTheMainThread) {
  TApplication& app = Application();
  ASSERT_TRUE(app.IsMainThread());
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    app.Synchronize([&] { ranOnMain = app.IsMainThread(); });
    workerDone = true;
  });
  // Joining before this loop would deadlock, since the worker waits for a request that only this
  // thread serves. The 50 ms limit lets the loop look at workerDone again after the last request.
  while (!workerDone) {
    app.WaitForWork(std::chrono::milliseconds(50));
    app.ProcessMessages();
  }
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_FALSE(app.HasPendingRequests());
}

TEST(ApplicationTest, SynchronizeRaisesInTheCaller) {
  TApplication& app = Application();
  std::atomic<bool> caught{false};
  std::atomic<bool> workerDone{false};
  std::thread worker([&] {
    try {
      app.Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    workerDone = true;
  });
  while (!workerDone) {
    app.WaitForWork(std::chrono::milliseconds(50));
    app.ProcessMessages();
  }
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(ApplicationTest, PumpAndTerminatedFlag) {
  TApplication& app = Application();
  int pumped = 0;
  auto previous = app.SetPump([&] { ++pumped; });
  app.ProcessMessages();
  app.ProcessMessages();
  // The hook captures the local pumped by reference, so it must not outlive this test; the third
  // ProcessMessages then leaves the count at 2.
  app.SetPump(previous);
  app.ProcessMessages();
  EXPECT_EQ(pumped, 2);
  EXPECT_FALSE(app.Terminated());
  app.Terminate();
  EXPECT_TRUE(app.Terminated());
  app.ResetTerminated();
  EXPECT_FALSE(app.Terminated());
}

TEST(ApplicationTest, CheckSynchronizeSkipsThePumpAndWakeEndsAWait) {
  TApplication& app = Application();
  int pumped = 0;
  auto previous = app.SetPump([&] { ++pumped; });
  std::atomic<bool> ran{false};
  std::thread worker([&] { app.Synchronize([&] { ran = true; }); });
  while (!app.HasPendingRequests()) std::this_thread::yield();
  EXPECT_TRUE(app.CheckSynchronize());
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(app.CheckSynchronize());
  EXPECT_EQ(pumped, 0);
  app.SetPump(previous);
  // A wake-up given before the wait still ends it (else this would hang).
  app.Wake();
  EXPECT_FALSE(app.WaitForWork(std::chrono::hours(1)));
}

TEST(ApplicationTest, ExitWhileAWorkerWaitsInSynchronize) {
  // A child process takes the exit, so the test runner itself survives to read the status.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);  // a hang at exit ends the child with SIGALRM
    std::thread([] { Application().Synchronize([] {}); }).detach();
    while (!Application().HasPendingRequests()) std::this_thread::yield();
    std::exit(0);  // runs the static destructors while the worker waits
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace vyn
