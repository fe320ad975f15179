// The watcher of the index component, run on a thread of the test: a
// change refreshes the own entries of the directory it is in (a directory
// that came, whole), never the tree below it; in a file, and in a
// database on the test run's server. The test waits for the watcher's
// batches, never for a fixed time.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/VYNSearchIndex.h"
#include "index/Store.h"
#include "tests/index/TestServer.h"
#include "tests/support/TempTree.h"

namespace vyn {
namespace {

// How long a batch may take on a machine whose cores are all busy: a
// bound on a wait that ends at the sign, not a wait.
constexpr auto kPatience = std::chrono::seconds(60);

class IndexWatcherTest : public testing::TempTreeTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    database_ = Path("index.db");
    if (GetParam() == "server") {
      index::TestDatabase server;
      std::string reason;
      if (!index::MakeTestDatabase("watcher", server, reason)) GTEST_SKIP() << reason;
      database_ = server.updater;
      // The watcher's lock of a database on a server lies in the cache
      // directory: the test's own.
      Dir("cache");
      ASSERT_EQ(chmod(Path("cache").c_str(), 0700), 0);
      setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    }
    index_.SetDatabase(database_);
    // The fixture's files were all written just now: their stamps are
    // trusted all the same, so that a refresh reads only what changed.
    TVYNIndexRefreshOptions options;
    options.RecentNs = 0;
    index_.SetRefreshOptions(options);
    index_.Walk().SetDirs(Path("tree"));
    index_.SetOnWatch(TVYNQOnIndexWatchEvent([this](TObject*, const TVYNIndexWatchState& state) {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
      changed_.notify_all();
    }));
  }
  void TearDown() override {
    Stop();
    TempTreeTest::TearDown();
  }

  // The tree, made again, and no index of it: 17 directories, enough
  // below the top that a refresh of the whole tree shows.
  void MakeTree() {
    testing::RemoveTree(Path("tree"));
    if (GetParam() == "server") {
      TVYNSearchIndex drop;
      drop.SetDatabase(database_);
      drop.Drop({});
    } else {
      for (const char* suffix : {"", "-wal", "-shm", "-lock", "-watch"}) unlink((database_ + suffix).c_str());
    }
    Dir("tree");
    File("tree/a.txt", "alpha");
    for (int i = 0; i < 8; ++i) {
      const std::string sub = "tree/sub" + std::to_string(i);
      Dir(sub);
      Dir(sub + "/deep");
      File(sub + "/deep/b.txt", "bravo");
    }
  }
  void Start(bool filesystemMarks) {
    {
      std::lock_guard lock(mutex_);
      states_.clear();
      seen_ = 0;
    }
    index_.SetFilesystemMarks(filesystemMarks);
    watching_ = std::thread([this] {
      try {
        index_.Watch();
      } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        failure_ = error.what();
        changed_.notify_all();
      }
    });
  }
  void Stop() {
    if (!watching_.joinable()) return;
    index_.Cancel();
    watching_.join();
  }
  // Waits for the watcher's next word after the count seen so far; false
  // when none came, or the watcher failed.
  bool Next(TVYNIndexWatchState& state) {
    std::unique_lock lock(mutex_);
    const bool came = changed_.wait_for(lock, kPatience, [this] { return states_.size() > seen_ || !failure_.empty(); });
    if (!came || !failure_.empty()) return false;
    state = states_[seen_++];
    return true;
  }
  // Whether the index holds the file at path (absolute).
  bool Holds(const std::string& path) {
    index::IndexStore store(database_, index::IndexStore::Mode::kRead);
    const size_t slash = path.rfind('/');
    const std::optional<index::DirRecord> dir = store.FindDir(path.substr(0, slash + 1));
    if (!dir) return false;
    for (const index::FileRecord& file : store.FilesIn(dir->id)) {
      if (file.name == path.substr(slash + 1)) return true;
    }
    return false;
  }
  // The counts of the batches until the index holds path, summed.
  TVYNIndexCounts Until(const std::string& path) {
    TVYNIndexCounts total;
    TVYNIndexWatchState state;
    while (!Holds(path)) {
      if (!Next(state)) {
        ADD_FAILURE() << "no batch took in " << path << " " << failure_;
        break;
      }
      total += state.Counts;
    }
    return total;
  }

  TVYNSearchIndex index_;
  std::string database_;
  std::thread watching_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TVYNIndexWatchState> states_;
  size_t seen_ = 0;
  std::string failure_;
};

INSTANTIATE_TEST_SUITE_P(Stores, IndexWatcherTest, ::testing::Values("file", "server"),
                         [](const ::testing::TestParamInfo<std::string>& store) { return store.param; });

TEST_P(IndexWatcherTest, AChangeRefreshesTheOwnEntriesOfItsDirectory) {
  for (bool marks : {false, true}) {
    SCOPED_TRACE(marks ? "filesystem marks, where they can be set" : "inotify");
    MakeTree();
    Start(marks);
    TVYNIndexWatchState state;
    ASSERT_TRUE(Next(state));  // watching, the tree caught up
    EXPECT_EQ(state.Batches, 0);
    EXPECT_EQ(state.Watched, 17);
    // A file at the top: the top's own entries alone.
    const std::string top = "tree/top.txt";
    File(top, "charlie");
    TVYNIndexCounts counts = Until(Path(top));
    EXPECT_EQ(counts.Dirs, 1);
    EXPECT_EQ(counts.Read, 1);
    EXPECT_EQ(counts.Removed, 0);
    // A directory that came, with what it holds: it whole, and its holder's
    // own entries.
    const std::string fresh = "tree/sub3/fresh";
    Dir(fresh);
    Dir(fresh + "/er");
    File(fresh + "/er/c.txt", "delta");
    counts = Until(Path(fresh + "/er/c.txt"));
    EXPECT_LE(counts.Dirs, 6);
    EXPECT_EQ(counts.Read, 1);
    // One that went, with what it held.
    testing::RemoveTree(Path("tree/sub5"));
    File("tree/sub6/deep/sync.txt", "echo");
    counts = Until(Path("tree/sub6/deep/sync.txt"));
    EXPECT_FALSE(Holds(Path("tree/sub5/deep/b.txt")));
    {
      index::IndexStore store(database_, index::IndexStore::Mode::kRead);
      EXPECT_FALSE(store.FindDir(Path("tree/sub5/deep") + "/"));
      EXPECT_FALSE(store.FindDir(Path("tree/sub5") + "/"));
    }
    Stop();
  }
}

}  // namespace
}  // namespace vyn
