// vynsearch index update, status and drop, run as a user runs them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <filesystem>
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
    const char* cache = std::getenv("XDG_CACHE_HOME");
    savedCache_ = cache ? std::optional<std::string>(cache) : std::nullopt;
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
  }
  void TearDown() override {
    if (savedCache_) {
      setenv("XDG_CACHE_HOME", savedCache_->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string root_, tree_;
  std::optional<std::string> savedCache_;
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
         {std::vector<std::string>{"find", tree_, "-t", text}, std::vector<std::string>{"grep", "-n", text, tree_}}) {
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

TEST_F(IndexCommandTest, ErrorsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of standard error
  } cases[] = {
      {{"index"}, 2, "A subcommand is required"},
      {{"index", "drop"}, 2, "name the DIRs whose index to remove, or --db FILE"},
      {{"index", "update", "a;b"}, 2, "a directory name holding ';' cannot be searched"},
      // Reading runs on --threads; there is no worker thread to choose.
      {{"index", "update", "--threaded", "."}, 2, "The following argument was not expected: --threaded"},
      {{"index", "update", "/nonexistent-vyn-dir", "--db", "/nonexistent-vyn-dir/x.db"}, 2,
       "/nonexistent-vyn-dir: No such file or directory"},
      {{"find", "--index", "."}, 2, "--index requires --template"},
      {{"find", "--db", "x.db", "-t", "a"}, 2, "--db requires --index"},
      {{"grep", "--index", "--files-without-match", "a", "."}, 2, "--index excludes --files-without-match"},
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
