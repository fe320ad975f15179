// Test helpers: compile a template as the components do and dump its code
// in the compact form [0,"A",0,"B",1].
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "platform/StringList.h"

namespace vyn::testing {

// Operation codes as numbers, term texts in double quotes; a cell of any
// other kind shows as ?, so that a wrong cell kind fails the comparison.
inline std::string DumpCode(const TSegment& code) {
  std::string out = "[";
  for (int32_t i = 0; i < code.Count(); ++i) {
    if (i > 0) out += ",";
    const Variant& cell = code.Cell(i);
    if (cell.Type() == VarType::varByte) {
      out += std::to_string(cell.Get<uint8_t>());
    } else if (cell.Type() == VarType::varString) {
      out += "\"" + cell.Get<std::string>() + "\"";
    } else {
      out += "?";
    }
  }
  return out + "]";
}

// Fills a stream's input with the template, a line feed and two NULs.
inline void FillTemplate(TYVCLStream& stream, std::string_view text) {
  stream.LoadTemplate(text);
}

struct Compiled {
  int32_t result = -1;
  std::string code;
  std::vector<std::string> messages;
  int32_t errorOffset = -1;
};

inline Compiled Compile(std::string_view text) {
  TYVCLStream stream;
  FillTemplate(stream, text);
  TVYNREFINELEXLex lex(&stream);
  auto parser = std::make_unique<TVYNREFINEParser>(&lex);
  Compiled compiled;
  compiled.result = parser->yyparse();
  compiled.code = DumpCode(parser->Segment());
  compiled.errorOffset = parser->ErrorOffset();
  TStringList lines;
  stream.SaveToStrings(lines);
  compiled.messages = lines.Lines();
  return compiled;
}

}  // namespace vyn::testing
