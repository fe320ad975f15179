// vynsearch grep, run as a user runs it: the line view against fixture
// files, paths and operands, the walk, binary subjects, standard input,
// colours and the JSON Lines form, parsed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"
#include "tests/support/TempTree.h"

namespace vyn {
namespace {

using testing::CommandResult;
using testing::SortedLines;
using Lines = std::vector<std::string>;

using testing::SortedLines;

// A table row: the arguments after "grep", the exit status, the output.
struct Case {
  std::vector<std::string> args;
  int status;
  std::string out;
};

class GrepCommandTest : public testing::TempTreeTest {
 protected:
  void SetUp() override {
    TempTreeTest::SetUp();
    File("poem.txt", "alpha fox\nbeta\ngamma fox fox\ndelta\nepsilon\nzeta\neta dog\ntheta");
    File("ctx.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\ntwelve\n");
  }

  // Runs grep with args in the fixture tree.
  CommandResult Grep(std::vector<std::string> args, testing::CommandSetup setup = {}) {
    args.insert(args.begin(), "grep");
    setup.cwd = root_;
    return testing::RunCommand(args, setup);
  }

  void Check(const Case& c) {
    const CommandResult result = Grep(c.args);
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << ::testing::PrintToString(c.args) << " " << result.err;
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
  }

  // Every line of the output, parsed.
  static std::vector<nlohmann::json> Messages(const std::string& out) {
    std::vector<nlohmann::json> messages;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);) messages.push_back(nlohmann::json::parse(line));
    return messages;
  }
};

