// How the command's output ends when it cannot be written: a broken pipe
// quietly, any other failure with its real reason and exit status 2.
#include <signal.h>

#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::CommandSetup;
using vyn::testing::RunCommand;
using vyn::testing::StandardOutput;

// Output written at the end, and output written as a walk goes.
const std::vector<std::string> kCommands[] = {
    {"tokens", "a AND b"},
    {"match", "--code", "[0,\"A\"]", "--text", "a", "--json"},
    {"find", "/usr", "--no-recurse", "-g", "*", "--json", "--events"},
    // The version and help, which the option parser writes.
    {"--version"},
    {"grep", "--help"},
};

TEST(OutputTest, BrokenPipeEndsQuietly) {
  for (bool ignored : {false, true}) {
    for (const auto& args : kCommands) {
      CommandSetup setup;
      setup.out = StandardOutput::kBrokenPipe;
      setup.ignoreSigpipe = ignored;
      CommandResult r = RunCommand(args, setup);
      EXPECT_EQ(r.signal, SIGPIPE) << ::testing::PrintToString(args) << " ignored " << ignored;
      EXPECT_EQ(r.err, "") << ::testing::PrintToString(args) << " ignored " << ignored;
    }
  }
}

TEST(OutputTest, WriteErrorsNameTheirReason) {
  const struct {
    StandardOutput out;
    std::string err;
  } rows[] = {
      {StandardOutput::kFull, "vynsearch: write error: No space left on device\n"},
      {StandardOutput::kClosed, "vynsearch: write error: Bad file descriptor\n"},
  };
  for (const auto& row : rows) {
    for (const auto& args : kCommands) {
      CommandSetup setup;
      setup.out = row.out;
      CommandResult r = RunCommand(args, setup);
      EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
      EXPECT_EQ(r.err, row.err) << ::testing::PrintToString(args);
    }
  }
}

}  // namespace
