// The vynsearch command: one binary with a subcommand per component.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <string_view>
#include <vector>

#include "cli/Cli.h"
#include "cli/Config.h"
#include "cli/Help.h"
#include "cli/Options.h"
#include "cli/Revision.h"
#include "io/Descriptor.h"

namespace {

std::string UsageText(const std::string& message, const std::string& command) {
  return "vynsearch: " + message + "\nTry '" + command + " --help'\n";
}

// The subcommands the user chose, as the help they would read names them
// ("vynsearch grep"), and the last of them.
std::pair<std::string, const CLI::App*> ChosenCommand(const CLI::App* app) {
  std::string command = "vynsearch";
  for (const CLI::App* at = app;;) {
    const std::vector<const CLI::App*> chosen = at->get_subcommands([](const CLI::App*) { return true; });
    const auto parsed = std::find_if(chosen.begin(), chosen.end(), [](const CLI::App* sub) { return sub->parsed(); });
    if (parsed == chosen.end()) return {command, at};
    at = *parsed;
    command += " " + at->get_name();
  }
}

// CLI11's "--color: 1 required WHEN:{auto,always,never} missing" as the
// command says it: every name of the option and what it needs ("--color:
// needs WHEN: auto, always or never"); other messages as they are.
std::string MissingValueText(const CLI::App& command, const std::string& message) {
  constexpr std::string_view kRequired = " required ";
  constexpr std::string_view kMissing = " missing";
  const size_t nameEnd = message.find(": ");
  const size_t required = message.find(kRequired);
  if (!message.starts_with('-') || nameEnd == std::string::npos || required == std::string::npos ||
      required < nameEnd || !message.ends_with(kMissing) ||
      message.find_first_not_of("0123456789", nameEnd + 2) != required) {
    return message;
  }
  const std::string name = message.substr(0, nameEnd);
  const CLI::Option* option = command.get_option_no_throw(name);
  std::string names = option != nullptr ? option->get_name(false, true) : name;
  std::replace(names.begin(), names.end(), ',', '/');
  const size_t wantedStart = required + kRequired.size();
  std::string wanted = message.substr(wantedStart, message.size() - kMissing.size() - wantedStart);
  const size_t choices = wanted.find(":{");
  if (choices != std::string::npos && wanted.back() == '}') {
    std::string list = wanted.substr(choices + 2, wanted.size() - choices - 3);
    wanted.resize(choices);
    const size_t last = list.rfind(',');
    if (last != std::string::npos) list.replace(last, 1, " or ");
    for (size_t at = list.find(','); at != std::string::npos; at = list.find(',', at + 2)) list.replace(at, 1, ", ");
    wanted += ": " + list;
  }
  return names + ": needs " + wanted;
}

// One error line and a pointer to the chosen subcommand's help, then exit
// status 2.
std::string UsageFailure(const CLI::App* app, const CLI::Error& error) {
  const auto [command, chosen] = ChosenCommand(app);
  return UsageText(MissingValueText(*chosen, error.what()), command);
}

std::string VersionText(const vyn::cli::CommonOptions& common) {
  using namespace vyn::cli;
  const LocaleChoice locale = EncodingFromLocale();
  const std::string source = common.encoding ? std::string("--encoding") : locale.source;
  std::string text = std::string("vynsearch ") + VYN_VERSION + "\n";
  if (!std::string_view(VYN_REVISION).empty()) text += std::string("git revision: ") + VYN_REVISION + "\n";
  return text + "encoding: " + std::string(EncodingName(common.encoding.value_or(locale.encoding))) + " (" +
         source + ")";
}

using AddCommand = void (*)(vyn::cli::CommandContext&);
struct Subcommand {
  std::string_view name;
  AddCommand add;
};

// In the order --help lists them.
const std::vector<Subcommand>& AllSubcommands() {
  using namespace vyn::cli;
  static const std::vector<Subcommand> subcommands = {
      {"match", AddMatchCommand}, {"tokens", AddTokensCommand}, {"compile", AddCompileCommand},
      {"find", AddFindCommand},   {"grep", AddGrepCommand},     {"builder", AddBuilderCommand},
      {"gui", AddGuiCommand},     {"index", AddIndexCommand},
  };
  return subcommands;
}

std::string SubcommandNames() {
  std::string names;
  for (const Subcommand& command : AllSubcommands()) names += (names.empty() ? "" : ", ") + std::string(command.name);
  return names;
}

// Where the subcommand's name stands in args (the command line without
// the program), or args' size for none: the first argument that is no
// option, the value of --encoding passed over.
size_t SubcommandAt(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") break;
    if (arg == "--encoding") {
      ++i;
      continue;
    }
    if (arg.empty() || arg.front() != '-') return i;
  }
  return args.size();
}

