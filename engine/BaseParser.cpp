// The parser base that receives compiled template code.
#include "engine/VYNBaseRefine.h"

namespace vyn {

TYVYNRefineBaseParser::TYVYNRefineBaseParser(TYLex* lex) : TYParser(lex) {}

TYVYNRefineBaseParser::~TYVYNRefineBaseParser() = default;

}  // namespace vyn
