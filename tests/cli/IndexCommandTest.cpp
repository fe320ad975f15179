// vynsearch index update, status and drop, run as a user runs them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::WriteFile;

class IndexCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vyn-index-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tree_ = root_ + "/tree";
    fs::create_directories(tree_ + "/sub");
    WriteFile(tree_ + "/a.txt", "a report on memos");
    WriteFile(tree_ + "/sub/b.txt", "a letter");
    WriteFile(tree_ + "/sub/c.log", "old");
    // The default databases go to a cache directory of the test's own.
    cache_.emplace(root_ + "/cache");
  }
  void TearDown() override {
    cache_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The hash in the name of the tree's default database.
  std::string Hash() const {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : tree_ + "/") {
      hash ^= c;
      hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
  }

  std::string root_, tree_;
  std::optional<testing::CacheHome> cache_;
};

TEST_F(IndexCommandTest, UpdateBuildsThenRefreshes) {
  const std::string db = root_ + "/index.db";
  CommandResult first = RunCommand({"index", "update", tree_, "--db", db});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "3 files in 2 directories: 3 read (28 B), 0 unchanged, 0 moved, 0 removed, 0 unreadable\n");
  EXPECT_EQ(first.err, "");
  fs::remove(tree_ + "/sub/c.log");
  CommandResult second = RunCommand({"index", "update", tree_, "--db", db, "-g", "*.txt"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("2 files in 2 directories: "), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(", 1 removed, "), std::string::npos) << second.out;
  EXPECT_EQ(RunCommand({"index", "update", "-q", tree_, "--db", db}).out, "");
}

TEST_F(IndexCommandTest, StatusSaysWhatIsIndexedAndDropRemovesIt) {
  // Nothing yet.
  CommandResult none = RunCommand({"index", "status", tree_});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "vynsearch: " + tree_ + ": no index (vynsearch index update " + tree_ + " builds one)\n");
  ASSERT_EQ(RunCommand({"index", "update", tree_}).status, 0);

  CommandResult status = RunCommand({"index", "status", tree_ + "/sub", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  const nlohmann::json tree = nlohmann::json::parse(status.out);
  EXPECT_EQ(tree["tree"], tree_ + "/");
  EXPECT_EQ(tree["files"], 3);
  EXPECT_EQ(tree["indexed"], 3);
  EXPECT_EQ(tree["bytes"], 28);
  EXPECT_EQ(tree["dirs"], 2);
  const std::string database = tree["database"];
  EXPECT_EQ(database.rfind(root_ + "/cache/vynsearch/tree-", 0), 0u) << database;
  EXPECT_TRUE(tree["updated"].is_string());
  CommandResult plain = RunCommand({"index", "status"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.substr(0, plain.out.find('\n')), tree_ + "/");
  EXPECT_NE(plain.out.find("  files     3 in 2 directories, 28 B\n"), std::string::npos) << plain.out;

  // Only a tree's own index is dropped.
  CommandResult part = RunCommand({"index", "drop", tree_ + "/sub"});
  EXPECT_EQ(part.status, 2);
  EXPECT_NE(part.err.find("part of the index in " + database), std::string::npos) << part.err;
  CommandResult drop = RunCommand({"index", "drop", tree_});
  EXPECT_EQ(drop.status, 0) << drop.err;
  EXPECT_EQ(drop.out, "removed " + database + "\n");
  EXPECT_FALSE(fs::exists(database));
  CommandResult again = RunCommand({"index", "drop", tree_});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "vynsearch: no index to remove\n");
}

TEST_F(IndexCommandTest, FindAndGrepWithTheIndexFindWhatTheyFindWithout) {
  ASSERT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  for (const char* text : {"report*", "memo OR letter", "NOT old", "zqxjkv", "a - letter"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"find", tree_, "-t", text}, std::vector<std::string>{"grep", "-n", text, tree_},
          std::vector<std::string>{"grep", "-L", text, tree_}}) {
      CommandResult plain = RunCommand(args);
      std::vector<std::string> withIndex = args;
      withIndex.insert(withIndex.begin() + 1, "--index");
      CommandResult indexed = RunCommand(withIndex);
      EXPECT_EQ(indexed.out, plain.out) << args[0] << " " << text;
      EXPECT_EQ(indexed.status, plain.status) << args[0] << " " << text;
      EXPECT_EQ(indexed.err, "") << args[0] << " " << text;
    }
  }
  // A directory without an index says how to make one.
  fs::create_directories(root_ + "/other");
  CommandResult none = RunCommand({"find", "--index", root_ + "/other", "-t", "memo"});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "vynsearch: " + root_ + "/other/: no index (vynsearch index update " + root_ +
                          "/other/ builds one)\n");
}

