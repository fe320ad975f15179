// The template lexer: splits a template into search terms (words and quoted
// phrases), the keywords AND, OR, NOT and NEAR, and single characters. It is
// a table-driven lexer on the runtime of VYNYParser.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/VYNYParser.h"
#include "compiler/TextEncoding.h"

namespace vyn {

// ORDER TOKEN: the token numbers of the template language. A character that
// starts no other token answers its own code, 1 to 255.
inline constexpr int32_t kTokenEnd = 0;
// Answered only for a refused term (too long); the grammar never expects it.
inline constexpr int32_t kTokenError = TYLex::kErrorToken;
inline constexpr int32_t kTokenAnd = 257;
inline constexpr int32_t kTokenOr = 258;
inline constexpr int32_t kTokenNot = 259;
inline constexpr int32_t kTokenNear = 260;
inline constexpr int32_t kTokenWord = 261;
inline constexpr int32_t kTokenPhrase = 262;

class TVYNREFINELEXLex : public TYLex {
 public:
  // YYlval: a length byte, then up to this many characters of the term.
  static constexpr int32_t kMaxTermLength = 255;

  // With teUTF8 every byte of a well-formed multi-byte sequence is a word
  // character, so that a word of letters of any script is one term; other
  // bytes keep their roles (an all-ASCII template scans the same in both).
  explicit TVYNREFINELEXLex(TYStream* stream, TVYNQTextEncoding encoding = teCodePage);
  std::string ClassName() const override { return "TVYNREFINELEXLex"; }

  // Returns the next token number; 0 at the end of the input, after which
  // the stream's input is empty. A term longer than kMaxTokenLength
  // characters (quotes included) is refused whole: the token is kTokenError
  // and Refusal() is "term too long".
  int32_t yylex() override;
  // Returns the address of YYlval: the 256 bytes of the last WORD or PHRASE.
  const void* GetYYlvalPonter() const override { return yylval_.data(); }
  // The text held in YYlval.
  std::string YYlvalText() const;

 protected:
  void yyaction(int32_t rule) override;
  void TokenTooLong() override;

 private:
  void SetYYlval(const char* text, size_t length);

  std::array<uint8_t, 256> yylval_{};
  TVYNQTextEncoding encoding_;
};

// A token of a template and where it stands in the template's bytes.
struct TVYNQTemplateToken {
  int32_t Token = kTokenEnd;
  // The term of a WORD or PHRASE (without its quotes); empty otherwise.
  std::string Text;
  // The byte offset of its first byte and its length in bytes (quotes
  // included); the end of the input stands at the template's length.
  int32_t Offset = 0;
  int32_t Length = 0;
};

// Returns the tokens of text as the components' compilation reads them
// (text as given, no case folding), up to and including the end.
std::vector<TVYNQTemplateToken> VYNQTemplateTokens(std::string_view text, TVYNQTextEncoding encoding);

}  // namespace vyn
