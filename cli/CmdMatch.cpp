// vynsearch match: runs template code against texts, files or standard input.
#include "cli/Cli.h"

namespace vyn::cli {

void AddMatchCommand(CommandContext& context) {
  CLI::App* command = context.app.add_subcommand("match", "Match template code against texts or files");
  AddColorOption(*command, context.common);
  command->callback([&context] { context.run = [] { return kExitNoMatch; }; });
}

}  // namespace vyn::cli
