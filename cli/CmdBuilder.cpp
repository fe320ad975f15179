// vynsearch builder: opens the Visual Search Builder on a template; OK
// prints the edited template (and the options with --json). The dialog
// lives in the Qt module, which is opened only here and for `gui`.
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/QtModule.h"

namespace vyn::cli {
namespace {

// Hands the template and its matching options to the dialog and turns the dialog's answer into
// output and an exit status. AddBuilderCommand binds the flags to one shared options struct; once
// the command is chosen, RunBuilder copies them into a call record. That record travels both ways:
// it takes the inputs to the module and brings back the edited template or the error text.
struct BuilderOptions {
  std::string templateText;
  TemplateOptions match;
  bool tree = false;
  bool json = false;
};

int RunBuilder(const BuilderOptions& options) {
  const qtmodule::Entry* module = OpenQtModule("builder");
  if (module == nullptr) return kExitError;
  qtmodule::BuilderCall call;
  call.templateText = options.templateText;
  call.matchCase = options.match.matchCase;
  call.wholeWords = options.match.wholeWords;
  call.tree = options.tree;
  call.encoding = Encoding();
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
    // Both switches are reported from the result fields, not from the options passed in, so they
    // belong to the template printed beside them.
    Output::Get().JsonLine({{"template", JsonText(call.resultTemplate)},
                            {"matchCase", call.resultMatchCase},
                            {"wholeWords", call.resultWholeWords}});
  } else {
    Output::Get().Line(call.resultTemplate);
  }
  return kExitMatch;
}

}  // namespace

void AddBuilderCommand(CommandContext& context) {
  // Parsing fills these fields after this function has returned, so the lambda's copy of the
  // pointer has to keep them alive until the run.
  auto options = std::make_shared<BuilderOptions>();
  CLI::App* command = context.app.add_subcommand(
      "builder",
      "Open the Visual Search Builder on TEMPLATE. OK prints the edited template and exits 0; "
      "Cancel exits 1.");
  command->add_option("TEMPLATE", options->templateText, "The template to start from");
  // Limited to case and whole words, the two matching settings RunBuilder puts into the call.
  AddTemplateOptions(*command, options->match, kCaseOptions | kWholeWordsOption);
  command->add_flag("--tree", options->tree, "Open the tree interface instead of the text one");
  command->add_flag("--json", options->json,
                    "Print {\"template\":...,\"matchCase\":...,\"wholeWords\":...} on OK");
  AddEncodingOption(*command, context.common);
  WhenChosen(*command, context, nullptr, [options] { return RunBuilder(*options); });
}

}  // namespace vyn::cli
