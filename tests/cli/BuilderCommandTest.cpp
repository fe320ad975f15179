// The builder command's failures (the dialog itself is tested in tests/builder).
#include <stdlib.h>

#include <string>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::RunCommand;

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
  EXPECT_NE(r.err.find("vynsearch: builder: "), std::string::npos) << r.err;
}

TEST(BuilderCommandTest, UsageErrors) {
  CommandResult r = RunCommand({"builder", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Try 'vynsearch --help'"), std::string::npos) << r.err;
}

}  // namespace
