// Updates of an index on fixture trees: what a first update stores, what a
// refresh reads again (added, changed, changed without a size change,
// moved, deleted), an interrupted update, the default databases, status
// and removal.
#include "components/VYNSearchIndex.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <map>
#include <mutex>
#include <filesystem>
#include <atomic>
#include <string>
#include <vector>

#include "io/Descriptor.h"
#include "io/DirLister.h"
#include "io/FileReader.h"
#include "index/Candidates.h"
#include "index/Grams.h"
#include "index/QuickCheck.h"
#include "index/Refresh.h"
#include "index/Prefilter.h"
#include "index/IndexedListing.h"
#include "index/Store.h"
#include "tests/index/TestServer.h"
#include "components/VYNRefineUnit.h"
#include "tests/support/TempTree.h"
#include "tests/support/Unprivileged.h"

namespace vyn {
namespace {

using index::IndexStore;

// Users of no account, one a child process (by its process id), whose
// processes no other test's count against a limit.
constexpr uid_t kOwnUidBase = 0x40000000;

class IndexUpdateTest : public testing::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    Dir("tree");
    Dir("cache");
    database_ = Path("cache/index.db");
    index_.SetDatabase(database_);
    index_.Walk().SetDirs(Path("tree"));
    index_.SetOnFileError(TVYNQOnFileErrorEvent(
        [this](TObject*, std::string path, std::string why) { errors_.push_back(path + ": " + why); }));
  }

  // Updates and answers the counts.
  TVYNIndexCounts Update() {
    EXPECT_TRUE(index_.Update());
    return index_.LastCounts();
  }

  // The files the index admits for template, relative to the tree, sorted.
  std::vector<std::string> Candidates(const std::string& text) {
    TVYNRefine refine;
    EXPECT_TRUE(refine.ParseTemplate(text));
    IndexStore store(database_, IndexStore::Mode::kRead);
    std::map<int64_t, std::string> dirs;
    for (const index::DirRecord& dir : store.Dirs("")) dirs[dir.id] = dir.path;
    std::vector<std::string> found;
    const std::string prefix = Path("tree") + "/";
    store.Candidates(index::PrefilterFromCode(refine.TemplateCode()),
                     [&](const index::FileRecord& file) { found.push_back((dirs[file.dir] + file.name).substr(prefix.size())); });
    std::sort(found.begin(), found.end());
    return found;
  }

  // The fixture's files were all written just now: their stamps are
  // trusted all the same, so that an update reads only what changed.
  void TrustRecentStamps() {
    TVYNIndexRefreshOptions options;
    options.RecentNs = 0;
    index_.SetRefreshOptions(options);
  }

  using Names = std::vector<std::string>;

  TVYNSearchIndex index_;
  std::string database_;
  std::vector<std::string> errors_;
};

// The updates that hold for every kind of store, on each: the file, and a
// database of its own on the test run's server.
class IndexUpdateStoresTest : public IndexUpdateTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    IndexUpdateTest::SetUp();
    if (GetParam() == "file") return;
    index::TestDatabase server;
    std::string reason;
    if (!index::MakeTestDatabase("update", server, reason)) GTEST_SKIP() << reason;
    database_ = server.updater;
    index_.SetDatabase(database_);
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, IndexUpdateStoresTest, ::testing::Values("file", "server"),
                         [](const ::testing::TestParamInfo<std::string>& store) { return store.param; });

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts as a compact line: read, unchanged, moved, removed, failed.
std::string Summary(const TVYNIndexCounts& c) {
  return "read " + std::to_string(c.Read) + " unchanged " + std::to_string(c.Unchanged) + " moved " +
         std::to_string(c.Moved) + " removed " + std::to_string(c.Removed) + " failed " + std::to_string(c.Failed);
}
std::string Summary(const index::RefreshCounts& c) {
  return Summary(TVYNIndexCounts{c.dirs, c.files, c.read, c.bytes, c.unchanged, c.moved, c.removed, c.failed, c.quick});
}

