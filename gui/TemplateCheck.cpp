// Checking a template as it is typed: the compilation the file search will
// run, and where and why it stopped when the text does not compile, or what
// a template that compiles may not mean, as the command explains them; the
// same compilation for the hits shown after a search.
#include "components/VYNRefineUnit.h"
#include "gui/VYNSearchWindow.h"
#include "print/TemplateError.h"

namespace vyn {

TVYNTemplateCheck CheckTemplate(const std::string& text, bool matchCase, TVYNQTextEncoding encoding) {
  TVYNTemplateCheck check;
  TVYNRefine refine;
  refine.SetMatchCase(matchCase);
  refine.SetTextEncoding(encoding);
  check.valid = refine.ParseTemplate(text);
  if (check.valid) {
    // An empty field searches by names and filters alone, as the file
    // search does with no template; one of blanks only is refused.
    check.blank = !text.empty() && print::IsBlankTemplate(text, encoding);
    if (check.blank) check.explanation = std::string(print::kEmptyTemplate);
    for (const print::TemplateHint& hint : print::TemplateHints(text, encoding)) {
      check.explanation += print::ExplanationText(hint.place, hint.hint);
    }
    if (!check.explanation.empty() && check.explanation.back() == '\n') check.explanation.pop_back();
    return check;
  }
  // The window's text is typed as characters and stored in the encoding
  // chosen: its 8-bit bytes are no UTF-8 read one by one.
  const print::TemplateError error = print::ExplainTemplateError(refine, text, "");
  check.message = print::PlacedMessage(error.messages.empty() ? "syntax error" : error.messages.front(), error.place);
  check.offset = static_cast<size_t>(error.place.offset);
  check.explanation = check.message + "\n" + print::ExplanationText(error.place, error.hint);
  check.explanation.pop_back();
  return check;
}

bool CompileMatchSettings(const TVYNMatchSettings& settings, TVYNRefine& refine) {
  refine.SetMatchCase(settings.matchCase);
  refine.SetWholeWordsOnly(settings.wholeWords);
  refine.SetNearestLength(settings.nearest);
  refine.SetTextEncoding(settings.encoding);
  return refine.ParseTemplate(settings.templateText);
}

}  // namespace vyn
