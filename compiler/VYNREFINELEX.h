// The template lexer: splits a template into search terms (words and quoted
// phrases), the keywords AND, OR, NOT and NEAR, and single characters. It is
// a table-driven lexer on the runtime of VYNYParser.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "compiler/VYNYParser.h"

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

  explicit TVYNREFINELEXLex(TYStream* stream);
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
};

}  // namespace vyn
