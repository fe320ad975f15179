// vynsearch gui: the desktop search window, from the Qt module.
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Options.h"
#include "cli/QtModule.h"

namespace vyn::cli {
namespace {

// Starts the search window with the folders and encoding from the command line and waits for its
// result. AddGuiCommand collects the folders and, when the command is chosen, RunGui passes them
// on in a call record that also brings back any error text.
int RunGui(const std::vector<std::string>& dirs, const CommonOptions& common) {
  const qtmodule::Entry* module = OpenQtModule("gui");
  if (module == nullptr) return kExitError;
  qtmodule::GuiCall call;
  call.dirs = dirs;
  // Only an encoding asked for replaces the window's own setting.
  call.encodingGiven = common.encoding.has_value();
  if (common.encoding) call.encoding = *common.encoding;
  // Only kFailed counts as an error; however else the window ends, the exit status is kExitMatch.
  if (module->runGui(call) == qtmodule::kFailed) {
    Diagnose("gui: " + call.error);
    return kExitError;
  }
  return kExitMatch;
}

}  // namespace

void AddGuiCommand(CommandContext& context) {
  auto dirs = std::make_shared<std::vector<std::string>>();
  CLI::App* command = context.app.add_subcommand(
      "gui",
      "Open the desktop search window: folders, names, a template (edited with the Visual Search "
      "Builder), options and filters on top, the files found below as they come, a preview with "
      "the hits marked beside them. DIRs replace the folders remembered from the last time; the "
      "settings are kept in $XDG_CONFIG_HOME/vynsearch/search.form.");
  command->add_option("DIR", *dirs, "Folders to search")->type_name("");
  AddEncodingOption(*command, context.common);
  // Replaces the shared help text, so the option must already have been added above.
  command->get_option("--encoding")
      ->description("Read templates and files as utf-8 or as the 8-bit code page cp1252 (default: the "
                    "window's own setting, utf-8 until it is changed there)");
  // Captured by reference and read only when the command runs, after parsing has filled in the
  // encoding; the context must live until then.
  CommonOptions& common = context.common;
  WhenChosen(*command, context, dirs.get(), [dirs, &common] { return RunGui(*dirs, common); });
}

}  // namespace vyn::cli
