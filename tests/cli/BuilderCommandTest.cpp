// The builder and gui commands and the Qt module they open: the command
// itself links no Qt, works without the module as far as it can, and says
// so when the module is missing. (The dialog and the window themselves are
// tested in tests/builder and tests/gui.)
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/cli/RunCommand.h"
#include "tests/support/TempTree.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;
using testing::CommandSetup;

std::string Capture(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(QtModuleTest, TheCommandLoadsNoQtLibrary) {
  const std::string libraries = Capture(std::string("ldd '") + VYNSEARCH_BIN + "'");
  ASSERT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
}

// A copy of the command in a directory of its own has no module beside it.
class MissingModuleTest : public testing::TempTreeTest {
 protected:
  CommandSetup Lone() {
    CommandSetup setup;
    setup.program = Path("vynsearch");
    fs::copy_file(VYNSEARCH_BIN, setup.program);
    return setup;
  }
};

TEST_F(MissingModuleTest, SaysSoAndExits2) {
  const CommandSetup command = Lone();
  for (const char* subcommand : {"builder", "gui"}) {
    const CommandResult r = RunCommand({subcommand, "x"}, command);
    EXPECT_EQ(r.status, 2) << subcommand;
    EXPECT_EQ(r.out, "");
    const std::string expected = std::string("vynsearch: ") + subcommand + ": the Qt module is not installed";
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
  }
}

TEST_F(MissingModuleTest, HelpNeedsNoModule) {
  const CommandSetup command = Lone();
  for (const char* subcommand : {"builder", "gui"}) {
    const CommandResult r = RunCommand({subcommand, "--help"}, command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("--encoding"), std::string::npos) << r.out;
  }
  EXPECT_NE(RunCommand({"builder", "--help"}, command).out.find("--case-sensitive"), std::string::npos);
  EXPECT_NE(RunCommand({"gui", "--help"}, command).out.find("search.form"), std::string::npos);
}

TEST(BuilderCommandTest, WithoutADisplayItSaysSo) {
  const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  std::string saved[3];
  for (int i = 0; i < 3; ++i) {
    const char* value = getenv(names[i]);
    saved[i] = value ? value : "";
    unsetenv(names[i]);
  }
  CommandResult r = RunCommand({"builder", "a OR b"});
  for (int i = 0; i < 3; ++i) {
    if (!saved[i].empty()) setenv(names[i], saved[i].c_str(), 1);
  }
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("vynsearch: builder: no display", 0), 0u) << r.err;
}

TEST(BuilderCommandTest, UsageErrors) {
  for (const auto& args : {std::vector<std::string>{"builder", "--bogus"},
                           std::vector<std::string>{"builder", "--encoding=latin1", "a"}}) {
    CommandResult r = RunCommand(args);
    EXPECT_EQ(r.status, 2) << args[1];
    EXPECT_NE(r.err.find("Try 'vynsearch builder --help'"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vyn
