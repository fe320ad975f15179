// Templates from -e, -f and the operand: read, made phrases with -F,
// compiled one by one and joined; smart case from the terms' letters.
#include "cli/Templates.h"

#include <array>

#include "cli/Help.h"
#include "cli/TextFile.h"
#include "compiler/VYNREFINELEX.h"
#include "components/VYNRefineUnit.h"
#include "engine/Utf8Text.h"
#include "engine/VYNStrSupp.h"
#include "print/TemplateError.h"

namespace vyn::cli {
namespace {

// A template and where it came from, for its messages.
struct Source {
  std::string label;
  std::string text;
};

// "-e 'x y'": the option and the template as given, quoted.
std::string Quoted(const std::string& option, const std::string& text) { return option + " '" + text + "'"; }

// The bytes of the 8-bit code page that are upper-case letters: those
// that another byte upper-cases to.
const std::array<bool, 256>& UpperCaseBytes() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> upper{};
    for (int byte = 1; byte < 256; ++byte) {
      const std::string upperCased = VYNQWUpperCase(std::string(1, static_cast<char>(byte)));
      if (upperCased.size() == 1 && static_cast<unsigned char>(upperCased[0]) != byte) {
        upper[static_cast<unsigned char>(upperCased[0])] = true;
      }
    }
    return upper;
  }();
  return table;
}

bool HasUpperCase(std::string_view term) {
  if (Encoding() != teUTF8) {
    for (char byte : term) {
      if (UpperCaseBytes()[static_cast<unsigned char>(byte)]) return true;
    }
    return false;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(term.data());
  for (int64_t at = 0, size = static_cast<int64_t>(term.size()); at < size;) {
    const utf8::Decoded decoded = utf8::Decode(data + at, size - at);
    const utf8::Char c = decoded.c;
    // Keys are upper case in ASCII and folded (lower) case beyond it.
    if ((c >= 'A' && c <= 'Z') || (c >= 0x80 && !utf8::IsStray(c) && utf8::Key(c) != c)) return true;
    at += decoded.length;
  }
  return false;
}

// The sources' templates in order: -e (or -t) first, then each file's
// non-blank lines. False, explained, when a file cannot be read.
bool Gather(const TemplateSources& sources, const std::string& givenOption, std::vector<Source>& out) {
  for (const std::string& text : sources.given) out.push_back({Quoted(givenOption, text), text});
  for (const std::string& path : sources.files) {
    std::string text;
    std::string reason;
    if (!ReadTextFile(path, text, reason)) {
      DiagnosePath(path == "-" ? "-f -" : path, reason);
      return false;
    }
    const std::vector<std::string> lines = TextLines(text);
    for (size_t line = 0; line < lines.size(); ++line) {
      // A blank line would be a template that matches nothing to say.
      if (print::IsBlankTemplate(lines[line], Encoding())) continue;
      if (out.size() == kMaxTemplates) {
        Diagnose("too many templates (limit is " + std::to_string(kMaxTemplates) + ")");
        return false;
      }
      out.push_back({(path == "-" ? std::string("<stdin>") : path) + ":" + std::to_string(line + 1), lines[line]});
    }
  }
  return true;
}

}  // namespace

CLI::Option* AddTemplateSources(CLI::App& command, TemplateSources& sources, const std::string& given) {
  sources.givenOption = given.substr(0, given.find(','));
  HelpGroup group(command, kTemplateGroup);
  CLI::Option* option =
      command.add_option(given, sources.given, "A template; repeatable: a subject matches when one of them does")
          ->type_name("TEMPLATE")
          ->allow_extra_args(false);
  command.add_option("-f,--file", sources.files,
                     "Templates from FILE, one a line (blank lines left out; '-': standard input); repeatable")
      ->type_name("FILE")
      ->allow_extra_args(false);
  command.add_flag("-F,--fixed-strings", sources.fixed,
                   "Each template is one phrase, searched for as it is: quotes, operators and wildcards included");
  return option;
}

std::optional<std::string> FixedTemplate(const std::string& text) {
  if (text.find('"') == std::string::npos) return '"' + text + '"';
  if (text.find('\'') == std::string::npos) return '\'' + text + '\'';
  return std::nullopt;
}

bool HasUpperCaseTerm(const std::string& text) {
  for (const TVYNQTemplateToken& token : VYNQTemplateTokens(text, Encoding())) {
    if ((token.Token == kTokenWord || token.Token == kTokenPhrase) && HasUpperCase(token.Text)) return true;
  }
  return false;
}

bool FinalTemplate(const TemplateSources& sources, std::optional<std::string>& text, TemplateOptions& match) {
  std::vector<Source> templates;
  if (sources.Any()) {
    if (!Gather(sources, sources.givenOption, templates)) return false;
    if (templates.empty()) {
      text = kMatchesNothing;
      match.hints = false;
      return true;
    }
  } else if (text) {
    templates.push_back({"", *text});
  } else {
    return true;
  }
  for (Source& source : templates) {
    if (!sources.fixed) continue;
    std::optional<std::string> phrase = FixedTemplate(source.text);
    if (!phrase) {
      Diagnose((source.label.empty() ? "" : source.label + ": ") +
               "-F: a phrase cannot hold both a double and a single quote");
      return false;
    }
    // A fixed string of blanks is still blank.
    if (!print::IsBlankTemplate(source.text, Encoding())) source.text = *phrase;
  }
  if (match.smartCase) {
    match.matchCase = false;
    for (const Source& source : templates) match.matchCase = match.matchCase || HasUpperCaseTerm(source.text);
  }
  if (templates.size() == 1) {
    text = templates.front().text;
    return true;
  }
  std::string joined;
  for (const Source& source : templates) {
    TVYNRefine refine;
    ApplyTemplateOptions(match, refine);
    if (print::IsBlankTemplate(source.text, Encoding())) {
      Diagnose(source.label + ": " + std::string(print::kEmptyTemplate));
      return false;
    }
    if (!refine.ParseTemplate(source.text)) {
      DiagnoseTemplateError(refine, source.text, source.label);
      return false;
    }
    DiagnoseTemplateHints(source.text, match);
    joined += (joined.empty() ? "(" : " OR (") + source.text + ")";
  }
  match.hints = false;
  text = joined;
  return true;
}

}  // namespace vyn::cli