// The subcommands the command line needs: setting up the options of all
// of them costs more than the rest of start-up. Only the one the command
// line names is set up, and none for a plain --version; help without a
// subcommand gets them all, so that it lists them. A name that is no
// subcommand is a usage error that says so.
std::vector<Subcommand> Needed(const std::vector<std::string>& args) {
  const size_t at = SubcommandAt(args);
  if (at == args.size()) {
    for (const std::string& arg : args) {
      if (arg == "-h" || arg == "--help") return AllSubcommands();
      if (arg == "-V" || arg == "--version") return {};
    }
    throw CLI::ValidationError("give a subcommand: " + SubcommandNames());
  }
  for (const Subcommand& command : AllSubcommands()) {
    if (command.name == args[at]) return {command};
  }
  throw CLI::ValidationError("unknown subcommand '" + args[at] + "' (the subcommands: " + SubcommandNames() + ")");
}

// The app with the subcommands named, and what they share.
struct CommandLine {
  CLI::App app{"Boolean template search: templates such as "
               "'report* AND (memo OR letter) AND NOT old' over texts, streams and files.",
               "vynsearch"};
  vyn::cli::CommonOptions common;
  vyn::cli::CommandContext context{app, common, nullptr};

  explicit CommandLine(const std::vector<Subcommand>& subcommands) {
    using namespace vyn::cli;
    app.formatter(MakeHelpFormatter());
    AddEncodingOption(app, common);
    app.set_version_flag("-V,--version", [this] { return VersionText(common); });
    app.require_subcommand(1);
    app.failure_message(UsageFailure);
    app.footer(
        "Text is read as utf-8 unless the locale's character set (the first of LC_ALL, LC_CTYPE "
        "and LANG that is set) is one of one byte a character, such as ISO-8859-1, CP1252 or "
        "KOI8-R: then as the 8-bit code page cp1252. C, POSIX and no locale at all mean utf-8. "
        "--encoding overrides the locale, and --version says which is in force.\n"
        "JSON output (--json) is one object per line. In utf-8 mode its strings are text, and a "
        "value that is not well-formed UTF-8 (a file name, a term, a found text) is written as "
        "{\"bytes\":\"BASE64\"} holding its bytes in standard base64. In cp1252 mode each "
        "character of a string is the byte of the same code (0x80 to 0xFF as \\u0080 to \\u00ff). "
        "--code reads strings the same way (in utf-8 mode also {\"bytes\":...} and {\"text\":...}).\n"
        "Default options come from the file VYNSEARCH_CONFIG_PATH names, one a line, before those "
        "of the command line; --no-config leaves it out.\n"
        "'--' ends the options wherever it stands. 'man vynsearch' tells the whole of it.");
    for (const Subcommand& command : subcommands) command.add(context);
    AddNoConfigOption(app);
  }

  // Parses args (the command line without the program, "--" and what
  // follows it taken off); raises what CLI11 raises.
  void Parse(const std::vector<std::string>& args) {
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  }
};

