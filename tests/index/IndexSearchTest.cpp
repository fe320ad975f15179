// The file search answering from the index: after an update it finds what
// the same search finds without it, in the same order, with every filter
// and in every walk; exactly, after every kind of change since; as of the
// update when asked to; and a directory without an index, or one whose
// first update never finished, is reported.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "components/VYNSearchIndex.h"
#include "index/Candidates.h"
#include "index/Location.h"
#include "index/Prefilter.h"
#include "index/StampPass.h"
#include "index/Store.h"
#include "platform/FormFile.h"
#include "tests/components/FileGrepTestSupport.h"
#include "tests/index/TestServer.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;
using Set = std::function<void(TVYNSearchFileGrep&)>;

class IndexSearchTest : public testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    database_ = root_ + ".db";
  }
  void TearDown() override {
    for (const char* suffix : {"", "-wal", "-shm", "-lock", "-watch"}) unlink((database_ + suffix).c_str());
    TreeTest::TearDown();
  }

  void Fixture() {
    File("a.txt", "needle in a");
    File("b.log", "needle in b, and a NEEDLE");
    File("keep.log", "needle kept");
    File(".hidden.txt", "needle hidden");
    File("bin.dat", std::string("needle\0binary", 13));
    File("plain.txt", "nothing here");
    Dir("sub");
    File("sub/c.txt", "needles in c");
    Dir("sub/deep");
    File("sub/deep/d.txt", "needle in d");
    Dir("skip");
    File("skip/e.txt", "needle in e");
    Link("sub", "sublink");
    Link("a.txt", "alink");
    File(".gitignore", "*.log\n!keep.log\nskip/\n");
    File("sub/.ignore", "deep\n");
  }

  // trusted: the stamps of files changed just before are trusted, as they
  // are of files that changed long before an update.
  void Update(const std::string& dirs = "", bool trusted = false) {
    TVYNSearchIndex index;
    index.SetDatabase(database_);
    if (trusted) {
      TVYNIndexRefreshOptions options;
      options.RecentNs = 0;
      index.SetRefreshOptions(options);
    }
    index.Walk().SetDirs(dirs.empty() ? root_ : dirs);
    ASSERT_TRUE(index.Update());
  }

  // Waits until the file system's clock has moved on from the last change
  // of name: a change from then on gives it another change time.
  void AwaitNextTick(const std::string& name) {
    struct stat before {};
    ASSERT_EQ(stat(Path(name).c_str(), &before), 0);
    for (;;) {
      File(".tick", "");
      struct stat now {};
      ASSERT_EQ(stat(Path(".tick").c_str(), &now), 0);
      if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) break;
    }
    ASSERT_EQ(unlink(Path(".tick").c_str()), 0);
  }

  // The hits and errors of a search with the settings set, in the order
  // they came, in the walk named (plain, fast, threaded); indexed: from the
  // index (as of its update with asOfUpdate), after a round trip of the
  // settings through a form file.
  Lines Found(const Set& set, const std::string& walk, bool indexed, bool asOfUpdate = false) {
    TVYNSearchFileGrep stored;
    stored.SetName("Finder");
    stored.SetDirs(root_);
    stored.SetFileMasks("*");
    set(stored);
    stored.SetUseIndex(indexed);
    stored.SetIndexAsOfUpdate(asOfUpdate);
    if (indexed) stored.SetIndexDatabase(database_);
    return testing::RunStored(stored, walk, root_);
  }

  std::string database_;
};

// The searches that hold for every kind of store, on each: the file, and
// a database of its own on the test run's server.
class IndexStoresTest : public IndexSearchTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    IndexSearchTest::SetUp();
    if (GetParam() == "file") return;
    index::TestDatabase server;
    std::string reason;
    if (!index::MakeTestDatabase("search", server, reason)) GTEST_SKIP() << reason;
    database_ = server.updater;
  }
  // Leaves the store without any tree.
  void ClearIndex() {
    if (GetParam() == "file") {
      for (const char* suffix : {"", "-wal", "-shm", "-lock"}) unlink((database_ + suffix).c_str());
      return;
    }
    TVYNSearchIndex index;
    index.SetDatabase(database_);
    index.Drop({});
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, IndexStoresTest, ::testing::Values("file", "server"),
                         [](const ::testing::TestParamInfo<std::string>& store) { return store.param; });

