// The tokens and compile commands, run as a user runs them.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::CommandSetup;
using vyn::testing::RunCommand;
using Result = CommandResult;

TEST(CompileCommandTest, Json) {
  Result ok = RunCommand({"compile", "--json", "report* AND (memo OR letter)"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"ok\":true,\"code\":[0,\"REPORT*\",0,\"MEMO\",0,\"LETTER\",2,1],\"messages\":[]}\n");
  Result kept = RunCommand({"compile", "--encoding=cp1252", "-s", "--json", "Caf\xE9 - x"});
  EXPECT_EQ(kept.out, "{\"ok\":true,\"code\":[0,\"Caf\\u00e9\",0,\"x\",4,1],\"messages\":[]}\n");
  Result bad = RunCommand({"compile", "--json", "a b"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out,
            "{\"ok\":false,\"code\":[],\"messages\":[\"syntax error at line 1\"],"
            "\"error\":{\"offset\":2,\"line\":1,\"column\":3,\"hint\":\"join terms with AND, OR or NEAR\"}}\n");
}

TEST(CompileCommandTest, Plain) {
  Result ok = RunCommand({"compile", "--encoding=cp1252", "caf\xE9 NEAR \"a b\""});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "rcWord \"CAF\xC9\"\nrcWord \"A B\"\nrcNear\n");
  Result bad = RunCommand({"compile", "a AND"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vynsearch: syntax error at the end of the template\n  a AND\n       ^\nhint: nothing follows AND: put a term after it\n");
  Result tooLong = RunCommand({"compile", std::string(300, 'w')});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err.substr(0, tooLong.err.find('\n')), "vynsearch: term too long at column 1");
}

// The case options, the last one given winning, and "--" wherever it stands.
TEST(CompileCommandTest, OptionsAndOperands) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"compile", "-s", "Ab"}, "rcWord \"Ab\"\n"},
      {{"compile", "--match-case", "Ab"}, "rcWord \"Ab\"\n"},
      {{"compile", "--case-sensitive", "-i", "Ab"}, "rcWord \"AB\"\n"},
      {{"compile", "-i", "Ab", "-s"}, "rcWord \"Ab\"\n"},
      {{"tokens", "--", "-a"}, "45 '-'\n261 WORD a\n0 end\n"},
      {{"tokens", "--", "--json"}, "45 '-'\n45 '-'\n261 WORD json\n0 end\n"},
  };
  for (const auto& row : rows) {
    Result r = RunCommand(row.args);
    EXPECT_EQ(r.out, row.out) << ::testing::PrintToString(row.args) << r.err;
  }
  const std::vector<std::string> usage[] = {
      {"tokens"}, {"compile"}, {"compile", "a", "b"}, {"compile", "-c", "a"}, {"tokens", "a", "--", "b"}};
  for (const auto& args : usage) {
    Result r = RunCommand(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    // The usage error names the subcommand's own help.
    EXPECT_NE(r.err.find("Try 'vynsearch " + args[0] + " --help'"), std::string::npos) << r.err;
  }
}

TEST(CompileCommandTest, Tokens) {
  Result json = RunCommand({"tokens", "--json", "report* AND (x) 'y z'"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"tokens\":[[261,\"report*\"],[257],[40],[261,\"x\"],[41],[262,\"y z\"],[0]]}\n");
  Result plain = RunCommand({"tokens", "not a\v"});
  EXPECT_EQ(plain.out, "259 NOT\n261 WORD a\n11 '\\x0b'\n0 end\n");
}

// In UTF-8 mode JSON strings are text, and bytes that are not UTF-8 come
// as {"bytes":BASE64}, which match --code reads back.
TEST(CompileCommandTest, JsonInUtf8Mode) {
  CommandSetup utf8;
  utf8.env = {{"LC_ALL", "C.UTF-8"}};
  Result text = RunCommand({"compile", "-s", "--json", "'caf\xC3\xA9' OR '\xCE\xB1'"}, utf8);
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "{\"ok\":true,\"code\":[0,\"caf\xC3\xA9\",0,\"\xCE\xB1\",2],\"messages\":[]}\n");

  Result bytes = RunCommand({"compile", "-s", "--json", "Caf\xE9"}, utf8);
  EXPECT_EQ(bytes.status, 0) << bytes.err;
  const nlohmann::json parsed = nlohmann::json::parse(bytes.out);
  EXPECT_EQ(parsed["code"], nlohmann::json::parse(R"([0,{"bytes":"Q2Fm6Q=="}])"));
  const struct {
    const char* subject;
    int status;
  } subjects[] = {{"une Caf\xE9", 0}, {"une Caf\xC3\xA9", 1}};
  for (const auto& row : subjects) {
    Result back = RunCommand({"match", "-s", "--code", parsed.dump(), "--text", row.subject}, utf8);
    EXPECT_EQ(back.status, row.status) << row.subject << back.err;
  }
  // The 8-bit mode reads only strings, as it always has.
  Result codePage = RunCommand({"match", "--encoding=cp1252", "--code", parsed.dump(), "--text", "x"});
  EXPECT_EQ(codePage.status, 2);
  EXPECT_EQ(codePage.err, "vynsearch: --code: cell 1: expected an operation code (integer) or a term (string)\n");
}

}  // namespace
