#include <gtest/gtest.h>

#include <random>
#include <string>

#include "compiler/VYNREFINELEX.h"
#include "engine/Utf8Text.h"
#include "tests/compiler/CompileHelpers.h"

namespace vyn {
namespace {

using testing::FillTemplate;

// Token numbers separated by blanks, terms with their text in brackets, up
// to and including the end (0); stops after 512 tokens.
std::string Tokens(std::string_view text, TVYNQTextEncoding encoding = teCodePage) {
  TYVCLStream stream;
  FillTemplate(stream, text);
  TVYNREFINELEXLex lex(&stream, encoding);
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

TEST(TemplateLexerTest, Utf8Words) {
  struct Case {
    std::string text;
    std::string codePage;
    std::string utf8;
  };
  const Case cases[] = {
      // Words of letters of any script are one term each.
      {"caf\xC3\xA9 AND na\xC3\xAFve", "261[caf\xC3] 169 257 261[na\xC3] 175 261[ve] 0",
       "261[caf\xC3\xA9] 257 261[na\xC3\xAFve] 0"},
      {"Gr\xC3\xB6\xC3\x9F" "e|\xCE\xB5\xCE\xBB\xCE\xBB", "261[Gr\xC3] 182 261[\xC3] 159 261[e] 124 261[\xCE] 181 261[\xCE] 187 261[\xCE] 187 0",
       "261[Gr\xC3\xB6\xC3\x9F" "e] 124 261[\xCE\xB5\xCE\xBB\xCE\xBB] 0"},
      {"\xD0\xBC\xD0\xB8\xD1\x80 NEAR \xE6\x97\xA5\xE6\x9C\xAC", "", "261[\xD0\xBC\xD0\xB8\xD1\x80] 260 261[\xE6\x97\xA5\xE6\x9C\xAC] 0"},
      {"e\xCC\x81t\xC3\xA9* \xF0\x9F\x98\x80 \xE2\x84\xAA", "", "261[e\xCC\x81t\xC3\xA9*] 261[\xF0\x9F\x98\x80] 261[\xE2\x84\xAA] 0"},
      // Punctuation and operators keep their roles.
      {"\xC3\xA9-\xC3\xA9+(x)", "", "261[\xC3\xA9] 45 261[\xC3\xA9] 43 40 261[x] 41 0"},
      // Bytes of no well-formed sequence keep their 8-bit roles: a lead
      // byte is a word character, a continuation byte a character of its own.
      {"\xE2\x82 x", "261[\xE2] 130 261[x] 0", "261[\xE2] 130 261[x] 0"},
      {"a\xE0\x80" "b", "261[a\xE0] 128 261[b] 0", "261[a\xE0] 128 261[b] 0"},
      {"\xED\xA0\x80", "261[\xED] 160 128 0", "261[\xED] 160 128 0"},
      {"\xF4\x90\x80\x80", "261[\xF4] 144 128 128 0", "261[\xF4] 144 128 128 0"},
      {"\xC0\xAF\xFF", "261[\xC0] 175 261[\xFF] 0", "261[\xC0] 175 261[\xFF] 0"},
      {"\xA9 '\xA9'", "169 262[\xA9] 0", "169 262[\xA9] 0"},
      {"x\xC3", "261[x\xC3] 0", "261[x\xC3] 0"},
      {"R\xE2TR \xC3(", "261[R\xE2TR] 261[\xC3] 40 0", "261[R\xE2TR] 261[\xC3] 40 0"},
  };
  for (const Case& c : cases) {
    if (!c.codePage.empty()) {
      EXPECT_EQ(Tokens(c.text), c.codePage) << "template: " << c.text;
    }
    EXPECT_EQ(Tokens(c.text, teUTF8), c.utf8) << "template: " << c.text;
  }
  // The limit counts bytes: 85 three-byte letters fit, 86 do not.
  std::string letters;
  for (int i = 0; i < 85; ++i) letters += "\xE6\x97\xA5";
  EXPECT_EQ(Tokens(letters, teUTF8), "261[" + letters + "] 0");
  EXPECT_EQ(Tokens(letters + "\xE6\x97\xA5", teUTF8), "256{term too long} 0");
}

// Without a well-formed multi-byte sequence a template scans the same in
// both modes; with one, the UTF-8 scan differs only in longer words.
TEST(TemplateLexerTest, ModesAgreeWithoutMultiByteSequences) {
  std::mt19937 random(3);
  const std::string alphabet = "ab AND OR()+-|\"'*?\n\x01\x7F\x80\xA9\xBF\xC0\xC3\xE2\xF0\xFF";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 12, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    bool multiByte = false;
    for (size_t i = 0; i < text.size(); ++i) {
      multiByte = multiByte || utf8::SequenceLength(reinterpret_cast<const uint8_t*>(text.data()) + i,
                                                    static_cast<int64_t>(text.size() - i)) > 1;
    }
    if (multiByte) continue;
    ASSERT_EQ(Tokens(text, teUTF8), Tokens(text)) << text;
  }
}

TEST(TemplateLexerTest, TokenOffsets) {
  struct Case {
    std::string text;
    std::string tokens;  // number@offset+length
  } cases[] = {
      {"report* AND (memo OR \"a b\")", "261@0+7 257@8+3 40@12+1 261@13+4 258@18+2 262@21+5 41@26+1 0@27+0"},
      {"  a\n\tb", "261@2+1 261@5+1 0@6+0"},
      {"", "0@0+0"},
      {"caf\xC3\xA9 & x", "261@0+5 38@6+1 261@8+1 0@9+0"},
      {std::string(300, 'w') + " b", "256@0+300 261@301+1 0@302+0"},
      {"\"open", "34@0+1 261@1+4 0@5+0"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const TVYNQTemplateToken& token : VYNQTemplateTokens(c.text, teUTF8)) {
      if (!got.empty()) got += " ";
      got += std::to_string(token.Token) + "@" + std::to_string(token.Offset) + "+" + std::to_string(token.Length);
    }
    EXPECT_EQ(got, c.tokens) << c.text;
  }
  EXPECT_EQ(VYNQTemplateTokens("a \"x y\"", teCodePage)[1].Text, "x y");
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