TEST_P(IndexUpdateStoresTest, FirstUpdateStoresEveryFileWithItsTrigrams) {
  Dir("tree/sub");
  File("tree/a.txt", "the report on memos");
  File("tree/sub/b.txt", "a LETTER about reports");
  File("tree/sub/bin.dat", std::string("\x7f" "ELF\0\0\0report\0", 14));
  File("tree/empty.txt", "");
  Fifo("tree/fifo");
  const TVYNIndexCounts counts = Update();
  EXPECT_EQ(counts.Files, 4);
  EXPECT_EQ(counts.Dirs, 2);
  EXPECT_EQ(Summary(counts), "read 4 unchanged 0 moved 0 removed 0 failed 0");
  EXPECT_EQ(Candidates("report"), (Names{"a.txt", "sub/b.txt", "sub/bin.dat"}));
  EXPECT_EQ(Candidates("letter AND report*"), (Names{"sub/b.txt"}));
  EXPECT_EQ(Candidates("memo OR letter"), (Names{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(Candidates("NOT zzz"), (Names{"a.txt", "empty.txt", "sub/b.txt", "sub/bin.dat"}));
  EXPECT_EQ(Candidates("zqxjkv"), Names{});
  EXPECT_TRUE(errors_.empty());
}

TEST_P(IndexUpdateStoresTest, RefreshReadsWhatChangedAndDropsWhatIsGone) {
  TrustRecentStamps();
  const timespec old{1'600'000'000, 0};
  for (const char* name : {"keep.txt", "grow.txt", "same.txt", "gone.txt"}) {
    File(std::string("tree/") + name, std::string("alpha ") + name);
    Times(std::string("tree/") + name, old, old);
  }
  EXPECT_EQ(Summary(Update()), "read 4 unchanged 0 moved 0 removed 0 failed 0");
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 4 moved 0 removed 0 failed 0");

  File("tree/grow.txt", "alpha grow.txt and bravo");
  // The same size, another modification time.
  File("tree/same.txt", "gamma same.txt");
  Times("tree/same.txt", old, {old.tv_sec + 60, 0});
  ASSERT_EQ(unlink(Path("tree/gone.txt").c_str()), 0);
  File("tree/new.txt", "delta");
  EXPECT_EQ(Summary(Update()), "read 3 unchanged 1 moved 0 removed 1 failed 0");
  EXPECT_EQ(Candidates("alpha"), (Names{"grow.txt", "keep.txt"}));
  EXPECT_EQ(Candidates("bravo"), (Names{"grow.txt"}));
  EXPECT_EQ(Candidates("gamma"), (Names{"same.txt"}));
  EXPECT_EQ(Candidates("delta"), (Names{"new.txt"}));
  EXPECT_EQ(Candidates("gone"), Names{});
}

TEST_P(IndexUpdateStoresTest, ALargeDirectoryIsComparedByNameWhenFilesCameAndWent) {
  // Beyond a few files a directory's stored files are looked up by name
  // once the next one stored is not the one listed.
  TrustRecentStamps();
  const timespec old{1'600'000'000, 0};
  for (int i = 0; i < 40; ++i) {
    const std::string name = "tree/f" + std::to_string(i) + ".txt";
    File(name, "alpha " + name);
    Times(name, old, old);
  }
  EXPECT_EQ(Summary(Update()), "read 40 unchanged 0 moved 0 removed 0 failed 0");
  for (const char* gone : {"tree/f3.txt", "tree/f17.txt"}) ASSERT_EQ(unlink(Path(gone).c_str()), 0);
  File("tree/new1.txt", "delta");
  File("tree/new2.txt", "delta");
  File("tree/f30.txt", "alpha and bravo");
  EXPECT_EQ(Summary(Update()), "read 3 unchanged 37 moved 0 removed 2 failed 0");
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 40 moved 0 removed 0 failed 0");
  EXPECT_EQ(Candidates("bravo"), (Names{"f30.txt"}));
  EXPECT_EQ(Candidates("delta"), (Names{"new1.txt", "new2.txt"}));
}

TEST_F(IndexUpdateTest, AFollowedLinkToAFileIsComparedAndReadAsItsTarget) {
  TrustRecentStamps();
  const timespec old{1'600'000'000, 0};
  File("tree/a.txt", "alpha");
  Times("tree/a.txt", old, old);
  Link("a.txt", "tree/link.txt");
  EXPECT_EQ(Summary(Update()), "read 2 unchanged 0 moved 0 removed 0 failed 0");
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 2 moved 0 removed 0 failed 0");
  File("tree/a.txt", "bravo");
  EXPECT_EQ(Summary(Update()), "read 2 unchanged 0 moved 0 removed 0 failed 0");
  EXPECT_EQ(Candidates("bravo"), (Names{"a.txt", "link.txt"}));
  // Not followed, a link is no file.
  index_.Walk().SetFollowLinks(false);
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 1 moved 0 removed 1 failed 0");
  EXPECT_EQ(Candidates("bravo"), (Names{"a.txt"}));
}

TEST_F(IndexUpdateTest, AFileChangedRightAfterItWasReadIsReadAgain) {
  // Written twice within the same tick of the file system's clock, a file
  // can keep its size and times; one read so soon after a change is read
  // again by the next update.
  File("tree/a.txt", "alpha");
  Update();
  File("tree/a.txt", "bravo");
  EXPECT_EQ(Update().Read, 1);
  EXPECT_EQ(Candidates("bravo"), (Names{"a.txt"}));
  EXPECT_EQ(Candidates("alpha"), Names{});
}

TEST_P(IndexUpdateStoresTest, MovedFilesAreTakenOverWithoutReading) {
  TrustRecentStamps();
  Dir("tree/a");
  Dir("tree/b");
  File("tree/a/x.txt", "alpha");
  File("tree/a/y.txt", "bravo");
  Update();
  ASSERT_EQ(rename(Path("tree/a/x.txt").c_str(), Path("tree/b/z.txt").c_str()), 0);
  // A hard link keeps the old place too: the new one is read (and the old
  // one, whose change time the link moved on).
  ASSERT_EQ(link(Path("tree/a/y.txt").c_str(), Path("tree/b/w.txt").c_str()), 0);
  EXPECT_EQ(Summary(Update()), "read 2 unchanged 0 moved 1 removed 0 failed 0");
  EXPECT_EQ(Candidates("alpha"), (Names{"b/z.txt"}));
  EXPECT_EQ(Candidates("bravo"), (Names{"a/y.txt", "b/w.txt"}));
}

TEST_F(IndexUpdateTest, UnreadableFilesAreReportedAndLeftToEverySearch) {
  File("tree/open.txt", "alpha");
  File("tree/closed.txt", "alpha", 0);
  // The unprivileged user writes the database.
  ASSERT_EQ(chmod(Path("cache").c_str(), 0777), 0);
  Link(Path("tree"), "via");
  TrustRecentStamps();
  const std::string result = testing::AsUnprivileged([this] {
    std::string text;
    // The last round names the tree through a link: the message names the
    // file as the update was given the tree.
    for (const std::string& dirs : {Path("tree"), Path("tree"), Path("via")}) {
      errors_.clear();
      index_.Walk().SetDirs(dirs);
      text += Summary(Update()) + "\n";
      for (const std::string& error : errors_) text += error + "\n";
    }
    for (const std::string& name : Candidates("zqxjkv")) text += "candidate " + name + "\n";
    return text;
  });
  // Read again by every update, and a candidate of every search.
  const std::string closed = Path("tree/closed.txt");
  EXPECT_EQ(result, "read 1 unchanged 0 moved 0 removed 0 failed 1\n" + closed + ": Permission denied\n" +
                        "read 0 unchanged 1 moved 0 removed 0 failed 1\n" + closed + ": Permission denied\n" +
                        "read 0 unchanged 1 moved 0 removed 0 failed 1\n" + Path("via/closed.txt") +
                        ": Permission denied\n" + "candidate closed.txt\n");
}

TEST_F(IndexUpdateTest, AFileThatShrinksOrIsRewrittenWhileReadIsLeftToEverySearch) {
  // The refresh's hook changes each file after its bytes were read, before
  // the reader asks whether it changed meanwhile.
  const timespec old{1'600'000'000, 0};
  struct Case {
    std::string name;
    std::function<void()> change;
    bool failed;  // else indexed, and read again by the next refresh
  };
  const std::vector<Case> cases = {
      {"shrank.txt", [&] { ASSERT_EQ(truncate(Path("tree/shrank.txt").c_str(), 3), 0); }, true},
      {"rewritten.txt",
       [&] {
         File("tree/rewritten.txt", "bravo charlie");
         Times("tree/rewritten.txt", old, {old.tv_sec + 60, 0});
       },
       true},
      {"grew.txt", [&] { File("tree/grew.txt", "alpha charlie and more"); }, false},
  };
  const std::string root = Path("tree") + "/";
  for (const Case& c : cases) {
    File("tree/" + c.name, "alpha charlie");
    Times("tree/" + c.name, old, old);
  }
  IndexStore store(database_, IndexStore::Mode::kWrite);
  store.Begin();
  const int64_t tree = store.AddTree(root);
  store.Commit();
  auto refresh = [&](bool change) {
    index::RefreshOptions options;
    options.recentNs = 0;
    if (change) {
      options.afterRead = [&](const std::string& path) {
        for (const Case& c : cases) {
          if (path == root + c.name) c.change();
        }
      };
    }
    index::Refresh run(store, tree, root, options);
    run.Dir(root);
    for (const Case& c : cases) run.File(root, c.name);
    EXPECT_TRUE(run.Finish({}));
    std::string text = Summary(run.Counts()) + "\n";
    std::vector<std::string> lines;
    for (const index::RefreshError& error : run.TakeErrors()) lines.push_back(error.path + ": " + error.reason);
    for (const index::FileRecord& file : store.Files()) {
      lines.push_back(file.name + (file.indexed ? " indexed" : "") + (file.stamp.changed == 0 ? " untrusted" : ""));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) text += line + "\n";
    return text;
  };
  EXPECT_EQ(refresh(true), "read 1 unchanged 0 moved 0 removed 0 failed 2\n" + root +
                               "rewritten.txt: changed while it was read\n" + root +
                               "shrank.txt: changed while it was read\n"
                               "grew.txt indexed untrusted\nrewritten.txt untrusted\nshrank.txt untrusted\n");
  EXPECT_EQ(refresh(false), "read 3 unchanged 0 moved 0 removed 0 failed 0\n"
                            "grew.txt indexed\nrewritten.txt indexed\nshrank.txt indexed\n");
}

// A directory swapped for a link to one outside the tree right after the
// walk listed it (at the lister's hook): the walk goes on through the
// directory it opened, and the refresh, which finds the files again by
// their directory's path, reads none of what the link leads to.
TEST_F(IndexUpdateTest, NoFileOutsideTheTreeIsReadThroughASwappedDirectory) {
  Dir("tree/d2");
  File("tree/d2/y.txt", "plain words");
  Dir("outside");
  File("outside/y.txt", "a secret outside");
  struct stat info {};
  ASSERT_EQ(stat(Path("tree/d2").c_str(), &info), 0);
  struct Swap {
    std::string d2, outside;
    ino_t inode;
    bool done = false;
  } swap{Path("tree/d2"), Path("outside"), info.st_ino};
  io::SetListedHook(
      [](int fd, void* context) {
        auto& swap = *static_cast<Swap*>(context);
        struct stat listed {};
        if (swap.done || fstat(fd, &listed) != 0 || listed.st_ino != swap.inode) return;
        swap.done = true;
        rename(swap.d2.c_str(), (swap.d2 + ".r").c_str());
        [[maybe_unused]] int made = symlink(swap.outside.c_str(), swap.d2.c_str());
      },
      &swap);
  index_.Update();
  io::SetListedHook(nullptr, nullptr);
  EXPECT_TRUE(swap.done);
  EXPECT_EQ(errors_, Names{Path("tree/d2/y.txt") + ": file moved or replaced during the search"});
  // Not indexed, so every search reads it as it is then.
  IndexStore store(database_, IndexStore::Mode::kRead);
  for (const index::FileRecord& file : store.Files()) {
    if (file.name == "y.txt") EXPECT_FALSE(file.indexed);
  }
}

TEST_P(IndexUpdateStoresTest, AnInterruptedUpdateLeavesTheIndexAsItWas) {
  File("tree/a.txt", "alpha");
  File("tree/b.txt", "bravo");
  Update();
  File("tree/a.txt", "charlie");
  ASSERT_EQ(unlink(Path("tree/b.txt").c_str()), 0);
  File("tree/c.txt", "delta");
  index_.SetOnProgress(TVYNQOnIndexProgressEvent([this](TObject*, const TVYNIndexProgress&) { index_.Cancel(); }));
  EXPECT_FALSE(index_.Update());
  EXPECT_EQ(Candidates("alpha"), (Names{"a.txt"}));
  EXPECT_EQ(Candidates("bravo"), (Names{"b.txt"}));
  EXPECT_EQ(Candidates("charlie OR delta"), Names{});
  // The next update does all of it.
  index_.SetOnProgress({});
  Update();
  EXPECT_EQ(Candidates("alpha OR bravo"), Names{});
  EXPECT_EQ(Candidates("charlie OR delta"), (Names{"a.txt", "c.txt"}));
}

TEST_F(IndexUpdateTest, TheNextUpdateFollowsAtOnceWhileAReaderOfTheLastEnds) {
  // A reader thread with its own descriptor table ends a moment after it
  // is joined; one taken while an update ran must not hold its lock.
  File("tree/a.txt", "alpha");
  std::promise<void> tookTable, release;
  std::thread reader;
  index_.SetOnProgress(TVYNQOnIndexProgressEvent([&](TObject*, const TVYNIndexProgress&) {
    if (reader.joinable()) return;
    reader = std::thread([&] {
      io::OwnDescriptorTable();
      tookTable.set_value();
      release.get_future().wait();
    });
    tookTable.get_future().wait();
  }));
  Update();
  index_.SetOnProgress({});
  EXPECT_NO_THROW(Update());
  release.set_value();
  if (reader.joinable()) reader.join();
}

TEST_P(IndexUpdateStoresTest, AnUpdateThatDidNotFinishIsToldAndMadeWholeByTheNext) {
  Dir("tree/sub");
  File("tree/a.txt", "alpha");
  File("tree/sub/b.txt", "bravo");
  // Stopped before its first batch: the first update never finished.
  index_.SetOnProgress(TVYNQOnIndexProgressEvent([this](TObject*, const TVYNIndexProgress&) { index_.Cancel(); }));
  EXPECT_FALSE(index_.Update());
  EXPECT_TRUE(index_.LastUndidBatch());
  auto tree = [this] {
    IndexStore store(database_, IndexStore::Mode::kRead);
    return store.Trees().front();
  };
  EXPECT_TRUE(tree().NeverCompleted());
  index_.SetOnProgress({});
  Update();
  EXPECT_FALSE(tree().NeverCompleted());
  EXPECT_FALSE(tree().CutShort());
  // A later one that began and was cut short: the next, even of a part of
  // the tree, refreshes all of it.
  {
    IndexStore store(database_, IndexStore::Mode::kWrite);
    store.Begin();
    store.SetTreeStarted(tree().id, index::Now());
    store.Commit();
  }
  EXPECT_TRUE(tree().CutShort());
  File("tree/c.txt", "charlie");
  index_.Walk().SetDirs(Path("tree/sub"));
  Update();
  EXPECT_FALSE(tree().CutShort());
  EXPECT_EQ(Candidates("charlie"), (Names{"c.txt"}));
}

TEST_F(IndexUpdateTest, AStopAfterTheLastCommitUndidNothing) {
  // A refresh that finds nothing changed commits, then tells its
  // progress: stopped there, the update is complete and says so.
  TrustRecentStamps();
  File("tree/a.txt", "alpha");
  Update();
  index_.SetOnProgress(TVYNQOnIndexProgressEvent([this](TObject*, const TVYNIndexProgress&) { index_.Cancel(); }));
  EXPECT_FALSE(index_.Update());
  EXPECT_FALSE(index_.LastUndidBatch());
  EXPECT_EQ(index_.LastCounts().Quick, 1);
  IndexStore store(database_, IndexStore::Mode::kRead);
  EXPECT_FALSE(store.Trees().front().NeverCompleted());
  EXPECT_FALSE(store.Trees().front().CutShort());
}

TEST_F(IndexUpdateTest, ThreadsAreTheUpdatesToChooseAndTheSystemsToGive) {
  for (int i = 0; i < 200; ++i) File("tree/f" + std::to_string(i) + ".txt", "alpha " + std::to_string(i));
  // The most threads the process had while the tree was listed.
  struct Peak {
    std::atomic<size_t> threads{0};
  } peak;
  io::SetListedHook(
      [](int, void* context) {
        size_t count = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        auto& most = static_cast<Peak*>(context)->threads;
        for (size_t seen = most; count > seen && !most.compare_exchange_weak(seen, count);) {
        }
      },
      &peak);
  index_.SetThreads(1);
  Update();
  io::SetListedHook(nullptr, nullptr);
  // This one, the writer, the loader and one reader at most; the test's
  // own runner may hold one more.
  EXPECT_LE(peak.threads.load(), 5u);
  EXPECT_GE(peak.threads.load(), 1u);
  // With no thread to be had beyond the one that writes, the update reads
  // on it (as a user of its own, whose threads a limit of two allows that
  // one: the limit counts every process of the user on the machine, and
  // nobody's may be running other tests beside this one).
  if (geteuid() != 0) return;
  chmod(Path("").c_str(), 0755);
  chmod(Path("tree").c_str(), 0755);
  chmod(Path("cache").c_str(), 0777);
  File("tree/new.txt", "bravo");
  const std::string answer = testing::InChild(
      [] {
        // ThreadSanitizer's runtime holds a thread of its own.
#if defined(__SANITIZE_THREAD__)
        rlimit two{3, 3};
#else
        rlimit two{2, 2};
#endif
        const uid_t own = kOwnUidBase + static_cast<uid_t>(getpid());
        return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(own) == 0 &&
               setrlimit(RLIMIT_NPROC, &two) == 0;
      },
      [this] {
        TVYNSearchIndex index;
        index.SetDatabase(Path("cache/nobody.db"));
        index.Walk().SetDirs(Path("tree"));
        try {
          if (!index.Update()) return std::string("interrupted");
        } catch (const std::exception& error) {
          return std::string(error.what());
        }
        return "read " + std::to_string(index.LastCounts().Read);
      });
  EXPECT_EQ(answer, "read 201");
}

// A large file is read in windows on several threads, each window from a
// few bytes before its start, and the holes of a sparse file are passed
// over: the stored set is the one a plain read of every byte gives, with
// the words that straddle a window's edge, none across a hole, and the
// runs of four of a dense part cut by an edge.
TEST_F(IndexUpdateTest, ALargeFileIsReadInWindowsAndItsHolesArePassedOver) {
  constexpr int64_t kMiB = int64_t{1} << 20;
  std::string dense;
  uint32_t seed = 24;
  for (int i = 0; i < 64 << 10; ++i) {
    seed = seed * 1664525 + 1013904223;
    dense += "0123456789abcdefghijklmnopqrstuvwxyz"[(seed >> 16) % 36];
  }
  // What is written where, in 33 MiB of zeros written out (data, which
  // the windows cut) and two blocks beyond a hole; the rest of the 80 MiB
  // is a hole.
  constexpr int64_t kWritten = 33 * kMiB;
  const std::vector<std::pair<int64_t, std::string>> parts = {
      {0, "alpha"},
      {16 * kMiB - 2, "bravo"},        // across the first window's end
      {32 * kMiB - 32 * 1024, dense},  // dense, across the second's
      {48 * kMiB - 4, "delt"},         // and its "a" beyond a hole
      {56 * kMiB, "a echo"},
  };
  const std::string path = Path("tree/sparse.bin");
  {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string zeros(kMiB, '\0');
    for (int64_t at = 0; at < kWritten; at += kMiB) ASSERT_EQ(pwrite(fd, zeros.data(), zeros.size(), at), kMiB);
    for (const auto& [at, text] : parts) {
      ASSERT_EQ(pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
    }
    ASSERT_EQ(ftruncate(fd, 80 * kMiB), 0);
    close(fd);
  }
  // The plain read, each part after a break: the zeros between them.
  index::GramSet plain;
  auto feedAll = [&] {
    for (const auto& [at, text] : parts) {
      const uint8_t zero = 0;
      plain.Feed(&zero, 1);
      plain.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
  };
  feedAll();
  ASSERT_GE(plain.Count(), index::kDenseGrams);
  plain.Clear(true);
  feedAll();
  const std::vector<index::GramId> wanted = plain.Grams();

  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::filesystem::remove(database_);
    index_.SetThreads(threads);
    const TVYNIndexCounts counts = Update();
    EXPECT_EQ(counts.Read, 1);
    IndexStore store(database_, IndexStore::Mode::kRead);
    const std::vector<index::FileRecord> files = store.Files();
    ASSERT_EQ(files.size(), 1u);
    std::vector<index::GramId> stored;
    ASSERT_TRUE(store.FileGrams(files[0].id, stored));
    EXPECT_EQ(stored, wanted);
    EXPECT_EQ(Candidates("bravo"), (Names{"sparse.bin"}));
    EXPECT_EQ(Candidates("delta"), Names{});
    // Only the blocks that hold data are read, where the file system
    // tells the holes.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t hole = lseek(fd, 0, SEEK_HOLE);
    close(fd);
    if (hole > 0 && hole < 80 * kMiB) {
      EXPECT_LT(counts.Bytes, kWritten + kMiB);
    }
  }
  EXPECT_TRUE(errors_.empty());
}

// A disk that fills, made at SQLite's file layer: a shim over the default
// file system that fails the writes of the kind armed with SQLITE_FULL,
// as a full disk does. Commits write the log ("-wal"), checkpoints the
// database file.
class FullDisk {
 public:
  enum Fails { kNothing, kLog, kDatabase };
  FullDisk() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "vyn-full-disk";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pAppData = this;
    vfs_.xOpen = &FullDisk::Open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  static void Arm(Fails fails) { armed_ = fails; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
    bool log;
  };
  static sqlite3_file* Real(sqlite3_file* file) { return reinterpret_cast<File*>(file)->real; }
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
    auto* self = static_cast<FullDisk*>(vfs->pAppData);
    auto* own = reinterpret_cast<File*>(file);
    own->real = reinterpret_cast<sqlite3_file*>(own + 1);
    own->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = self->real_->xOpen(self->real_, name, own->real, flags, out);
    if (rc != SQLITE_OK || own->real->pMethods == nullptr) {
      file->pMethods = nullptr;
      return rc;
    }
    // The real file's methods (the same for every file of the default
    // file system), each one passed on, writes failed when armed.
    std::call_once(self->made_, [&] { self->Make(*own->real->pMethods); });
    file->pMethods = &self->methods_;
    return SQLITE_OK;
  }
  void Make(const sqlite3_io_methods& real) {
    methods_ = real;
    FullDisk* self = this;
    self->methods_.xClose = [](sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); };
    self->methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return Real(f)->pMethods->xRead(Real(f), b, n, o);
    };
    self->methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      const bool log = reinterpret_cast<File*>(f)->log;
      if ((armed_ == kLog && log) || (armed_ == kDatabase && !log)) return SQLITE_FULL;
      return Real(f)->pMethods->xWrite(Real(f), b, n, o);
    };
    self->methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) { return Real(f)->pMethods->xTruncate(Real(f), n); };
    self->methods_.xSync = [](sqlite3_file* f, int g) { return Real(f)->pMethods->xSync(Real(f), g); };
    self->methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) { return Real(f)->pMethods->xFileSize(Real(f), n); };
    self->methods_.xLock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); };
    self->methods_.xUnlock = [](sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); };
    self->methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
    };
    self->methods_.xFileControl = [](sqlite3_file* f, int op, void* a) {
      return Real(f)->pMethods->xFileControl(Real(f), op, a);
    };
    self->methods_.xSectorSize = [](sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); };
    self->methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
    };
    self->methods_.xShmMap = [](sqlite3_file* f, int i, int n, int e, void volatile** p) {
      return Real(f)->pMethods->xShmMap(Real(f), i, n, e, p);
    };
    self->methods_.xShmLock = [](sqlite3_file* f, int o, int n, int l) {
      return Real(f)->pMethods->xShmLock(Real(f), o, n, l);
    };
    self->methods_.xShmBarrier = [](sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); };
    self->methods_.xShmUnmap = [](sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); };
    self->methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return Real(f)->pMethods->xFetch(Real(f), o, n, p);
    };
    self->methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return Real(f)->pMethods->xUnfetch(Real(f), o, p);
    };
  }

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
  std::once_flag made_;
  static inline std::atomic<Fails> armed_{kNothing};
};

