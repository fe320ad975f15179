// Messages that point: where a bad template fails and why, as compile,
// match, grep and find -t explain it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::RunCommand;

const char* const kTrailing = "nothing follows AND: put a term after it";
const char* const kJoin = "join terms with AND, OR or NEAR";
const char* const kNearGroups =
    "NEAR joins two terms (words or phrases), not groups: NEAR each pair, as in (a NEAR c) OR (b NEAR c)";
const char* const kNearOperand =
    "NEAR joins two terms (words or phrases), not groups or NOTs: NEAR each pair, as in (a NEAR b) OR (a NEAR c)";
const char* const kDoubleQuote = "the quote opens a phrase that is never closed: end it with \"";
const char* const kSingleQuote =
    "the quote opens a phrase that is never closed: end it with ', or put a term that holds one in double "
    "quotes: \"don't\"";
const char* const kTooLong = "a term is at most 255 bytes long, a phrase at most 253 between its quotes";
const char* const kNoOperator =
    "this character is no operator: join terms with AND, OR, NOT or NEAR (or +, |, -), and put it in quotes to "
    "search for it";
// What the 8-bit mode adds where a template holds bytes above 127.
const std::string kUtf8Switch =
    "; the template holds bytes above 127, which the 8-bit mode reads one by one: for UTF-8 text, give "
    "--encoding=utf-8";

struct Row {
  std::string templateText;
  std::string message;  // the compiler's own
  std::string hint;     // empty: none
  int line;
  int column;
  std::string encoding = "cp1252";
};

TEST(TemplateErrorTest, PlaceAndHint) {
  const Row rows[] = {
      // A trailing operator; the compiler counts the line feed behind the
      // template, the caret stands after its last character.
      {"a AND", "syntax error at line 2", kTrailing, 1, 6},
      {"a and ", "syntax error at line 2", kTrailing, 1, 7},
      {"a AND OR b", "syntax error at line 1", kTrailing, 1, 7},
      {"NOT", "syntax error at line 2", "nothing follows NOT: put a term after it", 1, 4},
      {"(a +)", "syntax error at line 1", "nothing follows +: put a term after it", 1, 5},
      {"+a", "syntax error at line 1", "+ needs a term before it", 1, 1},
      // Parentheses.
      {"(a", "syntax error at line 2", "the ( at column 1 is never closed: add a )", 1, 3},
      {"x OR ((a) AND b", "syntax error at line 2", "the ( at column 6 is never closed: add a )", 1, 16},
      {"a OR\n(b AND c\n", "syntax error at line 4", "the ( at line 2, column 1 is never closed: add a )", 2, 9},
      {"()", "syntax error at line 1", "the parentheses are empty: put a term between them", 1, 2},
      {"a)", "syntax error at line 1", "this ) closes no (: remove it or add a ( before it", 1, 2},
      // Quotes that close nothing.
      {"a AND \"b c", "syntax error at line 1", kDoubleQuote, 1, 7},
      {"don't", "syntax error at line 1", kSingleQuote, 1, 4},
      // Terms side by side: no implicit operator.
      {"a b", "syntax error at line 1", kJoin, 1, 3},
      {"memo (a OR b)", "syntax error at line 1", kJoin, 1, 6},
      {"(a) \"b\"", "syntax error at line 1", kJoin, 1, 5},
      {"a NOT b", "syntax error at line 1", "NOT goes before a term only: a AND NOT b, or a - b", 1, 3},
      // NEAR takes two terms only.
      {"(a OR b) NEAR c", "syntax error at line 1", kNearGroups, 1, 10},
      {"a NEAR (b OR c)", "syntax error at line 1", kNearOperand, 1, 8},
      {"a NEAR NOT b", "syntax error at line 1", kNearOperand, 1, 8},
      {"a NEAR b NEAR c", "syntax error at line 1",
       "NEAR joins exactly two terms: join pairs with AND, as in a NEAR b AND b NEAR c", 1, 10},
      // Characters that are no operators.
      {"a & b", "syntax error at line 1", kNoOperator, 1, 3},
      {"a\x0b b", "syntax error at line 1", kNoOperator, 1, 2},
      // Limits.
      {"a OR " + std::string(256, 'w'), "term too long at line 1", kTooLong, 1, 6},
      {"\"" + std::string(254, 'p') + "\"", "term too long at line 1", kTooLong, 1, 1},
      // Columns: bytes in the 8-bit mode, characters in UTF-8 with wide
      // ones taking two; a control character shows as ^X.
      {"caf\xE9 ab cd", "syntax error at line 1", kJoin + kUtf8Switch, 1, 6},
      {"caf\xC3\xA9 ab cd", "syntax error at line 1", kNoOperator + kUtf8Switch, 1, 5},
      {"caf\xC3\xA9 ab cd", "syntax error at line 1", kJoin, 1, 6, "utf-8"},
      {"\xE4\xB8\xAD\xE6\x96\x87 cd", "syntax error at line 1", kJoin, 1, 6, "utf-8"},
      {"\"x\x01y\" b", "syntax error at line 1", kJoin, 1, 8},
  };
  for (const Row& row : rows) {
    const std::string where = ::testing::PrintToString(row.templateText) + " " + row.encoding;
    CommandResult r = RunCommand({"compile", "--json", "--encoding", row.encoding, "--", row.templateText});
    ASSERT_EQ(r.status, 2) << where;
    const auto answer = nlohmann::json::parse(r.out);
    EXPECT_EQ(answer["messages"], nlohmann::json::array({row.message})) << where;
    const auto& error = answer["error"];
    EXPECT_EQ(error["hint"], row.hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(row.hint)) << where;
    EXPECT_EQ(error["line"], row.line) << where;
    EXPECT_EQ(error["column"], row.column) << where;
  }
}

