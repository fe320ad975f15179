// The index on a PostgreSQL server, where it differs from a file: many
// updaters (one per tree, the others refused by name, several trees at
// once), searches that see the last committed state during an update, the
// searcher role that only reads, trees keyed by host and root and mapped
// onto a searcher's mount, and connection strings whose passwords never
// show. Each test has a database of its own on the test run's server.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/VYNRefineUnit.h"
#include "components/VYNSearchFileGrep.h"
#include "components/VYNSearchIndex.h"
#include "index/Prefilter.h"
#include "index/Store.h"
#include "tests/components/FileGrepTestSupport.h"
#include "tests/index/TestServer.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;
using index::IndexStore;

std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// What an EIndexError that call raises says; "" when it raises none.
template <typename Call>
std::string IndexError(Call call) {
  try {
    call();
  } catch (const index::EIndexError& error) {
    return error.what();
  }
  return "";
}

class IndexServerTest : public testing::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    std::string reason;
    if (!index::MakeTestDatabase("server", server_, reason)) GTEST_SKIP() << reason;
  }

  // Updates dir (default: the tree) as the updater role, or as database.
  void Update(const std::string& dir = "", const std::string& database = "") {
    TVYNSearchIndex index;
    index.SetDatabase(database.empty() ? server_.updater : database);
    index.Walk().SetDirs(dir.empty() ? root_ : dir);
    ASSERT_TRUE(index.Update());
  }

  // The hits and errors, sorted, of a search of dirs for text; from the
  // index as the searcher role (as of its update with asOfUpdate) with
  // the root mappings map, or without the index when database is "none".
  Lines Search(const std::string& dirs, const std::string& text, const std::vector<std::string>& map = {},
               bool asOfUpdate = false, const std::string& database = "") {
    std::unique_ptr<TVYNSearchFileGrep> grep = Grep("*", text);
    grep->SetDirs(dirs);
    if (database != "none") {
      grep->SetUseIndex(true);
      grep->SetIndexAsOfUpdate(asOfUpdate);
      grep->SetIndexDatabase(database.empty() ? server_.searcher : database);
      grep->SetIndexRootMap(map);
    }
    testing::Recorder recorder(*grep, root_);
    grep->Execute();
    EXPECT_TRUE(testing::PumpUntil([&] { return recorder.ended; }));
    Lines found = recorder.Only("found");
    for (const std::string& error : recorder.Only("error")) found.push_back(error);
    std::sort(found.begin(), found.end());
    return found;
  }

  void Fixture() {
    File("a.txt", "needle in a");
    Dir("sub");
    File("sub/b.txt", "needle in b");
    File("sub/c.txt", "nothing here");
  }

  index::TestDatabase server_;
};

TEST_F(IndexServerTest, OneUpdaterPerTreeTheOthersRefusedByName) {
  Fixture();
  Update();
  const std::string tree = root_ + "/";
  const std::string refused = ": another update of " + HostName() + ":" + tree + " is running (vynsearch on " +
                              HostName() + " (pid " + std::to_string(getpid()) + "), server process ";
  {
    // Another updater holds the tree, as an update under way does.
    IndexStore holder(server_.updater, IndexStore::Mode::kWrite);
    holder.LockTree(tree, false);
    // The tree itself, and a directory inside it, which its tree's update
    // refreshes.
    for (const std::string& dir : {tree, Path("sub")}) {
      const std::string message = IndexError([&] { Update(dir); });
      EXPECT_TRUE(message.starts_with("postgresql: host=")) << message;
      EXPECT_NE(message.find(refused), std::string::npos) << message;
    }
  }
  // Once it is done, the next one goes ahead.
  File("sub/d.txt", "needle in d");
  Update(Path("sub"));
  EXPECT_EQ(Search(root_, "needle"), (Lines{"found ~/a.txt", "found ~/sub/b.txt", "found ~/sub/d.txt"}));
}

// While one update is under way (between two of its directories, with its
// batch open), an update of another tree runs to its end, and one of the
// same tree is refused: the state at each step is made by the update's own
// progress event, not by timing.
TEST_F(IndexServerTest, UpdatersOfDifferentTreesRunAtOnce) {
  Dir("one");
  Dir("one/deeper");
  File("one/a.txt", "needle one");
  File("one/deeper/b.txt", "needle deeper");
  Dir("two");
  File("two/c.txt", "needle two");
  TVYNSearchIndex first;
  first.SetDatabase(server_.updater);
  first.Walk().SetDirs(Path("one"));
  bool during = false;
  std::string sameTree;
  first.SetOnProgress(TVYNQOnIndexProgressEvent([&](TObject*, const TVYNIndexProgress&) {
    if (during) return;
    during = true;
    Update(Path("two"));
    sameTree = IndexError([&] { Update(Path("one")); });
  }));
  ASSERT_TRUE(first.Update());
  ASSERT_TRUE(during);
  EXPECT_NE(sameTree.find(": another update of " + HostName() + ":" + Path("one") + "/ is running"), std::string::npos)
      << sameTree;
  EXPECT_EQ(Search(Path("one") + ";" + Path("two"), "needle"),
            (Lines{"found ~/one/a.txt", "found ~/one/deeper/b.txt", "found ~/two/c.txt"}));
  TVYNSearchIndex status;
  status.SetDatabase(server_.searcher);
  const std::vector<TVYNIndexTree> trees = status.Status({});
  ASSERT_EQ(trees.size(), 2u);
  for (const TVYNIndexTree& tree : trees) {
    EXPECT_GT(tree.Updated, 0) << tree.Path;
    EXPECT_GE(tree.Updated, tree.Started) << tree.Path;
  }
}