// A disk that fills at an update's last step: at its last commit, the
// batch is undone and said so, the index stays whole (searches compare
// the tree with it), and the next update completes it; at the checkpoint
// after it, the update is complete all the same, and says what is left.
TEST_F(IndexUpdateTest, ADiskThatFillsAtTheLastStepLeavesTheIndexWhole) {
  TrustRecentStamps();
  File("tree/a.txt", "alpha");
  Update();
  FullDisk disk;
  // The last commit: the start of the update is committed before the
  // first read, and every write of the log fails from the read on.
  File("tree/b.txt", "bravo");
  TVYNIndexRefreshOptions options = index_.RefreshOptions();
  options.QuickCheck = false;
  index_.SetRefreshOptions(options);
  std::string message;
  // Armed as the refresh opens the new file to read it.
  io::SetOpenedHook([](int, void*) { FullDisk::Arm(FullDisk::kLog); }, nullptr);
  try {
    index_.Update();
  } catch (const index::EIndexError& error) {
    message = error.what();
  }
  io::SetOpenedHook(nullptr, nullptr);
  FullDisk::Arm(FullDisk::kNothing);
  EXPECT_NE(message.find("the disk is full"), std::string::npos) << message;
  EXPECT_NE(message.find("the batch under way was undone"), std::string::npos) << message;
  {
    IndexStore store(database_, IndexStore::Mode::kRead);
    EXPECT_TRUE(store.Trees().front().CutShort());
    EXPECT_EQ(store.Verify(), std::vector<std::string>{});
  }
  EXPECT_EQ(Candidates("bravo"), Names{});
  // Room again: the next update completes what was undone.
  Update();
  EXPECT_EQ(Candidates("bravo"), (Names{"b.txt"}));
  // The checkpoint: what was committed stays, and the update says what
  // it could not do.
  File("tree/c.txt", "charlie");
  FullDisk::Arm(FullDisk::kDatabase);
  errors_.clear();
  EXPECT_TRUE(index_.Update());
  FullDisk::Arm(FullDisk::kNothing);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find(database_ + ": the disk is full"), std::string::npos) << errors_[0];
  EXPECT_NE(errors_[0].find("is complete, but its log could not be merged into it"), std::string::npos) << errors_[0];
  EXPECT_EQ(Candidates("charlie"), (Names{"c.txt"}));
  Update();
  IndexStore store(database_, IndexStore::Mode::kRead);
  EXPECT_FALSE(store.Trees().front().CutShort());
  EXPECT_EQ(store.Verify(), std::vector<std::string>{});
}

