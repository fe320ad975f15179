// Checking a template as it is typed: the compilation the file search will
// run, and where it stopped when the text does not compile; the same
// compilation for the hits shown after a search.
#include <algorithm>

#include "components/VYNRefineUnit.h"
#include "gui/VYNSearchWindow.h"

namespace vyn {

TVYNTemplateCheck CheckTemplate(const std::string& text, bool matchCase, TVYNQTextEncoding encoding) {
  TVYNTemplateCheck check;
  TVYNRefine refine;
  refine.SetMatchCase(matchCase);
  refine.SetTextEncoding(encoding);
  check.valid = refine.ParseTemplate(text);
  if (check.valid) return check;
  check.message = refine.ParseMessages().Count() > 0 ? refine.ParseMessages()[0] : "syntax error";
  check.offset = static_cast<size_t>(std::clamp<int32_t>(refine.ParseErrorOffset(), 0, static_cast<int32_t>(text.size())));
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
