// The configuration file, as ripgrep reads RIPGREP_CONFIG_PATH: the file
// VYNSEARCH_CONFIG_PATH names holds default arguments, one a line, which
// come before those of the command line (so that the command line's win
// where the last one given wins); --no-config leaves it unread. Lines
// under "[grep]" (or "[find]", "[index update]"...) are for that
// subcommand alone; the others go to every subcommand that has the option,
// and an option that no subcommand has is an error naming its line.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyn::cli {

inline constexpr const char* kConfigVariable = "VYNSEARCH_CONFIG_PATH";
inline constexpr const char* kNoConfigOption = "--no-config";

// One argument of the file and where it stands: the subcommand its section
// names ("" before any section), and its line, from 1.
struct ConfigArgument {
  std::string text;
  std::string section;
  int line = 0;
};

struct ConfigFile {
  std::string path;
  std::vector<ConfigArgument> arguments;
};

// The file the variable names, read: blank lines and lines starting with
// '#' left out, blanks around each line cut. nullopt when the variable is
// unset or empty, or (after a message naming the file) when the file
// cannot be read; then the command goes on without it, as ripgrep does.
std::optional<ConfigFile> ReadConfig();

// The arguments of config meant for command, whose path of names is
// section ("grep", "index update"), in their order. An option command does
// not have (or has only to refuse it, in no help group) is left out, with its value, where knownElsewhere says another
// subcommand has it; else it is a usage error naming the file and line, as
// is a line that is no option (nor the value of the option before it).
// Each argument is paired with the line it came from.
std::vector<std::pair<std::string, int>> ConfigArgumentsFor(
    const ConfigFile& config, const CLI::App& command, const std::string& section,
    const std::function<const CLI::Option*(const std::string& name)>& knownElsewhere);

// The name an argument looks an option up by: "--color" for
// "--color=always", "-C" for "-C3" or "-uu"; empty for no option.
std::string OptionName(const std::string& argument);

// Adds --no-config to command and every subcommand below it.
void AddNoConfigOption(CLI::App& command);

// Whether args (the command line without the program) ask for no
// configuration: --no-config before any "--".
bool NoConfigAsked(const std::vector<std::string>& args);

}  // namespace vyn::cli
