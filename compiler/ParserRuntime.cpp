// The parser runtime: the lexer link, syntax error reports and the action
// operations shared by every table-driven parser.
#include <string>

#include "compiler/VYNYParser.h"

namespace vyn {

TYParser::TYParser(TYLex* lex) : lex_(lex) {}

int32_t TYParser::yylex() { return lex_ != nullptr ? lex_->yylex() : 0; }

int32_t TYParser::Getyylineno() const {
  return lex_ != nullptr && lex_->YStream() != nullptr ? lex_->YStream()->yylineno : 0;
}

int32_t TYParser::Getyycolno() const {
  return lex_ != nullptr && lex_->YStream() != nullptr ? lex_->YStream()->yycolno : 0;
}

void TYParser::yyerror(const std::string& msg) {
  if (lex_ == nullptr) return;
  lex_->message(msg + " at line " + std::to_string(Getyylineno() + 1));
  OnError.Fire(this);
}

void TYParser::yyclearin() { Lookahead = -1; }
void TYParser::yyaccept() { ActionFlag = YYSFlag::yyfaccept; }
void TYParser::yyabort() { ActionFlag = YYSFlag::yyfabort; }
void TYParser::yyerrlab() { ActionFlag = YYSFlag::yyferror; }
void TYParser::yyerrok() { ErrorRecovery = 0; }

}  // namespace vyn
