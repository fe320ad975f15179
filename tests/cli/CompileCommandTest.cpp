// The tokens and compile commands, run as a user runs them.
#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::RunCommand;
using Result = CommandResult;

TEST(CompileCommandTest, Json) {
  Result ok = RunCommand({"compile", "--json", "report* AND (memo OR letter)"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"ok\":true,\"code\":[0,\"REPORT*\",0,\"MEMO\",0,\"LETTER\",2,1],\"messages\":[]}\n");
  Result kept = RunCommand({"compile", "-c", "--json", "Caf\xE9 - x"});
  EXPECT_EQ(kept.out, "{\"ok\":true,\"code\":[0,\"Caf\\u00e9\",0,\"x\",4,1],\"messages\":[]}\n");
  Result bad = RunCommand({"compile", "--json", "a b"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "{\"ok\":false,\"code\":[],\"messages\":[\"syntax error at line 1\"]}\n");
}

TEST(CompileCommandTest, Plain) {
  Result ok = RunCommand({"compile", "caf\xE9 NEAR \"a b\""});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "rcWord \"CAF\xC9\"\nrcWord \"A B\"\nrcNear\n");
  Result bad = RunCommand({"compile", "a AND"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "vynsearch: syntax error at line 2\n");
  Result tooLong = RunCommand({"compile", std::string(300, 'w')});
  EXPECT_EQ(tooLong.status, 2);
  EXPECT_EQ(tooLong.err, "vynsearch: term too long at line 1\n");
}

TEST(CompileCommandTest, Tokens) {
  Result json = RunCommand({"tokens", "--json", "report* AND (x) 'y z'"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out,
            "{\"tokens\":[[261,\"report*\"],[257],[40],[261,\"x\"],[41],[262,\"y z\"],[0]]}\n");
  Result plain = RunCommand({"tokens", "not a\v"});
  EXPECT_EQ(plain.out, "259 NOT\n261 WORD a\n11 '\\x0b'\n0 end\n");
  Result usage = RunCommand({"tokens"});
  EXPECT_EQ(usage.status, 2);
}

}  // namespace
