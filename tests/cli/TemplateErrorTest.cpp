// Messages that point: where a bad template fails and why, as compile,
// match, grep and find -t explain it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tests/cli/RunCommand.h"

namespace {

using vyn::testing::CommandResult;
using vyn::testing::RunCommand;
using vyn::testing::TempPath;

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

// Where a template stopped, in its own terms: its end, or its column; a
// line only in a template of several lines, where the lexer's count is
// kept out of the way (it counts the line feed behind the template).
TEST(TemplateErrorTest, PlacedMessages) {
  std::string chain;
  for (int i = 0; i < 512; ++i) chain += "a + ";
  const struct {
    std::string templateText;
    std::string first;  // the first line on standard error
    std::string encoding = "utf-8";
  } rows[] = {
      {"a AND", "vynsearch: syntax error at the end of the template"},
      {"a AND\n", "vynsearch: syntax error at the end of the template"},
      {"(a", "vynsearch: syntax error at the end of the template"},
      {"memo report", "vynsearch: syntax error at column 6"},
      {"a) OR b", "vynsearch: syntax error at column 2", "cp1252"},
      {"caf\xC3\xA9 ab", "vynsearch: syntax error at column 6"},
      {"caf\xC3\xA9 ab", "vynsearch: syntax error at column 5", "cp1252"},
      {"a OR\nb c", "vynsearch: syntax error at line 2, column 3"},
      {"a OR\n(b AND c\n", "vynsearch: syntax error at the end of the template"},
      {"a OR " + std::string(300, 'w'), "vynsearch: term too long at column 6"},
      {chain + "a", "vynsearch: yyparse stack overflow at column 2047"},
  };
  for (const auto& row : rows) {
    for (const char* command : {"compile", "grep", "match"}) {
      std::vector<std::string> args = {command, "--encoding", row.encoding, "--", row.templateText};
      if (std::string(command) != "compile") args.push_back("/dev/null");
      CommandResult r = RunCommand(args);
      const std::string where = std::string(command) + " " + ::testing::PrintToString(row.templateText);
      EXPECT_EQ(r.status, 2) << where;
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.first) << where;
    }
  }
  // compile --json keeps the compiler's own messages.
  CommandResult json = RunCommand({"compile", "--json", "a AND"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["messages"], nlohmann::json::array({"syntax error at line 2"}));
}

// A template that holds no token has no one answer: every subcommand that
// searches refuses it before any work, in both modes. The empty phrase is a
// term, which matches nothing.
TEST(TemplateErrorTest, EmptyTemplatesAreRefused) {
  const std::string dir = ::testing::TempDir();
  const std::string file = TempPath("empty-template.txt");
  vyn::testing::WriteFile(file, "some text\n");
  for (const std::string blank : {"", " ", " \t\n\r\f"}) {
    const std::vector<std::vector<std::string>> runs = {
        {"grep", "-l", blank, file}, {"grep", "-l", blank, dir}, {"grep", blank, dir},
        {"grep", "-q", blank, dir},  {"match", blank, "--text", "x"}, {"match", "-q", blank, file},
        {"find", dir, "-t", blank},  {"compile", blank},          {"compile", "--json", blank},
    };
    for (const char* encoding : {"utf-8", "cp1252"}) {
      for (std::vector<std::string> args : runs) {
        args.insert(args.begin() + 1, std::string("--encoding=") + encoding);
        CommandResult r = RunCommand(args);
        const std::string where = ::testing::PrintToString(args);
        EXPECT_EQ(r.status, 2) << where;
        EXPECT_EQ(r.out, "") << where;
        EXPECT_EQ(r.err, "vynsearch: the template is empty\n") << where;
      }
    }
  }
  EXPECT_EQ(RunCommand({"match", "\"\"", "--text", "x"}).status, 1);
  EXPECT_EQ(RunCommand({"grep", "\"\"", file}).status, 1);
  std::remove(file.c_str());
}

// A '-' between two word characters is AND NOT: the command says so once
// for each hyphenated word, with a caret, and goes on; a blank beside the
// '-', or no word character on one side, makes the operator plain.
TEST(TemplateErrorTest, HyphenInsideAWord) {
  const auto hint = [](const std::string& excerpt, int caret, const std::string& text) {
    return "  " + excerpt + "\n  " + std::string(static_cast<size_t>(caret - 1), ' ') + "^\nhint: " + text + "\n";
  };
  const std::string email = hint("e-mail", 2, "\"e-mail\" reads as e AND NOT mail; write \"e-mail\" in quotes for the phrase");
  const struct {
    std::string templateText;
    std::string err;
    std::string encoding = "utf-8";
  } rows[] = {
      {"e-mail", email},
      {"e-mail", email, "cp1252"},
      {"2024-05-02",
       hint("2024-05-02", 5,
            "\"2024-05-02\" reads as 2024 AND NOT (05 AND NOT 02); write \"2024-05-02\" in quotes for the phrase")},
      {"memo OR phone-list",
       hint("memo OR phone-list", 14,
            "\"phone-list\" reads as phone AND NOT list; write \"phone-list\" in quotes for the phrase")},
      {"a-b AND c-d",
       hint("a-b AND c-d", 2, "\"a-b\" reads as a AND NOT b; write \"a-b\" in quotes for the phrase") +
           hint("a-b AND c-d", 10, "\"c-d\" reads as c AND NOT d; write \"c-d\" in quotes for the phrase")},
      {"caf\xC3\xA9-cr\xC3\xA8me",
       hint("caf\xC3\xA9-cr\xC3\xA8me", 5,
            "\"caf\xC3\xA9-cr\xC3\xA8me\" reads as caf\xC3\xA9 AND NOT cr\xC3\xA8me; write \"caf\xC3\xA9-cr\xC3\xA8me\" in "
            "quotes for the phrase")},
      // Plain operators.
      {"e - mail", ""},
      {"e -mail", ""},
      {"report*-old", ""},
      {"a-\"b\"", ""},
      {"\"e-mail\"", ""},
      {"(a)-b", ""},
  };
  for (const auto& row : rows) {
    CommandResult r = RunCommand({"compile", "--encoding", row.encoding, "--", row.templateText});
    const std::string where = ::testing::PrintToString(row.templateText) + " " + row.encoding;
    EXPECT_EQ(r.status, 0) << where;
    EXPECT_EQ(r.err, row.err) << where;
  }
  // The search goes on as the template says, and --no-hints silences the
  // remark, in every subcommand that compiles a template.
  const std::string file = TempPath("hyphen.txt");
  // Every line with an e, as the file says nothing of mail.
  vyn::testing::WriteFile(file, "send a letter\nthe end\n");
  const std::vector<std::vector<std::string>> runs = {
      {"grep", "e-mail", file}, {"match", "e-mail", file}, {"find", file, "-t", "e-mail"}, {"compile", "e-mail"}};
  for (const auto& args : runs) {
    CommandResult r = RunCommand(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, email) << args[0];
    std::vector<std::string> quiet = args;
    quiet.push_back("--no-hints");
    CommandResult silenced = RunCommand(quiet);
    EXPECT_EQ(silenced.status, 0) << args[0];
    EXPECT_EQ(silenced.out, r.out) << args[0];
    EXPECT_EQ(silenced.err, "") << args[0];
  }
  EXPECT_EQ(RunCommand({"grep", "e-mail", file}).out, "send a letter\nthe end\n");
  std::remove(file.c_str());
}

}  // namespace