// The subcommand named at args[at], and below it the one that follows
// when it has subcommands ("index update"), with where its arguments
// start in args.
struct Chosen {
  CLI::App* command = nullptr;
  std::string section;
  size_t end = 0;
};
CLI::App* SubcommandNamed(CLI::App& app, const std::string& name) {
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

Chosen ChosenAt(CLI::App& app, const std::vector<std::string>& args, size_t at) {
  Chosen chosen;
  if (at == args.size()) return chosen;
  chosen.command = SubcommandNamed(app, args[at]);
  chosen.section = args[at];
  chosen.end = at + 1;
  if (chosen.command == nullptr) return chosen;
  if (chosen.end < args.size()) {
    if (CLI::App* nested = SubcommandNamed(*chosen.command, args[chosen.end])) {
      chosen.command = nested;
      chosen.section += " " + args[chosen.end];
      ++chosen.end;
    }
  }
  return chosen;
}

// What is wrong with the command line of a subcommand that has its own
// subcommands when it names none of them ("index", "index frob"), the
// arguments after its name starting at end; nothing when it names one,
// or asks for help.
std::optional<std::string> NoNestedSubcommand(const CLI::App& command, const std::string& section,
                                              const std::vector<std::string>& args, size_t end) {
  const std::vector<const CLI::App*> nested = command.get_subcommands([](const CLI::App*) { return true; });
  if (nested.empty()) return std::nullopt;
  std::string names;
  for (const CLI::App* sub : nested) names += (names.empty() ? "" : ", ") + sub->get_name();
  for (size_t i = end; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return std::nullopt;
    if (arg.empty() || arg.front() != '-') {
      const bool named =
          std::any_of(nested.begin(), nested.end(), [&arg](const CLI::App* sub) { return sub->get_name() == arg; });
      if (named) return std::nullopt;
      return "unknown subcommand '" + section + " " + arg + "' (the subcommands of " + section + ": " + names + ")";
    }
  }
  return "give a subcommand of " + section + ": " + names;
}

// The first option named name of any subcommand, nested ones too, in a
// command line set up with all of them; null for none. Options of no help
// group only refuse a letter or a name (grep's -P, match's --index), and
// are none.
const CLI::Option* FindAnywhere(const CLI::App& app, const std::string& name) {
  const CLI::Option* own = app.get_option_no_throw(name);
  if (own != nullptr && !own->get_group().empty()) return own;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (const CLI::Option* option = FindAnywhere(*sub, name)) return option;
  }
  return nullptr;
}

// The message CLI11 raises for names, the first count of given and own
// in that order; empty when they parse.
std::string Refusal(const std::vector<Subcommand>& needed, const std::vector<std::string>& names,
                    const std::vector<std::pair<std::string, int>>& given, size_t count,
                    const std::vector<std::string>& own) {
  std::vector<std::string> args = names;
  for (size_t i = 0; i < count; ++i) args.push_back(given[i].first);
  args.insert(args.end(), own.begin(), own.end());
  CommandLine line(needed);
  try {
    line.Parse(args);
  } catch (const CLI::ParseError& error) {
    return error.what();
  }
  return {};
}

// The line of the first configuration argument that the command line
// (the subcommand's names, the arguments of the file before it and the
// command line's own after them) refuses, with CLI11's message; 0 when
// they parse, or when the command line's own fail without the file.
std::pair<int, std::string> FirstRefused(const std::vector<Subcommand>& needed, const std::vector<std::string>& names,
                                         const std::vector<std::pair<std::string, int>>& given,
                                         const std::vector<std::string>& own) {
  if (!Refusal(needed, names, given, 0, own).empty()) return {0, {}};
  for (size_t count = 1; count <= given.size(); ++count) {
    const std::string refused = Refusal(needed, names, given, count, own);
    if (refused.empty()) continue;
    // An option whose value is on the next line fails without it: then
    // the value's line is the one at fault, if any is, unless the value
    // changes nothing of what is refused.
    if (count < given.size() && given[count].second != given[count - 1].second) {
      const std::string withValue = Refusal(needed, names, given, count + 1, own);
      if (withValue.empty()) {
        ++count;
        continue;
      }
      if (withValue != refused) return {given[count].second, withValue};
    }
    return {given[count - 1].second, refused};
  }
  return {0, {}};
}

}  // namespace

namespace vyn::cli {

void WhenChosen(CLI::App& command, CommandContext& context, std::vector<std::string>* operands, CommandRunner run) {
  command.callback([&context, operands, run = std::move(run)] {
    context.operands = operands;
    context.run = run;
  });
}

}  // namespace vyn::cli