TEST_P(IndexStoresTest, FindsWhatTheSearchFindsWithoutIt) {
  Fixture();
  Update();
  struct Case {
    const char* what;
    Set set;
  } cases[] = {
      // Templates and options.
      {"a term", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); }},
      {"AND", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle AND kept"); }},
      {"OR of short and long", [](TVYNSearchFileGrep& g) { g.SetTemplate("in OR hidden"); }},
      {"NOT", [](TVYNSearchFileGrep& g) { g.SetTemplate("NOT needle"); }},
      {"AND NOT", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle - binary"); }},
      {"NEAR", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle NEAR a"); }},
      {"wildcards", [](TVYNSearchFileGrep& g) { g.SetTemplate("need* AND ?n"); }},
      {"a phrase", [](TVYNSearchFileGrep& g) { g.SetTemplate("'in c' OR 'in e'"); }},
      {"no term found anywhere", [](TVYNSearchFileGrep& g) { g.SetTemplate("zqxjkv"); }},
      {"match case",
       [](TVYNSearchFileGrep& g) {
         g.SetTemplate("NEEDLE");
         g.SearchOptions()->SetMatchCase(true);
       }},
      {"whole words",
       [](TVYNSearchFileGrep& g) {
         g.SetTemplate("needle");
         g.SearchOptions()->SetWholeWordsOnly(true);
       }},
      // The walk's filters.
      {"masks, two of them",
       [](TVYNSearchFileGrep& g) {
         g.SetTemplate("needle");
         g.SetFileMasks("*.log;*.txt");
       }},
      {"excluded names and directories",
       [](TVYNSearchFileGrep& g) {
         g.SetTemplate("needle");
         g.SetExcludeMasks("a*");
         g.SetExcludeDirMasks("deep");
       }},
      {"depth", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetMaxDepth(2); }},
      {"links not followed", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetFollowLinks(false); }},
      {"hidden skipped", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetSkipHidden(true); }},
      {"ignore files", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetUseIgnoreFiles(true); }},
      {"binary files skipped", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetSkipBinary(true); }},
      {"size", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetMinSize(12); }},
      {"no recursion", [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); g.SetRecurseSubDirs(false); }},
      {"a listed subdirectory and a listed file",
       [this](TVYNSearchFileGrep& g) {
         g.SetTemplate("needle");
         g.SetDirs(root_ + "/sub;" + root_ + "/a.txt");
       }},
  };
  for (const Case& c : cases) {
    const Lines plain = Found(c.set, "plain", false);
    for (const char* walk : {"plain", "fast", "threaded"}) {
      EXPECT_EQ(Found(c.set, walk, true), plain) << c.what << " (" << walk << ")";
    }
  }
}

TEST_P(IndexStoresTest, AnswersAsOfTheUpdateWhenAsked) {
  File("old.txt", "needle");
  File("changed.txt", "needle");
  File("gone.txt", "needle");
  File("later.txt", "nothing");
  Update();
  const Set needle = [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); };
  EXPECT_EQ(Found(needle, "plain", true, true).size(), 3u);
  // Checked as they are now: no longer matching, gone (no error); a file
  // that matches only since the update, or is new, is not found until the
  // next one.
  File("changed.txt", "haystack");
  ASSERT_EQ(unlink(Path("gone.txt").c_str()), 0);
  File("later.txt", "needle");
  File("new.txt", "needle");
  EXPECT_EQ(Found(needle, "plain", true, true), (Lines{"found ~/old.txt"}));
  // The exact search finds what changed.
  EXPECT_EQ(Found(needle, "plain", true), Found(needle, "plain", false));
  Update();
  EXPECT_EQ(Found(needle, "plain", true, true), Found(needle, "plain", false));
}

