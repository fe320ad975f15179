#include "platform/Application.h"

#include <gtest/gtest.h>

#include <atomic>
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
  app.SetPump(previous);
  app.ProcessMessages();
  EXPECT_EQ(pumped, 2);
  EXPECT_FALSE(app.Terminated());
  app.Terminate();
  EXPECT_TRUE(app.Terminated());
  app.ResetTerminated();
  EXPECT_FALSE(app.Terminated());
}

}  // namespace
}  // namespace vyn
