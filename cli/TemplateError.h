// Messages that point: where in a template its compilation stopped, shown
// as the template with a caret under that place, and a hint for the common
// mistakes. The compiler's own messages stay as they are; this adds to them.
// find -t, grep, match and compile all explain a bad template through here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "components/VYNSearchBase.h"

namespace vyn {
class TVYNRefine;
}

namespace vyn::cli {

struct TemplateError {
  // The compiler's messages, as it wrote them ("syntax error at line 2").
  std::vector<std::string> messages;
  // The byte offset in the template at which the parser stopped (the
  // template's length for its end).
  int32_t offset = 0;
  // Where that is as a person counts: the template's line, from 1, and the
  // column in it, from 1, in characters (display columns: wide characters
  // take two) in UTF-8 mode, in bytes in the 8-bit mode. A control
  // character shows as ^X and takes two.
  int32_t line = 1;
  int32_t column = 1;
  // The line as shown (cut around the caret when it is long) and the
  // caret's column under it.
  std::string excerpt;
  int32_t caret = 1;
  // What the common mistake there is and how to mend it; empty when the
  // place shows no common mistake.
  std::string hint;
};

// Returns the explanation of refine's last compilation, which failed, of
// text: what refine.ParseTemplate(text) was given, read in refine's
// encoding.
TemplateError ExplainTemplateError(const TVYNRefine& refine, std::string_view text);

// Returns the lines that follow the messages: the excerpt, the caret line
// and, when there is one, "hint: ...", each ending with a line feed.
std::string ExplanationText(const TemplateError& error);

// Writes the messages ("vynsearch: syntax error at line 2") and the
// explanation on standard error.
void DiagnoseTemplateError(const TemplateError& error);

// Returns {"offset":N,"line":N,"column":N,"hint":TEXT or null}.
nlohmann::ordered_json TemplateErrorJson(const TemplateError& error);

}  // namespace vyn::cli