TEST_P(IndexStoresTest, TheExactSearchAnswersAsTheTreeIsAfterEveryKindOfChange) {
  const timespec old{1'600'000'000, 0};
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"nothing", [] {}},
      {"a file added", [this] { File("sub/new.txt", "needle, new"); }},
      {"a file changed, its size and time of last write as they were",
       [this, old] {
         AwaitNextTick("sub/two.txt");
         File("sub/two.txt", "needle, two");  // "plain, two!" before
         Times("sub/two.txt", old, old);
       }},
      {"a file changed to no longer match", [this] { File("one.txt", "haystack"); }},
      {"a file deleted", [this] { ASSERT_EQ(unlink(Path("one.txt").c_str()), 0); }},
      {"a file renamed",
       [this] { ASSERT_EQ(rename(Path("sub/deep/three.txt").c_str(), Path("sub/moved.txt").c_str()), 0); }},
      {"a new directory",
       [this] {
         Dir("fresh");
         Dir("fresh/er");
         File("fresh/er/four.txt", "needle four");
       }},
      {"a file turned into a directory",
       [this] {
         ASSERT_EQ(unlink(Path("sub/plain.txt").c_str()), 0);
         Dir("sub/plain.txt");
         File("sub/plain.txt/five.txt", "needle five");
       }},
      {"a directory turned into a file",
       [this] {
         testing::RemoveTree(Path("sub/deep"));
         File("sub/deep", "needle, was a directory");
       }},
      {"a directory renamed",
       [this] { ASSERT_EQ(rename(Path("sub/deep").c_str(), Path("sub/deeper").c_str()), 0); }},
  };
  const Set needle = [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); };
  for (const Case& c : cases) {
    testing::RemoveTree(root_);
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    File("one.txt", "needle one");
    Dir("sub");
    File("sub/two.txt", "plain, two!");
    File("sub/plain.txt", "nothing");
    Dir("sub/deep");
    File("sub/deep/three.txt", "needle three");
    for (const char* name : {"one.txt", "sub/two.txt", "sub/plain.txt", "sub/deep/three.txt"}) Times(name, old, old);
    ClearIndex();
    Update("", true);
    c.change();
    for (const char* walk : {"plain", "fast"}) {
      EXPECT_EQ(Found(needle, walk, true), Found(needle, walk, false)) << c.what << ", " << walk;
    }
  }
}

TEST_P(IndexStoresTest, TheStampPassKeepsOnlyWhatDiffersAndTheCandidates) {
  const timespec old{1'600'000'000, 0};
  Dir("sub");
  File("a.txt", "needle");
  File("b.txt", "nothing");
  File("sub/c.txt", "nothing");
  for (const char* name : {"a.txt", "b.txt", "sub/c.txt"}) Times(name, old, old);
  Update("", true);
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate("NEEDLE"));
  auto counts = [&] {
    index::IndexStore store(database_, index::IndexStore::Mode::kRead);
    const index::TreeRecord tree = store.Trees().front();
    const index::Candidates candidates(store, index::PrefilterFromCode(refine.TemplateCode()), root_ + "/");
    index::StoredTree stored;
    index::LoadStored(store, tree, root_ + "/", stored);
    const index::StampPass pass(stored, &candidates, {2});
    std::vector<io::DirName> names;
    std::string text;
    for (const std::string& dir : {root_ + "/", root_ + "/sub/"}) {
      names.clear();
      text += pass.Names(dir, names) ? "" : "(whole) ";
      std::sort(names.begin(), names.end(), [](const io::DirName& a, const io::DirName& b) { return a.Name < b.Name; });
      for (const io::DirName& name : names) text += name.Name + " ";
      text += "| ";
    }
    return text + std::to_string(pass.FileCount()) + " kept, " + std::to_string(pass.Differing()) + " differ";
  };
  // The candidate alone; the directory that leads to nothing is left out.
  EXPECT_EQ(counts(), "a.txt | (whole) | 1 kept, 0 differ");
  File("sub/c.txt", "now a needle");
  EXPECT_EQ(counts(), "a.txt sub | c.txt | 2 kept, 1 differ");
}

