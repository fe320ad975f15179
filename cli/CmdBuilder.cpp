// vynsearch builder: opens the Visual Search Builder on a template; OK
// prints the edited template (and the options with --json).
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "components/VYNRefineUnit.h"

#ifdef VYN_HAVE_BUILDER
#include <QApplication>

#include "builder/VYNRVEFormUnit.h"
#endif

namespace vyn::cli {
namespace {

struct BuilderOptions {
  std::string templateText;
  TemplateOptions match;
  bool tree = false;
  bool json = false;
};

#ifdef VYN_HAVE_BUILDER
// Qt aborts the process when it finds no display; say so instead.
bool HaveDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int RunBuilder(const BuilderOptions& options) {
  if (!HaveDisplay()) {
    Diagnose("builder: no display to open the dialog on (set DISPLAY or QT_QPA_PLATFORM)");
    return kExitError;
  }
  int argc = 1;
  char name[] = "vynsearch";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  InstallQtHost();

  TVYNRefine refine;
  refine.SetTemplate(options.templateText);
  ApplyTemplateOptions(options.match, refine);
  TVYNQDialogOptions dialog = refine.DlgBuilderOptions();
  if (options.tree) dialog.Exclude(vboSimpleInterface);
  refine.SetDlgBuilderOptions(dialog);
  if (!refine.ShowDialog()) return kExitNoMatch;

  if (options.json) {
    Output::Get().JsonLine({{"template", JsonText(refine.Template())},
                            {"matchCase", refine.MatchCase()},
                            {"wholeWords", refine.WholeWordsOnly()}});
  } else {
    Output::Get().Line(refine.Template());
  }
  return kExitMatch;
}
#else
int RunBuilder(const BuilderOptions&) {
  Diagnose("builder: this vynsearch was built without the Qt 6 dialog");
  return kExitError;
}
#endif

}  // namespace

void AddBuilderCommand(CommandContext& context) {
  auto options = std::make_shared<BuilderOptions>();
  CLI::App* command = context.app.add_subcommand(
      "builder",
      "Open the Visual Search Builder on TEMPLATE. OK prints the edited template and exits 0; "
      "Cancel exits 1.");
  command->add_option("TEMPLATE", options->templateText, "The template to start from");
  AddTemplateOptions(*command, options->match, kCaseOptions | kWholeWordsOption);
  command->add_flag("--tree", options->tree, "Open the tree interface instead of the text one");
  command->add_flag("--json", options->json,
                    "Print {\"template\":...,\"matchCase\":...,\"wholeWords\":...} on OK");
  command->callback([&context, options] { context.run = [options] { return RunBuilder(*options); }; });
}

}  // namespace vyn::cli