TEST_F(IndexServerTest, ASearchDuringAnUpdateSeesTheLastCommittedState) {
  Fixture();
  Update();
  TVYNRefine refine;
  ASSERT_TRUE(refine.ParseTemplate("needle"));
  const index::Prefilter needle = index::PrefilterFromCode(refine.TemplateCode());
  auto candidates = [&](IndexStore& store) {
    Lines names;
    store.Candidates(needle, [&](const index::FileRecord& file) { names.push_back(file.name); });
    std::sort(names.begin(), names.end());
    return names;
  };
  IndexStore before(server_.searcher, IndexStore::Mode::kRead);
  IndexStore writer(server_.updater, IndexStore::Mode::kWrite);
  writer.Begin();
  const std::optional<index::DirRecord> top = writer.FindDir(root_ + "/");
  ASSERT_TRUE(top);
  const std::vector<index::GramId> grams = {index::TermGrams("nee").front(), index::TermGrams("eed").front(),
                                            index::TermGrams("edl").front(), index::TermGrams("dle").front()};
  std::vector<index::GramId> sorted = grams;
  std::sort(sorted.begin(), sorted.end());
  index::FileRecord added;
  added.dir = top->id;
  added.name = "uncommitted.txt";
  added.pos = 99;
  writer.AddFile(added, &sorted);
  // Not committed: neither a search begun before nor one begun now sees it,
  // and the search of the tree as of its update answers as before.
  IndexStore during(server_.searcher, IndexStore::Mode::kRead);
  EXPECT_EQ(candidates(before), (Lines{"a.txt", "b.txt"}));
  EXPECT_EQ(candidates(during), (Lines{"a.txt", "b.txt"}));
  EXPECT_EQ(Search(root_, "needle", {}, true), (Lines{"found ~/a.txt", "found ~/sub/b.txt"}));
  writer.Commit();
  // Committed: a search begun since sees it; one begun before keeps the
  // state it began with to its end.
  IndexStore after(server_.searcher, IndexStore::Mode::kRead);
  EXPECT_EQ(candidates(after), (Lines{"a.txt", "b.txt", "uncommitted.txt"}));
  EXPECT_EQ(candidates(before), (Lines{"a.txt", "b.txt"}));
}

TEST_F(IndexServerTest, TheSearcherRoleOnlyReads) {
  Fixture();
  Update();
  EXPECT_EQ(Search(root_, "needle"), (Lines{"found ~/a.txt", "found ~/sub/b.txt"}));
  File("new.txt", "needle, new");
  struct Case {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"an update", [&] { Update("", server_.searcher); }},
      {"a removal",
       [&] {
         TVYNSearchIndex index;
         index.SetDatabase(server_.searcher);
         index.Drop({root_});
       }},
      {"a new tree",
       [&] {
         IndexStore store(server_.searcher, IndexStore::Mode::kWrite);
         store.Begin();
         store.AddTree("/elsewhere/");
       }},
  };
  for (const Case& c : cases) {
    const std::string message = IndexError(c.write);
    EXPECT_NE(message.find("permission denied"), std::string::npos) << c.what << ": " << message;
  }
  // What it could not write is not there; the exact search finds the new
  // file all the same.
  EXPECT_EQ(Search(root_, "needle", {}, true), (Lines{"found ~/a.txt", "found ~/sub/b.txt"}));
  EXPECT_EQ(Search(root_, "needle"), (Lines{"found ~/a.txt", "found ~/new.txt", "found ~/sub/b.txt"}));
}

