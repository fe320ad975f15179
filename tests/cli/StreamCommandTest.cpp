// grep and match on pipes that stay open: lines out as soon as the answer
// is known, templates with NOT waiting for the end, -m ending a pipe that
// never does, the memory budget, Ctrl-C while the input is awaited, and the
// line and paragraph scopes against answers over each subject alone.
#include <gtest/gtest.h>

#include <sstream>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/LiveCommand.h"
#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::CommandSetup;
using vyn::testing::LiveCommand;
using vyn::testing::RunCommand;
using vyn::testing::StandardOutput;

// A template without NOT is answered at its first match: its lines come
// while the writer still holds the pipe open, into a terminal by default
// and into a pipe with --line-buffered.
TEST(StreamCommandTest, DecidedTemplatesPrintBeforeTheEnd) {
  const struct {
    std::vector<std::string> args;
    StandardOutput out;
    std::string first, seen, second, last;
  } cases[] = {
      {{"grep", "--line-buffered", "error"}, StandardOutput::kCaptured, "ok\nan error\n", "an error\n",
       "fine\nerror again\n", "an error\nerror again\n"},
      {{"grep", "--color=never", "error"}, StandardOutput::kTerminal, "ok\nan error\n", "an error\n", "error again\n",
       "an error\nerror again\n"},
      {{"grep", "--line-buffered", "-n", "disk AND error"}, StandardOutput::kCaptured, "disk full\nok\nerror 5\n",
       "1:disk full\n3:error 5\n", "error 6\n", "1:disk full\n3:error 5\n4:error 6\n"},
      // Each line is answered once it has ended, NOT or no NOT.
      {{"grep", "--line-buffered", "--scope", "line", "error AND NOT (debug OR retry)"}, StandardOutput::kCaptured,
       "error debug\nerror here\n", "error here\n", "retry error\nerror there\n", "error here\nerror there\n"},
      {{"grep", "--line-buffered", "--scope", "paragraph", "error AND cause"}, StandardOutput::kCaptured,
       "error\n  cause: disk\n\nerror\n", "error\n  cause: disk\n", "\n", "error\n  cause: disk\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    LiveCommand command(c.args, c.out);
    ASSERT_TRUE(command.Write(c.first));
    ASSERT_TRUE(command.AwaitOutput(c.seen)) << command.Output();
    ASSERT_TRUE(command.Write(c.second));
    command.CloseInput();
    const CommandResult r = command.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.last);
  }
}

// With NOT in the file scope, nothing is known before the end: the command
// reads all there is, waits for more, and has printed nothing.
TEST(StreamCommandTest, TemplatesWithNotWaitForTheEnd) {
  LiveCommand command({"grep", "--line-buffered", "error AND NOT debug"});
  ASSERT_TRUE(command.Write("an error\nmore\n"));
  ASSERT_TRUE(command.AwaitWaitingForInput());
  EXPECT_EQ(command.Output(), "");
  command.CloseInput();
  const CommandResult r = command.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "an error\n");

  // A NOT that is found decides no at once: the kept lines are dropped.
  LiveCommand found({"grep", "-c", "error AND NOT debug"});
  ASSERT_TRUE(found.Write("an error\ndebug\n"));
  const CommandResult no = found.Wait();
  EXPECT_EQ(no.status, 1) << no.err;
  EXPECT_EQ(no.out, "");
}

// -m ends the reading once its lines are out, and -q and match at the
// answer: the pipe is never closed.
TEST(StreamCommandTest, AnswersEndAPipeThatStaysOpen) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"grep", "-m1", "hello"}, "hello\n"},
      {{"grep", "-m2", "-n", "--scope", "line", "hello AND NOT bye"}, "1:hello\n3:hello\n"},
      {{"grep", "-q", "hello"}, ""},
      {{"grep", "-l", "--scope", "line", "hello"}, "(standard input)\n"},
      {{"match", "hello"}, "(standard input)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    LiveCommand command(c.args);
    ASSERT_TRUE(command.Write("hello\nhello bye\nhello\nhello\n"));
    const CommandResult r = command.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Ctrl-C while the command waits for input ends it at once.
TEST(StreamCommandTest, InterruptWhileWaitingForInput) {
  LiveCommand command({"grep", "error"});
  ASSERT_TRUE(command.Write("nothing yet\n"));
  ASSERT_TRUE(command.AwaitWaitingForInput());
  command.Signal(SIGINT);
  const CommandResult r = command.Wait();
  EXPECT_EQ(r.status, 130) << r.err;
}

// What is held stays within --max-buffer: past it the command stops with
// a message and exit 2; a search that holds nothing runs in any budget,
// whatever the length of the input and of its lines.
TEST(StreamCommandTest, MemoryBudget) {
  std::string kept;
  for (int i = 0; i < 20000; ++i) kept += "an error line\n";
  CommandSetup setup;
  setup.piped = kept;
  CommandResult r = RunCommand({"grep", "--max-buffer", "64K", "error AND NOT debug"}, setup);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vynsearch: (standard input): more than 64 KiB to hold in memory for this search (--max-buffer sets the "
            "limit)\n");
  r = RunCommand({"grep", "--max-buffer", "4M", "error AND NOT debug"}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kept);

  // As /dev/zero: one line without end, which the file scope never holds;
  // a line is held to its end, to be answered and printed.
  setup.piped = std::string(size_t{24} << 20, '\0');
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"match", "--max-buffer", "1M", "x"},
        std::vector<std::string>{"grep", "-c", "--max-buffer", "1M", "x NEAR y"}}) {
    r = RunCommand(args, setup);
    EXPECT_EQ(r.status, 1) << args.back() << ": " << r.err;
    EXPECT_EQ(r.err, "");
  }
  for (char& c : *setup.piped) c = 'a';
  for (size_t at = 99; at < setup.piped->size(); at += 100) (*setup.piped)[at] = '\n';
  r = RunCommand({"grep", "-c", "--max-buffer", "1M", "--scope", "line", "b AND NOT a"}, setup);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "");
}