TEST(TemplateErrorTest, Overflow) {
  std::string chain;
  for (int i = 0; i < 512; ++i) chain += "a + ";
  CommandResult r = RunCommand({"compile", "--json", chain + "a"});
  const auto answer = nlohmann::json::parse(r.out);
  EXPECT_EQ(answer["messages"][0], "yyparse stack overflow at line 1");
  EXPECT_EQ(answer["error"]["hint"],
            "the template nests too deeply: chains of +, | or - and groups in groups fill the parser's stack "
            "(chains of AND and OR do not)");
}

// The caret stands under the place in the excerpt; a long line is cut
// around it, the cut ends marked.
TEST(TemplateErrorTest, Excerpt) {
  const struct {
    std::string templateText;
    std::string explanation;
  } rows[] = {
      {"a AND", "  a AND\n       ^\nhint: nothing follows AND: put a term after it\n"},
      {"a\tb", "  a b\n    ^\nhint: join terms with AND, OR or NEAR\n"},
      {"x\x01y", "  x^Ay\n   ^\nhint: this character is no operator: join terms with AND, OR, NOT or NEAR (or +, |, "
                 "-), and put it in quotes to search for it\n"},
      {std::string(100, 'a') + " b " + std::string(100, 'c'),
       "  ..." + std::string(32, 'a') + " b " + std::string(31, 'c') + "...\n" + std::string(2 + 3 + 33, ' ') +
           "^\nhint: join terms with AND, OR or NEAR\n"},
  };
  for (const auto& row : rows) {
    CommandResult r = RunCommand({"compile", "--", row.templateText});
    const size_t firstLine = r.err.find('\n') + 1;
    EXPECT_EQ(r.err.substr(firstLine), row.explanation) << ::testing::PrintToString(row.templateText);
  }
}

// Every subcommand that takes a template explains it the same way; find
// keeps the file search's own message before it.
TEST(TemplateErrorTest, SameFromEverySubcommand) {
  const std::string explanation =
      "vynsearch: syntax error at column 6\n  memo report\n       ^\nhint: join terms with AND, OR or NEAR\n";
  const std::vector<std::vector<std::string>> runs = {
      {"compile", "memo report"},
      {"match", "memo report", "--text", "memo"},
      {"match", "-q", "memo report", "/dev/null"},
      {"grep", "memo report", "."},
      {"find", ".", "-t", "memo report"},
  };
  for (const auto& args : runs) {
    CommandResult r = RunCommand(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, (args[0] == "find" ? "vynsearch: Invalid search expression\n" : "") + explanation) << args[0];
  }
}

}  // namespace
