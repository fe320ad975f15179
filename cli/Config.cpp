// Reading the configuration file, and choosing its arguments for the
// subcommand that runs.
#include "cli/Config.h"

#include <cstdlib>

#include "cli/Cli.h"
#include "cli/Help.h"
#include "cli/TextFile.h"

namespace vyn::cli {
namespace {

std::string Trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

// A usage error at the line of the file.
[[noreturn]] void Refuse(const ConfigFile& config, int line, const std::string& what) {
  throw CLI::ValidationError(config.path + ":" + std::to_string(line) + ": " + what);
}

// Whether option, given as argument, takes its value from the next line.
bool TakesNextLine(const CLI::Option& option, const std::string& argument) {
  // A flag expects no value (CLI11 keeps a type size for flags too).
  if (option.get_expected_max() == 0) return false;
  if (argument.starts_with("--")) return argument.find('=') == std::string::npos;
  return argument.size() == 2;  // "-C", not "-C3"
}

}  // namespace

std::string OptionName(const std::string& argument) {
  if (argument.size() < 2 || argument[0] != '-' || argument == "--") return {};
  if (argument[1] == '-') return argument.substr(0, argument.find('='));
  return argument.substr(0, 2);
}

std::optional<ConfigFile> ReadConfig() {
  const char* path = std::getenv(kConfigVariable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  ConfigFile config{path, {}};
  std::string text;
  std::string reason;
  if (!ReadTextFile(config.path, text, reason)) {
    DiagnosePath(config.path, reason + " (the configuration file " + kConfigVariable + " names; left out)");
    return std::nullopt;
  }
  const std::vector<std::string> lines = TextLines(text);
  std::string section;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string line = Trimmed(lines[i]);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      section = Trimmed(line.substr(1, line.size() - 2));
      continue;
    }
    config.arguments.push_back({line, section, static_cast<int>(i + 1)});
  }
  return config;
}

std::vector<std::pair<std::string, int>> ConfigArgumentsFor(
    const ConfigFile& config, const CLI::App& command, const std::string& section,
    const std::function<const CLI::Option*(const std::string& name)>& knownElsewhere) {
  std::vector<std::pair<std::string, int>> chosen;
  const std::vector<ConfigArgument>& arguments = config.arguments;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const ConfigArgument& argument = arguments[i];
    const bool general = argument.section.empty();
    if (!general && argument.section != section) continue;
    const std::string name = OptionName(argument.text);
    if (name.empty()) {
      Refuse(config, argument.line,
             "not an option: " + argument.text + " (the file holds options, one a line, each value on its "
             "option's line or the next)");
    }
    if (name == kNoConfigOption) continue;
    // An option of no help group only refuses its name (match's --index,
    // grep's -P): the subcommand has no such option.
    const CLI::Option* option = command.get_option_no_throw(name);
    if (option != nullptr && option->get_group().empty()) option = nullptr;
    const CLI::Option* known = option != nullptr ? option : general ? knownElsewhere(name) : nullptr;
    if (known == nullptr) {
      Refuse(config, argument.line,
             "no subcommand" + std::string(general ? "" : " " + section) + " has the option " + name);
    }
    const bool valueNext = TakesNextLine(*known, argument.text) && i + 1 < arguments.size() &&
                           arguments[i + 1].section == argument.section;
    // Else the command line's first argument would be taken for it.
    if (TakesNextLine(*known, argument.text) && !valueNext && known->get_expected_min() > 0) {
      const std::string sameLine = name + (name.starts_with("--") ? "=VALUE" : "VALUE");
      Refuse(config, argument.line, name + ": no value (give it on the option's line, " + sameLine + ", or on the next)");
    }
    if (option != nullptr) {
      chosen.emplace_back(argument.text, argument.line);
      if (valueNext) chosen.emplace_back(arguments[i + 1].text, arguments[i + 1].line);
    }
    if (valueNext) ++i;
  }
  return chosen;
}

void AddNoConfigOption(CLI::App& command) {
  command.add_flag_callback(kNoConfigOption, [] {}, std::string("Read no configuration file (") + kConfigVariable +
                                                        " names one)")
      ->group(kOtherGroup);
  for (CLI::App* sub : command.get_subcommands({})) AddNoConfigOption(*sub);
}

bool NoConfigAsked(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == kNoConfigOption) return true;
  }
  return false;
}

}  // namespace vyn::cli