// The line and paragraph scopes against the answer for each line (or
// paragraph) alone, from match --text; -c counts them and -v gives the
// rest.
TEST(StreamCommandTest, ScopesAgreeWithEachSubjectAlone) {
  const std::string text =
      "error disk full\n"
      "debug: error in retry\n"
      "\n"
      "timeout after error\n"
      "  caused by disk\n"
      "\n"
      "\n"
      "all good\n"
      "error: disk retry\n";
  const std::string path = vyn::testing::TempPath("scopes.txt");
  vyn::testing::WriteFile(path, text);
  const char* const templates[] = {"error AND NOT retry", "disk NEAR error", "NOT debug", "error* AND disk",
                                   "\"caused by\" OR good"};
  for (const char* templ : templates) {
    for (const std::string scope : {"line", "paragraph"}) {
      SCOPED_TRACE(std::string(templ) + " by " + scope);
      // The reference: each subject alone.
      std::vector<std::string> subjects;
      std::istringstream lines(text);
      std::string paragraph;
      for (std::string line; std::getline(lines, line);) {
        if (scope == "line") {
          subjects.push_back(line);
        } else if (line.find_first_not_of(" \t") == std::string::npos) {
          if (!paragraph.empty()) subjects.push_back(paragraph);
          paragraph.clear();
        } else {
          paragraph += (paragraph.empty() ? "" : "\n") + line;
        }
      }
      if (!paragraph.empty()) subjects.push_back(paragraph);
      std::string matching, others;
      int count = 0;
      for (const std::string& subject : subjects) {
        const bool yes = RunCommand({"match", "-q", "--text", subject, templ}).status == 0;
        (yes ? matching : others) += subject + "\n";
        count += yes ? 1 : 0;
      }
      CommandResult r = RunCommand({"grep", "--scope", scope, templ, path});
      EXPECT_EQ(r.out, matching) << r.err;
      EXPECT_EQ(r.status, count > 0 ? 0 : 1);
      r = RunCommand({"grep", "-c", "--scope", scope, templ, path});
      EXPECT_EQ(r.out, count > 0 ? std::to_string(count) + "\n" : "") << r.err;
      r = RunCommand({"grep", "-v", "--scope", scope, templ, path});
      EXPECT_EQ(r.out, others) << r.err;
      // Through a pipe, the same.
      CommandSetup piped;
      piped.piped = text;
      r = RunCommand({"grep", "--scope", scope, templ}, piped);
      EXPECT_EQ(r.out, matching) << r.err;
      r = RunCommand({"find", "--scope", scope, "-t", templ, path});
      EXPECT_EQ(r.out, count > 0 ? path + "\n" : "") << r.err;
      r = RunCommand({"match", "--scope", scope, templ, path});
      EXPECT_EQ(r.out, count > 0 ? path + "\n" : "") << r.err;
    }
  }
  std::remove(path.c_str());
}

// -v in the file scope: the lines of a matching file that hold no hit.
TEST(StreamCommandTest, InvertedLinesOfAMatchingFile) {
  CommandSetup setup;
  setup.piped = "alpha\nbeta\nalpha beta\ngamma\n";
  CommandResult r = RunCommand({"grep", "-v", "-n", "alpha"}, setup);
  EXPECT_EQ(r.out, "2:beta\n4:gamma\n") << r.err;
  r = RunCommand({"grep", "-v", "-c", "alpha"}, setup);
  EXPECT_EQ(r.out, "2\n") << r.err;
  r = RunCommand({"grep", "-c", "alpha"}, setup);
  EXPECT_EQ(r.out, "2\n") << r.err;
  r = RunCommand({"grep", "-v", "alpha AND delta"}, setup);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A matching subject whose every line holds a hit selects none: as in
  // grep, the answer is no, piped or named, printed or counted.
  const std::string file = vyn::testing::TempPath("every_line.txt");
  vyn::testing::WriteFile(file, "a x\nb x\n");
  CommandSetup everyLine;
  everyLine.piped = "a x\nb x\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"grep", "-v", "x"}, {"grep", "-v", "x", file}, {"grep", "-v", "-c", "x", file}}) {
    r = RunCommand(args, everyLine);
    EXPECT_EQ(r.status, 1) << args.back() << ": " << r.out << r.err;
  }
  std::remove(file.c_str());
}

}  // namespace