TEST_F(IndexUpdateTest, AnIndexInsideItsTreeLeavesItselfOut) {
  File("tree/a.txt", "alpha");
  index_.SetDatabase(Path("tree/index.db"));
  database_ = Path("tree/index.db");
  Update();
  EXPECT_EQ(Update().Files, 1);
  EXPECT_EQ(Candidates("NOT x"), (Names{"a.txt"}));
}

TEST_P(IndexUpdateStoresTest, BatchesCommitAsTheyFill) {
  TVYNIndexRefreshOptions options;
  options.BatchFiles = 2;
  index_.SetRefreshOptions(options);
  for (int i = 0; i < 7; ++i) File("tree/f" + std::to_string(i) + ".txt", "alpha");
  EXPECT_EQ(Update().Read, 7);
  EXPECT_EQ(Candidates("alpha").size(), 7u);
}

TEST_P(IndexUpdateStoresTest, UpdatingPartOfATreeKeepsTheRest) {
  Dir("tree/a");
  Dir("tree/b");
  File("tree/a/x.txt", "alpha");
  File("tree/b/y.txt", "alpha");
  Update();
  ASSERT_EQ(unlink(Path("tree/a/x.txt").c_str()), 0);
  ASSERT_EQ(unlink(Path("tree/b/y.txt").c_str()), 0);
  index_.Walk().SetDirs(Path("tree/a"));
  EXPECT_EQ(Update().Removed, 1);
  EXPECT_EQ(Candidates("alpha"), (Names{"b/y.txt"}));
  const std::vector<TVYNIndexTree> trees = index_.Status({});
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_EQ(trees[0].Path, Path("tree") + "/");
}

