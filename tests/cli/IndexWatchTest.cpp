// vynsearch index watch, run as a child process as systemd runs it: the
// tests wait for what it prints and for what the index then holds, never
// for a fixed time. After a churn of changes the index equals a fresh
// update; events it lost (a full queue, a restart) are taken in by
// comparing the tree again; SIGTERM leaves the database whole. Each runs
// with inotify (--inotify), and with fanotify's filesystem marks where
// this process may set them.
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::WriteFile;

// How long a sign may take on a machine whose cores are all busy: a bound
// on a wait that ends at the sign, not a wait.
constexpr auto kPatience = std::chrono::seconds(60);

// The watcher, its standard output read as it comes.
class Watcher {
 public:
  explicit Watcher(const std::vector<std::string>& args) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ends[1], STDOUT_FILENO);
      close(ends[0]);
      close(ends[1]);
      std::vector<std::string> all = {VYNSEARCH_BIN, "index", "watch"};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& arg : all) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ends[1]);
    out_ = ends[0];
  }
  ~Watcher() {
    if (pid_ > 0) Stop(SIGKILL);
    close(out_);
  }
  // Waits for a line of output holding text (and also, when given, more);
  // false when none came.
  bool AwaitLine(const std::string& text, const std::string& more = "") {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      for (size_t end; (end = seen_.find('\n')) != std::string::npos;) {
        const std::string line = seen_.substr(0, end);
        seen_.erase(0, end + 1);
        if (line.find(text) != std::string::npos) {
          EXPECT_NE(line.find(more), std::string::npos) << line;
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd wait{out_, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(got));
    }
  }
  // Sends signal and waits for the end; the exit status, or -1.
  int Stop(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void Pause() { kill(pid_, SIGSTOP); }
  void Resume() { kill(pid_, SIGCONT); }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

// Why fanotify's filesystem marks cannot be set here, or empty.
std::string WhyNoFilesystemMarks(const std::string& dir) {
  const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("fanotify_init: ") + std::strerror(errno);
  const int marked = fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CREATE | FAN_ONDIR, AT_FDCWD, dir.c_str());
  const int error = errno;
  close(fd);
  return marked == 0 ? "" : std::string("fanotify_mark: ") + std::strerror(error);
}

// The parameter: whether the watcher may mark file systems (fanotify).
class IndexWatchTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyn-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tree_ = root_ + "/tree";
    fs::create_directories(tree_ + "/sub/deep");
    WriteFile(tree_ + "/a.txt", "alpha memo");
    WriteFile(tree_ + "/sub/b.txt", "bravo");
    WriteFile(tree_ + "/sub/deep/c.txt", "charlie memo");
    cache_.emplace(root_ + "/cache");
    if (GetParam()) {
      const std::string why = WhyNoFilesystemMarks(root_);
      if (!why.empty()) GTEST_SKIP() << "fanotify's filesystem marks cannot be used here: " << why;
    }
  }
  // The watcher of tree_ as the parameter says, and the line that tells
  // it watches.
  std::vector<std::string> WatchArgs() const {
    return GetParam() ? std::vector<std::string>{tree_} : std::vector<std::string>{"--inotify", tree_};
  }
  std::string Watching() const { return "watching " + tree_ + "/: "; }
  std::string By() const { return GetParam() ? "by fanotify" : "by inotify"; }
  void TearDown() override {
    cache_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The tree's status as JSON.
  nlohmann::json Status() {
    CommandResult status = RunCommand({"index", "status", "--json", tree_});
    EXPECT_EQ(status.status, 0) << status.err;
    return nlohmann::json::parse(status.out.empty() ? "{}" : status.out);
  }
  // Waits until the index holds name (a file at the tree's top) and the
  // watcher has nothing pending: the changes made before it are in, as
  // the watcher takes events in order.
  bool AwaitIndexed(const std::string& name) {
    WriteFile(tree_ + "/" + name, "marker " + name);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      CommandResult found = RunCommand({"find", "--index=as-of-update", tree_, "-t", "marker", "-g", name});
      if (found.out == tree_ + "/" + name + "\n" && Status()["pending"] == 0 && !Status()["stale"]) return true;
      std::this_thread::yield();
    }
    return false;
  }
  // What the index answers as of its update and what a search of the tree
  // answers now, for templates that take in every file.
  void ExpectIndexEqualsTheTree(const std::string& context) {
    // In the order of the refreshes that stored them, which each
    // directory's own listing gives: compared as sets.
    auto lines = [](const std::string& text) {
      std::vector<std::string> found;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) found.push_back(line);
      std::sort(found.begin(), found.end());
      return found;
    };
    for (const char* text : {"memo", "alpha OR bravo OR charlie OR new OR moved", "NOT zqxjkv"}) {
      CommandResult indexed = RunCommand({"find", "--index=as-of-update", tree_, "-t", text});
      CommandResult plain = RunCommand({"find", tree_, "-t", text});
      EXPECT_EQ(lines(indexed.out), lines(plain.out)) << context << ": " << text;
    }
    // And what it holds is what a fresh update stores.
    const nlohmann::json watched = Status();
    const std::string fresh = root_ + "/fresh.db";
    fs::remove(fresh);
    ASSERT_EQ(RunCommand({"index", "update", "-q", tree_, "--db", fresh}).status, 0);
    const nlohmann::json built = nlohmann::json::parse(RunCommand({"index", "status", "--json", "--db", fresh}).out);
    for (const char* key : {"dirs", "files", "indexed", "bytes"}) EXPECT_EQ(watched[key], built[key]) << context << ": " << key;
  }

  std::string root_, tree_;
  std::optional<testing::CacheHome> cache_;
};

