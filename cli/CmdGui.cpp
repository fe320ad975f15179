// vynsearch gui: the desktop search window, from the Qt module.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/QtModule.h"

namespace vyn::cli {
namespace {

struct GuiOptions {
  std::vector<std::string> dirs;
  std::optional<TVYNQTextEncoding> encoding;
};

int RunGui(const GuiOptions& options) {
  const qtmodule::Entry* module = OpenQtModule("gui");
  if (module == nullptr) return kExitError;
  qtmodule::GuiCall call;
  call.dirs = options.dirs;
  call.encodingGiven = options.encoding.has_value();
  if (options.encoding) call.encoding = *options.encoding;
  if (module->runGui(call) == qtmodule::kFailed) {
    Diagnose("gui: " + call.error);
    return kExitError;
  }
  return kExitMatch;
}

}  // namespace

void AddGuiCommand(CommandContext& context) {
  auto options = std::make_shared<GuiOptions>();
  CLI::App* command = context.app.add_subcommand(
      "gui",
      "Open the desktop search window: folders, names, a template (edited with the Visual Search "
      "Builder), options and filters on top, the files found below as they come, a preview with "
      "the hits marked beside them. DIRs replace the folders remembered from the last time; the "
      "settings are kept in $XDG_CONFIG_HOME/vynsearch/search.form.");
  command->add_option("DIR", options->dirs, "Folders to search")->type_name("");
  AddEncodingOption(*command, options->encoding,
                    "Read templates and files as utf-8 or cp1252 (default: the window's own setting, "
                    "utf-8 until it is changed)");
  command->callback([&context, options] { context.run = [options] { return RunGui(*options); }; });
}

}  // namespace vyn::cli
