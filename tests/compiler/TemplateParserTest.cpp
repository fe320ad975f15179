/*
 * Checks the template parser from text to code cells, error messages and error offsets. The table
 * tests go through Compile, which builds a new stream, lexer and parser for each template, so no
 * case affects the next. The later tests build these objects themselves to see what survives
 * between parses and how the parser copes without a lexer or a stream. Code is compared in the
 * text form made by DumpCode.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "tests/compiler/CompileHelpers.h"

namespace vyn {
namespace {

using testing::Compile;
using testing::Compiled;
using testing::DumpCode;
using testing::FillTemplate;

using Messages = std::vector<std::string>;

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TemplateParserTest, Code) {
  struct Case {
    std::string text;
    std::string code;
  };
  // Operators follow their operands: 0 introduces a term whose text is the next cell, 1 is AND or
  // +, 2 is OR or |, 3 is NEAR and 4 is NOT. A minus becomes 4,1, the same as AND NOT. The sign +
  // binds tighter than NOT, the word AND looser: NOT a + b ends in 1,4, but NOT a AND b applies 4
  // to a first. Chains of + and - group to the right, chains of OR to the left.
  const Case cases[] = {
      // Terms
      {"report* AND (memo OR letter)", R"([0,"report*",0,"memo",0,"letter",2,1])"},
      {"\"x y\" NEAR z", R"([0,"x y",0,"z",3])"},
      {"\"\"", R"([0,""])"},
      // Operators
      {"a + b", R"([0,"a",0,"b",1])"},
      {"a | b", R"([0,"a",0,"b",2])"},
      {"a NEAR b", R"([0,"a",0,"b",3])"},
      {"NOT a", R"([0,"a",4])"},
      {"a - b", R"([0,"a",0,"b",4,1])"},
      {"a AND NOT b", R"([0,"a",0,"b",4,1])"},
      // Binding and grouping
      {"a - b - c", R"([0,"a",0,"b",0,"c",4,1,4,1])"},
      {"x OR y AND z + w", R"([0,"x",0,"y",0,"z",0,"w",1,1,2])"},
      {"a NEAR b + c", R"([0,"a",0,"b",3,0,"c",1])"},
      {"a OR b AND c", R"([0,"a",0,"b",0,"c",1,2])"},
      {"a AND b OR c", R"([0,"a",0,"b",1,0,"c",2])"},
      {"NOT a AND b", R"([0,"a",4,0,"b",1])"},
      {"NOT a + b", R"([0,"a",0,"b",1,4])"},
      {"NOT a NEAR b", R"([0,"a",0,"b",3,4])"},
      {"a OR b OR c", R"([0,"a",0,"b",2,0,"c",2])"},
      {"a + b + c", R"([0,"a",0,"b",0,"c",1,1])"},
      {"a AND b + c", R"([0,"a",0,"b",0,"c",1,1])"},
      {"((a))", R"([0,"a"])"},
      {"NOT NOT a", R"([0,"a",4,4])"},
      {"(a OR b) - c", R"([0,"a",0,"b",2,0,"c",4,1])"},
      // Nothing to compile
      {"", "[]"},
      {"  \n \n", "[]"},
  };
  for (const Case& c : cases) {
    Compiled compiled = Compile(c.text);
    EXPECT_EQ(compiled.result, 0) << "template: " << c.text;
    EXPECT_EQ(compiled.code, c.code) << "template: " << c.text;
    // Success is silent: no message reaches the stream's output and the error offset stays at -1,
    // even for an empty template.
    EXPECT_EQ(compiled.messages, Messages{}) << "template: " << c.text;
    EXPECT_EQ(compiled.errorOffset, -1) << "template: " << c.text;
  }
}

TEST(TemplateParserTest, Errors) {
  struct Case {
    std::string text;
    std::string message;
    int32_t offset;  // where the parser stopped: the token it could not take
  };
  // The depth cases show that 1023 symbols fit on the parse stack and the next one overflows. Each
  // "a +" leaves two symbols waiting, so the 512th plus sign is number 1024, at offset 4 * 511 + 2
  // = 2046. With 1022 open parentheses and the a, the first closing one is number 1024, at offset
  // 1023. With 1023 NOTs it is the a, at offset 4092.
  const Case cases[] = {
      // Found within the line
      {"a b", "syntax error at line 1", 2},
      {"a NOT b", "syntax error at line 1", 2},
      {"a NEAR b NEAR c", "syntax error at line 1", 9},
      {"(a OR b) NEAR c", "syntax error at line 1", 9},
      {"a NEAR NOT b", "syntax error at line 1", 7},
      {"()", "syntax error at line 1", 1},
      {"a)", "syntax error at line 1", 1},
      {"+a", "syntax error at line 1", 0},
      {"a & b", "syntax error at line 1", 2},
      {"'it''s'", "syntax error at line 1", 4},
      {"\"open", "syntax error at line 1", 0},
      // Found at the end, after the line feed behind the template (which
      // the offset counts)
      {"a AND", "syntax error at line 2", 6},
      {"(a", "syntax error at line 2", 3},
      {"NOT", "syntax error at line 2", 4},
      // Later lines
      {"a\nb", "syntax error at line 2", 2},
      {"a OR\n\nb c", "syntax error at line 3", 8},
      // Terms beyond the token limit are refused, not cut
      {Repeat("w", 256), "term too long at line 1", 0},
      {"a OR " + Repeat("w", 2000), "term too long at line 1", 5},
      {"a OR\n\"" + Repeat("p", 254) + "\"", "term too long at line 2", 5},
      // Depth: where the stack ran full
      {Repeat("a + ", 512) + "a", "yyparse stack overflow at line 1", 2046},
      {Repeat("(", 1022) + "a" + Repeat(")", 1022), "yyparse stack overflow at line 1", 1023},
      {Repeat("NOT ", 1023) + "a", "yyparse stack overflow at line 1", 4092},
  };
  for (const Case& c : cases) {
    Compiled compiled = Compile(c.text);
    // Some templates run to thousands of characters, so a failure prints just the first 40.
    EXPECT_EQ(compiled.result, 1) << "template: " << c.text.substr(0, 40);
    EXPECT_EQ(compiled.code, "[]") << "template: " << c.text.substr(0, 40);
    // Exactly one message is expected: the parse stops at the first error and does not go on to
    // report others.
    EXPECT_EQ(compiled.messages, Messages{c.message}) << "template: " << c.text.substr(0, 40);
    EXPECT_EQ(compiled.errorOffset, c.offset) << "template: " << c.text.substr(0, 40);
  }
}

TEST(TemplateParserTest, DepthJustBelowTheLimit) {
  // One repetition fewer than the overflowing cases, so that the stack fills to exactly 1023
  // symbols: 511 * 2 + 1 for the plus chain, 1021 + 1 + 1 for the parentheses, 1022 + 1 for the
  // NOTs.
  const std::string longest[] = {
      Repeat("a + ", 511) + "a",
      Repeat("(", 1021) + "a" + Repeat(")", 1021),
      Repeat("NOT ", 1022) + "a",
      // AND and OR reduce as they go.
      Repeat("a AND b OR ", 2000) + "a",
  };
  for (const std::string& text : longest) {
    Compiled compiled = Compile(text);
    EXPECT_EQ(compiled.result, 0) << text.substr(0, 20);
    EXPECT_EQ(compiled.messages, Messages{}) << text.substr(0, 20);
  }
  // Because + groups to the right, all 512 terms come first and the 511 operators follow together;
  // the last one is written apart as it has no comma behind it.
  EXPECT_EQ(Compile(Repeat("a + ", 511) + "a").code,
            "[" + Repeat("0,\"a\",", 512) + Repeat("1,", 510) + "1]");
  EXPECT_EQ(Compile(Repeat("w", 255)).code, "[0,\"" + Repeat("w", 255) + "\"]");
}

TEST(TemplateParserTest, ASecondParseAppends) {
  TYVCLStream stream;
  FillTemplate(stream, "a");
  TVYNREFINELEXLex lex(&stream);
  auto parser = std::make_unique<TVYNREFINEParser>(&lex);
  ASSERT_EQ(parser->yyparse(), 0);
  // Only the input is refilled; lexer and parser stay, and the second parse adds its five cells
  // behind the two of the first.
  FillTemplate(stream, "b OR c");
  ASSERT_EQ(parser->yyparse(), 0);
  EXPECT_EQ(DumpCode(parser->Segment()), R"([0,"a",0,"b",0,"c",2])");
  // A failed parse leaves the code as it was.
  FillTemplate(stream, "d e");
  // The d could have been compiled before the parser met the e, yet the segment must still hold
  // the seven cells of the two good parses.
  EXPECT_EQ(parser->yyparse(), 1);
  EXPECT_EQ(parser->GetErrorCount(), 1);
  EXPECT_EQ(parser->Segment().Count(), 7);
}

// ---------------------------------------------------------------- parser runtime

TEST(ParserRuntimeTest, WithoutALexer) {
  auto parser = std::make_unique<TVYNREFINEParser>(nullptr);
  int calls = 0;
  parser->OnError = TNotifyEvent([&](TObject*) { ++calls; });
  // With no lexer to report through, yyerror does nothing at all, so OnError stays quiet too.
  parser->yyerror("syntax error");
  EXPECT_EQ(calls, 0);
  // A missing lexer reads as the end of the input, which is why yyparse below succeeds.
  EXPECT_EQ(parser->yylex(), 0);
  EXPECT_EQ(parser->Getyylineno(), 0);
  EXPECT_EQ(parser->Getyycolno(), 0);
  // No tokens is the empty template.
  EXPECT_EQ(parser->yyparse(), 0);
  EXPECT_EQ(parser->Segment().Count(), 0);

  // A lexer without a stream has no line counter to ask, so the line number must fall back to 0
  // here as well.
  TVYNREFINELEXLex streamless(nullptr);
  parser->SetYLex(&streamless);
  EXPECT_EQ(parser->Getyylineno(), 0);
}

TEST(ParserRuntimeTest, ErrorsCarryTheLineAndFireOnError) {
  TYVCLStream stream;
  FillTemplate(stream, "a\nb");
  TVYNREFINELEXLex lex(&stream);
  auto parser = std::make_unique<TVYNREFINEParser>(&lex);
  TObject* sender = nullptr;
  parser->OnError = TNotifyEvent([&](TObject* from) { sender = from; });
  // The characters are read directly, past the lexer: a, line feed, b and the line feed that
  // FillTemplate adds. The two line feeds bring yylineno to 2 and the column back to 0.
  stream.get_char();
  stream.get_char();
  stream.get_char();
  stream.get_char();
  ASSERT_EQ(stream.yylineno, 2);
  EXPECT_EQ(parser->Getyycolno(), 0);
  parser->yyerror("syntax error");
  EXPECT_EQ(sender, parser.get());
  TStringList lines;
  stream.SaveToStrings(lines);
  EXPECT_EQ(lines.Lines(), Messages{"syntax error at line 3"});
}

}  // namespace
}  // namespace vyn
