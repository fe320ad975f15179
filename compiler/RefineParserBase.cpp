// The parser base that receives compiled template code.
#include "compiler/RefineParserBase.h"

namespace vyn {

TYVYNRefineBaseParser::TYVYNRefineBaseParser(TYLex* lex) : TYParser(lex) {}

TYVYNRefineBaseParser::~TYVYNRefineBaseParser() = default;

}  // namespace vyn
