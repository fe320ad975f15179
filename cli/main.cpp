// The vynsearch command: one binary with a subcommand per component.
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "cli/Cli.h"

namespace {

// One error line and a pointer to the help, then exit status 2.
std::string UsageFailure(const CLI::App*, const CLI::Error& error) {
  return std::string("vynsearch: ") + error.what() + "\nTry 'vynsearch --help'\n";
}

using AddCommand = void (*)(vyn::cli::CommandContext&);
struct Subcommand {
  std::string_view name;
  AddCommand add;
};

// The subcommands the command line needs: setting up the options of all
// of them costs more than the rest of start-up. The top level has no option
// that takes a value, so the first argument without a leading '-' names the
// subcommand; only that one is set up, and none for a plain --version. Help,
// a "--" or a name that is no subcommand get them all, so that help and
// errors read as always.
std::vector<Subcommand> Needed(const std::vector<Subcommand>& all, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool option = !arg.empty() && arg.front() == '-';
    if (option && arg != "-h" && arg != "--help" && arg != "--") continue;
    for (const Subcommand& command : all) {
      if (!option && command.name == arg) return {command};
    }
    return all;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vyn::cli;
  CLI::App app{"Boolean template search: templates such as "
               "'report* AND (memo OR letter) AND NOT old' over texts, streams and files.",
               "vynsearch"};
  app.set_version_flag("-V,--version", std::string("vynsearch ") + VYN_VERSION);
  app.require_subcommand(1);
  app.failure_message(UsageFailure);

  CommonOptions common;
  CommandContext context{app, common, nullptr};
  // In the order --help lists them.
  const std::vector<Subcommand> subcommands = {
      {"match", AddMatchCommand}, {"tokens", AddTokensCommand},   {"compile", AddCompileCommand},
      {"find", AddFindCommand},   {"builder", AddBuilderCommand}, {"gui", AddGuiCommand},
  };
  for (const Subcommand& command : Needed(subcommands, argc, argv)) command.add(context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return Output::Get().Finish(code == 0 ? kExitMatch : kExitError);
  }
  int status = kExitError;
  try {
    status = context.run ? context.run() : kExitError;
  } catch (const std::exception& error) {
    Diagnose(error.what());
    status = kExitError;
  }
  return Output::Get().Finish(status);
}
