// The command's side of the Qt module (gui/QtModule.h): opening it for the
// subcommands that need Qt, and the options `builder` and `gui` share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/Cli.h"
#include "gui/QtModule.h"

namespace vyn::cli {

// Where the command looks for the module.
std::string QtModulePath();
// Opens the module; on failure writes "vynsearch: COMMAND: why" and returns
// null.
const qtmodule::Entry* OpenQtModule(std::string_view command);

// UTF-8 when the locale's character set is UTF-8 (LC_ALL, then LC_CTYPE,
// then LANG), the 8-bit code page otherwise.
TVYNQTextEncoding LocaleEncoding();
// Adds --encoding=utf-8|cp1252.
void AddEncodingOption(CLI::App& command, std::optional<TVYNQTextEncoding>& encoding,
                       const std::string& description);

}  // namespace vyn::cli
