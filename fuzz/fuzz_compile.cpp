// Compiles arbitrary bytes as a template in both text encodings, the way the
// refine component feeds its stream (the bytes, a line feed, two NULs), and
// checks the outcome: well-formed postfix code with terms of at most 255
// bytes after success, exactly one message (naming a line the input has)
// and an offset within the input after failure, and no code. The refine
// component's own compilation must give the same code, messages and offset,
// and with MatchCase off terms without a..z (in UTF-8: terms that are their
// own keys). Bytes without a well-formed multi-byte sequence compile the
// same in both encodings.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "components/VYNRefineUnit.h"
#include "engine/Utf8Text.h"
#include "fuzz/FuzzCheck.h"
#include "platform/StringList.h"

namespace {

using namespace vyn;

void Fill(TYVCLStream& stream, const uint8_t* data, size_t size) {
  stream.LoadTemplate(std::string_view(reinterpret_cast<const char*>(data), size));
}

// Every operator finds its operands, exactly one value remains, and no term
// is longer than maxTerm (the lexer's limit; folding may lengthen a UTF-8 term).
bool WellFormed(const TSegment& code, size_t maxTerm = TVYNREFINELEXLex::kMaxTermLength) {
  int32_t depth = 0;
  for (int32_t i = 0; i < code.Count(); ++i) {
    const Variant& cell = code.Cell(i);
    if (cell.Type() != VarType::varByte) return false;
    switch (cell.Get<uint8_t>()) {
      case 0:
        if (++i >= code.Count() || code.Cell(i).Type() != VarType::varString) return false;
        if (code.Cell(i).Get<std::string>().size() > maxTerm) return false;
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

bool HasTokens(const uint8_t* data, size_t size, TVYNQTextEncoding encoding) {
  TYVCLStream stream;
  Fill(stream, data, size);
  TVYNREFINELEXLex lex(&stream, encoding);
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
void CheckComponent(const uint8_t* data, size_t size, TVYNQTextEncoding encoding, int32_t result,
                    const TSegment& code, const TStringList& messages, int32_t offset) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TVYNRefine refine;
  refine.SetTextEncoding(encoding);
  refine.SetMatchCase(true);
  FUZZ_CHECK(refine.ParseTemplate(text) == (result == 0));
  FUZZ_CHECK(SameCode(refine.TemplateCode(), code));
  FUZZ_CHECK(SameLines(refine.ParseMessages(), messages));
  FUZZ_CHECK(refine.ParseErrorOffset() == (result == 0 ? -1 : std::min<int32_t>(offset, static_cast<int32_t>(size))));

  refine.SetMatchCase(false);
  if (refine.ParseTemplate(text)) {
    const TSegment& folded = refine.TemplateCode();
    // A UTF-8 key may be longer than its character (Ⱥ, two bytes, to ⱥ, three).
    FUZZ_CHECK(folded.Count() == 0 || WellFormed(folded, encoding == teUTF8 ? 3 * 255 : 255));
    for (int32_t i = 0; i < folded.Count(); ++i) {
      if (folded.Cell(i).Type() != VarType::varString) continue;
      const std::string& term = folded.Cell(i).Get<std::string>();
      if (encoding == teUTF8) {
        FUZZ_CHECK(utf8::KeyText(term) == term);
      } else {
        for (char c : term) FUZZ_CHECK(c < 'a' || c > 'z');
      }
    }
  } else {
    FUZZ_CHECK(refine.TemplateCode().Count() == 0);
    FUZZ_CHECK(refine.ParseMessages().Count() == 1);
  }
}

struct Outcome {
  int32_t result = 0;
  std::string code;
  std::vector<std::string> messages;
  int32_t offset = 0;
};

Outcome CompileIn(const uint8_t* data, size_t size, TVYNQTextEncoding encoding) {
  TYVCLStream stream;
  Fill(stream, data, size);
  TVYNREFINELEXLex lex(&stream, encoding);
  auto parser = std::make_unique<TVYNREFINEParser>(&lex);
  const int32_t result = parser->yyparse();
  TStringList messages;
  stream.SaveToStrings(messages);
  const TSegment& code = parser->Segment();

  if (result == 0) {
    FUZZ_CHECK(messages.Count() == 0);
    FUZZ_CHECK(parser->ErrorOffset() == -1);
    // No code only for a template without a single token.
    FUZZ_CHECK(code.Count() == 0 ? !HasTokens(data, size, encoding) : WellFormed(code));
  } else {
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(code.Count() == 0);
    FUZZ_CHECK(messages.Count() == 1);
    const std::string& message = messages[0];
    FUZZ_CHECK(StartsWith(message, "syntax error at line ") ||
          StartsWith(message, "yyparse stack overflow at line ") ||
          StartsWith(message, "term too long at line "));
    FUZZ_CHECK(NamesALine(message, data, size));
    // Within the input and the line feed behind it.
    FUZZ_CHECK(parser->ErrorOffset() >= 0 && parser->ErrorOffset() <= static_cast<int32_t>(size) + 1);
  }
  CheckComponent(data, size, encoding, result, code, messages, parser->ErrorOffset());
  Outcome outcome{result, {}, messages.Lines(), parser->ErrorOffset()};
  for (int32_t i = 0; i < code.Count(); ++i) {
    outcome.code += code.Cell(i).Type() == VarType::varString ? "s" + code.Cell(i).Get<std::string>() + '\0'
                                                              : std::to_string(code.Cell(i).Get<uint8_t>());
  }
  return outcome;
}

bool HoldsMultiByteSequence(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (utf8::SequenceLength(data + i, static_cast<int64_t>(size - i)) > 1) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Outcome codePage = CompileIn(data, size, teCodePage);
  const Outcome utf8 = CompileIn(data, size, teUTF8);
  if (!HoldsMultiByteSequence(data, size)) {
    FUZZ_CHECK(codePage.result == utf8.result);
    FUZZ_CHECK(codePage.code == utf8.code);
    FUZZ_CHECK(codePage.messages == utf8.messages);
    FUZZ_CHECK(codePage.offset == utf8.offset);
  }
  return 0;
}