TEST_F(IndexServerTest, ASearcherMapsTheCrawlersRootOntoItsMount) {
  // The crawler's tree, and the same files where the searcher mounts them.
  for (const std::string top : {"srv", "mnt"}) {
    Dir(top);
    Dir(top + "/archive");
    Dir(top + "/archive/2020");
    File(top + "/archive/memo.txt", "report memo");
    File(top + "/archive/2020/letter.txt", "report letter");
    File(top + "/archive/2020/old.txt", "nothing");
  }
  Update(Path("srv/archive"));
  const std::string mount = Path("mnt/archive");
  const Lines expected = Search(mount, "report", {}, false, "none");
  ASSERT_EQ(expected, (Lines{"found ~/mnt/archive/2020/letter.txt", "found ~/mnt/archive/memo.txt"}));
  const std::string map = Path("srv/archive") + "=" + mount;
  struct Case {
    const char* what;
    std::vector<std::string> map;
    bool asOfUpdate;
    Lines found;
  } cases[] = {
      {"exact", {map}, false, expected},
      {"as of the update", {map}, true, expected},
      {"the crawler's host named", {HostName() + ":" + map}, false, expected},
      {"a mapping from above the root", {Path("srv") + "=" + Path("mnt")}, true, expected},
      {"no mapping", {}, false,
       {"error ~/mnt/archive/: not in the index postgresql: host=" + server_.socketDir}},
      {"another host's", {"elsewhere:" + map}, false,
       {"error ~/mnt/archive/: not in the index postgresql: host=" + server_.socketDir}},
      {"no mapping at all", {"archive"}, false,
       {"error ~/mnt/archive/: a root mapping is FROM=TO, as /srv/archive=/mnt/archive"}},
  };
  for (const Case& c : cases) {
    Lines found = Search(mount, "report", c.map, c.asOfUpdate);
    // Only the start of a message that names the database.
    for (std::string& line : found) {
      const size_t cut = line.find(" port=");
      if (cut != std::string::npos) line.erase(cut);
    }
    EXPECT_EQ(found, c.found) << c.what;
  }
}

TEST_F(IndexServerTest, TreesAreKeyedByHostAndRoot) {
  auto add = [&](const std::string& host) {
    IndexStore store(server_.updater, IndexStore::Mode::kWrite, IndexStore::Links::kFollow, {host, {}});
    store.Begin();
    const int64_t tree = store.AddTree("/t/");
    store.AddDir({0, tree, 0, "/t/", 0});
    store.SetTreeUpdated(tree, 1);
    store.Commit();
  };
  auto seen = [&](const std::string& host, const std::vector<index::RootMapping>& map) {
    IndexStore store(server_.searcher, IndexStore::Mode::kRead, IndexStore::Links::kFollow, {host, map});
    Lines paths;
    for (const index::TreeRecord& tree : store.Trees()) {
      const std::optional<index::DirRecord> dir = store.FindDir(tree.path);
      paths.push_back(tree.path + (dir ? " known" : " unknown"));
    }
    return paths;
  };
  add("deska");
  EXPECT_EQ(seen("deska", {}), (Lines{"/t/ known"}));
  EXPECT_EQ(seen("deskb", {}), (Lines{}));
  EXPECT_EQ(seen("deskb", {{"deska", "/t/", "/m/"}}), (Lines{"/m/ known"}));
  // The same root on two hosts: each host's own, and a mapping that takes
  // in both says which to name.
  add("deskb");
  EXPECT_EQ(seen("deskb", {}), (Lines{"/t/ known"}));
  EXPECT_EQ(seen("deskc", {{"deska", "/t/", "/m/"}}), (Lines{"/m/ known"}));
  const std::string both = IndexError([&] { seen("deskc", {{"", "/t/", "/m/"}}); });
  EXPECT_NE(both.find(": /m/ is the tree of both deska and deskb (map one of them as HOST:FROM=TO)"), std::string::npos)
      << both;
}

TEST_F(IndexServerTest, PasswordsNeverShow) {
  const std::string secret = "hunter2-secret";
  const std::string base = "host=" + server_.socketDir + " user=nobody_here dbname=nowhere";
  struct Case {
    std::string database;
  } cases[] = {
      {base + " password=" + secret},
      {"postgresql://nobody_here:" + secret + "@/nowhere?host=" + server_.socketDir},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(index::IsServerDatabase(c.database));
    EXPECT_TRUE(index::HasPassword(c.database));
    EXPECT_EQ(index::DatabaseName(c.database).find(secret), std::string::npos) << index::DatabaseName(c.database);
    const std::string message = IndexError([&] { IndexStore store(c.database, IndexStore::Mode::kRead); });
    EXPECT_TRUE(message.starts_with("postgresql: ")) << message;
    EXPECT_NE(message.find("cannot connect"), std::string::npos) << message;
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }
  EXPECT_FALSE(index::HasPassword(server_.updater));
  // A database without the schema says how to make it.
  const std::string bare = "host=" + server_.socketDir + " user=postgres dbname=postgres";
  EXPECT_EQ(IndexError([&] { IndexStore store(bare, IndexStore::Mode::kRead); }),
            "postgresql: host=" + server_.socketDir +
                " port=5432 dbname=postgres user=postgres: holds no vynsearch index (vynsearch index init --db "
                "prints the SQL that its administrator runs to make one)");
}

}  // namespace
}  // namespace vyn