TEST_F(GrepCommandTest, LinesOfOneFile) {
  const Case cases[] = {
      // Each line with a hit, once and in order; the last line has no line feed.
      {{"fox", "poem.txt"}, 0, "alpha fox\ngamma fox fox\n"},
      {{"-n", "fox", "poem.txt"}, 0, "1:alpha fox\n3:gamma fox fox\n"},
      {{"-n", "--column", "fox", "poem.txt"}, 0, "1:7:alpha fox\n3:7:gamma fox fox\n"},
      {{"-n", "eta", "poem.txt"}, 0, "2:beta\n6:zeta\n7:eta dog\n8:theta\n"},
      {{"-n", "-w", "eta", "poem.txt"}, 0, "7:eta dog\n"},
      {{"-n", "-s", "Fox", "poem.txt"}, 1, ""},
      {{"-n", "ALPHA NEAR beta", "poem.txt"}, 0, "1:alpha fox\n2:beta\n"},
      {{"-n", "fox OR dog", "poem.txt"}, 0, "1:alpha fox\n3:gamma fox fox\n7:eta dog\n"},
      // Terms under a NOT decide, and are never shown.
      {{"-n", "dog AND NOT cat", "poem.txt"}, 0, "7:eta dog\n"},
      {{"-n", "dog AND NOT (cat OR beta)", "poem.txt"}, 1, ""},
      {{"-n", "dog AND NOT NOT beta", "poem.txt"}, 0, "7:eta dog\n"},
      // Only the hits, each with where it starts; overlapping hits show as one.
      {{"-o", "-n", "--column", "fox", "poem.txt"}, 0, "1:7:fox\n3:7:fox\n3:11:fox\n"},
      {{"-o", "fox OR \"fox fox\"", "poem.txt"}, 0, "fox\nfox fox\n"},
      // A hit that spans lines shows every line it touches.
      {{"-n", "--column", "fox?beta", "poem.txt"}, 0, "1:7:alpha fox\n2:1:beta\n"},
      {{"-n", "-o", "fox?beta OR delta", "poem.txt"}, 0, "1:fox\nbeta\n4:delta\n"},
      {{"-c", "fox OR dog", "poem.txt"}, 0, "3\n"},
      {{"-c", "fox?beta", "poem.txt"}, 0, "2\n"},
      {{"-m", "1", "-n", "fox", "poem.txt"}, 0, "1:alpha fox\n"},
      {{"-m", "1", "-c", "fox", "poem.txt"}, 0, "1\n"},
      {{"-m", "0", "fox", "poem.txt"}, 1, ""},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(GrepCommandTest, Context) {
  const Case cases[] = {
      {{"-n", "-C1", "three OR five OR eleven", "ctx.txt"},
       0,
       "2-two\n3:three\n4-four\n5:five\n6-six\n--\n10-ten\n11:eleven\n12-twelve\n"},
      {{"-n", "-A1", "three OR eleven", "ctx.txt"}, 0, "3:three\n4-four\n--\n11:eleven\n12-twelve\n"},
      {{"-n", "-B2", "five", "ctx.txt"}, 0, "3-three\n4-four\n5:five\n"},
      // Groups that meet or overlap are one; -A and -B win over -C.
      {{"-n", "-B2", "three OR five", "ctx.txt"}, 0, "1-one\n2-two\n3:three\n4-four\n5:five\n"},
      {{"-n", "-C2", "-A0", "eleven", "ctx.txt"}, 0, "9-nine\n10-ten\n11:eleven\n"},
      {{"-A1", "four OR five", "ctx.txt"}, 0, "four\nfive\nsix\n"},
      // Context at the edges of the file.
      {{"-n", "-C3", "one OR twelve", "ctx.txt"}, 0,
       "1:one\n2-two\n3-three\n4-four\n--\n9-nine\n10-ten\n11-eleven\n12:twelve\n"},
      // After the last line -m allows, its trailing context still comes.
      {{"-n", "-m1", "-A2", "three OR five", "ctx.txt"}, 0, "3:three\n4-four\n5-five\n"},
      // Groups of two files are separated too.
      {{"-n", "-B1", "three OR alpha", "ctx.txt", "poem.txt"},
       0,
       "ctx.txt-2-two\nctx.txt:3:three\n--\npoem.txt:1:alpha fox\n"},
      // A hit spanning lines is one group.
      {{"-n", "-A1", "fox?beta", "poem.txt"}, 0, "1:alpha fox\n2:beta\n3-gamma fox fox\n"},
      // -o shows no context.
      {{"-o", "-C1", "three OR eleven", "ctx.txt"}, 0, "three\neleven\n"},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(GrepCommandTest, SeveralOperands) {
  const Case cases[] = {
      {{"fox", "poem.txt", "ctx.txt"}, 0, "poem.txt:alpha fox\npoem.txt:gamma fox fox\n"},
      {{"-H", "dog", "poem.txt"}, 0, "poem.txt:eta dog\n"},
      {{"--no-filename", "dog OR ten", "poem.txt", "ctx.txt"}, 0, "eta dog\nten\n"},
      {{"-l", "fox OR five", "poem.txt", "ctx.txt"}, 0, "poem.txt\nctx.txt\n"},
      {{"--files-with-matches", "-0", "fox OR five", "poem.txt", "ctx.txt"},
       0,
       std::string("poem.txt\0ctx.txt\0", 17)},
      {{"--files-without-match", "fox", "poem.txt", "ctx.txt"}, 0, "ctx.txt\n"},
      {{"--files-without-match", "fox OR five", "poem.txt", "ctx.txt"}, 1, ""},
      {{"-c", "fox OR five", "poem.txt", "ctx.txt"}, 0, "poem.txt:2\nctx.txt:1\n"},
      {{"-n", "-0", "dog", "poem.txt", "ctx.txt"}, 0, std::string("poem.txt\0" "7:eta dog\n", 19)},
      {{"-q", "fox", "poem.txt", "ctx.txt"}, 0, ""},
      {{"-q", "zzz", "poem.txt", "ctx.txt"}, 1, ""},
      // "--" ends the options: what follows is an operand, dash or not.
      {{"-n", "fox", "--", "poem.txt"}, 0, "1:alpha fox\n3:gamma fox fox\n"},
  };
  for (const Case& c : cases) Check(c);

  // An operand that cannot be read is reported; the others still print.
  const CommandResult missing = Grep({"dog", "missing.txt", "poem.txt"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "poem.txt:eta dog\n");
  EXPECT_EQ(missing.err, "vynsearch: missing.txt: No such file or directory\n");
  // -q answers at the first match, errors or not.
  EXPECT_EQ(Grep({"-q", "dog", "missing.txt", "poem.txt"}).status, 0);
  File("-dash.txt", "a fox\n");
  const CommandResult dashed = Grep({"fox", "--", "-dash.txt"});
  EXPECT_EQ(dashed.out, "a fox\n");
  EXPECT_EQ(dashed.status, 0);
}

TEST_F(GrepCommandTest, Directories) {
  Dir("sub");
  File("sub/deep.txt", "a fox in a hole\n");
  File("sub/fox.log", "fox log\n");
  const Lines all = {"poem.txt:alpha fox", "poem.txt:gamma fox fox", "sub/deep.txt:a fox in a hole",
                     "sub/fox.log:fox log"};
  struct DirCase {
    std::vector<std::string> args;
    Lines out;
  } cases[] = {
      // Paths default to the current directory, shown without "./".
      {{"fox"}, all},
      {{"fox", "."}, {"./poem.txt:alpha fox", "./poem.txt:gamma fox fox", "./sub/deep.txt:a fox in a hole",
                      "./sub/fox.log:fox log"}},
      {{"-n", "fox", "sub"}, {"sub/deep.txt:1:a fox in a hole", "sub/fox.log:1:fox log"}},
      {{"fox", "sub", "poem.txt"}, all},
      // Find's filters.
      {{"-g", "*.log", "fox"}, {"sub/fox.log:fox log"}},
      {{"--no-recurse", "fox"}, {"poem.txt:alpha fox", "poem.txt:gamma fox fox"}},
      {{"--min-size", "10", "-l", "fox"}, {"poem.txt", "sub/deep.txt"}},
      {{"--threaded", "-l", "fox"}, {"poem.txt", "sub/deep.txt", "sub/fox.log"}},
      {{"-c", "fox"}, {"poem.txt:2", "sub/deep.txt:1", "sub/fox.log:1"}},
      // Directories are never listed as files without a match.
      {{"--files-without-match", "fox"}, {"ctx.txt"}},
  };
  for (const DirCase& c : cases) {
    const CommandResult result = Grep(c.args);
    EXPECT_EQ(SortedLines(result.out), c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(c.args) << " " << result.err;
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.args);
  }
  EXPECT_EQ(Grep({"zzz"}).status, 1);
}

// ripgrep's defaults in a walk, and the switches that widen them: hidden
// entries, ignore files (git's rules: nesting, negation, directories),
// binary files, links.
TEST_F(GrepCommandTest, WalkFilters) {
  std::remove(Path("poem.txt").c_str());
  std::remove(Path("ctx.txt").c_str());
  Dir(".git");
  Dir(".git/info");
  File(".git/info/exclude", "excluded.txt\n");
  File(".gitignore", "*.log\n!keep.log\nbuild/\n");
  File("a.txt", "fox\n");
  File("excluded.txt", "fox\n");
  File("drop.log", "fox\n");
  File("keep.log", "fox\n");
  File(".hidden.txt", "fox\n");
  File("bin.dat", std::string("fox\0\n", 5));
  Dir("build");
  File("build/out.txt", "fox\n");
  Dir("sub");
  File("sub/.ignore", "local.txt\n");
  File("sub/local.txt", "fox\n");
  File("sub/other.txt", "fox\n");
  Dir("elsewhere");
  File("elsewhere/far.txt", "fox\n");
  Link("elsewhere", "linked");
  const std::string binary = "bin.dat: binary file matches (found \"\\0\" byte around offset 3)";
  const Lines plain = {"a.txt", "elsewhere/far.txt", "keep.log", "sub/other.txt"};
  struct WalkCase {
    std::vector<std::string> args;
    Lines out;
  } cases[] = {
      {{"-l", "fox"}, plain},
      {{"-l", "--no-ignore", "fox"},
       {"a.txt", "build/out.txt", "drop.log", "elsewhere/far.txt", "excluded.txt", "keep.log", "sub/local.txt",
        "sub/other.txt"}},
      {{"-l", "--hidden", "fox"}, {".hidden.txt", "a.txt", "elsewhere/far.txt", "keep.log", "sub/other.txt"}},
      {{"-l", "-u", "fox"},
       {"a.txt", "build/out.txt", "drop.log", "elsewhere/far.txt", "excluded.txt", "keep.log", "sub/local.txt",
        "sub/other.txt"}},
      {{"-l", "-uu", "fox"},
       {".hidden.txt", "a.txt", "build/out.txt", "drop.log", "elsewhere/far.txt", "excluded.txt", "keep.log",
        "sub/local.txt", "sub/other.txt"}},
      {{"-l", "-a", "fox"}, {"a.txt", "bin.dat", "elsewhere/far.txt", "keep.log", "sub/other.txt"}},
      {{"-l", "-L", "fox"}, {"a.txt", "elsewhere/far.txt", "keep.log", "linked/far.txt", "sub/other.txt"}},
      // -uuu searches binary files, and says they match rather than print them.
      {{"fox", "-uuu", "--no-recurse"},
       {".hidden.txt:fox", "a.txt:fox", binary, "drop.log:fox", "excluded.txt:fox", "keep.log:fox"}},
  };
  for (const WalkCase& c : cases) {
    const CommandResult result = Grep(c.args);
    EXPECT_EQ(SortedLines(result.out), c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(c.args) << " " << result.err;
  }
  // Named on the command line, a file is searched whatever the filters say.
  EXPECT_EQ(Grep({"fox", "drop.log", ".hidden.txt"}).out, "drop.log:fox\n.hidden.txt:fox\n");
}

TEST_F(GrepCommandTest, BinaryFiles) {
  File("bin.dat", std::string("fox\0data\n", 9));
  const Case cases[] = {
      {{"fox", "bin.dat"}, 0, "binary file matches (found \"\\0\" byte around offset 3)\n"},
      {{"fox", "bin.dat", "poem.txt"},
       0,
       "bin.dat: binary file matches (found \"\\0\" byte around offset 3)\n"
       "poem.txt:alpha fox\npoem.txt:gamma fox fox\n"},
      {{"-a", "fox", "bin.dat"}, 0, std::string("fox\0data\n", 9)},
      {{"-c", "fox", "bin.dat"}, 0, "1\n"},
      {{"-l", "fox", "bin.dat"}, 0, "bin.dat\n"},
      {{"zzz", "bin.dat"}, 1, ""},
  };
  for (const Case& c : cases) Check(c);
  const CommandResult json = Grep({"--json", "fox", "bin.dat"});
  const std::vector<nlohmann::json> messages = Messages(json.out);
  ASSERT_EQ(messages.size(), 3u) << json.out;
  EXPECT_EQ(messages[1]["type"], "end");
  EXPECT_EQ(messages[1]["data"]["binary_offset"], 3);
}

TEST_F(GrepCommandTest, StandardInput) {
  testing::CommandSetup piped;
  piped.piped = "one fox\ntwo\nthree fox\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-n", "fox"}, "1:one fox\n3:three fox\n"},
      {{"-H", "two"}, "(standard input):two\n"},
      {{"-c", "fox", "-"}, "2\n"},
      {{"-l", "two"}, "(standard input)\n"},
  };
  for (const auto& c : cases) {
    const CommandResult result = Grep(c.args, piped);
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(c.args) << " " << result.err;
  }
  const CommandResult both = Grep({"two OR alpha", "-", "poem.txt"}, piped);
  EXPECT_EQ(both.out, "(standard input):two\npoem.txt:alpha fox\n");
  const CommandResult json = Grep({"--json", "two"}, piped);
  EXPECT_EQ(Messages(json.out).at(0)["data"]["path"]["text"], "<stdin>");
  // A file on standard input is searched as well; a device such as
  // /dev/null is not, and the current directory is searched instead.
  testing::CommandSetup file;
  file.input = Path("ctx.txt");
  EXPECT_EQ(Grep({"-n", "twelve"}, file).out, "12:twelve\n");
  EXPECT_EQ(Grep({"-n", "twelve"}).out, "ctx.txt:12:twelve\n");
}

TEST_F(GrepCommandTest, Colors) {
  const std::string path = "\x1b[35mpoem.txt\x1b[0m", colon = "\x1b[36m:\x1b[0m";
  const CommandResult lines = Grep({"--color=always", "-n", "dog", "poem.txt", "ctx.txt"});
  EXPECT_EQ(lines.out, path + colon + "\x1b[32m7\x1b[0m" + colon + "eta \x1b[01;31mdog\x1b[0m\n");
  const CommandResult spanning = Grep({"--color=always", "fox?beta", "poem.txt"});
  EXPECT_EQ(spanning.out, "alpha \x1b[01;31mfox\x1b[0m\n\x1b[01;31mbeta\x1b[0m\n");
  const CommandResult context = Grep({"--color=always", "-A1", "three OR ten", "ctx.txt"});
  EXPECT_EQ(context.out, "\x1b[01;31mthree\x1b[0m\nfour\n\x1b[36m--\x1b[0m\n\x1b[01;31mten\x1b[0m\neleven\n");
  EXPECT_EQ(Grep({"--color=always", "-l", "dog", "poem.txt"}).out, path + "\n");
  // Not on a file, unless asked.
  EXPECT_EQ(Grep({"-n", "dog", "poem.txt"}).out, "7:eta dog\n");
}

TEST_F(GrepCommandTest, JsonLines) {
  const CommandResult result = Grep({"--json", "-C1", "fox AND NOT cat", "poem.txt"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<nlohmann::json> m = Messages(result.out);
  Lines types;
  for (const nlohmann::json& message : m) types.push_back(message["type"]);
  EXPECT_EQ(types, (Lines{"begin", "match", "context", "match", "context", "end", "summary"}));
  const nlohmann::json path = {{"text", "poem.txt"}};
  for (size_t i = 0; i + 1 < m.size(); ++i) EXPECT_EQ(m[i]["data"]["path"], path) << i;
  EXPECT_EQ(m[1]["data"], nlohmann::json::parse(R"({"path":{"text":"poem.txt"},"lines":{"text":"alpha fox\n"},
      "line_number":1,"absolute_offset":0,"submatches":[{"match":{"text":"fox"},"start":6,"end":9}]})"));
  EXPECT_EQ(m[2]["data"]["lines"]["text"], "beta\n");
  EXPECT_EQ(m[2]["data"]["line_number"], 2);
  EXPECT_EQ(m[2]["data"]["absolute_offset"], 10);
  EXPECT_EQ(m[2]["data"]["submatches"], nlohmann::json::array());
  EXPECT_EQ(m[3]["data"]["absolute_offset"], 15);
  EXPECT_EQ(m[3]["data"]["submatches"], nlohmann::json::parse(R"([{"match":{"text":"fox"},"start":6,"end":9},
      {"match":{"text":"fox"},"start":10,"end":13}])"));
  const nlohmann::json& stats = m[5]["data"]["stats"];
  EXPECT_EQ(m[5]["data"]["binary_offset"], nullptr);
  EXPECT_EQ(stats["matched_lines"], 2);
  EXPECT_EQ(stats["matches"], 3);
  EXPECT_EQ(stats["bytes_searched"], 61);
  EXPECT_EQ(stats["searches_with_match"], 1);
  // What was printed for the file: the lines before its end.
  size_t printed = 0;
  std::stringstream in(result.out);
  std::string line;
  for (int i = 0; i < 5 && std::getline(in, line); ++i) printed += line.size() + 1;
  EXPECT_EQ(stats["bytes_printed"], printed);
  for (const char* key : {"secs", "nanos", "human"}) EXPECT_TRUE(stats["elapsed"].contains(key)) << key;
  EXPECT_EQ(m[6]["data"]["stats"]["matched_lines"], 2);
  EXPECT_TRUE(m[6]["data"]["elapsed_total"].contains("nanos"));

  // A hit that spans lines is one match holding them all.
  const std::vector<nlohmann::json> spanning = Messages(Grep({"--json", "fox?beta", "poem.txt"}).out);
  ASSERT_EQ(spanning.size(), 4u);
  EXPECT_EQ(spanning[1]["data"]["lines"]["text"], "alpha fox\nbeta\n");
  EXPECT_EQ(spanning[1]["data"]["submatches"][0]["match"]["text"], "fox\nbeta");
  EXPECT_EQ(spanning[1]["data"]["submatches"][0]["end"], 14);
  // Nothing matched: the summary alone.
  const std::vector<nlohmann::json> none = Messages(Grep({"--json", "zzz", "poem.txt"}).out);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0]["type"], "summary");
}

// In UTF-8 a hit covers the bytes of the characters it matched, whose
// length may differ from the term's (the Kelvin sign is three bytes).
TEST_F(GrepCommandTest, Utf8Lines) {
  File("u.txt", "Caf\xc3\xa9 CAF\xc3\x89 cafe\n\xe2\x84\xaa" "elvin kelvin\n");
  testing::CommandSetup utf8;
  utf8.env = {{"LANG", "C.UTF-8"}};
  EXPECT_EQ(Grep({"-o", "-n", "--column", "caf\xc3\xa9 OR kelvin", "u.txt"}, utf8).out,
            "1:1:Caf\xc3\xa9\n1:7:CAF\xc3\x89\n2:1:\xe2\x84\xaa" "elvin\n2:10:kelvin\n");
  EXPECT_EQ(Grep({"--color=always", "kelvin", "u.txt"}, utf8).out,
            "\x1b[01;31m\xe2\x84\xaa" "elvin\x1b[0m \x1b[01;31mkelvin\x1b[0m\n");
}

// Text in JSON follows the command's encoding: in the 8-bit mode each
// character is the byte of its code, in UTF-8 a line that is not
// well-formed UTF-8 is carried as base64.
TEST_F(GrepCommandTest, JsonTextByEncoding) {
  File("latin.txt", "caf\xe9 fox\n");
  const std::vector<nlohmann::json> codePage = Messages(Grep({"--encoding=cp1252", "--json", "fox", "latin.txt"}).out);
  EXPECT_EQ(codePage.at(1)["data"]["lines"], (nlohmann::json{{"text", "caf\u00e9 fox\n"}}));
  testing::CommandSetup utf8;
  utf8.env = {{"LANG", "C.UTF-8"}};
  const std::vector<nlohmann::json> raw = Messages(Grep({"--json", "fox", "latin.txt"}, utf8).out);
  EXPECT_EQ(raw.at(1)["data"]["lines"], (nlohmann::json{{"bytes", "Y2Fm6SBmb3gK"}}));
  EXPECT_EQ(raw.at(1)["data"]["submatches"][0]["match"], (nlohmann::json{{"text", "fox"}}));
}

// -q and -l answer for a pipe once what came settles it, while the pipe is
// still open; with a NOT, or where the next bytes may still end a word
// otherwise, the command reads on to the end.
TEST_F(GrepCommandTest, PipesAnswerEarly) {
  const struct {
    std::vector<std::string> args;
    std::string first, rest;
    bool early;
    int status;
    std::string out;
  } cases[] = {
      {{"grep", "-q", "needle"}, "a needle\n", "", true, 0, ""},
      {{"grep", "-l", "needle AND pin"}, "pin, needle\n", "", true, 0, "(standard input)\n"},
      {{"grep", "-q", "needle AND NOT late"}, "a needle\n", "late\n", false, 1, ""},
      {{"grep", "-q", "-w", "needle"}, "a needle", "s\n", false, 1, ""},
  };
  for (const auto& c : cases) {
    const testing::PipeRun run = testing::RunOnOpenPipe(c.args, c.first, c.rest, c.early);
    EXPECT_EQ(run.ended, c.early) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.result.status, c.status) << ::testing::PrintToString(c.args) << " " << run.result.err;
    EXPECT_EQ(run.result.out, c.out) << ::testing::PrintToString(c.args);
  }
}

// Ctrl-C abandons a file in the middle of its lines: exit status 130.
TEST_F(GrepCommandTest, InterruptStopsTheLines) {
  std::string many;
  for (int i = 0; i < 200000; ++i) many += "needle " + std::to_string(i) + "\n";
  File("many.txt", many);
  const CommandResult result = testing::InterruptAfterFirstLine({"grep", "needle", Path("many.txt")});
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.rfind("needle 0\n", 0), 0u);
  EXPECT_LT(result.out.size(), many.size() / 2);
}

TEST_F(GrepCommandTest, Errors) {
  const CommandResult syntax = Grep({"fox AND", "poem.txt"});
  EXPECT_EQ(syntax.status, 2);
  EXPECT_EQ(syntax.out, "");
  EXPECT_EQ(syntax.err,
            "vynsearch: syntax error at the end of the template\n  fox AND\n         ^\nhint: nothing follows AND: put a term after it\n");
  const CommandResult none = Grep({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "vynsearch: grep: give a TEMPLATE\nTry 'vynsearch grep --help'\n");
  const std::vector<std::string> usages[] = {
      {"-A", "-1", "fox"}, {"--json", "-c", "fox"}, {"--json", "-o", "fox"}, {"-l", "--files-without-match", "fox"}};
  for (const std::vector<std::string>& args : usages) {
    const CommandResult usage = Grep(args);
    EXPECT_EQ(usage.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(usage.err.find("Try 'vynsearch grep --help'"), std::string::npos) << ::testing::PrintToString(args);
  }
}

// A hit whose path is longer than the system takes is read again by its
// name in its directory, as the walk found it: its lines are printed (they
// once failed with "File name too long").
TEST_F(GrepCommandTest, HitsBeyondThePathLimit) {
  Dir("deep");
  int fd = open(Path("deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'd');
  size_t length = Path("deep").size();
  while (length < 4200) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(below, 0);
    fd = below;
    length += name.size() + 1;
  }
  const int file = openat(fd, "far.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "a needle far down\n", 18), 18);
  close(file);
  close(fd);
  const CommandResult result = Grep({"-c", "needle", "deep"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.ends_with("/far.txt:1\n")) << result.out.substr(std::max<size_t>(result.out.size(), 40) - 40);
  EXPECT_GT(result.out.size(), size_t{4200});
  // Removed through descriptors: its path is too long to name.
  testing::RemoveTree(Path("deep"));
}

// A row of the tables below: the locale, the arguments after "grep", the
// text on standard input, the exit status and the output.
struct PipedCase {
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
};

void CheckPiped(const PipedCase& c) {
  testing::CommandSetup setup;
  setup.env = c.env;
  setup.piped = c.input;
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), "grep");
  const CommandResult result = testing::RunCommand(args, setup);
  const std::string where = ::testing::PrintToString(c.env) + " " + ::testing::PrintToString(c.args);
  EXPECT_EQ(result.status, c.status) << where << " " << result.err;
  EXPECT_EQ(result.out, c.out) << where;
}

// No locale, C and POSIX read UTF-8 as ripgrep does; an 8-bit character
// set, or --encoding=cp1252, the 8-bit code page, whose answers stay.
TEST(GrepLocaleTest, NoLocaleIsUtf8) {
  const std::vector<std::pair<std::string, std::string>> none, c{{"LC_ALL", "C"}}, posix{{"LANG", "POSIX"}},
      latin{{"LANG", "de_DE.ISO-8859-1"}}, koi{{"LC_CTYPE", "ru_RU.KOI8-R"}};
  const std::string quoted = "\xe2\x80\x9cmemo\xe2\x80\x9d\n";
  const PipedCase cases[] = {
      // A word of another script is one term, not a syntax error.
      {none, {"caf\xc3\xa9"}, "un caf\xc3\xa9\n", 0, "un caf\xc3\xa9\n"},
      {c, {"caf\xc3\xa9"}, "un CAF\xc3\x89\n", 0, "un CAF\xc3\x89\n"},
      {posix, {"caf\xc3\xa9"}, "un caf\xc3\xa9\n", 0, "un caf\xc3\xa9\n"},
      // Typographic quotes are no word characters.
      {none, {"-w", "memo"}, quoted, 0, quoted},
      {c, {"-w", "memo"}, quoted, 0, quoted},
      // The 8-bit mode: its bytes 0x80 and up are word bytes, as always.
      {latin, {"-w", "memo"}, quoted, 1, ""},
      {koi, {"-w", "memo"}, quoted, 1, ""},
      {none, {"--encoding=cp1252", "-w", "memo"}, quoted, 1, ""},
      {c, {"--encoding=cp1252", "caf\xe9"}, "un CAF\xc9\n", 0, "un CAF\xc9\n"},
      {{{"LANG", "C.UTF-8"}}, {"--encoding=cp1252", "-o", "caf\xe9"}, "un CAF\xc9\n", 0, "CAF\xc9\n"},
  };
  for (const PipedCase& row : cases) CheckPiped(row);
}

// Whole words in UTF-8 are words of letters, marks, decimal digits and '_'
// as grep's and ripgrep's -w have them: '~', DEL and other numbers
// separate; wildcards are anchored after them alike. The 8-bit mode keeps
// its separator table, where '~' and DEL are word bytes.
TEST(GrepLocaleTest, WholeWordsInBothModes) {
  const std::vector<std::pair<std::string, std::string>> utf8{{"LC_ALL", "C"}};
  const std::vector<std::pair<std::string, std::string>> codePage{{"LANG", "fr_FR.ISO-8859-15"}};
  const PipedCase cases[] = {
      {utf8, {"-w", "self"}, "a ~self b\n", 0, "a ~self b\n"},
      {utf8, {"-w", "-o", "T"}, "~T() is a destructor\n", 0, "T\n"},
      {utf8, {"-w", "-o", "x"}, "~~x~~\n", 0, "x\n"},
      {utf8, {"-o", "self*"}, "~self._EVENT_READ\n", 0, "self\n"},
      {utf8, {"-w", "-o", "sel*"}, "~selfish~\n", 0, "selfish\n"},
      {utf8, {"-w", "x"}, "x\x7f\n", 0, "x\x7f\n"},
      {utf8, {"-w", "-o", "x"}, "x\xc2\xb2\n", 0, "x\n"},
      // Letters, marks, digits and '_' stay inside the word.
      {utf8, {"-w", "na"}, "na\xc3\xafve\n", 1, ""},
      {utf8, {"-w", "cafe"}, "cafe\xcc\x81\n", 1, ""},
      {utf8, {"-w", "self"}, "self_x self2\n", 1, ""},
      {utf8, {"-w", "-o", "\xd0\xb6"}, "\xd0\xb6~\xd0\xb6\xd0\xb6\n", 0, "\xd0\xb6\n"},
      // The 8-bit table.
      {codePage, {"-w", "self"}, "a ~self b\n", 1, ""},
      {codePage, {"-w", "x"}, "x\x7f\n", 1, ""},
      {codePage, {"-w", "self"}, "a (self) b\n", 0, "a (self) b\n"},
      {codePage, {"-o", "self*"}, "~self._EVENT_READ\n", 1, ""},
  };
  for (const PipedCase& row : cases) CheckPiped(row);
}

// What a hit shows: a wildcard that ends in '*' shows the word it matched
// in -o, --color and the JSON submatches, by each mode's words; match
// --details keeps what the engine found, the shortest match.
TEST(GrepLocaleTest, TrailingStarShowsTheWord) {
  const std::vector<std::pair<std::string, std::string>> utf8{}, codePage{{"LANG", "en_US.ISO-8859-1"}};
  const std::string reports = "the reporting of reports\n";
  const PipedCase cases[] = {
      {utf8, {"-o", "report*"}, reports, 0, "reporting\nreports\n"},
      {codePage, {"-o", "report*"}, reports, 0, "reporting\nreports\n"},
      {utf8, {"--color=always", "report*"}, reports, 0,
       "the \x1b[01;31mreporting\x1b[0m of \x1b[01;31mreports\x1b[0m\n"},
      {utf8, {"-o", "caf*"}, "un caf\xc3\xa9t\xc3\xa9ria~x\n", 0, "caf\xc3\xa9t\xc3\xa9ria\n"},
      {codePage, {"-o", "caf*"}, "un caf\xe9t\xe9ria~x\n", 0, "caf\xe9t\xe9ria~x\n"},
      {utf8, {"-o", "-w", "report*"}, reports, 0, "reporting\nreports\n"},
      {utf8, {"-o", "re?o*"}, "repo reposts\n", 0, "repo\nreposts\n"},
      // Not a trailing '*': what was matched.
      {utf8, {"-o", "rep*s"}, "reposts\n", 0, "repos\n"},
      {utf8, {"-o", "re?"}, "reposts\n", 0, "rep\n"},
  };
  for (const PipedCase& row : cases) CheckPiped(row);

  testing::CommandSetup setup;
  setup.piped = reports;
  const CommandResult json = testing::RunCommand({"grep", "--json", "report*"}, setup);
  const std::vector<nlohmann::json> messages = [&json] {
    std::vector<nlohmann::json> parsed;
    std::stringstream lines(json.out);
    for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
  }();
  ASSERT_GE(messages.size(), 2u) << json.out;
  EXPECT_EQ(messages[1]["data"]["submatches"],
            nlohmann::json::parse(R"([{"match":{"text":"reporting"},"start":4,"end":13},)"
                                  R"({"match":{"text":"reports"},"start":17,"end":24}])"));
  const CommandResult details = testing::RunCommand({"match", "--details", "report*"}, setup);
  EXPECT_EQ(details.out, "(standard input)\n  REPORT*: 4 (report), 17 (report)\n");
}

// --column implies -n, as in ripgrep: a column alone would read as a line
// number. -x and -P mean other things in grep and ripgrep: here they are
// errors that name the long options, which do the walk's work; find keeps
// the letters.
TEST_F(GrepCommandTest, ColumnsAndForeignLetters) {
  const Case cases[] = {
      {{"--column", "fox", "poem.txt"}, 0, "1:7:alpha fox\n3:7:gamma fox fox\n"},
      {{"--column", "-o", "fox", "poem.txt"}, 0, "1:7:fox\n3:7:fox\n3:11:fox\n"},
      {{"--column", "-A1", "dog", "poem.txt"}, 0, "7:5:eta dog\n8-theta\n"},
      {{"--no-follow", "--one-file-system", "-c", "fox", "poem.txt"}, 0, "2\n"},
  };
  for (const Case& c : cases) Check(c);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } refused[] = {
      {{"-x", "fox", "poem.txt"},
       "vynsearch: -x: grep and ripgrep match whole lines with it, which vynsearch grep does not; write "
       "--one-file-system to stay on one file system\nTry 'vynsearch grep --help'\n"},
      {{"-nP", "fox", "poem.txt"},
       "vynsearch: -P: grep and ripgrep take Perl regular expressions with it, which vynsearch grep does not; "
       "write --no-follow to follow no links\nTry 'vynsearch grep --help'\n"},
  };
  for (const auto& row : refused) {
    const CommandResult result = Grep(row.args);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(row.args);
    EXPECT_EQ(result.err, row.err) << ::testing::PrintToString(row.args);
  }
  const CommandResult find = testing::RunCommand({"find", "-x", "-P", Path(""), "-g", "poem.txt"});
  EXPECT_EQ(find.status, 0) << find.err;
  EXPECT_EQ(find.out, Path("poem.txt") + "\n");
}

}  // namespace
}  // namespace vyn
