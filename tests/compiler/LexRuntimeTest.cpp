#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "compiler/VYNYParser.h"
#include "platform/StringList.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;

Lines OutputLines(TYVCLStream& stream) {
  TStringList lines;
  stream.SaveToStrings(lines);
  return lines.Lines();
}

void Fill(TYVCLStream& stream, const std::string& bytes) {
  stream.InputStream().Clear();
  stream.InputStream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.InputStream().SetPosition(0);
}

// A small table-driven lexer whose actions the test supplies. Rules:
// 1 letters, 2 the character 200, 3 a blank or #, 4 to 11 the letter x (all
// of them, so that each character pushes eight matches), 300 # as well (a
// rule number beyond the limit).
class TestLex : public TYLex {
 public:
  using Action = std::function<void(TestLex&, int32_t rule)>;

  TestLex(TYStream* stream, Action action) : TYLex(stream), action_(std::move(action)) {}

  int32_t yylex() override { return Scan(kTables); }
  const void* GetYYlvalPonter() const override { return nullptr; }
  const std::string& Text() const { return yytext; }

  // Tokens and their texts up to the end of the input.
  std::vector<std::string> Run() {
    std::vector<std::string> out;
    for (int n = 0; n < 100; ++n) {
      int32_t token = yylex();
      out.push_back(std::to_string(token) + ":" + yytext);
      if (token == 0) break;
    }
    return out;
  }

 protected:
  void yyaction(int32_t rule) override { action_(*this, rule); }

 private:
  static constexpr TYCharSet kLetters = TYCharSet::Range('a', 'w');
  static constexpr int32_t kAccepts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 3, 300};
  static constexpr TYTransition kTransitions[] = {
      {kLetters, 2}, {TYCharSet::Of("\xC8"), 3}, {TYCharSet::Of(" "), 4}, {TYCharSet::Of("x"), 5},
      {TYCharSet::Of("#"), 6}, {kLetters, 2}, {TYCharSet::Of("x"), 5},
  };
  static constexpr TYLexState kStates[] = {
      {0, -1, 0, -1, 0, 4},    // 0
      {0, -1, 0, -1, 0, 4},    // 1
      {0, 0, 0, 0, 5, 5},      // 2: letters
      {1, 1, 1, 1, 0, -1},     // 3: the character 200
      {2, 2, 2, 2, 0, -1},     // 4: a blank
      {3, 10, 3, 10, 6, 6},    // 5: x
      {11, 12, 11, 12, 0, -1}, // 6: #
  };
  static constexpr TYLexTables kTables{kAccepts, kAccepts, kTransitions, kStates};

  Action action_;
};

// Letters and x are tokens 1, the character 200 its own code, blanks are skipped.
void Plain(TestLex& lex, int32_t rule) {
  if (rule == 1 || rule >= 4) lex.returnn(1);
  if (rule == 2) lex.returnc(lex.Text()[0]);
}

TEST(LexRuntimeTest, LongestMatchAndReturnc) {
  TYVCLStream stream;
  Fill(stream, "ab \xC8 c");
  TestLex lex(&stream, Plain);
  EXPECT_EQ(lex.Run(), (Lines{"1:ab", "200:\xC8", "1:c", "0:"}));
  EXPECT_EQ(OutputLines(stream), Lines{});
}

TEST(LexRuntimeTest, YylessAndYymore) {
  TYVCLStream stream;
  int calls = 0;
  // First word: yyless(0) puts it all back, then yyless(length) keeps it.
  Fill(stream, "abc");
  TestLex whole(&stream, [&](TestLex& lex, int32_t) {
    if (++calls == 1) return lex.yyless(0);  // no token: the loop scans again
    lex.yyless(lex.GetTextLen());
    lex.returnn(1);
  });
  EXPECT_EQ(whole.Run(), (Lines{"1:abc", "0:"}));
  EXPECT_EQ(calls, 2);

  // yyless(1) splits a word; yymore carries a word into the next token.
  Fill(stream, "abc de f");
  TestLex split(&stream, [](TestLex& lex, int32_t rule) {
    if (lex.Text() == "abc") {
      lex.yyless(1);
      lex.returnn(1);
    } else if (lex.Text() == "de") {
      lex.yymore();
    } else if (rule == 1) {
      lex.returnn(1);
    } else if (rule == 3 && lex.Text() != " ") {
      lex.returnn(3);
    }
  });
  EXPECT_EQ(split.Run(), (Lines{"1:a", "1:bc", "3:de ", "1:f", "0:"}));
}

TEST(LexRuntimeTest, Reject) {
  TYVCLStream stream;
  Fill(stream, "xx ab");
  // Rejected rules give way to the next rule of the same length; a rule
  // rejected at its longest match has no shorter one left, and what no rule
  // takes is echoed.
  TestLex lex(&stream, [](TestLex& self, int32_t rule) {
    if (rule == 4 || (rule == 1 && self.GetTextLen() == 2)) return self.reject();
    if (rule != 3) self.returnn(rule);
  });
  EXPECT_EQ(lex.Run(), (Lines{"5:xx", "1:b", "0:"}));
  EXPECT_EQ(OutputLines(stream), Lines{"a"});
}