// Former faults, each as the issue showed it.
TEST_F(IndexCommandTest, AFileChangedSinceTheUpdateIsFound) {
  const std::string db = root_ + "/u.db";
  ASSERT_EQ(RunCommand({"index", "update", "-q", "--db", db, tree_}).status, 0);
  WriteFile(tree_ + "/a.txt", "a report on memos, and a zebra");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"find", "--index", "--db", db, "-t", "zebra", tree_},
        std::vector<std::string>{"grep", "--index", "--db", db, "-l", "zebra", tree_}}) {
    CommandResult indexed = RunCommand(args);
    EXPECT_EQ(indexed.out, tree_ + "/a.txt\n") << args[0] << indexed.err;
    EXPECT_EQ(indexed.status, 0) << args[0];
  }
  // As of the update, when asked.
  EXPECT_EQ(RunCommand({"find", "--index=as-of-update", "--db", db, "-t", "zebra", tree_}).status, 1);
}

// An update cut short (here by the file size limit, as by a full disk,
// after its start was committed): it says so, and a search of the tree
// warns and compares the tree with the index, in either mode, until an
// update completes.
TEST_F(IndexCommandTest, ASearchOfATreeWhoseUpdateWasCutShortWarnsAndComparesIt) {
  ASSERT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  // A file of many trigrams: its batch does not fit below the limit.
  std::string many;
  uint32_t seed = 24;
  for (int i = 0; i < 200'000; ++i) {
    seed = seed * 1664525 + 1013904223;
    many += "0123456789abcdefghijklmnopqrstuvwxyz "[(seed >> 16) % 37];
  }
  WriteFile(tree_ + "/sub/many.txt", many + " memo");
  testing::CommandSetup limited;
  limited.fileSize = 64 << 10;
  CommandResult cut = RunCommand({"index", "update", "-q", tree_}, limited);
  EXPECT_EQ(cut.status, 2);
  EXPECT_NE(cut.err.find("reached the file size limit"), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("the batch under way was undone"), std::string::npos) << cut.err;
  const std::string warning = "vynsearch: " + tree_ + "/: warning: the last update of its index did not finish; the "
                              "tree is compared with what the index holds (vynsearch index update " + tree_ +
                              "/ completes it)\n";
  for (const char* mode : {"--index", "--index=as-of-update"}) {
    CommandResult found = RunCommand({"find", mode, tree_, "-t", "memo"});
    EXPECT_EQ(found.status, 0) << mode;
    EXPECT_EQ(found.out, tree_ + "/a.txt\n" + tree_ + "/sub/many.txt\n") << mode;
    EXPECT_EQ(found.err, warning) << mode;
  }
  CommandResult grep = RunCommand({"grep", "--index", "-l", "memo", tree_});
  EXPECT_EQ(grep.out, tree_ + "/a.txt\n" + tree_ + "/sub/many.txt\n");
  EXPECT_EQ(grep.err, warning);
  EXPECT_NE(RunCommand({"index", "status", tree_}).out.find("the last update did not finish"), std::string::npos);
  // Completed, no warning.
  ASSERT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  CommandResult found = RunCommand({"find", "--index", tree_, "-t", "memo"});
  EXPECT_EQ(found.out, tree_ + "/a.txt\n" + tree_ + "/sub/many.txt\n");
  EXPECT_EQ(found.err, "");
}

