// The template parser: an LALR(1) parser of the template language that
// builds postfix template code bottom-up, one code piece per sub-expression,
// and appends the code of a well-formed template to its Segment.
#pragma once

#include <array>
#include <cstdint>

#include "compiler/VYNYParser.h"
#include "compiler/RefineParserBase.h"

namespace vyn {

class TVYNREFINEParser : public TYVYNRefineBaseParser {
 public:
  // Entries of the state and value stacks; a template nested deeper fails
  // with "yyparse stack overflow".
  static constexpr int32_t kStackSize = 1024;

  // A semantic value: for a WORD or PHRASE the lexer's YYlval (a length byte
  // and up to 255 characters); for an expr or term the address of the code
  // piece that holds its code.
  struct YYSType {
    alignas(8) uint8_t Bytes[256];
  };

  explicit TVYNREFINEParser(TYLex* lex);
  ~TVYNREFINEParser() override;
  std::string ClassName() const override { return "TVYNREFINEParser"; }

  // Parses the lexer's whole input. Returns 0 when the template is
  // well-formed (its code is then appended to Segment; an empty template
  // appends nothing) and 1 when it is not, after one message "syntax error",
  // "yyparse stack overflow" or the lexer's refusal ("term too long"),
  // followed by " at line N", has been written through yyerror.
  int32_t yyparse() override;
  // Copies the 256 bytes of the lexer's semantic value; unchanged without a lexer.
  void Getyylval(YYSType& value) const;
  // Where the last parse stopped when it failed: the lexer's offset of the
  // token it could not take (for a stack overflow, of the token read last),
  // which for the end of the input is the length of what was read; -1
  // after a successful parse.
  int32_t ErrorOffset() const { return errorOffset_; }

 private:
  enum class Step { kPush, kNext, kRecover };

  bool yyact(int32_t state, int32_t symbol, int32_t& action) const;
  bool yygoto(int32_t state, int32_t symbol, int32_t& target) const;
  // The semantic action of rule; its right side ends at the stack top.
  void yyaction(int32_t rule, int32_t length);
  int32_t Parse();
  // Frees the code pieces the stack and the pending value still hold.
  void ReleasePieces();
  void PopEntry();

  int32_t state_ = 0;
  // Entries on both stacks; entry n sits at index n - 1.
  int32_t stackTop_ = 0;
  // A shift target (> 0), a rule to reduce (< 0, the rule negated) or accept (0).
  int32_t action_ = 0;
  std::array<int32_t, kStackSize> stateStack_{};
  // Left uninitialised: every entry is written when pushed, and clearing
  // 256 KiB would cost more than a whole compilation.
  std::array<YYSType, kStackSize> valueStack_;
  // The value of the last shift or reduction, pushed with the next state.
  YYSType currentValue_{};
  // currentValue_ holds a code piece that no stack entry owns yet.
  bool pendingPiece_ = false;
  // The lexer's offset of the lookahead token.
  int32_t lookaheadOffset_ = 0;
  int32_t errorOffset_ = -1;
};

}  // namespace vyn
