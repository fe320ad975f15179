// The file search answering from the index: after an update it finds what
// the same search finds without it, in the same order, with every filter
// and in every walk; it answers as of the update for what changed since;
// and a directory without an index is reported.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "components/VYNSearchFileGrep.h"
#include "components/VYNSearchIndex.h"
#include "platform/FormFile.h"
#include "tests/components/FileGrepTestSupport.h"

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
    for (const char* suffix : {"", "-wal", "-shm", "-lock"}) unlink((database_ + suffix).c_str());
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

  void Update(const std::string& dirs = "") {
    TVYNSearchIndex index;
    index.SetDatabase(database_);
    index.Walk().SetDirs(dirs.empty() ? root_ : dirs);
    ASSERT_TRUE(index.Update());
  }

  // The hits and errors of a search with the settings set, in the order
  // they came, in the walk named (plain, fast, threaded); indexed: from the
  // index, after a round trip of the settings through a form file.
  Lines Found(const Set& set, const std::string& walk, bool indexed) {
    TVYNSearchFileGrep stored;
    stored.SetName("Finder");
    stored.SetDirs(root_);
    stored.SetFileMasks("*");
    set(stored);
    stored.SetUseIndex(indexed);
    if (indexed) stored.SetIndexDatabase(database_);
    return testing::RunStored(stored, walk, root_);
  }

  std::string database_;
};

TEST_F(IndexSearchTest, FindsWhatTheSearchFindsWithoutIt) {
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

TEST_F(IndexSearchTest, AnswersAsOfTheUpdate) {
  File("old.txt", "needle");
  File("changed.txt", "needle");
  File("gone.txt", "needle");
  File("later.txt", "nothing");
  Update();
  const Set needle = [](TVYNSearchFileGrep& g) { g.SetTemplate("needle"); };
  EXPECT_EQ(Found(needle, "plain", true).size(), 3u);
  // Checked as they are now: no longer matching, gone (no error); a file
  // that matches only since the update, or is new, is not found until the
  // next one.
  File("changed.txt", "haystack");
  ASSERT_EQ(unlink(Path("gone.txt").c_str()), 0);
  File("later.txt", "needle");
  File("new.txt", "needle");
  EXPECT_EQ(Found(needle, "plain", true), (Lines{"found ~/old.txt"}));
  Update();
  EXPECT_EQ(Found(needle, "plain", true), Found(needle, "plain", false));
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