TEST(LexRuntimeTest, LimitsAreReportedAndScanningGoesOn) {
  TYVCLStream stream;
  // 129 x push 1032 matches: the token ends where the stack overflowed.
  Fill(stream, std::string(200, 'x') + " " + std::string(300, 'a') + "#b");
  TestLex lex(&stream, Plain);
  EXPECT_EQ(lex.Run(), (Lines{"1:" + std::string(129, 'x'), "1:" + std::string(71, 'x'), "1:b", "0:"}));
  // The over-long word is reported by the default and skipped; rule 300 of
  // # is beyond the rule limit.
  EXPECT_EQ(OutputLines(stream), (Lines{"match stack overflow", "token too long", "too many rules"}));
}

TEST(LexRuntimeTest, WithoutAStream) {
  TestLex lex(nullptr, Plain);
  EXPECT_EQ(lex.yylex(), 0);
  lex.fatal("nowhere");
  lex.put_char('x');
  EXPECT_EQ(lex.get_char(), '\0');
}

// ---------------------------------------------------------------- TYVCLStream

TEST(VCLStreamTest, LoadFromStringsAndLineCounting) {
  TYVCLStream stream;
  TStringList lines;
  lines.Add("ab");
  lines.Add("c");
  stream.LoadFromStrings(lines);
  const auto& bytes = stream.InputStream().Bytes();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("ab\nc\n\n\0\0", 8));
  for (int i = 0; i < 8; ++i) stream.get_char();
  EXPECT_EQ(stream.yylineno, 3);
  EXPECT_EQ(stream.yycolno, 2);
  // Past the end: NULs, counted, and putting them back steps over no byte.
  EXPECT_EQ(stream.get_char(), '\0');
  stream.unget_char('\0');
  stream.unget_char('\0');
  stream.unget_char('\0');
  stream.unget_char('\n');
  EXPECT_EQ(stream.yylineno, 2);
  EXPECT_EQ(stream.get_char(), '\n');
  EXPECT_EQ(stream.yylineno, 3);
  // The counters survive a reload.
  stream.LoadFromStrings(lines);
  EXPECT_EQ(stream.yylineno, 3);
  EXPECT_EQ(stream.get_char(), 'a');
}

TEST(VCLStreamTest, MessagesAndFatalGoToTheOutput) {
  TYVCLStream stream;
  Fill(stream, "xy");
  stream.put_char('e');
  stream.put_char('\n');
  stream.message("one");
  stream.fatal("match stack overflow");
  EXPECT_EQ(stream.get_char(), 'x');
  EXPECT_EQ(OutputLines(stream), (Lines{"e", "one", "match stack overflow"}));
  stream.yyclear();
  EXPECT_EQ(stream.InputStream().Size(), 0);
  EXPECT_EQ(stream.get_char(), '\0');
}

// ---------------------------------------------------------------- TYConStream

struct ConFiles {
  explicit ConFiles(const std::string& input)
      : text(input),
        in(fmemopen(text.data(), text.size(), "r")),
        out(open_memstream(&outBuffer, &outSize)) {}
  ~ConFiles() {
    std::fclose(in);
    std::fclose(out);
    std::free(outBuffer);
  }
  std::string Output() {
    std::fflush(out);
    return std::string(outBuffer, outSize);
  }
  std::string text;
  std::FILE* in;
  char* outBuffer = nullptr;
  size_t outSize = 0;
  std::FILE* out;
};

std::string ReadAll(TYConStream& stream) {
  std::string out;
  for (char c = stream.get_char(); c != '\0'; c = stream.get_char()) out.push_back(c);
  return out;
}

TEST(ConStreamTest, DeliversLinesWithLineFeeds) {
  ConFiles files("ab\ncd");
  TYConStream stream(files.in, files.out);
  EXPECT_EQ(stream.get_char(), 'a');
  EXPECT_EQ(stream.yylineno, 1);
  EXPECT_EQ(stream.yycolno, 2);
  EXPECT_EQ(stream.get_char(), 'b');
  EXPECT_EQ(stream.yycolno, 3);
  stream.unget_char('b');
  EXPECT_EQ(stream.yycolno, 2);
  EXPECT_EQ(ReadAll(stream), "b\ncd\n");
  EXPECT_EQ(stream.yylineno, 2);
  EXPECT_EQ(stream.CurrentLine(), "cd");
}

TEST(ConStreamTest, LongLinesArriveWhole) {
  const std::string line(5000, 'l');
  ConFiles files(line + "\nz\n");
  TYConStream stream(files.in, files.out);
  EXPECT_EQ(ReadAll(stream), line + "\nz\n");
  EXPECT_EQ(stream.yylineno, 2);
}

TEST(ConStreamTest, WritesLinesAndMessages) {
  ConFiles files("");
  {
    TYConStream stream(files.in, files.out);
    stream.put_char('a');
    stream.put_char('\0');
    stream.put_char('\n');
    stream.message("syntax error at line 1");
    EXPECT_EQ(stream.get_char(), '\0');
  }
  EXPECT_EQ(files.Output(), "a\nsyntax error at line 1\n");
}

TEST(ConStreamDeathTest, FatalEndsTheProcess) {
  const std::string line(2047, 'l');
  EXPECT_EXIT(
      {
        ConFiles files(line);
        TYConStream stream(files.in, stderr);
        stream.get_char();
        stream.unget_char('l');
        stream.unget_char('l');
      },
      ::testing::ExitedWithCode(1), "Fatal error: input buffer overflow");
}

}  // namespace
}  // namespace vyn