// A live watcher with nothing pending has taken in every change, so the
// exact search takes the index's candidates without comparing the tree;
// with directories pending it compares those alone (a directory that came
// in one is walked whole); with changes read and not yet recorded, the
// whole tree. Here the test holds the watcher's lock and writes what it
// would record, so that each state is there to be searched.
TEST_F(IndexSearchTest, ALiveWatcherSparesTheComparisonSaveWherePending) {
  const timespec old{1'600'000'000, 0};
  Dir("sub");
  File("top.txt", "haystack");
  File("sub/one.txt", "haystack");
  for (const char* name : {"top.txt", "sub/one.txt"}) Times(name, old, old);
  Update("", true);
  // What the watcher has not taken in yet.
  File("top.txt", "needle top");
  File("sub/one.txt", "needle one");
  Dir("sub/new");
  File("sub/new/two.txt", "needle two");
  const Lines everything{"found ~/sub/new/two.txt", "found ~/sub/one.txt", "found ~/top.txt"};
  const Set needle = [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); };
  auto found = [&] {
    Lines hits = Found(needle, "plain", true);
    std::sort(hits.begin(), hits.end());
    return hits;
  };
  auto pending = [this](const std::vector<std::string>& dirs) {
    index::IndexStore store(database_, index::IndexStore::Mode::kWrite);
    store.Begin();
    store.RemoveChanges(store.Changes(store.Trees().front().id));
    store.AddChanges(store.Trees().front().id, dirs);
    store.Commit();
  };
  // No watcher: the tree is compared.
  EXPECT_EQ(found(), everything);
  index::WatcherLock watcher(database_);
  struct Case {
    const char* what;
    std::vector<std::string> pending;
    bool unrecorded;
    Lines hits;
  } cases[] = {
      {"nothing pending", {}, false, {}},
      {"its directory pending", {root_ + "/sub/"}, false, {"found ~/sub/new/two.txt", "found ~/sub/one.txt"}},
      {"the top pending", {root_ + "/"}, false, {"found ~/top.txt"}},
      {"read, not recorded", {}, true, everything},
      {"pending, and more read", {root_ + "/sub/"}, true, everything},
  };
  for (const Case& c : cases) {
    pending(c.pending);
    watcher.SetUnrecorded(c.unrecorded);
    EXPECT_EQ(found(), c.hits) << c.what;
  }
}

TEST_P(IndexStoresTest, ATreeWhoseFirstUpdateNeverFinishedIsAnError) {
  File("a.txt", "needle");
  Update();
  {
    index::IndexStore store(database_, index::IndexStore::Mode::kWrite);
    store.Begin();
    store.SetTreeUpdated(store.Trees().front().id, 0);
    store.Commit();
  }
  const Set needle = [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); };
  for (bool asOfUpdate : {false, true}) {
    EXPECT_EQ(Found(needle, "plain", true, asOfUpdate),
              (Lines{"error ~/: the index of ~/ was never completed; run vynsearch index update ~/"}));
  }
}

TEST_F(IndexSearchTest, ADirectoryWithoutAnIndexIsReported) {
  Dir("indexed");
  File("indexed/a.txt", "needle");
  Dir("other");
  File("other/b.txt", "needle");
  Update(Path("indexed"));
  const Lines found = Found(
      [this](TVYNSearchFileGrep& g) {
        g.SetTemplate("needle");
        g.SetDirs(Path("other") + ";" + Path("indexed"));
      },
      "plain", true);
  // (The recorder writes the tree's path as ~.)
  EXPECT_EQ(found, (Lines{"error ~/other/: not in the index ~.db (vynsearch index update ~/other/ adds it)",
                          "found ~/indexed/a.txt"}));
}

}  // namespace
}  // namespace vyn
