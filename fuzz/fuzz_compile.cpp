// Compiles arbitrary bytes as a template, the way the refine component
// feeds its stream (the bytes, a line feed, two NULs), and checks the
// outcome: well-formed postfix code after success, exactly one message and
// no code after failure.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "platform/StringList.h"

namespace {

using namespace vyn;

void Fill(TYVCLStream& stream, const uint8_t* data, size_t size) {
  stream.LoadTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
}

void Check(bool condition) {
  if (!condition) std::abort();
}

// Every operator finds its operands and exactly one value remains.
bool WellFormed(const TSegment& code) {
  int32_t depth = 0;
  for (int32_t i = 0; i < code.Count(); ++i) {
    const Variant& cell = code.Cell(i);
    if (cell.Type() != VarType::varByte) return false;
    switch (cell.Get<uint8_t>()) {
      case 0:
        if (++i >= code.Count() || code.Cell(i).Type() != VarType::varString) return false;
        ++depth;
        break;
      case 1:
      case 2:
      case 3:
        if (depth < 2) return false;
        --depth;
        break;
      case 4:
        if (depth < 1) return false;
        break;
      default:
        return false;
    }
  }
  return depth == 1;
}

bool HasTokens(const uint8_t* data, size_t size) {
  TYVCLStream stream;
  Fill(stream, data, size);
  TVYNREFINELEXLex lex(&stream);
  return lex.yylex() != 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TYVCLStream stream;
  Fill(stream, data, size);
  TVYNREFINELEXLex lex(&stream);
  auto parser = std::make_unique<TVYNREFINEParser>(&lex);
  const int32_t result = parser->yyparse();
  TStringList messages;
  stream.SaveToStrings(messages);
  const TSegment& code = parser->Segment();

  if (result == 0) {
    Check(messages.Count() == 0);
    // No code only for a template without a single token.
    Check(code.Count() == 0 ? !HasTokens(data, size) : WellFormed(code));
  } else {
    Check(result == 1);
    Check(code.Count() == 0);
    Check(messages.Count() == 1);
    const std::string& message = messages[0];
    Check(StartsWith(message, "syntax error at line ") ||
          StartsWith(message, "yyparse stack overflow at line ") ||
          StartsWith(message, "term too long at line "));
  }
  return 0;
}