TEST_F(IndexCommandTest, TheCacheDirectoryMustBeTheUsersOwn) {
  const std::string cache = root_ + "/cache/vynsearch";
  const std::string outside = root_ + "/outside";
  fs::create_directories(outside);
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string err;  // a part of standard error
    bool unprivileged = false;
  } cases[] = {
      {"a link", [&] { fs::create_directory_symlink(outside, cache); }, cache + ": is a symbolic link"},
      {"group-writable",
       [&] {
         fs::create_directories(cache);
         chmod(cache.c_str(), 0770);
       },
       cache + ": may be written by its group or by others (mode 0770)"},
      {"world-writable",
       [&] {
         fs::create_directories(cache);
         chmod(cache.c_str(), 0777);
       },
       cache + ": may be written by its group or by others (mode 0777)"},
      // As nobody, a directory root made is another user's.
      {"another user's",
       [&] {
         fs::create_directories(cache);
         chmod(cache.c_str(), 0755);
       },
       cache + ": belongs to another user", true},
      {"a link where the database goes",
       [&] {
         fs::create_directories(cache);
         chmod(cache.c_str(), 0700);
         RunCommand({"index", "update", "-q", tree_});
         for (const fs::directory_entry& entry : fs::directory_iterator(cache)) fs::remove(entry.path());
         const std::string database = cache + "/tree-" + Hash() + ".db";
         fs::create_symlink(outside + "/stolen.db", database);
       },
       "is a symbolic link"},
  };
  // As root, nobody runs the command for the case that needs another
  // user: not where a directory above the build is closed to others.
  testing::CommandSetup asNobody;
  asNobody.unprivileged = true;
  const bool nobodyRuns = geteuid() == 0 && RunCommand({"--version"}, asNobody).status == 0;
  if (geteuid() == 0 && !nobodyRuns) {
    std::cerr << "note: the unprivileged user cannot run " << VYNSEARCH_BIN
              << " (a directory above it is closed to others): the case of another user's directory is left out\n";
  }
  for (const Case& c : cases) {
    if (c.unprivileged && !nobodyRuns) continue;  // only root makes a directory another user's
    fs::remove_all(root_ + "/cache");
    fs::create_directories(root_ + "/cache");
    chmod(root_.c_str(), 0755);
    chmod((root_ + "/cache").c_str(), 0777);
    c.plant();
    testing::CommandSetup setup;
    setup.unprivileged = c.unprivileged;
    setup.env = {{"XDG_CACHE_HOME", root_ + "/cache"}};
    CommandResult update = RunCommand({"index", "update", tree_}, setup);
    EXPECT_EQ(update.status, 2) << c.what;
    EXPECT_NE(update.err.find(c.err), std::string::npos) << c.what << ": " << update.err;
    CommandResult search = RunCommand({"find", "--index", tree_, "-t", "memo"}, setup);
    EXPECT_EQ(search.status, 2) << c.what;
    // Nothing was made where the link leads.
    EXPECT_TRUE(fs::is_empty(outside)) << c.what;
  }
  // A database the user names is opened as given, never made through a
  // link.
  fs::create_symlink(outside + "/made.db", root_ + "/named.db");
  CommandResult named = RunCommand({"index", "update", tree_, "--db", root_ + "/named.db"});
  EXPECT_EQ(named.status, 2);
  EXPECT_NE(named.err.find("is a symbolic link that leads nowhere"), std::string::npos) << named.err;
  EXPECT_TRUE(fs::is_empty(outside));
  // Where all is well, the database and the files beside it are the
  // user's alone.
  fs::remove_all(root_ + "/cache");
  ASSERT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  for (const fs::directory_entry& entry : fs::directory_iterator(cache)) {
    struct stat status {};
    ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << entry.path();
  }
  struct stat dir {};
  ASSERT_EQ(stat(cache.c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  // The cache directory itself may be a link (a cache on another disk):
  // ours below it is made and used where it leads.
  fs::remove_all(root_ + "/cache");
  fs::create_directories(outside + "/cache");
  fs::create_directory_symlink(outside + "/cache", root_ + "/cache");
  EXPECT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  CommandResult linked = RunCommand({"find", "--index", tree_, "-t", "memo"});
  EXPECT_EQ(linked.status, 0) << linked.err;
  EXPECT_EQ(linked.err, "");
  EXPECT_TRUE(fs::is_directory(outside + "/cache/vynsearch"));
}

TEST_F(IndexCommandTest, ADamagedDatabaseIsShownDroppedAndBuiltAgain) {
  ASSERT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
  std::string database;
  for (const fs::directory_entry& entry : fs::directory_iterator(root_ + "/cache/vynsearch")) {
    if (entry.path().extension() == ".db") database = entry.path();
  }
  ASSERT_FALSE(database.empty());
  const std::string whole = testing::Slurp(database);
  for (const std::string& damage : {std::string("junk"), whole.substr(0, whole.size() / 2)}) {
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(database + suffix);
    WriteFile(database, damage);
    CommandResult status = RunCommand({"index", "status"});
    EXPECT_EQ(status.status, 2);
    EXPECT_NE(status.out.find(database), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("vynsearch index drop DIR removes it"), std::string::npos) << status.out;
    CommandResult update = RunCommand({"index", "update", tree_});
    EXPECT_EQ(update.status, 2);
    EXPECT_NE(update.err.find("vynsearch index drop " + tree_ + " removes the damaged index"), std::string::npos)
        << update.err;
    CommandResult drop = RunCommand({"index", "drop", tree_});
    EXPECT_EQ(drop.status, 0) << drop.err;
    EXPECT_FALSE(fs::exists(database));
    EXPECT_EQ(RunCommand({"index", "update", "-q", tree_}).status, 0);
    CommandResult check = RunCommand({"index", "status", "--check", tree_});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("  check     ok\n"), std::string::npos) << check.out;
  }
}