TEST_P(IndexWatchTest, KeepsTheIndexCurrentThroughAChurnOfChanges) {
  // Directories outside the tree that links in it lead to: the walk goes
  // through the links, and so do the watches.
  fs::create_directories(root_ + "/outside");
  fs::create_directories(root_ + "/later");
  fs::create_symlink(root_ + "/outside", tree_ + "/out");
  Watcher watcher(WatchArgs());
  ASSERT_TRUE(watcher.AwaitLine(Watching(), By()));
  EXPECT_EQ(Status()["watcher"], true);
  fs::create_symlink(root_ + "/later", tree_ + "/sub/later");
  // Every kind of change, in bursts.
  for (int round = 0; round < 3; ++round) {
    const std::string n = std::to_string(round);
    WriteFile(root_ + "/outside/o" + n + ".txt", "memo outside " + n);
    WriteFile(root_ + "/later/l" + n + ".txt", "memo afterwards " + n);
    WriteFile(tree_ + "/new" + n + ".txt", "new memo " + n);
    WriteFile(tree_ + "/sub/b.txt", "bravo memo " + n);
    fs::create_directories(tree_ + "/dir" + n + "/below");
    WriteFile(tree_ + "/dir" + n + "/below/x.txt", "new " + n);
    fs::rename(tree_ + "/a.txt", tree_ + "/moved" + n + ".txt");
    WriteFile(tree_ + "/a.txt", "alpha again " + n);
    if (round > 0) fs::remove_all(tree_ + "/dir" + std::to_string(round - 1));
    fs::rename(tree_ + "/sub/deep", tree_ + "/sub/deep" + n);
    fs::create_directories(tree_ + "/sub/deep");
  }
  fs::remove(tree_ + "/sub/b.txt");
  fs::create_directories(tree_ + "/sub/b.txt");  // a file turned into a directory
  WriteFile(tree_ + "/sub/b.txt/inside.txt", "bravo memo inside");
  ASSERT_TRUE(AwaitIndexed("sync1"));
  ExpectIndexEqualsTheTree("after the churn");
  // A search that finds the watcher live, with nothing pending, answers
  // as the tree is.
  WriteFile(tree_ + "/sub/late.txt", "late memo");
  ASSERT_TRUE(AwaitIndexed("sync2"));
  CommandResult found = RunCommand({"find", "--index", "--verbose", tree_, "-t", "late"});
  EXPECT_EQ(found.out, tree_ + "/sub/late.txt\n");
  EXPECT_NE(found.err.find("kept current by its watcher"), std::string::npos) << found.err;
  // SIGTERM: the database whole, the watcher no longer live.
  EXPECT_EQ(watcher.Stop(SIGTERM), 0);
  EXPECT_EQ(Status()["watcher"], false);
  CommandResult check = RunCommand({"index", "status", "--check", tree_});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("  check     ok\n"), std::string::npos) << check.out;
}

TEST_P(IndexWatchTest, LostEventsAndARestartAreTakenInByComparingTheTree) {
  // The kernel's queue, overflowed while the watcher cannot read it:
  // inotify's holds what the system says, fanotify's its fixed default.
  constexpr int64_t kFanotifyQueue = 16384;
  int64_t queued = kFanotifyQueue;
  if (!GetParam()) {
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    limit >> queued;
  }
  if (queued <= 0 || queued > 100'000) GTEST_SKIP() << "the event queue holds " << queued;
  {
    Watcher watcher(WatchArgs());
    ASSERT_TRUE(watcher.AwaitLine(Watching(), By()));
    // A directory it watches, where the events come.
    fs::create_directories(tree_ + "/many");
    ASSERT_TRUE(AwaitIndexed("sync0"));
    watcher.Pause();
    // Each new file is at least one event (created; written, which
    // inotify tells apart).
    for (int64_t i = 0; i <= queued + 1; ++i) WriteFile(tree_ + "/many/f" + std::to_string(i), "");
    WriteFile(tree_ + "/many/memo.txt", "a memo among many");
    watcher.Resume();
    ASSERT_TRUE(watcher.AwaitLine("events were lost"));
    ASSERT_TRUE(AwaitIndexed("sync1"));
    ExpectIndexEqualsTheTree("after an overflow");
    // Killed: no longer live, so that a search compares the tree.
    watcher.Stop(SIGKILL);
  }
  fs::remove_all(tree_ + "/many");
  WriteFile(tree_ + "/sub/b.txt", "bravo, now a memo");
  CommandResult exact = RunCommand({"find", "--index", tree_, "-t", "bravo"});
  EXPECT_EQ(exact.out, tree_ + "/sub/b.txt\n");
  // Started again, it compares the tree before it says it watches.
  Watcher again(WatchArgs());
  ASSERT_TRUE(again.AwaitLine(Watching(), By()));
  EXPECT_EQ(Status()["stale"], false);
  ExpectIndexEqualsTheTree("after a restart");
}

INSTANTIATE_TEST_SUITE_P(Watches, IndexWatchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "FilesystemMarks" : "Inotify";
                         });

}  // namespace
}  // namespace vyn
