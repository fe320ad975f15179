// Compiles arbitrary bytes as a template, the way the refine component
// feeds its stream (the bytes, a line feed, two NULs), and checks the
// outcome: well-formed postfix code with terms of at most 255 bytes after
// success, exactly one message (naming a line the input has) and no code
// after failure. The refine component's own compilation must give the same
// code and messages, and with MatchCase off terms without a..z.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "components/VYNRefineUnit.h"
#include "fuzz/FuzzCheck.h"
#include "platform/StringList.h"

namespace {

using namespace vyn;

void Fill(TYVCLStream& stream, const uint8_t* data, size_t size) {
  stream.LoadTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Every operator finds its operands, exactly one value remains, and no term
// is longer than the lexer's limit.
bool WellFormed(const TSegment& code) {
  int32_t depth = 0;
  for (int32_t i = 0; i < code.Count(); ++i) {
    const Variant& cell = code.Cell(i);
    if (cell.Type() != VarType::varByte) return false;
    switch (cell.Get<uint8_t>()) {
      case 0:
        if (++i >= code.Count() || code.Cell(i).Type() != VarType::varString) return false;
        if (code.Cell(i).Get<std::string>().size() >
            static_cast<size_t>(TVYNREFINELEXLex::kMaxTermLength)) {
          return false;
        }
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

bool SameCode(const TSegment& a, const TSegment& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    if (!(a.Cell(i) == b.Cell(i))) return false;
  }
  return true;
}

bool SameLines(const TStringList& a, const TStringList& b) {
  if (a.Count() != b.Count()) return false;
  for (int32_t i = 0; i < a.Count(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The line a message names: one more than the line feeds read, so at most
// the input's line feeds plus the one behind it, plus one.
bool NamesALine(const std::string& message, const uint8_t* data, size_t size) {
  const size_t at = message.rfind(" at line ");
  if (at == std::string::npos) return false;
  const std::string number = message.substr(at + 9);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  size_t lineFeeds = 1;
  for (size_t i = 0; i < size; ++i) lineFeeds += data[i] == '\n' ? 1 : 0;
  return std::stoul(number) >= 1 && std::stoul(number) <= lineFeeds + 1;
}

// The refine component's compilation of the same bytes.
void CheckComponent(const uint8_t* data, size_t size, int32_t result, const TSegment& code,
                    const TStringList& messages) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVYNRefine refine;
  refine.SetMatchCase(true);
  FUZZ_CHECK(refine.ParseTemplate(text) == (result == 0));
  FUZZ_CHECK(SameCode(refine.TemplateCode(), code));
  FUZZ_CHECK(SameLines(refine.ParseMessages(), messages));

  refine.SetMatchCase(false);
  if (refine.ParseTemplate(text)) {
    const TSegment& upper = refine.TemplateCode();
    FUZZ_CHECK(upper.Count() == 0 || WellFormed(upper));
    for (int32_t i = 0; i < upper.Count(); ++i) {
      if (upper.Cell(i).Type() != VarType::varString) continue;
      for (char c : upper.Cell(i).Get<std::string>()) FUZZ_CHECK(c < 'a' || c > 'z');
    }
  } else {
    FUZZ_CHECK(refine.TemplateCode().Count() == 0);
    FUZZ_CHECK(refine.ParseMessages().Count() == 1);
  }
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
    FUZZ_CHECK(messages.Count() == 0);
    // No code only for a template without a single token.
    FUZZ_CHECK(code.Count() == 0 ? !HasTokens(data, size) : WellFormed(code));
  } else {
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(code.Count() == 0);
    FUZZ_CHECK(messages.Count() == 1);
    const std::string& message = messages[0];
    FUZZ_CHECK(StartsWith(message, "syntax error at line ") ||
          StartsWith(message, "yyparse stack overflow at line ") ||
          StartsWith(message, "term too long at line "));
    FUZZ_CHECK(NamesALine(message, data, size));
  }
  CheckComponent(data, size, result, code, messages);
  return 0;
}
