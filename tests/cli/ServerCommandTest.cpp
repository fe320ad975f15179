// vynsearch with the index on the test run's PostgreSQL server, as a team
// runs it: the administrator runs what index init prints, an updater
// indexes, searchers search (with the crawler's root mapped onto their
// mount from the configuration file), and no password ever goes in --db.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::CommandSetup;
using testing::RunCommand;
using testing::SortedLines;
using testing::WriteFile;

// The test server's socket directory, or "" with reason set.
std::string ServerDir(std::string& reason) {
  const char* base = std::getenv("VYN_TEST_SERVER");
  if (!base) {
    reason = "no test server (VYN_TEST_SERVER is set by ctest's fixture)";
    return "";
  }
  const std::string skip = testing::Slurp(std::string(base) + ".skip");
  const std::string admin = testing::Slurp(std::string(base) + ".conn");
  if (!skip.empty() || admin.empty()) {
    reason = skip.empty() ? "the test server did not start" : skip;
    return "";
  }
  return admin.substr(5, admin.find(' ') - 5);
}

TEST(ServerCommandTest, AnAdministratorMakesItUpdatersFillItSearchersReadIt) {
  std::string reason;
  const std::string server = ServerDir(reason);
  if (server.empty()) GTEST_SKIP() << reason;
  std::string pattern = (fs::temp_directory_path() / "vyn-server-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern, crawled = root + "/srv/archive", mount = root + "/mnt/archive";
  for (const std::string& tree : {crawled, mount}) {
    fs::create_directories(tree + "/2020");
    WriteFile(tree + "/memo.txt", "a report on memos");
    WriteFile(tree + "/2020/letter.txt", "a report in a letter");
    WriteFile(tree + "/2020/old.txt", "nothing");
  }
  const std::string database = "team_" + std::to_string(getpid());
  const std::string updater = "host=" + server + " dbname=" + database + " user=vynsearch_updater";
  const std::string searcher = "host=" + server + " dbname=" + database + " user=vynsearch_searcher";

  // What init prints, run by the administrator.
  const CommandResult init = RunCommand({"index", "init", "--db", "host=" + server + " dbname=" + database});
  ASSERT_EQ(init.status, 0) << init.err;
  WriteFile(root + "/init.sql", init.out);
  const std::string psql = "psql -X -q -v ON_ERROR_STOP=1 -d 'host=" + server + " user=postgres dbname=postgres' -f " +
                           root + "/init.sql >" + root + "/psql.log 2>&1";
  ASSERT_EQ(std::system(psql.c_str()), 0) << testing::Slurp(root + "/psql.log");

  const CommandResult update = RunCommand({"index", "update", "-q", "--db", updater, crawled});
  ASSERT_EQ(update.status, 0) << update.err;
  // On the crawler, as the tree is there; on a desk, through its mount,
  // the mapping given in the configuration file.
  const std::vector<std::string> there = SortedLines(RunCommand({"find", crawled, "-t", "report"}).out);
  ASSERT_EQ(there.size(), 2u);
  EXPECT_EQ(SortedLines(RunCommand({"find", "--index", "--db", searcher, crawled, "-t", "report"}).out), there);
  WriteFile(root + "/config", "[find]\n--root-map=" + crawled + "=" + mount + "\n[grep]\n--root-map\n" + crawled +
                                  "=" + mount + "\n");
  CommandSetup desk;
  desk.env.push_back({"VYNSEARCH_CONFIG_PATH", root + "/config"});
  const CommandResult found = RunCommand({"find", "--index", "--db", searcher, mount, "-t", "report"}, desk);
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(SortedLines(found.out), SortedLines(RunCommand({"find", mount, "-t", "report"}).out));
  const CommandResult grepped = RunCommand({"grep", "--index", "--db", searcher, "report", mount}, desk);
  EXPECT_EQ(SortedLines(grepped.out), SortedLines(RunCommand({"grep", "report", mount}).out)) << grepped.err;

  // The searcher reads, and writes nothing.
  const CommandResult refused = RunCommand({"index", "update", "-q", "--db", searcher, crawled});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("permission denied"), std::string::npos) << refused.err;
  const CommandResult status = RunCommand({"index", "status", "--check", "--db", searcher});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(crawled + "/\n  database  postgresql: host=" + server), std::string::npos) << status.out;

  // The updater's drop leaves the schema for the next update.
  EXPECT_EQ(RunCommand({"index", "drop", "-q", "--db", updater}).status, 0);
  EXPECT_EQ(RunCommand({"index", "status", "--db", searcher}).status, 1);
  EXPECT_EQ(RunCommand({"index", "update", "-q", "--db", updater, crawled}).status, 0);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

TEST(ServerCommandTest, APasswordInTheConnectionStringIsRefused) {
  const std::string said =
      "--db: the connection string holds a password, which other users see in the process list: put it in "
      "~/.pgpass (or the file PGPASSFILE names) instead";
  for (const std::string& database : {std::string("postgresql://me:hunter2@db.example/archive"),
                                      std::string("host=db.example dbname=archive password=hunter2")}) {
    const std::vector<std::vector<std::string>> commands = {
        {"index", "update", "--db", database, "."}, {"index", "status", "--db", database},
        {"index", "drop", "--db", database},        {"index", "init", "--db", database},
        {"find", "--index", "--db", database, "."}, {"grep", "--index", "--db", database, "x", "."},
    };
    for (const std::vector<std::string>& args : commands) {
      const CommandResult result = RunCommand(args);
      EXPECT_EQ(result.status, 2) << args[0] << " " << args[1];
      EXPECT_NE(result.err.find(said), std::string::npos) << args[0] << " " << args[1] << ": " << result.err;
      EXPECT_EQ(result.err.find("hunter2"), std::string::npos) << result.err;
    }
  }
}

}  // namespace
}  // namespace vyn