int main(int argc, char** argv) {
  using namespace vyn::cli;
  GuardStandardDescriptors();
  // Descriptors up to the hard limit, as a walk over many directories and
  // files at once wants them.
  vyn::io::RaiseDescriptorLimit();
  std::vector<std::string> args(argv + 1, argv + argc);
  // CLI11 refuses operands after "--" once a subcommand's operand list has
  // one: take them off here and hand them to the subcommand as they are.
  std::vector<std::string> operands;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      operands.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      args.resize(i);
      break;
    }
  }
  std::vector<Subcommand> needed;
  try {
    needed = Needed(args);
  } catch (const CLI::ParseError& error) {
    std::fputs(UsageText(error.what(), "vynsearch").c_str(), stderr);
    return kExitError;
  }
  auto line = std::make_unique<CommandLine>(needed);
  CLI::App& app = line->app;
  // The configuration's arguments go right after the subcommand's names.
  const size_t at = SubcommandAt(args);
  const Chosen chosen = ChosenAt(app, args, at);
  if (chosen.command != nullptr) {
    if (const auto wrong = NoNestedSubcommand(*chosen.command, chosen.section, args, chosen.end)) {
      std::fputs(UsageText(*wrong, "vynsearch " + chosen.section).c_str(), stderr);
      return kExitError;
    }
  }
  std::vector<std::pair<std::string, int>> configured;
  std::optional<ConfigFile> config;
  int status = kExitError;
  try {
    // Help and the version are what they are, whatever the file holds.
    const bool informs = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
      return arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version";
    });
    if (chosen.command != nullptr && !informs && !NoConfigAsked(args) && (config = ReadConfig())) {
      std::unique_ptr<CommandLine> everything;
      try {
        configured = ConfigArgumentsFor(*config, *chosen.command, chosen.section, [&](const std::string& name) {
          if (!everything) everything = std::make_unique<CommandLine>(AllSubcommands());
          return FindAnywhere(everything->app, name);
        });
      } catch (const CLI::ParseError& error) {
        std::fputs(UsageText(error.what(), "vynsearch " + chosen.section).c_str(), stderr);
        return kExitError;
      }
      std::vector<std::string> withConfig(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(chosen.end));
      for (const auto& [text, number] : configured) withConfig.push_back(text);
      withConfig.insert(withConfig.end(), args.begin() + static_cast<std::ptrdiff_t>(chosen.end), args.end());
      args = std::move(withConfig);
    }
    try {
      line->Parse(args);
    } catch (const CLI::ParseError& error) {
      // Where the configuration is at fault, its file and line say so.
      if (error.get_exit_code() != 0 && !configured.empty()) {
        const auto ownStart = args.begin() + static_cast<std::ptrdiff_t>(chosen.end + configured.size());
        const std::vector<std::string> names(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(chosen.end));
        const std::vector<std::string> own(ownStart, args.end());
        const auto [refusedLine, message] = FirstRefused(needed, names, configured, own);
        if (refusedLine != 0) throw CLI::ValidationError(config->path + ":" + std::to_string(refusedLine) + ": " + message);
      }
      throw;
    }
    if (line->context.operands != nullptr) {
      line->context.operands->insert(line->context.operands->end(), operands.begin(), operands.end());
    } else if (!operands.empty()) {
      throw CLI::ExtrasError(operands);
    }
    SetEncoding(line->common.encoding.value_or(EncodingFromLocale().encoding));
    status = line->context.run ? line->context.run() : kExitError;
  } catch (const CLI::ParseError& error) {
    // Help and the version go through the command's own output, so that a
    // failed write is reported with its reason.
    std::ostringstream out;
    std::ostringstream err;
    int code = app.exit(error, out, err);
    Output::Get().Write(out.str());
    std::fputs(err.str().c_str(), stderr);
    return Output::Get().Finish(code == 0 ? kExitMatch : kExitError);
  } catch (const std::bad_alloc&) {
    Diagnose(std::strerror(ENOMEM));
    status = kExitError;
  } catch (const std::exception& error) {
    Diagnose(error.what());
    status = kExitError;
  }
  return Output::Get().Finish(status);
}