// What a store holds of its trees, as lines: directories with their
// places, files with their places and stamps.
std::string Dump(const std::string& database) {
  IndexStore store(database, IndexStore::Mode::kRead);
  std::map<int64_t, std::string> paths;
  const std::vector<index::DirRecord> dirs = store.Dirs("");
  for (const index::DirRecord& dir : dirs) paths[dir.id] = dir.path;
  std::vector<std::string> lines;
  for (const index::DirRecord& dir : dirs) {
    lines.push_back(dir.path + " in " + paths[dir.parent] + " at " + std::to_string(dir.pos));
  }
  for (const index::FileRecord& file : store.Files()) {
    const index::FileStamp& s = file.stamp;
    lines.push_back(paths[file.dir] + file.name + " at " + std::to_string(file.pos) + " " + std::to_string(s.inode) +
                    " " + std::to_string(s.size) + " " + std::to_string(s.modified) + " " + std::to_string(s.changed) +
                    (file.indexed ? " indexed" : ""));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST_P(IndexUpdateStoresTest, ARefreshThatListsTheTreeItselfStoresWhatAWalkWould) {
  // Two indexes of the same tree, one that may compare the tree's listings
  // with what it stored and one that always walks, refreshed after each
  // change: they hold the same, and only an unchanged tree is compared.
  TrustRecentStamps();
  TVYNSearchIndex walking;
  walking.SetDatabase(Path("cache/walking.db"));
  TVYNIndexRefreshOptions always = index_.RefreshOptions();
  always.QuickCheck = false;
  walking.SetRefreshOptions(always);
  Dir("outside");
  Dir("tree/sub");
  Dir("tree/sub/deep");
  File("tree/a.txt", "alpha");
  File("tree/sub/b.txt", "bravo");
  File("tree/sub/deep/c.txt", "charlie");
  File("tree/.hidden", "delta");
  const std::string sub = Path("tree/sub");
  struct Step {
    const char* what;
    std::function<void()> change;
    bool quick;  // the tree is found unchanged without a walk
    std::string dirs = "";
  };
  const std::vector<Step> steps = {
      {"first update", [] {}, false},
      {"nothing", [] {}, true},
      {"a new file", [&] { File("tree/sub/new.txt", "echo"); }, false},
      {"nothing again", [] {}, true},
      {"the same size, another time", [&] { Times("tree/a.txt", {1'500'000'000, 0}, {1'500'000'000, 0}); }, false},
      {"a new mode", [&] { ASSERT_EQ(chmod(Path("tree/a.txt").c_str(), 0600), 0); }, false},
      {"a file gone", [&] { ASSERT_EQ(unlink(Path("tree/sub/new.txt").c_str()), 0); }, false},
      {"a renamed file", [&] { ASSERT_EQ(rename(Path("tree/a.txt").c_str(), Path("tree/z.txt").c_str()), 0); }, false},
      {"a new directory", [&] { Dir("tree/sub/deep/more"); }, false},
      {"a directory gone", [&] { ASSERT_EQ(rmdir(Path("tree/sub/deep/more").c_str()), 0); }, false},
      {"part of the tree, unchanged", [] {}, false, sub},
      {"part of the tree, again", [] {}, true, sub},
      {"a change in another part", [&] { File("tree/other.txt", "foxtrot"); }, false},
      {"the whole tree once more", [] {}, true},
      // The walk passes over a link that leads nowhere without a word.
      {"a broken link", [&] { Link(Path("outside/t.txt"), "tree/sub/link.txt"); }, true},
      {"a broken link, unchanged", [] {}, true},
      {"the link's target made", [&] { File("outside/t.txt", "golf"); }, false},
      {"a linked file, unchanged", [] {}, true},
      {"the linked file changed", [&] { File("outside/t.txt", "hotel india"); }, false},
      {"a link to a directory", [&] { Link(Path("outside"), "tree/out"); }, false},
      {"a linked directory, unchanged", [] {}, true},
      {"a fifo", [&] { Fifo("tree/sub/fifo"); }, false},
      {"a fifo, unchanged", [] {}, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const std::string dirs = step.dirs.empty() ? Path("tree") : step.dirs;
    index_.Walk().SetDirs(dirs);
    walking.Walk().SetDirs(dirs);
    ASSERT_TRUE(index_.Update());
    ASSERT_TRUE(walking.Update());
    EXPECT_EQ(index_.LastCounts().Quick, step.quick ? 1 : 0);
    EXPECT_EQ(Summary(index_.LastCounts()), Summary(walking.LastCounts()));
    EXPECT_EQ(index_.LastCounts().Dirs, walking.LastCounts().Dirs);
    EXPECT_EQ(index_.LastCounts().Files, walking.LastCounts().Files);
    EXPECT_EQ(Dump(database_), Dump(Path("cache/walking.db")));
  }
  EXPECT_EQ(Candidates("hotel"), (Names{"out/t.txt", "sub/link.txt"}));
  EXPECT_TRUE(errors_.empty());
}

TEST_P(IndexUpdateStoresTest, ATreeIsComparedWithoutAWalkOnlyWhenTheWalkTakesEverything) {
  TrustRecentStamps();
  File("tree/a.txt", "alpha");
  index_.SetDatabase(Path("tree/index.db"));
  database_ = Path("tree/index.db");
  Update();
  // The index's own files in the tree are passed over.
  EXPECT_EQ(Update().Quick, 1);
  EXPECT_EQ(index_.LastCounts().Files, 1);
  index_.Walk().SetSkipHidden(true);
  EXPECT_EQ(Update().Quick, 0);
  EXPECT_EQ(Update().Quick, 0);
  index_.Walk().SetSkipHidden(false);
  EXPECT_EQ(Update().Quick, 1);
  // Any change to what the store holds drops what was packed.
  {
    IndexStore store(database_, IndexStore::Mode::kWrite);
    const std::string root = Path("tree") + "/";
    ASSERT_FALSE(store.Check(root).empty());
    store.Begin();
    store.SetDirPlace(store.FindDir(root)->id, 0, 0);
    store.Commit();
    EXPECT_TRUE(store.Check(root).empty());
  }
  EXPECT_EQ(Update().Quick, 0);
  EXPECT_EQ(Update().Quick, 1);
}

// A file read too close to its change (or not at all) is packed with no
// change time: the tree still has its packed form, which a search reads
// in milliseconds, and the quick check finds that file changed, so that
// the next update reads it again.
TEST_F(IndexUpdateTest, AFileWhoseStampIsNotTrustedIsPackedAsChanged) {
  // Both written just now: neither stamp is trusted.
  File("tree/a.txt", "alpha");
  File("tree/b.txt", "bravo");
  EXPECT_EQ(Update().Read, 2);
  {
    IndexStore store(database_, IndexStore::Mode::kRead);
    EXPECT_FALSE(store.Check(Path("tree") + "/").empty());
  }
  const TVYNIndexCounts counts = Update();
  EXPECT_EQ(counts.Quick, 0);
  EXPECT_EQ(counts.Read, 2);
}

TEST_F(IndexUpdateTest, AQuickCheckOpensEveryDirectoryFromTheOneThatHoldsIt) {
  // Siblings that hold subdirectories of the same name, compared on one
  // thread in the order of their last changes (every dN before any dN/s),
  // each opened from what the thread holds of the one before: a
  // subdirectory opened from any but its own holder finds another's files.
  TrustRecentStamps();
  index_.SetThreads(1);
  constexpr int kDirs = 100;
  for (int i = 0; i < kDirs; ++i) {
    Dir("tree/d" + std::to_string(i));
    Dir("tree/d" + std::to_string(i) + "/s");
    File("tree/d" + std::to_string(i) + "/s/f", "alpha");
  }
  for (int i = 0; i < kDirs; ++i) File("tree/d" + std::to_string(i) + "/f", "bravo");
  EXPECT_EQ(Update().Quick, 0);
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 200 moved 0 removed 0 failed 0");
  EXPECT_EQ(index_.LastCounts().Quick, 1);
  EXPECT_EQ(index_.LastCounts().Dirs, 2 * kDirs + 1);
  // A change in the directory compared last.
  ASSERT_EQ(unlink(Path("tree/d0/s/f").c_str()), 0);
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 199 moved 0 removed 1 failed 0");
  EXPECT_EQ(index_.LastCounts().Quick, 0);
  // On four threads, each with its own descriptors.
  index_.SetThreads(4);
  EXPECT_EQ(Update().Quick, 1);
  ASSERT_EQ(unlink(Path("tree/d1/s/f").c_str()), 0);
  EXPECT_EQ(Summary(Update()), "read 0 unchanged 198 moved 0 removed 1 failed 0");
  EXPECT_EQ(index_.LastCounts().Quick, 0);
}

TEST_F(IndexUpdateTest, EveryFilterOfTheWalkTurnsTheQuickCheckAside) {
  // What was packed holds every entry; a walk with any filter may take
  // fewer, so that only a walk tells what it stores. Each filter in turn:
  // the same update without it is answered by the quick check.
  TrustRecentStamps();
  Dir("tree/sub");
  File("tree/a.txt", "alpha");
  File("tree/sub/b.txt", "bravo");
  using Filter = std::function<void(TVYNSearchFileGrep&)>;
  std::vector<std::pair<std::string, Filter>> filters = {
      {"ExcludeMasks", [](TVYNSearchFileGrep& g) { g.SetExcludeMasks("*.log"); }},
      {"ExcludeDirMasks", [](TVYNSearchFileGrep& g) { g.SetExcludeDirMasks("skip"); }},
      {"MaxDepth", [](TVYNSearchFileGrep& g) { g.SetMaxDepth(8); }},
      {"FollowLinks", [](TVYNSearchFileGrep& g) { g.SetFollowLinks(false); }},
      {"OneFileSystem", [](TVYNSearchFileGrep& g) { g.SetOneFileSystem(true); }},
      {"SkipHidden", [](TVYNSearchFileGrep& g) { g.SetSkipHidden(true); }},
      {"UseIgnoreFiles", [](TVYNSearchFileGrep& g) { g.SetUseIgnoreFiles(true); }},
      {"SkipBinary", [](TVYNSearchFileGrep& g) { g.SetSkipBinary(true); }},
      {"MinSize", [](TVYNSearchFileGrep& g) { g.SetMinSize(1); }},
      {"MaxSize", [](TVYNSearchFileGrep& g) { g.SetMaxSize(1 << 20); }},
      {"MinSize64", [](TVYNSearchFileGrep& g) { g.SetMinSize64(1); }},
      {"MaxSize64", [](TVYNSearchFileGrep& g) { g.SetMaxSize64(int64_t{1} << 40); }},
      {"Attributes", [](TVYNSearchFileGrep& g) { g.SetAttributes({fmReadOnly, fmArchive}); }},
      {"CheckDates",
       [](TVYNSearchFileGrep& g) {
         g.SetCheckDates({scdModifiedAfter});
         g.ModifiedAfter()->SetDateTime(EncodeDateTime(2000, 1, 1, 0, 0, 0, 0));
       }},
      {"FileMasks", [](TVYNSearchFileGrep& g) { g.SetFileMasks("*.txt"); }},
      {"RecurseSubDirs", [](TVYNSearchFileGrep& g) { g.SetRecurseSubDirs(false); }},
  };
  // ORDER TVYNQCheckDate
  for (int which = scdCreateAfter; which <= scdModifiedBefore; ++which) {
    filters.push_back({"RelativeDate " + std::string(kVYNQCheckDateNames[which]),
                       [which](TVYNSearchFileGrep& g) { g.SetRelativeDate(which, 3600); }});
  }
  auto update = [this](const Filter& filter) {
    TVYNSearchIndex index;
    index.SetDatabase(database_);
    index.SetRefreshOptions(index_.RefreshOptions());
    index.Walk().SetDirs(Path("tree"));
    if (filter) filter(index.Walk());
    EXPECT_TRUE(index.Update());
    return index.LastCounts();
  };
  for (const auto& [name, filter] : filters) {
    SCOPED_TRACE(name);
    // The update before may have stored less; this one stores all again.
    update({});
    EXPECT_EQ(update({}).Quick, 1);
    const TVYNIndexCounts counts = update(filter);
    EXPECT_EQ(counts.Quick, 0);
    EXPECT_GT(counts.Dirs, 0);
  }
}

TEST_F(IndexUpdateTest, APackedFormCutShortOrAlteredIsNoAnswer) {
  TrustRecentStamps();
  Dir("tree/sub");
  File("tree/a.txt", "alpha");
  File("tree/sub/b.txt", "bravo");
  Update();
  const std::string root = Path("tree") + "/";
  std::string packed = IndexStore(database_, IndexStore::Mode::kRead).Check(root);
  ASSERT_FALSE(packed.empty());
  index::RefreshCounts counts;
  ASSERT_TRUE(index::Unchanged(packed, root, {}, counts));
  EXPECT_EQ(Summary(counts), "read 0 unchanged 2 moved 0 removed 0 failed 0");
  EXPECT_FALSE(index::Unchanged(packed, Path("tree/sub") + "/", {}, counts));
  for (size_t size = 0; size < packed.size(); ++size) {
    EXPECT_FALSE(index::Unchanged(std::string_view(packed).substr(0, size), root, {}, counts)) << size;
  }
  // Any byte altered: an answer either way, read within the bounds.
  for (size_t at = 0; at < packed.size(); ++at) {
    std::string altered = packed;
    altered[at] = static_cast<char>(altered[at] ^ 0x5A);
    index::Unchanged(altered, root, {}, counts);
  }
}

TEST_P(IndexUpdateStoresTest, MasksAndFiltersOfTheWalkSayWhatIsIndexed) {
  Dir("tree/sub");
  File("tree/a.txt", "alpha");
  File("tree/a.log", "alpha");
  File("tree/sub/b.txt", "alpha");
  index_.Walk().SetFileMasks("*.txt");
  index_.Walk().SetRecurseSubDirs(false);
  Update();
  EXPECT_EQ(Candidates("alpha"), (Names{"a.txt"}));
}

TEST_F(IndexUpdateTest, TreesWithoutADatabaseGetOneUnderTheCacheDirectory) {
  const std::string cache = Path("cache/xdg");
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string savedValue = saved ? saved : "";
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  index_.SetDatabase("");
  File("tree/a.txt", "alpha");
  Dir("tree/sub");
  Update();
  const std::string root = Path("tree") + "/";
  const std::string database = VYNQIndexDefaultDatabase(root);
  EXPECT_EQ(database.substr(0, cache.size() + 16), cache + "/vynsearch/tree-");
  EXPECT_TRUE(database.ends_with(".db"));
  // What an index holds tells what the files hold: for the user alone.
  struct stat status {};
  ASSERT_EQ(stat((cache + "/vynsearch").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    ASSERT_EQ(stat((database + suffix).c_str(), &status), 0) << suffix;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << suffix;
  }

  // A subdirectory is found in the tree's database; the status of every
  // index lists it.
  for (const std::vector<std::string>& dirs : {std::vector<std::string>{Path("tree/sub")}, std::vector<std::string>{}}) {
    const std::vector<TVYNIndexTree> trees = index_.Status(dirs);
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(trees[0].Database, database);
    EXPECT_EQ(trees[0].Path, root);
    EXPECT_EQ(trees[0].Files, 1);
    EXPECT_EQ(trees[0].Indexed, 1);
    EXPECT_GT(trees[0].Updated, 0);
  }
  // Updating the subdirectory refreshes that part of the same index.
  index_.Walk().SetDirs(Path("tree/sub"));
  Update();
  EXPECT_EQ(index_.Status({}).size(), 1u);

  // Only a tree's own index is dropped.
  EXPECT_TRUE(index_.Drop({Path("tree/sub")}).empty());
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_NE(errors_[0].find("part of the index in " + database), std::string::npos) << errors_[0];
  EXPECT_EQ(index_.Drop({Path("tree")}), std::vector<std::string>{database});
  EXPECT_NE(stat(database.c_str(), &status), 0);
  EXPECT_TRUE(index_.Status({}).empty());
  if (saved) {
    setenv("XDG_CACHE_HOME", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

// The files of candidates in the order a walk over them visits them.
void Flatten(const index::Candidates::Dir* dir, std::vector<std::string>& out) {
  if (!dir) return;
  for (const std::string& name : dir->names) out.push_back(dir->path + name);
  for (const index::Candidates::Dir* subdir : dir->subdirs) Flatten(subdir, out);
}

TEST_P(IndexUpdateStoresTest, CandidatesComeInTheOrderOfTheWalk) {
  // Enough names that the system's listing order is not their creation order.
  for (const char* dir : {"tree/m", "tree/m/q", "tree/b", "tree/z", "tree/z/a"}) Dir(dir);
  int n = 0;
  for (const char* dir : {"tree", "tree/m", "tree/m/q", "tree/b", "tree/z/a"}) {
    for (int i = 0; i < 12; ++i, ++n) File(std::string(dir) + "/f" + std::to_string(n * 7 % 31), n % 3 ? "alpha" : "bravo");
  }
  Update();
  TVYNSearchFileGrep walk;
  walk.SetThreadedSearch(false);
  walk.SetDirs(Path("tree"));
  walk.SetFileMasks("*");
  std::vector<std::string> walked;
  walk.SetOnFound(TVYNQOnFoundEvent([&](TObject*, PVYNQFileRecord record) {
    if (record->AttrLetters.find('d') == std::string::npos) walked.push_back(record->Dir + record->Filename);
  }));
  walk.SetResultValues({srsDir, srsFilename, srsAttr});
  walk.Execute();
  IndexStore store(database_, IndexStore::Mode::kRead);
  for (const char* text : {"NOT x", "bravo"}) {
    TVYNRefine refine;
    ASSERT_TRUE(refine.ParseTemplate(text));
    const index::Candidates candidates(store, index::PrefilterFromCode(refine.TemplateCode()), Path("tree") + "/");
    std::vector<std::string> expected;
    for (const std::string& path : walked) {
      if (std::string(text) != "bravo" || Slurp(path) == "bravo") expected.push_back(path);
    }
    std::vector<std::string> got;
    Flatten(candidates.Root(), got);
    EXPECT_EQ(got, expected) << text;
    EXPECT_EQ(candidates.FileCount(), static_cast<int64_t>(expected.size()));
  }
  // Below a subdirectory, and in one without candidates.
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate("NOT x"));
  const index::Prefilter every = index::PrefilterFromCode(refine.TemplateCode());
  std::vector<std::string> got, expected;
  Flatten(index::Candidates(store, every, Path("tree/m") + "/").Root(), got);
  for (const std::string& path : walked) {
    if (path.starts_with(Path("tree/m") + "/")) expected.push_back(path);
  }
  EXPECT_EQ(got, expected);
  EXPECT_EQ(index::Candidates(store, every, Path("tree/z") + "/").Find(Path("tree/z/a") + "/")->names.size(), 12u);
  Dir("tree/empty");
  Update();
  EXPECT_EQ(index::Candidates(store, every, Path("tree/empty") + "/").Root(), nullptr);
}

TEST_F(IndexUpdateTest, AnIndexedSearchListsCandidatesAsTheWalkNamesThem) {
  Dir("tree/sub");
  Dir("tree/none");
  File("tree/a.txt", "alpha");
  File("tree/b.txt", "bravo");
  File("tree/sub/c.txt", "alpha");
  File("tree/none/d.txt", "bravo");
  Update();
  Link(Path("tree"), "link");
  Dir("other");
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate("ALPHA"));
  std::vector<std::string> errors;
  const std::vector<std::string> dirs = {Path("link") + "/", Path("tree/sub") + "/", Path("other") + "/"};
  index::IndexedSearch asOfUpdate;
  asOfUpdate.exact = false;
  asOfUpdate.onError = [&](const std::string& dir, const std::string& why) { errors.push_back(dir + ": " + why); };
  const index::IndexedListing listing(dirs, database_, refine.TemplateCode(), asOfUpdate);
  auto names = [&](const std::string& dir) {
    std::string text;
    for (const index::ListedName& name : listing.List(dir)) text += name.name + (name.directory ? "/ " : " ");
    return text;
  };
  EXPECT_EQ(names(Path("link") + "/"), "a.txt sub/ ");
  EXPECT_EQ(names(Path("link") + "/sub/"), "c.txt ");
  EXPECT_EQ(names(Path("link") + "/none/"), "");
  EXPECT_EQ(names(Path("tree/sub") + "/"), "c.txt ");
  EXPECT_EQ(names(Path("tree/sub") + "/x/"), "");
  EXPECT_EQ(names(Path("other") + "/"), "");
  EXPECT_EQ(listing.FileCount(), 3);
  EXPECT_EQ(errors, (std::vector<std::string>{Path("other") + "/: not in the index " + database_ +
                                              " (vynsearch index update " + Path("other") + "/ adds it)"}));
}

// The layout of a database, as its header says.
int64_t Layout(const std::string& path, int64_t set = 0) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  if (set != 0) sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(set)).c_str(), nullptr, nullptr, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr);
  const int64_t layout = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int64(query, 0) : -1;
  sqlite3_finalize(query);
  sqlite3_close(db);
  return layout;
}

TEST_F(IndexUpdateTest, ADenseFileIsAlsoStoredWithItsRunsOfFour) {
  TrustRecentStamps();
  // Every trigram of lower-case letters, each a word of its own: a dense
  // file without a single run of four.
  std::string every;
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      for (char c = 'a'; c <= 'z'; ++c) every += std::string{a, b, c, ' '};
    }
  }
  File("tree/dense.txt", every);
  File("tree/plain.txt", "abc bcd");
  Update();
  EXPECT_EQ(Candidates("abcd"), (Names{"plain.txt"}));
  EXPECT_EQ(Candidates("abc"), (Names{"dense.txt", "plain.txt"}));
  // Read again when changed, its old runs of four taken away with it.
  File("tree/dense.txt", every + "abcd");
  EXPECT_EQ(Summary(Update()), "read 1 unchanged 1 moved 0 removed 0 failed 0");
  EXPECT_EQ(Candidates("abcd"), (Names{"dense.txt", "plain.txt"}));
  File("tree/dense.txt", "wxyz");
  Update();
  EXPECT_EQ(Candidates("abcd"), (Names{"plain.txt"}));
  EXPECT_EQ(Candidates("wxyz"), (Names{"dense.txt"}));

  // An index of the layout before, with trigrams alone, reads the same; an
  // update marks it with the layout that may hold runs of four (and the
  // trees' states).
  EXPECT_EQ(Layout(database_, 1), 1);
  EXPECT_EQ(Candidates("wxyz"), (Names{"dense.txt"}));
  EXPECT_EQ(Layout(database_), 1);
  Update();
  EXPECT_EQ(Layout(database_), 3);
}

TEST_F(IndexUpdateTest, FilesThatAreNoIndexOfOursAreLeftAlone) {
  File("tree/a.txt", "alpha");
  // A text file, and another program's database.
  File("cache/notes.db", "these are my notes, not an index");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path("cache/other.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string other = Slurp(Path("cache/other.db"));
  for (const char* name : {"cache/notes.db", "cache/other.db"}) {
    const std::string before = Slurp(Path(name));
    index_.SetDatabase(Path(name));
    EXPECT_THROW(index_.Update(), index::EIndexError) << name;
    EXPECT_THROW(index_.Drop({}), index::EIndexError) << name;
    EXPECT_THROW(index_.Status({}), index::EIndexError) << name;
    EXPECT_EQ(Slurp(Path(name)), before) << name;
  }
}

}  // namespace
}  // namespace vyn
