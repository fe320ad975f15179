// The vynsearch command: one binary with a subcommand per component.
#include <cstdio>
#include <iostream>

#include "cli/Cli.h"

namespace {

// One error line and a pointer to the help, then exit status 2.
std::string UsageFailure(const CLI::App*, const CLI::Error& error) {
  return std::string("vynsearch: ") + error.what() + "\nTry 'vynsearch --help'\n";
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
  AddMatchCommand(context);
  AddTokensCommand(context);
  AddCompileCommand(context);
  AddFindCommand(context);
  AddBuilderCommand(context);
  AddIndexCommand(context);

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
