#include <gtest/gtest.h>

#include <string>

#include "compiler/VYNREFINELEX.h"
#include "tests/compiler/CompileHelpers.h"

namespace vyn {
namespace {

using testing::FillTemplate;

// Token numbers separated by blanks, terms with their text in brackets, up
// to and including the end (0); stops after 512 tokens.
std::string Tokens(std::string_view text) {
  TYVCLStream stream;
  FillTemplate(stream, text);
  TVYNREFINELEXLex lex(&stream);
  std::string out;
  for (int n = 0; n < 512; ++n) {
    int32_t token = lex.yylex();
    if (!out.empty()) out += " ";
    out += std::to_string(token);
    if (token == kTokenWord || token == kTokenPhrase) out += "[" + lex.YYlvalText() + "]";
    if (token == kTokenError) out += "{" + lex.Refusal() + "}";
    if (token == 0) break;
  }
  return out;
}

TEST(TemplateLexerTest, TokenSequences) {
  struct Case {
    std::string text;
    std::string tokens;
  };
  const Case cases[] = {
      // Terms, keywords and operators
      {"report* AND (memo OR letter)", "261[report*] 257 40 261[memo] 258 261[letter] 41 0"},
      {"and And nEaR not oR", "257 257 260 259 258 0"},
      {"AND* ANDY NOT_ ORB NEA", "261[AND*] 261[ANDY] 261[NOT_] 261[ORB] 261[NEA] 0"},
      {"e-mail", "261[e] 45 261[mail] 0"},
      {"x++", "261[x] 43 43 0"},
      {"3,5", "261[3] 44 261[5] 0"},
      {"x&y", "261[x] 38 261[y] 0"},
      {"a|b", "261[a] 124 261[b] 0"},
      {"wild*card? file.txt my_word", "261[wild*card?] 261[file.txt] 261[my_word] 0"},
      {"\xC0\xE9\xFF", "261[\xC0\xE9\xFF] 0"},
      {"\x7F\xBF", "127 191 0"},
      // Phrases
      {"\"abc\" OR \"def\"", "262[abc] 258 262[def] 0"},
      {"\"don't\" 'say \"hi\"'", "262[don't] 262[say \"hi\"] 0"},
      {"\"\" ''", "262[] 262[] 0"},
      {"\"two\nlines\"", "262[two\nlines] 0"},
      {"\"a b", "34 261[a] 261[b] 0"},
      {"'a", "39 261[a] 0"},
      // White space and control characters
      {" \t\n\f\ra\r\n", "261[a] 0"},
      {"a\vb", "261[a] 11 261[b] 0"},
      {"", "0"},
      {std::string("a\0 AND b", 8), "261[a] 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << "template: " << c.text;
}

TEST(TemplateLexerTest, TermLengthLimit) {
  const std::string word255(255, 'w');
  const std::string phrase253 = "\"" + std::string(253, 'p') + "\"";
  EXPECT_EQ(Tokens(word255), "261[" + word255 + "] 0");
  EXPECT_EQ(Tokens(phrase253), "262[" + std::string(253, 'p') + "] 0");
  // Longer terms are refused whole, and scanning goes on behind them.
  EXPECT_EQ(Tokens(std::string(256, 'w') + " b"), "256{term too long} 261[b] 0");
  EXPECT_EQ(Tokens("'" + std::string(254, 'p') + "' b"), "256{term too long} 261[b] 0");
  EXPECT_EQ(Tokens(std::string(3000, 'w')), "256{term too long} 0");
  // An open quote is a character of its own, however far the scan looked.
  std::string words;
  std::string tokens = "34";
  for (int i = 0; i < 100; ++i) {
    words += " ab";
    tokens += " 261[ab]";
  }
  EXPECT_EQ(Tokens("\"" + words), tokens + " 0");
}

TEST(TemplateLexerTest, AfterTheEndTheInputIsEmpty) {
  TYVCLStream stream;
  FillTemplate(stream, "a");
  TVYNREFINELEXLex lex(&stream);
  EXPECT_EQ(lex.yylex(), kTokenWord);
  EXPECT_EQ(lex.yylex(), 0);
  EXPECT_EQ(stream.InputStream().Size(), 0);
  EXPECT_EQ(lex.yylex(), 0);
  // Other tokens leave YYlval as the last term set it.
  EXPECT_EQ(lex.YYlvalText(), "a");
}

TEST(TemplateLexerTest, WithoutAStreamTheInputEndsAtOnce) {
  TVYNREFINELEXLex lex(nullptr);
  EXPECT_EQ(lex.yylex(), 0);
}

// Former bugs.

TEST(TemplateLexerTest, InputWithoutTerminatorIsReadOnce) {
  TYVCLStream stream;
  stream.InputStream().WriteBuffer("ab", 2);
  stream.InputStream().SetPosition(0);
  TVYNREFINELEXLex lex(&stream);
  EXPECT_EQ(lex.yylex(), kTokenWord);
  EXPECT_EQ(lex.yylex(), 0);
}

}  // namespace
}  // namespace vyn