TEST_F(IndexCommandTest, ErrorsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"index"}, 2, "give a subcommand of index: update, watch, status, init, drop"},
      {{"index", "drop"}, 2, "name the DIRs whose index to remove, or --db FILE"},
      {{"index", "update", "a;b"}, 2, "a directory name holding ';' cannot be searched"},
      // Reading runs on --threads; there is no worker thread to choose.
      {{"index", "update", "--threaded", "."}, 2, "The following argument was not expected: --threaded"},
      {{"index", "update", "/nonexistent-vyn-dir", "--db", "/nonexistent-vyn-dir/x.db"}, 2,
       "/nonexistent-vyn-dir: No such file or directory"},
      {{"find", "--index", "."}, 2, "--index requires --template"},
      {{"find", "--db", "x.db", "-t", "a"}, 2, "--db requires --index"},
      {{"grep", "--index", "--files-without-match", "a", "."}, 2, "--index excludes --files-without-match"},
      {{"find", "--index=sometimes", "-t", "a", "."}, 2, "--index: sometimes not in {exact,as-of-update}"},
      {{"match", "--index", "a", "x.txt"}, 2, "match reads every file it is given whole, so an index spares it"},
  };
  for (const Case& c : cases) {
    CommandResult result = RunCommand(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.back();
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
  }
  // Another program's file is refused and left as it was.
  const std::string notes = root_ + "/notes.db";
  WriteFile(notes, "my notes");
  for (const char* sub : {"update", "status", "drop"}) {
    CommandResult result = RunCommand({"index", sub, "--db", notes});
    EXPECT_EQ(result.status, 2) << sub;
    EXPECT_NE(result.err.find(notes + ": "), std::string::npos) << result.err;
  }
  EXPECT_EQ(testing::Slurp(notes), "my notes");
}

}  // namespace
}  // namespace vyn
