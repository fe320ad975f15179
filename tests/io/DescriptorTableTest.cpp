// A thread's own descriptor table: what it opens after taking one is not
// in the process's table, unless the setting keeps every thread on that;
// a lock kept out of it ends when the process closes it.
#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include "io/Descriptor.h"
#include "tests/support/TempTree.h"

namespace vyn::testing {
namespace {

// A descriptor number no test holds.
constexpr int kFarDescriptor = 700;

TEST(DescriptorTableTest, AThreadsOwnTableHoldsWhatItOpens) {
  // Where the system or the build has only the process's table, so be it;
  // elsewhere the probe says what the system says.
  const bool allowed = io::OwnDescriptorTablesAllowed();
#ifndef __SANITIZE_THREAD__
  bool system = false;
  std::thread([&system] { system = unshare(CLONE_FILES) == 0; }).join();
  EXPECT_EQ(allowed, system);
#endif
  const char* const before = getenv(io::kSharedDescriptorsSetting);
  const std::string kept = before != nullptr ? before : "";
  const struct {
    const char* setting;  // null: unset
    bool own;
  } kCases[] = {{nullptr, allowed}, {"0", allowed}, {"1", false}};
  for (const auto& c : kCases) {
    if (c.setting != nullptr) {
      setenv(io::kSharedDescriptorsSetting, c.setting, 1);
    } else {
      unsetenv(io::kSharedDescriptorsSetting);
    }
    bool own = false, hasOwn = false, opened = false;
    std::thread reader([&] {
      own = io::OwnDescriptorTable();
      hasOwn = io::HasOwnDescriptorTable();
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      opened = fd >= 0 && dup2(fd, kFarDescriptor) == kFarDescriptor;
      if (fd >= 0) close(fd);
    });
    reader.join();
    ASSERT_TRUE(opened) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(own, c.own) << (c.setting ? c.setting : "unset");
    EXPECT_EQ(hasOwn, c.own) << (c.setting ? c.setting : "unset");
    // The process's table holds the thread's descriptor only when shared.
    errno = 0;
    const bool visible = fcntl(kFarDescriptor, F_GETFD) >= 0;
    EXPECT_EQ(visible, !c.own) << (c.setting ? c.setting : "unset") << " errno " << errno;
    if (visible) close(kFarDescriptor);
    EXPECT_FALSE(io::HasOwnDescriptorTable());
  }
  if (before != nullptr) {
    setenv(io::kSharedDescriptorsSetting, kept.c_str(), 1);
  } else {
    unsetenv(io::kSharedDescriptorsSetting);
  }
}

class KeptOutTest : public TempTreeTest {};

TEST_F(KeptOutTest, ALockEndsWithItsCloseWhileAThreadWithItsOwnTableRuns) {
  // A thread that took its table while the lock was held outlives the
  // close (as a joined reader does for a moment): the lock is free all the
  // same, and taken again at once.
  const std::string path = Path("lock");
  const int fd = io::OpenKeptOut(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  std::promise<void> tookTable, release;
  std::thread reader([&] {
    io::OwnDescriptorTable();
    tookTable.set_value();
    release.get_future().wait();
  });
  tookTable.get_future().wait();
  io::CloseKeptOut(fd);
  const int again = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << strerror(errno);
  close(again);
  release.set_value();
  reader.join();
}

}  // namespace
}  // namespace vyn::testing
