// Messages that point: where in a template its compilation stopped, shown
// as the template with a caret under that place, and a hint for the common
// mistakes; the same for what a template that compiles may not mean as its
// writer meant it. The compiler's own messages stay as they are; this adds
// to them. The command (find -t, grep, match, compile) and the search
// window explain a template through here.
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

namespace vyn::print {

// What a template is refused for before it is compiled: it holds no token,
// only blanks or nothing at all.
inline constexpr std::string_view kEmptyTemplate = "the template is empty";

// How the hint of a template that fails in the 8-bit mode and holds bytes
// above 127 names the switch to UTF-8, in the command.
inline constexpr std::string_view kUtf8SwitchOption = "give --encoding=utf-8";

// A place in a template, as a person counts it and as an excerpt shows it.
struct TemplatePlace {
  // The byte offset in the template (its length for its end).
  int32_t offset = 0;
  // The template's line, from 1, and the column in it, from 1, in
  // characters (display columns: wide characters take two) in UTF-8 mode,
  // in bytes in the 8-bit mode. A control character shows as ^X and takes
  // two.
  int32_t line = 1;
  int32_t column = 1;
  // The template holds one line (line feeds at its end do not count), and
  // the place is its end.
  bool oneLine = true;
  bool atEnd = false;
  // The line as shown (cut around the caret when it is long) and the
  // caret's column under it.
  std::string excerpt;
  int32_t caret = 1;
};

struct TemplateError {
  // The compiler's messages, as it wrote them ("syntax error at line 2").
  std::vector<std::string> messages;
  // Where the parser stopped.
  TemplatePlace place;
  // What the common mistake there is and how to mend it; empty when the
  // place shows no common mistake.
  std::string hint;
};

// Returns the explanation of refine's last compilation, which failed, of
// text: what refine.ParseTemplate(text) was given, read in refine's
// encoding. utf8Switch says how to ask for UTF-8 where the hint names it;
// empty, for text that cannot be UTF-8 read as bytes, the hint never does.
TemplateError ExplainTemplateError(const TVYNRefine& refine, std::string_view text,
                                   std::string_view utf8Switch = kUtf8SwitchOption);

// Returns a compiler's message with its place in the words of the
// template rather than of the lexer, which counts a line feed behind the
// template: "syntax error at the end of the template", "... at column 6",
// and "... at line 2, column 3" only for a template of several lines. A
// message that names no line is returned as it is.
std::string PlacedMessage(std::string_view message, const TemplatePlace& place);

// A remark on a template that compiles, at a place where it may not say
// what its writer meant.
struct TemplateHint {
  TemplatePlace place;
  std::string hint;
};

// Returns the remarks on text, which compiles, in order: a '-' between two
// word characters with no blank, which makes a hyphenated word (e-mail,
// 2024-05-02) an AND NOT.
std::vector<TemplateHint> TemplateHints(std::string_view text, TVYNQTextEncoding encoding);

// True when text holds no token: only blanks, tabs, line feeds, form feeds
// and carriage returns, or nothing.
bool IsBlankTemplate(std::string_view text, TVYNQTextEncoding encoding);

// Returns the lines that show a place: the excerpt, the caret line and,
// when hint is not empty, "hint: ...", each ending with a line feed.
std::string ExplanationText(const TemplatePlace& place, std::string_view hint);

// Returns {"offset":N,"line":N,"column":N,"hint":TEXT or null}.
nlohmann::ordered_json TemplateErrorJson(const TemplateError& error);

}  // namespace vyn::print
