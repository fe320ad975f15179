// The private PostgreSQL server of the test run (scripts/test-server.sh,
// started once by ctest's fixture): a database of its own with the index's
// schema and roles for each test that asks, made by the SQL that
// vynsearch index init prints.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "index/Store.h"

namespace vyn::index {

struct TestDatabase {
  std::string admin;     // the server's superuser, in that database
  std::string owner;     // the schema's owner role (no login)
  std::string updater;   // connection strings of the two roles
  std::string searcher;
  std::string socketDir;
};

// The contents of path, or "" when it cannot be read.
inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string read = text.str();
  while (!read.empty() && read.back() == '\n') read.pop_back();
  return read;
}

// A new database named after name (and this process) on the test server,
// with roles of its own; false with reason set when the run has no server.
inline bool MakeTestDatabase(const std::string& name, TestDatabase& database, std::string& reason) {
  const char* base = std::getenv("VYN_TEST_SERVER");
  if (!base) {
    reason = "no test server (VYN_TEST_SERVER is set by ctest's fixture)";
    return false;
  }
  const std::string skip = ReadWhole(std::string(base) + ".skip");
  const std::string admin = ReadWhole(std::string(base) + ".conn");
  if (!skip.empty() || admin.empty()) {
    reason = skip.empty() ? "the test server did not start" : skip;
    return false;
  }
  static int made = 0;
  const std::string unique = name + "_" + std::to_string(getpid()) + "_" + std::to_string(made++);
  database.socketDir = admin.substr(5, admin.find(' ') - 5);
  const std::string server = "host=" + database.socketDir;
  ServerRoles roles{unique + "_owner", unique + "_updater", unique + "_searcher"};
  database.admin = server + " user=postgres dbname=" + unique;
  database.owner = roles.owner;
  database.updater = server + " user=" + roles.updater + " dbname=" + unique;
  database.searcher = server + " user=" + roles.searcher + " dbname=" + unique;
  const std::string script = "/tmp/vyn-schema-" + unique + ".sql";
  {
    std::ofstream out(script);
    out << SchemaScript(server + " dbname=" + unique, roles);
  }
  const std::string log = script + ".log";
  const std::string command = "psql -X -q -v ON_ERROR_STOP=1 -d '" + admin + "' -f " + script + " >" + log + " 2>&1";
  const int status = std::system(command.c_str());
  reason = ReadWhole(log);
  std::remove(script.c_str());
  std::remove(log.c_str());
  if (status != 0) {
    reason = "the index's SQL failed on the test server: " + reason;
    return false;
  }
  return true;
}

// Runs sql as the server's superuser in database; what psql printed, or
// its error.
inline std::string RunSql(const TestDatabase& database, const std::string& sql) {
  const std::string command = "psql -X -q -A -t -v ON_ERROR_STOP=1 -d '" + database.admin + "' -c \"" + sql + "\" 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace vyn::index
