// vynsearch builder: opens the Visual Search Builder on a template; OK
// prints the edited template (and the options with --json). The dialog
// lives in the Qt module, which is opened only here and for `gui`.
#include <memory>
#include <optional>
#include <string>

#include "cli/Cli.h"
#include "cli/QtModule.h"

namespace vyn::cli {
namespace {

struct BuilderOptions {
  std::string templateText;
  bool matchCase = false;
  bool wholeWords = false;
  bool tree = false;
  bool json = false;
  std::optional<TVYNQTextEncoding> encoding;
};

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    const auto second = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0x80);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
        (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The template as a JSON string: in UTF-8 mode its text when it is well
// formed, else (and always in the 8-bit mode) byte for byte.
std::string JsonText(const std::string& text, TVYNQTextEncoding encoding) {
  return encoding == teUTF8 && IsUtf8(text) ? text : JsonBytes(text);
}

int RunBuilder(const BuilderOptions& options) {
  const qtmodule::Entry* module = OpenQtModule("builder");
  if (module == nullptr) return kExitError;
  qtmodule::BuilderCall call;
  call.templateText = options.templateText;
  call.matchCase = options.matchCase;
  call.wholeWords = options.wholeWords;
  call.tree = options.tree;
  call.encoding = options.encoding.value_or(LocaleEncoding());
  switch (module->runBuilder(call)) {
    case qtmodule::kConfirmed:
      break;
    case qtmodule::kCancelled:
      return kExitNoMatch;
    case qtmodule::kFailed:
      Diagnose("builder: " + call.error);
      return kExitError;
  }
  if (options.json) {
    Output::Get().JsonLine({{"template", JsonText(call.resultTemplate, call.encoding)},
                            {"matchCase", call.resultMatchCase},
                            {"wholeWords", call.resultWholeWords}});
  } else {
    Output::Get().Line(call.resultTemplate);
  }
  return kExitMatch;
}

}  // namespace

void AddBuilderCommand(CommandContext& context) {
  auto options = std::make_shared<BuilderOptions>();
  CLI::App* command = context.app.add_subcommand(
      "builder",
      "Open the Visual Search Builder on TEMPLATE. OK prints the edited template and exits 0; "
      "Cancel exits 1.");
  command->add_option("TEMPLATE", options->templateText, "The template to start from");
  command->add_flag("-s,--case-sensitive,--match-case", options->matchCase,
                    "Start with Match Case checked");
  command->add_flag("-w,--whole-words", options->wholeWords, "Start with Whole Words checked");
  command->add_flag("--tree", options->tree, "Open the tree interface instead of the text one");
  command->add_flag("--json", options->json,
                    "Print {\"template\":...,\"matchCase\":...,\"wholeWords\":...} on OK");
  AddEncodingOption(*command, options->encoding, "Read the template as utf-8 or cp1252 (default: from the locale)");
  command->callback([&context, options] { context.run = [options] { return RunBuilder(*options); }; });
}

}  // namespace vyn::cli
