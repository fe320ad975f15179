// Checking a template as it is typed: the compilation the file search will
// run, and where the text stops making sense when it does not compile.
#include <algorithm>
#include <limits>

#include "compiler/VYNREFINELEX.h"
#include "compiler/VYNREFINEParser.h"
#include "components/VYNRefineUnit.h"
#include "gui/VYNSearchWindow.h"

namespace vyn {
namespace {

// The template lexer, noting where in the input each token ends and how
// long it is: the token the parser fails at is the last one it read.
class TTokenPlaceLex : public TVYNREFINELEXLex {
 public:
  explicit TTokenPlaceLex(TYVCLStream* stream) : TVYNREFINELEXLex(stream), stream_(stream) {}
  int32_t yylex() override {
    const int32_t token = TVYNREFINELEXLex::yylex();
    // At the end the lexer has emptied its input: the place is the end.
    start_ = token == kTokenEnd ? std::numeric_limits<int64_t>::max()
                                : stream_->InputStream().Position() - GetTextLen();
    return token;
  }
  int64_t TokenStart() const { return start_; }

 private:
  TYVCLStream* stream_;
  int64_t start_ = 0;
};

}  // namespace

TVYNTemplateCheck CheckTemplate(const std::string& text, bool matchCase, TVYNQTextEncoding encoding) {
  TVYNTemplateCheck check;
  TVYNRefine refine;
  refine.SetMatchCase(matchCase);
  refine.SetTextEncoding(encoding);
  check.valid = refine.ParseTemplate(text);
  if (check.valid) return check;
  check.message = refine.ParseMessages().Count() > 0 ? refine.ParseMessages()[0] : "syntax error";

  // The same text once more, as typed, to learn the place.
  TYVCLStream stream;
  TTokenPlaceLex lex(&stream);
  TVYNREFINEParser parser(&lex);
  stream.LoadTemplate(text);
  parser.yyparse();
  check.offset = static_cast<size_t>(std::clamp<int64_t>(lex.TokenStart(), 0, static_cast<int64_t>(text.size())));
  return check;
}

}  // namespace vyn
