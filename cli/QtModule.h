// The command's side of the Qt module (gui/QtModule.h): opening it for the
// subcommands that need Qt.
#pragma once

#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "module/QtModule.h"

namespace vyn::cli {

// Where the command looks for the module.
std::string QtModulePath();
// Opens the module; on failure writes "vynsearch: COMMAND: why" and returns
// null.
const qtmodule::Entry* OpenQtModule(std::string_view command);

}  // namespace vyn::cli
